// The box wall, object edge and folded carton filters (side scans in every direction, OpenCV
// as peer of the object edge filter), and the experimental nodes' tables, samples and sweep.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <opencv2/imgproc.hpp>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "imagefile/KQFFile.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/filters/BoxNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/ExperimentalNodes.h"
#include "tessaro/nodes/filters/tests/NodeFixture.h"
#include "tessaro/nodes/filters/tests/TestImages.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using filtertest::Profile;
using testsupport::HasTraceContaining;
using BoxTest = filtertest::NodeTest;

// The side of each walking direction: North walks down, South up, West right, East left.
const char* const kSide[4] = {"North", "South", "West", "East"};

// Threshold and width of one side; the other sides erase nothing.
std::string OneSide(int direction, int threshold, int pixels, const std::string& more = "") {
    // Every side gets the same threshold, but the width goes only to the chosen one. The other
    // widths are written as 0 rather than left out, because a missing width does not mean 0: with
    // an empty ini the box filter reports 2. OneSide(2, 0, 2) thus gives West 2 and North, South
    // and East 0. The text in more comes first, so it must end with a newline.
    std::string ini = more;
    for (int d = 0; d < 4; ++d) {
        const std::string side = kSide[d];
        ini += "[" + side + "]\n" + side + "FilterThreshold=" + std::to_string(threshold) + "\n" +
               side + "FilterPixels=" + std::to_string(d == direction ? pixels : 0) + "\n";
    }
    return ini;
}

// Copies one layer into a vector, so two images compare as a whole and the result outlives a reuse
// of the image. It relies on lines that follow each other without padding. The cast to size_t
// comes before the multiplication, so the product is not formed in 32 bits.
std::vector<uint16_t> Layer(const ImageData& image, uint32_t layer) {
    const uint16_t* p = image.GetLayer(layer);
    return std::vector<uint16_t>(p, p + size_t(image.GetWidth()) * image.GetLines());
}

// ---- MultiSidedBoxFilter ----

TEST_F(BoxTest, BoxWallScansFromEverySide) {
    // Profiles are written in walking order, so one row serves all four directions. In the second
    // row 500 is not above the background of 1000 and stays, while the two 2000s are above it and
    // are erased although they do not reach the threshold of 5000. The 8000 at the end lies behind
    // background again and must survive.
    struct Case {
        const char* what;
        int background, threshold, pixels;
        Profile in, expected;
        bool farEndSeen;  // false: East and South keep the last pixel
    } cases[] = {
            {"two pixels above the threshold, width 2: one erased",
             0,
             0,
             2,
             {0, 0, 5, 5, 5, 0},
             {0, 0, 0, 5, 5, 0},
             true},
            {"background before the wall is passed, after it ends the scan",
             1000,
             5000,
             3,
             {500, 2000, 2000, 8000, 8000, 8000, 500, 8000},
             {500, 0, 0, 0, 0, 0, 500, 8000},
             true},
            {"width 0 erases nothing", 0, 0, 0, {0, 5, 5, 5}, {0, 5, 5, 5}, true},
            {"background only", 1000, 0, 5, {0, 900, 1000, 0}, {0, 900, 1000, 0}, true},
            {"the first column and line are not East's and South's",
             0,
             0,
             5,
             {0, 0, 0, 0, 0, 7},
             {0, 0, 0, 0, 0, 0},
             false},
    };
    for (const Case& c : cases)
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(std::string(c.what) + ", " + kSide[d]);
            auto node = Make<MultiSidedBoxFilter>(OneSide(
                    d, c.threshold, c.pixels,
                    "[MultiSidedBoxFilter]\nBackgroundThreshold=" + std::to_string(c.background) +
                            "\n"));
            // Each scan line keeps its own scan: a line of another object between two.
            const Profile other(c.in.size(), 60000);
            ImageData* out = Run(*node, Oriented(d, {c.in, other, c.in}));
            ASSERT_NE(out, nullptr);
            Profile expected = c.expected;
            if (!c.farEndSeen && (d == 1 || d == 3)) expected.back() = c.in.back();
            EXPECT_EQ(Walk(*out, d, 0), expected);
            EXPECT_EQ(Walk(*out, d, 2), expected);
            // The first case also looks at the line between: with background 0 and width 2 its
            // first 60000 is erased and its second one kept, as on the neighbouring lines.
            if (c.background == 0 && c.pixels == 2) {
                EXPECT_EQ(Walk(*out, d, 1)[0], 0);
                EXPECT_EQ(Walk(*out, d, 1)[1], 60000);
            }
        }
}

TEST_F(BoxTest, BoxDefaultsLayersAndOverlay) {
    // Missing keys: background 65535, nothing is object.
    auto plain = Make<MultiSidedBoxFilter>("");
    // No 16-bit pixel can exceed 65535, so with this default the filter finds no object and must
    // return both layers unchanged, even though the default width of 2 would otherwise erase.
    EXPECT_EQ(plain->GetBackgroundThreshold(), 65535u);
    EXPECT_EQ(plain->GetSides().pixels[0], 2u);
    ImageData* in = Input(12, 9, 2);
    filtertest::FillRandom(*in, 5);
    ImageData* out = Run(*plain, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Layer(*out, 0), Layer(*in, 0));
    EXPECT_EQ(Layer(*out, 1), Layer(*in, 1));

    // Layer 1 is erased with layer 0 only with EraseHighChannel.
    const Profile p = {0, 5, 5, 5};
    for (int erase = 0; erase < 2; ++erase) {
        auto node = Make<MultiSidedBoxFilter>(
                OneSide(2, 0, 2,
                        "[MultiSidedBoxFilter]\nBackgroundThreshold=0\n[DualEnergy]\n"
                        "EraseHighChannel=" +
                                std::to_string(erase) + "\n"));
        out = Run(*node, Oriented(2, {p}, 2));
        EXPECT_EQ(Walk(*out, 2, 0), (Profile{0, 0, 5, 5}));
        // Layer 1 of the test image is layer 0 plus 7, so its background pixel is 7 and not 0.
        // That pixel must stay 7 even with EraseHighChannel: only the pixel erased in layer 0 is
        // cleared in layer 1, so 12 becomes 0 at index 1.
        EXPECT_EQ(Walk(*out, 2, 0, 1), (erase ? Profile{7, 0, 12, 12} : Profile{7, 12, 12, 12}));
    }

    // The overlay labels each side's erased pixels: 1 West, 2 East, 3 North, 4 South.
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    // Setup images are attached to the acquired image of the stage, not to the node's output.
    // Attachments left there would upset the exact count of two below.
    acquired->ClearAttachments();
    auto node = Make<MultiSidedBoxFilter>(
            "[ImageFilter]\nEnableSetup=1\n[MultiSidedBoxFilter]\nBackgroundThreshold=0\n"
            "[West]\nWestFilterPixels=3\n[East]\nEastFilterPixels=3\n[North]\n"
            "NorthFilterPixels=0\n[South]\nSouthFilterPixels=0\n");
    ImageData* box = Input(8, 1);
    std::fill_n(box->GetLayer(0), 8, uint16_t(9));
    ASSERT_NE(Run(*node, box), nullptr);
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    EXPECT_EQ(acquired->GetSetupImages()[0]->name, L"MultiSidedBoxFilter Overlay");
    // A width of 3 labels two pixels at each end of the flat line, and the four between them stay
    // 0. North and South are switched off in the ini, since the image has one line and their
    // labels would mix with those of West and East.
    EXPECT_EQ(Layer(*acquired->GetSetupImages()[0]->GetImage(), 0),
              (std::vector<uint16_t>{1, 1, 0, 0, 0, 0, 2, 2}));
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

// ---- MultiSidedEdgeFilter ----

// The peer: threshold at B, erode with the four test points, bands cleared and copied.
cv::Mat EdgePeer(const cv::Mat& s, int B, int N, int S, int W, int E, cv::Mat& eroded) {
    cv::Mat mask;
    cv::threshold(s, mask, B, 255, cv::THRESH_BINARY);
    mask.convertTo(mask, CV_8U);
    cv::Mat kernel = cv::Mat::zeros(N + S + 1, W + E + 1, CV_8U);
    kernel.at<uint8_t>(0, W) = kernel.at<uint8_t>(N + S, W) = 1;
    kernel.at<uint8_t>(N, 0) = kernel.at<uint8_t>(N, W + E) = 1;
    cv::erode(mask, eroded, kernel, cv::Point(W, N));
    cv::Mat expected = cv::Mat::zeros(s.size(), CV_16U);
    s.copyTo(expected, eroded);
    // The west and east bands of the inner lines are copied, the north and south bands 0.
    const int inner = s.rows - N - S;
    // The borders need their own treatment because OpenCV's default border leaves points outside
    // the image out of the minimum, so erode alone would judge border pixels by fewer than four
    // points.
    if (W > 0) s(cv::Rect(0, N, W, inner)).copyTo(expected(cv::Rect(0, N, W, inner)));
    if (E > 0)
        s(cv::Rect(s.cols - E, N, E, inner)).copyTo(expected(cv::Rect(s.cols - E, N, E, inner)));
    if (N > 0) expected.rowRange(0, N).setTo(0);
    if (S > 0) expected.rowRange(s.rows - S, s.rows).setTo(0);
    return expected;
}

TEST_F(BoxTest, ObjectEdgeFilterEqualsThresholdThenErode) {
    struct Case {
        int B, N, S, W, E;
    } cases[] = {{20000, 2, 1, 3, 1}, {0, 0, 0, 0, 0}, {40000, 4, 4, 1, 5}, {1000, 0, 3, 2, 0}};
    // The sample image comes from the source tree, so the test fails at once when the environment
    // variable is not set instead of passing on the random image alone.
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    KQFFile file;
    ASSERT_EQ(file.Load(std::string(source) + "/samples/config/DemoAcq/Demo1.kqf"), 0);
    int32_t width = 0, lines = 0;
    ASSERT_TRUE(file.GetViewSize(0, width, lines));
    ImageData* sample = Input(uint32_t(width), uint32_t(lines), 2);
    std::copy_n(file.GetLayer(KQF_LAYER1, 0), width * lines, sample->GetLayer(0));
    std::copy_n(file.GetLayer(KQF_LAYER2, 0), width * lines, sample->GetLayer(1));
    ImageData* random = Input(64, 48, 2);
    filtertest::FillRandom(*random, 11, 0.2);
    for (ImageData* in : {random, sample})
        for (const Case& c : cases) {
            // Packs three settings into one number that tells the four cases apart: B=20000, N=2,
            // S=1 shows as 20120.
            SCOPED_TRACE(c.B + c.N * 10 + c.S * 100);
            auto node = Make<MultiSidedEdgeFilter>(
                    "[DualEnergy]\nEraseHighChannel=1\n[MultiSidedEdgeFilter]\n"
                    "BackgroundThreshold=" +
                    std::to_string(c.B) + "\n[Erase]\nNorthFilterPixels=" + std::to_string(c.N) +
                    "\nSouthFilterPixels=" + std::to_string(c.S) + "\nWestFilterPixels=" +
                    std::to_string(c.W) + "\nEastFilterPixels=" + std::to_string(c.E) + "\n");
            ImageData* out = Run(*node, in);
            ASSERT_NE(out, nullptr);
            const cv::Mat lo = filtertest::View(*in, 0);
            cv::Mat kept;
            const cv::Mat expected = EdgePeer(lo, c.B, c.N, c.S, c.W, c.E, kept);
            // Comparing two matrices gives a mask that is non-zero where they differ, so a count
            // of 0 means every pixel agrees.
            EXPECT_EQ(cv::countNonZero(filtertest::View(*out, 0) != expected), 0);
            // Layer 1 follows layer 0's decision.
            cv::Mat hiExpected = cv::Mat::zeros(lo.size(), CV_16U);
            filtertest::View(*in, 1).copyTo(hiExpected, kept);
            // Only the part inside the four distances is compared for layer 1, since the expected
            // image built from the mask alone lacks the special treatment of the border bands.
            const cv::Mat inner = filtertest::View(*out, 1)(
                    cv::Rect(c.W, c.N, lo.cols - c.W - c.E, lo.rows - c.N - c.S));
            EXPECT_EQ(cv::countNonZero(inner != hiExpected(cv::Rect(c.W, c.N, lo.cols - c.W - c.E,
                                                                    lo.rows - c.N - c.S))),
                      0);
            // With B and all distances 0, non-zero pixels are kept and the others are 0 already,
            // so the filter must act as a plain copy.
            if (c.B == 0 && c.N + c.S + c.W + c.E == 0) {
                EXPECT_EQ(Layer(*out, 0), Layer(*in, 0));
            }
        }
}

TEST_F(BoxTest, InvalidDistancesLeaveTheImageUninspected) {
    RegisterDetectionNodes();
    // The image has 40 columns and 30 lines, and a pair of opposite distances must leave at least
    // one of them. North plus South of 29 is valid and 30 is not; West plus East of 39 is valid
    // and 40 is not.
    struct Case {
        int north, south, west, east;
        bool valid;
    } cases[] = {{20, 9, 0, 0, true},
                 {20, 10, 0, 0, false},
                 {0, 0, 39, 0, true},
                 {0, 0, 20, 20, false},
                 {0, 0, 0, 0, true}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(n);
        // The counter goes up after the trace has taken its value, so the case traced as 0 uses
        // e1.ini and ep1.ini. Each case has files of its own.
        const std::string node = "e" + std::to_string(++n) + ".ini";
        const std::string product = "ep" + std::to_string(n) + ".ini";
        Write(node, "[MultiSidedEdgeFilter]\nBackgroundThreshold=100\n[Erase]\nNorthFilterPixels=" +
                            std::to_string(c.north) +
                            "\nSouthFilterPixels=" + std::to_string(c.south) +
                            "\nWestFilterPixels=" + std::to_string(c.west) +
                            "\nEastFilterPixels=" + std::to_string(c.east) + "\n");
        Write(product, "[Product]\nName=P\n[Node]\nNode1=Node1\n[Node1]\nIniFile="
                       "MultiSidedEdgeFilter," +
                               node + "\n[Node0Successors]\nSuccessor0=0,1,0\n");
        ImageProcessor graph(Folder(), std::wstring(product.begin(), product.end()), &core, nullptr,
                             1);
        ASSERT_TRUE(graph.IsGraphOk());
        ImageInfo* info = core.pools.GetImageInfoWithImages(1, 40, 30, 1, true);
        ASSERT_NE(info, nullptr);
        info->GetImage(0)->SetRegion(0, 0, 39, 29);
        std::fill_n(info->GetImage(0)->GetLayer(0), 1200, uint16_t(3000));
        // Traces and events are cleared after the graph is built, so the exact event count below
        // covers this one image and nothing from loading the settings.
        testsupport::ClearAll();
        graph.Process(info);
        EXPECT_EQ(graph.GetController().WasIncomplete(), !c.valid);
        EXPECT_EQ(HasTraceContaining(
                          "ERROR: MultiSidedEdgeFilter: Invalid number of pixels to erase!"),
                  !c.valid);
        // The count is asserted before the first event is read, so a missing event ends the test
        // instead of reading past an empty list.
        ASSERT_EQ(testsupport::Events().size(), c.valid ? 0u : 1u);
        if (!c.valid) { EXPECT_EQ(testsupport::Events()[0].code, 58); }
        info->Release();
    }
}

// ---- FoldedCartonFilter ----

TEST_F(BoxTest, CartonScansFromEverySide) {
    // Unlike the box filter, this one also clears what lies before the wall. With threshold 4000
    // and width 2 the row {0, 3000, 5000, 3000, 6000} loses the pixels up to 5000, the first above
    // the threshold, and then one more; the second of the two counts although it is below 4000.
    // With threshold 65535 no pixel can start the count, so the scan clears its whole range.
    struct Case {
        const char* what;
        int threshold, pixels;
        Profile in, expected;
    } cases[] = {
            {"width 0 clears nothing", 0, 0, {0, 5, 6}, {0, 5, 6}},
            {"up to and including the first non-zero pixel",
             0,
             1,
             {0, 0, 5, 6, 0},
             {0, 0, 0, 6, 0}},
            {"the first pixel above the threshold and one more",
             4000,
             2,
             {0, 3000, 5000, 3000, 6000},
             {0, 0, 0, 0, 6000}},
            {"nothing above the threshold: the whole range", 65535, 1, {1, 2, 3, 4}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases)
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(std::string(c.what) + ", " + kSide[d]);
            auto node = Make<FoldedCartonFilter>(OneSide(d, c.threshold, c.pixels));
            const Profile other(c.in.size(), 0);
            ImageData* out = Run(*node, Oriented(d, {c.in, other, c.in}));
            ASSERT_NE(out, nullptr);
            Profile expected = c.expected;
            // East and South end one short of the opposite border.
            if (d == 1 || d == 3) expected.back() = c.in.back();
            EXPECT_EQ(Walk(*out, d, 0), expected);
            EXPECT_EQ(Walk(*out, d, 2), expected);
        }
}

TEST_F(BoxTest, CartonLabelsOnlyOnObjectPixelsAndLayers) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    acquired->ClearAttachments();
    auto node = Make<FoldedCartonFilter>(OneSide(
            2, 4000, 2, "[ImageFilter]\nEnableSetup=1\n[DualEnergy]\nEraseHighChannel=1\n"));
    ImageData* in = Oriented(2, {{0, 3000, 0, 5000, 3000, 6000}}, 2);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Walk(*out, 2, 0), (Profile{0, 0, 0, 0, 0, 6000}));
    // Layer 1 is cleared over the whole range, including pixels that are 0 in layer 0 but 7 here.
    // Only the last pixel, 6000 plus 7, remains.
    EXPECT_EQ(Walk(*out, 2, 0, 1), (Profile{0, 0, 0, 0, 0, 6007}));
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    ImageData& overlay = *const_cast<ImageData*>(acquired->GetSetupImages()[0]->GetImage());
    // The range cleared is indexes 0 to 4, but the labels skip indexes 0 and 2, where the input
    // was already 0. Both overlay layers carry the same labels.
    EXPECT_EQ(Walk(overlay, 2, 0), (Profile{0, 1, 0, 1, 1, 0}));
    EXPECT_EQ(Walk(overlay, 2, 0, 1), (Profile{0, 1, 0, 1, 1, 0}));
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
    // Defaults: nothing cleared.
    auto plain = Make<FoldedCartonFilter>("");
    ImageData* random = Input(10, 7);
    filtertest::FillRandom(*random, 3);
    EXPECT_EQ(Layer(*Run(*plain, random), 0), Layer(*random, 0));
}

// ---- Experimental nodes ----

class ExperimentalTest : public filtertest::NodeTest {
protected:
    // Builds a node with its own ini file, which puts its trial files into the test folder. The
    // name is set because it becomes part of the output's name. Each call replaces the sink in
    // capture, and the node holds a plain pointer to it, so run only the node made last.
    std::unique_ptr<Experimental01> MakeMass(const std::string& ini = "") {
        const std::string file = "x" + std::to_string(++files) + ".ini";
        Write(file, ini);
        auto node = std::make_unique<Experimental01>(cfgtest::SystemForm(File(file)), stage.get(),
                                                     &core, Folder());
        node->ReadSettings();
        node->SetName(L"Mass");
        capture = std::make_unique<filtertest::Sink>(&core);
        node->Connect(0, 0, capture.get());
        return node;
    }
    // A two-layer 4 x 2 image of one value (layer 1 differs).
    ImageData* Flat(uint16_t v) {
        // Layer 1 holds half the value, so a copy that swapped the layers or repeated one would be
        // noticed for every value but 0. Two layers are needed because the node refuses a single
        // one.
        ImageData* in = Input(4, 2, 2);
        std::fill_n(in->GetLayer(0), 8, v);
        std::fill_n(in->GetLayer(1), 8, uint16_t(v / 2));
        return in;
    }
    std::string Read(const std::string& name) {
        // A file that cannot be opened reads as an empty string. Tests that need to know whether a
        // file exists therefore ask access or lstat instead.
        std::ifstream f(Path(name));
        std::stringstream text;
        text << f.rdbuf();
        return text.str();
    }
    std::string Path(const std::string& name) { return File(name).string(); }
};

TEST_F(ExperimentalTest, TableMassAndTheOutputCopy) {
    auto node = MakeMass("[KFilter]\nkValue0Percent=10\nkValue50Percent=20\nkValue100Percent=40\n");
    // The table file: entries 1 to 65535, each followed by a blank.
    std::istringstream table(Read("mtable_org.txt"));
    std::vector<double> entries;
    for (double v; table >> v;) entries.push_back(v);
    ASSERT_EQ(entries.size(), 65535u);
    // Entry i belongs to the value i + 1 and holds -ln((i + 1) / 65535). The first is ln(65535),
    // about 11.0903, the one for 32767 is about 0.6932 and the last, for 65535, is 0.
    EXPECT_NEAR(entries[0], std::log(65535.0), 1e-4);
    EXPECT_NEAR(entries[32767 - 1], -std::log(32767 / 65535.0), 1e-5);
    EXPECT_EQ(Read("mtable_org.txt").substr(0, 8), "11.0903 ");
    EXPECT_EQ(Read("mtable_org.txt").substr(Read("mtable_org.txt").size() - 2), "0 ");

    // A pixel v adds -ln((65535 - v) / 65535): 0 adds 0, 65535 nothing.
    struct Case {
        // A pixel v uses the entry for 65535 - v. For 65534 that is the entry for 1, about 11.09,
        // and for 32768 the one for 32767, about 0.693162. For 65535 the logarithm of 0 would be
        // infinite, so such a pixel must add nothing.
        uint16_t v;
        double mass;  // per pixel
    } cases[] = {{0, 0.0}, {65535, 0.0}, {65534, std::log(65535.0)}, {32768, 0.693162}};
    for (const Case& c : cases) {
        ImageData* in = Flat(c.v);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        // The mass covers all eight pixels of this image alone; a sum carried over from the case
        // before would fail here.
        EXPECT_NEAR(node->GetLastMass(), 8 * c.mass, 1e-5) << c.v;
        // The output passes the input on, both layers.
        EXPECT_EQ(Layer(*out, 0), Layer(*in, 0));
        EXPECT_EQ(Layer(*out, 1), Layer(*in, 1));
        EXPECT_EQ(std::wstring(out->GetName()), L"Mass Output");
    }
    // The k value is linear between the settings at 0, 50 and 100 percent: at 25 it is halfway
    // from 10 to 20, so 15.
    for (auto [s, k] : {std::pair{0.0, 10.0}, std::pair{25.0, 15.0}, std::pair{100.0, 40.0}}) {
        node->SetSensitivity(s);
        EXPECT_DOUBLE_EQ(node->GetKValue(), k);
    }

    // A single-layer input is reported and leaves no output; Experimental02 passes a copy.
    testsupport::ClearAll();
    EXPECT_EQ(Run(*node, Input(4, 2)), nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: Experimental01: Input image is not dual energy."));
    auto frame = Make<Experimental02>("");
    ImageData* in = Flat(1234);
    EXPECT_EQ(Layer(*Run(*frame, in), 1), Layer(*in, 1));
}

TEST_F(ExperimentalTest, SamplesEvaluationAndSweep) {
    auto node = MakeMass();
    // One sample: the evaluation only resets the sum.
    node->StartAutoLearn(1, nullptr);
    Run(*node, Flat(1000));
    EXPECT_EQ(node->GetSampleCount(), 1u);
    node->AcceptAutoLearn();
    EXPECT_EQ(node->GetMassSum(), 0.0);
    EXPECT_NE(access(Path("estimatedmasses.txt").c_str(), F_OK), 0);

    // Ten samples are kept; the 11th is traced, not kept.
    testsupport::ClearAll();
    node->StartAutoLearn(1, nullptr);
    // The grey levels repeat 1000, 1001, 1002, which gives the histogram its range and the sweep
    // below its three levels.
    for (int i = 0; i < 11; ++i) Run(*node, Flat(uint16_t(1000 + (i % 3))));
    EXPECT_EQ(node->GetSampleCount(), 10u);
    EXPECT_EQ(testsupport::CountTraceContaining("mSum = "), 11u);
    EXPECT_TRUE(HasTraceContaining("histogram: min = 1000, max = 1002"));
    // The sum has to be read before AcceptAutoLearn, which replaces it with the average over the
    // ten samples. The scale then maps that average to 100.
    const double sum = node->GetMassSum();
    node->AcceptAutoLearn();
    EXPECT_DOUBLE_EQ(node->GetMassSum(), sum / 10);
    EXPECT_DOUBLE_EQ(node->GetScale(), 100 / (sum / 10));
    EXPECT_EQ(node->GetSampleCount(), 0u);
    EXPECT_TRUE(HasTraceContaining("Finished!"));
    std::istringstream masses(Read("estimatedmasses.txt"));
    int count = 0;
    for (double v; masses >> v;) ++count;
    EXPECT_EQ(count, 10);
    EXPECT_NE(Read("mtable.txt").find(", "), std::string::npos);
    // Below 2000 levels apart the sweep goes one level at a time: 3 levels, 10 samples.
    std::istringstream result(Read("result.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(result, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 30u);
    int level = 0, sample = 0;
    double lowered = 0, plain = 0, raised = 0;
    ASSERT_EQ(std::sscanf(lines[12].c_str(), "%d;%d;%lf;%lf;%lf", &level, &sample, &lowered, &plain,
                          &raised),
              5);
    EXPECT_EQ(level, 1001);
    EXPECT_EQ(sample, 2);
    // "%d;%d;%f;%f;%f": six decimals each.
    for (const std::string& line : lines)
        EXPECT_TRUE(
                std::regex_match(line, std::regex(R"(\d+;\d;\d+\.\d{6};\d+\.\d{6};\d+\.\d{6})")))
                << line;
    EXPECT_TRUE(HasTraceContaining("Iteration started: 1002"));
}

TEST_F(ExperimentalTest, ZeroMassAndTrialFilesThatCannotBeWritten) {
    auto node = MakeMass();
    const double entry = node->GetBaseTable()[100];
    // Pixels of 65535 add no mass, so the average is 0 and a scale of 100 / average would be
    // infinite. Two samples are needed, as a single one ends the evaluation before the average is
    // looked at. The refusal must leave the base table as it was, drop the samples and write no
    // result file.
    node->StartAutoLearn(1, nullptr);
    Run(*node, Flat(65535));
    Run(*node, Flat(65535));
    testsupport::ClearAll();
    node->AcceptAutoLearn();
    EXPECT_TRUE(HasTraceContaining("ERROR: Experimental01: Average sample mass is 0!"));
    EXPECT_EQ(node->GetBaseTable()[100], entry);
    EXPECT_EQ(node->GetSampleCount(), 0u);
    EXPECT_NE(access(Path("result.txt").c_str(), F_OK), 0);

    // A link in place of a trial file is replaced, never followed.
    std::ofstream(Path("target.txt")) << "keep";
    // The table file written by the first node gives way to a link, and a second node is made to
    // write it again. The target must keep its text, and lstat, which looks at the link itself
    // where stat would follow it, must find a regular file in its place.
    ASSERT_EQ(unlink(Path("mtable_org.txt").c_str()), 0);
    ASSERT_EQ(symlink(Path("target.txt").c_str(), Path("mtable_org.txt").c_str()), 0);
    MakeMass();
    EXPECT_EQ(Read("target.txt"), "keep");
    struct stat st {};
    ASSERT_EQ(lstat(Path("mtable_org.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));

    // A folder that cannot take the file: a warning line.
    testsupport::ClearAll();
    // The constructor alone writes the table file, so the warning is expected without ReadSettings
    // or an image.
    Experimental01 elsewhere(cfgtest::SystemForm(File("x1.ini")), stage.get(), &core,
                             Folder() + L"\\missing");
    EXPECT_TRUE(HasTraceContaining("WARNING: Experimental01: Cannot write"));
}

// Covers the template classes too, which no other test here creates. A failing row is reported by
// its class name.
TEST(BoxRegistration, EveryClassHasItsRow) {
    RegisterDetectionNodes();
    for (const wchar_t* name :
         {L"TemplateFilter", L"AdaptiveTemplateFilter", L"DynTemplateSegmentation",
          L"MultiSidedBoxFilter", L"MultiSidedEdgeFilter", L"FoldedCartonFilter", L"Experimental01",
          L"Experimental02"})
        EXPECT_TRUE(RegisterNodeClass(name, nullptr)) << cfgtest::U8(name);
}

}  // namespace
