// The main frame with the document registry: the messages of the documents' fetch threads.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "gui/app/AppResources.h"
#include "gui/setup/limits/AutoLearnDlg.h"
#include "gui/setup/limits/LearnWeightDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/MainFrame.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/shell/NorvoToolBar.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/controls/NorvoButton.h"
#include "gui/app/HelpFrame.h"
#include "gui/services/GuiConfig.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

class FrameDocuments : public doctest::DocFixture {
protected:
    void SetUp() override {
        DocFixture::SetUp();
        ui::test::Start();
        RegisterAppResources();
        testsupport::ClearAll();
        GetGuiConfig().SetUserLevel(0);
    }
    void TearDown() override {
        docs_.reset();
        frame_.reset();
        ui::PumpUntilIdle();
        DocFixture::TearDown();
    }
    CNorvoAppDocs& Start(const std::vector<int>& products) {
        WriteLanes(products);
        doctest::TestCore& core = MakeCore();
        for (size_t lane = 0; lane < products.size(); ++lane)
            for (int view = 0; view < products[lane]; ++view) core.AddPipe(int(lane), view);
        MainFrameSettings settings;
        settings.upsPipePath = (scratch_ / "NorvoUpsPipe").string();
        frame_ = std::make_unique<CMainFrame>(settings);
        EXPECT_TRUE(frame_->LoadFrame(IDR_MAINFRAME, WS_OVERLAPPEDWINDOW));
        docs_ = std::make_unique<CNorvoAppDocs>();
        docs_->SetShell(frame_.get());
        docs_->InitDocuments();
        return *docs_;
    }
    void Serve() {
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ui::PumpUntilIdle();
        }
    }

    testsupport::ScratchFolder scratch_{"framedocs"};
    std::unique_ptr<CMainFrame> frame_;
    std::unique_ptr<CNorvoAppDocs> docs_;
};

TEST_F(FrameDocuments, NewImagesReachRegisteredDocumentsAndAnEndedThreadRemovesItsDocument) {
    CNorvoAppDocs& docs = Start({1, 1});
    ASSERT_EQ(docs.GetDocs().size(), 2u);
    CNorvoDoc* first = docs.GetDocs()[0];

    // A new image of lane 0 is fetched through the frame's message.
    ImageInfo* image = doctest::MakeImage(16, 8);
    core_->Pipe(0, 0)->gui.Push(image);
    image->Release();
    core_->Pipe(0, 0)->image.Set();
    Serve();
    EXPECT_NE(first->GetCurrentImage(), nullptr);
    // A message for a document that is not registered is ignored.
    frame_->SendMessage(WM_DOC_NEW_IMAGE, 0, 12345);

    // Lane 0's pipe goes: its document's thread ends, the frame removes the document and the
    // registry is built again without it.
    core_->RemovePipe(0, 0);
    Serve();
    ASSERT_EQ(docs.GetDocs().size(), 1u);
    EXPECT_EQ(docs.GetDocs()[0]->GetLaneIndex(), 1);
}

// With the validation button swapped, the tool bar's "Help" switches the active lane view's
// validation mode (the prompt answered OK, no validation users) and shows it latched.
TEST_F(FrameDocuments, SwappedHelpSwitchesTheValidationModeOfTheActiveLaneView) {
    auto& settings = GetGuiConfig().GetSettings();
    const bool saved = settings.swapValidationButton;
    settings.swapValidationButton = true;
    CNorvoAppDocs& docs = Start({1});
    CNorvoDoc* doc = docs.GetActiveDoc();
    ASSERT_NE(doc, nullptr);
    CNorvoToolBar* bar = frame_->GetToolBar();
    ASSERT_NE(bar, nullptr);
    frame_->LoadDialogs();
    ASSERT_NE(frame_->GetPanel(Panel::Main), nullptr);
    frame_->ShowWindow(SW_SHOW);  // the idle pass updates what is on screen
    int prompts = 0;
    ui::test::SetModalHandler([&prompts](CWnd* w) {
        if (auto* prompt = dynamic_cast<CValidationDlg*>(w)) {
            ++prompts;
            prompt->PostMessage(WM_COMMAND, CValidationDlg::IDC_OK, 0);
        }
    });
    auto idle = [this] {
        frame_->PostMessage(WM_USER + 100);
        ui::PumpUntilIdle();
    };
    CNorvoButton* help = bar->GetButton(CNorvoToolBar::ID_HELP);
    idle();
    ASSERT_TRUE(help->IsWindowEnabled());
    EXPECT_FALSE(help->IsPressed());
    bar->SendMessage(WM_COMMAND, CNorvoToolBar::ID_HELP, 0);
    EXPECT_EQ(prompts, 1);
    EXPECT_TRUE(doc->IsValidation());
    EXPECT_FALSE(frame_->GetHelpFrame()->IsWindowVisible());
    idle();
    EXPECT_TRUE(help->IsPressed());
    bar->SendMessage(WM_COMMAND, CNorvoToolBar::ID_HELP, 0);
    EXPECT_EQ(prompts, 1);
    EXPECT_FALSE(doc->IsValidation());
    idle();
    EXPECT_FALSE(help->IsPressed());
    ui::test::SetModalHandler(nullptr);
    settings.swapValidationButton = saved;
}

}  // namespace

// In edit mode the visible learning panel counts each new live image of its own document: the
// GUI's own copies and another lane's images are no product of it.
TEST_F(FrameDocuments, EditModeReportsLiveImagesToTheVisibleLearningPanel) {
    CNorvoAppDocs& docs = Start({1, 1});
    ASSERT_EQ(docs.GetDocs().size(), 2u);
    frame_->LoadDialogs();
    frame_->ShowWindow(SW_SHOW);
    auto* learn = dynamic_cast<CAutoLearnDlg*>(frame_->GetPanel(Panel::AutoLearn));
    ASSERT_NE(learn, nullptr);
    CNorvoDoc* first = docs.GetDocs()[0];
    learn->Start(first, 1);
    ASSERT_TRUE(learn->IsWindowVisible());
    ASSERT_TRUE(docs.IsEditMode());
    const auto push = [&](int lane, bool copy) {
        ImageInfo* image = doctest::MakeImage(16, 8);
        image->reprocessedCopy = copy;
        core_->Pipe(lane, 0)->gui.Push(image);
        image->Release();
        core_->Pipe(lane, 0)->image.Set();
        Serve();
    };
    push(0, false);
    EXPECT_EQ(learn->GetCount(), 1);
    push(1, false);  // another lane
    push(0, true);   // the GUI's own copy
    EXPECT_EQ(learn->GetCount(), 1);
    push(0, false);
    EXPECT_EQ(learn->GetCount(), 2);
    learn->SendMessage(WM_COMMAND, CAutoLearnDlg::IDC_CANCEL, 0);
    EXPECT_FALSE(docs.IsEditMode());
    push(0, false);  // edit mode off: nothing more reaches the panel
    EXPECT_EQ(learn->GetCount(), 2);
    // The weight learning panel, once its tare is set.
    auto* weigh = dynamic_cast<CLearnWeightDlg*>(frame_->GetPanel(Panel::LearnWeight));
    ASSERT_NE(weigh, nullptr);
    weigh->ShowForLearning(first, 0, 0);
    weigh->GetTare().SetWindowText(L"0");
    weigh->SendMessage(WM_COMMAND, MAKELPARAM(CLearnWeightDlg::IDC_TARE, EN_CHANGE), 0);
    weigh->SendMessage(WM_COMMAND, CLearnWeightDlg::IDC_SET_TARE, 0);
    push(0, false);
    push(0, true);
    EXPECT_EQ(weigh->GetCount(1), 1);
    weigh->SendMessage(WM_COMMAND, CLearnWeightDlg::IDC_CANCEL, 0);
    EXPECT_FALSE(docs.IsEditMode());
}
