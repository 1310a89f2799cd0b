/*
 * Carries the tune subcommand from its parsed options to a search over fit settings and a report
 * of the result. The constructor binds the options to members, so run has to come after CLI11 has
 * parsed the command line. run opens the survey, checks the options, reads settings, columns and
 * record rules, then connects to the service; the first step that fails ends it with that step's
 * exit code. Only then does runTune fill the ranked rows, from which writeOutputs picks one and
 * writes the table and the optional JSON.
 */
#include "cli/tune_command.h"

#include "cli/column_options.h"
#include "cli/command_settings.h"
#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/record_rule_options.h"
#include "cli/tune_choice.h"
#include "cli/tune_output.h"
#include "cli/tune_run.h"
#include "frontend/messages.h"
#include "frontend/record_check_settings.h"
#include "frontend/service_connection.h"
#include "frontend/settings.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace ventrix {

TuneCommand::TuneCommand(CLI::App& app) {
    // The app owns the subcommand, so it must outlive this object: chosen asks m_command whether
    // it was parsed.
    m_command = app.add_subcommand(
        "tune", "Try input modes, widths, ridge and field scaling; recommend the best");
    m_command->footer(
        "Fits the survey with each input mode (those with the altitude column only when the "
        "altitude changes), low-pass widths of 90, 180, 360 and 720 records at 10 Hz (scaled "
        "with --rate), high-pass widths of 0 and a third of a second, without ridge and with "
        "--ridge auto, with and without --field-scaled. Each fit is scored by the held-out "
        "check of 'ventrix compute' (each survey line, or each quarter of the records, fitted "
        "without its own windows and scored on them), never on records it was fitted on, and "
        "ranked by what it leaves beyond the Earth's vertical gradient times the band-passed "
        "altitude (the gradient found once by a fit with the altitude column), which a fit "
        "must not take for interference; a mode without the altitude column ranks last where "
        "the band-passed altitude times 0.025 nT/m exceeds a fifth of its compensated in-band "
        "std. Prints the table, best "
        "first, and the recommended 'ventrix compute' "
        "command line. Exit status: 0 done; 1 no fit could be checked or an output not "
        "written; 2 bad options; 3 survey missing or unreadable.");
    // CLI11 keeps references to the members bound here and below and writes to them while parsing,
    // so this object must stay at the same address until then.
    m_command->add_option("survey", m_survey, "Survey file (or gzip; '-': standard input)")
        ->required()
        ->type_name("FILE");
    // The default named in the help is the initialiser of m_rateHz in the header; the two have to
    // be changed together.
    m_command
        ->add_option("--rate", m_rateHz,
                     "Records per second, for the band-pass and the widths tried. Default: 10")
        ->type_name("HZ");
    m_command
        ->add_option("--json", m_jsonPath,
                     "Also write the table and the recommended arguments to FILE as JSON ('-': "
                     "standard output, the table then going to standard error)")
        ->type_name("FILE");
    m_command->add_option("--config", m_configPath, "Read settings from FILE")->type_name("FILE");
    m_command->add_flag("-q,--quiet", m_quiet, "Print no progress");
    // The header only declares these two types. A shared_ptr fixes its deleter here, where they
    // are complete, so code that destroys a TuneCommand need not include them.
    m_columns = std::make_shared<const ColumnOptions>(*m_command);
    m_rules = std::make_shared<const RecordRuleOptions>(*m_command);
}

int TuneCommand::run(std::ostream& out, std::ostream& err) const {
    BandPassBand band;
    band.rateHz = m_rateHz;
    SurveyInput input;
    if (const int refused = openCommandSurvey(m_survey, input, err); refused != ExitValid) {
        return refused;
    }
    // A reference into input, which therefore has to stay in scope for the whole run. Messages use
    // m_survey, the name as the user typed it.
    const std::string& survey = input.readPath();
    // Checked before any settings are read or the service is opened, so a bad rate or output path
    // is refused early.
    if (const int refused = checkOptions(band, survey, err); refused != ExitValid) {
        return refused;
    }
    LayeredSettings layered;
    std::string error;
    FrontEndSettings settings;
    // The survey is read as compute reads it: through its columns, by the same record rules.
    if (!openCommandSettings(m_configPath, m_rules.get(), m_columns.get(), layered, err)) {
        return ExitBadParameters;
    }
    if (!readFrontEndSettings(layered, settings, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }
    const ColumnRequest request = readColumnRequest(layered);
    RunSettings base;
    base.inputPath = survey;
    base.inputName = m_survey;
    // Resolved here for mode None. With an active column map, runTune resolves the request again
    // for each input mode, and a refusal there drops that mode instead of ending the command.
    if (!resolveCommandColumns(request, survey, CoordinateMode::None, base.columns, err) ||
        !readCommandRecordChecks(layered, base.recordChecks, err)) {
        return ExitBadParameters;
    }
    const auto connection = openCommandService(settings, err);
    if (connection == nullptr) {
        return ExitFailure;
    }
    TuneInputs inputs;
    inputs.base = base;
    inputs.request = request;
    inputs.rateHz = m_rateHz;
    inputs.config = settings.run;
    // A plain pointer got from connection, which stays in scope until runTune has returned.
    inputs.service = connection->service();
    inputs.band = band;
    // Progress redraws one line with carriage returns, which would pile up in a log, so it is
    // drawn only when standard error is a terminal.
    inputs.showProgress = !m_quiet && ::isatty(STDERR_FILENO) == 1;
    std::vector<TuneRow> rows;
    int openError = 0;
    // False means the survey could not be read, with the errno value in openError. A setting whose
    // fit failed is no error here: it comes back as a row with not-a-number figures.
    if (!runTune(inputs, rows, openError, err)) {
        err << "ventrix: No input file: '" << m_survey << "': " << std::strerror(openError) << "\n";
        return ExitNoInputFile;
    }
    return writeOutputs(rows, out, err);
}

int TuneCommand::checkOptions(const BandPassBand& band, const std::string& survey,
                              std::ostream& err) const {
    // The upper edge of the band must lie below half the record rate: were highHz 1, a rate of 2
    // would be refused and 2.1 taken. Infinity would pass the comparison, hence the finite test.
    if (!std::isfinite(m_rateHz) || !(m_rateHz > 2 * band.highHz)) {
        err << "ventrix: --rate must be a number of records per second above " << 2 * band.highHz
            << "\n";
        return ExitBadParameters;
    }
    // The survey is read once for its altitudes and again for each setting tried, which a pipe
    // cannot offer. With the error_code overload a missing file gives false instead of an
    // exception.
    std::error_code notRegular;
    if (!std::filesystem::is_regular_file(survey, notRegular)) {
        err << "ventrix: No input file: '" << m_survey
            << "' is not a regular file that can be read twice\n";
        return ExitNoInputFile;
    }
    // Writing the JSON would replace the survey with it.
    if (!m_jsonPath.empty() && m_jsonPath != "-" && sameFile(m_jsonPath, m_survey)) {
        err << "ventrix: --json '" << m_jsonPath << "' is the survey file itself\n";
        return ExitBadParameters;
    }
    return ExitValid;
}

int TuneCommand::writeOutputs(const std::vector<TuneRow>& rows, std::ostream& out,
                              std::ostream& err) const {
    const TuneChoice choice = chooseTuneRow(rows);
    const bool found = choice.found;
    // Standard output must hold nothing but the JSON when it goes there, so that another program
    // can parse it.
    std::ostream& tableOut = m_jsonPath == "-" ? err : out;
    tableOut << tuneTable(rows, choice, m_survey) << std::flush;
    // Both outputs are written even when no fit could be checked; the status alone tells the
    // caller. A failed JSON write below also turns a good status into a failure.
    int status = found ? ExitValid : ExitFailure;
    if (!m_jsonPath.empty()) {
        const std::string text = tuneJson(rows, choice, m_survey, m_rateHz);
        std::string error;
        if (m_jsonPath == "-") {
            out << text << std::flush;
        } else if (!writeFileAtomically(m_jsonPath, text, error)) {
            err << "ventrix: " << error << "\n";
            status = ExitFailure;
        }
    }
    return status;
}

} // namespace ventrix
