// Reading and writing configuration files: 2,000 keys in 20 sections, and 2,000 and 20,000
// keys in one section. Reads run against inih (INIReader, which keeps every key and value)
// on the same file in the same run: the file's bytes read and decoded from UTF-16 to UTF-8,
// then parsed. Counter "vs_inih": our read / inih's.
#include <INIReader.h>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "bench/support/SideBySide.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"

// A benchmark program owns the sinks; log lines are dropped.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kSections = 20;
constexpr int kKeysPerSection = 100;  // 2000 keys, for the write

struct BenchFolder {
    testsupport::ScratchFolder scratch{"IniBench"};
    std::filesystem::path dir = scratch.Path();
    std::wstring Path(const char* name) const { return plat::Utf8ToWide((dir / name).string()); }
};

void Fill(IniFile& ini, int sections, int keysPerSection) {
    ini.AddFileComment(L" benchmark file");
    for (int s = 0; s < sections; ++s) {
        const std::wstring section = L"Section" + std::to_wstring(s);
        ini.AddSectionCommentAt(ini.AddSection(section), L" keys of " + section);
        for (int k = 0; k < keysPerSection; ++k)
            ini.WriteFormat(section, L"Parameter" + std::to_wstring(k),
                            L"%d;%.6f;lanes\\lane%d.ini", k, k * 0.125, s);
    }
}

// inih's side: the file's bytes, decoded to UTF-8, parsed into its map; 1 when it read it.
size_t ReadWithInih(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    std::u16string units;
    char16_t chunk[32768];
    size_t got;
    while ((got = std::fread(chunk, sizeof(char16_t), 32768, f)) > 0) units.append(chunk, got);
    std::fclose(f);
    const std::string utf8 = plat::Utf16ToUtf8(std::u16string_view(units).substr(1));
    INIReader reader(utf8.data(), utf8.size());
    return reader.ParseError() == 0 && reader.HasSection("Section0") ? 1 : 0;
}

// Args: sections, keys per section.
void BM_IniRead(benchmark::State& state) {
    const int sections = static_cast<int>(state.range(0));
    const int keys = static_cast<int>(state.range(1));
    BenchFolder folder;
    const std::wstring path = folder.Path("bench.ini");
    const std::string narrowPath = plat::WideToUtf8(path);
    {
        IniFile ini(path);
        Fill(ini, sections, keys);
        if (!ini.WriteFile()) {
            state.SkipWithError("could not write the file");
            return;
        }
    }
    if (ReadWithInih(narrowPath) != 1) {
        state.SkipWithError("inih did not read the file");
        return;
    }
    SideBySide run;
    run.Run(
            state,
            [&] {
                IniFile ini(path);
                bool ok = ini.ReadFile();
                benchmark::DoNotOptimize(ok);
            },
            [&] { benchmark::DoNotOptimize(ReadWithInih(narrowPath)); });
    state.SetItemsProcessed(state.iterations() * sections * keys);
    state.counters["allocs_per_key"] =
            double(run.allocations) / double(state.iterations()) / (sections * keys);
    run.Report(state, "inih", false);
}
BENCHMARK(BM_IniRead)
        ->ArgNames({"sections", "keys"})
        ->Args({20, 100})
        ->Args({1, 2000})
        ->Args({1, 20000})
        ->UseManualTime()
        ->MinTime(1.0)
        ->Unit(benchmark::kMicrosecond);

void BM_IniWrite2000Keys(benchmark::State& state) {
    BenchFolder folder;
    IniFile ini(folder.Path("bench.ini"));
    Fill(ini, kSections, kKeysPerSection);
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
