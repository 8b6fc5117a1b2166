// Reading and writing a configuration file of 2000 keys.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"

// A benchmark program owns the sinks; log lines are dropped.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kSections = 20;
constexpr int kKeysPerSection = 100;  // 2000 keys

struct BenchFolder {
    std::filesystem::path dir;
    BenchFolder() {
        char tmpl[] = "/tmp/IniBench.XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        dir = tmpl;
    }
    ~BenchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::wstring Path(const char* name) const { return plat::Utf8ToWide((dir / name).string()); }
};

void Fill(IniFile& ini) {
    ini.AddFileComment(L" benchmark file");
    for (int s = 0; s < kSections; ++s) {
        const std::wstring section = L"Section" + std::to_wstring(s);
        ini.AddSectionCommentAt(ini.AddSection(section), L" keys of " + section);
        for (int k = 0; k < kKeysPerSection; ++k)
            ini.WriteFormat(section, L"Parameter" + std::to_wstring(k),
                            L"%d;%.6f;lanes\\lane%d.ini", k, k * 0.125, s);
    }
}

void BM_IniRead2000Keys(benchmark::State& state) {
    BenchFolder folder;
    const std::wstring path = folder.Path("bench.ini");
    {
        IniFile ini(path);
        Fill(ini);
        if (!ini.WriteFile()) {
            state.SkipWithError("could not write the file");
            return;
        }
    }
    for (auto _ : state) {
        IniFile ini(path);
        bool ok = ini.ReadFile();
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations() * kSections * kKeysPerSection);
}
BENCHMARK(BM_IniRead2000Keys)->Unit(benchmark::kMicrosecond);

void BM_IniWrite2000Keys(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.Path("bench.ini"));
    Fill(ini);
    for (auto _ : state) {
        bool ok = ini.WriteFile();
        if (!ok) {
            state.SkipWithError("save failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kSections * kKeysPerSection);
}
BENCHMARK(BM_IniWrite2000Keys)->Unit(benchmark::kMicrosecond);

}  // namespace
