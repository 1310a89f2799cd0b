#include "input/survey_record.h"

#include "input/number_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ventrix {

namespace {

constexpr int valuesPerRecord = 7;

// Beyond these a coordinate cannot be degrees of latitude or longitude: the columns are
// shifted or hold something else. Longitude allows 0-360 as well as -180-180 surveys.
constexpr double maxLatitude = 90;
constexpr double maxLongitude = 360;

bool allFinite(const SurveySample& s) {
    return std::isfinite(s.mag) && std::isfinite(s.fluxX) && std::isfinite(s.fluxY) &&
           std::isfinite(s.fluxZ) && std::isfinite(s.altitude) && std::isfinite(s.longitude) &&
           std::isfinite(s.latitude);
}

char foldAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// A header has "Line " (any case, blank fifth character) at its first upper-case L, or, when
// the line has no upper-case L at all, at its first lower-case l.
bool isHeaderLine(const char* line) {
    const char* start = std::strchr(line, 'L');
    if (start == nullptr) {
        start = std::strchr(line, 'l');
    }
    if (start == nullptr) {
        return false;
    }
    static constexpr char word[] = "line ";
    for (std::size_t i = 0; i < 5; ++i) {
        // A terminator inside the five characters compares unequal, so the scan stops there.
        if (foldAscii(start[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

void addHeader(LineTable& lines, const char* line, std::int64_t lineCounter) {
    std::size_t length = std::strcspn(line, "\n");
    length = std::min(length, std::strcspn(line, "\r"));
    length = std::min(length, lineTextLength);
    LineEntry entry;
    std::memcpy(entry.text.data(), line, length);
    entry.text[length] = '\0';
    entry.lineOrdinal = lineCounter;
    lines.entries.push_back(entry);
}

// Converts and judges one line's values, leaving them as read. Returns 7 for a record that
// may be a reading, 0 for any other line (a header is added to `lines`).
// The seven values converted: the missing-value rules (with `checks`, those of the readings
// too) and the coordinate notices. Leaves |F| in `magnitude`. 7, or 0 for a missing-value line.
int judgeValues(const SurveySample& sample, double& magnitude, RunTotals& totals,
                const RecordChecks* checks) {
    const double fx = sample.fluxX;
    const double fy = sample.fluxY;
    const double fz = sample.fluxZ;
    magnitude = std::sqrt(fx * fx + fy * fy + fz * fz);
    SurveyNotices& notices = totals.notices;
    // glibc converts "nan", "inf" and overflowing exponents; such a record would carry its
    // non-number through every sum of the run, so it is skipped like a line of text.
    if (!allFinite(sample) || !(std::isfinite(magnitude) && magnitude > 0)) {
        noteMissingValueLine(notices);
        return 0;
    }
    if (checks != nullptr &&
        !acceptRecordValues(sample, magnitude, *checks, notices.rules, notices.physicalLine)) {
        return 0;
    }
    if (std::fabs(sample.latitude) > maxLatitude && notices.latitudesOutOfRange++ == 0) {
        notices.firstBadLatitudeLine = notices.physicalLine;
        notices.firstBadLatitude = sample.latitude;
    }
    if (std::fabs(sample.longitude) > maxLongitude && notices.longitudesOutOfRange++ == 0) {
        notices.firstBadLongitudeLine = notices.physicalLine;
        notices.firstBadLongitude = sample.longitude;
    }
    return valuesPerRecord;
}

template <int (*readNumbers)(const char*, SurveySample&)>
int readValuesWith(SurveySample& sample, double& magnitude, const char* line, RunTotals& totals,
                   LineTable& lines, const RecordChecks* checks) {
    ++totals.lineCounter;
    sample = SurveySample{};
    const int converted = readNumbers(line, sample);
    if (converted != valuesPerRecord) {
        if (isHeaderLine(line)) {
            addHeader(lines, line, totals.lineCounter);
        } else if (checks != nullptr) {
            noteNonRecordLine(line, totals.notices.rules, totals.notices.separatedLines,
                              totals.notices.physicalLine);
        }
        return 0;
    }
    return judgeValues(sample, magnitude, totals, checks);
}

void addToSums(const SurveySample& raw, double magnitude, RunTotals& totals) {
    totals.sumFluxMagnitude += magnitude;
    totals.sumMag += raw.mag;
    totals.sumLongitude += raw.longitude;
    totals.sumLatitude += raw.latitude;
    totals.sumAltitude += raw.altitude;
}

void toDirectionCosines(SurveySample& sample, double magnitude) {
    const double fx = sample.fluxX;
    const double fy = sample.fluxY;
    const double fz = sample.fluxZ;
    sample.fluxX = static_cast<float>(fx / magnitude);
    sample.fluxY = static_cast<float>(fy / magnitude);
    sample.fluxZ = static_cast<float>(fz / magnitude);
}

// Takes a record judged a reading into the run as it comes: its sums, the bases when it is the
// run's first, its direction cosines.
int takeValues(SurveySample& sample, double magnitude, RunTotals& totals) {
    addToSums(sample, magnitude, totals);
    if (totals.dataRecordCount == 0) {
        setRunBases(sample, totals);
    }
    ++totals.dataRecordCount;
    toDirectionCosines(sample, magnitude);
    return valuesPerRecord;
}

template <int (*readNumbers)(const char*, SurveySample&)>
int parseWith(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines) {
    double magnitude = 0;
    if (readValuesWith<readNumbers>(sample, magnitude, line, totals, lines, nullptr) == 0) {
        return 0;
    }
    return takeValues(sample, magnitude, totals);
}

} // namespace

void noteMissingValueLine(SurveyNotices& notices) {
    if (notices.missingValueLines++ == 0) {
        notices.firstMissingValueLine = notices.physicalLine;
    }
}

int acceptSurveyValues(SurveySample& sample, RunTotals& totals) {
    double magnitude = 0;
    if (judgeValues(sample, magnitude, totals, nullptr) == 0) {
        return 0;
    }
    return takeValues(sample, magnitude, totals);
}

int checkSurveyValues(CheckedRecord& record, RunTotals& totals, const RecordChecks& checks) {
    if (judgeValues(record.raw, record.magnitude, totals, &checks) == 0) {
        return 0;
    }
    record.physicalLine = totals.notices.physicalLine;
    record.lineCounter = totals.lineCounter;
    record.sample = record.raw;
    toDirectionCosines(record.sample, record.magnitude);
    return valuesPerRecord;
}

void recordTextLine(const char* line, RunTotals& totals, LineTable& lines) {
    ++totals.lineCounter;
    if (isHeaderLine(line)) {
        addHeader(lines, line, totals.lineCounter);
    }
}

void recordLineHeader(const char* text, RunTotals& totals, LineTable& lines) {
    ++totals.lineCounter;
    addHeader(lines, text, totals.lineCounter);
}

std::int64_t LineTable::linesUnder(std::size_t i, std::int64_t lineCounter) const {
    const std::int64_t next = i + 1 < entries.size() ? entries[i + 1].lineOrdinal : lineCounter;
    return next - entries[i].lineOrdinal;
}

int parseSurveyLine(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines) {
    return parseWith<readSurveyNumbers>(sample, line, totals, lines);
}

int parseSurveyLinePadded(SurveySample& sample, const char* line, RunTotals& totals,
                          LineTable& lines) {
    return parseWith<readSurveyNumbersPadded>(sample, line, totals, lines);
}

void setRunBases(const SurveySample& raw, RunTotals& totals) {
    totals.baseLongitude = static_cast<float>(raw.longitude);
    totals.baseLatitude = static_cast<float>(raw.latitude);
    totals.baseMag = static_cast<float>(raw.mag);
    totals.baseAltitude = raw.altitude;
    totals.basesSet = true;
}

int readCheckedRecord(CheckedRecord& record, const char* line, RunTotals& totals, LineTable& lines,
                      const RecordChecks& checks) {
    if (readValuesWith<readSurveyNumbersPadded>(record.raw, record.magnitude, line, totals, lines,
                                                &checks) == 0) {
        return 0;
    }
    record.physicalLine = totals.notices.physicalLine;
    record.lineCounter = totals.lineCounter;
    record.sample = record.raw;
    toDirectionCosines(record.sample, record.magnitude);
    return valuesPerRecord;
}

void takeCheckedRecord(const CheckedRecord& record, RunTotals& totals) {
    addToSums(record.raw, record.magnitude, totals);
    ++totals.dataRecordCount;
}

} // namespace ventrix
