#pragma once
// What the shutter control board test writes and reads, without the board: register A words
// of the timing values, the photo-eye simulation list, the status word from register B and
// the automatic test's cycle and error bookkeeping. The dialog and its polling thread use
// these under the dialog's register lock.
#include <bitset>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "XP-Driver/KXTavoDll/TavoIfc.h"

namespace zjw {

// Register A selects (bits 28 to 31).
enum Select : uint32_t {
    kOutputs = 0, kShutter1Delay = 1, kShutter1Hold = 2, kShutter2Delay = 3, kShutter2Hold = 4,
    kMaxPulse = 5, kLowerThreshold = 7, kUpperThreshold = 8, kBeltSimulation = 10,
    kPhotoEyeSimulation = 11,
};

constexpr int kBeltPositions = 16384;
constexpr uint32_t kBeltMask = 0x3FFF;

constexpr uint32_t Word(uint32_t select, uint32_t data) {
    return TavoIfc::RegisterAWord(select, data);
}

// The register A word of a timing value with its range check: delays are sent plus 1, holds
// and simulation pulses minus 1. False (nothing to write) out of range, and for a hold of 0,
// whose minus 1 would reach into the select bits.
bool SettingWord(uint32_t select, long value, uint32_t& word);

struct PhotoEyePulse {
    long start = 0;   // 0..16383
    long length = 0;  // 0..16383
    bool use = true;
};
// Builds the list from the pulses in use (pulse 1 always) and returns the log lines
// ("PEPulse n start at: %d end at: %d"); false with `error` naming the value out of range,
// the list unchanged.
bool BuildPhotoEyeList(const PhotoEyePulse (&pulses)[3], std::bitset<kBeltPositions>& list,
                       std::vector<std::string>& log, std::string& error);

// The status word after a register B read: B's bits 14 to 27 become status bits 0 to 13 and
// B's bit 28 status bit 22; the other status bits stay.
uint32_t StatusFromRegisterB(uint32_t registerB, uint32_t status);

// The automatic test's bookkeeping over the status word, poll by poll.
class ShutterTestMonitor {
public:
    static constexpr int kShutters = 4;  // 1A, 1B, 2A, 2B
    void Start();
    // Counts a cycle on each rise of the open command (status bit 12) and notes every new
    // shutter error; true while any error is flagged (the caller then pulses the clear bits
    // and reads register A again).
    bool Observe(uint32_t status, const std::tm& now, std::vector<std::string>& log);
    // After the clear: a flagged error whose bit has gone is logged as reset.
    void AfterClear(uint32_t status, const std::tm& now, std::vector<std::string>& log);
    // The lines of a stopped test.
    std::vector<std::string> StopLines(const std::tm& now) const;
    int Cycles() const { return cycles_; }
    int Errors(int shutter) const { return errors_[shutter]; }

private:
    int cycles_ = 0;
    bool edge_ = true;
    int errors_[kShutters] = {};
    bool flagged_[kShutters] = {};
};

}  // namespace zjw
