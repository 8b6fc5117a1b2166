// The diagram editor window offscreen: scroll ranges at a zoom, the grid as painted, snapping,
// bounds, keyboard nudges, and mouse drags with their undo snapshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "gui/editor/SelectProductPhotoDlg.h"
#include "gui/editor/Tooltip.h"
#include "gui/editor/diagram/DiagramEditor.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/ui/UiTest.h"

namespace fs = std::filesystem;

namespace {

class DiagramEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        ASSERT_TRUE(host_.CreateEx(0, L"Host", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1000, 700), nullptr, 0));
    }
    void Open(CSize paper, CRect rect = CRect(0, 0, 1000, 700)) {
        container_.SetPaperSize(paper);
        ASSERT_TRUE(editor_.Create(WS_CHILD | WS_VISIBLE, rect, &host_, &container_));
    }
    void TearDown() override {
        editor_.DestroyWindow();
        host_.DestroyWindow();
        ui::PumpUntilIdle();
    }
    CDiagramEntity* Box(int l, int t, int r, int b) {
        auto* e = new CDiagramEntity;
        e->SetRect(l, t, r, b);
        container_.Add(e);
        return e;
    }
    CWnd host_;
    CDiagramEntityContainer container_;
    CDiagramEditor editor_;
};

}  // namespace

TEST_F(DiagramEditorTest, ScrollRangesFollowTheZoomAndTheZoomStaysPositive) {
    Open(CSize(800, 600));
    editor_.SetZoom(1.5);
    int lo = -1, hi = -1;
    editor_.GetScrollRange(SB_HORZ, &lo, &hi);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1200);
    editor_.GetScrollRange(SB_VERT, &lo, &hi);
    EXPECT_EQ(hi, 900);
    editor_.SetZoom(1.0);
    editor_.GetScrollRange(SB_HORZ, &lo, &hi);
    EXPECT_EQ(hi, 0);  // the paper fits

    editor_.SetZoomMin(0);
    editor_.SetZoom(0);
    EXPECT_GT(editor_.GetZoom(), 0);
    EXPECT_EQ(editor_.ClientToPaper(CPoint(10, 10)).x, 1000);
}

TEST_F(DiagramEditorTest, WheelScrollsOrZooms) {
    Open(CSize(800, 600));
    struct Turn {
        int mode;
        double zoom;
        int from, delta;  // vertical position before, the wheel's turn
        int to;
        double zoomAfter;
    };
    const Turn turns[] = {
            // 900 paper pixels in a window of 700: positions 0 to 201
            {WHEEL_SCROLLS, 1.5, 150, 120, 30, 1.5},  // a notch away scrolls up
            {WHEEL_SCROLLS, 1.5, 60, -120, 180, 1.5},
            {WHEEL_SCROLLS, 1.5, 60, 120, 0, 1.5},
            {WHEEL_SCROLLS, 1.5, 150, -240, 201, 1.5},
            {WHEEL_SCROLLS, 1.0, 0, -120, 0, 1.0},    // the paper fits: nothing to scroll
            {WHEEL_ZOOMS, 1.5, 0, -120, 0, 1.51},     // towards the user zooms in
            {WHEEL_ZOOMS, 1.5, 0, 120, 0, 1.49},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.from + t.delta);
        editor_.SetWheelMode(t.mode);
        editor_.SetZoom(t.zoom);
        editor_.SetScrollPos(SB_VERT, t.from);
        editor_.SendMessage(WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(t.delta))) << 16, 0);
        EXPECT_EQ(editor_.GetScrollPos(SB_VERT), t.to);
        EXPECT_NEAR(editor_.GetZoom(), t.zoomAfter, 1e-9);
    }
}

TEST_F(DiagramEditorTest, GridLinesAndSnapping) {
    Open(CSize(20, 20), CRect(0, 0, 60, 60));
    editor_.SetGridColor(RGB(255, 0, 0));
    const QImage image = ui::test::Render(&editor_);
    ui::test::SaveGallery(image, "diagram-grid");
    for (int x : {0, 8, 16}) EXPECT_EQ(image.pixel(x, 4) & 0xFFFFFF, 0xFF0000u) << x;
    for (int x : {4, 12, 19}) EXPECT_EQ(image.pixel(x, 4) & 0xFFFFFF, 0xFFFFFFu) << x;
    EXPECT_NE(image.pixel(30, 4) & 0xFFFFFF, 0xFFFFFFu);  // outside the paper

    EXPECT_EQ(editor_.SnapX(13), 16);
    EXPECT_EQ(editor_.SnapX(11), 8);
    EXPECT_EQ(editor_.SnapX(12), 16);
}

TEST_F(DiagramEditorTest, BoundsAndKeyboardSteps) {
    Open(CSize(800, 600));
    CDiagramEntity* e = Box(3, 10, 50, 40);
    e->Select(true);
    editor_.SetRestraints(BOUNDS_PAPER);
    double dx = -10, dy = 0;
    editor_.AdjustOffsetToBounds(dx, dy);
    EXPECT_DOUBLE_EQ(dx, -3);

    struct Step { double zoom; bool snap; int moved; } steps[] = {{4, false, 1}, {0.5, false, 2}, {1, true, 8}};
    for (const Step& s : steps) {
        e->SetRect(96, 96, 144, 136);  // on the grid
        editor_.SetZoom(s.zoom);
        editor_.SetSnapToGrid(s.snap);
        editor_.OnKeyDown(VK_RIGHT, false, false);
        EXPECT_DOUBLE_EQ(e->GetLeft(), 96 + s.moved) << s.zoom;
        EXPECT_DOUBLE_EQ(e->GetRight(), 144 + s.moved) << s.zoom;
    }
    const int undo = container_.GetUndoCount();
    editor_.SetKeyboardInterface(0);
    editor_.OnKeyDown(VK_RIGHT, false, false);
    EXPECT_EQ(container_.GetUndoCount(), undo);
}

TEST_F(DiagramEditorTest, DragsMoveWithOneSnapshotAndBandsSelect) {
    Open(CSize(800, 600));
    CDiagramEntity* a = Box(100, 100, 200, 150);
    CDiagramEntity* b = Box(300, 100, 400, 150);
    editor_.OnLButtonDown(0, CPoint(150, 120));
    editor_.OnLButtonUp(0, CPoint(150, 120));
    EXPECT_EQ(container_.GetUndoCount(), 0);  // a click pushes nothing
    EXPECT_TRUE(a->IsSelected());

    editor_.OnLButtonDown(0, CPoint(150, 120));
    editor_.OnMouseMove(0, CPoint(160, 130));
    editor_.OnMouseMove(0, CPoint(170, 140));
    editor_.OnLButtonUp(0, CPoint(170, 140));
    EXPECT_EQ(container_.GetUndoCount(), 1);
    EXPECT_DOUBLE_EQ(a->GetLeft(), 120);
    EXPECT_DOUBLE_EQ(a->GetTop(), 120);

    // A band from right to left over both.
    editor_.OnLButtonDown(0, CPoint(500, 300));
    editor_.OnMouseMove(0, CPoint(50, 90));
    editor_.OnLButtonUp(0, CPoint(50, 90));
    EXPECT_TRUE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    editor_.Undo();
    EXPECT_DOUBLE_EQ(container_.GetAt(0)->GetLeft(), 100);
}

TEST_F(DiagramEditorTest, PortTipKeepsItsPlaceAndPhotosOfferOnlyPictures) {
    Tooltip tip;
    ASSERT_TRUE(tip.Create(&host_));
    tip.Show(CPoint(100, 120), L"GreaterThan Input Image");
    CRect r, client;
    tip.GetWindowRect(&r);
    tip.GetClientRect(&client);
    EXPECT_GT(tip.TextSize().cx, 0);
    // The tip's own area; the thin border lies around it.
    EXPECT_EQ(client.Width(), tip.TextSize().cx + 10);
    EXPECT_EQ(client.Height(), tip.TextSize().cy);
    EXPECT_EQ(r.TopLeft(), CPoint(100, 120));
    tip.Show(CPoint(100, 120), L"Other");
    EXPECT_EQ(tip.Text(), L"GreaterThan Input Image");
    tip.DestroyWindow();

    const fs::path photos = edtest::Folder("Photos");
    for (const char* name : {"a.jpg", "b.PNG", "c.tif", "d.bmp"}) std::ofstream(photos / name) << "x";
    fs::create_directory(photos / "e.gif");
    SelectProductPhotoDlg dialog(edtest::Sys(photos), &host_);
    std::vector<std::wstring> offered;
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<SelectProductPhotoDlg*>(w);
        if (!d) return;
        for (int i = 0; i < d->Files().GetCount(); ++i) offered.push_back(d->Files().GetText(i));
        d->Files().SetCurSel(1);
        d->SendMessage(WM_COMMAND, MAKELPARAM(SelectProductPhotoDlg::IDC_FILES, LBN_SELCHANGE),
                       LPARAM(d->Files().m_hWnd));
        d->EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"a.jpg", L"b.PNG", L"d.bmp"}));
    EXPECT_EQ(dialog.ChosenFile(), L"b.PNG");
}
