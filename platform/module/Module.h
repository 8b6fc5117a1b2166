#pragma once
// Libraries loaded by name at run time (detector libraries, plug-ins, the material library).
//
// A name like "DK01.dll" is looked up as "DK01.so" (then "libDK01.so"), a name with ".so" or
// ".so.N" as it is: first in the folder of the running program, then through the dynamic
// loader's library path. A name that holds a separator is opened as given.
//
// Libraries whose functions are called by ordinal export one C function, named by
// kOrdinalTableSymbol, that returns their ordinal table: entry k is the address of
// ordinal k (entry 0 is unused), null for an ordinal the library does not have.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

struct ModuleHandle;
using HMODULE = ModuleHandle*;
using FARPROC = void*;

struct OrdinalTable {
    uint32_t count;  // entries, including the unused entry 0
    const FARPROC* entries;
};
using OrdinalTableFn = const OrdinalTable* (*)();
inline constexpr const char* kOrdinalTableSymbol = "ModuleOrdinalTable";

// Null when no candidate could be loaded; ModuleErrorText() then tells why.
HMODULE LoadLibrary(std::wstring_view name);
HMODULE LoadLibrary(std::string_view utf8Name);
// Address of an exported name; null when the library does not export it.
FARPROC GetProcAddress(HMODULE module, const char* name);
// Address of ordinal `ordinal` through the library's ordinal table; null when the
// library has no table or no such ordinal.
FARPROC GetProcByOrdinal(HMODULE module, uint32_t ordinal);
// Drops one reference; the library is unloaded with its last one.
bool FreeLibrary(HMODULE module);

// Only from `folder`, never through the loader's search path: `name` is a plain file name
// (no separator, not "." or ".."), tried as LoadLibrary spells its candidates. Null otherwise;
// ModuleErrorText() then tells why.
HMODULE LoadLibraryFrom(const std::string& folder, std::string_view name);
// The file LoadLibrary would take for a name, without loading it: the program's folder
// first, then the loader's path (LD_LIBRARY_PATH, then the system's library folders); empty
// when there is none.
std::string FindLibraryFile(std::wstring_view name);

// Folder of the running program (native form, no trailing separator).
std::string ProgramFolder();
// The running program's file (native form); empty when the system cannot tell.
std::string ProgramPath();
// The file of the program or library that holds `address`, as the loader names it; empty when
// it cannot tell.
std::string ModuleFileOf(const void* address);
// The files of the program and of the libraries loaded now, in the loader's order (the program
// first), at most `maxCount`; modules without a file are left out.
std::vector<std::string> LoadedModuleFiles(size_t maxCount);
// Folder of the program or library that holds `address` (a function of it); the program's
// folder when the loader cannot tell.
std::string FolderOf(const void* address);
// The last loader failure of this thread, as the dynamic loader reported it.
std::string ModuleErrorText();

}  // namespace plat

// Defines the exported table function of a library called by ordinal. `entries` is an
// array of FARPROC whose entry k is ordinal k.
#define PLAT_EXPORT_ORDINAL_TABLE(entries)                                                         \
    extern "C" __attribute__((visibility("default"))) const plat::OrdinalTable*                    \
    ModuleOrdinalTable() {                                                                         \
        static const plat::OrdinalTable table{uint32_t(sizeof(entries) / sizeof(entries[0])),      \
                                              entries};                                            \
        return &table;                                                                             \
    }
