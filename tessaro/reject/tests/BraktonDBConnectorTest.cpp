// The customer database connector on a scratch PostgreSQL server through psqlODBC, named
// "SQL Server" as at a site; the backlog read back with the sqlite3 program.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniManager.h"
#include "tessaro/reject/BraktonDBConnector.h"
#include "tessaro/reject/tests/OdbcRig.h"

namespace {

// The configuration folder, and with it the backlog, lies in a scratch folder of its own.
testsupport::ScratchFolder& ConfigFolder() {
    static testsupport::ScratchFolder folder("tessaro-brakton");
    return folder;
}
const bool configured = (GetIniManager(ConfigFolder().SystemPath() + L"\\"), true);

std::string Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// Blends started at the same moment by several lanes: each lane a thread that starts round r
// at t0 + r * 50 ms (clock time, so that another process keeps the same beat) with the same
// product, shift and combo text, and finishes it at once. The count of runs without a key.
constexpr int kLaneRounds = 20;

int64_t ClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
}

int RunLanes(const std::vector<BraktonDBConnector*>& lanes, int64_t t0) {
    std::atomic<int> keyless{0};
    std::vector<std::thread> threads;
    for (BraktonDBConnector* lane : lanes)
        threads.emplace_back([&, lane] {
            for (int round = 0; round < kLaneRounds; ++round) {
                const int64_t wait = t0 + round * 50 - ClockMs();
                if (wait > 0) std::this_thread::sleep_for(std::chrono::milliseconds(wait));
                ProductRunRecord r;
                r.productKey = 1;
                r.shift = L"Früh";
                r.comboNumbers = L"11,12";
                lane->StartRun(r);
                if (r.runKey <= 0) ++keyless;
                r.status = 3;
                lane->FinishRun(r);
            }
        });
    for (auto& t : threads) t.join();
    return keyless;
}

// Runs this program's lane process (BraktonLaneProcess.Lanes) with the given settings; its
// exit status.
std::thread LaneProcess(const std::string& environment, int* status) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    return std::thread([environment, self, status] {
        const int result = std::system((environment + " '" + self +
                                        "' --gtest_filter=BraktonLaneProcess.Lanes >/dev/null 2>&1")
                                               .c_str());
        *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    });
}

// What a lane test checks in the table: rows, distinct numbers, distinct keys, still running,
// and whether starts did share their second.
constexpr const char* kLaneCheck =
        "select count(*), count(distinct blend_number), count(distinct tsl_product_run_key), "
        "sum(case when tsl_status_key = 1 then 1 else 0 end), (select count(*) > 0 from (select "
        "production_start_time from tsl_product_run group by production_start_time having "
        "count(*) > 1) shared) from tsl_product_run";

// The customer's two tables in an SQLite file.
constexpr const char* kLiteTables =
        "create table tsl_product (tsl_product_key integer primary key, name text, "
        "description text, mode integer, target_weight real, weight_tolerance real, "
        "target_lean real, lean_tolerance real, combo_weight real); insert into tsl_product "
        "values (1, 'Beef 80', '', 0, 1000, 5, 80, 2, 500); create table tsl_product_run "
        "(tsl_product_run_key integer primary key, tsl_product_key integer, tsl_status_key "
        "integer, blend_number integer, combo_numbers text, production_date date, "
        "production_start_time timestamp, production_finish_time timestamp, shift text, "
        "passed integer, processed_primary_weight real, processed_primary_lean real, "
        "processed_fat_correction_weight real, processed_fat_correction_lean real, "
        "processed_lean_correction_weight real, processed_lean_correction_lean real, "
        "result_blend_weight real, result_blend_lean real)";

int EventState(int code) {
    int state = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code) state = e.flags;
    return state;
}

class BraktonConnectorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(configured);
        auto& server = PostgresRig();
        if (!server.Available()) return;
        server.Psql("postgres", "create database tessarodb");
        OdbcRig().AddDriver("SQL Server", "psqlodbcw.so");
        // psqlODBC reads the server from "Servername": the site's settings carry the rest.
        OdbcRig().AddPostgresDataSource("Tessaro_Brakton_DB", server.Host(), server.Port(),
                                        "tessarodb", "SQL Server");
    }

    void SetUp() override {
        if (!PostgresRig().Available())
            GTEST_SKIP() << "no scratch PostgreSQL: " << PostgresRig().Why();
        if (Sql("select 1").empty()) PostgresRig().Start();
        Sql("drop table if exists tsl_product; drop table if exists tsl_product_run; "
            "create table tsl_product (tsl_product_key serial primary key, name varchar(100), "
            "description varchar(100), mode integer, target_weight float8, "
            "weight_tolerance float8, target_lean float8, lean_tolerance float8, "
            "combo_weight float8); "
            "insert into tsl_product (name, description, mode, target_weight, weight_tolerance, "
            "target_lean, lean_tolerance, combo_weight) values "
            "('Beef 80', 'x', 0, 1000, 5, 80, 2, 500), ('Pork', null, 1, 2000, 3, 70, 1, 400); "
            "create table tsl_product_run (tsl_product_run_key serial primary key, "
            "tsl_product_key integer, tsl_status_key integer, blend_number integer "
            "check (blend_number >= 0), combo_numbers varchar(200), production_date date, "
            "production_start_time timestamp, production_finish_time timestamp, "
            "shift varchar(50), passed integer, processed_primary_weight float8, "
            "processed_primary_lean float8, processed_fat_correction_weight float8, "
            "processed_fat_correction_lean float8, processed_lean_correction_weight float8, "
            "processed_lean_correction_lean float8, result_blend_weight float8, "
            "result_blend_lean float8)");
        std::filesystem::remove(Backlog());
        testsupport::ClearAll();
    }
    void TearDown() override {
        if (PostgresRig().Available() && Sql("select 1").empty()) PostgresRig().Start();
    }

    static std::string Sql(const std::string& sql) { return PostgresRig().Psql("tessarodb", sql); }
    static std::filesystem::path Backlog() { return ConfigFolder() / "braktonbacklog.db"; }
    static std::string BacklogSql(const std::string& sql) {
        return Shell("sqlite3 -cmd '.timeout 5000' '" + Backlog().string() + "' \"" + sql + "\"");
    }
    // Polls the backlog gently: each look holds its lock for a moment.
    static bool WaitForBacklogRows(const std::string& count) {
        return WaitUntil(
                [&] { return BacklogSql("select count(*) from tsl_product_run") == count; },
                testsupport::kWaitLimit, std::chrono::milliseconds(50));
    }
    static std::unique_ptr<BraktonDBConnector> Make(const std::wstring& server = L"db") {
        return std::make_unique<BraktonDBConnector>(server, L"inst", L"postgres", L"", false);
    }
    static ProductRunRecord Run(int productKey = 1) {
        ProductRunRecord r;
        r.productKey = productKey;
        r.shift = L"Früh";
        r.comboNumbers = L"11,12";
        return r;
    }
    static bool Online(BraktonDBConnector& c) {
        return WaitUntil([&] { return c.IsConnected() && !c.GetProducts().empty(); });
    }
};

TEST_F(BraktonConnectorTest, RunsAreInsertedAtTheStartAndUpdatedAtTheFinish) {
    auto c = Make();
    ASSERT_TRUE(Online(*c));
    const auto products = c->GetProducts();
    ASSERT_EQ(products.size(), 2u);
    EXPECT_TRUE(products[0].name == L"Beef 80");
    EXPECT_EQ(products[1].mode, 1);
    EXPECT_DOUBLE_EQ(products[0].leanTolerance, 2.0);
    EXPECT_DOUBLE_EQ(products[1].comboWeight, 400.0);
    EXPECT_TRUE(products[1].secondText.empty());

    ProductRunRecord r = Run();
    c->StartRun(r);
    EXPECT_EQ(r.blendNumber, 1);  // the empty table's maximum reads as 0
    ASSERT_GT(r.runKey, 0);
    EXPECT_EQ(Sql("select tsl_status_key, blend_number, combo_numbers, shift from tsl_product_run"),
              "1|1|11,12|Früh");
    r.status = 3;
    r.passed = 1;
    r.primaryWeight = 800;
    r.primaryLean = 75;
    r.blendWeight = 1000;
    r.blendLean = 79;
    c->FinishRun(r);
    EXPECT_EQ(Sql("select tsl_status_key, passed, processed_primary_weight, result_blend_lean, "
                  "production_date = current_date from tsl_product_run"),
              "3|1|800|79|t");
    ProductRunRecord second = Run();
    c->StartRun(second);
    EXPECT_EQ(second.blendNumber, 2);
    // A finished run whose row vanished counts as done: nothing goes to the backlog.
    Sql("delete from tsl_product_run");
    c->FinishRun(second);
    EXPECT_EQ(BacklogSql("select count(*) from tsl_product_run"), "0");
    EXPECT_TRUE(c->IsConnected());
}

// Two lanes here and a third in another process start blends with the same product, shift
// and combo text in the same second, twenty rounds: every run has a number and a row of its
// own, and all are finished.
TEST_F(BraktonConnectorTest, LanesAndProcessesStartingTogetherNeverShareANumberOrARow) {
    auto first = Make();
    auto second = Make();
    ASSERT_TRUE(Online(*first));
    ASSERT_TRUE(Online(*second));
    const int64_t t0 = ClockMs() + 2000;
    int status = -1;
    std::thread other = LaneProcess("TESSARO_BRAKTON_LANES=pg TESSARO_BRAKTON_PG_HOST='" +
                                            PostgresRig().Host() + "' TESSARO_BRAKTON_PG_PORT=" +
                                            std::to_string(PostgresRig().Port()) +
                                            " TESSARO_BRAKTON_T0=" + std::to_string(t0),
                                    &status);
    EXPECT_EQ(RunLanes({first.get(), second.get()}, t0), 0);
    other.join();
    EXPECT_EQ(status, 0) << "the other process's lane";
    EXPECT_EQ(Sql(kLaneCheck), "60|60|60|0|t");
    EXPECT_EQ(BacklogSql("select count(*) from tsl_product_run"), "0");
}

TEST_F(BraktonConnectorTest, RunsOfflineGoThroughTheBacklog) {
    auto c = Make();
    ASSERT_TRUE(Online(*c));
    ProductRunRecord online = Run();
    c->StartRun(online);
    ASSERT_GT(online.runKey, 0);
    ASSERT_TRUE(PostgresRig().Stop());
    ProductRunRecord a = Run(), b = Run(2);
    c->StartRun(a);
    c->StartRun(b);
    // The remembered number changes only with an answer: the last one, the running blend's.
    EXPECT_EQ(online.blendNumber, 1);
    EXPECT_EQ(a.blendNumber, 1);
    EXPECT_EQ(b.blendNumber, 1);
    EXPECT_EQ(a.runKey, -1);
    EXPECT_FALSE(c->IsConnected());
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: BraktonDBConnector: Cannot retrieve last "
                                                "blend number!"));
    online.status = a.status = b.status = 4;
    for (ProductRunRecord* r : {&online, &a, &b}) c->FinishRun(*r);
    EXPECT_EQ(BacklogSql("select count(*), sum(tsl_product_run_key = -1) from tsl_product_run"),
              "3|2");
    // A record the backlog refuses is logged whole.
    ProductRunRecord lost = Run(0);
    lost.blendWeight = 987.5;
    c->FinishRun(lost);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "BraktonDBConnector: WriteToBackLog: Invalid product key 0!"));
    EXPECT_TRUE(testsupport::HasTraceContaining("ProductKey = 0, Status = 0, BlendNo = 0, "
                                                "Combos = 11,12"));
    EXPECT_TRUE(testsupport::HasTraceContaining("Blend = 987.500"));

    ASSERT_TRUE(PostgresRig().Start());
    c->Reconfigure(L"db", L"inst", L"postgres", L"");  // retries at once
    ASSERT_TRUE(WaitForBacklogRows("0"));
    EXPECT_EQ(Sql("select tsl_product_key, tsl_status_key, blend_number from tsl_product_run "
                  "order by tsl_product_run_key"),
              "1|4|1\n1|4|1\n2|4|1");
}

TEST_F(BraktonConnectorTest, AKilledBackendMidBlendSendsTheRunLater) {
    auto c = Make();
    ASSERT_TRUE(Online(*c));
    ProductRunRecord r = Run();
    c->StartRun(r);
    ASSERT_GT(r.runKey, 0);
    Sql("select pg_terminate_backend(pid) from pg_stat_activity where datname = 'tessarodb' "
        "and pid <> pg_backend_pid()");
    r.status = 3;
    r.blendWeight = 1000;
    c->FinishRun(r);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: BraktonDBConnector: Cannot update "
                                                "product run!"));
    EXPECT_FALSE(c->IsConnected());
    EXPECT_EQ(BacklogSql("select tsl_product_run_key = " + std::to_string(r.runKey) +
                         " from tsl_product_run"),
              "1");
    c->Reconfigure(L"db", L"inst", L"postgres", L"");
    ASSERT_TRUE(WaitForBacklogRows("0"));
    EXPECT_EQ(Sql("select tsl_status_key, result_blend_weight from tsl_product_run"), "3|1000");
}

TEST_F(BraktonConnectorTest, BlendsSettingsAndTheDatabaseThreadRunAtOnce) {
    auto c = Make();
    ASSERT_TRUE(Online(*c));
    std::atomic<bool> done{false};
    std::thread settings([&] {
        for (int i = 0; i < 4; ++i) c->Reconfigure(L"db", L"inst", L"postgres", L"");
        done = true;
    });
    int runs = 0;
    while (!done || runs < 3) {
        ProductRunRecord r = Run();
        c->StartRun(r);
        r.status = 4;
        c->FinishRun(r);
        EXPECT_FALSE(c->GetProducts().size() == 1);
        ++runs;
    }
    settings.join();
    // Every run reached the table, directly or through the backlog.
    ASSERT_TRUE(Online(*c));
    c->Reconfigure(L"db", L"inst", L"postgres", L"");
    ASSERT_TRUE(WaitForBacklogRows("0"));
    EXPECT_EQ(Sql("select count(*) from tsl_product_run where tsl_status_key = 4"),
              std::to_string(runs));
    c.reset();  // destroyed while its thread may still be connecting
}

TEST_F(BraktonConnectorTest, BacklogRowsAreSentOnceOrKept) {
    ASSERT_EQ(BacklogSql("create table tsl_product_run (tsl_product_run_key INTEGER, "
                         "tsl_product_key INTEGER, tsl_status_key INTEGER, blend_number INTEGER, "
                         "combo_numbers TEXT, production_date TEXT, production_start_time TEXT, "
                         "production_finish_time TEXT, shift TEXT, passed INTEGER, "
                         "processed_primary_weight REAL, processed_primary_lean REAL, "
                         "processed_fat_correction_weight REAL, processed_fat_correction_lean "
                         "REAL, processed_lean_correction_weight REAL, "
                         "processed_lean_correction_lean REAL, result_blend_weight REAL, "
                         "result_blend_lean REAL)"),
              "");
    const std::string d = "'{d ''2024-03-30''}'", ts = "'{ts ''2024-03-30 03:30:00''}'";
    const std::string rest = ", 'c', " + d + ", " + ts + ", " + ts + ", 's', 1, 1,2,3,4,5,6,7,8)";
    BacklogSql("insert into tsl_product_run values (-1, 1, 3, 10" + rest +
               "; insert into tsl_product_run values (-1, 0, 3, 11" + rest +  // key 0
               "; insert into tsl_product_run values (-1, 1, 3, -5" + rest +  // refused
               "; insert into tsl_product_run values (-1, 1, 3, 12, 'c', "
               "'{d ''2024-03-30''}; drop table tsl_product --', " +
               ts + ", " + ts + ", 's', 1, 1,2,3,4,5,6,7,8)");
    ASSERT_EQ(BacklogSql("select count(*) from tsl_product_run"), "4");
    // Two lanes share the backlog: each row reaches the table once.
    // A refused row drops the connection until the next retry: the rows, not the links, are
    // waited for.
    auto first = Make();
    auto second = Make();
    ASSERT_TRUE(WaitForBacklogRows("2"));
    ASSERT_TRUE(WaitUntil([] {
        return testsupport::HasTraceContaining("Cannot insert product run from backlog!") &&
               testsupport::HasTraceContaining("has an invalid date or time!");
    }));
    // Once, under load, the key-0 row's one send failed (the run took 11 s, a retry): the trace
    // tells what failed it.
    EXPECT_EQ(Sql("select tsl_product_key, blend_number, production_start_time, "
                  "result_blend_lean from tsl_product_run order by blend_number"),
              "1|10|2024-03-30 03:30:00|8\n0|11|2024-03-30 03:30:00|8")
            << [] {
                   std::string all;
                   for (const std::string& line : testsupport::TraceLines()) all += line + "\n";
                   return all;
               }();
    EXPECT_EQ(BacklogSql("select blend_number from tsl_product_run order by 1"), "-5\n12");
    EXPECT_TRUE(testsupport::HasTraceContaining("Cannot insert product run from backlog!"));
    EXPECT_TRUE(testsupport::HasTraceContaining("has an invalid date or time!"));
    EXPECT_EQ(Sql("select count(*) from tsl_product"), "2");
}

TEST_F(BraktonConnectorTest, FailedConnectionsReportOnceAndRefuseAddedAttributes) {
    auto c = Make(L"db|X=1");
    ASSERT_TRUE(WaitUntil([] { return EventState(EVENT_DATABASE_CONNECTION_FAILED) != 0; }));
    // 255 while the thread starts, then 254 on the first failure.
    std::vector<int> order;
    for (const auto& e : testsupport::Events()) order.push_back(e.code * 10 + e.flags);
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], 2552);
    EXPECT_EQ(EventState(EVENT_DATABASE_CONNECTION_FAILED), EVENT_FLAGS_RAISE);
    EXPECT_EQ(testsupport::CountTraceContaining("ERROR: BraktonDBConnector: Could not open "
                                                "database connection!"),
              1u);
    std::ostringstream ini;
    ini << std::ifstream(OdbcRig().Folder() / "odbc.ini").rdbuf();
    EXPECT_EQ(ini.str().find("X=1"), std::string::npos) << ini.str();

    // Later failures log only the warning.
    testsupport::ClearAll();
    c->Reconfigure(L"db;X=1", L"inst", L"postgres", L"");
    ASSERT_TRUE(WaitUntil([] {
        return testsupport::HasTraceContaining("Try to connect to database db;X=1/inst.");
    }));
    c->Reconfigure(L"db", L"{inst}", L"postgres", L"");
    ASSERT_TRUE(WaitUntil([] {
        return testsupport::HasTraceContaining("Try to connect to database db/{inst}.");
    }));
    c.reset();
    EXPECT_EQ(testsupport::CountTraceContaining("Could not open database connection!"), 0u);
    EXPECT_EQ(EventState(EVENT_DATABASE_CONNECTION_FAILED), 0);

    // A reachable server clears 254.
    testsupport::ClearAll();
    c = Make();
    ASSERT_TRUE(Online(*c));
    EXPECT_EQ(EventState(EVENT_DATABASE_CONNECTION_FAILED), EVENT_CLEAR);
    EXPECT_EQ(EventState(EVENT_CONNECTING_TO_DATABASE), EVENT_CLEAR);
}

}  // namespace

namespace {

// The run command's setup: "SQL Server" is the SQLite driver over a "tessarodb" file in the
// working folder. The driver manager keeps the library it first loaded for a driver name, so
// the case runs in a process of its own, where "SQL Server" never named psqlODBC.
// True in the process of its own that a SQLite case runs in; in the test program's process
// it runs the case there and checks its exit.
bool InLiteProcess() {
    if (getenv("TESSARO_BRAKTON_LITE_CHILD")) return true;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const int status = std::system(("TESSARO_BRAKTON_LITE_CHILD=1 '" + self + "' --gtest_filter=" +
                                    test->test_suite_name() + "." + test->name() +
                                    " >/dev/null 2>&1")
                                           .c_str());
    EXPECT_EQ(status, 0) << "run it alone with TESSARO_BRAKTON_LITE_CHILD=1 to see why";
    return false;
}

// The customer's tables in the file "tessarodb" of the folder; the file's path.
std::string LiteDatabase(const testsupport::ScratchFolder& work) {
    const std::string file = (work.Path() / "tessarodb").string();
    Shell("sqlite3 '" + file + "' \"" + kLiteTables + "\"");
    return file;
}

TEST(BraktonConnectorLiteTest, StartAndFinishOnTheSqliteDriver) {
    if (!InLiteProcess()) return;
    testsupport::ScratchFolder work("tessaro-brakton-lite");
    const std::string file = LiteDatabase(work);
    struct Switch {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit Switch(const std::filesystem::path& to) {
            OdbcRig().AddDriver("SQL Server", "libsqlite3odbc.so");
            std::filesystem::current_path(to);
        }
        ~Switch() {
            std::filesystem::current_path(previous);
            OdbcRig().AddDriver("SQL Server", "psqlodbcw.so");
        }
    };
    {
        Switch to(work.Path());
        auto c = std::make_unique<BraktonDBConnector>(L"db", L"inst", L"", L"", false);
        ASSERT_TRUE(WaitUntil([&] { return c->IsConnected() && !c->GetProducts().empty(); }));
        ProductRunRecord r;
        r.productKey = 1;
        r.shift = L"Früh";
        c->StartRun(r);
        EXPECT_EQ(r.blendNumber, 1);
        EXPECT_GT(r.runKey, 0);
        r.status = 3;
        r.blendLean = 79;
        c->FinishRun(r);
    }
    EXPECT_EQ(Shell("sqlite3 '" + file +
                    "' 'select tsl_status_key, blend_number, shift, result_blend_lean, "
                    "length(production_start_time) from tsl_product_run' 2>&1"),
              "3|1|Früh|79.0|19");  // the start time as "YYYY-MM-DD hh:mm:ss"
    EXPECT_FALSE(std::filesystem::exists(ConfigFolder() / "braktonbacklog.db") &&
                 Shell("sqlite3 '" + (ConfigFolder() / "braktonbacklog.db").string() +
                       "' 'select count(*) from tsl_product_run'") != "0");
}

// The SQLite driver as "SQL Server" (see above): two lanes here and one in another process
// on one database file.
TEST(BraktonConnectorLiteTest, LanesAndProcessesStartingTogetherNeverShareANumberOrARow) {
    if (!InLiteProcess()) return;
    testsupport::ScratchFolder work("tessaro-brakton-lite");
    const std::string file = LiteDatabase(work);
    OdbcRig().AddDriver("SQL Server", "libsqlite3odbc.so");
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(work.Path());
    {
        auto first = std::make_unique<BraktonDBConnector>(L"db", L"inst", L"", L"", false);
        auto second = std::make_unique<BraktonDBConnector>(L"db", L"inst", L"", L"", false);
        for (auto* c : {first.get(), second.get()})
            ASSERT_TRUE(WaitUntil([&] { return c->IsConnected() && !c->GetProducts().empty(); }));
        const int64_t t0 = ClockMs() + 2000;
        int status = -1;
        std::thread other = LaneProcess("TESSARO_BRAKTON_LANES=lite TESSARO_BRAKTON_LITE_DIR='" +
                                                work.Path().string() +
                                                "' TESSARO_BRAKTON_T0=" + std::to_string(t0),
                                        &status);
        EXPECT_EQ(RunLanes({first.get(), second.get()}, t0), 0);
        other.join();
        EXPECT_EQ(status, 0) << "the other process's lane";
    }
    std::filesystem::current_path(previous);
    EXPECT_EQ(Shell("sqlite3 '" + file + "' \"" + kLaneCheck + "\""), "60|60|60|0|1");
}

// The other process of the lane tests: one lane on the database its settings name. Does
// nothing in a normal run.
TEST(BraktonLaneProcess, Lanes) {
    const char* mode = getenv("TESSARO_BRAKTON_LANES");
    if (!mode) return;
    const int64_t t0 = std::stoll(getenv("TESSARO_BRAKTON_T0"));
    if (std::string(mode) == "pg") {
        OdbcRig().AddDriver("SQL Server", "psqlodbcw.so");
        OdbcRig().AddPostgresDataSource("Tessaro_Brakton_DB", getenv("TESSARO_BRAKTON_PG_HOST"),
                                        std::stoi(getenv("TESSARO_BRAKTON_PG_PORT")), "tessarodb",
                                        "SQL Server");
    } else {
        OdbcRig().AddDriver("SQL Server", "libsqlite3odbc.so");
        std::filesystem::current_path(getenv("TESSARO_BRAKTON_LITE_DIR"));
    }
    const std::wstring user = std::string(mode) == "pg" ? L"postgres" : L"";
    auto lane = std::make_unique<BraktonDBConnector>(L"db", L"inst", user, L"", false);
    ASSERT_TRUE(WaitUntil([&] { return lane->IsConnected() && !lane->GetProducts().empty(); }));
    EXPECT_EQ(RunLanes({lane.get()}, t0), 0);
}

}  // namespace
