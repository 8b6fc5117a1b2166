#pragma once
// Our stand-in for the GigE detector maker's library: the classes the KY GigE detector uses,
// over a UDP protocol of our own. Text datagrams: discovery ("QDISC" to the search address,
// "QDEV ip serial card dm pixels port" back), commands ("QCMD seq GET id", "SET id value
// flag", "ASC text", "DATA port", "GRAB", "STOP", answered "QACK seq rc value|text") and
// events from the detector ("QEVT C|I event value", "QERR C|I code text"); frames arrive on a
// data socket of their own as datagrams "QFRM", frame number, offset, total bytes and line
// count (32-bit little-endian each) and up to 8192 payload bytes.
//
// What peers send is bounded: answers are kept only for a request that waits for them, at
// most kMaxAnswers; announcements only while a search runs, at most kMaxDevices. A frame
// datagram is dropped and counted when its piece leaves the frame, when its frame is larger
// than kMaxFrameBytes or empty, its line count 0 or above the frame height, or its size or
// line count differ from its frame's first datagram. Refusals and reached bounds are
// reported as errors to the event sink (code 13 invalid data, 14 out of room; without a
// sink on stderr), once until the next whole frame, search or emptied list of answers.
//
// Settings (environment): TESSARO_QUARN_HOSTS, the host's adapter addresses ("a,b,...";
// default: the host's own); TESSARO_QUARN_MAP, addresses that stand for others when a socket
// is bound ("192.168.1.20=127.0.0.1,..."); TESSARO_QUARN_SEARCH, where discovery is sent
// ("address:port", default 255.255.255.255:3956).
#include <netinet/in.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/Net.h"

namespace quarn {
std::vector<std::string> HostAddresses();
std::string BindAddress(const std::string& address);

inline constexpr size_t kMaxAnswers = 64;
inline constexpr size_t kMaxDevices = 64;
inline constexpr uint32_t kMaxFrameBytes = 64u << 20;
inline constexpr uint32_t kErrorInvalidData = 13;
inline constexpr uint32_t kErrorNoRoom = 14;
}  // namespace quarn

// The frame record handed to an image sink: line count, data size at byte 16, data at 32.
struct XFrame {
    uint32_t lineCount = 0;
    uint32_t reserved[3] = {};
    uint64_t dataSize = 0;
    uint64_t reserved2 = 0;
    uint8_t* data = nullptr;
};
static_assert(offsetof(XFrame, dataSize) == 16 && offsetof(XFrame, data) == 32);

class IXCmdSink {
public:
    virtual ~IXCmdSink() = default;
    virtual void OnError(uint32_t code, const char* text) = 0;
    virtual void OnEvent(uint32_t event, float value) = 0;
};

class IXImgSink {
public:
    virtual ~IXImgSink() = default;
    virtual void OnError(uint32_t code, const char* text) = 0;
    virtual void OnEvent(uint32_t event, uint32_t value) = 0;
    virtual void OnFrameReady(XFrame* frame) = 0;
};

class XSystem;

class XDevice {
public:
    const char* GetIP() const { return ip.c_str(); }
    const char* GetSerialNumber() const { return serial.c_str(); }
    uint32_t GetCardType() const { return cardType; }
    uint32_t GetDMCount() const { return dmCount; }
    uint32_t GetPixelCount() const { return pixelCount; }

    std::string ip, serial;
    uint32_t cardType = 0, dmCount = 0, pixelCount = 0;
    uint16_t port = 0;
    XSystem* system = nullptr;
};

class XGigFactory {};

// Owns the command socket: replies go to the waiting command, events to the sinks.
class XSystem {
public:
    XSystem();
    ~XSystem();
    void SetLocalIP(const char* ip) { localIp_ = ip ? ip : ""; }
    void RegisterEventSink(IXCmdSink* sink) { cmdSink_ = sink; }
    bool Open();
    void EnableLog(bool on) { log_ = on; }
    int FindDevice();
    XDevice* GetDevice(int index);
    void Close();
    uint32_t GetLastError() const { return lastError_; }

    // For the command channel and the acquisition.
    bool Request(const XDevice& device, const std::string& text, int& rc, std::string& answer);
    void RouteImageEvents(IXImgSink* sink) { imgSink_ = sink; }
    const std::string& LocalIP() const { return localIp_; }
    // Answers and announcements held now.
    size_t KeptReplies() const;
    // One datagram of the command socket, as the listening thread takes it.
    void OnDatagram(const char* data, size_t size, const sockaddr_in& from);
    // An announcement's fields into `device`; false when it announces nothing.
    static bool ReadAnnouncement(const std::string& text, XDevice& device);

private:
    void Listen();
    void Report(uint32_t code, const std::string& text);

    std::string localIp_;
    IXCmdSink* cmdSink_ = nullptr;
    std::atomic<IXImgSink*> imgSink_{nullptr};
    bool log_ = false;
    uint32_t lastError_ = 0;
    plat::net::Socket socket_;
    std::thread listener_;
    std::atomic<bool> stop_{false};
    std::vector<std::unique_ptr<XDevice>> devices_;
    mutable std::mutex lock_;
    std::condition_variable answered_;
    std::set<uint32_t> pending_;  // requests waiting for their answer
    std::map<uint32_t, std::pair<int, std::string>> answers_;
    bool searching_ = false;
    std::vector<std::string> discovered_;
    bool answersFull_ = false, devicesFull_ = false;  // reported once
    uint32_t sequence_ = 0;
};

class XCommand {
public:
    void SetFactory(XGigFactory* factory) { factory_ = factory; }
    void RegisterEventSink(IXCmdSink* sink) { sink_ = sink; }
    bool Open(XDevice* device);
    bool GetIsOpen() const { return device_ != nullptr; }
    int GetPara(uint32_t id, uint64_t& value, int flag);
    int SetPara(uint32_t id, uint64_t value, int flag);
    // Reply: at least 64 bytes.
    int SendAscCmd(const char* command, char* reply);
    void Close() { device_ = nullptr; }
    uint32_t GetLastError() const { return lastError_; }
    XDevice* Device() const { return device_; }

private:
    bool Ask(const std::string& text, std::string& answer);

    XGigFactory* factory_ = nullptr;
    IXCmdSink* sink_ = nullptr;
    XDevice* device_ = nullptr;
    uint32_t lastError_ = 0;
};

class XFrameTransfer {
public:
    virtual ~XFrameTransfer() = default;
    virtual void SetFrameHeight(uint32_t lines) { height_ = lines; }
    virtual void SetSink(IXImgSink* sink) { sink_ = sink; }
    uint32_t Height() const { return height_; }
    IXImgSink* Sink() const { return sink_; }

private:
    uint32_t height_ = 32;
    IXImgSink* sink_ = nullptr;
};

// Receives the frames on a data socket of its own and hands whole frames to the sink.
class XAcquisition {
public:
    XAcquisition() = default;
    virtual ~XAcquisition();
    virtual void Configure(XGigFactory* factory, XFrameTransfer* transfer, IXImgSink* sink,
                           int setting);
    virtual bool Open(XDevice* device, XCommand* command);
    virtual void Reset(int value);  // at the start of each run: forget a partial frame
    virtual bool Grab(uint32_t count);
    virtual void Stop();
    virtual bool IsGrabbing() const { return grabbing_.load(); }
    virtual void Close();
    virtual uint32_t GetLastError() const { return lastError_; }
    // Frame datagrams refused since Open.
    uint64_t GetDroppedDatagrams() const { return dropped_.load(); }
    // One datagram of the data socket, as the receiving thread takes it.
    void OnDatagram(const uint8_t* data, size_t size, const sockaddr_in& from);

private:
    void Receive();
    void ReportRefusal(const std::string& text);

    XFrameTransfer* transfer_ = nullptr;
    IXImgSink* sink_ = nullptr;
    XCommand* command_ = nullptr;
    XDevice* device_ = nullptr;
    plat::net::Socket data_;
    std::thread receiver_;
    std::atomic<bool> stop_{false}, grabbing_{false};
    uint32_t lastError_ = 0;
    std::atomic<uint64_t> dropped_{0};
    std::mutex assembly_;  // the frame being assembled
    std::vector<uint8_t> frame_;
    std::vector<uint64_t> receivedBits_;  // one bit per byte of the frame
    bool assembling_ = false;
    uint32_t current_ = 0, received_ = 0, total_ = 0, lines_ = 0;  // received_: distinct bytes
    bool delivered_ = false;  // the last whole frame, whose late pieces are ignored
    uint32_t deliveredNumber_ = 0;
    bool refusalReported_ = false;  // until the next whole frame
};
