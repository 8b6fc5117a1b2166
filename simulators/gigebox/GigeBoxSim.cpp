/*
 * Emulates a box that takes requests over UDP and sends image lines as numbered datagrams. Serve
 * answers the control port on one thread and Stream paces the lines on another; both share their
 * state with the callers under lock_, and changed_ wakes the streamer. Control writes supply what
 * SendLineLocked needs: line size (register 1), run flag (register 2) and data port (register 5),
 * with the host address taken from the latest request. Serial bytes go through Decode, which
 * stores them or prepares the answer that the next serial receive collects.
 */
#include "simulators/gigebox/GigeBoxSim.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace sim {

namespace {
// With the 8-byte header a full datagram has 1472 bytes, which together with 28 bytes of IPv4 and
// UDP headers just fits a 1500-byte Ethernet frame.
constexpr int kPayload = 1464;

std::string Hex(const uint8_t* data, size_t length) {
    std::string text;
    // Room for a space, two digits and the terminator.
    char part[4];
    for (size_t i = 0; i < length; ++i) {
        std::snprintf(part, sizeof part, i ? " %02X" : "%02X", data[i]);
        text += part;
    }
    return text;
}
}  // namespace

GigeBoxSim::GigeBoxSim(std::string address) : address_(std::move(address)) {}

GigeBoxSim::~GigeBoxSim() { Stop(); }

bool GigeBoxSim::Start() {
    int error = 0;
    control_ = plat::net::BindUdp(address_, 5555, &error);
    // Port 0 lets the system choose the port that lines are sent from; the control port is fixed.
    data_ = plat::net::BindUdp(address_, 0, &error);
    if (!control_.Valid() || !data_.Valid()) return false;
    stop_ = false;
    server_ = std::thread([this] { Serve(); });
    streamer_ = std::thread([this] { Stream(); });
    return true;
}

// stop_ is set before the wake-up, and the sockets are closed after both joins because the threads
// still use them until then.
void GigeBoxSim::Stop() {
    stop_ = true;
    changed_.notify_all();
    if (server_.joinable()) server_.join();
    if (streamer_.joinable()) streamer_.join();
    control_.Close();
    data_.Close();
}

// The filler runs with lock_ held, so it must not call a method of this object that takes the
// lock: std::mutex is not recursive.
void GigeBoxSim::SetFiller(LineFiller filler) {
    std::lock_guard<std::mutex> guard(lock_);
    filler_ = std::move(filler);
}

void GigeBoxSim::SetStreaming(int periodUs) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        periodUs_ = periodUs;
    }
    changed_.notify_all();
}

// Sends on the caller's thread, independent of the streaming period. False until the host has set
// the data port and started the box.
bool GigeBoxSim::SendLines(int n) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!running_ || dataPort_ == 0) return false;
    for (int i = 0; i < n; ++i) SendLineLocked();
    return true;
}

// The line is matched against the count that LinesSent returns just before that line goes out, not
// against the id in the datagram header. Packets count from 0, and the entry is used up by its
// first match.
void GigeBoxSim::DropPacket(uint32_t line, int packet) {
    std::lock_guard<std::mutex> guard(lock_);
    drop_.insert({line, packet});
}

// The size counts payload bytes: 100 gives a datagram of 108.
void GigeBoxSim::ShortenPacket(uint32_t line, int packet, int bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    shorten_[{line, packet}] = bytes;
}

void GigeBoxSim::SetSilent(bool silent) {
    std::lock_guard<std::mutex> guard(lock_);
    silent_ = silent;
}

void GigeBoxSim::SetPaddedLastPacket(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    padded_ = on;
}

void GigeBoxSim::SetErrorStatus(uint8_t status) {
    std::lock_guard<std::mutex> guard(lock_);
    status_ = status;
}

void GigeBoxSim::SetWrongSerialReply(bool on) {
    std::lock_guard<std::mutex> guard(lock_);
    wrongSerialReply_ = on;
}

void GigeBoxSim::SetRegister(int reg, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    registers_[reg] = std::move(bytes);
}

void GigeBoxSim::SetReadValue(int code, int value) {
    std::lock_guard<std::mutex> guard(lock_);
    readValues_[code] = value;
}

void GigeBoxSim::SetSerialReply(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> guard(lock_);
    serialReply_ = std::move(bytes);
}

std::vector<std::chrono::steady_clock::time_point> GigeBoxSim::RequestTimes() {
    std::lock_guard<std::mutex> guard(lock_);
    return times_;
}

std::vector<uint8_t> GigeBoxSim::Register(int reg) {
    std::lock_guard<std::mutex> guard(lock_);
    return registers_[reg];
}

std::vector<std::string> GigeBoxSim::Commands() {
    std::lock_guard<std::mutex> guard(lock_);
    return commands_;
}
std::vector<std::string> GigeBoxSim::Requests() {
    std::lock_guard<std::mutex> guard(lock_);
    return requests_;
}
std::map<int, int> GigeBoxSim::Settings() {
    std::lock_guard<std::mutex> guard(lock_);
    return settings_;
}
void GigeBoxSim::SetQuonReplyAddress(int address) {
    std::lock_guard<std::mutex> guard(lock_);
    quonReplyAddress_ = address;
}
std::map<std::tuple<int, int, int>, int> GigeBoxSim::QuonValues() {
    std::lock_guard<std::mutex> guard(lock_);
    return quon_;
}
int GigeBoxSim::ZelmControl() {
    std::lock_guard<std::mutex> guard(lock_);
    return zelmControl_;
}

uint32_t GigeBoxSim::FamilyDiode(Family family, uint32_t number, int diode) {
    const uint32_t v = number * 131 + static_cast<uint32_t>(diode) * 7;
    return family == Family::Zelm || family == Family::Quon ? v & 0xFFFFF : v & 0xFFFF;
}

GigeBoxSim::LineFiller GigeBoxSim::FamilyFiller(Family family, int sp, int dh) {
    return [family, sp, dh](uint32_t number, uint16_t* words, size_t count) {
        auto* bytes = reinterpret_cast<uint8_t*>(words);
        const size_t size = count * 2;
        const bool wide = family == Family::Zelm || family == Family::Quon;
        // Wide modules are 4 header bytes plus 32 diodes of 3 bytes; the others are 2 plus 128 of
        // 2.
        const size_t moduleBytes = wide ? 100 : 258;
        const int diodes = wide ? 32 : 128;
        int module = 0;
        for (int s = 1; s <= sp; ++s)
            for (int d = 1; d <= dh; ++d, ++module) {
                uint8_t* m = bytes + static_cast<size_t>(module) * moduleBytes;
                // Stops at the first module that does not fit whole, so nothing is written past
                // the line: 350 bytes hold three wide modules.
                if (static_cast<size_t>(module + 1) * moduleBytes > size) return;
                switch (family) {
                case Family::V3: m[0] = static_cast<uint8_t>(s); m[1] = static_cast<uint8_t>(d); break;
                case Family::V0: m[0] = 0x05; m[1] = 0x01; break;
                case Family::Zelm: m[0] = m[2] = 0xAA; m[1] = m[3] = 0; break;
                case Family::Quon: m[0] = m[2] = 0; m[1] = static_cast<uint8_t>(s); m[3] = static_cast<uint8_t>(d); break;
                }
                for (int i = 0; i < diodes; ++i) {
                    // Diodes are numbered through the whole line, so the second module starts at
                    // 32 or 128.
                    const uint32_t v = FamilyDiode(family, number, module * diodes + i);
                    if (wide) {
                        uint8_t* p = m + 4 + 3 * i;
                        // Wide values go high byte first: 0x12345 becomes F1 23 45. The 16-bit
                        // values below go low byte first.
                        p[0] = static_cast<uint8_t>(0xF0 | (v >> 16));  // the top nibble is noise
                        p[1] = static_cast<uint8_t>(v >> 8);
                        p[2] = static_cast<uint8_t>(v);
                    } else {
                        m[2 + 2 * i] = static_cast<uint8_t>(v);
                        m[3 + 2 * i] = static_cast<uint8_t>(v >> 8);
                    }
                }
            }
    };
}

std::map<std::pair<int, int>, int> GigeBoxSim::Asic() {
    std::lock_guard<std::mutex> guard(lock_);
    return asic_;
}
bool GigeBoxSim::Running() {
    std::lock_guard<std::mutex> guard(lock_);
    return running_;
}
int GigeBoxSim::LineBytes() {
    std::lock_guard<std::mutex> guard(lock_);
    return lineBytes_;
}
int GigeBoxSim::DataPort() {
    std::lock_guard<std::mutex> guard(lock_);
    return dataPort_;
}
uint32_t GigeBoxSim::LinesSent() {
    std::lock_guard<std::mutex> guard(lock_);
    return sent_;
}

// V3 command bytes: C0 code [value], C0 code and four nibbles, Cs 51 dh value; a read
// request Da code is answered at the next serial receive.
void GigeBoxSim::Decode(const uint8_t* d, size_t n) {
    if (n == 8) {  // a Quon V1 frame: a write stores, a read (bit 0 set) is echoed
        const int cls = d[0] >> 4;
        // Each of the four bytes carries one hex digit: 1, 2, 3, 4 give 0x1234.
        const int value = d[2] * 4096 + d[3] * 256 + d[4] * 16 + d[5];
        if ((d[0] & 1) && (cls == 0xD || cls == 0xF || cls == 0xB)) {
            const auto set = readValues_.find(d[1]);
            // Clearing the low bit maps a read class to its write class, D to C, F to E and B to
            // A, so a read finds what was written under the same code and address. A value from
            // SetReadValue takes precedence.
            const int stored = set != readValues_.end() ? set->second : quon_[{cls & 0xE, d[1], d[6]}];
            const auto v = static_cast<unsigned>(stored);
            serialReply_ = {d[0],
                            d[1],
                            static_cast<uint8_t>((v >> 12) & 0x7F),
                            static_cast<uint8_t>((v >> 8) & 0xF),
                            static_cast<uint8_t>((v >> 4) & 0xF),
                            static_cast<uint8_t>(v & 0xF),
                            static_cast<uint8_t>(quonReplyAddress_ >= 0 ? quonReplyAddress_ : d[6]),
                            0};
        } else {
            quon_[{cls, d[1], d[6]}] = value;
        }
        return;
    }
    if (n == 1 && (d[0] & 0xF0) == 0xF0) {  // the Zelm 03 control register
        zelmControl_ = d[0] & 0x0F;
        return;
    }
    if (n == 2 && (d[0] & 0xF0) == 0xD0) {
        // A value from SetReadValue wins over the stored setting. The answer is two bytes, low
        // byte first: 0x0123 is sent as 23 01.
        const auto set = readValues_.find(d[1]);
        const int value = set != readValues_.end() ? set->second : settings_[d[1]];
        serialReply_ = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
        return;
    }
    if (n < 2 || (d[0] & 0xF0) != 0xC0) return;
    if (n == 4 && d[1] == 0x51) {
        asic_[{d[0] & 0x0F, d[2]}] = d[3];
    } else if (n == 6) {
        // Four nibbles, highest first: 0, 1, 2, 3 give 0x0123, or 291.
        settings_[d[1]] = (d[2] << 12) | (d[3] << 8) | (d[4] << 4) | d[5];
    } else if (n == 3) {
        settings_[d[1]] = d[2];
    } else if (n == 2) {
        settings_[d[1]] = 1;  // a simple command: 0x00 run, 0x01 stop, 0x0D save
    }
}

void GigeBoxSim::Serve() {
    uint8_t request[2048];
    while (!stop_) {
        pollfd p{control_.Handle(), POLLIN, 0};
        // The 50 ms limit lets the loop notice stop_ while no requests arrive.
        if (poll(&p, 1, 50) <= 0) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t got = recvfrom(control_.Handle(), request, sizeof request, 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (got <= 0) continue;
        const size_t n = static_cast<size_t>(got);
        std::vector<uint8_t> reply;
        {
            // The lock covers decoding and building the reply, and is released before the reply is
            // sent.
            std::lock_guard<std::mutex> guard(lock_);
            // Lines go to whichever host sent the latest request.
            host_ = from;
            times_.push_back(std::chrono::steady_clock::now());
            requests_.push_back(Hex(request, n));
            bool ok = true;
            switch (request[0]) {
            case 0x05: commands_.push_back("probe"); break;
            case 0x00: commands_.push_back("hello"); break;
            case 0x02: {
                if (n < 2) {
                    ok = false;
                    break;
                }
                commands_.push_back("read " + std::to_string(request[1]));
                reply = {0x01, request[1]};
                const auto& bytes = registers_[request[1]];
                reply.insert(reply.end(), bytes.begin(), bytes.end());
                break;
            }
            case 0x01: {
                if (n < 3) {
                    ok = false;
                    break;
                }
                // This register keeps raw bytes of any length and has to leave before the value
                // decoding below.
                if (request[1] == 6) {  // a new identity and the firmware's guard
                    commands_.push_back("write 6 " + Hex(request + 2, n - 2));
                    registers_[6].assign(request + 2, request + n);
                    break;
                }
                // One or two bytes, low byte first: 01 05 34 12 writes 0x1234 to register 5.
                const int value = request[2] | (n > 3 ? request[3] << 8 : 0);
                commands_.push_back("write " + std::to_string(request[1]) + " " +
                                    std::to_string(value));
                if (request[1] == 1) lineBytes_ = value;
                if (request[1] == 5) dataPort_ = static_cast<uint16_t>(value);
                if (request[1] == 2) {
                    // Any value other than 1 stops the lines; the wake-up lets Stream see the
                    // change at once.
                    running_ = value == 1;
                    changed_.notify_all();
                }
                break;
            }
            case 0x03:
                commands_.push_back("serial " + Hex(request + 1, n - 1));
                Decode(request + 1, n - 1);
                break;
            case 0x04:
                commands_.push_back("recv");
                reply = {static_cast<uint8_t>(wrongSerialReply_ ? 0x07 : 0x02)};
                reply.insert(reply.end(), serialReply_.begin(), serialReply_.end());
                // An answer is handed out once; a further receive gets the leading byte alone
                // until Decode prepares another.
                serialReply_.clear();
                break;
            default: ok = false; break;
            }
            // Tested after the request has been recorded and carried out, so silence suppresses
            // the reply but not the effect.
            if (silent_) continue;
            // Requests without data get a two-byte acknowledgement. A malformed or unknown one
            // carries 0xEE whatever status was set.
            if (reply.empty()) reply = {0x00, static_cast<uint8_t>(ok ? status_ : 0xEE)};
        }
        sendto(control_.Handle(), reply.data(), reply.size(), 0,
               reinterpret_cast<const sockaddr*>(&from), sizeof from);
    }
}

// The caller must hold lock_. Without a line size nothing is sent or counted.
void GigeBoxSim::SendLineLocked() {
    if (lineBytes_ <= 0) return;
    line_.assign(static_cast<size_t>(lineBytes_), 0);
    if (filler_) filler_(sent_, reinterpret_cast<uint16_t*>(line_.data()), line_.size() / 2);
    // The address comes from the latest control request, but the port from register 5 replaces its
    // source port.
    sockaddr_in to = host_;
    to.sin_port = htons(dataPort_);
    // Rounds up: a line of 3000 bytes takes three packets, with 1464, 1464 and 72 bytes.
    const int packets = (lineBytes_ + kPayload - 1) / kPayload;
    uint8_t datagram[8 + kPayload];
    for (int k = 0; k < packets; ++k) {
        // The packet number still advances, so the receiver sees a gap.
        if (drop_.erase({sent_, k})) continue;
        const int bytes = std::min(kPayload, lineBytes_ - k * kPayload);
        std::memset(datagram, 0xEE, sizeof datagram);  // the padding, when asked for
        std::memset(datagram, 0, 8);
        // Line id and packet number are stored low byte first; the other header bytes stay zero.
        datagram[2] = static_cast<uint8_t>(lineId_ & 0xFF);
        datagram[3] = static_cast<uint8_t>(lineId_ >> 8);
        datagram[4] = static_cast<uint8_t>(k & 0xFF);
        datagram[5] = static_cast<uint8_t>(k >> 8);
        std::memcpy(datagram + 8, line_.data() + static_cast<size_t>(k) * kPayload,
                    static_cast<size_t>(bytes));
        size_t size =
                padded_ && k == packets - 1 ? sizeof datagram : 8 + static_cast<size_t>(bytes);
        // Looked up after the padding choice, so a shortened size overrides it.
        if (const auto cut = shorten_.find({sent_, k}); cut != shorten_.end()) {
            size = 8 + static_cast<size_t>(cut->second);
            shorten_.erase(cut);
        }
        sendto(data_.Handle(), datagram, size, 0, reinterpret_cast<const sockaddr*>(&to),
               sizeof to);
    }
    ++lineId_;
    ++sent_;
}

void GigeBoxSim::Stream() {
    // The lock is held except during the waits on changed_, which release it so that Serve and the
    // setters can work.
    std::unique_lock<std::mutex> guard(lock_);
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
        if (!running_ || periodUs_ <= 0 || dataPort_ == 0) {
            changed_.wait_for(guard, std::chrono::milliseconds(50));
            // Restarting the schedule while idle prevents a burst of overdue lines once streaming
            // begins.
            next = std::chrono::steady_clock::now();
            continue;
        }
        SendLineLocked();
        // Counted from the previous due time, not from now, so the time spent sending does not add
        // up to drift.
        next += std::chrono::microseconds(periodUs_);
        changed_.wait_until(guard, next);
    }
}

}  // namespace sim
