#include "solver/segment_accumulator.h"
#include "solver/segment_stream.h"
#include "solver/window_lanes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <vector>

namespace ventrix {
namespace {

// Rows whose model column (i % 16) + 1 is 1, so that each row's weight lands on its own
// diagonal entry of the totals; nuisance columns stay zero and nothing is eliminated.
std::vector<DesignRow> markerRows(int count) {
    std::vector<DesignRow> rows(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        row.fill(0);
        row[static_cast<std::size_t>(i % 16 + 1)] = 1;
        row[0] = 2;
    }
    return rows;
}

NormalTotals accumulate(const std::vector<DesignRow>& rows, int windowStart, int windowLength,
                        CoordinateMode mode = CoordinateMode::XY, int nuisanceCount = 3) {
    NormalTotals totals;
    SegmentAccumulator(totals, {mode, nuisanceCount}, TaperWindow(), rows.data(),
                       static_cast<int>(rows.size()), windowStart, windowLength, nullptr, 0);
    return totals;
}

TEST(SegmentAccumulator, WeightsFollowTheWindowPosition) {
    const TaperWindow w;
    const auto rows = markerRows(10);
    // Window from row 3, 18 rows long, cut at the tenth row: row 3 has weight 0, rows 0-2 are
    // skipped, rows 4-9 carry the window's first half.
    NormalTotals t = accumulate(rows, 3, 18);
    for (int i = 0; i < 10; ++i) {
        const double want = i < 3 ? 0 : w(2.0 * (i - 3) / 18 - 1);
        const auto k = static_cast<std::size_t>(i);
        EXPECT_EQ(t.matrix16[k][k], want) << "row " << i;
        EXPECT_EQ(t.rhs16[k], want * 2) << "row " << i;
    }
    EXPECT_EQ(t.matrix16[3][3], 0.0);

    // A window starting 16 rows before the first row: only rows 0 and 1 lie in it.
    t = accumulate(rows, -16, 18);
    EXPECT_EQ(t.matrix16[0][0], w(2.0 * 16 / 18 - 1));
    EXPECT_EQ(t.matrix16[1][1], w(2.0 * 17 / 18 - 1));
    EXPECT_EQ(t.matrix16[2][2], 0.0);
}

TEST(SegmentAccumulator, NuisanceColumnsAreProjectedOut) {
    // Target = 3 x + 5 (constant) + 7 east: with the nuisance projected out the 16-term system
    // still gives 3 for x (the other model columns are zero here, so solve the x entry alone).
    std::vector<DesignRow> rows(40);
    for (int i = 0; i < 40; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        row.fill(0);
        const double x = 0.3 + 0.01 * (i % 7) - 0.002 * i;
        const double east = 5.0 * i;
        row[1] = x;
        row[17] = 1e9;
        row[18] = east;
        row[0] = 3 * x + 5 + 7 * east;
    }
    const NormalTotals t = accumulate(rows, 0, 36);
    EXPECT_NEAR(t.rhs16[0] / t.matrix16[0][0], 3.0, 1e-6);
}

TEST(SegmentAccumulator, AltitudeGoesIntoTheSeventeenTermSumsFirst) {
    std::vector<DesignRow> rows(36);
    for (int i = 0; i < 36; ++i) {
        auto& row = rows[static_cast<std::size_t>(i)];
        row.fill(0);
        row[1] = 0.5 + 0.01 * i;
        row[2] = 0.2 - 0.003 * (i % 5);
        row[17] = 0.7 * i - 4 + 3 * std::sin(i); // altitude
        row[18] = 1e9;                           // constant
        row[19] = 3 + i;                         // fiducial
        row[0] = 2 * row[1] - row[2] + 0.25 * row[17];
    }
    const NormalTotals t = accumulate(rows, 0, 36, CoordinateMode::H, 3);
    ASSERT_GT(t.matrix17[16][16], 1e-4);
    // The 16-term block is the 17-term one with altitude projected out.
    for (std::size_t i = 0; i < 2; ++i) {
        for (std::size_t k = 0; k < 2; ++k) {
            const double schur =
                t.matrix17[i][k] - t.matrix17[16][k] * t.matrix17[16][i] / t.matrix17[16][16];
            EXPECT_NEAR(t.matrix16[i][k], schur, 1e-9 * std::fabs(t.matrix17[i][k]));
        }
    }

    // Altitude that never changes leaves nothing to project: the 17th row and column stay 0.
    for (auto& row : rows) {
        row[17] = 0;
    }
    const NormalTotals flat = accumulate(rows, 0, 36, CoordinateMode::H, 3);
    EXPECT_EQ(flat.matrix17[16][16], 0.0);
    EXPECT_EQ(flat.matrix16[0][0], flat.matrix17[0][0]);
}

TEST(SegmentAccumulator, EliminateVariableLeavesSchurComplement) {
    SegmentSystem s;
    const double a[3][3] = {{4, 2, 1}, {2, 5, 3}, {1, 3, 6}};
    for (std::size_t i = 0; i < 3; ++i) {
        for (std::size_t j = 0; j < 3; ++j) {
            s.normal[i][j] = a[i][j];
        }
        s.rhs[i] = static_cast<double>(i + 1);
    }
    EliminateVariable(s, 0);
    EXPECT_DOUBLE_EQ(s.normal[1][1], 5 - 2 * 2 / 4.0);
    EXPECT_DOUBLE_EQ(s.normal[1][2], 3 - 2 * 1 / 4.0);
    EXPECT_EQ(s.normal[1][2], s.normal[2][1]);
    EXPECT_DOUBLE_EQ(s.rhs[2], 3 - 1 / 4.0 * 1);
    EXPECT_EQ(s.normal[0][0], 0.0);
    EXPECT_EQ(s.normal[2][0], 0.0);
    EXPECT_EQ(s.rhs[0], 0.0);
}

struct RecordingObserver : RunObserver {
    std::vector<int> calls;
    void setProgress(int percent) override { calls.push_back(percent); }
};

TEST(ProgressMeter, ReportsEachWholePercentOnce) {
    RecordingObserver observer;
    int last = 0;
    ProgressMeter meter(last, &observer, 1000);
    for (std::int64_t position : {0, 5, 10, 15, 19, 20, 999, 1000, 1200}) {
        meter.update(position);
    }
    EXPECT_EQ(observer.calls, (std::vector<int>{1, 2, 99, 100}));
    EXPECT_EQ(last, 100);
    // The last value carries over to the next run's meter: the same percentage is not repeated.
    ProgressMeter next(last, &observer, 1000);
    next.update(1000);
    EXPECT_EQ(observer.calls.size(), 4u);
    // Huge files do not overflow, and a file without a length reports nothing.
    ProgressMeter big(last, &observer, 5LL << 40);
    big.update(5LL << 39);
    EXPECT_EQ(observer.calls.back(), 50);
    ProgressMeter none(last, &observer, 0);
    none.update(10);
    EXPECT_EQ(observer.calls.size(), 5u);
}

// Feeds `rows` ready rows and then `end` to a stream of the given width; records the windows.
struct Window {
    int rowsAvailable;
    int windowStart;
    int linePosition; // line position of the window's first buffered row
    bool operator==(const Window&) const = default;
};

std::vector<Window> layout(int width, int rows, ReadStatus end) {
    SegmentStream stream;
    EXPECT_TRUE(stream.allocate(width));
    std::vector<Window> got;
    SegmentStream::WindowSink sink = [&](const SegmentRows& seg, int available, int start,
                                         std::int64_t lineStart) {
        got.push_back({available, start, static_cast<int>((*seg.first)[0])});
        // Rows are numbered from the line's first, so the window's own start is the first
        // buffered row's number plus its start among them.
        EXPECT_EQ(lineStart, (*seg.first)[0] + start);
        // The window's rows are the line's rows in order, across the ring's wrap.
        for (int i = 0; i < available; ++i) {
            const DesignRow& row =
                i < seg.firstCount ? seg.first[i] : seg.second[i - seg.firstCount];
            EXPECT_EQ(row[0], (*seg.first)[0] + i);
        }
    };
    for (int i = 0; i < rows; ++i) {
        stream.nextSlot().fill(i);
        EXPECT_EQ(stream.feed(ReadStatus::RowReady, sink), SegmentStream::Next::Read);
    }
    stream.feed(end, sink);
    return got;
}

TEST(SegmentStream, LineOfThirtyRowsGetsElevenWindows) {
    const auto got = layout(36, 30, ReadStatus::NotData);
    std::vector<Window> want;
    for (int start = -32; start <= 0; start += 4) {
        want.push_back({30, start, 0});
    }
    want.push_back({26, 0, 4});
    want.push_back({22, 0, 8});
    EXPECT_EQ(got, want);
}

TEST(SegmentStream, WindowCounts) {
    // clang-format off
    const struct { int width, rows; ReadStatus end; std::size_t windows; } cases[] = {
        {36, 100, ReadStatus::EndOfInput, 29},
        {36, 20, ReadStatus::NotData, 0},
        {36, 21, ReadStatus::NotData, 9},
        {18, 100, ReadStatus::EndOfInput, 0},
        {36, 36, ReadStatus::FirstAfterBreak, 9 + 1 + 3},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " wide, " + std::to_string(c.rows) + " rows");
        EXPECT_EQ(layout(c.width, c.rows, c.end).size(), c.windows);
    }
}

TEST(SegmentStream, HundredRowsSlideInSteps) {
    const auto got = layout(36, 100, ReadStatus::EndOfInput);
    ASSERT_EQ(got.size(), 29u);
    // After the nine line-start windows, each refill of four rows gives one window at the
    // buffer's start; the buffered rows keep their order round the ring.
    EXPECT_EQ(got[9], (Window{36, 0, 4}));
    EXPECT_EQ(got[24], (Window{36, 0, 64}));
    // The end of the file: one window over the 32 buffered rows, then the ramp-out.
    EXPECT_EQ(got[25], (Window{32, 0, 68}));
    EXPECT_EQ(got[26], (Window{28, 0, 72}));
    EXPECT_EQ(got[28], (Window{20, 0, 80}));
}

TEST(SegmentStream, BreaksOnAnEmptyLineResetNothing) {
    SegmentStream stream;
    ASSERT_TRUE(stream.allocate(36));
    int windows = 0;
    SegmentStream::WindowSink sink = [&](const SegmentRows&, int, int, std::int64_t) { ++windows; };
    EXPECT_EQ(stream.feed(ReadStatus::NotData, sink), SegmentStream::Next::Read);
    EXPECT_EQ(stream.feed(ReadStatus::FirstAfterBreak, sink), SegmentStream::Next::Read);
    EXPECT_EQ(stream.feed(ReadStatus::EndOfInput, sink), SegmentStream::Next::Stop);
    stream.feed(ReadStatus::RowReady, sink);
    EXPECT_EQ(stream.feed(ReadStatus::NotData, sink), SegmentStream::Next::ResetLine);
    EXPECT_EQ(windows, 0);
}

// The row-by-row scalar sums the vector code must reproduce bit for bit.
WindowSums scalarSums(const std::vector<DesignRow>& rows, const std::vector<double>& weights) {
    WindowSums sums{};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const DesignRow& row = rows[i];
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            const double t = weights[i] * row[j + 1];
            sums.rhs[j] += t * row[0];
            for (std::size_t k = 0; k <= j; ++k) {
                sums.normal[j][k] += t * row[k + 1];
            }
        }
    }
    return sums;
}

// Equal bits; a NaN equals any NaN: which of two NaNs an operation passes on, and so its sign,
// follows the operand order the compiler picks for a commutative operation, in the scalar loop
// as anywhere else.
bool sameValue(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

// The first `columns` rows of the lower triangle and of the right-hand side.
bool sameLowerTriangle(const WindowSums& a, const WindowSums& b, std::size_t columns) {
    for (std::size_t j = 0; j < columns; ++j) {
        if (!sameValue(a.rhs[j], b.rhs[j])) {
            return false;
        }
        for (std::size_t k = 0; k <= j; ++k) {
            if (!sameValue(a.normal[j][k], b.normal[j][k])) {
                return false;
            }
        }
    }
    return true;
}

TEST(WindowRows, EveryPathGivesTheScalarSumsBitForBit) {
    for (const auto& [path, name] :
         {std::pair{VectorPath::Avx2, "AVX2"}, std::pair{VectorPath::Avx512, "AVX-512"}}) {
        if (!vectorPathAvailable(path)) {
            std::printf("note: this processor has no %s; that path is not tested\n", name);
        }
    }
    // Values of every magnitude, signed zeros, subnormals and infinities: any change in the
    // order or rounding of an operation shows in some of them.
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::uniform_int_distribution<int> special(0, 200);
    const double specials[] = {0.0,
                               -0.0,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::denorm_min(),
                               1e308,
                               1e9};
    for (int count : {0, 1, 2, 3, 7, 359, 360}) {
        std::vector<DesignRow> rows(static_cast<std::size_t>(count));
        std::vector<double> weights(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            for (double& v : rows[i]) {
                const int s = special(random);
                v = s < 7 ? specials[s] : std::ldexp(mantissa(random), exponent(random));
            }
            weights[i] = std::ldexp(mantissa(random), -1);
        }
        const WindowSums want = scalarSums(rows, weights);
        // Each mode's column count, and fewer (summed as the smallest mode's).
        for (int columns : {16, 18, 19, 20}) {
            SCOPED_TRACE(std::to_string(count) + " rows, " + std::to_string(columns) + " columns");
            const auto checked = static_cast<std::size_t>(columns);
            WindowSums dispatched{};
            accumulateWindowRows(dispatched, rows.data(), count, weights.data(), columns);
            EXPECT_TRUE(sameLowerTriangle(dispatched, want, checked));
            for (VectorPath path : {VectorPath::Baseline, VectorPath::Avx2, VectorPath::Avx512}) {
                WindowSums sums{};
                accumulateWindowRowsOn(path, sums, rows.data(), count, weights.data(), columns);
                EXPECT_TRUE(sameLowerTriangle(sums, want, checked))
                    << "path " << static_cast<int>(path);
            }
        }
    }
}

// Windows summed in lanes as their rows arrive give, bit for bit, what the buffered rows give
// for every window a line hands on (line-start, sliding and ramp-out windows, lines shorter
// and longer than a window, across line resets), and the lanes keep every window but the
// ninth of each row.
TEST(WindowLanes, GiveTheBufferedRowsSumsBitForBit) {
    if (!WindowLanes::available()) {
        GTEST_SKIP() << "this processor has no AVX-512; the lanes are not used";
    }
    std::mt19937_64 random(11);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-60, 60);
    std::uniform_int_distribution<int> special(0, 400);
    const double specials[] = {0.0, -0.0, std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::denorm_min(), 1e9};
    for (const int width : {36, 54, 360}) {
        const int step = width / windowsPerWidth;
        WindowWeights weights;
        ASSERT_TRUE(weights.build(TaperWindow(), width));
        for (const int columns : {18, 19, 20}) {
            SCOPED_TRACE(std::to_string(width) + " wide, " + std::to_string(columns) + " columns");
            SegmentStream line;
            ASSERT_TRUE(line.allocate(width));
            WindowLanes lanes;
            ASSERT_TRUE(lanes.allocate(width, weights, columns));
            int windows = 0;
            int fromLanes = 0;
            const SegmentStream::WindowSink sink = [&](const SegmentRows& rows, int available,
                                                       int start, std::int64_t lineStart) {
                ++windows;
                // The buffered rows' sums, as a window is worked out without the lanes.
                WindowSums want{};
                const int begin = std::max(0, start);
                const int end = std::min(available, start + width);
                const int inFirst = std::clamp(rows.firstCount - begin, 0, end - begin);
                const double* w = weights.data() + (begin - start);
                accumulateWindowRows(want, rows.first + begin, inFirst, w, columns);
                if (end - begin > inFirst) {
                    accumulateWindowRows(want, rows.second + (begin + inFirst - rows.firstCount),
                                         end - begin - inFirst, w + inFirst, columns);
                }
                WindowSums got{};
                const bool kept = lanes.takeSums(lineStart, got);
                const auto window =
                    (lineStart / step % windowsPerWidth + windowsPerWidth) % windowsPerWidth;
                EXPECT_EQ(kept, window != windowsPerWidth - 1) << "window at " << lineStart;
                if (kept) {
                    ++fromLanes;
                    EXPECT_TRUE(sameLowerTriangle(got, want, static_cast<std::size_t>(columns)))
                        << "window at " << lineStart;
                }
            };
            for (const int rows : {15, 21, width - 1, width, width + step + 1, 5 * width + 7}) {
                for (int i = 0; i < rows; ++i) {
                    DesignRow& slot = line.nextSlot();
                    for (std::size_t v = 0; v < slot.size(); ++v) {
                        const int s = special(random);
                        slot[v] = v > static_cast<std::size_t>(columns) ? 0.0
                                  : s < 5                               ? specials[s]
                                          : std::ldexp(mantissa(random), exponent(random));
                    }
                    lanes.addRow(slot);
                    ASSERT_EQ(line.feed(ReadStatus::RowReady, sink), SegmentStream::Next::Read);
                }
                if (line.feed(ReadStatus::NotData, sink) == SegmentStream::Next::ResetLine) {
                    line.resetLine();
                    lanes.resetLine();
                }
            }
            EXPECT_GT(windows, 0);
            EXPECT_GT(fromLanes, windows / 2);
        }
    }
}

TEST(WindowWeights, TableHoldsTheWindowsOwnValues) {
    for (double k : {2.0, 1.0, 0.5, 3.7}) {
        const TaperWindow window(k);
        for (int length : {18, 36, 54, 360, 3600}) {
            WindowWeights weights;
            ASSERT_TRUE(weights.build(window, length));
            for (int d = 0; d < length; ++d) {
                const double want = window(2.0 * d / length - 1);
                ASSERT_EQ(std::memcmp(&weights.data()[d], &want, sizeof want), 0)
                    << "K " << k << ", length " << length << ", row " << d;
            }
        }
    }
}

TEST(SegmentAccumulator, WrappedRowsGiveTheSameTotalsAsContiguousOnes) {
    std::mt19937_64 random(4);
    std::uniform_real_distribution<double> value(-1, 1);
    std::vector<DesignRow> rows(50);
    for (auto& row : rows) {
        for (double& v : row) {
            v = value(random);
        }
        row[17] = 1e9;
    }
    const TaperWindow window;
    WindowWeights weights;
    ASSERT_TRUE(weights.build(window, 36));
    const SegmentLayout layout{CoordinateMode::XY, 3};
    for (int start : {-20, 0, 5}) {
        NormalTotals contiguous;
        SegmentAccumulator(contiguous, layout, window, rows.data(), 50, start, 36, nullptr, 0);
        for (int split : {1, 17, 30, 49}) {
            // The same rows, as a ring would hold them: the first `split` at its end.
            std::vector<DesignRow> ring(rows.begin() + split, rows.end());
            ring.insert(ring.end(), rows.begin(), rows.begin() + split);
            const SegmentRows wrapped{ring.data() + (50 - split), split, ring.data()};
            NormalTotals got;
            SegmentAccumulator(got, layout, weights, wrapped, 50, start, nullptr, 0);
            EXPECT_EQ(std::memcmp(&got, &contiguous, sizeof got), 0)
                << "start " << start << ", split " << split;
        }
    }
}

} // namespace
} // namespace ventrix
