// The touch controls over the program's core and frames: the product list reads a lane's setups
// from the configuration tree, the display tip the marks of a document's image and the names of
// its product's operators.
#include <gtest/gtest.h>

#include "gui/app/ControlSources.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoToolTip.h"
#include "gui/services/GuiConfig.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

class ControlSources : public doctest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui::test::Start();
        InstallControlSources();
    }
    void TearDown() override {
        SetProductCatalog(nullptr);
        SetDisplayInfoSource(nullptr);
        AppFixture::TearDown();
    }
    // The lanes as Start writes them, with the files changed before the core reads them.
    CNorvoAppDocs& StartWith(const std::vector<int>& products,
                             const std::vector<std::pair<std::string, std::string>>& files) {
        WriteLanes(products);
        for (const auto& [path, text] : files) Write(path, text);
        doctest::TestCore& core = MakeCore();
        for (size_t lane = 0; lane < products.size(); ++lane)
            for (int view = 0; view < products[lane]; ++view) core.AddPipe(int(lane), view);
        shell_ = std::make_unique<doctest::TestShell>();
        app_ = std::make_unique<CNorvoAppDocs>();
        app_->SetShell(shell_.get());
        return *app_;
    }
};

DisplayInfo* Mark(int left, int top, int right, int bottom, int op) {
    auto* d = new DisplayInfo(nullptr);
    d->AddRef();
    d->left = left, d->top = top, d->right = right, d->bottom = bottom, d->operatorIndex = op;
    return d;
}

}  // namespace

TEST_F(ControlSources, ProductListReadsTheLanesSetupsFromTheConfiguration) {
    // Lane 1: a setup of three views whose barcode is "PK-77".
    StartWith({1, 3}, {{"Lane1/Setup0/Setup.ini",
                        "[Setup]\nName=Setup 1\nUniqueID=21\nBarcode=PK-77\n[SizeSwitch]\n"
                        "Switch=Switch.ini\n"}});
    CWnd parent;
    ASSERT_TRUE(parent.CreateEx(0, L"", WS_POPUP, CRect(0, 0, 400, 400), nullptr, 0));
    CNorvoProductListBox list;
    ASSERT_TRUE(list.Create(L"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS,
                            CRect(0, 0, 300, 300), &parent, 3101));
    list.FillFromLane(1);
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].name, L"Product 1.0");
    EXPECT_TRUE(list.Entries()[0].current);
    const auto lines = CNorvoProductListBox::ViewLines(1, 0, L"");
    EXPECT_EQ(lines, (std::vector<std::wstring>{L"Product 1.0", L"Product 1.1", L"Product 1.2"}));
    list.SetFilter(L"pk-7");  // the setup's barcode
    list.FillFromLane(1);
    EXPECT_EQ(list.Entries().size(), 1u);
    list.SetFilter(L"nothing");
    list.FillFromLane(1);
    EXPECT_TRUE(list.Entries().empty());
    list.SetFilter(L"");
    list.m_includeCurrent = false;  // lane 0's only setup is its current one
    list.FillFromLane(0);
    EXPECT_TRUE(list.Entries().empty());
    list.FillFromLane(7);  // no such lane
    EXPECT_TRUE(list.Entries().empty());
    list.DestroyWindow();
    parent.DestroyWindow();
}

TEST_F(ControlSources, DisplayTipNamesTheOperatorsOfTheMarksOfTheShownImage) {
    GetGuiConfig().SetUserLevel(3);
    CNorvoAppDocs& app =
            StartWith({1}, {{"Lane0/Setup0/Product0.ini",
                             "[Product]\nName=Product 0.0\nUniqueID=0\n[Operator]\nFirst=1\n"
                             "Seal=1\n[First]\nName=Peak check\n[Seal]\nName=Seal check\n"}});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    CNorvoFrame* frame = doc->GetMainFrame();
    ImageInfo* image = doctest::MakeImage(80, 60);
    image->GetImage(0)->AddDisplayInfo(Mark(10, 10, 40, 40, 1));
    image->GetImage(0)->AddDisplayInfo(Mark(30, 30, 60, 50, -1));
    image->GetImage(0)->AddDisplayInfo(Mark(30, 30, 35, 35, 9));  // names no operator
    core_->Pipe(0, 0)->gui.Push(image);
    image->Release();
    doc->Refresh(true);
    frame->m_clip = 0, frame->m_zoom = 1.0f, frame->m_scrollPos = CPoint(0, 0);

    CDispInfoToolTip tip;
    ASSERT_TRUE(tip.Create(frame));
    tip.Update({33, 33}, doc, frame, 0);  // all three marks, in the image's order
    ASSERT_EQ(tip.LineCount(), 6u);
    EXPECT_TRUE(tip.IsVisible());
    const QImage picture = ui::test::Render(&tip);
    ui::test::SaveGallery(picture, "display-tip-program");
    // Operator 1: shared table entry 2 under the label; the others white on black.
    EXPECT_EQ(picture.pixelColor(5, 5), QColor(0, 255, 0));
    tip.Update({41, 41}, doc, frame, 0);  // just outside the first mark, widened by one
    EXPECT_EQ(tip.LineCount(), 4u);
    tip.Update({75, 55}, doc, frame, 0);  // no mark there: hidden
    EXPECT_EQ(tip.LineCount(), 0u);
    EXPECT_FALSE(tip.IsVisible());
    tip.DestroyWindow();
}
