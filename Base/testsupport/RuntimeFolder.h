#pragma once
// The runtime folder the test command gave this test program (TESSARO_RUNTIME_DIR), taken as
// the program starts. A case that points the variable at a folder of its own puts this one
// back at its end, never none: without it the programs fall back to the user's shared folder,
// where a simulator or program started by hand would be found.
#include <cstdlib>
#include <string>

namespace testsupport {

inline const std::string& GivenRuntimeFolder() {
    static const std::string given = [] {
        const char* value = std::getenv("TESSARO_RUNTIME_DIR");
        return std::string(value ? value : "");
    }();
    return given;
}

// Taken before main, before any case changes the variable.
inline const bool runtimeFolderTaken = !GivenRuntimeFolder().empty();

inline void RestoreRuntimeFolder() {
    if (GivenRuntimeFolder().empty())
        unsetenv("TESSARO_RUNTIME_DIR");
    else
        setenv("TESSARO_RUNTIME_DIR", GivenRuntimeFolder().c_str(), 1);
}

}  // namespace testsupport
