/*
 * Flies a synthetic calibration flight with known interference, runs the whole compensation on it
 * and expects the same coefficients back. Each case pairs a coordinate mode with an output level;
 * the mode decides which Earth-field variation goes into the flight, the level how many
 * interference terms. The flight text goes through a temporary file, runCompensation sums it and
 * finaliseCoefficients then solves, in that order, without a service.
 */
#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/temp_file.h"

#include <cmath>
#include <gtest/gtest.h>
#include <sstream>

namespace ventrix {
namespace {

using testing::TempFile;

// Interference of a plausible installation, nT.
constexpr Coefficients trueCoefficients = {12.5,  -7.25,  30.0,  3.5,   -2.25, 1.75,   -4.5,  2.0,
                                           150.0, -220.0, 310.0, -90.0, 180.0, -260.0, 120.0, 75.0};
// Scaled by each term's size: 310 nT may be off by 3.1e-4 nT, 1.75 nT by only 1.75e-6 nT.
constexpr double relativeTolerance = 1e-6;

struct Case {
    CoordinateMode mode;
    OutputLevel level;
};

class Recovery : public ::testing::TestWithParam<Case> {};

// The Earth field of the flight varies only along what the mode's nuisance columns model, and
// the interference holds only the terms the level solves for: then the fit must be exact up to
// rounding.
TEST_P(Recovery, GetsKnownCoefficientsBack) {
    const auto [mode, level] = GetParam();
    // The levels nest: terms 0 to 2 are hard, 3 to 7 are added by the soft level and 8 to 15 by
    // the dynamic one.
    const std::size_t kept = level == OutputLevel::HardOnly   ? 3
                             : level == OutputLevel::HardSoft ? 8
                                                              : 16;
    FlightPlan plan;
    plan.recordsPerLine = 2400;
    for (std::size_t i = 0; i < kept; ++i) {
        plan.coefficients[i] = trueCoefficients[i];
    }
    if (hasAltitudeColumn(mode)) {
        plan.altitudeGradient = 0.021;
    }
    // Only variation the mode has a column for may go in. An east gradient in a mode that models
    // drift along the line would be left for the interference terms to absorb, and the tolerance
    // would no longer hold.
    if (hasFiducialColumn(mode)) {
        plan.lineDrift = 0.0005;
    } else {
        plan.eastGradient = 0.0031;
        plan.northGradient = -0.0017;
    }
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    TempFile file(text.str());

    RunState run;
    run.settings.coordinateMode = mode;
    run.settings.outputLevel = level;
    run.settings.coordinateWidth = 360;
    run.settings.dataWidth = 9;
    run.settings.inputPath = file.path();
    RunConfig config;
    config.taperExponent = 2.5;
    ASSERT_TRUE(runCompensation(run, config, nullptr));
    finaliseCoefficients(run, config, nullptr);

    EXPECT_EQ(run.diagnostics.remaining, 0);
    // Starts at 3 because the hard terms are checked on their own below, as solved.
    for (std::size_t i = 3; i < 16; ++i) {
        if (i < kept) {
            EXPECT_NEAR(run.coefficients[i], trueCoefficients[i],
                        relativeTolerance * std::fabs(trueCoefficients[i]))
                << "term " << i;
        } else {
            // Compared exactly: a term the level leaves out must be zero, not just small.
            EXPECT_EQ(run.coefficients[i], 0.0) << "term " << i;
        }
        // No average given: the report's factor is exactly 1.
        EXPECT_EQ(run.reportCoefficients[i], run.coefficients[i]);
    }
    // The hard terms as solved, before the service's mixing, carry 1/K.
    for (std::size_t i = 0; i < 3; ++i) {
        // After finalising, rhs16 holds the solution instead of the right-hand side. With K = 2.5
        // the first hard term, 12.5, is solved as 5, and multiplying by K gives 12.5 again.
        EXPECT_NEAR(run.normal.rhs16[i] * config.taperExponent, trueCoefficients[i],
                    relativeTolerance * std::fabs(trueCoefficients[i]))
            << "term " << i;
    }
    if (hasAltitudeColumn(mode)) {
        EXPECT_NEAR(run.altitudeGradient, plan.altitudeGradient, 1e-6);
    }
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    // Indexed by the enumerators' numeric values, so both arrays must keep the order of the enums;
    // XY with HardSoft then becomes XYSoft. A reordered enum would mislabel cases without failing
    // any.
    static const char* modes[] = {"Fiducial", "H", "XY", "HXY"};
    static const char* levels[] = {"Hard", "Soft", "Dynamic"};
    return std::string(modes[static_cast<int>(info.param.mode)]) +
           levels[static_cast<int>(info.param.level)];
}

// All twelve pairs of four modes and three levels are listed by hand, so a new mode or level is
// untested until it is added here.
INSTANTIATE_TEST_SUITE_P(EveryModeAndLevel, Recovery,
                         ::testing::Values(Case{CoordinateMode::None, OutputLevel::HardOnly},
                                           Case{CoordinateMode::None, OutputLevel::HardSoft},
                                           Case{CoordinateMode::None, OutputLevel::Dynamic},
                                           Case{CoordinateMode::H, OutputLevel::HardOnly},
                                           Case{CoordinateMode::H, OutputLevel::HardSoft},
                                           Case{CoordinateMode::H, OutputLevel::Dynamic},
                                           Case{CoordinateMode::XY, OutputLevel::HardOnly},
                                           Case{CoordinateMode::XY, OutputLevel::HardSoft},
                                           Case{CoordinateMode::XY, OutputLevel::Dynamic},
                                           Case{CoordinateMode::HXY, OutputLevel::HardOnly},
                                           Case{CoordinateMode::HXY, OutputLevel::HardSoft},
                                           Case{CoordinateMode::HXY, OutputLevel::Dynamic}),
                         caseName);

} // namespace
} // namespace ventrix
