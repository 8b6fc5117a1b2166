#include "gui/controls/NorvoSlider.h"

#include <algorithm>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"

CNorvoSlider::CNorvoSlider() {
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM flags, LPARAM l) -> LRESULT {
        if (flags & MK_SYNTHETIC) return 0;  // only a real press moves the thumb
        if (dragging_) {
            DefWindowProc(WM_LBUTTONDOWN, flags, l);
        } else {
            dragging_ = true;
            SetCapture();
            SetFocus();
            PositionFromPoint(GET_X_LPARAM(l));
        }
        touch::PostNavigate(this, 0);
        return 0;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        if (!dragging_) return DefWindowProc(WM_MOUSEMOVE, w, l);
        if (PositionFromPoint(GET_X_LPARAM(l))) {
            GetParent()->PostMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(this));
            Invalidate();
        }
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        dragging_ = false;
        if (GetCapture() == this) ReleaseCapture();
        if (CWnd* p = GetParent())
            p->PostMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(this));
        return DefWindowProc(WM_LBUTTONUP, w, l);
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        if (w == VK_LEFT || w == VK_RIGHT) {
            SendMessage(TBM_SETPOS, 1, GetPos() + (w == VK_LEFT ? -1 : 1));
            Invalidate();
            if (CWnd* p = GetParent())
                p->PostMessage(WM_SLIDER_VALUE, 0, reinterpret_cast<LPARAM>(this));
        } else if (w == VK_UP || w == VK_DOWN) {
            touch::PostNavigate(this, w);
        }
        return 0;
    });
    MapMessage(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
        return DefWindowProc(WM_GETDLGCODE, w, l) | DLGC_WANTARROWS | DLGC_WANTTAB;
    });
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        Paint();
        return 0;
    });
    MapMessage(WM_SETFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_SETFOCUS, w, l);
        if (IsWindowVisible()) touch::ShowKeyboard(2, this, m_keyboardFollowUp);
        Invalidate();
        return 0;
    });
    MapMessage(WM_KILLFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        DefWindowProc(WM_KILLFOCUS, w, l);
        if (!touch::IsKeyboard(CWnd::FromHandle(reinterpret_cast<HWND>(w)))) touch::HideKeyboard();
        Invalidate();
        return 0;
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoSlider::SetMaximum(int max) {
    maximum_ = max;
    SetRange(0, max, 0);
}

void CNorvoSlider::SetPos(int pos) {
    SendMessage(TBM_SETPOS, 1, pos);
    Invalidate();
}

bool CNorvoSlider::PositionFromPoint(int x) {
    CRect c;
    GetClientRect(&c);
    const int span = c.right - c.left - 14;
    // A track too narrow to hold the thumb's margins moves nothing.
    if (span <= 0) return false;
    const int lo = int(SendMessage(TBM_GETRANGEMIN)), hi = int(SendMessage(TBM_GETRANGEMAX));
    const int pos = (hi - lo) * (x - c.left - 7) / span;
    const int before = GetPos();
    if (pos == before) return false;
    SendMessage(TBM_SETPOS, 1, pos);  // clamped into the range
    Invalidate();
    return GetPos() != before;
}

std::wstring CNorvoSlider::ValueText() const {
    const int pos = const_cast<CNorvoSlider*>(this)->GetPos();
    if (maximum_ == 100) return plat::FormatWString(L"%d %%", pos);
    return plat::FormatWString(L"%.1f %%", pos / 10.0);
}

void CNorvoSlider::Paint() {
    CPaintDC dc(this);
    CRect c;
    GetClientRect(&c);
    const int W = c.Width(), H = c.Height();
    if (W <= 0 || H <= 0) return;
    const bool disabled = !IsWindowEnabled(), focused = CWnd::GetFocus() == this;
    Gdiplus::Bitmap canvas(W, H);
    Gdiplus::Graphics g(&canvas);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.Clear(Gdiplus::Color(GuiColorLight));
    const float x0 = float(c.left + 7), y0 = float(c.top + 11), tw = float(W - 14);
    const float mid = float((H - 14) / 2);
    Gdiplus::SolidBrush bar{Gdiplus::Color(focused ? GuiColorAmber : GuiColorMedium)};
    g.FillRectangle(&bar, x0, y0 + mid - 2, tw, 4);
    const Gdiplus::ARGB mark = disabled ? GuiColorGray : GuiColorWhite;
    Gdiplus::Pen tick(Gdiplus::Color(mark), 1);
    for (int i = 0; i <= 10; ++i) {
        const float x = x0 + float(i) * (tw / 10);
        g.DrawLine(&tick, x, y0 + mid - 3, x, y0 + mid + 3);
    }
    const int lo = int(SendMessage(TBM_GETRANGEMIN)), hi = int(SendMessage(TBM_GETRANGEMAX));
    const float o = hi > lo ? float(GetPos()) / float(hi - lo) * tw : 0.f;
    Gdiplus::SolidBrush thumb{Gdiplus::Color(mark)};
    const Gdiplus::PointF tri[] = {
            {x0 + o, y0 + mid}, {x0 + o + 5, y0 + mid + 10}, {x0 + o - 5, y0 + mid + 10}};
    g.FillPolygon(&thumb, tri, 3);
    Gdiplus::Font font(GUI_FONT_NAME, 13, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    const std::wstring text = ValueText();
    Gdiplus::RectF size;
    g.MeasureString(text, -1, &font, Gdiplus::RectF(), nullptr, &size);
    float left = x0 + o - size.Width / 2;
    left = std::max(left, x0);
    if (left + size.Width > float(c.right)) left = float(c.right) - size.Width;
    g.DrawString(text, -1, &font, Gdiplus::PointF(left, float(c.top)), &thumb);
    Gdiplus::Graphics out(&dc);
    out.DrawImage(&canvas, 0, 0);
}

CNorvoScrollBar::CNorvoScrollBar() {
    MapMessage(WM_LBUTTONUP, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_MOUSEMOVE, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        CPaintDC dc(this);  // validates without drawing
        return 0;
    });
}
