#pragma once
// Rejects of a lane's reject statistic: counts per reject bank, the last 20 rejects with
// their time, and the reject reasons of the object images.
#include <cstdint>
#include <map>

#include "platform/time/Time.h"

class RejectReport {
public:
    static constexpr int kBanks = 4;
    static constexpr int kEntries = 20;

    struct Entry {
        int32_t serial;
        int32_t bank;
        SYSTEMTIME time;
    };
    struct Reason {
        int32_t reasonId;
        int32_t missingObjects;
        int32_t objectCount;
    };

    RejectReport();
    virtual ~RejectReport();

    void Clear();
    // One reject on bank 0 to 3 at that time.
    void AddReject(int32_t bank, const SYSTEMTIME& time);
    // A new reason id is taken over; for a known one the missing-objects value is replaced
    // and the object count added.
    void AddReason(const Reason& reason);

    int32_t GetBankCount(int32_t bank) const {
        return bank >= 0 && bank < kBanks ? bankCounts_[bank] : 0;
    }
    const Entry& GetEntry(int32_t i) const { return entries_[i]; }
    int32_t GetPosition() const { return position_; }
    int32_t GetEntriesInUse() const { return entriesInUse_; }
    const std::map<int32_t, Reason>& GetReasons() const { return reasons_; }

private:
    int32_t bankCounts_[kBanks];
    Entry entries_[kEntries];
    int32_t position_ = 0;
    int32_t entriesInUse_ = 0;
    std::map<int32_t, Reason> reasons_;
};
