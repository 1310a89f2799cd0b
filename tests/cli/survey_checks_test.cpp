#include "cli/cli_support.h"
#include "examples/flight_generator.h"
#include "service/server/coefficient_server.h"
#include "support/survey_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::fields;
using testing::joined;
using testing::ProgramResult;
using testing::sample;
using testing::slurp;
using testing::TempFile;
using testing::ventrix;

// The sample's hard terms are known to this, nT (0.005 nT of noise in the sample).
constexpr double hardTolerance = 0.2;

std::string flightText(const FlightPlan& plan) {
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    return text.str();
}

// `text` with every data record (a line starting with a digit) passed through `change`, which
// gets the line without its LF and its 1-based line number.
std::string changeRecords(const std::string& text,
                          const std::function<std::string(const std::string&, int)>& change) {
    std::istringstream in(text);
    std::string out;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const bool record =
            !line.empty() && (std::isdigit(static_cast<unsigned char>(line[0])) || line[0] == '-');
        out += (record ? change(line, number) : line) + "\n";
    }
    return out;
}

struct Computed {
    ProgramResult result;
    nlohmann::json json;
};

Computed compute(const std::string& survey, std::vector<std::string> extra = {}) {
    TempFile file(survey);
    const std::string json = (file.dir() / "out.json").string();
    std::vector<std::string> args = {"compute", file.path(), "--json", json};
    if (std::find(extra.begin(), extra.end(), "--low-pass") == extra.end()) {
        args.insert(args.end(), {"--low-pass", "360", "--high-pass", "9"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    Computed c{ventrix(args), {}};
    c.json = nlohmann::json::parse(slurp(json));
    return c;
}

double hard(const Computed& c, const char* axis) {
    return c.json["coefficients"]["hard"][axis].get<double>();
}

// The coefficient block and correction formula: what a user pastes.
std::string coefficientLines(const std::string& report) {
    const std::size_t input = report.find("\r\nInput:");
    const std::size_t formula = report.find("  @x=NormfX");
    return report.substr(0, input) + report.substr(formula);
}

TEST(SurveyChecks, DamagedFilesAreReadSoundlyOrRefused) {
    const FlightPlan plan = sampleFlightPlan();
    const std::string clean = slurp(sample);
    const Computed reference = compute(clean);
    ASSERT_EQ(reference.result.exitCode, 0) << reference.result.err;

    // clang-format off
    const struct Case {
        const char* name;
        std::string survey;
        std::vector<std::string> options;
        int exitCode;
        std::vector<std::string> messages; // each part of standard error
        bool sameCoefficients;             // the report's numbers are those of the clean file
        bool hardNearTruth;
    } cases[] = {
        {"extra columns past character 511",
         changeRecords(clean, [](const std::string& l, int) { return l + std::string(400, ' ') + " 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 38 39 40 41 42 43 44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70"; }),
         {}, 0, {"notice: 6000 lines longer than 511 characters (the first is line 3)"}, true, true},
        {"one missing longitude",
         changeRecords(clean, [](const std::string& l, int n) { auto f = fields(l); if (n == 3000) f[5] = "nan"; return joined(f); }),
         {}, 0, {"notice: 1 line with a value that is not a finite number, or a zero fluxgate vector (the first is line 3000)"}, false, true},
        {"overflowing fluxgate value",
         changeRecords(clean, [](const std::string& l, int n) { auto f = fields(l); if (n == 40) f[2] = "1e39"; return joined(f); }),
         {}, 0, {"(the first is line 40)"}, false, true},
        {"old Macintosh line ends",
         [&] { std::string t = clean; std::replace(t.begin(), t.end(), '\n', '\r'); return t; }(),
         {}, 4, {"warning: the file has CR line ends; convert them to LF"}, false, false},
        {"time column in front",
         changeRecords(clean, [](const std::string& l, int n) { return std::to_string(n * 0.1) + " " + l; }),
         {}, 4, {"notice: 6000 lines with a total field outside 15000-75000 nT (the first is line 3)",
                 "warning: the survey file holds no data record"}, false, false},
        {"too few records",
         clean.substr(0, clean.find('\n', clean.find('\n', clean.find("Line 1010")) + 1) + 1),
         {}, 4, {"only 1 data record read, but the solve has 16 unknowns"}, false, false},
        {"survey lines too short for a window",
         changeRecords(clean, [](const std::string& l, int n) { return (n % 19 == 0 ? "Line " + std::to_string(n) + "\n" : "") + l; }),
         {"--low-pass", "36", "--high-pass", "0"}, 4,
         {"no segment window was formed: a window of 36 records needs more than 20 filtered rows in one survey line, and the longest stretch of data records was 19"}, false, false},
        {"window too narrow to ever form",
         clean, {"--low-pass", "18", "--high-pass", "0"}, 4,
         {"no segment window was formed: --low-pass 18 is too narrow to ever form one, whatever the survey: a window needs more than 20 filtered rows and holds at most its width; give --low-pass 36 or more"}, false, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Computed got = compute(c.survey, c.options);
        EXPECT_EQ(got.result.exitCode, c.exitCode) << got.result.err;
        for (const std::string& message : c.messages) {
            EXPECT_NE(got.result.err.find(message), std::string::npos) << got.result.err;
        }
        EXPECT_EQ(got.json["valid"], c.exitCode == 0);
        EXPECT_EQ(got.result.err.find("unknowns unsolved"), std::string::npos) << got.result.err;
        if (c.sameCoefficients) {
            EXPECT_EQ(coefficientLines(got.result.out), coefficientLines(reference.result.out));
        }
        if (c.hardNearTruth) {
            EXPECT_NEAR(hard(got, "x"), plan.coefficients[0], hardTolerance);
            EXPECT_NEAR(hard(got, "y"), plan.coefficients[1], hardTolerance);
            EXPECT_NEAR(hard(got, "z"), plan.coefficients[2], hardTolerance);
        }
    }
}

TEST(SurveyChecks, AltitudeModesAtConstantAltitudeAreValid) {
    FlightPlan plan = sampleFlightPlan();
    plan.altitudeGradient = 0;
    const std::string level = changeRecords(flightText(plan), [](const std::string& l, int) {
        auto f = fields(l);
        f[4] = "3000";
        return joined(f);
    });
    const Computed xy = compute(level, {"--input", "XY"});
    ASSERT_EQ(xy.result.exitCode, 0) << xy.result.err;
    for (const char* mode : {"H", "HXY"}) {
        SCOPED_TRACE(mode);
        const Computed got = compute(level, {"--input", mode});
        EXPECT_EQ(got.result.exitCode, 0) << got.result.err;
        EXPECT_NE(got.result.err.find("notice: the altitude gradient dMAG/dALT could not be "
                                      "determined"),
                  std::string::npos)
            << got.result.err;
        EXPECT_TRUE(got.json["valid"]);
        EXPECT_TRUE(got.json["altitudeGradient"].is_null());
        EXPECT_GT(got.json["solver"]["remaining"].get<int>(), 0); // as "Gaus:" prints it
        EXPECT_EQ(got.json["solver16"]["remaining"], 0);
        for (const char* axis : {"x", "y", "z"}) {
            EXPECT_NEAR(hard(got, axis), hard(xy, axis), hardTolerance) << axis;
        }
    }
}

TEST(SurveyChecks, ServiceAnswersAreCheckedBeforeTheyCount) {
    // A real service at the default exponent 2, asked by a run at exponent 3.
    const auto service = EmbeddedService::start(2.0);
    ASSERT_NE(service, nullptr);
    const Computed mismatch = compute(slurp(sample), {"--service", service->url(), "--taper", "3"});
    EXPECT_EQ(mismatch.result.exitCode, 4);
    EXPECT_NE(mismatch.result.err.find("the coefficient service worked with taper exponent 2, "
                                       "this run with 3"),
              std::string::npos)
        << mismatch.result.err;
    EXPECT_TRUE(mismatch.json["coefficients"]["hard"]["x"].is_null());
    EXPECT_FALSE(mismatch.json["coefficients"]["soft"]["xy"].is_null());

    const Computed same = compute(slurp(sample), {"--service", service->url(), "--taper", "2"});
    EXPECT_EQ(same.result.exitCode, 0) << same.result.err;

    // Readings too large for the sums are no readings: skipped as such, and what is left is
    // said, not blamed on the service.
    const std::string huge = changeRecords(slurp(sample), [](const std::string& l, int) {
        auto f = fields(l);
        f[0] = "1e300";
        return joined(f);
    });
    const Computed empty = compute(huge, {"--service", service->url()});
    EXPECT_EQ(empty.result.exitCode, 4);
    EXPECT_NE(empty.result.err.find("with a total field outside 15000-75000 nT"), std::string::npos)
        << empty.result.err;
    EXPECT_EQ(empty.result.err.find("HTTP status"), std::string::npos) << empty.result.err;
}

} // namespace
} // namespace ventrix

namespace ventrix {
namespace {

// apply reads its survey with the checks of a computation: a survey that fails them is not
// compensated, and one flown where the field differs from the report's is told.
TEST(SurveyChecks, ApplyJudgesItsSurveyAsComputeDoes) {
    TempFile folder("", "unused");
    const std::string report = (folder.dir() / "r.json").string();
    const ProgramResult computed =
        ventrix({"compute", sample, "--low-pass", "360", "--high-pass", "9", "--json", report, "-o",
                 (folder.dir() / "r.txt").string()});
    ASSERT_EQ(computed.exitCode, 0) << computed.err;
    const std::string clean = slurp(sample);
    const struct {
        const char* name;
        std::string survey;
        int exitCode;
        std::string message;
        bool written; // the survey is written back (with every record marked missing)
    } cases[] = {
        // The record rules set every record aside, as compute's do: no record is left.
        {"line-number column in front",
         changeRecords(clean,
                       [](const std::string& l, int n) { return std::to_string(n) + " " + l; }),
         4, "notice: 6000 lines with a total field outside 15000-75000 nT (the first is line 3)",
         true},
        {"another place's field",
         changeRecords(clean,
                       [](const std::string& l, int) {
                           auto f = fields(l);
                           f[0] = std::to_string(std::stod(f[0]) - 4000);
                           return joined(f);
                       }),
         0, "notice: the survey's mean total field is ", true},
        {"the report's own survey", clean, 0, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile survey(c.survey);
        const std::string written = (folder.dir() / "out.xyz").string();
        std::remove(written.c_str());
        const ProgramResult r =
            ventrix({"apply", survey.path(), "--coefficients", report, "-o", written});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("from the report's normalising field") != std::string::npos,
                  c.exitCode == 0 && !c.message.empty())
            << r.err;
        EXPECT_EQ(std::filesystem::exists(written), c.written);
    }
}

} // namespace
} // namespace ventrix

namespace ventrix {
namespace {

// Every value of the record-rule options is read whole: a word that holds "none" is no
// "none", and a bad value is refused with the option named; each new rule's count is in the
// JSON even when it did not fire.
TEST(SurveyChecks, RecordRuleOptionsAreReadWhole) {
    const std::string clean = slurp(sample);
    const struct {
        std::vector<std::string> options;
        int exitCode;
        const char* message;
    } cases[] = {
        {{"--max-step", "nonexistent"}, 2, "'nonexistent' is not a limit"},
        {{"--max-step", "1kmnone"}, 2, "'1kmnone' is not a limit"},
        {{"--max-step", "500m,nonetheless"}, 2, "'nonetheless' is not a limit"},
        {{"--max-step", " None "}, 0, ""},
        {{"--spike", "20,0"}, 2, "--spike '20,0' is not a number of nT"},
        {{"--spike", "20,5x"}, 2, "--spike '20,5x' is not a number of nT"},
        {{"--spike", "20,5"}, 0, ""},
        {{"--fluxgate-band", "25%"}, 2, "--fluxgate-band '25%' is not a percentage"},
        {{"--zero-axis", "maybe"}, 2, "--zero-axis 'maybe' is neither on nor off"},
        {{"--stuck-fluxgate", "1.5"}, 2, "--stuck-fluxgate '1.5' is not a whole number"},
        {{"--attitude-step", "181"}, 2, "--attitude-step '181' is not an angle"},
        {{"--turn", "181"}, 2, "--turn '181' is not an angle"},
        {{"--turn", "0"}, 0, ""},
        {{"--level-step", "-1"}, 2, "--level-step '-1' is not a number of nT"},
        {{"--level-step", "5nT"}, 2, "--level-step '5nT' is not a number of nT"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options[0] + " " + c.options[1]);
        TempFile file(clean);
        std::vector<std::string> args = {"compute", file.path(), "--low-pass", "360"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = ventrix(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    const Computed got = compute(clean);
    for (const char* rule :
         {"fluxgateOutOfBand", "zeroAxis", "stuckFluxgate", "attitudeStep", "turn", "levelStep"}) {
        EXPECT_EQ(got.json["recordRules"][rule]["records"], 0) << rule;
    }
}

// A fluxgate gone wrong is told in a notice that names the rule, and its count is in the JSON.
TEST(SurveyChecks, FluxgateRulesAreToldAndCounted) {
    const std::string flipped = changeRecords(slurp(sample), [](const std::string& l, int n) {
        auto f = fields(l);
        if (n >= 500 && n < 700) {
            f[1] = f[1][0] == '-' ? f[1].substr(1) : "-" + f[1];
        }
        return joined(f);
    });
    const Computed got = compute(flipped);
    EXPECT_EQ(got.result.exitCode, 0) << got.result.err;
    EXPECT_NE(got.result.err.find("notice: 201 records whose fluxgate direction turned more than "
                                  "4 degrees from the record before (--attitude-step) (the "
                                  "first is line 500) were skipped"),
              std::string::npos)
        << got.result.err;
    EXPECT_EQ(got.json["recordRules"]["attitudeStep"]["records"], 201);
    const FlightPlan plan = sampleFlightPlan();
    EXPECT_NEAR(hard(got, "z"), plan.coefficients[2], hardTolerance);
}

// The sample flown with its turns and without line headers, and with its total field 10 nT
// higher from the middle of the second heading on: each is told in a notice that names the
// rule, counted in the JSON, and its hard terms are the sample's. --turn 0 and --level-step 0
// (the level rule's default) fit across them as before.
TEST(SurveyChecks, TurnsAndLevelStepsAreToldAndCounted) {
    const auto flight = [](int turnRecords, bool headers, double step) {
        FlightPlan plan = sampleFlightPlan();
        plan.turnRecords = turnRecords;
        plan.lineHeaders = headers;
        plan.levelStep = step;
        plan.levelStepLine = 1;
        std::ostringstream out;
        writeCalibrationFlight(out, plan);
        return out.str();
    };
    const struct {
        const char* name;
        std::string survey;
        const char* rule;
        const char* off;
        const char* notice;
        double tolerance; // of the hard terms, nT
    } cases[] = {
        {"turns without headers", flight(300, false, 0), "turn", "--turn",
         "records flown in a turn: the heading of the mean fluxgate direction over 100 records "
         "moved more than 20 degrees beyond what a tilt of 8 degrees accounts for, from the 100 "
         "before or the 100 before those (--turn) (the first is line 1500)",
         hardTolerance},
        {"step of 10 nT", flight(0, true, 10), "levelStep", "--level-step",
         "records at a change of level: the median total field of 20 quiet records stood more "
         "than 5 nT off that of the quiet records before, at the same attitude (--level-step) "
         "(the first is line 2204)",
         hardTolerance},
    };
    const double z = sampleFlightPlan().coefficients[2];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The turn rule is on by default, the level rule off unless asked.
        const Computed got = compute(c.survey, {"--level-step", "5"});
        EXPECT_EQ(got.result.exitCode, 0) << got.result.err;
        EXPECT_NE(got.result.err.find(c.notice), std::string::npos) << got.result.err;
        EXPECT_GT(got.json["recordRules"][c.rule]["records"].get<int>(), 0);
        EXPECT_NEAR(hard(got, "z"), z, c.tolerance);
        const Computed off = compute(c.survey, {c.off, "0"});
        EXPECT_EQ(off.json["recordRules"][c.rule]["records"], 0);
    }
}

} // namespace
} // namespace ventrix
