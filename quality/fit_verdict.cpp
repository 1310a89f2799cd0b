/*
 * Turns a finalised run and its optional checks into a verdict, and a verdict into one line of
 * text. judgeRun measures the band-passed altitude when the verdict needs it, has verdictFigures
 * gather the run's numbers into one structure, and passes that to judgeFit, which decides the
 * outcome. Inputs given as null leave their figures at that structure's defaults. fitVerdictLine
 * works on the finished verdict alone.
 */
#include "quality/fit_verdict.h"

#include "quality/quality_figures.h"
#include "quality/survey_heights.h"
#include "solver/standard_errors.h"

#include <cmath>

namespace ventrix {

FitVerdictFigures verdictFigures(const RunState& run,
                                 const std::vector<std::string>& reportProblems,
                                 const ValidationResult* validation, const NormalTotals* before,
                                 const WindowResidualSums* residuals, double taperExponent,
                                 double altitudeBand) {
    FitVerdictFigures f;
    f.reportProblems = reportProblems;
    const RunSettings& s = run.settings;
    if (validation != nullptr) {
        f.checked = true;
        f.inSampleRatio = validation->inSampleRatio();
        f.heldOutRatio = validation->heldOutRatio();
        f.compensatedBandStd = validation->pooledInSample.after.standardDeviation;
        for (const HeldOutFigures& part : validation->parts) {
            f.parts.push_back({part.name, part.fitted, part.heldOut.improvementRatio});
        }
    }
    double variance = 0;
    // The null tests must come first because both pointers are dereferenced in the last condition,
    // which also supplies the variance the chi-square is scaled with. If one condition fails, the
    // terms and the chi-square keep their defaults.
    if (before != nullptr && residuals != nullptr &&
        windowResidualVariance(*before, run.values.keptTerms, *residuals, variance)) {
        f.terms = run.values.keptTerms;
        f.interferenceChiSquare = interferenceChiSquare(
            *before, run.values.keptTerms, taperExponent, s.coordinateWidth, s.dataWidth, variance);
    }
    f.solved16 = run.diagnostics16.remaining == 0;
    f.smallestPivot = run.diagnostics16.smallestPivot;
    const CoordinateMode mode = s.coordinateMode;
    f.modeHasAltitude = hasAltitudeColumn(mode);
    // The option's word: the fiducial mode has no name of its own in the report.
    f.modeName = mode == CoordinateMode::None ? "fiducial" : modeName(mode);
    f.altitudeBandStd = altitudeBand;
    // The order here must match ranges.lowest and ranges.highest, which the loop below reads with
    // the same index.
    const bool used[3] = {hasAltitudeColumn(mode), !hasFiducialColumn(mode),
                          !hasFiducialColumn(mode)};
    const char* names[3] = {"altitude", "longitude", "latitude"};
    const ColumnRanges& ranges = run.ranges;
    for (int i = 0; i < 3; ++i) {
        // A single record trivially has equal lowest and highest values, so at least two are
        // needed before a column counts as constant.
        if (used[i] && ranges.records > 1 && ranges.lowest[i] == ranges.highest[i]) {
            f.constantColumns.push_back({names[i], ranges.lowest[i]});
        }
    }
    return f;
}

FitVerdict judgeRun(const RunState& run, const std::vector<std::string>& reportProblems,
                    const ValidationResult* validation, const NormalTotals* before,
                    const WindowResidualSums* residuals, double taperExponent,
                    const BandPassBand& band) {
    double altitudeBand = std::nan("");
    int openError = 0;
    // Only a checked fit has the compensated in-band std the altitude is weighed against.
    if (validation != nullptr && reportProblems.empty() &&
        !hasAltitudeColumn(run.settings.coordinateMode) &&
        !altitudeBandStd(run.settings.inputPath, run.settings.columns, run.settings.recordChecks,
                         band, altitudeBand, openError)) {
        // A failed read does not stop the verdict: the value is reset, so the altitude counts as
        // not measured.
        altitudeBand = std::nan("");
    }
    return judgeFit(verdictFigures(run, reportProblems, validation, before, residuals,
                                   taperExponent, altitudeBand));
}

std::string fitVerdictLine(const FitVerdict& verdict) {
    std::string line = std::string("verdict: ") + verdictName(verdict.outcome);
    std::string codes;
    for (const FitVerdictReason& reason : verdict.reasons) {
        codes += (codes.empty() ? "" : ", ") + reason.code +
                 (reason.part.empty() ? "" : " " + reason.part);
    }
    return codes.empty() ? line : line + " (" + codes + ")";
}

} // namespace ventrix
