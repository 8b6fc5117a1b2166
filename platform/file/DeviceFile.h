#pragma once
// Device files (a board's read device, a FIFO a simulator feeds) read without waiting in the
// open or in a read: a caller waits for readiness first (platform/net/Io.h WaitReady).
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace plat {

// The descriptor, or -1 with errno; child programs do not inherit it.
int OpenDeviceForReading(const std::string& nativePath);
// Bytes read, 0 at its end, -1 with errno (EAGAIN when nothing is there now).
ssize_t ReadDevice(int fd, void* buffer, size_t size);
void CloseDevice(int fd);

}  // namespace plat
