/*
 * Keeps one ring of 150 slots for each of seven time ranges and enters every value in all seven.
 * For each ring, position_ is a fractional slot number and slotTime_ the time of the value that
 * opened that slot; both move only when a value opens a new slot, so elapsed time is counted from
 * there. Slots passed over without a value are cleared when the next value arrives, not by a
 * timer.
 */
#include "tessaro/core/statistics/Timeline.h"

#include <cmath>
#include <cstring>

#include "Base/TimeFunctions.h"

namespace {

constexpr int32_t kRangeSeconds[Timeline::kRanges] = {300, 900, 1800, 3600, 14400, 43200, 86400};
constexpr int64_t kUnitsPerSecond = 10000000;  // SYSTEMTIME differences count 100 ns

void ClearSlot(Timeline::Slot& slot) { std::memset(&slot, 0, sizeof slot); }

}  // namespace

Timeline::Timeline() { Clear(); }

Timeline::~Timeline() = default;

void Timeline::Clear() {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    for (int r = 0; r < kRanges; ++r) {
        for (Slot& slot : slots_[r]) ClearSlot(slot);
        position_[r] = 0.0;
        slotTime_[r] = now;
    }
    firstValue_ = 1;
}

void Timeline::Add(const SYSTEMTIME& time, double value, double secondValue, bool rejected,
                   int32_t bank, bool averaging) {
    // Start and last time are taken from the local clock, while the slots follow the time handed
    // in.
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    if (firstValue_) {
        startTime_ = now;
        firstValue_ = 0;
    }
    lastTime_ = now;
    // A reject on another bank still counts in its slot, but on no reason counter.
    const bool counts = rejected && bank >= 0 && bank < kBanks;

    for (int r = 0; r < kRanges; ++r) {
        const double length = kRangeSeconds[r];
        const double p = position_[r];
        // A value older than the open slot gives a negative difference, counts as 0 seconds and
        // lands in the open slot.
        const int64_t diff = SystemTimeDifference(slotTime_[r], time);
        const int64_t dt = diff > 0 ? diff / kUnitsPerSecond : 0;
        // For the 5-minute range a slot lasts 2 s: 660 s after position 0 gives x = 330, so
        // newSlot is 30 after two wraps.
        const double x = static_cast<double>(dt) * kSlots / length + p;
        const int64_t m = static_cast<int64_t>(std::floor(x));
        const int64_t oldSlot = static_cast<int64_t>(p);

        if (m == oldSlot) {
            Slot& slot = slots_[r][oldSlot];
            if (averaging) {
                const double n = slot.count + 1.0;
                slot.mean = (n - 1.0) / n * slot.mean + value / n;
                // Once negative, the second mean of a slot is left unchanged.
                if (slot.secondMean >= 0.0)
                    slot.secondMean = (n - 1.0) / n * slot.secondMean + secondValue / n;
            } else if (slot.count == 0) {
                slot.mean = value;
                slot.secondMean = secondValue;
            }
            ++slot.count;
            if (counts) ++slot.reasons[bank];
            continue;
        }

        const int64_t newSlot = m % kSlots;
        const double q = (x - static_cast<double>(m)) + static_cast<double>(newSlot);
        const int64_t wraps = m / kSlots;
        // Both cases mean more than a full turn since p, so every slot is out of date. One wrap
        // with p > q is less than a turn: from 140 to 160, only slots 141 to 149 and 0 to 9 are
        // cleared, and slot 10 is opened.
        if ((wraps > 1 && p > q) || (wraps >= 1 && p < q)) {
            for (Slot& slot : slots_[r]) ClearSlot(slot);
        } else {
            for (int64_t s = (oldSlot + 1) % kSlots; s != newSlot; s = (s + 1) % kSlots)
                ClearSlot(slots_[r][s]);
        }
        Slot& slot = slots_[r][newSlot];
        ClearSlot(slot);
        slot.count = 1;
        if (counts) slot.reasons[bank] = 1;
        slot.mean = value;
        slot.secondMean = secondValue;
        slotTime_[r] = time;
        position_[r] = q;
    }
}

int32_t Timeline::GetRangeSeconds(int32_t range) {
    return range >= 0 && range < kRanges ? kRangeSeconds[range] : 0;
}

SYSTEMTIME Timeline::GetEntry(int32_t range) const {
    return range >= 0 && range < kRanges ? slotTime_[range] : SYSTEMTIME{};
}

SYSTEMTIME Timeline::GetEntryTime(int32_t range) const {
    if (range < 0 || range >= kRanges) return SYSTEMTIME{};
    const uint64_t at = SystemTimeToUInt64(slotTime_[range]);
    const uint64_t length = static_cast<uint64_t>(kRangeSeconds[range]) * kUnitsPerSecond;
    SYSTEMTIME start{};
    // A slot time not later than the range length would underflow the unsigned subtraction, so the
    // zeroed time is returned instead.
    if (at > length) UInt64ToSystemTime(at - length, start);
    return start;
}

int32_t Timeline::GetMaxReasonCount(int32_t bank, int32_t range) const {
    if (bank < 0 || bank >= kBanks || range < 0 || range >= kRanges) return 0;
    int32_t most = 1;
    for (const Slot& slot : slots_[range])
        if (slot.reasons[bank] > most) most = slot.reasons[bank];
    return most;
}
