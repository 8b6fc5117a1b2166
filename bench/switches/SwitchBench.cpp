// The setup switches' work per image: the barcode lookup through a full table with
// placeholders, and the histogram pass of the material switch over a 2048 x 1000 region.
#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/support/HeapCount.h"
#include "bench/support/SideBySide.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/DK01.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/PipeHost.h"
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

// The core as the switch sees it: pools holding one scratch image of the view's shape.
class BenchCore : public PipeCoreIfc {
public:
    BenchCore() { pools.ReserveImages(1, kWidth, kLines, 2); }
    TessaroResourceServer* GetResourceServer() override { return &pools; }
    int32_t GetLaneCount() override { return 1; }
    std::wstring GetConfigFolder() override { return L""; }
    TessaroResourceServer pools;
};

class Evaluator : public AvgMatSwitchImpl {
public:
    explicit Evaluator(PipeCoreIfc* core) : AvgMatSwitchImpl(core) {
        rowCount_ = 1;
        maxAvg_[0] = maxMostFreq_[0] = 5000;
        product_[0] = 1;
    }
};

// A whole evaluation of a dual-energy view through the material library against the
// library's conversion into a plain buffer followed by calcHist and mean.
void BM_EvaluateDualEnergy(benchmark::State& state) {
    DK01* library = DK01::Instance();
    if (!library || !library->IsLoaded()) {
        state.SkipWithError("DK01 is not built beside the benchmark");
        return;
    }
    const auto dir = std::filesystem::temp_directory_path() / "tessaro_bench_switches";
    std::filesystem::create_directories(dir);
    std::vector<double> acryl(4096), fe(4096);
    for (int i = 0; i < 4096; ++i) acryl[i] = i * 16.0 * 0.9, fe[i] = i * 16.0 * 1.6 + 200.0;
    for (auto [name, t] : {std::pair{"Acryl.lut", &acryl}, std::pair{"Fe.lut", &fe}}) {
        FILE* out = std::fopen((dir / name).c_str(), "wb");
        std::fwrite(t->data(), sizeof(double), 4096, out);
        std::fclose(out);
    }
    library->LoadMatTables(dir.wstring());

    cv::setNumThreads(1);
    BenchCore core;
    Evaluator evaluator(&core);
    ImageInfo image;
    auto* view = new ImageData(nullptr, kWidth, kLines, 2);
    view->AddRef();
    image.SetImage(0, view);
    uint32_t s = 88172645u;
    for (int i = 0; i < kWidth * kLines; ++i) {
        s ^= s << 13, s ^= s >> 17, s ^= s << 5;
        view->GetLayer(0)[i] = uint16_t(2000 + s % 50000);
        view->GetLayer(1)[i] = uint16_t(std::min<uint32_t>(65535, view->GetLayer(0)[i] + s % 5000));
    }
    view->SetRegion(0, 0, kWidth - 1, kLines - 1);
    const int w = kWidth - 1, h = kLines - 1;
    std::vector<uint16_t> materials(size_t(kWidth) * kLines);
    cv::Mat mat(kLines, kWidth, CV_16UC1, materials.data());
    cv::Mat capped, mask, hist;
    const int channels[] = {0};
    const int bins[] = {5001};
    const float range[] = {0.0f, 5001.0f};
    const float* ranges[] = {range};
    SideBySide run;
    int32_t product = -1;
    run.Run(
            state, [&] { benchmark::DoNotOptimize(product = evaluator.Evaluate(&image)); },
            [&] {
                library->CalcMatImage(view->GetLayer(0), view->GetLayer(1), materials.data(),
                                      unsigned(h), unsigned(w), unsigned(kWidth - w));
                cv::min(mat, 5000, capped);
                mask = mat != 0;
                cv::calcHist(&capped, 1, channels, mask, hist, 1, bins, ranges);
                benchmark::DoNotOptimize(cv::mean(mat, mask)[0]);
            });
    if (product != 1) state.SkipWithError("no row matched");
    state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kLines);
    run.Report(state, "dk01_calcHist_mean", true);
}
BENCHMARK(BM_EvaluateDualEnergy)->UseManualTime();

}  // namespace
