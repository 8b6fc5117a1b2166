// The line loop hands every block's belt position to the inkjet printers: the belt queue's
// rows since the last block are walked, ten slots a row, and each text found goes to its
// printer. Ten printers configured (their senders not started), the queue empty as on most
// blocks: one full wrap of the 16384 rows in blocks of 512 lines. The peer scans the same
// number of plain pointer slots; our walk must stay within twice its time and never touch
// the heap.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Base/Trace.h"
#include "IOBMachine/devices/InkjetPrinter.h"
#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

constexpr int kBlockLines = 512;
constexpr int kRows = InkjetPrinter::kRows;
constexpr int kPorts = InkjetPrinter::kPorts;

void BM_AdvanceBeltPositionFullWrap(benchmark::State& state) {
    InkjetPrinter printer;
    for (int port = 1; port <= kPorts; ++port) {
        InkjetPrinterSettings s;
        s.comPort = port;
        s.distance = 500;
        s.enabled = 0;
        printer.StartPrinter(s);
    }
    std::vector<const char*> plain(static_cast<size_t>(kRows) * kPorts, nullptr);
    int position = 0;
    size_t found = 0;
    SideBySide run;
    run.Run(
            state,
            [&] {
                for (int block = 0; block < kRows / kBlockLines; ++block) {
                    position += kBlockLines;
                    printer.AdvanceBeltPosition(position);
                }
            },
            [&] {
                for (int row = 0; row < kRows; ++row) {
                    const char* const* slots = &plain[static_cast<size_t>(row) * kPorts];
                    for (int i = 0; i < kPorts; ++i)
                        if (slots[i]) ++found;
                }
                benchmark::DoNotOptimize(found);
            });
    run.Report(state, "plain", true);
    state.counters["rows_per_op"] = kRows;
    if (run.peerSeconds > 0 && run.oursSeconds > 2 * run.peerSeconds)
        state.SkipWithError("the belt queue walk takes more than twice a plain scan");
}

}  // namespace

BENCHMARK(BM_AdvanceBeltPositionFullWrap)->UseManualTime();
