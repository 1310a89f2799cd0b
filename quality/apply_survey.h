#pragma once

#include "input/column_map.h"
#include "input/record_checks.h"
#include "quality/correction.h"
#include "quality/quality_figures.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ventrix {

struct ApplyResult {
    // The survey as read, every line in place, with " magCr interference" (nT, shortest text
    // that reads back to the same double) before the line end of each data record the rules
    // take, and " * *" of each they set aside. Filled only when asked for.
    std::string survey;
    std::vector<LineRecords> lines; // the records for the figures, by survey line
    std::int64_t dataRecords = 0;   // the records the rules take
    std::int64_t textLines = 0;     // lines (or 511-character pieces) read
    // Records whose readings are numbers but whose compensated field or interference is not:
    // the coefficients and the normalising field overflow there.
    std::int64_t overflowRecords = 0;
    std::int64_t firstOverflowLine = 0; // its physical line in the file
    int openError = 0;                  // errno value when the survey could not be opened
    RunTotals totals; // the reader's sums and notices (notices.rules: what each rule set aside)
};

// Name of the records that come before the first survey-line header.
inline constexpr char recordsBeforeFirstHeader[] = "(before any line header)";

// Reads the survey file at `path` through the record reader by the record rules `checks` (the
// same lines, pieces, records and stretches as a computation with them) and applies `model` to
// every data record the rules take: the first record of a stretch gets no dynamic part. A
// record the rules set aside is written back with the missing marker in place of its two
// fields ('*'; an empty field in CSV) and is in no figure. Records whose field or compensated field
// is not a number are written back but end the stretch for the figures. With `keepSurvey` the
// compensated survey text is built in `result.survey`; line ends are written back as they were
// stored, CR LF or LF. Returns false with result.openError set when the file cannot be opened. An
// active `columns` reads the file through them and writes each line back whole, the two fields
// after every data record and their names "magCr" and "interference" after the header line.
bool applyCorrection(const std::string& path, const CorrectionModel& model, bool keepSurvey,
                     ApplyResult& result, const ColumnMap& columns, const RecordChecks& checks);

// How the compensated field and the interference are written: a number of decimals (0 to
// maxWrittenDecimals), or one of these.
// As many decimals as the record's total field is written with in the file, so that the new
// fields claim no more resolution than the readings; the shortest exact text when it has more
// than maxWrittenDecimals or is written with an exponent.
inline constexpr int asInputDecimals = -1;
// The shortest text that reads back to exactly the same double.
inline constexpr int exactDecimals = -2;
// Beyond a nanotesla's billionth no magnetometer resolves anything.
inline constexpr int maxWrittenDecimals = 9;

// Where applyStreaming sends what it makes, as it makes it.
struct ApplySinks {
    // The compensated survey text (as applyCorrection builds it) in pieces of about
    // surveyPieceBytes, in order. Empty: no text is made.
    std::function<void(std::string_view piece)> survey;
    // Each survey line once its last data record is read (a header or the end of the file
    // follows); it may be moved from. Empty: the lines are not gathered.
    std::function<void(LineRecords& line)> line;
    // Decimals of the two fields in the survey text: 0 to maxWrittenDecimals, asInputDecimals
    // or exactDecimals.
    int decimals = exactDecimals;
};
constexpr std::size_t surveyPieceBytes = std::size_t{1} << 20;

// Reads and applies as applyCorrection does, but hands the survey text and the lines to
// `sinks` as they are made: only the line being read and one piece of text are held.
// `result.lines` and `result.survey` stay empty. Besides the line being read, the text held
// is the lines whose records the rules have not yet decided.
bool applyStreaming(const std::string& path, const CorrectionModel& model, const ColumnMap& columns,
                    const RecordChecks& checks, const ApplySinks& sinks, ApplyResult& result);

// Where one record goes in applyByRecord: the model applied to it and the series its figures
// join.
struct RecordTarget {
    const CorrectionModel* model = nullptr;
    LineRecords* series = nullptr;
};
constexpr int maxRecordTargets = 2;
// Fills up to maxRecordTargets targets for the data record of index `record` (0-based) read
// after `headers` survey-line headers; returns how many.
using RecordRouter =
    std::function<int(std::int64_t record, std::size_t headers, RecordTarget* targets)>;

// Reads the survey as applyCorrection does, but applies to each record the models `route`
// chooses and adds its figures to the series it names, a stretch of a series ending where the
// survey's does or where the series skips records. False with `openError` set when the file
// cannot be opened.
bool applyByRecord(const std::string& path, const ColumnMap& columns, const RecordChecks& checks,
                   const RecordRouter& route, int& openError);

} // namespace ventrix
