/*
 * Turns timing values, photo-eye pulses and register reads into words, bit lists and log lines
 * without touching the board. Values are range-checked before a word is formed, and a pulse that
 * runs past the last belt position is split across the wrap. ShutterTestMonitor keeps state from
 * poll to poll: Start resets it, Observe takes each status word, AfterClear takes the status read
 * after a clear pulse, and StopLines reports the totals. It has no lock of its own, so callers
 * must serialize these calls.
 */
#include "tools/ZJWTest/ShutterWords.h"

#include <cstdio>

namespace zjw {
namespace {

struct Range {
    long lo, hi;
    long offset;  // added to the value in the word
};

// Gives the permitted range and the offset for a select; false for one that is not a timing value,
// such as kOutputs.
bool RangeOf(uint32_t select, Range& r) {
    switch (select) {
    case kShutter1Delay:
    case kShutter2Delay: r = {0, 16383, 1}; return true;
    case kShutter1Hold:
    case kShutter2Hold: r = {1, 16383, -1}; return true;  // 0 would send -1
    case kMaxPulse:
    case kLowerThreshold:
    case kUpperThreshold: r = {0, 65535, 0}; return true;
    case kBeltSimulation:
    case kPhotoEyeSimulation: r = {1, 65535, -1}; return true;
    default: return false;
    }
}

struct ShutterBits {
    const char* name;
    int error, open, closed, command;
};
// The index here is also the index into errors_ and flagged_. The A and B shutters of a pair share
// one command bit: 12 for the first pair, 13 for the second.
constexpr ShutterBits kBits[ShutterTestMonitor::kShutters] = {
        {"Shutter1A", 2, 1, 0, 12}, {"Shutter1B", 5, 4, 3, 12},
        {"Shutter2A", 8, 7, 6, 13}, {"Shutter2B", 11, 10, 9, 13}};

bool Bit(uint32_t word, int bit) { return (word >> bit) & 1; }

std::string Stamp(const std::tm& t, bool seconds) {
    char text[40];
    if (seconds)
        std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d, %2.2d:%2.2d:%2.2d", t.tm_mon + 1,
                      t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    else
        std::snprintf(text, sizeof text, "%2.2d/%2.2d/%4.4d, %2.2d:%2.2d", t.tm_mon + 1,
                      t.tm_mday, t.tm_year + 1900, t.tm_hour, t.tm_min);
    return text;
}

}  // namespace

bool SettingWord(uint32_t select, long value, uint32_t& word) {
    Range r;
    if (!RangeOf(select, r) || value < r.lo || value > r.hi) return false;
    // The range check guarantees that the sum is not negative before the cast: a hold of 500 goes
    // out as 499 and the smallest hold, 1, as 0.
    word = Word(select, uint32_t(value + r.offset));
    return true;
}

bool BuildPhotoEyeList(const PhotoEyePulse (&pulses)[3], std::bitset<kBeltPositions>& list,
                       std::vector<std::string>& log, std::string& error) {
    // Checking the pulses in a pass of their own is what leaves list and log untouched on failure.
    // A pulse not in use may hold out-of-range values.
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !pulses[i].use) continue;
        const char* wrong = pulses[i].start < 0 || pulses[i].start >= kBeltPositions ? "start"
                            : pulses[i].length < 0 || pulses[i].length >= kBeltPositions
                                    ? "length"
                                    : nullptr;
        if (wrong) {
            error = "PE Pulse " + std::to_string(i + 1) + " " + wrong + " out of range";
            return false;
        }
    }
    list.reset();
    for (int i = 0; i < 3; ++i) {
        if (i > 0 && !pulses[i].use) continue;
        const int start = int(pulses[i].start);
        int end = start + int(pulses[i].length);
        // Start 16000 with length 1000 gives 17000, which becomes 616: positions 16000 to 16383
        // and 0 to 615 are set, 1000 in all.
        if (end > kBeltPositions - 1) end -= kBeltPositions;
        char text[64];
        std::snprintf(text, sizeof text, "PEPulse %d start at: %d end at: %d", i + 1, start, end);
        log.push_back(text);
        // The end is exclusive, so a length of 0 sets nothing. Overlapping pulses simply merge.
        if (end >= start) {
            for (int p = start; p < end; ++p) list.set(size_t(p));
        } else {  // across the belt's wrap from 16383 to 0
            for (int p = start; p < kBeltPositions; ++p) list.set(size_t(p));
            for (int p = 0; p < end; ++p) list.set(size_t(p));
        }
    }
    return true;
}

uint32_t StatusFromRegisterB(uint32_t registerB, uint32_t status) {
    // The low 14 bits of B are the belt position, so they are shifted out. B = 0x4000 sets status
    // bit 0, and B = 0x10000000 sets status bit 22.
    status = (status & ~0x3FFFu) | ((registerB >> 14) & 0x3FFFu);
    return (status & ~(1u << 22)) | (((registerB >> 28) & 1u) << 22);
}

// A fresh object also has edge_ true, so a command that is already on at the first poll counts as
// a cycle.
void ShutterTestMonitor::Start() { *this = ShutterTestMonitor(); }

bool ShutterTestMonitor::Observe(uint32_t status, const std::tm& now,
                                 std::vector<std::string>& log) {
    // Bit 12 read as 0, 1, 1, 0, 1 over five polls counts two cycles.
    if (!Bit(status, 12)) {
        edge_ = true;
    } else if (edge_) {
        edge_ = false;
        ++cycles_;
    }
    bool any = false;
    for (int s = 0; s < kShutters; ++s) {
        const ShutterBits& b = kBits[s];
        // The flag makes a lasting error count once, however many polls see it. It can count again
        // after AfterClear has released the flag.
        if (Bit(status, b.error) && !flagged_[s]) {
            flagged_[s] = true;
            ++errors_[s];
            log.push_back(std::string(b.name) + " Error #" + std::to_string(errors_[s]) + ": " +
                          Stamp(now, true));
            char text[80];
            std::snprintf(text, sizeof text, "%s Status: Open:%d, Closed:%d, OpenCmd:%d", b.name,
                          int(Bit(status, b.open)), int(Bit(status, b.closed)),
                          int(Bit(status, b.command)));
            log.push_back(text);
        }
        any = any || flagged_[s];
    }
    return any;
}

void ShutterTestMonitor::AfterClear(uint32_t status, const std::tm& now,
                                    std::vector<std::string>& log) {
    for (int s = 0; s < kShutters; ++s) {
        // The count is not changed here, so the reset line carries the same number as the error
        // line it belongs to.
        if (!flagged_[s] || Bit(status, kBits[s].error)) continue;
        flagged_[s] = false;
        log.push_back(std::string(kBits[s].name) + " Error #" + std::to_string(errors_[s]) +
                      " resetted: " + Stamp(now, true));
    }
}

// Reads the counters without resetting them; they stay available until the next Start.
std::vector<std::string> ShutterTestMonitor::StopLines(const std::tm& now) const {
    std::vector<std::string> lines = {" ", "Shutter Test stopped: " + Stamp(now, false),
                                      "Num Initiated Cycles: " + std::to_string(cycles_)};
    for (int s = 0; s < kShutters; ++s)
        lines.push_back(std::string("Num ") + kBits[s].name + " Errors: " +
                        std::to_string(errors_[s]));
    lines.push_back(" ");
    return lines;
}

}  // namespace zjw
