#pragma once

#include "solver/coefficient_exchange.h"
#include "solver/run_state.h"

namespace ventrix {

// Turns the summed normal equations of a streamed run into the reported coefficients: scales
// the right-hand side by 1/taperExponent, restricts the system to the kept terms, solves it
// (and the 17-term system for the altitude gradient when altitude is a column), replaces the
// sums by means, picks the normalising field (averageField when above 0, else the mean total
// field), has the hard terms finished by `service` (null: none is asked) and scales the soft
// and dynamic terms for the report. run.exchange tells whether the hard terms are finished.
void finaliseCoefficients(RunState& run, const RunConfig& config, CoefficientService* service);

} // namespace ventrix
