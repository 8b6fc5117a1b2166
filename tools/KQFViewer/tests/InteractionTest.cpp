// The view under the mouse: the status readout through zoom, turns and mirrors, the zoom
// drag, zoom to a region, and the bitmap export read back by an independent reader.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPixmap>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Internal.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Print.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/analysis/AutoRange.h"
#include "tools/KQFViewer/docview/AuxViews.h"
#include "tools/KQFViewer/docview/ClipboardImage.h"
#include "tools/KQFViewer/dialogs/FileDialogs.h"
#include "tools/KQFViewer/docview/PaletteForm.h"
#include "tools/KQFViewer/analysis/Readout.h"
#include "tools/KQFViewer/docview/ViewCursors.h"
#include "tools/KQFViewer/docview/ViewGeometry.h"
#include "tools/KQFViewer/ViewerApp.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/dialogs/PrintSetupDlg.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/KQFViewer/tests/ViewerTestSupport.h"
#include "util/Histogram.h"

namespace {

using kqfvtest::FileSpec;
using kqfvtest::W;

using kqfvtest::Output;

TEST(Readout, Texts) {
    struct Case {
        double l1, l2;
        bool dual, transmission, hex;
        const wchar_t *layer1, *layer2, *ratio;
    } cases[] = {
            {35535, 5535, true, true, false, L"L1: 35535", L"L2:  5535", L"C: 0.50000"},
            {35535.9, 5535, true, false, false, L"L1: 35535", L"L2:  5535", L""},  // no flag
            {65535, 100, true, true, false, L"L1: 65535", L"L2:   100", L"C: 0.0"},
            {1000, 65535, true, true, false, L"L1:  1000", L"L2: 65535", L"C: 1.0"},
            {4096, 255, true, true, true, L"L1:  1000", L"L2:    ff", L"C: 0.94116"},
            {7, 0, false, true, false, L"L1:     7", L"", L""},  // single energy
    };
    for (const Case& c : cases) {
        const kqfv::PixelTexts t = kqfv::FormatPixel(c.l1, c.l2, c.dual, c.transmission, c.hex);
        EXPECT_EQ(t.layer1, c.layer1) << c.l1;
        EXPECT_EQ(t.layer2, c.layer2) << c.l1;
        EXPECT_EQ(t.ratio, c.ratio) << c.l1;
    }
    EXPECT_EQ(kqfv::FormatPosition(7, 1234), L"Pos:    7/1234");
}

TEST(ViewGeometry, ZoomToRegion) {
    // 530 / 100 = 5.3 cuts to 26 steps of 0.2; the smaller quotient wins; a region over five
    // times the window holds at 0.2 instead of 0.
    EXPECT_FLOAT_EQ(kqfv::ZoomToRegion(CSize(530, 600), CSize(100, 100)), 5.2f);
    EXPECT_FLOAT_EQ(kqfv::ZoomToRegion(CSize(530, 250), CSize(100, 100)), 2.4f);
    EXPECT_FLOAT_EQ(kqfv::ZoomToRegion(CSize(530, 600), CSize(3000, 100)), 0.2f);
    EXPECT_FLOAT_EQ(kqfv::ZoomToRegion(CSize(530, 600), CSize(0, 100)), 0.2f);
}

TEST(ClipboardImage, LayerFromPacked) {
    // 3 x 2 pictures, read into a 2 x 2 layer from (1, 0), so one column lies outside.
    auto grey = [](uint32_t g) { return g << 16 | g << 8 | g; };
    const std::vector<uint32_t> rgb = {grey(255), grey(255), grey(0), grey(0), grey(255), grey(0)};
    uint16_t layer[4];
    ASSERT_TRUE(kqfv::LayerFromPacked(kqfv::PackRgb(rgb, 3, 2), 1, 0, 2, 2, layer));
    EXPECT_EQ(std::vector<uint16_t>(layer, layer + 4), (std::vector<uint16_t>{0, 65280, 0, 65280}));
    ASSERT_TRUE(kqfv::LayerFromPacked(kqfv::PackRgb(rgb, 3, 2), 2, 1, 2, 2, layer));
    EXPECT_EQ(std::vector<uint16_t>(layer, layer + 4), (std::vector<uint16_t>{65280, 0, 0, 0}));

    // An 8-bit top-down picture with its own colours: (255 - (10 + 20 + 30) / 3) * 256.
    std::vector<uint8_t> eight(40 + 8 + 4, 0);
    const uint32_t header[] = {40, 1, uint32_t(-2), 1 | 8 << 16, 0, 0, 0, 0, 2, 0};
    std::memcpy(eight.data(), header, 40);
    const uint8_t colours[] = {30, 20, 10, 0, 255, 255, 255, 0};
    std::memcpy(eight.data() + 40, colours, 8);
    eight[48] = 0, eight[49] = 0, eight[50] = 0, eight[51] = 0;  // row 0: colour 0
    eight.push_back(1), eight.resize(eight.size() + 3);           // row 1: colour 1
    ASSERT_TRUE(kqfv::LayerFromPacked(eight, 0, 0, 1, 2, layer));
    EXPECT_EQ(layer[0], (255 - 20) * 256);
    EXPECT_EQ(layer[1], 0);

    // Malformed records change nothing.
    std::vector<uint8_t> truncated = kqfv::PackRgb(rgb, 3, 2);
    truncated.resize(truncated.size() - 1);
    std::vector<uint8_t> badIndex = eight;
    badIndex[52] = 7;  // beyond the two colours
    std::vector<uint8_t> compressed = kqfv::PackRgb(rgb, 3, 2);
    compressed[16] = 1;
    for (const auto* bad : {&truncated, &badIndex, &compressed}) {
        uint16_t keep[4] = {1, 2, 3, 4};
        EXPECT_FALSE(kqfv::LayerFromPacked(*bad, 0, 0, 1, 2, keep));
        EXPECT_EQ(keep[0], 1);
    }
    EXPECT_FALSE(kqfv::LayerFromPacked({1, 2, 3}, 0, 0, 1, 1, layer));
}

class Interaction : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        setenv("TESSARO_KQFVIEWER_SOCKET", (dir_ / "viewer.socket").c_str(), 1);
        // The profile (the stored placement) is the test's own.
        setenv("TESSARO_PROFILE_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        CKQFViewerView::UserLevel() = 0;
        if (app_) app_->ExitInstance();
        app_.reset();
        ui::PumpUntilIdle();
        unsetenv("TESSARO_KQFVIEWER_SOCKET");
        unsetenv("TESSARO_PROFILE_DIR");
    }
    void Open(const FileSpec& spec) {
        ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "a.kqf", spec));
        app_ = std::make_unique<CKQFViewerApp>();
        app_->SetCommandLine({W(dir_ / "a.kqf")});
        ASSERT_TRUE(app_->InitInstance());
        ui::PumpUntilIdle();
        view_ = dynamic_cast<CKQFViewerView*>(app_->GetMainFrame()->GetActiveChildView());
        ASSERT_NE(view_, nullptr);
        CKQFViewerView::UserLevel() = 1;  // the readout's values need a login
    }
    void Mouse(UINT message, int x, int y, WPARAM keys = 0) {
        view_->SendMessage(message, keys, MAKELPARAM(x, y));
        ui::PumpUntilIdle();
    }
    std::wstring Pane(int i) { return app_->GetMainFrame()->GetStatusBar().GetPaneText(i); }
    void Command(UINT id) {
        app_->GetMainFrame()->SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    }
    testsupport::ScratchFolder dir_{"kqfinteract"};
    std::unique_ptr<CKQFViewerApp> app_;
    CKQFViewerView* view_ = nullptr;
};

// Each pixel its own value, layer 2 half of it.
uint16_t Value(int x, int y) { return uint16_t((y * 64 + x) * 60); }

TEST_F(Interaction, ReadoutFollowsZoomTurnsAndMirrors) {
    FileSpec spec;  // 64 x 16
    spec.dual = true;
    spec.pixel = Value;
    Open(spec);
    view_->SendMessage(WM_COMMAND, ID_ZOOM_IN);
    view_->SendMessage(WM_COMMAND, ID_ZOOM_IN);  // 1.4
    ui::PumpUntilIdle();
    ASSERT_FLOAT_EQ(view_->GetZoom(), 1.4f);
    // Where pixel (10, 3) of the 64 x 16 image appears: mirrors apply to the image, then
    // the clockwise turn.
    struct Case {
        double rotation;
        bool leftRight, topBottom;
        int shownX, shownY;
    } cases[] = {
            {0, false, false, 10, 3}, {90, false, false, 12, 10}, {180, false, false, 53, 12},
            {270, false, false, 3, 53}, {0, true, false, 53, 3},  {0, false, true, 10, 12},
            {90, true, false, 12, 53},
    };
    for (const Case& c : cases) {
        view_->SetFlip(c.leftRight, c.topBottom);
        view_->SetRotation(c.rotation);
        ui::PumpUntilIdle();
        // The middle of the shown pixel on the screen.
        const int x = int(std::lround((c.shownX + 0.5) * 1.4)),
                  y = int(std::lround((c.shownY + 0.5) * 1.4));
        Mouse(WM_MOUSEMOVE, x, y);
        const std::string at = std::to_string(int(c.rotation)) + (c.leftRight ? " lr" : "") +
                               (c.topBottom ? " tb" : "");
        EXPECT_EQ(Pane(1), L"Pos:   10/   3") << at;
        EXPECT_EQ(Pane(2), L"L1: 12120") << at;
        EXPECT_EQ(Pane(3), L"L2:  6060") << at;
        EXPECT_EQ(Pane(4), L"C: 0.89811") << at;  // 53415 / 59475 (from 65535)
    }
    ui::test::SaveGallery(ui::test::Render(app_->GetMainFrame()), "kqfviewer_readout");
    view_->SetFlip(false, false);
    view_->SetRotation(0);
    ui::PumpUntilIdle();
    // Hexadecimal, then the mouse beyond the image: only the position.
    Command(ID_STATUS_HEXADECIMAL);
    Mouse(WM_MOUSEMOVE, 15, 5);
    EXPECT_EQ(Pane(2), L"L1:  2f58");
    Mouse(WM_MOUSEMOVE, 200, 10);
    EXPECT_EQ(Pane(1), L"Pos:  142/   7");
    EXPECT_EQ(Pane(2), L"");
    // At level 0 the position only, inside the image too.
    CKQFViewerView::UserLevel() = 0;
    Mouse(WM_MOUSEMOVE, 15, 4);
    EXPECT_EQ(Pane(1), L"Pos:   10/   2");
    EXPECT_EQ(Pane(2), L"");
}

TEST_F(Interaction, AutoRangeSpreadsTheShownValues) {
    FileSpec spec;  // 64 x 16, values 0 .. 63000 by column
    Open(spec);
    const QRgb before = ui::test::Render(view_).pixel(32, 8);
    Command(ID_AUTO_RANGE);
    EXPECT_EQ(view_->GetLow(), 1000);
    EXPECT_EQ(view_->GetHigh(), 63000);
    view_->SetAutoRangeType(kqfv::AUTO_RANGE_STRETCH);
    Command(ID_AUTO_RANGE);
    EXPECT_GT(view_->GetLow(), 1000);
    EXPECT_LT(view_->GetHigh(), 63000);
    EXPECT_NE(ui::test::Render(view_).pixel(32, 8), before);  // the picture follows
}

TEST_F(Interaction, ZoomDragStepsEvery26Pixels) {
    Open(FileSpec{});
    Command(ID_ZOOM_DRAG);
    EXPECT_TRUE(view_->IsZoomDrag());
    Mouse(WM_LBUTTONDOWN, 30, 10, MK_LBUTTON);
    // 60 pixels down in 1-pixel steps: in at 26 below the start, again 26 below that.
    std::vector<int> steps;
    for (int y = 11; y <= 70; ++y) {
        const float before = view_->GetZoom();
        Mouse(WM_MOUSEMOVE, 30, y, MK_LBUTTON);
        if (view_->GetZoom() != before) steps.push_back(y);
    }
    EXPECT_EQ(steps, (std::vector<int>{36, 62}));
    EXPECT_FLOAT_EQ(view_->GetZoom(), 1.4f);
    Mouse(WM_MOUSEMOVE, 30, 35, MK_LBUTTON);  // 27 up: out one step
    EXPECT_FLOAT_EQ(view_->GetZoom(), 1.2f);
    Mouse(WM_LBUTTONUP, 30, 35);
    EXPECT_FALSE(view_->IsZoomDrag());  // one drag only
    Mouse(WM_LBUTTONDOWN, 30, 10, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 30, 60, MK_LBUTTON);
    EXPECT_FLOAT_EQ(view_->GetZoom(), 1.2f);
}

TEST_F(Interaction, EachModeShowsItsOwnPointer) {
    Open(FileSpec{});
    QWidget* widget = ui::WidgetOf(view_);
    ASSERT_NE(widget, nullptr);
    // The pointer the view gives itself when the mouse moves over it, against the drawing.
    auto expect = [&](UINT id) {
        QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), widget->mapToGlobal(QPointF(20, 20)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
        POINT hot{};
        const ui::IconPicture want = kqfv::ViewCursorPicture(id, hot);
        const QCursor shown = widget->cursor();
        EXPECT_EQ(shown.hotSpot(), QPoint(hot.x, hot.y)) << id;
        const QImage got = shown.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(got.size(), QSize(want.width, want.height)) << id;
        int differ = 0;
        for (int y = 0; y < want.height; ++y)
            for (int x = 0; x < want.width; ++x)
                differ += got.pixel(x, y) != want.argb[size_t(y * want.width + x)];
        EXPECT_EQ(differ, 0) << id;
    };
    expect(kqfv::IDC_VIEW_CROSS);
    Command(ID_MOVE_MODE);
    expect(kqfv::IDC_VIEW_MOVE);
    Command(ID_ZOOM_DRAG);
    expect(kqfv::IDC_VIEW_ZOOM);
    Command(ID_REGION);
    expect(kqfv::IDC_VIEW_REGION);
    // The four pictures differ from each other.
    POINT hot{};
    EXPECT_NE(kqfv::ViewCursorPicture(kqfv::IDC_VIEW_MOVE, hot).argb,
              kqfv::ViewCursorPicture(kqfv::IDC_VIEW_ZOOM, hot).argb);
    EXPECT_NE(kqfv::ViewCursorPicture(kqfv::IDC_VIEW_REGION, hot).argb,
              kqfv::ViewCursorPicture(kqfv::IDC_VIEW_CROSS, hot).argb);
}

TEST_F(Interaction, MoveModeDragsTheScrollPositionForOneDrag) {
    FileSpec spec;
    spec.width = 300;
    spec.height = 200;
    Open(spec);
    for (int i = 0; i < 20; ++i) view_->SendMessage(WM_COMMAND, ID_ZOOM_IN);  // 5.0: 1500 x 1000
    ui::PumpUntilIdle();
    Command(ID_MOVE_MODE);
    ASSERT_TRUE(view_->IsMoveMode());
    Mouse(WM_LBUTTONDOWN, 300, 300, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 260, 270, MK_LBUTTON);
    EXPECT_EQ(view_->GetScrollPosition(), CPoint(40, 30));
    Mouse(WM_MOUSEMOVE, 200, 250, MK_LBUTTON);
    EXPECT_EQ(view_->GetScrollPosition(), CPoint(100, 50));
    // The readout follows the scrolled picture: client 0 is now image column 20.
    Mouse(WM_LBUTTONUP, 200, 250);
    EXPECT_FALSE(view_->IsMoveMode());
    Mouse(WM_MOUSEMOVE, 2, 2);
    EXPECT_EQ(Pane(1), L"Pos:   20/  10");
    Mouse(WM_LBUTTONDOWN, 300, 300, MK_LBUTTON);
    Mouse(WM_MOUSEMOVE, 100, 100, MK_LBUTTON);
    EXPECT_EQ(view_->GetScrollPosition(), CPoint(100, 50));
    // Zoom drag and move mode exclude each other.
    Command(ID_MOVE_MODE);
    Command(ID_ZOOM_DRAG);
    EXPECT_FALSE(view_->IsMoveMode());
}

TEST_F(Interaction, ExportWritesTheShownPicture) {
    FileSpec spec;
    spec.width = 40;
    spec.height = 10;
    spec.pixel = [](int x, int y) { return uint16_t(y < 5 ? 60000 : x * 1500); };
    Open(spec);
    view_->SetRotation(90);  // exported as shown: 10 wide, 40 high
    ui::PumpUntilIdle();
    const std::filesystem::path out = dir_ / "shot.bmp";
    std::vector<std::wstring> boxes;
    auto answer = [&](const std::wstring& path) {
        ui::test::SetModalHandler([&boxes, path](CWnd* w) {
            if (auto* files = dynamic_cast<CFileDialog*>(w)) return files->Accept(path);
            auto* box = dynamic_cast<CDialog*>(w);
            CWnd* text = box ? box->GetDlgItem(0xFFFF) : nullptr;
            boxes.push_back(text ? text->GetWindowText() : L"");
            if (box) box->EndDialog(IDOK);
        });
    };
    answer(W(out));
    Command(ID_EXPORT);
    EXPECT_TRUE(boxes.empty());
    QImage bmp;
    ASSERT_TRUE(bmp.load(QString::fromStdString(out.string()), "BMP"));
    const QImage screen = ui::test::Render(view_);
    ASSERT_EQ(bmp.size(), QSize(10, 40));
    // Every pixel as the screen shows it; the bright rows 0..4 (60000, dark when inverted)
    // are on the right after the clockwise turn.
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(qGray(bmp.pixel(x, y)), qGray(screen.pixel(x, y))) << x << "," << y;
    EXPECT_LT(qGray(bmp.pixel(9, 0)), qGray(bmp.pixel(0, 0)) - 100);
    EXPECT_EQ(Output("identify -format '%w %h %m' '" + out.string() + "'"), "10 40 BMP3");  // the 40-byte header

    // A folder that refuses the file: the message, nothing written.
    answer(W(dir_ / "missing" / "shot.bmp"));
    Command(ID_EXPORT);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Could not export the Bitmap!");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
    if (geteuid() != 0) {  // root writes into read-only folders
        std::filesystem::create_directory(dir_ / "ro");
        chmod((dir_ / "ro").c_str(), 0555);
        answer(W(dir_ / "ro" / "shot.bmp"));
        Command(ID_EXPORT);
        EXPECT_EQ(boxes.size(), 2u);
    }
}

TEST_F(Interaction, CopyAndPasteThroughTheClipboard) {
    FileSpec spec;
    spec.width = 20;
    spec.height = 6;
    spec.pixel = [](int x, int) { return uint16_t(x * 3000); };
    Open(spec);
    view_->SetFlip(true, false);
    ui::PumpUntilIdle();
    Command(ID_EDIT_COPY);
    std::vector<uint8_t> packed;
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    ASSERT_TRUE(plat::GetClipboardData(plat::CF_DIB, packed));
    plat::CloseClipboard();
    // Read by Qt's BMP reader behind a file header: the picture as the screen shows it.
    QByteArray file(14, 0);
    const uint32_t size = uint32_t(14 + packed.size()), offset = 14 + 40;
    file[0] = 'B', file[1] = 'M';
    std::memcpy(file.data() + 2, &size, 4);
    std::memcpy(file.data() + 10, &offset, 4);
    file.append(reinterpret_cast<const char*>(packed.data()), qsizetype(packed.size()));
    const QImage copied = QImage::fromData(file, "BMP");
    ASSERT_EQ(copied.size(), QSize(20, 6));
    const QImage screen = ui::test::Render(view_);
    for (int x = 0; x < 20; ++x) ASSERT_EQ(copied.pixel(x, 3), screen.pixel(x, 3)) << x;
    EXPECT_GT(qGray(copied.pixel(19, 0)), qGray(copied.pixel(0, 0)) + 150);  // mirrored

    // Pictures pasted into layer 1: white gives 0, black 65280; needs a login.
    CKQFViewerDoc* doc = view_->GetDocument();
    for (uint32_t colour : {0xFFFFFFu, 0u}) {
        const std::vector<uint8_t> picture =
                kqfv::PackRgb(std::vector<uint32_t>(20 * 6, colour), 20, 6);
        ASSERT_TRUE(plat::OpenClipboard(nullptr));
        plat::EmptyClipboard();
        plat::SetClipboardData(plat::CF_DIB, picture.data(), picture.size());
        plat::CloseClipboard();
        CKQFViewerView::UserLevel() = 0;
        CCmdUI ui;
        ui.m_nID = ID_EDIT_PASTE;
        view_->UpdateCommandUI(&ui, false);
        EXPECT_FALSE(ui.m_enabled);
        CKQFViewerView::UserLevel() = 1;
        view_->UpdateCommandUI(&ui, false);
        EXPECT_TRUE(ui.m_enabled);
        Command(ID_EDIT_PASTE);
        const double expected = colour ? 0 : 65280;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 20; ++x)
                ASSERT_EQ(doc->GetValue(0, CHANNEL_LAYER1, x, y), expected) << x << "," << y;
    }
    ui::test::SaveGallery(ui::test::Render(view_), "kqfviewer_pasted_black");
}

TEST(Accelerators, Table) {
    const struct {
        UINT key;
        bool ctrl, shift, alt;
        UINT id;
    } cases[] = {
            {'C', true, false, false, ID_EDIT_COPY}, {VK_INSERT, true, false, false, ID_EDIT_COPY},
            {'V', true, false, false, ID_EDIT_PASTE}, {VK_INSERT, false, true, false, ID_EDIT_PASTE},
            {'E', true, false, false, ID_EXPORT},    {'P', true, false, false, ID_FILE_PRINT},
            {'S', true, false, false, ID_FILE_SAVE}, {'F', true, false, false, ID_FILE_INFO},
            // Plain letters stay with the view (a contaminant group's name is typed).
            {'C', false, false, false, 0},           {'C', true, true, false, 0},
            {VK_INSERT, false, false, false, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMainFrame::AcceleratorCommand(c.key, c.ctrl, c.shift, c.alt), c.id) << c.key;
}

TEST_F(Interaction, KeysOfTheFrameReachItsCommands) {
    FileSpec spec;
    spec.width = 20;
    spec.height = 6;
    Open(spec);
    view_->SetFocus();
    auto ctrl = [](UINT key) {
        ui::InjectKey(VK_CONTROL, true);
        ui::InjectKey(key, true);
        ui::InjectKey(key, false);
        ui::InjectKey(VK_CONTROL, false);
        ui::PumpUntilIdle();
    };
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    plat::EmptyClipboard();
    plat::CloseClipboard();
    ctrl('C');
    EXPECT_TRUE(plat::IsClipboardFormatAvailable(plat::CF_DIB));
    // A white picture: Ctrl+V at level 0 is dropped like its disabled command, then pastes.
    const std::vector<uint8_t> white = kqfv::PackRgb(std::vector<uint32_t>(20 * 6, 0xFFFFFFu), 20, 6);
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    plat::EmptyClipboard();
    plat::SetClipboardData(plat::CF_DIB, white.data(), white.size());
    plat::CloseClipboard();
    CKQFViewerDoc* doc = view_->GetDocument();
    const double before = doc->GetValue(0, CHANNEL_LAYER1, 10, 2);
    ASSERT_NE(before, 0);
    CKQFViewerView::UserLevel() = 0;
    ctrl('V');
    EXPECT_EQ(doc->GetValue(0, CHANNEL_LAYER1, 10, 2), before);
    CKQFViewerView::UserLevel() = 1;
    ctrl('V');
    EXPECT_EQ(doc->GetValue(0, CHANNEL_LAYER1, 10, 2), 0);
    // Ctrl+E asks where to export, and writes there.
    const std::filesystem::path out = dir_ / "keys.bmp";
    ui::test::SetModalHandler([&out](CWnd* w) {
        if (auto* files = dynamic_cast<CFileDialog*>(w)) files->Accept(W(out));
        if (auto* d = dynamic_cast<CDialog*>(w)) d->EndDialog(IDOK);
    });
    ctrl('E');
    EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(Interaction, ThePrintedPageCarriesTheFilesTexts) {
    const std::filesystem::path pdfs = dir_ / "printed";
    std::filesystem::create_directory(pdfs);
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Test:" + pdfs.string()).c_str(), 1);
    Open(FileSpec{});
    Command(ID_FILE_PRINT);
    unsetenv("TESSARO_DEFAULT_PRINTER");
    std::vector<std::filesystem::path> written;
    for (const auto& e : std::filesystem::directory_iterator(pdfs)) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    const std::string text = Output("pdftotext '" + written[0].string() + "' -");
    for (const char* line : {"Print Date: ", "kqf: a.kqf", "Customer: Customer", "Product: Product",
                             "Reject: Reject", "File Date: ", "Barcode: BC123"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
}

TEST_F(Interaction, PrintPreviewShowsThePageAndPrintsFromIt) {
    const std::filesystem::path pdfs = dir_ / "printed";
    std::filesystem::create_directory(pdfs);
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Test:" + pdfs.string()).c_str(), 1);
    FileSpec spec;
    spec.width = 400, spec.height = 120;
    spec.pixel = [](int x, int) { return uint16_t(20000 + x * 100); };
    Open(spec);
    Command(ID_FILE_PRINT_PREVIEW);
    ui::PrintPreview* preview = view_->GetPrintPreview();
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->IsOpen());
    CWnd* window = preview->GetWindow();
    EXPECT_TRUE(window->IsWindowVisible());
    EXPECT_EQ(window->GetWindowText(), L"a.kqf - Print Preview");
    // One page: the page buttons are off, and so is Zoom Out at the whole page.
    CToolBar* tools = preview->GetToolBar();
    EXPECT_TRUE(tools->IsButtonEnabled(ui::PrintPreview::ID_PREVIEW_PRINT));
    EXPECT_FALSE(tools->IsButtonEnabled(ui::PrintPreview::ID_PREVIEW_NEXT));
    EXPECT_FALSE(tools->IsButtonEnabled(ui::PrintPreview::ID_PREVIEW_NUMPAGE));
    EXPECT_FALSE(tools->IsButtonEnabled(ui::PrintPreview::ID_PREVIEW_ZOOMOUT));
    // The page on grey: white, the picture across its top in greys, the texts further down.
    const QImage shot = ui::test::Render(window);
    ui::test::SaveGallery(shot, "kqfviewer_print_preview");
    CRect page = preview->GetPageRect();
    CRect origin;
    window->GetWindowRect(&origin);
    page.OffsetRect(-origin.left, -origin.top);
    ASSERT_GT(page.Width(), 100);
    EXPECT_NEAR(double(page.Height()) / page.Width(), 297.0 / 210.0, 0.05);  // A4
    EXPECT_EQ(shot.pixel(page.left - 5, page.top + 5), qRgb(128, 128, 128));
    int greys = 0, dark = 0;
    for (int x = page.left + 2; x < page.right - 2; ++x) {
        const QRgb p = shot.pixel(x, page.top + page.Width() * 120 / 800);  // inside the picture
        greys += qRed(p) == qGreen(p) && qRed(p) > 0 && qRed(p) < 255;
    }
    for (int y = page.bottom - page.Height() / 4; y < page.bottom - 2; ++y)
        for (int x = page.left + 2; x < page.left + page.Width() / 2; ++x) dark += qRed(shot.pixel(x, y)) < 128;
    EXPECT_GT(greys, page.Width() / 2);
    EXPECT_GT(dark, 20);  // the texts
    // Zoom In: twice as large.
    tools->GetParent()->SendMessage(WM_COMMAND, ui::PrintPreview::ID_PREVIEW_ZOOMIN, 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(preview->GetZoom(), 1);
    EXPECT_NEAR(preview->GetPageRect().Width(), 2 * page.Width(), 2);
    EXPECT_TRUE(tools->IsButtonEnabled(ui::PrintPreview::ID_PREVIEW_ZOOMOUT));
    // Print: the preview goes and the page is printed.
    tools->GetParent()->SendMessage(WM_COMMAND, ui::PrintPreview::ID_PREVIEW_PRINT, 0);
    ui::PumpUntilIdle();
    unsetenv("TESSARO_DEFAULT_PRINTER");
    EXPECT_FALSE(preview->IsOpen());
    std::vector<std::filesystem::path> written;
    for (const auto& e : std::filesystem::directory_iterator(pdfs)) written.push_back(e.path());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_NE(Output("pdftotext '" + written[0].string() + "' -").find("kqf: a.kqf"), std::string::npos);
    // Escape closes a preview without printing.
    Command(ID_FILE_PRINT_PREVIEW);
    ASSERT_TRUE(preview->IsOpen());
    preview->GetWindow()->SetFocus();
    ui::InjectKey(VK_ESCAPE, true);
    ui::InjectKey(VK_ESCAPE, false);
    ui::PumpUntilIdle();
    EXPECT_FALSE(preview->IsOpen());
}

// "P&rint Setup..." lists the printers, the default one chosen; Landscape and OK turn the
// pages of the later prints and previews; Cancel keeps the choice as it was.
TEST_F(Interaction, PrintSetupChoosesTheOrientationOfTheLaterPages) {
    const std::filesystem::path pdfs = dir_ / "setup";
    std::filesystem::create_directory(pdfs);
    setenv("TESSARO_DEFAULT_PRINTER", ("pdf:Test:" + pdfs.string()).c_str(), 1);
    Open(FileSpec{});
    std::vector<std::wstring> listed;
    int chosen = -1;
    UINT answer = IDOK;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* setup = dynamic_cast<CPrintSetupDlg*>(w);
        if (!setup) return;
        CComboBox& printers = setup->GetPrinterList();
        listed.clear();
        for (int i = 0; i < printers.GetCount(); ++i) listed.push_back(printers.GetLBText(i));
        chosen = printers.GetCurSel();
        if (answer == IDOK) ui::test::SaveGallery(ui::test::Render(setup), "kqfviewer_print_setup");
        setup->CheckDlgButton(CPrintSetupDlg::IDC_PORTRAIT, 0);
        setup->CheckDlgButton(CPrintSetupDlg::IDC_LANDSCAPE, 1);
        setup->SendMessage(WM_COMMAND, answer, 0);
    });
    Command(ID_FILE_PRINT_SETUP);
    EXPECT_EQ(listed, std::vector<std::wstring>{L"Test"});
    EXPECT_EQ(chosen, 0);
    EXPECT_TRUE(ui::GetPrintSetup().landscape);
    EXPECT_EQ(ui::GetPrintSetup().printer, L"Test");
    int width = 0, height = 0;
    ui::DefaultPageSize(width, height);
    EXPECT_GT(width, height);
    ui::PrintJob job;
    ASSERT_TRUE(job.Start(L"landscape"));
    EXPECT_GT(job.GetPageWidth(), job.GetPageHeight());
    job.End();
    // Cancel leaves the choice alone.
    ui::SetPrintSetup({});
    answer = IDCANCEL;
    Command(ID_FILE_PRINT_SETUP);
    ui::test::SetModalHandler(nullptr);
    unsetenv("TESSARO_DEFAULT_PRINTER");
    EXPECT_FALSE(ui::GetPrintSetup().landscape);
}

}  // namespace

namespace {
int CountColour(const QImage& img, QRgb colour) {
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
    return n;
}
}  // namespace

TEST_F(Interaction, HistogramAndSpectrumWindows) {
    FileSpec spec;  // 64 x 16
    spec.dual = true;
    spec.pixel = Value;
    Open(spec);
    auto* image = dynamic_cast<CChildFrame*>(app_->GetMainFrame()->MDIGetActive());
    ASSERT_NE(image, nullptr);
    auto enabled = [image](UINT id) {
        CCmdUI ui;
        ui.m_nID = id;
        image->UpdateCommandUI(&ui, false);
        return ui.m_enabled;
    };
    CKQFViewerView::UserLevel() = 0;
    EXPECT_FALSE(enabled(ID_SHOW_HISTOGRAM));
    Command(ID_SHOW_HISTOGRAM);
    EXPECT_EQ(image->GetHistoView(), nullptr);
    CKQFViewerView::UserLevel() = 1;

    // The whole image: 1024 pixels, the one of value 0 not counted.
    Command(ID_SHOW_HISTOGRAM);
    ASSERT_NE(image->GetHistoView(), nullptr);
    EXPECT_EQ(image->GetHistogram()->GetTotal(), 1023);
    EXPECT_EQ(image->GetHistogram()->GetMax(), 1023 * 60);
    auto* histoFrame = dynamic_cast<CMDIChildWnd*>(image->GetHistoView()->GetParentFrame());
    ASSERT_NE(histoFrame, nullptr);
    EXPECT_EQ(histoFrame->GetWindowText(), L"Histogram of a.kqf");
    const QImage histo = ui::test::Render(image->GetHistoView());
    ui::test::SaveGallery(histo, "kqfviewer_histogram");
    EXPECT_GT(histo.width(), 600);
    EXPECT_GT(CountColour(histo, qRgb(0, 0, 0)), 200);  // axes, text and the bars
    // "&Close" on the histogram's window (no document of its own) closes it, and it comes
    // back on the command.
    histoFrame->MDIActivate();
    Command(ID_CLOSE_WINDOW);
    EXPECT_EQ(image->GetHistoView(), nullptr);
    Command(ID_SHOW_HISTOGRAM);
    ASSERT_NE(image->GetHistoView(), nullptr);

    // Spectra need the secondary cursor: a click places it at (10, 3).
    image->MDIActivate();
    ui::PumpUntilIdle();
    EXPECT_FALSE(enabled(ID_FFT_HORIZONTAL));
    Mouse(WM_LBUTTONDOWN, 10, 3, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 10, 3);
    ASSERT_TRUE(view_->IsCursorVisible());
    EXPECT_EQ(Pane(1), L"Pos:   10/   3");
    EXPECT_EQ(Pane(2), L"L1: 12120");
    Mouse(WM_MOUSEMOVE, 40, 12);  // the readout stays with the cursor
    EXPECT_EQ(Pane(1), L"Pos:   10/   3");
    EXPECT_TRUE(enabled(ID_FFT_HORIZONTAL));
    Command(ID_FFT_HORIZONTAL);
    FFTView* row = image->GetFFTView(true);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(dynamic_cast<CMDIChildWnd*>(row->GetParentFrame())->GetWindowText(),
              L"Row FFT from a.kqf: Row 3");
    const kqfv::Spectrum1D& rs = image->GetSpectrum(true);
    EXPECT_EQ(rs.GetLength(), 64);
    EXPECT_EQ(rs.GetPeakIndex(), 0);
    EXPECT_NEAR(rs.GetPeakAmplitude(), (192 + 31.5) * 60, 1e-6);  // the row's mean
    EXPECT_EQ(FFTView::StatisticsLine(rs), L"#: 64   Range: 0 - 32   fundamental freq.: 0 ");
    const QImage fft = ui::test::Render(row);
    ui::test::SaveGallery(fft, "kqfviewer_fft_row");
    EXPECT_GT(CountColour(fft, qRgb(0, 0, 255)), 20);  // the blue bars

    image->MDIActivate();
    ui::PumpUntilIdle();
    Command(ID_FFT_VERTICAL);
    ASSERT_NE(image->GetFFTView(false), nullptr);
    EXPECT_EQ(dynamic_cast<CMDIChildWnd*>(image->GetFFTView(false)->GetParentFrame())->GetWindowText(),
              L"Column FFT from a.kqf: Col 10");
    EXPECT_EQ(image->GetSpectrum(false).GetLength(), 16);
    EXPECT_NEAR(image->GetSpectrum(false).GetPeakAmplitude(), (7.5 * 64 + 10) * 60, 1e-6);

    // The cross at (60, 8): its right arm ends at the image's edge, the left one is 16 long.
    image->MDIActivate();
    ui::PumpUntilIdle();
    Mouse(WM_LBUTTONDOWN, 60, 8, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 60, 8);
    const QImage shot = ui::test::Render(view_);
    const QRgb magenta = qRgb(255, 0, 255);
    EXPECT_EQ(shot.pixel(63, 8), magenta);
    EXPECT_NE(shot.pixel(64, 8), magenta);
    EXPECT_EQ(shot.pixel(44, 8), magenta);
    EXPECT_NE(shot.pixel(43, 8), magenta);
    EXPECT_EQ(shot.pixel(60, 15), magenta);
    EXPECT_NE(shot.pixel(60, 16), magenta);
    // Arrow keys move it, never past the last column.
    view_->SendMessage(WM_KEYDOWN, VK_RIGHT, 9);
    ui::PumpUntilIdle();
    EXPECT_EQ(view_->GetCursorPosition(), CPoint(63, 8));
    EXPECT_EQ(Pane(1), L"Pos:   63/   8");

    // Logging out closes the windows and hides the cursor.
    app_->LogOut();
    ui::PumpUntilIdle();
    EXPECT_EQ(image->GetHistoView(), nullptr);
    EXPECT_EQ(image->GetFFTView(true), nullptr);
    EXPECT_EQ(image->GetFFTView(false), nullptr);
    EXPECT_FALSE(view_->IsCursorVisible());
}

TEST_F(Interaction, RegionBandShowsItsStatistics) {
    FileSpec spec;  // single energy
    spec.width = 300;
    spec.height = 60;
    spec.pixel = [](int, int) { return uint16_t(1000); };
    Open(spec);
    auto text = [this] { return view_->GetRegionWindow().GetWindowText(); };
    auto band = [this](int x0, int y0, int x1, int y1) {
        Mouse(WM_LBUTTONDOWN, x0, y0, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, (x0 + x1) / 2, (y0 + y1) / 2, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, x1, y1, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, x1, y1);
    };
    Command(ID_REGION);
    EXPECT_EQ(view_->GetRegionState(), 1);
    band(20, 10, 30, 15);
    ASSERT_TRUE(view_->HasRegion());
    EXPECT_EQ(view_->GetRegion(), CRect(20, 10, 30, 15));
    EXPECT_TRUE(view_->GetRegionWindow().IsWindowVisible());
    EXPECT_NE(text().find(L"dx:  10  dy:   5  Area:      50"), std::wstring::npos) << text();
    EXPECT_NE(text().find(L"Layer1: \nMin: 1000   Max: 1000"), std::wstring::npos) << text();
    EXPECT_NE(text().find(L"Layer2: \nMin: 0   Max: 65535"), std::wstring::npos);
    EXPECT_NE(text().find(L"SD:    0.00   RelSD:  0.00%"), std::wstring::npos);
    const QImage shot = ui::test::Render(app_->GetMainFrame());
    ui::test::SaveGallery(shot, "kqfviewer_region");
    EXPECT_GT(CountColour(shot, qRgb(255, 255, 0xAE)), 150 * 100);  // the window's yellow

    // Invert Data: 1000 reads as 64535.
    Command(ID_INVERT_DATA);
    EXPECT_NE(text().find(L"Layer1: \nMin: 64535   Max: 64535"), std::wstring::npos);
    Command(ID_INVERT_DATA);

    // Shift+Left pulls the right edge in: 10 pixels become 9; Ctrl+Up pushes the top out.
    ui::InjectKey(VK_SHIFT, true);
    view_->SendMessage(WM_KEYDOWN, VK_LEFT, 1);
    ui::InjectKey(VK_SHIFT, false);
    ui::InjectKey(VK_CONTROL, true);
    view_->SendMessage(WM_KEYDOWN, VK_UP, 2);
    ui::InjectKey(VK_CONTROL, false);
    ui::PumpUntilIdle();
    EXPECT_EQ(view_->GetRegion(), CRect(20, 8, 29, 15));
    EXPECT_NE(text().find(L"dx:   9  dy:   7"), std::wstring::npos) << text();
    view_->SendMessage(WM_KEYDOWN, VK_RIGHT, 3);  // moved whole
    EXPECT_EQ(view_->GetRegion(), CRect(23, 8, 32, 15));
    // The top-left handle drags its two edges, the left one past the right (they swap); the
    // left handle only its edge.
    auto drag = [this](CPoint from, CPoint to) {
        Mouse(WM_LBUTTONDOWN, from.x, from.y, MK_LBUTTON);
        Mouse(WM_MOUSEMOVE, to.x, to.y, MK_LBUTTON);
        Mouse(WM_LBUTTONUP, to.x, to.y);
    };
    drag(CPoint(20, 5), CPoint(40, 3));
    EXPECT_EQ(view_->GetRegion(), CRect(32, 6, 43, 15));
    drag(CPoint(29, 10), CPoint(26, 10));
    EXPECT_EQ(view_->GetRegion(), CRect(29, 6, 43, 15));
    drag(CPoint(26, 3), CPoint(20, 5));
    drag(CPoint(45, 11), CPoint(34, 11));  // the right handle
    EXPECT_EQ(view_->GetRegion(), CRect(23, 8, 32, 15));

    // The statistics file gets the region's line; a line that cannot be written is said.
    // "Paste ROI Info" from the context menu the context-menu key opens.
    ASSERT_TRUE(app_->GetMainFrame()->OpenStatisticsFile(W(dir_ / "stats.csv")));
    std::vector<std::wstring> items;
    ui::test::SetMenuHandler([&items](const CMenu& m) -> UINT {
        for (const CMenu::Item& i : m.Items()) items.push_back(i.text);
        return ID_PASTE_ROI_INFO;
    });
    app_->GetMainFrame()->SendMessage(WM_CONTEXTMENU, 0, MAKELPARAM(-1, -1));
    ui::PumpUntilIdle();
    ui::test::SetMenuHandler(nullptr);
    EXPECT_EQ(items, std::vector<std::wstring>{L"&Paste ROI Info"});
    Command(ID_STATS_CLOSE);
    const std::vector<uint8_t> bytes = kqfvtest::ReadBytes(dir_ / "stats.csv");
    const std::string file(bytes.begin(), bytes.end());
    EXPECT_NE(file.find("\r\na.kqf,  23,   8,  32,  15,   9,   7,      63,1000,1000,"),
              std::string::npos)
            << file;
    kqfvtest::MessageBoxes boxes;
    const std::wstring missing = W(dir_ / "no" / "stats.csv");
    EXPECT_FALSE(app_->GetMainFrame()->OpenStatisticsFile(missing));
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Can't open " + missing + L" for writing !");
    EXPECT_FALSE(app_->GetMainFrame()->HasStatisticsFile());

    // Zoom Drag with a region zooms to it.
    Command(ID_ZOOM_DRAG);
    CRect client;
    view_->GetClientRect(&client);
    EXPECT_FLOAT_EQ(view_->GetZoom(), kqfv::ZoomToRegion(CSize(client.Width(), client.Height()),
                                                         CSize(9, 7)));
    EXPECT_FALSE(view_->IsZoomDrag());
    Command(ID_ZOOM_1);

    // Off, armed again: a band beside the image leaves no region.
    Command(ID_REGION);
    EXPECT_EQ(view_->GetRegionState(), 0);
    EXPECT_FALSE(view_->GetRegionWindow().IsWindowVisible());
    Command(ID_REGION);
    band(400, 100, 420, 110);
    EXPECT_EQ(view_->GetRegionState(), 1);
    EXPECT_FALSE(view_->HasRegion());
}

TEST(WeightProfile, RowsAndColumns) {
    // 3 x 4; values above the threshold 1 in rows 1 and 2 only.
    const uint16_t layer[] = {0, 0, 0, 5, 10, 0, 2, 2, 2, 1, 1, 0};
    kqfv::WeightProfileSettings s;
    EXPECT_EQ(kqfv::WeightProfileText(layer, 3, 4, s, L"/d/a.kqf"),
              "Weight Profile along y-axis from file: /d/a.kqf\n"
              "Threshold = 1, Object Length = 562.000000 mm, Object Weight = 8620.000000 g\n"
              "Object pixel length: 2\n"
              "Slice Resolution along y-axis: 281.000000 mm\n"
              "\n"
              "Slice-Position[mm]; Slice-Weight [g]\n"
              "0.000000; 6805.263158\n"    // 7.5 / 9.5 of the weight
              "281.000000; 1814.736842\n");  // 2 / 9.5
    s.alongY = false;
    s.totalWeight = 100;
    // Columns: means 3.5, 6, 2 over three slices.
    const std::string x = kqfv::WeightProfileText(layer, 3, 4, s, L"a.kqf");
    EXPECT_NE(x.find("Object pixel length: 3\nSlice Resolution along x-axis: 187.333333 mm\n"),
              std::string::npos) << x;
    EXPECT_NE(x.find("0.000000; 30.434783\n187.333333; 52.173913\n374.666667; 17.391304\n"),
              std::string::npos) << x;
    EXPECT_EQ(kqfv::DefaultWeightProfilePath(L"/d/a.b.kqf"), L"/d/a.b_weight.csv");

    // Object pixels in rows 10, 11 and 13 of 16: P = 3, resolution 10, the gap at row 12
    // still advances the position; the weights add up to W.
    std::vector<uint16_t> rows(2 * 16, 0);
    for (int r : {10, 11, 13}) rows[size_t(r) * 2] = uint16_t(100 + r);
    s = kqfv::WeightProfileSettings{};
    s.objectLength = 30;
    s.totalWeight = 90;
    const std::string y = kqfv::WeightProfileText(rows.data(), 2, 16, s, L"r.kqf");
    EXPECT_NE(y.find("Object pixel length: 3\nSlice Resolution along y-axis: 10.000000 mm\n"),
              std::string::npos) << y;
    double sum = 0;
    int lines = 0;
    std::vector<double> positions;
    for (size_t at = y.find("[g]\n") + 4; at < y.size(); at = y.find('\n', at) + 1) {
        positions.push_back(std::stod(y.substr(at)));
        sum += std::stod(y.substr(y.find(';', at) + 1));
        ++lines;
    }
    EXPECT_EQ(positions, (std::vector<double>{0, 10, 30}));
    EXPECT_NEAR(sum, 90, 1e-4);
    // A threshold above every value: P = 0, resolution 0 (never L / 0), no slice line.
    s.threshold = 60000;
    const std::string none = kqfv::WeightProfileText(rows.data(), 2, 16, s, L"r.kqf");
    EXPECT_NE(none.find("Object pixel length: 0\nSlice Resolution along y-axis: 0.000000 mm\n"
                        "\nSlice-Position[mm]; Slice-Weight [g]\n"),
              std::string::npos) << none;
    EXPECT_EQ(none.back(), '\n');
    EXPECT_EQ(none.find("inf"), std::string::npos);
    EXPECT_TRUE(none.ends_with("[g]\n"));
}

TEST_F(Interaction, FileInfoAndWeightProfileDialogs) {
    FileSpec spec;  // 64 x 16, two views
    spec.views = 2;
    Open(spec);
    CKQFViewerDoc* doc = view_->GetDocument();
    std::vector<std::wstring> seen;
    // File info at level 1: the texts, the version, a tab per view; an edited customer lands
    // in the file object and marks the document modified.
    ui::test::SetModalHandler([&seen](CWnd* w) {
        auto* dlg = dynamic_cast<DlgFileHeader*>(w);
        if (!dlg) return;
        seen.push_back(dlg->GetDlgItemText(DlgFileHeader::IDC_CUSTOMER));
        seen.push_back(dlg->GetDlgItemText(DlgFileHeader::IDC_VERSION));
        seen.push_back(dlg->GetDlgItemText(DlgFileHeader::IDC_DETAILS));
        seen.push_back(std::to_wstring(dlg->GetTabs().GetItemCount()));
        dlg->ShowView(1);
        seen.push_back(dlg->GetDlgItemText(DlgFileHeader::IDC_DETAILS));
        ui::test::SaveGallery(ui::test::Render(dlg), "kqfviewer_file_info");
        dlg->SetDlgItemText(DlgFileHeader::IDC_CUSTOMER, L"A customer with a name far too long for 31");
        dlg->SendMessage(WM_COMMAND, WPARAM(DlgFileHeader::IDC_CUSTOMER | (EN_CHANGE << 16)), 0);
        dlg->OnOK();
    });
    // Through the document menu of the menu bar: its titles, Weight Profile greyed at level 1.
    CMainFrame* frame = app_->GetMainFrame();
    std::vector<std::wstring> top;
    for (const auto& title : ui::test::MenuBarTitles(frame)) top.push_back(title.first);
    const CMenu* tools = ui::test::OpenMenuBarPopup(frame, L"&Tools");
    ASSERT_NE(tools, nullptr);
    const bool weightGreyed = (tools->GetMenuState(ID_WEIGHT_PROFILE, MF_BYCOMMAND) & MF_GRAYED) != 0;
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(frame, ID_FILE_INFO));
    ui::PumpUntilIdle();
    EXPECT_EQ(top, (std::vector<std::wstring>{L"&File", L"&Edit", L"&View", L"User-Level", L"&Tools",
                                              L"&Window", L"&Help"}));
    EXPECT_TRUE(weightGreyed);
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(seen[0], L"Customer");
    EXPECT_EQ(seen[1], L"403");
    EXPECT_NE(seen[2].find(L"XDim: 64\r\nYDim: 16\r\nXOffset: 0"), std::wstring::npos) << seen[2];
    EXPECT_NE(seen[2].find(L"DualEnergy: n"), std::wstring::npos);
    EXPECT_NE(seen[2].find(L"Transmission: y\r\nLine Offset: 0"), std::wstring::npos);
    EXPECT_EQ(seen[3], L"2");
    EXPECT_NE(seen[4].find(L"XDim: 56\r\nYDim: 14\r\nXOffset: 4"), std::wstring::npos) << seen[4];
    EXPECT_EQ(doc->GetFile().GetCustomer(), L"A customer with a name far too ");  // 31 kept
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(DlgFileHeader::VersionText(401), L"4.01");

    // Level 0: read-only texts, no view details; Cancel changes nothing.
    doc->SetModifiedFlag(0);
    CKQFViewerView::UserLevel() = 0;
    bool hidden = false;
    ui::test::SetModalHandler([&hidden](CWnd* w) {
        auto* dlg = dynamic_cast<DlgFileHeader*>(w);
        if (!dlg) return;
        hidden = !dlg->GetDlgItem(DlgFileHeader::IDC_DETAILS)->IsWindowVisible();
        dlg->SendMessage(WM_COMMAND, WPARAM(DlgFileHeader::IDC_CUSTOMER | (EN_CHANGE << 16)), 0);
        dlg->OnCancel();
    });
    Command(ID_FILE_INFO);
    EXPECT_TRUE(hidden);
    EXPECT_FALSE(doc->IsModified());

    // Weight profile at level 2 into the chosen file; a folder that is not there is said and
    // the dialog stays for another path.
    CKQFViewerView::UserLevel() = 2;
    const std::wstring missing = W(dir_ / "no" / "w.csv"), good = W(dir_ / "w.csv");
    std::vector<std::wstring> boxes;
    std::wstring preset;
    ui::test::SetModalHandler([&](CWnd* w) {
        if (auto* dlg = dynamic_cast<DlgWeightProfile*>(w)) {
            preset = dlg->GetDlgItemText(DlgWeightProfile::IDC_OUTPUT);
            dlg->SetDlgItemText(DlgWeightProfile::IDC_OUTPUT, missing);
            dlg->OnOK();
            dlg->SetDlgItemText(DlgWeightProfile::IDC_OUTPUT, good);
            dlg->OnOK();
            return;
        }
        auto* box = dynamic_cast<CDialog*>(w);
        CWnd* t = box ? box->GetDlgItem(0xFFFF) : nullptr;
        boxes.push_back(t ? t->GetWindowText() : L"");
        if (box) box->EndDialog(IDOK);
    });
    Command(ID_WEIGHT_PROFILE);
    EXPECT_EQ(preset, W(dir_ / "a_weight.csv"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], L"Can't open " + missing + L" for writing !");
    const std::vector<uint8_t> bytes = kqfvtest::ReadBytes(dir_ / "w.csv");
    const std::string csv(bytes.begin(), bytes.end());
    // Columns 1 .. 63 hold values above 1 in every row: 16 rows of the same mean.
    EXPECT_EQ(csv.rfind("Weight Profile along y-axis from file: ", 0), 0u) << csv;
    EXPECT_NE(csv.find("Object pixel length: 16\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find("\n0.000000; 538.750000\n"), std::string::npos) << csv;
}

TEST_F(Interaction, ContaminantModeMarksAndNamesAGroup) {
    FileSpec spec;
    spec.width = 200;
    spec.height = 80;
    // A body clicked at (60, 30) and one for the automatic detection at (150, 50).
    spec.pixel = [](int x, int y) {
        return uint16_t((x == 60 && y == 30) || (x == 150 && y == 50) ? 30000 : 5000);
    };
    Open(spec);
    CKQFViewerDoc* doc = view_->GetDocument();
    CCmdUI ui;
    ui.m_nID = ID_CONTAMINANT_MODE;
    CKQFViewerView::UserLevel() = 0;
    app_->GetMainFrame()->UpdateCommandUI(&ui, false);
    EXPECT_FALSE(ui.m_enabled);
    CKQFViewerView::UserLevel() = 1;
    ui.m_enabled = true;
    app_->GetMainFrame()->UpdateCommandUI(&ui, false);
    EXPECT_TRUE(ui.m_enabled);
    Command(ID_CONTAMINANT_MODE);
    ASSERT_TRUE(CKQFViewerView::ContaminantMode());
    // The "Morph Peak" bar docks at the right, bound to the document, large enough to use.
    CContaminantForm& form = app_->GetMainFrame()->GetContaminantForm();
    ASSERT_TRUE(form.IsWindowVisible());
    EXPECT_EQ(form.GetDocument(), doc);
    CRect bar;
    form.GetClientRect(&bar);
    EXPECT_GE(bar.Width(), 220);
    EXPECT_GE(bar.Height(), 250);
    auto text = [&form](UINT id) { return form.GetDlgItem(id)->GetWindowText(); };
    EXPECT_EQ(text(CContaminantForm::IDC_THRESHOLD_TEXT), L"0");
    EXPECT_EQ(text(CContaminantForm::IDC_CONTRAST_TEXT), L"10000");
    EXPECT_FALSE(form.GetDlgItem(CContaminantForm::IDC_CONTRAST)->IsWindowEnabled());

    // The foreign body clicked at zoom 2: a group; the pointer on it selects it and the keys
    // name it; the form's text has the point statistics.
    Command(ID_ZOOM_IN);
    Command(ID_ZOOM_IN);
    Command(ID_ZOOM_IN);
    Command(ID_ZOOM_IN);
    Command(ID_ZOOM_IN);
    ASSERT_FLOAT_EQ(view_->GetZoom(), 2.0f);
    Mouse(WM_MOUSEMOVE, 121, 61);
    Mouse(WM_LBUTTONDOWN, 121, 61, MK_LBUTTON);
    Mouse(WM_LBUTTONUP, 121, 61);
    kqfv::MorphPeakDetector& d = doc->GetDetector();
    ASSERT_EQ(d.Groups().size(), 1u);
    EXPECT_EQ(d.Groups()[0].elements[0].rect, CRect(57, 27, 64, 34));
    Mouse(WM_MOUSEMOVE, 125, 64);
    EXPECT_EQ(d.GetSelectedGroup(), 0);
    EXPECT_EQ(doc->GetContaminantText().rfind("Std dev: ", 0), 0u);
    const std::pair<UINT, const char*> keys[] = {{'A', "a"}, {'1', "a1"}, {VK_BACK, "a"}, {'B', "ab"}};
    for (auto [key, name] : keys) {
        view_->SendMessage(WM_KEYDOWN, key, 1);
        EXPECT_EQ(d.Groups()[0].name, name);
    }
    EXPECT_EQ(text(CContaminantForm::IDC_INFO).rfind(L"Std dev: ", 0), 0u);
    // Automatic detection on, the contrast slider moved to 1000: both bodies (30000 over
    // 5000) are peaks; the clicked one's box only shrinks the clicked element to the common
    // area, the other makes an automatic element of its own. Off again, only the clicked
    // one stays.
    form.GetDlgItem(CContaminantForm::IDC_AUTOMATIC)->SendMessage(BM_SETCHECK, 1);
    form.SendMessage(WM_COMMAND, CContaminantForm::IDC_AUTOMATIC, 0);
    EXPECT_TRUE(form.GetDlgItem(CContaminantForm::IDC_CONTRAST)->IsWindowEnabled());
    CWnd* slider = form.GetDlgItem(CContaminantForm::IDC_CONTRAST);
    slider->SendMessage(TBM_SETPOS, 1, 1000);
    form.SendMessage(WM_HSCROLL, 0, reinterpret_cast<LPARAM>(slider->GetSafeHwnd()));
    EXPECT_EQ(text(CContaminantForm::IDC_CONTRAST_TEXT), L"1000");
    EXPECT_EQ(d.GetContrast(), 1000);
    size_t automaticElements = 0;
    for (const auto& g : d.Groups())
        for (const auto& e : g.elements) automaticElements += e.autoDetected;
    EXPECT_EQ(automaticElements, 1u);
    EXPECT_EQ(d.Groups().size(), 2u);
    form.GetDlgItem(CContaminantForm::IDC_AUTOMATIC)->SendMessage(BM_SETCHECK, 0);
    form.SendMessage(WM_COMMAND, CContaminantForm::IDC_AUTOMATIC, 0);
    ASSERT_EQ(d.Groups().size(), 1u);
    EXPECT_EQ(d.Groups()[0].elements.size(), 1u);
    ui::PumpUntilIdle();
    const QImage shot = ui::test::Render(view_);
    ui::test::SaveGallery(shot, "kqfviewer_contaminant");
    ui::test::SaveGallery(ui::test::Render(app_->GetMainFrame()), "kqfviewer_contaminant_form");
    // The group's dotted frame and its name box in entry 0's colour around (57..64) x 2.
    EXPECT_GT(CountColour(shot.copy(100, 30, 60, 60), qRgb(255, 0x80, 255)), 30);

    // The report beside the image; one that cannot be written is said with its path.
    ASSERT_TRUE(doc->WriteContaminantReport());
    const std::vector<uint8_t> xml = kqfvtest::ReadBytes(dir_ / "a.xml");
    const std::string report(xml.begin(), xml.end());
    EXPECT_NE(report.find("<MPGROUP idx=\"0\" name=\"ab\" l=\"57\" t=\"27\" r=\"64\" b=\"34\" elemCount=\"1\">"),
              std::string::npos);
    std::filesystem::remove(dir_ / "a.xml");
    std::filesystem::create_directory(dir_ / "a.xml");
    kqfvtest::MessageBoxes boxes;
    EXPECT_FALSE(doc->WriteContaminantReport());
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], L"Can't open " + W(dir_ / "a.xml") + L" for writing !");
    std::filesystem::remove(dir_ / "a.xml");
    Command(ID_CONTAMINANT_MODE);
    EXPECT_FALSE(CKQFViewerView::ContaminantMode());
    EXPECT_FALSE(form.IsWindowVisible());
    form.BindDocument(nullptr);  // no document: both values 0
    EXPECT_EQ(text(CContaminantForm::IDC_CONTRAST_TEXT), L"0");
    // A document that closes leaves the form.
    form.BindDocument(doc);
    app_->GetImageTemplate()->RemoveDocument(doc);
    ui::PumpUntilIdle();
    EXPECT_EQ(form.GetDocument(), nullptr);
}

TEST(ObjectInfo, ReasonsAndColours) {
    const std::wstring b = L"\n  \u2219";
    struct Case {
        uint32_t w1, w2;
        std::wstring text;
    } cases[] = {
            {1u << 18, 0, b + L"All Objects Avg Gray Value Sum"},
            {3u << 9, 0, b + L"Gray Value Avg" + b + L"Gray Value Avg"},
            {0, 7u << 29, L""},
            {1, 1u << 24, b + L"Size" + b + L"Weight"},
            {1u << 31, 1, b + L"All Objects Min Left" + b + L"All Objects Max Left"},
    };
    for (const Case& c : cases) EXPECT_EQ(kqfv::FormatRejectReasons(c.w1, c.w2), c.text) << c.w1;
    COLORREF box, text;
    kqfv::EntryColours(14, box, text);  // entry 15: yellow, black text
    EXPECT_EQ(box, RGB(255, 255, 0));
    EXPECT_EQ(text, RGB(0, 0, 0));
    kqfv::EntryColours(-3, box, text);
    EXPECT_EQ(box, RGB(0, 0, 0));
    EXPECT_EQ(text, RGB(255, 255, 255));
    kqfv::EntryColours(15, box, text);  // 15 mod 15 + 1: entry 1, red
    EXPECT_EQ(box, RGB(255, 0, 0));
}

TEST_F(Interaction, TheObjectWindowListsRejectReasons) {
    FileSpec spec;  // objects k at (k, k) .. (k + 5, k + 5), reject words 10 k and 20 k
    spec.overlay = true;
    spec.objects = 2;
    Open(spec);
    Command(ID_SHOW_RESULT);
    ASSERT_EQ(view_->GetLayerMode(), 2);
    CDispInfoToolTip& info = view_->GetObjectInfo();
    Mouse(WM_MOUSEMOVE, 6, 6);  // right and bottom of object 1 belong to it, object 0 ends at 5
    ASSERT_EQ(info.Entries().size(), 1u);
    EXPECT_TRUE(info.IsWindowVisible());
    const std::wstring b = L"\n  \u2219";
    EXPECT_EQ(info.Entries()[0].value,
              L"Operator-ID:    1\nLeft:    1  Top:    1\nRight:    6  Bottom:    6\nReject-Reason: " + b +
                      L"Left" + b + L"Top" + b + L"All Objects Avg Left" + b + L"All Objects Max Right");
    const QImage shot = ui::test::Render(&info);
    ui::test::SaveGallery(shot, "kqfviewer_object_info");
    EXPECT_GT(shot.width(), 100);
    EXPECT_GT(CountColour(shot, qRgb(255, 255, 0x93)), 200);  // the light yellow ground
    Mouse(WM_MOUSEMOVE, 40, 12);
    EXPECT_TRUE(info.IsEmpty());
    EXPECT_FALSE(info.IsWindowVisible());
}

TEST(PaletteForm, TransferCurvePoints) {
    // Levels 26 .. 245, the straight table: at brightness and contrast 50 the diagonal.
    uint8_t levels[220];
    for (int i = 0; i < 220; ++i) levels[i] = uint8_t(i + 26);
    const struct {
        double b, c;
        int w, h, i;
        long x, y;
    } cases[] = {
            {50, 50, 219, 219, 0, 0, 219},    {50, 50, 219, 219, 219, 219, 0},
            {50, 50, 110, 60, 100, 50, 60 - int(100 * 60 / 219.0)},
            {0, 50, 219, 219, 10, 10, 219 - (10 - 219)},  // offset 219: the curve drops off
            {50, 0, 219, 219, 0, 0, 219 - 109},           // gain 0: flat at the middle
            {50, 100, 219, 219, 100, 100, 219 - int((100 - 109.5) * 4 + 109.5)},
    };
    for (const auto& c : cases) {
        const std::vector<POINT> p = kqfv::TransferCurvePoints(levels, c.b, c.c, c.w, c.h);
        ASSERT_EQ(p.size(), 220u);
        EXPECT_EQ(p[size_t(c.i)].x, c.x) << c.b << "/" << c.c << " at " << c.i;
        EXPECT_EQ(p[size_t(c.i)].y, c.y) << c.b << "/" << c.c << " at " << c.i;
    }
    EXPECT_TRUE(kqfv::TransferCurvePoints(levels, 50, 50, 0, 10).empty());
}

TEST_F(Interaction, PaletteFormAppliesToAllDocuments) {
    FileSpec spec;
    Open(spec);
    ASSERT_TRUE(kqfvtest::WriteKqf(dir_ / "b.kqf", spec));
    ASSERT_NE(app_->OpenImage(W(dir_ / "b.kqf")), nullptr);
    ui::PumpUntilIdle();
    auto* second = dynamic_cast<CKQFViewerView*>(app_->GetMainFrame()->GetActiveChildView());
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second, view_);
    // The bar shows from the start; its command hides it and shows it again.
    CPaletteForm& form = app_->GetMainFrame()->GetPaletteForm();
    EXPECT_TRUE(form.IsWindowVisible());
    Command(ID_PALETTE_BAR);
    EXPECT_FALSE(form.IsWindowVisible());
    Command(ID_PALETTE_BAR);
    ASSERT_TRUE(form.IsWindowVisible());
    EXPECT_EQ(form.GetView(), second);
    EXPECT_EQ(form.GetDlgItem(CPaletteForm::IDC_ZOOM)->GetWindowText(), L"1.00");
    auto slide = [&form](UINT id, int position) {
        CWnd* s = form.GetDlgItem(id);
        s->SendMessage(TBM_SETPOS, 1, position);
        form.SendMessage(WM_HSCROLL, 0, reinterpret_cast<LPARAM>(s->GetSafeHwnd()));
        ui::PumpUntilIdle();
    };
    auto check = [&form](UINT id, int on) {
        form.GetDlgItem(id)->SendMessage(BM_SETCHECK, WPARAM(on));
        form.SendMessage(WM_COMMAND, id, 0);
        ui::PumpUntilIdle();
    };
    // Without "Apply to all documents" only the bound view changes.
    slide(CPaletteForm::IDC_BRIGHTNESS, 40);
    EXPECT_EQ(second->GetBrightness(), 40);
    EXPECT_EQ(view_->GetBrightness(), 50);
    // The frame shows the bound view's curve at the new brightness.
    {
        const CTransferCurveFrame& curve = form.GetCurveFrame();
        CRect r;
        curve.GetClientRect(&r);
        ASSERT_GT(r.Height(), 10);
        EXPECT_EQ(curve.points.size(), 220u);
        const auto expected = kqfv::TransferCurvePoints(second->GetDisplayBitmap()->GetLevelTable(),
                                                        40, 50, r.Width(), r.Height());
        EXPECT_TRUE(std::equal(curve.points.begin(), curve.points.end(), expected.begin(),
                               [](POINT a, POINT b) { return a.x == b.x && a.y == b.y; }));
        const QImage img = ui::test::Render(const_cast<CTransferCurveFrame*>(&curve));
        int dark = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) dark += qGray(img.pixel(x, y)) < 100;
        EXPECT_GT(dark, r.Width() / 2);
    }
    // On: every other document takes all of the bound view's settings, then each change.
    check(CPaletteForm::IDC_APPLY_ALL, 1);
    EXPECT_EQ(view_->GetBrightness(), 40);
    slide(CPaletteForm::IDC_BRIGHTNESS, 70);
    check(CPaletteForm::IDC_LINEAR + 1, 1);  // Log
    EXPECT_EQ(second->GetBrightness(), 70);
    EXPECT_EQ(view_->GetBrightness(), 70);
    EXPECT_EQ(view_->GetFunctionType(), 1);
    EXPECT_EQ(form.GetDlgItem(CPaletteForm::IDC_BRIGHTNESS_TEXT)->GetWindowText(), L" 70");
    ui::test::SaveGallery(ui::test::Render(app_->GetMainFrame()), "kqfviewer_palette_form");
    // An auto range of the bound view reaches the form's fields and, through it, the others.
    second->SetAutoRangeType(kqfv::AUTO_RANGE_STRETCH);
    second->SendMessage(WM_COMMAND, ID_AUTO_RANGE);
    ui::PumpUntilIdle();
    ASSERT_GT(second->GetLow(), 1000);
    EXPECT_NEAR(std::stod(form.GetDlgItem(CPaletteForm::IDC_FROM)->GetWindowText()),
                second->GetLow(), 0.5);
    EXPECT_NEAR(std::stod(form.GetDlgItem(CPaletteForm::IDC_TO)->GetWindowText()),
                second->GetHigh(), 0.5);
    EXPECT_EQ(view_->GetLow(), second->GetLow());
    EXPECT_EQ(view_->GetHigh(), second->GetHigh());
    // Off: the others keep what they have; later changes reach the bound view only.
    check(CPaletteForm::IDC_APPLY_ALL, 0);
    EXPECT_EQ(view_->GetBrightness(), 70);
    slide(CPaletteForm::IDC_BRIGHTNESS, 30);
    form.SendMessage(WM_COMMAND, CPaletteForm::IDC_CONTRAST_50, 0);
    slide(CPaletteForm::IDC_CONTRAST, 80);
    form.SendMessage(WM_COMMAND, CPaletteForm::IDC_CONTRAST_50, 0);  // "|": back to 50
    EXPECT_EQ(second->GetBrightness(), 30);
    EXPECT_EQ(second->GetContrast(), 50);
    EXPECT_EQ(view_->GetBrightness(), 70);
    // The view that goes leaves the form.
    app_->GetImageTemplate()->RemoveDocument(second->GetDocument());
    ui::PumpUntilIdle();
    EXPECT_NE(form.GetView(), second);
}

TEST_F(Interaction, CompositionAnalyzationRunsTheLibrarysDialogAtLevelTwo) {
    Open(FileSpec{});
    auto enabled = [this] {
        CCmdUI ui;
        ui.m_nID = ID_COMPOSITION_ANALYSIS;
        app_->GetMainFrame()->UpdateCommandUI(&ui, false);
        return ui.m_enabled;
    };
    EXPECT_FALSE(enabled());
    CKQFViewerView::UserLevel() = 2;
    EXPECT_TRUE(enabled());
    std::wstring caption;
    ui::test::SetModalHandler([&caption](CWnd* w) {
        caption = w->GetWindowText();
        if (auto* d = dynamic_cast<CDialog*>(w)) d->EndDialog(IDCANCEL);
    });
    Command(ID_COMPOSITION_ANALYSIS);
    EXPECT_EQ(caption, L"Select KQF-Files");
}
