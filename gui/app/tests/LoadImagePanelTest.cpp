#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/GuiCore.h"
#include "gui/app/LoadImageDlg.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/ProgramRepository.h"
#include "gui/app/tests/DocTestSupport.h"
#include "gui/repository/ImageRepository.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "imagefile/KQFFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/file/File.h"
#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/system/Tessaro.h"

namespace {

namespace fs = std::filesystem;

// The sample configuration's first lane view active, the program's repository on a scratch
// folder and the panel over a frame.
class LoadImagePanel : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        fs::copy(fs::path(source) / "samples" / "config", dir_, fs::copy_options::recursive);
        core_ = GetOrCreateCore(Folder());
        ASSERT_NE(core_, nullptr);
        guiCore_ = std::make_unique<TessaroGuiCore>(*core_);
        SetGuiCore(guiCore_.get());
        shell_ = std::make_unique<doctest::TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        app_->SetShell(shell_.get());
        app_->InitDocuments();
        ASSERT_FALSE(app_->GetDocs().empty());
        doc_ = app_->GetDocs()[0];
        ASSERT_TRUE(app_->SetActiveDoc(doc_));
        StartProgramRepository(work_.SystemPath());
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        host_.MoveWindow(0, 0, 1024, 768);
        host_.ShowWindow(SW_SHOW);
        CLoadImageDlg::AddTemplate();
        ASSERT_TRUE(panel_.CreatePanel(CLoadImageDlg::IDD, &host_));
        panel_.ShowWindow(SW_HIDE);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        if (panel_.GetSafeHwnd()) panel_.DestroyWindow();
        if (host_.GetSafeHwnd()) host_.DestroyWindow();
        DeleteProgramRepository();
        if (app_) app_->RemoveAllDocs();
        app_.reset();
        shell_.reset();
        SetGuiCore(nullptr);
        guiCore_.reset();
        DeleteCore();
        cfgtest::ConfigFolderTest::TearDown();
    }
    // Stored images of the view's product, one a second apart on the manual clock's day.
    void Store(int count, bool reject) {
        ImageRepository* repo = GetProgramRepository();
        for (int i = 0; i < count; ++i) {
            ImageInfo* image = doctest::MakeImage(60 + 10 * i, 40);
            if (reject)
                EXPECT_TRUE(repo->StoreRejectImage(doc_->GetLaneId(), doc_->GetSetupId(),
                                                   doc_->GetProductId(), i + 1, image, L"Metal"));
            else
                EXPECT_TRUE(repo->StoreImage(doc_->GetLaneId(), doc_->GetSetupId(),
                                             doc_->GetProductId(), image));
            image->Release();
        }
    }
    std::vector<std::wstring> boxes_;
    void AnswerBoxes() {
        ui::test::SetModalHandler([this](CWnd* w) {
            if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
                boxes_.push_back(box->GetMessageText().GetWindowText());
                box->PostMessage(WM_COMMAND, IDOK, 0);
            }
        });
    }

    testsupport::ScratchFolder work_{"load_image_work"};
    Tessaro* core_ = nullptr;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    std::unique_ptr<doctest::TestShell> shell_;
    std::unique_ptr<CNorvoAppDocs> app_;
    CNorvoDoc* doc_ = nullptr;
    CFrameWnd host_;
    CLoadImageDlg panel_;
};

TEST_F(LoadImagePanel, NewestFirstWithTheFilesPreviewAndFields) {
    ASSERT_TRUE(GetProgramRepository()->StoreProductRun(doc_->GetLaneId(), doc_->GetSetupId(),
                                                        doc_->GetProductId(), L"Lane 1",
                                                        doc_->GetProductName(), L""));
    Store(2, false);
    Store(1, true);
    AnswerBoxes();
    panel_.ShowWindow(SW_SHOW);
    ASSERT_EQ(panel_.GetList().GetCount(), 2);
    ASSERT_EQ(panel_.GetList().GetCurSel(), 0);
    std::vector<ImageEntry> stored;
    GetProgramRepository()->GetImageList(stored, doc_->GetLaneId(), doc_->GetSetupId(),
                                         doc_->GetProductId(), false);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(panel_.GetSelectedPath(), stored[0].path);  // the repository's newest
    // The preview is the file's own, byte for byte; the fields come from its header.
    KQFFile file;
    std::wstring customer, product, reject, time, comment;
    std::vector<uint8_t> preview(KQF_PREVIEW_BYTES);
    char bar[64] = {}, code[64] = {};
    ASSERT_EQ(file.ReadHeader(stored[0].path, &customer, &product, &reject, &time, &comment,
                              preview.data(), bar, code),
              0);
    EXPECT_TRUE(panel_.HasPreview());
    EXPECT_EQ(std::memcmp(panel_.GetPreview().GetBits(), preview.data(), preview.size()), 0);
    EXPECT_EQ(panel_.GetDlgItem(CLoadImageDlg::IDC_TIME)->GetWindowText(), time);
    EXPECT_EQ(panel_.GetDlgItem(CLoadImageDlg::IDC_CUSTOMER)->GetWindowText(), customer);
    EXPECT_TRUE(panel_.GetLoadButton().IsWindowEnabled());
    // The reject list from what was read, and back.
    panel_.SendMessage(WM_COMMAND, CLoadImageDlg::IDC_REJECTED, 0);
    EXPECT_EQ(panel_.GetList().GetCount(), 1);
    EXPECT_EQ(panel_.GetDlgItem(CLoadImageDlg::IDC_REASON)->GetWindowText(), L"Metal");
    panel_.SendMessage(WM_COMMAND, CLoadImageDlg::IDC_STORED, 0);
    // Loaded into the view with its notice.
    panel_.SendMessage(WM_COMMAND, CLoadImageDlg::IDC_LOAD, 0);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(doc_->GetNotice(), L"Image loaded");
    // A file gone: a blank preview, no fields and the load refused.
    fs::remove(plat::NativePath(stored[0].path));
    panel_.UpdatePreview();
    EXPECT_FALSE(panel_.HasPreview());
    EXPECT_EQ(panel_.GetDlgItem(CLoadImageDlg::IDC_TIME)->GetWindowText(), L"");
    panel_.SendMessage(WM_COMMAND, CLoadImageDlg::IDC_LOAD, 0);
    EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Couldn't load the image!"});
}

TEST_F(LoadImagePanel, AnEmptyRepositoryListsNothingAndLoadsNothing) {
    panel_.ShowWindow(SW_SHOW);
    EXPECT_EQ(panel_.GetList().GetCount(), 0);
    EXPECT_FALSE(panel_.GetLoadButton().IsWindowEnabled());
    EXPECT_FALSE(panel_.HasPreview());
    SYSTEMTIME old{};
    old.wYear = 1601;
    const std::time_t zero = 0;
    std::tm t{};
    localtime_r(&zero, &t);
    wchar_t text[128] = {};
    std::wcsftime(text, 128, L"%c", &t);
    EXPECT_EQ(CLoadImageDlg::LineText(old), text);
}

}  // namespace
