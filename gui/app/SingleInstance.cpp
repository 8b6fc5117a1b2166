#include "gui/app/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "gui/shell/RuntimeFolder.h"

SingleInstanceLock::SingleInstanceLock(const std::string& name) : name_(name) {}

SingleInstanceLock::~SingleInstanceLock() { Release(); }

bool SingleInstanceLock::Acquire(int timeoutMs) {
    if (fd_ >= 0) return true;
    const std::string folder = RuntimeFolder();
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    const std::string path = folder + "/" + name_ + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    for (int waited = 0;; waited += 10) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fd_ = fd;
            return true;
        }
        if (errno != EWOULDBLOCK || waited >= timeoutMs) break;
        usleep(10000);
    }
    close(fd);
    return false;
}

void SingleInstanceLock::Release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}
