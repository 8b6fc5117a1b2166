#pragma once
// Averages of a value over seven time ranges (5 minutes to 24 hours), 150 slots per range,
// with a reject counter per reject bank in every slot.
#include <cstdint>

#include "platform/time/Time.h"

class Timeline {
public:
    static constexpr int kRanges = 7;
    static constexpr int kSlots = 150;
    static constexpr int kBanks = 4;

    struct Slot {
        double mean;
        double secondMean;
        int32_t count;
        int32_t reasons[kBanks];  // rejects per reject bank
    };

    Timeline();
    virtual ~Timeline();

    // Every slot zeroed, positions 0, slot times now (local time).
    void Clear();
    // rejected products count on their bank (0 to 3); with averaging a slot holds the mean
    // of its values, without it the first value of the slot.
    void Add(const SYSTEMTIME& time, double value, double secondValue, bool rejected, int32_t bank,
             bool averaging);

    // Length of the range in seconds; 0 for another index.
    static int32_t GetRangeSeconds(int32_t range);
    // The time of the value that opened the current slot of the range.
    SYSTEMTIME GetEntry(int32_t range) const;
    // The start of the period that the range shows: slot time minus the range length.
    SYSTEMTIME GetEntryTime(int32_t range) const;
    // Largest counter of the bank over the range's slots, at least 1; 0 for a bank above 3.
    int32_t GetMaxReasonCount(int32_t bank, int32_t range) const;

    const Slot& GetSlot(int32_t range, int32_t slot) const { return slots_[range][slot]; }
    double GetPosition(int32_t range) const { return position_[range]; }
    const SYSTEMTIME& GetStartTime() const { return startTime_; }
    const SYSTEMTIME& GetLastTime() const { return lastTime_; }

private:
    SYSTEMTIME startTime_{};
    SYSTEMTIME lastTime_{};
    uint8_t firstValue_ = 1;
    Slot slots_[kRanges][kSlots];
    double position_[kRanges];
    SYSTEMTIME slotTime_[kRanges];
};
