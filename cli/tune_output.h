#pragma once

#include "solver/run_state.h"

#include <string>
#include <vector>

namespace ventrix {

// One setting tried by `ventrix tune` and what its fit did.
struct TuneRow {
    CoordinateMode mode = CoordinateMode::HXY;
    int lowPass = 0;  // records, as used
    int highPass = 0; // taps
    bool ridgeAuto = false;
    double ridge = 0; // the weight used (auto: the one it chose)
    bool fieldScaled = false;
    double heldOutStd = 0; // pooled held-out std after compensation, nT; not-a-number: failed
    // The same after the band-passed altitude is regressed out, nT; what the rows are ranked
    // by where it was found (not-a-number: not found, heldOutStd ranks).
    double beyondAltitude = 0;
    double heldOutRatio = 0;
    double inSampleRatio = 0;
    double smallestPivot = 0;
    // Each held-out part's figure of the same kind as the score, nT, for weighing two rows.
    std::vector<double> partScores;
    bool readme = false;        // the README's setting, every choice's yardstick
    bool takesGradient = false; // a mode without altitude where the gradient matters: last
};

// What `row` is ranked by: the held-out std beyond altitude where found, else the held-out std.
double tuneScore(const TuneRow& row);

// The arguments to add to `ventrix compute SURVEY` for `row`.
std::vector<std::string> tuneArguments(const TuneRow& row);

struct TuneChoice;

// The ranked rows as a table (best first), why the recommended row was chosen and the
// recommended command line; LF line ends.
std::string tuneTable(const std::vector<TuneRow>& rows, const TuneChoice& choice,
                      const std::string& survey);

// The rows, the recommendation and why, as JSON text.
std::string tuneJson(const std::vector<TuneRow>& rows, const TuneChoice& choice,
                     const std::string& survey, double rateHz);

// The rule by which tune prefers a simpler setting, in one sentence.
extern const char* const tuneRule;

} // namespace ventrix
