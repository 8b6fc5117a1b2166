#include <gtest/gtest.h>

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "ReplayHarness.h"
#include "tessaro/acquisition/ContainerAcquisition.h"

using namespace acqtest;

namespace {

// Checks a cut image: `rows` object rows from row `boundary` on, columns [c0, c1] of the
// low layer equal `value` (high layer value / 2 + 1), every other pixel 0.
void ExpectRect(const Cut& cut, int boundary, int rows, int c0, int c1, uint16_t value, bool dual) {
    ASSERT_EQ(cut.lastLine, rows - 1 + 2 * boundary);
    int wrong = 0;
    for (int r = 0; r <= cut.lastLine; ++r)
        for (int c = 0; c < int(cut.width); ++c) {
            const bool inside = r >= boundary && r < boundary + rows && c >= c0 && c <= c1;
            const size_t i = size_t(r) * cut.width + c;
            wrong += cut.low[i] != (inside ? value : 0);
            if (dual) wrong += cut.high[i] != (inside ? uint16_t(value / 2 + 1) : 0);
        }
    EXPECT_EQ(wrong, 0) << "pixels differ from the object rectangle";
}

// Belt positions of rows boundary .. boundary + rows - 1 are those of the object's lines,
// the boundary rows have none.
void ExpectPositions(const Cut& cut, int boundary, const Stream& s, size_t firstLine, int rows) {
    for (int r = 0; r <= cut.lastLine; ++r) {
        const bool object = r >= boundary && r < boundary + rows;
        const int32_t want = object ? int32_t(s.PositionOf(firstLine + size_t(r - boundary))) : -1;
        EXPECT_EQ(cut.positions[r], want) << "row " << r;
    }
}

class ContainerReplay : public Fixture, public ::testing::WithParamInterface<size_t> {};

// Objects of known size and place, gaps, lines without the acquisition flag, a too short
// and a too long object, belt positions wrapping past 16383, the demo source's name and
// barcode: fed in blocks of 1 and of 512 lines, the same exact images come out.
TEST_P(ContainerReplay, CutsKnownObjectsExactly) {
    Machine(kDualMachine);
    lane_.start = 20;
    lane_.end = 300;
    Pools(280, 48);
    WriteAcquisition("[AcquisitionAlg]\nAcq1=ContainerAcquisition\n[Acq1]\nImageBoundary=4\n"
                     "MinLinesPerObject=3\nMaxLinesPerObject=40\nObjectThreshold=1000\n"
                     "Verbose=1\n");
    Create();
    Stream s(16370);
    s.Gap(5, 300)
            .Object(10, 50, 69, 5000, 300)  // A: lines 5..14
            .Unflagged(3, 50, 69, 5000)     // gaps, though they show the object
            .Object(6, 100, 119, 3000)      // B: lines 18..23
            .Gap(2)
            .Object(2, 150, 160, 9000)  // C: too short
            .Gap(3)
            .Object(45, 200, 209, 7000)  // D: lines 31..75, cut after 40
            .Gap(1);
    Feed(*acq_, s, GetParam(), true, 0, L"demo_0001.kqf", "4006381333931");
    Stop(*acq_);

    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 4u);
    const struct {
        int rows, c0, c1;
        uint16_t value;
        size_t firstLine;
    } want[] = {{10, 30, 49, 5000, 5},
                {6, 80, 99, 3000, 18},
                {40, 180, 189, 7000, 31},
                {5, 180, 189, 7000, 71}};
    for (size_t i = 0; i < cuts.size(); ++i) {
        SCOPED_TRACE(i);
        const Cut& c = cuts[i];
        EXPECT_EQ(c.firstLine, 0);
        EXPECT_EQ(c.firstColumn, want[i].c0 - 4);
        EXPECT_EQ(c.lastColumn, want[i].c1 + 4);
        EXPECT_EQ(c.objectPixels, want[i].rows * (want[i].c1 - want[i].c0 + 1));
        ExpectRect(c, 4, want[i].rows, want[i].c0, want[i].c1, want[i].value, true);
        ExpectPositions(c, 4, s, want[i].firstLine, want[i].rows);
        EXPECT_EQ(c.name, L"demo_0001.kqf");
        EXPECT_EQ(c.barcode, L"4006381333931");
        EXPECT_TRUE(c.barcodePreset);
    }
    // Object A's lines span the wrap of the belt position.
    EXPECT_EQ(cuts[0].positions[4], 16375);
    EXPECT_EQ(cuts[0].positions[13], 0);
    EXPECT_EQ(testsupport::CountTraceContaining("NOTE: ContainerAcquisition(1): WindowSize = "),
              4u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: ContainerAcquisition(1): WindowSize = 504, ObjectSize = 200, BeltPosition: "
            "16375 - 0"));
}

INSTANTIATE_TEST_SUITE_P(Blocks, ContainerReplay, ::testing::Values(size_t(1), size_t(512)));

class ContainerLength : public Fixture {};

// MinLinesPerObject, MaxLinesPerObject and IgnoreTooLongObjects (MinLines 10, MaxLines 20,
// boundary 2): the object rows of every pushed image.
TEST_F(ContainerLength, CutsAndDropsByLength) {
    const struct {
        int lines;
        bool ignore;
        std::vector<int> rows;
        int skipped;  // object lines before the first pushed row
    } cases[] = {
            {10, false, {10}, 0}, {9, false, {}, 0},    {40, false, {20, 20}, 0},
            {40, true, {}, 0},    {50, true, {10}, 40}, {50, false, {20, 20, 10}, 0},
            {45, true, {}, 0},  // the last piece (5 rows) is too short
    };
    Machine(kSingleMachine);
    Pools(kPixels, 24, 8, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lines << " lines, ignore " << c.ignore);
        WriteAcquisition(std::string("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\n"
                                     "ImageBoundary=2\nMinLinesPerObject=10\n"
                                     "MaxLinesPerObject=20\nIgnoreTooLongObjects=") +
                         (c.ignore ? "1" : "0") + "\n");
        Create();
        Stream s;
        // The dropped object is wider than the next one: none of its pixels may stay.
        s.Gap(3).Object(9, 4, 40, 4000).Gap(2).Object(c.lines, 10, 20, 4000).Gap(2);
        Feed(*acq_, s, 64, false);
        Stop(*acq_);
        const std::vector<Cut> cuts = Drain();
        ASSERT_EQ(cuts.size(), c.rows.size());
        for (size_t i = 0; i < cuts.size(); ++i) {
            ExpectRect(cuts[i], 2, c.rows[i], 10, 20, 4000, false);
            // The 9-line object before was dropped.
            ExpectPositions(cuts[i], 2, s, 3 + 9 + 2 + c.skipped + 20 * i, c.rows[i]);
        }
        acq_.reset();
    }
}

// BackgroundMode 1 keeps only the object span, another mode the whole lane range;
// values below BackgroundThreshold are 0 in both layers and not counted.
TEST_F(ContainerLength, BackgroundModesAndThreshold) {
    Machine(kDualMachine);
    Pools(kPixels, 30);
    // Object runs 100..104 and 110..114 around values below the background threshold, a
    // background that is no object but above the threshold elsewhere.
    std::vector<uint16_t> line(kPixels, 1500);
    for (int p = 100; p <= 114; ++p) line[p] = p >= 105 && p <= 109 ? 500 : 3000;
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=0\n"
                         "MinLinesPerObject=1\nBackgroundThreshold=1000\nBackgroundMode=" +
                         std::to_string(mode) + "\n");
        Create();
        Stream s;
        s.Custom(line).Gap(1);
        Feed(*acq_, s, 8, true);
        const std::vector<Cut> cuts = Drain();
        ASSERT_EQ(cuts.size(), 1u);
        const Cut& c = cuts[0];
        int counted = 0;
        for (int p = 0; p < kPixels; ++p) {
            const bool copied = mode != 1 || (p >= 100 && p <= 114);
            const uint16_t want = copied && line[p] >= 1000 ? line[p] : 0;
            counted += want != 0;
            EXPECT_EQ(c.low[p], want) << p;
            EXPECT_EQ(c.high[p], want ? uint16_t(want / 2 + 1) : 0) << p;
        }
        EXPECT_EQ(c.objectPixels, counted);
        acq_.reset();
    }
}

// Background correction: each row's mean left of the region is taken off the region.
TEST_F(ContainerLength, BackgroundCorrection) {
    Machine(kSingleMachine);
    Pools(kPixels, 30, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=10\n"
                     "MinLinesPerObject=1\nBackgroundMode=2\nEnableBackgroundCorrection=1\n");
    Create();
    std::vector<uint16_t> line(kPixels, 0);
    for (int p = 0; p < 50; ++p) line[p] = p < 20 ? 100 : 201;  // mean of 0..39: 150
    for (int p = 50; p <= 80; ++p) line[p] = 5000;
    line[90] = 120;
    Stream s;
    s.Custom(line).Gap(1);
    Feed(*acq_, s, 8, false);
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    const Cut& c = cuts[0];
    ASSERT_EQ(c.firstColumn, 40);
    const uint16_t* row = &c.low[10 * c.width];
    EXPECT_EQ(row[39], 201);  // left of the region: unchanged
    EXPECT_EQ(row[40], 51);
    EXPECT_EQ(row[60], 4850);
    EXPECT_EQ(row[90], 0);  // 120 is not above the mean
}

// Scaling belongs to each algorithm: two lanes with a factor file each cut what each cuts
// alone, and the shared block stays as delivered (checked by Feed).
TEST_F(ContainerLength, TwoLanesScaleOnlyTheirOwnCopy) {
    Machine(kDualMachine);
    Pools(kPixels, 30);
    const std::string acq = "[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=0\n"
                            "MinLinesPerObject=1\n";
    WriteAcquisition(acq, "a");
    WriteAcquisition(acq + "GlobalScaling=1.2\n", "b");
    // Lane a: factor 2 on every low pixel; lane b: 1.5 on every low pixel, and its own
    // grey-value factor 1.2 on both layers.
    std::string fa = "Index;Factor\n", fb = "Index;Factor\n";
    for (int k = 0; k < kPixels; ++k) {
        fa += std::to_string(2 * k + 1) + ";2.0\n";
        fb += std::to_string(2 * k + 1) + ";1.5\n";
    }
    testsupport::WriteBytes(dir_ / "a" / "Scaling-Factor.csv", fa);
    testsupport::WriteBytes(dir_ / "b" / "Scaling-Factor.csv", fb);
    ImageInfoFIFO fifoB;
    ImageAcquisition a(Folder() + L"a", L"Acquisition.ini", &lane_, fifo_.get(), resources_.get(),
                       true);
    ImageAcquisition b(Folder() + L"b", L"Acquisition.ini", &lane_, &fifoB, resources_.get(), true);
    Stream s;
    s.Object(3, 10, 19, 60000).Gap(1);
    const auto& lines = s.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        Block blk = MakeBlock(lines, i, 1, true);
        const Block copy = blk;
        for (ImageAcquisition* acq : {&a, &b})
            acq->ProcessLines(blk.low.data(), blk.high.data(), 1, blk.positions.data(), 0,
                              blk.flags.data(), nullptr, nullptr);
        ASSERT_EQ(blk.low, copy.low);
        ASSERT_EQ(blk.high, copy.high);
    }
    const std::vector<Cut> cutsA = Drain();
    ASSERT_EQ(cutsA.size(), 1u);
    EXPECT_EQ(cutsA[0].low[10], 54465);   // 60000 with factor 2
    EXPECT_EQ(cutsA[0].high[10], 30001);  // high factors stay 1
    ImageInfo* info = nullptr;
    ASSERT_EQ(fifoB.Get(info), ImageInfoFIFO::ImageTaken);
    EXPECT_EQ(info->GetImage(0)->GetLayer(0)[10], 55571);  // 60000 -> 57232 -> 55571
    EXPECT_EQ(info->GetImage(0)->GetLayer(1)[10], 22894);  // 30001 with 1.2 only
    info->Release();
}

// An object that only the factors make one: delivered values of 1000 (below the threshold
// of 2000) become 2290 with factor 0.98, a delivered 0 only 1310.
TEST_F(ContainerLength, FactorsDecideWhatIsObject) {
    Machine(kSingleMachine);
    Pools(kPixels, 30, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=0\n"
                     "MinLinesPerObject=1\n");
    std::string factors;
    for (int k = 11; k <= 20; ++k) factors += std::to_string(k) + ";0.98\n";
    testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", factors);
    Create();
    Stream s;
    s.Gap(2).Object(4, 10, 19, 1000).Gap(2);
    Feed(*acq_, s, 3, false);
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    ExpectRect(cuts[0], 0, 4, 10, 19, 2290, false);
}

// Pool images narrower than the lane range (not grown yet): the region stays inside them;
// a lane range beyond the line ends at the line's end.
TEST_F(ContainerLength, NarrowPoolImagesKeepTheRegionInside) {
    Machine(kSingleMachine);
    Pools(100, 30, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nMinLinesPerObject=1\n");
    lane_.end = 5000;  // beyond the line: it ends at the line's 320 pixels
    Create();
    EXPECT_EQ(acq_->GetMaxImageWidth(), uint32_t(kPixels));
    Stream s;
    s.Object(3, 90, 200, 5000).Gap(1);
    Feed(*acq_, s, 8, false);
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    EXPECT_EQ(cuts[0].firstColumn, 80);
    EXPECT_EQ(cuts[0].lastColumn, 99);
    EXPECT_EQ(cuts[0].objectPixels, 3 * 10);
}

// A test algorithm whose board reports the belt speed the test sets.
class SpeedProbe : public ContainerAcquisition {
public:
    using ContainerAcquisition::ContainerAcquisition;
    int32_t speed = 0;

protected:
    int32_t ReadBeltSpeed(bool& hasBoard) override {
        hasBoard = true;
        return speed;
    }
};

class ContainerShrink : public Fixture {
protected:
    void SetUp() override {
        Fixture::SetUp();
        Machine(std::string(kSingleMachine) + "TimestampSource=1\n[ZJWBoard]\nPVmax=100\n");
        Pools(kPixels, 40, 16, 1);
        WriteAcquisition("[AcquisitionAlg]\n");
        Create();
        testsupport::WriteBytes(dir_ / "Alg.ini",
                                IniBytes("[A]\nImageBoundary=2\nMinLinesPerObject=1\n"
                                         "MaxLinesPerObject=30\nBeltSpeedAdjustment=1\n"));
        probe_ = std::make_unique<SpeedProbe>(acq_.get(), resources_.get(), fifo_.get(), L"A",
                                              Folder() + L"Alg.ini");
        probe_->Init();
        ASSERT_TRUE(probe_->IsBeltSpeedAware());
    }
    void TearDown() override {
        probe_.reset();
        Fixture::TearDown();
    }
    void Run(const Stream& s) {
        for (size_t i = 0; i < s.Lines().size(); i += 7) {
            const size_t n = std::min<size_t>(7, s.Lines().size() - i);
            Block b = MakeBlock(s.Lines(), i, n, false);
            probe_->ProcessLines(b.low.data(), nullptr, uint32_t(n), kPixels, b.positions.data(), 0,
                                 b.flags.data(), nullptr, nullptr);
        }
    }
    // An object of 12 lines, row j of grey value 2000 + 1000 j.
    Stream Ramp() {
        Stream s(100);
        s.Gap(2);
        for (int j = 0; j < 12; ++j) s.Object(1, 5, 9, uint16_t(2000 + 1000 * j));
        s.Gap(2);
        return s;
    }
    std::unique_ptr<SpeedProbe> probe_;
};

// merge 2.5 over 12 rows gives 5 rows, each the overlap-weighted mean; the fifth reads
// half of the first row after the object, which is 0.
TEST_F(ContainerShrink, MergeTwoAndAHalf) {
    probe_->speed = 40;
    Run(Ramp());
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    const Cut& c = cuts[0];
    ASSERT_EQ(c.lastLine, 5 - 1 + 4);
    const auto v = [](int j) { return j < 12 ? 2000.0 + 1000.0 * j : 0.0; };
    const double rows[5] = {v(0) + v(1) + 0.5 * v(2), 0.5 * v(2) + v(3) + v(4),
                            v(5) + v(6) + 0.5 * v(7), 0.5 * v(7) + v(8) + v(9),
                            v(10) + v(11) + 0.5 * v(12)};
    for (int k = 0; k < 5; ++k) {
        EXPECT_EQ(c.low[size_t(2 + k) * c.width + 5], uint16_t(rows[k] / 2.5)) << k;
        EXPECT_EQ(c.low[size_t(2 + k) * c.width + 4], 0) << k;
    }
    // Row k takes the belt position of object line floor((2k + 1) x 2.5 / 2).
    const int lineOf[5] = {1, 3, 6, 8, 11};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(c.positions[2 + k], 102 + lineOf[k]) << k;
}

// merge exactly 2: every row is the plain mean of two source rows.
TEST_F(ContainerShrink, MergeTwoIsThePlainMean) {
    probe_->speed = 50;
    Run(Ramp());
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    ASSERT_EQ(cuts[0].lastLine, 6 - 1 + 4);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(cuts[0].low[size_t(2 + k) * cuts[0].width + 7], 2500 + 2000 * k) << k;
}

// No shrinking at belt speed 0 or 1; an object longer than the oversized image is cut at
// its capacity and shrunk without reading past it (the sanitizers watch).
TEST_F(ContainerShrink, SlowBeltCopiesAndLongObjectsStayInside) {
    for (int speed : {0, 1}) {
        probe_->speed = speed;
        Run(Ramp());
        const std::vector<Cut> cuts = Drain();
        ASSERT_EQ(cuts.size(), 1u) << speed;
        ExpectPositions(cuts[0], 2, Ramp(), 2, 12);
    }
    probe_->speed = 30;  // merge 3.33
    Stream s;
    s.Gap(1).Object(700, 0, kPixels - 1, 30000).Gap(1);
    Run(s);
    // 600 rows (20 x MaxLinesPerObject) become 180 rows in six images of 30, then 100 more
    // become 30 rows.
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 7u);  // no empty image after the exactly full last one
    for (const Cut& c : cuts) EXPECT_EQ(c.lastLine, 30 - 1 + 4);
    EXPECT_GE(cuts[6].low[size_t(2 + 29) * cuts[6].width + 100], 29999);
}

// A save that grows the image size mid-object: through the acquisition file the
// algorithms are re-created (the pending object is dropped); through the lane file the
// algorithm ends the object itself. Either way the pool is grown before the next line.
TEST_F(ContainerLength, GrowingSaveEndsOrDropsThePendingObject) {
    Machine(kSingleMachine);
    Pools(40, 14, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=2\n"
                     "MinLinesPerObject=3\nMaxLinesPerObject=10\n");
    lane_.end = 40;
    Create();
    Stream first;
    first.Gap(1).Object(5, 10, 20, 4000);
    Feed(*acq_, first, 16, false);

    IniManager* manager = GetIniManager();
    const std::wstring path = Folder() + L"Acquisition.ini";
    IniFile* ini = manager->OpenFile(path);
    ini->WriteInt(L"A", L"MaxLinesPerObject", 30);
    ASSERT_TRUE(ini->WriteFile(true));
    manager->ReleaseFile(path);
    EXPECT_EQ(resources_->GetImageLines(), 34);
    EXPECT_EQ(acq_->GetMaxImageLines(), 34u);

    Stream rest;
    rest.Object(25, 10, 20, 4000).Gap(1);
    Feed(*acq_, rest, 16, false);
    std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);  // the five lines before the save are gone
    ExpectRect(cuts[0], 2, 25, 10, 20, 4000, false);

    // The lane range grows: the algorithm pushes the pending object, grows the pool.
    Stream pending;
    pending.Object(6, 10, 20, 4000);
    Feed(*acq_, pending, 16, false);
    lane_.end = 60;
    const std::wstring lanePath = Folder() + L"Lane.ini";
    IniFile* laneIni = manager->OpenFile(lanePath);
    laneIni->WriteInt(L"LanePosition", L"EndingPixel", 60);
    ASSERT_TRUE(laneIni->WriteFile(true));
    manager->ReleaseFile(lanePath);
    EXPECT_EQ(resources_->GetImageWidth(), 60);
    cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    ExpectRect(cuts[0], 2, 6, 10, 20, 4000, false);
}

// Product distance control through the acquisition file, MinDistance 50: the gap line
// that ends an object is counted before the object is done, so 51 gap lines leave a
// distance of 50 (no alarm) and 49 after a finished object alarm.
TEST_F(ContainerLength, DistanceControlCountsGapLines) {
    Machine(kSingleMachine);
    Pools(kPixels, 24, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=2\n"
                     "MinLinesPerObject=1\n[ProductDistanceControl]\nEnabled=1\nMinDistance=50\n");
    Create();
    Stream s;
    s.Object(3, 10, 20, 4000).Gap(51).Object(3, 10, 20, 4000).Gap(1);
    Feed(*acq_, s, 512, false);
    EXPECT_EQ(CountEvents(274), 0u);
    Stream t;
    t.Gap(49).Object(3, 10, 20, 4000).Gap(1);
    Feed(*acq_, t, 512, false);
    EXPECT_EQ(CountEvents(274), 1u);
    DrainAll();
}

// The pieces of a product longer than MaxLinesPerObject (15) are one product: no gap lies
// between them. Products 2 lines apart are too close (MinDistance 10), also when the first
// ends exactly with a full piece.
TEST_F(ContainerLength, DistanceControlJudgesProductsNotPieces) {
    const struct {
        const char* name;
        int first;  // lines of the first product; a second one of 5 lines follows 2 later
        bool second;
        size_t images, events;
    } cases[] = {{"45 lines in three images", 45, false, 3, 0},
                 {"two products 2 lines apart", 5, true, 2, 1},
                 {"a product ending with a full piece", 30, true, 3, 1}};
    Machine(kSingleMachine);
    Pools(kPixels, 19, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=2\n"
                     "MinLinesPerObject=1\nMaxLinesPerObject=15\n"
                     "[ProductDistanceControl]\nEnabled=1\nMinDistance=10\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ClearAll();
        Create();
        Stream s;
        s.Gap(3).Object(c.first, 10, 20, 4000).Gap(2);
        if (c.second) s.Object(5, 10, 20, 4000).Gap(1);
        Feed(*acq_, s, 512, false);
        EXPECT_EQ(Drain().size(), c.images);
        EXPECT_EQ(CountEvents(274), c.events);
        acq_.reset();
    }
}

}  // namespace

namespace {

class SettingRanges : public Fixture {};

// A MaxLinesPerObject that wrapped the image length to its boundary rows (4294967286 + 2 x 10
// is 10 in 32 bits) cut every object into images without object rows: it takes its default
// with one line, and a 40-line object is one image of 40 rows.
TEST_F(SettingRanges, MaxLinesPerObjectOutsideItsRangeCannotCutObjectsIntoEmptyImages) {
    Machine(kSingleMachine);
    Pools(kPixels, 70, 8, 1);
    WriteAcquisition("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\nImageBoundary=10\n"
                     "MinLinesPerObject=10\nMaxLinesPerObject=4294967286\n");
    Create();
    EXPECT_EQ(acq_->GetMaxImageLines(), 70u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: AcquisitionAlg: [A] MaxLinesPerObject=4294967286 in '"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "cquisition.ini' lies outside 1 to 100000; 50 is used."));
    Stream s;
    s.Gap(3).Object(40, 10, 20, 4000).Gap(3);
    Feed(*acq_, s, 64, false);
    Stop(*acq_);
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), 1u);
    ExpectRect(cuts[0], 10, 40, 10, 20, 4000, false);
    EXPECT_EQ(acq_->GetAlgorithm(0)->GetTooLongObjectCount(), 0u);
}

// Pool images shorter than the settings need (24 lines for 50 + 2 x 2): a 30-line object is
// cut at the image's end as IgnoreTooLongObjects says, counted, and the short images are
// reported once.
TEST_F(SettingRanges, ObjectsLongerThanTheImageAreCutAsIgnoreTooLongObjectsSaysAndCounted) {
    Machine(kSingleMachine);
    Pools(kPixels, 24, 8, 1);
    for (const bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        testsupport::ClearTrace();
        WriteAcquisition(std::string("[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\n"
                                     "ImageBoundary=2\nMinLinesPerObject=5\n"
                                     "MaxLinesPerObject=50\nIgnoreTooLongObjects=") +
                         (ignore ? "1" : "0") + "\n");
        Create();
        Stream s;
        s.Gap(3).Object(30, 10, 20, 4000).Gap(3).Object(30, 10, 20, 4000).Gap(3);
        Feed(*acq_, s, 64, false);
        Stop(*acq_);
        const std::vector<Cut> cuts = Drain();
        // Each object: 20 rows fill the image, the last 10 start an object of their own.
        const std::vector<int> rows = ignore ? std::vector<int>{10, 10}
                                             : std::vector<int>{20, 10, 20, 10};
        ASSERT_EQ(cuts.size(), rows.size());
        for (size_t i = 0; i < cuts.size(); ++i) ExpectRect(cuts[i], 2, rows[i], 10, 20, 4000, false);
        EXPECT_EQ(acq_->GetAlgorithm(0)->GetTooLongObjectCount(), 2u);
        EXPECT_EQ(testsupport::CountTraceContaining(
                          "WARNING: AcquisitionAlg [A]: an object was cut at the 24 lines of its "
                          "image, fewer than MaxLinesPerObject=50 and ImageBoundary=2 need"),
                  1u);
        acq_.reset();
    }
}

// The extremes of the keys that size every algorithm's images, for each algorithm family:
// outside their range they take their defaults (MaxLinesPerObject 50, ImageBoundary 10 or
// MaxLinesPerImage 50) with one line each; the image length never wraps.
TEST_F(SettingRanges, ImageSizingKeysAtTheirExtremesTakeTheirDefaults) {
    const std::string huge(100000, '9');
    const struct {
        std::string keys;
        uint32_t lines;
        size_t refusals;
    } objectCases[] = {
            {"MaxLinesPerObject=0\n", 70, 1},
            {"MaxLinesPerObject=-1\n", 70, 1},
            {"MaxLinesPerObject=2147483647\n", 70, 1},
            {"MaxLinesPerObject=4294967295\n", 70, 1},
            {"MaxLinesPerObject=\n", 70, 1},
            {"MaxLinesPerObject=" + huge + "\n", 70, 1},
            {"ImageBoundary=-1\n", 70, 1},
            {"ImageBoundary=4294967295\nMaxLinesPerObject=4294967295\n", 70, 2},
            {"ImageBoundary=" + huge + "\n", 70, 1},
            {"ImageBoundary=0\n", 50, 0},
            {"ImageBoundary=1000\nMaxLinesPerObject=100000\n", 102000, 0},
    };
    Machine(kSingleMachine);
    Pools(kPixels, 16, 2, 1);
    for (const char* kind : {"ContainerAcquisition", "ClusterAcquisition",
                             "JustObjectsAcquisition", "QuadAcquisition"})
        for (const auto& c : objectCases) {
            SCOPED_TRACE(kind + (" " + c.keys.substr(0, 40)));
            testsupport::ClearTrace();
            WriteAcquisition(std::string("[AcquisitionAlg]\nA=") + kind + "\n[A]\n" + c.keys);
            Create();
            EXPECT_EQ(acq_->GetMaxImageLines(), c.lines);
            EXPECT_EQ(testsupport::CountTraceContaining("ERROR: AcquisitionAlg: [A] "), c.refusals);
            acq_.reset();
        }
    const struct {
        std::string keys;
        uint32_t lines;
        size_t refusals;
    } recordingCases[] = {
            {"MaxLinesPerImage=0\n", 70, 1},
            {"MaxLinesPerImage=-1\n", 70, 1},
            {"MaxLinesPerImage=2147483647\n", 70, 1},
            {"MaxLinesPerImage=4294967295\nImageBoundary=4294967295\n", 70, 2},
            {"MaxLinesPerImage=\n", 70, 1},
            {"MaxLinesPerImage=" + huge + "\n", 70, 1},
            {"MaxLinesPerImage=1000000\nImageBoundary=0\n", 1000000, 0},
    };
    for (const char* kind : {"BackToBackAcquisition", "PhotoEyeAcquisition"})
        for (const auto& c : recordingCases) {
            SCOPED_TRACE(kind + (" " + c.keys.substr(0, 40)));
            testsupport::ClearTrace();
            WriteAcquisition(std::string("[AcquisitionAlg]\nA=") + kind + "\n[A]\n" + c.keys);
            Create();
            EXPECT_EQ(acq_->GetMaxImageLines(), c.lines);
            EXPECT_EQ(testsupport::CountTraceContaining(std::string("ERROR: ") + kind + ": [A] "),
                      c.refusals);
            acq_.reset();
        }
    // A cluster that outlives any gap, and one refused.
    for (const char* size : {"2147483647", "-1", "4294967295", ""}) {
        SCOPED_TRACE(size);
        testsupport::ClearTrace();
        WriteAcquisition(std::string("[AcquisitionAlg]\nA=ClusterAcquisition\n[A]\nClusterSize=") +
                         size + "\n");
        Create();
        EXPECT_EQ(testsupport::CountTraceContaining("ERROR: ClusterAcquisition: [A] ClusterSize="),
                  std::string(size) == "2147483647" ? 0u : 1u);
        acq_.reset();
    }
}

}  // namespace
