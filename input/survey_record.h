#pragma once

#include "input/record_checks.h"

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

// What the reader met besides data records, so that the front ends can say what was skipped
// and whether the survey looks like what the columns claim. Line numbers count physical lines
// of the file from 1, as an editor shows them; 0 means none was met.
struct SurveyNotices {
    std::int64_t physicalLine = 0;   // the physical line being read
    std::int64_t continuedLines = 0; // lines longer than one piece
    std::int64_t firstContinuedLine = 0;
    std::int64_t missingValueLines = 0; // seven values, but one not finite or |F| not > 0
    std::int64_t firstMissingValueLine = 0;
    std::int64_t latitudesOutOfRange = 0; // data records with |latitude| > 90 degrees
    std::int64_t firstBadLatitudeLine = 0;
    double firstBadLatitude = 0;
    std::int64_t longitudesOutOfRange = 0; // data records with |longitude| > 360 degrees
    std::int64_t firstBadLongitudeLine = 0;
    double firstBadLongitude = 0;
    std::int64_t longestStretch = 0;      // most data records in a row
    std::int64_t loneCarriageReturns = 0; // CR not followed by LF, as stored in the file
    std::int64_t lineFeeds = 0;
    // Records read through named columns whose time step was not about one sample period.
    std::int64_t timeBreaks = 0;
    std::int64_t firstTimeBreakLine = 0;
    RecordRuleCounts rules;   // records the checks set aside, rule by rule
    RuleCount separatedLines; // lines of numbers separated by commas or semicolons
    // Lines read through named columns that start like a record but could not be read as one,
    // with what was wrong with the first: its 1-based column that is not a number, or (0) its
    // count of fields, and that count.
    RuleCount unreadableLines;
    std::int64_t firstUnreadableColumn = 0;
    std::int64_t firstUnreadableFields = 0;
    RuleCount overlongLines; // lines read through named columns longer than their limit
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
    bool basesSet = false;
    std::int64_t lineCounter = 0;
    SurveyNotices notices;
};

// Parses one line as read (terminated text, with its LF when it had one) into `sample`.
// Returns 7 for a data record (seven numbers converted from the start of the line), 0 for any
// other line. Every line advances totals.lineCounter; a data record adds to the sums, sets the
// bases when it is the run's first and leaves direction cosines in the sample; a header line
// ("Line " at the first upper-case L, else the first lower-case l) is added to `lines`.
// Seven values of which one is not finite (as double, or as float for the fluxgate and
// altitude), or a fluxgate magnitude that is not a finite number above 0, make a missing-value
// line: counted in totals.notices, otherwise like any other line that is not a data record.
int parseSurveyLine(SurveySample& sample, const char* line, RunTotals& totals, LineTable& lines);
// The same for text followed by the room readSurveyNumbersPadded reads (a reader's buffer).
int parseSurveyLinePadded(SurveySample& sample, const char* line, RunTotals& totals,
                          LineTable& lines);

// Takes `raw`'s total field, altitude and coordinates (as read) as the run's bases.
void setRunBases(const SurveySample& raw, RunTotals& totals);

// A data record read and judged on its own, not yet taken into the run.
struct CheckedRecord {
    SurveySample raw;    // the values as read
    SurveySample sample; // the same with direction cosines, as a row uses them
    double magnitude = 0;
    std::int64_t physicalLine = 0; // where it was read
    std::int64_t lineCounter = 0;  // totals.lineCounter just after it was read
};

// Parses one line as parseSurveyLinePadded does, and also sets aside (as a missing-value line,
// counted in totals.notices.rules) a record whose values cannot be a reading by `checks`; but
// adds nothing to the sums: takeCheckedRecord does that once the record is taken.
int readCheckedRecord(CheckedRecord& record, const char* line, RunTotals& totals, LineTable& lines,
                      const RecordChecks& checks);
// Adds a record read by readCheckedRecord to the run's sums and count (not to its bases).
void takeCheckedRecord(const CheckedRecord& record, RunTotals& totals);

// The values of a record converted some other way than parseSurveyLine (a file read through
// its columns), judged as parseSurveyLine judges them: the missing-value rules, the notices,
// then the sums, the bases and the direction cosines. Returns 7 for a data record, 0 for a
// missing-value line (counted). Does not touch lineCounter.
int acceptSurveyValues(SurveySample& sample, RunTotals& totals);
// The same judgement for a record that is read with `checks` (as readCheckedRecord does), on
// `record.raw` as converted: fills the rest of `record`, adds nothing to the sums. Returns 7,
// or 0 for a missing-value line (counted). Does not touch lineCounter.
int checkSurveyValues(CheckedRecord& record, RunTotals& totals, const RecordChecks& checks);
// Counts a missing-value line at the physical line being read.
void noteMissingValueLine(SurveyNotices& notices);
// A line that is not a data record, read some other way than parseSurveyLine: counted, and
// recorded when it is a header line.
void recordTextLine(const char* line, RunTotals& totals, LineTable& lines);
// A survey-line header that stands for no text of the file (its first 30 characters kept):
// counted as a line, as if it stood before the record being read.
void recordLineHeader(const char* text, RunTotals& totals, LineTable& lines);

} // namespace ventrix
