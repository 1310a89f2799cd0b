#include "solver/segment_accumulator.h"
#include "solver/validation.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>

namespace ventrix {
namespace {

// A window whose terms are `value` everywhere.
WindowTerms windowOf(double value) {
    WindowTerms terms{};
    for (auto& row : terms.matrix16) {
        row.fill(value);
    }
    terms.rhs16.fill(value);
    return terms;
}

// However the windows fall, the parts split them without loss or overlap: their sums add up
// to the totals, line by line (three lines are enough) or block by block (two are too few),
// also after the bins have been merged.
TEST(HeldOutSums, PartsSplitTheWindowsExactly) {
    struct Case {
        std::int64_t records;
        std::size_t lines;
        bool byLine;
    } cases[] = {{900, 4, true},    {900, 3, true},      {900, 2, false},
                 {50000, 2, false}, {50000, 200, false}, {900, 1, false}};
    for (const auto& c : cases) {
        HeldOutSums sums;
        PartSums all;
        for (std::int64_t first = 0; first < c.records; first += 7) {
            const auto group =
                static_cast<std::size_t>(first * static_cast<std::int64_t>(c.lines) / c.records) +
                1;
            const WindowTerms terms = windowOf(static_cast<double>(first % 13));
            sums.addWindow(terms, first, group);
            all.rhs16[0] += terms.rhs16[0];
            ++all.windows;
        }
        const auto parts = sums.parts(c.records);
        ASSERT_EQ(parts.size(), c.byLine ? c.lines : 4u) << c.records;
        double rhs = 0;
        std::int64_t windows = 0;
        std::int64_t nextRecord = 0;
        for (const HeldOutPart& part : parts) {
            EXPECT_EQ(part.byLine, c.byLine);
            rhs += part.sums.rhs16[0];
            windows += part.sums.windows;
            EXPECT_DOUBLE_EQ(part.sums.matrix16[15][3], part.sums.rhs16[0]);
            if (!c.byLine) {
                EXPECT_EQ(part.firstRecord, nextRecord);
                EXPECT_NEAR(static_cast<double>(part.endRecord - part.firstRecord),
                            static_cast<double>(c.records) / 4,
                            static_cast<double>(sums.binWidth()));
                nextRecord = part.endRecord;
            }
        }
        EXPECT_EQ(windows, all.windows);
        EXPECT_DOUBLE_EQ(rhs, all.rhs16[0]);
        if (!c.byLine) {
            EXPECT_EQ(nextRecord, c.records);
        }
    }
}

// A window of distinct terms, from a seed.
WindowTerms distinctWindow(int seed) {
    WindowTerms terms{};
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t j = 0; j < solvedTerms; ++j) {
            terms.matrix16[i][j] = std::sin(seed * 1.3 + static_cast<double>(i * 17 + j));
        }
        terms.rhs16[i] = std::cos(seed * 0.7 + static_cast<double>(i));
    }
    return terms;
}

// The fit without a part solves the totals less exactly that part's windows: the sums of the
// windows outside it, matrix and right-hand side alike.
TEST(HeldOutSums, TotalsWithoutAPartAreTheOtherWindows) {
    HeldOutSums sums;
    NormalTotals totals{};
    std::vector<std::pair<std::size_t, WindowTerms>> windows;
    for (int w = 0; w < 40; ++w) {
        const std::size_t line = 1 + static_cast<std::size_t>(w / 10);
        const WindowTerms terms = distinctWindow(w);
        sums.addWindow(terms, w * 40, line);
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            for (std::size_t j = 0; j < solvedTerms; ++j) {
                totals.matrix16[i][j] += terms.matrix16[i][j];
            }
            totals.rhs16[i] += terms.rhs16[i];
        }
        windows.emplace_back(line, terms);
    }
    const auto parts = sums.parts(1600);
    ASSERT_EQ(parts.size(), 4u);
    for (const HeldOutPart& part : parts) {
        SCOPED_TRACE(part.headerGroup);
        NormalTotals others{};
        for (const auto& [line, terms] : windows) {
            if (line == part.headerGroup) {
                continue;
            }
            for (std::size_t i = 0; i < solvedTerms; ++i) {
                for (std::size_t j = 0; j < solvedTerms; ++j) {
                    others.matrix16[i][j] += terms.matrix16[i][j];
                }
                others.rhs16[i] += terms.rhs16[i];
            }
        }
        const NormalTotals without = totalsWithout(totals, part.sums);
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            EXPECT_NEAR(without.rhs16[i], others.rhs16[i], 1e-9) << "term " << i;
            for (std::size_t j = 0; j < solvedTerms; ++j) {
                EXPECT_NEAR(without.matrix16[i][j], others.matrix16[i][j], 1e-9);
            }
        }
    }
}

// The direction cosines x and y of level flight on a magnetic heading (degrees).
WindowDirection flownOn(double heading) {
    const double a = heading * std::numbers::pi / 180;
    return {0.3 * std::cos(a), -0.3 * std::sin(a)};
}

// A flight of legs, each `records` long on a heading (not-a-number: no direction known),
// with a window every 40 records and the survey line given by the leg or all in one.
struct Leg {
    double heading;
    std::int64_t records;
};

HeldOutSums flyLegs(const std::vector<Leg>& legs, bool linePerLeg, std::int64_t& total) {
    HeldOutSums sums;
    total = 0;
    std::size_t line = 1;
    for (const Leg& leg : legs) {
        for (std::int64_t first = 0; first < leg.records; first += 40) {
            const WindowDirection direction =
                std::isnan(leg.heading) ? WindowDirection{} : flownOn(leg.heading);
            sums.addWindow(windowOf(1), total + first, line, direction);
        }
        total += leg.records;
        line += linePerLeg ? 1 : 0;
    }
    return sums;
}

// Without three survey lines, each heading flown is left out with all its windows, scored on
// its own stretches of records; windows of a turn belong to no heading; a single heading, or
// no directions, leave the four blocks.
TEST(HeldOutSums, HeadingsAreLeftOutWhole) {
    const double nan = std::nan("");
    const struct {
        const char* name;
        std::vector<Leg> legs;
        bool linePerLeg;
        std::vector<std::string> points; // the headings' compass points; empty: blocks
        std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> stretches;
    } cases[] = {
        {"two lines, N then E",
         {{-8, 1600}, {82, 1600}},
         true,
         {"N", "E"},
         {{{0, 1600}}, {{1600, 3200}}}},
        {"one line, box with turns",
         {{0, 800}, {45, 80}, {90, 800}, {135, 80}, {180, 800}, {225, 80}, {270, 800}},
         false,
         {"N", "E", "S", "W"},
         {{{0, 800}}, {{880, 1680}}, {{1760, 2560}}, {{2640, 3440}}}},
        {"N and S flown twice",
         {{0, 800}, {180, 800}, {0, 800}, {180, 800}},
         false,
         {"N", "S"},
         {{{0, 800}, {1600, 2400}}, {{800, 1600}, {2400, 3200}}}},
        {"one heading", {{90, 3200}}, false, {}, {}},
        {"no directions", {{nan, 3200}}, true, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t records = 0;
        const HeldOutSums sums = flyLegs(c.legs, c.linePerLeg, records);
        const auto parts = sums.parts(records);
        if (c.points.empty()) {
            ASSERT_EQ(parts.size(), 4u);
            EXPECT_FALSE(parts[0].byHeading);
            continue;
        }
        ASSERT_EQ(parts.size(), c.points.size());
        std::int64_t windows = 0;
        for (std::size_t p = 0; p < parts.size(); ++p) {
            EXPECT_TRUE(parts[p].byHeading);
            EXPECT_EQ(compassPoint(parts[p].headingDegrees), c.points[p]);
            EXPECT_EQ(parts[p].stretches, c.stretches[p]);
            std::int64_t inStretches = 0;
            for (const auto& [first, end] : parts[p].stretches) {
                inStretches += (end - first + 39) / 40;
            }
            EXPECT_EQ(parts[p].sums.windows, inStretches);
            windows += parts[p].sums.windows;
        }
        // Only the turns' windows are in no part.
        const std::int64_t turns = c.legs.size() == 7 ? 3 * 2 : 0;
        EXPECT_EQ(windows + turns, sums.residuals().windows);
    }
}

// The data filter's lead moves a heading's stretches back by as many records, as its first
// rows reach back.
TEST(HeldOutSums, HeadingStretchesAllowForTheFilter) {
    std::int64_t records = 0;
    const HeldOutSums sums = flyLegs({{0, 1600}, {90, 1600}}, true, records);
    const auto parts = sums.parts(records, 8);
    ASSERT_EQ(parts.size(), 2u);
    using Stretches = std::vector<std::pair<std::int64_t, std::int64_t>>;
    EXPECT_EQ(parts[0].stretches, (Stretches{{0, 1592}}));
    EXPECT_EQ(parts[1].stretches, (Stretches{{1592, 3200}}));
    EXPECT_TRUE(parts[1].holds(1592));
    EXPECT_FALSE(parts[1].holds(1591));
}

TEST(HeldOutSums, CompassPoints) {
    const struct {
        double degrees;
        const char* point;
    } points[] = {{0, "N"},  {-8, "N"},  {352, "N"}, {22, "N"},   {23, "NE"},
                  {90, "E"}, {180, "S"}, {-90, "W"}, {315, "NW"}, {720, "N"}};
    for (const auto& p : points) {
        EXPECT_EQ(compassPoint(p.degrees), p.point) << p.degrees;
    }
}

} // namespace
} // namespace ventrix
