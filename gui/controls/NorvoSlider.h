#pragma once
// The touch slider: a track bar that draws itself (a bar with eleven ticks, a triangular thumb
// and the value in percent above it) and handles dragging itself, so a finger can take the thumb
// anywhere on the track. It reports value changes to its parent with WM_SLIDER_VALUE.
#include "gui/controls/AccessItem.h"
#include "platform/ui/Controls.h"

constexpr UINT WM_SLIDER_VALUE = WM_USER + 14;  // 1038

class CNorvoSlider : public CSliderCtrl, public CAccessItem {
public:
    CNorvoSlider();
    bool DrawsItself() const override { return true; }
    // The range 0..max; 100 shows whole percent, otherwise tenths (position / 10).
    void SetMaximum(int max);
    void SetPos(int pos);
    int GetMaximum() const { return maximum_; }
    bool IsDragging() const { return dragging_; }
    // "45 %" or "12.3 %".
    std::wstring ValueText() const;

private:
    bool PositionFromPoint(int x);
    void Paint();
    int maximum_ = 100;
    bool dragging_ = false;
};

// A placeholder for a touch scroll bar; it has no behaviour of its own.
class CNorvoScrollBar : public CStatic {
public:
    CNorvoScrollBar();
};
