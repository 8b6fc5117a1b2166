// Setup switches on their own: product paths, the rebuild on a save, a product whose pipe
// cannot be made, and the barcode lookup.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>
#include <string>

#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/detectors/DK01.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/stages/MaterialSwitches.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Records the stops and starts a rebuild asks for; `running` says whether a loop ran.
class FakeSwitchLane : public SwitchLaneIfc {
public:
    int FindSetupByBarcode(const char*) override { return -1; }
    int GetCoreLaneIndex() override { return 0; }
    // The returned `running` tells the rebuild whether to call StartImageProcessing afterwards.
    // With false, a save logs only "stop;", because a loop that was idle must stay idle.
    bool StopImageProcessing() override {
        calls += "stop;";
        return running;
    }
    void StartImageProcessing() override { calls += "start;"; }
    plat::CriticalSection& GetCoreLock() override { return lock; }
    bool running = true;
    std::string calls;
    plat::CriticalSection lock;
};

// A barcode switch whose pipe for product `failing` (file "P<failing>.ini") cannot be
// allocated. Only the file name is looked at: the scratch folder's random name may hold
// the same letters.
class StarvedSwitch : public BarcodeSwitch {
public:
    using BarcodeSwitch::BarcodeSwitch;
    // No product file is called P-1.ini, so the default starves nothing. A virtual call made while
    // the base class is being constructed would not reach the override below anyway, so tests set
    // this after Make() and trigger a rebuild with Save().
    int failing = -1;

protected:
    // The comparison takes the whole file name: with `failing` 1, "...\\P1.ini" throws, while
    // "...\\P11.ini" goes on to the base class. A path without a separator is compared as it
    // stands.
    Pipe* NewPipe(const std::wstring& path) override {
        const size_t slash = path.find_last_of(L"\\/");
        const std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
        if (name == L"P" + std::to_wstring(failing) + L".ini") throw std::bad_alloc();
        return BarcodeSwitch::NewPipe(path);
    }
};

// The switch under test gets raw pointers to core_, pipeLane_ and lane_. Tests hold it in a local
// unique_ptr, so it is gone before these members are.
class SetupSwitchTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        // Several tests expect a trace line exactly once, so lines and events recorded by earlier
        // tests must be dropped here.
        testsupport::ClearAll();
    }
    // Each call rewrites the same Switch.ini, so a test that builds several switches ends the
    // previous one first, by scope or by reset().
    template <class T = BarcodeSwitch>
    std::unique_ptr<T> Make(const std::string& text) {
        Write("Switch.ini", text);
        // The folder without its backslash: the switch adds one.
        return std::make_unique<T>(Folder(), L"Switch.ini", &core_, 1, &pipeLane_, &lane_);
    }
    // The save goes through the shared IniManager, which is how the switch learns of it; writing
    // the file directly, as Make() does, is not used for this. The rebuild has finished when
    // Save() returns, since the tests check its results on the next line. Every OpenFile is paired
    // with a ReleaseFile.
    void Save() {
        const std::wstring path = Folder() + L"\\Switch.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteFile(true, nullptr);
        GetIniManager()->ReleaseFile(path);
    }
    // Serves the barcode tests only: the image carries a barcode and no pixel data. The cast lets
    // expected products be written as plain int.
    static int Select(SetupSwitch& s, const std::wstring& barcode) {
        ImageInfo image;
        image.barcode = barcode;
        return static_cast<int>(s.SelectProduct(&image));
    }

    pipetest::TestCore core_;
    pipetest::TestLane pipeLane_;
    FakeSwitchLane lane_;
};

TEST_F(SetupSwitchTest, ProductsInKeyOrderWithFullAndRelativePaths) {
    // The keys Z, A, M are deliberately not alphabetical: the pipes come out as P0, P1, P2, which
    // is their order in the file. A path that starts with a drive or a backslash is kept, and
    // "sub\P2.ini" gets the folder in front.
    auto s = Make("[Product]\nZ=D:\\abs\\P0.ini\nA=\\abs\\P1.ini\nM=sub\\P2.ini\n");
    ASSERT_EQ(s->GetPipeCount(), 3u);
    EXPECT_EQ(s->GetPipe(0)->GetProductIniPath(), L"D:\\abs\\P0.ini");
    EXPECT_EQ(s->GetPipe(1)->GetProductIniPath(), L"\\abs\\P1.ini");
    EXPECT_EQ(s->GetPipe(2)->GetProductIniPath(), Folder() + L"\\sub\\P2.ini");
    // Index 3 equals the pipe count and is the first one out of range; it yields null.
    EXPECT_EQ(s->GetPipe(3), nullptr);
    EXPECT_FALSE(s->HasMultiObjectRejectPipe());
    EXPECT_TRUE(lane_.calls.empty());  // building is no rebuild
}

TEST_F(SetupSwitchTest, ASaveStopsRebuildsAndRestartsOnlyARunningLoop) {
    auto s = Make("[Product]\na=P0.ini\n");
    // Kept only to compare addresses; the rebuild replaces this pipe, so nothing is read through
    // it.
    Pipe* old = s->GetPipe(0);
    Save();
    EXPECT_EQ(lane_.calls, "stop;start;");
    EXPECT_NE(s->GetPipe(0), old);
    // Emptying the log makes the second expectation cover the second save alone.
    lane_.calls.clear();
    lane_.running = false;
    Save();
    EXPECT_EQ(lane_.calls, "stop;");
}

TEST_F(SetupSwitchTest, AProductWithoutAPipeKeepsItsIndex) {
    auto s = Make<StarvedSwitch>("[Product]\na=P0.ini\nb=P1.ini\nc=P2.ini\n"
                                 "[SwitchSettings]\nR=\n[R]\nBarcode=X\nOutput=1\n");
    // The first build made all three pipes, so the null at index 1 below can only come from the
    // rebuild that this save starts.
    s->failing = 1;
    Save();
    // Barcode rows name products by index. Dropping the failed entry would move P2.ini from index
    // 2 to 1 and route images to the wrong product, so the slot stays and holds null.
    ASSERT_EQ(s->GetPipeCount(), 3u);
    EXPECT_EQ(s->GetPipe(1), nullptr);  // the lane treats it as an invalid index
    EXPECT_EQ(s->GetPipe(2)->GetProductIniPath(), Folder() + L"\\P2.ini");
    EXPECT_EQ(CountTraceContaining("ERROR: SetupSwitch: Out of memory! Could not create pipe."),
              1u);
    bool raised = false;
    // Other events may have been recorded as well, so the whole list is searched for code 13.
    for (const auto& e : testsupport::Events()) raised |= e.code == 13;
    EXPECT_TRUE(raised);
    // Selection does not look at whether the pipe exists: it still answers 1, and the caller has
    // to cope with the null pipe.
    EXPECT_EQ(Select(*s, L"X"), 1);
}

TEST_F(SetupSwitchTest, BarcodeLookups) {
    struct Case {
        const char* settings;  // keys of [BarcodeSwitch]
        const char* entries;   // "barcode=product;..."
        const wchar_t* barcode;
        int product;
    };
    // With position 2 and 4 digits, "AB1234CD" loses its first two characters and is compared as
    // "1234"; "AB123" has 5 characters where 6 are needed. With 0 digits the whole barcode is
    // compared, yet the position still sets a minimum length. Product 9 is the [UnknownBarcode]
    // output and appears in no entry, so it always means no match.
    const Case cases[] = {
            {"BarcodePos=2\nBarcodeDigits=4\n", "1234=1", L"AB1234CD", 1},
            {"BarcodePos=2\nBarcodeDigits=4\n", "1234=1", L"AB123", 9},  // too short
            {"BarcodePos=3\nBarcodeDigits=0\n", "12=1", L"12", 9},       // whole, but 2 < 3
            {"BarcodePos=3\nBarcodeDigits=0\n", "ABCD=2", L"ABCD", 2},
            {"UsePlaceholder=1\n", "12X4=1;1299=2", L"1234", 1},
            {"UsePlaceholder=1\n", "12X4=1;1299=2", L"1299", 2},
            {"UsePlaceholder=1\n", "X234=1;1299=2", L"1299", 2},
            {"UsePlaceholder=1\n", "12X4=1", L"12345", 9},  // lengths must be equal
            {"UsePlaceholder=1\nPlaceholderCharacter=#\n", "1#3=4", L"123", 4},
            {"", "12X4=1", L"1234", 9},  // no placeholders: X is a letter
            {"", "=3;A=1", L"", 3},      // empty matches empty
            {"BarcodePos=-2\nBarcodeDigits=-1\n", "AB=1", L"AB", 1},  // read as 0: whole
    };
    for (const Case& c : cases) {
        // [SwitchSettings] has to be the last section here, because the loop below appends the R0,
        // R1, ... keys straight to `text`. The sections those keys name collect in `rows` and
        // follow afterwards.
        std::string text = std::string("[BarcodeSwitch]\n") + c.settings +
                           "[UnknownBarcode]\nOutput=9\n[SwitchSettings]\n";
        std::string rows;
        std::string entries = c.entries;
        // "12X4=1;1299=2" is cut at index 6 into "12X4=1" and the rest "1299=2". The last entry
        // has no semicolon, so the rest becomes empty and the loop ends. For "=3" the barcode part
        // is empty, which gives a row with an empty Barcode.
        for (int i = 0; !entries.empty(); ++i) {
            const size_t end = entries.find(';');
            const std::string entry = entries.substr(0, end);
            entries = end == std::string::npos ? "" : entries.substr(end + 1);
            const size_t eq = entry.find('=');
            text += "R" + std::to_string(i) + "=\n";
            rows += "[R" + std::to_string(i) + "]\nBarcode=" + entry.substr(0, eq) +
                    "\nOutput=" + entry.substr(eq + 1) + "\n";
        }
        auto s = Make(text + rows);
        EXPECT_EQ(Select(*s, c.barcode), c.product) << c.settings << " " << c.entries;
    }
    // The count spans all twelve switches built above, since traces are cleared only in SetUp.
    // Just the last case has negative settings, so one warning of each kind also shows that the
    // other cases raise none.
    EXPECT_EQ(CountTraceContaining("WARNING: BarcodeSwitch: BarcodePos -2 is negative, using 0."),
              1u);
    EXPECT_EQ(CountTraceContaining("WARNING: BarcodeSwitch: BarcodeDigits -1 is negative"), 1u);
}

TEST_F(SetupSwitchTest, VerboseLinesAndDuplicates) {
    // R1 and R3 share barcode 12. The first row wins with output 3, and the warning names the
    // output in use, not the ignored 5.
    auto s = Make("[BarcodeSwitch]\nVerbose=1\nBarcodePos=1\nBarcodeDigits=2\n"
                  "[UnknownBarcode]\nOutput=6\n[SwitchSettings]\nR1=a\nR2=b\nR3=c\n"
                  "[R1]\nBarcode=12\nOutput=3\n[R2]\nBarcode=77\nOutput=4\n"
                  "[R3]\nBarcode=12\nOutput=5\n");
    EXPECT_EQ(CountTraceContaining("WARNING: Barcode 12 used multiple times, using output 3"), 1u);
    EXPECT_FALSE(HasTraceContaining("using output 5"));
    // Position 1 with 2 digits turns "012" into "12"; the trace shows both forms.
    EXPECT_EQ(Select(*s, L"012"), 3);
    EXPECT_TRUE(HasTraceContaining("BarcodeSwitchImpl: barcode 012 (12) image routed to output 3"));
    // One character is fewer than the 1 + 2 needed. This warning quotes the barcode as it was
    // read, while the unknown-barcode warning further down quotes the cut part, "99" for "099".
    EXPECT_EQ(Select(*s, L"0"), 6);
    EXPECT_TRUE(HasTraceContaining("WARNING: BarcodeSwitchImpl: '0' - barcode too short"));
    EXPECT_EQ(Select(*s, L"099"), 6);
    EXPECT_TRUE(HasTraceContaining("WARNING: BarcodeSwitchImpl: '99' - unknown barcode"));
    EXPECT_EQ(s->GetDefaultProduct(), 6);
}

TEST_F(SetupSwitchTest, MoreThan5000BarcodesAreCut) {
    std::string keys = "[SwitchSettings]\n", rows;
    // Outputs run from 0 to 6 through i % 7, so the unknown output 8 cannot be mistaken for a
    // row's own.
    for (int i = 0; i < 6000; ++i) {
        keys += "R" + std::to_string(i) + "=\n";
        rows += "[R" + std::to_string(i) + "]\nBarcode=B" + std::to_string(i) +
                "\nOutput=" + std::to_string(i % 7) + "\n";
    }
    auto s = Make("[UnknownBarcode]\nOutput=8\n" + keys + rows);
    EXPECT_EQ(CountTraceContaining("BarcodeSwitch: Setting number of used barcodes to 5000"), 1u);
    EXPECT_EQ(s->GetCount(), 5000u);
    // B4999 is the last row kept and gives 4999 % 7 = 1. B5000 is the first one cut; had it been
    // kept, it would give 2 instead of 8.
    EXPECT_EQ(Select(*s, L"B4999"), 4999 % 7);
    EXPECT_EQ(Select(*s, L"B5000"), 8);
}

}  // namespace

namespace {

using Measure = AvgMatSwitchImpl::Measure;

TEST(MaterialHistogram, AverageOfTrueValuesModeInCappedBinsLowestOnTies) {
    struct Case {
        std::vector<uint16_t> values;
        double average;
        int mode, count;
    };
    // Zeros count neither in the average nor in the mode, and an image of zeros alone gives 0
    // without a division by zero. 6200 enters the average unchanged but falls into bin 5000, which
    // then holds 2. Of 3 and 7, found twice each, the lower one wins.
    const Case cases[] = {
            {{0, 0, 0, 0}, 0.0, 0, 0},
            {{4999, 5000, 6200, 0}, (4999 + 5000 + 6200) / 3.0, 5000, 2},
            {{7, 3, 7, 3, 9, 0}, 29 / 5.0, 3, 2},
            {{1}, 1.0, 1, 1},
    };
    for (const Case& c : cases) {
        // Two lines of half the values each, one pixel skipped between them.
        std::vector<uint16_t> image;
        // Rounded up, so an odd number of values is padded with a 0 that the histogram ignores:
        // {1} becomes the lines "1" and "0".
        const size_t half = (c.values.size() + 1) / 2;
        for (size_t i = 0; i < half; ++i) image.push_back(i < c.values.size() ? c.values[i] : 0);
        // If the gap between the lines were read, this value would raise the average and add to
        // bin 5000, so a wrong line step shows up in the results.
        image.push_back(65535);  // skipped
        for (size_t i = half; i < 2 * half; ++i)
            image.push_back(i < c.values.size() ? c.values[i] : 0);
        // The arguments after the data are the number of lines, the pixels per line and the pixels
        // to skip between lines.
        const Measure m = AvgMatSwitchImpl::Histogram(image.data(), 2, int(half), 1);
        EXPECT_DOUBLE_EQ(m.average, c.average);
        EXPECT_EQ(m.mostFrequent, c.mode);
        EXPECT_EQ(m.count, c.count);
    }
}

TEST_F(SetupSwitchTest, MaterialRowsBoundsIncludedFirstRowWins) {
    // The material and size switches list their rows in [Switch Settings], with a space, unlike
    // the barcode switch's [SwitchSettings].
    auto s = Make<AvgMatSwitch>("[Switch Settings]\nR0=\nR1=\nR2=\n"
                                "[R0]\nMinAvgMat=100\nMaxAvgMat=200\nMinMostFreqMat=10\n"
                                "MaxMostFreqMat=20\nProductIndex=4\n"
                                "[R1]\nMinAvgMat=150\nProductIndex=5\n[R2]\nProductIndex=6\n");
    struct Case {
        double average;
        int mode, product;
    };
    // 200.0 with mode 20 fits all three rows and takes the first, product 4. 200.01 leaves R0 and
    // falls to R1, and 99.99 is below both minimums and reaches R2. Even R2, which sets no bounds,
    // refuses 5000.01, so a missing maximum still has a limit and the answer is -1.
    for (const Case& c :
         {Case{100.0, 10, 4}, Case{200.0, 20, 4}, Case{200.01, 20, 5}, Case{99.99, 15, 6},
          Case{160.0, 21, 5}, Case{0.0, 0, 6}, Case{5000.01, 0, -1}}) {
        Measure m;
        m.average = c.average;
        m.mostFrequent = c.mode;
        EXPECT_EQ(s->MatchRow(m), c.product) << c.average << " " << c.mode;
    }
}

TEST_F(SetupSwitchTest, SingleEnergyImagesAndUnknownBarcodes) {
    ImageInfo& image = *pipetest::MakeImage(core_.pools, 1);  // one layer
    auto avg = Make<AvgMatSwitch>("[Switch Settings]\nR0=\n[R0]\nProductIndex=3\n");
    // R0 has no bounds and would take any measured image as product 3. The answer 0 shows that an
    // image with a single layer never gets as far as the rows.
    EXPECT_EQ(avg->SelectProduct(&image), 0u);
    EXPECT_EQ(CountTraceContaining("Warning: AvgMatSwitchImpl: No dual energy image!"), 1u);
    avg.reset();
    auto both = Make<BarcodeAvgMatSwitch>(
            "[BarcodeAvgMatSwitch]\nBarcodeDigits=2\n[DefaultProduct]\nProductIndex=7\n"
            "[BarcodeSwitchSettings]\nB0=\nB1=\n[B0]\nBarcode=AB\nProductIndex=2\n"
            "[B1]\nBarcode=CD\nProductIndex=-1\n"
            "[AvgMatSwitchSettings]\nR0=\n[R0]\nProductIndex=3\n");
    image.barcode = L"AB9";
    EXPECT_EQ(both->SelectProduct(&image), 2u);  // the barcode comes first
    image.barcode = L"CD9";                      // product -1 is an unknown barcode
    EXPECT_EQ(both->SelectProduct(&image), 7u);
    // An empty barcode is shorter than the 2 digits needed. The material row cannot help with one
    // layer either, and here the fallback is the [DefaultProduct] entry 7, not the 0 of the plain
    // material switch.
    image.barcode = L"";
    EXPECT_EQ(both->SelectProduct(&image), 7u);
    EXPECT_EQ(both->GetDefaultProduct(), 7);
    image.Release();
}

TEST_F(SetupSwitchTest, SizeRowsWithoutKeysTakeEveryImage) {
    auto s = Make<SizeSwitch>("[SizeSwitch]\nVerbose=1\n[Switch Settings]\nR0=\nR1=\n"
                              "[R0]\nMinSize=10\nMaxSize=20\nMaxWidth=5\nProductIndex=2\n"
                              "[R1]\nMinHeight=100\nProductIndex=3\n");
    ImageInfo& image = *pipetest::MakeImage(core_.pools, 1);
    ImageData* view = image.GetImage(0);  // window 6 - 1 by 9 - 2
    struct Case {
        int size, product;
    };
    // The window of 5 by 7 meets MaxWidth=5 exactly, so R0 depends on the size alone: 10 and 20
    // are included, 9 and 21 are not. R1 wants a height of 100 and never matches, which leaves
    // product 0 and one warning for each of the two misses.
    for (const Case& c : {Case{10, 2}, Case{20, 2}, Case{21, 0}, Case{9, 0}}) {
        view->objectPixelCount = c.size;
        EXPECT_EQ(s->SelectProduct(&image), unsigned(c.product)) << c.size;
    }
    EXPECT_TRUE(
            HasTraceContaining("NOTE: SizeSwitch: Size = 10 WindowWidth = 5, WindowHeight = 7."));
    EXPECT_EQ(CountTraceContaining("Warning: SizeSwitch: Window and size ranges does not match! "
                                   "Using product 0 to process image!"),
              2u);
    s.reset();  // the file is written anew
    auto open = Make<SizeSwitch>("[Switch Settings]\nR0=\n[R0]\nProductIndex=4\n");
    // Far beyond the sizes used above, to show that a row without size keys sets no limit that
    // this value would reach.
    view->objectPixelCount = 123456;
    EXPECT_EQ(open->SelectProduct(&image), 4u);
    image.Release();
}

}  // namespace

namespace {

// Material tables of the library's file form (4096 doubles each) in the test's folder.
void WriteMaterialTables(const std::filesystem::path& dir) {
    // Both tables rise steadily, with Fe above Acryl at every index: entry 100 holds 1440 and
    // 2760.
    std::vector<double> acryl(4096), fe(4096);
    for (int i = 0; i < 4096; ++i) {
        acryl[i] = i * 16.0 * 0.9;
        fe[i] = i * 16.0 * 1.6 + 200.0;
    }
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the library loads it.
    std::ofstream(dir / "Acryl.lut", std::ios::binary)
            .write(reinterpret_cast<const char*>(acryl.data()), 4096 * sizeof(double));
    std::ofstream(dir / "Fe.lut", std::ios::binary)
            .write(reinterpret_cast<const char*>(fe.data()), 4096 * sizeof(double));
}

TEST_F(SetupSwitchTest, MaterialValuesOfTheRegionThroughTheLibrary) {
    DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) GTEST_SKIP() << "DK01 is not built beside the test";
    WriteMaterialTables(dir_);
    library->LoadMatTables(Folder());

    ImageInfo image;
    auto* v = new ImageData(nullptr, 40, 30, 2);  // dual energy, deleted by its last release
    v->AddRef();
    image.SetImage(0, v);
    // The seed keeps runs repeatable, but no expected number is written down: the expectation is
    // computed from the same pixels.
    std::mt19937 random(11);
    std::uniform_int_distribution<int> lo(2000, 60000), extra(0, 5000);
    for (int i = 0; i < 40 * 30; ++i) {
        v->GetLayer(0)[i] = uint16_t(lo(random));
        // Layer 0 must be filled first because layer 1 builds on it. The sum reaches at most 60000
        // + 5000, so the cap at 65535 never cuts in.
        v->GetLayer(1)[i] = uint16_t(std::min(65535, v->GetLayer(0)[i] + extra(random)));
    }
    v->SetRegion(3, 2, 36, 27);
    // What the switch must see: the library's value per pair over last minus first columns
    // and lines, zeros left out.
    std::vector<uint16_t> values;
    for (int y = 2; y < 27; ++y)
        for (int x = 3; x < 36; ++x)
            values.push_back(uint16_t(
                    library->CalcMatValue(v->GetLayer(0)[y * 40 + x], v->GetLayer(1)[y * 40 + x])));
    const Measure expected = AvgMatSwitchImpl::Histogram(values.data(), 1, int(values.size()), 0);
    // If the library returned nothing but zeros, the comparison below would prove nothing.
    ASSERT_GT(expected.count, 0);
    // Truncation places the average between the rows: 1234.56 gives 1234, so R0 ends at 1233 and
    // R1 spans 1234 to 1235. A measure that is clearly off, or has another most frequent value,
    // misses R1 and product 2.
    const int avg = int(expected.average);
    const std::string rows =
            "[Switch Settings]\nR0=\nR1=\n[R0]\nMaxAvgMat=" + std::to_string(avg - 1) +
            "\nProductIndex=1\n[R1]\nMinAvgMat=" + std::to_string(avg) +
            "\nMaxAvgMat=" + std::to_string(avg + 1) +
            "\nMinMostFreqMat=" + std::to_string(expected.mostFrequent) +
            "\nMaxMostFreqMat=" + std::to_string(expected.mostFrequent) + "\nProductIndex=2\n";
    auto s = Make<AvgMatSwitch>("[AvgMatSwitch]\nVerbose=1\n" + rows);
    EXPECT_EQ(s->SelectProduct(&image), 2u);
    char line[160];
    std::snprintf(line, sizeof line,
                  "NOTE: AvgMatSwitchImpl: Average Mat Value = %.2f  -  Most frequent Mat Value = "
                  "%d (count = %d)",
                  expected.average, expected.mostFrequent, expected.count);
    EXPECT_TRUE(HasTraceContaining(line)) << line;

    // No scratch image: -1, the out-of-memory line and event 13; the switch routes to 0.
    core_.hasPools = false;
    EXPECT_EQ(s->Evaluate(&image), -1);
    EXPECT_EQ(s->SelectProduct(&image), 0u);
    // Evaluate was called once directly and once more through SelectProduct, hence two lines.
    EXPECT_EQ(CountTraceContaining("ERROR: AvgMatSwitchImpl: Out of memory! (Images)."), 2u);
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised |= e.code == 13;
    EXPECT_TRUE(raised);
    // The library object outlives this test, so it is pointed away from the scratch folder before
    // that goes.
    library->LoadMatTables(L"C:\\none");
}

}  // namespace
