/*
 * Checks the filter nodes end to end: a node is made from a small ini text, fed with images from a
 * pool, and what reaches a sink at its output 0 is compared pixel by pixel with the filter helpers
 * run alone, with OpenCV or with values worked out by hand. The fixture owns the pool, the input
 * images and the sink, so a test mostly makes a node, sets its sensitivity, sets its inputs and
 * reads the sink. Several tests first fill the pool's images with foreign values or search them
 * afterwards, because a node's output is a reused image and not a new one. The last tests load a
 * whole graph from the sample configuration and need the node classes registered before that.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <opencv2/imgproc.hpp>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/nodes/filters/GenericFilterNodes.h"
#include "tessaro/nodes/filters/tests/TestImages.h"
#include "tessaro/nodes/filters/tests/TestNodes.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

// Pools of images of the test pictures' shape.
struct Core : pipetest::TestCore {
    // The shape is 16 columns by 12 lines with two layers. The tests below write it out as 16 *
    // 12, 192 or y * 16 + x, so a change here has to be made there too.
    Core() : TestCore(1, 0, [](TessaroResourceServer& p) { p.ReserveImages(8, 16, 12, 2); }) {}
};

using filtertest::Sink;

// The nodes are locals of the tests and so die before TearDown, while pool, sink and input images
// outlive them. The sink belongs to the fixture; a node only gets a plain pointer to it.
class FilterNodeTest : public cfgtest::ConfigFolderTest {
protected:
    // A node of the class with its ini file, read as the image stage reads it.
    template <class T, class... Extra>
    std::unique_ptr<T> Make(const std::string& ini, Extra... extra) {
        // A file per node: the ini manager keeps a file it has loaded.
        const std::string file = "node" + std::to_string(++files) + ".ini";
        Write(file, ini);
        // The owner is null, so these nodes run without an image stage. Whatever is passed as
        // extra follows the core in the constructor, as the NodePorts of OutlierReduction do.
        auto node = std::make_unique<T>(cfgtest::SystemForm(File(file)), nullptr, &core, extra...);
        // No sensitivity is set after this, so a test that wants another value than the node's
        // starting one has to call SetSensitivity itself.
        node->ReadSettings();
        // The name comes back in the output image: the Wiener test expects "Node Output".
        node->SetName(L"Node");
        // This destroys the sink of the node made before. An earlier node may still be asked for
        // its sizes, but it must get no more input once another one has been made.
        sink = std::make_unique<Sink>(&core);
        node->Connect(0, 0, sink.get());
        return node;
    }
    // The median or Gauss node on both layers with an n x n window.
    std::unique_ptr<FilterNode> MedianOrGauss(bool gauss, int n) {
        // Mode 1 makes the node filter layer 1 as well, where Mode 0 copies it.
        const std::string ini = std::string(gauss ? "[Gauss]" : "[Median]") +
                                "\nMode=1\nFilterSize0PercentValue=" + std::to_string(n) + "\n";
        std::unique_ptr<FilterNode> node;
        if (gauss)
            node = Make<NodeGauss>(ini);
        else
            node = Make<NodeMedian>(ini);
        // At 0 the slider yields its 0 percent value, here n, whatever the values for 50 and 100
        // percent are.
        node->SetSensitivity(0);
        return node;
    }
    // An image of the pools' shape with random content in its region.
    ImageData* Image(uint32_t seed, double zeroShare = 0.1, uint32_t layers = 2) {
        // The getter can return null, which the loops that empty the pool rely on. Here the image
        // is used at once, so one must still be available.
        ImageData* image = core.pools.GetImageLike(*pattern(layers), true);
        filtertest::FillRandom(*image, seed, zeroShare);
        image->SetRegion(2, 1, 13, 10);
        // The reference is kept until TearDown, so an input is not handed out again as an output
        // or working image during the test.
        images.push_back(image);
        return image;
    }
    // Makes an image outside the pool that serves only as a description of the wanted shape. It is
    // kept in models, so the returned pointer stays valid for the whole test even when the vector
    // grows.
    ImageData* pattern(uint32_t layers) {
        models.push_back(std::make_unique<ImageData>(nullptr, 16, 12, layers));
        return models.back().get();
    }
    // Inputs and sink go while the core still exists; the sink may hold an output of the last run.
    void TearDown() override {
        for (ImageData* image : images) image->Release();
        sink.reset();
        cfgtest::ConfigFolderTest::TearDown();
    }

    // Declared first and therefore destroyed last, after the members that point into its pools.
    Core core;
    int files = 0;
    std::unique_ptr<Sink> sink;
    std::vector<ImageData*> images;
    std::vector<std::unique_ptr<ImageData>> models;
};

// The slider runs in two straight pieces, from v0 to v50 over 0 to 50 and from v50 to v100 over 50
// to 100. For {1000, 500, 0} at 60 that is 500 - 500 * 10 / 50 = 400. The three values may rise or
// fall.
TEST(SliderMapping, PiecewiseLinearThroughThreeValues) {
    struct Case {
        uint16_t v0, v50, v100;
        double s;
        uint16_t expected;
    } cases[] = {{65535, 2000, 1000, 25, 33767}, {100, 400, 1000, 0, 100},
                 {100, 400, 1000, 50, 400},      {100, 400, 1000, 100, 1000},
                 {100, 400, 1000, 75, 700},      {1000, 500, 0, 60, 400}};
    // The first case lies halfway between 65535 and 2000, at 33767.5, and 33767 is expected: the
    // fraction is dropped, not rounded.
    for (const Case& c : cases) EXPECT_EQ(SliderValue(c.v0, c.v50, c.v100, c.s), c.expected) << c.s;
    // The middle value is pulled to the nearer end when it lies outside the two others, whichever
    // of these is the larger: 70 becomes 100 both between 100 and 1000 and between 1000 and 100.
    EXPECT_EQ(ClampMiddleValue(100, 70, 1000), 100);
    EXPECT_EQ(ClampMiddleValue(1000, 70, 100), 100);
    EXPECT_EQ(ClampMiddleValue(1000, 2000, 100), 1000);
    // Halfway from 2 to 32 is 17, and halfway from 32 to 64 is 48. The K-Mean test below expects
    // the same two numbers as cluster counts.
    EXPECT_EQ(SliderValueInt(2, 32, 64, 25), 17);
    EXPECT_EQ(SliderValueInt(2, 32, 64, 75), 48);
}

// Gives ImageFilter a Process that does nothing, so that the settings and templates it reads can
// be tested without any image.
class TemplateNode : public ImageFilter {
public:
    TemplateNode(const std::wstring& path, ImageProcessor* owner, PipeCoreIfc* core)
        : ImageFilter(1, 1, path, owner, core) {}
    void Process(bool) override {}
};

// Template rectangles count from the corner of the region passed in, not from the image. With the
// region 10, 20 to 40, 80, template B starts at 10 + 3 and 20 + 2, its right end 110 is cut to 40
// and its bottom is 20 + 4.
TEST_F(FilterNodeTest, TemplatesAreClippedToTheRegion) {
    auto node = Make<TemplateNode>(
            "[ImageFilter]\nEnableSetup=1\n[Templates]\nA=x\nB=x\nC=x\nD=x\n"
            "[A]\n[B]\nLeft=3\nTop=2\nRight=100\nBottom=4\n[C]\nLeft=50\nRight=60\n"
            "[D]\nLeft=3\nTop=2\nRight=100\nBottom=4\n");
    EXPECT_TRUE(node->IsSetupEnabled());
    EXPECT_FALSE(node->IsDisabledOnRejects());
    // C counts as well, although it will lie outside the region: templates are judged against a
    // region only when their rectangle is asked for, and the indices stay those of the list.
    ASSERT_EQ(node->GetTemplateCount(), 4);
    uint32_t l, t, r, b;
    ASSERT_TRUE(node->GetTemplateRect(0, 10, 20, 40, 80, l, t, r, b));  // whole region
    EXPECT_EQ(std::tuple(l, t, r, b), std::tuple(10u, 20u, 40u, 80u));
    ASSERT_TRUE(node->GetTemplateRect(1, 10, 20, 40, 80, l, t, r, b));  // clipped
    EXPECT_EQ(std::tuple(l, t, r, b), std::tuple(13u, 22u, 40u, 24u));
    // C would start at column 10 + 50 = 60, beyond the region's last column 40, so nothing is left
    // of it and the call returns false.
    EXPECT_FALSE(node->GetTemplateRect(2, 10, 20, 40, 80, l, t, r, b));  // right of it
    ASSERT_TRUE(node->GetTemplateRect(3, 10, 20, 40, 80, l, t, r, b));   // the same twice
    EXPECT_EQ(std::tuple(l, t, r, b), std::tuple(13u, 22u, 40u, 24u));
    // Without a list there is no template at all, not one that stands for the whole region.
    EXPECT_EQ(Make<TemplateNode>("[ImageFilter]\n")->GetTemplateCount(), 0);
}

TEST_F(FilterNodeTest, SensitivitySetsHelperSizes) {
    // The cluster count is read from the trace, hence Verbose=1 and the cleared trace before the
    // first call.
    auto kmean = Make<NodeKMean>("[TessaroNode]\nVerbose=1\n");
    testsupport::ClearTrace();
    kmean->SetSensitivity(25);
    EXPECT_TRUE(testsupport::HasTraceContaining("NOTE: K-Mean: Number of clusters = 17"));
    kmean->SetSensitivity(75);
    EXPECT_TRUE(testsupport::HasTraceContaining("NOTE: K-Mean: Number of clusters = 48"));

    auto median = Make<NodeMedian>("");
    EXPECT_EQ(median->GetFilterSize(), 25);
    // The window sizes expected are odd, so that a window has a middle pixel: from 10 to 11 the
    // size goes from 23 straight to 25.
    for (auto [s, size] : {std::pair{0.0, 3}, std::pair{10.0, 23}, std::pair{11.0, 25}}) {
        median->SetSensitivity(s);
        EXPECT_EQ(median->GetFilterSize(), size) << s;
    }
    auto gauss = Make<NodeGauss>("");
    EXPECT_EQ(gauss->GetFilterSize(), 101);
    gauss->SetSensitivity(100);
    EXPECT_EQ(gauss->GetFilterSize(), 201);

    auto diffusion = Make<DiffusionFilter>("");
    EXPECT_EQ(diffusion->GetIterations(), 26);
    // The lowest sensitivity still leaves one iteration, not none.
    diffusion->SetSensitivity(0);
    EXPECT_EQ(diffusion->GetIterations(), 1);
    diffusion->SetSensitivity(99);
    EXPECT_EQ(diffusion->GetIterations(), 50);

    auto bilateral = Make<BilateralFilter>("[BilateralFilter]\nFilterStrength=0\n");
    // The helper exists once the settings are read; no SetSensitivity is needed for it.
    ASSERT_NE(bilateral->GetHelper(), nullptr);
    EXPECT_EQ(bilateral->GetHelper()->GetSigmaRange(), 2.0);
    EXPECT_EQ(bilateral->GetHelper()->GetSigmaSpatial(), 1.0);
    EXPECT_EQ(bilateral->GetHelper()->GetSize(), 5);
    bilateral = Make<BilateralFilter>("[BilateralFilter]\nFilterStrength=4\nFilterSize=7\n");
    EXPECT_EQ(bilateral->GetHelper()->GetSigmaRange(), 5.0);
    EXPECT_EQ(bilateral->GetHelper()->GetSigmaSpatial(), 3.5);

    // The key contains a space. A neighborhood of 4 ends up as a helper of size 5.
    auto dilate = Make<NodeDilate>("[Dilate]\nDilate Neighborhood=4\n");
    EXPECT_EQ(dilate->GetHelper().GetSize(), 5);
}

TEST_F(FilterNodeTest, NodesFilterLayerZeroAndPassLayerOne) {
    auto node = Make<NodeMedian>("");
    node->SetSensitivity(0);  // 3 x 3
    ImageData* in = Image(3, 0.0);
    ASSERT_TRUE(node->SetInput(0, in));
    ASSERT_NE(sink->image, nullptr);
    ImageData& out = *sink->image;
    int32_t x0, y0, x1, y1;
    // The output keeps the input's region. It does not shrink to the smaller box that the window
    // can fill.
    out.GetRegion(x0, y0, x1, y1);
    EXPECT_EQ(std::tuple(x0, y0, x1, y1), std::tuple(2, 1, 13, 10));
    cv::Mat peer;
    // OpenCV filters the whole view and knows nothing of the region. Its result is used only where
    // the 3 x 3 window lies wholly inside the region, so its handling of the borders does not
    // matter.
    cv::medianBlur(filtertest::View(*in, 0), peer, 3);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            // Column 2 shows the difference between the two boxes: it belongs to the region, so
            // layer 1 is copied there, but a window centred on it would reach column 1, so layer 0
            // stays 0.
            const bool inner = x >= 3 && x <= 12 && y >= 2 && y <= 9;
            const bool region = x >= 2 && x <= 13 && y >= 1 && y <= 10;
            EXPECT_EQ(out.GetLayer(0)[y * 16 + x], inner ? peer.at<uint16_t>(y, x) : 0);
            EXPECT_EQ(out.GetLayer(1)[y * 16 + x], region ? in->GetLayer(1)[y * 16 + x] : 0);
        }
}

TEST_F(FilterNodeTest, WienerChannelOneCopiesLayerZeroWhole) {
    auto node = Make<NodeWiener>("[Wiener]\nWiener Channel=1\n");
    ImageData* in = Image(5, 0.0);
    ASSERT_TRUE(node->SetInput(0, in));
    ASSERT_NE(sink->image, nullptr);
    // The comparison covers all 192 values, so the copy has to include the pixels outside the
    // region, unlike the copied layer of the median node above.
    EXPECT_TRUE(std::equal(in->GetLayer(0), in->GetLayer(0) + 16 * 12, sink->image->GetLayer(0)));
    EXPECT_FALSE(std::equal(in->GetLayer(1), in->GetLayer(1) + 16 * 12, sink->image->GetLayer(1)));
    EXPECT_EQ(std::wstring(sink->image->GetName()), L"Node Output");
}

// Median and Gauss take their output uncleared and clear it only outside what they write: an
// output that held another picture is 0 there all the same, and inside it holds the helper's
// result; with Mode 0 the copied second layer too.
TEST_F(FilterNodeTest, ReusedOutputsAreClearOutsideWhatIsWritten) {
    for (int mode : {1, 0})
        for (bool gauss : {false, true}) {
            SCOPED_TRACE(std::string(gauss ? "Gauss" : "Median") + " mode " + std::to_string(mode));
            // Every pooled image full of another picture.
            std::vector<ImageData*> taken;
            // All images are taken before one is given back, otherwise the pool could return the
            // same one again and leave others untouched. The limit of 64 ends the loop if the pool
            // goes on supplying images.
            while (ImageData* old = core.pools.GetImageLike(*pattern(2), false)) {
                for (uint32_t layer = 0; layer < 2; ++layer)
                    std::fill_n(old->GetLayer(layer), 16 * 12, uint16_t(0xABCD));
                // A leftover mark besides the pixels: the node's output has to come with slotIndex
                // 0, which is checked at the end of the round.
                old->slotIndex = 3;
                taken.push_back(old);
                if (taken.size() > 64) break;
            }
            for (ImageData* old : taken) old->Release();
            const std::string ini = "[" + std::string(gauss ? "Gauss" : "Median") +
                                    "]\nMode=" + std::to_string(mode) + "\n";
            std::unique_ptr<FilterNode> node;
            if (gauss)
                node = Make<NodeGauss>(ini);
            else
                node = Make<NodeMedian>(ini);
            node->SetSensitivity(0);  // a 3 x 3 window
            ImageData* in = Image(11, 0.1);
            in->SetRegion(3, 2, 12, 9);
            node->SetInput(0, in);
            ASSERT_NE(sink->image, nullptr);
            // These do not come from the pool, so the values spread above cannot be in them. Only
            // the Gauss helper needs the second one, as its working image.
            auto expected = filtertest::MakeImage(16, 12, 2),
                 tmp = filtertest::MakeImage(16, 12, 2);
            if (gauss)
                Gauss(3).Filter(*in, 0, *expected, 0, *tmp);
            else
                Median2(3).Filter(*in, 0, *expected, 0);
            if (mode == 0)
                CopyLayer().Copy(*in, 1, *expected, 1);
            else if (gauss)
                Gauss(3).Filter(*in, 1, *expected, 1, *tmp);
            else
                Median2(3).Filter(*in, 1, *expected, 1);
            for (uint32_t layer = 0; layer < 2; ++layer)
                EXPECT_TRUE(std::equal(expected->GetLayer(layer),
                                       expected->GetLayer(layer) + 16 * 12,
                                       sink->image->GetLayer(layer)))
                        << "layer " << layer;
            EXPECT_EQ(sink->image->slotIndex, 0);
            // The output has to go back now: the next round fills the pool's images before Make
            // replaces the sink.
            sink->Drop();
        }
}

// The nodes write only their box and leave the rest as the pool hands it out: images whose
// writers filled them whole come back with their pictures, and must reach these nodes 0.
TEST_F(FilterNodeTest, OutputsAfterFillingWritersAreClearOutsideWhatIsWritten) {
    for (bool gauss : {false, true}) {
        SCOPED_TRACE(gauss ? "Gauss" : "Median");
        std::vector<ImageData*> taken;
        // The getter differs from that of the previous test: it is the one for writers that
        // promise to fill the whole image, which is done here before the release.
        while (ImageData* old = core.pools.GetImageLikeToFill(*pattern(2))) {
            for (uint32_t layer = 0; layer < 2; ++layer)
                std::fill_n(old->GetLayer(layer), 16 * 12, uint16_t(0xABCD));
            taken.push_back(old);
            if (taken.size() > 64) break;
        }
        for (ImageData* old : taken) old->Release();
        const std::unique_ptr<FilterNode> node = MedianOrGauss(gauss, 3);
        ImageData* in = Image(12, 0.1);
        in->SetRegion(4, 3, 11, 8);
        node->SetInput(0, in);
        ASSERT_NE(sink->image, nullptr);
        auto expected = filtertest::MakeImage(16, 12, 2), tmp = filtertest::MakeImage(16, 12, 2);
        for (int32_t layer = 0; layer < 2; ++layer) {
            if (gauss)
                Gauss(3).Filter(*in, layer, *expected, layer, *tmp);
            else
                Median2(3).Filter(*in, layer, *expected, layer);
            EXPECT_TRUE(std::equal(expected->GetLayer(layer), expected->GetLayer(layer) + 16 * 12,
                                   sink->image->GetLayer(layer)))
                    << "layer " << layer;
        }
        sink->Drop();
    }
}

// What the median and Gauss nodes and the moving mean write (outputs and working images) is
// emptied when the images go back to the pool: every image a later getter takes is 0,
// whatever region and window wrote it.
TEST_F(FilterNodeTest, ImagesTheFiltersWroteComeBackFromThePoolEmpty) {
    enum Kind { kMedian, kGauss, kMean };
    // The cases range from regions with a margin to the whole image. With region 9, 1 to 9, 10 and
    // window 5 the window fits nowhere, since it needs two columns on either side and the region
    // has a single one.
    struct Case {
        Kind kind;
        int size;  // the window
        int32_t x0, y0, x1, y1;
    } cases[] = {{kMedian, 3, 4, 3, 11, 8},  {kMedian, 5, 1, 2, 14, 10}, {kMedian, 7, 0, 0, 15, 11},
                 {kMedian, 9, 0, 0, 15, 11}, {kMedian, 5, 0, 0, 15, 11}, {kGauss, 3, 4, 3, 11, 8},
                 {kGauss, 5, 1, 2, 14, 10},  {kGauss, 9, 0, 0, 15, 11},  {kGauss, 5, 9, 1, 9, 10},
                 {kMean, 3, 4, 3, 11, 8},    {kMean, 9, 1, 2, 14, 10},   {kMean, 5, 0, 0, 15, 11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " " + std::to_string(c.size) + " " +
                     std::to_string(c.x0) + "," + std::to_string(c.y0) + "," +
                     std::to_string(c.x1) + "," + std::to_string(c.y1));
        ImageData* in = Image(13, 0.05);
        in->SetRegion(c.x0, c.y0, c.x1, c.y1);
        // The moving mean has no node in this test, so its helper is run directly on a pooled
        // output, layer by layer.
        if (c.kind == kMean) {
            ImageData* out = core.pools.GetImageLike(*pattern(2), true);
            ASSERT_NE(out, nullptr);
            Mittelwert mean(c.size);
            for (int32_t layer = 0; layer < 2; ++layer) mean.Filter(*in, layer, *out, layer);
            out->Release();
        } else {
            const std::unique_ptr<FilterNode> node = MedianOrGauss(c.kind == kGauss, c.size);
            node->SetInput(0, in);
            ASSERT_NE(sink->image, nullptr);
            // An output still held by the sink would not be found by the search below, and its
            // pixels would go unchecked.
            sink->Drop();
        }
        std::vector<ImageData*> taken;
        // With false the getter does not clear the image itself. With true it would wipe the very
        // leftovers the test looks for.
        while (ImageData* image = core.pools.GetImageLike(*pattern(2), false)) {
            taken.push_back(image);
            if (taken.size() > 64) break;
        }
        int dirty = 0;
        for (ImageData* image : taken) {
            // The layers are read through the const GetLayer, so the check does not ask for write
            // access to an image it only inspects.
            for (uint32_t layer = 0; layer < 2; ++layer)
                dirty += int(std::count_if(std::as_const(*image).GetLayer(layer),
                                           std::as_const(*image).GetLayer(layer) + 16 * 12,
                                           [](uint16_t v) { return v != 0; }));
            image->Release();
        }
        EXPECT_EQ(dirty, 0);
    }
}

// Two cases with unequal inputs: the second one lacks a layer, then lines.
TEST_F(FilterNodeTest, DifferenceLayersAndShortSecondInput) {
    auto node = Make<NodeDifference>("[Difference]\nMode=1\n");
    ImageData* a = Image(1);
    ImageData* b = Image(2, 0.1, 1);
    ASSERT_TRUE(node->SetInput(0, a));
    ASSERT_TRUE(node->SetInput(1, b));
    ASSERT_NE(sink->image, nullptr);
    const int x = 5, y = 5, i = y * 16 + x;
    // The subtraction is done in int, so a darker first image gives a negative number that becomes
    // 0; 100 - 300 yields 0 and does not wrap around.
    EXPECT_EQ(sink->image->GetLayer(0)[i], std::max(0, a->GetLayer(0)[i] - b->GetLayer(0)[i]));
    // Mode 1 asks for both layers, but the second input has only one, so the output's layer 1 is 0
    // throughout.
    EXPECT_EQ(std::count(sink->image->GetLayer(1), sink->image->GetLayer(1) + 192, 0), 192);
    // Emptied so that a null image further down can only mean that the second run gave no output.
    sink->Drop();

    // A second input that ends before input 0's region is refused, never read past.
    ImageData* small = new ImageData(nullptr, 16, 5, 1);
    // This image is not from the pool and not in the fixture's list, so the test holds its own
    // reference and releases it at the end.
    small->AddRef();
    testsupport::ClearTrace();
    ASSERT_TRUE(node->SetInput(0, a));
    ASSERT_TRUE(node->SetInput(1, small));
    EXPECT_EQ(sink->image, nullptr);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: Difference: Input image 2 is smaller"));
    small->Release();
}

// Inputs 1 and 2 vote with any value but 0, and a pixel of input 0 passes if it has the minimum
// number of votes. In the first case the pixels have 2, 1, 2 and 1 votes with a minimum of 2: 10
// passes, 20 and 40 fall, and the third stays 0 because input 0 is 0 there. The case with minimum
// 3 shows that input 0 has no vote of its own.
TEST_F(FilterNodeTest, OutlierVote) {
    NodePorts ports{3, 13, 1, 1};
    struct Case {
        int minimum;
        std::vector<uint16_t> in0, in1, in2, expected;
    } cases[] = {
            {2, {10, 20, 0, 40}, {1, 1, 1, 0}, {1, 0, 1, 1}, {10, 0, 0, 0}},
            {0, {10, 20, 0, 40}, {0, 0, 0, 0}, {0, 0, 0, 0}, {10, 20, 0, 40}},
            {3, {10, 20, 0, 40}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}},
            {1, {10, 20, 0, 40}, {0, 1, 0, 0}, {0, 0, 0, 1}, {0, 20, 0, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minimum);
        auto node = Make<OutlierReduction>(
                "[OutlierReduction]\nMinimumNumberOfDetects=" + std::to_string(c.minimum) + "\n",
                ports);
        // Region: line 7, columns 4..7 of a two-layer 16 x 12 image.
        ImageData* inputs[3];
        const std::vector<uint16_t>* values[3] = {&c.in0, &c.in1, &c.in2};
        for (int k = 0; k < 3; ++k) {
            inputs[k] = Image(20 + k, 0.0, 2);
            inputs[k]->SetRegion(4, 7, 7, 7);
            // Only the four pixels of the region in layer 0 are replaced. Layer 1 keeps its random
            // content, so it can be recognized in the output.
            std::copy(values[k]->begin(), values[k]->end(), inputs[k]->GetLayer(0) + 7 * 16 + 4);
        }
        for (int k = 0; k < 3; ++k) ASSERT_TRUE(node->SetInput(k, inputs[k]));
        ASSERT_NE(sink->image, nullptr);
        const uint16_t* out0 = sink->image->GetLayer(0);
        const uint16_t* out1 = sink->image->GetLayer(1);
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out0[7 * 16 + 4 + x], c.expected[x]);
            const bool passes = c.expected[x] != 0 || (c.minimum <= 0);
            // Layer 1 shares the fate of the pixel in layer 0. Where input 0 is 0 the test leaves
            // layer 1 open.
            if (c.in0[x] != 0) {
                EXPECT_EQ(out1[7 * 16 + 4 + x],
                          passes ? inputs[0]->GetLayer(1)[7 * 16 + 4 + x] : 0);
            }
        }
        // Outside the region everything is 0.
        EXPECT_EQ(std::count(out0, out0 + 192, 0) + 4,
                  192 + std::count(c.expected.begin(), c.expected.end(), 0));
    }
}

TEST_F(FilterNodeTest, OutlierVoteAtTheTrueRegionPosition) {
    // A core of its own with larger images; node and sink are declared after it and so are gone
    // before it is.
    Core big;
    big.pools.ReserveImages(6, 1000, 260, 1);
    Write("vote.ini", "[OutlierReduction]\nMinimumNumberOfDetects=2\n");
    OutlierReduction node(cfgtest::SystemForm(File("vote.ini")), nullptr, &big,
                          NodePorts{3, 13, 1, 1});
    node.ReadSettings();
    Sink capture(&big);
    node.Connect(0, 0, &capture);
    ImageData* in[3];
    for (int k = 0; k < 3; ++k) {
        in[k] = big.pools.GetImage(true);
        in[k]->SetRegion(500, 200, 509, 209);
    }
    // The pixel lies at index 205503, inside the region but far from the image's start, and no
    // longer fits in 16 bits. A vote looked up at a position counted from the region's corner
    // would miss it.
    const size_t at = 205 * 1000 + 503;
    in[0]->GetLayer(0)[at] = 777;
    // The right neighbour gets a vote from input 1 only, one short of the minimum of 2, so it must
    // come out as 0.
    in[0]->GetLayer(0)[at + 1] = 778;
    in[1]->GetLayer(0)[at] = in[2]->GetLayer(0)[at] = 1;
    in[1]->GetLayer(0)[at + 1] = 1;
    for (int k = 0; k < 3; ++k) node.SetInput(k, in[k]);
    ASSERT_NE(capture.image, nullptr);
    EXPECT_EQ(capture.image->GetLayer(0)[at], 777);
    EXPECT_EQ(capture.image->GetLayer(0)[at + 1], 0);
    capture.Drop();
    // These images are not in the fixture's list, so TearDown would not release them.
    for (ImageData* image : in) image->Release();
}

using filtertest::Stage;

TEST_F(FilterNodeTest, RejectedObjectsGetNoOutputWithDisabledOnRejects) {
    Write("Product.ini", "[Product]\nName=P\n");
    core.pools.ReserveImageInfos(2, 1);
    Stage stage(Folder(), &core);
    ImageInfo* info = core.pools.GetImageInfo(true);
    ASSERT_NE(info, nullptr);
    // The nodes below have this stage as owner, and the test switches the rejected mark on this
    // same object between runs.
    stage.current = info;
    // The first string is the ini section in which the class looks for its settings, and it also
    // names the file. The functions return a new node that the loop takes over.
    const std::vector<std::pair<std::string, std::function<TessaroNode*(const std::wstring&)>>>
            types = {
                    {"KMean",
                     [&](const std::wstring& p) { return new NodeKMean(p, &stage, &core); }},
                    {"HistogramEqualization",
                     [&](const std::wstring& p) {
                         return new NodeHistogramEqualization(p, &stage, &core);
                     }},
                    {"Dilate",
                     [&](const std::wstring& p) { return new NodeDilate(p, &stage, &core); }},
                    {"Erode",
                     [&](const std::wstring& p) { return new NodeErode(p, &stage, &core); }},
                    {"Difference",
                     [&](const std::wstring& p) { return new NodeDifference(p, &stage, &core); }},
                    {"Median",
                     [&](const std::wstring& p) { return new NodeMedian(p, &stage, &core); }},
                    {"Gauss",
                     [&](const std::wstring& p) { return new NodeGauss(p, &stage, &core); }},
                    {"Wiener",
                     [&](const std::wstring& p) { return new NodeWiener(p, &stage, &core); }},
                    {"BilateralFilter",
                     [&](const std::wstring& p) { return new BilateralFilter(p, &stage, &core); }},
                    {"DiffusionFilter",
                     [&](const std::wstring& p) { return new DiffusionFilter(p, &stage, &core); }},
                    {"KernelFilter",
                     [&](const std::wstring& p) { return new NodeKernelFilter(p, &stage, &core); }},
                    {"OutlierReduction",
                     [&](const std::wstring& p) {
                         // The vote node takes its ports as an argument; the loop asks the node
                         // for its input count and so serves it like the others.
                         return new OutlierReduction(p, &stage, &core, NodePorts{3, 3, 1, 1});
                     }},
            };
    for (const auto& [section, make] : types) {
        SCOPED_TRACE(section);
        const std::string file = section + ".ini";
        Write(file, "[" + section + "]\nDisabledOnRejects=1\n");
        std::unique_ptr<TessaroNode> node(make(cfgtest::SystemForm(File(file))));
        node->ReadSettings();
        Sink capture(&core);
        node->Connect(0, 0, &capture);
        // The same node runs twice. The second run, with the object accepted, shows that the
        // output was missing because of the reject and not because the node failed.
        for (bool rejected : {true, false}) {
            info->rejected = rejected;
            for (int i = 0; i < node->GetInputCount(); ++i) node->SetInput(i, Image(uint32_t(i)));
            EXPECT_EQ(capture.image == nullptr, rejected);
            capture.Drop();
        }
    }
    info->Release();
}

// The sample configuration's second setup runs a graph of generic filter nodes under one
// operator.
TEST_F(FilterNodeTest, SampleProductGraphRuns) {
    // The test needs this variable to point to the source tree and fails without it.
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto folder = std::filesystem::path(source) / "samples" / "config" / "Lane0" / "Setup1";
    // The stage works on a copy in the test's own folder, so the samples stay as they are.
    std::filesystem::copy(folder, dir_, std::filesystem::copy_options::recursive);
    // The classes must be registered before the stage is built, because the graph names its nodes
    // in the configuration.
    RegisterFilterNodes();
    core.pools.ReserveImageInfos(2, 1);
    // The stage lives in the block below, so the search for errors at the end covers its building,
    // its run and its shutdown, but nothing from before.
    testsupport::ClearAll();
    {
        ImageProcessor stage(Folder(), L"Product0.ini", &core, nullptr, 1);
        EXPECT_TRUE(stage.IsGraphOk());
        // The smoothing nodes belong to the product's operator, whose 50 % picks their 5 x 5.
        auto* median = dynamic_cast<NodeMedian*>(stage.GetController().GetNode(1));
        auto* gauss = dynamic_cast<NodeGauss*>(stage.GetController().GetNode(2));
        ASSERT_NE(median, nullptr);
        ASSERT_NE(gauss, nullptr);
        EXPECT_EQ(median->GetFilterSize(), 5);
        EXPECT_EQ(gauss->GetFilterSize(), 5);
        ImageInfo* info = core.pools.GetImageInfo(true);
        ASSERT_NE(info, nullptr);
        // With one view, image 0 of the info is the input of the graph; it is filled in place.
        info->viewCount = 1;
        ImageData* view = info->GetImage(0);
        filtertest::FillRandom(*view, 4, 0.0);
        view->SetRegion(2, 1, 13, 10);
        stage.Process(info);
        EXPECT_FALSE(info->rejected);
        info->Release();
    }
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

// The same graph on an image tall enough for the helpers to split their lines over the
// graph's pool, whose workers run the graph's branches meanwhile: the median's and the
// Gauss's outputs are those of the helpers run alone.
TEST_F(FilterNodeTest, SampleProductGraphSplitsLinesAlike) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const auto folder = std::filesystem::path(source) / "samples" / "config" / "Lane0" / "Setup1";
    std::filesystem::copy(folder, dir_, std::filesystem::copy_options::recursive);
    RegisterFilterNodes();
    // 301 lines in place of the 12 of the fixture's pool. Several branches hold images at the same
    // time, and the pool has to supply them all.
    pipetest::TestCore tall(1, 0, [](TessaroResourceServer& p) {
        p.ReserveImages(12, 173, 301, 2);
        p.ReserveImageInfos(2, 1);
    });
    testsupport::ClearAll();
    {
        ImageProcessor stage(Folder(), L"Product0.ini", &tall, nullptr, 1);
        ASSERT_TRUE(stage.IsGraphOk());
        stage.GetController().SetParallel(true);
        auto* median = dynamic_cast<NodeMedian*>(stage.GetController().GetNode(1));
        auto* gauss = dynamic_cast<NodeGauss*>(stage.GetController().GetNode(2));
        ASSERT_NE(median, nullptr);
        ASSERT_NE(gauss, nullptr);
        // The controller takes the sinks over.
        auto* medianOut = new Sink(&tall);
        auto* gaussOut = new Sink(&tall);
        ASSERT_TRUE(median->Connect(0, 0, medianOut));
        ASSERT_TRUE(gauss->Connect(0, 0, gaussOut));
        ImageInfo* info = tall.pools.GetImageInfo(true);
        ASSERT_NE(info, nullptr);
        info->viewCount = 1;
        ImageData* view = info->GetImage(0);
        filtertest::FillRandom(*view, 9, 0.05);
        view->SetRegion(3, 2, 169, 297);
        stage.Process(info);
        ASSERT_NE(medianOut->image, nullptr);
        ASSERT_NE(gaussOut->image, nullptr);
        auto expected = filtertest::MakeImage(173, 301, 2),
             tmp = filtertest::MakeImage(173, 301, 2);
        // Size 5 is what the sample's operator picks at 50 %, as the previous test checks. The
        // median filters both layers here, the Gauss only layer 0.
        Median2(5).Filter(*view, 0, *expected, 0);
        Median2(5).Filter(*view, 1, *expected, 1);
        for (uint32_t layer = 0; layer < 2; ++layer)
            EXPECT_TRUE(std::equal(expected->GetLayer(layer), expected->GetLayer(layer) + 173 * 301,
                                   medianOut->image->GetLayer(layer)))
                    << "median layer " << layer;
        // The image still holds the median's result, and the comparison covers the border too, so
        // it has to be emptied before the Gauss writes into it.
        expected->Clear();
        Gauss(5).Filter(*view, 0, *expected, 0, *tmp);
        CopyLayer().Copy(*view, 1, *expected, 1);  // Mode 0
        for (uint32_t layer = 0; layer < 2; ++layer)
            EXPECT_TRUE(std::equal(expected->GetLayer(layer), expected->GetLayer(layer) + 173 * 301,
                                   gaussOut->image->GetLayer(layer)))
                    << "gauss layer " << layer;
        info->Release();
    }
    EXPECT_FALSE(testsupport::HasTraceContaining("ERROR"));
}

// Each of the twelve names is tried with a null entry, and the call has to return true for it.
TEST(FilterNodeRegistration, EveryClassHasItsRow) {
    RegisterFilterNodes();
    for (const wchar_t* name :
         {L"NodeKMean", L"NodeHistogramEqualization", L"NodeDilate", L"NodeErode",
          L"NodeDifference", L"NodeMedian", L"NodeGauss", L"NodeWiener", L"BilateralFilter",
          L"DiffusionFilter", L"NodeKernelFilter", L"OutlierReduction"})
        EXPECT_TRUE(RegisterNodeClass(name, nullptr)) << cfgtest::U8(name);
    // The table is shared by the whole program, so the real entries are put back for tests that
    // build graphs afterwards.
    RegisterFilterNodes();
}

}  // namespace
