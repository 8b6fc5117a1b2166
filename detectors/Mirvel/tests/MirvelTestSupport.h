#pragma once
// What the library's test files share.
#include <dirent.h>

#include <chrono>
#include <functional>
#include <thread>

#include "Base/testsupport/WaitUntil.h"

namespace mirveltest {

using testsupport::WaitUntil;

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
