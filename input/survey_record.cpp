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

template <int (*readNumbers)(const char*, SurveySample&)>
int parseWith(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines) {
    ++totals.lineCounter;
    sample = SurveySample{};
    const int converted = readNumbers(line, sample);
    if (converted != valuesPerRecord) {
        if (isHeaderLine(line)) {
            addHeader(lines, line, totals.lineCounter);
        }
        return 0;
    }
    return acceptSurveyValues(sample, totals);
}

} // namespace

int acceptSurveyValues(SurveySample& sample, RunTotals& totals) {
    const double fx = sample.fluxX;
    const double fy = sample.fluxY;
    const double fz = sample.fluxZ;
    const double magnitude = std::sqrt(fx * fx + fy * fy + fz * fz);
    SurveyNotices& notices = totals.notices;
    // glibc converts "nan", "inf" and overflowing exponents; such a record would carry its
    // non-number through every sum of the run, so it is skipped like a line of text.
    if (!allFinite(sample) || !(std::isfinite(magnitude) && magnitude > 0)) {
        noteMissingValueLine(notices);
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
    totals.sumFluxMagnitude += magnitude;
    totals.sumMag += sample.mag;
    totals.sumLongitude += sample.longitude;
    totals.sumLatitude += sample.latitude;
    totals.sumAltitude += sample.altitude;
    if (totals.dataRecordCount == 0) {
        totals.baseLongitude = static_cast<float>(sample.longitude);
        totals.baseLatitude = static_cast<float>(sample.latitude);
        totals.baseMag = static_cast<float>(sample.mag);
        totals.baseAltitude = sample.altitude;
    }
    ++totals.dataRecordCount;
    sample.fluxX = static_cast<float>(fx / magnitude);
    sample.fluxY = static_cast<float>(fy / magnitude);
    sample.fluxZ = static_cast<float>(fz / magnitude);
    return valuesPerRecord;
}

void noteMissingValueLine(SurveyNotices& notices) {
    if (notices.missingValueLines++ == 0) {
        notices.firstMissingValueLine = notices.physicalLine;
    }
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

} // namespace ventrix
