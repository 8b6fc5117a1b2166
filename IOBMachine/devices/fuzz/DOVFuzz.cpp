// Feeds arbitrary bytes to the power-down unit's message reading as its receive callback
// reads them from COM1, message after message until the bytes are used up: a value report
// names an index the monitor's five values have.
#include <cstdint>
#include <cstdlib>

#include "IOBMachine/devices/DOVPowerDownMonitor.h"
#include "IOBMachine/peripherals/fuzz/ScriptedPort.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzport::ScriptedPort port(data, size, fuzzport::ScriptedPort::kStream);
    // Every message takes a byte at least: the loop ends with the input.
    for (size_t messages = 0; messages <= size; ++messages) {
        const dov::Message m = dov::ReadMessage(port);
        if (m.kind == dov::Message::kValue && (m.index < 0 || m.index > 4)) std::abort();
        if (m.kind == dov::Message::kNone && port.Exhausted()) return 0;
    }
    std::abort();  // more messages than bytes
}
