/*
 * Paints tab and radio buttons with GDI+ and answers their check, key and show messages. The
 * constructors map the messages, PreSubclassWindow makes the control owner-drawn, and DrawItem
 * then paints from the stored state and the flags in DRAWITEMSTRUCT. State enters through
 * BM_SETCHECK or the setters, which store it and, when asked, invalidate the window. Keys go to
 * touch::PostNavigate instead of the default button handling. Neither class changes its state on a
 * click or clears a neighbour, so the owner has to do both.
 */
#include "gui/controls/NorvoTabButton.h"

#include "gui/controls/GuiColors.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"

// Red and green go 80 % of the way from dark to medium, blue 75 %. The channels are signed ints,
// so a medium value below the dark one gives a negative step instead of wrapping. From 20 to 70
// the result is 60, or for blue 57, as 57.5 is truncated.
uint32_t CNorvoTabButton::InactiveFill() {
    const auto ch = [](uint32_t c, int shift) { return int((c >> shift) & 0xFF); };
    const int r = int(ch(GuiColorDark, 16) + (ch(GuiColorMedium, 16) - ch(GuiColorDark, 16)) * 0.8);
    const int g = int(ch(GuiColorDark, 8) + (ch(GuiColorMedium, 8) - ch(GuiColorDark, 8)) * 0.8);
    const int b = int(ch(GuiColorDark, 0) + (ch(GuiColorMedium, 0) - ch(GuiColorDark, 0)) * 0.75);
    return 0xFF000000u | uint32_t(r << 16) | uint32_t(g << 8) | uint32_t(b);
}

CNorvoTabButton::CNorvoTabButton() {
    MapMessage(BM_SETCHECK, [this](WPARAM w, LPARAM) -> LRESULT {
        // BST_CHECKED (1) and BST_INDETERMINATE (2) both count as active, so BM_GETCHECK answers 1
        // after either.
        SetState(w == 1 || w == 2 ? 1 : 0, true);
        return 0;
    });
    MapMessage(BM_GETCHECK, [this](WPARAM, LPARAM) -> LRESULT { return active_; });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        touch::PostNavigate(this, 0);
        // The default handling must still run, or the button would lose its normal press.
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        touch::PostNavigate(this, w);
        return 0;
    });
    // Without these flags a dialog keeps Tab and the arrow keys for its own focus moves, and the
    // WM_KEYDOWN handler would not get them.
    MapMessage(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
        return DefWindowProc(WM_GETDLGCODE, w, l) | DLGC_WANTARROWS | DLGC_WANTTAB;
    });
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

// The low four bits hold the button type and are cleared first, since OR alone would mix two
// types. A style ending in hex 9 ends in B afterwards; the other bits stay.
void CNorvoTabButton::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

void CNorvoTabButton::SetState(int active, bool redraw) {
    active_ = active;
    if (redraw && m_hWnd) Invalidate();
}

void CNorvoTabButton::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect r(dis->rcItem);
    const float l = float(r.left), t = float(r.top), rr = float(r.right), b = float(r.bottom);
    // A 90 x 30 tab at the origin cuts 30 / 3 = 10 pixels, so shape 1 runs (0,30), (0,10), (10,0),
    // (90,0), (90,30).
    const float c = float(Cut(r.Width(), r.Height()));
    Gdiplus::Graphics g(dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    if (shape_ == 1 || shape_ == 3) {
        Gdiplus::GraphicsPath path;
        if (shape_ == 1) {
            const Gdiplus::PointF p[] = {{l, b}, {l, t + c}, {l + c, t}, {rr, t}, {rr, b}};
            path.AddLines(p, 5);
        } else {
            const Gdiplus::PointF p[] = {{l, b - c}, {l, t}, {rr, t}, {rr, b}, {l + c, b}};
            path.AddLines(p, 5);
        }
        path.CloseFigure();
        Gdiplus::ARGB fill = active_ ? GuiColorLight : InactiveFill();
        // Comes after the choice by state because a pressed tab gets the medium fill whether
        // active or not.
        if (dis->itemState & ODS_SELECTED) fill = GuiColorMedium;
        Gdiplus::SolidBrush brush{Gdiplus::Color(fill)};
        g.FillPath(&brush, &path);
        if (!active_) {
            // The seam between an inactive tab and its page.
            Gdiplus::Pen seam(Gdiplus::Color(GuiColorSilver), 2);
            const float y = shape_ == 1 ? b : t;
            g.DrawLine(&seam, l, y, rr, y);
        }
    }
    // Focus is tested first, so it wins over the disabled colour.
    const Gdiplus::ARGB text = (dis->itemState & ODS_FOCUS)      ? GuiColorAmber
                               : (dis->itemState & ODS_DISABLED) ? GuiColorGray
                                                                 : GuiColorWhite;
    Gdiplus::Font font(GUI_FONT_NAME, fontSize_, Gdiplus::FontStyleBold, Gdiplus::UnitPoint);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    format.SetTrimming(Gdiplus::StringTrimmingEllipsisPath);
    Gdiplus::SolidBrush brush{Gdiplus::Color(text)};
    g.DrawString(GetWindowText(), -1, &font, Gdiplus::RectF(l, t, rr - l, b - t), &format, &brush);
}

CNorvoRadio::CNorvoRadio() {
    MapMessage(BM_SETCHECK, [this](WPARAM w, LPARAM) -> LRESULT {
        SetCheck(w == 1 || w == 2 ? 1 : 0, true);
        return 0;
    });
    MapMessage(BM_GETCHECK, [this](WPARAM, LPARAM) -> LRESULT { return checked_; });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        touch::PostNavigate(this, w);
        return 0;
    });
    MapMessage(WM_GETDLGCODE, [this](WPARAM w, LPARAM l) -> LRESULT {
        return DefWindowProc(WM_GETDLGCODE, w, l) | DLGC_WANTARROWS | DLGC_WANTTAB;
    });
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoRadio::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

// Can be called before the window exists: the value is kept and the first paint shows it.
void CNorvoRadio::SetCheck(int checked, bool redraw) {
    checked_ = checked;
    if (redraw && m_hWnd) Invalidate();
}

void CNorvoRadio::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect r(dis->rcItem);
    const float l = float(r.left), t = float(r.top), h = float(r.Height());
    const bool focused = CWnd::GetFocus() == this;
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
    // The height alone sets the size: a control 30 high gets a 26 pixel circle and, when checked,
    // a 22 pixel dot.
    const Gdiplus::RectF circle(l + 2, t + 2, h - 4, h - 4);
    Gdiplus::SolidBrush fill{
            Gdiplus::Color((dis->itemState & ODS_SELECTED) ? GuiColorGray : GuiColorLight)};
    g.FillEllipse(&fill, circle);
    Gdiplus::Pen outline(Gdiplus::Color(GuiColorWhite), 2);
    g.DrawEllipse(&outline, circle);
    if (checked_) {
        Gdiplus::SolidBrush dot{Gdiplus::Color(focused ? GuiColorAmber : GuiColorWhite)};
        g.FillEllipse(&dot, Gdiplus::RectF(l + 4, t + 4, h - 8, h - 8));
    }
    Gdiplus::Font font(GUI_FONT_NAME, 13, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush text{Gdiplus::Color(focused ? GuiColorAmber : GuiColorWhite)};
    g.DrawString(GetWindowText(), -1, &font, Gdiplus::RectF(l + h + 4, t, float(r.Width()) - h, h),
                 &format, &text);
}
