/*
 * Wraps a stdio stream so that the first failure sticks: later writes are refused, and closing
 * deletes the file and returns false. The destructor closes a file still open but drops the
 * result, so a caller that needs it calls Close itself.
 */
#include "tools/Harnel/app/ResultFile.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace harnel {

ResultFile::~ResultFile() {
    if (file_) Close();
}

bool ResultFile::Open(const char* mode) {
    file_ = std::fopen(path_.c_str(), mode);
    if (!file_) error_ = "Failed to create " + path_ + ": " + std::strerror(errno);
    return file_ != nullptr;
}

void ResultFile::Fail(int error) {
    if (!failed_) error_ = "Failed to write " + path_ + ": " + std::strerror(error ? error : EIO);
    failed_ = true;
}

bool ResultFile::Write(const void* data, size_t size) {
    if (!file_ || failed_) return false;
    errno = 0;
    if (std::fwrite(data, 1, size, file_) != size) Fail(errno);
    return !failed_;
}

bool ResultFile::Printf(const char* format, ...) {
    if (!file_ || failed_) return false;
    va_list args;
    va_start(args, format);
    errno = 0;
    const int written = std::vfprintf(file_, format, args);
    va_end(args);
    if (written < 0) Fail(errno);
    return !failed_;
}

bool ResultFile::Close() {
    if (!file_) return false;
    errno = 0;
    // Buffered bytes may reach the disk only at this flush, so a full disk can show up here first,
    // after writes that all succeeded.
    if (std::fflush(file_) != 0 || std::ferror(file_)) Fail(errno);
    errno = 0;
    if (std::fclose(file_) != 0) Fail(errno);
    file_ = nullptr;
    if (failed_) std::remove(path_.c_str());
    return !failed_;
}

}  // namespace harnel
