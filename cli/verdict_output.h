#pragma once

#include "quality/band_pass.h"
#include "quality/fit_verdict.h"
#include "solver/run_state.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ventrix {

// Judges a finalised `compute` run (see judgeRun). `warnings` holds the report's problems on the
// way in and every reason that makes it not valid on the way out; `cautions` receives the
// caution reasons' texts. `validation`, `before` and `residuals` are null when the held-out
// check was not made.
FitVerdict judgeComputeRun(const RunState& run, std::vector<std::string>& warnings,
                           std::vector<std::string>& cautions, const ValidationResult* validation,
                           const NormalTotals* before, const WindowResidualSums* residuals,
                           double taperExponent, const BandPassBand& band);

// The exit status of an outcome: 0 valid or caution, 4 not valid, 5 nothing to compensate.
int verdictExitCode(const FitVerdict& verdict);

// The JSON's `reasons`: code, outcome, part (empty when none is named) and text of each.
nlohmann::json verdictReasonsJson(const FitVerdict& verdict);

// The JSON's `interferenceTest`: chiSquare, limit and terms; null when the test was not made.
nlohmann::json interferenceTestJson(const FitVerdict& verdict);

} // namespace ventrix
