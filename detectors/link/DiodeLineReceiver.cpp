/*
 * Turns arbitrarily cut chunks of bytes into complete lines by a state machine whose whole
 * progress lives in members, so a record may span several Receive calls. Receive collects the six
 * header bytes, HeaderComplete checks the line number and sizes the buffers, and Decode fills
 * Diodes and raises NewLine before the hunt for the next header starts. HeaderBytes and Filled
 * steer the parsing; State only mirrors it.
 */
#include "detectors/link/DiodeLineReceiver.h"

#include <algorithm>
#include <cstring>

#include "detectors/link/LinkLog.h"

namespace Detector {

// Buffers, Mask, Sync and the subscribers stay as they are.
void DiodeLineReceiver::ResetCounters() {
    ExpectedLineId = 0xFFFF;
    LastLineId = 0;
    State = 0;
    LineErrors = 0;
    SkippedBytes = 0;
    SyncErrors = 0;
    LastLineGap = 0;
    HeaderBytes = 0;
    Filled = 0;
}

void DiodeLineReceiver::Receive(const uint8_t* bytes, int32_t count) {
    if (!bytes || count <= 0) return;
    const uint8_t* const end = bytes + count;
    while (bytes < end) {
        if (HeaderBytes < 6) {
            if (HeaderBytes == 0) {
                if (*bytes == 0x55) {
                    Header[HeaderBytes++] = 0x55;
                    State = 1;
                } else {
                    ++SkippedBytes;
                }
                ++bytes;
                continue;
            }
            if (HeaderBytes == 1) {
                if (*bytes == 0xAA) {
                    Header[HeaderBytes++] = 0xAA;
                    State = 2;
                } else {
                    // With 0x55 0x55 0xAA, SeekPattern keeps HeaderBytes at 1 and the second 0x55
                    // starts the header; the other rule drops both and then skips the 0xAA. Bytes
                    // dropped here count as one sync error, not as skipped bytes.
                    ++SyncErrors;
                    // Seeking the pattern, this 0x55 may begin the header; otherwise the
                    // byte is not looked at again as a possible 0x55.
                    if (Sync != SyncRule::SeekPattern || *bytes != 0x55) {
                        HeaderBytes = 0;
                        State = 0;
                    }
                }
                ++bytes;
                continue;
            }
            const uint32_t take = std::min<uint32_t>(6 - HeaderBytes, uint32_t(end - bytes));
            std::memcpy(Header.data() + HeaderBytes, bytes, take);
            HeaderBytes += take;
            bytes += take;
            if (HeaderBytes == 6) HeaderComplete();
            continue;
        }
        // Only when nothing of the line is buffered yet; otherwise the earlier bytes in LineBytes
        // would be lost.
        if (Filled == 0 && size_t(end - bytes) >= LineBytes.size()) {
            // the whole line is at hand: its words straight from the input
            Decode(bytes);
            bytes += LineBytes.size();
            continue;
        }
        const uint32_t take = std::min<uint32_t>(uint32_t(LineBytes.size()) - Filled,
                                                 uint32_t(end - bytes));
        std::memcpy(LineBytes.data() + Filled, bytes, take);
        Filled += take;
        bytes += take;
        if (Filled == LineBytes.size()) LineComplete();
    }
}

void DiodeLineReceiver::HeaderComplete() {
    HeaderWord = uint32_t(Header[0]) | uint32_t(Header[1]) << 8 | uint32_t(Header[2]) << 16 |
                 uint32_t(Header[3]) << 24;
    LineId = uint16_t(Header[2] | Header[3] << 8);
    DiodeCount = uint16_t(Header[4] | Header[5] << 8);
    if (ExpectedLineId != 0xFFFF && ExpectedLineId != LineId) {
        ++LineErrors;
        LastLineGap = uint16_t(LineId - ExpectedLineId);
        // a gap that ends on 0 is a restarted numbering: counted, not logged
        if (LineId != 0) {
            if (uint16_t(LineId - ExpectedLineId) == 1)
                dlink::Log(0, "DIODES", "LINE ERROR[%d] LINE DROPPED[%d]", int(LineErrors),
                         int(ExpectedLineId));
            else
                dlink::Log(0, "DIODES", "LINE ERROR[%d] DROPPED LINES[%d..%d]", int(LineErrors),
                         int(ExpectedLineId), int(uint16_t(LineId - 1)));
        }
    }
    LastLineId = LineId;
    ExpectedLineId = uint16_t(LineId + 1);
    // The numbering above has already advanced, so an empty line causes no gap at the next one. It
    // raises no NewLine.
    if (DiodeCount == 0) {
        ++LineErrors;
        dlink::Log(0, "DIODES", "ZERO LENGTH LINE");
        HeaderBytes = 0;
        State = 0;
        return;
    }
    // LineComplete leaves Filled at the full length, so it must restart here before any words
    // arrive.
    Filled = 0;
    // no allocation once the length is stable
    if (LineBytes.size() != size_t(DiodeCount) * 2) LineBytes.resize(size_t(DiodeCount) * 2);
    if (Diodes.size() != DiodeCount) Diodes.resize(DiodeCount);
    State = 3;
}

void DiodeLineReceiver::LineComplete() { Decode(LineBytes.data()); }

// Relies on HeaderComplete having sized Diodes to the count in the header. Bytes 0x34 0x12 become
// 0x1234, or 0x0234 under a mask of 0x0FFF.
void DiodeLineReceiver::Decode(const uint8_t* b) {
    uint16_t* w = Diodes.data();
    const size_t n = Diodes.size();
    if (Mask == 0xFFFF) {
        for (size_t i = 0; i < n; ++i) w[i] = uint16_t(b[2 * i] | b[2 * i + 1] << 8);
    } else {
        const uint16_t mask = Mask;
        for (size_t i = 0; i < n; ++i) w[i] = uint16_t((b[2 * i] | b[2 * i + 1] << 8) & mask);
    }
    NewLineEventArgs args{LineId, &Diodes};
    NewLine.Raise(this, &args);
    // Cleared after the handlers return, so State is still 3 while they run.
    HeaderBytes = 0;
    State = 0;
}

}  // namespace Detector
