#include "input/survey_record.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace ventrix {

namespace {

constexpr int valuesPerRecord = 7;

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

} // namespace

std::int64_t LineTable::linesUnder(std::size_t i, std::int64_t lineCounter) const {
    const std::int64_t next = i + 1 < entries.size() ? entries[i + 1].lineOrdinal : lineCounter;
    return next - entries[i].lineOrdinal;
}

int parseSurveyLine(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines) {
    ++totals.lineCounter;
    sample = SurveySample{};
    const int converted =
        std::sscanf(line, "%lf %f %f %f %f %lf %lf", &sample.mag, &sample.fluxX, &sample.fluxY,
                    &sample.fluxZ, &sample.altitude, &sample.longitude, &sample.latitude);
    if (converted != valuesPerRecord) {
        if (isHeaderLine(line)) {
            addHeader(lines, line, totals.lineCounter);
        }
        return 0;
    }

    const double fx = sample.fluxX;
    const double fy = sample.fluxY;
    const double fz = sample.fluxZ;
    const double magnitude = std::sqrt(fx * fx + fy * fy + fz * fz);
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
    // No guard: a zero fluxgate vector gives not-a-number cosines, which the results then show.
    sample.fluxX = static_cast<float>(fx / magnitude);
    sample.fluxY = static_cast<float>(fy / magnitude);
    sample.fluxZ = static_cast<float>(fz / magnitude);
    return valuesPerRecord;
}

} // namespace ventrix
