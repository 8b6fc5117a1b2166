#pragma once
// The timeline picture of one statistic: the 150 slots of one of seven time frames, newest at
// the right. Zone bands, limit lines and one dot per slot for a value; the band that follows
// the moving average; count limits; for the reject statistic the rejects per bank as stacked
// bars with a legend.
#include <memory>
#include <string>

#include "gui/statistics/StatisticPainter.h"

class StatisticInfo;
class Timeline;

class TimelinePainter : public StatisticPainter {
public:
    TimelinePainter();
    virtual ~TimelinePainter();

    // bankCount: the lane's reject banks (0 without a rejecter); only the reject statistic
    // reads it.
    virtual void Paint(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& statistic,
                       const Timeline& timeline, int range, int bankCount = 0);
    static std::wstring GetRangeLabel(int range);

    void PaintValueTimeline(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& s,
                            const Timeline& t, int range);
    void PaintCountTimeline(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& s,
                            const Timeline& t, int range);
    void PaintMovingAverageTimeline(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& s,
                                    const Timeline& t, int range);
    void PaintRejectTimeline(Gdiplus::Graphics& g, const CRect& rect, const StatisticInfo& s,
                             const Timeline& t, int range, int bankCount);
    void DrawNoRejecterText(Gdiplus::Graphics& g, const CRect& rect);

    // Cohen-Sutherland: whether part of the segment lies in the rectangle; the end points move
    // onto its border.
    static bool ClipLine(float& x1, float& y1, float& x2, float& y2, const Gdiplus::RectF& r);

private:
    void SetTimeAxisOf(const Timeline& t, int range);
    float Y(double v, const CRect& p) const;
    static float X(int i, const CRect& p);
    void Band(Gdiplus::Graphics& g, const CRect& p, Gdiplus::ARGB colour, double a, double b);
    void DrawZoneBands(Gdiplus::Graphics& g, const CRect& p, const StatisticInfo& s);
    void DrawLimitLines(Gdiplus::Graphics& g, const CRect& p, const StatisticInfo& s);
    void DrawValueDots(Gdiplus::Graphics& g, const CRect& p, const StatisticInfo& s,
                       const Timeline& t, int range);
    void DrawRejectLegend(Gdiplus::Graphics& g, const CRect& rect, const CRect& p,
                          const StatisticInfo& s, int bankCount);

    std::unique_ptr<Gdiplus::Pen> bankPens_[4];
};
