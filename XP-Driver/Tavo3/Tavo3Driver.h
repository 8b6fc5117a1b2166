#pragma once
// The third-generation board driver on the driver frame: its entry point and its device
// extension, which tests and benchmarks look into.
#include <cstdint>

#include "XP-Driver/Tavo3/BeltPulses.h"
#include "XP-Driver/Tavo3/RejectPositionTable.h"
#include "platform/wdm/Wdm.h"

namespace tavo3 {

constexpr int kDmaBuffers = 256;
constexpr uint32_t kDmaBufferSize = 0x8000;
constexpr uint32_t kLineHeader = 0x40;
constexpr int kResourceSlots = 6;

struct ResourceSlot {
    uint8_t mapped;
    uint8_t port;
    uintptr_t base;
    uint32_t length;
};

struct LineRing {
    uint8_t* buffers[kDmaBuffers];
    uint32_t stamps[kDmaBuffers];
    uint32_t tail;
    uint32_t head;
    uint32_t count;
    uint32_t capacity;
};

// Device extension, fields in the driver's order; our additions at the end.
struct DeviceExtension {
    wdm::DEVICE_OBJECT* self;
    wdm::DEVICE_OBJECT* lower;
    wdm::DEVICE_OBJECT* pdo;
    uint32_t snapshot[20];
    char linkName[160];
    uint32_t pnpState;
    uint32_t savedPnpState;
    ResourceSlot slots[kResourceSlots];
    wdm::DmaAdapter* adapter;
    struct {
        void* va;
        uint64_t pa;
    } dma[kDmaBuffers];
    LineRing ready;
    LineRing rotation;
    uint32_t running;
    wdm::InterruptObject* interrupt;
    uint32_t lastCounter;
    uint32_t lostDmaCycles;
    uint32_t lostIrqs;
    uint32_t netLineSize;
    uint32_t source;
    uint32_t lastStamp;
    RejectPositionTable reject;
    uint32_t interruptsPerSec;
    BeltPulseEstimate bep;
    uint32_t encoderMode;
    uint32_t encoderDirection;

    bool rotationRefill;  // the buffers are new since the rotation ring was filled
    uint32_t vector;
    uint8_t level;
    wdm::InterruptMode mode;
    bool shared;
    bool hasCableRecord;
    uint32_t cableRecord[3];
};

wdm::NTSTATUS DriverEntry(wdm::DRIVER_OBJECT* driver, const char* registryPath);

// The interrupt routine, for the benchmark that measures it.
bool InterruptService(wdm::InterruptObject* interrupt, void* context);

}  // namespace tavo3
