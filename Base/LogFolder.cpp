#include "Base/LogFolder.h"

#include <mutex>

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
