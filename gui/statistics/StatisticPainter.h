#pragma once
// Chart base of the statistic pictures: up to four axes (0 left, 2 right, 3 bottom), the plot
// area inside a picture rectangle, tick values, axes with labels and the framed value labels
// that mark limit lines. Built on the stack for one picture.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

namespace statistics {
// The face of chart texts; the program sets its configured GUI font at start-up.
const std::wstring& GuiFontFace();
void SetGuiFontFace(const std::wstring& face);

// A grey notice centred in the rectangle (the missing rejecter), bold, of min(w, h) / 15.
void DrawGreyNotice(Gdiplus::Graphics& g, const CRect& rect, const std::wstring& face,
                    Gdiplus::Unit unit);

// The zone scheme every statistic picture shares.
namespace colours {
constexpr Gdiplus::ARGB kLightRed = 0xFFFFC0C0, kLightYellow = 0xFFFFFFC0, kLightGreen = 0xFFC0FFC0;
constexpr Gdiplus::ARGB kRed = 0xFFFF0000, kOrange = 0xFFFFA500, kGreen = 0xFF008000,
                        kBlue = 0xFF0000FF;
}  // namespace colours
}  // namespace statistics

class StatisticPainter {
public:
    enum AxisKind { AxisNone = 0, AxisInteger = 1, AxisValue = 2, AxisTime = 3 };
    struct Axis {
        double lowestTick = 0, highestTick = 0;
        double minimum = 0, maximum = 0;
        int64_t startTime = 0, endTime = 0;
        int32_t decimals = 0;
        int32_t kind = AxisNone;
    };

    CRect GetPlotRect(const CRect& rect) const;
    void SetTitleHeight(int32_t height) { titleHeight_ = height; }
    void SetIntegerAxis(int index, int32_t minimum, int32_t maximum, int32_t decimals);
    void SetValueAxis(int index, double minimum, double maximum, int32_t decimals);
    void SetTimeAxis(int index, int64_t start, int64_t end);
    const Axis& GetAxis(int index) const { return axes_[index]; }

    static double NiceStep(double x);
    std::vector<double> GetNumericTicks(int index);
    std::vector<int64_t> GetTimeTicks(int index) const;
    static float ScaledFontSize(const CRect& rect, float size);

    void DrawAxes(Gdiplus::Graphics& g, const CRect& rect);
    void DrawAxis(int index, Gdiplus::Graphics& g, const CRect& rect);
    void DrawValueLabel(int side, double value, Gdiplus::Graphics& g, Gdiplus::ARGB colour, float x,
                        float y, const CRect& rect);

    // A tick's label as the axis prints it.
    std::wstring TickLabel(int index, double tick) const;
    // The label of a time tick; with seconds when the ticks lie less than two minutes apart.
    static std::wstring TimeLabel(int64_t t, bool seconds);

protected:
    // The axis range, widened to [min, min + 1] when it has no width.
    void Range(int index, double& lo, double& hi) const;

    Axis axes_[4];
    uint8_t horizontalGrid_ = 0, verticalGrid_ = 0;
    int32_t titleHeight_ = 0;
};
