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

} // namespace ventrix
