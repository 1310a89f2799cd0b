#pragma once

#include "examples/flight_generator.h"
#include "input/record_checks.h"
#include "support/flight_runs.h"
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

// The sample's installation on a 4,800-record flight: four headings of 1,200 records.
inline FlightPlan flightPlan() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    return plan;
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

// The rules as a run asks for them with --level-step 5 (off by default).
inline RecordChecks withLevelSteps() {
    RecordChecks checks;
    checks.levelStep = 5;
    return checks;
}

// The coefficients found in a survey, nT, with `dummies` for "no reading".
inline Coefficients solve(const std::string& text, const std::vector<double>& dummies,
                          RecordChecks checks = {}, RecordRuleCounts* counts = nullptr) {
    checks.dummies = dummies;
    return solveSurvey(text, checks, counts);
}

// What the compensated field of the clean flight is off by with `found`, against the flight's
// own coefficients, nT.
inline double fieldError(const Lines& clean, const Coefficients& found) {
    return fieldError(clean, found, flightPlan().coefficients);
}

} // namespace ventrix::testing
