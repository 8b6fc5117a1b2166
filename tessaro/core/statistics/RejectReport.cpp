/*
 * Counts rejects per bank, keeps the latest ones in a ring and merges reasons by id. The position
 * marks the newest ring entry, and Clear restarts all three.
 */
#include "tessaro/core/statistics/RejectReport.h"

RejectReport::RejectReport() {
    Clear();
    for (Entry& entry : entries_) entry.bank = -1;
}

RejectReport::~RejectReport() = default;

void RejectReport::Clear() {
    for (int32_t& count : bankCounts_) count = 0;
    for (Entry& entry : entries_) entry = Entry{0, 0, SYSTEMTIME{}};
    position_ = 0;
    entriesInUse_ = 0;
    reasons_.clear();
}

void RejectReport::AddReject(int32_t bank, const SYSTEMTIME& time) {
    if (bank < 0 || bank >= kBanks) return;
    ++bankCounts_[bank];
    // The serial continues from the newest entry, so it is read before the position moves; after
    // Clear the first reject gets serial 1 in slot 1.
    const int32_t serial = entries_[position_].serial + 1;
    position_ = (position_ + 1) % kEntries;
    entries_[position_] = Entry{serial, bank, time};
    if (entriesInUse_ < kEntries) ++entriesInUse_;
}

void RejectReport::AddReason(const Reason& reason) {
    auto [it, inserted] = reasons_.emplace(reason.reasonId, reason);
    if (!inserted) {
        it->second.missingObjects = reason.missingObjects;
        it->second.objectCount += reason.objectCount;
    }
}
