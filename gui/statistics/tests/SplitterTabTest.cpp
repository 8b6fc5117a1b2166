// The tabbed splitter as a person sees and taps it: a blue strip with its tabs and caption on
// top, one page's view below, a tap on a tab swapping the view.
#include <gtest/gtest.h>

#include "gui/statistics/SplitterTabWnd.h"
#include "platform/ui/Dc.h"
#include "platform/ui/UiTest.h"

namespace {

// A page filled with its own colour; counts how many views were made.
class ColourView : public CView {
public:
    ColourView(COLORREF colour, int* made) : colour_(colour) { ++*made; }
    void OnDraw(CDC* dc) override {
        CRect r;
        GetClientRect(&r);
        dc->FillSolidRect(&r, colour_);
    }

private:
    COLORREF colour_;
};

class SplitterTab : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        ASSERT_TRUE(frame_.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
        frame_.MoveWindow(CRect(0, 0, 600, 300));
        const COLORREF colours[3] = {RGB(200, 0, 0), RGB(0, 200, 0), RGB(0, 0, 200)};
        const wchar_t* titles[3] = {L"Timeline", L"Histogram", L"Report"};
        for (int i = 0; i < 3; ++i) {
            const COLORREF c = colours[i];
            splitter_.AddPage([this, c] { return std::make_unique<ColourView>(c, &made_); },
                              titles[i]);
        }
        splitter_.SetCaption(L"Product A with a long caption that runs to the strip's edge");
        ASSERT_TRUE(splitter_.Create(&frame_, &doc_));
    }
    void Tap(int x) { splitter_.GetTabStrip()->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(x, 10)); }
    // The colour in the middle of the page area.
    QRgb Page() {
        const QImage shot = ui::test::Render(&splitter_);
        return shot.pixel(300, 160) & 0xFFFFFF;
    }
    CFrameWnd frame_;
    CDocument doc_;
    CSplitterTabWnd splitter_;
    int made_ = 0;
};

TEST_F(SplitterTab, TabsSwitchTheOnePageView) {
    const QImage shot = ui::test::Render(&splitter_);
    ui::test::SaveGallery(shot, "splitter_tabs");
    // The strip: blue with the selected tab in the window colour; the view below it.
    EXPECT_EQ(shot.pixel(5, 5) & 0xFFFFFF, 0x39629Eu);
    EXPECT_EQ(splitter_.GetPageView()->GetParent(), &splitter_);
    EXPECT_EQ(Page(), 0xC80000u);
    ASSERT_EQ(splitter_.GetTabStrip()->GetTabWidths().size(), 3u);
    EXPECT_EQ(doc_.GetViews().size(), 1u);

    const std::vector<UINT>& w = splitter_.GetTabStrip()->GetTabWidths();
    const int s = (25 - 1) / 2;
    const int second = 10 + s + int(w[0]);  // the second tab's start
    const int third = second + s + int(w[1]);
    struct Case {
        int x;
        int page;  // the page shown after the tap
        int made;  // views made so far
    } cases[] = {
            {second + s + 5, 1, 2},              // inside the second tab
            {second + s + 5, 1, 2},              // the current tab again: no new view
            {third + s + int(w[2]) + 40, 1, 2},  // right of the last tab
            {third + s + 2, 2, 3},               // the third tab
            {10 + s + 4, 0, 4},                  // back to the first
            {5, 0, 4},                           // left of the first tab's range
    };
    const QRgb colours[3] = {0xC80000, 0x00C800, 0x0000C8};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        Tap(c.x);
        EXPECT_EQ(splitter_.GetCurrentPage(), c.page);
        EXPECT_EQ(made_, c.made);
        EXPECT_EQ(Page(), colours[c.page]);
        // The document keeps exactly the one view that shows.
        ASSERT_EQ(doc_.GetViews().size(), 1u);
        EXPECT_EQ(doc_.GetViews()[0], splitter_.GetPageView());
        // A new view is the frame's active one.
        EXPECT_EQ(frame_.GetActiveView(), splitter_.GetPageView());
    }
}

TEST_F(SplitterTab, StripOnTopAndLongCaptionClippedAtTheEdge) {
    CRect strip;
    splitter_.GetTabStrip()->GetClientRect(&strip);
    EXPECT_EQ(strip.Height(), 25);
    const QImage shot = ui::test::Render(&splitter_);
    // White caption text reaches the strip's right edge; the page starts right below.
    int white = 0;
    for (int y = 0; y < 24; ++y)
        white += (shot.pixel(590, y) & 0xFFFFFF) == 0xFFFFFFu ||
                 (shot.pixel(595, y) & 0xFFFFFF) == 0xFFFFFFu;
    EXPECT_GT(white, 0);
    EXPECT_EQ(shot.pixel(300, 26) & 0xFFFFFF, 0xC80000u);
}

}  // namespace
