// The sample configuration's "Boxed Product": the box filter and the template filter clear
// the box walls and the product's top and bottom edges, so that only a dense spot inside
// the product is found and rejected. Its "Weighed Product": the dense pieces are labelled
// and weighed, and a product far from the moving average is rejected.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

// A setup of the sample configuration, its product's graph on a core with 40 x 30 images.
class SampleProductTest : public cfgtest::ConfigFolderTest {
protected:
    void Load(const char* setup) {
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::filesystem::copy(std::filesystem::path(source) / "samples" / "config" / "Lane0" /
                                      setup,
                              dir_, std::filesystem::copy_options::recursive);
        RegisterDetectionNodes();
        RegisterAnalysisNodes();
        testsupport::ClearAll();
        stage = std::make_unique<ImageProcessor>(Folder(), L"Product0.ini", &core, nullptr, 1);
        ASSERT_TRUE(stage->IsGraphOk());
    }
    void TearDown() override {
        stage.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }
    pipetest::TestCore core{1, 0, [](TessaroResourceServer& p) {
                                p.ReserveImages(8, 40, 30, 1);
                                p.ReserveImageInfos(2, 1);
                            }};
    std::unique_ptr<ImageProcessor> stage;
};

TEST_F(SampleProductTest, BoxedWallsAndEdgesAreClearedBeforeTheDetection) {
    Load("Setup4");
    // A box (walls of 40000, dense enough to be taken for contaminants) around a product.
    auto run = [&](bool spot) {
        ImageInfo* info = core.pools.GetImageInfoWithImages(1, 40, 30, 1, true);
        ImageData* view = info->GetImage(0);
        view->SetRegion(0, 0, 39, 29);
        uint16_t* p = view->GetLayer(0);
        for (int y = 2; y < 28; ++y)
            for (int x = 2; x < 38; ++x) {
                const bool wall = x < 4 || x > 35 || y < 4 || y > 25;
                p[y * 40 + x] = wall ? 40000 : 10000;
            }
        if (spot) p[15 * 40 + 20] = 50000;
        stage->Process(info);
        const bool rejected = info->rejected;
        info->Release();
        return rejected;
    };
    EXPECT_FALSE(run(false));
    EXPECT_TRUE(run(true));
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

TEST_F(SampleProductTest, WeighedPiecesAreWeighedAndTheMovingAverageJudges) {
    Load("Setup6");
    // Two dense 4 x 4 pieces of the given absorption on the belt's 1200; the grey sum per
    // gram is the sample's 1000.
    auto run = [&](uint16_t piece) {
        ImageInfo* info = core.pools.GetImageInfoWithImages(1, 40, 30, 1, true);
        ImageData* view = info->GetImage(0);
        view->SetRegion(0, 0, 39, 29);
        uint16_t* p = view->GetLayer(0);
        for (int i = 0; i < 40 * 30; ++i) p[i] = 1200;
        for (int y = 10; y < 14; ++y)
            for (int x = 0; x < 4; ++x) p[y * 40 + 8 + x] = p[y * 40 + 24 + x] = piece;
        stage->Process(info);
        const bool rejected = info->rejected;
        info->Release();
        return rejected;
    };
    // 32 pixels of 10000: 320 g. Five fill the average, the sixth is judged.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(run(10000)) << i;
    EXPECT_TRUE(testsupport::HasTraceContaining("Weight Check: Weight = 320.000000"));
    EXPECT_TRUE(run(12000));   // 384 g, more than 5 g over the average
    EXPECT_FALSE(run(10100));  // 323.2 g
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

}  // namespace
