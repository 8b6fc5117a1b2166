#pragma once
// A shift list for the clock's tests with the week's one rule that matters here (a lone shift
// lasts 30 minutes or more and does not wrap), and an owner that notes the clock's messages.
#include <utility>
#include <vector>

#include "gui/controls/ShiftsStatic.h"
#include "gui/controls/testsupport/TouchFixture.h"

namespace shiftclock {

constexpr int kHandMinute = 2 * 1440 + 15 * 60;  // Wednesday 15:00

struct List : ShiftChartList {
    explicit List(std::vector<std::pair<int, int>> s) : shifts(std::move(s)) {}
    int GetCount() const override { return int(shifts.size()); }
    void GetShiftTimes(int i, int& start, int& stop) const override {
        start = shifts[size_t(i)].first, stop = shifts[size_t(i)].second;
    }
    bool Set(int i, int minute, bool rounding, bool start) {
        auto& s = shifts[size_t(i)];
        int& value = start ? s.first : s.second;
        const int old = value;
        value = rounding ? minute / 15 * 15 : minute;
        if (shifts.size() > 1 || s.second - s.first >= 30) return true;
        value = old;
        return false;
    }
    bool SetShiftStart(int i, int minute, bool rounding) override {
        return Set(i, minute, rounding, true);
    }
    bool SetShiftStop(int i, int minute, bool rounding) override {
        return Set(i, minute, rounding, false);
    }
    std::vector<std::pair<int, int>> shifts;
};

class Owner : public touchtest::Recorder {
public:
    LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
        if (message >= WM_SHIFT_SELECTED && message <= WM_SHIFT_DROPPED)
            notes.push_back({message, w, l});
        return Recorder::WindowProc(message, w, l);
    }
};

}  // namespace shiftclock
