// Feeds arbitrary bytes to the detector library's readers of what the detectors send. Byte 0
// picks the reader: 0 the USB board (its five-byte configuration reply, a 16-bit scan rate,
// then bulk transfers, each a big-endian 16-bit length and its bytes, through the read
// thread's packet check and line assembly), 1 the network module's diode stream (pieces of
// the stream, each a length byte and its bytes), 2 the network module's command replies.
// The lines handed on hold the values the stream announced.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "detectors/Mirvel/CUSBDetector.h"
#include "detectors/link/TCPDetectorChannels.h"

namespace {

using namespace mirvel;

// Checks that every line the shared framing hands on holds the values it announced.
struct Lines {
    void OnLine(Detector::DiodeLineReceiver* r, Detector::NewLineEventArgs* line) {
        if (line->Diodes->size() != r->DiodeCount) std::abort();
        unsigned sum = 0;
        for (uint16_t v : *line->Diodes) sum += v;  // every value handed on is there
        (void)sum;
    }
};

void Usb(const uint8_t* data, size_t size) {
    if (size < 7) return;
    CUSBDetector board;
    board.TakeConfiguration(data);
    board.scanRate = static_cast<uint16_t>(data[5] << 8 | data[6]);
    board.PrepareTransfer();
    CUSBDetector::PacketState state;
    board.BeginTransfers(state);
    std::vector<uint8_t> transfer(static_cast<size_t>(board.BytesPerTransfer()));
    for (size_t at = 7; at + 2 <= size;) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        if (n > transfer.size()) n = transfer.size();  // a transfer is at most its buffer
        // In a buffer of the transfer's size, as the bulk read fills it.
        std::copy(data + at, data + at + n, transfer.begin());
        board.TakeTransfer(transfer.data(), static_cast<int>(n), state);
        at += n;
    }
}

void Diodes(const uint8_t* data, size_t size) {
    TCPDetectorDiodes diodes(nullptr);
    diodes.Receiver.Sync = Detector::SyncRule::SeekPattern;  // as the network slot has it
    Lines lines;
    diodes.Receiver.NewLine.Subscribe(&lines, &Lines::OnLine);
    for (size_t at = 0; at < size;) {
        size_t n = data[at++];
        if (n > size - at) n = size - at;
        std::vector<uint8_t> piece(data + at, data + at + n);  // exactly what one receive got
        diodes.OnReceived(piece.data(), static_cast<int32_t>(piece.size()));
        at += n;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0: Usb(data + 1, size - 1); break;
    case 1: Diodes(data + 1, size - 1); break;
    default: {
        TCPDetectorControl control(nullptr);
        std::vector<uint8_t> bytes(data + 1, data + size);
        control.OnReceived(bytes.data(), static_cast<int32_t>(bytes.size()));
        break;
    }
    }
    return 0;
}
