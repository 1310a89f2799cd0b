#include "cli/cli_support.h"
#include "examples/flight_generator.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::cli;
using testing::ProgramResult;
using testing::runProgram;
using testing::sample;
using testing::slurp;
using testing::spit;
using testing::TempFile;
using testing::ventrix;

// The coefficients in the JSON form `ventrix compute --json` writes.
nlohmann::json coefficientJson(double field, const Coefficients& c) {
    return {{"format", {{"name", "ventrix-coefficients"}, {"version", 2}}},
            {"normalisingField", field},
            {"coefficients",
             {{"hard", {{"x", c[0]}, {"y", c[1]}, {"z", c[2]}}},
              {"soft",
               {{"xx", 0}, {"xy", c[3]}, {"yy", c[4]}, {"zx", c[5]}, {"zy", c[6]}, {"zz", c[7]}}},
              {"dynamic",
               {{"dxx", 0},
                {"dxy", c[8]},
                {"dxz", c[9]},
                {"dyx", c[10]},
                {"dyy", c[11]},
                {"dyz", c[12]},
                {"dzx", c[13]},
                {"dzy", c[14]},
                {"dzz", c[15]}}}}}};
}

// The coefficient block and correction formula of a text report, in its formats; the formula
// prints `formula` (the block's coefficients unless given).
std::string reportText(double v, const Coefficients& c, const Coefficients* formula = nullptr) {
    const Coefficients& f = formula != nullptr ? *formula : c;
    char text[4096];
    std::snprintf(text, sizeof text,
                  "  %.4f \r\n% .4f % .4f % .5f\r\n\r\n 0\r\n% .6f  % .6f  \r\n"
                  "% .6f  % .6f  % .6f  \r\n\r\n"
                  " % 12.7f   % 12.7f  % 12.7f  \r\n % 12.7f   % 12.7f  % 12.7f  \r\n"
                  " % 12.7f   % 12.7f  % 12.7f  \r\n"
                  "\r\nInput:    flight.xyz\r\n      coordinatRange 3 (HXY)  dataRange 3\r\n"
                  "   Line 10  (7)\r\n"
                  "  @x=NormfX;  @y=NormfY; @z=NormfZ;\r\n"
                  "  @dx=difNormfX; @dy=difNormfY; @dz=difNormfZ;\r\n"
                  "  @hard=@x*% .4f + @y*% .4f + @z*% .4f;\r\n"
                  "  @soft=@x*@x*0\r\n"
                  "       +@x*@y*%.5f+@y*@y*%.5f\r\n"
                  "       +@z*@x*%.5f+@z*@y*%.5f+@z*@z*%.5f;\r\n"
                  "  @dinamic=     @dx*@y*%.4f + @dx*@z*%.4f\r\n"
                  "       +@dy*@x*%.4f + @dy*@y*%.4f + @dy*@z*%.4f\r\n"
                  "       +@dz*@x*%.4f + @dz*@y*%.4f + @dz*@z*%.4f;\r\n"
                  "  magCr= mag-@hard-(@soft+@dinamic)*mag/%.3f;\r\n",
                  v, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], 0.0, c[8], c[9], c[10], c[11],
                  c[12], c[13], c[14], c[15], f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8],
                  f[9], f[10], f[11], f[12], f[13], f[14], f[15], v);
    return text;
}

// Column `column` (0-based) of every line of `survey` that has `count` numbers.
std::vector<double> column(const std::string& survey, std::size_t count, std::size_t column) {
    std::istringstream lines(survey);
    std::vector<double> values;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<double> numbers;
        for (double v; words >> v;) {
            numbers.push_back(v);
        }
        if (numbers.size() == count && words.eof()) {
            values.push_back(numbers[column]);
        }
    }
    return values;
}

double standardDeviation(const std::vector<double>& v) {
    double mean = 0;
    for (const double x : v) {
        mean += x;
    }
    mean /= static_cast<double>(v.size());
    double squares = 0;
    for (const double x : v) {
        squares += (x - mean) * (x - mean);
    }
    return std::sqrt(squares / static_cast<double>(v.size()));
}

// The figures of the sample: the coefficients that compute finds remove nearly as much as the
// true ones, and what they leave of the field is the Earth's field plus the noise.
TEST(Apply, SampleFoundCoefficientsDoAsWellAsTheTruth) {
    TempFile folder("", "unused");
    const auto at = [&](const char* name) { return (folder.dir() / name).string(); };
    const ProgramResult found =
        ventrix({"compute", sample, "--low-pass", "360", "--high-pass", "9", "-o", at("r.txt"),
                 "--json", at("r.json"), "--apply", at("found.xyz"), "--quality-json",
                 at("found.json"), "--plot", at("found.png")});
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find("whole file"), std::string::npos) << found.out;
    EXPECT_TRUE(std::filesystem::file_size(at("found.png")) > 0);

    const FlightPlan plan = sampleFlightPlan();
    const double field = nlohmann::json::parse(slurp(at("r.json")))["normalisingField"];
    spit(at("truth.json"), coefficientJson(field, plan.coefficients).dump());
    const ProgramResult truth =
        ventrix({"apply", sample, "--coefficients", at("truth.json"), "-o", at("truth.xyz"),
                 "--quality-json", at("truth.json.figures")});
    ASSERT_EQ(truth.exitCode, 0) << truth.err;

    const auto ratio = [&](const char* name) {
        return nlohmann::json::parse(slurp(at(name)))["wholeFile"]["improvementRatio"]
            .get<double>();
    };
    const double foundRatio = ratio("found.json");
    const double trueRatio = ratio("truth.json.figures");
    EXPECT_GE(foundRatio, 0.9 * trueRatio);
    EXPECT_GT(foundRatio, 10);
    std::printf("improvement ratio: found %.3f, true %.3f\n", foundRatio, trueRatio);

    // magCr less the Earth's field of each record is the noise (and what the coefficients
    // miss): its spread is close to the noise the generator added.
    std::vector<double> earth;
    std::ostringstream ignored;
    writeCalibrationFlight(ignored, plan, &earth);
    for (const char* name : {"found.xyz", "truth.xyz"}) {
        const std::vector<double> magCr = column(slurp(at(name)), 9, 7);
        ASSERT_EQ(magCr.size(), earth.size()) << name;
        std::vector<double> residual(magCr.size());
        for (std::size_t i = 0; i < magCr.size(); ++i) {
            residual[i] = magCr[i] - earth[i];
        }
        const double spread = standardDeviation(residual);
        std::printf("%s: std of magCr - noise-free field %.5f nT (noise %.5f nT)\n", name, spread,
                    plan.noise);
        EXPECT_GT(spread, 0.8 * plan.noise) << name;
        EXPECT_LT(spread, 1.25 * plan.noise) << name;
    }

    // The text report gives the same figures but for its rounding.
    const ProgramResult text = ventrix({"apply", sample, "--coefficients", at("r.txt"), "-o",
                                        at("text.xyz"), "--quality-json", at("text.json")});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NEAR(ratio("text.json"), foundRatio, 0.01 * foundRatio);
}

TEST(Apply, ReproducesTheFormulaRecordByRecord) {
    TempFile folder("", "unused");
    const auto at = [&](const char* name) { return (folder.dir() / name).string(); };
    const double v = 50000;
    const Coefficients c = {10.5,  -5.25, 20.125, 3.5,   -2.25, 1.75,    -4.5, 2.0,
                            150.5, -220,  310.25, -90.5, 180,   -260.75, 120,  75.5};
    spit(at("report.txt"), reportText(v, c));
    spit(at("report.json"), coefficientJson(v, c).dump(2));
    // Two stretches: a comment ends the first.
    const double records[][4] = {{50010, 100, 200, 300},
                                 {50020, 110, 190, 310},
                                 {50030, 130, 170, 305},
                                 {50040, 90, 210, 320},
                                 {50050, 95, 205, 318}};
    std::string survey = "Line 10\n";
    for (int i = 0; i < 5; ++i) {
        char line[128];
        std::snprintf(line, sizeof line, "%.0f %.0f %.0f %.0f 300 24.5 60.1\n", records[i][0],
                      records[i][1], records[i][2], records[i][3]);
        survey += line;
        if (i == 2) {
            survey += "/ turn\n";
        }
    }
    spit(at("flight.xyz"), survey);

    // By hand: x, y, z as the reader keeps them (single precision), dx, dy, dz from the
    // record before in the same stretch, 0 for the first of a stretch.
    double want[5];
    float previous[3] = {0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const double f = std::sqrt(records[i][1] * records[i][1] + records[i][2] * records[i][2] +
                                   records[i][3] * records[i][3]);
        const float cur[3] = {static_cast<float>(records[i][1] / f),
                              static_cast<float>(records[i][2] / f),
                              static_cast<float>(records[i][3] / f)};
        const double x = cur[0], y = cur[1], z = cur[2];
        const bool first = i == 0 || i == 3;
        const double dx = first ? 0 : x - static_cast<double>(previous[0]);
        const double dy = first ? 0 : y - static_cast<double>(previous[1]);
        const double dz = first ? 0 : z - static_cast<double>(previous[2]);
        const double hard = c[0] * x + c[1] * y + c[2] * z;
        const double soft =
            c[3] * x * y + c[4] * y * y + c[5] * z * x + c[6] * z * y + c[7] * z * z;
        const double dynamic = c[8] * dx * y + c[9] * dx * z + c[10] * dy * x + c[11] * dy * y +
                               c[12] * dy * z + c[13] * dz * x + c[14] * dz * y + c[15] * dz * z;
        want[i] = records[i][0] - hard - (soft + dynamic) * records[i][0] / v;
        std::copy(cur, cur + 3, previous);
    }

    constexpr double formulaTolerance = 1e-9; // nT
    for (const char* coefficients : {"report.txt", "report.json"}) {
        SCOPED_TRACE(coefficients);
        // Without -o the survey goes to standard output and the table to standard error. The
        // records turn faster than an aircraft does, to make the dynamic terms count: the
        // attitude-step rule is off. The readings are whole nanotesla: the fields are written
        // exactly, not to the readings' precision.
        const ProgramResult r =
            ventrix({"apply", at("flight.xyz"), "--coefficients", at(coefficients),
                     "--attitude-step", "0", "--precision", "exact"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("Line 10"), std::string::npos) << r.err;
        const std::vector<double> magCr = column(r.out, 9, 7);
        const std::vector<double> interference = column(r.out, 9, 8);
        ASSERT_EQ(magCr.size(), 5u) << r.out;
        for (std::size_t i = 0; i < 5; ++i) {
            EXPECT_NEAR(magCr[i], want[i], formulaTolerance) << "record " << i;
            EXPECT_NEAR(interference[i], records[i][0] - want[i], formulaTolerance);
        }
        EXPECT_NE(r.out.find("\n/ turn\n"), std::string::npos);
        EXPECT_EQ(r.out.rfind("Line 10\n", 0), 0u);
    }
}

TEST(Apply, RefusesWhatItCannotUse) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    const Coefficients k{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string survey = at("flight.xyz");
    const std::string surveyText = "Line 1\n50000 100 200 300 400 24.5 60.1\n";
    spit(survey, surveyText);
    std::filesystem::create_symlink(survey, at("link.xyz"));
    spit(at("good.json"), coefficientJson(50000, k).dump());
    nlohmann::json missing = coefficientJson(50000, k);
    missing["coefficients"]["dynamic"].erase("dzz");
    spit(at("missing.json"), missing.dump());
    nlohmann::json unfinished = coefficientJson(50000, k);
    unfinished["coefficients"]["hard"]["x"] = nullptr;
    spit(at("null.json"), unfinished.dump());
    nlohmann::json invalid = coefficientJson(50000, k);
    invalid["valid"] = false;
    invalid["warnings"] = {"the hard terms are not finished"};
    spit(at("invalid.json"), invalid.dump());
    nlohmann::json zeroField = coefficientJson(0, k);
    spit(at("zero.json"), zeroField.dump());
    std::string broken = reportText(50000, k);
    broken[broken.find("\r\n") + 2] = 'x';
    spit(at("broken.txt"), broken);
    std::string noFormula = reportText(50000, k);
    noFormula.erase(noFormula.find("  magCr="));
    spit(at("noformula.txt"), noFormula);
    spit(at("words.txt"), "hello\n");
    const std::string good = at("good.json");
    // clang-format off
    const struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* message; // part of standard error
    } cases[] = {
        {"not a report", {"apply", survey, "--coefficients", at("words.txt")}, 2, "line 1 should hold the normalising field"},
        {"missing key", {"apply", survey, "--coefficients", at("missing.json")}, 2, "no coefficients.dynamic.dzz"},
        {"null number", {"apply", survey, "--coefficients", at("null.json")}, 2, "coefficients.hard.x is null: the report was not valid"},
        {"report not valid", {"apply", survey, "--coefficients", at("invalid.json")}, 2, "the report is not valid (\"the hard terms are not finished\")"},
        {"zero field", {"apply", survey, "--coefficients", at("zero.json")}, 2, "normalising field must be a positive number"},
        {"broken hard line", {"apply", survey, "--coefficients", at("broken.txt")}, 2, "line 2 should hold the hard terms x, y, z"},
        {"no formula", {"apply", survey, "--coefficients", at("noformula.txt")}, 2, "no correction formula"},
        {"no coefficients file", {"apply", survey, "--coefficients", at("none.json")}, 2, "cannot read coefficients file"},
        {"no coefficients option", {"apply", survey}, 2, "--coefficients is required"},
        {"survey missing", {"apply", at("none.xyz"), "--coefficients", good}, 3, "No input file: cannot open survey file"},
        {"output over the survey", {"apply", survey, "--coefficients", good, "-o", survey}, 2, "refusing to write"},
        {"output over a link to the survey", {"apply", survey, "--coefficients", good, "-o", at("link.xyz")}, 2, "it is the survey file itself"},
        {"plot format", {"apply", survey, "--coefficients", good, "--plot", at("p.gif")}, 2, "must end in .png, .svg or .pdf"},
        {"rate too low", {"apply", survey, "--coefficients", good, "--rate", "1.8"}, 2, "--rate must be"},
        {"compute over the survey", {"compute", survey, "--low-pass", "36", "--high-pass", "3", "--apply", survey}, 2, "refusing to write"},
        {"plot without apply", {"compute", survey, "--low-pass", "36", "--high-pass", "3", "--plot", at("p.png")}, 2, "requires --apply"},
        {"compute report not valid", {"compute", survey, "--low-pass", "36", "--high-pass", "3", "--apply", at("out.xyz")}, 4, "not applied: the report is not valid"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ProgramResult r = ventrix(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_EQ(slurp(survey), surveyText);
    EXPECT_FALSE(std::filesystem::exists(at("out.xyz")));
}

// Files that are damaged, foreign or made to hurt: each is a clear refusal, never a crash and
// never a survey full of "inf". Whatever is refused, no output appears, not even in part.
TEST(Apply, RefusesHostileCoefficientFilesAndWritesNothing) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    const Coefficients k{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const std::string survey = at("flight.xyz");
    spit(survey, "Line 1\n50000 100 200 300 400 24.5 60.1\n50010 110 190 310 400 24.5 60.1\n");
    const std::string good = coefficientJson(50000, k).dump();

    const std::size_t hardX = good.find("\"x\":1.0,");
    ASSERT_NE(hardX, std::string::npos) << good;
    const std::string beyondDouble = good.substr(0, hardX) + "\"x\":1e309" + good.substr(hardX + 7);
    std::string noHard = reportText(50000, k);
    noHard[noHard.find("  @hard=")] = 'x';
    nlohmann::json overflowing = coefficientJson(50000, k);
    overflowing["coefficients"]["soft"]["xy"] = 1e308; // finite, but soft * mag is not
    nlohmann::json tinyField = coefficientJson(1e-300, k);
    nlohmann::json otherName = coefficientJson(50000, k);
    otherName["format"]["name"] = "other-coefficients";
    nlohmann::json otherVersion = coefficientJson(50000, k);
    otherVersion["format"]["version"] = 4;
    nlohmann::json olderVersion = coefficientJson(50000, k);
    olderVersion["format"]["version"] = 1;
    nlohmann::json noFormat = coefficientJson(50000, k);
    noFormat.erase("format");
    nlohmann::json nestedWarning = coefficientJson(50000, k);
    nestedWarning["valid"] = false;
    nestedWarning["warnings"] = nlohmann::json::array({nlohmann::json::array({{1}})});
    Coefficients edited = k;
    edited[6] += 0.01;
    const std::string megabyte(1024 * 1024 - good.size(), ' ');
    // clang-format off
    const struct Case {
        const char* name;
        std::string text;
        int exitCode;
        const char* message; // part of standard error
    } cases[] = {
        {"a number beyond a double", beyondDouble, 2, "a number of the JSON (1e309) is out of the range of a double"},
        {"cut short", good.substr(0, good.size() / 2), 2, "the JSON ends before it is complete"},
        {"not JSON after all", "{\"format\": nonsense}", 2, "does not parse at byte 13 of 20; the file may be cut short"},
        {"other format name", otherName.dump(), 2, "format.name is 'other-coefficients', not 'ventrix-coefficients'"},
        {"later format version", otherVersion.dump(), 2, "format.version 4 is not one this program reads"},
        {"earlier format version", olderVersion.dump(), 2, "format.version 1 is not one this program reads"},
        {"no format", noFormat.dump(), 2, "no format.name and format.version"},
        {"field near zero", tinyField.dump(), 2, "the normalising field 1e-300 nT lies outside the Earth's field"},
        {"field beyond the Earth's", coefficientJson(80000, k).dump(), 2, "lies outside the Earth's field, 15000 to 75000 nT"},
        {"nested warning", nestedWarning.dump(), 2, "the report is not valid"},
        {"over 1 MB", good + megabyte + " ", 2, "bytes; a report is at most 1 MB: not read"},
        {"formula edited", reportText(50000, k, &edited), 2, "disagree on the soft term z*y: 7 in the block, 7.01000 in the formula (line 20)"},
        {"no hard statement", noHard, 2, "no correction formula statement '@hard= ... ;'"},
        {"overflow", overflowing.dump(), 4, "the coefficients overflow: the compensated field is not a finite number on 2 records (the first at line 2); nothing was written"},
        {"1 MB exactly", good + megabyte, 0, ""},
        {"text report", reportText(50000, k), 0, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spit(at("coefficients"), c.text);
        for (const bool toFile : {true, false}) {
            std::vector<std::string> args = {"apply",          survey,
                                             "--coefficients", at("coefficients"),
                                             "--quality-json", at("figures.json")};
            if (toFile) {
                args.insert(args.end(), {"-o", at("out.xyz")});
            }
            const ProgramResult r = ventrix(args);
            EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("json.exception"), std::string::npos) << r.err;
            const bool written = c.exitCode == 0;
            EXPECT_EQ(std::filesystem::exists(at("out.xyz")), written && toFile);
            EXPECT_EQ(std::filesystem::exists(at("figures.json")), written);
            EXPECT_EQ(r.out.empty(), !written);
            std::filesystem::remove(at("out.xyz"));
            std::filesystem::remove(at("figures.json"));
        }
    }
}

// The survey is written while it is read, so an overflow far into a long file is found after
// megabytes of output: still nothing appears, neither the file nor its temporary beside it,
// nor anything on standard output.
TEST(Apply, OverflowFoundLateLeavesNoOutput) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    // A soft term so large that times the field it nears the largest double: finite on records
    // whose fluxgate Y cosine is about 0.53, beyond a double on one whose cosine is about 1 and
    // whose field is 1.48 times the normalising field (a reading all the same).
    const Coefficients k{0, 0, 0, 0, 5e303, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    spit(at("coefficients.json"), coefficientJson(50000, k).dump());
    // About 3 MB of output before that record.
    constexpr int records = 40000;
    std::string text = "Line 1\n";
    for (int i = 0; i < records; ++i) {
        text += std::to_string(50000 + i % 97) + " 100 200 300 400 24.5 60.1\n";
    }
    text += "74000 1 300 1 400 24.5 60.1\n50000 100 200 300 400 24.5 60.1\n";
    spit(at("flight.xyz"), text);
    for (const bool toFile : {true, false}) {
        SCOPED_TRACE(toFile ? "to a file" : "to standard output");
        std::vector<std::string> args = {"apply",          at("flight.xyz"),
                                         "--coefficients", at("coefficients.json"),
                                         "--quality-json", at("figures.json")};
        if (toFile) {
            args.insert(args.end(), {"-o", at("out.xyz")});
        }
        const ProgramResult r = ventrix(args);
        EXPECT_EQ(r.exitCode, 4) << r.err;
        EXPECT_NE(r.err.find("the coefficients overflow: the compensated field is not a finite "
                             "number on 1 record (the first at line " +
                             std::to_string(records + 2) + "); nothing was written"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty());
        std::vector<std::string> left;
        for (const auto& entry : std::filesystem::directory_iterator(folder.dir())) {
            left.push_back(entry.path().filename().string());
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{"coefficients.json", "flight.xyz", "unused"}));
    }
}

// The calibration report of the sample as `apply` gives it from either form of the report:
// the 60 manoeuvres flown (48 single, 12 bursts of all three at once), the figure of merit and
// the verdict, in the quality JSON under the names a processing chain reads, and the verdict
// line after the figures.
TEST(Apply, SampleManoeuvresFigureOfMeritAndVerdict) {
    TempFile folder("", "unused");
    const auto at = [&](const char* name) { return (folder.dir() / name).string(); };
    const ProgramResult computed = ventrix({"compute", sample, "--low-pass", "360", "--high-pass",
                                            "9", "-o", at("r.txt"), "--json", at("r.json")});
    ASSERT_EQ(computed.exitCode, 0) << computed.err;
    const std::vector<FlownManoeuvre> flown = flownManoeuvres(sampleFlightPlan(), true);
    for (const char* report : {"r.json", "r.txt"}) {
        SCOPED_TRACE(report);
        const ProgramResult applied = ventrix({"apply", sample, "--coefficients", at(report), "-o",
                                               at("a.xyz"), "--quality-json", at("q.json")});
        ASSERT_EQ(applied.exitCode, 0) << applied.err;
        EXPECT_NE(applied.out.find("FOM      sum of 12"), std::string::npos) << applied.out;
        EXPECT_NE(applied.out.find("\nverdict: acceptable (FOM 0.0"), std::string::npos)
            << applied.out;

        const nlohmann::json q = nlohmann::json::parse(slurp(at("q.json")));
        ASSERT_EQ(q["manoeuvres"].size(), flown.size());
        for (std::size_t i = 0; i < flown.size(); ++i) {
            const nlohmann::json& m = q["manoeuvres"][i];
            static const char* const kinds[] = {"pitch", "roll", "yaw", "combined"};
            static const char* const headings[] = {"N", "E", "S", "W"};
            EXPECT_EQ(m["kind"], kinds[flown[i].kind]);
            EXPECT_EQ(m["heading"], headings[flown[i].line]);
            EXPECT_EQ(m["line"], "Line " + std::to_string(1010 + 10 * flown[i].line));
            // A burst opens with a jump of its yaw: its first change is from the record before.
            EXPECT_EQ(m["firstRecord"], flown[i].firstRecord - (flown[i].kind == 3 ? 1 : 0));
            EXPECT_EQ(m["lastRecord"], flown[i].lastRecord);
            EXPECT_GT(m["peakToPeakBefore"].get<double>(), 0.5);
            EXPECT_LT(m["peakToPeakAfter"].get<double>(), 0.05);
        }
        EXPECT_GT(q["figureOfMerit"]["before"].get<double>(), 30);
        EXPECT_LT(q["figureOfMerit"]["after"].get<double>(), 0.3);
        EXPECT_TRUE(q["figureOfMerit"]["missing"].empty());
        EXPECT_EQ(q["verdict"]["acceptable"], true);
        EXPECT_TRUE(q["verdict"]["reasons"].empty());
        EXPECT_NEAR(q["verdict"]["smallestPivot"].get<double>(), 9.49e-4, 1e-6);
        // The JSON report carries compute's held-out check into the verdict; the text one not.
        if (std::string(report) == "r.json") {
            EXPECT_GT(q["verdict"]["heldOutRatio"].get<double>(), 10);
        } else {
            EXPECT_TRUE(q["verdict"]["heldOutRatio"].is_null());
        }
        EXPECT_EQ(q["lines"][1]["heading"], "E");
        EXPECT_NEAR(q["lines"][1]["headingDegrees"].get<double>(), 90, 0.01);
    }
    // A stricter limit than the sample meets turns the verdict and names what to fly again.
    const ProgramResult strict = ventrix({"apply", sample, "--coefficients", at("r.json"), "-o",
                                          at("a.xyz"), "--fom-limit", "0.05"});
    ASSERT_EQ(strict.exitCode, 0) << strict.err;
    EXPECT_NE(strict.out.find("verdict: not acceptable: FOM 0.0"), std::string::npos) << strict.out;
    EXPECT_NE(strict.out.find("above the limit of 0.05 nT: largest "), std::string::npos);
    for (const char* limit : {"0", "-1", "nan"}) {
        EXPECT_EQ(ventrix({"apply", sample, "--coefficients", at("r.json"), "-o", at("a.xyz"),
                           "--fom-limit", limit})
                      .exitCode,
                  2)
            << limit;
    }
}

// --labels leaves the report byte for byte as it was and names its numbers after it.
TEST(ComputeLabels, FollowTheReportUnchanged) {
    const std::vector<std::string> run = {"compute",     sample, "--low-pass", "360",
                                          "--high-pass", "9",    "-q"};
    const ProgramResult plain = ventrix(run);
    std::vector<std::string> labelled = run;
    labelled.push_back("--labels");
    const ProgramResult named = ventrix(labelled);
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    ASSERT_EQ(named.exitCode, 0) << named.err;
    ASSERT_EQ(named.out.compare(0, plain.out.size(), plain.out), 0);
    const std::string labels = named.out.substr(plain.out.size());
    for (const char* line :
         {"hard z                                         30.10126  nT\r\n",
          "dynamic dz*z                                 75.1330621  nT at v\r\n",
          "Gaus: smallest pivot                           0.000949  (1e-05 at least",
          "altitude gradient dMAG/dALT                     0.02100  nT per altitude unit\r\n"}) {
        EXPECT_NE(labels.find(line), std::string::npos) << line << "\n" << labels;
    }
}

// The row of `term` in compare's table: A, B, B - A.
std::vector<double> termRow(const std::string& table, const std::string& term) {
    const std::size_t at = table.find("\n" + term + " ");
    if (at == std::string::npos) {
        return {};
    }
    std::istringstream words(table.substr(at + 1 + term.size(), 80));
    std::vector<double> values(3);
    words >> values[0] >> values[1] >> values[2];
    return words ? values : std::vector<double>{};
}

// Two calibrations of the same aircraft agree and both compensate its survey; a calibration
// of another installation differs in its terms and fails on this aircraft's survey.
TEST(Compare, SameAircraftAgreesAnotherInstallationDoesNot) {
    TempFile folder("", "unused");
    const auto at = [&](const std::string& name) { return (folder.dir() / name).string(); };
    for (const char* width : {"360", "180"}) {
        const ProgramResult r = ventrix({"compute", sample, "--low-pass", width, "--high-pass", "9",
                                         "-q", "-o", at(std::string("r") + width + ".txt"),
                                         "--json", at(std::string("r") + width + ".json")});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    FlightPlan other = sampleFlightPlan();
    other.recordsPerLine = 1200;
    other.coefficients[2] += 20; // hard z
    other.coefficients[15] *= 2; // dynamic dz*z
    std::ofstream flight(at("other.xyz"), std::ios::binary);
    writeCalibrationFlight(flight, other);
    flight.close();
    ASSERT_EQ(ventrix({"compute", at("other.xyz"), "--low-pass", "360", "--high-pass", "9", "-q",
                       "--json", at("other.json"), "-o", at("other.txt")})
                  .exitCode,
              0);

    const ProgramResult same =
        ventrix({"compare", at("r360.json"), at("r180.txt"), "--survey", sample});
    ASSERT_EQ(same.exitCode, 0) << same.err;
    for (const char* term : {"hard x", "hard z", "soft z*z", "dynamic dz*z"}) {
        const std::vector<double> row = termRow(same.out, term);
        ASSERT_EQ(row.size(), 3u) << term << "\n" << same.out;
        EXPECT_LT(std::fabs(row[2]), 0.1) << term;
        EXPECT_NEAR(row[1] - row[0], row[2], 2e-6) << term;
    }
    EXPECT_NE(same.out.find("A verdict: acceptable"), std::string::npos) << same.out;
    EXPECT_NE(same.out.find("B verdict: acceptable"), std::string::npos) << same.out;

    const ProgramResult changed =
        ventrix({"compare", at("r360.json"), at("other.json"), "--survey", sample});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_NEAR(termRow(changed.out, "hard z")[2], 20, 0.5) << changed.out;
    EXPECT_NEAR(termRow(changed.out, "dynamic dz*z")[2], 75, 3) << changed.out;
    EXPECT_NE(changed.out.find("A verdict: acceptable"), std::string::npos) << changed.out;
    EXPECT_NE(changed.out.find("B verdict: not acceptable: FOM"), std::string::npos) << changed.out;

    // Without a survey only the terms; a file that is not a report is refused.
    const ProgramResult terms = ventrix({"compare", at("r360.json"), at("other.txt")});
    EXPECT_EQ(terms.exitCode, 0) << terms.err;
    EXPECT_EQ(terms.out.find("applied to"), std::string::npos);
    EXPECT_EQ(ventrix({"compare", at("r360.json"), sample}).exitCode, 2);
    EXPECT_EQ(
        ventrix({"compare", at("r360.json"), at("r180.json"), "--survey", at("none.xyz")}).exitCode,
        3);
}

// PLplot and its libraries come in only with the plotting module, which is loaded when a plot
// is drawn, from beside the program (installed: from its library folder), never from
// elsewhere. A program without its module says so and draws nothing.
TEST(Apply, PlottingModuleIsLoadedOnlyToDraw) {
    TempFile folder("", "unused");
    const auto at = [&](const char* name) { return (folder.dir() / name).string(); };
    const std::vector<std::string> trace{"LD_DEBUG=files"};
    const ProgramResult version = ventrix({"--version"}, trace);
    ASSERT_EQ(version.exitCode, 0) << version.err;
    const ProgramResult computed = ventrix({"compute", sample, "--low-pass", "360", "--high-pass",
                                            "9", "-o", at("r.txt"), "--apply", at("applied.xyz")},
                                           trace);
    ASSERT_EQ(computed.exitCode, 0) << computed.err;
    for (const ProgramResult* run : {&version, &computed}) {
        EXPECT_EQ(run->err.find("ventrix-plot.so"), std::string::npos);
        EXPECT_EQ(run->err.find("libplplot"), std::string::npos);
    }
    const ProgramResult plotted = ventrix(
        {"apply", sample, "--coefficients", at("r.txt"), "-o", at("a.xyz"), "--plot", at("p.png")},
        trace);
    ASSERT_EQ(plotted.exitCode, 0) << plotted.err;
    EXPECT_NE(plotted.err.find("ventrix-plot.so"), std::string::npos);
    EXPECT_NE(plotted.err.find("libplplot"), std::string::npos);

    // The same program alone in a folder: no module beside it.
    const std::string alone = at("ventrix");
    std::filesystem::copy_file(cli, alone);
    const ProgramResult missing = runProgram({alone, "apply", sample, "--coefficients", at("r.txt"),
                                              "-o", at("b.xyz"), "--plot", at("q.png")},
                                             {}, {});
    EXPECT_NE(missing.exitCode, 0);
    EXPECT_NE(missing.err.find("the plotting module is not installed"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(at("q.png")));
}

} // namespace
} // namespace ventrix
