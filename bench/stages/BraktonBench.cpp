// The customer blend processor's work per accepted image in the primary stream (no combo
// closes): the blend, the combo weight and the stream's weighted mean under the state lock.
// The peer does the same weighted means under a std::mutex. The processor's database is the
// SQLite ODBC driver named "SQL Server" over a scratch "tessarodb", as the run command has it.
// No heap allocation per image.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/ScratchOdbc.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "bench/support/HeapCount.h"
#include "platform/sync/Sync.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/stages/BraktonProcessor.h"

namespace {

// Turns each slash into a backslash and widens byte by byte, so the path has to be ASCII.
std::wstring SystemForm(const std::filesystem::path& path) {
    std::wstring s;
    for (char c : path.string()) s += c == '/' ? L'\\' : wchar_t(c);
    return s;
}

// A product that never ends and never closes a combo.
bool WriteDatabase(const std::filesystem::path& file) {
    // The single product has a target weight and a combo weight of 1e300, which images of weight 1
    // cannot reach in a run. Its target lean is 80 with a tolerance of 50, and the benchmark's
    // images carry exactly 80. The run table starts empty.
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return false;
    const int rc = sqlite3_exec(
            db,
            "create table tsl_product (tsl_product_key integer primary key, name text, "
            "description text, mode integer, target_weight real, weight_tolerance real, "
            "target_lean real, lean_tolerance real, combo_weight real); insert into tsl_product "
            "values (1, 'Endless', '', 0, 1e300, 5, 80, 50, 1e300); create table "
            "tsl_product_run (tsl_product_run_key integer primary key, tsl_product_key integer, "
            "tsl_status_key integer, blend_number integer, combo_numbers text, production_date "
            "date, production_start_time timestamp, production_finish_time timestamp, shift "
            "text, passed integer, processed_primary_weight real, processed_primary_lean real, "
            "processed_fat_correction_weight real, processed_fat_correction_lean real, "
            "processed_lean_correction_weight real, processed_lean_correction_lean real, "
            "result_blend_weight real, result_blend_lean real)",
            nullptr, nullptr, nullptr);
    // The result of the statements is kept in rc before closing, so the function reports whether
    // the tables were made.
    sqlite3_close(db);
    return rc == SQLITE_OK;
}

// Keeps running weighted means without storing the images: the old mean is multiplied by the old
// weight, the new share added, and the sum divided by the new total.
struct Plain {
    std::mutex lock;
    double weight = 0, lean = 0, primaryWeight = 0, primaryLean = 0, combo = 0;
    void Add(double w, double l) {
        std::lock_guard<std::mutex> hold(lock);
        // The mean must be updated before the weight, as it needs the old total. With weight 2 and
        // lean 80, adding 1 at 50 gives (50 + 160) / 3 = 70. The first weight must not be zero, or
        // this divides zero by zero.
        lean = (w * l + weight * lean) / (weight + w);
        weight += w;
        primaryLean = (w * l + primaryWeight * primaryLean) / (primaryWeight + w);
        primaryWeight += w;
        combo += w;
    }
};

void BM_BraktonPerImage(benchmark::State& state) {
    testsupport::ScratchOdbc odbc;
    // The driver is registered before the processor is built, so its name can be resolved when the
    // processor connects.
    odbc.AddDriver("SQL Server", "libsqlite3odbc.so");
    testsupport::ScratchFolder work("tessaro_brakton_bench");
    // The working directory belongs to the whole process, so the old one is kept for the last
    // step.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(work.Path());
    GetIniManager(SystemForm(work.Path()));
    if (!WriteDatabase(work.Path() / "tessarodb")) {
        state.SkipWithError("no database file");
        return;
    }
    {
        // The block ends the settings object before the processor is constructed with the same
        // file name.
        IniFile settings(SystemForm(work.Path() / "Brakton.ini"));
        settings.WriteInt(L"BraktonBatchManager", L"Verbose", 0);
        settings.WriteFile();
    }
    pipetest::TestCore core{1, 1,
                            [](TessaroResourceServer& pools) { pools.ReserveImageInfos(4, 1); }};
    auto processor =
            std::make_unique<BraktonProcessor>(SystemForm(work.Path()), L"Brakton.ini", &core);
    // Waits for the product list to be filled, at most 3000 * 10 ms = 30 s. A timeout is not
    // reported here; StartBatch is tried regardless and its result decides.
    for (int i = 0; i < 3000 && processor->GetProductNames().empty(); ++i) plat::Sleep(10);
    if (!processor->StartBatch(L"Endless", L"Bench")) {
        state.SkipWithError("no blend started");
        return;
    }
    // One record serves the whole run, so taking images from the pool is not part of the measured
    // work.
    ImageInfo* image = core.pools.GetImageInfoWithImages(1, 8, 12, 1, true);
    if (!image) {
        state.SkipWithError("no image record");
        return;
    }
    // A weight of exactly 1 makes the blend weight equal to the number of images processed, which
    // the check at the end relies on.
    image->weight = 1.0;
    image->chemicalLean = 80.0;
    processor->Process(image);  // warm-up

    using Clock = std::chrono::steady_clock;
    Plain plain;
    double oursS = 0, peerS = 0;
    uint64_t allocations = 0;
    // Each timing covers 100 images, which spreads the cost of reading the clock over them.
    constexpr int kBatch = 100;
    for (auto _ : state) {
        // Read outside the timed span, and again before the peer runs, so the peer's work is not
        // counted.
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) processor->Process(image);
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        oursS += s;
        state.SetIterationTime(s);

        t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) plain.Add(image->weight, image->chemicalLean);
        benchmark::DoNotOptimize(plain.weight);
        peerS += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    // The fallback of 1 keeps the divisions below defined when no iteration ran.
    const double images = state.iterations() > 0 ? double(state.iterations()) * kBatch : 1.0;
    state.counters["us_per_image"] = oursS / images * 1e6;
    state.counters["plain_us"] = peerS / images * 1e6;
    state.counters["vs_plain"] = peerS > 0 ? oursS / peerS : 0.0;
    // Each iteration handled 100 images, so dividing by kBatch gives the total as if it had
    // handled one.
    ReportHeapAllocations(state, allocations / kBatch);
    // The warm-up image counts too: after 5 iterations the blend should weigh 501 against 500
    // images. Less means that some images were dropped and the times are worthless.
    if (!processor->IsRunning() || processor->GetBlendWeight() < images)
        state.SkipWithError("images not added");
    image->Release();
    processor->AbortBatch();
    processor->FinishBatch();
    // The processor holds a pointer to core, which is declared earlier and so outlives it. It is
    // destroyed before the working directory changes back.
    processor.reset();
    std::filesystem::current_path(previous);
}

}  // namespace

// The reported time is that of a batch of 100 images; the time for one is in us_per_image.
BENCHMARK(BM_BraktonPerImage)->UseManualTime();
