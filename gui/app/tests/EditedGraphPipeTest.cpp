// The product editor's saved graph is the graph the lane runs: the lane's pipe on the object
// product of the products sample judges a demo image, the editor puts a threshold node in
// between the image source and the labelling and saves, and the pipe, told of the product file,
// rebuilds and judges the demo image with the new graph (as the sample's verdict list says).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "MetaData/Module.h"
#include "gui/editor/ModuleEntities.h"
#include "gui/editor/ModuleGraph.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/TessaroNode.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

class EditedGraphPipeTest : public cfgtest::ConfigFolderTest {};

std::string LastTraceWith(const std::string& text) {
    std::string found;
    for (const std::string& line : testsupport::TraceLines())
        if (line.find(text) != std::string::npos) found = line;
    return found;
}

TEST_F(EditedGraphPipeTest, TheLanesPipeRunsTheGraphTheEditorSaved) {
    ui::test::Start();
    const std::filesystem::path samples = CopySampleSetup("products", "Setup0");
    ASSERT_FALSE(samples.empty());
    KQFFile file;
    ASSERT_EQ(file.Load(std::string_view((samples / "DemoAcq" / "Demo1.kqf").string())), 0);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(file.GetViewSize(0, width, height));
    RegisterFilterNodes();
    RegisterDetectionNodes();
    RegisterAnalysisNodes();
    pipetest::TestCore core(1, 0, [&](TessaroResourceServer& p) {
        p.ReserveImages(8, width, height, 1);
        pipetest::TestCore::ObjectRecords(p);
    });
    const std::wstring productFile = Folder() + L"\\Product0.ini";
    Pipe pipe(productFile, &core, 1, nullptr, false);
    // The demo image through the lane's pipe; the number of objects its labelling counted.
    const auto judge = [&] {
        testsupport::ClearAll();
        ImageInfo* info = core.pools.GetImageInfoWithImages(1, width, height, 1, true);
        EXPECT_NE(info, nullptr);
        if (!info) return std::string();
        ImageData* view = info->GetImage(0);
        std::copy_n(file.GetLayer(KQF_LAYER1, 0), size_t(width) * height, view->GetLayer(0));
        view->SetRegion(0, 0, width - 1, height - 1);
        EXPECT_TRUE(pipe.Enter(info));
        info->Release();
        EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
        return LastTraceWith("Number of objects: ") + " | " + LastTraceWith("GoodCount") + " | " +
               LastTraceWith("BadCount");
    };
    ASSERT_NE(pipe.GetImageProcessor(), nullptr);
    ASSERT_TRUE(pipe.GetImageProcessor()->IsGraphOk());
    ASSERT_EQ(pipe.GetImageProcessor()->GetController().GetNodes().size(), 2u);
    // The whole belt is one object, and it is bad.
    EXPECT_EQ(judge(),
              "LabelObjects in Object Product (Object Check): Number of objects: 1 | "
              "Object Check: GoodCount = 0.000000 | Object Check: BadCount = 1.000000");

    {
        Module product(L"Product", productFile.c_str(), false);
        ModuleGraph graph;
        graph.Init(1, &product);
        ModuleNode* start = graph.GetStartNode();
        ModuleNode* label = graph.FindNode(1);
        ASSERT_TRUE(start && label);
        graph.Container().Remove(start->Successors().at(L"View 1").front());
        ModuleNode* gt = graph.AddNode(L"GreaterThan", 264, 156);
        ASSERT_NE(gt, nullptr);
        // The products are denser than 5000, the belt is not.
        for (const wchar_t* key : {L"MinThreshold0PercentValue", L"MinThreshold50PercentValue",
                                   L"MinThreshold100PercentValue"})
            gt->GetModule()->GetFile()->WriteInt(L"Threshold", key, 5000);
        ASSERT_NE(graph.Connect(start, L"View 1", gt, gt->GetInputName(0)), nullptr);
        ASSERT_NE(graph.Connect(gt, gt->GetOutputName(0), label, label->GetInputName(0)), nullptr);
        std::wstring message;
        ASSERT_TRUE(graph.SaveAll(message)) << plat::WideToUtf8(message);
    }

    // Rebuilt: the threshold node feeds the labelling, and the image runs through it.
    ImageProcessor* stage = pipe.GetImageProcessor();
    ASSERT_NE(stage, nullptr);
    ASSERT_TRUE(stage->IsGraphOk());
    const auto& nodes = stage->GetController().GetNodes();
    ASSERT_EQ(nodes.size(), 3u);
    auto* gt = nodes.count(3) ? dynamic_cast<TessaroNode*>(nodes.at(3)) : nullptr;
    ASSERT_NE(gt, nullptr);
    EXPECT_EQ(gt->GetTypeName(), L"GreaterThan");
    EXPECT_EQ(nodes.at(1)->GetInputSourceNode(0), gt);
    EXPECT_EQ(gt->GetInputSourceNode(0)->GetId(), 0);
    // The two products of the image, judged as the sample's list has them: the angular one
    // in the middle passes, the round one off-centre is bad.
    EXPECT_EQ(judge(),
              "LabelObjects in Object Product (Object Check): Number of objects: 2 | "
              "Object Check: GoodCount = 1.000000 | Object Check: BadCount = 1.000000");
    EXPECT_FALSE(stage->GetController().WasIncomplete());
}

}  // namespace
