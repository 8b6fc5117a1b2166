#pragma once
// The two TCP channels of a network detector module: a client socket whose worker thread
// connects, reconnects after a loss and hands received bytes on; the command channel (text
// commands, one reply line each) and the data channel (framed diode lines).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/sync/Sync.h"

namespace mirvel {

class CSocketClient {
public:
    virtual ~CSocketClient();
    // Starts the worker, which connects (and reconnects after a loss) until Disconnect.
    bool Connect(const std::string& host, int port);
    void Disconnect();
    bool IsConnected() const { return connected_; }
    bool Send(const std::string& bytes);

protected:
    CSocketClient() = default;
    virtual void OnConnect() {}
    virtual void OnDisconnect() {}
    virtual void OnReceive(const uint8_t* bytes, size_t size) = 0;

private:
    void Worker(std::string host, uint16_t port);
    void StopWorker();

    std::mutex lifecycle_;  // the slot's thread and the caller both connect and disconnect
    std::thread worker_;
    plat::EventObject stop_{true, false};
    std::mutex sendLock_;
    int fd_ = -1;
    std::atomic<bool> connected_{false};
};

class TCPDetectorControl : public CSocketClient {
public:
    ~TCPDetectorControl() override { Disconnect(); }
    bool SetValue(const std::string& name, const std::string& value);
    bool QueryValue(const std::string& name, std::string* out);
    void ClearPendingReply();
    std::atomic<bool> connectNotified{false};

protected:
    void OnConnect() override { connectNotified = true; }
    void OnDisconnect() override { connectNotified = false; }
    void OnReceive(const uint8_t* bytes, size_t size) override;

private:
    bool WaitReply(const std::string& name, std::string* reply);

    std::mutex commandLock_;  // one command at a time
    std::mutex replyLock_;
    std::condition_variable replied_;
    std::string buffer_, lastReply_;
    uint64_t replies_ = 0;
};

class TCPDetectorDiodes : public CSocketClient {
public:
    using LineHandler = std::function<void(const uint16_t* values, size_t count)>;
    ~TCPDetectorDiodes() override { Disconnect(); }
    void AddLineHandler(LineHandler handler) { handlers_.push_back(std::move(handler)); }
    void ResetLineState();
    int LastLineGap() const { return lastGap_; }
    // The framing on its own (the worker's receive handler).
    void Receive(const uint8_t* bytes, size_t size);

protected:
    // A new connection starts a new stream: a line begun on the old one is never completed
    // with the new one's bytes.
    void OnConnect() override {
        expected_ = 0xFFFF;
        headerFill_ = 0;
        valueFill_ = 0;
    }
    void OnReceive(const uint8_t* bytes, size_t size) override { Receive(bytes, size); }

private:
    std::vector<LineHandler> handlers_;
    std::atomic<int> lastGap_{0};
    uint32_t expected_ = 0xFFFF;  // none
    uint8_t header_[6] = {};
    size_t headerFill_ = 0;
    size_t valueCount_ = 0;
    std::vector<uint8_t> values_;
    size_t valueFill_ = 0;
    std::vector<uint16_t> line_;
};

}  // namespace mirvel
