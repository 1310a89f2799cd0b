#pragma once

#include "quality/band_pass.h"
#include "quality/held_out.h"
#include "quality/survey_heights.h"
#include "quality/verdict.h"
#include "solver/run_state.h"
#include "solver/validation.h"

#include <string>
#include <vector>

namespace ventrix {

// The verdict's figures of a finalised run: `reportProblems` (the warnings that make the report
// not valid), the held-out check (`validation`, null when none was made), the test of measurable
// interference from the streamed totals `before` and the window residuals (both null when not
// kept; `taperExponent` of the run), and the band-passed altitude std (m; not-a-number when not
// measured).
FitVerdictFigures verdictFigures(const RunState& run,
                                 const std::vector<std::string>& reportProblems,
                                 const ValidationResult* validation, const NormalTotals* before,
                                 const WindowResidualSums* residuals, double taperExponent,
                                 double altitudeBandStd);

// Judges a finalised run from those figures (see judgeFit); in a mode without the altitude
// column of a checked run the survey is read once more for its band-passed altitude (`band`).
FitVerdict judgeRun(const RunState& run, const std::vector<std::string>& reportProblems,
                    const ValidationResult* validation, const NormalTotals* before,
                    const WindowResidualSums* residuals, double taperExponent,
                    const BandPassBand& band);

// "verdict: caution (heldOutPartWorse Line 1020, verticalGradient)": the outcome and the codes
// of its reasons in one line, no line end.
std::string fitVerdictLine(const FitVerdict& verdict);

} // namespace ventrix
