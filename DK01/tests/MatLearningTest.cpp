/*
 * Checks how a curve is learned from measurements: per-index counts and sums become a short list
 * of support points, and a spline through those points fills a table of 4096 values. The fixture's
 * two arrays feed the point search through the library's bound functions, and its result, or a
 * hand-written point list, goes on to the fit. The last test uses the polygon class directly,
 * without the fixture.
 */
#include <cmath>

#include "DK01/Polygon.h"
#include "DK01/tests/LoadedLibrary.h"

namespace dk01test {
namespace {

using Points = dk01::SupportPoints;

class MatLearning : public LibraryTest {
protected:
    // Both arrays cross the library call as bare pointers without a length; 4096 entries cover
    // indices 0 to 4095, the span between the two end points.
    MatLearning() : counts(4096, 0), sums(4096, 0.0) {}
    // counts of `n` at [from, to), each index's mean 10 times its index.
    void Fill(int from, int to, int n = 100) {
        for (int j = from; j < to; ++j) counts[j] = n, sums[j] = 10.0 * j * n;
    }
    Points Find(int maxPoints = 50) {
        Points p;
        Lib().FindMatSupportPoints(counts.data(), sums.data(), p, maxPoints);
        return p;
    }
    std::vector<int32_t> counts;
    std::vector<double> sums;
};

std::vector<int> Indices(const Points& p) {
    std::vector<int> v;
    for (const auto& x : p) v.push_back(x.first);
    return v;
}

TEST_F(MatLearning, NoDataGivesTheEndsAndAStraightLine) {
    const Points p = Find();
    EXPECT_EQ(p, (Points{{0, 0.0}, {4095, 65535.0}}));
    std::vector<double> table(4096, -1.0);
    Lib().FitMatCurve(p, table.data());
    for (int j : {0, 1, 2047, 4095}) EXPECT_NEAR(table[j], 65535.0 * j / 4095, 1e-9) << j;
}

TEST_F(MatLearning, SegmentCentresAndTheirAverages) {
    Fill(1000, 1700);  // first index below at 1700: the segment is 1000 to 1701
    const Points p = Find();
    // Means rise linearly here, so averaging evenly around a centre gives ten times its index:
    // 1350 gives 13500.
    EXPECT_EQ(
            p,
            (Points{{0, 0.0}, {1050, 10500.0}, {1350, 13500.0}, {1650, 16500.0}, {4095, 65535.0}}));
}

TEST_F(MatLearning, SegmentLengthsAndGaps) {
    struct Case {
        std::vector<std::pair<int, int>> runs;  // [from, to) at or above the threshold
        // Expected indices, both ends included. A centre is halfway from the run's start to one
        // past its `to`, rounded down: 600 to 1000 gives (600 + 1001) / 2 = 800.
        std::vector<int> indices;
    } cases[] = {
            {{{600, 1000}, {2000, 2018}}, {0, 800, 4095}},        // length 19: no centre
            {{{600, 1000}, {2000, 2019}}, {0, 800, 2010, 4095}},  // length 20: one
            {{{600, 700}, {731, 830}}, {0, 715, 4095}},           // 31 below: one segment 600..831
            {{{600, 700}, {732, 831}}, {0, 650, 782, 4095}},      // 32 below: two
            {{{0, 19}, {600, 1000}}, {0, 10, 800, 4095}},         // centre 10 averages 0 to 20
            {{{600, 1000}, {3400, 3700}}, {0, 800, 4095}},        // centre 3550 ignored
            {{{600, 1000}, {3480, 3519}, {3600, 3700}}, {0, 800, 3500, 4095}},  // 3500 kept
    };
    for (const Case& c : cases) {
        // The cases share the fixture's arrays, so runs left from the previous case would add
        // segments.
        std::fill(counts.begin(), counts.end(), 0);
        std::fill(sums.begin(), sums.end(), 0.0);
        for (auto [from, to] : c.runs) Fill(from, to);
        counts[19] = counts[20] = 1,
        sums[19] = sums[20] = 3000.0;  // below the threshold, with data
        const Points p = Find();
        EXPECT_EQ(Indices(p), c.indices) << c.runs.front().first;
        // Each index weighs the same whatever its count: 0 to 18 add 10 * 171, 19 and 20 add 3000
        // each, and 7710 / 21 is about 367.14. Weighting by count would give about 93.
        if (c.indices[1] == 10) { EXPECT_DOUBLE_EQ(p[1].second, (10.0 * 171 + 6000.0) / 21); }
    }
}

TEST_F(MatLearning, PointLimitKeepsBothEnds) {
    // 59 runs with 35 low indices between them, too many to merge, so there are more centres than
    // the limit of 50 allows.
    for (int s = 0; s < 3500; s += 60) Fill(s, s + 25);  // many short segments
    EXPECT_EQ(Find(50).size(), 50u);
    const Points five = Find(5);
    // The ends take two of the five places; the lowest centres take the rest.
    EXPECT_EQ(Indices(five), (std::vector<int>{0, 13, 73, 133, 4095}));
    EXPECT_EQ(Find(2).size(), 2u);
}

TEST_F(MatLearning, SplineIsNaturalAndStaysBetweenItsEnds) {
    std::vector<double> table(4096, -1.0);
    // Points that do not ascend are left out.
    Lib().FitMatCurve(Points{{100, 0.0}, {110, 10.0}, {110, 99.0}, {105, 3.0}, {120, 0.0}},
                      table.data());
    EXPECT_EQ(table[99], -1.0);
    EXPECT_EQ(table[121], -1.0);
    EXPECT_DOUBLE_EQ(table[100], 0.0);
    // Three points remain: (100, 0), (110, 10), (120, 0). With zero curvature at the ends, the
    // first piece is 1.5t - 0.005t^3, so t = 5 gives 7.5 - 0.625.
    EXPECT_DOUBLE_EQ(table[105], 6.875);
    EXPECT_DOUBLE_EQ(table[110], 10.0);
    EXPECT_DOUBLE_EQ(table[115], 6.875);
    EXPECT_NEAR(table[120], 0.0, 1e-12);

    std::fill(table.begin(), table.end(), -1.0);
    Lib().FitMatCurve(Points{{3000, 30.0}, {3010, 80.0}}, table.data());
    for (int j = 3000; j <= 3010; ++j) EXPECT_DOUBLE_EQ(table[j], 30.0 + 5.0 * (j - 3000));
    // Both neighbours of the fitted range still hold the -1 fill.
    EXPECT_EQ(table[2999] + table[3011], -2.0);

    std::fill(table.begin(), table.end(), -1.0);
    Lib().FitMatCurve(Points{{5, 1.0}}, table.data());
    // Neither a single point nor two points outside the table's indices may write anything.
    Lib().FitMatCurve(Points{{-5, 1.0}, {5000, 2.0}}, table.data());
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](double v) { return v == -1.0; }));
}

TEST(Polygon, PointsAndTranslation) {
    dk01::CPolygon none(0);
    EXPECT_EQ(none.GetCount(), 0);
    dk01::CPolygon::Coefficients c;
    EXPECT_FALSE(none.SplineCoefficients(c));
    dk01::CPolygon p(2);
    EXPECT_TRUE(p.SetPoint(1, {2, 4, 0}));
    EXPECT_FALSE(p.SetPoint(2, {0, 0, 0}));
    EXPECT_FALSE(p.SetPoint(-1, {0, 0, 0}));
    p.Translate({1, 1, 0});
    ASSERT_TRUE(p.SplineCoefficients(c));
    // Point 0 was never set and counts as the origin; the slope is (5 - 1) / (3 - 1).
    EXPECT_DOUBLE_EQ(c.b[0], 2.0);  // the line from (1, 1) to (3, 5)
    EXPECT_EQ(c.c[0], 0.0);
    EXPECT_EQ(c.d[0], 0.0);
}

}  // namespace
}  // namespace dk01test
