/*
 * Builds the texts of two image tips and places them on the screen. Both tips read through the one
 * registered source: the ROI tip turns pixel columns into statistics and sits beside the ROI, the
 * setup tip looks up the object under the pointer and follows the label found there. Each Update
 * clears the old lines before it asks the source, so a failed read leaves no outdated text behind.
 */
#include "gui/controls/ImageTips.h"

#include <cmath>

#include "gui/controls/GuiColors.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "util/Statistics.h"

namespace {

// Borrowed and not deleted here, so the source must outlive its registration or be replaced by
// null.
ImageTipSource* g_source = nullptr;

constexpr uint32_t kSetupTipBack = 0xFFFFFF93;

// "Min  Max / mean / SD  RelSD" of one accumulator; minimum and maximum as given.
template <class T>
std::wstring StatisticText(const Statistics<T>& s, int min, int max) {
    const double sd = s.StdDev(0), mean = s.Mean(0);
    // The spread relative to the mean: SD 10 at mean 200 gives 5.00 %. A mean of zero yields 0
    // instead of a division by zero.
    const double rel = mean > 0 ? sd / mean * 100.0 : 0.0;
    // Without a single value there is no minimum or maximum to show, so both are printed as 0.
    if (s.Count(0) == 0) min = max = 0;
    return plat::FormatWString(L"Min: %4d  Max: %4d\n\u00b5: %7.2lf\nSD: %7.2lf   RelSD: %5.2lf%%", min,
                               max, mean, sd, rel);
}

}  // namespace

void SetImageTipSource(ImageTipSource* source) { g_source = source; }

std::vector<std::wstring> CRoiToolTip::Lines(const ImageTipSource::Roi& roi) {
    Statistics<unsigned short> low(1, 0, 65535), high(1, 0, 65535);
    Statistics<double> ratio(1, 0, 100);
    const bool two = roi.layers > 1;
    for (size_t i = 0; i < roi.lo.size(); ++i) {
        const uint16_t lo = roi.lo[i];
        // Zero marks pixels outside the valid region, which would pull the minimum and the mean
        // down.
        if (lo) low.Add(lo, 0);
        if (!two || i >= roi.hi.size()) continue;
        const uint16_t hi = roi.hi[i];
        if (hi) high.Add(hi, 0);
        // Both values are taken as distances from 65536: lo 32768 and hi 49152 give 32768 / 16384
        // = 2.0. The divisor is at least 1, as a 16 bit value ends at 65535.
        ratio.Add((65536.0 - lo) / (65536.0 - hi), 0);
    }
    CRect r = roi.rect;
    const int dx = r.Width(), dy = r.Height();
    // With the clip flag the edges are counted from the valid region's origin: left 120 with an
    // origin at 100 is shown as 20. Width and height are not affected by the shift.
    if (roi.clip) r.OffsetRect(-roi.validOrigin.x, -roi.validOrigin.y);
    std::vector<std::wstring> lines{
            L"ROI-Info:",
            plat::FormatWString(L"Left: %4d  Top: %4d\nRight: %4d  Bottom: %4d\ndx: %4d  dy: %4d  "
                                L"Area: %8d",
                                int(r.left), int(r.top), int(r.right), int(r.bottom), dx, dy,
                                dx * dy),
            L"Layer 1:", StatisticText(low, low.Min(0), low.Max(0))};
    if (two) {
        lines.push_back(L"Layer 2:");
        lines.push_back(StatisticText(high, high.Min(0), high.Max(0)));
        // The ratio's minimum and maximum fill the whole-number fields as percent.
        lines.push_back(L"Composition:");
        // StatisticText takes whole numbers for these two, so a ratio of 1.25 is passed as 125,
        // while mean and SD stay plain ratios.
        lines.push_back(StatisticText(ratio, int(std::lround(ratio.Min(0) * 100.0)),
                                      int(std::lround(ratio.Max(0) * 100.0))));
    }
    return lines;
}

void CRoiToolTip::Update(CNorvoDoc* document, CWnd* frame) {
    Clear();
    ImageTipSource::Roi roi;
    if (!g_source || !g_source->ReadRoi(document, frame, roi)) return;
    const std::vector<std::wstring> lines = Lines(roi);
    // Lines come as label and value in turn, so the loop takes two at a time.
    for (size_t i = 0; i + 1 < lines.size(); i += 2) AddLine(lines[i], lines[i + 1]);
    Place(frame);
}

// The right side is preferred, then the left, and last a place inside the ROI. With a view from 0
// to 400 and a tip 150 wide, a ROI from 200 to 380 puts the tip at 45; a ROI from 100 to 380
// leaves no room on the left (-55), so it goes to 105.
CPoint CRoiToolTip::PlaceBeside(const CRect& q, CSize s, const CRect& a) {
    CPoint p;
    if (q.right + s.cx + 5 < a.right) {
        p.x = q.right + 5;
    } else {
        p.x = q.left - s.cx - 5;
        if (p.x <= a.left) p.x = q.left + 5;
    }
    // The tip's top lines up with the ROI's unless it would reach the lower edge; then it ends 5
    // pixels above that edge.
    p.y = s.cy + q.top < a.bottom ? q.top : a.bottom - s.cy - 5;
    if (q.top < 5) p.y = 5;
    if (q.left < 5) p.x = 5;
    return p;
}

void CRoiToolTip::Place(CWnd* frame) {
    if (!g_source) return;
    ShowAt(PlaceBeside(g_source->RoiOnScreen(frame), GetSize(), g_source->ViewArea()));
}

// The edges are inclusive, hence the added 1: left 10 and right 19 give dx 10.
std::wstring CSetupImgToolTip::Text(const ImageTipSource::Object& o) {
    return plat::FormatWString(
            L"Label-ID: %d\nLeft: %d  Top: %d\nRight %d  Bottom: %d\ndx: %d  dy: %d\nSize: %d\n"
            L"Gray Value Min: %d\nGray Value Max: %d\nGray Value Sum: %7.2f\nGray Value Avg: "
            L"%7.2f\nGray Value StdDev: %7.2f\nGray Value Min (Hi): %d\nGray Value Max (Hi): "
            L"%d\nGray Value Sum (Hi): %7.2f\nGray Value Avg (Hi): %7.2f\nMat(Gray Value Avg "
            L"(lO);Gray Value Avg (Hi)): %d\n",
            o.label, o.left, o.top, o.right, o.bottom, o.right - o.left + 1,
            o.bottom - o.top + 1, int(o.size), o.min, o.max, o.sum, o.mean, o.stdDev, o.minHi,
            o.maxHi, o.sumHi, o.meanHi, o.material);
}

void CSetupImgToolTip::Update(POINT point, CNorvoDoc* document, CWnd* frame, int view) {
    // Moves that report the same point again are ignored. The point is remembered before the
    // source is asked, so a failed read is not repeated until the pointer moves.
    if (point.x == last_.x && point.y == last_.y) return;
    last_ = point;
    Clear();
    int label = 0;
    std::vector<ImageTipSource::Object> objects;
    if (!g_source || !g_source->ReadLabel(point, document, frame, view, label, objects)) return;
    // Has to be worked out before labelId_ is overwritten; ShowNear repaints a visible tip only
    // when this is set.
    labelChanged_ = label != labelId_;
    labelId_ = label;
    // Label 0 stands for no object, so the tip goes.
    if (label == 0) {
        Hide();
        return;
    }
    for (const ImageTipSource::Object& o : objects) {
        if (o.label != labelId_) continue;
        AddLine(L"Setup-Image", Text(o));
        ShowNear(point, frame);
        return;
    }
}

void CSetupImgToolTip::ShowNear(POINT point, CWnd* frame) {
    if (!m_hWnd) return;
    CPoint p(point.x + 10, point.y + 10);
    const CSize s = GetSize();
    if (g_source) {
        if (CWnd* v = g_source->ActiveView(frame)) v->ClientToScreen(&p);
        const CRect a = g_source->ViewArea();
        // Keeps the tip 5 pixels inside the view area: with a right edge of 1000, a width of 200
        // and x at 850, x becomes 795.
        if (a.right - s.cx - p.x - 5 < 0) p.x = a.right - s.cx - 5;
        if (a.bottom - s.cy - p.y - 5 < 0) p.y = a.bottom - s.cy - 5;
    }
    const bool redraw = !visible_ || labelChanged_;
    // Only a tip not yet visible is positioned and shown, without taking the activation from the
    // current window.
    if (!visible_) {
        SetWindowPos(nullptr, p.x, p.y, s.cx + 8, s.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        ShowWindow(SW_SHOWNOACTIVATE);
    }
    if (redraw) {
        ++repaints_;
        Invalidate();
        UpdateWindow();
    }
    visible_ = true;
}

void CSetupImgToolTip::OnPaint() {
    CPaintDC dc(this);
    CRect c;
    GetClientRect(&c);
    Gdiplus::Graphics g(&dc);
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    Gdiplus::SolidBrush pale{Gdiplus::Color(kSetupTipBack)};
    g.FillRectangle(&pale, 0, 0, float(c.Width()), float(c.Height()));
    if (lines_.size() < 2) return;
    Gdiplus::Font value{GUI_FONT_NAME, 11, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel};
    Gdiplus::Font label{GUI_FONT_NAME, 11, Gdiplus::FontStyleBold, Gdiplus::UnitPixel};
    Gdiplus::StringFormat format;
    Gdiplus::RectF l;
    g.MeasureString(lines_[0], -1, &label, Gdiplus::RectF(), &format, &l);
    // The second modulo brings negative labels into 0 to 15 as well: 18 gives entry 2, -3 gives
    // 13.
    const int entry = ((labelId_ % SharedColorTable::kCount) + SharedColorTable::kCount) %
                      SharedColorTable::kCount;
    const Gdiplus::RectF box(4, 4, l.Width, l.Height);
    Gdiplus::SolidBrush fill{Gdiplus::Color(SharedColorTable::Color(entry))};
    g.FillRectangle(&fill, box);
    Gdiplus::SolidBrush text{Gdiplus::Color(SharedColorTable::TextColor(entry))};
    g.DrawString(lines_[0], -1, &label, box, &format, &text);
    Gdiplus::RectF v;
    g.MeasureString(lines_[1], -1, &value, Gdiplus::RectF(), &format, &v);
    Gdiplus::SolidBrush black{Gdiplus::Color(GuiColorBlack)};
    g.DrawString(lines_[1], -1, &value, Gdiplus::RectF(4, 4 + l.Height, v.Width, v.Height),
                 &format, &black);
}
