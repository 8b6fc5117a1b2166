// Harnel's window and dialogs on a real X server at the default font: every text of the menu
// bar, the dialogs' labels, buttons and group titles shows whole in its box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/Harnel/HarnelDialogs.h"
#include "tools/Harnel/HarnelWindow.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

TEST(HarnelTexts, XScreenEveryLabelAndButtonShowsWhole) {
    if (!xscreen::Available()) GTEST_SKIP() << "needs the harness's X server";
    testsupport::ScratchFolder dir("harneltexts");
    setenv("TESSARO_RUNTIME_DIR", dir.Path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
    ui::test::Start();
    harnel::AddDialogTemplates();
    auto* window = new harnel::HarnelWindow;
    window->calibration.InitTables();
    ASSERT_TRUE(window->CreateEx(0, L"USB Harnel", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{0, 0, 1024, 600},
                                 nullptr, 0));
    window->ShowWindow(SW_SHOW);
    ASSERT_TRUE(xscreen::WaitUntil([&] { return ui::test::IsExposed(window); })) << "the window is shown";
    EXPECT_EQ(Joined(ui::test::ClippedTexts(window)), "") << "the main window";

    // Each dialog as it runs: its texts are measured inside its modal loop, then it is cancelled.
    ui::test::SaveGallery(xscreen::Grab(), "harnel-texts-0");
    std::vector<std::wstring> seen;
    ui::test::SetModalHandler([&](CWnd* box) {
        seen.push_back(box->GetWindowText());
        ui::test::SaveGallery(ui::test::Render(box), "harnel-texts-" + std::to_string(seen.size()));
        EXPECT_EQ(Joined(ui::test::ClippedTexts(box)), "") << "the dialog " << std::string(seen.back().begin(), seen.back().end());
        if (auto* d = dynamic_cast<CDialog*>(box)) d->EndDialog(IDCANCEL);
    });
    long number = 1;
    harnel::AskNumber(window, L"Add Cal Point", L"Enter the calibration level", number, 0, 100);
    harnel::GrabberDialog(window, window->settings);
    harnel::LineRateDialog(window, window->hub, window->hub.slots[0], [](CWnd*, int) {});
    harnel::DipSwitchDialog(window, window->hub.slots[0], 0);
    harnel::LutDialog(window, window->settings, window->stage);
    harnel::AboutDialog(window);
    ui::test::SetModalHandler({});
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Add Cal Point", L"Grabber", L"Detector Line Rate", L"Change Detector Id",
                                               L"Set Detector Soft DIP Switch", L"Diode LUT", L"About"}));
    window->DestroyWindow();
    ui::PumpUntilIdle();
    delete window;
}

}  // namespace
