#pragma once
// What the library's test files share.
#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

namespace mirveltest {

inline bool WaitUntil(const std::function<bool()>& condition, int timeoutMs = 20000,
                      int stepMs = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// Entries of a folder, without "." and "..".
inline int CountEntries(const char* folder) {
    DIR* dir = opendir(folder);
    if (!dir) return -1;
    int n = 0;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}
inline int CountThreads() { return CountEntries("/proc/self/task"); }
// Without the descriptor of the listing itself.
inline int CountDescriptors() { return CountEntries("/proc/self/fd") - 1; }

}  // namespace mirveltest
