/*
 * Checks which row chooseTuneRow recommends from a ranked list of tune results, and the margins it
 * reports beside that choice. The tests build their rows in memory, so no survey is read and no
 * fit is run. Rows go in with the best-ranked first, and both the recommendation and the compared
 * rows come back as indexes into that list.
 */
#include "cli/tune_choice.h"

#include <cmath>
#include <gtest/gtest.h>

namespace ventrix {
namespace {

// The held-out std is set 0.01 above the score, so a percentage taken from the wrong one of the
// two would show. Any positive ridge also counts as chosen automatically.
TuneRow row(double score, std::vector<double> parts, bool readme = false, double ridge = 0,
            bool scaled = false) {
    TuneRow r;
    r.heldOutStd = score + 0.01;
    r.beyondAltitude = score;
    r.partScores = std::move(parts);
    r.readme = readme;
    r.ridge = ridge;
    r.ridgeAuto = ridge > 0;
    r.fieldScaled = scaled;
    return r;
}

// The best-ranked row is recommended only when it beats the simpler rows beyond its noise.
TEST(TuneChoice, PrefersTheSimplerSettingWithinItsNoise) {
    // Against these parts, the first case gains 0.005 in each part. The second gains 0.020 in one
    // part and loses 0.001 in the other three, so its lead rests on that part alone.
    const std::vector<double> readmeParts = {0.100, 0.110, 0.090, 0.105};
    // clang-format off
    const struct { const char* name; std::vector<TuneRow> rows; std::size_t recommended; } cases[] = {
        {"a gain every part shows: the best",
         {row(0.090, {0.095, 0.105, 0.085, 0.100}, false, 0, true), row(0.101, readmeParts, true)}, 0},
        {"a gain one part makes: the README's",
         {row(0.095, {0.080, 0.111, 0.091, 0.106}, false, 0, true), row(0.101, readmeParts, true)}, 1},
        {"a ridge within its noise of the same setting without: no ridge",
         {row(0.0950, {0.0950, 0.1050, 0.0850, 0.1000}, false, 1e-6),
          row(0.0951, {0.0951, 0.1049, 0.0852, 0.1001}),
          row(0.1010, readmeParts, true)}, 1},
        {"parts that cannot be compared: the simpler",
         {row(0.090, {0.09, 0.10, 0.08}, false, 0, true), row(0.101, readmeParts, true)}, 1},
        {"the README's setting ranks first", {row(0.101, readmeParts, true), row(0.102, readmeParts)}, 0},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TuneChoice choice = chooseTuneRow(c.rows);
        ASSERT_TRUE(choice.found);
        EXPECT_EQ(choice.recommended, c.recommended);
        // The next row is counted from the best-ranked one, so it stays 1 even where row 1 is
        // itself recommended.
        EXPECT_EQ(choice.bestOverNext.other, 1U);
    }
}

// The margins the why block prints: nT and % of the other's score, and the parts' gain.
TEST(TuneChoice, MarginsOverTheNextAndTheReadme) {
    const std::vector<TuneRow> rows = {
        row(0.090, {0.095, 0.105, 0.085, 0.100}, false, 0, true),
        row(0.095, {0.096, 0.106, 0.086, 0.101}),
        row(0.100, {0.100, 0.110, 0.090, 0.105}, true),
    };
    const TuneChoice choice = chooseTuneRow(rows);
    EXPECT_EQ(choice.recommended, 0U);
    EXPECT_EQ(choice.bestOverNext.other, 1U);
    EXPECT_NEAR(choice.bestOverNext.difference, 0.005, 1e-12);
    // The base is the other row's score of 0.095, giving about 5.26 %; its held-out std of 0.105
    // would give 4.76 %.
    EXPECT_NEAR(choice.bestOverNext.percent, 100 * 0.005 / 0.095, 1e-9);
    EXPECT_EQ(choice.bestOverReadme.other, 2U);
    EXPECT_NEAR(choice.bestOverReadme.gain.mean, 0.005, 1e-12);
    // Each part gains the same 0.005, so the gains have no spread beyond rounding.
    EXPECT_NEAR(choice.bestOverReadme.gain.error, 0, 1e-12);
    EXPECT_TRUE(choice.bestOverReadme.real);
}

// A mode that takes the vertical gradient for interference, ranked last, is no simpler choice;
// nothing checked, nothing found.
TEST(TuneChoice, LeavesGradientRowsAndFailedFitsAside) {
    std::vector<TuneRow> rows = {row(0.090, {0.095, 0.105, 0.085, 0.100}, false, 0, true),
                                 row(0.080, {0.080, 0.090, 0.070, 0.085})};
    // Row 1 has the lower score and no field scaling, so this flag is what keeps it out of the
    // comparison.
    rows[1].takesGradient = true;
    const TuneChoice choice = chooseTuneRow(rows);
    EXPECT_EQ(choice.recommended, 0U);
    EXPECT_EQ(choice.bestOverNext.other, TuneMargin::none);
    TuneRow failed;
    failed.heldOutStd = failed.beyondAltitude = std::nan("");
    EXPECT_FALSE(chooseTuneRow({failed}).found);
    EXPECT_FALSE(chooseTuneRow({}).found);
}

} // namespace
} // namespace ventrix
