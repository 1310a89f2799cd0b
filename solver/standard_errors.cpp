#include "solver/standard_errors.h"

#include "input/record_reader.h"
#include "input/taper_window.h"
#include "solver/full_pivot_solver.h"
#include "solver/segment_stream.h"

#include <algorithm>
#include <cmath>

namespace ventrix {

namespace {

using Matrix16 = std::array<std::array<double, solvedTerms>, solvedTerms>;

// The normal matrix of the kept terms, with an identity row and column for the others.
Matrix16 keptMatrix(const NormalTotals& totals, std::size_t kept) {
    Matrix16 matrix = totals.matrix16;
    for (std::size_t r = kept; r < solvedTerms; ++r) {
        for (std::size_t i = 0; i < solvedTerms; ++i) {
            matrix[r][i] = 0;
            matrix[i][r] = 0;
        }
        matrix[r][r] = 1;
    }
    return matrix;
}

} // namespace

bool windowResidualVariance(const NormalTotals& totals, int keptTerms,
                            const WindowResidualSums& residuals, double& variance) {
    variance = 0;
    const auto kept = static_cast<std::size_t>(keptTerms);
    Matrix16 matrix = keptMatrix(totals, kept);
    std::array<double, solvedTerms> rhs{};
    for (std::size_t i = 0; i < kept; ++i) {
        rhs[i] = totals.rhs16[i];
    }
    std::array<double, solvedTerms> solution{};
    SolveDiagnostics diagnostics;
    FullPivotSolver(solution, matrix, rhs, diagnostics);
    if (diagnostics.remaining != 0 || !(residuals.weight > 0)) {
        return false;
    }
    double explained = 0;
    for (std::size_t i = 0; i < kept; ++i) {
        explained += solution[i] * rhs[i];
    }
    // The kept terms are fitted over every window at once: they take their count times the
    // mean weight a row carries (sum of w^2 over sum of w).
    const double freedom = residuals.weight - residuals.projectedWeight -
                           static_cast<double>(kept) * residuals.weightSquares / residuals.weight;
    const double squares = residuals.squares - explained;
    if (!(freedom > 0) || !std::isfinite(squares)) {
        return false;
    }
    variance = std::max(squares, 0.0) / freedom;
    return true;
}

double filterVarianceFactor(int dataWidth, double taperExponent) {
    DataFilter filter;
    if (dataWidth <= 1 || !filter.allocate(dataWidth)) {
        return 1;
    }
    buildFilterKernel(filter, TaperWindow(taperExponent));
    double squares = 0;
    for (int i = 0; i < dataWidth; ++i) {
        const double h = filter.filterKernel[static_cast<std::size_t>(i)];
        squares += h * h;
    }
    return squares > 0 ? 1 / squares : 1;
}

bool standardErrors(const NormalTotals& totals, int keptTerms, double taperExponent,
                    int windowLength, int dataWidth, double residualVariance, double reportFactor,
                    Coefficients& errors) {
    errors.fill(0);
    const auto kept = static_cast<std::size_t>(keptTerms);
    Matrix16 matrix = keptMatrix(totals, kept);
    const TaperWindow window(taperExponent);
    double weightSum = 0;
    for (int d = 0; d < windowLength; ++d) {
        weightSum += window(2.0 * d / windowLength - 1);
    }
    const double perRow = windowsPerWidth * weightSum / windowLength;
    const double variance = residualVariance * filterVarianceFactor(dataWidth, taperExponent);
    for (std::size_t i = 0; i < kept; ++i) {
        std::array<double, solvedTerms> unit{};
        unit[i] = 1;
        std::array<double, solvedTerms> column{};
        SolveDiagnostics diagnostics;
        FullPivotSolver(column, matrix, unit, diagnostics);
        if (diagnostics.remaining != 0 || !(column[i] > 0)) {
            return false;
        }
        errors[i] = std::sqrt(variance * perRow * column[i]) * (i < 3 ? 1 : reportFactor);
    }
    return true;
}

} // namespace ventrix
