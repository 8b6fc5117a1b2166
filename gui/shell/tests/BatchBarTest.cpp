// The customer batch bar as the operator meets it, on lane 0's real blend processor over the
// run command's customer database (scripts/sample-odbc: the SQLite ODBC driver as "SQL Server"
// over a "tessarodb" in the working folder): its product buttons over changing product
// lists, Start, Finish and Abort by the processor's state, and its one wait thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/shell/BraktonDlg.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/pipe/testsupport/PipeTestSupport.h"
#include "tessaro/pipe/testsupport/TestCore.h"
#include "tessaro/stages/BraktonProcessor.h"

namespace {

// A command's output, its lines joined.
std::string Shell(const std::string& command) {
    const std::vector<std::string> lines = feedtest::RunLines(command);
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

// Pumps the GUI thread until the condition holds; false when it never came.
bool PumpFor(const std::function<bool()>& done) {
    return testsupport::WaitUntil(
            [&] {
                ui::PumpUntilIdle();
                return done();
            },
            std::chrono::seconds(30), std::chrono::milliseconds(5));
}

// The program's side of the bar: the core's lock and the active lane view's product run,
// noting each end of the run and whether the processor still waited for a start then.
struct BatchHost : BatchPanelHost {
    BraktonIfc* processor = nullptr;
    plat::CriticalSection lock;
    int images = 0;
    std::vector<std::wstring> calls;
    BraktonIfc* GetProcessor() override { return processor; }
    plat::CriticalSection* GetCoreLock() override { return &lock; }
    bool ActiveRunHasImages() override { return images > 0; }
    void EndActiveRun() override {
        calls.push_back(processor->IsIdle() ? L"end run, waiting" : L"end run, in batch");
        images = 0;
    }
    void RearrangeActiveViews(bool) override {}
    void EnableBatchModeSelector(bool enable) override {
        calls.push_back(enable ? L"mode enabled" : L"mode disabled");
    }
};

class BatchBar : public ::testing::Test {
protected:
    // unixODBC reads its system folder once per process: one working folder for the suite.
    static void SetUpTestSuite() {
        work_ = new testsupport::ScratchWorkingFolder("tessaro-batchbar");
        odbc_ = Shell("sh '" SAMPLE_ODBC "' '" + work_->Path().string() + "'");
        setenv("ODBCSYSINI", odbc_.c_str(), 1);
        setenv("ODBCINI", (work_->Path() / "user-odbc.ini").c_str(), 1);
    }
    static void TearDownTestSuite() {
        unsetenv("ODBCSYSINI");
        unsetenv("ODBCINI");
        delete work_;
        work_ = nullptr;
    }

    void SetUp() override {
        // A fresh sample database: "Beef 80", "Pork 70", "Manual".
        ASSERT_EQ(Shell("sh '" SAMPLE_ODBC "' '" + work_->Path().string() + "'"), odbc_);
        ui::test::Start();
        SetBatchPanelHost(&host_);
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        frame_.MoveWindow(0, 0, 1024, 768);
        frame_.ShowWindow(SW_SHOW);
        ASSERT_TRUE(bar_.CreateBar(&frame_));
        bar_.ShowWindow(SW_HIDE);
    }
    void TearDown() override {
        bar_.HideBatchPanel();
        bar_.DestroyWindow();
        frame_.DestroyWindow();
        SetBatchPanelHost(nullptr);
        host_.processor = nullptr;
        processor_.reset();
        EXPECT_TRUE(core_.AllRecordsBack());
    }

    std::string Sql(const std::string& sql) {
        return Shell("sqlite3 '" + (work_->Path() / "tessarodb").string() + "' \"" + sql + "\"");
    }
    std::wstring IniPath() { return work_->SystemPath() + L"\\Brakton.ini"; }
    void WriteSettings(const std::wstring& lastProduct, const std::wstring& shift) {
        IniFile* file = GetIniManager()->OpenFile(IniPath());
        ASSERT_NE(file, nullptr);
        file->WriteString(L"BraktonBatchManager", L"LastSelectedProduct", lastProduct, true);
        file->WriteString(L"BraktonBatchManager", L"LastSelectedShift", shift, true);
        file->WriteString(L"Database", L"Database Server", server_, true);
        file->WriteString(L"Database", L"Database Instance", L"inst", true);
        file->WriteString(L"Database", L"Username", L"", true);
        file->WriteInt(L"ProcessingParameters", L"ScrewDelay", 0);
        file->WriteFile(true);
        GetIniManager()->ReleaseFile(IniPath());
    }
    // Lane 0's processor on the sample database, once it has read the product list.
    void MakeProcessor(const std::wstring& lastProduct = L"",
                       const std::wstring& shift = L"Early") {
        WriteSettings(lastProduct, shift);
        processor_ =
                std::make_unique<BraktonProcessor>(work_->SystemPath(), L"Brakton.ini", &core_);
        host_.processor = processor_.get();
        ASSERT_TRUE(PumpFor([&] { return !processor_->GetProductNames().empty(); }));
    }
    // The customer's product table changes; a changed database setting makes the processor
    // connect again and read the list at once, and the bar reads it on its timer.
    void NewList(const std::string& sql, const std::vector<std::wstring>& names) {
        Sql(sql);
        server_ = server_ == L"db" ? L"db2" : L"db";
        IniFile* file = GetIniManager()->OpenFile(IniPath());
        ASSERT_NE(file, nullptr);
        file->WriteString(L"Database", L"Database Server", server_, true);
        file->WriteFile(true);
        GetIniManager()->ReleaseFile(IniPath());
        ASSERT_TRUE(PumpFor([&] { return processor_->GetProductNames() == names; }));
        bar_.SendMessage(WM_TIMER, CBraktonDlg::kListTimer, 0);
    }
    std::vector<std::wstring> Shown() {
        std::vector<std::wstring> out;
        for (UINT id :
             {CBraktonDlg::IDC_PRODUCT1, CBraktonDlg::IDC_PRODUCT2, CBraktonDlg::IDC_PRODUCT3})
            if (bar_.Button(id).IsWindowVisible())
                out.push_back(bar_.Button(id).GetWindowText() +
                              (bar_.Button(id).IsPressed() ? L"*" : L""));
        return out;
    }
    bool Enabled(UINT id) { return bar_.Button(id).IsWindowEnabled(); }
    void Press(UINT id) {
        bar_.SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    }
    void Images(int count, double weight, double lean) {
        for (int i = 0; i < count; ++i) {
            ImageInfo* image = pipetest::MakeImage(core_.pools, 1);
            image->weight = weight;
            image->chemicalLean = lean;
            processor_->Process(image);
            image->Release();
        }
    }

    static testsupport::ScratchWorkingFolder* work_;
    static std::string odbc_;
    std::wstring server_ = L"db";
    pipetest::TestCore core_{
            1, 1, [](TessaroResourceServer& pools) { pipetest::TestCore::PipeRecords(pools); }};
    std::unique_ptr<BraktonProcessor> processor_;
    BatchHost host_;
    CFrameWnd frame_;
    CBraktonDlg bar_;
};

testsupport::ScratchWorkingFolder* BatchBar::work_ = nullptr;
std::string BatchBar::odbc_;

TEST_F(BatchBar, ProductButtonsOverChangingLists) {
    Sql("delete from tsl_product where tsl_product_key > 1");
    MakeProcessor(L"C");
    bar_.ShowBatchPanel();
    EXPECT_TRUE(bar_.IsWindowVisible());
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"Beef 80*"}));
    EXPECT_TRUE(Enabled(CBraktonDlg::IDC_START));
    NewList("delete from tsl_product", {});
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_START));
    // Five show three; with no choice, the processor's last product is latched.
    NewList("insert into tsl_product (tsl_product_key, name, mode, target_weight) values "
            "(1, 'A', 0, 1), (2, 'B', 0, 1), (3, 'C', 0, 1), (4, 'D', 0, 1), (5, 'E', 0, 1)",
            {L"A", L"B", L"C", L"D", L"E"});
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"A", L"B", L"C*"}));
    Press(CBraktonDlg::IDC_PRODUCT2);
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"A", L"B*", L"C"}));
    // The chosen name keeps its latch at its new place.
    NewList("update tsl_product set tsl_product_key = tsl_product_key + 10; "
            "update tsl_product set tsl_product_key = case name when 'B' then 1 "
            "when 'C' then 2 when 'A' then 3 else tsl_product_key end",
            {L"B", L"C", L"A", L"D", L"E"});
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"B*", L"C", L"A"}));
}

// Start ends an image run first, starts the chosen product with the last shift and locks the
// batch panel's Mode; Finish before the blend ends still ends the run and keeps the lock; the
// ended blend is finished, recorded and Mode given back.
TEST_F(BatchBar, StartEndsARunningImageRunAndFinishAlwaysEndsTheRun) {
    MakeProcessor();
    bar_.ShowBatchPanel();
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"Beef 80", L"Pork 70", L"Manual"}));
    for (UINT id : {CBraktonDlg::IDC_PRODUCT_LABEL, CBraktonDlg::IDC_PRODUCT_CHOICE,
                    CBraktonDlg::IDC_SHIFT_LABEL, CBraktonDlg::IDC_SHIFT, CBraktonDlg::IDC_WARNING})
        EXPECT_FALSE(bar_.Control(id).IsWindowVisible()) << id;
    Press(CBraktonDlg::IDC_PRODUCT1);
    host_.images = 12;
    Press(CBraktonDlg::IDC_START);
    EXPECT_EQ(host_.calls, (std::vector<std::wstring>{L"end run, waiting", L"mode disabled"}));
    EXPECT_TRUE(processor_->IsRunning());
    EXPECT_EQ(processor_->GetLastSelectedProduct(), L"Beef 80");
    EXPECT_EQ(processor_->GetLastSelectedShift(), L"Early");
    host_.calls.clear();
    // Running: Start, Finish and the choices off, Abort on.
    bar_.UpdateCommandStates();
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_START));
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_FINISH));
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_PRODUCT2));
    EXPECT_TRUE(Enabled(CBraktonDlg::IDC_ABORT));
    Press(CBraktonDlg::IDC_FINISH);
    EXPECT_EQ(host_.calls, (std::vector<std::wstring>{L"end run, in batch"}));
    EXPECT_TRUE(processor_->IsRunning());
    Press(CBraktonDlg::IDC_START);  // not waiting for a start: nothing
    EXPECT_EQ(host_.calls.size(), 1u);
    // Beef 80 ends at its 1000 kg target in tolerance: the blend waits for Finish.
    Images(10, 100, 80);
    ASSERT_TRUE(PumpFor([&] { return processor_->IsStopped(); }));
    bar_.UpdateCommandStates();
    EXPECT_TRUE(Enabled(CBraktonDlg::IDC_FINISH));
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_ABORT));
    Press(CBraktonDlg::IDC_FINISH);
    EXPECT_EQ(host_.calls, (std::vector<std::wstring>{L"end run, in batch", L"mode enabled",
                                                      L"end run, waiting"}));
    EXPECT_TRUE(processor_->IsIdle());
    EXPECT_TRUE(PumpFor([&] {
        return Sql("select tsl_status_key, shift, result_blend_weight from tsl_product_run") ==
               "3|Early|1000.0";
    })) << Sql("select * from tsl_product_run");
    // Abort from the bar stops a blend in progress, which then waits for Finish.
    Press(CBraktonDlg::IDC_START);
    EXPECT_TRUE(processor_->IsRunning());
    Press(CBraktonDlg::IDC_ABORT);
    ASSERT_TRUE(PumpFor([&] { return processor_->IsStopped(); }));
    Press(CBraktonDlg::IDC_FINISH);
    EXPECT_TRUE(processor_->IsIdle());
}

// A stored shift name longer than the field's 50 characters starts the batch cut.
TEST_F(BatchBar, OneWaitThreadWhileShownNoneWhenHidden) {
    const std::wstring shift = L"Night shift of the second line, weekend crew B 2026";
    ASSERT_GT(shift.size(), 50u);
    MakeProcessor(L"", shift);
    bar_.ShowBatchPanel();
    bar_.ShowBatchPanel();
    EXPECT_TRUE(bar_.HasWaitThread());
    // The status follows the processor's change event through the wait thread's message.
    const std::wstring waiting =
            L"Waiting for batch start. Incoming product will only be inspected for "
            L"contaminations.";
    EXPECT_TRUE(PumpFor([&] { return bar_.Status().GetWindowText() == waiting; }));
    Press(CBraktonDlg::IDC_PRODUCT2);
    Press(CBraktonDlg::IDC_START);
    EXPECT_TRUE(PumpFor([&] {
        return bar_.Status().GetWindowText().find(L"Blend-#: 1") != std::wstring::npos;
    })) << bar_.Status().GetWindowText();
    EXPECT_EQ(processor_->GetLastSelectedShift(), shift.substr(0, 50));
    const std::wstring running = bar_.Status().GetWindowText();
    host_.calls.clear();
    bar_.HideBatchPanel();  // mid-batch: Mode is given back with the bar
    EXPECT_EQ(host_.calls, std::vector<std::wstring>{L"mode enabled"});
    EXPECT_FALSE(bar_.HasWaitThread());
    EXPECT_FALSE(bar_.IsWindowVisible());
    // A change after the hide reaches no bar.
    Press(CBraktonDlg::IDC_ABORT);
    ASSERT_TRUE(PumpFor([&] { return processor_->IsStopped(); }));
    ui::PumpUntilIdle();
    EXPECT_EQ(bar_.Status().GetWindowText(), running);
    processor_->FinishBatch();
}

}  // namespace
