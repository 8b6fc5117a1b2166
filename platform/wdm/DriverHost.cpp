#include "platform/wdm/DriverHost.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include "platform/wdm/Channel.h"
#include "platform/wdm/Frame.h"

namespace wdm {

namespace {

// The host of this process, for the registration functions that name no host.
std::atomic<DriverHost*> g_host{nullptr};

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// A listening socket only the owner can reach; a leftover socket of a dead driver is
// replaced, one that still answers is not.
int Listen(const std::string& path) {
    sockaddr_un addr;
    if (!FillAddress(path, addr)) return -1;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EADDRINUSE) {
            close(fd);
            return -1;
        }
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool alive = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(probe);
        if (alive || unlink(path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            return -1;
        }
    }
    chmod(path.c_str(), 0600);
    if (listen(fd, 16) != 0) {
        close(fd);
        unlink(path.c_str());
        return -1;
    }
    return fd;
}

bool SamePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

}  // namespace

struct DriverHost::Impl {
    std::string driverName;
    BusDevice bus;
    DRIVER_OBJECT driver;
    DEVICE_OBJECT* fdo = nullptr;  // top of the stack once added
    bool started = false;
    bool removed = false;
    std::string deviceFolder;

    // PnP excludes request dispatch; dispatches run side by side.
    std::shared_mutex dispatchLock;

    struct Listener {
        std::string link;
        std::string path;
        int fd = -1;
        DEVICE_OBJECT* pdo = nullptr;     // interface: the stack of this physical device
        DEVICE_OBJECT* device = nullptr;  // symbolic link: this named device
    };
    std::mutex listenLock;
    std::vector<InterfaceRegistration> interfaces;
    std::vector<Listener> listeners;
    std::vector<int> retired;  // listening sockets closed once the acceptor has let go

    int wake[2] = {-1, -1};
    std::thread acceptor;
    bool stopping = false;

    struct Connection {
        int fd;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    std::mutex connectionLock;
    std::list<Connection> connections;

    std::thread lossWatcher;
    bool quit = false;         // under bus.lostLock
    bool lossHandled = false;  // under bus.lostLock

    explicit Impl(std::string name, BoardHardware& board)
        : driverName(std::move(name)), bus(board) {}

    void Wake() {
        char c = 1;
        [[maybe_unused]] ssize_t n = write(wake[1], &c, 1);
    }

    void AcceptLoop();
    void Serve(Connection* connection, DEVICE_OBJECT* device);
    DEVICE_OBJECT* DeviceFor(const Listener& l) {
        return l.device ? l.device : IoGetAttachedDeviceReference(l.pdo);
    }
    NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP& irp) { return IoCallDriver(device, &irp); }
    NTSTATUS Pnp(uint8_t minor, const ResourceList* resources);
    bool WaitPending(int fd, IRP& irp);
    void RemoveAfterLoss();
    void CloseConnections();
};

// A request the driver kept: the client hears so and waits; a client that goes away cancels
// the request, which the driver still completes before its buffers go. False when the
// client cannot be told.
bool DriverHost::Impl::WaitPending(int fd, IRP& irp) {
    channel::Reply interim{STATUS_PENDING, 0};
    bool told = channel::SendAll(fd, &interim, sizeof interim);
    bool cancelled = !told;
    if (cancelled) IoCancelIrp(&irp);
    while (!WaitForCompletion(&irp, 100)) {
        if (cancelled) continue;
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
            cancelled = true;
            IoCancelIrp(&irp);
        }
    }
    return told && !cancelled;
}

NTSTATUS DriverHost::Impl::Pnp(uint8_t minor, const ResourceList* resources) {
    if (!fdo || removed) return STATUS_NO_SUCH_DEVICE;
    IRP irp;
    irp.IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(&irp);
    s->MajorFunction = IRP_MJ_PNP;
    s->MinorFunction = minor;
    if (minor == IRP_MN_START_DEVICE)
        s->Parameters.StartDevice.AllocatedResourcesTranslated = resources;
    DEVICE_OBJECT* top = IoGetAttachedDeviceReference(&bus.pdo);
    NTSTATUS status = IoCallDriver(top, &irp);
    if (minor == IRP_MN_REMOVE_DEVICE) removed = true;
    return status;
}

void DriverHost::Impl::AcceptLoop() {
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<Listener> current;
        {
            std::lock_guard<std::mutex> guard(listenLock);
            for (int fd : retired) close(fd);
            retired.clear();
            if (stopping) return;
            current = listeners;
        }
        fds.push_back({wake[0], POLLIN, 0});
        for (const auto& l : current) fds.push_back({l.fd, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return;
        if (fds[0].revents & POLLIN) {
            char buf[64];
            [[maybe_unused]] ssize_t n = read(wake[0], buf, sizeof buf);
        }
        for (size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            int fd = accept4(current[i - 1].fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            if (!SamePeerUser(fd)) {
                close(fd);
                continue;
            }
            std::lock_guard<std::mutex> guard(connectionLock);
            // Forget connections that have ended.
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->done.load()) {
                    it->thread.join();
                    it = connections.erase(it);
                } else {
                    ++it;
                }
            }
            Connection& c = connections.emplace_back();
            c.fd = fd;
            DEVICE_OBJECT* device;
            {
                std::shared_lock<std::shared_mutex> lock(dispatchLock);
                device = removed ? nullptr : DeviceFor(current[i - 1]);
            }
            c.thread = std::thread([this, &c, device] { Serve(&c, device); });
        }
    }
}

// One open handle: an open message, then requests until the client closes.
void DriverHost::Impl::Serve(Connection* connection, DEVICE_OBJECT* device) {
    const int fd = connection->fd;
    std::vector<char> systemBuffer;
    void* shared = nullptr;
    size_t sharedSize = 0;
    bool opened = false;
    FILE_OBJECT fileObject;
    for (;;) {
        channel::Request req;
        int descriptor = -1;
        if (!channel::ReceiveWithDescriptor(fd, &req, sizeof req, &descriptor)) break;
        channel::Reply reply{STATUS_SUCCESS, 0};
        if (req.op == channel::OpAttachBuffer) {
            // The client's buffer for reads, shared with it.
            if (shared) munmap(shared, sharedSize);
            shared = nullptr;
            sharedSize = 0;
            if (descriptor >= 0 && req.outLength > 0 &&
                req.outLength <= channel::kMaxTransfer * 64) {
                void* p = mmap(nullptr, req.outLength, PROT_READ | PROT_WRITE, MAP_SHARED,
                               descriptor, 0);
                if (p != MAP_FAILED) {
                    shared = p;
                    sharedSize = req.outLength;
                }
            }
            if (descriptor >= 0) close(descriptor);
            reply.status = shared ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
            if (!channel::SendAll(fd, &reply, sizeof reply)) break;
            continue;
        }
        if (descriptor >= 0) close(descriptor);
        if (req.inLength > channel::kMaxTransfer || req.outLength > channel::kMaxTransfer * 64)
            break;
        const size_t inLength = req.inLength;
        const size_t outLength = req.op == channel::OpDeviceControl ? req.outLength : 0;
        const size_t bufferSize = std::max(inLength, outLength);
        if (systemBuffer.size() < bufferSize) systemBuffer.resize(bufferSize);
        if (inLength && !channel::ReceiveAll(fd, systemBuffer.data(), inLength)) break;
        if (req.op == channel::OpOpen &&
            (req.code != channel::kMagic || req.outLength != channel::kVersion))
            break;
        if (req.op != channel::OpOpen && !opened) break;

        IRP irp;
        MDL mdl;
        IO_STACK_LOCATION* s = IoGetNextIrpStackLocation(&irp);
        s->FileObject = &fileObject;
        irp.SystemBuffer = bufferSize ? systemBuffer.data() : nullptr;
        switch (req.op) {
        case channel::OpOpen: s->MajorFunction = IRP_MJ_CREATE; break;
        case channel::OpDeviceControl:
            s->MajorFunction = IRP_MJ_DEVICE_CONTROL;
            s->Parameters.DeviceIoControl = {req.outLength, req.inLength, req.code};
            break;
        case channel::OpRead:
            s->MajorFunction = IRP_MJ_READ;
            s->Parameters.Read.Length = req.outLength;
            irp.SystemBuffer = nullptr;
            if (req.outLength > sharedSize) {
                reply.status = STATUS_INVALID_PARAMETER;
                break;
            }
            mdl.MappedSystemVa = shared;
            mdl.ByteCount = req.outLength;
            irp.MdlAddress = shared ? &mdl : nullptr;
            break;
        default: reply.status = STATUS_INVALID_DEVICE_REQUEST;
        }
        if (reply.status == STATUS_SUCCESS) {
            {
                std::shared_lock<std::shared_mutex> lock(dispatchLock);
                if (removed || !device) {
                    reply.status = STATUS_NO_SUCH_DEVICE;
                } else {
                    reply.status = Dispatch(device, irp);
                    reply.information = static_cast<uint32_t>(irp.IoStatus.Information);
                }
            }
            if (reply.status == STATUS_PENDING) {
                if (!WaitPending(fd, irp)) break;
                reply.status = irp.IoStatus.Status;
                reply.information = static_cast<uint32_t>(irp.IoStatus.Information);
            }
        }
        if (req.op == channel::OpDeviceControl) {
            if (reply.information > outLength) reply.information = static_cast<uint32_t>(outLength);
        } else if (req.op == channel::OpOpen) {
            reply.information = 0;
        }
        const size_t output = req.op == channel::OpDeviceControl ? reply.information : 0;
        if (!channel::SendTogether(fd, &reply, sizeof reply, systemBuffer.data(), output)) break;
        if (req.op == channel::OpOpen) {
            if (!NT_SUCCESS(reply.status)) break;
            opened = true;
        }
    }
    if (opened) {
        std::shared_lock<std::shared_mutex> lock(dispatchLock);
        if (!removed && device) {
            for (uint8_t major : {IRP_MJ_CLEANUP, IRP_MJ_CLOSE}) {
                IRP irp;
                IoGetNextIrpStackLocation(&irp)->MajorFunction = major;
                Dispatch(device, irp);
            }
        }
    }
    if (shared) munmap(shared, sharedSize);
    close(fd);
    connection->done.store(true);
}

void DriverHost::Impl::CloseConnections() {
    std::lock_guard<std::mutex> guard(connectionLock);
    for (auto& c : connections) shutdown(c.fd, SHUT_RDWR);
    for (auto& c : connections) c.thread.join();
    connections.clear();
}

DriverHost::DriverHost(std::string driverName, BoardHardware& board)
    : impl_(std::make_unique<Impl>(std::move(driverName), board)) {
    impl_->driver.Name = "\\Driver\\" + impl_->driverName;
    [[maybe_unused]] int r = pipe2(impl_->wake, O_CLOEXEC | O_NONBLOCK);
}

DriverHost::~DriverHost() {
    Stop();
    for (int fd : impl_->wake) {
        if (fd >= 0) close(fd);
    }
}

DEVICE_OBJECT* DriverHost::FunctionDevice() const { return impl_->fdo; }

NTSTATUS DriverHost::Start(DriverEntryFn entry) {
    Impl& m = *impl_;
    DriverHost* expected = nullptr;
    if (!g_host.compare_exchange_strong(expected, this)) return STATUS_DEVICE_BUSY;
    SetCurrentBus(&m.bus);
    m.deviceFolder = channel::DeviceFolder(true);
    if (m.deviceFolder.empty()) return STATUS_ACCESS_DENIED;
    m.bus.board.Attach(&m.bus);
    std::string registryPath =
            "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + m.driverName;
    NTSTATUS status = entry(&m.driver, registryPath.c_str());
    if (!NT_SUCCESS(status)) return status;
    if (!m.driver.DriverExtension->AddDevice) return STATUS_UNSUCCESSFUL;
    status = m.driver.DriverExtension->AddDevice(&m.driver, &m.bus.pdo);
    if (!NT_SUCCESS(status)) return status;
    m.fdo = IoGetAttachedDeviceReference(&m.bus.pdo);
    m.acceptor = std::thread([&m] { m.AcceptLoop(); });
    ResourceList resources = m.bus.board.Resources();
    {
        std::unique_lock<std::shared_mutex> lock(m.dispatchLock);
        status = m.Pnp(IRP_MN_START_DEVICE, &resources);
    }
    m.started = NT_SUCCESS(status);
    m.lossWatcher = std::thread([&m] {
        std::unique_lock<std::mutex> lock(m.bus.lostLock);
        m.bus.lostChanged.wait(lock, [&] { return m.bus.lost || m.quit; });
        if (m.quit) return;
        lock.unlock();
        m.RemoveAfterLoss();
        lock.lock();
        m.lossHandled = true;
        m.bus.lostChanged.notify_all();
    });
    return status;
}

void DriverHost::Impl::RemoveAfterLoss() {
    std::unique_lock<std::shared_mutex> lock(dispatchLock);
    if (removed) return;
    Pnp(IRP_MN_SURPRISE_REMOVAL, nullptr);
    Pnp(IRP_MN_REMOVE_DEVICE, nullptr);
}

NTSTATUS DriverHost::SendPnp(uint8_t minor) {
    Impl& m = *impl_;
    ResourceList resources = m.bus.board.Resources();
    std::unique_lock<std::shared_mutex> lock(m.dispatchLock);
    return m.Pnp(minor, &resources);
}

bool DriverHost::WaitForBoardLoss(int timeoutMs) {
    Impl& m = *impl_;
    std::unique_lock<std::mutex> lock(m.bus.lostLock);
    auto handled = [&] { return m.lossHandled || m.quit; };
    if (timeoutMs < 0) {
        m.bus.lostChanged.wait(lock, handled);
    } else if (!m.bus.lostChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), handled)) {
        return false;
    }
    return m.lossHandled;
}

void DriverHost::BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int DriverHost::RunUntilSignal() {
    BlockStopSignals();
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int result = 0;
    for (;;) {
        timespec tick{0, 100 * 1000 * 1000};
        if (sigtimedwait(&set, nullptr, &tick) > 0) break;
        std::lock_guard<std::mutex> guard(impl_->bus.lostLock);
        if (impl_->lossHandled) {
            result = 1;
            break;
        }
    }
    Stop();
    return result;
}

void DriverHost::Stop() {
    Impl& m = *impl_;
    if (g_host.load() != this) return;
    {
        std::lock_guard<std::mutex> guard(m.listenLock);
        m.stopping = true;
        for (auto& l : m.listeners) {
            m.retired.push_back(l.fd);
            unlink(l.path.c_str());
        }
        m.listeners.clear();
    }
    m.Wake();
    if (m.acceptor.joinable()) m.acceptor.join();
    for (int fd : m.retired) close(fd);
    m.retired.clear();
    // Handles close before the device goes, as at a removal: requests still waiting in the
    // driver are cancelled with their connections.
    m.CloseConnections();
    {
        std::unique_lock<std::shared_mutex> lock(m.dispatchLock);
        if (m.fdo && !m.removed) {
            // Process exit: the device is removed the orderly way.
            if (m.started) m.Pnp(IRP_MN_QUERY_REMOVE_DEVICE, nullptr);
            m.Pnp(IRP_MN_REMOVE_DEVICE, nullptr);
        }
    }
    {
        std::lock_guard<std::mutex> guard(m.bus.lostLock);
        m.quit = true;  // ends the watcher
        m.bus.lostChanged.notify_all();
    }
    if (m.lossWatcher.joinable()) m.lossWatcher.join();
    m.bus.board.Attach(nullptr);
    SetCurrentBus(nullptr);
    g_host.store(nullptr);
}

// Registration functions of the frame, served by the host of this process.

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* pdo, const GUID* guid, std::string* linkName) {
    DriverHost* host = g_host.load();
    if (!host || !pdo || !pdo->Bus || !guid) return STATUS_INVALID_PARAMETER;
    auto& m = *host->impl_;
    std::lock_guard<std::mutex> guard(m.listenLock);
    std::string link = m.driverName + "#0#" + GuidToString(*guid);
    for (const auto& r : m.interfaces) {
        if (r.link == link) {
            *linkName = link;
            return STATUS_SUCCESS;
        }
    }
    m.interfaces.push_back({link, pdo, false});
    *linkName = link;
    return STATUS_SUCCESS;
}

NTSTATUS IoCreateUnprotectedSymbolicLink(const char* linkName, const char* deviceName) {
    static constexpr char kPrefix[] = "\\DosDevices\\";
    DriverHost* host = g_host.load();
    if (!host || !linkName || !deviceName) return STATUS_INVALID_PARAMETER;
    const std::string link = linkName;
    if (link.compare(0, sizeof kPrefix - 1, kPrefix) != 0) return STATUS_INVALID_PARAMETER;
    const std::string name = link.substr(sizeof kPrefix - 1);
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." ||
        name == "..")
        return STATUS_INVALID_PARAMETER;
    DEVICE_OBJECT* device = FindNamedDevice(deviceName);
    if (!device) return STATUS_NO_SUCH_DEVICE;
    auto& m = *host->impl_;
    std::lock_guard<std::mutex> guard(m.listenLock);
    for (const auto& l : m.listeners) {
        if (l.link == link) return STATUS_OBJECT_NAME_COLLISION;
    }
    DriverHost::Impl::Listener l;
    l.link = link;
    l.path = m.deviceFolder + "/" + name;
    l.device = device;
    l.fd = Listen(l.path);
    if (l.fd < 0) return STATUS_UNSUCCESSFUL;
    m.listeners.push_back(l);
    m.Wake();
    return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(const char* linkName) {
    DriverHost* host = g_host.load();
    if (!host || !linkName) return STATUS_INVALID_PARAMETER;
    auto& m = *host->impl_;
    std::lock_guard<std::mutex> guard(m.listenLock);
    for (auto it = m.listeners.begin(); it != m.listeners.end(); ++it) {
        if (it->link == linkName && it->device) {
            m.retired.push_back(it->fd);
            unlink(it->path.c_str());
            m.listeners.erase(it);
            m.Wake();
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoSetDeviceInterfaceState(const std::string& linkName, bool enable) {
    DriverHost* host = g_host.load();
    if (!host) return STATUS_INVALID_PARAMETER;
    auto& m = *host->impl_;
    std::lock_guard<std::mutex> guard(m.listenLock);
    for (auto& r : m.interfaces) {
        if (r.link != linkName) continue;
        if (r.enabled == enable) return STATUS_SUCCESS;
        if (enable) {
            DriverHost::Impl::Listener l;
            l.link = linkName;
            l.path = m.deviceFolder + "/" + linkName;
            l.pdo = r.pdo;
            l.fd = Listen(l.path);
            if (l.fd < 0) return STATUS_UNSUCCESSFUL;
            m.listeners.push_back(l);
        } else {
            for (auto it = m.listeners.begin(); it != m.listeners.end(); ++it) {
                if (it->link == linkName) {
                    m.retired.push_back(it->fd);
                    unlink(it->path.c_str());
                    m.listeners.erase(it);
                    break;
                }
            }
        }
        r.enabled = enable;
        m.Wake();
        return STATUS_SUCCESS;
    }
    return STATUS_INVALID_PARAMETER;
}

}  // namespace wdm
