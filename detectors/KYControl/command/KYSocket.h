#pragma once
// The command and image sockets over IPv4: a TCP client and a UDP endpoint bound to the
// local port of the detector's port number. Connection events go to the library's log.
#include <cstdint>

#include "platform/net/Ipv4.h"
#include "platform/net/Net.h"

// The local address the UDP endpoint binds, dotted; all local addresses when not set.
constexpr const char* kUdpBindVariable = "TESSARO_KYCONTROL_UDP_BIND";

class CSocket {
public:
    virtual ~CSocket() = default;
    virtual int Send(const char* data, uint16_t length) = 0;  // length, or -1
    virtual int Receive(char* buffer, uint32_t length) = 0;   // bytes, 0, or -1 (time-out too)
    virtual int Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) = 0;
    virtual void Close() = 0;
    virtual int SetTimeout(uint32_t ms) = 0;
    virtual int IsConnected() = 0;
    // Reads and drops what is queued now, without waiting; the bytes dropped.
    virtual int DropPending() = 0;
    // The errno of the last failed call (ECONNRESET: the peer reset the connection).
    int LastError() const { return lastError_; }

protected:
    int lastError_ = 0;
};

class CTCPSocket : public CSocket {
public:
    int Send(const char* data, uint16_t length) override;
    int Receive(char* buffer, uint32_t length) override;
    int Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) override;
    void Close() override;
    int SetTimeout(uint32_t ms) override;
    int IsConnected() override { return connected_; }
    int DropPending() override;

private:
    int connected_ = 0;
    plat::net::Socket socket_;
    uint32_t timeoutMs_ = 0;
};

class CUDPSocket : public CSocket {
public:
    ~CUDPSocket() override;
    int Send(const char* data, uint16_t length) override;
    // Datagrams from any address but the detector's are dropped (and logged).
    int Receive(char* buffer, uint32_t length) override;
    int Connect(const char* ip, uint16_t port, uint32_t receiveBuffer) override;
    void Close() override;
    int SetTimeout(uint32_t ms) override;
    int IsConnected() override { return connected_; }
    int DropPending() override;

private:
    plat::net::Socket socket_;
    uint32_t timeoutMs_ = 10000;
    plat::net::Ipv4Endpoint peer_;
    int connected_ = 0;
};
