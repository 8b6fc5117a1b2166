// The ROI and setup-image tips: the statistics they print for known pixels, where they go on the
// screen, and when the setup-image tip shows, repaints and hides.
#include "gui/controls/GuiColors.h"
#include "gui/controls/ImageTips.h"
#include "gui/controls/testsupport/TouchFixture.h"

using namespace touchtest;

namespace {

using Roi = ImageTipSource::Roi;

std::string Narrow(const std::wstring& s) { return QString::fromStdWString(s).toStdString(); }

// A frame whose ROI, label image and objects the test sets.
class FakeSource : public ImageTipSource {
public:
    Roi roi;
    bool hasImage = true;
    CRect roiOnScreen{100, 100, 200, 200};
    std::vector<int> labels;  // label of client x (one row of labels)
    std::vector<Object> objects;
    bool ReadRoi(CNorvoDoc*, CWnd*, Roi& out) override {
        out = roi;
        return hasImage;
    }
    CRect RoiOnScreen(CWnd*) override { return roiOnScreen; }
    bool ReadLabel(POINT p, CNorvoDoc*, CWnd*, int, int& label,
                   std::vector<Object>& out) override {
        label = p.x >= 0 && size_t(p.x) < labels.size() ? labels[size_t(p.x)] : 0;
        out = objects;
        return true;
    }
    CWnd* ActiveView(CWnd*) override { return nullptr; }
    CRect ViewArea() override { return CRect(0, 0, 1024, 768); }
};

Roi TwoByTwo(std::vector<uint16_t> lo, std::vector<uint16_t> hi = {}) {
    Roi r;
    r.rect = CRect(10, 20, 12, 22);
    r.layers = hi.empty() ? 1 : 2;
    r.lo = std::move(lo), r.hi = std::move(hi);
    return r;
}

}  // namespace

TEST(RoiTip, PrintsTheStatisticsOfTheNonZeroPixels) {
    // Low 100, 200, 0, 300: zero left out; mean 200, sample SD 100, RelSD 50 %.
    Roi roi = TwoByTwo({100, 200, 0, 300}, {400, 400, 0, 500});
    std::vector<std::wstring> lines = CRoiToolTip::Lines(roi);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], L"ROI-Info:");
    EXPECT_EQ(Narrow(lines[1]),
              "Left:   10  Top:   20\nRight:   12  Bottom:   22\ndx:    2  dy:    2  Area:        4");
    EXPECT_EQ(lines[2], L"Layer 1:");
    EXPECT_EQ(Narrow(lines[3]), "Min:  100  Max:  300\nµ:  200.00\nSD:  100.00   RelSD: 50.00%");
    EXPECT_EQ(Narrow(lines[5]), "Min:  400  Max:  500\nµ:  433.33\nSD:   57.74   RelSD: 13.32%");
    EXPECT_EQ(lines[6], L"Composition:");
    // Ratios (65536 - lo) / (65536 - hi) of all four points, zeros included: 1.0046 ... 1.0
    // for the zero pair; as percent 100 and 100.
    EXPECT_EQ(Narrow(lines[7]).substr(0, 20), "Min:  100  Max:  100");

    // The clip flag makes Left, Top, Right and Bottom relative to the valid region; dx, dy and
    // the area stay.
    roi.clip = true;
    roi.validOrigin = CPoint(4, 5);
    EXPECT_EQ(Narrow(CRoiToolTip::Lines(roi)[1]),
              "Left:    6  Top:   15\nRight:    8  Bottom:   17\ndx:    2  dy:    2  Area:        4");

    // Edge cases: zeros only, a single pixel, one layer.
    struct Case {
        Roi roi;
        size_t lines;
        const char* layer1;
    } cases[] = {
            {TwoByTwo({0, 0, 0, 0}), 4, "Min:    0  Max:    0\nµ:    0.00\nSD:    0.00   RelSD:  0.00%"},
            {TwoByTwo({700}), 4, "Min:  700  Max:  700\nµ:  700.00\nSD:    0.00   RelSD:  0.00%"},
            {TwoByTwo({1, 2, 3, 4}, {1, 1, 1, 1}), 8,
             "Min:    1  Max:    4\nµ:    2.50\nSD:    1.29   RelSD: 51.64%"},
    };
    for (const Case& c : cases) {
        lines = CRoiToolTip::Lines(c.roi);
        EXPECT_EQ(lines.size(), c.lines);
        EXPECT_EQ(Narrow(lines[3]), c.layer1);
    }
}

TEST(RoiTip, GoesBesideTheRoiInsideTheViewArea) {
    const CRect area(0, 0, 1000, 700);
    const CSize size(150, 120);
    struct Case {
        CRect roi;
        CPoint at;
    } cases[] = {
            {{100, 100, 200, 200}, {205, 100}},  // right of it
            {{700, 100, 900, 200}, {545, 100}},  // at the area's right edge: left of it
            {{100, 100, 990, 200}, {105, 100}},  // no room on either side: over it
            {{100, 650, 200, 690}, {205, 575}},  // at the bottom: lifted
            {{2, 1, 40, 20}, {5, 5}},            // at the top-left corner
    };
    for (const Case& c : cases) EXPECT_EQ(CRoiToolTip::PlaceBeside(c.roi, size, area), c.at);
}

class SetupTip : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        SetImageTipSource(&source_);
        ASSERT_TRUE(tip_.Create(&panel_));
        // Labels along x: 0 for x < 10, 1 up to 19, 17 up to 29.
        source_.labels.assign(10, 0);
        source_.labels.resize(20, 1);
        source_.labels.resize(30, 17);
        ImageTipSource::Object one, seventeen;
        one.label = 1, one.left = 3, one.right = 7, one.size = 20, one.mean = 12.5;
        seventeen.label = 17;
        source_.objects = {one, seventeen};
    }
    void TearDown() override {
        tip_.DestroyWindow();
        SetImageTipSource(nullptr);
        TouchTest::TearDown();
    }
    FakeSource source_;
    CSetupImgToolTip tip_;
};

TEST_F(SetupTip, ShowsTheObjectUnderThePointerAndRepaintsOnlyOnANewLabel) {
    tip_.Update({12, 0}, nullptr, nullptr, 0);
    ASSERT_TRUE(tip_.IsVisible());
    EXPECT_EQ(tip_.LabelId(), 1);
    EXPECT_EQ(tip_.Repaints(), 1);
    const QImage first = ui::test::Render(&tip_);
    ui::test::SaveGallery(first, "setup_image_tip");
    EXPECT_EQ(At(first, 4, 4), Rgb(SharedColorTable::Color(1)));
    EXPECT_EQ(At(first, 1, first.height() - 2), QColor(255, 255, 147));
    tip_.Update({15, 0}, nullptr, nullptr, 0);  // same object
    EXPECT_EQ(tip_.Repaints(), 1);
    tip_.Update({25, 0}, nullptr, nullptr, 0);  // label 17: the same colour as 1
    EXPECT_EQ(tip_.Repaints(), 2);
    EXPECT_EQ(At(ui::test::Render(&tip_), 4, 4), Rgb(SharedColorTable::Color(1)));
    tip_.Update({5, 0}, nullptr, nullptr, 0);  // label 0
    EXPECT_FALSE(tip_.IsVisible());
    // A label without an object shows nothing.
    source_.objects.clear();
    tip_.Update({12, 0}, nullptr, nullptr, 0);
    EXPECT_FALSE(tip_.IsVisible());
}

TEST(SetupTipText, ListsTheObjectsMeasures) {
    ImageTipSource::Object o;
    o.label = 3, o.left = 10, o.top = 20, o.right = 14, o.bottom = 29, o.size = 37;
    o.min = 5, o.max = 900, o.sum = 1234.5, o.mean = 33.3649, o.stdDev = 2.5;
    o.minHi = 7, o.maxHi = 950, o.sumHi = 2000, o.meanHi = 54.05, o.material = 12;
    EXPECT_EQ(Narrow(CSetupImgToolTip::Text(o)),
              "Label-ID: 3\nLeft: 10  Top: 20\nRight 14  Bottom: 29\ndx: 5  dy: 10\nSize: 37\n"
              "Gray Value Min: 5\nGray Value Max: 900\nGray Value Sum: 1234.50\n"
              "Gray Value Avg:   33.36\nGray Value StdDev:    2.50\nGray Value Min (Hi): 7\n"
              "Gray Value Max (Hi): 950\nGray Value Sum (Hi): 2000.00\n"
              "Gray Value Avg (Hi):   54.05\nMat(Gray Value Avg (lO);Gray Value Avg (Hi)): 12\n");
}
