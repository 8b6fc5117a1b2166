#pragma once
// The weekly shift schedule as the application shell switches it: while it is disabled the
// schedule does not switch products (the schedule itself comes with the shift panel).
class CShiftList {
public:
    // Enabled at construction when ProductSwitchMode is 1 (shifts).
    explicit CShiftList(bool enabled) : enabled_(enabled) {}
    virtual ~CShiftList() = default;
    bool IsEnabled() const { return enabled_; }
    void Enable(bool on) { enabled_ = on; }

private:
    bool enabled_;
};
