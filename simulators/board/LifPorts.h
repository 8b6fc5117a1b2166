#pragma once
// The detector boards on the 16 ports of a board's line interface, as both simulated board
// generations carry them: they take the LIF commands of the enabled ports (gain protection,
// gain programming bit by bit, status mode) and deliver a line's values port by port. Not
// locked: the board calls it under its own lock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simulators/board/LineClock.h"

namespace sim {

class LifPorts {
public:
    static constexpr int kPorts = 16;
    static constexpr int kMaxBoardsPerPort = 16;
    // Bits 12 and 13 (gain protect and down flag) come from the state.
    static constexpr uint32_t kDefaultStatus = 0xC001 | (1u << 10) | (2u << 8) | (0x15u << 1);

    LifPorts(const int* boardsPerPort, uint32_t boardStatus);

    // A write of the LIF command register: bits 0-3 the command, bit 16 + n enables port n.
    void Command(uint32_t registerValue);
    // Fills `count` values from the ports in order; port n gives (channel register n AND
    // 0xFFF) + 2 values: 0x7FFF without boards, status words in status mode, else the pixels.
    void FillLine(uint16_t* values, size_t count, const uint32_t* channelRegisters,
                  const PixelModel& pixels, bool xrays) const;
    void SetBoards(int port, int boards);

    const std::vector<uint32_t>& CommandLog() const { return commands_; }
    void ClearCommandLog() { commands_.clear(); }
    // Gain bits a port's boards received, one byte per value in shift order (bit p: pass p).
    std::vector<uint8_t> GainBits(int port) const;
    bool GainProtected(int port) const;

private:
    struct Port {
        int boards = 0;
        bool locked = true;
        uint8_t recent[10] = {};
        int recentCount = 0;
        bool statusMode = false;
        // Gain programming: preamble progress, pass, value index.
        int preamble = 0;
        bool programming = false;
        int pass = 0;
        size_t value = 0;
        int pendingBit = -1;
        int pendingEnd = 0;
        std::vector<uint8_t> gains;
        int downFlag = 0;
    };
    static void Take(Port& port, uint8_t command);

    uint32_t status_;
    Port ports_[kPorts];
    std::vector<uint32_t> commands_;
};

}  // namespace sim
