// Feeds arbitrary bytes to the GigE transport as its box sends them, on loopback: the box
// answers on its control port from an address of 127.0.0.0/8 of its own, and sends line
// packets to the image data port. Byte 0 even: the replies, each a length byte and its bytes,
// answer the serial reads and writes and the register writes in turn (then plain successes);
// odd: line packets, each a big-endian 16-bit length and its bytes, go to the receiver, then
// the box sends good lines again, and the receiver must fill a block of them within a bounded
// time, whatever came before.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detectors/lumx/Lumx.h"
#include "detectors/lumx/LumxModule.h"
#include "detectors/lumx/log/LumxLog.h"
#include "detectors/lumx/vorn-gige/GigeBox.h"

extern "C" int lumx_module_initialise(lumx::ModuleContext* context);

namespace {

using namespace lumx;

constexpr int kLineBytes = 2000;  // two packets a line
constexpr int kLinesPerBlock = 2;

struct Parameter {
    void* context;
    void* extra;
    ParameterWriteFn write;
};
Parameter parameters[4];
int parameterCount = 0;

int Register(LumxHandle*, uint32_t, const char*, uint32_t, uint32_t, void* context, void* extra,
             ParameterWriteFn write, ParameterReadFn) {
    if (parameterCount < 4) parameters[parameterCount++] = {context, extra, write};
    return 0;
}

bool Set(uint32_t id, const void* value) {
    for (int i = 0; i < parameterCount; ++i)
        if (reinterpret_cast<uintptr_t>(parameters[i].extra) == id)
            return parameters[i].write(parameters[i].context, parameters[i].extra, 0, 0, 0, value) == 0;
    return false;
}

int Quiet(const char*, unsigned, const char*, void*) { return 0; }

int Bind(uint32_t address, uint16_t port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(address);
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) close(fd);
    return -1;
}

uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// The box: answers every request on its control port, with the replies it was given first.
struct Box {
    Box() {
        for (uint32_t host = 2 + static_cast<uint32_t>(getpid()) % 200; control < 0; ++host) {
            if (host > 250) std::abort();
            address = 0x7F000000u | (host & 0xFF) << 16 | 0x0101;  // 127.h.1.1
            control = Bind(address, kGigeControlPort);
        }
        data = Bind(address, 0);
        if (data < 0) std::abort();
        // Serves to the end of the process.
        std::thread([this] { Serve(); }).detach();
    }
    void Serve() {
        uint8_t request[kGigeCommandBytes];
        for (;;) {
            sockaddr_in from{};
            socklen_t n = sizeof from;
            const ssize_t got = recvfrom(control, request, sizeof request, 0,
                                         reinterpret_cast<sockaddr*>(&from), &n);
            if (got <= 0) continue;
            std::vector<uint8_t> reply;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (!replies.empty()) {
                    reply = replies.front();
                    replies.pop_front();
                } else if (request[0] == 0x04) {
                    reply = {0x02, 'O', 'K'};  // a serial read: its bytes
                } else {
                    reply = {0x00, 0x00};  // success
                }
            }
            sendto(control, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), n);
        }
    }
    std::string Text() const {
        char text[INET_ADDRSTRLEN];
        const in_addr a{htonl(address)};
        inet_ntop(AF_INET, &a, text, sizeof text);
        return text;
    }
    uint32_t address = 0;
    int control = -1, data = -1;
    std::mutex lock;
    std::deque<std::vector<uint8_t>> replies;
};

struct Rig {
    Rig() {
        log = CreateLogContext();
        if (!log || AddLogHandler(log, Quiet, nullptr) != 0) std::abort();
        context.version = kTransportModuleVersion;
        context.log = log;
        context.register_parameter = Register;
        if (lumx_module_initialise(&context) != 0) std::abort();
        const std::string address = box.Text();
        // A port of the image data that nothing holds now.
        const int probe = Bind(INADDR_LOOPBACK, 0);
        const int port = PortOf(probe);
        close(probe);
        const int buffer = 1 << 20;
        if (!Set(LUMX_Pa_DeviceAddress, address.c_str()) || !Set(LUMX_Pa_ImageDataPort, &port) ||
            !Set(LUMX_Pa_ImageDataSocketRcvBuf, &buffer))
            std::abort();
        dataPort = static_cast<uint16_t>(port);
        TransportSlots& t = context.transport;
        if (t.open(context.state) != 0 || t.setup(context.state, kLineBytes, kLinesPerBlock, 4) != 0 ||
            t.start(context.state) != 0)
            std::abort();
    }
    void Send(const uint8_t* packet, size_t n) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(dataPort);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(box.data, packet, n, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void GoodLine(uint16_t id) {
        for (int index = 0, at = 0; at < kLineBytes; ++index, at += kGigePayload) {
            const int n = std::min(kGigePayload, kLineBytes - at);
            std::vector<uint8_t> p(kGigeHeader + static_cast<size_t>(n), static_cast<uint8_t>(id));
            p[2] = static_cast<uint8_t>(id);
            p[3] = static_cast<uint8_t>(id >> 8);
            p[4] = static_cast<uint8_t>(index);
            p[5] = static_cast<uint8_t>(index >> 8);
            Send(p.data(), p.size());
        }
    }
    Box box;
    LogContext* log = nullptr;
    ModuleContext context{};
    uint16_t dataPort = 0;
    uint16_t nextId = 0;
};

void Replies(Rig& rig, const uint8_t* data, size_t size) {
    {
        std::lock_guard<std::mutex> hold(rig.box.lock);
        rig.box.replies.clear();
        for (size_t at = 0; at < size;) {
            size_t n = data[at++];
            if (n > size - at) n = size - at;
            rig.box.replies.emplace_back(data + at, data + at + n);
            at += n;
        }
    }
    TransportSlots& t = rig.context.transport;
    uint8_t buffer[kGigeCommandBytes];
    for (int i = 0; i < 3; ++i) {
        int length = static_cast<int>(sizeof buffer);
        if (t.serial_recv(rig.context.state, buffer, &length, 1) == 0 &&
            (length < 0 || length > static_cast<int>(sizeof buffer)))
            std::abort();
        const char command[] = "[ST,R]";
        (void)t.serial_send(rig.context.state, command, static_cast<int>(sizeof command - 1), 1);
    }
    std::lock_guard<std::mutex> hold(rig.box.lock);
    rig.box.replies.clear();
}

void Lines(Rig& rig, const uint8_t* data, size_t size) {
    for (size_t at = 0; at + 2 <= size;) {
        size_t n = static_cast<size_t>(data[at]) << 8 | data[at + 1];
        at += 2;
        if (n > size - at) n = size - at;
        rig.Send(data + at, n);
        at += n;
    }
    // Good lines until a block comes: the receiver is still taking lines, whatever came before.
    TransportSlots& t = rig.context.transport;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        rig.GoodLine(rig.nextId++);
        if (t.get_block(rig.context.state, 10)) {
            t.release_block(rig.context.state);
            break;
        }
        if (std::chrono::steady_clock::now() > end) {
            std::fprintf(stderr, "fuzz: the receiver takes no more lines after the packets\n");
            std::abort();
        }
    }
    // What is still on its way belongs to this input: it is taken before the next one.
    while (t.get_block(rig.context.state, 5)) t.release_block(rig.context.state);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig& rig = *new Rig;  // lives to the end of the process, with the box's thread
    if (size < 1) return 0;
    if (data[0] & 1)
        Lines(rig, data + 1, size - 1);
    else
        Replies(rig, data + 1, size - 1);
    return 0;
}
