#include "examples/flight_generator.h"
#include "solver/finalise.h"
#include "solver/run_driver.h"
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

std::vector<std::string> fields(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) {
        out.push_back(f);
    }
    return out;
}

std::string joined(const std::vector<std::string>& f) {
    std::string out;
    for (const std::string& v : f) {
        out += (out.empty() ? "" : " ") + v;
    }
    return out;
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

// The coefficients found in a survey, nT; the hard terms as the solve gives them, times K.
Coefficients solve(const std::string& text, const std::vector<double>& dummies) {
    TempFile file(text);
    RunState run;
    resetRunState(run);
    run.settings.coordinateMode = CoordinateMode::HXY;
    run.settings.outputLevel = OutputLevel::Dynamic;
    run.settings.coordinateWidth = 360;
    run.settings.dataWidth = 9;
    run.settings.inputPath = file.path();
    run.settings.recordChecks.dummies = dummies;
    RunConfig config;
    config.threads = 1;
    EXPECT_TRUE(runCompensation(run, config, nullptr));
    finaliseCoefficients(run, config, nullptr);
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

} // namespace
} // namespace ventrix
