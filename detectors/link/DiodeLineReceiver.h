#pragma once
// Cuts a byte stream of line records (0x55 0xAA, 16-bit line number, diode count N, N
// little-endian 16-bit words) into lines, counting skipped bytes, broken sync patterns and
// gaps in the line numbers. Fed by one thread; NewLine runs on it.
#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "detectors/link/EventSource.h"

namespace Detector {

// What follows a 0x55 that no 0xAA follows. The diagnostics tool and the USB-serial processor
// drop that byte with it; the detector library's and the test tool's network data ports skip
// bytes until 0x55 followed by 0xAA, so a 0x55 there may begin the header.
enum class SyncRule : uint8_t { DropByteAfterLone55, SeekPattern };

struct NewLineEventArgs {
    uint16_t LineId = 0;
    // The receiver's own vector, valid only while the event runs.
    const std::vector<uint16_t>* Diodes = nullptr;
};

class DiodeLineReceiver {
public:
    DiodeLineReceiver() = default;
    DiodeLineReceiver(const DiodeLineReceiver&) = delete;
    DiodeLineReceiver& operator=(const DiodeLineReceiver&) = delete;

    void Receive(const uint8_t* bytes, int32_t count);
    // Before a new connection: no line number expected, counters 0, and the record in
    // progress dropped (its rest will never come).
    void ResetCounters();
    // A new stream on the same counters: the record in progress is dropped.
    void DropRecord() {
        HeaderBytes = 0;
        Filled = 0;
        State = 0;
    }
    // A new connection: besides, no line number is expected yet.
    void NewStream() {
        DropRecord();
        ExpectedLineId = 0xFFFF;
    }

    EventSource<DiodeLineReceiver*, NewLineEventArgs*> NewLine;

    std::array<uint8_t, 6> Header{};
    uint32_t HeaderBytes = 0;
    std::vector<uint8_t> LineBytes;
    uint32_t Filled = 0;
    std::vector<uint16_t> Diodes;
    uint32_t HeaderWord = 0;
    uint16_t LineId = 0;
    uint16_t DiodeCount = 0;
    uint16_t ExpectedLineId = 0xFFFF;  // 0xFFFF: no line number expected yet
    uint32_t LastLineId = 0;
    int32_t State = 0;  // 0 hunting 0x55, 1 after 0x55, 2 after 0xAA, 3 collecting words
    // Written by the feeding thread, read by the owner's.
    std::atomic<uint32_t> LineErrors{0};
    std::atomic<int32_t> SkippedBytes{0};
    std::atomic<int32_t> SyncErrors{0};
    // The last gap: received minus expected line number (16 bits), replaced by each gap.
    std::atomic<uint16_t> LastLineGap{0};
    uint16_t Mask = 0xFFFF;  // ANDed into every word unless 0xFFFF
    // Set by the owner before the first bytes; kept by the resets.
    SyncRule Sync = SyncRule::DropByteAfterLone55;

private:
    void HeaderComplete();
    void LineComplete();
    // The words of a complete line from its 2 x N bytes; raises NewLine.
    void Decode(const uint8_t* bytes);
};

}  // namespace Detector
