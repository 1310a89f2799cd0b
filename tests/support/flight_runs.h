#pragma once

#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/survey_text.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// Generated flights written out, fitted by the whole run and held against their truth, for
// tests of what the record rules do to a fit.
namespace ventrix::testing {

using Lines = std::vector<std::string>;

// The text lines of the flight `plan` as written.
inline Lines flightLines(const FlightPlan& plan) {
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    Lines lines;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether a generated line is a data record (not the comment, not a header).
inline bool isRecord(const std::string& line) {
    return !line.empty() && line[0] != '/' && line.rfind("Line", 0) != 0;
}

inline std::string text(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The coefficients found in a survey at widths 360/9 in the mode HXY, nT; the hard terms as
// the solve gives them, times K. `counts` receives what the record rules set aside.
inline Coefficients solveSurvey(const std::string& text, const RecordChecks& checks,
                                RecordRuleCounts* counts = nullptr) {
    TempFile file(text);
    RunState run;
    resetRunState(run);
    run.settings.coordinateMode = CoordinateMode::HXY;
    run.settings.outputLevel = OutputLevel::Dynamic;
    run.settings.coordinateWidth = 360;
    run.settings.dataWidth = 9;
    run.settings.inputPath = file.path();
    run.settings.recordChecks = checks;
    RunConfig config;
    config.threads = 1;
    EXPECT_TRUE(runCompensation(run, config, nullptr));
    finaliseCoefficients(run, config, nullptr);
    if (counts != nullptr) {
        *counts = run.totals.notices.rules;
    }
    Coefficients found{};
    for (std::size_t i = 0; i < 16; ++i) {
        found[i] = i < 3 ? run.normal.rhs16[i] * config.taperExponent : run.reportCoefficients[i];
    }
    return found;
}

// The largest difference between two sets of coefficients, nT.
inline double worstTerm(const Coefficients& found, const Coefficients& truth) {
    double w = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        w = std::max(w, std::fabs(found[i] - truth[i]));
    }
    return w;
}

// The rms over the records of `clean` of the interference the found coefficients predict
// less the true one, nT: what the compensated field is off by.
inline double fieldError(const Lines& clean, const Coefficients& found, const Coefficients& truth) {
    double sum = 0;
    std::int64_t n = 0;
    double prev[3] = {0, 0, 0};
    bool havePrev = false;
    for (const std::string& line : clean) {
        if (!isRecord(line)) {
            havePrev = false;
            continue;
        }
        const std::vector<std::string> f = fields(line);
        const float raw[3] = {std::stof(f[1]), std::stof(f[2]), std::stof(f[3])};
        const double m =
            std::sqrt(static_cast<double>(raw[0]) * raw[0] + static_cast<double>(raw[1]) * raw[1] +
                      static_cast<double>(raw[2]) * raw[2]);
        const double c[3] = {static_cast<float>(raw[0] / m), static_cast<float>(raw[1] / m),
                             static_cast<float>(raw[2] / m)};
        if (!havePrev) {
            std::copy(c, c + 3, prev);
            havePrev = true;
        }
        const double dx = c[0] - prev[0], dy = c[1] - prev[1], dz = c[2] - prev[2];
        const double terms[16] = {c[0],        c[1],        c[2],        c[0] * c[1],
                                  c[1] * c[1], c[2] * c[0], c[2] * c[1], c[2] * c[2],
                                  dx * c[1],   dx * c[2],   dy * c[0],   dy * c[1],
                                  dy * c[2],   dz * c[0],   dz * c[1],   dz * c[2]};
        double e = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            e += (found[i] - truth[i]) * terms[i];
        }
        sum += e * e;
        ++n;
        std::copy(c, c + 3, prev);
    }
    return std::sqrt(sum / static_cast<double>(n));
}

} // namespace ventrix::testing
