// The inkjet stage's print strings per printer type, its single-value form and its
// printer table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/stages/InkjetPrinterProcessor.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

// Lane stub that hands the stage nothing but a file path. It reports no batch manager, and its
// argument getter and RunOutputs leave everything untouched, so what a test sees comes from the
// files that Make wrote.
class FolderLane final : public PipeLaneIfc {
public:
    explicit FolderLane(std::wstring path) : path_(std::move(path)) {}
    std::wstring GetLaneName() override { return L"Lane 1"; }
    std::wstring GetLaneFilePath() override { return path_; }
    bool HasBatchManager() override { return false; }
    void GetBatchManagerArgs(std::wstring&, std::wstring&) override {}
    void RunOutputs(ImageInfo*) override {}

private:
    std::wstring path_;
};

// The stage with its values given by the test in place of a pipe's operators.
class ValuesInkjet : public InkjetPrinterProcessor {
public:
    using InkjetPrinterProcessor::InkjetPrinterProcessor;
    // Raw pointers that the fixture's owned vector keeps alive. The set sorts them by address, so
    // the order of insertion says nothing about the order in which values reach the stage.
    std::set<PhysicalValueDescription*> values;

protected:
    std::set<PhysicalValueDescription*> CollectValues() const override { return values; }
};

class InkjetStageTest : public ::testing::Test {
protected:
    void SetUp() override { testsupport::ClearAll(); }
    void TearDown() override {
        // The stage goes before the records it composed from. Result took two references on each
        // record: one is given back here, the other belongs to the image, which is released last.
        stage.reset();
        for (ResultInfo* r : results) r->Release();
        image->Release();
    }
    // Turns a small ini text into a file on disk. Each line has to end in a newline and be either
    // a section header or key=value; a blank line or a key without '=' breaks the iterator
    // arithmetic below. Characters are widened one by one, so the text must stay ASCII.
    void Write(const std::string& name, const std::string& text) {
        IniFile file(folder.SystemPath() + L"\\" + std::wstring(name.begin(), name.end()));
        std::string rest = text, section;
        while (!rest.empty()) {
            const std::string line = rest.substr(0, rest.find('\n'));
            // Steps over the line and its newline. On a last line without a newline, size() + 1
            // lies past the end and substr throws.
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
    // Writes the two file chains the stage follows: Product.ini names Inkjet.ini, and lane.ini
    // names Printers.ini. They must be on disk before the constructor runs. Each call gives a
    // stage with an empty value set, while image and its results carry over.
    void Make(const std::string& settings,
              const std::string& printers = "[InkjetPrinterSection]\nP=1\n[P]\nCOM-Port=11\n") {
        stage.reset();  // the files are shared while a stage holds them
        Write("Product.ini", "[Product]\nName=Mince\n[InkjetPrinter]\nI=Inkjet.ini\n");
        Write("Inkjet.ini", settings);
        Write("lane.ini", "[InkjetPrinterSystem]\nS=Printers.ini\n");
        Write("Printers.ini", printers);
        lane = std::make_unique<FolderLane>(folder.SystemPath() + L"\\lane.ini");
        stage = std::make_unique<ValuesInkjet>(folder.SystemPath(), L"Product.ini", nullptr,
                                               nullptr, lane.get(), nullptr, nullptr);
    }
    // Needs a stage from Make, because the description is inserted into that stage's set. After
    // another Make the object still lives in owned but no longer takes part in printing.
    PhysicalValueDescription* Value(int id, const wchar_t* name, int priority) {
        auto* d = new PhysicalValueDescription(&nodes, L"V" + std::to_wstring(id), nullptr);
        d->UniqueID = id;
        d->Name = name;
        d->Unit = L"%";
        d->PrintResult = 1;
        d->PrintPriority = priority;
        d->PrintDecimalPlaces = 1;
        d->PrintFontSize = 20;
        owned.emplace_back(d);
        stage->values.insert(d);
        return d;
    }
    void Result(int id, double value) {
        auto* r = new ResultInfo();
        r->AddRef();
        r->AddRef();
        r->valueId = id;
        r->value = value;
        image->AddResultInfo(r);
        results.push_back(r);
    }

    testsupport::ScratchFolder folder{"inkjet"};
    IniFile nodes{L"nodes.ini"};
    std::unique_ptr<FolderLane> lane;
    std::unique_ptr<ValuesInkjet> stage;
    std::vector<std::unique_ptr<PhysicalValueDescription>> owned;
    std::vector<ResultInfo*> results;
    // Starts with one reference held by the fixture, which TearDown gives back.
    ImageInfo* image = [] {
        auto* i = new ImageInfo();
        i->AddRef();
        return i;
    }();
};

TEST_F(InkjetStageTest, SimpleSerialLabelsSeparatorAndValues) {
    // The separator is given as a character code: 59 is ';'. It follows each label and value, the
    // last one included, so the expected string has ';' directly before the closing 0x03.
    Make("[InkjetPrinter]\nPrinterType=0\nLabel Separator=59\n[PrintLabel]\nA=1\nB=1\n"
         "[A]\nLabelType=0\nLabelString=LOT\n[B]\nLabelType=5\nLabelString=BC\n");
    image->barcode = L"12\r34\x1D";  // control bytes would be commands to the printer
    PhysicalValueDescription* fat = Value(1, L"Fat", 0);
    fat->PrintName = true;
    fat->PrintUnit = true;
    Value(2, L"Lean", 3);
    Result(1, 12.34);
    Result(2, 80.0);
    EXPECT_EQ(stage->Compose(image), "\x02LOT ;BC 12_34_;Fat: 12.3%;80.0;\x03");
}

TEST_F(InkjetStageTest, DatamaxRecordsPositionsAndAFullString) {
    for (int unit : {0, 1}) {
        Make("[InkjetPrinter]\nPrinterType=1\nBottomOffset=50\nLeftOffset=30\nPrinterUnit=" +
             std::to_string(unit) +
             "\n[PrintLabel]\nA=1\nB=1\nC=1\n[A]\nLabelType=0\nLabelString=ABC\n"
             "[B]\nLabelType=0\nLabelString=DEF\n[C]\nLabelType=0\nLabelString=GHI\n"
             "LabelFontSize=12\n");
        // From the last label up: GHI's font is too small for a record.
        const std::string next = unit == 0 ? "0084" : "0137";
        EXPECT_EQ(stage->Compose(image), "\x02L\rD11\rQ0001\r"
                                         "1911S0100500030P020P020DEF \r"
                                         "1911S01" +
                                                 next +
                                                 "0030P020P020ABC \r"
                                                 "E\r");
    }
    // Eight records of 126 bytes leave 2 bytes: no room for the closing "E\r".
    std::string labels = "[InkjetPrinter]\nPrinterType=1\n[PrintLabel]\n";
    for (int i = 0; i < 8; ++i) labels += "L" + std::to_string(i) + "=1\n";
    // A record is 23 bytes of codes and position, the text, then a space and a carriage return, so
    // 101 characters make 126 bytes. L0 has one character more and, as records run from the last
    // label up, its 127 bytes come last.
    for (int i = 0; i < 8; ++i)
        labels += "[L" + std::to_string(i) + "]\nLabelType=0\nLabelFontSize=16\nLabelString=" +
                  std::string(i == 0 ? 102 : 101, char('a' + i)) + "\n";
    Make(labels);
    const std::string full = stage->Compose(image);
    // 13 header bytes, seven records of 126 and one of 127 give 1022 bytes. The text must end with
    // L0's record and not with half of the closing.
    EXPECT_EQ(full.size(), 13u + 7 * 126 + 127);
    EXPECT_EQ(full.substr(full.size() - 3), "a \r");
}

TEST_F(InkjetStageTest, MarqueeRowsAndLongLines) {
    // Three labels and a printable value compete for the rows, but just the first two labels are
    // expected: rows 0101 and 0102. THREE and Fat are left out. Label type 9 adds the batch
    // number, giving "Batch 7".
    Make("[InkjetPrinter]\nPrinterType=2\nMarqueeFontSize=1\nMarqueeFontColor=3\n"
         "[PrintLabel]\nA=1\nB=1\nC=1\n[A]\nLabelType=0\nLabelString=ONE\n"
         "[B]\nLabelType=9\nLabelString=Batch\n[C]\nLabelType=0\nLabelString=THREE\n");
    image->batchNumber = 7;
    Value(1, L"Fat", 0);
    Result(1, 1.0);
    EXPECT_EQ(stage->Compose(image), "\x02"
                                     "0101\x1BTX11R1A3P1F[ONE ]\x04\x1D"
                                     "\x02"
                                     "0102\x1BTX11R1A3P1F[Batch 7]\x04\x1D");
    Make("[InkjetPrinter]\nPrinterType=2\n[PrintLabel]\nA=1\n[A]\nLabelType=0\nLabelString=" +
         std::string(200, 'x') + "\n");
    // The 200 characters are cut so that 127 bytes remain with the carriage return still last; the
    // cut is also reported in the trace.
    const std::string cut = stage->Compose(image);
    EXPECT_EQ(cut.size(), 127u);
    EXPECT_EQ(cut.back(), '\r');
    EXPECT_TRUE(HasTraceContaining("Warning: Inkjet Printer string truncated because string "
                                   "component is longer than 128!"));
}

TEST_F(InkjetStageTest, SingleValuePrinterTableAndTransferTime) {
    // No PrinterType is given, which reads back as -1. P has no COM port and still counts as a
    // printer. The blank at the end of LeadingString does not appear in the expected output.
    Make("[InkjetPrinter]\nLeadingString=CL \n",
         "[InkjetPrinterSection]\nP=1\nQ=1\n[P]\nDistance=300\n[Q]\nCOM-Port=2\n");
    EXPECT_EQ(stage->GetSettings().printerType, -1);
    EXPECT_EQ(stage->GetPrinterCount(), 2);
    Value(9, L"Other", 0)->PrintOnInkjetPrinter = true;
    PhysicalValueDescription* cl = Value(4, L"CL", 0);
    cl->PrintOnInkjetPrinter = true;
    // The single-value form rounds with DecimalPlaces, not with the PrintDecimalPlaces of 1 set by
    // Value: 81.234 becomes 81.23.
    cl->DecimalPlaces = 2;
    Result(4, 81.234);
    Result(9, 5.0);
    // The literal is split after \x02 because the C that follows is a hex digit and would be read
    // as part of the escape.
    EXPECT_EQ(stage->SingleValue(image), "\x02"
                                         "CL81.23%\x03");  // the lowest UniqueID

    // Printed at the printer's distance plus the region's first line and its belt position.
    pipetest::TestCore core(1, 4, nullptr);
    ImageInfo* cut = pipetest::MakeImage(core.pools, 1);
    ImageData* view = cut->GetImage(0);
    for (uint32_t line = 0; line < view->GetLines(); ++line)
        view->GetBeltPositions()[line] = 5000 + int(line);
    // Each line's position is 5000 plus its index, so the sum shows which line was read: firstLine
    // + boundaryLines. The 300 is the Distance of P, the first printer, as no PrinterIdx is set.
    EXPECT_EQ(stage->PrintPosition(cut),
              300 + view->firstLine + 5000 + view->firstLine + view->boundaryLines);
    // This image is not the fixture's, so it is released by hand while core and its pools still
    // exist.
    cut->Release();

    // Two printers are configured and indexes count from 0, so 2 is the first index out of range.
    Make("[InkjetPrinter]\nPrinterIdx=2\n",
         "[InkjetPrinterSection]\nP=1\nQ=1\n[P]\nCOM-Port=11\n[Q]\nCOM-Port=12\n");
    EXPECT_TRUE(HasTraceContaining("Inkjet-printer index exceeds number of configured inkjet "
                                   "printers in the InkjetPrinterConfig!"));

    InkjetPrinterSettings printer;
    // One byte takes ten bits on the line: 100 bytes are 1000 bits, and 1000 / 9600 s is 104.17
    // ms.
    printer.baudRate = 9600;
    EXPECT_NEAR(InkjetPrinterProcessor::TransferTimeMs(printer, 100), 104.17, 0.005);
}

}  // namespace
