// The shutter detection's numbers on made profiles: plateaus and step positions, the missing
// steps filled in, the shutter told by its step pattern, and the detector window for the
// X-ray signal beside the ignore zones.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LineScopeLib/shutter/ShutterPositionGraph.h"
#include "LineScopeLib/shutter/ShutterProfile.h"
#include "platform/ui/UiTest.h"

namespace {

using shutter::ProfileAnalysis;

struct Plateau {
    double width;
    int value;
};

// Samples every `step` position units through the plateaus, each at its value.
std::vector<shutter::Sample> Profile(const std::vector<Plateau>& plateaus, double step) {
    std::vector<shutter::Sample> samples;
    double position = 0, end = 0;
    for (const Plateau& p : plateaus) {
        end += p.width;
        for (; position < end - 1e-9; position += step)
            samples.push_back({position, uint16_t(p.value)});
    }
    return samples;
}

struct Logged {
    std::vector<std::string> lines;
    shutter::LogFn Fn() {
        return [this](const std::string& l) { lines.push_back(l); };
    }
};

// A servo shutter (revolutions) with the dark lead position and six steps of 2 revs.
std::vector<Plateau> ServoSteps(std::vector<int> values) {
    std::vector<Plateau> p{{1.5, 1000}};
    for (int v : values) p.push_back({2.0, v});
    p.push_back({1.0, 1000});  // the far end, dark: closes the last step's plateau
    return p;
}

TEST(ShutterProfile, AProfileWithoutJumpsHasNoStepAndNoShutter) {
    ProfileAnalysis a(false);
    a.Samples() = Profile({{10, 30000}}, 0.01);
    Logged log;
    a.Analyse(log.Fn());
    EXPECT_TRUE(a.Segments().empty());
    EXPECT_TRUE(a.Steps().empty());
    EXPECT_EQ(a.ShutterPattern(log.Fn()), shutter::kUnknown);
    EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR: Could not identify shutter!"});
}

// Seven positions: the lead position half a step before the first plateau's end, then the
// centres of the steps; the pattern of steps 3 to 6 names the shutter.
TEST(ShutterProfile, StepsAndTheFourPatterns) {
    const struct {
        std::vector<int> values;  // steps 1 to 6
        int pattern;
        const char* line;
    } cases[] = {
            {{60000, 30000, 20000, 40000, 10000, 50000}, shutter::kNormalOperation,
             "ShutterPattern: 1010 (GV5-Normal-Operation-Shutter) "},
            {{60000, 40000, 30000, 20000, 30000, 40000}, shutter::kNormalOperation,
             "ShutterPattern: 1100 (GV7-Normal-Operation-Shutter) "},
            {{60000, 50000, 40000, 30000, 20000, 10000}, shutter::kCLShutter,
             "ShutterPattern: 1111 (30/60/90 CL-Shutter) "},
            {{60000, 50000, 40000, 45000, 50000, 55000}, shutter::kGoldCalib,
             "ShutterPattern: 1000 (GoldCalib-Shutter) "},
            {{60000, 10000, 20000, 30000, 40000, 50000}, shutter::kUnknown,
             "Unknown ShutterPattern: 0"},
    };
    for (const auto& c : cases) {
        ProfileAnalysis a(false);
        a.Samples() = Profile(ServoSteps(c.values), 0.01);
        Logged log;
        a.Analyse(log.Fn());
        ASSERT_EQ(a.Steps().size(), 7u) << c.line;
        EXPECT_NEAR(a.Steps()[0].position, 0.5, 0.02);  // 1.5 - K/2 with K = 2
        for (int j = 1; j <= 6; ++j) {
            EXPECT_NEAR(a.Steps()[size_t(j)].position, 1.5 + 2.0 * (j - 1) + 1.0, 0.02) << j;
            EXPECT_NEAR(a.Steps()[size_t(j)].value, c.values[size_t(j - 1)], 1) << j;
        }
        EXPECT_EQ(a.ShutterPattern(log.Fn()), c.pattern) << c.line;
        EXPECT_EQ(log.lines.back(), c.line);
    }
}

// A step whose plateau lies outside the band around the median width is dropped, and its
// position filled in at even spacing from its neighbours' centres.
TEST(ShutterProfile, AMissingStepIsFilledIn) {
    std::vector<Plateau> p = ServoSteps({60000, 30000, 20000, 40000, 10000, 50000});
    // Step 3's plateau cut into a narrow one and a jump: both outside the band.
    p[3] = {0.6, 20000};
    p.insert(p.begin() + 4, Plateau{1.4, 5000});
    ProfileAnalysis a(false);
    a.Samples() = Profile(p, 0.01);
    a.Analyse(nullptr);
    ASSERT_EQ(a.Steps().size(), 7u);
    for (int j = 1; j <= 6; ++j)
        EXPECT_NEAR(a.Steps()[size_t(j)].position, 1.5 + 2.0 * (j - 1) + 1.0, 0.05) << j;
}

// Fewer than three plateaus: no spacing, so nothing filled in or appended; a single position
// stays single, two are padded to seven at the profile's end.
TEST(ShutterProfile, FewPlateausAreNotPadded) {
    ProfileAnalysis a(false);
    a.Samples() = Profile({{1.5, 1000}, {2.0, 60000}, {1.0, 1000}}, 0.01);
    a.Analyse(nullptr);
    ASSERT_EQ(a.Segments().size(), 2u);
    ASSERT_EQ(a.Steps().size(), 7u);
    EXPECT_DOUBLE_EQ(a.Steps()[0].position, 0.0);  // 1.5 - 500000, at least 0
    EXPECT_NEAR(a.Steps()[1].position, 2.5, 0.02);
    for (int j = 2; j < 7; ++j)  // + 1,000,000, held at the last sample
        EXPECT_NEAR(a.Steps()[size_t(j)].position, a.Samples().back().position, 1e-9);

    ProfileAnalysis single(false);
    single.Samples() = Profile({{1.5, 1000}, {0.3, 60000}}, 0.01);
    single.Analyse(nullptr);
    EXPECT_EQ(single.Steps().size(), 0u);
}

// One plateau wider than half the travel holds the steps: the first position twice, then
// five inside the widest plateau at a tenth, three tenths, ... of its width.
TEST(ShutterProfile, OneWidePlateauHoldsTheSteps) {
    ProfileAnalysis a(false);
    a.Samples() = Profile({{1.0, 1000}, {8.0, 40000}, {1.0, 1000}}, 0.01);
    a.Analyse(nullptr);
    ASSERT_EQ(a.Steps().size(), 7u);
    EXPECT_DOUBLE_EQ(a.Steps()[0].position, 0.0);
    EXPECT_DOUBLE_EQ(a.Steps()[1].position, 0.0);
    const double start = a.Segments()[1].startPosition, width = a.Segments()[1].Width();
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(a.Steps()[size_t(2 + k)].position, start + width * (2 * k + 1) / 10, 1e-9);
}

// The stepper: the bright open position's width is logged and narrow plateaus dropped.
TEST(ShutterProfile, TheSteppersOpenPositionWidth) {
    ProfileAnalysis a(true);
    std::vector<Plateau> p{{4000, 62000}};
    for (int v : {30000, 20000, 40000, 10000, 50000}) p.push_back({4000, v});
    p.push_back({1000, 3000});  // narrow: dropped
    p.push_back({4000, 30000});
    p.push_back({1000, 1000});
    a.Samples() = Profile(p, 20);
    Logged log;
    a.Analyse(log.Fn());
    ASSERT_FALSE(log.lines.empty());
    EXPECT_EQ(log.lines[0], "Open Position Width: 4000");
    for (const auto& s : a.Segments()) EXPECT_GE(s.Width(), 3000);
    EXPECT_EQ(a.Steps()[0].position, a.Steps()[1].position);  // the stepper's first twice
}

TEST(ShutterProfile, ValueAndIndexAtAPosition) {
    ProfileAnalysis a(false);
    a.Samples() = {{0, 10}, {1, 20}, {2, 30}};
    EXPECT_EQ(a.ValueAt(0.5), 20);
    EXPECT_EQ(a.IndexAt(0.5), 1);
    EXPECT_EQ(a.ValueAt(2), 30);
    EXPECT_EQ(a.ValueAt(3), 0);
    EXPECT_EQ(a.IndexAt(3), 0);
}

// The window: centred on the usable pixels; moved before or after an ignore zone it would
// cross; refused when neither gap is 8 pixels wide.
TEST(ShutterProfile, TheAveragingWindowAvoidsTheIgnoreZones) {
    struct Case {
        const char* name;
        shutter::DetectorGeometry d;
        bool ok;
        int first;
    };
    const Case cases[] = {
            {"centred", {1408, 2, 2, 2, {}, {}}, true, (1408 - 8) / 2 / 2 - 4 + 1},
            {"a zone across the middle: before it", {1408, 2, 2, 2, {600}, {800}}, true, 292},
            {"no room before: after it", {1408, 2, 2, 2, {10}, {800}}, true, 400},
            {"no room either side", {1408, 2, 2, 2, {10}, {1400}}, false, -1},
            {"a zone elsewhere", {1408, 2, 2, 2, {100}, {200}}, true, (1408 - 8) / 2 / 2 - 4 + 1},
    };
    for (const Case& c : cases) {
        Logged log;
        int first = 0, end = 0;
        EXPECT_EQ(shutter::FindAveragingRange(c.d, first, end, log.Fn()), c.ok) << c.name;
        EXPECT_EQ(first, c.first) << c.name;
        EXPECT_EQ(end, c.ok ? c.first + 8 : -1) << c.name;
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0].rfind(c.ok ? "Range for averaging pixels: [" : "ERROR: Could not find range", 0), 0u)
                << log.lines[0];
    }
}

// The graph: the curve over the sample number and red markers clamped to the signal's range;
// Clear takes both away.
TEST(ShutterPositionGraphTest, DrawsTheProfileAndClampedMarkers) {
    ui::test::Start();
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 500, 300), nullptr, 0));
    ShutterPositionGraph graph;
    ASSERT_TRUE(graph.CreateAt(&parent, CRect(0, 0, 500, 300), 9368));
    graph.SetXRange(100);
    for (int i = 0; i < 100; ++i) graph.AddValue(i < 50 ? 2000 : 60000);
    graph.AddMarker(25, 1000);   // from 0
    graph.AddMarker(75, 64000);  // to 65535
    ui::PumpUntilIdle();
    const QImage picture = ui::test::Render(&graph);
    ui::test::SaveGallery(picture, "diagnostics-shutter-position-graph");
    int redColumns = 0;
    for (int x = 0; x < picture.width(); ++x) {
        int red = 0;
        for (int y = 0; y < picture.height(); ++y) red += picture.pixel(x, y) == qRgb(255, 0, 0);
        redColumns += red > 10;
    }
    EXPECT_EQ(redColumns, 2);
    EXPECT_EQ(graph.MarkerCount(), 2u);
    graph.Clear();
    EXPECT_EQ(graph.MarkerCount(), 0u);
    EXPECT_EQ(graph.ValueCount(), 0u);
    graph.DestroyWindow();
    parent.DestroyWindow();
}

}  // namespace
