/*
 * Drives the frame-window layer of the ui library through GoogleTest: frames, docking bars, child
 * windows, menus, dialogs, splitters and the clipboard. The fixture registers dialog templates by
 * number, and the tests build real windows from them as locals, so declaration order decides which
 * window dies first. Input is imitated with SendMessage, Qt events or a handler that answers a
 * modal dialog or menu. Commands sent directly take effect at once, while posted ones need
 * PumpUntilIdle before their result can be checked. Expected rectangles are mostly worked out from
 * the bars' depths and the class constants, and several tests also check pixels or save a rendered
 * picture.
 */
#include <gtest/gtest.h>

#include <memory>

#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QTemporaryDir>
#include <QToolButton>
#include <QWidget>

#include "platform/clipboard/Clipboard.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Controls.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Internal.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"

namespace {

// Numbers under which SetUp registers the dialog templates; bars, pages and dialogs are later
// created from these numbers alone.
constexpr UINT kBarTemplate = 9201, kPageA = 9202, kPageB = 9203, kChildTemplate = 9204,
               kControls = 9205;
// One number links everything about a command: the tool bar button, the menu item, the command
// handler and the update handler in MainFrame all use it.
constexpr UINT ID_LOG = 3699, ID_TILE = 3682, ID_CASCADE = 3694;

// Fills only caption and size; items are added by the caller and the other fields keep their
// defaults.
ui::DialogTemplate Template(const std::wstring& caption, int cx, int cy) {
    ui::DialogTemplate t;
    t.caption = caption, t.cx = cx, t.cy = cy;
    return t;
}

// A separator is made with empty text, id 0 and MF_SEPARATOR; a popup with MF_POPUP and its popup
// list filled in afterwards.
ui::MenuTemplateItem Item(const std::wstring& text, UINT id, UINT flags = 0) {
    ui::MenuTemplateItem i;
    i.text = text, i.id = id, i.flags = flags;
    return i;
}

struct FrameFixture : ::testing::Test {
    void SetUp() override {
        ui::test::Start();
        ui::DialogTemplate bar;
        // Dialog units become pixels by a factor of 1.5 across, 512 * 1.5 = 768, and 13/8 down, 30
        // * 13 / 8 = 48.75, rounded to 49. The layout tests rely on that 49 as the bar's height.
        bar.cx = 512, bar.cy = 30;  // 768 x 49 pixels
        // Each item gives class, number, text, two style words, then x, y, width and height in
        // dialog units. Numbers 1 to 3 are what the bar tests pass to GetDlgItem.
        bar.items = {{L"STATIC", 1, L"Batch:", 0, 0, 4, 8, 40, 10},
                     {L"EDIT", 2, L"B-0042", 0, 0, 48, 6, 80, 14},
                     {L"BUTTON", 3, L"Start", 0, 0, 140, 6, 50, 14}};
        ui::AppModule().AddDialog(kBarTemplate, bar);
        ui::DialogTemplate a = Template(L"General", 200, 100);
        a.items = {{L"BUTTON", 10, L"Show log", BS_AUTOCHECKBOX, 0, 7, 7, 100, 12}};
        ui::AppModule().AddDialog(kPageA, a);
        // Narrower but taller than the first page, 180 x 140 against 200 x 100, so neither page's
        // size covers the other's.
        ui::DialogTemplate b = Template(L"Display", 180, 140);
        b.items = {{L"msctls_trackbar32", 20, L"", 0, 0, 7, 7, 150, 20}};
        ui::AppModule().AddDialog(kPageB, b);
        ui::DialogTemplate child = Template(L"", 300, 30);
        child.items = {{L"BUTTON", 30, L"Compressed", BS_AUTOCHECKBOX, 0, 7, 7, 100, 12}};
        ui::AppModule().AddDialog(kChildTemplate, child);
        // One control of each kind, numbered 40 to 49. Several tests address them by these
        // numbers, so renumbering an item means changing those tests as well.
        ui::DialogTemplate all = Template(L"Controls", 260, 150);
        all.items = {{L"STATIC", 40, L"Static text", 0, 0, 7, 7, 80, 10},
                     {L"EDIT", 41, L"Edit", 0, 0, 90, 5, 80, 14},
                     {L"BUTTON", 42, L"Push", 0, 0, 180, 5, 70, 14},
                     {L"BUTTON", 43, L"Check", BS_AUTOCHECKBOX, 0, 7, 25, 70, 12},
                     {L"BUTTON", 44, L"Radio", BS_AUTORADIOBUTTON, 0, 90, 25, 70, 12},
                     {L"LISTBOX", 45, L"", WS_BORDER, 0, 7, 45, 80, 50},
                     {L"COMBOBOX", 46, L"", 0, 0, 90, 45, 80, 60},
                     {L"msctls_trackbar32", 47, L"", 0, 0, 90, 70, 160, 20},
                     {L"msctls_progress32", 48, L"", 0, 0, 7, 110, 240, 12},
                     {L"BUTTON", 49, L"Group", BS_GROUPBOX, 0, 180, 25, 70, 40}};
        ui::AppModule().AddDialog(kControls, all);
    }
    // The handlers are lambdas that often capture a test's locals by reference. Those locals are
    // gone once the body returns, so the handlers must not stay installed for the next test.
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::test::SetMenuHandler(nullptr);
    }
};

struct HintDoc : CDocument {};
// Records the hint of each update in order of arrival, so a test can compare the whole sequence
// and notice a missing or surplus call.
struct HintView : CView {
    std::vector<LPARAM> hints;
    void OnUpdate(CView*, LPARAM hint, void*) override { hints.push_back(hint); }
    void OnDraw(CDC* dc) override {
        CRect r;
        GetClientRect(&r);
        // The fill colour is also an expected value: the caption test looks for exactly RGB(30,
        // 60, 110) to prove that the view covers that spot.
        dc->FillSolidRect(&r, RGB(30, 60, 110));
        dc->SetTextColor(RGB(255, 255, 255));
        dc->SetBkMode(TRANSPARENT);
        // A view can be drawn before it has a document; the title is then empty.
        dc->DrawText(GetDocument() ? GetDocument()->GetTitle() : L"", &r,
                     DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }
};

// The view of the document fills the child.
bool ShowIn(CMDIChildWnd& child, CView& view, CDocument& doc) {
    // The 10 x 10 rectangle is only a placeholder. The view has to be made the active one before
    // RecalcLayout, because the layout then gives it the child's whole inside.
    if (!view.Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), &child, 0xE900)) return false;
    view.SetDocument(&doc);
    child.SetActiveView(&view);
    child.RecalcLayout();
    return true;
}

// Documents of the template in plain child frames with a hint view.
CMultiDocTemplate HintTemplate(UINT id = 3016) {
    // The three factories run for each opened document and hand over ownership of what they make.
    // The number also names a menu resource: the default is used where no menu is wanted, 3022
    // where the child brings its own.
    return CMultiDocTemplate(
            id, [] { return std::make_unique<HintDoc>(); },
            [] { return std::make_unique<CMDIChildWnd>(); },
            [] { return std::make_unique<HintView>(); });
}

// Gives the tests observable command results: a flag that ID_LOG toggles and a counter that
// ID_TILE raises. The handlers capture this, so they hold only for the object at the address where
// it was constructed.
struct MainFrame : CMDIFrameWnd {
    bool logVisible = true;
    int tiles = 0;
    MainFrame() {
        MapCommand(ID_LOG, [this](UINT) { logVisible = !logVisible; });
        MapCommand(ID_TILE, [this](UINT) { ++tiles; });
        // The first two arguments are the ends of a range of numbers; equal ends cover a single
        // command.
        MapUpdateCommandUI(ID_LOG, ID_LOG, [this](CCmdUI* ui) { ui->SetCheck(logVisible); });
        // Cascade has an update handler that always disables it and no command handler, so it
        // serves as the greyed command in the bar and menu tests.
        MapUpdateCommandUI(ID_CASCADE, ID_CASCADE, [](CCmdUI* ui) { ui->Enable(0); });
    }
};

}  // namespace

TEST_F(FrameFixture, FramePlacesBarsAndChildFramesAtExactRectangles) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    // Two panes that name no string; their texts come from SetPaneText below.
    status.SetIndicators({0, 0});
    status.SetPaneText(0, L"Ready");
    status.SetPaneText(1, L"Lane 1");
    CToolBar tools;
    ASSERT_TRUE(tools.Create(&frame, CBRS_ALIGN_LEFT));
    tools.SetButtons({ID_TILE, ID_CASCADE}, {L"Tile", L"Cascade"});
    CDialogBar batch;
    ASSERT_TRUE(batch.Create(&frame, kBarTemplate, CBRS_ALIGN_TOP, 3925));
    // The bars are all created before the layout runs, and the rectangles checked below are its
    // result.
    frame.RecalcLayout();
    // Upright, the text buttons are as wide as the widest text needs, the bar 4 pixels more.
    EXPECT_EQ(tools.GetDepth(), ui::TextWidthNeeded(tools.GetDlgItem(ID_CASCADE)) + 4);
    CRect tile, cascade;
    tools.GetDlgItem(ID_TILE)->GetWindowRect(&tile);
    tools.GetDlgItem(ID_CASCADE)->GetWindowRect(&cascade);
    EXPECT_EQ(tile.Width(), cascade.Width());
    // The frame is 1024 x 768. The left bar takes its depth, the batch bar 49 at the top and the
    // status bar 22 at the bottom, which leaves the inside ending at y = 746.
    EXPECT_EQ(frame.GetInnerRect(), CRect(tools.GetDepth(), 49, 1024, 768 - 22));
    CRect client;
    frame.GetClient()->GetWindowRect(&client);
    CRect frameRect;
    frame.GetWindowRect(&frameRect);
    // GetWindowRect answers in screen coordinates while the inner rectangle counts from the
    // frame's corner, so the frame's own position is taken off first.
    client.OffsetRect(-frameRect.left, -frameRect.top);
    EXPECT_EQ(client, frame.GetInnerRect());

    // Child frames sit where they are put, in client coordinates.
    CMDIChildWnd a, b;
    ASSERT_TRUE(a.Create(&frame, L"Lane 1", CRect(0, 0, 496, 348)));
    ASSERT_TRUE(b.Create(&frame, L"Lane 2", CRect(496, 0, 992, 348)));
    HintDoc doc;
    doc.SetTitle(L"Lane view");
    HintView va, vb;
    // Pairs each child with its view by pointer; the windows themselves are not copied.
    for (auto [f, v] : {std::pair{&a, &va}, {&b, &vb}}) {
        ASSERT_TRUE(v->Create(L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, 10, 10), f, 0xE900));
        v->SetDocument(&doc);
        f->SetActiveView(v);
        f->RecalcLayout();
    }
    // The child created last is the active one, although both got their views in the same loop.
    EXPECT_EQ(frame.MDIGetActive(), &b);
    CRect ra, rb;
    a.GetWindowRect(&ra);
    b.GetWindowRect(&rb);
    // client was shifted to the frame's corner above, so the frame's screen position is subtracted
    // as well to get a's offset inside the client.
    EXPECT_EQ(ra.left - client.left - frameRect.left, 0);
    EXPECT_EQ(rb.left - ra.left, 496);
    EXPECT_EQ(rb.Width(), 496);
    // With false the two children are stacked one above the other: each gets the full client width
    // and half its height.
    frame.MDITile(false);
    a.GetWindowRect(&ra);
    EXPECT_EQ(ra.Width(), client.Width());
    EXPECT_EQ(ra.Height(), client.Height() / 2);

    // Command-update routing reaches the tool bar; a bar's control talks to the frame.
    tools.UpdateButtons();
    // The frame's update handler disables Cascade. Tile has only a command handler, and that is
    // enough to keep its button enabled.
    EXPECT_FALSE(tools.IsButtonEnabled(ID_CASCADE));
    EXPECT_TRUE(tools.IsButtonEnabled(ID_TILE));
    // The message goes to the button's parent, as a click would send it, and the bar passes it on
    // to the frame. It is sent, not posted, so the counter is already 1 on the next line.
    tools.GetDlgItem(ID_TILE)->GetParent()->SendMessage(WM_COMMAND, ID_TILE, 0);
    EXPECT_EQ(frame.tiles, 1);
    ui::PumpUntilIdle();
    ui::test::SaveGallery(ui::test::Render(&frame), "frame-with-bars");
    // The update pass and the drawing have left the text set at the start in place.
    EXPECT_EQ(status.GetPaneText(1), L"Lane 1");
}

TEST_F(FrameFixture, ABarDestroyedBeforeItsFrameLeavesTheLayout) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    // Held by pointer so that the bar can be destroyed while its frame is still alive; a local
    // would live until the end of the test.
    auto tools = std::make_unique<CToolBar>();
    ASSERT_TRUE(tools->Create(&frame, CBRS_ALIGN_LEFT));
    tools->SetButtons({ID_TILE}, {L"Tile"});
    frame.RecalcLayout();
    // The bar's whole depth is taken from the left first, so the 0 expected below shows that the
    // space was really given back.
    EXPECT_EQ(frame.GetInnerRect().left, tools->GetDepth());
    // A user-level change replaces the tool bar: the frame must not lay out the old one.
    tools.reset();
    frame.RecalcLayout();
    EXPECT_EQ(frame.GetInnerRect().left, 0);
    // A bar that outlives its frame forgets it.
    auto late = std::make_unique<CToolBar>();
    {
        // The inner scope destroys the frame before the bar. Nothing is asserted afterwards: the
        // check is that destroying the bar does not reach for the dead frame.
        MainFrame other;
        ASSERT_TRUE(other.LoadFrame(3015, WS_POPUP));
        ASSERT_TRUE(late->Create(&other, CBRS_ALIGN_TOP));
    }
    late.reset();
}

TEST_F(FrameFixture, DocumentTemplatesMakeDocumentsFramesAndViewsAndRouteHints) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    CWinApp app;
    // Documents opened through the template end up as children of this main window, which is why
    // frame counts two child frames below.
    app.m_pMainWnd = &frame;
    CMultiDocTemplate docs = HintTemplate();
    // Opened children take this rectangle, 310 - 10 = 300 wide and 220 - 20 = 200 high. A plain
    // child has no caption or border, so its client area is the same 300 x 200.
    docs.m_defaultRect = CRect(10, 20, 310, 220);
    CDocument* d1 = docs.OpenDocumentFile(nullptr);
    CDocument* d2 = docs.OpenDocumentFile(nullptr);
    ASSERT_TRUE(d1 && d2);
    d1->SetTitle(L"Lane 1");
    // The cast holds because the template's third factory makes HintView objects.
    auto* v1 = static_cast<HintView*>(d1->GetViews().at(0));
    EXPECT_EQ(v1->hints, (std::vector<LPARAM>{0}));  // initial update
    CFrameWnd* f1 = docs.GetFrameOf(d1);
    CRect r;
    f1->GetClientRect(&r);
    EXPECT_EQ(r, CRect(0, 0, 300, 200));
    EXPECT_EQ(f1->GetActiveView(), v1);
    EXPECT_EQ(f1->GetActiveDocument(), d1);

    // With no sender the hint reaches all views of the document.
    d1->UpdateAllViews(nullptr, 7);
    d1->UpdateAllViews(v1, 8);  // the sender is left out
    EXPECT_EQ(v1->hints, (std::vector<LPARAM>{0, 7}));
    EXPECT_EQ(frame.GetChildFrames().size(), 2u);
    // Taken before the removal, because closing the document also destroys its frame window;
    // afterwards only the handle value can still be asked about.
    HWND frameHandle = f1->GetSafeHwnd();
    docs.RemoveDocument(d1);
    // Removing one document leaves the other with its frame: one document and one child frame
    // remain.
    EXPECT_EQ(docs.GetDocuments(), (std::vector<CDocument*>{d2}));
    EXPECT_FALSE(CWnd::IsWindow(frameHandle));
    EXPECT_EQ(frame.GetChildFrames().size(), 1u);
    // The application object must not keep pointing at the frame. The locals go in reverse order:
    // docs with its remaining document first, then app, then frame.
    app.m_pMainWnd = nullptr;
}

TEST_F(FrameFixture, MenusByIdAreUpdatedAndTrackedAtAPoint) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    // The resource holds a single popup at its top level; the entries to be tracked are one level
    // down, which is why GetSubMenu(0) follows the loading.
    ui::MenuTemplateItem context = Item(L"Context", 0, MF_POPUP);
    context.popup = {Item(L"Log", ID_LOG), Item(L"", 0, MF_SEPARATOR),
                     Item(L"Tile horizontally", ID_TILE), Item(L"Cascade", ID_CASCADE)};
    ui::AddMenuResource(3177, {context});
    CMenu menu;
    ASSERT_TRUE(menu.LoadMenu(3177));
    CMenu* popup = menu.GetSubMenu(0);
    ASSERT_NE(popup, nullptr);
    // The separator counts as an item: Log, separator, Tile and Cascade make 4.
    EXPECT_EQ(popup->GetMenuItemCount(), 4);
    auto lanes = std::make_shared<CMenu>();
    lanes->CreatePopupMenu();
    // Numbers 1036 to 1038 in a nested popup; 1037 is chosen further down to show that a nested
    // item can be returned too.
    for (UINT i = 0; i < 3; ++i)
        lanes->AppendMenu(MF_STRING, 1036 + i, L"View " + std::to_wstring(i));
    popup->AppendPopup(MF_STRING, lanes, L"Lane 1 : Setup");

    std::vector<UINT> states;
    // Stands in for the user: it gets the menu about to be shown and returns the number of the
    // chosen item. The states it collects show that the update handlers have run before the menu
    // appears.
    ui::test::SetMenuHandler([&](const CMenu& m) {
        for (UINT id : {UINT(ID_LOG), UINT(ID_CASCADE)})
            states.push_back(m.GetMenuState(id, MF_BYCOMMAND));
        ui::test::SaveGallery(ui::test::RenderMenu(m), "menu");
        return UINT(ID_TILE);
    });
    // Without TPM_RETURNCMD the result only tells that a choice was made; the command itself goes
    // to the frame through the message queue.
    EXPECT_TRUE(popup->TrackPopupMenu(TPM_RIGHTBUTTON, 100, 100, &frame));
    EXPECT_EQ(states, (std::vector<UINT>{MF_CHECKED, MF_GRAYED}));
    EXPECT_EQ(frame.tiles, 0);  // posted
    ui::PumpUntilIdle();
    EXPECT_EQ(frame.tiles, 1);
    // A grayed item cannot be chosen; a returned command is not sent.
    ui::test::SetMenuHandler([](const CMenu&) { return UINT(ID_CASCADE); });
    // The handler picks Cascade, which its update handler greys, so the answer is 0, the same as
    // no choice.
    EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &frame), 0u);
    ui::test::SetMenuHandler([](const CMenu&) { return UINT(1037); });
    EXPECT_EQ(popup->TrackPopupMenu(TPM_RETURNCMD, 0, 0, &frame), 1037u);
    // A number under which no menu was registered makes loading fail.
    EXPECT_FALSE(CMenu().LoadMenu(4242));
}

TEST_F(FrameFixture, AFrameMenuIsABarWhosePopupsAskTheHandlersAndSendCommands) {
    // The frame's number names its menu; the document template's number the child's.
    ui::MenuTemplateItem file = Item(L"&File", 0, MF_POPUP);
    // The text after the tab is the shortcut shown beside the item. Number 3601 has no handler of
    // any kind in MainFrame, which makes it the case of the unhandled command.
    file.popup = {Item(L"&Log", ID_LOG), Item(L"", 0, MF_SEPARATOR),
                  Item(L"&Tile\tCtrl+T", ID_TILE), Item(L"&Cascade", ID_CASCADE),
                  Item(L"&Undo", 3601)};
    ui::AddMenuResource(3021, {file});
    ui::MenuTemplateItem lane = Item(L"&Lane", 0, MF_POPUP);
    lane.popup = {Item(L"&Tile", ID_TILE)};
    // The child's menu repeats File and adds Lane, so the number of titles alone tells which of
    // the two menus is showing.
    ui::AddMenuResource(3022, {file, lane});
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3021, WS_POPUP | WS_VISIBLE));
    ASSERT_NE(frame.GetMenu(), nullptr);
    CToolBar tools;
    ASSERT_TRUE(tools.Create(&frame));
    frame.RecalcLayout();
    // Each entry pairs a title with its rectangle; the lower edge of the first serves below as the
    // height of the menu bar.
    const auto titles = ui::test::MenuBarTitles(&frame);
    ASSERT_EQ(titles.size(), 1u);
    EXPECT_EQ(titles[0].first, L"&File");
    const int barHeight = CRect(titles[0].second).bottom;
    EXPECT_GT(barHeight, 10);
    // The bars begin under the menu bar.
    EXPECT_GE(frame.GetInnerRect().top, barHeight + tools.GetDepth());
    CRect toolRect;
    tools.GetWindowRect(&toolRect);
    // The tool bar's rectangle comes in screen coordinates and has to be relative to the frame
    // before it can be compared with the menu bar's height.
    frame.ScreenToClient(&toolRect);
    EXPECT_GE(toolRect.top, barHeight);

    // Opening the popup runs the update handlers, so the states read next are those the user would
    // see.
    const CMenu* popup = ui::test::OpenMenuBarPopup(&frame, L"&File");
    ASSERT_NE(popup, nullptr);
    // Checked and greyed by their handlers; Undo, which nothing handles, greyed.
    EXPECT_EQ(popup->GetMenuState(ID_LOG, MF_BYCOMMAND) & (MF_CHECKED | MF_GRAYED), UINT(MF_CHECKED));
    // Only the flag in question is masked out, since a menu state may carry other flags too.
    EXPECT_EQ(popup->GetMenuState(ID_CASCADE, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
    EXPECT_EQ(popup->GetMenuState(3601, MF_BYCOMMAND) & MF_GRAYED, UINT(MF_GRAYED));
    EXPECT_EQ(popup->GetMenuState(ID_TILE, MF_BYCOMMAND) & MF_GRAYED, 0u);
    ui::test::SaveGallery(ui::test::RenderMenu(*popup), "menu-bar-popup");
    // A chosen item is posted to the frame; greyed ones send nothing.
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(&frame, ID_TILE));
    EXPECT_EQ(frame.tiles, 0);
    ui::PumpUntilIdle();
    EXPECT_EQ(frame.tiles, 1);
    // Choosing a greyed item reports false, so there is no command to wait for here.
    EXPECT_FALSE(ui::test::ChooseMenuBarItem(&frame, ID_CASCADE));
    EXPECT_FALSE(ui::test::ChooseMenuBarItem(&frame, 3601));
    EXPECT_TRUE(ui::test::ChooseMenuBarItem(&frame, ID_LOG));
    ui::PumpUntilIdle();
    EXPECT_FALSE(frame.logVisible);
    // The popup is opened again to have its handlers asked again: logVisible is now false, so the
    // check mark is gone.
    popup = ui::test::OpenMenuBarPopup(&frame, L"&File");
    EXPECT_EQ(popup->GetMenuState(ID_LOG, MF_BYCOMMAND) & MF_CHECKED, 0u);

    // A child of a template with a menu of its own shows that menu while it is active; the
    // frame's comes back with the last child gone.
    CWinApp app;
    app.m_pMainWnd = &frame;
    CMultiDocTemplate docs = HintTemplate(3022);
    CDocument* doc = docs.OpenDocumentFile(nullptr);
    ASSERT_NE(doc, nullptr);
    // File and Lane from the child's menu 3022; the frame's own menu 3021 has File alone.
    EXPECT_EQ(ui::test::MenuBarTitles(&frame).size(), 2u);
    ui::test::SaveGallery(ui::test::Render(&frame), "frame-menu-bar");
    docs.RemoveDocument(doc);
    EXPECT_EQ(ui::test::MenuBarTitles(&frame).size(), 1u);
    // No menu, no bar: the bars move up.
    frame.SetMenu(nullptr);
    EXPECT_TRUE(ui::test::MenuBarTitles(&frame).empty());
    // With the menu bar gone the inside begins exactly at the tool bar's depth; while it was there
    // only a lower bound was checked.
    EXPECT_EQ(frame.GetInnerRect().top, tools.GetDepth());
    // Opening a document whose template has a menu would normally bring up that menu. The frame
    // was told to have none, and that decision wins.
    EXPECT_EQ(docs.OpenDocumentFile(nullptr) != nullptr, true);
    EXPECT_TRUE(ui::test::MenuBarTitles(&frame).empty());
    app.m_pMainWnd = nullptr;
}

namespace {
// A press on the bar's gripper and its release at a point of the screen, as a drag does.
void DragGripper(CControlBar& bar, CPoint to, bool twice = false) {
    // The gripper rectangle is in the bar's own coordinates, as the mouse messages are; the press
    // lands 3 pixels inside its corner.
    const CRect g = bar.GetGripperRect();
    const LPARAM at = MAKELPARAM(g.left + 3, g.top + 3);
    // A double click needs no target point: the bar itself decides where it goes, so the argument
    // to is ignored here.
    if (twice) {
        bar.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        return;
    }
    bar.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, at);
    // The target is a screen point and is converted for the bar's present place. A target left of
    // or above the bar gives negative coordinates, which MAKELPARAM packs into 16 bits each.
    CPoint p = to;
    bar.ScreenToClient(&p);
    bar.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(p.x, p.y));
    p = to;  // a floating bar has moved with the pointer
    bar.ScreenToClient(&p);
    bar.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
}
}  // namespace

TEST_F(FrameFixture, BarsDockFloatByTheirGripperAndTheLayoutComesBackFromTheProfile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Set before the application names its registry key, so the saved layout goes to the temporary
    // directory. It stays set until the last LoadState has read it.
    setenv("TESSARO_PROFILE_DIR", dir.path().toUtf8().constData(), 1);
    CWinApp app;
    app.m_pszAppName = L"Docking";
    app.SetRegistryKey(L"Norvotek\\Docking");
    // The frame comes first, so the bars are destroyed before it, members being destroyed in
    // reverse order. Two instances are made one after the other: the first saves a layout, the
    // second loads it.
    struct Bars {
        MainFrame frame;
        CToolBar tools;
        CDialogBar batch;
        CStatusBar status;
        bool Make() {
            if (!frame.LoadFrame(3019, WS_POPUP | WS_VISIBLE)) return false;
            // Docking is switched on for the frame before any bar is created, and for each bar
            // with the sides it may take.
            frame.EnableDocking(CBRS_ALIGN_ANY);
            if (!tools.Create(&frame, CBRS_ALIGN_TOP | CBRS_GRIPPER) ||
                !batch.Create(&frame, kBarTemplate, CBRS_ALIGN_TOP | CBRS_GRIPPER, 3925) ||
                !status.Create(&frame))
                return false;
            tools.SetButtons({ID_TILE, ID_CASCADE}, {L"Tile", L"Cascade"});
            tools.EnableDocking(CBRS_ALIGN_ANY);
            // Only top and bottom are allowed, so the same drop at the left edge that docks the
            // tool bar leaves this one floating.
            batch.EnableDocking(CBRS_ALIGN_TOP | CBRS_ALIGN_BOTTOM);
            frame.RecalcLayout();
            return true;
        }
    };
    CPoint floatedAt;
    {
        Bars b;
        ASSERT_TRUE(b.Make());
        EXPECT_EQ(b.tools.GetDockBarID(), AFX_IDW_DOCKBAR_TOP);
        // Both bars start at the top, one below the other: 32 for the tool bar, 49 for the batch
        // bar's template and the gripper's size on top of that.
        EXPECT_EQ(b.frame.GetInnerRect().top, 32 + 49 + CControlBar::kGripper);
        // The tool bar dropped at the left edge docks there and stands upright.
        CRect client;
        b.frame.GetClientRect(&client);
        // DragGripper takes screen points, so the client rectangle is moved to screen coordinates
        // once and the drop points are given as offsets from its edges.
        b.frame.ClientToScreen(&client);
        DragGripper(b.tools, CPoint(client.left + 10, client.top + 300));
        EXPECT_EQ(b.tools.GetDockBarID(), AFX_IDW_DOCKBAR_LEFT);
        EXPECT_EQ(b.frame.GetInnerRect().left, b.tools.GetDepth());
        CRect tile;
        // The rectangle is that of the second button, Cascade. In an upright bar it lies below the
        // first button, so its top is well under the bar's top.
        b.tools.GetDlgItem(ID_CASCADE)->GetWindowRect(&tile);
        CRect bar;
        b.tools.GetWindowRect(&bar);
        EXPECT_GT(tile.top - bar.top, 30);  // under the first button, not beside it
        // The batch bar may not go left: dropped there it floats at the drop point; dropped
        // near the bottom it docks there.
        DragGripper(b.batch, CPoint(client.left + 10, client.top + 400));
        EXPECT_TRUE(b.batch.IsFloating());
        // The bar is floating now, so this drag also shows that a floating window can be docked
        // again by its gripper.
        DragGripper(b.batch, CPoint(client.left + 300, client.bottom - 10));
        EXPECT_EQ(b.batch.GetDockBarID(), AFX_IDW_DOCKBAR_BOTTOM);
        // Dropped in the middle, the tool bar floats in its own window; twice on the gripper
        // brings it back to its side.
        DragGripper(b.tools, CPoint(client.left + 500, client.top + 300));
        ASSERT_TRUE(b.tools.IsFloating());
        // A floating bar takes no room in the frame, so the left edge of the inside is back at 0.
        EXPECT_EQ(b.frame.GetInnerRect().left, 0);
        EXPECT_TRUE(ui::WidgetOf(&b.tools)->isWindow());
        // A double click switches between docked and floating and remembers the last side: here it
        // goes back to the left, and the next one makes it float again.
        DragGripper(b.tools, CPoint(), true);
        EXPECT_EQ(b.tools.GetDockBarID(), AFX_IDW_DOCKBAR_LEFT);
        DragGripper(b.tools, CPoint(), true);
        ASSERT_TRUE(b.tools.IsFloating());
        CRect f;
        b.tools.GetWindowRect(&f);
        // Kept outside the block, because this window is gone when the second set of bars has to
        // appear at the same point.
        floatedAt = f.TopLeft();
        // Its buttons still reach the frame.
        b.tools.GetDlgItem(ID_TILE)->SendMessage(WM_COMMAND, ID_TILE, 0);
        // Hides the status bar, so that the saved state has to carry visibility as well as place.
        b.frame.ShowControlBar(&b.status, 0, 0);
        b.frame.SaveBarState(L"BarState");
    }
    // Make builds the starting layout again, with both bars at the top. Whatever differs after
    // LoadBarState therefore comes from the profile.
    Bars again;
    ASSERT_TRUE(again.Make());
    again.frame.LoadBarState(L"BarState");
    EXPECT_TRUE(again.tools.IsFloating());
    CRect f;
    again.tools.GetWindowRect(&f);
    EXPECT_EQ(f.TopLeft(), floatedAt);
    EXPECT_EQ(again.batch.GetDockBarID(), AFX_IDW_DOCKBAR_BOTTOM);
    EXPECT_FALSE(again.status.IsWindowVisible());
    // Docked again, the tool bar goes back to the left, where it was before it floated.
    DragGripper(again.tools, CPoint(), true);
    // The side to return to is part of the saved state: this set of bars has never docked the tool
    // bar at the left itself.
    EXPECT_EQ(again.tools.GetDockBarID(), AFX_IDW_DOCKBAR_LEFT);
    // Reads the same saved state without any frame, to check how it is stored: the entry at index
    // 1 is the bottom dock bar with its list of bars, 3925 being the number the batch bar was
    // created with.
    CDockState state;
    state.LoadState(L"BarState");
    ASSERT_FALSE(state.m_arrBarInfo.empty());
    EXPECT_EQ(state.m_arrBarInfo[1].m_nBarID, AFX_IDW_DOCKBAR_BOTTOM);
    EXPECT_EQ(state.m_arrBarInfo[1].m_arrBarID, (std::vector<UINT>{3925, 0xE801}));
    ui::test::SaveGallery(ui::test::Render(&again.frame), "frame-docked-bars");
    unsetenv("TESSARO_PROFILE_DIR");
}

TEST_F(FrameFixture, KeysAButtonWithTheFocusGetsCountForTheKeyState) {
    // Ctrl held while a bar's button has the focus: the frame's accelerators see it held.
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3019, WS_POPUP | WS_VISIBLE));
    CDialogBar bar;
    ASSERT_TRUE(bar.Create(&frame, kBarTemplate, CBRS_ALIGN_TOP, 3925));
    // The events go to the Qt widget of the Start button itself, not to the frame, as they would
    // if the button had the focus.
    QWidget* button = ui::WidgetOf(bar.GetDlgItem(3));
    ASSERT_NE(button, nullptr);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Control, Qt::ControlModifier);
    QApplication::sendEvent(button, &press);
    // GetKeyState reports a held key in the top bit of a signed short, so held reads as negative
    // and released as zero or more.
    EXPECT_LT(GetKeyState(VK_CONTROL), 0);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Control, Qt::NoModifier);
    QApplication::sendEvent(button, &release);
    EXPECT_GE(GetKeyState(VK_CONTROL), 0);
}

TEST_F(FrameFixture, StaticSplitterAndScrollViewLayOutTheirPanes) {
    CWnd host;
    // The host's 800 x 600 fixes all the numbers below: the splitter fills it, and both panes are
    // 600 high.
    host.Create(L"", WS_POPUP, CRect(0, 0, 800, 600), nullptr, 0);
    CSplitterWnd split;
    ASSERT_TRUE(split.CreateStatic(&host, 1, 2));
    // Draws over the full 4000 x 4000 area that is later set as the scroll size.
    struct Pane : CScrollView {
        void OnDraw(CDC* dc) override { dc->FillSolidRect(0, 0, 4000, 4000, RGB(200, 200, 200)); }
    };
    // The first column asks for 200. The second asks for 0 and gets what is left: 800 - 200 minus
    // the gap between the panes.
    ASSERT_TRUE(split.CreateView(0, 0, std::make_unique<Pane>(), CSize(200, 0)));
    ASSERT_TRUE(split.CreateView(0, 1, std::make_unique<Pane>(), CSize(0, 0)));
    CRect left, right;
    split.GetPane(0, 0)->GetWindowRect(&left);
    split.GetPane(0, 1)->GetWindowRect(&right);
    EXPECT_EQ(left.Width(), 200);
    EXPECT_EQ(right.left - left.left, 200 + CSplitterWnd::kSplitterGap);
    EXPECT_EQ(right.Width(), 800 - 200 - CSplitterWnd::kSplitterGap);

    auto* view = static_cast<Pane*>(split.GetPane(0, 1));
    view->SetScrollSizes(MM_TEXT, CSize(4000, 4000));
    view->SendMessage(WM_VSCROLL, SB_PAGEDOWN, 0);
    // A page is the height of the pane, so one page down from 0 lands at 600.
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 600));
    view->SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
    // The last position still shows a full page: 4000 - 600 = 3400, not 4000.
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 4000 - 600));
    view->ScrollToPosition(CPoint(-5, -5));
    // Positions below the start are held at 0 in both directions.
    EXPECT_EQ(view->GetScrollPosition(), CPoint(0, 0));

    // With its bars the view's client area is what they leave, and the bars follow the position.
    auto barred = std::make_unique<Pane>();
    ASSERT_TRUE(barred->Create(L"", WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL,
                               CRect(0, 0, 300, 200), &host, 7));
    CRect client;
    barred->GetClientRect(&client);
    // The scroll bars take their room out of the 300 x 200, on both sides.
    EXPECT_LT(client.Width(), 300);
    EXPECT_LT(client.Height(), 200);
    barred->SetScrollSizes(MM_TEXT, CSize(1000, 1000));
    // A thumb message carries the position in the upper 16 bits of WPARAM and the action in the
    // lower ones, hence the shift of 500.
    barred->SendMessage(WM_VSCROLL, (WPARAM(500) << 16) | SB_THUMBTRACK, 0);
    EXPECT_EQ(barred->GetScrollPos(SB_VERT), 500);
    barred->SendMessage(WM_VSCROLL, SB_BOTTOM, 0);
    SCROLLINFO si;
    barred->GetScrollInfo(SB_VERT, &si);
    // The end of the range depends on the client height left by the bar: at a height of 180, say,
    // the last position would be 820.
    EXPECT_EQ(si.nPos, 1000 - client.Height());
    EXPECT_EQ(si.nPage, UINT(client.Height()));
    // SetScrollPos returns the position before the call, here still the bottom one, while the
    // wanted 5000 is cut back to the last valid position.
    EXPECT_EQ(barred->SetScrollPos(SB_VERT, 5000), si.nPos);
    EXPECT_EQ(barred->GetScrollPos(SB_VERT), 1000 - client.Height());  // kept within the range
}

TEST_F(FrameFixture, PropertySheetsApplyEveryVisitedPage) {
    // Counts the calls each page gets. refuseLeave imitates a page whose input does not pass:
    // OnKillActive then answers false and the sheet must stay on it.
    struct Page : CPropertyPage {
        using CPropertyPage::CPropertyPage;
        int applied = 0, cancelled = 0;
        bool refuseLeave = false;
        BOOL OnKillActive() override { return !refuseLeave; }
        // Returns the raised counter, which is never 0, so applying counts as successful.
        BOOL OnApply() override { return ++applied; }
        void OnCancel() override { ++cancelled; }
    };
    // The third page shares the first one's template and differs only by its caption; it is never
    // activated.
    Page a(kPageA), b(kPageB), c(kPageA, L"Unvisited");
    CPropertySheet sheet(L"User settings");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
    // Runs inside DoModal, with the sheet already open. It plays the user's steps in order, and
    // the last PressButton closes the sheet.
    ui::test::SetModalHandler([&](CWnd*) {
        EXPECT_EQ(sheet.GetActiveIndex(), 0);
        EXPECT_TRUE(sheet.SetActivePage(1));
        b.refuseLeave = true;
        // The change of page is refused while b does not let go, so b remains active and is the
        // page asked when OK is pressed.
        EXPECT_FALSE(sheet.SetActivePage(0));
        sheet.PressButton(IDOK);  // refused: the page keeps the sheet open
        EXPECT_TRUE(sheet.IsInModalLoop());
        b.refuseLeave = false;
        ui::test::SaveGallery(ui::test::Render(&sheet), "property-sheet");
        sheet.PressButton(IDOK);
    });
    EXPECT_EQ(sheet.DoModal(), IDOK);
    // Page a counts as visited because the sheet opened on it; b was reached through
    // SetActivePage. Each is applied exactly once, so the refused OK applied nothing.
    EXPECT_EQ(a.applied, 1);
    EXPECT_EQ(b.applied, 1);
    EXPECT_EQ(c.applied, 0);  // never created
}

TEST_F(FrameFixture, FileColourAndFontDialogsAreAnsweredByTheTest) {
    // The filter string holds pairs of description and pattern separated by bars and ends with
    // two. A pattern the description already shows is not repeated; otherwise it is added with
    // spaces for semicolons, as with Bitmaps.
    EXPECT_EQ(CFileDialog::NameFilters(
                      L"Image files (*.kqf)|*.kqf|Bitmaps|*.bmp;*.png|All files (*.*)|*.*||"),
              (std::vector<std::wstring>{L"Image files (*.kqf)", L"Bitmaps (*.bmp *.png)",
                                         L"All files (*.*)"}));
    // The first argument selects saving with 0 and opening with 1; the second is the extension
    // added to a name without one.
    CFileDialog save(0, L"kqf", L"image", OFN_OVERWRITEPROMPT, L"Image files (*.kqf)|*.kqf||");
    save.SetChildTemplate(kChildTemplate);
    bool childSeen = false;
    ui::test::SetModalHandler([&](CWnd*) {
        // The extra dialog is looked up while the file dialog is running, and control 30 proves
        // that it was built from the registered template.
        childSeen = save.GetChildDialog() && save.GetChildDialog()->GetDlgItem(30);
        // The name has no extension, so the default one is added: run7 becomes run7.kqf in the
        // path, the file name and the extension checked below.
        save.Accept(L"/tmp/images/run7");
    });
    EXPECT_EQ(save.DoModal(), IDOK);
    EXPECT_TRUE(childSeen);
    EXPECT_EQ(save.GetPathName(), L"/tmp/images/run7.kqf");
    EXPECT_EQ(save.GetFileName(), L"run7.kqf");
    EXPECT_EQ(save.GetFileExt(), L"kqf");

    CFileDialog open(1);
    ui::test::SetModalHandler([](CWnd* m) { m->EndModalLoop(IDCANCEL); });
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    // A cancelled dialog has no path; the result is empty.
    EXPECT_EQ(open.GetPathName(), L"");

    CColorDialog colour(RGB(1, 2, 3));
    ui::test::SetModalHandler([&](CWnd*) { colour.Accept(RGB(10, 20, 30)); });
    EXPECT_EQ(colour.DoModal(), IDOK);
    EXPECT_EQ(colour.GetColor(), RGB(10, 20, 30));

    CFontDialog font;
    ui::test::SetModalHandler([&](CWnd*) {
        LOGFONTW lf;
        // A negative height means the height of the characters in pixels, not of the whole line.
        lf.lfHeight = -16, lf.lfWeight = FW_BOLD, lf.lfFaceName = L"Lucida Console";
        font.Accept(lf);
    });
    EXPECT_EQ(font.DoModal(), IDOK);
    EXPECT_EQ(font.GetFaceName(), L"Lucida Console");
    // The size is in tenths of a point: 16 pixels at 96 per inch are 12 points, hence 120.
    EXPECT_EQ(font.GetSize(), 120);
    EXPECT_TRUE(font.IsBold());
}

TEST_F(FrameFixture, EveryControlInTheGallery) {
    struct All : CDialog {
        All() : CDialog(kControls) {}
        // The controls exist by the time this runs, so they can be filled by message before the
        // dialog is shown to the handler.
        BOOL OnInitDialog() override {
            for (const wchar_t* s : {L"Lane 1", L"Lane 2", L"Lane 3"}) {
                SendDlgItemMessage(45, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
                SendDlgItemMessage(46, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
            }
            SendDlgItemMessage(45, LB_SETCURSEL, 1);
            SendDlgItemMessage(46, CB_SETCURSEL, 2);
            // A range is packed as minimum in the lower and maximum in the upper half of LPARAM;
            // for the trackbar the 1 in WPARAM asks for a redraw.
            SendDlgItemMessage(47, TBM_SETRANGE, 1, MAKELPARAM(0, 100));
            SendDlgItemMessage(47, TBM_SETPOS, 1, 40);
            SendDlgItemMessage(48, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
            SendDlgItemMessage(48, PBM_SETPOS, 70);
            CheckDlgButton(43, 1);
            return 1;
        }
    } dlg;
    // Start at -1, which neither control returns here, so a handler that did not run cannot look
    // like a success.
    int position = -1, selected = -1;
    ui::test::SetModalHandler([&](CWnd*) {
        // Read inside the handler, while the dialog is open; the results are compared after
        // DoModal has returned.
        position = int(dlg.SendDlgItemMessage(47, TBM_GETPOS));
        selected = int(dlg.SendDlgItemMessage(46, CB_GETCURSEL));
        ui::test::SaveGallery(ui::test::Render(&dlg), "controls");
        dlg.EndDialog(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(position, 40);
    // Indexes count from 0, so 2 is the third string, Lane 3.
    EXPECT_EQ(selected, 2);
}

TEST_F(FrameFixture, ClipboardGoesToAndComesFromTheDesktop) {
    const uint32_t module = plat::RegisterClipboardFormat("Tessaro-Module");
    // A record of 776 bytes that is zero but for its first byte. The same size has to arrive on
    // the desktop, so zeros must not cut the data short.
    std::vector<uint8_t> record(776, 0);
    record[0] = 'C';
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    plat::EmptyClipboard();
    plat::SetClipboardData(module, record.data(), record.size());
    const char16_t text[] = u"Setup";
    // The size covers the terminating zero: 6 units of 2 bytes, 12 in all, for the five letters of
    // Setup.
    plat::SetClipboardData(plat::CF_UNICODETEXT, text, sizeof text);
    plat::CloseClipboard();
    // The desktop clipboard is looked at only after the library's clipboard was closed and the
    // queue has run empty.
    ui::PumpUntilIdle();
    QClipboard* desktop = QGuiApplication::clipboard();
    EXPECT_EQ(desktop->text().toStdString(), "Setup");
    // A registered format reaches the desktop as a MIME type built from a fixed prefix and the
    // format's name.
    EXPECT_EQ(desktop->mimeData()->data("application/x-tessaro-Tessaro-Module").size(), 776);

    // Setting text through Qt replaces everything on the desktop clipboard, so the record stored
    // before must no longer be found.
    desktop->setText("from another program");
    ui::PumpUntilIdle();
    std::vector<uint8_t> out;
    ASSERT_TRUE(plat::OpenClipboard(nullptr));
    EXPECT_FALSE(plat::GetClipboardData(module, out));
    ASSERT_TRUE(plat::GetClipboardData(plat::CF_UNICODETEXT, out));
    plat::CloseClipboard();
    // The string is built from a bare pointer and ends at the first zero unit, so this also relies
    // on the returned text being terminated.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(out.data())),
              u"from another program");
}

// The idle command-update pass: when the queue runs empty after a handled message, a visible
// dialog bar's controls take their state from the bar's and the frame's update handlers, a
// visible dialog's controls from the dialog's own; hidden windows are left alone.
TEST_F(FrameFixture, IdlePassUpdatesVisibleBarsAndDialogsFromTheirHandlers) {
    // Created first and therefore destroyed last, after the bar and the dialog that have it as
    // parent.
    struct Frame : MainFrame {
        bool startAllowed = false;
        Frame() {
            MapUpdateCommandUI(3, 3, [this](CCmdUI* ui) { ui->Enable(startAllowed); });
            // Never asked for the dialog's controls.
            MapUpdateCommandUI(42, 42, [](CCmdUI* ui) { ui->Enable(0); });
        }
    } frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    struct Bar : CDialogBar {
        // Counts the passes that reached this bar: each call raises it and writes the number into
        // the edit field, so B-1 means exactly one pass.
        int checks = 0;
        Bar() {
            MapUpdateCommandUI(
                    2, 2, [this](CCmdUI* ui) { ui->SetText(L"B-" + std::to_wstring(++checks)); });
        }
    } bar;
    ASSERT_TRUE(bar.Create(&frame, kBarTemplate, CBRS_ALIGN_TOP, 3925));
    struct Dlg : CDialog {
        int radio = 1;
        Dlg() {
            // One handler for the range 43 to 44; it tells the two controls apart by m_nID.
            MapUpdateCommandUI(43, 44, [this](CCmdUI* ui) {
                if (ui->m_nID == 43)
                    ui->SetCheck(2);
                else
                    ui->SetRadio(radio == 1);
            });
        }
    } dlg;
    ASSERT_TRUE(dlg.Create(kControls, &frame));
    dlg.ShowWindow(SW_SHOW);

    // No handler is registered for this message. It only has to go through the queue, because the
    // update pass follows a handled message.
    frame.PostMessage(WM_USER + 100);
    ui::PumpUntilIdle();
    EXPECT_FALSE(bar.GetDlgItem(3)->IsWindowEnabled());
    EXPECT_EQ(bar.GetDlgItem(2)->GetWindowText(), L"B-1");
    EXPECT_TRUE(bar.GetDlgItem(1)->IsWindowEnabled());  // no handler: left as it is
    // The handler asks for state 2, but the control was made as a two-state check box and reports
    // plain checked, 1.
    EXPECT_EQ(dlg.IsDlgButtonChecked(43), 1);
    EXPECT_EQ(dlg.IsDlgButtonChecked(44), 1);
    // The frame's handler would disable 42, but the dialog's controls are not offered to the
    // frame.
    EXPECT_TRUE(dlg.GetDlgItem(42)->IsWindowEnabled());

    // Nothing handled, no pass; the next message brings the changed state.
    ui::PumpUntilIdle();
    // Pumping an empty queue starts no pass, so the counter stays at 1.
    EXPECT_EQ(bar.checks, 1);
    frame.startAllowed = true, dlg.radio = 0;
    frame.PostMessage(WM_USER + 100);
    ui::PumpUntilIdle();
    EXPECT_TRUE(bar.GetDlgItem(3)->IsWindowEnabled());
    EXPECT_EQ(dlg.IsDlgButtonChecked(44), 0);

    // Hidden, they keep what they show.
    bar.ShowWindow(SW_HIDE);
    dlg.ShowWindow(SW_HIDE);
    frame.startAllowed = false, dlg.radio = 1;
    frame.PostMessage(WM_USER + 100);
    ui::PumpUntilIdle();
    EXPECT_TRUE(bar.GetDlgItem(3)->IsWindowEnabled());
    EXPECT_EQ(dlg.IsDlgButtonChecked(44), 0);
    // Two, not three: the third message was handled, but the hidden bar was not asked.
    EXPECT_EQ(bar.checks, 2);
}

TEST_F(FrameFixture, UpdateDialogControlsDisablesUnhandledAndMovesTheFocusOn) {
    struct Dlg : CDialog {
        bool pushEnabled = true;
        Dlg() {
            // An empty handler is enough: what counts below is that command 43 has one at all.
            MapCommand(43, [](UINT) {});
            MapUpdateCommandUI(42, 42, [this](CCmdUI* ui) { ui->Enable(pushEnabled); });
        }
    } dlg;
    ASSERT_TRUE(dlg.Create(kControls, nullptr));
    dlg.ShowWindow(SW_SHOW);
    // With 0 as second argument only controls with an update handler are touched, so the edit
    // field 41 stays enabled.
    dlg.UpdateDialogControls(&dlg, 0);
    EXPECT_TRUE(dlg.GetDlgItem(41)->IsWindowEnabled());
    // With 1, controls that nothing handles are disabled as well: 41 and 44 go grey, 42 is kept by
    // its update handler.
    dlg.UpdateDialogControls(&dlg, 1);
    EXPECT_TRUE(dlg.GetDlgItem(42)->IsWindowEnabled());
    EXPECT_TRUE(dlg.GetDlgItem(43)->IsWindowEnabled());  // a command handler is enough
    EXPECT_FALSE(dlg.GetDlgItem(41)->IsWindowEnabled());
    EXPECT_FALSE(dlg.GetDlgItem(44)->IsWindowEnabled());

    // A focused control that gets disabled hands the focus to the next one that can take it.
    dlg.GetDlgItem(42)->SetFocus();
    ASSERT_EQ(CWnd::GetFocus(), dlg.GetDlgItem(42));
    dlg.pushEnabled = false;
    dlg.UpdateDialogControls(&dlg, 0);
    EXPECT_FALSE(dlg.GetDlgItem(42)->IsWindowEnabled());
    // Control 43 follows 42 and is still enabled from the step before, so it is the one that
    // receives the focus.
    EXPECT_EQ(CWnd::GetFocus(), dlg.GetDlgItem(43));
}

// A status pane is as wide as its indicator's string in the bar's font, with the pane's
// margins; a separator takes what is left; the pane's text is drawn inside it.
TEST_F(FrameFixture, StatusPanesAreAsWideAsTheirTemplates) {
    ui::AppModule().AddString(9501, L"Lo: 99999");
    ui::AppModule().AddString(9502, L"xSize: 4096 x 4096");
    CFrameWnd frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    // A number names the string that fixes a pane's width; the 0 in the middle makes the separator
    // that takes the remaining width.
    status.SetIndicators({9501, 0, 9502});
    frame.RecalcLayout();
    // Measures the strings independently of the bar; the widths agree only if the bar uses the
    // same font as a fresh device context.
    CDC measure;
    measure.CreateCompatibleDC(nullptr);
    const int m = CStatusBar::kPaneMargin, gap = CStatusBar::kPaneGap;
    const CRect low = status.GetItemRect(0), rest = status.GetItemRect(1), size = status.GetItemRect(2);
    EXPECT_EQ(low.Width(), measure.GetTextExtent(L"Lo: 99999").cx + 2 * m);
    EXPECT_EQ(size.Width(), measure.GetTextExtent(L"xSize: 4096 x 4096").cx + 2 * m);
    EXPECT_GT(size.Width(), low.Width());
    CRect bar;
    status.GetClientRect(&bar);
    // The last pane ends half a gap before the bar's edge, while neighbouring panes are a full gap
    // apart.
    EXPECT_EQ(size.right + gap / 2, bar.right);  // the separator took the rest
    EXPECT_EQ(rest.left, low.right + gap);
    // Asking for a pane past the last one gives an empty rectangle.
    EXPECT_TRUE(status.GetItemRect(3).IsRectEmpty());
    // The string that set the width is also the pane's text until another one is set.
    EXPECT_EQ(status.GetPaneText(0), L"Lo: 99999");
    status.SetPaneText(0, L"Lo: 7");
    const QImage shot = ui::test::Render(&status);
    int inside = 0, outside = 0;
    // Looks at everything left of the second pane and counts dark pixels, grey below 100. The
    // conditional picks which counter is raised: text between the pane's left edge and its right
    // margin counts as inside, any other dark spot as outside.
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < std::min(shot.width(), int(rest.left)); ++x)
            if (qGray(shot.pixel(x, y)) < 100) ++(x > low.left && x < low.right - m ? inside : outside);
    EXPECT_GT(inside, 10);  // "Lo: 7" in the first pane
    EXPECT_EQ(outside, 0);
}

// A service-level child frame with a caption: its small icon and title on the caption (the
// active one blue, the others grey), the sizing border around, the view inside; the caption
// moves it, the border sizes it. A tool bar button's prompt shows in the frame's first
// status pane while the pointer is over it.
TEST_F(FrameFixture, CaptionedChildFramesDrawTheirCaptionAndShowPrompts) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    CMDIChildWnd a, b, plain;
    ASSERT_TRUE(a.Create(&frame, L"Reject Statistic", CRect(20, 20, 420, 320),
                         WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW));
    ui::IconPicture icon;
    icon.width = icon.height = 16;
    // 16 x 16 = 256 opaque pixels of one green, which is RGB(0, 192, 0) in the count below.
    icon.argb.assign(256, 0xFF00C000u);
    a.SetIcon(icon, 0);
    HintDoc doc;
    HintView view;
    ASSERT_TRUE(ShowIn(a, view, doc));
    const int border = CMDIChildWnd::kSizingBorder, caption = CMDIChildWnd::kCaptionHeight;
    // The child is 400 x 300. The border is taken from all four sides and the caption from the top
    // only.
    EXPECT_EQ(a.GetInsideRect(), CRect(border, border + caption, 400 - border, 300 - border));
    CRect placed;
    view.GetWindowRect(&placed);
    // Both rectangles must count from the child's corner before they can be equal.
    a.ScreenToClient(&placed);
    EXPECT_EQ(placed, a.GetInsideRect());

    const auto rgb = [](const QImage& img, int x, int y) {
        const QRgb p = img.pixel(x, y);
        return RGB(qRed(p), qGreen(p), qBlue(p));
    };
    const auto count = [](const QImage& img, const CRect& r, COLORREF c) {
        // Counts pixels of exactly this colour; right and bottom are not included, so a rectangle
        // of 16 x 16 gives at most 256.
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x) {
                const QRgb p = img.pixel(x, y);
                n += RGB(qRed(p), qGreen(p), qBlue(p)) == c;
            }
        return n;
    };
    QImage shot = ui::test::Render(&a);
    ui::test::SaveGallery(shot, "mdi-child-caption");
    const CRect bar = a.GetCaptionRect();
    EXPECT_EQ(bar, CRect(border, border, 400 - border, border + caption));
    // The point at x = 300 lies beyond the short title, so it shows the bare caption colour.
    EXPECT_EQ(rgb(shot, 300, border + 2), CMDIChildWnd::kActiveCaption);
    // The icon begins 3 pixels inside the caption, and its 16 x 16 area must be green throughout.
    EXPECT_EQ(count(shot, CRect(border + 3, border + 3, border + 19, border + 19), RGB(0, 192, 0)),
              256);  // the icon
    // White pixels to the right of the icon are the title's letters. Only a minimum is asked,
    // because their number depends on the font.
    EXPECT_GT(count(shot, CRect(border + 24, bar.top, 200, bar.bottom), RGB(255, 255, 255)), 30);
    // Points 2 pixels from the left edge and 3 from the right edge of 400, at half height, both
    // lie on the sizing border.
    EXPECT_EQ(rgb(shot, 2, 150), CMDIChildWnd::kBorderFace);
    EXPECT_EQ(rgb(shot, 397, 150), CMDIChildWnd::kBorderFace);
    EXPECT_EQ(rgb(shot, 200, 150), RGB(30, 60, 110));  // the view

    // Another child takes the activation: the first one's caption turns grey.
    ASSERT_TRUE(b.Create(&frame, L"Lane 2", CRect(500, 20, 900, 320),
                         WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW));
    // a is drawn anew here, as the earlier picture still shows it active.
    EXPECT_EQ(rgb(ui::test::Render(&a), 300, border + 2), CMDIChildWnd::kInactiveCaption);
    EXPECT_EQ(rgb(ui::test::Render(&b), 300, border + 2), CMDIChildWnd::kActiveCaption);
    // Without a caption the child has no frame of its own.
    ASSERT_TRUE(plain.Create(&frame, L"Lane 3", CRect(0, 400, 300, 600), WS_CHILD | WS_BORDER));
    // The whole 300 x 200 belongs to the inside, even with WS_BORDER set.
    EXPECT_EQ(plain.GetInsideRect(), CRect(0, 0, 300, 200));
    EXPECT_TRUE(plain.GetCaptionRect().IsRectEmpty());

    // Dragging the caption moves the child and activates it; the right border sizes it.
    const auto where = [&] {
        // Gives the child's place in client coordinates, the ones it was created with.
        CRect r;
        a.GetWindowRect(&r);
        frame.GetClient()->ScreenToClient(&r);
        return r;
    };
    a.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 12));
    EXPECT_EQ(frame.MDIGetActive(), &a);
    // The pointer went from (100, 12) to (130, 22), so the child moves by (30, 10): from (20, 20)
    // to (50, 30) at unchanged size. The release at the same numbers adds nothing.
    a.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(130, 22));
    a.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(130, 22));
    EXPECT_EQ(where(), CRect(50, 30, 450, 330));
    // x = 398 is within the right border of the 400 wide child. The move by 50 shifts only the
    // right edge, from 450 to 500.
    a.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(398, 150));
    a.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(448, 150));
    a.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(448, 150));
    EXPECT_EQ(where(), CRect(50, 30, 500, 330));
    placed = CRect();
    view.GetWindowRect(&placed);
    // The view follows the sizing: the child is 450 wide now, less a border on each side.
    EXPECT_EQ(placed.Width(), 450 - 2 * border);
    // A click inside goes to the view, nothing moves.
    a.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(200, 150));
    a.SendMessage(WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(260, 190));
    EXPECT_EQ(where(), CRect(50, 30, 500, 330));

    // The prompt: shown while the pointer is over the button, the pane's text back after.
    ui::AppModule().AddString(9610, L"Zoom in\nZoom in (tip)");
    CStatusBar status;
    ASSERT_TRUE(status.Create(&a));
    // This status bar belongs to the child a, not to the main frame, so the prompt has to appear
    // in the nearest frame.
    status.SetIndicators({0, 0});
    status.SetPaneText(0, L"xSize: 640");
    CToolBar tools;
    ASSERT_TRUE(tools.Create(&a, CBRS_ALIGN_TOP));
    tools.SetButtons({9610}, {L"+"});
    a.RecalcLayout();
    QWidget* button = ui::WidgetOf(tools.GetDlgItem(9610));
    ASSERT_TRUE(button);
    // The string of the button's number has two lines: the first is the prompt for the status bar,
    // the second the tool tip.
    EXPECT_EQ(button->toolTip(), QString("Zoom in (tip)"));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    EXPECT_EQ(status.GetPaneText(0), L"Zoom in");
    // The prompt touches the first pane only.
    EXPECT_EQ(status.GetPaneText(1), L"");
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_EQ(status.GetPaneText(0), L"xSize: 640");
    // A frame without a status bar lets the prompt pass (nothing to show it).
    EXPECT_FALSE(frame.SetMessageText(L"Zoom in"));
}

// The menu item under the pointer shows the first line of its number's string in the status
// bar; the closed menu gives the bar its text back.
TEST_F(FrameFixture, AMenuItemUnderThePointerShowsItsPrompt) {
    ui::MenuTemplateItem file = Item(L"&File", 0, MF_POPUP);
    file.popup = {Item(L"&Log", ID_LOG), Item(L"&Tile", ID_TILE)};
    ui::AddMenuResource(3024, {file});
    // Only Log gets a string, so Tile can show what happens to an item without a prompt.
    ui::AppModule().AddString(ID_LOG, L"Writes the lane's log\nLog");
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3024, WS_POPUP | WS_VISIBLE));
    CStatusBar status;
    ASSERT_TRUE(status.Create(&frame));
    status.SetIndicators({0});
    status.SetPaneText(0, L"Ready");
    // The prompts hang on signals of the Qt menu, so the test works on the widgets and emits the
    // signals that a pointer would cause.
    QMenuBar* bar = ui::WidgetOf(&frame)->findChild<QMenuBar*>();
    ASSERT_NE(bar, nullptr);
    QMenu* menu = bar->actions().value(0)->menu();
    ASSERT_NE(menu, nullptr);
    // Sent first, as on a real opening; the menu's actions are looked up only after it.
    emit menu->aboutToShow();
    const auto action = [menu](UINT id) -> QAction* {
        // The command number is kept in the action's data; the lookup gives null when no action
        // carries it.
        for (QAction* a : menu->actions())
            if (a->data().toUInt() == id) return a;
        return nullptr;
    };
    ASSERT_NE(action(ID_LOG), nullptr);
    emit action(ID_LOG)->hovered();
    EXPECT_EQ(status.GetPaneText(0), L"Writes the lane's log");
    emit action(ID_TILE)->hovered();  // no string: the text before the prompt
    EXPECT_EQ(status.GetPaneText(0), L"Ready");
    emit action(ID_LOG)->hovered();
    // The prompt of Log is showing at this moment, so closing the menu must itself bring Ready
    // back.
    emit menu->aboutToHide();
    EXPECT_EQ(status.GetPaneText(0), L"Ready");
}

// A maximized child has no caption: its minimize and restore buttons stand at the right end of
// the frame's menu bar while it is maximized, and do what its caption's buttons do.
TEST_F(FrameFixture, AMaximizedChildsButtonsStandInTheMenuBar) {
    ui::MenuTemplateItem file = Item(L"&File", 0, MF_POPUP);
    file.popup = {Item(L"&Log", ID_LOG)};
    ui::AddMenuResource(3023, {file});
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3023, WS_POPUP | WS_VISIBLE));
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
    CMDIChildWnd a;
    ASSERT_TRUE(a.Create(&frame, L"Lane 1", CRect(20, 20, 420, 320), style));
    QWidget* top = ui::WidgetOf(&frame);
    const auto button = [top](const char* name) { return top->findChild<QToolButton*>(name); };
    // The button may not exist yet, which counts as not shown. isVisibleTo asks about visibility
    // within the frame, so the answer does not depend on the frame itself being on screen.
    const auto shown = [&](const char* name) { return button(name) && button(name)->isVisibleTo(top); };
    EXPECT_FALSE(shown("childRestore"));
    a.ShowWindow(SW_SHOWMAXIMIZED);
    ASSERT_TRUE(shown("childRestore") && shown("childMinimize"));
    ui::test::SaveGallery(ui::test::Render(&frame), "mdi-maximized-child-buttons");
    // The click goes through the Qt button, so the path from the menu bar back to the child is
    // covered as well.
    button("childRestore")->click();
    EXPECT_FALSE(a.IsZoomed());
    EXPECT_FALSE(shown("childRestore"));
    a.ShowWindow(SW_SHOWMAXIMIZED);
    // Minimized straight from the maximized state, which the child has to remember for the restore
    // below.
    button("childMinimize")->click();
    EXPECT_TRUE(a.IsIconic());
    EXPECT_FALSE(shown("childMinimize"));
    // Restored from the icon it is maximized again, and so are its buttons.
    a.ShowWindow(SW_RESTORE);
    EXPECT_TRUE(a.IsZoomed());
    EXPECT_TRUE(shown("childRestore"));
}

TEST_F(FrameFixture, ChildFramesMaximizeMinimizeAndRestore) {
    MainFrame frame;
    ASSERT_TRUE(frame.LoadFrame(3015, WS_POPUP | WS_VISIBLE));
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
    CMDIChildWnd a, b;
    ASSERT_TRUE(a.Create(&frame, L"Lane 1", CRect(20, 20, 420, 320), style));
    ASSERT_TRUE(b.Create(&frame, L"Lane 2", CRect(500, 20, 900, 320), style));
    HintDoc doc;
    HintView view;
    ASSERT_TRUE(ShowIn(b, view, doc));
    CWnd* clientWnd = frame.GetClient();
    // Takes any window, so children and views can both be compared in the coordinates of the
    // frame's client.
    const auto where = [clientWnd](CWnd& w) {
        CRect r;
        w.GetWindowRect(&r);
        clientWnd->ScreenToClient(&r);
        return r;
    };
    CRect client;
    clientWnd->GetClientRect(&client);

    // Maximized: the whole client without caption, the view over all of it.
    b.ShowWindow(SW_SHOWMAXIMIZED);
    BOOL maximized = 0;
    EXPECT_EQ(frame.MDIGetActive(&maximized), &b);
    EXPECT_TRUE(maximized);
    EXPECT_EQ(where(b), client);
    EXPECT_TRUE(b.GetCaptionRect().IsRectEmpty());
    EXPECT_EQ(where(view), client);
    // While maximized the child keeps the rectangle to which it will return.
    EXPECT_EQ(b.GetNormalRect(), CRect(500, 20, 900, 320));
    // Another child that becomes active takes the maximized state over.
    a.MDIActivate();
    EXPECT_TRUE(a.IsZoomed());
    EXPECT_FALSE(b.IsZoomed());
    EXPECT_EQ(where(b), CRect(500, 20, 900, 320));
    // The maximized child follows the client's size.
    frame.MoveWindow(CRect(0, 0, 800, 600));
    // Read again after the frame was made smaller; the old client rectangle would no longer fit.
    clientWnd->GetClientRect(&client);
    EXPECT_EQ(where(a), client);

    // Minimized: captions in a row along the bottom; restoring gives the state before.
    const int icon = CMDIChildWnd::kCaptionHeight + 2 * CMDIChildWnd::kThinBorder;
    // The order decides the places: a is minimized first and takes the leftmost, b the one beside
    // it.
    a.ShowWindow(SW_MINIMIZE);
    b.ShowWindow(SW_SHOWMINIMIZED);
    EXPECT_TRUE(a.IsIconic() && b.IsIconic());
    EXPECT_EQ(where(a), CRect(0, client.bottom - icon, CMDIFrameWnd::kIconWidth, client.bottom));
    EXPECT_EQ(where(b), CRect(CMDIFrameWnd::kIconWidth, client.bottom - icon,
                              2 * CMDIFrameWnd::kIconWidth, client.bottom));
    const QImage shot = ui::test::Render(&frame);
    ui::test::SaveGallery(shot, "mdi-child-icons");
    CRect inFrame = where(a);  // the active one
    CRect clientOnScreen, frameOnScreen;
    clientWnd->GetWindowRect(&clientOnScreen);
    frame.GetWindowRect(&frameOnScreen);
    // The picture starts at the frame's corner, while where counts from the client. The distance
    // between the two corners has to be added before a pixel can be read.
    inFrame.OffsetRect(clientOnScreen.left - frameOnScreen.left, clientOnScreen.top - frameOnScreen.top);
    const QRgb captionPixel = shot.pixel(inFrame.left + 60, inFrame.top + 3);
    EXPECT_EQ(RGB(qRed(captionPixel), qGreen(captionPixel), qBlue(captionPixel)),
              CMDIChildWnd::kActiveCaption);
    a.ShowWindow(SW_RESTORE);
    // a was maximized before it became an icon, so that is the state it returns to.
    EXPECT_TRUE(a.IsZoomed());
    // With a out of the row, b moves up to the first place.
    EXPECT_EQ(where(b), CRect(0, client.bottom - icon, CMDIFrameWnd::kIconWidth, client.bottom));
    // The icon's first button restores it, to its normal rectangle.
    const CRect restore = b.GetCaptionButtonRect(0);
    ASSERT_FALSE(restore.IsRectEmpty());
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(restore.CenterPoint().x, restore.CenterPoint().y));
    EXPECT_FALSE(b.IsIconic());
    // b became active and took the maximized state over; restored, it has its rectangle.
    EXPECT_TRUE(b.IsZoomed());
    EXPECT_FALSE(a.IsZoomed());
    // a loses the maximized state and returns to the rectangle it was created with.
    EXPECT_EQ(where(a), CRect(20, 20, 420, 320));
    b.ShowWindow(SW_RESTORE);
    EXPECT_EQ(where(b), CRect(500, 20, 900, 320));
    // A normal child's buttons: minimize, maximize; a double click on the caption maximizes.
    const CRect minimize = b.GetCaptionButtonRect(0), maximize = b.GetCaptionButtonRect(1);
    EXPECT_LT(minimize.right, maximize.left);
    b.SendMessage(WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(maximize.CenterPoint().x, maximize.CenterPoint().y));
    EXPECT_TRUE(b.IsZoomed());
    b.ShowWindow(SW_RESTORE);
    // The point (60, 12) is on the caption, left of the buttons.
    b.SendMessage(WM_LBUTTONDBLCLK, MK_LBUTTON, MAKELPARAM(60, 12));
    EXPECT_TRUE(b.IsZoomed());
    // Tiling restores the maximized child and leaves the icons' row free.
    a.ShowWindow(SW_MINIMIZE);
    // Runs with a as an icon and b maximized, so one call shows both cases: b is made normal and
    // tiled, a is left as it is.
    frame.MDITile(false);
    EXPECT_FALSE(b.IsZoomed());
    EXPECT_TRUE(a.IsIconic());
    EXPECT_EQ(where(b).bottom, client.bottom - CMDIChildWnd::kCaptionHeight - 2);
    // A maximized active child that goes leaves the next one maximized; an icon that goes
    // leaves its place in the row.
    CMDIChildWnd c, d;
    ASSERT_TRUE(c.Create(&frame, L"Lane 3", CRect(40, 40, 240, 240), style));
    ASSERT_TRUE(d.Create(&frame, L"Lane 4", CRect(60, 60, 260, 260), style));
    c.ShowWindow(SW_MINIMIZE);
    // d takes the maximized state, so destroying it below is the case of a maximized active child
    // going away.
    d.ShowWindow(SW_SHOWMAXIMIZED);
    EXPECT_EQ(where(c).left, CMDIFrameWnd::kIconWidth);  // after a's icon
    // Ends the window only; the C++ object d lives on to the end of the test.
    d.DestroyWindow();
    EXPECT_EQ(frame.MDIGetActive(), &c);
    EXPECT_TRUE(c.IsIconic());  // an icon stays one
    a.DestroyWindow();
    // a's icon was first in the row; with it gone, c moves from the second place to the left edge.
    EXPECT_EQ(where(c).left, 0);
    c.ShowWindow(SW_RESTORE);
    c.MDIActivate();
    c.ShowWindow(SW_SHOWMAXIMIZED);
    EXPECT_FALSE(b.IsZoomed());
    c.DestroyWindow();
    EXPECT_EQ(frame.MDIGetActive(), &b);
    // b was normal before. It takes the state over only because the child destroyed just before
    // was active and maximized.
    EXPECT_TRUE(b.IsZoomed());
}
