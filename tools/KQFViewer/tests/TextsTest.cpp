// The viewer on a real X server at the default font, 1280 pixels wide: every text of the tool
// bar, the palette and Morph Peak bars, the login box and the "Select KQF-Files" dialog shows
// whole in its box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

namespace {

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += "\n  " + l;
    return out;
}

TEST(ViewerTexts, XScreenEveryLabelAndButtonShowsWholeAt1280Pixels) {
    if (!xscreen::Available()) GTEST_SKIP() << "needs the harness's X server";
    testsupport::ScratchFolder dir("kqfvtexts");
    setenv("TESSARO_KQFVIEWER_SOCKET", (dir / "viewer.socket").c_str(), 1);
    setenv("TESSARO_PROFILE_DIR", dir.Path().c_str(), 1);
    ui::test::Start();
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "a.kqf", kqfvtest::FileSpec{}));
    auto app = std::make_unique<CKQFViewerApp>();
    app->SetCommandLine({kqfvtest::W(dir / "a.kqf")});
    ASSERT_TRUE(app->InitInstance());
    CMainFrame* frame = app->GetMainFrame();
    frame->MoveWindow(CRect(0, 0, 1280, 960));
    // Level 2 and contaminant mode show every button enabled and the "Morph Peak" bar.
    CKQFViewerView::UserLevel() = 2;
    frame->SendMessage(WM_COMMAND, ID_CONTAMINANT_MODE, 0);
    ASSERT_TRUE(xscreen::WaitUntil([&] { return ui::test::IsExposed(frame); })) << "the viewer is shown";
    CRect r;
    frame->GetClientRect(&r);
    EXPECT_EQ(r.Width(), 1280);
    EXPECT_EQ(Joined(ui::test::ClippedTexts(frame)), "") << "the main window with its bars";
    ui::test::SaveGallery(xscreen::Grab(), "kqfviewer-texts-0");
    std::vector<std::wstring> seen;
    ui::test::SetModalHandler([&](CWnd* box) {
        seen.push_back(box->GetWindowText());
        ui::test::SaveGallery(ui::test::Render(box), "kqfviewer-texts-" + std::to_string(seen.size()));
        EXPECT_EQ(Joined(ui::test::ClippedTexts(box)), "")
                << "the dialog " << std::string(seen.back().begin(), seen.back().end());
        if (auto* d = dynamic_cast<CDialog*>(box)) d->EndDialog(IDCANCEL);
    });
    frame->SendMessage(WM_COMMAND, ID_LOG_IN, 0);
    frame->SendMessage(WM_COMMAND, ID_COMPOSITION_ANALYSIS, 0);
    ui::PumpUntilIdle();
    ui::test::SetModalHandler({});
    EXPECT_EQ(seen, (std::vector<std::wstring>{L"Login", L"Select KQF-Files"}));
    frame->SendMessage(WM_COMMAND, ID_CONTAMINANT_MODE, 0);
    CKQFViewerView::UserLevel() = 0;
    app->ExitInstance();
    app.reset();
    ui::PumpUntilIdle();
    unsetenv("TESSARO_KQFVIEWER_SOCKET");
    unsetenv("TESSARO_PROFILE_DIR");
}

}  // namespace
