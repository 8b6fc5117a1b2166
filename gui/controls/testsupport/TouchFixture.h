#pragma once
// A panel that records what the touch controls tell it, and the pictures the tests probe.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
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
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override;
    // Every note posted so far.
    std::vector<Note> Take();
};

inline LPARAM Of(CWnd* w) { return reinterpret_cast<LPARAM>(w); }
inline Note Navigate(CWnd* c, WPARAM key) { return {WM_TOUCH_NAVIGATE, key, Of(c)}; }
inline Note Clicked(CWnd* c) {
    return {WM_COMMAND, c->GetDlgCtrlID(), reinterpret_cast<LPARAM>(c->GetSafeHwnd())};
}
void PrintTo(const Note& n, std::ostream* os);

inline QColor Rgb(uint32_t argb) { return QColor::fromRgb(argb & 0xFFFFFF); }
inline QColor At(const QImage& img, int x, int y) { return img.pixelColor(x, y).toRgb(); }
inline bool Same(const QColor& a, const QColor& b) {
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue();
}
// Pixels of exactly this colour in the rectangle.
int Count(const QImage& img, const QColor& c, int x0, int y0, int x1, int y1);

class TouchTest : public ::testing::Test {
protected:
    TouchTest();
    void SetUp() override;
    void TearDown() override;
    // The screen the panel stands on (1024 x 768, made once).
    static CWnd& screen();
    // A child control made with its class's create, as a dialog's template would make it.
    template <class C>
    void Make(C& c, const wchar_t* text, DWORD style, const CRect& r, UINT id) {
        ASSERT_TRUE(c.Create(text, WS_CHILD | WS_VISIBLE | style, r, &panel_, id));
    }
    void Tap(CWnd* w, POINT p, WPARAM flags = MK_LBUTTON);
    void Key(UINT vk);

    static constexpr UINT kPanelId = 9420;
    int level_ = 0;
    Recorder panel_;
};

}  // namespace touchtest
