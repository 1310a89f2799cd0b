#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "solver/standard_errors.h"
#include "solver/validation.h"
#include "support/generated_run.h"
#include "support/temp_file.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using testing::TempFile;

struct Widths {
    int lowPass;
    int highPass;
};

struct Fit {
    Coefficients truth{};
    Coefficients estimate{}; // every term as the truth has it
    Coefficients errors{};   // from the noise alone
    Coefficients honest{};   // allowing for misfit and the ridge
    ErrorParts parts;
    double variance = 0; // of the filtered residuals, nT^2
};

// Fits a generated flight whose Earth field the mode models exactly, so that what is left is
// the noise.
Fit fitFlight(Widths widths, std::uint64_t seed, int threads, double noise = 0.05, double ridge = 0,
              double size = 1) {
    FlightPlan plan = testing::scaledPlan(size, noise, seed);
    plan.recordsPerLine = 1500;
    TempFile file(testing::flightText(plan));

    RunState run;
    testing::setUpRun(run, file.path(), widths.lowPass, widths.highPass);
    HeldOutSums sums;
    run.heldOut = &sums;
    RunConfig config;
    config.threads = threads;
    Fit fit;
    fit.truth = plan.coefficients;
    EXPECT_TRUE(runCompensation(run, config, nullptr));
    const NormalTotals before = run.normal;
    run.settings.ridge = ridge;
    finaliseCoefficients(run, config, nullptr);
    EXPECT_TRUE(windowResidualVariance(before, 16, sums.residuals(), fit.variance));
    EXPECT_TRUE(standardErrors(before, 16, config.taperExponent, widths.lowPass, widths.highPass,
                               fit.variance, 1.0, fit.errors));
    EXPECT_TRUE(honestErrors(before, 16, config.taperExponent, widths.lowPass, widths.highPass,
                             fit.variance, ridge, sums, 1.0, fit.honest, &fit.parts));
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        // The solve of the right-hand side over K, scaled back.
        fit.estimate[i] = run.normal.rhs16[i] * config.taperExponent;
    }
    return fit;
}

// On flights whose truth is known, the terms lie within one standard error of the truth about
// as often as a normal error does (two in three), whatever the widths: the windows' residuals
// give the noise, and the data filter's smoothing is allowed for. (Measured: 0.70 to 0.78.)
TEST(StandardErrors, MatchTheTrueErrorsOnGeneratedFlights) {
    for (const Widths widths : {Widths{360, 9}, Widths{360, 0}, Widths{90, 0}, Widths{180, 3}}) {
        int within = 0;
        int terms = 0;
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            const Fit fit = fitFlight(widths, seed, 2);
            for (std::size_t i = 0; i < solvedTerms; ++i) {
                ASSERT_GT(fit.errors[i], 0) << "term " << i;
                within += std::fabs(fit.estimate[i] - fit.truth[i]) < fit.errors[i] ? 1 : 0;
                ++terms;
            }
        }
        const double share = static_cast<double>(within) / terms;
        EXPECT_GT(share, 0.55) << widths.lowPass << "/" << widths.highPass;
        EXPECT_LT(share, 0.9) << widths.lowPass << "/" << widths.highPass;
    }
}

// The residual variance is that of the noise as the filter leaves it, and the windows summed
// on one thread (eight of nine as each row arrives, where the processor can) give the same.
TEST(StandardErrors, ResidualVarianceIsTheFilteredNoise) {
    const Fit plain = fitFlight({360, 0}, 7, 2);
    EXPECT_NEAR(std::sqrt(plain.variance), 0.05, 0.005);
    const Fit smoothed = fitFlight({360, 9}, 7, 2);
    EXPECT_NEAR(smoothed.variance * filterVarianceFactor(9, RunConfig{}.taperExponent),
                plain.variance, 0.2 * plain.variance);
    const Fit oneThread = fitFlight({360, 9}, 7, 1);
    EXPECT_NEAR(oneThread.variance, smoothed.variance, 1e-9 * smoothed.variance);
}

// The errors that allow for misfit and the ridge cover the truth: on noise-free flights, where
// the window residuals' sum can cancel to nothing (the noise errors were 0 on the small
// interference), they are never 0, and with a ridge they hold its pull. Measured, within 1 / 2
// standard errors: 88 / 100 % noise-free, 73 / 98 % at 0.05 nT, 63 / 96 % with a ridge of
// 1e-3 (38 / 58 % without its pull).
TEST(StandardErrors, CoverTheTruthWithoutNoiseAndWithARidge) {
    const struct {
        const char* name;
        Widths widths;
        double noise;
        double ridge;
        double size; // of the interference
    } cases[] = {{"noise-free, small interference", {90, 9}, 0, 0, 0.1},
                 {"noise 0.05 nT", {360, 9}, 0.05, 0, 1},
                 {"ridge 1e-3", {360, 9}, 0.05, 1e-3, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int within = 0, withinTwo = 0, terms = 0;
        for (std::uint64_t seed = 1; seed <= 3; ++seed) {
            const Fit fit = fitFlight(c.widths, seed, 2, c.noise, c.ridge, c.size);
            for (std::size_t i = 0; i < solvedTerms; ++i) {
                ASSERT_GT(fit.honest[i], 0) << "term " << i;
                EXPECT_GE(fit.honest[i], std::fabs(fit.parts.ridgeShift[i])) << "term " << i;
                if (c.ridge == 0) {
                    EXPECT_GE(fit.honest[i], fit.errors[i] * (1 - 1e-12)) << "term " << i;
                }
                const double off = std::fabs(fit.estimate[i] - fit.truth[i]);
                within += off < fit.honest[i] ? 1 : 0;
                withinTwo += off < 2 * fit.honest[i] ? 1 : 0;
                ++terms;
            }
        }
        EXPECT_GT(static_cast<double>(within) / terms, 0.55);
        EXPECT_GT(static_cast<double>(withinTwo) / terms, 0.9);
    }
}

} // namespace
} // namespace ventrix
