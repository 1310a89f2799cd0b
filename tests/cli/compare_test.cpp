#include "cli/cli_support.h"
#include "examples/flight_generator.h"

#include <cmath>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::TempFile;
using testing::ventrix;

// The row of `term` in compare's table: A, B, B - A, se(B - A) and whether it is significant.
struct TermRow {
    double a = NAN, b = NAN, change = NAN, error = NAN;
    std::string significant;
};
TermRow termRow(const std::string& table, const std::string& term) {
    TermRow row;
    const std::size_t at = table.find("\n" + term + " ");
    if (at == std::string::npos) {
        return row;
    }
    std::istringstream words(table.substr(at + 1 + term.size(), 100));
    std::string error;
    words >> row.a >> row.b >> row.change >> error >> row.significant;
    row.error = error == "-" ? NAN : std::stod(error);
    return row;
}

constexpr const char* termNames[16] = {
    "hard x",       "hard y",       "hard z",       "soft x*y",     "soft y*y",     "soft z*x",
    "soft z*y",     "soft z*z",     "dynamic dx*y", "dynamic dx*z", "dynamic dy*x", "dynamic dy*y",
    "dynamic dy*z", "dynamic dz*x", "dynamic dz*y", "dynamic dz*z"};

// Computes the calibration of a generated flight of the sample's aircraft with its terms times
// `scale`, its noise drawn from `seed`; the report's JSON and text go to FOLDER/NAME.json and
// .txt. Returns the true terms.
Coefficients calibrate(const TempFile& folder, const std::string& name, std::uint64_t seed,
                       double scale) {
    FlightPlan plan = sampleFlightPlan();
    plan.seed = seed;
    plan.noise = 0.05;
    plan.recordsPerLine = 1500;
    for (double& c : plan.coefficients) {
        c *= scale;
    }
    const std::string base = (folder.dir() / name).string();
    std::ofstream flight(base + ".xyz", std::ios::binary);
    writeCalibrationFlight(flight, plan);
    flight.close();
    const ProgramResult r =
        ventrix({"compute", base + ".xyz", "-q", "--low-pass", "360", "--high-pass", "9", "--json",
                 base + ".json", "-o", base + ".txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return plan.coefficients;
}

// Every change is shown with its standard error, sqrt(seA^2 + seB^2), and called significant
// when it exceeds two of them: two calibrations of the same aircraft differ in few terms, if
// any; an installation whose interference grew by a fifth differs significantly in every
// dynamic term, by about what the truth says.
TEST(CompareErrors, ChangesAreJudgedAgainstTheirStandardErrors) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    const Coefficients truthA = calibrate(folder, "a", 1, 1);
    calibrate(folder, "same1", 2, 1);
    calibrate(folder, "same2", 3, 1);
    const Coefficients truthB = calibrate(folder, "grown", 4, 1.2);
    for (const char* same : {"same1", "same2"}) {
        SCOPED_TRACE(same);
        const ProgramResult r = ventrix({"compare", at("a.json"), at(std::string(same) + ".json")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        int significant = 0;
        for (const char* term : termNames) {
            const TermRow row = termRow(r.out, term);
            ASSERT_TRUE(std::isfinite(row.error) && row.error > 0) << term << "\n" << r.out;
            EXPECT_EQ(row.significant, std::fabs(row.change) > 2 * row.error ? "yes" : "no");
            significant += row.significant == "yes";
        }
        EXPECT_LE(significant, 3) << r.out;
    }
    const ProgramResult grown = ventrix({"compare", at("a.json"), at("grown.json")});
    ASSERT_EQ(grown.exitCode, 0) << grown.err;
    for (std::size_t i = 8; i < 16; ++i) {
        const TermRow row = termRow(grown.out, termNames[i]);
        EXPECT_EQ(row.significant, "yes") << termNames[i] << "\n" << grown.out;
        EXPECT_NEAR(row.change, truthB[i] - truthA[i], 4 * row.error) << termNames[i];
    }
}

// A text report gives no standard errors: its changes are shown without, and the table says
// that they cannot be told from noise. compare names what it needs when a report is missing.
TEST(CompareErrors, SaysWhatItLacks) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    calibrate(folder, "a", 1, 1);
    calibrate(folder, "b", 2, 1);
    // clang-format off
    const struct { const char* name; std::vector<std::string> reports; int exitCode; const char* says; } cases[] = {
        {"text B", {"a.json", "b.txt"}, 0, "\n'-': B gives no standard errors, so a change cannot be told from noise"},
        {"both text", {"a.txt", "b.txt"}, 0, "\n'-': A and B give no standard errors"},
        {"one report", {"a.json"}, 2, "ventrix: compare needs two reports, A and B"},
        {"none", {}, 2, "and got none: ventrix compare OLD.json NEW.json [--survey FILE]\n"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"compare"};
        for (const std::string& report : c.reports) {
            args.push_back(at(report));
        }
        const ProgramResult r = ventrix(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
        if (c.exitCode == 0) {
            const TermRow row = termRow(r.out, "hard z");
            EXPECT_TRUE(std::isnan(row.error));
            EXPECT_EQ(row.significant, "-");
        }
    }
}

} // namespace
} // namespace ventrix
