#pragma once
// The numbered-event table as the event sink sees it: entries in order of priority (the first
// active entry is the one on screen). Read and changed only under EventLock().
#include <map>
#include <string>
#include <vector>

#include "Base/Trace.h"

struct EventEntry {
    int code = 0;
    int active = 0;
    int flags = 0;                       // of the last raise
    EventCallbackFn okAction = nullptr;  // with flag 0x80: the literal text
    EventCallbackFn retryAction = nullptr;
    EventCallbackFn cancelAction = nullptr;
    int value = 0;  // acknowledge time in seconds
    void* context = nullptr;
    std::wstring text;  // formatted message, at most 1023 characters
};

class EventTable {
public:
    virtual ~EventTable() = default;
    // The entry of the code; null when the table does not hold it.
    virtual EventEntry* Find(int code) = 0;
    // True when an active entry stands before this one.
    virtual bool HasActiveBefore(const EventEntry& entry) const = 0;
    // Index of the first active entry (the one on screen); -1 when none is active.
    virtual int FirstActiveIndex() const = 0;
    // The entry at that index; null outside the table.
    virtual EventEntry* At(int index) = 0;
    // A string resource (61000 + code for an event text, 3030 for the time-stamp format);
    // empty when missing.
    virtual std::wstring LoadText(int resourceId) const = 0;
};

// A table over a list of codes in order of priority, with texts set by resource id.
class OrderedEventTable : public EventTable {
public:
    explicit OrderedEventTable(const std::vector<int>& codes);
    void SetText(int resourceId, std::wstring text);
    EventEntry* Find(int code) override;
    bool HasActiveBefore(const EventEntry& entry) const override;
    int FirstActiveIndex() const override;
    EventEntry* At(int index) override;
    std::wstring LoadText(int resourceId) const override;
    const std::vector<EventEntry>& Entries() const { return entries_; }

private:
    std::vector<EventEntry> entries_;
    std::map<int, std::wstring> texts_;
};
