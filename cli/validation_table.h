#pragma once

#include "quality/held_out.h"
#include "solver/run_state.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ventrix {

// The line --ridge auto prints: the held-out std of each weight tried and the one chosen.
std::string ridgeChoice(const std::vector<RidgeTrial>& trials, bool chosen, double ridge);

// The `standardErrors` object of the JSON, shaped as `coefficients`; null for terms not solved.
nlohmann::json standardErrorsJson(const Coefficients& errors, int keptTerms);

// The terms whose standard error exceeds their magnitude, as a notice; empty when none does.
std::string poorlyDeterminedTerms(const Coefficients& coefficients, const Coefficients& errors,
                                  int keptTerms);

// What the standard errors cannot allow for in this run, for the JSON: in a mode without the
// altitude column while the altitude changes, the Earth's vertical gradient over the altitude
// the manoeuvres move is taken into the terms and leaves no residual to show it. Empty when
// nothing is left out.
std::string standardErrorsLeaveOut(const RunState& run);

// The `validation` object of the JSON.
nlohmann::json validationJson(const ValidationResult& result);

} // namespace ventrix
