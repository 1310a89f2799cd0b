#include "cli/tune_run.h"

#include "frontend/column_settings.h"
#include "frontend/messages.h"
#include "quality/fit_verdict.h"
#include "quality/held_out.h"
#include "quality/survey_heights.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"

#include <algorithm>
#include <cmath>
#include <ostream>

namespace ventrix {

namespace {

// Windows tried at 10 records a second, in records; scaled with the rate.
constexpr int lowPassAt10Hz[] = {90, 180, 360, 720};
constexpr CoordinateMode allModes[] = {CoordinateMode::HXY, CoordinateMode::XY, CoordinateMode::H,
                                       CoordinateMode::None};
// The README's widths at 10 records a second, the setting every choice is weighed against.
constexpr int readmeLowPassAt10Hz = 360;
constexpr int readmeHighPassAt10Hz = 9;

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

// What every fit of the search shares: the run's configuration, the service, the band of the
// held-out check and the survey's altitudes.
struct TuneTrial {
    const RunConfig& config;
    CoefficientService* service;
    const BandPassBand& band;
    const SurveyHeights& heights;
};

// Streams the survey once for `settings` and fits it at every ridge weight; the row without
// ridge, and the row of the weight --ridge auto chose when that is not 0.
void tryOne(const RunSettings& settings, const TuneTrial& trial, bool readme,
            std::vector<TuneRow>& rows) {
    RunState run;
    resetRunState(run);
    run.settings = settings;
    HeldOutSums sums;
    run.heldOut = &sums;
    TuneRow row;
    row.mode = settings.coordinateMode;
    row.highPass = settings.dataWidth;
    row.fieldScaled = settings.fieldScaled;
    row.readme = readme;
    row.heldOutStd = row.heldOutRatio = row.inSampleRatio = row.smallestPivot = row.beyondAltitude =
        std::nan("");
    if (!runCompensation(run, trial.config, nullptr)) {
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
    chooseRidge(run, before, sums, trial.config, trial.service, trial.band, ridge, best, trials,
                error, &trial.heights);
    auto fill = [&](TuneRow r, const RidgeTrial& t, bool automatic) {
        r.ridgeAuto = automatic;
        r.ridge = t.ridge;
        r.heldOutStd = t.heldOutStd;
        r.beyondAltitude = t.heldOutStdBeyondAltitude;
        r.heldOutRatio = t.heldOutRatio;
        r.inSampleRatio = t.inSampleRatio;
        r.smallestPivot = t.smallestPivot;
        r.partScores = t.partStdsBeyondAltitude.size() == t.partStds.size()
                           ? t.partStdsBeyondAltitude
                           : t.partStds;
        rows.push_back(r);
    };
    if (trials.empty()) {
        rows.push_back(row);
        return;
    }
    fill(row, trials.front(), false);
    const auto chosen = std::find_if(trials.begin(), trials.end(),
                                     [&](const RidgeTrial& t) { return t.ridge == ridge; });
    if (chosen != trials.end() && chosen->ridge > 0) {
        row.readme = false;
        fill(row, *chosen, true);
    }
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

// `base` in `mode` at the widths given, all 16 terms, without ridge.
RunSettings settingFor(const RunSettings& base, CoordinateMode mode, int lowPass, int highPass,
                       bool fieldScaled) {
    RunSettings s = base;
    s.coordinateMode = mode;
    s.outputLevel = OutputLevel::Dynamic;
    s.coordinateWidth = lowPass;
    s.dataWidth = highPass;
    s.fieldScaled = fieldScaled;
    return s;
}

// Fits `base` with every mode of `modes` and every width of `grid`, with and without field
// scaling, each with and without ridge, then the README's setting where its mode is tried;
// draws the count tried on `err` with `showProgress`.
std::vector<TuneRow> tryEvery(const RunSettings& base, const std::vector<CoordinateMode>& modes,
                              const Grid& grid, double rateHz, const TuneTrial& trial,
                              bool showProgress, std::ostream& err) {
    std::vector<RunSettings> settings;
    for (const CoordinateMode mode : modes) {
        for (const int lowPass : grid.lowPass) {
            for (const int highPass : grid.highPass) {
                for (const bool fieldScaled : {false, true}) {
                    settings.push_back(settingFor(base, mode, lowPass, highPass, fieldScaled));
                }
            }
        }
    }
    const bool readme = std::find(modes.begin(), modes.end(), CoordinateMode::HXY) != modes.end();
    if (readme) {
        settings.push_back(settingFor(
            base, CoordinateMode::HXY, windowRecords(readmeLowPassAt10Hz * rateHz / 10),
            std::max(2, static_cast<int>(std::lround(readmeHighPassAt10Hz * rateHz / 10))), false));
    }
    std::vector<TuneRow> rows;
    for (std::size_t i = 0; i < settings.size(); ++i) {
        if (checkRunSettings(settings[i]) == SettingsProblem::None) {
            tryOne(settings[i], trial, readme && i + 1 == settings.size(), rows);
        }
        if (showProgress) {
            err << "\rtune: " << i + 1 << " of " << settings.size() << " settings tried"
                << std::flush;
        }
    }
    if (showProgress) {
        err << "\r" << std::string(40, ' ') << "\r" << std::flush;
    }
    return rows;
}

} // namespace

bool runTune(const TuneInputs& inputs, std::vector<TuneRow>& rows, int& openError,
             std::ostream& err) {
    const RunSettings& base = inputs.base;
    SurveyHeights heights;
    double altitudeBand = std::nan("");
    if (!readSurveyHeights(base.inputPath, base.columns, base.recordChecks, inputs.band,
                           heights.altitudes, altitudeBand, openError)) {
        return false;
    }
    const std::vector<CoordinateMode> modes = modesToTry(
        inputs.request, base.inputPath, base.columns, altitudeChanges(heights.altitudes));
    for (const CoordinateMode mode : modes) {
        if (hasAltitudeColumn(mode)) {
            heights.gradient =
                verticalGradient(base, mode, inputs.rateHz, inputs.config, inputs.service);
            break;
        }
    }
    const TuneTrial trial{inputs.config, inputs.service, inputs.band, heights};
    rows = tryEvery(base, modes, gridFor(inputs.rateHz), inputs.rateHz, trial, inputs.showProgress,
                    err);
    rankTuneRows(rows, altitudeBand);
    return true;
}

void rankTuneRows(std::vector<TuneRow>& rows, double altitudeBand) {
    for (TuneRow& r : rows) {
        const double inSampleStd = r.heldOutStd * r.heldOutRatio / r.inSampleRatio;
        r.takesGradient =
            !hasAltitudeColumn(r.mode) && verticalGradientMatters(altitudeBand, inSampleStd);
    }
    std::stable_sort(rows.begin(), rows.end(), [&](const TuneRow& a, const TuneRow& b) {
        if (std::isfinite(a.heldOutStd) != std::isfinite(b.heldOutStd)) {
            return std::isfinite(a.heldOutStd);
        }
        if (a.takesGradient != b.takesGradient) {
            return !a.takesGradient;
        }
        return tuneScore(a) < tuneScore(b);
    });
}

} // namespace ventrix
