/*
 * Turns the figures of a finished fit into one outcome with its reasons. judgeFit runs its checks
 * in a fixed order: report problems and unmeasurable interference each end the judgement at once,
 * while the later checks accumulate reasons and the worst of them sets the outcome. The chi-square
 * test has two halves, the statistic from the normal equations and the limit for its number of
 * terms; judgeFit compares them but takes the statistic ready-made in its figures. Figures that
 * were not found are not-a-number, and the comparisons are written so that these raise no reason
 * by themselves.
 */
#include "quality/verdict.h"

#include "solver/full_pivot_solver.h"
#include "solver/standard_errors.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ventrix {

namespace {

std::string figure(const char* format, double value) {
    char text[64];
    // Longer text would be cut at 63 characters; the format must take exactly one double.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The outcome only ever rises, by the enum's numeric order: a Caution (1) added after a NotValid
// (3) leaves 3. Reordering the enumerators would change verdicts.
void add(FitVerdict& verdict, const char* code, VerdictOutcome outcome, std::string part,
         std::string text) {
    verdict.reasons.push_back({code, outcome, std::move(part), std::move(text)});
    verdict.outcome = std::max(verdict.outcome, outcome);
}

// The standard normal value below which noInterferenceQuantile of the values lie.
constexpr double noInterferenceNormal = 3.090232306167813;

} // namespace

const char* verdictName(VerdictOutcome outcome) {
    switch (outcome) {
    case VerdictOutcome::Valid:
        return "valid";
    case VerdictOutcome::Caution:
        return "caution";
    case VerdictOutcome::NothingToCompensate:
        return "nothingToCompensate";
    case VerdictOutcome::NotValid:
        return "notValid";
    }
    // Reached only by a value outside the enumerators, which then reads as the strictest outcome.
    return "notValid";
}

// With a compensated std of 1 nT the limit is 0.2 nT, reached at an altitude std of 8 m (0.025 *
// 8); exactly there the answer is still false.
bool verticalGradientMatters(double altitudeBandStd, double compensatedBandStd) {
    return typicalVerticalGradient * altitudeBandStd > gradientShare * compensatedBandStd;
}

// For 16 terms, spread is about 0.118 and root about 1.350, giving a limit near 39.4. terms must
// be above 0, since k is a divisor; judgeFit checks that before calling.
double chiSquareLimit(int terms) {
    const double k = terms;
    const double spread = std::sqrt(2 / (9 * k));
    const double root = 1 - 2 / (9 * k) + noInterferenceNormal * spread;
    return k * root * root * root;
}

double interferenceChiSquare(const NormalTotals& totals, int keptTerms, double taperExponent,
                             int windowLength, int dataWidth, double residualVariance) {
    const double nan = std::nan("");
    const auto kept = static_cast<std::size_t>(keptTerms);
    // A negative keptTerms becomes a huge size_t and fails the upper bound; the negated comparison
    // also turns away a not-a-number variance.
    if (kept == 0 || kept > solvedTerms || windowLength <= 0 || !(residualVariance > 0)) {
        return nan;
    }
    // The kept terms' equations, with an identity row and column for the others.
    auto matrix = totals.matrix16;
    std::array<double, solvedTerms> rhs{};
    // The solver takes the full 16-term size, so each term left out gets the equation x = 0. With
    // 9 kept, rows and columns 9 to 15 become identity with a zero right side, which keeps the
    // system solvable without touching the kept equations.
    for (std::size_t r = 0; r < solvedTerms; ++r) {
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            if (r >= kept || i >= kept) {
                matrix[r][i] = r == i ? 1 : 0;
            }
        }
        rhs[r] = r < kept ? totals.rhs16[r] : 0;
    }
    std::array<double, solvedTerms> solution{};
    SolveDiagnostics diagnostics;
    FullPivotSolver(solution, matrix, rhs, diagnostics);
    if (diagnostics.remaining != 0) {
        return nan;
    }
    // c' A c is c' b at the solution; cov(c) = v f s A^-1 as the standard errors take it.
    double explained = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        explained += solution[i] * rhs[i];
    }
    // The covariance is this variance times the inverse matrix, so its inverse in the statistic
    // becomes a single division.
    return explained / rowNoiseVariance(residualVariance, taperExponent, windowLength, dataWidth);
}

FitVerdict judgeFit(const FitVerdictFigures& f) {
    FitVerdict verdict;
    // Recorded before any early return, so the verdict carries the test's figures even when the
    // report's problems decide it.
    if (std::isfinite(f.interferenceChiSquare) && f.terms > 0) {
        verdict.interferenceChiSquare = f.interferenceChiSquare;
        verdict.interferenceLimit = chiSquareLimit(f.terms);
        verdict.terms = f.terms;
    }
    if (!f.reportProblems.empty()) {
        for (const std::string& problem : f.reportProblems) {
            add(verdict, "reportNotValid", VerdictOutcome::NotValid, "", problem);
        }
        return verdict;
    }
    if (std::isfinite(f.interferenceChiSquare) && f.terms > 0 &&
        f.interferenceChiSquare < chiSquareLimit(f.terms)) {
        add(verdict, "noMeasurableInterference", VerdictOutcome::NothingToCompensate, "",
            "the " + std::to_string(f.terms) +
                " fitted terms are together within their errors of 0 (chi-square " +
                figure("%.3g", f.interferenceChiSquare) + ", below " +
                figure("%.3g", chiSquareLimit(f.terms)) +
                (f.terms < static_cast<int>(solvedTerms)
                     ? "): these terms find no interference the noise lets one measure, and the "
                       "terms left out may hold it; solve for all 16 (--output dynamic) before "
                       "concluding that there is none"
                     : "): the flight shows no interference the noise lets one measure; apply no "
                       "compensation to this sensor") +
                " (in-sample improvement ratio " + figure("%.4g", f.inSampleRatio) + ")");
        return verdict;
    }
    // A ratio below 1 means more in-band noise after than before. This does not return, so the
    // held-out and pivot reasons can still join it.
    if (f.checked && f.inSampleRatio < 1) {
        add(verdict, "inSampleWorse", VerdictOutcome::NotValid, "",
            "the fit makes the band worse on the very flight it was fitted on (in-sample "
            "improvement ratio " +
                figure("%.3g", f.inSampleRatio) +
                "): the compensated field holds more in-band noise than the uncompensated one");
    }
    // Kept for later: once the pooled ratio has failed, the cautions for single parts are left
    // out.
    const bool heldOutWorse = f.checked && f.heldOutRatio < 1;
    if (heldOutWorse) {
        add(verdict, "heldOutWorse", VerdictOutcome::NotValid, "pooled",
            "the coefficients do not carry over from one part of the flight to another: fitted "
            "without each part and applied to it, they leave more in the band than was there "
            "(pooled held-out improvement ratio " +
                figure("%.3g", f.heldOutRatio) +
                "); try narrower windows, --ridge auto, or 'ventrix tune'");
    }
    // Asks for positive evidence: an empty list of parts, an unfitted part or a not-a-number ratio
    // makes it false. Hence it is not simply the opposite of heldOutWorse.
    bool everyPartHelps = f.checked && !f.parts.empty() && f.heldOutRatio >= 1;
    for (const FitVerdictPart& part : f.parts) {
        everyPartHelps = everyPartHelps && part.fitted && part.heldOutRatio >= 1;
    }
    // A smallest pivot of 4e-6 is below 1e-5 and gives a reason; whether it is a caution or not
    // valid depends on everyPartHelps alone.
    if (f.solved16 && f.smallestPivot < pivotThreshold) {
        const std::string pivot = "the smallest pivot of the 16-term solve is " +
                                  figure("%.3g", f.smallestPivot) + ", below " +
                                  figure("%g", pivotThreshold) +
                                  ": the flight hardly excited some combination of terms";
        if (everyPartHelps) {
            add(verdict, "smallPivot", VerdictOutcome::Caution, "",
                pivot + "; every held-out part is still improved by the fit without it, but "
                        "fly the manoeuvres again, larger, before trusting the terms");
        } else {
            add(verdict, "smallPivot", VerdictOutcome::NotValid, "",
                pivot + ", and the held-out check " +
                    (f.checked ? "does not show that the fit helps on every part"
                               : "was not made") +
                    "; fly the manoeuvres again, larger");
        }
    }
    if (!heldOutWorse) {
        // Pooled 1.3 with parts at 1.5 and 0.9 gives one caution, for the second part. Unfitted
        // parts are passed over here, though they already count against everyPartHelps.
        for (const FitVerdictPart& part : f.parts) {
            if (part.fitted && part.heldOutRatio < 1) {
                add(verdict, "heldOutPartWorse", VerdictOutcome::Caution, part.name,
                    "fitted without " + part.name +
                        " and applied to it, the coefficients leave more in the band than was "
                        "there (held-out improvement ratio " +
                        figure("%.3g", part.heldOutRatio) +
                        "): they may not carry over to that heading or stretch; fly it again "
                        "or try 'ventrix tune'");
            }
        }
    }
    // Only for modes without altitude. Example: an altitude std of 2 m is 0.05 nT, which matters
    // beside a compensated std of 0.2 nT (limit 0.04) but not beside 0.3 nT (limit 0.06).
    if (!f.modeHasAltitude && std::isfinite(f.altitudeBandStd) &&
        std::isfinite(f.compensatedBandStd) &&
        verticalGradientMatters(f.altitudeBandStd, f.compensatedBandStd)) {
        add(verdict, "verticalGradient", VerdictOutcome::Caution, "",
            "the altitude changes in the band (std " + figure("%.3g", f.altitudeBandStd) +
                " m), which at the Earth's vertical gradient of about " +
                figure("%g", typicalVerticalGradient) + " nT/m is " +
                figure("%.3g", typicalVerticalGradient * f.altitudeBandStd) +
                " nT beside the compensated in-band std of " +
                figure("%.3g", f.compensatedBandStd) + " nT; mode " + f.modeName +
                " has no altitude column and takes part of the gradient for interference: "
                "use --input HXY (or H)");
    }
    // One caution for each column, so a survey with two constant columns gets two reasons with the
    // same code.
    for (const ConstantColumn& c : f.constantColumns) {
        add(verdict, "constantPosition", VerdictOutcome::Caution, "",
            "the " + c.name + " column does not change over the survey (" +
                figure("%.10g", c.value) + " throughout), so in mode " + f.modeName +
                " it is a constant in every window and slow drift goes into the hard terms; use "
                "--input fiducial");
    }
    // With no reason added, the outcome is still the Valid it started as.
    return verdict;
}

} // namespace ventrix
