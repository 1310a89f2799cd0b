#pragma once

#include "solver/run_state.h"

#include <string>

namespace ventrix {

// The numbers of the run's report in its order, each as the report prints it, with the name
// of its term and its unit, one a line (CR LF ends, as the report's): what the report's
// unlabelled lines mean without the README at hand.
std::string labelledReport(const RunState& run);

} // namespace ventrix
