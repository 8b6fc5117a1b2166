#include "simulators/board/ZjwShutterController.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint32_t kClearList = 1u << 5, kPhotoEye = 1u << 23;
constexpr int kClearanceReads = 3;
bool On(uint32_t word, int bit) { return (word >> bit) & 1u; }
}  // namespace

void ZjwShutterController::Write(uint32_t word, uint64_t belt) {
    written_.push_back(word);
    select_ = word >> 28;
    const uint32_t data = word & 0x0FFFFFFF;
    switch (select_) {
    case 0: {
        const uint32_t rose = data & ~outputs_;
        outputs_ = data;
        if (rose & kPhotoEye)
            for (int s = 0; s < 2; ++s)
                windows_[s].push_back({belt + delay_[s], belt + delay_[s] + hold_[s]});
        if (rose & kClearList) {
            for (auto& w : windows_) w.clear();
            clearanceReads_ = kClearanceReads;
        }
        for (int s = 0; s < 4; ++s)
            if (On(data, 8 + s) && !persistent_[s]) error_[s] = false;
        break;
    }
    case 1: delay_[0] = data - 1; break;  // sent as delay + 1
    case 2: hold_[0] = data + 1; break;   // sent as hold - 1
    case 3: delay_[1] = data - 1; break;
    case 4: hold_[1] = data + 1; break;
    default: break;
    }
    for (auto& w : windows_) {  // passed windows are done
        w.erase(std::remove_if(w.begin(), w.end(), [belt](const Window& x) { return x.to <= belt; }),
                w.end());
    }
}

bool ZjwShutterController::Open(int shutter, uint64_t belt) const {
    if (On(outputs_, 2 * shutter + 1)) return false;  // forced closed
    if (On(outputs_, 2 * shutter)) return true;       // forced open
    return std::any_of(windows_[shutter].begin(), windows_[shutter].end(),
                       [belt](const Window& w) { return belt >= w.from && belt < w.to; });
}

uint32_t ZjwShutterController::Status(uint64_t belt) const {
    uint32_t status = 0;
    for (int s = 0; s < 4; ++s) {
        const bool open = Open(s / 2, belt);
        status |= uint32_t(!open) << (3 * s);      // closed
        status |= uint32_t(open) << (3 * s + 1);   // open
        status |= uint32_t(error_[s]) << (3 * s + 2);
    }
    status |= uint32_t(Open(0, belt)) << 12 | uint32_t(Open(1, belt)) << 13;
    status |= 1u << 15;  // belt speed within the thresholds
    status |= uint32_t(clearanceReads_ > 0) << 17;
    status |= uint32_t(On(outputs_, 23)) << 22;
    status |= revision_ << 24;
    return status;
}

void ZjwShutterController::SetCodedPlates(int left, int right, bool leftParityError,
                                          bool rightParityError) {
    auto coded = [](int code, bool parityError) {
        const uint32_t c = uint32_t(code) & 0xFu;
        int ones = 0;
        for (int i = 0; i < 4; ++i) ones += (c >> i) & 1u;
        const uint32_t parity = uint32_t((ones & 1) == 0) ^ uint32_t(parityError);  // odd
        return c << 1 | parity;
    };
    plates_ = coded(left, leftParityError) | coded(right, rightParityError) << 14;
}

uint32_t ZjwShutterController::ReadA(uint64_t belt) {
    if (select_ == 9) return 9u << 28 | plates_;
    const uint32_t word = select_ << 28 | Status(belt);
    if (clearanceReads_ > 0) --clearanceReads_;
    return word;
}

uint32_t ZjwShutterController::ReadB(uint64_t belt) {
    const uint32_t status = Status(belt);
    return uint32_t(belt & 0x3FFF) | (status & 0x3FFF) << 14 | ((status >> 22) & 1u) << 28;
}

void ZjwShutterController::InjectError(Shutter s, bool persistent) {
    error_[s] = true;
    persistent_[s] = persistent;
}

void ZjwShutterController::ReleaseError(Shutter s) { persistent_[s] = false; }

}  // namespace sim
