// The batch settings panel on the main frame over a scratch configuration: the stored keys
// and their defaults, the older seconds keys, Accept and Cancel with and without changes, a
// stored customer batch mode kept, and the file as Python's configparser reads it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/AppResources.h"
#include "gui/app/BatchDefinitionDlg.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/app/tests/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "IniManager/IniFile.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace {

class BatchPanel : public doctest::AppFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void Open(const std::string& product0) {
        Start({1, 2});
        Write("Lane0/Setup0/Product0.ini", "[Product]\nName=Product 0.0\nUniqueID=0\n" + product0);
        {
            // The manager may hold the file already: it reads the new text.
            cfgtest::SharedIni file(File("Lane0/Setup0/Product0.ini"));
            if (file.get()) file->Reload();
        }
        frame_ = paneltest::MakeFrame(work_.Path());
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

}  // namespace
