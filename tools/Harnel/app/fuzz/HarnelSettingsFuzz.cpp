// Feeds arbitrary bytes to the test tool's settings reader as its two files: a big-endian
// 16-bit length, that many bytes of "USBHarnel.ini", the rest "calibration.csv". Whatever
// they hold, reading must end with settings and tables the tool can use, and what it writes
// back must read back the same (the second write gives the bytes of the first).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "tools/Harnel/app/Settings.h"
#include "tools/Harnel/detectors/DisplayStage.h"

namespace {

using namespace harnel;

void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) std::abort();
    std::fclose(f);
}

std::string Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Written(const Settings& s, const DisplayStage& stage) {
    if (!WriteSettings(s, stage).empty()) std::abort();
    return Bytes(DataFolderPath("USBHarnel.ini")) + Bytes(DataFolderPath("calibration.csv"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        const std::string dir = fuzzsupport::Folder("harnel");
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        return true;
    }();
    (void)ready;
    if (size < 2) return 0;
    size_t ini = static_cast<size_t>(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (ini > size) ini = size;
    Put(DataFolderPath("USBHarnel.ini"), data, ini);
    Put(DataFolderPath("calibration.csv"), data + ini, size - ini);

    Settings settings;
    DisplayStage stage;
    ReadSettings(settings, stage);
    const std::string first = Written(settings, stage);
    Settings again;
    DisplayStage againStage;
    ReadSettings(again, againStage);
    if (Written(again, againStage) != first) std::abort();
    return 0;
}
