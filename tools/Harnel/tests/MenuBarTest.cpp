// Harnel's menu bar: its titles and items by command id, each item's grey and check state as
// its menu opens, and a chosen item reaching the window's handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"
#include "tools/Harnel/HarnelDialogs.h"
#include "tools/Harnel/HarnelWindow.h"

namespace {

using namespace harnel;
using Items = std::vector<std::pair<UINT, std::wstring>>;

// Keeps the menu's own order and the raw label text, ampersand included, so comparing two of these
// lists checks ids, wording and position in one go.
Items ItemsOf(const CMenu& menu) {
    Items out;
    for (const CMenu::Item& i : menu.Items()) out.push_back({i.id, i.text});
    return out;
}

TEST(HarnelMenuBar, TitlesItemsStatesAndCommandsReachTheWindow) {
    // Declared first, so it is destroyed last: the two variables set next name this folder until
    // the end of the test body.
    testsupport::ScratchFolder dir("harnelmenubar");
    setenv("TESSARO_RUNTIME_DIR", dir.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    ui::test::Start();
    // Same order as HarnelApp::InitInstance: the dialog templates, then the calibration tables,
    // then CreateEx. The test itself calls no ReadSettings, and so works on the settings the
    // window brings along.
    AddDialogTemplates();
    auto* window = new HarnelWindow;
    window->calibration.InitTables();
    ASSERT_TRUE(window->CreateEx(0, L"USB Harnel", WS_OVERLAPPEDWINDOW | WS_HSCROLL | WS_VSCROLL, RECT{0, 0, 1024, 600},
                                 nullptr, 0));
    window->ShowWindow(SW_SHOW);
    ui::PumpUntilIdle();

    std::vector<std::wstring> titles;
    for (const auto& title : ui::test::MenuBarTitles(window)) titles.push_back(title.first);
    // An exact match in bar order, so a title that is added, renamed or moved must be changed here
    // too.
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"File", L"Detector", L"Control", L"View", L"Calibration", L"Help"}));
    // The ids are written as numbers on purpose of comparison: a command constant that changes its
    // value fails here, while the state cases further down use the constants and would simply
    // follow it.
    const std::pair<const wchar_t*, Items> menus[] = {
            {L"File",
             {{32799, L"Grabber Settings"}, {32869, L"Grab Now"}, {32802, L"Save Grabbed Image"}, {32827, L"Save Sequence"},
              {32866, L"Save RAW Image"}, {32847, L"Save Diode Trace..."}, {105, L"Exit"}}},
            {L"Detector",
             {{32877, L"TCP Connect..."}, {32771, L"Scan Rate"}, {32813, L"A Master"}, {32814, L"A Slave"},
              {32816, L"B Master"}, {32817, L"B Slave"}, {32840, L"C Master"}, {32841, L"C Slave"}, {32842, L"D Master"},
              {32843, L"D Slave"}, {32832, L"A Combined"}}},
            {L"Calibration",
             {{32784, L"Offsets"}, {32874, L"Add Cal Point..."}, {32820, L"25% Gain"}, {32821, L"50% Gain"},
              {32822, L"75% Gain"}, {32785, L"100% Gain"}, {32834, L"Use Diode LUT"}, {32835, L"LUT..."},
              {32872, L"MultiCal"}, {32873, L"PolyCal"}}},
            {L"Help", {{32878, L"Open Data Folder..."}, {104, L"&About ..."}}},
    };
    for (const auto& [title, expected] : menus) {
        const CMenu* popup = ui::test::OpenMenuBarPopup(window, title);
        // An ASSERT, since the next line dereferences the popup.
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(ItemsOf(*popup), expected);
    }
    // For Control and View only the number of items is held, not their ids or texts; adding or
    // removing an item means changing the count.
    EXPECT_EQ(ui::test::OpenMenuBarPopup(window, L"Control")->GetMenuItemCount(), 17);
    EXPECT_EQ(ui::test::OpenMenuBarPopup(window, L"View")->GetMenuItemCount(), 22);

    // The states as each menu opens: (title, id, greyed, checked).
    const auto state = [window](const wchar_t* title, UINT id) {
        // The popup is opened anew on each call, so the flags are those set for this opening; a
        // result taken before a command says nothing about the state after it.
        const CMenu* m = ui::test::OpenMenuBarPopup(window, title);
        // Without a popup all bits are set, the value Win32's GetMenuState gives for an item it
        // can't find; it reads as greyed and checked together.
        const UINT s = m ? m->GetMenuState(id, MF_BYCOMMAND) : 0xFFFFFFFFu;
        return std::pair<bool, bool>{(s & MF_GRAYED) != 0, (s & MF_CHECKED) != 0};
    };
    struct Case {
        const wchar_t* title;
        UINT id;
        bool greyed, checked;
    };
    // Holds only before the first item is chosen: the choices below move the Profile and Trace
    // Line checks and clear the one on the info panel.
    const Case atStart[] = {
            {L"File", kSaveGrabbed, true, false},    // nothing grabbed
            {L"File", kGrabNow, false, false},
            {L"Detector", kAMaster, true, true},     // no board: greyed, but the selected slot
            {L"Detector", kBSlave, true, false},
            {L"Detector", kACombined, true, false},
            {L"Control", kData14, true, true},       // no firmware: the 14-bit items greyed
            {L"Control", kPitch04, true, true},
            {L"Control", kLowGain, false, true},
            {L"View", kProfile, false, true},
            {L"View", kScrolling, false, false},
            {L"View", kTraceLine, false, true},
            {L"View", kInfoPanel, false, true},
            {L"View", kShowDiodes, false, true},
            {L"View", kModuleAverages, false, false},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed id tells which row it
    // was.
    for (const Case& c : atStart)
        EXPECT_EQ(state(c.title, c.id), std::make_pair(c.greyed, c.checked)) << c.id;

    // Chosen in the bar: the display mode and its check move, the zoom doubles, a flag flips;
    // a greyed item sends nothing.
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(window, kScrolling));
    // Messages are pumped before the checks, so a command still waiting in the queue has been
    // handled when displayMode is read.
    ui::PumpUntilIdle();
    EXPECT_EQ(window->displayMode, DisplayMode::ScrollingImage);
    EXPECT_EQ(state(L"View", kScrolling), std::make_pair(false, true));
    // Profile was checked at the start; the display modes share one check, so choosing another
    // must clear it.
    EXPECT_EQ(state(L"View", kProfile), std::make_pair(false, false));
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(window, kZoom));
    ui::PumpUntilIdle();
    EXPECT_EQ(window->zoom, 2);
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(window, kTraceBar));
    ui::PumpUntilIdle();
    EXPECT_EQ(state(L"View", kTraceBar), std::make_pair(false, true));
    // The trace styles exclude each other in the same way: Trace Line held the check at the start.
    EXPECT_EQ(state(L"View", kTraceLine), std::make_pair(false, false));
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(window, kInfoPanel));
    ui::PumpUntilIdle();
    // The panel starts out shown, so a single choice turns it off, in the settings as well as in
    // the menu.
    EXPECT_FALSE(window->settings.InfoPanel);
    EXPECT_EQ(state(L"View", kInfoPanel), std::make_pair(false, false));
    // Both items were greyed at the start, and nothing since has grabbed an image or attached a
    // board.
    EXPECT_FALSE(ui::test::ChooseMenuBarItem(window, kSaveGrabbed));
    EXPECT_FALSE(ui::test::ChooseMenuBarItem(window, kBSlave));
    ui::test::SaveGallery(ui::test::Render(window), "harnel_menu_bar");

    // The window is destroyed and its last messages are pumped while the object still exists; the
    // delete comes after that, as this test owns the object.
    window->DestroyWindow();
    ui::PumpUntilIdle();
    delete window;
    // Undoes the redirection before the scratch folder goes out of scope, so later tests in this
    // process don't inherit its path.
    testsupport::RestoreRuntimeFolder();
    unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
