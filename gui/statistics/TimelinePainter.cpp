/*
 * Paints one statistic over time, with the newest slot at the right. Paint derives the value scale
 * from the limits, sets and draws the axes, then picks a value, count or moving average picture by
 * setupPage; a negative valueId branches off earlier to the reject picture, which sets its own
 * integer axes. The axis state is shared: Y and the painters read axis 0 through Range, so the
 * axes must be set before anything is positioned. Slots come out of the ring through SlotBack, and
 * X turns the same backward index into a pixel.
 */
#include "gui/statistics/TimelinePainter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <ctime>

#include "platform/ui/Resources.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Timeline.h"

namespace gp = Gdiplus;
using namespace statistics::colours;

namespace {
// Indexed by bank; the bar pens and the legend dots both read this table, so a bar and its legend
// entry keep the same colour.
constexpr gp::ARGB kBankColours[4] = {0xFFFF0000, 0xFF228B22, 0xFFB0E0E6, 0xFFFFA500};
constexpr int kSlots = Timeline::kSlots;

// struct tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. With
// tm_isdst at -1, mktime itself works out whether daylight saving applies.
int64_t LocalSeconds(const SYSTEMTIME& st) {
    struct tm t {};
    t.tm_year = st.wYear - 1900, t.tm_mon = st.wMonth - 1, t.tm_mday = st.wDay;
    t.tm_hour = st.wHour, t.tm_min = st.wMinute, t.tm_sec = st.wSecond, t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// Slot i counted back from the newest of the range.
const Timeline::Slot& SlotBack(const Timeline& t, int range, int i) {
    // The slots form a ring. The remainder can be negative in C++, hence the second one: with 150
    // slots, newest 2 and i 5, -3 becomes 147.
    const int newest = int(t.GetPosition(range)) % kSlots;
    return t.GetSlot(range, ((newest - i) % kSlots + kSlots) % kSlots);
}

// True only for page 0 with high rejects switched off; the upper limit then neither bounds a zone,
// nor gets a line, nor turns a dot red.
bool HighRejectOff(const StatisticInfo& s) { return s.setupPage == 0 && !s.rejectHighWeights; }
}  // namespace

TimelinePainter::TimelinePainter() {
    for (int k = 0; k < 4; ++k)
        bankPens_[k] = std::make_unique<gp::Pen>(gp::Color(kBankColours[k]), 5.0f);
}

TimelinePainter::~TimelinePainter() = default;

std::wstring TimelinePainter::GetRangeLabel(int range) {
    // A range outside 0 to 6 gives an empty label instead of reading past the table.
    static const wchar_t* labels[] = {L"5min", L"15min", L"30min", L"1h", L"4h", L"12h", L"24h"};
    return range >= 0 && range < 7 ? labels[range] : L"";
}

// Maps the axis 0 maximum to p.top and the minimum to p.bottom. On a scale from 0 to 200 in a plot
// 100 pixels high with its top at 10, the value 50 lands at 85. Nothing is clipped here, so
// callers clamp values that may leave the scale.
float TimelinePainter::Y(double v, const CRect& p) const {
    double lo, hi;
    Range(0, lo, hi);
    return float(p.top + p.Height() - (v - lo) * p.Height() / (hi - lo));
}

// Slot 0 sits on the right edge and the oldest one slot width inside the left edge: in a plot 300
// pixels wide, slot 149 is 2 pixels from the left.
float TimelinePainter::X(int i, const CRect& p) {
    return float(p.right - double(i) * p.Width() / kSlots);
}

void TimelinePainter::SetTimeAxisOf(const Timeline& t, int range) {
    SetTimeAxis(3, LocalSeconds(t.GetEntryTime(range)), LocalSeconds(t.GetEntry(range)));
}

void TimelinePainter::Paint(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                            const Timeline& t, int range, int bankCount) {
    // An unknown range shows the first time frame, so the ring lookups below get a valid index.
    if (range < 0 || range >= Timeline::kRanges) range = 0;
    const int d = s.decimalPlaces;
    const double scale = std::pow(10.0, d);
    const double delta = (s.upperLimit - s.lowerLimit) / 5;
    // The margin beyond the limits is a fifth of their distance, rounded up to the last displayed
    // decimal. Limits 100 and 112 without decimals give 2.4, rounded to 3, so the axis runs from
    // 97 to 115. Equal limits would give no margin, so two units of the last decimal are used.
    const double step = delta > 0 ? std::ceil(delta * scale) / scale : 2 / scale;
    double top = s.upperLimit + step;
    // Huge limits can overflow to infinity, which would leave the axis without a usable scale.
    if (!std::isfinite(top)) top = DBL_MAX;
    const double bottom = std::max(0.0, s.lowerLimit - step);
    // Leaves before the value axes are set, because the reject picture scales its axes by counts.
    if (s.valueId < 0) {
        PaintRejectTimeline(g, rect, s, t, range, bankCount);
        return;
    }
    SetValueAxis(0, std::min(bottom, top), top, d);
    SetValueAxis(2, std::min(bottom, top), top, d);
    SetTimeAxisOf(t, range);
    DrawAxes(g, rect);
    switch (s.setupPage) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11: PaintValueTimeline(g, rect, s, t, range); break;
    case 4: PaintCountTimeline(g, rect, s, t, range); break;
    case 10: PaintMovingAverageTimeline(g, rect, s, t, range); break;
    // Any other page shows just the axes.
    default: break;
    }
}

void TimelinePainter::Band(gp::Graphics& g, const CRect& p, gp::ARGB colour, double a, double b) {
    // Clamping to the axis can turn a zone inside out when its limits lie off the scale; such a
    // zone is left out. Y grows downwards, so the larger value b gives the top edge.
    if (b < a) return;
    gp::SolidBrush brush{gp::Color(colour)};
    const float y1 = Y(b, p), y2 = Y(a, p);
    g.FillRectangle(&brush, gp::RectF(float(p.left), y1, float(p.Width()), y2 - y1));
}

// The order is the layering: bands first, lines over them, dots on top.
void TimelinePainter::PaintValueTimeline(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                         const Timeline& t, int range) {
    const CRect p = GetPlotRect(rect);
    DrawZoneBands(g, p, s);
    DrawLimitLines(g, p, s);
    DrawValueDots(g, p, s, t, range);
}

void TimelinePainter::DrawZoneBands(gp::Graphics& g, const CRect& p, const StatisticInfo& s) {
    double lo, hi;
    Range(0, lo, hi);
    const int type = s.setupPage;
    const double lr = s.lowerLimit, la = s.lowerWarning, ha = s.upperWarning, hr = s.upperLimit;
    // Page 1 has no upper limit, so green runs from the lower warning to the top of the axis.
    if (type == 1) {
        Band(g, p, kLightRed, lo, std::min(hi, lr));
        Band(g, p, kLightGreen, std::max(lo, la), hi);
    } else if (type >= 6 && type <= 8) {
        // These pages show no reject zone; the whole plot is a single green band.
        Band(g, p, kLightGreen, lo, hi);
    } else if (HighRejectOff(s)) {
        Band(g, p, kLightYellow, std::max(lo, lr), std::min(hi, la));
        // With high rejects off, yellow continues to the top of the axis instead of giving way to
        // red at the upper limit.
        Band(g, p, kLightYellow, std::max(lo, ha), hi);
        Band(g, p, kLightRed, lo, std::min(hi, lr));
        Band(g, p, kLightGreen, std::max(lo, la), std::min(hi, ha));
    } else {
        Band(g, p, kLightYellow, std::max(lo, lr), std::min(hi, la));
        Band(g, p, kLightYellow, std::max(lo, ha), std::min(hi, hr));
        Band(g, p, kLightRed, lo, std::min(hi, lr));
        Band(g, p, kLightRed, std::max(lo, hr), hi);
        Band(g, p, kLightGreen, std::max(lo, la), std::min(hi, ha));
    }
}

void TimelinePainter::DrawLimitLines(gp::Graphics& g, const CRect& p, const StatisticInfo& s) {
    double lo, hi;
    Range(0, lo, hi);
    auto line = [&](double limit, gp::ARGB colour) {
        gp::Pen pen{gp::Color(colour), 1};
        // A limit above the scale is drawn at the top edge, while its label still prints the true
        // limit.
        const float y = Y(std::min(hi, limit), p);
        g.DrawLine(&pen, float(p.left), y, float(p.right), y);
        DrawValueLabel(0, limit, g, colour, float(p.left), y, p);
    };
    const int type = s.setupPage;
    if (type == 1) {
        line(s.lowerLimit, kRed);
        line(s.nominal, kGreen);
    } else if (type >= 6 && type <= 8) {
        line(s.lowerLimit, kGreen);
        line(s.upperLimit, kGreen);
    } else {
        line(s.lowerWarning, kOrange);
        line(s.upperWarning, kOrange);
        line(s.lowerLimit, kRed);
        if (!HighRejectOff(s)) line(s.upperLimit, kRed);
        line(s.nominal, kGreen);
    }
}

// Two passes over the slots: coloured dots for the slot means, then the moving average as a line
// on top of them.
void TimelinePainter::DrawValueDots(gp::Graphics& g, const CRect& p, const StatisticInfo& s,
                                    const Timeline& t, int range) {
    double lo, hi;
    Range(0, lo, hi);
    g.SetSmoothingMode(gp::SmoothingModeHighQuality);
    gp::SolidBrush red{gp::Color(kRed)}, green{gp::Color(kGreen)}, orange{gp::Color(kOrange)};
    gp::Pen blue{gp::Color(kBlue), 2};
    const int type = s.setupPage;
    for (int i = 0; i < kSlots; ++i) {
        const Timeline::Slot& slot = SlotBack(t, range, i);
        if (slot.count < 1) continue;
        // Outliers stay visible on the plot's edge. The colour is judged from the clamped value;
        // as the axis reaches past the upper limit, this still works: with an upper limit of 112
        // and an axis end of 115, a mean of 130 is drawn at 115 and stays red.
        const double v = std::clamp(slot.mean, lo, hi);
        gp::SolidBrush* brush = &red;
        const bool accepted = s.lowerWarning <= v && v <= s.upperWarning;
        if (type == 1) {
            // The comparison is strict here: a mean exactly on the lower limit stays red.
            if (v > s.lowerLimit) brush = &green;
        } else if (HighRejectOff(s)) {
            // Above the upper warning the dot is orange however high the value is; only a value
            // under the lower limit is red.
            brush = accepted ? &green : v < s.lowerLimit ? &red : &orange;
        } else if (type >= 6 && type <= 8) {
            brush = &green;
        } else {
            brush = accepted ? &green : (s.lowerLimit <= v && v <= s.upperLimit) ? &orange : &red;
        }
        g.FillEllipse(brush, gp::RectF(X(i, p) - 2, Y(v, p) - 2, 4, 4));
    }
    // The moving average of the last five slots with values, oldest slot first.
    double values[5] = {}, counts[5] = {};
    // Counts the slots taken so far; modulo 5 it is also the place of the oldest entry, which the
    // next slot overwrites.
    int entered = 0;
    float px = 0, py = 0;
    const gp::RectF clip(float(p.left), float(p.top), float(p.Width()), float(p.Height()));
    for (int k = 0; k < kSlots; ++k) {
        const Timeline::Slot& slot = SlotBack(t, range, kSlots - 1 - k);
        // Empty slots are skipped, so the five values may span more than five slots and the line
        // bridges the gap.
        if (!(slot.mean > 0)) continue;
        values[entered % 5] = slot.mean, counts[entered % 5] = slot.count;
        ++entered;
        double sum = 0, n = 0;
        // The average is weighted by the slot counts: a mean of 100 from 1 product and 110 from 4
        // give 540 / 5 = 108. Places not yet filled have count 0 and add nothing.
        for (int j = 0; j < 5; ++j) sum += counts[j] * values[j], n += counts[j];
        const float x = float(p.left + double(k) * p.Width() / kSlots);
        const float y = n > 0 ? Y(sum / n, p) : py;
        // The fifth point is the first average over five values, so the first segment runs from
        // the fifth point to the sixth.
        if (entered >= 6) {
            // ClipLine moves the points it is given, so it works on copies; the unclipped end
            // point must remain the start of the next segment.
            float x1 = px, y1 = py, x2 = x, y2 = y;
            if (ClipLine(x1, y1, x2, y2, clip)) g.DrawLine(&blue, x1, y1, x2, y2);
        }
        px = x, py = y;
    }
    g.SetSmoothingMode(gp::SmoothingModeHighSpeed);
}

bool TimelinePainter::ClipLine(float& x1, float& y1, float& x2, float& y2, const gp::RectF& r) {
    const float left = r.X, right = r.X + r.Width, top = r.Y, bottom = r.Y + r.Height;
    // One bit per side of the rectangle; 0 means inside, and a corner region sets two bits.
    auto code = [&](float x, float y) {
        int c = 0;
        if (y < top) c |= 1;
        if (y > bottom) c |= 4;
        if (x < left) c |= 2;
        if (x > right) c |= 8;
        return c;
    };
    int c1 = code(x1, y1), c2 = code(x2, y2);
    // An end point may need more than one cut, one per side crossed. The bound ends the loop even
    // if rounding keeps a point just outside the border.
    for (int guard = 0; guard < 8; ++guard) {
        if (!(c1 | c2)) return true;
        // A shared bit puts both ends beyond the same side, so nothing is visible. An end point
        // may already have been moved by then, so the coordinates are of use only after a true
        // result.
        if (c1 & c2) return false;
        const int c = c1 ? c1 : c2;
        // The divisors below cannot be zero: just one end has the tested bit, so the ends differ
        // in that coordinate. In a rectangle from 0 to 100, the segment (50,50) to (150,50) is cut
        // to end at (100,50).
        float x = 0, y = 0;
        if (c & 1)
            x = x1 + (x2 - x1) * (top - y1) / (y2 - y1), y = top;
        else if (c & 4)
            x = x1 + (x2 - x1) * (bottom - y1) / (y2 - y1), y = bottom;
        else if (c & 2)
            y = y1 + (y2 - y1) * (left - x1) / (x2 - x1), x = left;
        else
            y = y1 + (y2 - y1) * (right - x1) / (x2 - x1), x = right;
        if (c == c1)
            x1 = x, y1 = y, c1 = code(x1, y1);
        else
            x2 = x, y2 = y, c2 = code(x2, y2);
    }
    return false;
}

void TimelinePainter::PaintMovingAverageTimeline(gp::Graphics& g, const CRect& rect,
                                                 const StatisticInfo& s, const Timeline& t,
                                                 int range) {
    const CRect p = GetPlotRect(rect);
    double lo, hi;
    Range(0, lo, hi);
    g.SetSmoothingMode(gp::SmoothingModeHighQuality);
    gp::SolidBrush lightRed{gp::Color(kLightRed)}, lightGreen{gp::Color(kLightGreen)};
    // The whole plot starts out red; the green band is laid over it, and what stays red is the
    // reject area.
    g.FillRectangle(&lightRed,
                    gp::RectF(float(p.left), float(p.top), float(p.Width()), float(p.Height())));
    gp::Pen edge{gp::Color(kRed), 1.5f};
    double upper = s.upperLimit, lower = s.lowerLimit;
    // On this page the warning fields are offsets from the moving average, held within the fixed
    // limits. With limits 90 and 110, offsets -5 and 5 and an average of 107, the band is 102 to
    // 110. An average of 0 keeps the band of the slot handled before; a negative one returns to
    // the fixed limits.
    auto limits = [&](double m) {
        if (m > 0) {
            upper = std::min(s.upperLimit, m + s.upperWarning);
            lower = std::max(m + s.lowerWarning, s.lowerLimit);
        } else if (m < 0) {
            upper = s.upperLimit, lower = s.lowerLimit;
        }
        if (!s.useUpperAverageOffset) upper = s.upperLimit;
    };
    auto quad = [&](float xa, double ua, double la, float xb, double ub, double lb) {
        const gp::PointF pts[4] = {{xa, Y(ua, p)}, {xb, Y(ub, p)}, {xb, Y(lb, p)}, {xa, Y(la, p)}};
        g.FillPolygon(&lightGreen, pts, 4);
        g.DrawLine(&edge, xa, Y(ua, p), xb, Y(ub, p));
        g.DrawLine(&edge, xa, Y(la, p), xb, Y(lb, p));
    };
    // Gives the first piece a starting band, that of the newest slot itself.
    limits(SlotBack(t, range, 0).secondMean);
    float x = float(p.right - 2);
    for (int i = 0; i < kSlots; ++i) {
        // The band of the slot to the right; the piece slopes from it to the current slot's band,
        // overlapping its neighbour by a pixel.
        const double pu = upper, pl = lower;
        limits(SlotBack(t, range, i).secondMean);
        const float nx = float(p.right - double(i) * p.Width() / kSlots - 2);
        quad(x + 1, pu, pl, nx, upper, lower);
        x = nx;
    }
    // The oldest slot ends short of the left edge, so its band is carried on level.
    quad(x, upper, lower, float(p.left - 2), upper, lower);
    // The moving average and the values against the band of their slot.
    gp::Pen blue{gp::Color(kBlue), 1};
    gp::SolidBrush red{gp::Color(kRed)}, green{gp::Color(kGreen)};
    // The first pass ended on the oldest slot's band. As an average of 0 carries the previous band
    // on, this pass must start from the same state to judge the dots by the band that was drawn.
    upper = s.upperLimit, lower = s.lowerLimit;
    limits(SlotBack(t, range, 0).secondMean);
    bool havePoint = false;
    float px = 0, py = 0;
    for (int i = 0; i < kSlots; ++i) {
        const Timeline::Slot& slot = SlotBack(t, range, i);
        limits(slot.secondMean);
        const float sx = float(p.right - double(i) * p.Width() / kSlots - 2);
        if (slot.secondMean > 0) {
            const float sy = Y(slot.secondMean, p);
            if (havePoint) g.DrawLine(&blue, px, py, sx, sy);
            px = sx, py = sy, havePoint = true;
        }
        if (slot.mean > 0) {
            const double v = std::clamp(slot.mean, lo, hi);
            // The unclamped mean is judged, while the dot is drawn at the clamped height.
            const bool out = slot.mean > upper || slot.mean < lower;
            g.FillEllipse(out ? &red : &green, gp::RectF(sx - 2, Y(v, p) - 2, 4, 4));
        }
    }
    gp::Pen nominal{gp::Color(kGreen), 1};
    const float y = Y(std::min(s.nominal, hi), p);
    g.DrawLine(&nominal, float(p.left), y, float(p.right), y);
    DrawValueLabel(0, s.nominal, g, kGreen, float(p.left), y, p);
    g.SetSmoothingMode(gp::SmoothingModeHighSpeed);
}

void TimelinePainter::PaintCountTimeline(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                         const Timeline& t, int range) {
    const CRect p = GetPlotRect(rect);
    axes_[2].kind = AxisValue, axes_[2].minimum = s.lowerLimit, axes_[2].maximum = s.upperLimit;
    double lo, hi;
    Range(0, lo, hi);
    gp::SolidBrush lightRed{gp::Color(kLightRed)}, lightGreen{gp::Color(kLightGreen)};
    // The scale reaches beyond the limits, which leaves room for the red zones. Limits 4 and 9
    // without decimals give an axis from 3 to 10, so in a plot 70 pixels high green runs from 10
    // to 60 below the top.
    const float yHigh = Y(s.upperLimit, p), yLow = Y(s.lowerLimit, p);
    const float left = float(p.left), w = float(p.Width());
    g.FillRectangle(&lightRed, gp::RectF(left, float(p.top), w, yHigh - float(p.top)));
    g.FillRectangle(&lightGreen, gp::RectF(left, yHigh, w, yLow - yHigh));
    g.FillRectangle(&lightRed, gp::RectF(left, yLow, w, float(p.bottom) - yLow));
    gp::SolidBrush red{gp::Color(kRed)}, green{gp::Color(kGreen)};
    for (int i = 0; i < kSlots; ++i) {
        const Timeline::Slot& slot = SlotBack(t, range, i);
        if (slot.count < 1) continue;
        const double v = std::clamp(slot.mean, lo, hi);
        const bool in = s.lowerLimit <= v && v <= s.upperLimit;
        g.FillEllipse(in ? &green : &red, gp::RectF(X(i, p) - 2, Y(v, p) - 2, 4, 4));
    }
    gp::Pen pen{gp::Color(kGreen), 1};
    for (double limit : {s.upperLimit, s.lowerLimit}) {
        const float y = Y(limit, p);
        g.DrawLine(&pen, float(p.left), y, float(p.right), y);
        DrawValueLabel(0, limit, g, kGreen, float(p.left), y, p);
    }
}

void TimelinePainter::PaintRejectTimeline(gp::Graphics& g, const CRect& rect,
                                          const StatisticInfo& s, const Timeline& t, int range,
                                          int bankCount) {
    if (bankCount <= 0) {
        DrawNoRejecterText(g, rect);
        return;
    }
    int n = 0;
    // Each bank adds at least 1, so n is at least 4 and the division in y below is never by zero.
    for (int k = 0; k < 4; ++k) n += std::max(1, t.GetMaxReasonCount(k, range));
    SetIntegerAxis(0, 0, n, 0);
    SetIntegerAxis(2, 0, n, 0);
    SetTimeAxisOf(t, range);
    DrawAxes(g, rect);
    const CRect p = GetPlotRect(rect);
    auto y = [&](int c) { return float(p.bottom - double(c) * p.Height() / n); };
    for (int i = 0; i < kSlots; ++i) {
        const Timeline::Slot& slot = SlotBack(t, range, i);
        // Height already used in this slot; the next bank starts on it. Counts of 2, 0, 3 and 0
        // draw lines from 0 to 2 and from 2 to 5.
        int base = 0;
        for (int k = 0; k < 4; ++k) {
            const int c = slot.reasons[k];
            if (c <= 0) continue;
            g.DrawLine(bankPens_[k].get(), X(i, p), y(base), X(i, p), y(base + c));
            base += c;
        }
    }
    DrawRejectLegend(g, rect, p, s, bankCount);
}

void TimelinePainter::DrawRejectLegend(gp::Graphics& g, const CRect& rect, const CRect& p,
                                       const StatisticInfo& s, int bankCount) {
    // The legend lives in the strip between the picture's top and the plot, and its text scales
    // with that strip.
    const float band = float(p.top - rect.top), size = band / 5;
    gp::Font font(L"Arial Unicode MS", size, gp::FontStyleRegular, gp::UnitPixel);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentNear);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black{gp::Color(0xFF000000)};
    // There are four bank colours, so further banks get no legend entry.
    const int banks = std::min(bankCount, 4);
    const float textWidth = banks == 1 ? float(p.Width()) : float(p.Width()) / 2;
    for (int k = 0; k < banks; ++k) {
        float y;
        // One or two banks share one centred row; three or four take two rows, centred at a third
        // and two thirds of the strip. A strip 60 pixels high gives size 12 and rows starting at
        // 20 - 6 = 14 and 40 - 6 = 34.
        if (banks <= 2)
            y = float(rect.top) + band / 2 - size / 2;
        else
            y = float(rect.top) + band * float(1 + k / 2) / 3 - size / 2;
        const float x = float(p.left) + ((k % 2) ? float(p.Width()) / 2 : 0);
        gp::SolidBrush dot{gp::Color(kBankColours[k])};
        g.FillEllipse(&dot, gp::RectF(x, y, size, size));
        g.DrawString(s.GetText(k), -1, &font, gp::RectF(x + size + 5, y, textWidth, size), &format,
                     &black);
    }
}

void TimelinePainter::DrawNoRejecterText(gp::Graphics& g, const CRect& rect) {
    statistics::DrawGreyNotice(g, rect, L"Arial Unicode MS", gp::UnitPoint);
}
