// The image-preparing nodes: the Parts' cases, OpenCV's saturating operations as peer of
// the combinations, and the images that must not pass on a zero output or without one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <opencv2/core.hpp>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "imagefile/MaterialTables.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/nodes/filters/MaterialNodes.h"
#include "tessaro/nodes/filters/PreparingNodes.h"
#include "tessaro/nodes/filters/tests/MaterialFixture.h"
#include "tessaro/nodes/filters/tests/TestImages.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using testsupport::HasTraceContaining;

class PreparingNodeTest : public materialtest::MaterialTest {
protected:
    ImageData* Uniform(uint32_t width, uint32_t lines, uint16_t lo, uint16_t hi) {
        ImageData* image = Input(width, lines);
        std::fill_n(image->GetLayer(0), width * lines, lo);
        std::fill_n(image->GetLayer(1), width * lines, hi);
        return image;
    }
    ImageData* Combined(CombineNode& node, ImageData* a, ImageData* b) {
        capture->Drop();
        node.SetInput(0, a);
        node.SetInput(1, b);
        return capture->image;
    }
};

// ---- EasyMat ----

TEST(EasyMatCurves, PassThroughTheirRowsAndRise) {
    struct Row {
        int index;
        uint16_t mode1, mode2, mode3;
    } rows[] = {{0, 0, 0, 10},
                {1, 1, 0, 20},
                {100, 59, 1, 1041},
                {1000, 591, 10, 10326},
                {2000, 1183, 10199, 20643},
                {5000, 2956, 44445, 51593},
                {6000, 3553, 51447, 61901},
                {7000, 8356, 56751, 62998},
                {8000, 20303, 60660, 63948},
                {9000, 39394, 63478, 64786},
                {9900, 62684, 65335, 65464},
                {10000, 65535, 65535, 65535}};
    for (const Row& r : rows) {
        EXPECT_EQ(EasyMat::Curve(1)[r.index], r.mode1) << r.index;
        EXPECT_EQ(EasyMat::Curve(2)[r.index], r.mode2) << r.index;
        EXPECT_EQ(EasyMat::Curve(3)[r.index], r.mode3) << r.index;
    }
    for (int mode = 1; mode <= 3; ++mode)
        for (int i = 1; i < EasyMat::CurvePoints; ++i)
            ASSERT_LE(EasyMat::Curve(mode)[i - 1], EasyMat::Curve(mode)[i]) << mode << " " << i;
    EXPECT_EQ(EasyMat::Curve(3), RatioTable());
    EXPECT_EQ(EasyMat::Curve(4), nullptr);
}

TEST_F(PreparingNodeTest, EasyMatMapsTheRatioThroughTheModesCurve) {
    struct Case {
        int mode;
        uint16_t lo, hi;
        uint16_t expected;
    } cases[] = {
            {3, 65535, 30000, 0},  // q = 0: the background value
            {3, 30000, 30000, 0},  // q = 10000: 65535 - 65535
            {3, 40000, 30000, uint16_t(65535 - RatioTable()[7185])},
            {0, 40000, 30000, 7185},
            {1, 40000, 30000, uint16_t(65535 - EasyMat::Curve(1)[7185])},
            {2, 65000, 60000, uint16_t(65535 - EasyMat::Curve(2)[966])},
            {2, 65535, 60000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " " << c.lo << " " << c.hi);
        auto node = Make<EasyMat>("[EasyMat]\nDetectionMode=" + std::to_string(c.mode) + "\n");
        ImageData* in = Uniform(8, 6, c.lo, c.hi);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(At(out, 0, 3, 3), c.expected);
        // The filter leaves the border's high value 0: no ratio is formed there (q = 0).
        EXPECT_EQ(At(out, 0, 0, 0), 0);
        EXPECT_EQ(stage->current->GetImageGroup2(0), out);
    }
}

// ---- CrateRemoval ----

TEST_F(PreparingNodeTest, CrateRemovalClassifiesByTheEnergiesContrast) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    ASSERT_NE(acquired, nullptr);
    struct Case {
        uint16_t a, b;
        double sensitivity;
        uint16_t out0, out1, h0, h1;
    } cases[] = {
            {40000, 45000, 50, 40000, 45000, 25043, 0},  // x = 4.86: passes
            {40000, 40000, 100, 0, 0, 0, 65535},         // x = 0: removed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        auto node = Make<CrateRemoval>("[CrateRemoval]\nEnableSetup=1\n", c.sensitivity);
        ImageData* out = Run(*node, Uniform(10, 8, c.a, c.b));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(At(out, 0, 4, 4), c.out0);
        EXPECT_EQ(At(out, 1, 4, 4), c.out1);
        ASSERT_FALSE(acquired->GetSetupImages().empty());
        const SetupImage* setup = acquired->GetSetupImages().back();
        EXPECT_EQ(setup->name, L"CrateRemovalFilter Configuration and Overlay");
        const ImageData* classes = setup->GetReferenceImage();
        ASSERT_NE(classes, nullptr);
        EXPECT_EQ(At(classes, 0, 4, 4), c.h0);
        EXPECT_EQ(At(classes, 1, 4, 4), c.h1);
        // The smoothing leaves the border 0: removed there.
        EXPECT_EQ(At(out, 0, 0, 0), 0);
        EXPECT_EQ(At(classes, 1, 0, 0), 65535);
    }
    pipe.SetImageMode(0);
}

TEST_F(PreparingNodeTest, CrateRemovalKeepsTheInnerPartUnfiltered) {
    // k = 1 removes every pixel of equal energies; the inner part is kept as smoothed.
    auto node = Make<CrateRemoval>("[CrateRemoval]\nLimitFilterToNumberOfEdgePixels=10\n", 100);
    ImageData* in = Uniform(40, 40, 40000, 40000);
    in->boundaryLines = 5;
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x) {
            const bool inner = y >= 15 && y < 25 && x >= 15 && x <= 25;
            ASSERT_EQ(At(out, 0, x, y), inner ? 40000 : 0) << x << "," << y;
        }
    // While learning the input is copied.
    node->StartAutoLearn(1, nullptr);
    out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(At(out, 1, 0, 0), 40000);
    node->CancelAutoLearn();
}

// ---- SplitImage ----

TEST_F(PreparingNodeTest, SplitImageKeepsOnePartAlongTheBelt) {
    auto node = Make<SplitImage>("[SplitImage]\nNumberOfImagesToSplitInto=3\nThisImageNumber=2\n");
    ImageData* in = Input(4, 300);
    for (int i = 0; i < 1200; ++i) in->GetLayer(0)[i] = in->GetLayer(1)[i] = uint16_t(i / 4 + 1);
    in->boundaryLines = 10;
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 300; ++y)
        for (uint32_t layer = 0; layer < 2; ++layer)
            ASSERT_EQ(At(out, layer, 2, y), y >= 103 && y <= 195 ? y + 1 : 0) << y;
}

// ---- CombineNode ----

TEST_F(PreparingNodeTest, CombineFollowsTheOperationsTable) {
    struct Case {
        int op;
        uint16_t a, b, expected;
    } cases[] = {
            {6, 100, 300, 0},     {6, 0, 300, 0},   {6, 300, 0, 300},
            {8, 7, 2, 3},         {8, 65535, 0, 0}, {5, 40000, 40000, 65535},
            {7, 300, 300, 65535}, {0, 5, 0, 0},     {0, 5, 6, 65535},
            {9, 5, 6, 0},         {12, 5, 0, 5},    {13, 0, 6, 6},
            {1, 5, 6, 5},         {3, 5, 6, 6},     {3, 0, 6, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.op << ": " << c.a << ", " << c.b);
        auto node = Make<CombineNode>("[CombineNode]\nInA_LowChannel=1\nInB_LowChannel=3\n"
                                      "OutputValue_LowChannel=" +
                                      std::to_string(c.op) + "\n");
        ImageData* out = Combined(*node, FromValues(1, {c.a}), FromValues(1, {c.b}));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->GetLayer(0)[0], c.expected);
    }
}

TEST_F(PreparingNodeTest, CombineEqualsOpenCvsSaturatingOperationsUnderTheirMasks) {
    ImageData* a = Input(64, 48);
    ImageData* b = Input(64, 48);
    filtertest::FillRandom(*a, 11, 0.3);
    filtertest::FillRandom(*b, 12, 0.3);
    // Small values too, so that products and sums fall on both sides of the limit.
    for (int i = 0; i < 64 * 48; i += 3) {
        a->GetLayer(1)[i] /= 200;
        b->GetLayer(1)[i] /= 300;
    }
    a->SetRegion(3, 2, 60, 45);
    using filtertest::View;
    for (uint32_t layer : {0u, 1u}) {
        const cv::Mat A = View(*a, layer), B = View(*b, layer);
        const cv::Mat both = (A != 0) & (B != 0), aOnly = (A != 0) & (B == 0),
                      bOnly = (A == 0) & (B != 0);
        const cv::Mat full = cv::Mat(A.size(), CV_16U, cv::Scalar(65535));
        struct Case {
            int op;
            std::function<cv::Mat()> peer;
        } cases[] = {
                {0,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     full.copyTo(r, both);
                     return r;
                 }},
                {5,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     cv::add(A, B, r, both);
                     return r;
                 }},
                {6,
                 [&] {
                     cv::Mat r;
                     cv::subtract(A, B, r);
                     return r;
                 }},
                {7,
                 [&] {
                     cv::Mat p, r = cv::Mat::zeros(A.size(), CV_16U);
                     cv::multiply(A, B, p);
                     p.copyTo(r, both);
                     return r;
                 }},
                {10,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     full.copyTo(r, aOnly);
                     return r;
                 }},
                {11,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     full.copyTo(r, bOnly);
                     return r;
                 }},
                {12,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     A.copyTo(r, aOnly);
                     return r;
                 }},
                {13,
                 [&] {
                     cv::Mat r = cv::Mat::zeros(A.size(), CV_16U);
                     B.copyTo(r, bOnly);
                     return r;
                 }},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "layer " << layer << " op " << c.op);
            const std::string ch = layer == 0 ? "Low" : "High";
            auto node = Make<CombineNode>(
                    "[CombineNode]\nInA_" + ch + "Channel=" + std::to_string(1 + layer) + "\nInB_" +
                    ch + "Channel=" + std::to_string(3 + layer) + "\nOutputValue_" + ch +
                    "Channel=" + std::to_string(c.op) + "\n");
            ImageData* out = Combined(*node, a, b);
            ASSERT_NE(out, nullptr);
            // Inside A's region the peer; outside it 0.
            cv::Mat expected = cv::Mat::zeros(A.size(), CV_16U);
            const cv::Rect region(3, 2, 58, 44);
            c.peer()(region).copyTo(expected(region));
            EXPECT_EQ(cv::countNonZero(View(*out, layer) != expected), 0);
            EXPECT_EQ(cv::countNonZero(View(*out, 1 - layer)), 0);
        }
    }
}

TEST_F(PreparingNodeTest, ImagesThatCannotBeCombinedOrSplitAreReportedToTheImageStage) {
    RegisterMaterialNodes();
    const std::string both = "Successor0=0,1,0\nSuccessor1=0,1,1\n";
    ImageData* single = Input(8, 6, 1);
    std::fill_n(single->GetLayer(0), 48, uint16_t(500));
    ImageData* dual = Uniform(8, 6, 500, 600);
    struct Case {
        std::string type, ini;
        ImageData* image;
        bool lost;
        const char* trace;
    } cases[] = {
            {"CombineNode",
             "[CombineNode]\nInA_LowChannel=1\nInB_LowChannel=3\nOutputValue_LowChannel=0\n",
             single, false, nullptr},
            {"CombineNode",
             "[CombineNode]\nInA_LowChannel=2\nInB_LowChannel=3\nOutputValue_LowChannel=0\n",
             single, true,
             "ERROR: CombineNode: Use of high energy channel in image A configured but input image "
             "is single energy. Check configuration!"},
            {"CombineNode",
             "[CombineNode]\nInA_LowChannel=1\nInB_LowChannel=3\nOutputValue_LowChannel=2\n",
             single, true,
             "ERROR: CombineNode: High energy channel in image A configured as output but image is "
             "single energy. Check configuration!"},
            {"CombineNode", "[CombineNode]\nInA_LowChannel=1\nOutputValue_LowChannel=5\n", dual,
             true, "ERROR: CombineNode: Input Layer B is empty"},
            {"CombineNode", "[CombineNode]\nOutputValue_LowChannel=9\nOutputValue_HighChannel=9\n",
             dual, false, nullptr},
            {"EasyMat", "", single, true, "WARNING: EasyMat: Not a dual energy image!"},
            {"EasyMat", "", dual, false, nullptr},
            {"CrateRemoval", "", single, true, "WARNING: CrateRemoval: Not a dual energy image!"},
            {"SplitImage", "[SplitImage]\nNumberOfImagesToSplitInto=2\nThisImageNumber=3\n", dual,
             true,
             "ERROR: SplitImage: Number of this image is larger than number of images to split "
             "into!"},
            {"SplitImage", "[SplitImage]\nNumberOfImagesToSplitInto=2\nThisImageNumber=2\n", dual,
             false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + c.ini);
        testsupport::ClearAll();
        EXPECT_EQ(Lost(c.type, c.ini, c.image, c.type == "CombineNode" ? both : "Successor0=0,1,0\n"),
                  c.lost);
        if (c.trace) { EXPECT_TRUE(HasTraceContaining(c.trace)); }
    }
    // Image B smaller than A's region is never read past.
    auto node = Make<CombineNode>(
            "[CombineNode]\nInA_LowChannel=1\nInB_LowChannel=3\nOutputValue_LowChannel=0\n");
    EXPECT_EQ(Combined(*node, Input(8, 6, 1), Input(8, 5, 1)), nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: CombineNode: Image B is smaller than image A!"));
    EXPECT_NE(Combined(*node, Input(8, 6, 1), Input(9, 6, 1)), nullptr);
}

}  // namespace

namespace {

TEST_F(PreparingNodeTest, PoolShortageLeavesNoOutputAndRaisesTheEvent) {
    Machine(1);
    std::string numbers;
    for (int i = 0; i < 64 * 3; ++i) numbers += "0.5;";
    WriteText("Logarithmic_64_Normal.txt", numbers);
    ImageData* in = Uniform(8, 6, 20000, 30000);
    core.hasPools = false;
    struct Case {
        std::function<ImageData*()> run;
        const char* trace;
    } cases[] = {
            {[&] { return Run(*Make<AbsorbanceFilter>(""), in); },
             "ERROR: AbsorbanceFilter: Out of memory! (Images)."},
            {[&] { return Run(*Make<AdvancedMaterialFilter>(""), in); },
             "ERROR: AdvancedMaterialFilter: Out of memory! (Images)."},
            {[&] { return Run(*Make<EasyMat>(""), in); },
             "ERROR: EasyMat: Out of memory! (Images)."},
            {[&] { return Run(*Make<CrateRemoval>(""), in); },
             "ERROR: CrateRemoval: Out of memory! (Images)."},
            {[&] { return Run(*Make<SplitImage>(""), in); },
             "ERROR: SplitImage: Out of memory! (Images)."},
            {[&] {
                 auto node = Make<CombineNode>("");
                 return Combined(*node, in, in);
             },
             "ERROR: CombineNode: Out of memory! (Images)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trace);
        testsupport::ClearAll();
        EXPECT_EQ(c.run(), nullptr);
        EXPECT_TRUE(HasTraceContaining(c.trace));
        ASSERT_FALSE(testsupport::Events().empty());
        EXPECT_EQ(testsupport::Events()[0].code, EVENT_OUT_OF_MEMORY);
    }
    core.hasPools = true;
}

}  // namespace
