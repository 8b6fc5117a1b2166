#pragma once
// A network detector's command client (one-line ASCII commands on the command port) and its
// two line receivers on the data port (UDP datagrams, TCP stream), owned by the slot's link.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/Harnel/detectors/SocketClient.h"

namespace harnel {

class DetectorSlot;

// Debugger texts of the detector side (stderr, and the test hook when set).
void DebugText(const char* format, ...) __attribute__((format(printf, 1, 2)));
using DebugHook = void (*)(const char* text);
void SetDebugHook(DebugHook hook);

class CTCPDetectorControl : public CTCPClient {
public:
    static constexpr int kLineSize = 5000;
    explicit CTCPDetectorControl(DetectorSlot* owner) : owner_(owner) {}
    ~CTCPDetectorControl() override { Stop(); }

    bool Connect(const std::string& address, uint16_t port);
    bool Query(const std::string& name, std::string& value);
    bool Set(const std::string& name, const std::string& value);
    bool WaitReply(int ms);
    bool DetectorConnected() const { return detectorConnected_.load(); }

    // For tests: feed received bytes as the worker does.
    void Feed(const uint8_t* bytes, int length) { OnData(bytes, length); }
    std::string Reply();

protected:
    void OnConnected() override { detectorConnected_ = true; }
    void OnDisconnected() override;
    void OnData(const uint8_t* bytes, int length) override;
    using CTCPClient::Connect;

private:
    DetectorSlot* owner_;
    std::string lastCommand_;
    std::mutex replyLock_;
    std::condition_variable replyReady_;
    bool replySignalled_ = false;
    std::string reply_;
    char lineBuffer_[kLineSize];
    int linePos_ = 0;
    bool overlong_ = false;
    std::atomic<bool> detectorConnected_{false};
};

class CUDPDetectorDiodes : public CUDPClient {
public:
    static constexpr int kPacketSize = 1032;
    explicit CUDPDetectorDiodes(DetectorSlot* owner) : owner_(owner) {}
    ~CUDPDetectorDiodes() override { Stop(); }
    void Reset() { byteTotal_ = 0, lineCount_ = 0; }
    void Feed(const uint8_t* bytes, int length) { OnData(bytes, length); }

protected:
    void OnData(const uint8_t* bytes, int length) override;

private:
    DetectorSlot* owner_;
    int64_t byteTotal_ = 0;
    int lineCount_ = 0;
    uint8_t packet_[kPacketSize];
    std::vector<uint16_t> line_;
    int diodesPerPacket_ = 512;
    uint8_t expectedPacket_ = 0;
};

class TCPDetectorDiodes : public CTCPClient {
public:
    explicit TCPDetectorDiodes(DetectorSlot* owner) : owner_(owner) {}
    ~TCPDetectorDiodes() override { Stop(); }
    void Reset() { byteTotal_ = 0, lineCount_ = 0; }
    void Feed(const uint8_t* bytes, int length) { OnData(bytes, length); }

protected:
    void OnData(const uint8_t* bytes, int length) override;
    // A closed stream loses its half line.
    bool OnClose() override;

private:
    DetectorSlot* owner_;
    int64_t byteTotal_ = 0;
    int lineCount_ = 0;
    uint8_t header_[6];
    int headerCount_ = 0;
    int diodes_ = 0;
    std::vector<uint16_t> line_;
    int lineBytes_ = 0;  // bytes of line_ collected (an odd one waits for its partner)
    uint8_t oddByte_ = 0;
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
        udpDiodes.Stop();
        tcpDiodes.Stop();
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
