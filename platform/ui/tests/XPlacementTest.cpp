// Where top-level windows land on a real X screen (run-under-xvfb, 1024 x 768): bare, and framed
// by a window manager (twm, as a desktop frames them).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process/Spawn.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Wnd.h"

namespace {

constexpr int kScreenWidth = 1024, kScreenHeight = 768;

bool OnX() {
    return qEnvironmentVariable("TESSARO_X_SCREEN") == "1" &&
           QGuiApplication::platformName() == "xcb";
}

// Serves the GUI until the condition holds; false after a generous time.
template <class F>
bool Eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        QApplication::processEvents();
        if (done()) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// What xwininfo tells of a window.
std::string WindowInfo(const QStringList& args) {
    QProcess info;
    info.start("xwininfo", args);
    if (!info.waitForFinished(30000)) return "";
    return info.readAllStandardOutput().toStdString();
}

// One field of xwininfo's answer ("Absolute upper-left X", "Parent window id").
std::string Field(const std::string& info, const std::string& name) {
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
        if (const size_t at = line.find(name + ":"); at != std::string::npos)
            return line.substr(at + name.size() + 1);
    return "";
}

// The outer rectangle of the X window as the screen shows it: the window manager's frame
// around it when there is one (border included). Empty until the window is viewable.
std::optional<CRect> OuterRect(unsigned long id, bool* framed = nullptr) {
    const std::string own = WindowInfo({"-children", "-id", QString::number(id)});
    const std::string parent = Field(own, "Parent window id"), root = Field(own, "Root window id");
    if (parent.empty() || root.empty()) return std::nullopt;
    const std::string parentId = parent.substr(0, parent.find_first_of("(", 1));
    const bool inFrame = std::stoul(parentId, nullptr, 16) != std::stoul(root, nullptr, 16);
    if (framed) *framed = inFrame;
    const std::string info =
            WindowInfo({"-id", inFrame ? QString::fromStdString(parentId).trimmed()
                                    : QString::number(id)});
    if (Field(info, "Map State").find("IsViewable") == std::string::npos) return std::nullopt;
    const int x = std::stoi(Field(info, "Absolute upper-left X")),
              y = std::stoi(Field(info, "Absolute upper-left Y")),
              border = std::stoi(Field(info, "Border width"));
    // xwininfo's upper-left corner is the border's, its size the inside's.
    return CRect(x, y, x + std::stoi(Field(info, "Width")) + 2 * border,
                 y + std::stoi(Field(info, "Height")) + 2 * border);
}

bool OnScreen(const CRect& r) {
    return r.left >= 0 && r.top >= 0 && r.right <= kScreenWidth && r.bottom <= kScreenHeight;
}

std::string Text(const CRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " - " +
           std::to_string(r.right) + "," + std::to_string(r.bottom);
}

// The window's outer rectangle once it is shown and has stood still over three looks (a window
// manager places a window after it is mapped).
std::optional<CRect> SettledRect(CWnd& wnd, bool wantFrame) {
    std::optional<CRect> last;
    int same = 0;
    const bool ok = Eventually([&] {
        bool framed = false;
        const std::optional<CRect> now = OuterRect(ui::test::NativeWindowId(&wnd), &framed);
        if (!now || framed != wantFrame) return same = 0, false;
        same = last && *last == *now ? same + 1 : 0;
        last = now;
        return same >= 2;
    });
    return ok ? last : std::nullopt;
}

struct XPlacement : ::testing::Test {
    void SetUp() override {
        ui::test::Start();
        if (!OnX()) GTEST_SKIP() << "runs under run-under-xvfb";
    }
};

// A viewer centred over a panel that reaches past the screen's right and bottom edges lies
// on the screen, as does one centred over a panel past the top left corner (the panels are
// children of a window larger than the screen).
TEST_F(XPlacement, AWindowCentredOverAPanelPastTheEdgeLiesOnTheScreen) {
    const CRect panels[] = {{700, 520, 1124, 868}, {-150, -140, 250, 200}};
    for (const CRect& at : panels) {
        SCOPED_TRACE(Text(at));
        CWnd host;
        ASSERT_TRUE(host.CreateEx(0, L"Host", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1200, 900),
                                  nullptr, 0));
        CWnd panel;
        ASSERT_TRUE(panel.CreateEx(0, L"Panel", WS_CHILD | WS_VISIBLE, at, &host, 0));
        CWnd viewer;
        ASSERT_TRUE(viewer.CreateEx(0, L"Viewer", WS_POPUP, CRect(0, 0, 400, 300), &panel, 0));
        viewer.CenterWindow(&panel);
        viewer.ShowWindow(SW_SHOW);
        const std::optional<CRect> placed = SettledRect(viewer, false);
        ASSERT_TRUE(placed) << "the viewer shown";
        EXPECT_TRUE(OnScreen(*placed)) << Text(*placed);
        EXPECT_EQ(placed->Width(), 400);
        EXPECT_EQ(placed->Height(), 300);
    }
}

// Framed by a window manager, a new top-level window at the screen's corner, one asked for
// past its edge and one centred over a panel past it have their title bars and frames on
// the screen.
TEST_F(XPlacement, UnderAWindowManagerNewWindowsKeepTheirTitleBarsOnTheScreen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string config = dir.path().toStdString() + "/twmrc";
    std::ofstream(config) << "RandomPlacement\nDecorateTransients\nNoGrabServer\n"
                             "TitleFont \"fixed\"\nResizeFont \"fixed\"\nMenuFont \"fixed\"\n"
                             "IconFont \"fixed\"\nIconManagerFont \"fixed\"\n";
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // One line on stderr for every character set it lacks.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&quiet, 1, 2);
    char twm[] = "twm", f[] = "-f";
    char* argv[] = {twm, f, const_cast<char*>(config.c_str()), nullptr};
    pid_t wm = -1;
    const int started = plat::SpawnProgram(wm, twm, &quiet, argv, 0, true);
    posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(started, 0) << "twm (scripts/install-deps) did not start";
    struct Stop {
        pid_t pid;
        ~Stop() {
            kill(pid, SIGTERM);
            plat::WaitProgram(pid);
        }
    } stop{wm};
    {
        // The manager is at work once it frames a window.
        CWnd probe;
        ASSERT_TRUE(probe.CreateEx(0, L"Probe", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                   CRect(100, 100, 200, 200), nullptr, 0));
        ASSERT_TRUE(SettledRect(probe, true)) << "twm frames a window";
    }
    struct Case {
        const char* what;
        CRect asked;
        bool centredOverPanel;
    } cases[] = {
            {"at the corner", {0, 0, 500, 300}, false},
            {"past the bottom right edge", {800, 600, 1100, 900}, false},
            {"past the top left corner", {-200, -100, 300, 200}, false},
            {"centred over a panel past the edge", {0, 0, 400, 300}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CWnd host;
        ASSERT_TRUE(host.CreateEx(0, L"Host", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1200, 900),
                                  nullptr, 0));
        CWnd panel;
        ASSERT_TRUE(panel.CreateEx(0, L"Panel", WS_CHILD | WS_VISIBLE, CRect(700, 520, 1124, 868),
                                   &host, 0));
        CWnd window;
        ASSERT_TRUE(window.CreateEx(0, L"Window", WS_OVERLAPPEDWINDOW, c.asked, &panel, 0));
        if (c.centredOverPanel) window.CenterWindow(&panel);
        window.ShowWindow(SW_SHOW);
        const std::optional<CRect> placed = SettledRect(window, true);
        ASSERT_TRUE(placed) << "the window framed";
        EXPECT_TRUE(OnScreen(*placed)) << Text(*placed);
        // The frame adds a title bar above the client area.
        CRect client;
        window.GetClientRect(&client);
        EXPECT_GT(placed->Height(), client.Height());
    }
}

}  // namespace
