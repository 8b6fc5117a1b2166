// The info panel's viewer buttons, rights and layout, and the menu's "Help..." while the machine
// runs.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/setup/calibration/GVQualityDlg.h"
#include "gui/screens/panels/InfoDlg.h"
#include "gui/screens/panels/MenuDlg.h"
#include "gui/screens/viewers/RemoteSupport.h"
#include "gui/screens/viewers/TextViewerDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ControlNavigator.h"
#include "gui/services/GuiConfig.h"
#include "gui/testsupport/XScreen.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace fs = std::filesystem;

extern char** environ;

namespace {

// A process that has ended but is not yet reaped by its parent.
bool IsEnded(pid_t pid) {
    const std::string stat = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return stat.empty() || (close != std::string::npos && close + 2 < stat.size() &&
                            stat[close + 2] == 'Z');
}

// The viewer's process and files, which it changes on its own; a time-out names what it
// waited for.
template <class Condition>
::testing::AssertionResult WaitFor(Condition done, std::string_view what) {
    return testsupport::Eventually(done, what, std::chrono::seconds(20),
                                   std::chrono::milliseconds(5));
}

class InfoPanel : public doctest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
        CInfoDlg::AddTemplate();
        CMenuDlg::AddTemplate();
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host_.MoveWindow(0, 0, 1024, 768);
        host_.ShowWindow(SW_SHOW);
        // The viewer writes the file it was given, then waits to be ended.
        viewer_ = scratch_.Path() / "viewer";
        std::ofstream(viewer_) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.$$\"\n"
                                  "mv \"$0.$$\" \"$0.args\"\nexec sleep 60\n";
        fs::permissions(viewer_, fs::perms::owner_all);
        GetGuiConfig().GetSettings().textViewer = plat::Utf8ToWide(viewer_.string());
        log_ = plat::NativePath(GetGuiConfig().GetLogFolder());
        fs::create_directories(log_);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        panel_.reset();
        for (const fs::path& f : made_) fs::remove(f);
        if (GetMachine()) DeleteMachine();
        host_.DestroyWindow();
        ui::SetLanguageModule(nullptr);
        AppFixture::TearDown();
    }
    void Make() {
        panel_ = std::make_unique<CInfoDlg>();
        ASSERT_TRUE(panel_->CreatePanel(CInfoDlg::IDD, &host_));
    }
    void MakeFile(UINT viewer) {
        const fs::path f = plat::NativePath(panel_->ViewerFile(viewer));
        if (fs::exists(f)) return;
        std::ofstream(f) << "data\n";
        made_.push_back(f);
    }
    void MakeMachine(int type) {
        const std::wstring folder = testsupport::SystemFolder(scratch_.Path());
        IniManager* manager = GetIniManager(folder);
        IniFile* ini = manager->OpenFile(folder + L"machine.ini");
        ASSERT_NE(ini, nullptr);
        ini->WriteString(L"MachineIdentification", L"MachineType", std::to_wstring(type).c_str(),
                         true);
        ini->WriteFile();
        manager->ReleaseFile(folder + L"machine.ini");
        CreateMachine(folder);
        ASSERT_NE(GetMachine(), nullptr);
    }
    void Tap(CWnd* owner, CNorvoButton& button) {
        owner->SendMessage(WM_COMMAND, button.GetDlgCtrlID(), LPARAM(button.GetSafeHwnd()));
    }
    bool Visible(UINT id) { return panel_->GetButton(id).IsWindowVisible(); }

    testsupport::ScratchFolder scratch_{"info_panel"};
    fs::path viewer_, log_;
    std::vector<fs::path> made_;
    CFrameWnd host_;
    std::unique_ptr<CInfoDlg> panel_;
};

// A viewer button starts the viewer on its file and latches; pressed again it ends the viewer
// and is released by the next tick; a viewer closed by itself releases its button within one
// tick; a missing file disables its button; the panel's end ends the viewers it still holds.
// The viewer starts with no blocked signal although the program blocks its closing signals
// (as the main program does in every thread), so the second press's SIGTERM ends it.
TEST_F(InfoPanel, ViewerButtonsStartAndEndTheirViewer) {
    sigset_t closing, before;
    sigemptyset(&closing);
    for (int s : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&closing, s);
    pthread_sigmask(SIG_BLOCK, &closing, &before);
    struct Restore {
        sigset_t mask;
        ~Restore() { pthread_sigmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    Make();
    const fs::path diodes = plat::NativePath(panel_->ViewerFile(CInfoDlg::IDC_NORMALIZATION));
    ASSERT_FALSE(fs::exists(diodes)) << "the log folder holds " << diodes;
    MakeFile(CInfoDlg::IDC_LOG_FILE);
    MakeFile(CInfoDlg::IDC_CALIBRATION);
    panel_->ShowDialog();
    CNorvoButton& log = panel_->GetButton(CInfoDlg::IDC_LOG_FILE);
    CNorvoButton& calibration = panel_->GetButton(CInfoDlg::IDC_CALIBRATION);
    EXPECT_TRUE(log.IsWindowEnabled());
    EXPECT_TRUE(calibration.IsWindowEnabled());
    EXPECT_FALSE(panel_->GetButton(CInfoDlg::IDC_NORMALIZATION).IsWindowEnabled());
    EXPECT_TRUE(panel_->GetButton(CInfoDlg::IDC_NORMALIZATION).IsWindowVisible());

    const fs::path args = viewer_.string() + ".args";
    Tap(panel_.get(), log);
    const pid_t first = panel_->ViewerProcess(CInfoDlg::IDC_LOG_FILE);
    ASSERT_GT(first, 0);
    EXPECT_TRUE(log.IsPressed());
    ASSERT_TRUE(WaitFor([&] { return fs::exists(args); }, "the viewer's arguments file"));
    EXPECT_EQ(testsupport::ReadBytes(args), plat::NativePath(panel_->ViewerFile(CInfoDlg::IDC_LOG_FILE)));
    // The shell masks its signals of its own while it waits for its mv: the mask the viewer
    // inherited shows once it has become its sleep.
    std::string status;
    ASSERT_TRUE(WaitFor(
            [&] {
                status = testsupport::ReadBytes("/proc/" + std::to_string(first) + "/status");
                return status.rfind("Name:\tsleep\n", 0) == 0;
            },
            "the viewer to become its sleep"))
            << "its status:\n" << status;
    EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
    Tap(panel_.get(), log);  // ends it; the timer releases the button
    ASSERT_TRUE(WaitFor([&] { return IsEnded(first); }, "the first viewer to end"));
    ui::test::AdvanceClock(CInfoDlg::kViewerTimerMs);
    EXPECT_FALSE(log.IsPressed());
    EXPECT_EQ(panel_->ViewerProcess(CInfoDlg::IDC_LOG_FILE), -1);

    // Enter on the focused button starts it too; the viewer closed by itself.
    ControlNavigator::SetFocusedControl(&calibration);
    panel_->SendMessage(WM_COMMAND, IDOK, 0);
    const pid_t second = panel_->ViewerProcess(CInfoDlg::IDC_CALIBRATION);
    ASSERT_GT(second, 0);
    EXPECT_TRUE(calibration.IsPressed());
    kill(second, SIGKILL);
    ASSERT_TRUE(WaitFor([&] { return IsEnded(second); }, "the killed viewer to end"));
    ui::test::AdvanceClock(CInfoDlg::kViewerTimerMs);
    EXPECT_FALSE(calibration.IsPressed());

    // Hidden, the panel keeps its viewer; gone, it ends it.
    Tap(panel_.get(), log);
    const pid_t third = panel_->ViewerProcess(CInfoDlg::IDC_LOG_FILE);
    ASSERT_GT(third, 0);
    panel_->HideDialog();
    ui::test::AdvanceClock(2 * CInfoDlg::kViewerTimerMs);
    EXPECT_TRUE(log.IsPressed());
    panel_.reset();
    EXPECT_NE(kill(third, 0), 0);  // ended and reaped
}

// Print Report is hidden at levels 0 and 1; GV Quality Log shows on a fat-analysis machine only
// and opens its dialog; with BottomAlignedControls the Repository button is the lowest.
TEST_F(InfoPanel, RightsMachineTypeAndLayout) {
    Make();
    struct Case {
        int level, machineType;
        bool print, quality;
    };
    for (const Case c : {Case{0, 0, false, false}, Case{1, 14, false, true},
                         Case{2, 12, true, false}, Case{3, 14, true, true}}) {
        if (GetMachine()) DeleteMachine();
        MakeMachine(c.machineType);
        GetGuiConfig().SetUserLevel(c.level);
        panel_->ShowDialog();
        EXPECT_EQ(Visible(CInfoDlg::IDC_PRINT_REPORT), c.print) << c.level;
        EXPECT_EQ(Visible(CInfoDlg::IDC_GV_QUALITY), c.quality) << c.level << " " << c.machineType;
        EXPECT_TRUE(Visible(CInfoDlg::IDC_REPOSITORY));
        panel_->HideDialog();
    }
    bool opened = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* d = dynamic_cast<GVQualityDlg*>(w)) {
            opened = true;
            d->EndDialog(IDCANCEL);
        }
    });
    panel_->ShowDialog();
    Tap(panel_.get(), panel_->GetButton(CInfoDlg::IDC_GV_QUALITY));
    EXPECT_TRUE(opened);
    panel_->HideDialog();
    GetGuiConfig().GetSettings().bottomAlignedControls = true;
    panel_->ShowDialog();
    CRect r;
    panel_->GetButton(CInfoDlg::IDC_REPOSITORY).GetWindowRect(&r);
    panel_->ScreenToClient(&r);
    EXPECT_EQ(r, CRect(11, 660, 245, 693));
}

// "Help..." greys within one tick of the machine starting while the menu shows and comes back
// when it stops; the hidden menu's timer is stopped.
TEST_F(InfoPanel, MenuHelpGreysWhileTheMachineRuns) {
    MakeMachine(0);
    auto& state = static_cast<IOBMachine*>(GetMachine())->GetStateMachine();
    GetGuiConfig().SetUserLevel(1);
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host_));
    menu.ShowDialog();
    CNorvoButton& help = menu.GetButton(CMenuDlg::IDC_HELP);
    ASSERT_TRUE(help.IsWindowVisible());
    EXPECT_TRUE(help.IsWindowEnabled());
    state.Running = true;
    ui::test::AdvanceClock(CMenuDlg::kHelpTimerMs);
    EXPECT_FALSE(help.IsWindowEnabled());
    state.Running = false;
    ui::test::AdvanceClock(CMenuDlg::kHelpTimerMs);
    EXPECT_TRUE(help.IsWindowEnabled());
    menu.HideDialog();
    state.Running = true;
    ui::test::AdvanceClock(2 * CMenuDlg::kHelpTimerMs);
    EXPECT_TRUE(help.IsWindowEnabled());
    state.Running = false;
}

// "Remote Support..." is offered once tessaro.ini names its command; a tap starts the program
// with its words as they stand (no shell: quotes keep blanks, nothing else is special) and
// traces it; a program that cannot be started is traced as the error. The program's closing
// signals, blocked in every thread of the program, are not blocked in the started one.
TEST_F(InfoPanel, MenuRemoteSupportRunsItsCommandWithoutAShellOrBlockedSignals) {
    EXPECT_EQ(CommandWords(L"  prog \"a b;c\" $HOME  "),
              (std::vector<std::string>{"prog", "a b;c", "$HOME"}));
    const fs::path ini = plat::NativePath(GetGuiConfig().GetConfigFolder() + L"tessaro.ini");
    const auto configure = [&](const std::string& command) {
        cfgtest::WriteIni(ini, "[RemoteSupport]\nCommand=" + command + "\n");
        cfgtest::SharedIni file(ini);
        if (file.get()) file->Reload();
    };
    GetGuiConfig().SetUserLevel(2);  // hidden below level 2 by its right
    touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
    struct Unset {
        ~Unset() { touch::SetUserLevelSource(nullptr); }
    } unset;
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host_));
    CNorvoButton& remote = menu.GetButton(CMenuDlg::IDC_REMOTE_SUPPORT);
    configure("");
    menu.ShowDialog();
    EXPECT_FALSE(remote.IsWindowVisible());
    menu.HideDialog();

    // The remote-support program notes its one argument and ends.
    const fs::path program = scratch_.Path() / "remote";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.$$\"\nmv \"$0.$$\" \"$0.args\"\n";
    fs::permissions(program, fs::perms::owner_all);
    configure(program.string() + " \"one word; $(id)\"");
    menu.ShowDialog();
    ASSERT_TRUE(remote.IsWindowVisible());
    ASSERT_TRUE(remote.IsWindowEnabled());
    menu.SendMessage(WM_COMMAND, CMenuDlg::IDC_REMOTE_SUPPORT, 0);
    const fs::path args = program.string() + ".args";
    EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(args); },
                                        "the remote-support program's arguments file",
                                        std::chrono::seconds(30), std::chrono::milliseconds(10)));
    EXPECT_EQ(testsupport::ReadBytes(args), "one word; $(id)");
    EXPECT_TRUE(testsupport::HasTraceContaining("Opened " + program.string()));
    menu.HideDialog();

    // A program that is no shell (a shell clears its mask itself) copies its own status, with
    // the closing signals blocked in the tapping thread as the program's main() and its
    // application block them.
    const fs::path status = scratch_.Path() / "remote.status";
    configure("cp /proc/self/status " + status.string());
    menu.ShowDialog();
    {
        sigset_t closing, before;
        sigemptyset(&closing);
        for (const int s : {SIGINT, SIGTERM, SIGUSR2}) sigaddset(&closing, s);
        pthread_sigmask(SIG_BLOCK, &closing, &before);
        menu.SendMessage(WM_COMMAND, CMenuDlg::IDC_REMOTE_SUPPORT, 0);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    std::string blocked;
    EXPECT_TRUE(WaitFor(
            [&] {
                const std::string text = testsupport::ReadBytes(status);
                const size_t at = text.find("\nSigBlk:\t");
                if (at == std::string::npos || text.find('\n', at + 1) == std::string::npos)
                    return false;
                blocked = text.substr(at + 9, text.find('\n', at + 1) - at - 9);
                return true;
            },
            "the remote-support program's status"));
    EXPECT_EQ(blocked, "0000000000000000");
    menu.HideDialog();

    configure((scratch_.Path() / "no-such-program").string());
    menu.ShowDialog();
    menu.SendMessage(WM_COMMAND, CMenuDlg::IDC_REMOTE_SUPPORT, 0);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR opening " +
                                                (scratch_.Path() / "no-such-program").string()));
    menu.HideDialog();
    fs::remove(ini);
}

// On the X display: a remote-support program already running, its window covered by the
// program's, comes to the front with the keyboard focus when "Remote Support..." is tapped
// (the command started then is a second instance that just ends).
class XRemoteSupport : public InfoPanel {};

TEST_F(XRemoteSupport, TheProgramsWindowComesToTheFront) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    const fs::path ini = plat::NativePath(GetGuiConfig().GetConfigFolder() + L"tessaro.ini");
    cfgtest::WriteIni(ini, "[RemoteSupport]\nCommand=/bin/true\n");
    if (cfgtest::SharedIni file(ini); file.get()) file->Reload();
    GetGuiConfig().SetUserLevel(2);
    touch::SetUserLevelSource([] { return GetGuiConfig().GetUserLevel(); });
    struct Unset {
        ~Unset() { touch::SetUserLevelSource(nullptr); }
    } unset;
    // Another program's window, plain red, as the remote-support program's.
    char* argv[] = {const_cast<char*>("display"), const_cast<char*>("-title"),
                    const_cast<char*>("Norvo Remote Support"), const_cast<char*>("-geometry"),
                    const_cast<char*>("+300+200"), const_cast<char*>("-size"),
                    const_cast<char*>("200x120"), const_cast<char*>("xc:red"), nullptr};
    pid_t other = 0;
    ASSERT_EQ(posix_spawnp(&other, argv[0], nullptr, nullptr, argv, environ), 0);
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    } stop{other};
    const auto red = [](const QImage& shot) {
        const QRgb c = shot.pixel(400, 260);
        return qRed(c) > 200 && qGreen(c) < 40 && qBlue(c) < 40;
    };
    ASSERT_TRUE(xscreen::WaitForScreen(red)) << "the other program's window";
    CMenuDlg menu;
    ASSERT_TRUE(menu.CreatePanel(CMenuDlg::IDD, &host_));
    menu.ShowDialog();
    host_.BringWindowToTop();
    ASSERT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return !red(s); })) << "it covered";
    CNorvoButton& remote = menu.GetButton(CMenuDlg::IDC_REMOTE_SUPPORT);
    ASSERT_TRUE(remote.IsWindowVisible());
    CRect box;
    remote.GetClientRect(&box);
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(&remote, box.CenterPoint())));
    QImage shot;
    EXPECT_TRUE(xscreen::WaitForScreen(red, &shot)) << "its window in front again";
    std::string focused;
    EXPECT_TRUE(xscreen::WaitUntil([&] {
        focused.clear();
        if (FILE* p = popen("xdotool getwindowfocus getwindowname", "r")) {
            char line[256];
            while (fgets(line, sizeof line, p)) focused += line;
            pclose(p);
        }
        return focused == "Norvo Remote Support\n";
    })) << focused;
    menu.HideDialog();
    fs::remove(ini);
}

// The text viewer shows the file's text without carriage returns under the file's name, cuts
// what lies beyond its limit with a note, and names a file it cannot read.
TEST(TextViewer, ShowsTheFilesTextUnderItsName) {
    testsupport::ScratchFolder dir("text_viewer");
    const fs::path file = dir.Path() / "20261220.slog";
    std::ofstream(file, std::ios::binary) << "a\r\nb\r\n";
    const std::wstring path = plat::Utf8ToWide(file.string());
    EXPECT_EQ(CTextViewerDlg::ReadShown(path), L"a\nb\n");
    EXPECT_EQ(CTextViewerDlg::ReadShown(path, 2), L"a\n[... the rest of the file is not shown]");
    EXPECT_EQ(CTextViewerDlg::ReadShown(path + L"x").rfind(L"The file cannot be read: ", 0), 0u);
    ui::test::Start();
    CTextViewerDlg::AddTemplate();
    std::wstring title, text;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<CTextViewerDlg*>(w);
        if (!d) return;
        title = d->GetWindowText();
        text = d->GetDlgItemText(CTextViewerDlg::IDC_TEXT);
        d->EndDialog(IDCANCEL);
    });
    CTextViewerDlg viewer(path);
    viewer.DoModal();
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(title, L"20261220.slog");
    EXPECT_EQ(text, L"a\nb\n");
}

}  // namespace
