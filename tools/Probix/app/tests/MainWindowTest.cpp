/*
 * Drives a real main window through the UI harness: icon clicks, menu choices and key messages go
 * in, and the panels, check marks, log lines and message boxes that result are read back.
 * Settings, environment variables and the harness's handlers belong to the whole process, so each
 * test sets what it depends on. Events have to be pumped between an input and its check, and a
 * handler has to be installed before a box or menu opens, since it is what answers it.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/text/Text.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/NotifyIcon.h"
#include "platform/ui/UiTest.h"
#include "tools/Probix/app/MainWindow.h"
#include "tools/Probix/app/Settings.h"
#include "tools/Probix/utils/CustomSettings.h"
#include "tools/Probix/utils/UpdateCheck.h"
#include "tools/Probix/utils/WriteLog.h"

namespace {

using namespace Probix;

// The main window on a fresh settings folder (the Settings dialog counted as confirmed once),
// with a notification area standing in for the desktop's.
struct Window {
    // Members are destroyed in reverse order: the window goes before the model it was built on,
    // and the folder that holds the settings goes last.
    testsupport::ScratchFolder folder{"probix-window"};
    ViewModel::Detectors model;
    std::unique_ptr<MainWindow> window;
    Window() {
        // The profile folder must be set before SettingsPath is asked for below, or the settings
        // would not come from the scratch folder.
        setenv("TESSARO_PROFILE_DIR", folder.Path().c_str(), 1);
        ui::test::Start();
        // Set before the window is made, so that its icon finds an area to go to.
        ui::test::SetNotifyAreaPresent(true);
        LoadSettings(AppSettings(), SettingsPath());  // none there: the defaults
        // Set after the load, which fills the same settings object.
        AppSettings().SaveCount = 1;
        window = std::make_unique<MainWindow>(model, L"Probix Diags", "Probix");
        window->Make();
        window->ShowWindow(SW_SHOW);
        ui::test::AdvanceClock(20);
    }
    // The window has to be gone before the loop below runs, because its end is what leaves the
    // quit request to be cleared.
    ~Window() {
        // A test may have destroyed the window itself, as the icon test does; the handle is then
        // null.
        if (window->GetSafeHwnd()) window->DestroyWindow();
        // The window's end asked the application to quit, which would end every later modal
        // loop at once: an application loop that starts clears that and ends again.
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        // Returns as soon as the queued zero timer calls exit(0) from inside the loop; nothing
        // else here would end it.
        QCoreApplication::exec();
        // The handlers set by the tests refer to their local variables, so none may stay installed
        // for the next test.
        ui::test::SetMenuHandler(nullptr);
        ui::test::SetModalHandler(nullptr);
        ui::test::SetNotifyAreaPresent(false);
        unsetenv("TESSARO_PROFILE_DIR");
    }
};

TEST(MainWindowTest, NotificationIconItsMenuBalloonClickAndRemoval) {
    Window w;
    const HWND hwnd = w.window->GetSafeHwnd();
    NOTIFYICONDATA icon;
    ASSERT_TRUE(ui::test::FindNotifyIcon(hwnd, 123, icon));
    EXPECT_EQ(icon.szTip, L"Probix");
    EXPECT_EQ(icon.uCallbackMessage, 1147u);
    EXPECT_EQ(icon.uVersion, 4u);
    EXPECT_EQ(icon.icon.width, 16);
    // One argb element for each pixel: 16 * 16 = 256.
    EXPECT_EQ(icon.icon.argb.size(), 256u);

    std::vector<std::pair<UINT, std::wstring>> items;
    // Only records the items; returning 0 chooses no command, so opening the menu has no further
    // effect.
    ui::test::SetMenuHandler([&items](const CMenu& menu) -> UINT {
        for (const CMenu::Item& i : menu.Items()) items.push_back({i.id, i.text});
        return 0;
    });
    ASSERT_TRUE(ui::test::ClickNotifyIcon(hwnd, 123, WM_RBUTTONUP, 300, 200));
    ui::test::AdvanceClock(20);
    // The separator shows up as id 0 with an empty text. Id 105 is also the one behind Exit in the
    // menu bar's File menu.
    const std::vector<std::pair<UINT, std::wstring>> menu133 = {
            {32781, L"Open Probix Diags"}, {105, L"Close Probix Diags"}, {32784, L"Check For Updates"}, {0, L""}, {32782, L"Close"}};
    EXPECT_EQ(items, menu133);

    // A clicked balloon is the update check, which outside the maker's network says so.
    std::vector<std::wstring> boxes;
    // Ending the box here is what lets its modal loop return; the title is read first, while the
    // box still exists.
    ui::test::SetModalHandler([&boxes](CWnd* box) {
        boxes.push_back(box->GetWindowText());
        static_cast<CDialog*>(box)->EndDialog(IDOK);
    });
    ASSERT_TRUE(ui::test::ClickNotifyIcon(hwnd, 123, NIN_BALLOONUSERCLICK, 0, 0));
    ui::test::AdvanceClock(20);
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Checking for Updates"});

    // A double click brings a hidden window back.
    w.window->ShowWindow(SW_HIDE);
    ASSERT_TRUE(ui::test::ClickNotifyIcon(hwnd, 123, WM_LBUTTONDBLCLK, 300, 200));
    ui::test::AdvanceClock(20);
    EXPECT_TRUE(w.window->IsWindowVisible());

    // Destroyed by hand so that the icon's removal can be checked while the fixture is still
    // alive.
    w.window->DestroyWindow();
    EXPECT_FALSE(ui::test::FindNotifyIcon(hwnd, 123, icon)) << "the icon goes with the window";
}

// Uses a bare owner window and not the fixture, which would switch the notification area on.
TEST(MainWindowTest, NoNotificationAreaNoIcon) {
    ui::test::Start();
    ui::test::SetNotifyAreaPresent(false);
    CWnd owner;
    owner.CreateEx(0, L"Owner", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 0);
    NOTIFYICONDATA icon;
    icon.hWnd = owner.GetSafeHwnd();
    icon.uID = 1;
    // The offscreen desktop has none; modifying or removing an icon never added fails too.
    EXPECT_FALSE(Shell_NotifyIcon(NIM_ADD, &icon));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_MODIFY, &icon));
    EXPECT_FALSE(Shell_NotifyIcon(NIM_DELETE, &icon));
    owner.DestroyWindow();
}

// The start-up's update check on the maker's network finds a newer installer; without a
// notification area for its balloon, the log says what the balloon would.
TEST(MainWindowTest, WithoutANotificationAreaTheStartUpsUpdateGoesToTheLog) {
    testsupport::ScratchFolder share("probix-share");
    // The content is a mere filler word, so the version can only come from the file's name. The
    // temporary stream closes at the end of the statement, leaving the file complete before the
    // check looks for it.
    std::ofstream(share.Path() / "Probix 99.99 1.msi") << "installer";
    // The domain only ends in the configured "maker.test", so a machine in a subdomain counts as
    // being on the network too.
    setenv("USERDNSDOMAIN", "site.maker.test", 1);
    // Replaces the whole map, and must come before the window is made, because the update check
    // reads both entries during start-up.
    Utils::CustomSettings().Replace({{Utils::UpdateFolderKey, share.Path().string()},
                                     {Utils::MakerNetworkDomainKey, "maker.test"}});
    testsupport::ScratchFolder folder("probix-window");
    setenv("TESSARO_PROFILE_DIR", folder.Path().c_str(), 1);
    ui::test::Start();
    // Set after the harness starts and before the window is made; this is why the fixture is not
    // used here.
    ui::test::SetNotifyAreaPresent(false);
    LoadSettings(AppSettings(), SettingsPath());
    AppSettings().SaveCount = 1;
    AppSettings().AutoCheckForUpdates = true;
    ViewModel::Detectors model;
    auto window = std::make_unique<MainWindow>(model, L"Probix Diags", "Probix");
    window->Make();
    // Read straight after Make with no events pumped, so both messages must have been logged by
    // the time it returns.
    const std::vector<std::wstring> lines = Utils::Log().Lines();
    // Looks for the text anywhere in a line, so whatever else the line carries does not matter.
    const auto has = [&](const std::wstring& text) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& l) {
            return l.find(text) != std::wstring::npos;
        });
    };
    EXPECT_TRUE(has(L"No notification area on this desktop: no icon"));
    EXPECT_TRUE(has(L"Update Available: A new version is available to install."));
    window->DestroyWindow();
    window.reset();
    // The same clearing of the quit request as in the fixture's destructor, needed here because
    // this test makes its own window.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    // The settings object outlives the test; left on, the flag could start an update check in a
    // later window.
    AppSettings().AutoCheckForUpdates = false;
    Utils::CustomSettings().Replace({});
    unsetenv("USERDNSDOMAIN");
    unsetenv("TESSARO_PROFILE_DIR");
}

// The key table is tested through a static function before any window exists; the rest sends
// messages to the window itself.
TEST(MainWindowTest, AcceleratorsSpacePausesFromAChildAndAboutShowsTheAdapter) {
    struct Key {
        UINT key;
        bool alt, ctrl, shift;
        UINT command;
    };
    // A command of 0 means the key is left alone. Space gives none with Ctrl or Shift and R none
    // with Ctrl or Alt, while VK_OEM_2 needs Alt and accepts Shift, which turns "/" into "?".
    const Key keys[] = {
            {VK_SPACE, false, false, false, CmdPause}, {VK_SPACE, false, true, false, 0},  {VK_SPACE, false, false, true, 0},
            {VK_OEM_2, true, false, false, CmdAbout},  {VK_OEM_2, true, false, true, CmdAbout},  // "/" and "?"
            {VK_OEM_2, false, false, false, 0},        {'R', false, false, false, CmdReset},     {'R', false, true, false, 0},
            {'R', true, false, false, 0},              {'A', false, false, false, 0},
    };
    for (const Key& k : keys)
        EXPECT_EQ(MainWindow::AcceleratorCommand(k.key, k.alt, k.ctrl, k.shift), k.command) << k.key << k.alt << k.ctrl << k.shift;

    Window w;
    ASSERT_EQ(w.window->panels.count(0), 1u);
    // Borrowed from the map that owns the panel; it stays valid because page 0 is not switched off
    // in this test.
    IDisplaySource* diodes = w.window->panels[0].get();
    EXPECT_FALSE(diodes->IsPaused());
    // The space bar in the tree reaches the main window, not the tree.
    MSG space{w.window->tree.GetSafeHwnd(), WM_KEYDOWN, VK_SPACE, 1, 0, {}};
    // True means the message was consumed, so the tree does not get to handle it.
    EXPECT_TRUE(w.window->PreTranslateMessage(&space));
    EXPECT_TRUE(diodes->IsPaused());
    EXPECT_TRUE(w.window->PreTranslateMessage(&space));
    EXPECT_FALSE(diodes->IsPaused());
    // A page switched on while paused starts paused, as the check mark says.
    EXPECT_TRUE(w.window->PreTranslateMessage(&space));
    // A page's command is CmdPages plus its view number, and the same number is its key in panels.
    w.window->OnCommandId(CmdPages + 2);
    ASSERT_EQ(w.window->panels.count(2), 1u);
    for (const auto& [view, panel] : w.window->panels) EXPECT_TRUE(panel->IsPaused()) << view;
    EXPECT_TRUE(w.window->PreTranslateMessage(&space));
    for (const auto& [view, panel] : w.window->panels) EXPECT_FALSE(panel->IsPaused()) << view;
    MSG other{w.window->tree.GetSafeHwnd(), WM_KEYDOWN, 'A', 1, 0, {}};
    EXPECT_FALSE(w.window->PreTranslateMessage(&other));
    // A dialog the window owns keeps its keys: "r" typed into a file name, Space on a button.
    CWnd owned;
    // As a popup this window is owned by the main window and is not its child, which is the
    // difference the key handling has to notice.
    ASSERT_TRUE(owned.CreateEx(0, L"Dialog", WS_POPUP, CRect(0, 0, 50, 50), w.window.get(), 0));
    CEdit field;
    ASSERT_TRUE(field.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 40, 20), &owned, 1000));
    // Both keys are commands when they come from the tree, so a false result here can only be due
    // to where the field sits.
    for (const UINT key : {UINT('R'), VK_SPACE}) {
        MSG typed{field.GetSafeHwnd(), WM_KEYDOWN, key, 1, 0, {}};
        EXPECT_FALSE(w.window->PreTranslateMessage(&typed)) << key;
    }
    EXPECT_FALSE(w.window->panels.at(0)->IsPaused());
    owned.DestroyWindow();

    std::wstring interfaces;
    ui::test::SetModalHandler([&interfaces](CWnd* box) {
        // Read before EndDialog, while the control still exists.
        interfaces = static_cast<CDialog*>(box)->GetDlgItemText(1003);
        static_cast<CDialog*>(box)->EndDialog(IDOK);
    });
    w.window->OnCommandId(CmdAbout);
    const std::vector<std::wstring> adapter = w.window->AdapterLines();
    // Asserted because the expected text below is built from these lines.
    ASSERT_EQ(adapter.size(), 4u);
    EXPECT_EQ(adapter[0], L"Raster [0x0000:0x0000]");
    // The edit control gives its line ends back as line feeds.
    std::wstring expected = L"GPU\n";
    for (const std::wstring& line : adapter) expected += line + L"\n";
    // A blank line closes the section. With no interface open nothing follows it, so the text has
    // six line feeds: one for the heading, four for the adapter and this one.
    expected += L"\n";
    EXPECT_EQ(interfaces, expected) << "no interfaces are open";
}

// The menu bar: its titles and items with their command ids, and the check marks of Log,
// Pause and Pages following what a chosen item did.
TEST(MainWindowTest, TheMenuBarHoldsTheCommandsAndItsChecksFollowThem) {
    Window w;
    CWnd* frame = w.window.get();
    std::vector<std::wstring> titles;
    for (const auto& title : ui::test::MenuBarTitles(frame)) titles.push_back(title.first);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"File", L"View", L"Interface", L"Detector", L"Help"}));
    using Items = std::vector<std::pair<UINT, std::wstring>>;
    // Reduces a menu to id and text for comparing. A submenu is recorded with id 1, whatever its
    // own id is, which is the value the View table uses for Pages.
    const auto items = [](const CMenu& m) {
        Items out;
        for (const CMenu::Item& i : m.Items()) out.push_back({i.popup ? 1u : i.id, i.text});
        return out;
    };
    const std::pair<const wchar_t*, Items> menus[] = {
            {L"File", {{32861, L"Save Log..."}, {0, L""}, {32860, L"Settings..."}, {0, L""}, {105, L"Exit"}}},
            {L"View", {{32774, L"&Log"}, {0, L""}, {32789, L"&Pause"}, {0, L""}, {1, L"Pages"}}},
            {L"Interface", {{32773, L"Scan For Detectors"}, {32786, L"Add Detector"}, {0, L""}, {32809, L"Scan All Interfaces"}}},
            {L"Detector",
             {{32777, L"Configure..."}, {0, L""}, {32801, L"Offsets"}, {32802, L"Gains"}, {0, L""}, {32825, L"Data Logger..."},
              {32821, L"WinSCP..."}, {32828, L"Send Command..."}, {0, L""}, {32811, L"Connect To Wendle"}, {0, L""},
              {32875, L"Remove"}}},
            {L"Help", {{32862, L"View Manual..."}, {32784, L"Check for Updates..."}, {0, L""}, {104, L"About..."}}},
    };
    for (const auto& [title, expected] : menus) {
        const CMenu* popup = ui::test::OpenMenuBarPopup(frame, title);
        ASSERT_NE(popup, nullptr) << plat::WideToUtf8(title);
        EXPECT_EQ(items(*popup), expected) << plat::WideToUtf8(title);
        // Separators have id 0 and no state worth asking for, so they are skipped.
        for (const CMenu::Item& i : popup->Items())
            if (i.id) {
                // This holds with no detector selected: the detector commands can still be chosen
                // and ask for a selection themselves, as the end of this test shows.
                EXPECT_FALSE(popup->GetMenuState(i.id, MF_BYCOMMAND) & MF_GRAYED)
                        << i.id << " is never greyed";
            }
    }
    const CMenu* view = ui::test::OpenMenuBarPopup(frame, L"View");
    ASSERT_NE(view, nullptr);
    // Submenus are found by position and separators count: Log 0, separator 1, Pause 2, separator
    // 3, Pages 4.
    const CMenu* pages = view->GetSubMenu(4);
    ASSERT_NE(pages, nullptr);
    // The ids are not consecutive: 38004 is absent, so a page must be found by its id and not by
    // its place in the list.
    const Items names = {{38000, L"Diodes"}, {38001, L"Surface"}, {38002, L"RMS Tracker"}, {38003, L"Line Rate Tracker"},
                         {38005, L"Reference Diodes"}, {38006, L"Dual Energy"}, {38007, L"Auto Image"},
                         {38008, L"Scrolling Image"}, {38009, L"Spectrum"}, {38010, L"Distribution"},
                         {38011, L"Yarle Module Test"}};
    EXPECT_EQ(items(*pages), names);
    // Opens the View menu afresh on each call, so the marks are those a user would see now.
    // Looking up by command also reaches the ids inside the Pages submenu.
    const auto checked = [frame](UINT id) {
        const CMenu* m = ui::test::OpenMenuBarPopup(frame, L"View");
        return m && (m->GetMenuState(id, MF_BYCOMMAND) & MF_CHECKED) != 0;
    };
    // Only Diodes is on at first; the log window is shown by default.
    for (const auto& [id, name] : names) EXPECT_EQ(checked(id), id == 38000) << id;
    // Compared with the setting and not with a fixed value, because the mark has to follow the
    // setting.
    EXPECT_EQ(checked(CmdLog), AppSettings().ViewLogs);
    EXPECT_FALSE(checked(CmdPause));

    // Chosen in the bar, each reaches the window's command handler.
    const bool logs = AppSettings().ViewLogs;
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdLog));
    // Lets the chosen command run before its effect is read; the same pump follows each choice
    // below.
    ui::PumpUntilIdle();
    EXPECT_EQ(AppSettings().ViewLogs, !logs);
    EXPECT_EQ(checked(CmdLog), !logs);
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdPause));
    ui::PumpUntilIdle();
    EXPECT_TRUE(w.window->panels.at(0)->IsPaused());
    EXPECT_TRUE(checked(CmdPause));
    // With CmdPages at 38000 this is 38006, Dual Energy.
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdPages + 6));
    ui::PumpUntilIdle();
    ASSERT_EQ(w.window->panels.count(6), 1u) << "Dual Energy switched on";
    EXPECT_TRUE(w.window->panels.at(6)->IsPaused()) << "made while Pause is checked";
    EXPECT_TRUE(checked(CmdPages + 6));
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdPause));
    ui::PumpUntilIdle();
    EXPECT_FALSE(checked(CmdPause));
    for (const auto& [id, panel] : w.window->panels) EXPECT_FALSE(panel->IsPaused()) << id;
    // Choosing the same item again switches the page off, and its panel leaves the map instead of
    // merely being hidden.
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdPages + 6));
    ui::PumpUntilIdle();
    EXPECT_EQ(w.window->panels.count(6), 0u);
    EXPECT_FALSE(checked(CmdPages + 6));
    // A detector command without a selection asks for one.
    std::vector<std::wstring> boxes;
    // Installed only now, since none of the choices above is expected to open a box.
    ui::test::SetModalHandler([&boxes](CWnd* box) {
        boxes.push_back(box->GetWindowText());
        static_cast<CDialog*>(box)->EndDialog(IDOK);
    });
    // The fixture never starts the model's interfaces, so there is no detector that could be
    // selected.
    ASSERT_TRUE(ui::test::ChooseMenuBarItem(frame, CmdOffsets));
    ui::PumpUntilIdle();
    EXPECT_EQ(boxes, std::vector<std::wstring>{L"Detector Normalisation"});
    ui::test::SaveGallery(ui::test::Render(frame), "probix_menu_bar");
}

}  // namespace
