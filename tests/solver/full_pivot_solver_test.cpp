#include "solver/full_pivot_solver.h"

#include <cmath>
#include <gtest/gtest.h>
#include <random>

namespace ventrix {
namespace {

template <std::size_t N> using Matrix = std::array<std::array<double, N>, N>;

template <std::size_t N> Matrix<N> identity(double scale = 1) {
    Matrix<N> m{};
    for (std::size_t i = 0; i < N; ++i) {
        m[i][i] = scale;
    }
    return m;
}

template <std::size_t N> std::array<double, N> ramp() {
    std::array<double, N> v{};
    for (std::size_t i = 0; i < N; ++i) {
        v[i] = static_cast<double>(i) + 0.5;
    }
    return v;
}

template <typename T> class FullPivotSolverTest : public ::testing::Test {};
using Sizes = ::testing::Types<std::integral_constant<std::size_t, 16>,
                               std::integral_constant<std::size_t, 17>>;
TYPED_TEST_SUITE(FullPivotSolverTest, Sizes);

TYPED_TEST(FullPivotSolverTest, IdentityAndNegatedIdentity) {
    constexpr std::size_t N = TypeParam::value;
    const auto rhs = ramp<N>();
    std::array<double, N> x{};
    SolveDiagnostics d;
    FullPivotSolver(x, identity<N>(), rhs, d);
    EXPECT_EQ(x, rhs);
    EXPECT_EQ(d.remaining, 0);
    EXPECT_EQ(d.pivotProduct, 1);
    EXPECT_EQ(d.smallestPivot, 1);

    // The first pivot counts with its magnitude, every later one with its sign.
    FullPivotSolver(x, identity<N>(-1), rhs, d);
    for (std::size_t i = 0; i < N; ++i) {
        EXPECT_EQ(x[i], -rhs[i]);
    }
    EXPECT_EQ(d.pivotProduct, N % 2 == 0 ? -1 : 1);
}

TYPED_TEST(FullPivotSolverTest, DegenerateSystemsLeaveTheSolutionAlone) {
    constexpr std::size_t N = TypeParam::value;
    const auto rhs = ramp<N>();
    SolveDiagnostics d;

    std::array<double, N> x = rhs; // solution aliasing the right-hand side, as the caller does
    FullPivotSolver(x, Matrix<N>{}, x, d);
    EXPECT_EQ(x, rhs);
    EXPECT_EQ(d.remaining, static_cast<int>(N));
    EXPECT_EQ(d.pivotProduct, 0);
    EXPECT_EQ(d.smallestPivot, 0);

    Matrix<N> nans;
    for (auto& row : nans) {
        row.fill(NAN);
    }
    FullPivotSolver(x, nans, x, d);
    EXPECT_EQ(x, rhs);
    EXPECT_EQ(d.remaining, static_cast<int>(N));
    EXPECT_EQ(d.pivotProduct, -1);
    EXPECT_EQ(d.smallestPivot, -1);

    // Rank 5 with exact zeros left: five pivots accepted, the failing one (0) multiplied in.
    Matrix<N> rank5{};
    for (std::size_t i = 0; i < 5; ++i) {
        rank5[i][i] = 2.0 + static_cast<double>(i);
    }
    FullPivotSolver(x, rank5, x, d);
    EXPECT_EQ(x, rhs);
    EXPECT_EQ(d.remaining, static_cast<int>(N) - 5);
    EXPECT_EQ(d.pivotProduct, 0);
    EXPECT_EQ(d.smallestPivot, 0);
}

TYPED_TEST(FullPivotSolverTest, IdentityBlockGivesZeroUnknowns) {
    constexpr std::size_t N = TypeParam::value;
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> value(-1, 1);
    Matrix<N> a{};
    std::array<double, N> rhs{};
    constexpr std::size_t kept = 8;
    // A well-conditioned symmetric block for the kept unknowns, identity beyond it.
    for (std::size_t i = 0; i < kept; ++i) {
        for (std::size_t k = 0; k <= i; ++k) {
            a[i][k] = a[k][i] = value(random);
        }
        a[i][i] += 10;
        rhs[i] = value(random);
    }
    for (std::size_t i = kept; i < N; ++i) {
        a[i][i] = 1;
    }
    std::array<double, N> x{};
    SolveDiagnostics d;
    FullPivotSolver(x, a, rhs, d);
    EXPECT_EQ(d.remaining, 0);
    for (std::size_t i = 0; i < N; ++i) {
        double residual = -rhs[i];
        for (std::size_t k = 0; k < N; ++k) {
            residual += a[i][k] * x[k];
        }
        EXPECT_NEAR(residual, 0, 1e-14) << "row " << i;
        if (i >= kept) {
            EXPECT_EQ(x[i], 0.0);
        }
    }
}

TEST(FullPivotSolver, FirstSearchTieGoesToHighestRowThenColumn) {
    // Magnitude 1 everywhere on the diagonal. Taken at (15, 15), the first pivot counts as +1
    // and the later -1 at (0, 0) keeps its sign; taken at (0, 0) the product would be +1.
    auto a = identity<16>();
    a[0][0] = -1;
    std::array<double, 16> x{};
    SolveDiagnostics d;
    FullPivotSolver(x, a, ramp<16>(), d);
    EXPECT_EQ(d.pivotProduct, -1);
    EXPECT_EQ(x[0], -0.5);
}

TEST(FullPivotSolver, LaterSearchTieGoesToLowestRowThenColumn) {
    // After the unique first pivot 10, the remaining search meets two entries of magnitude 2 in
    // one row; which one is taken changes the sign of the pivot product. Breaking the tie by a
    // small margin in favour of the lower column must give the same sign.
    auto build = [](double lowerColumn, double higherColumn) {
        auto a = identity<16>();
        a[0][0] = higherColumn; // moves to column 15 with the first exchange
        a[0][1] = lowerColumn;
        a[1][0] = 1;
        a[1][1] = 0;
        a[15][15] = 10;
        return a;
    };
    std::array<double, 16> x{};
    SolveDiagnostics tie, lower, higher;
    FullPivotSolver(x, build(2, 2), ramp<16>(), tie);
    FullPivotSolver(x, build(2, 1.999), ramp<16>(), lower);
    FullPivotSolver(x, build(1.999, 2), ramp<16>(), higher);
    ASSERT_NE(std::signbit(lower.pivotProduct), std::signbit(higher.pivotProduct));
    EXPECT_EQ(std::signbit(tie.pivotProduct), std::signbit(lower.pivotProduct));
    EXPECT_EQ(tie.remaining, 0);
}

TEST(FullPivotSolver, SolvesGeneralSystemsAccurately) {
    std::mt19937_64 random(3);
    std::uniform_real_distribution<double> value(-1, 1);
    Matrix<17> a{};
    std::array<double, 17> want{}, rhs{};
    for (auto& row : a) {
        for (double& v : row) {
            v = value(random);
        }
    }
    for (double& v : want) {
        v = value(random);
    }
    for (std::size_t i = 0; i < 17; ++i) {
        for (std::size_t k = 0; k < 17; ++k) {
            rhs[i] += a[i][k] * want[k];
        }
    }
    std::array<double, 17> x{};
    SolveDiagnostics d;
    FullPivotSolver(x, a, rhs, d);
    EXPECT_EQ(d.remaining, 0);
    for (std::size_t i = 0; i < 17; ++i) {
        EXPECT_NEAR(x[i], want[i], 1e-11);
    }
    EXPECT_GT(d.smallestPivot, 0);
}

} // namespace
} // namespace ventrix
