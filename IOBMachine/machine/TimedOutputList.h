#pragma once
// Outputs switched at a later time: entries ordered by due time, each switched by a
// one-shot timer that is armed for the first entry only. One list exists for the whole
// process, with its own re-entrant lock (the timer callback arms while holding it).
#include <cstdint>
#include <list>

#include "platform/sync/Sync.h"

class TimedOutputList {
public:
    using SwitchFn = void (*)(int output, bool on);

    struct Entry {
        uint64_t due;  // 100-ns units since 1601-01-01 UTC
        int output;    // 1..4
        int timerId;   // 0 when no timer runs for it
        bool on;
    };

    explicit TimedOutputList(SwitchFn switchOutput);
    ~TimedOutputList();
    TimedOutputList(const TimedOutputList&) = delete;
    TimedOutputList& operator=(const TimedOutputList&) = delete;

    // The process's list; it switches through the machine's reserved outputs.
    static TimedOutputList& Instance();
    // System time now, in the unit of the due times.
    static uint64_t Now();

    plat::CriticalSection& Lock() { return lock_; }
    // Before the first entry due later; equal due times keep their order.
    void Insert(uint64_t due, int output, bool on);
    // Switches what is due and starts the timer for the next entry.
    void ArmNext();
    // Kills the first entry's timer and empties the list.
    void Clear();
    size_t Size();

private:
    void OnTimer(int id);

    SwitchFn switch_;
    plat::CriticalSection lock_;
    std::list<Entry> entries_;

    // Killing a timer never waits for its callback, which then finds no entry with its id.
    // Last member: its thread ends before the list goes.
    plat::CallbackTimers timers_{[this](int id) { OnTimer(id); }};
};
