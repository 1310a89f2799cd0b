#include "cli_support.h"
#include "examples/flight_generator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

namespace ventrix {
namespace {

using testing::TempFile;
using testing::ventrix;

// Replaces the altitude, longitude and latitude of every data record by constants, as a
// recording of the magnetometers alone has them.
std::string withConstantPositions(const std::string& survey) {
    std::istringstream in(survey);
    std::string out, line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double v[7];
        if (line.empty() || !(fields >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6])) {
            out += line + "\n";
            continue;
        }
        std::ostringstream record;
        record.precision(17);
        record << v[0] << ' ' << v[1] << ' ' << v[2] << ' ' << v[3] << " 3000 24.5 60.2\n";
        out += record.str();
    }
    return out;
}

std::string flight(const FlightPlan& plan) {
    std::ostringstream text;
    text.precision(17);
    writeCalibrationFlight(text, plan);
    return text.str();
}

struct Computed {
    int status = 0;
    nlohmann::json json;
    std::string err;
};

Computed compute(const std::string& survey, std::vector<std::string> options) {
    TempFile file(survey);
    TempFile json("", "out.json");
    std::vector<std::string> args = {"compute", file.path(), "-q", "--json", json.path()};
    args.insert(args.end(), options.begin(), options.end());
    const auto result = ventrix(args);
    Computed c;
    c.status = result.exitCode;
    c.err = result.err;
    c.json = nlohmann::json::parse(testing::slurp(json.path()));
    return c;
}

std::string sampleSurvey() {
    return testing::slurp(testing::sample);
}

bool mentions(const nlohmann::json& list, const std::string& words) {
    for (const auto& entry : list) {
        if (entry.get<std::string>().find(words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

const std::vector<std::string> readmeWidths = {"--low-pass", "360", "--high-pass", "9"};

// The sample's fit carries over from line to line: each line, scored by the fit of the other
// three, is compensated about as well as by the run's own fit, on either number of threads.
TEST(HeldOut, SampleFitCarriesOverFromLineToLine) {
    auto options = readmeWidths;
    options.insert(options.end(), {"--threads", "1"});
    const Computed one = compute(sampleSurvey(), options);
    options.back() = "2";
    const Computed two = compute(sampleSurvey(), options);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.json["validation"], two.json["validation"]);
    const auto& v = one.json["validation"];
    EXPECT_EQ(v["parts"], "lines");
    ASSERT_EQ(v["byPart"].size(), 4u);
    EXPECT_EQ(v["byPart"][0]["name"], "Line 1010");
    for (const auto& part : v["byPart"]) {
        EXPECT_GT(part["heldOutRatio"].get<double>(), 15) << part.dump();
        EXPECT_GT(part["heldOutRatio"].get<double>(), 0.9 * part["inSampleRatio"].get<double>());
    }
    EXPECT_GT(v["pooled"]["heldOutRatio"].get<double>(), 25);
    EXPECT_TRUE(one.json["cautions"].empty());
    EXPECT_TRUE(one.json["valid"]);
    EXPECT_NE(one.err.find("held-out check"), std::string::npos);
    EXPECT_EQ(one.json["format"]["version"], 3);
}

TEST(HeldOut, NoValidationSkipsTheCheckAndLeavesTheReport) {
    TempFile survey(sampleSurvey());
    TempFile checked("", "checked.txt"), skipped("", "skipped.txt");
    auto args = [&](const std::string& out) {
        std::vector<std::string> a = {"compute", survey.path(), "-q", "-o", out};
        a.insert(a.end(), readmeWidths.begin(), readmeWidths.end());
        return a;
    };
    auto skippedArgs = args(skipped.path());
    skippedArgs.push_back("--no-validation");
    const auto a = ventrix(args(checked.path()));
    const auto b = ventrix(skippedArgs);
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(b.exitCode, 0);
    EXPECT_EQ(testing::slurp(checked.path()), testing::slurp(skipped.path()));
    EXPECT_EQ(b.err.find("held-out"), std::string::npos) << b.err;
    const Computed c = compute(sampleSurvey(), {"--low-pass", "360", "--no-validation"});
    EXPECT_TRUE(c.json["validation"].is_null());
}

// Two survey lines are too few to leave one out; their two headings are left out in turn, each
// scored on its own records: a fit from the other heading alone does worse on it than the fit
// that saw it.
TEST(HeldOut, TwoHeadingsAreLeftOutInTurn) {
    FlightPlan plan = sampleFlightPlan();
    plan.lines = 2;
    const Computed r = compute(flight(plan), readmeWidths);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto& parts = r.json["validation"]["byPart"];
    EXPECT_EQ(r.json["validation"]["parts"], "headings");
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0]["name"], "heading N (records 1-1500)");
    EXPECT_EQ(parts[1]["name"], "heading E (records 1501-3000)");
    for (const auto& part : parts) {
        EXPECT_EQ(part["records"], 1500) << part.dump();
        EXPECT_LT(part["heldOutRatio"].get<double>(), part["inSampleRatio"].get<double>())
            << part.dump();
    }
    EXPECT_NE(r.err.find("each heading fitted without its own windows"), std::string::npos)
        << r.err;
}

// A single heading without three survey lines is cut into four blocks of records.
TEST(HeldOut, OneHeadingIsCutIntoFourBlocks) {
    FlightPlan plan = sampleFlightPlan();
    plan.lines = 1;
    plan.recordsPerLine = 3000;
    const Computed r = compute(flight(plan), readmeWidths);
    ASSERT_EQ(r.status, 0) << r.err;
    const auto& parts = r.json["validation"]["byPart"];
    EXPECT_EQ(r.json["validation"]["parts"], "blocks");
    ASSERT_EQ(parts.size(), 4u);
    std::int64_t records = 0;
    for (const auto& part : parts) {
        records += part["records"].get<std::int64_t>();
        EXPECT_NEAR(part["records"].get<double>(), 750, 16) << part.dump();
        EXPECT_GT(part["heldOutRatio"].get<double>(), 5) << part.dump();
    }
    EXPECT_EQ(records, 3000);
    // Block edges fall on the nearest edge of the bins, 4 records wide for 3000 records.
    EXPECT_EQ(parts[0]["name"], "records 1-752");
    EXPECT_EQ(parts[3]["name"], "records 2253-3000");
}

// Without the altitude column, the gradient's share that goes with the manoeuvres hides in the
// terms: the JSON says the standard errors leave it out.
TEST(HeldOut, StandardErrorsSayWhatTheyLeaveOut) {
    const struct {
        const char* mode;
        bool leftOut;
    } modes[] = {{"HXY", false}, {"H", false}, {"XY", true}, {"fiducial", true}};
    for (const auto& m : modes) {
        auto options = readmeWidths;
        options.insert(options.end(), {"--input", m.mode});
        const Computed r = compute(sampleSurvey(), options);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(r.json["standardErrors"].is_object()) << m.mode;
        EXPECT_EQ(r.json["standardErrorsLeaveOut"].is_string(), m.leftOut) << m.mode;
    }
}

// A recording without positions: the modes that use them get a warning naming each constant
// column, and the report stays valid.
TEST(HeldOut, ConstantPositionsAreNamed) {
    const std::string survey = withConstantPositions(flight(sampleFlightPlan()));
    const Computed hxy = compute(survey, readmeWidths);
    EXPECT_EQ(hxy.status, 0) << hxy.err;
    for (const char* column : {"altitude", "longitude", "latitude"}) {
        EXPECT_TRUE(mentions(hxy.json["cautions"],
                             std::string("the ") + column + " column does not change"))
            << column;
    }
    EXPECT_TRUE(mentions(hxy.json["cautions"], "--input fiducial"));
    auto options = readmeWidths;
    options.insert(options.end(), {"--input", "fiducial"});
    const Computed fiducial = compute(survey, options);
    EXPECT_FALSE(mentions(fiducial.json["cautions"], "does not change"));
}

bool hasReason(const nlohmann::json& reasons, const std::string& code) {
    for (const auto& reason : reasons) {
        if (reason["code"] == code) {
            return true;
        }
    }
    return false;
}

// Manoeuvres a tenth of the sample's in 2 nT of noise: the fit follows the noise of the records
// it was fitted on and makes the others worse. Not valid: -o FILE is left as it was unless
// --keep-invalid is given.
TEST(HeldOut, ManoeuvresTooSmallForTheNoiseAreNotValid) {
    FlightPlan plan = sampleFlightPlan();
    plan.noise = 2;
    plan.manoeuvreScale = 0.1;
    const std::string survey = flight(plan);
    const Computed r = compute(survey, readmeWidths);
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_FALSE(r.json["valid"]);
    EXPECT_EQ(r.json["verdict"], "notValid");
    EXPECT_LT(r.json["validation"]["pooled"]["heldOutRatio"].get<double>(), 1);
    EXPECT_TRUE(mentions(r.json["warnings"], "the coefficients do not carry over from one part "
                                             "of the flight to another"));
    EXPECT_TRUE(mentions(r.json["warnings"], "smallest pivot"));
    EXPECT_TRUE(hasReason(r.json["reasons"], "heldOutWorse"));
    EXPECT_TRUE(hasReason(r.json["reasons"], "smallPivot"));
    EXPECT_NE(r.err.find("ventrix: verdict: notValid (heldOutWorse pooled, smallPivot)\n"),
              std::string::npos)
        << r.err;

    TempFile file(survey);
    TempFile report("", "report.txt");
    std::vector<std::string> args = {"compute", file.path(), "-q", "-o", report.path()};
    args.insert(args.end(), readmeWidths.begin(), readmeWidths.end());
    EXPECT_EQ(ventrix(args).exitCode, 4);
    EXPECT_FALSE(std::filesystem::exists(report.path()) && !testing::slurp(report.path()).empty());
    args.push_back("--keep-invalid");
    EXPECT_EQ(ventrix(args).exitCode, 4);
    EXPECT_NE(testing::slurp(report.path()).find("Gaus:"), std::string::npos);
}

// The four outcomes end to end: what each exits with, says last on standard error and leaves
// in -o FILE and the JSON.
TEST(Verdict, EachOutcomeHasItsExitStatusAndLine) {
    FlightPlan quiet = sampleFlightPlan();
    quiet.coefficients.fill(0); // an aircraft without interference
    quiet.noise = 0.05;
    // A drift of half a nT a record on a flight with hardly any manoeuvres and no positions:
    // the in-band field gets worse in sample, but no term stands out of its error.
    FlightPlan drift = sampleFlightPlan();
    drift.noise = 0.5;
    drift.manoeuvreScale = 0.02;
    drift.lineDrift = 0.5;
    const std::vector<std::string> xy = {"--low-pass", "360", "--high-pass", "9", "--input", "XY"};
    const struct {
        const char* name;
        std::string survey;
        std::vector<std::string> options;
        int status;
        const char* verdict;
        const char* line;
    } cases[] = {
        {"the sample", sampleSurvey(), readmeWidths, 0, "valid", "verdict: valid\n"},
        {"the sample without the altitude column", sampleSurvey(), xy, 0, "caution",
         "verdict: caution (verticalGradient)\n"},
        {"no interference", flight(quiet), readmeWidths, 5, "nothingToCompensate",
         "verdict: nothingToCompensate (noMeasurableInterference)\n"},
        {"drift on a quiet flight", withConstantPositions(flight(drift)), readmeWidths, 5,
         "nothingToCompensate", "verdict: nothingToCompensate (noMeasurableInterference)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile file(c.survey);
        TempFile json("", "out.json");
        TempFile report("", "report.txt");
        std::vector<std::string> args = {"compute",     file.path(), "-q",       "-o",
                                         report.path(), "--json",    json.path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto result = ventrix(args);
        EXPECT_EQ(result.exitCode, c.status) << result.err;
        const std::string last = result.err.substr(result.err.rfind("ventrix: ") + 9);
        EXPECT_EQ(last, c.line);
        const auto doc = nlohmann::json::parse(testing::slurp(json.path()));
        EXPECT_EQ(doc["verdict"], c.verdict);
        EXPECT_TRUE(doc["valid"]);
        EXPECT_NE(testing::slurp(report.path()).find("Gaus:"), std::string::npos);
        EXPECT_EQ(doc["interferenceTest"]["terms"], 16);
        for (const auto& reason : doc["reasons"]) {
            EXPECT_FALSE(reason["text"].get<std::string>().empty());
            EXPECT_EQ(reason["outcome"], c.verdict);
        }
    }
}

// compute --apply applies nothing when there is nothing to compensate, and says why.
TEST(Verdict, NothingToCompensateIsNotApplied) {
    FlightPlan quiet = sampleFlightPlan();
    quiet.coefficients.fill(0);
    quiet.noise = 0.05;
    TempFile file(flight(quiet));
    TempFile applied("", "applied.xyz");
    const auto result = ventrix({"compute", file.path(), "-q", "--low-pass", "360", "--high-pass",
                                 "9", "-o", "/dev/null", "--apply", applied.path()});
    EXPECT_EQ(result.exitCode, 5) << result.err;
    EXPECT_NE(result.err.find("not applied: there is nothing to compensate"), std::string::npos)
        << result.err;
}

// A weight of 0 is no ridge at all: the same report, bit for bit.
TEST(Ridge, ZeroIsExactlyNoRidge) {
    TempFile survey(sampleSurvey());
    TempFile plain("", "plain.txt"), zero("", "zero.txt");
    std::vector<std::string> args = {"compute", survey.path(), "-q", "-o", plain.path()};
    args.insert(args.end(), readmeWidths.begin(), readmeWidths.end());
    ASSERT_EQ(ventrix(args).exitCode, 0);
    args[4] = zero.path();
    args.insert(args.end(), {"--ridge", "0"});
    ASSERT_EQ(ventrix(args).exitCode, 0);
    EXPECT_EQ(testing::slurp(plain.path()), testing::slurp(zero.path()));
    args.back() = "1e-3";
    ASSERT_EQ(ventrix(args).exitCode, 0);
    EXPECT_NE(testing::slurp(plain.path()), testing::slurp(zero.path()));
}

// auto tries no ridge too, so on the run it chose on it never leaves more held-out noise; it
// keeps no ridge on the clean sample, where a weight gains less than the check's own noise,
// and takes one on a noisy flight of weak manoeuvres, where every line gains.
TEST(Ridge, AutoIsNeverWorseThanNoRidgeHeldOut) {
    FlightPlan noisy = sampleFlightPlan();
    noisy.noise = 1;
    noisy.manoeuvreScale = 0.3;
    const struct {
        std::string survey;
        bool ridged;
    } cases[] = {{sampleSurvey(), false}, {flight(noisy), true}};
    for (const auto& [survey, ridged] : cases) {
        const Computed none = compute(survey, readmeWidths);
        auto options = readmeWidths;
        options.insert(options.end(), {"--ridge", "auto"});
        const Computed chosen = compute(survey, options);
        ASSERT_EQ(chosen.status, 0) << chosen.err;
        EXPECT_TRUE(chosen.json["parameters"]["ridgeAuto"]);
        EXPECT_LE(chosen.json["validation"]["pooled"]["stdAfter"].get<double>(),
                  none.json["validation"]["pooled"]["stdAfter"].get<double>());
        EXPECT_NE(chosen.err.find("--ridge auto, held-out std after"), std::string::npos);
        EXPECT_EQ(chosen.json["parameters"]["ridge"].get<double>() > 0, ridged);
    }
}

TEST(Ridge, RefusesWhatIsNoWeight) {
    for (const char* value : {"-1", "nan", "autox", "x"}) {
        const auto r = ventrix({"compute", testing::sample, "--low-pass", "360", "--ridge", value});
        EXPECT_EQ(r.exitCode, 2) << value;
        EXPECT_NE(r.err.find("--ridge"), std::string::npos) << r.err;
    }
    const auto r = ventrix(
        {"compute", testing::sample, "--low-pass", "360", "--ridge", "auto", "--no-validation"});
    EXPECT_EQ(r.exitCode, 2);
}

// Fitted as the formula applies them, the terms of the sample (whose field changes by a few
// hundred nT) come out much the same, and the fit still carries over.
TEST(FieldScaled, FitsTheSampleAsWell) {
    auto options = readmeWidths;
    const Computed plain = compute(sampleSurvey(), options);
    options.push_back("--field-scaled");
    const Computed scaled = compute(sampleSurvey(), options);
    ASSERT_EQ(scaled.status, 0) << scaled.err;
    EXPECT_TRUE(scaled.json["parameters"]["fieldScaled"]);
    const double a = plain.json["coefficients"]["dynamic"]["dzz"].get<double>();
    const double b = scaled.json["coefficients"]["dynamic"]["dzz"].get<double>();
    EXPECT_NE(a, b);
    EXPECT_NEAR(a, b, 0.01 * std::fabs(a));
    EXPECT_GT(scaled.json["validation"]["pooled"]["heldOutRatio"].get<double>(), 25);
}

} // namespace
} // namespace ventrix
