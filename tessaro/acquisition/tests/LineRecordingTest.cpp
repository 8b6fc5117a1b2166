#include <gtest/gtest.h>

#include "ReplayHarness.h"
#include "tessaro/acquisition/GlobalScaling.h"

using namespace acqtest;

namespace {

class Recording : public Fixture {
protected:
    void Start(const std::string& section, int poolLines, int poolWidth = 100) {
        Machine(kDualMachine);
        lane_.start = 10;
        lane_.end = 110;
        Pools(poolWidth, poolLines);
        WriteAcquisition("[AcquisitionAlg]\n" + section);
        Create();
    }
    // n lines in one block each, with the block status given.
    void FeedStatus(int n, uint32_t status, uint32_t firstPosition = 0) {
        Stream s(firstPosition);
        s.Object(n, 0, kPixels - 1, 4000);
        Feed(*acq_, s, 1, true, status);
    }
    // The rows of each image that hold lines: rows boundary .. boundary + rows - 1.
    static std::vector<int> RecordedRows(const std::vector<Cut>& cuts, int boundary) {
        std::vector<int> rows;
        for (const Cut& c : cuts) {
            int n = 0;
            while (boundary + n <= c.lastLine && c.positions[boundary + n] >= 0) ++n;
            rows.push_back(n);
        }
        return rows;
    }
};

// MaxLinesPerImage 50 and ImageBoundary 10 on pooled images of 70 lines: images of 50
// lines in rows 10..59 (the region keeps its bottom boundary: last line 69); a stop pushes
// the partial image and a stop right after a push pushes nothing.
TEST_F(Recording, BackToBackCutsFixedLengths) {
    Start("B=BackToBackAcquisition\n[B]\nMaxLinesPerImage=50\nImageBoundary=10\n", 70);
    FeedStatus(120, 0, 16300);
    Stop(*acq_);
    std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 3u);
    EXPECT_EQ(RecordedRows(cuts, 10), (std::vector<int>{50, 50, 20}));
    EXPECT_EQ(cuts[0].lastLine, 69);
    EXPECT_EQ(cuts[0].positions[59], 16349);
    EXPECT_EQ(cuts[1].positions[10], 16350);
    EXPECT_EQ(cuts[2].positions[10], 16);  // wrapped past 16383
    EXPECT_EQ(cuts[2].lastLine, 20 - 1 + 20);
    EXPECT_EQ(cuts[0].firstColumn, 0);
    EXPECT_EQ(cuts[0].lastColumn, 99);
    // Row 10 holds line pixel 10 on in both layers, the boundary rows are empty.
    EXPECT_EQ(cuts[0].low[10 * 100], 4000);
    EXPECT_EQ(cuts[0].high[10 * 100 + 99], 2001);
    EXPECT_EQ(cuts[0].low[9 * 100], 0);
    EXPECT_EQ(cuts[0].low[60 * 100], 0);

    FeedStatus(100, 0);
    EXPECT_EQ(Drain().size(), 2u);
    Stop(*acq_);
    EXPECT_TRUE(Drain().empty());
}

// Recorded rows hold every pixel scaled once by its own factors and the grey-value factor,
// both layers cleared where the scaled low value is below the background threshold.
TEST_F(Recording, RecordsScaledPixelsAboveTheBackgroundThreshold) {
    std::string factors = "Index;Factor\n";
    const auto lowFactor = [](int k) { return 0.9 + 0.05 * (k % 7); };
    const auto highFactor = [](int k) { return 1.3 - 0.1 * (k % 5); };
    for (int k = 0; k < kPixels; ++k)
        factors += std::to_string(2 * k + 1) + ";" + std::to_string(lowFactor(k)) + "\n" +
                   std::to_string(2 * k + 2) + ";" + std::to_string(highFactor(k)) + "\n";
    testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", factors);
    Start("B=BackToBackAcquisition\n[B]\nMaxLinesPerImage=3\nImageBoundary=1\n"
          "GlobalScaling=1.1\nBackgroundThreshold=30000\n",
          5);
    Stream s;
    for (int line = 0; line < 3; ++line) {
        std::vector<uint16_t> low(kPixels);
        for (int k = 0; k < kPixels; ++k) low[k] = uint16_t(20000 + 151 * k + 997 * line);
        s.Custom(low);
    }
    Feed(*acq_, s, 1, true);
    std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    const auto scaled = [](uint16_t v, double f) {
        return GlobalScaling::ScaleValue(GlobalScaling::ScaleValue(v, f), 1.1);
    };
    int kept = 0, wrong = 0;
    for (int line = 0; line < 3; ++line) {
        const Line& l = s.Lines()[size_t(line)];
        for (int c = 0; c < 100; ++c) {
            const int k = 10 + c;
            const uint16_t lo = scaled(l.low[size_t(k)], lowFactor(k));
            const uint16_t hi = scaled(l.high[size_t(k)], highFactor(k));
            const bool keep = lo >= 30000;
            kept += keep;
            const size_t at = size_t(1 + line) * 100 + size_t(c);
            wrong += cuts[0].low[at] != (keep ? lo : 0);
            wrong += cuts[0].high[at] != (keep ? hi : 0);
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 300);
}

// Pooled images smaller than MaxLinesPerImage + 2 x ImageBoundary: their capacity decides.
TEST_F(Recording, BackToBackSmallPoolImages) {
    Start("B=BackToBackAcquisition\n[B]\nMaxLinesPerImage=50\nImageBoundary=10\n", 40);
    FeedStatus(45, 0);
    Stop(*acq_);
    EXPECT_EQ(RecordedRows(Drain(), 10), (std::vector<int>{20, 20, 5}));
}

// Pool images narrower than the lane range (the pool not grown yet): the region of a
// back-to-back and of a photo-eye image ends with the image, which holds the lane's first
// pixels.
TEST_F(Recording, NarrowPoolImagesKeepTheRegionInside) {
    for (const char* section :
         {"B=BackToBackAcquisition\n[B]\nMaxLinesPerImage=5\nImageBoundary=1\n",
          "P=PhotoEyeAcquisition\n[P]\nAcquisitionByPhotoEye=4\nImageBoundary=1\n"
          "MaxLinesPerImage=5\n"}) {
        SCOPED_TRACE(section);
        Start(section, 7, 60);
        FeedStatus(5, 0x4);
        const std::vector<Cut> cuts = Drain();
        ASSERT_EQ(cuts.size(), 1u);
        EXPECT_EQ(cuts[0].width, 60u);
        EXPECT_EQ(cuts[0].firstColumn, 0);
        EXPECT_EQ(cuts[0].lastColumn, 59);
        EXPECT_EQ(cuts[0].lastLine, 6);
        EXPECT_EQ(cuts[0].low[1 * 60 + 59], 4000);
        acq_.reset();
        DeleteMachine();
    }
}

// TurnOffDelay 0: the first line with the masked bits clear closes the image and is not
// recorded; TurnOffDelay 5: five more lines are recorded.
TEST_F(Recording, PhotoEyeTurnOffDelay) {
    for (int delay : {0, 5}) {
        SCOPED_TRACE(delay);
        Start("P=PhotoEyeAcquisition\n[P]\nAcquisitionByPhotoEye=12\n"
              "AcquisitionByPhotoEye TurnOffDelay=" +
                      std::to_string(delay) + "\nImageBoundary=2\nMaxLinesPerImage=50\n",
              54);
        FeedStatus(3, 0x1);  // not masked
        FeedStatus(10, 0x4);
        FeedStatus(8, 0x2);
        EXPECT_EQ(RecordedRows(Drain(), 2), (std::vector<int>{10 + delay}));
        acq_.reset();
        DeleteMachine();
    }
}

// A stretch of 120 lines, counter included, on images of MaxLinesPerImage + 2 x
// ImageBoundary lines gives 50, 50, 20; on larger images each is filled to its capacity.
TEST_F(Recording, PhotoEyeFillsImagesToCapacity) {
    for (int poolLines : {54, 84}) {
        SCOPED_TRACE(poolLines);
        Start("P=PhotoEyeAcquisition\n[P]\nAcquisitionByPhotoEye=4\n"
              "AcquisitionByPhotoEye TurnOffDelay=3\nImageBoundary=2\nMaxLinesPerImage=50\n",
              poolLines);
        FeedStatus(117, 0x4);
        FeedStatus(6, 0);
        const std::vector<int> want =
                poolLines == 54 ? std::vector<int>{50, 50, 20} : std::vector<int>{80, 40};
        EXPECT_EQ(RecordedRows(Drain(), 2), want);
        acq_.reset();
        DeleteMachine();
    }
}

// AcquisitionByPhotoEye 0 never records; a stop closes a running stretch.
TEST_F(Recording, PhotoEyeMaskZeroAndStop) {
    Start("P=PhotoEyeAcquisition\n[P]\nImageBoundary=2\n", 54);
    FeedStatus(20, 0xFFFF);
    Stop(*acq_);
    EXPECT_TRUE(Drain().empty());
    acq_.reset();
    DeleteMachine();
    Start("P=PhotoEyeAcquisition\n[P]\nAcquisitionByPhotoEye=1\nImageBoundary=2\n", 54);
    FeedStatus(7, 1);
    Stop(*acq_);
    EXPECT_EQ(RecordedRows(Drain(), 2), (std::vector<int>{7}));
}

class Diagnostic : public Fixture {
protected:
    void Start(const std::string& section) {
        Machine(kSingleMachine);
        Pools(kPixels, 40, 4, 1);
        WriteAcquisition("[AcquisitionAlg]\nD=DiagnosticAcquisition\n[D]\n" + section);
        Create();
    }
};

// Pixels 100 to 200 summed over 1000 lines, in blocks of 512: the first line follows the
// second block and covers lines 1 to 1000, the next lines 1001 to 2000.
TEST_F(Diagnostic, SumsLinesAcrossBlocks) {
    Start("StartingPixel=100\nEndingPixel=200\n");
    Stream first;
    first.Object(512, 0, kPixels - 1, 5000);
    Feed(*acq_, first, 512, false);
    EXPECT_EQ(testsupport::CountTraceContaining("DiagAcq(100-200) "), 0u);
    Stream rest;
    rest.Object(488, 0, kPixels - 1, 5000).Object(1000, 0, kPixels - 1, 6000);
    rest.Unflagged(5, 0, kPixels - 1, 60000);  // lines without the flag count for nothing
    rest.Object(24, 0, kPixels - 1, 6000);
    Feed(*acq_, rest, 512, false);
    EXPECT_EQ(testsupport::CountTraceContaining("DiagAcq(100-200) "), 2u);
    EXPECT_TRUE(testsupport::HasTraceContaining("MinGv:  5000 MaxGv:  5000 AvgGv: 5000.00"));
    EXPECT_TRUE(testsupport::HasTraceContaining("MinGv:  6000 MaxGv:  6000 AvgGv: 6000.00"));
    EXPECT_EQ(acq_->GetMaxImageWidth(), 100u);
}

// EndingPixel beyond the line is limited to the pixels per line; an empty range needs no
// image and averages 0.
TEST_F(Diagnostic, RangeLimits) {
    Start("EndingPixel=100000\nNumberOfLinesToSum=10\n");
    EXPECT_EQ(acq_->GetMaxImageWidth(), uint32_t(kPixels));
    acq_.reset();
    DeleteMachine();
    Start("StartingPixel=200\nEndingPixel=100\nNumberOfLinesToSum=10\n");
    EXPECT_EQ(acq_->GetMaxImageWidth(), 0u);
    Stream s;
    s.Object(10, 0, kPixels - 1, 5000);
    Feed(*acq_, s, 512, false);
    EXPECT_TRUE(testsupport::HasTraceContaining("DiagAcq(200-100) "));
    EXPECT_TRUE(testsupport::HasTraceContaining("AvgGv: 0.00"));
}

}  // namespace

namespace {

class DiagnosticCount : public Fixture {};

// A count of lines to sum below 1 is never reached: refused, the default 1000 counts.
TEST_F(DiagnosticCount, LinesToSumOutsideOneToTheTopIsRefused) {
    Machine(kSingleMachine);
    Pools(kPixels, 40, 4, 1);
    for (const char* count : {"0", "-1", "4294967295", "", "1"}) {
        SCOPED_TRACE(count);
        testsupport::ClearTrace();
        WriteAcquisition(std::string("[AcquisitionAlg]\nD=DiagnosticAcquisition\n[D]\n"
                                     "NumberOfLinesToSum=") +
                         count + "\n");
        Create();
        const bool refused = std::string(count) != "1";
        EXPECT_EQ(testsupport::CountTraceContaining(
                          "ERROR: DiagnosticAcquisition: [D] NumberOfLinesToSum="),
                  refused ? 1u : 0u);
        Stream s;
        s.Object(1000, 0, kPixels - 1, 5000);
        Feed(*acq_, s, 512, false);
        EXPECT_EQ(testsupport::CountTraceContaining("DiagAcq("), refused ? 1u : 1000u);
        acq_.reset();
    }
}

}  // namespace
