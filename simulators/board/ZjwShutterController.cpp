/*
 * Decodes the words written to register A into outputs, timings and simulation pulses, and keeps
 * for each of two shutters a list of belt ranges in which it is open. Rises of the written or the
 * simulated photo eye add ranges, and the status is worked out from the forcing bits and those
 * ranges at the moment of a read. Time enters through Advance alone, so it has to run before an
 * access for the simulated belt to be current. While the simulation is on, its belt replaces the
 * encoder position passed in.
 */
#include "simulators/board/ZjwShutterController.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kClearList = 1u << 5, kPhotoEye = 1u << 23;
constexpr int kSimulatedFeedbackBit = 13;
constexpr int kClearanceReads = 3;
bool On(uint32_t word, int bit) { return (word >> bit) & 1u; }
}  // namespace

// A written belt pulse is at least 1 after decoding, so once select 10 has been written, output
// bit 13 alone turns the simulation on and off.
bool ZjwShutterController::Simulating() const { return On(outputs_, kSimulatedFeedbackBit) && beltPulseMs_ > 0; }

void ZjwShutterController::OpenWindows(uint64_t belt) {
    // With the initial delay 5000 and hold 500, a rise at belt 1000 opens [6000, 6500). Ranges
    // already listed keep their positions when the timings change later.
    for (int s = 0; s < 2; ++s) windows_[s].push_back({belt + delay_[s], belt + delay_[s] + hold_[s]});
}

void ZjwShutterController::DropPassedWindows(uint64_t belt) {
    for (auto& w : windows_) {
        // The end is exclusive, so a window ending exactly at this belt position is over.
        w.erase(std::remove_if(w.begin(), w.end(), [belt](const Window& x) { return x.to <= belt; }),
                w.end());
    }
}

void ZjwShutterController::Advance(int64_t nowNs) {
    if (!Simulating()) {
        // Forgetting the start makes the next simulation begin again at belt 0 with no eye rises
        // counted.
        simStartNs_ = -1;
        simEye_ = false;
        return;
    }
    if (simStartNs_ < 0) {
        simStartNs_ = nowNs;
        simBelt_ = 0;
        eyeRises_ = 0;
    }
    const int64_t elapsed = nowNs - simStartNs_;
    // One position takes an on and an off pulse: with a pulse of 5 ms the period is 10 ms, and 95
    // ms after the start the belt is at 9.
    const int64_t beltPeriod = 2 * int64_t(beltPulseMs_) * 1000000;
    simBelt_ = uint64_t(elapsed / beltPeriod);
    // No eye pulse has been written, and a zero period would divide by zero below.
    if (eyePulseMs_ == 0) return;
    const int64_t eyePeriod = 2 * int64_t(eyePulseMs_) * 1000000;
    // The eye rises at the start and every period after; each rise opens at the belt of its
    // time (only the last few when the board was not asked for a long time).
    const int64_t rises = elapsed / eyePeriod + 1;
    for (int64_t k = std::max(eyeRises_, rises - 4); k < rises; ++k)
        OpenWindows(uint64_t(k * eyePeriod / beltPeriod));
    eyeRises_ = rises;
    simEye_ = elapsed % eyePeriod < eyePeriod / 2;
    DropPassedWindows(simBelt_);
}

void ZjwShutterController::Write(uint32_t word, uint64_t encoder) {
    // Taken before the word is decoded, so a word that switches the simulation is still timed by
    // the belt in force when it arrived.
    const uint64_t belt = Belt(encoder);
    written_.push_back(word);
    select_ = word >> 28;
    const uint32_t data = word & 0x0FFFFFFF;
    switch (select_) {
    case 0: {
        // Only bits going from 0 to 1 count; a bit held on across several words acts once.
        const uint32_t rose = data & ~outputs_;
        outputs_ = data;
        if (rose & kPhotoEye) OpenWindows(belt);
        // Handled after the photo eye, so a word raising both bits leaves the lists empty.
        if (rose & kClearList) {
            for (auto& w : windows_) w.clear();
            clearanceReads_ = kClearanceReads;
        }
        // The error clear bits act by level, in each output word that has them set, unlike the two
        // bits above.
        for (int s = 0; s < 4; ++s)
            if (On(data, 8 + s) && !persistent_[s]) error_[s] = false;
        break;
    }
    case 1: delay_[0] = data - 1; break;  // sent as delay + 1
    case 2: hold_[0] = data + 1; break;   // sent as hold - 1
    case 3: delay_[1] = data - 1; break;
    case 4: hold_[1] = data + 1; break;
    case 10: beltPulseMs_ = data + 1; break;  // sent as the pulse - 1
    case 11: eyePulseMs_ = data + 1; break;
    default: break;
    }
    DropPassedWindows(belt);  // passed windows are done
}

bool ZjwShutterController::Open(int shutter, uint64_t belt) const {
    // Tested first, so closed wins when both forcing bits are set. Shutter 0 uses bits 0 and 1,
    // shutter 1 bits 2 and 3.
    if (On(outputs_, 2 * shutter + 1)) return false;  // forced closed
    if (On(outputs_, 2 * shutter)) return true;       // forced open
    return std::any_of(windows_[shutter].begin(), windows_[shutter].end(),
                       [belt](const Window& w) { return belt >= w.from && belt < w.to; });
}

uint32_t ZjwShutterController::Status(uint64_t belt) const {
    uint32_t status = 0;
    for (int s = 0; s < 4; ++s) {
        // The A and B halves of a shutter share one open state (0 and 1 give shutter 0, 2 and 3
        // give shutter 1) but have their own error bits.
        const bool open = Open(s / 2, belt);
        status |= uint32_t(!open) << (3 * s);      // closed
        status |= uint32_t(open) << (3 * s + 1);   // open
        status |= uint32_t(error_[s]) << (3 * s + 2);
    }
    status |= uint32_t(Open(0, belt)) << 12 | uint32_t(Open(1, belt)) << 13;
    status |= 1u << 15;  // belt speed within the thresholds
    status |= uint32_t(clearanceReads_ > 0) << 17;
    status |= uint32_t(On(outputs_, 23) || (Simulating() && simEye_)) << 22;
    status |= revision_ << 24;
    return status;
}

void ZjwShutterController::SetCodedPlates(int left, int right, bool leftParityError,
                                          bool rightParityError) {
    auto coded = [](int code, bool parityError) {
        const uint32_t c = uint32_t(code) & 0xFu;
        int ones = 0;
        for (int i = 0; i < 4; ++i) ones += (c >> i) & 1u;
        // Code 5 has two ones, so its parity bit is 1 and the result is 01011 in binary; a parity
        // error makes it 01010.
        const uint32_t parity = uint32_t((ones & 1) == 0) ^ uint32_t(parityError);  // odd
        return c << 1 | parity;
    };
    plates_ = coded(left, leftParityError) | coded(right, rightParityError) << 14;
}

uint32_t ZjwShutterController::ReadA(uint64_t encoder) {
    const uint64_t belt = Belt(encoder);
    // Returns before the countdown below, so reading the plates uses up none of the clearance
    // reads.
    if (select_ == 9) return 9u << 28 | plates_;
    const uint32_t word = select_ << 28 | Status(belt);
    // Counted down after the status was built, so the read that takes the count to zero still
    // reports bit 17.
    if (clearanceReads_ > 0) --clearanceReads_;
    return word;
}

uint32_t ZjwShutterController::ReadB(uint64_t encoder) {
    const uint64_t belt = Belt(encoder);
    const uint32_t status = Status(belt);
    // The belt is cut to 14 bits and wraps to 0 after 16383; the low 14 status bits follow it,
    // then the photo eye in bit 28.
    return uint32_t(belt & 0x3FFF) | (status & 0x3FFF) << 14 | ((status >> 22) & 1u) << 28;
}

void ZjwShutterController::InjectError(Shutter s, bool persistent) {
    error_[s] = true;
    // A later one-off error on the same half replaces a persistent one and can then be cleared.
    persistent_[s] = persistent;
}

void ZjwShutterController::ReleaseError(Shutter s) { persistent_[s] = false; }

}  // namespace sim
