// The sample configuration's "Boxed Product": the box filter and the template filter clear
// the box walls and the product's top and bottom edges, so that only a dense spot inside
// the product is found and rejected. Its "Weighed Product": the dense pieces are labelled
// and weighed, and a product far from the moving average is rejected; its tare stored while
// the products pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/analysis/AnalysisNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/stages/PipeStageKinds.h"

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

// A weighed product's image: two dense 4 x 4 pieces of the given absorption on the belt's 1200.
ImageInfo* WeighedImage(TessaroResourceServer& pools, uint16_t piece) {
    ImageInfo* info = pools.GetImageInfoWithImages(1, 40, 30, 1, true);
    if (!info) return nullptr;
    ImageData* view = info->GetImage(0);
    view->SetRegion(0, 0, 39, 29);
    uint16_t* p = view->GetLayer(0);
    for (int i = 0; i < 40 * 30; ++i) p[i] = 1200;
    for (int y = 10; y < 14; ++y)
        for (int x = 0; x < 4; ++x) p[y * 40 + 8 + x] = p[y * 40 + 24 + x] = piece;
    return info;
}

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

// The weighed product in a pipe of its own, with its statistic stage, as a running lane has it.
class WeighedPipeTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::filesystem::copy(
                std::filesystem::path(source) / "samples" / "config" / "Lane0" / "Setup6", dir_,
                std::filesystem::copy_options::recursive);
        RegisterDetectionNodes();
        RegisterAnalysisNodes();
        RegisterPipeStages();
        testsupport::ClearAll();
        pipe = std::make_unique<Pipe>(cfgtest::SystemForm(File("Product0.ini")), &core, 1,
                                      nullptr, false);
        ASSERT_NE(pipe->GetImageProcessor(), nullptr);
        ASSERT_TRUE(pipe->GetImageProcessor()->IsGraphOk());
        ASSERT_NE(pipe->GetStatisticProcessor(), nullptr);
    }
    void TearDown() override {
        pipe.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }
    // The weight's description as the setup panels find it: through the operator, by its id.
    PhysicalValueDescription* Weight() {
        std::set<PhysicalValueDescription*> values;
        if (const Operator* op = pipe->GetImageProcessor()->GetOperator(0))
            op->CollectValueDescriptions(values);
        for (PhysicalValueDescription* value : values)
            if (value->GetUniqueID() == 0) return value;
        return nullptr;
    }
    pipetest::TestCore core{1, 0, [](TessaroResourceServer& p) {
                                pipetest::TestCore::ObjectRecords(p);
                                p.ReserveImages(24, 40, 30, 1);
                                p.ReserveImageInfos(24, 1);
                                p.ReserveResultInfos(32);
                                p.ReserveStatisticInfos(32);
                            }};
    std::unique_ptr<Pipe> pipe;
};

// The tare stored from the GUI thread while the lane's thread passes products: the node reads
// its file anew and replaces the weight's description between two products, never under the
// statistic stage that reads it. Every product is counted and the last tare is the one kept.
TEST_F(WeighedPipeTest, TaresStoredWhileProductsPassReplaceTheDescriptionBetweenTwo) {
    std::atomic<int> entered{0};
    std::atomic<bool> stop{false};
    std::thread lane([&] {
        while (!stop.load() && entered.load() < 5000) {
            ImageInfo* info = WeighedImage(core.pools, 10000);
            if (!info) break;
            pipe->Enter(info);
            info->Release();
            entered.fetch_add(1);
        }
    });
    constexpr int kStores = 20;
    for (int i = 1; i <= kStores; ++i) {
        // Products pass between two stores, so that each store meets one on its way.
        const int before = entered.load();
        testsupport::WaitUntil([&] { return entered.load() >= before + 2; }, std::chrono::seconds(30),
                               std::chrono::milliseconds(1));
        ASSERT_GE(entered.load(), before + 2) << "the lane's products stopped before store " << i;
        PhysicalValueDescription* weight = Weight();
        ASSERT_NE(weight, nullptr);
        ASSERT_EQ(weight->SetupPage, 10);  // the moving average keeps the tare in slot 6
        PhysicalValueLimits limits;
        weight->ReadLimits(limits);
        limits.Value(6) = i;
        ASSERT_TRUE(weight->WriteLimits(limits));  // `weight` is replaced meanwhile
    }
    stop = true;
    lane.join();
    StatisticInfo info;
    ASSERT_TRUE(pipe->GetStatisticProcessor()->GetStatistic(0, info));
    EXPECT_EQ(info.countAll, entered.load());
    PhysicalValueDescription* weight = Weight();
    ASSERT_NE(weight, nullptr);
    PhysicalValueLimits limits;
    weight->ReadLimits(limits);
    EXPECT_EQ(limits.Value(6), double(kStores));
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

}  // namespace
