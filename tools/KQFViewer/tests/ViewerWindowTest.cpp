// The viewer's windows as a person sees them: a file opened from the command line, its pixels
// on the screen, the zoom, rotation and stretch commands, a refused file.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "Base/testsupport/ScratchFolder.h"
#include "imagefile/CDib.h"
#include "platform/text/Text.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Menu.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/docview/BitmapMask.h"
#include "tools/KQFViewer/docview/RulerPanes.h"
#include "tools/KQFViewer/SingleInstance.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/KQFViewer/docview/WindowDlg.h"
#include "tools/KQFViewer/docview/WindowTabs.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"

namespace {

using kqfvtest::FileSpec;
namespace fs = std::filesystem;

using kqfvtest::W;

class ViewerWindow : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        // Each test's viewer listens on a socket of its own.
        setenv("TESSARO_KQFVIEWER_SOCKET", (dir_ / "viewer.socket").c_str(), 1);
        // The profile (the stored placement) is the test's own.
        setenv("TESSARO_PROFILE_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        if (app_) app_->ExitInstance();
        app_.reset();
        ui::PumpUntilIdle();
        unsetenv("TESSARO_KQFVIEWER_SOCKET");
        unsetenv("TESSARO_PROFILE_DIR");
    }
    // Starts the viewer on the command line; false when it ended at once.
    bool Launch(std::vector<std::wstring> args) {
        app_ = std::make_unique<CKQFViewerApp>();
        app_->SetCommandLine(std::move(args));
        const bool up = app_->InitInstance();
        ui::PumpUntilIdle();
        return up;
    }
    // Ends the viewer as its exit does and starts it again.
    bool Restart(std::vector<std::wstring> args) {
        app_->ExitInstance();
        app_.reset();
        ui::PumpUntilIdle();
        return Launch(std::move(args));
    }
    CKQFViewerView* View() const {
        return dynamic_cast<CKQFViewerView*>(app_->GetMainFrame()->GetActiveChildView());
    }
    void Command(UINT id) {
        app_->GetMainFrame()->SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    }
    bool Enabled(UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        View()->UpdateCommandUI(&ui, false);
        return ui.m_enabled;
    }
    QImage Shot(const char* name) {
        QImage img = ui::test::Render(View());
        ui::test::SaveGallery(img, name);
        return img;
    }
    testsupport::ScratchFolder dir_{"kqfview"};
    std::unique_ptr<CKQFViewerApp> app_;
};

// The colour a layer value gets under the view's default transfer (grey, linear, inverted,
// brightness and contrast 50 over 0 .. 65535), from a display bitmap of its own.
QRgb Expected(uint16_t value) {
    CDib d(nullptr, 1, 1, DIB_PALETTE_GRAY);
    d.SetTransferCurve(nullptr, DIB_PIXEL_UINT16, 0, 0, 0, 65535, 50, 50, DIB_SHAPE_LINEAR, true);
    d.FillRegion(&value, nullptr, DIB_PIXEL_UINT16, dib::Rect{0, 0, 1, 1}, 1, 50, 50, 0, false,
                 1.0);
    const dib::RgbQuad q = d.GetColorTable()[d.GetBits()[0]];
    return qRgb(q.rgbRed, q.rgbGreen, q.rgbBlue);
}

}  // namespace

TEST_F(ViewerWindow, ARampOnTheCommandLineShowsItsValues) {
    FileSpec ramp;
    ramp.width = 66;
    ramp.height = 20;
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "ramp.kqf", ramp));
    ASSERT_TRUE(Launch({W(dir_ / "ramp.kqf")}));
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(View()->GetCanvas(), CSize(66, 20));
    const QImage img = Shot("kqfviewer_ramp");
    int lastGrey = 256;
    for (int x = 0; x < 66; ++x) {
        const uint16_t value = uint16_t(x * 1000);
        for (int y : {0, 19}) ASSERT_EQ(img.pixel(x, y), Expected(value)) << x << "," << y;
        // Inverted grey: brighter for lower values, never brighter further right.
        const int grey = qGreen(img.pixel(x, 10));
        EXPECT_LE(grey, lastGrey) << x;
        lastGrey = grey;
    }
    EXPECT_GT(qGreen(img.pixel(0, 10)), qGreen(img.pixel(65, 10)) + 150);
    // Outside the image the background hatch shows, not image pixels.
    EXPECT_NE(img.pixel(80, 30), Expected(0));
}

TEST_F(ViewerWindow, ZoomRotationAndStretch) {
    FileSpec two;
    two.width = 40;
    two.height = 12;
    two.views = 2;  // view 2: 32 x 10 at (4, 2)
    two.pixel = [](int x, int y) { return uint16_t(y < 5 ? 60000 : 100 + x); };
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "two.kqf", two));
    ASSERT_TRUE(Launch({W(dir_ / "two.kqf")}));
    CKQFViewerView* v = View();
    ASSERT_NE(v, nullptr);
    for (int i = 0; i < 75; ++i) Command(ID_ZOOM_IN);
    EXPECT_NEAR(v->GetZoom(), 16.0f, 1e-4);
    EXPECT_FALSE(Enabled(ID_ZOOM_IN));
    Command(ID_ZOOM_1);
    for (int i = 0; i < 4; ++i) Command(ID_ZOOM_OUT);
    EXPECT_NEAR(v->GetZoom(), 0.2f, 1e-6);
    EXPECT_FALSE(Enabled(ID_ZOOM_OUT));
    Command(ID_ZOOM_1);
    EXPECT_EQ(v->GetTotalSize(), CSize(40, 12));
    EXPECT_TRUE(Enabled(ID_SHOW_VIEW1 + 1));
    EXPECT_FALSE(Enabled(ID_SHOW_VIEW4));
    EXPECT_FALSE(Enabled(ID_SHOW_LAYERM));  // single energy

    // Four clockwise turns: 90, 180, 270, 0; a quarter turn swaps the extents.
    const double turns[] = {90, 180, 270, 0};
    for (double expected : turns) {
        v->RotateClockwise();
        EXPECT_EQ(v->GetRotation(), expected);
    }
    v->RotateCounterClockwise();
    EXPECT_EQ(v->GetRotation(), 270);
    EXPECT_EQ(v->GetTotalSize(), CSize(12, 40));
    v->SetRotation(180);
    // View 2 (Y offset 2) turned 180 degrees lies on the canvas: its first row, bright
    // (60000 is dark when inverted), is at the bottom of the canvas's shown part.
    Command(ID_SHOW_VIEW1 + 1);
    ASSERT_EQ(v->GetViewIndex(), 1);
    QImage img = Shot("kqfviewer_view2_180");
    // View 2 spans canvas x 4..36, y 2..12; turned it is x 4..36, y 0..10: its row 0 (dark)
    // is canvas row 9, its row 9 (the light ramp) canvas row 0.
    EXPECT_EQ(img.pixel(20, 9), Expected(60000));
    EXPECT_EQ(img.pixel(35 - (4 + 5), 0), Expected(uint16_t(100 + 5)));
    EXPECT_NE(img.pixel(20, 11), Expected(60000));  // below the turned view: background

    v->SetRotation(0);
    Command(ID_STRETCH_MODE);
    EXPECT_TRUE(v->IsStretchMode());
    EXPECT_FALSE(Enabled(ID_ZOOM_IN));
    EXPECT_FALSE(Enabled(ID_ZOOM_OUT));
    img = Shot("kqfviewer_stretch");
    // The 40 x 12 view fills the client's width.
    CRect client;
    v->GetClientRect(&client);
    const int right = int(40 * std::min(client.Width() / 40.0, client.Height() / 12.0)) - 1;
    EXPECT_EQ(img.pixel(right, 0), Expected(60000));
}

TEST_F(ViewerWindow, ARefusedFileOnTheCommandLineEndsTheProgram) {
    kqfvtest::WriteBytes(dir_ / "empty.kqf", {});
    kqfvtest::MessageBoxes boxes;
    EXPECT_FALSE(Launch({W(dir_ / "empty.kqf")}));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"File cannot be loaded !\n\n" + W(dir_ / "empty.kqf") +
                                      L"\nIt is damaged or not an image file (FAIL_FILE_CORRUPT_KQF).");
    // The box comes once the empty window for the file has gone again.
    EXPECT_EQ(boxes.windowsBehind, std::vector<size_t>{0}) << "an empty untitled window behind the box";
    EXPECT_EQ(app_->GetImageTemplate()->GetDocuments().size(), 0u);
    EXPECT_EQ(app_->ExitInstance(), 1);
    app_.reset();
}

TEST(ViewerApp, AboutTextAndSwitches) {
    EXPECT_EQ(CKQFViewerApp::AboutText(), L"KQFViewer Version 2.1.0.2");
    CKQFViewerCommandLine cmd;
    cmd.ParseParam(L"THEATER", 1, 0);
    cmd.ParseParam(L"tmp/a.kqf", 1, 1);  // "/tmp/a.kqf" arrives as a switch
    EXPECT_TRUE(cmd.m_bTheater);
    EXPECT_EQ(cmd.m_strFileName, L"/tmp/a.kqf");
}

TEST_F(ViewerWindow, RemoteControlMessagesReachTheActiveView) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "r.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "r.kqf")}));
    CMainFrame* frame = app_->GetMainFrame();
    CKQFViewerView* v = View();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(frame->SendMessage(WM_USER, 0, 0), 50);
    frame->SendMessage(WM_USER, 0, 5);  // not a read: contrast 0
    EXPECT_EQ(v->GetContrast(), 0);
    frame->SendMessage(WM_USER, 77, 0);
    EXPECT_EQ(frame->SendMessage(WM_USER, 0, 0), 77);
    frame->SendMessage(WM_USER + 1, 12, 0);
    EXPECT_EQ(frame->SendMessage(WM_USER + 1, 0, 0), 12);
    for (double expected : {270.0, 180.0, 90.0, 0.0}) {
        frame->SendMessage(WM_USER + 2, 1, 0);
        EXPECT_EQ(v->GetRotation(), expected);
    }
    frame->SendMessage(WM_USER + 2, 0, 360);
    EXPECT_EQ(v->GetRotation(), 0);
    frame->SendMessage(WM_USER + 6, 1, 0);
    EXPECT_NEAR(v->GetZoom(), 1.2f, 1e-6);
    frame->SendMessage(WM_USER + 5, 0, 0);  // the result layer, here absent: mode 2 anyway
    EXPECT_EQ(v->GetLayerMode(), 2);
    frame->SendMessage(WM_USER + 4, 0, 0);
    EXPECT_EQ(v->GetLayerMode(), 3);
    frame->SendMessage(WM_USER + 3, 0, 0);
    EXPECT_EQ(v->GetLayerMode(), 2);  // layer 1 keeps the result layer shown
    frame->SendMessage(WM_USER + 13, 0, 0);
    EXPECT_EQ(v->GetLayerMode(), 6);
}

TEST_F(ViewerWindow, AbsorbanceFilterNeedsLevelTwo) {
    FileSpec spec;
    spec.pixel = [](int x, int) { return uint16_t(x < 5 ? x : 65535); };
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "f.kqf", spec));
    ASSERT_TRUE(Launch({W(dir_ / "f.kqf")}));
    auto* doc = dynamic_cast<CKQFViewerDoc*>(View()->GetDocument());
    ASSERT_NE(doc, nullptr);
    doc->SetModifiedFlag(0);
    Command(ID_APPLY_ABSORBANCE);  // level 0: nothing
    EXPECT_EQ(doc->GetValue(0, CHANNEL_LAYER1, 3, 0), 3);
    CKQFViewerView::UserLevel() = 2;
    Command(ID_APPLY_ABSORBANCE);
    CKQFViewerView::UserLevel() = 0;
    for (int x = 0; x < 5; ++x) EXPECT_EQ(doc->GetValue(0, CHANNEL_LAYER1, x, 0), 0) << x;
    EXPECT_EQ(doc->GetValue(0, CHANNEL_LAYER1, 9, 3), 65535);
    EXPECT_FALSE(doc->IsModified());
}

TEST_F(ViewerWindow, TheaterModeHidesTheFileButtonsAndShowsExit) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "t.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({L"/THEATER", W(dir_ / "t.kqf")}));
    const auto& ids = app_->GetMainFrame()->GetButtonIds();
    auto has = [&ids](UINT id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    EXPECT_TRUE(app_->m_bTheaterMode);
    EXPECT_TRUE(has(ID_THEATER_EXIT));
    for (UINT hidden : {ID_FILE_OPEN, ID_FILE_SAVE, ID_FILE_SAVE_AS}) EXPECT_FALSE(has(hidden));
    const QImage img = Shot("kqfviewer_theater");
    // The theater background around the image.
    EXPECT_EQ(img.pixel(img.width() - 5, img.height() - 5), qRgb(97, 109, 135));
    // Over the whole screen without caption, and without the full-screen button's window.
    CMainFrame* frame = app_->GetMainFrame();
    EXPECT_TRUE(frame->IsFullScreen());
    EXPECT_EQ(frame->GetFullScreenBar(), nullptr);
    CRect r;
    frame->GetWindowRect(&r);
    EXPECT_EQ(r, CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_FALSE(frame->GetStyle() & WS_CAPTION);
    // The file opened after the layout: its window maximized over the whole client.
    ASSERT_NE(frame->MDIGetActive(), nullptr);
    EXPECT_TRUE(frame->MDIGetActive()->IsZoomed());
    // No menu bar, and the tool bar has no gripper.
    EXPECT_TRUE(ui::test::MenuBarTitles(frame).empty());
    EXPECT_EQ(frame->GetMenu(), nullptr);
    EXPECT_TRUE(frame->GetToolBar().GetGripperRect().IsRectEmpty());
    CKQFViewerView::TheaterMode() = false;
}

TEST_F(ViewerWindow, FullScreenHidesTheBarsUntilItsButtonOrEscape) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "f.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "f.kqf")}));
    CMainFrame* frame = app_->GetMainFrame();
    frame->MoveWindow(CRect(40, 30, 640, 470));
    ui::PumpUntilIdle();
    CRect before;
    frame->GetWindowRect(&before);
    const CRect screen(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    auto checked = [frame] {
        CCmdUI ui;
        ui.m_nID = ID_FULL_SCREEN;
        frame->UpdateCommandUI(&ui, false);
        return ui.m_check != 0;
    };
    for (int way = 0; way < 2; ++way) {
        Command(ID_FULL_SCREEN);
        ASSERT_TRUE(frame->IsFullScreen());
        EXPECT_TRUE(checked());
        CRect r;
        frame->GetWindowRect(&r);
        EXPECT_EQ(r, screen);
        EXPECT_FALSE(frame->GetToolBar().IsWindowVisible());
        EXPECT_FALSE(frame->GetStatusBar().IsWindowVisible());
        CWnd* bar = frame->GetFullScreenBar();
        ASSERT_NE(bar, nullptr);
        EXPECT_TRUE(bar->IsWindowVisible());
        EXPECT_EQ(bar->GetWindowText(), L"Full Screen");
        // The tabs float, centred, three of their heights above the screen's bottom.
        CWindowTabBar& tabs = frame->GetTabBar();
        EXPECT_TRUE(tabs.IsFloating());
        CRect tabRect;
        tabs.GetWindowRect(&tabRect);
        EXPECT_EQ(tabRect.TopLeft(), CPoint((screen.Width() - CWindowTabBar::kFloatingWidth) / 2,
                                            screen.Height() - 3 * CWindowTabBar::kFloatingHeight));
        if (way == 0) {
            // The button of the small window.
            bar->SendMessage(WM_COMMAND, ID_FULL_SCREEN, 0);
        } else {
            View()->SetFocus();
            ui::InjectKey(VK_ESCAPE, true);
            ui::InjectKey(VK_ESCAPE, false);
        }
        ui::PumpUntilIdle();
        EXPECT_FALSE(frame->IsFullScreen()) << way;
        EXPECT_FALSE(checked());
        EXPECT_EQ(frame->GetFullScreenBar(), nullptr);
        frame->GetWindowRect(&r);
        EXPECT_EQ(r, before) << way;
        EXPECT_TRUE(frame->GetToolBar().IsWindowVisible());
        EXPECT_TRUE(frame->GetStatusBar().IsWindowVisible());
        EXPECT_TRUE(frame->GetStyle() & WS_CAPTION);
        EXPECT_FALSE(frame->GetTabBar().IsFloating());  // docked at the top again
    }
}

TEST_F(ViewerWindow, ClosingWindowsAsksForModifiedDocuments) {
    for (const char* name : {"a.kqf", "b.kqf"}) ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / name, FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    CKQFViewerDoc* b = app_->OpenImage(W(dir_ / "b.kqf"));
    ASSERT_NE(b, nullptr);
    ui::PumpUntilIdle();
    CMainFrame* frame = app_->GetMainFrame();
    const std::vector<uint8_t> bytes = kqfvtest::ReadBytes(dir_ / "b.kqf");
    b->SetModifiedFlag(1);
    const std::wstring ask = L"Save changes to " + b->GetTitle() + L"?";
    {
        // Close All starts at the last window: Cancel there keeps both.
        kqfvtest::MessageBoxes boxes(IDCANCEL);
        Command(ID_CLOSE_ALL);
        EXPECT_EQ(boxes.texts, std::vector<std::wstring>{ask});
        EXPECT_EQ(app_->GetImageTemplate()->GetDocuments().size(), 2u);
        // So does closing the program.
        boxes.texts.clear();
        frame->SendMessage(WM_CLOSE);
        ui::PumpUntilIdle();
        EXPECT_EQ(boxes.texts, std::vector<std::wstring>{ask});
        ASSERT_NE(frame->GetSafeHwnd(), nullptr);
        EXPECT_EQ(app_->GetImageTemplate()->GetDocuments().size(), 2u);
    }
    {
        // No: the window goes, its file as it was.
        kqfvtest::MessageBoxes boxes(IDNO);
        Command(ID_CLOSE_WINDOW);
        EXPECT_EQ(boxes.texts, std::vector<std::wstring>{ask});
        ASSERT_EQ(app_->GetImageTemplate()->GetDocuments().size(), 1u);
        EXPECT_EQ(kqfvtest::ReadBytes(dir_ / "b.kqf"), bytes);
    }
    {
        // Yes: saved, then closed; an unmodified one goes without a question.
        CDocument* a = app_->GetImageTemplate()->GetDocuments()[0];
        a->SetModifiedFlag(1);
        fs::remove(dir_ / "a.kqf");
        kqfvtest::MessageBoxes boxes(IDYES);
        Command(ID_CLOSE_ALL);
        EXPECT_EQ(boxes.texts.size(), 1u);
        EXPECT_TRUE(app_->GetImageTemplate()->GetDocuments().empty());
        EXPECT_TRUE(fs::exists(dir_ / "a.kqf"));
    }
}

TEST_F(ViewerWindow, ALaterStartHandsItsFileToTheRunningViewer) {
    const std::string socket = (dir_ / "viewer.socket").string();
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", FileSpec{}));
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "b.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    struct stat st;
    ASSERT_EQ(stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // What a second "KQFViewer b.kqf" sends, then a remote control and a wake-up.
    ASSERT_TRUE(kqfv::SendToRunningInstance({"OPEN " + (dir_ / "b.kqf").string()}));
    ASSERT_TRUE(kqfv::SendToRunningInstance({"MSG 0 7 0", "RAISE", "MSG 99 1 1", "nonsense"}));
    ui::test::AdvanceClock(300);
    ASSERT_EQ(app_->GetImageTemplate()->GetDocuments().size(), 2u);
    EXPECT_EQ(View()->GetDocument()->GetTitle(), L"b.kqf");
    EXPECT_EQ(View()->GetContrast(), 7);
    // A second listener is refused while the first runs.
    kqfv::InstanceServer second;
    EXPECT_FALSE(second.Listen(socket));
    app_->ExitInstance();
    app_.reset();
    EXPECT_FALSE(kqfv::SendToRunningInstance({"RAISE"}));
}

TEST(RulerPanes, TickSeriesAndBand) {
    const struct {
        int step;
        double zoom;
        int extent, spacing, count;
    } ticks[] = {
            {100, 1.0, 250, 100, 2}, {10, 1.0, 250, 10, 25}, {5, 1.0, 250, 5, 50},
            {100, 0.2, 50, 20, 2},   {5, 0.2, 50, 1, 50},    {100, 1.3, 325, 130, 2},
            {10, 1.3, 325, 13, 25},  // trunc(13.5)
            {100, 1.0, 99, 100, 0},
    };
    for (const auto& t : ticks) {
        const kqfv::TickSeries s = kqfv::Ticks(t.step, t.zoom, t.extent);
        EXPECT_EQ(s.spacing, t.spacing) << t.step << " at " << t.zoom;
        EXPECT_EQ(s.count, t.count) << t.step << " at " << t.zoom;
    }
    EXPECT_EQ(kqfv::BandPosition(0, 0, 65535), 65);
    EXPECT_EQ(kqfv::BandPosition(65535, 0, 65535), 5);
    EXPECT_EQ(kqfv::BandPosition(20000, 0, 65535), 65 - 18);
    // A range without width has no scale: the profile lies flat on the base line.
    EXPECT_EQ(kqfv::BandPosition(5000, 300, 300), 65);
    EXPECT_EQ(kqfv::BandPosition(65535, 0, 1e-300), 65 - 1000000);  // no overflow to int
    EXPECT_EQ(kqfv::ClampIntoLayer(-5, 40), 0);
    EXPECT_EQ(kqfv::ClampIntoLayer(40, 40), 39);
}

bool Dark(QRgb c) { return qGray(c) < 100; }

TEST_F(ViewerWindow, RulersAndProfileBarsFollowTheView) {
    // 250 x 40: rows above 20 at 60000, the rest a ramp of 200 per column.
    FileSpec spec;
    spec.width = 250;
    spec.height = 40;
    spec.pixel = [](int x, int y) { return uint16_t(y < 20 ? 60000 : x * 200); };
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "r.kqf", spec));
    ASSERT_TRUE(Launch({W(dir_ / "r.kqf")}));
    CKQFViewerView* v = View();
    ASSERT_NE(v, nullptr);
    auto* frame = dynamic_cast<CChildFrame*>(v->GetParentFrame());
    ASSERT_NE(frame, nullptr);
    CCrossSecSplitterWnd* panes = frame->GetPanes();
    ASSERT_NE(panes, nullptr);
    CRulerView* ruler = panes->GetRulerSplitter()->GetRuler(true);
    CCrossSecView* bar = panes->GetBar(true);

    EXPECT_FALSE(Enabled(ID_TOGGLE_RULERS));  // logged out
    CKQFViewerView::UserLevel() = 1;
    EXPECT_TRUE(Enabled(ID_CROSS_SECTION));
    // The bars bring the rulers: the view sits 68 + 3 + 16 + 3 pixels in.
    Command(ID_CROSS_SECTION);
    EXPECT_TRUE(v->AreRulersShown());
    CRect r;
    v->GetWindowRect(&r);
    CRect p;
    panes->GetWindowRect(&p);
    EXPECT_EQ(r.left - p.left, 68 + 3 + 16 + 3);
    v->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(100, 30));  // row 30: the ramp
    ui::PumpUntilIdle();
    QImage rul = ui::test::Render(ruler);
    QImage prof = ui::test::Render(bar);
    ui::test::SaveGallery(ui::test::Render(frame), "kqfviewer_rulers_profiles");
    // Hundreds across the ruler with their labels left of them, tens from 10, fives from 12,
    // none past the canvas; the marker at the pointer over the whole height.
    for (int x : {100, 200}) EXPECT_TRUE(Dark(rul.pixel(x, 1)) && Dark(rul.pixel(x, 14))) << x;
    auto anyDark = [&](int x0, int x1, int y0, int y1) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                if (Dark(rul.pixel(x, y))) return true;
        return false;
    };
    EXPECT_TRUE(anyDark(82, 98, 0, 9));
    EXPECT_TRUE(Dark(rul.pixel(20, 11)));
    EXPECT_FALSE(Dark(rul.pixel(20, 8)));
    EXPECT_TRUE(Dark(rul.pixel(15, 13)));
    EXPECT_FALSE(Dark(rul.pixel(15, 11)));
    EXPECT_FALSE(anyDark(252, 300, 0, 15));
    EXPECT_TRUE(Dark(rul.pixel(100, 3)));  // the marker at the pointer, a hundred too
    // The row's profile starts 19 pixels in: value x * 200 at band 65 - trunc(x * 200 * 60 / 65535).
    for (int x : {0, 50, 200})
        EXPECT_TRUE(Dark(prof.pixel(19 + x, kqfv::BandPosition(x * 200, 0, 65535)))) << x;
    EXPECT_FALSE(Dark(prof.pixel(19 + 50, 65)));

    // A marker beyond the canvas leaves the old one.
    v->SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(60, 30));
    EXPECT_EQ(ruler->markerX, 60);
    ruler->Update(3, 0, 0, 251, 0, 250, 40, 1.0);
    EXPECT_EQ(ruler->markerX, 60);
    // Zoom 0.2: hundreds 20 apart; zoom 1.4: 140.
    for (int i = 0; i < 4; ++i) Command(ID_ZOOM_OUT);
    rul = ui::test::Render(ruler);
    EXPECT_TRUE(Dark(rul.pixel(20, 1)) && Dark(rul.pixel(40, 1)));
    EXPECT_FALSE(Dark(rul.pixel(30, 1)));
    Command(ID_ZOOM_1);
    Command(ID_ZOOM_IN), Command(ID_ZOOM_IN);
    rul = ui::test::Render(ruler);
    EXPECT_TRUE(Dark(rul.pixel(140, 1)));
    EXPECT_TRUE(Dark(rul.pixel(14, 12)));
    Command(ID_ZOOM_1);

    // A row off the layer is held inside it; a flat range draws on the base line.
    kqfv::CrossSectionUpdate u = bar->state;
    u.profileY = 1000;
    bar->Update(u, true);
    EXPECT_EQ(bar->plotted, 250);
    EXPECT_EQ(bar->profile[100], 20000);  // the last row, the ramp
    u.profileY = -7;
    u.valueLow = u.valueHigh = 30000;
    bar->Update(u, true);
    EXPECT_EQ(bar->profile[100], 60000);  // row 0
    prof = ui::test::Render(bar);
    EXPECT_TRUE(Dark(prof.pixel(19 + 100, 65)));

    // Stretch and logging out take both away.
    Command(ID_STRETCH_MODE);
    EXPECT_FALSE(v->AreRulersShown() || v->IsCrossSectionShown());
    EXPECT_FALSE(Enabled(ID_TOGGLE_RULERS));
    Command(ID_STRETCH_MODE);
    Command(ID_TOGGLE_RULERS);
    EXPECT_TRUE(v->AreRulersShown());
    EXPECT_FALSE(v->IsCrossSectionShown());
    CKQFViewerView::UserLevel() = 0;
    Enabled(ID_TOGGLE_RULERS);
    EXPECT_FALSE(v->AreRulersShown());
    v->GetWindowRect(&r);
    EXPECT_EQ(r.left - p.left, 1 + 1);  // hidden panes keep their 1-pixel gaps
}

TEST_F(ViewerWindow, ATabPerWindowTheModifiedOneRed) {
    for (const char* name : {"a.kqf", "b.kqf", "c.kqf"})
        ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / name, FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    ASSERT_NE(app_->OpenImage(W(dir_ / "b.kqf")), nullptr);
    CKQFViewerDoc* c = app_->OpenImage(W(dir_ / "c.kqf"));
    ASSERT_NE(c, nullptr);
    ui::PumpUntilIdle();
    CMainFrame* frame = app_->GetMainFrame();
    CWindowTabBar& bar = frame->GetTabBar();
    bar.Refresh();
    ASSERT_EQ(bar.GetTabs().size(), 3u);
    EXPECT_EQ(bar.GetDepth(), CWindowTabBar::kHeight);
    EXPECT_TRUE(bar.GetTabs()[2].active);
    c->SetModifiedFlag(1);
    bar.Refresh();
    const QImage img = ui::test::Render(&bar);
    ui::test::SaveGallery(img, "kqfviewer_window_tabs");
    auto reds = [&img](const CRect& r) {
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) n += img.pixel(x, y) == qRgb(255, 0, 0);
        return n;
    };
    EXPECT_GT(reds(bar.GetTabs()[2].rect), 5);
    EXPECT_EQ(reds(bar.GetTabs()[0].rect), 0);
    // Next goes round to the first; a click on a tab activates its window.
    auto enabled = [frame](UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        frame->UpdateCommandUI(&ui, false);
        return ui.m_enabled;
    };
    EXPECT_TRUE(enabled(ID_NEXT_WINDOW));
    frame->SendMessage(WM_COMMAND, ID_NEXT_WINDOW, 0);
    EXPECT_TRUE(bar.GetTabs()[0].active);
    const CRect second = bar.GetTabs()[1].rect;
    bar.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(second.left + 3, second.top + 3));
    EXPECT_TRUE(bar.GetTabs()[1].active);
    // The right button on a tab: its window comes forward and its menu shows "Save" with its
    // key at the right; Close closes the window; Print Preview shows the page.
    std::vector<std::pair<std::wstring, bool>> items;
    std::vector<bool> pictured;
    UINT titleFlags = 0;
    COLORREF disk = 0;
    ui::test::SetMenuHandler([&](const CMenu& m) -> UINT {
        for (const auto& it : m.Items()) {
            items.push_back({it.text, !(it.flags & (MF_GRAYED | MF_DISABLED))});
            pictured.push_back(it.picture != nullptr);
            if (it.id == ID_FILE_SAVE && it.picture) disk = it.picture->GetPixel(1, 7);
        }
        titleFlags = m.Items().empty() ? 0 : m.Items()[0].flags;
        ui::test::SaveGallery(ui::test::RenderMenu(m), "kqfviewer_tab_menu");
        return 0;
    });
    const CRect third = bar.GetTabs()[2].rect;
    bar.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(third.left + 3, third.top + 3));
    ui::test::SetMenuHandler(nullptr);
    EXPECT_TRUE(bar.GetTabs()[2].active);
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[0].first, L"Active View Tab");
    EXPECT_EQ(items[3], (std::pair<std::wstring, bool>{L"&Save\tCtrl+S", true}));  // c.kqf is modified
    EXPECT_TRUE(items[2].second);
    EXPECT_TRUE(items[7].second);  // Print Preview
    // The commands show the pictures of tool bar 131; the title is the bold default item.
    EXPECT_EQ(pictured, (std::vector<bool>{false, false, true, true, true, false, true, true}));
    EXPECT_TRUE(titleFlags & MF_DEFAULT);
    EXPECT_EQ(disk, RGB(0, 0, 128));  // Save's navy disk
    // Outside the tabs, the bar's own menu of the window commands.
    std::vector<std::pair<std::wstring, bool>> barItems;
    bool arrangePictured = true, cascadePictured = false;
    ui::test::SetMenuHandler([&](const CMenu& m) -> UINT {
        for (const auto& it : m.Items()) {
            if (!it.text.empty()) barItems.push_back({it.text, !(it.flags & (MF_GRAYED | MF_DISABLED))});
            if (it.id == 57649) arrangePictured = it.picture != nullptr;
            if (it.id == ID_CASCADE_WINDOWS) cascadePictured = it.picture != nullptr;
        }
        return 0;
    });
    bar.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(third.right + 40, third.top + 3));
    ui::test::SetMenuHandler(nullptr);
    const std::vector<std::pair<std::wstring, bool>> wantBar = {
            {L"Open File Tabs Bar", false}, {L"Op&en File Tabs", true},    {L"F&ull Screen", true},
            {L"C&lose All", true},          {L"&Save All", true},          {L"&New Windows", false},
            {L"&Arrange Icons", false},     {L"&Cascade Windows", true},   {L"Tile &Horizontally", true},
            {L"Tile &Vertically", true},    {L"Ne&xt Window", true},       {L"P&revious Window", true},
            {L"&Windows...", true}};
    EXPECT_EQ(barItems, wantBar);
    EXPECT_FALSE(arrangePictured);  // not in tool bar 131
    EXPECT_TRUE(cascadePictured);
    // Without a window the bar takes no room and the window commands are off.
    for (CDocument* d : app_->GetImageTemplate()->GetDocuments())
        app_->GetImageTemplate()->RemoveDocument(d);
    ui::PumpUntilIdle();
    bar.Refresh();
    EXPECT_TRUE(bar.GetTabs().empty());
    EXPECT_EQ(bar.GetDepth(), 0);
    for (UINT id : {ID_NEXT_WINDOW, ID_PREVIOUS_WINDOW, ID_SAVE_ALL}) EXPECT_FALSE(enabled(id)) << id;
}

TEST(WindowPos, TenNumbersOrNone) {
    kqfv::WindowPos p;
    p.normal = CRect(10, 20, 810, 620);
    const std::wstring text = kqfv::FormatWindowPos(p);
    EXPECT_EQ(text, L"0,1,-1,-1,-1,-1,10,20,810,620");
    kqfv::WindowPos back;
    ASSERT_TRUE(kqfv::ParseWindowPos(text, back));
    EXPECT_EQ(back.normal, p.normal);
    for (const wchar_t* bad : {L"0,1,-1,-1,-1,-1,10,20,810", L"0,1,-1,-1,-1,-1,10,20,810,620,5",
                               L"0,1,-1,-1,-1,-1,10,20,810,x", L"", L"0,1,-1,-1,-1,-1,10,20,5,620"})
        EXPECT_FALSE(kqfv::ParseWindowPos(bad, back)) << std::wstring(bad).size();
}

TEST_F(ViewerWindow, TheNextStartTakesThePlacementOfTheLastClose) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    app_->GetMainFrame()->MoveWindow(CRect(30, 40, 730, 540));
    CRect was;
    app_->GetMainFrame()->GetWindowRect(&was);
    app_->GetMainFrame()->SavePlacement();  // as closing the frame does (a close would end the test's loops)
    EXPECT_EQ(app_->GetProfileString(L"Settings", L"TVWindowPos", L""),
              plat::FormatWString(L"0,1,-1,-1,-1,-1,%d,%d,%d,%d", int(was.left), int(was.top),
                                  int(was.right), int(was.bottom)));
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    CRect r;
    app_->GetMainFrame()->GetWindowRect(&r);
    EXPECT_EQ(r, was);
    // A maximized frame is stored with its normal rectangle, flag 2 and the maximized show,
    // and the next start shows it maximized.
    app_->GetMainFrame()->ShowWindow(SW_SHOWMAXIMIZED);
    ui::PumpUntilIdle();
    ASSERT_TRUE(app_->GetMainFrame()->IsZoomed());
    app_->GetMainFrame()->SavePlacement();
    kqfv::WindowPos stored;
    ASSERT_TRUE(kqfv::ParseWindowPos(app_->GetProfileString(L"Settings", L"TVWindowPos", L""), stored));
    EXPECT_EQ(stored.flags, 2u);
    EXPECT_EQ(stored.show, unsigned(SW_SHOWMAXIMIZED));
    EXPECT_EQ(stored.normal.Size(), was.Size());
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    EXPECT_TRUE(app_->GetMainFrame()->IsZoomed());
    // Nine numbers: the default show, the stored text left alone.
    app_->WriteProfileString(L"Settings", L"TVWindowPos", L"0,1,-1,-1,-1,-1,30,40,730");
    EXPECT_FALSE(app_->GetMainFrame()->RestorePlacement());
}

TEST_F(ViewerWindow, AMaximizedLastWindowMakesTheNextOneMaximizedAlsoAfterARestart) {
    for (const char* name : {"a.kqf", "b.kqf", "c.kqf"})
        ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / name, FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    CMainFrame* frame = app_->GetMainFrame();
    CMDIChildWnd* a = frame->MDIGetActive();
    ASSERT_NE(a, nullptr);
    // A new window opens normal, with its caption; maximized it fills the client.
    EXPECT_FALSE(a->IsZoomed());
    EXPECT_FALSE(a->GetCaptionRect().IsRectEmpty());
    a->ShowWindow(SW_SHOWMAXIMIZED);
    ui::PumpUntilIdle();
    CRect client, child;
    frame->GetClient()->GetWindowRect(&client);
    a->GetWindowRect(&child);
    EXPECT_EQ(child, client);
    // The next file opens maximized as the active one was.
    ASSERT_NE(app_->OpenImage(W(dir_ / "b.kqf")), nullptr);
    CMDIChildWnd* b = frame->MDIGetActive();
    EXPECT_TRUE(b->IsZoomed());
    EXPECT_FALSE(a->IsZoomed());
    // The last window closing maximized leaves its state for the next file and the next start.
    ASSERT_TRUE(frame->CloseChild(a));
    ASSERT_TRUE(frame->CloseChild(b));
    EXPECT_EQ(app_->GetProfileInt(L"Settings", L"TVChildWinState", 9), 1u);
    ASSERT_NE(app_->OpenImage(W(dir_ / "c.kqf")), nullptr);
    EXPECT_TRUE(frame->MDIGetActive()->IsZoomed());
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    frame = app_->GetMainFrame();
    EXPECT_TRUE(frame->IsChildMaximized());
    EXPECT_TRUE(frame->MDIGetActive()->IsZoomed());
    // Restored and closed last: the next one is normal again.
    frame->MDIGetActive()->ShowWindow(SW_RESTORE);
    ASSERT_TRUE(frame->CloseChild(frame->MDIGetActive()));
    EXPECT_EQ(app_->GetProfileInt(L"Settings", L"TVChildWinState", 9), 0u);
    ASSERT_NE(app_->OpenImage(W(dir_ / "b.kqf")), nullptr);
    EXPECT_FALSE(frame->MDIGetActive()->IsZoomed());

    // Full screen shows the active window maximized over the whole client, to the screen's
    // bottom; leaving gives it back its normal state.
    Command(ID_FULL_SCREEN);
    ASSERT_TRUE(frame->IsFullScreen());
    CMDIChildWnd* active = frame->MDIGetActive();
    EXPECT_TRUE(active->IsZoomed());
    frame->GetClient()->GetWindowRect(&client);
    active->GetWindowRect(&child);
    EXPECT_EQ(child, client);
    EXPECT_EQ(child.bottom, GetSystemMetrics(SM_CYSCREEN));
    const QImage full = ui::test::Render(frame);
    ui::test::SaveGallery(full, "kqfviewer_full_screen_maximized");
    Command(ID_FULL_SCREEN);
    EXPECT_FALSE(frame->IsFullScreen());
    EXPECT_FALSE(active->IsZoomed());
    EXPECT_FALSE(active->GetCaptionRect().IsRectEmpty());
}

TEST_F(ViewerWindow, TheWindowsDialogActivatesArrangesMinimizesAndCloses) {
    for (const char* name : {"a.kqf", "b.kqf", "c.kqf"})
        ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / name, FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "c.kqf")}));
    ASSERT_NE(app_->OpenImage(W(dir_ / "a.kqf")), nullptr);
    ASSERT_NE(app_->OpenImage(W(dir_ / "b.kqf")), nullptr);
    CMainFrame* frame = app_->GetMainFrame();
    const std::vector<CMDIChildWnd*> kids = frame->GetChildFrames();
    ASSERT_EQ(kids.size(), 3u);
    auto enabled = [](CWnd* dlg, UINT id) { return dlg->GetDlgItem(id)->IsWindowEnabled() != 0; };
    std::vector<std::wstring> titles;
    bool ran = false;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dlg = dynamic_cast<CWindowDlg*>(w);
        if (!dlg) return;
        ran = true;
        ui::test::SaveGallery(ui::test::Render(dlg), "kqfviewer_windows_dialog");
        // Sorted by title; the active window (b) chosen: only Tile and Cascade need two.
        for (CMDIChildWnd* c : dlg->Listed()) titles.push_back(c->GetWindowText());
        EXPECT_EQ(dlg->Selected(), std::vector<CMDIChildWnd*>{kids[2]});
        EXPECT_TRUE(enabled(dlg, CWindowDlg::IDC_ACTIVATE));
        EXPECT_TRUE(enabled(dlg, CWindowDlg::IDC_MINIMIZE));
        EXPECT_FALSE(enabled(dlg, CWindowDlg::IDC_TILE_HORZ));
        // A click on a picks it alone; Ctrl+click adds c: two chosen, Activate off.
        CListBox& list = dlg->List();
        CRect item;
        list.GetItemRect(0, &item);
        list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.left + 5, item.top + 2));
        EXPECT_EQ(dlg->Selected(), std::vector<CMDIChildWnd*>{kids[1]});
        ui::InjectKey(VK_CONTROL, true);
        list.GetItemRect(2, &item);
        list.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(item.left + 5, item.top + 2));
        ui::InjectKey(VK_CONTROL, false);
        EXPECT_EQ(dlg->Selected().size(), 2u);
        EXPECT_FALSE(enabled(dlg, CWindowDlg::IDC_ACTIVATE));
        EXPECT_TRUE(enabled(dlg, CWindowDlg::IDC_TILE_VERT));
        // Tiled side by side: the two chosen ones normal, b an icon.
        dlg->SendMessage(WM_COMMAND, CWindowDlg::IDC_TILE_VERT, 0);
        EXPECT_TRUE(kids[2]->IsIconic());
        EXPECT_FALSE(kids[0]->IsIconic() || kids[1]->IsIconic());
        CRect ra, rc;
        kids[1]->GetWindowRect(&ra);
        kids[0]->GetWindowRect(&rc);
        EXPECT_EQ(ra.top, rc.top);
        EXPECT_NE(ra.left, rc.left);
        // Minimize the two; then b alone, activated (restored first), ends the dialog.
        dlg->SendMessage(WM_COMMAND, CWindowDlg::IDC_MINIMIZE, 0);
        EXPECT_TRUE(kids[0]->IsIconic() && kids[1]->IsIconic());
        list.SetSel(-1, 0);
        list.SetSel(1, 1);
        dlg->SendMessage(WM_COMMAND, CWindowDlg::IDC_ACTIVATE, 0);
    });
    Command(ID_WINDOWS_DIALOG);
    ui::test::SetModalHandler(nullptr);
    ASSERT_TRUE(ran);
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"a.kqf", L"b.kqf", L"c.kqf"}));
    EXPECT_EQ(frame->MDIGetActive(), kids[2]);
    EXPECT_FALSE(kids[2]->IsIconic());
    // Closing two chosen windows from the dialog; the one left is listed.
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* dlg = dynamic_cast<CWindowDlg*>(w);
        if (!dlg) return;
        dlg->List().SetSel(-1, 0);
        dlg->List().SetSel(0, 1);
        dlg->List().SetSel(2, 1);
        dlg->SendMessage(WM_COMMAND, CWindowDlg::IDC_CLOSE_WINDOWS, 0);
        EXPECT_EQ(dlg->Listed(), std::vector<CMDIChildWnd*>{kids[2]});
        dlg->EndDialog(IDOK);
    });
    Command(ID_WINDOWS_DIALOG);
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(frame->GetChildFrames(), std::vector<CMDIChildWnd*>{kids[2]});
}

TEST_F(ViewerWindow, ABitmapFileOpensInTheBitmapMaskWindow) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", FileSpec{}));
    kqfvtest::WriteBytes(dir_ / "mask.BMP", std::vector<uint8_t>(64, 0x42));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    CDocument* doc = app_->OpenDocumentFile(W(dir_ / "mask.BMP"));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->GetDocTemplate(), app_->GetBitmapMaskTemplate());
    EXPECT_EQ(doc->GetTitle(), L"mask.BMP");
    CMainFrame* frame = app_->GetMainFrame();
    auto* child = dynamic_cast<CBitmapMaskFrame*>(frame->MDIGetActive());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->GetWindowText(), L"mask.BMP");
    auto* view = dynamic_cast<CBitmapMaskView*>(child->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetTotalSize(), CSize(100, 100));
    // Its tab with the mask's icon; the image commands are off over it.
    frame->GetTabBar().Refresh();
    ASSERT_EQ(frame->GetTabBar().GetTabs().size(), 2u);
    EXPECT_TRUE(frame->GetTabBar().GetTabs()[1].active);
    EXPECT_EQ(frame->GetTabBar().GetTabs()[1].icon.argb, kqfv::ChildWindowIcon(true).argb);
    EXPECT_EQ(frame->GetTabBar().GetTabs()[0].icon.argb, kqfv::ChildWindowIcon(false).argb);
    ui::test::SaveGallery(ui::test::Render(&frame->GetTabBar()), "kqfviewer_tabs_with_icons");
    // The pointer over a tab: its file's path as the tip, at most 79 characters.
    const CRect maskTab = frame->GetTabBar().GetTabs()[1].rect;
    frame->GetTabBar().SendMessage(WM_MOUSEMOVE, 0, MAKELPARAM(maskTab.left + 5, maskTab.top + 5));
    const std::wstring path = W(dir_ / "mask.BMP");
    EXPECT_EQ(frame->GetTabBar().GetToolTipText(), path.substr(0, 79));
    EXPECT_EQ(CWindowTabBar::TipFor(nullptr), L"A new unsaved file");
    // A bitmap that cannot be read: the message, no window.
    kqfvtest::MessageBoxes boxes;
    EXPECT_EQ(app_->OpenDocumentFile(W(dir_ / "missing.bmp")), nullptr);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"File cannot be loaded !\n\n" + W(dir_ / "missing.bmp") + L"\nThere is no such file.");
    EXPECT_EQ(frame->GetChildFrames().size(), 2u);
    EXPECT_TRUE(frame->CloseChild(child));
    EXPECT_EQ(app_->GetBitmapMaskTemplate()->GetDocuments().size(), 0u);
}

TEST_F(ViewerWindow, BackgroundPictureIsReadOnlyWithinItsBound) {
    ASSERT_TRUE(Launch({}));
    CMDIClient* client = app_->GetMainFrame()->GetMDIClient();
    ASSERT_NE(client, nullptr);
    QImage tile(30, 20, QImage::Format_RGB32);
    tile.fill(qRgb(20, 40, 200));
    const std::filesystem::path good = dir_ / "tile.bmp";
    ASSERT_TRUE(tile.save(QString::fromStdString(good.string()), "BMP"));
    struct Case {
        const char* name;
        int64_t bytes;  // -1: the tile itself; else a file of this many zero bytes
        bool loads;
    } cases[] = {
        {"empty.bmp", 0, false},
        {"mb.bmp", 1 << 20, false},
        {"over.bmp", CMDIClient::kMaxPictureBytes + 1, false},
        {"huge.bmp", int64_t(UINT32_MAX) + 1, false},
        {"tile.bmp", -1, true},
    };
    for (const Case& c : cases) {
        const std::filesystem::path p = dir_ / c.name;
        if (c.bytes >= 0) {
            std::ofstream(p, std::ios::binary).close();
            std::filesystem::resize_file(p, uintmax_t(c.bytes));  // sparse: no disk used
        }
        EXPECT_EQ(client->LoadBackgroundBitmap(W(p)), c.loads) << c.name;
    }
    EXPECT_EQ(client->GetBitmapSize(), CSize(30, 20));
}

TEST_F(ViewerWindow, TheClientAreaKeepsItsColoursPictureAndLogoFont) {
    // Without stored values: the viewer's grey, the logo in button face, Times New Roman bold
    // 18 points, the version in its text.
    ASSERT_TRUE(Launch({}));
    CMDIClient* client = app_->GetMainFrame()->GetMDIClient();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetBackColor(), RGB(186, 186, 186));
    EXPECT_EQ(client->GetLogoColor(), CMDIClient::kButtonFace);
    EXPECT_EQ(client->GetDisplayType(), CMDIClient::kCentre);
    EXPECT_EQ(client->GetLogoText(), L"KQF Viewer Version 2.1.0.2");
    EXPECT_EQ(client->GetLogoFont().lfHeight, -24);  // 96 dpi
    EXPECT_EQ(client->GetLogoFont().lfWeight, FW_BOLD);
    EXPECT_EQ(client->GetLogoFont().lfFaceName, L"Times New Roman");
    // The right button on the empty client: the menu bar's first menu.
    std::vector<std::wstring> items;
    ui::test::SetMenuHandler([&items](const CMenu& m) -> UINT {
        for (const auto& it : m.Items()) items.push_back(it.text);
        return 0;
    });
    client->SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(100, 100));
    ui::test::SetMenuHandler(nullptr);
    ASSERT_FALSE(items.empty());
    CMenu* fileMenu = app_->GetMainFrame()->GetMenu() ? app_->GetMainFrame()->GetMenu()->GetSubMenu(0) : nullptr;
    ASSERT_NE(fileMenu, nullptr);
    EXPECT_EQ(items.front(), fileMenu->Items().front().text);
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    // Stored values: a picture tiled, a green logo in a font of its own.
    QImage tile(30, 20, QImage::Format_RGB32);
    tile.fill(qRgb(200, 40, 40));
    const std::string picture = (dir_ / "back.bmp").string();
    ASSERT_TRUE(tile.save(QString::fromStdString(picture), "BMP"));
    {
        CKQFViewerApp writer;
        writer.WriteProfileInt(L"Settings", L"TVDispType", 0);
        writer.WriteProfileInt(L"Settings", L"TVLogoColor", int(RGB(0, 200, 0)));
        writer.WriteProfileString(L"Settings", L"TVFileName", plat::Utf8ToWide(picture));
        LOGFONTW lf;
        lf.lfHeight = -30;
        lf.lfWeight = FW_BOLD;
        lf.lfFaceName = L"DejaVu Sans";
        writer.WriteProfileBinary(L"Settings", L"TVLogoFont", CMDIClient::PackFont(lf));
    }
    ASSERT_TRUE(Launch({}));
    client = app_->GetMainFrame()->GetMDIClient();
    EXPECT_EQ(client->GetDisplayType(), CMDIClient::kTile);
    EXPECT_EQ(client->GetBitmapSize(), CSize(30, 20));
    EXPECT_EQ(client->GetLogoFont().lfHeight, -30);
    EXPECT_EQ(client->GetLogoFont().lfFaceName, L"DejaVu Sans");
    const QImage shot = ui::test::Render(client);
    ui::test::SaveGallery(shot, "kqfviewer_client_logo");
    EXPECT_EQ(shot.pixel(1, 1), qRgb(200, 40, 40));
    EXPECT_EQ(shot.pixel(31, 21), qRgb(200, 40, 40));  // the next tile
    CRect area;
    client->GetClientRect(&area);
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    const CRect logo = client->LogoRect(measure, area);
    EXPECT_EQ(logo.right, area.right);
    EXPECT_EQ(logo.bottom, area.bottom);
    int green = 0, white = 0;
    for (int y = logo.top; y < logo.bottom; ++y)
        for (int x = std::max(0, int(logo.left) - 4); x < logo.right; ++x) {
            green += shot.pixel(x, y) == qRgb(0, 200, 0);
            white += shot.pixel(x, y) == qRgb(255, 255, 255);
        }
    EXPECT_GT(green, 50);
    EXPECT_GT(white, 10);  // the light edge left of each letter
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    // Stored again when the window went: the viewer's grey replaced the stored one.
    CKQFViewerApp reader;
    EXPECT_EQ(reader.GetProfileInt(L"Settings", L"TVBackColor", 0), unsigned(RGB(186, 186, 186)));
    EXPECT_EQ(reader.GetProfileInt(L"Settings", L"TVDispType", 9), 0u);
    EXPECT_EQ(reader.GetProfileString(L"Settings", L"TVFileName", L""), plat::Utf8ToWide(picture));
    std::vector<uint8_t> font;
    ASSERT_TRUE(reader.GetProfileBinary(L"Settings", L"TVLogoFont", font));
    ASSERT_EQ(font.size(), 92u);
    LOGFONTW back;
    ASSERT_TRUE(CMDIClient::UnpackFont(font, back));
    EXPECT_EQ(back.lfFaceName, L"DejaVu Sans");
    // A picture that cannot be read: the colour, its name still stored.
    std::filesystem::remove(dir_ / "back.bmp");
    ASSERT_TRUE(Launch({}));
    client = app_->GetMainFrame()->GetMDIClient();
    EXPECT_EQ(client->GetBitmapSize(), CSize(0, 0));
    EXPECT_EQ(ui::test::Render(client).pixel(1, 1), qRgb(186, 186, 186));
    app_->ExitInstance();
    app_.reset();
    ui::PumpUntilIdle();
    EXPECT_EQ(reader.GetProfileString(L"Settings", L"TVFileName", L""), plat::Utf8ToWide(picture));
}

TEST_F(ViewerWindow, TheMenuBarFollowsTheDocumentAndItsCommandsReachTheirHandlers) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({}));
    CMainFrame* frame = app_->GetMainFrame();
    auto titles = [frame] {
        std::vector<std::wstring> t;
        for (const auto& title : ui::test::MenuBarTitles(frame)) t.push_back(title.first);
        return t;
    };
    auto state = [frame](const wchar_t* popup, UINT id) {
        const CMenu* m = ui::test::OpenMenuBarPopup(frame, popup);
        return m ? m->GetMenuState(id, MF_BYCOMMAND) & (MF_GRAYED | MF_CHECKED) : 0xFFFFFFFFu;
    };
    // Without an image, menu 128.
    EXPECT_EQ(titles(), (std::vector<std::wstring>{L"&File", L"&View", L"User-Level", L"&Tools", L"&Help"}));
    EXPECT_EQ(state(L"&File", ID_FILE_MRU_FILE1), UINT(MF_GRAYED));  // no recent file yet
    EXPECT_EQ(state(L"&Tools", ID_COMPOSITION_ANALYSIS), UINT(MF_GRAYED));  // level 2 only
    ASSERT_NE(app_->OpenImage(W(dir_ / "a.kqf")), nullptr);
    ui::PumpUntilIdle();
    // With one, menu 129; Undo and Cut have no handler, Save waits for a change.
    EXPECT_EQ(titles(), (std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"User-Level", L"&Tools",
                                                   L"&Window", L"&Help"}));
    for (UINT id : {ID_EDIT_UNDO, ID_EDIT_CUT}) EXPECT_EQ(state(L"&Edit", id), UINT(MF_GRAYED)) << id;
    EXPECT_EQ(state(L"&Edit", ID_EDIT_COPY), 0u);
    EXPECT_EQ(state(L"&File", ID_FILE_SAVE), UINT(MF_GRAYED));
    EXPECT_EQ(state(L"&File", ID_FILE_SAVE_AS), 0u);
    EXPECT_EQ(state(L"&View", ID_VIEW_TOOLBAR), UINT(MF_CHECKED));
    // The recent files stand in the File menu.
    const CMenu* file = ui::test::OpenMenuBarPopup(frame, L"&File");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->GetMenuString(ID_FILE_MRU_FILE1, MF_BYCOMMAND), L"&1 " + W(dir_ / "a.kqf"));
    // Chosen in the bar, the commands happen: zoom in on the view, the tool bar goes.
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(frame, ID_ZOOM_IN));
    ui::PumpUntilIdle();
    EXPECT_FLOAT_EQ(View()->GetZoom(), 1.2f);
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(frame, ID_VIEW_TOOLBAR));
    ui::PumpUntilIdle();
    EXPECT_FALSE(frame->GetToolBar().IsWindowVisible());
    EXPECT_EQ(state(L"&View", ID_VIEW_TOOLBAR), 0u);
    EXPECT_FALSE(ui::test::ChooseMenuBarItem(frame, ID_EDIT_UNDO));
    ui::test::SaveGallery(ui::test::Render(frame), "kqfviewer_menu_bar");
    // The last window closed from the menu: menu 128 again.
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(frame, ID_FILE_CLOSE));
    ui::PumpUntilIdle();
    EXPECT_EQ(titles().size(), 5u);
    // Its recent file opens it again.
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(frame, ID_FILE_MRU_FILE1));
    ui::PumpUntilIdle();
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(View()->GetDocument()->GetTitle(), L"a.kqf");
}

TEST_F(ViewerWindow, TheBarsComeBackWhereTheLastCloseLeftThem) {
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", FileSpec{}));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    CMainFrame* frame = app_->GetMainFrame();
    // The palette bar at the right from the start, moved to the left; the tool bar floats
    // and the status bar is switched off.
    CPaletteForm& palette = frame->GetPaletteForm();
    EXPECT_TRUE(palette.IsWindowVisible());
    EXPECT_EQ(palette.GetDockBarID(), AFX_IDW_DOCKBAR_RIGHT);
    frame->DockControlBar(&palette, AFX_IDW_DOCKBAR_LEFT);
    CRect pr;
    palette.GetWindowRect(&pr);
    EXPECT_EQ(pr.Width(), 220);
    // Its inner edge dragged 40 pixels into the frame: 260 wide.
    palette.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(pr.Width() - 2, 300));
    palette.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(pr.Width() + 38, 300));
    palette.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(pr.Width() + 38, 300));
    palette.GetWindowRect(&pr);
    EXPECT_EQ(pr.Width(), 260);
    frame->FloatControlBar(&frame->GetToolBar(), CPoint(200, 300));
    Command(ID_VIEW_STATUS_BAR);
    EXPECT_FALSE(frame->GetStatusBar().IsWindowVisible());
    frame->SaveBars();  // as closing the frame does (a close would end the test's loops)
    ASSERT_TRUE(Restart({W(dir_ / "a.kqf")}));
    frame = app_->GetMainFrame();
    EXPECT_EQ(frame->GetPaletteForm().GetDockBarID(), AFX_IDW_DOCKBAR_LEFT);
    frame->GetPaletteForm().GetWindowRect(&pr);
    EXPECT_EQ(pr.Width(), 260);
    EXPECT_TRUE(frame->GetToolBar().IsFloating());
    CRect r;
    frame->GetToolBar().GetWindowRect(&r);
    EXPECT_EQ(r.TopLeft(), CPoint(200, 300));
    EXPECT_FALSE(frame->GetStatusBar().IsWindowVisible());
    EXPECT_FALSE(frame->GetContaminantForm().IsWindowVisible());  // waits for contaminant mode
    // A layout that names a bar the frame does not have is passed over: the bars keep the
    // places they are made at.
    const std::wstring key = L"BarState-Bar0";
    app_->WriteProfileInt(key, L"Bars", 1);
    app_->WriteProfileInt(key, L"Bar#0", 4242);
    EXPECT_FALSE(frame->IsBarStateValid());
    ASSERT_TRUE(Restart({W(dir_ / "a.kqf")}));
    frame = app_->GetMainFrame();
    EXPECT_EQ(frame->GetPaletteForm().GetDockBarID(), AFX_IDW_DOCKBAR_RIGHT);
    frame->GetPaletteForm().GetWindowRect(&pr);
    EXPECT_EQ(pr.Width(), 220);
    // The contaminant bar, shown at the right: as wide as its controls' texts need with its
    // sizing edge (more than the 220 of the palette bar), at least 250 high.
    frame->ShowControlBar(&frame->GetContaminantForm(), 1, 0);
    frame->GetContaminantForm().GetWindowRect(&pr);
    EXPECT_EQ(pr.Width(), frame->GetContaminantForm().GetContentSize().cx + CDialogBar::kSizingEdge);
    EXPECT_GT(pr.Width(), 220);
    EXPECT_GE(pr.Height(), 250);
    EXPECT_FALSE(frame->GetToolBar().IsFloating());
    EXPECT_TRUE(frame->GetStatusBar().IsWindowVisible());
}

// What the access level offers: Log in while a higher level is left, Log out above level 0,
// the absorbance filter at level 2 only (it was offered to everyone and did nothing).
// A named contaminant group is written beside its image when the image is closed and when the
// program ends, read back by Python's XML parser.
TEST_F(ViewerWindow, LevelCommandsAndTheContaminantReportOfAClosedImage) {
    FileSpec spot;
    spot.width = 80;
    spot.height = 40;
    spot.pixel = [](int x, int y) { return uint16_t((x - 50) * (x - 50) + (y - 20) * (y - 20) < 9 ? 20000 : 50000); };
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", spot));
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "b.kqf", spot));
    ASSERT_TRUE(Launch({W(dir_ / "a.kqf")}));
    auto frameEnabled = [this](UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        app_->GetMainFrame()->UpdateCommandUI(&ui, false);
        return ui.m_enabled;
    };
    struct Case {
        int level;
        bool logIn, logOut, absorbance;
    };
    for (const Case c : {Case{0, true, false, false}, Case{1, true, true, false}, Case{2, false, true, true}}) {
        CKQFViewerView::UserLevel() = c.level;
        EXPECT_EQ(frameEnabled(ID_LOG_IN), c.logIn) << c.level;
        EXPECT_EQ(frameEnabled(ID_LOG_OUT), c.logOut) << c.level;
        EXPECT_EQ(frameEnabled(ID_APPLY_ABSORBANCE), c.absorbance) << c.level;
    }
    CKQFViewerView::ContaminantMode() = true;
    auto* doc = dynamic_cast<CKQFViewerDoc*>(View()->GetDocument());
    ASSERT_NE(doc, nullptr);
    doc->GetDetector().OnLeftClick(50, 20);
    for (const unsigned key : {unsigned('A'), unsigned('1')}) doc->GetDetector().OnKey(key);
    ASSERT_EQ(doc->GetDetector().Groups().size(), 1u);
    Command(ID_FILE_CLOSE);
    ASSERT_TRUE(fs::exists(dir_ / "a.xml")) << "no report beside the closed image";
    // The other image's report is written when the program ends.
    ASSERT_NE(app_->OpenDocumentFile(W(dir_ / "b.kqf")), nullptr);
    ui::PumpUntilIdle();
    doc = dynamic_cast<CKQFViewerDoc*>(View()->GetDocument());
    doc->GetDetector().OnLeftClick(50, 20);
    app_->ExitInstance();
    app_.reset();
    CKQFViewerView::ContaminantMode() = false;
    CKQFViewerView::UserLevel() = 0;
    ASSERT_TRUE(fs::exists(dir_ / "b.xml")) << "no report at the end of the program";
    const std::string read = kqfvtest::Output(
            "python3 -c \"import xml.etree.ElementTree as E; r = E.parse('" + (dir_ / "a.xml").string() +
            "').getroot(); print(r.tag, [(g.get('name'), g.get('elemCount'), [(e.get('cx'), e.get('cy')) "
            "for e in g.findall('MPELEMENT')]) for g in r.findall('MPGROUP')])\"");
    EXPECT_EQ(read, "CONTAMINANT [('a1', '1', [('50', '20')])]\n");
}
