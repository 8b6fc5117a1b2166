// The second-generation container filter and the automatic jar filter on synthetic jars:
// fitted walls and bottom surfaces, detection images, learning, the edge image against
// OpenCV, the contour trace and the images they must not pass.
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/nodes/filters/tests/NodeFixture.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using testsupport::HasTraceContaining;

constexpr uint16_t kJarProduct = 5000, kJarWall = 30000, kJarGlass = 45000, kJarFoot = 35000,
                   kJarSpot = 20000;

// A jar for the second generation: air on lines 0, 1, 58, 59; side walls on lines 2..5 and
// 54..57; the bottom's top side on a known cubic, its under side 12
// columns further right, the glass between them and a foot ring below it.
constexpr uint32_t kV2Width = 120, kV2Lines = 60;
double TopCubic(double y) {
    const double d = y - 30.0;
    return 92.0 + d * d / 60.0 + d * d * d / 6000.0;
}
int TopSide(int y) { return int(std::ceil(TopCubic(y))); }
int UnderSide(int y) { return TopSide(y) + 12; }

// A jar for the automatic filter: its bottom glass runs to the line ends, close enough to
// them for the contour's start.
constexpr uint32_t kAutoWidth = 80, kAutoLines = 40;
int AutoBottom(int y) { return 68 + (y - 20) * (y - 20) / 60; }

class JarNodeTest : public filtertest::NodeTest {
protected:
    void TearDown() override {
        sinks.clear();
        NodeTest::TearDown();
    }
    std::unique_ptr<QuadFilterV2> MakeV2(const std::string& ini) {
        const std::string file = "v2_" + std::to_string(++files) + ".ini";
        Write(file, ini);
        auto node = std::make_unique<QuadFilterV2>(cfgtest::SystemForm(File(file)), stage.get(),
                                                   &core, NodePorts{1, 1, 5, 5});
        node->ReadSettings();
        node->SetSensitivity(50);
        node->SetName(L"Node");
        sinks.clear();
        for (int32_t i = 0; i < 5; ++i) {
            sinks.push_back(std::make_unique<filtertest::Sink>(&core));
            node->Connect(i, 0, sinks.back().get());
        }
        node->SetController(&stage->GetController());
        return node;
    }
    ImageData* RunV2(QuadFilterV2& node, ImageData* in) {
        for (auto& s : sinks) s->Drop();
        node.SetInput(0, in);
        return sinks[0]->image;
    }
    ImageData* Output(int i) { return sinks[size_t(i)]->image; }

    ImageData* V2Jar(bool spots, uint32_t layers = 1) {
        ImageData* image = Input(kV2Width, kV2Lines, layers);
        uint16_t* p = image->GetLayer(0);
        for (int y = 2; y <= 57; ++y)
            for (int x = 0; x < int(kV2Width); ++x) {
                const bool wall = y <= 5 || y >= 54;
                uint16_t v = wall ? kJarWall : uint16_t(kJarProduct + ((x * 7 + y * 13) % 9) * 20);
                if (x >= TopSide(y)) v = x >= UnderSide(y) ? kJarFoot : kJarGlass;
                p[y * int(kV2Width) + x] = v;
            }
        if (spots) {
            p[30 * kV2Width + 50] = kJarSpot;                       // inside the jar
            p[24 * kV2Width + size_t(TopSide(24)) - 2] = kJarSpot;  // lying on the bottom
            p[36 * kV2Width + size_t(UnderSide(36)) + 3] = 52000;   // below the bottom
        }
        if (layers == 2)
            for (uint32_t i = 0; i < kV2Width * kV2Lines; ++i)
                image->GetLayer(1)[i] = uint16_t(i + 1);
        return image;
    }
    ImageData* AutoJar(bool spots, uint32_t layers = 1) {
        ImageData* image = Input(kAutoWidth, kAutoLines, layers);
        uint16_t* p = image->GetLayer(0);
        for (int y = 2; y <= 37; ++y)
            for (int x = 0; x < int(kAutoWidth); ++x) {
                const bool wall = y <= 4 || y >= 35;
                uint16_t v = x >= AutoBottom(y) ? 40000
                             : wall             ? kJarWall
                                    : uint16_t(kJarProduct + ((x * 7 + y * 13) % 9) * 20);
                p[y * int(kAutoWidth) + x] = v;
            }
        if (spots) {
            p[20 * kAutoWidth + 30] = kJarSpot;
            p[16 * kAutoWidth + size_t(AutoBottom(16)) - 3] = kJarSpot;
        }
        if (layers == 2)
            for (uint32_t i = 0; i < kAutoWidth * kAutoLines; ++i)
                image->GetLayer(1)[i] = uint16_t(i + 1);
        return image;
    }
    // The first column from which the rest of the line is 0; the width when none.
    static int ZeroFrom(const ImageData& image, int y) {
        const uint16_t* p = image.GetLayer(0) + y * int(image.GetWidth());
        int x = int(image.GetWidth());
        while (x > 0 && p[x - 1] == 0) --x;
        return x;
    }
    static int NonZero(const ImageData& image) {
        return int(std::count_if(image.GetLayer(0),
                                 image.GetLayer(0) + image.GetWidth() * image.GetLines(),
                                 [](uint16_t v) { return v != 0; }));
    }

    std::vector<std::unique_ptr<filtertest::Sink>> sinks;
};

// The wall search reaches just past the walls, not into the bottom's foot ring.
const char* const kV2Ini = "[BottleNeck]\nBottleNeckXPos=10\n[SideWalls]\nDegreeOfPolynomial="
                           "2\nSideSearchDistance=6\n";

using QuadV2Test = JarNodeTest;

TEST_F(QuadV2Test, ErasesTheJarToItsOutlineAndMarksWhatLiesOnTheBottom) {
    auto node = MakeV2(kV2Ini);
    ImageData* in = V2Jar(true, 2);
    ImageData* out = RunV2(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(stage->GetController().WasIncomplete());
    EXPECT_EQ(std::wstring(Output(4)->GetName()), L"Node Underbottom Difference");
    EXPECT_EQ(node->GetCornerA().y, 2);
    EXPECT_EQ(node->GetCornerB().y, 57);
    for (int y = 0; y < int(kV2Lines); ++y) {
        SCOPED_TRACE(y);
        // The fitted inner wall edge may leave the wall's last line standing.
        const bool wall = y <= 4 || y >= 55, edge = y == 5 || y == 53 || y == 54;
        for (int x = 0; x < int(kV2Width); ++x) {
            const bool neck = x <= 10;
            if (edge) continue;
            const bool bottom = x >= TopSide(y);
            // The bottom is erased from within a pixel of its top side.
            if (neck || wall || bottom) {
                ASSERT_EQ(At(out, 0, x, y), 0) << x;
            } else if (x < TopSide(y) - 1) {
                ASSERT_EQ(At(out, 0, x, y), At(in, 0, x, y)) << x;
            }
        }
    }
    EXPECT_EQ(At(out, 0, 50, 30), kJarSpot);
    EXPECT_EQ(At(out, 0, TopSide(24) - 2, 24), kJarSpot);
    for (uint32_t i = 0; i < kV2Width * kV2Lines; ++i) ASSERT_EQ(out->GetLayer(1)[i], i + 1);

    // The morph peak marks the spot on the bottom, nothing else.
    ImageData* peak = Output(1);
    EXPECT_EQ(NonZero(*peak), 1);
    EXPECT_GT(At(peak, 0, TopSide(24) - 2, 24), 14000);
    // The region below the bottom is the foot ring; the difference images show the spots.
    ImageData* below = Output(2);
    EXPECT_EQ(At(below, 0, UnderSide(30) + 2, 30), kJarFoot);
    EXPECT_EQ(At(below, 0, 50, 30), 0);
    ImageData* difference = Output(3);
    EXPECT_GT(At(difference, 0, TopSide(24) - 2, 24), 14000);
    ImageData* under = Output(4);
    EXPECT_GT(At(under, 0, UnderSide(36) + 3, 36), 15000);
    // Inside the walls' edge lines nothing else stands out.
    for (ImageData* image : {difference, under})
        for (int y = 6; y <= 52; ++y)
            for (int x = 0; x < int(kV2Width); ++x)
                if (!(y == 24 || y == 36)) { ASSERT_LT(At(image, 0, x, y), 2000) << x << "," << y; }
}

// A known cubic as the bottom's top side: degree 4 and 8 recover it within a pixel.
// Pooled images go round the five outputs: an image that held the filtered region comes
// back as a sparse detection image, and only its written part is cleared. Every run must
// still give the first run's pixels.
TEST_F(QuadV2Test, ReusedImagesGiveTheSameOutputs) {
    core.pools.ReserveImages(8, int(kV2Width), int(kV2Lines), 2);
    auto node = MakeV2(kV2Ini);
    std::vector<std::vector<uint16_t>> first;
    for (int run = 0; run < 6; ++run) {
        SCOPED_TRACE(run);
        ASSERT_NE(RunV2(*node, V2Jar(true, 2)), nullptr);
        for (int i = 0; i < 5; ++i) {
            const ImageData& image = *Output(i);
            for (uint32_t layer = 0; layer < image.GetLayers(); ++layer) {
                const uint16_t* p = image.GetLayer(layer);
                std::vector<uint16_t> pixels(p, p + kV2Width * kV2Lines);
                if (run == 0)
                    first.push_back(std::move(pixels));
                else
                    ASSERT_EQ(pixels, first[size_t(i * 2 + int(layer))]) << i << "/" << layer;
            }
        }
    }
}

TEST_F(QuadV2Test, FitsRecoverTheCubic) {
    for (int degree : {4, 8}) {
        SCOPED_TRACE(degree);
        auto node = MakeV2(std::string(kV2Ini) +
                           "[BottomArea]\nDegreeOfTopSidePolynomial=" + std::to_string(degree) +
                           "\nDegreeOfUnderSidePolynomial=" + std::to_string(degree) + "\n");
        ASSERT_NE(RunV2(*node, V2Jar(false)), nullptr);
        const std::vector<JarPoint>& top = node->GetTopCurve();
        const std::vector<JarPoint>& under = node->GetUnderCurve();
        ASSERT_EQ(top.size(), kV2Lines);
        ASSERT_EQ(under.size(), kV2Lines);
        // Inside the jar: the slope rule thins the points in the corners.
        for (int y = 8; y <= 50; ++y) {
            EXPECT_NEAR(top[size_t(y)].x, TopCubic(y), 1.0) << y;
            EXPECT_NEAR(under[size_t(y)].x, TopCubic(y) + 12, 1.0) << y;
        }
        // The walls' inner edges on lines 5 and 54.
        for (int x = 0; x <= node->GetCornerA().x; ++x)
            EXPECT_NEAR(node->GetUpperWallCurve()[size_t(x)].y, 5, 1) << x;
        for (int x = 0; x <= node->GetCornerB().x; ++x)
            EXPECT_NEAR(node->GetLowerWallCurve()[size_t(x)].y, 54, 1) << x;
    }
}

TEST_F(QuadV2Test, SearchEdges) {
    // One line falling from the maximum below two thirds in one step: a top-side point,
    // no under-side point; the steepest step that stays above two thirds is the under side.
    auto node = MakeV2("[BottomArea]\nBottomSearchDistance=10\n");
    ImageData* in = FromValues(10, {1000, 1000, 1000, 9000, 9000, 9000, 5000, 5000, 5000, 5000,
                                    1000, 1000, 1000, 9000, 9000, 8000, 6000, 6500, 6500, 6500,
                                    0,    0,    0,    0,    0,    0,    0,    0,    0,    0});
    ASSERT_NE(RunV2(*node, in), nullptr);
    ASSERT_EQ(node->GetTopPoints().size(), 1u);
    EXPECT_EQ(node->GetTopPoints()[0].x, 3);
    // Under three top-side points: the corners stay at (0, 0) and (0, h), the first point kept.
    EXPECT_EQ(node->GetCornerA().x, 0);
    EXPECT_EQ(node->GetCornerB().y, 3);
    // Line 1's steepest step that ends at two thirds or above: 8000 to 6000.
    ASSERT_EQ(node->GetUnderPoints().size(), 1u);
    EXPECT_EQ(node->GetUnderPoints()[0].x, 6);
    EXPECT_EQ(node->GetUnderPoints()[0].y, 1);
    // Too few points for the degree: the curves stay empty; the detection images too.
    EXPECT_TRUE(node->GetTopCurve().empty());
    for (int i = 1; i < 5; ++i) EXPECT_EQ(NonZero(*Output(i)), 0) << i;

    // A zone of two columns gives no points at all.
    node = MakeV2("[BottomArea]\nBottomSearchDistance=2\n");
    ASSERT_NE(RunV2(*node, V2Jar(false)), nullptr);
    EXPECT_TRUE(node->GetTopPoints().empty());
    EXPECT_TRUE(node->GetUnderPoints().empty());
}

TEST_F(QuadV2Test, NeckAndDegreeLimits) {
    struct Case {
        const char* ini;
        int erasedColumns;  // columns erased from the left on a middle line
    } cases[] = {{"[BottleNeck]\nBottleNeckXPos=0\n", 1},
                 {"[BottleNeck]\nBottleNeckXPos=-3\n", 0},
                 {"[BottleNeck]\nBottleNeckXPos=500\n", int(kV2Width)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        auto node = MakeV2(c.ini);
        ImageData* out = RunV2(*node, V2Jar(false));
        ASSERT_NE(out, nullptr);
        int zeros = 0;
        while (zeros < int(kV2Width) && At(out, 0, zeros, 30) == 0) ++zeros;
        EXPECT_EQ(zeros, c.erasedColumns);
    }
    EXPECT_EQ(MakeV2("[BottleNeck]\nBottleNeckXPos=500\n")->GetNeckPosition(), 500);

    // 21 would write past the rows: limited with a warning.
    testsupport::ClearAll();
    auto node = MakeV2("[BottomArea]\nDegreeOfTopSidePolynomial=21\n");
    EXPECT_EQ(node->GetTopDegree(), 20);
    EXPECT_TRUE(HasTraceContaining("DegreeOfTopSidePolynomial=21 is limited to 20"));
}

TEST_F(QuadV2Test, SensitivityAndLearning) {
    auto node = MakeV2("");
    for (auto [s, q] : {std::pair{0.0, 65535}, {25.0, 35267}, {50.0, 5000}, {100.0, 1000}}) {
        node->SetSensitivity(s);
        EXPECT_EQ(node->GetContrast(), q) << s;
    }
    node->SetSensitivity(50);
    ImageData* in = V2Jar(false);
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    stage->SetRepeat(false);
    RunV2(*node, in);
    ObjectInfoList found;
    node->AutoLearnLoopBack(filtertest::Objects(found, {300, 7000}));
    EXPECT_EQ(node->GetContrast(), 7002);
    EXPECT_TRUE(stage->GetRepeat());
    // The second pass finds nothing at 7002 or more: the run ends.
    stage->SetRepeat(false);
    RunV2(*node, in);
    ObjectInfoList weaker;
    node->AutoLearnLoopBack(filtertest::Objects(weaker, {900}));
    EXPECT_FALSE(stage->GetRepeat());
    EXPECT_EQ(node->GetContrast(), 7002);
    // Handed the same image again without a re-run request: handled once.
    ObjectInfoList stronger;
    node->AutoLearnLoopBack(filtertest::Objects(stronger, {30000}));
    EXPECT_EQ(node->GetContrast(), 7002);
    node->AcceptAutoLearn();
    IniFile& f = *node->GetIniFile();
    EXPECT_EQ(f.ReadInt(L"BottomMorphPeak", L"Contrast50PercentValue", 0), 7002);
    EXPECT_EQ(f.ReadInt(L"BottomMorphPeak", L"Contrast0PercentValue", 0), 14004);
    EXPECT_EQ(f.ReadInt(L"BottomMorphPeak", L"Contrast100PercentValue", 0), 1);

    // Cancel goes back to the contrast before the run.
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    stage->SetRepeat(false);
    RunV2(*node, in);
    ObjectInfoList none;
    node->AutoLearnLoopBack(&none);
    EXPECT_EQ(node->GetContrast(), 3501);
    node->CancelAutoLearn();
    EXPECT_EQ(node->GetContrast(), 7002);

    // No objects: halved per pass until 0; a run without any object changes no setting.
    auto empty = MakeV2("[BottomMorphPeak]\nContrast50PercentValue=8\n");
    ASSERT_TRUE(empty->StartAutoLearn(1, nullptr));
    std::vector<int> seen;
    for (int pass = 0; pass < 6; ++pass) {
        stage->SetRepeat(false);
        RunV2(*empty, in);
        ObjectInfoList none;
        empty->AutoLearnLoopBack(&none);
        seen.push_back(empty->GetContrast());
        if (!stage->GetRepeat()) break;
    }
    EXPECT_EQ(seen, (std::vector<int>{4, 2, 1, 0}));
    empty->AcceptAutoLearn();
    EXPECT_EQ(empty->GetIniFile()->ReadInt(L"BottomMorphPeak", L"Contrast50PercentValue", 0), 8);
}

// 1500 lines: processed with the warning; the curves still cover every line.
TEST_F(QuadV2Test, TallImageWarns) {
    auto node = MakeV2("[BottomArea]\nDegreeOfTopSidePolynomial=2\n");
    ImageData model(nullptr, 40, 1500, 1);
    ImageData* in = core.pools.GetImageLike(model, true);
    ASSERT_NE(in, nullptr);
    images.push_back(in);
    in->SetRegion(0, 0, 39, 1499);
    for (int y = 0; y < 1500; ++y)
        for (int x = 0; x < 40; ++x)
            in->GetLayer(0)[y * 40 + x] =
                    x >= 30 + (y - 750) * (y - 750) / 200000 ? kJarGlass : kJarProduct;
    testsupport::ClearAll();
    ASSERT_NE(RunV2(*node, in), nullptr);
    EXPECT_TRUE(HasTraceContaining("WARNING: QuadFilterV2: Image height exceeds filter capability, "
                                   "only 1024 points considered."));
    EXPECT_GT(node->GetTopPoints().size(), 1024u);
    ASSERT_EQ(node->GetTopCurve().size(), 1500u);
    EXPECT_NEAR(node->GetTopCurve()[1499].x, 30, 1);
}

// A missing working image: the object is reported as not inspected. A missing overlay turns
// setup images off and the image is still filtered.
TEST_F(QuadV2Test, MissingImages) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    acquired->ClearAttachments();
    auto node = MakeV2(std::string(kV2Ini) + "[ImageFilter]\nEnableSetup=1\n");
    ImageData* out = RunV2(*node, V2Jar(false));
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(acquired->GetSetupImages().size(), 6u);
    EXPECT_EQ(acquired->GetSetupImages()[0]->name, L"QuadFilterV2 Setup");
    EXPECT_EQ(acquired->GetSetupImages()[3]->name, L"QuadFilterV2 Bottom Difference");
    const ImageData& overlay = *acquired->GetSetupImages()[0]->GetImage();
    EXPECT_EQ(At(&overlay, 0, 10, 30), 3);
    EXPECT_EQ(At(&overlay, 0, int(kV2Width) - 35, 30), 3);
    EXPECT_EQ(At(&overlay, 0, node->GetCornerA().x, node->GetCornerA().y), 15);
    EXPECT_EQ(At(&overlay, 0, node->GetTopCurve()[30].x, 30), 1);
    acquired->ClearAttachments();

    // The pool gives the five images only: the overlay is left out, the image filtered.
    ImageData* small = Input(64, 48, 2);
    std::fill_n(small->GetLayer(0), 64 * 48, kJarProduct);
    ResourceServer& pool = core.pools.Images();
    core.pools.Images().Reserve(pool.GetObjectCount() + 6, 64, 48, 2);
    pool.SetGrowthLimit(pool.GetObjectCount());
    ImageData model(nullptr, 64, 48, 2);
    std::vector<ImageData*> held;
    while (pool.GetFreeCount() > 5) held.push_back(core.pools.GetImageLike(model, false));
    testsupport::ClearAll();
    out = RunV2(*node, small);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: QuadFilterV2: Out of memory! Disabling SetupImages."));
    EXPECT_FALSE(node->IsSetupEnabled());
    EXPECT_FALSE(stage->GetController().WasIncomplete());
    EXPECT_EQ(At(out, 0, 10, 30), 0);
    EXPECT_EQ(At(out, 0, 11, 30), kJarProduct);
    acquired->ClearAttachments();
    // Four images only: the object must not pass.
    for (auto& s : sinks) s->Drop();
    held.push_back(core.pools.GetImageLike(model, false));
    testsupport::ClearAll();
    RunV2(*node, small);
    EXPECT_TRUE(HasTraceContaining("ERROR: QuadFilterV2: Out of memory! (Images)."));
    EXPECT_TRUE(stage->GetController().WasIncomplete());
    for (auto& s : sinks) s->Drop();
    for (ImageData* image : held) image->Release();
    pool.SetGrowthLimit(INT32_MAX);
    pipe.SetImageMode(0);
}

using AutoJarTest = JarNodeTest;

TEST_F(AutoJarTest, ErasesTheJarToItsOutlineAndKeepsTheSpots) {
    auto node = Make<AutoJarFilter>("");
    ImageData* in = AutoJar(true, 2);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::wstring(out->GetName()), L"Node Output");

    for (int y = 0; y < int(kAutoLines); ++y) {
        SCOPED_TRACE(y);
        const bool wall = y <= 4 || y >= 35;
        const int from = ZeroFrom(*out, y);
        if (!wall) {
            EXPECT_GE(from, AutoBottom(y) - 1);
            EXPECT_LE(from, AutoBottom(y));
        }
        // Without a neck the left band is the first three columns.
        for (int x = 0; x < 3; ++x) ASSERT_EQ(At(out, 0, x, y), 0) << x;
        for (int x = 3; x < AutoBottom(y) - 1; ++x) {
            if (wall)
                ASSERT_EQ(At(out, 0, x, y), 0) << x;
            else
                ASSERT_EQ(At(out, 0, x, y), At(in, 0, x, y)) << x;
        }
    }
    EXPECT_EQ(At(out, 0, 30, 20), kJarSpot);
    EXPECT_EQ(At(out, 0, AutoBottom(16) - 3, 16), kJarSpot);
    for (uint32_t i = 0; i < kAutoWidth * kAutoLines; ++i) ASSERT_EQ(out->GetLayer(1)[i], i + 1);

    // Without its working images the jar is not inspected (the pool's own shape).
    node->SetController(&stage->GetController());
    ImageData* small = Input(64, 48, 2);
    std::fill_n(small->GetLayer(0), 64 * 48, kJarProduct);
    ResourceServer& pool = core.pools.Images();
    pool.SetGrowthLimit(pool.GetObjectCount());
    std::vector<ImageData*> held;
    ImageData model(nullptr, 64, 48, 2);
    while (pool.GetFreeCount() > 2) held.push_back(core.pools.GetImageLike(model, false));
    testsupport::ClearAll();
    ASSERT_NE(Run(*node, small), nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: AutoJarFilter: Out of memory! (Images)."));
    EXPECT_TRUE(stage->GetController().WasIncomplete());
    capture->Drop();
    for (ImageData* image : held) image->Release();
    pool.SetGrowthLimit(INT32_MAX);
}

// Inner pixels against OpenCV: the smoothing is the 1-2-1 kernel over 16, the magnitude the
// Sobel magnitude over 6, both truncated.
TEST_F(AutoJarTest, EdgeImageMatchesOpenCv) {
    ImageData* in = Spotted(48, 40, 7);
    const uint16_t* p = in->GetLayer(0);
    AutoJarFilter::Area a{3, 2, 44, 37, 42, 36, 48};
    std::vector<uint16_t> smooth(48 * 40), magnitude(48 * 40), codes(48 * 40);
    AutoJarFilter::Smooth(p, smooth.data(), a);
    AutoJarFilter::Gradient(smooth.data(), magnitude.data(), codes.data(), a);

    cv::Mat src(40, 48, CV_16U, const_cast<uint16_t*>(p)), kernel, filtered;
    cv::Mat(cv::Matx33d(1, 2, 1, 2, 4, 2, 1, 2, 1) * (1.0 / 16)).copyTo(kernel);
    cv::filter2D(src, filtered, CV_64F, kernel);
    cv::Mat truncated(40, 48, CV_64F);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
            truncated.at<double>(y, x) = std::trunc(filtered.at<double>(y, x));
    cv::Mat gx, gy, length;
    cv::Sobel(truncated, gx, CV_64F, 1, 0, 3);
    cv::Sobel(truncated, gy, CV_64F, 0, 1, 3);
    cv::magnitude(gx, gy, length);
    for (int y = a.top + 1; y < a.bottom; ++y)
        for (int x = a.left + 1; x < a.right; ++x) {
            ASSERT_EQ(smooth[size_t(y) * 48 + size_t(x)], truncated.at<double>(y, x))
                    << x << "," << y;
            // The magnitude needs the smoothed neighbours, which the region's border lacks.
            if (y > a.top + 1 && y < a.bottom - 1 && x > a.left + 1 && x < a.right - 1) {
                ASSERT_EQ(magnitude[size_t(y) * 48 + size_t(x)],
                          std::trunc(length.at<double>(y, x) / 6))
                        << x << "," << y;
            }
        }
    // The direction codes point to where the values grow.
    std::vector<uint16_t> ramp(12 * 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 12; ++x)
            ramp[size_t(y) * 12 + size_t(x)] = uint16_t(1000 + 100 * x + 250 * y);
    AutoJarFilter::Area whole{0, 0, 11, 11, 12, 12, 12};
    std::fill(smooth.begin(), smooth.end(), 0);
    std::fill(codes.begin(), codes.end(), 0);
    AutoJarFilter::Smooth(ramp.data(), smooth.data(), whole);
    AutoJarFilter::Gradient(smooth.data(), magnitude.data(), codes.data(), whole);
    EXPECT_EQ(codes[5 * 12 + 5], 7);  // down: atan2(-1000, 400) = -68 degrees
}

// The edge steps on arbitrary smoothed values (random, zeros, ramps of every slope up to
// the full range) against their plain definitions: the integer square root of the squared
// Sobel sums over 6, the sector of atan2, and the peak across the edge.
TEST(AutoJarEdgeSteps, EqualThePlainDefinitions) {
    constexpr int kW = 203, kH = 40;
    std::vector<uint16_t> smooth(kW * kH), magnitude(kW * kH, 1), codes(kW * kH, 1),
            thin(kW * kH, 1);
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            uint16_t v = uint16_t(next() >> 16);
            if (y >= 10 && y < 20) v = uint16_t(std::min(65535, x * (y - 9) * 30));  // ramps
            if (y >= 20 && y < 25) v = uint16_t(x % 7 == 0 ? 0 : v);                 // zeros
            if (y >= 25 && y < 30) v = uint16_t((x + y) % 2 ? 65535 : 0);            // extremes
            smooth[size_t(y * kW + x)] = v;
        }
    const AutoJarFilter::Area a{1, 1, kW - 2, kH - 2, kW - 2, kH - 2, kW};
    AutoJarFilter::Gradient(smooth.data(), magnitude.data(), codes.data(), a);
    AutoJarFilter::Thin(magnitude.data(), codes.data(), thin.data(), a);
    auto at = [](int x, int y) { return size_t(y * kW + x); };
    auto s = [&](int x, int y) { return int64_t(smooth[at(x, y)]); };
    for (int y = a.top + 1; y < a.bottom; ++y)
        for (int x = a.left + 1; x < a.right; ++x) {
            const int64_t gv = (s(x - 1, y - 1) + 2 * s(x, y - 1) + s(x + 1, y - 1)) -
                               (s(x - 1, y + 1) + 2 * s(x, y + 1) + s(x + 1, y + 1));
            const int64_t gh = (s(x + 1, y - 1) + 2 * s(x + 1, y) + s(x + 1, y + 1)) -
                               (s(x - 1, y - 1) + 2 * s(x - 1, y) + s(x - 1, y + 1));
            const int64_t squares = gv * gv + gh * gh;
            int64_t root = int64_t(std::sqrt(double(squares)));
            while (root * root > squares) --root;
            while ((root + 1) * (root + 1) <= squares) ++root;
            const long sector = std::lround(std::atan2(double(gv), double(gh)) / (M_PI / 4));
            const uint16_t code = gv == 0 && gh == 0 ? 99 : uint16_t((sector + 8) % 8 + 1);
            const bool empty = s(x, y) == 0;
            ASSERT_EQ(magnitude[at(x, y)], empty ? 0 : root / 6) << x << "," << y;
            ASSERT_EQ(codes[at(x, y)], empty ? 0 : code) << x << "," << y;
        }
    // Thinning: the neighbours across the edge for codes 1..8 (right, up-right, up, up-left,
    // then their opposites).
    const int dx[9] = {0, 1, 1, 0, -1, 1, 1, 0, -1}, dy[9] = {0, 0, -1, -1, -1, 0, -1, -1, -1};
    for (int y = a.top; y <= a.bottom; ++y)
        for (int x = a.left; x <= a.right; ++x) {
            uint16_t expected = 0;
            const uint16_t m = magnitude[at(x, y)], code = codes[at(x, y)];
            const bool inner = y > a.top && y < a.bottom && x > a.left && x < a.right;
            if (inner && m != 0 && code >= 1 && code <= 8) {
                const uint16_t p = magnitude[at(x + dx[code], y + dy[code])];
                const uint16_t q = magnitude[at(x - dx[code], y - dy[code])];
                if (m >= p && m >= q && (m > p || m > q)) expected = m;
            }
            ASSERT_EQ(thin[at(x, y)], expected) << x << "," << y;
        }
}

TEST_F(AutoJarTest, EmptyAndSmallImages) {
    struct Case {
        const char* name;
        uint32_t width, lines;
    } cases[] = {{"nothing found: the whole region goes", 30, 20},
                 {"three lines", 30, 3},
                 {"one line", 30, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = Make<AutoJarFilter>("");
        ImageData* in = Input(c.width, c.lines);
        std::fill_n(in->GetLayer(0), c.width * c.lines, kJarProduct);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(NonZero(*out), 0);
        EXPECT_EQ(node->GetStartDistance(), 0);
        for (int32_t t : node->GetTopEdges()) EXPECT_EQ(t, -1);
        EXPECT_EQ(node->GetContour()[0], int(c.width) - 2);
    }
}

// The start on the middle line: a single strong pixel within 1..14 from the right, the
// first of two when the second is at most a quarter of it, else the second.
TEST_F(AutoJarTest, StartPoint) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, uint16_t>> strong;  // distance from the right, value
        int start;
    } cases[] = {{"one strong pixel", {{6, 3000}}, 6},
                 {"a weak second", {{4, 8000}, {9, 2000}}, 4},
                 {"a strong second", {{4, 8000}, {9, 2001}}, 9},
                 {"a third is not looked at", {{4, 8000}, {9, 2001}, {12, 9000}}, 9},
                 {"beyond 14", {{15, 9000}}, 0},
                 {"at the right end", {{0, 9000}}, 0},
                 {"not above 1000", {{5, 1000}}, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint16_t> line(30);
        for (auto [d, v] : c.strong) line[size_t(29 - d)] = v;
        EXPECT_EQ(AutoJarFilter::StartDistance(line.data(), 30), c.start);
    }
}

// Outputs and working images come back from the pool holding an earlier, wholly bright
// picture: a jar whose region leaves a margin must still give the pixels of its first run,
// 0 around the region in both layers.
TEST_F(AutoJarTest, PooledImagesHoldingAnEarlierPictureGiveTheSameOutputs) {
    core.pools.ReserveImages(12, int(kAutoWidth), int(kAutoLines), 2);
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic" : "thresholds");
        std::unique_ptr<TessaroNode> node;
        if (automatic)
            node = Make<AutoJarFilter>("");
        else
            node = Make<JarFilter>("[SideWalls]\nSideBorderUpperThreshold=25000\n"
                                   "SideBorderLowerThreshold=25000\nMaxPixelErase=10\n"
                                   "[Bottom]\nBottomBorderUpperThreshold=35000\n"
                                   "BottomBorderLowerThreshold=35000\nMaxPixelErase=30\n");
        std::vector<uint16_t> first;
        for (int run = 0; run < 4; ++run) {
            SCOPED_TRACE(run);
            ImageData* jar = AutoJar(true, 2);
            jar->SetRegion(3, 2, int32_t(kAutoWidth) - 5, int32_t(kAutoLines) - 4);
            const ImageData* out = Run(*node, jar);
            ASSERT_NE(out, nullptr);
            std::vector<uint16_t> pixels(out->GetLayer(0),
                                         out->GetLayer(0) + 2 * kAutoWidth * kAutoLines);
            if (run == 0) {
                first = pixels;
                for (uint32_t i = 0; i < 2 * kAutoWidth * kAutoLines; ++i) {
                    const uint32_t x = i % kAutoWidth, y = i / kAutoWidth % kAutoLines;
                    if (x < 3 || x > kAutoWidth - 5 || y < 2 || y > kAutoLines - 4) {
                        ASSERT_EQ(first[i], 0) << i;
                    }
                }
            } else {
                ASSERT_EQ(pixels, first);
            }
            // A picture without zeros in every image the node takes next.
            ImageData* bright = Spotted(kAutoWidth, kAutoLines, uint32_t(run), 2);
            ASSERT_NE(Run(*node, bright), nullptr);
        }
        capture->Drop();
    }
}

TEST_F(AutoJarTest, CreatedByTheFactory) {
    RegisterContainerNodes();
    for (auto [name, type] : {std::pair{L"QuadFilterV2", 92}, {L"AutoJarFilter", 42}}) {
        const int32_t row = FindNodeTypeRow(name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(GetNodeTypeRow(row).typeNumber, type);
    }
}

}  // namespace
