// The outline batch: its header and lines as a spreadsheet reads them, contaminant counts of
// old and new files, unreadable files named, and the dialog through the frame's command.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "Base/testsupport/ScratchFolder.h"
#include "imagefile/KQFFile.h"
#include "imagefile/KQFFolder.h"
#include "platform/text/Text.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/dialogs/ImageOpenDlg.h"
#include "tools/KQFViewer/dialogs/OutlineDlg.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

namespace {

// Runs the outline batch at three depths: single header and line strings, a whole folder written
// to a CSV file, and the dialog opened by the main frame's command. A last test drives the image
// open dialog and its header panel. The dialog tests install a modal handler first, because the
// handler has to act while the modal call is running; it records what it sees in locals, which are
// checked after the dialog has closed.
TEST(Outline, HeaderColumnsAndOldFilesContaminants) {
    kqfv::OutlineColumns c;
    EXPECT_EQ(kqfv::OutlineHeader(c), "#, Filename, # of Contaminants\r\n");
    c.contaminants = false;
    EXPECT_EQ(kqfv::OutlineHeader(c), "#, Filename\r\n");
    // The flags are set by position: sixteen true ones for the sixteen columns after "#", then a
    // false that adds no column. A member inserted in the middle would shift every flag after it.
    kqfv::OutlineColumns all{true, true, true, true, true, true, true, true, true, true, true,
                             true, true, true, true, true, false};
    EXPECT_EQ(kqfv::OutlineHeader(all),
              "#, File #, Filename, # of Contaminants, Customer, Product, Reject, Time, Barcode, "
              "XDim, YDim, XOffset, YOffset, Dual Energy, Compressed, Overlay Present, "
              "Transmission\r\n");
    KQFFile f;
    ASSERT_EQ(f.Create(4, 2, L"Cust", L"Prod", L"Rej", L"", true, false, true, "BC9", "", 3, 1, 0,
                       0, true, false),
              0);
    f.AddObjectRecord(0, L"o", 1, 0, 0, 1, 1, 0, 0);
    f.AddObjectRecord(0, L"p", 2, 0, 0, 1, 1, 0, 0);
    EXPECT_EQ(kqfv::CountContaminants(f), 2);
    // 4 is the entry number and 7 the file number; the later "4, 2" is the image size. The time is
    // taken from the file itself because the test does not choose it.
    EXPECT_EQ(kqfv::OutlineLine(all, 4, 7, L"a.kqf", f, 2),
              "4, 7, a.kqf, 2, Cust, Prod, Rej, " + plat::WideToUtf8(f.GetTime()) +
                      ", BC9, 4, 2, 3, 1, y, n, y, y\r\n");
    // A version-3 file: its overlay counts, its records do not.
    f.GetHeader().version = 3;
    EXPECT_EQ(kqfv::CountContaminants(f), 0);
    // A single nonzero overlay pixel, at x 1, y 1 of the 4 x 2 image, is enough for a count of
    // one.
    f.GetLayer(KQF_OVERLAY, 0)[5] = 7;
    EXPECT_EQ(kqfv::CountContaminants(f), 1);
}

TEST(Outline, AFolderIntoTheOutlineFile) {
    testsupport::ScratchFolder dir("outline");
    kqfvtest::FileSpec spec;
    spec.objects = 2;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "a.kqf", spec));
    // A readable file without contaminants: onlyContaminated drops its line, yet it still uses up
    // file number 1.
    spec.objects = 0;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "b.kqf", spec));
    spec.objects = 1;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "d.kqf", spec));
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / ".hidden.kqf", spec));
    std::ofstream(dir / "c.kqf") << "damaged";
    const auto names = kqffolder::ListImageFiles(dir.Path().wstring(), true);
    // The hidden file is not listed, but the damaged one is, since its content only matters once
    // the batch tries to read it.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"a.kqf", L"b.kqf", L"c.kqf", L"d.kqf"}));
    kqfv::OutlineColumns c;
    c.fileNumber = true;
    c.onlyContaminated = true;
    int steps = 0;
    const kqfv::OutlineResult r = kqfv::RunOutline(dir.Path().wstring(), names,
                                                   (dir / "Outline.csv").wstring(), c,
                                                   [&steps] { ++steps; });
    EXPECT_TRUE(r.opened);
    // The callback runs once per listed file, including the one that is filtered out and the one
    // that cannot be read.
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(r.unreadable, std::vector<std::wstring>{L"c.kqf"});
    // Read as a spreadsheet does: entry numbers consecutive, file numbers with the gaps.
    const std::string rows = kqfvtest::Output(
            "python3 -c \"import csv,sys; [print('|'.join(x.strip() for x in r)) for r in "
            "csv.reader(open(sys.argv[1], encoding='latin-1', newline=''))]\" '" +
            (dir / "Outline.csv").string() + "'");
    // The list positions are a 0, b 1, c 2 and d 3. Only a and d get a line, so d is entry 1 with
    // file number 3.
    EXPECT_EQ(rows, "#|File #|Filename|# of Contaminants\n0|0|a.kqf|2\n1|3|d.kqf|1\n");
    // The folder "no" does not exist, so the output file cannot be created and the result reports
    // that.
    EXPECT_FALSE(kqfv::RunOutline(dir.Path().wstring(), names, (dir / "no" / "o.csv").wstring(), c)
                         .opened);
}

TEST(Outline, TheFramesCommandRunsTheDialogAtLevelTwo) {
    ui::test::Start();
    testsupport::ScratchFolder dir("outlinedlg");
    // Both variables are set before the app is built and stay set until it is gone, so it sees the
    // scratch folder throughout.
    setenv("TESSARO_KQFVIEWER_SOCKET", (dir / "viewer.socket").c_str(), 1);
    setenv("TESSARO_PROFILE_DIR", dir.Path().c_str(), 1);
    kqfvtest::FileSpec spec;
    spec.objects = 1;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "a.kqf", spec));
    std::ofstream(dir / "z.kqf") << "damaged";
    auto app = std::make_unique<CKQFViewerApp>();
    app->SetCommandLine({kqfvtest::W(dir / "a.kqf")});
    ASSERT_TRUE(app->InitInstance());
    ui::PumpUntilIdle();
    // UserLevel returns a reference to a value shared beyond this test, so it is put back to 0
    // below; otherwise later tests would start at level 2.
    CKQFViewerView::UserLevel() = 2;
    std::vector<std::wstring> messages;
    bool ok = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* d = dynamic_cast<OutlineDlg*>(w)) {
            // The control and the member get the same folder before OnFolderChanged is called by
            // hand, so the two agree when the file list is built.
            d->SetDlgItemText(OutlineDlg::IDC_FOLDER, dir.Path().wstring());
            d->m_strFolder = dir.Path().wstring();
            d->OnFolderChanged();
            d->OnSelectAll();
            // Only recorded here; the check waits until the app has been taken down.
            ok = d->GetDlgItem(IDOK)->IsWindowEnabled();
            // Pressing OK starts the batch. A message box shown during this call enters the same
            // handler again and takes the path below.
            d->SendMessage(WM_COMMAND, IDOK, 0);
            return;
        }
        auto* box = dynamic_cast<CDialog*>(w);
        CWnd* text = box ? box->GetDlgItem(0xFFFF) : nullptr;
        // A window without a text control still adds an entry, so an unexpected window shows up in
        // the count of messages.
        messages.push_back(text ? text->GetWindowText() : L"");
        if (box) box->EndDialog(IDOK);
    });
    app->GetMainFrame()->SendMessage(WM_COMMAND, ID_OUTLINE, 0);
    ui::PumpUntilIdle();
    // The handler refers to locals of this test and is removed before the app shuts down. The
    // ASSERT that could leave the test early comes after all of this cleanup.
    ui::test::SetModalHandler(nullptr);
    CKQFViewerView::UserLevel() = 0;
    app->ExitInstance();
    app.reset();
    ui::PumpUntilIdle();
    unsetenv("TESSARO_KQFVIEWER_SOCKET");
    unsetenv("TESSARO_PROFILE_DIR");
    EXPECT_TRUE(ok);
    // Binary mode keeps the line ends as written, since the comparison includes each "\r\n".
    std::ifstream in(dir / "Outline.csv", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The damaged z.kqf gets no line; it appears only in the message box.
    EXPECT_EQ(text, "#, Filename, # of Contaminants\r\n0, a.kqf, 1\r\n");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find(L"z.kqf"), std::wstring::npos);
}

}  // namespace

namespace {

TEST(ImageOpen, ThePanelShowsTheSelectedFilesHeader) {
    ui::test::Start();
    testsupport::ScratchFolder dir("imageopen");
    kqfvtest::FileSpec spec;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir / "a.kqf", spec));
    // The same bytes as a.kqf, so any difference in the panel comes from the spelling of the
    // extension alone.
    std::filesystem::copy_file(dir / "a.kqf", dir / "b.Kqf");
    std::ofstream(dir / "c.kqf") << "damaged";
    struct Seen {
        std::wstring customer, barcode, version, description;
        bool preview = false;
    };
    std::vector<Seen> seen;
    std::wstring caption;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<CDlgImageOpen*>(w);
        if (!d) return;
        caption = d->GetWindowText();
        // Reports a selection to the dialog as if the user had made it, then copies the panel's
        // state; an empty path stands for no file name.
        auto look = [&](const std::filesystem::path& p) {
            d->OnFileNameChange(p.empty() ? L"" : p.wstring());
            seen.push_back({d->GetPanelText(CDlgImageOpen::IDC_CUSTOMER),
                            d->GetPanelText(CDlgImageOpen::IDC_BARCODE),
                            d->GetPanelText(CDlgImageOpen::IDC_VERSION),
                            d->GetPanelText(CDlgImageOpen::IDC_DESCRIPTION),
                            d->GetPreview().HasImage()});
        };
        look(dir / "a.kqf");
        ui::test::SaveGallery(ui::test::Render(d), "kqfviewer_open_preview");
        look(dir / "b.Kqf");  // mixed case: no texts, the rest stays
        look(dir / "c.kqf");  // unreadable: empty texts and "n/a", still choosable
        look({});
        // Accepting the unreadable file must still end the dialog with IDOK and return its path.
        d->Accept((dir / "c.kqf").wstring());
    });
    CDlgImageOpen dialog;
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(caption, L"Retrieve Image");
    // Guards the indexing below: if the handler never met the dialog, seen would be empty.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].customer, L"Customer");
    EXPECT_EQ(seen[0].barcode, L"BC123");
    EXPECT_EQ(seen[0].version, L"403");
    EXPECT_EQ(seen[0].description, L"Comment");
    EXPECT_TRUE(seen[0].preview);
    EXPECT_EQ(seen[1].customer, L"");
    // The version is still shown for b.Kqf, so its header was read even though the customer text
    // is empty.
    EXPECT_EQ(seen[1].version, L"403");
    EXPECT_EQ(seen[2].customer, L"");
    EXPECT_EQ(seen[2].version, L"n/a");
    EXPECT_TRUE(seen[2].preview);  // left as it was
    EXPECT_EQ(dialog.GetPathName(), (dir / "c.kqf").wstring());
}

}  // namespace
