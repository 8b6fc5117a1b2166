#pragma once
// One slot of a handle: one detector over one transport. Holds what the exported functions
// read (geometry, pitch, mode word, scan rate, firmware), decodes the detector's
// configuration record and owns the slot's 512-entry line ring, which one receiving thread
// writes and the caller reads without a lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"

namespace mirvel {

constexpr int kRingEntries = 512;
// The values of a line at most: the framing counts them in 16 bits.
constexpr int kMaxLineValues = 65535;

enum SlotKind { kKindUsbBoard = 0, kKindNetwork = 1, kKindUsbSerial = 2 };

struct DetectorConfigRecord {
    int32_t values[5] = {};  // id, module count, diode code, minor, major firmware version
};

struct TransportErrorCounts {
    int32_t packet = 0, sync = 0, sequence = 0, lostLines = 0;
};

class CDetector {
public:
    virtual ~CDetector() = default;
    CDetector(const CDetector&) = delete;
    CDetector& operator=(const CDetector&) = delete;

    virtual void GetName(char* text, int length) = 0;
    virtual int GetMaxLength() = 0;
    virtual int GetLineStride() = 0;
    virtual bool StartScanning() = 0;
    virtual bool StopScanning() = 0;
    virtual bool SetScanRate(uint16_t rate) = 0;
    virtual uint16_t ReadScanRate() = 0;
    virtual int GetMaxLineRate() = 0;
    virtual int GetMeasuredLineRate() = 0;
    virtual bool SetExposurePercent(int percent) = 0;
    virtual bool SetExposure(uint16_t microseconds) = 0;
    virtual int ReadExposure() = 0;
    virtual bool SetMode(uint16_t mode) = 0;
    virtual bool ReadConfiguration() = 0;
    virtual bool SupportsExposure() = 0;
    virtual void PrepareTransfer() = 0;
    virtual int GetLostLines() = 0;
    virtual void GetTransportErrors(TransportErrorCounts* record) = 0;
    virtual void Close() = 0;

    void ApplyConfiguration(const DetectorConfigRecord& record);
    void Attach(void* device);
    void FreeLineBuffers();
    // Detaching as the connector and the slot's own thread do it.
    void Detach();

    // The firmware text, written by the slot's thread while the caller may read it.
    std::string FirmwareText();
    void SetFirmwareText(const std::string& text);

    // Read-out side (the caller's thread).
    int WriteIndex() const { return writeIndex_.load(std::memory_order_acquire); }
    // The ring's generation (a new one with every attach and detach) and the write index its
    // first line goes to: a read-out begun on another generation starts over there.
    void Generation(uint32_t* generation, int* start);
    // Copies ring entry `entry` (the values of a line, as many as the ring was made for)
    // under the slot lock; false when the slot is detached or the ring is not the one of
    // `generation`, so no read touches freed memory or returns a line of another ring.
    bool CopyEntry(int entry, uint16_t* line, uint32_t generation);

    // Fields the exported functions read while the slot's own thread may write them.
    int kind = 0;
    std::atomic<uint16_t> exposure{0};
    std::atomic<float> pitch{0.8f};
    std::atomic<int32_t> diodesPerModule{0};
    std::atomic<int32_t> moduleCount{0};
    std::atomic<int32_t> totalDiodes{0};
    std::atomic<uint16_t> modeWord{2};
    std::atomic<int32_t> referenceDiodesPerModule{0};
    std::atomic<int32_t> energyBands{1};
    std::atomic<bool> attached{false};
    // Set once Attach has set the slot up: a caller that drives the slot before would race
    // the attach's own start of scanning.
    std::atomic<bool> ready{false};
    std::atomic<uint16_t> scanRate{800};
    std::atomic<void*> device{nullptr};
    std::atomic<bool> configurationValid{false};
    std::atomic<uint16_t> firmwareNumber{0};
    std::atomic<uint8_t> detectorId{0};
    int32_t slotIndex = 0;
    std::atomic<float> lastBeltSpeed{0};
    uint16_t lineCounter = 0;  // the receiving thread's own
    std::atomic<uint16_t> valueMask{0x3FFF};
    std::atomic<int32_t> bitsPerValue{14};
    std::atomic<bool> resolutionSwitch{false};
    std::atomic<bool> referenceDiodes{false};

protected:
    CDetector() = default;
    // Stores a received line of `count` values (network and serial slots): counter, flag
    // bits, ring entry, then the write index. A line shorter than the detector is not
    // stored; one whose entry does not fit the ring is dropped and counted. Under slotLock_.
    bool StoreLine(const uint16_t* values, size_t count);
    // Stores a whole ring entry of GetLineStride() values as given (the board's own way).
    bool StoreEntry(const uint16_t* entry);
    // Lines dropped because their entry did not fit the ring.
    uint32_t DroppedLines() const { return dropped_.load(std::memory_order_relaxed); }

    plat::CriticalSection slotLock_;  // recursive; free, it is taken with one compare-and-swap

private:
    std::unique_ptr<uint16_t[]> work_[3];
    static constexpr size_t kAlignValues = 32;  // 64 bytes
    std::unique_ptr<uint16_t[]> ring_;
    uint16_t* ringBase_ = nullptr;  // the first entry, on a cache line
    size_t entryRoom_ = 0;          // values an entry may hold: the line stride at most
    size_t ringStride_ = 0;         // values from one entry to the next
    size_t lineValues_ = 0;         // values per line the ring was made for (<= entryRoom_)
    uint32_t generation_ = 0;
    int generationStart_ = 0;
    std::string firmwareText_;  // values an entry may hold: the announced length + 1
    std::atomic<int> writeIndex_{0};
    std::atomic<uint32_t> dropped_{0};
};

// A decimal reply value; false when the text starts with none.
bool ParseDecimal(const std::string& text, int* value);

// The slot a detector id names (1, 17, 33, 65 -> 0..3), -1 for any other.
int SlotOfDetectorId(int id);

}  // namespace mirvel
