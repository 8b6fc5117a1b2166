// Feeds arbitrary bytes to the photon-counting detector's frame stream as its data socket
// delivers them, with a geometry taken from the input within the bounds the detector opens
// with: byte 0 the binning mode (bits 0-1) and adjustment mode (bit 2), then little-endian
// the width (16 bits), the height (8 bits), the frame descriptor's size (16 bits: 0 none,
// else 32 .. 65536 bytes; binning mode 2 only) and the block's capacity (16 bits, in 8-byte
// steps); the rest are receives, each a 16-bit length and its bytes, each followed by one cut
// into lines. The lines given never
// exceed the bytes that came, fit the block whole, and the buffer never holds more than its
// length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Base/LogFolder.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"

struct ZvStreamFeed {
    static void Run(const uint8_t* data, size_t size);
};

namespace {

struct Input {
    const uint8_t* p;
    size_t left;
    unsigned Take(int bytes) {
        unsigned v = 0;
        for (int i = 0; i < bytes && left > 0; ++i, --left) v |= unsigned(*p++) << (8 * i);
        return v;
    }
};

}  // namespace

void ZvStreamFeed::Run(const uint8_t* data, size_t size) {
    Input in{data, size};
    const unsigned flags = in.Take(1);
    const unsigned width = 8 + in.Take(2) % 65529, height = 8 + in.Take(1) % 249;
    const unsigned choice = in.Take(2), descriptor = choice == 0 ? 0 : 32 + (choice - 1) % 65505;
    const uint64_t capacityChoice = uint64_t(in.Take(2)) * 8;

    dettest::StampBoard board;
    board.Queue({100, 4000, 16383, 7});
    ZVDetectorZorvath d(false);
    d.board_ = &board;
    d.binningMode_ = static_cast<int>(flags & 3);
    d.adjustmentMode_ = (flags & 4) ? 1 : 0;
    d.descriptorSize_ = d.binningMode_ == 2 && d.adjustmentMode_ == 0 ? descriptor : 0;
    if (!d.SizeInBound(width, height, d.descriptorSize_)) std::abort();
    static const int kFactors[] = {1, 2, 4, 8};
    d.SizeFrames(d.adjustmentMode_ ? 2 : kFactors[d.binningMode_]);
    d.buffer_.assign(static_cast<size_t>(d.bufferLength_), 0);
    d.bytesInBuffer_ = 0;
    d.resyncSkipped_ = -1;
    d.lastFrameCount_ = -1;

    const bool raw = d.adjustmentMode_ != 0;
    const uint64_t lineBytes = raw ? 2 * uint64_t(d.width_) + 4 : 4 * uint64_t(d.width_) + 4;
    const uint64_t lineData = raw ? 2 * uint64_t(d.width_) : 4 * uint64_t(d.width_);
    // The block holds at most what the input's bytes can make, and never less than 64 KiB.
    const uint64_t most = size / lineData * lineBytes + 65536;
    const uint64_t capacity = capacityChoice % (most + 1) / 4 * 4;
    std::vector<uint16_t> block(static_cast<size_t>(capacity / 2));
    uint64_t fed = 0, taken = 0;
    while (in.left > 0) {
        const size_t n = std::min<size_t>(in.Take(2), in.left);
        const size_t room = static_cast<size_t>(d.bufferLength_ - d.bytesInBuffer_);
        const size_t kept = std::min(n, room);
        if (kept > 0) std::memcpy(d.buffer_.data() + d.bytesInBuffer_, in.p, kept);
        d.bytesInBuffer_ += static_cast<int>(kept);
        fed += kept;
        in.p += n;
        in.left -= n;
        uint64_t out = capacity;
        if (d.TakeLines(block.data(), capacity, out) != 0) std::abort();
        if (out > capacity || out % lineBytes != 0) std::abort();
        taken += out / lineBytes * lineData;
        if (taken > fed) std::abort();
        if (d.bytesInBuffer_ < 0 || d.bytesInBuffer_ > d.bufferLength_) std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A bad frame's dump goes nowhere: its folder does not exist.
    static const bool quiet = [] {
        SetWorkingFolder(L"/nonexistent-tessaro-fuzz-zv");
        return true;
    }();
    (void)quiet;
    ZvStreamFeed::Run(data, size);
    return 0;
}
