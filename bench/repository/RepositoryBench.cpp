// What one journal line and one reject row cost beside the bare insert they come down to.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/repository/ImageRepository.h"

namespace {

// Compares two ImageRepository writes with a directly stepped SQLite insert. Each benchmark opens
// a database in its own scratch folder before the loop, so creation and opening are not timed, and
// then adds one row per iteration.
void BM_AddEvent(benchmark::State& state) {
    testsupport::ScratchFolder work("benchrepo");
    ImageRepository repo(work.SystemPath());
    for (auto _ : state)
        benchmark::DoNotOptimize(repo.AddEvent(L"Batch finished for Product 'Ham'"));
}
BENCHMARK(BM_AddEvent);

void BM_StoreRejectImageWithoutImage(benchmark::State& state) {
    testsupport::ScratchFolder work("benchrepo");
    ImageRepository repo(work.SystemPath());
    // Opens the run under the same keys 1, 1, 1 that the stored images use; EndProductRun closes
    // it after the loop.
    repo.StoreProductRun(1, 1, 1, L"Line 1", L"Ham", L"");
    int n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(repo.StoreRejectImage(1, 1, 1, ++n, nullptr, L"Too heavy"));
    repo.EndProductRun(1, 1, 1, L"");
}
BENCHMARK(BM_StoreRejectImageWithoutImage);

// The reference: one statement prepared once, bound and stepped per row.
void BM_PlainPreparedInsert(benchmark::State& state) {
    testsupport::ScratchFolder work("benchrepo");
    sqlite3* db = nullptr;
    sqlite3_open((work.Path() / "plain.db").c_str(), &db);
    // No transaction is opened, so each step below commits by itself.
    sqlite3_exec(db,
                 "CREATE TABLE events (eventkey INTEGER PRIMARY KEY AUTOINCREMENT, eventtime "
                 "INTEGER NOT NULL, eventstring TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO events VALUES (NULL, ?, ?)", -1, &s, nullptr);
    int64_t t = 0;
    for (auto _ : state) {
        sqlite3_bind_int64(s, 1, ++t);
        // SQLITE_STATIC skips the copy, which is allowed because the literal outlives the
        // statement.
        sqlite3_bind_text(s, 2, "Batch finished for Product 'Ham'", -1, SQLITE_STATIC);
        benchmark::DoNotOptimize(sqlite3_step(s));
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
}
BENCHMARK(BM_PlainPreparedInsert);

}  // namespace
