/*
 * Draws a single value of a statistic as a coloured bar on a strip scaled by the limits, or as a
 * row of boxes for an object count, with the value as text on top. Paint chooses the value, from
 * the image's result, the statistic's last value or a selected statistic figure, and whether a bar
 * makes sense for it, then hands both to DrawValueBar or DrawCountBoxes. The bar and the limit
 * marks go through the same ScaleX with the same range, which keeps them aligned. The frame comes
 * last, over everything else.
 */
#include "gui/statistics/ValueBarPainter.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <vector>

#include "platform/text/Text.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"

namespace gp = Gdiplus;

namespace {

// The bar colours are half transparent and let the background through; the marks are opaque and
// stand out on the bar.
constexpr gp::ARGB kBarRed = 0x80FF0000, kBarGreen = 0x8000FF00, kBarYellow = 0x80FFFF00;
constexpr gp::ARGB kMarkRed = 0xFFFF0000, kMarkYellow = 0xFFFFFF00, kMarkGreen = 0xFF00FF00;
constexpr gp::ARGB kCompactBack = 0xFFD3D3D3, kBack = 0xD4FFFFFF, kBlack = 0xFF000000;
constexpr const wchar_t* kTextFont = L"Lucida Console";

// These numbers are compared with setupPage directly, so they must keep their values, including
// the gap at 9.
enum ValueType {
    EuWeight = 0,
    TwoZoneWeight = 1,
    ThreeZoneWeight = 2,
    FiveZoneWeight = 3,
    ObjectCount = 4,
    ChemicalLean = 5,
    Protein = 6,
    Water = 7,
    AnalysisWeight = 8,
    MovingAverageWeight = 10,
    Fat = 11,
};

bool Weighted(int type) {
    return type == ChemicalLean || type == Protein || type == Water || type == Fat;
}

// A value that carries no number: not set, a start value of a statistic, or not finite.
bool OutOfRange(double v) {
    // fabs catches the start values of both signs, DBL_MAX for a minimum and -DBL_MAX for a
    // maximum. DBL_MIN is the smallest normal positive number, so an ordinary 0 still counts as a
    // value.
    return !std::isfinite(v) || std::fabs(v) == DBL_MAX || std::fabs(v) == DBL_MIN;
}

gp::RectF BarRectF(const CRect& r) {
    return gp::RectF(float(r.left), float(r.top), float(r.Width()), float(r.Height()));
}

// Where the value text goes: inside the 1-pixel frame, with room for the big text's 2-pixel
// white outline and a pixel of air, so no glyph ever runs over or under the frame.
gp::RectF TextRectF(const CRect& r) {
    return gp::RectF(float(r.left + 3), float(r.top + 1), float(std::max(0, r.Width() - 6)),
                     float(std::max(0, r.Height() - 2)));
}

gp::StringFormat TextFormat() {
    gp::StringFormat format(gp::StringFormatFlagsNoWrap);
    format.SetAlignment(gp::StringAlignmentFar);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    format.SetTrimming(gp::StringTrimmingEllipsisPath);
    return format;
}

}  // namespace

// Only the three means have a weighted variant, used for the pages Weighted names. An unknown
// selector hands back the value passed in as current.
double ValueBarPainter::SelectorValue(const StatisticInfo& s, int selector, double current) {
    const bool weighted = Weighted(s.setupPage);
    switch (selector) {
    case 0: return weighted ? s.weightedMeanAll : s.meanAll;
    case 1: return weighted ? s.weightedMeanAccepted : s.meanAccepted;
    case 2: return weighted ? s.weightedMeanRejected : s.meanRejected;
    case 3: return s.sumAll;
    case 4: return s.sumAccepted;
    case 5: return s.sumRejected;
    case 6: return s.stdDevAll;
    case 7: return s.stdDevAccepted;
    case 8: return s.stdDevRejected;
    case 9: return s.minAll;
    case 10: return s.minAccepted;
    case 11: return s.minRejected;
    case 12: return s.maxAll;
    case 13: return s.maxAccepted;
    case 14: return s.maxRejected;
    case 15: return s.lastAccepted;
    case 16: return s.lastRejected;
    case 17: return s.lastBelowLowerLimit;
    case 18: return s.lastAboveUpperLimit;
    default: return current;
    }
}

std::wstring ValueBarPainter::ValueText(const StatisticInfo& s, double value) {
    if (OutOfRange(value)) {
        // The fixed text stands in when the string resource is missing or empty.
        const std::wstring text = ui::LoadStringRes(3924);
        return text.empty() ? L"out of range" : text;
    }
    return plat::FormatWString(L"%.*f %s", int(s.decimalPlaces), value, s.unit);
}

// The strip shows the range plus a fifth of it on both sides, 1.4 ranges in all. For 100 to 200 on
// a strip 280 pixels wide, the left edge stands for 80, the value 100 lands at 40 and 150 at 140.
// The caller must make sure that high is above low.
double ValueBarPainter::ScaleX(double value, double low, double high, const CRect& rect) {
    const double pad = 0.2 * (high - low);
    return rect.left + (value - (low - pad)) / (high - low + 2 * pad) * rect.Width();
}

void ValueBarPainter::Paint(gp::Graphics& g, const CRect& rect, const StatisticInfo* statistic,
                            const ImageInfo* image, bool compact, bool showStatistic,
                            int selector) {
    // The reject statistic has a negative id and no single value to show; then not even the
    // background is painted.
    if (!image || !statistic || statistic->valueId < 0) return;
    const StatisticInfo& s = *statistic;
    g.SetSmoothingMode(gp::SmoothingModeHighSpeed);
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    gp::SolidBrush back{gp::Color(compact ? kCompactBack : kBack)};
    g.FillRectangle(&back, BarRectF(rect));

    // The image's own result of this value, else the last one the statistic took.
    double value = s.lastValue, second = s.lastSecondValue;
    for (const ResultInfo* result : image->GetResultInfos())
        if (result && result->valueId == s.valueId) {
            // Both numbers come from the same result, so a band that follows the second value
            // belongs to the value drawn.
            value = result->value;
            second = result->secondValue;
            break;
        }
    bool withBar = true;
    if (showStatistic) {
        value = SelectorValue(s, selector, value);
        // Sums and standard deviations, selectors 3 to 8, are not on the scale of the limits, so
        // they appear as text without a bar.
        withBar = selector < 3 || selector > 8;
    }

    if (s.setupPage == ObjectCount) {
        DrawCountBoxes(g, rect, s, value, withBar, showStatistic);
    } else {
        // A minimum or maximum that no product has set yet has nothing to show.
        const int own = s.display2ndValue;
        const double ownValue = SelectorValue(s, own, value);
        const bool unset = (own >= 9 && own <= 11 && ownValue == DBL_MAX) ||
                           (own >= 12 && own <= 14 && ownValue == -DBL_MAX);
        // Selector 0, the mean of all, is drawn regardless of that check.
        if (selector == 0 || !unset) DrawValueBar(g, rect, s, value, second, !compact, withBar);
    }
    const gp::Pen frame(gp::Color(kBlack), 1);
    // DrawRectangle also paints the pixel at x plus width, so one is taken off to keep the right
    // and bottom lines inside rect.
    g.DrawRectangle(&frame, float(rect.left), float(rect.top), float(rect.Width() - 1),
                    float(rect.Height() - 1));
}

// Fills from the left edge up to the value. On a strip 280 pixels wide for 100 to 200, the value
// 70 scales to -20 and fills nothing, while 230 scales to 300 and is cut to 280.
void ValueBarPainter::FillValueBar(gp::Graphics& g, gp::ARGB colour, double value, double low,
                                   double high, const CRect& rect) {
    if (!(high > low)) return;  // no range, no scale
    const double x = ScaleX(value, low, high, rect);
    // Below the strip there is nothing to fill; above it the bar ends at the right edge.
    const double width = std::clamp(x - rect.left, 0.0, double(rect.Width()));
    if (width <= 0) return;
    gp::SolidBrush brush{gp::Color(colour)};
    g.FillRectangle(&brush, float(rect.left), float(rect.top), float(width), float(rect.Height()));
}

void ValueBarPainter::DrawLimitMark(gp::Graphics& g, gp::ARGB colour, double value, double low,
                                    double high, const CRect& rect) {
    if (!(high > low)) return;
    const double x = ScaleX(value, low, high, rect);
    // A limit that is not a finite number has no place on the strip and gets no mark.
    if (!std::isfinite(x)) return;
    const gp::Pen pen{gp::Color(colour), 1};
    g.DrawLine(&pen, float(x), float(rect.top), float(x), float(rect.bottom - 1));
}

// The switch only settles the bar's colour, the scale and the marks for the page; the drawing
// after it is common to all pages.
void ValueBarPainter::DrawValueBar(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                   double v, double second, bool bigText, bool withBar) {
    const double lowReject = s.lowerLimit, lowAccept = s.lowerWarning, nominal = s.nominal,
                 highAccept = s.upperWarning, highReject = s.upperLimit;
    struct Mark {
        gp::ARGB colour;
        double value;
    };
    gp::ARGB bar = 0;
    double low = 0, high = 0;
    std::vector<Mark> marks;
    const auto outside = [&](double lo, double hi) { return v < lo || v > hi; };
    switch (s.setupPage) {
    case EuWeight: {
        const bool rejectHigh = s.rejectHighWeights != 0;
        // The tests run from the lowest limit up, so the first match decides. With limits 90, 95,
        // 105 and 110, 93 is yellow and 107 is green; 112 is red only while high rejects are on.
        bar = v < lowReject                  ? kBarRed
              : v < lowAccept                ? kBarYellow
              : rejectHigh && v > highReject ? kBarRed
                                             : kBarGreen;
        low = lowReject;
        // Without high rejects the upper limit plays no part, so the scale ends at the upper
        // warning.
        high = rejectHigh ? highReject : highAccept;
        marks = {{kMarkRed, lowReject}, {kMarkYellow, lowAccept}, {kMarkGreen, highAccept}};
        if (rejectHigh) marks.push_back({kMarkRed, highReject});
        break;
    }
    case TwoZoneWeight:
        bar = v >= lowReject ? kBarGreen : kBarRed;
        // There is no upper limit on this page, so the nominal value closes the scale.
        low = lowReject, high = nominal;
        marks = {{kMarkRed, lowReject}, {kMarkGreen, nominal}};
        break;
    case ThreeZoneWeight:
        bar = outside(lowReject, highReject) ? kBarRed : kBarGreen;
        low = lowReject, high = highReject;
        marks = {{kMarkRed, lowReject}, {kMarkGreen, nominal}, {kMarkRed, highReject}};
        break;
    case FiveZoneWeight:
        // Unlike the first page, a value between the upper warning and the upper limit is yellow
        // here: with the limits 90, 95, 105 and 110, 107 is yellow.
        bar = v < lowReject     ? kBarRed
              : v < lowAccept   ? kBarYellow
              : v <= highAccept ? kBarGreen
              : v <= highReject ? kBarYellow
                                : kBarRed;
        low = lowReject, high = highReject;
        marks = {{kMarkRed, lowReject},
                 {kMarkYellow, lowAccept},
                 {kMarkGreen, nominal},
                 {kMarkYellow, highAccept},
                 {kMarkRed, highReject}};
        break;
    case ChemicalLean:
    case Protein:
    case Water:
    case Fat:
        bar = outside(lowReject, highReject) ? kBarRed : kBarGreen;
        low = lowReject, high = highReject;
        marks = {{kMarkRed, lowReject}, {kMarkRed, highReject}};
        break;
    case AnalysisWeight:
        bar = kBarGreen;
        // The range is 500/7, so ScaleX pads it by 100/7 on both sides and arrives at exactly 0
        // and 100.
        low = 100.0 / 7, high = 600.0 / 7;  // the padded strip spans 0 to 100
        break;
    case MovingAverageWeight:
        // The band follows the moving average while there is one.
        if (second >= 0)
            low = lowAccept + second, high = highAccept + second;
        else
            low = lowReject, high = highReject;
        // On this page the warnings are offsets: -5 and 8 around an average of 100 give the band
        // 95 to 108. Colour, scale and red marks all use it, so the strip moves along with the
        // average. A negative second value means the fixed limits apply.
        bar = outside(low, high) ? kBarRed : kBarGreen;
        marks = {{kMarkRed, low}, {kMarkGreen, nominal}, {kMarkRed, high}};
        break;
    // An unknown page has no scale to draw on, but the text still appears.
    default: withBar = false; break;
    }
    if (withBar) {
        FillValueBar(g, bar, v, low, high, rect);
        // The marks follow the bar so that they stay visible on top of it.
        for (const Mark& m : marks) DrawLimitMark(g, m.colour, m.value, low, high, rect);
    }

    const std::wstring text = ValueText(s, v);
    // GDI+ takes a layout width or height of 0 as unbounded, so the text would run across the
    // frame.
    if (TextRectF(rect).Width <= 0 || TextRectF(rect).Height <= 0) return;  // no room inside
    // The path text is measured in pixels, the small font in points, hence the larger divisor: 34
    // pixels of height give 20 points, about 27 pixels at 96 dpi.
    const float em = float(rect.Height()) / (bigText ? 1.2f : 1.7f);
    const gp::StringFormat format = TextFormat();
    gp::SolidBrush black{gp::Color(kBlack)};
    if (bigText) {
        g.SetSmoothingMode(gp::SmoothingModeHighQuality);
        const gp::FontFamily family(kTextFont);
        gp::GraphicsPath path;
        path.AddString(text, -1, &family, gp::FontStyleRegular, em, TextRectF(rect), &format);
        const gp::Pen outline(gp::Color(0xFFFFFFFF), 2);
        // The outline is stroked first. The fill then covers its inner half, so the glyphs keep
        // their full shape with a white rim around them.
        g.DrawPath(&outline, &path);
        g.FillPath(&black, &path);
        g.SetSmoothingMode(gp::SmoothingModeHighSpeed);
    } else {
        const gp::Font font(kTextFont, em, gp::FontStyleRegular, gp::UnitPoint);
        g.DrawString(text, -1, &font, TextRectF(rect), &format, &black);
    }
}

void ValueBarPainter::DrawCountBoxes(gp::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                     double value, bool withBar, bool showStatistic) {
    // Held to half the int range, so the sums below cannot overflow, whatever the limits are.
    const int min = int(std::clamp(s.lowerLimit, double(INT_MIN / 2), double(INT_MAX / 2)));
    const int max = int(std::clamp(s.upperLimit, double(INT_MIN / 2), double(INT_MAX / 2)));
    // Leaves as many boxes above the maximum as there are below the minimum: 3 to 5 gives 7 boxes,
    // two on either side. A minimum of 0 has none below, and one box beyond the maximum is added:
    // 0 to 4 gives 5 boxes.
    const int n = min == 0 ? max + 1 : max + min - 1;
    // With more boxes than pixels neither boxes nor text are drawn.
    if (n > rect.Width()) return;
    if (withBar && n > 0) {
        // Box width after a 2-pixel gap per box: 7 boxes on 72 pixels get 70 / 7 - 2 = 8, and the
        // last one ends 2 pixels before the right edge.
        const int b = (rect.Width() - 2) / n - 2;
        const bool valueInside = min <= value && value <= max;
        for (int i = 1; i <= n; ++i) {
            const bool inside = min <= i && i <= max;
            gp::ARGB colour;
            // The boxes up to the value are filled, and whether the value is allowed sets the hue
            // of the whole row. For 3 to 5, a value of 4 gives green boxes 1 to 4 and a grey
            // fifth; a value of 6 turns boxes 1 to 6 red, the allowed ones in the stronger shade.
            if (i <= value)
                colour = valueInside ? (inside ? 0xFF008000 : 0xFF00C000)
                                     : (inside ? 0xFFFF0000 : 0xFFFF8080);
            else
                colour = inside ? 0xFFC0C0C0 : 0xFFAAAAAA;
            gp::SolidBrush brush{gp::Color(colour)};
            g.FillRectangle(&brush, float(rect.left + 2 + (i - 1) * (b + 2)), float(rect.top + 2),
                            float(b), float(rect.Height() - 4));
        }
    }
    // Means and standard deviations of counts are fractions and get two decimals. Everything else
    // is printed as a whole number, cut off by the conversion rather than rounded.
    std::wstring text;
    // Must come before the conversion to int, which is undefined for a double outside the int
    // range.
    if (OutOfRange(value) || std::fabs(value) >= double(INT_MAX))
        text = ValueText(s, value);  // no count to print
    else if (showStatistic && ((s.display2ndValue >= 0 && s.display2ndValue <= 2) ||
                               (s.display2ndValue >= 6 && s.display2ndValue <= 8)))
        text = plat::FormatWString(L"%.2f %s", value, s.unit);
    else
        text = plat::FormatWString(L"%d %s", int(value), s.unit);
    if (TextRectF(rect).Width <= 0 || TextRectF(rect).Height <= 0) return;  // no room inside
    const gp::Font font(kTextFont, float(rect.Height()) / 1.7f, gp::FontStyleRegular,
                        gp::UnitPoint);
    const gp::StringFormat format = TextFormat();
    gp::SolidBrush black{gp::Color(kBlack)};
    g.DrawString(text, -1, &font, TextRectF(rect), &format, &black);
}
