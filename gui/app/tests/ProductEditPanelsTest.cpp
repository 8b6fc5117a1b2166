// The product edit menu with its rename and delete panels over a scratch configuration of
// one lane with three setups: names refused in other case, empty or with a line break, the
// rename written to the setup and product files, the running setup kept from deletion and
// still running after an earlier one goes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "IniManager/IniFile.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/app/ControlSources.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/setup/products/ProductEditDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace {

// Each test starts with one lane whose setups are Spinach, Pasta and Soup at indexes 0 to 2, with
// Soup running. Panels are opened through the menu's own buttons, and each change is checked in
// the files, the loaded configuration and the recorder.
class ProductEditPanels : public paneltest::WrittenTreeFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void SetUp() override {
        doctest::AppFixture::SetUp();
        const char* names[3] = {"Spinach", "Pasta", "Soup"};
        Write("Tessaro.ini", "[Tessaro]\nName=Test Line\n[Lane]\nLane0=Lane0\\Lane.ini\n");
        std::string lane = "[Lane]\nName=Lane 0\nUniqueID=10\nCurrentSetup=2\n[Setup]\n";
        // The setup files and the lane's list grow together, so indexes, ids and folders agree: s
        // = 1 gives the entry Setup1=Setup1\Setup.ini, the name Pasta, setup id 21 and product id
        // 51. The lane file can be written only after the loop, when its list is complete.
        for (int s = 0; s < 3; ++s) {
            const std::string setup = "Setup" + std::to_string(s);
            lane += setup + "=" + setup + "\\Setup.ini\n";
            Write("Lane0/" + setup + "/Setup.ini",
                  "[Setup]\nName=" + std::string(names[s]) + "\nUniqueID=" + std::to_string(20 + s) +
                          "\n[Product]\nProduct0=Product0.ini\n");
            Write("Lane0/" + setup + "/Product0.ini",
                  "[Product]\nName=" + std::string(names[s]) + "\nUniqueID=" +
                          std::to_string(50 + s) + "\n");
        }
        Write("Lane0/Lane.ini", lane);
        StartOnWrittenTree(work_.Path());
        ASSERT_NE(frame_, nullptr);
        menu_ = dynamic_cast<CProductCreationDlg*>(frame_->GetPanel(Panel::ProductCreation));
        rename_ = dynamic_cast<CRenameProductDlg*>(frame_->GetPanel(Panel::RenameProduct));
        delete_ = dynamic_cast<CDeleteProductDlg*>(frame_->GetPanel(Panel::DeleteProduct));
        ASSERT_TRUE(menu_ && rename_ && delete_);
        paneltest::AnswerBoxes(asked_, [] { return true; });
        // Cleared after the start, so the tests can tell a rename or deletion that asks for a
        // refresh from one that failed and must not.
        SetConfigurationTreeRefresh(false);
    }
    void TearDown() override {
        SetConfigurationTreeRefresh(false);
        paneltest::WrittenTreeFixture::TearDown();
    }
    // The bare button id leaves the high word 0, which is the code of a click. The menu must be up
    // first, since its handler is what opens the panel.
    void Open(UINT button) {
        menu_->ShowDialog();
        ui::PumpUntilIdle();
        menu_->SendMessage(WM_COMMAND, button, 0);
        ui::PumpUntilIdle();
    }
    // Selecting by code does not notify the panel, so the list's message follows by hand; the
    // panel then takes up the chosen product.
    void Choose(CProductListPanel* panel, int setup) {
        panel->Products().SelectSetup(setup);
        panel->SendMessage(WM_LIST_CHOSEN, CProductListPanel::IDC_PRODUCTS, 0);
    }
    // No pump is needed: SendMessage returns after the panel has judged the name, so the button's
    // state can be checked at once.
    void Type(const std::wstring& text) {
        rename_->Name().SetWindowText(text);
        rename_->SendMessage(WM_COMMAND,
                             WPARAM(CRenameProductDlg::IDC_NAME) | (WPARAM(EN_CHANGE) << 16), 0);
    }
    std::string Text(const std::string& relative) const { return cfgtest::ReadIniText(File(relative)); }

    testsupport::ScratchFolder work_{"productedit"};
    CProductCreationDlg* menu_ = nullptr;
    CRenameProductDlg* rename_ = nullptr;
    CDeleteProductDlg* delete_ = nullptr;
    std::vector<std::wstring> asked_;
};

TEST_F(ProductEditPanels, RenameRefusesUsedEmptyAndControlNamesAndWritesBothFiles) {
    EXPECT_FALSE(menu_->Button(CProductCreationDlg::IDC_CREATE).IsWindowVisible());
    Open(CProductCreationDlg::IDC_RENAME);
    ASSERT_TRUE(rename_->IsWindowVisible());
    // The open panel counts as one editor; the count must be back at 0 once the rename is done, or
    // the panel would still be taken for open.
    EXPECT_EQ(GetOpenEditorCount(), 1);
    // One lane: no lane choice.
    EXPECT_FALSE(rename_->LaneChoice().IsWindowVisible());
    Choose(rename_, 0);
    // "pasta" is another setup's name in other case, and "SPINACH" is the chosen product's own, so
    // a change of case alone is refused too. The rest are blank or hold a control character.
    for (const wchar_t* refused : {L"pasta", L"SPINACH", L"", L"   ", L"Two\nLines", L"Tab\there"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(refused)));
        Type(refused);
        EXPECT_FALSE(rename_->Action().IsWindowEnabled());
    }
    Type(L"Green Spinach");
    ASSERT_TRUE(rename_->Action().IsWindowEnabled());
    rename_->SendMessage(WM_COMMAND, CRenameProductDlg::IDC_RENAME, 0);
    ui::PumpUntilIdle();
    // Exactly one box: the confirmation, answered with yes. A failure would add a second text.
    EXPECT_EQ(asked_, std::vector<std::wstring>{L"Do you really want to rename the selected Product?"});
    EXPECT_NE(Text("Lane0/Setup0/Setup.ini").find("Name=Green Spinach"), std::string::npos);
    EXPECT_NE(Text("Lane0/Setup0/Product0.ini").find("Name=Green Spinach"), std::string::npos);
    EXPECT_EQ(recorder_.events,
              std::vector<std::wstring>{L"Renamed product 'Spinach' on lane 'Lane 0' to 'Green Spinach'"});
    // Code 21, lane id 10, setup id 20 and a last value of 0. The ids stay the same through a
    // rename.
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{21, 10, 20, 0}}));
    EXPECT_TRUE(GetConfigurationTreeRefresh());
    // The operator lands on the menu panel.
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

TEST_F(ProductEditPanels, AFailedRenameIsReportedAndRecordsNothing) {
    // A product file read only in part is never written over.
    Write("Lane0/Setup1/Product0.ini", "[Product]\nName=Pasta\nUniqueID=51\n\xc3\x9c=1\n");
    // The application loaded this file during SetUp, so the shared copy in memory must be read
    // again to take in the bytes just written.
    cfgtest::SharedIni(File("Lane0/Setup1/Product0.ini"))->Reload();
    // Taken after the product file was replaced, so the extra line belongs to the state that must
    // survive. The setup file is covered as well: a rename that wrote only that one would show up
    // here.
    const auto before = cfgtest::Snapshot(File("Lane0"));
    Open(CProductCreationDlg::IDC_RENAME);
    Choose(rename_, 1);
    Type(L"Penne");
    rename_->SendMessage(WM_COMMAND, CRenameProductDlg::IDC_RENAME, 0);
    ui::PumpUntilIdle();
    // The first box is the confirmation, the second the report of the failure.
    ASSERT_EQ(asked_.size(), 2u);
    EXPECT_EQ(asked_[1], L"Renaming product failed.");
    EXPECT_EQ(cfgtest::Snapshot(File("Lane0")), before);
    // The name in memory must not run ahead of the files either.
    EXPECT_EQ(app_->GetSetupConfig(0, 1)->GetName(), L"Pasta");
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_FALSE(GetConfigurationTreeRefresh());
}

TEST_F(ProductEditPanels, TheRunningSetupIsKeptAndStaysRunningWhenAnEarlierOneGoes) {
    Open(CProductCreationDlg::IDC_DELETE);
    ASSERT_TRUE(delete_->IsWindowVisible());
    // Nothing is chosen yet, so there is nothing to delete.
    EXPECT_FALSE(delete_->Action().IsWindowEnabled());
    // The running setup (Soup, 2): refused with a message, nothing changed.
    const auto before = cfgtest::Snapshot(File("Lane0"));
    Choose(delete_, 2);
    // The button does not tell the running setup from the others; the refusal comes when it is
    // pressed.
    ASSERT_TRUE(delete_->Action().IsWindowEnabled());
    delete_->SendMessage(WM_COMMAND, CDeleteProductDlg::IDC_DELETE, 0);
    ui::PumpUntilIdle();
    // A single box means the refusal came without a confirmation question before it.
    ASSERT_EQ(asked_.size(), 1u);
    EXPECT_NE(asked_[0].find(L"switch the lane to another product"), std::wstring::npos);
    EXPECT_EQ(cfgtest::Snapshot(File("Lane0")), before);
    EXPECT_TRUE(delete_->IsWindowVisible());
    // Spinach (0), before the running one: gone, and Soup still runs.
    Choose(delete_, 0);
    delete_->SendMessage(WM_COMMAND, CDeleteProductDlg::IDC_DELETE, 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(recorder_.events, std::vector<std::wstring>{L"Deleted product 'Spinach' on lane 'Lane 0'"});
    // Code 23 with the lane id and the id of the deleted setup, which must be read before the
    // setup is gone.
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{23, 10, 20, 0}}));
    const LaneInfo* lane = app_->GetLaneConfig(0);
    ASSERT_NE(lane, nullptr);
    ASSERT_EQ(lane->GetSetups().size(), 2u);
    // The lane stores the running setup as an index. With Spinach gone from index 0, Soup moves
    // from 2 to 1 and the stored index has to move along; left at 2 it would point past the two
    // remaining setups.
    ASSERT_EQ(lane->GetCurrentSetup(), 1);
    EXPECT_EQ(lane->GetSetups()[1]->GetName(), L"Soup");
    // The moved index must reach the file as well, or the next start would read the old one.
    EXPECT_NE(Text("Lane0/Lane.ini").find("CurrentSetup=1"), std::string::npos);
    EXPECT_TRUE(GetConfigurationTreeRefresh());
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
}

}  // namespace
