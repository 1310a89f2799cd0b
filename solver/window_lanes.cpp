#include "solver/window_lanes.h"

#include "solver/segment_stream.h"

#ifdef VENTRIX_WIDE_PATHS
#include <immintrin.h>
#endif
#include <limits>
#include <new>

namespace ventrix {

namespace {
constexpr std::int64_t noWindow = std::numeric_limits<std::int64_t>::min();
constexpr std::size_t triangleEntries = segmentColumns * (segmentColumns + 1) / 2;
} // namespace

// Entry e of each array holds that entry for the eight windows, lane l for the window in lane
// l. The lower triangle is packed row after row: entry (j, k), k <= j, at j (j + 1) / 2 + k.
struct WindowLanes::Block {
    alignas(64) double rhs[segmentColumns][lanes];
    alignas(64) double normal[triangleEntries][lanes];
};

namespace {

using LaneWeights = const double (*)[8];

#ifdef VENTRIX_WIDE_PATHS
// Adds `Rows` rows to the first `Columns` columns of every lane. Each entry is loaded once per
// pass and takes the rows' products one after the other, in row order.
// Lanes outside `kept` hold a window that opened since the last pass: they start from zero.
template <std::size_t Columns, int Rows>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addRows(WindowLanes::Block& block, const DesignRow* rows, LaneWeights weights, __mmask8 kept) {
    __m512d w[Rows];
    for (int r = 0; r < Rows; ++r) {
        w[r] = _mm512_load_pd(weights[r]);
    }
    double* entry = &block.normal[0][0];
    for (std::size_t j = 0; j < Columns; ++j) {
        __m512d t[Rows];
        for (int r = 0; r < Rows; ++r) {
            t[r] = _mm512_mul_pd(w[r], _mm512_set1_pd(rows[r][1 + j]));
        }
        __m512d sum = _mm512_maskz_load_pd(kept, block.rhs[j]);
        for (int r = 0; r < Rows; ++r) {
            sum = _mm512_add_pd(sum, _mm512_mul_pd(t[r], _mm512_set1_pd(rows[r][0])));
        }
        _mm512_store_pd(block.rhs[j], sum);
        for (std::size_t k = 0; k <= j; ++k, entry += 8) {
            __m512d s = _mm512_maskz_load_pd(kept, entry);
            for (int r = 0; r < Rows; ++r) {
                s = _mm512_add_pd(s, _mm512_mul_pd(t[r], _mm512_set1_pd(rows[r][1 + k])));
            }
            _mm512_store_pd(entry, s);
        }
    }
}

// The modes use 18, 19 or 20 columns; fewer are summed as 18, as the row sums do.
template <int Rows>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addRowsOf(WindowLanes::Block& block, const DesignRow* rows, LaneWeights weights, int columns,
          __mmask8 kept) {
    if (columns <= 18) {
        addRows<18, Rows>(block, rows, weights, kept);
    } else if (columns == 19) {
        addRows<19, Rows>(block, rows, weights, kept);
    } else {
        addRows<segmentColumns, Rows>(block, rows, weights, kept);
    }
}

[[gnu::target("arch=x86-64-v4")]] void addPass(WindowLanes::Block& block, const DesignRow* rows,
                                               int count, LaneWeights weights, int columns,
                                               unsigned fresh) {
    const auto kept = static_cast<__mmask8>(~fresh);
    switch (count) {
    case 4:
        addRowsOf<4>(block, rows, weights, columns, kept);
        break;
    case 3:
        addRowsOf<3>(block, rows, weights, columns, kept);
        break;
    case 2:
        addRowsOf<2>(block, rows, weights, columns, kept);
        break;
    default:
        addRowsOf<1>(block, rows, weights, columns, kept);
        break;
    }
}
#else
void addPass(WindowLanes::Block&, const DesignRow*, int, LaneWeights, int, unsigned) {}
#endif

} // namespace

WindowLanes::WindowLanes() = default;
WindowLanes::~WindowLanes() = default;

bool WindowLanes::available() {
    return vectorPathAvailable(VectorPath::Avx512);
}

bool WindowLanes::allocate(int coordinateWidth, const WindowWeights& weights, int columns) {
    static_assert(windowsPerWidth == lanes + 1, "one window of each row is left to the row sums");
    static_assert(rowsPerPass == 4, "addPass takes one to four rows");
    m_block.reset();
    m_closed.reset();
    if (!available() || coordinateWidth < windowsPerWidth ||
        weights.windowLength() != coordinateWidth) {
        return false;
    }
    m_step = coordinateWidth / windowsPerWidth;
    m_columns = columns;
    m_weights = weights.data();
    m_block.reset(new (std::nothrow) Block);
    m_closed.reset(new (std::nothrow) std::array<WindowSums, lanes>{});
    if (!m_block || !m_closed) {
        m_block.reset();
        m_closed.reset();
        return false;
    }
    resetLine();
    return true;
}

void WindowLanes::resetLine() {
    // The pending rows belong to the line that ended; its windows are all handed on.
    m_pendingCount = 0;
    m_rowsInLine = 0;
    m_untilOpen = 0;
    m_fresh = 0;
    m_start.fill(noWindow);
    m_closedStart.fill(noWindow);
    m_taken.fill(true);
}

int WindowLanes::laneOf(std::int64_t start) const {
    // Windows start on whole steps, counted from the line's first row; window n of the line
    // has lane n mod 9, and lane 8 is the row sums'.
    if (start % m_step != 0) {
        return -1;
    }
    const auto slot =
        static_cast<int>(((start / m_step) % windowsPerWidth + windowsPerWidth) % windowsPerWidth);
    return slot < lanes ? slot : -1;
}

void WindowLanes::open(std::int64_t start) {
    const int lane = laneOf(start);
    if (lane < 0) {
        return;
    }
    const auto at = static_cast<std::size_t>(lane);
    if (!m_taken[at]) {
        copyLane(lane, (*m_closed)[at]);
        m_closedStart[at] = m_start[at];
    }
    // Its entries start from zero at the next pass.
    m_fresh |= 1u << lane;
    m_start[at] = start;
    m_taken[at] = false;
}

void WindowLanes::copyLane(int lane, WindowSums& sums) const {
    // A lane still to start from zero holds the last window's entries.
    const bool fresh = (m_fresh >> lane & 1u) != 0;
    // Rows past the mode's columns stay zero, as the row sums leave them.
    const auto columns = fresh ? 0 : static_cast<std::size_t>(m_columns);
    std::size_t e = 0;
    for (std::size_t j = 0; j < segmentColumns; ++j) {
        const bool summed = j < columns;
        sums.rhs[j] = summed ? m_block->rhs[j][lane] : 0.0;
        for (std::size_t k = 0; k <= j; ++k, ++e) {
            sums.normal[j][k] = summed ? m_block->normal[e][lane] : 0.0;
        }
    }
}

void WindowLanes::addRow(const DesignRow& row) {
    if (m_untilOpen == 0) {
        // A window opens here (at the line's first row, all the line-start windows): the rows
        // before it go to the windows they belong to first.
        flush();
        if (m_rowsInLine == 0) {
            for (std::int64_t start = -(windowsPerWidth - 1) * m_step; start <= 0;
                 start += m_step) {
                open(start);
            }
        } else {
            open(m_rowsInLine);
        }
        m_untilOpen = m_step;
    }
    --m_untilOpen;
    m_pending[static_cast<std::size_t>(m_pendingCount++)] = row;
    ++m_rowsInLine;
    if (m_pendingCount == rowsPerPass) {
        flush();
    }
}

void WindowLanes::flush() {
    if (m_pendingCount == 0) {
        return;
    }
    // Row r of the pass lies weights[row - start] into the window of each lane; no pass
    // crosses a window's start or end, so every lane's index is inside the table.
    alignas(64) double weights[rowsPerPass][lanes];
    const std::int64_t first = m_rowsInLine - m_pendingCount;
    for (int r = 0; r < m_pendingCount; ++r) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            weights[r][lane] = m_weights[first + r - m_start[lane]];
        }
    }
    addPass(*m_block, m_pending.data(), m_pendingCount, weights, m_columns, m_fresh);
    m_pendingCount = 0;
    m_fresh = 0;
}

bool WindowLanes::takeSums(std::int64_t start, WindowSums& sums) {
    const int lane = laneOf(start);
    if (lane < 0 || start == noWindow) {
        return false;
    }
    const auto at = static_cast<std::size_t>(lane);
    if (m_start[at] == start) {
        flush();
        copyLane(lane, sums);
        m_taken[at] = true;
        return true;
    }
    if (m_closedStart[at] == start) {
        sums = (*m_closed)[at];
        m_closedStart[at] = noWindow;
        return true;
    }
    return false;
}

} // namespace ventrix
