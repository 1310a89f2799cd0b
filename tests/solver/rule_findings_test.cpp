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
    const auto worst = [&](const Coefficients& found) {
        double w = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            w = std::max(w, std::fabs(found[i] - truth[i]));
        }
        return w;
    };
    Lines damaged = clean;
    GetParam().damage(damaged);
    RecordRuleCounts counts;
    const Coefficients found = solve(text(damaged), {}, withTurnsAndSteps(), &counts);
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

// No rule (the turn and level rules asked for too) sets aside a record of a clean flight: seeds,
// noise up to 0.5 nT, interference from a tenth to five times the sample's, one box and three, a
// flight without interference.
TEST(RecordRules, LeaveCleanFlightsWhole) {
    const struct {
        const char* name;
        std::uint64_t seed;
        double noise;
        double interference;
        int lines;
    } flights[] = {{"sample", 20261215, 0.005, 1, 4},  {"seed 3, noisy", 3, 0.5, 1, 4},
                   {"seed 11, weak", 11, 0.1, 0.1, 4}, {"seed 12, strong", 12, 0.5, 5, 4},
                   {"three boxes", 5, 0.2, 2, 12},     {"no interference", 9, 0.05, 0, 4},
                   {"strong, quiet", 21, 0, 5, 4}};
    for (const auto& f : flights) {
        SCOPED_TRACE(f.name);
        FlightPlan plan = flightPlan();
        plan.seed = f.seed;
        plan.noise = f.noise;
        plan.lines = f.lines;
        for (double& c : plan.coefficients) {
            c *= f.interference;
        }
        RecordRuleCounts counts;
        solve(text(flightLines(plan)), {}, withTurnsAndSteps(), &counts);
        EXPECT_EQ(valueRuleCount(counts), 0);
        for (const RuleCount* rule :
             {&counts.repeats, &counts.jumps, &counts.spikes, &counts.stuckFluxgate,
              &counts.attitudeSteps, &counts.turns, &counts.levelSteps}) {
            EXPECT_EQ(rule->count, 0) << "first at line " << rule->firstLine;
        }
    }
}

// Generated flights as the rules must take them: the turns between the headings flown and the
// line headers left out, or a level step of 10 nT from the middle of the second heading to its
// end. Each must come as near the truth as the same flight with headers and no damage does.
struct Flight {
    const char* name;
    std::uint64_t seed;
    double noise;
    double interference; // times the sample's installation
    int lines;
};
const Flight generatedFlights[] = {
    {"sample", 20261215, 0.005, 1, 4},  {"seed 3, noisy", 3, 0.5, 1, 4},
    {"seed 11, weak", 11, 0.1, 0.1, 4}, {"seed 12, strong", 12, 0.5, 5, 4},
    {"three boxes", 5, 0.2, 2, 12},     {"no interference", 9, 0.05, 0, 4}};

FlightPlan planOf(const Flight& f) {
    FlightPlan plan = flightPlan();
    plan.seed = f.seed;
    plan.noise = f.noise;
    plan.lines = f.lines;
    for (double& c : plan.coefficients) {
        c *= f.interference;
    }
    return plan;
}

double worstTerm(const Coefficients& found, const Coefficients& truth) {
    double w = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        w = std::max(w, std::fabs(found[i] - truth[i]));
    }
    return w;
}

// A damaged flight that the rules set right is fitted from fewer records than the clean one
// (a turn costs its records and about 13 s after it; a step the manoeuvre before it): its
// compensated field may be off the truth by this much more than the clean flight's, relative
// and nT. The earlier rules fitted across a step at 40 to 160 times the clean error.
constexpr double damagedErrorRatio = 1.6;
constexpr double damagedErrorFloor = 0.02;

TEST(RecordRules, TurnsAndLevelStepsOnGeneratedFlights) {
    std::printf("%-16s %-6s %7s %14s %14s %14s\n", "flight", "case", "records", "clean: worst",
                "rules: worst", "earlier: worst");
    for (const Flight& f : generatedFlights) {
        SCOPED_TRACE(f.name);
        const FlightPlan plan = planOf(f);
        const Lines clean = flightLines(plan);
        const Coefficients truth = plan.coefficients;
        const Coefficients reference = solve(text(clean), {});
        const double cleanError = fieldError(clean, reference, truth);
        FlightPlan turned = plan;
        turned.turnRecords = 300;
        turned.lineHeaders = false;
        FlightPlan stepped = plan;
        stepped.levelStep = 10;
        stepped.levelStepLine = 1;
        const struct {
            const char* name;
            FlightPlan plan;
            RuleCount RecordRuleCounts::*rule;
        } cases[] = {{"turns", turned, &RecordRuleCounts::turns},
                     {"step", stepped, &RecordRuleCounts::levelSteps}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            const std::string damaged = text(flightLines(c.plan));
            RecordRuleCounts counts;
            const Coefficients found = solve(damaged, {}, withTurnsAndSteps(), &counts);
            const Coefficients earlier = solve(damaged, {}, earlierChecks());
            const double error = fieldError(clean, found, truth);
            std::printf("%-16s %-6s %7lld %7.3g %6.3g %7.3g %6.3g %7.3g %6.3g\n", f.name, c.name,
                        static_cast<long long>((counts.*c.rule).count), worstTerm(reference, truth),
                        cleanError, worstTerm(found, truth), error, worstTerm(earlier, truth),
                        fieldError(clean, earlier, truth));
            EXPECT_GT((counts.*c.rule).count, 0);
            EXPECT_LT(error, damagedErrorRatio * cleanError + damagedErrorFloor);
        }
    }
}

} // namespace
} // namespace ventrix
