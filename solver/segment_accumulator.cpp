#include "solver/segment_accumulator.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace ventrix {

namespace {
// A nuisance or altitude diagonal must exceed this to be projected out.
constexpr double eliminationFloor = 1e-4;
// Start of the single-precision running maximum of the nuisance search.
constexpr float nuisanceSearchStart = -100000.0f;
constexpr std::size_t altitudeIndex = 16;

// Four doubles side by side. Element-wise operations on them are the same IEEE operations as
// on single doubles, whatever vector width the processor gives them, and -ffp-contract=off
// keeps every multiply and add separate on every path.
using Block = double __attribute__((vector_size(32)));
constexpr std::size_t blockWidth = 4;
constexpr std::size_t blocksPerRow = segmentColumns / blockWidth;
static_assert(segmentColumns % blockWidth == 0);

// Adds column j of `Rows` consecutive rows to row j of the lower triangle: each block of four
// entries is loaded once, takes the rows' products one after the other in row order, and is
// stored once. The block count is known at compile time, so nothing branches.
template <std::size_t Rows, std::size_t J>
[[gnu::always_inline]] inline void addColumn(WindowSums& sums, const DesignRow* rows,
                                             const double (&t)[Rows][segmentColumns]) {
    for (std::size_t b = 0; b <= J / blockWidth; ++b) {
        Block sum;
        std::memcpy(&sum, &sums.normal[J][blockWidth * b], sizeof(Block));
        for (std::size_t r = 0; r < Rows; ++r) {
            Block x;
            std::memcpy(&x, &rows[r][1 + blockWidth * b], sizeof(Block));
            sum = sum + t[r][J] * x;
        }
        std::memcpy(&sums.normal[J][blockWidth * b], &sum, sizeof(Block));
    }
}

template <std::size_t Rows, std::size_t... J>
[[gnu::always_inline]] inline void addColumns(WindowSums& sums, const DesignRow* rows,
                                              const double (&t)[Rows][segmentColumns],
                                              std::index_sequence<J...>) {
    (addColumn<Rows, J>(sums, rows, t), ...);
}

// Adds `Rows` consecutive rows: t = w x_j once per row and column (the same product whether
// taken alone or in a vector), then rhs[j] += t y and normal[j][k] += t x_k.
template <std::size_t Rows>
[[gnu::always_inline]] inline void addRows(WindowSums& sums, const DesignRow* rows,
                                           const double* weights) {
    double t[Rows][segmentColumns];
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            t[r][j] = weights[r] * rows[r][1 + j];
        }
    }
    for (std::size_t b = 0; b < blocksPerRow; ++b) {
        Block sum;
        std::memcpy(&sum, &sums.rhs[blockWidth * b], sizeof(Block));
        for (std::size_t r = 0; r < Rows; ++r) {
            Block tb;
            std::memcpy(&tb, &t[r][blockWidth * b], sizeof(Block));
            sum = sum + tb * rows[r][0];
        }
        std::memcpy(&sums.rhs[blockWidth * b], &sum, sizeof(Block));
    }
    addColumns<Rows>(sums, rows, t, std::make_index_sequence<segmentColumns>{});
}

[[gnu::always_inline]] inline void addAllRows(WindowSums& sums, const DesignRow* rows, int count,
                                              const double* weights) {
    constexpr int rowsPerPass = 4;
    int r = 0;
    for (; r + rowsPerPass <= count; r += rowsPerPass) {
        addRows<rowsPerPass>(sums, rows + r, weights + r);
    }
    for (; r < count; ++r) {
        addRows<1>(sums, rows + r, weights + r);
    }
}

} // namespace

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// One clone for processors with AVX2 (x86-64-v3), chosen at load time; the default clone runs
// on any x86-64. Both do the same operations in the same order.
[[gnu::target_clones("arch=x86-64-v3", "default")]]
#endif
void accumulateWindowRows(WindowSums& sums, const DesignRow* rows, int count,
                          const double* weights) {
    addAllRows(sums, rows, count, weights);
}

void accumulateWindowRowsBaseline(WindowSums& sums, const DesignRow* rows, int count,
                                  const double* weights) {
    addAllRows(sums, rows, count, weights);
}

bool WindowWeights::build(const TaperWindow& window, int windowLength) {
    m_windowLength = windowLength;
    if (!m_weights.allocate(static_cast<std::size_t>(std::max(windowLength, 0)))) {
        return false;
    }
    for (int d = 0; d < windowLength; ++d) {
        // The argument exactly as the accumulator forms it for a row d rows into the window.
        m_weights[static_cast<std::size_t>(d)] = window(2.0 * d / windowLength - 1);
    }
    return true;
}

SegmentRows SegmentRows::from(int offset) const {
    if (offset < firstCount) {
        return {first + offset, firstCount - offset, second};
    }
    // Past the wrap every row lies in the second piece.
    return {second + (offset - firstCount), std::numeric_limits<int>::max(), nullptr};
}

void EliminateVariable(SegmentSystem& system, std::size_t k) {
    auto& a = system.normal;
    const double p = a[k][k];
    const double r = 1 / p;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        if (i == k) {
            continue;
        }
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            if (j != k) {
                a[i][j] = a[i][j] - (a[k][j] * a[k][i]) * r;
            }
        }
    }
    const double q = system.rhs[k] / p;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        if (i != k) {
            system.rhs[i] = system.rhs[i] - q * a[k][i];
        }
    }
    system.rhs[k] = 0;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        a[k][i] = 0;
        a[i][k] = 0;
    }
}

void ProgressMeter::update(std::int64_t position) {
    if (m_fileLength <= 0) {
        return; // no length to measure against (not a regular file)
    }
    // 64-bit and clamped: a file that grows while it is read never shows more than 100.
    const auto percent = static_cast<int>(
        std::min<std::int64_t>(100, std::max<std::int64_t>(0, position) * 100 / m_fileLength));
    if (percent != m_lastProgress) {
        m_lastProgress = percent;
        if (m_observer != nullptr) {
            m_observer->setProgress(percent);
        }
    }
}

namespace {

// Symmetrises the window's sums, projects the nuisance columns out and adds the result to the
// totals.
void finishWindow(NormalTotals& totals, const SegmentLayout& layout, const WindowSums& sums,
                  ProgressMeter* progress, std::int64_t position) {
    SegmentSystem system;
    auto& a = system.normal;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        for (std::size_t k = 0; k <= i; ++k) {
            a[i][k] = sums.normal[i][k];
            a[k][i] = sums.normal[i][k];
        }
        system.rhs[i] = sums.rhs[i];
    }
    // The altitude column (index 16 when present) is kept for the 17-term sums and projected
    // out only afterwards.
    const bool altitude = hasAltitudeColumn(layout.coordinateMode);
    const std::size_t first = altitude ? 17 : 16;
    const auto count = static_cast<std::size_t>(layout.nuisanceCount);
    const std::size_t end = 16 + count;
    const std::size_t passes = altitude ? count - 1 : count;
    for (std::size_t pass = 0; pass < passes; ++pass) {
        // The maximum is single precision: a later diagonal replaces the current choice as soon
        // as it exceeds the rounded value, and exact ties keep the lower index.
        float best = nuisanceSearchStart;
        std::size_t chosen = first;
        for (std::size_t k = first; k < end; ++k) {
            if (!(static_cast<double>(best) >= a[k][k])) {
                best = static_cast<float>(a[k][k]);
                chosen = k;
            }
        }
        if (!(static_cast<double>(best) > eliminationFloor)) {
            break;
        }
        EliminateVariable(system, chosen);
    }

    if (altitude) {
        for (std::size_t i = 0; i < solvedTermsWithAltitude; ++i) {
            for (std::size_t k = 0; k < solvedTermsWithAltitude; ++k) {
                totals.matrix17[i][k] += a[i][k];
            }
            totals.rhs17[i] += system.rhs[i];
        }
        if (a[altitudeIndex][altitudeIndex] > eliminationFloor) {
            EliminateVariable(system, altitudeIndex);
        }
    }

    if (progress != nullptr) {
        progress->update(position);
    }

    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t k = 0; k < solvedTerms; ++k) {
            totals.matrix16[i][k] += a[i][k];
        }
        totals.rhs16[i] += system.rhs[i];
    }
}

} // namespace

void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const WindowWeights& weights, const SegmentRows& rows, int rowsAvailable,
                        int windowStart, ProgressMeter* progress, std::int64_t position) {
    WindowSums sums{};
    // Rows before the window's start lie outside it; the window ends after windowLength rows
    // or at the last row present.
    const int begin = std::max(0, windowStart);
    const int end = std::min(rowsAvailable, windowStart + weights.windowLength());
    if (begin < end) {
        const int inFirst = std::clamp(rows.firstCount - begin, 0, end - begin);
        const double* w = weights.data() + (begin - windowStart);
        if (inFirst > 0) {
            accumulateWindowRows(sums, rows.first + begin, inFirst, w);
        }
        if (end - begin > inFirst) {
            accumulateWindowRows(sums, rows.second + (begin + inFirst - rows.firstCount),
                                 end - begin - inFirst, w + inFirst);
        }
    }
    finishWindow(totals, layout, sums, progress, position);
}

void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const TaperWindow& window, const DesignRow* rows, int rowsAvailable,
                        int windowStart, int windowLength, ProgressMeter* progress,
                        std::int64_t position) {
    WindowWeights weights;
    if (!weights.build(window, windowLength)) {
        return;
    }
    SegmentAccumulator(totals, layout, weights, SegmentRows{rows, rowsAvailable, nullptr},
                       rowsAvailable, windowStart, progress, position);
}

} // namespace ventrix
