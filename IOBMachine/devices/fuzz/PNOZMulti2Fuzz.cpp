// Feeds arbitrary bytes to the PNOZmulti 2 protocol as the safety system's answers on its
// port (byte 0 the largest element id, then a 16-bit length and its bytes for each request
// sent): the controller's reads (identity, input and output states, alarm states, the
// diagnostic words of every group) run in turn until the bytes are used up. A frame is read
// by its length byte into the reader's buffer, and the words go into an array of exactly
// the size the controller gives.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/devices/PNOZMulti2.h"
#include "IOBMachine/peripherals/fuzz/ScriptedPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Byte 0: the largest element id the controller asks for (1 to 100 as it allows).
    const int largestId = 1 + data[0] % 100;
    auto port = std::make_unique<fuzzport::ScriptedPort>(data + 1, size - 1,
                                                       fuzzport::ScriptedPort::kAnswers);
    fuzzport::ScriptedPort& peer = *port;
    PNOZMulti2 device(1, std::move(port));
    if (device.Open()) std::abort();
    for (int round = 0; round < 64 && !peer.Exhausted(); ++round) {
        if (!device.IsOpen() && device.Open()) std::abort();
        uint32_t product = 0, serial = 0;
        std::string name;
        uint16_t version = 0;
        device.ReadVersion(product, serial, name, version);
        std::vector<int32_t> states;
        if (device.ReadIOData(states) == PNOZMulti2::kOk && states.size() != 64) std::abort();
        if (device.ReadAlarmStates(states) == PNOZMulti2::kOk && states.size() != 32) std::abort();
        std::unique_ptr<uint16_t[]> words(new uint16_t[PNOZMulti2::kWordCount]);
        device.ReadDiagnosticWords(words.get(), (largestId - 1) / 6);
    }
    return 0;
}
