/*
 * Talks to a network detector through a text command connection and takes its lines from UDP
 * packets or a TCP byte stream. Commands go out as name? or name=value and block until a reply
 * line or a timeout. Both line receivers hand whole lines to the owning slot's TakeLine and report
 * their bytes to UpdateRates every ten lines. StartStreams resets the receivers before connecting
 * them to the same address and data port. Losing the command connection takes the slot out of its
 * hub.
 */
#include "tools/Harnel/detectors/NetworkLink.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "detectors/link/LinkLog.h"
#include "tools/Harnel/detectors/DetectorHub.h"

namespace harnel {

namespace {
std::atomic<DebugHook> debugHook{nullptr};

// Low byte first: the bytes 0x34, 0x12 give 0x1234.
uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

// The shared link classes' warnings and errors are the detector side's texts too.
void LinkText(int level, const char*, const char* text) {
    if (level >= 1) DebugText("%s\n", text);
}
// Exists for its initialiser, which installs the sink during static initialisation.
[[maybe_unused]] const bool linkTextsBound = (dlink::SetLogSink(&LinkText), true);
}  // namespace

void SetDebugHook(DebugHook hook) { debugHook = hook; }

// Steady clock, so a change of the system time cannot stretch or cut a timeout; the value is no
// time of day.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
}


void DebugText(const char* format, ...) {
    // Longer texts are cut to 1023 characters and the terminator.
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stderr);
    // Loaded once, so the pointer tested is the pointer called even if another thread changes the
    // hook.
    if (DebugHook hook = debugHook.load()) hook(text);
}

// --- command client ---

CTCPDetectorControl::CTCPDetectorControl(DetectorSlot* owner)
    : ::TCPDetectorControl(nullptr), owner_(owner) {
    // The tool's client connects again after the detector closed it.
    SetReconnectAfterClose(true);
}

bool CTCPDetectorControl::Connect(const std::string& address, uint16_t port) {
    // Done first, so the wait below cannot end on an online state left from an earlier connection.
    SetOffline();
    if (!CSocketClient::Connect(address, port)) return false;
    const int64_t until = NowMs() + 5000;
    while (!Online() && NowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Online();
}

// True does not promise a value: an empty or differently named line leaves value untouched, so
// callers preset it.
bool CTCPDetectorControl::Query(const std::string& name, std::string& value) {
    if (!IsConnected()) return false;
    // Set before sending, so the expectation is in place however quickly the reply comes.
    Expect(name);
    SendLine(name + "?");
    // A detector that answers nothing at all is not taken as one that answered.
    if (!WaitLine(1000)) return false;
    const std::string reply = LastLine();
    if (reply.compare(0, name.size(), name) != 0 || reply.size() < name.size())
        return true;  // an empty or other line: older firmware rests on this success
    const size_t equals = reply.find('=');
    // The right name without '=' counts as a failure, unlike a line with another name.
    if (equals == std::string::npos) return false;
    value = reply.substr(equals + 1);
    return true;
}

bool CTCPDetectorControl::Set(const std::string& name, const std::string& value) {
    if (!IsConnected()) return false;
    Expect(name);
    SendLine(name + "=" + value);
    return WaitReply(1000);
}

bool CTCPDetectorControl::WaitReply(int ms) {
    if (!WaitLine(ms)) return false;
    const std::string reply = LastLine(), expected = ExpectedReply();
    // Compared as a prefix, so text after the expected reply is accepted.
    return reply.size() >= expected.size() && reply.compare(0, expected.size(), expected) == 0;
}

void CTCPDetectorControl::OnDisconnected() {
    ::TCPDetectorControl::OnDisconnected();
    // A stop of the client's own is no loss of the detector.
    if (!Stopping() && owner_ && owner_->hub) owner_->hub->RemoveSlot(owner_);
}

// --- UDP lines ---

void CUDPDetectorDiodes::OnReceived(const uint8_t* bytes, int32_t length) {
    if (length < kPacketSize) {
        expectedPacket_ = 0;
        DebugText("SHORT PACKET\n");
        return;
    }
    if (length > kPacketSize) DebugText("LONG PACKET got %d\n", length);
    std::memcpy(packet_, bytes, kPacketSize);
    const uint8_t k = packet_[2];
    // Packets of a line must come in order from 0. A gap drops the line begun, and assembly
    // resumes at a later packet 0.
    if (k != expectedPacket_) {
        DebugText("MISSED PACKET %d got %d\n", expectedPacket_, k);
        expectedPacket_ = 0;
        return;
    }
    const int count = Word(packet_ + 4), total = Word(packet_ + 6);
    // Packet k starts at value k * 512. A 1280-value line can come as 512, 512 and 256: packet 2
    // ends at 1024 + 256 = 1280, which completes it.
    if (count > diodesPerPacket_ || total > DetectorSlot::kLineValues || k * 512 + count > total) {
        expectedPacket_ = 0;  // more than the buffers hold: the line is dropped
        return;
    }
    // Only packet 0 may change the line length; a later packet with another total drops the line.
    if (k == 0 && static_cast<int>(line_.size()) != total) line_.resize(static_cast<size_t>(total));
    if (static_cast<int>(line_.size()) != total) {
        expectedPacket_ = 0;
        return;
    }
    for (int v = 0; v < count; ++v)
        line_[static_cast<size_t>(k * 512 + v)] = Word(packet_ + 8 + 2 * v);
    // Counts whole packets with their headers, while the TCP side counts two bytes per diode.
    byteTotal_ += kPacketSize;
    if (k * 512 + count < total) {
        ++expectedPacket_;
        return;
    }
    expectedPacket_ = 0;
    owner_->TakeLine(line_.data(), total);
    if (++lineCount_ == 10) {
        owner_->UpdateRates(static_cast<uint32_t>(byteTotal_), 10);
        lineCount_ = 0;
        byteTotal_ = 0;
        // Goes back to the detector once per ten completed lines; dropped lines do not count.
        const uint8_t zero[4] = {0, 0, 0, 0};
        Send(zero, 4);
    }
}

// --- TCP lines ---

TCPDetectorDiodes::TCPDetectorDiodes(DetectorSlot* owner) : ::TCPDetectorDiodes(nullptr), owner_(owner) {
    SetReconnectAfterClose(true);
    // Bytes are skipped until 0x55 followed by 0xAA: a stray 0x55 loses no line.
    Receiver.Sync = Detector::SyncRule::SeekPattern;
    Receiver.NewLine.Subscribe(this, &TCPDetectorDiodes::OnLine);
}

void TCPDetectorDiodes::OnLine(Detector::DiodeLineReceiver*, Detector::NewLineEventArgs* line) {
    const int diodes = static_cast<int>(line->Diodes->size());
    // A line longer than the slot's buffer is dropped before it is counted.
    if (diodes > DetectorSlot::kLineValues) return;
    byteTotal_ += 2 * diodes;
    owner_->TakeLine(line->Diodes->data(), diodes);
    if (++lineCount_ == 10) {
        owner_->UpdateRates(static_cast<uint32_t>(byteTotal_), 10);
        lineCount_ = 0;
        byteTotal_ = 0;
    }
}

// --- the link ---

bool NetworkLink::ReadFive(const char* name, uint8_t bytes[5]) {
    std::string value;
    if (!command.Query(name, value)) return false;
    size_t start = 0;
    // "5,0,300" sets bytes 0 to 2 to 5, 0 and 44 (300 keeps its low eight bits) and leaves the
    // last two as the caller had them. An empty value changes none.
    for (int i = 0; i < 5 && start <= value.size() && !value.empty(); ++i) {
        const size_t comma = value.find(',', start);
        bytes[i] = static_cast<uint8_t>(std::atoi(value.substr(start, comma - start).c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool NetworkLink::ReadConfig(uint8_t bytes[5]) { return ReadFive("DetectorConfig", bytes); }
bool NetworkLink::ReadConfigEx(uint8_t bytes[5]) { return ReadFive("DetectorConfigEx", bytes); }

// 0 stands for a failed query as well as for a reply without a number.
uint16_t NetworkLink::QueryScanRate() {
    std::string value;
    if (!command.Query("DetectorScanRate", value)) return 0;
    return static_cast<uint16_t>(std::atoi(value.c_str()));
}

bool NetworkLink::WriteConfig(const uint8_t bytes[5]) {
    // Five values of at most 255 and four commas need 19 characters.
    char text[64];
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d", bytes[0], bytes[1], bytes[2], bytes[3],
                  bytes[4]);
    return command.Set("DetectorConfig", text);
}

bool NetworkLink::StartStreams() {
    // With the TCP stream up, a repeated call resets nothing in mid-stream.
    if (tcpDiodes.IsConnected()) return true;
    udpDiodes.Reset();
    udpDiodes.Connect(address, static_cast<uint16_t>(dataPort));
    tcpDiodes.Reset();
    tcpDiodes.Receiver.ResetCounters();
    tcpDiodes.Connect(address, static_cast<uint16_t>(dataPort));
    return true;
}

}  // namespace harnel
