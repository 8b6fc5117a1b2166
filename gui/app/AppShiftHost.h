#pragma once
// The shift schedule's view of the program: the core's records and lock, the document
// registry's setup switches and product runs, the machine's normalization, the repository
// and the trace-data feed.
#include "gui/services/ShiftList.h"

class AppShiftHost : public ShiftHost {
public:
    plat::CriticalSection* GetCoreLock() override;
    int GetLaneCount() override;
    ShiftRecord GetLane(int lane) override;
    int GetSetupCount(int lane) override;
    ShiftRecord GetSetup(int lane, int setup) override;
    int GetCurrentSetup(int lane) override;
    bool IsEditMode() override;
    bool SwitchSetup(int lane, int setup) override;
    int EndShiftRuns(int lane, int setup, int64_t begin, int64_t end, bool print) override;
    bool RequestNormalization() override;
    void AddEvent(const std::wstring& text) override;
    void SendEvent(int code, const std::wstring& text, int a, int b, int c) override;
};
