#pragma once
// Internal to platform/wdm: the bus side of the frame that the kernel-shaped functions of
// Wdm.h reach through the physical device object or the process's current bus.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wdm/BoardHardware.h"
#include "platform/wdm/Wdm.h"

namespace wdm {

class InterruptObject {
public:
    std::mutex lock;
    PKSERVICE_ROUTINE routine = nullptr;  // null once disconnected
    void* context = nullptr;
    uint32_t vector = 0;
};

struct InterfaceRegistration {
    std::string link;  // also the socket's file name
    DEVICE_OBJECT* pdo = nullptr;
    bool enabled = false;
};

// The bus driver of one board: its physical device object, mappings, common buffers and
// interrupt line.
class BusDevice : public BusHost {
public:
    explicit BusDevice(BoardHardware& board);
    ~BusDevice() override;

    void* HostMemory(uint64_t busAddress, size_t length) override;
    bool Interrupt(uint32_t vector) override;
    void BoardLost() override;

    BoardHardware& board;
    DEVICE_OBJECT pdo;

    // Register ranges mapped into this process, found by address on every access.
    struct Mapping {
        uintptr_t base = 0;
        size_t length = 0;
        uint64_t bus = 0;
    };
    static constexpr int kMaxMappings = 8;
    Mapping mappings[kMaxMappings];
    std::mutex mapLock;  // changes only; accesses read without it

    // Common buffers by bus address.
    struct Buffer {
        void* va;
        uint32_t length;
    };
    std::mutex bufferLock;
    std::map<uint64_t, Buffer> buffers;
    uint64_t nextBusAddress = 0x10000000;

    // Interrupt objects are kept until the bus goes, so a late assert never finds a freed one.
    static constexpr uint32_t kVectors = 32;
    std::atomic<InterruptObject*> interrupts[kVectors] = {};
    std::vector<std::unique_ptr<InterruptObject>> interruptObjects;

    std::mutex lostLock;
    std::condition_variable lostChanged;
    bool lost = false;
};

// A device created with a kernel name, or null.
DEVICE_OBJECT* FindNamedDevice(const std::string& name);

// The bus of the running host, for the functions that name no device.
BusDevice* CurrentBus();
void SetCurrentBus(BusDevice* bus);

}  // namespace wdm
