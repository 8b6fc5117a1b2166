// The panel strip's base: place, background, the show and hide protocol, and arrow-key
// navigation between a panel's controls; once more on a real X server.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <memory>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/shell/NorvoDlg.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"

namespace {

// The on-screen test registers its own template under the next number, as both may run in one
// process and share the module.
constexpr UINT kPanelTemplate = 9501;

// The main frame's part in the protocol.
struct Host : PanelHost {
    // The host only records what the panel tells it, so the tests can check the calls. `focus`
    // also works the other way: GetFocusControl hands it back to the panel, and a test can
    // overwrite it.
    CNorvoDlg* current = nullptr;
    CNorvoDlg* last = nullptr;
    CWnd* focus = nullptr;
    int helpRepaints = 0;
    void SetCurrentPanel(CNorvoDlg* p) override { current = p; }
    void SetLastPanel(CNorvoDlg* p) override { last = p; }
    void RepaintHelp() override { ++helpRepaints; }
    CWnd* GetFocusControl() const override { return focus; }
    void SetFocusControl(CWnd* c) override { focus = c; }
};

// A panel of five buttons in a row (0 .. 4), each linked to its left and right neighbour, the
// last back to the first.
class RowPanel : public CNorvoDlg {
public:
    // Held by pointer, so a button's address stays the same while the vector grows. The links and
    // the host's focus refer to the buttons by address.
    std::vector<std::unique_ptr<CNorvoButton>> buttons;
    // Needs the panel's window, so it follows CreatePanel. The buttons stand below one another,
    // with tops at 40, 80 and so on to 200, yet are linked left and right: the arrows follow the
    // links, not the positions.
    void Make() {
        for (UINT i = 0; i < 5; ++i) {
            buttons.push_back(std::make_unique<CNorvoButton>());
            ASSERT_TRUE(buttons.back()->Create(L"B", WS_CHILD | WS_VISIBLE | BS_OWNERDRAW,
                                               CRect(10, 40 + 40 * int(i), 100, 70 + 40 * int(i)),
                                               this, 100 + i));
        }
    }
    // Relies on the five buttons from Make. In a ring of five, adding 4 is one step back, so 0 has
    // 4 on its left, and 4 has 0 on its right. The null links are up and down. Button 1 is named
    // first rather than 0, so a test can tell the named first control from the one registered
    // first.
    void UpdateControls() override {
        for (size_t i = 0; i < buttons.size(); ++i)
            GetNavigator().AddControl(B(i), B((i + 4) % 5), nullptr, B((i + 1) % 5), nullptr);
        GetNavigator().SetFirstControl(B(1));
    }
    CNorvoButton* B(size_t i) { return buttons[i].get(); }
};

class Panel : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        // The fixture is built anew for a test, but the module lasts for the whole process, so the
        // artwork and the template are added once.
        static bool resources = false;
        if (!resources) {
            artwork::AddControlArtwork(ui::AppModule());
            ui::DialogTemplate t;
            t.style = WS_CHILD;
            t.cx = 100, t.cy = 100;  // moved to its fixed place by the base
            ui::AppModule().AddDialog(kPanelTemplate, t);
            resources = true;
        }
        SetPanelHost(&host_);
        ASSERT_TRUE(frame_.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768),
                                    nullptr, 0));
        ASSERT_TRUE(panel_.CreatePanel(kPanelTemplate, &frame_));
        panel_.Make();
    }
    // The panel goes before its parent frame. The host pointer is cleared because `host_` ends
    // with the fixture and would leave it dangling.
    void TearDown() override {
        panel_.DestroyWindow();
        frame_.DestroyWindow();
        SetPanelHost(nullptr);
    }
    // Key 0 with a control moves the focus to that control; an arrow key without one moves on from
    // the host's focus control. SendMessage returns after the panel has handled it, so the result
    // can be checked at once.
    void Navigate(WPARAM key, CWnd* control = nullptr) {
        panel_.SendMessage(WM_TOUCH_NAVIGATE, key, reinterpret_cast<LPARAM>(control));
    }

    Host host_;
    CWnd frame_;
    RowPanel panel_;
};

// The tolerance applies to the red, green and blue values separately and is inclusive; 0 asks for
// the exact colour.
bool Near(QColor c, int r, int g, int b, int tolerance = 0) {
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

TEST_F(Panel, TakesItsPlaceAndPaintsTheGradientWithTheCaptionLine) {
    CRect r;
    panel_.GetWindowRect(&r);
    // The place is fixed whatever the template's 100 x 100 says, and reaches 2 pixels past the
    // right and 4 past the bottom of the 1024 x 768 frame.
    EXPECT_EQ(r, CRect(768, 0, 768 + 258, 772));
    panel_.ShowDialog();
    const QImage image = ui::test::Render(&panel_);
    // Equal colours at three heights show that the gradient runs from left to right only.
    for (int y : {5, 400, 760}) {
        EXPECT_TRUE(Near(image.pixelColor(0, y), 57, 98, 158)) << y;
        EXPECT_TRUE(Near(image.pixelColor(257, y), 22, 46, 82, 1)) << y;
    }
    // The white line covers x 11 to 246 and is one pixel high: the next pixel to the right and the
    // row below are no longer white.
    EXPECT_TRUE(Near(image.pixelColor(11, 30), 255, 255, 255));
    EXPECT_TRUE(Near(image.pixelColor(246, 30), 255, 255, 255));
    EXPECT_FALSE(Near(image.pixelColor(247, 30), 255, 255, 255));
    EXPECT_FALSE(Near(image.pixelColor(120, 31), 255, 255, 255));
}

TEST_F(Panel, ShowFocusesTheFirstControlThenTheOneLeftFocused) {
    panel_.ShowDialog();
    EXPECT_EQ(host_.current, &panel_);
    EXPECT_EQ(host_.focus, panel_.B(1));
    EXPECT_EQ(host_.helpRepaints, 1);
    Navigate(0, panel_.B(3));
    EXPECT_EQ(host_.focus, panel_.B(3));
    EXPECT_EQ(CWnd::GetFocus(), panel_.B(3));
    Navigate(0, nullptr);  // nothing named: nothing changes
    EXPECT_EQ(host_.focus, panel_.B(3));
    panel_.HideDialog();
    EXPECT_EQ(host_.last, &panel_);
    EXPECT_FALSE(panel_.IsWindowVisible());
    // With the host's record wiped, the return to button 3 cannot come from the host: the panel
    // itself has to remember it.
    host_.focus = nullptr;
    panel_.ShowDialog();
    EXPECT_EQ(host_.focus, panel_.B(3));
    // Enter and Escape keep the panel.
    panel_.SendMessage(WM_KEYDOWN, VK_RETURN, 0);
    panel_.OnOK();
    panel_.OnCancel();
    EXPECT_TRUE(panel_.IsWindowVisible());
}

TEST_F(Panel, ArrowsWalkOverDisabledAndHiddenNeighbours) {
    panel_.ShowDialog();  // focus on 1
    panel_.B(2)->EnableWindow(0);
    Navigate(VK_RIGHT);
    EXPECT_EQ(host_.focus, panel_.B(3));
    Navigate(VK_UP);  // no neighbour upwards
    Navigate('A');    // no arrow
    EXPECT_EQ(host_.focus, panel_.B(3));
    Navigate(VK_LEFT);
    EXPECT_EQ(host_.focus, panel_.B(1));
    // A second registration keeps the first links.
    ControlNavigator& nav = panel_.GetNavigator();
    // The later call asks for button 4 on the right, but the first link to 2 stands. GetNeighbour
    // gives the plain link, as 2 is still disabled here; passing over such a button is part of the
    // navigation.
    nav.AddControl(panel_.B(1), nullptr, nullptr, panel_.B(4), nullptr);
    EXPECT_EQ(nav.GetNeighbour(VK_RIGHT, panel_.B(1)), panel_.B(2));
    // Every other control hidden: the ring ends where it started, the focus stays.
    for (size_t i : {0u, 2u, 3u, 4u}) panel_.B(i)->ShowWindow(SW_HIDE);
    // Button 1 is disabled as well, so the walk 1, 2, 3, 4, 0 finds nothing usable even when it
    // comes back round. It has to notice its starting point, or it would never end.
    panel_.B(1)->EnableWindow(0);
    Navigate(VK_RIGHT);
    EXPECT_EQ(host_.focus, panel_.B(1));
    SetPanelHost(nullptr);  // no main frame: nothing moves
    Navigate(VK_RIGHT);
    SetPanelHost(&host_);
    EXPECT_EQ(host_.focus, panel_.B(1));
}

TEST(XScreen, PanelOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    Host host;
    SetPanelHost(&host);
    CWnd frame;
    ASSERT_TRUE(
            frame.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0));
    static bool added = false;
    if (!added) {
        ui::DialogTemplate t;
        t.style = WS_CHILD;
        t.cx = 100, t.cy = 100;
        ui::AppModule().AddDialog(kPanelTemplate + 1, t);
        added = true;
    }
    RowPanel panel;
    ASSERT_TRUE(panel.CreatePanel(kPanelTemplate + 1, &frame));
    panel.Make();
    panel.ShowDialog();
    QImage shot;
    // EXPECT rather than ASSERT, so a wrong picture is still saved and the windows and the host
    // pointer are still cleared.
    EXPECT_TRUE(xscreen::WaitShown(
            &frame,
            [](const QImage& s) {
                return Near(s.pixelColor(768, 400), 57, 98, 158) &&
                       Near(s.pixelColor(1023, 400), 22, 46, 82, 1) &&  // the screen ends there
                       Near(s.pixelColor(768 + 11, 30), 255, 255, 255) &&
                       !Near(s.pixelColor(767, 400), 57, 98, 158);
            },
            &shot));
    ui::test::SaveGallery(shot, "xscreen_panel");
    panel.DestroyWindow();
    frame.DestroyWindow();
    SetPanelHost(nullptr);
}

}  // namespace
