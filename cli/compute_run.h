#pragma once

#include "cli/compute_settings.h"
#include "frontend/service_connection.h"
#include "quality/fit_verdict.h"
#include "quality/held_out.h"
#include "solver/run_state.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace ventrix {

// What a computation found besides the report: its messages, the held-out check and the
// standard errors of the terms.
struct ComputeFindings {
    std::vector<std::string> warnings; // the report is valid when there are none
    std::vector<std::string> notices;
    std::vector<std::string> cautions; // what a valid report should be read with
    ValidationResult validation;
    bool validated = false; // the held-out check was made; `validation` holds it
    Coefficients standardErrors{};
    bool errorsEstimated = false; // `standardErrors` holds the terms' standard errors (nT)
    FitVerdict verdict;
};

// Computes `run`, its settings read: reads the survey (drawing the bar on `err` unless
// settings.quiet or `err` is no terminal), picks the ridge weight with --ridge auto, finalises
// the coefficients through `connection`, writes the report into run.report, makes the held-out
// check (band-passed at `rateHz` records per second) when asked and the fit stands on its own,
// and estimates the terms' standard errors from it. Returns 0, or the exit code with the reason
// on `err` when the survey could not be read.
int computeSurvey(RunState& run, const ComputeSettings& settings, ServiceConnection& connection,
                  double rateHz, ComputeFindings& findings, std::ostream& err);

} // namespace ventrix
