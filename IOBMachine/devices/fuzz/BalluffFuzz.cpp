// Feeds arbitrary bytes to the Balluff RFID readers as the reader's answers on its port. Byte
// 0 picks the reader (bit 0: the V610, else the C620) and the number of head operations
// (bits 1 to 4); each operation is three bytes (bit 7 of the first a write, bits 0 and 1 the
// head less one, the next two the byte count, also outside 1 to 8192); the rest are the
// reader's answers (a 16-bit length and its bytes), one to each telegram sent: the probe's on
// opening, then each operation's. The head's bytes go into a buffer of exactly the count asked
// for.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "IOBMachine/devices/BalluffRFID.h"
#include "IOBMachine/peripherals/fuzz/ScriptedPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool v610 = data[0] & 1;
    const size_t operations = (data[0] >> 1) & 15;
    if (size < 1 + 3 * operations) return 0;
    const uint8_t* ops = data + 1;
    const size_t script = 1 + 3 * operations;
    auto port = std::make_unique<fuzzport::ScriptedPort>(data + script, size - script,
                                                       fuzzport::ScriptedPort::kAnswers);
    std::unique_ptr<BalluffReader> reader;
    if (v610)
        reader = std::make_unique<BalluffBisV610RFID>(std::move(port));
    else
        reader = std::make_unique<BalluffBisC620RFID>(std::move(port));
    reader->SetPort(1);
    reader->Open();
    for (size_t i = 0; i < operations; ++i) {
        const uint8_t* op = ops + 3 * i;
        const int head = 1 + (op[0] & 3);
        const int count = (op[1] << 8 | op[2]) % 8200;  // a few past the reader's 8192
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[count > 0 ? size_t(count) : 1]);
        if (op[0] & 0x80) {
            std::memset(buffer.get(), 0x5A, count > 0 ? size_t(count) : 1);
            switch (head) {
            case 1: reader->WriteHead1(buffer.get(), count); break;
            case 2: reader->WriteHead2(buffer.get(), count); break;
            case 3: reader->WriteHead3(buffer.get(), count); break;
            default: reader->WriteHead4(buffer.get(), count); break;
            }
        } else {
            switch (head) {
            case 1: reader->ReadHead1(buffer.get(), count); break;
            case 2: reader->ReadHead2(buffer.get(), count); break;
            case 3: reader->ReadHead3(buffer.get(), count); break;
            default: reader->ReadHead4(buffer.get(), count); break;
            }
        }
    }
    reader->Close();
    return 0;
}
