#pragma once
// The lockable reject bin: a reserved output unlocks its door for a limited time, a door
// contact on a configurable input supervises it. Opening it without permission, or leaving
// it open after the time, raises the bin alarm (event 261), makes the fault lamp blink and,
// when configured, stops the conveyor.
#include <atomic>
#include <cstdint>
#include <string>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class IniFile;
class IOBTavo;
class Machine;

class RejectBinLock : public IniObserver {
public:
    // `name`: the settings file; `machine`: the facade whose inputs, lamp and conveyor
    // stop it uses.
    RejectBinLock(const std::wstring& name, Machine* machine);
    virtual ~RejectBinLock();
    RejectBinLock(const RejectBinLock&) = delete;
    RejectBinLock& operator=(const RejectBinLock&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;
    virtual void ReadSettings();

    bool IsBinOpen();
    bool IsLockOutputOn();
    void Unlock();
    int GetRemainingOpenTime() const { return remainingOpenTime_; }
    bool IsAlarmRaised() const { return alarmRaised_; }

    // 1: the bin opened (input fell), 0: it closed.
    void OnInputTrigger(int trigger);
    void OnTimer();

protected:
    // The 1 s timer; false when it could not be started. The door contact settles for
    // SettleMs after the lock closed.
    virtual bool StartTimer();
    virtual void StopTimer();
    virtual uint32_t SettleMs() const { return 500; }

private:
    void RaiseAlarm(const char* warning);
    void EndAlarm();
    void Connect();
    void Disconnect();

    Machine* machine_;
    IOBTavo* board_ = nullptr;
    IniFile* ini_ = nullptr;
    std::wstring name_;
    bool verbose_ = false;
    int lockOutput_ = 1;
    int binOpenInput_ = 4;
    int maxOpenTime_ = 30;
    bool conveyorStopOnError_ = true;
    std::atomic<int> remainingOpenTime_{-1};
    std::atomic<bool> alarmRaised_{false};
    std::atomic<bool> unlocked_{false};
    uint64_t connection_ = 0;
    plat::CriticalSection lock_;
    plat::Timer timer_;
};
