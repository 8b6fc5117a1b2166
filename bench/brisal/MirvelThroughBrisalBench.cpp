// The main program's detector library on the firmware at its top rate: 15000 lines/s of 512
// values from the simulated front end through Brisal and Mirvel's network slot for 10 s,
// beside a plain host (one socket, the record header read by hand) on the same firmware for
// the same time. Lines lost are counted from the front end's numbering (value k of line n
// is 3 n + k), so a gap anywhere on the road shows.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/WaitUntil.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "detectors/Mirvel/Mirvel.h"
#include "simulators/brisal/BrisalRig.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 15000;
constexpr int kValues = 512;
constexpr auto kRun = std::chrono::seconds(10);

struct Tally {
    uint64_t lines = 0;
    uint64_t lost = 0;
    int previous = -1;  // value 1 of the last line
    // Lines missing before one whose value 1 is `first` (the front end steps it by 3).
    void Line(int first) {
        ++lines;
        if (previous >= 0) {
            const int step = (first - previous) & 0x3FFF;
            // 3 (gap + 1) modulo 0x4000: the smallest gap that gives this step
            for (int gap = 0; gap < 0x4000; ++gap)
                if (((3 * (gap + 1)) & 0x3FFF) == step) {
                    lost += static_cast<uint64_t>(gap);
                    break;
                }
        }
        previous = first;
    }
};

using testsupport::WaitUntil;

// The firmware's path through the library: open, attach, the top rate, then read-outs for
// the run's time. False when the slot never attaches.
bool ThroughMirvel(sim::BrisalRig& rig, Tally* tally, double* seconds) {
    const std::string connection = "TCP:127.0.0.1;" + std::to_string(rig.commandPort) + ";" +
                                   std::to_string(rig.dataPort);
    MIRVA_HANDLE h = MIRVA_OpenEx(connection.c_str());
    if (!h) return false;
    uint8_t mask = 0;
    const bool attached = WaitUntil(
            [&] {
                MIRVA_GetDetectorConnected(h, &mask);
                return mask == 1;
            },
            20000);
    if (!attached || MIRVA_SetLineRate(h, 0, kRate) != 1) {
        MIRVA_Close(h);
        return false;
    }
    // The front end makes up for the lines it owed while the firmware sized its ring for
    // the new rate; that burst is not what is measured.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int32_t count = 0;
    MIRVA_BeginLineReadOut(h, 0, &count);
    MIRVA_EndLineReadOut(h, 0);
    std::vector<uint16_t> line(kValues);
    const auto start = Clock::now();
    while (Clock::now() - start < kRun) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        MIRVA_BeginLineReadOut(h, 0, &count);
        for (int i = 0; i < count; ++i) {
            MIRVA_ReadNextLine(h, 0, line.data());
            tally->Line(line[1] & 0x3FFF);
        }
        MIRVA_EndLineReadOut(h, 0);
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    MIRVA_Close(h);
    return true;
}

// The same firmware read by a plain host: scanning switched on over the command port (kept
// asking, so the watchdog stays off), the records taken from the data port by hand.
bool ThroughPlainHost(sim::BrisalRig& rig, Tally* tally, double* seconds) {
    const int commands = sim::Host::Connect(rig.commandPort);
    const int data = sim::Host::Connect(rig.dataPort);
    if (commands < 0 || data < 0) return false;
    sim::Host host(commands);
    const bool on = host.Ask("DetectorScanRate=15000\r") == "DetectorScanRate=15000\r\n" &&
                    host.Ask("DetectorScanning=1\r") == "DetectorScanning=1\r\n";
    std::vector<uint8_t> pending;
    std::vector<uint8_t> buffer(1 << 16);
    const size_t record = 6 + 2 * kValues;
    auto read = [&](bool count) {
        pollfd p{data, POLLIN, 0};
        if (poll(&p, 1, 5) <= 0) return;
        const ssize_t n = recv(data, buffer.data(), buffer.size(), 0);
        if (n <= 0) return;
        pending.insert(pending.end(), buffer.begin(), buffer.begin() + n);
        size_t at = 0;
        while (pending.size() - at >= record) {
            if (pending[at] != 0x55 || pending[at + 1] != 0xAA) {
                ++at;  // not expected: the stream is whole records
                continue;
            }
            const int value1 = pending[at + 8] | pending[at + 9] << 8;
            if (count) tally->Line(value1 & 0x3FFF);
            at += record;
        }
        pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
    };
    const auto settle = Clock::now();
    while (Clock::now() - settle < std::chrono::milliseconds(500)) read(false);
    tally->previous = -1;
    const auto start = Clock::now();
    auto asked = start;
    while (Clock::now() - start < kRun) {
        read(true);
        if (Clock::now() - asked > std::chrono::seconds(1)) {
            host.Send("DetectorScanRate?\r");
            asked = Clock::now();
        }
    }
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    host.Send("DetectorScanning=0\r");
    close(data);
    close(commands);
    return on;
}

void BM_MirvelOnBrisalAt15000(benchmark::State& state) {
    mirvel::SetStopPause(10);
    sim::BrisalRig rig;
    rig.Describe({1, 8, 64});
    if (!rig.Start()) {
        state.SkipWithError("the firmware did not start");
        return;
    }
    Tally ours, peer;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        if (!ThroughMirvel(rig, &ours, &oursSeconds)) {
            state.SkipWithError("the library's slot did not attach");
            return;
        }
        state.SetIterationTime(oursSeconds);
        if (!ThroughPlainHost(rig, &peer, &peerSeconds)) {
            state.SkipWithError("the plain host was not answered");
            return;
        }
    }
    const double oursRate = oursSeconds > 0 ? ours.lines / oursSeconds : 0;
    const double peerRate = peerSeconds > 0 ? peer.lines / peerSeconds : 0;
    state.counters["lines_per_s"] = oursRate;
    state.counters["lines_lost"] = static_cast<double>(ours.lost);
    state.counters["x_15000"] = oursRate / kRate;
    state.counters["plain_lines_per_s"] = peerRate;
    state.counters["plain_lines_lost"] = static_cast<double>(peer.lost);
    state.counters["vs_plain"] = peerRate > 0 ? oursRate / peerRate : 0;
}
BENCHMARK(BM_MirvelOnBrisalAt15000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
