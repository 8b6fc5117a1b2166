/*
 * Plays a USB HID generator board on a Unix-domain socket, answering fixed-size reports on one
 * thread. The constructor listens and starts Serve, which takes a single connection and handles
 * its requests until the host closes it or Unplug shuts it down. Tests change the stored values
 * from their own threads, so these are read and written under m_. The fault settings make Serve
 * drop a request or spoil its reply.
 */
#include "simulators/genboard/GeneratorBoardSim.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/hid/Hid.h"
#include "platform/sync/NamedSync.h"

namespace sim {

GeneratorBoardSim::GeneratorBoardSim(const std::string& serial) {
    path_ = plat::RuntimeFolder(true) + "/" + plat::hid::DeviceSocketName(0x04d8, 0x0102, serial);
    ::unlink(path_.c_str());
    listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copies at most one byte less than the array holds; the zeroed structure supplies the
    // terminator.
    std::strncpy(a.sun_path, path_.c_str(), sizeof a.sun_path - 1);
    if (bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listen_, 1) != 0) {
        close(listen_);
        // Marks the board as not started, which makes Unplug return at once.
        listen_ = -1;
        return;
    }
    thread_ = std::thread([this] { Serve(); });
}

void GeneratorBoardSim::Unplug() {
    if (listen_ < 0) return;
    ::unlink(path_.c_str());
    // The shutdowns wake Serve from accept or recv. The descriptors are closed only after the
    // join, so the thread never uses a number that has been given to another file.
    shutdown(listen_, SHUT_RDWR);
    const int c = conn_.load();
    if (c >= 0) shutdown(c, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    close(listen_);
    if (conn_ >= 0) close(conn_);
    listen_ = -1;
    conn_ = -1;
}

void GeneratorBoardSim::SetEeprom(int address, uint8_t value) {
    std::lock_guard<std::mutex> g(m_);
    eeprom_[address & 0xFF] = value;
}

uint8_t GeneratorBoardSim::Eeprom(int address) {
    std::lock_guard<std::mutex> g(m_);
    return eeprom_[address & 0xFF];
}

void GeneratorBoardSim::SetAnalog(int channel, uint16_t raw) {
    std::lock_guard<std::mutex> g(m_);
    analog_[channel] = raw;
}

void GeneratorBoardSim::Serve() {
    conn_ = accept(listen_, nullptr, nullptr);
    uint8_t in[plat::hid::kReportSize];
    for (;;) {
        const ssize_t n = recv(conn_, in, sizeof in, 0);
        if (n <= 0) return;
        // Counted before the checks below, so requests that get no answer are included.
        ++requests_;
        const uint8_t code = in[1], param = in[2];
        // Skipped before the switch, so an unanswered request changes no stored value either.
        if (silent_) continue;
        if ((code == 11 || code == 12) && param == silentAddress_) continue;
        if (code == 13) continue;  // reset: no reply
        uint8_t out[plat::hid::kReportSize];
        std::memset(out, 0, sizeof out);
        out[1] = code;
        out[2] = param;
        {
            std::lock_guard<std::mutex> g(m_);
            switch (code) {
            case 1: poti_[param & 3] = in[3]; break;
            case 2: {
                // While following, channels 0 to 3 are computed from the potentiometers, even ones
                // from 0 and odd ones from 1. Potentiometer 0 at 255 with a scale of 1 gives 844,
                // 0x034C, sent low byte first as 0x4C and 0x03.
                uint16_t raw = analog_[param % 10];
                if (follow_ && param <= 3)
                    raw = static_cast<uint16_t>(poti_[param & 1] * (param & 1 ? 838 : 844) / 255.0 *
                                                scale_);
                out[3] = static_cast<uint8_t>(raw & 0xFF);
                out[4] = static_cast<uint8_t>(raw >> 8);
                break;
            }
            // The version starts at byte 2, over the echoed parameter.
            case 3: std::memcpy(out + 2, version_, 3); break;
            case 4: std::memcpy(out, in, sizeof out); break;
            case 5:
                out[2] = generatorStatus_;
                if (follow_ && xrays_) out[2] |= 2;
                break;
            case 6: out[2] = generalStatus_; break;
            case 9:
                // Only parameter 1 switches on; other values switch off. Code 5 then reports the
                // state in bit 1 while following.
                xrays_ = param == 1;
                out[2] = xrays_ ? 1 : 0;
                break;
            case 11: eeprom_[param] = in[3]; break;
            case 14:  // serial status: no flags, no value
                out[2] = 0;
                out[3] = 0;
                break;
            case 12: out[3] = eeprom_[param]; break;
            // Incremented before it is sent, so successive replies differ.
            case 0xA0: out[3] = ++watchdog_; break;
            default: break;
            }
        }
        // Applied last, so the request has taken effect and only the echoed code is wrong, even
        // for code 4, which returns the whole report.
        if (wrongEcho_) out[1] = static_cast<uint8_t>(code + 1);
        send(conn_, out, sizeof out, MSG_NOSIGNAL);
    }
}

}  // namespace sim
