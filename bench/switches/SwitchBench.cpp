// The setup switches' work per image: the barcode lookup through a full table with
// placeholders, and the histogram pass of the material switch over a 2048 x 1000 region.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "Base/Trace.h"
#include "tessaro/stages/MaterialSwitches.h"

// The program binds no sinks.
TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

// A full table: entry i is "P<i>X9" with X a placeholder; the looked-up code matches the last.
class FullTable : public BarcodeSwitchImpl {
public:
    FullTable() {
        usePlaceholder_ = true;
        count_ = MaxEntries;
        for (int i = 0; i < MaxEntries; ++i) {
            wchar_t text[16];
            std::swprintf(text, 16, L"P%05dX9", i);
            entries_[i].barcode = text;
            entries_[i].product = i;
        }
        BuildPlaceholderMasks();
    }
};

// The lookup against a plain scan of the same texts (length, then wmemcmp), no placeholders.
void BM_BarcodeLookupLastEntry(benchmark::State& state) {
    static const FullTable table;
    std::vector<std::wstring> plain;
    for (int i = 0; i < BarcodeSwitchImpl::MaxEntries; ++i)
        plain.push_back(table.GetEntry(i).barcode);
    const std::wstring code = L"P04999Q9";  // Q stands where the last entry has its X
    const std::wstring exact = L"P04999X9";
    SideBySide run;
    int32_t found = -1;
    run.Run(
            state, [&] { benchmark::DoNotOptimize(found = table.Lookup(code)); },
            [&] {
                int32_t hit = -1;
                for (size_t i = 0; i < plain.size() && hit < 0; ++i)
                    if (plain[i].size() == exact.size() &&
                        std::wmemcmp(plain[i].data(), exact.data(), exact.size()) == 0)
                        hit = int32_t(i);
                benchmark::DoNotOptimize(hit);
            });
    if (found != 4999) state.SkipWithError("the lookup missed the last entry");
    run.Report(state, "wmemcmp", true);
}
BENCHMARK(BM_BarcodeLookupLastEntry)->UseManualTime();

constexpr int kWidth = 2048, kLines = 1000;

// Material values of a product: 0 outside it, up to 6200 inside (some beyond the last bin).
const std::vector<uint16_t>& Materials() {
    static const std::vector<uint16_t> values = [] {
        std::vector<uint16_t> v(size_t(kWidth) * kLines);
        uint32_t s = 2463534242u;
        for (size_t i = 0; i < v.size(); ++i) {
            s ^= s << 13, s ^= s >> 17, s ^= s << 5;
            const int x = int(i % kWidth);
            v[i] = x < 300 || x > 1700 ? 0 : uint16_t(800 + s % 5400);
        }
        return v;
    }();
    return values;
}

// The histogram, average and most frequent value against calcHist over the same bins plus
// mean over the non-zero pixels, both on one thread.
void BM_MaterialHistogram(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<uint16_t>& v = Materials();
    cv::Mat mat(kLines, kWidth, CV_16UC1, const_cast<uint16_t*>(v.data()));
    cv::Mat capped, mask, hist;
    cv::min(mat, 5000, capped);
    mask = mat != 0;
    const int channels[] = {0};
    const int bins[] = {5001};
    const float range[] = {0.0f, 5001.0f};
    const float* ranges[] = {range};
    SideBySide run;
    AvgMatSwitchImpl::Measure m;
    run.Run(
            state,
            [&] {
                benchmark::DoNotOptimize(
                        m = AvgMatSwitchImpl::Histogram(v.data(), kLines, kWidth, 0));
            },
            [&] {
                cv::calcHist(&capped, 1, channels, mask, hist, 1, bins, ranges);
                benchmark::DoNotOptimize(cv::mean(mat, mask)[0]);
            });
    const double peerAverage = cv::mean(mat, mask)[0];
    if (std::abs(peerAverage - m.average) > 1e-6 * peerAverage)
        state.SkipWithError("the averages differ");
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kLines);
    run.Report(state, "calcHist_mean", true);
}
BENCHMARK(BM_MaterialHistogram)->UseManualTime();

}  // namespace
