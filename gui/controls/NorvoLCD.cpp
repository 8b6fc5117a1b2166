/*
 * Draws numbers by copying cells from a bitmap strip that stays selected in a private memory DC.
 * The setters only turn a value into text; DrawItem later walks that text from its last character
 * to its first, so the figures line up at the right edge. The first drawing also fits the window's
 * height to the strip, which is why the constructors must load the strip and work out the cell
 * size beforehand. The two displays share this scheme but differ in strip layout and in how cells
 * are copied.
 */
#include "gui/controls/NorvoLCD.h"

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Graphics.h"

namespace {
constexpr UINT kLargeStrip = 3027, kSmallStrip = 3126;

// The display keeps its place and takes the digits' height.
void FitHeight(CWnd* wnd, int right, int height) {
    CRect r;
    wnd->GetWindowRect(&r);
    // GetWindowRect gives screen coordinates, while MoveWindow expects a child's position in its
    // parent's client area.
    if (CWnd* parent = wnd->GetParent()) parent->ScreenToClient(&r);
    // The last argument suppresses the repaint, since this runs in the middle of a drawing.
    wnd->MoveWindow(r.left, r.top, right, height, 0);
}
}  // namespace

CNorvoLCD::CNorvoLCD() {
    glyphs_.CreateCompatibleDC(nullptr);
    strip_.LoadBitmap(kLargeStrip);
    glyphs_.SelectObject(&strip_);
    background_.CreateSolidBrush(RGB(0xC0, 0xC0, 0xC0));
    const CSize s = strip_.GetBitmapDimension();
    // Eleven equal cells: the digits 0 to 9, then the percent sign.
    glyphW_ = s.cx / 11, glyphH_ = s.cy;
    // A touch neither activates the window nor is passed on as a mouse message.
    MapMessage(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATEANDEAT; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoLCD::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

void CNorvoLCD::SetValue(int value) {
    // Set per product while a learning panel counts: the text keeps its buffer.
    wchar_t digits[16];
    plat::Format(digits, 16, L"%d", value);
    text_.assign(digits);
}
// The colon follows "9" in the character set, so its offset from "0" is 10 and picks the eleventh
// cell. 12.34 becomes "12.3:".
void CNorvoLCD::SetPercent(double value) { text_ = plat::FormatWString(L"%.1f:", value); }

void CNorvoLCD::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect item(dis->rcItem);
    const int R = item.right, w = glyphW_, h = glyphH_;
    if (resizePending_) {
        // Cleared before the move, so a drawing caused by the move cannot resize again.
        resizePending_ = false;
        FitHeight(this, R, h + 2);
    }
    CBrush* old = dc->SelectObject(&background_);
    dc->Rectangle(0, 0, R, h + 2);
    int n = 0;
    bool point = false;
    int px = 0, py = 0;
    // With R = 100 and w = 10, "12.3:" puts the percent sign at 88, the 3 at 78, the 2 at 68 and
    // the 1 at 58. The point takes no cell; it is noted at 100 - 20 - 3 = 77.
    for (auto it = text_.rbegin(); it != text_.rend(); ++it) {
        const wchar_t c = *it;
        if (c == L'.' || c == L',') {
            point = true;  // the leftmost one stays
            px = R - n * w - 3, py = h - 6;
            continue;
        }
        // Only digits and the percent sign (":") have glyphs; anything else takes no place.
        if (c < L'0' || c > L':') continue;
        ++n;
        dc->BitBlt(R - n * w - 2, 1, w, h, &glyphs_, (c - L'0') * w, 0, SRCCOPY);
    }
    // Drawn after the loop because the point overlaps the cell of the digit to its left, whose
    // copy would cover it.
    if (point) dc->FillSolidRect(px, py, 3, 6, RGB(0, 0, 0));
    Gdiplus::Graphics g(dc);
    const Gdiplus::RectF all(float(item.left), float(item.top), float(item.Width()),
                             float(item.Height()));
    // The overlays come after the digits and are half transparent, so the figures show through.
    // They can combine: red lies over green, and the hatch over both.
    if (m_greenOverlay) {
        Gdiplus::SolidBrush green{Gdiplus::Color(0x8000FF00)};
        g.FillRectangle(&green, all);
    }
    if (m_redOverlay) {
        Gdiplus::SolidBrush red{Gdiplus::Color(0x80FF0000)};
        g.FillRectangle(&red, all);
    }
    if (m_pending) {
        Gdiplus::HatchBrush hatch(Gdiplus::HatchStylePercent50, Gdiplus::Color(0xFF808080),
                                  Gdiplus::Color(0x80808080));
        g.FillRectangle(&hatch, all);
    }
    // The DC belongs to the caller and must not keep a brush that this object owns.
    dc->SelectObject(old);
}

CNorvoLCDSmall::CNorvoLCDSmall() {
    glyphs_.CreateCompatibleDC(nullptr);
    strip_.LoadBitmap(kSmallStrip);
    glyphs_.SelectObject(&strip_);
    background_.CreateSolidBrush(ColorRefOf(GuiColorMedium));
    const CSize s = strip_.GetBitmapDimension();
    // This strip has ten cells, digits only, hence the narrower range check in DrawItem.
    glyphW_ = s.cx / 10, glyphH_ = s.cy;
    MapMessage(WM_MOUSEACTIVATE, [](WPARAM, LPARAM) -> LRESULT { return MA_NOACTIVATEANDEAT; });
}

void CNorvoLCDSmall::PreSubclassWindow() { m_style = (m_style & ~0xFu) | BS_OWNERDRAW; }

void CNorvoLCDSmall::SetValue(int value) {
    // GetValue returns this number, so it does not depend on what the digit strip can show.
    value_ = value;
    text_ = plat::FormatWString(L"%d", value);
}

void CNorvoLCDSmall::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const int R = CRect(dis->rcItem).right, w = glyphW_, h = glyphH_;
    if (resizePending_) {
        resizePending_ = false;
        FitHeight(this, R, h + 2);
    }
    CBrush* old = dc->SelectObject(&background_);
    dc->Rectangle(0, 0, R, h + 2);
    int n = 0;
    for (auto it = text_.rbegin(); it != text_.rend(); ++it) {
        // Skipped before n grows, so a character without a cell leaves no gap.
        if (*it < L'0' || *it > L'9') continue;
        ++n;
        // The black around the white figures lets the background through.
        dc->BitBlt(R - n * w - 2, 1, w, h, &glyphs_, (*it - L'0') * w, 0, SRCPAINT);
    }
    dc->SelectObject(old);
}
