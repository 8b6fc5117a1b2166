// Our own embedded-API library for the PCIe detector rig: its I2C bus 0 is the simulated
// front end's (simulators/frontend), reached through the socket named by KEAPI_SIM_I2C.
// Without that variable the library initialises as a board without I2C.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Held by each entry point that touches bus or boundAddress, through the whole request and its
// reply, so two threads cannot mix their messages on the one socket.
std::mutex lock;
int bus = -1;
// The address the front end last accepted on this connection, or -1 when the next transfer has to
// bind first.
int boundAddress = -1;

// The caller holds the lock. Sends 'B' and the address and takes a single zero byte as acceptance;
// a refusal forgets the old address, so the next call asks again.
bool Bind(int address) {
    if (bus < 0) return false;
    if (address == boundAddress) return true;
    const uint8_t request[2] = {'B', static_cast<uint8_t>(address)};
    uint8_t reply = 1;
    // MSG_NOSIGNAL turns a closed peer into a failed send; without it SIGPIPE could end the test
    // process.
    if (send(bus, request, 2, MSG_NOSIGNAL) != 2 || recv(bus, &reply, 1, 0) != 1 || reply != 0) {
        boundAddress = -1;
        return false;
    }
    boundAddress = address;
    return true;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t KEApiLibInitialize() {
    std::lock_guard<std::mutex> hold(lock);
    // A repeated initialise keeps the open connection and its bound address.
    if (bus >= 0) return 0;
    const char* path = std::getenv("KEAPI_SIM_I2C");
    if (!path || !*path) return 0;  // a board, but no bus
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv is one
    // reply, with no length field.
    bus = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (bus < 0) return 1;
    if (connect(bus, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(bus);
        bus = -1;
        return 1;
    }
    boundAddress = -1;
    return 0;
}

__attribute__((visibility("default"))) int32_t KEApiLibUnInitialize() {
    std::lock_guard<std::mutex> hold(lock);
    if (bus >= 0) close(bus);
    bus = -1;
    boundAddress = -1;
    return 0;
}

__attribute__((visibility("default"))) int32_t KEApiGetI2cBusCount(int32_t* count) {
    std::lock_guard<std::mutex> hold(lock);
    if (!count) return 1;
    *count = bus >= 0 ? 1 : 0;
    return 0;
}

__attribute__((visibility("default"))) int32_t KEApiI2cProbe(int32_t busNumber, int32_t address,
                                                             int32_t, int32_t) {
    std::lock_guard<std::mutex> hold(lock);
    if (busNumber != 0) return 1;
    // Without this a probe of the bound address would succeed from memory, even if the device had
    // stopped answering.
    boundAddress = -1;  // ask again
    return Bind(address) ? 0 : 1;
}

__attribute__((visibility("default"))) int32_t KEApiI2cXfer(int32_t busNumber, int32_t address,
                                                            const uint8_t* write,
                                                            int32_t writeLength, uint8_t*,
                                                            int32_t* readLength) {
    std::lock_guard<std::mutex> hold(lock);
    if (readLength) *readLength = 0;
    // The limit of 250 leaves room for the leading 'W' in the 256-byte request.
    if (busNumber != 0 || writeLength < 0 || writeLength > 250 || !Bind(address)) return 1;
    uint8_t request[256] = {'W'};
    if (writeLength) std::memcpy(request + 1, write, static_cast<size_t>(writeLength));
    uint8_t reply[2] = {0, 1};
    // Three data bytes travel as a four-byte message: 'W' and the three.
    const auto size = static_cast<size_t>(writeLength) + 1;
    if (send(bus, request, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size) ||
        recv(bus, reply, 2, 0) != 2)
        return 1;
    // The reply holds the count of accepted bytes and then a status; a partly accepted write is
    // reported as a failure.
    return reply[1] == 0 && reply[0] == writeLength ? 0 : 1;
}

__attribute__((visibility("default"))) int32_t KEApiGetFanSensorCount(int32_t* count) {
    if (count) *count = 2;
    return 0;
}

__attribute__((visibility("default"))) int32_t KEApiGetFanSensorValue(int32_t, int32_t* value) {
    if (value) *value = 2400;
    return 0;
}
}
