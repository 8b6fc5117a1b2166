// Physical value descriptions: identifiers, display and print settings, the chemical-lean
// subclasses and the limits record read from and written to the node and lane files.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <memory>

#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/config/testsupport/GraphFakes.h"

using cfgtest::FakeProcessor;
using cfgtest::ReadIniText;
using cfgtest::SharedIni;
using testsupport::HasTraceContaining;

namespace {

// Counts the notifications of one shared file while it lives.
class NotifyCounter : public IniObserver {
public:
    // The path is kept as a member because the release in the destructor must name the same file
    // and observer as this open. Without that release the manager would go on calling an object
    // that no longer exists.
    explicit NotifyCounter(const std::filesystem::path& path) : path_(cfgtest::SystemForm(path)) {
        GetIniManager()->OpenFile(path_, this);
    }
    ~NotifyCounter() { GetIniManager()->ReleaseFile(path_, this); }
    void OnIniFileChanged(IniFile*, void*) override { ++calls; }
    int calls = 0;

private:
    std::wstring path_;
};

// The fake processor stands for the producing node's owner. It supplies the two things a
// description needs from outside its node file: the open product file with the identifier counter,
// which starts at 7, and the path of the lane file.
class PhysicalValueTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        // The base class goes first, since the writes below need its configuration folder.
        ConfigFolderTest::SetUp();
        Write("Product.ini", "[Product]\nName=P\nUniqueID=0\nNextPhysicalValueID=7\n");
        Write("Lane.ini", "[Lane]\nName=L\nUniqueID=0\n[GVCLSettings]\nCLOffset=1.5\n");
        product_ = std::make_unique<SharedIni>(File("Product.ini"));
        processor_.productFile = product_->get();
        processor_.laneFilePath = cfgtest::SystemForm(File("Lane.ini"));
    }
    void TearDown() override {
        // Let go before the base class tears down. As a plain member it would be destroyed only
        // after TearDown, with the product file still open until then.
        product_.reset();
        ConfigFolderTest::TearDown();
    }
    std::unique_ptr<SharedIni> product_;
    FakeProcessor processor_;
};

// Result1 takes 7 and Result2 takes 8, which moves the counter to 9. Result3 brings its own 3 and
// draws nothing. Both the counter and the new identifiers must be on disk once the constructors
// return.
TEST_F(PhysicalValueTest, ValuesWithoutIdentifierTakeTheProductCounterWithoutNotifying) {
    Write("Node.ini", "[Result]\nResult1=Result\nResult2=Result\n[Result1]\nName=Weight\n[Result2]"
                      "\nName=Count\n"
                      "[Result3]\nName=Known\nUniqueID=3\n");
    SharedIni node(File("Node.ini"));
    // The counters are registered before the descriptions are built, because it is the
    // constructors that save; a notification sent by one of them would be counted.
    NotifyCounter productWatch(File("Product.ini"));
    NotifyCounter nodeWatch(File("Node.ini"));

    PhysicalValueDescription first(node.get(), L"Result1", &processor_);
    PhysicalValueDescription second(node.get(), L"Result2", &processor_);
    PhysicalValueDescription known(node.get(), L"Result3", &processor_);
    EXPECT_EQ(first.GetUniqueID(), 7);
    EXPECT_EQ(second.GetUniqueID(), 8);
    EXPECT_EQ(known.GetUniqueID(), 3);
    EXPECT_NE(ReadIniText(File("Product.ini")).find("NextPhysicalValueID=9\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("Node.ini")).find("[Result1]\nName=Weight\nUniqueID=7\n"),
              std::string::npos);
    EXPECT_NE(ReadIniText(File("Node.ini")).find("[Result2]\nName=Count\nUniqueID=8\n"),
              std::string::npos);
    // Neither count can be negative, so a sum of 0 means that both files were saved silently.
    EXPECT_EQ(productWatch.calls + nodeWatch.calls, 0);

    FakeProcessor withoutProduct;  // no product file: no identifier, nothing written
    Write("Other.ini", "[Result1]\nName=X\n");
    SharedIni other(File("Other.ini"));
    PhysicalValueDescription orphan(other.get(), L"Result1", &withoutProduct);
    EXPECT_EQ(orphan.GetUniqueID(), -1);
    EXPECT_EQ(ReadIniText(File("Other.ini")), "[Result1]\nName=X\n");
}

// [Off] and [On] carry the same font size and inkjet flag and differ in PrintResult. With 0 the
// font size and priority from the file are ignored and keep the members' initial 0 and -1, while
// the inkjet flag is taken. With 6 the font size and name flag are taken and the inkjet flag stays
// clear. A missing priority then reads as 0 and a missing font size as 20.
TEST_F(PhysicalValueTest, PrintSettingsAreReadOnlyWhenAValueIsPrinted) {
    Write("Node.ini",
          "[Off]\nUniqueID=0\nPrintResult=0\nPrintFontSize=30\nPrintPriority="
          "2\nPrintOnInkjetPrinter=1\n"
          "[On]\nUniqueID=1\nPrintResult=6\nPrintFontSize=30\nPrintName=1\nPrintOnInkjetPrinter=1\n"
          "[Defaults]\nUniqueID=2\nPrintResult=1\n");
    SharedIni node(File("Node.ini"));
    PhysicalValueDescription off(node.get(), L"Off", &processor_);
    PhysicalValueDescription on(node.get(), L"On", &processor_);
    PhysicalValueDescription defaults(node.get(), L"Defaults", &processor_);
    EXPECT_EQ(off.PrintFontSize, 0);
    EXPECT_EQ(off.PrintPriority, -1);
    EXPECT_TRUE(off.PrintOnInkjetPrinter);
    EXPECT_EQ(on.PrintFontSize, 30);
    EXPECT_EQ(on.PrintPriority, 0);
    EXPECT_TRUE(on.PrintName);
    EXPECT_FALSE(on.PrintOnInkjetPrinter);
    EXPECT_EQ(defaults.PrintFontSize, 20);
    EXPECT_EQ(defaults.SetupPage, PhysicalValueDescription::kNoSetupPage);
    EXPECT_EQ(defaults.Name, L"");

    // The members are set directly, as the GUI does it, and reach the file through WriteSettings.
    on.Name = L"Net weight";
    on.Unit = L"g";
    on.DecimalPlaces = 2;
    on.ShowOnXRaysImage = true;
    ASSERT_TRUE(on.WriteSettings());
    // Type and SetupPage are absent from [On], so their defaults are written out as well; 99999 is
    // kNoSetupPage.
    EXPECT_NE(ReadIniText(File("Node.ini"))
                      .find("Name=Net weight\nUnit=g\nDecimalPlaces=2\nType=0\nSetupPage=99999\n"
                            "ShowOnXRaysImage=1\n"),
              std::string::npos);
}

// Page and type come from the subclass, whatever the file says. Name and unit are defaults that
// the file may replace: the water section keeps its own "pct", and the lean section its "Lean".
// The weight section is different, as its Unit is a number that selects the text, 1 for "lbs" and
// 0 for "kg".
TEST_F(PhysicalValueTest, ChemicalLeanDescriptionsFixTheirPageAndUnit) {
    Write("Node.ini",
          "[FatResult]\nSetupPage=5\nUniqueID=0\n[ChemicalLeanResult]\nName=Lean\nUniqueID=1\n"
          "[WaterResult]\nUnit=pct\nUniqueID=2\n[ProteinResult]\nUniqueID=3\n"
          "[WeightResult]\nUnit=1\nUniqueID=4\n");
    SharedIni node(File("Node.ini"));
    FatDescription fat(node.get(), L"FatResult", &processor_);
    CLDescription cl(node.get(), L"ChemicalLeanResult", &processor_);
    WaterContentDescription water(node.get(), L"WaterResult", &processor_);
    ProteinDescription protein(node.get(), L"ProteinResult", &processor_);
    CLWeightDescription pounds(node.get(), L"WeightResult", &processor_);
    EXPECT_TRUE(HasTraceContaining("WARNING: FatDescription: Wrong SetupPageType 5!"));
    // The fat section stores page 5 while its subclass fixes 11, hence the warning. The other
    // sections have no SetupPage key, and a missing page must not warn, so the count stays at 1.
    EXPECT_EQ(testsupport::CountTraceContaining("Wrong SetupPageType"), 1u);
    struct Expect {
        const PhysicalValueDescription& d;
        int page, type;
        const wchar_t* name;
        const wchar_t* unit;
    };
    const Expect expected[] = {{fat, 11, 13, L"Fat", L"%"},
                               {cl, 5, 9, L"Lean", L"%"},
                               {water, 7, 11, L"Water Content", L"pct"},
                               {protein, 6, 10, L"Protein Content", L"%"},
                               {pounds, 8, 12, L"Weight", L"lbs"}};
    for (const Expect& e : expected) {
        EXPECT_EQ(e.d.SetupPage, e.page);
        EXPECT_EQ(e.d.Type, e.type);
        EXPECT_EQ(e.d.Name, e.name);
        EXPECT_EQ(e.d.Unit, e.unit);
    }
    // The section holds no limits, so the defaults show: 0 to 200 in pounds, and further down an
    // upper limit of 100 in kilograms.
    PhysicalValueLimits range;
    pounds.ReadLimits(range);
    EXPECT_EQ(range.Value(1), 0.0);
    EXPECT_EQ(range.Value(2), 200.0);

    node->WriteString(L"WeightResult", L"Unit", L"lbs", true);  // a text reads as 0: kilograms
    // A second description is built on the same section because the unit is settled at
    // construction; the first one keeps "lbs".
    CLWeightDescription kilograms(node.get(), L"WeightResult", &processor_);
    EXPECT_EQ(kilograms.Unit, L"kg");
    kilograms.ReadLimits(range);
    EXPECT_EQ(range.Value(2), 100.0);
}

// The node file starts without condition sections. Reading the limits is enough to add one of each
// kind, each listed under its kind's section and numbered 1.
TEST_F(PhysicalValueTest, ReadingWeightLimitsAddsTheMissingConditionSections) {
    Write("Node.ini",
          "[Result]\nResult1=Result\n[Result1]\nName=W\nType=0\nSetupPage=1\nUniqueID=0\n"
          "NominalWeight=500\n");
    SharedIni node(File("Node.ini"));
    PhysicalValueDescription weight(node.get(), L"Result1", &processor_);
    PhysicalValueLimits limits;
    weight.ReadLimits(limits);
    EXPECT_EQ(limits.SetupPage, 1);
    EXPECT_EQ(limits.Value(1), 500.0);
    EXPECT_FALSE(limits.objectWeights);
    EXPECT_EQ(node->GetKeyName(L"SetCondition", 0), std::wstring(L"SetCondition1"));
    EXPECT_EQ(node->GetKeyName(L"ObjectCondition", 0), std::wstring(L"ObjectCondition1"));
    // The new section holds the registered defaults of a set condition.
    EXPECT_GT(node->ReadDouble(L"SetCondition1", L"MaxAllObjectsSumWeight", 0.0), 1e308);

    // Two zones: only the lower limit rejects, the upper one is opened fully.
    limits.Value(2) = 480.0;
    // Registered after ReadLimits, so that changes made by adding the sections are not counted and
    // the 1 below belongs to WriteLimits alone.
    NotifyCounter watch(File("Node.ini"));
    ASSERT_TRUE(weight.WriteLimits(limits));
    EXPECT_EQ(watch.calls, 1);
    const std::string text = ReadIniText(File("Node.ini"));
    EXPECT_NE(text.find("MinAllObjectsSumWeight=480\n"), std::string::npos);
    // The largest finite double, written with 20 significant digits. A double needs 17 to read
    // back as the same value.
    EXPECT_NE(text.find("MaxAllObjectsSumWeight=1.7976931348623157081e+308\n"), std::string::npos);
}

// Each case fills the slots that its page uses, writes them, reads them into a fresh record and
// compares the raw bytes. Both records start out alike, so a slot that the page does not use has
// to come back as it was constructed.
TEST_F(PhysicalValueTest, WrittenLimitsReadBackUnchanged) {
    struct Case {
        int page, type;
        void (*fill)(PhysicalValueLimits&);
    };
    const Case cases[] = {
            {0, 1,
             [](PhysicalValueLimits& l) {
                 // Gives 1.5, 3.0 and so on up to 12.0. Values that differ within a case make two
                 // swapped slots show up. They are whole numbers or binary fractions, here as in
                 // the other cases, so a double holds them exactly and the byte comparison does
                 // not hang on rounding.
                 for (int i = 1; i <= 8; ++i) l.Value(i) = i * 1.5;
                 // Slot 9 is shared: the integer fills bytes 0 to 3, so the two flags start at
                 // byte 4.
                 l.Int(9, 0) = 25;
                 l.Byte(9, 4) = 1;
                 l.Byte(9, 5) = 1;
             }},
            {1, 4,
             [](PhysicalValueLimits& l) {
                 for (int i = 1; i <= 4; ++i) l.Value(i) = 100.0 + i;
             }},
            {2, 3,
             [](PhysicalValueLimits& l) {
                 l.Value(1) = 520;
                 l.Value(2) = 500;
                 l.Value(3) = 480;
                 l.Value(4) = 12;
                 l.Value(5) = 0.25;
             }},
            {3, 2,
             [](PhysicalValueLimits& l) {
                 // Runs down from 590 to 530, one distinct value for each of the seven slots.
                 for (int i = 1; i <= 7; ++i) l.Value(i) = 600 - 10 * i;
                 l.Byte(8, 0) = 1;
             }},
            {4, 6,
             [](PhysicalValueLimits& l) {
                 // Two integers share one slot, as halves 0 and 1.
                 l.Int(1, 0) = 7;
                 l.Int(1, 1) = 3;
             }},
            {10, 5,
             [](PhysicalValueLimits& l) {
                 for (int i = 1; i <= 8; ++i) l.Value(i) = 0.125 * i;
                 l.Byte(9, 0) = 1;
                 // Integer 1 is the upper half of the slot, bytes 4 to 7, and leaves the flag in
                 // byte 0 alone.
                 l.Int(9, 1) = 9;
                 // A cleared flag has to survive the trip too: a written 0 must not come back as a
                 // default of 1.
                 l.Byte(10, 0) = 0;
             }},
            {5, 9,
             [](PhysicalValueLimits& l) {
                 l.Value(1) = 70;
                 l.Value(2) = 90;
                 l.Value(3) = -2.5;
                 l.Value(4) = 1.25;
                 l.Int(5, 0) = 1;
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        // Type and page are stored as a fitting pair, since a type that does not belong to the
        // page would keep some of the limits from being written or read.
        Write("Node.ini", "[Result1]\nName=V\nUniqueID=0\nType=" + std::to_string(c.type) +
                                  "\nSetupPage=" + std::to_string(c.page) + "\n");
        // Replaces the fixture's lane file, which has a CLOffset of 1.5, so that lane values read
        // back further down come from WriteLimits.
        Write("Lane.ini", "[Lane]\nName=L\nUniqueID=0\n");
        SharedIni node(File("Node.ini"));
        SharedIni lane(File("Lane.ini"));
        PhysicalValueDescription value(node.get(), L"Result1", &processor_);
        PhysicalValueLimits written;
        written.SetupPage = c.page;
        c.fill(written);
        // Both counters start after the description is built, so they see nothing but the saves of
        // WriteLimits.
        NotifyCounter nodeWatch(File("Node.ini"));
        NotifyCounter laneWatch(File("Lane.ini"));
        ASSERT_TRUE(value.WriteLimits(written));
        // Page 5 keeps values in the lane file and saves that file last, so the notification moves
        // from the node file to the lane file.
        const bool chemicalLean = c.page == 5;
        EXPECT_EQ(nodeWatch.calls, chemicalLean ? 0 : 1);  // only the file written last notifies
        EXPECT_EQ(laneWatch.calls, chemicalLean ? 1 : 0);

        PhysicalValueLimits read;
        value.ReadLimits(read);
        EXPECT_EQ(read.SetupPage, c.page);
        EXPECT_EQ(std::memcmp(read.slots, written.slots, sizeof read.slots), 0);
        // No event may be raised, as each pair of page and type in the table fits; the test below
        // has one that does not and gets event 61.
        EXPECT_TRUE(testsupport::Events().empty());
    }
}

// Page 2 is paired with type 3 in the table above; here it meets type 7. The values that depend on
// the type are skipped in both directions, the rest of the page still works, and each call reports
// the mismatch.
TEST_F(PhysicalValueTest, ATypeThatDoesNotFitTheLimitsPageIsReported) {
    Write("Node.ini", "[Result1]\nName=Odd\nUniqueID=0\nType=7\nSetupPage=2\nNominalWeight=500\n["
                      "SetCondition]\n"
                      "SetCondition1=SetCondition\n[SetCondition1]\nMinAllObjectsSumWeight=1\n");
    SharedIni node(File("Node.ini"));
    PhysicalValueDescription odd(node.get(), L"Result1", &processor_);
    PhysicalValueLimits limits;
    // Negative markers that the file does not contain. Had the stored MinAllObjectsSumWeight=1
    // been read, it would have replaced one of them.
    limits.Value(1) = -1;
    limits.Value(3) = -3;
    odd.ReadLimits(limits);
    EXPECT_EQ(limits.Value(1), -1);  // limits untouched
    EXPECT_EQ(limits.Value(3), -3);
    EXPECT_EQ(limits.Value(2), 500);  // the page's other values are read
    EXPECT_TRUE(HasTraceContaining("WARNING: Physical Value 'Odd': Inconsistent Setup Page Type!"));
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, 61);

    limits.Value(2) = 510;
    // The save itself succeeds in spite of the mismatch: the nominal weight moves from 500 to 510
    // and the stored lower limit keeps its 1.
    ASSERT_TRUE(odd.WriteLimits(limits));
    const std::string text = ReadIniText(File("Node.ini"));
    EXPECT_NE(text.find("MinAllObjectsSumWeight=1\n"), std::string::npos);  // not written
    EXPECT_NE(text.find("NominalWeight=510\n"), std::string::npos);
    // The read raised the first event and the write the second.
    EXPECT_EQ(testsupport::Events().size(), 2u);
}

}  // namespace
