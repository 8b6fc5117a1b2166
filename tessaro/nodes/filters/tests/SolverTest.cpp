/*
 * Checks SolveLeastSquares, which takes rows of n coefficients plus a right-hand side and delivers
 * n unknowns. System owns such rows, and Polynomial fills them from known coefficients, so the
 * answer is known beforehand. The tests go from small hand-checked systems through unsolvable ones
 * to random ones compared with OpenCV within a tolerance. The last test runs the plain reference
 * StepByStep on identical input and compares the solutions bit by bit, for the random systems the
 * rows too. The solver works inside the rows it is given, so each solve needs freshly filled ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include <opencv2/core.hpp>

#include "tessaro/nodes/filters/LeastSquares.h"

namespace {

// The rows point into storage. Moving a System keeps the buffer and with it the pointers; a
// member-wise copy would leave them pointing into the source, so duplicates are made by copying
// the elements of storage.
struct System {
    System(int m, int n) : m(m), n(n), storage(size_t(m) * (n + 1)), rows(m) {
        for (int i = 0; i < m; ++i) rows[i] = storage.data() + size_t(i) * (n + 1);
    }
    int m, n;
    std::vector<double> storage;
    std::vector<double*> rows;
};

// Rows 1, x, x^2, ... for the abscissas, right-hand side the polynomial's values.
System Polynomial(const std::vector<double>& xs, const std::vector<double>& coefficients) {
    System s(int(xs.size()), int(coefficients.size()));
    for (int i = 0; i < s.m; ++i) {
        // For x = 2 and the coefficients 3, -0.5, 0.025 the row becomes 1, 2, 4 and the right-hand
        // side 3 - 1 + 0.1 = 2.1.
        double power = 1.0, y = 0.0;
        for (int j = 0; j < s.n; ++j) {
            s.rows[i][j] = power;
            y += coefficients[j] * power;
            power *= xs[i];
        }
        s.rows[i][s.n] = y;
    }
    return s;
}

TEST(SolveLeastSquares, SquareAndPolynomialSystemsAreSolvedExactly) {
    // 2x + y = 5, x - y = 1 (a zero diagonal at step 2 in the second case).
    System square(2, 2);
    double values[2][3] = {{2, 1, 5}, {1, -1, 1}};
    for (int i = 0; i < 2; ++i) std::copy(values[i], values[i] + 3, square.rows[i]);
    double solution[2] = {};
    ASSERT_EQ(SolveLeastSquares(2, 2, square.rows.data(), solution), 0);
    EXPECT_NEAR(solution[0], 2.0, 1e-12);
    EXPECT_NEAR(solution[1], 1.0, 1e-12);

    System zeroDiagonal(2, 2);
    double zeroValues[2][3] = {{0, 1, 3}, {2, 0, 4}};
    for (int i = 0; i < 2; ++i) std::copy(zeroValues[i], zeroValues[i] + 3, zeroDiagonal.rows[i]);
    ASSERT_EQ(SolveLeastSquares(2, 2, zeroDiagonal.rows.data(), solution), 0);
    EXPECT_NEAR(solution[0], 2.0, 1e-12);
    EXPECT_NEAR(solution[1], 3.0, 1e-12);

    const std::vector<double> coefficients = {3.0, -0.5, 0.025};
    System parabola = Polynomial({0, 1, 2, 3, 5, 8, 13, 21, 34}, coefficients);
    double fit[3] = {};
    ASSERT_EQ(SolveLeastSquares(parabola.m, 3, parabola.rows.data(), fit), 0);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(fit[j], coefficients[j], 1e-9);
}

TEST(SolveLeastSquares, SingularSystemsLeaveTheSolutionUntouched) {
    const double untouched[3] = {7, 8, 9};
    // Equal abscissas make the columns multiples of each other, so the first step leaves nothing
    // of the second. Two rows for three unknowns run out at the third step. Either way the pivot
    // falls below the limit.
    struct Case {
        const char* what;
        System system;
        int n;
    } cases[] = {
            {"same abscissa everywhere", Polynomial({4, 4, 4, 4, 4}, {1, 2, 3}), 3},
            {"fewer rows than unknowns", Polynomial({1, 2}, {1, 2, 3}), 3},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        double solution[3] = {7, 8, 9};
        EXPECT_EQ(SolveLeastSquares(c.system.m, c.n, c.system.rows.data(), solution), -1);
        EXPECT_TRUE(std::equal(solution, solution + 3, untouched));
    }
    // With no unknowns the call succeeds without needing rows, so a null row pointer is accepted
    // here.
    double solution[1] = {42};
    EXPECT_EQ(SolveLeastSquares(0, 0, nullptr, solution), 0);
    EXPECT_EQ(solution[0], 42);
}

TEST(SolveLeastSquares, AgreesWithOpenCvOnRandomOverdeterminedSystems) {
    std::mt19937 random(19);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    for (auto [m, n] :
         {std::pair{50, 3}, std::pair{300, 21}, std::pair{7, 7}, std::pair{2048, 3}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        System s(m, n);
        cv::Mat a(m, n, CV_64F), b(m, 1, CV_64F), expected;
        for (int i = 0; i < m; ++i) {
            for (int j = 0; j <= n; ++j) s.rows[i][j] = value(random);
            // OpenCV's copy has to be taken before the solve, which overwrites the rows.
            for (int j = 0; j < n; ++j) a.at<double>(i, j) = s.rows[i][j];
            b.at<double>(i, 0) = s.rows[i][n];
        }
        ASSERT_TRUE(cv::solve(a, b, expected, cv::DECOMP_QR));
        std::vector<double> solution(n);
        ASSERT_EQ(SolveLeastSquares(m, n, s.rows.data(), solution.data()), 0);
        for (int j = 0; j < n; ++j)
            EXPECT_NEAR(solution[j], expected.at<double>(j, 0),
                        1e-8 * (1.0 + std::abs(expected.at<double>(j, 0))));
    }
}

// The steps one column at a time, as the solver's contract states them: the solver must give
// exactly these bits, whatever order it walks the rows in.
int StepByStep(int m, int n, double** rows, double* solution) {
    if (n <= 0) return 0;
    for (int k = 0; k < n; ++k) {
        double s = 0.0;
        for (int i = k; i < m; ++i) s += rows[i][k] * rows[i][k];
        // With fewer rows than unknowns k reaches m: the sum is empty, alpha is zero and the
        // function returns before it touches a row that does not exist.
        const double d = k < m ? rows[k][k] : 0.0;
        // Alpha takes the sign opposite to d, so d - alpha cannot cancel. The column (3, 4) gives
        // s = 25, alpha = -5 and the reflection vector (8, 4).
        const double alpha = d < 0.0 ? std::sqrt(s) : -std::sqrt(s);
        if (std::fabs(alpha) < 1e-10) return -1;
        rows[k][k] = d - alpha;
        for (int j = k + 1; j <= n; ++j) {
            double t = 0.0;
            for (int i = k; i < m; ++i) t += rows[i][k] * rows[i][j];
            // For the column (3, 4) the divisors multiply to -8 * -5 = 40, half the squared length
            // 80 of (8, 4), which makes this the reflection factor 2t / 80. The two divisions in
            // this order belong to the expected bits; dividing once by the product may round
            // differently.
            t = t / (alpha - d) / alpha;
            for (int i = k; i < m; ++i) rows[i][j] -= t * rows[i][k];
        }
        rows[k][k] = alpha;
        // The reflection vector still stands below the diagonal. It has to be zeroed because the
        // test compares the rows as well.
        for (int i = k + 1; i < m; ++i) rows[i][k] = 0.0;
    }
    for (int k = n - 1; k >= 0; --k) {
        const double diagonal = rows[k][k];
        for (int j = k + 1; j <= n; ++j) rows[k][j] /= diagonal;
        rows[k][k] = 1.0;
        for (int g = k - 1; g >= 0; --g) {
            const double factor = rows[g][k];
            for (int j = k; j <= n; ++j) rows[g][j] -= rows[k][j] * factor;
        }
    }
    for (int i = 0; i < n; ++i) solution[i] = rows[i][n];
    return 0;
}

TEST(SolveLeastSquares, GivesTheBitsOfTheStepsOneColumnAtATime) {
    std::mt19937 random(23);
    std::uniform_real_distribution<double> value(-100.0, 100.0);
    // Wide systems beyond the fused columns, square ones, one with fewer rows than unknowns
    // (it fails part-way: the rows must be left alike too) and a polynomial fit's.
    for (auto [m, n] : {std::pair{1024, 21}, std::pair{1024, 3}, std::pair{9, 1},
                        std::pair{7, 7}, std::pair{200, 63}, std::pair{200, 64},
                        std::pair{200, 80}, std::pair{3, 5}}) {
        SCOPED_TRACE(std::to_string(m) + "x" + std::to_string(n));
        System ours(m, n), steps(m, n);
        for (double& v : ours.storage) v = value(random);
        std::copy(ours.storage.begin(), ours.storage.end(), steps.storage.begin());
        // Both start with the same values, so a failing system that leaves them alone compares
        // equal and a stray write shows.
        std::vector<double> a(n, 7.0), b(n, 7.0);
        const int result = SolveLeastSquares(m, n, ours.rows.data(), a.data());
        EXPECT_EQ(result, StepByStep(m, n, steps.rows.data(), b.data()));
        // A byte comparison also tells 0.0 from -0.0, which == would not.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(ours.storage.data(), steps.storage.data(),
                              ours.storage.size() * sizeof(double)),
                  0);
    }
    const std::vector<double> xs = {0, 0.5, 1, 2, 3, 5, 8, 13, 21, 34, 55};
    System ours = Polynomial(xs, {1, -2, 0.5, 0.01}), steps = Polynomial(xs, {1, -2, 0.5, 0.01});
    double a[4], b[4];
    ASSERT_EQ(SolveLeastSquares(ours.m, 4, ours.rows.data(), a), 0);
    ASSERT_EQ(StepByStep(steps.m, 4, steps.rows.data(), b), 0);
    EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

}  // namespace
