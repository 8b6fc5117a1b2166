#include "platform/quarnlib/Quarnlib.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr int kAnswerMs = 1000;
constexpr int kDiscoveryMs = 300;
constexpr uint16_t kSearchPort = 3956;
constexpr size_t kFrameHeader = 20;
constexpr size_t kDatagram = 65536;

std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

bool SendTo(const plat::net::Socket& s, const std::string& address, uint16_t port, const void* data,
            size_t size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) return false;
    return ::sendto(s.Handle(), data, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(size);
}

bool Readable(const plat::net::Socket& s, int ms) {
    pollfd p{s.Handle(), POLLIN, 0};
    return ::poll(&p, 1, ms) > 0;
}

uint32_t Get32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

}  // namespace

namespace quarn {

std::vector<std::string> HostAddresses() {
    if (const char* hosts = std::getenv("TESSARO_QUARN_HOSTS"); hosts && *hosts)
        return Split(hosts, ',');
    return plat::net::HostIpv4Addresses();
}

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
XSystem::~XSystem() { Close(); }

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

void XSystem::Close() {
    stop_ = true;
    if (listener_.joinable()) listener_.join();
    socket_.Close();
    devices_.clear();
}

void XSystem::Listen() {
    std::vector<char> buffer(kDatagram);
    while (!stop_) {
        if (!Readable(socket_, 100)) continue;
        const ssize_t n = ::recv(socket_.Handle(), buffer.data(), buffer.size() - 1, 0);
        if (n <= 0) continue;
        const std::string text(buffer.data(), static_cast<size_t>(n));
        std::istringstream in(text);
        std::string kind;
        in >> kind;
        if (kind == "QACK") {
            uint32_t seq = 0;
            int rc = 0;
            in >> seq >> rc;
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            std::lock_guard<std::mutex> guard(lock_);
            answers_[seq] = {rc, rest};
            answered_.notify_all();
        } else if (kind == "QDEV") {
            std::lock_guard<std::mutex> guard(lock_);
            discovered_.push_back(text);
        } else if (kind == "QEVT" || kind == "QERR") {
            std::string who;
            uint32_t code = 0;
            in >> who >> code;
            std::string rest;
            std::getline(in, rest);
            if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
            IXImgSink* img = imgSink_.load();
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
}

int XSystem::FindDevice() {
    devices_.clear();
    {
        std::lock_guard<std::mutex> guard(lock_);
        discovered_.clear();
    }
    std::string address = "255.255.255.255";
    uint16_t port = kSearchPort;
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
        return -1;
    }
    std::unique_lock<std::mutex> guard(lock_);
    answered_.wait_for(guard, std::chrono::milliseconds(kDiscoveryMs));
    for (const std::string& text : discovered_) {
        auto d = std::make_unique<XDevice>();
        std::istringstream in(text.substr(5));
        in >> d->ip >> d->serial >> d->cardType >> d->dmCount >> d->pixelCount >> d->port;
        if (!in.fail()) {
            d->system = this;
            devices_.push_back(std::move(d));
        }
    }
    return static_cast<int>(devices_.size());
}

XDevice* XSystem::GetDevice(int index) {
    return index >= 0 && index < static_cast<int>(devices_.size())
                   ? devices_[static_cast<size_t>(index)].get()
                   : nullptr;
}

bool XSystem::Request(const XDevice& device, const std::string& text, int& rc,
                      std::string& answer) {
    uint32_t seq = 0;
    {
        std::lock_guard<std::mutex> guard(lock_);
        seq = ++sequence_;
    }
    const std::string request = "QCMD " + std::to_string(seq) + " " + text;
    if (!SendTo(socket_, device.ip, device.port, request.data(), request.size())) {
        lastError_ = static_cast<uint32_t>(errno);
        return false;
    }
    std::unique_lock<std::mutex> guard(lock_);
    if (!answered_.wait_for(guard, std::chrono::milliseconds(kAnswerMs),
                            [&] { return answers_.count(seq) > 0; })) {
        lastError_ = 121;  // the semaphore time-out of the system
        return false;
    }
    rc = answers_[seq].first;
    answer = answers_[seq].second;
    answers_.erase(seq);
    return true;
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
}

bool XAcquisition::Grab(uint32_t) {
    int rc = 0;
    std::string answer;
    if (!device_ || !device_->system->Request(*device_, "GRAB", rc, answer) || rc != 1) {
        lastError_ =
                device_ && device_->system->GetLastError() ? device_->system->GetLastError() : 31;
        return false;
    }
    grabbing_ = true;
    return true;
}

void XAcquisition::Stop() {
    int rc = 0;
    std::string answer;
    if (device_) device_->system->Request(*device_, "STOP", rc, answer);
    grabbing_ = false;
}

void XAcquisition::Close() {
    stop_ = true;
    if (receiver_.joinable()) receiver_.join();
    if (device_) device_->system->RouteImageEvents(nullptr);
    data_.Close();
    device_ = nullptr;
    grabbing_ = false;
}

// Whole frames only: a frame whose datagrams do not all arrive is dropped and reported as
// image event 52 with its number.
void XAcquisition::Receive() {
    std::vector<uint8_t> datagram(kDatagram);
    std::vector<uint8_t> frame;
    while (!stop_) {
        if (!Readable(data_, 100)) continue;
        const ssize_t n = ::recv(data_.Handle(), datagram.data(), datagram.size(), 0);
        if (n < static_cast<ssize_t>(kFrameHeader) || std::memcmp(datagram.data(), "QFRM", 4) != 0)
            continue;
        const uint32_t number = Get32(&datagram[4]), offset = Get32(&datagram[8]);
        const uint32_t size = Get32(&datagram[12]), count = Get32(&datagram[16]);
        const size_t payload = static_cast<size_t>(n) - kFrameHeader;
        if (size > (64u << 20) || offset + payload > size) continue;
        std::lock_guard<std::mutex> guard(assembly_);
        if (!assembling_ || number != current_) {
            if (assembling_ && sink_) sink_->OnEvent(52, current_);
            current_ = number;
            received_ = 0;
            total_ = size;
            lines_ = count;
            if (frame.size() < size) frame.resize(size);
            assembling_ = true;
        }
        std::memcpy(frame.data() + offset, datagram.data() + kFrameHeader, payload);
        received_ += static_cast<uint32_t>(payload);
        if (received_ >= total_) {
            assembling_ = false;
            if (sink_ && grabbing_) {
                XFrame record;
                record.lineCount = lines_;
                record.dataSize = total_;
                record.data = frame.data();
                sink_->OnFrameReady(&record);
            }
        }
    }
}
