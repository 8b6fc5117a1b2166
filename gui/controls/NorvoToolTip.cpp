/*
 * Shows a popup of label and value pairs, and a variant that fills itself from the operator marks
 * under the pointer. The text sits in one flat list, label then value, which GetSize and OnPaint
 * walk in the same way with the same fonts, so the window fits what is painted. In the variant,
 * Update finds the marks through the shared DisplayInfoSource, AddInfo stores a pair with its
 * code, and ShowNear places the window. OnPaint then asks the virtual LabelColours for the colours
 * of each pair.
 */
#include "gui/controls/NorvoToolTip.h"

#include <algorithm>

#include "gui/controls/GuiColors.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/text/Text.h"

namespace {
constexpr uint32_t kPaleYellow = 0xFFFFFF93;

struct Fonts {
    Gdiplus::Font value{GUI_FONT_NAME, 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel};
    Gdiplus::Font label{GUI_FONT_NAME, 11, Gdiplus::FontStyleBold, Gdiplus::UnitPixel};
    Gdiplus::StringFormat format;
};

// The empty layout rectangle sets no limit, so text breaks only at its own newlines and the height
// counts each of those lines.
Gdiplus::RectF Measure(Gdiplus::Graphics& g, const std::wstring& s, const Gdiplus::Font& f,
                       const Gdiplus::StringFormat& format) {
    Gdiplus::RectF r;
    g.MeasureString(s, -1, &f, Gdiplus::RectF(), &format, &r);
    return r;
}
}  // namespace

CNorvoToolTip::CNorvoToolTip() = default;

BOOL CNorvoToolTip::Create(CWnd* parent) {
    return CreateEx(0, L"ToolTip", WS_POPUP | WS_BORDER, CRect(0, 0, 0, 0), parent, 0);
}

void CNorvoToolTip::AddLine(const std::wstring& label, const std::wstring& value) {
    lines_.push_back(label);
    lines_.push_back(value);
}

CSize CNorvoToolTip::GetSize() {
    // A one-pixel bitmap supplies a Graphics to measure with, so no window context is needed.
    Gdiplus::Bitmap scratch(1, 1);
    Gdiplus::Graphics g(&scratch);
    Fonts f;
    int w = 0, h = 0;
    // Sizes are truncated per text: a label of 60.7 x 13.4 over a value of 80.2 x 13.4 gives w =
    // 80 and h = 13 + 13 + 4 = 30, returned as 88 x 38.
    for (size_t i = 0; i + 1 < lines_.size(); i += 2) {
        const Gdiplus::RectF l = Measure(g, lines_[i], f.label, f.format);
        const Gdiplus::RectF v = Measure(g, lines_[i + 1], f.value, f.format);
        w = std::max(w, int(l.Width));
        h += int(l.Height);
        w = std::max(w, int(v.Width));
        h += int(v.Height) + 4;
    }
    return CSize(w + 8, h + 8);
}

void CNorvoToolTip::ShowAt(POINT p) {
    if (!m_hWnd) return;
    if (lines_.empty()) {
        Hide();
        return;
    }
    const CSize size = GetSize();
    if (visible_) {
        if (p.x != last_.x || p.y != last_.y) {
            last_ = p;
            // The no-activate flags here and below leave the keyboard focus with the window in
            // use.
            SetWindowPos(nullptr, p.x, p.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
            ShowWindow(SW_SHOWNOACTIVATE);
            Invalidate();
            UpdateWindow();
        }
    } else {
        // Showing does not remember the point.
        SetWindowPos(nullptr, p.x, p.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(SW_SHOWNOACTIVATE);
    }
    visible_ = true;
}

void CNorvoToolTip::Hide() {
    if (!m_hWnd) return;
    ShowWindow(SW_HIDE);
    visible_ = false;
}

void CNorvoToolTip::LabelColours(size_t, uint32_t& text, uint32_t& back, bool& filled) const {
    text = 0xFFFF0000, back = 0, filled = false;
}

void CNorvoToolTip::OnPaint() {
    CPaintDC dc(this);
    CRect c;
    GetClientRect(&c);
    Gdiplus::Graphics g(&dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush pale{Gdiplus::Color(kPaleYellow)};
    g.FillRectangle(&pale, 0, 0, float(c.Width()), float(c.Height()));
    Fonts f;
    // The start at 4 and the 4 after each value must match the margins added in GetSize.
    float y = 4;
    for (size_t i = 0; i + 1 < lines_.size(); i += 2) {
        uint32_t text = 0, back = 0;
        bool filled = false;
        LabelColours(i / 2, text, back, filled);
        const Gdiplus::RectF l = Measure(g, lines_[i], f.label, f.format);
        const Gdiplus::RectF lr(4, y, l.Width, l.Height);
        if (filled) {
            Gdiplus::SolidBrush b{Gdiplus::Color(back)};
            g.FillRectangle(&b, lr);
        }
        Gdiplus::SolidBrush labelBrush{Gdiplus::Color(text)};
        g.DrawString(lines_[i], -1, &f.label, lr, &f.format, &labelBrush);
        y += l.Height;
        const Gdiplus::RectF v = Measure(g, lines_[i + 1], f.value, f.format);
        Gdiplus::SolidBrush black{Gdiplus::Color(GuiColorBlack)};
        g.DrawString(lines_[i + 1], -1, &f.value, Gdiplus::RectF(4, y, v.Width, v.Height),
                     &f.format, &black);
        y += v.Height + 4;
    }
}

namespace {
DisplayInfoSource* g_displayInfo = nullptr;
}

// The pointer is kept, not owned, and serves all display tips, so the source must outlive their
// use of it.
void SetDisplayInfoSource(DisplayInfoSource* source) { g_displayInfo = source; }

void CDispInfoToolTip::Update(POINT point, CNorvoDoc* document, CWnd* frame, int view) {
    // Windows can repeat a mouse move without any movement; the same point is not looked up again.
    // Here last_ holds a client point, while ShowAt stores a screen point in it.
    if (point.x == last_.x && point.y == last_.y) return;
    last_ = point;
    ClearInfo();
    DisplayInfoSource* s = g_displayInfo;
    if (!s) return;
    const CPoint image = s->ClientToImage(frame, point);
    std::vector<DisplayInfoSource::Mark> marks;
    if (!s->GetMarks(document, view, marks)) return;
    // Each mark that is hit adds a pair, so overlapping marks are listed together. A mark from 10
    // to 20 accepts 9 to 21.
    for (const auto& m : marks) {
        // The mark widened by one pixel on every side.
        if (image.x < m.rect.left - 1 || image.x > m.rect.right + 1 || image.y < m.rect.top - 1 ||
            image.y > m.rect.bottom + 1)
            continue;
        std::wstring name;
        if (!s->OperatorName(document, view, m.code, name)) continue;
        if (m.code < 0 || name.empty()) name = L"no Operator";
        AddInfo(name,
                plat::FormatWString(
                        L"Operator-ID: %4d\nLeft: %4d  Top: %4d\nRight: %4d  Bottom: %4d", m.code,
                        int(m.rect.left), int(m.rect.top), int(m.rect.right), int(m.rect.bottom)),
                m.code);
        visible_ = false;  // placed anew
    }
    // When no mark was hit the list is empty and this call hides the tip.
    ShowNear(point, frame);
}

void CDispInfoToolTip::ShowNear(POINT point, CWnd* frame) {
    if (!m_hWnd) return;
    if (lines_.empty()) {
        Hide();
        return;
    }
    CPoint p(point.x + 10, point.y + 10);
    const CSize size = GetSize();
    DisplayInfoSource* s = g_displayInfo;
    if (s) {
        if (CWnd* v = s->ActiveView(frame)) v->ClientToScreen(&p);
        const CRect area = s->ViewArea();
        // With a width of 100 and a right limit of 1000, x = 980 would end at 1085 and is moved to
        // 895.
        if (p.x + size.cx + 5 > area.right) p.x = area.right - size.cx - 5;
        if (p.y + size.cy + 5 > area.bottom) p.y = area.bottom - size.cy - 5;
    }
    // A tip still flagged visible is neither moved nor repainted, which is why Update clears the
    // flag after adding a pair.
    if (!visible_) {
        SetWindowPos(nullptr, p.x, p.y, size.cx + 8, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(SW_SHOWNOACTIVATE);
        // The window may still be on screen with older text, so it is repainted even if its size
        // and place stay the same.
        Invalidate();
        UpdateWindow();
    }
    visible_ = true;
}

// Keeps one code for every two lines. AddLine or Clear used alone on this class would put codes_
// out of step with the pairs; ClearInfo empties both.
void CDispInfoToolTip::AddInfo(const std::wstring& label, const std::wstring& text, int code) {
    AddLine(label, text);
    codes_.push_back(code);
}

void CDispInfoToolTip::LabelColours(size_t pair, uint32_t& text, uint32_t& back,
                                    bool& filled) const {
    const int code = pair < codes_.size() ? codes_[pair] : -1;
    filled = true;
    text = GuiColorWhite, back = GuiColorBlack;
    if (code >= 0) {
        // Entry 0 is skipped and the codes wrap round the rest: with a kCount of 9, code 7 gives
        // entry 8 and code 8 gives entry 1 again.
        const int entry = code % (SharedColorTable::kCount - 1) + 1;
        back = SharedColorTable::Color(entry);
        text = SharedColorTable::TextColor(entry);
    }
}

void CDispInfoToolTip::OnPaint() { CNorvoToolTip::OnPaint(); }
