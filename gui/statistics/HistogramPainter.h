#pragma once
// The histogram picture of one physical value: class bars over the value axis, the zones as
// vertical stripes, the limits as labelled lines and a row of boxes with the number and share
// of products per zone above the plot.
#include "gui/statistics/StatisticPainter.h"

class Histogramm;
class StatisticInfo;

class HistogramPainter : public StatisticPainter {
public:
    void Paint(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
               const Histogramm& histogram);
    void DrawZones(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
                   const Histogramm& histogram);
    void DrawLimitsAndBars(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
                           const Histogramm& histogram);

private:
    float X(double v, const CRect& p) const;
};
