// Writing and reading a 2048 x 4000 two-layer image file, against plain zlib on the same
// bytes at the same level. Counter "vs_zlib": time of the file operation / time of zlib
// alone, measured interleaved in the same run (1.0 = no cost beyond the compression).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "Base/Trace.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 4000;
constexpr size_t kLayerBytes = size_t(kWidth) * kHeight * 2;

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// An X-ray-like picture: a bright belt, darker products, detector noise.
void Paint(uint16_t* low, uint16_t* high) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-150, 150);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int v = 60000 - x / 4;
            const int dx = (x % 512) - 256, dy = (y % 700) - 350;
            if (dx * dx + dy * dy < 200 * 200) v -= 20000 + (dx * dx + dy * dy) / 8;
            v = std::clamp(v + noise(rng), 0, 65535);
            low[size_t(y) * kWidth + x] = uint16_t(v);
            high[size_t(y) * kWidth + x] = uint16_t(65535 - (65535 - v) * 7 / 10 + noise(rng) / 2);
        }
    }
}

KQFFile& Image() {
    static KQFFile file;
    static bool made = false;
    if (!made) {
        file.Create(kWidth, kHeight, L"Bench", L"Product", nullptr, nullptr, true, true, true,
                    nullptr, nullptr, 0, 0, 0, 1200, false, false);
        Paint(file.GetLayer(KQF_LAYER1, 0), file.GetLayer(KQF_LAYER2, 0));
        made = true;
    }
    return file;
}

std::filesystem::path BenchFile() {
    return std::filesystem::temp_directory_path() / "tessaro_bench_imagefile.kqf";
}

// Plain zlib on the same two layers at the same level.
struct Zlib {
    std::vector<uint8_t> out[2];
    uLongf length[2] = {};
    std::vector<uint8_t> back;
    void Compress(const KQFFile& f) {
        for (int l = 0; l < 2; ++l) {
            out[l].resize(kLayerBytes);
            length[l] = kLayerBytes;
            compress2(out[l].data(), &length[l], reinterpret_cast<const Bytef*>(f.GetLayer(l, 0)),
                      kLayerBytes, Z_DEFAULT_COMPRESSION);
        }
    }
    void Uncompress() {
        back.resize(kLayerBytes);
        for (int l = 0; l < 2; ++l) {
            uLongf n = kLayerBytes;
            uncompress(back.data(), &n, out[l].data(), length[l]);
        }
    }
};

void Report(benchmark::State& state, double fileSeconds, double zlibSeconds, size_t stored) {
    state.counters["vs_zlib"] = fileSeconds / zlibSeconds;
    state.counters["stored_ratio"] = double(stored) / double(2 * kLayerBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kLayerBytes));
}

void BM_SaveToMemory(benchmark::State& state) {
    KQFFile& f = Image();
    Zlib zlib;
    std::vector<uint8_t> stream;
    double fileSeconds = 0, zlibSeconds = 0;
    size_t length = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        size_t need = 0;
        f.SaveToMemory(nullptr, need);
        if (stream.size() < need) stream.resize(need);
        length = stream.size();
        f.SaveToMemory(stream.data(), length);
        fileSeconds += Seconds(t0);
        state.PauseTiming();
        const auto t1 = Clock::now();
        zlib.Compress(f);
        zlibSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    Report(state, fileSeconds, zlibSeconds, length);
}

void BM_SaveFile(benchmark::State& state) {
    KQFFile& f = Image();
    Zlib zlib;
    const std::wstring path = plat::Utf8ToWide(BenchFile().string());
    double fileSeconds = 0, zlibSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        if (f.Save(path) != 0) state.SkipWithError("Save failed");
        fileSeconds += Seconds(t0);
        state.PauseTiming();
        const auto t1 = Clock::now();
        zlib.Compress(f);
        zlibSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    Report(state, fileSeconds, zlibSeconds, size_t(std::filesystem::file_size(BenchFile())));
}

void BM_LoadFile(benchmark::State& state) {
    KQFFile& f = Image();
    const std::wstring path = plat::Utf8ToWide(BenchFile().string());
    if (f.Save(path) != 0) {
        state.SkipWithError("Save failed");
        return;
    }
    Zlib zlib;
    zlib.Compress(f);
    double fileSeconds = 0, zlibSeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        KQFFile in;
        if (in.Load(path) != 0) state.SkipWithError("Load failed");
        fileSeconds += Seconds(t0);
        state.PauseTiming();
        const auto t1 = Clock::now();
        zlib.Uncompress();
        zlibSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    Report(state, fileSeconds, zlibSeconds, size_t(std::filesystem::file_size(BenchFile())));
    std::filesystem::remove(BenchFile());
}

BENCHMARK(BM_SaveToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
