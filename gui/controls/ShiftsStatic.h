#pragma once
// The shift clock: the week as one turn of a dial (Monday 00:00 at the top, clockwise), every
// shift of a lane a coloured ring sector; a tap selects a shift, the two handles of the
// selected one drag its start and stop in 15-minute steps, a red hand shows the local time.
// The parent hears WM_SHIFT_SELECTED, WM_SHIFT_DRAGGED and WM_SHIFT_DROPPED (wParam the shift).
#include <string>

#include "gui/controls/ShiftChartList.h"
#include "platform/ui/Controls.h"

constexpr UINT WM_SHIFT_SELECTED = WM_USER + 17;
constexpr UINT WM_SHIFT_DRAGGED = WM_USER + 18;
constexpr UINT WM_SHIFT_DROPPED = WM_USER + 19;

struct PolarPoint {
    float angle = 0;   // degrees clockwise from the top
    float radius = 0;  // of half the smaller client side
    static PolarPoint FromPoint(POINT p, const RECT& client);
    POINT ToPoint(const RECT& client) const;
};

class CShiftsStatic : public CStatic {
public:
    static constexpr UINT IDC_SHIFT_HANDLE = 3190;

    CShiftsStatic();
    bool DrawsItself() const override { return true; }
    // Not owned; null paints nothing.
    ShiftChartList* m_shifts = nullptr;
    int m_selected = -1;

    static std::wstring FormatWeekTime(int minute);
    // 0 none, 1 the selected shift's start handle, 2 its stop handle.
    int HitTestHandle(POINT p) const;
    void SelectAt(POINT p);
    // The pen width of the selected shift's arc.
    static float ArcWidth(int start, int stop);
    // The current minute of the week for the hand; tests set their own clock.
    void SetClock(int (*minuteNow)()) { clock_ = minuteNow; }

private:
    void Paint(CDC& dc);
    bool HasSelection() const;
    RECT GetHandleRect(int handle) const;
    int draggedStart_ = -1;
    int draggedStop_ = -1;
    int (*clock_)() = nullptr;
};
