// The container wall filter on synthetic jars: bottom curves of every kind, side walls and
// neck, additional outputs, contours and the images it must not pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/nodes/filters/ContainerNodes.h"
#include "tessaro/nodes/filters/tests/NodeFixture.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using testsupport::HasTraceContaining;

constexpr uint16_t kProduct = 5000, kGlass = 40000, kWall = 30000, kSpot = 20000;

// A jar lying along the lines: air on lines 0, 1, 38, 39; side walls on lines 2..4 and
// 35..37; a thicker neck wall (lines 2..6, 33..37) on columns 0..10; the bottom glass from
// Bottom(y) to the line's end.
constexpr uint32_t kWidth = 80, kLines = 40;
int Bottom(int y) { return 60 + (y - 20) * (y - 20) / 40; }

class ContainerTest : public filtertest::NodeTest {
protected:
    void SetUp() override {
        NodeTest::SetUp();
        core.pools.ReserveBottomContours(4);
    }
    void TearDown() override {
        sinks.clear();
        NodeTest::TearDown();
    }
    // A filter with one output per sink; every output is kept.
    std::unique_ptr<QuadFilter> MakeQuad(const std::string& ini, int32_t outputs = 1) {
        const std::string file = "quad" + std::to_string(++files) + ".ini";
        Write(file, ini);
        auto node = std::make_unique<QuadFilter>(cfgtest::SystemForm(File(file)), stage.get(),
                                                 &core, NodePorts{1, 1, outputs, outputs});
        node->ReadSettings();
        node->SetSensitivity(50);
        node->SetName(L"Node");
        sinks.clear();
        for (int32_t i = 0; i < outputs; ++i) {
            sinks.push_back(std::make_unique<filtertest::Sink>(&core));
            node->Connect(i, 0, sinks.back().get());
        }
        // Only after connecting: the stage's controller would take the sinks over.
        node->SetController(&stage->GetController());
        return node;
    }
    ImageData* RunQuad(QuadFilter& node, ImageData* in) {
        for (auto& s : sinks) s->Drop();
        node.SetInput(0, in);
        return sinks[0]->image;
    }
    ImageData* Jar(bool spots, uint32_t layers = 1) {
        ImageData* image = Input(kWidth, kLines, layers);
        uint16_t* p = image->GetLayer(0);
        for (int y = 2; y <= 37; ++y)
            for (int x = 0; x < int(kWidth); ++x) {
                const bool neck = x <= 10 && (y <= 6 || y >= 33);
                const bool wall = y <= 4 || y >= 35;
                uint16_t v = x >= Bottom(y) ? kGlass : neck || wall ? kWall : kProduct;
                // Noise far below the bottom's contrast.
                if (v == kProduct) v = uint16_t(v + ((x * 7 + y * 13) % 9) * 20);
                p[y * kWidth + x] = v;
            }
        if (spots) {
            p[20 * kWidth + 30] = kSpot;  // inside, left of the search zone
            p[18 * kWidth + 50] = kSpot;  // inside the search zone, above the bottom
        }
        if (layers == 2)
            for (uint32_t i = 0; i < kWidth * kLines; ++i) image->GetLayer(1)[i] = uint16_t(i + 1);
        return image;
    }
    // The first column from which the rest of the line is 0; the width when none.
    static int ErasedFrom(const ImageData& image, int y) {
        const uint16_t* p = image.GetLayer(0) + y * int(image.GetWidth());
        int x = int(image.GetWidth());
        while (x > 0 && p[x - 1] == 0) --x;
        return x;
    }

    std::vector<std::unique_ptr<filtertest::Sink>> sinks;
};

const char* const kJarIni = "[BottleNeck]\nBottleNeckXPos=10\nNumScrewTopPixelErase=5\n"
                            "[SideWalls]\nNumPixelErase=3\n";

TEST_F(ContainerTest, ErasesWallsNeckAndBottomWithinAPixelAndKeepsTheSpots) {
    // Pooled images, so that the output comes back from the pool below.
    core.pools.ReserveImages(8, int(kWidth), int(kLines), 2);
    for (int optimization : {0, 1, 2}) {
        SCOPED_TRACE(optimization);
        auto node = MakeQuad(std::string(kJarIni) +
                             "[BottomApprox]\nOptimization=" + std::to_string(optimization) + "\n");
        ImageData* in = Jar(true, 2);
        ImageData* out = RunQuad(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_FALSE(stage->GetController().WasIncomplete());
        EXPECT_EQ(node->GetNeckEnd(), 10);
        for (int y = 2; y <= 37; ++y) {
            SCOPED_TRACE(y);
            const bool wallLine = y <= 4 || y >= 35;
            // The raw point lies one column left of the glass; a curve within a pixel of it.
            // Wall lines are erased whole; the raw choice takes the spot of line 18 as bottom.
            const int from = wallLine ? Bottom(y) - 2 : ErasedFrom(*out, y);
            if (!wallLine && !(optimization == 0 && y == 18)) {
                EXPECT_GE(from, Bottom(y) - 2);
                EXPECT_LE(from, Bottom(y));
            }
            for (int x = 0; x < std::min(from - 1, 50); ++x) {
                const bool neck = x <= 10 && (y <= 6 || y >= 33);
                if (neck || wallLine)
                    ASSERT_EQ(At(out, 0, x, y), 0) << x;
                else
                    ASSERT_EQ(At(out, 0, x, y), At(in, 0, x, y)) << x;
            }
            for (int x = Bottom(y); x < int(kWidth); ++x) ASSERT_EQ(At(out, 0, x, y), 0) << x;
        }
        EXPECT_EQ(At(out, 0, 30, 20), kSpot);
        // The raw points take the spot in the search zone for the bottom; the optimized
        // curve drops it, the plain fit lies within a pixel of the glass anyway.
        EXPECT_EQ(At(out, 0, 50, 18), optimization == 0 ? 0 : kSpot);
        for (uint32_t i = 0; i < kWidth * kLines; ++i)
            ASSERT_EQ(std::as_const(*out).GetLayer(1)[i], i + 1);
        // The contour follows the erase start of every line the curve covers.
        const BottomContour* contour = out->GetBottomContour();
        ASSERT_NE(contour, nullptr);
        if (optimization == 0) {
            EXPECT_EQ(contour->pointCount, 36);  // the lines with a bottom, 2..37
        } else {
            ASSERT_EQ(contour->pointCount, 39);  // lines 0..38
            for (int y = 5; y <= 34; ++y) EXPECT_EQ(contour->points[y].x, ErasedFrom(*out, y));
        }
        // Filtered into an image that was cleared before (no fresh memory left), given back
        // and taken cleared, the output holds nothing of this jar: its clear covers every
        // pixel the filter wrote.
        for (auto& sink : sinks) sink->Drop();
        ImageData* cleared = core.pools.GetImageLike(*in, true);
        cleared->Release();
        ASSERT_EQ(RunQuad(*node, in), cleared);
        for (auto& sink : sinks) sink->Drop();
        ImageData* again = core.pools.GetImageLike(*in, true);
        ASSERT_EQ(again, cleared);
        for (uint32_t layer = 0; layer < 2; ++layer)
            for (uint32_t i = 0; i < kWidth * kLines; ++i)
                ASSERT_EQ(std::as_const(*again).GetLayer(layer)[i], 0) << layer << "/" << i;
        again->Release();
    }
}

// A known cubic in the bottom zone: the fits stay within a pixel of the raw points, and
// everything right of the curve is 0.
TEST_F(ContainerTest, FitsFollowTheRawPoints) {
    auto node = MakeQuad("[BottomApprox]\nOptimization=1\n[BottomArea]\nBottomSearchXDim=40\n");
    ImageData* in = Jar(false);
    ASSERT_NE(RunQuad(*node, in), nullptr);
    const BottomPointList& raw = node->GetRawPoints();
    const BottomPointList& curve = node->GetPolynomial();
    ASSERT_EQ(raw.Count(), 36);
    for (int32_t i = 0; i < raw.Count(); ++i) {
        EXPECT_EQ(raw[i].x, Bottom(raw[i].y) - 1);
        EXPECT_NEAR(curve[raw[i].y].xd, raw[i].x, 1.0) << raw[i].y;
    }
}

TEST_F(ContainerTest, SettingsAndSensitivity) {
    struct Case {
        const char* ini;
        int32_t searchWidth, neckEnd;
    } cases[] = {{"[BottomArea]\nBottomSearchXDim=5\n", 10, 0},
                 {"[BottomArea]\nBottomSearchXDim=300\n", 100, 0},
                 {"[BottleNeck]\nBottleNeckXPos=-4\n", 35, 0},
                 {"[BottleNeck]\nBottleNeckXPos=500\n", 35, 79}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        auto node = MakeQuad(c.ini);
        ASSERT_NE(RunQuad(*node, Jar(false)), nullptr);
        EXPECT_EQ(node->GetSearchWidth(), c.searchWidth);
        EXPECT_EQ(node->GetNeckEnd(), c.neckEnd);
        // A node ini without the key erases with the raw points.
        EXPECT_EQ(node->GetMainChoice().optimization, 0);
    }
    auto node = MakeQuad("[BottomArea]\nBottomShape0%Contrast=10000\nBottomShape50%Contrast=1000\n"
                         "BottomShape100%Contrast=0\n");
    for (auto [s, q] :
         {std::pair{0.0, 10000}, {25.0, 5500}, {50.0, 1000}, {75.0, 500}, {100.0, 0}}) {
        node->SetSensitivity(s);
        EXPECT_EQ(node->GetContrast(), q) << s;
        EXPECT_EQ(node->GetIniFile()->ReadInt(L"BottomArea", L"BottomShapeContrast", -1), q);
    }
    node->SetSensitivity(25.0);
    node->CommitSensitivity();
    EXPECT_EQ(node->GetIniFile()->ReadInt(L"BottomArea", L"BottomShape50%Contrast", -1), 5500);
}

// Fewer than three raw points: only the raw choice erases; the curves stay empty.
TEST_F(ContainerTest, TooFewPointsLeaveTheCurvesEmpty) {
    for (int optimization : {0, 1, 2}) {
        SCOPED_TRACE(optimization);
        auto node = MakeQuad("[BottomApprox]\nOptimization=" + std::to_string(optimization) + "\n");
        ImageData* in = Input(kWidth, 10);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < int(kWidth); ++x)
                in->GetLayer(0)[y * kWidth + x] = (y == 3 || y == 6) && x >= 70 ? kGlass : kProduct;
        ImageData* out = RunQuad(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(node->GetRawPoints().Count(), 2);
        EXPECT_EQ(ErasedFrom(*out, 3), optimization == 0 ? 69 : int(kWidth));
        EXPECT_EQ(ErasedFrom(*out, 4), int(kWidth));
        EXPECT_EQ(out->GetBottomContour()->pointCount, optimization == 0 ? 2 : 0);
    }
}

TEST_F(ContainerTest, EraseRuleEdges) {
    struct Case {
        const char* name;
        std::string ini;
        int line;        // the line looked at
        int erasedFrom;  // where the line's zeros start
        int wallPixels;  // zeros on line 2 left of the bottom
    } cases[] = {
            {"bottom zone count alone erases no wall",
             "[SideWalls]\nNumPixelErase=0\nPixelEraseBottomEnable=1\nNumPixelEraseBottom=5\n", 2,
             67, 0},
            {"negative twin distance erases no bottom",
             "[BottomApprox]\nTwinCurve=1\nTwinCurveDistance=-3\n", 20, int(kWidth), 0},
            {"twin curve erases a band only", "[BottomApprox]\nTwinCurve=1\nTwinCurveDistance=4\n",
             20, int(kWidth), 0},
            {"negative move stays in the region",
             "[BottomApprox]\nOptimization=1\nBottomAntiAliasing=1\n"
             "MoveCurveToLeft=-30\n",
             20, int(kWidth), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = MakeQuad(c.ini);
        ImageData* in = Jar(false);
        ImageData* out = RunQuad(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ErasedFrom(*out, c.line), c.erasedFrom);
        int zeros = 0;
        for (int x = 0; x < Bottom(2) - 1; ++x) zeros += At(out, 0, x, 2) == 0;
        EXPECT_EQ(zeros, c.wallPixels);
        // Nothing spills into the next line.
        if (c.line >= 5 && c.line < 34) {
            for (int x = 0; x < 50; ++x)
                ASSERT_EQ(At(out, 0, x, c.line + 1), At(in, 0, x, c.line + 1)) << x;
        }
    }
    // The twin band: the raw point of line 20 and four pixels right of it.
    auto node = MakeQuad("[BottomApprox]\nTwinCurve=1\nTwinCurveDistance=4\n");
    ImageData* out = RunQuad(*node, Jar(false));
    for (int x = 55; x < int(kWidth); ++x)
        EXPECT_EQ(At(out, 0, x, 20) == 0, x >= 59 && x <= 63) << x;
}

// With the clipped curve a line without a raw point is erased from x1 - M only.
TEST_F(ContainerTest, ClippedLineWithoutRawPoint) {
    auto node = MakeQuad("[BottomApprox]\nOptimization=1\nClipCurve=1\nMoveCurveToLeft=2\n");
    ImageData* in = Jar(false);
    std::fill_n(in->GetLayer(0) + kWidth, kWidth, kProduct);
    ImageData* out = RunQuad(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ErasedFrom(*out, 1), 77);
    EXPECT_EQ(At(out, 0, 76, 1), kProduct);
    // A line with a raw point right of the curve starts at the raw point.
    for (int y = 5; y <= 34; ++y) EXPECT_LE(ErasedFrom(*out, y), Bottom(y) - 1 - 2) << y;
}

// A curve at 100.25 keeps a quarter of the first erased pixel.
TEST_F(ContainerTest, AntiAliasingKeepsTheFraction) {
    auto node = MakeQuad("[BottomApprox]\nOptimization=1\nBottomAntiAliasing=1\n");
    const uint32_t w = 120;
    ImageData* in = Input(w, 6);
    // Raw points on the even lines at 100 + y²/4; the odd lines have no bottom edge.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < int(w); ++x)
            in->GetLayer(0)[y * w + x] =
                    y % 2 == 0 && y < 5 && x >= 101 + y * y / 4 ? kGlass : kProduct;
    ImageData* out = RunQuad(*node, in);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(node->GetRawPoints().Count(), 3);
    EXPECT_NEAR(node->GetPolynomial()[1].xd, 100.25, 1e-9);
    EXPECT_NEAR(At(out, 0, 100, 1), kProduct / 4, 1);
    EXPECT_EQ(ErasedFrom(*out, 1), 101);
    EXPECT_EQ(At(out, 0, 99, 1), kProduct);
}

// The main output with the raw points, an additional one with its own optimized curve.
TEST_F(ContainerTest, AdditionalOutputHasItsOwnCurve) {
    auto node = MakeQuad(std::string("[BottomApprox]\nOptimization=0\n"
                                     "[AdditionalOutputs]\nSmooth=1\n"
                                     "[Smooth]\nOutput Name=Smooth\nOptimization=2\n"),
                         2);
    ImageData* in = Jar(true);
    ImageData* out = RunQuad(*node, in);
    ImageData* extra = sinks[1]->image;
    ASSERT_NE(out, nullptr);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(std::wstring(extra->GetName()), L"Node Smooth");
    EXPECT_GT(node->GetOptimized().Count(), 0);
    EXPECT_EQ(node->GetPolynomial().Count(), node->GetOptimized().Count());
    EXPECT_EQ(At(out, 0, 50, 18), 0);
    EXPECT_EQ(At(extra, 0, 50, 18), kSpot);
    EXPECT_EQ(out->GetBottomContour()->pointCount, 36);
    EXPECT_EQ(extra->GetBottomContour()->pointCount, 39);
}

TEST_F(ContainerTest, MoreThanTwentyAdditionalOutputsAreIgnoredWithAWarning) {
    std::string ini = "[AdditionalOutputs]\n";
    for (int i = 0; i < 22; ++i) ini += "K" + std::to_string(i) + "=S" + std::to_string(i) + "\n";
    auto node = MakeQuad(ini);
    EXPECT_EQ(node->GetAdditionalCount(), 20);
    EXPECT_TRUE(HasTraceContaining("22 additional outputs"));
}

// The setup display: the neck and search zone lines, the raw points and the twin curve are
// drawn also when a negative twin distance erases no bottom.
TEST_F(ContainerTest, OverlayShowsCurvesWhenNothingIsErased) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    acquired->ClearAttachments();
    auto node = MakeQuad("[ImageFilter]\nEnableSetup=1\n[BottleNeck]\nBottleNeckXPos=10\n"
                         "[BottomApprox]\nTwinCurve=1\nTwinCurveDistance=-3\n");
    ImageData* out = RunQuad(*node, Jar(false));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(ErasedFrom(*out, 20), int(kWidth));
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    EXPECT_EQ(acquired->GetSetupImages()[0]->name, L"QuadFilter Setup");
    EXPECT_EQ(acquired->GetSetupImages()[1]->name, L"QuadFilter Output");
    const ImageData& overlay = *acquired->GetSetupImages()[0]->GetImage();
    std::vector<int> labelled;
    for (int x = 0; x < int(kWidth); ++x)
        if (At(&overlay, 0, x, 20)) labelled.push_back(x * 10 + At(&overlay, 0, x, 20));
    // Neck end 10 and zone start 44 (3), twin curve at 56 (9), raw point at 59 (2).
    EXPECT_EQ(labelled, (std::vector<int>{103, 443, 569, 592}));
    acquired->ClearAttachments();

    // Moved right past the region's end, the labels are left out, not drawn on the next line.
    node = MakeQuad("[ImageFilter]\nEnableSetup=1\n[BottleNeck]\nBottleNeckXPos=10\n"
                    "[BottomApprox]\nOptimization=1\nMoveCurveToLeft=-30\n");
    ASSERT_NE(RunQuad(*node, Jar(false)), nullptr);
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    const ImageData& moved = *acquired->GetSetupImages()[0]->GetImage();
    for (int y = 0; y < int(kLines); ++y)
        for (int x = 0; x < int(kWidth); ++x)
            if (x != 10 && x != 44) { ASSERT_EQ(At(&moved, 0, x, y), 0) << x << "," << y; }
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

// 2048 lines are filtered, 2049 are not: event 62 and the object is not passed.
TEST_F(ContainerTest, RegionLimit) {
    for (uint32_t lines : {2048u, 2049u}) {
        SCOPED_TRACE(lines);
        auto node = MakeQuad("[SideWalls]\nNumPixelErase=1\n");
        ImageData* in = Input(12, lines);
        std::fill_n(in->GetLayer(0), 12 * lines, kProduct);
        testsupport::ClearAll();
        ImageData* out = RunQuad(*node, in);
        ASSERT_NE(out, nullptr);
        const bool tooLarge = lines > 2048;
        EXPECT_EQ(At(out, 0, 5, 0), tooLarge ? kProduct : 0);
        EXPECT_EQ(HasTraceContaining("QuadFilter: Image Dimension exceeds filter capability, max. "
                                     "allowed x/y-image dimension is 1024"),
                  tooLarge);
        EXPECT_EQ(testsupport::Events().size(), tooLarge ? 1u : 0u);
        if (tooLarge) {
            EXPECT_EQ(testsupport::Events()[0].code, EVENT_QUAD_FILTER_IMAGE_TOO_LARGE);
        }
        EXPECT_EQ(stage->GetController().WasIncomplete(), tooLarge);
    }
}

// Every output, pixel by pixel, against a copy of the region erased the plain way: the
// bottom along the output's list, then each wall column down and up from the region's edge.
// Rough jars in a region off the image's edges, curves moved left out of the region, and the
// pool's next cleared take of each output empty again.
TEST_F(ContainerTest, OutputsMatchThePlainErasure) {
    core.pools.ReserveImages(12, int(kWidth), int(kLines), 2);
    const char* kBottomCount = "[SideWalls]\nPixelEraseBottomEnable=1\nNumPixelEraseBottom=7\n";
    struct Case {
        int32_t move, twin, wallBottom;  // twin -1: no twin curve; wallBottom -1: as the walls
        bool antiAliasing;
        std::vector<std::pair<int32_t, bool>> outputs;  // optimization and clip of each
        const char* ini;
    } cases[] = {
            {0, -1, -1, false, {{0, false}}, ""},
            {0, -1, 7, true, {{1, false}}, kBottomCount},
            {0, 5, -1, true, {{2, true}}, ""},
            {60, 4, -1, true, {{1, false}}, ""},
            {57, -1, -1, true, {{1, true}}, ""},
            {-3, -2, -1, true, {{2, false}}, ""},
            {0, -1, -1, true, {{0, false}, {2, true}, {1, false}}, ""},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini + std::to_string(c.move) + "/" + std::to_string(c.twin));
        std::string ini = std::string(kJarIni) + c.ini +
                          "[BottomApprox]\nMoveCurveToLeft=" + std::to_string(c.move) + "\n";
        if (c.twin != -1) ini += "TwinCurve=1\nTwinCurveDistance=" + std::to_string(c.twin) + "\n";
        auto choice = [&](size_t k) {
            const auto [optimization, clip] = c.outputs[k];
            return "Optimization=" + std::to_string(optimization) +
                   "\nClipCurve=" + std::to_string(int(clip)) +
                   "\nBottomAntiAliasing=" + std::to_string(int(c.antiAliasing)) +
                   "\nMoveCurveToLeft=" + std::to_string(c.move) + "\n";
        };
        ini += choice(0);
        if (c.outputs.size() > 1) {
            ini += "[AdditionalOutputs]\n";
            for (size_t k = 1; k < c.outputs.size(); ++k) ini += "X" + std::to_string(k) + "=1\n";
            for (size_t k = 1; k < c.outputs.size(); ++k)
                ini += "[X" + std::to_string(k) + "]\n" + choice(k);
        }
        auto node = MakeQuad(ini, int32_t(c.outputs.size()));
        const bool twin = c.twin != -1;
        // A rough jar: air over a varying number of lines above and below each column,
        // noise, and the region six columns off the image's left edge.
        ImageData* in = Jar(true, 2);
        uint16_t* p = in->GetLayer(0);
        for (int x = 0; x < int(kWidth); ++x) {
            const int top = int(random() % 4), bottom = int(random() % 4);
            for (int y = 0; y < top; ++y) p[(2 + y) * int(kWidth) + x] = 0;
            for (int y = 0; y < bottom; ++y) p[(37 - y) * int(kWidth) + x] = 0;
        }
        for (int i = 0; i < 40; ++i)
            p[(random() % kLines) * kWidth + random() % kWidth] = uint16_t(random() % 3 * 9000);
        const int x0 = 6, y0 = 1, x1 = 77, y1 = 38;
        in->SetRegion(x0, y0, x1, y1);
        ASSERT_NE(RunQuad(*node, in), nullptr);

        for (size_t k = 0; k < c.outputs.size(); ++k) {
            SCOPED_TRACE(k);
            const auto [optimization, clip] = c.outputs[k];
            const BottomPointList& entries =
                    optimization == 0 ? node->GetRawPoints()
                    : optimization == 1
                            ? (clip ? node->GetClippedPolynomial() : node->GetPolynomial())
                            : (clip ? node->GetClippedOptimized() : node->GetOptimized());
            std::vector<uint16_t> want(size_t(kWidth) * kLines * 2, 0);
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (int y = y0; y <= y1; ++y)
                    for (int x = x0; x <= x1; ++x) {
                        const size_t at = size_t(y) * kWidth + size_t(x);
                        want[layer * kWidth * kLines + at] = in->GetLayer(layer)[at];
                    }
            for (int32_t i = 0; i < entries.Count(); ++i) {
                const BottomPoint& e = entries[i];
                const int s = e.x - c.move, end = twin ? std::min(x1, s + c.twin) : x1;
                uint16_t* line = want.data() + size_t(e.y) * kWidth;
                const uint16_t* from = in->GetLayer(0) + size_t(e.y) * kWidth;
                for (int x = std::max(s, 0); x <= end; ++x) line[x] = 0;
                if (s <= end && optimization != 0 && c.antiAliasing) {
                    const double fraction = e.xd - e.x;
                    if (s >= 0 && s <= x1) line[s] = uint16_t(int32_t(fraction * from[s]));
                    if (twin && end >= 0) line[end] = uint16_t(int32_t(fraction * from[end]));
                }
            }
            const int depth = (y0 + y1) / 2 - y0, neck = node->GetNeckEnd();
            for (int x = x0; x <= x1; ++x) {
                const bool screwTop = x <= neck;
                const int n = screwTop                                               ? 5
                              : x > x1 - node->GetSearchWidth() && c.wallBottom >= 0 ? c.wallBottom
                                                                                     : 3;
                const int reach = screwTop ? depth + 1 : depth;
                for (int step : {1, -1}) {
                    const int start = step == 1 ? y0 : y1;
                    int first = 0;
                    while (first <= reach && p[(start + step * first) * int(kWidth) + x] == 0)
                        ++first;
                    for (int j = first; j < std::min(first + n, reach); ++j)
                        want[size_t(start + step * j) * kWidth + size_t(x)] = 0;
                }
            }
            const ImageData& out = *sinks[k]->image;
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (uint32_t i = 0; i < kWidth * kLines; ++i)
                    ASSERT_EQ(out.GetLayer(layer)[i], want[layer * kWidth * kLines + i])
                            << layer << ": " << i % kWidth << "," << i / kWidth;
        }
        // Given back and taken cleared, each output is empty: its clear covers the columns
        // written left of the region.
        for (auto& sink : sinks) {
            ImageData* out = sink->image;
            sink->Drop();
            ImageData* again = core.pools.GetImageLike(*in, true);
            ASSERT_EQ(again, out);
            for (uint32_t layer = 0; layer < 2; ++layer)
                for (uint32_t i = 0; i < kWidth * kLines; ++i)
                    ASSERT_EQ(std::as_const(*again).GetLayer(layer)[i], 0) << layer << "/" << i;
            again->Release();
        }
    }
}

// No contour to hand on: the successors cannot follow the bottom, so the object must not pass.
TEST_F(ContainerTest, MissingContourIsReported) {
    core.pools.ReserveBottomContours(0);
    core.pools.BottomContours().SetGrowthLimit(0);
    auto node = MakeQuad(kJarIni);
    ImageData* out = RunQuad(*node, Jar(false));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetBottomContour(), nullptr);
    EXPECT_TRUE(stage->GetController().WasIncomplete());
}

}  // namespace

namespace {

using JarTest = ContainerTest;

// The bottom scan on one line, read from its right end; the column scans find nothing.
TEST_F(JarTest, BorderScanFromTheRightEnd) {
    struct Case {
        const char* name;
        const char* ini;
        std::vector<uint16_t> scan;  // from the right end leftwards
        int erased;                  // pixels set to 0 from the right end
    } cases[] = {
            {"five pixels on a budget of three",
             "[Bottom]\nMaxPixelErase=3\n",
             {0, 0, 100, 45000, 45000, 100},
             5},
            {"defaults: the first non-zero pixel at least 40000", "", {0, 40000, 45000, 100, 7}, 2},
            {"defaults: a first non-zero pixel below 40000", "", {0, 39999, 45000, 100, 7}, 0},
            {"wall never below the lower threshold",
             "[Bottom]\nMaxPixelErase=3\n",
             {0, 0, 41000, 42000, 43000, 44000, 100},
             5},
            {"the line ends first", "[Bottom]\nMaxPixelErase=30\n", {0, 41000, 42000, 43000}, 4},
            {"no budget: only the line limits",
             "[Bottom]\nMaxPixelErase=0\n",
             {41000, 42000, 43000, 100},
             3},
            {"lower above upper stops at once",
             "[Bottom]\nBottomBorderUpperThreshold=30000\nBottomBorderLowerThreshold=50000\n"
             "MaxPixelErase=10\n",
             {0, 0, 35000, 60000, 60000},
             2},
            {"only zeros", "[Bottom]\nMaxPixelErase=5\n", {0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = Make<JarFilter>(std::string("[SideWalls]\nSideBorderUpperThreshold=65535\n") +
                                    c.ini);
        const int n = int(c.scan.size());
        std::vector<uint16_t> line(c.scan.rbegin(), c.scan.rend());
        ImageData* in = FromValues(uint32_t(n), line);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(At(out, 0, n - 1 - k, 0), k < c.erased ? 0 : c.scan[size_t(k)]) << k;
    }
}

TEST_F(JarTest, ErasesTheJarToItsOutlineAndKeepsTheSpots) {
    auto node = Make<JarFilter>(
            "[SideWalls]\nSideBorderUpperThreshold=25000\nSideBorderLowerThreshold=25000\n"
            "MaxPixelErase=10\n[Bottom]\nBottomBorderUpperThreshold=35000\n"
            "BottomBorderLowerThreshold=35000\nMaxPixelErase=30\n");
    EXPECT_EQ(node->GetSideWalls().limit, 10);
    ImageData* in = Jar(true, 2);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < int(kLines); ++y)
        for (int x = 0; x < int(kWidth); ++x) {
            const bool neck = x <= 10 && (y <= 6 || y >= 33);
            const bool wall = y <= 4 || y >= 35;
            const bool bottom = y >= 2 && y <= 37 && x >= Bottom(y);
            if (neck || (wall && x < 60) || bottom) {
                ASSERT_EQ(At(out, 0, x, y), 0) << x << "," << y;
            } else if (x < 60) {
                ASSERT_EQ(At(out, 0, x, y), At(in, 0, x, y)) << x << "," << y;
            }
        }
    EXPECT_EQ(At(out, 0, 30, 20), kSpot);
    EXPECT_EQ(At(out, 0, 50, 18), kSpot);
    for (uint32_t i = 0; i < kWidth * kLines; ++i) ASSERT_EQ(out->GetLayer(1)[i], i + 1);
}

// Two overlapping templates: both read the unchanged input, so their erasures add up; a
// template outside the region is skipped.
TEST_F(JarTest, OverlappingTemplatesAddUp) {
    auto node = Make<JarFilter>(
            "[Templates]\nA=1\nB=1\nC=1\n[A]\nLeft=0\nTop=0\nRight=5\nBottom=3\n"
            "[B]\nLeft=0\nTop=0\nRight=3\nBottom=3\n[C]\nLeft=100\nTop=0\nRight=200\nBottom=3\n");
    // Every pixel 45000 but column 4: the line scans of A erase column 5, those of B
    // column 3; the column scans of both their first pixel from the top and the bottom.
    std::vector<uint16_t> v(8 * 4, 45000);
    for (int y = 0; y < 4; ++y) v[size_t(y) * 8 + 4] = 100;
    ImageData* in = FromValues(8, v);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) {
            // Column scans: the first pixel from the top and from the bottom in 0..5.
            const bool columnScan = x <= 5 && x != 4 && (y == 0 || y == 3);
            const bool rowScan = x == 5 || x == 3;
            EXPECT_EQ(At(out, 0, x, y) == 0, columnScan || rowScan) << x << "," << y;
        }
}

// Random columns of zeros, walls, product and bright glass under settings of every kind,
// against the scans done one by one, pixel by pixel, down and up each column and leftwards
// along each line of the region.
TEST_F(JarTest, ScansMatchThePixelByPixelDefinition) {
    struct Case {
        int limit;
        uint32_t upper, lower;
    } cases[] = {{10, 25000, 25000},  {1, 20000, 30000}, {0, 30000, 20000}, {-3, 25000, 25000},
                 {500, 65536, 10000}, {7, 1, 1},         {-3, 25000, 1},    {200, 40000, 1}};
    constexpr uint32_t kW = 53, kH = 37;
    std::mt19937 random(11);
    for (const Case& c : cases)
        for (int picture = 0; picture < 3; ++picture) {
            SCOPED_TRACE(testing::Message()
                         << c.limit << " " << c.upper << " " << c.lower << " " << picture);
            const std::string scan = "MaxPixelErase=" + std::to_string(c.limit) + "\n";
            auto node = Make<JarFilter>(
                    "[SideWalls]\nSideBorderUpperThreshold=" + std::to_string(c.upper) +
                    "\nSideBorderLowerThreshold=" + std::to_string(c.lower) + "\n" + scan +
                    "[Bottom]\nBottomBorderUpperThreshold=35000\n"
                    "BottomBorderLowerThreshold=35000\n" +
                    scan);
            // Runs of one kind, long enough that walls begin and end at any line.
            std::vector<uint16_t> v(kW * kH);
            const uint16_t kinds[] = {0, 0, 9000, 26000, 40000, 15000};
            std::uniform_int_distribution<int> kind(0, 5), run(1, picture == 0 ? 3 : 15);
            for (uint32_t x = 0; x < kW; ++x)
                for (uint32_t y = 0; y < kH;) {
                    const uint16_t value = kinds[kind(random)];
                    for (int k = run(random); k > 0 && y < kH; --k, ++y)
                        v[y * kW + x] = uint16_t(value + (value ? (x + y) % 7 : 0));
                }
            ImageData* in = FromValues(kW, v);
            const int32_t x0 = 2, y0 = 1, x1 = int32_t(kW) - 4, y1 = int32_t(kH) - 3;
            in->SetRegion(x0, y0, x1, y1);
            ImageData* out = Run(*node, in);
            ASSERT_NE(out, nullptr);

            std::vector<uint16_t> expected(kW * kH, 0);
            for (int32_t y = y0; y <= y1; ++y)
                for (int32_t x = x0; x <= x1; ++x)
                    expected[size_t(y) * kW + x] = v[size_t(y) * kW + x];
            auto scanOne = [&](int32_t x, int32_t y, int32_t dx, int32_t dy, int32_t n,
                               const BorderScan& s) {
                int32_t budget = std::min(s.limit, n), erase = n;
                bool counting = false, found = false;
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t p = v[size_t(y + i * dy) * kW + size_t(x + i * dx)];
                    if (p != 0) {
                        counting = true;
                        if (p >= s.upper) found = true;
                        if (found && p < s.lower) {
                            erase = i;
                            break;
                        }
                    }
                    if (counting && --budget == 0) {
                        erase = i + 1;
                        break;
                    }
                }
                if (found)
                    for (int32_t i = 0; i < erase; ++i)
                        expected[size_t(y + i * dy) * kW + size_t(x + i * dx)] = 0;
            };
            const BorderScan side{c.limit, c.upper, c.lower}, bottom{c.limit, 35000, 35000};
            for (int32_t x = x0; x <= x1; ++x) {
                scanOne(x, y0, 0, 1, y1 - y0 + 1, side);
                scanOne(x, y1, 0, -1, y1 - y0 + 1, side);
            }
            for (int32_t y = y0; y <= y1; ++y) scanOne(x1, y, -1, 0, x1 - x0 + 1, bottom);
            const uint16_t* got = std::as_const(*out).GetLayer(0);
            for (uint32_t i = 0; i < kW * kH; ++i)
                ASSERT_EQ(got[i], expected[i]) << i % kW << "," << i / kW;
        }
}

TEST_F(JarTest, CreatedByTheFactory) {
    RegisterContainerNodes();
    for (auto [name, type] :
         {std::pair{L"QuadFilter", 30}, {L"JarFilter", 15}, {L"BottomMorphPeak", 35}}) {
        const int32_t row = FindNodeTypeRow(name);
        ASSERT_GE(row, 0);
        EXPECT_EQ(GetNodeTypeRow(row).typeNumber, type);
    }
}
}  // namespace

namespace {

using BottomPeakTest = ContainerTest;

// The jar's bottom is traced and erased; a splinter lying on it is the only mark. The
// optimized curve does not take the splinter's edge for the bottom.
TEST_F(BottomPeakTest, MarksTheSpotOnTheBottom) {
    // Pooled images, so that the last check below gets the marked one back.
    core.pools.ReserveImages(8, int(kWidth), int(kLines), 1);
    auto quad = MakeQuad(std::string(kJarIni) + "[BottomApprox]\nOptimization=2\n");
    ImageData* in = Jar(true);
    const int spotLine = 20, spotColumn = Bottom(spotLine) - 3;
    in->GetLayer(0)[spotLine * kWidth + spotColumn] = kSpot;
    ImageData* filtered = RunQuad(*quad, in);
    ASSERT_NE(filtered, nullptr);
    const BottomContour* contour = filtered->GetBottomContour();
    ASSERT_NE(contour, nullptr);
    // Within the two depths looked at above the contour.
    ASSERT_GE(contour->points[spotLine].x, spotColumn + 1);
    ASSERT_LE(contour->points[spotLine].x, spotColumn + 2);

    auto peak = Make<BottomMorphPeak>("");
    ImageData* out = Run(*peak, filtered);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < int(kLines); ++y)
        for (int x = 0; x < int(kWidth); ++x)
            EXPECT_EQ(At(out, 0, x, y) != 0, x == spotColumn && y == spotLine) << x << "," << y;
    // The next jar has no splinter: the output image, cleared only where marks may lie,
    // keeps none of the last one's.
    out = Run(*peak, RunQuad(*quad, Jar(true)));
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < int(kLines); ++y)
        for (int x = 0; x < int(kWidth); ++x) ASSERT_EQ(At(out, 0, x, y), 0) << x << "," << y;
}

// A straight contour on a flat image with one bright pixel above it: the margin shows the
// contrast at that contour index.
TEST_F(BottomPeakTest, ContrastAlongTheContour) {
    struct Case {
        const char* name;
        const char* ini;
        int points;       // contour points, one per line at column 20
        int spot;         // contour index of the bright pixel
        uint16_t margin;  // what is marked there
    } cases[] = {
            // step (2500 - 1500) / 10 = 100: at index 5, g = 2500 - 4 * 100.
            {"contrast falls toward the centre", "", 21, 5, 9000 - 2100},
            // Down over indexes 2..9, up again from 10 on: g = 1700 + 6 * 100 at index 15.
            {"and rises again behind it", "", 21, 15, 9000 - 2300},
            {"centre above outer rises toward the centre",
             "[BottomContaminants]\nOuterContrast0PercentValue=1000\n"
             "OuterContrast100PercentValue=1000\nOuterContrast50PercentValue=1000\n"
             "CenterContrast50PercentValue=3000\n",
             21, 5, 9000 - 1800},
            {"2R points mark nothing", "", 4, 2, 0},
            {"one point marks nothing", "[BottomContaminants]\nRadius=0\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = Make<BottomMorphPeak>(c.ini);
        ImageData* in = Input(30, 21);
        std::fill_n(in->GetLayer(0), 30 * 21, uint16_t(1000));
        in->GetLayer(0)[c.spot * 30 + 19] = 10000;
        BottomContour* contour = core.pools.GetBottomContour();
        ASSERT_NE(contour, nullptr);
        for (int i = 0; i < c.points; ++i) contour->AddPoint(20, i);
        in->SetBottomContour(contour);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        int marks = 0;
        for (int i = 0; i < 30 * 21; ++i) marks += out->GetLayer(0)[i] != 0;
        EXPECT_EQ(marks, c.margin ? 1 : 0);
        EXPECT_EQ(At(out, 0, 19, c.spot), c.margin);
        in->SetBottomContour(nullptr);
    }
}

// Pair mode needs all three tests: one empty compare pixel marks nothing. A contour at the
// image's edge reads outside pixels as empty.
TEST_F(BottomPeakTest, EmptyComparePixels) {
    for (int column : {20, 2}) {
        SCOPED_TRACE(column);
        auto node = Make<BottomMorphPeak>("[BottomContaminants]\nMorphMode=0\n");
        EXPECT_EQ(node->GetNumberOfContrasts(), 3);
        ImageData* in = Input(30, 21);
        std::fill_n(in->GetLayer(0), 30 * 21, uint16_t(1000));
        in->GetLayer(0)[10 * 30 + column - 1] = 10000;
        in->GetLayer(0)[8 * 30 + column - 1] = 0;  // the neighbour R before along the contour
        BottomContour* contour = core.pools.GetBottomContour();
        for (int i = 0; i < 21; ++i) contour->AddPoint(column, i);
        in->SetBottomContour(contour);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        for (int i = 0; i < 30 * 21; ++i) ASSERT_EQ(out->GetLayer(0)[i], 0) << i;
        in->SetBottomContour(nullptr);
    }
}

// Without a traced bottom the output is empty and the object is not passed.
TEST_F(BottomPeakTest, NoContourIsReported) {
    auto node = Make<BottomMorphPeak>("");
    node->SetController(&stage->GetController());
    ImageData* in = Jar(true);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    for (uint32_t i = 0; i < kWidth * kLines; ++i) ASSERT_EQ(out->GetLayer(0)[i], 0);
    EXPECT_TRUE(stage->GetController().WasIncomplete());
}

TEST_F(BottomPeakTest, Sensitivity) {
    auto node = Make<BottomMorphPeak>("");
    node->SetSensitivity(0);
    EXPECT_EQ(node->GetOuterContrast(), 5000);
    EXPECT_EQ(node->GetCenterContrast(), 4000);
    node->SetSensitivity(75);
    EXPECT_EQ(node->GetOuterContrast(), 1750);
    EXPECT_EQ(node->GetCenterContrast(), 1000);
    node->CommitSensitivity();
    EXPECT_EQ(node->GetIniFile()->ReadInt(L"BottomContaminants", L"OuterContrast50PercentValue", 0),
              1750);
}

}  // namespace
