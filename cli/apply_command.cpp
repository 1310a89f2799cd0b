#include "cli/apply_command.h"

#include "cli/calibration_output.h"
#include "cli/coefficient_file.h"
#include "cli/column_options.h"
#include "cli/compute_command.h"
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
    command
        .add_option("--fom-limit", outputs.fomLimit,
                    "Figure of merit (nT, sum of the 12 manoeuvres' peak-to-peak after "
                    "compensation) the verdict accepts. Default 1.5")
        ->type_name("NT");
}

// Refuses what cannot work before anything is read. Returns 0 or the exit code.
int checkOutputs(const std::string& survey, const ApplyOutputs& outputs, std::ostream& err) {
    if (!(outputs.rateHz > 2 * bandHighHz) || !std::isfinite(outputs.rateHz)) {
        err << "ventrix: --rate must be a number of records per second above " << 2 * bandHighHz
            << " (twice the band's upper edge of " << bandHighHz << " Hz)\n";
        return ExitBadParameters;
    }
    if (!(outputs.fomLimit > 0) || !std::isfinite(outputs.fomLimit)) {
        err << "ventrix: --fom-limit must be a number of nT above 0\n";
        return ExitBadParameters;
    }
    if (!outputs.plotPath.empty() && plotDevice(outputs.plotPath) == nullptr) {
        err << "ventrix: --plot '" << outputs.plotPath
            << "': the name must end in .png, .svg or .pdf\n";
        return ExitBadParameters;
    }
    for (const std::string* path :
         {&outputs.surveyPath, &outputs.plotPath, &outputs.qualityJsonPath}) {
        if (!path->empty() && sameFile(*path, survey)) {
            err << "ventrix: refusing to write '" << *path << "': it is the survey file itself\n";
            return ExitBadParameters;
        }
    }
    return ExitValid;
}

nlohmann::json figuresJson(const LineFigures& f) {
    auto band = [](const BandFigures& b) {
        return nlohmann::json{{"standardDeviation", b.standardDeviation},
                              {"peakToPeak", b.peakToPeak}};
    };
    return {{"name", f.name},
            {"heading", f.heading.nearest},
            {"headingDegrees", f.heading.degrees},
            {"records", f.records},
            {"used", f.used},
            {"before", band(f.before)},
            {"after", band(f.after)},
            {"improvementRatio", f.improvementRatio}};
}

nlohmann::json qualityJson(const std::string& survey, const std::string& coefficients,
                           const CorrectionModel& model, const QualityReport& report,
                           const ApplyResult& applied, const nlohmann::json& calibration) {
    nlohmann::json lines = nlohmann::json::array();
    for (const LineFigures& f : report.lines) {
        lines.push_back(figuresJson(f));
    }
    nlohmann::json json = {{"survey", survey},
                           {"coefficients", coefficients},
                           {"normalisingField", model.normalisingField},
                           {"band",
                            {{"lowHz", report.band.lowHz},
                             {"highHz", report.band.highHz},
                             {"poles", report.band.poles},
                             {"zeroPhase", true},
                             {"rateHz", report.band.rateHz},
                             {"edgeSeconds", report.edgeSeconds}}},
                           {"unit", "nT"},
                           {"lines", lines},
                           {"wholeFile", figuresJson(report.whole)},
                           {"dataRecords", applied.dataRecords},
                           {"textLines", applied.textLines},
                           {"recordRules", recordRulesJson(applied.totals.notices)}};
    json.update(calibration);
    return json;
}

// Coefficients that overflow on a record would put "inf" or "nan" into the survey: nothing is
// written then, not even in part. True when that is so.
bool overflows(const ApplyResult& applied, std::ostream& err) {
    if (applied.overflowRecords == 0) {
        return false;
    }
    err << "ventrix: the coefficients overflow: the compensated field is not a finite number on "
        << applied.overflowRecords << (applied.overflowRecords == 1 ? " record" : " records")
        << " (the first at line " << applied.firstOverflowLine << "); nothing was written\n";
    return true;
}

// The survey checks of a computation, on the survey being compensated: a survey that fails
// them gets no compensated copy (exit 4). A mean field far from the report's normalising field
// is told, as coefficients made elsewhere.
int judgeSurvey(const ApplyResult& applied, const CorrectionModel& model,
                const ApplyOutputs& outputs, std::ostream& err) {
    const RunTotals& totals = applied.totals;
    const std::int64_t records = totals.dataRecordCount;
    const double meanMag = records > 0 ? totals.sumMag / static_cast<double>(records) : 0.0;
    std::vector<std::string> warnings;
    addPlausibilityWarnings(meanMag, records, totals.notices, warnings);
    for (const std::string& w : warnings) {
        err << "ventrix: warning: " << w << "\n";
    }
    if (!warnings.empty()) {
        err << "ventrix: the survey does not look like a survey file; nothing was written\n";
        return ExitNotValid;
    }
    std::vector<std::string> notices;
    if (outputs.ruleNotices) {
        addRecordRuleNotices(totals.notices.rules, outputs.checks, notices);
    }
    for (const std::string& n : notices) {
        err << "ventrix: notice: " << n << "\n";
    }
    if (records > 0) {
        if (const std::string notice = fieldMismatchNotice(meanMag, model.normalisingField);
            !notice.empty()) {
            err << "ventrix: notice: " << notice << "\n";
        }
    }
    return ExitValid;
}

// Where the compensated survey goes while it is read: a staged output (see StagedOutput),
// begun with the first piece, so that a survey that cannot be read leaves nothing. Once a
// record overflows, or a write fails, the rest is not written: it will not be kept.
class SurveyOutput {
public:
    SurveyOutput(const std::string& path, const ApplyResult& applied)
        : m_path(path), m_applied(applied) {}
    bool add(std::string_view piece) {
        if (m_applied.overflowRecords == 0 && m_error.empty() && begin()) {
            m_output.write(piece, m_error);
        }
        return true;
    }
    // Puts the whole survey in place (on `out` for standard output). False with the reason
    // on `err`.
    bool commit(std::ostream& out, std::ostream& err) {
        if (m_error.empty() && begin()) {
            m_output.commit(&out, m_error);
        }
        if (!m_error.empty()) {
            err << "ventrix: " << m_error << "\n";
            return false;
        }
        return true;
    }

private:
    bool begin() {
        if (!m_begun) {
            m_begun = true;
            m_output.open(m_path, m_error);
        }
        return m_error.empty();
    }

    const std::string& m_path;
    const ApplyResult& m_applied;
    StagedOutput m_output;
    bool m_begun = false;
    std::string m_error;
};

// The plot, drawn into a staged output as the other outputs are written: put in place only when
// the drawing is whole, so a full disk leaves the old plot. False with `error` in words.
bool writeStagedPlot(const QualityReport& report, const FigureOfMerit& fom, const std::string& path,
                     std::string& error) {
    class Staged : public PlotSink {
    public:
        bool write(std::string_view bytes, std::string& why) override {
            return output.write(bytes, why);
        }
        StagedOutput output;
    } staged;
    return staged.output.open(path, error) && writePlotFile(report, &fom, path, staged, error) &&
           staged.output.commit(nullptr, error);
}

// Applies `model` to `survey` and writes what `outputs` asks for; the table goes to `table`.
// `facts` holds what is known of the fit besides the coefficients. The survey is written and
// judged as it is read, a line at a time: only the line being read, the figures and the
// manoeuvres found stay in memory (and every line's curves when a plot is asked for).
int applyAndJudge(const std::string& survey, const std::string& coefficients,
                  const CorrectionModel& model, const ApplyOutputs& outputs,
                  const ReportFacts& facts, std::ostream& out, std::ostream& table,
                  std::ostream& err) {
    BandPassBand band;
    band.rateHz = outputs.rateHz;
    CompensationJudge judge;
    const bool designed = judge.design(band, defaultEdgeSeconds, !outputs.plotPath.empty());
    ManoeuvreJudge manoeuvres(band, defaultEdgeSeconds, facts.altitudeGradient);
    ApplyResult applied;
    SurveyOutput output(outputs.surveyPath, applied);
    ApplySinks sinks;
    sinks.survey = [&](std::string_view piece) { return output.add(piece); };
    std::size_t lines = 0;
    if (designed) {
        sinks.line = [&](const LineRecords& line) {
            manoeuvres.addLine(line, lines++, judge.addLine(line).heading.nearest);
        };
    }
    if (!applyStreaming(survey, model, outputs.columns, outputs.checks, sinks, applied)) {
        err << "ventrix: No input file: cannot open survey file '" << survey
            << "': " << std::strerror(applied.openError) << "\n";
        return ExitNoInputFile;
    }
    if (overflows(applied, err)) {
        return ExitNotValid;
    }
    if (const int refused = judgeSurvey(applied, model, outputs, err); refused != ExitValid) {
        return refused;
    }
    std::vector<std::string> unread;
    addColumnReadNotices(applied.totals.notices, outputs.columns, unread);
    for (const std::string& n : unread) {
        err << "ventrix: notice: " << n << "\n";
    }
    if (!designed) {
        err << "ventrix: the band-pass cannot be designed for --rate " << outputs.rateHz << "\n";
        return ExitBadParameters;
    }
    const QualityReport report = judge.finish();
    const FigureOfMerit fom = manoeuvres.finish();
    VerdictInputs verdictInputs;
    verdictInputs.fomLimit = outputs.fomLimit;
    verdictInputs.smallestPivot = facts.smallestPivot;
    verdictInputs.heldOutRatio = facts.heldOutRatio;
    const Verdict verdict = judgeCalibration(fom, verdictInputs);
    if (!output.commit(out, err)) {
        return ExitFailure;
    }
    std::string error;
    table << qualityTable(report) << "\n"
          << figureOfMeritTable(fom) << verdictLine(fom, verdict, verdictInputs) << std::flush;
    if (!outputs.plotPath.empty() && !writeStagedPlot(report, fom, outputs.plotPath, error)) {
        err << "ventrix: " << error << "\n";
        return ExitFailure;
    }
    if (!outputs.qualityJsonPath.empty()) {
        const std::string text =
            qualityJson(survey, coefficients, model, report, applied,
                        calibrationJson(fom, verdict, verdictInputs))
                .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
        if (!writeFileAtomically(outputs.qualityJsonPath, text, error)) {
            err << "ventrix: " << error << "\n";
            return ExitFailure;
        }
    }
    if (applied.dataRecords == 0) {
        err << "ventrix: warning: the survey file holds no data record; nothing was "
               "compensated\n";
        return ExitNotValid;
    }
    return ExitValid;
}

// The column settings and record rules of the configuration file and the environment,
// overridden by the options, the columns resolved for `survey`. False with the reason on `err`.
bool readApplySettings(const ColumnOptions& options, const RecordRuleOptions& rules,
                       const std::string& survey, ApplyOutputs& outputs, std::ostream& err) {
    LayeredSettings layered;
    std::string error;
    if (!loadSettingsLayers(layered, {}, error)) {
        err << "ventrix: " << error << "\n";
        return false;
    }
    options.setLayers(layered);
    rules.addTo(layered);
    if (!readRecordChecks(layered, outputs.checks, error)) {
        err << "ventrix: Wrong parameters: " << error << "\n";
        return false;
    }
    // Applying needs no mode: the positions may be '-'.
    return resolveCommandColumns(readColumnRequest(layered), survey, CoordinateMode::None,
                                 outputs.columns, err);
}

} // namespace

ApplyCommand::ApplyCommand(CLI::App& app) {
    m_command = app.add_subcommand(
        "apply", "Apply a report's coefficients to a survey file and judge the compensation");
    m_command->footer(applyDescription);
    m_command
        ->add_option("survey", m_surveys,
                     "Survey files (text, one record per line); several need --output-dir")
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
    addOutputOptions(*m_command, m_outputs);
    m_columns = std::make_shared<const ColumnOptions>(*m_command);
    m_rules = std::make_shared<const RecordRuleOptions>(*m_command);
}

int ApplyCommand::run(std::ostream& out, std::ostream& err) const {
    if (m_surveys.size() > 1 || !m_outputDir.empty()) {
        return applyMany(out, err);
    }
    return applyOne(m_surveys.front(), m_outputs, out, err);
}

int ApplyCommand::applyOne(const std::string& survey, const ApplyOutputs& given, std::ostream& out,
                           std::ostream& err) const {
    if (const int refused = checkOutputs(survey, given, err); refused != ExitValid) {
        return refused;
    }
    ApplyOutputs outputs = given;
    if (!readApplySettings(*m_columns, *m_rules, survey, outputs, err)) {
        return ExitBadParameters;
    }
    CorrectionModel model;
    std::string error;
    if (!readCoefficientFile(m_coefficients, model, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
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
    if (const int refused =
            refuseSingleFileOptions({{"-o", !m_outputs.surveyPath.empty()},
                                     {"--plot", !m_outputs.plotPath.empty()},
                                     {"--quality-json", !m_outputs.qualityJsonPath.empty()}},
                                    err);
        refused != ExitValid) {
        return refused;
    }
    if (m_command->count("--jobs") > 0 && m_jobs == 0) {
        err << "ventrix: --jobs must be 1 or more\n";
        return ExitBadParameters;
    }
    // What is wrong for every survey is told once, before any is read.
    if (const int refused = checkOutputs("", m_outputs, err); refused != ExitValid) {
        return refused;
    }
    if (RecordChecks checks; !readCommandRecordChecks(*m_rules, checks, err)) {
        return ExitBadParameters;
    }
    CorrectionModel model;
    std::string error;
    if (!readCoefficientFile(m_coefficients, model, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
    std::vector<BatchSurvey> plan;
    if (const int refused = planBatch(m_surveys, m_outputDir, applyOutputNames, plan, err);
        refused != ExitValid) {
        return refused;
    }
    const BatchSettings settings{m_jobs > 0 ? m_jobs : defaultJobs(),
                                 !m_quiet && ::isatty(STDERR_FILENO) == 1};
    return runSurveyBatch(
        plan, settings,
        [this](const BatchSurvey& one, std::ostream& heldOut, std::ostream& heldErr) {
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
    addOutputOptions(compute, m_outputs);
    // --rate also sets the sample rate of a time column, so it stands without --apply.
    for (const char* name : {"--plot", "--quality-json", "--fom-limit"}) {
        compute.get_option(name)->needs(apply);
    }
}

int ComputeApply::check(const std::string& survey, std::ostream& err) const {
    return requested() ? checkOutputs(survey, m_outputs, err) : ExitValid;
}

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
    CorrectionModel model;
    model.normalisingField = run.normalisingField;
    model.coefficients = run.reportCoefficients;
    ApplyOutputs outputs = m_outputs;
    outputs.columns = run.settings.columns;
    outputs.checks = run.settings.recordChecks;
    outputs.ruleNotices = false;
    const ReportFacts facts{run.diagnostics.smallestPivot,
                            altitudeGradientSolved(run) ? run.altitudeGradient : NAN, heldOutRatio};
    return applyAndJudge(run.settings.inputPath, "computed in this run", model, outputs, facts, out,
                         reportOnStdout ? err : out, err);
}

} // namespace ventrix
