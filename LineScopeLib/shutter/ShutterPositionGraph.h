#pragma once
// The shutter profile while it is recorded: the X-ray signal of every sample over the sample
// number, and one red marker per detected step. Values arrive on the detection worker; a new
// value repaints only the stretch between it and the previous one.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/ui/Wnd.h"
#include "util/GraphFrame.h"

class ShutterPositionGraph : public CWnd {
public:
    ShutterPositionGraph();
    // A child window in place of the placeholder's rectangle.
    BOOL CreateAt(CWnd* parent, const RECT& rect, UINT id);
    void SetXRange(int n);
    // From any thread.
    void Clear();
    void AddValue(int value);
    void AddMarker(int x, uint16_t value);

    size_t ValueCount() const;
    size_t MarkerCount() const;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC* dc) override;

private:
    // Collects the area to repaint; the GUI thread invalidates it (windows are its own).
    void Dirty(double x1, double y1, double x2, double y2);

    mutable std::mutex lock_;
    std::vector<int> values_;
    std::vector<int> markerX_;
    std::vector<uint16_t> markerValues_;
    GraphAxes axes_;
    int lastX_ = 0, lastY_ = 0;
    RECT dirty_{0, 0, 0, 0};
    bool dirtyPosted_ = false, eraseAll_ = false;
    HWND hwnd_ = nullptr;
};
