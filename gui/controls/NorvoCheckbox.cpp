/*
 * Wires three touch controls to the shared helpers in the touch namespace through message handlers
 * that the constructors register. The check box keeps its state in check_ and paints from it, from
 * its colours and from the item state passed to DrawItem; pressing it posts a navigation request
 * but does not change check_ here. The combo box hands its font to the window late, and the date
 * picker ties the on-screen keyboard to its own focus.
 */
#include "gui/controls/NorvoCheckbox.h"

#include "gui/controls/GuiColors.h"
#include "platform/ui/Graphics.h"


CNorvoCheckbox::CNorvoCheckbox() {
    MapMessage(BM_SETCHECK, [this](WPARAM w, LPARAM) -> LRESULT {
        // A state that arrives by message is reduced to 0 or 1, so the indeterminate value 2 is
        // stored as 1. A direct SetCheck call stores 2 unchanged.
        SetCheck(w == 1 || w == 2 ? 1 : 0, true);
        return 0;
    });
    MapMessage(BM_GETCHECK, [this](WPARAM, LPARAM) -> LRESULT { return check_; });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        // Every key becomes a navigation request and none reaches the native button's own key
        // handling.
        touch::PostNavigate(this, w);
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        touch::PostNavigate(this, 0);
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    MapMessage(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
        // Without these flags a dialog would use the arrow keys and Tab itself, and the WM_KEYDOWN
        // handler would not see them.
        return DefWindowProc(WM_GETDLGCODE, w, l) | DLGC_WANTARROWS | DLGC_WANTTAB;
    });
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

// The low four bits hold one button type, not separate flags, so they are cleared first. Type 4
// merely ORed with BS_OWNERDRAW (0xB) would give 0xF.
void CNorvoCheckbox::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

void CNorvoCheckbox::SetCheck(int state, bool redraw) {
    check_ = state;
    if (redraw && m_hWnd) Invalidate(0);
}

void CNorvoCheckbox::SetBackColor(COLORREF c) {
    backgroundSet_ = 1;
    back_ = ArgbOf(c);
}

void CNorvoCheckbox::SetTextColor(COLORREF c) { caption_ = ArgbOf(c); }

void CNorvoCheckbox::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect r(dis->rcItem);
    const float W = float(r.Width()), H = float(r.Height());
    const bool disabled = dis->itemState & ODS_DISABLED, focused = dis->itemState & ODS_FOCUS;
    Gdiplus::Graphics g(dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    // WM_ERASEBKGND paints nothing, so until SetBackColor is called the pixels already there stay
    // visible around the box and the caption.
    if (backgroundSet_) {
        Gdiplus::SolidBrush back{Gdiplus::Color(back_)};
        g.FillRectangle(&back, 0, 0, W, H);
    }
    // The box is a square sized by the height alone: a height of 20 gives a side of 16, from 2 to
    // 18, and the caption starts at 24.
    const float l = 2, t = 2, side = H - 4, rr = l + side, b = t + side;
    Gdiplus::SolidBrush box{Gdiplus::Color(disabled                          ? GuiColorSilver
                                           : (dis->itemState & ODS_SELECTED) ? GuiColorGray
                                                                             : GuiColorLight)};
    g.FillRectangle(&box, l, t, side, side);
    // A disabled box keeps its grey frame even with the focus; the caption shows the focus.
    Gdiplus::Pen pen(Gdiplus::Color(disabled  ? GuiColorGray2
                                    : focused ? GuiColorAmber
                                              : GuiColorWhite),
                     2);
    g.DrawRectangle(&pen, l, t, side, side);
    if (check_) {
        g.DrawLine(&pen, l - 1, t - 1, rr - 1, b - 1);
        g.DrawLine(&pen, l - 1, b, rr - 1, t);
    }
    Gdiplus::Font font(GUI_FONT_NAME, 13, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush caption{Gdiplus::Color(focused    ? GuiColorAmber
                                               : disabled ? GuiColorGray2
                                                          : caption_)};
    g.DrawString(GetWindowText(), -1, &font, Gdiplus::RectF(H + 4, 0, W - H, H), &format, &caption);
}

CNorvoCombo::CNorvoCombo() {
    font_.CreateFont(20, 0, 0, 0, 400, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, GUI_FONT_NAME);
    MapMessage(WM_ERASEBKGND, [this](WPARAM, LPARAM) -> LRESULT {
        // The font can only be set on an existing window, so the first erase does it, once. The
        // window uses the font without owning it, which is why font_ is a member.
        if (!fontApplied_) {
            fontApplied_ = true;
            SetFont(&font_, 1);
        }
        return 1;
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

CNorvoDateTimeCtrl::CNorvoDateTimeCtrl() {
    MapMessage(WM_SETFOCUS, [this](WPARAM, LPARAM) -> LRESULT {
        if (IsWindowVisible()) touch::ShowKeyboard(1, this, m_keyboardFollowUp);
        return 0;
    });
    MapMessage(WM_KILLFOCUS, [](WPARAM w, LPARAM) -> LRESULT {
        // For WM_KILLFOCUS, w is the window that gains the focus. When that is the keyboard itself
        // it must stay up, or touching it would close it.
        if (!touch::IsKeyboard(CWnd::FromHandle(reinterpret_cast<HWND>(w)))) touch::HideKeyboard();
        return 0;
    });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoDateTimeCtrl::FinishKeyboardInput() {
    touch::HideKeyboard();
    touch::PostNavigate(this, VK_DOWN);
}
