// The template nodes: the operators' worked examples in all four directions, the adaptive
// band rules, overlays, and the outline segmentation's fit and bands.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/nodes/filters/TemplateNodes.h"
#include "tessaro/nodes/filters/tests/NodeFixture.h"
#include "tessaro/pipe/Pipe.h"

namespace {

using filtertest::Profile;
using testsupport::HasTraceContaining;

using TemplateTest = filtertest::NodeTest;

// The keys must end with a newline, because Templates puts the next section header directly behind
// them.
std::string Section(const std::string& name, const std::string& keys) {
    return "[" + name + "]\n" + keys;
}

// Template lists: one section per template, named T1, T2, ...
std::string Templates(const std::string& list, const std::vector<std::string>& templates) {
    // The list entries are all written before the first template section, since a key belongs to
    // the header above it. Two templates give the list with T1=1 and T2=1, then the sections T1
    // and T2. Joining two such texts would repeat T1, so a node here gets one list.
    std::string ini = "[" + list + "]\n";
    for (size_t i = 0; i < templates.size(); ++i) ini += "T" + std::to_string(i + 1) + "=1\n";
    for (size_t i = 0; i < templates.size(); ++i)
        ini += Section("T" + std::to_string(i + 1), templates[i]);
    return ini;
}

// ---- TemplateFilter ----

TEST_F(TemplateTest, FixedOperatorsInEveryDirection) {
    const std::string window = "MinThreshold=1000\nMaxThreshold=65535\n";
    // A profile holds the pixels of one scan line in walking order. In the first case the rise
    // from 100 to 5000 lies between pixels 1 and 2, and the band of three starts at the pixel
    // before the rise, so pixels 1, 2 and 3 are cleared.
    struct Case {
        const char* what;
        bool border;
        std::string keys;
        // In the case with four filter pixels the band covers pixels 0 to 3. Pixel 0 is cleared
        // although 100 is below the window, because it is the one before the rise; the 500 at
        // pixel 2 is below 1000 and stays. The later rise from 100 to 6000 is ignored, as the line
        // already had its edge.
        Profile in, expected;
    } cases[] = {
            {"edge band across the jump",
             false,
             window + "Contrast=1000\nNumber Of Filter Pixels=3\n",
             {100, 100, 5000, 5000, 5000},
             {100, 0, 0, 0, 5000}},
            {"contrast 65535 finds nothing",
             false,
             window + "Contrast=65535\nNumber Of Filter Pixels=3\n",
             {100, 100, 5000, 5000, 5000},
             {100, 100, 5000, 5000, 5000}},
            {"replacement 1 writes MinThreshold",
             false,
             window + "Contrast=1000\nNumber Of Filter Pixels=3\nReplacement of Eroded Pixel=1\n",
             {100, 100, 5000, 5000, 5000},
             {100, 1000, 1000, 1000, 5000}},
            {"replacement 2 as 1",
             false,
             window + "Contrast=1000\nNumber Of Filter Pixels=3\nReplacement of Eroded Pixel=2\n",
             {100, 100, 5000, 5000, 5000},
             {100, 1000, 1000, 1000, 5000}},
            {"no contrast key: any rise into the window",
             false,
             window + "Number Of Filter Pixels=1\n",
             {1200, 1300, 5000},
             {0, 1300, 5000}},
            {"band inside the window only, one edge per line",
             false,
             window + "Contrast=1000\nNumber Of Filter Pixels=4\n",
             {100, 3000, 500, 3000, 100, 6000, 6000},
             {0, 0, 500, 0, 100, 6000, 6000}},
            {"border: band of two from the first pixel in the window",
             true,
             window + "Number Of Filter Pixels=2\n",
             {0, 3000, 0, 3000},
             {0, 0, 0, 3000}},
            {"border: registered window 0..0 clears only zeros",
             true,
             "MaxThreshold=0\nNumber Of Filter Pixels=5\n",
             {0, 3000, 0, 3000},
             {0, 3000, 0, 3000}},
            {"border: the far end on the region's edge is not scanned",
             true,
             window + "Number Of Filter Pixels=2\n",
             {0, 0, 0, 3000},
             {0, 0, 0, 3000}},
    };
    for (const Case& c : cases)
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(std::string(c.what) + ", direction " + std::to_string(d));
            // Border modes are the direction plus 4, so direction 2 becomes EdgeFilterMode=2 or
            // BorderFilterMode=6. The list name chosen below has to go with the same kind of mode.
            const std::string mode = c.border ? "BorderFilterMode=" + std::to_string(d + 4) + "\n"
                                              : "EdgeFilterMode=" + std::to_string(d) + "\n";
            auto node = Make<TemplateFilter>(Templates(
                    c.border ? "BorderFilterTemplates" : "EdgeFilterTemplates", {mode + c.keys}));
            // The same profile is laid along direction d on three scan lines, so one expectation
            // serves all four directions.
            ImageData* in = Oriented(d, {c.in, c.in, c.in});
            ImageData* out = Run(*node, in);
            ASSERT_NE(out, nullptr);
            for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(Walk(*out, d, s), c.expected);
            // The operator must write into a separate image: the middle scan line of the input
            // still reads as it was built.
            EXPECT_EQ(Walk(*in, d, 1), c.in);
        }
}

TEST_F(TemplateTest, TemplateListsRectanglesAndLayers) {
    const std::string edge = "MinThreshold=1000\nMaxThreshold=65535\nContrast=1000\n"
                             "Number Of Filter Pixels=2\n";
    const Profile column = {100, 100, 5000, 5000, 5000, 5000};
    // No lists: a copy of the input's region.
    auto none = Make<TemplateFilter>("");
    // Two scan lines of six pixels make the 12 values per layer that are compared below.
    ImageData* in = Oriented(0, {column, column}, 2);
    ImageData* out = Run(*none, in);
    ASSERT_NE(out, nullptr);
    for (uint32_t layer = 0; layer < 2; ++layer)
        EXPECT_TRUE(
                std::equal(in->GetLayer(layer), in->GetLayer(layer) + 12, out->GetLayer(layer)));

    // Overlapping templates: each reads the unchanged input, the later one's writes win.
    auto overlap = Make<TemplateFilter>(
            Templates("EdgeFilterTemplates",
                      {"EdgeFilterMode=0\n" + edge,
                       "EdgeFilterMode=0\nReplacement of Eroded Pixel=1\nRight=0\n" + edge}) +
            "[DualEnergy]\nEraseHighChannel=1\n");
    // Both templates find the rise between pixels 1 and 2 and write those two pixels. Had the
    // second one read the output of the first, its rise would go from the 0 at pixel 2 to the 5000
    // at pixel 3, and its band would sit one pixel further on.
    out = Run(*overlap, in);
    EXPECT_EQ(Walk(*out, 0, 0), (Profile{100, 1000, 1000, 5000, 5000, 5000}));
    EXPECT_EQ(Walk(*out, 0, 1), (Profile{100, 0, 0, 5000, 5000, 5000}));
    // Dual writing: layer 1 takes the same values.
    EXPECT_EQ(Walk(*out, 0, 1, 1), (Profile{107, 0, 0, 5007, 5007, 5007}));

    // Without EraseHighChannel the high layer stays the input's; a border template whose
    // mode is an edge mode runs that edge operator with contrast 0; a template left of
    // the region is skipped.
    auto border = Make<TemplateFilter>(
            Templates("BorderFilterTemplates",
                      {"BorderFilterMode=1\nMinThreshold=1000\nMaxThreshold=65535\n"
                       "Number Of Filter Pixels=1\n",
                       "BorderFilterMode=4\nMinThreshold=0\nMaxThreshold=65535\nLeft=5\n"
                       "Number Of Filter Pixels=9\n"}));
    // With contrast 0 the step from 100 to 1100 is enough for an edge, and the band of one pixel
    // falls on pixel 1, the last one before the rise.
    const Profile rising = {100, 100, 1100, 1200, 1200};  // walked South
    in = Oriented(1, {rising, rising}, 2);
    out = Run(*border, in);
    // The second template has a window of 0 to 65535 and would clear pixels from the start of the
    // line. The surviving 100 at pixel 0 shows that Left=5 puts it beyond the two columns of the
    // image.
    EXPECT_EQ(Walk(*out, 1, 0), (Profile{100, 0, 1100, 1200, 1200}));
    EXPECT_EQ(Walk(*out, 1, 0, 1), Walk(*in, 1, 0, 1));
    // Skipping concerns the run only: the template outside the region stays in the list and is
    // counted.
    EXPECT_EQ(border->GetBorderTemplateCount(), 2);
    EXPECT_EQ(border->GetSettings(0).contrast, 0);
}

TEST_F(TemplateTest, OverlayLabelsAndFrames) {
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    // The overlay and the output picture are attached to the stage's current image, not to the
    // node's result, so the test looks for them here.
    ImageData* acquired = stage->current->GetImage(0);
    ASSERT_NE(acquired, nullptr);
    const Profile p = {100, 100, 5000, 5000, 5000, 5000};
    for (int mode = 0; mode < 8; ++mode) {
        SCOPED_TRACE(mode);
        // Without this the pictures of earlier modes would remain, and neither the count of 2 nor
        // the indexes 0 and 1 below would fit the current run.
        acquired->ClearAttachments();
        const bool border = mode >= 4;
        // The low two bits are the walking direction: mode 6 is the border operator in direction
        // 2.
        const int d = mode & 3;
        auto node = Make<TemplateFilter>(
                "[ImageFilter]\nEnableSetup=1\n" +
                Templates(border ? "BorderFilterTemplates" : "EdgeFilterTemplates",
                          {std::string(border ? "BorderFilterMode=" : "EdgeFilterMode=") +
                           std::to_string(mode) +
                           "\nMinThreshold=1000\nMaxThreshold=65535\nContrast=1000\n"
                           "Number Of Filter Pixels=2\n"}));
        ImageData* in = Oriented(d, {p, p, p, p});
        ASSERT_NE(Run(*node, in), nullptr);
        ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
        const SetupImage* setup = acquired->GetSetupImages()[0];
        EXPECT_EQ(setup->name, L"TemplateFilter Overlay");
        EXPECT_EQ(setup->GetReferenceImage(), in);
        EXPECT_EQ(acquired->GetSetupImages()[1]->name, L"TemplateFilter Output");
        ImageData& o = *const_cast<ImageData*>(setup->GetImage());
        EXPECT_EQ(std::wstring(o.GetName()), L"TemplateFilter Overlay");
        // The label is the mode plus one, so that mode 0 can be told from the overlay's empty
        // value 0.
        const uint16_t l = uint16_t(mode + 1);
        // The band of the inner scan lines carries the label, the frame surrounds the
        // scanned lines (the far end, on the region's edge, is not scanned).
        const Profile inner = border ? Profile{0, 0, l, l, 0, 0} : Profile{0, l, l, 0, 0, 0};
        EXPECT_EQ(Walk(o, d, 0), (Profile{l, l, l, l, l, 0}));
        EXPECT_EQ(Walk(o, d, 2)[0], l);
        EXPECT_EQ(Walk(o, d, 2)[4], l);
        EXPECT_EQ(Walk(o, d, 2)[5], 0);
        // An inner scan line shows its band plus the two ends of the frame. Mode 0 gives 1, 1, 1,
        // 0, 1, 0 and mode 4 gives 5, 0, 5, 5, 5, 0.
        Profile expected = inner;
        expected[0] = l, expected[4] = l;
        EXPECT_EQ(Walk(o, d, 2), expected);
    }
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

// ---- AdaptiveTemplateFilter ----

TEST_F(TemplateTest, AdaptiveBandsInEveryDirection) {
    const std::string window = "MinThreshold Edge=1000\nMaxThreshold Edge=60000\n"
                               "EdgeContrast to Background=1000\n";
    // The first and the last pixel of a line are not scanned; the first only serves as the
    // neighbour before pixel 1. That is why noise removal leaves pixel 0 alone, and why the empty
    // window clears pixels 1 to 7 of these nine.
    const Profile steps = {100, 100, 5000, 5000, 9000, 9000, 9000, 9000, 9000};
    // With both widths at 3 the band runs from the start at pixel 2 to pixel 6. In the case after
    // it the 100 at pixel 5 is outside the window and ends the band for good: pixels 2 to 4 are
    // cleared, and the 5000 at pixel 6 does not resume it.
    struct Case {
        const char* what;
        // In the noise compensation case the 5000 at pixel 2 stands alone. Its neighbour of 100
        // rules it out as a start, so the start moves on to pixel 5, which is followed by another
        // 5000.
        std::string keys;
        // A contrast to the product ends the band behind the pixel that shows it, so that pixel is
        // still cleared. The rise to 9000 at pixel 4 leaves pixels 2, 3 and 4 cleared; the fall to
        // 5000 at pixel 3 leaves 2 and 3.
        Profile in, expected;
    } cases[] = {
            {"widths missing: the start pixel only",
             window,
             steps,
             {100, 100, 0, 5000, 9000, 9000, 9000, 9000, 9000}},
            {"widths 3 and 3: at most 5",
             window + "MinWidth Edge=3\nMaxWidth Edge=3\n",
             {100, 100, 5000, 5000, 5000, 5000, 5000, 5000, 5000},
             {100, 100, 0, 0, 0, 0, 0, 5000, 5000}},
            {"widths 3 and 3: fewer where the window ends",
             window + "MinWidth Edge=3\nMaxWidth Edge=3\n",
             {100, 100, 5000, 5000, 5000, 100, 5000, 5000, 5000},
             {100, 100, 0, 0, 0, 100, 5000, 5000, 5000}},
            {"a rise ends nothing without DifferGradientDirections",
             window + "MaxWidth Edge=5\nEdgeContrast to Product=1000\n",
             steps,
             {100, 100, 0, 0, 0, 0, 0, 9000, 9000}},
            {"a rise ends the band with DifferGradientDirections",
             window + "MaxWidth Edge=5\nEdgeContrast to Product=1000\n"
                      "DifferGradientDirections=1\n",
             steps,
             {100, 100, 0, 0, 0, 9000, 9000, 9000, 9000}},
            {"a fall ends the band either way",
             window + "MaxWidth Edge=5\nEdgeContrast to Product=1000\n",
             {100, 100, 9000, 5000, 5000, 5000, 5000, 5000, 5000},
             {100, 100, 0, 0, 5000, 5000, 5000, 5000, 5000}},
            {"noise compensation needs the next pixel in the window too",
             window + "Noise Compensation=1\n",
             {100, 100, 5000, 100, 100, 5000, 5000, 5000, 5000},
             {100, 100, 5000, 100, 100, 0, 5000, 5000, 5000}},
            {"noise removal clears the background before the start",
             window + "Noise Removal=1\nReplacement of Eroded Pixel=1\n",
             steps,
             {100, 1000, 1000, 5000, 9000, 9000, 9000, 9000, 9000}},
            {"empty window with noise removal: every scanned pixel",
             "MinThreshold Edge=0\nMaxThreshold Edge=0\nNoise Removal=1\n",
             steps,
             {100, 0, 0, 0, 0, 0, 0, 0, 9000}},
    };
    for (const Case& c : cases)
        for (int d = 0; d < 4; ++d) {
            SCOPED_TRACE(std::string(c.what) + ", direction " + std::to_string(d));
            auto node = Make<AdaptiveTemplateFilter>(
                    Templates("AdaptiveEdgeFilterTemplates",
                              {"EdgeFilterMode=" + std::to_string(d) + "\n" + c.keys}));
            ImageData* out = Run(*node, Oriented(d, {c.in, c.in}));
            ASSERT_NE(out, nullptr);
            // Both scan lines hold the same pixels and must give the same result, so in these
            // cases the first line may leave nothing behind that changes the second.
            EXPECT_EQ(Walk(*out, d, 0), c.expected);
            EXPECT_EQ(Walk(*out, d, 1), c.expected);
        }
}

TEST_F(TemplateTest, AdaptiveCarryAndTheRegionsNearEdge) {
    const std::string keys = "EdgeFilterMode=0\nMinThreshold Edge=1000\nMaxThreshold Edge=60000\n"
                             "EdgeContrast to Background=1000\nEdgeContrast to Product=1000\n"
                             "MaxWidth Edge=5\n";
    // The rise lies between pixels 0 and 1 and nothing ends the band early, so this line spends
    // all five pixels, 1 to 5.
    const Profile full = {100, 5000, 5000, 5000, 5000, 5000, 5000, 5000};
    const Profile falling = {100, 9000, 5000, 5000, 5000, 5000, 5000, 5000};
    // Alone, the fall after the start ends the band; after a scan line that used its whole
    // budget, the carry skips that contrast test.
    auto alone = Make<AdaptiveTemplateFilter>(Templates("AdaptiveEdgeFilterTemplates", {keys}));
    // The fall from 9000 to 5000 at pixel 2 ends the band after two of the five pixels.
    ImageData* out = Run(*alone, Oriented(0, {falling, falling}));
    EXPECT_EQ(Walk(*out, 0, 0), (Profile{100, 0, 0, 5000, 5000, 5000, 5000, 5000}));
    out = Run(*alone, Oriented(0, {full, falling}));
    EXPECT_EQ(Walk(*out, 0, 0), (Profile{100, 0, 0, 0, 0, 0, 5000, 5000}));
    EXPECT_EQ(Walk(*out, 0, 1), (Profile{100, 0, 0, 0, 0, 0, 5000, 5000}));

    // A template on the region's top line walks from the line below: the line above the
    // region is never read.
    ImageData* in = Oriented(0, {full, full});
    in->SetRegion(0, 1, 1, 7);
    out = Run(*alone, in);
    const Profile inside = Walk(*out, 0, 0);
    EXPECT_EQ(Profile(inside.begin() + 1, inside.end()), Profile(full.begin() + 1, full.end()));
    in->SetRegion(0, 0, 1, 7);
    out = Run(*alone, in);
    EXPECT_EQ(Walk(*out, 0, 0)[1], 0);
}

TEST_F(TemplateTest, AdaptiveMessagesOverlayAndLayers) {
    // Indexed by direction. No text is contained in another, so a substring search tells the four
    // apart; a change of wording in the node has to be repeated here.
    const char* messages[4] = {
            "AdaptiveTemplateFilter: Template completely out of window!",
            "AdaptiveTemplateFilter: Template completely outside the window!",
            "AdpativeTemplateFilter: Template completely out of window!",
            "AdaptiveTemplateFilter: Template region completely out of window!",
    };
    const Profile p = {100, 100, 5000, 5000, 5000};
    for (int d = 0; d < 4; ++d) {
        SCOPED_TRACE(d);
        // Left=40 is beyond the image, which measures 2 by 5 pixels or 5 by 2 depending on the
        // direction.
        auto node = Make<AdaptiveTemplateFilter>(Templates(
                "AdaptiveEdgeFilterTemplates",
                {"EdgeFilterMode=" + std::to_string(d) + "\nLeft=40\nMaxThreshold Edge=9000\n"}));
        // The traces of the previous direction have to go, or the check below that the other three
        // messages are absent would find them.
        testsupport::ClearAll();
        ImageData* in = Oriented(d, {p, p});
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(HasTraceContaining(messages[d]));
        for (int other = 0; other < 4; ++other)
            if (other != d) { EXPECT_FALSE(HasTraceContaining(messages[other])); }
        // A template outside the image does not fail the run: the output still carries the input's
        // values.
        EXPECT_EQ(Walk(*out, d, 0), p);
    }

    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    acquired->ClearAttachments();
    auto node = Make<AdaptiveTemplateFilter>(
            "[ImageFilter]\nEnableSetup=1\n[DualEnergy]\nEraseHighChannel=0\n" +
            Templates("AdaptiveEdgeFilterTemplates",
                      {"EdgeFilterMode=3\nMinThreshold Edge=1000\nMaxThreshold Edge=60000\n"}));
    ImageData* in = Oriented(3, {p, p, p}, 2);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    const SetupImage* setup = acquired->GetSetupImages()[0];
    EXPECT_EQ(setup->name, L"AdaptiveTemplate Overlay");
    EXPECT_EQ(acquired->GetSetupImages()[1]->name, L"AdaptiveTemplateFilter Output");
    ImageData& o = *const_cast<ImageData*>(setup->GetImage());
    EXPECT_EQ(std::wstring(o.GetName()), L"AdaptiveTemplateFilter Overlay");
    // The frame is the template rectangle itself; the middle line shows the label at the
    // start pixel.
    EXPECT_EQ(Walk(o, 3, 0), (Profile{4, 4, 4, 4, 4}));
    // The label is direction 3 plus one. Pixels 0 and 4 belong to the frame, which here includes
    // the last pixel, and pixel 2 is the start, the first 5000 after the 100.
    EXPECT_EQ(Walk(o, 3, 1), (Profile{4, 0, 4, 0, 4}));
    EXPECT_EQ(Walk(*out, 3, 1), (Profile{100, 100, 0, 5000, 5000}));
    EXPECT_EQ(Walk(*out, 3, 1, 1), Walk(*in, 3, 1, 1));
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

// Settings at the ends of the 32-bit range and past them, one key at a time beside settings
// that find edges, in every direction and with the overlay: the operators' arithmetic holds
// them (the sanitizer of the test build stops at any overflow).
TEST_F(TemplateTest, EveryTemplateFilterTakesSettingsAtTheIntegerLimits) {
    // One entry per kind of template: the list and mode key that select it, settings with which it
    // finds edges, and the numeric keys that are pushed to the limits one after the other.
    struct Type {
        const char* list;
        const char* mode;
        std::string keys;  // the template's sensible settings
        std::vector<const char*> numbers;
        // The factories build different node classes, so they return them through the common base.
        std::function<std::unique_ptr<TessaroNode>(const std::string&)> make;
    };
    const std::vector<const char*> rectangle = {"Left", "Top", "Right", "Bottom"};
    Type types[] = {
            {"EdgeFilterTemplates", "EdgeFilterMode",
             "MinThreshold=1000\nMaxThreshold=60000\nContrast=1000\nNumber Of Filter Pixels=3\n",
             {"MinThreshold", "MaxThreshold", "Contrast", "Number Of Filter Pixels",
              "Replacement of Eroded Pixel"},
             [&](const std::string& ini) { return Make<TemplateFilter>(ini); }},
            {"BorderFilterTemplates", "BorderFilterMode",
             "MinThreshold=1000\nMaxThreshold=60000\nNumber Of Filter Pixels=3\n",
             {"MinThreshold", "MaxThreshold", "Number Of Filter Pixels",
              "Replacement of Eroded Pixel"},
             [&](const std::string& ini) { return Make<TemplateFilter>(ini); }},
            {"AdaptiveEdgeFilterTemplates", "EdgeFilterMode",
             "MinThreshold Edge=1000\nMaxThreshold Edge=60000\nEdgeContrast to Background=1000\n"
             "EdgeContrast to Product=1000\nMinWidth Edge=2\nMaxWidth Edge=5\n"
             "DifferGradientDirections=1\nNoise Compensation=1\nNoise Removal=1\n",
             {"MinThreshold Edge", "MaxThreshold Edge", "MinWidth Edge", "MaxWidth Edge",
              "EdgeContrast to Background", "EdgeContrast to Product",
              "Replacement of Eroded Pixel"},
             [&](const std::string& ini) { return Make<AdaptiveTemplateFilter>(ini); }},
            {"SegmentationTemplate", "SegmentationMode",
             "EdgeWidth=2\nMinThresholdMinStop=1000\nMinThresholdMaxStop=1000\n"
                     "MinThreshold50PercentValue=1000\nMaxThresholdMinStop=65535\n"
                     "MaxThresholdMaxStop=65535\nMaxThreshold50PercentValue=65535\n",
             {"EdgeWidth", "MinThresholdMinStop", "MinThresholdMaxStop",
              "MinThreshold50PercentValue", "MaxThresholdMinStop", "MaxThresholdMaxStop",
              "MaxThreshold50PercentValue"},
             [&](const std::string& ini) { return Make<DynTemplateSegmentation>(ini); }},
    };
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);  // setup mode: the overlays are drawn too
    const Profile edge = {100, 100, 5000, 5000, 9000, 9000, 5000, 100};
    int runs = 0;
    for (Type& type : types) {
        // The rectangle and the mode get the extreme values as well, so clipping to the image and
        // the choice of operator are exercised along with the arithmetic.
        std::vector<const char*> keys = type.numbers;
        keys.insert(keys.end(), rectangle.begin(), rectangle.end());
        keys.push_back(type.mode);
        for (const char* key : keys)
            for (const char* value : {"-2147483648", "2147483647", "2147483648", "-2147483649"})
                for (int d = 0; d < 4; ++d) {
                    SCOPED_TRACE(std::string(type.list) + " " + key + "=" + value + ", direction " +
                                 std::to_string(d));
                    // The sensible settings without the key, then the key.
                    std::string keysText;
                    // The settings are split into lines so that the tested key can be dropped
                    // before it is added again. Otherwise it would stand twice in the section, and
                    // the outcome would depend on which entry the reader takes.
                    std::istringstream lines(std::string(type.mode) + "=" + std::to_string(d) +
                                             "\n" + type.keys);
                    // Searching backwards from position 0 tests whether the line starts with the
                    // key, and the equals sign makes the whole name match. When the key is the
                    // mode itself, its line is dropped too and d only orients the image.
                    for (std::string line; std::getline(lines, line);)
                        if (line.rfind(std::string(key) + "=", 0) != 0) keysText += line + "\n";
                    keysText += std::string(key) + "=" + value + "\n";
                    auto node = type.make("[ImageFilter]\nEnableSetup=1\n" +
                                          Templates(type.list, {keysText}));
                    // Setup mode attaches pictures on every run; clearing them first keeps
                    // hundreds of them from piling up.
                    stage->current->GetImage(0)->ClearAttachments();
                    ImageData* out = Run(*node, Oriented(d, {edge, edge, edge}));
                    EXPECT_NE(out, nullptr);
                    ++runs;
                }
    }
    stage->current->GetImage(0)->ClearAttachments();
    pipe.SetImageMode(0);
    // The four types have 10, 9, 12 and 12 keys; 43 keys with four values in four directions make
    // 688 runs. The lower bound catches loops that run empty.
    EXPECT_GT(runs, 400);
}

// ---- DynTemplateSegmentation ----

std::string Segmentation(int mode, int width, int lo = 1000, const std::string& more = "") {
    // The three minimum values are equal and so are the three maximum values, which keeps the
    // window at lo to 65535 for every sensitivity. Right and Bottom reach past the test images, so
    // the image itself limits the template.
    return Templates("SegmentationTemplate",
                     {"SegmentationMode=" + std::to_string(mode) + "\nEdgeWidth=" +
                      std::to_string(width) + "\nMinThresholdMinStop=" + std::to_string(lo) +
                      "\nMinThresholdMaxStop=" + std::to_string(lo) +
                      "\nMinThreshold50PercentValue=" + std::to_string(lo) +
                      "\nMaxThresholdMinStop=65535\nMaxThresholdMaxStop=65535\n"
                      "MaxThreshold50PercentValue=65535\nRight=65535\nBottom=65535\n" +
                      more});
}

TEST_F(TemplateTest, SegmentationBandsAlongTheFittedOutline) {
    // An object from line `top` down (North) in a 20 x 12 image, 3000 with a 500 hole.
    auto object = [&](int top, uint32_t layers = 1) {
        ImageData* in = Input(20, 12, layers);
        for (int y = top; y < 12; ++y)
            for (int x = 0; x < 20; ++x) in->GetLayer(0)[y * 20 + x] = 3000;
        in->GetLayer(0)[6 * 20 + 4] = 500;
        if (layers == 2) std::fill_n(in->GetLayer(1), 240, uint16_t(77));
        return in;
    };
    auto lines = [&](ImageData* out, int x) {
        // The output is 0 outside the band, so the lines that are not 0 in a column are the band
        // there.
        std::vector<int> ys;
        for (int y = 0; y < 12; ++y)
            if (out->GetLayer(0)[y * 20 + x] != 0) ys.push_back(y);
        return ys;
    };
    // A flat outline: slope 0, the band at the outline's line in every column but the last;
    // pixels outside the value window stay 0.
    auto flat = Make<DynTemplateSegmentation>(Segmentation(0, 3));
    ImageData* out = Run(*flat, object(5, 2));
    ASSERT_NE(out, nullptr);
    for (int x = 0; x < 19; ++x)
        EXPECT_EQ(lines(out, x), (x == 4 ? std::vector<int>{5, 7} : std::vector<int>{5, 6, 7}))
                << x;
    EXPECT_TRUE(lines(out, 19).empty());
    // All 240 pixels of the second layer keep the 77 they were filled with, so the band touches
    // only the first.
    EXPECT_EQ(std::count(out->GetLayer(1), out->GetLayer(1) + 240, 77), 240);
    // South: the band ends one line before the outline.
    auto south = Make<DynTemplateSegmentation>(Segmentation(1, 2));
    ImageData* below = Input(20, 12);
    std::fill_n(below->GetLayer(0), 20 * 4, uint16_t(3000));
    out = Run(*south, below);
    EXPECT_EQ(lines(out, 0), (std::vector<int>{1, 2}));

    struct Case {
        const char* what;
        int mode, width, top;
        std::vector<int> expected;  // lines of column 0
    } cases[] = {
            {"EdgeWidth 0 writes nothing", 0, 0, 5, {}},
            {"a band ending on the last line must not reach it", 0, 2, 10, {}},
            {"one line at the last but one", 0, 1, 10, {10}},
            {"a mode outside 0..3 is skipped", 4, 3, 5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto node = Make<DynTemplateSegmentation>(Segmentation(c.mode, c.width));
        out = Run(*node, object(c.top));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(lines(out, 0), c.expected);
        // The comparison above looks at column 0 alone. Where no band is expected, the whole image
        // is counted as well.
        if (c.expected.empty()) {
            EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 240, 0), 240);
        }
    }

    // Two of the nine walks find the object: no band, no overlay marks.
    Pipe pipe(Folder() + L"\\Product.ini", &core, 1, nullptr, false);
    pipe.SetImageMode(2);
    ImageData* acquired = stage->current->GetImage(0);
    acquired->ClearAttachments();
    auto two = Make<DynTemplateSegmentation>("[ImageFilter]\nEnableSetup=1\n" + Segmentation(0, 2));
    ImageData* sparse = Input(20, 12);
    sparse->GetLayer(0)[8 * 20 + 1] = 3000;  // sample columns 1, 3, ..., 17
    sparse->GetLayer(0)[8 * 20 + 3] = 3000;
    out = Run(*two, sparse);
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 240, 0), 240);
    // Both pictures are attached even when no outline is found; the overlay is merely empty.
    ASSERT_EQ(acquired->GetSetupImages().size(), 2u);
    const ImageData* overlay = acquired->GetSetupImages()[0]->GetImage();
    EXPECT_EQ(std::count(overlay->GetLayer(0), overlay->GetLayer(0) + 240, 0), 240);
    // With the outline found: the line as 1, the points as 2.
    out = Run(*two, object(5));
    // The attachments were not cleared between the two runs, so this overlay comes third, behind
    // the overlay and output of the first run.
    overlay = acquired->GetSetupImages()[2]->GetImage();
    // Column 1 is a sample column, so its point covers the line. Column 2 lies between samples and
    // shows the line itself, and the last column stays empty like the band's.
    EXPECT_EQ(overlay->GetLayer(0)[5 * 20 + 1], 2);
    EXPECT_EQ(overlay->GetLayer(0)[5 * 20 + 2], 1);
    EXPECT_EQ(overlay->GetLayer(0)[5 * 20 + 19], 0);
    acquired->ClearAttachments();
    pipe.SetImageMode(0);
}

TEST_F(TemplateTest, SegmentationOfAStraightWestOrEastEdgeTakesItsColumn) {
    struct Case {
        int mode;
        // For mode 2 the object begins at column 6 and the band of two includes it: 6 and 7. For
        // mode 3 the object ends at column 5 and the band stops before it: 3 and 4.
        std::vector<int> expected;           // columns written in each line but the last
    } cases[] = {{2, {6, 7}}, {3, {3, 4}}};  // West from the outline, East up to it
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ImageData* in = Input(16, 10);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 16; ++x)
                in->GetLayer(0)[y * 16 + x] =
                        uint16_t(c.mode == 2 ? (x >= 6 ? 3000 : 0) : (x <= 5 ? 3000 : 0));
        in->GetLayer(0)[3 * 16 + 7] = 9;  // every band pixel is written, whatever its value
        auto node = Make<DynTemplateSegmentation>(Segmentation(c.mode, 2));
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        for (int y = 0; y < 10; ++y) {
            std::vector<int> xs;
            for (int x = 0; x < 16; ++x)
                if (out->GetLayer(0)[y * 16 + x] != 0) xs.push_back(x);
            // The last line stays empty, just as the last column does for a flat outline.
            EXPECT_EQ(xs, y < 9 ? c.expected : std::vector<int>{}) << y;
        }
    }
    // The fit itself: points in one column give a vertical line for West and East only.
    const uint32_t xs[3] = {4, 4, 4}, ys[3] = {1, 2, 3};
    EXPECT_TRUE(DynTemplateSegmentation::Fit(xs, ys, 3, true).vertical);
    EXPECT_FLOAT_EQ(DynTemplateSegmentation::Fit(xs, ys, 3, true).column, 4.0f);
    EXPECT_FALSE(DynTemplateSegmentation::Fit(xs, ys, 3, false).vertical);
    // Without the vertical form the fit falls back to a level line through the mean, (1 + 2 + 3) /
    // 3 = 2.
    EXPECT_FLOAT_EQ(DynTemplateSegmentation::Fit(xs, ys, 3, false).intercept, 2.0f);
    // The flag permits a vertical line but does not force one: these points lie on y = 1 + x / 2
    // and are fitted as such.
    const uint32_t dx[3] = {0, 2, 4}, dy[3] = {1, 2, 3};
    EXPECT_FLOAT_EQ(DynTemplateSegmentation::Fit(dx, dy, 3, true).slope, 0.5f);
    EXPECT_FLOAT_EQ(DynTemplateSegmentation::Fit(dx, dy, 3, true).intercept, 1.0f);
}

TEST_F(TemplateTest, SegmentationSensitivityAndClamp) {
    // The first template has its middle values between the stops; the second has 500 and 9500
    // outside them. The maximum falls from 9000 to 5000 as sensitivity grows, so the clamp has to
    // work for descending stops too.
    auto node = Make<DynTemplateSegmentation>(Templates(
            "SegmentationTemplate",
            {"MinThresholdMinStop=1000\nMinThresholdMaxStop=3000\nMinThreshold50PercentValue=1500\n"
             "MaxThresholdMinStop=9000\nMaxThresholdMaxStop=5000\nMaxThreshold50PercentValue="
             "8000\n",
             "MinThresholdMinStop=1000\nMinThresholdMaxStop=3000\nMinThreshold50PercentValue=500\n"
             "MaxThresholdMinStop=9000\nMaxThresholdMaxStop=5000\nMaxThreshold50PercentValue="
             "9500\n"}));
    // Each threshold runs linearly from one stop at 0 to the 50 % value at 50, and from there to
    // the other stop at 100. At 25 that gives 1000 + 500 / 2 = 1250 and 9000 - 1000 / 2 = 8500.
    struct Case {
        double s;
        int min, max;
    } cases[] = {{0, 1000, 9000}, {50, 1500, 8000}, {100, 3000, 5000}, {25, 1250, 8500}};
    for (const Case& c : cases) {
        // The positions go up to 100 and back to 25, so a result has to follow from the stops and
        // not from the position set before.
        node->SetSensitivity(c.s);
        EXPECT_EQ(node->GetSettings(0).minThreshold, c.min) << c.s;
        EXPECT_EQ(node->GetSettings(0).maxThreshold, c.max) << c.s;
    }
    // 50 % values outside the stops are clamped to the nearer stop.
    EXPECT_EQ(node->GetSettings(1).minThreshold50, 1000);
    EXPECT_EQ(node->GetSettings(1).maxThreshold50, 9000);
    // Keeping the current position writes it as the new middle.
    node->SetSensitivity(100);
    // At 100 the current thresholds are 3000 and 5000, and these replace the 1500 and 8000 stored
    // as middle values for T1.
    node->CommitSensitivity();
    EXPECT_EQ(node->GetIniFile()->ReadInt(L"T1", L"MinThreshold50PercentValue", 0), 3000);
    EXPECT_EQ(node->GetIniFile()->ReadInt(L"T1", L"MaxThreshold50PercentValue", 0), 5000);
}

// A reload replaces the template arrays while images run on another thread: the running
// image keeps the arrays it started with (the sanitizers see any use of freed ones).
TEST_F(TemplateTest, ReloadsWaitForTheRunningImage) {
    const std::string edge = "EdgeFilterMode=0\nMinThreshold=1000\nMaxThreshold=65535\n"
                             "Contrast=100\nNumber Of Filter Pixels=2\n";
    struct Case {
        std::function<std::unique_ptr<TessaroNode>()> make;
        const wchar_t* list;
    } cases[] = {
            {[&] { return Make<TemplateFilter>(Templates("EdgeFilterTemplates", {edge})); },
             L"EdgeFilterTemplates"},
            {[&] {
                 return Make<AdaptiveTemplateFilter>(
                         Templates("AdaptiveEdgeFilterTemplates", {"MaxThreshold Edge=60000\n"}));
             },
             L"AdaptiveEdgeFilterTemplates"},
            {[&] { return Make<DynTemplateSegmentation>(Segmentation(0, 2)); },
             L"SegmentationTemplate"},
    };
    for (const Case& c : cases) {
        auto node = c.make();
        const Profile p = {100, 100, 5000, 5000, 5000, 5000};
        ImageData* in = Oriented(0, std::vector<Profile>(16, p));
        IniFile* ini = node->GetIniFile();
        // The thread uses node, ini, c and i's bounds through references into this loop body, so
        // it has to be joined before the body ends.
        std::thread reloads([&] {
            // The list grows from one entry at i = 0 to eight at i = 7 and starts again. Only the
            // list section is rewritten: T1 keeps its keys, while T2 to T8 have no section of
            // their own.
            for (int i = 0; i < 200; ++i) {
                // Between one and eight templates, each a new array.
                ini->DeleteSection(c.list);
                for (int k = 0; k <= i % 8; ++k)
                    ini->WriteInt(c.list, L"T" + std::to_wstring(k + 1), 1);
                // Calling the handler directly makes the reload run on this thread while Run works
                // on the other.
                node->OnIniFileChanged(ini, nullptr);
            }
        });
        // EXPECT matters here: an ASSERT would leave the test with the thread still joinable, and
        // destroying a joinable std::thread terminates the program.
        for (int i = 0; i < 200; ++i) EXPECT_NE(Run(*node, in), nullptr);
        reloads.join();
    }
}

}  // namespace
