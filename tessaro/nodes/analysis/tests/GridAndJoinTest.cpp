// The grid locator and the object-list join on records from real pools.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/analysis/GridLocator.h"
#include "tessaro/nodes/analysis/ObjectInfoJoin.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Node.h"
#include "tessaro/pipe/NodeFactory.h"

using namespace analysistest;

namespace {

using testsupport::HasTraceContaining;

// An image stage whose current object image the test chooses.
class Stage : public ImageProcessor {
public:
    Stage(const std::wstring& folder, PipeCoreIfc* core)
        : ImageProcessor(folder, L"Product.ini", core, nullptr, 1) {}
    // The graph under test asks its stage for the image being worked on. Handing out a plain
    // member lets a test change flags or swap the image between runs.
    ImageInfo* GetCurrentInfo() override { return current; }
    // Holds one pool reference, taken in SetUp and given back in TearDown.
    ImageInfo* current = nullptr;
};

// Keeps the list a node delivered.
class ListSink : public Node {
public:
    explicit ListSink(PipeCoreIfc* core) : Node(1, 0, core) {}
    ~ListSink() override { Drop(); }
    // The declared input type is what makes the static_cast in Execute valid.
    const std::type_info& GetInputType(int) override { return typeid(ObjectInfoList); }
    bool HasOutputType(int, const std::type_info&) override { return false; }
    // Takes its own reference, so the delivered list can still be read after the delivering node
    // is gone. A previous list is dropped first, so repeated deliveries don't pile up references.
    void Execute() override {
        Drop();
        list = static_cast<ObjectInfoList*>(GetInput(0));
        list->AddRef();
    }
    // Clearing the pointer makes a second call harmless, which the destructor relies on when a
    // test has already dropped the list.
    void Drop() {
        if (list) list->Release();
        list = nullptr;
    }
    ObjectInfoList* list = nullptr;
};

struct Box {
    int left, top, right, bottom;
};

class GridTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        std::filesystem::create_directories(cfgtest::RootFolder() / "log");
        // Two image infos and two images, because LostRejectIsReportedToTheImageStage takes a
        // second one while stage->current still holds the first.
        core.pools.ReserveImageInfos(2, 1);
        core.pools.ReserveImages(2, 60, 40, 1);
        core.pools.ReserveObjectInfos(16);
        core.pools.ReserveObjectInfoLists(6);
        core.pools.ReserveDisplayInfos(8);
        core.pools.ReserveRejectInfos(2);
        // Written before the stage is built, since the stage is constructed with this file name.
        Write("Product.ini", "[Product]\nName=P\n");
        stage = std::make_unique<Stage>(Folder(), &core);
        // A view of 60 x 40, region columns 0 .. 59 and lines 0 .. 29: cells of 20 x 15 in
        // a 2 x 3 grid.
        stage->current = core.pools.GetImageInfoWithImages(1, 60, 40, 1, true);
        stage->current->GetImage(0)->SetRegion(0, 0, 59, 29);
        // Shows up as "Throughput: 7" in the expected grid texts.
        stage->current->runningNumber = 7;
        testsupport::ClearAll();
    }
    // The image goes back while the stage that points to it still exists, and the stage goes
    // before the base class tears down the folder it was built on.
    void TearDown() override {
        if (stage->current) stage->current->Release();
        stage.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }
    // The counter gives every node of a test its own file (grid1.ini, grid2.ini), so a second node
    // can't pick up the settings of the first. Settings are read in a separate step after
    // construction.
    std::unique_ptr<GridLocator> Make(const std::string& ini) {
        const std::string name = "grid" + std::to_string(++files) + ".ini";
        Write(name, ini);
        auto node =
                std::make_unique<GridLocator>(cfgtest::SystemForm(File(name)), stage.get(), &core);
        node->ReadSettings();
        return node;
    }
    // The caller owns the returned reference and must release it. Objects are not released here:
    // the list takes over their references, which the free counts in the join test depend on.
    // Boxes must fit into the 16 objects and 6 lists reserved in SetUp.
    ObjectInfoList* List(const std::vector<Box>& boxes) {
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        for (const Box& b : boxes) {
            ObjectInfo* o = core.pools.GetObjectInfo();
            o->left = b.left, o->top = b.top, o->right = b.right, o->bottom = b.bottom;
            list->Add(o);
        }
        return list;
    }
    // Setting the input is enough to run the node, so results can be checked as soon as this
    // returns.
    void Run(GridLocator& node, const std::vector<Box>& boxes) {
        ObjectInfoList* list = List(boxes);
        node.SetInput(0, list);
        list->Release();
    }
    // Returns the whole log. A file that can't be opened reads as an empty string, so "" covers
    // both no log and an empty one.
    std::string LogText() {
        std::ifstream log(cfgtest::RootFolder() / "log" / "grid_locations_for_rejects.log");
        return std::string((std::istreambuf_iterator<char>(log)), {});
    }
    const std::vector<DisplayInfo*>& Marks() {
        return stage->current->GetImage(0)->GetDisplayInfos();
    }

    // Declared before the stage, so it is destroyed after it; the stage keeps a pointer to it.
    TestCore core;
    std::unique_ptr<Stage> stage;
    int files = 0;
};

// In the grid text each row becomes one line, with O for a filled cell and X for an empty one.
const std::string kGrid = "[GridLocator]\nNumberOfCols=3\nNumberOfRows=2\nRejectBank=2\n";
// One object centred in each cell of the 2 x 3 grid, row by row.
const std::vector<Box> kFull = {{5, 3, 15, 11},  {25, 3, 35, 11},  {45, 3, 55, 11},
                                {5, 18, 15, 26}, {25, 18, 35, 26}, {45, 18, 55, 26}};

TEST_F(GridTest, CompleteTrayGivesNoMarkNoLogAndNoReject) {
    auto node = Make(kGrid);
    // With container reject on, an empty cell would set the rejected flag, so finding it false
    // below carries weight.
    stage->current->containerReject = true;
    Run(*node, kFull);
    EXPECT_TRUE(Marks().empty());
    EXPECT_TRUE(stage->current->GetRejectInfos().empty());
    EXPECT_FALSE(stage->current->rejected);
    EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\nOOO\nOOO\n");
    EXPECT_EQ(LogText(), "");
}

TEST_F(GridTest, EmptyCellIsMarkedLoggedAndRejectsTheContainer) {
    struct Case {
        std::vector<Box> boxes;
        std::string grid;
    } cases[] = {
            // The first cell of the second row is empty.
            {{kFull[0], kFull[1], kFull[2], kFull[4], kFull[5]}, "OOO\nXOO\n"},
            // Two centres in one cell leave another empty.
            {{kFull[0], kFull[1], kFull[2], kFull[4], kFull[5], {26, 19, 34, 25}}, "OOO\nXOO\n"},
    };
    // Both passes work on the same image, so marks add up from 1 to 2 while the reject count stays
    // at 1.
    for (bool container : {true, false}) {
        SCOPED_TRACE(container);
        auto node = Make(kGrid);
        stage->current->containerReject = container;
        // The container pass leaves this flag set; without the reset the object pass would see the
        // old value.
        stage->current->rejected = false;
        Run(*node, cases[0].boxes);
        EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\nOOO\nXOO\n");
        ASSERT_EQ(Marks().size(), container ? 1u : 2u);
        // The newest mark is the last one. Row 1, column 0 gives left 0, top 1 * 15 = 15, right 20
        // and bottom 30.
        const DisplayInfo* mark = Marks().back();
        EXPECT_EQ(std::tuple(mark->left, mark->top, mark->right, mark->bottom),
                  std::tuple(0, 15, 20, 30));
        EXPECT_EQ(stage->current->rejected.load(), container);
        // Object mode adds no reject to the container's.
        ASSERT_EQ(stage->current->GetRejectInfos().size(), 1u);
        const RejectInfo* reject = stage->current->GetRejectInfos()[0];
        EXPECT_EQ(reject->rejectBank, 2);
    }
    // In object mode the grid is logged too, once per incomplete image.
    EXPECT_EQ(LogText(), "Throughput: 7\nOOO\nXOO\n");
    // Case 0 was covered above. In case 1 the box {26, 19, 34, 25} has its centre at (30, 22), the
    // same as kFull[4]. Six objects for six cells still leave one empty, so comparing counts would
    // not do.
    for (size_t i = 1; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        auto node = Make(kGrid);
        Run(*node, cases[i].boxes);
        EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\n" + cases[i].grid);
    }
}

TEST_F(GridTest, CentreAboveTheAreaIsIgnored) {
    // The area starts at line 10: an object centred at line 5 lies half a cell (10 lines)
    // above it and must not fill the first row.
    auto node = Make("[GridLocator]\nNumberOfCols=1\nNumberOfRows=1\nTopStartingPoint=10\n");
    // A plain division would go wrong here: (5 - 10) / 20 truncates towards zero and gives row 0.
    Run(*node, {{10, 3, 20, 7}});
    EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\nX\n");
    Run(*node, {{10, 12, 20, 16}});
    EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\nO\n");
}

TEST_F(GridTest, EmptyAreaFindsNoCell) {
    // The bottom edge above the top edge: cells of negative height hold no centre.
    auto node = Make("[GridLocator]\nNumberOfCols=2\nNumberOfRows=2\nTopStartingPoint=20\n"
                     "BottomEndPoint=5\n");
    Run(*node, kFull);
    EXPECT_EQ(node->GetLastGridText(), "Throughput: 7\nXX\nXX\n");
}

TEST_F(GridTest, LostRejectIsReportedToTheImageStage) {
    // The graph creates its nodes by the names in the ini file, so these must be registered before
    // it is built.
    RegisterAnalysisNodes();
    core.pools.ReserveRejectInfos(0);
    Write("g.ini", kGrid);
    // The successor sections form a chain: the incoming image goes to LabelObjects, whose object
    // list goes to GridLocator.
    Write("lp.ini", "[Product]\nName=P\nRejectContainer=1\n[Node]\nNode1=Node1\nNode2=Node2\n"
                    "[Node1]\nIniFile=LabelObjects,l.ini\n[Node2]\nIniFile=GridLocator,g.ini\n"
                    "[Node0Successors]\nSuccessor0=0,1,0\n[Node1Successors]\nSuccessor0=0,2,0\n");
    Write("l.ini", "[LabelObjects]\n");
    // A real image stage instead of Stage, because the test checks what reaches the graph's
    // controller.
    ImageProcessor graph(Folder(), L"lp.ini", &core, nullptr, 1);
    ASSERT_TRUE(graph.IsGraphOk());
    ImageInfo* info = core.pools.GetImageInfoWithImages(1, 60, 40, 1, true);
    ASSERT_NE(info, nullptr);
    info->GetImage(0)->SetRegion(0, 0, 59, 29);
    info->containerReject = true;
    // Hold every reject record, so that the pool has none left.
    std::vector<RejectInfo*> held;
    while (RejectInfo* r = core.pools.GetRejectInfo()) held.push_back(r);
    graph.Process(info);
    EXPECT_TRUE(HasTraceContaining("ERROR: GridLocator: Out of memory! (RejectInfos). Possible "
                                   "loss of reject!"));
    // The trace is for a reader; this flag lets the calling code notice that the result can't be
    // relied on.
    EXPECT_TRUE(graph.GetController().WasIncomplete());
    for (RejectInfo* r : held) r->Release();
    info->Release();
}

// ---- ObjectInfoJoin ----

TEST_F(GridTest, JoinKeepsInputOrderAndSharesTheObjects) {
    NodePorts ports;
    ports.inputs = ports.inputCapacity = 3;
    Write("join.ini", "[ObjectInfoJoinInput]\nA=a\nB=b\nC=c\n");
    // Released in either order, each list holds its own reference: the objects go back to
    // their pool only after the last list that holds them.
    for (bool joinedFirst : {false, true}) {
        SCOPED_TRACE(joinedFirst);
        auto join = std::unique_ptr<TessaroNode>(ObjectInfoJoin::Create(
                cfgtest::SystemForm(File("join.ini")), stage.get(), &core, ports));
        ListSink sink(&core);
        join->Connect(0, 0, &sink);
        // Counted before the lists are filled, so the 2 + 0 + 5 objects below account for the
        // whole difference of 7.
        const int freeBefore = core.pools.ObjectInfos().GetFreeCount();
        ObjectInfoList* lists[3] = {
                List({{1, 1, 2, 2}, {3, 3, 4, 4}}), List({}),
                List({{5, 5, 6, 6}, {7, 7, 8, 8}, {9, 9, 9, 9}, {1, 2, 3, 4}, {2, 3, 4, 5}})};
        // The joined list must carry the 2 of the first input, not the 1 of the third.
        lists[0]->viewIndex = 2;
        lists[2]->viewIndex = 1;
        // The empty middle list still has to be set; it adds no entries but must not hold up the
        // join.
        for (int i = 0; i < 3; ++i) join->SetInput(i, lists[i]);
        ASSERT_NE(sink.list, nullptr);
        EXPECT_EQ(sink.list->viewIndex, 2);
        // Has to stop the test on a mismatch, since std::equal below reads as many entries from
        // the joined list as expected holds. It compares pointers, so copies of the objects would
        // fail.
        ASSERT_EQ(sink.list->GetEntries().size(), 7u);
        std::vector<const ObjectInfo*> expected;
        for (ObjectInfoList* l : lists)
            for (const ObjectInfo* o : l->GetEntries()) expected.push_back(o);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sink.list->GetEntries().begin()));
        // Removes any references the node itself holds, leaving the input lists and the sink as
        // the holders to be tested.
        join.reset();
        if (joinedFirst) {
            sink.Drop();
            // Entry 4 is {2, 3, 4, 5}, so left is 2: the input list keeps its objects alive after
            // the joined list is gone.
            EXPECT_EQ(lists[2]->GetEntries()[4]->left, 2);
            EXPECT_EQ(core.pools.ObjectInfos().GetFreeCount(), freeBefore - 7);
            for (ObjectInfoList* l : lists) l->Release();
        } else {
            for (ObjectInfoList* l : lists) l->Release();
            EXPECT_EQ(core.pools.ObjectInfos().GetFreeCount(), freeBefore - 7);
            // The same object seen through the joined list, at index 2 + 0 + 4 = 6.
            EXPECT_EQ(sink.list->GetEntries()[6]->left, 2);
            sink.Drop();
        }
        // A reference too many in the join would leave objects out of the pool and show up here.
        EXPECT_EQ(core.pools.ObjectInfos().GetFreeCount(), freeBefore);
    }
}

}  // namespace
