// The image frames and their views.
#include <gtest/gtest.h>

#include <filesystem>

#include "Base/testsupport/TestSinks.h"
#include "gui/host/GuiCore.h"
#include "gui/screens/viewers/ImageFileDlgs.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "gui/app/AppResources.h"
#include "gui/app/GuiResources.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/app/CrossSection.h"
#include "gui/app/HistoFrame.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/NorvoView.h"
#include "gui/app/ControlSources.h"
#include "gui/controls/ImageTips.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/testsupport/XScreen.h"
#include "gui/controls/GuiColors.h"
#include "gui/services/GuiConfig.h"
#include "imagefile/CDib.h"
#include "imagefile/KQFFile.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/imagefiles/ImageRecordFiles.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/reject/BlendBatch.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "util/Histogram.h"
#include "platform/ui/Resources.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Menu.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ObjectInfo.h"
#include "tessaro/core/records/SetupImage.h"

// After the fixtures: the toolkit's keywords would clash with their names.
#include <QBuffer>

using doctest::MakeImage;

namespace {

class Frames : public doctest::AppFixture {
protected:
    // The program's texts and pictures: the frames' bars, icon, cursor and pattern. Once per
    // program, so that a picture a test puts in their place stays.
    static void AppPictures() {
        RegisterAppResources();
        static const bool pictures = artwork::AddControlArtwork(ui::AppModule());
        EXPECT_TRUE(pictures);
    }
    // One lane, one document at the service level; its frame and view.
    CNorvoDoc* OneDoc(int level = 3, const std::vector<int>& lanes = {1}) {
        AppPictures();
        GetGuiConfig().SetUserLevel(level);
        CNorvoAppDocs& app = Start(lanes);
        app.InitDocuments();
        return app.GetDocs()[0];
    }
    static CNorvoView* ViewOf(CNorvoFrame* frame) {
        return dynamic_cast<CNorvoView*>(frame->GetActiveView());
    }
    void Show(CNorvoDoc* doc, ImageInfo* image) {
        core_->Pipe(0, 0)->gui.Push(image);
        doc->Refresh(true);
    }
};

TEST(FrameZoom, StepsAndLimitsInSinglePrecision) {
    CNorvoFrame frame;
    std::vector<float> in;
    for (int i = 0; i < 3; ++i) {
        frame.ZoomIn();
        in.push_back(frame.m_zoom);
    }
    EXPECT_FLOAT_EQ(in[0], 1.2f);
    EXPECT_FLOAT_EQ(in[2], 1.6f);
    for (int i = 0; i < 100; ++i) frame.ZoomIn();
    EXPECT_EQ(frame.m_zoom, 10.0f);

    frame.m_zoom = 0.05f;
    std::vector<float> small;
    for (int i = 0; i < 4; ++i) {
        frame.ZoomIn();
        small.push_back(frame.m_zoom);
    }
    EXPECT_FLOAT_EQ(small[0], 0.1f);
    EXPECT_FLOAT_EQ(small[1], 0.15f);
    EXPECT_FLOAT_EQ(small[2], 0.2f);
    EXPECT_FLOAT_EQ(small[3], 0.4f);

    frame.m_zoom = 1.0f;
    std::vector<float> out;
    for (int i = 0; i < 5; ++i) {
        frame.ZoomOut();
        out.push_back(frame.m_zoom);
    }
    EXPECT_FLOAT_EQ(out[0], 0.8f);
    EXPECT_FLOAT_EQ(out[2], 0.4f);
    EXPECT_GT(out[3], 0.2f);  // just above 0.2 in single precision
    EXPECT_LT(out[3], 0.2001f);
    EXPECT_EQ(out[4], 0.05f);
    frame.m_zoom = 0.2f;
    frame.ZoomOut();
    EXPECT_FLOAT_EQ(frame.m_zoom, 0.15f);
    frame.ZoomOut();
    frame.ZoomOut();
    EXPECT_FLOAT_EQ(frame.m_zoom, 0.05f);
    frame.ZoomOut();
    EXPECT_EQ(frame.m_zoom, 0.05f);
    frame.Zoom100();
    EXPECT_EQ(frame.m_zoom, 1.0f);
}

TEST(FrameCoordinates, ClientImageAndViewWithClipAndZoom) {
    CNorvoFrame frame;
    frame.m_fullRect = CRect(0, 0, 400, 300);
    frame.m_clipRect = CRect(30, 20, 200, 120);
    frame.m_zoom = 2.0f;
    frame.m_scrollPos = CPoint(100, 0);
    EXPECT_EQ(frame.ClientToImage(CPoint(10, 10), false), CPoint(85, 25));
    // Clamped to the clip rectangle (right and bottom included) or to the full image.
    EXPECT_EQ(frame.ClientToImage(CPoint(1000, 1000), true), CPoint(200, 120));
    EXPECT_EQ(frame.ClientToImage(CPoint(1000, 1000), false), CPoint(400, 300));
    EXPECT_EQ(frame.ImageToView(CPoint(85, 25)), CPoint(110, 10));
    frame.m_clip = 0;
    EXPECT_EQ(frame.ClientToImage(CPoint(10, 10), false), CPoint(55, 5));
    EXPECT_EQ(frame.ImageRectToView(CRect(10, 10, 20, 30)), CRect(20, 20, 40, 60));
    frame.m_secondCursor = CPoint(31, 21);
    frame.MoveSecondCursor(-5, 500);
    EXPECT_EQ(frame.m_secondCursor, CPoint(30, 119));
}

TEST_F(Frames, SettingsDefaultsRoundTripAndLock) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    ASSERT_NE(frame, nullptr);
    // The product file has no GuiSettings: the defaults.
    EXPECT_EQ(frame->Brightness, 50);
    EXPECT_EQ(frame->Contrast, 50);
    EXPECT_EQ(frame->Divider, 50);
    EXPECT_EQ(frame->PaletteShape, 0);
    EXPECT_TRUE(frame->Invert);
    EXPECT_EQ(frame->IntensityLo, 0);
    EXPECT_EQ(frame->IntensityHi, 65535);
    EXPECT_EQ(frame->AutoAdjustMode, 0);
    EXPECT_FALSE(doc->GetLockSettings());

    frame->Brightness = 61.25;
    frame->Invert = false;
    frame->IntensityHi = 4095;
    doc->SetLockSettings(true);
    ASSERT_TRUE(frame->SaveSettings(nullptr));
    EXPECT_NE(cfgtest::ReadIniText(File("Lane0/Setup0/Product0.ini")).find("Brightness=61.25"),
              std::string::npos);
    frame->Brightness = 0;
    doc->SetLockSettings(false);
    ASSERT_TRUE(frame->LoadSettings(doc));
    EXPECT_EQ(frame->Brightness, 61.25);
    EXPECT_FALSE(frame->Invert);
    EXPECT_EQ(frame->IntensityHi, 4095);
    EXPECT_TRUE(doc->GetLockSettings());

    // A further frame: with the lock a zoom reaches it, without the lock it does not.
    CNorvoFrame* other = doc->OpenNextFrame();
    ASSERT_NE(other, nullptr);
    frame->ZoomIn();
    EXPECT_FLOAT_EQ(other->m_zoom, 1.2f);
    EXPECT_EQ(other->Brightness, 61.25);
    doc->SetLockSettings(false);
    frame->ZoomIn();
    EXPECT_FLOAT_EQ(other->m_zoom, 1.2f);
    EXPECT_FLOAT_EQ(frame->m_zoom, 1.4f);
}

// "Save Image" opened over a lane view's frame starts with the system's name as customer and
// that view's product.
TEST_F(Frames, SaveImageDialogOverAFramePresetsItsProduct) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_FALSE(doc->GetProductName().empty());
    CDlgImageSave save(L"KQF", L"", 0, OFN_OVERWRITEPROMPT, L"Norvo KQF Files (*.kqf)|*.kqf||",
                       frame);
    EXPECT_EQ(save.product, doc->GetProductName());
    GuiCore* core = GetGuiCore();
    EXPECT_EQ(save.customer, core ? core->GetSystemRecord().GetName() : L"");
    EXPECT_TRUE(save.reject.empty() && save.description.empty() && save.barcode.empty());
}

TEST_F(Frames, SettingsWithoutDocumentOrProduct) {
    CNorvoFrame loose;
    EXPECT_FALSE(loose.LoadSettings(nullptr));
    EXPECT_FALSE(loose.SaveSettings(nullptr));
    CNorvoDoc* doc = OneDoc();
    CNorvoDoc unbound;  // lane 0 of no configuration: view 5 does not exist
    unbound.InitializeDoc(0, 0, 5, 9, 9, true);
    EXPECT_FALSE(doc->GetMainFrame()->LoadSettings(&unbound));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "CNorvoDoc: InitializeDoc: Failed to get product ini-file"));
}

TEST_F(Frames, TitleCountsTheHeldImages) {
    CNorvoDoc* doc = OneDoc();
    for (int i = 0; i < 10; ++i) {
        ImageInfo* image = MakeImage(8, 4);
        core_->Pipe(0, 0)->gui.Push(image);
        image->Release();
    }
    doc->SetImageOffset(-3);
    doc->Refresh(false);
    CNorvoFrame* frame = doc->GetMainFrame();
    frame->UpdateTitle();
    EXPECT_EQ(frame->GetWindowText(), L"Image 7 of 10 | Lane: Lane 0 | Product: Product 0.0");
}

TEST_F(Frames, OperatorModeTurnsClipOnAndTrackerOff) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    frame->m_clip = 0;
    frame->m_viewIndex = 1;
    frame->m_secondCursorShown = true;
    frame->m_tracker.SetActive(true);
    frame->SetDesktopMode(false);
    EXPECT_EQ(frame->m_clip, 1);
    EXPECT_EQ(frame->m_viewIndex, 0);
    EXPECT_FALSE(frame->m_secondCursorShown);
    EXPECT_FALSE(frame->m_tracker.IsActive());
    EXPECT_NE(frame->GetStyle() & WS_CAPTION, WS_CAPTION);  // a thin border only
    EXPECT_FALSE(frame->GetStyle() & WS_THICKFRAME);
    frame->SetDesktopMode(true);
    EXPECT_EQ(frame->GetStyle() & WS_CAPTION, WS_CAPTION);
}

TEST_F(Frames, ViewBuildsTheDisplayBitmapAndResetsABadLayer) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    CNorvoView* view = ViewOf(frame);
    ASSERT_NE(view, nullptr);
    ImageInfo* image = MakeImage(40, 30, 1);
    frame->m_layer = 1;
    Show(doc, image);
    EXPECT_EQ(frame->m_layer, 0);
    EXPECT_EQ(view->GetDib(), nullptr);
    doc->UpdateAllViews(nullptr, 2);
    ASSERT_NE(view->GetDib(), nullptr);
    EXPECT_EQ(view->GetDib()->GetSourceWidth(), 40);
    EXPECT_EQ(frame->m_clipRect, CRect(0, 0, 40, 30));
    EXPECT_EQ(frame->GetPaneText(0), L"rSize: 40 \u00d7 30");
    EXPECT_EQ(view->GetTotalSize(), CSize(40, 30));
    // Zoomed 4 times, a narrow intensity range and the second cursor: a picture to look at.
    frame->m_zoom = 4.0f;
    frame->IntensityHi = 400;
    frame->Invert = false;
    frame->m_secondCursorShown = true;
    frame->m_secondCursor = CPoint(20, 15);
    doc->UpdateAllViews(nullptr, 2);
    EXPECT_EQ(view->GetTotalSize(), CSize(160, 120));
    const QImage picture = ui::test::Render(view);
    ui::test::SaveGallery(picture, "image-view-service");
    EXPECT_EQ(picture.pixel(82, 70) & 0xFFFFFF, 0xFF00FFu);  // the cursor's vertical stroke
    EXPECT_LT(qGray(picture.pixel(2, 2)), qGray(picture.pixel(150, 110)));  // dark to bright
    ASSERT_GT(picture.width(), 160);
    ASSERT_GT(picture.height(), 120);
    EXPECT_EQ(picture.pixel(picture.width() - 1, picture.height() - 1) & 0xFFFFFF,
              0xC0C0C0u);  // background
    image->Release();
}

TEST_F(Frames, ClickMovesTheSecondCursorAndKeysGrowTheRoi) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    CNorvoView* view = ViewOf(frame);
    ImageInfo* image = MakeImage(40, 30, 2);
    Show(doc, image);
    frame->m_secondCursorShown = true;
    view->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(12, 7));
    view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(12, 7));
    EXPECT_EQ(frame->m_secondCursor, CPoint(12, 7));
    view->OnArrowKey(VK_RIGHT, 100, false, false, false);
    EXPECT_EQ(frame->m_secondCursor, CPoint(39, 7));  // kept inside the clip rectangle
    // The status texts follow the second cursor: position and both layers' values.
    EXPECT_EQ(frame->GetPaneText(1), L"rPos: 39, 7");
    EXPECT_EQ(frame->GetPaneText(3), L"Lo: 109");
    EXPECT_EQ(frame->GetPaneText(4), L"Hi: 1109");

    frame->m_secondCursorShown = false;
    frame->m_tracker.SetActive(true);
    frame->m_tracker.m_rect = CRect(5, 5, 10, 10);
    view->OnArrowKey(VK_RIGHT, 2, false, true, true);  // Ctrl, Caps Lock on
    EXPECT_EQ(frame->m_tracker.m_rect, CRect(5, 5, 16, 10));
    view->OnArrowKey(VK_LEFT, 1, true, false, false);  // Shift: the right edge comes back
    EXPECT_EQ(frame->m_tracker.m_rect, CRect(5, 5, 15, 10));
    view->OnArrowKey(VK_DOWN, 1, false, false, false);
    EXPECT_EQ(frame->m_tracker.m_rect, CRect(5, 6, 15, 11));
    image->Release();
}

TEST_F(Frames, TypedCtrlRightWithCapsLockGrowsTheRoiByThree) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* frame = doc->GetMainFrame();
    CNorvoView* view = ViewOf(frame);
    ImageInfo* image = MakeImage(40, 30);
    Show(doc, image);
    frame->m_tracker.SetActive(true);
    frame->m_tracker.m_rect = CRect(5, 5, 10, 10);
    view->SetFocus();
    ui::InjectKey(VK_CAPITAL, true);
    ui::InjectKey(VK_CAPITAL, false);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    ui::InjectKey(VK_CONTROL, true);
    ui::InjectKey(VK_RIGHT, true);
    ui::InjectKey(VK_RIGHT, false);
    ui::InjectKey(VK_CONTROL, false);
    EXPECT_EQ(frame->m_tracker.m_rect, CRect(5, 5, 13, 10));
    // Caps Lock off again: one pixel per key.
    ui::InjectKey(VK_CAPITAL, true);
    ui::InjectKey(VK_CAPITAL, false);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    ui::InjectKey(VK_LEFT, true);
    ui::InjectKey(VK_LEFT, false);
    EXPECT_EQ(frame->m_tracker.m_rect, CRect(4, 5, 12, 10));
    image->Release();
}

TEST_F(Frames, LockedFramesScrollAlongInProportion) {
    CNorvoDoc* doc = OneDoc();
    CNorvoFrame* main = doc->GetMainFrame();
    CNorvoFrame* other = doc->OpenNextFrame();
    ASSERT_NE(other, nullptr);
    other->SetWindowPos(nullptr, 0, 0, 200, 150, SWP_NOZORDER);  // a smaller window
    ImageInfo* image = MakeImage(1000, 800);
    Show(doc, image);
    CNorvoView* view = ViewOf(main);
    CNorvoView* follower = ViewOf(other);
    CRect a, b;
    view->GetClientRect(&a);
    follower->GetClientRect(&b);
    const int limit = 1000 - a.Width(), otherLimit = 1000 - b.Width();
    ASSERT_GT(limit, 0);
    // Without the lock the other frame stays.
    view->SendMessage(WM_HSCROLL, WPARAM(SB_THUMBTRACK | ((limit / 2) << 16)), 0);
    EXPECT_EQ(follower->GetScrollPosition().x, 0);
    doc->SetLockSettings(true);
    view->SendMessage(WM_HSCROLL, WPARAM(SB_THUMBTRACK | ((limit / 2) << 16)), 0);
    EXPECT_EQ(view->GetScrollPosition().x, limit / 2);
    EXPECT_EQ(follower->GetScrollPosition().x, otherLimit * (limit / 2) / limit);
    EXPECT_EQ(other->m_scrollPos.x, follower->GetScrollPosition().x);
    EXPECT_EQ(main->m_scrollPos.x, limit / 2);
    image->Release();
}

TEST_F(Frames, OperatorTouchOnASmallLaneBringsItToTheFront) {
    GetGuiConfig().SetUserLevel(0);
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    CNorvoDoc* small = app.GetDocs()[1];
    ASSERT_EQ(small->GetPosition(), 1);
    ViewOf(small->GetMainFrame())->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(app.GetActiveDoc(), small);
    EXPECT_EQ(small->GetPosition(), 0);
}

TEST_F(Frames, CancelButtonFollowsTheRejectNextRequest) {
    CNorvoDoc* doc = OneDoc(0);
    CNorvoView* view = ViewOf(doc->GetMainFrame());
    view->OnTick();
    EXPECT_FALSE(view->IsCancelShown());
    core_->rejectNext = true;
    view->OnTick();
    EXPECT_TRUE(view->IsCancelShown());
    view->SendMessage(WM_COMMAND, IDC_CANCEL_REJECT_NEXT, 0);
    EXPECT_FALSE(core_->rejectNext);
    EXPECT_FALSE(view->IsCancelShown());
}

TEST_F(Frames, ActivatingADesktopFrameMakesItsDocumentActive) {
    GetGuiConfig().SetUserLevel(3);
    CNorvoAppDocs& app = Start({1, 1});
    app.InitDocuments();
    CNorvoDoc* second = app.GetDocs()[1];
    CNorvoFrame* frame = second->GetMainFrame();
    frame->ShowWindow(SW_SHOW);
    frame->MDIActivate();
    EXPECT_EQ(app.GetActiveDoc(), second);
    EXPECT_EQ(frame->GetWindowText(), L"Image 0 of 0 | Lane: Lane 1 | Product: Product 1.0");
    // Maximised: the main frame's view area from its corner.
    frame->SendMessage(WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    const CRect area = shell_->GetViewArea();
    EXPECT_EQ(GetChildRect(frame, frame->GetParent()), CRect(0, 0, area.Width(), area.Height()));
}

}  // namespace

// ---- the operator screen -------------------------------------------------------------------

namespace {

TEST(OperatorScreen, CombinedRectsSpanTheFramesOfTwoThreeAndFourViews) {
    const CRect r(10, 20, 110, 70);  // 100 x 50
    const struct {
        int views, index;
        CRect combined;
    } cases[] = {
            {1, 0, r},
            {2, 0, CRect(10, 20, 210, 70)},
            {2, 1, CRect(-90, 20, 110, 70)},
            {3, 0, CRect(10, 20, 310, 70)},
            {3, 1, CRect(-90, 20, 210, 70)},
            {3, 2, CRect(-190, 20, 110, 70)},
            {4, 0, CRect(10, 20, 210, 120)},
            {4, 1, CRect(-90, 20, 110, 120)},
            {4, 2, CRect(10, -30, 210, 70)},
            {4, 3, CRect(-90, -30, 110, 70)},
            {5, 1, r},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CNorvoView::CombineRect(r, c.views, c.index), c.combined)
                << c.views << " views, view " << c.index;
}

TEST(OperatorScreen, QueueSquaresCentredValueRowsSqueezedNoticeNeverWraps) {
    const CNorvoView::QueueGeometry q = CNorvoView::GetQueueGeometry(1000, 600, 10);
    EXPECT_EQ(q.size, 10);
    EXPECT_EQ(q.y, 580);
    // First square's left edge and last square's right edge lie evenly about the middle.
    EXPECT_EQ(q.x0 + (q.x0 + 2 * q.size * 9 + q.size), 1000);
    EXPECT_EQ(CNorvoView::GetQueueGeometry(120, 90, 1).size, 3);  // at least 3 pixels

    const CNorvoView::ValueRows few = CNorvoView::GetValueRows(400, 300, 2);
    EXPECT_EQ(few.margin, 20);
    EXPECT_DOUBLE_EQ(few.bar, 20.0);
    const CNorvoView::ValueRows many = CNorvoView::GetValueRows(400, 300, 40);
    EXPECT_LE((many.bar + many.text) * 40, 300 - 2 * many.margin);
    EXPECT_NEAR(many.bar, 260 * 0.5454 / 40, 1e-9);

    // Faded seven times by 40 the intensity is -25: nothing, not alpha 231; acquisition off
    // is drawn opaque whatever the intensity.
    EXPECT_EQ(CNorvoView::NoticeAlpha(-25, false), 0);
    EXPECT_EQ(CNorvoView::NoticeAlpha(215, false), 215);
    EXPECT_EQ(CNorvoView::NoticeAlpha(-25, true), 255);
}

TEST(OperatorScreen, BatchPanelLinesOfALocalBatchAndABlend) {
    BlendBatch batch;
    StatisticSnapshot::Reset(batch);
    batch.targetWeight = 12.5;
    std::vector<std::wstring> lines = CNorvoView::BatchPanelLines(batch, true, 7, 2);
    ASSERT_EQ(lines.size(), 30u);
    EXPECT_EQ(lines[0], L"Currently active Batch");
    EXPECT_EQ(lines[2], L"Mode:\tBATCH");
    EXPECT_EQ(lines[3], L"Name:\tn/a");
    EXPECT_EQ(lines[4], L"Queue Position:\tn/a");
    EXPECT_EQ(lines[13], L"Passes:\t7");
    EXPECT_EQ(lines[16], L"Target Weight:\t12.50");
    EXPECT_EQ(lines[17], L"Target Fat:\tn/a");
    EXPECT_EQ(lines[29], L"Result Correction:\tn/a");
    EXPECT_TRUE(lines[10].empty());  // the current batch has no end yet

    batch.mode = 2;
    batch.name = L"Blend A";
    batch.queuePosition = 3;
    batch.resultFat = 4.25;
    batch.datetimeProcessed = SYSTEMTIME{2026, 3, 0, 9, 14, 5, 7, 0};
    lines = CNorvoView::BatchPanelLines(batch, false, 5, 1);
    EXPECT_EQ(lines[0], L"Last Batch");
    EXPECT_EQ(lines[2], L"Mode:\tBLEND");
    EXPECT_EQ(lines[3], L"Name:\tBlend A");
    EXPECT_EQ(lines[4], L"Queue Position:\t3");
    EXPECT_EQ(lines[10], L"Date finished:\t03/09/2026");
    EXPECT_EQ(lines[11], L"Time finished:\t14:05:07");
    EXPECT_EQ(lines[24], L"Processed Weight:\t0.00");
    EXPECT_EQ(lines[28], L"Result Fat:\t4.25");
    batch.switched = 1;  // switched to a local batch: the blend lines go
    EXPECT_EQ(CNorvoView::BatchPanelLines(batch, false, 0, 0)[28], L"Result Fat:\tn/a");
}

// Red clearly stronger than green: the reject colour over a grey image.
bool Reddish(QRgb c) { return qRed(c) >= qGreen(c) + 90; }

TEST_F(Frames, OperatorScreenMarksRejectsAndCountsTheQueue) {
    CNorvoDoc* doc = OneDoc(0);
    core_->hold = true;  // acquisition running: no "Acquisition off" over the picture
    CNorvoView* view = ViewOf(doc->GetMainFrame());
    CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    settings.showTitleType = 2;  // frame, no header
    ImageInfo* passed = MakeImage(40, 30);
    ImageInfo* rejected = MakeImage(40, 30, 1, true);
    Show(doc, passed);
    QImage picture = ui::test::Render(view);
    ASSERT_GT(picture.width(), 200);
    const int w = picture.width(), h = picture.height();
    EXPECT_FALSE(Reddish(picture.pixel(2, h / 2)));
    Show(doc, rejected);
    picture = ui::test::Render(view);
    ui::test::SaveGallery(picture, "operator-screen-reject");
    EXPECT_TRUE(Reddish(picture.pixel(2, h / 2)));
    EXPECT_TRUE(Reddish(picture.pixel(w / 2, 3)));
    EXPECT_FALSE(Reddish(picture.pixel(w / 2, h / 2)));  // the image itself
    // Two squares: the older one outlined, the newest (shown) one filled red.
    const CNorvoView::QueueGeometry q = CNorvoView::GetQueueGeometry(w, h, 2);
    const QRgb older = picture.pixel(q.x0 + q.size / 2, q.y + q.size / 2);
    const QRgb newest = picture.pixel(q.x0 + 2 * q.size + q.size / 2, q.y + q.size / 2);
    EXPECT_EQ(newest & 0xFFFFFF, 0xFF0000u);
    EXPECT_NE(older & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.pixel(q.x0 + q.size / 2, q.y) & 0xFFFFFF, GuiColorMedium & 0xFFFFFF);

    // Title type 1 with a reject: the header band turns red and no frame is drawn.
    settings.showTitleType = 1;
    settings.showProductPhoto = false;
    picture = ui::test::Render(view);
    ui::test::SaveGallery(picture, "operator-screen-header");
    EXPECT_TRUE(Reddish(picture.pixel(w / 2, 4)));
    EXPECT_FALSE(Reddish(picture.pixel(2, h / 2)));
    passed->Release();
    rejected->Release();
}

// With two lanes the header reads "Lane: <lane> \u25CF Product: <product>": one text whose labels
// are light grey and whose names are white, each part where it lies in the whole line.
TEST_F(Frames, OperatorHeaderLabelsGreyNamesWhite) {
    CNorvoDoc* doc = OneDoc(0, {1, 1});
    core_->hold = true;
    GetGuiConfig().GetDocSettings().showTitleType = 1;  // the header, no values
    ImageInfo* image = MakeImage(40, 30);
    Show(doc, image);
    const QImage picture = ui::test::Render(ViewOf(doc->GetMainFrame()));
    ui::test::SaveGallery(picture, "operator-screen-header-lanes");
    ASSERT_FALSE(doc->GetLaneName().empty());
    ASSERT_FALSE(doc->GetProductName().empty());
    namespace gp = Gdiplus;
    const gp::Font font(GUI_FONT_NAME, float(std::min(picture.width(), picture.height()) / 48 + 9),
                        gp::FontStyleRegular, gp::UnitPixel);
    gp::Bitmap scratch(1, 1);
    gp::Graphics measure(&scratch);
    const gp::StringFormat format(gp::StringFormatFlagsNoWrap |
                                  gp::StringFormatFlagsMeasureTrailingSpaces);
    const auto width = [&](const std::wstring& text) {
        gp::RectF box;
        measure.MeasureString(text, -1, &font, gp::RectF(0, 0, 4000, 400), &format, &box);
        return box;
    };
    const struct {
        std::wstring text;
        bool name;
    } parts[] = {{L"Lane: ", false},
                 {doc->GetLaneName() + L" ", true},
                 {L"\u25CF ", false},
                 {L"Product: ", false},
                 {doc->GetProductName(), true}};
    std::wstring line;
    const int height = int(width(L"Lane").Height);
    for (const auto& part : parts) {
        SCOPED_TRACE(testing::Message() << "part \"" << plat::WideToUtf8(part.text) << '"');
        const int from = int(width(line).Width) + 1;
        line += part.text;
        const int to = int(width(line).Width) - 1;
        ASSERT_LT(from, to);
        // The brightest ink of the part: white for a name, the label grey for a label.
        int brightest = 0;
        for (int y = 0; y < height; ++y)
            for (int x = from; x < to; ++x)
                brightest = std::max(brightest, qRed(picture.pixel(x, y)));
        if (part.name) {
            EXPECT_GE(brightest, 0xF0);
        } else {
            EXPECT_GE(brightest, 0xA0);
            EXPECT_LE(brightest, 0xC2);
        }
    }
    // The band under the text spans the width at the text's height; the image below it.
    EXPECT_EQ(picture.pixel(picture.width() - 3, 1) & 0xFFFFFF, GuiColorMedium & 0xFFFFFF);
    EXPECT_NE(picture.pixel(picture.width() - 3, height + 2) & 0xFFFFFF, GuiColorMedium & 0xFFFFFF);
    image->Release();
}

// A three-zone weight of 0 to 100 g at 50 g, shown on the image.
StatisticInfo HalfWeight() {
    StatisticInfo weight;
    weight.valueId = 3;
    wcscpy(weight.name, L"Weight");
    wcscpy(weight.unit, L"g");
    weight.setupPage = 2;
    weight.lowerLimit = weight.lowerWarning = 0;
    weight.nominal = 50;
    weight.upperWarning = weight.upperLimit = 100;
    weight.lastValue = 50;
    weight.showOnXRayImage = 1;
    return weight;
}

// Where the one value bar of a view of width x height lies, and how it looks.
struct BarSpot {
    int left, right, middle;
    BarSpot(int w, int h) {
        const CNorvoView::ValueRows rows = CNorvoView::GetValueRows(w, h, 1);
        left = rows.margin, right = w - rows.margin;
        const int bottom = h - rows.margin;
        middle = (bottom - int(rows.bar) + bottom) / 2;
    }
    int X(double v) const { return left + int((v + 20) / 140 * (right - left)); }
    static bool Green(QRgb c) { return qGreen(c) > 200 && qRed(c) < 170 && qBlue(c) < 170; }
};

TEST_F(Frames, OperatorScreenShowsTheValueBarUnderItsName) {
    CNorvoDoc* doc = OneDoc(0);
    core_->hold = true;
    doctest::TestStatistic statistic;
    core_->statistic = &statistic;
    statistic.values[3] = HalfWeight();
    CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    settings.showTitleType = 2;
    ImageInfo* image = MakeImage(40, 30);
    Show(doc, image);
    CNorvoView* view = ViewOf(doc->GetMainFrame());
    QImage picture = ui::test::Render(view);
    ui::test::SaveGallery(picture, "operator-screen-value-bar");
    const BarSpot bar(picture.width(), picture.height());
    // Filled green up to the value, light beyond it, framed black.
    EXPECT_TRUE(BarSpot::Green(picture.pixel(bar.left + 3, bar.middle)));
    EXPECT_TRUE(BarSpot::Green(picture.pixel(bar.X(45), bar.middle)));
    EXPECT_FALSE(BarSpot::Green(picture.pixel(bar.X(60), bar.middle)));
    EXPECT_GT(qRed(picture.pixel(bar.X(60), bar.middle)), 200);
    EXPECT_EQ(picture.pixel(bar.left, bar.middle) & 0xFFFFFF, 0u);
    // The red mark at the low limit, opaque.
    EXPECT_EQ(picture.pixel(bar.X(0), bar.middle) & 0xFFFFFF, 0xFF0000u);

    // Title type 1 shows no physical values at all.
    settings.showTitleType = 1;
    picture = ui::test::Render(view);
    EXPECT_FALSE(BarSpot::Green(picture.pixel(bar.left + 3, bar.middle)));
    core_->statistic = nullptr;
    image->Release();
}

// The same on a real X server, as the operator's screen shows it.
using XOperatorScreen = Frames;
TEST_F(XOperatorScreen, TheValueBarIsOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CNorvoDoc* doc = OneDoc(0);
    core_->hold = true;
    doctest::TestStatistic statistic;
    core_->statistic = &statistic;
    statistic.values[3] = HalfWeight();
    GetGuiConfig().GetDocSettings().showTitleType = 2;
    ImageInfo* image = MakeImage(120, 90);
    Show(doc, image);
    shell_->GetMainFrame()->ShowWindow(SW_SHOW);
    doc->GetMainFrame()->ShowWindow(SW_SHOW);
    CNorvoView* view = ViewOf(doc->GetMainFrame());
    CRect client;
    view->GetClientRect(&client);
    const BarSpot bar(client.Width(), client.Height());
    const CPoint filled = xscreen::ScreenOf(view, CPoint(bar.X(45), bar.middle));
    const CPoint beyond = xscreen::ScreenOf(view, CPoint(bar.X(60), bar.middle));
    QImage shot;
    EXPECT_TRUE(xscreen::WaitShown(
            view,
            [&](const QImage& screen) {
                return BarSpot::Green(screen.pixel(filled.x, filled.y)) &&
                       !BarSpot::Green(screen.pixel(beyond.x, beyond.y));
            },
            &shot));
    ui::test::SaveGallery(shot, "x-operator-screen-value-bar");
    core_->statistic = nullptr;
    image->Release();
}

TEST_F(Frames, ProductPhotoFillsTheWidthCentredOnWhite) {
    QImage red(100, 50, QImage::Format_ARGB32);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    AppPictures();  // the program's own photo, else it replaces this one on the first start
    ui::AppModule().AddBytes(ui::RT_BITMAP_RES, 3220,
                             std::vector<uint8_t>(png.begin(), png.end()));  // the default photo
    CNorvoDoc* doc = OneDoc(0);
    core_->hold = true;
    GetGuiConfig().GetDocSettings().showImageType = 5;
    GetGuiConfig().GetDocSettings().showTitleType = 2;
    ASSERT_NE(doc->GetProductPhoto(), nullptr);
    const QImage picture = ui::test::Render(ViewOf(doc->GetMainFrame()));
    ui::test::SaveGallery(picture, "operator-screen-photo");
    const int w = picture.width(), h = picture.height();
    ASSERT_LT(w, 2 * h);  // the photo (2 : 1) fills the width
    const int drawn = w / 2, top = (h - drawn) / 2;
    EXPECT_EQ(picture.pixel(w / 2, h / 2) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.pixel(w / 2, top + 3) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.pixel(w / 2, top - 3) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(picture.pixel(w / 2, top + drawn + 3) & 0xFFFFFF, 0xFFFFFFu);
    ui::AppModule().RemoveBytes(ui::RT_BITMAP_RES, 3220);  // other tests expect none
}

TEST_F(Frames, AcquisitionOffIsDrawnOpaqueOverTheImage) {
    CNorvoDoc* doc = OneDoc(0);
    CNorvoView* view = ViewOf(doc->GetMainFrame());
    ImageInfo* image = MakeImage(40, 30);
    Show(doc, image);
    core_->hold = true;
    const QImage running = ui::test::Render(view);
    core_->hold = false;
    const QImage off = ui::test::Render(view);
    ui::test::SaveGallery(off, "operator-screen-acquisition-off");
    // The notice fills the middle with the document colour at full strength.
    int medium = 0;
    const QRgb m = GuiColorMedium & 0xFFFFFF;
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width(); ++x)
            if ((off.pixel(x, y) & 0xFFFFFF) == m && (running.pixel(x, y) & 0xFFFFFF) != m)
                ++medium;
    EXPECT_GT(medium, 100);
    image->Release();
}


// ---- the image commands --------------------------------------------------------------------

class ImageCommands : public Frames {
protected:
    CNorvoFrame* frame_ = nullptr;
    CNorvoDoc* doc_ = nullptr;
    void SetUp() override {
        Frames::SetUp();
        RegisterAppResources();
        doc_ = OneDoc();
        frame_ = doc_->GetMainFrame();
    }
    void Command(UINT id) { frame_->SendMessage(WM_COMMAND, id, 0); }
    bool Enabled(UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        frame_->UpdateCommandUI(&ui);
        return ui.m_enabled;
    }
};

TEST_F(ImageCommands, NavigationWalksTheRingWithinItsImages) {
    for (int i = 0; i < 8; ++i) {
        ImageInfo* image = MakeImage(8, 4);
        core_->Pipe(0, 0)->gui.Push(image);
        image->Release();
    }
    doc_->Refresh(true);
    const struct {
        UINT command;
        int offset;
        bool older, newer;
    } steps[] = {{3663, 0, true, false},  // Next at the newest stays
                 {3660, -7, false, true}, {3662, -7, false, true}, {3663, -6, true, true},
                 {3662, -7, false, true}, {3664, 0, true, false},  {3662, -1, true, true}};
    for (const auto& s : steps) {
        SCOPED_TRACE(testing::Message() << "command " << s.command << " to " << s.offset);
        Command(s.command);
        EXPECT_EQ(doc_->GetImageOffset(), s.offset);
        EXPECT_EQ(Enabled(3660), s.older);
        EXPECT_EQ(Enabled(3662), s.older);
        EXPECT_EQ(Enabled(3663), s.newer);
        EXPECT_EQ(Enabled(3664), s.newer);
    }
    // The browsed image is the one shown (the stage hands out a reference).
    ImageInfo* shown = doc_->GetCurrentImage();
    ASSERT_NE(shown, nullptr);
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    ImageInfo* browsed = gui.GetImage(gui.GetLatestImageIndex() - 1);
    EXPECT_EQ(shown, browsed);
    if (browsed) browsed->Release();
    // The manual reject queue shown: no browsing at all.
    CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    GetGuiConfig().SetShowJustRejectImages(true);
    settings.rejectQueueManualMode = true;
    for (UINT id : {3660u, 3662u, 3663u, 3664u}) EXPECT_FALSE(Enabled(id)) << id;
    GetGuiConfig().SetShowJustRejectImages(false);
}

TEST(ImageZoom, RoiFillsTheClient) {
    const struct {
        CRect roi;
        bool clip;
        CPoint origin;
        float zoom;
        CSize client;
        float expected;
    } cases[] = {
            {{10, 10, 110, 60}, false, {0, 0}, 1.0f, {400, 400}, 4.0f},
            {{10, 10, 110, 60}, true, {5, 5}, 1.0f, {400, 400}, 4.0f},
            {{10, 10, 10, 60}, false, {0, 0}, 1.0f, {400, 400}, 1.0f},     // no width
            {{0, 0, 20, 10}, false, {0, 0}, 1.0f, {400, 400}, 10.0f},      // at most 10
            {{0, 0, 4000, 4000}, false, {0, 0}, 1.0f, {100, 100}, 0.05f},  // at least 0.05
            {{0, 0, 100, 50}, false, {0, 0}, 2.0f, {400, 400}, 2.0f},      // in view pixels
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.roi.left << "," << c.roi.right << " zoom " << c.zoom);
        EXPECT_FLOAT_EQ(CNorvoFrame::RoiZoom(c.roi, c.clip, c.origin, c.zoom, c.client),
                        c.expected);
    }
}

TEST_F(ImageCommands, AutoAdjustSetsTheIntensityWindowByMode) {
    const auto show = [&](int width, int lines, uint16_t value, int count) {
        ImageInfo* image = MakeImage(width, lines);
        uint16_t* pixels = image->GetImage(0)->GetLayer(0);
        for (int i = 0; i < width * lines; ++i) pixels[i] = i < count ? value : 0;
        Show(doc_, image);
        image->Release();
    };
    const struct {
        int mode;
        uint16_t value;
        int count;
        double lo, hi;
    } cases[] = {
            {0, 0, 0, 0, 65535},      // only zeros
            {0, 3000, 20, 0, 65535},  // all equal
            {1, 3000, 11, 0, 65535},  // percentiles cross over the one value
            {1, 3000, 9, 1, 65535},   // too few for a tenth
            {7, 3000, 20, 100, 200},  // any other mode keeps the window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << ", " << c.count << " values");
        show(20, 10, c.value, c.count);
        frame_->AutoAdjustMode = c.mode;
        frame_->IntensityLo = 100, frame_->IntensityHi = 200;
        frame_->Brightness = frame_->Contrast = 10;
        frame_->SendMessage(WM_COMMAND, 3679, 0);
        EXPECT_EQ(frame_->IntensityLo, c.lo);
        EXPECT_EQ(frame_->IntensityHi, c.hi);
        EXPECT_EQ(frame_->Brightness, 50);
        EXPECT_EQ(frame_->Contrast, 50);
    }
    // A real spread in the tracker's rectangle: its smallest and largest value.
    ImageInfo* image = MakeImage(40, 30);  // 10 y + x
    Show(doc_, image);
    frame_->m_tracker.SetActive(true);
    frame_->m_tracker.m_rect = CRect(5, 2, 15, 12);
    frame_->AutoAdjustMode = 0;
    EXPECT_FALSE(frame_->AutoAdjust());  // adjusted, but no brightness/contrast panel
    EXPECT_EQ(frame_->IntensityLo, 25);
    EXPECT_EQ(frame_->IntensityHi, 124);
    EXPECT_EQ(frame_->GetHistogram().GetTotal(), 100);
    image->Release();
}

TEST_F(ImageCommands, ContextMenuListsSetupImagesUpToItsLimit) {
    ImageInfo* image = MakeImage(8, 4);
    ImageData* data = image->GetImage(0);
    for (int i = 0; i < 300; ++i) {
        auto* setup = new SetupImage(data);
        setup->name = plat::FormatWString(L"Node %03d", i);
        setup->operatorIndex = i % 3 == 0 ? i : -1;
        setup->text = i == 1 ? L"edges" : L"";
        data->AddSetupImage(setup);
    }
    Show(doc_, image);
    std::vector<std::wstring> texts;
    UINT choose = 0;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        texts.clear();
        for (const CMenu::Item& item : menu.Items()) texts.push_back(item.text);
        return choose;
    });
    // Below the service level the frame's menu does not open.
    GetGuiConfig().SetUserLevel(2);
    frame_->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(20, 20));
    EXPECT_TRUE(texts.empty());
    GetGuiConfig().SetUserLevel(3);
    frame_->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(20, 20));
    ASSERT_EQ(frame_->GetContextMenuCount(), 301);
    // 24 fixed entries (the last the "Display" popup), "Input Image", 256 named setup
    // images, then the overflow.
    ASSERT_EQ(texts.size(), 24u + 301u);
    EXPECT_EQ(texts[0], L"New Window");
    EXPECT_EQ(texts[23], L"Display");
    EXPECT_EQ(texts[24], L"Input Image");
    EXPECT_EQ(texts[25], L"Node 000");
    EXPECT_EQ(texts[26], L"Node 001 : edges");
    EXPECT_EQ(texts[24 + 256], L"Node 255");
    EXPECT_EQ(texts[24 + 257], L"too many Setup-Images!!!");
    EXPECT_EQ(texts.back(), L"too many Setup-Images!!!");
    // Save needs an image (there is one); loading a reject has no handler.
    CMenu* menu = frame_->GetContextMenu();
    EXPECT_EQ(menu->GetMenuState(3659, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_NE(menu->GetMenuState(3768, MF_BYCOMMAND) & MF_GRAYED, 0u);
    EXPECT_NE(menu->GetMenuState(3671, MF_BYCOMMAND) & MF_GRAYED, 0u);  // one layer
    EXPECT_NE(menu->GetMenuState(3675, MF_BYCOMMAND) & MF_GRAYED, 0u);  // one view
    EXPECT_NE(menu->GetMenuState(1293, MF_BYCOMMAND) & MF_CHECKED, 0u);

    // Choosing a setup image shows it; choosing it again changes nothing; the menu opened
    // again lists the entries once.
    choose = 1296;
    frame_->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(20, 20));
    ui::PumpUntilIdle();
    EXPECT_TRUE(frame_->m_setupImageMode);
    EXPECT_EQ(frame_->m_setupImageIndex, 2);
    EXPECT_EQ(frame_->GetWindowText().rfind(L"Node 002", 0), 0u);
    frame_->m_setupImageIndex = 7;  // a change the repeated choice must not undo
    frame_->SendMessage(WM_COMMAND, 1296, 0);
    EXPECT_EQ(frame_->m_setupImageIndex, 7);
    choose = 1293;
    frame_->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(20, 20));
    ui::PumpUntilIdle();
    EXPECT_EQ(texts.size(), 24u + 301u);
    EXPECT_FALSE(frame_->m_setupImageMode);
    ui::test::SetMenuHandler(nullptr);
    data->ClearAttachments();  // the setup images hold the image
    image->Release();
}

TEST_F(ImageCommands, SwitchesToggleAndToolbarsCarryTheCommands) {
    ImageInfo* image = MakeImage(40, 30, 2);
    Show(doc_, image);
    doc_->SetLayerCount(2);
    Command(3669);
    EXPECT_EQ(frame_->m_clip, 0);
    EXPECT_EQ(frame_->GetPaneText(0), L"aSize: 40 \u00d7 30");
    Command(3671);
    EXPECT_EQ(frame_->m_layer, 1);
    EXPECT_TRUE(Enabled(3671));
    for (UINT id : {3665u, 3681u, 3677u, 3672u}) Command(id);
    EXPECT_TRUE(frame_->m_crossSectionsShown);
    EXPECT_TRUE(frame_->m_rulersShown);
    EXPECT_TRUE(frame_->m_secondCursorShown);
    EXPECT_EQ(frame_->m_tooltips, 0);
    EXPECT_FALSE(Enabled(3696));
    Command(3684);
    EXPECT_TRUE(Enabled(3696));
    frame_->m_tracker.m_rect = CRect(0, 0, 10, 10);
    Command(3696);
    EXPECT_GT(frame_->m_zoom, 1.0f);
    EXPECT_FALSE(Enabled(3715));  // no extra frame
    // Both toolbars: a picture button per command, its tip from the string table.
    int buttons = 0;
    for (CWnd* bar : frame_->GetChildren()) {
        auto* tools = dynamic_cast<CToolBar*>(bar);
        if (!tools) continue;
        const QImage shot = ui::test::Render(tools);
        for (CWnd* button : tools->GetChildren()) {
            ++buttons;
            EXPECT_TRUE(button->GetWindowText().empty());
            CRect r;
            button->GetWindowRect(&r);
            tools->ScreenToClient(&r);
            EXPECT_EQ(r.Size(), CSize(23, 22));
            if (button->GetDlgCtrlID() != 3669) continue;
            EXPECT_EQ(CToolBar::TipOf(3669), L"Clip Image");
            int black = 0;  // the crop marks
            for (int y = r.top; y < r.bottom; ++y)
                for (int x = r.left; x < r.right; ++x) black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
            EXPECT_GT(black, 30);
        }
    }
    EXPECT_EQ(buttons, 14 + 15);
    // The reject-only switch.
    Command(3697);
    EXPECT_TRUE(GetGuiConfig().GetShowJustRejectImages());
    Command(3697);
    EXPECT_FALSE(GetGuiConfig().GetShowJustRejectImages());
    image->Release();
}

// The frame's pictures from the program's resources: status panes sized by their templates,
// the icon through its mask, the popup's item pictures, the image cursor, the pointer moved by
// the arrow keys and the reject-only background pattern.
TEST_F(ImageCommands, PanesIconCursorAndBackgroundComeFromTheResources) {
    CStatusBar* status = nullptr;
    for (CWnd* child : frame_->GetChildren())
        if (auto* bar = dynamic_cast<CStatusBar*>(child)) status = bar;
    ASSERT_TRUE(status);
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    const struct {
        int pane;
        const wchar_t* widthText;
    } panes[] = {{0, L"xSize: 4096 x 4096"}, {1, L"xPos: 4096, 4096"}, {2, L"LOFF: 9999"},
                 {3, L"Lo: 99999"},          {4, L"Hi: 99999"},        {5, L"Zoom: 999%"}};
    for (const auto& p : panes)
        EXPECT_EQ(status->GetItemRect(p.pane).Width(),
                  measure.GetTextExtent(p.widthText).cx + 2 * CStatusBar::kPaneMargin)
                << p.pane;
    // The panes show the frame's texts, not the templates.
    for (int pane = 0; pane < 6; ++pane) EXPECT_EQ(status->GetPaneText(pane), frame_->GetPaneText(pane));
    EXPECT_EQ(status->GetPaneText(5), L"Zoom: 100 %");

    // The icon: the default picture where the mask is black, clear in the corners; with a
    // setup image of operator 4 selected, that operator's swatch colour.
    CBitmap picture;
    ASSERT_TRUE(picture.LoadBitmap(3201));
    const ui::IconPicture* icon = frame_->GetIcon(0);
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, 16);
    EXPECT_EQ(icon->argb[0] >> 24, 0u);
    EXPECT_EQ(icon->argb[8 * 16 + 8] & 0xFFFFFF,
              uint32_t(GetRValue(picture.GetPixel(8, 8))) << 16 |
                      uint32_t(GetGValue(picture.GetPixel(8, 8))) << 8 | GetBValue(picture.GetPixel(8, 8)));
    CreateGuiResources();  // the swatches, as the application makes them at start
    ImageInfo* image = MakeImage(40, 30);
    auto* setup = new SetupImage(image->GetImage(0));
    setup->name = L"Edges";
    setup->operatorIndex = 4;
    image->GetImage(0)->AddSetupImage(setup);
    Show(doc_, image);
    Command(1294);
    ASSERT_TRUE(frame_->m_setupImageMode);
    const COLORREF swatch = SharedTableColor(5);
    EXPECT_EQ(frame_->GetIcon(0)->argb[8 * 16 + 8],
              0xFF000000u | uint32_t(GetRValue(swatch)) << 16 | uint32_t(GetGValue(swatch)) << 8 |
                      GetBValue(swatch));
    Command(1293);
    // The histogram window's icon: blue bars, clear round the edge.
    Command(3680);
    ASSERT_TRUE(frame_->GetHistogramView());
    const ui::IconPicture* bars = frame_->GetHistogramView()->GetParentFrame()->GetIcon(0);
    ASSERT_TRUE(bars);
    ASSERT_EQ(bars->width, 32);
    EXPECT_EQ(bars->argb[0] >> 24, 0u);
    EXPECT_EQ(bars->argb[28 * 32 + 16], 0xFF2050C0u);

    // The popup's pictures: fifteen commands have one (the setup images their swatches).
    CMenu* menu = frame_->GetContextMenu();
    ASSERT_TRUE(menu);
    frame_->PrepareContextMenu(menu);
    int pictured = 0;
    for (const CMenu::Item& item : menu->Items())
        if (item.picture && (item.id < 1293 || item.id > 1549)) {
            ++pictured;
            EXPECT_EQ(item.picture->GetBitmapDimension(), CSize(16, 15)) << item.id;
        }
    EXPECT_EQ(pictured, 15);

    // Over the view (no ROI) the image cursor; the arrows move the pointer itself.
    CNorvoView* view = ViewOf(frame_);
    CPoint at(60, 50);
    view->ClientToScreen(&at);
    SetCursorPos(at.x, at.y);
    EXPECT_EQ(view->SendMessage(WM_SETCURSOR, 0, 0), 1);
    ui::IconPicture cursor;
    POINT hot{};
    ASSERT_TRUE(ui::LoadCursorPicture(3179, cursor, hot));
    EXPECT_EQ(hot.x, 15);
    EXPECT_EQ(cursor.argb[5 * 32 + 15], 0xFF000000u);  // the cross's upper arm
    EXPECT_EQ(cursor.argb[15 * 32 + 15] >> 24, 0u);    // open in the middle
    view->OnArrowKey(VK_RIGHT, 1, false, false, false);
    view->OnArrowKey(VK_DOWN, 5, false, false, false);
    CPoint now;
    ASSERT_TRUE(GetCursorPos(&now));
    EXPECT_EQ(now, CPoint(at.x + 1, at.y + 1));

    // Beside the 40 x 30 image the background: grey, or the pattern while only rejects show.
    CBitmap pattern;
    ASSERT_TRUE(pattern.LoadBitmap(3222));
    ui::test::Render(view);  // the first paint greys the whole view
    CRect client;
    view->GetClientRect(&client);
    const int x0 = client.right - 20, y0 = 10;
    EXPECT_EQ(ui::test::Render(view).pixel(x0, y0) & 0xFFFFFF, 0xC0C0C0u);
    GetGuiConfig().SetShowJustRejectImages(true);
    const QImage shot = ui::test::Render(view);
    GetGuiConfig().SetShowJustRejectImages(false);
    int same = 0;
    for (int y = y0; y < y0 + 8; ++y)
        for (int x = x0; x < x0 + 8; ++x) {
            const COLORREF c = pattern.GetPixel(x % 8, y % 8);
            same += (shot.pixel(x, y) & 0xFFFFFF) == (uint32_t(GetRValue(c)) << 16 | uint32_t(GetGValue(c)) << 8 | GetBValue(c));
        }
    EXPECT_EQ(same, 64);
    image->GetImage(0)->ClearAttachments();
    image->Release();
}

}  // namespace

namespace {

// On a real X server: the person's right click on the image.
using XImageFrame = ImageCommands;
TEST_F(XImageFrame, ARightClickOnTheImageOpensTheImagePopup) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ImageInfo* image = MakeImage(120, 90);
    Show(doc_, image);
    shell_->GetMainFrame()->ShowWindow(SW_SHOW);
    frame_->ShowWindow(SW_SHOW);
    CNorvoView* view = ViewOf(frame_);
    ASSERT_TRUE(xscreen::WaitShown(view, [](const QImage&) { return true; }));
    std::vector<std::wstring> opened;
    ui::test::SetMenuHandler([&](const CMenu& menu) -> UINT {
        for (const CMenu::Item& item : menu.Items()) opened.push_back(item.text);
        return 3668;  // Zoom 100%
    });
    frame_->m_zoom = 2.0f;
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(view, CPoint(30, 30)), 3));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return frame_->m_zoom == 1.0f; }));
    ui::test::SetMenuHandler(nullptr);
    ASSERT_EQ(opened.size(), 25u);  // the fixed entries and "Input Image"
    EXPECT_EQ(opened.front(), L"New Window");
    EXPECT_EQ(opened.back(), L"Input Image");
    image->Release();
}


// On the screen: the toolbars' pictures, the image cursor over the view and the dotted grid of
// the cross section.
TEST_F(XImageFrame, ToolbarPicturesImageCursorAndDottedGrid) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ImageInfo* image = MakeImage(120, 90);
    Show(doc_, image);
    Command(3665);  // the cross sections
    shell_->GetMainFrame()->ShowWindow(SW_SHOW);
    frame_->ShowWindow(SW_SHOW);
    CNorvoView* view = ViewOf(frame_);
    CWnd *clip = nullptr, *rejects = nullptr;
    for (CWnd* bar : frame_->GetChildren())
        if (dynamic_cast<CToolBar*>(bar)) {
            if (!clip) clip = bar->GetDlgItem(3669);
            if (!rejects) rejects = bar->GetDlgItem(3697);
        }
    ASSERT_TRUE(clip && rejects);
    CCrossSecView* profile = nullptr;
    for (int r = 0; r < frame_->GetPanes()->GetRowCount(); ++r)
        for (int c = 0; c < frame_->GetPanes()->GetColumnCount(); ++c)
            if (auto* v = dynamic_cast<CCrossSecView*>(frame_->GetPanes()->GetPane(r, c));
                v && v->m_horizontal)
                profile = v;
    ASSERT_TRUE(profile);
    const auto count = [](const QImage& shot, CWnd* wnd, QRgb colour) {
        CRect r;
        wnd->GetClientRect(&r);
        const CPoint origin = xscreen::ScreenOf(wnd, CPoint(0, 0));
        int n = 0;
        for (int y = origin.y; y < origin.y + r.Height() && y < shot.height(); ++y)
            for (int x = origin.x; x < origin.x + r.Width() && x < shot.width(); ++x)
                n += (shot.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        return n;
    };
    // The grid line at 65 in the profile pane: grey every other pixel.
    const auto dotted = [&](const QImage& shot) {
        CRect r;
        profile->GetClientRect(&r);
        const CPoint row = xscreen::ScreenOf(profile, CPoint(r.right - 60, 65));
        int alternations = 0;
        for (int x = row.x; x < row.x + 20; ++x) {
            const bool grey = (shot.pixel(x, row.y) & 0xFFFFFF) == 0xC0C0C0;
            const bool next = (shot.pixel(x + 1, row.y) & 0xFFFFFF) == 0xC0C0C0;
            alternations += grey != next;
        }
        return alternations;
    };
    QImage shot;
    const bool shown = xscreen::WaitShown(
            view,
            [&](const QImage& s) {
                return count(s, rejects, qRgb(0xD0, 0, 0)) > 10 && count(s, clip, qRgb(0, 0, 0)) > 30 &&
                       dotted(s) >= 18;
            },
            &shot);
    EXPECT_TRUE(shown) << ui::test::SaveGallery(shot, "x_image_frame_pictures");
    EXPECT_GT(count(shot, rejects, qRgb(0xD0, 0, 0)), 10);  // the red cross
    EXPECT_GT(count(shot, clip, qRgb(0, 0, 0)), 30);        // the crop marks
    EXPECT_GE(dotted(shot), 18);

    // The pointer over the image takes the image cursor: an open cross.
    ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(view, CPoint(60, 50))));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return !ui::test::CursorPicture(view).isNull(); }));
    const QImage cursor = ui::test::CursorPicture(view);
    EXPECT_EQ(cursor.size(), QSize(32, 32));
    EXPECT_EQ(cursor.pixel(15, 5), 0xFF000000u);
    EXPECT_EQ(qAlpha(cursor.pixel(15, 15)), 0);
    EXPECT_TRUE(ui::test::SaveGallery(shot, "x_image_frame_pictures").size() > 0);

    // Over the ROI's top-left handle the tracker's diagonal pointer, inside it the move pointer.
    frame_->m_tracker.SetActive(true);
    frame_->m_tracker.m_rect = CRect(20, 20, 80, 60);
    const struct {
        CPoint at;
        Qt::CursorShape shape;
    } pointers[] = {{{20, 20}, Qt::SizeFDiagCursor}, {{50, 40}, Qt::SizeAllCursor}};
    for (const auto& p : pointers) {
        ASSERT_TRUE(xscreen::Click(xscreen::ScreenOf(view, p.at)));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return ui::test::CursorShape(view) == int(p.shape); }))
                << p.at.x << "," << p.at.y;
    }
    image->Release();
}

}  // namespace

// ---- rulers and cross sections -------------------------------------------------------------

namespace {

TEST(RulersAndProfiles, TicksLabelsAndAxis) {
    const CRect region(0, 0, 512, 300);
    EXPECT_EQ(CRulerView::Extent(true, region, 1.0f, true), 512);
    EXPECT_EQ(CRulerView::Extent(true, CRect(20, 0, 120, 10), 2.0f, false), 40 + 200);
    EXPECT_EQ(CRulerView::Extent(true, CRect(20, 0, 120, 10), 2.0f, true), 200);
    EXPECT_EQ(CRulerView::Extent(false, region, 0.5f, true), 150);
    const struct {
        float zoom;
        int major, minor10, minor5;
    } spacings[] = {{1.0f, 100, 10, 5}, {0.05f, 5, 1, 1}, {10.0f, 1000, 100, 50}};
    for (const auto& s : spacings) {
        SCOPED_TRACE(s.zoom);
        EXPECT_EQ(CRulerView::TickSpacing(100, s.zoom), s.major);
        EXPECT_EQ(CRulerView::TickSpacing(10, s.zoom), s.minor10);
        EXPECT_EQ(CRulerView::TickSpacing(5, s.zoom), s.minor5);
    }
    const auto labels = CCrossSecView::Labels(0, 65535);
    const std::pair<int, std::wstring> expected[] = {
            {65, L"0"}, {8, L"65535"}, {51, L"16383"}, {37, L"32767"}, {21, L"49151"}};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(labels[i], expected[i]);
    EXPECT_EQ(CCrossSecView::AxisPosition(65535, 0, 65535), 5);
    EXPECT_EQ(CCrossSecView::AxisPosition(0, 0, 65535), 65);
    EXPECT_EQ(CCrossSecView::AxisPosition(70000, 0, 65535), 1);  // beyond the window
}

bool Black(QRgb c) { return (c & 0xFFFFFF) == 0; }

TEST_F(ImageCommands, RulersAndCrossSectionsShowAroundTheImage) {
    ImageInfo* image = MakeImage(512, 40);  // 10 y + x
    Show(doc_, image);
    doc_->UpdateAllViews(nullptr, 2);
    CCrossSecSplitterWnd* panes = frame_->GetPanes();
    ASSERT_NE(panes, nullptr);
    CNorvoView* view = ViewOf(frame_);
    CRect before;
    view->GetClientRect(&before);
    Command(3681);  // rulers
    Command(3665);  // cross sections
    CRect after;
    view->GetClientRect(&after);
    EXPECT_EQ(after.Width(), before.Width() - 68 - 16);
    EXPECT_EQ(after.Height(), before.Height() - 68 - 16);

    // Corners: grey for the rulers, medium blue for the cross sections.
    QImage corner = ui::test::Render(panes->GetRulerSplitter()->GetPane(0, 0));
    EXPECT_EQ(corner.pixel(5, 5) & 0xFFFFFF, 0xC0C0C0u);
    corner = ui::test::Render(panes->GetPane(0, 0));
    EXPECT_EQ(corner.pixel(5, 5) & 0xFFFFFF, 0x39629Eu);

    // The ruler: a major tick every 100 pixels from the top, a tick every 10 from 10 down,
    // every 5 from 12 down.
    const QImage ruler = ui::test::Render(panes->GetRulerSplitter()->GetPane(0, 1));
    ui::test::SaveGallery(ruler, "image-ruler");
    EXPECT_TRUE(Black(ruler.pixel(200, 2)));
    EXPECT_TRUE(Black(ruler.pixel(150, 11)));
    EXPECT_FALSE(Black(ruler.pixel(150, 8)));
    EXPECT_FALSE(Black(ruler.pixel(155, 11)));
    EXPECT_TRUE(Black(ruler.pixel(155, 13)));
    EXPECT_FALSE(Black(ruler.pixel(157, 14)));

    // The profile of row 20 (values 200 + x) in the window 0 to 600: 65 - (200 + x) / 10,
    // shifted by the rulers' 19 pixels.
    frame_->m_cursorPos = CPoint(0, 20);
    frame_->IntensityLo = 0, frame_->IntensityHi = 600;
    QImage profile = ui::test::Render(panes->GetPane(0, 1));
    ui::test::SaveGallery(profile, "image-cross-section");
    EXPECT_TRUE(Black(profile.pixel(19 + 100, 35)));
    EXPECT_TRUE(Black(profile.pixel(19 + 200, 25)));
    EXPECT_FALSE(Black(profile.pixel(19 + 200, 45)));
    // An empty window has no scale: grid and labels only.
    frame_->IntensityLo = frame_->IntensityHi = 300;
    profile = ui::test::Render(panes->GetPane(0, 1));
    int dark = 0;
    for (int x = 19; x < 19 + 250; ++x)
        for (int y = 0; y < profile.height(); ++y) dark += Black(profile.pixel(x, y));
    EXPECT_EQ(dark, 0);

    // Both off again: the view has the frame's client back.
    Command(3681);
    Command(3665);
    view->GetClientRect(&after);
    EXPECT_EQ(after, before);
    image->Release();
}

}  // namespace

// ---- image files ----------------------------------------------------------------------------

namespace {

class DocImageFiles : public ImageCommands {
protected:
    void SetUp() override {
        ImageCommands::SetUp();
        core_->pools.ReserveImageInfos(4, 1);
        path_ = (std::filesystem::path(dir_) / "saved.kqf").wstring();
    }
    ImageInfo* Entered() { return core_->Pipe(0, 0)->gui.entered; }
    std::wstring path_;
};

TEST_F(DocImageFiles, SavedImageLoadsBackPixelForPixel) {
    ImageInfo* image = MakeImage(40, 30, 2);
    image->GetImage(0)->SetRegion(3, 2, 36, 27);
    Show(doc_, image);
    // No dialog, no path: nothing saved, the image's references as they were.
    EXPECT_EQ(doc_->SaveKQFFile(false, L"", L"", L""), KQF_SUCCESS);
    EXPECT_EQ(image->GetRefCount(), 3);  // ours, the ring's, the document's
    ASSERT_EQ(doc_->SaveKQFFile(false, path_, L"", L""), KQF_SUCCESS);
    EXPECT_EQ(image->GetRefCount(), 3);
    ASSERT_EQ(doc_->LoadKQFFile(path_), KQF_SUCCESS);
    ImageInfo* loaded = Entered();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->imageName, path_);
    const ImageData* a = image->GetImage(0);
    const ImageData* b = loaded->GetImage(0);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->GetLayers(), 2u);
    EXPECT_EQ(b->lastColumn - b->firstColumn, a->lastColumn - a->firstColumn);
    EXPECT_EQ(b->lastLine - b->firstLine, a->lastLine - a->firstLine);
    int differing = 0;
    for (uint32_t layer = 0; layer < 2; ++layer)
        for (int y = 0; y <= a->lastLine - a->firstLine; ++y)
            for (int x = 0; x <= a->lastColumn - a->firstColumn; ++x)
                differing += CNorvoDoc::GetPixelValue(
                                     a, CPoint(a->firstColumn + x, a->firstLine + y), int(layer)) !=
                             CNorvoDoc::GetPixelValue(
                                     b, CPoint(b->firstColumn + x, b->firstLine + y), int(layer));
    EXPECT_EQ(differing, 0);
    image->Release();
}

// The ROI tip's figures against an independent reading of the same pixels from the saved
// file; a pointer outside the ROI hides the tip.
TEST_F(DocImageFiles, RoiTipShowsTheStatisticsOfTheFilesPixels) {
    InstallControlSources();
    ImageInfo* image = MakeImage(40, 30, 2);
    ImageData* data = image->GetImage(0);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            data->GetLayer(0)[y * 40 + x] = uint16_t((x * 7919 + y * 104729) % 3001);  // some 0
            data->GetLayer(1)[y * 40 + x] = uint16_t(2000 + (x * y) % 997);
        }
    data->SetRegion(3, 2, 36, 27);
    Show(doc_, image);
    ASSERT_EQ(doc_->SaveKQFFile(false, path_, L"", L""), KQF_SUCCESS);
    const std::filesystem::path raw = std::filesystem::path(dir_) / "raw";
    std::filesystem::create_directories(raw);
    const std::string out =
            doctest::Output("python3 '" KQF_CHECK_PY "' '" + std::filesystem::path(path_).string() + "' '" +
                   raw.string() + "' > /dev/null && python3 '" ROI_STATS_PY "' '" + (raw / "v0_l0.raw").string() +
                   "' '" + (raw / "v0_l1.raw").string() + "' 34 12 2 24 12");
    frame_->m_tracker.SetActive(true);
    frame_->m_tracker.m_rect = CRect(15, 4, 27, 14);  // the file's (12, 2) to (24, 12)
    CNorvoView* view = ViewOf(frame_);
    ASSERT_NE(view, nullptr);
    const auto client = [&](POINT image) {
        const CPoint v = frame_->ImageToView(image);
        return CPoint(v.x - frame_->m_scrollPos.x, v.y - frame_->m_scrollPos.y);
    };
    const CPoint inside = client(CPoint(20, 8));
    view->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(inside.x, inside.y));
    CRoiToolTip* tip = view->GetRoiTip();
    ASSERT_TRUE(tip->IsVisible());
    const std::vector<std::wstring>& lines = tip->GetLines();
    ASSERT_EQ(lines.size(), 8u);
    std::string tipped;
    for (size_t pair : {3u, 5u, 7u}) {
        int mn = 0, mx = 0;
        double mean = 0, sd = 0;
        ASSERT_EQ(std::swscanf(lines[pair].c_str(), L"Min: %d  Max: %d\n\u00b5: %lf\nSD: %lf", &mn,
                               &mx, &mean, &sd),
                  4)
                << plat::WideToUtf8(lines[pair]);
        tipped += plat::FormatString("%d %d %.2f %.2f\n", mn, mx, mean, sd);
    }
    EXPECT_EQ(tipped, out);
    EXPECT_EQ(plat::WideToUtf8(lines[1]).substr(0, 21), "Left:   12  Top:    2");  // clipped
    // Beside the ROI, right of it.
    CRect at;
    tip->GetWindowRect(&at);
    CRect roi = frame_->ImageRectToView(frame_->m_tracker.m_rect);
    roi.OffsetRect(-frame_->m_scrollPos.x, -frame_->m_scrollPos.y);
    view->ClientToScreen(&roi);
    EXPECT_EQ(at.TopLeft(), CPoint(roi.right + 5, roi.top));
    const CPoint outside = client(CPoint(30, 20));
    view->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(outside.x, outside.y));
    EXPECT_FALSE(tip->IsVisible());
    image->Release();
}

// The setup-image tip over a real label image: the object under the pointer with its box in
// the label's colour, no repaint within one object, hidden over label 0.
TEST_F(ImageCommands, SetupImageTipShowsTheLabelledObjectUnderThePointer) {
    InstallControlSources();
    ImageInfo* image = MakeImage(40, 30);
    auto* labels = new ImageData(nullptr, 40, 30, 1);
    labels->AddRef();
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            labels->GetLayer(0)[y * 40 + x] = uint16_t(x < 10 ? 0 : x < 20 ? 1 : x < 30 ? 17 : 0);
    labels->SetRegion(0, 0, 39, 29);
    auto* setup = new SetupImage(labels);
    labels->Release();
    setup->name = L"Labels";
    for (int id : {1, 17}) {
        auto* object = new ObjectInfo(nullptr);
        object->AddRef();
        object->objectId = id;
        object->left = id == 1 ? 10 : 20, object->right = object->left + 9;
        object->top = 0, object->bottom = 29, object->size = 300;
        setup->AddEntry(object);
    }
    image->GetImage(0)->AddSetupImage(setup);
    Show(doc_, image);
    frame_->m_setupImageMode = true;
    frame_->m_setupImageIndex = 0;
    frame_->m_tooltips = 1;
    CNorvoView* view = ViewOf(frame_);
    ASSERT_NE(view, nullptr);
    const auto move = [&](int x, int y) {
        const CPoint v = frame_->ImageToView(CPoint(x, y));
        view->SendMessage(WM_MOUSEMOVE, 0,
                          MAKELPARAM(v.x - frame_->m_scrollPos.x, v.y - frame_->m_scrollPos.y));
    };
    CSetupImgToolTip* tip = view->GetSetupImageTip();
    move(12, 5);
    ASSERT_TRUE(tip->IsVisible());
    EXPECT_EQ(tip->LabelId(), 1);
    ASSERT_EQ(tip->GetLines().size(), 2u);
    EXPECT_EQ(tip->GetLines()[0], L"Setup-Image");
    EXPECT_EQ(tip->GetLines()[1].rfind(L"Label-ID: 1\nLeft: 10  Top: 0\nRight 19  Bottom: 29\n", 0),
              0u);
    const int painted = tip->Repaints();
    move(15, 8);  // the same object
    EXPECT_EQ(tip->Repaints(), painted);
    move(25, 8);
    EXPECT_EQ(tip->LabelId(), 17);
    EXPECT_EQ(tip->Repaints(), painted + 1);
    move(5, 8);  // label 0
    EXPECT_FALSE(tip->IsVisible());
    image->Release();
}

TEST_F(DocImageFiles, ViewsOfAFileLoadAtTheirOffsetsUpToTheDocumentsViews) {
    KQFFile file;
    const int32_t widths[2] = {20, 30}, heights[2] = {10, 12}, xOffsets[2] = {4, 9},
                  yOffsets[2] = {1, 0}, lineOffsets[2] = {64, 128}, speeds[2] = {0, 0};
    ASSERT_EQ(file.CreateMultiView(widths, heights, nullptr, nullptr, nullptr, nullptr, false,
                                   false, false, "PK-1", nullptr, xOffsets, yOffsets, lineOffsets,
                                   speeds, false, 2, false),
              0);
    for (int v = 0; v < 2; ++v)
        for (int i = 0; i < widths[v] * heights[v]; ++i)
            file.GetLayer(0, v)[i] = uint16_t(100 * v + i);
    ASSERT_EQ(file.Save(std::wstring_view(path_)), 0);
    // A document of one view takes view 0 only, as wide as the widest view and offset.
    doc_->SetViewCount(1);
    ASSERT_EQ(doc_->LoadKQFFile(path_), KQF_SUCCESS);
    ImageInfo* loaded = Entered();
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->barcode, L"PK-1");
    const ImageData* view0 = loaded->GetImage(0);
    EXPECT_EQ(view0->GetWidth(), 20u + 4u);
    EXPECT_EQ(view0->GetLines(), 10u + 1u);
    EXPECT_EQ(CRect(view0->firstColumn, view0->firstLine, view0->lastColumn, view0->lastLine),
              CRect(4, 1, 23, 10));
    EXPECT_EQ(view0->pixelOffset, 64);
    EXPECT_EQ(CNorvoDoc::GetPixelValue(view0, CPoint(4 + 3, 1 + 2), 0), 2 * 20 + 3);
    // Two views: the second at its own offsets in an image of the widest extent.
    doc_->SetViewCount(2);
    ASSERT_EQ(doc_->LoadKQFFile(path_), KQF_SUCCESS);
    const ImageData* view1 = Entered()->GetImage(1);
    ASSERT_NE(view1, nullptr);
    EXPECT_EQ(view1->GetWidth(), 30u + 9u);
    EXPECT_EQ(view1->GetLines(), 12u + 1u);
    EXPECT_EQ(CRect(view1->firstColumn, view1->firstLine, view1->lastColumn, view1->lastLine),
              CRect(9, 0, 38, 11));
    EXPECT_EQ(CNorvoDoc::GetPixelValue(view1, CPoint(9 + 1, 0 + 1), 0), 100 + 30 + 1);
    // Errors: no path, no file, a damaged one.
    EXPECT_EQ(doc_->LoadKQFFile(L""), KQF_NO_PATH);
    EXPECT_EQ(CNorvoDoc::KqfResultName(doc_->LoadKQFFile(path_ + L".none")), L"FAIL_FILE_OPEN_KQF");
    std::filesystem::resize_file(std::filesystem::path(path_), 600);
    EXPECT_GE(static_cast<uint32_t>(doc_->LoadKQFFile(path_)), 0x10000000u);
    EXPECT_EQ(CNorvoDoc::KqfResultName(13), L"ERROR_KQF_CANCEL");
    EXPECT_EQ(CNorvoDoc::KqfResultName(99), L"");
}

}  // namespace

// ---- the histogram window ---------------------------------------------------------------------

namespace {

TEST_F(ImageCommands, HistogramWindowOpensOnceAndAgainAfterClosing) {
    ImageInfo* image = MakeImage(40, 30);  // 10 y + x, from 0 to 329
    Show(doc_, image);
    EXPECT_TRUE(Enabled(3680));
    Command(3680);
    HistoView* view = frame_->GetHistogramView();
    ASSERT_NE(view, nullptr);
    CFrameWnd* window = view->GetParentFrame();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->GetWindowText().rfind(L"Histogram: ", 0), 0u);
    EXPECT_FALSE(Enabled(3680));
    // Zeros are not counted: 1199 values from 1 to 329.
    Histogram& histogram = const_cast<Histogram&>(frame_->GetHistogram());
    const std::wstring line = HistoView::StatisticsLine(histogram);
    EXPECT_EQ(line.rfind(L"#: 1199   Range: 1 - 329   Most freq.: ", 0), 0u) << line;
    EXPECT_NE(line.find(L")  Avg: "), std::wstring::npos);
    EXPECT_NE(line.find(L"   StdDev: "), std::wstring::npos);
    EXPECT_NE(line.find(L"   AutoThres: "), std::wstring::npos);
    const QImage picture = ui::test::Render(view);
    ui::test::SaveGallery(picture, "histogram-window");
    EXPECT_GT(picture.width(), 600);
    // A second command activates the window it has.
    Command(3680);
    EXPECT_EQ(frame_->GetHistogramView(), view);
    // Closed by the user: the next command makes a new one.
    window->SendMessage(WM_CLOSE);
    ui::PumpUntilIdle();
    EXPECT_EQ(frame_->GetHistogramView(), nullptr);
    EXPECT_TRUE(Enabled(3680));
    Command(3680);
    EXPECT_NE(frame_->GetHistogramView(), nullptr);
    image->Release();
}

TEST_F(ImageCommands, HidingOrDestroyingTheImageFrameClosesItsHistogram) {
    ImageInfo* image = MakeImage(40, 30);
    Show(doc_, image);
    shell_->GetMainFrame()->ShowWindow(SW_SHOW);
    frame_->ShowWindow(SW_SHOW);
    ASSERT_TRUE(frame_->IsWindowVisible());
    // Hidden: the histogram window goes with it, and the next command makes a new one.
    Command(3680);
    ASSERT_NE(frame_->GetHistogramView(), nullptr);
    const HWND first = frame_->GetHistogramView()->GetParentFrame()->GetSafeHwnd();
    frame_->ShowWindow(SW_HIDE);
    ui::PumpUntilIdle();
    EXPECT_EQ(frame_->GetHistogramView(), nullptr);
    EXPECT_FALSE(CWnd::IsWindow(first));
    frame_->ShowWindow(SW_SHOW);
    Command(3680);
    EXPECT_NE(frame_->GetHistogramView(), nullptr);

    // An extra frame destroyed with its histogram open: the window goes first, and nothing is
    // left pointing into the freed frame (the main frame's client repaints and closes cleanly).
    CNorvoFrame* extra = doc_->OpenNextFrame();
    ASSERT_NE(extra, nullptr);
    extra->SendMessage(WM_COMMAND, 3680, 0);
    ASSERT_NE(extra->GetHistogramView(), nullptr);
    const HWND extraHisto = extra->GetHistogramView()->GetParentFrame()->GetSafeHwnd();
    doc_->DestroyExtraFrames();
    ui::PumpUntilIdle();
    EXPECT_FALSE(CWnd::IsWindow(extraHisto));
    ASSERT_NE(frame_->GetHistogramView(), nullptr);
    ui::test::Render(frame_->GetHistogramView());

    // The main window goes with an image frame and its histogram open: each window is taken
    // down once, none after it was freed.
    const HWND mainHisto = frame_->GetHistogramView()->GetParentFrame()->GetSafeHwnd();
    shell_->GetMainFrame()->DestroyWindow();
    ui::PumpUntilIdle();
    EXPECT_FALSE(CWnd::IsWindow(mainHisto));
    image->Release();
}

}  // namespace

// ---- the ROI tracker --------------------------------------------------------------------------

namespace {

TEST_F(ImageCommands, TrackerDragsNormalizesAndStaysInsideTheImage) {
    ImageInfo* image = MakeImage(40, 30);
    Show(doc_, image);
    doc_->UpdateAllViews(nullptr, 2);
    ASSERT_EQ(frame_->m_clipRect, CRect(0, 0, 40, 30));
    CNorvoTracker& t = frame_->m_tracker;
    t.SetActive(true);
    const struct {
        CRect before, after;
    } normalized[] = {
            {{5, 5, 9, 9}, {5, 5, 15, 15}},        // a 4 x 4 band grows right and down
            {{20, 20, 16, 16}, {10, 10, 20, 20}},  // drawn backwards: left and up
            {{35, 5, 45, 15}, {30, 5, 40, 15}},    // over the right: moved back, size kept
            {{-3, 5, 7, 15}, {0, 5, 7, 15}},       // over the left: cut
            {{5, 25, 15, 34}, {5, 20, 15, 30}},    // 9 high over the bottom
    };
    for (const auto& c : normalized) {
        t.m_rect = c.before;
        t.Normalize();
        EXPECT_EQ(t.m_rect, c.after) << c.before.left << "," << c.before.top;
        EXPECT_FALSE(t.IsDragging());
    }
    // A rubber band from a press point, then moves of the whole rectangle: stopped by the
    // left edge, cut by the right one.
    t.MoveTo(CPoint(30, 20), CPoint(26, 16), CNorvoTracker::hitNothing);
    EXPECT_TRUE(t.IsDragging());
    t.Normalize();
    EXPECT_EQ(t.m_rect, CRect(20, 10, 30, 20));
    t.MoveTo(CPoint(25, 15), CPoint(25, 15), CNorvoTracker::hitMiddle);
    t.MoveTo(CPoint(25, 15), CPoint(2, 15), CNorvoTracker::hitMiddle);
    EXPECT_EQ(t.m_rect, CRect(0, 10, 10, 20));
    t.MoveTo(CPoint(25, 15), CPoint(38, 15), CNorvoTracker::hitMiddle);
    EXPECT_EQ(t.m_rect, CRect(33, 10, 40, 20));
    t.Normalize();
    // The same through the view: press inside, drag (the first move takes the grip), release.
    CNorvoView* view = ViewOf(frame_);
    t.m_rect = CRect(10, 10, 20, 20);
    view->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(15, 15));
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(15, 15));
    view->SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(19, 17));
    view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(19, 17));
    EXPECT_EQ(t.m_rect, CRect(14, 12, 24, 22));
    EXPECT_FALSE(t.IsDragging());
    // A click without a move leaves it.
    view->SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(3, 3));
    view->SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    EXPECT_EQ(t.m_rect, CRect(14, 12, 24, 22));
    // Key steps: cut at the clip rectangle.
    t.Offset(10, 0);
    EXPECT_EQ(t.m_rect, CRect(24, 12, 34, 22));
    t.Offset(10, 0);
    EXPECT_EQ(t.m_rect, CRect(34, 12, 40, 22));
    image->Release();
}

TEST_F(ImageCommands, TrackerHandlesAreImagePixelsForHitsAndSixPixelsOnScreen) {
    ImageInfo* image = MakeImage(60, 40);
    Show(doc_, image);
    frame_->m_zoom = 4.0f;
    doc_->UpdateAllViews(nullptr, 2);
    CNorvoTracker& t = frame_->m_tracker;
    t.SetActive(true);
    t.m_rect = CRect(10, 10, 30, 20);  // 10 high: no handles drawn mid-height
    const struct {
        CPoint client;
        int hit;
    } hits[] = {{{28, 28}, 0},  {{51, 51}, 0}, {{27, 40}, -1}, {{52, 52}, 8},
                {{120, 40}, 1}, {{80, 40}, 4}, {{40, 60}, 7},  {{120, 80}, 2},
                {{40, 80}, 3},  {{80, 80}, 6}, {{121, 60}, 5}, {{200, 60}, -1}};
    for (const auto& h : hits)
        EXPECT_EQ(t.HitTest(h.client), h.hit) << h.client.x << "," << h.client.y;
    // The corner handle on the screen: 6 pixels, white inside a black frame.
    const QImage picture = ui::test::Render(ViewOf(frame_));
    ui::test::SaveGallery(picture, "image-tracker");
    EXPECT_EQ(picture.pixel(37, 39) & 0xFFFFFF, 0u);
    EXPECT_EQ(picture.pixel(42, 39) & 0xFFFFFF, 0u);
    EXPECT_EQ(picture.pixel(38, 39) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(picture.pixel(41, 39) & 0xFFFFFF, 0xFFFFFFu);
    image->Release();
}

}  // namespace

namespace {

TEST_F(DocImageFiles, SaveAndLoadCommandsGoThroughTheFileDialogs) {
    ImageInfo* image = MakeImage(40, 30);
    Show(doc_, image);
    const std::wstring chosen = (std::filesystem::path(dir_) / "chosen").wstring();
    ui::test::SetModalHandler([&](CWnd* m) { static_cast<CFileDialog*>(m)->Accept(chosen); });
    Command(3659);  // Save KQF..., the default extension added
    ASSERT_TRUE(std::filesystem::exists(chosen + L".KQF"));
    // Only "kqf" or "KQF" is loaded; "Kqf" is not.
    std::filesystem::copy_file(chosen + L".KQF", chosen + L".Kqf");
    ui::test::SetModalHandler(
            [&](CWnd* m) { static_cast<CFileDialog*>(m)->Accept(chosen + L".Kqf"); });
    Command(3658);  // Load KQF...
    EXPECT_EQ(Entered(), nullptr);
    ui::test::SetModalHandler(
            [&](CWnd* m) { static_cast<CFileDialog*>(m)->Accept(chosen + L".KQF"); });
    Command(3658);
    ASSERT_NE(Entered(), nullptr);
    EXPECT_EQ(Entered()->imageName, chosen + L".KQF");
    EXPECT_TRUE(shell_->asked.empty());
    // A damaged file is refused and named in a message box; nothing enters the pipe.
    Entered()->Release();
    core_->Pipe(0, 0)->gui.entered = nullptr;
    std::filesystem::resize_file(std::filesystem::path(chosen + L".KQF"), 700);
    Command(3658);
    EXPECT_EQ(Entered(), nullptr);
    ASSERT_EQ(shell_->asked.size(), 1u);
    EXPECT_EQ(shell_->asked[0].rfind(L"Error loading KQF file.\n\nFAIL_", 0), 0u)
            << shell_->asked[0];
    ui::test::SetModalHandler(nullptr);
    image->Release();
}

}  // namespace

namespace {

TEST_F(DocImageFiles, SavedToTheTraceFeedTheSendBufferGrowsOnceWithRoomToSpare) {
    recorder_.SetListenAddress("127.0.0.1");
    recorder_.SetListenPort(0);
    recorder_.Start();
    ASSERT_TRUE(recorder_.Running());
    const size_t initial = doc_->GetSendBufferCapacity();
    EXPECT_EQ(initial, 524288u);
    ImageInfo* large = MakeImage(1000, 400, 2);
    Show(doc_, large);
    KQFFile file;
    ASSERT_TRUE(FillKQFFileFromImageInfo(large, &file, nullptr, nullptr, nullptr, nullptr));
    size_t size = 0;
    ASSERT_EQ(file.SaveToMemory(nullptr, size), 0);
    ASSERT_GT(size, initial);
    EXPECT_EQ(doc_->SaveKQFFile(false, L"", L"", L""), KQF_SUCCESS);
    EXPECT_EQ(doc_->GetSendBufferCapacity(), size + size / 4);
    EXPECT_FALSE(std::filesystem::exists(path_));  // sent, not written
    // A smaller image fits the grown buffer.
    ImageInfo* small = MakeImage(40, 30, 2);
    Show(doc_, small);
    EXPECT_EQ(doc_->SaveKQFFile(false, L"", L"", L""), KQF_SUCCESS);
    EXPECT_EQ(doc_->GetSendBufferCapacity(), size + size / 4);
    recorder_.Stop();
    large->Release();
    small->Release();
}

}  // namespace
