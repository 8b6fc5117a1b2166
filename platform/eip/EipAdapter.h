#pragma once
// Our own EtherNet/IP adapter: the encapsulation layer on TCP (and list identity on UDP),
// the identity, assembly and connection manager objects, objects that the program registers
// (their requests go to the program as notifications), and class-1 I/O connections.
//
// One adapter per process. Its stack thread serves the sockets of the claimed address and
// calls the notification and log functions; the program answers a registered object's
// request from inside the notification that announced it.
//
// The protocol has no authentication: the adapter listens only on the claimed address, and
// sessions and connections are bounded.
#include <cstdint>
#include <memory>
#include <vector>

namespace plat::eip {

using NotifyFn = void (*)(uint32_t code, uint32_t value, uint32_t value2);
using LogFn = void (*)(uint8_t number, uint16_t code, uint32_t address1, uint32_t address2,
                       const char* text, uint16_t length);

// Notification codes.
constexpr uint32_t kConnectionEstablished = 1;
constexpr uint32_t kConnectionTimedOut = 5;
constexpr uint32_t kConnectionClosed = 6;
constexpr uint32_t kAssemblyNewData = 8;
constexpr uint32_t kRequestTimedOut = 102;
constexpr uint32_t kClientRequestReceived = 103;
constexpr uint32_t kSessionLimitReached = 206;

// Results.
constexpr int32_t kNotSupported = -1;  // operations the adapter does not offer
constexpr int32_t kAssemblyInvalidInstance = 305;
constexpr int32_t kAssemblyExists = 306;
constexpr int32_t kAssemblyLimitReached = 307;
constexpr int32_t kAssemblyInvalidOffset = 308;
constexpr int32_t kAssemblySizeTooLarge = 310;
constexpr int32_t kIdentityInvalidInstance = 316;

// Record sizes and offsets exchanged with the program.
constexpr size_t kIdentityRecordSize = 844;
constexpr size_t kRequestRecordSize = 2048;
constexpr size_t kRequestServiceAt = 256;
constexpr size_t kRequestClassAt = 260;
constexpr size_t kRequestDataAt = 534;
constexpr size_t kRequestSizeAt = 2036;
constexpr size_t kResponseRecordSize = 3524;
constexpr size_t kResponseDataAt = 516;
constexpr size_t kResponseSizeAt = 2018;

// Limits.
constexpr int kMaxSessions = 16;
constexpr int kMaxIoConnections = 16;
constexpr int kMaxAssemblies = 32;
constexpr uint32_t kMaxAssemblySize = 509;
constexpr uint32_t kAssemblyTableSize = 8192;  // offsets and sizes lie within it
constexpr size_t kMaxFrame = 4096;             // encapsulation data per frame

// Assembly types: bit 3 set produces (input, read by the scanner), else the scanner writes it.
constexpr uint32_t kAssemblyProduced = 0x08;

class Adapter {
public:
    static Adapter& Instance();
    ~Adapter();
    Adapter(const Adapter&) = delete;
    Adapter& operator=(const Adapter&) = delete;

    // Ports of the next claim (44818 and 2222 unless set); 0 lets the system pick one.
    void SetPorts(uint16_t encapsulation, uint16_t io);
    // The ports of the current claim (the chosen ones after a claim with port 0 set).
    uint16_t EncapsulationPort() const;
    uint16_t IoPort() const;

    int32_t StartStack();
    int32_t StopStack();
    void SetNotificationCallback(NotifyFn fn);
    void SetLogCallback(LogFn fn);

    int32_t CreateAssembly(uint32_t instance, uint32_t type, uint32_t offset, uint32_t size,
                           const char* name);
    int32_t RemoveAssembly(uint32_t instance);
    int32_t RemoveAllAssemblies();
    int32_t GetAssemblyList(uint32_t* list512);
    int32_t GetAssemblyData(uint32_t instance, uint8_t* buffer, uint32_t size);
    int32_t SetAssemblyData(uint32_t instance, const uint8_t* data, uint32_t size);

    int32_t RegisterObject(const uint32_t* classes, uint32_t classCount, const uint32_t* services,
                           uint32_t serviceCount);
    int32_t GetClientRequest(uint32_t id, uint8_t* record);
    int32_t SendClientResponse(uint32_t id, const uint8_t* record);

    int32_t GetIdentityRecord(uint32_t instance, uint8_t* record);
    int32_t SetIdentityRecord(uint32_t instance, const uint8_t* record);

    int32_t GetHostIpAddresses(uint32_t* list, uint32_t capacity);
    // Nonzero when the sockets are bound to the address (lowest byte first number).
    int32_t ClaimHostIp(uint32_t address, uint16_t unused);
    int32_t ReleaseHostIp(uint32_t address);

    // Serves a byte stream as one TCP session registered with handle 1 would, without sockets, and drops the I/O
    // connections it opened; only while the stack is stopped (the fuzz target's entry).
    bool ServeStream(const uint8_t* data, size_t size, std::vector<uint8_t>& replies);

    struct Impl;

private:
    Adapter();
    std::unique_ptr<Impl> impl_;
};

// a.b.c.d as the adapter's interface carries it: a + b·256 + c·65536 + d·16777216.
uint32_t AddressFromText(const char* dotted);

}  // namespace plat::eip
