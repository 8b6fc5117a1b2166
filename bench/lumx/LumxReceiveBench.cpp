// The GigE transport's receiver with 1548-byte V3 lines (two packets each) on loopback: each
// iteration sends one block of 32 lines to the image data port and takes the block from
// lumx_getblock; beside it a plain receiver thread takes the same datagrams with recv, copies
// each payload into its line and hands the block over the same way (vs_plain: ours / plain,
// 1 or less is at or above it). Both receive while the lines are sent, as from a detector that
// streams. lines_per_s, and x_line_rate: lines per second over the fastest line rate of the
// detector family (one line per 135 us, a single board), which must be 5 or more. No
// allocation per block.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "bench/support/SideBySide.h"
#include "detectors/lumx/Lumx.h"
#include "simulators/gigebox/GigeBoxSim.h"

namespace {

constexpr int kLineBytes = 1548;
constexpr int kPayload = 1464;
constexpr int kLines = 32;
constexpr double kFastestLinesPerSecond = 1e6 / 135.0;

std::string Loopback() {
    char text[32];
    std::snprintf(text, sizeof text, "127.64.%d.1", getpid() % 250 + 1);
    return text;
}

int BoundUdp(const char* address, int rcvbuf) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (rcvbuf > 0) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int PortOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// The datagrams of one block: header (line id at 2, packet index at 4) and payload.
struct Datagrams {
    std::vector<std::vector<uint8_t>> packets;
    uint16_t nextId = 0;

    Datagrams() {
        for (int line = 0; line < kLines; ++line)
            for (int k = 0; k * kPayload < kLineBytes; ++k) {
                const int bytes = std::min(kPayload, kLineBytes - k * kPayload);
                std::vector<uint8_t> p(8 + static_cast<size_t>(bytes));
                p[4] = static_cast<uint8_t>(k);
                for (int i = 0; i < bytes; ++i)
                    p[8 + static_cast<size_t>(i)] =
                            static_cast<uint8_t>(line * 31 + k * kPayload + i);
                packets.push_back(std::move(p));
            }
        vectors.resize(packets.size());
        messages.resize(packets.size());
    }
    // Sends the block with the next line ids, in one system call as a streaming box would
    // keep the wire full: the receivers, not the sender, set the pace.
    void Send(int fd, const sockaddr_in& to) {
        for (size_t i = 0; i < packets.size(); ++i) {
            std::vector<uint8_t>& p = packets[i];
            if (p[4] == 0 && i > 0) ++nextId;
            p[2] = static_cast<uint8_t>(nextId & 0xFF);
            p[3] = static_cast<uint8_t>(nextId >> 8);
            vectors[i] = {p.data(), p.size()};
            messages[i] = {};
            messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to);
            messages[i].msg_hdr.msg_namelen = sizeof to;
            messages[i].msg_hdr.msg_iov = &vectors[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        for (size_t sent = 0; sent < messages.size();) {
            const int n = sendmmsg(fd, messages.data() + sent,
                                   static_cast<unsigned>(messages.size() - sent), 0);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ++nextId;
    }

private:
    std::vector<iovec> vectors;
    std::vector<mmsghdr> messages;
};

// recv, memcpy into the line, and the block handed over when its last packet came.
class PlainReceiver {
public:
    explicit PlainReceiver(int fd) : fd_(fd), block_(size_t(kLineBytes) * kLines) {
        const timeval wait{0, 50000};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] { Run(); });
    }
    ~PlainReceiver() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        thread_.join();
    }
    // Waits for the next block; false when none came in time.
    bool Take() {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, std::chrono::seconds(3), [this] { return full_ > 0; }))
            return false;
        --full_;
        benchmark::DoNotOptimize(block_.data());
        return true;
    }

private:
    void Run() {
        uint8_t packet[8 + kPayload];
        int packets = 0;
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (stop_) return;
            }
            const ssize_t n = recv(fd_, packet, sizeof packet, 0);
            if (n < 8) continue;
            const int line = packets / 2;
            std::memcpy(block_.data() + size_t(line) * kLineBytes + size_t(packet[4]) * kPayload,
                        packet + 8, size_t(n - 8));
            if (++packets < kLines * 2) continue;
            packets = 0;
            {
                std::lock_guard<std::mutex> guard(lock_);
                ++full_;
            }
            changed_.notify_all();
        }
    }

    int fd_;
    std::vector<uint8_t> block_;
    std::mutex lock_;
    std::condition_variable changed_;
    int full_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

int CountLost(const char*, unsigned, const char* message, void* user) {
    if (std::strncmp(message, "Packets lost", 12) == 0) ++*static_cast<int*>(user);
    return 0;
}

void BM_LumxGigeReceive(benchmark::State& state) {
    const std::string box = Loopback();
    sim::GigeBoxSim sim(box);
    if (!sim.Start()) {
        state.SkipWithError("the simulated box did not start");
        return;
    }
    const int sender = BoundUdp(box.c_str(), 0);
    const int plain = BoundUdp("127.0.0.1", 102400);
    const int probe = BoundUdp("127.0.0.1", 0);
    const int imagePort = PortOf(probe);
    close(probe);
    LUMX_HANDLE h = nullptr;
    int lost = 0;
    bool ready = sender >= 0 && plain >= 0 && lumx_allocx(4, &h) == 0 &&
                 lumx_addloghandler(h, CountLost, &lost) == 0 &&
                 lumx_set_s(h, LUMX_Px_AcquisitionIface, "vorn-gige") == 0 &&
                 lumx_set_s(h, LUMX_Pa_DeviceAddress, box.c_str()) == 0 &&
                 lumx_set_i(h, LUMX_Pa_ImageDataPort, imagePort) == 0 &&
                 lumx_set_s(h, LUMX_Px_DetectorType, "vorn-v3-det") == 0 &&
                 lumx_set_i(h, LUMX_Px_LineWidth, kLineBytes) == 0 &&
                 lumx_set_i(h, LUMX_Px_MinimumOutstanding, 256) == 0 && lumx_start(h, kLines) == 0;
    if (!ready) {
        state.SkipWithError("the SDK did not start on the simulated box");
        if (h) lumx_free(h);
        return;
    }
    sockaddr_in ours{}, peer{};
    ours.sin_family = peer.sin_family = AF_INET;
    ours.sin_addr.s_addr = peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ours.sin_port = htons(static_cast<uint16_t>(imagePort));
    peer.sin_port = htons(static_cast<uint16_t>(PortOf(plain)));
    Datagrams datagrams, plainDatagrams;  // each receiver sees its own run of line ids
    PlainReceiver plainReceiver(plain);
    bool delivered = true;
    bool same = true;
    SideBySide run;
    run.Run(
            state,
            [&] {
                datagrams.Send(sender, ours);
                void* got = nullptr;
                delivered = delivered && lumx_getblock(h, &got, 3000) == 0;
                if (got) {
                    same = same && static_cast<uint8_t*>(got)[kLineBytes + 1500] ==
                                           static_cast<uint8_t>(31 + 1500);
                    benchmark::DoNotOptimize(got);
                    lumx_releaseblock(h);
                }
            },
            [&] {
                plainDatagrams.Send(sender, peer);
                delivered = delivered && plainReceiver.Take();
            });
    lumx_stop(h);
    lumx_free(h);
    close(sender);
    close(plain);
    if (!delivered) state.SkipWithError("a block did not arrive");
    if (!same) state.SkipWithError("a line differs from what was sent");
    run.Report(state, "plain", true);
    const double linesPerSecond =
            run.oursSeconds > 0 ? double(state.iterations()) * kLines / run.oursSeconds : 0.0;
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["x_line_rate"] = linesPerSecond / kFastestLinesPerSecond;
    state.counters["lost_lines"] = lost;
}
BENCHMARK(BM_LumxGigeReceive)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
