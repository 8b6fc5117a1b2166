#include "tools/KQFViewer/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Base/Trace.h"

namespace kqfv {
namespace {

constexpr size_t kMaxMessage = 8192;  // a path and a little more

bool MakeAddress(const std::string& path, sockaddr_un& a) {
    std::memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size());
    return true;
}

int Connect(const std::string& path) {
    sockaddr_un a;
    if (!MakeAddress(path, a)) return -1;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string InstanceSocketPath() {
    if (const char* p = std::getenv("TESSARO_KQFVIEWER_SOCKET"); p && *p) return p;
    std::string dir;
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
        dir = r;
    } else {
        dir = "/tmp/kqfviewer-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        struct stat st;
        // A folder someone else made, or one others can enter, is not used.
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
            (st.st_mode & 077))
            return "";
    }
    return dir + "/KQFViewer.socket";
}

bool SendToRunningInstance(const std::vector<std::string>& lines) {
    const std::string path = InstanceSocketPath();
    if (path.empty()) return false;
    const int fd = Connect(path);
    if (fd < 0) return false;
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    size_t sent = 0;
    while (sent < all.size()) {
        const ssize_t n = send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += size_t(n);
    }
    close(fd);
    return sent == all.size();
}

InstanceServer::~InstanceServer() {
    if (fd_ >= 0) {
        close(fd_);
        unlink(path_.c_str());
    }
}

bool InstanceServer::Listen(const std::string& path) {
    sockaddr_un a;
    if (path.empty() || !MakeAddress(path, a)) return false;
    // A socket file nobody answers on is left from a viewer that ended without cleaning up.
    if (const int probe = Connect(path); probe >= 0) {
        close(probe);
        return false;
    }
    unlink(path.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    const mode_t old = umask(077);
    const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    umask(old);
    if (!bound || chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        TraceFormat("ERROR: KQFViewer: cannot listen at %s: %s", path.c_str(), std::strerror(errno));
        close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    return true;
}

std::vector<std::string> InstanceServer::Poll() {
    std::vector<std::string> lines;
    if (fd_ < 0) return lines;
    for (;;) {
        const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) break;
        ucred peer{};
        socklen_t len = sizeof peer;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != getuid()) {
            TraceFormat("WARNING: KQFViewer: a message from another user was refused");
            close(c);
            continue;
        }
        // The sender writes and closes at once; wait a moment for all of it.
        std::string data;
        char buf[1024];
        pollfd p{c, POLLIN, 0};
        while (data.size() < kMaxMessage && poll(&p, 1, 500) > 0) {
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, size_t(n));
        }
        close(c);
        size_t start = 0;
        for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(data.substr(start, nl - start));
    }
    return lines;
}

}  // namespace kqfv
