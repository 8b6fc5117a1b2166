// The node graph: linking, the connection check, sequential, parallel and deferred runs,
// the start node's views, and the configurable node base.
#include <gtest/gtest.h>

#include <memory>

#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"

using pipetest::MakeImage;
using pipetest::RunLog;
using pipetest::TestNode;
using testsupport::HasTraceContaining;

namespace {

using Log = std::vector<std::string>;

class GraphTest : public pipetest::ProductTest {
protected:
    std::unique_ptr<ImageProcessor> Load() {
        return std::make_unique<ImageProcessor>(ProductFolder(), L"Product.ini", &core_, nullptr,
                                                1);
    }
    // Runs one image of `views` views (those in `empty` incomplete) through the stage.
    void RunImage(ImageProcessor& stage, int views = 1, std::vector<int> empty = {}) {
        ImageInfo* image = MakeImage(core_.pools, views, empty);
        ASSERT_NE(image, nullptr);
        stage.Process(image);
        image->Release();
    }
    TestNode* NodeOf(ImageProcessor& stage, int id) {
        return dynamic_cast<TestNode*>(stage.GetController().GetNode(id));
    }
    int EventCount(int code) {
        int n = 0;
        for (const auto& e : testsupport::Events()) n += e.code == code;
        return n;
    }

    pipetest::TestCore core_;
};

// N1 feeds N2 and N3 (in that order), both feed N4.
const std::vector<std::string> kDiamond = {"1:GreaterThan", "2:GreaterThan", "3:GreaterThan",
                                           "4:Difference"};
const std::vector<std::string> kDiamondLinks = {"0.0>1.0", "1.0>2.0", "1.0>3.0", "2.0>4.0",
                                                "3.0>4.1"};

TEST_F(GraphTest, SequentialRunIsDepthFirstInLinkOrder) {
    WriteProduct(kDiamond, kDiamondLinks);
    auto stage = Load();
    ASSERT_TRUE(stage->IsGraphOk());
    RunImage(*stage);
    RunImage(*stage);
    EXPECT_EQ(RunLog(), (Log{"N1", "N2", "N3", "N4", "N1", "N2", "N3", "N4"}));
    stage.reset();
    EXPECT_TRUE(core_.AllRecordsBack());
}

TEST_F(GraphTest, ParallelRunRunsBranchesAtOnceAndTheJoinOnce) {
    WriteProduct({"1:GreaterThan", "2:GreaterThan:Meet=1", "3:GreaterThan:Meet=1", "4:Difference"},
                 kDiamondLinks);
    auto stage = Load();
    stage->GetController().SetParallel(true);
    TestNode::meetings = 0;
    RunImage(*stage);
    // N2 and N3 each waited until the other one ran as well.
    EXPECT_EQ(TestNode::meetings.load(), 2);
    Log log = RunLog();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log.front(), "N1");
    EXPECT_EQ(log.back(), "N4");
    stage.reset();
    EXPECT_TRUE(core_.AllRecordsBack());
}

TEST_F(GraphTest, IdsCountOnFromTheHighestAndAreNeverShared) {
    Write("n.ini", "[Test]\n");
    Controller controller(&core_);
    auto node = [&](int id) {
        auto* n = new TestNode(cfgtest::W(File("n.ini").string()), nullptr, &core_, {});
        n->SetId(id);
        return n;
    };
    ASSERT_TRUE(controller.AddNode(node(12)));
    ASSERT_TRUE(controller.AddNode(node(10)));
    TestNode* automatic = node(-1);
    ASSERT_TRUE(controller.AddNode(automatic));
    EXPECT_EQ(automatic->GetId(), 13);
    std::unique_ptr<TestNode> second(node(12));
    EXPECT_FALSE(controller.AddNode(second.get()));
    EXPECT_EQ(controller.GetNodes().size(), 3u);
}

TEST_F(GraphTest, SecondDeferredNodeRunsInPlaceWithEvent59) {
    WriteProduct({"1:GreaterThan:Deferred=1", "2:GreaterThan:Deferred=1", "3:GreaterThan"},
                 {"0.0>1.0", "0.0>2.0", "0.0>3.0"});
    auto stage = Load();
    RunImage(*stage);
    EXPECT_EQ(RunLog(), (Log{"N2", "N3", "N1"}));  // the first registered runs last
    EXPECT_TRUE(HasTraceContaining(
            "WARNING: More than one deferred execution node (GreaterThan in Product)!"));
    EXPECT_EQ(EventCount(59), 1);
    stage.reset();
    EXPECT_TRUE(core_.AllRecordsBack());
}

TEST_F(GraphTest, IncompleteViewRejectsTheImageOnBankZero) {
    for (bool tolerate : {false, true}) {
        SCOPED_TRACE(tolerate);
        pipetest::ClearRunLog();
        WriteProduct({"1:GreaterThan", "2:GreaterThan"}, {"0.0>1.0", "0.1>2.0"},
                     tolerate ? "[MultiViewMachines]\nDoNotRejectIncompleteImages=1\n" : "");
        auto stage = Load();
        ImageInfo* image = MakeImage(core_.pools, 2, {1});
        stage->Process(image);
        EXPECT_EQ(RunLog(), (Log{"N1"}));  // nothing reaches the empty view's successor
        EXPECT_EQ(image->rejected, !tolerate);
        if (!tolerate) {
            ASSERT_EQ(image->GetRejectInfos().size(), 1u);
            const RejectInfo& reject = *image->GetRejectInfos()[0];
            EXPECT_EQ(reject.rejectBank, 0);
            EXPECT_EQ(reject.xStart, 501);
            EXPECT_EQ(reject.xEnd, 506);
            EXPECT_EQ(reject.startBeltPosition, 103);  // line margin 1 + first line 2
            EXPECT_EQ(reject.endBeltPosition, 108);    // last line 9 - line margin 1
            EXPECT_TRUE(image->containerReject);
            const auto& marks = image->GetImage(0)->GetDisplayInfos();
            ASSERT_EQ(marks.size(), 1u);
            EXPECT_EQ(marks[0]->text, L"Incomplete Views");
            EXPECT_EQ(marks[0]->operatorIndex, -1);
            EXPECT_EQ(marks[0]->top, 2);
        }
        image->Release();
    }
}

TEST_F(GraphTest, InputsLeftByAnEmptyViewAreClearedForTheNextImage) {
    WriteProduct({"1:GreaterThan", "2:GreaterThan", "4:Difference"},
                 {"0.0>1.0", "0.1>2.0", "1.0>4.0", "2.0>4.1"},
                 "[MultiViewMachines]\nDoNotRejectIncompleteImages=1\n");
    auto stage = Load();
    RunImage(*stage, 2, {1});             // N4 gets its first input only
    EXPECT_TRUE(core_.AllRecordsBack());  // and lets it go with the image
    RunImage(*stage, 2);
    EXPECT_EQ(RunLog(), (Log{"N1", "N1", "N2", "N4"}));
    stage.reset();
    EXPECT_TRUE(core_.AllRecordsBack());
}

TEST_F(GraphTest, ConnectionCheck) {
    // A node with one of two inputs linked disables the whole graph.
    WriteProduct({"1:GreaterThan", "4:Difference"}, {"0.0>1.0", "1.0>4.0"});
    auto stage = Load();
    EXPECT_FALSE(stage->IsGraphOk());
    EXPECT_TRUE(HasTraceContaining("ERROR: Missing input to node Difference in Product [] (4)!"));
    RunImage(*stage);
    EXPECT_TRUE(RunLog().empty());

    // A node without any linked input only warns, with its id; the start node never does.
    testsupport::ClearTrace();
    stage.reset();  // the shared product file is read again once nobody holds it
    WriteProduct({"1:GreaterThan", "5:GreaterThan"}, {"0.0>1.0"});
    stage = Load();
    EXPECT_TRUE(stage->IsGraphOk());
    EXPECT_TRUE(HasTraceContaining("WARNING: No input to node GreaterThan in Product [] (5)!"));
    EXPECT_TRUE(
            HasTraceContaining("WARNING: Output of node GreaterThan in Product [] (5) not used!"));
    EXPECT_FALSE(HasTraceContaining("(0)!"));
    RunImage(*stage);
    EXPECT_EQ(RunLog(), (Log{"N1"}));

    testsupport::ClearTrace();
    stage.reset();
    WriteProduct({}, {});
    stage = Load();
    EXPECT_TRUE(HasTraceContaining("WARNING: No nodes defined in product Product!"));
}

TEST_F(GraphTest, BrokenLinks) {
    struct Case {
        const char* links;  // the start node's successor section
        Log ran;
        const char* message;
        bool incomplete;
    } cases[] = {
            // An unknown id ends the section: the later key is not linked, and a graph
            // without the links it was meant to have does not run.
            {"Successor0=0,1,0\nSuccessor1=0,99,0\nSuccessor2=0,2,0\n",
             {},
             "ERROR: Unknown successor id! (Node0Successors in ",
             true},
            {"Successor0=0,1,0\nSuccessor1=0,x\nSuccessor2=0,2,0\n",
             {"N1", "N2"},
             "ERROR: Invalid successor entry '0,x'!",
             true},
            {"Successor0=0,1,0\nSuccessor1=5,2,0\nSuccessor2=0,2,0\n",
             {"N1", "N2"},
             "Error: Cannot connect output 5 of node Product(0) to input 0 of node GreaterThan in "
             "Product(2)",
             true},
            {"Successor0=0,1,0\nSuccessor1=0,1,0\nSuccessor2=0,2,0\n",
             {"N1", "N2"},
             "Error: Input 0 of node GreaterThan in Product(1) already set!",
             true},
            // A failed link that leaves a node without images: the graph does not run, so
            // no image passes with that node's inspection never done.
            {"Successor0=0,1,0\nSuccessor1=5,2,0\n",
             {},
             "ERROR: ImageProcessor: Node GreaterThan in Product(2) is not reached by the "
             "product's links and would never inspect an image!",
             true},
            // Every key links, whatever its name.
            {"Successor0=0,1,0\nsuccessor1=0,2,0\n", {"N1", "N2"}, "", false},
            {"S=0,1,0\nL2=0,2,0\n", {"N1", "N2"}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.links);
        testsupport::ClearAll();
        pipetest::ClearRunLog();
        Write("Product.ini",
              std::string("[Product]\nName=Product\n[Node]\nNode1=Node1\nNode2=Node2\n"
                          "[Node1]\nIniFile=GreaterThan,n.ini\n[Node2]\nIniFile="
                          "GreaterThan,n.ini\n[Node0Successors]\n") +
                      c.links);
        Write("n.ini", "[Test]\n");
        auto stage = Load();
        RunImage(*stage);
        EXPECT_EQ(RunLog(), c.ran);
        EXPECT_EQ(stage->IsGraphOk(), !c.ran.empty());
        EXPECT_TRUE(HasTraceContaining(c.message));
        EXPECT_FALSE(HasTraceContaining("Inconsistent IniFile"));
        EXPECT_EQ(HasTraceContaining("WARNING: Product configuration not properly loaded!"),
                  c.incomplete);
        EXPECT_EQ(EventCount(184), c.incomplete ? 1 : 0);
    }
}

TEST_F(GraphTest, DisabledNodeDeliversNothing) {
    WriteProduct({"1:GreaterThan", "2:GreaterThan"}, {"0.0>1.0", "1.0>2.0"});
    auto stage = Load();
    NodeOf(*stage, 1)->SetEnabled(false);
    RunImage(*stage);
    EXPECT_TRUE(RunLog().empty());
    stage.reset();
    EXPECT_TRUE(core_.AllRecordsBack());
}

TEST_F(GraphTest, AutoLearnProtocol) {
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    auto stage = Load();
    TestNode* node = NodeOf(*stage, 1);

    // Without a started run the other calls do nothing; a disabled node does not start.
    node->SetAutoLearnValue(3.0);
    node->AcceptAutoLearn();
    EXPECT_EQ(node->GetLearnValue(), -1.0);
    node->SetEnabled(false);
    EXPECT_FALSE(node->StartAutoLearn(1, nullptr));
    EXPECT_FALSE(node->IsLearning() || node->IsAutoLearnActive());
    node->SetEnabled(true);

    ASSERT_TRUE(node->StartAutoLearn(3, nullptr));
    EXPECT_EQ(node->GetLearnMode(), 3);
    node->SetAutoLearnValue(7.5);
    EXPECT_EQ(node->GetLearnValue(), 7.5);
    ImageInfo* image = MakeImage(core_.pools, 1);
    stage->Process(image);
    EXPECT_TRUE(node->lastLearning);
    EXPECT_TRUE(image->noReject);  // a learning image fires no reject and is not counted
    EXPECT_TRUE(image->testImage);
    image->Release();
    node->CancelAutoLearn();
    EXPECT_FALSE(node->IsLearning() || node->IsAutoLearnActive());

    image = MakeImage(core_.pools, 1);
    stage->Process(image);
    EXPECT_FALSE(node->lastLearning);
    EXPECT_FALSE(image->noReject || image->testImage);
    image->Release();
}

TEST_F(GraphTest, SensitivityOutOfRangeBecomesFiftyAtTheNextChange) {
    WriteProduct({"1:GreaterThan"}, {"0.0>1.0"});
    auto stage = Load();
    TestNode* node = NodeOf(*stage, 1);
    for (auto [stored, applied] :
         {std::pair{130.0, 50.0}, {0.0, 0.0}, {100.0, 100.0}, {-1.0, 50.0}}) {
        node->SetSensitivity(stored);
        node->OnIniFileChanged(node->GetIniFile(), nullptr);
        EXPECT_EQ(node->applied.back(), applied) << stored;
    }
}

}  // namespace
