/*
 * Serves an EtherNet/IP adapter on one claimed host address: encapsulated CIP requests over TCP,
 * identity queries and cyclic I/O data over UDP. One stack thread polls the sockets, takes frames
 * apart, routes CIP requests to identity, assembly, connection and host-registered handlers, and
 * runs the I/O timers. Host calls reach the same assemblies, identity and pending request under
 * one mutex, and events go back through callbacks made without that mutex. Sockets exist after
 * ClaimHostIp and are served once StartStack has run; either may come first. Stopping the stack
 * drops connections and sessions but keeps the claim.
 */
#include "platform/eip/EipAdapter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/eip/EipWire.h"
#include "platform/net/Net.h"

namespace plat::eip {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kDefaultEncapsulationPort = 44818;
constexpr uint16_t kDefaultIoPort = 2222;
constexpr uint8_t kGetAttributesAll = 0x01;
constexpr uint8_t kGetAttributeSingle = 0x0E;
constexpr uint8_t kSetAttributeSingle = 0x10;
constexpr uint8_t kForwardClose = 0x4E;
constexpr uint8_t kUnconnectedSend = 0x52;
constexpr uint8_t kForwardOpen = 0x54;
constexpr uint32_t kIdentityClass = 0x01;
constexpr uint32_t kAssemblyClass = 0x04;
constexpr uint32_t kConnectionManagerClass = 0x06;

// The bytes live in the assembly's own vector; offset is used solely by CreateAssembly to refuse
// ranges that overlap. The vector keeps the size given at creation, which the I/O paths rely on
// while users is above zero, because removal is refused then.
struct Assembly {
    uint32_t type = 0;
    uint32_t offset = 0;
    std::vector<uint8_t> data;
    std::string name;
    // ForwardOpen raises it and DropConnection lowers it. An input assembly can feed several
    // connections, while an output assembly never gets past 1.
    int users = 0;  // I/O connections using it
};

// A class-3 (connected explicit) connection; it lives as long as its session.
struct ExplicitConnection {
    // otId arrives in the address item of connected requests and selects the connection; toId is
    // what the reply carries back.
    uint32_t otId = 0, toId = 0;
    uint16_t serial = 0, vendor = 0;
    uint32_t originatorSerial = 0;
};

constexpr size_t kMaxExplicitPerSession = 4;

struct Session {
    net::Socket socket;
    uint32_t peer = 0;  // network order
    uint32_t handle = 0;
    std::vector<uint8_t> in;
    std::vector<ExplicitConnection> explicitConnections;
};

// Serial, vendor and originatorSerial together identify a connection for duplicate checks and for
// ForwardClose. Cyclic traffic uses the ids instead: otId is matched on incoming datagrams, toId
// is written into outgoing ones.
struct IoConnection {
    uint32_t otId = 0, toId = 0;
    uint16_t serial = 0, vendor = 0;
    uint32_t originatorSerial = 0;
    uint32_t consumed = 0, produced = 0;  // output and input assembly instances
    // Either 2 (sequence count) or 6 (sequence count plus a four-byte run/idle word), worked out
    // in ForwardOpen from the requested size.
    size_t otHeader = 0;                  // bytes before the data: sequence count, run/idle
    size_t toHeader = 0;
    sockaddr_in target{};
    uint32_t peer = 0;  // network order
    Clock::duration toPeriod{}, timeout{};
    // nextProduce is when the next datagram is due; deadline is when the connection is given up
    // unless ServeIoUdp accepts a datagram first and moves it on.
    Clock::time_point nextProduce, deadline;
    uint32_t encapSequence = 0;
    uint16_t sequence = 0;
};

// One slot is enough because the stack thread serves one request at a time and waits for the
// callback to return. An id of 0 means that no request is open.
struct Pending {
    uint32_t id = 0;
    uint8_t service = 0;
    uint32_t classId = 0;
    std::vector<uint8_t> data;
    bool answered = false;
    std::vector<uint8_t> response;  // whole record
};

// Each byte is widened to 32 bits before shifting; a byte of 0x80 or more shifted by 24 as a plain
// int would run into the sign bit.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Interface form (first number lowest) from and to network order.
uint32_t ToInterface(uint32_t network) { return network; }
std::string TextOf(uint32_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = address;
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}

}  // namespace

// Returns 0 for null or unparsable text, so that result cannot be told apart from the all-zero
// address.
uint32_t AddressFromText(const char* dotted) {
    in_addr a{};
    if (!dotted || inet_pton(AF_INET, dotted, &a) != 1) return 0;
    return a.s_addr;  // network order keeps the first number in the lowest byte
}

// The mutex guards what host threads share with the stack thread: callbacks, ports, assemblies,
// identity, registered classes and services, the pending request and the claim. Sessions,
// connections, the id counters and current are used without it, so they must stay with whichever
// single thread is serving requests.
struct Adapter::Impl {
    std::mutex mu;
    std::condition_variable changed;
    NotifyFn notify = nullptr;
    LogFn log = nullptr;
    // The configured ports may be 0 for any free port. The bound ports hold what was really
    // obtained and are 0 while nothing is claimed.
    uint16_t encapPort = kDefaultEncapsulationPort, ioPort = kDefaultIoPort;
    uint16_t boundEncapPort = 0, boundIoPort = 0;
    std::map<uint32_t, Assembly> assemblies;
    // Layout as used below: bytes 0 to 9 hold vendor, type, code, revision and status, two bytes
    // each; 10 and 11 are not sent; 12 to 15 hold the serial number; the name starts at 16 and
    // takes up to 32 bytes.
    std::vector<uint8_t> identity = std::vector<uint8_t>(kIdentityRecordSize, 0);
    std::vector<uint32_t> classes, services;
    Pending pending;
    uint32_t nextRequest = 0;

    // Claim.
    uint32_t claimed = 0;
    // Needed beside claimed, which keeps its old value after CloseClaim and so cannot show whether
    // a claim exists.
    bool hasClaim = false;
    std::unique_ptr<net::Listener> listener;
    net::Socket encapUdp, ioUdp;
    bool releaseRequested = false;

    // Stack thread.
    std::thread thread;
    // Atomic because the loop in Run tests it without taking the mutex.
    std::atomic<bool> stop{false};
    bool running = false;
    int wake = -1;
    std::vector<Session> sessions;  // stack thread only
    std::vector<IoConnection> connections;
    uint32_t nextSession = 0x1000;
    uint32_t nextConnectionId = 0x10000;
    // Set just around HandleCip in HandleFrame, so that ForwardOpen and ForwardClose can reach the
    // explicit connections of the requesting session.
    Session* current = nullptr;  // the session whose request is being served

    // Interrupts poll by making the eventfd readable. Callers hold the mutex, which keeps
    // StopStack from closing the descriptor in between. Several wakes before the next read add up
    // in the counter and are cleared by a single read.
    void Wake() {
        const uint64_t one = 1;
        if (wake >= 0) [[maybe_unused]]
            auto n = write(wake, &one, sizeof one);
    }

    // The pointer is copied under the lock and called after it is released, because the callback
    // may call back into the adapter, for example GetClientRequest, and the mutex is not
    // recursive. A caller of this method must therefore not hold the mutex either.
    void Notify(uint32_t code, uint32_t value, uint32_t value2 = 0) {
        NotifyFn fn;
        {
            std::lock_guard<std::mutex> lock(mu);
            fn = notify;
        }
        if (fn) fn(code, value, value2);
    }

    // Works like Notify, with the claimed address added. The text pointer belongs to the caller's
    // string, so the callback must copy the text if it wants to keep it. The length is capped at
    // 65535 to fit its 16-bit parameter.
    void Log(uint16_t code, uint32_t peer, const std::string& text) {
        LogFn fn;
        uint32_t local;
        {
            std::lock_guard<std::mutex> lock(mu);
            fn = log;
            local = claimed;
        }
        if (fn)
            fn(0, code, ToInterface(peer), ToInterface(local), text.c_str(),
               static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
    }

    void Run();
    void CloseClaim();
    void Accept();
    bool ServeSession(Session& s);
    // Serves the complete frames of s.in, appending the replies; false closes the session.
    bool Consume(Session& s, std::vector<uint8_t>& out);
    bool HandleFrame(Session& s, const EncapHeader& h, const uint8_t* data,
                     std::vector<uint8_t>& out);
    void ListIdentityItem(std::vector<uint8_t>& out);
    void HandleCip(const uint8_t* data, size_t size, uint32_t peer,
                   const std::vector<CpfItem>& items, std::vector<uint8_t>& out, int depth = 0);
    void HandleAssembly(const CipRequest& q, std::vector<uint8_t>& out);
    void HandleIdentity(const CipRequest& q, std::vector<uint8_t>& out);
    void HandleRegistered(const CipRequest& q, std::vector<uint8_t>& out);
    void ForwardOpen(const CipRequest& q, uint32_t peer, const std::vector<CpfItem>& items,
                     std::vector<uint8_t>& out);
    void ForwardClose(const CipRequest& q, std::vector<uint8_t>& out);
    void DropConnection(size_t index, uint32_t code);
    // One datagram from a claimed socket; fd gets its descriptor for the reply.
    ssize_t ReceiveFrom(const net::Socket& socket, uint8_t* buffer, size_t size, sockaddr_in& from,
                        socklen_t& length, int& fd);
    void ServeEncapUdp();
    void ServeIoUdp();
    void Produce(IoConnection& c);
    Clock::time_point ServeTimers();
};

Adapter& Adapter::Instance() {
    static Adapter adapter;
    return adapter;
}

Adapter::Adapter() : impl_(std::make_unique<Impl>()) {}

// The thread has to end first, since it uses the sockets that CloseClaim closes.
Adapter::~Adapter() {
    StopStack();
    impl_->CloseClaim();
}

// Takes effect at the next ClaimHostIp; sockets already bound keep their ports.
void Adapter::SetPorts(uint16_t encapsulation, uint16_t io) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->encapPort = encapsulation;
    impl_->ioPort = io;
}

uint16_t Adapter::EncapsulationPort() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->boundEncapPort;
}

uint16_t Adapter::IoPort() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->boundIoPort;
}

// Returns 1 when the stack runs, including when it was running already, and 0 when no eventfd can
// be had. The eventfd and the stop flag are set before the thread starts, because Run reads both
// without the lock.
int32_t Adapter::StartStack() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->running) return 1;
    impl_->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0) return 0;
    impl_->stop = false;
    impl_->running = true;
    impl_->thread = std::thread([this] { impl_->Run(); });
    return 1;
}

int32_t Adapter::StopStack() {
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        if (!impl_->running) return 0;
        impl_->stop = true;
        impl_->Wake();
    }
    // Joined without the mutex, because Run needs it to finish its pass and to drop the remaining
    // connections. The eventfd is closed only after the thread has ended, as poll may still be
    // using it until then.
    impl_->thread.join();
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->running = false;
    close(impl_->wake);
    impl_->wake = -1;
    // Frees a ReleaseHostIp that is waiting for the stack thread; it sees running false and closes
    // the claim itself.
    impl_->changed.notify_all();
    return 0;
}

// A null function switches notifications off. Since Notify works on a copy of the pointer, a call
// to the previous function may still be under way when this returns.
void Adapter::SetNotificationCallback(NotifyFn fn) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->notify = fn;
}

void Adapter::SetLogCallback(LogFn fn) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->log = fn;
}

int32_t Adapter::CreateAssembly(uint32_t instance, uint32_t type, uint32_t offset, uint32_t size,
                                const char* name) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (instance == 0 || instance > 0xFFFF) return kAssemblyInvalidInstance;
    if (impl_->assemblies.count(instance)) return kAssemblyExists;
    if (impl_->assemblies.size() >= static_cast<size_t>(kMaxAssemblies))
        return kAssemblyLimitReached;
    if (size > kMaxAssemblySize) return kAssemblySizeTooLarge;
    // Testing offset first keeps the subtraction from wrapping, and comparing size with the
    // remaining room avoids an overflowing offset + size.
    if (offset > kAssemblyTableSize || size > kAssemblyTableSize - offset)
        return kAssemblyInvalidOffset;
    // Two half-open ranges overlap when each starts before the other ends. Next to an assembly at
    // offset 0 with 32 bytes, a new one of 8 bytes at 32 is accepted (32 < 32 is false), while one
    // at 31 is refused (31 < 32 and 0 < 39).
    for (const auto& [other, a] : impl_->assemblies)
        if (offset < a.offset + a.data.size() && a.offset < offset + size)
            return kAssemblyInvalidOffset;
    Assembly& a = impl_->assemblies[instance];
    a.type = type;
    a.offset = offset;
    a.data.assign(size, 0);
    a.name = name ? name : "";
    return 0;
}

int32_t Adapter::RemoveAssembly(uint32_t instance) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->assemblies.find(instance);
    if (it == impl_->assemblies.end()) return kAssemblyInvalidInstance;
    // A connection refers to its assemblies by instance number, so removal has to wait until the
    // last connection using this one is dropped.
    if (it->second.users > 0) return 1;
    impl_->assemblies.erase(it);
    return 0;
}

int32_t Adapter::RemoveAllAssemblies() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Checked for the whole map before anything is erased, so a refusal leaves the table as it
    // was.
    for (const auto& [instance, a] : impl_->assemblies)
        if (a.users > 0) return 1;
    impl_->assemblies.clear();
    return 0;
}

// Writes at most 128 instance numbers, in ascending order because the map is sorted, and returns
// the total number of assemblies. The caller's array must have room for 128 entries or for as many
// as exist.
int32_t Adapter::GetAssemblyList(uint32_t* list512) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    int32_t n = 0;
    for (const auto& [instance, a] : impl_->assemblies)
        if (n < 128) list512[n++] = instance;
    return static_cast<int32_t>(impl_->assemblies.size());
}

int32_t Adapter::GetAssemblyData(uint32_t instance, uint8_t* buffer, uint32_t size) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->assemblies.find(instance);
    if (it == impl_->assemblies.end()) return 0;
    // The shorter of buffer and assembly decides, so a small buffer gets the leading bytes. The
    // result is the number copied; 0 also stands for an unknown instance.
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(it->second.data.size()));
    std::memcpy(buffer, it->second.data.data(), n);
    return static_cast<int32_t>(n);
}

// The host may write input and output assemblies alike, whether or not a connection uses them.
// Shorter data leaves the tail unchanged and longer data is cut. No notification follows; for an
// input assembly the new bytes go out with the next Produce.
int32_t Adapter::SetAssemblyData(uint32_t instance, const uint8_t* data, uint32_t size) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->assemblies.find(instance);
    if (it == impl_->assemblies.end() || !data) return 0;
    const uint32_t n = std::min<uint32_t>(size, static_cast<uint32_t>(it->second.data.size()));
    std::memcpy(it->second.data.data(), data, n);
    return static_cast<int32_t>(n);
}

// Adds to the two lists without looking for repeats. The lists are independent: a registered
// service is accepted for every registered class. Both pointers are checked before either list
// grows, so a refusal changes nothing.
int32_t Adapter::RegisterObject(const uint32_t* classes, uint32_t classCount,
                                const uint32_t* services, uint32_t serviceCount) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if ((classCount && !classes) || (serviceCount && !services)) return kNotSupported;
    impl_->classes.insert(impl_->classes.end(), classes, classes + classCount);
    impl_->services.insert(impl_->services.end(), services, services + serviceCount);
    return 0;
}

// Works while HandleRegistered is inside its kClientRequestReceived notification, as the pending
// request is cleared right after. Returns 1 for a null record, id 0 or an id that is not the
// pending one. The record is zeroed first, so bytes past the request data read as zero.
int32_t Adapter::GetClientRequest(uint32_t id, uint8_t* record) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    const Pending& p = impl_->pending;
    if (!record || p.id != id || id == 0) return 1;
    std::memset(record, 0, kRequestRecordSize);
    record[kRequestServiceAt] = p.service;
    std::memcpy(record + kRequestClassAt, &p.classId, 4);
    const size_t n = std::min(p.data.size(), kRequestSizeAt - kRequestDataAt);
    if (n > 0) std::memcpy(record + kRequestDataAt, p.data.data(), n);
    const auto size = static_cast<uint16_t>(n);
    std::memcpy(record + kRequestSizeAt, &size, 2);
    return 0;
}

// Must be called from within the notification that announced the id, and counts once per request:
// a second answer or a late one returns 1. The complete fixed-size record is copied, whatever data
// size it declares.
int32_t Adapter::SendClientResponse(uint32_t id, const uint8_t* record) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    Pending& p = impl_->pending;
    if (!record || p.id != id || id == 0 || p.answered) return 1;
    p.response.assign(record, record + kResponseRecordSize);
    p.answered = true;
    return 0;
}

int32_t Adapter::GetIdentityRecord(uint32_t instance, uint8_t* record) {
    if (instance != 1) return kIdentityInvalidInstance;
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::memcpy(record, impl_->identity.data(), kIdentityRecordSize);
    return 0;
}

int32_t Adapter::SetIdentityRecord(uint32_t instance, const uint8_t* record) {
    if (instance != 1) return kIdentityInvalidInstance;
    std::lock_guard<std::mutex> lock(impl_->mu);
    std::memcpy(impl_->identity.data(), record, kIdentityRecordSize);
    impl_->identity[16 + 32] = 0;  // the name stays terminated
    return 0;
}

int32_t Adapter::GetHostIpAddresses(uint32_t* list, uint32_t capacity) {
    uint32_t n = 0;
    for (const std::string& text : net::HostIpv4Addresses())
        if (n < capacity) list[n++] = AddressFromText(text.c_str());
    return static_cast<int32_t>(n);
}

// Returns 1 on success or when this same address is already claimed, and 0 when another address is
// held or a socket cannot be bound. Everything is built in locals and moved into the shared state
// at the end, so a failed attempt leaves no half-made claim.
int32_t Adapter::ClaimHostIp(uint32_t address, uint16_t) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (impl_->hasClaim) return impl_->claimed == address ? 1 : 0;
    const std::string text = TextOf(address);
    std::unique_ptr<net::Listener> listener;
    net::Socket encapUdp, ioUdp;
    uint16_t port = 0;
    // Port 0 asks for any free port: the stream port the system picks may be taken for
    // datagrams by another program, so a few others are tried.
    for (int tries = impl_->encapPort == 0 ? 16 : 1; tries > 0; --tries) {
        // A listener that cannot be set up ends the attempt at once; only a datagram port that is
        // taken leads to another try. A fixed port gets a single try, since repeating it would ask
        // for the same number.
        listener = std::make_unique<net::Listener>();
        int error = 0;
        if (!listener->Create() || !listener->Bind(text, impl_->encapPort) ||
            !listener->Listen(kMaxSessions))
            return 0;
        port = listener->LocalPort();
        // The datagram socket takes the number of the stream port, since clients expect both kinds
        // of encapsulation traffic on one port.
        encapUdp = net::BindUdp(text, port, &error);
        if (encapUdp.Valid()) break;
    }
    int error = 0;
    if (encapUdp.Valid()) ioUdp = net::BindUdp(text, impl_->ioPort, &error);
    if (!encapUdp.Valid() || !ioUdp.Valid()) return 0;
    impl_->boundEncapPort = port;
    impl_->boundIoPort = net::LocalPort(ioUdp);
    impl_->listener = std::move(listener);
    impl_->encapUdp = std::move(encapUdp);
    impl_->ioUdp = std::move(ioUdp);
    impl_->claimed = address;
    impl_->hasClaim = true;
    // The thread may be asleep in poll with the old descriptor set; waking it makes the next pass
    // pick up the new sockets.
    impl_->Wake();
    return 1;
}

// Runs a byte stream through the normal frame handling without a socket. The session starts with
// handle 1, so requests must carry that handle and a register request is refused as a repeat. I/O
// connections opened on the way are dropped before returning. It touches connections without a
// lock, so the stack thread must not be running.
bool Adapter::ServeStream(const uint8_t* data, size_t size, std::vector<uint8_t>& replies) {
    Session s;
    s.handle = 1;
    s.in.assign(data, data + size);
    const bool keep = impl_->Consume(s, replies);
    for (size_t i = impl_->connections.size(); i-- > 0;)
        impl_->DropConnection(i, kConnectionClosed);
    return keep;
}

int32_t Adapter::ReleaseHostIp(uint32_t address) {
    std::unique_lock<std::mutex> lock(impl_->mu);
    if (!impl_->hasClaim || impl_->claimed != address) return 0;
    if (impl_->running) {
        // The stack thread closes what it serves.
        impl_->releaseRequested = true;
        impl_->Wake();
        // The second condition covers a stack that is stopped during the wait; the claim is then
        // still there and is closed below.
        impl_->changed.wait(lock, [&] { return !impl_->hasClaim || !impl_->running; });
        if (!impl_->hasClaim) return 1;
    }
    // CloseClaim locks the mutex itself, so it must be free here.
    lock.unlock();
    impl_->CloseClaim();
    return 1;
}

void Adapter::Impl::CloseClaim() {
    std::lock_guard<std::mutex> lock(mu);
    listener.reset();
    encapUdp.Close();
    ioUdp.Close();
    hasClaim = false;
    boundEncapPort = boundIoPort = 0;
    changed.notify_all();
}

void Adapter::Impl::Run() {
    std::vector<pollfd> fds;
    while (!stop.load()) {
        int listenFd = -1, encapFd = -1, ioFd = -1;
        bool release = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Descriptors are fetched afresh on each pass, because a claim can appear while the
            // thread sleeps.
            if (listener) listenFd = listener->Handle();
            encapFd = encapUdp.Handle();
            ioFd = ioUdp.Handle();
            release = releaseRequested;
        }
        if (release) {
            // Walks from the back because DropConnection erases the entry, which would shift the
            // ones still to be visited.
            for (size_t i = connections.size(); i-- > 0;) DropConnection(i, kConnectionClosed);
            sessions.clear();
            {
                std::lock_guard<std::mutex> lock(mu);
                // Cleared before CloseClaim, which signals the waiting ReleaseHostIp; the host may
                // then claim again at once, and a request left standing would take down the new
                // claim.
                releaseRequested = false;
            }
            CloseClaim();
            continue;
        }
        const Clock::time_point next = ServeTimers();
        fds.clear();
        // The first four slots have fixed meanings and are filled even without a claim: poll
        // ignores negative descriptors and reports no events for them. Sessions follow from slot
        // 4.
        fds.push_back({wake, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        fds.push_back({encapFd, POLLIN, 0});
        fds.push_back({ioFd, POLLIN, 0});
        for (const Session& s : sessions) fds.push_back({s.socket.Handle(), POLLIN, 0});
        const auto wait =
                std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now());
        // The cast cuts to whole milliseconds, so one is added to keep from waking just before the
        // timer is due: 2.7 ms left becomes a wait of 3. An overdue timer gives 0.
        const int timeout = static_cast<int>(std::clamp<int64_t>(wait.count() + 1, 0, 200));
        if (poll(fds.data(), fds.size(), timeout) < 0) continue;
        if (fds[0].revents) {
            uint64_t value = 0;
            [[maybe_unused]] auto n = read(wake, &value, sizeof value);
        }
        if (fds[1].revents) Accept();
        if (fds[2].revents) ServeEncapUdp();
        if (fds[3].revents) ServeIoUdp();
        // Sessions accepted above are not in fds; the index stays aligned for the rest.
        for (size_t i = 4, k = 0; i < fds.size(); ++i) {
            // When a session is erased, i moves on but k stays. With sessions A, B and C in slots
            // 4, 5 and 6, closing B at i = 5, k = 1 moves C to index 1, which is just what i = 6
            // then uses.
            if (fds[i].revents && !ServeSession(sessions[k])) {
                sessions.erase(sessions.begin() + static_cast<ptrdiff_t>(k));
                continue;
            }
            ++k;
        }
    }
    for (size_t i = connections.size(); i-- > 0;) DropConnection(i, kConnectionClosed);
    sessions.clear();
}

void Adapter::Impl::Accept() {
    std::string peerText;
    net::Socket socket;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!listener) return;
        socket = listener->Accept(&peerText);
    }
    if (!socket.Valid()) return;
    // Accepted streams count towards the limit whether or not they have registered a session.
    if (sessions.size() >= static_cast<size_t>(kMaxSessions)) {
        Log(0, AddressFromText(peerText.c_str()), "session limit reached, connection refused");
        Notify(kSessionLimitReached, static_cast<uint32_t>(sessions.size()));
        return;  // closes it
    }
    Session s;
    s.socket = std::move(socket);
    s.peer = AddressFromText(peerText.c_str());
    sessions.push_back(std::move(s));
}

// Reads at most 2048 bytes per call; anything left makes poll report the socket again, so a busy
// peer cannot hold up the others. A false result makes Run erase the session: the peer closed, the
// socket failed, or Consume asked for it.
bool Adapter::Impl::ServeSession(Session& s) {
    uint8_t buffer[2048];
    const ssize_t n = recv(s.socket.Handle(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    s.in.insert(s.in.end(), buffer, buffer + n);
    std::vector<uint8_t> out;
    const bool keep = Consume(s, out);
    // Replies go out before keep is acted on, so a peer about to be disconnected still gets the
    // error reply. A partial send counts as failure because the unsent rest is not stored
    // anywhere.
    if (!out.empty() && send(s.socket.Handle(), out.data(), out.size(),
                             MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(out.size()))
        return false;  // a peer that does not read its replies is dropped
    return keep;
}

bool Adapter::Impl::Consume(Session& s, std::vector<uint8_t>& out) {
    while (s.in.size() >= kEncapHeaderSize) {
        EncapHeader h;
        ParseEncapHeader(s.in.data(), s.in.size(), h);
        // Tested before waiting for the body, so an oversized length is refused on the header
        // alone and s.in does not grow to hold it.
        if (h.length > kMaxFrame) {
            Log(static_cast<uint16_t>(kEncapInvalidLength), s.peer,
                "encapsulation length " + std::to_string(h.length) +
                        " too large, connection closed");
            EncapHeader reply = h;
            reply.length = 0;
            reply.status = kEncapInvalidLength;
            PutEncapHeader(out, reply);
            return false;
        }
        // The incomplete frame stays in s.in until more bytes arrive, for example when a header
        // announces 20 bytes and 8 are here. Complete frames ahead of it have already been served
        // and removed.
        if (s.in.size() < kEncapHeaderSize + h.length) break;
        // The data pointer refers into s.in, so the frame may be erased only after HandleFrame has
        // returned.
        const bool keep = HandleFrame(s, h, s.in.data() + kEncapHeaderSize, out);
        s.in.erase(s.in.begin(),
                   s.in.begin() + static_cast<ptrdiff_t>(kEncapHeaderSize + h.length));
        if (!keep) return false;
    }
    return true;
}

// Appends an item count of 1 and the identity item, for both the TCP and the UDP answer. Port,
// address and identity are copied under one lock so that they belong together. The item takes 34
// bytes plus the name: 42 for a name of 8 characters.
void Adapter::Impl::ListIdentityItem(std::vector<uint8_t>& out) {
    std::vector<uint8_t> item;
    uint16_t port;
    uint32_t address;
    std::vector<uint8_t> id;
    {
        std::lock_guard<std::mutex> lock(mu);
        port = boundEncapPort;
        address = claimed;
        id = identity;
    }
    PutU16(item, 1);  // encapsulation protocol version
    // Socket address, big-endian.
    PutU8(item, 0);
    PutU8(item, AF_INET);
    // High byte first: port 44818 is 0xAF12 and goes out as AF 12. The address below is already in
    // network order and is copied as it stands.
    PutU8(item, static_cast<uint8_t>(port >> 8));
    PutU8(item, static_cast<uint8_t>(port));
    PutBytes(item, &address, 4);
    item.insert(item.end(), 8, 0);
    PutBytes(item, id.data(), 10);      // vendor, type, code, revision, status
    PutBytes(item, id.data() + 12, 4);  // serial number
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(id.data() + 16), 32);
    PutU8(item, static_cast<uint8_t>(nameLength));
    PutBytes(item, id.data() + 16, nameLength);
    PutU8(item, 0x03);  // state: operational
    PutU16(out, 1);
    PutU16(out, kItemListIdentity);
    PutU16(out, static_cast<uint16_t>(item.size()));
    PutBytes(out, item.data(), item.size());
}

// Returns false when the stream is to be closed after the replies are sent. Most errors are
// answered with a status and keep the stream open; a register request of the wrong length and a
// valid unregister close it.
bool Adapter::Impl::HandleFrame(Session& s, const EncapHeader& h, const uint8_t* data,
                                std::vector<uint8_t>& out) {
    // Starting from the request header echoes the fields that are not overwritten, which lets the
    // client match the reply to its request.
    EncapHeader reply = h;
    reply.status = 0;
    std::vector<uint8_t> body;
    // Completes a reply. An error status discards the body, so error replies consist of the header
    // alone.
    auto finish = [&](uint32_t status) {
        reply.status = status;
        if (status) body.clear();
        reply.length = static_cast<uint16_t>(body.size());
        PutEncapHeader(out, reply);
        PutBytes(out, body.data(), body.size());
    };
    switch (h.command) {
    case kCmdNop: return true;
    case kCmdListIdentity:
        ListIdentityItem(body);
        finish(0);
        return true;
    case kCmdListServices:
        PutU16(body, 1);
        PutU16(body, kItemListServices);
        PutU16(body, 20);
        PutU16(body, 1);       // version
        PutU16(body, 0x0120);  // CIP over TCP, class 0/1 over UDP
        PutBytes(body, "Communications\0\0", 16);
        finish(0);
        return true;
    case kCmdListInterfaces:
        PutU16(body, 0);
        finish(0);
        return true;
    case kCmdRegisterSession: {
        if (h.length != 4) {
            Log(static_cast<uint16_t>(kEncapInvalidLength), s.peer, "register session: bad length");
            finish(kEncapInvalidLength);
            return false;
        }
        // A stream carries one session; a second register request is refused and the first handle
        // stays valid.
        if (s.handle != 0) {
            finish(kEncapBadData);
            return true;
        }
        if (Le16(data) != 1) {
            // Written out by hand because finish would drop the body for a nonzero status, and
            // this error returns the four request bytes.
            PutBytes(body, data, 4);
            reply.status = kEncapUnsupportedProtocol;
            reply.length = 4;
            PutEncapHeader(out, reply);
            PutBytes(out, body.data(), body.size());
            return true;
        }
        s.handle = ++nextSession;
        reply.session = s.handle;
        PutBytes(body, data, 4);
        finish(0);
        return true;
    }
    case kCmdUnRegisterSession:
        return h.session != s.handle || s.handle == 0;  // closes a registered session
    case kCmdSendRRData:
    case kCmdSendUnitData: {
        if (s.handle == 0 || h.session != s.handle) {
            Log(static_cast<uint16_t>(kEncapInvalidSession), s.peer, "unknown session handle");
            finish(kEncapInvalidSession);
            return true;
        }
        std::vector<CpfItem> items;
        const bool connected = h.command == kCmdSendUnitData;
        const uint16_t addressType = connected ? kItemConnectedAddress : kItemNullAddress;
        const uint16_t dataType = connected ? kItemConnectedData : kItemUnconnectedData;
        // The first six bytes are interface handle and timeout, and the items follow. The length
        // test comes first so that h.length - 6 cannot wrap. The address item must be first and
        // the data item second; connected data needs at least its two-byte sequence count. Further
        // items are allowed and are passed on for ForwardOpen.
        if (h.length < 6 || !ParseCpf(data + 6, h.length - 6u, items) || items.size() < 2 ||
            items[0].type != addressType || items[1].type != dataType ||
            items[0].length != (connected ? 4 : 0) || items[1].length < (connected ? 2 : 0)) {
            Log(static_cast<uint16_t>(kEncapInvalidLength), s.peer, "malformed request items");
            finish(kEncapInvalidLength);
            return true;
        }
        const ExplicitConnection* link = nullptr;
        if (connected) {
            const uint32_t id = Le32(items[0].data);
            for (const ExplicitConnection& c : s.explicitConnections)
                if (c.otId == id) link = &c;
            if (!link) {
                Log(static_cast<uint16_t>(kEncapInvalidSession), s.peer, "unknown connection");
                return true;  // connected data for no connection is dropped
            }
        }
        // A copy is needed because the request may itself be a forward open or close, which grows
        // or shrinks explicitConnections and would leave link dangling. The reply below still
        // needs toId.
        const ExplicitConnection linkCopy = link ? *link : ExplicitConnection{};
        const size_t skip = connected ? 2 : 0;  // the connection's sequence count
        std::vector<uint8_t> cip;
        current = &s;
        HandleCip(items[1].data + skip, items[1].length - skip, s.peer, items, cip);
        current = nullptr;
        if (cip.empty()) return true;
        PutU32(body, 0);  // interface handle
        PutU16(body, 0);  // timeout
        PutU16(body, 2);
        PutU16(body, addressType);
        PutU16(body, connected ? 4 : 0);
        if (connected) PutU32(body, linkCopy.toId);
        PutU16(body, dataType);
        // For connected data the length includes the sequence count, which is echoed from the
        // request in front of the reply: a CIP reply of 10 bytes gives an item of 12.
        PutU16(body, static_cast<uint16_t>(cip.size() + skip));
        PutBytes(body, items[1].data, skip);
        PutBytes(body, cip.data(), cip.size());
        finish(0);
        return true;
    }
    default:
        Log(static_cast<uint16_t>(kEncapUnsupportedCommand), s.peer,
            "unsupported command " + std::to_string(h.command));
        finish(kEncapUnsupportedCommand);
        return true;
    }
}

// Appends one CIP reply to out. Built-in classes are tested before the registered ones, so
// registering the identity or assembly class has no effect on requests for them. A connection
// manager request for an instance other than 1 falls through to the registered classes.
void Adapter::Impl::HandleCip(const uint8_t* data, size_t size, uint32_t peer,
                              const std::vector<CpfItem>& items, std::vector<uint8_t>& out,
                              int depth) {
    CipRequest q;
    if (!ParseCipRequest(data, size, q)) {
        // The reply needs a service code even when the path is unreadable; the first request byte
        // supplies it, or 0 for an empty request.
        PutCipReply(out, size ? data[0] : 0, kCipPathSegmentError);
        return;
    }
    if (q.classId == kConnectionManagerClass && q.instance == 1) {
        // Unwraps one level only: at depth 1 a further unconnected send gets the
        // service-not-supported reply, which bounds the recursion. The reply is that of the
        // embedded request, and the route behind it is not read.
        if (q.service == kUnconnectedSend && depth == 0) {
            // Priority/tick, time-out ticks, embedded size, embedded request, pad, route.
            Reader r(q.data, q.size);
            uint16_t length = 0;
            const uint8_t* embedded = nullptr;
            if (!r.Skip(2) || !r.U16(length) || !r.Bytes(length, embedded)) {
                PutCipReply(out, q.service, kCipNotEnoughData);
                return;
            }
            HandleCip(embedded, length, peer, items, out, depth + 1);
            return;
        }
        if (q.service == kForwardOpen) return ForwardOpen(q, peer, items, out);
        if (q.service == kForwardClose) return ForwardClose(q, out);
        PutCipReply(out, q.service, kCipServiceNotSupported);
        return;
    }
    if (q.classId == kIdentityClass) return HandleIdentity(q, out);
    if (q.classId == kAssemblyClass) return HandleAssembly(q, out);
    bool registered;
    {
        std::lock_guard<std::mutex> lock(mu);
        registered = std::find(classes.begin(), classes.end(), q.classId) != classes.end();
    }
    if (registered) return HandleRegistered(q, out);
    PutCipReply(out, q.service, kCipPathDestinationUnknown);
}

void Adapter::Impl::HandleIdentity(const CipRequest& q, std::vector<uint8_t>& out) {
    std::vector<uint8_t> id;
    {
        std::lock_guard<std::mutex> lock(mu);
        id = identity;
    }
    if (q.instance != 1) return PutCipReply(out, q.service, kCipPathDestinationUnknown);
    // The value is collected apart from out, so an unsupported attribute or service can still be
    // answered with a clean error instead of following a success header.
    std::vector<uint8_t> value;
    const size_t nameLength = strnlen(reinterpret_cast<const char*>(id.data() + 16), 32);
    auto name = [&] {
        PutU8(value, static_cast<uint8_t>(nameLength));
        PutBytes(value, id.data() + 16, nameLength);
    };
    // Sends the same values as attributes 1 to 7, in that order. With a name of 8 characters that
    // makes 10 + 4 + 1 + 8 = 23 bytes.
    if (q.service == kGetAttributesAll) {
        PutBytes(value, id.data(), 10);
        PutBytes(value, id.data() + 12, 4);
        name();
    } else if (q.service == kGetAttributeSingle) {
        switch (q.attribute) {
        case 1: PutBytes(value, id.data(), 2); break;
        case 2: PutBytes(value, id.data() + 2, 2); break;
        case 3: PutBytes(value, id.data() + 4, 2); break;
        case 4: PutBytes(value, id.data() + 6, 2); break;
        case 5: PutBytes(value, id.data() + 8, 2); break;
        case 6: PutBytes(value, id.data() + 12, 4); break;
        case 7: name(); break;
        default: return PutCipReply(out, q.service, kCipAttributeNotSupported);
        }
    } else {
        return PutCipReply(out, q.service, kCipServiceNotSupported);
    }
    PutCipReply(out, q.service, kCipSuccess);
    PutBytes(out, value.data(), value.size());
}

void Adapter::Impl::HandleAssembly(const CipRequest& q, std::vector<uint8_t>& out) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        // The sign is tested first because the cast would turn a negative instance into a large
        // positive key.
        auto it = q.instance >= 0 ? assemblies.find(static_cast<uint32_t>(q.instance))
                                  : assemblies.end();
        if (it == assemblies.end()) return PutCipReply(out, q.service, kCipPathDestinationUnknown);
        Assembly& a = it->second;
        // Attribute 3 is the data and attribute 4 its size in bytes. Both are answered under the
        // lock, so a read cannot mix old and new bytes.
        if (q.service == kGetAttributeSingle && q.attribute == 3) {
            PutCipReply(out, q.service, kCipSuccess);
            PutBytes(out, a.data.data(), a.data.size());
            return;
        }
        if (q.service == kGetAttributeSingle && q.attribute == 4) {
            PutCipReply(out, q.service, kCipSuccess);
            PutU16(out, static_cast<uint16_t>(a.data.size()));
            return;
        }
        if (q.service != kSetAttributeSingle)
            return PutCipReply(out, q.service, kCipServiceNotSupported);
        // Explicit writes are refused for input assemblies, whose data comes from the host, and
        // for output assemblies owned by an I/O connection, whose cyclic data would compete with
        // them.
        if (q.attribute != 3 || (a.type & kAssemblyProduced) || a.users > 0)
            return PutCipReply(out, q.service, kCipAttributeNotSettable);
        if (q.size < a.data.size()) return PutCipReply(out, q.service, kCipNotEnoughData);
        if (q.size > a.data.size()) return PutCipReply(out, q.service, kCipTooMuchData);
        // Compared before the copy, so writing identical data succeeds without a notification.
        // This local flag hides the condition variable of the same name.
        changed = std::memcmp(a.data.data(), q.data, q.size) != 0;
        std::memcpy(a.data.data(), q.data, q.size);
    }
    PutCipReply(out, q.service, kCipSuccess);
    if (changed) Notify(kAssemblyNewData, static_cast<uint32_t>(q.instance));
}

// Hands the request to the host and takes the answer in one go: the host must call
// SendClientResponse before its notification callback returns. The stack thread waits in that
// callback, so a slow one delays all other sessions and the cyclic I/O.
void Adapter::Impl::HandleRegistered(const CipRequest& q, std::vector<uint8_t>& out) {
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (std::find(services.begin(), services.end(), q.service) == services.end())
            return PutCipReply(out, q.service, kCipServiceNotSupported);
        if (q.size > kRequestSizeAt - kRequestDataAt)  // more than the request record holds
            return PutCipReply(out, q.service, kCipTooMuchData);
        id = ++nextRequest;
        // Skips 0 when the counter wraps, because 0 means no request.
        if (id == 0) id = ++nextRequest;
        pending = Pending{};
        pending.id = id;
        pending.service = q.service;
        pending.classId = static_cast<uint32_t>(q.classId);
        pending.data.assign(q.data, q.data + q.size);
    }
    Notify(kClientRequestReceived, id);
    std::vector<uint8_t> response;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (pending.answered) response = std::move(pending.response);
        // Clears the slot in either case, so a late answer no longer finds its id.
        pending = Pending{};
    }
    if (response.empty()) {
        // Nobody answered from inside the notification.
        Notify(kRequestTimedOut, id);
        return PutCipReply(out, q.service, kCipServiceNotSupported);
    }
    // The size declared by the host is capped at the room in the record, which keeps the copy
    // inside the response.
    const size_t n = std::min<size_t>(Le16(response.data() + kResponseSizeAt),
                                      kResponseSizeAt - kResponseDataAt);
    // The first byte of the response record is passed on as the CIP status, so the host can report
    // an error of its own.
    PutCipReply(out, q.service, response[0]);
    PutBytes(out, response.data() + kResponseDataAt, n);
}

namespace {

// Built by hand because this reply carries one 16-bit extended status word, announced by the 1
// after the general status, and then the connection's identification. Setting the top bit marks a
// reply: service 0x54 becomes 0xD4.
void PutForwardFailure(std::vector<uint8_t>& out, uint8_t service, uint16_t extended,
                       uint16_t serial, uint16_t vendor, uint32_t originatorSerial) {
    PutU8(out, static_cast<uint8_t>(service | 0x80));
    PutU8(out, 0);
    PutU8(out, kCipConnectionFailure);
    PutU8(out, 1);
    PutU16(out, extended);
    PutU16(out, serial);
    PutU16(out, vendor);
    PutU32(out, originatorSerial);
    PutU8(out, 0);
    PutU8(out, 0);
}

// Connection ids, the connection triad and the actual packet intervals (those asked for).
void PutForwardSuccess(std::vector<uint8_t>& out, uint8_t service, uint32_t otId, uint32_t toId,
                       uint16_t serial, uint16_t vendor, uint32_t originatorSerial, uint32_t otRpi,
                       uint32_t toRpi) {
    PutCipReply(out, service, kCipSuccess);
    PutU32(out, otId);
    PutU32(out, toId);
    PutU16(out, serial);
    PutU16(out, vendor);
    PutU32(out, originatorSerial);
    PutU32(out, otRpi);
    PutU32(out, toRpi);
    PutU8(out, 0);  // no application reply
    PutU8(out, 0);
}

constexpr uint16_t kExtDuplicate = 0x0100;
constexpr uint16_t kExtOwnershipConflict = 0x0106;
constexpr uint16_t kExtNotFound = 0x0107;
constexpr uint16_t kExtInvalidSize = 0x0109;
constexpr uint16_t kExtNoMoreConnections = 0x0113;
constexpr uint16_t kExtInvalidPath = 0x0315;

}  // namespace

// Opens either an explicit connection tied to the current session or a cyclic I/O connection
// between two assemblies. Checks come before changes, so a refused request leaves no connection
// and no raised user count behind.
void Adapter::Impl::ForwardOpen(const CipRequest& q, uint32_t peer,
                                const std::vector<CpfItem>& items, std::vector<uint8_t>& out) {
    Reader r(q.data, q.size);
    uint8_t multiplier = 0, trigger = 0, pathWords = 0;
    uint16_t serial = 0, vendor = 0, otParams = 0, toParams = 0;
    uint32_t otId = 0, toId = 0, originatorSerial = 0, otRpi = 0, toRpi = 0;
    // Reads the fixed part in wire order. The chain stops at the first field that does not fit, so
    // none of the values is used unless the whole part was present.
    if (!(r.Skip(2) && r.U32(otId) && r.U32(toId) && r.U16(serial) && r.U16(vendor) &&
          r.U32(originatorSerial) && r.U8(multiplier) && r.Skip(3) && r.U32(otRpi) &&
          r.U16(otParams) && r.U32(toRpi) && r.U16(toParams) && r.U8(trigger) && r.U8(pathWords)))
        return PutCipReply(out, q.service, kCipNotEnoughData);
    CipRequest path;
    // The low four bits of the trigger byte are the transport class: 0xA3 gives 3.
    if (ParseCipPath(r, pathWords, path) && (trigger & 0x0F) == 3 && path.classId == 2 &&
        path.instance == 1 && current) {
        // Class 3 to the message router: explicit messages on the session.
        std::vector<ExplicitConnection>& list = current->explicitConnections;
        // Explicit connections are compared within their own session, whereas I/O connections
        // further down are compared across the whole adapter.
        for (const ExplicitConnection& c : list)
            if (c.serial == serial && c.vendor == vendor && c.originatorSerial == originatorSerial)
                return PutForwardFailure(out, q.service, kExtDuplicate, serial, vendor,
                                         originatorSerial);
        if (list.size() >= kMaxExplicitPerSession)
            return PutForwardFailure(out, q.service, kExtNoMoreConnections, serial, vendor,
                                     originatorSerial);
        // Braced initialisers are evaluated left to right, so otId takes the lower number. The
        // originator's toId is used unless it is 0: as the first connection, such a request gets
        // 0x10001 and 0x10002.
        ExplicitConnection c{++nextConnectionId, toId ? toId : ++nextConnectionId, serial, vendor,
                             originatorSerial};
        list.push_back(c);
        PutForwardSuccess(out, q.service, c.otId, c.toId, serial, vendor, originatorSerial, otRpi,
                          toRpi);
        return;
    }
    if (path.classId != kAssemblyClass || path.pointCount < 2)
        return PutForwardFailure(out, q.service, kExtInvalidPath, serial, vendor, originatorSerial);
    IoConnection c;
    c.serial = serial;
    c.vendor = vendor;
    c.originatorSerial = originatorSerial;
    // The last two connection points count, output before input: points 1, 150, 100 give consumed
    // 150 and produced 100. The pointCount test above keeps these indices in range.
    c.consumed = path.points[path.pointCount - 2];
    c.produced = path.points[path.pointCount - 1];
    for (const IoConnection& other : connections)
        if (other.serial == serial && other.vendor == vendor &&
            other.originatorSerial == originatorSerial)
            return PutForwardFailure(out, q.service, kExtDuplicate, serial, vendor,
                                     originatorSerial);
    if (connections.size() >= static_cast<size_t>(kMaxIoConnections))
        return PutForwardFailure(out, q.service, kExtNoMoreConnections, serial, vendor,
                                 originatorSerial);
    {
        std::lock_guard<std::mutex> lock(mu);
        auto in = assemblies.find(c.produced);
        auto outA = assemblies.find(c.consumed);
        if (in == assemblies.end() || outA == assemblies.end() ||
            !(in->second.type & kAssemblyProduced) || (outA->second.type & kAssemblyProduced))
            return PutForwardFailure(out, q.service, kExtInvalidPath, serial, vendor,
                                     originatorSerial);
        // The low nine bits of the parameters are the size in bytes, headers included: 0x4826
        // gives 0x26, that is 38.
        const size_t otSize = otParams & 0x1FF, toSize = toParams & 0x1FF;
        const size_t outSize = outA->second.data.size(), inSize = in->second.data.size();
        // For an output assembly of 32 bytes, 34 (sequence count) or 38 (sequence count and
        // run/idle word) is accepted. The input direction may come bare or with a sequence count.
        // The surplus becomes the header size below.
        if ((otSize != outSize + 2 && otSize != outSize + 6) ||
            (toSize != inSize && toSize != inSize + 2))
            return PutForwardFailure(out, q.service, kExtInvalidSize, serial, vendor,
                                     originatorSerial);
        // One owner for an output assembly.
        if (outA->second.users > 0)
            return PutForwardFailure(out, q.service, kExtOwnershipConflict, serial, vendor,
                                     originatorSerial);
        c.otHeader = otSize - outSize;
        c.toHeader = toSize - inSize;
        // Taken under the same lock as the checks, so the assemblies cannot be removed in between.
        // From here on the function must not fail, because only DropConnection gives these counts
        // back.
        ++in->second.users;
        ++outA->second.users;
        // The peer is assumed to listen on the same port number as this side, unless its request
        // carries a socket address item.
        c.target.sin_port = htons(boundIoPort ? boundIoPort : kDefaultIoPort);
    }
    c.otId = ++nextConnectionId;
    c.toId = toId ? toId : ++nextConnectionId;
    c.peer = peer;
    c.target.sin_family = AF_INET;
    c.target.sin_addr.s_addr = peer;
    for (const CpfItem& item : items)
        if (item.type == kItemSockaddrTO && item.length >= 8) {
            // Big-endian sin_family, sin_port, sin_addr: only the port is taken; the data
            // goes to the peer that opened the connection.
            c.target.sin_port = static_cast<uint16_t>(item.data[2] | item.data[3] << 8);
        }
    // Intervals are in microseconds and are raised to at least 1 ms, so a request for 0 cannot
    // make the timers spin.
    const auto micro = [](uint32_t us) { return std::chrono::microseconds(std::max(us, 1000u)); };
    c.toPeriod = micro(toRpi);
    // The factor is 4 doubled multiplier times, from 4 up to 512; larger multipliers count as 7.
    // An interval of 10 ms with multiplier 2 gives 10 * 16 = 160 ms.
    c.timeout = micro(otRpi) * (4 << std::min<int>(multiplier, 7));
    const Clock::time_point now = Clock::now();
    c.nextProduce = now;
    // The first datagram gets at least one second, as the peer must first receive this reply.
    // Later deadlines use the plain timeout.
    c.deadline = now + std::max<Clock::duration>(c.timeout, std::chrono::seconds(1));
    const uint32_t produced = c.produced;
    PutForwardSuccess(out, q.service, c.otId, c.toId, serial, vendor, originatorSerial, otRpi,
                      toRpi);
    connections.push_back(c);
    Notify(kConnectionEstablished, produced);
}

// Looks for the identifying triple among the session's explicit connections first and then among
// the I/O connections. If neither has it, the reply is a connection failure saying that it was not
// found.
void Adapter::Impl::ForwardClose(const CipRequest& q, std::vector<uint8_t>& out) {
    Reader r(q.data, q.size);
    uint16_t serial = 0, vendor = 0;
    uint32_t originatorSerial = 0;
    if (!(r.Skip(2) && r.U16(serial) && r.U16(vendor) && r.U32(originatorSerial)))
        return PutCipReply(out, q.service, kCipNotEnoughData);
    auto reply = [&] {
        PutCipReply(out, q.service, kCipSuccess);
        PutU16(out, serial);
        PutU16(out, vendor);
        PutU32(out, originatorSerial);
        PutU8(out, 0);
        PutU8(out, 0);
    };
    if (current) {
        auto& list = current->explicitConnections;
        for (auto it = list.begin(); it != list.end(); ++it)
            if (it->serial == serial && it->vendor == vendor &&
                it->originatorSerial == originatorSerial) {
                list.erase(it);
                return reply();
            }
    }
    for (size_t i = 0; i < connections.size(); ++i) {
        const IoConnection& c = connections[i];
        if (c.serial != serial || c.vendor != vendor || c.originatorSerial != originatorSerial)
            continue;
        reply();
        DropConnection(i, kConnectionClosed);
        return;
    }
    PutForwardFailure(out, q.service, kExtNotFound, serial, vendor, originatorSerial);
}

// Removes one I/O connection and gives back its hold on both assemblies. Later entries move down
// by one, so callers either walk from the back or stop after the call. The code tells the host why
// the connection ended.
void Adapter::Impl::DropConnection(size_t index, uint32_t code) {
    // Copied because the erase below destroys the entry while its assembly numbers are still
    // needed.
    const IoConnection c = connections[index];
    connections.erase(connections.begin() + static_cast<ptrdiff_t>(index));
    {
        std::lock_guard<std::mutex> lock(mu);
        for (uint32_t instance : {c.produced, c.consumed}) {
            auto it = assemblies.find(instance);
            if (it != assemblies.end() && it->second.users > 0) --it->second.users;
        }
    }
    Notify(code, c.produced);
}

ssize_t Adapter::Impl::ReceiveFrom(const net::Socket& socket, uint8_t* buffer, size_t size,
                                   sockaddr_in& from, socklen_t& length, int& fd) {
    {
        std::lock_guard<std::mutex> lock(mu);
        fd = socket.Handle();
    }
    // The lock covers just the lookup of the descriptor. The read does not block, so a datagram
    // that has vanished since poll simply gives a negative result.
    return recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length);
}

void Adapter::Impl::ServeEncapUdp() {
    // A longer datagram is cut to this size, which does no harm because only the header is looked
    // at.
    uint8_t buffer[kEncapHeaderSize + 64];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd = -1;
    const ssize_t n = ReceiveFrom(encapUdp, buffer, sizeof buffer, from, length, fd);
    EncapHeader h;
    if (n < static_cast<ssize_t>(kEncapHeaderSize) || !ParseEncapHeader(buffer, size_t(n), h) ||
        h.command != kCmdListIdentity)
        return;  // only the identity is answered on UDP
    EncapHeader reply = h;
    std::vector<uint8_t> body, out;
    ListIdentityItem(body);
    reply.length = static_cast<uint16_t>(body.size());
    reply.status = 0;
    PutEncapHeader(out, reply);
    PutBytes(out, body.data(), body.size());
    sendto(fd, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
}

void Adapter::Impl::ServeIoUdp() {
    uint8_t buffer[1024];
    sockaddr_in from{};
    socklen_t length = sizeof from;
    int fd = -1;
    const ssize_t n = ReceiveFrom(ioUdp, buffer, sizeof buffer, from, length, fd);
    std::vector<CpfItem> items;
    // Expects exactly an address item of 8 bytes, whose first four are the connection id, followed
    // by the data item. Anything else is ignored without a reply.
    if (n <= 0 || !ParseCpf(buffer, size_t(n), items) || items.size() != 2 ||
        items[0].type != kItemSequencedAddress || items[0].length != 8 ||
        items[1].type != kItemConnectedData)
        return;
    const uint32_t id = Le32(items[0].data);
    for (size_t i = 0; i < connections.size(); ++i) {
        IoConnection& c = connections[i];
        // Both the id and the sender's address must match, since the id alone says nothing about
        // where a datagram came from.
        if (c.otId != id || c.peer != from.sin_addr.s_addr) continue;
        bool changed = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            auto it = assemblies.find(c.consumed);
            // The length must be exactly header plus assembly size. A datagram that fails here
            // returns before the deadline is moved, so wrong-sized data does not keep a connection
            // alive.
            if (it == assemblies.end() || items[1].length != c.otHeader + it->second.data.size())
                return;
            const uint8_t* data = items[1].data + c.otHeader;
            changed = std::memcmp(it->second.data.data(), data, it->second.data.size()) != 0;
            std::memcpy(it->second.data.data(), data, it->second.data.size());
        }
        // Moved on for unchanged data too; the timeout watches the traffic, while the notification
        // below reports new values.
        c.deadline = Clock::now() + c.timeout;
        if (changed) Notify(kAssemblyNewData, c.consumed);
        return;
    }
}

// Sends the current input data once. With 16 data bytes and a sequence count, the datagram has 2 +
// 12 + 4 + 18 = 36 bytes. The datagram is built under the lock, so its data is consistent, and
// sent after the lock is released.
void Adapter::Impl::Produce(IoConnection& c) {
    std::vector<uint8_t> out;
    int fd;
    {
        std::lock_guard<std::mutex> lock(mu);
        fd = ioUdp.Handle();
        auto it = assemblies.find(c.produced);
        if (it == assemblies.end()) return;
        const Assembly& a = it->second;
        PutU16(out, 2);
        PutU16(out, kItemSequencedAddress);
        PutU16(out, 8);
        PutU32(out, c.toId);
        // This counter goes up with each datagram; the 16-bit count below goes in front of the
        // data only if the originator's size left room for it.
        PutU32(out, ++c.encapSequence);
        PutU16(out, kItemConnectedData);
        PutU16(out, static_cast<uint16_t>(c.toHeader + a.data.size()));
        if (c.toHeader == 2) PutU16(out, ++c.sequence);
        PutBytes(out, a.data.data(), a.data.size());
    }
    sendto(fd, out.data(), out.size(), 0, reinterpret_cast<const sockaddr*>(&c.target),
           sizeof c.target);
}

// Drops connections that have gone silent, sends what is due and returns when Run must call again,
// at most 200 ms ahead.
Clock::time_point Adapter::Impl::ServeTimers() {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = now + std::chrono::milliseconds(200);
    // Goes backwards so that dropping entry i leaves the entries still to be visited in place.
    for (size_t i = connections.size(); i-- > 0;) {
        IoConnection& c = connections[i];
        // Tested before producing, so an expired connection gets no further datagram.
        if (now >= c.deadline) {
            Log(static_cast<uint16_t>(kConnectionTimedOut), c.peer, "I/O connection timed out");
            DropConnection(i, kConnectionTimedOut);
            continue;
        }
        if (now >= c.nextProduce) {
            Produce(c);
            // Adding the period to the due time, not to now, keeps the rate from drifting. With a
            // period of 10 ms and a due time of 100, serving at 103 gives 110; serving at 125
            // leaves 110 in the past, so the schedule restarts at 135 and missed datagrams are not
            // sent in a burst.
            c.nextProduce += c.toPeriod;
            if (c.nextProduce < now) c.nextProduce = now + c.toPeriod;
        }
        next = std::min({next, c.nextProduce, c.deadline});
    }
    return next;
}

}  // namespace plat::eip
