#include "input/record_checks.h"

#include "input/design_row.h"
#include "input/survey_record.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ventrix {

namespace {

constexpr double pi = 3.14159265358979323846;

bool holdsDummy(const SurveySample& s, double dummy) {
    // The fluxgate and altitude are held in single precision: compared as the dummy reads there.
    const auto single = static_cast<float>(dummy);
    return s.mag == dummy || s.fluxX == single || s.fluxY == single || s.fluxZ == single ||
           s.altitude == single || s.longitude == dummy || s.latitude == dummy;
}

} // namespace

std::int64_t valueRuleCount(const RecordRuleCounts& r) {
    return r.fieldOutOfRange.count + r.altitudeOutOfRange.count + r.dummyValues.count +
           r.fluxgateOutOfBand.count + r.zeroAxes.count;
}

bool acceptRecordValues(const SurveySample& raw, double fluxgateMagnitude,
                        const RecordChecks& checks, RecordRuleCounts& counts, std::int64_t line) {
    // A dummy is named first: it is what the user told the program to look for.
    if (std::any_of(checks.dummies.begin(), checks.dummies.end(),
                    [&](double d) { return holdsDummy(raw, d); })) {
        counts.dummyValues.note(line);
        return false;
    }
    if (!(raw.mag >= fieldReadingMinimum && raw.mag <= fieldReadingMaximum)) {
        counts.fieldOutOfRange.note(line);
        return false;
    }
    if (!(raw.altitude >= altitudeReadingMinimum && raw.altitude <= altitudeReadingMaximum)) {
        counts.altitudeOutOfRange.note(line);
        return false;
    }
    if (checks.zeroAxis && (raw.fluxX == 0 || raw.fluxY == 0 || raw.fluxZ == 0)) {
        // The magnitude is above 0 here, so another axis reads something.
        counts.zeroAxes.note(line);
        return false;
    }
    if (checks.fluxgateBand > 0 &&
        !(std::fabs(fluxgateMagnitude - raw.mag) <= checks.fluxgateBand * raw.mag)) {
        counts.fluxgateOutOfBand.note(line);
        return false;
    }
    return true;
}

void noteNonRecordLine(const char* line, RecordRuleCounts& counts, RuleCount& separated,
                       std::int64_t lineNumber) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0; };
    for (const char* p = line; *p != 0; ++p) {
        if (*p == '*' && (p == line || blank(p[-1])) && blank(p[1])) {
            counts.starValues.note(lineNumber);
            return;
        }
    }
    const char* start = line + std::strspn(line, " \t");
    const bool numeric =
        (*start >= '0' && *start <= '9') || *start == '-' || *start == '+' || *start == '.';
    if (numeric && std::strpbrk(start, ",;") != nullptr) {
        separated.note(lineNumber);
    }
}

bool sameValues(const SurveySample& a, const SurveySample& b) {
    return a.mag == b.mag && a.fluxX == b.fluxX && a.fluxY == b.fluxY && a.fluxZ == b.fluxZ &&
           a.altitude == b.altitude && a.longitude == b.longitude && a.latitude == b.latitude;
}

bool stepTooLarge(const SurveySample& from, const SurveySample& to, const RecordChecks& checks) {
    if (checks.maxStepField > 0 && std::fabs(to.mag - from.mag) > checks.maxStepField) {
        return true;
    }
    // Coordinates beyond ±90 and ±360 are no degrees (the survey checks say so): no distance.
    const bool degrees = std::fabs(from.latitude) <= 90 && std::fabs(to.latitude) <= 90 &&
                         std::fabs(from.longitude) <= 360 && std::fabs(to.longitude) <= 360;
    if (checks.maxStepMetres > 0 && degrees) {
        // Across the antimeridian (or 0/360) the short way round.
        double east = std::fabs(to.longitude - from.longitude);
        if (east > 180) {
            east = std::fmod(east, 360.0);
            east = std::min(east, 360.0 - east);
        }
        const double north = to.latitude - from.latitude;
        const double limit = checks.maxStepMetres / metresPerDegree; // degrees of arc
        // Without the parallel's shortening the step can only be longer: a step within the
        // limit so (nearly every one) needs no cosine.
        if (east * east + north * north <= limit * limit) {
            return false;
        }
        const double eastArc = east * std::cos(from.latitude * pi / 180);
        if (eastArc * eastArc + north * north > limit * limit) {
            return true;
        }
    }
    return false;
}

bool isSpikeRun(double before, const double* run, int count, double after,
                const RecordChecks& checks) {
    const double limit = checks.spike;
    if (!(limit > 0 && std::fabs(after - before) <= limit)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        // The line through the neighbours at the record's place; for one record the midpoint.
        const double onLine = ((count - i) * before + (i + 1) * after) / (count + 1);
        if (!(std::fabs(run[i] - onLine) > limit)) {
            return false;
        }
    }
    return true;
}

double attitudeStepCosine(const RecordChecks& checks) {
    return checks.attitudeStep > 0 ? std::cos(checks.attitudeStep * pi / 180) : -2.0;
}

bool attitudeStepTooLarge(const SurveySample& from, const SurveySample& to, double limitCosine) {
    const double dot = static_cast<double>(from.fluxX) * static_cast<double>(to.fluxX) +
                       static_cast<double>(from.fluxY) * static_cast<double>(to.fluxY) +
                       static_cast<double>(from.fluxZ) * static_cast<double>(to.fluxZ);
    return dot < limitCosine;
}

namespace {

// Most records a turn found reaches back: the two windows it was found by and half the one
// before, within the judged reader's lookahead.
constexpr std::int64_t turnReachRecords = 2 * turnWindowRecords + turnWindowRecords / 2;
static_assert(turnReachRecords < judgedLookahead);

// Records back to where the turn left the heading of the window it was found against (sums
// `reference`): at least a window (a turn is found some way into it), and back through the
// records whose heading stands more than a quarter of the limit off that heading (a gradual
// turn is found later).
std::int64_t turnStartBack(const TurnWatch& w, const double reference[3],
                           const RecordChecks& checks) {
    constexpr std::int64_t mask = TurnWatch::ringSize - 1;
    const double offCosine = std::cos(checks.turn / 4 * pi / 180);
    const double norm = std::hypot(reference[0], reference[1]);
    std::int64_t back = 0;
    while (back < std::min(turnReachRecords, w.seen) - 1) {
        const auto& r = w.ring[static_cast<std::size_t>((w.seen - 1 - back) & mask)];
        const double x = r[0], y = r[1];
        const double length = std::sqrt(x * x + y * y);
        if (!(x * reference[0] + y * reference[1] < offCosine * length * norm)) {
            break;
        }
        ++back;
    }
    return std::max<std::int64_t>(back, turnWindowRecords);
}

// Moves one record's cosines out of the sums `from` and into the sums `to` (either null).
void moveRecord(const std::array<float, 3>& r, double* from, double* to) {
    for (std::size_t i = 0; i < 3; ++i) {
        if (from != nullptr) {
            from[i] -= static_cast<double>(r[i]);
        }
        if (to != nullptr) {
            to[i] += static_cast<double>(r[i]);
        }
    }
}

// Whether the headings of the horizontal parts of two windows' sums lie more than the angle
// of cosine `c` apart; squared where the signs allow, as a square root for every record costs
// more than the rest. False when either window's horizontal part is too short to have a
// heading: with the field within a few degrees of the aircraft's vertical it cannot be seen.
bool headingsApart(const double a[3], const double b[3], double c) {
    constexpr double leastHorizontal = 0.02 * turnWindowRecords;
    const double aSquare = a[0] * a[0] + a[1] * a[1];
    const double bSquare = b[0] * b[0] + b[1] * b[1];
    if (aSquare < leastHorizontal * leastHorizontal ||
        bSquare < leastHorizontal * leastHorizontal) {
        return false;
    }
    const double dot = a[0] * b[0] + a[1] * b[1];
    const double squares = aSquare * bSquare;
    return c >= 0 ? dot < 0 || dot * dot < c * c * squares : dot < c * std::sqrt(squares);
}

} // namespace

double untiltedHeadingChange(const double a[3], const double b[3]) {
    const double ah = std::hypot(a[0], a[1]);
    const double bh = std::hypot(b[0], b[1]);
    const double heading =
        std::fabs(std::atan2(a[0] * b[1] - a[1] * b[0], a[0] * b[0] + a[1] * b[1]));
    const double norms = std::hypot(ah, a[2]) * std::hypot(bh, b[2]);
    // `a` turned by the heading left over lies within the tilt of `b` when
    // ah bh cos(heading - left over) + az bz >= cos(tilt) |a| |b|: the tilt excuses up to the
    // angle whose cosine is c (nothing when c >= 1, the windows' attitudes differ by more).
    static const double tiltCosine = std::cos(turnTiltDegrees * pi / 180);
    const double c = (tiltCosine * norms - a[2] * b[2]) / (ah * bh);
    const double excused = c <= -1 ? pi : c >= 1 ? 0 : std::acos(c);
    return std::max(0.0, heading - excused) * 180 / pi;
}

TurnVerdict watchTurn(TurnWatch& w, const SurveySample& cosines, const RecordChecks& checks) {
    constexpr std::int64_t window = turnWindowRecords;
    constexpr std::int64_t mask = TurnWatch::ringSize - 1;
    if (w.limitDegrees != checks.turn) {
        w.limitDegrees = checks.turn;
        w.startCosine = std::cos(checks.turn * pi / 180);
        w.settledCosine = std::cos(checks.turn / 2 * pi / 180);
    }
    const auto at = [&w](std::int64_t record) -> const std::array<float, 3>& {
        return w.ring[static_cast<std::size_t>(record & mask)];
    };
    if (w.seen >= 3 * window) {
        moveRecord(at(w.seen - 3 * window), w.lagged, nullptr);
    }
    if (w.seen >= 2 * window) {
        moveRecord(at(w.seen - 2 * window), w.older, w.lagged);
    }
    if (w.seen >= window) {
        moveRecord(at(w.seen - window), w.newer, w.older);
    }
    auto& slot = w.ring[static_cast<std::size_t>(w.seen & mask)];
    slot = {cosines.fluxX, cosines.fluxY, cosines.fluxZ};
    moveRecord(slot, nullptr, w.newer);
    ++w.sinceTurn;
    if (++w.seen < 2 * window) {
        return TurnVerdict::Straight;
    }
    // The raw headings first, which cost little: a tilt only takes from their change. Against
    // the window before the last, then against the one before that when all three follow the
    // last turn: a turn flown level in a steep field moves the heading little more than a tilt
    // can in 10 s, and twice that in 20.
    double change = 0;
    const double* reference = w.older;
    if (headingsApart(w.older, w.newer, w.startCosine)) {
        change = untiltedHeadingChange(w.older, w.newer);
    }
    if (!(change > checks.turn) && w.seen >= 3 * window && w.sinceTurn >= 3 * window &&
        headingsApart(w.lagged, w.newer, w.startCosine)) {
        const double lagged = untiltedHeadingChange(w.lagged, w.newer);
        if (lagged > change) {
            change = lagged;
            reference = w.lagged;
        }
    }
    if (!w.turning) {
        if (change > checks.turn) {
            w.turning = true;
            w.turnRecords = static_cast<int>(
                w.sinceTurn < 2 * window ? w.sinceTurn + 1 : turnStartBack(w, reference, checks));
            return TurnVerdict::Starts;
        }
        return TurnVerdict::Straight;
    }
    if (!headingsApart(w.older, w.newer, w.settledCosine)) {
        // The heading holds again: this record is the first of the new stretch.
        w.turning = false;
        w.sinceTurn = 0;
        return TurnVerdict::Straight;
    }
    return TurnVerdict::Turning;
}

namespace {

double medianOf(std::array<double, levelWindowRecords> values) {
    const auto middle = values.begin() + levelWindowRecords / 2;
    std::nth_element(values.begin(), middle, values.end());
    const double upper = *middle;
    if (levelWindowRecords % 2 != 0) {
        return upper;
    }
    return (*std::max_element(values.begin(), middle) + upper) / 2;
}

} // namespace

bool watchLevel(LevelWatch& w, const SurveySample& raw, const SurveySample& cosines,
                const RecordChecks& checks, LevelStepAt& at) {
    constexpr std::int64_t mask = LevelWatch::ringSize - 1;
    constexpr int k = levelWindowRecords;
    static const double quietSine = std::sin(quietDegreesPerRecord * pi / 180);
    static const double sameCosine = std::cos(sameAttitudeDegrees * pi / 180);
    const float cosine[3] = {cosines.fluxX, cosines.fluxY, cosines.fluxZ};
    const double d[3] = {static_cast<double>(cosines.fluxX), static_cast<double>(cosines.fluxY),
                         static_cast<double>(cosines.fluxZ)};
    auto entry = [&w](std::int64_t record) -> LevelWatch::Entry& {
        return w.ring[static_cast<std::size_t>(record & mask)];
    };
    if (w.seen == 0) {
        w.base = raw.mag;
    } else {
        const float* f = entry(w.seen - 1).direction;
        const double p[3] = {f[0], f[1], f[2]};
        const double cx = p[1] * d[2] - p[2] * d[1];
        const double cy = p[2] * d[0] - p[0] * d[2];
        const double cz = p[0] * d[1] - p[1] * d[0];
        w.quietRun = cx * cx + cy * cy + cz * cz < quietSine * quietSine ? w.quietRun + 1 : 0;
    }
    const double mag = raw.mag - w.base;
    w.sum += mag;
    if (w.seen >= k) {
        w.sum -= entry(w.seen - k).mag;
    }
    const std::int64_t current = w.seen++;
    LevelWatch::Entry& e = entry(current);
    e.mag = mag;
    std::copy(cosine, cosine + 3, e.direction);
    e.windowMean = w.sum / k;
    e.quiet = current + 1 >= k && w.quietRun >= k - 1;
    // The quiet window that ended a window ago is the newest that does not overlap this one.
    if (current >= k && entry(current - k).quiet) {
        const LevelWatch::Entry& r = entry(current - k);
        w.haveReference = true;
        w.referenceMean = r.windowMean;
        for (int i = 0; i < 3; ++i) {
            w.referenceDirection[i] = static_cast<double>(r.direction[i]);
        }
        w.referenceEnd = current - k;
    }
    const std::int64_t gap = current - k - w.referenceEnd;
    if (!(checks.levelStep > 0) || !e.quiet || !w.haveReference || gap > levelGapRecords) {
        return false;
    }
    const double* r = w.referenceDirection;
    // The means first, which cost nothing: a step the medians see moves them by half of it.
    if (r[0] * d[0] + r[1] * d[1] + r[2] * d[2] < sameCosine ||
        !(std::fabs(e.windowMean - w.referenceMean) > checks.levelStep / 4)) {
        return false;
    }
    // Medians, so that a spike or a burst (the spike rule's) in either window is no step.
    std::array<double, k> fields;
    std::array<double, k> referenceFields;
    for (int i = 0; i < k; ++i) {
        fields[static_cast<std::size_t>(i)] = entry(current - k + 1 + i).mag;
        referenceFields[static_cast<std::size_t>(i)] = entry(w.referenceEnd - k + 1 + i).mag;
    }
    const double before = medianOf(referenceFields);
    const double change = medianOf(fields) - before;
    if (!(std::fabs(change) > checks.levelStep)) {
        return false;
    }
    // A field that drifts steeply (the diurnal, a line's drift) moves from window to window as
    // much as a step: the reference window's own rise across it must stay below half the
    // change for the change to be a step.
    double firstHalf = 0, secondHalf = 0;
    for (int i = 0; i < k / 2; ++i) {
        firstHalf += referenceFields[static_cast<std::size_t>(i)];
        secondHalf += referenceFields[static_cast<std::size_t>(k - k / 2 + i)];
    }
    const double rise = 2 * (secondHalf - firstHalf) / (k / 2);
    if (!(std::fabs(rise) < std::fabs(change) / 2)) {
        return false;
    }
    // The step is where the window's records stop standing at the new level, looking back.
    const double side = change > 0 ? 1 : -1;
    int back = 0;
    while (back < k - 1 && side * (entry(current - back - 1).mag - before) > checks.levelStep / 2) {
        ++back;
    }
    at.opens = back;
    at.setAside = back == k - 1 ? static_cast<int>(gap) : 0;
    w.restart();
    return true;
}

} // namespace ventrix
