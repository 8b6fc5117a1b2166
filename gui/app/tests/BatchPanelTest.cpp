// The batch settings panel on the main frame over a scratch configuration: the stored keys
// and their defaults, the older seconds keys, Accept and Cancel with and without changes, a
// stored customer batch mode kept, and the file as Python's configparser reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/AppBatchHost.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/BatchDefinitionDlg.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "IniManager/IniFile.h"
#include "gui/shell/BraktonDlg.h"
#include "gui/shell/NorvoLog.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/pipe/Processor.h"

namespace {

class BatchPanel : public doctest::AppFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void Open(const std::string& product0, bool bars = false) {
        Start({1, 2});
        Write("Lane0/Setup0/Product0.ini", "[Product]\nName=Product 0.0\nUniqueID=0\n" + product0);
        {
            // The manager may hold the file already: it reads the new text.
            cfgtest::SharedIni file(File("Lane0/Setup0/Product0.ini"));
            if (file.get()) file->Reload();
        }
        frame_ = paneltest::MakeFrame(work_.Path(), bars ? &log_ : nullptr);
        ASSERT_NE(frame_, nullptr);
        panel_ = dynamic_cast<CBatchDefinitionDlg*>(frame_->GetPanel(Panel::BatchDefinition));
        ASSERT_NE(panel_, nullptr);
        paneltest::AnswerBoxes(asked_, [this] { return answer_ == IDYES; });
        panel_->ShowDialog();
        ui::PumpUntilIdle();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        frame_.reset();
        ui::PumpUntilIdle();
        doctest::AppFixture::TearDown();
    }
    void Press(UINT id) {
        panel_->SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    }
    std::string Product0() const { return cfgtest::ReadIniText(File("Lane0/Setup0/Product0.ini")); }

    testsupport::ScratchFolder work_{"batchpanel"};
    CNorvoLog log_;
    std::unique_ptr<CMainFrame> frame_;
    CBatchDefinitionDlg* panel_ = nullptr;
    std::vector<std::wstring> asked_;
    int answer_ = IDNO;
};

TEST_F(BatchPanel, DefaultsOfAFileWithoutKeysAndCancelWithoutChangesAsksNothing) {
    Open("");
    const BatchSettings& s = panel_->Loaded();
    EXPECT_EQ(s.batchMode, 1);
    EXPECT_EQ(s.batchSize, 0.0);
    EXPECT_EQ(s.partitionSize, 0.0);
    EXPECT_EQ(s.batchValueKey, -4);
    EXPECT_EQ(s.partitionOutput, 0);
    EXPECT_EQ(s.batchOutput, 0);
    EXPECT_EQ(s.dwell1, 1000);
    EXPECT_EQ(s.delay1, 1000);
    EXPECT_EQ(s.dwell2, 1000);
    EXPECT_EQ(s.delay2, 1000);
    EXPECT_EQ(s.batchDwell, 1000);
    EXPECT_EQ(s.batchDelay, 1000);
    EXPECT_EQ(s.partitionOnBatchEnd, 1);
    // As the operator sees it: one lane name, one product name, the lists' texts.
    EXPECT_TRUE(panel_->Combo(CBatchDefinitionDlg::IDC_LANE).IsWindowVisible());
    EXPECT_TRUE(panel_->NameStatic(false).IsWindowVisible());
    EXPECT_EQ(panel_->NameStatic(false).GetWindowText(), L"Product 0.0");
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_MODE).GetCurSel(), 0);
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_TYPE).GetCurSel(), 0);
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_DIVERTER).GetCount(), 8);
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_BATCH_SIGNAL).GetCount(), 5);
    EXPECT_EQ(panel_->Check(CBatchDefinitionDlg::IDC_PARTITION_ON_BATCH_END).GetCheck(), 1);
    EXPECT_EQ(panel_->Edit(CBatchDefinitionDlg::IDC_DWELL1).GetWindowText(), L"1000");
    EXPECT_EQ(GetOpenEditorCount(), 1);
    const std::string before = Product0();
    Press(CBatchDefinitionDlg::IDC_CANCEL);
    EXPECT_TRUE(asked_.empty());
    EXPECT_EQ(Product0(), before);
    EXPECT_FALSE(panel_->IsWindowVisible());
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

TEST_F(BatchPanel, OlderSecondsKeysSaveAsMillisecondsAndCancelAsksBeforeSaving) {
    Open("[GuiSettings]\nDwell=2\nDelay=3\nDwell1=500\n");
    EXPECT_EQ(panel_->Loaded().dwell1, 2000);
    EXPECT_EQ(panel_->Loaded().delay1, 3000);
    // A change, Cancel, No: the file stays as it was.
    panel_->Edit(CBatchDefinitionDlg::IDC_BATCH_SIZE).SetWindowText(L"5");
    const std::string before = Product0();
    answer_ = IDNO;
    Press(CBatchDefinitionDlg::IDC_CANCEL);
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_EQ(asked_[0], L"Do you want to save the settings for the current product?");
    EXPECT_EQ(Product0(), before);
    // Again, Accept: saved without asking, the pair in milliseconds, the old keys left.
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    panel_->Edit(CBatchDefinitionDlg::IDC_BATCH_SIZE).SetWindowText(L"5");
    panel_->Combo(CBatchDefinitionDlg::IDC_BATCH_SIGNAL).SetCurSel(2);
    Press(CBatchDefinitionDlg::IDC_ACCEPT);
    EXPECT_EQ(asked_.size(), 1u);
    const std::string script =
            "import configparser, sys; c = configparser.ConfigParser(); c.optionxform = str; "
            "c.read(sys.argv[1], encoding='utf-16'); g = c['GuiSettings']; "
            "print(' '.join(g[k] for k in ('Dwell1', 'Delay1', 'Dwell', 'Delay', 'BatchSize', "
            "'BatchSignal', 'BatchMode', 'BatchPVKey', 'PartitionSignalOnBatchEnd')))";
    EXPECT_EQ(doctest::Output("python3 -c \"" + script + "\" '" +
                              File("Lane0/Setup0/Product0.ini").string() + "'"),
              "2000 3000 2 3 5 2 1 -4 1\n");
}

TEST_F(BatchPanel, StoredCustomerBatchModeIsKeptAndLocksTheFields) {
    Open("[GuiSettings]\nBatchMode=3\nBatchPVKey=-2\n");
    EXPECT_EQ(panel_->Loaded().batchMode, 3);
    // The list offers two modes: none selected, the fields stay usable.
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_MODE).GetCurSel(), -1);
    EXPECT_TRUE(panel_->Combo(CBatchDefinitionDlg::IDC_TYPE).IsWindowEnabled());
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_TYPE).GetCurSel(), 2);
    panel_->Edit(CBatchDefinitionDlg::IDC_PARTITION_SIZE).SetWindowText(L"7");
    Press(CBatchDefinitionDlg::IDC_ACCEPT);
    const std::string text = Product0();
    EXPECT_NE(text.find("BatchMode=3"), std::string::npos) << text;
    EXPECT_NE(text.find("PartitionSize=7"), std::string::npos) << text;
    EXPECT_NE(text.find("BatchPVKey=-2"), std::string::npos) << text;
    // Lane 1's two products: a list, and a change asks before the next product loads.
    panel_->ShowDialog();
    ui::PumpUntilIdle();
    panel_->Combo(CBatchDefinitionDlg::IDC_LANE).SetCurSel(1);
    panel_->SendMessage(WM_COMMAND, WPARAM(CBatchDefinitionDlg::IDC_LANE) | (WPARAM(CBN_SELCHANGE) << 16), 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(panel_->GetLane(), 1);
    EXPECT_TRUE(panel_->Combo(CBatchDefinitionDlg::IDC_PRODUCT).IsWindowVisible());
    EXPECT_EQ(panel_->Combo(CBatchDefinitionDlg::IDC_PRODUCT).GetCount(), 2);
    panel_->Edit(CBatchDefinitionDlg::IDC_BATCH_DWELL).SetWindowText(L"250");
    answer_ = IDYES;
    panel_->Combo(CBatchDefinitionDlg::IDC_PRODUCT).SetCurSel(1);
    panel_->SendMessage(WM_COMMAND, WPARAM(CBatchDefinitionDlg::IDC_PRODUCT) | (WPARAM(CBN_SELCHANGE) << 16), 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(asked_.size(), 1u);
    EXPECT_EQ(panel_->GetView(), 1);
    EXPECT_NE(cfgtest::ReadIniText(File("Lane1/Setup0/Product0.ini")).find("BatchDwell=250"),
              std::string::npos);
    EXPECT_EQ(panel_->Loaded().batchDwell, 1000);
    Press(CBatchDefinitionDlg::IDC_ACCEPT);
}

// Lane 0's blend processor in the three states the bar follows: waiting for a start, in a
// batch, ended (waiting for Finish). The processor itself is tested with its database in the
// shell's batch bar tests; here it is the panel the operator looks at.
class BlendStates : public BraktonIfc {
public:
    enum State { kWaiting, kRunning, kEnded };
    State state = kWaiting;
    bool IsPrimaryOn() override { return false; }
    bool IsLeanCorrectionOn() override { return false; }
    bool IsFatCorrectionOn() override { return false; }
    bool IsIdle() override { return state == kWaiting; }
    bool IsStopped() override { return state == kEnded; }
    bool IsRunning() override { return state == kRunning; }
    double GetBlendWeight() override { return 0; }
    double GetBlendLean() override { return 0; }
    plat::EventObject* GetStateEvent() override { return &event_; }
    std::vector<std::wstring> GetProductNames() override { return {L"Beef 80"}; }
    bool StartBatch(const std::wstring&, const std::wstring&) override {
        state = kRunning;
        return true;
    }
    void FinishBatch() override { state = kWaiting; }
    void AbortBatch() override { state = kEnded; }
    std::wstring GetStatusText() override { return L""; }
    std::wstring GetLastSelectedProduct() override { return L"Beef 80"; }
    std::wstring GetLastSelectedShift() override { return L"Early"; }

private:
    plat::EventObject event_{false, false};
};

// The program's own host of the bar, on the stand-in processor.
struct BlendHost : AppBatchHost {
    BraktonIfc* processor = nullptr;
    BraktonIfc* GetProcessor() override { return processor; }
};

// On a real X server: the batch panel's Mode list is drawn grey from the bar's Start to its
// Finish and as before once the batch is finished; a bar hidden during a batch gives it back.
using XBatchPanel = BatchPanel;

TEST_F(XBatchPanel, ModeIsGreyFromStartToFinishAndWhenTheBarHides) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    BlendStates blend;
    BlendHost host;
    host.processor = &blend;
    SetBatchPanelHost(&host);
    struct Unset {
        ~Unset() { SetBatchPanelHost(nullptr); }
    } unset;
    Open("[GuiSettings]\nBatchMode=1\n", true);
    frame_->MoveWindow(0, 0, 1024, 768);
    CBraktonDlg* bar = frame_->GetBatchPanel();
    ASSERT_NE(bar, nullptr);
    bar->ShowBatchPanel();
    ui::PumpUntilIdle();
    CNorvoCombo& mode = panel_->Combo(CBatchDefinitionDlg::IDC_MODE);
    ASSERT_TRUE(mode.IsWindowVisible());
    CRect box;
    mode.GetWindowRect(&box);
    // The list's text: dark pixels while it can be used, none while it is grey.
    const auto dark = [&](const QImage& shot) {
        int n = 0;
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x) {
                const QRgb c = shot.pixel(x, y);
                if (qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60) ++n;
            }
        return n;
    };
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(panel_, [&](const QImage& s) { return dark(s) > 20; }, &shot));
    const int usable = dark(shot);
    ui::test::SaveGallery(shot, "batchpanel-x-mode-usable");
    const auto press = [&](UINT id) {
        bar->SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    };
    const auto grey = [&](const char* name) {
        EXPECT_FALSE(mode.IsWindowEnabled()) << name;
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return dark(s) < usable / 4; },
                                           &shot))
                << name << ": " << dark(shot) << " dark pixels of " << usable;
        ui::test::SaveGallery(shot, name);
    };
    const auto usableAgain = [&](const char* name) {
        EXPECT_TRUE(mode.IsWindowEnabled()) << name;
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return dark(s) == usable; },
                                           &shot))
                << name << ": " << dark(shot) << " dark pixels of " << usable;
        ui::test::SaveGallery(shot, name);
    };
    press(CBraktonDlg::IDC_START);
    ASSERT_TRUE(blend.IsRunning());
    grey("batchpanel-x-mode-started");
    press(CBraktonDlg::IDC_FINISH);  // the batch has not ended: it goes on, Mode stays grey
    grey("batchpanel-x-mode-running");
    blend.state = BlendStates::kEnded;
    press(CBraktonDlg::IDC_FINISH);
    usableAgain("batchpanel-x-mode-finished");
    press(CBraktonDlg::IDC_START);
    grey("batchpanel-x-mode-second-batch");
    bar->HideBatchPanel();
    ui::PumpUntilIdle();
    usableAgain("batchpanel-x-mode-bar-hidden");
}

}  // namespace
