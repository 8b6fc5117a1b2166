#include <gtest/gtest.h>

#include "ReplayHarness.h"

using namespace acqtest;

namespace {

class Cluster : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        Machine(kDualMachine);
        Pools(kPixels, 64, 6);
        WriteAcquisition("[AcquisitionAlg]\nC=ClusterAcquisition\n[C]\nImageBoundary=2\n"
                         "MinLinesPerObject=10\nMaxLinesPerObject=60\nObjectThreshold=1000\n"
                         "ClusterSize=10\nBackgroundThreshold=100\n");
        Create();
    }
};

TEST_F(Cluster, ShortGapsStayInsideACluster) {
    const struct {
        int gap;
        size_t images;
    } cases[] = {{10, 1}, {11, 2}};
    for (const auto& c : cases)
        for (size_t block : {size_t(1), size_t(16)}) {
            SCOPED_TRACE(c.gap);
            SCOPED_TRACE(block);
            Stream s(100);
            s.Gap(3, 200).Object(5, 50, 99, 6000, 200).Gap(c.gap, 200);
            s.Object(5, 50, 99, 6000, 200).Gap(15, 200);
            Feed(*acq_, s, block, true);
            const auto cuts = Drain();
            ASSERT_EQ(cuts.size(), c.images);
            if (c.images == 2) continue;
            const Cut& cut = cuts[0];
            // The region ends ImageBoundary rows after the last object line.
            EXPECT_EQ(cut.lastLine, 2 + 20 + 2 - 1);
            EXPECT_EQ(cut.firstColumn, 48);
            EXPECT_EQ(cut.lastColumn, 101);
            EXPECT_EQ(cut.positions[2], 103);
            EXPECT_EQ(cut.positions[21], 122);
            EXPECT_EQ(cut.positions[22], -1);
            // Object rows: the span only in layer 0, the whole lane in layer 1.
            EXPECT_EQ(cut.low[2 * kPixels + 10], 0);
            EXPECT_EQ(cut.low[2 * kPixels + 60], 6000);
            EXPECT_EQ(cut.high[2 * kPixels + 10], 100);
            // A recorded empty line: the whole lane, counted as object pixels.
            EXPECT_EQ(cut.low[10 * kPixels + 10], 200);
            EXPECT_EQ(cut.objectPixels, 10 * 50 + 20 * kPixels);
            EXPECT_EQ(cut.low[23 * kPixels + 10], 0);
        }
}

// ClusterSize 10 and MinLinesPerObject 10: one object line and the ten recorded empty ones
// make the length.
TEST_F(Cluster, OneObjectLineWithItsRecordedGapIsPushed) {
    Stream s(0);
    s.Gap(2).Object(1, 10, 30, 6000).Gap(11);
    s.Gap(5).Object(1, 10, 30, 6000).Gap(3);
    Feed(*acq_, s, 4, true);
    Stop(*acq_);  // the second one ends here with 1 + 3 rows: too short
    const auto cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].lastLine, 4);
    EXPECT_EQ(cuts[0].low[2 * kPixels + 20], 6000);
    EXPECT_EQ(cuts[0].low[3 * kPixels + 20], 0);
}

}  // namespace
