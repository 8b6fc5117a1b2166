// The sample configuration's dual-energy product runs its graph (absorbance filter,
// threshold, labelling, analyser) on a demo image of both energies.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

class MaterialSampleTest : public cfgtest::ConfigFolderTest {};

TEST_F(MaterialSampleTest, DualEnergyProductLabelsTheDemoObjects) {
    const std::filesystem::path samples = CopySampleSetup("config", "Setup5");
    ASSERT_FALSE(samples.empty());
    KQFFile file;
    ASSERT_EQ(file.Load(std::string_view((samples / "DemoAcq" / "Demo0.kqf").string())), 0);
    int32_t width = 0, height = 0;
    ASSERT_TRUE(file.GetViewSize(0, width, height));
    // The stage's graph is checked right after its constructor, so the node kinds it is built from
    // have to be registered before the stage exists.
    RegisterFilterNodes();
    RegisterDetectionNodes();
    RegisterAnalysisNodes();
    RegisterMaterialNodes();
    pipetest::TestCore core(1, 0, &pipetest::TestCore::ObjectRecords);
    // Drops the trace lines collected so far, so the checks at the end see only what this stage
    // logs.
    testsupport::ClearAll();
    ImageProcessor stage(Folder(), L"Product0.ini", &core, nullptr, 1);
    ASSERT_TRUE(stage.IsGraphOk());
    // One view with two layers, one for each energy, in the size of the demo file's view 0.
    ImageInfo* info = core.pools.GetImageInfoWithImages(1, width, height, 2, true);
    ASSERT_NE(info, nullptr);
    ImageData* view = info->GetImage(0);
    // The cast comes before the multiplication, so the pixel count is worked out in size_t and not
    // in 32 bits.
    std::copy_n(file.GetLayer(KQF_LAYER1, 0), size_t(width) * height, view->GetLayer(0));
    std::copy_n(file.GetLayer(KQF_LAYER2, 0), size_t(width) * height, view->GetLayer(1));
    // The region's last column and row are inclusive, hence the minus one.
    view->SetRegion(0, 0, width - 1, height - 1);
    stage.Process(info);
    EXPECT_FALSE(stage.GetController().WasIncomplete());
    // The absorbance image is the image of the second display group.
    EXPECT_NE(info->GetImageGroup1(0), nullptr);
    info->Release();
    EXPECT_TRUE(testsupport::HasTraceContaining("Number of objects: "));
    // The line above would also accept a count of zero, so that is ruled out here. A count of 10
    // does not match, because its first digit follows the blank.
    EXPECT_FALSE(testsupport::HasTraceContaining("Number of objects: 0"));
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

}  // namespace
