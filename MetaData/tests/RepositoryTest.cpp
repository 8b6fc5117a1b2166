// The repository's lookups, the registered content and the text documentation.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "MetaData/MetaData.h"
#include "platform/text/Text.h"

namespace {

// One parameter shared by all the made-up sections. The chain tests look at section names and
// counts alone, so its content does not matter there.
const ParameterMetaData kP[] = {{L"A", PT_Int, 1, 0, 9, nullptr, nullptr, 0, nullptr}};
// The first letter of each section name tells which class of the chain brought it in, which makes
// the expected order easy to read.
const SectionMetaData kBaseSections[] = {{L"B0", kP, 1, nullptr}, {L"B1", kP, 1, nullptr}};
const SectionMetaData kMidSections[] = {{L"M0", kP, 1, nullptr}};
const SectionMetaData kOwnSections[] = {{L"O0", kP, 1, nullptr}, {L"O1", kP, 1, nullptr}};
// Two types are the smallest number that counts as multiple for a repeatable section.
const wchar_t* const kTwoTypes[] = {L"X", L"Y"};
// The two pins differ in their third field: the second one names the section type Extra, the first
// has none.
const NodePinMetaData kOut[] = {{L"Out", L"ImageData", nullptr}, {L"More", L"ImageData", L"Extra"}};

// Returns the whole text documentation as one string. WriteText needs a FILE, so the text takes a
// detour through a temporary file, which the C library deletes when it is closed.
std::string TextDump(const MetaDataRepository& repository) {
    FILE* f = std::tmpfile();
    // An expectation, not an assertion: the ASSERT macros leave through a plain return and do not
    // compile in a function that returns a string. The version given here comes back in the first
    // line that the dump test expects.
    EXPECT_TRUE(repository.WriteText(f, L"4.1.2"));
    std::fflush(f);
    // C requires a flush or a repositioning between writing and reading the same stream, and the
    // read has to start at the first byte.
    std::rewind(f);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    std::fclose(f);
    return out;
}

// Splits the text into a set for quick lookup of whole lines. The order of the lines and any
// repeats are lost, so a test built on this can prove that a line is present but not where or how
// often.
std::set<std::string> Lines(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

// The parameter of the class (its base classes included), none when it has no such one.
const ParameterMetaData* FindParameter(const MetaDataRepository& r, const wchar_t* cls,
                                       const wchar_t* sectionName, const wchar_t* key) {
    const ClassMetaData* meta = r.FindClass(cls);
    if (!meta) return nullptr;
    // GetSectionCount and GetSection cover the base classes too, root first, so inherited sections
    // are searched before the class's own.
    for (int s = 0; s < meta->GetSectionCount(); ++s) {
        const SectionMetaData* section = meta->GetSection(s);
        // A section of the right name without the key does not end the search, so a later section
        // of the same name still gets its turn.
        if (std::wstring(section->name) != sectionName) continue;
        for (int i = 0; i < section->parameterCount; ++i)
            if (std::wstring(section->parameters[i].name) == key) return &section->parameters[i];
    }
    return nullptr;
}

}  // namespace

// Three classes in a chain give 2 + 1 + 2 = 5 sections for the most derived one, with those of the
// root in front. Code that uses a section index depends on this order.
TEST(MetaDataRepository, IndexesWalkTheBaseChainRootFirst) {
    MetaDataRepository r;
    // Registered from the most derived class down to the root, so each base is still unknown when
    // its name is given. The chain therefore must not depend on the order of registration.
    ASSERT_TRUE(r.AddMetaData(L"Own", kOwnSections, 2, nullptr, 0, nullptr, 0, L"Mid"));
    ASSERT_TRUE(r.AddMetaData(L"Mid", kMidSections, 1, nullptr, 0, nullptr, 0, L"Base"));
    ASSERT_TRUE(r.AddMetaData(L"Base", kBaseSections, 2, nullptr, 0, nullptr, 0, L""));
    ASSERT_TRUE(r.AddMetaData(L"Empty", nullptr, 0, nullptr, 0, nullptr, 0, L""));
    // The base name is nowhere registered. Registration accepts that, and the class is left with
    // its own two sections.
    ASSERT_TRUE(r.AddMetaData(L"Orphan", kOwnSections, 2, nullptr, 0, nullptr, 0, L"NotThere"));

    const ClassMetaData* own = r.FindClass(L"Own");
    ASSERT_NE(own, nullptr);
    // Asserted before the loop, because the loop dereferences the result of GetSection for the
    // indexes 0 to 4.
    ASSERT_EQ(own->GetSectionCount(), 5);
    const wchar_t* expected[] = {L"B0", L"B1", L"M0", L"O0", L"O1"};
    for (int i = 0; i < 5; ++i) EXPECT_STREQ(own->GetSection(i)->name, expected[i]) << i;
    // One past the last section and one before the first both give null instead of reading outside
    // the tables.
    EXPECT_EQ(own->GetSection(5), nullptr);
    EXPECT_EQ(own->GetSection(-1), nullptr);

    const ClassMetaData* empty = r.FindClass(L"Empty");
    // Counts are not negative, so a sum of 0 means that all three are 0.
    EXPECT_EQ(empty->GetSectionCount() + empty->GetSubModuleListCount() +
                      empty->GetRepeatableSectionCount(),
              0);
    EXPECT_EQ(empty->GetSection(0), nullptr);
    EXPECT_EQ(empty->GetRepeatableSection(0), nullptr);
    EXPECT_EQ(r.FindClass(L"Orphan")->GetSectionCount(), 2);  // an unknown base adds nothing
    EXPECT_EQ(r.FindClass(L"own"), nullptr);                  // names compare exactly
}

TEST(MetaDataRepository, DuplicatesAndMultiTypeSectionsWarnOnce) {
    testsupport::ClearTrace();
    MetaDataRepository r;
    // Not const, because AddMetaData changes the array it is given. Both sections have two types,
    // but S already has showInTree set and R does not, so one warning is expected from two
    // sections.
    RepeatableSectionMetaData reps[] = {{L"R", kTwoTypes, 2, 0, 3, 0, nullptr},
                                        {L"S", kTwoTypes, 2, 0, 3, 1, nullptr}};
    ASSERT_TRUE(r.AddMetaData(L"Lane", kOwnSections, 2, nullptr, 0, reps, 2, L""));
    // The flag is corrected in the caller's own array, from 0 to 1, and not just in a copy.
    EXPECT_EQ(reps[0].showInTree, 1);
    EXPECT_EQ(testsupport::CountTraceContaining("with multiple types will be shown in tree"), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: AddMetaData: Repeatable Section 'R' with multiple types"));

    // The second registration under the name brings one section instead of two, so the count read
    // at the end tells which of the two was kept.
    EXPECT_FALSE(r.AddMetaData(L"Lane", kMidSections, 1, nullptr, 0, nullptr, 0, L""));
    EXPECT_EQ(testsupport::CountTraceContaining("WARNING: Duplicate meta data registered (Lane)!"),
              1u);
    EXPECT_EQ(r.FindClass(L"Lane")->GetSectionCount(), 2);  // the first registration stays
}

// FindNodeType answers for a name it does not know with the entry called Unknown, once there is
// one. Until then it returns null, so callers have to be ready for both.
TEST(MetaDataRepository, UnknownNodeTypesFallBackToUnknown) {
    MetaDataRepository r;
    ASSERT_TRUE(r.AddNodeMetaData(L"Filter", nullptr, 0, kOut, 2));
    EXPECT_EQ(r.FindNodeType(L"Missing"), nullptr);  // "Unknown" not registered
    EXPECT_EQ(r.FindNodeType(L"Unknown"), nullptr);
    ASSERT_TRUE(r.AddNodeMetaData(L"Unknown", nullptr, 0, nullptr, 0));
    // This result is the yardstick for the next lookup: the fallback must give the very same
    // object, not an equal one.
    const NodeMetaData* unknown = r.FindNodeType(L"Unknown");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(r.FindNodeType(L"Missing"), unknown);
    // A second Filter without pins is refused. Had it replaced the first, the pin count checked
    // below would be 0 instead of 2.
    EXPECT_FALSE(r.AddNodeMetaData(L"Filter", nullptr, 0, nullptr, 0));

    const NodeMetaData* filter = r.FindNodeType(L"Filter");
    EXPECT_EQ(filter->GetCount(), 2);
    // Filter was registered without inputs, so even index 0 is outside the range and gives null.
    EXPECT_EQ(filter->GetInputDescription(0), nullptr);
    // Pin 0 has no section type, pin 1 has Extra. The two checks after this one show that inputs
    // and outputs are searched separately.
    EXPECT_STREQ(filter->GetOutputSectionType(1), L"Extra");
    EXPECT_TRUE(filter->HasOutputSectionType(L"Extra"));
    EXPECT_FALSE(filter->HasInputSectionType(L"Extra"));
    EXPECT_EQ(r.GetNodeTypeName(0), L"Filter");
    EXPECT_EQ(r.GetNodeTypeName(1), L"Unknown");
    // An index past the last node type gives an empty name.
    EXPECT_EQ(r.GetNodeTypeName(2), L"");
}

// Walks the complete registered content and checks the totals and the links between the tables.
// The totals are fixed numbers, so adding or removing a class, node type, section or parameter
// means changing them here as well.
TEST(Registrations, CountsMatchTheRegisteredTables) {
    const MetaDataRepository* r = GetMetaDataRepository();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->GetClassCount(), 140);
    EXPECT_EQ(r->GetNodeTypeCount(), 54);
    int ownSections = 0, ownParameters = 0;
    for (const auto& [name, meta] : r->Classes()) {
        const ClassMetaData* base = meta->GetBase();
        // A class either names no base or names one that is registered. A misspelt base name would
        // otherwise go unnoticed, since an unknown base simply adds no sections.
        EXPECT_TRUE(meta->GetBaseClassName().empty() || base)
                << "unregistered base of " << plat::WideToUtf8(name);
        // The section count of a class includes what it inherits. Taking off the count of the base
        // leaves its own share, so a base section is counted once however many classes derive from
        // it. With the chain of the first test, Own gives 5 - 3 = 2.
        const int inheritedSections = base ? base->GetSectionCount() : 0;
        ownSections += meta->GetSectionCount() - inheritedSections;
        // Inherited sections come first, so the class's own ones begin at the index that equals
        // the base's count.
        for (int s = inheritedSections; s < meta->GetSectionCount(); ++s)
            ownParameters += meta->GetSection(s)->parameterCount;
        // Every kind of sub-module and every instance type is itself registered.
        for (int i = 0; i < meta->GetSubModuleListCount(); ++i) {
            const SubModuleMetaData* list = meta->GetSubModuleList(i);
            // A list without types stands for a single kind, and then its own name must be a
            // registered class. With types, the name can be a mere caption and the types are what
            // has to be registered.
            if (list->typeCount == 0) { EXPECT_NE(r->FindClass(list->name), nullptr); }
            for (int t = 0; t < list->typeCount; ++t)
                EXPECT_NE(r->FindClass(list->types[t]), nullptr);
        }
        for (int i = 0; i < meta->GetRepeatableSectionCount(); ++i) {
            const RepeatableSectionMetaData* rep = meta->GetRepeatableSection(i);
            for (int t = 0; t < rep->typeCount; ++t)
                EXPECT_NE(r->FindClass(rep->types[t]), nullptr);
            // The same rule that AddMetaData enforces with its warning, checked here on the
            // registered content: a section with two or more types is shown in the tree.
            EXPECT_TRUE(rep->typeCount < 2 || rep->showInTree);
        }
    }
    // Sums over all classes without the inherited share. Using the inclusive counts would give a
    // higher number that shifts whenever a base class gains a section.
    EXPECT_EQ(ownSections, 233);
    EXPECT_EQ(ownParameters, 1209);

    const ClassMetaData* oaf = r->FindClass(L"ObjectAnalyserFilter");
    // Five sections from a chain of classes: the root's section is at index 0 and the class's own
    // at index 4.
    ASSERT_EQ(oaf->GetSectionCount(), 5);
    EXPECT_STREQ(oaf->GetSection(0)->name, L"TessaroNode");
    EXPECT_STREQ(oaf->GetSection(1)->name, L"ObjectAnalyser");
    EXPECT_STREQ(oaf->GetSection(4)->name, L"ObjectAnalyserFilter");
    EXPECT_EQ(r->FindClass(L"Machine")->GetSectionCount(), 20);
    // Each section carries its own help text.
    const ClassMetaData* cl = r->FindClass(L"CLSettings");
    EXPECT_STREQ(cl->GetSection(0)->description,
                 L"Common settings for the chemical lean operator (valid for all lanes).");
    EXPECT_STREQ(cl->GetSection(1)->description, L"Calibration behavior.");
    // MorphVoid's own Mode offers the operators, not the layer choices of [DualEnergy].
    const ParameterMetaData& voidMode = r->FindClass(L"MorphVoid")->GetSection(3)->parameters[3];
    // The parameter is reached by position, so this name check guards the lines after it: a table
    // that has been reordered stops the test here instead of comparing another parameter.
    ASSERT_STREQ(voidMode.name, L"Mode");
    ASSERT_EQ(voidMode.choiceCount, 4);
    EXPECT_STREQ(voidMode.choices[3].name, L"Average");
    // The value of a choice is not its index. The fourth entry, at index 3, has the value 5.
    EXPECT_EQ(voidMode.choices[3].value, 5);

    const NodeMetaData* start = r->FindNodeType(L"StartNode");
    EXPECT_EQ(start->GetInputDescription(0), nullptr);
    // Pin indexes start at 0 while the names count from 1, so index 3 is View 4.
    EXPECT_STREQ(start->GetOutputDescription(3)->name, L"View 4");
    EXPECT_TRUE(r->FindNodeType(L"ObjectInfoJoin")->HasInputSectionType(L"ObjectInfoJoinInput"));
    EXPECT_FALSE(r->FindNodeType(L"ObjectAnalyser")->HasInputSectionType(L"ObjectInfoJoinInput"));
    // A name can be registered once and has its own entry then, so two names that give the same
    // object show the fallback at work.
    EXPECT_EQ(r->FindNodeType(L"Experimental01"), r->FindNodeType(L"Unknown"));
    // The dump test below lists BarcodeSwitch among the values of Setup's entry with the count 0 -
    // 1, which agrees with the maximum of 1 here.
    EXPECT_EQ(r->FindClass(L"Setup")->FindSubModuleList(L"BarcodeSwitch")->maxCount, 1);
}

// Choice lists named by the code that reads the keys: count, one entry and the default's entry.
TEST(Registrations, ChoiceListsCarryTheReadersNames) {
    // One choice list: its length, then a sample entry given by index, name and value, then the
    // name of the default entry. Index and value are separate columns because they often differ:
    // IOB X74 stands at index 7 with the value 10.
    struct Case {
        const wchar_t* cls;
        const wchar_t* section;
        const wchar_t* key;
        int count;
        int index;
        const wchar_t* name;
        int value;
        const wchar_t* defaultName;
    };
    // The class and the section are often different names, as with Machine and Database, so both
    // are needed to find a key. In each row the index is below the count, which makes the access
    // further down valid once the count is confirmed.
    const Case cases[] = {
            {L"SickBarcodeReader", L"SickBarcodeReader", L"ClearBarcodeBufferOnInputSignal", 8, 7,
             L"IOB X74", 10, L"None"},
            {L"SickBarcodeReader", L"SickBarcodeReader", L"ClearBarcodeBufferOnAcquisitionStop", 2,
             0, L"On", 1, L"Off"},
            {L"SickBarcodeReader", L"CommunicationParameters", L"Parity", 5, 1, L"Even", 2,
             L"No Parity"},
            {L"InkjetPrinter", L"InkjetPrinter", L"Label Separator", 7, 5, L"Semicolon ;", 59,
             L"None"},
            {L"InkjetPrinter", L"InkjetPrinter", L"PrinterResolution", 4, 3, L"600 dpi", 600,
             L"203 dpi"},
            {L"PrintLabel", L"PrintLabel", L"LabelType", 16, 8, L"Date & Time", 8, L"String"},
            {L"MarqueeString", L"MarqueeString", L"DisplayType", 16, 15, L"Reject-Bank", 15,
             L"String"},
            {L"WeightNode", L"FillerFeedback", L"NegFeedbackPort", 26, 4, L"EXB X35", 5,
             L"IOB X31"},
            {L"WeightNode", L"FillerFeedback", L"PosFeedbackPort", 26, 25, L"EXB X56", 26,
             L"IOB X27"},
            {L"GuiSettings", L"GuiSettings", L"Language", 31, 11, L"French, Canada (FRC)", 3084,
             L"English"},
            {L"Machine", L"Database", L"SaveImages", 4, 3, L"All Images", 3, L"Disabled"},
            {L"Machine", L"Database", L"StoreData", 3, 1, L"Accept-data", 1, L"All data"},
            {L"FrequencyDrive", L"FrequencyDrive", L"VFD Model", 2, 0, L"Moeller DF51", 1,
             L"Hitachi WJ200"},
    };
    const MetaDataRepository* r = GetMetaDataRepository();
    for (const Case& c : cases) {
        const std::string what = plat::WideToUtf8(c.cls) + "/" + plat::WideToUtf8(c.key);
        const ParameterMetaData* p = FindParameter(*r, c.cls, c.section, c.key);
        // A failed assertion ends the whole test, so the rows after a missing parameter are not
        // examined until that one is found again.
        ASSERT_NE(p, nullptr) << what;
        ASSERT_EQ(p->choiceCount, c.count) << what;
        // A choice parameter has -1 for both limits, meaning no numeric range. A real range would
        // be a different kind of entry, such as the 0 .. 9 of the made-up parameter at the top.
        EXPECT_EQ(p->minimum, -1) << what;
        EXPECT_EQ(p->maximum, -1) << what;
        EXPECT_STREQ(p->choices[c.index].name, c.name) << what;
        EXPECT_EQ(p->choices[c.index].value, c.value) << what;
        // The default is stored as a value, not as an index, so its name has to be looked up. VFD
        // Model shows the difference: its first entry, index 0, has the value 1.
        const wchar_t* defaultName = nullptr;
        for (int i = 0; i < p->choiceCount; ++i)
            if (p->choices[i].value == p->defaultValue) defaultName = p->choices[i].name;
        // Still null here means that the default matches none of the choices.
        ASSERT_NE(defaultName, nullptr) << what;
        EXPECT_STREQ(defaultName, c.defaultName) << what;
    }
}

// The texts that the filter nodes' own descriptions give their settings.
TEST(Registrations, FilterParametersCarryTheirTexts) {
    // A null text is a requirement too: that parameter must have no description at all, which is
    // not the same as an empty one.
    struct Case {
        const wchar_t* cls;
        const wchar_t* section;
        const wchar_t* key;
        const wchar_t* text;
    };
    // The texts are compared in full, with their line breaks and a trailing newline where there is
    // one, so a change of wording in the tables has to be repeated here.
    const Case cases[] = {
            {L"ImageFilter", L"ImageFilter", L"EnableSetup",
             L"Attention: Only use this parameter for setup!\n\nYes: An overlay image is "
             L"generated.\nNo: No overlay image is generated.\nShould always be used when machine "
             L"runs in real production."},
            // Inherited by every filter class based on ImageFilter.
            {L"GreaterThan", L"ImageFilter", L"DisabledOnRejects",
             L"Only process the image if it was not already rejected.\n\nYes: Save time and "
             L"check if image was already rejected.\nNo: Always process the image.\n"},
            {L"Template", L"Template", L"Bottom", L"Bottom template position."},
            {L"OutlierReduction", L"OutlierReduction", L"MinimumNumberOfDetects",
             L"In how many of the input images the object needs to be present (not equal to "
             L"zero) for the output to be set? If the object is found in less than the specified "
             L"number of the input images, it will be removed in the output image"},
            {L"OutlierReductionInput", L"OutlierReductionInput", L"Name",
             L"Name of the input to display"},
            {L"Erode", L"Erode", L"Erode Neighborhood", L"Size of neighborhood for Erode filter"},
            {L"Wiener", L"Wiener", L"Wiener Channel", L"Channel to be filtered by wiener"},
            {L"BilateralFilter", L"BilateralFilter", L"CrossBilateral",
             L"Crossbilateral Filtering. No = off (default). Yes = on (considers HE and LE for "
             L"filtering)"},
            {L"DiffusionFilter", L"DiffusionFilter", L"Filter Type", L"Type of filter."},
            {L"KernelFilter", L"KernelFilter", L"Kernel Pattern", L"Pattern of filter"},
            // The remote setup links, the barcode dispatch and the barcode reject.
            {L"RS232SetupSwitch", L"RS232SetupSwitch", L"SendAcknowledges",
             L"When set to yes, acknowledges are sent to the client in answer to every request."},
            {L"RS232SetupSwitch", L"CommunicationParameters", L"ComPortNumber",
             L"Com port of RS232SetupSwitch."},
            {L"RS232VeltamorSerialCom", L"CommunicationParameters", L"RtsCts", L"Flow control"},
            {L"RS232VeltamorSerialCom", L"CommunicationParameters", L"ReadTimeout",
             L"Read timeout in ms."},
            {L"BarcodeDispatcher", L"BarcodeDispatcher", L"BarcodePos",
             L"Startposition of the barcode."},
            {L"RejectOnBarcode", L"RejectOnBarcode", L"Barcode",
             L"The barcode(part) which triggers the rejecter."},
            // Settings whose readers give no text keep none.
            {L"Median", L"Median", L"FilterSize50PercentValue", nullptr},
            {L"LabelObjects", L"LabelObjects", L"LabelMaxHeight", nullptr},
    };
    for (const Case& c : cases) {
        const std::string what = plat::WideToUtf8(c.cls) + "/" + plat::WideToUtf8(c.key);
        // The search includes base classes, so a row can name a derived class together with a
        // section of its base, as the GreaterThan row does.
        const ParameterMetaData* p =
                FindParameter(*GetMetaDataRepository(), c.cls, c.section, c.key);
        ASSERT_NE(p, nullptr) << what;
        if (c.text)
            EXPECT_STREQ(p->description, c.text) << what;
        else
            EXPECT_EQ(p->description, nullptr) << what;
    }
}

// Samples of the written documentation, one or more for each kind of line: title, sub-module,
// repeatable section, and parameters of the different types.
TEST(Registrations, TextDumpLinesMatchTheTables) {
    const std::set<std::string> lines = Lines(TextDump(*GetMetaDataRepository()));
    // Adjacent literals join into one line, and a comma ends it. Integers are printed in full, but
    // doubles have two significant digits, so a maximum of 140 reads 1.4e+02. Sub-module values
    // are separated by commas and those of repeatable sections by semicolons. Choices after the
    // first follow a semicolon and two spaces.
    const char* expected[] = {
            "   Tessaro 4.1.2",
            "Module: Tessaro|SubModule: Lane|Count: 1 - 12",
            "Module: Setup|SubModule: Product / Switch|Count: 0 - 1|Values: "
            "Product,SizeSwitch,BarcodeSwitch,"
            "AvgMatSwitch,BarcodeAvgMatSwitch",
            "Module: Tessaro|RepeatableSection: SaveImage|Count: 0 - 5|Values: SaveImage",
            "Module: ObjectAnalyser|RepeatableSection: Result|Count: 1 - 2147483647|Values: "
            "Result",
            "Module: ObjectAnalyser|RepeatableSection: ObjectCondition|Count: 1 - 64|Values: "
            "ObjectCondition",
            "Module: ObjectAnalyser|RepeatableSection: SetCondition|Count: 1 - 64|Values: "
            "SetCondition",
            "Module: Acquisition|RepeatableSection: AcquisitionAlg|Count: 1 - 4|Values: "
            "ContainerAcquisition; "
            "ClusterAcquisition; JustObjectsAcquisition; BackToBackAcquisition; QuadAcquisition; "
            "DualViewAcquisition; "
            "PhotoEyeAcquisition",
            "Module: Tessaro|Section: Tessaro|Parameter: NumImages|Type: Int|Default: 200|Range: 5 "
            ".. 2147483647",
            "Module: Lane|Section: Lane|Parameter: Name|Type: String|Default: Unnamed Lane",
            "Module: Lane|Section: Lane|Parameter: ShowTimes|Enum: Yes;  No|Default:  No",
            "Module: SickBarcodeReader|Section: SickBarcodeReader|Parameter: "
            "ClearBarcodeBufferOnNormalizeEnd|Enum: On;  Off"
            "|Default:  Off",
            "Module: Machine|Section: Database|Parameter: DatabaseConnection|Enum: Disabled;  "
            "Enabled|Default:  Disabled",
            "Module: Lane|Section: Lane|Parameter: CurrentSetup|Type: Int|Default: 0|Range: 0 .. "
            "2147483647",
            "Module: Lane|Section: LanePosition|Parameter: EndingPixel|Type: Int|Default: "
            "320|Range: 0 .. 4294967295",
            "Module: Lane|Section: GVCLSettings|Parameter: CLSlope|Type: Double|Default: 1|Range: "
            "0.5 .. 1.5",
            "Module: Setup|Section: SCADA|Parameter: Modbus Setup Code|Type: Int|Default: 0|Range: "
            "0 .. 65535",
            "Module: SaveImage|Section: SaveImage|Parameter: Path|Type: String|Default: "
            "D:$\\backslash$",
            "Module: SaveImage|Section: SaveImage|Parameter: RejectBank|Enum: None;  None (without "
            "RejectInfos);  "
            "None (with RejectInfos);  Reject Bank Idx 0;  Reject Bank Idx 1;  Reject Bank Idx 2;  "
            "Reject Bank Idx 3"
            "|Default:  None",
            "Module: Acquisition|Section: ProductDistanceControl|Parameter: MinDistance|Type: "
            "Int|Default: 1|Range: 1 .. 20000",
            "Module: Acquisition|Section: RadShutter|Parameter: Hold|Type: Double|Default: "
            "1|Range: 1 .. 1.5",
            "Module: AcquisitionAlg|Section: AcquisitionAlg|Parameter: GlobalScaling|Type: "
            "Double|Default: 1|Range: 1 .. 25",
            "Module: ContainerAcquisition|Section: AcquisitionAlg|Parameter: "
            "ObjectDetectionPixelNum|Type: Int|Default: 3"
            "|Range: 3 .. 4096",
            "Module: PhotoEyeAcquisition|Section: PhotoEyeAcquisition|Parameter: "
            "AcquisitionByPhotoEye|Enum: Use PhotoEye1 "
            "(IOB X65 1-3);  Use PhotoEye2 (IOB X65 4-6);  Use PhotoEye3 (IOB X64 1-3);  Use "
            "PhotoEye4 (IOB X64 4-6)|Default:  ",
            "Module: Machine|Section: Generator|Parameter: Voltage(kV)|Type: Double|Default: "
            "70|Range: 35 .. 1.4e+02",
            "Module: ObjectCondition|Section: ObjectCondition|Parameter: MaxWeight|Type: "
            "Double|Default: 1.8e+308"
            "|Range: 0 .. 1.8e+308",
            "Module: LabelObjects|Section: LabelObjects|Parameter: LabelMaxWidth|Type: "
            "Int|Default: 4294967295"
            "|Range: 2 .. 4294967295",
    };
    // The entire line must match, from the module name to the range. The output names the expected
    // line, since the set gives no hint of a near miss.
    for (const char* line : expected) EXPECT_TRUE(lines.count(line)) << line;
}

// The defaults are written in the order of the registered tables, so a newly made file lists its
// sections and keys in the same order as the documentation.
TEST(Registrations, NewFilesReceiveTheDefaultsInTableOrder) {
    IniFile lane(L"");
    SetDefaultValues(L"Lane", &lane);
    ASSERT_EQ(lane.GetSectionCount(), 3);
    EXPECT_STREQ(lane.GetSectionName(2), L"GVCLSettings");
    // Just the first four keys are compared, which is enough to show that the table order is kept.
    const wchar_t* keys[] = {L"Name", L"ShowTimes", L"Verbose", L"CurrentSetup"};
    for (int i = 0; i < 4; ++i) EXPECT_STREQ(lane.GetKeyName(L"Lane", i), keys[i]);
    // The fallback is an empty string, so a key that was not written shows up as a mismatch
    // instead of passing with the right text by chance.
    EXPECT_STREQ(lane.ReadString(L"Lane", L"Name", L""), L"Unnamed Lane");
    EXPECT_STREQ(lane.ReadString(L"LanePosition", L"EndingPixel", L""), L"320");
    // A double default that is a whole number is written without decimals.
    EXPECT_STREQ(lane.ReadString(L"GVCLSettings", L"CLSlope", L""), L"1");

    IniFile product(L"");
    SetDefaultValues(L"Product", &product);
    int keysTotal = 0;
    // Counted by section index rather than by name, so no section has to be known beforehand.
    for (int s = 0; s < product.GetSectionCount(); ++s) keysTotal += product.GetKeyCountAt(s);
    EXPECT_EQ(product.GetSectionCount(), 4);
    EXPECT_EQ(keysTotal, 7);

    IniFile dual(L"");
    // Here the section name comes from the caller instead of the table. This suits repeatable
    // sections, where the same class can fill several numbered sections.
    SetDefaultValuesInSection(L"DualViewAcquisition", L"AcquisitionAlg1", &dual);
    ASSERT_EQ(dual.GetKeyCount(L"AcquisitionAlg1"), 14);
    // Positions 0 and 11 of the 14 keys are sampled to pin down the order inside the single
    // section.
    EXPECT_STREQ(dual.GetKeyName(L"AcquisitionAlg1", 0), L"Verbose");
    EXPECT_STREQ(dual.GetKeyName(L"AcquisitionAlg1", 11), L"BeltSpeedAdjustment");
    EXPECT_STREQ(dual.ReadString(L"AcquisitionAlg1", L"StartingPixel", L""), L"0");

    // Drops what the calls above may have traced, so the warning found below belongs to the
    // unknown class.
    testsupport::ClearTrace();
    IniFile none(L"");
    SetDefaultValues(L"NoSuchClass", &none);
    // An unknown class gives a warning and leaves the file as it was, without even an empty
    // section.
    EXPECT_EQ(none.GetSectionCount(), 0);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: Unknown meta data type 'NoSuchClass' (SetDefaultValues)!"));
}
