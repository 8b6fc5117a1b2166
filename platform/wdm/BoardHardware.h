#pragma once
// A board on the bus, as the driver host reaches it: configuration space, the resources
// the bus assigned, register access by bus address, its interrupt line and bus-master
// access to host memory. The host attaches a board to one driver at process start; a board
// that goes away tells the host, which removes the device.
#include <cstddef>
#include <cstdint>

#include "platform/wdm/Wdm.h"

namespace wdm {

// What the board sees of the host.
class BusHost {
public:
    virtual ~BusHost() = default;
    // Host memory at a bus address (common buffers), or null outside them.
    virtual void* HostMemory(uint64_t busAddress, size_t length) = 0;
    // The board asserts its interrupt line: the connected routine runs under the
    // interrupt's lock. False when no routine claimed it.
    virtual bool Interrupt(uint32_t vector) = 0;
    // The board is gone (surprise removal).
    virtual void BoardLost() = 0;
};

class BoardHardware {
public:
    virtual ~BoardHardware() = default;
    virtual void Attach(BusHost* host) = 0;  // null detaches
    virtual bool ReadConfig(uint32_t offset, void* buffer, uint32_t length) = 0;
    virtual ResourceList Resources() = 0;
    // Memory or port space, by the bus address of a range of Resources().
    virtual uint32_t Read32(uint64_t busAddress) = 0;
    virtual void Write32(uint64_t busAddress, uint32_t value) = 0;
    // 16-bit port access (a bridge's upper register half). A board without 16-bit ports
    // answers from its 32-bit registers.
    virtual uint16_t Read16(uint64_t busAddress) {
        return static_cast<uint16_t>(Read32(busAddress & ~uint64_t(3)) >> (8 * (busAddress & 2)));
    }
    virtual void Write16(uint64_t busAddress, uint16_t value) {
        const uint64_t word = busAddress & ~uint64_t(3);
        const unsigned shift = 8 * (busAddress & 2);
        const uint32_t old = Read32(word) & ~(0xFFFFu << shift);
        Write32(word, old | (uint32_t(value) << shift));
    }
};

// Entry point a board plug-in exports (extern "C"), taking its argument text.
using CreateBoardHardwareFn = BoardHardware* (*)(const char* arguments);
constexpr const char* kCreateBoardHardwareName = "CreateBoardHardware";

}  // namespace wdm
