/*
 * Keeps outputs waiting in a sorted list and switches them when due. Insert only places an entry;
 * ArmNext has to follow, which switches what is due and starts a timer for the new first entry.
 * OnTimer switches the entry of its timer and calls ArmNext for the rest. The switch function runs
 * with the list's lock held.
 */
#include "IOBMachine/machine/TimedOutputList.h"

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "platform/time/Time.h"

TimedOutputList::TimedOutputList(SwitchFn switchOutput) : switch_(switchOutput) {}

TimedOutputList::~TimedOutputList() = default;

TimedOutputList& TimedOutputList::Instance() {
    // Lives until the process ends; its timer thread may still be waiting then.
    static TimedOutputList* list = new TimedOutputList(&IOBMachine::SwitchTimedOutput);
    return *list;
}

uint64_t TimedOutputList::Now() {
    FILETIME ft;
    plat::GetSystemTimeAsFileTime(ft);
    return plat::FileTimeToUInt64(ft);
}

void TimedOutputList::Insert(uint64_t due, int output, bool on) {
    plat::CriticalSectionLock guard(lock_);
    auto it = entries_.begin();
    while (it != entries_.end() && it->due <= due) ++it;
    entries_.insert(it, Entry{due, output, 0, on});
}

void TimedOutputList::ArmNext() {
    plat::CriticalSectionLock guard(lock_);
    if (entries_.empty() || entries_.front().timerId != 0) return;
    // The first entry has no timer, so one still running belongs to an entry that has been
    // overtaken by an earlier one.
    for (Entry& e : entries_) {
        if (e.timerId != 0) {
            timers_.Kill(e.timerId);
            e.timerId = 0;
        }
    }
    while (!entries_.empty()) {
        Entry& first = entries_.front();
        const uint64_t now = Now();
        if (first.due > now) {
            // 10000 units make a millisecond and the rest is cut: 25000 units become 2 ms, so the
            // timer can be set up to a millisecond short.
            const uint64_t ms = (first.due - now) / 10000;
            const int id = timers_.Set(static_cast<uint32_t>(ms > 0xFFFFFFFEu ? 0xFFFFFFFEu : ms));
            if (id != 0) {
                first.timerId = id;
                return;
            }
            // Without a timer the entry would never be switched; switching it now keeps an
            // output from staying on for good.
            TraceText("ERROR: TimedOutputList: Could not start timer, switching output at once!");
        }
        // Copied, because pop_front destroys what first refers to.
        const Entry due = first;
        entries_.pop_front();
        switch_(due.output, due.on);
    }
}

void TimedOutputList::OnTimer(int id) {
    plat::CriticalSectionLock guard(lock_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->timerId != id) continue;
        const Entry due = *it;
        // Erased before ArmNext, which looks at the front to pick the next timer.
        entries_.erase(it);
        switch_(due.output, due.on);
        ArmNext();
        return;
    }
}

void TimedOutputList::Clear() {
    plat::CriticalSectionLock guard(lock_);
    if (!entries_.empty() && entries_.front().timerId != 0) timers_.Kill(entries_.front().timerId);
    entries_.clear();
}

size_t TimedOutputList::Size() {
    plat::CriticalSectionLock guard(lock_);
    return entries_.size();
}
