// The configuration record tree: loading, notified reloads, list reconciliation, path rules,
// identifiers, the current setup, product switches, renaming, deleting a setup and what
// happens with missing or malformed files.
#include <gtest/gtest.h>

#include <cwctype>
#include <iostream>
#include <memory>

#include "IniManager/IniFile.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

using cfgtest::CountLinesStartingWith;
using cfgtest::DumpTree;
using cfgtest::ReadIniText;
using cfgtest::SharedIni;
using cfgtest::Snapshot;
using testsupport::HasTraceContaining;

namespace {

constexpr const char* kCustomerLine = "Customer: ";
constexpr const char* kLaneLine = "    Lane: ";
constexpr const char* kSetupLine = "        Setup: ";
constexpr const char* kProductLine = "            Product: ";

class RecordTreeTest : public cfgtest::ConfigFolderTest {
protected:
    // Two lanes; North has a single-product setup with aliases, operators and reasons and a
    // size-switch setup with two products; South has one setup.
    void WriteTwoLaneTree() {
        Write("Tessaro.ini",
              "[Tessaro]\nName=Test Plant\nNextLaneID=2\n[Lane]\nLane0=North\\Lane.ini\n"
              "Lane1=South\\Lane.ini\n");
        Write("North/Lane.ini",
              "[Lane]\nName=North\nCurrentSetup=1\nUniqueID=0\nNextSetupID=2\n[Setup]\n"
              "Setup0=Cheese\\Setup.ini\nSetup1=Mixed\\Setup.ini\n");
        Write("North/Cheese/Setup.ini",
              "[Setup]\nName=Cheese\nUniqueID=0\nBarcode=4001\nNextProductID=1\n[SCADA]\nModbus "
              "Setup Code=7\n"
              "Modbus Setup "
              "String=CHEESE\n[BeltSpeed]\nLineTime=400\nGain=2\nNominalFrequency=50\n[Product]\n"
              "Product0=Product.ini\n[ProductName]\nProductName1=ProductName1\nProductName2="
              "ProductName2\n"
              "[ProductName1]\nName=Gouda\n[ProductName2]\nComment=no name\n");
        Write("North/Cheese/Product.ini", "[Product]\nName=Cheese\nUniqueID=0\n[GuiSettings]"
                                          "\nBatchMode=0\n[Operator]\nOperator1=Operator1\n"
                                          "Operator2=Operator2\n[Operator1]\nName=Metal\n["
                                          "Operator2]\nEnabled=1\n[ObjectReason]\n"
                                          "ObjectReason1=ObjectReason1\n[ObjectReason1]\nName=Too "
                                          "heavy\n[Node]\nNode1=Node1\n[Node1]\n"
                                          "IniFile=ObjectAnalyser,Node1.ini\n");
        Write("North/Mixed/Setup.ini",
              "[Setup]\nName=Mixed\nUniqueID=1\nNextProductID=2\n[Product]\n"
              "Product0=Ignored.ini\n[SizeSwitch]\nSizeSwitch0=Switch.ini\n");
        Write("North/Mixed/Switch.ini", "[Product]\nProduct0=Small.ini\nProduct1=Large.ini\n");
        Write("North/Mixed/Small.ini", "[Product]\nName=Small\nUniqueID=0\n");
        Write("North/Mixed/Large.ini",
              "[Product]\nName=Large\nUniqueID=1\n[Node]\nNode1=Node1\nNode2=Node2\n"
              "[Node1]\nIniFile=Threshold,Node1.ini\n[Node2]\n"
              "IniFile=AdvancedMaterialFilter,Node2.ini\n");
        Write("South/Lane.ini",
              "[Lane]\nName=South\nCurrentSetup=0\nUniqueID=1\nNextSetupID=1\n[Setup]\n"
              "Setup0=Fish\\Setup.ini\n");
        Write("South/Fish/Setup.ini", "[Setup]\nName=Fish\nUniqueID=0\nNextProductID=1\n[Product]\n"
                                      "Product0=Product.ini\n");
        Write("South/Fish/Product.ini", "[Product]\nName=Fish\nUniqueID=0\n");
    }

    // Saves a shared file of the folder, with or without the notify flag.
    void Save(const std::string& relative, bool notify) {
        SharedIni file(File(relative));
        ASSERT_TRUE(file->WriteFile(notify, nullptr));
    }
};

TEST_F(RecordTreeTest, LoadsTwoLaneTreeAndWritesNothing) {
    WriteTwoLaneTree();
    const auto before = Snapshot(dir_);
    TessaroInfo system(Folder());

    const std::string tree = DumpTree(system);
    std::cout << tree;
    EXPECT_EQ(tree,
              "Customer 'Test Plant'\n"
              "  Lane 'North' id 0 current 1\n"
              "    Setup 'Cheese' id 0 barcode '4001' scada 7 'CHEESE' belt 400/2/50 aliases "
              "[Gouda,New Product Name]\n"
              "      Product 'Cheese' id 0 file Product.ini batch 0 operators [Metal,Unnamed "
              "Operator] reasons [Too heavy]\n"
              "    Setup 'Mixed' id 1 barcode '' scada 0 '' belt 0/1/10 aliases [] switch "
              "Switch.ini\n"
              "      Product 'Small' id 0 file Small.ini batch 1 operators [] reasons []\n"
              "      Product 'Large' id 1 file Large.ini batch 1 operators [] reasons [] amf\n"
              "  Lane 'South' id 1 current 0\n"
              "    Setup 'Fish' id 0 barcode '' scada 0 '' belt 0/1/10 aliases []\n"
              "      Product 'Fish' id 0 file Product.ini batch 1 operators [] reasons []\n");
    EXPECT_TRUE(system.HasAdvancedMaterialFilter());
    EXPECT_TRUE(HasTraceContaining("Customer: Test Plant"));
    EXPECT_TRUE(HasTraceContaining("    Lane: North (Current Setup Idx: 1)"));
    EXPECT_TRUE(HasTraceContaining("            Product: Large"));
    EXPECT_EQ(system.GetLanes()[0]->GetSetups()[0]->GetProducts()[0]->GetOperatorName(2), nullptr);
    EXPECT_EQ(Snapshot(dir_), before);  // everything had its identifier: nothing written
}

TEST_F(RecordTreeTest, NotifiedSaveReloadsExactlyTheRecordsThatObserveTheFile) {
    WriteTwoLaneTree();
    TessaroInfo system(Folder());
    LaneInfo* north = system.GetLanes()[0];
    SetupInfo* cheese = north->GetSetups()[0];
    SetupInfo* mixed = north->GetSetups()[1];
    const std::vector<LaneInfo*> lanes = system.GetLanes();
    const std::vector<ProductInfo*> mixedProducts = mixed->GetProducts();

    {
        SharedIni setup(File("North/Cheese/Setup.ini"));
        setup->WriteString(L"Setup", L"Barcode", L"4002", true);
        testsupport::ClearTrace();
        ASSERT_TRUE(setup->WriteFile(false, nullptr));  // no notify: nobody re-reads
        EXPECT_TRUE(testsupport::TraceLines().empty());
        EXPECT_EQ(cheese->GetBarcode(), L"4001");

        ASSERT_TRUE(setup->WriteFile(true, nullptr));
        EXPECT_EQ(CountLinesStartingWith(kSetupLine), 1u);
        EXPECT_EQ(CountLinesStartingWith(kSetupLine + std::string("Cheese")), 1u);
        EXPECT_EQ(CountLinesStartingWith(kLaneLine) + CountLinesStartingWith(kProductLine) +
                          CountLinesStartingWith(kCustomerLine),
                  0u);
        EXPECT_EQ(cheese->GetBarcode(), L"4002");
    }

    struct Case {
        const char* file;
        const char* onlyLine;  // the one reload line expected
    };
    const Case cases[] = {
            {"North/Mixed/Switch.ini",
             "        Setup: Mixed"},  // the setup observes its switch file
            {"North/Mixed/Large.ini", "            Product: Large"},
            {"South/Lane.ini", "    Lane: South"},
            {"Tessaro.ini", "Customer: Test Plant"},  // kept lanes are not re-read
    };
    for (const Case& c : cases) {
        testsupport::ClearTrace();
        Save(c.file, true);
        const auto lines = testsupport::TraceLines();
        ASSERT_EQ(lines.size(), 1u) << c.file;
        EXPECT_EQ(lines[0].rfind(c.onlyLine, 0), 0u) << lines[0];
    }
    EXPECT_EQ(system.GetLanes(), lanes);
    EXPECT_EQ(mixed->GetProducts(), mixedProducts);
}

TEST_F(RecordTreeTest, LaneListIsReconciledOnNotifiedSave) {
    struct Case {
        const char* name;
        std::vector<const wchar_t*> entries;  // new [Lane] values
        // Per new position: index of the old record that must be kept there, -1 for a new one.
        std::vector<int> kept;
    };
    const Case cases[] = {
            {"remove", {L"A\\Lane.ini"}, {0}},
            {"reorder", {L"B\\Lane.ini", L"A\\Lane.ini"}, {1, 0}},
            {"letter case", {L"a\\LANE.ini", L"B\\Lane.ini"}, {-1, 1}},
            {"listed twice", {L"A\\Lane.ini", L"A\\Lane.ini", L"B\\Lane.ini"}, {0, -1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write("Tessaro.ini",
              "[Tessaro]\nName=Plant\n[Lane]\nLane0=A\\Lane.ini\nLane1=B\\Lane.ini\n");
        Write("A/Lane.ini", "[Lane]\nName=A\nUniqueID=0\n");
        Write("B/Lane.ini", "[Lane]\nName=B\nUniqueID=1\n[Setup]\nSetup0=S\\Setup.ini\n");
        Write("B/S/Setup.ini", "[Setup]\nName=S\nUniqueID=0\n");
        {
            TessaroInfo system(Folder());
            const std::vector<LaneInfo*> old = system.GetLanes();
            ASSERT_EQ(old.size(), 2u);
            {
                SharedIni main(File("Tessaro.ini"));
                main->DeleteSection(L"Lane");
                int k = 0;
                for (const wchar_t* entry : c.entries)
                    main->WriteString(L"Lane", L"Lane" + std::to_wstring(k++), entry, true);
                ASSERT_TRUE(main->WriteFile(true, nullptr));
            }
            const std::vector<LaneInfo*>& now = system.GetLanes();
            ASSERT_EQ(now.size(), c.kept.size());
            for (size_t i = 0; i < now.size(); ++i) {
                if (c.kept[i] >= 0)
                    EXPECT_EQ(now[i], old[c.kept[i]]) << i;
                else
                    EXPECT_TRUE(now[i] != old[0] && now[i] != old[1]) << i;
                // The same shared file, whatever the spelling of the entry.
                EXPECT_EQ(now[i]->GetName(), std::wstring(1, std::towupper(c.entries[i][0]))) << i;
            }

            testsupport::ClearTrace();
            Save("A/Lane.ini", true);  // every record of that file re-reads
            EXPECT_EQ(CountLinesStartingWith("    Lane: A"),
                      std::string(c.name) == "listed twice" ? 2u : 1u);
            testsupport::ClearTrace();
            Save("B/S/Setup.ini", true);  // a removed lane's subtree observes nothing any more
            EXPECT_EQ(CountLinesStartingWith(kSetupLine),
                      std::string(c.name) == "remove" ? 0u : 1u);
        }
        std::filesystem::remove_all(dir_);
    }
}

TEST_F(RecordTreeTest, ListPathsFollowTheAbsoluteRuleAndStayInsideTheConfigurationFolder) {
    const std::string inside = cfgtest::U8(cfgtest::SystemForm(File("In/Lane.ini")));
    const std::string drive = "C:" + cfgtest::U8(cfgtest::SystemForm(File("Drive/Lane.ini")));
    Write("Tessaro.ini", "[Tessaro]\nName=Plant\n[Lane]\n"
                         "Lane0=" +
                                 inside +
                                 "\n"
                                 "Lane1=" +
                                 drive +
                                 "\n"
                                 "Lane2=Sub\\..\\Rel\\Lane.ini\n"
                                 "Lane3=..\\..\\..\\Outside\\Lane.ini\n"
                                 "Lane4=\\etc\\Lane.ini\n"
                                 "Lane5=\n"
                                 "Lane6=Rel\\Switching\\Lane.ini\n");
    Write("In/Lane.ini", "[Lane]\nName=Absolute\nUniqueID=0\n");
    Write("Drive/Lane.ini", "[Lane]\nName=Drive\nUniqueID=1\n");
    Write("Rel/Lane.ini", "[Lane]\nName=Relative\nUniqueID=2\n");
    Write("Rel/Switching/Lane.ini",
          "[Lane]\nName=Switching\nUniqueID=3\n[Setup]\nSetup0=Setup.ini\n");
    // A switch that would leave the folder is refused; the setup falls back to its own product.
    Write("Rel/Switching/Setup.ini",
          "[Setup]\nName=Sw\nUniqueID=0\n[SizeSwitch]\nSizeSwitch0=..\\..\\..\\..\\x.ini\n"
          "[Product]\nProduct0=..\\..\\..\\..\\..\\Escape.ini\nProduct1=P.ini\n");

    TessaroInfo system(Folder());
    const auto& lanes = system.GetLanes();
    ASSERT_EQ(lanes.size(), 4u);
    EXPECT_EQ(lanes[0]->GetName(), L"Absolute");
    EXPECT_EQ(lanes[0]->GetPath(), cfgtest::W(inside));  // used unchanged
    EXPECT_EQ(lanes[1]->GetName(), L"Drive");
    EXPECT_EQ(cfgtest::U8(lanes[1]->GetFolder()).rfind("C:\\", 0), 0u);
    EXPECT_EQ(lanes[2]->GetName(), L"Relative");
    EXPECT_EQ(lanes[2]->GetPath(), Folder() + L"\\Sub\\..\\Rel\\Lane.ini");
    EXPECT_EQ(lanes[3]->GetName(), L"Switching");
    EXPECT_EQ(testsupport::CountTraceContaining("lies outside the configuration folder"), 4u);
    EXPECT_TRUE(HasTraceContaining("ERROR: TessaroInfo: Path '\\etc\\Lane.ini' in section [Lane]"));
    EXPECT_TRUE(HasTraceContaining("WARNING: TessaroInfo: Entry '' in section [Lane]"));
    const SetupInfo* setup = lanes[3]->GetSetups().at(0);
    EXPECT_EQ(setup->GetSwitchFile(), nullptr);
    EXPECT_TRUE(setup->GetProducts().empty());  // the first product entry is refused too
    EXPECT_FALSE(std::filesystem::exists(dir_.parent_path().parent_path() / "Escape.ini"));
}

TEST_F(RecordTreeTest, RecordsWithoutIdentifierTakeTheNextCounterValueWithoutNotifying) {
    Write("Tessaro.ini",
          "[Tessaro]\nName=Plant\nNextLaneID=5\n[Lane]\nLane0=A\\Lane.ini\nLane1=B\\Lane.ini\n");
    Write("A/Lane.ini", "[Lane]\nName=A\n[Setup]\nSetup0=S\\Setup.ini\n");
    Write("A/S/Setup.ini", "[Setup]\nName=S\n[Product]\nProduct0=P.ini\n");
    Write("A/S/P.ini", "[Product]\nName=P\n");
    Write("B/Lane.ini", "[Lane]\nName=B\n");
    {
        TessaroInfo system(Folder());
        ASSERT_EQ(system.GetLanes().size(), 2u);
        const LaneInfo* a = system.GetLanes()[0];
        EXPECT_EQ(a->GetUniqueID(), 5);
        EXPECT_EQ(system.GetLanes()[1]->GetUniqueID(), 6);
        EXPECT_EQ(a->GetSetups()[0]->GetUniqueID(), 0);
        EXPECT_EQ(a->GetSetups()[0]->GetProducts()[0]->GetUniqueID(), 0);
        // Each record was built once: the saves of the counters re-read nobody.
        EXPECT_EQ(CountLinesStartingWith(kCustomerLine), 1u);
        EXPECT_EQ(CountLinesStartingWith(kLaneLine), 2u);
        EXPECT_EQ(CountLinesStartingWith(kSetupLine), 1u);
        EXPECT_EQ(CountLinesStartingWith(kProductLine), 1u);
    }
    EXPECT_NE(ReadIniText(File("Tessaro.ini")).find("NextLaneID=7\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("A/Lane.ini")).find("UniqueID=5\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("A/Lane.ini")).find("NextSetupID=1\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("B/Lane.ini")).find("UniqueID=6\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("A/S/Setup.ini")).find("UniqueID=0\nNextProductID=1\n"),
              std::string::npos);
    EXPECT_NE(ReadIniText(File("A/S/P.ini")).find("UniqueID=0\n"), std::string::npos);

    const auto before = Snapshot(dir_);
    { TessaroInfo again(Folder()); }
    EXPECT_EQ(Snapshot(dir_), before);  // identifiers are drawn once

    // A counter at the largest 32-bit value wraps as 32-bit arithmetic does.
    Write("Main.ini", "[Tessaro]\nNextLaneID=2147483647\n");
    Write("C/Lane.ini", "[Lane]\nName=C\n");
    SharedIni main(File("Main.ini"));
    plat::CriticalSection treeLock;
    LaneInfo c(cfgtest::SystemForm(File("C")), L"Lane.ini", main.get(), &treeLock);
    EXPECT_EQ(c.GetUniqueID(), 2147483647);
    EXPECT_NE(ReadIniText(File("Main.ini")).find("NextLaneID=-2147483648\n"), std::string::npos);
}

TEST_F(RecordTreeTest, CurrentSetupIsKeptInsideTheSetupList) {
    struct Case {
        const char* currentLine;  // line of [Lane], or empty
        int setups;
        int expected;
        bool written;
    };
    const Case cases[] = {
            {"CurrentSetup=5\n", 2, 0, true}, {"", 2, -1, false}, {"CurrentSetup=1\n", 2, 1, false},
            {"CurrentSetup=3\n", 0, 0, true}, {"", 0, -1, false},
    };
    plat::CriticalSection treeLock;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.currentLine) + std::to_string(c.setups));
        std::string lane =
                std::string("[Lane]\nName=L\nUniqueID=0\n") + c.currentLine + "[Setup]\n";
        for (int i = 0; i < c.setups; ++i) {
            lane += "Setup" + std::to_string(i) + "=S" + std::to_string(i) + ".ini\n";
            Write("S" + std::to_string(i) + ".ini",
                  "[Setup]\nName=S\nUniqueID=" + std::to_string(i) + "\n");
        }
        Write("Lane.ini", lane);
        const std::string before = ReadIniText(File("Lane.ini"));
        {
            LaneInfo record(Folder(), L"Lane.ini", nullptr, &treeLock);
            EXPECT_EQ(record.GetCurrentSetup(), c.expected);
            EXPECT_EQ(record.GetSetups().size(), static_cast<size_t>(c.setups));
        }
        const std::string after = ReadIniText(File("Lane.ini"));
        if (c.written)
            EXPECT_NE(after.find("CurrentSetup=0\n"), std::string::npos) << after;
        else
            EXPECT_EQ(after, before);
    }
}

TEST_F(RecordTreeTest, SwitchFilesChooseTheProducts) {
    Write("Tessaro.ini", "[Tessaro]\nName=Plant\n[Lane]\nLane0=L\\Lane.ini\n");
    Write("L/Lane.ini",
          "[Lane]\nName=L\nUniqueID=0\n[Setup]\nSetup0=S\\Setup.ini\nSetup1=T\\Setup.ini\n");
    // S switches by size between A.ini and B.ini; T names three products and an empty switch.
    Write("L/S/Setup.ini",
          "[Setup]\nName=S\nUniqueID=0\n[Product]\nProduct0=Own.ini\n[SizeSwitch]\n"
          "SizeSwitch0=One.ini\n");
    Write("L/S/One.ini", "[Product]\nP0=A.ini\nP1=B.ini\n");
    Write("L/S/Two.ini", "[Product]\nP0=B.ini\nP1=C.ini\n");
    Write("L/T/Setup.ini",
          "[Setup]\nName=T\nUniqueID=1\n[BarcodeSwitch]\nBarcodeSwitch0=Empty.ini\n[Product]\n"
          "Product0=First.ini\nProduct1=Second.ini\nProduct2=Third.ini\n");
    Write("L/T/Empty.ini", "[Product]\n");
    for (const char* name : {"L/S/A.ini", "L/S/B.ini", "L/S/C.ini", "L/T/First.ini"})
        Write(name, std::string("[Product]\nName=") + name + "\nUniqueID=0\n");

    TessaroInfo system(Folder());
    SetupInfo* s = system.GetLanes()[0]->GetSetups()[0];
    SetupInfo* t = system.GetLanes()[0]->GetSetups()[1];
    ASSERT_EQ(s->GetProducts().size(), 2u);  // the [Product] entry is ignored
    EXPECT_EQ(s->GetProducts()[1]->GetName(), L"L/S/B.ini");
    ASSERT_EQ(t->GetProducts().size(), 1u);  // empty switch: own first product, with one warning
    EXPECT_EQ(t->GetProducts()[0]->GetName(), L"L/T/First.ini");
    EXPECT_EQ(
            testsupport::CountTraceContaining("Warning: More than one product configured in file"),
            1u);
    EXPECT_NE(t->GetSwitchFile(), nullptr);  // and the switch file stays observed
    testsupport::ClearTrace();
    Save("L/T/Empty.ini", true);
    EXPECT_EQ(CountLinesStartingWith("        Setup: T"), 1u);

    // A new switch file: the old one is released, a product listed in both keeps its record.
    ProductInfo* b = s->GetProducts()[1];
    {
        SharedIni setup(File("L/S/Setup.ini"));
        setup->WriteString(L"SizeSwitch", L"SizeSwitch0", L"Two.ini", true);
        ASSERT_TRUE(setup->WriteFile(true, nullptr));
    }
    ASSERT_EQ(s->GetProducts().size(), 2u);
    EXPECT_EQ(s->GetProducts()[0], b);
    EXPECT_EQ(s->GetProducts()[1]->GetName(), L"L/S/C.ini");
    EXPECT_EQ(s->GetSwitchPath().substr(s->GetSwitchPath().size() - 7), L"Two.ini");
    testsupport::ClearTrace();
    Save("L/S/One.ini", true);
    EXPECT_EQ(CountLinesStartingWith(kSetupLine), 0u);
}

TEST_F(RecordTreeTest, RenamingASetupRenamesItsSingleProductAndReloadsTheSetupObservers) {
    Write("Tessaro.ini", "[Tessaro]\nName=Plant\n[Lane]\nLane0=L\\Lane.ini\n");
    Write("L/Lane.ini",
          "[Lane]\nName=L\nUniqueID=0\n[Setup]\nSetup0=One\\Setup.ini\nSetup1=Two\\Setup.ini\n"
          "Setup2=Three\\Setup.ini\n");
    Write("L/One/Setup.ini", "[Setup]\nName=Cheese\nUniqueID=0\n[Product]\nProduct0=P.ini\n");
    // Read only in part (a line starts with a non-ASCII letter): never written over.
    Write("L/Three/Setup.ini", "[Setup]\nName=Ham\nUniqueID=2\n[Product]\nProduct0=P.ini\n");
    Write("L/Three/P.ini", "[Product]\nName=Ham\nUniqueID=0\n\xc3\x9c=1\n");
    Write("L/One/P.ini", "[Product]\nName=Cheese\nUniqueID=0\n");
    Write("L/Two/Setup.ini", "[Setup]\nName=Mixed\nUniqueID=1\n[SizeSwitch]\nS=Sw.ini\n");
    Write("L/Two/Sw.ini", "[Product]\nP0=A.ini\nP1=B.ini\n");
    Write("L/Two/A.ini", "[Product]\nName=A\nUniqueID=0\n");
    Write("L/Two/B.ini", "[Product]\nName=B\nUniqueID=1\n");

    TessaroInfo system(Folder());
    SetupInfo* one = system.GetLanes()[0]->GetSetups()[0];
    SetupInfo* two = system.GetLanes()[0]->GetSetups()[1];
    testsupport::ClearTrace();
    EXPECT_TRUE(one->SetName(L"Brie"));
    EXPECT_EQ(one->GetName(), L"Brie");
    EXPECT_EQ(one->GetProducts()[0]->GetName(), L"Brie");
    EXPECT_EQ(CountLinesStartingWith("        Setup: Brie"), 1u);  // the setup file notified
    EXPECT_EQ(CountLinesStartingWith(kProductLine), 0u);           // the product file did not
    EXPECT_NE(ReadIniText(File("L/One/Setup.ini")).find("Name=Brie\n"), std::string::npos);
    EXPECT_NE(ReadIniText(File("L/One/P.ini")).find("Name=Brie\n"), std::string::npos);

    EXPECT_TRUE(two->SetName(L"Assorted"));
    EXPECT_EQ(two->GetName(), L"Assorted");
    EXPECT_EQ(two->GetProducts()[0]->GetName(), L"A");
    EXPECT_EQ(two->GetProducts()[1]->GetName(), L"B");
    EXPECT_EQ(ReadIniText(File("L/Two/A.ini")).find("Assorted"), std::string::npos);

    // A product file that cannot be saved fails the rename, and both keep their names.
    SetupInfo* three = system.GetLanes()[0]->GetSetups()[2];
    const std::string setupBefore = ReadIniText(File("L/Three/Setup.ini"));
    EXPECT_FALSE(three->SetName(L"Bacon"));
    three = system.GetLanes()[0]->GetSetups()[2];
    EXPECT_EQ(three->GetName(), L"Ham");
    EXPECT_EQ(three->GetProducts()[0]->GetName(), L"Ham");
    EXPECT_EQ(ReadIniText(File("L/Three/Setup.ini")), setupBefore);
    EXPECT_EQ(ReadIniText(File("L/Three/P.ini")).find("Bacon"), std::string::npos);
}

TEST_F(RecordTreeTest, DeletingASetupRemovesItFromTheConfiguration) {
    Write("Tessaro.ini", "[Tessaro]\nName=Plant\n[Lane]\nLane0=L\\Lane.ini\n");
    Write("L/Lane.ini",
          "[Lane]\nName=L\nUniqueID=0\nCurrentSetup=1\n[Setup]\nSetup0=Setup0\\Setup0.ini\n"
          "Setup1=Setup1\\Setup1.ini\n[SubModuleIDs]\nNextSetupID=2\n");
    Write("L/Setup0/Setup0.ini",
          "[Setup]\nName=Gone\nUniqueID=0\n[Product]\nProduct0=Product0.ini\n");
    Write("L/Setup0/Product0.ini", "[Product]\nName=Gone\nUniqueID=0\n");
    Write("L/Setup1/Setup1.ini", "[Setup]\nName=Stays\nUniqueID=1\n");
    {
        TessaroInfo system(Folder());
        LaneInfo* lane = system.GetLanes()[0];
        SetupInfo* stays = lane->GetSetups()[1];
        EXPECT_FALSE(lane->DeleteSetup(2));
        EXPECT_FALSE(lane->DeleteSetup(-1));
        testsupport::ClearTrace();
        ASSERT_TRUE(lane->DeleteSetup(0));
        ASSERT_EQ(lane->GetSetups().size(), 1u);
        EXPECT_EQ(lane->GetSetups()[0], stays);
        EXPECT_EQ(lane->GetCurrentSetup(), 0);             // 1 no longer fits one setup
        EXPECT_EQ(CountLinesStartingWith(kLaneLine), 1u);  // the notified save of the lane file
        const std::string laneText = ReadIniText(File("L/Lane.ini"));
        EXPECT_EQ(laneText.find("Setup0="), std::string::npos) << laneText;
        EXPECT_NE(laneText.find("Setup1=Setup1\\Setup1.ini\n"), std::string::npos);
    }
    // The deleted setup's files go when the last holder lets go of them.
    EXPECT_FALSE(std::filesystem::exists(File("L/Setup0/Setup0.ini")));
    EXPECT_FALSE(std::filesystem::exists(File("L/Setup0/Product0.ini")));
    EXPECT_TRUE(std::filesystem::exists(File("L/Setup1/Setup1.ini")));
}

TEST_F(RecordTreeTest, MissingFilesAndMalformedValuesFallBackToTheReaderDefaultsAndWriteNothing) {
    {
        TessaroInfo empty(Folder());  // no Tessaro.ini at all
        EXPECT_TRUE(empty.GetLanes().empty());
        EXPECT_EQ(empty.GetName(), L"");
        EXPECT_TRUE(HasTraceContaining("Customer: "));
    }
    EXPECT_TRUE(Snapshot(dir_).empty());

    Write("Tessaro.ini", "[Tessaro]\nName=Plant\nNextLaneID=3\n[Lane]\nLane0=Missing\\Lane."
                         "ini\nLane1=L\\Lane.ini\n");
    Write("L/Lane.ini", "[Lane]\nName=L\nUniqueID=1\n[Setup]\nSetup0=S\\Setup.ini\n");
    // Values that are no numbers convert as the ini file converts them (0), not to -1.
    Write("L/S/Setup.ini", "[Setup]\nName=S\nUniqueID=abc\n[BeltSpeed]\nGain=fast\n");
    const auto before = Snapshot(dir_);
    testsupport::ClearAll();
    {
        TessaroInfo system(Folder());
        ASSERT_EQ(system.GetLanes().size(), 2u);
        const LaneInfo* missing = system.GetLanes()[0];
        EXPECT_EQ(missing->GetName(), L"");
        EXPECT_EQ(missing->GetCurrentSetup(), -1);
        EXPECT_EQ(missing->GetUniqueID(), -1);  // no identifier for a file that is not there
        EXPECT_TRUE(HasTraceContaining("WARNING: LaneInfo: Ini-file '"));
        EXPECT_TRUE(HasTraceContaining("Missing\\Lane.ini' is missing or empty!"));
        const SetupInfo* setup = system.GetLanes()[1]->GetSetups().at(0);
        EXPECT_EQ(setup->GetUniqueID(), 0);
        EXPECT_EQ(setup->GetGain(), 0);
        EXPECT_EQ(setup->GetNominalFrequency(), 10);  // missing key: the reader's default
        EXPECT_TRUE(setup->GetProducts().empty());
        EXPECT_TRUE(testsupport::Events().empty());
    }
    EXPECT_EQ(Snapshot(dir_), before);
}

}  // namespace
