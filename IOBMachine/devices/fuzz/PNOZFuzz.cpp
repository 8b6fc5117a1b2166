// Feeds arbitrary bytes to the PNOZ base unit's response decoding as the polling thread reads
// them: the first 34 bytes are the version response, every further 34 the input and output
// response decoded with the module count the version gave. The states must be as many as
// the inputs, outputs and fitted modules.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "IOBMachine/devices/PNOZSafetySystemController.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t n = pnoz::kResponseLength;
    if (size < n) return 0;
    uint8_t r[n];
    std::memcpy(r, data, n);
    const pnoz::VersionData version = pnoz::DecodeVersion(r);
    if (version.modules < 0 || version.modules > 8 || version.text.empty()) std::abort();
    for (size_t at = n; at + n <= size; at += n) {
        std::memcpy(r, data + at, n);
        const pnoz::IOData io = pnoz::DecodeIO(r, version.modules);
        if (io.inputs.size() != 20 || io.outputs.size() != 6 ||
            io.ioStates.size() != 20 + 8 * size_t(version.modules))
            std::abort();
        for (int m = 0; m < 8; ++m)
            if (io.modules[m].size() != (m < version.modules ? 8u : 0u)) std::abort();
    }
    return 0;
}
