#include "cli/compute_command.h"

#include "cli/apply_command.h"
#include "cli/coefficient_file.h"
#include "cli/column_options.h"
#include "cli/compare_command.h"
#include "cli/output_files.h"
#include "cli/progress_meter.h"
#include "cli/record_rule_options.h"
#include "cli/report_labels.h"
#include "cli/survey_batch.h"
#include "cli/tune_command.h"
#include "cli/validation_table.h"
#include "cli/verdict_output.h"
#include "frontend/messages.h"
#include "frontend/record_check_settings.h"
#include "frontend/service_connection.h"
#include "frontend/settings.h"
#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "solver/standard_errors.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

const char* description =
    "Computes the magnetic compensation coefficients of a survey aircraft from a calibration\n"
    "flight. The survey file holds one record per line: total field (nT), fluxgate X, Y, Z\n"
    "(nT; only their direction is used), altitude (m), longitude and latitude (degrees); a\n"
    "line such as 'Line 1010' starts a survey line (--columns reads other layouts and CSV).\n"
    "The report (CR LF line ends) goes to standard output or to -o FILE ('-': standard\n"
    "output).\n\n"
    "Settings come from the configuration file (--config, else\n"
    "$XDG_CONFIG_HOME/ventrix/ventrix.conf when present; 'name = value' lines with the long\n"
    "option names, such as 'low-pass = 360', 'json = out.json', 'quiet = yes'), overridden by\n"
    "the environment (VENTRIX_SERVICE_ADDRESS, VENTRIX_TAPER_EXPONENT,\n"
    "VENTRIX_CONNECT_TIMEOUT, VENTRIX_TIMEOUT), overridden by options.\n\n"
    "Exit status: 0 report written and valid, or valid with a caution (the warnings and the\n"
    "last line, 'verdict: ...', name it); 2 bad parameters; 3 survey file missing or\n"
    "unreadable; 4 report not valid (the warnings say why; -o FILE is then left as it was\n"
    "unless --keep-invalid is given, and the report goes to standard output); 5 report\n"
    "written, but the flight shows no measurable interference: apply no compensation; 1\n"
    "report or JSON not written.\n\n"
    "Several surveys need --output-dir DIR: each is computed as alone, --jobs at a time, its\n"
    "report into DIR/NAME.txt and its JSON into DIR/NAME.json (NAME: the survey's name\n"
    "without its extension), then a summary table. A survey that fails does not stop the\n"
    "others; the exit status is the worst of them (any failure, and of two the lower code).";

// Draws a bar on a terminal as the file is read.
class TerminalProgress final : public RunObserver {
public:
    // `fileLength` in bytes, 0 when unknown; it turns percentages into a rate.
    TerminalProgress(std::ostream& err, std::int64_t fileLength)
        : m_line(err), m_fileLength(fileLength), m_start(std::chrono::steady_clock::now()) {}

    void setProgress(int percent) override {
        const int filled = percent / 5;
        std::string line = "reading survey [" + std::string(static_cast<std::size_t>(filled), '#') +
                           std::string(static_cast<std::size_t>(20 - filled), ' ') + "] " +
                           std::to_string(percent) + "%";
        const double seconds = elapsedSeconds();
        if (percent > 0 && percent < 100 && seconds > 0) {
            char rate[64];
            std::snprintf(rate, sizeof rate, "  %.1f MB/s  %.0f s left",
                          static_cast<double>(m_fileLength) * percent / 100 / seconds / 1e6,
                          seconds * (100 - percent) / percent);
            line += rate;
        }
        show(line);
    }
    void setBytesRead(std::int64_t bytes) override {
        // A pipe or a device has no length: show how much has come, a line per mebibyte.
        const std::int64_t mebibytes = bytes >> 20;
        if (mebibytes != m_lastMebibytes) {
            m_lastMebibytes = mebibytes;
            char rate[64];
            std::snprintf(rate, sizeof rate, "  %.1f MB/s",
                          static_cast<double>(bytes) / std::max(elapsedSeconds(), 1e-3) / 1e6);
            show("reading survey: " + std::to_string(mebibytes) + " MiB read" + rate);
        }
    }
    // The wait for the service comes after the bar has reached 100 %: say what it is.
    void exchanging(const std::string& address) {
        show("finishing hard terms at " + address + " ...");
    }
    void checking() { show("held-out check: fitting each part without its windows ..."); }
    void finish() { show(""); }

private:
    double elapsedSeconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    // Replaces the line drawn last.
    void show(const std::string& line) { m_line.show(line); }

    TerminalLine m_line;
    std::int64_t m_fileLength;
    std::chrono::steady_clock::time_point m_start;
    std::int64_t m_lastMebibytes = -1;
};

// The JSON's own name and version: a program reading it checks these first. The version goes
// up when a key changes meaning or goes away.

// A number of the result, or null when it is not a finished result.
nlohmann::json resultNumber(double value, bool finished) {
    return finished ? nlohmann::json(value) : nlohmann::json(nullptr);
}

// What the JSON carries beside the report's own numbers.
struct JsonExtras {
    const ValidationResult* validation = nullptr; // null: no held-out check was made
    std::vector<std::string> cautions;
    bool ridgeAuto = false;
    const Coefficients* standardErrors = nullptr; // null: not estimated
    const FitVerdict* verdict = nullptr;
};

nlohmann::json reportJson(const RunState& run, const FrontEndSettings& settings,
                          const std::vector<std::string>& warnings,
                          const std::vector<std::string>& notices, const JsonExtras& extras) {
    using nlohmann::json;
    const Coefficients& c = run.reportCoefficients;
    const RunSettings& s = run.settings;
    const bool solved = coefficientsSolved(run);
    const bool hard = solved && hardTermsFinished(run);
    auto term = [&](std::size_t i) { return resultNumber(c[i], i < 3 ? hard : solved); };
    json out = {
        {"format", {{"name", coefficientFormatName}, {"version", coefficientFormatVersion}}},
        {"program", {{"name", "ventrix"}, {"version", VENTRIX_VERSION}}},
        {"units",
         {{"normalisingField", "nT"},
          {"coefficients", "nT"},
          {"parameters.lowPass", "records"},
          {"parameters.highPass", "taps"},
          {"parameters.averageField", "nT"},
          {"averages.altitude", "m"},
          {"averages.longitude", "degrees"},
          {"averages.latitude", "degrees"},
          {"averages.mag", "nT"},
          {"averages.fluxgateMagnitude", "nT"},
          {"altitudeGradient", "nT/m"}}},
        {"survey", s.inputPath},
        {"parameters",
         {{"input", inputChoiceName(s.coordinateMode)},
          {"coordinateMode", static_cast<int>(s.coordinateMode)},
          {"modeName", run.values.modeName},
          {"output", outputChoiceName(s.outputLevel)},
          {"outputLevel", static_cast<int>(s.outputLevel)},
          {"dataRange", static_cast<int>(s.outputLevel) + 1},
          {"lowPass", s.coordinateWidth},
          {"highPass", s.dataWidth},
          {"averageField", s.averageField > 0 ? json(s.averageField) : json(nullptr)},
          {"taperExponent", settings.run.taperExponent},
          {"ridge", s.ridge},
          {"ridgeAuto", extras.ridgeAuto},
          {"fieldScaled", s.fieldScaled}}},
        {"normalisingField", run.normalisingField},
        {"coefficients",
         {{"hard", {{"x", term(0)}, {"y", term(1)}, {"z", term(2)}}},
          {"soft",
           {{"xx", 0.0},
            {"xy", term(3)},
            {"yy", term(4)},
            {"zx", term(5)},
            {"zy", term(6)},
            {"zz", term(7)}}},
          {"dynamic",
           {{"dxx", 0.0},
            {"dxy", term(8)},
            {"dxz", term(9)},
            {"dyx", term(10)},
            {"dyy", term(11)},
            {"dyz", term(12)},
            {"dzx", term(13)},
            {"dzy", term(14)},
            {"dzz", term(15)}}}}},
        {"lines", json::array()}, // filled in by jsonText, one entry a line
        {"solver",
         {{"remaining", run.diagnostics.remaining},
          {"pivotProduct", run.diagnostics.pivotProduct},
          {"smallestPivot", run.diagnostics.smallestPivot}}},
        {"averages",
         {{"altitude", run.totals.sumAltitude},
          {"longitude", run.totals.sumLongitude},
          {"latitude", run.totals.sumLatitude},
          {"mag", run.totals.sumMag},
          {"fluxgateMagnitude", run.totals.sumFluxMagnitude}}},
        {"dataRecords", run.totals.dataRecordCount},
        {"recordRules", recordRulesJson(run.totals.notices)},
        {"textLines", run.totals.lineCounter},
        {"segmentWindows", run.values.windowCount},
        {"hardTermsFinished", hard},
        {"valid", warnings.empty()},
        {"warnings", warnings},
        {"notices", notices},
    };
    if (s.columns.active) {
        out["parameters"]["columns"] = columnsJson(settings.columns, s.columns);
        out["units"]["parameters.columns.rate"] = "Hz";
    }
    if (hasAltitudeColumn(s.coordinateMode)) {
        out["altitudeGradient"] = resultNumber(run.altitudeGradient, altitudeGradientSolved(run));
        out["solver16"] = {{"remaining", run.diagnostics16.remaining},
                           {"pivotProduct", run.diagnostics16.pivotProduct},
                           {"smallestPivot", run.diagnostics16.smallestPivot}};
    }
    out["cautions"] = extras.cautions;
    if (extras.verdict != nullptr) {
        out["verdict"] = verdictName(extras.verdict->outcome);
        out["reasons"] = verdictReasonsJson(*extras.verdict);
        out["interferenceTest"] = interferenceTestJson(*extras.verdict);
    }
    out["standardErrors"] = extras.standardErrors != nullptr
                                ? standardErrorsJson(*extras.standardErrors, run.values.keptTerms)
                                : json(nullptr);
    out["validation"] =
        extras.validation != nullptr ? validationJson(*extras.validation) : json(nullptr);
    return out;
}

// The JSON text of a run. The survey lines are written entry by entry, one a line, so that a
// file of many headers costs their text and not a document tree of them.
std::string jsonText(const RunState& run, const FrontEndSettings& settings,
                     const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notices, const JsonExtras& extras) {
    using nlohmann::json;
    constexpr auto replace = json::error_handler_t::replace;
    std::string text =
        reportJson(run, settings, warnings, notices, extras).dump(2, ' ', false, replace);
    const std::string placeholder = "\n  \"lines\": []";
    const std::size_t at = text.find(placeholder);
    if (at == std::string::npos || run.lines.lineEntryCount() == 0) {
        return text + "\n";
    }
    // An entry takes about 60 characters: its text, two counts and the punctuation.
    std::string out;
    out.reserve(text.size() + 64 * run.lines.lineEntryCount());
    out.append(text, 0, at);
    out += "\n  \"lines\": [";
    for (std::size_t i = 0; i < run.lines.lineEntryCount(); ++i) {
        const LineEntry& entry = run.lines.entries[i];
        out += i == 0 ? "\n    " : ",\n    ";
        out += "{\"lines\":";
        out += std::to_string(run.lines.linesUnder(i, run.totals.lineCounter));
        out += ",\"ordinal\":";
        out += std::to_string(entry.lineOrdinal);
        out += ",\"text\":";
        out += json(entry.text.data()).dump(-1, ' ', false, replace);
        out += "}";
    }
    out += "\n  ]";
    out.append(text, at + placeholder.size());
    out += "\n";
    return out;
}

// One setting option of `compute`: its flag, its name in the settings layers, the value's
// kind for the help, and the help text with the default.
struct SettingOption {
    const char* flag;
    const char* name;
    const char* type;
    const char* help;
};

// clang-format off
const SettingOption settingOptions[] = {
    {"--input", "input", "MODE",
     "Nuisance columns projected out of every window: HXY (altitude, constant, east and north "
     "offsets), XY (constant, east, north), H (altitude, constant, line ordinal) or fiducial "
     "(constant, line ordinal). Default: HXY"},
    {"--output", "output", "TERMS",
     "Model terms solved for: dynamic (all 16: hard, soft and eddy-current), soft (3 hard and 5 "
     "soft) or hard (3 hard). Default: dynamic"},
    {"--low-pass", "low-pass", "RECORDS",
     "Required. Segment window in records (rows), rounded down to a multiple of 18; at least 18 "
     "and more than the high-pass width / 0.9. At 10 Hz, 360 records are 36 s"},
    {"--high-pass", "high-pass", "TAPS",
     "Taps of the smoothing data filter, in records: 0 or more (0 and 1: no smoothing). 9 taps "
     "at 10 Hz span 0.9 s. Default: 0"},
    {"--average", "average", "NT",
     "Normalising total field in nT (a number above 0) for the soft and dynamic terms. "
     "Default: the mean total field of the survey"},
    {"--service", "service", "URL",
     "Address (http or https URL) of the coefficient service. Default: the built-in service, "
     "answered in-process"},
    {"--taper", "taper", "K",
     "Exponent of the taper window, 0.01 to 100; the service must use the same. Default: 2"},
    {"--connect-timeout", "connect-timeout", "SECONDS",
     "Seconds to wait for the coefficient service to accept the connection (0.001 or more). "
     "Default: 10"},
    {"--timeout", "timeout", "SECONDS",
     "Seconds the whole service exchange may take (0.001 or more). Default: 30"},
    {"--ridge", "ridge", "LAMBDA|auto",
     "Tikhonov regularisation of the 16 terms: a weight relative to each term's own diagonal "
     "(0 or more; 0: none), or auto to pick it from 0 and 1e-6 to 1 by the held-out std. "
     "Default: none"},
    {"--threads", "threads", "N",
     "Threads streaming the survey: 1, or 2 to read and parse in one while the other filters "
     "and works out the windows (more act as 2); the report is the same. Default: 2 on a "
     "machine with two cores or more"},
};
// clang-format on

// "--low-pass 10", or "low-pass 10 (from FILE:3)" when it came from elsewhere: the value the
// user gave and where, for messages.
std::string given(const LayeredSettings& layered, const std::string& name) {
    const std::string origin = layered.origin(name);
    std::string value = layered.get(name).value_or("");
    if (value.empty() || value.find_first_not_of("0123456789.+-eE") != std::string::npos) {
        value = "'" + value + "'";
    }
    if (origin == "--" + name) {
        return origin + " " + value;
    }
    return name + " " + value + " (from " + origin + ")";
}

// The words for a refused width rule, with the values given.
std::string describeWidthProblem(SettingsProblem problem, const LayeredSettings& layered) {
    switch (problem) {
    case SettingsProblem::NegativeDataWidth:
        return given(layered, "high-pass") + ": the high-pass filter must have 0 or more taps";
    case SettingsProblem::DataWidthTooLarge:
        return given(layered, "high-pass") + " is too wide for " + given(layered, "low-pass") +
               ": the high-pass width must be less than 0.9 times the low-pass width";
    case SettingsProblem::CoordinateWidthTooSmall:
        return given(layered, "low-pass") + ": the low-pass window must be at least 18 records";
    default:
        return describeSettingsProblem(problem);
    }
}

// Every long and short option name of `command`, for suggestions.
std::vector<std::string> optionNames(const CLI::App& command) {
    std::vector<std::string> names;
    for (const CLI::Option* option : command.get_options()) {
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
    }
    return names;
}

// Complaints about the words the command did not expect, in the order they were given.
std::vector<std::string> describeExtras(const std::vector<std::string>& extras,
                                        const std::vector<std::string>& known) {
    std::vector<std::string> complaints;
    std::string stray;
    for (const std::string& word : extras) {
        if (word.size() > 1 && word[0] == '-') {
            const std::string name = word.substr(0, word.find('='));
            const std::string near = nearestName(name, known);
            complaints.push_back("unknown option '" + name + "'" +
                                 (near.empty() ? "" : "; did you mean '" + near + "'?"));
        } else {
            stray += (stray.empty() ? "" : " ") + word;
        }
    }
    if (!stray.empty()) {
        complaints.push_back("not expected: " + stray);
    }
    return complaints;
}

const char* const subcommands[] = {"compute", "apply", "compare", "tune"};

// One survey of a compute over several: the run is that of the same command line with this
// survey and these outputs, and no progress bar of its own.
struct OneSurvey {
    std::string survey;
    std::string reportPath;
    std::string jsonPath;
    bool settingsOnly = false; // check the settings every survey shares, then stop
};

using OneSurveyRun = std::function<int(const OneSurvey&, std::ostream&, std::ostream&)>;

// What compute --output-dir takes besides the surveys.
struct ComputeMany {
    std::string folder;
    unsigned jobs = 0; // 0: one per processor
    bool jobsGiven = false;
    bool quiet = false;
};

// `ventrix compute SURVEY... --output-dir DIR`: each survey's report and JSON in DIR, run as
// `runOne` runs a single survey, `jobs` at a time, then a summary table.
int computeMany(const std::vector<std::string>& surveys, const ComputeMany& many,
                const OneSurveyRun& runOne, std::ostream& out, std::ostream& err) {
    if (many.folder.empty()) {
        err << "ventrix: several surveys need --output-dir DIR, the folder their reports go to\n";
        return ExitBadParameters;
    }
    if (many.jobsGiven && many.jobs == 0) {
        err << "ventrix: --jobs must be 1 or more\n";
        return ExitBadParameters;
    }
    // What is wrong for every survey is told once, before any is read.
    if (const int refused = runOne(OneSurvey{surveys.front(), "", "", true}, out, err);
        refused != ExitValid) {
        return refused;
    }
    std::vector<BatchSurvey> plan;
    if (const int refused = planBatch(surveys, many.folder, computeOutputNames, plan, err);
        refused != ExitValid) {
        return refused;
    }
    const BatchSettings settings{many.jobs > 0 ? many.jobs : defaultJobs(),
                                 !many.quiet && ::isatty(STDERR_FILENO) == 1};
    return runSurveyBatch(
        plan, settings,
        [&runOne](const BatchSurvey& one, std::ostream& heldOut, std::ostream& heldErr) {
            return runOne(OneSurvey{one.survey, one.outputs[0], one.outputs[1]}, heldOut, heldErr);
        },
        computeSummary(), out, err);
}

// The command line, or with `one` the compute of that one survey of several.
int runCommandLineFor(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                      const OneSurvey* one) {
    CLI::App app("Magnetic compensation coefficients of a survey aircraft.", "ventrix");
    app.set_version_flag("--version", std::string("ventrix ") + VENTRIX_VERSION);
    app.require_subcommand(1);
    app.get_formatter()->column_width(34);
    auto usageHint = [&] {
        // The help of the subcommand that was given, not of another one.
        if (args.size() > 1 && args[1] == "apply") {
            err << "Run 'ventrix apply --help'.\n";
        } else {
            err << "Run 'ventrix --help' or 'ventrix compute --help'.\n";
        }
    };

    // A misspelt subcommand is caught before the parser calls it a missing one.
    if (args.size() > 1 && !args[1].empty() && args[1][0] != '-' &&
        std::find(std::begin(subcommands), std::end(subcommands), args[1]) ==
            std::end(subcommands)) {
        const std::string near = nearestName(
            args[1], std::vector<std::string>(std::begin(subcommands), std::end(subcommands)));
        err << "ventrix: unknown subcommand '" << args[1] << "'"
            << (near.empty() ? "" : "; did you mean '" + near + "'?") << "\n";
        usageHint();
        return ExitBadParameters;
    }

    CLI::App* compute = app.add_subcommand("compute", "Compute the coefficients of a survey file");
    compute->footer(description);
    compute->allow_extras();
    std::string survey, outputPath, configPath;
    std::vector<std::string> surveys;
    ComputeMany many;
    std::map<std::string, std::string> options;
    bool quiet = false;
    bool keepInvalid = false;
    bool labels = false;
    bool noValidation = false;
    bool fieldScaled = false;
    compute
        ->add_option("survey", surveys,
                     "Survey files (text, one record per line); several need --output-dir")
        ->required()
        ->type_name("FILE");
    compute
        ->add_option("--output-dir", many.folder,
                     "Write each survey's report to DIR/NAME.txt and its JSON to DIR/NAME.json "
                     "(NAME: the survey's name without its extension); made when missing. "
                     "Needed with several surveys")
        ->type_name("DIR");
    compute
        ->add_option("--jobs", many.jobs,
                     "Surveys computed at once with --output-dir (1 or more). Default: the "
                     "number of processors")
        ->type_name("N");
    compute
        ->add_option("-o,--output-file", outputPath,
                     "Write the report to FILE instead of standard output ('-': standard "
                     "output). A report that is not valid leaves FILE as it was")
        ->type_name("FILE");
    compute
        ->add_option("--json", options["json"],
                     "Also write every number of the report, the parameters, the survey lines, "
                     "the warnings and notices to FILE as JSON ('-': standard output)")
        ->type_name("FILE");
    compute->add_option("--config", configPath, "Read settings from FILE")->type_name("FILE");
    for (const auto& o : settingOptions) {
        compute->add_option(o.flag, options[o.name], o.help)->type_name(o.type);
    }
    RecordRuleOptions ruleOptions(*compute);
    compute->add_flag("-q,--quiet", quiet, "Print no progress bar");
    compute->add_flag("--keep-invalid", keepInvalid,
                      "Write -o FILE even when the report is not valid");
    const ColumnOptions columnOptions(*compute);
    compute->add_flag("--labels", labels,
                      "After the report (which stays as it is), print its numbers again on "
                      "standard output, each with its term name and unit");
    compute->add_flag("--field-scaled", fieldScaled,
                      "Fit the soft and dynamic terms multiplied by mag / v of each record, as "
                      "the correction formula applies them");
    compute->add_flag("--no-validation", noValidation,
                      "Skip the held-out check (each survey line, or each quarter of the "
                      "records, fitted without its own windows and scored on them)");
    // Applying the coefficients: the apply subcommand and compute --apply.
    const ApplyCommand applyCommand(app);
    const TuneCommand tuneCommand(app);
    const ComputeApply computeApply(*compute);
    const CompareCommand compareCommand(app);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    reversed.pop_back(); // the program name
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return ExitValid;
    } catch (const CLI::CallForVersion&) {
        out << "ventrix " << VENTRIX_VERSION << "\n";
        return ExitValid;
    } catch (const CLI::ParseError& e) {
        const std::vector<std::string> complaints =
            describeExtras(compute->remaining(), optionNames(*compute));
        err << "ventrix: " << (complaints.empty() ? e.what() : complaints.front()) << "\n";
        usageHint();
        return ExitBadParameters;
    }
    if (const auto complaints = describeExtras(compute->remaining(), optionNames(*compute));
        !complaints.empty()) {
        for (const std::string& complaint : complaints) {
            err << "ventrix: " << complaint << "\n";
        }
        usageHint();
        return ExitBadParameters;
    }
    if (applyCommand.chosen()) {
        return applyCommand.run(out, err);
    }
    if (compareCommand.chosen()) {
        return compareCommand.run(out, err);
    }
    if (tuneCommand.chosen()) {
        return tuneCommand.run(out, err);
    }
    if (one == nullptr && surveys.size() > 1 && many.folder.empty()) {
        // Words after the survey that name no file were meant as something else, such as
        // widths without their options: they are told as not expected, not as surveys.
        std::vector<std::string> stray;
        for (std::size_t i = 1; i < surveys.size(); ++i) {
            std::error_code missing;
            if (!std::filesystem::exists(surveys[i], missing)) {
                stray.push_back(surveys[i]);
            }
        }
        if (!stray.empty()) {
            err << "ventrix: " << describeExtras(stray, {}).front() << "\n";
            usageHint();
            return ExitBadParameters;
        }
    }
    if (one == nullptr && (surveys.size() > 1 || !many.folder.empty())) {
        if (const int refused = refuseSingleFileOptions({{"-o", compute->count("-o") > 0},
                                                         {"--json", compute->count("--json") > 0},
                                                         {"--apply", computeApply.requested()}},
                                                        err);
            refused != ExitValid) {
            return refused;
        }
        many.jobsGiven = compute->count("--jobs") > 0;
        many.quiet = quiet;
        return computeMany(
            surveys, many,
            [&args](const OneSurvey& each, std::ostream& eachOut, std::ostream& eachErr) {
                return runCommandLineFor(args, eachOut, eachErr, &each);
            },
            out, err);
    }
    if (one != nullptr) {
        survey = one->survey;
        outputPath = one->reportPath;
        quiet = true;
    } else {
        survey = surveys.front();
    }

    LayeredSettings layered;
    std::string error;
    if (!loadSettingsLayers(layered, configPath, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
    for (const auto& o : settingOptions) {
        if (compute->count(o.flag) > 0) {
            layered.set(o.name, options[o.name], o.flag);
        }
    }
    if (one != nullptr) {
        layered.set("json", one->jsonPath, "--output-dir");
    } else if (compute->count("--json") > 0) {
        layered.set("json", options["json"], "--json");
    }
    columnOptions.setLayers(layered);
    ruleOptions.addTo(layered);
    if (quiet) {
        layered.set("quiet", "yes", "--quiet");
    }
    if (keepInvalid) {
        layered.set("keep-invalid", "yes", "--keep-invalid");
    }
    if (labels) {
        layered.set("labels", "yes", "--labels");
    }
    if (noValidation) {
        layered.set("validation", "no", "--no-validation");
    }
    if (fieldScaled) {
        layered.set("field-scaled", "yes", "--field-scaled");
    }

    FrontEndSettings settings;
    if (!readFrontEndSettings(layered, settings, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
    auto wrong = [&](const std::string& why) {
        err << "ventrix: Wrong parameters: " << why << "\n";
        return ExitBadParameters;
    };
    bool validate = true;
    for (const auto& [name, flag] : {std::pair<const char*, bool*>{"quiet", &quiet},
                                     {"keep-invalid", &keepInvalid},
                                     {"validation", &validate},
                                     {"labels", &labels},
                                     {"field-scaled", &fieldScaled}}) {
        if (const auto text = layered.get(name); text && !parseSwitch(*text, *flag)) {
            return wrong(given(layered, name) + " is not one of yes, no, true, false, on, off");
        }
    }
    const std::string jsonPath = layered.get("json").value_or("");

    RunState run;
    resetRunState(run);
    RunSettings& s = run.settings;
    s.coordinateMode = CoordinateMode::HXY;
    s.outputLevel = OutputLevel::Dynamic;
    if (const auto v = layered.get("input"); v && !parseInputChoice(*v, s.coordinateMode)) {
        return wrong(given(layered, "input") + " is not one of HXY, XY, H, fiducial");
    }
    if (const auto v = layered.get("output"); v && !parseOutputChoice(*v, s.outputLevel)) {
        return wrong(given(layered, "output") +
                     " is not one of dynamic, soft, hard (the terms solved for); to write the "
                     "report to a file, give -o FILE");
    }
    const struct {
        const char* name;
        std::int32_t* value;
        const char* unit;
        bool required;
    } widths[] = {{"low-pass", &s.coordinateWidth, "records", true},
                  {"high-pass", &s.dataWidth, "taps", false}};
    for (const auto& w : widths) {
        const std::string text = layered.get(w.name).value_or("");
        if (text.find_first_not_of(" \t") == std::string::npos) {
            if (w.required) {
                return wrong(std::string("--") + w.name +
                             " RECORDS is required (or 'low-pass = RECORDS' in the "
                             "configuration file): the segment window in records; at 10 Hz, "
                             "360 records are 36 s");
            }
            *w.value = 0;
            continue;
        }
        switch (readWholeNumber(text, *w.value)) {
        case WholeNumber::Valid:
            break;
        case WholeNumber::NotANumber:
            return wrong(given(layered, w.name) + " is not a whole number of " + w.unit);
        case WholeNumber::OutOfRange:
            return wrong(given(layered, w.name) + " is out of range: at most 2147483647 " + w.unit);
        }
    }
    if (const auto v = layered.get("average");
        v && v->find_first_not_of(" \t") != std::string::npos) {
        if (!parseNumber(*v, s.averageField) || !std::isfinite(s.averageField) ||
            s.averageField <= 0) {
            return wrong(given(layered, "average") + " is not a number of nT greater than 0");
        }
    }
    s.fieldScaled = fieldScaled;
    bool ridgeAuto = false;
    if (const auto v = layered.get("ridge");
        v && v->find_first_not_of(" \t") != std::string::npos) {
        ridgeAuto = v->find("auto") != std::string::npos &&
                    v->find_first_not_of(" \t", v->find("auto") + 4) == std::string::npos &&
                    v->find_first_not_of(" \t") == v->find("auto");
        if (!ridgeAuto && (!parseNumber(*v, s.ridge) || !std::isfinite(s.ridge) || s.ridge < 0)) {
            return wrong(given(layered, "ridge") + " is neither a weight of 0 or more nor auto");
        }
        if (ridgeAuto && !validate) {
            return wrong("--ridge auto picks the weight by the held-out check, which " +
                         given(layered, "validation") + " turns off");
        }
    }
    if (!readRecordChecks(layered, s.recordChecks, error)) {
        return wrong(error);
    }
    s.inputPath = survey;
    // A low pass of 0 or less, or one with no high pass to blame, breaks the width ratio too;
    // the low-pass minimum is what to tell then.
    if (s.coordinateWidth < segmentWidthQuantum && (s.coordinateWidth <= 0 || s.dataWidth <= 0)) {
        return wrong(describeWidthProblem(SettingsProblem::CoordinateWidthTooSmall, layered));
    }
    if (const SettingsProblem problem = checkRunSettings(s); problem != SettingsProblem::None) {
        return wrong(describeWidthProblem(problem, layered));
    }
    if (one != nullptr && one->settingsOnly) {
        return ExitValid;
    }
    if (!resolveCommandColumns(settings.columns, survey, s.coordinateMode, s.columns, err)) {
        return ExitBadParameters;
    }

    // Refused before anything is read: the report must never replace the survey it came from.
    const bool reportToStdout = outputPath.empty() || outputPath == "-";
    const bool jsonToStdout = jsonPath == "-";
    if (reportToStdout && jsonToStdout) {
        return wrong("the report and the JSON cannot both go to standard output; give -o FILE "
                     "or --json FILE");
    }
    const struct {
        const char* what;
        std::string path;
        bool toStdout;
    } outputs[] = {{"-o", outputPath, reportToStdout},
                   {"--json", jsonPath, jsonPath.empty() || jsonToStdout}};
    for (const auto& o : outputs) {
        if (!o.toStdout && sameFile(o.path, survey)) {
            return wrong(std::string(o.what) + " '" + o.path +
                         "' is the survey file itself; it would be overwritten");
        }
    }
    if (!outputs[0].toStdout && !outputs[1].toStdout && sameFile(outputPath, jsonPath)) {
        return wrong("-o and --json name the same file '" + outputPath + "'");
    }
    if (const int refused = computeApply.check(survey, err); refused != ExitValid) {
        return refused;
    }

    auto connection = ServiceConnection::open(settings, error);
    if (connection == nullptr) {
        err << "ventrix: " << error << "\n";
        return ExitFailure;
    }

    std::error_code noLength;
    const auto length = std::filesystem::file_size(survey, noLength);
    TerminalProgress progress(err, noLength ? 0 : static_cast<std::int64_t>(length));
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO) == 1;
    // The held-out check reads the survey a second time: a pipe or a device cannot be.
    std::error_code notRegular;
    validate = validate && std::filesystem::is_regular_file(survey, notRegular);
    HeldOutSums heldOut;
    run.heldOut = validate ? &heldOut : nullptr;
    const bool ran = runCompensation(run, settings.run, showProgress ? &progress : nullptr);
    if (showProgress) {
        progress.finish();
    }
    if (!ran) {
        if (run.failure == RunFailure::CannotOpen) {
            err << "ventrix: No input file: " << describeRunFailure(run) << "\n";
            return ExitNoInputFile;
        }
        return wrong(describeRunFailure(run));
    }
    if (showProgress) {
        progress.exchanging(connection->builtIn() ? "the built-in service"
                                                  : settings.run.serviceAddress);
    }
    const RunBeforeFinalising before{run.normal, run.totals};
    ValidationResult validation;
    bool validated = false;
    BandPassBand band;
    band.rateHz = computeApply.rateHz();
    if (ridgeAuto && validate) {
        std::vector<RidgeTrial> trials;
        validated = chooseRidge(run, before, heldOut, settings.run, connection->service(), band,
                                s.ridge, validation, trials, error);
        err << ridgeChoice(trials, validated, s.ridge);
        if (!validated) {
            err << "ventrix: " << error << "\n";
        }
    }
    finaliseCoefficients(run, settings.run, connection->service());
    writeReport(run);
    std::vector<std::string> warnings =
        reportWarnings(run, connection->service()->lastError(), settings.run.taperExponent);
    std::vector<std::string> notices = reportNotices(run);
    // Only a fit that stands on its own is checked; the check's fits ask the service too.
    // --ridge auto has checked the chosen weight already.
    if (validate && warnings.empty()) {
        if (showProgress && !validated) {
            progress.checking();
        }
        if (!validated) {
            validated = checkHeldOut(run, before, heldOut, settings.run, connection->service(),
                                     band, validation, error);
            if (!validated) {
                err << "ventrix: " << error << "\n";
            }
        }
    }
    if (showProgress) {
        progress.finish();
    }
    JsonExtras extras{validated ? &validation : nullptr, {}, ridgeAuto};
    const FitVerdict verdict = judgeComputeRun(
        run, warnings, extras.cautions, validated ? &validation : nullptr,
        validated ? &before.normal : nullptr, validated ? &heldOut.residuals() : nullptr,
        settings.run.taperExponent, band);
    extras.verdict = &verdict;
    Coefficients errors{};
    double residualVariance = 0;
    // The soft and dynamic terms as the report has them: fitted at the first record's field
    // with --field-scaled, brought to the mean field, then to the normalising field.
    const double termFactor =
        run.normalisingField / run.totals.sumMag *
        (s.fieldScaled ? run.totals.sumMag / static_cast<double>(run.totals.baseMag) : 1.0);
    if (validated &&
        windowResidualVariance(before.normal, run.values.keptTerms, heldOut.residuals(),
                               residualVariance) &&
        standardErrors(before.normal, run.values.keptTerms, settings.run.taperExponent,
                       s.coordinateWidth, s.dataWidth, residualVariance, termFactor, errors)) {
        extras.standardErrors = &errors;
        if (std::string poor =
                poorlyDeterminedTerms(run.reportCoefficients, errors, run.values.keptTerms);
            !poor.empty()) {
            notices.push_back(std::move(poor));
        }
    }
    const bool valid = warnings.empty();

    int status = verdictExitCode(verdict);
    const bool reportToFile = !reportToStdout && (valid || keepInvalid);
    if (reportToFile) {
        if (!writeFileAtomically(outputPath, run.report, error)) {
            err << "ventrix: " << error << "\n";
            status = ExitFailure;
        }
    } else if (!jsonToStdout) {
        if (!valid && ::isatty(STDOUT_FILENO) == 1) {
            // On a terminal the warnings come after a long report: say it first.
            out << "ventrix: THE REPORT BELOW IS NOT VALID; the warnings after it say why\n";
        }
        out.write(run.report.data(), static_cast<std::streamsize>(run.report.size()));
        out.flush();
        if (!out) {
            err << "ventrix: cannot write the report to standard output\n";
            status = ExitFailure;
        }
    }
    if (!jsonPath.empty()) {
        const std::string text = jsonText(run, settings, warnings, notices, extras);
        if (jsonToStdout) {
            out << text << std::flush;
            if (!out) {
                err << "ventrix: cannot write the JSON to standard output\n";
                status = ExitFailure;
            }
        } else if (!writeFileAtomically(jsonPath, text, error)) {
            err << "ventrix: " << error << "\n";
            status = ExitFailure;
        }
    }
    if (labels) {
        out << labelledReport(run) << std::flush;
    }
    if (validated) {
        err << validationTable(validation);
    }
    for (const std::string& n : notices) {
        err << "ventrix: notice: " << n << "\n";
    }
    for (const std::string& w : warnings) {
        err << "ventrix: warning: " << w << "\n";
    }
    for (const std::string& c : extras.cautions) {
        err << "ventrix: warning: " << c << "\n";
    }
    for (const FitVerdictReason& r : verdict.reasons) {
        if (r.outcome == VerdictOutcome::NothingToCompensate) {
            err << "ventrix: nothing to compensate: " << r.text << "\n";
        }
    }
    err << "ventrix: " << fitVerdictLine(verdict) << "\n";
    if (!valid && !reportToStdout && !keepInvalid) {
        err << "ventrix: the report is not valid, so '" << outputPath << "' was left as it was"
            << (jsonToStdout ? "" : "; the report went to standard output")
            << " (--keep-invalid writes it anyway)\n";
    }
    // The table of compute --apply goes to standard error when standard output is taken.
    return computeApply.finish(run, validated ? validation.heldOutRatio() : NAN, status,
                               !reportToFile || jsonToStdout, out, err);
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return runCommandLineFor(args, out, err, nullptr);
}

} // namespace ventrix
