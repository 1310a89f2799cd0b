#pragma once

#include "frontend/settings.h"
#include "quality/fit_verdict.h"
#include "quality/held_out.h"
#include "solver/run_state.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ventrix {

// A number of the result, or null when it is not a finished result.
nlohmann::json resultNumber(double value, bool finished);

// What the JSON carries beside the report's own numbers.
struct JsonExtras {
    const ValidationResult* validation = nullptr; // null: no held-out check was made
    std::vector<std::string> cautions;
    bool ridgeAuto = false;
    const Coefficients* standardErrors = nullptr; // null: not estimated
    const FitVerdict* verdict = nullptr;
};

// The JSON document of a run with its `warnings` and `notices`, its "lines" left empty (see
// jsonText). The format's name and version come first: a program reading it checks these
// first; the version goes up when a key changes meaning or goes away.
nlohmann::json reportJson(const RunState& run, const FrontEndSettings& settings,
                          const std::vector<std::string>& warnings,
                          const std::vector<std::string>& notices, const JsonExtras& extras);

// The JSON text of a run, as `ventrix compute --json` writes it, ending in a line end.
std::string jsonText(const RunState& run, const FrontEndSettings& settings,
                     const std::vector<std::string>& warnings,
                     const std::vector<std::string>& notices, const JsonExtras& extras);

} // namespace ventrix
