// The node factory and the image stage: type table, port sizing, node names, graph loading,
// passes, the reset input and the value identifiers.
#include <gtest/gtest.h>

#include <memory>

#include "IniManager/IniFile.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"

using pipetest::MakeImage;
using pipetest::RunLog;
using pipetest::TestNode;
using testsupport::HasTraceContaining;

namespace {

using Log = std::vector<std::string>;

class FactoryTest : public pipetest::ProductTest {
protected:
    void SetUp() override {
        ProductTest::SetUp();
        WriteProduct({}, {});
        stage_ = std::make_unique<ImageProcessor>(ProductFolder(), L"Product.ini", &core_, nullptr,
                                                  1);
        testsupport::ClearAll();
    }
    void TearDown() override {
        stage_.reset();
        ProductTest::TearDown();
    }
    // A node of the type with an ini file of the given text.
    std::unique_ptr<TessaroNode> Make(const std::wstring& type, const std::string& ini = "") {
        Write("node.ini", ini);
        return std::unique_ptr<TessaroNode>(
                stage_->NewNode(type, cfgtest::SystemForm(File("node.ini"))));
    }
    static std::string Keys(const char* section, int n) {
        std::string text = std::string("[") + section + "]\n";
        for (int i = 0; i < n; ++i)
            text += "K" + std::to_string(i) + "=S" + std::to_string(i) + "\n";
        return text;
    }
    bool Raised(int code) {
        for (const auto& e : testsupport::Events())
            if (e.code == code && e.flags == 6) return true;
        return false;
    }

    pipetest::TestCore core_;
    std::unique_ptr<ImageProcessor> stage_;
};

TEST_F(FactoryTest, TypeNamesMatchExactly) {
    for (const wchar_t* name : {L"Foo", L"greaterThan"}) {
        testsupport::ClearAll();
        EXPECT_EQ(Make(name), nullptr);
        EXPECT_TRUE(HasTraceContaining("ERROR: NewNode: Unknown operator type (" +
                                       cfgtest::U8(name) + ")!"));
        EXPECT_TRUE(Raised(232));
    }
    // A row whose class has not been registered gives no node either.
    testsupport::ClearAll();
    EXPECT_EQ(Make(L"JarFilter"), nullptr);
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: NewNode: Operator type (JarFilter) is not available in this program!"));
    EXPECT_TRUE(Raised(232));
}

TEST_F(FactoryTest, TableRowsBindClassNumberAndMessageWord) {
    EXPECT_EQ(GetNodeTypeRowCount(), 55);
    struct Case {
        const wchar_t* type;
        const wchar_t* className;
        int number;
        const char* word;
    } cases[] = {{L"Weight", L"WeightLin", 11, "Weight"},
                 {L"SplitImage", L"SplitImage", 47, "Split Image"},
                 {L"ChemicalLeanTrend", L"ChemicalLeanTrend", 48, "Chemial Lean Trend"},
                 {L"KernelFilter", L"NodeKernelFilter", 54, "KernelFilter"},
                 {L"OutlierReduction", L"OutlierReduction", 93, "OutlierReduction"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(cfgtest::U8(c.type));
        ASSERT_TRUE(RegisterNodeClass(c.className, &TestNode::Create));
        auto node = Make(c.type);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetTypeId(), c.number);
        EXPECT_EQ(std::wstring(node->GetName()), std::wstring(c.type) + L" in Product");

        // A class that cannot be made is reported with the row's word.
        RegisterNodeClass(c.className,
                          [](const std::wstring&, ImageProcessor*, PipeCoreIfc*,
                             const NodePorts&) -> TessaroNode* { return nullptr; });
        testsupport::ClearAll();
        EXPECT_EQ(Make(c.type), nullptr);
        EXPECT_TRUE(HasTraceContaining(
                std::string("ERROR: ImageProcessor: Out of memory! Could not create ") + c.word +
                "."));
        EXPECT_TRUE(testsupport::Events().empty());
        RegisterNodeClass(c.className, nullptr);
    }
    pipetest::RegisterTestNodes();
    EXPECT_FALSE(RegisterNodeClass(L"Weight", &TestNode::Create));  // a type name, not a class
}

TEST_F(FactoryTest, PortsSizedByTheNodeFile) {
    struct Case {
        const wchar_t* type;
        std::string ini;
        NodePorts ports;
        bool limited;
    } cases[] = {
            {L"QuadFilter", Keys("AdditionalOutputs", 3), {1, 1, 4, 21}, false},
            {L"QuadFilter", Keys("AdditionalOutputs", 25), {1, 1, 21, 21}, true},
            {L"LabelObjects", Keys("LabelMaskOutputSettings", 2), {1, 1, 2, 2}, true},
            {L"ObjectInfoJoin", "", {0, 10, 1, 1}, false},
            {L"OutlierReduction", Keys("OutlierReductionInput", 2), {5, 13, 1, 1}, false},
            {L"ObjectAnalyser", "", {1, 1, 0, 0}, false},
            {L"GreaterThan", Keys("AdditionalOutputs", 3), {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cfgtest::U8(c.type) + " " + c.ini);
        testsupport::ClearTrace();
        auto node = Make(c.type, c.ini);
        ASSERT_NE(node, nullptr);
        const NodePorts& p = static_cast<TestNode*>(node.get())->ports;
        EXPECT_EQ(p.inputs, c.ports.inputs);
        EXPECT_EQ(p.inputCapacity, c.ports.inputCapacity);
        EXPECT_EQ(p.outputs, c.ports.outputs);
        EXPECT_EQ(p.outputCapacity, c.ports.outputCapacity);
        // More ports than room would write past the node's arrays: limited and logged.
        EXPECT_EQ(HasTraceContaining("ERROR: NewNode: " + cfgtest::U8(c.type) + " has "),
                  c.limited);
    }
}

TEST_F(FactoryTest, NodeNameIsCutToItsField) {
    stage_.reset();
    Write("Product.ini", "[Product]\nName=" + std::string(100, 'p') + "\n");
    stage_ = std::make_unique<ImageProcessor>(ProductFolder(), L"Product.ini", &core_, nullptr, 1);
    auto node = Make(L"GreaterThan");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::wstring(node->GetName()), L"GreaterThan in " + std::wstring(79 - 15, L'p'));
}

class StageTest : public pipetest::ProductTest {
protected:
    std::unique_ptr<ImageProcessor> Load() {
        return std::make_unique<ImageProcessor>(ProductFolder(), L"Product.ini", &core_, nullptr,
                                                2);
    }
    pipetest::TestCore core_;
};

TEST_F(StageTest, LoadsTheNodesOfTheProductFile) {
    Write("Product.ini",
          "[Product]\nName=Cheese\n[Node]\nNode1=Node1\nNode0=Node0\nNode01=Node01\nNode2=Node2\n"
          "Node3=Node3\n[Node1]\nIniFile=GreaterThan,n.ini\n[Node0]\nIniFile=GreaterThan,n.ini\n"
          "[Node01]\nIniFile=MorphPeak,n.ini\n[Node2]\nIniFile=EdgeDetect," +
                  cfgtest::U8(Folder()) +
                  "\\n.ini\n[Node3]\nIniFile=GreaterThan\n[Operator]\nOp1=Op1\n[Op1]\nName=Metal\n"
                  "NodeIDs=1,2\n[RejectReason]\nReason1=x\n[Reason1]\nName=Bone\n");
    Write("n.ini", "[Test]\n");
    auto stage = Load();
    const auto& nodes = stage->GetController().GetNodes();
    ASSERT_EQ(nodes.size(), 2u);  // Node0 skipped, Node01 is a second node 1, Node3 has no file
    EXPECT_EQ(std::wstring(nodes.at(1)->GetName()), L"GreaterThan in Cheese");
    EXPECT_EQ(std::wstring(nodes.at(2)->GetName()), L"EdgeDetect in Cheese");  // absolute path
    EXPECT_EQ(std::wstring(stage->GetController().GetStartNode()->GetName()), L"Cheese");
    EXPECT_TRUE(HasTraceContaining("WARNING: Node3 without configuration file!"));
    EXPECT_FALSE(stage->IsGraphOk());  // two configured nodes are missing
    EXPECT_EQ(stage->GetOperatorCount(), 1);
    EXPECT_EQ(nodes.at(1)->GetOperatorName(), L"Metal");
    EXPECT_EQ(stage->GetRejectReasons(), std::vector<std::wstring>{L"Bone"});
    EXPECT_EQ(stage->GetAlgorithmCount(), 2);
    EXPECT_EQ(stage->GetName(), L"ImageProcessor");
}

TEST_F(StageTest, RepeatedPassClearsTheResultsOfTheFirst) {
    WriteProduct({"1:GreaterThan:Repeat=1;Reject=1"}, {"0.0>1.0"}, "RejectContainer=0\n");
    auto stage = Load();
    ImageInfo* image = MakeImage(core_.pools, 1);
    stage->Process(image);
    EXPECT_EQ(RunLog(), (Log{"N1", "N1"}));
    EXPECT_EQ(image->GetRejectInfos().size(), 1u);
    EXPECT_FALSE(image->containerReject);
    EXPECT_EQ(image->productName, L"Product");
    image->Release();
}

TEST_F(StageTest, WeightLearningOnARejectedImageRaises234) {
    WriteProduct({"1:GreaterThan:Reject=1"}, {"0.0>1.0"});
    auto stage = Load();
    stage->SetAutoLearnRunning(true);
    ImageInfo* image = MakeImage(core_.pools, 1);
    stage->Process(image);
    image->Release();
    bool raised = false;
    for (const auto& e : testsupport::Events()) raised = raised || e.code == 234;
    EXPECT_TRUE(raised);
}

TEST_F(StageTest, PhysicalValueIdsComeFromTheProductFile) {
    Write("Product.ini", "[Product]\nName=P\nNextPhysicalValueID=7\n");
    auto stage = Load();
    EXPECT_EQ(stage->NewPhysicalValueID(), 7);
    EXPECT_EQ(stage->NewPhysicalValueID(), 8);
    EXPECT_NE(cfgtest::ReadIniText(File("Product.ini")).find("NextPhysicalValueID=9"),
              std::string::npos);
}

TEST_F(StageTest, ResetInputSettings) {
    struct Case {
        const char* ini;
        bool on;
        int trigger;
        int signal;
    } cases[] = {{"ResetOnInputSignal=2\n", false, 0, 4},
                 {"ResetOnInputSignal=1\nIOB Input Trigger=1\nIOB Input Signal=7\n", true, 1, 7}};
    for (const Case& c : cases) {
        testsupport::ClearTrace();
        Write("Product.ini", std::string("[Product]\nName=P\n[ResetOnInputSignal]\n") + c.ini);
        auto stage = Load();
        EXPECT_EQ(stage->IsResetOnInput(), c.on);
        EXPECT_EQ(stage->GetInputTrigger(), c.trigger);
        EXPECT_EQ(stage->GetInputSignal(), c.signal);
        // There is no machine here to connect to.
        EXPECT_EQ(HasTraceContaining("WARNING: ImageProcessor: InputSignal interface == NULL!"),
                  c.on);
    }
}

}  // namespace
