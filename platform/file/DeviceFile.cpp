/*
 * Hands each call straight to the system: errno stays for the caller, and an interrupted read is
 * not retried.
 */
#include "platform/file/DeviceFile.h"

#include <fcntl.h>
#include <unistd.h>

namespace plat {

int OpenDeviceForReading(const std::string& nativePath) {
    return open(nativePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
}

ssize_t ReadDevice(int fd, void* buffer, size_t size) { return read(fd, buffer, size); }

void CloseDevice(int fd) {
    if (fd >= 0) close(fd);
}

}  // namespace plat
