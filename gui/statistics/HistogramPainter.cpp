/*
 * Paints a histogram in layers, each over the one before: axes, zone stripes with their count
 * boxes, limit lines and at last the bars. Paint() has to set the axes first, because X() and both
 * drawing steps read the value range back from axis 3. Axes 0 and 2 carry the product counts on
 * the same scale. The setup page of the statistic decides which stripes, boxes and limit lines
 * appear.
 */
#include "gui/statistics/HistogramPainter.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Histogramm.h"

namespace gp = Gdiplus;
using namespace statistics::colours;

namespace {

int ZoneCount(const StatisticValues::Zone& z) { return z.count[0] + z.count[1]; }
}  // namespace

// Maps a value linearly to a pixel column. With a range of 100 to 200 and a plot 400 wide starting
// at 50, the value 125 lands at 50 + 25 * 400 / 100 = 150. The range must not be empty, and values
// outside it are not held back here.
float HistogramPainter::X(double v, const CRect& p) const {
    double lo, hi;
    Range(3, lo, hi);
    return float(p.left + (v - lo) * p.Width() / (hi - lo));
}

void HistogramPainter::Paint(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                             const Histogramm& h) {
    // The row of boxes starts 30 pixels above the plot, so this height and the offset in
    // DrawZones() belong together.
    SetTitleHeight(30);
    SetValueAxis(3, h.GetLowerBound(), h.GetUpperBound(), s.decimalPlaces);
    SetIntegerAxis(0, 0, h.GetScaleMaximum(), 0);
    SetIntegerAxis(2, 0, h.GetScaleMaximum(), 0);
    DrawAxes(g, rect);
    DrawZones(g, rect, s, h);
    DrawLimitsAndBars(g, rect, s, h);
}

void HistogramPainter::DrawZones(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                 const Histogramm& h) {
    const CRect p = GetPlotRect(rect);
    double lo, hi;
    Range(3, lo, hi);
    // Zone borders are moved outwards by half a step, so a value equal to a limit lies in the
    // inner zone. With a lower limit of 100 and a half step of 0.5, red ends at 99.5.
    const double w = h.GetHalfStep();
    const int type = s.setupPage;
    auto stripe = [&](gp::ARGB colour, double a, double b) {
        // Clipping to the axis can turn a zone around: if the axis starts at 100 and the zone ends
        // at 95, nothing is drawn.
        if (b < a) return;
        gp::SolidBrush brush{gp::Color(colour)};
        const float x1 = X(a, p), x2 = X(b, p);
        g.FillRectangle(&brush, gp::RectF(x1, float(p.top), x2 - x1, float(p.Height())));
    };
    const double lr = s.lowerLimit, la = s.lowerWarning, ha = s.upperWarning, hr = s.upperLimit;
    // Without rejection of high weights there is no upper red zone; the upper yellow one then runs
    // to the end of the axis.
    const bool highOff = type == 0 && !s.rejectHighWeights;
    if (type != 10) {
        stripe(kLightRed, lo, std::min(hi, lr - w));
        stripe(kLightYellow, std::max(lo, lr - w), std::min(hi, la - w));
    }
    if (type == 1) {
        stripe(kLightGreen, std::max(lo, la - w), hi);
    } else if (highOff) {
        stripe(kLightGreen, std::max(lo, la - w), std::min(hi, ha + w));
        stripe(kLightYellow, std::max(lo, ha + w), hi);
    } else if (type >= 6 && type <= 8) {
        stripe(kLightGreen, lo, hi);
    } else if (type != 10) {
        stripe(kLightGreen, std::max(lo, la - w), std::min(hi, ha + w));
        stripe(kLightYellow, std::max(lo, ha + w), std::min(hi, hr + w));
        stripe(kLightRed, std::max(lo, hr + w), hi);
    }

    // Boxes 0 to 4 from the lowest zone up.
    const StatisticValues::Zone* zones[6] = {&s.zone1, &s.zone2, &s.zone3,
                                             &s.zone4, &s.zone5, &s.zone6};
    // The zones are numbered from the top down, so zone6 fills box 0 and zone1 box 4. The two
    // middle zones share box 2.
    int counts[5] = {ZoneCount(*zones[5]), ZoneCount(*zones[4]),
                     ZoneCount(*zones[2]) + ZoneCount(*zones[3]), ZoneCount(*zones[1]),
                     ZoneCount(*zones[0])};
    // Type 1 shows boxes 0 and 2 only, so the products of zone1 are added to the middle box.
    if (type == 1) counts[2] += ZoneCount(*zones[0]);
    // These types have a single box, which takes the products of all six zones.
    if (type >= 6 && type <= 8) {
        counts[2] = 0;
        for (const auto* z : zones) counts[2] += ZoneCount(*z);
    }
    gp::ARGB colours[5] = {kLightRed, kLightYellow, kLightGreen, kLightYellow, kLightRed};
    std::vector<int> shown;
    if (type == 1) {
        shown = {0, 2};
    } else if (highOff) {
        shown = {0, 1, 2, 3};
    } else if (type >= 6 && type <= 8) {
        shown = {2};
    } else if (type == 10) {
        shown = {0, 1, 2, 3, 4};
        // Type 10 keeps five boxes, but the two yellow ones turn red.
        colours[1] = colours[3] = kLightRed;
    } else {
        // A box appears only if its zone has some width: with equal lower limit and lower warning
        // the first yellow box is left out. Type 4 keeps its green box even when both warnings are
        // equal.
        if (lr > lo) shown.push_back(0);
        if (la > lr) shown.push_back(1);
        if (ha > la || type == 4) shown.push_back(2);
        if (hr > ha) shown.push_back(3);
        if (hi > hr) shown.push_back(4);
    }
    // The box width below is divided by this number.
    if (shown.empty()) return;
    gp::Font font(statistics::GuiFontFace(), ScaledFontSize(p, 14), gp::FontStyleBold,
                  gp::UnitPixel);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush black{gp::Color(0xFF000000)};
    const float bw = float(p.Width()) / float(shown.size());
    const int total = s.countAll;
    for (size_t j = 0; j < shown.size(); ++j) {
        const int box = shown[j];
        // At 25 pixels high, the boxes leave a gap of 5 above the plot.
        const gp::RectF r(float(p.left) + bw * float(j), float(p.top - 30), bw, 25);
        gp::SolidBrush fill{gp::Color(colours[box])};
        g.FillRectangle(&fill, r);
        wchar_t text[64];
        // With 25 of 200 products the text becomes "25 (12.50%)". An empty statistic gives 0
        // instead of a division by zero.
        const double share = total ? double(counts[box]) / total * 100 : 0.0;
        std::swprintf(text, 64, L"%d (%3.2f%%)", counts[box], share);
        g.DrawString(text, -1, &font, r, &format, &black);
    }
}

void HistogramPainter::DrawLimitsAndBars(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                         const Histogramm& h) {
    const CRect p = GetPlotRect(rect);
    double lo, hi;
    Range(3, lo, hi);
    auto line = [&](double limit, gp::ARGB colour) {
        gp::Pen pen{gp::Color(colour), 1};
        // A limit above the axis is drawn at its right end, while the label still gets the true
        // value.
        const float x = X(std::min(hi, limit), p);
        g.DrawLine(&pen, x, float(p.top), x, float(p.bottom));
        DrawValueLabel(3, limit, g, colour, x, float(p.bottom + 1), p);
    };
    const int type = s.setupPage;
    if (type == 1) {
        line(s.lowerLimit, kRed);
    } else if (type >= 6 && type <= 8) {
        line(s.lowerLimit, kGreen);
        line(s.upperLimit, kGreen);
    } else if (type != 10) {
        line(s.lowerWarning, kOrange);
        line(s.upperWarning, kOrange);
        line(s.lowerLimit, kRed);
        // Every type with a high reject limit shows it, as the timeline does.
        if (!(type == 0 && !s.rejectHighWeights)) line(s.upperLimit, kRed);
    }
    line(s.nominal, kGreen);

    const int classes = h.GetClassCount();
    // Keeps the bar heights from being divided by zero when the scale is empty.
    const double scale = h.GetScaleMaximum() > 0 ? h.GetScaleMaximum() : 1;
    // Half a class in pixels. With a plot 400 wide, a range of 100 and classes of 10 this is 20.
    const float w = float(p.Width() * h.GetClassWidth() / (hi - lo) / 2);
    // Half transparent, so the stripes and limit lines stay visible through the bars.
    gp::SolidBrush bar{gp::Color(0x800000FF)};
    gp::Pen outline{gp::Color(0xFF000000), 1};
    float x = float(p.left);
    for (int i = 0; i < classes; ++i) {
        // The outer classes are drawn at half width. In the example above, 11 classes take 20 + 9
        // * 40 + 20 = 400 pixels, the whole plot.
        const float width = (i == 0 || i == classes - 1) ? w : 2 * w;
        const float height = float(h.GetCounter(i) / scale * p.Height());
        const gp::RectF r(x, float(p.bottom) - height, width, height);
        g.FillRectangle(&bar, r);
        g.DrawRectangle(&outline, r);
        x += width;
    }
}
