/*
 * Runs the command-line program on several surveys at once and checks its exit status, its two
 * output streams and the files it leaves. The tests build their surveys with the flight generator
 * in a temporary folder, pass the full paths to the program and read the results back. The
 * expected text comes mostly from running the same program on one survey at a time, so the tests
 * hold no copies of tables or reports. The helpers supply the flights, a coefficients file and a
 * lookup of one survey's row in the summary table.
 */
#include "cli_support.h"
#include "examples/flight_generator.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

// Several surveys in one command: the outputs named after each, the tables whole and in order,
// a failing survey beside the others, and the runs the same as one survey at a time.
namespace ventrix {
namespace {

using testing::ProgramResult;
using testing::slurp;
using testing::spit;
using testing::TempFile;
using testing::ventrix;

namespace fs = std::filesystem;

// A small calibration flight of four headings; `seed` makes each file its own.
std::string smallFlight(std::uint64_t seed) {
    // Everything but the record count and the seed stays as in the sample plan, so the
    // coefficients that trueCoefficients() writes are the ones these flights were generated with.
    FlightPlan plan = sampleFlightPlan();
    plan.recordsPerLine = 600;
    plan.seed = seed;
    std::ostringstream text;
    writeCalibrationFlight(text, plan);
    return text.str();
}

// The sample's true coefficients as a coefficients JSON file.
std::string trueCoefficients() {
    const Coefficients c = sampleFlightPlan().coefficients;
    // The order must match that of the coefficient array, because the loop below pairs them by
    // index, and there must be at least as many names as coefficients. The terms xx and dxx have
    // no place in the array and are written as fixed zeros instead.
    const char* names[] = {"x",   "y",   "z",   "xy",  "yy",  "zx",  "zy",  "zz",
                           "dxy", "dxz", "dyx", "dyy", "dyz", "dzx", "dzy", "dzz"};
    nlohmann::json terms = {
        {"hard", nlohmann::json::object()}, {"soft", {{"xx", 0}}}, {"dynamic", {{"dxx", 0}}}};
    for (std::size_t i = 0; i < c.size(); ++i) {
        // Indices 0 to 2 are the hard terms, 3 to 7 the soft ones and the rest dynamic: index 4
        // gives soft "yy", index 8 gives dynamic "dxy".
        terms[i < 3 ? "hard" : i < 8 ? "soft" : "dynamic"][names[i]] = c[i];
    }
    return nlohmann::json{{"format", {{"name", "ventrix-coefficients"}, {"version", 2}}},
                          {"normalisingField", 52000.0},
                          {"coefficients", terms}}
        .dump();
}

// The summary row of `survey`: the line of the summary table that starts with it.
std::string summaryRow(const std::string& out, const std::string& survey) {
    // Starting at the table skips any earlier mention of the survey in the output. Without a table
    // the search starts at npos and finds nothing, so the result is an empty string.
    const std::size_t table = out.find("summary of ");
    // The newline ties the match to the start of a line, and the space after the name keeps a path
    // from matching a longer one that begins with it.
    const std::size_t at = out.find("\n" + survey + " ", table);
    // `at` is the newline before the row, hence the + 1. If the row is the last line and has no
    // newline, the length becomes huge and substr stops at the end of the text.
    return at == std::string::npos ? "" : out.substr(at + 1, out.find('\n', at + 1) - at - 1);
}

// Survey 6 is the unreadable one. The first half checks how its failure is told, the second that
// the other nine came out exactly as single runs produce them.
TEST(SurveyBatch, AppliesToTenFilesWithOneUnreadable) {
    TempFile folder("", "unused");
    const fs::path flights = folder.dir() / "flights";
    fs::create_directory(flights);
    const std::string coefficients = (folder.dir() / "c.json").string();
    spit(coefficients, trueCoefficients());
    std::vector<std::string> surveys;
    for (int i = 0; i < 10; ++i) {
        const fs::path survey = flights / (std::string("f") + std::to_string(i) + ".xyz");
        if (i == 6) {
            // Root reads any file: a folder in the survey's place cannot be read by anyone.
            fs::create_directory(survey);
        } else {
            // A different seed for each file lets the byte comparison below notice outputs that
            // were swapped between surveys.
            spit(survey, smallFlight(static_cast<std::uint64_t>(i) + 1));
        }
        surveys.push_back(survey.string());
    }
    const fs::path out = folder.dir() / "out";
    std::vector<std::string> args = {"apply", "--coefficients", coefficients, "--jobs",
                                     "2",     "--output-dir",   out.string()};
    args.insert(args.end(), surveys.begin(), surveys.end());
    const ProgramResult batch = ventrix(args);

    EXPECT_EQ(batch.exitCode, 3) << batch.err; // the unreadable survey's status
    std::size_t written = 0;
    // The quality files lie in the same folder, so only the .xyz extension is counted: ten surveys
    // less the unreadable one leave nine.
    for (const auto& entry : fs::directory_iterator(out)) {
        written += entry.path().extension() == ".xyz" ? 1 : 0;
    }
    EXPECT_EQ(written, 9u);
    EXPECT_FALSE(fs::exists(out / "f6.xyz"));
    EXPECT_NE(batch.err.find("No input file: cannot open survey file '" + surveys[6] + "'"),
              std::string::npos)
        << batch.err;
    EXPECT_NE(summaryRow(batch.out, surveys[6]).find("3  "), std::string::npos) << batch.out;
    EXPECT_NE(summaryRow(batch.out, surveys[6]).find("No input file"), std::string::npos);

    // Each survey as it would be alone: the same bytes, and its table whole, in order.
    std::size_t tableAt = 0;
    // `tableAt` carries the position of the last table found into the next search, so a table
    // printed ahead of its predecessor is not found and the order is checked along with the
    // content.
    for (int i = 0; i < 10; ++i) {
        if (i == 6) {
            continue;
        }
        // The same file is rewritten for each survey, and it lies outside `out` so that it is no
        // part of the batch's results. The ASSERT on the exit status ends the test before a
        // leftover from the previous survey could be compared.
        const fs::path alone = folder.dir() / "alone.xyz";
        const ProgramResult one =
            ventrix({"apply", surveys[i], "--coefficients", coefficients, "-o", alone.string()});
        ASSERT_EQ(one.exitCode, 0) << one.err;
        const std::string name = std::string("f") + std::to_string(i) + ".xyz";
        EXPECT_EQ(slurp(out / name), slurp(alone)) << name;
        // The heading must be followed directly by the entire output of the single run, so lines
        // of another survey mixed into the table make this fail.
        const std::size_t at = batch.out.find("==> " + surveys[i] + " <==\n" + one.out, tableAt);
        EXPECT_NE(at, std::string::npos) << name << "\n" << batch.out;
        // After a miss the old position is kept, since searching from npos would make every later
        // survey fail as well.
        tableAt = at == std::string::npos ? tableAt : at;
        const auto figures = nlohmann::json::parse(
            slurp(out / (std::string("f") + std::to_string(i) + ".quality.json")));
        EXPECT_EQ(figures["survey"], surveys[i]);
        // rfind with position 0 tests for a prefix. An empty row gives npos, so a survey without a
        // row fails here too.
        EXPECT_EQ(summaryRow(batch.out, surveys[i]).rfind(surveys[i] + "  ", 0), 0u);
        EXPECT_NE(summaryRow(batch.out, surveys[i]).find(" 0  "), std::string::npos);
    }
}

TEST(SurveyBatch, ComputesReportsAsOneByOne) {
    TempFile folder("", "unused");
    std::vector<std::string> surveys;
    for (int i = 0; i < 3; ++i) {
        const fs::path survey = folder.dir() / (std::string("flight") + std::to_string(i) + ".xyz");
        spit(survey, smallFlight(static_cast<std::uint64_t>(i) + 20));
        surveys.push_back(survey.string());
    }
    // Both the batch and the single runs take these same widths; the reports could not be compared
    // otherwise.
    const std::vector<std::string> widths = {"--low-pass", "180", "--high-pass", "9"};
    std::vector<std::string> args = {"compute", "--output-dir", (folder.dir() / "reports").string(),
                                     "--jobs", "2"};
    args.insert(args.end(), widths.begin(), widths.end());
    args.insert(args.end(), surveys.begin(), surveys.end());
    const ProgramResult batch = ventrix(args);
    ASSERT_EQ(batch.exitCode, 0) << batch.err;

    for (int i = 0; i < 3; ++i) {
        const std::string name = std::string("flight") + std::to_string(i);
        const fs::path report = folder.dir() / "alone.txt";
        const fs::path json = folder.dir() / "alone.json";
        // The single run names its two files outright, while the batch derives them from the
        // survey: flight0.xyz gives flight0.txt and flight0.json.
        std::vector<std::string> single = {"compute",       surveys[i], "-o",
                                           report.string(), "--json",   json.string()};
        single.insert(single.end(), widths.begin(), widths.end());
        const ProgramResult one = ventrix(single);
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_EQ(slurp(folder.dir() / "reports" / (name + ".txt")), slurp(report)) << name;
        EXPECT_EQ(slurp(folder.dir() / "reports" / (name + ".json")), slurp(json)) << name;
        // Its held-out table and notices, whole under its heading.
        EXPECT_NE(batch.err.find("==> " + surveys[i] + " <==\n" + one.err), std::string::npos)
            << batch.err;
        // The two spaces matter: "not valid" has only one before "valid" and does not match.
        EXPECT_NE(summaryRow(batch.out, surveys[i]).find("  valid"), std::string::npos)
            << batch.out;
    }
}

// Each survey's verdict in its row; one with nothing to compensate (5) outranks success, a
// report that is not valid (4) outranks it.
TEST(SurveyBatch, ComputeRowsSayTheVerdict) {
    TempFile folder("", "unused");
    const fs::path dir = folder.dir();
    spit(dir / "good.xyz", smallFlight(5));
    // With all coefficients zero the flight carries only noise and no aircraft effect, which is
    // what leads to the verdict "nothing to compensate".
    FlightPlan quiet = sampleFlightPlan();
    quiet.recordsPerLine = 600;
    quiet.noise = 0.05;
    quiet.coefficients.fill(0);
    std::ostringstream text;
    writeCalibrationFlight(text, quiet);
    spit(dir / "quiet.xyz", text.str());
    spit(dir / "empty.xyz", "Line 10\n/ nothing recorded\n");
    // The ranking is not numeric: the second case has statuses 5 and 4 and must end with 4, where
    // taking the largest number would give 5.
    const struct {
        std::vector<std::string> surveys;
        int exitCode;
    } cases[] = {{{"good.xyz", "quiet.xyz"}, 5}, {{"quiet.xyz", "empty.xyz"}, 4}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"compute", "-q",           "--low-pass",
                                         "180",     "--output-dir", (dir / "out").string()};
        for (const std::string& survey : c.surveys) {
            args.push_back((dir / survey).string());
        }
        const ProgramResult result = ventrix(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
        // quiet.xyz is in both cases, and its row must show its own status 5 even when the whole
        // run ends with 4.
        const std::string row = summaryRow(result.out, (dir / "quiet.xyz").string());
        EXPECT_NE(row.find("  5  "), std::string::npos) << result.out;
        EXPECT_NE(row.find("  nothing to compensate"), std::string::npos) << result.out;
    }
}

// Outputs that would clash, or options that name one file, are refused before anything is
// written: not even the output folder is made.
TEST(SurveyBatch, RefusesClashesBeforeWriting) {
    TempFile folder("", "unused");
    const fs::path dir = folder.dir();
    fs::create_directory(dir / "other");
    for (const char* name : {"a.xyz", "b.xyz", "other/a.xyz", "b.csv"}) {
        spit(dir / name, smallFlight(3));
    }
    const std::string coefficients = (dir / "c.json").string();
    spit(coefficients, trueCoefficients());
    const auto at = [&](const char* name) { return (dir / name).string(); };
    const std::string fresh = at("fresh");
    // apply keeps the survey's file name, so both a.xyz files would land on fresh/a.xyz. compute
    // replaces the extension, so b.xyz and b.csv would both become b.txt. In the second case the
    // output folder is the surveys' own, and an output would fall on its input.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"apply", at("a.xyz"), at("other/a.xyz"), "--output-dir", fresh}, "would both be"},
        {{"apply", at("a.xyz"), at("b.xyz"), "--output-dir", dir.string()}, "survey file"},
        {{"apply", at("a.xyz"), at("b.xyz"), "--output-dir", fresh, "-o", at("x.xyz")},
         "-o names a single file"},
        {{"apply", at("a.xyz"), at("b.xyz"), "--output-dir", fresh, "--plot", at("p.png")},
         "--plot names a single file"},
        {{"apply", at("a.xyz"), at("b.xyz")}, "need --output-dir"},
        {{"apply", at("a.xyz"), "--output-dir", fresh, "--jobs", "0"}, "--jobs must be"},
        {{"compute", at("b.xyz"), at("b.csv"), "--output-dir", fresh, "--low-pass", "180"},
         "would both be"},
        {{"compute", at("a.xyz"), at("b.xyz"), "--output-dir", fresh, "--low-pass", "10"},
         "--low-pass 10"},
        {{"compute", at("a.xyz"), at("b.xyz"), "--output-dir", fresh, "--low-pass", "180", "--json",
          at("r.json")},
         "--json names a single file"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Added to each apply case so that the refusal is about the clash or option under test and
        // not about absent coefficients.
        if (args[0] == "apply") {
            args.insert(args.end(), {"--coefficients", coefficients});
        }
        const ProgramResult result = ventrix(args);
        EXPECT_EQ(result.exitCode, 2) << args[1] << " " << c.says << "\n" << result.err;
        EXPECT_NE(result.err.find(c.says), std::string::npos) << result.err;
        // Exactly one newline means the refusal is a single line, with no second error or other
        // notice beside it.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_FALSE(fs::exists(fresh)) << c.says;
    }
}

// The exit status is the worst of the surveys': a missing file (3) outranks a survey without
// records (4), which outranks success.
TEST(SurveyBatch, ExitStatusIsTheWorst) {
    TempFile folder("", "unused");
    const fs::path dir = folder.dir();
    spit(dir / "good.xyz", smallFlight(5));
    spit(dir / "empty.xyz", "Line 10\n/ nothing recorded\n");
    const std::string coefficients = (dir / "c.json").string();
    spit(coefficients, trueCoefficients());
    // The position of the worst survey varies: last in the second case, first in the third.
    // Reporting just the first survey's status would give 0 instead of 4 in the second, and just
    // the last one's 0 instead of 3 in the third. The largest number would be wrong as well, since
    // 3 has to win over 4. missing.xyz is deliberately not created.
    const struct {
        std::vector<std::string> surveys;
        int exitCode;
    } cases[] = {{{"good.xyz"}, 0},
                 {{"good.xyz", "empty.xyz"}, 4},
                 {{"missing.xyz", "empty.xyz", "good.xyz"}, 3}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"apply", "--coefficients", coefficients,
                                         "-q",    "--output-dir",   (dir / "out").string()};
        for (const std::string& survey : c.surveys) {
            args.push_back((dir / survey).string());
        }
        const ProgramResult result = ventrix(args);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.surveys.size() << "\n" << result.err;
        // The summary is expected in spite of -q and even for a single survey, and its count
        // includes the surveys that failed.
        EXPECT_NE(result.out.find(std::string("summary of ") + std::to_string(c.surveys.size())),
                  std::string::npos);
        EXPECT_TRUE(fs::exists(dir / "out" / "good.xyz"));
    }
}

} // namespace
} // namespace ventrix
