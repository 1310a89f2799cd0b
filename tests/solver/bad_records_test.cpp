#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
#include "support/survey_text.h"
#include "support/temp_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace ventrix {
namespace {

using testing::fields;
using testing::joined;
using testing::TempFile;
using Lines = std::vector<std::string>;

// The sample's installation on a 4,800-record flight: four headings of 1,200 records.
FlightPlan flightPlan() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    return plan;
}

Lines flightLines(const FlightPlan& plan) {
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    Lines lines;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool isRecord(const std::string& line) {
    return !line.empty() && line[0] != '/' && line.rfind("Line", 0) != 0;
}

// Indexes of the data records.
std::vector<std::size_t> records(const Lines& lines) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (isRecord(lines[i])) {
            at.push_back(i);
        }
    }
    return at;
}

// Sets field `column` (0: total field) of the record `n`th record to `value`.
void setField(Lines& lines, std::size_t n, std::size_t column, const std::string& value) {
    std::string& line = lines[records(lines)[n]];
    std::vector<std::string> f = fields(line);
    f[column] = value;
    line = joined(f);
}

void shiftField(Lines& lines, std::size_t n, std::size_t column, double by) {
    std::string& line = lines[records(lines)[n]];
    std::vector<std::string> f = fields(line);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g", std::stod(f[column]) + by);
    f[column] = text;
    line = joined(f);
}

struct Finding {
    const char* name;
    std::function<void(Lines&)> damage;
    std::vector<double> dummies;
};

// The checks of the rules a run had before bursts and the fluxgate were judged.
RecordChecks earlierChecks() {
    RecordChecks checks;
    checks.spikeRecords = 1;
    checks.fluxgateBand = 0;
    checks.zeroAxis = false;
    checks.stuckRecords = 0;
    checks.attitudeStep = 0;
    checks.turn = 0;
    checks.levelStep = 0;
    return checks;
}

// The rules as a run asks for them with --turn 20 --level-step 5 (both off by default).
RecordChecks withTurnsAndSteps() {
    RecordChecks checks;
    checks.turn = 20;
    checks.levelStep = 5;
    return checks;
}

// The coefficients found in a survey, nT; the hard terms as the solve gives them, times K.
Coefficients solve(const std::string& text, const std::vector<double>& dummies,
                   RecordChecks checks = {}, RecordRuleCounts* counts = nullptr) {
    TempFile file(text);
    RunState run;
    resetRunState(run);
    run.settings.coordinateMode = CoordinateMode::HXY;
    run.settings.outputLevel = OutputLevel::Dynamic;
    run.settings.coordinateWidth = 360;
    run.settings.dataWidth = 9;
    run.settings.inputPath = file.path();
    run.settings.recordChecks = checks;
    run.settings.recordChecks.dummies = dummies;
    RunConfig config;
    config.threads = 1;
    EXPECT_TRUE(runCompensation(run, config, nullptr));
    finaliseCoefficients(run, config, nullptr);
    if (counts != nullptr) {
        *counts = run.totals.notices.rules;
    }
    Coefficients found{};
    for (std::size_t i = 0; i < 16; ++i) {
        found[i] = i < 3 ? run.normal.rhs16[i] * config.taperExponent : run.reportCoefficients[i];
    }
    return found;
}

// The largest difference between the coefficients found and the flight's, nT.
double errorAgainstTruth(const std::string& text, const std::vector<double>& dummies) {
    const Coefficients found = solve(text, dummies);
    const Coefficients truth = flightPlan().coefficients;
    double worst = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        worst = std::max(worst, std::fabs(found[i] - truth[i]));
    }
    return worst;
}

std::string text(const Lines& lines) {
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\n";
    }
    return out;
}

// Each way a record can spoil a flight, as loggers and files were seen to do it.
const Finding findings[] = {
    {"TotalFieldZero", [](Lines& l) { setField(l, 2000, 0, "0.000"); }, {}},
    {"TotalFieldNines", [](Lines& l) { setField(l, 2000, 0, "99999.999"); }, {}},
    {"TotalFieldMinus9999", [](Lines& l) { setField(l, 2000, 0, "-9999"); }, {}},
    {"TotalFieldMillion", [](Lines& l) { setField(l, 2000, 0, "1e6"); }, {}},
    {"TenTotalFieldsZero",
     [](Lines& l) {
         for (std::size_t n = 500; n < 4500; n += 400) {
             setField(l, n, 0, "0.000");
         }
     },
     {}},
    {"FluxgateXZero", [](Lines& l) { setField(l, 2000, 1, "0"); }, {0.0}},
    {"AltitudeMinus9999", [](Lines& l) { setField(l, 2000, 4, "-9999"); }, {}},
    {"RecordGluedToNext",
     [](Lines& l) {
         const std::size_t at = records(l)[2000];
         l[at] = l[at].substr(0, 3) + l[at + 1];
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(at) + 1);
     },
     {}},
    {"EveryRecordTwice",
     [](Lines& l) {
         Lines twice;
         for (const std::string& line : l) {
             twice.push_back(line);
             if (isRecord(line)) {
                 twice.push_back(line);
             }
         }
         l = twice;
     },
     {}},
    {"Every50thRecordTwice",
     [](Lines& l) {
         const std::vector<std::size_t> at = records(l);
         for (std::size_t n = at.size(); n-- > 0;) {
             if (n % 50 == 0) {
                 l.insert(l.begin() + static_cast<std::ptrdiff_t>(at[n]), l[at[n]]);
             }
         }
     },
     {}},
    {"TwoSurveysGlued",
     [](Lines& l) {
         FlightPlan other = flightPlan();
         other.earthField = 48000;
         other.longitude = 10.5;
         other.latitude = 55.1;
         other.seed = 7;
         // Its comment and first header left out: its first line runs on from the last one.
         const Lines second = flightLines(other);
         l.insert(l.end(), second.begin() + 2, second.end());
     },
     {}},
    {"FirstRecordOneDegreeAway",
     [](Lines& l) {
         const std::size_t first = records(l)[0];
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(first), l[first]);
         shiftField(l, 0, 6, 1.0);
     },
     {}},
    {"Spike100nT", [](Lines& l) { shiftField(l, 2000, 0, 100.0); }, {}},
};

class BadRecords : public ::testing::TestWithParam<Finding> {};

// The clean flight comes back to within a few hundredths of a nT; one bad record used to cost
// from 8 nT to ten million. Now each finding leaves the result as good as a clean flight's.
TEST_P(BadRecords, LeaveTheCoefficientsAsAFlightWithoutThem) {
    static const Lines clean = flightLines(flightPlan());
    static const double cleanError = errorAgainstTruth(text(clean), {});
    ASSERT_LT(cleanError, 0.1);
    Lines damaged = clean;
    GetParam().damage(damaged);
    const double error = errorAgainstTruth(text(damaged), GetParam().dummies);
    if (const char* keep = std::getenv("VENTRIX_KEEP_BAD_RECORDS")) {
        std::ofstream(std::string(keep) + "/" + GetParam().name + ".xyz") << text(damaged);
    }
    std::printf("%s: error %.4g nT (clean %.4g)\n", GetParam().name, error, cleanError);
    EXPECT_LT(error, 0.5);
}

// A lone far record gives no row, and must not move the origin the other rows are measured
// from: the coefficients are those of the flight without it, to the last bit.
TEST(BadRecords, FarFirstRecordLeavesTheArithmeticAlone) {
    const Lines clean = flightLines(flightPlan());
    for (const double degrees : {0.3, 1.0, 1.7}) {
        Lines far = clean;
        const std::size_t first = records(far)[0];
        far.insert(far.begin() + static_cast<std::ptrdiff_t>(first), far[first]);
        shiftField(far, 0, 6, degrees);
        EXPECT_EQ(solve(text(far), {}), solve(text(clean), {})) << degrees << " degrees away";
    }
}

INSTANTIATE_TEST_SUITE_P(Findings, BadRecords, ::testing::ValuesIn(findings),
                         [](const auto& param) { return std::string(param.param.name); });

// The rms over the clean flight's records of the interference the found coefficients predict
// less the true one (`truth`, the flight's own by default), nT: what the compensated field is
// off by.
double fieldError(const Lines& clean, const Coefficients& found,
                  const Coefficients& truth = flightPlan().coefficients) {
    double sum = 0;
    std::int64_t n = 0;
    double prev[3] = {0, 0, 0};
    bool havePrev = false;
    for (const std::string& line : clean) {
        if (!isRecord(line)) {
            havePrev = false;
            continue;
        }
        const std::vector<std::string> f = fields(line);
        const float raw[3] = {std::stof(f[1]), std::stof(f[2]), std::stof(f[3])};
        const double m =
            std::sqrt(static_cast<double>(raw[0]) * raw[0] + static_cast<double>(raw[1]) * raw[1] +
                      static_cast<double>(raw[2]) * raw[2]);
        const double c[3] = {static_cast<float>(raw[0] / m), static_cast<float>(raw[1] / m),
                             static_cast<float>(raw[2] / m)};
        if (!havePrev) {
            std::copy(c, c + 3, prev);
            havePrev = true;
        }
        const double dx = c[0] - prev[0], dy = c[1] - prev[1], dz = c[2] - prev[2];
        const double terms[16] = {c[0],        c[1],        c[2],        c[0] * c[1],
                                  c[1] * c[1], c[2] * c[0], c[2] * c[1], c[2] * c[2],
                                  dx * c[1],   dx * c[2],   dy * c[0],   dy * c[1],
                                  dy * c[2],   dz * c[0],   dz * c[1],   dz * c[2]};
        double e = 0;
        for (std::size_t i = 0; i < 16; ++i) {
            e += (found[i] - truth[i]) * terms[i];
        }
        sum += e * e;
        ++n;
        std::copy(c, c + 3, prev);
    }
    return std::sqrt(sum / static_cast<double>(n));
}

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
