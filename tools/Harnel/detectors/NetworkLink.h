#pragma once
// A network detector's command client (one-line ASCII commands on the command port) and its
// two line receivers on the data port (UDP datagrams, TCP stream), owned by the slot's link.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/link/SocketClient.h"
#include "detectors/link/TCPDetectorChannels.h"

namespace harnel {

class DetectorSlot;

// Debugger texts of the detector side (stderr, and the test hook when set).
void DebugText(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DebugHook = void (*)(const char* text);
void SetDebugHook(DebugHook hook);
// Milliseconds of the steady clock.
int64_t NowMs();

// The tool's command rules over the shared command channel: a query that gets no matching
// line reports success with the value unchanged, a set needs a line that begins with its name.
class CTCPDetectorControl : public ::TCPDetectorControl {
public:
    static constexpr int kLineSize = static_cast<int>(MaxReplyChars);
    explicit CTCPDetectorControl(DetectorSlot* owner);
    ~CTCPDetectorControl() override { Disconnect(); }

    // Starts the client and waits up to 5000 ms for the connection.
    bool Connect(const std::string& address, uint16_t port);
    bool Query(const std::string& name, std::string& value);
    bool Set(const std::string& name, const std::string& value);
    bool WaitReply(int ms);
    bool DetectorConnected() const { return Online(); }

    // For tests: feed received bytes as the worker does.
    void Feed(const uint8_t* bytes, int length) { OnReceived(bytes, length); }
    std::string Reply() { return LastLine(); }

    void OnDisconnected() override;

private:
    DetectorSlot* owner_;
};

class CUDPDetectorDiodes : public ::CUDPClient {
public:
    static constexpr int kPacketSize = 1032;
    explicit CUDPDetectorDiodes(DetectorSlot* owner) : owner_(owner) { SetReconnectAfterClose(true); }
    ~CUDPDetectorDiodes() override { Disconnect(); }
    void Reset() { byteTotal_ = 0, lineCount_ = 0; }
    void Feed(const uint8_t* bytes, int length) { OnReceived(bytes, length); }

    void OnReceived(const uint8_t* bytes, int32_t length) override;

private:
    DetectorSlot* owner_;
    int64_t byteTotal_ = 0;
    int lineCount_ = 0;
    uint8_t packet_[kPacketSize];
    std::vector<uint16_t> line_;
    int diodesPerPacket_ = 512;
    uint8_t expectedPacket_ = 0;
};

// The data port's stream through the shared framing into the slot; a line longer than the
// slot holds is dropped.
class TCPDetectorDiodes : public ::TCPDetectorDiodes {
public:
    explicit TCPDetectorDiodes(DetectorSlot* owner);
    ~TCPDetectorDiodes() override { Disconnect(); }
    void Reset() { byteTotal_ = 0, lineCount_ = 0; }
    void Feed(const uint8_t* bytes, int length) { OnReceived(bytes, length); }

private:
    void OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* line);

    DetectorSlot* owner_;
    int64_t byteTotal_ = 0;
    int lineCount_ = 0;
};

class NetworkLink {
public:
    explicit NetworkLink(DetectorSlot* owner)
        : command(owner), udpDiodes(owner), tcpDiodes(owner) {}

    bool ReadConfig(uint8_t bytes[5]);
    bool ReadConfigEx(uint8_t bytes[5]);
    uint16_t QueryScanRate();
    bool SetScanRate(uint16_t rate) {
        return command.Set("DetectorScanRate", std::to_string(rate));
    }
    bool SetExposure(uint16_t us) {
        return command.Set("DetectorExposureTime", std::to_string(us));
    }
    bool SetMode(uint16_t word) { return command.Set("DetectorMode", std::to_string(word)); }
    bool SetBinningMode(int n) { return command.Set("DetectorBinningMode", std::to_string(n)); }
    bool WriteConfig(const uint8_t bytes[5]);
    bool StartStreams();
    void StopStreams() {
        udpDiodes.Disconnect();
        tcpDiodes.Disconnect();
    }

    std::string address;
    int commandPort = 0, dataPort = 0;
    CTCPDetectorControl command;
    CUDPDetectorDiodes udpDiodes;
    TCPDetectorDiodes tcpDiodes;

private:
    bool ReadFive(const char* name, uint8_t bytes[5]);
};

}  // namespace harnel
