// The product selection panel over a scratch configuration of two lanes with three setups
// each: the running setup never listed, the filter, choices on two lanes applied lane 0
// first by one Accept with their events, and Accept without a choice.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/app/ControlSources.h"
#include "gui/app/GuiResources.h"
#include "gui/app/MainFrame.h"
#include "gui/setup/products/ProductSelectionDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/app/tests/PanelTestSupport.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/services/GuiConfig.h"
#include "platform/ui/UiTest.h"

namespace {

// Drives the product selection panel by window messages over a configuration tree written to disk.
// Open writes the tree, starts the frame on it and shows the panel, so the tests call it before
// the other helpers. Choose, PickLane and Type then act as the operator would, and the test itself
// sends IDC_ACCEPT. The outcome is read from core_, which notes the switches asked for, and from
// recorder_, which holds the event texts and feed records.
class ProductSelectionPanel : public paneltest::WrittenTreeFixture {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void Open() {
        // The second index is the setup index, and setup 0 is the running one. List position and
        // setup index differ: Pasta is setup 2 but comes first in the sorted list.
        const char* names[2][3] = {{"Running A", "Spinach", "Pasta"}, {"Running B", "Sponge", "Soup"}};
        Write("Tessaro.ini", "[Tessaro]\nName=Test Line\n[Lane]\nLane0=Lane0\\Lane.ini\n"
                             "Lane1=Lane1\\Lane.ini\n");
        for (int l = 0; l < 2; ++l) {
            const std::string lane = "Lane" + std::to_string(l);
            std::string text = "[Lane]\nName=Lane " + std::to_string(l) + "\nUniqueID=" +
                               std::to_string(10 + l) + "\nCurrentSetup=0\n[Setup]\n";
            for (int s = 0; s < 3; ++s) {
                const std::string setup = "Setup" + std::to_string(s);
                // Paths inside an ini are relative to that ini's own folder, so the lane file
                // names Setup1\Setup.ini for the file written at Lane0/Setup1/Setup.ini.
                text += setup + "=" + setup + "\\Setup.ini\n";
                // Lane, setup and product IDs never coincide, so a feed record shows exactly what
                // was switched: setup 1 of lane 1 gets 100 * 1 + 20 + 1 = 121, and its product
                // 151.
                Write(lane + "/" + setup + "/Setup.ini",
                      "[Setup]\nName=" + std::string(names[l][s]) + "\nUniqueID=" +
                              std::to_string(100 * l + 20 + s) + "\n[Product]\nProduct0=Product0.ini\n");
                Write(lane + "/" + setup + "/Product0.ini",
                      "[Product]\nName=" + std::string(names[l][s]) + "\nUniqueID=" +
                              std::to_string(100 * l + 50 + s) + "\n");
            }
            Write(lane + "/Lane.ini", text);
        }
        // The whole tree has to be on disk by now, because the frame starts from these files.
        StartOnWrittenTree(work_.Path());
        ASSERT_NE(frame_, nullptr);
        panel_ = dynamic_cast<CProductSelectionDlg*>(frame_->GetPanel(Panel::ProductSelection));
        ASSERT_NE(panel_, nullptr);
        // Cleared before the panel is shown, so that a true value after Accept can only come from
        // the panel's run.
        SetConfigurationTreeRefresh(false);
        panel_->ShowDialog();
        ui::PumpUntilIdle();
    }
    void TearDown() override {
        // The flag is not part of the fixture and would otherwise carry over into the next test.
        SetConfigurationTreeRefresh(false);
        paneltest::WrittenTreeFixture::TearDown();
    }
    // Keeps the order of the list, so comparing the result checks the sorting as well as the
    // filter.
    std::vector<std::wstring> Listed() {
        std::vector<std::wstring> out;
        for (const auto& e : panel_->Products().Entries()) out.push_back(e.name);
        return out;
    }
    // Takes the setup index, not the row. The panel learns of the selection through the message.
    void Choose(int setup) {
        panel_->Products().SelectSetup(setup);
        panel_->SendMessage(WM_LIST_CHOSEN, CProductSelectionDlg::IDC_PRODUCTS, 0);
    }
    // Selects the lane and then sends the combo box's notification by hand: control ID in the low
    // word of WPARAM, notification code in the high word. Type does the same for the edit field.
    void PickLane(int lane) {
        panel_->LaneChoice().SetCurSel(lane);
        panel_->SendMessage(WM_COMMAND,
                            WPARAM(CProductSelectionDlg::IDC_LANE) | (WPARAM(CBN_SELCHANGE) << 16), 0);
    }
    void Type(const std::wstring& text) {
        panel_->Find().SetWindowText(text);
        panel_->SendMessage(WM_COMMAND,
                            WPARAM(CProductSelectionDlg::IDC_FIND) | (WPARAM(EN_CHANGE) << 16), 0);
    }

    testsupport::ScratchFolder work_{"productselection"};
    // Borrowed from frame_, and null until Open has found it.
    CProductSelectionDlg* panel_ = nullptr;
};

TEST_F(ProductSelectionPanel, FilterAndChoicesOnTwoLanesSwitchLaneZeroFirst) {
    Open();
    EXPECT_EQ(GetOpenEditorCount(), 1);
    EXPECT_TRUE(panel_->LaneChoice().IsWindowVisible());
    // The running setup is not offered.
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"Pasta", L"Spinach"}));
    // Mixed case shows that the filter ignores it: "sP" matches Spinach, while Pasta has no "sp"
    // and drops out.
    Type(L"sP");
    EXPECT_EQ(Listed(), std::vector<std::wstring>{L"Spinach"});
    Type(L"");
    // Lane 1 first, then lane 0; the choice on lane 1 is kept meanwhile.
    PickLane(1);
    EXPECT_EQ(Listed(), (std::vector<std::wstring>{L"Soup", L"Sponge"}));
    Choose(1);
    PickLane(0);
    Choose(2);
    PickLane(1);
    // Coming back to lane 1 selects Sponge again, while lane 0 keeps its own choice of Pasta
    // although its list is no longer shown.
    EXPECT_EQ(panel_->Products().GetSelectedSetup(), 1);
    EXPECT_EQ(panel_->GetChoice(0), 2);
    panel_->SendMessage(WM_COMMAND, CProductSelectionDlg::IDC_ACCEPT, 0);
    ui::PumpUntilIdle();
    // Pairs of lane and setup index, in the order the core received them.
    EXPECT_EQ(core_->switches, (std::vector<std::pair<int, int>>{{0, 2}, {1, 1}}));
    // The panel's own switches: its lock does not stop them.
    EXPECT_EQ(core_->panelSwitches, 2);
    EXPECT_EQ(recorder_.events,
              (std::vector<std::wstring>{
                      L"Manual Product-Switch on Lane 'Lane 0' from Setup 'Running A' to Setup 'Pasta'",
                      L"Manual Product-Switch on Lane 'Lane 1' from Setup 'Running B' to Setup 'Sponge'"}));
    // The last three numbers are the IDs of the lane, the old setup and the new one: lane 10 goes
    // from 20 to 22, lane 11 from 120 to 121.
    EXPECT_EQ(recorder_.feed, (std::vector<std::vector<int>>{{2, 10, 20, 22}, {2, 11, 120, 121}}));
    EXPECT_TRUE(GetConfigurationTreeRefresh());
    EXPECT_EQ(GetGuiConfig().GetSettings().productSwitchMode, 0);
    EXPECT_FALSE(panel_->IsWindowVisible());
    // The service technician goes on to the batch settings, which hold the lock now.
    EXPECT_TRUE(frame_->GetPanel(Panel::BatchDefinition)->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 1);
}

TEST_F(ProductSelectionPanel, AcceptWithoutAChoiceSwitchesNothingAndLeaves) {
    Open();
    // At this level Accept ends at the menu instead of the batch settings.
    GetGuiConfig().SetUserLevel(1);
    Choose(0);  // nothing selectable: the running setup is not listed
    // -1 stands for no choice on that lane.
    EXPECT_EQ(panel_->GetChoice(0), -1);
    panel_->SendMessage(WM_COMMAND, CProductSelectionDlg::IDC_ACCEPT, 0);
    ui::PumpUntilIdle();
    EXPECT_TRUE(core_->switches.empty());
    EXPECT_TRUE(recorder_.events.empty());
    // Accept sets the flag even when there was nothing to switch.
    EXPECT_TRUE(GetConfigurationTreeRefresh());
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
}

// A switch the core refuses is logged as failed, and recorded nowhere as done.
TEST_F(ProductSelectionPanel, ARefusedSwitchIsNoEvent) {
    Open();
    GetGuiConfig().SetUserLevel(1);
    Choose(2);
    core_->refuseSwitches = true;
    panel_->SendMessage(WM_COMMAND, CProductSelectionDlg::IDC_ACCEPT, 0);
    ui::PumpUntilIdle();
    // The fake core notes the attempt even though it refuses it, so this proves that the panel did
    // ask.
    EXPECT_EQ(core_->switches, (std::vector<std::pair<int, int>>{{0, 2}}));
    EXPECT_TRUE(recorder_.events.empty());
    EXPECT_TRUE(recorder_.feed.empty());
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: Manual Product-Switch on Lane 'Lane 0' to Setup 'Pasta' failed"));
    EXPECT_TRUE(frame_->GetPanel(Panel::Menu)->IsWindowVisible());
}

}  // namespace
