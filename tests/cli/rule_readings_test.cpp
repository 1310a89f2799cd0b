#include "cli_support.h"
#include "examples/flight_generator.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::slurp;
using testing::spit;
using testing::TempFile;
using testing::ventrix;

// A flight of 4,800 records (four lines of 1,200) with the sample's installation.
std::string generatedFlight() {
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 1200;
    std::ostringstream text;
    text.precision(17);
    writeCalibrationFlight(text, plan);
    return text.str();
}

// Which data record is spoilt: inside the third line's manoeuvres.
constexpr int spoiltRecord = 2500;

// `survey` with the seven values of data record `index` (from 0) replaced by `change` of them;
// the physical line (from 1) of that record in `line`.
template <class Change>
std::string spoil(const std::string& survey, int index, Change change, int& line) {
    std::istringstream in(survey);
    std::string out;
    int record = 0;
    line = 0;
    for (std::string text; std::getline(in, text);) {
        ++line;
        double v[7];
        if (std::sscanf(text.c_str(), "%lf %lf %lf %lf %lf %lf %lf", &v[0], &v[1], &v[2], &v[3],
                        &v[4], &v[5], &v[6]) == 7 &&
            record++ == index) {
            change(v);
            char spoilt[256];
            std::snprintf(spoilt, sizeof spoilt, "%.17g %.17g %.17g %.17g %.17g %.17g %.17g", v[0],
                          v[1], v[2], v[3], v[4], v[5], v[6]);
            out += std::string(spoilt) + "\n";
            const std::string rest = in.rdbuf()->str().substr(static_cast<std::size_t>(in.tellg()));
            return out + rest;
        }
        out += text + "\n";
    }
    return out;
}

// The same survey as a CSV export read through its columns, one row per data record.
std::string asCsv(const std::string& survey) {
    std::istringstream in(survey);
    std::string out = "line,mag,fx,fy,fz,alt,lon,lat\n";
    std::string lineName = "0";
    for (std::string text; std::getline(in, text);) {
        if (text.rfind("Line ", 0) == 0) {
            lineName = text.substr(5);
            continue;
        }
        std::istringstream fields(text);
        std::string v[7];
        double first = 0;
        if (std::sscanf(text.c_str(), "%lf", &first) == 1 &&
            fields >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6]) {
            out += lineName;
            for (const std::string& value : v) {
                out += "," + value;
            }
            out += "\n";
        }
    }
    return out;
}

std::string lineOf(const std::string& text, int number) {
    std::istringstream in(text);
    std::string line;
    for (int i = 0; i < number && std::getline(in, line); ++i) {
    }
    return line;
}

double pooledHeldOutRatio(const std::string& jsonPath) {
    return nlohmann::json::parse(slurp(jsonPath))["validation"]["pooled"]["heldOutRatio"];
}

// A record that cannot be a reading, or a spike, is set aside alike by the fit, the held-out
// check, compute --apply and apply: the figures are those of the clean flight, and apply
// writes the record back with its two fields marked missing.
TEST(RuleReadings, EveryReadingSetsAsideWhatTheFitSetsAside) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    const std::string clean = generatedFlight();
    spit(at("clean.xyz"), clean);
    const ProgramResult fit = ventrix({"compute", at("clean.xyz"), "--low-pass", "360", "-o",
                                       at("clean.txt"), "--json", at("clean.json")});
    ASSERT_EQ(fit.exitCode, 0) << fit.err;
    const double cleanHeldOut = pooledHeldOutRatio(at("clean.json"));
    const ProgramResult cleanApply =
        ventrix({"apply", at("clean.xyz"), "--coefficients", at("clean.json"), "-o",
                 at("clean.out"), "--quality-json", at("clean.quality")});
    ASSERT_EQ(cleanApply.exitCode, 0) << cleanApply.err;
    const nlohmann::json cleanQuality = nlohmann::json::parse(slurp(at("clean.quality")));
    const double cleanRatio = cleanQuality["wholeFile"]["improvementRatio"];
    ASSERT_GT(cleanRatio, 20);

    // clang-format off
    const struct {
        const char* name;
        void (*change)(double* v);
        std::vector<std::string> rules; // options of every command
        const char* rule;               // its key in recordRules
    } cases[] = {
        {"fluxgate X a dummy code", [](double* v) { v[1] = 1e31; }, {"--dummy", "1e31"}, "dummyValue"},
        {"total field a dummy code", [](double* v) { v[0] = 1e31; }, {"--dummy", "1e31"}, "dummyValue"},
        {"total field out of range", [](double* v) { v[0] = 1e31; }, {}, "fieldOutOfRange"},
        {"a spike of 100 nT", [](double* v) { v[0] += 100; }, {}, "spike"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int line = 0;
        const std::string spoilt = spoil(clean, spoiltRecord, c.change, line);
        spit(at("spoilt.xyz"), spoilt);
        const auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), c.rules.begin(), c.rules.end());
            return ventrix(args);
        };

        // The fit, its held-out check and its own application.
        const ProgramResult computed =
            with({"compute", at("spoilt.xyz"), "--low-pass", "360", "-o", at("spoilt.txt"),
                  "--json", at("spoilt.json"), "--apply", at("computed.out")});
        EXPECT_EQ(computed.exitCode, 0) << computed.err;
        const nlohmann::json report = nlohmann::json::parse(slurp(at("spoilt.json")));
        EXPECT_EQ(report["recordRules"][c.rule]["records"], 1);
        EXPECT_EQ(report["recordRules"][c.rule]["firstLine"], line);
        EXPECT_NEAR(pooledHeldOutRatio(at("spoilt.json")), cleanHeldOut, 0.1 * cleanHeldOut);
        EXPECT_NE(computed.err.find("pooled"), std::string::npos) << computed.err;

        // apply with the clean fit's coefficients.
        const ProgramResult applied =
            with({"apply", at("spoilt.xyz"), "--coefficients", at("clean.json"), "-o",
                  at("spoilt.out"), "--quality-json", at("spoilt.quality")});
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_NE(applied.out.find("verdict: acceptable"), std::string::npos) << applied.out;
        EXPECT_NE(applied.err.find("notice: 1 "), std::string::npos) << applied.err;
        const nlohmann::json quality = nlohmann::json::parse(slurp(at("spoilt.quality")));
        EXPECT_EQ(quality["recordRules"][c.rule]["records"], 1);
        EXPECT_EQ(quality["dataRecords"], cleanQuality["dataRecords"].get<int>() - 1);
        EXPECT_NEAR(quality["wholeFile"]["improvementRatio"].get<double>(), cleanRatio,
                    0.1 * cleanRatio);
        for (const char* out : {"spoilt.out", "computed.out"}) {
            EXPECT_EQ(lineOf(slurp(at(out)), line), lineOf(spoilt, line) + " * *") << out;
        }

        // The same survey read through its columns: the set-aside row's fields are empty.
        const std::string csv = asCsv(spoilt);
        spit(at("spoilt.csv"), csv);
        const ProgramResult columns =
            with({"apply", at("spoilt.csv"), "--coefficients", at("clean.json"), "--columns",
                  "mag,fx,fy,fz,alt,lon,lat", "--line-column", "line", "-o", at("csv.out")});
        ASSERT_EQ(columns.exitCode, 0) << columns.err;
        const int row = spoiltRecord + 2; // after the column names
        EXPECT_EQ(lineOf(slurp(at("csv.out")), row), lineOf(csv, row) + ",,");
        EXPECT_EQ(lineOf(slurp(at("csv.out")), 1), lineOf(csv, 1) + ",magCr,interference");
    }
}

// The record-rule options read the same settings on every command that reads a survey, and
// refuse the same values.
TEST(RuleReadings, EveryCommandTakesAndChecksTheRuleOptions) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    spit(at("flight.xyz"), generatedFlight());
    const ProgramResult fit = ventrix({"compute", at("flight.xyz"), "--low-pass", "360", "-o",
                                       at("r.txt"), "--json", at("c.json")});
    ASSERT_EQ(fit.exitCode, 0) << fit.err;
    const std::vector<std::vector<std::string>> commands = {
        {"compute", at("flight.xyz"), "--low-pass", "360", "-o", at("r.txt")},
        {"apply", at("flight.xyz"), "--coefficients", at("c.json")},
        {"apply", at("flight.xyz"), at("flight.xyz"), "--coefficients", at("c.json"),
         "--output-dir", at("out")},
        {"compare", at("c.json"), at("c.json"), "--survey", at("flight.xyz")},
        {"tune", at("flight.xyz")},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        for (const auto& [option, value] : {std::pair<const char*, const char*>{"--spike", "-3"},
                                            {"--max-step", "1 parsec"},
                                            {"--dummy", "none"}}) {
            std::vector<std::string> args = command;
            args.insert(args.end(), {option, value});
            const ProgramResult r = ventrix(args);
            EXPECT_EQ(r.exitCode, 2) << option << r.err;
            // Told once, before any survey is read.
            const std::string told = std::string(option) + " '" + value + "'";
            const std::size_t first = r.err.find(told);
            EXPECT_NE(first, std::string::npos) << r.err;
            EXPECT_EQ(r.err.find(told, first + 1), std::string::npos) << r.err;
        }
    }
}

} // namespace
} // namespace ventrix
