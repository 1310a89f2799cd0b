#include "cli_support.h"
#include "examples/flight_generator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

namespace ventrix {
namespace {

using testing::TempFile;
using testing::ventrix;

struct Flight {
    std::string text;
    std::vector<double> earthField; // per data record, nT: what a perfect compensation leaves
};

Flight generate(double noise, std::uint64_t seed) {
    FlightPlan plan = sampleFlightPlan();
    plan.noise = noise;
    plan.seed = seed;
    plan.recordsPerLine = 700;
    Flight f;
    std::ostringstream text;
    writeCalibrationFlight(text, plan, &f.earthField);
    f.text = text.str();
    return f;
}

// How far the compensated field of `compute ARGS --apply` lies from the Earth's field: the
// standard deviation of their difference about its mean per survey line, nT. The noise is the
// same for every fit, so the fit nearer the truth scores less.
double distanceFromTruth(const Flight& flight, const std::string& survey,
                         const std::vector<std::string>& fitArgs) {
    TempFile report("", "report.txt"), compensated("", "compensated.xyz");
    std::vector<std::string> args = {
        "compute", survey, "-q", "-o", report.path(), "--apply", compensated.path()};
    args.insert(args.end(), fitArgs.begin(), fitArgs.end());
    const auto run = ventrix(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::istringstream in(testing::slurp(compensated.path()));
    std::string line;
    std::size_t record = 0;
    double sum = 0, sumSquares = 0, total = 0;
    int count = 0;
    auto closeLine = [&] {
        if (count > 0) {
            total += sumSquares - sum * sum / count;
        }
    };
    int records = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        double v[9];
        if (!(fields >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7] >> v[8])) {
            closeLine();
            sum = sumSquares = 0;
            count = 0;
            continue;
        }
        const double d = v[7] - flight.earthField.at(record++);
        sum += d;
        sumSquares += d * d;
        ++count;
        ++records;
    }
    closeLine();
    return std::sqrt(total / records);
}

// On generated flights, the settings tune recommends compensate at least as near the truth as
// the README's widths do. The Earth's vertical gradient, which every pitch puts into the band,
// is taken out of the score, so a fit that takes some of it for interference gains nothing.
TEST(Tune, RecommendsSettingsAsNearTheTruthAsTheReadmeWidths) {
    // The second flight is one where ranking by the held-out std alone, over the altitude
    // modes only, recommended settings further from the truth than the README's.
    const struct {
        double noise;
        std::uint64_t seed;
    } flights[] = {{0.1, sampleFlightPlan().seed}, {0.02, 2}};
    for (const auto [noise, seed] : flights) {
        const Flight flight = generate(noise, seed);
        TempFile survey(flight.text);
        TempFile json("", "tune.json");
        const auto tuned = ventrix({"tune", survey.path(), "-q", "--json", json.path()});
        ASSERT_EQ(tuned.exitCode, 0) << tuned.err;
        EXPECT_NE(tuned.out.find("recommended: ventrix compute"), std::string::npos);
        const auto result = nlohmann::json::parse(testing::slurp(json.path()));
        const auto recommended = result["recommended"]["arguments"].get<std::vector<std::string>>();
        const auto& table = result["table"];
        ASSERT_GE(table.size(), 32u);
        EXPECT_LE(table[0]["heldOutStdBeyondAltitude"].get<double>(),
                  table[1]["heldOutStdBeyondAltitude"].get<double>());
        // Every input mode was tried: the altitude changes on this flight.
        std::set<std::string> modes;
        for (const auto& row : table) {
            modes.insert(row["input"].get<std::string>());
        }
        EXPECT_EQ(modes.size(), 4u);
        // Each setting once, the README's among them, and the recommendation said why.
        std::set<std::vector<std::string>> settings;
        int readmeRows = 0;
        for (const auto& row : table) {
            EXPECT_TRUE(settings.insert(row["arguments"].get<std::vector<std::string>>()).second)
                << row["arguments"];
            readmeRows += row["readme"].get<bool>() ? 1 : 0;
        }
        EXPECT_EQ(readmeRows, 1);
        EXPECT_EQ(table[result["recommended"]["row"].get<std::size_t>()]["arguments"],
                  result["recommended"]["arguments"]);
        EXPECT_TRUE(result["why"]["overReadme"].is_object());
        EXPECT_NE(tuned.out.find("why: the best-ranked setting leaves"), std::string::npos);
        // Weighed against the README's setting, or it is that setting.
        EXPECT_NE(tuned.out.find("README's setting"), std::string::npos) << tuned.out;
        // The altitude moves with every pitch: a mode without its column would take the
        // vertical gradient for interference, and is never the one recommended.
        ASSERT_EQ(recommended.at(0), "--input");
        EXPECT_TRUE(recommended.at(1) == "HXY" || recommended.at(1) == "H") << recommended.at(1);
        const double tunedDistance = distanceFromTruth(flight, survey.path(), recommended);
        const double readmeDistance =
            distanceFromTruth(flight, survey.path(), {"--low-pass", "360", "--high-pass", "9"});
        EXPECT_LE(tunedDistance, readmeDistance) << "noise " << noise << "\n" << tuned.out;
    }
}

TEST(Tune, RefusesWhatItCannotUse) {
    EXPECT_EQ(ventrix({"tune", "/nonexistent/survey.xyz"}).exitCode, 3);
    EXPECT_EQ(ventrix({"tune", testing::sample, "--rate", "1"}).exitCode, 2);
}

} // namespace
} // namespace ventrix
