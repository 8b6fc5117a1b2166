// The contaminant detector on small synthetic layers: peaks, groups, clicks, names, the point
// measures; its XML report read by xmllint and base64, and its overlay's colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/testsupport/ScratchFolder.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/analysis/MorphPeak.h"
#include "tools/KQFViewer/analysis/RingPeaks.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

namespace {

using kqfv::Layer16;
using kqfv::MorphPeakDetector;

struct Image {
    int w, h;
    std::vector<uint16_t> v;
    Image(int width, int height, uint16_t fill = 1000) : w(width), h(height), v(size_t(w) * h, fill) {}
    uint16_t& at(int x, int y) { return v[size_t(y) * w + x]; }
    Layer16 layer() const { return {v.data(), w, h}; }
};

size_t Elements(const MorphPeakDetector& d) {
    size_t n = 0;
    for (const auto& g : d.Groups()) n += g.elements.size();
    return n;
}


}  // namespace

TEST(Contaminant, PeaksMakeElementsAndGroups) {
    // A single pixel 1 above a flat background: found with contrast 0 only.
    Image one(40, 30);
    one.at(20, 15) = 1001;
    MorphPeakDetector d;
    EXPECT_FALSE(d.SetContrast(10000, one.layer()));  // unchanged: nothing runs
    EXPECT_TRUE(d.SetContrast(1, one.layer()));
    EXPECT_TRUE(d.Groups().empty());
    EXPECT_TRUE(d.SetContrast(0, one.layer()));
    ASSERT_EQ(d.Groups().size(), 1u);
    EXPECT_EQ(d.Groups()[0].name, "MPGroup");
    ASSERT_EQ(d.Groups()[0].elements.size(), 1u);
    EXPECT_EQ(d.Groups()[0].elements[0].rect, CRect(14, 9, 27, 22));  // 13 x 13
    EXPECT_TRUE(d.Groups()[0].elements[0].autoDetected);
    // The threshold holds it back.
    EXPECT_TRUE(d.SetThreshold(1001, one.layer()));
    EXPECT_TRUE(d.Groups().empty());

    // Peaks 40 apart share a group, 50 apart do not.
    for (auto [gap, groups] : {std::pair{40, 1u}, std::pair{50, 2u}}) {
        Image two(100, 30);
        two.at(20, 15) = two.at(20 + gap, 15) = 5000;
        MorphPeakDetector p;
        p.SetContrast(100, two.layer());
        EXPECT_EQ(p.Groups().size(), groups) << gap;
        EXPECT_EQ(Elements(p), 2u) << gap;
    }

    // A grid of 600 separate peaks: elements stop after label 499, 498 of them.
    Image grid(14 * 30 + 6, 14 * 20 + 6);
    for (int gy = 0; gy < 20; ++gy)
        for (int gx = 0; gx < 30; ++gx) grid.at(9 + 14 * gx, 9 + 14 * gy) = 9000;
    MorphPeakDetector many;
    many.SetContrast(100, grid.layer());
    EXPECT_EQ(Elements(many), 498u);

    // Too small for the ring: nothing.
    Image tiny(12, 40);
    tiny.at(6, 20) = 9000;
    MorphPeakDetector none;
    none.SetContrast(0, tiny.layer());
    EXPECT_TRUE(none.Groups().empty());
}

TEST(Contaminant, RegionsContinueOnlyFromTheNewestLabel) {
    // Peaks 5000 on 1000, contrast 100; each case's element rectangles after the scan.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> peaks;
        std::vector<CRect> elements;
    };
    const Case cases[] = {
            {"a 2 x 2 blob is one region",
             {{20, 15}, {21, 15}, {20, 16}, {21, 16}},
             {CRect(14, 9, 27, 22)}},
            // (30, 15) starts label 3, so (20, 16) under label 2 starts another; both boxes cut
            // the first element down.
            {"a peak under an older label",
             {{20, 15}, {30, 15}, {20, 16}},
             {CRect(24, 10, 27, 22)}},
            // A row without peaks between: no label reaches over it.
            {"a gap row", {{20, 15}, {21, 17}}, {CRect(15, 11, 27, 22)}},
            {"diagonal neighbours",
             {{20, 15}, {21, 16}, {20, 17}, {19, 18}},
             {CRect(14, 9, 27, 22)}},
    };
    for (const Case& c : cases) {
        Image img(60, 40);
        for (auto [x, y] : c.peaks) img.at(x, y) = 5000;
        MorphPeakDetector d;
        d.SetContrast(100, img.layer());
        std::vector<CRect> found;
        for (const auto& g : d.Groups())
            for (const auto& el : g.elements) found.push_back(el.rect);
        EXPECT_EQ(found, c.elements) << c.what;
    }
}

TEST(Contaminant, RowScanMatchesThePointTestAtEveryVectorWidth) {
    struct Restore {
        ~Restore() { VectorBitsLimit() = 512; }
    } restore;
    struct Case {
        int width, height;
        uint16_t background, spread;  // background + [0, spread]
        uint16_t threshold, contrast;
        uint32_t spikes;  // one pixel in this many a spike
    };
    std::vector<Case> cases = {
            {13, 13, 1000, 200, 0, 100, 2},  // one point
            {29, 20, 1000, 200, 0, 100, 16},
            {45, 31, 60000, 3000, 0, 0, 16},  // near the top of the range
            {100, 40, 0, 50, 10, 0, 16},      // values below the contrast
            {301, 25, 1000, 10, 1500, 3000, 40},
            {77, 40, 1000, 5, 1006, 0, 40},        // spikes at the threshold are no peaks
            {90, 20, 0, 65535, 65535, 65535, 16},  // nothing passes
    };
    // Every length of the last part vector, on noise that often exceeds its ring.
    for (int w = 13; w <= 13 + 40; ++w) cases.push_back({w, 80, 2000, 1000, 0, 3, 64});
    std::mt19937 random(2463534242u);
    auto next = [&] { return static_cast<uint32_t>(random()); };
    size_t peaks = 0;
    for (const Case& c : cases) {
        Image img(c.width, c.height);
        for (uint16_t& v : img.v) {
            v = uint16_t(c.background + next() % (uint32_t(c.spread) + 1));
            // a spike: at and around the contrast above the background, or any value
            const uint32_t r = next();
            if (r % c.spikes == 0) {
                const int32_t at[] = {c.background + c.contrast - 1, c.background + c.contrast,
                                      c.background + c.contrast + 1,
                                      c.background + c.spread + c.contrast + 1,
                                      int32_t(next() % 65536)};
                v = uint16_t(std::clamp<int32_t>(at[(r >> 8) % 5], 0, 65535));
            }
        }
        const Layer16 l = img.layer();
        std::vector<int32_t> expected;
        for (int y = 6; y <= c.height - 7; ++y)
            for (int x = 6; x <= c.width - 7; ++x)
                if (kqfv::RingPeakRows::IsPeak(l, x, y, c.threshold, c.contrast))
                    expected.push_back(y * c.width + x);
        peaks += expected.size();
        for (int bits : {512, 256, 0}) {
            VectorBitsLimit() = bits;
            kqfv::RingPeakRows scan;
            ASSERT_TRUE(scan.Start(l, c.threshold, c.contrast));
            std::vector<int32_t> found;
            for (int y = 6; y <= c.height - 7; ++y)
                for (const int32_t x : scan.Row(y)) found.push_back(y * c.width + x);
            EXPECT_EQ(found, expected) << c.width << " x " << c.height << " at " << bits << " bits";
        }
    }
    EXPECT_GT(peaks, 200u);  // the cases do find peaks
    kqfv::RingPeakRows small;
    EXPECT_FALSE(small.Start(Image(12, 40).layer(), 0, 0));
    EXPECT_FALSE(small.Start(Image(40, 12).layer(), 0, 0));
}

TEST(Contaminant, ClicksAndNames) {
    MorphPeakDetector d;
    // A click off every element adds a 7 x 7 manual element in a group of its own.
    d.OnPointerMove(30, 30);
    d.OnLeftClick(30, 30);
    ASSERT_EQ(d.Groups().size(), 1u);
    EXPECT_EQ(d.Groups()[0].elements[0].rect, CRect(27, 27, 34, 34));
    EXPECT_FALSE(d.Groups()[0].elements[0].autoDetected);
    EXPECT_EQ(d.GetSelectedGroup(), 0);
    // Keys name the selected group: "A", "1", Backspace, "b".
    const std::pair<unsigned, const char*> keys[] = {{'A', "a"}, {'1', "a1"}, {8, "a"}, {'B', "ab"},
                                                     {0x70, "ab"}};
    for (auto [key, name] : keys) {
        d.OnKey(key);
        EXPECT_EQ(d.Groups()[0].name, name) << key;
    }
    // A second click 100 away makes a second group; a click on a centre deletes its element
    // and the emptied group.
    d.OnPointerMove(130, 30);
    d.OnLeftClick(130, 30);
    ASSERT_EQ(d.Groups().size(), 2u);
    d.OnPointerMove(31, 29);  // within 5 of the centre (30, 30)
    EXPECT_TRUE(d.IsElementHit());
    d.OnLeftClick(31, 29);
    ASSERT_EQ(d.Groups().size(), 1u);
    EXPECT_EQ(d.Groups()[0].rect, CRect(127, 27, 134, 34));
    EXPECT_EQ(d.GetSelectedGroup(), -1);
}

TEST(Contaminant, PointMeasures) {
    Image img(30, 30, 100);
    img.at(3, 10) = 600;
    const Layer16 l = img.layer();
    // 3 from the left edge with radius 5: the column pairs count nothing; of the nine row
    // pairs the two that reach column -1 take the centre there (500 each), the others 1000.
    EXPECT_EQ(MorphPeakDetector::RingContrastSum(l, 3, 10, 5), 7 * 1000 + 2 * 500);
    EXPECT_EQ(MorphPeakDetector::RingContrastSum(l, -1, 10, 5), 0);
    EXPECT_EQ(MorphPeakDetector::RingContrastMax(l, 3, 10, 2), 500);
    EXPECT_EQ(MorphPeakDetector::SquareMean(l, 3, 10, 0), 600);
    EXPECT_EQ(MorphPeakDetector::SquareStdDev(l, 3, 10, 600, 0), 0);
    // Off the image counts as 0 in the mean: a 3 x 3 square at the corner holds 4 pixels.
    EXPECT_NEAR(MorphPeakDetector::SquareMean(l, 0, 0, 1), 400.0 / 9, 1e-9);
    MorphPeakDetector d;
    d.SetStatsRadius(0);
    const std::string text = d.FormatPointStatistics(3, 10, l);
    EXPECT_EQ(text.rfind("Std dev: 0.00; Avg: 600.00; fom1: ", 0), 0u) << text;
    EXPECT_NE(text.find("; fom20: "), std::string::npos);
    EXPECT_EQ(MorphPeakDetector::Base64(reinterpret_cast<const uint8_t*>("Ma"), 2), "TWE=");
}

TEST(Contaminant, ReportReadByXmllintAndBase64) {
    testsupport::ScratchFolder dir("kqfreport");
    Image img(100, 45, 1000);
    img.at(8, 20) = 7000;  // 8 from the left edge: patch columns off the image are 0
    MorphPeakDetector d;
    const std::wstring image = (dir.Path() / "a.b.kqf").wstring();
    ASSERT_TRUE(d.WriteReport(image, img.layer()));  // no groups: two lines
    EXPECT_EQ(kqfvtest::Output("cat " + (dir.Path() / "a.b.xml").string()), "<CONTAMINANT>\r\n</CONTAMINANT>\r\n");
    d.SetContrast(100, img.layer());
    d.OnLeftClick(90, 35);  // and a manual one, a group of its own after the first
    ASSERT_TRUE(d.WriteReport(image, img.layer()));
    const std::string xml = (dir.Path() / "a.b.xml").string();
    EXPECT_EQ(kqfvtest::Output("xmllint --noout " + xml + " 2>&1 && echo valid"), "valid\n");
    EXPECT_EQ(kqfvtest::Output("xmllint --xpath 'string(/CONTAMINANT/MPGROUP[1]/@idx)' " + xml), "0\n");
    EXPECT_EQ(kqfvtest::Output("xmllint --xpath 'string(/CONTAMINANT/MPGROUP[1]/@name)' " + xml), "MPGroup\n");
    EXPECT_EQ(kqfvtest::Output("xmllint --xpath 'string(/CONTAMINANT/MPGROUP[1]/MPELEMENT[1]/@autoDet)' " + xml), "1\n");
    EXPECT_EQ(kqfvtest::Output("xmllint --xpath 'count(//MPCONTRAST)' " + xml), "40\n");
    EXPECT_EQ(kqfvtest::Output("xmllint --xpath 'string(/CONTAMINANT/MPGROUP[2]/MPELEMENT[1]/@autoDet)' " + xml), "0\n");
    // Each patch decodes to 51 x 51 16-bit values: the peak at its centre, 0 left of the image.
    const std::string bin = (dir.Path() / "patch.bin").string();
    kqfvtest::Output("xmllint --xpath 'string(/CONTAMINANT/MPGROUP[1]/MPELEMENT[1]/MPBMP)' " + xml +
        " | base64 -d > " + bin);
    std::ifstream in(bin, std::ios::binary);
    const std::vector<uint8_t> patch{std::istreambuf_iterator<char>(in), {}};
    ASSERT_EQ(patch.size(), 5202u);
    const auto value = [&](int col, int row) { return patch[(row * 51 + col) * 2] | patch[(row * 51 + col) * 2 + 1] << 8; };
    EXPECT_EQ(value(25, 25), 7000);
    EXPECT_EQ(value(0, 25), 0);       // column 8 - 25 < 0
    EXPECT_EQ(value(17, 25), 1000);   // column 0
    // A report that cannot be created: false (a folder stands where the file would go).
    std::filesystem::create_directory(dir.Path() / "c.xml");
    EXPECT_FALSE(d.WriteReport((dir.Path() / "c.kqf").wstring(), img.layer()));
}

TEST(Contaminant, OverlayColoursAndSelection) {
    // 18 groups 60 apart along a row; group 17's cross takes entry 1, red.
    MorphPeakDetector d;
    for (int g = 0; g < 18; ++g) {
        d.OnPointerMove(-100, -100);
        d.OnLeftClick(10 + 60 * g, 20);
    }
    ASSERT_EQ(d.Groups().size(), 18u);
    d.OnPointerMove(-100, -100);  // nothing under the pointer: no frame, no numbers
    ui::test::Canvas c(1100, 60, RGB(0, 0, 0));
    d.DrawOverlay(&c.dc, 1.0f, 0);
    EXPECT_EQ(c.dc.GetPixel(10 + 60 * 17 + 3, 20), RGB(255, 0, 0));
    EXPECT_EQ(c.dc.GetPixel(10 + 60 * 1 + 3, 20), RGB(255, 0, 0));       // group 1 too
    EXPECT_EQ(c.dc.GetPixel(10 + 3, 20), RGB(255, 0x80, 255));           // entry 0
    EXPECT_EQ(c.Count(RGB(255, 0, 0), CRect(0, 0, 1100, 8)), 0);         // no name box
    // Selected: the frame of group 0 and its name box above it.
    d.OnPointerMove(8, 20);
    d.OnKey('X');
    ui::test::Canvas s(1100, 60, RGB(0, 0, 0));
    d.DrawOverlay(&s.dc, 1.0f, 0);
    EXPECT_GT(s.Count(RGB(255, 0x80, 255), CRect(0, 0, 60, 14)), 20);  // name box, entry 0
}
