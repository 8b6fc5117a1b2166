// Labelling: connectivity, gaps, merges, splits, the column pass, limits, masks and
// porosity on small pictures; OpenCV's connected components as an independent peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <tuple>

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/analysis/tests/AnalysisTestSupport.h"
#include "tessaro/pipe/Pipe.h"

using namespace analysistest;

namespace {

// One row of the picture table. LabelCases puts ini behind the [LabelObjects] header, runs the
// node on picture and compares the list with boxes. A box reads left,top,right,bottom:size with
// inclusive edges, so 1..1 joined across its gap gives 0,0,3,0:2, four columns wide but only two
// set pixels. The order of boxes matters, because the two vectors are compared element by element.
struct Case {
    const char* name;
    const char* ini;  // [LabelObjects] keys
    const char* picture;
    std::vector<std::string> boxes;
};

class LabelCases : public LabelTest, public ::testing::WithParamInterface<Case> {};

TEST_P(LabelCases, FindsTheObjects) {
    const Case& c = GetParam();
    auto node = Make(std::string("[LabelObjects]\n") + c.ini);
    ImageData* in = Picture(c.picture);
    node->Run(in);
    EXPECT_EQ(Boxes(node->list), c.boxes);
    in->Release();
}

// The spacings count empty pixels between two set ones: with 2, the gap in 1..1 is bridged and the
// three dots in 1...1 are not. Corner neighbours join only once the vertical spacing is at least
// 1. In WidthSplit the upper groups end at column 1 and begin at column 5, so the cut falls at
// column 3: the left piece has 2 + 4 pixels, the right one 2 + 3. A single run wider than the
// limit stays whole.
INSTANTIATE_TEST_SUITE_P(
        Pictures, LabelCases,
        ::testing::Values(
                Case{"Empty", "", "...\n...", {}},
                Case{"GapOfH", "HorizontalInterObjectSpacing=2\n", "1..1", {"0,0,3,0:2"}},
                Case{"GapOfHPlusOne",
                     "HorizontalInterObjectSpacing=2\n",
                     "1...1",
                     {"0,0,0,0:1", "4,0,4,0:1"}},
                Case{"CornerV0", "", "1.\n.1", {"0,0,0,0:1", "1,1,1,1:1"}},
                Case{"CornerV1", "VerticalInterObjectSpacing=1\n", "1.\n.1", {"0,0,1,1:2"}},
                Case{"TwoEmptyLinesV2",
                     "VerticalInterObjectSpacing=2\n",
                     "1\n.\n.\n1",
                     {"0,0,0,3:2"}},
                Case{"ThreeEmptyLinesV2",
                     "VerticalInterObjectSpacing=2\n",
                     "1\n.\n.\n.\n1",
                     {"0,0,0,0:1", "0,4,0,4:1"}},
                // The part before the midpoint between the two groups stays with the left one.
                Case{"WidthSplit",
                     "LabelMaxWidth=5\n",
                     "11...11\n1111111",
                     {"0,0,3,1:6", "4,0,6,1:5"}},
                Case{"WideRunNotCut", "LabelMaxWidth=5\n", "11111111", {"0,0,7,0:8"}},
                Case{"NegativeMaxSizeAcceptsAll", "MaxSize=-1\n", "111", {"0,0,2,0:3"}},
                Case{"SizeLimitsInclusive",
                     "MinSize=2\nMaxSize=3\n",
                     "1.11.111.1111",
                     {"2,0,3,0:2", "5,0,7,0:3"}},
                // Tall pieces come after the others, cut at the midpoint between the runs.
                Case{"TallPiecesLast",
                     "LabelMaxHeight=2\n",
                     "11.1\n.1..\n11..",
                     {"3,0,3,0:1", "0,0,1,1:3", "0,2,1,2:2"}},
                // A column reaching below its neighbour's piece does not stretch that piece.
                Case{"LongerColumnBelow",
                     "LabelMaxHeight=2\n",
                     "11\n11\n.1\n.1",
                     {"0,0,1,1:4", "1,2,1,3:2"}},
                // Nor does a column reaching above it.
                Case{"LongerColumnAbove",
                     "LabelMaxHeight=2\n",
                     ".1\n.1\n11\n11",
                     {"1,0,1,1:2", "0,2,1,3:4"}}),
        [](const auto& info) { return std::string(info.param.name); });

// Tests that need more than a list of boxes. Those that look at labels or masks hang an object
// image on node->processed before Run. They release it themselves afterwards, and with it the
// picture handed to Processed, which must not be released a second time.
class LabelObjectsTest : public LabelTest {
protected:
    // An object image whose view 0 is `acquired` (its reference is taken over).
    ImageInfo* Processed(ImageData* acquired) {
        ImageInfo* info = core.pools.GetImageInfoWithImages(0, 0, 0, 0, true);
        info->SetImage(0, acquired);
        return info;
    }
    // Returns the first set-up image with this name, or nullptr when there is none. No reference
    // is added here, so the tests read the result before they release the processed image it hangs
    // on.
    static SetupImage* FindSetup(ImageData* image, const std::wstring& name) {
        for (SetupImage* s : image->GetSetupImages())
            if (s->name == name) return s;
        return nullptr;
    }
};

TEST_F(LabelObjectsTest, UShapeKeepsTheIdOfTheArmWithTheSmallerTop) {
    auto node = Make("[LabelObjects]\nLabelMaxHeight=3000\n");
    ImageData* in = Picture("...1\n1..1\n1..1\n1111\n.1..");
    node->processed = Processed(Picture("...."));
    node->Run(in);
    ASSERT_EQ(Boxes(node->list), std::vector<std::string>{"0,0,3,4:10"});
    const ObjectInfo* o = node->list->GetEntries()[0];
    EXPECT_EQ(o->objectId, 1);
    SetupImage* setup = FindSetup(node->processed->GetImage(0), L"Label Setup");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->GetReferenceImage(), in);
    const uint16_t* label = setup->GetImage()->GetLayer(0);
    // The label image is read as 4 x 5 pixels, like the input, although view 0 of the processed
    // image is a single line. Each set input pixel must hold label 1, including those of the arm
    // that was merged in, and each empty one must hold 0.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(label[i], in->GetLayer(0)[i] ? 1 : 0) << i;
    node->processed->Release();
    in->Release();
}

// One pooled set-up image serves image after image, each time with only its own objects
// (also those the limits turned away).
TEST_F(LabelObjectsTest, LabelSetupImageIsReusedWithTheNewObjectsOnly) {
    struct Image {
        const char* picture;
        std::vector<std::string> entries;  // "left,top", sorted
    };
    // With MinSize=2 the single pixels at 3,0 and 0,2 are turned away, yet the set-up image must
    // still list them. The second picture has only the object at 0,0, so an entry left over from
    // the first would show up at once.
    const Image images[] = {{"11.1\n....\n1.11", {"0,0", "0,2", "2,2", "3,0"}},
                            {"11..\n....\n....", {"0,0"}}};
    auto node = Make("[LabelObjects]\nLabelMaxHeight=3000\nMinSize=2\n");
    for (const Image& image : images) {
        ImageData* in = Picture(image.picture);
        node->processed = Processed(Picture("....\n....\n...."));
        node->Run(in);
        SetupImage* setup = FindSetup(node->processed->GetImage(0), L"Label Setup");
        ASSERT_NE(setup, nullptr);
        EXPECT_EQ(setup->GetReferenceImage(), in);
        EXPECT_EQ(setup->value, 1);
        std::vector<std::string> entries;
        for (const ObjectInfo* o : setup->GetEntries())
            entries.push_back(std::to_string(o->left) + "," + std::to_string(o->top));
        // The entries are compared as a set: sorting as text frees the test from the order in
        // which the node adds them, and the expected lists are written in the same text order.
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, image.entries) << image.picture;
        // This has to happen before the next round. While the processed image is held, its set-up
        // image is in use too, and the second picture would need another one, so the count of 1 at
        // the end would fail.
        node->processed->Release();
        in->Release();
    }
    EXPECT_EQ(core.pools.SetupImages().GetObjectCount(), 1);
}

TEST_F(LabelObjectsTest, TallPiecesGetNewNumbersAndTheirLabels) {
    auto node = Make("[LabelObjects]\nLabelMaxHeight=2\n");
    ImageData* in = Picture("11.1\n.1..\n11..");
    node->processed = Processed(Picture("...."));
    node->Run(in);
    std::vector<int> ids;
    for (const ObjectInfo* o : node->list->GetEntries()) ids.push_back(o->objectId);
    // Number 1 belonged to the object that is three lines tall and is not given out again once
    // that object is cut. The lone pixel at 3,0 keeps 2, and the two pieces get 3 and 4.
    EXPECT_EQ(ids, (std::vector<int>{2, 3, 4}));
    const uint16_t* label =
            FindSetup(node->processed->GetImage(0), L"Label Setup")->GetImage()->GetLayer(0);
    EXPECT_EQ(std::vector<int>(label, label + 12),
              (std::vector<int>{3, 3, 0, 2, 0, 3, 0, 0, 4, 4, 0, 0}));
    node->processed->Release();
    in->Release();
}

// The expected logarithm of a pixel is ln(min(65535 - value + threshold, 65535)) - ln(65535).
// Value 65535 with threshold 100 thus gives ln(100) - ln(65535), and with threshold 0 the
// logarithm of zero, which is minus infinity and must come through as such.
TEST_F(LabelObjectsTest, MeasuresGreyValuesAndLogarithms) {
    struct Row {
        int threshold;
        uint16_t value;
        double ln;
    };
    const double top = std::log(65535.0);
    for (const Row& r : {Row{0, 65535, -INFINITY}, Row{100, 65535, std::log(100.0) - top},
                         // 65534 + 100 is capped at 65535.
                         Row{100, 1, 0.0}, Row{0, 1, std::log(65534.0) - top}}) {
        auto node = Make("[WeightLnExtension]\nBackgroundThreshold=" + std::to_string(r.threshold) +
                         "\n");
        ImageData* in = MakeImage(3, 1, {0, r.value, 0});
        node->Run(in);
        ASSERT_EQ(node->list->GetEntries().size(), 1u);
        const ObjectInfo* o = node->list->GetEntries()[0];
        // Compared exactly, not within a tolerance. The expected value is therefore built as a
        // difference of two logarithms; the logarithm of the quotient could round differently.
        EXPECT_EQ(o->logSum, r.ln) << r.threshold << " " << r.value;
        in->Release();
    }
    auto node = Make("");
    ImageData* in = MakeImage(3, 2, {2, 4, 0, 0, 6, 0}, 2);
    // Layer 1 is filled everywhere, so only layer 0 decides which pixels form the object: those at
    // index 0, 1 and 4 with the values 2, 4 and 6. The square sum is 4 + 16 + 36 = 56, and the
    // high grey values are read at the same three places, 100, 101 and 104.
    for (int i = 0; i < 6; ++i) in->GetLayer(1)[i] = uint16_t(100 + i);
    node->Run(in);
    ASSERT_EQ(node->list->GetEntries().size(), 1u);
    const ObjectInfo* o = node->list->GetEntries()[0];
    EXPECT_EQ(o->greySum, 12.0);
    EXPECT_EQ(o->greySquareSum, 56.0);
    EXPECT_EQ(o->greyMin, 2);
    EXPECT_EQ(o->greyMax, 6);
    EXPECT_EQ(o->highGreySum, 100.0 + 101 + 104);
    EXPECT_EQ(o->highGreyMin, 100);
    EXPECT_EQ(o->highGreyMax, 104);
    EXPECT_EQ(node->list->viewIndex, 0);
    in->Release();
}

TEST_F(LabelObjectsTest, RegionOffsetGivesImageCoordinates) {
    auto node = Make("");
    ImageData* in = Picture("1.1..\n.11.1\n..1.1");
    // The arguments are the first column and line and the last column and line, inclusive. The set
    // pixel at 2,0 touches the object from above but lies outside the region, so the size is 3 and
    // not 4, while the box still counts from the corner of the image.
    in->SetRegion(1, 1, 3, 2);
    node->Run(in);
    EXPECT_EQ(Boxes(node->list), std::vector<std::string>{"1,1,2,2:3"});
    in->Release();
}

// A background pixel carries 12 units, shared among the object pixels that touch it. The middle
// pixel has four neighbours to itself, 4 x 12 = 48, and the corner pixel two, 24.
TEST_F(LabelObjectsTest, PorosityCountsTouchingBackgroundWithinTheRegion) {
    auto node = Make("[Porosity]\nCalculatePorosity=1\n");
    ImageData* in = Picture("1....\n.....\n..1..\n.....");
    node->Run(in);
    ASSERT_EQ(node->list->GetEntries().size(), 2u);
    // The corner pixel has two background neighbours in the image, the middle one four.
    EXPECT_EQ(node->list->GetEntries()[0]->poreCount, 24u);
    EXPECT_EQ(node->list->GetEntries()[1]->poreCount, 48u);
    // 48 units are four whole background pixels; beside the one object pixel that makes 4 / (4 +
    // 1) = 0.8.
    EXPECT_DOUBLE_EQ(node->list->GetEntries()[1]->GetPorosity(), 0.8);
    in->Release();
    // A background pixel between two pixels of one object weighs 6 for each.
    in = Picture("1.1");
    node->Run(in);
    EXPECT_EQ(node->list->GetEntries().size(), 2u);
    EXPECT_EQ(node->list->GetEntries()[0]->poreCount, 6u);
    in->Release();
}

// MinGrayValueMax=8 is a lower limit on an object's largest grey value: the right object reaches 9
// and is accepted, the left one stays at 5 and is turned away.
TEST_F(LabelObjectsTest, MasksShowTheAcceptedObjects) {
    const char* picture = "5.7\n5.9";
    for (bool positive : {true, false}) {
        auto node = Make(std::string("[LabelObjects]\nMinGrayValueMax=8\n[LabelMaskOutputSettings]"
                                     "\nOut=1\n[Out]\n"
                                     "GeneratePositiveMask=") +
                                 (positive ? "1" : "0") + "\n",
                         2);
        ImageData* in = Picture(picture);
        node->processed = Processed(Picture("123\n456"));
        node->Run(in);
        ASSERT_NE(node->mask, nullptr);
        const uint16_t* m = node->mask->GetLayer(0);
        std::vector<int> got(m, m + 6);
        // The two masks draw on different images. The positive one shows the input's own values 7
        // and 9 on a zero ground. The negative one is the processed picture with the accepted
        // object's pixels set to zero, so the rejected object's places keep 1 and 4.
        const std::vector<int> want =
                positive ? std::vector<int>{0, 0, 7, 0, 0, 9} : std::vector<int>{1, 2, 0, 4, 5, 0};
        EXPECT_EQ(got, want);
        node->processed->Release();
        in->Release();
    }
    // Two keys: no mask.
    auto node = Make("[LabelMaskOutputSettings]\nA=1\nB=1\n", 2);
    ImageData* in = Picture(picture);
    node->Run(in);
    EXPECT_EQ(node->mask, nullptr);
    EXPECT_EQ(node->list->GetEntries().size(), 2u);
    in->Release();
}

TEST_F(LabelObjectsTest, RefusesImagesWiderThanTheArrays) {
    auto node = Make("");
    // One column more than MaxExtent. The node must give no list at all and report the error once.
    ImageData* in = MakeImage(LabelObjects::MaxExtent + 1, 1, {1});
    node->Run(in);
    EXPECT_EQ(node->list, nullptr);
    EXPECT_EQ(cfgtest::CountLinesStartingWith("ERROR: LabelObjects: Label: the image is"), 1u);
    in->Release();
}

TEST_F(LabelObjectsTest, VerboseDumpListsTheObjects) {
    auto node = Make("[TessaroNode]\nVerbose=1\n");
    ImageData* in = Picture("1.1");
    node->Run(in);
    EXPECT_EQ(cfgtest::CountLinesStartingWith("Label (): Number of objects: 2"), 1u);
    // The first object's line: its number, the four edges of its box and its size. Only the start
    // of the line is matched, so whatever follows these columns is not tested.
    EXPECT_EQ(cfgtest::CountLinesStartingWith("   1    0    0    0    0        1"), 1u);
    in->Release();
}

// ---- OpenCV as peer ---------------------------------------------------------------------

using Stats = std::tuple<int, int, int, int, int, double, int, int>;

// Labels with 4-connectivity, which is what the node does when both spacings are left at their
// defaults. OpenCV supplies boxes and areas; grey sums, minima and maxima are gathered here in one
// pass over the label image.
std::vector<Stats> PeerObjects(const cv::Mat& image) {
    cv::Mat mask = image != 0, labels, stats, centroids;
    int n = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    std::vector<double> sums(n, 0);
    std::vector<int> mins(n, 65535), maxs(n, 0);
    for (int y = 0; y < image.rows; ++y)
        for (int x = 0; x < image.cols; ++x) {
            int l = labels.at<int>(y, x);
            int v = image.at<uint16_t>(y, x);
            if (!l) continue;
            sums[l] += v;
            mins[l] = std::min(mins[l], v);
            maxs[l] = std::max(maxs[l], v);
        }
    std::vector<Stats> out;
    // Label 0 is OpenCV's background and no object, so the list starts at 1.
    for (int l = 1; l < n; ++l) {
        int left = stats.at<int>(l, cv::CC_STAT_LEFT), top = stats.at<int>(l, cv::CC_STAT_TOP);
        // OpenCV gives width and height, the node inclusive edges: left 4 and width 3 become right
        // 6.
        out.emplace_back(left, top, left + stats.at<int>(l, cv::CC_STAT_WIDTH) - 1,
                         top + stats.at<int>(l, cv::CC_STAT_HEIGHT) - 1,
                         stats.at<int>(l, cv::CC_STAT_AREA), sums[l], mins[l], maxs[l]);
    }
    // The two sides number their objects independently. Both lists are sorted by the whole tuple,
    // left edge first, before they are compared.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(LabelObjectsTest, MatchesOpenCvConnectedComponents) {
    std::mt19937 rng(7);
    for (int round = 0; round < 4; ++round) {
        const int w = 300, h = 200;
        cv::Mat image(h, w, CV_16U, cv::Scalar(0));
        if (round < 2) {
            // Blobs of random size, some touching, some with holes.
            for (int i = 0; i < 120; ++i) {
                cv::Point c(rng() % w, rng() % h);
                // Thickness -1 fills the ellipse, 2 draws only its outline and so leaves a hole.
                // The grey value starts at 1, because a 0 would erase pixels instead of adding
                // them.
                cv::ellipse(image, c, cv::Size(1 + rng() % 12, 1 + rng() % 9), rng() % 180, 0, 360,
                            cv::Scalar(1 + rng() % 65535), round == 0 ? -1 : 2);
            }
        } else {
            // Noise: many small and diagonal-only neighbours.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if (rng() % 100 < 40) image.at<uint16_t>(y, x) = uint16_t(1 + rng() % 65535);
        }
        std::vector<uint16_t> px(image.begin<uint16_t>(), image.end<uint16_t>());
        std::vector<Stats> peer = PeerObjects(image);
        // Guards the test itself: a picture with hardly any objects would let the comparison pass
        // without showing much.
        EXPECT_GT(peer.size(), 50u);
        // A height limit above every object's height changes nothing.
        int tallest = 0;
        for (const Stats& p : peer)
            tallest = std::max(tallest, std::get<3>(p) - std::get<1>(p) + 1);
        // Needed for the second setting below: only while every object is lower than 150 lines may
        // that height limit leave the result unchanged.
        ASSERT_LT(tallest, 150) << "round " << round;
        for (const char* ini : {"", "[LabelObjects]\nLabelMaxHeight=150\n"}) {
            auto node = Make(ini);
            ImageData* in = MakeImage(w, h, px);
            node->Run(in);
            std::vector<Stats> ours;
            for (const ObjectInfo* o : node->list->GetEntries())
                ours.emplace_back(o->left, o->top, o->right, o->bottom, int(o->size), o->greySum,
                                  o->greyMin, o->greyMax);
            std::sort(ours.begin(), ours.end());
            EXPECT_EQ(ours, peer) << "round " << round << " " << ini;
            in->Release();
        }
    }
}

// A solid bar of 3000 lines with LabelMaxHeight 1000: three pieces of 1000 lines.
TEST_F(LabelObjectsTest, SolidBarTallerThanTheLimitGivesPiecesOfTheLimit) {
    auto node = Make("[LabelObjects]\nLabelMaxHeight=1000\n");
    ImageData* in = MakeImage(6, 3000, std::vector<uint16_t>(6 * 3000, 9));
    node->Run(in);
    EXPECT_EQ(Boxes(node->list), (std::vector<std::string>{"0,0,5,999:6000", "0,1000,5,1999:6000",
                                                           "0,2000,5,2999:6000"}));
    // The probe holds a reference to the list, and the list holds the objects. Without this call
    // they would still be in use when the pool is counted.
    node->Drop();
    in->Release();
    auto& objects = core.pools.ObjectInfos();
    EXPECT_EQ(objects.GetFreeCount(), objects.GetObjectCount());
}

// Random blobs with LabelMaxHeight 8: every piece is at most 8 lines tall, the objects
// within the limit are the peer's, and the pieces together keep every pixel and grey value.
TEST_F(LabelObjectsTest, PiecesOfTallObjectsStayWithinTheLimitAndKeepEveryPixel) {
    std::mt19937 rng(11);
    for (int round = 0; round < 2; ++round) {
        const int w = 200, h = 150;
        cv::Mat image(h, w, CV_16U, cv::Scalar(0));
        for (int i = 0; i < 60; ++i)
            cv::ellipse(image, cv::Point(rng() % w, rng() % h),
                        cv::Size(1 + rng() % 15, 1 + rng() % 20), rng() % 180, 0, 360,
                        cv::Scalar(1 + rng() % 65535), round == 0 ? -1 : 2);
        std::vector<uint16_t> px(image.begin<uint16_t>(), image.end<uint16_t>());
        auto node = Make("[LabelObjects]\nLabelMaxHeight=8\n");
        ImageData* in = MakeImage(w, h, px);
        node->Run(in);
        std::vector<Stats> ours, peerWithin;
        long size = 0, peerSize = 0;
        double sum = 0, peerSum = 0;
        for (const ObjectInfo* o : node->list->GetEntries()) {
            EXPECT_LE(o->bottom - o->top + 1, 8);
            ours.emplace_back(o->left, o->top, o->right, o->bottom, int(o->size), o->greySum,
                              o->greyMin, o->greyMax);
            size += o->size;
            sum += o->greySum;
        }
        int tall = 0;
        for (const Stats& p : PeerObjects(image)) {
            peerSize += std::get<4>(p);
            peerSum += std::get<5>(p);
            if (std::get<3>(p) - std::get<1>(p) + 1 <= 8)
                peerWithin.push_back(p);
            else
                ++tall;
        }
        // Makes sure that the cutting is really exercised; with few tall objects the sums below
        // would agree almost by themselves.
        EXPECT_GT(tall, 10);
        // Searched one by one, since ours also holds the pieces of tall objects, which have no
        // counterpart in the peer's list.
        for (const Stats& p : peerWithin)
            EXPECT_NE(std::find(ours.begin(), ours.end(), p), ours.end()) << "round " << round;
        EXPECT_EQ(size, peerSize);
        // Exact equality works although the pixels are added in another order: the sums are whole
        // numbers of at most 200 x 150 x 65535, about 2 billion, which a double holds without
        // rounding.
        EXPECT_EQ(sum, peerSum);
        node->Drop();
        in->Release();
    }
}

TEST_F(LabelObjectsTest, GivesEveryObjectBackToThePool) {
    // The settings combine bridged gaps, a height cut and a size limit, so that merged, cut and
    // rejected objects all have to find their way back.
    auto node = Make("[LabelObjects]\nLabelMaxHeight=2\nMinSize=2\nHorizontalInterObjectSpacing=1\n"
                     "VerticalInterObjectSpacing=1\n");
    ImageData* in = Picture("11.1.1\n.1...1\n11.1.1\n1..1.1");
    node->processed = Processed(Picture("."));
    node->Run(in);
    node->Drop();
    node->processed->Release();
    node->processed = nullptr;
    in->Release();
    auto& objects = core.pools.ObjectInfos();
    EXPECT_EQ(objects.GetFreeCount(), objects.GetObjectCount());
    // Without this, an untouched pool would pass the line above with 0 equal to 0.
    EXPECT_GT(objects.GetObjectCount(), 0);
}

}  // namespace
