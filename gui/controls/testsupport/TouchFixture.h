#pragma once
// A panel that records what the touch controls tell it, and the pictures the tests probe.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QOpenGLContext>
#include <ostream>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/resources/ControlArtwork.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"

namespace touchtest {

struct Note {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Note& o) const {
        return message == o.message && wParam == o.wParam && lParam == o.lParam;
    }
};

// The parent of the controls: notes every message a control posts or sends to it.
class Recorder : public CDialog {
public:
    std::vector<Note> notes;
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message == WM_TOUCH_NAVIGATE || message == WM_COMMAND || message == WM_LIST_CHOSEN ||
            message == WM_USER + 14 || message == 40005 || message == 40006)
            notes.push_back({message, w, l});
        return CDialog::WindowProc(message, w, l);
    }
    // Every note posted so far.
    std::vector<Note> Take() {
        ui::PumpUntilIdle();
        std::vector<Note> out;
        out.swap(notes);
        return out;
    }
};

inline LPARAM Of(CWnd* w) { return reinterpret_cast<LPARAM>(w); }
inline Note Navigate(CWnd* c, WPARAM key) { return {WM_TOUCH_NAVIGATE, key, Of(c)}; }
inline Note Clicked(CWnd* c) {
    return {WM_COMMAND, c->GetDlgCtrlID(), reinterpret_cast<LPARAM>(c->GetSafeHwnd())};
}
inline void PrintTo(const Note& n, std::ostream* os) {
    *os << "{" << n.message << ", " << n.wParam << ", " << std::hex << n.lParam << std::dec << "}";
}

inline QColor Rgb(uint32_t argb) { return QColor::fromRgb(argb & 0xFFFFFF); }
inline QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y).toRgb(); }
inline bool Same(const QColor& a, const QColor& b) {
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}
// Pixels of exactly this colour in the rectangle.
inline int Count(const QImage& img, const QColor& c, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += Same(At(img, x, y), c);
    return n;
}

class TouchTest : public ::testing::Test {
protected:
    TouchTest() {
        // Before the controls of a derived fixture load their pictures.
        ui::test::Start();
        // The toolkit makes its per-thread context store when the first native window goes;
        // made here, before the static screen below, it outlives that window at exit.
        QOpenGLContext::currentContext();
        static bool artwork = false;
        if (!artwork) artwork::AddControlArtwork(ui::AppModule()), artwork = true;
    }
    void SetUp() override {
        touch::SetUserLevelSource([this] { return level_; });
        ui::DialogTemplate t;
        t.cx = 400, t.cy = 300;
        t.style = WS_CHILD | WS_VISIBLE;
        ui::AppModule().AddDialog(kPanelId, t);
        ASSERT_TRUE(panel_.Create(kPanelId, &screen()));
        panel_.ShowWindow(SW_SHOW);
    }
    void TearDown() override {
        panel_.DestroyWindow();
        touch::SetUserLevelSource(nullptr);
        touch::SetKeyboardHooks({});
    }
    static CWnd& screen() {
        static CWnd s;
        if (!s.GetSafeHwnd())
            s.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0);
        return s;
    }
    // A child control made with its class's create, as a dialog's template would make it.
    template <class C>
    void Make(C& c, const wchar_t* text, DWORD style, const CRect& r, UINT id) {
        ASSERT_TRUE(c.Create(text, WS_CHILD | WS_VISIBLE | style, r, &panel_, id));
    }
    void Tap(CWnd* w, POINT p, WPARAM flags = MK_LBUTTON) {
        ui::InjectMouse(w, WM_LBUTTONDOWN, flags, p);
        ui::PumpUntilIdle();
        ui::InjectMouse(w, WM_LBUTTONUP, 0, p);
        ui::PumpUntilIdle();
    }
    void Key(UINT vk) {
        ui::InjectKey(vk, true);
        ui::InjectKey(vk, false);
        ui::PumpUntilIdle();
    }

    static constexpr UINT kPanelId = 9420;
    int level_ = 0;
    Recorder panel_;
};

}  // namespace touchtest
