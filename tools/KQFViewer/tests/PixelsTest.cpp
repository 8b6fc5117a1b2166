// Layer M, the absorbance filter, equalization, pixel access and the view's geometry.
#include <gtest/gtest.h>

#include <vector>

#include "tools/KQFViewer/analysis/LayerM.h"
#include "tools/KQFViewer/docview/ViewGeometry.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"

namespace {

// Layer M of one pixel whose ratio is r.
uint16_t MappedRatio(uint16_t r) {
    uint16_t m = 1;
    kqfv::MapRatioToLayerM(&r, &m, 1, 1);
    return m;
}

}  // namespace

TEST(LayerM, RatioMapping) {
    const struct {
        uint16_t ratio, m;
    } cases[] = {{0, 0}, {1, 65515}, {5999, 3635}, {6000, 3634}, {10000, 0}};
    for (const auto& c : cases) EXPECT_EQ(MappedRatio(c.ratio), c.m) << c.ratio;
}

TEST(LayerM, AttenuationRatioEnds) {
    const struct {
        uint16_t l1, smoothed, ratio;
    } cases[] = {
            {30000, 65535, 10000},  // nothing left of layer 2: the largest ratio
            {65535, 65535, 0},      // 0 / 0
            {40000, 0, 0},          // no smoothed value: kept 0
            {65535, 30000, 0},      // no attenuation in layer 1
            {35535, 35535, 10000},  // equal attenuation
            {50535, 35535, 5000},
    };
    for (const auto& c : cases) {
        uint16_t r = 7;
        if (c.smoothed == 0) r = 0;
        kqfv::ComputeAttenuationRatio(&c.l1, &c.smoothed, &r, 1, 1);
        EXPECT_EQ(r, c.ratio) << c.l1 << "/" << c.smoothed;
    }
}

TEST(LayerM, SmoothedLayer2OfFullValueGivesZero) {
    // A flat 5 x 5 image: every interior neighbourhood has variance 0, so S keeps the value.
    const int w = 5, h = 5;
    std::vector<uint16_t> l1(w * h, 20000), l2(w * h, 65535), m(w * h, 99);
    kqfv::ComputeLayerM(l1.data(), l2.data(), m.data(), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) EXPECT_EQ(m[y * w + x], 0) << x << "," << y;
    // Layer 2 at 40000 and layer 1 at 60000: the interior gets the mapped ratio of the two
    // attenuations; the border stays 0.
    std::fill(l1.begin(), l1.end(), 60000);
    std::fill(l2.begin(), l2.end(), 40000);
    kqfv::ComputeLayerM(l1.data(), l2.data(), m.data(), w, h);
    const uint16_t ratio = uint16_t(5535.0 / 25535.0 * 10000.0);
    EXPECT_EQ(m[2 * w + 2], MappedRatio(ratio));
    EXPECT_EQ(m[0], 0);
    EXPECT_EQ(m[w * h - 1], 0);
}

TEST(LayerM, ImagesWithoutInteriorGiveZero) {
    for (auto [w, h] : {std::pair{2, 10}, std::pair{10, 2}, std::pair{1, 1}}) {
        std::vector<uint16_t> l1(size_t(w * h), 1000), l2(size_t(w * h), 2000),
                m(size_t(w * h), 5);
        kqfv::ComputeLayerM(l1.data(), l2.data(), m.data(), w, h);
        for (uint16_t v : m) EXPECT_EQ(v, 0) << w << "x" << h;
    }
}

TEST(LayerM, SmoothingPullsNoiseTowardsTheMean) {
    // One bright pixel in a flat field: its neighbourhood variance is far above the mean
    // variance, so it is kept nearly as it is; a flat pixel next to it keeps its value
    // pulled only a little. Both stay between the mean and the original value.
    const int w = 7, h = 7;
    std::vector<uint16_t> l2(w * h, 10000), s(w * h, 0);
    l2[3 * w + 3] = 19000;
    kqfv::SmoothLayer2(l2.data(), s.data(), w, h);
    const uint16_t centre = s[3 * w + 3];
    EXPECT_LE(centre, 19000);
    EXPECT_GT(centre, 11000);  // G = 11000
    EXPECT_EQ(s[1 * w + 1], 10000);  // variance 0
    EXPECT_EQ(s[0], 0);              // border
}

TEST(AbsorbanceFilter, KeepsTheTopAndZeroesTheBottom) {
    std::vector<uint16_t> p = {0, 1, 2, 3, 4, 5, 65535, 65535};
    kqfv::ApplyAbsorbanceFilter(p.data(), 8, 1);
    EXPECT_EQ(p, (std::vector<uint16_t>{0, 0, 0, 0, 0, 1, 65535, 65535}));
}

TEST(Equalization, Cases) {
    const struct {
        std::vector<uint16_t> in, out;
    } cases[] = {
            {{1, 3, 3, 3}, {0, 3, 3, 3}},
            {{0, 0, 0}, {0, 0, 0}},
            {{700, 0, 700}, {700, 0, 700}},
            {{10, 20, 30, 40}, {10, 20, 30, 40}},
            {{100, 200, 200, 200}, {50, 200, 200, 200}},
    };
    for (const auto& c : cases) {
        std::vector<uint16_t> in = c.in, out(in.size(), 9);
        kqfv::EqualizeHistogram(in.data(), out.data(), int(in.size()), 1);
        EXPECT_EQ(out, c.out);
        kqfv::EqualizeHistogram(in.data(), in.data(), int(in.size()), 1);  // in place
        EXPECT_EQ(in, c.out);
    }
}

TEST(DocBase, ValuesRowsAndExtent) {
    CDocBase d;
    uint32_t wide[2] = {4294967295u, 7};
    uint16_t narrow[6] = {1, 2, 3, 4, 5, 6};
    float reals[2] = {-1.5f, 2.25f};
    d.m_nViews = 3;
    d.m_views[0] = {3, 2, 0, 0, PIXEL_U16, narrow, nullptr, nullptr, nullptr};
    d.m_views[1] = {2, 1, 120, 5, PIXEL_U32, wide, nullptr, nullptr, nullptr};
    d.m_views[2] = {2, 1, 0, 0, PIXEL_F32, reals, nullptr, nullptr, nullptr};
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYER1, 2, 1), 6);
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYER1_RESULT, 0, 1), 4);
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYER1, 3, 0), 0);   // x = width
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYER1, 0, -1), 0);
    EXPECT_EQ(d.GetValue(0, CHANNEL_LAYER2, 0, 0), 0);   // absent layer
    EXPECT_EQ(d.GetValue(0, 7, 0, 0), 0);                // no such channel
    EXPECT_EQ(d.GetValue(3, CHANNEL_LAYER1, 0, 0), 0);   // no such view
    EXPECT_EQ(d.GetValue(1, CHANNEL_LAYER1, 0, 0), 4294967295.0);
    EXPECT_EQ(d.GetValue(2, CHANNEL_LAYER1, 0, 0), -1.5);
    d.m_views[2].elementType = 3;  // not a type of the table
    EXPECT_EQ(d.GetValue(2, CHANNEL_LAYER1, 1, 0), 0);
    double row[3] = {9, 9, 9}, column[2] = {9, 9};
    d.GetRow(0, CHANNEL_LAYER1, 1, row);
    EXPECT_EQ(row[0], 4);
    EXPECT_EQ(row[2], 6);
    d.GetColumn(0, CHANNEL_LAYER2, 1, column);  // absent: zeros
    EXPECT_EQ(column[0], 0);
    EXPECT_EQ(column[1], 0);
    EXPECT_EQ(d.GetLayerData(0, CHANNEL_RESULT), nullptr);
    EXPECT_EQ(d.GetLayerData(0, CHANNEL_LAYER1), narrow);

    // Two views: width 100 at 0 and width 80 at 120 span 200.
    CDocBase two;
    two.m_nViews = 2;
    two.m_views[0] = {100, 50, 0, 0, PIXEL_U16, nullptr, nullptr, nullptr, nullptr};
    two.m_views[1] = {80, 30, 120, 40, PIXEL_U16, nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(two.GetDisplayExtent(), CSize(200, 70));
    EXPECT_EQ(CDocBase().GetDisplayExtent(), CSize(0, 0));
}

TEST(ViewGeometry, ZoomSteps) {
    float z = 1.0f;
    for (int i = 0; i < 75; ++i) z = kqfv::ZoomIn(z);
    EXPECT_NEAR(z, 16.0f, 1e-4);
    EXPECT_FALSE(kqfv::CanZoomIn(z));
    EXPECT_EQ(kqfv::ZoomIn(z), z);
    z = 1.0f;
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(kqfv::CanZoomOut(z)) << i;
        z = kqfv::ZoomOut(z);
    }
    EXPECT_NEAR(z, 0.2f, 1e-6);
    EXPECT_FALSE(kqfv::CanZoomOut(z));
    EXPECT_EQ(kqfv::ZoomOut(z), z);
}

TEST(ViewGeometry, RotationKeepsEveryViewOnTheCanvas) {
    const CSize canvas(300, 120);
    EXPECT_EQ(kqfv::ScrollExtent(canvas, 2.0f, 90), CSize(240, 600));
    EXPECT_EQ(kqfv::ScrollExtent(canvas, 2.0f, 180), CSize(600, 240));
    const CRect image(20, 30, 260, 100);  // a view with X and Y offsets
    for (double angle : {0.0, 90.0, 180.0, 270.0}) {
        const CRect r = kqfv::RotatedImageRect(image, canvas, angle);
        const CSize c = kqfv::RotatedCanvas(canvas, angle);
        EXPECT_GE(r.left, 0) << angle;
        EXPECT_GE(r.top, 0) << angle;
        EXPECT_LE(r.right, c.cx) << angle;
        EXPECT_LE(r.bottom, c.cy) << angle;
        EXPECT_EQ(r.Width() * r.Height(), image.Width() * image.Height()) << angle;
    }
    // 180 degrees: the view's corner at the canvas's far corner moves to its near corner.
    EXPECT_EQ(kqfv::RotatedImageRect(image, canvas, 180), CRect(40, 20, 280, 90));
    EXPECT_EQ(kqfv::RotatedImageRect(image, canvas, 90), CRect(20, 20, 90, 260));
}
