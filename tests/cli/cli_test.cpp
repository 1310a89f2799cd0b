/*
 * Runs the built command-line program as a child process and checks what a user would see: exit
 * code, standard output, standard error and the files it writes. Runs go through the ventrix()
 * helper, except where progress output needs a real terminal, which onTerminal() provides. JSON
 * results are read back with slurp() and parsed, then compared with the generator's known
 * coefficients, the printed report or the key table in the documentation. The bundled sample ties
 * the tests together: its true values come from sampleFlightPlan(), so the file and that plan must
 * stay in step. Files written by a test go into temporary folders of its own.
 */
#include "cli/cli_support.h"
#include "examples/flight_generator.h"
#include "frontend/settings.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pty.h>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace ventrix {
namespace {

using testing::examples;
using testing::ProgramResult;
using testing::sample;
using testing::slurp;
using testing::TempFile;
using testing::ventrix;

// Tolerances of the sample's recovered coefficients against the truth, nT: the sample holds
// 0.005 nT of noise, which the dynamic terms (driven by small record-to-record changes) feel
// most.
constexpr double hardTolerance = 0.2;
// Absolute limit for the five soft terms, indices 3 to 7 of the coefficient array.
constexpr double softTolerance = 0.1;
// A fraction of the true value, not an amount in nT: a true dynamic term of 0.5 may be off by
// 0.005.
constexpr double dynamicRelativeTolerance = 0.01;

// Covers the whole path from survey file to results in two runs: the first writes report and JSON
// to files, the second prints the report. The JSON is checked against the truth first, then serves
// as the reference for the report's text.
TEST(CommandLine, SampleEndToEndRecoversTheKnownCoefficients) {
    TempFile out("", "report.txt");
    const std::string report = (out.dir() / "report.txt").string();
    const std::string json = (out.dir() / "report.json").string();
    const ProgramResult r = ventrix(
        {"compute", sample, "--low-pass", "360", "--high-pass", "9", "-o", report, "--json", json});
    // Stops the test here on failure, since parsing the JSON below would throw if the run had not
    // written it.
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With -o the report goes to the file alone, so standard output must stay empty.
    EXPECT_EQ(r.out, "");
    const std::string text = slurp(report);
    const auto j = nlohmann::json::parse(slurp(json));

    // The plan that generates the sample also holds the coefficients built into it, so no expected
    // values are copied into this test.
    const Coefficients truth = sampleFlightPlan().coefficients;
    const auto& c = j["coefficients"];
    // The order must match the indexing of Coefficients, because the loop compares position by
    // position: 0 to 2 are hard, 3 to 7 soft and 8 to 15 dynamic. Moving a name here would compare
    // it with another term's truth.
    const double got[16] = {
        c["hard"]["x"],      c["hard"]["y"],      c["hard"]["z"],      c["soft"]["xy"],
        c["soft"]["yy"],     c["soft"]["zx"],     c["soft"]["zy"],     c["soft"]["zz"],
        c["dynamic"]["dxy"], c["dynamic"]["dxz"], c["dynamic"]["dyx"], c["dynamic"]["dyy"],
        c["dynamic"]["dyz"], c["dynamic"]["dzx"], c["dynamic"]["dzy"], c["dynamic"]["dzz"]};
    for (std::size_t i = 0; i < 16; ++i) {
        // Picks the limit by group: i = 2 gets 0.2, i = 7 gets 0.1, and i = 8 gets one hundredth
        // of the size of truth[8]. fabs keeps the limit positive for negative terms.
        const double tolerance = i < 3   ? hardTolerance
                                 : i < 8 ? softTolerance
                                         : dynamicRelativeTolerance * std::fabs(truth[i]);
        EXPECT_NEAR(got[i], truth[i], tolerance) << "term " << i;
    }
    EXPECT_TRUE(j["valid"]);
    EXPECT_TRUE(j["hardTermsFinished"]);
    // Shows that the option's value reached the computation's parameters, and as a number rather
    // than text.
    EXPECT_EQ(j["parameters"]["lowPass"], 360);
    EXPECT_EQ(j["dataRecords"], 6000);
    EXPECT_EQ(j["lines"].size(), 4u);
    EXPECT_NEAR(j["altitudeGradient"].get<double>(), 0.021, 1e-3);

    // The JSON carries the numbers the report prints.
    char line[128];
    // Rebuilds the hard-term line from the JSON numbers, so both outputs must round from the same
    // values. The blank in the format reserves a place for the sign: 1.5 prints as " 1.5000". The
    // third term has five decimals, and lines end in CR LF.
    std::snprintf(line, sizeof line, "% .4f % .4f % .5f\r\n", got[0], got[1], got[2]);
    EXPECT_NE(text.find(line), std::string::npos) << line;
    std::snprintf(line, sizeof line, "  %.4f \r\n", j["normalisingField"].get<double>());
    // rfind with position 0 can match only at the very start, so this line must open the report; a
    // match further down does not count.
    EXPECT_EQ(text.rfind(line, 0), 0u) << line;
    // Indices 10 to 12 are dyx, dyy and dyz, the three factors of the @dy* products.
    std::snprintf(line, sizeof line, "       +@dy*@x*%.4f + @dy*@y*%.4f + @dy*@z*%.4f\r\n", got[10],
                  got[11], got[12]);
    EXPECT_NE(text.find(line), std::string::npos) << line;
    EXPECT_NE(text.find("   Line 1010  (1501)\r\n"), std::string::npos);

    // Standard output gets the same bytes as the file.
    const ProgramResult stdoutRun =
        ventrix({"compute", sample, "--low-pass", "360", "--high-pass", "9"});
    EXPECT_EQ(stdoutRun.exitCode, 0) << stdoutRun.err;
    // Besides the output route, this demands that two runs on the same input agree byte for byte,
    // so the report cannot hold anything that changes between runs, such as a time of day.
    EXPECT_EQ(stdoutRun.out, text);
}

// Guards the end-to-end test: if the generator or its plan changes without the sample being
// written again, the truth used there no longer describes the file. The comparison is by exact
// bytes.
TEST(CommandLine, BundledSampleIsWhatItsGeneratorWrites) {
    std::ostringstream text;
    writeCalibrationFlight(text, sampleFlightPlan());
    // Compares inside EXPECT_TRUE because EXPECT_EQ would print both texts on a mismatch,
    // thousands of records long.
    EXPECT_TRUE(text.str() == slurp(sample)) << "regenerate with make_sample examples";
}

// A table of command lines, each with its outcome. Codes 2 (wrong arguments) and 3 (input cannot
// be read) come without a report; code 4 still comes with one, as does 0, because the run got as
// far as a result worth showing, though not a complete one.
TEST(CommandLine, ExitCodesAndMessages) {
    TempFile noData("Line 1\n/ comment\n\n");
    TempFile commas("Line 1\n52034.2,15912.5,2236.3,49454.9,3000,24.5,60.2\n");
    TempFile semicolons("Line 1\n52034.2;15912.5;2236.3;49454.9;3000;24.5;60.2\n");
    const std::string sampleText = slurp(sample);
    TempFile stars(sampleText.substr(0, sampleText.find("Line 1020")) +
                   "52034.2 15912.5 * 49454.9 3000 24.5 60.2\n" +
                   sampleText.substr(sampleText.find("Line 1020")));
    TempFile folder("", "x");
    // clang-format off
    const struct Case {
        const char* name;
        // Arguments after the program name, which ventrix() puts in front. Width cases sit at the
        // edges of the rules: 10 with 9 fails since 0.9 times 10 is 9 and the high-pass width must
        // be less, while 17 with 0 satisfies that rule and breaks only the minimum of 18.
        std::vector<std::string> args;
        int exitCode;
        // Matched as a substring, so a row can give just the telling part and leave out text that
        // varies, such as a temporary path.
        const char* message; // part of standard error
        bool report;         // a report on standard output
    } cases[] = {
        {"low-pass missing", {"compute", sample}, 2, "Wrong parameters: --low-pass RECORDS is required", false},
        {"empty width text", {"compute", sample, "--low-pass", "", "--high-pass", "9"}, 2, "--low-pass RECORDS is required", false},
        {"widths too close", {"compute", sample, "--low-pass", "10", "--high-pass", "9"}, 2, "--high-pass 9 is too wide for --low-pass 10: the high-pass width must be less than 0.9 times", false},
        {"window below 18", {"compute", sample, "--low-pass", "17", "--high-pass", "0"}, 2, "--low-pass 17: the low-pass window must be at least 18 records", false},
        {"negative filter", {"compute", sample, "--low-pass", "36", "--high-pass", "-1"}, 2, "--high-pass -1: the high-pass filter must have 0 or more taps", false},
        {"width not a number", {"compute", sample, "--low-pass", "abc", "--high-pass", "9"}, 2, "--low-pass 'abc' is not a whole number of records", false},
        {"width out of range", {"compute", sample, "--low-pass", "99999999999", "--high-pass", "9"}, 2, "--low-pass 99999999999 is out of range", false},
        {"unknown input", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--input", "Z"}, 2, "--input 'Z' is not one of HXY, XY, H, fiducial", false},
        {"bad service address", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--service", "ftp://host/x"}, 2, "setting 'service' from --service", false},
        {"zero taper", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--taper", "0"}, 2, "setting 'taper' from --taper must be a number from 0.01 to 100, not '0'", false},
        {"taper too large", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--taper", "200"}, 2, "from 0.01 to 100, not '200'", false},
        {"average zero", {"compute", sample, "--low-pass", "36", "--average", "0"}, 2, "--average 0 is not a number of nT greater than 0", false},
        {"average negative", {"compute", sample, "--low-pass", "36", "--average", "-50000"}, 2, "--average -50000 is not a number of nT greater than 0", false},
        {"average not finite", {"compute", sample, "--low-pass", "36", "--average", "inf"}, 2, "--average 'inf' is not a number of nT", false},
        {"time-out of no time", {"compute", sample, "--low-pass", "36", "--timeout", "0.0001"}, 2, "setting 'timeout' from --timeout must be a number of seconds from 0.001", false},
        {"misspelt option", {"compute", sample, "--lowpass", "360"}, 2, "unknown option '--lowpass'; did you mean '--low-pass'?", false},
        {"stray words in order", {"compute", sample, "--low-pass", "36", "360", "9"}, 2, "not expected: 360 9", false},
        {"misspelt subcommand", {"comptue", sample}, 2, "unknown subcommand 'comptue'; did you mean 'compute'?", false},
        {"zero threads", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--threads", "0"}, 2, "setting 'threads' from --threads must be a whole number of 1 or more", false},
        {"missing file", {"compute", "/nonexistent/cal.xyz", "--low-pass", "36", "--high-pass", "3"}, 3, "No input file: cannot open survey file '/nonexistent/cal.xyz': No such file or directory", false},
        {"directory as file", {"compute", folder.dir().string(), "--low-pass", "36", "--high-pass", "3"}, 3, "Is a directory", false},
        {"no low pass and no high pass", {"compute", sample, "--low-pass", "0"}, 2, "--low-pass 0: the low-pass window must be at least 18 records", false},
        {"negative low pass", {"compute", sample, "--low-pass", "-5", "--high-pass", "3"}, 2, "--low-pass -5: the low-pass window must be at least 18 records", false},
        {"report file as --output", {"compute", sample, "--low-pass", "360", "--output", "report.txt"}, 2, "--output 'report.txt' is not one of dynamic, soft, hard (the terms solved for); to write the report to a file, give -o FILE", false},
        {"apply alone", {"apply"}, 2, "Run 'ventrix apply --help'.", false},
        {"dummy not a number", {"compute", sample, "--low-pass", "360", "--dummy", "0", "--dummy", "none"}, 2, "--dummy '0,none': 'none' is not a number", false},
        {"step without unit", {"compute", sample, "--low-pass", "360", "--max-step", "1000"}, 2, "--max-step '1000': '1000' is not a limit such as 1km, 500m or 2000nT", false},
        {"step in another unit", {"compute", sample, "--low-pass", "360", "--max-step", "2mi"}, 2, "'2mi' is not a limit", false},
        {"negative spike", {"compute", sample, "--low-pass", "360", "--spike", "-1"}, 2, "--spike '-1' is not a number of nT, 0 or more (0: off)", false},
        {"rules given their own way", {"compute", sample, "--low-pass", "360", "--high-pass", "9", "--dummy", "-9999", "--max-step", "500m,1500nT", "--max-step", "none", "--spike", "0"}, 0, "", true},
        {"comma-separated file", {"compute", commas.path(), "--low-pass", "36"}, 4, "its numbers are separated by commas or semicolons (line 2), but a record's seven values are separated by blanks or tabs; convert the file, or read it with --columns", true},
        {"semicolon-separated file", {"compute", semicolons.path(), "--low-pass", "36"}, 4, "separated by commas or semicolons (line 2)", true},
        {"a star for a value", {"compute", stars.path(), "--low-pass", "360", "--high-pass", "9"}, 0, "notice: 1 line with a '*' in place of a value (the first is line 1503) was skipped", true},
        {"window longer than every line", {"compute", sample, "--low-pass", "1800", "--high-pass", "9"}, 0, "notice: the low-pass window of 1800 records is longer than every stretch of records (the longest is 1500)", true},
        {"no data record", {"compute", noData.path(), "--low-pass", "36", "--high-pass", "3"}, 4, "warning: the survey file holds no data record", true},
        {"unreachable service", {"compute", sample, "--low-pass", "36", "--high-pass", "3", "--service", "http://127.0.0.1:1/coefficients", "--connect-timeout", "2"}, 4, "the hard terms are not finished", true},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Adds the row's name to any failure. The checks are EXPECT, not ASSERT, so one bad row
        // does not hide the results of those after it.
        SCOPED_TRACE(c.name);
        const ProgramResult r = ventrix(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(!r.out.empty(), c.report);
    }
}

// Gives the same setting a different value in each source, 3 in the file, 2.5 in the environment
// and 2 as an option, so the value used tells which source won.
TEST(CommandLine, SettingsPrecedenceFileThenEnvironmentThenOptions) {
    TempFile config("taper = 3\n# a comment\n\nconnect-timeout = 5\n", "ventrix.conf");
    TempFile out("", "r.json");
    const std::string json = (out.dir() / "r.json").string();
    // Runs the program and returns the taper exponent it reports having used. Each call writes to
    // the same JSON path, so the file is read before the next run replaces it.
    auto taperUsed = [&](std::vector<std::string> extra, std::vector<std::string> env) {
        std::vector<std::string> args = {"compute",     sample, "--low-pass", "360",
                                         "--high-pass", "9",    "--config",   config.path(),
                                         "--json",      json};
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult r = ventrix(args, env);
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so cannot be used
        // in a function that returns one.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return nlohmann::json::parse(slurp(json))["parameters"]["taperExponent"].get<double>();
    };
    // Exact comparison is fine here: 3, 2.5 and 2 have exact binary forms.
    EXPECT_EQ(taperUsed({}, {}), 3.0);
    EXPECT_EQ(taperUsed({}, {"VENTRIX_TAPER_EXPONENT=2.5"}), 2.5);
    EXPECT_EQ(taperUsed({"--taper", "2"}, {"VENTRIX_TAPER_EXPONENT=2.5"}), 2.0);
}

// Three parts: faulty contents, files that cannot be read, and last a good file that supplies
// every setting of a run. Faults must stop the program with code 2 instead of being skipped.
TEST(CommandLine, ConfigurationFilesAreReadStrictly) {
    TempFile folder("", "unused");
    // One byte over the size limit. The text is a single comment line, so no setting in it can be
    // the cause of the refusal.
    TempFile huge(std::string(maxConfigBytes + 1, '#'), "huge.conf");
    // clang-format off
    const struct { const char* name; std::string text; std::string message; } cases[] = {
        {"not name = value", "taper 3\n", "ventrix.conf:1: expected 'name = value'"},
        {"unknown key with a near name", "# widths\nlowpass = 360\n", "ventrix.conf:2: 'lowpass' is not a setting; did you mean 'low-pass'?"},
        {"unknown key", "\ncolour = blue\n", "ventrix.conf:2: 'colour' is not a setting"},
        {"value refused, with its line", "low-pass = 360\ntaper = -1\n", "setting 'taper' from " },
        {"switch not a switch", "low-pass = 360\nquiet = maybe\n", "quiet 'maybe' (from "},
        {"line over 4 KB", "\n# " + std::string(maxConfigLineBytes, 'x') + "\n", "ventrix.conf:2: line longer than 4096 characters"},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile config(c.text, "ventrix.conf");
        const ProgramResult r = ventrix({"compute", sample, "--config", config.path()});
        EXPECT_EQ(r.exitCode, 2);
        // The exit code alone would prove little, since a missing --low-pass also gives 2 and
        // these command lines have none. The message shows that the file was refused, and for
        // what.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Paths that fail before any setting is understood. The device never ends, so the reader has
    // to stop at its limit instead of reading to the end or relying on a file size.
    const struct {
        const char* name;
        std::string path;
        const char* message;
    } unreadable[] = {
        {"folder", folder.dir().string(), "Is a directory"},
        {"missing", "/nonexistent/ventrix.conf", "No such file or directory"},
        {"over a megabyte", huge.path(), "larger than 1 MB"},
        {"endless device", "/dev/zero", "larger than 1 MB"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        // Gives --low-pass on the command line so that the configuration file is the only thing
        // wrong.
        const ProgramResult r =
            ventrix({"compute", sample, "--low-pass", "360", "--config", c.path});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find("ventrix: cannot read configuration file '" + c.path + "'"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }

    // Output choices are settings too.
    TempFile out("", "r.json");
    const std::string json = (out.dir() / "r.json").string();
    // Widths, JSON path and quietness all come from this file; the command line below adds only
    // the input and --config.
    TempFile config("low-pass = 360\nhigh-pass = 9\njson = " + json + "\nquiet = yes\n",
                    "ventrix.conf");
    const ProgramResult r = ventrix({"compute", sample, "--config", config.path()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Also shows that the json setting was obeyed, as parsing throws if nothing was written to
    // that path.
    EXPECT_TRUE(nlohmann::json::parse(slurp(json))["valid"]);
}

// Key paths of a JSON document: dots for nesting, [] for the entries of a list of objects; the
// units map counts as one key.
void collectKeys(const nlohmann::json& value, const std::string& path, std::set<std::string>& out) {
    // Objects add no key of their own, only their children's: {"hard": {"x": 1}} gives "hard.x".
    // The units map is left whole because its entries are themselves key paths, checked separately
    // by the caller.
    if (value.is_object() && path != "units") {
        for (const auto& [key, child] : value.items()) {
            collectKeys(child, path.empty() ? key : path + "." + key, out);
        }
    } else if (value.is_array() && !value.empty() && value[0].is_object()) {
        // The first entry stands for the whole list, so entries are taken to share the same keys.
        // An empty list has no entry to look into and falls to the branch below, giving its bare
        // path without [].
        collectKeys(value[0], path + "[]", out);
    } else {
        out.insert(path);
    }
}

// Compares the key table in the documentation with real output in both directions, so a key added
// to only one of them fails. Phrases in the table's rows mark keys that depend on how the program
// is run; changing their wording there changes what is expected here.
TEST(CommandLine, JsonHasExactlyTheDocumentedKeys) {
    std::set<std::string> documented, altitudeOnly, columnsOnly, perReason;
    std::istringstream doc(slurp(examples + "/../docs/json.md"));
    for (std::string row; std::getline(doc, row);) {
        if (row.rfind("| `", 0) == 0) {
            // A key stands between the backticks that open a table row: in "| `valid` |" it starts
            // at 3 and the closing backtick is at 8, so 5 characters are taken.
            const std::string key = row.substr(3, row.find('`', 3) - 3);
            documented.insert(key);
            if (row.find("altitude modes only") != std::string::npos) {
                altitudeOnly.insert(key);
            }
            if (row.find("read through columns only") != std::string::npos) {
                columnsOnly.insert(key);
            }
            if (row.find("one entry a reason") != std::string::npos) {
                perReason.insert(key);
            }
        }
    }
    TempFile out("", "r.json");
    const std::string json = (out.dir() / "r.json").string();
    // Four runs, with and without --columns in each of two input modes, because both choices
    // decide which keys appear.
    for (const std::string columns : {"", "1,2,3,4,5,6,7"}) {
        for (const char* mode : {"HXY", "XY"}) {
            // The inner brackets are needed: they make a std::string first, since two plain
            // character pointers cannot be added.
            SCOPED_TRACE(mode + (" " + columns));
            std::vector<std::string> args = {"compute",     sample, "--low-pass", "360",
                                             "--high-pass", "9",    "--input",    mode,
                                             "--json",      json};
            if (!columns.empty()) {
                args.insert(args.end(), {"--columns", columns, "--line-column", "6"});
            }
            const ProgramResult r = ventrix(args);
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const auto j = nlohmann::json::parse(slurp(json));
            std::set<std::string> keys;
            collectKeys(j, "", keys);
            // Starts from all documented keys in each run and takes away those that do not apply,
            // so a removal in one run does not carry over to the next.
            std::set<std::string> want = documented;
            if (std::string(mode) == "XY") {
                for (const std::string& key : altitudeOnly) {
                    want.erase(key);
                }
            }
            for (const std::string& key : columnsOnly) {
                if (columns.empty()) {
                    want.erase(key);
                }
            }
            // A valid fit has no reason: an empty list.
            if (j["reasons"].empty()) {
                // With no entries, collectKeys() reports plain "reasons" instead of the keys below
                // "reasons[]", so the expected set is changed the same way.
                for (const std::string& key : perReason) {
                    want.erase(key);
                }
                want.insert("reasons");
            }
            EXPECT_EQ(keys, want);
            EXPECT_EQ(j["format"]["name"], "ventrix-coefficients");
            EXPECT_EQ(j["program"]["version"], VENTRIX_VERSION);
            // No --average was given, and the key must still be present with a null value instead
            // of being left out.
            EXPECT_TRUE(j["parameters"]["averageField"].is_null());
            for (const auto& [key, unit] : j["units"].items()) {
                // Units may be given only for documented keys; "coefficients" is let through by
                // name, as it stands for a whole group and not a single value.
                EXPECT_TRUE(documented.count(key) > 0 || key == "coefficients") << key;
            }
        }
    }
}

// Runs ventrix with standard output and error on a terminal of its own; returns what the
// terminal showed.
std::string onTerminal(const std::vector<std::string>& args, const std::string& configHome) {
    // Receives the controlling end of the new terminal in the parent. The first element of args
    // must be the program's path, because execv does not search PATH.
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    // Child process: its standard streams are already the terminal. It changes its own environment
    // only, so the tests' process keeps its variables.
    if (pid == 0) {
        ::setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
        // The same variables that ventrix() removes; a new one has to be added in both places, or
        // the caller's settings could change these runs.
        for (const char* name : {"VENTRIX_SERVICE_ADDRESS", "VENTRIX_TAPER_EXPONENT",
                                 "VENTRIX_CONNECT_TIMEOUT", "VENTRIX_TIMEOUT"}) {
            ::unsetenv(name);
        }
        // execv wants pointers to writable characters, hence the const_cast. The strings belong to
        // args, which lives until the program is replaced.
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        // The null pointer marks the end of the list for execv. If execv fails, _exit leaves at
        // once, so the child does not carry on running the tests as a second copy.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    // Reads until the child's side of the terminal is closed. Linux then reports an error (EIO)
    // rather than end of file, so any result of 0 or less ends the loop normally.
    for (ssize_t n; (n = ::read(terminal, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(terminal);
    // Waiting comes after reading: a child with more output than the terminal can buffer would
    // block, and waiting for it first would never end.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return shown;
}

// Runs the same command four ways: on a terminal, on a terminal with --quiet, without a terminal,
// and without a terminal or validation. The report goes to a file, so what is seen is the messages
// alone.
TEST(CommandLine, ProgressShowsOnATerminalOnly) {
    TempFile out("", "r.txt");
    const std::string report = (out.dir() / "r.txt").string();
    // Starts with the program's path for onTerminal(); the later calls to ventrix() skip this
    // element, as that helper adds the path itself.
    const std::vector<std::string> args = {testing::cli,  "compute", sample, "--low-pass", "360",
                                           "--high-pass", "9",       "-o",   report};
    const std::string shown = onTerminal(args, out.dir().string());
    for (const char* part : {"reading survey [", "] 100%", " MB/s", " s left",
                             "finishing hard terms at the built-in service ..."}) {
        EXPECT_NE(shown.find(part), std::string::npos) << part << " in " << shown;
    }
    std::vector<std::string> quiet = args;
    quiet.push_back("--quiet");
    // Quiet, or not a terminal: nothing of it, only the held-out table after the report.
    const std::string quietShown = onTerminal(quiet, out.dir().string());
    // The table must be the very first thing shown, so any progress text before it fails the
    // check.
    EXPECT_EQ(quietShown.rfind("held-out check:", 0), 0u) << quietShown;
    EXPECT_EQ(quietShown.find("reading survey"), std::string::npos);
    const ProgramResult r = ventrix(std::vector<std::string>(args.begin() + 1, args.end()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err.rfind("held-out check:", 0), 0u) << r.err;
    // A carriage return is how a progress line is redrawn in place, so none may reach a log or
    // pipe. This is checked on the run without a terminal, as a terminal itself turns each line
    // end into CR LF.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    std::vector<std::string> unchecked(args.begin() + 1, args.end());
    unchecked.push_back("--no-validation");
    // Exact equality: without the held-out check, the verdict is the only message left.
    EXPECT_EQ(ventrix(unchecked).err, "ventrix: verdict: valid\n");
}

TEST(CommandLine, HelpAndVersion) {
    const ProgramResult help = ventrix({"compute", "--help"});
    EXPECT_EQ(help.exitCode, 0);
    // Looks for option names together with their units and defaults, so changing a default means
    // changing the word here as well.
    for (const char* word :
         {"--low-pass", "records", "Required", "--high-pass", "taps", "Default: 0", "--average",
          "nT", "--input", "Default: HXY", "--output", "Default: dynamic", "--service", "--json",
          "Default: 2", "--keep-invalid"}) {
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    }
    const ProgramResult version = ventrix({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The version is spelled out, unlike in the JSON test, which follows VENTRIX_VERSION; a new
    // version number has to be entered here by hand.
    EXPECT_EQ(version.out, "ventrix 1.0.0.1\n");
}

} // namespace
} // namespace ventrix
