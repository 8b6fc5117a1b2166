/*
 * Stateless wrappers over the system calls: OpenLogFile's descriptor serves the other functions
 * until CloseLogFile.
 */
#include "platform/file/LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

int OpenLogFile(const std::string& nativePath, unsigned flags) {
    // Truncating leaves out O_APPEND, so writes follow the descriptor's own offset.
    const int mode = O_WRONLY | O_CREAT | O_CLOEXEC | ((flags & kLogFileWriteThrough) ? O_DSYNC : 0) |
                     ((flags & kLogFileTruncate) ? O_TRUNC : O_APPEND);
    // The mode, less the umask, applies only to a newly created file.
    return open(nativePath.c_str(), mode, (flags & kLogFilePrivate) ? 0600 : 0644);
}

ssize_t WriteLogFile(int fd, const void* data, size_t size) { return write(fd, data, size); }

bool GetLogFileSize(int fd, int64_t& size) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    size = static_cast<int64_t>(st.st_size);
    return true;
}

// A negative descriptor, as from a failed open, counts as closed.
bool CloseLogFile(int fd) { return fd < 0 || close(fd) == 0; }

}  // namespace plat
