// Feeds arbitrary bytes to the high-voltage generator's replies over its TCP connection, from
// a peer on a loopback port of its own for each input. Byte 0 holds the number of commands
// (bits 0 to 3) that follow the connect (whose queries of model, firmware, serial number and
// seasoning come first), a byte each; the rest are the replies (a length byte, then its
// bytes), one sent to each query as the generator answers them, none to the set commands.
// Once they are used up the peer closes the connection, and the generator goes on without.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "IOBMachine/peripherals/SpellmanGenerator.h"

namespace {

// The commands the generator answers (the others only set).
bool IsQuery(const std::string& name) {
    static const char* const kQueries[] = {"VSET", "ISET", "VMON", "IMON", "TMON", "FMON",
                                           "FLT",  "STAT", "FREV", "GETX", "SNUG", "HVON",
                                           "HVOF", "IDLT", "OFTM", "RSS",  "RRPT"};
    for (const char* q : kQueries)
        if (name == q) return true;
    return false;
}

class Peer {
public:
    Peer(const uint8_t* replies, size_t size) : replies_(replies), size_(size) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(listen_, 1) != 0 ||
            getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Peer() {
        thread_.join();
        close(listen_);
    }
    uint16_t Port() const { return port_; }

private:
    void Serve() {
        const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        // Only this one connection: a reconnect finds nobody listening.
        close(listen_);
        listen_ = -1;
        if (fd < 0) return;
        std::string pending;
        char chunk[512];
        size_t at = 0;
        for (bool open = true; open;) {
            const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            pending.append(chunk, size_t(n));
            for (size_t end; open && (end = pending.find('\n')) != std::string::npos;) {
                const std::string frame = pending.substr(0, end);
                pending.erase(0, end + 1);
                const std::string name = frame.substr(frame.empty() ? 0 : 1, frame.find_first_of(" ;") - 1);
                if (!IsQuery(name)) continue;
                if (at >= size_) {
                    open = false;
                    break;
                }
                const size_t length = std::min<size_t>(replies_[at], size_ - at - 1);
                if (length && send(fd, replies_ + at + 1, length, MSG_NOSIGNAL) < 0) open = false;
                at += 1 + length;
            }
        }
        shutdown(fd, SHUT_RDWR);
        close(fd);
    }

    const uint8_t* replies_;
    size_t size_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t commands = data[0] & 15;
    if (size < 1 + commands) return 0;
    const uint8_t* picks = data + 1;
    Peer peer(data + 1 + commands, size - 1 - commands);
    SpellmanGenerator::Settings settings;
    settings.ipAddress = "127.0.0.1";
    settings.port = peer.Port();
    settings.verbose = data[0] & 16;
    settings.timeoutMs = 2;  // an unframed reply ends with this silence
    {
        SpellmanGenerator generator(nullptr, nullptr, settings);
        for (size_t i = 0; i < commands; ++i) {
            bool on = false;
            switch (picks[i] % 20) {
            case 0: generator.GetVoltageSetpoint(); break;
            case 1: generator.GetCurrentSetpoint(); break;
            case 2: generator.GetActualVoltage(); break;
            case 3: generator.GetActualCurrent(); break;
            case 4: generator.GetTemperatureInCelsius(); break;
            case 5: generator.GetFilamentStatus(); break;
            case 6: generator.GetFault(); break;
            case 7: generator.IsXRayOn(on); break;
            case 8:
                if (generator.GetFirmwareVersion().size() > 127) std::abort();
                break;
            case 9:
                if (generator.GetModelNumber().size() > 127) std::abort();
                break;
            case 10:
                if (generator.GetSerialNumber().size() > 1023) std::abort();
                break;
            case 11: generator.GetXRayOnHours(); break;
            case 12: generator.GetXRayOffHoursSincelastSeasoning(); break;
            case 13: generator.GetIdleHoursSinceLastSeasoning(); break;
            case 14: generator.GetUnitOffHoursSinceLastSeasoning(); break;
            case 15: generator.GetSeasoningState(); break;
            case 16: generator.GetRecommendSeasoningProfile(); break;
            case 17: generator.SetKVMA(picks[i] / 2.0, picks[i] / 100.0); break;
            case 18: generator.ReportStatus(); break;
            default: generator.SetXRays(false); break;  // switching on waits 250 ms
            }
        }
    }
    return 0;
}
