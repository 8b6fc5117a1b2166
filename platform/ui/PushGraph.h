#pragma once
// A scrolling line graph: value series that advance from right to left, one point per push,
// the oldest leaving at the left edge; a grid that moves with them and an optional label
// column with texts at its top and bottom.
#include <deque>
#include <string>
#include <vector>

#include "platform/ui/Wnd.h"

class C2DPushGraph : public CWnd {
public:
    C2DPushGraph() = default;
    // Takes the place of a dialog's placeholder control: its position, size, style (plus child
    // and visible), extended style and id; the placeholder is destroyed.
    BOOL CreateFromPlaceholder(CWnd* parent, UINT placeholderId);
    void ShowLabels(bool on);
    // A new series; pushes to an unknown id are dropped.
    void AddLine(UINT id, COLORREF colour, int penWidth);
    void SetValueRange(double minimum, double maximum);
    void SetTopLabel(const std::wstring& text);
    void SetBottomLabel(const std::wstring& text);
    void Push(double value, UINT id);
    // Scrolls and repaints.
    void Update();

    // What is drawn, for tests.
    static constexpr int kPointSpacing = 4;  // pixels between two points
    static constexpr int kLabelWidth = 40;
    // The area the series are drawn in (client coordinates).
    CRect PlotRect() const;
    // The row a value is drawn at; values outside the range at the nearest edge.
    int RowOf(double value) const;

protected:
    void OnPaint() override;

private:
    struct Line {
        UINT id;
        COLORREF colour;
        int width;
        std::deque<double> values;  // oldest first
    };
    std::vector<Line> lines_;
    double minimum_ = 0, maximum_ = 100;
    std::wstring top_, bottom_;
    bool labels_ = false;
    int shift_ = 0;  // the grid's phase, in points
};
