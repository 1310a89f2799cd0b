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
    // Most a record's total field may stand off the straight line through the neighbours
    // around it, while they agree with each other to within the same, nT. 0 turns the rule off.
    double spike = 20;
    // Longest run of records the spike rule takes for a burst of spikes between two agreeing
    // neighbours; a longer run is a change of level, not a spike.
    int spikeRecords = 5;
    // The fluxgate measures the same field as the total-field sensor, give or take its
    // calibration and the aircraft's own field at it: most its magnitude may differ from the
    // total field, as a fraction of the total field. 0 turns the rule off.
    double fluxgateBand = 0; // off: a fluxgate in other units than the total field is no fault
    // A fluxgate reading exactly 0 on one or two axes while another does not has lost an axis.
    bool zeroAxis = true;
    // Most records in a row that may repeat the fluxgate vector of the record before while the
    // total field changes; beyond it the fluxgate is stuck. 0 turns the rule off. Straight and
    // level a noise-free or coarse fluxgate holds its vector for a quiet stretch and any
    // manoeuvre not flown beside it (15 s at 10 Hz); a real sensor's noise moves it well
    // within 30 s.
    int stuckRecords = 300;
    // Most the fluxgate's direction may turn from one record to the next, degrees: an aircraft
    // does not turn that fast, a sign flip or one axis's unit change does. 0 turns it off.
    double attitudeStep = 4;
};

// Most records the judged reader holds back to see what follows a record (about 28 kB of
// records, held once): a stuck fluxgate's run, or a run between a step of the fluxgate's
// direction and the step back, is set aside whole when it is no longer than this.
constexpr int judgedLookahead = 255;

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
    RuleCount fluxgateOutOfBand;  // fluxgate magnitude too far from the total field
    RuleCount zeroAxes;           // one fluxgate axis at exactly 0, another not
    RuleCount stuckFluxgate;      // the fluxgate vector repeated while the total field changes
    RuleCount attitudeSteps;      // the fluxgate direction turned faster than an aircraft turns
};

// What a line that is no record says about the file: a '*' standing for a value (counted in
// counts.starValues), or numbers separated by commas or semicolons (counted in `separated`).
void noteNonRecordLine(const char* line, RecordRuleCounts& counts, RuleCount& separated,
                       std::int64_t lineNumber);

// Which value rule a record's seven values (as read, before any conversion to direction
// cosines; `fluxgateMagnitude` the length of its fluxgate vector, nT) break, if any. Counts it
// in `counts` at `line`. True when the record may be a reading.
bool acceptRecordValues(const SurveySample& raw, double fluxgateMagnitude,
                        const RecordChecks& checks, RecordRuleCounts& counts, std::int64_t line);

// Records the value rules (those that judge a record alone) have set aside so far.
std::int64_t valueRuleCount(const RecordRuleCounts& counts);

// The same seven values, compared as read.
bool sameValues(const SurveySample& a, const SurveySample& b);

// Whether the step from `from` to `to` (values as read) goes beyond the limits.
bool stepTooLarge(const SurveySample& from, const SurveySample& to, const RecordChecks& checks);

// Whether a run of `count` total fields (nT) each stands off the straight line through the
// neighbours around the run, `before` and `after`, while they agree with each other.
bool isSpikeRun(double before, const double* run, int count, double after,
                const RecordChecks& checks);

// The cosine of checks.attitudeStep, below which the dot product of two consecutive records'
// direction cosines is a step (-2 when the rule is off: no dot product is below it).
double attitudeStepCosine(const RecordChecks& checks);

// Whether the direction of the fluxgate (direction cosines) turned from `from` to `to` by more
// than the angle whose cosine is `limitCosine`.
bool attitudeStepTooLarge(const SurveySample& from, const SurveySample& to, double limitCosine);

} // namespace ventrix
