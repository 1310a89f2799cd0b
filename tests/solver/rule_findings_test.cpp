#include "support/flight_lines.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using namespace testing;

void shiftRecords(Lines& l, std::size_t first, std::size_t count, double by) {
    for (std::size_t n = first; n < first + count; ++n) {
        shiftField(l, n, 0, by);
    }
}

// Runs of records damaged as loggers and sensors were seen to do it, each with the rule that
// must set them aside. Record 2000 is flown in a pitch manoeuvre on the second heading.
struct RuleFinding {
    const char* name;
    std::function<void(Lines&)> damage;
    RuleCount RecordRuleCounts::*rule;
};

const RuleFinding ruleFindings[] = {
    {"Burst2x100nT", [](Lines& l) { shiftRecords(l, 2000, 2, 100); }, &RecordRuleCounts::spikes},
    {"Burst5x100nT", [](Lines& l) { shiftRecords(l, 2000, 5, 100); }, &RecordRuleCounts::spikes},
    {"Burst5x30nT", [](Lines& l) { shiftRecords(l, 2000, 5, 30); }, &RecordRuleCounts::spikes},
    {"FluxgateStuck400",
     [](Lines& l) {
         const std::vector<std::string> stuck = fields(l[records(l)[2000]]);
         for (std::size_t n = 2001; n < 2400; ++n) {
             for (std::size_t axis = 1; axis <= 3; ++axis) {
                 setField(l, n, axis, stuck[axis]);
             }
         }
     },
     &RecordRuleCounts::stuckFluxgate},
    {"FluxgateXZero20",
     [](Lines& l) {
         for (std::size_t n = 2000; n < 2020; ++n) {
             setField(l, n, 1, "0");
         }
     },
     &RecordRuleCounts::zeroAxes},
    {"FluxgateYZero20",
     [](Lines& l) {
         for (std::size_t n = 2000; n < 2020; ++n) {
             setField(l, n, 2, "0");
         }
     },
     &RecordRuleCounts::zeroAxes},
    {"FluxgateXSignFlip200North",
     [](Lines& l) {
         for (std::size_t n = 500; n < 700; ++n) {
             const std::string x = fields(l[records(l)[n]])[1];
             setField(l, n, 1, x[0] == '-' ? x.substr(1) : "-" + x);
         }
     },
     &RecordRuleCounts::attitudeSteps},
    {"FluxgateXSignFlip200East",
     [](Lines& l) {
         for (std::size_t n = 2000; n < 2200; ++n) {
             const std::string x = fields(l[records(l)[n]])[1];
             setField(l, n, 1, x[0] == '-' ? x.substr(1) : "-" + x);
         }
     },
     &RecordRuleCounts::attitudeSteps},
    {"FluxgateZTimes1000For100",
     [](Lines& l) {
         for (std::size_t n = 2000; n < 2100; ++n) {
             setField(l, n, 3, fields(l[records(l)[n]])[3] + "e3");
         }
     },
     &RecordRuleCounts::attitudeSteps},
    {"FluxgateMinus9999", [](Lines& l) { setField(l, 2000, 1, "-9999.99"); },
     &RecordRuleCounts::attitudeSteps},
    {"Fluxgate1e31", [](Lines& l) { setField(l, 2000, 1, "1e31"); },
     &RecordRuleCounts::attitudeSteps},
    {"HeadingsWithoutLineHeaders",
     [](Lines& l) {
         l.erase(std::remove_if(l.begin(), l.end(),
                                [](const std::string& x) { return x.rfind("Line", 0) == 0; }),
                 l.end());
     },
     &RecordRuleCounts::attitudeSteps},
    {"TurnsFlownWithoutLineHeaders",
     [](Lines& l) {
         FlightPlan plan = flightPlan();
         plan.turnRecords = 300;
         plan.lineHeaders = false;
         l = flightLines(plan);
     },
     &RecordRuleCounts::turns},
    // From the middle of the second heading to its end: a sensor that jumped and stayed.
    {"LevelStep10nT", [](Lines& l) { shiftRecords(l, 1800, 600, 10); },
     &RecordRuleCounts::levelSteps},
    {"LevelStepMinus10nT", [](Lines& l) { shiftRecords(l, 1800, 600, -10); },
     &RecordRuleCounts::levelSteps},
};

class RecordRules : public ::testing::TestWithParam<RuleFinding> {};

// The compensated field of the clean flight is off by about 0.02 nT rms with these settings.
constexpr double fieldTolerance = 0.05;

// Each finding spoilt the coefficients by hundreds to thousands of nT under the earlier rules;
// its rule sets the records aside and the result is as good as a clean flight's.
TEST_P(RecordRules, SetTheDamageAsideAndKeepTheCoefficients) {
    static const Lines clean = flightLines(flightPlan());
    const Coefficients truth = flightPlan().coefficients;
    const auto worst = [&](const Coefficients& found) { return worstTerm(found, truth); };
    Lines damaged = clean;
    GetParam().damage(damaged);
    RecordRuleCounts counts;
    const Coefficients found = solve(text(damaged), {}, withLevelSteps(), &counts);
    const Coefficients earlier = solve(text(damaged), {}, earlierChecks());
    std::printf("%s: worst term %.4g nT, field rms %.3g nT (earlier rules %.4g nT, %.3g nT); "
                "rule fired %lld times from line %lld\n",
                GetParam().name, worst(found), fieldError(clean, found), worst(earlier),
                fieldError(clean, earlier), static_cast<long long>((counts.*GetParam().rule).count),
                static_cast<long long>((counts.*GetParam().rule).firstLine));
    EXPECT_GT((counts.*GetParam().rule).count, 0);
    EXPECT_LT(worst(found), 0.5);
    // A stuck fluxgate's first 300 records are within the limit (a coarse fluxgate flying
    // straight and level may hold its vector that long) and stay in the fit.
    const bool stuck = GetParam().rule == &RecordRuleCounts::stuckFluxgate;
    EXPECT_LT(fieldError(clean, found), stuck ? 2 * fieldTolerance : fieldTolerance);
}

INSTANTIATE_TEST_SUITE_P(Findings, RecordRules, ::testing::ValuesIn(ruleFindings),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace ventrix
