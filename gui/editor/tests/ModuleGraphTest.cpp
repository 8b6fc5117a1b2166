// The product graph as the editor loads, checks and saves it: node boxes and their ports, links
// made and refused, copy and paste, the product file as Python's configparser reads it, and
// graphs refused at OK with every file left as it was.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "MetaData/Module.h"
#include "gui/editor/ModuleEditor.h"
#include "gui/editor/ModuleGraph.h"
#include "gui/editor/PropertiesDlg.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "gui/editor/tests/EditorTestSupport.h"

using namespace edtest;

namespace {

// Port names double as keys: Connect takes them, Successors() and Predecessors() are looked up by
// them, and saved bend points carry both in their key. They have to match the names the
// GreaterThan node gives its ports.
const wchar_t* kIn = L"GreaterThan Input Image";
const wchar_t* kOut = L"GreaterThan Output Image";

// Each test gets a folder named after it and one open product at a time. It hands the product to a
// ModuleGraph through Init, edits the graph in memory and then looks at the files in dir_. The
// reference that Product and OneNodeProduct return points into product_, so it ends with the next
// Product call or with product_.reset().
class ModuleGraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = Folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        testsupport::ClearAll();
    }
    // The product file with the given graph sections, opened as the tree opens it.
    Module& Product(const std::string& sections) {
        // Written first, because Module opens the file by its path. Each call sets up Product0.ini
        // anew, whatever an earlier save put there, and leaves the node files alone. The text in
        // sections has to begin with a section header, or its first keys would fall into
        // [Product].
        WriteIni(dir_ / "Product0.ini", "[Product]\nName=Apple\nUniqueID=4\n" + sections);
        product_ = std::make_unique<Module>(L"Product", Sys(dir_ / "Product0.ini").c_str(), false);
        return *product_;
    }
    // View 1 into a GreaterThan node whose threshold is 5.
    Module& OneNodeProduct() {
        WriteIni(dir_ / "GreaterThan1.ini", "[Threshold]\nMinThreshold0PercentValue=5\n");
        // A Successor value reads output, target node, input: 0,1,0 under Node0Successors joins
        // output 0 of the start node to input 0 of node 1. The start node is number 0 and is not
        // listed in the Node section.
        return Product("[Node]\nNode1=NodeDesc\n[Node1]\nIniFile=GreaterThan,GreaterThan1.ini\n"
                       "[Node0Successors]\nSuccessor0=0,1,0\n");
    }
    // The script lies in dir_ because it finds the product through its own path in sys.argv[0].
    // Error output is merged into the returned text, so a Python traceback shows in the checks
    // that print it. The exit code is not looked at.
    std::string RunPython(const std::string& script) {
        const fs::path file = dir_ / "check.py";
        FILE* f = std::fopen(file.c_str(), "w");
        std::fputs(script.c_str(), f);
        std::fclose(f);
        std::string out;
        FILE* p = popen(("python3 " + file.string() + " 2>&1").c_str(), "r");
        char buf[512];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) pclose(p);
        return out;
    }

    fs::path dir_;
    std::unique_ptr<Module> product_;
};

}  // namespace

TEST_F(ModuleGraphTest, NodeBoxesTakeTheirSizeFromTheirPorts) {
    ModuleGraph graph;
    graph.Init(1, &Product(""));
    ASSERT_EQ(graph.Container().GetSize(), 1);  // no Node section: the start node alone
    EXPECT_EQ(graph.GetStartNode()->GetTitle(), L"InputImage");
    EXPECT_EQ(graph.GetStartNode()->GetOutputCount(), 1);
    EXPECT_EQ(graph.GetStartNode()->GetRect(), CRect(24, 24, 168, 72));
    {
        ModuleGraph alone;
        alone.Init(1, product_.get());
        // A save of an unchanged graph writes nothing of it, hence the mark. The save then puts in
        // what the product file did not name: the start node's successor counter, its box of 144
        // by 48 units and the size of the paper.
        alone.Container().SetModified(true);
        std::wstring message;
        ASSERT_TRUE(alone.SaveAll(message));
        EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0", L"NextSuccessorID"), L"0");
        EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0", L"Position"), L"24,24,168,72");
        EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Product", L"Size"), L"2048,1152");
    }

    ModuleNode* join = graph.AddNode(L"Difference", 300, 100);
    EXPECT_EQ(join->GetInputCount(), 2);
    EXPECT_EQ(join->GetRect(), CRect(300, 100, 444, 148));
    // Five list inputs: 12 units each, the box grows.
    ModuleNode* five = graph.AddNode(L"ObjectInfoJoin", 0, 200);
    IniFile* file = five->GetModule()->GetFile();
    for (int i = 0; i < 5; ++i) {
        const std::wstring key = L"In" + std::to_wstring(i);
        // Each key of the list section leads to a section of its own, whose Name is the label. The
        // port is addressed by its position as text, "4", and not by its label, "Part 4".
        file->WriteString(L"ObjectInfoJoinInput", key, L"ObjectInfoJoinInput", true);
        file->WriteString(key, L"Name", L"Part " + std::to_wstring(i), true);
    }
    // The keys went straight into the file, past the node. Setting the module it already has makes
    // it read its ports again and resize its box.
    five->SetModule(five->GetModule());
    ASSERT_EQ(five->GetInputCount(), 5);
    // Five ports at 12 units plus 12 units of margin make 72: the first lies at 200 + 12 = 212,
    // the fifth at 260, the bottom edge at 272. One or two ports fit into the usual 48.
    EXPECT_EQ(five->GetRect(), CRect(0, 200, 144, 272));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(five->GetInputPoint(std::to_wstring(i)).y, 212 + 12 * i);
    EXPECT_EQ(five->GetInputLabel(4), L"Part 4");
    EXPECT_EQ(five->GetHitCode(five->GetInputPoint(L"2")), HIT_INPUT_FIRST + 2);
}

TEST_F(ModuleGraphTest, LinksCopyAndPasteAndUndo) {
    ModuleGraph graph;
    graph.Init(1, &Product(""));
    ModuleNode* a = graph.AddNode(L"GreaterThan", 300, 100);
    ModuleNode* b = graph.AddNode(L"GreaterThan", 600, 100);
    ModuleNode* objects = graph.AddNode(L"LabelObjects", 600, 300);
    ASSERT_TRUE(graph.Connect(graph.GetStartNode(), L"View 1", a, kIn));
    ASSERT_TRUE(graph.Connect(a, kOut, b, kIn));
    EXPECT_FALSE(graph.Connect(a, kOut, b, kIn));  // the input is taken
    EXPECT_FALSE(graph.Connect(a, kOut, a, kIn));  // same node
    EXPECT_FALSE(graph.Connect(objects, L"LabelObjects Output (ObjectInfoList)", b, kIn));
    // Nodes and links share one list in the order they were made: the start node at 0, the added
    // nodes at 1 to 3, the start link at 4, the link from a to b at 5. The indexes below count on
    // it.
    ASSERT_EQ(graph.Container().GetSize(), 6);

    ModuleContainer& c = graph.Container();
    c.UnselectAll();
    a->Select(true);
    b->Select(true);
    c.GetAt(4)->Select(true);  // the start link: its source is not copied
    c.GetAt(5)->Select(true);
    c.CopyAllSelected();
    c.Paste();
    // The copies come after the six, nodes before the link: a's at 6, b's at 7, the link between
    // them at 8. New ids go on after the highest in use, 3, so the copies are 4 and 5.
    ASSERT_EQ(c.GetSize(), 9);
    auto* pastedA = dynamic_cast<ModuleNode*>(c.GetAt(6));
    auto* pastedB = dynamic_cast<ModuleNode*>(c.GetAt(7));
    auto* pastedLink = dynamic_cast<ModuleConnection*>(c.GetAt(8));
    ASSERT_TRUE(pastedA && pastedB && pastedLink);
    EXPECT_EQ(pastedA->GetId(), 4);
    EXPECT_EQ(pastedB->GetId(), 5);
    EXPECT_NE(pastedA->GetModule(), a->GetModule());
    EXPECT_EQ(pastedLink->GetSource(), pastedA);
    EXPECT_EQ(pastedLink->GetTarget(), pastedB);
    // The pasted first node's input link stayed behind: its source was not copied.
    EXPECT_FALSE(pastedA->IsInputConnected(kIn));
    EXPECT_TRUE(b->IsInputConnected(kIn));

    // The snapshot holds all nine entries. Removing a takes its two links along, 9 - 3 = 6, and
    // Undo has to bring them back at both far ends: b's input and the start node's entry under
    // "View 1".
    c.PushUndo();
    c.UnselectAll();
    a->Select(true);
    c.RemoveAllSelected();  // the node and both its links
    EXPECT_EQ(c.GetSize(), 6);
    EXPECT_FALSE(c.GetAt(4) == nullptr);
    c.Undo();
    ASSERT_EQ(c.GetSize(), 9);
    // Undo replaces the boxes, so the pointers a and b are of no use after it; b is looked up
    // again by its id, 2.
    ModuleNode* restored = graph.FindNode(2);
    ASSERT_TRUE(restored);
    EXPECT_TRUE(restored->IsInputConnected(kIn));
    EXPECT_EQ(graph.GetStartNode()->Successors().at(L"View 1").size(), 1u);
}

TEST_F(ModuleGraphTest, SavedGraphReadsBackInPythonAndInTheEditor) {
    Module& product = Product("[Operator]\nOperator1=Operator\n[Operator1]\nName=Seal\nNodeIDs=\n");
    {
        ModuleGraph graph;
        graph.Init(2, &product);
        ModuleNode* gt = graph.AddNode(L"GreaterThan", 300, 100);
        ModuleNode* next = graph.AddNode(L"GreaterThan", 600, 100);
        ModuleNode* other = graph.AddNode(L"GreaterThan", 600, 300);
        // Operators count from 0 in the editor and from 1 in the file: index 0 is section
        // Operator1, whose NodeIDs then lists node 1.
        gt->SetOperator(0);
        ASSERT_TRUE(graph.Connect(graph.GetStartNode(), L"View 1", gt, kIn));
        ModuleConnection* bent = graph.Connect(gt, kOut, next, kIn);
        ASSERT_TRUE(bent);
        bent->BendPoints().push_back(CPoint(500, 150));
        ASSERT_TRUE(graph.Connect(gt, kOut, other, kIn));  // two links from one output
        std::wstring message;
        ASSERT_TRUE(graph.SaveAll(message)) << std::string(message.begin(), message.end());
    }
    // Python's parser lower-cases keys unless optionxform is str, and gives % a meaning unless
    // interpolation is None. Being strict by default, it also raises on a section or key that
    // occurs twice, so such a file ends in a traceback and the checks below miss their text.
    const std::string out = RunPython(R"(
import configparser, sys
def read(path):
    c = configparser.ConfigParser(interpolation=None)
    c.optionxform = str
    c.read_string(open(path, encoding='utf-16').read())
    return c
d = sys.argv[0].rsplit('/', 1)[0]
p = read(d + '/Product0.ini')
print('nodes', sorted(p['Node']))
print('ini', p['Node1']['IniFile'])
print('succ0', p['Node1Successors']['Successor0'], p['Node1Successors']['Successor1'], p['Node1']['NextSuccessorID'])
print('start', p['Node0Successors']['Successor0'], p['Node0']['NextSuccessorID'])
print('pos', p['Node1']['Position'])
print('lines', p['Node1SuccessorLines']['GreaterThan Output Image_2_GreaterThan Input Image'])
print('ops', p['Operator1']['NodeIDs'])
n = read(d + '/GreaterThan1.ini')
print('uid', any('UniqueID' in n[s] for s in n.sections()), len(n.sections()) > 0)
)");
    EXPECT_NE(out.find("nodes ['Node1', 'Node2', 'Node3']"), std::string::npos) << out;
    EXPECT_NE(out.find("ini GreaterThan,GreaterThan1.ini"), std::string::npos) << out;
    // Output 0 of node 1 goes to input 0 of nodes 2 and 3. The last 2 is NextSuccessorID, the
    // first unused number after Successor0 and Successor1.
    EXPECT_NE(out.find("succ0 0,2,0 0,3,0 2"), std::string::npos) << out;
    EXPECT_NE(out.find("start 0,1,0 1"), std::string::npos) << out;
    EXPECT_NE(out.find("pos 300,100,444,148"), std::string::npos) << out;
    // The key joins output name, target id and input name with underscores; the value holds the
    // one bend point as x,y and a semicolon.
    EXPECT_NE(out.find("lines 500,150;"), std::string::npos) << out;
    EXPECT_NE(out.find("ops 1"), std::string::npos) << out;
    // The second word guards the first: a file without sections holds no UniqueID either, and an
    // empty file would pass.
    EXPECT_NE(out.find("uid False True"), std::string::npos) << out;

    // Read back by the editor; unchanged, a save writes nothing of the graph.
    const auto before = Snapshot(dir_);
    ModuleGraph again;
    again.Init(2, &product);
    // The start node, three nodes and three links make seven entries. The next node id, checked
    // below, follows the highest one read, 3.
    ASSERT_EQ(again.Container().GetSize(), 7);
    ModuleNode* gt = again.FindNode(1);
    ASSERT_TRUE(gt);
    EXPECT_EQ(gt->Successors().at(kOut).size(), 2u);
    EXPECT_EQ(gt->GetOperator(), 0);
    EXPECT_EQ(again.NextNodeId(), 4);
    std::wstring message;
    EXPECT_TRUE(again.SaveAll(message));
    EXPECT_EQ(Snapshot(dir_).at("GreaterThan1.ini"), before.at("GreaterThan1.ini"));
}

TEST_F(ModuleGraphTest, OkRefusesGraphsTheEngineCouldNotRunAndWritesNothing) {
    const std::string node = "[Node]\nNode1=NodeDesc\nNode2=NodeDesc\n"
                             "[Node1]\nIniFile=GreaterThan,GreaterThan1.ini\nPosition=300,100,444,148\n"
                             "[Node2]\nIniFile=GreaterThan,GreaterThan2.ini\nPosition=600,100,744,148\n"
                             "[Node0Successors]\nSuccessor0=0,1,0\n[Node1Successors]\nSuccessor0=0,2,0\n";
    WriteIni(dir_ / "GreaterThan1.ini", "[Threshold]\nThreshold=5\n");
    WriteIni(dir_ / "GreaterThan2.ini", "[Threshold]\nThreshold=6\n");
    // The sections go into the product file before Init, edit runs on the loaded graph, and text
    // is the message or a part of it. The base graph is a chain from start over node 1 to node 2
    // with no open input, so each case is refused for the one defect it adds. Where that lies in
    // the file already, edit just marks the graph as modified.
    struct Case {
        const char* name;
        std::string sections;
        std::function<void(ModuleGraph&)> edit;
        std::wstring text;
    } cases[] = {
        {"cycle", node,
         [](ModuleGraph& g) {
             // A back link needs a free input: give node 1 one by taking its start link away.
             ModuleNode* n1 = g.FindNode(1);
             g.Container().UnselectAll();
             g.Container().Remove(n1->Predecessors().at(kIn));
             // With node 2 feeding node 1 and node 1 still feeding node 2, neither input is open,
             // so the cycle is what is left to report.
             ASSERT_TRUE(g.Connect(g.FindNode(2), kOut, n1, kIn));
         },
         L"The graph has a cycle through node 'GreaterThan'."},
        {"open input", node,
         [](ModuleGraph& g) { g.AddNode(L"GreaterThan", 100, 400); },
         L"Input 'GreaterThan Input Image' of node 'GreaterThan (3)' has no link."},
        {"outside", node + "[Node3]\nIniFile=GreaterThan,\\etc\\passwd\n",
         [](ModuleGraph& g) { g.Container().SetModified(true); },
         L"The file '\\etc\\passwd' of node 'Node3' lies outside the configuration folder: the "
         L"graph cannot be saved."},
        {"unregistered", node + "[Node3]\nIniFile=Retired,GreaterThan2.ini\n",
         [](ModuleGraph& g) { g.Container().SetModified(true); },
         L"The node type 'Retired' is not registered: the graph cannot be saved."},
        // The lane leaves such a node out and rejects every image.
        {"no parameter file", node + "[Node3]\nIniFile=GreaterThan\n[Node2Successors]\nSuccessor0=0,3,0\n",
         [](ModuleGraph& g) { g.Container().SetModified(true); },
         L"Node 'GreaterThan (3)' has no parameter file: the lane would reject every image."},
        // Nothing to write for it: the save would fail half-way.
        {"missing file", node + "[Node3]\nIniFile=GreaterThan,gone.ini\n[Node2Successors]\nSuccessor0=0,3,0\n",
         [](ModuleGraph& g) { g.Container().SetModified(true); },
         L"does not exist and holds no parameters to write."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string sections = c.sections;
        // A section [Node3] is not enough: the Node section has to list the node too. The replaced
        // text is 15 characters long with its newline, and the entry for Node3 goes in right
        // behind it.
        if (c.sections.find("Node3]") != std::string::npos)
            sections.replace(sections.find("Node2=NodeDesc\n"), 15, "Node2=NodeDesc\nNode3=NodeDesc\n");
        Module& product = Product(sections);
        const auto before = Snapshot(dir_);
        ModuleGraph graph;
        graph.Init(1, &product);
        c.edit(graph);
        std::wstring message;
        EXPECT_FALSE(graph.SaveAll(message));
        if (message != c.text) { EXPECT_NE(message.find(c.text), std::wstring::npos) << std::string(message.begin(), message.end()); }
        EXPECT_EQ(Snapshot(dir_), before);
        // Product builds the new Module before its assignment lets go of the old one. Released
        // here, the old product is gone before the next case opens the same Product0.ini.
        product_.reset();
    }
}

TEST_F(ModuleGraphTest, BadLinksAreDroppedWithWarningsAndRemovedNodeFilesGoLast) {
    WriteIni(dir_ / "GreaterThan1.ini", "[Threshold]\nThreshold=5\n");
    WriteIni(dir_ / "GreaterThan2.ini", "[Threshold]\nThreshold=6\n");
    // Two links are dropped at load: S1 is not a key name the editor reads, and 3,2,0 asks node 1
    // for an output 3 it does not have. That leaves 0,1,0. The SuccessorLines key belongs to no
    // link of this graph, and the save has to clear it away.
    Module& product = Product(
            "[Node]\nNode1=NodeDesc\nNode2=NodeDesc\n"
            "[Node1]\nIniFile=GreaterThan,GreaterThan1.ini\n[Node2]\nIniFile=GreaterThan,GreaterThan2.ini\n"
            "[Node0Successors]\nSuccessor0=0,1,0\nS1=0,2,0\n[Node1Successors]\nSuccessor0=3,2,0\n"
            "[Node1SuccessorLines]\nstale_9_key=1,2;\n");
    ModuleGraph graph;
    graph.Init(1, &product);
    EXPECT_TRUE(testsupport::HasTraceContaining("Section Node0Successors, Value S1"));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: Cannot connect output 3 of node GreaterThan to input 0 of node GreaterThan."));
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised = raised || e.code == EVENT_PRODUCT_NOT_LOADED_COMPLETELY;
    EXPECT_TRUE(raised);
    EXPECT_EQ(graph.Container().GetSize(), 4);  // start, two nodes, one link

    // Node 2 goes; its file is deleted only once the product no longer names it.
    graph.Container().UnselectAll();
    graph.FindNode(2)->Select(true);
    graph.Container().RemoveAllSelected();
    std::wstring message;
    ASSERT_TRUE(graph.SaveAll(message)) << std::string(message.begin(), message.end());
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node", L"Node2"), L"");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node1SuccessorLines", L"stale_9_key"), L"");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0Successors", L"Successor0"), L"0,1,0");
    product_.reset();
    EXPECT_TRUE(fs::exists(dir_ / "GreaterThan1.ini"));
}

TEST_F(ModuleGraphTest, NodePropertiesChangeTheModuleInMemoryUntilTheEditorSaves) {
    ui::test::Start();
    ModuleGraph graph;
    graph.Init(1, &OneNodeProduct());
    ModuleNode* node = graph.FindNode(1);
    ASSERT_TRUE(node);
    const auto before = Snapshot(dir_);
    // The handler reads answer by reference when a dialog comes up, so one handler serves both the
    // cancelled and the accepted run.
    int answer = IDOK;
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<PropertiesDlg*>(w);
        if (!dlg) return;
        CPropertyList& list = dlg->List();
        for (int i = 0; i < list.GetCount(); ++i)
            if (list.GetRow(i)->name == L"MinThreshold0PercentValue") {
                list.GetRow(i)->value = L"77";
                dlg->OnPropertyChanged(list.GetRow(i));
            }
        dlg->EndDialog(answer);
    };
    const auto value = [&] {
        return node->GetModule()->GetFile()->ReadInt(L"Threshold", L"MinThreshold0PercentValue", -1);
    };
    answer = IDCANCEL;
    node->ShowProperties(nullptr, true);
    // Cancel drops the 77 the handler has just entered and leaves no undo step behind.
    EXPECT_EQ(value(), 5);
    EXPECT_EQ(graph.Container().GetUndoCount(), 0);
    answer = IDOK;
    node->ShowProperties(nullptr, true);
    EXPECT_EQ(value(), 77);
    EXPECT_EQ(Snapshot(dir_), before);  // nothing on disk yet
    std::wstring message;
    ASSERT_TRUE(graph.SaveAll(message));
    EXPECT_EQ(ReadKey(dir_ / "GreaterThan1.ini", L"Threshold", L"MinThreshold0PercentValue"), L"77");
    {
        // Left with Cancel: the shared file object the lane sees goes back to the disk's value.
        ModuleGraph cancelled;
        cancelled.Init(1, product_.get());
        cancelled.FindNode(1)->GetModule()->GetFile()->WriteString(L"Threshold", L"MinThreshold0PercentValue",
                                                                   L"99", true);
    }
    // Read through the first graph's node, since both graphs stand on the same product. The 99
    // went with the unsaved graph, and the disk holds 77 since the save above, not the 5 it began
    // with.
    EXPECT_EQ(value(), 77);
}

TEST_F(ModuleGraphTest, UndoAfterPropertiesChangedListPortsBringsTheListSectionsBack) {
    ui::test::Start();
    ModuleGraph graph;
    graph.Init(1, &Product(""));
    ModuleNode* objects = graph.AddNode(L"LabelObjects", 100, 100);
    ModuleNode* join = graph.AddNode(L"ObjectInfoJoin", 400, 100);
    IniFile* file = join->GetModule()->GetFile();
    file->WriteString(L"ObjectInfoJoinInput", L"In0", L"ObjectInfoJoinInput", true);
    file->WriteString(L"In0", L"Name", L"Parts", true);
    join->SetModule(join->GetModule());
    ASSERT_TRUE(graph.Connect(objects, L"LabelObjects Output (ObjectInfoList)", join, L"0"));
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<PropertiesDlg*>(w);
        if (!dlg) return;
        // A second list input, as the dialog's "add section" makes it.
        file->WriteString(L"ObjectInfoJoinInput", L"In1", L"ObjectInfoJoinInput", true);
        file->WriteString(L"In1", L"Name", L"More", true);
        // This edit goes through the dialog, the new section before it straight into the file, and
        // Undo has to take back both. The loop ends at the first Name row, so one row is renamed.
        CPropertyList& list = dlg->List();
        for (int i = 0; i < list.GetCount(); ++i)
            if (list.GetRow(i)->name == L"Name") {
                list.GetRow(i)->value = L"Renamed";
                dlg->OnPropertyChanged(list.GetRow(i));
                break;
            }
        dlg->EndDialog(IDOK);
    };
    join->ShowProperties(nullptr, true);
    ASSERT_EQ(join->GetInputCount(), 2);
    ASSERT_EQ(graph.Container().GetUndoCount(), 1);

    // Undo ends the box that join points to, but the Module lives on and tells which of the new
    // boxes is the same node. Its pointer has to be fetched before Undo.
    Module* module = join->GetModule();
    graph.Container().Undo();  // the boxes are replaced by the snapshot's
    ModuleNode* back = nullptr;
    for (CDiagramEntity* e : graph.Container().GetData())
        if (auto* n = dynamic_cast<ModuleNode*>(e); n && n->GetModule() == module) back = n;
    ASSERT_TRUE(back);
    // One input again, and its name is "Parts", not "Renamed": the list of keys and the content of
    // the section it names both come back.
    EXPECT_EQ(back->GetInputCount(), 1);
    IniFile* restored = back->GetModule()->GetFile();
    EXPECT_EQ(restored->GetKeyCount(L"ObjectInfoJoinInput"), 1);
    EXPECT_EQ(std::wstring(restored->ReadString(L"In0", L"Name", L"")), L"Parts");
    int links = 0;
    for (CDiagramEntity* e : graph.Container().GetData()) links += dynamic_cast<ModuleConnection*>(e) != nullptr;
    EXPECT_EQ(links, 1);
}

// Three new nodes of one type in one edit, where a file of the first one's name lies on disk
// already: each takes a name of its own. The loaded node's file keeps its spelling, in the
// product file and on disk.
TEST_F(ModuleGraphTest, NewNodesOfOneTypeGetFilesOfTheirOwnAndLoadedNamesKeepTheirSpelling) {
    WriteIni(dir_ / "GreaterThan2.ini", "[Threshold]\nMinThreshold0PercentValue=9\n");
    ModuleGraph graph;
    graph.Init(1, &OneNodeProduct());
    ModuleNode* one = graph.FindNode(1);
    for (int i = 0; i < 3; ++i) {
        ModuleNode* added = graph.AddNode(L"GreaterThan", 400, 100 + 100 * i);
        // SaveAll refuses a graph with an open input, so each new node gets its link.
        ASSERT_TRUE(graph.Connect(one, kOut, added, kIn));
    }
    std::wstring message;
    ASSERT_TRUE(graph.SaveAll(message)) << std::string(message.begin(), message.end());
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node1", L"IniFile"), L"GreaterThan,GreaterThan1.ini");
    // File numbers part from node ids here: 1 is in use and 2 lies on disk, so nodes 2, 3 and 4
    // get the files 3, 4 and 5.
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node2", L"IniFile"), L"GreaterThan,GreaterThan3.ini");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node3", L"IniFile"), L"GreaterThan,GreaterThan4.ini");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node4", L"IniFile"), L"GreaterThan,GreaterThan5.ini");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : Snapshot(dir_)) names.push_back(name);
    // Comparing the whole list of names also catches a file too many, such as a leftover of the
    // save.
    EXPECT_EQ(names, (std::vector<std::string>{"GreaterThan1.ini", "GreaterThan2.ini", "GreaterThan3.ini",
                                               "GreaterThan4.ini", "GreaterThan5.ini", "Product0.ini"}));
    EXPECT_EQ(ReadKey(dir_ / "GreaterThan2.ini", L"Threshold", L"MinThreshold0PercentValue"), L"9");
}

// Keys the lane links and the editor skips: at load the editor says so, at OK it says what it
// keeps, and the save writes them back as "Successor" keys; a second link drawn into the same
// input is refused.
TEST_F(ModuleGraphTest, LinksUnderOtherKeyNamesAreKeptAsTheLaneReadsThem) {
    WriteIni(dir_ / "GreaterThan1.ini", "[Threshold]\nMinThreshold0PercentValue=5\n");
    const std::string sections = "[Node]\nNode1=NodeDesc\n[Node1]\nIniFile=GreaterThan,GreaterThan1.ini\n"
                                 "[Node0Successors]\nS=0,1,0\n";
    {
        ModuleGraph graph;
        graph.Init(1, &Product(sections));
        EXPECT_TRUE(testsupport::HasTraceContaining("Section Node0Successors, Value S"));
        ModuleNode* one = graph.FindNode(1);
        // The link under key S was skipped, so node 1's input looks free and Connect accepts a
        // link to it. SaveAll still knows of the skipped one and refuses the pair.
        EXPECT_FALSE(one->IsInputConnected(kIn));
        ASSERT_TRUE(graph.Connect(graph.GetStartNode(), L"View 1", one, kIn));
        std::wstring message;
        EXPECT_FALSE(graph.SaveAll(message));
        EXPECT_EQ(message, L"Input 'GreaterThan Input Image' of node 'GreaterThan (1)' has a second link, "
                           L"from key 'S' of section 'Node0Successors', which the editor does not "
                           L"show; the lane would refuse one of them.");
        product_.reset();
    }
    ModuleGraph graph;
    graph.Init(1, &Product(sections));
    ModuleNode* next = graph.AddNode(L"GreaterThan", 400, 100);
    ASSERT_TRUE(graph.Connect(graph.FindNode(1), kOut, next, kIn));
    EXPECT_EQ(graph.KeptLinksNote(),
              L"The product file links nodes under key names the editor does not read "
              L"(Node0Successors S). The lane runs these links: they are kept and saved as "
              L"\"Successor\" keys.");
    std::wstring message;
    // The editor shows no link into node 1, yet the save goes through, because the kept link fills
    // that input. It comes out as Successor0 with its value unchanged, the key S goes, and the
    // counter stands at 1.
    ASSERT_TRUE(graph.SaveAll(message)) << std::string(message.begin(), message.end());
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0Successors", L"Successor0"), L"0,1,0");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0Successors", L"S"), L"");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0", L"NextSuccessorID"), L"1");
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node1Successors", L"Successor0"), L"0,2,0");

    // The editor's OK says so before it writes.
    ui::test::Start();
    // The save above has turned S into Successor0 on disk. Writing the sections again brings the S
    // key back for the dialog to meet.
    product_.reset();
    ModuleEditorDlg dialog(1, &Product(sections), nullptr);
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<ModuleEditorDlg*>(w);
        if (!dlg) return;
        ModuleGraph& g = dlg->Graph();
        ModuleNode* added = g.AddNode(L"GreaterThan", 400, 100);
        ASSERT_TRUE(g.Connect(g.FindNode(1), kOut, added, kIn));
        // OK is pressed from within the handler, while DoModal is still running. The note about
        // the kept link lands in boxes.texts, and DoModal then returns IDOK.
        dlg->SendMessage(WM_COMMAND, IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_NE(boxes.texts[0].find(L"(Node0Successors S)"), std::wstring::npos);
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Node0Successors", L"Successor0"), L"0,1,0");
}

TEST_F(ModuleGraphTest, ANodeFileThatCannotBeWrittenLeavesTheProductFileAsItWas) {
    ModuleGraph graph;
    graph.Init(1, &OneNodeProduct());
    ModuleNode* node = graph.FindNode(1);
    ModuleNode* next = graph.AddNode(L"GreaterThan", 400, 100);
    ASSERT_TRUE(graph.Connect(node, kOut, next, kIn));
    // The node's file cannot be replaced: a folder stands in its way.
    fs::remove(dir_ / "GreaterThan1.ini");
    fs::create_directory(dir_ / "GreaterThan1.ini");
    const auto productBefore = Snapshot(dir_).at("Product0.ini");
    std::wstring message;
    // Both inputs are linked, so the save gets past the checks on the graph and fails at the
    // files. The product file must not move ahead of the node files it names.
    EXPECT_FALSE(graph.SaveAll(message));
    EXPECT_NE(message.find(L"could not be written"), std::wstring::npos);
    EXPECT_EQ(Snapshot(dir_).at("Product0.ini"), productBefore);
    // Nothing of the refused save beside the files.
    for (const auto& [name, bytes] : Snapshot(dir_))
        EXPECT_EQ(name.find_first_of("~+"), std::string::npos) << name;
}

TEST_F(ModuleGraphTest, NewOperatorTakesEverySelectedNodeAndStopsAt256) {
    ui::test::Start();
    ModuleGraph graph;
    graph.Init(1, &Product(""));
    ModuleNode* a = graph.AddNode(L"GreaterThan", 300, 100);
    ModuleNode* b = graph.AddNode(L"GreaterThan", 600, 100);
    ModuleNode* c = graph.AddNode(L"GreaterThan", 900, 100);
    ASSERT_TRUE(graph.Connect(graph.GetStartNode(), L"View 1", a, kIn));
    ASSERT_TRUE(graph.Connect(a, kOut, b, kIn));
    ASSERT_TRUE(graph.Connect(b, kOut, c, kIn));
    int dialogs = 0;
    Boxes boxes;
    boxes.other = [&](CWnd* w) {
        if (auto* dlg = dynamic_cast<PropertiesDlg*>(w)) {
            ++dialogs;
            dlg->EndDialog(IDOK);
        }
    };
    graph.Container().UnselectAll();
    for (ModuleNode* n : {a, b, c}) n->Select(true);
    // Three nodes are selected, but the command makes one operator and asks once, not once for
    // each node. All three then carry index 0, saved as Operator1 with NodeIDs 1,2,3.
    graph.Container().SendCommandToEntities(OPERATOR_CMD_NEW, true, nullptr, nullptr);
    EXPECT_EQ(dialogs, 1);
    ASSERT_EQ(graph.OperatorNames().size(), 1u);
    for (ModuleNode* n : {a, b, c}) EXPECT_EQ(n->GetOperator(), 0);
    std::wstring message;
    ASSERT_TRUE(graph.SaveAll(message)) << std::string(message.begin(), message.end());
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Operator1", L"NodeIDs"), L"1,2,3");
    // The menus mark each operator with its colour.
    const std::shared_ptr<CMenu> add = AddToOperatorMenu(graph, 0);
    const CMenu::Item& item = add->Items()[2];
    ASSERT_TRUE(item.picture);
    EXPECT_EQ(item.picture->GetPixel(6, 5), RGB(255, 0, 0));  // operator 0
    EXPECT_EQ(OperatorCheckBitmap(2)->GetPixel(6, 5), RGB(0, 0, 255));

    // A product with 256 operators takes no further one.
    IniFile* ini = product_->GetFile();
    // Operator1 exists already, so the 255 keys from 2 to 256 fill the product up to the limit.
    // The three nodes are still selected when the command comes again, and it is turned down
    // before a dialog opens: the count stays at 1.
    for (int i = 2; i <= 256; ++i) ini->WriteString(L"Operator", L"Operator" + std::to_wstring(i), L"Operator", true);
    graph.Container().SendCommandToEntities(OPERATOR_CMD_NEW, true, nullptr, nullptr);
    EXPECT_EQ(dialogs, 1);
    ASSERT_FALSE(boxes.texts.empty());
    EXPECT_EQ(boxes.texts.back(), L"Maximum number of operators reached!");
}

TEST_F(ModuleGraphTest, BendPointsAreMadeOnTheLineAndGoWhenStraightAgain) {
    ModuleGraph graph;
    graph.Init(1, &Product(""));
    ModuleNode* a = graph.AddNode(L"GreaterThan", 300, 100);
    ModuleNode* b = graph.AddNode(L"GreaterThan", 600, 100);
    ModuleConnection* link = graph.Connect(a, kOut, b, kIn);
    ASSERT_TRUE(link);
    // A link's left and top are its start, its right and bottom its end. Both boxes stand at the
    // same height, so the line is level and mid lies on it.
    const CPoint from(int(link->GetLeft()), int(link->GetTop()));
    const CPoint to(int(link->GetRight()), int(link->GetBottom()));
    ASSERT_EQ(from.y, to.y);
    const CPoint mid((from.x + to.x) / 2, from.y);
    EXPECT_EQ(link->GetHitCode(mid), HIT_LINK_LINE);
    EXPECT_EQ(link->GetHitCode(CPoint(mid.x, mid.y + 5)), HIT_NONE);

    // A press without a move leaves no bend behind.
    link->StartBendDrag(mid);
    EXPECT_EQ(link->BendPoints().size(), 1u);
    link->FinishBendDrag();
    EXPECT_TRUE(link->BendPoints().empty());

    link->StartBendDrag(mid);
    link->UpdateLinks(CPoint(mid.x, mid.y + 60));
    link->FinishBendDrag();
    ASSERT_EQ(link->BendPoints().size(), 1u);
    EXPECT_EQ(link->GetHitCode(CPoint(mid.x, mid.y + 60)), HIT_LINK_BEND);
    // Pressing the bend point drags it; back on the straight line it goes.
    link->StartBendDrag(CPoint(mid.x + 2, mid.y + 61));
    EXPECT_EQ(link->ActiveBend(), 0);
    link->UpdateLinks(mid);
    link->FinishBendDrag();
    EXPECT_TRUE(link->BendPoints().empty());
}

TEST_F(ModuleGraphTest, TheProductEditorsButtonsAndItsRefusedOk) {
    ui::test::Start();
    ModuleEditorDlg dialog(1, &OneNodeProduct(), nullptr);
    const auto before = Snapshot(dir_);
    Boxes boxes;
    // All of this runs while DoModal has the dialog open, and the steps build on each other: the
    // refused OK needs the pasted node 2, Undo takes that node away, and the second OK then closes
    // the dialog.
    boxes.other = [&](CWnd* w) {
        auto* dlg = dynamic_cast<ModuleEditorDlg*>(w);
        if (!dlg) return;
        ModuleEditor& editor = dlg->Editor();
        ModuleContainer& c = dlg->Graph().Container();
        // Each pictured button shows a drawn picture; its caption stays its window text.
        for (UINT id : ModuleEditorDlg::kPictured) {
            auto* picture = reinterpret_cast<CBitmap*>(
                    dlg->GetDlgItem(id)->SendMessage(BM_GETIMAGE, IMAGE_BITMAP, 0));
            ASSERT_TRUE(picture) << id;
            EXPECT_EQ(picture->GetBitmapDimension(), CSize(16, 16));
            // The corner pixel counts as background. More than 8 of the 256 pixels have to differ
            // from it, so a blank picture fails.
            int ink = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) ink += picture->GetPixel(x, y) != picture->GetPixel(0, 0);
            EXPECT_GT(ink, 8) << id;
        }
        EXPECT_EQ(dlg->GetDlgItemText(ModuleEditorDlg::IDC_ZOOM_ONE), L"1:1");
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_ZOOM_IN);
        EXPECT_DOUBLE_EQ(editor.GetZoom(), 1.1);
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_ZOOM_ONE);
        EXPECT_DOUBLE_EQ(editor.GetZoom(), 1.0);
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_SNAP);
        EXPECT_FALSE(editor.GetSnapToGrid());
        // The paper's menu offers the operators while a node box is selected.
        std::vector<std::wstring> last;
        ui::test::SetMenuHandler([&](const CMenu& menu) {
            // Notes the text of each entry that opens a submenu and an empty string for the
            // others, then returns 0, which chooses nothing.
            last.clear();
            for (const CMenu::Item& item : menu.Items()) last.push_back(item.popup ? item.text : L"");
            return UINT(0);
        });
        c.UnselectAll();
        dlg->Graph().GetStartNode()->Select(true);
        editor.ShowPopup(CPoint(0, 0));
        EXPECT_EQ(last.size(), 6u);
        c.UnselectAll();
        dlg->Graph().FindNode(1)->Select(true);
        editor.ShowPopup(CPoint(0, 0));
        // The handler refers to the local variable last, so it is taken out before that goes out
        // of scope.
        ui::test::SetMenuHandler(nullptr);
        // Node 1 gets two entries more than the start node, and its menu ends with the submenu for
        // operators.
        ASSERT_EQ(last.size(), 8u);
        EXPECT_EQ(last.back(), L"Add to operator");
        // Node 1 is still selected from the menu check, so it is what gets copied. The paste
        // becomes node 2, whose input has no link.
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_COPY);
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_PASTE);
        ASSERT_TRUE(dlg->Graph().FindNode(2));
        // A link drawn from node 1's output shows whether it could be made where the pointer is.
        ModuleNode* one = dlg->Graph().FindNode(1);
        ModuleNode* two = dlg->Graph().FindNode(2);
        // Port positions are in paper units and mouse messages in client ones, so each point goes
        // through PaperToClient first.
        editor.OnLButtonDown(0, editor.PaperToClient(one->GetOutputPoint(kOut)));
        ASSERT_TRUE(editor.IsLinking());
        EXPECT_EQ(editor.GetCursorForPosition(), int(ModuleEditor::kNoLinkCursor));
        editor.OnMouseMove(MK_LBUTTON, editor.PaperToClient(two->GetInputPoint(kIn)));
        EXPECT_EQ(editor.GetCursorForPosition(), int(ModuleEditor::kLinkCursor));
        ui::IconPicture cursor;
        POINT hot{};
        ASSERT_TRUE(ui::LoadCursorPicture(ModuleEditor::kLinkCursor, cursor, hot));
        // Row 22, column 22 of a picture 32 pixels wide is index 22 * 32 + 22 = 726. The values
        // are ARGB: opaque green for the link cursor, opaque red for the other.
        EXPECT_EQ(cursor.argb[22 * 32 + 22], 0xFF00A000u);
        ASSERT_TRUE(ui::LoadCursorPicture(ModuleEditor::kNoLinkCursor, cursor, hot));
        EXPECT_EQ(cursor.argb[22 * 32 + 22], 0xFFD00000u);
        editor.OnMouseMove(MK_LBUTTON, CPoint(5, 300));  // let go where nothing takes it
        editor.OnLButtonUp(0, CPoint(5, 300));
        EXPECT_FALSE(editor.IsLinking());
        EXPECT_FALSE(two->IsInputConnected(kIn));
        // A refused OK leaves the dialog open, so the handler can go on with it, and no file has
        // changed by then.
        dlg->SendMessage(WM_COMMAND, IDOK);
        EXPECT_EQ(dlg->LastRefusal(), L"Input 'GreaterThan Input Image' of node 'GreaterThan (2)' has no link.");
        EXPECT_EQ(Snapshot(dir_), before);
        // One Undo is enough to remove node 2: the link let go over empty paper left no undo step
        // on top of the paste.
        dlg->SendMessage(WM_COMMAND, ModuleEditorDlg::IDC_UNDO);
        EXPECT_FALSE(dlg->Graph().FindNode(2));
        dlg->SetDlgItemText(ModuleEditorDlg::IDC_NAME, L"Pear");
        dlg->SendMessage(WM_COMMAND, IDOK);
    };
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // One box in all, from the refused OK. The second OK finds the graph as it was loaded and
    // writes the new name without asking.
    EXPECT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(ReadKey(dir_ / "Product0.ini", L"Product", L"Name"), L"Pear");
}
