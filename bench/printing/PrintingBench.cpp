// Composing one marquee message and one inkjet print string (Simple Serial) for an image
// with 20 printable values and two text fields. The peer formats the same 20 numbers with
// their names and units into a buffer with snprintf; the ratio says what the composers cost
// around that. Neither touches the heap (the printer's own copy of the string is made when
// it is handed to the device, outside this measure).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/stages/InkjetPrinterProcessor.h"
#include "tessaro/stages/MarqueeProcessor.h"

// Times each composer against snprintf on one prepared image, taking turns within every iteration.
// Setup writes the ini files, builds both processors from them and fills the image and its value
// descriptions. Run then calls the composer it was given, counts the heap allocations of that call
// alone, and times Plain right after it. None of the preparation falls inside the measured spans.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kValues = 20;

// Turns /tmp/a into \tmp\a. Each byte becomes one wide character, so the path has to be ASCII.
std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// Writes UTF-16LE by hand: the byte-order mark, then each character followed by a zero high byte,
// with a carriage return put before every newline. "A\n" becomes FF FE 41 00 0D 00 0A 00. The text
// must be ASCII for this to hold.
void WriteIni(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out.put(char(0xFF));
    out.put(char(0xFE));
    for (char c : text) {
        if (c == '\n') {
            out.put('\r');
            out.put(0);
        }
        out.put(c);
        out.put(0);
    }
}

// Supplies a fixed set of values instead of collecting them. The set is still empty during
// construction and Setup fills it afterwards. Its pointers are borrowed from Setup::owned.
class BenchInkjet : public InkjetPrinterProcessor {
public:
    using InkjetPrinterProcessor::InkjetPrinterProcessor;
    std::set<PhysicalValueDescription*> values;

protected:
    std::set<PhysicalValueDescription*> CollectValues() const override { return values; }
};

// The order of the members counts, as they are destroyed in reverse: the processors go before the
// descriptions they may point to, and the descriptions before the nodes file they were built on.
struct Setup {
    testsupport::ScratchFolder scratch{"tessaro_printing_bench"};
    std::filesystem::path folder = scratch.Path();
    IniFile nodes{L"nodes.ini"};
    std::vector<std::unique_ptr<PhysicalValueDescription>> owned;
    std::vector<PhysicalValueDescription*> ordered;
    std::unique_ptr<MarqueeProcessor> marquee;
    std::unique_ptr<BenchInkjet> inkjet;
    ImageInfo* image = new ImageInfo();

    Setup() {
        GetIniManager(SystemForm(folder));
        // The processors are given only Product.ini, which names the other two files, so all three
        // are written before either processor is built.
        WriteIni(
                folder / "Product.ini",
                "[Product]\nName=Mince\n[Marquee]\nM=Marquee.ini\n[InkjetPrinter]\nI=Inkjet.ini\n");
        WriteIni(folder / "Marquee.ini",
                 "[Marquee]\n[MarqueeString]\nA=1\nB=1\n[A]\nDisplayType=1\nDisplayString=N:\n"
                 "[B]\nDisplayType=5\n");
        WriteIni(folder / "Inkjet.ini", "[InkjetPrinter]\nPrinterType=0\nLabel Separator=59\n"
                                        "[PrintLabel]\nA=1\nB=1\n[A]\nLabelType=1\nLabelString=N\n"
                                        "[B]\nLabelType=5\nLabelString=BC\n");
        marquee = std::make_unique<MarqueeProcessor>(SystemForm(folder), L"Product.ini", nullptr,
                                                     nullptr);
        inkjet = std::make_unique<BenchInkjet>(SystemForm(folder), L"Product.ini", nullptr, nullptr,
                                               nullptr, nullptr, nullptr);
        image->AddRef();
        image->barcode = L"4012345678901";
        image->productCount = 1234;
        for (int i = 0; i < kValues; ++i) {
            auto* d = new PhysicalValueDescription(&nodes, L"V" + std::to_wstring(i), nullptr);
            d->UniqueID = i;
            d->Name = L"Value" + std::to_wstring(i);
            d->Unit = L"%";
            d->PrintResult = 1;
            // Gives priorities 0, 1 and 2 in turn: seven values each for 0 and 1, six for 2, so
            // the ordering also meets ties.
            d->PrintPriority = i % 3;
            d->PrintName = d->PrintUnit = true;
            d->PrintDecimalPlaces = 1;
            d->PrintFontSize = 20;
            owned.emplace_back(d);
            inkjet->values.insert(d);
            auto* r = new ResultInfo();
            r->AddRef();
            // Matches the description's UniqueID, which ties the result to its name and unit. The
            // values run from 10.0 to 33.75, and Plain computes the same numbers from UniqueID.
            r->valueId = i;
            r->value = 10.0 + i * 1.25;
            image->AddResultInfo(r);
        }
        // A set of pointers is sorted by address, which can change from run to run. The list is
        // put in print order once here, after the last insert.
        ordered = OrderPrintValues(inkjet->values, true);
    }
};

// The same names, numbers and units with snprintf.
size_t Plain(const Setup& setup, char* out, size_t size) {
    // Each piece starts on the terminating null of the one before. A piece such as "Value:10.0%;"
    // takes 12 characters, so 20 values need 240 and fit the caller's 1024 bytes. The total must
    // stay below size, or size - n would wrap around.
    size_t n = 0;
    for (const PhysicalValueDescription* d : setup.ordered)
        n += size_t(std::snprintf(out + n, size - n, "%s:%.*f%%;", "Value", d->PrintDecimalPlaces,
                                  10.0 + d->UniqueID * 1.25));
    return n;
}

// Each benchmark passes a lambda of its own type and so gets its own instance of this function
// with its own static Setup. That Setup is built once and reused when the library calls the
// benchmark again with more iterations.
template <class Compose>
void Run(benchmark::State& state, Compose compose) {
    static Setup setup;
    using Clock = std::chrono::steady_clock;
    double ours = 0, peer = 0;
    uint64_t allocations = 0;
    char plain[1024];
    // One untimed call first, so that work done only on first use stays out of the times and the
    // allocation count.
    compose(setup);
    for (auto _ : state) {
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        compose(setup);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        t0 = Clock::now();
        benchmark::DoNotOptimize(Plain(setup, plain, sizeof plain));
        peer += std::chrono::duration<double>(Clock::now() - t0).count();
        ours += s;
        state.SetIterationTime(s);
    }
    // Guards the divisions when no iteration ran. With 1000 iterations, 0.002 s in the composer
    // and 0.001 s in the peer, the counters read 2 us, 1 us and a ratio of 2.
    const double n = state.iterations() > 0 ? double(state.iterations()) : 1.0;
    state.counters["us_per_image"] = ours / n * 1e6;
    state.counters["plain_us"] = peer / n * 1e6;
    state.counters["vs_plain"] = peer > 0 ? ours / peer : 0.0;
    ReportHeapAllocations(state, allocations);
}

void BM_MarqueeMessage20(benchmark::State& state) {
    Run(state, [](Setup& s) {
        // The message is built in a stack buffer, so the caller adds no allocation to the count.
        uint8_t message[MarqueeProcessor::kMessageSize];
        s.marquee->Compose(s.image, s.ordered, nullptr, nullptr, message);
        benchmark::DoNotOptimize(message);
    });
}

void BM_InkjetString20(benchmark::State& state) {
    Run(state, [](Setup& s) {
        char text[InkjetPrinterProcessor::kStringSize];
        benchmark::DoNotOptimize(s.inkjet->Compose(s.image, text));
    });
}

BENCHMARK(BM_MarqueeMessage20)->UseManualTime();
BENCHMARK(BM_InkjetString20)->UseManualTime();

}  // namespace
