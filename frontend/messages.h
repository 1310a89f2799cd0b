#pragma once

#include "solver/run_driver.h"
#include "solver/run_state.h"

#include <string>
#include <vector>

namespace ventrix {

// Which rule of the settings check failed, in words that name the dialog's fields.
std::string describeSettingsProblem(SettingsProblem problem);

// Why a run did not start or could not read its file, in words.
std::string describeRunFailure(const RunState& run);

// The range of the Earth's total field, nT. A mean outside it means the first column is not a
// total-field reading (a shifted column, another unit).
constexpr double earthFieldMinimum = 15000;
constexpr double earthFieldMaximum = 75000;

// Why a finalised report is not a valid result, one sentence each, causes first: the file's
// line ends, no or too few data records, an implausible total field or coordinates, no segment
// window, a solve that left unknowns, hard terms the service did not finish. Empty for a valid
// report. `columnsWay` tells how a front end reads a file of other columns, after "convert the
// file, or".
std::vector<std::string> reportWarnings(const RunState& run, const std::string& serviceError,
                                        double taperExponent,
                                        const char* columnsWay = "read it with --columns");

// One notice per record rule that fired (counts `r`, limits `checks`): what it set aside,
// where first, and what that did to the stretches; the same for every reading of a survey.
void addRecordRuleNotices(const RecordRuleCounts& r, const RecordChecks& checks,
                          std::vector<std::string>& notices);

// Whether the survey looks like what the columns claim: a mean total field within the Earth's
// range (when there are records), latitudes and longitudes within theirs. Appends a warning
// for each that fails; the same for a computation and for applying coefficients.
void addPlausibilityWarnings(double meanMag, std::int64_t records, const SurveyNotices& n,
                             std::vector<std::string>& warnings);

// A survey whose mean total field lies this far (nT) from a report's normalising field was
// not the one, or not at the place, the coefficients were made for.
constexpr double fieldMismatchLimit = 1000;
// The notice for that, or empty when the two are close enough.
std::string fieldMismatchNotice(double meanMag, double normalisingField);

// Lines of a survey read through columns that could not be read as records, or were longer
// than the reader reads (`columns` gives the count of fields a line must have): a notice for
// each kind met, for a computation and for applying coefficients alike.
void addColumnReadNotices(const SurveyNotices& n, const ColumnMap& columns,
                          std::vector<std::string>& notices);

// What a reader of a valid report should still know, one sentence each: lines skipped as too
// long or as holding missing values, an altitude gradient that could not be determined.
std::vector<std::string> reportNotices(const RunState& run);

// Whether the hard terms, all coefficients, and the altitude gradient are finished results.
bool hardTermsFinished(const RunState& run);
bool coefficientsSolved(const RunState& run);
bool altitudeGradientSolved(const RunState& run);

} // namespace ventrix
