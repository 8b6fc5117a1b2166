#include <gtest/gtest.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>

#include "ReplayHarness.h"

using namespace acqtest;

namespace {

class JustObjects : public Fixture {
protected:
    void Start(int n, int minLines, int maxLines, int boundary = 0) {
        Machine(kDualMachine);
        Pools(kPixels, maxLines + 2 * boundary, 8);
        WriteAcquisition("[AcquisitionAlg]\nJ=JustObjectsAcquisition\n[J]\nObjectThreshold=1000\n"
                         "ObjectDetectionPixelNum=" +
                         std::to_string(n) + "\nMinLinesPerObject=" + std::to_string(minLines) +
                         "\nMaxLinesPerObject=" + std::to_string(maxLines) +
                         "\nImageBoundary=" + std::to_string(boundary) + "\n");
        Create();
    }
    // The object rows of a cut: the rows with a belt position.
    static int Rows(const Cut& c) {
        return int(std::count_if(c.positions.begin(), c.positions.end(),
                                 [](int32_t p) { return p != -1; }));
    }
};

// With N = 1 and no length cut, every image is one 8-connected component of the thresholded
// lane, as OpenCV labels it.
TEST_F(JustObjects, ImagesAreTheConnectedComponents) {
    constexpr int kLines = 120, kMin = 4;
    Start(1, kMin, 200);
    std::mt19937 random(7);
    cv::Mat lane(kLines, kPixels, CV_16U);
    cv::randu(lane, 0, 999);  // noise below the threshold
    for (int i = 0; i < 40; ++i) {
        const cv::Point at(int(random() % kPixels), int(random() % kLines));
        if (random() % 2)
            cv::circle(lane, at, int(random() % 9 + 1), cv::Scalar(3000 + random() % 20000), -1);
        else
            cv::rectangle(lane,
                          cv::Rect(at.x, at.y, int(random() % 15 + 1), int(random() % 15 + 1)),
                          cv::Scalar(3000 + random() % 20000), -1);
    }
    Stream s(0);
    for (int r = 0; r < kLines; ++r)
        s.Custom(std::vector<uint16_t>(lane.ptr<uint16_t>(r), lane.ptr<uint16_t>(r) + kPixels));
    Feed(*acq_, s, 7, true);
    Stop(*acq_);

    cv::Mat binary = lane >= 1000, labels, stats, centroids;
    const int n = cv::connectedComponentsWithStats(binary, labels, stats, centroids, 8);
    using Box = std::tuple<int, int, int, int, int>;  // left, top, width, height, pixels
    std::vector<Box> expected, got;
    for (int i = 1; i < n; ++i)
        if (stats.at<int>(i, cv::CC_STAT_HEIGHT) > kMin)
            expected.emplace_back(
                    stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                    stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                    stats.at<int>(i, cv::CC_STAT_AREA));
    for (const Cut& c : Drain()) {
        int pixels = 0;
        for (uint16_t v : c.low) pixels += v != 0;
        got.emplace_back(c.firstColumn, c.positions[0], c.lastColumn - c.firstColumn + 1, Rows(c),
                         pixels);
    }
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    ASSERT_GT(expected.size(), 5u);
    EXPECT_EQ(got, expected);
}

// A run N columns to the right of the previous line's object joins it; N + 1 starts anew.
TEST_F(JustObjects, JoinTolerance) {
    Start(3, 5, 100);
    for (int offset : {3, 4}) {
        SCOPED_TRACE(offset);
        Stream s(0);
        s.Gap(2).Object(8, 10, 20, 6000).Object(8, 20 + offset, 40, 6000).Gap(2);
        Feed(*acq_, s, 4, true);
        EXPECT_EQ(Drain().size(), offset == 3 ? 1u : 2u);
    }
    // A run shorter than N is no object, even beside an open one.
    Stream s(0);
    s.Gap(1).Object(8, 10, 20, 6000).Object(8, 22, 23, 6000).Gap(2);
    Feed(*acq_, s, 4, true);
    const auto cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(Rows(cuts[0]), 8);
}

// The arms of a U are two objects until the line that joins them; that line is processed
// again when its first run already went to one arm.
TEST_F(JustObjects, UShapeMergesIntoTheLongerArm) {
    Start(3, 5, 100);
    Stream s(0);
    s.Gap(1).Object(5, 10, 20, 6000);
    for (int i = 0; i < 15; ++i) {
        std::vector<uint16_t> row(kPixels, 0);
        std::fill(row.begin() + 10, row.begin() + 21, 6000);
        std::fill(row.begin() + 50, row.begin() + 61, 7000);
        s.Custom(row);
    }
    std::vector<uint16_t> bottom(kPixels, 0);
    std::fill(bottom.begin() + 10, bottom.begin() + 21, 6000);
    std::fill(bottom.begin() + 22, bottom.begin() + 61, 8000);
    s.Custom(bottom).Gap(2);
    Feed(*acq_, s, 1, true);
    const auto cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    const Cut& u = cuts[0];
    EXPECT_EQ(Rows(u), 21);
    EXPECT_EQ(u.firstColumn, 10);
    EXPECT_EQ(u.lastColumn, 60);
    EXPECT_EQ(u.positions[0], 1);
    // The right arm lies in the rows of its own lines.
    EXPECT_EQ(u.low[4 * kPixels + 55], 0);
    EXPECT_EQ(u.low[5 * kPixels + 55], 7000);
    EXPECT_EQ(u.low[20 * kPixels + 21], 0);
    EXPECT_EQ(u.low[20 * kPixels + 30], 8000);
    EXPECT_EQ(u.high[20 * kPixels + 30], 4001);
}

TEST_F(JustObjects, LengthLimits) {
    Start(3, 10, 50, 1);
    Stream s(0);
    s.Gap(1).Object(10, 10, 20, 6000).Gap(1).Object(11, 10, 20, 6000).Gap(1);
    s.Object(120, 100, 120, 6000).Gap(1);
    Feed(*acq_, s, 16, true);
    const auto cuts = Drain();
    // Exactly MinLinesPerObject rows are dropped; an endless product gives 51 rows a piece.
    ASSERT_EQ(cuts.size(), 4u);
    EXPECT_EQ(Rows(cuts[0]), 11);
    EXPECT_EQ(Rows(cuts[1]), 51);
    EXPECT_EQ(Rows(cuts[2]), 51);
    EXPECT_EQ(Rows(cuts[3]), 18);
    EXPECT_EQ(cuts[2].positions[1], cuts[1].positions[51] + 1);

    // A stop closes every open object; the next line starts anew.
    Stream a(0), b(30);
    a.Object(12, 10, 20, 6000);
    b.Object(12, 10, 20, 6000).Gap(1);
    Feed(*acq_, a, 5, true);
    Stop(*acq_);
    Feed(*acq_, b, 5, true);
    EXPECT_EQ(Drain().size(), 2u);
}

// The boundary columns and rows around the object.
TEST_F(JustObjects, Boundary) {
    Start(3, 5, 60, 2);
    Stream s(0);
    s.Gap(1).Object(8, 1, 20, 6000).Gap(1);
    Feed(*acq_, s, 3, true);
    const auto cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].firstColumn, 0);
    EXPECT_EQ(cuts[0].lastColumn, 22);
    EXPECT_EQ(cuts[0].lastLine, 2 + 8 + 2 - 1);
    EXPECT_EQ(cuts[0].positions[2], 1);
    EXPECT_EQ(cuts[0].low[1 * kPixels + 5], 0);
    EXPECT_EQ(cuts[0].low[2 * kPixels + 5], 6000);
}

// The column maps hold 12384 columns: a wider lane is cut to them, with an error line.
TEST_F(JustObjects, WideLaneIsLimited) {
    Machine("[LifBoard]\nL=LifBoard\n[L]\nNumBoardsOnLIF=200\n[Acquisition]\nLineType=20\n");
    lane_.end = 12800;
    Pools(64, 12, 2, 1);
    WriteAcquisition("[AcquisitionAlg]\nJ=JustObjectsAcquisition\n[J]\nMaxLinesPerObject=8\n"
                     "ImageBoundary=1\n");
    Create();
    if (acq_->GetPixelsPerLine() < 12800) GTEST_SKIP() << "no detector line this wide";
    EXPECT_EQ(acq_->GetMaxImageWidth(), 12384u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: JustObjectsAcquisition: The lane is 12800 pixels wide; only its first 12384 "
            "are cut!"));
}

}  // namespace
