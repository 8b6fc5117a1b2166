/*
 * Runs both connections to a network detector. On the command channel a caller holds Lock, stores
 * the prefix it expects, sends a line and waits on replyReady_, while OnReceived builds text byte
 * by byte and signals that event at the CR of a line it keeps. replyLock_ guards the texts and
 * times both sides use; the online flag and the failure count are atomics. The data channel hands
 * its bytes to Receiver, and RelayLine counts and passes on the lines that come out.
 */
#include "detectors/link/TCPDetectorChannels.h"

#include <chrono>
#include <thread>

#include "detectors/link/LinkLog.h"
#include "platform/time/Time.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// 1 January 1601, the start of file time.
constexpr uint64_t NeverConnected = 0;

uint64_t LocalNow() {
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    FILETIME ft{};
    plat::SystemTimeToFileTime(now, ft);
    return plat::FileTimeToUInt64(ft);
}

}  // namespace

TCPDetectorControl::TCPDetectorControl(CVNQ::Detector* detector) : Detector(detector) {
    // Handle() is null until Create(), and both OnReceived and the waits dereference it, so the
    // event is made before a connection can start.
    replyReady_.Create();
    lastReceiveTime_ = LocalNow();
    connectTime_ = NeverConnected;
}

// Disconnects here and not in the base, because the handlers and the members they use are gone
// once the base destructor runs.
TCPDetectorControl::~TCPDetectorControl() { Disconnect(); }

void TCPDetectorControl::OnConnected() {
    {
        // One clock reading serves both times. The lock ends before the event is raised, since a
        // handler that reads either time takes this non-recursive mutex itself.
        std::lock_guard<std::mutex> lock(replyLock_);
        lastReceiveTime_ = connectTime_ = LocalNow();
    }
    online_ = true;
    ConnectionUp.Raise(this, nullptr);
}

void TCPDetectorControl::OnDisconnected() {
    // The exchange lets one drop raise the event once, and not at all if the flag was already
    // cleared by SetOffline() or OpenChannel().
    if (online_.exchange(false)) ConnectionDown.Raise(this, nullptr);
}

// A line may come in pieces: incoming_ keeps "AB=" from one call until "1" and CR arrive in the
// next, and the result is "AB=1".
void TCPDetectorControl::OnReceived(const uint8_t* bytes, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t b = bytes[i];
        if (b == 0x0D) {
            {
                std::lock_guard<std::mutex> lock(replyLock_);
                if (overlong_) {
                    // Dropped whole: its cut-off start must not pass for a reply.
                    incoming_.clear();
                    overlong_ = false;
                    dlink::Log(1, "TCPDetectorControl", "REPLY TOO LONG dropped");
                    // Skips the event as well, so a command waiting for this line runs into its
                    // time-out.
                    continue;
                }
                // An empty line must never answer a command.
                lastReply_ = incoming_.empty() ? expectedReply_ + "?" : incoming_;
                // Must follow the copy into lastReply_, as the swap leaves the previous line's
                // text in incoming_.
                lastLine_.swap(incoming_);
                incoming_.clear();
                lastReceiveTime_ = LocalNow();
            }
            replyReady_.Handle()->Set();
        } else if (b >= 0x20 && b <= 0x7A) {
            // Characters from space to "z" are kept. The LF after a CR falls outside that range
            // and so does not begin the next line.
            std::lock_guard<std::mutex> lock(replyLock_);
            if (incoming_.size() < MaxReplyChars)
                incoming_ += char(b);
            else
                overlong_ = true;
        }
    }
}

bool TCPDetectorControl::OpenChannel(const std::string& host, uint16_t port) {
    {
        std::lock_guard<std::mutex> lock(replyLock_);
        lastReply_.clear();
        lastLine_.clear();
    }
    if (Connect(host, port)) {
        bool up = false;
        // Looks before each of up to 11 sleeps, about 1.1 s in all.
        for (int waited = 0; waited <= 1000 && !(up = online_.load()); waited += 100) SleepMs(100);
        if (up) {
            SleepMs(500);
            if (!IsConnected()) online_ = false;  // accepted and dropped again
        }
    } else if (online_) {
        // Connect() failed with the flag still up: if the socket is still connected after half a
        // second, the flag stays and the call returns true.
        SleepMs(500);
        if (!IsConnected()) online_ = false;
    }
    if (!online_) ++failedConnects_;
    return online_;
}

bool TCPDetectorControl::Answers(const std::string& reply, const std::string& expected) {
    return reply.compare(0, expected.size(), expected) == 0 && reply.find('=') != std::string::npos;
}

std::string TCPDetectorControl::ExpectedOf(const std::string& command) {
    return command.substr(0, command.find('?'));
}

// The first line to arrive ends the wait, whether it fits or not; a second one is not awaited.
bool TCPDetectorControl::WaitReply() {
    if (plat::WaitForOne(*replyReady_.Handle(), 1000) != plat::WAIT_OBJECT_0) return false;
    std::lock_guard<std::mutex> lock(replyLock_);
    return Answers(lastReply_, expectedReply_);
}

// Must come before SendLine(), because the reply can arrive as soon as the command is out.
void TCPDetectorControl::Expect(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(replyLock_);
    expectedReply_ = prefix;
}

bool TCPDetectorControl::SendLine(const std::string& line) {
    const std::string framed = line + "\r\n";
    return Send(reinterpret_cast<const uint8_t*>(framed.data()), int32_t(framed.size()));
}

bool TCPDetectorControl::SetValue(const std::string& name, const std::string& value) {
    if (!IsConnected()) return false;
    std::lock_guard<std::recursive_mutex> exchange(Lock);
    Expect(name);
    SendLine(name + "=" + value);
    return WaitReply();
}

bool TCPDetectorControl::Query(const std::string& name, std::string& out) {
    if (!IsConnected()) return false;
    std::lock_guard<std::recursive_mutex> exchange(Lock);
    // Using up that old signal keeps WaitReply() below from ending on it; with none pending, the
    // query starts 50 ms later.
    plat::WaitForOne(*replyReady_.Handle(), 50);  // a reply that came after its time-out
    Expect(name);
    SendLine(name + "?");
    if (!WaitReply()) return false;
    const std::string reply = LastReply();
    const size_t equals = reply.find('=');
    if (equals == std::string::npos) return false;
    // "DetectorScanRate=7" has its "=" at 16 and gives "7". A bare "DetectorScanRate=" empties out
    // and returns false.
    out = reply.substr(equals + 1);
    return !out.empty();
}

std::string TCPDetectorControl::SendRaw(const std::string& command) {
    if (!IsConnected()) return "NOT CONNECTED!";
    std::lock_guard<std::recursive_mutex> exchange(Lock);
    Expect(ExpectedOf(command));
    SendLine(command);
    return WaitReply() ? LastReply() : "NO REPLY";
}

std::string TCPDetectorControl::LastReply() const {
    std::lock_guard<std::mutex> lock(replyLock_);
    return lastReply_;
}

std::string TCPDetectorControl::LastLine() const {
    std::lock_guard<std::mutex> lock(replyLock_);
    return lastLine_;
}

// The wait uses up the signal, and two lines that arrive before it leave only one.
bool TCPDetectorControl::WaitLine(int ms) {
    return plat::WaitForOne(*replyReady_.Handle(), uint32_t(ms)) == plat::WAIT_OBJECT_0;
}

std::string TCPDetectorControl::ExpectedReply() const {
    std::lock_guard<std::mutex> lock(replyLock_);
    return expectedReply_;
}

uint64_t TCPDetectorControl::LastReceiveTime() const {
    std::lock_guard<std::mutex> lock(replyLock_);
    return lastReceiveTime_;
}

uint64_t TCPDetectorControl::ConnectTime() const {
    std::lock_guard<std::mutex> lock(replyLock_);
    return connectTime_;
}

TCPDetectorDiodes::TCPDetectorDiodes(CVNQ::Detector* detector) : Detector(detector) {}

TCPDetectorDiodes::~TCPDetectorDiodes() { Disconnect(); }

void TCPDetectorDiodes::OnConnected() {
    // A record begun on an earlier connection is never completed with this one's bytes, and
    // its numbering starts afresh (the owner resets the counts before it connects; a client
    // that connects again by itself reaches here alone).
    Receiver.NewStream();
    Online = true;
    LinesReceived = 0;
    // Set on each connection, as the size belongs to the socket and a new one starts with the
    // default.
    plat::net::SetReceiveBuffer(Handle(), ReceiveBufferBytes);
}

void TCPDetectorDiodes::OnDisconnected() { Online = false; }

void TCPDetectorDiodes::OnReceived(const uint8_t* bytes, int32_t count) {
    if (count >= 0) Receiver.Receive(bytes, count);
}

void TCPDetectorDiodes::RelayLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* args) {
    ++LinesReceived;
    NewLine.Raise(this, args);
}
