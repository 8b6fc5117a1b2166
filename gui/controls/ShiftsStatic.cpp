/*
 * Draws a week of shifts as a dial and turns taps and drags on it into selections and new shift
 * times. Minutes of the week become angles for drawing, and mouse points become angles and then
 * minutes for editing, both with zero at the top. The constructor wires the messages: a press
 * selects and may start a drag, moves write straight into the shift list, and the release ends the
 * drag. The list holds the times, while the control keeps the selected index and the drag state
 * and rereads the list for painting and hit tests.
 */
#include "gui/controls/ShiftsStatic.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

constexpr double kPi = 3.1415925;
constexpr int kWeek = 10080;
// Radii are fractions of half the smaller client side, but kHandle is a diameter as a fraction of
// the whole side, so a handle's radius is 0.075 on the same scale. The start handle spans 0.30 to
// 0.45, inside the inner circle, and the stop handle 0.80 to 0.95, outside the sectors. Neither
// enters the ring from kInner to kEdge that SelectAt tests, so pressing a handle does not select
// another shift.
constexpr float kOuter = 0.95f, kDayNames = 0.88f, kTicks = 0.82f, kEdge = 0.80f, kInner = 0.45f,
                kStartHandle = 0.375f, kStopHandle = 0.875f, kHandle = 0.075f;

// The day must be 0 (Monday) to 6, because it indexes the fallback table unchecked. The English
// name is used when the string resource loads empty.
std::wstring DayName(int day) {
    static const wchar_t* const kEnglish[] = {L"Monday", L"Tuesday",  L"Wednesday", L"Thursday",
                                              L"Friday", L"Saturday", L"Sunday"};
    std::wstring name = ui::LoadStringRes(UINT(3273 + day));
    return name.empty() ? kEnglish[day] : name;
}

// A day is about 51.4 degrees; minute 2520 (Tuesday 18:00) gives 90. The division has to be in
// float, as an integer one would give 0 for the whole week.
float AngleOf(int minute) { return float(minute) / kWeek * 360.0f; }

int MinuteNow() {
    const time_t t = time(nullptr);
    struct tm local {};
    localtime_r(&t, &local);
    // tm_wday counts from Sunday = 0 while the dial starts on Monday: Monday 1 becomes 0 and
    // Sunday 0 becomes 6.
    return ((local.tm_wday + 6) % 7) * 1440 + local.tm_hour * 60 + local.tm_min;
}

// Position 0 takes table entry 1, position 14 entry 15, position 15 entry 0, and then the colours
// repeat. The table's alpha is masked off so that the caller's alpha alone counts.
uint32_t ShiftColor(int position, uint32_t alpha) {
    return (SharedColorTable::Color((position + 1) % 16) & 0x00FFFFFFu) | (alpha << 24);
}

Gdiplus::RectF Circle(float cx, float cy, float diameter) {
    return {cx - diameter / 2, cy - diameter / 2, diameter, diameter};
}

// Zero degrees is at the top, hence the 90 taken off; y grows downwards, so rising angles run
// clockwise.
Gdiplus::PointF OnRing(float cx, float cy, float radius, float angle) {
    const double a = (angle - 90.0) * kPi / 180.0;
    return {cx + float(std::cos(a)) * radius, cy + float(std::sin(a)) * radius};
}

}  // namespace

// Measures from the middle of c, with p in client coordinates. The arctangent covers only half a
// turn, so the sign of dx picks the side: dx = 10, dy = 0 gives 90, and dx = -10, dy = 0 gives
// 270. On the vertical axis, where dy / dx is undefined, the angle is 180 below the centre and 0
// above or on it.
PolarPoint PolarPoint::FromPoint(POINT p, const RECT& c) {
    const int w = c.right - c.left, h = c.bottom - c.top;
    const int dx = p.x - w / 2, dy = p.y - h / 2;
    PolarPoint out;
    if (dx != 0) {
        out.angle = float(std::atan(double(dy) / dx) * 180.0 / kPi) + (dx > 0 ? 90.0f : 270.0f);
    } else {
        out.angle = dy > 0 ? 180.0f : 0.0f;
    }
    // A client area less than two pixels wide or high has half = 0 and yields radius 0 instead of
    // a division by zero.
    const int half = std::min(w, h) / 2;
    out.radius = half > 0 ? float(std::sqrt(double(dx) * dx + double(dy) * dy) / half) : 0.0f;
    return out;
}

POINT PolarPoint::ToPoint(const RECT& c) const {
    const int w = c.right - c.left, h = c.bottom - c.top, m = std::min(w, h);
    const double a = (angle - 90.0) * kPi / 180.0;
    return {c.left + w / 2 + int(std::cos(a) * radius * m / 2),
            c.top + h / 2 + int(std::sin(a) * radius * m / 2)};
}

CShiftsStatic::CShiftsStatic() {
    // Reports the background as erased. Paint copies a complete picture over the client area, so a
    // separate erase would only cause flicker.
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        CPaintDC dc(this);
        Paint(dc);
        return 0;
    });
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
        // Selection comes first, because the handles belong to the selected shift and the hit test
        // must see the new one.
        SelectAt(p);
        const int hit = HitTestHandle(p);
        if (hit == 1) draggedStart_ = m_selected;
        if (hit == 2) draggedStop_ = m_selected;
        // With the capture held, moves and the release still arrive here when the pointer leaves
        // the control.
        if (hit) SetCapture();
        return DefWindowProc(WM_LBUTTONDOWN, w, l);
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        if ((draggedStart_ < 0 && draggedStop_ < 0) || !m_shifts)
            return DefWindowProc(WM_MOUSEMOVE, w, l);
        CRect c;
        GetClientRect(&c);
        const PolarPoint p = PolarPoint::FromPoint({GET_X_LPARAM(l), GET_Y_LPARAM(l)}, c);
        // Just left of the top the angle can round to 360, which would be minute 10080; the clamp
        // keeps it at 10079, the last minute of the week.
        const int minute = std::clamp(int(p.angle / 360.0f * kWeek), 0, kWeek - 1);
        // The count is checked on each move, since the list may have shrunk during the drag. A
        // refused time needs no handling here: the list keeps the old one and the repaint shows
        // it.
        if (draggedStart_ >= 0 && draggedStart_ < m_shifts->GetCount())
            m_shifts->SetShiftStart(draggedStart_, minute, true);
        else if (draggedStop_ >= 0 && draggedStop_ < m_shifts->GetCount())
            m_shifts->SetShiftStop(draggedStop_, minute, true);
        if (CWnd* parent = GetParent())
            parent->PostMessage(WM_SHIFT_DRAGGED, WPARAM(m_selected), 0);
        Invalidate();
        // Paints at once instead of waiting for an idle queue, so the dial keeps up with a fast
        // drag.
        UpdateWindow();
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        // Pressing and releasing a handle without moving also reports a drop.
        const int dragged = draggedStart_ >= 0 ? draggedStart_ : draggedStop_;
        if (dragged >= 0)
            if (CWnd* parent = GetParent())
                parent->PostMessage(WM_SHIFT_DROPPED, WPARAM(dragged), 0);
        draggedStart_ = draggedStop_ = -1;
        if (GetCapture() == this) ReleaseCapture();
        return DefWindowProc(WM_LBUTTONUP, w, l);
    });
    MapMessage(WM_SETCURSOR, [this](WPARAM, LPARAM) -> LRESULT {
        if (!HasSelection()) return 1;
        POINT p{};
        ::GetCursorPos(&p);
        // The cursor position comes in screen coordinates, while the hit test expects client ones.
        ScreenToClient(&p);
        ui::SetCursorShape(HitTestHandle(p) ? IDC_SHIFT_HANDLE : ui::IDC_ARROW);
        return 1;
    });
}

// m_selected is public and can outlive the shift it named, so it is checked against the current
// count at each use.
bool CShiftsStatic::HasSelection() const {
    return m_shifts && m_selected >= 0 && m_selected < m_shifts->GetCount();
}

// Minutes past the week wrap round: 10170 has day 7 - 7 = 0, hour 169 - 168 = 1 and minute 30,
// shown as "Mon 01:30" with the English names. The format cuts the day name to three characters.
std::wstring CShiftsStatic::FormatWeekTime(int m) {
    const int day = m / 1440 - (m / kWeek) * 7;
    const int hour = (m - day * 1440) / 60 - ((m - day * 1440) / 1440) * 24;
    const int minute = (m - (hour + day * 24) * 60) % 60;
    const std::wstring name = DayName(((day % 7) + 7) % 7);
    return plat::FormatWString(L"%.3s %02d:%02d", name.c_str(), hour, minute);
}

// The width grows linearly up to 15 at 195 minutes and stays there; 60 minutes give about 4.6. A
// stop before the start means the shift runs over the week's end, so a week is added.
float CShiftsStatic::ArcWidth(int start, int stop) {
    int duration = stop - start;
    if (duration < 0) duration += kWeek;
    return std::min(15.0f, float(duration) / 195.0f * 15.0f);
}

// Needs a valid selection, as m_shifts is used unchecked; HitTestHandle and Paint both test
// HasSelection first.
RECT CShiftsStatic::GetHandleRect(int handle) const {
    CRect c;
    GetClientRect(&c);
    int start = 0, stop = 0;
    m_shifts->GetShiftTimes(m_selected, start, stop);
    const int m = std::min(c.Width(), c.Height());
    const PolarPoint centre{AngleOf(handle == 1 ? start : stop),
                            handle == 1 ? kStartHandle : kStopHandle};
    const POINT p = centre.ToPoint(c);
    const int size = int(kHandle * float(m));
    return {p.x - size / 2, p.y - size / 2, p.x - size / 2 + size, p.y - size / 2 + size};
}

// Tests the drawn circle and not its bounding square. In a 400 pixel dial the reach is 15 pixels
// around the handle's centre.
int CShiftsStatic::HitTestHandle(POINT p) const {
    if (!HasSelection()) return 0;
    CRect c;
    GetClientRect(&c);
    const float reach = kHandle * 0.5f * float(std::min(c.Width(), c.Height()));
    for (int handle = 1; handle <= 2; ++handle) {
        const RECT r = GetHandleRect(handle);
        const float cx = float(r.left + r.right) / 2, cy = float(r.top + r.bottom) / 2;
        if (std::hypot(float(p.x) - cx, float(p.y) - cy) <= reach) return handle;
    }
    return 0;
}

// A tap outside the ring or between shifts keeps the old selection. Where two shifts meet or
// overlap, the one earlier in the list wins.
void CShiftsStatic::SelectAt(POINT p) {
    if (!m_shifts) return;
    CRect c;
    GetClientRect(&c);
    const PolarPoint at = PolarPoint::FromPoint(p, c);
    if (!(at.radius > kInner && at.radius < kEdge)) return;
    for (int i = 0; i < m_shifts->GetCount(); ++i) {
        int start = 0, stop = 0;
        m_shifts->GetShiftTimes(i, start, stop);
        float s = AngleOf(start), e = AngleOf(stop);
        // A shift over the week's end is unrolled past 360: Sunday 22:00 to Monday 06:00 runs from
        // about 355.7 to 372.9. It then matches angles from 355.7 to 360 and from 0 to 12.9.
        if (s > e) e += 360.0f;
        const bool inside = e <= 360.0f ? at.angle >= s && at.angle <= e
                                        : (at.angle >= s && at.angle <= 360.0f) ||
                                                  (at.angle >= 0.0f && at.angle <= e - 360.0f);
        if (!inside) continue;
        m_selected = i;
        Invalidate();
        if (CWnd* parent = GetParent()) parent->PostMessage(WM_SHIFT_SELECTED, WPARAM(i), 0);
        return;
    }
}

void CShiftsStatic::Paint(CDC& dc) {
    if (!m_shifts) return;
    CRect c;
    GetClientRect(&c);
    const int W = c.Width(), H = c.Height();
    if (W <= 0 || H <= 0) return;
    const float m = float(std::min(W, H)), R = float(std::min(W, H) / 2);
    const float cx = float(W / 2), cy = float(H / 2);
    // Everything is drawn into this bitmap and copied to the window in one go at the end, so no
    // half-drawn dial shows.
    Gdiplus::Bitmap canvas(W, H);
    Gdiplus::Graphics g(&canvas);
    g.SetSmoothingMode(Gdiplus::SmoothingModeHighQuality);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.Clear(Gdiplus::Color(0xFFFFFFFF));

    const int count = m_shifts->GetCount();
    const bool selected = HasSelection();
    const auto sector = [&](int i) {
        int start = 0, stop = 0;
        m_shifts->GetShiftTimes(i, start, stop);
        float sweep = float(stop - start) / kWeek * 360.0f;
        // For a shift from Sunday 22:00 to Monday 06:00 the difference gives about -342.9 degrees,
        // and a full turn makes it the right 17.1.
        if (stop < start) sweep += 360.0f;
        Gdiplus::SolidBrush fill{Gdiplus::Color(ShiftColor(i, i == m_selected ? 0xFF : 0x40))};
        // The pie reaches to the centre; the white disc drawn later cuts it into a ring. GDI+
        // counts angles from the right, hence the 90 taken off.
        g.FillPie(&fill, Circle(cx, cy, kEdge * m), AngleOf(start) - 90.0f, sweep);
        if (i != m_selected) return;
        // The arc along the middle of the ring, its width growing with the shift's length.
        const float width = ArcWidth(start, stop);
        const float diameter = (kInner + kEdge) / 2 * m;
        Gdiplus::GraphicsPath arc;
        const Gdiplus::RectF box = Circle(cx, cy, diameter);
        arc.AddArc(box.X, box.Y, box.Width, box.Height, AngleOf(start) - 90.0f, sweep);
        Gdiplus::Pen pen(Gdiplus::Color(0xC0FFFFFF), width);
        g.DrawPath(&pen, &arc);
        // The arrow at the stop, pointing clockwise.
        const float end = AngleOf(stop), r = diameter / 2, head = width + 4.0f;
        const Gdiplus::PointF tip = OnRing(cx, cy, r, end + 1.5f);
        const Gdiplus::PointF arrow[] = {tip, OnRing(cx, cy, r + head, end - 0.5f),
                                         OnRing(cx, cy, r - head, end - 0.5f)};
        Gdiplus::SolidBrush white{Gdiplus::Color(0xC0FFFFFF)};
        g.FillPolygon(&white, arrow, 3);
    };
    // The selected shift is drawn last so that its opaque sector, arc and arrow lie above its
    // neighbours.
    for (int i = 0; i < count; ++i)
        if (i != m_selected) sector(i);
    if (selected) sector(m_selected);

    Gdiplus::Pen black(Gdiplus::Color(0xFF000000), 1);
    // One tick for each hour of the week, 7 * 24 = 168.
    for (int i = 0; i < 168; ++i) {
        const float a = float(i) * 360.0f / 168.0f;
        const Gdiplus::PointF p0 = OnRing(cx, cy, kTicks * R, a), p1 = OnRing(cx, cy, kEdge * R, a);
        g.DrawLine(&black, p0.X, p0.Y, p1.X, p1.Y);
    }
    Gdiplus::Pen blue(Gdiplus::Color(0xFF0000FF), 2);
    Gdiplus::Font dayFont(GUI_FONT_NAME, m / 30.0f, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel);
    Gdiplus::SolidBrush ink{Gdiplus::Color(0xFF000000)};
    Gdiplus::StringFormat centred;
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    for (int d = 0; d < 7; ++d) {
        const float a = float(d) * 360.0f / 7.0f;
        const Gdiplus::PointF p0 = OnRing(cx, cy, kDayNames * R, a),
                              p1 = OnRing(cx, cy, kEdge * R, a);
        g.DrawLine(&blue, p0.X, p0.Y, p1.X, p1.Y);
        // The name sits in the middle of its day, half of 360 / 7 degrees after the day's line.
        const float mid = a + 180.0f / 7.0f;
        const Gdiplus::PointF at = OnRing(cx, cy, kDayNames * R, mid);
        // Moves the origin to the name's place and turns it, so the text follows the ring. Both
        // steps are undone in reverse order below, or the next day and all later drawing would be
        // displaced.
        g.TranslateTransform(at.X, at.Y);
        g.RotateTransform(mid);
        g.DrawString(DayName(d), -1, &dayFont, Gdiplus::RectF(-m / 4, -m / 30, m / 2, m / 15),
                     &centred, &ink);
        g.RotateTransform(-mid);
        g.TranslateTransform(-at.X, -at.Y);
    }
    Gdiplus::SolidBrush white{Gdiplus::Color(0xFFFFFFFF)};
    // Has to follow the sectors, whose inner parts it covers, and precede the times and the start
    // handle, which lie on it.
    g.FillEllipse(&white, Circle(cx, cy, kInner * m));
    g.DrawEllipse(&black, Circle(cx, cy, kInner * m));
    g.DrawEllipse(&black, Circle(cx, cy, kEdge * m));
    g.DrawEllipse(&black, Circle(cx, cy, kOuter * m));

    const float now = AngleOf((clock_ ? clock_ : MinuteNow)());
    Gdiplus::Pen red(Gdiplus::Color(0xFFFF0000), 1);
    const Gdiplus::PointF h0 = OnRing(cx, cy, kEdge * R, now), h1 = OnRing(cx, cy, kOuter * R, now);
    g.DrawLine(&red, h0.X, h0.Y, h1.X, h1.Y);

    if (selected) {
        int start = 0, stop = 0;
        m_shifts->GetShiftTimes(m_selected, start, stop);
        // The side of the largest square that fits the inner circle: the diameter divided by the
        // root of two.
        const float side = kInner * m / std::sqrt(2.0f);
        Gdiplus::Font timeFont(GUI_FONT_NAME, m / 30.0f, Gdiplus::FontStyleRegular,
                               Gdiplus::UnitPixel);
        g.DrawString(plat::FormatWString(L"%s\n-\n%s", FormatWeekTime(start).c_str(),
                                         FormatWeekTime(stop).c_str()),
                     -1, &timeFont, Gdiplus::RectF(cx - side / 2, cy - side / 2, side, side),
                     &centred, &ink);
        Gdiplus::SolidBrush handle{Gdiplus::Color(ShiftColor(m_selected, 0xC0))};
        for (int h = 1; h <= 2; ++h) {
            const RECT r = GetHandleRect(h);
            g.FillEllipse(&handle,
                          Gdiplus::RectF(float(r.left), float(r.top), float(r.right - r.left),
                                         float(r.bottom - r.top)));
        }
    }
    Gdiplus::Graphics out(&dc);
    out.DrawImage(&canvas, 0, 0);
}
