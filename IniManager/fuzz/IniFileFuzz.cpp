// Feeds arbitrary bytes to the ini reader as a file on disk, as imports and USB sticks hand
// them over: the reader must take what it can without reading past the file, and what it took
// must come back the same after a write and a second read.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Base/testsupport/FuzzFolder.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"

namespace {

// A folder of this process in memory-backed storage; the files are rewritten for each input.
std::string Folder() { return fuzzsupport::Folder("ini"); }

void Put(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

[[noreturn]] void Differ(const char* what, int section, int key, const std::wstring& first,
                         const std::wstring& second) {
    std::fprintf(stderr, "fuzz: %s %d/%d reads back otherwise: '%s' then '%s'\n", what, section, key,
                 plat::WideToUtf8(first).c_str(), plat::WideToUtf8(second).c_str());
    std::abort();
}

// Same sections in the same order with the same keys and values.
void ExpectSame(const IniFile& a, const IniFile& b) {
    if (a.GetSectionCount() != b.GetSectionCount())
        Differ("section count", a.GetSectionCount(), b.GetSectionCount(), L"", L"");
    for (int s = 0; s < a.GetSectionCount(); ++s) {
        const std::wstring name = a.GetSectionName(s);
        if (name != b.GetSectionName(s)) Differ("section", s, 0, name, b.GetSectionName(s));
        if (a.GetKeyCountAt(s) != b.GetKeyCountAt(s))
            Differ("key count", s, a.GetKeyCountAt(s) - b.GetKeyCountAt(s), name, L"");
        for (int k = 0; k < a.GetKeyCountAt(s); ++k) {
            const std::wstring key = a.GetKeyNameAt(s, k);
            if (key != b.GetKeyNameAt(s, k)) Differ("key", s, k, key, b.GetKeyNameAt(s, k));
            const std::wstring value = a.ReadString(name, key, L"\x1");
            if (value != b.ReadString(name, key, L"\x1"))
                Differ("value", s, k, value, b.ReadString(name, key, L"\x1"));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = Folder();
    const std::string path = folder + "/input.ini";
    Put(path, data, size);
    std::remove((folder + "/input+.ini").c_str());
    std::remove((folder + "/input~.ini").c_str());

    IniFile ini(plat::Utf8ToWide(path));
    ini.ReadFile();
    for (int s = 0; s < ini.GetSectionCount(); ++s) {
        const std::wstring name = ini.GetSectionName(s);
        for (int k = 0; k < ini.GetKeyCountAt(s); ++k) {
            const std::wstring key = ini.GetKeyNameAt(s, k);
            (void)ini.ReadInt(name, key, 0);
            (void)ini.ReadUInt(name, key, 0);
            (void)ini.ReadDouble(name, key, 0.0);
            wchar_t text[16];
            int number = 0;
            (void)ini.ScanValue(name, key, L"%d,%15ls", &number, text, 16);
        }
    }

    // What was read is written to a file of its own and read back.
    const std::string copyPath = folder + "/copy.ini";
    ini.SetPath(plat::Utf8ToWide(copyPath));
    if (ini.GetSectionCount() > 0 && ini.WriteFile()) {
        IniFile copy(plat::Utf8ToWide(copyPath));
        copy.ReadFile();
        if (copy.LastReadFailed()) std::abort();
        ExpectSame(ini, copy);
    }
    return 0;
}
