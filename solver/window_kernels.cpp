#include "solver/segment_accumulator.h"

// The kernels that add a window's rows to its sums, one build per vector width, and the choice
// among them.

#ifdef VENTRIX_WIDE_PATHS
#include <immintrin.h>
#endif
#include <cstddef>
#include <cstring>
#include <utility>

namespace ventrix {

namespace {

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

} // namespace ventrix
