#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/NorvoToolTip.h"
#include "gui/controls/testsupport/TouchFixture.h"
#include "platform/ui/Graphics.h"

using namespace touchtest;

namespace {

class Slider : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        Make(slider_, L"", 0, CRect(10, 10, 224, 50), 5001);  // track from x 7 to 207
        panel_.Take();
    }
    Note Value() { return {WM_SLIDER_VALUE, 0, Of(&slider_)}; }
    CNorvoSlider slider_;
};

}  // namespace

TEST_F(Slider, ShowsTheValueInPercent) {
    slider_.SetMaximum(1000);
    slider_.SetPos(123);
    EXPECT_EQ(slider_.ValueText(), L"12.3 %");
    slider_.SetMaximum(100);
    slider_.SetPos(45);
    EXPECT_EQ(slider_.ValueText(), L"45 %");
    slider_.SetFocus();
    EXPECT_EQ(At(ui::test::Render(&slider_), 60, 23), QColor(255, 198, 0));  // focused bar
    panel_.SetFocus();
    const QImage img = ui::test::Render(&slider_);
    EXPECT_EQ(At(img, 2, 38), Rgb(GuiColorLight));
    EXPECT_EQ(At(img, 60, 23), Rgb(GuiColorMedium));  // the bar at y 11 + 13 - 2
    // The thumb: white below the bar at 45 % of the track (7 + 90).
    EXPECT_EQ(At(img, 97, 33), QColor(255, 255, 255));
    ui::test::SaveGallery(img, "slider_45");
    // At the left end the value text starts at the track's start.
    slider_.SetPos(0);
    const QImage left = ui::test::Render(&slider_);
    EXPECT_EQ(Count(left, QColor(255, 255, 255), 0, 0, 7, 15), 0);
}

TEST_F(Slider, TouchesSetTheValueAndSyntheticPressesAreIgnored) {
    Tap(&slider_, {107, 20});  // the middle
    EXPECT_EQ(slider_.GetPos(), 50);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&slider_, 0), Value()}));
    EXPECT_EQ(CWnd::GetFocus(), &slider_);
    Tap(&slider_, {2, 20});  // left of the track
    EXPECT_EQ(slider_.GetPos(), 0);
    Tap(&slider_, {213, 20});  // its right end
    EXPECT_EQ(slider_.GetPos(), 100);
    panel_.Take();
    Tap(&slider_, {50, 20}, MK_LBUTTON | MK_SYNTHETIC);
    EXPECT_EQ(slider_.GetPos(), 100);
    // Only the release reports: the press itself was ignored.
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Value()}));

    // A drag follows the finger.
    ui::InjectMouse(&slider_, WM_LBUTTONDOWN, MK_LBUTTON, {57, 20});
    ui::InjectMouse(&slider_, WM_MOUSEMOVE, MK_LBUTTON, {157, 20});
    EXPECT_EQ(slider_.GetPos(), 75);
    ui::InjectMouse(&slider_, WM_LBUTTONUP, 0, {157, 20});
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&slider_, 0), Value(), Value()}));
}

TEST_F(Slider, KeysStepAndNarrowSlidersMoveNothing) {
    slider_.SetPos(0);
    slider_.SetFocus();
    panel_.Take();
    Key(VK_LEFT);  // at 0 it still reports
    Key(VK_RIGHT);
    Key(VK_UP);
    Key(VK_HOME);  // nothing
    EXPECT_EQ(slider_.GetPos(), 1);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Value(), Value(), Navigate(&slider_, VK_UP)}));

    for (int w : {14, 10}) {
        SCOPED_TRACE(w);
        CNorvoSlider narrow;
        Make(narrow, L"", 0, CRect(0, 60, w, 100), 5002);
        narrow.SetPos(30);
        Tap(&narrow, {w - 1, 10});
        EXPECT_EQ(narrow.GetPos(), 30);
    }
}

TEST(ToolTip, SizeAndLabelColours) {
    ui::test::Start();
    CWnd owner;
    owner.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0);
    CDispInfoToolTip tip;
    ASSERT_TRUE(tip.Create(&owner));
    tip.ShowAt({50, 50});  // nothing to show
    EXPECT_FALSE(tip.IsVisible());
    tip.AddInfo(L"Seal", L"Operator-ID:   17", 17);
    tip.AddInfo(L"no Operator", L"Left:    1", -1);
    // One pair of 11-pixel lines: +8 wide, +12 high.
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    Gdiplus::Font label(GUI_FONT_NAME, 11, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::Font value(GUI_FONT_NAME, 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    Gdiplus::RectF l, v, l2, v2;
    g.MeasureString(L"Seal", -1, &label, Gdiplus::RectF(), &format, &l);
    g.MeasureString(L"Operator-ID:   17", -1, &value, Gdiplus::RectF(), &format, &v);
    g.MeasureString(L"no Operator", -1, &label, Gdiplus::RectF(), &format, &l2);
    g.MeasureString(L"Left:    1", -1, &value, Gdiplus::RectF(), &format, &v2);
    const int wide = std::max({int(l.Width), int(v.Width), int(l2.Width), int(v2.Width)});
    const int high = int(l.Height) + int(v.Height) + 4 + int(l2.Height) + int(v2.Height) + 4;
    EXPECT_EQ(tip.GetSize(), CSize(wide + 8, high + 8));

    tip.ShowAt({100, 100});
    ASSERT_TRUE(tip.IsVisible());
    const QImage img = ui::test::Render(&tip);
    ui::test::SaveGallery(img, "tooltip_marks");
    // Code 17 labels in table entry 3 (17 mod 15 + 1): blue with white text.
    EXPECT_EQ(At(img, 5, 5), QColor(0, 0, 255));
    // -1: white on black.
    const int y2 = int(4 + l.Height + v.Height + 4) + 1;
    EXPECT_EQ(At(img, 5, y2 + 1), QColor(0, 0, 0));
    EXPECT_GT(Count(img, QColor(255, 255, 255), 4, y2, 4 + int(l2.Width), y2 + int(l2.Height)), 3);
    EXPECT_EQ(At(img, img.width() - 3, img.height() - 3), QColor(255, 255, 147));

    // A visible tip at its remembered point stays; lines added later do not enlarge it.
    tip.ShowAt({120, 100});
    CRect before;
    tip.GetWindowRect(&before);
    tip.AddInfo(L"a much longer label than any before", L"x", 2);
    tip.ShowAt({120, 100});
    CRect after;
    tip.GetWindowRect(&after);
    EXPECT_EQ(before, after);
    tip.OnTick();
    EXPECT_FALSE(tip.IsVisible());
    tip.DestroyWindow();
    owner.DestroyWindow();
}

namespace {

// Two overlapping marks on a view whose image is shown 1:1 at (100, 50) of the view.
struct FakeDisplay : DisplayInfoSource {
    CWnd* view = nullptr;
    bool record = true;
    CPoint ClientToImage(CWnd*, POINT p) override { return CPoint(p.x - 100, p.y - 50); }
    bool GetMarks(CNorvoDoc*, int, std::vector<Mark>& marks) override {
        marks = {{CRect(10, 10, 40, 40), 17}, {CRect(30, 30, 60, 60), -1}};
        return record;
    }
    bool OperatorName(CNorvoDoc*, int, int code, std::wstring& name) override {
        name = code == 17 ? L"Seal check" : L"";
        return true;
    }
    CWnd* ActiveView(CWnd*) override { return view; }
    CRect ViewArea() override { return CRect(0, 0, 400, 300); }
};

}  // namespace

TEST(DisplayTip, NamesTheOperatorsOfTheMarksUnderThePointer) {
    ui::test::Start();
    CWnd view;
    view.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 300), nullptr, 0);
    FakeDisplay display;
    display.view = &view;
    SetDisplayInfoSource(&display);
    CDispInfoToolTip tip;
    ASSERT_TRUE(tip.Create(&view));

    tip.Update({135, 85}, nullptr, &view, 0);  // image (35, 35): both marks, in their order
    ASSERT_EQ(tip.LineCount(), 4u);
    EXPECT_TRUE(tip.IsVisible());
    CRect placed;
    tip.GetWindowRect(&placed);
    EXPECT_EQ(placed.TopLeft(), CPoint(145, 95));
    const QImage img = ui::test::Render(&tip);
    EXPECT_EQ(At(img, 5, 5), QColor(0, 0, 255));  // code 17: table entry 3

    tip.Update({200, 200}, nullptr, &view, 0);  // no mark: hidden
    EXPECT_EQ(tip.LineCount(), 0u);
    EXPECT_FALSE(tip.IsVisible());

    tip.Update({159, 109}, nullptr, &view, 0);  // (59, 59): only the second, "no Operator"
    ASSERT_EQ(tip.LineCount(), 2u);
    tip.GetWindowRect(&placed);
    EXPECT_LE(placed.bottom, 300 - 5 + 1);  // kept inside the view area
    display.record = false;
    tip.Update({160, 110}, nullptr, &view, 0);  // no image record: no lines, left as it was
    EXPECT_EQ(tip.LineCount(), 0u);
    EXPECT_TRUE(tip.IsVisible());
    SetDisplayInfoSource(nullptr);
    tip.DestroyWindow();
    view.DestroyWindow();
}
