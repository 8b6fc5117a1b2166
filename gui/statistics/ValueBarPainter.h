#pragma once
// The value bar of one physical value: the lane's latest value (or a chosen statistic of the
// run) as a coloured bar against marks at the value's limits, the number and unit right-aligned
// over it; an object count as one box per count. Built on the stack for one drawing.
#include <string>

#include "platform/ui/Graphics.h"
#include "platform/ui/Types.h"

class ImageInfo;
class StatisticInfo;

class ValueBarPainter {
public:
    ValueBarPainter() = default;
    virtual ~ValueBarPainter() = default;

    // Draws into `rect`: compact is the small text on grey; with showStatistic the value is
    // the statistic that `selector` names instead of the current one.
    void Paint(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo* statistic,
               const ImageInfo* image, bool compact, bool showStatistic, int selector);

    void DrawValueBar(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
                      double value, double second, bool bigText, bool withBar);
    void DrawCountBoxes(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
                        double value, bool withBar, bool showStatistic);
    void FillValueBar(Gdiplus::Graphics& g, Gdiplus::ARGB colour, double value, double low,
                      double high, const CRect& rect);
    void DrawLimitMark(Gdiplus::Graphics& g, Gdiplus::ARGB colour, double value, double low,
                       double high, const CRect& rect);

    // The statistic that a selector names (the current value for any other selector).
    static double SelectorValue(const StatisticInfo& statistic, int selector, double current);
    // "out of range" for values that carry no number, else the value with its decimals and unit.
    static std::wstring ValueText(const StatisticInfo& statistic, double value);
    // The strip's x for a value over [low, high] padded by a fifth of the range on each side.
    static double ScaleX(double value, double low, double high, const CRect& rect);
};
