#include "cli/compute_command.h"

#include "cli/output_files.h"
#include "frontend/messages.h"
#include "frontend/service_connection.h"
#include "frontend/settings.h"
#include "report/report_writer.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

const char* description =
    "Computes the magnetic compensation coefficients of a survey aircraft from a calibration\n"
    "flight. The survey file holds one record per line: total field (nT), fluxgate X, Y, Z\n"
    "(nT), altitude (m), longitude and latitude (degrees); a line such as 'Line 1010' starts a\n"
    "survey line. The report (CR LF line ends) goes to standard output or to -o FILE.\n\n"
    "Settings come from the configuration file (--config, else\n"
    "$XDG_CONFIG_HOME/ventrix/ventrix.conf when present; 'name = value' lines with the long\n"
    "option names), overridden by the environment (VENTRIX_SERVICE_ADDRESS,\n"
    "VENTRIX_TAPER_EXPONENT, VENTRIX_CONNECT_TIMEOUT, VENTRIX_TIMEOUT), overridden by options.\n\n"
    "Exit status: 0 report written and valid; 2 bad parameters; 3 survey file missing or\n"
    "unreadable; 4 report written but not valid (see the warning); 1 report not written.";

// Draws a bar on a terminal as the file is read.
class TerminalProgress final : public RunObserver {
public:
    explicit TerminalProgress(std::ostream& err) : m_err(err) {}
    void setProgress(int percent) override {
        const int filled = percent / 5;
        m_err << "\rreading survey [" << std::string(static_cast<std::size_t>(filled), '#')
              << std::string(static_cast<std::size_t>(20 - filled), ' ') << "] " << percent << "%"
              << std::flush;
        m_drawn = true;
    }
    void finish() {
        if (m_drawn) {
            m_err << "\r" << std::string(40, ' ') << "\r" << std::flush;
        }
    }

private:
    std::ostream& m_err;
    bool m_drawn = false;
};

nlohmann::json reportJson(const RunState& run, const FrontEndSettings& settings,
                          const std::vector<std::string>& warnings) {
    using nlohmann::json;
    const Coefficients& c = run.reportCoefficients;
    const RunSettings& s = run.settings;
    json lines = json::array();
    for (std::size_t i = 0; i < run.lines.lineEntryCount(); ++i) {
        lines.push_back({{"text", run.lines.entries[i].text.data()},
                         {"ordinal", run.lines.entries[i].lineOrdinal},
                         {"lines", run.lines.linesUnder(i, run.totals.lineCounter)}});
    }
    json out = {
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
          {"averageField", s.averageField},
          {"taperExponent", settings.run.taperExponent}}},
        {"normalisingField", run.normalisingField},
        {"coefficients",
         {{"hard", {{"x", c[0]}, {"y", c[1]}, {"z", c[2]}}},
          {"soft",
           {{"xx", 0.0}, {"xy", c[3]}, {"yy", c[4]}, {"zx", c[5]}, {"zy", c[6]}, {"zz", c[7]}}},
          {"dynamic",
           {{"dxx", 0.0},
            {"dxy", c[8]},
            {"dxz", c[9]},
            {"dyx", c[10]},
            {"dyy", c[11]},
            {"dyz", c[12]},
            {"dzx", c[13]},
            {"dzy", c[14]},
            {"dzz", c[15]}}}}},
        {"lines", lines},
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
        {"textLines", run.totals.lineCounter},
        {"hardTermsFinished", run.exchange.status == ExchangeStatus::Complete},
        {"valid", warnings.empty()},
        {"warnings", warnings},
    };
    if (hasAltitudeColumn(s.coordinateMode)) {
        out["altitudeGradient"] = run.altitudeGradient;
    }
    return out;
}

} // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CLI::App app("Magnetic compensation coefficients of a survey aircraft.", "ventrix");
    app.set_version_flag("--version", std::string("ventrix ") + VENTRIX_VERSION);
    app.require_subcommand(1);
    app.get_formatter()->column_width(34);

    CLI::App* compute = app.add_subcommand("compute", "Compute the coefficients of a survey file");
    compute->footer(description);
    std::string survey, outputPath, jsonPath, configPath;
    std::map<std::string, std::string> options;
    bool quiet = false;
    compute->add_option("survey", survey, "Survey file (text, one record per line)")
        ->required()
        ->type_name("FILE");
    compute
        ->add_option("-o,--output-file", outputPath,
                     "Write the report to FILE instead of standard output")
        ->type_name("FILE");
    compute
        ->add_option("--json", jsonPath,
                     "Also write every number of the report, the parameters and the survey "
                     "lines to FILE as JSON")
        ->type_name("FILE");
    compute->add_option("--config", configPath, "Read settings from FILE")->type_name("FILE");
    // clang-format off
    const struct { const char* flag; const char* name; const char* type; const char* help; } settingOptions[] = {
        {"--input", "input", "MODE",
         "Nuisance columns projected out of every window: HXY (altitude, constant, east and "
         "north offsets), XY (constant, east, north), H (altitude, constant, line ordinal) or "
         "fiducial (constant, line ordinal). Default HXY"},
        {"--output", "output", "TERMS",
         "Model terms solved for: dynamic (all 16: hard, soft and eddy-current), soft (3 hard "
         "and 5 soft) or hard (3 hard). Default dynamic"},
        {"--low-pass", "low-pass", "RECORDS",
         "Segment window in records (rows), rounded down to a multiple of 18; at least 18 and "
         "more than the high-pass width / 0.9. At 10 Hz, 360 records are 36 s"},
        {"--high-pass", "high-pass", "TAPS",
         "Taps of the smoothing data filter, in records: 0 or more (0 and 1: no smoothing). 9 taps at 10 Hz span 0.9 s"},
        {"--average", "average", "NT",
         "Normalising total field in nT for the soft and dynamic terms; by default the mean "
         "total field of the survey"},
        {"--service", "service", "URL",
         "Address (http or https URL) of the coefficient service; by default a built-in "
         "service on 127.0.0.1 is started"},
        {"--taper", "taper", "K", "Exponent of the taper window, greater than 0. Default 2"},
        {"--connect-timeout", "connect-timeout", "SECONDS",
         "Seconds to wait for the coefficient service to accept the connection. Default 10"},
        {"--timeout", "timeout", "SECONDS", "Seconds the whole service exchange may take. Default 30"},
        {"--threads", "threads", "N",
         "Threads streaming the survey: 1, or 2 to read in one while the other accumulates (more "
         "act as 2). Default 2 on a machine with two cores or more; the report is the same"},
    };
    // clang-format on
    for (const auto& o : settingOptions) {
        compute->add_option(o.flag, options[o.name], o.help)->type_name(o.type);
    }
    compute->add_flag("-q,--quiet", quiet, "Print no progress bar");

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
        err << "ventrix: " << e.what() << "\nRun 'ventrix --help' or 'ventrix compute --help'.\n";
        return ExitBadParameters;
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

    FrontEndSettings settings;
    if (!readFrontEndSettings(layered, settings, error)) {
        err << "ventrix: " << error << "\n";
        return ExitBadParameters;
    }

    RunState run;
    resetRunState(run);
    RunSettings& s = run.settings;
    s.coordinateMode = CoordinateMode::HXY;
    s.outputLevel = OutputLevel::Dynamic;
    auto wrong = [&](const std::string& why) {
        err << "ventrix: Wrong parameters: " << why << "\n";
        return ExitBadParameters;
    };
    if (const auto v = layered.get("input"); v && !parseInputChoice(*v, s.coordinateMode)) {
        return wrong(layered.origin("input") + " '" + *v + "' is not one of HXY, XY, H, fiducial");
    }
    if (const auto v = layered.get("output"); v && !parseOutputChoice(*v, s.outputLevel)) {
        return wrong(layered.origin("output") + " '" + *v + "' is not one of dynamic, soft, hard");
    }
    // An empty width is 0, as an empty field is; anything else must be a whole number.
    const struct {
        const char* name;
        std::int32_t* value;
        const char* unit;
    } widths[] = {{"low-pass", &s.coordinateWidth, "records"}, {"high-pass", &s.dataWidth, "taps"}};
    for (const auto& w : widths) {
        const std::string text = layered.get(w.name).value_or("");
        if (text.find_first_not_of(" \t") != std::string::npos &&
            !parseWholeNumber(text, *w.value)) {
            return wrong(layered.origin(w.name) + " '" + text + "' is not a whole number of " +
                         w.unit);
        }
    }
    if (const auto v = layered.get("average");
        v && v->find_first_not_of(" \t") != std::string::npos) {
        if (!parseNumber(*v, s.averageField)) {
            return wrong(layered.origin("average") + " '" + *v + "' is not a number of nT");
        }
    }
    s.inputPath = survey;
    if (const SettingsProblem problem = checkRunSettings(s); problem != SettingsProblem::None) {
        return wrong(describeSettingsProblem(problem));
    }

    auto connection = ServiceConnection::open(settings, error);
    if (connection == nullptr) {
        err << "ventrix: " << error << "\n";
        return ExitFailure;
    }

    TerminalProgress progress(err);
    const bool showProgress = !quiet && ::isatty(STDERR_FILENO) == 1;
    const bool ran = runCompensation(run, settings.run, showProgress ? &progress : nullptr);
    progress.finish();
    if (!ran) {
        if (run.failure == RunFailure::CannotOpen) {
            err << "ventrix: No input file: " << describeRunFailure(run) << "\n";
            return ExitNoInputFile;
        }
        return wrong(describeRunFailure(run));
    }
    finaliseCoefficients(run, settings.run, connection->service());
    writeReport(run);
    const std::vector<std::string> warnings =
        reportWarnings(run, connection->service()->lastError());

    if (outputPath.empty()) {
        out.write(run.report.data(), static_cast<std::streamsize>(run.report.size()));
        out.flush();
        if (!out) {
            err << "ventrix: cannot write the report to standard output\n";
            return ExitFailure;
        }
    } else if (!writeFileAtomically(outputPath, run.report, error)) {
        err << "ventrix: " << error << "\n";
        return ExitFailure;
    }
    if (!jsonPath.empty()) {
        const std::string text =
            reportJson(run, settings, warnings)
                .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
            "\n";
        if (!writeFileAtomically(jsonPath, text, error)) {
            err << "ventrix: " << error << "\n";
            return ExitFailure;
        }
    }
    for (const std::string& w : warnings) {
        err << "ventrix: warning: " << w << "\n";
    }
    return warnings.empty() ? ExitValid : ExitNotValid;
}

} // namespace ventrix
