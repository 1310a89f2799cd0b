#pragma once

#include <array>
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
    // A turn flown inside a stretch: the heading of the fluxgate's mean direction over the last
    // turnWindowRecords records moved from its heading over the window before by more than
    // this, degrees, beyond what a tilt of turnTiltDegrees between the two windows' mean
    // attitudes can move it. The turn's records are set aside until the heading holds again
    // (within half of it), and the stretch ends. 0 turns the rule off.
    double turn = 20;
    // A change of level: the median total field of a quiet window of levelWindowRecords
    // records differs by more than this from that of the last quiet window before it, at the
    // same attitude, nT. The stretch ends at the step. 0 turns the rule off. Off unless asked:
    // the survey's own field changes between two quiet windows a manoeuvre apart (0.05 nT a
    // record set aside a fifth of the sample), which the rule cannot yet tell from a step.
    double levelStep = 0;
};

// Records of each window of the turn rule (10 s at 10 Hz): a whole pitch, roll or yaw and the
// quiet after it, so that their swings of the heading mostly average out, while a
// standard-rate turn (3 degrees a second) moves it by 30 degrees.
constexpr int turnWindowRecords = 100;
// Most two turn windows' mean attitudes may differ by a tilt (a roll or a pitch, degrees)
// without a turn: a window holding one half of a slow roll of 12 degrees and the next the
// other half differ by 7.6. In a steep field a tilt moves the field's heading in the
// aircraft's frame by several times its angle (a 10 degree roll by 30 at 72 degrees of
// inclination), so the heading a tilt of this much can account for is not taken for a turn.
// A standard-rate turn banks by 20 degrees, which no allowance covers.
constexpr double turnTiltDegrees = 8;
// Records of each window of the level-step rule (2 s at 10 Hz): long enough to average the
// noise, short enough to fit in the 5 s quiet stretches between manoeuvres.
constexpr int levelWindowRecords = 20;
// A window is quiet when no record's fluxgate direction turned more than this from the
// record before (0.5 degrees a second at 10 Hz, the manoeuvre finder's slowest movement):
// with the attitude steady the aircraft's own field is steady.
constexpr double quietDegreesPerRecord = 0.05;
// Two quiet windows are at the same attitude when their directions lie within this, degrees:
// the aircraft's field then differs by far less than a nT.
constexpr double sameAttitudeDegrees = 1;
// Most records from the end of one quiet window to the start of the next that are compared
// (15 s at 10 Hz: one manoeuvre between them); over longer the survey's own gradients add up.
constexpr int levelGapRecords = 150;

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
    RuleCount turns;              // a turn flown inside a stretch
    RuleCount levelSteps;         // a change of level of the total field: a new stretch starts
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

// The fluxgate's mean direction over the last three windows of the records of a stretch, for
// the turn rule. A ring of the records' direction cosines; nothing is allocated per record.
struct TurnWatch {
    static constexpr std::int64_t noTurnYet = 4 * turnWindowRecords;
    // A power of two of at least three windows, so that a record's place is a mask away.
    static constexpr std::int64_t ringSize = 512;
    static_assert(ringSize >= 3 * turnWindowRecords && (ringSize & (ringSize - 1)) == 0);
    std::array<std::array<float, 3>, ringSize> ring{}; // direction cosines, as read

    std::int64_t seen = 0;        // records fed since the stretch started
    double lagged[3] = {0, 0, 0}; // sums of x, y and z over the window two before the last
    double older[3] = {0, 0, 0};  // sums over the window before the last
    double newer[3] = {0, 0, 0};  // sums over the last window
    bool turning = false;
    // Records since the record where the last turn ended (far more than two windows when none
    // has).
    std::int64_t sinceTurn = noTurnYet;
    // With TurnVerdict::Starts: how many records up to this one are flown in the turn.
    int turnRecords = 0;
    double limitDegrees = -1; // the limit the cosines below were worked out for
    double startCosine = 2;   // the windows' headings differ by more: a turn starts
    double settledCosine = 2; // they differ by less: the turn has ended
    void restart() {
        seen = 0;
        for (std::size_t i = 0; i < 3; ++i) {
            lagged[i] = older[i] = newer[i] = 0;
        }
        turning = false;
        sinceTurn = noTurnYet;
    }
};

enum class TurnVerdict {
    Straight, // the record continues the stretch
    Starts,   // a turn started: this record and the turnRecords - 1 before it set aside
    Turning,  // the record is flown in the turn: set aside
};

// The heading change (degrees) between two mean fluxgate directions (sums of direction
// cosines, x fore, y right wing, z down) that a tilt of up to turnTiltDegrees between them
// cannot account for: the least rotation about the aircraft's vertical that brings `older`
// within that tilt of `newer`. 0 when such a tilt alone does it.
double untiltedHeadingChange(const double older[3], const double newer[3]);

// Feeds one record's direction cosines to the turn rule: a turn starts when the last window's
// heading moved from the window before it, or (all three windows flown since the last turn)
// from the window before that, by more than checks.turn degrees that a tilt cannot account
// for (untiltedHeadingChange). A turn found takes the last window's records, and before them
// those whose own heading stands more than a quarter of the limit off the window it was found
// against (a gradual turn is found late), up to 250 records. The turn ends at the record where
// the last two windows' headings agree within half the limit again; a turn found again
// within two windows of that (in a steep field a bank can hold the heading the fluxgate sees
// for some seconds) takes the records since back into it.
TurnVerdict watchTurn(TurnWatch& watch, const SurveySample& cosines, const RecordChecks& checks);

// The last quiet windows of a stretch, for the level-step rule.
struct LevelWatch {
    struct Entry {
        double mag = 0;        // total field less `base`, nT
        float direction[3]{};  // fluxgate direction cosines, as read
        double windowMean = 0; // mean of the window ending here, when quiet
        bool quiet = false;    // the window ending here is quiet
    };
    // The window just read, and the reference window as far back as it may lie; a power of
    // two, so that a record's place is a mask away.
    static constexpr std::int64_t ringSize = 256;
    static_assert(ringSize >= 2 * levelWindowRecords + levelGapRecords &&
                  (ringSize & (ringSize - 1)) == 0);
    std::array<Entry, ringSize> ring{};
    std::int64_t seen = 0; // records fed since the stretch started
    double base = 0;       // the stretch's first total field, nT
    double sum = 0;        // of the last window's fields less base
    int quietRun = 0;      // records in a row moving less than the quiet limit
    bool haveReference = false;
    double referenceMean = 0;
    double referenceDirection[3]{};
    std::int64_t referenceEnd = 0; // the record ending the reference window (by `seen`)
    void restart() {
        seen = 0;
        sum = 0;
        quietRun = 0;
        haveReference = false;
    }
};

// Where a level step was found, counted back from the record just fed (0: that record).
struct LevelStepAt {
    int opens = 0;    // the first record at the new level: it starts a new stretch
    int setAside = 0; // records before it flown between the two windows, at either level
};

// Feeds one record (total field as read, direction cosines) to the level-step rule
// (checks.levelStep nT). True when a step was found (`at` says where); the watch then starts
// afresh. A reference window whose own field rises across it by half the change or more is
// drifting, and its change is no step. A step inside the quiet window is placed at its first
// record at the new level; one
// before it, among the records of a manoeuvre, cannot be placed, and those are set aside.
bool watchLevel(LevelWatch& watch, const SurveySample& raw, const SurveySample& cosines,
                const RecordChecks& checks, LevelStepAt& at);

} // namespace ventrix
