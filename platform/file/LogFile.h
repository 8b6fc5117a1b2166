#pragma once
// Log files of the detector libraries: a descriptor written with one system call per piece, so
// that the lines of two threads never interleave, appended to, made with mode 0644 when missing
// and not inherited by child programs.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

enum LogFileFlags : unsigned {
    kLogFileTruncate = 1,     // begun anew instead of appended to
    kLogFileWriteThrough = 2,  // each write is on the disk when it returns
    kLogFilePrivate = 4        // made with mode 0600: for this user alone
};
// The open descriptor, or -1 with errno.
int OpenLogFile(const std::string& nativePath, unsigned flags = 0);
// One write: the bytes taken, -1 with errno.
ssize_t WriteLogFile(int fd, const void* data, size_t size);
// Size of the open log file; false when the system cannot tell.
bool GetLogFileSize(int fd, int64_t& size);
// False when the system reported a failure of the close (of data not yet written, say).
bool CloseLogFile(int fd);

}  // namespace plat
