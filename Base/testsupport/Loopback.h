#pragma once
// A loopback address of this process's own, 127.<second>.x.y from the process id: a test
// that must listen on fixed ports then collides with nobody, another copy of the same tests
// (the ThreadSanitizer build beside the AddressSanitizer one) included.
#include <unistd.h>

#include <string>

namespace testsupport {

inline std::string OwnLoopbackAddress(int second) {
    const int pid = static_cast<int>(getpid());
    return "127." + std::to_string(second & 0xFF) + "." + std::to_string(pid & 0xFF) + "." +
           std::to_string(((pid >> 8) & 0xFF) | 1);
}

}  // namespace testsupport
