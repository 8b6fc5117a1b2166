// The viewer on a real X server at the default font, 1280 pixels wide: every text of the tool
// bar, the palette and Morph Peak bars, the login box and the "Select KQF-Files" dialog shows
// whole in its box.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/testsupport/XScreen.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"
#include "tools/Stelvan/FolderFilesDialog.h"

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

// Dark pixels (text) in a control's place on the screen: an enabled button's caption is black,
// a greyed one's is not.
int DarkPixels(const QImage& screen, CWnd* control) {
    CRect r;
    control->GetWindowRect(&r);
    int dark = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2; ++x)
            if (screen.valid(x, y) && qGray(screen.pixel(x, y)) < 60) ++dark;
    return dark;
}

CPoint Middle(CWnd* control) {
    CRect r;
    control->GetClientRect(&r);
    return xscreen::ScreenOf(control, CPoint(r.Width() / 2, r.Height() / 2));
}

// Menu > Tools > Composition Analyzation on a folder of dual-energy files, as the README walks
// through it: OK stands on the screen beside the notes, DeSelect All greys it, Select All
// enables it, and OK writes one line per file.
// A viewer of its own: its socket and profile in the test's folder, a fresh application; the
// end closes it and lets the settings go.
struct OwnViewer {
    explicit OwnViewer(const testsupport::ScratchFolder& dir) {
        setenv("TESSARO_KQFVIEWER_SOCKET", (dir / "viewer.socket").c_str(), 1);
        setenv("TESSARO_PROFILE_DIR", dir.Path().c_str(), 1);
        ui::test::Start();
    }
    ~OwnViewer() {
        CKQFViewerView::UserLevel() = 0;
        if (app) app->ExitInstance();
        app.reset();
        ui::PumpUntilIdle();
        unsetenv("TESSARO_KQFVIEWER_SOCKET");
        unsetenv("TESSARO_PROFILE_DIR");
    }
    std::unique_ptr<CKQFViewerApp> app = std::make_unique<CKQFViewerApp>();
};

TEST(ViewerTexts, XScreenCompositionDialogShowsItsOkAndSelectAllEnablesIt) {
    if (!xscreen::Available()) GTEST_SKIP() << "needs the harness's X server";
    testsupport::ScratchFolder dir("kqfvcomp");
    OwnViewer viewer(dir);
    const std::filesystem::path images = dir / "comp";
    const std::filesystem::path csv = images / "CompositionStatistics.csv";
    std::filesystem::create_directories(images);
    kqfvtest::FileSpec dual;
    dual.dual = true;
    dual.pixel = [](int x, int) { return uint16_t(61000 + x); };
    for (const char* name : {"d1.kqf", "d2.kqf", "d3.kqf"})
        ASSERT_TRUE(kqfvtest::WriteKqf(images / name, dual));
    ASSERT_TRUE(viewer.app->InitInstance());
    CMainFrame* frame = viewer.app->GetMainFrame();
    CKQFViewerView::UserLevel() = 2;
    bool seen = false;
    ui::test::SetModalHandler([&](CWnd* box) {
        auto* d = dynamic_cast<CFolderFilesDialog*>(box);
        if (!d) {  // any other box fails the test and is closed
            ADD_FAILURE() << "a box: " << plat::WideToUtf8(box->GetWindowText());
            if (auto* other = dynamic_cast<CDialog*>(box)) other->EndDialog(IDCANCEL);
            return;
        }
        seen = true;
        CWnd* ok = d->GetDlgItem(IDOK);
        CWnd* cancel = d->GetDlgItem(IDCANCEL);
        ASSERT_TRUE(ok && cancel);
        // The folder as "..." hands it over.
        d->m_strFolder = images.wstring();
        d->SetDlgItemText(CFolderFilesDialog::IDC_FOLDER, d->m_strFolder);
        d->OnFolderChanged();
        ASSERT_EQ(d->GetFileList().GetCount(), 3);
        QImage shot;
        ASSERT_TRUE(xscreen::WaitShown(d, [](const QImage&) { return true; }, &shot))
                << "the dialog shows";
        CRect okRect, cancelRect, dialogRect;
        ok->GetWindowRect(&okRect);
        cancel->GetWindowRect(&cancelRect);
        d->GetWindowRect(&dialogRect);
        EXPECT_TRUE(ok->IsWindowVisible());
        EXPECT_TRUE(okRect.bottom <= cancelRect.top || okRect.top >= cancelRect.bottom ||
                    okRect.right <= cancelRect.left || okRect.left >= cancelRect.right)
                << "OK lies under Cancel";
        EXPECT_TRUE(dialogRect.PtInRect(okRect.TopLeft()) &&
                    dialogRect.PtInRect(CPoint(okRect.right - 1, okRect.bottom - 1)))
                << "OK lies outside the dialog";
        auto click = [&](UINT id, bool enabled) {
            EXPECT_TRUE(xscreen::Click(Middle(d->GetDlgItem(id))));
            return xscreen::WaitUntil([&] { return bool(ok->IsWindowEnabled()) == enabled; });
        };
        EXPECT_TRUE(click(CFolderFilesDialog::IDC_DESELECT_ALL, false)) << "DeSelect All greys OK";
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return DarkPixels(s, ok) == 0; }, &shot))
                << "a grey OK shows no black caption: " << DarkPixels(shot, ok);
        EXPECT_TRUE(click(CFolderFilesDialog::IDC_SELECT_ALL, true)) << "Select All enables OK";
        EXPECT_EQ(d->GetFileList().GetSelCount(), 3);
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return DarkPixels(s, ok) > 10; }, &shot))
                << "OK's black caption shows on the screen";
        ui::test::SaveGallery(shot.copy(dialogRect.left, dialogRect.top, dialogRect.Width(),
                                        dialogRect.Height()),
                              "kqfviewer-composition-ok");
        // OK writes the statistics and ends the dialog; a click lost on a loaded machine is
        // made again.
        for (int i = 0; i < 6 && !std::filesystem::exists(csv); ++i) {
            xscreen::Click(Middle(ok));
            xscreen::WaitUntil([&] { return std::filesystem::exists(csv); }, 5000);
        }
    });
    frame->SendMessage(WM_COMMAND, ID_COMPOSITION_ANALYSIS, 0);
    ui::PumpUntilIdle();
    ui::test::SetModalHandler({});
    EXPECT_TRUE(seen) << "the composition dialog opened";
    std::ifstream in(csv);
    std::string line;
    int lines = 0;
    while (std::getline(in, line)) ++lines;
    EXPECT_EQ(lines, 4) << "the header and a line per file";
}

}  // namespace
