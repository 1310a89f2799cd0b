#include "support/flight_lines.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

using namespace testing;

struct Finding {
    const char* name;
    std::function<void(Lines&)> damage;
    std::vector<double> dummies;
};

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

} // namespace
} // namespace ventrix
