#pragma once

#include "solver/run_state.h"
#include "solver/validation.h"

#include <limits>
#include <string>
#include <vector>

namespace ventrix {

// What a calibration's fit comes to, worst first in what it asks of the surveyor.
enum class VerdictOutcome : int {
    Valid = 0,               // the fit removes the aircraft's field
    Caution = 1,             // it does, with a named doubt
    NothingToCompensate = 2, // no measurable interference: apply no correction
    NotValid = 3,            // it makes the field worse or cannot be determined
};

// "valid", "caution", "nothingToCompensate", "notValid": the JSON's words.
const char* verdictName(VerdictOutcome outcome);

// The smallest pivot of the 16-term solve below which some combination of terms was hardly
// excited by the flight. One threshold for compute, apply's verdict, the report's labels and the
// dialog. On generated flights whose truth is known, fits judged on another flight of the same
// aircraft were poor in most cases below 1e-5 and seldom above it (see the README's table).
constexpr double pivotThreshold = 1e-5;

// A typical size of the Earth's vertical gradient, nT/m (it is about -0.02 to -0.03), for
// judging how much a fit without the altitude column may have taken for interference.
constexpr double typicalVerticalGradient = 0.025;

// The share of the compensated in-band std above which the vertical gradient times the
// band-passed altitude is no longer negligible: a fifth is where a fit without the altitude
// column started to move its terms measurably away from the aircraft's on generated flights.
constexpr double gradientShare = 0.2;

// Whether the Earth's vertical gradient, at typicalVerticalGradient times the band-passed
// altitude std (m), is not negligible beside the compensated in-band std (nT).
bool verticalGradientMatters(double altitudeBandStd, double compensatedBandStd);

// The significance of the test that the interference is measurable: a fit of noise alone would
// pass the limit once in a thousand flights.
constexpr double noInterferenceQuantile = 0.999;

// The chi-square value that a sum of `terms` squared standard normal values exceeds with
// probability 1 - noInterferenceQuantile (Wilson-Hilferty's cube-root normal form: within 2 %
// of the exact quantile from 3 terms up, 0.4 % at 16).
double chiSquareLimit(int terms);

// The Wald statistic of the hypothesis that every kept term is 0: c' cov(c)^-1 c for the plain
// solution c of the nuisance-eliminated normal equations, with cov(c) as standardErrors forms it
// (`residualVariance` nT^2 per filtered record, the data filter of `dataWidth` taps, windows of
// `windowLength` records tapered with `taperExponent`). Not-a-number when the system cannot be
// solved or the variance is not positive.
double interferenceChiSquare(const NormalTotals& totals, int keptTerms, double taperExponent,
                             int windowLength, int dataWidth, double residualVariance);

// One part of the held-out check as the verdict sees it.
struct FitVerdictPart {
    std::string name;
    bool fitted = false;
    double heldOutRatio = std::numeric_limits<double>::quiet_NaN();
};

// A position or altitude column the mode uses that never changed, and its one value.
struct ConstantColumn {
    std::string name; // "altitude", "longitude", "latitude"
    double value = 0;
};

// The run's figures the verdict is made from. Not-a-number stands for a figure not found.
struct FitVerdictFigures {
    std::vector<std::string> reportProblems; // why the report itself is not a result
    bool checked = false;                    // the held-out check was made
    double inSampleRatio = std::numeric_limits<double>::quiet_NaN(); // pooled
    double heldOutRatio = std::numeric_limits<double>::quiet_NaN();  // pooled
    std::vector<FitVerdictPart> parts;
    double interferenceChiSquare = std::numeric_limits<double>::quiet_NaN();
    int terms = 0;         // kept terms the statistic is over
    bool solved16 = false; // the 16-term solve left no unknown, so its pivot means something
    double smallestPivot = std::numeric_limits<double>::quiet_NaN();
    bool modeHasAltitude = true;
    std::string modeName;
    double altitudeBandStd = std::numeric_limits<double>::quiet_NaN();    // m
    double compensatedBandStd = std::numeric_limits<double>::quiet_NaN(); // nT, in-sample
    std::vector<ConstantColumn> constantColumns;
};

struct FitVerdictReason {
    std::string code; // machine-readable, e.g. "heldOutPartWorse"
    VerdictOutcome outcome = VerdictOutcome::Valid;
    std::string part; // the held-out part named, or empty
    std::string text; // one sentence, lower case first, no full stop
};

struct FitVerdict {
    VerdictOutcome outcome = VerdictOutcome::Valid;
    std::vector<FitVerdictReason> reasons; // in the order found; none for a valid fit
    // The test of measurable interference: the statistic, its limit and the terms it is over;
    // not-a-number and 0 when it was not made.
    double interferenceChiSquare = std::numeric_limits<double>::quiet_NaN();
    double interferenceLimit = std::numeric_limits<double>::quiet_NaN();
    int terms = 0;
};

// Judges a fit from its figures. The report's own problems make it not valid and nothing else
// is judged. Interference that the check can measure is needed before anything else: without
// it the verdict is nothing to compensate. Then a fit that makes the band worse in sample or on
// the pooled held-out parts is not valid; a smallest pivot below pivotThreshold is not valid
// unless every held-out part shows the fit helps, when it is a caution; each held-out part
// below 1, the vertical gradient in a mode without the altitude column and a constant column
// the mode uses are cautions.
FitVerdict judgeFit(const FitVerdictFigures& figures);

} // namespace ventrix
