/*
 * Talks to devices over UDP: text datagrams carry search, commands and events, binary ones carry
 * image frames. XSystem owns the command socket and a listener thread that hands each QACK to the
 * Request waiting for its number, gathers QDEV replies for FindDevice and passes events to the
 * sinks. XCommand turns parameter calls into such requests, and XAcquisition assembles frames on a
 * socket and thread of its own. Both keep plain pointers to an XDevice that XSystem owns, so they
 * must be finished with it before XSystem closes or searches again.
 */
#include "platform/quarnlib/Quarnlib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr int kAnswerMs = 1000;
constexpr int kDiscoveryMs = 300;
constexpr uint16_t kSearchPort = 3956;
// The tag "QFRM" and four 32-bit numbers: 4 + 4 * 4 = 20 bytes, with the image bytes after them.
constexpr size_t kFrameHeader = 20;
// More than a UDP datagram over IPv4 can carry, so none is cut short.
constexpr size_t kDatagram = 65536;

// Empty pieces are left out: "a,,b" gives "a" and "b", and an empty text gives no pieces.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// The address must be a numeric IPv4 one, as no name is looked up. True means the system took the
// whole datagram, not that it arrived.
bool SendTo(const plat::net::Socket& s, const std::string& address, uint16_t port, const void* data,
            size_t size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return ::sendto(s.Handle(), data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(size);
}

// A time-out and an interrupted poll both answer false, so the receiving loops simply come round
// again and look at their stop flag.
bool Readable(const plat::net::Socket& s, int ms) {
    pollfd p{s.Handle(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

// Lowest byte first, whatever the byte order of this machine: 01 02 00 00 gives 1 + 2 * 256 = 513.
// The top byte is widened before its shift, which would otherwise reach the sign bit of an int.
uint32_t Get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

std::string Peer(const sockaddr_in& a) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

// Marks bytes [first, first + count) of a frame as received; answers how many were new.
uint32_t MarkReceived(std::vector<uint64_t>& received, uint32_t first, uint32_t count) {
    uint32_t fresh = 0;
    // Works through one 64-bit word at a time, with the end in 64 bits so that the sum cannot
    // wrap. For first 60 and count 10 it takes 4 bits of word 0, then 6 bits of word 1.
    for (uint64_t at = first, end = static_cast<uint64_t>(first) + count; at < end;) {
        const uint64_t bit = at % 64, bits = std::min<uint64_t>(64 - bit, end - at);
        // A shift by 64 is undefined, so a whole word gets its mask directly; bit is then 0.
        const uint64_t mask = (bits == 64 ? ~uint64_t{0} : (uint64_t{1} << bits) - 1) << bit;
        uint64_t& word = received[at / 64];
        // Counted before the word is updated: only bits that were still clear are new.
        fresh += static_cast<uint32_t>(std::popcount(mask & ~word));
        word |= mask;
        at += bits;
    }
    return fresh;
}

}  // namespace

namespace quarn {

// A non-empty variable replaces the host's own addresses altogether.
std::vector<std::string> HostAddresses() {
    if (const char* hosts = std::getenv("TESSARO_QUARN_HOSTS"); hosts && *hosts)
        return Split(hosts, ',');
    return plat::net::HostIpv4Addresses();
}

// The variable holds "from=to" pairs parted by commas. The first pair whose left side equals the
// address wins; an address without a pair is returned unchanged.
std::string BindAddress(const std::string& address) {
    if (const char* map = std::getenv("TESSARO_QUARN_MAP"))
        for (const std::string& entry : Split(map, ','))
            if (const size_t eq = entry.find('=');
                eq != std::string::npos && entry.substr(0, eq) == address)
                return entry.substr(eq + 1);
    return address;
}

}  // namespace quarn

// ---------------------------------------------------------------- system

XSystem::XSystem() = default;
// The listener uses this object and must be joined before the members go; destroying a joinable
// std::thread would also end the program.
XSystem::~XSystem() { Close(); }

// Can be called again on an open system: Close first ends the old listener and frees the found
// devices. stop_ is cleared before the new thread starts, or its loop would end at once.
bool XSystem::Open() {
    Close();
    int error = 0;
    socket_ = plat::net::BindUdp(quarn::BindAddress(localIp_), 0, &error);
    if (!socket_.Valid()) {
        lastError_ = static_cast<uint32_t>(error);
        return false;
    }
    stop_ = false;
    listener_ = std::thread([this] { Listen(); });
    return true;
}

// The thread is joined before the socket closes, so that it never polls a closed handle. It
// notices stop_ within about 100 ms, unless a sink holds it up. Pointers from GetDevice are dead
// afterwards.
void XSystem::Close() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    socket_.Close();
    devices_.clear();
}

void XSystem::Report(uint32_t code, const std::string& text) {
    if (cmdSink_)
        cmdSink_->OnError(code, text.c_str());
    else
        std::fprintf(stderr, "Quarnlib: %s\n", text.c_str());
}

size_t XSystem::KeptReplies() const {
    std::lock_guard<std::mutex> guard(lock_);
    return answers_.size() + discovered_.size();
}

// Keeps only what a waiting request or a running search asked for: anything else a peer
// sends would pile up for ever.
void XSystem::Listen() {
    std::vector<char> buffer(kDatagram);
    while (!stop_) {
        if (!Readable(socket_, 100)) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(socket_.Handle(), buffer.data(), buffer.size() - 1, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n <= 0) continue;
        OnDatagram(buffer.data(), static_cast<size_t>(n), from);
    }
}

// Runs on the listener's thread, and so do the sinks it calls. A Request made inside a sink cannot
// be answered until the sink returns, so it would run out its full time.
void XSystem::OnDatagram(const char* data, size_t size, const sockaddr_in& from) {
    const std::string text(data, size);
    std::istringstream in(text);
    std::string kind;
    in >> kind;
    if (kind == "QACK") {
        uint32_t seq = 0;
        int rc = 0;
        in >> seq >> rc;
        std::string rest;
        std::getline(in, rest);
        // Takes off the one space that parts the fields: "QACK 7 1 42" gives seq 7, rc 1 and the
        // answer "42".
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        bool full = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!pending_.count(seq)) return;  // unasked, or its request gave up
            // At the limit a repeated answer to a number already stored may still replace it; only
            // a further number is dropped.
            if (answers_.size() >= quarn::kMaxAnswers && !answers_.count(seq)) {
                // Only the first drop is told, until Request finds the store empty again.
                full = !answersFull_;
                answersFull_ = true;
            } else {
                answers_[seq] = {rc, rest};
                // Several requests may wait on the one condition, each for its own number; waking
                // just one could wake the wrong one.
                answered_.notify_all();
            }
        }
        // Reported after the lock is released, because the sink may call KeptReplies or Request,
        // which take the same mutex.
        if (full)
            Report(quarn::kErrorNoRoom,
                   "QACK from " + Peer(from) + ": answer to " + std::to_string(seq) +
                           " dropped, " + std::to_string(quarn::kMaxAnswers) +
                           " answers are kept at most");
    } else if (kind == "QDEV") {
        bool full = false;
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!searching_) return;
            if (discovered_.size() >= quarn::kMaxDevices) {
                full = !devicesFull_;
                devicesFull_ = true;
            } else {
                discovered_.push_back(text);
            }
        }
        if (full)
            Report(quarn::kErrorNoRoom,
                   "QDEV from " + Peer(from) + " dropped, " +
                           std::to_string(quarn::kMaxDevices) +
                           " devices are kept at most per search");
    } else if (kind == "QEVT" || kind == "QERR") {
        std::string who;
        uint32_t code = 0;
        in >> who >> code;
        std::string rest;
        std::getline(in, rest);
        if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
        // Read once into a local: RouteImageEvents may change the route from another thread
        // between the test and the call.
        IXImgSink* img = imgSink_.load();
        // "C" goes to the command sink with a float value, "I" to the image sink with a whole
        // number: "QEVT C 12 3.5" becomes OnEvent(12, 3.5). An event without its sink is dropped.
        if (kind == "QEVT" && who == "C" && cmdSink_)
            cmdSink_->OnEvent(code, std::strtof(rest.c_str(), nullptr));
        else if (kind == "QEVT" && who == "I" && img)
            img->OnEvent(code, static_cast<uint32_t>(std::strtoul(rest.c_str(), nullptr, 10)));
        else if (kind == "QERR" && who == "C" && cmdSink_)
            cmdSink_->OnError(code, rest.c_str());
        else if (kind == "QERR" && who == "I" && img)
            img->OnError(code, rest.c_str());
    }
}

// "QDEV ip serial card dm pixels port": the counts and the port decimal digits within their
// types (a sign would wrap them); "QDEV" alone, or a field missing, announces nothing.
bool XSystem::ReadAnnouncement(const std::string& text, XDevice& device) {
    std::istringstream in(text);
    std::string kind, numbers[4];
    in >> kind >> device.ip >> device.serial >> numbers[0] >> numbers[1] >> numbers[2] >>
            numbers[3];
    if (in.fail() || kind != "QDEV") return false;
    uint32_t* const counts[3] = {&device.cardType, &device.dmCount, &device.pixelCount};
    uint64_t values[4] = {};
    for (int i = 0; i < 4; ++i) {
        const std::string& n = numbers[i];
        // Ten digits are enough for 4294967295 and keep stoull far from overflow; 4294967296 also
        // has ten and falls to the range test below. A false answer can leave ip and serial
        // already filled, so the caller must discard the device.
        if (n.size() > 10 || n.find_first_not_of("0123456789") != std::string::npos) return false;
        values[i] = std::stoull(n);
        if (values[i] > (i < 3 ? UINT32_MAX : UINT16_MAX)) return false;
    }
    for (int i = 0; i < 3; ++i) *counts[i] = static_cast<uint32_t>(values[i]);
    device.port = static_cast<uint16_t>(values[3]);
    return true;
}

// Frees the devices of the search before, so pointers from GetDevice do not survive a new one.
// Answers the number found, or -1 when the question could not be sent.
int XSystem::FindDevice() {
    devices_.clear();
    {
        std::lock_guard<std::mutex> guard(lock_);
        discovered_.clear();
        // Set before the question goes out, or a quick reply would be dropped as unasked.
        searching_ = true;
        devicesFull_ = false;
    }
    std::string address = "255.255.255.255";
    uint16_t port = kSearchPort;
    // Takes "address:port", or an address alone, which keeps the default port.
    if (const char* search = std::getenv("TESSARO_QUARN_SEARCH"); search && *search) {
        const std::string s = search;
        const size_t colon = s.find(':');
        address = s.substr(0, colon);
        if (colon != std::string::npos)
            port = static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1));
    }
    static const char kAsk[] = "QDISC";
    if (!SendTo(socket_, address, port, kAsk, sizeof kAsk - 1)) {
        lastError_ = static_cast<uint32_t>(errno);
        std::lock_guard<std::mutex> guard(lock_);
        searching_ = false;
        return -1;
    }
    std::unique_lock<std::mutex> guard(lock_);
    // The wait lets go of the lock, so that the listener can store replies meanwhile. They are
    // parsed only afterwards, and those that cannot be read are skipped.
    answered_.wait_for(guard, std::chrono::milliseconds(kDiscoveryMs));
    searching_ = false;
    for (const std::string& text : discovered_) {
        auto d = std::make_unique<XDevice>();
        if (ReadAnnouncement(text, *d)) {
            d->system = this;
            devices_.push_back(std::move(d));
        }
    }
    discovered_.clear();
    return static_cast<int>(devices_.size());
}

XDevice* XSystem::GetDevice(int index) {
    return index >= 0 && index < static_cast<int>(devices_.size())
                   ? devices_[static_cast<size_t>(index)].get()
                   : nullptr;
}

// Sends one numbered command and blocks until its QACK or the time-out. True means only that an
// answer came; whether the device agreed is in rc. On false, rc and answer stay as they were.
bool XSystem::Request(const XDevice& device, const std::string& text, int& rc,
                      std::string& answer) {
    uint32_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        seq = ++sequence_;
        // Entered before sending: the answer may arrive before this thread waits, and OnDatagram
        // drops numbers that are not pending.
        pending_.insert(seq);
    }
    const std::string request = "QCMD " + std::to_string(seq) + " " + text;
    const bool sent = SendTo(socket_, device.ip, device.port, request.data(), request.size());
    // Saved at once, since later calls may change errno.
    const int sendError = errno;
    std::unique_lock<std::mutex> guard(lock_);
    const bool answered =
            sent && answered_.wait_for(guard, std::chrono::milliseconds(kAnswerMs),
                                       [&] { return answers_.count(seq) > 0; });
    // From here a late answer is dropped on arrival, so nothing is stored that nobody would fetch.
    pending_.erase(seq);
    if (answered) {
        rc = answers_[seq].first;
        answer = answers_[seq].second;
    } else {
        lastError_ = sent ? 121 : static_cast<uint32_t>(sendError);  // 121: the semaphore time-out
    }
    answers_.erase(seq);
    if (answers_.empty()) answersFull_ = false;
    return answered;
}

// ---------------------------------------------------------------- command channel

bool XCommand::Open(XDevice* device) {
    if (!device || !device->system) {
        lastError_ = 87;
        return false;
    }
    device_ = device;
    return true;
}

// An rc of 1 is the device's yes; any other becomes the last error, so "QACK 7 5" fails with 5.
// Without an answer the system's error is taken over.
bool XCommand::Ask(const std::string& text, std::string& answer) {
    if (!device_) {
        lastError_ = 6;
        return false;
    }
    int rc = 0;
    if (!device_->system->Request(*device_, text, rc, answer)) {
        lastError_ = device_->system->GetLastError();
        return false;
    }
    if (rc != 1) {
        lastError_ = static_cast<uint32_t>(rc);
        return false;
    }
    return true;
}

// On failure value keeps what it held.
int XCommand::GetPara(uint32_t id, uint64_t& value, int) {
    std::string answer;
    if (!Ask("GET " + std::to_string(id), answer)) return 0;
    value = std::strtoull(answer.c_str(), nullptr, 10);
    return 1;
}

int XCommand::SetPara(uint32_t id, uint64_t value, int flag) {
    std::string answer;
    return Ask("SET " + std::to_string(id) + " " + std::to_string(value) + " " +
                       std::to_string(flag),
               answer)
                   ? 1
                   : 0;
}

// The reply needs room for 64 bytes; longer answers are cut to 63 characters and a zero. A
// refusal's text is copied too, although the result is 0.
int XCommand::SendAscCmd(const char* command, char* reply) {
    std::string answer;
    const bool ok = command && Ask(std::string("ASC ") + command, answer);
    if (reply) std::snprintf(reply, 64, "%s", answer.c_str());
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------- acquisition

XAcquisition::~XAcquisition() { Close(); }

void XAcquisition::Configure(XGigFactory*, XFrameTransfer* transfer, IXImgSink* sink, int) {
    transfer_ = transfer;
    sink_ = sink;
}

bool XAcquisition::Open(XDevice* device, XCommand* command) {
    Close();
    if (!device || !device->system || !command || !command->GetIsOpen()) {
        lastError_ = 87;
        return false;
    }
    int error = 0;
    // Port 0 lets the system choose a free port; the DATA request below tells the device which one
    // it became.
    data_ = plat::net::BindUdp(quarn::BindAddress(device->system->LocalIP()), 0, &error);
    const int room = 4 << 20;  // frames come in bursts of datagrams; the system may give less
    if (data_.Valid()) ::setsockopt(data_.Handle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    if (!data_.Valid()) {
        lastError_ = static_cast<uint32_t>(error);
        return false;
    }
    device_ = device;
    command_ = command;
    int rc = 0;
    std::string answer;
    if (!device->system->Request(*device, "DATA " + std::to_string(plat::net::LocalPort(data_)), rc,
                                 answer) ||
        rc != 1) {
        lastError_ = device->system->GetLastError() ? device->system->GetLastError() : 31;
        data_.Close();
        return false;
    }
    // From here the sink is called from two threads: the system's listener with the device's image
    // events, and the receiver with frames, lost frames and refusals.
    device->system->RouteImageEvents(sink_);
    stop_ = false;
    receiver_ = std::thread([this] { Receive(); });
    return true;
}

// Frames of a run start after this: what was half assembled is forgotten now, not when the
// receiving thread next comes round.
void XAcquisition::Reset(int) {
    std::lock_guard<std::mutex> guard(assembly_);
    assembling_ = false;
    // A new run may begin with the number delivered last; its datagrams would otherwise pass for
    // late repeats.
    delivered_ = false;
}

bool XAcquisition::Grab(uint32_t) {
    int rc = 0;
    std::string answer;
    if (!device_ || !device_->system->Request(*device_, "GRAB", rc, answer) || rc != 1) {
        lastError_ =
                device_ && device_->system->GetLastError() ? device_->system->GetLastError() : 31;
        return false;
    }
    // Until this is set, frames are assembled but not handed to the sink.
    grabbing_ = true;
    return true;
}

// Delivery ends whether or not the device answers; a silent one holds the caller for the whole
// answer time.
void XAcquisition::Stop() {
    int rc = 0;
    std::string answer;
    if (device_) device_->system->Request(*device_, "STOP", rc, answer);
    grabbing_ = false;
}

// The receiver is joined before the socket closes and device_ is cleared. The device must still
// exist here, as its system is called to end the routing.
void XAcquisition::Close() {
    stop_ = true;
    if (receiver_.joinable()) receiver_.join();
    if (device_) device_->system->RouteImageEvents(nullptr);
    data_.Close();
    device_ = nullptr;
    grabbing_ = false;
}

void XAcquisition::ReportRefusal(const std::string& text) {
    if (sink_)
        sink_->OnError(quarn::kErrorInvalidData, text.c_str());
    else
        std::fprintf(stderr, "Quarnlib: %s\n", text.c_str());
}

// Whole frames only: a frame whose datagrams do not all arrive is dropped and reported as
// image event 52 with its number. Each byte of a frame counts once, however often or
// overlapping its pieces come, and no piece is written outside the frame its first datagram
// announced.
void XAcquisition::Receive() {
    std::vector<uint8_t> datagram(kDatagram);
    while (!stop_) {
        if (!Readable(data_, 100)) continue;
        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t n = ::recvfrom(data_.Handle(), datagram.data(), datagram.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n > 0) OnDatagram(datagram.data(), static_cast<size_t>(n), from);
    }
}

void XAcquisition::OnDatagram(const uint8_t* data, size_t n, const sockaddr_in& from) {
    if (n < kFrameHeader || std::memcmp(data, "QFRM", 4) != 0) return;
    const uint32_t number = Get32(data + 4), offset = Get32(data + 8);
    const uint32_t size = Get32(data + 12), count = Get32(data + 16);
    const uint32_t payload = static_cast<uint32_t>(n - kFrameHeader);
    const uint32_t height = transfer_ ? transfer_->Height() : 32;
    std::lock_guard<std::mutex> guard(assembly_);
    // Counted always, told once until the next whole frame; the text only built then.
    const auto refuse = [&](const auto& why) {
        ++dropped_;
        if (refusalReported_) return;
        refusalReported_ = true;
        ReportRefusal("QFRM from " + Peer(from) + ": frame " + std::to_string(number) + " " +
                      why() + ", datagram dropped");
    };
    // The three range checks come before any change of state, so a refused datagram neither
    // disturbs the frame being assembled nor makes the buffer grow.
    if (size == 0 || size > quarn::kMaxFrameBytes) {
        refuse([&] {
            return "size " + std::to_string(size) + " outside 1 to " +
                   std::to_string(quarn::kMaxFrameBytes);
        });
        return;
    }
    if (count == 0 || count > height) {
        refuse([&] {
            return "line count " + std::to_string(count) + " outside 1 to " +
                   std::to_string(height);
        });
        return;
    }
    // Subtracting after offset > size is ruled out cannot wrap, as offset + payload could. With
    // size 100 and offset 90, 10 bytes fit and 20 are refused.
    if (payload == 0 || offset > size || payload > size - offset) {
        refuse([&] {
            return "piece of " + std::to_string(payload) + " bytes at offset " +
                   std::to_string(offset) + " outside its size " + std::to_string(size);
        });
        return;
    }
    // Without this a repeat would open the finished frame anew, and the next frame would then
    // report it as lost.
    if (delivered_ && number == deliveredNumber_) return;  // a late repeat
    if (!assembling_ || number != current_) {
        // A datagram of another number gives up the unfinished frame: with frame 5 incomplete, one
        // of frame 6 reports event 52 for 5.
        if (assembling_ && sink_) sink_->OnEvent(52, current_);
        current_ = number;
        received_ = 0;
        total_ = size;
        lines_ = count;
        // The buffer only grows and keeps old bytes; a frame is delivered only once each of its
        // bytes has been overwritten.
        if (frame_.size() < size) frame_.resize(size);
        // One bit for each byte, rounded up to whole words: 65 bytes need 2.
        receivedBits_.assign((size + 63) / 64, 0);
        assembling_ = true;
    } else if (size != total_ || count != lines_) {
        refuse([&] {
            return "size " + std::to_string(size) + " and line count " +
                   std::to_string(count) + " differ from its first datagram's " +
                   std::to_string(total_) + " and " + std::to_string(lines_);
        });
        return;
    }
    std::memcpy(frame_.data() + offset, data + kFrameHeader, payload);
    received_ += MarkReceived(receivedBits_, offset, payload);
    // Of 100 bytes, a piece of 60 at 0 and one of 50 at 50 count 60 + 40, so the overlap does not
    // finish a frame early.
    if (received_ == total_) {
        assembling_ = false;
        delivered_ = true;
        deliveredNumber_ = current_;
        refusalReported_ = false;
        if (sink_ && grabbing_) {
            XFrame record;
            record.lineCount = lines_;
            record.dataSize = total_;
            // Points into the reused buffer, so the sink must copy what it wants to keep. The
            // assembly lock is held during the call: calling Reset from the sink would deadlock.
            record.data = frame_.data();
            sink_->OnFrameReady(&record);
        }
    }
}
