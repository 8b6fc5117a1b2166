// The customer batch bar as the operator meets it: its product buttons over changing product
// lists, Start, Finish and Abort by the processor's state, and its one wait thread.
#include <gtest/gtest.h>

#include <thread>

#include "gui/shell/BraktonDlg.h"
#include "platform/ui/UiTest.h"
#include "tessaro/pipe/Processor.h"

namespace {

// A processor in the state the test sets, noting what the bar asks of it.
struct BatchProcessorStub : BraktonIfc {
    int state = 0;  // 0 waiting for a start, 1..7 running, 8 ended
    std::vector<std::wstring> products;
    std::wstring lastProduct, lastShift = L"Early";
    std::vector<std::wstring> calls;
    std::atomic<int> statusReads{0};
    plat::EventObject event{false, false};
    bool IsPrimaryOn() override { return false; }
    bool IsLeanCorrectionOn() override { return false; }
    bool IsFatCorrectionOn() override { return false; }
    bool IsIdle() override { return state == 0; }
    bool IsStopped() override { return state == 8; }
    bool IsRunning() override { return state > 0 && state < 8; }
    double GetBlendWeight() override { return 0; }
    double GetBlendLean() override { return 0; }
    plat::EventObject* GetStateEvent() override { return &event; }
    std::vector<std::wstring> GetProductNames() override { return products; }
    bool StartBatch(const std::wstring& product, const std::wstring& shift) override {
        calls.push_back(L"start " + product + L" " + shift);
        return true;
    }
    void FinishBatch() override { calls.push_back(L"finish"); }
    void AbortBatch() override { calls.push_back(L"abort"); }
    std::wstring GetStatusText() override {
        ++statusReads;
        return state == 0 ? L"Waiting for batch start." : L"Running";
    }
    std::wstring GetLastSelectedProduct() override { return lastProduct; }
    std::wstring GetLastSelectedShift() override { return lastShift; }
};

struct BatchHost : BatchPanelHost {
    BatchProcessorStub* processor = nullptr;
    plat::CriticalSection lock;
    int images = 0;
    std::vector<std::wstring>* calls = nullptr;
    BraktonIfc* GetProcessor() override { return processor; }
    plat::CriticalSection* GetCoreLock() override { return &lock; }
    bool ActiveRunHasImages() override { return images > 0; }
    void EndActiveRun() override {
        calls->push_back(L"end run");
        images = 0;
    }
    void RearrangeActiveViews(bool) override {}
};

class BatchBar : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        host_.processor = &processor_;
        host_.calls = &processor_.calls;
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
    void NewList(std::vector<std::wstring> list) {
        processor_.products = std::move(list);
        bar_.SendMessage(WM_TIMER, CBraktonDlg::kListTimer, 0);
    }

    BatchProcessorStub processor_;
    BatchHost host_;
    CFrameWnd frame_;
    CBraktonDlg bar_;
};

TEST_F(BatchBar, ProductButtonsOverChangingLists) {
    processor_.products = {L"Beef"};
    bar_.ShowBatchPanel();
    EXPECT_TRUE(bar_.IsWindowVisible());
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"Beef*"}));
    EXPECT_TRUE(Enabled(CBraktonDlg::IDC_START));
    NewList({});
    EXPECT_TRUE(Shown().empty());
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_START));
    NewList({L"A", L"B", L"C", L"D", L"E"});
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"A", L"B", L"C"}));
    Press(CBraktonDlg::IDC_PRODUCT2);
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"A", L"B*", L"C"}));
    // The chosen name keeps its latch at its new place.
    NewList({L"B", L"C", L"A"});
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"B*", L"C", L"A"}));
    // Without a choice, the processor's last product is latched.
    processor_.lastProduct = L"C";
    Press(CBraktonDlg::IDC_PRODUCT1);
    bar_.Button(CBraktonDlg::IDC_PRODUCT1).SetPressed(false, true);
    NewList({L"A", L"C"});
    EXPECT_EQ(Shown(), (std::vector<std::wstring>{L"A", L"C*"}));
}

TEST_F(BatchBar, StartEndsARunningImageRunAndFinishAlwaysEndsTheRun) {
    processor_.products = {L"Beef", L"Pork"};
    bar_.ShowBatchPanel();
    Press(CBraktonDlg::IDC_PRODUCT2);
    host_.images = 12;
    Press(CBraktonDlg::IDC_START);
    EXPECT_EQ(processor_.calls, (std::vector<std::wstring>{L"end run", L"start Pork Early"}));
    processor_.calls.clear();
    // Running: Start and Finish off, Abort on; Finish before the batch ends still ends the run.
    processor_.state = 3;
    bar_.UpdateCommandStates();
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_START));
    EXPECT_FALSE(Enabled(CBraktonDlg::IDC_FINISH));
    EXPECT_TRUE(Enabled(CBraktonDlg::IDC_ABORT));
    Press(CBraktonDlg::IDC_FINISH);
    EXPECT_EQ(processor_.calls, (std::vector<std::wstring>{L"end run"}));
    Press(CBraktonDlg::IDC_START);  // not waiting for a start: nothing
    EXPECT_EQ(processor_.calls.size(), 1u);
    processor_.state = 8;
    Press(CBraktonDlg::IDC_FINISH);
    EXPECT_EQ(processor_.calls, (std::vector<std::wstring>{L"end run", L"finish", L"end run"}));
}

TEST_F(BatchBar, OneWaitThreadWhileShownNoneWhenHidden) {
    processor_.products = {L"Beef"};
    bar_.ShowBatchPanel();
    bar_.ShowBatchPanel();
    EXPECT_TRUE(bar_.HasWaitThread());
    // The status follows the processor's change event through the wait thread's message.
    const int before = processor_.statusReads.load();
    processor_.event.Set();
    for (int i = 0; i < 1000 && processor_.statusReads.load() == before; ++i) {
        ui::PumpUntilIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GT(processor_.statusReads.load(), before);
    EXPECT_EQ(bar_.Status().GetWindowText(), L"Waiting for batch start.");
    bar_.HideBatchPanel();
    EXPECT_FALSE(bar_.HasWaitThread());
    EXPECT_FALSE(bar_.IsWindowVisible());
    // A status message still queued from before the hide changes nothing.
    const int reads = processor_.statusReads.load();
    processor_.event.Set();
    ui::PumpUntilIdle();
    EXPECT_EQ(processor_.statusReads.load(), reads);
}

}  // namespace
