#pragma once

#include "solver/run_state.h"

namespace ventrix {

// Writes the report of a finalised run into run.report: the normalising field and the
// coefficient block, the run's parameters and survey lines, the solver diagnostics, the
// averages and the correction formula. Every line ends with CR LF. The text grows as needed,
// so long paths, many survey lines or huge numbers are never cut.
void writeReport(RunState& run);

} // namespace ventrix
