#include "solver/segment_accumulator.h"

#include <algorithm>
#ifdef VENTRIX_WIDE_PATHS
#include <immintrin.h>
#endif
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

// Vectors of doubles. Element-wise operations on them are the same IEEE operations as on
// single doubles, whatever width the processor gives them, and -ffp-contract=off keeps every
// multiply and add separate on every path.
template <std::size_t Lanes> struct VectorOf;
template <> struct VectorOf<2> { using type = double __attribute__((vector_size(16))); };
template <> struct VectorOf<4> { using type = double __attribute__((vector_size(32))); };
template <> struct VectorOf<8> { using type = double __attribute__((vector_size(64))); };
// Spelled out per width: GCC drops vector_size from an alias template with a dependent size.
template <std::size_t Lanes> using Vector = typename VectorOf<Lanes>::type;
static_assert(sizeof(Vector<4>) == 32 && sizeof(Vector<8>) == 64);
static_assert(segmentColumns % 4 == 0);

template <std::size_t Rows> using Products = double[Rows][segmentColumns];

// Adds one piece of sums row J, `Lanes` entries from column `Start` on: the block is loaded
// once, takes the rows' products one after the other in row order, and is stored once.
template <std::size_t Lanes, std::size_t Rows, std::size_t J, std::size_t Start>
[[gnu::always_inline]] inline void addPiece(double* sumsRow, const DesignRow* rows,
                                            const Products<Rows>& t) {
    Vector<Lanes> sum;
    std::memcpy(&sum, sumsRow + Start, sizeof sum);
    for (std::size_t r = 0; r < Rows; ++r) {
        Vector<Lanes> x;
        std::memcpy(&x, &rows[r][1 + Start], sizeof x);
        sum = sum + t[r][J] * x;
    }
    std::memcpy(sumsRow + Start, &sum, sizeof sum);
}

// Adds columns 0 to J of sums row J, and the few after them that fill a block of four (of two
// on two lanes): pieces of `Lanes` while they fit, then one of four. A processor does as many
// lanes of arithmetic a cycle in either width, so the narrower piece at the end saves the lanes
// a wide one would spend beyond the row.
template <std::size_t Lanes, std::size_t Rows, std::size_t J, std::size_t Start = 0>
[[gnu::always_inline]] inline void addSumsRow(double* sumsRow, const DesignRow* rows,
                                              const Products<Rows>& t) {
    constexpr std::size_t block = Lanes < 4 ? Lanes : 4;
    constexpr std::size_t end = (J + block) / block * block;
    if constexpr (Start + Lanes <= end) {
        addPiece<Lanes, Rows, J, Start>(sumsRow, rows, t);
        addSumsRow<Lanes, Rows, J, Start + Lanes>(sumsRow, rows, t);
    } else if constexpr (Start < end) {
        addPiece<4, Rows, J, Start>(sumsRow, rows, t);
        addSumsRow<4, Rows, J, Start + 4>(sumsRow, rows, t);
    }
}

template <std::size_t Lanes, std::size_t Rows, std::size_t... J>
[[gnu::always_inline]] inline void addSumsRows(WindowSums& sums, const DesignRow* rows,
                                               const Products<Rows>& t, std::index_sequence<J...>) {
    (addSumsRow<Lanes, Rows, J>(sums.normal[J].data(), rows, t), ...);
}

// rhs[j] += t[r][j] y_r for the columns below `Columns`, in pieces as a sums row.
template <std::size_t Lanes, std::size_t Rows, std::size_t Columns, std::size_t Start = 0>
[[gnu::always_inline]] inline void addRhs(WindowSums& sums, const DesignRow* rows,
                                          const Products<Rows>& t) {
    constexpr std::size_t end = (Columns + 3) / 4 * 4;
    if constexpr (Start < end) {
        constexpr std::size_t width = Start + Lanes <= end ? Lanes : 4;
        Vector<width> sum;
        std::memcpy(&sum, &sums.rhs[Start], sizeof sum);
        for (std::size_t r = 0; r < Rows; ++r) {
            Vector<width> tb;
            std::memcpy(&tb, &t[r][Start], sizeof tb);
            sum = sum + tb * rows[r][0];
        }
        std::memcpy(&sums.rhs[Start], &sum, sizeof sum);
        addRhs<Lanes, Rows, Columns, Start + width>(sums, rows, t);
    }
}

// Adds `Rows` consecutive rows over the first `Columns` columns: t = w x_j once per row and
// column (the same product whether taken alone or in a vector), then rhs[j] += t y and
// normal[j][k] += t x_k.
template <std::size_t Lanes, std::size_t Columns, std::size_t Rows>
[[gnu::always_inline]] inline void addRows(WindowSums& sums, const DesignRow* rows,
                                           const double* weights) {
    double t[Rows][segmentColumns];
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t j = 0; j < segmentColumns; ++j) {
            t[r][j] = weights[r] * rows[r][1 + j];
        }
    }
    addRhs<Lanes, Rows, Columns>(sums, rows, t);
    addSumsRows<Lanes, Rows>(sums, rows, t, std::make_index_sequence<Columns>{});
}

// Asks for the rows a few passes ahead while the current ones are summed.
[[gnu::always_inline]] inline void prefetchAhead(const DesignRow* rows, int r, int count) {
    constexpr int ahead = 32;
    constexpr int passRows = 4;
    if (r + ahead + passRows <= count) {
        const auto* next = reinterpret_cast<const char*>(rows + r + ahead);
        for (std::size_t b = 0; b < passRows * sizeof(DesignRow); b += 64) {
            __builtin_prefetch(next + b);
        }
    }
}

template <std::size_t Lanes, std::size_t Columns>
[[gnu::always_inline]] inline void addAllRows(WindowSums& sums, const DesignRow* rows, int count,
                                              const double* weights) {
    constexpr int rowsPerPass = 4;
    int r = 0;
    for (; r + rowsPerPass <= count; r += rowsPerPass) {
        prefetchAhead(rows, r, count);
        addRows<Lanes, Columns, rowsPerPass>(sums, rows + r, weights + r);
    }
    for (; r < count; ++r) {
        addRows<Lanes, Columns, 1>(sums, rows + r, weights + r);
    }
}

// The modes use 18, 19 or 20 columns; fewer are summed as 18.
template <std::size_t Lanes>
[[gnu::always_inline]] inline void addAllRowsOf(WindowSums& sums, const DesignRow* rows, int count,
                                                const double* weights, int columns) {
    if (columns <= 18) {
        addAllRows<Lanes, 18>(sums, rows, count, weights);
    } else if (columns == 19) {
        addAllRows<Lanes, 19>(sums, rows, count, weights);
    } else {
        addAllRows<Lanes, segmentColumns>(sums, rows, count, weights);
    }
}

void accumulateBaseline(WindowSums& sums, const DesignRow* rows, int count, const double* weights,
                        int columns) {
    addAllRowsOf<2>(sums, rows, count, weights, columns);
}

#ifdef VENTRIX_WIDE_PATHS
// AVX2 (x86-64-v3) and AVX-512 (x86-64-v4) builds of the same operations in the same order;
// the one to use is chosen once, from what the processor reports.
[[gnu::target("arch=x86-64-v3")]] void accumulateAvx2(WindowSums& sums, const DesignRow* rows,
                                                      int count, const double* weights,
                                                      int columns) {
    addAllRowsOf<4>(sums, rows, count, weights, columns);
}

// AVX-512 in whole pieces of eight: a row's x values are loaded once per pass and stay in
// registers for every sums row, and each t is broadcast straight from memory. (Broadcast from
// the register holding the products, it would be a shuffle, and shuffles share a port with
// the second 512-bit unit.) A sums row is padded to 24 entries, so its last piece fits; the
// x values past column 19 are masked off, not read.
namespace wide {

constexpr __mmask8 firstFour = 0x0F;
constexpr std::size_t piecesPerRow = 3;

template <std::size_t Rows> using RowValues = __m512d[Rows][piecesPerRow];
template <std::size_t Rows> using RowProducts = double[Rows][piecesPerRow * 8];

template <std::size_t Rows, std::size_t J>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addSumsRow(WindowSums& sums, const RowValues<Rows>& x, const RowProducts<Rows>& t) {
    __m512d tb[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        tb[r] = _mm512_set1_pd(t[r][J]);
    }
    // Columns 0 to J, in whole pieces; entries after the diagonal are summed and ignored.
    for (std::size_t p = 0; p <= J / 8; ++p) {
        double* at = sums.normal[J].data() + 8 * p;
        __m512d sum = _mm512_load_pd(at);
        for (std::size_t r = 0; r < Rows; ++r) {
            sum = _mm512_add_pd(sum, _mm512_mul_pd(tb[r], x[r][p]));
        }
        _mm512_store_pd(at, sum);
    }
}

template <std::size_t Rows, std::size_t... J>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addSumsRows(WindowSums& sums, const RowValues<Rows>& x, const RowProducts<Rows>& t,
            std::index_sequence<J...>) {
    (addSumsRow<Rows, J>(sums, x, t), ...);
}

template <std::size_t Columns, std::size_t Rows>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addRows(WindowSums& sums, const DesignRow* rows, const double* weights) {
    RowValues<Rows> x;
    alignas(64) RowProducts<Rows> t;
    for (std::size_t r = 0; r < Rows; ++r) {
        x[r][0] = _mm512_loadu_pd(&rows[r][1]);
        x[r][1] = _mm512_loadu_pd(&rows[r][9]);
        x[r][2] = _mm512_maskz_loadu_pd(firstFour, &rows[r][17]);
        const __m512d w = _mm512_set1_pd(weights[r]);
        for (std::size_t p = 0; p < piecesPerRow; ++p) {
            _mm512_store_pd(&t[r][8 * p], _mm512_mul_pd(w, x[r][p]));
        }
    }
    // From here the products are read back from memory (see above).
    asm volatile("" : : "r"(&t[0][0]) : "memory");
    // The right-hand sides of columns 0 to 19, as the other paths sum them.
    for (std::size_t p = 0; p < piecesPerRow; ++p) {
        const __mmask8 lanes = p + 1 < piecesPerRow ? __mmask8{0xFF} : firstFour;
        double* at = sums.rhs.data() + 8 * p;
        __m512d sum = _mm512_maskz_loadu_pd(lanes, at);
        for (std::size_t r = 0; r < Rows; ++r) {
            sum = _mm512_add_pd(
                sum, _mm512_mul_pd(_mm512_load_pd(&t[r][8 * p]), _mm512_set1_pd(rows[r][0])));
        }
        _mm512_mask_storeu_pd(at, lanes, sum);
    }
    addSumsRows<Rows>(sums, x, t, std::make_index_sequence<Columns>{});
}

// The same passes as the generic addAllRows: it cannot call these kernels, since GCC inlines
// the 512-bit intrinsics only into functions built for that instruction set.
template <std::size_t Columns>
[[gnu::target("arch=x86-64-v4"), gnu::always_inline]] inline void
addAllRows(WindowSums& sums, const DesignRow* rows, int count, const double* weights) {
    constexpr int rowsPerPass = 4;
    int r = 0;
    for (; r + rowsPerPass <= count; r += rowsPerPass) {
        prefetchAhead(rows, r, count);
        addRows<Columns, rowsPerPass>(sums, rows + r, weights + r);
    }
    for (; r < count; ++r) {
        addRows<Columns, 1>(sums, rows + r, weights + r);
    }
}

} // namespace wide

[[gnu::target("arch=x86-64-v4")]] void accumulateAvx512(WindowSums& sums, const DesignRow* rows,
                                                        int count, const double* weights,
                                                        int columns) {
    if (columns <= 18) {
        wide::addAllRows<18>(sums, rows, count, weights);
    } else if (columns == 19) {
        wide::addAllRows<19>(sums, rows, count, weights);
    } else {
        wide::addAllRows<segmentColumns>(sums, rows, count, weights);
    }
}
#endif

using AccumulateFunction = void (*)(WindowSums&, const DesignRow*, int, const double*, int);

AccumulateFunction pathFunction(VectorPath path) {
#ifdef VENTRIX_WIDE_PATHS
    switch (path) {
    case VectorPath::Avx512:
        return accumulateAvx512;
    case VectorPath::Avx2:
        return accumulateAvx2;
    case VectorPath::Baseline:
        break;
    }
#else
    (void)path;
#endif
    return accumulateBaseline;
}

} // namespace

void accumulateWindowRows(WindowSums& sums, const DesignRow* rows, int count, const double* weights,
                          int columns) {
    static const AccumulateFunction widest = pathFunction(widestVectorPath());
    widest(sums, rows, count, weights, columns);
}

void accumulateWindowRowsOn(VectorPath path, WindowSums& sums, const DesignRow* rows, int count,
                            const double* weights, int columns) {
    pathFunction(vectorPathAvailable(path) ? path : VectorPath::Baseline)(sums, rows, count,
                                                                          weights, columns);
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
