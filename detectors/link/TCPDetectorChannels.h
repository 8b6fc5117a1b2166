#pragma once
// A network detector's two connections: the command channel (one text command at a time,
// each waiting for its reply line) and the data channel (line records into the framing).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "detectors/link/DiodeLineReceiver.h"
#include "detectors/link/EventSource.h"
#include "detectors/link/SocketClient.h"
#include "detectors/link/WaitHandle.h"

struct EventArgs;

namespace CVNQ {
class Detector;  // the diagnostics tool's detector a channel serves; none in the detector library
}

class TCPDetectorControl : public CTCPClient {
public:
    // A reply line is at most this long; a longer one is dropped whole at its CR.
    static constexpr size_t MaxReplyChars = 5000;
    explicit TCPDetectorControl(CVNQ::Detector* detector);
    ~TCPDetectorControl() override;

    EventSource<TCPDetectorControl*, EventArgs*> ConnectionUp;
    EventSource<TCPDetectorControl*, EventArgs*> ConnectionDown;
    CVNQ::Detector* Detector;
    // Held for a whole exchange, so only one command is in flight.
    std::recursive_mutex Lock;

    void OnConnected() override;
    void OnDisconnected() override;
    void OnReceived(const uint8_t* bytes, int32_t count) override;

    bool OpenChannel(const std::string& host, uint16_t port);
    bool WaitReply();
    bool SetValue(const std::string& name, const std::string& value);
    bool Query(const std::string& name, std::string& out);
    std::string SendRaw(const std::string& command);
    // For the interface's own exchanges (under Lock): sets what the reply must begin with.
    void Expect(const std::string& prefix);
    bool SendLine(const std::string& line);

    std::string LastReply() const;
    // The last reply line as it came, an empty one empty (LastReply never is).
    std::string LastLine() const;
    // Waits up to ms for the next reply line (or one that came after its exchange ended).
    bool WaitLine(int ms);
    std::string ExpectedReply() const;
    bool Online() const { return online_.load(); }
    void SetOffline() { online_ = false; }
    uint32_t FailedConnects() const { return failedConnects_.load(); }
    // Local file times (100 ns since 1601).
    uint64_t LastReceiveTime() const;
    uint64_t ConnectTime() const;

    // True when `reply` answers a command awaiting `expected`.
    static bool Answers(const std::string& reply, const std::string& expected);
    // What a raw command's reply begins with: the text before its first "?", or all of it.
    static std::string ExpectedOf(const std::string& command);

private:
    mutable std::mutex replyLock_;  // around the texts the worker writes and callers read
    std::string expectedReply_, lastReply_, lastLine_, incoming_;
    bool overlong_ = false;
    Utils::AutoResetEvent replyReady_;
    std::atomic<bool> online_{false};
    std::atomic<uint32_t> failedConnects_{0};
    uint64_t lastReceiveTime_ = 0, connectTime_ = 0;
};

class TCPDetectorDiodes : public CTCPClient {
public:
    explicit TCPDetectorDiodes(CVNQ::Detector* detector);
    ~TCPDetectorDiodes() override;

    EventSource<TCPDetectorDiodes*, Detector::NewLineEventArgs*> NewLine;
    CVNQ::Detector* Detector;
    Detector::DiodeLineReceiver Receiver;
    std::atomic<bool> Online{false};
    std::atomic<uint32_t> DataFailures{0};
    std::atomic<uint32_t> LinesReceived{0};

    void OnConnected() override;
    void OnDisconnected() override;
    void OnReceived(const uint8_t* bytes, int32_t count) override;
    // The interface subscribes this to Receiver.NewLine.
    void RelayLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args);

    static constexpr int ReceiveBufferBytes = 1048576;
};
