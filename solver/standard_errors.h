#pragma once

#include "solver/run_state.h"
#include "solver/validation.h"

namespace ventrix {

// Standard errors of the 16 terms of a fit, nT, in term order; terms not solved for are 0.
//
// With A the nuisance-eliminated normal matrix of the kept terms as the windows summed it, each
// row entering about nine windows with its taper weights, and residuals independent from
// record to record before the data filter: cov(c) = v * f * s * A^-1, where v is the variance
// of the filtered residuals (`residualVariance`, nT^2, as windowResidualVariance gives it), f
// what the filter of `dataWidth` taps hides of their variance at low frequency (the long-run
// variance of filtered white noise over its variance: 1 / sum of the squared taps) and s the
// sum of the taper weights a row takes in the windows over it (nine times the mean weight of a
// window). The soft and dynamic terms are scaled as the report scales them (`reportFactor`, v
// over the mean total field). False when A cannot be inverted.
bool standardErrors(const NormalTotals& totals, int keptTerms, double taperExponent,
                    int windowLength, int dataWidth, double residualVariance, double reportFactor,
                    Coefficients& errors);

// What honestErrors allows for, term by term.
struct ErrorParts {
    // The variance the noise gives (the formula of standardErrors) and the one the windows'
    // own scores give (what the fit leaves, noise or not), nT^2 in the solved terms' units.
    std::array<double, solvedTerms> noiseVariance{};
    std::array<double, solvedTerms> scoreVariance{};
    // The ridge's pull, the regularised term less the plain one, nT (0 without a ridge).
    std::array<double, solvedTerms> ridgeShift{};
};

// Standard errors of the 16 terms that hold when the model lacks something and with a ridge,
// nT, in term order (terms not solved for are 0): for each term the square root of the larger
// of the noise variance (v * f * s * R^-1 A R^-1, v from `residualVariance` as for
// standardErrors) and the variance of the summed window scores (R^-1 M R^-1, with M the
// Bartlett-weighted sum over pairs of bins of `sums` less than 2 * (windowLength + dataWidth)
// records apart of their scores g = b - A c at the plain solution c), plus the square of the
// ridge's shift; R = A, or A with each diagonal grown by `ridge` times itself. Scaled by
// `reportFactor` for the soft and dynamic terms. False when A or R cannot be inverted.
bool honestErrors(const NormalTotals& totals, int keptTerms, double taperExponent, int windowLength,
                  int dataWidth, double residualVariance, double ridge, const HeldOutSums& sums,
                  double reportFactor, Coefficients& errors, ErrorParts* parts = nullptr);

// The variance v * f * s the noise gives a fit of the normal matrix A through A^-1 (see
// standardErrors), nT^2: `residualVariance` per filtered record, the filter of `dataWidth` taps
// and the taper weights a row takes in the windows of `windowLength` records over it.
double rowNoiseVariance(double residualVariance, double taperExponent, int windowLength,
                        int dataWidth);

// 1 / sum of h^2 over the taps h (summing to 1) of the data filter of `dataWidth` taps; 1
// without a filter.
double filterVarianceFactor(int dataWidth, double taperExponent);

// The residual variance per filtered record of the plain fit of the kept terms (no ridge), nT^2:
// the windows' weighted residual sum of squares, RSS = y'y - c'b at the solution c of A c = b,
// over its degrees of freedom, the summed weights less the weighted share the nuisance columns
// of each window and the kept terms take. False when the system cannot be solved or no
// degree of freedom is left.
bool windowResidualVariance(const NormalTotals& totals, int keptTerms,
                            const WindowResidualSums& residuals, double& variance);

} // namespace ventrix
