#pragma once
// Simple charts on a device context: a frame with title and footer, axes with ticks, labels and
// a dotted grid that map data units to pixels, and a histogram diagram on such axes. None owns a
// window; every draw call gets the context and the rectangle to fill.
#include <ctime>
#include <string>

#include "platform/ui/Types.h"

class CDC;
class CFont;
class Histogram;

class GraphFrame {
public:
    virtual ~GraphFrame() = default;
    // Draws border, title and footer; leaves in r the area inside them.
    virtual void Draw(CDC* dc, RECT& r);
    // points x the context's vertical pixels per inch / 72, in integers.
    virtual int PointsToPixels(CDC* dc, int points);
    static void DrawRectangle(CDC* dc, const RECT& r);

    std::wstring title;
    std::wstring footer;
    int titleSize = 12;
    int footerSize = 10;
    bool drawBorder = false;

protected:
    // Bold roman "Arial" of the size in points; escapement in tenths of a degree.
    void MakeFont(CFont& font, CDC* dc, int points, int escapement = 0);
};

class GraphAxes : public GraphFrame {
public:
    // Frame, axis captions, axes; leaves the plot area in r and clips drawing to it.
    void Draw(CDC* dc, RECT& r) override;
    virtual int SetTimeRangeX(time_t first, time_t last);
    virtual int SetRangeX(double minimum, double maximum, double labelStep, int labelsEvery);
    virtual int SetRangeY(double minimum, double maximum, double labelStep, int labelsEvery);
    virtual void MoveToTime(CDC* dc, time_t t, double y);
    virtual void MoveTo(CDC* dc, double x, double y);
    virtual void LineToTime(CDC* dc, time_t t, double y);
    virtual void LineTo(CDC* dc, double x, double y);
    virtual void TextOut(CDC* dc, double x, double y, const std::wstring& text);
    virtual void OnScaleReady(CDC*, const RECT&) {}
    virtual void DrawRect(CDC* dc, const RECT& dataRect);
    virtual void DrawBar(CDC* dc, double x1, double y1, double x2, double y2);
    // t0 + whole seconds; t0 is 1 January 2000 00:00 local time. Throws std::invalid_argument
    // when t0 cannot be computed.
    virtual time_t TimeFromSeconds(double seconds);
    virtual void SetDecimalsX(int n);
    virtual int GetDecimalsX() { return xDecimals; }
    virtual void SetDecimalsY(int n);
    virtual int GetDecimalsY() { return yDecimals; }
    virtual void DataToPixel(double& x, double& y);
    virtual void PixelToData(double& x, double& y);
    virtual double SecondsFromTime(time_t t);
    virtual void DrawAxisLabels(CDC* dc, RECT& r);
    virtual void DrawAxes(CDC* dc, RECT& r);

    std::wstring xCaption, yCaption;
    int captionSize = 10;
    int tickLabelSize = 8;
    bool drawPlotBorder = false;
    double xMin = 0, xMax = 100;
    int xLabelsEvery = 2;
    double xTickStep = 10;
    double yMin = 0, yMax = 100;
    int yLabelsEvery = 2;
    double yTickStep = 10;
    bool showXAxis = true, showYAxis = true;
    bool grid = true;
    double xPerPixel = 1, yPerPixel = 1;
    int plotLeft = 0, plotBottom = 0;
    bool timeAxis = false;
    int xDecimals = 1, yDecimals = 1;
    int marginTop = 0, marginBottom = 0, marginRight = 0, marginLeft = 0;
    // False after a draw whose plot area had no width or height (then nothing is plotted).
    bool plotValid = false;
};

class HistoDiagram : public GraphAxes {
public:
    HistoDiagram();
    // Axes fitted to the histogram's values and counts, one line per pixel column, mean (red),
    // most frequent value (green) and the smoothed curve; r becomes the plot area.
    virtual RECT DrawHistogram(CDC* dc, RECT& r, Histogram* histogram);
};
