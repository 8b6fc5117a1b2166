#include "gui/statistics/StatisticPainter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwchar>

#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace gp = Gdiplus;

namespace {
std::wstring& FaceSetting() {
    static std::wstring face = L"Arial";
    return face;
}

// printf of a double with a pattern built from "%%.%df" or, from a million on, "%%.%dg" with 8.
std::wstring NumberText(const char* fPattern, const char* gPattern, int decimals, double v,
                        wchar_t c, bool withChar) {
    char format[32], text[512];
    if (v >= 1000000.0)
        std::snprintf(format, sizeof format, gPattern, 8);
    else
        std::snprintf(format, sizeof format, fPattern, decimals);
    std::wstring wformat = plat::Utf8ToWide(format);
    wchar_t out[512];
    if (withChar) {
        // The character goes through %c; the patterns put it before or after the number.
        std::wstring w;
        for (size_t i = 0; i < wformat.size(); ++i) {
            if (wformat[i] == L'%' && i + 1 < wformat.size() && wformat[i + 1] == L'c') {
                w += c;
                ++i;
            } else {
                w += wformat[i];
            }
        }
        std::swprintf(out, 512, w.c_str(), v);
    } else {
        std::swprintf(out, 512, wformat.c_str(), v);
    }
    (void)text;
    return out;
}
}  // namespace

const std::wstring& statistics::GuiFontFace() { return FaceSetting(); }
void statistics::SetGuiFontFace(const std::wstring& face) {
    if (!face.empty()) FaceSetting() = face;
}

void statistics::DrawGreyNotice(gp::Graphics& g, const CRect& rect, const std::wstring& face,
                                gp::Unit unit) {
    gp::Font font(face, float(std::min(rect.Width(), rect.Height())) / 15, gp::FontStyleBold, unit);
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::SolidBrush grey{gp::Color(0xFF808080)};
    g.SetTextRenderingHint(gp::TextRenderingHintAntiAlias);
    g.DrawString(
            ui::LoadStringRes(3331), -1, &font,
            gp::RectF(float(rect.left), float(rect.top), float(rect.Width()), float(rect.Height())),
            &format, &grey);
}

CRect StatisticPainter::GetPlotRect(const CRect& rect) const {
    CRect r = rect;
    const int dx = rect.Width() / 15, dy = rect.Height() / 10;
    r.left += dx, r.right -= dx, r.top += dy, r.bottom -= dy;
    r.top += titleHeight_;
    return r;
}

void StatisticPainter::SetIntegerAxis(int index, int32_t minimum, int32_t maximum,
                                      int32_t decimals) {
    Axis& a = axes_[index];
    a.kind = AxisInteger, a.minimum = minimum, a.maximum = maximum, a.decimals = decimals;
    GetNumericTicks(index);
}

void StatisticPainter::SetValueAxis(int index, double minimum, double maximum, int32_t decimals) {
    Axis& a = axes_[index];
    a.kind = AxisValue, a.minimum = minimum, a.maximum = maximum, a.decimals = decimals;
    GetNumericTicks(index);
}

void StatisticPainter::SetTimeAxis(int index, int64_t start, int64_t end) {
    Axis& a = axes_[index];
    a.kind = AxisTime, a.startTime = start, a.endTime = end;
}

double StatisticPainter::NiceStep(double x) {
    if (x == 0) return 1;
    const int e = int(std::floor(std::log10(x)));
    const double p = std::pow(10.0, e);
    double m = x / p;
    if (m > 5)
        m = 10;
    else if (m > 2)
        m = 5;
    else if (m > 1)
        m = 2;
    else
        m = 1;
    return m * p;
}

void StatisticPainter::Range(int index, double& lo, double& hi) const {
    lo = axes_[index].minimum, hi = axes_[index].maximum;
    if (lo == hi) {
        if (hi == DBL_MAX)
            lo -= 1;
        else
            hi += 1;
    }
}

std::vector<double> StatisticPainter::GetNumericTicks(int index) {
    Axis& a = axes_[index];
    double lo, hi;
    Range(index, lo, hi);
    std::vector<double> ticks;
    const double scale = std::pow(10.0, a.decimals);
    double step = NiceStep((hi - lo) / 10);
    step = std::ceil(step * scale) / scale;
    if (std::isfinite(step) && step > 0 && std::isfinite(lo) && std::isfinite(hi)) {
        // Counted steps, so rounding never adds or drops the last tick.
        const double first = std::ceil(lo / step);
        for (double k = first; k * step <= hi + step * 1e-9 && ticks.size() < 1000; k += 1)
            ticks.push_back(k * step);
    }
    a.lowestTick = DBL_MAX, a.highestTick = DBL_MIN;
    for (double t : ticks) {
        if (t < a.lowestTick) a.lowestTick = t;
        if (t > a.highestTick) a.highestTick = t;
    }
    return ticks;
}

std::vector<int64_t> StatisticPainter::GetTimeTicks(int index) const {
    const Axis& a = axes_[index];
    const int64_t d = (a.endTime - a.startTime) / 6;
    std::vector<int64_t> ticks;
    for (int j = 0; j < 6; ++j) ticks.push_back(a.startTime + j * d);
    ticks.push_back(a.endTime);
    return ticks;
}

float StatisticPainter::ScaledFontSize(const CRect& rect, float size) {
    return size * float(std::max(rect.Width(), rect.Height())) / 700.0f;
}

void StatisticPainter::DrawAxes(gp::Graphics& g, const CRect& rect) {
    for (int i : {0, 2, 3}) DrawAxis(i, g, rect);
}

std::wstring StatisticPainter::TickLabel(int index, double tick) const {
    const Axis& a = axes_[index];
    if (a.kind == AxisInteger) {
        wchar_t out[64];
        std::swprintf(out, 64, L"%d", int(tick));
        return out;
    }
    return NumberText("%%.%df", "%%.%dg", a.decimals, tick, 0, false);
}

std::wstring StatisticPainter::TimeLabel(int64_t t, bool seconds) {
    const time_t tt = time_t(t);
    struct tm local {};
    localtime_r(&tt, &local);
    char out[64];
    std::strftime(out, sizeof out, seconds ? "%H:%M:%S\n%Y-%m-%d" : "%H:%M\n%Y-%m-%d", &local);
    return plat::Utf8ToWide(out);
}

void StatisticPainter::DrawAxis(int index, gp::Graphics& g, const CRect& rect) {
    const Axis& a = axes_[index];
    if (a.kind == AxisNone) return;
    const CRect p = GetPlotRect(rect);
    gp::Pen pen(gp::Color(0xFF000000), 1);
    gp::SolidBrush brush(gp::Color(0xFF000000));
    gp::Font font(statistics::GuiFontFace(), ScaledFontSize(p, 10), gp::FontStyleRegular,
                  gp::UnitPixel);
    gp::StringFormat format;
    format.SetLineAlignment(gp::StringAlignmentCenter);
    if (index == 0) {
        format.SetAlignment(gp::StringAlignmentFar);
        g.DrawLine(&pen, float(p.left - 1), float(p.top), float(p.left - 1), float(p.bottom));
    } else if (index == 2) {
        format.SetAlignment(gp::StringAlignmentNear);
        g.DrawLine(&pen, float(p.right), float(p.top), float(p.right), float(p.bottom));
    } else {
        format.SetAlignment(gp::StringAlignmentCenter);
        g.DrawLine(&pen, float(p.left), float(p.bottom), float(p.right), float(p.bottom));
    }
    // A label's box around its layout point, as wide as the picture allows.
    auto label = [&](const std::wstring& text, float x, float y) {
        const float w = float(rect.Width()), h = float(rect.Height());
        float bx = x - w / 2;
        if (format.GetAlignment() == gp::StringAlignmentFar) bx = x - w;
        if (format.GetAlignment() == gp::StringAlignmentNear) bx = x;
        float by = y - h / 2;
        if (format.GetLineAlignment() == gp::StringAlignmentNear) by = y;
        g.DrawString(text, -1, &font, gp::RectF(bx, by, w, h), &format, &brush);
    };
    auto mark = [&](int pos) {
        if (index == 0)
            g.DrawLine(&pen, float(p.left - 8), float(pos), float(p.left), float(pos));
        else if (index == 2)
            g.DrawLine(&pen, float(p.right), float(pos), float(p.right + 8), float(pos));
        else
            g.DrawLine(&pen, float(pos), float(p.bottom), float(pos), float(p.bottom + 8));
    };
    auto place = [&](const std::wstring& text, int pos) {
        if (index == 0)
            label(text, float(p.left - 8), float(pos));
        else if (index == 2)
            label(text, float(p.right + 8), float(pos));
        else
            label(text, float(pos), float(p.bottom + 12));
        mark(pos);
    };
    if (a.kind == AxisTime) {
        const std::vector<int64_t> ticks = GetTimeTicks(index);
        const int n = int(ticks.size());
        const bool seconds = n >= 2 && (ticks.back() - ticks.front()) / (n - 1) < 120;
        if (index == 3) format.SetLineAlignment(gp::StringAlignmentNear);
        for (int j = 0; j < n; ++j) {
            const int pos = index == 3 ? p.left + p.Width() * j / (n - 1)
                                       : p.bottom - j * p.Height() / (n - 1);
            place(TimeLabel(ticks[j], seconds), pos);
        }
        return;
    }
    double lo, hi;
    Range(index, lo, hi);
    for (double t : GetNumericTicks(index)) {
        const int pos = index == 3 ? int((t - lo) * p.Width() / (hi - lo) + p.left)
                                   : int(p.bottom - (t - lo) * p.Height() / (hi - lo));
        place(TickLabel(index, t), pos);
    }
}

void StatisticPainter::DrawValueLabel(int side, double value, gp::Graphics& g, gp::ARGB colour,
                                      float x, float y, const CRect& rect) {
    gp::StringFormat format;
    format.SetAlignment(gp::StringAlignmentCenter);
    format.SetLineAlignment(gp::StringAlignmentCenter);
    gp::Font font(statistics::GuiFontFace(),
                  float(std::max(rect.Width(), rect.Height())) / 700.0f * 10.0f,
                  gp::FontStyleRegular, gp::UnitPixel);
    std::wstring text;
    if (side == 0) {
        text = NumberText("%%.%df%%c", "%%.%dg%%c", axes_[0].decimals, value, L'\x25BA', true);
    } else if (side == 2) {
        text = NumberText("%%c%%.%df", "%%c%%.%dg", axes_[2].decimals, value, L'\x25C4', true);
    } else if (side == 3) {
        text = NumberText("%%c\n%%.%df", "%%c\n%%.%dg", axes_[3].decimals, value, L'\x25B2', true);
        y += 17;
    } else {
        x = 0, y = 0;
    }
    // The text's box centred on the layout point.
    gp::RectF box;
    g.MeasureString(text, -1, &font, gp::RectF(0, 0, 0, 0), &format, &box);
    box.X = x - box.Width / 2, box.Y = y - box.Height / 2;
    if (side == 0) box.X -= box.Width / 2 + 5;
    if (side == 2) box.X += box.Width / 2 + 5;
    gp::SolidBrush white(gp::Color(0xFFFFFFFF)), ink{gp::Color(colour)};
    g.FillRectangle(&white, box);
    g.DrawString(text, -1, &font, box, &format, &ink);
}
