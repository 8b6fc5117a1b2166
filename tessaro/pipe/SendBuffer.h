#pragma once
// The trace feed's growable ring of record slots. Writers acquire an entry of a record's exact
// size under the buffer's lock and fill it; the sender sends the oldest record from its slot.
#include <cstddef>
#include <cstdint>

#include "platform/sync/Sync.h"

class SendBuffer {
public:
    static constexpr int64_t kSoftLimit = 64ll << 20;
    static constexpr int64_t kHardLimit = 128ll << 20;
    // 0: only a free slot; 1: a new slot while the total stays below the soft limit; 2: below
    // the hard limit.
    enum GrowthMode { NoGrowth = 0, SoftGrowth = 1, HardGrowth = 2 };

    SendBuffer();
    virtual ~SendBuffer();
    SendBuffer(const SendBuffer&) = delete;
    SendBuffer& operator=(const SendBuffer&) = delete;

    // Exactly size writable bytes, or null. Returns with the lock held either way: the caller
    // fills the entry, then calls Unlock.
    uint8_t* AcquireEntry(uint64_t size, int mode);
    void Lock() { lock_.Enter(); }
    void Unlock() { lock_.Leave(); }
    void Empty();  // drops every queued record; slots and memory stay

    // Under the lock: the oldest record, or null when empty.
    const uint8_t* Oldest(uint64_t* size) const;
    void FreeOldest();  // under the lock

    int SlotCount() const { return slotCount_; }
    int UsedCount() const { return usedCount_; }
    int64_t TotalBytes() const { return totalBytes_; }

private:
    struct Node {
        uint8_t* data = nullptr;
        uint64_t capacity = 0;
        uint64_t used = 0;  // 0: free
        Node* next = nullptr;
    };
    bool Resize(Node* node, uint64_t size);

    plat::CriticalSection lock_;
    Node* oldest_ = nullptr;
    Node* newest_ = nullptr;
    Node* first_ = nullptr;
    int slotCount_ = 0;
    int usedCount_ = 0;
    int64_t totalBytes_ = 0;
};
