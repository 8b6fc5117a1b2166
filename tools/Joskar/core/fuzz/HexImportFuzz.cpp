// Feeds arbitrary bytes to the bootloader's Intel-HEX import as a file on disk, into the image
// of a board with program memory, EEPROM and configuration words. Byte 0 picks the board's
// family (its bytes per address differ); the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "tools/Joskar/core/Comm.h"
#include "tools/Joskar/core/DeviceProfile.h"

namespace {

using namespace joskar;

// A query reply as the board sends it: family, then type, start and length of each region.
DeviceProfile Profile(uint8_t family, Comm& comm) {
    std::vector<uint8_t> r(Comm::kReportSize, 0);
    r[0] = Comm::QueryDeviceCmd;
    r[1] = 58;
    r[2] = family;
    const uint32_t regions[][3] = {{ProgramMemory, 0x800, 0x100}, {Eeprom, 0x7FF000, 0x10},
                                   {Configuration, 0x300000, 0x10}};
    for (size_t i = 0; i < 3; ++i) {
        uint8_t* rec = r.data() + 3 + 9 * i;
        rec[0] = static_cast<uint8_t>(regions[i][0]);
        for (int b = 0; b < 4; ++b) {
            rec[1 + b] = static_cast<uint8_t>(regions[i][1] >> (8 * b));
            rec[5 + b] = static_cast<uint8_t>(regions[i][2] >> (8 * b));
        }
    }
    r[3 + 27] = EndOfList;
    DeviceProfile profile;
    ExtendedQueryInfo extended;
    BuildProfile(r.data(), profile, extended, comm);
    return profile;
}

std::string Path() { return fuzzsupport::Folder("hex") + "/input.hex"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Comm comm;
    static const DeviceProfile profiles[2] = {Profile(1, comm), Profile(2, comm)};
    static const std::string path = Path();
    if (size < 1) return 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)) std::abort();
    std::fclose(f);

    const DeviceProfile& profile = profiles[data[0] & 1];
    // The same file twice into fresh images: the same result and the same bytes.
    RegionList first = BlankImage(profile.regions), second = BlankImage(profile.regions);
    HexImporter importer;
    const HexImporter::Result a = importer.ImportHexFile(path, first, profile);
    const HexImporter::Result b = importer.ImportHexFile(path, second, profile);
    if (a != b || first.size() != second.size()) std::abort();
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i].buffer != second[i].buffer) std::abort();
    (void)ImportMessage(a, path);
    return 0;
}
