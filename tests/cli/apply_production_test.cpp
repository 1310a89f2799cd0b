#include "cli/cli_support.h"
#include "examples/flight_generator.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::sample;
using testing::slurp;
using testing::spit;
using testing::TempFile;
using testing::ventrix;

// `plan` flown and written with the total field to `decimals` decimals, as loggers write it.
std::string flightText(const FlightPlan& plan, int decimals) {
    std::ostringstream flight;
    writeCalibrationFlight(flight, plan);
    std::istringstream lines(flight.str());
    std::string text;
    for (std::string line; std::getline(lines, line);) {
        double mag = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%lf%n", &mag, &used) == 1 && line[0] != '/') {
            char field[64];
            std::snprintf(field, sizeof field, "%.*f", decimals, mag);
            line = field + line.substr(static_cast<std::size_t>(used));
        }
        text += line + "\n";
    }
    return text;
}

// A production flight: the sample's aircraft on four headings, no pitch, roll or yaw.
FlightPlan productionPlan() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    plan.manoeuvreScale = 0;
    // Turbulence keeps a real fluxgate from repeating itself (else it reads as stuck).
    plan.fluxgateNoise = 0.5;
    for (auto& heading : plan.manoeuvreFactors) {
        heading = {0, 0, 0};
    }
    return plan;
}

// Applied to a flight with no manoeuvres, or told it is none, apply prints the figures alone:
// no list of manoeuvres to fly again, no verdict, exit 0 (the compensated survey is written,
// as for any verdict). The quality JSON says why it holds no figure of merit.
TEST(ApplyProduction, FlightWithoutManoeuvresIsJudgedByItsFiguresAlone) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    spit(at("production.xyz"), flightText(productionPlan(), 3));
    ASSERT_EQ(ventrix({"compute", sample, "-q", "--low-pass", "360", "--high-pass", "9", "--json",
                       at("r.json"), "-o", at("r.txt")})
                  .exitCode,
              0);
    std::filesystem::create_directories(at("config/ventrix"));
    spit(at("config/ventrix/ventrix.conf"), "fom = no\n");
    const std::string told = "not a calibration flight (--no-fom): figures only\n";
    const std::string found = "no calibration manoeuvres found: figures only\n";
    // clang-format off
    const struct { const char* name; const char* survey; std::vector<std::string> options, env; std::string says; } cases[] = {
        {"production, nothing said", "production.xyz", {}, {}, found},
        {"production, --no-fom", "production.xyz", {"--no-fom"}, {}, told},
        {"production, fom = no", "production.xyz", {}, {"XDG_CONFIG_HOME=" + at("config")}, told},
        {"calibration, --no-fom", sample.c_str(), {"--no-fom"}, {}, told},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string survey = c.survey == sample ? sample : at(c.survey);
        std::vector<std::string> args = {"apply",      survey,           "--coefficients",
                                         at("r.json"), "--quality-json", at("q.json"),
                                         "-o",         at("a.xyz")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult r = ventrix(args, c.env);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.out.find("\nwhole file "), std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.size() - c.says.size()), c.says) << r.out;
        for (const char* absent : {"missing", "verdict", "fly", "acceptable"}) {
            EXPECT_EQ(r.out.find(absent), std::string::npos) << absent << "\n" << r.out;
        }
        const nlohmann::json q = nlohmann::json::parse(slurp(at("q.json")));
        EXPECT_TRUE(q["figureOfMerit"].is_null());
        EXPECT_TRUE(q["verdict"].is_null());
        EXPECT_TRUE(q["manoeuvres"].empty());
        EXPECT_EQ(q["figuresOnly"].get<std::string>() + "\n", c.says);
        EXPECT_GT(q["wholeFile"]["used"].get<int>(), 1000);
        EXPECT_TRUE(q["wholeFile"]["improvementRatio"].is_number());
    }
    // A calibration flight judged as one is unchanged by the setting's default.
    const ProgramResult judged =
        ventrix({"apply", sample, "--coefficients", at("r.json"), "-o", at("a.xyz")});
    EXPECT_NE(judged.out.find("\nverdict: acceptable"), std::string::npos) << judged.out;
    spit(at("config/ventrix/ventrix.conf"), "fom = perhaps\n");
    const ProgramResult refused =
        ventrix({"apply", sample, "--coefficients", at("r.json"), "-o", at("a.xyz")},
                {"XDG_CONFIG_HOME=" + at("config")});
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_NE(refused.err.find("fom 'perhaps' (from "), std::string::npos) << refused.err;
}

// The last two fields of every data record of a compensated survey, as written.
std::vector<std::pair<std::string, std::string>> writtenFields(const std::string& survey) {
    std::istringstream lines(survey);
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.size() == 9) {
            fields.emplace_back(w[7], w[8]);
        }
    }
    return fields;
}

std::size_t decimalsOf(const std::string& number) {
    const std::size_t point = number.find('.');
    return point == std::string::npos ? 0 : number.size() - point - 1;
}

// magCr and the interference are written to the decimals of the record's total field (or as
// --precision says), rounded from the exact values: never more than half a unit away.
TEST(ApplyProduction, WritesTheCompensatedFieldToThePrecisionOfTheInput) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    ASSERT_EQ(ventrix({"compute", sample, "-q", "--low-pass", "360", "--high-pass", "9", "--json",
                       at("r.json"), "-o", at("r.txt")})
                  .exitCode,
              0);
    FlightPlan plan = productionPlan();
    plan.recordsPerLine = 300;
    // clang-format off
    const struct { const char* name; int inputDecimals; std::vector<std::string> options; std::size_t written; } cases[] = {
        {"three decimals in", 3, {}, 3},
        {"one decimal in", 1, {}, 1},
        {"whole nanotesla in", 0, {}, 0},
        {"stated", 3, {"--precision", "5"}, 5},
        {"stated none", 3, {"--precision", "0"}, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        spit(at("in.xyz"), flightText(plan, c.inputDecimals));
        std::vector<std::string> args = {"apply",      at("in.xyz"), "--coefficients",
                                         at("r.json"), "-o",         at("a.xyz")};
        args.insert(args.end(), c.options.begin(), c.options.end());
        ASSERT_EQ(ventrix(args).exitCode, 0);
        const auto rounded = writtenFields(slurp(at("a.xyz")));
        ASSERT_EQ(ventrix({"apply", at("in.xyz"), "--coefficients", at("r.json"), "-o",
                           at("exact.xyz"), "--precision", "exact"})
                      .exitCode,
                  0);
        const auto exact = writtenFields(slurp(at("exact.xyz")));
        ASSERT_EQ(rounded.size(), exact.size());
        ASSERT_EQ(rounded.size(), 4u * 300u);
        const double halfUnit = 0.5 * std::pow(10.0, -static_cast<double>(c.written));
        for (std::size_t i = 0; i < rounded.size(); ++i) {
            for (const auto& [got, want] : {std::pair{rounded[i].first, exact[i].first},
                                            std::pair{rounded[i].second, exact[i].second}}) {
                ASSERT_EQ(decimalsOf(got), c.written) << got;
                ASSERT_LE(std::fabs(std::stod(got) - std::stod(want)), halfUnit * (1 + 1e-9))
                    << got << " for " << want;
                if (std::stod(got) == 0) {
                    ASSERT_NE(got[0], '-') << "a rounded zero keeps no sign";
                }
            }
        }
    }
    for (const char* bad : {"-1", "10", "two", "3.5", ""}) {
        const ProgramResult r = ventrix({"apply", sample, "--coefficients", at("r.json"), "-o",
                                         at("a.xyz"), "--precision", bad});
        EXPECT_EQ(r.exitCode, 2) << bad;
        EXPECT_NE(r.err.find("--precision"), std::string::npos) << r.err;
    }
}

// A column beyond the records' fields is refused before anything is read, naming how many the
// file has, though the comment line above the records holds more words than that.
TEST(ApplyProduction, ColumnBeyondTheRecordsIsNamed) {
    TempFile folder("", "unused");
    const std::string report = (folder.dir() / "r.json").string();
    ASSERT_EQ(ventrix({"compute", sample, "-q", "--low-pass", "360", "--high-pass", "9", "--json",
                       report, "-o", (folder.dir() / "r.txt").string()})
                  .exitCode,
              0);
    const std::string out = (folder.dir() / "out").string();
    // clang-format off
    const struct { std::vector<std::string> options; const char* says; } cases[] = {
        {{"--time-column", "8"}, "--time-column is column 8, but the file has only 7 columns"},
        {{"--line-column", "12"}, "--line-column is column 12, but the file has only 7 columns"},
        {{"--columns", "1,2,3,4,5,6,8"}, "(latitude) is column 8, but the file has only 7 columns"},
    };
    // clang-format on
    for (const auto& c : cases) {
        for (std::vector<std::string> args :
             {std::vector<std::string>{"apply", sample, "--coefficients", report, "-o", out},
              std::vector<std::string>{"compute", sample, "--low-pass", "360", "--high-pass", "9",
                                       "-o", out}}) {
            SCOPED_TRACE(args[0] + " " + c.options[0]);
            args.insert(args.end(), c.options.begin(), c.options.end());
            const ProgramResult r = ventrix(args);
            EXPECT_EQ(r.exitCode, 2);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(out));
        }
    }
}

} // namespace
} // namespace ventrix
