#pragma once
// The second-generation board driver on the driver frame: its entry point and its device
// extension, which tests and benchmarks look into.
#include <cstdint>

#include "XP-Driver/Tavo3/BeltPulses.h"
#include "XP-Driver/Tavo3/RejectPositionTable.h"
#include "XP-Driver/XPDriver/KXAcqRegisters.h"
#include "platform/wdm/Wdm.h"

namespace kxacq {

constexpr int kResourceSlots = 6;
constexpr uint32_t kRingSlots = 128;

// A ring of line slots with their time-stamp values (module FIFO).
struct Ring {
    uint8_t* slots[kRingSlots];
    uint32_t values[kRingSlots];
    uint32_t tail;
    uint32_t head;
    uint32_t count;
    uint32_t capacity;
};

// The request queue: one request at a time, reads and the DMA start and stop.
using StartIoRoutine = void (*)(wdm::DEVICE_OBJECT* device, wdm::IRP* irp);
struct RequestQueue {
    wdm::IRP* head;
    wdm::IRP* tail;
    wdm::KSPIN_LOCK lock;
    StartIoRoutine start;
    int32_t stallCount;
    wdm::IRP* current;
    wdm::KEVENT stopEvent;
    wdm::NTSTATUS abortStatus;
};

struct DmaBuffer {
    uint8_t* va;
    uint64_t pa;
    bool mdl;
};

// Device extension, fields in the driver's order; our additions at the end.
struct DeviceExtension {
    wdm::DEVICE_OBJECT* self;
    wdm::DEVICE_OBJECT* lower;
    uint32_t pnpState;
    uint32_t savedPnpState;
    // Remove lock.
    int32_t removeCount;
    wdm::KEVENT removeEvent;
    uint8_t removing;
    // Resource slots.
    uint8_t mapped[kResourceSlots];
    uintptr_t base[kResourceSlots];
    uint32_t length[kResourceSlots];
    wdm::IRP* waitingRead;
    wdm::DmaAdapter* adapter;
    uint32_t mapRegisters;
    Ring ready;
    Ring rotation;
    wdm::InterruptObject* interrupt;
    RequestQueue queue;
    DmaBuffer dma[kxacqreg::kDmaBuffers];
    uintptr_t ports;
    uintptr_t window1;
    uintptr_t window2;
    uint32_t wordsPerLine;
    uint32_t dmaState;
    uint32_t status;      // accumulated bridge interrupt status
    uint32_t statusCopy;  // taken by the mailbox deferred call
    uint16_t nvramSize;
    wdm::KDPC mailboxDpc;
    wdm::IRP* incomingWait;
    wdm::IRP* outgoingWait;
    uint8_t rid;
    uint8_t fpgaConfigured;
    uint32_t lastLineCounter;
    uint32_t message;
    uint32_t messageCopy;
    uint32_t newLineCounter;
    uint32_t lostLines;
    uint32_t linesPerBuffer;
    uint32_t lastLifClock;
    uint32_t numLifs;
    uint32_t cableCompensationFlag;
    uint32_t lostLines2;
    uint32_t generalShadow;
    RejectPositionTable reject;
    uint32_t source;
    uint32_t interruptsPerSec;
    BeltPulseEstimate bep;
    uint32_t lastProcessed;
    uint32_t lastStamp;

    int32_t instance;
    char deviceName[40];
    char linkName[40];
    wdm::DEVICE_OBJECT* pdo;
    uint32_t vector;
    uint8_t level;
    wdm::InterruptMode mode;
    bool sharedInterrupt;
    uint32_t slotWordsPerLine;  // the line format the rotation ring was laid out with
    bool buffersNew;            // the buffers were allocated since the slots were laid out
    uint32_t incomingInput;
    uint32_t window1Length;
    uint32_t window2Length;
};

wdm::NTSTATUS DriverEntry(wdm::DRIVER_OBJECT* driver, const char* registryPath);
wdm::NTSTATUS AddDevice(wdm::DRIVER_OBJECT* driver, wdm::DEVICE_OBJECT* pdo);

// The interrupt routine, for the benchmark that measures it.
bool InterruptService(wdm::InterruptObject* interrupt, void* context);

}  // namespace kxacq
