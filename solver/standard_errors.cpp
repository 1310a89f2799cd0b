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

double rowNoiseVariance(double residualVariance, double taperExponent, int windowLength,
                        int dataWidth) {
    const TaperWindow window(taperExponent);
    double weightSum = 0;
    for (int d = 0; d < windowLength; ++d) {
        weightSum += window(2.0 * d / windowLength - 1);
    }
    const double perRow = windowsPerWidth * weightSum / windowLength;
    return residualVariance * filterVarianceFactor(dataWidth, taperExponent) * perRow;
}

bool standardErrors(const NormalTotals& totals, int keptTerms, double taperExponent,
                    int windowLength, int dataWidth, double residualVariance, double reportFactor,
                    Coefficients& errors) {
    errors.fill(0);
    const auto kept = static_cast<std::size_t>(keptTerms);
    Matrix16 matrix = keptMatrix(totals, kept);
    const double variance =
        rowNoiseVariance(residualVariance, taperExponent, windowLength, dataWidth);
    for (std::size_t i = 0; i < kept; ++i) {
        std::array<double, solvedTerms> unit{};
        unit[i] = 1;
        std::array<double, solvedTerms> column{};
        SolveDiagnostics diagnostics;
        FullPivotSolver(column, matrix, unit, diagnostics);
        if (diagnostics.remaining != 0 || !(column[i] > 0)) {
            return false;
        }
        errors[i] = std::sqrt(variance * column[i]) * (i < 3 ? 1 : reportFactor);
    }
    return true;
}

namespace {

using Vector16 = std::array<double, solvedTerms>;

// The inverse of the kept block of `matrix` (identity elsewhere), column by column. False when
// a column cannot be solved.
bool invert(const Matrix16& matrix, std::size_t kept, Matrix16& inverse) {
    inverse = Matrix16{};
    for (std::size_t i = 0; i < kept; ++i) {
        Vector16 unit{};
        unit[i] = 1;
        Vector16 column{};
        Matrix16 copy = matrix;
        SolveDiagnostics diagnostics;
        FullPivotSolver(column, copy, unit, diagnostics);
        if (diagnostics.remaining != 0) {
            return false;
        }
        for (std::size_t r = 0; r < kept; ++r) {
            inverse[r][i] = column[r];
        }
    }
    return true;
}

Vector16 times(const Matrix16& matrix, const Vector16& vector, std::size_t kept) {
    Vector16 out{};
    for (std::size_t r = 0; r < kept; ++r) {
        for (std::size_t i = 0; i < kept; ++i) {
            out[r] += matrix[r][i] * vector[i];
        }
    }
    return out;
}

} // namespace

bool honestErrors(const NormalTotals& totals, int keptTerms, double taperExponent, int windowLength,
                  int dataWidth, double residualVariance, double ridge, const HeldOutSums& sums,
                  double reportFactor, Coefficients& errors, ErrorParts* parts) {
    errors.fill(0);
    ErrorParts local;
    ErrorParts& out = parts != nullptr ? *parts : local;
    out = ErrorParts{};
    const auto kept = static_cast<std::size_t>(keptTerms);
    const Matrix16 matrix = keptMatrix(totals, kept);
    Matrix16 regularised = matrix;
    for (std::size_t r = 0; r < kept && ridge > 0; ++r) {
        regularised[r][r] += ridge * regularised[r][r];
    }
    Matrix16 plainInverse, inverse;
    if (!invert(matrix, kept, plainInverse) || !invert(regularised, kept, inverse)) {
        return false;
    }
    Vector16 rhs{};
    for (std::size_t i = 0; i < kept; ++i) {
        rhs[i] = totals.rhs16[i];
    }
    const Vector16 plain = times(plainInverse, rhs, kept);
    const Vector16 shrunk = times(inverse, rhs, kept);

    // The noise: the plain formula, through R^-1 A R^-1 when there is a ridge.
    const double noise = rowNoiseVariance(residualVariance, taperExponent, windowLength, dataWidth);
    for (std::size_t i = 0; i < kept; ++i) {
        double quadratic = plainInverse[i][i];
        if (ridge > 0) {
            quadratic = 0;
            for (std::size_t a = 0; a < kept; ++a) {
                for (std::size_t b = 0; b < kept; ++b) {
                    quadratic += inverse[i][a] * matrix[a][b] * inverse[i][b];
                }
            }
        }
        out.noiseVariance[i] = noise * quadratic;
        out.ridgeShift[i] = shrunk[i] - plain[i];
    }

    // The scores: each bin's share of b - A c at the plain solution, brought to the terms by
    // R^-1. Windows less than a window (and the filter) apart share rows, so their scores
    // are summed in pairs too, weighted down with their distance (Bartlett) so that the sum
    // stays a variance; past twice that distance nothing is shared.
    const std::vector<PartSums>& bins = sums.bins();
    std::vector<Vector16> scores;
    std::vector<std::int64_t> starts;
    for (std::size_t k = 0; k < bins.size(); ++k) {
        if (bins[k].windows == 0) {
            continue;
        }
        Vector16 g{};
        for (std::size_t i = 0; i < kept; ++i) {
            g[i] = bins[k].rhs16[i];
            for (std::size_t j = 0; j < kept; ++j) {
                g[i] -= bins[k].matrix16[i][j] * plain[j];
            }
        }
        scores.push_back(times(inverse, g, kept));
        starts.push_back(static_cast<std::int64_t>(k) * sums.binWidth());
    }
    const double reach = 2.0 * (windowLength + std::max(dataWidth, 0));
    std::array<double, solvedTerms> scoreVariance{};
    for (std::size_t k = 0; k < scores.size(); ++k) {
        for (std::size_t i = 0; i < kept; ++i) {
            scoreVariance[i] += scores[k][i] * scores[k][i];
        }
        for (std::size_t l = k + 1; l < scores.size(); ++l) {
            const double apart = static_cast<double>(starts[l] - starts[k]);
            if (apart >= reach) {
                break;
            }
            const double weight = 2 * (1 - apart / reach);
            for (std::size_t i = 0; i < kept; ++i) {
                scoreVariance[i] += weight * scores[k][i] * scores[l][i];
            }
        }
    }
    // The kept terms were fitted to these very scores, which makes them smaller: allow for
    // the share of the rows' weight the terms take, as the residual variance does.
    const WindowResidualSums& residuals = sums.residuals();
    double freedom = 1;
    if (residuals.weight > 0) {
        const double taken = static_cast<double>(kept) * residuals.weightSquares / residuals.weight;
        freedom = residuals.weight > taken ? residuals.weight / (residuals.weight - taken) : 1;
    }
    for (std::size_t i = 0; i < kept; ++i) {
        out.scoreVariance[i] = std::max(scoreVariance[i], 0.0) * freedom;
        const double variance = std::max(out.noiseVariance[i], out.scoreVariance[i]) +
                                out.ridgeShift[i] * out.ridgeShift[i];
        if (!std::isfinite(variance)) {
            return false;
        }
        errors[i] = std::sqrt(variance) * (i < 3 ? 1 : reportFactor);
    }
    return true;
}

} // namespace ventrix
