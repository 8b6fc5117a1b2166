/*
 * Drives a program's windows from outside by running `import` for pictures and `xdotool` for
 * input, each as a child process that Run sees through to its end. Run blocks without serving the
 * GUI, so the events that a click or key causes are handled when the test next pumps, which
 * WaitUntil does before each look at its condition. The screen waits are built on WaitUntil and
 * Grab. Type and Key share one KeyClock, which notes the key presses the application receives, so
 * that Type can hold a new word back until the keyboard has been quiet.
 */
#include "gui/testsupport/XScreen.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QProcess>
#include <QStyleHints>
#include <chrono>
#include <cstdio>

#include "Base/testsupport/WaitUntil.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

namespace xscreen {

namespace {

// Runs a tool to its end; its standard output in `out`.
bool Run(const QString& program, const QStringList& args, QByteArray* out = nullptr) {
    QProcess p;
    p.start(program, args);
    // Start and finish each get the full time-out. A tool that hangs is killed and then waited
    // for, so that no running process is left when `p` is destroyed.
    if (!p.waitForStarted(kTimeoutMs) || !p.waitForFinished(kTimeoutMs)) {
        p.kill();
        p.waitForFinished(kTimeoutMs);
        return false;
    }
    // Filled before the exit code is looked at, so a caller can hold partial output although Run
    // returns false.
    if (out) *out = p.readAllStandardOutput();
    if (p.exitCode() != 0)  // said once, for the test's log
        fprintf(stderr, "xscreen: %s failed: %s\n", qPrintable(program),
                p.readAllStandardError().constData());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// When the GUI last took a key press. A list searches its items by the letters typed within the
// style's keyboard interval of each other: a word typed sooner after the last key would be read
// as the end of the word before, where a person's pause starts a new search.
class KeyClock : public QObject {
public:
    // A filter on the application object sees events for every object of its thread, so the clock
    // needs no knowledge of the focused widget. The application object must exist by now.
    KeyClock() { QCoreApplication::instance()->installEventFilter(this); }
    bool QuietFor(std::chrono::milliseconds span) const {
        // True before the first key seen, so the first word typed does not wait.
        return !seen_ || std::chrono::steady_clock::now() - last_ > span;
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::KeyPress) {
            seen_ = true;
            last_ = std::chrono::steady_clock::now();
        }
        // False passes the event on; true would swallow the application's input.
        return false;
    }

private:
    bool seen_ = false;
    std::chrono::steady_clock::time_point last_;
};

// The filter is installed on the first call, so key presses before that are unknown to the clock.
KeyClock& Keys() {
    static KeyClock* clock = new KeyClock;  // lives as long as the application's filters
    return *clock;
}

}  // namespace

bool Available() {
    return qEnvironmentVariable("TESSARO_X_SCREEN") == "1" &&
           qEnvironmentVariable("QT_QPA_PLATFORM") == "xcb" &&
           !qEnvironmentVariableIsEmpty("DISPLAY");
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    return testsupport::WaitUntil(
            [&] {
                // Pumped first, so the condition sees the state after the events already queued.
                ui::PumpUntilIdle();
                return done();
            },
            std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
}

QImage Grab() {
    QByteArray png;
    if (!Run("import", {"-window", "root", "-depth", "8", "png:-"}, &png)) return {};
    QImage img;
    // Data that is not a readable PNG leaves the picture null, the same result as a failed tool.
    img.loadFromData(png, "PNG");
    return img;
}

bool WaitForScreen(const std::function<bool(const QImage&)>& check, QImage* shot, int timeoutMs) {
    // Kept outside the lambda so that a time-out still hands back the last grab, which is null if
    // that grab failed. `check` is not called with a null picture.
    QImage last;
    const bool ok = WaitUntil(
            [&] {
                last = Grab();
                return !last.isNull() && check(last);
            },
            timeoutMs);
    if (shot) *shot = last;
    return ok;
}

bool WaitShown(CWnd* wnd, const std::function<bool(const QImage&)>& check, QImage* shot,
               int timeoutMs) {
    // Each of the two waits gets the whole time-out, so the call can take about twice `timeoutMs`.
    // If the window is never exposed, `shot` is left untouched.
    if (!WaitUntil([&] { return ui::test::IsExposed(wnd); }, timeoutMs)) return false;
    return WaitForScreen(check, shot, timeoutMs);
}

bool Click(POINT p, int button) {
    return Run("xdotool", {"mousemove", "--sync", QString::number(p.x), QString::number(p.y),
                           "click", QString::number(button)});
}

bool Taps(POINT p, int count, int delayMs) {
    return Run("xdotool", {"mousemove", "--sync", QString::number(p.x), QString::number(p.y),
                           "click", "--repeat", QString::number(count), "--delay",
                           QString::number(delayMs), "1"});
}

bool Drag(POINT from, const std::vector<POINT>& through) {
    // The whole drag is one xdotool command line, so the button is pressed and released by the
    // same process. With no points in `through` it becomes a press and release at `from`.
    QStringList args{"mousemove", "--sync", QString::number(from.x), QString::number(from.y),
                     "mousedown", "1"};
    for (const POINT& p : through)
        args << "mousemove" << "--sync" << QString::number(p.x) << QString::number(p.y);
    args << "mouseup" << "1";
    return Run("xdotool", args);
}

bool Drag(POINT from, POINT to) {
    // The halfway point gives the program a move between press and release: (10,10) to (30,20)
    // passes (20,15).
    return Drag(from, {POINT{(from.x + to.x) / 2, (from.y + to.y) / 2}, to});
}

bool Type(const std::string& text) {
    KeyClock& keys = Keys();
    // With an interval of 400 ms the keyboard must be quiet for more than 500 ms. The letters
    // themselves follow 20 ms apart, well inside the interval, so they count as one word.
    const std::chrono::milliseconds pause(QGuiApplication::styleHints()->keyboardInputInterval() +
                                          100);
    if (!WaitUntil([&] { return keys.QuietFor(pause); })) return false;
    return Run("xdotool", {"type", "--delay", "20", QString::fromStdString(text)});
}

bool Key(const std::string& keys) {
    // Called for its side effect: the clock must be listening before this key arrives, or a
    // following Type would not wait for it.
    Keys();
    return Run("xdotool", {"key", "--delay", "20", QString::fromStdString(keys)});
}

bool FocusWindow(CWnd* wnd) {
    const unsigned long id = ui::test::NativeWindowId(wnd);
    // An id of 0 fails at once without starting the tool.
    return id && Run("xdotool", {"windowfocus", "--sync", QString::number(id)});
}

CPoint ScreenOf(CWnd* wnd, POINT client) {
    CPoint p(client);
    wnd->ClientToScreen(&p);
    return p;
}

}  // namespace xscreen
