/*
 * Solves a square linear system by Gaussian elimination, with the largest entry left in the matrix
 * as the next pivot. The first search runs before any elimination; each later one is folded into
 * the elimination step before it. Row swaps carry v along, while column swaps reorder the unknowns
 * and are tracked in columnOrder until the solution is written. Without a usable pivot the
 * function returns early, and the diagnostics tell how far it came.
 */
#include "solver/full_pivot_solver.h"

#include <cmath>
#include <utility>

namespace ventrix {

namespace {
// Compared with the single-precision search maximum, so only a magnitude that rounds to 0 in
// single precision (or a search that found nothing but not-a-number) fails it.
constexpr double pivotFloor = 1e-99;
} // namespace

template <std::size_t N>
void FullPivotSolver(std::array<double, N>& solution,
                     const std::array<std::array<double, N>, N>& matrix,
                     const std::array<double, N>& rhs, SolveDiagnostics& diagnostics) {
    // Working on copies lets solution and rhs be the same array, as finaliseCoefficients passes
    // them, and an early return leaves that array as it was.
    std::array<std::array<double, N>, N> m = matrix;
    std::array<double, N> v = rhs;
    std::array<std::size_t, N> columnOrder;
    for (std::size_t p = 0; p < N; ++p) {
        columnOrder[p] = p;
    }

    // First pivot: searched backwards, so on ties the highest row, then column, wins.
    float best = -1.0f;
    std::size_t pr = 0;
    std::size_t pc = 0;
    for (std::size_t r = N; r-- > 0;) {
        for (std::size_t c = N; c-- > 0;) {
            const double magnitude = std::fabs(m[r][c]);
            if (magnitude > static_cast<double>(best)) {
                best = static_cast<float>(magnitude);
                pr = r;
                pc = c;
            }
        }
    }
    diagnostics.remaining = static_cast<int>(N);
    diagnostics.smallestPivot = static_cast<double>(best);
    // The product starts from a magnitude but later factors keep their sign, so its sign need not
    // be the determinant's.
    diagnostics.pivotProduct = static_cast<double>(best);
    if (static_cast<double>(best) < pivotFloor) {
        return;
    }
    diagnostics.remaining = static_cast<int>(N) - 1;
    for (std::size_t r = 0; r < N; ++r) {
        std::swap(m[r][0], m[r][pc]);
    }
    std::swap(m[0], m[pr]);
    std::swap(v[0], v[pr]);
    std::swap(columnOrder[0], columnOrder[pc]);

    for (std::size_t s = 0; s + 1 < N; ++s) {
        // Eliminate below the pivot and search the updated remainder forwards, so on ties the
        // lowest row, then column, wins.
        best = -1.0f;
        for (std::size_t j = s + 1; j < N; ++j) {
            const double f = m[j][s] / m[s][s];
            // Column s below the pivot would become zero; it is left stale because no later
            // calculation uses it.
            for (std::size_t k = s + 1; k < N; ++k) {
                m[j][k] = m[j][k] - f * m[s][k];
                const double magnitude = std::fabs(m[j][k]);
                if (magnitude > static_cast<double>(best)) {
                    best = static_cast<float>(magnitude);
                    pr = j;
                    pc = k;
                }
            }
            v[j] = v[j] - f * v[s];
        }
        // Updated before the floor check, so a rejected pivot is recorded too.
        if (static_cast<double>(best) < diagnostics.smallestPivot) {
            diagnostics.smallestPivot = static_cast<double>(best);
        }
        diagnostics.pivotProduct = diagnostics.pivotProduct * m[pr][pc];
        if (static_cast<double>(best) < pivotFloor) {
            return;
        }
        // Reaches 0 after a full solve; with N = 16, giving up at s = 2 leaves 13.
        diagnostics.remaining -= 1;
        // Finished rows are swapped too, because back substitution reads them in the new column
        // order.
        for (std::size_t r = 0; r < N; ++r) {
            std::swap(m[r][s + 1], m[r][pc]);
        }
        for (std::size_t c = s; c < N; ++c) {
            std::swap(m[s + 1][c], m[pr][c]);
        }
        std::swap(v[s + 1], v[pr]);
        std::swap(columnOrder[s + 1], columnOrder[pc]);
    }

    std::array<double, N> x{};
    for (std::size_t p = N; p-- > 0;) {
        double t = v[p];
        for (std::size_t k = p + 1; k < N; ++k) {
            t = t - m[p][k] * x[k];
        }
        x[p] = t / m[p][p];
    }
    for (std::size_t p = 0; p < N; ++p) {
        // With columnOrder[0] = 5, x[0] belongs to original column 5 and goes to solution[5].
        solution[columnOrder[p]] = x[p];
    }
}

// The template body is visible only in this source file, so a further system size needs its own
// instantiation here to link.
template void
FullPivotSolver<solvedTerms>(std::array<double, solvedTerms>&,
                             const std::array<std::array<double, solvedTerms>, solvedTerms>&,
                             const std::array<double, solvedTerms>&, SolveDiagnostics&);
template void FullPivotSolver<solvedTermsWithAltitude>(
    std::array<double, solvedTermsWithAltitude>&,
    const std::array<std::array<double, solvedTermsWithAltitude>, solvedTermsWithAltitude>&,
    const std::array<double, solvedTermsWithAltitude>&, SolveDiagnostics&);

} // namespace ventrix
