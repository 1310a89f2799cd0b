/*
 * Reads two reports into one ComparedSet each, applies both sets to a survey when one is given,
 * and prints the resulting tables. run() checks the cheap things first (the report names, the
 * rate, the limit), then reads both reports, then the survey, and the first refusal ends it with
 * its exit code. Nothing goes to `out` until both sets are complete, so a refusal leaves no
 * partial table. The verdicts are printed but do not change the exit status.
 */
#include "cli/compare_command.h"

#include "cli/calibration_output.h"
#include "cli/coefficient_file.h"
#include "cli/column_options.h"
#include "cli/command_settings.h"
#include "cli/compare_output.h"
#include "cli/exit_codes.h"
#include "cli/record_rule_options.h"
#include "quality/apply_survey.h"

#include <cmath>
#include <cstring>
#include <ostream>

namespace ventrix {

namespace {

const char* compareDescription =
    "Prints the terms of two reports (the JSON of 'ventrix compute --json' or the text\n"
    "report) side by side, with B - A, its standard error se(B - A) = sqrt(seA^2 + seB^2)\n"
    "from each report's standard errors (the JSON's standardErrors, written by compute\n"
    "with its held-out check; a text report holds none: '-'), whether the change is\n"
    "significant, |B - A| > 2 se(B - A) (two calibrations of an unchanged aircraft differ\n"
    "by that much about once in 20 terms), and the change relative to A (nT; the soft and\n"
    "dynamic terms at each report's own normalising field). A large change in percent of\n"
    "a small, poorly determined term is no sign that the aircraft changed; a significant\n"
    "one is. With --survey FILE it applies\n"
    "each set to that survey and prints, for each, the band-passed standard deviation before\n"
    "and after, the improvement ratio, the figure of merit before and after and the verdict\n"
    "('ventrix apply --help' tells how they are formed): a set that no longer compensates\n"
    "the aircraft's survey well says that the aircraft changed. The survey's records are read\n"
    "by the same rules as 'ventrix compute' reads them (--dummy, --max-step, --spike).\n\n"
    "Exit status: 0 done; 2 bad options or a file that is not a report; 3 survey file\n"
    "missing or unreadable; 4 the survey holds no data record.";

// The upper edge of the band must stay below half the rate.
constexpr double bandHighHz = 0.9;

// How the survey is read: from where, through which columns, by which record rules.
struct SurveyReading {
    // The path actually opened; the name the user typed travels separately, for the messages.
    std::string path;
    ColumnMap columns;
    RecordChecks checks;
};

// Applies `set` to the survey and judges it. Returns 0 or the exit code, with the reason.
int applySet(const std::string& survey, const SurveyReading& reading, double rateHz,
             const VerdictInputs& limits, ComparedSet& set, std::ostream& err) {
    ApplyResult applied;
    // Opens reading.path but names `survey` in the message, since the two can differ. openError is
    // an errno value, which strerror() puts into words.
    if (!applyCorrection(reading.path, set.model, false, applied, reading.columns,
                         reading.checks)) {
        err << "ventrix: No input file: cannot open survey file '" << survey
            << "': " << std::strerror(applied.openError) << "\n";
        return ExitNoInputFile;
    }
    if (applied.dataRecords == 0) {
        err << "ventrix: the survey file '" << survey << "' holds no data record\n";
        return ExitNotValid;
    }
    // Just the rate is set here; the rest of the band keeps its defaults.
    BandPassBand band;
    band.rateHz = rateHz;
    QualityReport report;
    if (!judgeCompensation(applied.lines, band, defaultEdgeSeconds, report)) {
        err << "ventrix: the band-pass cannot be designed for --rate " << rateHz << "\n";
        return ExitBadParameters;
    }
    // The facts come from the set's own report, not from this survey: the figure of merit is
    // measured on the survey, while the smallest pivot and held-out ratio describe the calibration
    // that produced the set.
    const ReportFacts facts = readReportFacts(set.path);
    set.fom = measureFigureOfMerit(applied.lines, report, facts.altitudeGradient);
    // A copy for each set, so that the pivot and ratio of A cannot leak into the verdict on B.
    VerdictInputs inputs = limits;
    inputs.smallestPivot = facts.smallestPivot;
    inputs.heldOutRatio = facts.heldOutRatio;
    set.verdict = judgeCalibration(set.fom, inputs);
    set.whole = report.whole;
    // Set last, so a set that failed at an earlier step is not marked as applied.
    set.applied = true;
    return ExitValid;
}

} // namespace

CompareCommand::CompareCommand(CLI::App& app) {
    m_command = app.add_subcommand(
        "compare", "Compare two reports' coefficients, and how each compensates a survey");
    m_command->footer(compareDescription);
    // Both reports are checked in run(), which says what compare needs.
    m_command->add_option("A", m_first, "The first report (JSON or text), the older calibration")
        ->type_name("FILE");
    m_command->add_option("B", m_second, "The second report (JSON or text), the newer one")
        ->type_name("FILE");
    m_command
        ->add_option("--survey", m_survey,
                     "Apply both sets to this survey file (or gzip; '-': standard input) and "
                     "compare what they leave")
        ->type_name("FILE");
    m_command
        ->add_option("--rate", m_rateHz,
                     "Records per second of the survey, for the band-pass. Default 10")
        ->type_name("HZ");
    m_command
        ->add_option("--fom-limit", m_fomLimit,
                     "Figure of merit (nT) the verdicts accept. Default 1.5")
        ->type_name("NT");
    // Both option groups register their options while being constructed and are read after
    // parsing, so they are kept as members for run().
    m_rules = std::make_shared<const RecordRuleOptions>(*m_command);
    m_columns = std::make_shared<const ColumnOptions>(*m_command);
    // Column options without a survey have nothing to act on, so the parser refuses them.
    // get_option() throws for a name not yet registered, which is why this follows the option
    // groups and --survey.
    for (const char* name : {"--columns", "--line-column", "--time-column"}) {
        m_command->get_option(name)->needs("--survey");
    }
}

int CompareCommand::run(std::ostream& out, std::ostream& err) const {
    // Positional words fill A before B, so an empty B covers both no report and a single one; the
    // message tells them apart by A.
    if (m_second.empty()) {
        err << "ventrix: compare needs two reports, A and B (the JSON of 'ventrix compute "
               "--json', or text reports), "
            << (m_first.empty() ? "and got none" : "and got only '" + m_first + "'")
            << ": ventrix compare OLD.json NEW.json [--survey FILE]\n";
        return ExitBadParameters;
    }
    // Written as a negated comparison so that not-a-number is refused too; infinity passes the
    // first test and is caught by the second. The bound is 2 * 0.9 = 1.8: a rate of 1.8 is
    // refused, the default 10 accepted. The check applies even without --survey.
    if (!(m_rateHz > 2 * bandHighHz) || !std::isfinite(m_rateHz)) {
        err << "ventrix: --rate must be a number of records per second above " << 2 * bandHighHz
            << "\n";
        return ExitBadParameters;
    }
    if (!(m_fomLimit > 0) || !std::isfinite(m_fomLimit)) {
        err << "ventrix: --fom-limit must be a number of nT above 0\n";
        return ExitBadParameters;
    }
    // Index 0 is A and index 1 is B, the order the tables take them in; B - A depends on it.
    ComparedSet sets[2];
    sets[0].path = m_first;
    sets[1].path = m_second;
    // Both reports are read before the survey is opened, so an unreadable B is told without the
    // work of applying A.
    for (ComparedSet& set : sets) {
        std::string error;
        if (!readCoefficientFile(set.path, set.model, error)) {
            err << "ventrix: " << error << "\n";
            return ExitBadParameters;
        }
        // Missing standard errors do not stop the comparison: they stay not-a-number and the table
        // shows '-'.
        set.standardErrors = readStandardErrors(set.path);
    }
    VerdictInputs limits;
    limits.fomLimit = m_fomLimit;
    if (!m_survey.empty()) {
        // Must stay in scope until both sets are applied, because each application reads the path
        // it provides.
        SurveyInput input;
        if (const int refused = openCommandSurvey(m_survey, input, err); refused != ExitValid) {
            return refused;
        }
        // The survey is read as compute and apply read it: through the columns and record
        // rules of the options, the configuration file and the environment.
        SurveyReading reading{input.readPath(), {}, {}};
        LayeredSettings layered;
        // The order matters: the layers must be complete before the record rules and the column
        // request are read from them. Each step writes its own reason, and || stops at the first
        // that fails. The configuration path is empty because compare has no --config option.
        if (!openCommandSettings({}, m_rules.get(), m_columns.get(), layered, err) ||
            !readCommandRecordChecks(layered, reading.checks, err) ||
            !resolveCommandColumns(readColumnRequest(layered), reading.path, CoordinateMode::None,
                                   reading.columns, err)) {
            return ExitBadParameters;
        }
        // The survey is read anew for each set, with the same columns and rules, so the two
        // results differ by the coefficients and the facts of their reports. A failure on A ends
        // the run before B.
        for (ComparedSet& set : sets) {
            if (const int status = applySet(m_survey, reading, m_rateHz, limits, set, err);
                status != ExitValid) {
                return status;
            }
        }
    }
    out << termsTable(sets[0], sets[1]);
    if (!m_survey.empty()) {
        out << appliedTable(sets[0], sets[1], m_survey, limits);
    }
    // Flushing forces buffered text out, so a write error such as a full disk shows in the stream
    // state tested next and does not pass as success.
    out << std::flush;
    if (!out) {
        err << "ventrix: cannot write to standard output\n";
        return ExitFailure;
    }
    return ExitValid;
}

} // namespace ventrix
