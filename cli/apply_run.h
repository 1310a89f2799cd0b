#pragma once

#include "cli/calibration_output.h"
#include "input/column_map.h"
#include "input/record_checks.h"
#include "quality/apply_survey.h"
#include "quality/correction.h"

#include <iosfwd>
#include <string>

namespace ventrix {

// What a judged application of coefficients writes, besides the figures table.
struct ApplyOutputs {
    std::string surveyPath;      // the compensated survey; empty: standard output
    std::string plotPath;        // .png, .svg or .pdf; empty: no plot
    std::string qualityJsonPath; // the figures as JSON; empty: none
    double rateHz = 10;          // records per second, for the band-pass and the time axis
    ColumnMap columns;           // the survey's columns; inactive: seven columns
    double fomLimit = 1.5;       // nT: the figure of merit the verdict accepts
    RecordChecks checks;         // the record rules the survey is read by
    // Where the survey is read from when that is not its name: a private copy of standard
    // input, a FIFO or a gzip file (see SurveyInput). Empty: the survey itself.
    std::string readPath;
    // Tell what each record rule set aside (a computation that applies its own report has
    // told it already).
    bool ruleNotices = true;
    // Look for the calibration manoeuvres and judge them (false: a production flight, judged
    // by its figures alone).
    bool figureOfMerit = true;
    // Decimals of the compensated field and the interference, as --precision takes them (see
    // readPrecision).
    std::string precision = "input";
};

// The decimals `text` names: "input" (asInputDecimals), "exact" (exactDecimals) or a whole
// number from 0 to maxWrittenDecimals. False when it names none.
bool readPrecision(const std::string& text, int& decimals);

// Applies `model` to `survey` and writes what `outputs` asks for; the tables go to `table`.
// `coefficients` names where the model came from, for the quality JSON; `facts` holds what is
// known of the fit besides the coefficients. The survey is written and judged as it is read, a
// line at a time: only the line being read, the figures and the manoeuvres found stay in memory
// (and every line's curves when a plot is asked for). Returns the exit code, with the reasons
// on `err`.
int applyAndJudge(const std::string& survey, const std::string& coefficients,
                  const CorrectionModel& model, const ApplyOutputs& outputs,
                  const ReportFacts& facts, std::ostream& out, std::ostream& table,
                  std::ostream& err);

} // namespace ventrix
