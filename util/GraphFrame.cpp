/*
 * Draws a framed diagram with title, footer, captions and scaled axes on a device context, and on
 * top of that a histogram. The drawing steps share one rectangle: each takes its strip off r in
 * place, and what is left at the end is the plot area. Ranges are set first; Draw then derives the
 * scale from them and the remaining rectangle, and only after that do the functions taking data
 * coordinates give meaningful pixels. plotValid tells whether any area was left to plot into.
 */
#include "util/GraphFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <stdexcept>
#include <vector>

#include "platform/ui/Dc.h"
#include "util/Histogram.h"

namespace {
// Measures the font selected at the moment, so the font has to be selected before the call.
int TextHeight(CDC* dc) {
    TEXTMETRICW tm{};
    dc->GetTextMetrics(&tm);
    return tm.tmHeight;
}
// Euclid's algorithm: Gcd(20, 60) goes through (60, 20) and (20, 0) to 20. With b = 0 the result
// is a.
int64_t Gcd(int64_t a, int64_t b) {
    while (b > 0) {
        const int64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}
}  // namespace

// --- frame ------------------------------------------------------------------------------------

int GraphFrame::PointsToPixels(CDC* dc, int points) {
    // A point is 1/72 inch; the division drops the fraction: 28 points at 96 dpi are 2688 / 72 =
    // 37 pixels.
    return points * dc->GetDeviceCaps(LOGPIXELSY) / 72;
}

// The escapement is in tenths of a degree, so 900 gives text running upwards.
void GraphFrame::MakeFont(CFont& font, CDC* dc, int points, int escapement) {
    font.CreateFont(PointsToPixels(dc, points), 0, escapement, 0, FW_BOLD, 0, 0, 0, ANSI_CHARSET, 0,
                    0, 0, FF_ROMAN, L"Arial");
}

// Drawn as four lines because dc->Rectangle would also fill the inside with the current brush.
void GraphFrame::DrawRectangle(CDC* dc, const RECT& r) {
    dc->MoveTo(r.left, r.top);
    dc->LineTo(r.right, r.top);
    dc->LineTo(r.right, r.bottom);
    dc->LineTo(r.left, r.bottom);
    dc->LineTo(r.left, r.top);
}

// Shrinks r to what the title and footer leave. The title takes three text heights with its
// baseline at one and a half, the footer two with its baseline one above the bottom.
void GraphFrame::Draw(CDC* dc, RECT& r) {
    if (drawBorder) DrawRectangle(dc, r);
    const int centre = (r.left + r.right) / 2;
    if (!title.empty()) {
        CFont font;
        MakeFont(font, dc, titleSize);
        CFont* old = dc->SelectObject(&font);
        const int h = TextHeight(dc);
        dc->SetTextAlign(TA_BASELINE | TA_CENTER);
        dc->TextOut(centre, r.top + 3 * h / 2, title);
        r.top += 3 * h;
        // The old font goes back before the local one is destroyed at the end of the block; a font
        // must not be deleted while selected. The other font and pen selections here follow the
        // same rule.
        dc->SelectObject(old);
    }
    if (!footer.empty()) {
        // A footer wider than the frame shrinks (down to 6 points) rather than lose its ends.
        int points = footerSize;
        // Each size is measured with a font really made at that size. The loop ends at 6 without
        // measuring, so a very long footer can still be wider than the frame.
        for (; points > 6; --points) {
            CFont trial;
            MakeFont(trial, dc, points);
            CFont* old = dc->SelectObject(&trial);
            const int width = dc->GetTextExtent(footer).cx;
            dc->SelectObject(old);
            if (width <= r.right - r.left - 4) break;
        }
        CFont font;
        MakeFont(font, dc, points);
        CFont* old = dc->SelectObject(&font);
        const int h = TextHeight(dc);
        dc->SetTextAlign(TA_BASELINE | TA_CENTER);
        dc->TextOut(centre, r.bottom - h, footer);
        r.bottom -= 2 * h;
        dc->SelectObject(old);
    }
    r.left += 10, r.top += 10, r.right -= 10, r.bottom -= 10;
}

// --- axes -------------------------------------------------------------------------------------

void GraphAxes::Draw(CDC* dc, RECT& r) {
    GraphFrame::Draw(dc, r);
    if (drawPlotBorder) DrawRectangle(dc, r);
    r.right -= marginRight, r.left += marginLeft, r.top += marginTop, r.bottom -= marginBottom;
    DrawAxisLabels(dc, r);
    DrawAxes(dc, r);
}

// Each labelStep is split into n ticks, and every nth tick gets a label: (0, 100, 10, 2) gives a
// tick every 5 and a label every 10. A step of 0 or less counts as 1, and n is at least 1; the n
// in use is returned. A time axis set before is switched off.
int GraphAxes::SetRangeX(double minimum, double maximum, double labelStep, int n) {
    timeAxis = false;
    xMin = minimum, xMax = maximum;
    if (n < 1) n = 1;
    xTickStep = (labelStep <= 0 ? 1 : labelStep) / n;
    xLabelsEvery = n;
    return n;
}

int GraphAxes::SetRangeY(double minimum, double maximum, double labelStep, int n) {
    yMin = minimum, yMax = maximum;
    if (n < 1) n = 1;
    yTickStep = (labelStep <= 0 ? 1 : labelStep) / n;
    yLabelsEvery = n;
    return n;
}

// Aims at about 24 ticks, starting on a whole minute. The raw step is cut to a multiple of the
// largest listed unit below it: 10 minutes give 600 / 24 = 25 s, cut to 20 s; one day gives 3600
// s, which is 2 x 1800.
int GraphAxes::SetTimeRangeX(time_t first, time_t last) {
    timeAxis = true;
    xMin = std::trunc(SecondsFromTime(first) / 60) * 60;
    xMax = SecondsFromTime(last);
    double step = std::max(xMax - xMin, 60.0) / 24;
    for (double unit : {3600.0, 1800.0, 900.0, 300.0, 60.0, 10.0})
        if (step > unit) {
            step = std::trunc(step / unit) * unit;
            break;
        }
    xTickStep = step;
    const int64_t whole = std::max<int64_t>(1, int64_t(step));
    // The number of ticks after which a whole minute is reached again, since labels show hours and
    // minutes: for 20 s it is 20 * 60 / 20 / 20 = 3. Steps of whole minutes give 1, which the next
    // line raises to a label on every second tick.
    const int n = int(whole * 60 / Gcd(whole, 60) / whole);
    xLabelsEvery = std::max(n, 2);
    return n;
}

// Seconds since local midnight of 1 January 2000 (tm_year counts from 1900), negative before it.
// tm_isdst = -1 leaves daylight saving to mktime.
double GraphAxes::SecondsFromTime(time_t t) {
    std::tm base{};
    base.tm_year = 100, base.tm_mon = 0, base.tm_mday = 1, base.tm_isdst = -1;
    const time_t t0 = std::mktime(&base);
    if (t0 == time_t(-1)) throw std::invalid_argument("time base");
    return double(t - t0);
}

// The inverse of SecondsFromTime, with the same base, so the two must change together. Fractions
// of a second are dropped.
time_t GraphAxes::TimeFromSeconds(double seconds) {
    std::tm base{};
    base.tm_year = 100, base.tm_mon = 0, base.tm_mday = 1, base.tm_isdst = -1;
    const time_t t0 = std::mktime(&base);
    if (t0 == time_t(-1)) throw std::invalid_argument("time base");
    return t0 + time_t(seconds);
}

// The number becomes the precision of the tick labels' %.*f.
void GraphAxes::SetDecimalsX(int n) { xDecimals = std::clamp(n, 0, 5); }
void GraphAxes::SetDecimalsY(int n) { yDecimals = std::clamp(n, 0, 5); }

// Converts in place. The scales are data units per pixel, hence the division, and y is turned
// round because pixel rows count downwards. With xMin 0, 0.5 units per pixel and plotLeft 50, x =
// 100 becomes pixel 250. The range must not be empty, or a scale would be 0.
void GraphAxes::DataToPixel(double& x, double& y) {
    x = (x - xMin) / xPerPixel + plotLeft;
    y = plotBottom - (y - yMin) / yPerPixel;
}
void GraphAxes::PixelToData(double& x, double& y) {
    x = (x - plotLeft) * xPerPixel + xMin;
    y = (plotBottom - y) * yPerPixel + yMin;
}

void GraphAxes::MoveTo(CDC* dc, double x, double y) {
    DataToPixel(x, y);
    dc->MoveTo(int(x), int(y));
}
void GraphAxes::LineTo(CDC* dc, double x, double y) {
    DataToPixel(x, y);
    dc->LineTo(int(x), int(y));
}
void GraphAxes::MoveToTime(CDC* dc, time_t t, double y) { MoveTo(dc, SecondsFromTime(t), y); }
void GraphAxes::LineToTime(CDC* dc, time_t t, double y) { LineTo(dc, SecondsFromTime(t), y); }
void GraphAxes::TextOut(CDC* dc, double x, double y, const std::wstring& text) {
    DataToPixel(x, y);
    dc->TextOut(int(x), int(y), text);
}
// The corners are data values, not pixels, and whole numbers because they come in a RECT.
void GraphAxes::DrawRect(CDC* dc, const RECT& d) {
    double x1 = d.left, y1 = d.top, x2 = d.right, y2 = d.bottom;
    DataToPixel(x1, y1);
    DataToPixel(x2, y2);
    dc->Rectangle(int(x1), int(y1), int(x2), int(y2));
}
void GraphAxes::DrawBar(CDC* dc, double x1, double y1, double x2, double y2) {
    DataToPixel(x1, y1);
    DataToPixel(x2, y2);
    // Rectangle leaves out its right edge; the extra pixel makes the bar reach x2, where a
    // neighbouring bar begins.
    dc->Rectangle(int(x1), int(y1), int(x2) + 1, int(y2));
}

void GraphAxes::DrawAxisLabels(CDC* dc, RECT& r) {
    // Without captions r stays as it is, without the inset of 10 at the end.
    if (xCaption.empty() && yCaption.empty()) return;
    CFont font;
    MakeFont(font, dc, captionSize);
    CFont* old = dc->SelectObject(&font);
    const int h = TextHeight(dc);
    const int H = 3 * h;
    if (!xCaption.empty()) {
        dc->SetTextAlign(TA_BOTTOM | TA_CENTER);
        // The strip the y caption takes further down is left out here already, so the x caption is
        // centred under the remaining width.
        const int left = r.left + (yCaption.empty() ? 0 : H);
        dc->TextOut((left + r.right) / 2, r.bottom - H + H / 2, xCaption);
        r.bottom -= H;
    }
    if (!yCaption.empty()) {
        CFont turned;
        MakeFont(turned, dc, captionSize, 900);
        dc->SelectObject(&turned);
        const CSize extent = dc->GetTextExtent(yCaption);
        dc->SetTextAlign(TA_LEFT | TA_TOP);
        // The extent is that of the unturned text: cx runs vertically here and cy across. The text
        // starts at its lower end, so the anchor lies half a length below the middle.
        dc->TextOut(r.left + H / 2 - extent.cy / 2, r.top + (r.bottom - r.top) / 2 + extent.cx / 2,
                    yCaption);
        r.left += H;
        dc->SelectObject(&font);
    }
    dc->SelectObject(old);
    r.left += 10, r.top += 10, r.right -= 10, r.bottom -= 10;
}

// Reserves the tick label strips, fixes the scale, draws the axes and finally clips to the plot
// area.
void GraphAxes::DrawAxes(CDC* dc, RECT& r) {
    CFont font;
    MakeFont(font, dc, tickLabelSize);
    CFont* old = dc->SelectObject(&font);
    const CSize zero = dc->GetTextExtent(L"0");
    const int cw = zero.cx, ch = zero.cy;
    if (showYAxis) {
        wchar_t a[32], b[32];
        // The limits are measured as whole numbers; decimals and the tick marks have to fit into
        // the extra half width and character height added below.
        std::swprintf(a, 32, L"%d", int(yMin));
        std::swprintf(b, 32, L"%d", int(yMax));
        const int wide = std::max(dc->GetTextExtent(a).cx, dc->GetTextExtent(b).cx);
        r.left += int(ch + 1.5 * wide);
    }
    if (showXAxis) r.bottom -= int(2.5 * ch);
    plotLeft = r.left, plotBottom = r.bottom;
    // A plot area without width or height has no scale: nothing is plotted into it.
    plotValid = r.right > r.left && r.bottom > r.top;
    if (!plotValid) {
        // A scale of 1 keeps later conversions from dividing by 0. This way out also skips
        // OnScaleReady and the clipping.
        xPerPixel = yPerPixel = 1;
        dc->SelectObject(old);
        return;
    }
    xPerPixel = (xMax - xMin) / (r.right - r.left);
    yPerPixel = (yMax - yMin) / (r.bottom - r.top);
    // Called with the scale ready but before axes and grid, so anything an override draws lies
    // beneath them and is not yet clipped to the plot.
    OnScaleReady(dc, r);

    // The ticks of the x axis run vertically and so use the y scale, and the other way round. ch /
    // 2 is a whole number of pixels: 7 for a height of 15.
    const double xTick = ch / 2 * yPerPixel;  // tick lengths in data units
    const double yTick = cw * xPerPixel;
    CPen dotted(PS_DOT, 1, RGB(0xA0, 0xA0, 0xA0));
    wchar_t label[64];
    if (showXAxis && xTickStep > 0 && xLabelsEvery > 0) {
        dc->SetTextAlign(TA_TOP | TA_CENTER);
        dc->SetBkMode(TRANSPARENT);
        MoveTo(dc, xMin, yMin);
        LineTo(dc, xMax, yMin);
        // Starts on a round value, which may lie below xMin: 0.25 starts at 0.2. Such ticks are
        // skipped but still counted, so the labels stay on the round values.
        double v = timeAxis ? std::trunc(xMin / 60) * 60 : std::trunc(xMin * 10) / 10;
        // The small allowance keeps the last tick when repeated adding ends slightly above xMax.
        for (int counter = 0; v <= xMax + 0.00001; v += xTickStep, ++counter) {
            if (v < xMin) continue;
            const bool labelled = counter % xLabelsEvery == 0;
            const double len = labelled ? xTick : xTick / 2;
            MoveTo(dc, v, yMin);
            LineTo(dc, v, yMin - len);
            if (!labelled) continue;
            if (timeAxis) {
                std::tm local{};
                bool ok = false;
                // Caught here so that the exception cannot leave the function while the local font
                // is still selected; the tick is then labelled -1.
                try {
                    const time_t t = TimeFromSeconds(v);
                    ok = localtime_r(&t, &local) != nullptr;
                } catch (const std::invalid_argument&) {}
                if (ok)
                    std::swprintf(label, 64, L"%02d:%02d", local.tm_hour, local.tm_min);
                else
                    std::swprintf(label, 64, L"-1");
            } else {
                std::swprintf(label, 64, L"%.*f", xDecimals, v);
            }
            TextOut(dc, v, yMin - len, label);
            // No grid line at xMin, where it would run along the y axis.
            if (grid && v != xMin) {
                CPen* keep = dc->SelectObject(&dotted);
                MoveTo(dc, v, yMin);
                LineTo(dc, v, yMax);
                dc->SelectObject(keep);
            }
        }
    }
    if (showYAxis && yTickStep > 0 && yLabelsEvery > 0) {
        dc->SetTextAlign(TA_RIGHT | TA_TOP);
        dc->SetBkMode(TRANSPARENT);
        MoveTo(dc, xMin, yMax);
        LineTo(dc, xMin, yMin);
        double v = yMin;
        for (int counter = 0; v <= yMax + 0.00001; v += yTickStep, ++counter) {
            const bool labelled = counter % yLabelsEvery == 0;
            const double len = labelled ? yTick : yTick / 2;
            MoveTo(dc, xMin, v);
            LineTo(dc, xMin - len, v);
            if (!labelled) continue;
            std::swprintf(label, 64, L"%.*f", yDecimals, v);
            // Converted by hand because the label is then moved up by half a character in pixels,
            // to stand level with its tick.
            double px = xMin - len, py = v;
            DataToPixel(px, py);
            dc->TextOut(int(px), int(py) - ch / 2, label);
            if (grid && v != yMin) {
                CPen* keep = dc->SelectObject(&dotted);
                MoveTo(dc, xMin, v);
                LineTo(dc, xMax, v);
                dc->SelectObject(keep);
            }
        }
    }
    dc->SelectObject(old);
    // Set last, since labels and ticks lie outside r. The extra 1 keeps lines on the right and
    // bottom edges visible. The clipping stays on dc after the return, so a caller drawing
    // elsewhere on it has to restore the earlier region.
    dc->IntersectClipRect(r.left, r.top, r.right + 1, r.bottom + 1);
}

// --- histogram diagram --------------------------------------------------------------------------

HistoDiagram::HistoDiagram() {
    // The sizes are in points; MakeFont turns them into pixels of the device.
    drawBorder = true;
    titleSize = 28;
    footerSize = 16;
    captionSize = 16;
    tickLabelSize = 12;
}

// Returns the plot area, also left in r. Without a histogram or counts it draws empty axes from 0
// to 100.
RECT HistoDiagram::DrawHistogram(CDC* dc, RECT& r, Histogram* h) {
    if (!h || h->GetTotal() == 0) {
        SetRangeX(0, 100, 10, 2);
        SetRangeY(0, 10, 2, 2);
        Draw(dc, r);
        return r;
    }
    // Widens the range to full hundreds: values from 230 to 870 give 200 to 900. A maximum of 900
    // gives 1000, so for values from 0 up the span is at least 100.
    const int lo = h->GetMin() / 100 * 100;
    const int hi = (h->GetMax() + 100) / 100 * 100;
    const int span = hi - lo;
    const uint32_t peak = h->GetPeakCount();
    SetRangeX(lo, hi, span / 10, 5);
    // A peak below 10 makes peak / 10 zero, which SetRangeY takes as a label step of 1.
    SetRangeY(0, peak, peak / 10, 2);
    Draw(dc, r);
    const int w = r.right - r.left, height = r.bottom - r.top;
    if (!plotValid || w <= 0 || height <= 0 || span <= 0 || peak == 0) return r;

    // One more than the width, because v = hi falls on index w.
    std::vector<uint32_t> columns(size_t(w) + 1, 0);
    for (int v = lo; v <= hi; ++v) {
        const size_t column = size_t(int64_t(v - lo) * w / span);
        // Values sharing a pixel column show their highest count, not the sum, so no bar exceeds
        // the peak the axis was scaled to. With 700 values on 350 pixels, two share a column.
        columns[column] = std::max(columns[column], h->GetCount(v));
    }
    // Colours are 0x00BBGGRR: bars blue, mean red, mode green, smoothed curve orange.
    CPen bars(PS_SOLID, 1, 0xFF0000), mean(PS_SOLID, 1, 0x0000FF), mode(PS_SOLID, 1, 0x00FF00),
            smooth(PS_SOLID, 1, 0x0063C6);
    CPen* old = dc->SelectObject(&bars);
    for (int x = r.left; x < r.right; ++x) {
        const uint32_t c = columns[size_t(x - r.left)];
        if (c == 0) continue;
        dc->MoveTo(x, r.bottom);
        // The peak reaches r.top exactly; 64 bits keep height times count from overflowing.
        dc->LineTo(x, r.bottom - int(int64_t(height) * c / peak));
    }
    dc->SelectObject(&mean);
    const int m = int(h->GetMean());
    MoveTo(dc, m, 0);
    LineTo(dc, m, peak);
    dc->SelectObject(&mode);
    MoveTo(dc, h->GetMode(), 0);
    LineTo(dc, h->GetMode(), peak);
    if (h->IsSmoothedValid()) {
        dc->SelectObject(&smooth);
        dc->MoveTo(r.left, r.bottom - int(h->GetSmoothed(lo) * height / peak));
        for (int x = r.left; x < r.right; ++x) {
            // Goes back from the pixel column to its value, so the curve gets one point per column
            // on the bars' vertical scale.
            const int value = lo + int(int64_t(span) * (x - r.left) / w);
            dc->LineTo(x, r.bottom - int(h->GetSmoothed(value) * height / peak));
        }
    }
    dc->SelectObject(old);
    return r;
}
