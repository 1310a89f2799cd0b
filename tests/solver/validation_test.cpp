#include "solver/segment_accumulator.h"
#include "solver/validation.h"

#include <gtest/gtest.h>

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
// to the totals, line by line or block by block, also after the bins have been merged.
TEST(HeldOutSums, PartsSplitTheWindowsExactly) {
    struct Case {
        std::int64_t records;
        std::size_t lines;
        bool byLine;
    } cases[] = {{900, 4, true}, {900, 2, false}, {50000, 2, false}, {50000, 200, false}};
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

} // namespace
} // namespace ventrix
