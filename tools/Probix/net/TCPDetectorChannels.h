#pragma once
// A network detector's two connections: the command channel (one text command at a time,
// each waiting for its reply line) and the data channel (line records into the framing).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "tools/Probix/access/Detector.h"
#include "tools/Probix/access/DiodeLineReceiver.h"
#include "tools/Probix/net/SocketClient.h"
#include "tools/Probix/utils/DateTime.h"
#include "tools/Probix/utils/EventSource.h"
#include "tools/Probix/utils/WaitHandle.h"

struct EventArgs;

class TCPDetectorControl : public CTCPClient {
public:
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
    std::string ExpectedReply() const;
    bool Online() const { return online_.load(); }
    void SetOffline() { online_ = false; }
    uint32_t FailedConnects() const { return failedConnects_.load(); }
    Utils::DateTime LastReceiveTime() const;
    Utils::DateTime ConnectTime() const;

    // True when `reply` answers a command awaiting `expected`.
    static bool Answers(const std::string& reply, const std::string& expected);
    // What a raw command's reply begins with: the text before its first "?", or all of it.
    static std::string ExpectedOf(const std::string& command);

private:
    mutable std::mutex replyLock_;  // around the texts the worker writes and callers read
    std::string expectedReply_, lastReply_, incoming_;
    Utils::AutoResetEvent replyReady_;
    std::atomic<bool> online_{false};
    std::atomic<uint32_t> failedConnects_{0};
    Utils::DateTime lastReceiveTime_, connectTime_;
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
