/*
 * Runs one worker thread per client that connects, receives and reconnects until told to stop, and
 * parses the received bytes on that thread. Text replies are gathered up to a carriage return and
 * wake the caller in WaitReply; binary diode lines are reassembled byte by byte and passed to the
 * handlers. Callers send from their own threads through fd_, which the worker sets and withdraws
 * under sendLock_.
 */
#include "detectors/Mirvel/TcpChannels.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/net/Net.h"

namespace mirvel {

// The worker calls virtual handlers, so a derived class must disconnect in its own destructor: by
// the time this one runs, the derived part is gone.
CSocketClient::~CSocketClient() { Disconnect(); }

bool CSocketClient::Connect(const std::string& host, int port) {
    std::lock_guard<std::mutex> hold(lifecycle_);
    StopWorker();
    // The old worker has already ended here, so a port out of range leaves the client
    // disconnected. True means only that a worker was started, not that the peer was reached.
    if (port <= 0 || port > 65535) return false;
    stop_.Reset();
    worker_ = std::thread([this, host, port] { Worker(host, static_cast<uint16_t>(port)); });
    return true;
}

void CSocketClient::Disconnect() {
    std::lock_guard<std::mutex> hold(lifecycle_);
    StopWorker();
}

// Call with lifecycle_ held, and not from a handler: those run on the worker, which cannot join
// itself.
void CSocketClient::StopWorker() {
    stop_.Set();
    if (worker_.joinable()) worker_.join();
    connected_ = false;
}

bool CSocketClient::Send(const std::string& bytes) {
    std::lock_guard<std::mutex> hold(sendLock_);
    if (fd_ < 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which by default ends the process.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void CSocketClient::Worker(std::string host, uint16_t port) {
    uint8_t buffer[1536];
    while (stop_.Wait(0) != plat::WAIT_OBJECT_0) {
        int error = 0;
        plat::net::Socket socket = plat::net::ConnectTcp(host, port, 500, &error);
        if (!socket.Valid()) {
            if (stop_.Wait(500) == plat::WAIT_OBJECT_0) break;
            continue;
        }
        {
            std::lock_guard<std::mutex> hold(sendLock_);
            fd_ = socket.Handle();
        }
        connected_ = true;
        OnConnect();
        bool open = true;
        while (open && stop_.Wait(0) != plat::WAIT_OBJECT_0) {
            pollfd p{socket.Handle(), POLLIN, 0};
            // The 100 ms limit lets the loop look at stop_ again while the peer is silent.
            const int ready = poll(&p, 1, 100);
            if (ready <= 0) continue;
            const ssize_t n = recv(socket.Handle(), buffer, sizeof buffer, 0);
            if (n > 0)
                OnReceive(buffer, static_cast<size_t>(n));
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                open = false;
        }
        {
            // Withdrawn before the socket goes out of scope, so Send cannot write to a closed or
            // reused descriptor.
            std::lock_guard<std::mutex> hold(sendLock_);
            fd_ = -1;
        }
        connected_ = false;
        OnDisconnect();
        if (open) break;  // stopped
        if (stop_.Wait(100) == plat::WAIT_OBJECT_0) break;
    }
}

void TCPDetectorControl::ClearPendingReply() {
    std::lock_guard<std::mutex> hold(replyLock_);
    lastReply_.clear();
    buffer_.clear();
}

bool TCPDetectorControl::SetValue(const std::string& name, const std::string& value) {
    std::lock_guard<std::mutex> hold(commandLock_);
    if (!IsConnected()) return false;
    if (!Send(name + "=" + value + "\r\n")) return false;
    std::string reply;
    // Success means that a reply naming the setting came; the value in it is not compared.
    return WaitReply(name, &reply);
}

bool TCPDetectorControl::QueryValue(const std::string& name, std::string* out) {
    std::lock_guard<std::mutex> hold(commandLock_);
    if (!IsConnected()) return false;
    if (!Send(name + "?\r\n")) return false;
    std::string reply;
    if (!WaitReply(name, &reply)) return false;
    // WaitReply accepts only text with an '=', so "DetectorScanRate=800" gives "800".
    if (out) *out = reply.substr(reply.find('=') + 1);
    return true;
}

bool TCPDetectorControl::WaitReply(const std::string& name, std::string* reply) {
    std::unique_lock<std::mutex> hold(replyLock_);
    const uint64_t seen = replies_;
    // A matching reply already in is taken, else the next reply line decides.
    const bool got = replied_.wait_for(hold, std::chrono::milliseconds(500), [&] {
        return replies_ != seen ||
               (lastReply_.size() >= name.size() && lastReply_.compare(0, name.size(), name) == 0 &&
                lastReply_.find('=') != std::string::npos);
    });
    if (!got) return false;
    *reply = lastReply_;
    lastReply_.clear();
    return reply->size() >= name.size() && reply->compare(0, name.size(), name) == 0 &&
           reply->find('=') != std::string::npos;
}

void TCPDetectorControl::OnReceive(const uint8_t* bytes, size_t size) {
    std::lock_guard<std::mutex> hold(replyLock_);
    for (size_t i = 0; i < size; ++i) {
        const uint8_t c = bytes[i];
        // A line feed after the carriage return is below ' ' and is dropped, so CRLF ends one
        // line, not two.
        if (c == '\r') {
            lastReply_ = buffer_;
            buffer_.clear();
            ++replies_;
            replied_.notify_all();
        } else if (c >= ' ' && c <= 'z') {
            if (buffer_.size() >= 5000) buffer_.clear();
            buffer_.push_back(static_cast<char>(c));
        }
    }
}

void TCPDetectorDiodes::ResetLineState() {
    expected_ = 0xFFFF;
    lastGap_ = 0;
    headerFill_ = 0;
    valueFill_ = 0;
}

void TCPDetectorDiodes::Receive(const uint8_t* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = bytes[i];
        if (headerFill_ < 6) {
            if (headerFill_ == 0 && b != 0x55) continue;
            if (headerFill_ == 1 && b != 0xAA) {
                // This 0x55 may itself start the pattern: in 55 55 AA the second one keeps the
                // fill at 1, and AA then completes it.
                headerFill_ = b == 0x55 ? 1 : 0;
                continue;
            }
            header_[headerFill_++] = b;
            if (headerFill_ < 6) continue;
            const uint16_t number = static_cast<uint16_t>(header_[2] | header_[3] << 8);
            valueCount_ = static_cast<size_t>(header_[4] | header_[5] << 8);
            // The gap wraps at 16 bits: expecting 5 and getting 8 stores 3. Lines in order leave
            // the last gap standing.
            if (expected_ != 0xFFFF && number != expected_)
                lastGap_ = static_cast<uint16_t>(number - expected_);
            expected_ = static_cast<uint16_t>(number + 1);
            values_.resize(valueCount_ * 2);
            valueFill_ = 0;
            // A line of no values has no more bytes to wait for and is handed on at once.
            if (valueCount_ > 0) continue;
        } else {
            // The header fill stays at 6 until the line is complete, so 55 AA among the values is
            // not taken for a new header.
            values_[valueFill_++] = b;
            if (valueFill_ < values_.size()) continue;
        }
        line_.resize(valueCount_);
        for (size_t k = 0; k < valueCount_; ++k)
            line_[k] = static_cast<uint16_t>(values_[2 * k] | values_[2 * k + 1] << 8);
        // The next line overwrites line_, so a handler must copy what it wants to keep.
        for (const LineHandler& h : handlers_) h(line_.data(), line_.size());
        headerFill_ = 0;
        valueFill_ = 0;
    }
}

}  // namespace mirvel
