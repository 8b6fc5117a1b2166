#include "platform/file/SafeFileWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/file/File.h"

namespace {

std::wstring TempNameFor(const std::wstring& target) {
    // Unique enough between threads and processes; "x" below refuses an existing name.
    static std::atomic<uint32_t> counter{0};
    const auto ticks =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return target + L"." + std::to_wstring((ticks ^ (ticks >> 29)) & 0xFFFFFF) + L"-" +
           std::to_wstring(counter.fetch_add(1)) + L".tmp";
}

}  // namespace

namespace plat {

bool SafeFileWriter::Open(const std::wstring& target) {
    Abort();
    target_ = target;
    error_ = 0;
    if (IsDirectory(target)) {
        error_ = EISDIR;
        return false;
    }
    for (int attempt = 0; attempt < 8; ++attempt) {
        temp_ = TempNameFor(target);
        file_ = OpenFile(temp_, "wbx");
        if (file_) return true;
        error_ = GetLastError();
        if (error_ != EEXIST) break;
    }
    temp_.clear();
    return false;
}

bool SafeFileWriter::Restart() {
    if (!file_) return false;
    std::fclose(file_);
    file_ = OpenFile(temp_, "wb");
    if (!file_) {
        error_ = GetLastError();
        DeleteFile(temp_);
        temp_.clear();
        return false;
    }
    return true;
}

bool SafeFileWriter::Commit() {
    if (!file_) return false;
    const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
    if (!flushed) error_ = static_cast<uint32_t>(errno);
    const bool closed = std::fclose(file_) == 0;
    if (!closed && flushed) error_ = static_cast<uint32_t>(errno);
    file_ = nullptr;
    if (!flushed || !closed) {
        DeleteFile(temp_);
        temp_.clear();
        return false;
    }
    if (!MoveFileReplace(temp_, target_)) {
        error_ = GetLastError();
        // The rename may have happened and only the sync failed; then the file is in place.
        if (FileExists(temp_)) DeleteFile(temp_);
        temp_.clear();
        return false;
    }
    temp_.clear();
    return true;
}

void SafeFileWriter::Abort() {
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (!temp_.empty()) {
        DeleteFile(temp_);
        temp_.clear();
    }
}

}  // namespace plat
