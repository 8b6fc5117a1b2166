/*
 * Measures two stretches of the receive road, each beside a plain peer that moves the same number
 * of bytes in the same run. The first turns raw bus words into records and drains them on the
 * calling thread. The second puts ready-made records into the bus object, from which the server
 * thread sends them over loopback TCP to a counting reader. Settings are filled before the bus is
 * built on them, and the server must be listening before its port is asked for.
 */
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "Brisal/src/BoardPaths.h"
#include "Brisal/src/Settings.h"
#include "Brisal/src/TCPServerData.h"
#include "Brisal/src/XillyBus.h"
#include "bench/support/SideBySide.h"

namespace {

// Words of `lines` lines of 8 modules of 64 on the 32-bit bus.
std::vector<uint32_t> Stream(int lines) {
    std::vector<uint32_t> words;
    for (int n = 0; n < lines; ++n) {
        words.push_back(0);
        words.push_back(0x80000000u | static_cast<uint32_t>(n));
        // 8 x 64 = 512 values at two per word make 256 data words, so a line takes 258 words with
        // its two leading ones. Each value is kept to 14 bits.
        for (int k = 0; k < 4 * 64; ++k)
            words.push_back(static_cast<uint32_t>((n + k) & 0x3FFF) |
                            static_cast<uint32_t>((n * 3 + k) & 0x3FFF) << 16);
    }
    return words;
}

void Geometry(Settings& s, int rate) {
    s.NumberOfModules = 8;
    s.DiodesPerModule = 64;
    s.BusWidth = 32;
    s.EnergyBands = 2;
    s.ScanRate = rate;
}

// One receive block (40 lines) framed, reordered for two bands and stored; the consumer
// takes the records so the ring never fills. The peer copies the same words.
void BM_ReceivePass(benchmark::State& state) {
    boardPaths().streamDevice = "/dev/null";
    Settings s;
    Geometry(s, 15000);
    XillyBus bus(&s);
    std::vector<uint32_t> words = Stream(40);
    std::vector<uint32_t> copy(words.size());
    uint32_t number = 0;
    // Starts at 1 because word 0 of a line is the zero word, then steps a whole line: 1, 259, up
    // to 10063 for the 40th. The mask keeps the running number out of the top four bits, so it
    // can't disturb the marker bit.
    SideBySide run;
    run.Run(
            state,
            [&] {
                // Lines numbered on, as the FPGA numbers them (a repeat would be a gap).
                for (size_t eol = 1; eol < words.size(); eol += 2 + 4 * 64)
                    words[eol] = 0x80000000u | (number++ & 0x0FFFFFFFu);
                bus.ProcessWords(words.data(), words.size());
                std::lock_guard<std::mutex> drain(bus.DrainLock());
                while (bus.HasItems()) {
                    benchmark::DoNotOptimize(bus.GetCurrent());
                    bus.Advance();
                }
            },
            [&] {
                std::memcpy(copy.data(), words.data(), words.size() * 4);
                benchmark::DoNotOptimize(copy.data());
            });
    run.Report(state, "memcpy", true);
    // 1000 iterations in 0.5 s would give 80000 lines/s, 5.33 times the 15000.
    state.counters["lines_per_s"] = benchmark::Counter(40.0 * state.iterations() / run.oursSeconds);
    state.counters["x_15000_lines_per_s"] = 40.0 * state.iterations() / run.oursSeconds / 15000.0;
}
BENCHMARK(BM_ReceivePass)->UseManualTime();

// A loopback reader that counts what arrives.
struct Reader {
    int fd;
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> run{true};
    // Started in the constructor body, when the counter and flag it uses are already initialised.
    std::thread thread;
    explicit Reader(int socket) : fd(socket) {
        thread = std::thread([this] {
            static char sink[1 << 16];
            while (run) {
                const ssize_t n = recv(fd, sink, sizeof sink, 0);
                if (n <= 0) break;
                bytes += static_cast<uint64_t>(n);
            }
        });
    }
    void WaitFor(uint64_t total) const {
        while (bytes < total)  // sleeping, so the waiter takes no core from the sender
            std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    ~Reader() {
        run = false;
        // Wakes a recv that is still blocked, which clearing the flag alone would not. The
        // descriptor is closed only after the join, so its number can't be reused under the
        // thread.
        shutdown(fd, SHUT_RDWR);
        thread.join();
        close(fd);
    }
};

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return fd;
}

// 2000 records through the data channel to a loopback reader, beside a blocking send loop
// of the same bytes on a connection of its own.
void BM_DataChannel(benchmark::State& state) {
    constexpr int kRecords = 2000;
    boardPaths().streamDevice = "/dev/null";
    boardPaths().listenAddress = "127.0.0.1";
    Settings s;
    Geometry(s, 800);
    XillyBus bus(&s);
    TCPServerData server(0, "TCP_DATA", &s, &bus);
    server.bIsActive = true;
    s.IsScanning = true;
    server.StartThread();
    server.WaitListening(5000);
    Reader ours(Connect(server.BoundPort()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // accepted

    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port stays 0, so the system picks a free one and getsockname reads it back. The connect
    // can finish before accept because the listen queue takes it.
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local);
    listen(listener, 1);
    socklen_t len = sizeof local;
    getsockname(listener, reinterpret_cast<sockaddr*>(&local), &len);
    Reader peer(Connect(ntohs(local.sin_port)));
    const int sender = accept(listener, nullptr, nullptr);

    std::vector<uint16_t> line(512, 7);
    const size_t recordBytes = static_cast<size_t>(bus.ElementSize());
    std::vector<char> records(recordBytes * kRecords, 1);
    // Running totals, since the readers never reset their counts: after three passes each target
    // is 6000 records.
    uint64_t oursTarget = 0, peerTarget = 0;
    uint16_t id = 0;
    SideBySide run;
    run.Run(
            state,
            [&] {
                for (int k = 0; k < kRecords; ++k) bus.Add(id++, line.data());
                bus.cv.notify_all();
                oursTarget += recordBytes * kRecords;
                // Waiting for arrival makes the pass cover delivery, not just queueing.
                ours.WaitFor(oursTarget);
            },
            [&] {
                for (int k = 0; k < kRecords; ++k)
                    send(sender, records.data() + k * recordBytes, recordBytes, MSG_NOSIGNAL);
                peerTarget += recordBytes * kRecords;
                peer.WaitFor(peerTarget);
            });
    run.Report(state, "send", true);
    // 1 means as fast as the plain loop; 2 s against the peer's 1 s gives 0.5.
    state.counters["send_speed_share"] =
            run.oursSeconds > 0 ? run.peerSeconds / run.oursSeconds : 0;
    close(sender);
    close(listener);
}
BENCHMARK(BM_DataChannel)->UseManualTime()->MinTime(1.0);

}  // namespace
