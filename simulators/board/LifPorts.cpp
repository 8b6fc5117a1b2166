/*
 * Decodes the commands of each enabled port with a small state machine and builds a line's values
 * from the resulting port states. A command first goes through the lock and status checks, then
 * either advances a gain programming run or the preamble that starts one. Filling a line only
 * reads that state, so the line shows whatever the last command left behind.
 */
#include "simulators/board/LifPorts.h"

#include <algorithm>
#include <cstring>

#include "XP-Driver/KXTavoDll/GainProtection.h"

namespace sim {

namespace {

// The gain programming preamble; the sixth command is the filter choice, 15 or 4.
constexpr uint8_t kPreamble[8] = {0, 4, 14, 15, 6, 15, 13, 15};

}  // namespace

LifPorts::LifPorts(const int* boardsPerPort, uint32_t boardStatus) : status_(boardStatus) {
    for (int p = 0; p < kPorts; ++p) SetBoards(p, boardsPerPort ? boardsPerPort[p] : 0);
}

void LifPorts::SetBoards(int port, int boards) {
    if (port >= 0 && port < kPorts) ports_[port].boards = std::clamp(boards, 0, kMaxBoardsPerPort);
}

void LifPorts::Command(uint32_t registerValue) {
    commands_.push_back(registerValue);
    for (int p = 0; p < kPorts; ++p) {
        if (registerValue & (1u << (16 + p)))
            Take(ports_[p], static_cast<uint8_t>(registerValue & 0xF));
    }
}

void LifPorts::Take(Port& port, uint8_t c) {
    std::memmove(port.recent, port.recent + 1, sizeof port.recent - 1);
    port.recent[9] = c;
    port.recentCount = std::min(port.recentCount + 1, 10);
    // The lock changes only when the last ten commands match a sequence exactly. The window
    // slides, so other commands before the sequence make no difference.
    if (port.recentCount == 10) {
        if (std::equal(port.recent, port.recent + 10, gainprotection::kUnlock)) port.locked = false;
        if (std::equal(port.recent, port.recent + 10, gainprotection::kLock)) port.locked = true;
    }
    port.statusMode = c == 4;
    if (port.programming) {
        // A bit or an end mark counts only once a 15 follows it; another command there ends the
        // run and keeps the bits stored so far.
        if (port.pendingBit >= 0 || port.pendingEnd) {
            if (c != 15) {
                port.programming = false;
            } else if (port.pendingEnd) {
                port.pendingEnd = 0;
                port.value = 0;
                if (++port.pass == 8) port.programming = false;
            } else {
                // While locked, the passes are followed but nothing is stored. Pass p sets bit p:
                // a value given 1 in passes 0 and 2 and 0 in the others ends as 5.
                if (!port.locked) {
                    if (port.gains.size() <= port.value) port.gains.resize(port.value + 1, 0);
                    port.gains[port.value] |= static_cast<uint8_t>(port.pendingBit << port.pass);
                }
                ++port.value;
                port.pendingBit = -1;
            }
        } else if (c == 5 || c == 4) {
            port.pendingBit = c == 5 ? 1 : 0;
        } else if (c == 12) {
            port.pendingEnd = 1;
        } else {
            port.programming = false;
        }
        return;
    }
    const bool expected = c == kPreamble[port.preamble] || (port.preamble == 5 && c == 4);
    // A wrong command that is itself 0 may open a new preamble, so it counts as the first step.
    port.preamble = expected ? port.preamble + 1 : (c == 0 ? 1 : 0);
    if (port.preamble == 8) {
        port.preamble = 0;
        port.programming = true;
        port.pass = 0;
        port.value = 0;
        port.pendingBit = -1;
        port.pendingEnd = 0;
        if (!port.locked) port.gains.clear();
    }
}

void LifPorts::FillLine(uint16_t* values, size_t count, const uint32_t* channelRegisters,
                        const PixelModel& pixels, bool xrays) const {
    size_t i = 0;
    for (int p = 0; p < kPorts && i < count; ++p) {
        const Port& port = ports_[p];
        // A register of 318 gives 320 values, five boards of 64; the cap keeps the last port
        // inside the line.
        const size_t n = std::min<size_t>((channelRegisters[p] & 0xFFF) + 2, count - i);
        if (port.boards == 0) {
            std::fill_n(values + i, n, uint16_t(0x7FFF));
        } else if (port.statusMode) {
            const uint32_t status =
                    status_ | (port.locked ? 1u << 12 : 0) | (uint32_t(port.downFlag) << 13);
            std::fill_n(values + i, n, static_cast<uint16_t>(status));
        } else {
            // The index is that of the whole line, so the pixel pattern and the covered range run
            // on across ports.
            for (size_t j = 0; j < n; ++j) values[i + j] = pixels.Value(i + j, xrays);
        }
        i += n;
    }
    std::fill(values + i, values + count, uint16_t(0));
}

std::vector<uint8_t> LifPorts::GainBits(int port) const {
    return port >= 0 && port < kPorts ? ports_[port].gains : std::vector<uint8_t>();
}

bool LifPorts::GainProtected(int port) const {
    return port >= 0 && port < kPorts && ports_[port].locked;
}

}  // namespace sim
