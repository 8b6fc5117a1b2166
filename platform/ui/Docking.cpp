// Docking of control bars: the sides of a frame, floating bars in small windows of their own,
// the gripper that moves them, and the saved layout in the profile.
#include <QWidget>
#include <algorithm>

#include "platform/text/Text.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/DocView.h"
#include "platform/ui/Internal.h"

namespace {

// The order matters twice: in TrackGripper the earlier side wins when a drop is equally near two
// of them, and GetDockState writes its side records in this order.
constexpr DWORD kSides[] = {CBRS_ALIGN_TOP, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_LEFT, CBRS_ALIGN_RIGHT};

// Bits are tested top, bottom, left, right, so a mask holding several gives the first match. A
// mask with no side bit gives 0, which callers read as "no side".
UINT SideId(DWORD align) {
    if (align & CBRS_ALIGN_TOP) return AFX_IDW_DOCKBAR_TOP;
    if (align & CBRS_ALIGN_BOTTOM) return AFX_IDW_DOCKBAR_BOTTOM;
    if (align & CBRS_ALIGN_LEFT) return AFX_IDW_DOCKBAR_LEFT;
    if (align & CBRS_ALIGN_RIGHT) return AFX_IDW_DOCKBAR_RIGHT;
    return 0;
}

// The inverse of SideId. SetDockState also relies on the 0 for other ids to tell the record of a
// side from the record of a bar.
DWORD AlignOf(UINT sideId) {
    switch (sideId) {
    case AFX_IDW_DOCKBAR_TOP: return CBRS_ALIGN_TOP;
    case AFX_IDW_DOCKBAR_BOTTOM: return CBRS_ALIGN_BOTTOM;
    case AFX_IDW_DOCKBAR_LEFT: return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT: return CBRS_ALIGN_RIGHT;
    default: return 0;
    }
}

// A drop this close to a side of the frame's client area docks the bar there.
constexpr int kDockZone = 48;

}  // namespace

// floating_ has to be tested first: a floating bar carries CBRS_ALIGN_TOP in barStyle_ and would
// otherwise be reported as docked at the top.
UINT CControlBar::GetDockBarID() const { return floating_ ? 0 : SideId(barStyle_); }

// Without the gripper style, or with no side to dock at, the rectangle is empty, so no point hits
// it and TrackGripper leaves presses alone. Bars docked left or right have the strip across their
// top, others down their left edge.
CRect CControlBar::GetGripperRect() const {
    if (!(barStyle_ & CBRS_GRIPPER) || !dockStyle_) return CRect();
    CRect r;
    GetClientRect(&r);
    const bool vertical = !floating_ && (barStyle_ & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT));
    return vertical ? CRect(0, 0, r.right, kGripper) : CRect(0, 0, kGripper, r.bottom);
}

// Returns true when the message was used up by the gripper. A press stores the start of the drag
// in dragging_, dragFrom_ and floatFrom_; moves and the release work from those values, and the
// release picks between docking and floating.
bool CControlBar::TrackGripper(UINT message, LPARAM lParam) {
    if (message != WM_LBUTTONDOWN && message != WM_MOUSEMOVE && message != WM_LBUTTONUP &&
        message != WM_LBUTTONDBLCLK)
        return false;
    CFrameWnd* frame = dockFrame_;
    // The coordinates are signed: with the mouse captured, the pointer can be left of or above the
    // bar and give negative values.
    CPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    if (!frame) return false;
    if (message == WM_LBUTTONDBLCLK) {
        if (!GetGripperRect().PtInRect(at)) return false;
        // Ends any drag first, so that the button release that follows the double click isn't
        // taken for a drop.
        dragging_ = false;
        if (CWnd::GetCapture() == this) ReleaseCapture();
        if (floating_) {
            // lastSide_ is 0 when no earlier side was remembered; the side in barStyle_ is used
            // then.
            frame->DockControlBar(this, SideId(lastSide_ ? lastSide_ : barStyle_));
        } else {
            CRect r;
            GetWindowRect(&r);
            frame->FloatControlBar(this, CPoint(r.left + 20, r.top + 20));
        }
        return true;
    }
    if (message == WM_LBUTTONDOWN) {
        if (!GetGripperRect().PtInRect(at)) return false;
        dragging_ = true;
        // Kept in screen coordinates, since a floating bar moves under the pointer and its client
        // coordinates shift with it.
        ClientToScreen(&at);
        dragFrom_ = at;
        CRect r;
        GetWindowRect(&r);
        floatFrom_ = r.TopLeft();
        SetCapture();
        return true;
    }
    if (!dragging_) return false;
    ClientToScreen(&at);
    if (message == WM_MOUSEMOVE) {
        // A floating bar follows the pointer; a docked one waits for the drop.
        if (floating_)
            if (QWidget* w = ui::WidgetOf(this))
                w->move(floatFrom_.x + at.x - dragFrom_.x, floatFrom_.y + at.y - dragFrom_.y);
        return true;
    }
    dragging_ = false;
    ReleaseCapture();
    // Only a release at exactly the starting point counts as a click; one pixel of travel makes it
    // a drop.
    if (at == dragFrom_) return true;  // a click on the gripper
    CRect client;
    frame->GetClientRect(&client);
    frame->ClientToScreen(&client);
    // The nearest side the bar and the frame allow, when the drop is near it.
    UINT side = 0;
    // The comparison below is strict, so a drop 47 pixels from a side docks and one at 48 doesn't.
    // With a drop 20 from the top and 30 from the left, the top wins with 20; if the bar may not
    // dock at the top, the left is taken, as 30 is still under 48.
    int best = kDockZone;
    if (client.PtInRect(at))
        for (DWORD s : kSides) {
            if (!(dockStyle_ & s) || !(frame->GetDockingSides() & s)) continue;
            const int d = s == CBRS_ALIGN_TOP      ? at.y - client.top
                          : s == CBRS_ALIGN_BOTTOM ? client.bottom - at.y
                          : s == CBRS_ALIGN_LEFT   ? at.x - client.left
                                                   : client.right - at.x;
            if (d < best) best = d, side = SideId(s);
        }
    // A bar that already floats was moved during the drag, so only the layout is redone. A docked
    // one starts to float at its old corner plus the pointer's travel: corner (100, 50), grabbed
    // at (104, 60), dropped at (304, 260), gives (300, 250).
    if (side)
        frame->DockControlBar(this, side);
    else if (floating_)
        frame->RecalcLayout();
    else
        frame->FloatControlBar(this, CPoint(floatFrom_.x + at.x - dragFrom_.x,
                                            floatFrom_.y + at.y - dragFrom_.y));
    return true;
}

// An id that names a side is used as given. With any other id, 0 included, the first side allowed
// by both bar and frame is taken in the order top, left, bottom, right; if there is none, nothing
// changes.
void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId) {
    if (!bar || !bar->GetSafeHwnd()) return;
    DWORD align = AlignOf(dockBarId);
    if (!align)
        for (DWORD s : {CBRS_ALIGN_TOP, CBRS_ALIGN_LEFT, CBRS_ALIGN_BOTTOM, CBRS_ALIGN_RIGHT})
            if (bar->dockStyle_ & dockSides_ & s) {
                align = s;
                break;
            }
    if (!align) return;
    if (bar->floating_) {
        QWidget* w = ui::WidgetOf(bar);
        // Read before setParent, because Qt hides a widget when its parent changes; a bar the user
        // had hidden must stay hidden. FloatControlBar does the same.
        const bool shown = !w->isHidden();
        w->setParent(ui::WidgetOf(this), Qt::Widget);
        bar->floating_ = false;
        if (shown) w->show();
    }
    // The old side bits are cleared first, so that exactly one side is set afterwards.
    bar->barStyle_ = (bar->barStyle_ & ~CBRS_ALIGN_ANY) | align;
    bar->OnAlignChanged();
    if (bar->dockFrame_ != this) AddControlBar(bar);
    RecalcLayout();
    bar->Invalidate();
}

// For a bar that already floats, only the size and position change; its remembered side is kept.
void CFrameWnd::FloatControlBar(CControlBar* bar, CPoint screen) {
    if (!bar || !bar->GetSafeHwnd()) return;
    QWidget* w = ui::WidgetOf(bar);
    const bool shown = !w->isHidden();
    if (!bar->floating_) {
        // Must come before the next statement overwrites the side with the top. A bar docked left
        // keeps LEFT here, and a double click on its gripper later brings it back there.
        bar->lastSide_ = bar->barStyle_ & CBRS_ALIGN_ANY;
        // A floating bar lies across, as at the top.
        bar->barStyle_ = (bar->barStyle_ & ~CBRS_ALIGN_ANY) | CBRS_ALIGN_TOP;
        bar->floating_ = true;
        bar->OnAlignChanged();
        // Its own window, kept above the frame's.
        w->setParent(ui::WidgetOf(this), Qt::Tool);
        w->setWindowTitle(QString::fromStdWString(bar->GetWindowText()));
    }
    const CSize size = bar->CalcFloatingSize();
    // For a top-level window Qt's resize leaves out the title bar and borders, while move counts
    // them.
    w->resize(size.cx, size.cy);
    w->move(screen.x, screen.y);  // the window's outer corner, as GetWindowRect gives it
    if (shown) w->show();
    RecalcLayout();
}

// The width reaches the rightmost child's edge plus 4 pixels, but is at least 120: an edge at 196
// gives 200, and a bar with no children gives 120.
CSize CControlBar::CalcFloatingSize() const {
    int right = 0;
    for (CWnd* child : GetChildren()) {
        CRect r;
        child->GetWindowRect(&r);
        CRect mine;
        GetWindowRect(&mine);
        right = std::max(right, int(r.right - mine.left));
    }
    return CSize(std::max(right + 4, 120), GetDepth());
}

void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
    if (!bar || !bar->GetSafeHwnd()) return;
    // Showing doesn't activate the bar, so the keyboard focus stays where the user is working.
    bar->ShowWindow(show ? SW_SHOWNOACTIVATE : SW_HIDE);
    RecalcLayout();
}

// The first bar with the id wins; bars without a window are passed over, and nullptr means no
// match.
CControlBar* CFrameWnd::GetControlBar(UINT id) const {
    for (CControlBar* bar : bars_)
        if (bar->GetSafeHwnd() && bar->GetDlgCtrlID() == id) return bar;
    return nullptr;
}

// Writes two kinds of records into one list: first one per side, listing the ids of its bars in
// the order of bars_, then one per bar with its own state. Bars with id 0 are left out, as the id
// is what finds a bar again on restoring.
void CFrameWnd::GetDockState(CDockState& state) const {
    state.Clear();
    for (DWORD s : kSides) {
        CControlBarInfo side;
        side.m_nBarID = SideId(s);
        side.m_bHorz = s == CBRS_ALIGN_TOP || s == CBRS_ALIGN_BOTTOM;
        for (CControlBar* bar : bars_)
            if (bar->GetSafeHwnd() && bar->GetDlgCtrlID() && !bar->floating_ && (bar->barStyle_ & s))
                side.m_arrBarID.push_back(bar->GetDlgCtrlID());
        state.m_arrBarInfo.push_back(std::move(side));
    }
    for (CControlBar* bar : bars_) {
        if (!bar->GetSafeHwnd() || !bar->GetDlgCtrlID()) continue;
        CControlBarInfo info;
        info.m_nBarID = bar->GetDlgCtrlID();
        QWidget* w = ui::WidgetOf(bar);
        // isHidden tells whether the bar itself was hidden, so a bar counts as visible even while
        // its frame isn't shown.
        info.m_bVisible = w && !w->isHidden();
        info.m_bFloating = bar->floating_;
        // The side bits of a floating bar always say top, so its real side comes from lastSide_.
        const DWORD side = bar->floating_ ? bar->lastSide_ : bar->barStyle_ & CBRS_ALIGN_ANY;
        info.m_bHorz = (side & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT)) == 0;
        info.m_uMRUDockID = SideId(side);
        if (bar->floating_) {
            CRect r;
            bar->GetWindowRect(&r);
            info.m_pointPos = r.TopLeft();
        }
        state.m_arrBarInfo.push_back(std::move(info));
    }
}

// Works in two passes. Docking comes first, for order and side; then each bar's own record floats
// it where needed and sets its visibility.
void CFrameWnd::SetDockState(const CDockState& state) {
    // Each side's bars in the saved order, the sides in the order saved.
    for (const CControlBarInfo& side : state.m_arrBarInfo) {
        if (!AlignOf(side.m_nBarID)) continue;
        for (UINT id : side.m_arrBarID) {
            CControlBar* bar = id && id <= 0xFFFF ? GetControlBar(id) : nullptr;
            if (!bar) continue;
            // Moving each listed bar to the end builds up the saved order: with bars A, B, C and a
            // saved side of C, A, the list becomes A, B, C and then B, C, A. Bars not listed end
            // up in front.
            bars_.erase(std::remove(bars_.begin(), bars_.end(), bar), bars_.end());
            bars_.push_back(bar);
            // A bar that neither can dock nor floats is only reordered and keeps its side.
            if (bar->dockStyle_ || bar->floating_) DockControlBar(bar, side.m_nBarID);
        }
    }
    for (const CControlBarInfo& info : state.m_arrBarInfo) {
        CControlBar* bar = AlignOf(info.m_nBarID) ? nullptr : GetControlBar(info.m_nBarID);
        if (!bar) continue;
        if (info.m_bFloating && bar->dockStyle_) {
            FloatControlBar(bar, info.m_pointPos);
            // Set after FloatControlBar, which stores the side the bar had just now and would
            // overwrite the saved one.
            if (const DWORD last = AlignOf(info.m_uMRUDockID)) bar->lastSide_ = last;
        }
        // Comes last because docking and floating both keep the visibility the bar had before.
        bar->ShowWindow(info.m_bVisible ? SW_SHOWNOACTIVATE : SW_HIDE);
    }
    RecalcLayout();
}

void CFrameWnd::SaveBarState(const std::wstring& profileName) const {
    CDockState state;
    GetDockState(state);
    state.SaveState(profileName);
}

// If nothing was saved under the name, the state is empty and SetDockState only redoes the layout.
void CFrameWnd::LoadBarState(const std::wstring& profileName) {
    CDockState state;
    state.LoadState(profileName);
    SetDockState(state);
}

// The profile's form: "<name>-Summary" with the number of records, "<name>-Bar<n>" per record.
void CDockState::SaveState(const std::wstring& name) const {
    CWinApp* app = AfxGetApp();
    if (!app) return;
    // LoadState reads no further than this count, so sections left over from an earlier, longer
    // save are ignored.
    app->WriteProfileInt(name + L"-Summary", L"Bars", int(m_arrBarInfo.size()));
    app->WriteProfileInt(name + L"-Summary", L"ScreenCX", GetSystemMetrics(SM_CXSCREEN));
    app->WriteProfileInt(name + L"-Summary", L"ScreenCY", GetSystemMetrics(SM_CYSCREEN));
    // The index is the record's place in the list. GetDockState puts the four sides first, so
    // three bars make seven records, Bar0 to Bar6, with the first bar in Bar4.
    for (size_t i = 0; i < m_arrBarInfo.size(); ++i) {
        const CControlBarInfo& b = m_arrBarInfo[i];
        const std::wstring section = name + L"-Bar" + std::to_wstring(i);
        app->WriteProfileInt(section, L"BarID", int(b.m_nBarID));
        app->WriteProfileInt(section, L"Visible", b.m_bVisible ? 1 : 0);
        app->WriteProfileInt(section, L"Horz", b.m_bHorz ? 1 : 0);
        app->WriteProfileInt(section, L"Floating", b.m_bFloating ? 1 : 0);
        app->WriteProfileInt(section, L"XPos", b.m_pointPos.x);
        app->WriteProfileInt(section, L"YPos", b.m_pointPos.y);
        app->WriteProfileInt(section, L"MRUDockID", int(b.m_uMRUDockID));
        app->WriteProfileInt(section, L"Bars", int(b.m_arrBarID.size()));
        for (size_t k = 0; k < b.m_arrBarID.size(); ++k)
            app->WriteProfileInt(section, L"Bar#" + std::to_wstring(k), int(b.m_arrBarID[k]));
    }
}

// Replaces the present contents. Without an application object the state stays empty.
void CDockState::LoadState(const std::wstring& name) {
    Clear();
    CWinApp* app = AfxGetApp();
    if (!app) return;
    const int count = int(app->GetProfileInt(name + L"-Summary", L"Bars", 0));
    // The cap of 256 bounds the work when the stored count is damaged; a negative count reads
    // nothing. The list of ids below is limited in the same way.
    for (int i = 0; i < count && i < 256; ++i) {
        const std::wstring section = name + L"-Bar" + std::to_wstring(i);
        CControlBarInfo b;
        b.m_nBarID = app->GetProfileInt(section, L"BarID", 0);
        // The defaults for missing values describe a visible, horizontal, docked bar.
        b.m_bVisible = app->GetProfileInt(section, L"Visible", 1) != 0;
        b.m_bHorz = app->GetProfileInt(section, L"Horz", 1) != 0;
        b.m_bFloating = app->GetProfileInt(section, L"Floating", 0) != 0;
        // The casts to int bring back negative positions, which occur for windows on a screen left
        // of or above the main one.
        b.m_pointPos = CPoint(int(app->GetProfileInt(section, L"XPos", 0)),
                              int(app->GetProfileInt(section, L"YPos", 0)));
        b.m_uMRUDockID = app->GetProfileInt(section, L"MRUDockID", 0);
        const int bars = int(app->GetProfileInt(section, L"Bars", 0));
        for (int k = 0; k < bars && k < 256; ++k)
            b.m_arrBarID.push_back(app->GetProfileInt(section, L"Bar#" + std::to_wstring(k), 0));
        m_arrBarInfo.push_back(std::move(b));
    }
}

// --- sizing bars --------------------------------------------------------------------------------

void CDialogBar::SetSizes(CSize horz, CSize vert, CSize floating, CSize minHorz, CSize minVert,
                          CSize minFloat) {
    // From here on GetSize uses the three separate sizes, the edge can be dragged, and the sizes
    // are saved and loaded.
    sized_ = true;
    minHorz_ = minHorz, minVert_ = minVert, minFloat_ = minFloat;
    // Width and height are raised separately: 200 by 30 with a least size of 100 by 50 becomes 200
    // by 50.
    sizeHorz_ = CSize(std::max(horz.cx, minHorz.cx), std::max(horz.cy, minHorz.cy));
    sizeVert_ = CSize(std::max(vert.cx, minVert.cx), std::max(vert.cy, minVert.cy));
    sizeFloat_ = CSize(std::max(floating.cx, minFloat.cx), std::max(floating.cy, minFloat.cy));
    OnAlignChanged();
    if (IsFloating())
        if (QWidget* w = ui::WidgetOf(this)) w->resize(sizeFloat_.cx, sizeFloat_.cy);
    if (CWnd* frame = GetParent())
        if (auto* f = dynamic_cast<CFrameWnd*>(frame)) f->RecalcLayout();
}

// Kind 0 is the horizontal size, 1 the upright one, and other values the floating one. Before
// SetSizes has run, size_ serves for all of them.
CSize CDialogBar::GetSize(UINT kind) const {
    if (!sized_) return size_;
    return kind == 0 ? sizeHorz_ : kind == 1 ? sizeVert_ : sizeFloat_;
}

// Lets the user drag the inner edge of a docked bar to change its depth: width at the left or
// right, height at the top or bottom. Returns true when the message was used.
bool CDialogBar::TrackSizingEdge(UINT message, LPARAM lParam) {
    if (!sized_ || IsFloating() ||
        (message != WM_LBUTTONDOWN && message != WM_MOUSEMOVE && message != WM_LBUTTONUP))
        return false;
    const DWORD side = barStyle_ & CBRS_ALIGN_ANY;
    const bool upright = side & (CBRS_ALIGN_LEFT | CBRS_ALIGN_RIGHT);
    CPoint at(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
    if (message == WM_LBUTTONDOWN) {
        // The edge that faces the frame's inside.
        CRect r;
        GetClientRect(&r);
        const bool onEdge = side & CBRS_ALIGN_LEFT     ? at.x >= r.right - kSizingEdge
                            : side & CBRS_ALIGN_RIGHT  ? at.x < kSizingEdge
                            : side & CBRS_ALIGN_TOP    ? at.y >= r.bottom - kSizingEdge
                                                       : at.y < kSizingEdge;
        if (!onEdge) return false;
        // Screen coordinates are needed because a bar at the right or bottom shifts its own origin
        // as it gets deeper.
        ClientToScreen(&at);
        sizing_ = true;
        sizeFrom_ = upright ? at.x : at.y;
        // Each move is worked out from this starting depth rather than the last one, so after
        // hitting the least size the edge meets the pointer again at the same place.
        depthFrom_ = depth_;
        SetCapture();
        return true;
    }
    if (!sizing_) return false;
    ClientToScreen(&at);
    const int moved = (upright ? at.x : at.y) - sizeFrom_;
    // Dragging away from the frame's own side makes the bar deeper.
    const int grow = side & (CBRS_ALIGN_LEFT | CBRS_ALIGN_TOP) ? moved : -moved;
    // For a bar at the right, 200 wide, a drag 30 to the left gives moved = -30 and grow = 30, so
    // 230. A drag 150 to the right would give 50, which is raised to the least width if that is
    // larger.
    const int depth = std::max(depthFrom_ + grow, upright ? minVert_.cx : minHorz_.cy);
    (upright ? sizeVert_.cx : sizeHorz_.cy) = depth;
    depth_ = depth;
    // The release is handled after the new depth is set, so the final pointer position still
    // counts.
    if (message == WM_LBUTTONUP) {
        sizing_ = false;
        ReleaseCapture();
    }
    if (auto* f = dynamic_cast<CFrameWnd*>(GetParent())) f->RecalcLayout();
    return true;
}

namespace {
// Every sizing bar of the frame with the profile section of its sizes.
template <typename F>
void ForEachSizingBar(const CFrameWnd* frame, const std::wstring& name, F&& f) {
    // This check lets the callbacks below use AfxGetApp() without testing it again.
    if (!AfxGetApp() || !frame) return;
    for (CControlBar* bar : frame->GetControlBars())
        if (auto* d = dynamic_cast<CDialogBar*>(bar); d && d->GetSafeHwnd())
            f(*d, name + L"-SCBar-" + std::to_wstring(d->GetDlgCtrlID()));
}
}  // namespace

void CDialogBar::GlobalSaveState(const CFrameWnd* frame, const std::wstring& name) {
    ForEachSizingBar(frame, name, [](CDialogBar& d, const std::wstring& section) {
        // Bars that never had SetSizes called have no such sizes to store.
        if (!d.sized_) return;
        const std::pair<const wchar_t*, CSize> sizes[] = {
                {L"sizeHorz", d.sizeHorz_}, {L"sizeVert", d.sizeVert_}, {L"sizeFloat", d.sizeFloat_}};
        for (const auto& [key, size] : sizes) {
            AfxGetApp()->WriteProfileInt(section, std::wstring(key) + L"CX", size.cx);
            AfxGetApp()->WriteProfileInt(section, std::wstring(key) + L"CY", size.cy);
        }
    });
}

void CDialogBar::GlobalLoadState(CFrameWnd* frame, const std::wstring& name) {
    ForEachSizingBar(frame, name, [](CDialogBar& d, const std::wstring& section) {
        // Loading has to follow SetSizes: bars without it are skipped, and the sizes it set are
        // the fallback for missing keys.
        if (!d.sized_) return;
        auto read = [&section](const wchar_t* key, CSize fallback) {
            CWinApp* app = AfxGetApp();
            return CSize(int(app->GetProfileInt(section, std::wstring(key) + L"CX", fallback.cx)),
                         int(app->GetProfileInt(section, std::wstring(key) + L"CY", fallback.cy)));
        };
        // Sizes below the least ones are raised to them.
        d.SetSizes(read(L"sizeHorz", d.sizeHorz_), read(L"sizeVert", d.sizeVert_),
                   read(L"sizeFloat", d.sizeFloat_), d.minHorz_, d.minVert_, d.minFloat_);
    });
}
