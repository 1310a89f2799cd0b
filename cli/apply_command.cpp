/*
 * Registers the options that apply a set of interference coefficients to a survey, checks them,
 * and hands the work to applyAndJudge. There are two ways in. The `apply` subcommand loads its
 * coefficients from a report file, for one survey directly or for several through a batch that
 * calls the single-survey path once per survey. The `--apply` option of `compute` takes them from
 * the run that has just finished. Both share one set of output options and one check of them. The
 * calls must come in order: construct, which registers the options, let the parser fill the
 * members, then run, or check before the computation and finish after it.
 */
#include "cli/apply_command.h"

#include "cli/calibration_output.h"
#include "cli/coefficient_file.h"
#include "cli/column_options.h"
#include "cli/command_settings.h"
#include "cli/compute_settings.h"
#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/record_rule_options.h"
#include "cli/survey_batch.h"
#include "frontend/messages.h"
#include "frontend/record_check_settings.h"
#include "quality/apply_survey.h"
#include "quality/plot_file.h"

#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

// The limits quoted in this text, such as 0.9 Hz and the exit codes, are plain words and not built
// from the constants, so a change to bandHighHz has to be made here as well.
const char* applyDescription =
    "Applies the coefficients of a report (the JSON of 'ventrix compute --json' or the text\n"
    "report) to a survey file, record by record as the report's correction formula does,\n"
    "and writes the survey back with two more columns on every data record: magCr, the\n"
    "compensated total field, and the interference mag - magCr (nT). Every other line stays\n"
    "in place. The survey goes to -o FILE, else to standard output.\n\n"
    "It then prints, per survey line and for the whole file, the standard deviation and\n"
    "peak-to-peak of the total field band-passed 0.1-0.9 Hz (4-pole Butterworth, forward\n"
    "and backward, 2 s trimmed at the ends of each stretch) before and after compensation,\n"
    "and the improvement ratio, std before / std after, with each line's heading over\n"
    "ground. Then the figure of merit: the pitches, rolls and yaws found in the fluxgate\n"
    "directions, per heading (N, E, S, W) and manoeuvre the peak-to-peak of that band-passed\n"
    "field in its stretches before and after compensation (nT, less the report's altitude\n"
    "gradient times the altitude), the sum of the 12 and those missing; and a verdict line:\n"
    "'acceptable' when all 12 were found, none weak, the sum after is at most --fom-limit\n"
    "and the report's smallest pivot at least 1e-5, else 'not acceptable:' with what to fly\n"
    "again. The tables go to standard output, or to standard error when the survey does.\n\n"
    "The records are read by the same rules as 'ventrix compute' reads them (--dummy,\n"
    "--max-step, --spike and their configuration keys): a record they set aside is written\n"
    "back as it stands with '*' in place of magCr and interference (an empty field in CSV),\n"
    "counted rule by rule in a notice and in the quality JSON, and left out of every figure.\n\n"
    "Exit status: 0 done; 1 an output could not be written; 2 bad options or coefficients\n"
    "file; 3 survey file missing or unreadable; 4 the survey holds no data record, or the\n"
    "coefficients overflow on a record (then nothing is written).\n\n"
    "Memory: the survey is written as it is read and judged a survey line at a time, so memory\n"
    "stays flat in the length of the file; a survey line is held while it is read, about 100\n"
    "bytes a record of the longest line. --plot keeps every line's curves, 24 bytes a record\n"
    "more. Standard output gets the survey only once all of it is judged: until then it waits\n"
    "in an unlinked scratch file in $TMPDIR (else /tmp), as do the whole file's band-passed\n"
    "values (16 bytes a record) for its standard deviation.\n\n"
    "Several surveys need --output-dir DIR: each is compensated as alone, --jobs at a time,\n"
    "into DIR/NAME (the survey's own name) and its figures into DIR/NAME.quality.json (NAME\n"
    "without its extension); each one's tables are printed whole, in the order given, then a\n"
    "summary table. A survey that fails does not stop the others; the exit status is the\n"
    "worst of them (any failure, and of two the lower code).";

// The upper edge of the band must stay below half the rate.
constexpr double bandHighHz = 0.9;

// Both commands call this, so an option added here appears in `apply` and in `compute`. The parser
// keeps references to the fields of `outputs` and writes them while parsing, so the object must
// outlive the parse. An option that is not given leaves its field at its initial value.
void addOutputOptions(CLI::App& command, ApplyOutputs& outputs) {
    command
        .add_option("--rate", outputs.rateHz,
                    "Records per second (Hz), for the band-pass, the time axis and the time "
                    "column's steps. Default 10")
        ->type_name("HZ");
    command
        .add_option("--plot", outputs.plotPath,
                    "Draw the band-passed field before and after compensation, one panel per "
                    "survey line, to FILE (.png, .svg or .pdf); keeps every line's curves in "
                    "memory until the end, 24 bytes a record")
        ->type_name("FILE");
    command
        .add_option("--quality-json", outputs.qualityJsonPath,
                    "Write the figures per survey line and for the whole file to FILE as JSON")
        ->type_name("FILE");
    // Kept as text because it takes words as well as numbers; checkOutputs validates it and
    // applyAndJudge turns it into a count of decimals.
    command
        .add_option("--precision", outputs.precision,
                    "Decimals of magCr and the interference: input (as many as each record's "
                    "total field has; the shortest exact text past 9 or for an exponent), "
                    "0 to 9, or exact (the shortest text that reads back to the same double). "
                    "Default input")
        ->type_name("DECIMALS");
    command
        .add_option("--fom-limit", outputs.fomLimit,
                    "Figure of merit (nT, sum of the 12 manoeuvres' peak-to-peak after "
                    "compensation) the verdict accepts. Default 1.5")
        ->type_name("NT");
}

// Refuses what cannot work before anything is read. Returns 0 or the exit code.
int checkOutputs(const std::string& survey, const ApplyOutputs& outputs, std::ostream& err) {
    // The limit is 2 * 0.9 = 1.8, and it is exclusive: 1.8 is refused and 2 passes. Written as a
    // negated "greater than" so that NaN, which fails every comparison, is refused too; isfinite
    // then catches infinity, which would pass the first test.
    if (!(outputs.rateHz > 2 * bandHighHz) || !std::isfinite(outputs.rateHz)) {
        err << "ventrix: --rate must be a number of records per second above " << 2 * bandHighHz
            << " (twice the band's upper edge of " << bandHighHz << " Hz)\n";
        return ExitBadParameters;
    }
    // The same form as for the rate: zero, negative numbers and NaN fail the first test, infinity
    // the second.
    if (!(outputs.fomLimit > 0) || !std::isfinite(outputs.fomLimit)) {
        err << "ventrix: --fom-limit must be a number of nT above 0\n";
        return ExitBadParameters;
    }
    // Only the success of the parse matters here, and `decimals` is dropped. The whole text must
    // be used up, so "3" passes while "3x" and "-1" do not.
    if (int decimals = 0; !readPrecision(outputs.precision, decimals)) {
        err << "ventrix: --precision '" << outputs.precision
            << "' is none of input, exact, or a number of decimals from 0 to " << maxWrittenDecimals
            << "\n";
        return ExitBadParameters;
    }
    // An empty path means that no plot was asked for. The name is checked now because the drawing
    // comes last, after the whole survey has been read.
    if (!outputs.plotPath.empty() && plotDevice(outputs.plotPath) == nullptr) {
        err << "ventrix: --plot '" << outputs.plotPath
            << "': the name must end in .png, .svg or .pdf\n";
        return ExitBadParameters;
    }
    // An empty path is an output that was not asked for, or the survey going to standard output,
    // and cannot clash. The others are compared as files and not as text, since writing over the
    // survey would destroy the input.
    for (const std::string* path :
         {&outputs.surveyPath, &outputs.plotPath, &outputs.qualityJsonPath}) {
        if (!path->empty() && sameFile(*path, survey)) {
            err << "ventrix: refusing to write '" << *path << "': it is the survey file itself\n";
            return ExitBadParameters;
        }
    }
    return ExitValid;
}

// The column settings and record rules of the configuration file and the environment,
// overridden by the options, the columns resolved for `survey`. False with the reason on `err`.
bool readApplySettings(const ColumnOptions& options, const RecordRuleOptions& rules, bool noFom,
                       const std::string& survey, ApplyOutputs& outputs, std::ostream& err) {
    LayeredSettings layered;
    if (!openCommandSettings({}, &rules, &options, layered, err) ||
        !readCommandRecordChecks(layered, outputs.checks, err)) {
        return false;
    }
    // Set after the configuration has been opened, so that the flag overrides a `fom = yes` found
    // there. It goes through the same key as the configuration, and the lines below read both in
    // one way.
    if (noFom) {
        layered.set("fom", "no", "--no-fom");
    }
    // When no layer sets the key, figureOfMerit keeps the value it came in with.
    if (const auto fom = layered.get("fom"); fom && !parseSwitch(*fom, outputs.figureOfMerit)) {
        wrongParameters(err,
                        given(layered, "fom") + " is not one of yes, no, true, false, on, off");
        return false;
    }
    // Applying needs no mode: the positions may be '-'.
    return resolveCommandColumns(readColumnRequest(layered), survey, CoordinateMode::None,
                                 outputs.columns, err);
}

// The coefficients file to apply. False with the reason on `err`.
bool readCoefficients(const std::string& path, CorrectionModel& model, std::ostream& err) {
    std::string error;
    if (!readCoefficientFile(path, model, error)) {
        err << "ventrix: " << error << "\n";
        return false;
    }
    return true;
}

} // namespace

// The options are bound to this object's members, so it has to stay where it is until `app` has
// parsed. The subcommand itself belongs to `app`; m_command only points to it.
ApplyCommand::ApplyCommand(CLI::App& app) {
    m_command = app.add_subcommand(
        "apply", "Apply a report's coefficients to a survey file and judge the compensation");
    m_command->footer(applyDescription);
    m_command
        ->add_option("survey", m_surveys,
                     "Survey files (text, one record per line, or gzip; '-': standard input); "
                     "several need --output-dir")
        ->required()
        ->type_name("FILE");
    m_command
        ->add_option("--coefficients", m_coefficients,
                     "The report to apply: the JSON of 'ventrix compute --json' or the text "
                     "report")
        ->required()
        ->type_name("FILE");
    m_command
        ->add_option("-o,--output-file", m_outputs.surveyPath,
                     "Write the compensated survey to FILE instead of standard output (never "
                     "over the survey itself)")
        ->type_name("FILE");
    m_command
        ->add_option("--output-dir", m_outputDir,
                     "Write each survey's compensated copy to DIR under the survey's own name, "
                     "and its figures to DIR/NAME.quality.json (NAME without its extension); "
                     "made when missing. Needed with several surveys")
        ->type_name("DIR");
    m_command
        ->add_option("--jobs", m_jobs,
                     "Surveys compensated at once with --output-dir (1 or more). Default: the "
                     "number of processors")
        ->type_name("N");
    m_command->add_flag("-q,--quiet", m_quiet, "Print no progress line");
    m_command->add_flag("--no-fom", m_noFom,
                        "The survey is no calibration flight (production lines): look for no "
                        "manoeuvres, print the figures alone, no figure of merit or verdict "
                        "(configuration: fom = no)");
    addOutputOptions(*m_command, m_outputs);
    // Held by shared_ptr because the header only forward-declares both classes: a shared_ptr can
    // be destroyed where its type is incomplete, which a unique_ptr with its default deleter
    // cannot.
    m_columns = std::make_shared<const ColumnOptions>(*m_command);
    m_rules = std::make_shared<const RecordRuleOptions>(*m_command);
}

int ApplyCommand::run(std::ostream& out, std::ostream& err) const {
    // A single survey with --output-dir also takes the batch path, so its files are named in the
    // same way as those of many.
    if (m_surveys.size() > 1 || !m_outputDir.empty()) {
        return applyMany(out, err);
    }
    // front() has an element here, because the survey option is required and the parser refuses a
    // command line without one.
    return applyOne(m_surveys.front(), m_outputs, out, err);
}

// Runs from the cheapest refusal to the dearest: options, then opening the survey, then settings
// and columns, then coefficients. Nothing is written before applyAndJudge. The batch calls this
// once per survey with that survey's own output paths.
int ApplyCommand::applyOne(const std::string& survey, const ApplyOutputs& given, std::ostream& out,
                           std::ostream& err) const {
    if (const int refused = checkOutputs(survey, given, err); refused != ExitValid) {
        return refused;
    }
    // A copy, because the settings found for this survey are filled in below while `given` may be
    // the member that other surveys also start from.
    ApplyOutputs outputs = given;
    SurveyInput input;
    if (const int refused = openCommandSurvey(survey, input, err); refused != ExitValid) {
        return refused;
    }
    // The path that is actually read can differ from the name given. applyAndJudge reads from this
    // one and keeps `survey` for its messages and the quality JSON.
    outputs.readPath = input.readPath();
    if (!readApplySettings(*m_columns, *m_rules, m_noFom, input.readPath(), outputs, err)) {
        return ExitBadParameters;
    }
    CorrectionModel model;
    if (!readCoefficients(m_coefficients, model, err)) {
        return ExitBadParameters;
    }
    // Without an output file the survey itself takes `out`, so the tables move to `err` to keep
    // them out of the data.
    std::ostream& table = given.surveyPath.empty() ? err : out;
    return applyAndJudge(survey, m_coefficients, model, outputs, readReportFacts(m_coefficients),
                         out, table, err);
}

int ApplyCommand::applyMany(std::ostream& out, std::ostream& err) const {
    if (m_outputDir.empty()) {
        err << "ventrix: several surveys need --output-dir DIR, the folder their compensated "
               "copies go to\n";
        return ExitBadParameters;
    }
    // Each of these names one file, which several surveys would overwrite in turn. The batch sets
    // the survey and JSON paths itself.
    if (const int refused =
            refuseSingleFileOptions({{"-o", !m_outputs.surveyPath.empty()},
                                     {"--plot", !m_outputs.plotPath.empty()},
                                     {"--quality-json", !m_outputs.qualityJsonPath.empty()}},
                                    err);
        refused != ExitValid) {
        return refused;
    }
    // Zero is also the untouched default, meaning one job per processor, so only the option count
    // tells an explicit `--jobs 0` from no option at all.
    if (m_command->count("--jobs") > 0 && m_jobs == 0) {
        err << "ventrix: --jobs must be 1 or more\n";
        return ExitBadParameters;
    }
    // What is wrong for every survey is told once, before any is read.
    if (const int refused = checkOutputs("", m_outputs, err); refused != ExitValid) {
        return refused;
    }
    // The result is thrown away: applyOne reads the rules again for each survey. This reading only
    // brings a bad setting to light before the batch starts.
    if (RecordChecks checks; !readCommandRecordChecks(*m_rules, checks, err)) {
        return ExitBadParameters;
    }
    // Also read just to fail early; applyOne loads the file again for each survey.
    CorrectionModel model;
    if (!readCoefficients(m_coefficients, model, err)) {
        return ExitBadParameters;
    }
    return planAndRunBatch(
        m_surveys, m_outputDir, applyOutputNames, m_jobs, m_quiet,
        [this](const BatchSurvey& one, std::ostream& heldOut, std::ostream& heldErr) {
            // Surveys can run at the same time, so each call works on its own copy and only reads
            // the members. The indexes below rely on applyOutputNames giving the compensated
            // survey first and the quality JSON second.
            ApplyOutputs outputs = m_outputs;
            outputs.surveyPath = one.outputs[0];
            outputs.qualityJsonPath = one.outputs[1];
            return applyOne(one.survey, outputs, heldOut, heldErr);
        },
        applySummary(), out, err);
}

ComputeApply::ComputeApply(CLI::App& compute) {
    CLI::Option* apply =
        compute
            .add_option("--apply", m_outputs.surveyPath,
                        "After the report, apply its coefficients to the same survey and write "
                        "it with the compensated field and the interference to FILE; print the "
                        "figures of the compensation (see 'ventrix apply --help')")
            ->type_name("FILE");
    // Must come before the loop below, since get_option throws for a name that is not yet
    // registered.
    addOutputOptions(compute, m_outputs);
    // --rate also sets the sample rate of a time column, so it stands without --apply.
    for (const char* name : {"--plot", "--quality-json", "--fom-limit"}) {
        // Makes the parser refuse the option when --apply is absent.
        compute.get_option(name)->needs(apply);
    }
}

int ComputeApply::check(const std::string& survey, std::ostream& err) const {
    return requested() ? checkOutputs(survey, m_outputs, err) : ExitValid;
}

// Without --apply, or when the computation did not succeed, `status` is passed on unchanged.
// Otherwise the result of applying becomes the exit code of the whole command.
int ComputeApply::finish(const RunState& run, double heldOutRatio, int status, bool reportOnStdout,
                         std::ostream& out, std::ostream& err) const {
    if (!requested()) {
        return status;
    }
    if (status != ExitValid) {
        err << (status == ExitNothingToCompensate
                    ? "ventrix: not applied: there is nothing to compensate\n"
                    : "ventrix: not applied: the report is not valid\n");
        return status;
    }
    // Built from the run's own numbers, so no report file has to be read back.
    CorrectionModel model;
    model.normalisingField = run.normalisingField;
    model.coefficients = run.reportCoefficients;
    ApplyOutputs outputs = m_outputs;
    // Columns, record rules and input path are those the computation used, so the coefficients are
    // applied to the same records they were solved from.
    outputs.columns = run.settings.columns;
    outputs.checks = run.settings.recordChecks;
    // Makes judgeSurvey leave out the notices on records set aside by the rules; its other
    // warnings and notices remain.
    outputs.ruleNotices = false;
    outputs.readPath = run.settings.inputPath;
    // Filled by position: smallest pivot, altitude gradient, held-out ratio. NaN marks a gradient
    // that was not solved, so that it is not mistaken for a gradient of zero.
    const ReportFacts facts{run.diagnostics.smallestPivot,
                            altitudeGradientSolved(run) ? run.altitudeGradient : NAN, heldOutRatio};
    // The survey always has a file of its own here, so `out` is free for the tables unless the
    // report has already gone there. The quoted words stand in the quality JSON where `apply` puts
    // the path of its coefficients file.
    return applyAndJudge(run.settings.surveyName(), "computed in this run", model, outputs, facts,
                         out, reportOnStdout ? err : out, err);
}

} // namespace ventrix
