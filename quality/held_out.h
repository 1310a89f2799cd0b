#pragma once

#include "quality/correction.h"
#include "quality/quality_figures.h"
#include "solver/run_state.h"
#include "solver/validation.h"

#include <limits>
#include <string>
#include <vector>

namespace ventrix {

// One part of the held-out check: its records scored by the fit without its windows and by
// the run's own fit.
struct HeldOutFigures {
    // The survey line's header, "records A-B" of a block, or "heading N (records A-B, ...)".
    std::string name;
    std::int64_t windows = 0; // segment windows left out
    // The fit without the part solved every unknown and its hard terms were finished; when not,
    // heldOut holds no values.
    bool fitted = false;
    SolveDiagnostics diagnostics; // of that fit's 16-term solve
    CorrectionModel model;        // that fit, as a report would print it
    LineFigures heldOut;          // the part's records compensated by the fit without them
    LineFigures inSample;         // the same records compensated by the run's fit
};

struct ValidationResult {
    bool byLine = false;    // parts are survey lines
    bool byHeading = false; // parts are headings; neither: consecutive blocks of records
    std::vector<HeldOutFigures> parts;
    LineFigures pooledHeldOut;  // every held-out value of every fitted part
    LineFigures pooledInSample; // every record of every part, compensated by the run's fit
    BandPassBand band;
    double edgeSeconds = defaultEdgeSeconds;
    // The pooled held-out std after the Earth's vertical gradient times the band-passed
    // altitude is taken out of it, nT: what the fit leaves that the gradient does not explain.
    // Not-a-number when the altitudes were not given or could not be used.
    double heldOutStdBeyondAltitude = std::numeric_limits<double>::quiet_NaN();
    // The same of each part alone, with the gradient (or multiple) of the pooled figure; empty
    // when that is not found.
    std::vector<double> partStdsBeyondAltitude;
    double heldOutRatio() const { return pooledHeldOut.improvementRatio; }
    double inSampleRatio() const { return pooledInSample.improvementRatio; }
};

// The altitude of every data record of a survey, in file order, and the Earth's vertical
// gradient over it (nT per altitude unit; not-a-number: unknown, and the multiple of the
// band-passed altitude that explains most of each fit's held-out field is taken out instead).
struct SurveyHeights {
    std::vector<float> altitudes;
    double gradient = std::numeric_limits<double>::quiet_NaN();
};

// What the run was before its finalisation, for fits that leave parts of it out.
struct RunBeforeFinalising {
    NormalTotals normal;
    RunTotals totals;
};

// Fits the run again without each part of `sums` (the totals as `before` held them less the
// part's windows, finalised as the run was: the same solver, kept terms and service exchange
// through `service`, one request a part), applies each fit to its part's records of the survey
// and band-passes them as `apply` does, beside the run's own fit (`run`, finalised) on the same
// records. False with `error` set when the survey cannot be read again or the band cannot be
// designed.
// With `heights` it also finds result.heldOutStdBeyondAltitude.
bool checkHeldOut(const RunState& run, const RunBeforeFinalising& before, const HeldOutSums& sums,
                  const RunConfig& config, CoefficientService* service, const BandPassBand& band,
                  ValidationResult& result, std::string& error,
                  const SurveyHeights* heights = nullptr);

// The held-out table: one row per part and one pooled (std before, std after, held-out and
// in-sample improvement ratios), and a line naming the band; LF line ends.
std::string validationTable(const ValidationResult& result);

// One weight tried by chooseRidge and the pooled held-out standard deviation it left (nT;
// not-a-number when that fit or its check failed).
struct RidgeTrial {
    double ridge = 0;
    double heldOutStd = 0;
    double heldOutRatio = 0;                    // pooled
    double inSampleRatio = 0;                   // pooled
    double smallestPivot = 0;                   // of the 16-term solve of the whole run
    double heldOutStdBeyondAltitude = 0;        // see ValidationResult; not-a-number when not found
    std::vector<double> partStds;               // held-out std after of each part, nT
    std::vector<double> partStdsBeyondAltitude; // see ValidationResult; empty when not found
};

// A ridge must beat no ridge by more than this many standard errors of the mean gain in
// held-out std over the parts: with four parts a gain that large comes from noise alone about
// one time in twenty.
constexpr double ridgeGainErrors = 2;

// The mean over the parts of `plain`'s figure less `trial`'s (nT) and its standard error
// across the parts; not-a-number for both with fewer than two parts, or counts that differ.
struct PartGain {
    double mean = std::numeric_limits<double>::quiet_NaN();
    double error = std::numeric_limits<double>::quiet_NaN();
};
PartGain partGain(const std::vector<double>& plain, const std::vector<double>& trial);

// Whether a gain is more than its own noise: its mean is positive and exceeds ridgeGainErrors
// times its standard error.
bool gainIsReal(const PartGain& gain);

// Whether `trial` leaves less in the band than `plain` (no ridge) by more than its own noise:
// gainIsReal of the parts' held-out stds. False with fewer than two parts, or parts that differ.
bool ridgeGainIsReal(const RidgeTrial& plain, const RidgeTrial& trial);

// The ridge weights --ridge auto tries: 0 and a logarithmic grid from 1e-6 to 1.
const std::vector<double>& ridgeGrid();

// Finalises a copy of `run` (streamed, not finalised; its totals as `before` holds them) at each
// weight of ridgeGrid() and checks it as checkHeldOut does. Returns the weight with the least
// pooled held-out standard deviation after compensation (the smaller weight on a tie), with its
// check in `best`, when its gain over no ridge is real (ridgeGainIsReal), else no ridge when
// that fit could be checked; false with `error` set when no weight could be checked. With
// `heights` the weights are ranked by the held-out std beyond altitude instead, where every
// weight has one.
bool chooseRidge(const RunState& run, const RunBeforeFinalising& before, const HeldOutSums& sums,
                 const RunConfig& config, CoefficientService* service, const BandPassBand& band,
                 double& ridge, ValidationResult& best, std::vector<RidgeTrial>& trials,
                 std::string& error, const SurveyHeights* heights = nullptr);

} // namespace ventrix
