#include <gtest/gtest.h>

#include "gui/testsupport/XScreen.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/RuntimeFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/devices/DOVPowerDownMonitor.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/app/AppResources.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/host/GuiCore.h"
#include "gui/app/GuiResources.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/app/HelpFrame.h"
#include "gui/app/KeyboardHook.h"
#include "gui/app/MDIClientWnd.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoApp.h"
#include "gui/services/GuiConfig.h"
#include "gui/services/ShiftList.h"
#include "gui/shell/BraktonDlg.h"
#include "gui/shell/NorvoKeyboard.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/NorvoStatusBar.h"
#include "gui/shell/StartupDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/shell/NorvoToolBar.h"
#include "gui/shell/PanelTable.h"
#include "gui/app/NorvoDoc.h"
#include "gui/statistics/StatisticTexts.h"
#include "platform/file/File.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace {

using testsupport::ScratchFolder;
namespace ts = testsupport;

// Serves the GUI until the condition holds; a time-out names what it waited for.
template <class F>
::testing::AssertionResult PumpFor(F&& done, std::string_view what, std::chrono::milliseconds limit,
                                   std::chrono::milliseconds step) {
    return ts::Eventually(
            [&] {
                ui::PumpUntilIdle();
                return done();
            },
            what, limit, step);
}

// A bare panel, standing for panels of later work (their templates in SetUpTestSuite).
CNorvoDlg* MakePanel() { return new CNorvoDlg; }

// A frame whose status bar and log window (of other owners) can be made.
class BarsFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    bool withStatusBar = true;

protected:
    bool CreateStatusBar() override {
        if (!withStatusBar) return false;
        auto bar = std::make_unique<CStatusBar>();
        if (!bar->Create(this)) return false;
        statusBar_ = std::move(bar);
        return true;
    }
    bool CreateLogBar() override { return withStatusBar; }
};

struct FrameFixture : ::testing::Test {
    // A fresh copy of the sample configuration inside the process's configuration folder (the
    // ini manager's), as the program has it.
    static std::filesystem::path CopySampleConfig(const char* name) {
        IniManager* manager = GetIniManager();
        const std::filesystem::path config =
                std::filesystem::path(
                        plat::NativePath(manager->GetDirectory(manager->NormalizePath(L"x")))) /
                name;
        std::filesystem::remove_all(config);
        std::filesystem::copy(std::string(std::getenv("TESSARO_SOURCE_DIR")) + "/samples/config",
                              config, std::filesystem::copy_options::recursive);
        return config;
    }
    ScratchFolder dir{"mainframe"};
    std::unique_ptr<BarsFrame> frame;
    int cleanups = 0;

    static constexpr UINT kBareIds[] = {3021u, 3136u, 3191u, 3038u};
    static constexpr const char* kBareNames[] = {"CMainDlg", "CContrastDlg", "CLoadImageDlg",
                                                 "CUserLevelDlg"};
    // The real panels and templates the bare ones stand in for, given back after the suite:
    // later suites of this program build frames with the real panels.
    static inline std::vector<std::optional<ui::DialogTemplate>> savedTemplates;
    static inline std::vector<PanelFactory> savedPanels;

    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
        ui::DialogTemplate panel;  // in the strip right of x = 768
        panel.style = WS_CHILD;
        panel.x = 512, panel.cx = 170, panel.cy = 472;
        savedTemplates.clear();
        savedPanels.clear();
        for (UINT id : kBareIds) {
            const ui::DialogTemplate* real = ui::AppModule().FindDialog(id);
            savedTemplates.push_back(real ? std::optional(*real) : std::nullopt);
            ui::AppModule().AddDialog(id, panel);
        }
        for (const char* name : kBareNames) {
            savedPanels.push_back(FindPanel(name));
            RegisterPanel(name, MakePanel);
        }
    }
    static void TearDownTestSuite() {
        for (size_t i = 0; i < std::size(kBareIds); ++i) {
            if (savedTemplates[i]) ui::AppModule().AddDialog(kBareIds[i], *savedTemplates[i]);
            else ui::AppModule().RemoveDialog(kBareIds[i]);
        }
        for (size_t i = 0; i < std::size(kBareNames); ++i)
            RegisterPanel(kBareNames[i], savedPanels[i]);
    }
    MainFrameSettings Settings() {
        MainFrameSettings s;
        s.upsPipePath = (dir / "NorvoUpsPipe").string();
        s.shutdownCommand = L"echo forced > '" + ts::W((dir / "shutdown").string()) + L"'";
        s.autoLogoffTimeout = 5;
        return s;
    }
    void Make(bool withStatusBar = true) {
        ts::ClearAll();
        frame = std::make_unique<BarsFrame>(Settings());
        frame->withStatusBar = withStatusBar;
        frame->SetExitCleanup([this] { ++cleanups; });
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        frame->LoadDialogs();
        frame->RecalcLayout();
        frame->ShowWindow(SW_SHOW);
        ui::PumpUntilIdle();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::test::SetMenuHandler(nullptr);
        GetGuiConfig().SetUserLevel(0);
        frame.reset();
        ui::PumpUntilIdle();
    }
};

TEST_F(FrameFixture, PanelsBarsAndLayout) {
    Make();
    // A panel not made in this program would be noted (no error) in table order; the frame
    // goes on.
    std::vector<std::string> failed;
    const std::string note = "NOTE: CMainFrame: LoadDialogs: ", tail = " is not built in";
    for (const std::string& line : ts::TraceLines()) {
        EXPECT_EQ(line.find("LoadDialogs: Failed to create"), std::string::npos) << line;
        if (line.rfind(note, 0) == 0 && line.size() > note.size() + tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            failed.push_back(line.substr(note.size(), line.size() - note.size() - tail.size()));
    }
    // Every panel of the table is built now, the info panel last.
    EXPECT_EQ(failed, std::vector<std::string>{});
    EXPECT_EQ(std::count(failed.begin(), failed.end(), "ShiftsDlg"), 0);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), "CreateProductDlg"), 0);
    EXPECT_NE(frame->GetPanel(Panel::Info), nullptr);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), "RejectSetupDlg"), 0);
    EXPECT_EQ(std::count(failed.begin(), failed.end(), "CDisplayOptionsDlg"), 0);

    // The main panel is shown and is home and current; the others are hidden.
    CNorvoDlg* main = frame->GetPanel(Panel::Main);
    ASSERT_NE(main, nullptr);
    EXPECT_TRUE(main->IsWindowVisible());
    EXPECT_EQ(frame->GetHomePanel(), main);
    EXPECT_EQ(frame->GetCurrentPanel(), main);
    EXPECT_EQ(frame->GetToolBar()->GetCurrentPanel(), main);
    EXPECT_FALSE(frame->GetPanel(Panel::Contrast)->IsWindowVisible());

    // A pop-up over the whole screen; bars and client in the left 768 pixels.
    CRect r;
    frame->GetWindowRect(&r);
    EXPECT_EQ(r, CRect(-2, -2, 1024, 770));
    EXPECT_EQ(frame->GetStyle() & (WS_CAPTION | WS_POPUP), WS_POPUP);
    CRect tool, client;
    frame->GetToolBar()->GetWindowRect(&tool);
    frame->GetClientWnd()->GetWindowRect(&client);
    EXPECT_EQ(tool.left, -2);
    EXPECT_EQ(client.left, tool.right);
    EXPECT_EQ(client.right, 766);
    EXPECT_EQ(frame->GetViewArea().Width(), client.Width());
    EXPECT_NE(frame->GetBatchPanel(), nullptr);
    EXPECT_FALSE(frame->GetBatchPanel()->IsWindowVisible());
    ASSERT_NE(frame->GetHelpFrame(), nullptr);
    EXPECT_FALSE(frame->GetHelpFrame()->IsWindowVisible());
    ui::test::SaveGallery(ui::test::Render(frame.get()), "main_frame_level0");

    // The service technician sees the version and the information block.
    GetGuiConfig().SetUserLevel(3);
    frame->SetDesktopMessage(L"No Products configured");
    frame->Invalidate();
    ui::test::SaveGallery(ui::test::Render(frame.get()), "main_frame_level3");
}

TEST_F(FrameFixture, DesktopShowsTheServiceBlockOnlyAtLevelThree) {
    for (auto [build, development] : {std::pair{L"dev", true},
                                      {L"tag", true},
                                      {L"4711tag", false},
                                      {L"4711Tag", true},
                                      {L"", true}})
        EXPECT_EQ(IsDevelopmentBuild(build), development) << build;
    EXPECT_EQ(CMDIClientWnd::VersionLine(true), L"Tessaro\u2122 4.0.0.1 (64-bit)");
    EXPECT_EQ(CMDIClientWnd::VersionLine(false), L"Tessaro\u2122 4.0.0 (64-bit)");
    DesktopInfo info;
    info.executable = L"\\opt\\tessaro\\Tessaro";
    info.workingFolder = L"\\cfg\\";
    info.language = L"English";
    info.systemInfo = L"OS Version: 6.1";
    info.lanes = 2, info.setups = 3, info.products = 4;
    info.adapters = {{"eth0", {"10.0.0.2", "10.0.0.3"}}};
    EXPECT_EQ(CMDIClientWnd::FormatInfo(info),
              L"Executable: \\opt\\tessaro\\Tessaro\nWorking dir: \\cfg\\\n\nLoaded Language: "
              L"English\n\nOS Version: 6.1\n\n# Lanes: 2\n# Setups: 3\n# Products: 4\n\neth0: "
              L"10.0.0.2 10.0.0.3\n");

    // The bright text of level 3 (white in a development build) appears and goes again.
    Make();
    CMDIClientWnd* client = frame->GetClientWnd();
    auto whitePixels = [&] {
        client->Invalidate();
        const QImage image = ui::test::Render(client);
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == 0xFFFFFFFFu;
        return n;
    };
    EXPECT_EQ(whitePixels(), 0);
    GetGuiConfig().SetUserLevel(3);
    EXPECT_GT(whitePixels(), 100);
    // The block names the language in use and the machine (none in this test).
    const std::wstring shown = client->InfoText();
    EXPECT_NE(shown.find(L"Loaded Language: English\n"), std::wstring::npos);
    EXPECT_NE(shown.find(L"Machine:\n     - Type: n/a\n"), std::wstring::npos);
    EXPECT_NE(shown.find(L"- Build: " + GetGuiConfig().GetBuildStamp()), std::wstring::npos);
    GetGuiConfig().SetUserLevel(0);
    EXPECT_EQ(whitePixels(), 0);
    EXPECT_EQ(client->SetMessage(L"No Products configured"), L"");
    EXPECT_EQ(client->SetMessage(L""), L"No Products configured");
}

TEST_F(FrameFixture, FullKeyboardStandsOnTheStatusBar) {
    Make();
    CRect bar;
    frame->GetStatusBar()->GetClientRect(&bar);
    ASSERT_GT(bar.Height(), 0);
    CNorvoEdit edit;
    ASSERT_TRUE(edit.Create(L"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 200, 40), frame.get(), 900));
    edit.SetFocus();  // the frame filled the controls' keyboard hooks
    ASSERT_NE(GetOnScreenKeyboard(), nullptr);
    CRect kb;
    GetOnScreenKeyboard()->GetWindowRect(&kb);
    EXPECT_EQ(kb, CRect(0, 770 - bar.Height() - 300, 764, 770 - bar.Height()));
    edit.DestroyWindow();
    DestroyOnScreenKeyboard();
}

TEST_F(FrameFixture, TheShellsOwnBarsAndSplash) {
    ts::ClearAll();
    CNorvoLog log;
    auto plain = std::make_unique<CMainFrame>(Settings());
    CStartupDlg* splash = plain->GetSplash();
    ASSERT_NE(splash, nullptr);
    plain->SetLogWindow(&log);
    ASSERT_TRUE(plain->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
    plain->ShowSplash();
    EXPECT_TRUE(splash->IsWindowVisible());
    ui::test::SaveGallery(ui::test::Render(splash), "splash");
    EXPECT_NE(dynamic_cast<CNorvoStatusBar*>(plain->GetStatusBar()), nullptr);
    EXPECT_NE(plain->GetToolBar(), nullptr);
    EXPECT_EQ(plain->GetLogBar(), &log);
    EXPECT_NE(plain->GetBatchPanel(), nullptr);
    EXPECT_FALSE(ts::HasTraceContaining("Failed to create statusbar"));
    EXPECT_FALSE(ts::HasTraceContaining("Failed to create StartupDlg"));
    plain->ShowLogWindow(true);
    plain->RecalcLayout();
    plain->HideSplash();
    EXPECT_EQ(plain->GetSplash(), nullptr);
    plain->ShowWindow(SW_SHOW);
    ui::PumpUntilIdle();
    ui::test::SaveGallery(ui::test::Render(plain.get()), "main_frame_with_bars");
    plain.reset();
    ui::PumpUntilIdle();
}

TEST_F(FrameFixture, AFailedStatusBarSkipsTheOtherBarsButNotTheFrame) {
    Make(false);
    EXPECT_TRUE(ts::HasTraceContaining("CMainFrame: LoadDialogBars: Failed to create statusbar"));
    EXPECT_EQ(frame->GetToolBar(), nullptr);
    EXPECT_EQ(frame->GetBatchPanel(), nullptr);
    EXPECT_NE(frame->GetClientWnd(), nullptr);
    EXPECT_NE(frame->GetPanel(Panel::Main), nullptr);
    EXPECT_EQ(frame->GetViewArea().right, 768);
}

TEST_F(FrameFixture, ContrastToggleAndHelpToggle) {
    Make();
    CNorvoDlg* main = frame->GetPanel(Panel::Main);
    CNorvoDlg* contrast = frame->GetPanel(Panel::Contrast);
    frame->ToggleContrastPanel();
    EXPECT_TRUE(contrast->IsWindowVisible());
    EXPECT_FALSE(main->IsWindowVisible());
    EXPECT_EQ(frame->GetCurrentPanel(), contrast);
    frame->ToggleContrastPanel();
    EXPECT_FALSE(contrast->IsWindowVisible());
    EXPECT_TRUE(main->IsWindowVisible());
    // A visible load-image panel keeps the contrast panel away.
    frame->GetPanel(Panel::LoadImage)->ShowDialog();
    frame->ToggleContrastPanel();
    EXPECT_FALSE(contrast->IsWindowVisible());

    frame->SendMessage(WM_TOGGLE_HELP);
    EXPECT_TRUE(frame->GetHelpFrame()->IsWindowVisible());
    frame->SendMessage(WM_HELP);
    EXPECT_FALSE(frame->GetHelpFrame()->IsWindowVisible());
    // The tool bar's "Help" toggles it as well.
    CNorvoToolBar* bar = frame->GetToolBar();
    bar->UpdateButtons();
    ASSERT_TRUE(bar->GetButton(CNorvoToolBar::ID_HELP)->IsWindowEnabled());
    bar->SendMessage(WM_COMMAND, CNorvoToolBar::ID_HELP, 0);
    EXPECT_TRUE(frame->GetHelpFrame()->IsWindowVisible());
    // The idle pass brings the buttons' states without anyone asking: Help latched while the
    // help screen shows, Frames with its setting; commands not built stay disabled and their
    // touch does nothing.
    CNorvoButton* help = bar->GetButton(CNorvoToolBar::ID_HELP);
    auto& settings = GetGuiConfig().GetSettings();
    const bool infos = settings.showDisplayInfos;
    settings.showDisplayInfos = !infos;
    frame->PostMessage(WM_USER + 100);
    ui::PumpUntilIdle();
    EXPECT_TRUE(help->IsPressed());
    EXPECT_EQ(bar->GetButton(CNorvoToolBar::ID_FRAMES)->IsPressed(), !infos);
    EXPECT_EQ(bar->GetButton(CNorvoToolBar::ID_USER_LEVEL)->IsWindowEnabled(),
              frame->GetPanel(Panel::UserLevel) != nullptr);
    for (UINT id :
         {CNorvoToolBar::ID_SAVE_IMAGE, CNorvoToolBar::ID_LOAD_IMAGE, CNorvoToolBar::ID_FIRST_IMAGE,
          CNorvoToolBar::ID_AUTO_ADJUST, CNorvoToolBar::ID_PRODUCT_PHOTO}) {
        EXPECT_FALSE(bar->GetButton(id)->IsWindowEnabled()) << id;
        bar->SendMessage(WM_COMMAND, id, 0);
    }
    settings.showDisplayInfos = infos;
    bar->SendMessage(WM_COMMAND, CNorvoToolBar::ID_HELP, 0);
    EXPECT_FALSE(frame->GetHelpFrame()->IsWindowVisible());
    frame->PostMessage(WM_USER + 100);
    ui::PumpUntilIdle();
    EXPECT_FALSE(help->IsPressed());
    GetGuiConfig().SetUserLevel(3);
    frame->SendMessage(WM_TOGGLE_HELP);
    EXPECT_FALSE(frame->GetHelpFrame()->IsWindowVisible());
}

TEST_F(FrameFixture, ContextMenuOnlyForTheServiceTechnician) {
    Make();
    int opened = 0;
    std::vector<std::pair<UINT, UINT>> states;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        ++opened;
        EXPECT_EQ(menu.GetMenuItemCount(), 11);  // no lane without the document registry
        for (UINT id : {ID_DUAL_VIEW_H, ID_DUAL_VIEW_V, ID_QUAD_VIEW})
            states.emplace_back(id, menu.GetMenuState(id, MF_BYCOMMAND));
        return 0;
    });
    for (int level = 0; level < 3; ++level) {
        GetGuiConfig().SetUserLevel(level);
        frame->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(100, 100));
    }
    EXPECT_EQ(opened, 0);
    GetGuiConfig().SetUserLevel(3);
    frame->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(100, 100));
    EXPECT_EQ(opened, 1);
    // Without a machine the arrangement commands for dual and quad views are disabled.
    ASSERT_EQ(states.size(), 3u);
    for (auto [id, state] : states) EXPECT_TRUE(state & MF_GRAYED) << id;
}

// The right button on a real X server: its release reaches the main frame as a context menu
// request at the screen point (the menu once never showed).
using XScreen = FrameFixture;
TEST_F(XScreen, ARightClickInTheClientAreaOpensTheServiceMenu) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    Make();
    GetGuiConfig().SetUserLevel(3);
    std::vector<int> opened;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        opened.push_back(menu.GetMenuItemCount());
        return 0;
    });
    CWnd* client = frame->GetClient();
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(xscreen::WaitShown(frame.get(), [](const QImage&) { return true; }));
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(client, CPoint(60, 60)), 3));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return !opened.empty(); }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], 11);
    // Below the service level the same click opens nothing (elsewhere: a synced move to the
    // pointer's own place would wait for a motion that never comes).
    GetGuiConfig().SetUserLevel(2);
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(client, CPoint(80, 70)), 3));
    xscreen::WaitUntil([] { return false; }, 500);
    EXPECT_EQ(opened.size(), 1u);
}

// The help overlay lies over the lane views beside the tool bar: at level 0, where no key
// hides it, a tap on the tool bar's "?" hides it again (it once covered the tool bar too).
TEST_F(XScreen, TheHelpOverlayHidesByATapOnItsButtonAtLevelZero) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    Make();
    GetGuiConfig().SetUserLevel(0);
    CNorvoToolBar* bar = frame->GetToolBar();
    ASSERT_NE(bar, nullptr);
    bar->UpdateButtons();
    CNorvoButton* help = bar->GetButton(CNorvoToolBar::ID_HELP);
    ASSERT_TRUE(help && help->IsWindowVisible() && help->IsWindowEnabled());
    ASSERT_TRUE(xscreen::WaitShown(frame.get(), [](const QImage&) { return true; }));
    frame->SendMessage(WM_TOGGLE_HELP);
    CHelpFrame* overlay = frame->GetHelpFrame();
    ASSERT_TRUE(overlay->IsWindowVisible());
    CRect button, over, barRect;
    help->GetWindowRect(&button);
    overlay->GetWindowRect(&over);
    bar->GetWindowRect(&barRect);
    EXPECT_GE(over.left, barRect.right - 2) << "the overlay covers the tool bar";
    ASSERT_TRUE(xscreen::WaitShown(overlay, [](const QImage&) { return true; }));
    ASSERT_TRUE(xscreen::Click(button.CenterPoint()));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return !overlay->IsWindowVisible(); }));
}

TEST_F(FrameFixture, KeyboardHookSwallowsTheTaskSwitchKeys) {
    struct Case {
        UINT key;
        bool control, alt, swallowed;
    };
    const Case cases[] = {{VK_TAB, false, true, true},     {VK_ESCAPE, true, false, true},
                          {VK_ESCAPE, false, true, true},  {VK_F1 + 3, false, true, true},
                          {VK_LWIN, false, false, true},   {VK_RWIN, false, false, false},
                          {VK_TAB, false, false, false},   {VK_F1 + 3, false, false, false},
                          {VK_ESCAPE, false, false, false}};
    for (const Case& c : cases)
        EXPECT_EQ(IsTaskSwitchKey(c.key, c.control, c.alt), c.swallowed) << c.key;

    // Typed into the program's windows while installed, Alt+Tab never arrives; once removed it does.
    Make();
    struct KeyLog : CWnd {
        std::vector<UINT> keys;
        KeyLog() {
            MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
                keys.push_back(UINT(w));
                return 0;
            });
            // Tab reaches the window rather than moving on to the tool bar's buttons.
            MapMessage(WM_GETDLGCODE, [](WPARAM, LPARAM) -> LRESULT { return DLGC_WANTTAB; });
        }
    } target;
    ASSERT_TRUE(target.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(800, 10, 900, 60), frame.get(),
                                77));
    auto typeAltTab = [&] {
        target.SetFocus();
        target.keys.clear();
        ui::InjectKey(VK_MENU, true);
        ui::InjectKey(VK_TAB, true);
        ui::InjectKey(VK_TAB, false);
        ui::InjectKey(VK_MENU, false);
        ui::PumpUntilIdle();
        return std::count(target.keys.begin(), target.keys.end(), VK_TAB);
    };
    frame->InstallKeyboardHook();
    EXPECT_FALSE(frame->IsKeyboardHookRemoved());
    EXPECT_EQ(typeAltTab(), 0);
    frame->RemoveKeyboardHook();
    EXPECT_TRUE(frame->IsKeyboardHookRemoved());
    EXPECT_EQ(typeAltTab(), 1);
    target.DestroyWindow();
}

TEST_F(FrameFixture, AutoLogoffAfterThirtyTicksWithoutInput) {
    Make();
    GetGuiConfig().SetUserLevel(2);
    frame->GetPanel(Panel::Contrast)->ShowDialog();
    frame->RestartInactivityCountdowns();
    EXPECT_EQ(frame->GetAutoLogoffCountdown(), 30);
    ui::test::AdvanceClock(29 * 10000, 1000);
    EXPECT_EQ(GetGuiConfig().GetUserLevel(), 2);
    ui::test::AdvanceClock(10000, 1000);
    EXPECT_EQ(GetGuiConfig().GetUserLevel(), 0);
    EXPECT_TRUE(frame->GetPanel(Panel::Main)->IsWindowVisible());
    EXPECT_FALSE(frame->GetPanel(Panel::Contrast)->IsWindowVisible());
    // Without input the count-down stays at 0; it never logs off again.
    GetGuiConfig().SetUserLevel(1);
    ui::test::AdvanceClock(40 * 10000, 5000);
    EXPECT_EQ(GetGuiConfig().GetUserLevel(), 1);
}

// Timer 3 checks the shifts only while the machine runs, or when there is no machine.
TEST_F(FrameFixture, ShiftTickOnlyWhileTheMachineRuns) {
    struct CountingHost : ShiftHost {
        std::atomic<int> checks{0};
        plat::CriticalSection* GetCoreLock() override { return nullptr; }
        int GetLaneCount() override { return ++checks, 0; }
        ShiftRecord GetLane(int) override { return {}; }
        int GetSetupCount(int) override { return 0; }
        ShiftRecord GetSetup(int, int) override { return {}; }
        int GetCurrentSetup(int) override { return -1; }
        bool IsEditMode() override { return false; }
        bool SwitchSetup(int, int) override { return false; }
        int EndShiftRuns(int, int, int64_t, int64_t, bool) override { return 0; }
        bool RequestNormalization() override { return false; }
        void AddEvent(const std::wstring&) override {}
        void SendEvent(int, const std::wstring&, int, int, int) override {}
    } host;
    const int savedMode = GetGuiConfig().GetSettings().productSwitchMode;
    GetGuiConfig().GetSettings().productSwitchMode = 1;
    CShiftManager shifts(host);
    CShiftManager* savedShifts = GetShiftManager();
    SetShiftManager(&shifts);
    Make();
    const auto tick = [&] {
        const int before = host.checks;
        frame->SendMessage(WM_TIMER, 3, 0);
        return host.checks > before;
    };
    EXPECT_TRUE(tick());  // no machine
    testsupport::ScratchFolder machineFolder("frame_machine");
    CreateMachine(ts::SystemFolder(machineFolder.Path()));
    ASSERT_NE(GetMachine(), nullptr);
    auto& state = static_cast<IOBMachine*>(GetMachine())->GetStateMachine();
    EXPECT_FALSE(GetMachine()->IsRunning());
    EXPECT_FALSE(tick());
    state.Running = true;
    EXPECT_TRUE(GetMachine()->IsRunning());
    EXPECT_TRUE(tick());
    state.Running = false;
    EXPECT_FALSE(tick());
    DeleteMachine();
    SetShiftManager(savedShifts);
    GetGuiConfig().GetSettings().productSwitchMode = savedMode;
}

TEST_F(FrameFixture, PowerDownCharacters) {
    Make();
    // Anything but 'U' clears the pending code and changes nothing else.
    frame->SendMessage(WM_POWER_DOWN_CHAR, 'X');
    EXPECT_EQ(frame->GetPendingPowerDownCode(), 0);
    ui::test::AdvanceClock(2000, 100);
    EXPECT_EQ(cleanups, 0);
    EXPECT_TRUE(frame->GetSafeHwnd() != nullptr);

    // 'U' during a modal dialog: the dialog ends with cancel, the frame closes in order and the
    // shut-down command runs.
    int answer = 0;
    ui::test::SetModalHandler([&](CWnd*) { frame->PostMessage(WM_POWER_DOWN_CHAR, 'U'); });
    answer = MessageBox(frame.get(), L"Question", L"", MB_YESNO);
    EXPECT_EQ(answer, IDCANCEL);
    ui::PumpUntilIdle();
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(ts::HasTraceContaining("System Shutdown Forced!"));
    // The command runs on its own: the shell creates the file before it writes the line.
    std::string text;
    EXPECT_TRUE(ts::Eventually(
            [&] {
                std::ifstream in(dir / "shutdown");
                std::getline(in, text);
                return !text.empty();
            },
            "the shut-down command's line", std::chrono::seconds(5),
            std::chrono::milliseconds(10)));
    EXPECT_EQ(text, "forced");
}

TEST_F(FrameFixture, CloseRequestsDuringADialogCleanUpOnlyAfterItHasReturned) {
    Make();
    std::vector<std::string> order;
    frame->SetExitCleanup([&] {
        order.push_back("cleanup at depth " + std::to_string(ui::ModalLoopDepth()));
    });
    // Two requests queued at once (a signal and the power-down unit), then the queue served
    // again before the dialog has unwound (a timer or input in the same turn of the loop).
    ui::test::SetModalHandler([&](CWnd*) {
        frame->PostClose();
        frame->PostClose();
        ui::PumpUntilIdle();
        order.push_back("handler done");
    });
    const int answer = MessageBox(frame.get(), L"Question", L"", MB_YESNO);
    order.push_back("dialog returned " + std::to_string(answer));
    ui::PumpUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"handler done", "dialog returned 2",
                                               "cleanup at depth 0"}));
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
}

TEST_F(FrameFixture, PowerDownWatcherPostsTheMonitorsCharacters) {
    // The monitor on COM1, whose far end is the simulated power-down unit.
    ScratchFolder com1("dov-frame");
    setenv("TESSARO_RUNTIME_DIR", com1.Path().c_str(), 1);
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(com1.Path().string()));
    sim::MapPorts({{1, pair.A()}}, com1.Path().string());
    sim::SerialDevice unit;
    ASSERT_TRUE(unit.Start("dov", pair, com1.Path().string(), "{}", 2400));
    DOVPowerDownMonitor* monitor = DOVPowerDownMonitor::Instance();
    ASSERT_NE(monitor, nullptr);
    Make();
    frame->StartPowerDownWatcher();
    // A character other than 'U' changes nothing; 'U' closes the frame (the watcher ends
    // with the close).
    unit.Control(R"({"send": ["41"]})");
    EXPECT_TRUE(PumpFor([&] { return monitor->LastCharacter() == 'A'; }, "the monitor's 'A'",
                        std::chrono::seconds(2), std::chrono::milliseconds(5)));
    ASSERT_EQ(monitor->LastCharacter(), 'A');
    for (int i = 0; i < 20; ++i) {
        ui::PumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(cleanups, 0);
    EXPECT_FALSE(ts::HasTraceContaining("System Shutdown Forced!"));
    unit.Control(R"({"send": ["41", "55"]})");
    EXPECT_TRUE(PumpFor([&] { return frame->GetSafeHwnd() == nullptr; }, "the frame to close",
                        std::chrono::seconds(2), std::chrono::milliseconds(5)));
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
    EXPECT_EQ(cleanups, 1);
    EXPECT_TRUE(ts::HasTraceContaining("DOV Power down"));
    EXPECT_TRUE(ts::HasTraceContaining("System Shutdown Forced!"));
    DOVPowerDownMonitor::DestroyInstance();
    testsupport::RestoreRuntimeFolder();
}

TEST_F(FrameFixture, QueryEndSessionClosesButRefusesTheEnd) {
    Make();
    EXPECT_EQ(frame->SendMessage(WM_QUERYENDSESSION), 0);
    EXPECT_TRUE(ts::HasTraceContaining("************************************** OnQueryEndSession "
                                       "********************************* "));
    ui::PumpUntilIdle();
    EXPECT_EQ(cleanups, 1);
    EXPECT_EQ(frame->GetSafeHwnd(), nullptr);
}

TEST_F(FrameFixture, UpsMessagesAndExternalSetupSwitchWithoutCore) {
    Make();
    frame->SendMessage(CMainFrame::ExternMessage(), 7);
    EXPECT_TRUE(ts::HasTraceContaining("NOTE: UPS: Smart boost!"));
    ASSERT_FALSE(ts::Events().empty());
    EXPECT_EQ(ts::Events().back().code, 163);
    // A shut-down event's end closes the program in order.
    frame->PostClose();
    ui::PumpUntilIdle();
    EXPECT_EQ(cleanups, 1);
}

TEST_F(FrameFixture, ExternalSetupSwitchAndLaneMenuOnTheSampleCore) {
    const std::filesystem::path config = CopySampleConfig("frame_config");
    Make();
    Tessaro* core = GetOrCreateCore(ts::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    CNorvoAppDocs docs;
    docs.SetShell(frame.get());
    ts::ClearAll();
    // The answer tells a remote link's sender whether the switch happened.
    EXPECT_EQ(frame->SendMessage(CMainFrame::InternMessage(), 0, 1), 1);
    EXPECT_TRUE(ts::HasTraceContaining("Ext. setup switch performed (lane idx: 0, setup idx: 1)"));
    EXPECT_EQ(frame->SendMessage(CMainFrame::InternMessage(), 0, 7), 0);
    EXPECT_TRUE(
            ts::HasTraceContaining("ERROR: Ext. setup switch failed (lane idx: 0, setup idx: 7)"));

    // The lane's current setup has one product: one item after the fixed ones.
    std::vector<std::wstring> items;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        for (int i = 11; i < menu.GetMenuItemCount(); ++i)
            items.push_back(menu.GetMenuString(UINT(i), MF_BYPOSITION));
        return 0;
    });
    GetGuiConfig().SetUserLevel(3);
    frame->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(10, 10));
    EXPECT_EQ(items, std::vector<std::wstring>{L"Lane 1 : Filtered Product"});
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}

// On the sample core: the lane's reject statistic in place of its image frame, on its report;
// "Time Up" then shows "\u2191\u2206t 15min" and the tool bar is in statistics mode.
TEST_F(FrameFixture, TimeUpStepsTheStatisticsFrameOnTheSampleCore) {
    const std::filesystem::path config = CopySampleConfig("frame_statistics_config");
    statistics::AddStatisticTexts(ui::AppModule());
    Make();
    Tessaro* core = GetOrCreateCore(ts::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    {
        CNorvoAppDocs docs;
        docs.SetShell(frame.get());
        docs.InitDocuments();
        CNorvoDoc* doc = docs.GetActiveDoc();
        ASSERT_NE(doc, nullptr);
        doc->ShowStatisticFrame(true, -1);
        ASSERT_TRUE(doc->HasStatisticFrame());
        doc->GetStatisticFrame()->GetSplitter().SelectPage(1);  // "Report"
        EXPECT_TRUE(doc->IsStatisticPageShown(1));
        CNorvoToolBar* bar = frame->GetToolBar();
        bar->UpdateButtons();
        ASSERT_TRUE(bar->GetButton(CNorvoToolBar::ID_TIME_UP)->IsWindowVisible());
        EXPECT_FALSE(bar->GetButton(CNorvoToolBar::ID_SAVE_IMAGE)->IsWindowVisible());
        EXPECT_FALSE(bar->GetButton(CNorvoToolBar::ID_TIME_DOWN)->IsWindowEnabled());
        bar->SendMessage(WM_COMMAND, CNorvoToolBar::ID_TIME_UP, 0);
        ui::PumpUntilIdle();
        EXPECT_EQ(doc->GetStatisticFrame()->GetTimelineRange(), 1);
        EXPECT_EQ(doc->GetNotice(), L"\x2191\x2206t 15min");
        bar->UpdateButtons();
        EXPECT_TRUE(bar->GetButton(CNorvoToolBar::ID_TIME_DOWN)->IsWindowEnabled());
        doc->ShowStatisticFrame(false);
    }
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}

// The plant's serial link end to end: a setup's barcode sent over the lane's RS232 setup switch
// (COM8, its default port) is switched by the frame on the sample core before the link answers.
TEST_F(FrameFixture, RemoteSetupSwitchOverTheLanesSerialLink) {
    IniManager* manager = GetIniManager();
    const std::filesystem::path config = CopySampleConfig("frame_link_config");
    const auto write = [&](const std::string& file, const wchar_t* section, const wchar_t* key,
                           const wchar_t* value) {
        const std::wstring path = ts::SystemFolder(config) + L"\\" + ts::W(file);
        IniFile* ini = manager->OpenFile(path);
        ASSERT_NE(ini, nullptr);
        ini->WriteString(section, key, value, true);
        ini->WriteFile();
        manager->ReleaseFile(path);
    };
    write("Lane0\\Lane0.ini", L"RS232SetupSwitch", L"RS232SetupSwitch0", L"SetupLink.ini");
    write("Lane0\\SetupLink.ini", L"RS232SetupSwitch", L"SendAcknowledges", L"1");
    write("Lane0\\Setup1\\Setup1.ini", L"Setup", L"Barcode", L"ABC");

    ScratchFolder link("frame-link");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(link.Path().string()));
    sim::MapPorts({{8, pair.A()}}, link.Path().string());
    sim::PlantPeer plant;
    ASSERT_TRUE(plant.Start(pair, link.Path().string()));

    Make();
    Tessaro* core = GetOrCreateCore(ts::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    CNorvoAppDocs docs;
    docs.SetShell(frame.get());
    ts::ClearAll();
    plant.Send("\x02"
               "ABC"
               "\x03");
    // The link waits for the frame's answer, which the GUI thread gives.
    EXPECT_TRUE(PumpFor([&] { return !plant.Replies().empty(); }, "the plant link's reply",
                        std::chrono::seconds(10), std::chrono::milliseconds(2)));
    ASSERT_EQ(plant.Replies(), std::vector<std::string>{"\x02"
                                                        "OK"
                                                        "\x03"});
    EXPECT_TRUE(ts::HasTraceContaining("Ext. setup switch performed (lane idx: 0, setup idx: 1)"));
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}

}  // namespace

// The help overlay labels the tool bar's visible controls on the left ("◀ text") and the
// shown panel's on the right ("text ▶"); a hidden control gets none.
TEST_F(FrameFixture, HelpOverlayLabelsTheVisibleControls) {
    Make();
    GetGuiConfig().SetUserLevel(1);  // the menu's buttons show from level 1
    CNorvoDlg* menu = frame->GetPanel(Panel::Menu);
    ASSERT_NE(menu, nullptr);
    menu->ShowDialog();
    frame->SendMessage(WM_TOGGLE_HELP);
    ASSERT_TRUE(frame->GetHelpFrame()->IsWindowVisible());
    CHelpView* view = frame->GetHelpFrame()->GetHelpView();
    const auto labels = view->Labels();
    const auto has = [](const std::vector<CHelpView::Label>& all, const std::wstring& text) {
        return std::any_of(all.begin(), all.end(),
                           [&](const CHelpView::Label& l) { return l.text == text; });
    };
    int left = 0, right = 0;
    for (const CHelpView::Label& l : labels) {
        (l.right ? right : left)++;
        if (l.right) {
            EXPECT_EQ(l.text.substr(l.text.size() - 2), L" \u25B6");
        } else {
            EXPECT_EQ(l.text.substr(0, 2), L"\u25C0 ");
        }
    }
    EXPECT_GT(left, 0);
    EXPECT_TRUE(has(labels, ui::LoadStringRes(6029) + L" \u25B6"));
    // The menu's "Help..." hidden: its label goes, the others stay.
    CWnd* help = menu->GetDlgItem(CMenuDlg::IDC_HELP);
    ASSERT_NE(help, nullptr);
    help->ShowWindow(SW_HIDE);
    const auto hidden = view->Labels();
    EXPECT_FALSE(has(hidden, ui::LoadStringRes(6029) + L" \u25B6"));
    EXPECT_EQ(hidden.size(), labels.size() - 1);
    help->ShowWindow(SW_SHOW);
    // The picture: the dark fill, a white dividing line and white text.
    const QImage shot = ui::test::Render(view);
    ASSERT_FALSE(shot.isNull());
    EXPECT_EQ(shot.pixel(shot.width() / 2, 5) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(shot.pixel(shot.width() / 4, 2) & 0xFFFFFF, 0x162E52u);
}

// On the sample core: the tool bar's "Load Image" shows the image browser and, pressed again,
// the panel before it; over the contrast panel it does nothing. The queue buttons follow the
// queue, "Auto-Adjust" the active view.
TEST_F(FrameFixture, LoadImageQueueAndAutoAdjustOfTheToolBar) {
    const std::filesystem::path config = CopySampleConfig("frame_load_image_config");
    Make();
    Tessaro* core = GetOrCreateCore(ts::SystemFolder(config));
    ASSERT_NE(core, nullptr);
    TessaroGuiCore guiCore(*core);
    SetGuiCore(&guiCore);
    {
        CNorvoAppDocs docs;
        docs.SetShell(frame.get());
        docs.InitDocuments();
        ASSERT_NE(docs.GetActiveDoc(), nullptr);
        CNorvoDlg* main = frame->GetPanel(Panel::Main);
        CNorvoDlg* browser = frame->GetPanel(Panel::LoadImage);
        ASSERT_NE(browser, nullptr);
        frame->SendMessage(WM_COMMAND, CNorvoToolBar::ID_LOAD_IMAGE, 0);
        EXPECT_EQ(frame->GetCurrentPanel(), browser);
        EXPECT_TRUE(browser->IsWindowVisible());
        frame->SendMessage(WM_COMMAND, CNorvoToolBar::ID_LOAD_IMAGE, 0);
        EXPECT_EQ(frame->GetCurrentPanel(), main);
        EXPECT_FALSE(browser->IsWindowVisible());
        frame->ToggleContrastPanel();
        frame->SendMessage(WM_COMMAND, CNorvoToolBar::ID_LOAD_IMAGE, 0);
        EXPECT_FALSE(browser->IsWindowVisible());
        frame->ToggleContrastPanel();
        // No image in the queue yet: its buttons stay disabled; Auto-Adjust, without the view's
        // image frame, does nothing.
        CNorvoToolBar* bar = frame->GetToolBar();
        bar->UpdateButtons();
        EXPECT_TRUE(bar->GetButton(CNorvoToolBar::ID_LOAD_IMAGE)->IsWindowEnabled());
        EXPECT_FALSE(bar->GetButton(CNorvoToolBar::ID_FIRST_IMAGE)->IsWindowEnabled());
        EXPECT_TRUE(bar->GetButton(CNorvoToolBar::ID_AUTO_ADJUST)->IsWindowEnabled());
        frame->SendMessage(WM_COMMAND, CNorvoToolBar::ID_AUTO_ADJUST, 0);
        ASSERT_TRUE(docs.GetActiveDoc()->GetFrames().empty());
        EXPECT_EQ(docs.GetActiveDoc()->GetNotice(), L"");
        docs.RemoveAllDocs();
    }
    SetGuiCore(nullptr);
    DeleteCore();
    std::filesystem::remove_all(config);
}
