/*
 * Tests the balloon window through its public calls and injected input: button places, reports,
 * count-down, hold, password entry, tail and translucency. The fixture gives each test a fresh
 * 1024 by 768 screen window and a receiver that records button reports. Time moves only by the
 * test clock, so the count-down tests do not wait. The expected places and report numbers are the
 * contract that the balloon must keep.
 */
#include <gtest/gtest.h>

#include <vector>

#include "gui/controls/BalloonHelp.h"
#include "platform/ui/UiTest.h"

namespace {

// Records the button reports of a balloon.
class Receiver : public CWnd {
public:
    std::vector<WPARAM> reports;
    // Button reports are recorded and swallowed; everything else takes the normal window path.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == CBalloonHelp::MSG_BALLOON_BUTTON) {
            reports.push_back(wParam);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class Balloon : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        // Some tests rely on this size, such as the balloon pushed back from the right edge at
        // 1024.
        screen_.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0);
        receiver_.CreateEx(0, L"", WS_CHILD, CRect(0, 0, 1, 1), &screen_, 1);
        // The check is static and shared by all balloons, so it is cleared before and after each
        // test, or one test's password would reach the next.
        CBalloonHelp::SetPasswordCheck(nullptr);
    }
    void TearDown() override {
        // The balloon goes before the screen window that is its parent.
        balloon_.reset();
        CBalloonHelp::SetPasswordCheck(nullptr);
        screen_.DestroyWindow();
    }
    CBalloonHelp& Make(POINT anchor, unsigned options = 0) {
        // Replaces the fixture's balloon and destroys the former one, so a reference from an
        // earlier Make must not be used after this.
        balloon_ = std::make_unique<CBalloonHelp>();
        EXPECT_TRUE(
                balloon_->Create(L"101", L"\nSomething happened.\n\n", anchor, options, &screen_));
        return *balloon_;
    }
    void Click(UINT id) {
        CWnd* b = balloon_->GetDlgItem(id);
        ASSERT_NE(b, nullptr);
        // The point (5, 5) lies inside every button, the smallest being 25 by 25. Pumping until
        // idle lets queued messages arrive before the reports are checked.
        ui::InjectMouse(b, WM_LBUTTONDOWN, MK_LBUTTON, {5, 5});
        ui::InjectMouse(b, WM_LBUTTONUP, 0, {5, 5});
        ui::PumpUntilIdle();
    }
    // A child's place relative to the balloon's client area.
    CRect PlaceOf(CWnd* child) {
        CRect r;
        child->GetWindowRect(&r);
        balloon_->ScreenToClient(&r);
        const CRect client = balloon_->GetBalloonClientRect();
        // The balloon's window also holds the tail, so places are counted from its inner client
        // rectangle and do not depend on where the tail is.
        r.OffsetRect(-client.left, -client.top);
        return r;
    }

    CWnd screen_;
    Receiver receiver_;
    std::unique_ptr<CBalloonHelp> balloon_;
};

TEST_F(Balloon, ButtonsArePlacedByTheFirstMatchingSet) {
    struct Case {
        int set;
        int ok, retry, cancel;  // left edge from the right, -1 hidden
        bool close;
    };
    // Bit 0x10 asks for OK, 0x08 for retry, 0x20 for cancel and 0x04 for close. Visible buttons
    // fill places at 100, 196 and 292 from the right without holes, a step of 96 for a width of 90
    // and a gap of 6. A combination with no set of its own takes the first that matches: 0x018
    // shows OK alone, although the retry bit is set.
    const Case cases[] = {{0x038, 292, 196, 100, false}, {0x030, 196, -1, 100, false},
                          {0x028, -1, 196, 100, false},  {0x018, 100, -1, -1, false},
                          {0x010, 100, -1, -1, false},   {0x020, -1, -1, 100, false},
                          {0x008, -1, 100, -1, false},   {0x014, 100, -1, -1, true},
                          {0x004, -1, -1, -1, true},     {0x000, -1, -1, -1, false}};
    CBalloonHelp& b = Make({500, 300});
    b.Show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        b.SetButtons(c.set, &receiver_);
        b.SetTitle(L"a much longer title than before");  // a new layout keeps the places
        const CRect client = b.GetBalloonClientRect();
        const int R = client.Width(), B = client.Height();
        const std::pair<UINT, int> buttons[] = {{CBalloonHelp::ID_OK, c.ok},
                                                {CBalloonHelp::ID_RETRY, c.retry},
                                                {CBalloonHelp::ID_CANCEL, c.cancel}};
        for (auto [id, fromRight] : buttons) {
            CWnd* w = b.GetButton(id);
            EXPECT_EQ(w->IsWindowVisible() != 0, fromRight >= 0) << id;
            if (fromRight >= 0) {
                EXPECT_EQ(PlaceOf(w), CRect(R - fromRight, B - 29, R - fromRight + 90, B - 4))
                        << id;
            }
        }
        CWnd* close = b.GetButton(CBalloonHelp::ID_CLOSE);
        EXPECT_EQ(close->IsWindowVisible() != 0, c.close);
        if (c.close) { EXPECT_EQ(PlaceOf(close), CRect(R - 29, 4, R - 4, 29)); }
        EXPECT_FALSE(b.GetPasswordEdit()->IsWindowVisible());
        // Back to the short title, so that each case begins with the same layout.
        b.SetTitle(L"101");
    }
}

TEST_F(Balloon, ButtonsReportToTheNotifyWindow) {
    CBalloonHelp& b = Make({500, 300});
    // 0x03C combines all four button bits.
    b.SetButtons(0x03C, &receiver_);
    b.Show();
    for (UINT id : {CBalloonHelp::ID_CLOSE, CBalloonHelp::ID_OK, CBalloonHelp::ID_RETRY,
                    CBalloonHelp::ID_CANCEL})
        Click(id);
    // The numbers follow the order of the clicks, and the buttons after close still report.
    EXPECT_EQ(receiver_.reports, (std::vector<WPARAM>{64444, 64445, 64446, 64447}));
    b.SetButtons(0x010, nullptr);  // no notify window: nothing is sent
    Click(CBalloonHelp::ID_OK);
    EXPECT_EQ(receiver_.reports.size(), 4u);
}

TEST_F(Balloon, CountDownHidesAfterTheDisplayTimeAndActsAsOk) {
    EXPECT_EQ(CBalloonHelp::CountDownText(5000), L"00:05");
    // Started seconds are cut off, not rounded: 59999 ms is still 59. The hours appear only when
    // needed, 3725 s being 1 h, 2 min and 5 s.
    EXPECT_EQ(CBalloonHelp::CountDownText(59999), L"00:59");
    EXPECT_EQ(CBalloonHelp::CountDownText(3725000), L"01:02:05");
    // Bit 0x100 makes the end of the count-down report like a click on OK (64445). Without it the
    // balloon hides silently.
    for (int set : {0x110, 0x010}) {
        SCOPED_TRACE(set);
        receiver_.reports.clear();
        CBalloonHelp& b = Make({500, 300});
        b.SetButtons(set, &receiver_);
        b.SetAutoHide(5000);
        b.Show();
        EXPECT_TRUE(b.IsCountDownRunning());
        ui::test::AdvanceClock(4900, 100);  // 49 ticks
        EXPECT_TRUE(b.IsWindowVisible());
        EXPECT_EQ(b.GetDisplayTime(), 100u);
        ui::test::AdvanceClock(100, 100);  // the 50th
        EXPECT_FALSE(b.IsWindowVisible());
        EXPECT_FALSE(b.IsCountDownRunning());
        EXPECT_EQ(receiver_.reports,
                  set & 0x100 ? std::vector<WPARAM>{64445} : std::vector<WPARAM>{});
        // Another second must bring no second report, which shows that the timer has really
        // stopped.
        ui::test::AdvanceClock(1000, 100);
        EXPECT_EQ(receiver_.reports.size(), set & 0x100 ? 1u : 0u);
    }
}

TEST_F(Balloon, HoldStartsTheCountDownAtTheFirstHide) {
    balloon_ = std::make_unique<CBalloonHelp>();
    CBalloonHelp& b = *balloon_;
    // Created directly and not by Make, because the display time of 3000 ms has to be passed in.
    ASSERT_TRUE(b.Create(L"7", L"held", {500, 300}, CBalloonHelp::OPT_HOLD, &screen_, L"", 3000));
    b.Show();
    EXPECT_TRUE(b.IsWindowVisible());
    EXPECT_FALSE(b.IsCountDownRunning());
    b.Hide();  // ends the hold and starts the count-down
    // The first Hide only releases the hold, so the balloon stays visible for its full display
    // time.
    EXPECT_TRUE(b.IsWindowVisible());
    EXPECT_TRUE(b.IsCountDownRunning());
    EXPECT_FALSE(b.GetOptions() & CBalloonHelp::OPT_HOLD);
    ui::test::AdvanceClock(3000, 100);
    EXPECT_FALSE(b.IsWindowVisible());
    b.Show();
    b.Hide();  // no hold any more: hidden at once
    EXPECT_FALSE(b.IsWindowVisible());
}

TEST_F(Balloon, PasswordMode) {
    CBalloonHelp& b = Make({500, 300});
    b.Show();
    // No configured password: no edit, and OK reports the correct password.
    b.SetButtons(0x050, &receiver_);
    EXPECT_FALSE(b.GetPasswordEdit()->IsWindowVisible());
    Click(CBalloonHelp::ID_OK);
    EXPECT_EQ(receiver_.reports, (std::vector<WPARAM>{64448}));

    CBalloonHelp::SetPasswordCheck([](const std::wstring& typed) { return typed == L"Secret"; });
    b.SetButtons(0x050, &receiver_);
    CNorvoEdit* edit = b.GetPasswordEdit();
    ASSERT_TRUE(edit->IsWindowVisible());
    const CRect client = b.GetBalloonClientRect();
    // The edit fills the button row from the left margin and ends 8 pixels before the OK button,
    // which starts 100 from the right.
    EXPECT_EQ(PlaceOf(edit),
              CRect(4, client.Height() - 29, client.Width() - 108, client.Height() - 4));
    edit->SetWindowText(L"secret");  // case counts
    Click(CBalloonHelp::ID_OK);
    // A wrong password sends nothing: the count stays at 1, the edit is emptied and highlighted
    // for another try.
    EXPECT_EQ(receiver_.reports.size(), 1u);
    EXPECT_EQ(edit->GetWindowText(), L"");
    EXPECT_TRUE(edit->IsHighlighted());
    // Keys go to the focused window, so the edit needs the focus before the key is injected;
    // typing is what clears the highlight.
    edit->SetFocus();
    ui::InjectKey('S', true);
    ui::InjectKey('S', false);
    ui::PumpUntilIdle();
    EXPECT_FALSE(edit->IsHighlighted());
    edit->SetWindowText(L"Secret");
    Click(CBalloonHelp::ID_OK);
    // The right password gives the same report as a balloon with no password set, and the text
    // does not stay in the edit.
    EXPECT_EQ(receiver_.reports, (std::vector<WPARAM>{64448, 64448}));
    EXPECT_EQ(edit->GetWindowText(), L"");
}

TEST_F(Balloon, TailPointsAtTheAnchor) {
    // Lower left quarter: above and to the right, tail at the bottom a quarter from the left.
    CBalloonHelp& low = Make({100, 700});
    POINT t[3];
    low.GetTail(t);
    CRect w;
    low.GetWindowRect(&w);
    // The tail's base is 30 wide, and the rest of the width is split into quarters to place it.
    const int q = (w.Width() - 30) / 4;
    EXPECT_EQ(t[1].x, q);
    // The tip lies 2 pixels above the window's bottom edge, so an anchor at y = 700 puts that edge
    // at 702.
    EXPECT_EQ(t[1].y, w.Height() - 2);
    EXPECT_EQ(CPoint(w.left + t[1].x, w.top + t[1].y), CPoint(100, 700));
    EXPECT_EQ(w.bottom, 700 + 2);
    EXPECT_GT(w.right, 100);
    EXPECT_EQ(low.GetBalloonClientRect().bottom, w.Height() - 38);

    // Upper right, pushed left by the screen's right edge: the tip moves, the base stays.
    CBalloonHelp& edge = Make({1020, 40});
    // t[1] is the tip and t[0] and t[2] are the base corners. The base keeps to the third quarter
    // of the width while the tip alone moves to reach x = 1020.
    edge.GetTail(t);
    edge.GetWindowRect(&w);
    const int q2 = (w.Width() - 30) / 4;
    EXPECT_EQ(t[0], CPoint(3 * q2, 31));
    EXPECT_EQ(t[2], CPoint(3 * q2 + 30, 31));
    EXPECT_EQ(CPoint(w.left + t[1].x, w.top + t[1].y), CPoint(1020, 40));
    EXPECT_EQ(w.right, 1024);
    EXPECT_EQ(edge.GetBalloonClientRect().top, 38);
    ui::test::SaveGallery(ui::test::Render(&edge), "balloon_pushed_left");
}

TEST_F(Balloon, Title265IsTranslucentAndNothingFades) {
    CBalloonHelp& b = Make({500, 300});
    // Make passes no options, so the balloon sets both flags itself.
    EXPECT_TRUE(b.GetOptions() & CBalloonHelp::OPT_NO_FADE_IN);
    EXPECT_TRUE(b.GetOptions() & CBalloonHelp::OPT_NO_FADE_OUT);
    b.SetTitle(L"265");
    b.Show();
    EXPECT_TRUE(b.GetExStyle() & WS_EX_LAYERED);
    b.Hide();
    // The same balloon is shown again under another title, so the layered style has to be removed
    // and not just left unset.
    b.SetTitle(L"266");
    b.Show();
    EXPECT_FALSE(b.GetExStyle() & WS_EX_LAYERED);
}

}  // namespace
