// The customer blend processor on the simulated board's reserved outputs, recording its
// blends on a scratch PostgreSQL server through psqlODBC named "SQL Server", as at a site.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/reject/tests/OdbcRig.h"
#include "tessaro/stages/BraktonProcessor.h"
#include "tessaro/stages/tests/BoardMachineRig.h"

extern "C" void FailNextThreadStarts(int count);

namespace {

using boardtest::OutputEdge;
using Edges = std::vector<OutputEdge>;
using B = BraktonProcessor;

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

bool Logged(const std::string& text) { return testsupport::HasTraceContaining(text); }

class BraktonProcessorTest : public cfgtest::ConfigFolderTest {
protected:
    static void SetUpTestSuite() {
        machine_ = new boardtest::BoardMachine();
        ASSERT_TRUE(machine_->Ok());
        auto& server = PostgresRig();
        if (!server.Available()) return;
        server.Psql("postgres", "create database tessarodb");
        OdbcRig().AddDriver("SQL Server", "psqlodbcw.so");
        OdbcRig().AddPostgresDataSource("Tessaro_Brakton_DB", server.Host(), server.Port(),
                                        "tessarodb", "SQL Server");
    }
    static void TearDownTestSuite() {
        delete machine_;
        machine_ = nullptr;
    }

    void SetUp() override {
        if (!PostgresRig().Available())
            GTEST_SKIP() << "no scratch PostgreSQL: " << PostgresRig().Why();
        cfgtest::ConfigFolderTest::SetUp();
        Sql("drop table if exists tsl_product; drop table if exists tsl_product_run; "
            "create table tsl_product (tsl_product_key serial primary key, name varchar(100), "
            "description varchar(100), mode integer, target_weight float8, "
            "weight_tolerance float8, target_lean float8, lean_tolerance float8, "
            "combo_weight float8); "
            "insert into tsl_product (name, description, mode, target_weight, weight_tolerance, "
            "target_lean, lean_tolerance, combo_weight) values "
            "('Beef 80', 'x', 0, 1000, 5, 80, 2, 500), ('Pork', null, 1, 2000, 3, 70, 1, 400), "
            "('Combo', null, 0, 2000, 5, 80, 50, 500), ('NoCombo', null, 0, 1000, 5, 80, 50, 0), "
            "('Huge', null, 0, 1e300, 5, 80, 50, 1), ('Big', null, 0, 10000, 5, 80, 2, 500); "
            "create table tsl_product_run (tsl_product_run_key serial primary key, "
            "tsl_product_key integer, tsl_status_key integer, blend_number integer, "
            "combo_numbers varchar(200), production_date date, "
            "production_start_time timestamp, production_finish_time timestamp, "
            "shift varchar(50), passed integer, processed_primary_weight float8, "
            "processed_primary_lean float8, processed_fat_correction_weight float8, "
            "processed_fat_correction_lean float8, processed_lean_correction_weight float8, "
            "processed_lean_correction_lean float8, result_blend_weight float8, "
            "result_blend_lean float8)");
        machine_->Rig().board().ClearOutputLog();
    }
    void TearDown() override {
        processor_.reset();
        IOBTavo* board = GetMachine()->GetIOBTavo();
        for (int n = 1; n <= 4; ++n) EXPECT_EQ(board->GetReservedOut(n), 0) << n;
        for (int n = 1; n <= 4; ++n) board->SetReservedOut(n, false);  // counts level again
        EXPECT_TRUE(core_.AllRecordsBack());
        cfgtest::ConfigFolderTest::TearDown();
    }

    static std::string Sql(const std::string& sql) { return PostgresRig().Psql("tessarodb", sql); }

    // The processor on its settings file; `settings` replaces keys of the defaults.
    void Make(int screwDelay = 0, const std::string& extra = "") {
        Write("Brakton.ini",
              "[BraktonBatchManager]\nVerbose=1\nLastComboNo=10\n" + extra +
                      "[Database]\nDatabase Server=db\nDatabase Instance=inst\n"
                      "Username=postgres\nPassword=\n[OutputSignals]\nPrimarySignal=1\n"
                      "LeanCorrectionSignal=2\nFatCorrectionSignal=3\n[ProcessingParameters]\n"
                      "ScrewDelay=" +
                      std::to_string(screwDelay) + "\nMaxPrimaryPerIteration=500\n");
        processor_ = std::make_unique<BraktonProcessor>(Folder(), L"Brakton.ini", &core_);
        ASSERT_TRUE(WaitUntil([&] { return !processor_->GetProductNames().empty(); }));
    }
    void Start(const std::wstring& product) {
        ASSERT_TRUE(processor_->StartBatch(product, L"Früh"));
        ASSERT_TRUE(processor_->IsRunning());
    }
    // Accepted images of `count` × `weight` at `lean`; a flag may mark them skipped.
    void Images(int count, double weight, double lean, bool ImageInfo::*flag = nullptr) {
        for (int i = 0; i < count; ++i) {
            ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
            image->weight = weight;
            image->chemicalLean = lean;
            if (flag) image->*flag = true;
            processor_->Process(image);
            image->Release();
        }
    }
    void Rejected(double weight, double lean) {
        ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
        image->weight = weight;
        image->chemicalLean = lean;
        image->rejected = true;
        processor_->Process(image);
        image->Release();
    }
    int32_t State() { return processor_->GetState(); }
    bool WaitState(int32_t state) {
        return WaitUntil([&] { return State() == state; });
    }
    std::string IniValue(const std::string& key) {
        return Shell("python3 -c \"import configparser,sys; c=configparser.ConfigParser(); "
                     "c.optionxform=str; c.read(sys.argv[1], encoding='utf-16'); "
                     "print(c['BraktonBatchManager']['" +
                     key + "'])\" '" + File("Brakton.ini").string() + "'");
    }
    Edges TakeEdges(size_t count) {
        Edges edges = machine_->Edges(count);
        machine_->Rig().board().ClearOutputLog();
        return edges;
    }

    static boardtest::BoardMachine* machine_;
    pipetest::TestCore core_{
            1, 4, [](TessaroResourceServer& pools) { pipetest::TestCore::PipeRecords(pools); }};
    std::unique_ptr<BraktonProcessor> processor_;
};

boardtest::BoardMachine* BraktonProcessorTest::machine_ = nullptr;

const Edges kPrimaryOnOff = {{1, true}, {1, false}};

// Six primary images at 75 take the lean out of tolerance past the iteration's 500: the lean
// screw runs two images at 95, the primary two more, and the blend ends at its target.
TEST_F(BraktonProcessorTest, BlendReachesItsTargetThroughALeanCorrection) {
    Make();
    Start(L"Beef 80");
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY);
    Images(6, 100, 75);
    EXPECT_EQ(State(), B::BRAKTON_STATE_CORRECTION);
    EXPECT_TRUE(processor_->IsLeanCorrectionOn());
    Images(2, 100, 95);
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY);
    Images(2, 100, 75);
    EXPECT_EQ(State(), B::BRAKTON_STATE_STOP);
    EXPECT_EQ(TakeEdges(6),
              (Edges{{1, true}, {1, false}, {2, true}, {2, false}, {1, true}, {1, false}}));

    const ProductRunRecord run = processor_->GetRunRecord();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.passed, 1);
    EXPECT_NEAR(run.blendWeight, 1000, 1e-9);
    EXPECT_NEAR(run.blendLean, 79, 1e-9);
    EXPECT_TRUE(run.comboNumbers == L"11,12");
    EXPECT_EQ(run.blendNumber, 1);
    const std::wstring text = processor_->GetStatusText();
    EXPECT_NE(text.find(L"Blend-#: 1, Combo-#: 11,12\nBlend Weight: 1000.00, Blend Lean: 79.00"),
              std::wstring::npos);
    EXPECT_TRUE(Logged("Blend-#: 1 | Event: NewImageEvent, new State: BRAKTON_STATE_CORRECTION"));

    processor_->FinishBatch();
    EXPECT_TRUE(processor_->IsIdle());
    EXPECT_EQ(Sql("select tsl_status_key, passed, combo_numbers, shift, "
                  "processed_primary_weight, processed_primary_lean, "
                  "processed_lean_correction_weight, processed_lean_correction_lean, "
                  "processed_fat_correction_weight, result_blend_weight, "
                  "round(result_blend_lean::numeric, 2) from tsl_product_run"),
              "3|1|11,12|Früh|800|75|200|95|0|1000|79.00");
    EXPECT_EQ(IniValue("LastComboNo"), "12");
    EXPECT_EQ(IniValue("LastSelectedProduct"), "Beef 80");
    EXPECT_TRUE(processor_->GetLastSelectedShift() == L"Früh");
}

// Counter 10, target 2000, combo 500: 11 at the start, then 12, 13 and 14 past 500, 1000 and
// 1500, none further. A product without a combo weight, or one so large that the count
// leaves the int range, converts no infinity.
TEST_F(BraktonProcessorTest, CombosFollowTheComboWeightUpToTheBlendsLast) {
    struct Case {
        const wchar_t* product;
        int images;
        const wchar_t* combos;
        const char* counter;
    };
    const Case cases[] = {{L"Combo", 20, L"11,12,13,14", "14"},
                          {L"NoCombo", 5, L"11", "11"},
                          {L"Huge", 3, L"11,12,13,14", "14"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.product)));
        Make();
        Start(c.product);
        Images(c.images, 100, 80);
        Rejected(1000, 80);  // rejects add nothing
        Images(1, 1000, 80, &ImageInfo::testImage);
        Images(1, 1000, 80, &ImageInfo::reprocessedCopy);
        EXPECT_TRUE(processor_->GetRunRecord().comboNumbers == c.combos);
        EXPECT_EQ(IniValue("LastComboNo"), c.counter);
        EXPECT_NEAR(processor_->GetBlendWeight(), 100.0 * c.images, 1e-6);
        processor_->AbortBatch();
        processor_->FinishBatch();
        processor_.reset();
        TakeEdges(2);
    }
}

// The state table's edge cases without a screw delay.
TEST_F(BraktonProcessorTest, EndsAndAbortsWithoutDelay) {
    Make();
    // Idle: an image changes nothing but still signals the panel.
    processor_->GetStateEvent()->Reset();
    Images(1, 100, 80);
    EXPECT_TRUE(processor_->IsIdle());
    EXPECT_EQ(processor_->GetStateEvent()->Wait(0), 0u);
    EXPECT_EQ(processor_->GetBlendWeight(), 0.0);
    EXPECT_TRUE(processor_->GetStatusText().starts_with(L"Waiting for batch start."));

    // An unknown name, also one differing only in case, starts nothing.
    EXPECT_FALSE(processor_->StartBatch(L"beef 80", L"x"));
    EXPECT_TRUE(Logged("ERROR: BraktonProcessor: Could not start batch! Unknown product name."));
    EXPECT_TRUE(processor_->IsIdle());

    // In tolerance all along: status 3 at the image passing 950, however far past; exactly
    // 950 does not end it.
    Start(L"Beef 80");
    Images(1, 950, 80);
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY);
    Images(1, 400, 80);
    EXPECT_EQ(processor_->GetRunRecord().status, 3);
    EXPECT_EQ(State(), B::BRAKTON_STATE_STOP);
    Images(1, 100, 80);  // still added while stopped
    EXPECT_NEAR(processor_->GetBlendWeight(), 1450, 1e-9);
    processor_->AbortBatch();  // nothing in STOP
    EXPECT_EQ(processor_->GetRunRecord().status, 3);
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(2), kPrimaryOnOff);

    // Out of tolerance under the iteration limit and past 1050: over weight.
    Start(L"Beef 80");
    Images(1, 450, 70);
    Images(1, 650, 70);
    EXPECT_EQ(processor_->GetRunRecord().status, 2);
    EXPECT_EQ(processor_->GetRunRecord().passed, 0);
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(2), kPrimaryOnOff);

    // Lean above the target: the fat screw corrects.
    Start(L"Beef 80");
    Images(1, 600, 90);
    EXPECT_EQ(State(), B::BRAKTON_STATE_CORRECTION);
    EXPECT_TRUE(processor_->IsFatCorrectionOn());
    Images(1, 200, 50);  // (600*90 + 200*50) / 800 = 80
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY);
    EXPECT_NEAR(processor_->GetRunRecord().fatCorrectionWeight, 200, 1e-9);
    // An abort in the primary stream goes straight to STOP.
    processor_->AbortBatch();
    EXPECT_EQ(State(), B::BRAKTON_STATE_STOP);
    EXPECT_EQ(processor_->GetRunRecord().status, 4);
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(6),
              (Edges{{1, true}, {1, false}, {3, true}, {3, false}, {1, true}, {1, false}}));

    // A manual product never corrects; it ends once past its target weight.
    Start(L"Pork");
    EXPECT_EQ(State(), B::BRAKTON_STATE_MANUAL);
    Images(1, 1200, 50);
    Images(1, 800, 50);  // exactly 2000
    EXPECT_EQ(State(), B::BRAKTON_STATE_MANUAL);
    Images(1, 1, 50);
    EXPECT_EQ(processor_->GetRunRecord().status, 3);
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(2), kPrimaryOnOff);
    EXPECT_EQ(Sql("select tsl_product_key, tsl_status_key, passed from tsl_product_run "
                  "order by tsl_product_run_key"),
              "1|3|1\n1|2|0\n1|4|0\n2|3|1");
}

// With a screw delay the screws wait for each other; an abort while waiting for the
// correction ends with the delay already running.
TEST_F(BraktonProcessorTest, ScrewDelayWaitsBetweenScrews) {
    Make(1);
    Start(L"Big");
    Images(1, 600, 70);
    EXPECT_EQ(State(), B::BRAKTON_STATE_CORRECTION_WAIT);
    EXPECT_FALSE(processor_->IsPrimaryOn());
    ASSERT_TRUE(WaitState(B::BRAKTON_STATE_CORRECTION));
    Images(1, 600, 90);  // back in tolerance: the primary waits
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY_WAIT);
    EXPECT_NEAR(processor_->GetRunRecord().leanCorrectionWeight, 600, 1e-9);
    ASSERT_TRUE(WaitState(B::BRAKTON_STATE_PRIMARY));
    Images(1, 600, 50);
    EXPECT_EQ(State(), B::BRAKTON_STATE_CORRECTION_WAIT);
    EXPECT_NEAR(processor_->GetRunRecord().primaryWeight, 1200, 1e-9);
    processor_->AbortBatch();
    EXPECT_EQ(State(), B::BRAKTON_STATE_PRIMARY_STOP_WAIT);
    EXPECT_EQ(processor_->GetRunRecord().status, 4);
    ASSERT_TRUE(WaitState(B::BRAKTON_STATE_STOP));
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(6),
              (Edges{{1, true}, {1, false}, {2, true}, {2, false}, {1, true}, {1, false}}));
}

// A signal setting changed while a screw runs: the screw goes off where it went on. A delay
// timer that cannot start counts as expired, so the blend does not hang.
TEST_F(BraktonProcessorTest, ScrewsGoOffWhereTheyWentOnAndAFailedDelayExpires) {
    Make(1);
    Start(L"Beef 80");
    IniFile* file = GetIniManager()->OpenFile(Folder() + L"\\Brakton.ini");
    ASSERT_NE(file, nullptr);
    file->WriteInt(L"OutputSignals", L"PrimarySignal", 4);
    file->WriteFile(true);
    GetIniManager()->ReleaseFile(Folder() + L"\\Brakton.ini");

    FailNextThreadStarts(1);  // the timer's thread
    Images(1, 600, 70);
    FailNextThreadStarts(0);
    EXPECT_TRUE(Logged("ERROR: BraktonProcessor: Could not start the screw delay timer!"));
    EXPECT_EQ(State(), B::BRAKTON_STATE_CORRECTION);
    processor_->AbortBatch();
    ASSERT_TRUE(WaitState(B::BRAKTON_STATE_STOP));
    processor_->FinishBatch();
    EXPECT_EQ(TakeEdges(4), (Edges{{1, true}, {1, false}, {2, true}, {2, false}}));
}

// Shutting down mid-blend, also during a delay, writes the blend as aborted.
TEST_F(BraktonProcessorTest, DestructionRecordsTheOpenBlendAsAborted) {
    for (int delay : {0, 1}) {
        SCOPED_TRACE(delay);
        Sql("delete from tsl_product_run");
        Make(delay);
        Start(L"Beef 80");
        Images(1, 600, 70);
        processor_.reset();
        EXPECT_EQ(Sql("select tsl_status_key, passed, result_blend_weight from tsl_product_run"),
                  "4|0|600");
        // Without a delay the lean screw had started.
        EXPECT_EQ(TakeEdges(delay ? 2 : 4),
                  delay ? kPrimaryOnOff : (Edges{{1, true}, {1, false}, {2, true}, {2, false}}));
    }
}

// The database's backend killed mid-blend: the lines say so, the blend goes on with its
// screws, and its record reaches the table through the backlog.
TEST_F(BraktonProcessorTest, AKilledBackendMidBlendLosesNoRun) {
    Make();
    Start(L"Beef 80");
    Sql("select pg_terminate_backend(pid) from pg_stat_activity where datname = 'tessarodb' "
        "and pid <> pg_backend_pid()");
    Images(6, 100, 75);
    EXPECT_TRUE(processor_->IsLeanCorrectionOn());
    Images(2, 100, 95);
    Images(2, 100, 75);
    EXPECT_EQ(State(), B::BRAKTON_STATE_STOP);
    processor_->FinishBatch();
    EXPECT_TRUE(Logged("ERROR: BraktonDBConnector: Cannot update product run!"));
    // A settings change reconnects at once.
    IniFile* file = GetIniManager()->OpenFile(Folder() + L"\\Brakton.ini");
    ASSERT_NE(file, nullptr);
    file->WriteString(L"Database", L"Database Instance", L"other", true);
    file->WriteFile(true);
    GetIniManager()->ReleaseFile(Folder() + L"\\Brakton.ini");
    EXPECT_TRUE(WaitUntil([] {
        return Sql("select tsl_status_key, combo_numbers from tsl_product_run") == "3|11,12";
    }));
    EXPECT_EQ(TakeEdges(6),
              (Edges{{1, true}, {1, false}, {2, true}, {2, false}, {1, true}, {1, false}}));
}

// Images, the panel, the delay timer and settings changes at once; destruction during a
// delay.
TEST_F(BraktonProcessorTest, ImagesPanelTimerAndSettingsAtOnce) {
    Make(1);
    std::atomic<bool> stop{false};
    std::thread panel([&] {
        while (!stop) {
            processor_->GetStatusText();
            processor_->GetProductNames();
            if (processor_->IsIdle()) processor_->StartBatch(L"Beef 80", L"x");
            if (processor_->IsStopped()) processor_->FinishBatch();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread settings([&] {
        for (int i = 0; i < 20 && !stop; ++i) {
            IniFile* file = GetIniManager()->OpenFile(Folder() + L"\\Brakton.ini");
            file->WriteInt(L"BraktonBatchManager", L"Verbose", i % 2);
            file->WriteFile(true);
            GetIniManager()->ReleaseFile(Folder() + L"\\Brakton.ini");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    int i = 0;
    while (std::chrono::steady_clock::now() < end) {
        Images(1, 100, (i++ % 3) ? 70 : 90);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop = true;
    panel.join();
    settings.join();
    if (!processor_->IsIdle()) {
        processor_->AbortBatch();
        ASSERT_TRUE(WaitState(B::BRAKTON_STATE_STOP));
        processor_->FinishBatch();
    }
    Start(L"Beef 80");
    Images(1, 600, 70);  // the correction's delay runs
    processor_.reset();
    size_t on = 0, off = 0;
    for (const OutputEdge& e : TakeEdges(0)) (e.on ? on : off)++;
    EXPECT_EQ(on, off);
}

}  // namespace
