// Feeds arbitrary bytes to the machine's description of itself: a big-endian 16-bit length,
// that many bytes of "machine.ini", the rest "SensorGain.ini", read and saved as the machine
// object does. Whatever the files hold, the counts that size the detector line stay in their
// ranges, the derived pixel ranges stay inside the line, and a file that was not read whole
// is never written over.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"

namespace {

// The gain file's reader stops at a line that starts with a control or non-ASCII byte.
bool GainsReadWhole(const std::string& bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t end = bytes.find('\n', pos);
        if (end == std::string::npos) end = bytes.size();
        std::string line = bytes.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && (static_cast<unsigned char>(line[0]) < 0x20 || static_cast<unsigned char>(line[0]) > 0x7E))
            return false;
    }
    return true;
}

void Check(const MachineConfig& c, int lineType) {
    const int lifs = c.GetLifBoardCount();
    if (lifs < 1 || lifs > 16) std::abort();
    unsigned total = 0;
    for (int i = 0; i < lifs; ++i) {
        if (c.GetBoardsOnLif(i) > 64) std::abort();
        total += c.GetBoardsOnLif(i);
    }
    if (total > 16 * 64 || c.GetTotalBoards() > 16 * 64 || c.GetMaxBoardsPerLif() > 64) std::abort();
    if (c.GetDetectorBoxCount() < 1 || c.GetDetectorBoxCount() > 4) std::abort();
    if (lineType == 100 && (c.GetKLNumBoards() < 0 || c.GetKLNumBoards() > 20)) std::abort();
    // The largest line: 16 LIF boards of 64 boards of 64 pixels, half pitch and dual energy.
    const int pixels = c.GetPixelCount();
    if (pixels < 0 || pixels > 4 * 16 * 64 * 64) std::abort();
    if (c.GetFirstBlindDiode() <= c.GetLastBlindDiode() &&
        (c.GetFirstBlindDiode() < 0 || c.GetLastBlindDiode() >= pixels))
        std::abort();
    for (int z = 0; z < c.GetIgnoreZoneCount(); ++z) (void)(c.GetIgnoreZoneStarts()[z] + c.GetIgnoreZoneEnds()[z]);
    for (int p = -1; p <= pixels; ++p) (void)c.IsIgnoredPixel(p);
    (void)c.GetUsablePixelCount();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = fuzzsupport::Folder("machine");
    // In the system's form, with backslashes, as the machine object names it.
    static const std::wstring systemFolder = [] {
        std::wstring f = plat::Utf8ToWide(folder) + L"\\";
        for (wchar_t& c : f) c = c == L'/' ? L'\\' : c;
        return f;
    }();
    if (size < 2) return 0;
    size_t ini = size_t(data[0]) << 8 | data[1];
    data += 2;
    size -= 2;
    if (ini > size) ini = size;
    const std::string machinePath = folder + "/machine.ini", gainPath = folder + "/SensorGain.ini";
    const std::string machine(reinterpret_cast<const char*>(data), ini);
    const std::string gains(reinterpret_cast<const char*>(data + ini), size - ini);
    fuzzsupport::PutFile(machinePath, data, ini);
    fuzzsupport::PutFile(gainPath, data + ini, size - ini);
    std::remove((folder + "/tessaro.ini").c_str());

    int lineType = 0;
    {
        IniFile peek(plat::Utf8ToWide(machinePath));
        peek.ReadFile();
        lineType = peek.ReadInt(L"Acquisition", L"LineType", 0);
    }
    // The Pellon line asks its detectors over USB or the network: not a file's matter.
    if (lineType == 99) return 0;
    {
        const auto config = std::make_unique<MachineConfig>(systemFolder);
        Check(*config, lineType);
        config->Read();
        Check(*config, lineType);
    }  // saves both files as the machine object's end does
    // A machine.ini without its byte order mark is not read; gains cut at a bad line likewise.
    const bool marked = machine.size() >= 2 && machine[0] == '\xff' && machine[1] == '\xfe';
    if (!marked && fuzzsupport::FileBytes(machinePath) != machine) std::abort();
    if (!GainsReadWhole(gains) && fuzzsupport::FileBytes(gainPath) != gains) std::abort();
    return 0;
}
