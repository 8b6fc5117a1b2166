// Feeds arbitrary bytes to the test tool's detector slot as a board delivers them: bytes 0-5
// the board as its configuration reply sets the slot up (modules, the diode code's layout,
// firmware, binning factor) and the tool's options (bit 0 of byte 5 binning, bit 1 the noise
// cancelling, bit 2 a delay of a few lines, bit 3 network lines in place of USB transfers);
// then pieces, each a big-endian 16-bit length and its bytes: USB transfers for the packet
// assembler, or lines of 16-bit values as the network link hands them over. The first piece
// is the TDI reference list where the layout is remapped. Whatever comes, the missed lines
// never count more than one span per gap (no counter wraps).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/Harnel/detectors/DetectorHub.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

// The layouts the configuration reply's diode code selects.
struct Layout {
    int diodes;
    bool remap;
};
constexpr Layout kLayouts[] = {{32, false}, {64, false}, {68, true}, {128, false},
                               {132, true}, {170, false}, {256, false}, {1, false}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    harnel::DetectorSlot slot;
    slot.device = reinterpret_cast<void*>(uintptr_t{1});  // a board no transfer reaches
    const Layout layout = kLayouts[data[1] & 7];
    slot.modules = data[0];
    slot.diodesPerModule = layout.diodes;
    slot.tdiRemap = layout.remap;
    slot.firmwareVersion = static_cast<uint16_t>(data[2] | data[3] << 8);
    slot.binningFactor = data[4];
    slot.activeDiodes = slot.totalDiodes = slot.modules * slot.diodesPerModule;
    if (slot.binningFactor > 1) slot.activeDiodes = slot.totalDiodes / slot.binningFactor;
    const uint8_t options = data[5];
    slot.binning = options & 1;
    if (options & 2) slot.SetNoiseCancelling(slot.activeDiodes / 3, 400);
    if (options & 4) slot.delay.Set(3);
    const bool lines = options & 8;
    slot.lineRate = static_cast<uint16_t>((data[1] >> 3) * 100);
    slot.ResetTransfer();

    bool first = true;
    for (size_t at = 6; at + 2 <= size;) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        const uint8_t* piece = data + at;
        at += n;
        if (first && layout.remap) {
            slot.SetTdiReferenceList(layout.diodes, std::string(reinterpret_cast<const char*>(piece), n));
            first = false;
            continue;
        }
        first = false;
        if (lines) {
            std::vector<uint16_t> values(n / 2);
            if (!values.empty()) std::memcpy(values.data(), piece, values.size() * 2);
            slot.TakeLine(values.data(), static_cast<int>(values.size()));
        } else if (slot.TakeTransfer(piece, static_cast<uint32_t>(n)) < 0) {
            Fail("a negative line count");
        }
    }
    // A gap counts less than one span of 16-bit numbers.
    if (static_cast<uint64_t>(slot.missedLines) > uint64_t{slot.lineIdGaps} * 65536)
        Fail("more lines missed than the gaps can hold");
    slot.device = nullptr;
    return 0;
}
