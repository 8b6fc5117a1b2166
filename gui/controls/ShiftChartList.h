#pragma once
// The shifts the clock shows and moves (the lane's shift list).
class ShiftChartList {
public:
    virtual ~ShiftChartList() = default;
    virtual int GetCount() const = 0;
    virtual void GetShiftTimes(int position, int& start, int& stop) const = 0;
    // False, the old time kept, when the schedule would become invalid.
    virtual bool SetShiftStart(int position, int minute, bool rounding) = 0;
    virtual bool SetShiftStop(int position, int minute, bool rounding) = 0;
};
