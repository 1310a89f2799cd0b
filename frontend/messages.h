#pragma once

#include "solver/run_driver.h"
#include "solver/run_state.h"

#include <string>
#include <vector>

namespace ventrix {

// Which rule of the settings check failed, in words that name the dialog's fields.
std::string describeSettingsProblem(SettingsProblem problem);

// Why a run did not start or could not read its file, in words.
std::string describeRunFailure(const RunState& run);

// Why a written report is not a valid result, one sentence each: the service gave no complete
// answer, the solve left unknowns, or the file held no data record. Empty for a valid report.
std::vector<std::string> reportWarnings(const RunState& run, const std::string& serviceError);

} // namespace ventrix
