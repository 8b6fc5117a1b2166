// The diagram editor window offscreen: scroll ranges at a zoom, the grid as painted, snapping,
// bounds, keyboard nudges, and mouse drags with their undo snapshots.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <vector>

#include "gui/editor/SelectProductPhotoDlg.h"
#include "gui/editor/Tooltip.h"
#include "gui/editor/diagram/DiagramEditor.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace fs = std::filesystem;

namespace {

// Each test starts with only the 1000 by 700 host window; Open then creates the editor, so a test
// can choose the paper size and window rectangle first. Members are destroyed in reverse order, so
// editor_ goes before the container it was given a pointer to.
class DiagramEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        ASSERT_TRUE(host_.CreateEx(0, L"Host", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1000, 700), nullptr, 0));
    }
    // The paper size goes into the container before the editor is created on it, so the first
    // layout already sees the right size. The default rectangle fills the host, and client
    // coordinates in most tests rely on that.
    void Open(CSize paper, CRect rect = CRect(0, 0, 1000, 700)) {
        container_.SetPaperSize(paper);
        ASSERT_TRUE(editor_.Create(WS_CHILD | WS_VISIBLE, rect, &host_, &container_));
    }
    // The child window goes before its parent, and the pump then drains messages still queued so
    // that none reach the next test's windows.
    void TearDown() override {
        editor_.DestroyWindow();
        host_.DestroyWindow();
        ui::PumpUntilIdle();
    }
    // Adds a new entity on top of the container's order and returns a plain pointer that tests
    // never delete. After an Undo, fetch entities again with GetAt instead of using this pointer.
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
    // 800 x 1.5 = 1200 and 600 x 1.5 = 900, both larger than the 1000 by 700 window, so both
    // directions have a range.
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

    // Even with the lower limit set to zero, a zoom of zero must not be taken over, since
    // ClientToPaper divides by it. The expected 1000 for client 10 shows a zoom of 0.01 in effect.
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
    // One notch of 120 moves the view 120 pixels against its sign: 150 - 120 = 30 and 60 + 120 =
    // 180. Results are clamped, so 60 - 120 ends at 0 and 150 + 240 at 201. The last position is
    // 900 - 700 + 1 because the range includes its upper end.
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
        // The zoom comes before the position because the scroll range follows from it; in the
        // other order the starting position could be clamped to the range of the previous case.
        editor_.SetZoom(t.zoom);
        editor_.SetScrollPos(SB_VERT, t.from);
        // The turn is a signed value in the high word. Going through int16_t and uint16_t turns
        // -120 into 0xFF88, without sign bits spilling above that word.
        editor_.SendMessage(WM_MOUSEWHEEL, WPARAM(uint16_t(int16_t(t.delta))) << 16, 0);
        EXPECT_EQ(editor_.GetScrollPos(SB_VERT), t.to);
        // One notch changes the zoom by 0.01, which binary floating point cannot hold exactly,
        // hence the tolerance.
        EXPECT_NEAR(editor_.GetZoom(), t.zoomAfter, 1e-9);
    }
}

TEST_F(DiagramEditorTest, GridLinesAndSnapping) {
    Open(CSize(20, 20), CRect(0, 0, 60, 60));
    editor_.SetGridColor(RGB(255, 0, 0));
    const QImage image = ui::test::Render(&editor_);
    ui::test::SaveGallery(image, "diagram-grid");
    // Row 4 lies between the horizontal lines at 0 and 8, so red here can only come from vertical
    // lines, 8 apart. The mask drops the alpha byte.
    for (int x : {0, 8, 16}) EXPECT_EQ(image.pixel(x, 4) & 0xFFFFFF, 0xFF0000u) << x;
    for (int x : {4, 12, 19}) EXPECT_EQ(image.pixel(x, 4) & 0xFFFFFF, 0xFFFFFFu) << x;
    EXPECT_NE(image.pixel(30, 4) & 0xFFFFFF, 0xFFFFFFu);  // outside the paper

    // Snapping goes to the nearest multiple of 8: 13 is closer to 16, 11 is closer to 8, and 12,
    // exactly halfway, goes up.
    EXPECT_EQ(editor_.SnapX(13), 16);
    EXPECT_EQ(editor_.SnapX(11), 8);
    EXPECT_EQ(editor_.SnapX(12), 16);
}

TEST_F(DiagramEditorTest, BoundsAndKeyboardSteps) {
    Open(CSize(800, 600));
    CDiagramEntity* e = Box(3, 10, 50, 40);
    e->Select(true);
    // The box starts at 3, so a shift of -10 would put its left edge at -7. The call shortens the
    // offset in place to -3, which stops the edge at 0.
    editor_.SetRestraints(BOUNDS_PAPER);
    double dx = -10, dy = 0;
    editor_.AdjustOffsetToBounds(dx, dy);
    EXPECT_DOUBLE_EQ(dx, -3);

    // Without snapping, a key press moves one screen pixel but at least one paper unit: at zoom
    // 0.5 a pixel is 2 units, while at zoom 4 the quarter unit is raised to 1. With snapping, the
    // step is the grid size of 8.
    struct Step { double zoom; bool snap; int moved; } steps[] = {{4, false, 1}, {0.5, false, 2}, {1, true, 8}};
    for (const Step& s : steps) {
        // Every case starts from the same place. All four sides are multiples of 8, so the
        // snapping case moves by exactly one grid step with no correction mixed in.
        e->SetRect(96, 96, 144, 136);  // on the grid
        editor_.SetZoom(s.zoom);
        editor_.SetSnapToGrid(s.snap);
        editor_.OnKeyDown(VK_RIGHT, false, false);
        EXPECT_DOUBLE_EQ(e->GetLeft(), 96 + s.moved) << s.zoom;
        EXPECT_DOUBLE_EQ(e->GetRight(), 144 + s.moved) << s.zoom;
    }
    // The undo count serves as the probe: with every keyboard function switched off, the arrow key
    // must not even take a snapshot.
    const int undo = container_.GetUndoCount();
    editor_.SetKeyboardInterface(0);
    editor_.OnKeyDown(VK_RIGHT, false, false);
    EXPECT_EQ(container_.GetUndoCount(), undo);
}

TEST_F(DiagramEditorTest, DragsMoveWithOneSnapshotAndBandsSelect) {
    Open(CSize(800, 600));
    CDiagramEntity* a = Box(100, 100, 200, 150);
    CDiagramEntity* b = Box(300, 100, 400, 150);
    // Press and release at one point select the box without moving it, so the snapshot cannot be
    // taken on the press itself.
    editor_.OnLButtonDown(0, CPoint(150, 120));
    editor_.OnLButtonUp(0, CPoint(150, 120));
    EXPECT_EQ(container_.GetUndoCount(), 0);  // a click pushes nothing
    EXPECT_TRUE(a->IsSelected());

    // Two moves belong to one drag and share one snapshot. The total offset is (20, 20), which
    // takes the left and top from 100 to 120.
    editor_.OnLButtonDown(0, CPoint(150, 120));
    editor_.OnMouseMove(0, CPoint(160, 130));
    editor_.OnMouseMove(0, CPoint(170, 140));
    editor_.OnLButtonUp(0, CPoint(170, 140));
    EXPECT_EQ(container_.GetUndoCount(), 1);
    EXPECT_DOUBLE_EQ(a->GetLeft(), 120);
    EXPECT_DOUBLE_EQ(a->GetTop(), 120);

    // A band from right to left over both.
    editor_.OnLButtonDown(0, CPoint(500, 300));
    // The band runs from (500, 300) to (50, 90), so its corners arrive in reverse order and must
    // be sorted before they are compared with the boxes.
    editor_.OnMouseMove(0, CPoint(50, 90));
    editor_.OnLButtonUp(0, CPoint(50, 90));
    EXPECT_TRUE(a->IsSelected());
    EXPECT_TRUE(b->IsSelected());
    // One undo brings back the position before the drag, which also shows that the band selection
    // pushed no snapshot of its own. The entity is read through GetAt because undo may have
    // replaced the object behind the old pointer.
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
    // A second Show at the same point while the tip is up leaves the first text in place.
    tip.Show(CPoint(100, 120), L"Other");
    EXPECT_EQ(tip.Text(), L"GreaterThan Input Image");
    tip.DestroyWindow();

    const fs::path photos = edtest::Folder("Photos");
    // All files hold the same single byte, so the expected list can come only from their names.
    // The upper-case extension must count, and .tif must not.
    for (const char* name : {"a.jpg", "b.PNG", "c.tif", "d.bmp"}) std::ofstream(photos / name) << "x";
    // A folder with a picture's extension, which must stay out of the list.
    fs::create_directory(photos / "e.gif");
    SelectProductPhotoDlg dialog(edtest::Sys(photos), &host_);
    std::vector<std::wstring> offered;
    // DoModal blocks until the dialog ends, so the handler has to be installed beforehand; it
    // reads the list and makes the choice while the dialog's controls still exist.
    ui::test::SetModalHandler([&](CWnd* w) {
        auto* d = dynamic_cast<SelectProductPhotoDlg*>(w);
        if (!d) return;
        for (int i = 0; i < d->Files().GetCount(); ++i) offered.push_back(d->Files().GetText(i));
        // Setting the selection from code sends no notification, so the test sends LBN_SELCHANGE
        // itself to let the dialog take note of the choice. Index 1 is b.PNG.
        d->Files().SetCurSel(1);
        d->SendMessage(WM_COMMAND, MAKELPARAM(SelectProductPhotoDlg::IDC_FILES, LBN_SELCHANGE),
                       LPARAM(d->Files().m_hWnd));
        d->EndDialog(IDOK);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // The handler captures locals by reference and must not outlive them.
    ui::test::SetModalHandler(nullptr);
    EXPECT_EQ(offered, (std::vector<std::wstring>{L"a.jpg", L"b.PNG", L"d.bmp"}));
    EXPECT_EQ(dialog.ChosenFile(), L"b.PNG");
}

namespace {

// Moves the system pointer to a client position of the window. GetCursorForPosition takes no point
// and reads the pointer instead, so tests must call this first. The point is passed by value, so
// the conversion does not touch the caller's copy.
void PointerAt(CWnd& wnd, CPoint client) {
    wnd.ClientToScreen(&client);
    SetCursorPos(client.x, client.y);
}

}  // namespace

TEST_F(DiagramEditorTest, MiddleButtonPansTowardsThePointerUntilAnyInput) {
    Open(CSize(3000, 2000));
    // Grid lines could otherwise cross the pixels of the marker probed below.
    editor_.ShowGrid(false);
    const CPoint origin(500, 350);
    editor_.SendMessage(WM_MBUTTONDOWN, 0, MAKELPARAM(origin.x, origin.y));
    ASSERT_TRUE(editor_.IsPanning());
    const QImage marker = ui::test::Render(&editor_);
    EXPECT_EQ(marker.pixel(origin.x, origin.y) & 0xFFFFFF, 0xC0C0C0u);      // the inner dot
    EXPECT_EQ(marker.pixel(origin.x + 10, origin.y) & 0xFFFFFF, 0xFFFFFFu);  // the white ring
    EXPECT_NE(marker.pixel(origin.x + 15, origin.y) & 0xFFFFFF, 0xFFFFFFu);  // its grey rim

    struct Aim { int dx, dy; UINT cursor; };
    // Each axis counts only once the pointer is far enough from the origin: 40 pixels count, 10 do
    // not. So (40, 10) gives the horizontal cursor and (40, 40) the diagonal one. Y grows
    // downwards, which is why (40, 40) points to the lower right.
    const Aim aims[] = {{40, 40, ui::IDC_SIZENWSE}, {40, -40, ui::IDC_SIZENESW}, {40, 10, ui::IDC_SIZEWE},
                        {-40, 40, ui::IDC_SIZENESW}, {-40, -40, ui::IDC_SIZENWSE}, {-40, 0, ui::IDC_SIZEWE},
                        {10, -40, ui::IDC_SIZENS}, {0, 40, ui::IDC_SIZENS}};
    for (const Aim& a : aims) {
        PointerAt(editor_, CPoint(origin.x + a.dx, origin.y + a.dy));
        EXPECT_EQ(editor_.GetCursorForPosition(), int(a.cursor)) << a.dx << "," << a.dy;
    }
    // Each tick moves by a sixteenth of the pointer's offset: 10 across, 5 down.
    PointerAt(editor_, CPoint(origin.x + 160, origin.y + 80));
    // An advance of 50 makes five ticks: 5 x 10 = 50 across and 5 x 5 = 25 down. The exact values
    // hold because the clock was not advanced earlier in the test.
    ui::test::AdvanceClock(50);
    EXPECT_EQ(editor_.GetScrollPos(SB_HORZ), 50);
    EXPECT_EQ(editor_.GetScrollPos(SB_VERT), 25);

    // Every kind of input must end the panning, including a second middle press and the loss of
    // focus. The left press is paired with its release so that no drag is left open for the next
    // case.
    const std::function<void()> stops[] = {
            [&] { editor_.SendMessage(WM_MBUTTONDOWN, 0, MAKELPARAM(10, 10)); },
            [&] {
                editor_.SendMessage(WM_LBUTTONDOWN, 0, MAKELPARAM(10, 10));
                editor_.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
            },
            [&] { editor_.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(10, 10)); },
            [&] { editor_.SendMessage(WM_KEYDOWN, VK_SHIFT, 0); },
            [&] { host_.SetFocus(); },
    };
    int n = 0;
    for (const auto& stop : stops) {
        SCOPED_TRACE(n++);
        // The editor needs the focus before each case, or moving it to the host would be no change
        // and would stop nothing.
        editor_.SetFocus();
        // The first case uses the panning already running; later ones start it again. A middle
        // press during panning would end it, hence the check.
        if (!editor_.IsPanning()) editor_.SendMessage(WM_MBUTTONDOWN, 0, MAKELPARAM(origin.x, origin.y));
        ASSERT_TRUE(editor_.IsPanning());
        stop();
        EXPECT_FALSE(editor_.IsPanning());
        // The pointer is still away from the origin, so a timer left running would shift the view
        // in the next three ticks. An unchanged position shows that the ticks have stopped too.
        const CPoint scrolled(editor_.GetScrollPos(SB_HORZ), editor_.GetScrollPos(SB_VERT));
        ui::test::AdvanceClock(30);
        EXPECT_EQ(CPoint(editor_.GetScrollPos(SB_HORZ), editor_.GetScrollPos(SB_VERT)), scrolled);
    }
}

TEST_F(DiagramEditorTest, CursorsShowHandlesThePlacingCrossAndThePaperEdges) {
    Open(CSize(800, 600));
    CDiagramEntity* e = Box(100, 100, 200, 150);
    struct Spot { CPoint at; bool selected; UINT cursor; };
    // Handles exist only on a selected box: the corner (200, 150) gives a sizing cursor when
    // selected and none when not. Zero means the editor has no cursor of its own for the place.
    const Spot spots[] = {{{200, 150}, true, ui::IDC_SIZENWSE}, {{200, 125}, true, ui::IDC_SIZEWE},
                          {{100, 150}, true, ui::IDC_SIZENESW}, {{150, 100}, true, ui::IDC_SIZENS},
                          {{150, 125}, true, 0},  // the body: the window's own pointer
                          {{200, 150}, false, 0}};
    for (const Spot& s : spots) {
        e->Select(s.selected);
        PointerAt(editor_, s.at);
        EXPECT_EQ(editor_.GetCursorForPosition(), int(s.cursor)) << s.at.x << "," << s.at.y;
        // The message returns 1 when the editor has set a cursor and 0 when the default handling
        // should choose one.
        EXPECT_EQ(editor_.SendMessage(WM_SETCURSOR, 0, 0), s.cursor ? 1 : 0);
    }
    editor_.StartPlacing(new CDiagramEntity);
    EXPECT_EQ(editor_.GetCursorForPosition(), int(ui::IDC_CROSS));
    // Ends the placing, so that the press below is not taken as the start of a new entity.
    editor_.StartPlacing(nullptr);

    // A press near the bottom right corner grabs the paper; the drag resizes it within the
    // margins around the entities.
    e->Select(false);
    // Both settings come before the press: the first lets the paper be grabbed at all, the second
    // sets how far the drag may shrink it.
    editor_.SetPaperResizable(true);
    editor_.SetRestraints(BOUNDS_MARGINS);
    editor_.OnLButtonDown(0, CPoint(799, 599));
    EXPECT_TRUE(editor_.IsPaperSelected());
    EXPECT_EQ(editor_.GetInteractMode(), MODE_PAPER_RESIZING);
    // Once grabbed, the paper shows sizing cursors on its edges as an entity does. The selected
    // field of Spot plays no part in this loop.
    const Spot edges[] = {{{800, 600}, false, ui::IDC_SIZENWSE}, {{800, 300}, false, ui::IDC_SIZEWE},
                          {{400, 600}, false, ui::IDC_SIZENS}, {{0, 600}, false, ui::IDC_SIZENESW}};
    for (const Spot& s : edges) {
        PointerAt(editor_, s.at);
        EXPECT_EQ(editor_.GetCursorForPosition(), int(s.cursor)) << s.at.x << "," << s.at.y;
    }
    editor_.OnMouseMove(MK_LBUTTON, CPoint(900, 650));
    EXPECT_EQ(editor_.GetPaperSize(), CSize(900, 650));
    // The pointer goes far inside the box, but the paper stops at the box's right and bottom edges
    // plus margins of 8 and 16, giving 208 by 166.
    editor_.OnMouseMove(MK_LBUTTON, CPoint(5, 5));
    EXPECT_EQ(editor_.GetPaperSize(), CSize(200 + 8, 150 + 16));
    editor_.OnLButtonUp(0, CPoint(5, 5));
    EXPECT_TRUE(container_.IsModified());
}

TEST_F(DiagramEditorTest, DragsBeyondTheWindowScrollTheView) {
    Open(CSize(3000, 2000));
    CDiagramEntity* e = Box(100, 100, 200, 150);
    editor_.OnLButtonDown(0, CPoint(150, 120));
    // The pointer is 10 pixels past the right edge of the 1000-pixel window, and the move scrolls
    // the view by 20.
    editor_.OnMouseMove(MK_LBUTTON, CPoint(1010, 120));
    EXPECT_EQ(editor_.GetScrollPos(SB_HORZ), 20);
    editor_.OnLButtonUp(0, CPoint(1010, 120));
    // 100 + (1010 - 150) = 960: the offset was measured before the view scrolled, and the release
    // adds no further movement.
    EXPECT_DOUBLE_EQ(e->GetLeft(), 960);

    // A band dragged above the window: its first corner stays on the paper point it began at.
    CDiagramEntity* f = Box(620, 485, 640, 495);
    editor_.SetScrollPos(SB_HORZ, 0);
    editor_.SetScrollPos(SB_VERT, 100);
    // With the view at 100, this press lies at paper y 500. Scrolling to 80 would put the same
    // client point at 480 and miss the box at 485 to 495, so selecting f proves that the corner is
    // kept in paper coordinates. The first box lies right of the band, from 960.
    editor_.OnLButtonDown(0, CPoint(600, 400));
    editor_.OnMouseMove(MK_LBUTTON, CPoint(700, -5));
    EXPECT_EQ(editor_.GetScrollPos(SB_VERT), 80);
    editor_.OnLButtonUp(0, CPoint(700, -5));
    EXPECT_TRUE(f->IsSelected());
    EXPECT_FALSE(e->IsSelected());
}

TEST_F(DiagramEditorTest, PaperMenuOffersWhatTheSelectionAllows) {
    Open(CSize(800, 600));
    CDiagramEntity* a = Box(100, 100, 200, 150);
    CDiagramEntity* b = Box(300, 100, 400, 150);
    a->Select(true);
    std::vector<std::pair<std::wstring, bool>> shown;
    UINT answer = 0;
    // Stands in for the user: it records every entry with its enabled state and returns the
    // command in answer. Both are captured by reference, so a new answer can be set before each
    // click.
    ui::test::SetMenuHandler([&](const CMenu& menu) {
        shown.clear();
        for (const CMenu::Item& item : menu.Items())
            if (!(item.flags & MF_SEPARATOR)) shown.emplace_back(item.text, !(item.flags & MF_GRAYED));
        return answer;
    });
    answer = ID_EDIT_COPY;
    editor_.SendMessage(WM_RBUTTONDOWN, 0, MAKELPARAM(600, 400));
    editor_.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(600, 400));
    // The menu's command is only carried out once the queued messages have run, so the checks must
    // wait for this.
    ui::PumpUntilIdle();
    using Shown = std::vector<std::pair<std::wstring, bool>>;
    // One selected box allows cutting and copying. Paste is off because nothing has been copied
    // yet, and grouping needs more than one box.
    EXPECT_EQ(shown, (Shown{{L"Cut", true}, {L"Copy", true}, {L"Paste", false}, {L"Group", false},
                            {L"Ungroup", false}}));
    answer = ID_EDIT_PASTE;
    editor_.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(600, 400));
    ui::PumpUntilIdle();
    EXPECT_TRUE(shown[2].second);
    ASSERT_EQ(container_.GetSize(), 3);

    a->Select(true);
    b->Select(true);
    // The pasted copy at index 2 comes in selected; it is deselected so that only the first two
    // boxes form the group.
    container_.GetAt(2)->Select(false);
    answer = ID_EDIT_GROUP;
    editor_.SendMessage(WM_RBUTTONUP, 0, MAKELPARAM(600, 400));
    ui::PumpUntilIdle();
    // Removed before the locals it refers to go out of scope; shown still holds the last menu.
    ui::test::SetMenuHandler(nullptr);
    EXPECT_TRUE(shown[3].second);
    EXPECT_NE(a->GetGroup(), 0);
    EXPECT_EQ(a->GetGroup(), b->GetGroup());
}

// Alignment takes the edge or the size of the selected box with the highest index; every box
// keeps its own size or place; one undo puts all back. Fewer than two selected: nothing.
TEST_F(DiagramEditorTest, AlignmentFollowsTheLastSelectedBox) {
    Open(CSize(800, 600));
    CDiagramEntity* a = Box(10, 20, 60, 50);    // 50 x 30
    CDiagramEntity* b = Box(100, 200, 180, 260);  // 80 x 60
    CDiagramEntity* c = Box(300, 30, 340, 70);  // 40 x 40, the reference
    struct Case {
        const char* name;
        void (CDiagramEditor::*align)();
        CRect a, b, c;
    };
    // The reference is c. For "right", its edge 340 less the widths 50 and 80 gives lefts of 290
    // and 260. For "bottom", its edge 70 less the heights 30 and 60 gives tops of 40 and 10. For
    // "same size", the top left corners stay and both boxes become 40 by 40.
    const Case cases[] = {
            {"left", &CDiagramEditor::LeftAlignSelected, {300, 20, 350, 50}, {300, 200, 380, 260},
             {300, 30, 340, 70}},
            {"right", &CDiagramEditor::RightAlignSelected, {290, 20, 340, 50}, {260, 200, 340, 260},
             {300, 30, 340, 70}},
            {"top", &CDiagramEditor::TopAlignSelected, {10, 30, 60, 60}, {100, 30, 180, 90},
             {300, 30, 340, 70}},
            {"bottom", &CDiagramEditor::BottomAlignSelected, {10, 40, 60, 70}, {100, 10, 180, 70},
             {300, 30, 340, 70}},
            {"same size", &CDiagramEditor::MakeSameSizeSelected, {10, 20, 50, 60},
             {100, 200, 140, 240}, {300, 30, 340, 70}},
    };
    for (const Case& k : cases) {
        editor_.SelectAll();
        // Cleared on every pass, since adding boxes and undoing also mark the diagram as modified;
        // the flag checked below can then only come from the alignment.
        container_.SetModified(false);
        (editor_.*k.align)();
        EXPECT_EQ(a->GetRect(), k.a) << k.name;
        EXPECT_EQ(b->GetRect(), k.b) << k.name;
        EXPECT_EQ(c->GetRect(), k.c) << k.name;
        EXPECT_TRUE(editor_.IsModified()) << k.name;
        editor_.Undo();
        ASSERT_EQ(container_.GetSize(), 3) << k.name;
        // Undo restores the boxes from a snapshot, so the pointers are fetched again before the
        // next pass uses them.
        a = container_.GetAt(0), b = container_.GetAt(1), c = container_.GetAt(2);
        EXPECT_EQ(a->GetRect(), CRect(10, 20, 60, 50)) << k.name;
    }
    editor_.UnselectAll();
    a->Select(true);
    editor_.LeftAlignSelected();
    EXPECT_EQ(a->GetRect(), CRect(10, 20, 60, 50));
}

// Zoom to fit: the diagram with the handle border fills the smaller side; an empty diagram
// changes nothing. Centring scrolls the selection's diagram to the window's middle.
TEST_F(DiagramEditorTest, ZoomToFitAndCentring) {
    Open(CSize(4000, 3000), CRect(0, 0, 400, 300));
    EXPECT_FALSE(editor_.ZoomToFit(CSize(400, 300)));
    EXPECT_EQ(editor_.GetZoom(), 1.0);
    Box(1000, 1000, 1184, 1084);  // 184 x 84, with the 8-pixel border 200 x 100
    EXPECT_TRUE(editor_.ZoomToFit(CSize(400, 300)));
    // The width allows 400 / 200 = 2 and the height 300 / 100 = 3; the smaller factor wins so that
    // both fit.
    EXPECT_DOUBLE_EQ(editor_.GetZoom(), 2.0);
    // Reset first, so that the 2.0 below is the result of ZoomToFitScreen and not left from the
    // call above.
    editor_.SetZoom(1.0);
    editor_.ZoomToFitScreen();
    EXPECT_DOUBLE_EQ(editor_.GetZoom(), 2.0);
    // Scrolled to the start less the border: (1000 - 8) * 2.
    EXPECT_EQ(editor_.GetScrollPos(SB_HORZ), 1984);
    EXPECT_EQ(editor_.GetScrollPos(SB_VERT), 1984);
    EXPECT_EQ(editor_.PaperToClient(CPoint(1000, 1000)), CPoint(16, 16));

    editor_.SetZoom(1.0);
    editor_.CenterOnObjects();  // nothing selected: nothing
    EXPECT_EQ(editor_.GetScrollPos(SB_HORZ), 1984);
    editor_.SelectAll();
    editor_.CenterOnObjects();
    CRect client;
    editor_.GetClientRect(&client);
    // The expected value uses the real client size, which scroll bars may reduce. With a full
    // width of 400 it would be 1000 - (400 - 184) / 2 = 892.
    EXPECT_EQ(editor_.GetScrollPos(SB_HORZ), 1000 - (client.Width() - 184) / 2);
    EXPECT_EQ(editor_.GetScrollPos(SB_VERT), 1000 - (client.Height() - 84) / 2);
    // At zoom 1 its 900 units cannot fit a window 400 wide, so scrolling alone is not enough and
    // the zoom has to drop.
    CDiagramEntity* wide = Box(2000, 2000, 2900, 2050);  // wider than the window: fitted
    editor_.ScrollToEntity(wide);
    EXPECT_LT(editor_.GetZoom(), 1.0);
}
