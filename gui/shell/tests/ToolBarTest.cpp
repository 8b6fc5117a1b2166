// The tool bar as the operator sees it down the left edge: where its buttons stand, what each
// user level sees, where the arrow keys lead and which buttons stay disabled.
#include <gtest/gtest.h>

#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoButton.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoDlg.h"
#include "gui/shell/NorvoToolBar.h"
#include "platform/ui/UiTest.h"

namespace {

// Each test gets a shown frame window of 1024 by 768 pixels with the bar created inside it. The
// user level comes from level_ through a callback, but the buttons take up a new level only when
// Level() applies the rights and refreshes them.
class ToolBar : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        // The callback captures this fixture, so TearDown() has to take it back before the object
        // goes; otherwise it would point to a dead test.
        touch::SetUserLevelSource([this] { return level_; });
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        frame_.MoveWindow(0, 0, 1024, 768);
        frame_.ShowWindow(SW_SHOW);
        // A fatal failure in SetUp() keeps the test body from running, so no test works on a bar
        // without a window.
        ASSERT_TRUE(bar_.CreateBar(&frame_));
        // The frame places its bars here; the positions measured in the tests depend on it.
        frame_.RecalcLayout();
    }
    void TearDown() override {
        bar_.DestroyWindow();
        frame_.DestroyWindow();
        touch::SetUserLevelSource(nullptr);
    }
    // IsWindowVisible() is also false when a parent window is hidden, so the answer depends on the
    // frame having been shown in SetUp().
    bool Visible(UINT id) { return bar_.GetButton(id)->IsWindowVisible(); }
    // The order counts: the new level has to be in place before the rights are applied, and the
    // buttons are refreshed last.
    void Level(int level) {
        level_ = level;
        GetGuiConfig().ApplyAccessRights(CNorvoToolBar::IDD);
        bar_.UpdateButtons();
    }

    int level_ = 0;
    CFrameWnd frame_;
    CNorvoToolBar bar_;
};

TEST_F(ToolBar, ButtonsAre36PixelsSquareDownTheLeftEdge) {
    CRect bar;
    bar_.GetClientRect(&bar);
    // With buttons 36 pixels wide starting at 6, a width of 45 leaves 3 pixels free on the right.
    EXPECT_EQ(bar.Width(), 45);
    for (UINT id :
         {CNorvoToolBar::ID_AUTO_ADJUST, CNorvoToolBar::ID_SAVE_IMAGE, CNorvoToolBar::ID_HELP}) {
        CRect r;
        bar_.GetButton(id)->GetWindowRect(&r);
        // GetWindowRect() gives screen coordinates; relative to the bar the numbers don't depend
        // on where the frame stands.
        bar_.ScreenToClient(&r);
        EXPECT_EQ(r.left, 6) << id;
        EXPECT_EQ(r.Width(), 36) << id;
        EXPECT_NEAR(r.Height(), 36, 1) << id;  // corners rounded one by one
        if (id == CNorvoToolBar::ID_SAVE_IMAGE) {
            EXPECT_EQ(r.top, 336);
            EXPECT_EQ(r.Height(), 36);
        }
    }
}

TEST_F(ToolBar, EachLevelSeesItsButtons) {
    using TB = CNorvoToolBar;
    const UINT levelZeroHidden[] = {TB::ID_SAVE_IMAGE, TB::ID_LOAD_IMAGE, TB::ID_FIRST_IMAGE,
                                    TB::ID_LAST_IMAGE, TB::ID_CONTRAST,   TB::ID_ONLY_REJECTS};
    // The level is raised in steps on the same bar, so each later check also shows that the
    // buttons hidden before come back.
    Level(0);
    for (UINT id : levelZeroHidden) EXPECT_FALSE(Visible(id)) << id;
    EXPECT_TRUE(Visible(TB::ID_USER_LEVEL));
    EXPECT_TRUE(Visible(TB::ID_HELP));
    EXPECT_FALSE(Visible(TB::ID_TIME_UP));  // no statistics frame
    EXPECT_FALSE(Visible(TB::ID_FLIP));     // a single lane view
    Level(1);
    EXPECT_TRUE(Visible(TB::ID_ONLY_REJECTS));
    EXPECT_FALSE(Visible(TB::ID_SAVE_IMAGE));
    Level(2);
    EXPECT_TRUE(Visible(TB::ID_SAVE_IMAGE));
    // No lane view offers the command: shown, but disabled.
    EXPECT_FALSE(bar_.GetButton(TB::ID_SAVE_IMAGE)->IsWindowEnabled());
    // Being visible follows from the level, being enabled from this callback. The answer is taken
    // up by the UpdateButtons() call after it.
    bar_.SetCommandAvailable([](UINT id) { return id == TB::ID_SAVE_IMAGE; });
    bar_.UpdateButtons();
    EXPECT_TRUE(bar_.GetButton(TB::ID_SAVE_IMAGE)->IsWindowEnabled());
}

// With the active lane view's statistics frame the image buttons go and the time buttons come,
// "Time Up" disabled at 24h, "Time Down" at 5min.
TEST_F(ToolBar, StatisticsModeShowsTheTimeButtons) {
    using TB = CNorvoToolBar;
    // At level 2 the image buttons would be visible, so if they are missing below it is due to the
    // statistics mode and not to the rights.
    Level(2);
    // -1 stands for no statistics frame. The callback holds a reference, so a new value counts
    // from the next UpdateButtons().
    int range = -1;
    bar_.SetStatisticsRange([&] { return range; });
    // The two ends and a middle value: at 0 only "Time Up" can go on, at 6 only "Time Down", at 3
    // both.
    struct Case {
        int range;
        bool up, down;  // enabled
    } cases[] = {{0, true, false}, {3, true, true}, {6, false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        range = c.range;
        bar_.UpdateButtons();
        EXPECT_TRUE(Visible(TB::ID_TIME_UP));
        EXPECT_TRUE(Visible(TB::ID_TIME_DOWN));
        // IsWindowEnabled() returns an integer BOOL; the cast makes any non-zero value compare
        // equal to true.
        EXPECT_EQ(bool(bar_.GetButton(TB::ID_TIME_UP)->IsWindowEnabled()), c.up);
        EXPECT_EQ(bool(bar_.GetButton(TB::ID_TIME_DOWN)->IsWindowEnabled()), c.down);
        for (UINT id : {TB::ID_SAVE_IMAGE, TB::ID_FIRST_IMAGE, TB::ID_CONTRAST, TB::ID_AUTO_ADJUST})
            EXPECT_FALSE(Visible(id)) << id;
        EXPECT_TRUE(Visible(TB::ID_HELP));
    }
    // In the places of "Auto-Adjust" and "Brightness/Contrast".
    const auto place = [&](UINT id) {
        CRect r;
        bar_.GetButton(id)->GetWindowRect(&r);
        bar_.ScreenToClient(&r);
        return r;
    };
    // A hidden window keeps its rectangle, so the places can be compared although one button of
    // each pair is hidden.
    EXPECT_EQ(place(TB::ID_TIME_UP), place(TB::ID_AUTO_ADJUST));
    EXPECT_EQ(place(TB::ID_TIME_DOWN), place(TB::ID_CONTRAST));
    range = -1;
    bar_.UpdateButtons();
    EXPECT_FALSE(Visible(TB::ID_TIME_UP));
    EXPECT_TRUE(Visible(TB::ID_SAVE_IMAGE));
}

TEST_F(ToolBar, RejectsOnlyTogglesItsSettingAndHiddenItStaysOff) {
    auto& settings = GetGuiConfig().GetSettings();
    // The settings outlive the test, so the value found is kept and put back at the end.
    const bool saved = settings.showJustRejectImages;
    Level(1);
    settings.showJustRejectImages = false;
    // SendMessage() returns after the handler has run, so the result can be checked at once.
    // Starting from false, one command must give true.
    bar_.SendMessage(WM_COMMAND, CNorvoToolBar::ID_ONLY_REJECTS, 0);
    EXPECT_TRUE(settings.showJustRejectImages);
    EXPECT_TRUE(bar_.GetButton(CNorvoToolBar::ID_ONLY_REJECTS)->IsPressed());
    Level(0);  // hidden by the rights: the setting goes off
    EXPECT_FALSE(settings.showJustRejectImages);
    settings.showJustRejectImages = saved;
}

// "Product Photo" steps to the next state whose picture the lane view has (0 and 5 always);
// each change goes on to the frame, which redraws the lane views.
TEST_F(ToolBar, ProductPhotoSkipsStatesWithoutTheirPicture) {
    auto& settings = GetGuiConfig().GetSettings();
    const int saved = settings.showImageType;
    int forwarded = 0;
    // This frame counts the commands that reach it, which shows whether the bar passed a change
    // on.
    struct Frame : CFrameWnd {
        int* forwarded;
        explicit Frame(int* n) : forwarded(n) {
            MapCommand(CNorvoToolBar::ID_PRODUCT_PHOTO, [this](UINT) { ++*forwarded; });
        }
    } frame(&forwarded);
    frame.LoadFrame(0, WS_OVERLAPPEDWINDOW);
    // The fixture's bar belongs to the plain frame, so a second bar is created under the counting
    // one.
    CNorvoToolBar bar;
    ASSERT_TRUE(bar.CreateBar(&frame));
    bool active = true;
    bar.SetCommandAvailable(
            [&](UINT id) { return active && id == CNorvoToolBar::ID_PRODUCT_PHOTO; });
    // Only state 3 has a picture of its own. From 0 the button skips 1 and 2 to reach 3, then
    // skips 4 to reach 5, then wraps to 0.
    bar.SetImageAvailable([](int state) { return state == 3; });
    bar.UpdateButtons();
    CNorvoButton* photo = bar.GetButton(CNorvoToolBar::ID_PRODUCT_PHOTO);
    ASSERT_TRUE(photo->IsWindowEnabled());
    photo->SetStateIndex(0);
    std::vector<int> states;
    for (int i = 0; i < 3; ++i) {
        bar.SendMessage(WM_COMMAND, CNorvoToolBar::ID_PRODUCT_PHOTO, 0);
        states.push_back(photo->GetStateIndex());
        EXPECT_EQ(settings.showImageType, photo->GetStateIndex());
    }
    EXPECT_EQ(states, (std::vector<int>{3, 5, 0}));
    EXPECT_EQ(forwarded, 3);
    // Without a lane view the button is disabled and its touch changes nothing.
    active = false;
    bar.UpdateButtons();
    EXPECT_FALSE(photo->IsWindowEnabled());
    bar.SendMessage(WM_COMMAND, CNorvoToolBar::ID_PRODUCT_PHOTO, 0);
    EXPECT_EQ(photo->GetStateIndex(), 0);
    EXPECT_EQ(forwarded, 3);
    bar.DestroyWindow();
    frame.DestroyWindow();
    settings.showImageType = saved;
}

TEST_F(ToolBar, ArrowKeysRunTheChainAndRightLeadsIntoThePanel) {
    using TB = CNorvoToolBar;
    CNorvoDlg panel;
    CButton target;
    ASSERT_TRUE(target.Create(L"T", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &frame_, 900));
    // The panel's first control is set before the links are made; Right from "Help" is expected to
    // end on it.
    panel.GetNavigator().SetFirstControl(&target);
    bar_.SetCurrentPanel(&panel);
    bar_.LinkNavigation();
    auto& nav = bar_.GetNavigator();
    EXPECT_EQ(nav.GetFirstControl(), bar_.GetButton(TB::ID_SAVE_IMAGE));
    // The chain is a ring: Down from "Help" wraps to "Save Image", and Up leads back.
    EXPECT_EQ(nav.GetNeighbour(VK_DOWN, bar_.GetButton(TB::ID_HELP)),
              bar_.GetButton(TB::ID_SAVE_IMAGE));
    EXPECT_EQ(nav.GetNeighbour(VK_UP, bar_.GetButton(TB::ID_SAVE_IMAGE)),
              bar_.GetButton(TB::ID_HELP));
    // No statistics range is set in this test, yet "Time Up" still has its place in the chain
    // after "Load Image".
    EXPECT_EQ(nav.GetNeighbour(VK_DOWN, bar_.GetButton(TB::ID_LOAD_IMAGE)),
              bar_.GetButton(TB::ID_TIME_UP));
    EXPECT_EQ(nav.GetNeighbour(VK_RIGHT, bar_.GetButton(TB::ID_HELP)), &target);
    EXPECT_EQ(nav.GetNeighbour(VK_LEFT, bar_.GetButton(TB::ID_HELP)), nullptr);
    // The panel is a local object and dies before the bar, so the bar must let go of it here.
    bar_.SetCurrentPanel(nullptr);
}

}  // namespace
