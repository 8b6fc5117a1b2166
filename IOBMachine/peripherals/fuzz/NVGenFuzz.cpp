// Feeds arbitrary bytes to the generator board's commands as the board's HID reports, served
// as a simulated device on its socket (the path every report of a board takes). Byte 0 holds
// the number of commands (bits 0 to 3), the next bytes pick them (low nibble) and their
// parameter (high nibble); the rest are the reports (a length byte, then its bytes; longer
// than a report is cut by the socket, as a device's packet is), one answering each request
// the board is sent (the reset is not answered); once they are used up the device ends its
// side, as a board that was pulled. A raw reading the board takes is the one of the report
// that answered it.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/FuzzFolder.h"
#include "IOBMachine/peripherals/NVGen.h"

namespace {

struct Listener {
    std::string path;
    int fd = -1;
    Listener() {
        path = fuzzsupport::Folder("nvgen") + "/hid-04D8-0102-FUZZ";
        fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (fd < 0 || path.size() >= sizeof address.sun_path) std::abort();
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 1) != 0)
            std::abort();
    }
    ~Listener() {
        close(fd);
        unlink(path.c_str());
    }
};

struct Report {
    const uint8_t* bytes;
    size_t size;
};

// The board's side: every request but the reset gets the next report.
class Board {
public:
    Board(int fd, std::vector<Report> reports) : fd_(fd), reports_(std::move(reports)) {
        thread_ = std::thread([this] { Serve(); });
    }
    ~Board() {
        thread_.join();
        close(fd_);
    }
    // The report that answered the last request (null: none did).
    const Report* LastAnswer() const {
        const int n = answered_.load();
        return n > 0 ? &reports_[size_t(n - 1)] : nullptr;
    }

private:
    void Serve() {
        uint8_t request[plat::hid::kReportSize + 1];
        for (;;) {
            const ssize_t n = recv(fd_, request, sizeof request, 0);
            if (n <= 0) return;  // the board object closed the device
            if (n >= 2 && request[1] == 13) continue;
            const size_t next = size_t(answered_.load());
            if (next == reports_.size()) {
                shutdown(fd_, SHUT_WR);
                continue;
            }
            answered_ = int(next + 1);  // before the reader can see the report
            send(fd_, reports_[next].bytes, reports_[next].size, MSG_NOSIGNAL);
        }
    }

    int fd_;
    std::vector<Report> reports_;
    std::atomic<int> answered_{0};
    std::thread thread_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Listener listener;
    if (size < 1) return 0;
    const size_t commands = data[0] & 15;
    if (size < 1 + commands) return 0;
    const uint8_t* picks = data + 1;
    std::vector<Report> reports;
    for (size_t at = 1 + commands; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        // A packet of no bytes is a closed device for the reader: it ends the reports.
        if (n == 0) break;
        reports.push_back({data + at + 1, n});
        at += 1 + n;
    }

    NVGen board(data[0] & 16);
    if (!board.Open(listener.path)) std::abort();
    const int fd = accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) std::abort();
    {
        Board peer(fd, std::move(reports));
        for (size_t i = 0; i < commands; ++i) {
            const int param = picks[i] >> 4;
            double value = 0, low = 0, high = 0;
            bool flag = false;
            uint8_t a = 0, b = 0;
            switch (picks[i] & 15) {
            case 0: board.ReadVersion(); break;
            case 1: board.ReadEntireEEPROM(); break;
            case 2: board.ReadGeneratorStatus(); break;
            case 3: board.ReadGeneralStatus(); break;
            case 4: board.ReadADValue(param % 13, &value); break;
            case 5: {
                int raw = -1;
                if (board.ReadADValueRaw(param % 13, &raw) == 0) {
                    const Report* r = peer.LastAnswer();
                    if (!r || r->size < 5 || raw != (r->bytes[3] | r->bytes[4] << 8)) {
                        std::fprintf(stderr, "fuzz: raw reading %d is not the report's\n", raw);
                        std::abort();
                    }
                }
                break;
            }
            case 6: board.GetVoltageLimits(&low, &high); break;
            case 7: board.GetCurrentLimits(&low, &high); break;
            case 8: board.WriteDemand(static_cast<nvgen::Demand>(param % 4), param * 10.0); break;
            case 9: board.IsXrayEmitted(&flag); break;
            case 10: board.ReadGeneratorSerialInfo(&a, &b); break;
            case 11: board.TriggerWatchdog(15, &a); break;
            case 12: board.WriteXraysOn(param & 1, &flag); break;
            case 13: board.ReadTemperature(1 + (param & 1), &value); break;
            case 14: board.EchoBack(); break;
            default: board.ResetDevice(); break;
            }
        }
        if (std::strlen(board.Version()) > 3) std::abort();
        board.Close();
    }
    return 0;
}
