#include "support/flight_runs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::fieldError;
using testing::fields;
using testing::flightLines;
using testing::isRecord;
using testing::joined;
using testing::Lines;
using testing::solveSurvey;
using testing::text;
using testing::worstTerm;

// A generated flight of the sample's installation as the rules must leave it whole: four
// headings of 1,200 records (1,600 when the manoeuvres are flown slowly) unless it says.
struct Clean {
    const char* name;
    std::uint64_t seed;
    double noise;        // nT
    double interference; // times the sample's installation
    int lines;
    double slowness = 1;
    double inclination = 72;  // degrees
    double fluxgateNoise = 0; // nT
    double scale = 1;         // of the manoeuvres
};

FlightPlan planOf(const Clean& f) {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = static_cast<int>(1200 * f.slowness + 0.5);
    plan.seed = f.seed;
    plan.noise = f.noise;
    plan.lines = f.lines;
    plan.manoeuvreSlowness = f.slowness;
    plan.inclination = f.inclination;
    plan.fluxgateNoise = f.fluxgateNoise;
    plan.manoeuvreScale = f.scale;
    // A crew flies each manoeuvre a little larger or smaller than the last.
    plan.amplitudeSpread = f.slowness > 1 ? 0.2 : 0;
    for (double& c : plan.coefficients) {
        c *= f.interference;
    }
    return plan;
}

// clang-format off
const Clean cleanFlights[] = {
    {"sample", 20261215, 0.005, 1, 4},
    {"seed 4, 0.02 nT", 4, 0.02, 1, 4},
    {"seed 3, noisy", 3, 0.5, 1, 4},
    {"seed 11, weak", 11, 0.1, 0.1, 4},
    {"seed 12, strong", 12, 0.5, 5, 4},
    {"three boxes", 5, 0.2, 2, 12},
    {"no interference", 9, 0.05, 0, 4},
    {"strong, quiet", 21, 0, 5, 4},
    // The manoeuvre finder's slow rolls of up to 12 degrees in a 72 degree field, which the
    // heading of the field alone took for turns.
    {"slow manoeuvres", 1, 0.005, 1, 4, 2},
    {"slow, fluxgate noise", 2, 0.02, 1, 4, 2, 72, 2, 1.2},
    {"slow, 0.5 nT, x2, 3 boxes", 6, 0.5, 2, 12, 2},
    {"slow, steep field 80", 7, 0.02, 1, 4, 2, 80},
    {"slow, field 60", 8, 0.02, 1, 4, 2, 60},
    {"large at the usual pace", 10, 0.02, 1, 4, 1, 72, 2, 1.5},
    {"shallow field 30", 13, 0.02, 1, 4, 1, 30},
};
// clang-format on

// The most records in a row of `lines` that repeat the fluxgate vector of the record before:
// what a stuck limit must allow a clean flight.
std::int64_t longestRepeat(const Lines& lines) {
    std::int64_t run = 0, longest = 0;
    std::string last;
    for (const std::string& line : lines) {
        if (!isRecord(line)) {
            last.clear();
            continue;
        }
        const std::vector<std::string> f = fields(line);
        const std::string vector = f[1] + " " + f[2] + " " + f[3];
        run = vector == last ? run + 1 : 0;
        longest = std::max(longest, run);
        last = vector;
    }
    return longest;
}

// No rule, as the rules are by default, sets aside a record of a clean flight with its line
// headers: seeds, noise 0 to 0.5 nT, interference x0 to x5, one box and three, slow manoeuvres
// and steep fields. The level rule, off by default, is shown as it fares asked for at 5 nT.
TEST(StretchRules, LeaveCleanFlightsWhole) {
    std::printf("%-28s %8s %10s %13s %14s\n", "flight", "records", "set aside", "level at 5",
                "fluxgate held");
    for (const Clean& f : cleanFlights) {
        SCOPED_TRACE(f.name);
        const Lines lines = flightLines(planOf(f));
        const std::string survey = text(lines);
        RecordRuleCounts counts;
        solveSurvey(survey, RecordChecks{}, &counts);
        RecordRuleCounts asked;
        RecordChecks levelAsked;
        levelAsked.levelStep = 5;
        solveSurvey(survey, levelAsked, &asked);
        std::int64_t aside = valueRuleCount(counts);
        const struct {
            const char* name;
            const RuleCount& count;
        } rules[] = {{"repeats", counts.repeats},
                     {"jumps", counts.jumps},
                     {"spikes", counts.spikes},
                     {"stuck fluxgate", counts.stuckFluxgate},
                     {"attitude steps", counts.attitudeSteps},
                     {"turns", counts.turns},
                     {"level steps", counts.levelSteps}};
        for (const auto& rule : rules) {
            EXPECT_EQ(rule.count.count, 0)
                << rule.name << ", first at line " << rule.count.firstLine;
            aside += rule.count.count;
        }
        EXPECT_EQ(valueRuleCount(counts), 0);
        std::printf("%-28s %8d %10lld %13lld %14lld\n", f.name,
                    planOf(f).lines * planOf(f).recordsPerLine, static_cast<long long>(aside),
                    static_cast<long long>(asked.levelSteps.count),
                    static_cast<long long>(longestRepeat(lines)));
    }
}

// Turns flown between the headings and kept in the file with the headers after them: those
// records are turns, and only they are set aside, by the turn rule alone.
TEST(StretchRules, TurnsFlownBeforeTheHeadersAreSetAside) {
    for (const Clean& f : {cleanFlights[0], cleanFlights[8], cleanFlights[12]}) {
        SCOPED_TRACE(f.name);
        FlightPlan plan = planOf(f);
        plan.turnRecords = 300;
        RecordRuleCounts counts;
        solveSurvey(text(flightLines(plan)), RecordChecks{}, &counts);
        std::printf("%-28s turns flown %d, set aside %lld\n", f.name, 3 * plan.turnRecords,
                    static_cast<long long>(counts.turns.count));
        EXPECT_GT(counts.turns.count, 0);
        EXPECT_LE(counts.turns.count, 3 * plan.turnRecords);
        EXPECT_EQ(counts.attitudeSteps.count + counts.levelSteps.count + counts.spikes.count, 0);
    }
}

// A damaged flight that the rules set right is fitted from fewer records than the clean one
// (a turn costs its records and about 13 s after it; a step the manoeuvre before it): its
// compensated field may be off the truth by this much more than the clean flight's, relative
// and nT. The earlier rules fitted across a step at 40 to 160 times the clean error.
constexpr double damagedErrorRatio = 1.6;
constexpr double damagedErrorFloor = 0.02;

// The checks of the rules a run had before turns and level steps were judged.
RecordChecks withoutTurnsOrSteps() {
    RecordChecks checks;
    checks.turn = 0;
    checks.levelStep = 0;
    return checks;
}

// Generated flights as the rules must take them: the turns between the headings flown and the
// line headers left out (the rules as by default), or a level step of 10 nT from the middle of
// the second heading to its end (--level-step 5). Each must come as near the truth as the same
// flight with headers and no damage does.
TEST(StretchRules, TurnsAndLevelStepsOnGeneratedFlights) {
    std::printf("%-28s %-6s %7s %14s %14s %14s\n", "flight", "case", "records", "clean: worst",
                "rules: worst", "earlier: worst");
    RecordChecks levelAsked;
    levelAsked.levelStep = 5;
    for (const std::size_t i : {0, 2, 3, 4, 5, 6, 8, 11}) {
        const Clean& f = cleanFlights[i];
        SCOPED_TRACE(f.name);
        const FlightPlan plan = planOf(f);
        const Lines clean = flightLines(plan);
        const Coefficients truth = plan.coefficients;
        const Coefficients reference = solveSurvey(text(clean), RecordChecks{});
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
            RecordChecks checks;
            RuleCount RecordRuleCounts::*rule;
        } cases[] = {{"turns", turned, RecordChecks{}, &RecordRuleCounts::turns},
                     {"step", stepped, levelAsked, &RecordRuleCounts::levelSteps}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            if (c.rule == &RecordRuleCounts::levelSteps && f.slowness > 1) {
                continue; // slow manoeuvres leave no two quiet windows at the same attitude
            }
            const std::string damaged = text(flightLines(c.plan));
            RecordRuleCounts counts;
            const Coefficients found = solveSurvey(damaged, c.checks, &counts);
            const Coefficients earlier = solveSurvey(damaged, withoutTurnsOrSteps());
            const double error = fieldError(clean, found, truth);
            std::printf("%-28s %-6s %7lld %7.3g %6.3g %7.3g %6.3g %7.3g %6.3g\n", f.name, c.name,
                        static_cast<long long>((counts.*c.rule).count), worstTerm(reference, truth),
                        cleanError, worstTerm(found, truth), error, worstTerm(earlier, truth),
                        fieldError(clean, earlier, truth));
            EXPECT_GT((counts.*c.rule).count, 0);
            EXPECT_LT(error, damagedErrorRatio * cleanError + damagedErrorFloor);
        }
    }
}

// The sample (6,000 records) spoilt as the issue found: its headers left out with the turns
// between them flown; a sensor's level step; the survey's own field trending or swelling (a
// slow anomaly) under the calibration; a fluxgate stuck for 50 records in a roll. Printed:
// what each rule set aside, the worst term and the compensated field's rms error against the
// truth, nT, with the rules as by default and with the turn rule off (as before it was on).
struct SampleCase {
    const char* name;
    FlightPlan plan;
    void (*damage)(Lines&);
};

// The data record `n` (from 0) of the lines.
std::string& recordAt(Lines& lines, std::size_t n) {
    for (std::string& line : lines) {
        if (isRecord(line) && n-- == 0) {
            return line;
        }
    }
    return lines.back();
}

void addToField(std::string& record, double by) {
    std::vector<std::string> f = fields(record);
    char number[64];
    std::snprintf(number, sizeof number, "%.17g", std::stod(f[0]) + by);
    f[0] = number;
    record = joined(f);
}

std::vector<SampleCase> sampleCases() {
    const FlightPlan sample = sampleFlightPlan();
    FlightPlan turns = sample;
    turns.turnRecords = 300;
    turns.lineHeaders = false;
    FlightPlan up = sample, down = sample;
    up.levelStep = 10;
    up.levelStepLine = down.levelStepLine = 1;
    down.levelStep = -10;
    FlightPlan trend = sample, steep = sample;
    trend.lineDrift = 0.05;
    steep.lineDrift = 0.2;
    return {
        {"clean", sample, nullptr},
        {"no headers, turns flown", turns, nullptr},
        {"+10 nT step", up, nullptr},
        {"-10 nT step", down, nullptr},
        {"trend 0.05 nT/record", trend, nullptr},
        {"trend 0.2 nT/record", steep, nullptr},
        {"30 nT bump, 120 records", sample,
         [](Lines& l) {
             for (std::size_t k = 0; k < 120; ++k) {
                 addToField(recordAt(l, 2000 + k),
                            30 * std::sin(3.14159265358979 * static_cast<double>(k) / 120));
             }
         }},
        {"fluxgate stuck 50 records", sample,
         [](Lines& l) {
             const std::vector<std::string> stuck = fields(recordAt(l, 2000));
             for (std::size_t n = 2001; n <= 2050; ++n) {
                 std::vector<std::string> f = fields(recordAt(l, n));
                 std::copy(stuck.begin() + 1, stuck.begin() + 4, f.begin() + 1);
                 recordAt(l, n) = joined(f);
             }
         }},
    };
}

TEST(StretchRules, TheSampleAsTheIssueSpoiltIt) {
    const FlightPlan sample = sampleFlightPlan();
    const Lines clean = flightLines(sample);
    const Coefficients truth = sample.coefficients;
    const Coefficients withHeaders = solveSurvey(text(clean), RecordChecks{});
    // Columns: records each rule set aside by default; worst term and rms error by default, with
    // --level-step 5 (and its count) and with --turn 0.
    std::printf("%-26s %5s %5s %5s %8s %7s %6s %8s %7s %8s %7s\n", "case", "turn", "stuck", "other",
                "worst", "rms", "level5", "worst", "rms", "worst", "rms");
    for (const SampleCase& c : sampleCases()) {
        SCOPED_TRACE(c.name);
        Lines lines = flightLines(c.plan);
        if (c.damage != nullptr) {
            c.damage(lines);
        }
        RecordRuleCounts counts, asked;
        const Coefficients found = solveSurvey(text(lines), RecordChecks{}, &counts);
        const Coefficients before = solveSurvey(text(lines), withoutTurnsOrSteps());
        RecordChecks levelAsked;
        levelAsked.levelStep = 5;
        const Coefficients stepped = solveSurvey(text(lines), levelAsked, &asked);
        const std::int64_t other = valueRuleCount(counts) + counts.repeats.count +
                                   counts.jumps.count + counts.spikes.count +
                                   counts.attitudeSteps.count;
        std::printf("%-26s %5lld %5lld %5lld %8.4g %7.3g %6lld %8.4g %7.3g %8.4g %7.3g\n", c.name,
                    static_cast<long long>(counts.turns.count),
                    static_cast<long long>(counts.stuckFluxgate.count),
                    static_cast<long long>(other), worstTerm(found, truth),
                    fieldError(clean, found, truth), static_cast<long long>(asked.levelSteps.count),
                    worstTerm(stepped, truth), fieldError(clean, stepped, truth),
                    worstTerm(before, truth), fieldError(clean, before, truth));
        const bool turnsFlown = !c.plan.lineHeaders;
        EXPECT_EQ(counts.turns.count > 0, turnsFlown);
        if (turnsFlown) {
            // Without its headers, turns and all, the sample gives its coefficients with them:
            // the two compensated fields agree within sampleHeadersTolerance nT rms.
            constexpr double sampleHeadersTolerance = 0.02;
            EXPECT_LT(fieldError(clean, found, withHeaders), sampleHeadersTolerance);
        }
    }
}

} // namespace
} // namespace ventrix
