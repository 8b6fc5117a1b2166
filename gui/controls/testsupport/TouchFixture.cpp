/*
 * Supplies the recording parent window and the fixture that the touch control tests run on. What a
 * control tells its parent passes through Recorder::WindowProc, which notes a chosen set of
 * messages and still hands each one on to the dialog. Each test gets its own panel on one static
 * screen window, and input is injected and pumped until the queue is idle, so its effects can be
 * checked straight after the call.
 */
#include "gui/controls/testsupport/TouchFixture.h"

#include <QOpenGLContext>

namespace touchtest {

LRESULT Recorder::WindowProc(UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TOUCH_NAVIGATE || message == WM_COMMAND || message == WM_LIST_CHOSEN ||
        message == WM_USER + 14 || message == 40005 || message == 40006)
        notes.push_back({message, w, l});
    return CDialog::WindowProc(message, w, l);
}

std::vector<Note> Recorder::Take() {
    // Posted messages reach WindowProc only while the queue is pumped, so this must come before
    // the swap; the swap then leaves the member empty for the next call.
    ui::PumpUntilIdle();
    std::vector<Note> out;
    out.swap(notes);
    return out;
}

void PrintTo(const Note& n, std::ostream* os) {
    *os << "{" << n.message << ", " << n.wParam << ", " << std::hex << n.lParam << std::dec << "}";
}

int Count(const QImage& img, const QColor& c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Same(At(img, x, y), c);
    return n;
}

TouchTest::TouchTest() {
    // Before the controls of a derived fixture load their pictures.
    ui::test::Start();
    // The toolkit makes its per-thread context store when the first native window goes;
    // made here, before the static screen below, it outlives that window at exit.
    QOpenGLContext::currentContext();
    static bool artwork = false;
    if (!artwork) artwork::AddControlArtwork(ui::AppModule()), artwork = true;
}

void TouchTest::SetUp() {
    // The lambda holds this fixture's address, so TearDown has to clear the source before the
    // object goes.
    touch::SetUserLevelSource([this] { return level_; });
    ui::DialogTemplate t;
    t.cx = 400, t.cy = 300;
    t.style = WS_CHILD | WS_VISIBLE;
    ui::AppModule().AddDialog(kPanelId, t);
    ASSERT_TRUE(panel_.Create(kPanelId, &screen()));
    panel_.ShowWindow(SW_SHOW);
}

void TouchTest::TearDown() {
    panel_.DestroyWindow();
    touch::SetUserLevelSource(nullptr);
    touch::SetKeyboardHooks({});
}

CWnd& TouchTest::screen() {
    static CWnd s;
    if (!s.GetSafeHwnd())
        s.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0);
    return s;
}

void TouchTest::Tap(CWnd* w, POINT p, WPARAM flags) {
    // The queue is drained between press and release, so the control has dealt with the press
    // before the release arrives.
    ui::InjectMouse(w, WM_LBUTTONDOWN, flags, p);
    ui::PumpUntilIdle();
    ui::InjectMouse(w, WM_LBUTTONUP, 0, p);
    ui::PumpUntilIdle();
}

void TouchTest::Key(UINT vk) {
    ui::InjectKey(vk, true);
    ui::InjectKey(vk, false);
    ui::PumpUntilIdle();
}

}  // namespace touchtest
