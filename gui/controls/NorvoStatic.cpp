#include "gui/controls/NorvoStatic.h"

#include <algorithm>
#include <cwchar>
#include <memory>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {
std::wstring Trimmed(const std::wstring& s) {
    const size_t a = s.find_first_not_of(L" \t");
    if (a == std::wstring::npos) return L"";
    return s.substr(a, s.find_last_not_of(L" \t") - a + 1);
}
}  // namespace

CNorvoStatic::CNorvoStatic() {
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 0; });
    MapMessage(WM_SHOWWINDOW, [this](WPARAM, LPARAM) -> LRESULT {
        touch::ApplyShowRule(this, *this);
        return 0;
    });
}

void CNorvoStatic::PreSubclassWindow() {
    switch (m_style & 0x1F) {
    case 1: hmode_ = kCentre; break;
    case 2: hmode_ = kFar; break;
    case 12: hmode_ = kNearNoWrap; break;
    default: hmode_ = kNear; break;
    }
    m_style = (m_style & ~0x1Fu) | SS_OWNERDRAW;
}

void CNorvoStatic::SetBackColor(COLORREF c) {
    back_ = ArgbOf(c);
    fill_ = true;
}

COLORREF CNorvoStatic::GetBackColor() const { return ColorRefOf(back_); }

void CNorvoStatic::DrawItem(DRAWITEMSTRUCT* dis) {
    CDC* dc = dis->pDC;
    if (!dc) return;
    const CRect r(dis->rcItem);
    Gdiplus::Graphics g(dc);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush text{Gdiplus::Color(fore_)};
    Gdiplus::Font font(GUI_FONT_NAME, DrawnFontSize(r.Width(), r.Height()),
                       Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentNear);
    format.SetLineAlignment(Gdiplus::StringAlignment(int(valign_)));
    if (hmode_ == kNearNoWrap || shrink_) format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    if (hmode_ == kCentre) format.SetAlignment(Gdiplus::StringAlignmentCenter);
    if (hmode_ == kFar) format.SetAlignment(Gdiplus::StringAlignmentFar);
    const Gdiplus::RectF area(float(r.left), float(r.top), float(r.Width()), float(r.Height()));
    if (fill_) {
        Gdiplus::SolidBrush back{Gdiplus::Color(back_)};
        g.FillRectangle(&back, area);
    }
    g.DrawString(GetWindowText(), -1, &font, area, &format, &text);
}

float CNorvoStatic::DrawnFontSize(int width, int height) const {
    if (!shrink_) return size_;
    const std::wstring text = GetWindowText();
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    Gdiplus::StringFormat format(Gdiplus::StringFormatFlagsNoWrap);
    float size = size_;
    for (; size > 6.0f; size -= 0.5f) {
        const Gdiplus::Font font(GUI_FONT_NAME, size, Gdiplus::FontStyleRegular,
                                 Gdiplus::UnitPixel);
        Gdiplus::RectF bounds;
        g.MeasureString(text, -1, &font, Gdiplus::RectF(0, 0, 0, 0), &format, &bounds);
        if (bounds.Width <= float(width) && bounds.Height <= float(height)) break;
    }
    return std::max(size, 6.0f);
}

void CNorvoStatic::SetDouble(double v) { SetWindowText(Trimmed(plat::FormatWString(L"%g", v))); }
void CNorvoStatic::SetFloat(float v) { SetDouble(double(v)); }
void CNorvoStatic::SetInt(int32_t v) { SetWindowText(Trimmed(plat::FormatWString(L"%d", v))); }
void CNorvoStatic::SetUInt(uint32_t v) { SetWindowText(Trimmed(plat::FormatWString(L"%u", v))); }

bool CNorvoStatic::GetDouble(double& out) const {
    const std::wstring t = GetWindowText();
    out = t.empty() ? 0.0 : std::wcstod(t.c_str(), nullptr);
    return !t.empty();
}
bool CNorvoStatic::GetFloat(float& out) const {
    double d = 0;
    const bool ok = GetDouble(d);
    out = float(d);
    return ok;
}
bool CNorvoStatic::GetInt(int32_t& out) const {
    const std::wstring t = GetWindowText();
    out = t.empty() ? 0 : int32_t(std::wcstol(t.c_str(), nullptr, 10));
    return !t.empty();
}
bool CNorvoStatic::GetUInt(uint32_t& out) const {
    int32_t v = 0;
    const bool ok = GetInt(v);
    out = uint32_t(v);
    return ok;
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
