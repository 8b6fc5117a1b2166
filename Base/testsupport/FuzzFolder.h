#pragma once
// The scratch folder of a fuzzing target: in memory-backed storage where there is some, one per
// process, removed with everything in it when the process ends normally (a run's end; a crash
// leaves it for a look).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzsupport {

inline const std::string& Folder(const char* name) {
    // Never destroyed: the removal at exit runs after the destructors of statics made later.
    static const std::string* const folder = [name] {
        const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        auto* dir = new std::string(std::string(base) + "/tessaro-fuzz-" + name + "-" +
                                    std::to_string(getpid()));
        std::filesystem::create_directories(*dir);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Folder(""), ignored);
        });
        return dir;
    }();
    return *folder;
}

// The folder, also set as the environment variable its reader takes its folder from.
inline const std::string& FolderIn(const char* variable, const char* name) {
    static const bool set = setenv(variable, Folder(name).c_str(), 1) == 0;
    (void)set;
    return Folder(name);
}

// The input as the whole content of a file, as a reader finds it on disk.
inline void PutFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || (size && std::fwrite(data, 1, size, f) != size)) std::abort();
    std::fclose(f);
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzzsupport
