#include "platform/file/SafeFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/file/File.h"
#include "platform/text/Text.h"

namespace {

// Unique enough between threads and processes; an exclusive create refuses an existing name.
std::atomic<uint32_t> g_tempCounter{0};

uint32_t TempTicks() {
    const auto ticks =
            static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return static_cast<uint32_t>((ticks ^ (ticks >> 29)) & 0xFFFFFF);
}

std::wstring TempNameFor(const std::wstring& target) {
    return target + L"." + std::to_wstring(TempTicks()) + L"-" +
           std::to_wstring(g_tempCounter.fetch_add(1)) + L".tmp";
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool SyncFd(int fd) { return fsync(fd) == 0 || errno == EINVAL; }  // EINVAL: cannot be synced

}  // namespace

namespace plat {

SafeFileWriter::~SafeFileWriter() {
    Abort();
    if (folderFd_ >= 0) close(folderFd_);
}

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

// Opens the folder unless it is the one still open; a folder that was moved or replaced
// since is looked up again.
bool SafeFileWriter::OpenFolder(std::wstring_view folder) {
    if (folderFd_ >= 0 && folder == folder_) {
        struct stat st;
        if (stat(nativeFolder_.c_str(), &st) == 0 && st.st_dev == folderDevice_ &&
            st.st_ino == folderInode_)
            return true;
    }
    if (folderFd_ >= 0) close(folderFd_);
    folderFd_ = -1;
    folder_.assign(folder);
    nativeFolder_ = NativePath(folder.empty() ? std::wstring_view(L".") : folder);
    folderFd_ = open(nativeFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (folderFd_ < 0 || fstat(folderFd_, &st) != 0) {
        error_ = static_cast<uint32_t>(errno);
        if (folderFd_ >= 0) close(folderFd_);
        folderFd_ = -1;
        return false;
    }
    folderDevice_ = st.st_dev;
    folderInode_ = st.st_ino;
    return true;
}

bool SafeFileWriter::OpenDirect(std::wstring_view target) {
    Abort();
    error_ = 0;
    target = target.substr(0, target.find(L'\0'));  // a NUL ends the path at the system call
    // The folder keeps its last separator, so that "\name" stays in the root.
    size_t cut = target.size();
    while (cut > 0 && !IsSeparator(target[cut - 1])) --cut;
    if (cut == 0 && target.size() >= 2 && target[1] == L':') cut = 2;
    const std::wstring_view name = target.substr(cut);
    if (name.empty() || name == L"." || name == L"..") {
        error_ = EISDIR;
        return false;
    }
    if (!OpenFolder(target.substr(0, cut))) return false;

    name_.resize(WideToUtf8Length(name.data(), name.size()));
    name_.resize(WideToUtf8(name.data(), name.size(), name_.data(), name_.size() + 1));
    struct stat st;
    if (fstatat(folderFd_, name_.c_str(), &st, 0) != 0) {
        // A new file keeps its spelling unless the folder has the name in another case.
        std::string found;
        if (FindNameNoCase(nativeFolder_, name_, found)) {
            name_ = found;
            if (fstatat(folderFd_, name_.c_str(), &st, 0) != 0) st.st_mode = 0;
        } else {
            st.st_mode = 0;
        }
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = EISDIR;
        return false;
    }

    for (int attempt = 0; attempt < 8; ++attempt) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%u-%u.tmp", TempTicks(), g_tempCounter.fetch_add(1));
        tempName_.assign(name_);
        tempName_.append(suffix);
        fd_ = openat(folderFd_, tempName_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        written_ = started_ = 0;
        if (fd_ >= 0) return true;
        error_ = static_cast<uint32_t>(errno);
        if (errno != EEXIST) break;
    }
    return false;
}

bool SafeFileWriter::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            error_ = static_cast<uint32_t>(errno);
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
        written_ += static_cast<uint64_t>(n);
    }
    // The disk starts on what is written while the rest is made, so the sync at the end
    // waits for less.
    if (written_ - started_ >= (uint64_t(1) << 20)) {
        sync_file_range(fd_, off64_t(started_), off64_t(written_ - started_),
                        SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    return true;
}

bool SafeFileWriter::CommitDirect() {
    // The data reaches the disk before the new name does, and the move counts only once
    // the folder's entries are there too.
    bool ok = SyncFd(fd_);
    if (!ok) error_ = static_cast<uint32_t>(errno);
    if (close(fd_) != 0 && ok) {
        ok = false;
        error_ = static_cast<uint32_t>(errno);
    }
    fd_ = -1;
    if (ok && renameat(folderFd_, tempName_.c_str(), folderFd_, name_.c_str()) != 0) {
        ok = false;
        error_ = static_cast<uint32_t>(errno);
    }
    if (!ok) {
        unlinkat(folderFd_, tempName_.c_str(), 0);
        return false;
    }
    if (!SyncFd(folderFd_)) {
        error_ = static_cast<uint32_t>(errno);
        return false;
    }
    return true;
}

bool SafeFileWriter::Commit() {
    if (fd_ >= 0) return CommitDirect();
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
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
        unlinkat(folderFd_, tempName_.c_str(), 0);
    }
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
