#pragma once

#include <cstdint>
#include <vector>

namespace ventrix {

struct SurveySample;

// What a record must look like to be taken as a reading. The value rules judge a record alone;
// the neighbour rules judge it against the records around it in its stretch.
struct RecordChecks {
    // Values a logger writes for "no reading" (such as 0, 99999.999, -9999): a record holding
    // one of them in any of its seven values is no reading. None by default.
    std::vector<double> dummies;
    // Most a step between consecutive records may move before it starts a new stretch: ground
    // distance from longitude and latitude (metres), and total field (nT). 0 turns a limit off.
    double maxStepMetres = 1000;
    double maxStepField = 2000;
    // Most a record's total field may stand off the straight line through its two neighbours,
    // while they agree with each other to within the same, nT. 0 turns the rule off.
    double spike = 20;
};

// The range a total field reading (nT) and an altitude reading (survey units, metres) can take.
constexpr double fieldReadingMinimum = 15000;
constexpr double fieldReadingMaximum = 75000;
constexpr double altitudeReadingMinimum = -1000;
constexpr double altitudeReadingMaximum = 30000;

// How often one rule fired, and on which physical line first (0: never).
struct RuleCount {
    std::int64_t count = 0;
    std::int64_t firstLine = 0;
    void note(std::int64_t line) {
        if (count++ == 0) {
            firstLine = line;
        }
    }
};

// Records each rule set aside.
struct RecordRuleCounts {
    RuleCount fieldOutOfRange;    // total field outside the range of a reading
    RuleCount altitudeOutOfRange; // altitude outside the range of a reading
    RuleCount dummyValues;        // one of the values is a dummy code
    RuleCount repeats;            // the same seven values as the record before
    RuleCount jumps;              // a step beyond the limits from the record before
    RuleCount spikes;             // the total field off the line through both neighbours
    RuleCount starValues;         // a '*' in place of a value
};

// What a line that is no record says about the file: a '*' standing for a value (counted in
// counts.starValues), or numbers separated by commas or semicolons (counted in `separated`).
void noteNonRecordLine(const char* line, RecordRuleCounts& counts, RuleCount& separated,
                       std::int64_t lineNumber);

// Which value rule a record's seven values (as read, before any conversion to direction
// cosines) break, if any. Counts it in `counts` at `line`. True when the record may be a reading.
bool acceptRecordValues(const SurveySample& raw, const RecordChecks& checks,
                        RecordRuleCounts& counts, std::int64_t line);

// The same seven values, compared as read.
bool sameValues(const SurveySample& a, const SurveySample& b);

// Whether the step from `from` to `to` (values as read) goes beyond the limits.
bool stepTooLarge(const SurveySample& from, const SurveySample& to, const RecordChecks& checks);

// Whether a middle record's total field stands off the line through its neighbours' while
// they agree with each other.
bool isSpike(double before, double middle, double after, const RecordChecks& checks);

} // namespace ventrix
