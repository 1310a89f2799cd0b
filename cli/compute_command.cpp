/*
 * Takes surveys from parsed options to written reports. run() sends a single survey straight to
 * computeOne(); several, or one with --output-dir, go through computeMany(), which tries the
 * shared settings once and then gives computeOne() to the batch as the work for each survey.
 * computeOne() layers the settings, opens the survey, checks the outputs, connects to the service,
 * computes, writes and finishes with the apply step, returning at the first refusal. Its working
 * state is local and these methods are const, so the calls of a batch share the parsed options
 * without changing them.
 */
#include "cli/compute_command.h"

#include "cli/apply_command.h"
#include "cli/column_options.h"
#include "cli/command_settings.h"
#include "cli/compute_output.h"
#include "cli/compute_run.h"
#include "cli/compute_settings.h"
#include "cli/exit_codes.h"
#include "cli/option_words.h"
#include "cli/record_rule_options.h"
#include "cli/setting_options.h"
#include "cli/survey_batch.h"
#include "solver/run_driver.h"

#include <cmath>
#include <filesystem>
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

} // namespace

ComputeCommand::ComputeCommand(CLI::App& app) {
    m_command = app.add_subcommand("compute", "Compute the coefficients of a survey file");
    m_command->footer(description);
    // Unknown options are told with the nearest known one, not as CLI11 words them.
    m_command->allow_extras();
    // Takes all free words, so a value typed without its option lands here as a further survey;
    // refuseStrayWords() sorts that out. Because it is required, m_surveys has a first element
    // whenever run() is reached.
    m_command
        ->add_option("survey", m_surveys,
                     "Survey files (text, one record per line, or gzip; '-': standard input); "
                     "several need --output-dir")
        ->required()
        ->type_name("FILE");
    addOutputOptions();
    // The option groups register themselves on construction and are read after parsing, so they
    // live as long as the command.
    m_settings = std::make_shared<const SettingOptions>(*m_command, computeSettingOptions());
    m_rules = std::make_shared<const RecordRuleOptions>(*m_command);
    m_command->add_flag("-q,--quiet", m_quiet, "Print no progress bar");
    m_command->add_flag("--keep-invalid", m_keepInvalid,
                        "Write -o FILE even when the report is not valid");
    m_columns = std::make_shared<const ColumnOptions>(*m_command);
    addRunFlags();
    // Applying the coefficients, as the apply subcommand does.
    m_apply = std::make_shared<const ComputeApply>(*m_command);
}

void ComputeCommand::addOutputOptions() {
    m_command
        ->add_option("--output-dir", m_outputDir,
                     "Write each survey's report to DIR/NAME.txt and its JSON to DIR/NAME.json "
                     "(NAME: the survey's name without its extension); made when missing. "
                     "Needed with several surveys")
        ->type_name("DIR");
    m_command
        ->add_option("--jobs", m_jobs,
                     "Surveys computed at once with --output-dir (1 or more). Default: the "
                     "number of processors")
        ->type_name("N");
    m_command
        ->add_option("-o,--output-file", m_outputPath,
                     "Write the report to FILE instead of standard output ('-': standard "
                     "output). A report that is not valid leaves FILE as it was")
        ->type_name("FILE");
    m_command
        ->add_option("--json", m_jsonPath,
                     "Also write every number of the report, the parameters, the survey lines, "
                     "the warnings and notices to FILE as JSON ('-': standard output)")
        ->type_name("FILE");
    m_command->add_option("--config", m_configPath, "Read settings from FILE")->type_name("FILE");
}

// The flags merely record that they were given; layerSettings() turns them into named settings, so
// that the configuration file can set the same names.
void ComputeCommand::addRunFlags() {
    m_command->add_flag("--labels", m_labels,
                        "After the report (which stays as it is), print its numbers again on "
                        "standard output, each with its term name and unit");
    m_command->add_flag("--field-scaled", m_fieldScaled,
                        "Fit the soft and dynamic terms multiplied by mag / v of each record, as "
                        "the correction formula applies them");
    m_command->add_flag("--no-validation", m_noValidation,
                        "Skip the held-out check (each survey line, each heading, or each "
                        "quarter of the records, fitted without its own windows and scored on "
                        "them)");
}

int ComputeCommand::run(std::ostream& out, std::ostream& err) const {
    // For 'compute a.txt 360' with no file called 360, the stray word is the likelier mistake, so
    // it is told before the lack of --output-dir. When all the words exist as files, computeMany()
    // asks for the folder.
    if (m_surveys.size() > 1 && m_outputDir.empty()) {
        if (const int refused = refuseStrayWords(err); refused != ExitValid) {
            return refused;
        }
    }
    // One survey with --output-dir is also a batch, so its files are named in the same way as
    // those of several.
    if (m_surveys.size() > 1 || !m_outputDir.empty()) {
        return computeMany(out, err);
    }
    // Not a batch, so the empty JSON path is not used: layerSettings() takes --json or a lower
    // layer in its place.
    return computeOne(OneSurvey{m_surveys.front(), m_outputPath, false, "", false}, out, err);
}

int ComputeCommand::refuseStrayWords(std::ostream& err) const {
    // Words after the survey that name no file were meant as something else, such as widths
    // without their options: they are told as not expected, not as surveys.
    std::vector<std::string> stray;
    // Starts at 1 because the first word is taken as the survey in any case; if it is missing,
    // opening it tells so. The error_code form of exists() returns false on a file system error
    // where the other would throw, so such a word counts as stray.
    for (std::size_t i = 1; i < m_surveys.size(); ++i) {
        std::error_code missing;
        if (!std::filesystem::exists(m_surveys[i], missing)) {
            stray.push_back(m_surveys[i]);
        }
    }
    if (stray.empty()) {
        return ExitValid;
    }
    // The words are described together, with no known option names to compare them with. front()
    // needs a non-empty answer, which is why the empty list returns earlier.
    err << "ventrix: " << describeExtras(stray, {}).front() << "\n" << usageHint("compute");
    return ExitBadParameters;
}

int ComputeCommand::computeMany(std::ostream& out, std::ostream& err) const {
    // -o and --json each name one file, while a batch derives a report and a JSON name for each
    // survey. count() tells whether the option was typed, whatever its value.
    if (const int refused = refuseSingleFileOptions({{"-o", m_command->count("-o") > 0},
                                                     {"--json", m_command->count("--json") > 0},
                                                     {"--apply", m_apply->requested()}},
                                                    err);
        refused != ExitValid) {
        return refused;
    }
    // Reached with several surveys that all exist, since run() has already refused stray words.
    if (m_outputDir.empty()) {
        err << "ventrix: several surveys need --output-dir DIR, the folder their reports go to\n";
        return ExitBadParameters;
    }
    // Zero is refused only when typed; without --jobs, m_jobs goes on to the batch as it stands.
    if (m_command->count("--jobs") > 0 && m_jobs == 0) {
        err << "ventrix: --jobs must be 1 or more\n";
        return ExitBadParameters;
    }
    // What is wrong for every survey is told once, before any is read.
    OneSurvey shared{m_surveys.front(), "", true, "", true};
    // A trial with the first survey's name: the last field makes computeOne() return once the
    // settings are read, before it opens a survey or the service. A bad parameter is thus told
    // once and not again for each survey.
    if (const int refused = computeOne(shared, out, err); refused != ExitValid) {
        return refused;
    }
    // With more than one job the callback can run for several surveys at once, so it may use only
    // its own survey, the streams it is given and members that no longer change.
    return planAndRunBatch(
        m_surveys, m_outputDir, computeOutputNames, m_jobs, m_quiet,
        [this](const BatchSurvey& one, std::ostream& heldOut, std::ostream& heldErr) {
            // The order of computeOutputNames matters here: output 0 becomes the report and output
            // 1 the JSON.
            return computeOne(OneSurvey{one.survey, one.outputs[0], true, one.outputs[1], false},
                              heldOut, heldErr);
        },
        computeSummary(), out, err);
}

bool ComputeCommand::layerSettings(const OneSurvey& one, LayeredSettings& layered,
                                   std::ostream& err) const {
    if (!openCommandSettings(m_configPath, m_rules.get(), m_columns.get(), layered, err)) {
        return false;
    }
    // Comes after the file and the environment are loaded, so that typed options win over both.
    m_settings->setLayers(layered);
    // In a batch the survey's own JSON path replaces a 'json = ...' from the configuration file;
    // otherwise all the surveys would write to that one file. Outside a batch the setting is
    // touched only when --json was typed, so the file's value can stand.
    if (one.batch) {
        layered.set("json", one.jsonPath, "--output-dir");
    } else if (m_command->count("--json") > 0) {
        layered.set("json", m_jsonPath, "--json");
    }
    // One survey of several draws no bar of its own.
    const struct {
        const char* name;
        bool given;
        const char* value;
        const char* flag;
    } flags[] = {{"quiet", m_quiet || one.batch, "yes", "--quiet"},
                 {"keep-invalid", m_keepInvalid, "yes", "--keep-invalid"},
                 {"labels", m_labels, "yes", "--labels"},
                 {"validation", m_noValidation, "no", "--no-validation"},
                 {"field-scaled", m_fieldScaled, "yes", "--field-scaled"}};
    // A flag that was not given sets nothing and leaves, say, 'quiet = yes' from the configuration
    // file in force. --no-validation is the odd one: it sets "validation" to "no".
    for (const auto& f : flags) {
        if (f.given) {
            layered.set(f.name, f.value, f.flag);
        }
    }
    return true;
}

int ComputeCommand::computeOne(const OneSurvey& one, std::ostream& out, std::ostream& err) const {
    LayeredSettings layered;
    if (!layerSettings(one, layered, err)) {
        return ExitBadParameters;
    }
    ComputeSettings settings;
    RunState run;
    // Must come before readComputeSettings(), which fills run.settings; a later reset would lose
    // what was read.
    resetRunState(run);
    RunSettings& s = run.settings;
    // In a settings-only call that finds nothing wrong, `refused` is ExitValid, so this one return
    // also reports success.
    if (const int refused = readComputeSettings(layered, one.survey, settings, s, err);
        refused != ExitValid || one.settingsOnly) {
        return refused;
    }
    // Stays in scope to the end of the method, because the survey is read through the path it
    // provides.
    SurveyInput input;
    if (const int refused = openCommandSurvey(one.survey, input, err); refused != ExitValid) {
        return refused;
    }
    // When the path to read differs from the name given, the run keeps both: the path for reading
    // and the user's name as the input's name.
    if (input.readPath() != one.survey) {
        s.inputName = one.survey;
        s.inputPath = input.readPath();
    }
    // Needs the opened survey's path, so it cannot be part of the settings-only trial.
    if (!resolveCommandColumns(settings.frontEnd.columns, s.inputPath, s.coordinateMode, s.columns,
                               err)) {
        return ExitBadParameters;
    }
    // The outputs and the apply options are checked before the service is opened, so a wrong path
    // is told before the computation and not after it.
    if (const int refused = checkComputeOutputs(one.survey, one.reportPath, settings.jsonPath, err);
        refused != ExitValid) {
        return refused;
    }
    if (const int refused = m_apply->check(one.survey, err); refused != ExitValid) {
        return refused;
    }
    const auto connection = openCommandService(settings.frontEnd, err);
    if (connection == nullptr) {
        return ExitFailure;
    }
    ComputeFindings findings;
    // `run` carries the state of this one survey on to the writing and the apply step, while
    // `findings` collects what the computation found, the held-out check included.
    if (const int refused =
            computeSurvey(run, settings, *connection, m_apply->rateHz(), findings, err);
        refused != ExitValid) {
        return refused;
    }
    // The status of the writing is not returned here but handed to finish(), whose result is the
    // exit code. The held-out ratio goes along only when the check was made; otherwise
    // not-a-number says that it is unknown. Standard output counts as taken when the report did
    // not go to a file or the JSON path is '-'.
    const ComputeWritten written =
        writeComputeOutputs(run, settings, one.reportPath, findings, out, err);
    // The table of compute --apply goes to standard error when standard output is taken.
    return m_apply->finish(run, findings.validated ? findings.validation.heldOutRatio() : NAN,
                           written.status, !written.reportToFile || settings.jsonPath == "-", out,
                           err);
}

} // namespace ventrix
