/*
 * Keeps two process-wide folder paths in function-local statics, both guarded by one mutex; the
 * getters return copies, so no caller holds a reference outside the lock.
 */
#include "Base/LogFolder.h"

#include <mutex>

#include "platform/file/File.h"

namespace {
std::mutex g_logFolderLock;
std::wstring& Folder() {
    static std::wstring folder;
    return folder;
}
}  // namespace

void SetLogFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> guard(g_logFolderLock);
    Folder() = folder;
}

std::wstring LogFolder() {
    std::lock_guard<std::mutex> guard(g_logFolderLock);
    return Folder();
}

namespace {
std::wstring& Working() {
    static std::wstring folder;
    return folder;
}
}  // namespace

void SetWorkingFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> guard(g_logFolderLock);
    Working() = folder;
}

std::wstring WorkingFolder() {
    std::lock_guard<std::mutex> guard(g_logFolderLock);
    // An empty path counts as unset, so storing an empty one makes the next call capture the
    // current folder again.
    if (Working().empty()) Working() = plat::GetCurrentDirectory();
    return Working();
}
