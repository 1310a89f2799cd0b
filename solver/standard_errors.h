#pragma once

#include "solver/run_state.h"

namespace ventrix {

// Standard errors of the 16 terms of a fit, nT, in term order; terms not solved for are 0.
//
// With A the nuisance-eliminated normal matrix of the kept terms as the windows summed it, each
// row entering about nine windows with its taper weights, and residuals independent from row
// to row with variance `residualVariance` (nT^2): cov(c) = residualVariance * s * A^-1, where
// s is the sum of the taper weights a row takes in the windows over it (nine times the mean
// weight of a window). The soft and dynamic terms are scaled as the report scales them
// (`reportFactor`, v over the mean total field). False when A cannot be inverted.
bool standardErrors(const NormalTotals& totals, int keptTerms, double taperExponent,
                    int windowLength, double residualVariance, double reportFactor,
                    Coefficients& errors);

} // namespace ventrix
