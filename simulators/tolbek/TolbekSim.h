#pragma once
// The simulated Kelmora detector behind our own "TolbekInterface" library. Tests reach it
// through the control object the library exports (TolbekSim_Control), found with dlsym on the
// very library the API loaded, so both talk to one simulator.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct TolbekWrite {
    int Mode;
    int Board;
    uint32_t Address;
    uint32_t Value;
};

struct TolbekSwitches {
    std::atomic<int> Boards{1};
    std::atomic<bool> NoBoards{false};          // no board answers
    // The boards come up without numbers: each answers as board 0 until it is given the next
    // number at 0x4200003C, one at a time; a numbered board then answers under its number.
    std::atomic<bool> Unnumbered{false};
    std::atomic<bool> BadHeader{false};         // system header without its mark
    std::atomic<bool> SupplyNeverGood{false};   // 1.8 V status never good
    std::atomic<bool> ZeroPacketSizes{false};   // 0x24F8 and 0x24FC read 0
    std::atomic<bool> FailConnect{false};       // TOLBEK_Connect fails
    std::atomic<int> UnknownKindBefore{-1};     // a packet of kind 7 before this frame
    std::atomic<int> ShortFrame{-1};            // this frame arrives cut short
    std::atomic<int> GoneAtFrame{-1};           // half of this frame, then the detector is gone
    std::atomic<int> CallbacksAfterStop{0};     // frames still sent after the stop request
    std::atomic<int> FrameIntervalUs{500};
    std::atomic<int> StallBeforeFrame{-1};      // the data thread waits here until released
    std::atomic<bool> Release{false};
    std::atomic<int> WriteDelayUs{0};           // each register write takes this long (a slow link)
};

// Pixel value the simulated detector sends at column x (of the full 1536) and row y of frame f.
inline uint16_t TolbekSimPixel(unsigned x, unsigned y, unsigned f) {
    return uint16_t((x * 3 + y * 5 + f * 7) & 0xFFF);
}

class TolbekSim {
public:
    virtual ~TolbekSim() = default;
    TolbekSwitches Switches;
    // Forgets every detector and call count; switches back to their defaults.
    virtual void Reset() = 0;
    // A register value for the detector at `address`, applied when it is connected.
    virtual void Preset(const std::string& address, int board, uint32_t reg, uint32_t value) = 0;
    // Also the board-numbering word 0x4200003C of a numbered board.
    virtual uint32_t Register(const std::string& address, int board, uint32_t reg) = 0;
    virtual std::vector<TolbekWrite> Writes(const std::string& address) = 0;
    virtual int Calls(const std::string& entry) = 0;
    // Data of the last general command `command` sent to `address`.
    virtual std::vector<uint8_t> CommandData(const std::string& address, uint32_t command) = 0;
    // The two records of the last TOLBEK_OpenDataCollection, raw.
    virtual std::vector<uint8_t> CollectionRecords(const std::string& address) = 0;
    // Callbacks made after TOLBEK_StopDataCollection of that detector.
    virtual int CallbacksAfterStopMade(const std::string& address) = 0;
    // True while the data thread of `address` runs.
    virtual bool Streaming(const std::string& address) = 0;
};

using TolbekSimControlFn = TolbekSim* (*)();
inline constexpr const char* kTolbekSimControl = "TolbekSim_Control";

}  // namespace sim
