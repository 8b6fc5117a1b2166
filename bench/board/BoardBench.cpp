// Lines from the simulated boards through the Tavo3 and KXAcqWdm drivers' frame to the board
// library's ReadBlockDMA, and the drivers' interrupt work, each against a plain baseline
// on the same data and against the rate the system needs: the fastest line time is 100 us,
// so reads must keep up 10 times over and the interrupt work 50 times over. A board request
// (what every image costs its lane for the reject window and the line thread for the belt
// speed) against the plain round trip of the same bytes between two threads.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "XP-Driver/KXTavoDll/KXTavo3Acq.h"
#include "XP-Driver/KXTavoDll/KXTavoAcq.h"
#include "XP-Driver/Tavo3/RejectRecords.h"
#include "XP-Driver/Tavo3/Tavo3Driver.h"
#include "XP-Driver/XPDriver/KXAcqDriver.h"
#include "XP-Driver/XPDriver/KXAcqIoctl.h"
#include "bench/support/HeapCount.h"
#include "platform/wdm/Client.h"
#include "simulators/board/KXAcqRig.h"
#include "simulators/board/Tavo3Rig.h"

namespace {

constexpr double kFastestLinesPerSecond = 1e6 / 100.0;
constexpr int kBlockLines = 255;
constexpr uint32_t kPixels = 2048;
constexpr uint32_t kLineBytes = kPixels * 2 * 2;  // dual energy, 16-bit values

// The library class without the busy waits of the LIF test, which the benchmark skips.
class Board : public KXTavo3Acq {
public:
    uint32_t NetLineSize(long bytes) { return WriteNetLineSize(bytes); }
};

struct Road {
    sim::Tavo3Rig rig{Settings()};
    Board board;
    static sim::Tavo3BoardSettings Settings() {
        sim::Tavo3BoardSettings s;
        s.logOutputs = false;  // the simulator's own log would grow on every output write
        return s;
    }
    Road(uint32_t lineBytes) {
        if (!rig.Started() || board.OpenDriverHandle() != 0) return;
        board.WriteGeneralRegister(0);
        board.NetLineSize(lineBytes);
        board.StartDMA();
        rig.board().Step(1);  // the two lines that start the transfer
        rig.board().Step(1);
    }
    tavo3::DeviceExtension* Extension() {
        return static_cast<tavo3::DeviceExtension*>(rig.host().FunctionDevice()->DeviceExtension);
    }
    RejectPositionTable& Reject() { return Extension()->reject; }
    void Drain(std::vector<uint16_t>& buffer) {
        uint64_t bytes = buffer.size() * 2;
        board.ReadBlockDMA(buffer.data(), bytes);
    }
};

// The second-generation board through KXAcqWdm: its FPGA loaded, 16 words a line, 8 lines a
// buffer, reached through the client calls as the library does.
struct KXAcqRoad {
    sim::KXAcqRig rig{Settings()};
    wdm::HANDLE h = wdm::INVALID_HANDLE_VALUE;
    static sim::KXAcqBoardSettings Settings() {
        sim::KXAcqBoardSettings s;
        s.logOutputs = false;
        return s;
    }
    explicit KXAcqRoad(uint32_t) {
        if (!rig.Started() || !rig.BootFpga()) return;
        h = wdm::CreateFileA(sim::KXAcqRig::kDevicePath, wdm::GENERIC_READ | wdm::GENERIC_WRITE,
                             wdm::FILE_SHARE_READ | wdm::FILE_SHARE_WRITE, nullptr,
                             wdm::OPEN_EXISTING, 0, nullptr);
        uint32_t addresses[16] = {}, returned = 0;
        wdm::DeviceIoControl(h, IOCTL_AMCC5933_READ_DMA_BUFFER, nullptr, 0, addresses, 64,
                             &returned, nullptr);
        for (uint32_t k = 0; k < 16; ++k) {
            const uint32_t in[2] = {kxacqreg::kDmaBufferAddress + 4 * k, addresses[k]};
            wdm::DeviceIoControl(h, IOCTL_AMCC5933_WRITE_REGISTER, in, 8, nullptr, 0, &returned,
                                 nullptr);
        }
        const uint32_t start[2] = {kxacqreg::kGeneral, kxacqreg::kDmaEnable | (3u << 24) | 16};
        wdm::DeviceIoControl(h, IOCTL_AMCC5933_START_DMA, start, 8, nullptr, 0, &returned, nullptr);
        rig.board().Step(0);  // the report that starts the transfer
    }
    ~KXAcqRoad() {
        if (h != wdm::INVALID_HANDLE_VALUE) wdm::CloseHandle(h);
    }
    RejectPositionTable& Reject() {
        return static_cast<kxacq::DeviceExtension*>(rig.host().FunctionDevice()->DeviceExtension)
                ->reject;
    }
    void Drain(std::vector<uint16_t>& buffer) {
        uint32_t read = 0;
        wdm::ReadFile(h, buffer.data(), static_cast<uint32_t>(buffer.size() * 2), &read, nullptr);
    }
};

// The second-generation library class with its DMA buffers programmed and the transfer
// started for lines of `words` 32-bit words, 4 lines a buffer.
class KXBoard : public KXTavoAcq {
public:
    bool Start(uint32_t words) {
        if (ReadDMABuffer() != 0 || WriteDMABuffer() != 0) return false;
        GeneralRegSetDMATransferCount(words);
        GeneralRegSetLinesPerBuf(2);
        return StartDMA() == 0;
    }
};

// The driver's ring holds 16 buffers of 4 lines less one: a block that fits.
constexpr int kKXBlockLines = 60;

// Reads blocks of `blockLines` lines, each line brought by an interrupt of its own; with
// `direct`, into a read buffer the driver writes into (as the line acquisition reads),
// else into plain memory, through the handle's own read buffer.
template <typename Step>
void ReadBlocks(benchmark::State& state, TavoIfc& board, Step step, int blockLines,
                bool direct = false) {
    const size_t values = size_t(blockLines) * (kLineBytes + 4) / 2;
    std::vector<uint16_t> plain(direct ? 0 : values);
    wdm::ReadBuffer readBuffer(direct ? values * 2 : 0);
    uint16_t* block = direct ? static_cast<uint16_t*>(readBuffer.data()) : plain.data();
    if (!block) {
        state.SkipWithError("no memory for the block");
        return;
    }
    uint64_t lines = 0, before = 0;
    bool first = true;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < blockLines; ++i) step();
        state.ResumeTiming();
        uint64_t bytes = values * 2;
        board.ReadBlockDMA(block, bytes);
        lines += bytes / (kLineBytes + 4);
        if (first) {
            // The first read attaches the buffer the driver writes into; every later one
            // allocates nothing.
            first = false;
            before = HeapAllocations();
        }
    }
    const uint64_t allocations = HeapAllocations() - before;
    if (lines != uint64_t(state.iterations()) * blockLines) state.SkipWithError("lines were lost");
    state.counters["lines_per_second"] =
            benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
    state.counters["heap_allocs_per_line"] = double(allocations) / double(lines ? lines : 1);
    state.SetBytesProcessed(int64_t(lines) * kLineBytes);
    if (HeapCountingActive() && allocations != 0)
        state.SkipWithError("the line road allocated from the heap");
}

void BM_ReadBlockDMA(benchmark::State& state) {
    Road road(kLineBytes);
    ReadBlocks(
            state, road.board, [&] { road.rig.board().Step(1); }, kBlockLines);
}

// The same into a read buffer, as the line acquisition reads.
void BM_ReadBlockDMA_ReadBuffer(benchmark::State& state) {
    Road road(kLineBytes);
    ReadBlocks(
            state, road.board, [&] { road.rig.board().Step(1); }, kBlockLines, true);
}

// The same through KXAcqWdm and KXTavoAcq.
void BM_KXAcqReadBlockDMA(benchmark::State& state) {
    sim::KXAcqRig rig{KXAcqRoad::Settings()};
    KXBoard board;
    if (!rig.Started() || !rig.BootFpga() || board.OpenDriverHandle() != 0 ||
        !board.Start(kLineBytes / 4)) {
        state.SkipWithError("no board");
        return;
    }
    rig.board().Step(0);  // the report that starts the transfer
    ReadBlocks(
            state, board, [&] { rig.board().Step(1); }, kKXBlockLines);
    board.StopDMA();
    board.CloseDriverHandle();
}

// The plain baseline: copying the same bytes once, as a read at least must.
void MemcpyBaseline(benchmark::State& state, int blockLines) {
    std::vector<uint8_t> source(blockLines * (kLineBytes + 4), 1), target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
    }
    state.counters["lines_per_second"] = benchmark::Counter(double(state.iterations()) * blockLines,
                                                            benchmark::Counter::kIsRate);
}
void BM_ReadBlockDMA_MemcpyBaseline(benchmark::State& state) { MemcpyBaseline(state, kBlockLines); }
void BM_KXAcqReadBlockDMA_MemcpyBaseline(benchmark::State& state) {
    MemcpyBaseline(state, kKXBlockLines);
}

// A reject table with a window change at every position, both extended boards changing, and
// a verify command queued for every other line.
void FillBusyTable(RejectPositionTable& table) {
    for (uint32_t p = 0; p < RejectPositionTable::kPositions; ++p) {
        auto& e = table.table[p];
        e.rejecterMask = (p & 1) ? 0x5 : 0xA;
        e.boxDetectMask = (p >> 1) & 3;
        e.erb1Word = p;
        e.erb2Word = ~p;
    }
    for (int i = 0; i < RejectPositionTable::kRingSize; i += 2) {
        table.ring[i] = RejectPositionTable::VerifyWord(0, (i / 2) % 8, 4000);
        table.ring[i + 1] = RejectPositionTable::kVerifyEnd;
    }
    table.ringRead = table.ringWrite = 0;
}

template <typename RoadT>
void InterruptWork(benchmark::State& state, bool busy) {
    RoadT road(64);
    RejectPositionTable& reject = road.Reject();
    uint64_t lines = 0;
    std::vector<uint16_t> drain(256 * 34);
    road.rig.board().Step(1);
    road.Drain(drain);  // sets up the shared read buffer
    const uint64_t before = HeapAllocations();
    for (auto _ : state) {
        if (lines % 8192 == 0) {
            state.PauseTiming();
            if (busy) FillBusyTable(reject);
            state.ResumeTiming();
        }
        road.rig.board().Step(1);  // a line, its interrupt and the per-line work
        ++lines;
        if (lines % 100 == 0) {
            state.PauseTiming();
            road.Drain(drain);
            state.ResumeTiming();
        }
    }
    const uint64_t allocations = HeapAllocations() - before;
    state.counters["lines_per_second"] =
            benchmark::Counter(double(lines), benchmark::Counter::kIsRate);
    state.counters["heap_allocs_per_line"] = double(allocations) / double(lines ? lines : 1);
    if (busy && reject.rejecterShadow == 0 && reject.erb1Shadow == 0)
        state.SkipWithError("the table stayed idle");
    if (HeapCountingActive() && allocations != 0)
        state.SkipWithError("the interrupt work allocated from the heap");
}

// The interrupt work with a busy reject table, and its baseline with an empty one, on both
// board generations.
void BM_InterruptWork_BusyRejectTable(benchmark::State& state) { InterruptWork<Road>(state, true); }
void BM_InterruptWork_EmptyRejectTableBaseline(benchmark::State& state) {
    InterruptWork<Road>(state, false);
}
void BM_KXAcqInterruptWork_BusyRejectTable(benchmark::State& state) {
    InterruptWork<KXAcqRoad>(state, true);
}
void BM_KXAcqInterruptWork_EmptyRejectTableBaseline(benchmark::State& state) {
    InterruptWork<KXAcqRoad>(state, false);
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The peer: a thread that answers each request of `in` bytes with `out` bytes over a
// socket pair, as a driver frame that costs nothing would.
class PlainRoundTrip {
public:
    PlainRoundTrip(size_t in, size_t out) : in_(in), out_(out) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0) return;
        echo_ = std::thread([this] {
            std::vector<char> buffer(std::max(in_, out_));
            while (Exactly(fds_[1], buffer.data(), in_)) {
                if (send(fds_[1], buffer.data(), out_, MSG_NOSIGNAL) != ssize_t(out_)) break;
            }
        });
    }
    ~PlainRoundTrip() {
        if (fds_[0] >= 0) shutdown(fds_[0], SHUT_RDWR);
        if (echo_.joinable()) echo_.join();
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    bool Once() {
        char buffer[64] = {};
        return send(fds_[0], buffer, in_, MSG_NOSIGNAL) == ssize_t(in_) &&
               Exactly(fds_[0], buffer, out_);
    }

private:
    static bool Exactly(int fd, char* p, size_t n) {
        while (n > 0) {
            const ssize_t got = recv(fd, p, n, 0);
            if (got <= 0) return false;
            p += got;
            n -= size_t(got);
        }
        return true;
    }
    size_t in_, out_;
    int fds_[2] = {-1, -1};
    std::thread echo_;
};

// One board request per iteration, and as many plain round trips of its bytes in the same
// run: wall and processor time of the calling thread per request, and the ratio. With
// several threads they share the board's one handle, as the lanes and the line thread do,
// and each has a plain peer of its own.
// The board of a run, made by its first thread before the threads start together.
Road* g_requestRoad = nullptr;

template <typename Request>
void BoardRequest(benchmark::State& state, size_t in, size_t out, Request request) {
    if (state.thread_index() == 0) g_requestRoad = new Road(kLineBytes);
    PlainRoundTrip plain(16 + in, 8 + out);  // the frame's request and reply heads
    using Clock = std::chrono::steady_clock;
    double ours = 0, oursCpu = 0, peer = 0, peerCpu = 0;
    bool failed = false;
    for (auto _ : state) {
        double c0 = ThreadCpuSeconds();
        auto t0 = Clock::now();
        failed = request(g_requestRoad->board) != 0 || failed;
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        oursCpu += ThreadCpuSeconds() - c0;
        state.PauseTiming();
        c0 = ThreadCpuSeconds();
        t0 = Clock::now();
        failed = !plain.Once() || failed;
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        peerCpu += ThreadCpuSeconds() - c0;
        state.ResumeTiming();
    }
    // Every thread is out of its loop.
    if (state.thread_index() == 0) {
        delete g_requestRoad;
        g_requestRoad = nullptr;
    }
    if (failed) state.SkipWithError("a request failed");
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["us_request"] = ours / n * 1e6;
    state.counters["us_request_cpu"] = oursCpu / n * 1e6;
    state.counters["us_plain"] = peer / n * 1e6;
    state.counters["us_plain_cpu"] = peerCpu / n * 1e6;
    state.counters["vs_plain"] = peer > 0 ? ours / peer : 0.0;
}

// The belt speed: no input, four bytes back.
void BM_BoardRequest_BeltSpeed(benchmark::State& state) {
    BoardRequest(state, 0, 4, [](Board& board) {
        uint32_t pulses = 0;
        return board.GetBEPsPerSec(pulses);
    });
}
// A setting: four bytes in, nothing back.
void BM_BoardRequest_Setting(benchmark::State& state) {
    BoardRequest(state, 4, 0, [](Board& board) { return board.SetInterruptsPerSec(1000); });
}

}  // namespace

BENCHMARK(BM_BoardRequest_BeltSpeed)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Threads(1)
        ->Threads(5);
BENCHMARK(BM_BoardRequest_Setting)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadBlockDMA)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadBlockDMA_ReadBuffer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ReadBlockDMA_MemcpyBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KXAcqReadBlockDMA)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_KXAcqReadBlockDMA_MemcpyBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_InterruptWork_BusyRejectTable)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_InterruptWork_EmptyRejectTableBaseline)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_KXAcqInterruptWork_BusyRejectTable)->Unit(benchmark::kNanosecond)->UseRealTime();
BENCHMARK(BM_KXAcqInterruptWork_EmptyRejectTableBaseline)
        ->Unit(benchmark::kNanosecond)
        ->UseRealTime();

// Reports the ratios the system needs next to the numbers.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    struct Ratios : benchmark::ConsoleReporter {
        double read = 0, direct = 0, copy = 0, busy = 0, empty = 0, kxBusy = 0, kxEmpty = 0,
               kxRead = 0, kxCopy = 0;
        void ReportRuns(const std::vector<Run>& runs) override {
            ConsoleReporter::ReportRuns(runs);
            for (const Run& r : runs) {
                auto it = r.counters.find("lines_per_second");
                if (it == r.counters.end()) continue;
                const std::string name = r.benchmark_name().substr(0, r.benchmark_name().find('/'));
                if (name == "BM_ReadBlockDMA") read = it->second;
                if (name == "BM_ReadBlockDMA_ReadBuffer") direct = it->second;
                if (name == "BM_ReadBlockDMA_MemcpyBaseline") copy = it->second;
                if (name == "BM_KXAcqReadBlockDMA") kxRead = it->second;
                if (name == "BM_KXAcqReadBlockDMA_MemcpyBaseline") kxCopy = it->second;
                if (name == "BM_InterruptWork_BusyRejectTable") busy = it->second;
                if (name == "BM_InterruptWork_EmptyRejectTableBaseline") empty = it->second;
                if (name == "BM_KXAcqInterruptWork_BusyRejectTable") kxBusy = it->second;
                if (name == "BM_KXAcqInterruptWork_EmptyRejectTableBaseline") kxEmpty = it->second;
            }
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("ReadBlockDMA: %.0f lines/s = %.1f x the fastest line rate (needed 10), %.3f x a "
                "plain copy\n",
                reporter.read, reporter.read / kFastestLinesPerSecond,
                reporter.copy ? reporter.read / reporter.copy : 0);
    std::printf("ReadBlockDMA into a read buffer: %.0f lines/s = %.1f x the fastest line rate "
                "(needed 10), %.3f x a plain copy\n",
                reporter.direct, reporter.direct / kFastestLinesPerSecond,
                reporter.copy ? reporter.direct / reporter.copy : 0);
    std::printf("KXAcqWdm ReadBlockDMA: %.0f lines/s = %.1f x the fastest line rate (needed 10), "
                "%.3f x a plain copy\n",
                reporter.kxRead, reporter.kxRead / kFastestLinesPerSecond,
                reporter.kxCopy ? reporter.kxRead / reporter.kxCopy : 0);
    std::printf("Interrupt work, busy reject table: %.0f lines/s = %.1f x the fastest line rate "
                "(needed 50), "
                "%.2f x an empty table\n",
                reporter.busy, reporter.busy / kFastestLinesPerSecond,
                reporter.empty ? reporter.busy / reporter.empty : 0);
    std::printf(
            "KXAcqWdm interrupt work, busy reject table: %.0f lines/s = %.1f x the fastest line "
            "rate (needed 50), %.2f x an empty table\n",
            reporter.kxBusy, reporter.kxBusy / kFastestLinesPerSecond,
            reporter.kxEmpty ? reporter.kxBusy / reporter.kxEmpty : 0);
    benchmark::Shutdown();
    return 0;
}
