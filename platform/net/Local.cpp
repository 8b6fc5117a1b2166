#include "platform/net/Local.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace plat::net {

static_assert(kMaxLocalPath + 1 == sizeof(sockaddr_un::sun_path));

namespace {

bool MakeAddress(const std::string& path, sockaddr_un& a, int* error) {
    a = sockaddr_un{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) {
        *error = ENAMETOOLONG;
        return false;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return true;
}

}  // namespace

Socket ConnectLocal(const std::string& path, int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    sockaddr_un a;
    if (!MakeAddress(path, a, error)) return Socket();
    Socket s(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s.Valid() || connect(s.Handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        *error = errno;
        return Socket();
    }
    *error = 0;
    return s;
}

Socket ListenLocal(const std::string& path, int backlog, unsigned mode, unsigned flags,
                   int* error) {
    int dummy = 0;
    if (!error) error = &dummy;
    sockaddr_un a;
    if (!MakeAddress(path, a, error)) return Socket();
    const int type = SOCK_STREAM | SOCK_CLOEXEC | ((flags & kLocalNonBlocking) ? SOCK_NONBLOCK : 0);
    Socket s(socket(AF_UNIX, type, 0));
    if (!s.Valid()) {
        *error = errno;
        return Socket();
    }
    const mode_t old = (flags & kLocalPrivateBind) ? umask(077) : 0;
    const bool bound = bind(s.Handle(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    const int bindError = errno;
    if (flags & kLocalPrivateBind) umask(old);
    if (!bound) {
        *error = bindError;
        return Socket();
    }
    if (chmod(path.c_str(), mode_t(mode)) != 0 || listen(s.Handle(), backlog) != 0) {
        *error = errno;
        return Socket();
    }
    *error = 0;
    return s;
}

Socket AcceptLocal(const Socket& listener) {
    return Socket(accept4(listener.Handle(), nullptr, nullptr, SOCK_CLOEXEC));
}

bool PeerAccount(int fd, uint32_t& uid, uint32_t& gid) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool ok = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    uid = cred.uid;
    gid = cred.gid;
    return ok;
}

void RemoveSocketFile(const std::string& path) {
    struct stat st;
    if (!path.empty() && lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path.c_str());
}

}  // namespace plat::net
