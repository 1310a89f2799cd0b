#pragma once

#include "solver/run_state.h"

#include <array>
#include <cstddef>

namespace ventrix {

// Solves matrix * solution = rhs by Gaussian elimination with complete pivoting, for N = 16 and
// N = 17. `solution` may be `rhs`; it is written only when every pivot is accepted. Pivot
// searches keep their running maximum in single precision; a pivot whose magnitude rounds to 0
// in single precision stops the solve. `diagnostics` is always written.
template <std::size_t N>
void FullPivotSolver(std::array<double, N>& solution,
                     const std::array<std::array<double, N>, N>& matrix,
                     const std::array<double, N>& rhs, SolveDiagnostics& diagnostics);

extern template void
FullPivotSolver<solvedTerms>(std::array<double, solvedTerms>&,
                             const std::array<std::array<double, solvedTerms>, solvedTerms>&,
                             const std::array<double, solvedTerms>&, SolveDiagnostics&);
extern template void FullPivotSolver<solvedTermsWithAltitude>(
    std::array<double, solvedTermsWithAltitude>&,
    const std::array<std::array<double, solvedTermsWithAltitude>, solvedTermsWithAltitude>&,
    const std::array<double, solvedTermsWithAltitude>&, SolveDiagnostics&);

} // namespace ventrix
