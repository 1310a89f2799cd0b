#pragma once

#include "quality/figure_of_merit.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ventrix {

// The manoeuvres, the figure of merit and the verdict as the quality JSON holds them:
// {"manoeuvres": [...], "figureOfMerit": {...}, "verdict": {...}}; for a verdict of figures
// only, figuresOnlyJson(noManoeuvresFound).
nlohmann::json calibrationJson(const FigureOfMerit& fom, const Verdict& verdict,
                               const VerdictInputs& inputs);

// The same keys for a survey judged by its figures alone, `why` in words: no manoeuvres, no
// figure of merit, no verdict, {"figuresOnly": why}.
nlohmann::json figuresOnlyJson(const std::string& why);

// What the verdict and the figure of merit take from a report besides its coefficients, from
// the JSON of 'ventrix compute --json' or the text report; not-a-number when it holds none.
struct ReportFacts {
    double smallestPivot;    // of its "Gaus:" line
    double altitudeGradient; // dMAG/dALT, nT per altitude unit
    // Improvement on records the fit did not see (the pooled held-out check of compute).
    double heldOutRatio;
};
ReportFacts readReportFacts(const std::string& path);

} // namespace ventrix
