// The material library as the program calls it: loaded by name, bound by ordinal, on a
// 2048 x 1000 dual-energy image. Each benchmark times a plain baseline on the same data in
// the same run, interleaved; counter "vs_baseline" = library time / baseline time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "DK01/Ordinals.h"
#include "DK01/tests/SmoothByDefinition.h"
#include "bench/support/HeapCount.h"
#include "platform/module/Module.h"

namespace {

constexpr int kWidth = 2048;
constexpr int kLines = 1000;
// 64-bit on purpose: the byte counts and the iteration totals multiply this 2,048,000, and an int
// would overflow after about 1,048 iterations.
constexpr int64_t kPixels = int64_t{kWidth} * kLines;

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Reference curves: acrylic close above the diagonal, iron well above it.
double AcrylEntry(int i) { return 16.0 * i + 400.0 + i * 0.8; }
// The gap to the acrylic curve is 1600 + 3.2 * i, so it is positive at every index and
// PlainTables::Checked can divide by it.
double FeEntry(int i) { return 16.0 * i + 2000.0 + i * 4.0; }

struct Library {
    plat::HMODULE module = nullptr;
    dk01::MatImageFn matImage = nullptr, matImageChecked = nullptr;
    dk01::SmoothMasked7x7Fn smooth = nullptr;
    dk01::CleanMatImageFn clean = nullptr;
    dk01::GetValueFn hiFactor = nullptr;
};

// The first call loads the module, binds the functions and feeds it the tables; later calls return
// the same object. Benchmarks call it ahead of their loops, so none of that is timed.
const Library& Lib() {
    static const Library lib = [] {
        Library l;
        l.module = plat::LoadLibrary(L"DK01.dll");
        if (!l.module) {
            std::fprintf(stderr, "DK01 not loaded: %s\n", plat::ModuleErrorText().c_str());
            std::exit(1);
        }
        // The casts below are unchecked: a wrong ordinal or function type still compiles and then
        // calls through the wrong signature.
        auto at = [&](uint32_t k) { return plat::GetProcByOrdinal(l.module, k); };
        reinterpret_cast<dk01::SetCallbacksFn>(at(4))(nullptr, nullptr);
        l.matImage = reinterpret_cast<dk01::MatImageFn>(at(3));
        l.matImageChecked = reinterpret_cast<dk01::MatImageFn>(at(6));
        l.smooth = reinterpret_cast<dk01::SmoothMasked7x7Fn>(at(5));
        l.clean = reinterpret_cast<dk01::CleanMatImageFn>(at(7));
        l.hiFactor = reinterpret_cast<dk01::GetValueFn>(at(16));

        const auto dir = std::filesystem::temp_directory_path() / "tessaro_bench_dk01";
        std::filesystem::create_directories(dir);
        std::vector<double> a(4096), f(4096);
        for (int i = 0; i < 4096; ++i) a[i] = AcrylEntry(i), f[i] = FeEntry(i);
        // Each table goes out as 4096 raw doubles, 32,768 bytes without a header. Binary mode
        // matters, since text mode may alter bytes on some platforms.
        for (auto [name, t] : {std::pair{"Acryl.lut", &a}, std::pair{"Fe.lut", &f}}) {
            FILE* out = std::fopen((dir / name).c_str(), "wb");
            std::fwrite(t->data(), sizeof(double), 4096, out);
            std::fclose(out);
        }
        // Must follow the fclose calls, which flush the files. The library gets the same curve
        // formulas as PlainTables, which is what makes an exact comparison of the results
        // possible.
        reinterpret_cast<dk01::LoadMatTablesFn>(at(1))(dir.wstring());
        return l;
    }();
    return lib;
}

// Belt, products of two materials, detector noise, a few dead pixels.
struct Images {
    std::vector<uint16_t> low, high, mask;
    Images() : low(kPixels), high(kPixels), mask(kPixels) {
        // The fixed seed gives every run the same image, so timings of different runs stay
        // comparable.
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> noise(-200, 200);
        for (int y = 0; y < kLines; ++y)
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = size_t(y) * kWidth + x;
                // Tiles of 400 x 300 pixels, each with a disc of radius 120 at its centre. The
                // tile starting at column 2000 is cut off before its disc begins, so five discs
                // stand side by side.
                const int dx = (x % 400) - 200, dy = (y % 300) - 150;
                const bool object = dx * dx + dy * dy < 120 * 120;
                int l = object ? 30000 - dx * 20 : 58000;
                l = std::clamp(l + noise(rng), 1, 65535);
                const int lc = 65535 - l;
                // 65535 - lc is just l, so the inverted high value exceeds the inverted low one by
                // the offset, give or take 50 of noise. The offset grows by 200 per tile: 600 for
                // the first disc, 1400 for the fifth.
                int h = 65535 - lc - (object ? 600 + (x / 400) * 200 : 700) + noise(rng) / 4;
                // Roughly 400 pixels of the image. The low value stays above zero, so Checked
                // answers 65004 for them.
                if (rng() % 5000 == 0) h = 0;
                low[i] = uint16_t(l);
                high[i] = uint16_t(std::clamp(h, 0, 65535));
                mask[i] = object ? 1 : 0;
            }
    }
};

const Images& Data() {
    static const Images images;
    return images;
}

// Plain per-pixel conversion with error codes, straight from the tables.
struct PlainTables {
    // The weight w falls from 1 at index 0 through 0.75 at 2048 to almost 0 at 4095.
    double a[4096], f[4096], w[4096];
    PlainTables() {
        for (int i = 0; i < 4096; ++i)
            a[i] = AcrylEntry(i), f[i] = FeEntry(i), w[i] = 1.0 - double(i) * i / 16777216.0;
    }
    // Results run from 0 to 1000 and the error codes start at 65001, so the two cannot be
    // confused. The order of the tests decides which code a pixel gets when several apply.
    uint16_t Checked(uint16_t lo, uint16_t hi) const {
        if (hi == 0) return lo == 0 ? 0 : 65004;
        if (lo == 0) return 65005;
        const int l = 65535 - lo, hc = 65535 - hi;
        // These two limits also keep the table index between 20 and 3700.
        if (l > 59200) return 65006;
        if (l < 320) return 65007;
        // Has to precede the acrylic test: that curve lies at least 400 above the diagonal, so
        // such a pixel would otherwise be reported as 65002.
        if (hc < l) return 65003;
        const int i = l >> 4;
        if (a[i] > hc) return 65002;
        if (hc > f[i]) return 65001;
        // Position between the curves in thousandths, weighted and truncated. For lo 49535 and hi
        // 45935, l is 16000, hc 19600 and i 1000; the curves give 17200 and 22000, so 500 * 0.9404
        // becomes 470. The benchmark compares exactly, so rounding or reordering here can make it
        // fail.
        return uint16_t(int((hc - a[i]) / (f[i] - a[i]) * 1000.0 * w[i]));
    }
};

// `ratio` names the baseline's counter: "vs_baseline" for the same work done plainly.
void Report(benchmark::State& state, double libSeconds, double baseSeconds, uint64_t allocations,
            const char* ratio = "vs_baseline") {
    // Both times are sums over all iterations, so their ratio needs no further division; below 1
    // the library is the faster.
    state.SetItemsProcessed(state.iterations() * kPixels);
    state.counters["Mpixels_per_s"] = double(state.iterations()) * kPixels / libSeconds / 1e6;
    state.counters[ratio] = libSeconds / baseSeconds;
    ReportHeapAllocations(state, allocations);
}

void BM_MatImageChecked(benchmark::State& state) {
    const Images& d = Data();
    const Library& lib = Lib();
    static const PlainTables plain;
    std::vector<uint16_t> out(kPixels), base(kPixels);
    double libSeconds = 0, baseSeconds = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        // The counter is read outside the clock readings, so counting adds nothing to the library
        // time, and the baseline's allocations are left out.
        const uint64_t before = HeapAllocations();
        const auto t0 = Clock::now();
        lib.matImageChecked(d.low.data(), d.high.data(), out.data(), kLines, kWidth, 0);
        benchmark::DoNotOptimize(out.data());
        libSeconds += Seconds(t0);
        allocations += HeapAllocations() - before;
        // Keeps the baseline out of the framework's own time; the sums kept here use their own
        // clock and are unaffected.
        state.PauseTiming();
        const auto t1 = Clock::now();
        for (int64_t i = 0; i < kPixels; ++i) base[i] = plain.Checked(d.low[i], d.high[i]);
        benchmark::DoNotOptimize(base.data());
        baseSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    // Inputs never change between iterations, so checking the last output once, outside the timed
    // loop, is enough.
    if (out != base) state.SkipWithError("library and baseline differ");
    Report(state, libSeconds, baseSeconds, allocations);
}
BENCHMARK(BM_MatImageChecked)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SmoothMasked7x7(benchmark::State& state) {
    const Images& d = Data();
    const Library& lib = Lib();
    std::vector<uint16_t> mask(kPixels, 1), out(kPixels), base(kPixels);
    for (int64_t i = 0; i < kPixels; ++i) mask[i] = d.mask[i] || i % 7 ? 1 : 0;
    double libSeconds = 0, baseSeconds = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        const auto t0 = Clock::now();
        // Width comes first here, while the conversion takes lines before width. Both buffers
        // start zeroed, so pixels that neither side writes compare equal.
        lib.smooth(mask.data(), d.high.data(), out.data(), kWidth, 0, 0, kWidth - 1, kLines - 1);
        benchmark::DoNotOptimize(out.data());
        libSeconds += Seconds(t0);
        allocations += HeapAllocations() - before;
        state.PauseTiming();
        const auto t1 = Clock::now();
        dk01test::SmoothByDefinition(mask.data(), d.high.data(), base.data(), kWidth, 0, 0,
                                     kWidth - 1, kLines - 1);
        benchmark::DoNotOptimize(base.data());
        baseSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    if (out != base) state.SkipWithError("library and baseline differ");
    Report(state, libSeconds, baseSeconds, allocations);
}
BENCHMARK(BM_SmoothMasked7x7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not the same work: the baseline is the two passes' memory traffic alone (code image to
// work image to output), a lower bound no cleaning can beat; counter "vs_lower_bound".
void BM_CleanMatImage(benchmark::State& state) {
    const Images& d = Data();
    const Library& lib = Lib();
    std::vector<uint16_t> codes(kPixels), work(kPixels), out(kPixels), classes(kPixels),
            copy1(kPixels), copy2(kPixels);
    // The cleaning needs a code image as input; it is made once, before the loop, and stays out of
    // the timing.
    lib.matImageChecked(d.low.data(), d.high.data(), codes.data(), kLines, kWidth, 0);
    double libSeconds = 0, baseSeconds = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        const auto t0 = Clock::now();
        lib.clean(codes.data(), work.data(), out.data(), classes.data(), kLines, kWidth, 0, kWidth,
                  false);
        benchmark::DoNotOptimize(out.data());
        libSeconds += Seconds(t0);
        allocations += HeapAllocations() - before;
        state.PauseTiming();
        const auto t1 = Clock::now();
        std::memcpy(copy1.data(), codes.data(), kPixels * 2);
        benchmark::DoNotOptimize(copy1.data());
        // Reads the first copy rather than the codes, so the second pass depends on the first as
        // in work image to output.
        std::memcpy(copy2.data(), copy1.data(), kPixels * 2);
        benchmark::DoNotOptimize(copy2.data());
        baseSeconds += Seconds(t1);
        state.ResumeTiming();
    }
    Report(state, libSeconds, baseSeconds, allocations, "vs_lower_bound");
}
BENCHMARK(BM_CleanMatImage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of any getter: a call through a function pointer that does nothing.
__attribute__((noinline)) double EmptyGetter(int32_t) { return 0.0; }

// One coefficient per channel of a line through the ordinal table, as line acquisition
// reads them, against a plain read of an array ("vs_baseline") and against an empty
// function called through a pointer ("vs_empty_call").
void BM_GetterPerCall(benchmark::State& state) {
    const Library& lib = Lib();
    static double plain[2048];
    const double* table = plain;
    // Hides where the pointer leads; otherwise the compiler could see an array that is never
    // written and replace the reads with zeros.
    benchmark::DoNotOptimize(table);
    std::vector<double> line(2048);
    dk01::GetValueFn empty = &EmptyGetter;
    // Likewise keeps the call indirect, so that its cost is really measured.
    benchmark::DoNotOptimize(empty);
    double libSeconds = 0, baseSeconds = 0, emptySeconds = 0;
    constexpr int kLinesPerRun = 64;
    // 131,072 calls per iteration, enough to make the cost of reading the clock negligible.
    constexpr int64_t kCalls = 2048 * kLinesPerRun;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = HeapAllocations();
        const auto t0 = Clock::now();
        for (int n = 0; n < kLinesPerRun; ++n) {
            for (int k = 0; k < 2048; ++k) line[k] = lib.hiFactor(k);
            // Once per line, so that the compiler cannot merge the 64 identical fills into one.
            benchmark::DoNotOptimize(line.data());
        }
        libSeconds += Seconds(t0);
        allocations += HeapAllocations() - before;
        state.PauseTiming();
        const auto t1 = Clock::now();
        for (int n = 0; n < kLinesPerRun; ++n) {
            for (int k = 0; k < 2048; ++k) line[k] = table[k];
            benchmark::DoNotOptimize(line.data());
        }
        baseSeconds += Seconds(t1);
        const auto t2 = Clock::now();
        for (int n = 0; n < kLinesPerRun; ++n) {
            for (int k = 0; k < 2048; ++k) line[k] = empty(k);
            benchmark::DoNotOptimize(line.data());
        }
        emptySeconds += Seconds(t2);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCalls);
    state.counters["vs_empty_call"] = libSeconds / emptySeconds;
    // Includes the loop and the store into the line: 262 microseconds per iteration come out as
    // about 2 ns.
    state.counters["ns_per_call"] = libSeconds * 1e9 / (double(state.iterations()) * kCalls);
    state.counters["vs_baseline"] = libSeconds / baseSeconds;
    ReportHeapAllocations(state, allocations);
}
BENCHMARK(BM_GetterPerCall)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
