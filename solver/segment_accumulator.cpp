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
} // namespace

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

#ifdef VENTRIX_WIDE_PATHS
// Wider vectors where the processor has them: each entry is the same two products and
// difference on every clone.
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif
void EliminateVariable(SegmentSystem& system, std::size_t k) {
    auto& a = system.normal;
    const double p = a[k][k];
    const double r = 1 / p;
    for (std::size_t i = 0; i < segmentColumns; ++i) {
        if (i == k) {
            continue;
        }
        // Column k is updated too, which keeps the loop free of branches; nothing reads it
        // before it is set to zero below.
        const double aki = a[k][i];
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            a[i][j] = a[i][j] - (a[k][j] * aki) * r;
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

// What projecting variable k out of `system` takes from y'y (the Schur complement of the
// system bordered by y): rhs_k^2 / a_kk, before the elimination changes them.
inline void projectSquares(const SegmentSystem& system, std::size_t k, double& squares,
                           int& projected) {
    squares -= system.rhs[k] * system.rhs[k] / system.normal[k][k];
    ++projected;
}

} // namespace

void sumWindowSquares(WindowSums& sums, const DesignRow* rows, int count, const double* weights) {
    for (int r = 0; r < count; ++r) {
        const double w = weights[r];
        const double y = rows[r][0];
        sums.squares += w * y * y;
        sums.weight += w;
        sums.weightSquares += w * w;
    }
}

void sumWindowSquares(WindowSums& sums, const WindowWeights& weights, const SegmentRows& rows,
                      int rowsAvailable, int windowStart) {
    sums.squares = sums.weight = sums.weightSquares = 0;
    const int begin = std::max(0, windowStart);
    const int end = std::min(rowsAvailable, windowStart + weights.windowLength());
    if (begin >= end) {
        return;
    }
    const int inFirst = std::clamp(rows.firstCount - begin, 0, end - begin);
    const double* w = weights.data() + (begin - windowStart);
    if (inFirst > 0) {
        sumWindowSquares(sums, rows.first + begin, inFirst, w);
    }
    if (end - begin > inFirst) {
        sumWindowSquares(sums, rows.second + (begin + inFirst - rows.firstCount),
                         end - begin - inFirst, w + inFirst);
    }
}

// Symmetrises the window's sums and projects the nuisance columns out, keeping the model terms
// (and, with altitude, the 17-term block taken before altitude itself is projected out).
#ifdef VENTRIX_WIDE_PATHS
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif
void finishWindow(WindowTerms& terms, const SegmentLayout& layout, const WindowSums& sums) {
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
    double squares = sums.squares;
    int projected = 0;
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
        projectSquares(system, chosen, squares, projected);
        EliminateVariable(system, chosen);
    }

    terms.altitude = altitude;
    if (altitude) {
        for (std::size_t i = 0; i < solvedTermsWithAltitude; ++i) {
            for (std::size_t k = 0; k < solvedTermsWithAltitude; ++k) {
                terms.matrix17[i][k] = a[i][k];
            }
            terms.rhs17[i] = system.rhs[i];
        }
        if (a[altitudeIndex][altitudeIndex] > eliminationFloor) {
            projectSquares(system, altitudeIndex, squares, projected);
            EliminateVariable(system, altitudeIndex);
        }
    }
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t k = 0; k < solvedTerms; ++k) {
            terms.matrix16[i][k] = a[i][k];
        }
        terms.rhs16[i] = system.rhs[i];
    }
    terms.squares16 = squares;
    terms.weight = sums.weight;
    terms.weightSquares = sums.weightSquares;
    terms.projected = projected;
}

void computeWindow(WindowTerms& terms, const SegmentLayout& layout, const WindowWeights& weights,
                   const SegmentRows& rows, int rowsAvailable, int windowStart) {
    WindowSums sums{};
    // Rows before the window's start lie outside it; the window ends after windowLength rows
    // or at the last row present.
    const int begin = std::max(0, windowStart);
    const int end = std::min(rowsAvailable, windowStart + weights.windowLength());
    if (begin < end) {
        // The mode's columns; the rest of every row is zero and no entry the solve reads
        // depends on them.
        const int columns = modelTermCount + layout.nuisanceCount;
        const int inFirst = std::clamp(rows.firstCount - begin, 0, end - begin);
        const double* w = weights.data() + (begin - windowStart);
        if (inFirst > 0) {
            accumulateWindowRows(sums, rows.first + begin, inFirst, w, columns);
        }
        if (end - begin > inFirst) {
            accumulateWindowRows(sums, rows.second + (begin + inFirst - rows.firstCount),
                                 end - begin - inFirst, w + inFirst, columns);
        }
    }
    sumWindowSquares(sums, weights, rows, rowsAvailable, windowStart);
    finishWindow(terms, layout, sums);
}

#ifdef VENTRIX_WIDE_PATHS
[[gnu::target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")]]
#endif
void addWindow(NormalTotals& totals, const WindowTerms& terms, ProgressMeter* progress,
               std::int64_t position) {
    if (terms.altitude) {
        for (std::size_t i = 0; i < solvedTermsWithAltitude; ++i) {
            for (std::size_t k = 0; k < solvedTermsWithAltitude; ++k) {
                totals.matrix17[i][k] += terms.matrix17[i][k];
            }
            totals.rhs17[i] += terms.rhs17[i];
        }
    }
    if (progress != nullptr) {
        progress->update(position);
    }
    for (std::size_t i = 0; i < solvedTerms; ++i) {
        for (std::size_t k = 0; k < solvedTerms; ++k) {
            totals.matrix16[i][k] += terms.matrix16[i][k];
        }
        totals.rhs16[i] += terms.rhs16[i];
    }
}

void SegmentAccumulator(NormalTotals& totals, const SegmentLayout& layout,
                        const WindowWeights& weights, const SegmentRows& rows, int rowsAvailable,
                        int windowStart, ProgressMeter* progress, std::int64_t position) {
    WindowTerms terms;
    computeWindow(terms, layout, weights, rows, rowsAvailable, windowStart);
    addWindow(totals, terms, progress, position);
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
