// The USB and networked detectors' merge of 256 lines of 2048 dual-energy pixels (with their
// module header words) from filled box buffers, beside memcpy of the same bytes, counted
// against 50 times the fastest line rate (one line per 100 µs), and the KL detector's
// rearrangement of an SDK block the same way; the KY detector's reversal
// and scaling of 2048 diodes beside cv::flip plus cv::multiply. No allocation per block.
// The detector library's read-out of a full ring (511 lines of 2112 values from the simulated
// board) beside memcpy of the same bytes, no allocation per line.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "IOBMachine/detectors/KLDetector.h"
#include "IOBMachine/detectors/KYDetector.h"
#include "IOBMachine/detectors/QDDetector.h"
#include "bench/support/SideBySide.h"
#include "detectors/Mirvel/Mirvel.h"
#include "simulators/usbboard/UsbBoardSim.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kLines = 256;
constexpr double kFastestLinesPerSecond = 10000.0;

void Rate(benchmark::State& state) {
    state.counters["lines_per_s"] =
            benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}

// Four boxes of eight dual-energy modules (544 words): 2176 values per merged line.
class BenchQD : public QDDetector {
public:
    BenchQD() {
        foundCount_ = 4;
        energyMode_ = 1;
        for (int j = 0; j < 4; ++j) {
            BoxRecord& b = boxes_[j];
            b.slot = j;
            b.words = 544;
            b.stride = 545;
            b.buffer.assign(static_cast<size_t>(kBufferLines) * b.stride, 0);
            for (size_t i = 0; i < b.buffer.size(); ++i)
                b.buffer[i] = static_cast<uint16_t>((i * 7) & 0x3FFF);
        }
    }
    void Refill() {
        for (int j = 0; j < 4; ++j) boxes_[j].bufferedLines = kLines;
    }
};

// One box of 32 modules of 68 at 0.8 mm: 2048 pixels and 128 header words.
class BenchPellon : public PellonDetector {
public:
    BenchPellon() {
        foundCount_ = 1;
        started_ = true;
        energyMode_ = 1;
        BoxRecord& b = boxes_[0];
        b.words = b.stride = 2176;
        b.pitch = 0.8f;
        b.headerWords = 128;
        b.buffer.assign(static_cast<size_t>(kBufferLines) * b.stride, 0);
        for (size_t i = 0; i < b.buffer.size(); ++i) b.buffer[i] = static_cast<uint16_t>(i * 3);
    }
    void Refill() { boxes_[0].bufferedLines = kLines; }
};

// One read of `bytes` bytes of lines beside memcpy of as many bytes.
template <class Read>
void Beside(benchmark::State& state, size_t bytes, Read read) {
    std::vector<uint16_t> copy(bytes / 2), source(bytes / 2, 7);
    SideBySide run;
    run.Run(state, read, [&] {
        std::memcpy(copy.data(), source.data(), bytes);
        benchmark::DoNotOptimize(copy.data());
    });
    run.Report(state, "memcpy", true);
    Rate(state);
    const double seconds = run.oursSeconds > 0 ? run.oursSeconds : 1e-12;
    state.counters["x_fastest_rate"] =
            double(state.iterations()) * kLines / seconds / kFastestLinesPerSecond;
}

template <class D>
void ReadBeside(benchmark::State& state, D& detector, int values) {
    const size_t bytes = static_cast<size_t>(kLines) * (values + 2) * 2;
    std::vector<uint16_t> block(bytes / 2);
    Beside(state, bytes, [&] {
        detector.Refill();
        uint64_t size = bytes;
        detector.ReadLines(block.data(), size);
        if (size != bytes) state.SkipWithError("short read");
        benchmark::DoNotOptimize(block.data());
    });
}

void BM_QDReadLines(benchmark::State& state) {
    BenchQD detector;
    ReadBeside(state, detector, 2176);
}
BENCHMARK(BM_QDReadLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PellonReadLines(benchmark::State& state) {
    BenchPellon detector;
    ReadBeside(state, detector, 2176);
}
BENCHMARK(BM_PellonReadLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The KL902's rearrangement of a filled SDK block of 256 lines (a status unit and 16 boards of
// 129 words) into 2048 dual-energy pixels, reversed by pairs, with the line words.
class BenchKL : public KLDetector902 {
public:
    BenchKL() : KLDetector902(16, kLines, true) {
        energyMode_ = 1;
        sdk_.resize(static_cast<size_t>(kLines) * 17 * 129);
        for (size_t i = 0; i < sdk_.size(); ++i) sdk_[i] = static_cast<uint16_t>((i * 5) & 0x3FFF);
    }
    void Read(uint16_t* block) {
        Rearrange(reinterpret_cast<const uint8_t*>(sdk_.data()), block);
        Finish(block);
    }

private:
    std::vector<uint16_t> sdk_;
};

void BM_KLReadLines(benchmark::State& state) {
    BenchKL detector;
    std::vector<uint16_t> block(detector.BlockBytes() / 2);
    Beside(state, detector.BlockBytes(), [&] {
        detector.Read(block.data());
        benchmark::DoNotOptimize(block.data());
    });
}
BENCHMARK(BM_KLReadLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

// 128 lines of 2048 diodes reversed and multiplied by 4, in place, beside the same on a copy
// through cv::flip (around the vertical axis) and cv::multiply.
void BM_KYReverse(benchmark::State& state) {
    constexpr int kDiodes = 2048, kRows = 128;
    std::vector<uint16_t> lines(static_cast<size_t>(kRows) * kDiodes);
    for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint16_t>(i & 0x3FFF);
    const std::vector<uint16_t> original = lines;
    cv::setNumThreads(1);
    const cv::Mat in(kRows, kDiodes, CV_16UC1, const_cast<uint16_t*>(original.data()));
    cv::Mat flipped(kRows, kDiodes, CV_16UC1), scaled(kRows, kDiodes, CV_16UC1);
    SideBySide run;
    bool same = true;
    run.Run(
            state,
            [&] {
                for (int r = 0; r < kRows; ++r)
                    KYDetector::ReverseAndScale(lines.data() + static_cast<size_t>(r) * kDiodes,
                                                kDiodes);
                benchmark::DoNotOptimize(lines.data());
            },
            [&] {
                cv::flip(in, flipped, 1);
                cv::multiply(flipped, 4, scaled);
                benchmark::DoNotOptimize(scaled.data);
            });
    // One more pass from the original lines gives OpenCV's result.
    lines = original;
    for (int r = 0; r < kRows; ++r)
        KYDetector::ReverseAndScale(lines.data() + static_cast<size_t>(r) * kDiodes, kDiodes);
    same = std::memcmp(lines.data(), scaled.data, lines.size() * 2) == 0;
    if (!same) state.SkipWithError("lines differ");
    run.Report(state, "opencv", true);
}
BENCHMARK(BM_KYReverse)->UseManualTime()->Unit(benchmark::kMicrosecond);

// A board of 33 modules of 64 diodes (2112, the longest line) with 511 lines waiting; each
// iteration reads them all out (begin, 511 lines, no end, so the next one finds them again).
void BM_MirvelReadOut(benchmark::State& state) {
    constexpr int kValues = 2112, kRing = 511;
    const std::string runtime =
            (std::filesystem::temp_directory_path() / ("bench-mirvel-" + std::to_string(getpid())))
                    .string();
    std::filesystem::create_directories(runtime);
    setenv("TESSARO_RUNTIME_DIR", runtime.c_str(), 1);
    {
        sim::UsbBoardSim board({1, 33, 64, 0, 3});
        MIRVA_HANDLE h = board.Plug() ? MIRVA_OpenEx("USB") : nullptr;
        int32_t count = 0;
        if (h) {
            board.QueueLines(kRing);
            for (int i = 0; i < 2000 && count != kRing; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                MIRVA_BeginLineReadOut(h, 0, &count);
            }
        }
        if (count != kRing) {
            state.SkipWithError("the board's lines did not arrive");
        } else {
            const size_t bytes = size_t(kRing) * kValues * 2;
            std::vector<uint16_t> block(bytes / 2), copy(bytes / 2), source(bytes / 2, 7);
            bool whole = true;
            // The board's read thread goes on waiting for lines beside: only this thread's
            // allocations are the read-out's.
            uint64_t allocations = 0;
            SideBySide run;
            run.Run(
                    state,
                    [&] {
                        const uint64_t before = ThreadHeapAllocations();
                        int32_t n = 0;
                        MIRVA_BeginLineReadOut(h, 0, &n);
                        uint16_t* line = block.data();
                        for (int i = 0; i < n; ++i, line += kValues)
                            whole = MIRVA_ReadNextLine(h, 0, line) == (i + 1 < n ? 1 : 0) && whole;
                        benchmark::DoNotOptimize(block.data());
                        allocations += ThreadHeapAllocations() - before;
                    },
                    [&] {
                        std::memcpy(copy.data(), source.data(), bytes);
                        benchmark::DoNotOptimize(copy.data());
                    });
            if (!whole || block[size_t(kRing - 1) * kValues] != kRing - 1)
                state.SkipWithError("lines differ");
            run.allocations = 0;
            run.Report(state, "memcpy", false);
            state.counters.erase("allocs_per_op");
            ReportHeapAllocations(state, allocations);
            state.counters["lines_per_s"] = benchmark::Counter(double(state.iterations()) * kRing,
                                                               benchmark::Counter::kIsRate);
        }
        if (h) MIRVA_Close(h);
    }
    std::filesystem::remove_all(runtime);
}
BENCHMARK(BM_MirvelReadOut)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
