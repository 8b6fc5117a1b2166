// The threshold, peak and edge nodes: the Parts' tables and worked examples, the faults they
// must not have, and OpenCV as independent peer on random and spotted images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>

#include <opencv2/imgproc.hpp>

#include "Base/CpuFeatures.h"
#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/VectorWidths.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "imagefile/KQFFile.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/ObjectInfoList.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/nodes/filters/BoxNodes.h"
#include "tessaro/nodes/filters/DetectionNodes.h"
#include "tessaro/nodes/filters/EdgeNodes.h"
#include "tessaro/nodes/filters/MorphPeakNodes.h"
#include "tessaro/nodes/filters/ThresholdNodes.h"
#include "tessaro/nodes/filters/tests/BandThreads.h"
#include "tessaro/nodes/filters/tests/NodeFixture.h"
#include "tessaro/nodes/filters/tests/TestImages.h"
#include "tessaro/nodes/filters/tests/TestNodes.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/NodeFactory.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"
#include "tessaro/pipe/testsupport/TestCore.h"

namespace {

using testsupport::HasTraceContaining;

using DetectionTest = filtertest::NodeTest;

using filtertest::Objects;

// Every pixel of the inner part (margin from each side) of layer 0 against the peer.
void ExpectInnerEqual(const ImageData& out, const cv::Mat& expected, int mx, int my) {
    // The node's output is read as a flat array of lines, y * w + x, while the peer is a matrix
    // addressed by line and column. With a margin of half the width or height there is nothing
    // left to compare and the check passes, so callers keep the image well above twice the margin.
    const int w = int(out.GetWidth()), h = int(out.GetLines());
    // Counts every differing pixel but prints only the first four, because ++wrong < 5 turns false
    // at the fifth. The total still appears in the final check, so a wholly wrong image gives a
    // short log.
    int wrong = 0;
    for (int y = my; y < h - my; ++y)
        for (int x = mx; x < w - mx; ++x)
            if (out.GetLayer(0)[y * w + x] != expected.at<uint16_t>(y, x) && ++wrong < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << out.GetLayer(0)[y * w + x]
                              << " != " << expected.at<uint16_t>(y, x);
    // The detail above is already a failure each time; this adds the number of wrong pixels, which
    // tells a border or single-pixel error from an operator that is wrong throughout.
    EXPECT_EQ(wrong, 0);
}

// Builds the square perimeter at distance R as a kernel: all ones, then the inner (2R - 1) x (2R -
// 1) block cleared. For R 2 that leaves 25 - 9 = 16 points, 8R in general. The centre is 0, so a
// pixel is not compared with itself when the kernel is used for dilation, erosion or a sum. R must
// be at least 1.
cv::Mat RingKernel(int R) {
    cv::Mat k = cv::Mat::ones(2 * R + 1, 2 * R + 1, CV_8U);
    k(cv::Rect(1, 1, 2 * R - 1, 2 * R - 1)).setTo(0);
    return k;
}

// S - peer where above K and S inside [mn, mx], else 0; peaks: peer is the dilation.
cv::Mat PeakPeer(const cv::Mat& s, const cv::Mat& other, int K, int mn, int mx, bool peaks) {
    // Models a node that needs every test to pass and outputs the smallest difference. S 5000
    // against a ring maximum of 4300 with K 300 gives 700; against 4700 the difference is exactly
    // K and the result is 0. For voids the second image is the erosion and the difference is taken
    // the other way round.
    cv::Mat out(s.size(), CV_16U);
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.cols; ++x) {
            // Both values are taken as int so that a difference below zero stays negative and
            // fails the comparison with K. Since a kept difference is larger than a contrast of 0
            // or more, the cast to 16 bits on writing cannot wrap.
            const int S = s.at<uint16_t>(y, x), o = other.at<uint16_t>(y, x);
            const int d = peaks ? S - o : o - S;
            out.at<uint16_t>(y, x) = (S >= mn && S <= mx && d > K) ? uint16_t(d) : 0;
        }
    // Pixels near the edge are filled in as well, with OpenCV's own border handling behind them.
    // The callers therefore compare only the inner part, where the whole ring lies in the image.
    return out;
}

// ---- GreaterThan ----

TEST_F(DetectionTest, GreaterThanWindowsAreInclusiveInEveryMode) {
    // The six columns pair a low with a high value around the windows 1000 to 2000 and 200 to 300.
    // Column 0 passes only in the high layer, column 1 only in the low one, columns 2 and 3 in
    // both, column 4 is one above the low window with a passing high value, and column 5 fails in
    // both.
    const std::vector<uint16_t> lo = {999, 1000, 1500, 2000, 2001, 5000};
    const std::vector<uint16_t> hi = {300, 100, 300, 250, 300, 50};
    // The three stops of each threshold hold the same number, so the windows do not depend on the
    // sensitivity and the expected values follow from the bounds alone.
    const std::string windows =
            "[Threshold]\nMinThreshold0PercentValue=1000\nMinThreshold50PercentValue=1000\n"
            "MinThreshold100PercentValue=1000\nMaxThreshold0PercentValue=2000\n"
            "MaxThreshold50PercentValue=2000\nMaxThreshold100PercentValue=2000\n"
            "[MATThreshold]\nMATMinThreshold0PercentValue=200\nMATMinThreshold50PercentValue=200\n"
            "MATMinThreshold100PercentValue=200\nMATMaxThreshold0PercentValue=300\n"
            "MATMaxThreshold50PercentValue=300\nMATMaxThreshold100PercentValue=300\n";
    // Modes 0 and 1 test one layer, 2 needs both and 3 either. Column 0 shows the last one well:
    // 999 lies below the low window, but its high value 300 is on the upper bound, so mode 3 keeps
    // the 999. Modes 2 and 3 write the low value, whichever layer passed.
    struct Case {
        int mode;
        std::vector<uint16_t> expected;
    } cases[] = {
            {0, {0, 1000, 1500, 2000, 0, 0}},
            {1, {300, 0, 300, 250, 300, 0}},  // the high value goes to layer 0
            {2, {0, 0, 1500, 2000, 0, 0}},
            {3, {999, 1000, 1500, 2000, 2001, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        auto node =
                Make<GreaterThan>("[DualEnergy]\nMode=" + std::to_string(c.mode) + "\n" + windows);
        ImageData* out = Run(*node, FromValues(6, lo, hi));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 6), c.expected);
        // Layer 1 is passed on unchanged in all four modes, also in mode 1, where its values
        // decide what stands in layer 0.
        EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(1), out->GetLayer(1) + 6), hi);
        EXPECT_EQ(std::wstring(out->GetName()), L"Node Output");
    }
}

TEST_F(DetectionTest, GreaterThanEqualsOpenCvThresholds) {
    // Mode 1 is left to the table above and to the per-pixel rule further down; the peers here all
    // write the low layer's value.
    for (int mode : {0, 2, 3}) {
        SCOPED_TRACE(mode);
        // The stops differ on purpose. The peer below uses the 50 % values, so a node that took
        // the 0 % or 100 % stop of the low minimum, 0 or 30000 instead of 20000, would give other
        // pixels.
        auto node = Make<GreaterThan>(
                "[DualEnergy]\nMode=" + std::to_string(mode) +
                "\n[Threshold]\nMinThreshold50PercentValue=20000\nMinThreshold0PercentValue=0\n"
                "MinThreshold100PercentValue=30000\nMaxThreshold50PercentValue=50000\n"
                "MaxThreshold0PercentValue=50000\nMaxThreshold100PercentValue=50000\n"
                "[MATThreshold]\nMATMinThreshold50PercentValue=10000\n"
                "MATMinThreshold100PercentValue=20000\nMATMaxThreshold50PercentValue=40000\n"
                "MATMaxThreshold0PercentValue=40000\nMATMaxThreshold100PercentValue=40000\n");
        ImageData* in = Input(64, 48, 2);
        // The seed depends on the mode, so each mode sees its own picture, and the same one in
        // each run of the test.
        filtertest::FillRandom(*in, 11 + mode, 0.0);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        const cv::Mat lo = filtertest::View(*in, 0), hi = filtertest::View(*in, 1);
        cv::Mat expected;
        if (mode == 0) {
            cv::Mat t;
            // THRESH_TOZERO keeps values strictly above its threshold, hence 20000 - 1 to let
            // 20000 itself through. The inverse form in the next step clears only what is above
            // 50000, so the upper bound needs no correction.
            cv::threshold(lo, t, 20000 - 1, 0, cv::THRESH_TOZERO);
            cv::threshold(t, expected, 50000, 0, cv::THRESH_TOZERO_INV);
        } else {
            cv::Mat a, b, mask;
            // inRange includes both bounds and writes 255 or 0, so the two masks combine bit by
            // bit into the and of mode 2 and the or of mode 3.
            cv::inRange(lo, 20000, 50000, a);
            cv::inRange(hi, 10000, 40000, b);
            mask = mode == 2 ? (a & b) : (a | b);
            expected = cv::Mat::zeros(lo.size(), CV_16U);
            // copyTo writes only where the mask is set; the matrix has to be zeroed beforehand, or
            // the rejected pixels would hold whatever the memory contained.
            lo.copyTo(expected, mask);
        }
        ExpectInnerEqual(*out, expected, 0, 0);
    }
}

TEST_F(DetectionTest, GreaterThanAcceptsLearnedThresholds) {
    // Each row gives the start b and the three stops expected after acceptance. For 9000 they fit
    // a step of x = 163: 9000 - 5 * 163 = 8185, then 50 * 163 = 8150 more for each of the next
    // two, 16335 and 24485. For 100 with x = 133 the first value would be negative and becomes 1,
    // followed by 6651 and 13301. The high layer keeps b itself and puts 62750 midway between
    // 60000 and 65500.
    struct Case {
        int mode;
        int32_t b;
        uint16_t v100, v50, v0;
    } cases[] = {
            {0, 9000, 8185, 16335, 24485},
            {0, 100, 1, 6651, 13301},  // b below 5x: the 100 % value is 1
            {1, 60000, 60000, 62750, 65500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.b);
        // Learning starts at b: objects are found there.
        const std::string b = std::to_string(c.b);
        // The high layer's keys carry the MAT prefix and stand in their own section. Learning
        // follows the mode: mode 0 changes the low minimum, mode 1 the high one.
        const std::string key = c.mode == 0 ? "MinThreshold" : "MATMinThreshold";
        auto node = Make<GreaterThan>("[DualEnergy]\nMode=" + std::to_string(c.mode) + "\n[" +
                                      (c.mode == 0 ? "Threshold" : "MATThreshold") + "]\n" + key +
                                      "0PercentValue=" + b + "\n" + key + "50PercentValue=" + b +
                                      "\n" + key + "100PercentValue=" + b + "\n");
        // The order matters from here on: start, run an image, feed the objects found back, then
        // accept. The loop back evaluates a run, so it needs one before it.
        ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
        Run(*node, Input(8, 4, 2));
        ObjectInfoList found;
        // One object is reported for the first pass, so the search still asks for another picture.
        // Accepting at this point takes the threshold at which objects have been seen, which is
        // the start value b.
        node->AutoLearnLoopBack(Objects(found, {5}));
        EXPECT_TRUE(stage->GetRepeat());
        node->AcceptAutoLearn();
        const SliderSetting& s = c.mode == 0 ? node->GetMin() : node->GetMatMin();
        EXPECT_EQ(s.v100, c.v100);
        EXPECT_EQ(s.v50, c.v50);
        EXPECT_EQ(s.v0, c.v0);
        // The threshold in use after acceptance is the 50 % stop, not the value the search ended
        // on.
        EXPECT_EQ(s.value, c.v50);
        const SliderSetting& max = c.mode == 0 ? node->GetMax() : node->GetMatMax();
        // The inis above set no maximum. The sum checks the three stops in one go: 3 * 65535 =
        // 196605, an upper bound that leaves the learned minimum as the only limit.
        EXPECT_EQ(max.v0 + max.v50 + max.v100, 3 * 65535);
        const wchar_t* section = c.mode == 0 ? L"Threshold" : L"MATThreshold";
        const std::wstring written = c.mode == 0 ? L"MinThreshold" : L"MATMinThreshold";
        // Acceptance must also reach the ini file, or the learned values would be lost when the
        // settings are read again. The default -1 cannot be mistaken for a threshold, so an
        // unwritten key shows.
        EXPECT_EQ(node->GetIniFile()->ReadInt(section, written + L"100PercentValue", -1), c.v100);
    }
    // The traces are not cleared between the cases, so the lines of the first one, with its 16335,
    // can still be found after the loop.
    EXPECT_TRUE(HasTraceContaining("Node auto learn values:"));
    EXPECT_TRUE(HasTraceContaining("  MinThreshold: 16335,  MaxThreshold: 65535"));
}

TEST_F(DetectionTest, GreaterThanLearningHalvesPerRepeatAndBisects) {
    // Equal stops make 800 the starting point of the search and the value that a cancel has to
    // bring back.
    auto node = Make<GreaterThan>(
            "[Threshold]\nMinThreshold0PercentValue=800\nMinThreshold50PercentValue=800\n"
            "MinThreshold100PercentValue=800\n");
    ImageData* in = Input(8, 4);
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    std::vector<int> seen;
    // The bound of 12 only keeps a search that does not end from hanging the test; the expected
    // list is complete after 10 passes.
    for (int pass = 0; pass < 12; ++pass) {
        // The stage's flag stays set from the pass before. It is cleared first so that the value
        // read after the loop back is this pass's own decision.
        stage->SetRepeat(false);
        Run(*node, in);
        ObjectInfoList none;
        node->AutoLearnLoopBack(&none);
        seen.push_back(node->GetMin().value);
        if (!stage->GetRepeat()) break;
    }
    // Integer halving from 800: 25 gives 12, 3 gives 1 and 1 gives 0. The 0 is the last entry, so
    // the node asks for no further picture once the threshold cannot go lower.
    EXPECT_EQ(seen, (std::vector<int>{400, 200, 100, 50, 25, 12, 6, 3, 1, 0}));
    // The same pass is evaluated once only.
    ObjectInfoList none;
    node->AutoLearnLoopBack(&none);
    EXPECT_EQ(node->GetMin().value, 0);

    // Objects below a threshold, none above: the bisection closes in on the boundary.
    node->CancelAutoLearn();
    // Cancelling after the search has run down to 0 restores the threshold that was in force
    // before learning started.
    EXPECT_EQ(node->GetMin().value, 800);
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    // Simulates a product whose objects vanish above 700. The first pass at 800 finds none, so the
    // threshold halves to 400, where objects appear; the gap of 400 between the two then needs
    // about nine halvings, far fewer than the 40 passes allowed.
    const int boundary = 700;  // objects are seen at thresholds up to 700
    for (int pass = 0; pass < 40; ++pass) {
        stage->SetRepeat(false);
        Run(*node, in);
        ObjectInfoList list;
        // The threshold is read after the run and before the loop back, so it is the one the pass
        // was made with. Reading it later would pair the object list with the next pass's
        // threshold.
        node->AutoLearnLoopBack(node->GetMin().value <= boundary ? Objects(list, {3000}) : &list);
        if (!stage->GetRepeat()) break;
    }
    node->AcceptAutoLearn();
    // b = 700: x = trunc(4070 / 30) = 135, L = 25.
    EXPECT_EQ(node->GetMin().v100, 25);

    // Calibration is refused outside the contaminants mode and in the two-layer modes.
    node->StartAutoLearn(0, nullptr);
    // The refusal is visible in two ways, the node not calibrating and the warning in the trace.
    // The result of the start call is not looked at here.
    EXPECT_FALSE(node->IsCalibrating());
    EXPECT_TRUE(HasTraceContaining(
            "WARNING: GreaterThan: AutoLearn for only possible in AutoLearnMode Contaminants."));
    // A new node is used because the mode comes from its ini. In mode 2 both layers have a
    // threshold and a search for one of them would have no clear result, so the start is refused
    // although the learn mode is right.
    auto both = Make<GreaterThan>("[DualEnergy]\nMode=2\n");
    both->StartAutoLearn(1, nullptr);
    EXPECT_FALSE(both->IsCalibrating());
    EXPECT_TRUE(HasTraceContaining("ERROR: GreaterThan: AutoLearn has to be done either in "
                                   "\"Only LO-line\" or in \"Only HI-line\" mode."));
}

// ---- AdaptiveGreaterThan ----

TEST_F(DetectionTest, AdaptiveWindowsAndDualEnergyCheck) {
    auto node = Make<AdaptiveGreaterThan>(
            "[TessaroNode]\nVerbose=1\n[AdaptiveGreaterThan]\nNumWindows=9\n");
    // Nine windows are three across and three down. On 100 x 40 pixels each is 50 wide and 20 high
    // and starts half a window after the one before, so the lines run 0 to 20, 10 to 30 and 20 to
    // 40. The traces checked below show corners and middles of this grid.
    EXPECT_EQ(node->GetNumWindows(), 9);
    ImageData* in = Spotted(100, 40, 3);
    ASSERT_NE(Run(*node, in), nullptr);
    // Width 50, step 25: windows from columns 0, 25, 50, the last one to 99.
    for (const char* window : {"(0, 0)-(50, 20)", "(25, 0)-(75, 20)", "(50, 0)-(100, 20)",
                               "(0, 10)-(50, 30)", "(50, 20)-(100, 40)"})
        EXPECT_TRUE(HasTraceContaining(window)) << window;

    // An invalid count keeps the layout in force; a node starts with one window.
    EXPECT_EQ(Make<AdaptiveGreaterThan>("[AdaptiveGreaterThan]\nNumWindows=4\n")->GetNumWindows(),
              1);

    // Mode 2 on one layer is refused before DisabledOnRejects is looked at.
    stage->current->rejected = true;
    // The picture is marked as rejected and the node told to stand down on rejects, so two reasons
    // not to work apply at once. Only the error and its event tell which check came first.
    auto dual = Make<AdaptiveGreaterThan>(
            "[ImageFilter]\nDisabledOnRejects=1\n[AdaptiveGreaterThan]\nMode=2\n");
    // Clears the traces and events of the nodes above; without it the count of exactly one event
    // would include theirs.
    testsupport::ClearAll();
    // A null result means that the node passed no picture on, which is how a refused image differs
    // from one with nothing found.
    EXPECT_EQ(Run(*dual, in), nullptr);
    EXPECT_TRUE(HasTraceContaining("ERROR: AdaptiveGreaterThan: Input image is not dual energy. "
                                   "High layer can not be processed! Please switch mode."));
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, EVENT_ADAPTIVE_GREATER_THAN_NOT_DUAL_ENERGY);
}

TEST_F(DetectionTest, AdaptiveOneWindowEqualsHistogramThreshold) {
    auto node = Make<AdaptiveGreaterThan>("");
    for (double sensitivity : {0.0, 50.0, 100.0}) {
        // The same node is used for all three values, so a threshold left over from the run before
        // would show as a difference.
        node->SetSensitivity(sensitivity);
        ImageData* in = Spotted(64, 48, 9, 2);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        // The threshold is worked out from the image during the run and can only be read
        // afterwards. The peer takes it from the node: the test checks how the threshold is
        // applied, not how it is found.
        const uint16_t t = node->GetThreshold();
        cv::Mat expected;
        // TOZERO keeps strictly larger values, so a pixel equal to the node's threshold has to be
        // 0 in the output as well.
        cv::threshold(filtertest::View(*in, 0), expected, t, 0, cv::THRESH_TOZERO);
        ExpectInnerEqual(*out, expected, 0, 0);
        // The input has a filled second layer, yet the output's layer 1 is 0 throughout in the
        // default mode; it is not passed on as by GreaterThan.
        EXPECT_EQ(std::count(out->GetLayer(1), out->GetLayer(1) + 64 * 48, 0), 64 * 48);
        // At sensitivity 0 the threshold is at or above the brightest pixel, so nothing is marked.
        // The comparison alone would not show this, as it would also accept a lower threshold.
        if (sensitivity == 0.0) { EXPECT_EQ(cv::countNonZero(expected), 0); }
    }
}

// ---- MorphPeak ring and operators ----

TEST_F(DetectionTest, RingOffsetsAndPositions) {
    auto node = Make<MorphPeak>("[MorphPeak]\nRadius=1\n");
    // The argument is the line width, and the offsets are tied to it: one line up is -100. A ring
    // built for one width points at the wrong pixels in an image of another.
    node->BuildRing(100);
    ASSERT_EQ(node->GetPairCount(), 4);
    // The A ends go from east over north-east and north to north-west, and each B end is the point
    // opposite. Four pairs thus cover all eight neighbours.
    const int32_t expected[] = {1, 1 - 100, -100, -1 - 100};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(node->GetPairOffsetA(k), expected[k]) << k;
        EXPECT_EQ(node->GetPairOffsetB(k), -expected[k]) << k;
    }
    // With pairs there is one test per pair. The rank is the number of tests less the contrasts
    // asked for, and 0 when all are needed; it tells how many tests may fail before a pixel is
    // dropped.
    EXPECT_EQ(node->GetNumTests(), 4);
    EXPECT_EQ(node->GetIdx(), 0);
    EXPECT_EQ(
            Make<MorphPeak>("[MorphPeak]\nRadius=1\nMode=1\nNumberOfContrasts=3\n")->GetNumTests(),
            0);  // built lazily

    // Radius 7: 24 of the 28 perimeter positions; the offset tells the position back.
    auto seven = Make<MorphPeak>("[MorphPeak]\nRadius=7\nMode=1\nNumberOfContrasts=3\n");
    // A line width of 1000 is far above the ring's 7 columns, so an offset can be split back into
    // its column and line without ambiguity.
    seven->BuildRing(1000);
    ASSERT_EQ(seven->GetPairCount(), 24);
    std::vector<int> positions;
    for (int k = 0; k < 24; ++k) {
        const int a = seven->GetPairOffsetA(k);
        const int e = -int(std::floor(a / 1000.0 + 0.5)), d = a + e * 1000;
        // Numbers the upper half of the perimeter: up the right side from 0 to 7, along the top
        // from right to left as 14 - d, then down the left side as 28 - e. The top's middle is 14,
        // and the point one line above the left end is 27.
        positions.push_back(d == 7 ? e : d == -7 ? 28 - e : 14 - d);
    }
    // The four positions left out are 3, 10, 17 and 24, evenly spaced 7 apart, so the thinned ring
    // has no larger gap on one side than on another.
    EXPECT_EQ(positions, (std::vector<int>{0,  1,  2,  4,  5,  6,  7,  8,  9,  11, 12, 13,
                                           14, 15, 16, 18, 19, 20, 21, 22, 23, 25, 26, 27}));
    // In this mode each end of a pair is a test of its own, hence 2 * 24 = 48. Three of them have
    // to pass, so the rank below is 48 - 3 = 45.
    EXPECT_EQ(seven->GetNumTests(), 48);
    EXPECT_EQ(seven->GetIdx(), 45);
    EXPECT_EQ(seven->GetRowTable(), (std::vector<int32_t>{12, 11, 10, 9, 9, 8, 7, 7}));
}

TEST_F(DetectionTest, PairsExampleAndContrastDefaults) {
    // R 1, three contrasts, K 100, Min 1200: S 5000 with pair differences 900, 700, 0, 800.
    auto node = Make<MorphPeak>("[MorphPeak]\nRadius=1\nNumberOfContrasts=3\n"
                                "Contrast0PercentValue=100\nContrast50PercentValue=100\n"
                                "Contrast100PercentValue=100\nMinThreshold=1200\n");
    // Ring around (1, 1): A points (2,1), (2,0), (1,0), (0,0); B opposite.
    const std::vector<uint16_t> values = {
            4000, 4200, 4300,  //
            4250, 5000, 4100,  //
            4200, 4400, 4100,
    };
    // In a 3 x 3 image only the centre has a whole ring of radius 1, so it is the one pixel that
    // the example can check.
    ImageData* out = Run(*node, FromValues(3, values));
    ASSERT_NE(out, nullptr);
    // Pair 0: 4100/4250 -> 750; pair 1: 4300/4200 -> 700; pair 2: 4200/4400 -> 600;
    // pair 3: 4000/4100 -> 900; all pass, Idx 1: the second smallest, 700.
    EXPECT_EQ(At(out, 0, 1, 1), 700);

    // A pair whose one end is too bright fails: one failure is allowed with Idx 1.
    std::vector<uint16_t> failing = values;
    // The pair's difference becomes 5000 - 4950 = 50, below the contrast of 100, and counts as 0.
    // In order the results are 0, 700, 750 and 900; the one at rank 1 is still 700, so the output
    // does not change.
    failing[1] = 4950;  // pair 2 fails
    EXPECT_EQ(At(Run(*node, FromValues(3, failing)), 0, 1, 1), 700);
    // Now the ordered results are 0, 0, 700 and 750, rank 1 falls on a failed test and the pixel
    // is not marked.
    failing[0] = 4950;  // pair 3 fails too: more than Idx
    EXPECT_EQ(At(Run(*node, FromValues(3, failing)), 0, 1, 1), 0);

    // Missing contrast keys read 1000 and 65535, the reverse of the registered defaults.
    auto plain = Make<MorphPeak>("");
    for (auto [s, v] : {std::pair{0.0, 1000}, std::pair{50.0, 2000}, std::pair{100.0, 65535}}) {
        // The three sensitivities are exactly the three stops, so no interpolation enters. The
        // contrasts of both layers must follow the one setting.
        plain->SetSensitivity(s);
        EXPECT_EQ(plain->GetContrast().value, v);
        EXPECT_EQ(plain->GetMatContrast().value, v);
    }
}

TEST_F(DetectionTest, PeakOperatorsEqualOpenCvMorphology) {
    // Every test required (48 contrasts): the output is S's distance from the ring's
    // extreme. With zeros in the image they read as the minimum (or fail, modes 3 and 4).
    struct Case {
        // The name is only for the failure message. The flag voids selects the class and the
        // direction of the difference, and zeros puts zero pixels into the image.
        const char* name;
        int mode, R;
        bool voids, zeros;
    } cases[] = {{"Pairs", 0, 1, false, false},       {"Pairs", 0, 2, false, false},
                 {"Single Pix", 1, 3, false, false},  {"Single Pix", 1, 6, false, false},
                 {"Void Pairs", 0, 2, true, false},   {"Void Single", 1, 4, true, false},
                 {"Edge pairs", 3, 2, false, false},  {"Edge single", 4, 2, false, false},
                 {"Average", 5, 2, false, false},     {"Average", 5, 6, false, false},
                 {"Void average", 5, 3, true, false}, {"Pairs", 0, 2, false, true},
                 {"Void Pairs", 0, 2, true, true},    {"Void Single", 1, 3, true, true},
                 {"Edge pairs", 3, 2, false, true},   {"Edge single", 4, 1, false, true}};
    // No radius goes beyond 6, where the perimeter has 8 * 6 = 48 points and asking for 48
    // contrasts needs all of them. At radius 7 the ring keeps 24 of 28 pairs, and a kernel of the
    // full perimeter would no longer be its peer.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " R " + std::to_string(c.R) +
                     (c.zeros ? " with zeros" : ""));
        // A zero in the ring counts as this minimum, so the value decides what it does. For peaks
        // it is 3000. For voids it is 50: S has to be at least 50 itself, so a ring point read as
        // 50 is never above S and that pixel cannot be marked.
        const int minimum = c.zeros ? (c.voids ? 50 : 3000) : 1;
        const std::string section = c.voids ? "MorphVoid" : "MorphPeak";
        const std::string ini = "[" + section + "]\nRadius=" + std::to_string(c.R) +
                                "\nMode=" + std::to_string(c.mode) +
                                "\nNumberOfContrasts=48\nMaxThreshold=60000\nMinThreshold=" +
                                std::to_string(minimum) +
                                "\nContrast0PercentValue=300\nContrast50PercentValue=300\n"
                                "Contrast100PercentValue=300\n";
        // MorphVoid is held through its base class, so both kinds go through the same code below.
        std::unique_ptr<MorphPeak> node;
        if (c.voids)
            node = Make<MorphVoid>(ini);
        else
            node = Make<MorphPeak>(ini);
        ImageData* in = Spotted(64, 48, 20 + uint32_t(c.R));
        // A step of 37 in lines of 64 pixels moves the zeros to other columns from line to line,
        // so they meet the rings at many positions. They are set before the run and before the
        // peer looks at the same layer.
        if (c.zeros)
            for (int i = 0; i < 64 * 48; i += 37) in->GetLayer(0)[i] = 0;
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        const cv::Mat s = filtertest::View(*in, 0);
        cv::Mat expected;
        if (c.mode == 5) {
            cv::Mat sum;
            // The ring sum is taken in double precision, since 48 values of up to 65535 do not fit
            // the image's own 16 bits.
            cv::filter2D(s, sum, CV_64F, RingKernel(c.R));
            const int pairs = 4 * c.R;
            expected = cv::Mat(s.size(), CV_16U);
            for (int y = 0; y < s.rows; ++y)
                for (int x = 0; x < s.cols; ++x) {
                    const int S = s.at<uint16_t>(y, x);
                    // Divides by the 8R ring points, truncating as the node does. A kernel as
                    // large as 13 x 13 may be computed through a Fourier transform, whose sums are
                    // only nearly whole; rounding first keeps a sum just below a multiple from
                    // losing one in the mean.
                    const int mean = int(std::lround(sum.at<double>(y, x))) / (2 * pairs);
                    const int d = c.voids ? mean - S : S - mean;
                    // The window's minimum of 1 is left out of the condition; it could matter only
                    // for a pixel of 0, and the average cases put no zeros into the image.
                    expected.at<uint16_t>(y, x) = (S <= 60000 && d > 300) ? uint16_t(d) : 0;
                }
        } else {
            // Only the copy used for the ring has its zeros replaced. S itself is still taken from
            // the original, so a zero pixel fails the window's minimum and is not marked.
            cv::Mat replaced = s.clone(), ring;
            replaced.setTo(minimum, s == 0);
            // The test that decides is the one with the smallest difference. For a peak that is
            // the brightest ring point, found by the dilation; for a void it is the darkest, found
            // by the erosion.
            if (c.voids)
                cv::erode(replaced, ring, RingKernel(c.R));
            else
                cv::dilate(replaced, ring, RingKernel(c.R));
            expected = PeakPeer(s, ring, 300, minimum, 60000, !c.voids);
            // In the edge modes a zero fails its test instead of being read as the minimum. As
            // every test is required, one zero anywhere on the ring clears the pixel; dilating the
            // map of zeros with the ring finds all such pixels.
            if (c.mode == 3 || c.mode == 4) {
                cv::Mat zeroNear;
                cv::dilate(s == 0, zeroNear, RingKernel(c.R));
                expected.setTo(0, zeroNear);
            }
        }
        // Without this a picture with nothing to mark would let a node that outputs only zeros
        // pass.
        EXPECT_GT(cv::countNonZero(expected), 5);
        // Within R of the edge the ring leaves the image. There the peer extrapolates the border,
        // which the node is not expected to do, so those pixels are not compared.
        ExpectInnerEqual(*out, expected, c.R, c.R);
    }
}

// The demo images of the sample configuration: two layers, no zeros.
TEST_F(DetectionTest, SampleImagesAgainstOpenCv) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    // Stops the test here: building a string from a null pointer in the next step would be
    // undefined.
    ASSERT_NE(source, nullptr);
    KQFFile file;
    ASSERT_EQ(file.Load(std::string(source) + "/samples/config/DemoAcq/Demo1.kqf"), 0);
    int32_t width = 0, lines = 0;
    ASSERT_TRUE(file.GetViewSize(0, width, lines));
    ImageData* in = Input(uint32_t(width), uint32_t(lines), 2);
    // Both layers are copied into an image of the fixture, so the nodes get the same kind of input
    // as elsewhere in these tests.
    std::copy_n(file.GetLayer(KQF_LAYER1, 0), width * lines, in->GetLayer(0));
    std::copy_n(file.GetLayer(KQF_LAYER2, 0), width * lines, in->GetLayer(1));
    const cv::Mat lo = filtertest::View(*in, 0), hi = filtertest::View(*in, 1);

    // Only the minima are set. The peer's upper bound of 65535 therefore also checks that the
    // maxima are fully open when their keys are absent.
    auto threshold = Make<GreaterThan>(
            "[DualEnergy]\nMode=3\n[Threshold]\nMinThreshold0PercentValue=1230\n"
            "MinThreshold50PercentValue=1230\nMinThreshold100PercentValue=1230\n"
            "[MATThreshold]\nMATMinThreshold0PercentValue=21030\n"
            "MATMinThreshold50PercentValue=21030\nMATMinThreshold100PercentValue=21030\n");
    ImageData* out = Run(*threshold, in);
    ASSERT_NE(out, nullptr);
    cv::Mat a, b, expected = cv::Mat::zeros(lo.size(), CV_16U);
    cv::inRange(lo, 1230, 65535, a);
    cv::inRange(hi, 21030, 65535, b);
    // The or of the masks is mode 3: a pixel that passes only in the high layer still shows its
    // low value.
    lo.copyTo(expected, a | b);
    ExpectInnerEqual(*out, expected, 0, 0);

    // The objects' outlines stand out from their four neighbours.
    auto edge = Make<EdgeDetect>("[EdgeDetect]\nRadius50PercentValue=1\nRadiusMaxStop=1\n"
                                 "Contrast50PercentValue=100\nContrastMaxStop=100\n"
                                 "MaxThresholdMinStop=65535\nMaxThresholdMaxStop=65535\n"
                                 "MaxThreshold50PercentValue=65535\n");
    out = Run(*edge, in);
    ASSERT_NE(out, nullptr);
    cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, -1, 0, -1, 4, -1, 0, -1, 0), sum;
    // The kernel gives four times the pixel less its four neighbours. Its values stay within 4 *
    // 65535 = 262140, which a float holds exactly, so the truncation after the division by 4 meets
    // no rounding error.
    cv::filter2D(lo, sum, CV_32F, kernel);
    expected = cv::Mat::zeros(lo.size(), CV_16U);
    for (int y = 0; y < lo.rows; ++y)
        for (int x = 0; x < lo.cols; ++x) {
            const int m = lo.at<uint16_t>(y, x);
            // The upper bound is exclusive: a pixel of 65535 is dropped even where it stands out.
            // Unlike the peak nodes, this one outputs the pixel itself and not the difference.
            if (m < 65535 && int(std::trunc(sum.at<float>(y, x) / 4.0f)) > 100)
                expected.at<uint16_t>(y, x) = uint16_t(m);
        }
    // Real pictures must give a fair number of edge pixels, or the comparison below would prove
    // little.
    EXPECT_GT(cv::countNonZero(expected), 100);
    ExpectInnerEqual(*out, expected, 1, 1);
}

TEST_F(DetectionTest, DualEnergyCombinationAndLayerOne) {
    const std::string ini = "[MorphPeak]\nRadius=1\nNumberOfContrasts=8\nMinThreshold=1\n"
                            "MATMinThreshold=1\nContrast50PercentValue=100\n"
                            "MATContrast50PercentValue=100\n";
    // Only the high layer has a peak at (2, 2).
    std::vector<uint16_t> lo(25, 1000), hi(25, 1000);
    hi[12] = 5000;
    auto orNode = Make<MorphPeak>("[DualEnergy]\nMode=3\n" + ini);
    ImageData* out = Run(*orNode, FromValues(5, lo, hi));
    ASSERT_NE(out, nullptr);
    std::vector<uint16_t> expected(25, 0);
    // In the or mode a pixel found only in the high layer has no difference of its own in the low
    // one, so the low contrast is written as a mark. Layer 1 holds the real difference, 5000 -
    // 1000 = 4000.
    expected[12] = orNode->GetContrast().value;  // marked with the low-layer contrast
    EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 25), expected);
    EXPECT_EQ(At(out, 1, 2, 2), 4000);
    // The unprocessed frame of the copied high layer marks nothing.
    EXPECT_EQ(At(out, 1, 0, 0), 1000);

    // The and mode needs both layers. The low one is flat, so the high layer's peak alone must
    // leave layer 0 empty.
    auto andNode = Make<MorphPeak>("[DualEnergy]\nMode=2\n" + ini);
    out = Run(*andNode, FromValues(5, lo, hi));
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 25, 0), 25);

    // Mode 0 passes layer 1 whole; with templates layer 1 is 0 in the region.
    auto low = Make<MorphPeak>(ini);
    // Layer 1 is compared whole, its border included, since in mode 0 it is handed on and not
    // inspected.
    out = Run(*low, FromValues(5, lo, hi));
    EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(1), out->GetLayer(1) + 25), hi);
    auto templated = Make<MorphPeak>(ini + "[Templates]\nT=x\n[T]\n");
    out = Run(*templated, FromValues(5, lo, hi));
    // All 25 pixels are 0, so the template has the whole image as its region although its section
    // sets no edges.
    EXPECT_EQ(std::count(out->GetLayer(1), out->GetLayer(1) + 25, 0), 25);
}

TEST_F(DetectionTest, MorphPeakCalibration) {
    // The 50 % stop of 3000 is where the search begins. The objects in the first loop back stay
    // just below it, so a single pass is enough.
    auto node = Make<MorphPeak>("[MorphPeak]\nContrast50PercentValue=3000\n"
                                "Contrast0PercentValue=1000\nContrast100PercentValue=5000\n");
    ImageData* in = Spotted(16, 16, 1);
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    Run(*node, in);
    ObjectInfoList list;
    node->AutoLearnLoopBack(Objects(list, {1500, 2998}));  // m = 2999: not above 3000
    EXPECT_FALSE(stage->GetRepeat());
    node->AcceptAutoLearn();
    // Relative to the 3000 the search ended on, the three stops lie 230 below, 4600 above and 2300
    // above. The contrast in use after acceptance is the last of them, 5300.
    EXPECT_EQ(node->GetContrast().v100, 2770);
    EXPECT_EQ(node->GetContrast().v0, 7600);
    EXPECT_EQ(node->GetContrast().v50, 5300);
    EXPECT_TRUE(HasTraceContaining("Node calibration values:"));
    EXPECT_TRUE(HasTraceContaining("-->LO-line Contrast0Percent: 7600,  Contrast100Percent: 2770, "
                                   "Contrast50Percent: 5300"));

    // Learned contrasts stop at 65535: an object of 65535 ends the search there.
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    // In the first pass the object of 65534 lifts the contrast to 65535 and a repeat is asked for.
    // The objects of the later passes stay below that, so no further repeat follows and the count
    // ends at 1.
    int repeats = 0;
    for (int pass = 0; pass < 5; ++pass) {
        stage->SetRepeat(false);
        Run(*node, in);
        ObjectInfoList bright;
        node->AutoLearnLoopBack(Objects(bright, {65534 - pass}));
        repeats += stage->GetRepeat();
    }
    EXPECT_EQ(node->GetContrast().value, 65535);
    EXPECT_EQ(repeats, 1);
    node->CancelAutoLearn();
    // The cancel goes back to the accepted 5300 and not to the 3000 of the ini text.
    EXPECT_EQ(node->GetContrast().value, 5300);

    // Without objects the contrast halves until 0, then the repeats stop.
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    // From 5300 the contrast reaches 0 after 13 integer halvings, 5300, 2650, 1325 and so on down
    // to 2, 1 and 0; the 20 passes leave some room.
    for (int pass = 0; pass < 20; ++pass) {
        stage->SetRepeat(false);
        Run(*node, in);
        ObjectInfoList none;
        node->AutoLearnLoopBack(&none);
        if (!stage->GetRepeat()) break;
    }
    EXPECT_EQ(node->GetContrast().value, 0);
}

TEST_F(DetectionTest, MorphVoidFrameAndSettings) {
    // The template begins at column 1. With radius 2 the ring must stay inside the rectangle, so
    // its outer two columns and lines are a frame that is not inspected.
    auto node = Make<MorphVoid>("[MorphVoid]\nRadius=2\nMode=2\nMinThreshold=1\n"
                                "Contrast50PercentValue=100\n[Templates]\nT=x\n[T]\nLeft=1\n");
    ImageData* in = Input(12, 10);
    std::fill_n(in->GetLayer(0), 120, uint16_t(3000));
    in->GetLayer(0)[5 * 12 + 10] = 200;  // a void in the frame of the template rectangle
    // The two dark pixels lie 5 columns apart, so neither is on the other's ring. Only this one
    // has its ring wholly within the rectangle: its neighbours are 3000, which gives 3000 - 200 =
    // 2800.
    in->GetLayer(0)[5 * 12 + 5] = 200;   // and one inside
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    // Checks all pixels, so the void in the frame and the flat surroundings have to come out as 0
    // too.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x) {
            EXPECT_EQ(At(out, 0, x, y), (x == 5 && y == 5) ? 2800 : 0) << x << "," << y;
        }
    EXPECT_EQ(node->GetContrast().value, 1000);  // the 50 % value lies between 1000 and 65535
    auto plain = Make<MorphVoid>("");
    plain->SetSensitivity(100);
    EXPECT_EQ(plain->GetContrast().value, 65535);
    // No calibration and a cancel that changes nothing.
    plain->StartAutoLearn(1, nullptr);
    // The sensitivity of 100 puts the contrast at its upper stop; neither the start nor the cancel
    // may move it from there.
    plain->CancelAutoLearn();
    EXPECT_EQ(plain->GetContrast().value, 65535);
}

// ---- MorphPeakFilter ----

TEST_F(DetectionTest, MorphPeakFilterRemovesPeaksAndKeepsTheRest) {
    const std::string base = "[MorphPeakFilter]\nRadius=2\nMinThreshold=1\nMaxThreshold=65000\n"
                             "Contrast50PercentValue=300\n";
    ImageData* in = Spotted(40, 30, 5, 2);
    const cv::Mat s = filtertest::View(*in, 0);
    cv::Mat ring;
    // The dilation serves only the cases that need all 8 pairs of radius 2. A pixel then counts as
    // a peak when it exceeds even its brightest ring point by more than the contrast.
    cv::dilate(s, ring, RingKernel(2));
    // Radius 2 has 8 pairs. Asking for 8 needs all of them, asking for 0 removes each inner pixel
    // in the window whatever its surroundings, and 9 cannot be reached, so nothing is removed.
    struct Case {
        int pairs;
        bool eraseHigh;
    } cases[] = {{8, false}, {8, true}, {0, false}, {9, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pairs);
        auto node = Make<MorphPeakFilter>(
                base + "NumPtPairs=" + std::to_string(c.pairs) +
                "\n[DualEnergy]\nEraseHighChannel=" + std::to_string(int(c.eraseHigh)) + "\n");
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        int removed = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x) {
                // The peer works the other way round from the peak nodes' one: the output is the
                // input with the peaks set to 0, so what is not removed must be the unchanged
                // pixel.
                const int S = s.at<uint16_t>(y, x);
                const bool inner = x >= 2 && x < 38 && y >= 2 && y < 28;
                // Both bounds are exclusive here, while the peak nodes include theirs: a pixel of
                // exactly 1 or 65000 stays.
                const bool window = S > 1 && S < 65000;
                bool remove = inner && window;
                if (c.pairs == 8) remove = remove && S - ring.at<uint16_t>(y, x) > 300;
                if (c.pairs == 9) remove = false;
                removed += remove;
                ASSERT_EQ(At(out, 0, x, y), remove ? 0 : S) << x << "," << y;
                // The high layer is cleared at the same pixels only if EraseHighChannel is set,
                // and in both cases its other pixels stay as they were.
                ASSERT_EQ(At(out, 1, x, y), remove && c.eraseHigh ? 0 : At(in, 1, x, y));
            }
        // Guards the two cases with real peaks; with 0 or 9 pairs the number removed follows from
        // the rule alone.
        if (c.pairs == 8) { EXPECT_GT(removed, 10); }
    }

    // A rectangle of 2R + 1 columns is refused and holds the input.
    auto narrow = Make<MorphPeakFilter>(base + "NumPtPairs=0\n[Templates]\nT=x\n[T]\nLeft=3\n"
                                               "Right=7\n");
    // Empties the trace so that the warning found next comes from this run. The rectangle from
    // column 3 to 7 has 5 columns, exactly 2 * 2 + 1.
    testsupport::ClearTrace();
    ImageData* out = Run(*narrow, in);
    EXPECT_TRUE(HasTraceContaining("WARNING: MorphPeakFilter: Invalid Radius value!"));
    // A refused rectangle still has to give a complete picture, because the nodes behind this one
    // go on working with its output.
    EXPECT_TRUE(std::equal(s.begin<uint16_t>(), s.end<uint16_t>(), out->GetLayer(0)));
}

TEST_F(DetectionTest, MorphPeakFilterThresholdsAndDefaults) {
    auto node = Make<MorphPeakFilter>("[MorphPeakFilter]\nMinThreshold=100\nMaxThreshold=200\n");
    IniFile* file = node->GetIniFile();
    // The change makes the minimum 500 larger than the maximum 200. It goes into the ini file
    // behind the node's back and is noticed only when the settings are read again.
    file->WriteInt(L"MorphPeakFilter", L"MinThreshold", 500);
    node->ReadSettings();
    // An impossible window is refused as a whole and the last valid pair stays in force. The file
    // is corrected as well, as the check of its key below shows, so file and node agree again.
    EXPECT_EQ(node->GetMinThreshold(), 100);
    EXPECT_EQ(node->GetMaxThreshold(), 200);
    EXPECT_TRUE(HasTraceContaining(
            "MorphPeakFilter: wrong Thresholds, use MaxThreshold >= MinThreshold"));
    EXPECT_EQ(file->ReadInt(L"MorphPeakFilter", L"MinThreshold", -1), 100);

    // The defaults (window 0..0) remove nothing, and pixels outside the region are the input's.
    auto plain = Make<MorphPeakFilter>("");
    ImageData* in = Spotted(20, 20, 8, 2);
    // The region leaves a margin on all sides. The comparison covers all 20 * 20 = 400 pixels, so
    // it also shows that the margin is copied from the input.
    in->SetRegion(3, 3, 15, 15);
    ImageData* out = Run(*plain, in);
    ASSERT_NE(out, nullptr);
    for (uint32_t layer : {0u, 1u})
        EXPECT_TRUE(
                std::equal(in->GetLayer(layer), in->GetLayer(layer) + 400, out->GetLayer(layer)));
}

// ---- DirectedMorphPeak ----

TEST_F(DetectionTest, DirectedMasks) {
    using P = DirectedMorphPeak::Point;
    // Turns the mask into plain pairs, which can be compared with a list in the test and printed
    // when they differ.
    auto points = [](const std::vector<P>& mask) {
        std::vector<std::pair<int, int>> v;
        for (const P& p : mask) v.push_back({p.column, p.line});
        return v;
    };
    // Index 3 stands for radius 2 with 3 points on each side, and direction 0 for the lines above
    // and below. The points come line by line, from left to right.
    EXPECT_EQ(points(DirectedMorphPeak::Mask(3, 0)),
              (std::vector<std::pair<int, int>>{
                      {-1, -2}, {0, -2}, {1, -2}, {-1, 2}, {0, 2}, {1, 2}}));
    // Index 5 is radius 2 with 7 points on each side, so the two sides run round the corners. Only
    // the points straight above and below the centre are left out of the 16.
    EXPECT_EQ(points(DirectedMorphPeak::Mask(5, 1)), (std::vector<std::pair<int, int>>{{-2, -2},
                                                                                       {-1, -2},
                                                                                       {1, -2},
                                                                                       {2, -2},
                                                                                       {-2, -1},
                                                                                       {2, -1},
                                                                                       {-2, 0},
                                                                                       {2, 0},
                                                                                       {-2, 1},
                                                                                       {2, 1},
                                                                                       {-2, 2},
                                                                                       {-1, 2},
                                                                                       {1, 2},
                                                                                       {2, 2}}));
    // The indices run from 0 to 17; the one after gives an empty mask instead of reading past a
    // table.
    EXPECT_EQ(DirectedMorphPeak::Mask(18, 0).size(), 0u);
    for (int r = 0; r < 18; ++r)
        for (int d = 0; d < 4; ++d) {
            // Splits the index into radius and points per side. The first two are radius 1 with 1
            // and 3 points; from 2 on there are four per radius with 1, 3, 5 and 7. Index 17 gives
            // 2 + 15 / 4 = 5 and 1 + 2 * 3 = 7.
            const int R = r < 2 ? 1 : 2 + (r - 2) / 4;
            const int p = r < 2 ? 1 + 2 * r : 1 + 2 * ((r - 2) % 4);
            EXPECT_EQ(DirectedMorphPeak::Mask(r, d).size(), size_t(2 * p)) << r << "," << d;
            // Each point lies on the square perimeter of its radius: the larger of its two
            // distances is exactly R.
            for (const P& q : DirectedMorphPeak::Mask(r, d))
                EXPECT_EQ(std::max(std::abs(q.column), std::abs(q.line)), R);
        }

    // A horizontal line one pixel high is marked north-south, a vertical one is not.
    auto node = Make<DirectedMorphPeak>("[DirectedMorphPeak]\nMinThreshold=1\n"
                                        "Contrast50PercentValue=100\n");
    // With one point above and one below, the mask needs a line on either side but no extra
    // column. The margins follow the mask's extent and not its radius in both directions.
    EXPECT_EQ(node->GetLineMargin(), 1u);
    EXPECT_EQ(node->GetColumnMargin(), 0u);
    std::vector<uint16_t> horizontal(49, 1000), vertical(49, 1000);
    for (int i = 0; i < 7; ++i) horizontal[3 * 7 + i] = vertical[i * 7 + 3] = 3000;
    ImageData* out = Run(*node, FromValues(7, horizontal));
    // Marked from the first to the last column, because the column margin is 0. Each value is 3000
    // - 1000 = 2000.
    for (int x = 0; x < 7; ++x) EXPECT_EQ(At(out, 0, x, 3), 2000);
    out = Run(*node, FromValues(7, vertical));
    // Along the vertical line the neighbours above and below are as bright as the pixel itself, so
    // there is no contrast in that direction.
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 49, 0), 49);

    // With an index beyond the table there is nothing to compare with. The node must then mark
    // nothing; a test that passes for lack of points would mark the whole picture.
    auto empty = Make<DirectedMorphPeak>("[DirectedMorphPeak]\nRadiusAndPairs=18\nMinThreshold=1\n"
                                         "Contrast50PercentValue=100\n");
    out = Run(*empty, FromValues(7, horizontal));
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 49, 0), 49);
    EXPECT_EQ(empty->GetColumnMargin(), 5u);
}

TEST_F(DetectionTest, DirectedPeakEqualsOpenCvDilate) {
    // The four indices cover the radii 1, 2, 3 and 5, and the directions are taken in full for
    // each.
    for (int r : {0, 3, 9, 17})
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(d));
            auto node = Make<DirectedMorphPeak>(
                    "[DirectedMorphPeak]\nMinThreshold=1\nContrast50PercentValue=300\n"
                    "RadiusAndPairs=" +
                    std::to_string(r) + "\nDirection=" + std::to_string(d) + "\n");
            ImageData* in = Spotted(40, 30, uint32_t(r * 4 + d));
            ImageData* out = Run(*node, in);
            ASSERT_NE(out, nullptr);
            const int R = r < 2 ? 1 : 2 + (r - 2) / 4;
            cv::Mat kernel = cv::Mat::zeros(2 * R + 1, 2 * R + 1, CV_8U);
            // The kernel is taken from the node's own mask, moved by R since a matrix has no
            // negative indices. The masks themselves are checked in the test before; here it is
            // their use that counts.
            for (const auto& q : DirectedMorphPeak::Mask(r, d))
                kernel.at<uint8_t>(q.line + R, q.column + R) = 1;
            const cv::Mat s = filtertest::View(*in, 0);
            cv::Mat ring;
            cv::dilate(s, ring, kernel);
            // The contrast is read from the node, so the peer uses what is in force after any
            // limits on the setting. The margin is R both ways, which is more than some masks
            // need.
            ExpectInnerEqual(*out, PeakPeer(s, ring, node->GetContrast().value, 1, 65535, true), R,
                             R);
        }
}

TEST_F(DetectionTest, DirectedCalibration) {
    auto node = Make<DirectedMorphPeak>("[DirectedMorphPeak]\nContrast50PercentValue=2000\n");
    ASSERT_TRUE(node->StartAutoLearn(1, nullptr));
    Run(*node, Spotted(8, 8, 2));
    ObjectInfoList list;
    // One object of 39998 lifts the contrast from 2000 to 40000 in a single step, and another pass
    // is asked for to see whether objects remain there.
    node->AutoLearnLoopBack(Objects(list, {39998}));
    EXPECT_TRUE(stage->GetRepeat());
    EXPECT_EQ(node->GetContrast().value, 40000);
    node->AcceptAutoLearn();
    // The stops are spread differently from MorphPeak's: the 50 % stop is the learned 40000
    // itself, the 100 % stop half of it, and the 0 % stop stands at the top of the 16-bit range.
    EXPECT_EQ(node->GetContrast().v0, 65535);
    EXPECT_EQ(node->GetContrast().v100, 20000);
    EXPECT_EQ(node->GetContrast().v50, 40000);
}

// ---- EdgeDetect ----

TEST_F(DetectionTest, EdgeDetectRulesAndPeer) {
    // The registered defaults (radius 0, contrast 0) and a missing section: nothing survives.
    for (const char* ini : {"[EdgeDetect]\nMinThresholdMinStop=1000\nMinThresholdMaxStop=65535\n"
                            "MinThreshold50PercentValue=1200\nMaxThresholdMinStop=65535\n"
                            "MaxThresholdMaxStop=65535\nMaxThreshold50PercentValue=65535\n",
                            ""}) {
        // A contrast of 0 is not the same as no test: with radius 0 each neighbour is the pixel
        // itself, the difference is 0, and 0 is not above 0.
        auto node = Make<EdgeDetect>(ini);
        ImageData* out = Run(*node, Spotted(12, 10, 4));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 120, 0), 120);
    }

    const std::string window =
            "[EdgeDetect]\nMaxThresholdMinStop=65535\nMaxThresholdMaxStop=65535\n"
            "MaxThreshold50PercentValue=65535\nRadiusMaxStop=5\n";
    // Neighbours summing to 4m - 3: d truncates to 0, removed with contrast 0.
    auto node = Make<EdgeDetect>(window + "Radius50PercentValue=1\n");
    // The centre is index 12 and its neighbours are 7, 11, 13 and 17. They sum to 3997, so d is 3
    // / 4, truncated to 0. With index 7 lowered to 990 the sum is 3987, d is 13 / 4, truncated to
    // 3, and the pixel is kept with its own value 1000.
    std::vector<uint16_t> cross(25, 1000);
    cross[13] = 999, cross[17] = 998;
    ImageData* out = Run(*node, FromValues(5, cross));
    EXPECT_EQ(At(out, 0, 2, 2), 0);
    cross[7] = 990;
    out = Run(*node, FromValues(5, cross));
    EXPECT_EQ(At(out, 0, 2, 2), 1000);

    for (int r : {1, 3}) {
        SCOPED_TRACE(r);
        // The upper stops are set along with the 50 % values so that these lie within the range of
        // their setting; the peer below counts on 200 for the contrast and 100 for the minimum.
        auto edge = Make<EdgeDetect>(window + "Radius50PercentValue=" + std::to_string(r) +
                                     "\nContrast50PercentValue=200\nContrastMaxStop=500\n"
                                     "MinThreshold50PercentValue=100\nMinThresholdMaxStop=200\n");
        ImageData* in = Spotted(40, 30, 7 + uint32_t(r), 2);
        out = Run(*edge, in);
        ASSERT_NE(out, nullptr);
        // Only four points count, r away along the line and the column, and not a whole ring. The
        // kernel is symmetric, so its orientation plays no part.
        cv::Mat kernel = cv::Mat::zeros(2 * r + 1, 2 * r + 1, CV_32F);
        kernel.at<float>(r, r) = 4;
        kernel.at<float>(0, r) = kernel.at<float>(2 * r, r) = -1;
        kernel.at<float>(r, 0) = kernel.at<float>(r, 2 * r) = -1;
        const cv::Mat s = filtertest::View(*in, 0);
        cv::Mat sum;
        cv::filter2D(s, sum, CV_32F, kernel);
        cv::Mat expected(s.size(), CV_16U);
        for (int y = 0; y < s.rows; ++y)
            for (int x = 0; x < s.cols; ++x) {
                const int m = s.at<uint16_t>(y, x);
                const int d = int(std::trunc(sum.at<float>(y, x) / 4.0f));
                // Both bounds of the window are exclusive and the difference has to be larger than
                // the contrast, so equality drops a pixel in each of the three comparisons.
                expected.at<uint16_t>(y, x) = (m > 100 && m < 65535 && d > 200) ? uint16_t(m) : 0;
            }
        ExpectInnerEqual(*out, expected, r, r);
        // A sample of the high layer is enough to see that it is handed on; the step of 37 wanders
        // over the columns of the 40 wide lines.
        for (int i = 0; i < 40 * 30; i += 37) EXPECT_EQ(out->GetLayer(1)[i], in->GetLayer(1)[i]);
    }

    // A region too small for the radius: event 54, the region 0 and the image not passed.
    auto big = Make<EdgeDetect>(window + "Radius50PercentValue=2\n");
    testsupport::ClearAll();
    // The image is 5 columns wide, exactly 2 * 2 + 1 for radius 2, which already counts as too
    // small.
    out = Run(*big, Spotted(5, 8, 1));
    EXPECT_TRUE(HasTraceContaining("ERROR: EdgeDetect: Invalid Radius value!"));
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, EVENT_EDGE_DETECT_RADIUS_OUT_OF_RANGE);
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 40, 0), 40);
}

// ---- GreaterThanLineAvg ----

TEST_F(DetectionTest, LineAverageThreshold) {
    // Ten non-zero pixels summing to 20007: the mean 2000.7 gives the threshold 2000.
    std::vector<uint16_t> line = {2001, 2000, 0, 1998, 2002, 2001, 2000, 2001, 2003, 2000, 2001};
    // With offset 0 the threshold is the mean itself, truncated, and a pixel has to be above it.
    // The zero pixel must not be counted: 20007 / 11 would give 1818 and let the 1998 and the
    // 2000s through.
    auto node = Make<GreaterThanLineAvg>("[Threshold]\nAverageOffset50PercentValue=0\n"
                                         "AverageOffset0PercentValue=0\n");
    ImageData* out = Run(*node, FromValues(11, line));
    ASSERT_NE(out, nullptr);
    std::vector<uint16_t> expected = {2001, 0, 0, 0, 2002, 2001, 0, 2001, 2003, 0, 2001};
    EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 11), expected);

    auto plain = Make<GreaterThanLineAvg>("");
    for (auto [s, v] : {std::pair{0.0, 1000}, std::pair{50.0, 1200}, std::pair{100.0, 65535}}) {
        plain->SetSensitivity(s);
        EXPECT_EQ(plain->GetOffset(), v);
    }
    // A maximum average of 0 shuts out each line that has a mean above 0, so the node drops whole
    // lines before its threshold is applied.
    auto registered = Make<GreaterThanLineAvg>("[Threshold]\nMaxAverage=0\n");
    out = Run(*registered, Spotted(8, 4, 2));
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 32, 0), 32);

    // Peer: per-line sums and counts, then the threshold; layer 1 is passed on.
    auto peerNode = Make<GreaterThanLineAvg>("[Threshold]\nAverageOffset50PercentValue=-300\n"
                                             "AverageOffset0PercentValue=-1000\n");
    ImageData* in = Spotted(64, 48, 12, 2);
    // Every fifth pixel becomes 0, so a mean taken over all pixels of a line would differ clearly
    // from one over the non-zero ones.
    for (int i = 0; i < 64 * 48; i += 5) in->GetLayer(0)[i] = 0;
    out = Run(*peerNode, in);
    const cv::Mat s = filtertest::View(*in, 0);
    cv::Mat sums;
    // Dimension 1 reduces each line to one value, which gives a column of line sums. Double
    // precision keeps them exact.
    cv::reduce(s, sums, 1, cv::REDUCE_SUM, CV_64F);
    cv::Mat expected2(s.size(), CV_16U);
    for (int y = 0; y < s.rows; ++y) {
        const int n = cv::countNonZero(s.row(y));
        // Zeros add nothing to the sum, so dividing by the count of the others gives their mean. A
        // line of zeros alone would divide by 0 and is given the mean 0.
        const double mean = n ? sums.at<double>(y) / n : 0.0;
        // The row is only a header into the result matrix. As its size and type already fit,
        // threshold writes into that memory and does not allocate a new one. The mean is truncated
        // before the offset is added.
        cv::Mat row = expected2.row(y);
        cv::threshold(s.row(y), row, int(mean) - 300, 0, cv::THRESH_TOZERO);
    }
    ExpectInnerEqual(*out, expected2, 0, 0);
    EXPECT_TRUE(std::equal(in->GetLayer(1), in->GetLayer(1) + 64 * 48, out->GetLayer(1)));
}

// ---- Images left uninspected ----

TEST_F(DetectionTest, UninspectedImagesAreReportedToTheImageStage) {
    // The graph creates its nodes by the class names in the ini files, so they have to be
    // registered before the first one is built.
    RegisterDetectionNodes();
    struct Case {
        const char* type;
        std::string ini;
        uint32_t layers;
        const char* trace;
    } cases[] = {
            {"GreaterThan", "[DualEnergy]\nMode=1\n", 1,
             "ERROR: GreaterThan: Input image is not dual energy. High layer can not be "
             "processed! Please switch mode."},
            {"GreaterThan", "[DualEnergy]\nMode=4\n", 2,
             "ERROR: GreaterThan in P: [DualEnergy] Mode=4 is none of the key's choices;"},
            {"MorphPeak", "[DualEnergy]\nMode=2\n", 1,
             "ERROR: MorphPeak: Input image is not dual energy."},
            // Refused when the graph loads, below the registered range.
            {"MorphPeak", "[MorphPeak]\nRadius=0\n", 1,
             "ERROR: MorphPeak in P: [MorphPeak] Radius=0 lies outside 1 to 50;"},
            {"MorphPeakFilter", "[MorphPeakFilter]\nRadius=0\n", 1,
             "ERROR: MorphPeakFilter in P: [MorphPeakFilter] Radius=0 lies outside 1 to 50;"},
            {"EdgeDetect", "[EdgeDetect]\nRadius50PercentValue=30\nRadiusMaxStop=30\n", 1,
             "ERROR: EdgeDetect: Invalid Radius value!"},
            {"GreaterThan", "", 1, nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini);
        // The ini manager keeps the files it has loaded: new names for every case.
        const std::string node = "u" + std::to_string(++n) + ".ini";
        const std::string product = "p" + std::to_string(n) + ".ini";
        Write(node, c.ini);
        // A graph with a single node. The ini text names the class and its own file, and the
        // successor entry leads from the graph's entry to that node.
        Write(product, std::string("[Product]\nName=P\n[Node]\nNode1=Node1\n[Node1]\nIniFile=") +
                               c.type + "," + node + "\n[Node0Successors]\nSuccessor0=0,1,0\n");
        // Each case looks only at its own traces and events, also those written while the graph is
        // being built.
        testsupport::ClearAll();
        ImageProcessor graph(Folder(), std::wstring(product.begin(), product.end()), &core, nullptr,
                             1);
        // The graph loads in all the cases, even where a node's settings are refused. The refusal
        // has to show when a picture is processed.
        ASSERT_TRUE(graph.IsGraphOk());
        ImageInfo* info = core.pools.GetImageInfoWithImages(1, 40, 30, int(c.layers), true);
        ASSERT_NE(info, nullptr);
        // The bounds are inclusive, so 39 and 29 cover the whole 40 x 30 image; the fill below
        // writes its 1200 pixels.
        info->GetImage(0)->SetRegion(0, 0, 39, 29);
        std::fill_n(info->GetImage(0)->GetLayer(0), 1200, uint16_t(3000));
        // The last case has valid settings and no expected trace. It is the counterpart: without
        // it a graph that reports each image as incomplete would pass.
        graph.Process(info);
        // The image stage's pipe rejects an image whose graph reports it incomplete.
        EXPECT_EQ(graph.GetController().WasIncomplete(), c.trace != nullptr);
        if (c.trace) { EXPECT_TRUE(HasTraceContaining(c.trace)); }
        info->Release();
    }
    // The list is cleared at the start of each case, so this looks at the last, valid one.
    EXPECT_EQ(testsupport::Events().size(), 0u);
}

TEST_F(DetectionTest, MorphPeakKeepsTheRadiusItsRingWasBuiltFor) {
    // The first run builds the ring for radius 1 and width 10. The radius is then set to 0 in the
    // file, for which no ring can be built.
    auto node = Make<MorphPeak>("[MorphPeak]\nRadius=1\nMinThreshold=1\n");
    ImageData* in = Spotted(10, 10, 3);
    ASSERT_NE(Run(*node, in), nullptr);
    node->GetIniFile()->WriteInt(L"MorphPeak", L"Radius", 0);
    node->ReadSettings();
    testsupport::ClearAll();
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    // The node goes on with the ring it has and reports the bad radius once. This works only for
    // the same line width: the offsets contain it, so for the 12 wide image below they would point
    // at other pixels.
    EXPECT_EQ(node->GetRingRadius(), 1);
    ASSERT_EQ(testsupport::Events().size(), 1u);
    EXPECT_EQ(testsupport::Events()[0].code, EVENT_MORPH_PEAK_RADIUS_ZERO);
    // A new width cannot use the old ring: the image is not inspected.
    EXPECT_EQ(Run(*node, Spotted(12, 10, 3)), nullptr);
}

TEST_F(DetectionTest, SetupImagesInSetupMode) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    // The setup images are attached to the acquired picture of the stage's current image and not
    // to the node's input or output.
    ImageData* acquired = stage->current->GetImage(0);
    ASSERT_NE(acquired, nullptr);
    const std::string setup = "[ImageFilter]\nEnableSetup=1\n";
    // Holds a way to make the node instead of the node itself, so that each is created only when
    // its case is reached.
    struct Case {
        std::function<std::unique_ptr<ImageFilter>()> make;
        std::vector<std::wstring> names;
    } cases[] = {
            {[&] { return Make<GreaterThan>(setup); }, {L"GreaterThan Output"}},
            {[&] { return Make<AdaptiveGreaterThan>(setup); }, {L"AdaptiveGreaterThan Output"}},
            {[&] { return Make<GreaterThanLineAvg>(setup); }, {L"GreaterThanLineAvg Output"}},
            {[&] { return Make<MorphPeak>(setup); }, {L"MorphPeak Output"}},
            {[&] { return Make<MorphVoid>(setup); }, {L"MorphPeak Output"}},
            {[&] { return Make<DirectedMorphPeak>(setup); }, {L"DirectedMorphPeak Output"}},
            {[&] {
                 // The registered radius is 0, with which nothing survives; radius 1 gives the
                 // overlay something to mark and a frame one pixel wide.
                 return Make<EdgeDetect>(setup + "[EdgeDetect]\nRadius50PercentValue=1\n"
                                                 "RadiusMaxStop=1\n");
             },
             {L"EdgeDetect Overlay", L"EdgeDetect Output"}},
            {[&] {
                 // The default window from 0 to 0 would remove nothing. The window is opened and
                 // radius 1 chosen, while the 8 pairs asked for are more than the 4 that radius
                 // has.
                 return Make<MorphPeakFilter>(setup + "[MorphPeakFilter]\nMaxThreshold=65535\n"
                                                      "NumPtPairs=8\nRadius=1\n");
             },
             {L"MorphPeakFilter Overlay", L"MorphPeakFilter Output"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(cfgtest::U8(c.names[0]));
        // Removes the previous node's setup images, so the list of names holds just those of the
        // node under test, in the order they were attached.
        acquired->ClearAttachments();
        auto node = c.make();
        ImageData* in = Spotted(12, 10, 6);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        std::vector<std::wstring> names;
        for (const SetupImage* image : acquired->GetSetupImages()) names.push_back(image->name);
        EXPECT_EQ(names, c.names);
        const SetupImage* last = acquired->GetSetupImages().back();
        // The last setup image is the output itself, the same object and not a copy.
        EXPECT_EQ(last->GetImage(), out);
        if (c.names.size() == 2) {
            // The overlay holds the input as its second image, its frame and its marks as 1.
            const SetupImage* overlay = acquired->GetSetupImages().front();
            EXPECT_EQ(overlay->GetReferenceImage(), in);
            const ImageData* o = overlay->GetImage();
            EXPECT_EQ(At(o, 0, 0, 0), 1);
            EXPECT_EQ(At(o, 0, 11, 9), 1);
            for (int y = 1; y < 9; ++y)
                for (int x = 1; x < 11; ++x) {
                    const bool marked = out->GetLayer(0)[y * 12 + x] != 0;
                    const bool removed = out->GetLayer(0)[y * 12 + x] == 0;
                    // The two overlays mark opposite things: EdgeDetect marks the pixels it kept,
                    // the filter the ones it took away. For the filter a 0 in the output can only
                    // mean a removed pixel if the input there was not 0.
                    EXPECT_EQ(At(o, 0, x, y),
                              c.names[0] == L"EdgeDetect Overlay" ? marked : removed)
                            << x << "," << y;
                }
        }
    }
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

TEST(DetectionRegistration, EveryClassHasItsRow) {
    RegisterDetectionNodes();
    for (const wchar_t* name :
         {L"GreaterThan", L"AdaptiveGreaterThan", L"GreaterThanLineAvg", L"MorphPeak", L"MorphVoid",
          L"MorphPeakFilter", L"DirectedMorphPeak", L"EdgeDetect"})
        EXPECT_TRUE(RegisterNodeClass(name, nullptr)) << cfgtest::U8(name);
}

// ---- the fast forms against the per-pixel ones ----

// At every vector width the processor has (512, 256 bits, the portable loops).
class FastFormTest : public filtertest::NodeTest, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override {
        // The fixture's own set-up runs first, since a skipped case goes through TearDown as well
        // and that needs a complete fixture.
        filtertest::NodeTest::SetUp();
        if (!LimitVectorBits(GetParam()))
            GTEST_SKIP() << "no " << GetParam() << "-bit loops here: a narrower case runs them";
    }
    void TearDown() override {
        // The limit is shared by the whole process. It is put back to 512 after each case, also a
        // skipped one, or the tests that follow would run at the narrower width.
        VectorBitsLimit() = 512;
        filtertest::NodeTest::TearDown();
    }
    // Odd sizes off the vectors' boundaries: a noisy ramp with zeros, bright and dark spots,
    // so that every count of passed tests occurs; the region leaves a margin.
    ImageData* Rough(uint32_t width, uint32_t lines, uint32_t seed, uint32_t layers) {
        ImageData* image = Input(width, lines, layers);
        // A fixed seed makes a failure repeatable. The distributions may give other numbers with
        // another standard library, which does no harm, as both forms or the rule work on the same
        // picture.
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> share(0, 99), noise(-1500, 1500), bright(30000, 65535),
                dark(1, 3000);
        for (uint32_t layer = 0; layer < layers; ++layer)
            for (uint32_t i = 0; i < width * lines; ++i) {
                const int r = share(random);
                // Six in a hundred pixels are 0, six bright and three dark; the others lie on a
                // ramp of 13 per column with noise of up to 1500. Even at width 1031 the ramp ends
                // at 20000 + 1030 * 13 + 1500 = 34890, so the cast does not wrap.
                image->GetLayer(layer)[i] =
                        uint16_t(r < 6    ? 0
                                 : r < 12 ? bright(random)
                                 : r < 15 ? dark(random)
                                          : 20000 + int(i % width) * 13 + noise(random));
            }
        // The bounds are inclusive and differ on each side: 3 columns on the left, 1 on the right,
        // 2 lines above and 2 below. A mix-up of sides or a bound off by one thus changes pixels.
        image->SetRegion(3, 2, int32_t(width) - 2, int32_t(lines) - 3);
        return image;
    }
    // Copies the layers one behind the other, so the first width * lines values are layer 0. The
    // copy is needed because the output image may be released and used again before the
    // comparison.
    static std::vector<uint16_t> Pixels(const ImageData& image) {
        const size_t n = size_t(image.GetWidth()) * image.GetLines();
        std::vector<uint16_t> all;
        for (uint32_t layer = 0; layer < image.GetLayers(); ++layer)
            all.insert(all.end(), image.GetLayer(layer), image.GetLayer(layer) + n);
        return all;
    }
    static void ExpectSamePixels(const std::vector<uint16_t>& plain,
                                 const std::vector<uint16_t>& fast, uint32_t width) {
        // The sizes must agree before the loop indexes both. As the layers follow each other, a
        // reported line equal to or above the image's height lies in layer 1.
        ASSERT_EQ(plain.size(), fast.size());
        int wrong = 0;
        for (size_t i = 0; i < plain.size(); ++i)
            if (plain[i] != fast[i] && ++wrong <= 3)
                ADD_FAILURE() << "at " << i % width << "," << i / width << ": plain " << plain[i]
                              << ", fast " << fast[i];
        EXPECT_EQ(wrong, 0);
    }
    // The node's output on the image by the plain form, then by the fast one; counts the
    // runs whose layer 0 marks something, so that a table shows it tested more than zeros.
    void ExpectFormsAgree(ImageFilter& node, ImageData* in) {
        // The plain form runs first and its pixels are copied before the node is switched. The
        // node is left in its fast form, which a test may rely on for a further run.
        node.SetPlainForm(true);
        ImageData* plain = Run(node, in);
        ASSERT_NE(plain, nullptr);
        const std::vector<uint16_t> expected = Pixels(*plain);
        const size_t n = size_t(in->GetWidth()) * in->GetLines();
        ++runs;
        // Only the first n values are looked at: layer 1 is often a copy of the input and would
        // make an empty result look like a marked one.
        if (std::any_of(expected.begin(), expected.begin() + n, [](uint16_t v) { return v; }))
            ++marking;
        node.SetPlainForm(false);
        ImageData* fast = Run(node, in);
        ASSERT_NE(fast, nullptr);
        ExpectSamePixels(expected, Pixels(*fast), in->GetWidth());
    }
    // The node's output on the image against the pixels its rule gives, counted as above;
    // a large (streamed) image also in bands.
    void ExpectRule(ImageFilter& node, ImageData* in, const std::vector<uint16_t>& expected) {
        const size_t n = size_t(in->GetWidth()) * in->GetLines();
        ++runs;
        if (std::any_of(expected.begin(), expected.begin() + n, [](uint16_t v) { return v; }))
            ++marking;
        // The second turn is for images of 1048576 pixels or more. The 1031 x 2100 ones have
        // 2165100; the smaller ones leave the loop after the first turn.
        for (const bool banded : {false, true}) {
            if (banded && n < (size_t(1) << 20)) break;
            filtertest::BandThreads threads;
            // Without bands the scope sets what is already in force. The threads are declared
            // before the scope and so outlive it; the other order would leave a scope pointing at
            // threads that are gone.
            LineBands::Scope bands(banded ? &threads : LineBands::Current());
            ImageData* out = Run(node, in);
            ASSERT_NE(out, nullptr);
            ExpectSamePixels(expected, Pixels(*out), in->GetWidth());
        }
    }
    // The outputs released, every free image of the pool's shape comes back 0 to a getter
    // that does not fill it.
    void ExpectFreeImagesEmptied() {
        // The outputs held by the capture have to go back first, or they would not be among the
        // free images.
        capture->Drop();
        ImageData model(nullptr, 64, 48, 2);
        // The count is taken once, before the loop. Each image is then held in the fixture's list,
        // so the pool has to hand out a different one next time and all the free ones are seen.
        for (int n = core.pools.Images().GetFreeCount(); n > 0; --n) {
            ImageData* next = core.pools.GetImageLike(model, false);
            ASSERT_NE(next, nullptr);
            images.push_back(next);
            const std::vector<uint16_t> all = Pixels(*next);
            EXPECT_TRUE(std::all_of(all.begin(), all.end(), [](uint16_t p) { return p == 0; }));
        }
    }
    int runs = 0, marking = 0;
    // Sets all three stops to one value, so the contrast does not depend on the sensitivity. The
    // prefix MAT with 500 gives MATContrast0PercentValue=500 and the same for 50 and 100.
    static std::string Contrasts(const std::string& prefix, int value) {
        std::string s;
        for (const char* p : {"0", "50", "100"})
            s += prefix + "Contrast" + p + "PercentValue=" + std::to_string(value) + "\n";
        return s;
    }
};

// GreaterThan's one pass (streamed for large layers) against the window rule per pixel, on
// images of the pool's shape (whose outputs come back holding the previous picture) and of
// others; layer 0 is 0 outside the region, layer 1 the input's.
TEST_P(FastFormTest, GreaterThanEqualsTheWindowRuleOnEveryPixel) {
    // Two images of the pool's shape follow each other, so the second run can get back the first
    // one's output. The 133 x 41 one does not fit the vectors evenly, and the last is large enough
    // to be streamed.
    ImageData* inputs[] = {Rough(64, 48, 5, 2), Rough(64, 48, 6, 2), Rough(133, 41, 7, 1),
                           Rough(1031, 2100, 8, 2)};
    // The second pair has open ends, 65535 above and 0 below, so zero pixels pass in the high
    // layer. The third has a minimum above its maximum, a window nothing can pass, beside a high
    // window of the single value 1.
    struct Windows {
        int mn, mx, hmn, hmx;
    } windows[] = {{20000, 40000, 21000, 50000}, {30000, 65535, 0, 25000}, {40000, 30000, 1, 1}};
    for (const Windows& v : windows)
        for (int mode = 0; mode <= 3; ++mode) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " window " + std::to_string(v.mn));
            std::string ini = "[DualEnergy]\nMode=" + std::to_string(mode) + "\n[Threshold]\n";
            for (const char* p : {"0", "50", "100"})
                ini += std::string("MinThreshold") + p + "PercentValue=" + std::to_string(v.mn) +
                       "\nMaxThreshold" + p + "PercentValue=" + std::to_string(v.mx) + "\n";
            ini += "[MATThreshold]\n";
            for (const char* p : {"0", "50", "100"})
                ini += std::string("MATMinThreshold") + p +
                       "PercentValue=" + std::to_string(v.hmn) + "\nMATMaxThreshold" + p +
                       "PercentValue=" + std::to_string(v.hmx) + "\n";
            auto node = Make<GreaterThan>(ini);
            for (ImageData* in : inputs) {
                if (mode > 0 && in->GetLayers() != 2) continue;
                // Compares addresses: only the first element of the array has the address the
                // array begins at. This keeps the large image to one set of windows, four modes at
                // each vector width.
                if (in->GetWidth() > 1000 && &v != windows) continue;  // one window set streamed
                const uint32_t w = in->GetWidth(), h = in->GetLines();
                int32_t x0, y0, x1, y1;
                in->GetRegion(x0, y0, x1, y1);
                std::vector<uint16_t> expected(size_t(w) * h * in->GetLayers(), 0);
                const uint16_t* lo = in->GetLayer(0);
                // With one layer the high pointer is the low one, so the expression for b can be
                // evaluated. Only mode 0 gets here with such an image and it does not use the
                // result.
                const uint16_t* hi = in->GetLayers() == 2 ? in->GetLayer(1) : lo;
                for (uint32_t y = 0; y < h; ++y)
                    for (uint32_t x = 0; x < w; ++x) {
                        const size_t i = size_t(y) * w + x;
                        // Written before the region is looked at, because layer 1 is handed on
                        // over the whole image while layer 0 is 0 outside the region.
                        if (in->GetLayers() == 2) expected[size_t(w) * h + i] = hi[i];
                        if (int32_t(x) < x0 || int32_t(x) > x1 || int32_t(y) < y0 ||
                            int32_t(y) > y1)
                            continue;
                        const bool a = lo[i] >= v.mn && lo[i] <= v.mx;
                        const bool b = hi[i] >= v.hmn && hi[i] <= v.hmx;
                        const bool keep = mode == 0   ? a
                                          : mode == 1 ? b
                                          : mode == 2 ? a && b
                                                      : a || b;
                        expected[i] = keep ? (mode == 1 ? hi[i] : lo[i]) : 0;
                    }
                ExpectRule(*node, in, expected);
            }
        }
    // At least half of the outputs must mark something. The impossible window accounts for empty
    // ones, so the bound cannot be much higher.
    EXPECT_GT(marking, runs / 2);
    // Released, the outputs come back 0 to getters that do not fill them: every free image.
    ExpectFreeImagesEmptied();
}

// GreaterThanLineAvg's one pass (streamed for large layers) against its plain per-pixel form,
// with and without (overlapping, narrow) templates: every threshold below, inside and above
// the pixels' range, a band of means that drops lines, lines of zeros; a large image also in
// bands.
TEST_P(FastFormTest, GreaterThanLineAvgEqualsThePlainForm) {
    ImageData* inputs[] = {Rough(64, 48, 21, 2), Rough(133, 41, 22, 1), Rough(1031, 2100, 23, 2)};
    for (ImageData* in : {inputs[0], inputs[1]}) {
        std::fill_n(in->GetLayer(0) + 7 * in->GetWidth(), in->GetWidth(), uint16_t(0));
        std::fill_n(in->GetLayer(0) + 9 * in->GetWidth() + 3, 20, uint16_t(0));
    }
    // The offsets -65535 and 65535 put the threshold below and above all pixels, where arithmetic
    // in 16 bits would wrap. A minimum average of 1 concerns lines of zeros, and the band from
    // 23000 to 25000 cuts through the means of the ramp.
    struct Setting {
        int offset, minAverage, maxAverage;
    } settings[] = {{0, 0, 65535},      {-300, 0, 65535}, {1500, 0, 65535}, {-65535, 0, 65535},
                    {65535, 0, 65535},  {0, 1, 65535},    {0, 23000, 25000}};
    // The rectangles A, B and C overlap, and B is only two columns wide, less than a vector. A
    // pixel covered twice must come out as in the plain form, whatever the order of the
    // rectangles.
    const std::string layouts[] = {"", "[Templates]\nA=a\nB=b\nC=c\n"
                                       "[A]\nLeft=10\nTop=5\nRight=90\nBottom=30\n"
                                       "[B]\nLeft=50\nTop=1\nRight=51\nBottom=40\n"
                                       "[C]\nLeft=20\nTop=20\nRight=60\nBottom=44\n"};
    for (const Setting& v : settings)
        for (const std::string& layout : layouts) {
            SCOPED_TRACE("offset " + std::to_string(v.offset) + " means " +
                         std::to_string(v.minAverage) + ".." + std::to_string(v.maxAverage) +
                         (layout.empty() ? "" : " templates"));
            std::string ini = "[Threshold]\nMinAverage=" + std::to_string(v.minAverage) +
                              "\nMaxAverage=" + std::to_string(v.maxAverage) + "\n";
            for (const char* p : {"0", "50", "100"})
                ini += std::string("AverageOffset") + p +
                       "PercentValue=" + std::to_string(v.offset) + "\n";
            auto node = Make<GreaterThanLineAvg>(ini + layout);
            for (ImageData* in : inputs) {
                // The large image is used only with offset 0 and an open upper average, which two
                // of the settings have.
                if (in->GetWidth() > 1000 && (v.offset != 0 || v.maxAverage != 65535)) continue;
                for (const bool banded : {false, true}) {
                    if (banded && in->GetWidth() < 1000) break;
                    filtertest::BandThreads threads;
                    LineBands::Scope bands(banded ? &threads : LineBands::Current());
                    ExpectFormsAgree(*node, in);
                }
            }
        }
    EXPECT_GT(marking, runs / 2);
}

// MultiSidedEdgeFilter's one pass (streamed for large layers) against its rule per pixel, on
// images of the pool's shape and of others: 0 outside the region and in the north and south
// lines, the west and east columns copied, inner pixels kept where all four test points
// are above the background; layer 1 erased alike or copied inside the region.
TEST_P(FastFormTest, MultiSidedEdgeFilterEqualsItsRuleOnEveryPixel) {
    ImageData* inputs[] = {Rough(64, 48, 9, 2), Rough(64, 48, 10, 2), Rough(133, 41, 11, 1),
                           Rough(1031, 2100, 12, 2)};
    // The same four distances as in the ini text below, where they are written out; both have to
    // be changed together. They all differ, so swapped sides would show.
    const int N = 3, S = 2, W = 4, E = 1;
    for (int erase : {0, 1})
        for (int B : {15000, 65535}) {
            SCOPED_TRACE("erase " + std::to_string(erase) + " background " + std::to_string(B));
            auto node = Make<MultiSidedEdgeFilter>(
                    "[DualEnergy]\nEraseHighChannel=" + std::to_string(erase) +
                    "\n[MultiSidedEdgeFilter]\nBackgroundThreshold=" + std::to_string(B) +
                    "\n[Erase]\nNorthFilterPixels=3\nSouthFilterPixels=2\n"
                    "WestFilterPixels=4\nEastFilterPixels=1\n");
            for (ImageData* in : inputs) {
                if (in->GetWidth() > 1000 && B == 65535) continue;  // one run streamed each
                const int32_t w = int32_t(in->GetWidth()), h = int32_t(in->GetLines());
                const bool two = in->GetLayers() == 2, both = two && erase;
                int32_t x0, y0, x1, y1;
                in->GetRegion(x0, y0, x1, y1);
                std::vector<uint16_t> expected(size_t(w) * h * in->GetLayers(), 0);
                const uint16_t* lo = in->GetLayer(0);
                const uint16_t* hi = two ? in->GetLayer(1) : nullptr;
                uint16_t* e1 = two ? expected.data() + size_t(w) * h : nullptr;
                for (int32_t y = y0; y <= y1; ++y)
                    for (int32_t x = x0; x <= x1; ++x) {
                        // A pixel of the high layer is copied before the north and south lines are
                        // left out, so without erasing it stays there. With erasing those lines
                        // are 0 in both layers.
                        const size_t i = size_t(y) * w + x;
                        if (two && !both) e1[i] = hi[i];
                        if (y < y0 + N || y > y1 - S) continue;
                        bool keep = true;
                        // Only pixels whose west and east points are in the region are tested;
                        // with W 4 and E 1 that is x0 + 4 to x1 - 1. The columns beside them keep
                        // their value untested.
                        if (x >= x0 + W && x <= x1 - E)
                            keep = lo[i - size_t(N) * w] > B && lo[i + size_t(S) * w] > B &&
                                   lo[i - W] > B && lo[i + E] > B;
                        expected[i] = keep ? lo[i] : 0;
                        if (both) e1[i] = keep ? hi[i] : 0;
                    }
                ExpectRule(*node, in, expected);
            }
        }
    EXPECT_GT(marking, runs / 2);
}

TEST_P(FastFormTest, PeakOperatorsInEveryModeRadiusAndRank) {
    // One image with one layer and one with two, in sizes that leave an incomplete vector at the
    // end of a line.
    ImageData* images[] = {Rough(133, 41, 1, 1), Rough(77, 37, 2, 2)};
    for (int mode = 0; mode <= 5; ++mode)
        for (int R : {1, 2, 6, 9})
            for (int contrasts : {1, 3, 8, 48})
                for (int peakVoid : {1, 2}) {
                    // The contrasts asked for run from a single passing test to 48, which is more
                    // than the small rings have. Both ends of the ranking and the ranks between
                    // them are covered for each mode and radius.
                    SCOPED_TRACE("mode " + std::to_string(mode) + " R " + std::to_string(R) +
                                 " contrasts " + std::to_string(contrasts) + " peak/void " +
                                 std::to_string(peakVoid));
                    auto node = Make<MorphPeak>(
                            "[MorphPeak]\nMinThreshold=1\nMode=" + std::to_string(mode) +
                            "\nRadius=" + std::to_string(R) +
                            "\nNumberOfContrasts=" + std::to_string(contrasts) + "\nPeakVoidMode=" +
                            std::to_string(peakVoid) + "\n" + Contrasts("", 300));
                    for (ImageData* in : images) ExpectFormsAgree(*node, in);
                }
    EXPECT_GT(marking, runs * 3 / 4);
}

TEST_P(FastFormTest, DualEnergyVoidsAndOtherRadii) {
    ImageData* in = Rough(101, 43, 3, 2);
    // The dual modes are tested with separate contrasts, 300 and 500, so that a fast form which
    // used one layer's setting for the other would differ.
    for (int dual = 1; dual <= 3; ++dual)
        for (int mode : {0, 1, 2, 5}) {
            SCOPED_TRACE("dual " + std::to_string(dual) + " mode " + std::to_string(mode));
            auto node = Make<MorphPeak>(
                    "[DualEnergy]\nMode=" + std::to_string(dual) +
                    "\n[MorphPeak]\nMinThreshold=1\nMATMinThreshold=1\nRadius=3\nMode=" +
                    std::to_string(mode) + "\nNumberOfContrasts=5\n" + Contrasts("", 300) +
                    Contrasts("MAT", 500));
            ExpectFormsAgree(*node, in);
        }
    // The voids are run through all the modes, with radius 7 as the first whose ring no longer has
    // all of its points.
    for (int mode = 0; mode <= 5; ++mode)
        for (int R : {2, 7})
            for (int contrasts : {3, 8, 30}) {
                SCOPED_TRACE("void mode " + std::to_string(mode) + " R " + std::to_string(R) +
                             " contrasts " + std::to_string(contrasts));
                auto node = Make<MorphVoid>("[MorphVoid]\nMinThreshold=1\nMode=" +
                                            std::to_string(mode) + "\nRadius=" + std::to_string(R) +
                                            "\nNumberOfContrasts=" + std::to_string(contrasts) +
                                            "\n" + Contrasts("", 300));
                ExpectFormsAgree(*node, in);
            }
    EXPECT_GT(marking, runs / 2);
}

// Mode 2 on voids, with S's own rule for pairs of two zeros (MorphPeak) and without it
// (MorphVoid), and on peaks (every pair needed with 8 contrasts at R 1 and 2): levels on
// and beside every bound the counts compare with (the minimum, the contrast above it, S plus
// the contrast, the top of the range) and many zeros, so that pairs with one and with two
// zero ends pass and fail, against the plain forms.
TEST_P(FastFormTest, PairsAtTheirBounds) {
    for (int minimum : {0, 1, 2500}) {
        const int K = 300, m = minimum;
        // Most levels sit one below, on and one above a bound. With K 300, 5000 against 5300 just
        // fails and against 5301 just passes. From 65236 on, S plus the contrast is beyond 65535,
        // where a 16-bit sum would wrap or stick.
        const std::vector<int> levels = {0,         1,         2,         K - 1,     K,
                                         K + 1,     m,         m + 1,     K + m - 1, K + m,
                                         K + m + 1, K + m + 2, 5000,      5300,      5301,
                                         65234,     65235,     65236,     65534,     65535};
        ImageData* in = Input(67, 45, 1);
        std::mt19937 random(uint32_t(41 + minimum));
        std::uniform_int_distribution<int> share(0, 99), pick(0, int(levels.size()) - 1);
        for (uint32_t i = 0; i < 67 * 45; ++i)
            in->GetLayer(0)[i] = uint16_t(share(random) < 35 ? 0 : levels[size_t(pick(random))]);
        // Peaks at and beside K + minimum amid ones (the rings of R 1 and 2) with a pair of
        // zeros across them: S's own rule for that pair decides.
        for (int spot = 0; spot < 6; ++spot) {
            const int x = 8 + 10 * spot, y = 10 + 20 * (spot % 2);
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    in->GetLayer(0)[(y + dy) * 67 + x + dx] = uint16_t(dy == 0 && dx != 0 ? 0 : 1);
            // The centre exceeds the minimum by 299, 300 and 301 in turn, so it is one short of,
            // on and one above the contrast when the zeros are read as the minimum.
            in->GetLayer(0)[y * 67 + x] = uint16_t(K + m - 1 + spot % 3);
        }
        in->SetRegion(1, 1, 65, 43);
        for (int R : {1, 2, 3, 6})
            for (int contrasts : {1, 3, 8})
                for (const int kind : {0, 1, 2}) {  // voids, a void frame, peaks
                    const std::string settings =
                            "MinThreshold=" + std::to_string(minimum) + "\nMode=2\nRadius=" +
                            std::to_string(R) + "\nNumberOfContrasts=" + std::to_string(contrasts) +
                            "\n" + Contrasts("", K);
                    const bool frame = kind == 1;
                    SCOPED_TRACE(std::string(frame ? "MorphVoid " : "MorphPeak ") +
                                 (kind == 2 ? "peaks " : "") + settings);
                    // The two branches have to give one type, so the void node is converted to a
                    // pointer to its base class by hand.
                    auto node = frame ? std::unique_ptr<MorphPeak>(
                                                Make<MorphVoid>("[MorphVoid]\n" + settings))
                                      : Make<MorphPeak>("[MorphPeak]\nPeakVoidMode=" +
                                                        std::string(kind == 2 ? "1" : "2") + "\n" +
                                                        settings);
                    ExpectFormsAgree(*node, in);
                }
    }
    EXPECT_GT(marking, runs * 3 / 4);
}

// Rings of R 4 to 6 whose passing points lie in as few of the ring's runs (its four sides
// in eight runs of R points, a corner at the end of each) as a pixel can pass with, or one
// point short: whole runs, then the rest at one end of one more; for the pair modes a point's
// opposite too. A flat surrounding fails every test, S is the surrounding's value; the
// passing points are far below it for peaks and far above it for voids, some of them 0 (read
// as the minimum or failing, missing in mode 2). Mode 2's voids also beside the top, where
// only pairs of zeros pass, by S's own rule. Against the plain forms.
TEST_P(FastFormTest, RingRunsAtTheirBounds) {
    const int K = 300;
    for (int R : {4, 5, 6}) {
        // Run j's points: the top line's two halves, the right side's, the bottom line's and
        // the left side's, each running to a corner; run j + 4 is opposite run j.
        auto point = [R](int run, int k) {
            // Runs 0 to 3 go along the top line and down the right side, and 4 to 7 are their
            // mirror images. For R 4 run 2 starts at the corner (4, -4), and run 6 at (-4, 4).
            // Together the eight runs have each of the 8R points once.
            const int m = run % 2, side = run / 2 % 2, sign = run < 4 ? 1 : -1;
            const int along = -R + m * R + k;  // -R .. R - 1
            const int dx = side == 0 ? along : R, dy = side == 0 ? -R : along;
            return std::pair<int, int>(sign * dx, sign * dy);
        };
        // The centres are 2R + 3 apart and a ring is 2R + 1 wide, so two columns or lines stay
        // free and no centre's points fall on a neighbour's ring. Ten by five gives 50
        // arrangements in one picture.
        const int step = 2 * R + 3, across = 10, down = 5;
        const uint32_t width = uint32_t(step * across + 2), lines = uint32_t(step * down + 2);
        for (int mode = 0; mode <= 4; ++mode)
            for (int contrasts : {R + 1, 8})
                for (int kind = 0; kind < (mode == 2 ? 3 : 2); ++kind) {
                    // Kind 0 is peaks and kind 1 voids in a surrounding of 20000. Kind 2 exists in
                    // mode 2 only: at 65400 a ring point would need more than 65700, which 16 bits
                    // cannot hold, so only pairs of zeros can pass.
                    const int peakVoid = kind == 0 ? 1 : 2, flat = kind == 2 ? 65400 : 20000;
                    const bool singles = mode == 1 || mode == 4;
                    // The number of ring points that must pass: one per contrast where points are
                    // tested singly, two where they are tested in pairs.
                    const int points = singles ? contrasts : 2 * contrasts;
                    ImageData* in = Input(width, lines, 1);
                    uint16_t* p = in->GetLayer(0);
                    std::fill_n(p, size_t(width) * lines, uint16_t(flat));
                    std::mt19937 random(uint32_t(R * 1000 + mode * 100 + contrasts * 3 + kind));
                    for (int c = 0; c < across * down; ++c) {
                        const int cx = step / 2 + 1 + step * (c % across);
                        const int cy = step / 2 + 1 + step * (c / across);
                        auto pass = [&](int dx, int dy) {
                            // About every fourth passing point is 0; for kind 2 they all are. The
                            // others are 1000 below or 40000 above the surrounding of 20000, far
                            // beyond the contrast.
                            const bool zero = kind == 2 || random() % 4 == 0;
                            p[size_t(cy + dy) * width + size_t(cx + dx)] =
                                    uint16_t(zero            ? 0
                                             : peakVoid == 1 ? 1000
                                                             : 40000);
                        };
                        int order[8] = {0, 1, 2, 3, 4, 5, 6, 7};
                        // For pairs only the first four runs are drawn, since the opposite four
                        // are set along with them. Drawing from all eight could pick a run and its
                        // opposite and count the same pairs twice.
                        std::shuffle(order, order + (singles ? 8 : 4), random);
                        // Every third centre gets one test fewer than needed, a point or a pair,
                        // and so must fail by the narrowest margin.
                        int left = points - (c % 3 == 0 ? (singles ? 1 : 2) : 0);
                        const int perRun = singles ? R : 2 * R;
                        for (int r = 0; left > 0; ++r) {
                            // Fills whole runs first. For R 4 with pairs and 5 contrasts there are
                            // 10 points to set: the first turn sets 4 pairs and leaves 2, the
                            // second sets a single pair at one end of the next run.
                            const int n = std::min(left, perRun) / (singles ? 1 : 2);
                            const bool fromEnd = random() % 2 == 0;
                            for (int i = 0; i < n; ++i) {
                                const auto [dx, dy] = point(order[r], fromEnd ? R - 1 - i : i);
                                pass(dx, dy);
                                if (!singles) pass(-dx, -dy);
                            }
                            left -= singles ? n : 2 * n;
                        }
                    }
                    // The region is the whole image here, so the ring of the outermost centres
                    // lies inside it.
                    in->SetRegion(0, 0, int32_t(width) - 1, int32_t(lines) - 1);
                    const std::string settings =
                            "MinThreshold=1\nMode=" + std::to_string(mode) +
                            "\nRadius=" + std::to_string(R) +
                            "\nNumberOfContrasts=" + std::to_string(contrasts) + "\n" +
                            Contrasts("", K);
                    SCOPED_TRACE("R " + std::to_string(R) + " mode " + std::to_string(mode) +
                                 " contrasts " + std::to_string(contrasts) + " peak/void " +
                                 std::to_string(peakVoid) + " surrounding " + std::to_string(flat));
                    auto node = Make<MorphPeak>("[MorphPeak]\nPeakVoidMode=" +
                                                std::to_string(peakVoid) + "\n" + settings);
                    ExpectFormsAgree(*node, in);
                }
    }
    EXPECT_GT(marking, runs * 3 / 4);
}

// The average's ring sums against S: ring values about a multiple of 256 (so that their
// low bytes' sum takes its extremes) with peaks and voids the contrast and a step or two
// away, so that many means lie on and beside S's distance of the contrast and the high
// bytes alone nearly decide; with rings of 8, 16 and 32 values and one of 24, peaks, voids
// and a void frame, zeros read as a minimum far off and as one at the lowest void, against the
// plain forms.
TEST_P(FastFormTest, AverageAtItsBounds) {
    // c is 9728, that is 38 * 256. Values just below it have low bytes of 254 and 255, values from
    // it on 0 and 1, so a small step changes the high byte.
    const int K = 300, c = 0x2600;
    ImageData* in = Input(97, 61, 1);
    std::mt19937 random(53);
    std::uniform_int_distribution<int> share(0, 99), step(-2, 1), off(-1, 2);
    for (uint32_t i = 0; i < 97 * 61; ++i) {
        const int r = share(random);
        // Most values lie from c - 2 to c + 1. The peaks and voids are 299 to 302 away from c, so
        // the difference from the mean falls just short of, on or just above the contrast of 300.
        in->GetLayer(0)[i] = uint16_t(r < 1    ? 0
                                      : r < 5 ? c + K + off(random)
                                      : r < 9 ? c - K - off(random)
                                               : c + step(random));
    }
    // Flat patches with S on and beside the bound in their middle: voids amid values whose
    // low bytes are all 255 and peaks amid ones whose low bytes are all 0, where the high
    // bytes' bound is met exactly.
    const int spots[4][2] = {{c - 1, c - 2 - K}, {c - 1, c - 1 - K}, {c, c + K + 1}, {c, c + K}};
    for (int k = 0; k < 8; ++k) {
        // The patches are 9 x 9, so the rings of all four radii lie in them and their mean is
        // exactly the patch's value. They are 12 columns apart; the last covers columns 86 to 94
        // of 97.
        const int x = 6 + 12 * k, y = k % 2 ? 48 : 10;
        for (int dy = -4; dy <= 4; ++dy)
            for (int dx = -4; dx <= 4; ++dx)
                in->GetLayer(0)[(y + dy) * 97 + x + dx] =
                        uint16_t(spots[k % 4][dx == 0 && dy == 0 ? 1 : 0]);
    }
    in->SetRegion(1, 1, 95, 59);
    for (int R : {1, 2, 3, 4})
        for (int minimum : {1, c - K - 2})
            for (const int kind : {0, 1, 2}) {  // peaks, voids, a void frame
                const std::string settings = "MinThreshold=" + std::to_string(minimum) +
                                             "\nMode=5\nRadius=" + std::to_string(R) + "\n" +
                                             Contrasts("", K);
                SCOPED_TRACE(std::string(kind == 2 ? "MorphVoid " : "MorphPeak ") +
                             (kind == 1 ? "voids " : "") + settings);
                auto node = kind == 2 ? std::unique_ptr<MorphPeak>(
                                                Make<MorphVoid>("[MorphVoid]\n" + settings))
                                      : Make<MorphPeak>("[MorphPeak]\nPeakVoidMode=" +
                                                        std::string(kind == 1 ? "2" : "1") +
                                                        "\n" + settings);
                ExpectFormsAgree(*node, in);
            }
    EXPECT_GT(marking, runs * 3 / 4);
}

// From R 3 on the ring lines come from a window of copies (coded for the comparisons where
// the vectors allow): on an image tall enough that the window moves its last lines to its
// start several times, every operator on peaks and voids, with a minimum below and above
// the dark pixels (zeros read as it), and the peak removal, against the plain forms.
TEST_P(FastFormTest, RingWindowOverManyLines) {
    // 300 lines against a ring of at most 19, so lines are brought into the window and pushed out
    // many times. The narrow width keeps the many cases quick.
    ImageData* in = Rough(77, 300, 13, 1);
    for (int mode = 0; mode <= 4; ++mode)
        for (int R : {3, 9})
            for (int minimum : {1, 2500})
                for (const bool voids : {false, true}) {
                    const std::string section = voids ? "MorphVoid" : "MorphPeak";
                    SCOPED_TRACE(section + " mode " + std::to_string(mode) + " R " +
                                 std::to_string(R) + " minimum " + std::to_string(minimum));
                    const std::string ini = "[" + section + "]\nMinThreshold=" +
                                            std::to_string(minimum) + "\nMode=" +
                                            std::to_string(mode) + "\nRadius=" +
                                            std::to_string(R) + "\nNumberOfContrasts=8\n" +
                                            Contrasts("", 300);
                    std::unique_ptr<MorphPeak> node;
                    if (voids)
                        node = Make<MorphVoid>(ini);
                    else
                        node = Make<MorphPeak>(ini);
                    ExpectFormsAgree(*node, in);
                }
    EXPECT_GT(marking, runs * 3 / 4);
    for (int R : {3, 9}) {
        SCOPED_TRACE("removal R " + std::to_string(R));
        // The removal uses the same rings but outputs the input with holes, so it is compared
        // apart from the peak nodes and does not need the count of marked runs.
        auto node = Make<MorphPeakFilter>(
                "[MorphPeakFilter]\nMinThreshold=1000\nMaxThreshold=60000\nRadius=" +
                std::to_string(R) + "\nNumPtPairs=3\n" + Contrasts("", 300));
        ExpectFormsAgree(*node, in);
    }
}

// Single points on a coded window (R 3 on) choose their output from the ring's values
// themselves: on a few levels 300 apart (the contrast), so that ring values lie exactly at
// S's distance of the contrast and tie with each other, with zeros that read as a minimum
// which passes or does not, every rank up to and past half the tests, peaks and voids.
TEST_P(FastFormTest, SinglePointsRankedAtTheContrast) {
    ImageData* in = Input(71, 64, 1);
    std::mt19937 random(29);
    std::uniform_int_distribution<int> level(0, 7), share(0, 99);
    for (uint32_t i = 0; i < 71 * 64; ++i) {
        const int r = share(random);
        // The levels are 6000 to 8100 in steps of 300. Two levels one step apart differ by exactly
        // the contrast and must not pass; two steps apart they do. With so few levels many ring
        // points share a value, which tests the ranking of ties.
        in->GetLayer(0)[i] = uint16_t(r < 5 ? 0 : r < 10 ? 9000 : 6000 + 300 * level(random));
    }
    in->SetRegion(2, 1, 69, 62);
    for (int mode : {1, 4})
        for (int R : {3, 6, 9})
            for (int contrasts : {1, 2, 5, 12, 13, 14, 24, 25, 40})
                for (int minimum : {1, 6000})
                    for (const bool voids : {false, true}) {
                        const std::string settings =
                                "MinThreshold=" + std::to_string(minimum) +
                                "\nMode=" + std::to_string(mode) +
                                "\nRadius=" + std::to_string(R) +
                                "\nNumberOfContrasts=" + std::to_string(contrasts) + "\n" +
                                Contrasts("", 300);
                        SCOPED_TRACE(std::string(voids ? "voids " : "peaks ") + settings);
                        auto node = voids ? std::unique_ptr<MorphPeak>(
                                                    Make<MorphVoid>("[MorphVoid]\n" + settings))
                                          : Make<MorphPeak>("[MorphPeak]\n" + settings);
                        ExpectFormsAgree(*node, in);
                    }
    EXPECT_GT(marking, runs * 3 / 4);
}

// The peak nodes' and the line-average threshold's outputs in the pool's shape come back
// holding an earlier picture: each must write every pixel of every layer, so its output is
// the same over free images filled with zeros as over ones filled with anything else;
// released, they come back 0 to other getters.
TEST_P(FastFormTest, PeakNodesWriteEveryPixelOverEarlierPictures) {
    ImageData* in = Rough(64, 48, 11, 2);
    ImageData model(nullptr, 64, 48, 2);
    auto fillFree = [&](uint16_t value) {
        std::vector<ImageData*> taken;
        // All the free images are taken before the first is given back. Released one by one, the
        // same image could be handed out again and the others would keep their old contents.
        for (int n = core.pools.Images().GetFreeCount(); n > 0; --n) {
            ImageData* image = core.pools.GetImageLikeToFill(model);
            ASSERT_NE(image, nullptr);
            for (uint32_t layer = 0; layer < 2; ++layer)
                std::fill_n(image->GetLayer(layer), 64 * 48, value);
            taken.push_back(image);
        }
        for (ImageData* image : taken) image->Release();
    };
    auto expectWhole = [&](ImageFilter& node) {
        for (const bool plain : {true, false}) {
            node.SetPlainForm(plain);
            std::vector<uint16_t> first;
            for (const uint16_t value : {uint16_t(0), uint16_t(0x5A5A), uint16_t(65535)}) {
                // The last output is released before the filling, so that it becomes a free image
                // too and gets the new value.
                capture->Drop();
                fillFree(value);
                ImageData* out = Run(node, in);
                ASSERT_NE(out, nullptr);
                ++runs;
                // The result over zeros is the reference. A pixel that the node does not write
                // keeps the filling, 23130 or 65535, and differs from it in the later turns.
                if (value == 0) {
                    first = Pixels(*out);
                    marking += std::any_of(first.begin(), first.begin() + 64 * 48,
                                           [](uint16_t v) { return v; });
                } else {
                    SCOPED_TRACE("free images filled with " + std::to_string(value));
                    ExpectSamePixels(first, Pixels(*out), 64);
                }
            }
        }
    };
    const std::string templates[] = {"", "[Templates]\nT=x\n[T]\nLeft=9\nTop=4\nRight=50\n"};
    for (const std::string& layout : templates)
        for (int offset : {-300, 1500}) {
            SCOPED_TRACE("line average offset " + std::to_string(offset) + " " + layout);
            std::string ini = "[Threshold]\n";
            for (const char* p : {"0", "50", "100"})
                ini += std::string("AverageOffset") + p +
                       "PercentValue=" + std::to_string(offset) + "\n";
            auto lineAverage = Make<GreaterThanLineAvg>(ini + layout);
            expectWhole(*lineAverage);
        }
    // Radius 9 needs 19 lines and columns; within the 64 x 48 image and its template this leaves a
    // wide frame, the part a pass over the inner pixels is most likely to leave unwritten.
    for (const std::string& layout : templates)
        for (int R : {1, 2, 9}) {
            for (int mode = 0; mode <= 5; ++mode)
                for (int dual = 0; dual <= 3; ++dual) {
                    SCOPED_TRACE("R " + std::to_string(R) + " mode " + std::to_string(mode) +
                                 " dual " + std::to_string(dual) + " " + layout);
                    const std::string ring = "Mode=" + std::to_string(mode) +
                                             "\nRadius=" + std::to_string(R) +
                                             "\nMinThreshold=1\nNumberOfContrasts=5\n";
                    const std::string energy = "[DualEnergy]\nMode=" + std::to_string(dual) + "\n";
                    auto peaks = Make<MorphPeak>(energy + "[MorphPeak]\nMATMinThreshold=1\n" +
                                                 ring + Contrasts("", 300) +
                                                 Contrasts("MAT", 500) + layout);
                    expectWhole(*peaks);
                    auto voids = Make<MorphVoid>(energy + "[MorphVoid]\n" + ring +
                                                 Contrasts("", 300) + layout);
                    expectWhole(*voids);
                }
            for (int erase : {0, 1}) {
                SCOPED_TRACE("removal R " + std::to_string(R) + " erase " +
                             std::to_string(erase) + " " + layout);
                auto removal = Make<MorphPeakFilter>(
                        "[DualEnergy]\nEraseHighChannel=" + std::to_string(erase) +
                        "\n[MorphPeakFilter]\nMinThreshold=1000\nMaxThreshold=60000\nRadius=" +
                        std::to_string(R) + "\nNumPtPairs=3\n" + Contrasts("", 300) + layout);
                expectWhole(*removal);
            }
        }
    // Only the turn over zeros can raise the count, one in three runs. More than a sixth therefore
    // means that more than half of the compared results mark something.
    EXPECT_GT(marking, runs / 6);
    ExpectFreeImagesEmptied();
}

// On a layer too large for the caches the removal's pass copies the high layer past them:
// whole, beside the same removal as the plain form's.
TEST_P(FastFormTest, PeakRemovalOfALargeImageKeepsItsHighLayer) {
    ImageData* in = Rough(1031, 2100, 12, 2);
    auto node = Make<MorphPeakFilter>("[MorphPeakFilter]\nMinThreshold=1000\nMaxThreshold=60000\n"
                                      "Radius=2\nNumPtPairs=3\n" +
                                      Contrasts("", 300));
    ExpectFormsAgree(*node, in);
    // Runs once more in the fast form, which the comparison above leaves set. The layers can then
    // be compared with the input itself, and not just with the plain form.
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    const size_t n = size_t(in->GetWidth()) * in->GetLines();
    EXPECT_TRUE(std::equal(in->GetLayer(1), in->GetLayer(1) + n, out->GetLayer(1)));
    // Layer 0 has to differ from the input, or the node might have copied both layers and removed
    // nothing.
    EXPECT_FALSE(std::equal(in->GetLayer(0), in->GetLayer(0) + n, out->GetLayer(0)));
}

TEST_P(FastFormTest, PeakRemovalWithBothLayersAndOverlay) {
    ImageData* in = Rough(133, 41, 4, 2);
    for (int R : {1, 2, 6, 9})
        for (int need : {0, 1, 4, 8, 24, 25})
            for (int erase : {0, 1}) {
                SCOPED_TRACE("R " + std::to_string(R) + " pairs " + std::to_string(need) +
                             " erase " + std::to_string(erase));
                auto node = Make<MorphPeakFilter>(
                        "[DualEnergy]\nEraseHighChannel=" + std::to_string(erase) +
                        "\n[MorphPeakFilter]\nMinThreshold=1000\nMaxThreshold=60000\nRadius=" +
                        std::to_string(R) + "\nNumPtPairs=" + std::to_string(need) + "\n" +
                        Contrasts("", 300));
                // FilterRect is called directly here, without a run of the node that would prepare
                // the ring, so it has to be built for this width first.
                node->BuildRing(in->GetWidth());
                // The same rectangle as the region that the picture has, 133 - 2 = 131 and 41 - 3
                // = 38.
                const Rect r{3, 2, 131, 38};
                std::vector<uint16_t> expected;
                for (bool plain : {true, false}) {
                    ImageData* out = Input(133, 41, 2);
                    ImageData* overlay = Input(133, 41, 2);
                    node->SetPlainForm(plain);
                    node->FilterRect(in, out, r, overlay);
                    std::vector<uint16_t> all = Pixels(*out), marks = Pixels(*overlay);
                    // Output and overlay are joined into one list, so a pixel removed without its
                    // mark, or marked without being removed, shows as a difference too. Lines from
                    // 82 on in a message belong to the overlay.
                    all.insert(all.end(), marks.begin(), marks.end());
                    if (plain)
                        expected = all;
                    else
                        ExpectSamePixels(expected, all, 133);
                }
            }
}

TEST_P(FastFormTest, DirectedPeaksAndVoidsInEveryDirection) {
    ImageData* images[] = {Rough(133, 41, 7, 1), Rough(45, 23, 8, 1)};
    // The indices give the radii 1, 1, 2, 3 and 5, with 1 or 3 points per side at the smallest and
    // 7 at the others.
    for (int r : {0, 1, 5, 9, 17})
        for (int direction = 0; direction <= 3; ++direction)
            for (int mode : {1, 2}) {
                SCOPED_TRACE("r " + std::to_string(r) + " direction " +
                             std::to_string(direction) + " mode " + std::to_string(mode));
                auto node = Make<DirectedMorphPeak>(
                        "[DirectedMorphPeak]\nMinThreshold=1000\nMaxThreshold=60000\nMode=" +
                        std::to_string(mode) + "\nDirection=" + std::to_string(direction) +
                        "\nRadiusAndPairs=" + std::to_string(r) + "\n" + Contrasts("", 300));
                for (ImageData* in : images) ExpectFormsAgree(*node, in);
            }
    EXPECT_GT(marking, runs / 2);
}

// Without templates the fast form writes every pixel of every layer itself (layer 1 is 0),
// streamed for large layers: the pool's images come back holding an earlier picture here.
// With templates it tests each rectangle, one narrower than a vector, some just high enough.
TEST_P(FastFormTest, DirectedWritesEveryPixelAsThePlainForm) {
    ImageData* images[] = {Rough(64, 48, 11, 2), Rough(133, 41, 12, 2), Rough(1031, 2100, 13, 2)};
    // C, D and E are just as high as the masks of radius 5, 3 and 1 north-south.
    const std::string layouts[] = {"", "[Templates]\nA=a\nB=b\nC=c\nD=d\nE=e\n"
                                       "[A]\nLeft=10\nTop=5\nRight=90\nBottom=30\n"
                                       "[B]\nLeft=50\nTop=1\nRight=51\nBottom=40\n"
                                       "[C]\nLeft=20\nTop=8\nRight=60\nBottom=18\n"
                                       "[D]\nLeft=70\nTop=20\nRight=120\nBottom=26\n"
                                       "[E]\nLeft=3\nTop=32\nRight=40\nBottom=34\n"};
    // Every free image of the pool's shape holding a picture of ones.
    auto soil = [&] {
        // Outputs still held would escape the filling, so they are released before the free images
        // are counted. Ones are used because a pixel left unwritten then differs from the expected
        // 0.
        capture->Drop();
        ImageData model(nullptr, 64, 48, 2);
        std::vector<ImageData*> taken;
        for (int n = core.pools.Images().GetFreeCount(); n > 0; --n) {
            ImageData* image = core.pools.GetImageLikeToFill(model);
            ASSERT_NE(image, nullptr);
            for (uint32_t layer = 0; layer < 2; ++layer)
                std::fill_n(image->GetLayer(layer), 64 * 48, uint16_t(1));
            taken.push_back(image);
        }
        for (ImageData* image : taken) image->Release();
    };
    for (int r : {0, 9, 14})
        for (int direction : {0, 1, 3})
            for (int mode : {1, 2})
                for (const std::string& layout : layouts) {
                    SCOPED_TRACE("r " + std::to_string(r) + " direction " +
                                 std::to_string(direction) + " mode " + std::to_string(mode) +
                                 (layout.empty() ? "" : " templates"));
                    auto node = Make<DirectedMorphPeak>(
                            "[DirectedMorphPeak]\nMinThreshold=1000\nMaxThreshold=60000\nMode=" +
                            std::to_string(mode) + "\nDirection=" + std::to_string(direction) +
                            "\nRadiusAndPairs=" + std::to_string(r) + "\n" + Contrasts("", 300) +
                            layout);
                    for (ImageData* in : images) {
                        // One large image, streamed, for each mode.
                        if (in->GetWidth() > 1000 && (r != 9 || direction != 0 || !layout.empty()))
                            continue;
                        node->SetPlainForm(true);
                        ImageData* plain = Run(*node, in);
                        ASSERT_NE(plain, nullptr);
                        // The pixels are copied before the free images are soiled, since that
                        // releases the plain output and overwrites it with ones.
                        const std::vector<uint16_t> expected = Pixels(*plain);
                        ++runs;
                        marking += std::any_of(expected.begin(),
                                               expected.begin() + in->GetWidth() * in->GetLines(),
                                               [](uint16_t v) { return v; });
                        // Only images of 64 x 48 with two layers are filled. For the other sizes
                        // this step changes nothing and the two forms are simply compared.
                        soil();
                        node->SetPlainForm(false);
                        ImageData* fast = Run(*node, in);
                        ASSERT_NE(fast, nullptr);
                        ExpectSamePixels(expected, Pixels(*fast), in->GetWidth());
                    }
                }
    EXPECT_GT(marking, runs / 2);
}

// Windows whose histograms are sums of cells: the same thresholds (also where two classes
// share the peak, which small windows make common), the same traces, the same pixels; with
// overlapping templates and a rectangle narrower than its windows.
TEST_P(FastFormTest, AdaptiveWindowsByCells) {
    ImageData* in = Rough(133, 41, 5, 2);
    std::mt19937 random(6);
    std::uniform_int_distribution<int> high(0, 1100);
    // The high layer is rewritten with at most 550 + 132 * 4 = 1078, rising from left to right.
    // Its histogram is thus short and differs from window to window.
    for (uint32_t i = 0; i < 133 * 41; ++i)
        in->GetLayer(1)[i] = uint16_t(std::min(1100, high(random) / 2 + int(i % 133) * 4));
    const std::string layouts[] = {"", "[Templates]\nA=a\nB=b\n[A]\nLeft=10\nTop=5\nRight=90\n"
                                       "Bottom=30\n[B]\nLeft=50\nTop=1\nRight=51\nBottom=40\n"};
    for (int windows : {1, 9, 25})
        for (int mode = 0; mode <= 3; ++mode)
            for (const std::string& layout : layouts) {
                SCOPED_TRACE("windows " + std::to_string(windows) + " mode " +
                             std::to_string(mode) + (layout.empty() ? "" : " templates"));
                auto node = Make<AdaptiveGreaterThan>(
                        "[TessaroNode]\nVerbose=1\n[AdaptiveGreaterThan]\nNumWindows=" +
                        std::to_string(windows) + "\nMode=" + std::to_string(mode) + "\n" + layout);
                for (double sensitivity : {0.0, 40.0, 100.0}) {
                    node->SetSensitivity(sensitivity);
                    // Cleared before each of the two runs, so that the lists of trace lines hold
                    // one run each and can be compared whole and in order.
                    testsupport::ClearAll();
                    node->SetPlainForm(true);
                    ImageData* plain = Run(*node, in);
                    ASSERT_NE(plain, nullptr);
                    const std::vector<uint16_t> expected = Pixels(*plain);
                    const std::vector<std::string> traces = testsupport::TraceLines();
                    // Both thresholds are kept before the fast run replaces them. Equal pixels
                    // alone would not prove them equal, as a slightly different threshold may
                    // separate the same pixels.
                    const uint16_t t = node->GetThreshold(), ht = node->GetMatThreshold();
                    testsupport::ClearAll();
                    node->SetPlainForm(false);
                    ImageData* fast = Run(*node, in);
                    ASSERT_NE(fast, nullptr);
                    ExpectSamePixels(expected, Pixels(*fast), 133);
                    EXPECT_EQ(testsupport::TraceLines(), traces);
                    EXPECT_EQ(node->GetThreshold(), t);
                    EXPECT_EQ(node->GetMatThreshold(), ht);
                    ++runs;
                    marking += std::any_of(expected.begin(), expected.begin() + 133 * 41,
                                           [](uint16_t v) { return v; });
                }
            }
    EXPECT_GT(marking, runs / 2);
}

// The nodes whose lines go in bands: the plain form on one thread, the fast one in three
// bands (at R 9 narrower than the ring), pixel for pixel in every layer.
TEST_P(FastFormTest, BandedNodesEqualThePlainForms) {
    // The smaller image has 23 lines, so a third of it is less than the 19 lines a ring of radius
    // 9 spans. Each band must then read lines that belong to the others.
    ImageData* images[] = {Rough(133, 61, 9, 2), Rough(45, 23, 10, 2)};
    auto expectBandsAgree = [&](ImageFilter& node) {
        for (ImageData* in : images) {
            node.SetPlainForm(true);
            ImageData* plain = Run(node, in);
            ASSERT_NE(plain, nullptr);
            const std::vector<uint16_t> expected = Pixels(*plain);
            ++runs;
            marking += std::any_of(expected.begin(),
                                   expected.begin() + in->GetWidth() * in->GetLines(),
                                   [](uint16_t v) { return v; });
            node.SetPlainForm(false);
            // The threads are set up only after the plain run, so the reference is made without
            // them. The scope ends with this turn of the loop, before the next image's plain run.
            filtertest::BandThreads threads;
            LineBands::Scope bands(&threads);
            ImageData* fast = Run(node, in);
            ASSERT_NE(fast, nullptr);
            ExpectSamePixels(expected, Pixels(*fast), in->GetWidth());
        }
    };
    for (int mode = 0; mode <= 5; ++mode)
        for (int R : {2, 9})
            for (int dual : {0, 3}) {
                SCOPED_TRACE("peak mode " + std::to_string(mode) + " R " + std::to_string(R) +
                             " dual " + std::to_string(dual));
                auto node = Make<MorphPeak>(
                        "[DualEnergy]\nMode=" + std::to_string(dual) +
                        "\n[MorphPeak]\nMinThreshold=1\nMATMinThreshold=1\nMode=" +
                        std::to_string(mode) + "\nRadius=" + std::to_string(R) +
                        "\nNumberOfContrasts=8\n" + Contrasts("", 300) + Contrasts("MAT", 500));
                expectBandsAgree(*node);
                SCOPED_TRACE("void");
                auto voids = Make<MorphVoid>(
                        "[DualEnergy]\nMode=" + std::to_string(dual == 0 ? 0 : 2) +
                        "\n[MorphVoid]\nMinThreshold=1\nMode=" + std::to_string(mode) +
                        "\nRadius=" + std::to_string(R) + "\nNumberOfContrasts=8\n" +
                        Contrasts("", 300));
                expectBandsAgree(*voids);
            }
    for (int mode = 0; mode <= 3; ++mode) {
        SCOPED_TRACE("greater than mode " + std::to_string(mode));
        // Only the 50 % stops are set, and they decide at the default sensitivity; the upper
        // bounds stay at their defaults.
        auto node = Make<GreaterThan>("[DualEnergy]\nMode=" + std::to_string(mode) +
                                      "\n[Threshold]\nMinThreshold50PercentValue=15000\n"
                                      "[MATThreshold]\nMATMinThreshold50PercentValue=18000\n");
        expectBandsAgree(*node);
    }
    for (int r : {1, 3}) {
        SCOPED_TRACE("edge radius " + std::to_string(r));
        auto node = Make<EdgeDetect>(
                "[EdgeDetect]\nMaxThresholdMinStop=65535\nMaxThresholdMaxStop=65535\n"
                "MaxThreshold50PercentValue=65535\nRadiusMaxStop=5\nRadius50PercentValue=" +
                std::to_string(r) + "\nContrastMaxStop=5000\nContrast50PercentValue=500\n");
        expectBandsAgree(*node);
    }
    for (int erase : {0, 1}) {
        SCOPED_TRACE("multi-sided edge, erase high " + std::to_string(erase));
        // Four different distances, up to 3 lines north and 2 south, so at a band's edge the test
        // points lie in the bands before and after it.
        auto node = Make<MultiSidedEdgeFilter>(
                "[DualEnergy]\nEraseHighChannel=" + std::to_string(erase) +
                "\n[MultiSidedEdgeFilter]\nBackgroundThreshold=15000\n[Erase]\n"
                "NorthFilterPixels=3\nSouthFilterPixels=2\n"
                "WestFilterPixels=4\nEastFilterPixels=1\n");
        expectBandsAgree(*node);
    }
    EXPECT_GT(marking, runs / 2);
}

// The value 0 stands for the portable loops, which run on each processor; the wider ones are
// skipped where they do not exist. So at least one case of each test is carried out.
INSTANTIATE_TEST_SUITE_P(Widths, FastFormTest, ::testing::Values(512, 256, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must differ: Bits512, Bits256 and Bits0.
                             return "Bits" + std::to_string(info.param);
                         });

}  // namespace
