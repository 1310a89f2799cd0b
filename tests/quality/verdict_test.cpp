/*
 * Checks how the figures of a fit become a verdict, from the single reasons up to the line printed
 * for the surveyor. Most judging tests start from goodFit, change a few figures and pass them to
 * judgeFit, so a reason in the result comes from that change. The later tests cover the statistic
 * behind "nothing to compensate": its limit, its size on generated flights with and without
 * interference, and its answer for systems that cannot be solved.
 */
#include "examples/flight_generator.h"
#include "quality/fit_verdict.h"
#include "quality/verdict.h"
#include "solver/run_driver.h"
#include "solver/standard_errors.h"
#include "support/generated_run.h"
#include "support/temp_file.h"

#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using testing::TempFile;

// A checked fit that removes the interference well on every part: valid.
FitVerdictFigures goodFit() {
    // These figures must stay clear of each limit judgeFit applies, since the table below expects
    // no reasons from them unchanged. The altitude spread of 2.4 would matter if modeHasAltitude
    // were false.
    FitVerdictFigures f;
    f.checked = true;
    f.inSampleRatio = 30;
    f.heldOutRatio = 29;
    f.parts = {{"Line 1010", true, 28}, {"Line 1020", true, 31}, {"Line 1030", true, 27}};
    f.terms = 16;
    f.interferenceChiSquare = 1e6;
    f.solved16 = true;
    f.smallestPivot = 1e-3;
    f.modeHasAltitude = true;
    f.modeName = "HXY";
    f.altitudeBandStd = 2.4;
    f.compensatedBandStd = 0.05;
    return f;
}

std::string codes(const FitVerdict& v) {
    std::string text;
    for (const FitVerdictReason& r : v.reasons) {
        text += (text.empty() ? "" : " ") + r.code + (r.part.empty() ? "" : "@" + r.part);
    }
    return text;
}

TEST(FitVerdict, EachReasonAndItsBoundary) {
    const double limit16 = chiSquareLimit(16);
    // A billionth under the threshold: this value must count as small, while the threshold itself,
    // in a case further down, must not.
    const double below = pivotThreshold * (1 - 1e-9);
    using Change = std::function<void(FitVerdictFigures&)>;
    // clang-format off
    const struct { const char* name; Change change; VerdictOutcome outcome; const char* codes; } cases[] = {
        {"a good fit", [](FitVerdictFigures&) {}, VerdictOutcome::Valid, ""},
        {"the report's own problem, whatever the figures",
         [](FitVerdictFigures& f) { f.reportProblems = {"no segment window"}; f.inSampleRatio = 0.5; },
         VerdictOutcome::NotValid, "reportNotValid"},
        {"terms within their errors of 0, though the band got worse",
         [&](FitVerdictFigures& f) { f.interferenceChiSquare = limit16 * 0.999; f.inSampleRatio = 0.8;
                                     // These figures would each bring a reason of their own if the
                                     // terms were measurable. Just one code is expected, so the
                                     // test for interference has to be settled before the ratios
                                     // and the pivot are judged.
                                     f.heldOutRatio = 0.7; f.smallestPivot = 1e-9; },
         VerdictOutcome::NothingToCompensate, "noMeasurableInterference"},
        {"terms just measurable and the band worse in sample",
         [&](FitVerdictFigures& f) { f.interferenceChiSquare = limit16 * 1.001; f.inSampleRatio = 0.9997; },
         VerdictOutcome::NotValid, "inSampleWorse"},
        {"no test made: the ratios judge",
         [](FitVerdictFigures& f) { f.interferenceChiSquare = NAN; f.inSampleRatio = 0.9; },
         VerdictOutcome::NotValid, "inSampleWorse"},
        {"in-sample ratio exactly 1", [](FitVerdictFigures& f) { f.inSampleRatio = 1; },
         VerdictOutcome::Valid, ""},
        {"pooled held-out below 1 names no part again",
         [](FitVerdictFigures& f) { f.heldOutRatio = 0.99; f.parts[1].heldOutRatio = 0.5; },
         VerdictOutcome::NotValid, "heldOutWorse@pooled"},
        {"one part below 1 under a good pool",
         [](FitVerdictFigures& f) { f.parts[1].heldOutRatio = 0.88; },
         VerdictOutcome::Caution, "heldOutPartWorse@Line 1020"},
        {"a part at exactly 1", [](FitVerdictFigures& f) { f.parts[1].heldOutRatio = 1; },
         VerdictOutcome::Valid, ""},
        {"a part that could not be fitted",
         [](FitVerdictFigures& f) { f.parts[2].fitted = false; f.parts[2].heldOutRatio = NAN; },
         VerdictOutcome::Valid, ""},
        {"small pivot, every part helped",
         [&](FitVerdictFigures& f) { f.smallestPivot = below; },
         VerdictOutcome::Caution, "smallPivot"},
        {"small pivot and a part made worse",
         [&](FitVerdictFigures& f) { f.smallestPivot = below; f.parts[0].heldOutRatio = 0.95; },
         VerdictOutcome::NotValid, "smallPivot heldOutPartWorse@Line 1010"},
        {"small pivot and a part not fitted",
         [&](FitVerdictFigures& f) { f.smallestPivot = below; f.parts[0].fitted = false; },
         VerdictOutcome::NotValid, "smallPivot"},
        {"small pivot without the check",
         [&](FitVerdictFigures& f) { f.smallestPivot = below; f.checked = false; f.parts.clear();
                                     // With no held-out parts there is nothing to show that the
                                     // small pivot did no harm, so the verdict is NotValid where a
                                     // checked fit with helped parts gets Caution.
                                     f.inSampleRatio = f.heldOutRatio = NAN; },
         VerdictOutcome::NotValid, "smallPivot"},
        {"pivot exactly at the threshold",
         [](FitVerdictFigures& f) { f.smallestPivot = pivotThreshold; },
         VerdictOutcome::Valid, ""},
        {"small pivot of a solve that left unknowns (the report says so)",
         [](FitVerdictFigures& f) { f.smallestPivot = 0; f.solved16 = false; },
         VerdictOutcome::Valid, ""},
        {"no altitude column, the gradient above a fifth of the compensated std",
         [](FitVerdictFigures& f) { f.modeHasAltitude = false; f.modeName = "XY";
                                    // The expected gradient is 0.025 nT per metre, so an altitude
                                    // spread of 1 m gives 0.025 nT. A fifth of 0.124 is 0.0248,
                                    // just below that, which brings the caution.
                                    f.altitudeBandStd = 1; f.compensatedBandStd = 0.124; },
         VerdictOutcome::Caution, "verticalGradient"},
        {"no altitude column, the gradient below a fifth of it",
         [](FitVerdictFigures& f) { f.modeHasAltitude = false; f.altitudeBandStd = 1;
                                    // A fifth of 0.126 is 0.0252, just above the 0.025 nT of the
                                    // gradient, so no caution comes.
                                    f.compensatedBandStd = 0.126; },
         VerdictOutcome::Valid, ""},
        {"no altitude column, altitude not measured",
         [](FitVerdictFigures& f) { f.modeHasAltitude = false; f.altitudeBandStd = NAN; },
         VerdictOutcome::Valid, ""},
        {"the altitude column in the mode: the gradient is fitted",
         [](FitVerdictFigures& f) { f.altitudeBandStd = 100; },
         VerdictOutcome::Valid, ""},
        {"a position column that never changes",
         [](FitVerdictFigures& f) { f.constantColumns = {{"longitude", 24.5}}; },
         VerdictOutcome::Caution, "constantPosition"},
        {"cautions and a failure: the failure wins",
         [](FitVerdictFigures& f) { f.constantColumns = {{"latitude", 60}}; f.inSampleRatio = 0.9; },
         VerdictOutcome::NotValid, "inSampleWorse constantPosition"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not add up from one case to the next.
        FitVerdictFigures f = goodFit();
        c.change(f);
        const FitVerdict v = judgeFit(f);
        // Names are compared instead of enumerators, so that a failure prints words.
        EXPECT_EQ(verdictName(v.outcome), std::string(verdictName(c.outcome)));
        EXPECT_EQ(codes(v), c.codes);
        for (const FitVerdictReason& r : v.reasons) {
            EXPECT_FALSE(r.text.empty()) << r.code;
        }
    }
}

TEST(FitVerdict, TextsNameWhatTheSurveyorNeeds) {
    FitVerdictFigures f = goodFit();
    f.parts[1].heldOutRatio = 0.88;
    f.modeHasAltitude = false;
    f.modeName = "fiducial";
    f.altitudeBandStd = 2.41;
    f.compensatedBandStd = 0.012;
    const FitVerdict v = judgeFit(f);
    // Stops the test here if a reason is missing, since the lines below index both.
    ASSERT_EQ(v.reasons.size(), 2U);
    EXPECT_NE(v.reasons[0].text.find("Line 1020"), std::string::npos);
    EXPECT_NE(v.reasons[0].text.find("0.88"), std::string::npos);
    EXPECT_NE(v.reasons[1].text.find("2.41 m"), std::string::npos);
    // The spread in metres turned into field: 2.41 m at 0.025 nT per metre is about 0.0603 nT, far
    // above a fifth of the 0.012 nT left after compensation.
    EXPECT_NE(v.reasons[1].text.find("0.0603 nT"), std::string::npos);
    EXPECT_NE(v.reasons[1].text.find("mode fiducial"), std::string::npos);
    EXPECT_NE(v.reasons[1].text.find("--input HXY"), std::string::npos);
    // The printed line sets the part after its code with a blank and parts the reasons with
    // commas, unlike the "@" form of codes above.
    EXPECT_EQ(fitVerdictLine(v), "verdict: caution (heldOutPartWorse Line 1020, verticalGradient)");
}

// A fit of fewer terms than the model's may miss the interference in the terms left out.
TEST(FitVerdict, NothingMeasuredInFewerTermsSendsToAllSixteen) {
    FitVerdictFigures f = goodFit();
    f.terms = 3;
    // Below the limit for either count, about 16.3 for 3 terms and 39.3 for 16, so both fits find
    // nothing measurable and just the advice differs.
    f.interferenceChiSquare = 10;
    const FitVerdict three = judgeFit(f);
    ASSERT_EQ(three.reasons.size(), 1U);
    EXPECT_NE(three.reasons[0].text.find("--output dynamic"), std::string::npos);
    f.terms = 16;
    const FitVerdict sixteen = judgeFit(f);
    ASSERT_EQ(sixteen.reasons.size(), 1U);
    EXPECT_NE(sixteen.reasons[0].text.find("apply no compensation"), std::string::npos);
}

TEST(FitVerdict, ChiSquareLimitIsTheUpperThousandthQuantile) {
    // Tabulated 0.999 quantiles of the chi-square distribution.
    const struct {
        int terms;
        double quantile;
    } cases[] = {{3, 16.266}, {8, 26.124}, {16, 39.252}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.terms);
        // The tolerance is 2 percent of the quantile, 0.33 at 3 terms and 0.79 at 16, so a close
        // approximation passes as well as an exact quantile.
        EXPECT_NEAR(chiSquareLimit(c.terms), c.quantile, 0.02 * c.quantile);
    }
}

// The statistic of a fitted generated flight: its 16 terms' joint distance from 0 in their
// own errors.
double flightStatistic(double interference, std::uint64_t seed) {
    TempFile file(testing::flightText(testing::scaledPlan(interference, 0.05, seed)));
    RunState run;
    testing::setUpRun(run, file.path(), 360, 9);
    HeldOutSums sums;
    // Attached before the run, because the held-out sums are gathered while runCompensation works;
    // their residuals then give the noise variance that scales the statistic.
    run.heldOut = &sums;
    RunConfig config;
    EXPECT_TRUE(runCompensation(run, config, nullptr));
    double variance = 0;
    EXPECT_TRUE(windowResidualVariance(run.normal, 16, sums.residuals(), variance));
    // The widths 360 and 9 must be those given to setUpRun, as the statistic has to describe the
    // filters the totals were built with.
    return interferenceChiSquare(run.normal, 16, config.taperExponent, 360, 9, variance);
}

// A flight without interference stays under the limit on every seed; a hundredth of the
// sample's installation is far above it.
TEST(FitVerdict, InterferenceTestSeparatesNoiseFromAnInstallation) {
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        EXPECT_LT(flightStatistic(0, seed), chiSquareLimit(16));
        // Ten times the limit, not merely above it, leaves a wide margin between the two kinds of
        // flight on each seed.
        EXPECT_GT(flightStatistic(0.01, seed), 10 * chiSquareLimit(16));
    }
}

TEST(FitVerdict, InterferenceStatisticOfDegenerateSystems) {
    NormalTotals totals;
    // A diagonal system makes the answer easy to follow: each coefficient is its right side
    // divided by 4, so just the first differs from 0.
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        totals.matrix16[i][i] = 4;
    }
    totals.rhs16[0] = 8; // c0 = 2, c'Ac = 16
    const double one = interferenceChiSquare(totals, 16, 2, 360, 0, 1);
    EXPECT_GT(one, 0);
    // The statistic goes as one over the noise variance, so doubling the variance halves it. A
    // variance of 0 gives no scale to judge by, and the answer is NaN, which judgeFit takes as no
    // test made.
    EXPECT_DOUBLE_EQ(interferenceChiSquare(totals, 16, 2, 360, 0, 2), one / 2);
    EXPECT_TRUE(std::isnan(interferenceChiSquare(totals, 16, 2, 360, 0, 0)));
    // A zero on the diagonal makes the 16-term system singular. The 3-term call further down stops
    // before index 5 and still gives the earlier value, as the dropped terms had coefficients of
    // 0.
    totals.matrix16[5][5] = 0; // a term the flight never moved
    EXPECT_TRUE(std::isnan(interferenceChiSquare(totals, 16, 2, 360, 0, 1)));
    // Only the kept terms count: the one left unmoved is not solved for.
    EXPECT_DOUBLE_EQ(interferenceChiSquare(totals, 3, 2, 360, 0, 1), one);
}

} // namespace
} // namespace ventrix
