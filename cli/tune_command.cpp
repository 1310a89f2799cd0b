#include "cli/tune_command.h"

#include "cli/column_options.h"
#include "cli/command_settings.h"
#include "cli/exit_codes.h"
#include "cli/output_files.h"
#include "cli/record_rule_options.h"
#include "cli/tune_output.h"
#include "frontend/column_settings.h"
#include "frontend/messages.h"
#include "frontend/record_check_settings.h"
#include "frontend/service_connection.h"
#include "frontend/settings.h"
#include "quality/fit_verdict.h"
#include "quality/held_out.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <unistd.h>

namespace ventrix {

namespace {

// Windows tried at 10 records a second, in records; scaled with the rate.
constexpr int lowPassAt10Hz[] = {90, 180, 360, 720};
constexpr CoordinateMode allModes[] = {CoordinateMode::HXY, CoordinateMode::XY, CoordinateMode::H,
                                       CoordinateMode::None};

// Records `seconds` long at `rateHz`, rounded down to whole windows of 18 (at least 18).
int windowRecords(double records) {
    return std::max(18, static_cast<int>(records) / 18 * 18);
}

struct Grid {
    std::vector<int> lowPass;
    std::vector<int> highPass;
};

Grid gridFor(double rateHz) {
    Grid grid;
    for (const int records : lowPassAt10Hz) {
        const int width = windowRecords(records * rateHz / 10);
        if (std::find(grid.lowPass.begin(), grid.lowPass.end(), width) == grid.lowPass.end()) {
            grid.lowPass.push_back(width);
        }
    }
    // No smoothing, and about a third of a second.
    grid.highPass = {0, std::max(2, static_cast<int>(std::lround(rateHz / 3)))};
    return grid;
}

// Streams the survey once for `settings` and fits it at every ridge weight; the row without
// ridge and the row of the weight chosen.
void tryOne(const RunSettings& settings, const RunConfig& config, CoefficientService* service,
            const BandPassBand& band, const SurveyHeights& heights, std::vector<TuneRow>& rows) {
    RunState run;
    resetRunState(run);
    run.settings = settings;
    HeldOutSums sums;
    run.heldOut = &sums;
    TuneRow row;
    row.mode = settings.coordinateMode;
    row.highPass = settings.dataWidth;
    row.fieldScaled = settings.fieldScaled;
    row.heldOutStd = row.heldOutRatio = row.inSampleRatio = row.smallestPivot = row.beyondAltitude =
        std::nan("");
    if (!runCompensation(run, config, nullptr)) {
        row.lowPass = settings.coordinateWidth;
        rows.push_back(row);
        return;
    }
    row.lowPass = run.settings.coordinateWidth;
    const RunBeforeFinalising before{run.normal, run.totals};
    double ridge = 0;
    ValidationResult best;
    std::vector<RidgeTrial> trials;
    std::string error;
    chooseRidge(run, before, sums, config, service, band, ridge, best, trials, error, &heights);
    auto fill = [&](TuneRow r, const RidgeTrial& t, bool automatic) {
        r.ridgeAuto = automatic;
        r.ridge = t.ridge;
        r.heldOutStd = t.heldOutStd;
        r.beyondAltitude = t.heldOutStdBeyondAltitude;
        r.heldOutRatio = t.heldOutRatio;
        r.inSampleRatio = t.inSampleRatio;
        r.smallestPivot = t.smallestPivot;
        rows.push_back(r);
    };
    if (trials.empty()) {
        rows.push_back(row);
        return;
    }
    fill(row, trials.front(), false);
    const auto chosen = std::find_if(trials.begin(), trials.end(),
                                     [&](const RidgeTrial& t) { return t.ridge == ridge; });
    fill(row, chosen != trials.end() ? *chosen : trials.front(), true);
}

// The Earth's vertical gradient over the survey (nT per altitude unit) as a fit with the
// altitude column in `mode` finds it; not-a-number when it cannot.
double verticalGradient(RunSettings settings, CoordinateMode mode, double rateHz,
                        const RunConfig& config, CoefficientService* service) {
    RunState run;
    resetRunState(run);
    settings.coordinateMode = mode;
    settings.outputLevel = OutputLevel::Dynamic;
    settings.coordinateWidth = windowRecords(360 * rateHz / 10);
    settings.dataWidth = 0;
    run.settings = settings;
    if (checkRunSettings(settings) != SettingsProblem::None ||
        !runCompensation(run, config, nullptr)) {
        return std::nan("");
    }
    finaliseCoefficients(run, config, service);
    return altitudeGradientSolved(run) ? run.altitudeGradient : std::nan("");
}

// Whether the altitudes take more than one value.
bool altitudeChanges(const std::vector<float>& altitudes) {
    const auto first =
        std::find_if(altitudes.begin(), altitudes.end(), [](float a) { return std::isfinite(a); });
    return std::any_of(first, altitudes.end(),
                       [&](float a) { return std::isfinite(a) && a != *first; });
}

// What every fit of the search shares: the run's configuration, the service, the band of the
// held-out check and the survey's altitudes.
struct TuneTrial {
    const RunConfig& config;
    CoefficientService* service;
    const BandPassBand& band;
    const SurveyHeights& heights;
};

// The input modes worth trying. A survey whose altitude changes carries the Earth's vertical
// gradient into the band with every pitch, and a mode without the altitude column can take some
// of it for interference: its held-out std then improves while its terms move away from the
// aircraft's. So the fits are ranked by what they leave beyond the gradient times the
// band-passed altitude, the gradient found once by a fit with the altitude column, the same for
// every mode. A mode with the altitude column is not tried when the altitude never changes.
std::vector<CoordinateMode> modesToTry(const ColumnRequest& request, const std::string& survey,
                                       const ColumnMap& columns, bool heightChanges) {
    std::vector<CoordinateMode> modes;
    for (const CoordinateMode mode : allModes) {
        // A mode that needs a column the file does not have ('-') is not tried.
        ColumnMap unused;
        std::string refused;
        std::string chosen;
        if (columns.active && !resolveRunColumns(request, survey, mode, unused, refused, chosen)) {
            continue;
        }
        if (heightChanges || !hasAltitudeColumn(mode)) {
            modes.push_back(mode);
        }
    }
    return modes;
}

// Fits `base` with every mode of `modes` and every width of `grid`, with and without field
// scaling, each with and without ridge; draws the count tried on `err` with `showProgress`.
std::vector<TuneRow> tryEvery(const RunSettings& base, const std::vector<CoordinateMode>& modes,
                              const Grid& grid, const TuneTrial& trial, bool showProgress,
                              std::ostream& err) {
    const std::size_t total = modes.size() * grid.lowPass.size() * grid.highPass.size() * 2;
    std::vector<TuneRow> rows;
    std::size_t tried = 0;
    for (const CoordinateMode mode : modes) {
        for (const int lowPass : grid.lowPass) {
            for (const int highPass : grid.highPass) {
                for (const bool fieldScaled : {false, true}) {
                    RunSettings s = base;
                    s.coordinateMode = mode;
                    s.outputLevel = OutputLevel::Dynamic;
                    s.coordinateWidth = lowPass;
                    s.dataWidth = highPass;
                    s.fieldScaled = fieldScaled;
                    if (checkRunSettings(s) == SettingsProblem::None) {
                        tryOne(s, trial.config, trial.service, trial.band, trial.heights, rows);
                    }
                    if (showProgress) {
                        err << "\rtune: " << ++tried << " of " << total << " settings tried"
                            << std::flush;
                    }
                }
            }
        }
    }
    if (showProgress) {
        err << "\r" << std::string(40, ' ') << "\r" << std::flush;
    }
    return rows;
}

// Best first; fits that could not be checked last; ties keep the order tried. A mode without
// the altitude column on a flight whose band-passed altitude (`altitudeBand`, m) is not
// negligible takes part of the vertical gradient for interference, which compute's verdict
// cautions against: such a fit ranks after every other, so it is never recommended there.
void rankRows(std::vector<TuneRow>& rows, double altitudeBand) {
    auto takesGradient = [altitudeBand](const TuneRow& r) {
        const double inSampleStd = r.heldOutStd * r.heldOutRatio / r.inSampleRatio;
        return !hasAltitudeColumn(r.mode) && verticalGradientMatters(altitudeBand, inSampleStd);
    };
    std::stable_sort(rows.begin(), rows.end(), [&](const TuneRow& a, const TuneRow& b) {
        if (std::isfinite(a.heldOutStd) != std::isfinite(b.heldOutStd)) {
            return std::isfinite(a.heldOutStd);
        }
        if (takesGradient(a) != takesGradient(b)) {
            return !takesGradient(a);
        }
        return tuneScore(a) < tuneScore(b);
    });
}

} // namespace

TuneCommand::TuneCommand(CLI::App& app) {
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
    m_command->add_option("survey", m_survey, "Survey file (or gzip; '-': standard input)")
        ->required()
        ->type_name("FILE");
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
    const std::string& survey = input.readPath();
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
    if (!resolveCommandColumns(request, survey, CoordinateMode::None, base.columns, err) ||
        !readCommandRecordChecks(layered, base.recordChecks, err)) {
        return ExitBadParameters;
    }
    const auto connection = openCommandService(settings, err);
    if (connection == nullptr) {
        return ExitFailure;
    }
    SurveyHeights heights;
    int openError = 0;
    if (!readAltitudes(survey, base.columns, base.recordChecks, heights.altitudes, openError)) {
        err << "ventrix: No input file: '" << m_survey << "': " << std::strerror(openError) << "\n";
        return ExitNoInputFile;
    }
    const std::vector<CoordinateMode> modes =
        modesToTry(request, survey, base.columns, altitudeChanges(heights.altitudes));
    for (const CoordinateMode mode : modes) {
        if (hasAltitudeColumn(mode)) {
            heights.gradient =
                verticalGradient(base, mode, m_rateHz, settings.run, connection->service());
            break;
        }
    }
    const TuneTrial trial{settings.run, connection->service(), band, heights};
    std::vector<TuneRow> rows = tryEvery(base, modes, gridFor(m_rateHz), trial,
                                         !m_quiet && ::isatty(STDERR_FILENO) == 1, err);
    double altitudeBand = std::nan("");
    altitudeBandStd(survey, base.columns, base.recordChecks, band, altitudeBand, openError);
    rankRows(rows, altitudeBand);
    return writeOutputs(rows, out, err);
}

int TuneCommand::checkOptions(const BandPassBand& band, const std::string& survey,
                              std::ostream& err) const {
    if (!std::isfinite(m_rateHz) || !(m_rateHz > 2 * band.highHz)) {
        err << "ventrix: --rate must be a number of records per second above " << 2 * band.highHz
            << "\n";
        return ExitBadParameters;
    }
    std::error_code notRegular;
    if (!std::filesystem::is_regular_file(survey, notRegular)) {
        err << "ventrix: No input file: '" << m_survey
            << "' is not a regular file that can be read twice\n";
        return ExitNoInputFile;
    }
    if (!m_jsonPath.empty() && m_jsonPath != "-" && sameFile(m_jsonPath, m_survey)) {
        err << "ventrix: --json '" << m_jsonPath << "' is the survey file itself\n";
        return ExitBadParameters;
    }
    return ExitValid;
}

int TuneCommand::writeOutputs(const std::vector<TuneRow>& rows, std::ostream& out,
                              std::ostream& err) const {
    const bool found = !rows.empty() && std::isfinite(rows.front().heldOutStd);
    std::ostream& tableOut = m_jsonPath == "-" ? err : out;
    tableOut << tuneTable(rows, m_survey) << std::flush;
    int status = found ? ExitValid : ExitFailure;
    if (!m_jsonPath.empty()) {
        const std::string text = tuneJson(rows, m_survey, m_rateHz);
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
