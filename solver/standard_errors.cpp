#include "solver/standard_errors.h"

#include "input/taper_window.h"
#include "solver/full_pivot_solver.h"
#include "solver/segment_stream.h"

#include <cmath>

namespace ventrix {

bool standardErrors(const NormalTotals& totals, int keptTerms, double taperExponent,
                    int windowLength, double residualVariance, double reportFactor,
                    Coefficients& errors) {
    errors.fill(0);
    const auto kept = static_cast<std::size_t>(keptTerms);
    std::array<std::array<double, solvedTerms>, solvedTerms> matrix = totals.matrix16;
    for (std::size_t r = kept; r < solvedTerms; ++r) {
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            matrix[r][i] = 0;
            matrix[i][r] = 0;
        }
        matrix[r][r] = 1;
    }
    const TaperWindow window(taperExponent);
    double weightSum = 0;
    for (int d = 0; d < windowLength; ++d) {
        weightSum += window(2.0 * d / windowLength - 1);
    }
    const double perRow = windowsPerWidth * weightSum / windowLength;
    for (std::size_t i = 0; i < kept; ++i) {
        std::array<double, solvedTerms> unit{};
        unit[i] = 1;
        std::array<double, solvedTerms> column{};
        SolveDiagnostics diagnostics;
        FullPivotSolver(column, matrix, unit, diagnostics);
        if (diagnostics.remaining != 0 || !(column[i] > 0)) {
            return false;
        }
        errors[i] = std::sqrt(residualVariance * perRow * column[i]) * (i < 3 ? 1 : reportFactor);
    }
    return true;
}

} // namespace ventrix
