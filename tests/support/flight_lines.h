#pragma once

#include "examples/flight_generator.h"
#include "input/record_checks.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/generated_run.h"
#include "support/survey_text.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

// A generated flight as lines of text to damage as loggers and sensors do, and the fits of it.
namespace ventrix::testing {

using Lines = std::vector<std::string>;

// The sample's installation on a 4,800-record flight: four headings of 1,200 records.
inline FlightPlan flightPlan() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    return plan;
}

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

inline bool isRecord(const std::string& line) {
    return !line.empty() && line[0] != '/' && line.rfind("Line", 0) != 0;
}

// Indexes of the data records.
inline std::vector<std::size_t> records(const Lines& lines) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isRecord(lines[i])) {
            at.push_back(i);
        }
    }
    return at;
}

// Sets field `column` (0: total field) of the record `n`th record to `value`.
inline void setField(Lines& lines, std::size_t n, std::size_t column, const std::string& value) {
    std::string& line = lines[records(lines)[n]];
    std::vector<std::string> f = fields(line);
    f[column] = value;
    line = joined(f);
}

inline void shiftField(Lines& lines, std::size_t n, std::size_t column, double by) {
    std::string& line = lines[records(lines)[n]];
    std::vector<std::string> f = fields(line);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", std::stod(f[column]) + by);
    f[column] = text;
    line = joined(f);
}

// The checks of the rules a run had before bursts and the fluxgate were judged.
inline RecordChecks earlierChecks() {
    RecordChecks checks;
    checks.spikeRecords = 1;
    checks.fluxgateBand = 0;
    checks.zeroAxis = false;
    checks.stuckRecords = 0;
    checks.attitudeStep = 0;
    checks.turn = 0;
    checks.levelStep = 0;
    return checks;
}

// The rules as a run asks for them with --turn 20 --level-step 5 (both off by default).
inline RecordChecks withTurnsAndSteps() {
    RecordChecks checks;
    checks.turn = 20;
    checks.levelStep = 5;
    return checks;
}

// The coefficients found in a survey, nT; the hard terms as the solve gives them, times K.
inline Coefficients solve(const std::string& text, const std::vector<double>& dummies,
                          RecordChecks checks = {}, RecordRuleCounts* counts = nullptr) {
    TempFile file(text);
    RunState run;
    setUpRun(run, file.path(), 360, 9);
    run.settings.recordChecks = checks;
    run.settings.recordChecks.dummies = dummies;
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

inline std::string text(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// The rms over the clean flight's records of the interference the found coefficients predict
// less the true one (`truth`, the flight's own by default), nT: what the compensated field is
// off by.
inline double fieldError(const Lines& clean, const Coefficients& found,
                         const Coefficients& truth = flightPlan().coefficients) {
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
