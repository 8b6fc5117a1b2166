/*
 * Moves whole messages over a stream socket, passes file descriptors along with them, and prepares
 * the device folder and the shared memory such descriptors refer to. The plain send and receive
 * loops are the base: the gathered and descriptor variants make one system call, then hand
 * whatever it left over to those loops. No state is kept between calls, so callers must keep two
 * threads from interleaving messages on one socket. After a failed transfer part of a message may
 * already have gone through, which leaves the stream out of step.
 */
#include "platform/wdm/Channel.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sync/NamedSync.h"

namespace wdm::channel {

namespace {

// Makes `path` a private directory of this user, or refuses one that is not.
bool PrivateDirectory(const std::string& path, bool create) {
    // An existing entry is no error here; the checks below decide whether it is acceptable.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st;
    // lstat does not follow a symbolic link, so a link to a directory fails the S_ISDIR test.
    if (lstat(path.c_str(), &st) != 0) return false;
    // Any group or other permission bit refuses the folder: mode 0750 & 0077 leaves 0050.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        errno = EACCES;
        return false;
    }
    return true;
}

}  // namespace

std::string DeviceFolder(bool create) {
    const std::string base = plat::RuntimeFolder(false);
    // The parent comes first, because mkdir creates only the last path component.
    if (!PrivateDirectory(base, create)) return {};
    std::string devices = base + "/devices";
    if (!PrivateDirectory(devices, create)) return {};
    return devices;
}

size_t PageRound(size_t n) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t unit = page > 0 ? size_t(page) : 4096;
    // With 4096-byte pages, 4097 gives 8192, 4096 stays 4096 and 0 stays 0.
    return (n + unit - 1) / unit * unit;
}

void* MapSharedMemory(const char* name, size_t size, int* fd) {
    *fd = memfd_create(name, MFD_CLOEXEC);
    if (*fd < 0) return nullptr;
    void* p = MAP_FAILED;
    // A new memfd has length zero, and touching mapped pages beyond its end would raise SIGBUS, so
    // it is sized before mapping.
    if (ftruncate(*fd, static_cast<off_t>(size)) == 0)
        p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, *fd, 0);
    if (p != MAP_FAILED) return p;
    close(*fd);
    *fd = -1;
    return nullptr;
}

bool SendAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that could
        // end the process.
        ssize_t n = send(fd, p, length, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendTogether(int fd, const void* head, size_t headLength, const void* tail,
                  size_t tailLength) {
    if (tailLength == 0) return SendAll(fd, head, headLength);
    iovec iov[2] = {{const_cast<void*>(head), headLength}, {const_cast<void*>(tail), tailLength}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = 2;
    ssize_t n;
    do { n = sendmsg(fd, &msg, MSG_NOSIGNAL); } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // What the socket did not take goes after it.
    size_t sent = static_cast<size_t>(n);
    // With a 16-byte head and 100-byte tail, 10 bytes sent leaves 6 of the head and the whole
    // tail; 50 sent leaves the tail from offset 34.
    if (sent < headLength) {
        if (!SendAll(fd, static_cast<const char*>(head) + sent, headLength - sent)) return false;
        sent = headLength;
    }
    sent -= headLength;
    return SendAll(fd, static_cast<const char*>(tail) + sent, tailLength - sent);
}

bool ReceiveAll(int fd, void* data, size_t length) {
    char* p = static_cast<char*>(data);
    while (length > 0) {
        ssize_t n = recv(fd, p, length, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool SendWithDescriptor(int fd, const void* data, size_t length, int descriptor) {
    iovec iov{const_cast<void*>(data), length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &descriptor, sizeof(int));
    ssize_t n;
    do { n = sendmsg(fd, &msg, MSG_NOSIGNAL); } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    // The descriptor travelled with the first bytes, so the remainder goes as plain data and does
    // not pass it twice.
    return SendAll(fd, static_cast<const char*>(data) + n, length - static_cast<size_t>(n));
}

bool ReceiveWithDescriptor(int fd, void* data, size_t length, int* descriptor) {
    *descriptor = -1;
    iovec iov{data, length};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do { n = recvmsg(fd, &msg, MSG_CMSG_CLOEXEC); } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The received descriptor is a new one that the caller must close, even if the
            // remaining bytes then fail to arrive.
            std::memcpy(descriptor, CMSG_DATA(c), sizeof(int));
        }
    }
    return ReceiveAll(fd, static_cast<char*>(data) + n, length - static_cast<size_t>(n));
}

}  // namespace wdm::channel
