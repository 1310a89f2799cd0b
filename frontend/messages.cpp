/*
 * Puts the state of a run into English sentences for the user, as returned strings or as entries
 * added to a caller's list; nothing here prints or changes the run. An empty string means there is
 * nothing to say. Problems with the settings and failed runs have a describing function each,
 * while reportWarnings and reportNotices walk a finished run's counters and collect what casts
 * doubt on the result and what was skipped or cut. The parts that take plain counts instead of a
 * RunState can also be called without one. Small helpers at the top of the unnamed namespace
 * format numbers and plurals.
 */
#include "frontend/messages.h"

#include "input/mapped_reader.h"
#include "solver/segment_stream.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace ventrix {

// Gives an empty string for None. The switch has no default, so the return after it serves values
// outside the enumeration.
std::string describeSettingsProblem(SettingsProblem problem) {
    switch (problem) {
    case SettingsProblem::None:
        return {};
    case SettingsProblem::NegativeDataWidth:
        return "the high pass filter width must be 0 or more taps";
    case SettingsProblem::DataWidthTooLarge:
        return "the low pass filter width times 0.9 must be greater than the high pass filter "
               "width";
    case SettingsProblem::EmptyPath:
        return "no survey file was given";
    case SettingsProblem::CoordinateWidthTooSmall:
        return "the low pass filter width must be at least 18 records";
    }
    return {};
}

std::string describeRunFailure(const RunState& run) {
    switch (run.failure) {
    case RunFailure::None:
        return {};
    case RunFailure::CannotOpen:
        // Uses the error number stored in the run, since errno itself may have been overwritten by
        // later calls before this text is made.
        return "cannot open survey file '" + run.settings.surveyName() +
               "': " + std::strerror(run.openError);
    case RunFailure::BadWidths:
        return "the filter widths cannot be used: the low pass filter needs at least 18 records "
               "and the high pass filter 0 taps or more";
    case RunFailure::OutOfMemory:
        return "the filter widths are too large for this machine's memory";
    }
    return {};
}

bool hardTermsFinished(const RunState& run) {
    return run.exchange.status == ExchangeStatus::Complete;
}

// diagnostics16 belongs to the solve for the coefficients and diagnostics to the one for the
// altitude gradient, so one can be complete while the other is not.
bool coefficientsSolved(const RunState& run) {
    return run.diagnostics16.remaining == 0;
}

// Also false when the input mode has no altitude column, so a caller must test the mode itself
// before reading false as a failed solve, as reportNotices does.
bool altitudeGradientSolved(const RunState& run) {
    return hasAltitudeColumn(run.settings.coordinateMode) && run.diagnostics.remaining == 0;
}

namespace {

std::string number(double value, const char* format = "%.6g") {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Takes a noun in the singular and adds an "s" for any count but 1, so 0 gives "0 lines"; it suits
// only nouns with a regular plural.
std::string lineCount(std::int64_t n, const char* what) {
    return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

// line and value describe the first reading out of range, while count covers all of them. The name
// must be singular, as the text adds the "s" itself.
std::string coordinateWarning(const char* name, std::int64_t count, std::int64_t line, double value,
                              const char* range) {
    return "line " + std::to_string(line) + ": " + name + " " + number(value) +
           " degrees was read (" + lineCount(count, "data record") + " out of range), but " + name +
           "s lie within " + range +
           " degrees; is a column missing or shifted? The columns are total field, fluxgate X, "
           "Y, Z, altitude, longitude, latitude";
}

// Returns an empty string for Complete alone among the listed states; every other one ends with
// the same reminder that the hard terms are unfinished. serviceError is added only to the short
// answer, where the count tells "no answer" from, say, "2 of the 3 hard terms".
std::string exchangeWarning(const RunState& run, const std::string& serviceError,
                            double taperExponent) {
    const ExchangeResult& e = run.exchange;
    const std::string unfinished = "; the hard terms are not finished";
    switch (e.status) {
    case ExchangeStatus::Complete:
        return {};
    case ExchangeStatus::ShortAnswer:
        return "the coefficient service gave " +
               (e.numbersRead == 0 ? std::string("no answer")
                                   : std::to_string(e.numbersRead) + " of the 3 hard terms") +
               (serviceError.empty() ? "" : " (" + serviceError + ")") + unfinished;
    case ExchangeStatus::AddressTooLong:
        return "the coefficient service address is too long to send the query" + unfinished;
    case ExchangeStatus::NoService:
        return "no coefficient service was asked" + unfinished;
    case ExchangeStatus::NotFiniteTerms:
        return "the solve gave hard terms that are not finite numbers, so the coefficient "
               "service was not asked" +
               unfinished;
    case ExchangeStatus::NotFiniteAnswer:
        return "the coefficient service answered with numbers that are not finite" + unfinished;
    case ExchangeStatus::TaperMismatch:
        return "the coefficient service worked with taper exponent " + number(e.answeredTaper) +
               ", this run with " + number(taperExponent) +
               " (--taper, VENTRIX_TAPER_EXPONENT or 'taper' in the configuration file must "
               "match the service's)" +
               unfinished;
    }
    return {};
}

// The record-rule notices, and one when every stretch is shorter than the low-pass window.
void addRecordRuleNotices(const RunState& run, std::vector<std::string>& notices) {
    // Calls the overload below that takes the bare counts; the argument types tell the two apart,
    // so this is no recursion.
    addRecordRuleNotices(run.totals.notices.rules, run.settings.recordChecks, notices);
    const RunSettings& s = run.settings;
    const SurveyNotices& n = run.totals.notices;
    // Needs at least one window, because reportWarnings explains a run without windows. With a
    // width of 600 and a longest stretch of 500 the notice appears; at equal lengths it does not.
    if (run.values.windowCount > 0 && n.longestStretch < s.coordinateWidth) {
        notices.push_back("the low-pass window of " + std::to_string(s.coordinateWidth) +
                          " records is longer than every stretch of records (the longest is " +
                          std::to_string(n.longestStretch) +
                          "): each window was cut to its stretch; a --low-pass below the "
                          "longest stretch gives windows as chosen");
    }
}

} // namespace

// Adds one notice for each rule that caught something, in the fixed order of the calls below. The
// limits named in the text come from checks, so these must be the settings the counts were made
// with.
void addRecordRuleNotices(const RecordRuleCounts& r, const RecordChecks& checks,
                          std::vector<std::string>& notices) {
    // Builds "N lines <because> (the first is line M) were <effect>", with the verb following the
    // count. A rule with a count of 0 adds nothing, so the calls need no test of their own.
    auto add = [&](const RuleCount& rule, const char* what, const std::string& because,
                   const char* effect) {
        if (rule.count == 0) {
            return;
        }
        notices.push_back(lineCount(rule.count, what) + " " + because + " (the first is line " +
                          std::to_string(rule.firstLine) + ") " +
                          (rule.count == 1 ? "was" : "were") + " " + effect);
    };
    const char* skipped = "skipped as no reading; each ends its stretch of records";
    // The field and altitude limits are written out in these texts, not taken from constants, so a
    // change to either rule's limits must be made here too.
    add(r.fieldOutOfRange, "line", "with a total field outside 15000-75000 nT", skipped);
    add(r.altitudeOutOfRange, "line", "with an altitude outside -1000 to 30000", skipped);
    add(r.dummyValues, "line", "holding a dummy value (--dummy)", skipped);
    add(r.repeats, "record", "repeating the seven values of the record before",
        "skipped as repeated samples; they do not end the stretch");
    // Names only the step limits that are switched on: 50 m and 20 nT give "50 m or 20 nT", and a
    // limit of 0 is left out together with the "or".
    std::string limits;
    if (checks.maxStepMetres > 0) {
        limits = number(checks.maxStepMetres, "%g") + " m";
    }
    if (checks.maxStepField > 0) {
        limits += (limits.empty() ? "" : " or ") + number(checks.maxStepField, "%g") + " nT";
    }
    add(r.jumps, "record", "more than " + limits + " away from the record before (--max-step)",
        "taken as the start of a new stretch");
    add(r.spikes, "record",
        "whose total field stood more than " + number(checks.spike, "%g") +
            " nT off the line through its neighbours (--spike)",
        "skipped as spikes; each ends its stretch of records");
    add(r.starValues, "line", "with a '*' in place of a value",
        "skipped as holding a missing value; each ends its stretch of records");
    // The band is held as a fraction and shown in percent: 0.05 is printed as 5 %.
    add(r.fluxgateOutOfBand, "line",
        "whose fluxgate magnitude differed from the total field by more than " +
            number(checks.fluxgateBand * 100, "%g") + " % (--fluxgate-band)",
        skipped);
    add(r.zeroAxes, "line", "whose fluxgate read exactly 0 on an axis (--zero-axis)", skipped);
    add(r.stuckFluxgate, "record",
        "repeating the fluxgate vector of the record before for more than " +
            std::to_string(checks.stuckRecords) +
            " records while the total field changed (--stuck-fluxgate)",
        "skipped as a stuck fluxgate; each ends its stretch of records");
    add(r.attitudeSteps, "record",
        "whose fluxgate direction turned more than " + number(checks.attitudeStep, "%g") +
            " degrees from the record before (--attitude-step)",
        "skipped; each ends its stretch of records");
    add(r.turns, "record",
        "flown in a turn: the heading of the mean fluxgate direction over " +
            std::to_string(turnWindowRecords) + " records moved more than " +
            number(checks.turn, "%g") + " degrees beyond what a tilt of " +
            number(turnTiltDegrees, "%g") + " degrees accounts for, from the " +
            std::to_string(turnWindowRecords) + " before or the " +
            std::to_string(turnWindowRecords) + " before those (--turn)",
        "skipped; the stretch ends at the turn and starts again after it");
    add(r.levelSteps, "record",
        "at a change of level: the median total field of " + std::to_string(levelWindowRecords) +
            " quiet records stood more than " + number(checks.levelStep, "%g") +
            " nT off that of the quiet records before, at the same attitude (--level-step)",
        "set aside: the first at each new level starts a new stretch, the records of a "
        "manoeuvre flown across the step are skipped");
}

// Takes the mean and counts separately from any run. Latitude and longitude are tested on their
// own, so one file can give up to three warnings here.
void addPlausibilityWarnings(double meanMag, std::int64_t records, const SurveyNotices& n,
                             std::vector<std::string>& warnings) {
    // The range test is negated so that a mean that is NaN is warned about too. The text repeats
    // the limits as digits, which must stay in step with earthFieldMinimum and earthFieldMaximum.
    if (records > 0 && !(meanMag >= earthFieldMinimum && meanMag <= earthFieldMaximum)) {
        warnings.push_back("the mean total field is " + number(meanMag, "%.1f") +
                           " nT, but the Earth's field lies between 15000 and 75000 nT; is the "
                           "first column the total field in nT?");
    }
    if (n.latitudesOutOfRange > 0) {
        warnings.push_back(coordinateWarning("latitude", n.latitudesOutOfRange,
                                             n.firstBadLatitudeLine, n.firstBadLatitude, "±90"));
    }
    if (n.longitudesOutOfRange > 0) {
        warnings.push_back(coordinateWarning("longitude", n.longitudesOutOfRange,
                                             n.firstBadLongitudeLine, n.firstBadLongitude, "±360"));
    }
}

std::string fieldMismatchNotice(double meanMag, double normalisingField) {
    // A difference exactly at the limit gives no notice, and neither does one that is NaN, since
    // no comparison with NaN is true.
    if (!(std::fabs(meanMag - normalisingField) > fieldMismatchLimit)) {
        return {};
    }
    return "the survey's mean total field is " + number(meanMag, "%.1f") + " nT, " +
           number(std::fabs(meanMag - normalisingField), "%.0f") +
           " nT from the report's normalising field of " + number(normalisingField, "%.1f") +
           " nT: the coefficients were made for another place or another survey";
}

// Expects a finalised run, because sumMag is used as a mean. columnsWay completes the advice on
// files separated by commas or semicolons, so it must read on after "convert the file, or ". The
// warnings come in the order of the checks: the file's form, its record count, the plausibility of
// its values, the solve and the service.
std::vector<std::string> reportWarnings(const RunState& run, const std::string& serviceError,
                                        double taperExponent, const char* columnsWay) {
    std::vector<std::string> warnings;
    const SurveyNotices& n = run.totals.notices;
    const std::int64_t records = run.totals.dataRecordCount;
    // Without a single line feed the whole file counts as one line, so this cause is named before
    // the missing records that follow from it.
    if (n.loneCarriageReturns > 0 && n.lineFeeds == 0) {
        warnings.push_back("the file has CR line ends; convert them to LF (it was read as one "
                           "long line)");
    }
    // The more specific cause is tested first: separators that explain an empty result replace the
    // general message. The last branch covers files that do hold records, but fewer than the solve
    // has unknowns.
    if (records == 0 && n.separatedLines.count > 0) {
        warnings.push_back("the survey file holds no data record: its numbers are separated by "
                           "commas or semicolons (line " +
                           std::to_string(n.separatedLines.firstLine) +
                           "), but a record's seven values are separated by blanks or tabs; "
                           "convert the file, or " +
                           columnsWay);
    } else if (records == 0) {
        warnings.push_back("the survey file holds no data record; the averages and coefficients "
                           "are not numbers");
    } else if (records < run.values.keptTerms) {
        warnings.push_back("only " + lineCount(records, "data record") +
                           " read, but the solve has " + std::to_string(run.values.keptTerms) +
                           " unknowns");
    }
    // The sums are means once the run is finalised.
    addPlausibilityWarnings(run.totals.sumMag, records, n, warnings);
    const RunSettings& s = run.settings;
    // The three branches run from cause to effect, and only the first that fits is reported: a
    // width that can form no window, then stretches too short for one, then a solve that left
    // unknowns. For a limit of 20 rows the suggested width is (20 / 18 + 1) * 18 = 36, by integer
    // division the next multiple of 18 above the limit.
    if (records > 0 && run.values.windowCount == 0 && s.coordinateWidth <= minSegmentRows) {
        // A window holds at most its width of rows, so no survey, however long, can form one.
        const int narrowest = (minSegmentRows / 18 + 1) * 18;
        warnings.push_back(
            "no segment window was formed: --low-pass " + std::to_string(s.coordinateWidth) +
            " is too narrow to ever form one, whatever the survey: a window "
            "needs more than " +
            std::to_string(minSegmentRows) +
            " filtered rows and holds at most its width; give --low-pass " +
            std::to_string(narrowest) + " or more. The coefficients are not a solution");
    } else if (records > 0 && run.values.windowCount == 0) {
        // Widths of 0 and 1 both cost one row, so "1" is shown for either. With --high-pass 10 a
        // longest stretch of 25 records gives 15 rows, too few for a window that needs more than
        // 20.
        const std::string taps = s.dataWidth >= 2 ? std::to_string(s.dataWidth) : "1";
        warnings.push_back(
            "no segment window was formed: a window of " + std::to_string(s.coordinateWidth) +
            " records needs more than 20 filtered rows in one survey line, and the longest "
            "stretch of data records was " +
            std::to_string(n.longestStretch) + " (a stretch of n records gives n - " + taps +
            " rows with --high-pass " + std::to_string(s.dataWidth) +
            "); the coefficients are not a solution");
    } else if (records > 0 && run.diagnostics16.remaining > 0) {
        warnings.push_back("the solve left " + std::to_string(run.diagnostics16.remaining) +
                           " unknowns unsolved; the coefficients are not a solution");
    }
    // Stands outside the chain above, so an unfinished exchange is reported even beside a failed
    // solve.
    if (const std::string w = exchangeWarning(run, serviceError, taperExponent); !w.empty()) {
        warnings.push_back(w);
    }
    return warnings;
}

void addColumnReadNotices(const SurveyNotices& n, const ColumnMap& columns,
                          std::vector<std::string>& notices) {
    if (n.unreadableLines.count > 0) {
        // Explains the first unreadable line only. A column number above 0 points at the value
        // that failed; otherwise the number of fields is to blame, compared with the header's
        // count when one is known and with the chosen columns when not.
        const std::string why =
            n.firstUnreadableColumn > 0
                ? "its column " + std::to_string(n.firstUnreadableColumn) + " is not a number"
                : "it has " + lineCount(n.firstUnreadableFields, "field") +
                      (columns.fieldCount > 0
                           ? ", the header names " + std::to_string(columns.fieldCount)
                           : ", fewer than the columns chosen");
        notices.push_back(lineCount(n.unreadableLines.count, "line") +
                          (n.unreadableLines.count == 1 ? " that looks like a record"
                                                        : " that look like records") +
                          " could not be read through the columns and " +
                          (n.unreadableLines.count == 1 ? "was" : "were") +
                          " skipped (the first is line " +
                          std::to_string(n.unreadableLines.firstLine) + ": " + why +
                          "; a comma or quote inside a field, a thousands separator, a decimal "
                          "comma?); each ends its stretch of records");
    }
    if (n.overlongLines.count > 0) {
        // Shifting right by 20 bits divides by 1048576, turning the byte limit into whole MiB.
        notices.push_back(lineCount(n.overlongLines.count, "line") + " longer than " +
                          std::to_string(maxMappedLineBytes >> 20) + " MiB (the first is line " +
                          std::to_string(n.overlongLines.firstLine) + ") " +
                          (n.overlongLines.count == 1 ? "was" : "were") +
                          " skipped; each ends its stretch of records");
    }
}

// Collects what was cut, skipped or split while reading, which leaves the result usable, apart
// from reportWarnings. Each part adds its own entries, so a run with nothing to tell returns an
// empty list.
std::vector<std::string> reportNotices(const RunState& run) {
    std::vector<std::string> notices;
    const SurveyNotices& n = run.totals.notices;
    if (n.continuedLines > 0) {
        notices.push_back(lineCount(n.continuedLines, "line") +
                          " longer than 511 characters (the first is line " +
                          std::to_string(n.firstContinuedLine) +
                          "): only the first 511 characters of each were read");
    }
    if (n.missingValueLines > 0) {
        notices.push_back(lineCount(n.missingValueLines, "line") +
                          (run.settings.columns.active
                               ? " with a missing value (empty or '*' in a selected column), a "
                                 "value that is not a finite number, or a zero fluxgate vector "
                               : " with a value that is not a finite number, or a zero fluxgate "
                                 "vector ") +
                          "(the first is line " + std::to_string(n.firstMissingValueLine) + "), " +
                          (n.missingValueLines == 1 ? "was" : "were") +
                          " skipped; each ends its stretch of records");
    }
    addColumnReadNotices(n, run.settings.columns, notices);
    if (n.timeBreaks > 0) {
        notices.push_back(lineCount(n.timeBreaks, "record") +
                          " whose time step was not about one sample period (a gap, a repeat or "
                          "time going back; the first is line " +
                          std::to_string(n.firstTimeBreakLine) + ") started a new stretch");
    }
    addRecordRuleNotices(run, notices);
    // Speaks up only when the coefficients themselves were solved, as the closing words tell the
    // user they still hold. Without records or windows the altitude solve has nothing to work on,
    // and reportWarnings already gives that cause.
    if (hasAltitudeColumn(run.settings.coordinateMode) && run.totals.dataRecordCount > 0 &&
        run.values.windowCount > 0 && coefficientsSolved(run) && !altitudeGradientSolved(run)) {
        notices.push_back("the altitude gradient dMAG/dALT could not be determined (the "
                          "altitude solve left " +
                          std::to_string(run.diagnostics.remaining) +
                          " unknowns; did the altitude vary?); the coefficients do not depend "
                          "on it");
    }
    return notices;
}

} // namespace ventrix
