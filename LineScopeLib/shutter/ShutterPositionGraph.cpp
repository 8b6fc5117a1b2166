/*
 * Draws the growing signal curve and its markers while other threads feed it. Writers append data
 * under one mutex, merge the touched pixels into a pending rectangle and post a message; the
 * window's thread takes that rectangle, invalidates it and paints from the same data under the
 * same mutex. The window handle is published once the window exists and withdrawn at WM_DESTROY;
 * without it, data is still stored but nothing is posted.
 */
#include "LineScopeLib/shutter/ShutterPositionGraph.h"

#include <algorithm>

#include "platform/ui/Dc.h"

namespace {
constexpr UINT kGraphDirty = WM_APP + 0x81;
constexpr int kMarkerHalf = 5000;
}  // namespace

ShutterPositionGraph::ShutterPositionGraph() {
    axes_.title = L"X-Ray Signal / Shutter Position";
    axes_.xCaption = L"Shutter Position";
    axes_.yCaption = L"X-Ray Signal";
    axes_.captionSize = 9;
    axes_.tickLabelSize = 8;
    axes_.SetRangeX(0, 1000, 500, 10);
    axes_.SetRangeY(0, 65536, 16384, 8);
}

BOOL ShutterPositionGraph::CreateAt(CWnd* parent, const RECT& rect, UINT id) {
    if (!CreateEx(0, L"", WS_CHILD | WS_VISIBLE, rect, parent, id)) return 0;
    std::lock_guard<std::mutex> hold(lock_);
    hwnd_ = GetSafeHwnd();
    return 1;
}

void ShutterPositionGraph::SetXRange(int n) {
    std::lock_guard<std::mutex> hold(lock_);
    axes_.SetRangeX(0, n, n / 5.0, 10);
}

size_t ShutterPositionGraph::ValueCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return values_.size();
}

size_t ShutterPositionGraph::MarkerCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return markerX_.size();
}

void ShutterPositionGraph::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    values_.clear();
    markerX_.clear();
    markerValues_.clear();
    lastX_ = lastY_ = 0;
    // Overrides a partial rectangle collected earlier, since the old curve may have covered the
    // whole plot.
    eraseAll_ = true;
    if (hwnd_ && !dirtyPosted_) dirtyPosted_ = ::PostMessage(hwnd_, kGraphDirty, 0, 0) != 0;
}

// Under the lock.
void ShutterPositionGraph::Dirty(double x1, double y1, double x2, double y2) {
    // DataToPixel overwrites its arguments, so the corners are pixels from here on. The two-pixel
    // margin absorbs the truncation and keeps a flat or vertical stretch from giving an empty
    // rectangle.
    axes_.DataToPixel(x1, y1);
    axes_.DataToPixel(x2, y2);
    const RECT r{int(std::min(x1, x2)) - 2, int(std::min(y1, y2)) - 2, int(std::max(x1, x2)) + 2,
                 int(std::max(y1, y2)) + 2};
    if (dirty_.right <= dirty_.left) {
        dirty_ = r;
    } else {
        dirty_.left = std::min(dirty_.left, r.left), dirty_.top = std::min(dirty_.top, r.top);
        dirty_.right = std::max(dirty_.right, r.right);
        dirty_.bottom = std::max(dirty_.bottom, r.bottom);
    }
    // One pending message serves all values that arrive before it is handled. If the post fails
    // the flag stays false, so the next value tries again.
    if (hwnd_ && !dirtyPosted_) dirtyPosted_ = ::PostMessage(hwnd_, kGraphDirty, 0, 0) != 0;
}

void ShutterPositionGraph::AddValue(int value) {
    std::lock_guard<std::mutex> hold(lock_);
    values_.push_back(value);
    const int x = int(values_.size()) - 1;
    if (values_.size() >= 2) Dirty(lastX_, lastY_, x, value);
    lastX_ = x, lastY_ = value;
}

void ShutterPositionGraph::AddMarker(int x, uint16_t value) {
    std::lock_guard<std::mutex> hold(lock_);
    markerX_.push_back(x);
    markerValues_.push_back(value);
    // The marker is clipped to the 16-bit range: a value of 2000 spans 0 to 7000.
    Dirty(x, std::max(int(value) - kMarkerHalf, 0), x, std::min(int(value) + kMarkerHalf, 65535));
}

BOOL ShutterPositionGraph::OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(&r);
    dc->FillSolidRect(&r, RGB(255, 255, 255));
    return 1;
}

void ShutterPositionGraph::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, RGB(255, 255, 255));
    // Held through the whole drawing, because a push_back from the worker could move the vectors
    // being read.
    std::lock_guard<std::mutex> hold(lock_);
    RECT plot = r;
    axes_.Draw(&dc, plot);
    if (!values_.empty()) {
        axes_.MoveTo(&dc, 0, values_[0]);
        for (size_t i = 1; i < values_.size(); ++i) axes_.LineTo(&dc, double(i), values_[i]);
    }
    CPen red(PS_SOLID, 1, RGB(255, 0, 0));
    CPen* old = dc.SelectObject(&red);
    for (size_t i = 0; i < markerX_.size(); ++i) {
        axes_.MoveTo(&dc, markerX_[i], std::max(int(markerValues_[i]) - kMarkerHalf, 0));
        axes_.LineTo(&dc, markerX_[i], std::min(int(markerValues_[i]) + kMarkerHalf, 65535));
    }
    // The pen must leave the device context before its destructor runs.
    dc.SelectObject(old);
}

LRESULT ShutterPositionGraph::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kGraphDirty) {
        RECT dirty;
        bool all;
        {
            // Rectangle and flags are taken and reset in one step, so a value added afterwards
            // posts a message of its own.
            std::lock_guard<std::mutex> hold(lock_);
            dirty = dirty_;
            all = eraseAll_;
            dirty_ = RECT{0, 0, 0, 0};
            eraseAll_ = dirtyPosted_ = false;
        }
        if (all)
            Invalidate(1);
        else if (dirty.right > dirty.left)
            InvalidateRect(&dirty, 0);
        return 0;
    }
    if (message == WM_DESTROY) {
        std::lock_guard<std::mutex> hold(lock_);
        hwnd_ = nullptr;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}
