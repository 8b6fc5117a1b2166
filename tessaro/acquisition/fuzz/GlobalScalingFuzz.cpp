// Feeds arbitrary bytes to the per-pixel scaling reader as "Scaling-Factor.csv": two bytes
// first give the detector (the top bit dual energy, the rest the pixel count). Whatever the
// file holds, every factor must stay finite and above 0, the unity flag must say whether all
// are 1.0, and scaling a whole line must stay inside it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "platform/text/Text.h"
#include "tessaro/acquisition/GlobalScaling.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzzsupport::Folder("scaling") + "/Scaling-Factor.csv";
    if (size < 2) return 0;
    const bool dual = data[0] & 0x80;
    const int32_t pixels = int32_t((data[0] & 0x7F) << 8 | data[1]);
    fuzzsupport::PutFile(path, data + 2, size - 2);

    const GlobalScaling scaling(pixels, dual, plat::Utf8ToWide(path));
    bool unity = true;
    for (int32_t i = 0; i < pixels; ++i) {
        const double f = scaling.GetFactor(i);
        if (!std::isfinite(f) || !(f > 0.0)) std::abort();
        unity = unity && f == 1.0;
    }
    if (unity != scaling.IsUnity()) std::abort();

    std::vector<uint16_t> line(size_t(pixels) + 1, 0x1234), out(line.size());
    scaling.ScaleLow(line.data(), line.data() + pixels);
    scaling.ScaleHigh(line.data(), line.data() + pixels);
    scaling.ScaleLowInto(line.data(), out.data(), 0, size_t(pixels));
    scaling.ScaleHighInto(line.data(), out.data(), 0, size_t(pixels));
    scaling.ScaleSpan(true, line.data(), out.data(), 0, size_t(pixels));
    if (line.back() != 0x1234) std::abort();
    return 0;
}
