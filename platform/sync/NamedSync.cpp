/*
 * Builds a mutex and an event for use between processes out of files in one runtime folder. The
 * mutex is a flock on an open file, which the kernel drops when its holder dies. The event is only
 * the existence of its file, so it outlives the program that set it.
 */
#include "platform/sync/NamedSync.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "platform/sync/Sync.h"

namespace plat {

std::string RuntimeFolder(bool create) {
    std::string folder;
    if (const char* own = std::getenv("TESSARO_RUNTIME_DIR"); own && *own)
        folder = own;
    else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg)
        folder = std::string(xdg) + "/tessaro";
    else
        folder = "/tmp/tessaro-" + std::to_string(geteuid());
    // A folder given by the environment may lie below one not made yet (a test's own).
    if (create)
        for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
            // For /a/b this makes /a, then the whole path at npos. Results are ignored, since a
            // folder already there fails too; a real failure shows when open fails.
            mkdir(folder.substr(0, slash).c_str(), 0700);
            if (slash == std::string::npos) break;
        }
    return folder;
}

NamedMutex::NamedMutex(const std::string& name)
    : path_(RuntimeFolder(true) + "/" + name + ".lock") {}

NamedMutex::~NamedMutex() {
    Release();
    if (fd_ >= 0) close(fd_);
}

bool NamedMutex::Acquire(uint32_t timeoutMs) {
    if (owned_) return true;
    if (fd_ < 0) fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return false;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // LOCK_NB returns at once, so the deadline can be checked between tries; a timeout of 0
        // gives exactly one.
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            owned_ = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (timeoutMs != INFINITE_WAIT && std::chrono::steady_clock::now() >= end) return false;
        // The holder is another process: nothing to wait on but the lock itself.
        Sleep(10);
    }
}

void NamedMutex::Release() {
    if (!owned_) return;
    // The descriptor stays open for the next Acquire. The file stays too: were it unlinked, two
    // processes could hold locks on different files of one name.
    flock(fd_, LOCK_UN);
    owned_ = false;
}

NamedEvent::NamedEvent(const std::string& name)
    : path_(RuntimeFolder(true) + "/" + name + ".event") {}

bool NamedEvent::Set() {
    const int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// A file already gone counts as success, so a repeated Reset is true as well.
bool NamedEvent::Reset() { return unlink(path_.c_str()) == 0 || errno == ENOENT; }

bool NamedEvent::IsSet() const {
    struct stat st;
    return stat(path_.c_str(), &st) == 0;
}

}  // namespace plat
