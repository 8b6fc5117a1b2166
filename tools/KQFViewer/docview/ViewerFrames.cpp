/*
 * Wires the main window and the per-document child windows of the viewer to their commands, bars
 * and stored settings. A command sent to the main frame goes to the active child frame if that
 * frame owns it, otherwise to the active view, and to the frame's own base handling when no view
 * is open. Accelerator keys are turned into the same command message after the enabled state has
 * been asked. The main frame also holds the open statistics file and brings back window place and
 * bar layout at the start, storing both at closing. Each child frame owns the data its histogram
 * and spectrum windows draw, so those windows have to be closed before it goes.
 */
#include "tools/KQFViewer/docview/ViewerFrames.h"

#include <algorithm>
#include <cwchar>
#include <initializer_list>
#include <memory>

#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/AuxViews.h"
#include "tools/KQFViewer/dialogs/OutlineDlg.h"
#include "tools/KQFViewer/docview/PopupMenu.h"
#include "tools/KQFViewer/docview/RegionStats.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerView.h"
#include "tools/Stelvan/Stelvan.h"
#include "util/Histogram.h"

CMainFrame::CMainFrame(bool theater) : theater_(theater) {
    // Without an application object the member keeps its initial value; a missing setting reads as
    // 0, not maximized.
    if (CWinApp* app = AfxGetApp())
        childMaximized_ = app->GetProfileInt(L"Settings", L"TVChildWinState", 0) != 0;
    // Remote control: the active image view answers; +9 closes the program.
    MapMessageRange(WM_USER, WM_USER + 15, [this](UINT message, WPARAM w, LPARAM l) -> LRESULT {
        // Tested before the view is looked up, so the program can be closed remotely with no image
        // open. The close is posted, so the sender gets its answer before any save question
        // appears.
        if (message == WM_USER + 9) {
            PostMessage(WM_CLOSE);
            return 0;
        }
        // The view receives the offset from WM_USER, so WM_USER + 3 arrives as 3. Without an
        // active image view the sender gets 0.
        auto* view = dynamic_cast<CKQFViewerView*>(GetActiveChildView());
        return view ? view->OnRemoteControl(message - WM_USER, w, l) : 0;
    });
    MapStatisticsCommands();
    MapWindowCommands();
    // The context menu (103): with a document open, at the pointer or, from the keyboard,
    // at (5, 5) of the client area.
    MapMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM l) -> LRESULT {
        if (!GetActiveChildView()) return 0;
        // The signed macros matter: on a screen left of or above the primary one the coordinates
        // are negative.
        CPoint at(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        // Windows sends (-1, -1) when the menu was asked for by key. The replacement point is
        // converted because TrackPopupMenu takes screen coordinates.
        if (at.x == -1 && at.y == -1) {
            at = CPoint(5, 5);
            ClientToScreen(&at);
        }
        CMenu menu;
        menu.CreatePopupMenu();
        menu.AppendMenu(MF_STRING, ID_PASTE_ROI_INFO, L"&Paste ROI Info");
        menu.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, this);
        return 0;
    });
    MapMenuCommands();
    // The composition analysis library's own dialog, at level 2.
    MapCommand(ID_COMPOSITION_ANALYSIS, [](UINT) {
        // The level is tested here as well as in the update handler below, since a WM_COMMAND can
        // arrive without the menu state having been asked.
        if (CKQFViewerView::UserLevel() == 2) Stelvan().PerformCompositionAnalyzing();
    });
    MapCommand(ID_OUTLINE, [this](UINT) {
        if (CKQFViewerView::UserLevel() != 2) return;
        OutlineDlg dialog(this);
        dialog.DoModal();
    });
    for (const UINT id : {ID_COMPOSITION_ANALYSIS, ID_OUTLINE})
        MapUpdateCommandUI(id, id, [](CCmdUI* ui) { ui->Enable(CKQFViewerView::UserLevel() == 2); });
    MapCommand(ID_PALETTE_BAR, [this](UINT) {
        // The bar is not created in theater mode, so its window handle decides whether there is
        // anything to switch.
        if (!paletteForm_.GetSafeHwnd()) return;
        const bool show = !paletteForm_.IsWindowVisible();
        // The view is bound on the way to showing, so the bar opens on the image that is active
        // now and not on an earlier one.
        if (show) paletteForm_.BindView(dynamic_cast<CKQFViewerView*>(GetActiveChildView()));
        paletteForm_.ShowWindow(show ? SW_SHOW : SW_HIDE);
        RecalcLayout();
    });
    MapUpdateCommandUI(ID_PALETTE_BAR, ID_PALETTE_BAR, [this](CCmdUI* ui) {
        ui->SetCheck(paletteForm_.GetSafeHwnd() && paletteForm_.IsWindowVisible());
    });
    MapCommand(ID_CONTAMINANT_MODE, [this](UINT) {
        // ContaminantMode() gives a reference to a setting shared by the image views: the right
        // side reads the old value, the assignment stores its opposite, and `on` takes the new
        // one.
        const bool on = CKQFViewerView::ContaminantMode() = !CKQFViewerView::ContaminantMode();
        CView* v = GetActiveChildView();
        if (contaminantForm_.GetSafeHwnd()) {
            // Bound before it is shown; with no child, or a view whose document is of another
            // kind, the form gets null.
            contaminantForm_.BindDocument(v ? dynamic_cast<CKQFViewerDoc*>(v->GetDocument()) : nullptr);
            contaminantForm_.ShowWindow(on ? SW_SHOW : SW_HIDE);
            RecalcLayout();
        }
        // Called directly on the active view, so other open views are not told of the switch here.
        if (v) v->OnUpdate(nullptr, 0, nullptr);
    });
    MapUpdateCommandUI(ID_CONTAMINANT_MODE, ID_CONTAMINANT_MODE, [](CCmdUI* ui) {
        ui->Enable(CKQFViewerView::UserLevel() > 0);
        ui->SetCheck(CKQFViewerView::ContaminantMode());
    });
}

CMainFrame::~CMainFrame() { CloseStatisticsFile(); }

void CMainFrame::MapWindowCommands() {
    // Next and previous in the tabs' order, round.
    auto step = [this](int by) {
        const std::vector<CMDIChildWnd*> kids = GetChildFrames();
        if (kids.empty()) return;
        // When no child is active the search ends at kids.end() and the walk starts from index 0.
        const auto at = std::find(kids.begin(), kids.end(), MDIGetActive());
        const int i = at == kids.end() ? 0 : int(at - kids.begin());
        const int n = int(kids.size());
        // The remainder of a negative number is negative in C++, so n is added before the second
        // one. With three windows, stepping back from index 0 gives (-1 % 3 + 3) % 3 = 2, the last
        // window.
        kids[size_t(((i + by) % n + n) % n)]->MDIActivate();
        tabBar_.Refresh();
    };
    MapCommand(ID_NEXT_WINDOW, [step](UINT) { step(1); });
    MapCommand(ID_PREVIOUS_WINDOW, [step](UINT) { step(-1); });
    MapCommand(ID_SAVE_ALL, [this](UINT) {
        // The save command goes straight to each modified document, not through the active view,
        // so windows in the background are saved too.
        for (CMDIChildWnd* child : GetChildFrames())
            if (CView* v = child->GetActiveView())
                if (CDocument* d = v->GetDocument(); d && d->IsModified()) d->OnCmdMsg(ID_FILE_SAVE);
        tabBar_.Refresh();
    });
    // Registered for the whole id range from the first to the last, so a new command numbered in
    // between would take this state as well.
    MapUpdateCommandUI(ID_NEXT_WINDOW, ID_SAVE_ALL,
                       [this](CCmdUI* ui) { ui->Enable(!GetChildFrames().empty()); });
    MapCloseAndScreenCommands();
}

// Null without a child window and also when the active one shows something other than an image, so
// callers test the result.
CKQFViewerView* CMainFrame::ActiveImageView() const {
    return dynamic_cast<CKQFViewerView*>(GetActiveChildView());
}

void CMainFrame::MapStatisticsCommands() {
    MapCommand(ID_STATS_OPEN, [this](UINT) {
        // The overwrite question belongs here because opening the file for writing empties it at
        // once.
        CFileDialog dlg(0, L"csv", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                        L"CSV Files (*.csv)|*.csv|All Files (*.*)|*.*||", this);
        if (dlg.DoModal() == IDOK) OpenStatisticsFile(dlg.GetPathName());
    });
    MapUpdateCommandUI(ID_STATS_OPEN, ID_STATS_OPEN, [this](CCmdUI* ui) {
        // Disabled while a file is open, so an open statistics file has to be closed before
        // another is chosen from the menu.
        ui->Enable(CKQFViewerView::UserLevel() > 0 && !statsFile_);
    });
    MapCommand(ID_STATS_CLOSE, [this](UINT) { CloseStatisticsFile(); });
    MapUpdateCommandUI(ID_STATS_CLOSE, ID_STATS_CLOSE,
                       [this](CCmdUI* ui) { ui->Enable(statsFile_ != nullptr); });
    MapCommand(ID_PASTE_ROI_INFO, [this](UINT) { PasteRoiInfo(); });
    MapUpdateCommandUI(ID_PASTE_ROI_INFO, ID_PASTE_ROI_INFO, [this](CCmdUI* ui) {
        CKQFViewerView* v = ActiveImageView();
        ui->Enable(statsFile_ && v && v->HasRegion());
    });
}

namespace {
void CannotWrite(const std::wstring& path) {
    AfxMessageBox(plat::FormatWString(L"Can't open %s for writing !", path.c_str()),
                  MB_OK | MB_ICONERROR);
}
}  // namespace

// Starts a new statistics file with its header and makes it the target of PasteRoiInfo. The file
// open before is closed first, so after a failure no statistics file is open. The members are set
// once the header is written.
bool CMainFrame::OpenStatisticsFile(const std::wstring& path) {
    CloseStatisticsFile();
    FILE* f = std::fopen(plat::WideToUtf8(path).c_str(), "wb");
    const std::string header = kqfv::StatisticsFileHeader();
    // Writes are buffered, so a full disk may not show until the flush; without it the header
    // would seem written when it is not.
    if (!f || std::fwrite(header.data(), 1, header.size(), f) != header.size() ||
        std::fflush(f) != 0) {
        if (f) std::fclose(f);
        CannotWrite(path);
        return false;
    }
    statsFile_ = f;
    statsPath_ = path;
    return true;
}

// May be called with no file open and more than once, as the menu, OpenStatisticsFile and the
// destructor do, because the pointer is cleared after closing.
void CMainFrame::CloseStatisticsFile() {
    if (statsFile_) std::fclose(statsFile_);
    statsFile_ = nullptr;
}

// Returns false silently when there is no file, image view or region, and with a message when the
// view could not write its line.
bool CMainFrame::PasteRoiInfo() {
    CKQFViewerView* v = ActiveImageView();
    if (!statsFile_ || !v || !v->HasRegion()) return false;
    // A line that does not reach the file is said, not skipped.
    if (v->PasteRoiInfo(statsFile_)) return true;
    CannotWrite(statsPath_);
    return false;
}

std::unique_ptr<CWnd> CMainFrame::OnCreateClient() { return std::make_unique<CMDIClient>(); }

CMDIClient* CMainFrame::GetMDIClient() const { return dynamic_cast<CMDIClient*>(GetClient()); }

BOOL CMainFrame::LoadFrame(UINT resourceId, DWORD style, CWnd* parent) {
    // The menus and tab pictures are registered before the base class loads the frame from its
    // resources.
    kqfv::AddViewerMenus();
    kqfv::AddTabMenuPictures();
    if (!CMDIFrameWnd::LoadFrame(resourceId, style, parent)) return 0;
    // The viewer's own grey over the stored one.
    if (CMDIClient* client = GetMDIClient()) client->SetBackColor(RGB(186, 186, 186));
    EnableDocking(CBRS_ALIGN_ANY);
    // Outside the theater the tool bar has a gripper and docks at any side.
    toolBar_.Create(this, theater_ ? CBRS_ALIGN_TOP : CBRS_ALIGN_TOP | CBRS_GRIPPER);
    if (!theater_) toolBar_.EnableDocking(CBRS_ALIGN_ANY);
    // The two flags choose the button for theater mode and for normal use; Exit, for example,
    // appears in the theater alone.
    struct Button {
        UINT id;
        const wchar_t* text;
        bool inTheater, outsideTheater;
    };
    static const Button kButtons[] = {
            {ID_FILE_OPEN, L"Open", false, true},      {ID_FILE_SAVE, L"Save", false, true},
            {ID_FILE_SAVE_AS, L"Save As", false, true}, {ID_ZOOM_IN, L"Zoom In", true, true},
            {ID_ZOOM_OUT, L"Zoom Out", true, true},    {ID_ZOOM_1, L"Zoom 1", true, true},
            {ID_ZOOM_DRAG, L"Zoom Drag", true, true},  {ID_EXPORT, L"Export", false, true},
            {ID_STRETCH_MODE, L"Stretch", true, true}, {ID_SHOW_LAYER1, L"Layer 1", true, true},
            {ID_SHOW_LAYER2, L"Layer 2", true, true},  {ID_SHOW_LAYERM, L"Layer M", true, true},
            {ID_REGION, L"ROI", true, true},           {ID_SHOW_HISTOGRAM, L"Histogram", false, true},
            {ID_CONTAMINANT_MODE, L"Contaminant", false, true}, {ID_CROSS_SECTION, L"Profiles", false, true},
            {ID_LOG_IN, L"Log in", true, true},        {ID_LOG_OUT, L"Log out", true, true},
            {ID_APP_ABOUT, L"About", true, true},      {ID_THEATER_EXIT, L"Exit", true, false},
    };
    std::vector<std::wstring> texts;
    for (const Button& b : kButtons)
        if (theater_ ? b.inTheater : b.outsideTheater) {
            // buttons_ and texts grow together and have to stay parallel, because SetButtons gets
            // them as two lists matched by position.
            buttons_.push_back(b.id);
            texts.push_back(b.text);
        }
    toolBar_.SetButtons(buttons_, texts);
    if (!theater_ && tabBar_.Create(this)) tabBar_.SetBarMenu(TabBarMenuItems());
    statusBar_.Create(this);
    // The readout panes are as wide as their widest text.
    static const std::pair<UINT, const wchar_t*> kPanes[] = {{ID_INDICATOR_POSITION, L"Pos: 0000/0000"},
            {ID_INDICATOR_LAYER1, L"L1: 00000"}, {ID_INDICATOR_LAYER2, L"L2: 00000"},
            {ID_INDICATOR_RATIO, L"C: 00.00000"}};
    // The leading 0 is the general message pane at index 0. The readouts follow at 1 to 4 in the
    // order of kPanes, which ShowReadout relies on.
    std::vector<UINT> ids{0};
    for (const auto& [id, text] : kPanes) {
        // The sample text is registered as the string of the pane's id before SetIndicators, which
        // takes the pane width from it.
        ui::AppModule().AddString(id, text);
        ids.push_back(id);
    }
    statusBar_.SetIndicators(ids);
    // Empty texts replace the samples, which would otherwise stand there as if they were a
    // reading.
    ShowReadout({});
    statusBar_.SetPaneText(0, L"Ready");
    // The "Morph Peak" bar shows in contaminant mode only.
    if (!theater_ && contaminantForm_.Create(this)) contaminantForm_.ShowWindow(SW_HIDE);
    // The "Brightness/Contrast" bar at the right, switched by its command.
    if (!theater_) paletteForm_.Create(this);
    // The layout the last session left, when every bar it names is here.
    if (!theater_ && IsBarStateValid()) {
        CDialogBar::GlobalLoadState(this, kBarStateName);  // the sizing bars' sizes first
        LoadBarState(kBarStateName);
    }
    // The contaminant bar waits for contaminant mode, whatever the layout says.
    if (contaminantForm_.GetSafeHwnd()) contaminantForm_.ShowWindow(SW_HIDE);
    RecalcLayout();
    return 1;
}

// Checks that the stored layout names just bars this window has, since restoring one with an
// unknown bar would fail. An empty state, as on the first start, counts as not valid. It has to
// run after the bars are created, because it looks them up by id.
bool CMainFrame::IsBarStateValid() const {
    CDockState state;
    state.LoadState(kBarStateName);
    if (state.m_arrBarInfo.empty()) return false;
    auto known = [this](UINT id) {
        return GetControlBar(id) != nullptr ||
               (id >= AFX_IDW_DOCKBAR_TOP && id <= AFX_IDW_DOCKBAR_BOTTOM);
    };
    for (const CControlBarInfo& info : state.m_arrBarInfo) {
        // A dock bar's list holds 0 as a separator between rows, which is skipped. The comparison
        // uses the low word of each entry.
        for (UINT id : info.m_arrBarID)
            if (id != 0 && !known(id & 0xFFFF)) return false;
        // The container of a floating bar has an id outside the four docking sides, so it is not
        // looked up; the bars inside it were checked in the loop above.
        if (!info.m_bFloating && !known(info.m_nBarID)) return false;
    }
    return true;
}

void CMainFrame::SaveBars() {
    // The theater window does not read the layout either, so its reduced set of bars cannot
    // replace the one stored for normal use.
    if (theater_ || !AfxGetApp()) return;
    CDialogBar::GlobalSaveState(this, kBarStateName);
    SaveBarState(kBarStateName);
}

// The pane numbers follow the indicator order set in LoadFrame; changing one order means changing
// the other.
void CMainFrame::ShowReadout(const kqfv::PixelTexts& t) {
    statusBar_.SetPaneText(1, t.position);
    statusBar_.SetPaneText(2, t.layer1);
    statusBar_.SetPaneText(3, t.layer2);
    statusBar_.SetPaneText(4, t.ratio);
}

// Calls `poll` about ten times a second from the message loop. The handler keeps its own copy of
// the function, but what that function refers to must outlive the timer.
void CMainFrame::SetPoll(std::function<void()> poll) {
    constexpr uintptr_t kPollTimer = 77;
    MapMessage(WM_TIMER, [poll](WPARAM id, LPARAM) -> LRESULT {
        // This handler answers every WM_TIMER that reaches the message map, so any further timer
        // needs its own id and a branch here or in WindowProc.
        if (id == kPollTimer) poll();
        return 0;
    });
    SetTimer(kPollTimer, 100);
}

CView* CMainFrame::GetActiveChildView() const {
    CMDIChildWnd* child = MDIGetActive();
    return child ? child->GetActiveView() : nullptr;
}

// Writes ten numbers parted by commas: flags, show state, minimized point, maximized point, then
// left, top, right and bottom of the normal rectangle. ParseWindowPos reads the same order.
std::wstring kqfv::FormatWindowPos(const WindowPos& p) {
    return plat::FormatWString(L"%u,%u,%d,%d,%d,%d,%d,%d,%d,%d", p.flags, p.show, p.minX, p.minY,
                               p.maxX, p.maxY, int(p.normal.left), int(p.normal.top),
                               int(p.normal.right), int(p.normal.bottom));
}

// Accepts exactly ten whole numbers and a rectangle with a positive size. A malformed text leaves
// `p` untouched, but an empty rectangle is found after `p` has been filled, so use `p` only when
// the result is true.
bool kqfv::ParseWindowPos(const std::wstring& text, WindowPos& p) {
    long long v[10];
    int count = 0;
    size_t at = 0;
    // The `<=` lets an empty last field be seen: "1,2," fails on the field after the last comma,
    // and an empty text, as when nothing is stored, fails at once.
    while (at <= text.size() && count < 11) {
        const size_t comma = std::min(text.find(L',', at), text.size());
        const std::wstring field = text.substr(at, comma - at);
        wchar_t* end = nullptr;
        const long long n = std::wcstoll(field.c_str(), &end, 10);
        // `end` must stand at the end of the field, so "12x" is refused. An eleventh field is
        // refused here, before it could be written past the array.
        if (field.empty() || *end != L'\0' || count == 10) return false;
        v[count++] = n;
        at = comma + 1;
    }
    if (count != 10) return false;
    p.flags = unsigned(v[0]), p.show = unsigned(v[1]);
    p.minX = int(v[2]), p.minY = int(v[3]), p.maxX = int(v[4]), p.maxY = int(v[5]);
    p.normal = CRect(int(v[6]), int(v[7]), int(v[8]), int(v[9]));
    return p.normal.Width() > 0 && p.normal.Height() > 0;
}

// Returns false when nothing was restored, leaving the first showing of the window to the caller.
bool CMainFrame::RestorePlacement() {
    CWinApp* app = AfxGetApp();
    kqfv::WindowPos p;
    if (theater_ || !app || !kqfv::ParseWindowPos(app->GetProfileString(L"Settings", L"TVWindowPos", L""), p))
        return false;
    ShowWindow(SW_SHOW);
    MoveOuterRect(p.normal);
    // Maximized after the move, so that the stored rectangle is the one the window returns to when
    // it is restored.
    if (p.show == SW_SHOWMAXIMIZED) ShowWindow(SW_SHOWMAXIMIZED);
    return true;
}

namespace {
constexpr uintptr_t kPlaceTimer = 78;
}  // namespace

void CMainFrame::MoveOuterRect(const CRect& outer) {
    // The rectangle is the window's outer one. A window manager frames the window after it
    // is shown, so the frame is taken off once it is known: placed inside it at once, the
    // window moved out by the frame at every start until its menu bar left the screen.
    placeOuter_ = outer;
    MoveWindow(outer);
    // The window manager frames and places the window when it gets to it, on a busy machine
    // after the first fit (the window then stood at its default place): it is kept at its
    // place for 2 s. Without a window manager no frame ever comes.
    FitIntoOuterRect();
    // 40 looks at 50 ms make the 2 s. A second call starts the count again with the new rectangle.
    placeLooks_ = 40;
    SetTimer(kPlaceTimer, 50);
}

// Measures the frame as the gap between window and client area, and moves the client area so that
// the frame lands on placeOuter_. It returns false while no frame is known and true otherwise,
// also when maximized, where nothing is moved.
bool CMainFrame::FitIntoOuterRect() {
    if (IsZoomed()) return true;
    CRect got, client;
    GetWindowRect(&got);
    GetClientRect(&client);
    POINT at{0, 0};
    ClientToScreen(&at);
    const int left = at.x - got.left, top = at.y - got.top;
    const int right = got.right - (at.x + client.Width()), bottom = got.bottom - (at.y + client.Height());
    if (left == 0 && top == 0 && right == 0 && bottom == 0) return false;
    // For an outer rectangle (100, 80, 1100, 780) and a frame of 4 at the sides and bottom and 30
    // on top, the client area belongs at (104, 110, 1096, 776).
    const CRect inside(placeOuter_.left + left, placeOuter_.top + top, placeOuter_.right - right,
                       placeOuter_.bottom - bottom);
    // Moved just when it is not there yet, so the repeated looks from the timer leave a window
    // that stands right alone.
    if (inside != CRect(at.x, at.y, at.x + client.Width(), at.y + client.Height())) MoveWindow(inside);
    return true;
}

void CMainFrame::SavePlacement() {
    CWinApp* app = AfxGetApp();
    if (theater_ || !app) return;
    BOOL maximized = 0;
    // With no child open there is no state to read, so the setting of the last session stays as it
    // is.
    if (MDIGetActive(&maximized)) {
        childMaximized_ = maximized != 0;
        app->WriteProfileInt(L"Settings", L"TVChildWinState", childMaximized_ ? 1 : 0);
    }
    kqfv::WindowPos p;
    // A maximized frame keeps its normal rectangle, and comes back maximized.
    p.normal = GetNormalWindowRect();
    if (IsZoomed()) p.flags = 2, p.show = SW_SHOWMAXIMIZED;
    app->WriteProfileString(L"Settings", L"TVWindowPos", kqfv::FormatWindowPos(p));
}

LRESULT CMainFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Caught before the message map, where the handler from SetPoll would swallow this timer
    // without acting on it.
    if (message == WM_TIMER && wParam == kPlaceTimer) {
        FitIntoOuterRect();
        if (--placeLooks_ <= 0) KillTimer(kPlaceTimer);
        return 0;
    }
    // The order counts: documents first, then the settings, then the base class, which closes the
    // window. Returning 0 on Cancel leaves out the rest, so nothing is stored and the window
    // stays.
    if (message == WM_CLOSE) {
        // Modified documents are asked for first; a Cancel keeps the program running.
        for (CMDIChildWnd* child : GetChildFrames())
            if (CView* v = child->GetActiveView())
                if (!QuerySaveDocument(v->GetDocument())) return 0;
        // Full screen is no placement to come back to: nothing is stored then.
        if (!fullScreen_) {
            SavePlacement();
            SaveBars();
        }
    }
    return CMDIFrameWnd::WindowProc(message, wParam, lParam);
}

// Gives the command of a key, or 0 if the table has none. The modifiers have to match exactly, so
// Ctrl+Shift+S is not Save. Letters stand as capitals because virtual key codes use those values.
UINT CMainFrame::AcceleratorCommand(UINT key, bool ctrl, bool shift, bool alt) {
    struct Accelerator {
        UINT key;
        bool ctrl, shift, alt;
        UINT id;
    };
    static const Accelerator kTable[] = {
            {'C', true, false, false, ID_EDIT_COPY},      {VK_INSERT, true, false, false, ID_EDIT_COPY},
            {'X', true, false, false, 57635},             {VK_DELETE, false, true, false, 57635},
            {'V', true, false, false, ID_EDIT_PASTE},     {VK_INSERT, false, true, false, ID_EDIT_PASTE},
            {'Z', true, false, false, 57643},             {VK_BACK, false, false, true, 57643},
            {'E', true, false, false, ID_EXPORT},         {'N', true, false, false, 57600},
            {'O', true, false, false, ID_FILE_OPEN},      {'P', true, false, false, ID_FILE_PRINT},
            {'S', true, false, false, ID_FILE_SAVE},      {VK_F1 + 5, false, false, false, 57680},
            {VK_F1 + 5, false, true, false, 57681},           {'F', true, false, false, ID_FILE_INFO},
    };
    for (const Accelerator& a : kTable)
        if (a.key == key && a.ctrl == ctrl && a.shift == shift && a.alt == alt) return a.id;
    return 0;
}

// Returns 1 when the key has been used up here and 0 to let it go on to its window.
BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    // Keys pressed together with Alt arrive as WM_SYSKEYDOWN; without it Alt+Backspace in the
    // table would not be found.
    if (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN) return 0;
    // Escape leaves full screen, then takes its normal course.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_ESCAPE && fullScreen_)
        OnFullScreen();
    CWnd* target = CWnd::FromHandle(msg->hwnd);
    // Keys typed in a dialog or another top-level window are left to that window.
    if (!target || target->GetTopLevelParent() != this) return 0;
    const UINT id = AcceleratorCommand(UINT(msg->wParam), GetKeyState(VK_CONTROL) < 0,
                                       GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_MENU) < 0);
    if (!id) return 0;
    // As a menu would: the state the active view and its frames give the command.
    CCmdUI ui;
    ui.m_nID = id;
    CWnd* asked = GetActiveChildView();
    // A disabled command still uses up the key, so it does not reach the focused window as plain
    // input. If no handler knows the command, it is sent all the same.
    if (asked ? asked->UpdateCommandUI(&ui, true) : UpdateCommandUI(&ui, false))
        if (!ui.m_enabled) return 1;
    // Sent, not posted, and so it goes through OnCommand below like a menu choice.
    SendMessage(WM_COMMAND, id, 0);
    return 1;
}

// Once a command has been handed to a child frame or view it counts as handled, whatever they did
// with it; the base class gets it just when no view is open.
BOOL CMainFrame::OnCommand(WPARAM wParam, LPARAM lParam) {
    // If the active child is not a CChildFrame, its view is offered the command instead.
    if (CChildFrame::OwnsCommand(UINT(LOWORD(wParam))))
        if (auto* child = dynamic_cast<CChildFrame*>(MDIGetActive())) {
            child->SendMessage(WM_COMMAND, wParam, lParam);
            return 1;
        }
    if (CView* view = GetActiveChildView(); view && view->GetSafeHwnd()) {
        view->SendMessage(WM_COMMAND, wParam, lParam);
        return 1;
    }
    return CMDIFrameWnd::OnCommand(wParam, lParam);
}

namespace {
const CSize kAuxWindowSize(764, 420);
}

CChildFrame::CChildFrame() {
    SetIcon(kqfv::ChildWindowIcon(false), 0);
    MapCommand(ID_SHOW_HISTOGRAM, [this](UINT) { ShowHistogram(); });
    MapCommand(ID_FFT_HORIZONTAL, [this](UINT) { ShowSpectrum(true); });
    MapCommand(ID_FFT_VERTICAL, [this](UINT) { ShowSpectrum(false); });
    MapUpdateCommandUI(ID_SHOW_HISTOGRAM, ID_SHOW_HISTOGRAM,
                       [](CCmdUI* ui) { ui->Enable(CKQFViewerView::UserLevel() > 0); });
    // Both spectra are taken along the line under the image cursor, so without a visible cursor
    // there is no line to transform.
    MapUpdateCommandUI(ID_FFT_HORIZONTAL, ID_FFT_VERTICAL, [this](CCmdUI* ui) {
        CKQFViewerView* v = ImageView();
        ui->Enable(CKQFViewerView::UserLevel() > 0 && v && v->IsCursorVisible());
    });
}

CChildFrame::~CChildFrame() { CloseAuxWindows(); }

// Has to name the commands mapped in the constructor; one left out would be sent to the view
// instead of to this frame.
bool CChildFrame::OwnsCommand(UINT id) {
    return id == ID_SHOW_HISTOGRAM || id == ID_FFT_HORIZONTAL || id == ID_FFT_VERTICAL;
}

CKQFViewerView* CChildFrame::ImageView() const {
    return dynamic_cast<CKQFViewerView*>(GetActiveView());
}

// The static casts hold because each slot is handed to one kind of view when its window is opened.
HistoView* CChildFrame::GetHistoView() const { return static_cast<HistoView*>(histoView_); }
FFTView* CChildFrame::GetFFTView(bool rows) const {
    return static_cast<FFTView*>(rows ? rowView_ : columnView_);
}

void CChildFrame::ShowHistogram() {
    CKQFViewerView* v = ImageView();
    CKQFViewerDoc* doc = v ? v->GetDocument() : nullptr;
    if (CKQFViewerView::UserLevel() == 0 || !doc) return;
    // Null for the result channel, which has no 16-bit layer; the command then does nothing.
    const uint16_t* layer = doc->GetLayerData(v->GetViewIndex(), v->GetLayerMode());
    if (!layer) return;
    // Made once and refilled later, because an open histogram window goes on drawing from this
    // same object.
    if (!histogram_) histogram_ = std::make_unique<Histogram>(2, 65535, true);
    const CRect view = doc->GetViewRect(v->GetViewIndex());
    // The region in layer coordinates, held inside the layer.
    CRect r(0, 0, view.Width(), view.Height());
    if (v->HasRegion()) {
        const CRect region = v->GetRegion();
        // The region is in image coordinates. With the view at x 100 and 512 wide, a region from
        // 80 to 300 becomes 0 to 200. The old r still holds the full layer while its right and
        // bottom limits are read.
        r = CRect(std::max(0, int(region.left - view.left)), std::max(0, int(region.top - view.top)),
                  std::min(r.right, int(region.right - view.left)),
                  std::min(r.bottom, int(region.bottom - view.top)));
        // A region wholly outside the layer comes out with a negative size; it is set to zero so
        // that no negative counts are passed on.
        if (r.IsRectEmpty()) r = CRect(0, 0, 0, 0);
    }
    // The row step is the full layer width, not the region's, since the region is a part of rows
    // lying in the whole layer.
    kqfv::FillHistogram(*histogram_, layer, view.Width(), r.left, r.top, r.Width(), r.Height());
    if (histoView_) {
        histoView_->Invalidate();
        return;
    }
    AuxCreation c{histogram_.get(), &histoView_};
    CHistoChildFrame::Open(GetMDIFrame(), L"Histogram of " + doc->GetTitle(), kAuxWindowSize,
                           std::make_unique<HistoView>(), c);
}

// Transforms the row or column under the cursor in the shown channel and displays it in its own
// window. Rows and columns have separate spectra and slots, so both windows can be open together.
void CChildFrame::ShowSpectrum(bool rows) {
    CKQFViewerView* v = ImageView();
    CKQFViewerDoc* doc = v ? v->GetDocument() : nullptr;
    if (CKQFViewerView::UserLevel() == 0 || !doc || !v->IsCursorVisible()) return;
    const int index = v->GetViewIndex();
    const CRect view = doc->GetViewRect(index);
    if (view.IsRectEmpty()) return;
    const CPoint at = v->GetCursorImagePoint();
    const int line = rows ? kqfv::ClampLine(at.y, view.top, view.Height())
                          : kqfv::ClampLine(at.x, view.left, view.Width());
    const int count = rows ? view.Width() : view.Height();
    line_.assign(size_t(count), 0.0);
    if (rows)
        doc->GetRow(index, v->GetLayerMode(), line, line_.data());
    else
        doc->GetColumn(index, v->GetLayerMode(), line, line_.data());
    kqfv::Spectrum1D& s = rows ? rowSpectrum_ : columnSpectrum_;
    s.Transform(line_.data(), count, kqfv::TransformLength(count), +1);
    // Empties the buffer but keeps its memory for the next call.
    line_.clear();
    const std::wstring title =
            rows ? plat::FormatWString(L"Row FFT from %s: Row %d", doc->GetTitle().c_str(), line)
                 : plat::FormatWString(L"Column FFT from %s: Col %d", doc->GetTitle().c_str(), line);
    CView*& slot = rows ? rowView_ : columnView_;
    // An open window is reused. Its title is set again because the cursor may be on another line
    // by now.
    if (slot) {
        if (auto* f = dynamic_cast<CMDIChildWnd*>(slot->GetParentFrame())) {
            f->SetWindowText(title);
            f->MDIActivate();
        }
        slot->Invalidate();
        return;
    }
    // The window gets the addresses of members of this frame, which is why CloseAuxWindows has to
    // run before the frame goes.
    AuxCreation c{&s, &slot};
    CHistoChildFrame::Open(GetMDIFrame(), title, kAuxWindowSize, std::make_unique<FFTView>(), c);
}

void CChildFrame::CloseAuxWindows() {
    for (CView** slot : {&histoView_, &rowView_, &columnView_}) {
        // The slot is cleared before its window is destroyed, so a second pass, from OnDestroy and
        // then the destructor, finds nothing left to close. Detach comes first, while the view
        // still exists.
        CView* view = *slot;
        if (!view) continue;
        *slot = nullptr;
        static_cast<AuxView*>(view)->Detach();
        if (CFrameWnd* f = view->GetParentFrame()) f->DestroyWindow();
    }
}

void CChildFrame::OnDestroy() {
    // Closed before the base class takes this window down, as they are separate windows that would
    // otherwise stay open.
    CloseAuxWindows();
    CMDIChildWnd::OnDestroy();
}

// --- rulers and profile bars ------------------------------------------------------------

CWnd* CChildFrame::OnCreateViewParent() {
    auto panes = std::make_unique<CCrossSecSplitterWnd>();
    if (!panes->Create(this)) {
        // The view then fills the frame without rulers and bars.
        if (panes->GetSafeHwnd()) panes->DestroyWindow();
        // panes_ stays null in this case, so the methods below test it and do nothing.
        return this;
    }
    // panes_ owns the splitter and the frame gets a plain pointer to it. The view is then created
    // inside the ruler splitter, not directly in the frame.
    panes_ = std::move(panes);
    SetContent(panes_.get());
    return panes_->GetRulerSplitter();
}

void CChildFrame::OnDocumentBound() {
    // The view exists by now, which it did not when the panes were made. If it cannot be attached,
    // the panes stop being the frame's content.
    if (panes_ && !panes_->AttachView(GetActiveView())) SetContent(nullptr);
}

void CChildFrame::RecalcLayout() {
    // The base class sizes the content first; the panes then divide the space they were given.
    CMDIChildWnd::RecalcLayout();
    if (panes_) panes_->RecalcLayout();
}

void CChildFrame::ShowRulers(bool on) {
    if (panes_) panes_->ShowRulers(on);
}

void CChildFrame::ShowCrossSection(bool on) {
    if (panes_) panes_->ShowCrossSections(on);
}

void CChildFrame::UpdateRulers(int kind, int sx, int sy, int x, int y, int w, int h, double zoom) {
    if (panes_) panes_->UpdateRulers(kind, sx, sy, x, y, w, h, zoom);
}

void CChildFrame::UpdateCrossSection(const kqfv::CrossSectionUpdate& u) {
    if (panes_) panes_->UpdateCrossSections(u);
}
