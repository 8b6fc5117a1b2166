// Setup switches on their own: product paths, the rebuild on a save, a product whose pipe
// cannot be made, and the barcode lookup.
#include <gtest/gtest.h>

#include <new>
#include <string>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/BarcodeSwitch.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Records the stops and starts a rebuild asks for; `running` says whether a loop ran.
class FakeSwitchLane : public SwitchLaneIfc {
public:
    int FindSetupByBarcode(const char*) override { return -1; }
    int GetCoreLaneIndex() override { return 0; }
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

// A barcode switch whose pipe for product `failing` cannot be allocated.
class StarvedSwitch : public BarcodeSwitch {
public:
    using BarcodeSwitch::BarcodeSwitch;
    int failing = -1;

protected:
    Pipe* NewPipe(const std::wstring& path) override {
        if (path.find(L"P" + std::to_wstring(failing)) != std::wstring::npos)
            throw std::bad_alloc();
        return BarcodeSwitch::NewPipe(path);
    }
};

class SetupSwitchTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        testsupport::ClearAll();
    }
    template <class T = BarcodeSwitch>
    std::unique_ptr<T> Make(const std::string& text) {
        Write("Switch.ini", text);
        // The folder without its backslash: the switch adds one.
        return std::make_unique<T>(Folder(), L"Switch.ini", &core_, 1, &pipeLane_, &lane_);
    }
    void Save() {
        const std::wstring path = Folder() + L"\\Switch.ini";
        IniFile* file = GetIniManager()->OpenFile(path);
        file->WriteFile(true, nullptr);
        GetIniManager()->ReleaseFile(path);
    }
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
    auto s = Make("[Product]\nZ=D:\\abs\\P0.ini\nA=\\abs\\P1.ini\nM=sub\\P2.ini\n");
    ASSERT_EQ(s->GetPipeCount(), 3u);
    EXPECT_EQ(s->GetPipe(0)->GetProductIniPath(), L"D:\\abs\\P0.ini");
    EXPECT_EQ(s->GetPipe(1)->GetProductIniPath(), L"\\abs\\P1.ini");
    EXPECT_EQ(s->GetPipe(2)->GetProductIniPath(), Folder() + L"\\sub\\P2.ini");
    EXPECT_EQ(s->GetPipe(3), nullptr);
    EXPECT_FALSE(s->HasMultiObjectRejectPipe());
    EXPECT_TRUE(lane_.calls.empty());  // building is no rebuild
}

TEST_F(SetupSwitchTest, ASaveStopsRebuildsAndRestartsOnlyARunningLoop) {
    auto s = Make("[Product]\na=P0.ini\n");
    Pipe* old = s->GetPipe(0);
    Save();
    EXPECT_EQ(lane_.calls, "stop;start;");
    EXPECT_NE(s->GetPipe(0), old);
    lane_.calls.clear();
    lane_.running = false;
    Save();
    EXPECT_EQ(lane_.calls, "stop;");
}

TEST_F(SetupSwitchTest, AProductWithoutAPipeKeepsItsIndex) {
    auto s = Make<StarvedSwitch>("[Product]\na=P0.ini\nb=P1.ini\nc=P2.ini\n"
                                 "[SwitchSettings]\nR=\n[R]\nBarcode=X\nOutput=1\n");
    s->failing = 1;
    Save();
    ASSERT_EQ(s->GetPipeCount(), 3u);
    EXPECT_EQ(s->GetPipe(1), nullptr);  // the lane treats it as an invalid index
    EXPECT_EQ(s->GetPipe(2)->GetProductIniPath(), Folder() + L"\\P2.ini");
    EXPECT_EQ(CountTraceContaining("ERROR: SetupSwitch: Out of memory! Could not create pipe."),
              1u);
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised |= e.code == 13;
    EXPECT_TRUE(raised);
    EXPECT_EQ(Select(*s, L"X"), 1);
}

TEST_F(SetupSwitchTest, BarcodeLookups) {
    struct Case {
        const char* settings;  // keys of [BarcodeSwitch]
        const char* entries;   // "barcode=product;..."
        const wchar_t* barcode;
        int product;
    };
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
        std::string text = std::string("[BarcodeSwitch]\n") + c.settings +
                           "[UnknownBarcode]\nOutput=9\n[SwitchSettings]\n";
        std::string rows;
        std::string entries = c.entries;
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
    EXPECT_EQ(CountTraceContaining("WARNING: BarcodeSwitch: BarcodePos -2 is negative, using 0."),
              1u);
    EXPECT_EQ(CountTraceContaining("WARNING: BarcodeSwitch: BarcodeDigits -1 is negative"), 1u);
}

TEST_F(SetupSwitchTest, VerboseLinesAndDuplicates) {
    auto s = Make("[BarcodeSwitch]\nVerbose=1\nBarcodePos=1\nBarcodeDigits=2\n"
                  "[UnknownBarcode]\nOutput=6\n[SwitchSettings]\nR1=a\nR2=b\nR3=c\n"
                  "[R1]\nBarcode=12\nOutput=3\n[R2]\nBarcode=77\nOutput=4\n"
                  "[R3]\nBarcode=12\nOutput=5\n");
    EXPECT_EQ(CountTraceContaining("WARNING: Barcode 12 used multiple times, using output 3"), 1u);
    EXPECT_FALSE(HasTraceContaining("using output 5"));
    EXPECT_EQ(Select(*s, L"012"), 3);
    EXPECT_TRUE(HasTraceContaining("BarcodeSwitchImpl: barcode 012 (12) image routed to output 3"));
    EXPECT_EQ(Select(*s, L"0"), 6);
    EXPECT_TRUE(HasTraceContaining("WARNING: BarcodeSwitchImpl: '0' - barcode too short"));
    EXPECT_EQ(Select(*s, L"099"), 6);
    EXPECT_TRUE(HasTraceContaining("WARNING: BarcodeSwitchImpl: '99' - unknown barcode"));
    EXPECT_EQ(s->GetDefaultProduct(), 6);
}

TEST_F(SetupSwitchTest, MoreThan5000BarcodesAreCut) {
    std::string keys = "[SwitchSettings]\n", rows;
    for (int i = 0; i < 6000; ++i) {
        keys += "R" + std::to_string(i) + "=\n";
        rows += "[R" + std::to_string(i) + "]\nBarcode=B" + std::to_string(i) +
                "\nOutput=" + std::to_string(i % 7) + "\n";
    }
    auto s = Make("[UnknownBarcode]\nOutput=8\n" + keys + rows);
    EXPECT_EQ(CountTraceContaining("BarcodeSwitch: Setting number of used barcodes to 5000"), 1u);
    EXPECT_EQ(s->GetCount(), 5000u);
    EXPECT_EQ(Select(*s, L"B4999"), 4999 % 7);
    EXPECT_EQ(Select(*s, L"B5000"), 8);
}

}  // namespace
