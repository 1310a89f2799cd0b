#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ventrix {

// One data record of a survey file. The fluxgate components and the altitude are kept in
// single precision because the coefficients are defined on those rounded values; once a record
// has been accepted the three components hold direction cosines instead of raw readings.
struct SurveySample {
    double mag = 0;  // total field, nT
    float fluxX = 0; // fluxgate X (nT as read, then direction cosine)
    float fluxY = 0;
    float fluxZ = 0;
    float altitude = 0;   // survey units, usually metres
    double longitude = 0; // degrees
    double latitude = 0;  // degrees
};

// A header line keeps its first 30 characters.
constexpr std::size_t lineTextLength = 30;

struct LineEntry {
    std::array<char, 32> text{};  // at most lineTextLength characters, always terminated
    std::int64_t lineOrdinal = 0; // 1-based ordinal of the header among all lines of the run
};

// Survey-line headers in file order. The table grows as needed: no header is ever dropped.
struct LineTable {
    std::vector<LineEntry> entries;

    std::size_t lineEntryCount() const { return entries.size(); }
    // Lines from header i (counted) to the next header (not counted); for the last header the
    // lines after it up to lineCounter, the number of lines of the whole run.
    std::int64_t linesUnder(std::size_t i, std::int64_t lineCounter) const;
};

// Running sums of the run's data records, the bases taken from its first data record, and the
// count of text lines (or 511-character pieces) read. Zeroed at the start of every run.
struct RunTotals {
    double sumMag = 0;
    double sumFluxMagnitude = 0;
    double sumAltitude = 0;
    double sumLongitude = 0;
    double sumLatitude = 0;
    std::int64_t dataRecordCount = 0;
    // Bases are single precision: the design row subtracts these rounded values from
    // double-precision readings, and the results depend on that rounding.
    float baseMag = 0;
    float baseAltitude = 0;
    float baseLongitude = 0;
    float baseLatitude = 0;
    std::int64_t lineCounter = 0;
};

// Parses one line as read (terminated text, with its LF when it had one) into `sample`.
// Returns 7 for a data record (seven numbers converted from the start of the line), 0 for any
// other line. Every line advances totals.lineCounter; a data record adds to the sums, sets the
// bases when it is the run's first and leaves direction cosines in the sample; a header line
// ("Line " at the first upper-case L, else the first lower-case l) is added to `lines`.
int parseSurveyLine(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines);

} // namespace ventrix
