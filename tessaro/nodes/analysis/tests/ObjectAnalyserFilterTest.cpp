// The splitting object analyser: its two output images against OpenCV's copy with the used
// boxes (margins clipped to the region) zeroed, and those boxes copied into a zero image.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "Base/testsupport/TestSinks.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/ImageResourceServer.h"
#include "tessaro/nodes/analysis/ObjectAnalyserFilter.h"
#include "tessaro/pipe/Controller.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"

using namespace analysistest;

namespace {

// Keeps the two outputs of the last image (the node hands them on and drops them).
class SplitProbe : public ObjectAnalyserFilter {
public:
    SplitProbe(const std::wstring& path, PipeCoreIfc* core)
        : ObjectAnalyserFilter(path, nullptr, core) {}
    ~SplitProbe() override { Drop(); }
    ImageInfo* CurrentImage() override { return image; }
    void Process(bool learning) override {
        ObjectAnalyserFilter::Process(learning);
        Drop();
        for (int i = 0; i < 2; ++i) {
            out[i] = dynamic_cast<ImageData*>(GetOutput(i));
            if (out[i]) out[i]->AddRef();
        }
    }
    void Drop() {
        for (ImageData*& o : out)
            if (o) o->Release(), o = nullptr;
    }
    ImageInfo* image = nullptr;
    ImageData* out[2] = {};
};

struct SplitBox {
    int left, top, right, bottom;
    uint32_t size;
};

class ObjectAnalyserFilterTest : public LabelTest {
protected:
    static constexpr int W = 12, H = 8;
    void TearDown() override {
        if (image) image->Release();
        if (input) input->Release();
        LabelTest::TearDown();
    }
    // Runs a node with the ini on a W x H image of values 1.. whose region ends at column
    // lastCol; true when it gave both outputs.
    std::unique_ptr<SplitProbe> Run(const std::string& ini, const std::vector<SplitBox>& boxes,
                                    int lastCol = W - 1) {
        static int counter = 0;
        const std::string name = "oaf" + std::to_string(++counter) + ".ini";
        Write(name, ini);
        auto node = std::make_unique<SplitProbe>(cfgtest::SystemForm(File(name)), &core);
        if (!image) image = core.pools.GetImageInfoWithImages(1, W, H, 1, true);
        image->containerReject = true;
        if (!input) {
            std::vector<uint16_t> pixels(W * H);
            for (int i = 0; i < W * H; ++i) pixels[size_t(i)] = uint16_t(i + 1);
            input = MakeImage(W, H, pixels);
        }
        input->SetRegion(0, 0, lastCol, H - 1);
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        for (const SplitBox& b : boxes) {
            ObjectInfo* o = core.pools.GetObjectInfo();
            o->left = b.left, o->top = b.top, o->right = b.right, o->bottom = b.bottom;
            o->size = b.size;
            o->greySum = 0;
            o->greySquareSum = 0;
            o->greyMin = o->greyMax = o->highGreyMin = o->highGreyMax = 0;
            o->highGreySum = 0;
            o->poreCount = 0;
            list->Add(o);
        }
        node->image = image;
        node->SetInput(1, input);
        node->SetInput(0, list);
        list->Release();
        return node;
    }
    static cv::Mat View(ImageData* d) { return cv::Mat(H, W, CV_16U, d->GetLayer(0)).clone(); }
    static bool Same(const cv::Mat& a, const cv::Mat& b) { return cv::countNonZero(a != b) == 0; }
    ImageInfo* image = nullptr;
    ImageData* input = nullptr;
};

TEST_F(ObjectAnalyserFilterTest, SplitsTheUsedBoxesWithClippedMargins) {
    struct Row {
        std::string ini;
        std::vector<SplitBox> boxes;
        std::vector<cv::Rect> moved;  // inclusive boxes as x, y, width, height
        int lastCol = W - 1;
    };
    const std::string size2 = "[ObjectCondition]\nA=1\n[A]\nMinSize=2\n";
    for (const Row& r : std::vector<Row>{
                 {"", {{2, 1, 4, 3, 5}}, {{2, 1, 3, 3}}},
                 // West margin past the first column, east margin past the region's end.
                 {"[ObjectAnalyserFilter]\nWestFilterPixels=5\nEastFilterPixels=9\n"
                  "NorthFilterPixels=1\nSouthFilterPixels=1\n",
                  {{1, 2, 3, 4, 5}},
                  {{0, 1, 10, 5}},
                  9},
                 // Overlapping boxes: the union moves.
                 {"", {{1, 1, 5, 3, 5}, {3, 2, 8, 6, 5}}, {{1, 1, 5, 3}, {3, 2, 6, 5}}},
                 // An object that is not used stays.
                 {size2, {{1, 1, 2, 2, 1}, {6, 4, 9, 6, 4}}, {{6, 4, 4, 3}}},
                 {size2, {{1, 1, 2, 2, 1}}, {}},
         }) {
        auto node = Run(r.ini, r.boxes, r.lastCol);
        ASSERT_TRUE(node->out[0] && node->out[1]) << r.ini;
        cv::Mat in = View(input), without = in.clone(), only = cv::Mat::zeros(H, W, CV_16U);
        for (const cv::Rect& m : r.moved) {
            const cv::Rect box = m & cv::Rect(0, 0, r.lastCol + 1, H);
            without(box).setTo(0);
            in(box).copyTo(only(box));
        }
        EXPECT_TRUE(Same(View(node->out[0]), without)) << r.ini;
        EXPECT_TRUE(Same(View(node->out[1]), only)) << r.ini;
        int a, b, c, d;
        node->out[1]->GetRegion(a, b, c, d);
        EXPECT_EQ(c, r.lastCol);  // the input's attributes
    }
}

// A picture large enough to be written past the caches, two layers, nested, touching and
// overlapping boxes and boxes at the borders; later pictures on the pool images earlier ones
// left: the same as box by box on OpenCV's copy and zero image.
TEST_F(ObjectAnalyserFilterTest, LargeTwoLayerPicturesSplitAsBoxByBox) {
    constexpr int w = 2048, h = 1100;
    core.pools.Images().Reserve(4, w, h, 2);
    uint32_t seed = 7;
    const auto next = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    ImageData* big = MakeImage(w, h, {}, 2);
    for (int layer = 0; layer < 2; ++layer)
        for (size_t i = 0; i < size_t(w) * h; ++i)
            big->GetLayer(uint32_t(layer))[i] = uint16_t(1 + next(65535));
    image = core.pools.GetImageInfoWithImages(1, w, h, 1, true);
    image->containerReject = true;
    Write("oaf-large.ini",
          "[ObjectAnalyserFilter]\nWestFilterPixels=2\nEastFilterPixels=3\n"
          "NorthFilterPixels=1\nSouthFilterPixels=2\n");
    auto node = std::make_unique<SplitProbe>(cfgtest::SystemForm(File("oaf-large.ini")), &core);
    node->image = image;
    for (int round = 0; round < 3; ++round) {
        std::vector<SplitBox> boxes = {
                {0, 0, 30, 20, 5},                // the first column and line
                {10, 5, 12, 8, 5},                // inside the one before
                {36, 40, 60, 50, 5},              // with margins, just touching the next
                {66, 40, 90, 52, 5},
                {w - 5, h - 4, w - 1, h - 1, 5},  // margins past the last column and line
                {500, 3, 500, 3, 5},              // one pixel
        };
        for (int i = 0; i < 400; ++i) {
            const int l = int(next(w - 40)), t = int(next(h - 40));
            boxes.push_back({l, t, l + int(next(40)), t + int(next(40)), 5});
        }
        ObjectInfoList* list = core.pools.GetObjectInfoList();
        for (const SplitBox& b : boxes) {
            ObjectInfo* o = core.pools.GetObjectInfo();
            o->left = b.left, o->top = b.top, o->right = b.right, o->bottom = b.bottom;
            o->size = b.size;
            o->greySum = o->greySquareSum = o->highGreySum = 0;
            o->greyMin = o->greyMax = o->highGreyMin = o->highGreyMax = 0;
            o->poreCount = 0;
            list->Add(o);
        }
        node->SetInput(1, big);
        node->SetInput(0, list);
        list->Release();
        ASSERT_TRUE(node->out[0] && node->out[1]) << "picture " << round;
        for (uint32_t layer = 0; layer < 2; ++layer) {
            const auto view = [&](ImageData* d) {
                return cv::Mat(h, w, CV_16U, d->GetLayer(layer)).clone();
            };
            cv::Mat in = view(big), without = in.clone(), only = cv::Mat::zeros(h, w, CV_16U);
            if (layer == 0)
                for (const SplitBox& b : boxes) {
                    const cv::Rect box = cv::Rect(cv::Point(b.left - 2, b.top - 1),
                                                  cv::Point(b.right + 4, b.bottom + 3)) &
                                         cv::Rect(0, 0, w, h);
                    without(box).setTo(0);
                    in(box).copyTo(only(box));
                }
            EXPECT_TRUE(Same(view(node->out[0]), without)) << round << " layer " << layer;
            EXPECT_TRUE(Same(view(node->out[1]), only)) << round << " layer " << layer;
        }
    }
    node.reset();
    big->Release();
}

// Only one output image to be had: the image is reported as not fully inspected (so the
// image stage rejects it), nothing is passed on, and the image it got goes back.
TEST_F(ObjectAnalyserFilterTest, WithoutPoolImagesTheImageIsReportedAndNothingLeaks) {
    ImageResourceServer& images = core.pools.Images();
    images.Reserve(2, W, H, 1);  // the object image's view and one output
    const int before = images.GetObjectCount();
    images.SetGrowthLimit(before);
    Controller controller(&core);
    testsupport::ClearAll();
    Write("oaf-short.ini", "");
    auto node = std::make_unique<SplitProbe>(cfgtest::SystemForm(File("oaf-short.ini")), &core);
    node->SetController(&controller);
    image = core.pools.GetImageInfoWithImages(1, W, H, 1, true);
    input = MakeImage(W, H, std::vector<uint16_t>(W * H, 7));
    ObjectInfoList* list = core.pools.GetObjectInfoList();
    node->image = image;
    node->SetInput(1, input);
    node->SetInput(0, list);
    list->Release();
    EXPECT_TRUE(controller.WasIncomplete());
    EXPECT_FALSE(node->out[0] || node->out[1]);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: ObjectAnalyserFilter: Out of memory! (Images)."));
    EXPECT_EQ(images.GetFreeCount(), images.GetObjectCount() - 1);  // the view alone is taken
    images.SetGrowthLimit(INT32_MAX);
}

}  // namespace
