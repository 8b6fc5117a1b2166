#include "gui/controls/NorvoStatic.h"

#include <algorithm>
#include <memory>

#include "gui/controls/ShellLook.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

void CNorvoStatic::PreSubclassWindow() { m_style = (m_style & ~0x1Fu) | SS_OWNERDRAW; }

void CNorvoStatic::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    CRect r(dis->rcItem);
    if (fill_) dc->FillSolidRect(&r, back_);
    CFont font;
    // Points at 96 dots per inch.
    font.CreateFont(-points_ * 96 / 72, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0,
                    GUI_FONT_FACE);
    CFont* old = dc->SelectObject(&font);
    dc->SetBkMode(TRANSPARENT);
    dc->SetTextColor(ArgbToColorRef(fore_));
    const std::wstring text = GetWindowText();
    const UINT format = DT_LEFT | DT_WORDBREAK | DT_NOPREFIX;
    CRect m = r;
    dc->DrawText(text, &m, format | DT_CALCRECT);
    CRect t = r;
    // Text taller than the field keeps its last lines: it leaves at the top.
    if (valign_ == VAlign::Bottom)
        t.top = r.bottom - m.Height();
    else if (valign_ == VAlign::Center)
        t.top = std::max(r.top, r.top + (r.Height() - m.Height()) / 2);
    dc->DrawText(text, &t, format);
    dc->SelectObject(old);
}

void CLogoBitmap::PreSubclassWindow() { m_style = (m_style & ~0x1Fu) | SS_OWNERDRAW; }

void CLogoBitmap::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    std::vector<uint8_t> png;
    if (!ui::FindResourceBytes(L"PNG", IDB_LOGO, png)) return;
    std::unique_ptr<Gdiplus::Bitmap> logo = Gdiplus::Bitmap::FromMemory(png.data(), png.size());
    if (!logo || logo->GetLastStatus() != Gdiplus::Ok) return;
    const CRect r(dis->rcItem);
    // Scaled into the control, keeping its proportions, centred.
    const float sx = float(r.Width()) / float(logo->GetWidth());
    const float sy = float(r.Height()) / float(logo->GetHeight());
    const float s = std::min(sx, sy);
    const float w = logo->GetWidth() * s, h = logo->GetHeight() * s;
    Gdiplus::Graphics g(dc);
    g.DrawImage(logo.get(),
                Gdiplus::RectF(r.left + (r.Width() - w) / 2, r.top + (r.Height() - h) / 2, w, h));
}
