#include "platform/wdm/Client.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/wdm/Channel.h"

namespace wdm {

namespace {

thread_local uint32_t t_lastError = 0;

// The driver host serves a handle's requests one at a time and in order, as on a synchronous
// handle. Callers on several threads do not wait for each other's round trip, though: each
// sends its request as soon as it has the send lock and takes a ticket; the replies come back
// in ticket order, and each caller reads its own when its turn has come. A caller that waited
// for the one before to finish would add a wake-up of its own to every request.
struct FileObject {
    int fd = -1;
    std::mutex sendLock;  // a whole request at a time; tickets in the order sent
    uint64_t sent = 0;
    std::mutex turnLock;  // over `turn`, `broken` and `waiters`
    uint64_t turn = 0;    // the ticket whose reply is read next
    bool broken = false;
    // Callers waiting for their turn; only the one whose turn comes is woken.
    struct Waiter {
        uint64_t ticket;
        std::condition_variable wake;
    };
    std::vector<Waiter*> waiters;
    std::mutex readLock;  // reads, whose bytes are in the shared buffer: one at a time
    void* shared = nullptr;
    size_t sharedSize = 0;
    // What the driver writes reads into: `shared` (0), a caller's read buffer (its serial),
    // or nothing after a failed attach (kNothingAttached).
    uint64_t attached = 0;
};

constexpr uint64_t kNothingAttached = ~uint64_t(0);

// The read buffers alive, by their first byte; the serial tells a buffer from a later one at
// the same address.
struct ReadBufferEntry {
    size_t size;
    int memfd;
    uint64_t serial;
};
struct ReadBuffers {
    std::mutex lock;
    std::map<const void*, ReadBufferEntry> entries;
    uint64_t next = 1;
};

// Never destroyed: a buffer held by a static object may go after this file's statics.
ReadBuffers& TheReadBuffers() {
    static ReadBuffers* buffers = new ReadBuffers;
    return *buffers;
}

// Replies after a broken one cannot be told apart: every waiting caller gives up.
void MarkBroken(FileObject* f) {
    std::lock_guard<std::mutex> guard(f->turnLock);
    f->broken = true;
    for (FileObject::Waiter* w : f->waiters) w->wake.notify_one();
}

bool IsBroken(FileObject* f) {
    std::lock_guard<std::mutex> guard(f->turnLock);
    return f->broken;
}

// Sends a request (its bytes, or a descriptor along) and returns its ticket; false when the
// handle is broken or the send failed.
bool SendRequest(FileObject* f, const channel::Request& req, const void* in, int descriptor,
                 uint64_t& ticket) {
    std::lock_guard<std::mutex> guard(f->sendLock);
    if (IsBroken(f)) return false;
    const bool ok = descriptor >= 0 ? channel::SendWithDescriptor(f->fd, &req, sizeof req,
                                                                  descriptor)
                                    : channel::SendTogether(f->fd, &req, sizeof req, in,
                                                            req.inLength);
    if (!ok) {
        MarkBroken(f);
        return false;
    }
    ticket = f->sent++;
    return true;
}

// Waits until the reply of `ticket` is next on the socket; false when the handle broke.
bool AwaitTurn(FileObject* f, uint64_t ticket) {
    std::unique_lock<std::mutex> guard(f->turnLock);
    if (!f->broken && f->turn != ticket) {
        FileObject::Waiter self{ticket, {}};
        f->waiters.push_back(&self);
        self.wake.wait(guard, [&] { return f->broken || f->turn == ticket; });
        f->waiters.erase(std::find(f->waiters.begin(), f->waiters.end(), &self));
    }
    return !f->broken;
}

// The reply of the ticket has been read whole (ok) or not: the next one's turn, or the end
// of the handle.
void EndTurn(FileObject* f, bool ok) {
    if (!ok) {
        MarkBroken(f);
        return;
    }
    std::lock_guard<std::mutex> guard(f->turnLock);
    ++f->turn;
    for (FileObject::Waiter* w : f->waiters)
        if (w->ticket == f->turn) w->wake.notify_one();
}

struct DeviceInfoSet {
    std::vector<std::string> paths;
};

int Connect(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return -1;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    return fd;
}

// The driver is gone or stopped answering: the handle stays broken.
bool Lost(FileObject* f) {
    MarkBroken(f);
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return false;
}

// The reply, after an interim one for a request the driver keeps: that wait has no limit, as
// the request waits in the driver (for lines, say); a driver that dies ends it.
bool ReceiveReply(int fd, channel::Reply* reply) {
    if (!channel::ReceiveAll(fd, reply, sizeof *reply)) return false;
    if (reply->status != STATUS_PENDING) return true;
    timeval none{0, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none);
    const bool ok = channel::ReceiveAll(fd, reply, sizeof *reply);
    timeval timeout{kReplyTimeoutMs / 1000, (kReplyTimeoutMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return ok && reply->status != STATUS_PENDING;
}

bool Failed(uint32_t status) {
    SetLastError(NtStatusToWindowsError(status));
    return false;
}

// `size` bytes of `memfd` become what the driver writes the handle's reads into (whatever
// it had before is let go). Returns the driver's status; false with the handle broken when
// the driver did not answer.
bool Attach(FileObject* f, int memfd, size_t size, uint32_t* status) {
    channel::Request req{channel::OpAttachBuffer, 0, 0, static_cast<uint32_t>(size)};
    channel::Reply reply{};
    uint64_t ticket = 0;
    const bool sent = SendRequest(f, req, nullptr, memfd, ticket);
    bool received = sent && AwaitTurn(f, ticket);
    if (received) {
        received = channel::ReceiveAll(f->fd, &reply, sizeof reply);
        EndTurn(f, received);
    }
    if (!received) return Lost(f);
    *status = reply.status;
    if (reply.status != STATUS_SUCCESS) f->attached = kNothingAttached;
    return true;
}

bool EnsureShared(FileObject* f, size_t length) {
    if (f->attached == 0 && f->sharedSize >= length) return true;
    const size_t size = std::max<size_t>((length + 0xFFFF) & ~size_t(0xFFFF), 0x10000);
    int memfd = -1;
    void* p = channel::MapSharedMemory("wdm-read-buffer", size, &memfd);
    if (!p) return false;
    uint32_t status = STATUS_SUCCESS;
    const bool answered = Attach(f, memfd, size, &status);
    close(memfd);
    if (!answered || status != STATUS_SUCCESS) {
        munmap(p, size);
        return answered ? Failed(status) : false;
    }
    if (f->shared) munmap(f->shared, f->sharedSize);
    f->shared = p;
    f->sharedSize = size;
    f->attached = 0;
    return true;
}

// Attaches the caller's read buffer that starts at `buffer` and holds `length` bytes, unless
// it is attached already. Returns true when the read may land in it; false with `lost` set
// when the driver is gone, or with the buffer not attached (any other buffer, or the driver
// could not take it: the read goes through `shared`).
bool AttachCallerBuffer(FileObject* f, const void* buffer, size_t length, bool* lost) {
    *lost = false;
    int memfd = -1;
    size_t size = 0;
    uint64_t serial = 0;
    {
        ReadBuffers& buffers = TheReadBuffers();
        std::lock_guard<std::mutex> guard(buffers.lock);
        const auto it = buffers.entries.find(buffer);
        if (it == buffers.entries.end() || it->second.size < length ||
            it->second.size > UINT32_MAX)
            return false;
        serial = it->second.serial;
        if (f->attached == serial) return true;
        size = it->second.size;
        memfd = fcntl(it->second.memfd, F_DUPFD_CLOEXEC, 0);
    }
    if (memfd < 0) return false;
    uint32_t status = STATUS_SUCCESS;
    const bool answered = Attach(f, memfd, size, &status);
    close(memfd);
    if (!answered) {
        *lost = true;
        return false;
    }
    if (status != STATUS_SUCCESS) return false;
    f->attached = serial;
    return true;
}

}  // namespace

uint32_t GetLastError() { return t_lastError; }
void SetLastError(uint32_t error) { t_lastError = error; }

HANDLE CreateFileA(const char* path, uint32_t, uint32_t, void*, uint32_t, uint32_t, HANDLE) {
    const std::string folder = channel::DeviceFolder(false);
    std::string socketPath;
    if (path && std::strncmp(path, "\\\\.\\", 4) == 0 && std::strchr(path + 4, '/') == nullptr &&
        std::strchr(path + 4, '\\') == nullptr && path[4] != '\0' &&
        std::strcmp(path + 4, "..") != 0) {
        socketPath = folder + "/" + (path + 4);
    } else if (path && !folder.empty() && std::strncmp(path, folder.c_str(), folder.size()) == 0 &&
               path[folder.size()] == '/' &&
               std::strchr(path + folder.size() + 1, '/') == nullptr) {
        socketPath = path;
    }
    if (folder.empty() || socketPath.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    int fd = Connect(socketPath);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    channel::Request req{channel::OpOpen, channel::kMagic, 0, channel::kVersion};
    channel::Reply reply{};
    if (!channel::SendAll(fd, &req, sizeof req) || !channel::ReceiveAll(fd, &reply, sizeof reply)) {
        close(fd);
        SetLastError(ERROR_DEVICE_NOT_CONNECTED);
        return INVALID_HANDLE_VALUE;
    }
    if (reply.status != STATUS_SUCCESS) {
        close(fd);
        Failed(reply.status);
        return INVALID_HANDLE_VALUE;
    }
    auto* f = new FileObject;
    f->fd = fd;
    return f;
}

bool DeviceIoControl(HANDLE device, uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned, void*) {
    if (returned) *returned = 0;
    if (!device || device == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if ((inLength && !in) || (outLength && !out) || inLength > channel::kMaxTransfer ||
        outLength > channel::kMaxTransfer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* f = static_cast<FileObject*>(device);
    channel::Request req{channel::OpDeviceControl, code, inLength, outLength};
    channel::Reply reply{};
    uint64_t ticket = 0;
    if (!SendRequest(f, req, in, -1, ticket) || !AwaitTurn(f, ticket)) return Lost(f);
    const bool received =
            ReceiveReply(f->fd, &reply) && reply.information <= outLength &&
            (!reply.information || channel::ReceiveAll(f->fd, out, reply.information));
    EndTurn(f, received);
    if (!received) return Lost(f);
    if (!NT_SUCCESS(reply.status)) return Failed(reply.status);
    if (returned) *returned = reply.information;
    return true;
}

bool ReadFile(HANDLE file, void* buffer, uint32_t length, uint32_t* read, void*) {
    if (read) *read = 0;
    if (!file || file == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (length && !buffer) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* f = static_cast<FileObject*>(file);
    std::lock_guard<std::mutex> guard(f->readLock);
    if (IsBroken(f)) return Lost(f);
    bool lost = false;
    const bool direct = length && AttachCallerBuffer(f, buffer, length, &lost);
    if (lost) return false;
    if (!direct && !EnsureShared(f, length ? length : 1)) return false;
    channel::Request req{channel::OpRead, 0, 0, length};
    channel::Reply reply{};
    uint64_t ticket = 0;
    if (!SendRequest(f, req, nullptr, -1, ticket) || !AwaitTurn(f, ticket)) return Lost(f);
    const bool received = ReceiveReply(f->fd, &reply) && reply.information <= length;
    EndTurn(f, received);
    if (!received) return Lost(f);
    if (!NT_SUCCESS(reply.status)) return Failed(reply.status);
    if (reply.information && !direct) std::memcpy(buffer, f->shared, reply.information);
    if (read) *read = reply.information;
    return true;
}

bool CloseHandle(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    auto* f = static_cast<FileObject*>(handle);
    // The driver's cleanup and close have run when CloseHandle returns, as callers rely on:
    // a close that switches the DMA off must not land after the next start. The host ends
    // its side once both ran; a read pending on another thread is cancelled by the hang-up.
    shutdown(f->fd, SHUT_WR);
    for (;;) {
        pollfd p{f->fd, POLLRDHUP, 0};
        const int n = poll(&p, 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) break;
    }
    close(f->fd);
    if (f->shared) munmap(f->shared, f->sharedSize);
    delete f;
    return true;
}

ReadBuffer::ReadBuffer(size_t bytes) {
    if (bytes == 0) return;
    int memfd = -1;
    void* p = channel::MapSharedMemory("wdm-caller-read-buffer", channel::PageRound(bytes),
                                       &memfd);
    if (!p) return;
    ReadBuffers& buffers = TheReadBuffers();
    std::lock_guard<std::mutex> guard(buffers.lock);
    buffers.entries[p] = ReadBufferEntry{bytes, memfd, buffers.next++};
    data_ = p;
    size_ = bytes;
}

ReadBuffer::ReadBuffer(ReadBuffer&& other) noexcept : data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

ReadBuffer& ReadBuffer::operator=(ReadBuffer&& other) noexcept {
    if (this != &other) {
        Release();
        data_ = other.data_;
        size_ = other.size_;
        other.data_ = nullptr;
        other.size_ = 0;
    }
    return *this;
}

// A driver that still has the buffer attached keeps its own mapping of the memory until its
// handle attaches another or closes; nothing it writes reaches this process any more.
void ReadBuffer::Release() {
    if (!data_) return;
    int memfd = -1;
    {
        ReadBuffers& buffers = TheReadBuffers();
        std::lock_guard<std::mutex> guard(buffers.lock);
        const auto it = buffers.entries.find(data_);
        if (it != buffers.entries.end()) {
            memfd = it->second.memfd;
            buffers.entries.erase(it);
        }
    }
    munmap(data_, channel::PageRound(size_));
    if (memfd >= 0) close(memfd);
    data_ = nullptr;
    size_ = 0;
}

HDEVINFO SetupDiGetClassDevsA(const GUID* guid, const char*, void*, uint32_t flags) {
    if (!guid || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet;
    const std::string folder = channel::DeviceFolder(false);
    std::string suffix = "#";
    suffix += GuidToString(*guid);  // not "#" + ...: GCC 12 warns of an overlap there at -O3
    if (DIR* dir = folder.empty() ? nullptr : opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name.size() <= suffix.size() ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
                continue;
            }
            std::string path = folder + "/" + name;
            struct stat st;
            if (lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
            if (flags & DIGCF_PRESENT) {
                // A socket left by a driver that died is not a present device.
                int probe = Connect(path);
                if (probe < 0) continue;
                close(probe);
            }
            set->paths.push_back(path);
        }
        closedir(dir);
    }
    std::sort(set->paths.begin(), set->paths.end());
    return set;
}

bool SetupDiEnumDeviceInterfaces(HDEVINFO set, void*, const GUID* guid, uint32_t index,
                                 SP_DEVICE_INTERFACE_DATA* data) {
    if (!set || set == INVALID_HANDLE_VALUE || !data ||
        data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* s = static_cast<DeviceInfoSet*>(set);
    if (index >= s->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    data->InterfaceClassGuid = guid ? *guid : GUID{};
    data->Flags = 1;  // SPINT_ACTIVE
    data->Reserved = index;
    return true;
}

bool SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, uint32_t size,
                                      uint32_t* required, void*) {
    if (!set || set == INVALID_HANDLE_VALUE || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    auto* s = static_cast<DeviceInfoSet*>(set);
    if (data->Reserved >= s->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return false;
    }
    const std::string& path = s->paths[data->Reserved];
    const uint32_t needed = static_cast<uint32_t>(
            offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    if (required) *required = needed;
    if (!detail || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return false;
    }
    std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return true;
}

bool SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    if (!set || set == INVALID_HANDLE_VALUE) return false;
    delete static_cast<DeviceInfoSet*>(set);
    return true;
}

}  // namespace wdm
