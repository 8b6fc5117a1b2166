/*
 * Supplies the overlay colours and the tooltip window that lists objects with their position and
 * reject reasons. AddObjectInfo turns each object into a label, a finished text and a colour
 * number; ShowAt measures all entries, sizes the window and shows it, and OnPaint draws them.
 * Measuring and painting share fonts, flags and spacing and have to change together. Create must
 * come before ShowAt and Hide have an effect.
 */
#include "tools/KQFViewer/analysis/ObjectInfo.h"

#include <algorithm>
#include <memory>

#include "imagefile/CDib.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"

namespace kqfv {

// The 1 x 1 bitmap exists for its palette alone; it is built at the first call and kept. The mask
// wraps the number, so 16 gives entry 0 and -1 gives entry 15.
COLORREF OverlayBackground(int entry) {
    // The display bitmap's palette holds the table from entry 10 on.
    static const std::unique_ptr<CDib> palette =
            std::make_unique<CDib>(nullptr, 1, 1, DIB_PALETTE_GRAY);
    const dib::RgbQuad q = palette->GetColorTable()[DIB_FIRST_OVERLAY_ENTRY + (entry & 15)];
    return RGB(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

// The choice is by entry number, not by brightness, so a change to the palette's colours means
// going through these four numbers again.
COLORREF OverlayText(int entry) {
    entry &= 15;
    return entry == 2 || entry == 8 || entry == 11 || entry == 15 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}

namespace {
// The position is the bit number in the first word, so the order is fixed. The series continues in
// the second table: "Min Left" is bit 31 here, "Max Left" is bit 0 there.
const wchar_t* const kReasons1[32] = {
        L"Size", L"Left", L"Right", L"Top", L"Bottom", L"Width", L"Height", L"Gray Value Min",
        L"Gray Value Max", L"Gray Value Avg", L"Gray Value Avg", L"All Objects Min Size",
        L"All Objects Max Size", L"All Objects Sum Size", L"All Objects Avg Size",
        L"All Objects Min Gray Value Sum", L"All Objects Max Gray Value Sum",
        L"All Objects Sum Gray Value Sum", L"All Objects Avg Gray Value Sum",
        L"All Objects Min Gray Value Min", L"All Objects Max Gray Value Min",
        L"All Objects Sum Gray Value Min", L"All Objects Avg Gray Value Min",
        L"All Objects Min Gray Value Max", L"All Objects Max Gray Value Max",
        L"All Objects Sum Gray Value Max", L"All Objects Avg Gray Value Max",
        L"All Objects Min Gray Value Avg", L"All Objects Max Gray Value Avg",
        L"All Objects Sum Gray Value Avg", L"All Objects Avg Gray Value Avg",
        L"All Objects Min Left"};
const wchar_t* const kReasons2[29] = {
        L"All Objects Max Left", L"All Objects Sum Left", L"All Objects Avg Left",
        L"All Objects Min Right", L"All Objects Max Right", L"All Objects Sum Right",
        L"All Objects Avg Right", L"All Objects Min Top", L"All Objects Max Top",
        L"All Objects Sum Top", L"All Objects Avg Top", L"All Objects Min Bottom",
        L"All Objects Max Bottom", L"All Objects Sum Bottom", L"All Objects Avg Bottom",
        L"All Objects Min Width", L"All Objects Max Width", L"All Objects Sum Width",
        L"All Objects Avg Width", L"All Objects Min Height", L"All Objects Max Height",
        L"All Objects Sum Height", L"All Objects Avg Height", L"All Objects Count", L"Weight",
        L"All Objects Min Weight", L"All Objects Max Weight", L"All Objects Sum Weight",
        L"All Objects Avg Weight"};
}  // namespace

// Each set bit adds its own line, starting with the line break; no set bits give an empty string.
// A first word of 5 (bits 0 and 2) lists "Size" and "Right". Bits 29 to 31 of the second word are
// ignored.
std::wstring FormatRejectReasons(uint32_t word1, uint32_t word2) {
    std::wstring out;
    const std::wstring bullet = L"\n  \u2219";
    for (int n = 0; n < 32; ++n)
        if (word1 >> n & 1) out += bullet + kReasons1[n];
    for (int n = 0; n < 29; ++n)
        if (word2 >> n & 1) out += bullet + kReasons2[n];
    return out;
}

void EntryColours(int c, COLORREF& box, COLORREF& text) {
    if (c < 0) {
        box = RGB(0, 0, 0);
        text = RGB(255, 255, 255);
        return;
    }
    // Gives entries 1 .. 15 and leaves out entry 0: 0 becomes 1, 14 becomes 15, and 15 starts
    // again at 1. Negative numbers have to be handled before, as their remainder would be
    // negative.
    const int k = c % 15 + 1;
    box = OverlayBackground(k);
    text = OverlayText(k);
}

}  // namespace kqfv

// The window starts hidden and with no size; ShowAt gives it both size and visibility.
BOOL CDispInfoToolTip::Create(CWnd* parent) {
    return CreateEx(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, L"ToolTip", WS_POPUP | WS_BORDER,
                    CRect(0, 0, 0, 0), parent, 0);
}

// The window itself stays as it is; a following ShowAt without new entries hides it.
void CDispInfoToolTip::Clear() { entries_.clear(); }

void CDispInfoToolTip::AddObjectInfo(const std::wstring& name, int operatorId, int left, int top,
                                     int right, int bottom, uint32_t word1, uint32_t word2) {
    const std::wstring reasons = kqfv::FormatRejectReasons(word1, word2);
    entries_.push_back({name,
                        plat::FormatWString(L"Operator-ID: %4d\nLeft: %4d  Top: %4d\nRight: %4d  "
                                            L"Bottom: %4d\nReject-Reason: %s",
                                            operatorId, left, top, right, bottom, reasons.c_str()),
                        operatorId});
    // A window still on screen was sized without this entry, so ShowAt has to run again.
    shown_ = false;
}

namespace {
void MakeFonts(CFont& bold, CFont& regular) {
    bold.CreateFont(-12, 0, 0, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
    regular.CreateFont(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 0, 0, 0, 0, L"Arial");
}
// The font must be selected for the measurement to fit it. DT_CALCRECT draws nothing, and line
// breaks in the text add to the height.
CRect Measure(CDC* dc, CFont& font, const std::wstring& text) {
    CFont* old = dc->SelectObject(&font);
    CRect r(0, 0, 0, 0);
    dc->DrawText(text, &r, DT_LEFT | DT_CALCRECT | DT_NOPREFIX);
    dc->SelectObject(old);
    return r;
}
}  // namespace

CSize CDispInfoToolTip::MeasureContent(CDC* dc) {
    CFont bold, regular;
    MakeFonts(bold, regular);
    int w = 0, h = 0;
    for (const Entry& e : entries_) {
        const CRect a = Measure(dc, bold, e.label), b = Measure(dc, regular, e.value);
        w = std::max({w, int(a.Width()), int(b.Width())});
        // Has to match the steps of y in OnPaint. One entry with heights 15 and 75 gives 94 here
        // and 102 with the margins; painting starts at 4 and its text ends at 94.
        h += a.Height() + b.Height() + 4;
    }
    return CSize(w + 8, h + 8);
}

void CDispInfoToolTip::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    dc.FillSolidRect(&client, RGB(0xFF, 0xFF, 0x93));
    CFont bold, regular;
    MakeFonts(bold, regular);
    dc.SetBkMode(TRANSPARENT);
    int y = 4;
    for (const Entry& e : entries_) {
        COLORREF box, text;
        kqfv::EntryColours(e.colour, box, text);
        CRect a = Measure(&dc, bold, e.label);
        a.OffsetRect(4, y);
        y += a.Height();
        dc.FillSolidRect(&a, box);
        CFont* old = dc.SelectObject(&bold);
        dc.SetTextColor(text);
        dc.DrawText(e.label, &a, DT_LEFT | DT_NOPREFIX);
        CRect b = Measure(&dc, regular, e.value);
        b.OffsetRect(4, y);
        y += b.Height() + 4;
        dc.SelectObject(&regular);
        dc.SetTextColor(RGB(0, 0, 0));
        dc.DrawText(e.value, &b, DT_LEFT | DT_NOPREFIX);
        // The fonts are declared after the context and destroyed before it, so neither may still
        // be selected when the loop ends.
        dc.SelectObject(old);
    }
}

void CDispInfoToolTip::ShowAt(int x, int y) {
    if (!GetSafeHwnd()) return;
    if (entries_.empty()) {
        Hide();
        return;
    }
    CClientDC dc(this);
    const CSize size = MeasureContent(&dc);
    // The measure holds its margins already; the window has 8 more each way.
    MoveWindow(x + 10, y + 10, size.cx + 8, size.cy + 8, 0);
    // MoveWindow was told not to repaint, so the new content is requested here. SW_SHOWNOACTIVATE
    // then leaves the focus with the window that has it.
    Invalidate();
    ShowWindow(SW_SHOWNOACTIVATE);
    shown_ = true;
}

void CDispInfoToolTip::Hide() {
    if (!GetSafeHwnd()) return;
    ShowWindow(SW_HIDE);
    shown_ = false;
}
