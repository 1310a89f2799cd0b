#pragma once

#include "cli/compute_run.h"
#include "cli/compute_settings.h"
#include "solver/run_state.h"

#include <iosfwd>
#include <string>

namespace ventrix {

// Where a computation writes its report (`reportPath`; empty or "-": standard output) and its
// JSON (settings.jsonPath). Refused before anything is read: the report must never replace the
// survey it came from. Returns 0, or the exit code with the reason on `err`.
int checkComputeOutputs(const std::string& survey, const std::string& reportPath,
                        const std::string& jsonPath, std::ostream& err);

// What writeComputeOutputs did.
struct ComputeWritten {
    int status = 0;            // the exit code of the computation so far
    bool reportToFile = false; // the report went to its file, not to standard output
};

// Writes the report of `run` to `reportPath` (a report that is not valid only with
// settings.keepInvalid, else to standard output), its JSON and its labelled numbers, then the
// held-out table, the notices, warnings and cautions on `err`.
ComputeWritten writeComputeOutputs(const RunState& run, const ComputeSettings& settings,
                                   const std::string& reportPath, const ComputeFindings& findings,
                                   std::ostream& out, std::ostream& err);

} // namespace ventrix
