#include "examples/flight_generator.h"
#include "support/run_program.h"
#include "support/temp_file.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::runProgram;
using testing::TempFile;

const std::string cli = VENTRIX_CLI;
const std::string examples = VENTRIX_EXAMPLES;
const std::string sample = examples + "/sample.xyz";

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `ventrix` with a private configuration folder and no VENTRIX_* variables of the caller.
ProgramResult ventrix(std::vector<std::string> args, std::vector<std::string> env = {}) {
    static TempFile home("", "unused");
    args.insert(args.begin(), cli);
    env.push_back("XDG_CONFIG_HOME=" + home.dir().string());
    return runProgram(args, env,
                      {"VENTRIX_SERVICE_ADDRESS", "VENTRIX_TAPER_EXPONENT",
                       "VENTRIX_CONNECT_TIMEOUT", "VENTRIX_TIMEOUT", "XDG_CONFIG_HOME"});
}

// Tolerances of the sample's recovered coefficients against the truth, nT: the sample holds
// 0.005 nT of noise, which the dynamic terms (driven by small record-to-record changes) feel
// most.
constexpr double hardTolerance = 0.2;
constexpr double softTolerance = 0.1;
constexpr double dynamicRelativeTolerance = 0.01;

TEST(CommandLine, SampleEndToEndRecoversTheKnownCoefficients) {
    TempFile out("", "report.txt");
    const std::string report = (out.dir() / "report.txt").string();
    const std::string json = (out.dir() / "report.json").string();
    const ProgramResult r = ventrix(
        {"compute", sample, "--low-pass", "360", "--high-pass", "9", "-o", report, "--json", json});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const std::string text = slurp(report);
    const auto j = nlohmann::json::parse(slurp(json));

    const Coefficients truth = sampleFlightPlan().coefficients;
    const auto& c = j["coefficients"];
    const double got[16] = {
        c["hard"]["x"],      c["hard"]["y"],      c["hard"]["z"],      c["soft"]["xy"],
        c["soft"]["yy"],     c["soft"]["zx"],     c["soft"]["zy"],     c["soft"]["zz"],
        c["dynamic"]["dxy"], c["dynamic"]["dxz"], c["dynamic"]["dyx"], c["dynamic"]["dyy"],
        c["dynamic"]["dyz"], c["dynamic"]["dzx"], c["dynamic"]["dzy"], c["dynamic"]["dzz"]};
    for (std::size_t i = 0; i < 16; ++i) {
        const double tolerance = i < 3   ? hardTolerance
                                 : i < 8 ? softTolerance
                                         : dynamicRelativeTolerance * std::fabs(truth[i]);
        EXPECT_NEAR(got[i], truth[i], tolerance) << "term " << i;
    }
    EXPECT_TRUE(j["valid"]);
    EXPECT_TRUE(j["hardTermsFinished"]);
    EXPECT_EQ(j["parameters"]["lowPass"], 360);
    EXPECT_EQ(j["dataRecords"], 6000);
    EXPECT_EQ(j["lines"].size(), 4u);
    EXPECT_NEAR(j["altitudeGradient"].get<double>(), 0.021, 1e-3);

    // The JSON carries the numbers the report prints.
    char line[128];
    std::snprintf(line, sizeof line, "% .4f % .4f % .5f\r\n", got[0], got[1], got[2]);
    EXPECT_NE(text.find(line), std::string::npos) << line;
    std::snprintf(line, sizeof line, "  %.4f \r\n", j["normalisingField"].get<double>());
    EXPECT_EQ(text.rfind(line, 0), 0u) << line;
    std::snprintf(line, sizeof line, "       +@dy*@x*%.4f + @dy*@y*%.4f + @dy*@z*%.4f\r\n", got[10],
                  got[11], got[12]);
    EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("   Line 1010  (1501)\r\n"), std::string::npos);

    // Standard output gets the same bytes as the file.
    const ProgramResult stdoutRun =
        ventrix({"compute", sample, "--low-pass", "360", "--high-pass", "9"});
    EXPECT_EQ(stdoutRun.exitCode, 0) << stdoutRun.err;
    EXPECT_EQ(stdoutRun.out, text);
}

TEST(CommandLine, BundledSampleIsWhatItsGeneratorWrites) {
    std::ostringstream text;
    writeCalibrationFlight(text, sampleFlightPlan());
    EXPECT_TRUE(text.str() == slurp(sample)) << "regenerate with make_sample examples";
}

TEST(CommandLine, ExitCodesAndMessages) {
    TempFile noData("Line 1\n/ comment\n\n");
    TempFile folder("", "x");
    // clang-format off
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message; // part of standard error
        bool report;         // a report on standard output
    } cases[] = {
        {"empty fields", {"compute", sample}, 2, "Wrong parameters: the low pass filter width times 0.9", false},
        {"empty width text", {"compute", sample, "--low-pass", "", "--high-pass", "9"}, 2, "Wrong parameters", false},
        {"widths too close", {"compute", sample, "--low-pass", "10", "--high-pass", "9"}, 2, "greater than the high pass", false},
        {"window below 18", {"compute", sample, "--low-pass", "17", "--high-pass", "0"}, 2, "at least 18 records", false},
        {"negative filter", {"compute", sample, "--low-pass", "36", "--high-pass", "-1"}, 2, "0 or more taps", false},
        {"width not a number", {"compute", sample, "--low-pass", "abc", "--high-pass", "9"}, 2, "--low-pass 'abc' is not a whole number", false},
        {"width out of range", {"compute", sample, "--low-pass", "3000000000", "--high-pass", "9"}, 2, "not a whole number", false},
        {"unknown input", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--input", "Z"}, 2, "not one of HXY, XY, H, fiducial", false},
        {"bad service address", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--service", "ftp://host/x"}, 2, "setting 'service' from --service", false},
        {"zero taper", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--taper", "0"}, 2, "greater than 0", false},
        {"zero threads", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--threads", "0"}, 2, "setting 'threads' from --threads must be a whole number of 1 or more", false},
        {"unknown option", {"compute", sample, "--frobnicate"}, 2, "ventrix:", false},
        {"missing file", {"compute", "/nonexistent/cal.xyz", "--low-pass", "36", "--high-pass", "3"}, 3, "No input file: cannot open survey file '/nonexistent/cal.xyz': No such file or directory", false},
        {"directory as file", {"compute", folder.dir().string(), "--low-pass", "36", "--high-pass", "3"}, 3, "Is a directory", false},
        {"no data record", {"compute", noData.path(), "--low-pass", "36", "--high-pass", "3"}, 4, "warning: the survey file holds no data record", true},
        {"unreachable service", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--service", "http://127.0.0.1:1/coefficients", "--connect-timeout", "2"}, 4, "the hard terms are not finished", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = ventrix(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(!r.out.empty(), c.report);
    }
}

TEST(CommandLine, SettingsPrecedenceFileThenEnvironmentThenOptions) {
    TempFile config("taper = 3\n# a comment\n\nconnect-timeout = 5\n", "ventrix.conf");
    TempFile out("", "r.json");
    const std::string json = (out.dir() / "r.json").string();
    auto taperUsed = [&](std::vector<std::string> extra, std::vector<std::string> env) {
        std::vector<std::string> args = {"compute",     sample, "--low-pass", "360",
                                         "--high-pass", "9",    "--config",   config.path(),
                                         "--json",      json};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = ventrix(args, env);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(slurp(json))["parameters"]["taperExponent"].get<double>();
    };
    EXPECT_EQ(taperUsed({}, {}), 3.0);
    EXPECT_EQ(taperUsed({}, {"VENTRIX_TAPER_EXPONENT=2.5"}), 2.5);
    EXPECT_EQ(taperUsed({"--taper", "2"}, {"VENTRIX_TAPER_EXPONENT=2.5"}), 2.0);

    TempFile broken("taper 3\n", "ventrix.conf");
    const ProgramResult r = ventrix({"compute", sample, "--config", broken.path()});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("ventrix.conf:1: expected 'name = value'"), std::string::npos) << r.err;
}

TEST(CommandLine, HelpAndVersion) {
    const ProgramResult help = ventrix({"compute", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--low-pass", "records", "--high-pass", "taps", "--average", "nT",
                             "--input", "HXY", "--output", "dynamic", "--service", "--json"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const ProgramResult version = ventrix({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ventrix 1.0.0.1\n");
}

} // namespace
} // namespace ventrix
