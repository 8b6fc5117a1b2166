// Writing and reading two-layer image files, against plain zlib on the same bytes at the
// same level. Counter "vs_zlib": time of the file operation / time of zlib's, measured
// interleaved in the same run: in memory zlib alone (1.0 = no cost beyond the compression),
// to a file zlib's layers written and synced as Save writes its file. Loads are compared
// with the whole file read and both layers inflated, at 2048 x 4000 and 4096 x 8000.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include "Base/Trace.h"
#include "bench/support/SideBySide.h"
#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kWidth = 2048;
constexpr int kHeight = 4000;
constexpr size_t kLayerBytes = size_t(kWidth) * kHeight * 2;

// An X-ray-like picture: a bright belt, darker products, detector noise.
void Paint(uint16_t* low, uint16_t* high, int width = kWidth, int height = kHeight) {
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> noise(-150, 150);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int v = 60000 - x / 4;
            const int dx = (x % 512) - 256, dy = (y % 700) - 350;
            if (dx * dx + dy * dy < 200 * 200) v -= 20000 + (dx * dx + dy * dy) / 8;
            v = std::clamp(v + noise(rng), 0, 65535);
            low[size_t(y) * width + x] = uint16_t(v);
            high[size_t(y) * width + x] = uint16_t(65535 - (65535 - v) * 7 / 10 + noise(rng) / 2);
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

void ReportStored(benchmark::State& state, size_t stored) {
    state.counters["stored_ratio"] = double(stored) / double(2 * kLayerBytes);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kLayerBytes));
}

void BM_SaveToMemory(benchmark::State& state) {
    KQFFile& f = Image();
    Zlib zlib;
    std::vector<uint8_t> stream;
    size_t length = 0;
    size_t need = 0;
    f.SaveToMemory(nullptr, need);
    stream.resize(need);  // the caller's buffer, sized once
    SideBySide run;
    run.Run(
            state,
            [&] {
                size_t asked = 0;
                f.SaveToMemory(nullptr, asked);
                length = stream.size();
                f.SaveToMemory(stream.data(), length);
            },
            [&] { zlib.Compress(f); });
    ReportStored(state, length);
    run.Report(state, "zlib", false);
}

// Save writes a new file beside the target, syncs it, moves it over the target and syncs the
// folder; zlib's two compressed layers go to a file of their own the same way. Save besides
// makes the preview and writes the headers and the text block.
void BM_SaveFile(benchmark::State& state) {
    KQFFile& f = Image();
    Zlib zlib;
    const std::wstring path = plat::Utf8ToWide(BenchFile().string());
    const std::filesystem::path folder = BenchFile().parent_path();
    const std::string peerPath = (folder / "tessaro_bench_imagefile_zlib.bin").string();
    const std::string peerTemp = peerPath + ".new";
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    bool ok = true, peerOk = true;
    SideBySide run;
    run.Run(
            state, [&] { ok = ok && f.Save(path) == 0; },
            [&] {
                zlib.Compress(f);
                std::FILE* out = std::fopen(peerTemp.c_str(), "wb");
                if (!out) {
                    peerOk = false;
                    return;
                }
                for (int l = 0; l < 2; ++l) {
                    const int32_t n = int32_t(zlib.length[l]);
                    std::fwrite(&n, sizeof n, 1, out);
                    std::fwrite(zlib.out[l].data(), 1, zlib.length[l], out);
                }
                peerOk = std::fclose(out) == 0 && peerOk;
                const int file = open(peerTemp.c_str(), O_RDONLY);
                peerOk = file >= 0 && fsync(file) == 0 && peerOk;
                if (file >= 0) close(file);
                peerOk = std::rename(peerTemp.c_str(), peerPath.c_str()) == 0 && peerOk;
                if (folderFd >= 0) fsync(folderFd);
            });
    if (folderFd >= 0) close(folderFd);
    if (!ok) state.SkipWithError("Save failed");
    if (!peerOk) state.SkipWithError("writing zlib's file failed");
    ReportStored(state, size_t(std::filesystem::file_size(BenchFile())));
    run.Report(state, "zlib", false);
    std::filesystem::remove(BenchFile());
    std::filesystem::remove(peerPath);
}

// A file of the given size saved once, in the temporary folder.
std::wstring SavedFile(int width, int height) {
    const std::filesystem::path path =
            std::filesystem::temp_directory_path() /
            ("tessaro_bench_load_" + std::to_string(width) + "x" + std::to_string(height) + ".kqf");
    KQFFile f;
    f.Create(width, height, L"Bench", L"Product", nullptr, nullptr, true, true, true, nullptr,
             nullptr, 0, 0, 0, 1200, false, false);
    Paint(f.GetLayer(KQF_LAYER1, 0), f.GetLayer(KQF_LAYER2, 0), width, height);
    const std::wstring wide = plat::Utf8ToWide(path.string());
    return f.Save(wide) == 0 ? wide : std::wstring();
}

// The plain way to the same pixels: the whole file read into memory, both layer streams
// inflated; buffers kept from one run to the next.
struct PlainLoad {
    std::string path;
    int64_t streamAt[2] = {};
    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels[2];
    bool Prepare(const KQFFile& loaded, const std::wstring& widePath) {
        path = plat::WideToUtf8(widePath);
        const KQFHeader& h = loaded.GetHeader();
        streamAt[0] = int64_t(KQF_HEADER_SIZE) + h.layer1Offset + KQF_BLOCK_HEADER_SIZE;
        streamAt[1] = int64_t(KQF_HEADER_SIZE) + h.layer2Offset + KQF_BLOCK_HEADER_SIZE;
        for (int l = 0; l < 2; ++l) pixels[l].resize(size_t(loaded.GetBlockHeader(l, 0).dataSize));
        return Run();
    }
    bool Run() {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::fseek(f, 0, SEEK_END);
        file.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        const bool read = std::fread(file.data(), 1, file.size(), f) == file.size();
        std::fclose(f);
        if (!read) return false;
        for (int l = 0; l < 2; ++l) {
            int32_t packed = 0;
            std::memcpy(&packed, file.data() + streamAt[l], sizeof packed);
            uLongf n = uLongf(pixels[l].size());
            if (uncompress(pixels[l].data(), &n, file.data() + streamAt[l] + 4, uLong(packed)) !=
                Z_OK)
                return false;
        }
        return true;
    }
};

// Loads of one file after another (the same file here) into a fresh object each time, as a
// viewer stepping through a sequence does, against PlainLoad. Args: width, height.
void BM_LoadFile(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const std::wstring path = SavedFile(width, height);
    PlainLoad plain;
    {
        KQFFile first;
        if (path.empty() || first.Load(path) != 0 || !plain.Prepare(first, path) ||
            std::memcmp(first.GetLayer(KQF_LAYER2, 0), plain.pixels[1].data(),
                        plain.pixels[1].size()) != 0) {
            state.SkipWithError("the file could not be written or read");
            return;
        }
    }
    bool ok = true;
    SideBySide run;
    run.Run(
            state,
            [&] {
                KQFFile in;
                ok = ok && in.Load(path) == 0;
                benchmark::DoNotOptimize(in.GetLayer(KQF_LAYER1, 0));
            },
            [&] { ok = ok && plain.Run(); });
    if (!ok) state.SkipWithError("a load failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plain.pixels[0].size()) * 2);
    run.Report(state, "zlib", false);
    std::filesystem::remove(plat::WideToUtf8(path));
}

BENCHMARK(BM_SaveToMemory)->UseManualTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveFile)->UseManualTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadFile)
        ->ArgNames({"width", "height"})
        ->Args({2048, 4000})
        ->Args({4096, 8000})
        ->UseManualTime()
        ->MinTime(2.0)
        ->Unit(benchmark::kMillisecond);

}  // namespace
