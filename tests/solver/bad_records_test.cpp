#include "support/flight_runs.h"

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

using testing::fieldError;
using testing::fields;
using testing::flightLines;
using testing::isRecord;
using testing::joined;
using testing::Lines;
using testing::text;
using testing::worstTerm;

// The sample's installation on a 4,800-record flight: four headings of 1,200 records.
FlightPlan flightPlan() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    return plan;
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

// The rules as a run asks for them with --level-step 5 (off by default).
RecordChecks withLevelSteps() {
    RecordChecks checks;
    checks.levelStep = 5;
    return checks;
}

// The coefficients found in a survey, nT, with `dummies` for "no reading".
Coefficients solve(const std::string& text, const std::vector<double>& dummies,
                   RecordChecks checks = {}, RecordRuleCounts* counts = nullptr) {
    checks.dummies = dummies;
    return testing::solveSurvey(text, checks, counts);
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
                GetParam().name, worst(found), fieldError(clean, found, truth), worst(earlier),
                fieldError(clean, earlier, truth),
                static_cast<long long>((counts.*GetParam().rule).count),
                static_cast<long long>((counts.*GetParam().rule).firstLine));
    EXPECT_GT((counts.*GetParam().rule).count, 0);
    EXPECT_LT(worst(found), 0.5);
    // A stuck fluxgate's first 300 records are within the limit (a coarse fluxgate flying
    // straight and level may hold its vector that long) and stay in the fit.
    const bool stuck = GetParam().rule == &RecordRuleCounts::stuckFluxgate;
    EXPECT_LT(fieldError(clean, found, truth), stuck ? 2 * fieldTolerance : fieldTolerance);
}

INSTANTIATE_TEST_SUITE_P(Findings, RecordRules, ::testing::ValuesIn(ruleFindings),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace ventrix
