// The KY GigE detector's read path on 2048-pixel dual-energy lines (4096 pixels in two boxes,
// the second mirrored): one frame of 32 lines handed to its image sink and read back by
// ReadLines, beside plain copies of the same bytes with cv::flip for the mirrored box
// (counter vs_plain); lines_per_s, and x_line_rate: lines per second over the fastest line
// rate (one line per 100 µs), which must be 50 or more. Then the mirror alone beside
// cv::flip of the same box (vs_flip). Then the USB detector's mirror of a frame into its ring
// beside cv::flip, and the USB detector line's ReadLines of 100 lines of two 2048-pixel
// detectors (x_line_rate as above). None allocates per block.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/detectors/KYDetectorF01.h"
#include "IOBMachine/detectors/KYDetectorF5.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "bench/support/SideBySide.h"
#include "simulators/kygige/KyGigeSim.h"
#include "simulators/kyusb/KyUsbSim.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kPixels = 4096;  // 2048 pixels of two energies
constexpr int kBoxes = 2;
constexpr int kLines = 32;
constexpr int kBox = kPixels / kBoxes;
constexpr double kFastestLinesPerSecond = 10000.0;  // a line every 100 µs

std::string Loopback(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.63.%d.%d", getpid() % 250 + 1, n);
    return text;
}

std::vector<uint16_t> Frame() {
    std::vector<uint16_t> frame(size_t(kPixels) * kLines);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t(i * 2654435761u >> 9);
    return frame;
}

void BM_KYReadLines(benchmark::State& state) {
    sim::KyGigeSim sim(Loopback(1), "F01-B", kPixels);
    setenv("TESSARO_QUARN_HOSTS", "192.168.1.20", 1);
    setenv("TESSARO_QUARN_MAP", ("192.168.1.20=" + Loopback(2)).c_str(), 1);
    setenv("TESSARO_QUARN_SEARCH", sim.Search().c_str(), 1);
    KYDetectorF01 detector;
    // Discovery is over UDP: a loaded machine may miss an answer, so it gets three tries.
    bool opened = false;
    for (int attempt = 0; attempt < 3 && sim.Started() && !opened; ++attempt)
        opened = detector.Open(nullptr, kPixels, kBoxes);
    if (!opened) {
        state.SkipWithError("the simulated detector did not open");
        return;
    }
    detector.SetDetectorOrientation(0b10);
    if (detector.StartDMA() != 0) {
        state.SkipWithError("the simulated detector did not start");
        return;
    }
    std::vector<uint16_t> frameData = Frame();
    XFrame frame;
    frame.lineCount = kLines;
    frame.dataSize = frameData.size() * 2;
    frame.data = reinterpret_cast<uint8_t*>(frameData.data());
    const size_t blockBytes = frame.dataSize + 4 * kLines;
    std::vector<uint16_t> block(blockBytes / 2), plain(block.size());
    // The baseline's FIFO is a ring of 32 frames like the detector's, so that both copy
    // between buffers of the same placement (copy speed depends on it here).
    constexpr size_t kRingFrames = 32;
    std::vector<uint16_t> ring(frameData.size() * kRingFrames);
    size_t next = 0;
    KYF01ImgSink* sink = detector.ImageSink();
    cv::Mat plainBox(kLines, kBox, CV_16UC1, plain.data() + kBox, kPixels * 2);
    bool read = true;
    SideBySide run;
    run.Run(
            state,
            [&] {
                sink->OnFrameReady(&frame);
                uint64_t size = blockBytes;
                read = read && detector.ReadLines(block.data(), size) == 0 && size == blockBytes;
                benchmark::DoNotOptimize(block.data());
            },
            [&] {
                uint16_t* fifo = ring.data() + frameData.size() * next;
                next = (next + 1) % kRingFrames;
                std::memcpy(fifo, frameData.data(), frame.dataSize);
                std::memcpy(plain.data(), fifo, frame.dataSize);
                const cv::Mat fifoBox(kLines, kBox, CV_16UC1, fifo + kBox, kPixels * 2);
                cv::flip(fifoBox, plainBox, 1);
                benchmark::DoNotOptimize(plain.data());
            });
    detector.StopDMA();
    detector.Close();
    if (!read) state.SkipWithError("ReadLines gave no block");
    if (std::memcmp(block.data(), plain.data(), frame.dataSize) != 0)
        state.SkipWithError("the lines differ from the baseline's");
    run.Report(state, "plain", true);
    const double linesPerSecond =
            run.oursSeconds > 0 ? double(state.iterations()) * kLines / run.oursSeconds : 0.0;
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["x_line_rate"] = linesPerSecond / kFastestLinesPerSecond;
}
BENCHMARK(BM_KYReadLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_KYMirror(benchmark::State& state) {
    const std::vector<uint16_t> frame = Frame();
    std::vector<uint16_t> ours = frame, theirs = frame;
    const cv::Mat source(kLines, kBox, CV_16UC1, const_cast<uint16_t*>(frame.data()) + kBox,
                         kPixels * 2);
    cv::Mat flipped(kLines, kBox, CV_16UC1, theirs.data() + kBox, kPixels * 2);
    SideBySide run;
    run.Run(
            state,
            [&] {
                MirrorKYBoxes(ours.data(), kPixels, kBoxes, 0b10, kLines, ours.size() * 2);
                benchmark::DoNotOptimize(ours.data());
            },
            [&] {
                cv::flip(source, flipped, 1);
                benchmark::DoNotOptimize(theirs.data());
            });
    // An even number of mirrors gives the frame back; an odd one, OpenCV's.
    if (std::memcmp(ours.data(), state.iterations() % 2 ? theirs.data() : frame.data(),
                    ours.size() * 2) != 0)
        state.SkipWithError("the mirror differs from cv::flip");
    run.Report(state, "flip", true);
}
BENCHMARK(BM_KYMirror)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The USB detector's mirror, as its frames of 100 lines of 2048 pixels go into the ring
// (each value also times 4), beside cv::flip of the same frame (vs_flip).
void BM_KYF5Mirror(benchmark::State& state) {
    constexpr int kWidth = 2048, kRows = 100;
    std::vector<uint16_t> frame(size_t(kWidth) * kRows), ours(frame.size()), theirs(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = uint16_t((i * 2654435761u >> 9) & 0x3FFF);
    const cv::Mat source(kRows, kWidth, CV_16UC1, frame.data());
    cv::Mat flipped(kRows, kWidth, CV_16UC1, theirs.data());
    SideBySide run;
    run.Run(
            state,
            [&] {
                for (int r = 0; r < kRows; ++r)
                    CopyKYLine(frame.data() + size_t(r) * kWidth, ours.data() + size_t(r) * kWidth,
                               kWidth, true);
                benchmark::DoNotOptimize(ours.data());
            },
            [&] {
                cv::flip(source, flipped, 1);
                benchmark::DoNotOptimize(theirs.data());
            });
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i] != uint16_t(theirs[i] << 2)) {
            state.SkipWithError("the mirror differs from cv::flip");
            break;
        }
    run.Report(state, "flip", true);
}
BENCHMARK(BM_KYF5Mirror)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The USB detector line of two detectors of 2048 pixels (one mirrored): ReadLines of 100
// lines, once the library's threads have put them into the rings (not timed), beside plain
// copies of as many lines and words (vs_plain).
void BM_KYF5ReadLines(benchmark::State& state) {
    constexpr int kDetectorPixels = 2048, kDetectors = 2, kBlockLines = 100;
    testsupport::ScratchFolder runtime("kyusbbench");
    setenv("TESSARO_RUNTIME_DIR", runtime.Path().c_str(), 1);
    std::vector<std::unique_ptr<sim::KyUsbSim>> sims;
    for (int i = 0; i < kDetectors; ++i) {
        char usbSerial[8], serial[8];
        std::snprintf(usbSerial, sizeof usbSerial, "P%d", i);
        std::snprintf(serial, sizeof serial, "S%d", i);
        sims.push_back(std::make_unique<sim::KyUsbSim>(usbSerial, serial, kDetectorPixels));
        if (!sims.back()->Plug()) {
            state.SkipWithError("the simulated detectors could not be plugged");
            return;
        }
    }
    dettest::StampBoard board;
    KYDetectorF5 detector;
    detector.SetDetectorSerials({L"S0", L"S1"}, 0b10);
    const bool opened = detector.Open(&board, kDetectors * kDetectorPixels, kDetectors);
    detector.SetLineTime(100);  // the fastest line rate
    if (!opened || detector.StartDMA() != 0) {
        state.SkipWithError("the simulated detectors did not start");
        return;
    }
    constexpr size_t kLinePixels = size_t(kDetectors) * kDetectorPixels;
    const uint64_t blockBytes = uint64_t(kBlockLines) * (kLinePixels * 2 + 4);
    std::vector<uint16_t> block(blockBytes / 2), plain(block.size());
    std::vector<uint16_t> rings(kLinePixels * 1000);
    size_t next = 0;
    auto linesWaiting = [&] {
        int n = kBlockLines;
        for (int k = 0; k < kDetectors; ++k)
            n = std::min(n, KYDetectorF5::UnitAt(k)->LinesInRing());
        return n;
    };
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    uint64_t allocations = 0;
    uint64_t linesRead = 0;
    for (auto _ : state) {
        for (auto& s : sims) s->QueueLines(kBlockLines);
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (linesWaiting() < kBlockLines && Clock::now() < end) std::this_thread::yield();
        // The library's threads go on beside: only this thread's allocations are ReadLines'.
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        uint64_t size = blockBytes;
        // Lines a loaded machine lost on the simulated bus are made up by skipping: the block
        // may come shorter then.
        if (detector.ReadLines(block.data(), size) == 0) linesRead += size / (kLinePixels * 2 + 4);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        benchmark::DoNotOptimize(block.data());
        t0 = Clock::now();
        for (int j = 0; j < kBlockLines; ++j) {
            for (int k = 0; k < kDetectors; ++k) {
                const uint16_t* line = rings.data() + (next + size_t(k) * 500) % 1000 * kLinePixels;
                std::memcpy(plain.data() + j * kLinePixels + size_t(k) * kDetectorPixels, line,
                            kDetectorPixels * 2);
            }
            next = (next + 1) % 1000;
        }
        for (int j = 0; j < kBlockLines; ++j)
            reinterpret_cast<uint32_t*>(plain.data() + kBlockLines * kLinePixels)[j] = uint32_t(j);
        benchmark::DoNotOptimize(plain.data());
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        ours += s;
        state.SetIterationTime(s);
    }
    detector.StopDMA();
    detector.Close();
    for (auto& s : sims) s->Unplug();
    unsetenv("TESSARO_RUNTIME_DIR");
    if (linesRead == 0) state.SkipWithError("ReadLines gave no lines");
    const double iterations = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["plain_us"] = peer / iterations * 1e6;
    state.counters["vs_plain"] = peer > 0 ? ours / peer : 0.0;
    ReportHeapAllocations(state, allocations);
    const double linesPerSecond = ours > 0 ? double(linesRead) / ours : 0.0;
    state.counters["lines_per_s"] = linesPerSecond;
    state.counters["x_line_rate"] = linesPerSecond / kFastestLinesPerSecond;
}
BENCHMARK(BM_KYF5ReadLines)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
