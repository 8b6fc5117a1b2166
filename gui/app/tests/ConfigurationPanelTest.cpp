// The configuration panel: opened from the system panel, the editing lock held while shown,
// the tree's editor state on the buttons, the refill after a product change, "Operator
// Setup" and back, and "Back" with the lanes' image mode by user level.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/AppResources.h"
#include "gui/setup/products/ConfigurationDlg.h"
#include "gui/app/GuiResources.h"
#include "gui/screens/panels/MainDlg.h"
#include "gui/app/MainFrame.h"
#include "gui/setup/limits/PhysicalValueSetupDlg.h"
#include "gui/screens/panels/SystemDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/services/GuiConfig.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace {

namespace ts = testsupport;
using doctest::Recorder;
using doctest::TestCore;

struct ConfigurationPanel : ::testing::Test {
    static void SetUpTestSuite() {
        ui::test::Start();
        RegisterAppResources();
        CreateGuiResources();
    }
    void SetUp() override {
        ts::ClearAll();
        SetConfigurationTreeRefresh(false);
        Repository::SetInstance(&recorder);
        TraceFeed::SetInstance(&recorder);
        MainFrameSettings s;
        s.upsPipePath = (dir / "NorvoUpsPipe").string();
        s.shutdownCommand = L"true";
        frame = std::make_unique<CMainFrame>(s);
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        frame->LoadDialogs();
        frame->ShowWindow(SW_SHOW);
        ui::PumpUntilIdle();
        config = dynamic_cast<CConfigurationDlg*>(frame->GetPanel(Panel::Configuration));
        system = dynamic_cast<CSystemDlg*>(frame->GetPanel(Panel::System));
        main = dynamic_cast<CMainDlg*>(frame->GetPanel(Panel::Main));
        ASSERT_NE(config, nullptr);
        ASSERT_NE(system, nullptr);
        ASSERT_NE(main, nullptr);
    }
    void TearDown() override {
        GetGuiConfig().SetUserLevel(0);
        frame.reset();
        ui::PumpUntilIdle();
        TraceFeed::SetInstance(nullptr);
        Repository::SetInstance(nullptr);
        SetConfigurationTreeRefresh(false);
    }
    void Press(CWnd* panel, UINT id) { panel->SendMessage(WM_COMMAND, id, 0); }
    std::vector<int> FeedCodes() const {
        std::vector<int> out;
        for (const auto& e : recorder.feed) out.push_back(e[0]);
        return out;
    }

    ts::ScratchFolder dir{"configpanel"};
    Recorder recorder;
    TestCore core{L""};
    std::unique_ptr<CMainFrame> frame;
    CConfigurationDlg* config = nullptr;
    CSystemDlg* system = nullptr;
    CMainDlg* main = nullptr;
};

TEST_F(ConfigurationPanel, OpenedFromSystemHoldsTheLockAndBackSetsImageModeByLevel) {
    for (const int level : {3, 2, 0}) {
        SCOPED_TRACE(level);
        GetGuiConfig().SetUserLevel(level);
        recorder.events.clear();
        recorder.feed.clear();
        core.imageModes.clear();
        system->ShowDialog();
        ui::PumpUntilIdle();
        // Only the service technician sees "Configuration..."; the others reach the panel
        // here directly.
        EXPECT_EQ(system->GetButton(CSystemDlg::IDC_CONFIGURATION).IsWindowVisible(), level == 3);
        if (level == 3) {
            ASSERT_TRUE(system->GetButton(CSystemDlg::IDC_CONFIGURATION).IsWindowEnabled());
            Press(system, CSystemDlg::IDC_CONFIGURATION);
        } else {
            recorder.events.push_back(L"Begin editing configuration");
            recorder.feed.push_back({18, 0, 0, 0});
            system->HideDialog();
            config->ShowDialog();
        }
        ui::PumpUntilIdle();
        EXPECT_TRUE(config->IsWindowVisible());
        EXPECT_FALSE(system->IsWindowVisible());
        EXPECT_TRUE(config->HoldsLock());
        EXPECT_EQ(GetOpenEditorCount(), 1);
        Press(config, CConfigurationDlg::IDC_BACK);
        ui::PumpUntilIdle();
        EXPECT_FALSE(config->IsWindowVisible());
        EXPECT_TRUE(system->IsWindowVisible());
        EXPECT_FALSE(config->HoldsLock());
        EXPECT_EQ(GetOpenEditorCount(), 0);
        EXPECT_EQ(core.imageModes, std::vector<int>{level == 3 ? 2 : level == 2 ? 1 : 0});
        EXPECT_EQ(recorder.events, (std::vector<std::wstring>{L"Begin editing configuration",
                                                              L"End editing configuration"}));
        EXPECT_EQ(FeedCodes(), (std::vector<int>{18, 19}));
        system->HideDialog();
    }
}

TEST_F(ConfigurationPanel, EditorOpenDisablesButtonsRefillOnlyAfterAProductChange) {
    GetGuiConfig().SetUserLevel(3);
    config->ShowDialog();
    ui::PumpUntilIdle();
    const int refills = config->RefillCount();
    // The tree tells its host that a property editor opened (the tree disabled) and closed.
    config->Tree().EnableWindow(0);
    config->SendMessage(WM_COMMAND,
                        WPARAM(CConfigurationDlg::IDC_TREE) | (WPARAM(ModuleTree::kNotifyCode) << 16),
                        0);
    EXPECT_FALSE(config->Button(CConfigurationDlg::IDC_BACK).IsWindowEnabled());
    EXPECT_FALSE(config->Button(CConfigurationDlg::IDC_OPERATOR_SETUP).IsWindowEnabled());
    // Escape does not leave while the editor is open.
    config->OnCancel();
    EXPECT_TRUE(config->IsWindowVisible());
    config->Tree().EnableWindow(1);
    config->SendMessage(WM_COMMAND,
                        WPARAM(CConfigurationDlg::IDC_TREE) | (WPARAM(ModuleTree::kNotifyCode) << 16),
                        0);
    EXPECT_TRUE(config->Button(CConfigurationDlg::IDC_BACK).IsWindowEnabled());
    EXPECT_TRUE(config->Button(CConfigurationDlg::IDC_OPERATOR_SETUP).IsWindowEnabled());

    // "Operator Setup": the main panel's sensitivity page with "Back to Configuration...";
    // the lock is given back meanwhile.
    Press(config, CConfigurationDlg::IDC_OPERATOR_SETUP);
    ui::PumpUntilIdle();
    EXPECT_FALSE(config->IsWindowVisible());
    EXPECT_EQ(GetOpenEditorCount(), 0);
    EXPECT_TRUE(main->IsWindowVisible());
    EXPECT_TRUE(main->IsOperatorSetup());
    EXPECT_TRUE(main->GetButton(CMainDlg::IDC_BACK_TO_CONFIGURATION).IsWindowVisible());
    EXPECT_FALSE(main->GetButton(CMainDlg::IDC_MENU).IsWindowVisible());
    // A product change meanwhile is not refilled by coming back from there.
    SetConfigurationTreeRefresh(true);
    Press(main, CMainDlg::IDC_BACK_TO_CONFIGURATION);
    ui::PumpUntilIdle();
    EXPECT_TRUE(config->IsWindowVisible());
    EXPECT_FALSE(main->IsOperatorSetup());
    EXPECT_EQ(config->RefillCount(), refills);
    EXPECT_EQ(GetOpenEditorCount(), 1);
    // After a product change the next showing refills the tree once.
    config->HideDialog();
    SetConfigurationTreeRefresh(true);
    config->ShowDialog();
    EXPECT_EQ(config->RefillCount(), refills + 1);
    EXPECT_FALSE(GetConfigurationTreeRefresh());
    config->HideDialog();
    config->ShowDialog();
    EXPECT_EQ(config->RefillCount(), refills + 1);
    config->HideDialog();
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

// On a real X server: the tree of a copy of the products sample on the panel, white behind
// its items, and "Back" tapped leaves for the system panel with the end event.
using XConfiguration = ConfigurationPanel;

TEST_F(XConfiguration, TheTreeOfTheSampleShowsAndBackIsTapped) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    ASSERT_NE(source, nullptr);
    const std::filesystem::path copy = dir / "products";
    std::filesystem::copy(std::filesystem::path(source) / "samples/products", copy,
                          std::filesystem::copy_options::recursive);
    GetGuiConfig().SetUserLevel(3);
    frame->MoveWindow(0, 0, 1024, 768);
    config->Tree().SetConfigurationFolder(cfgtest::SystemForm(copy));
    ASSERT_NE(config->Tree().GetRootItem(), nullptr);
    system->HideDialog();
    frame->GetPanel(Panel::Main)->HideDialog();
    config->ShowDialog();
    CRect tree;
    config->Tree().GetWindowRect(&tree);
    // Below the last item the tree is plain white.
    const CPoint white(tree.CenterPoint().x, tree.bottom - 12);
    QImage shot;
    ASSERT_TRUE(xscreen::WaitShown(
            config, [&](const QImage& s) { return s.pixel(white.x, white.y) == qRgb(255, 255, 255); },
            &shot));
    ui::test::SaveGallery(shot, "configuration-panel");
    CRect back;
    config->Button(CConfigurationDlg::IDC_BACK).GetWindowRect(&back);
    ASSERT_TRUE(xscreen::Click(back.CenterPoint()));
    ASSERT_TRUE(xscreen::WaitUntil([&] {
        ui::PumpUntilIdle();
        return !config->IsWindowVisible();
    }));
    EXPECT_TRUE(system->IsWindowVisible());
    EXPECT_EQ(FeedCodes(), std::vector<int>{19});
    EXPECT_EQ(GetOpenEditorCount(), 0);
}

}  // namespace
