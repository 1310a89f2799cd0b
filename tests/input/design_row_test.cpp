/*
 * Pins down what buildDesignRow writes for hand-made samples. One test gives it different previous
 * and current cosines and compares the target and several model terms; the other passes one sample
 * as both and compares columns 17 to 20 under the modes in layoutCases. Expected values are worked
 * out in double from single precision inputs, the way the row is expected to be, so most
 * comparisons can be exact.
 */
#include "input/design_row.h"

#include <gtest/gtest.h>

namespace ventrix {
namespace {

SurveySample cosines(float x, float y, float z) {
    SurveySample s;
    s.fluxX = x;
    s.fluxY = y;
    s.fluxZ = z;
    return s;
}

TEST(DesignRow, ModelTermsFromCurrentAndPreviousCosines) {
    const SurveySample previous = cosines(0.5f, 0.8f, 0.33f);
    SurveySample current = cosines(0.6f, 0.8f, 0.0f);
    current.mag = 500.3;
    RunTotals totals;
    totals.baseMag = 500.3f;
    DesignRow row;
    // A value no expected term has, so an entry that is left unwritten cannot pass for a computed
    // 0 such as row[11].
    row.fill(-7.0);
    buildDesignRow(row, previous, current, totals, CoordinateMode::HXY);

    // The target is the rounding residue of 500.3 in single precision.
    EXPECT_EQ(row[0], 500.3 - static_cast<double>(500.3f));
    EXPECT_NE(row[0], 0.0);
    // Widening the float keeps its rounding: x is about 0.60000002, and comparing row[1] with the
    // double 0.6 would fail.
    const double x = 0.6f, y = 0.8f, z = 0.0f;
    const double dx = x - static_cast<double>(0.5f), dz = z - static_cast<double>(0.33f);
    EXPECT_EQ(row[1], x);
    EXPECT_EQ(row[4], x * y);
    EXPECT_EQ(row[5], y * y);
    EXPECT_EQ(row[9], dx * y);
    EXPECT_NEAR(row[9], 0.08, 1e-7);
    EXPECT_EQ(row[11], 0.0); // dy * x
    EXPECT_NEAR(row[14], -0.198, 1e-7);
    EXPECT_EQ(row[14], dz * x);
    EXPECT_EQ(row[16], dz * z);
}

// clang-format off
const struct LayoutCase {
    CoordinateMode mode;
    double expected[4]; // indexes 17 to 20; -1 stands for the altitude, -2 east, -3 north
} layoutCases[] = {
    {CoordinateMode::None, {1e9, 100, 0, 0}},
    {CoordinateMode::H, {-1, 1e9, 100, 0}},
    {CoordinateMode::XY, {1e9, -2, -3, 0}},
    {CoordinateMode::HXY, {-1, 1e9, -2, -3}},
};
// clang-format on

TEST(DesignRow, NuisanceColumnsPerMode) {
    SurveySample current = cosines(1, 0, 0);
    current.altitude = 350.5f;
    current.longitude = 37.123456;
    current.latitude = 55.0;
    RunTotals totals;
    totals.baseAltitude = 300.0f;
    totals.baseLongitude = static_cast<float>(37.123456);
    totals.baseLatitude = 54.5f;
    totals.lineCounter = 100;
    // Degrees become metres by one factor for both axes, with no cosine of the latitude, although
    // the sample lies at 55 degrees.
    const double east =
        (37.123456 - static_cast<double>(static_cast<float>(37.123456))) * metresPerDegree;
    const double north = 0.5 * metresPerDegree;
    for (const auto& c : layoutCases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        DesignRow row;
        buildDesignRow(row, current, current, totals, c.mode);
        for (int i = 0; i < 4; ++i) {
            // The negative markers cannot clash with a literal expectation, as those are 0, 100 or
            // 1e9. The altitude is 350.5 - 300 = 50.5, exact in single precision.
            const double want = c.expected[i] == -1   ? 50.5
                                : c.expected[i] == -2 ? east
                                : c.expected[i] == -3 ? north
                                                      : c.expected[i];
            EXPECT_EQ(row[static_cast<std::size_t>(17 + i)], want) << "index " << 17 + i;
        }
    }
    // Same longitude as the first record, yet not 0: the base is single precision.
    EXPECT_NEAR(east, 0.1064, 1e-4);
    EXPECT_EQ(metresPerDegree, 111701.07212763709);
}

} // namespace
} // namespace ventrix
