// The marquee stage's messages byte by byte, and its gate.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/stages/MarqueeProcessor.h"

using testsupport::CountTraceContaining;

namespace {

// The zero bytes come from a counted string, since a literal would end at the first of them, and
// \x01 is kept apart from "FF00" because F is a hex digit. The whole is 46 bytes long, a length on
// which Compose relies.
const std::string kHeader = std::string(5, '\0') + "\x01" + "FF00\x02" + "A0C197F" +
                            "201001012100123100002359" + "\xFF\xFF" + "11";
const std::string kClosing = std::string("\x03") + "FFFF\x04";

// Four bytes that open each field: 0x0F and the font code, then 0x10 and the colour code.
std::string Head(char font, char colour) { return std::string("\x0F") + font + "\x10" + colour; }

class MarqueeStageTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    void TearDown() override {
        stage.reset();
        for (ResultInfo* r : results) r->Release();
        image->Release();
    }
    void Make(const std::string& settings) {
        stage.reset();  // the settings file is shared while a stage holds it
        Write("Product.ini", "[Marquee]\nM=Marquee.ini\n");
        Write("Marquee.ini", settings);
        stage = std::make_unique<MarqueeProcessor>(folder.SystemPath(), L"Product.ini", nullptr,
                                                   nullptr);
    }
    // Expects the text as lines of [section] or key=value, each closed by a newline. The value is
    // whatever follows the first '='.
    void Write(const std::string& name, const std::string& text) {
        IniFile file(folder.SystemPath() + L"\\" + std::wstring(name.begin(), name.end()));
        std::string rest = text, section;
        while (!rest.empty()) {
            const std::string line = rest.substr(0, rest.find('\n'));
            rest = rest.substr(line.size() + 1);
            if (line[0] == '[') {
                section = line.substr(1, line.size() - 2);
                file.AddSection(std::wstring(section.begin(), section.end()));
                continue;
            }
            const size_t eq = line.find('=');
            file.WriteString(std::wstring(section.begin(), section.end()),
                             std::wstring(line.begin(), line.begin() + long(eq)),
                             std::wstring(line.begin() + long(eq) + 1, line.end()), true);
        }
        file.WriteFile();
    }
    // The description is only stored in values, in order of creation. Nothing is printed until a
    // test passes it to Compose in a list, so one stage can be tried with different lists.
    PhysicalValueDescription* Value(int id, const wchar_t* name, int printResult, int priority) {
        auto* d = new PhysicalValueDescription(&nodes, L"V" + std::to_wstring(id), nullptr);
        d->UniqueID = id;
        d->Name = name;
        d->Unit = L"%";
        d->PrintResult = printResult;
        d->PrintPriority = priority;
        d->PrintDecimalPlaces = 1;
        values.emplace_back(d);
        return d;
    }
    void Result(int id, double value) {
        auto* r = new ResultInfo();
        r->AddRef();
        r->AddRef();  // one for the image
        r->valueId = id;
        r->value = value;
        image->AddResultInfo(r);
        results.push_back(r);
    }
    // Returns the message without its zero padding. The search for the final 0x04 starts at 46,
    // behind the header; if there were none, npos + 1 would wrap to 0 and the result would be
    // empty. The last of the 256 bytes has to remain zero even for a full message.
    std::string Compose(const std::vector<PhysicalValueDescription*>& list,
                        MarqueeProcessor::StatisticFetch fetch = nullptr) {
        uint8_t bytes[256];
        stage->Compose(image, list, fetch, this, bytes);
        EXPECT_EQ(bytes[255], 0);
        const std::string all(reinterpret_cast<char*>(bytes), 256);
        return all.substr(0, all.find('\x04', 46) + 1);
    }

    testsupport::ScratchFolder folder{"marquee"};
    IniFile nodes{L"nodes.ini"};
    std::unique_ptr<MarqueeProcessor> stage;
    std::vector<std::unique_ptr<PhysicalValueDescription>> values;
    std::vector<ResultInfo*> results;
    ImageInfo* image = [] {
        auto* i = new ImageInfo();
        i->AddRef();
        return i;
    }();
};

TEST_F(MarqueeStageTest, HeaderFieldsValuesAndSeparators) {
    Make("[Marquee]\n");
    EXPECT_EQ(Compose({}), kHeader + kClosing);  // the bare header

    Make("[MarqueeString]\nA=1\nB=1\n[A]\nDisplayType=1\nDisplayString=Count:\nMarqueeTextSize=2\n"
         "MarqueeTextStyle=1\nMarqueeTextColor=1\n[B]\nDisplayType=5\nMarqueeTextStyle=5\n"
         "MarqueeTextColor=7\n");
    image->productCount = 12;
    // The literal is split before C, a hex digit. The three control characters become "___"; the
    // accented letter and the euro sign become the single bytes E9 and 80, as in Windows-1252; the
    // CJK character has no such byte and becomes '?'.
    image->barcode = L"AB\r\x02\x1D"
                     L"C\u00e9\u20ac\u4e00";  // control bytes and CJK
    PhysicalValueDescription* fat = Value(1, L"Fat", 1, 0);
    fat->PrintName = true;
    fat->PrintUnit = true;
    Value(2, L"Lean", 1, 5);
    Value(3, L"Missing", 1, 9);  // no result: no separator
    Result(1, 12.34);
    Result(2, 80.0);
    // With true the higher priority comes first, so Lean (5) precedes Fat (0). Missing (9) would
    // lead the list but has no result, and so leaves neither text nor separator.
    const auto list = OrderPrintValues({values[0].get(), values[1].get(), values[2].get()}, true);
    EXPECT_EQ(Compose(list), kHeader + Head('X', 'B') + "Count:12" + "\x7F" + Head('A', 'h') +
                                     "AB___C\xE9\x80?" + "\x7F" + Head('E', 'j') + "80.0" + "\x7F" +
                                     Head('E', 'j') + "Fat:12.3%" + kClosing);
}

TEST_F(MarqueeStageTest, LongTextsAreSkippedAndTheClosingAlwaysFits) {
    Make("[MarqueeString]\nA=1\nB=1\n[A]\nDisplayString=" + std::string(300, 'x') +
         "\n[B]\nDisplayString=" + std::string(190, 'y') + "\n");
    // The 300-character text is dropped as a whole, but its font and colour head and the separator
    // remain. The next field still fits: 46 + 4 + 1 + 4 + 190 + 6 = 251 bytes.
    const std::string bytes = Compose({});
    EXPECT_EQ(bytes, kHeader + Head('E', 'j') + "\x7F" + Head('E', 'j') + std::string(190, 'y') +
                             kClosing);
    // A field that fills the message to the end still leaves room for the closing bytes.
    Make("[MarqueeString]\nA=1\n[A]\nDisplayString=" + std::string(199, 'z') + "\n");
    const std::string full = Compose({});
    // 46 header bytes, a 4-byte head, 199 characters and 6 closing bytes fill 255 bytes, so the
    // closing starts at 249 and byte 255 stays zero.
    EXPECT_EQ(full.size(), 255u);
    EXPECT_EQ(full.substr(249), kClosing);
}

TEST_F(MarqueeStageTest, FontAndColourCodes) {
    // Size 0 starts at 'E' and style 3 moves on to 'H'. Size 2 gives 'X' for style 0 and for style
    // 9 alike. Style 5 at size 0, or size 4, ends at 'A'.
    struct Case {
        int size, style;
        char font;
    } fonts[] = {{0, 0, 'E'}, {0, 3, 'H'}, {1, 1, 'T'}, {2, 0, 'X'},
                 {2, 9, 'X'}, {0, 5, 'A'}, {4, 0, 'A'}};
    for (const Case& c : fonts) EXPECT_EQ(MarqueeProcessor::FontCode(c.size, c.style), c.font);
    const char colours[] = {'j', 'B', 'G', 'C', 'M', 'h', 'h'};
    // The last entry is tried with -1 in place of 6, so a negative colour must give the same 'h'
    // as colour 5.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(MarqueeProcessor::ColourCode(i == 6 ? -1 : i), colours[i]);
}

TEST_F(MarqueeStageTest, GateEnabledCountedAndOnceAfterReset) {
    // Without a machine every image that passes the gate is logged; the gate is what counts.
    const char* passed = "ERROR: MarqueeProcessor: Machine not found!";
    Make("[Marquee]\nEnabled=0\n");
    stage->DoProcess(image);
    EXPECT_EQ(CountTraceContaining(passed), 0u);

    // The trace is not cleared between the steps, so each count covers the test so far. With
    // condition 3 an image is held back until Reset has been called.
    Make("[Marquee]\nDisplayCondition=3\n");
    stage->DoProcess(image);
    EXPECT_EQ(CountTraceContaining(passed), 0u);
    stage->Reset();
    image->testImage = true;  // not counted: the reset stays pending
    stage->DoProcess(image);
    EXPECT_EQ(CountTraceContaining(passed), 0u);
    image->testImage = false;
    stage->DoProcess(image);
    // The image before this one used up the reset, so this call has to stay silent and the count
    // stays at 1.
    stage->DoProcess(image);
    EXPECT_EQ(CountTraceContaining(passed), 1u);  // once after the reset

    // The previous run's statistics with DisplayCondition 3.
    Value(4, L"Avg", 6, 0)->SetupPage = 5;
    Result(4, 1.0);
    // Each source has its own number: the result is 1.0, the mean 1.5, the current run's weighted
    // mean 3.5 and the previous run's 2.5. The 2.5 in the expected text therefore proves which of
    // them was printed.
    const auto fetch = [](void*, int32_t id, bool previous, StatisticInfo& info) {
        info.meanAll = 1.5;
        info.weightedMeanAll = previous ? 2.5 : 3.5;
        return id == 4;
    };
    EXPECT_EQ(Compose({values[0].get()}, fetch), kHeader + Head('E', 'j') + "2.5" + kClosing);
}

}  // namespace
