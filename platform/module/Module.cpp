#include "platform/module/Module.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace plat {
namespace {

thread_local std::string lastError;

bool EndsWithNoCase(std::string_view s, std::string_view tail) {
    if (s.size() < tail.size()) return false;
    for (size_t i = 0; i < tail.size(); ++i) {
        char a = s[s.size() - tail.size() + i];
        if (a >= 'A' && a <= 'Z') a = char(a - 'A' + 'a');
        if (a != tail[i]) return false;
    }
    return true;
}

// File names to try for a library name as the system's callers spell it.
std::vector<std::string> Candidates(std::string_view name) {
    std::string base(name);
    if (EndsWithNoCase(base, ".dll")) base.resize(base.size() - 4);
    if (EndsWithNoCase(base, ".so") || base.find(".so.") != std::string::npos) return {base};
    return {base + ".so", "lib" + base + ".so"};
}

}  // namespace

std::string ProgramFolder() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    std::string path(buf, size_t(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

std::string ProgramPath() {
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string ModuleFileOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

std::vector<std::string> LoadedModuleFiles(size_t maxCount) {
    struct Walk {
        std::vector<std::string> files;
        size_t maxCount;
    } walk{{}, maxCount};
    dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* data) {
                auto* w = static_cast<Walk*>(data);
                if (w->files.size() >= w->maxCount) return 1;
                std::string path = info->dlpi_name ? info->dlpi_name : "";
                // The program itself comes first, without a name.
                if (path.empty() && w->files.empty()) path = ProgramPath();
                // Modules without a file (the kernel's shared page) have no path.
                if (!path.empty() && path[0] == '/') w->files.push_back(path);
                return 0;
            },
            &walk);
    return walk.files;
}

std::string FolderOf(const void* address) {
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname) return ProgramFolder();
    std::string path(info.dli_fname);
    // The program itself is named as it was started, maybe relative to a folder left since.
    if (path.empty() || path[0] != '/') return ProgramFolder();
    const size_t slash = path.rfind('/');
    return path.substr(0, slash == 0 ? 1 : slash);
}

std::string ModuleErrorText() { return lastError; }

HMODULE LoadLibraryFrom(const std::string& folder, std::string_view name) {
    lastError.clear();
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string_view::npos) {
        lastError = "not a plain library name";
        SetLastError(ENOENT);
        return nullptr;
    }
    std::string errors;
    for (const std::string& file : Candidates(name)) {
        const std::string path = folder + "/" + file;
        if (access(path.c_str(), F_OK) != 0) continue;
        if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return static_cast<HMODULE>(h);
        const char* e = dlerror();
        if (!errors.empty()) errors += "; ";
        errors += e ? e : path;
    }
    lastError = errors.empty() ? "no such library in " + folder : errors;
    SetLastError(ENOENT);
    return nullptr;
}

HMODULE LoadLibrary(std::string_view utf8Name) {
    lastError.clear();
    if (utf8Name.empty()) {
        lastError = "empty library name";
        SetLastError(ENOENT);
        return nullptr;
    }
    if (utf8Name.find_first_of("/\\") != std::string_view::npos) {
        void* h = dlopen(NativePath(utf8Name).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            const char* e = dlerror();
            lastError = e ? e : "cannot load";
            SetLastError(ENOENT);
        }
        return static_cast<HMODULE>(h);
    }
    const std::string folder = ProgramFolder();
    std::string errors;
    for (const std::string& file : Candidates(utf8Name)) {
        // The program's own folder first, then the loader's search path.
        for (const std::string& path : {folder + "/" + file, file}) {
            if (path != file && access(path.c_str(), F_OK) != 0) continue;
            if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
                return static_cast<HMODULE>(h);
            const char* e = dlerror();
            if (!errors.empty()) errors += "; ";
            errors += e ? e : path;
        }
    }
    lastError = errors;
    SetLastError(ENOENT);
    return nullptr;
}

HMODULE LoadLibrary(std::wstring_view name) { return LoadLibrary(WideToUtf8(name)); }

std::string FindLibraryFile(std::wstring_view name) {
    const std::string utf8 = WideToUtf8(name);
    if (utf8.empty()) return {};
    if (utf8.find_first_of("/\\") != std::string::npos) {
        const std::string path = NativePath(utf8);
        return access(path.c_str(), R_OK) == 0 ? path : std::string();
    }
    std::vector<std::string> folders = {ProgramFolder()};
    if (const char* extra = getenv("LD_LIBRARY_PATH")) {
        std::string list(extra);
        size_t at = 0;
        while (at <= list.size()) {
            const size_t colon = std::min(list.find(':', at), list.size());
            if (colon > at) folders.push_back(list.substr(at, colon - at));
            at = colon + 1;
        }
    }
    for (const char* system : {"/usr/local/lib", "/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu",
                               "/lib", "/usr/lib"})
        folders.emplace_back(system);
    for (const std::string& file : Candidates(utf8))
        for (const std::string& folder : folders) {
            const std::string path = folder + "/" + file;
            if (access(path.c_str(), R_OK) == 0) return path;
        }
    return {};
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (!module || !name) return nullptr;
    dlerror();
    return dlsym(module, name);
}

FARPROC GetProcByOrdinal(HMODULE module, uint32_t ordinal) {
    auto tableFn = reinterpret_cast<OrdinalTableFn>(GetProcAddress(module, kOrdinalTableSymbol));
    if (!tableFn) return nullptr;
    const OrdinalTable* table = tableFn();
    if (!table || !table->entries || ordinal == 0 || ordinal >= table->count) return nullptr;
    return table->entries[ordinal];
}

bool FreeLibrary(HMODULE module) { return module && dlclose(module) == 0; }

}  // namespace plat
