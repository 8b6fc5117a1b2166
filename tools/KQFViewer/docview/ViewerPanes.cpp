// The view's side of the rulers and profile bars: its commands and what it hands them.
#include "tools/KQFViewer/docview/ViewGeometry.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"
#include "tools/KQFViewer/docview/ViewerView.h"

// Switches the rulers and profile bars of an image view and feeds them with its scroll position,
// marker, extent and zoom. Two flags hold the state, and both setters keep the rule that the
// profiles are never on without the rulers. Each setter passes the flags to the child frame, which
// owns the panes, and then refreshes them from the last mouse position. Without such a frame only
// the flags change.
void CKQFViewerView::MapRulerCommands() {
    MapCommand(ID_TOGGLE_RULERS, [this](UINT) { ShowRulers(!rulersShown_); });
    MapCommand(ID_CROSS_SECTION, [this](UINT) { ShowCrossSection(!crossShown_); });
    // The two ids are not neighbours: each has its own handler.
    for (const UINT id : {ID_TOGGLE_RULERS, ID_CROSS_SECTION})
        MapUpdateCommandUI(id, id, [this](CCmdUI* ui) {
            // Logged out: both go.
            if (UserLevel() == 0 && (rulersShown_ || crossShown_)) ShowRulers(false);
            const bool rulers = ui->m_nID == ID_TOGGLE_RULERS;
            // The rulers can be switched without a picture; the profiles also need dib_.
            ui->Enable(UserLevel() > 0 && !stretch_ && (rulers || dib_ != nullptr));
            ui->SetCheck(rulers ? rulersShown_ : crossShown_);
        });
}

void CKQFViewerView::ShowRulers(bool on) {
    rulersShown_ = on;
    // Turning the rulers on leaves the profiles as they were; turning them off takes the profiles
    // along, and these are hidden first.
    if (!on) crossShown_ = false;
    if (auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame())) {
        frame->ShowCrossSection(crossShown_);
        frame->ShowRulers(rulersShown_);
    }
    UpdatePanes();
}

void CKQFViewerView::ShowCrossSection(bool on) {
    crossShown_ = on;
    if (on) rulersShown_ = true;
    if (auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame())) {
        // The rulers come first here, since the profiles depend on them.
        frame->ShowRulers(rulersShown_);
        frame->ShowCrossSection(crossShown_);
    }
    UpdatePanes();
}

void CKQFViewerView::UpdateRulers(int kind, CPoint mouse) {
    auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame());
    if (!frame) return;
    const CPoint s = GetScrollPosition();
    // A visible cursor replaces the mouse as marker. Its position is scaled, cut to an integer,
    // then shifted by the scroll: 100 at zoom 2 with scroll 50 gives 150.
    if (cursorVisible_) mouse = CPoint(int(cursor_.x * zoom_) - s.x, int(cursor_.y * zoom_) - s.y);
    const CSize c = kqfv::RotatedCanvas(canvas_, rotation_);
    frame->UpdateRulers(kind, s.x, s.y, mouse.x, mouse.y, c.cx, c.cy, zoom_);
}

void CKQFViewerView::UpdateCrossSection(int kind, CPoint mouse, CPoint layer) {
    auto* frame = dynamic_cast<CChildFrame*>(GetParentFrame());
    if (!frame) return;
    const CPoint s = GetScrollPosition();
    if (cursorVisible_) {
        mouse = CPoint(int(cursor_.x * zoom_) - s.x, int(cursor_.y * zoom_) - s.y);
        const CPoint at = GetCursorImagePoint();
        // Makes the point relative to the corner of image_, to match the moved marker.
        layer = CPoint(at.x - image_.left, at.y - image_.top);
    }
    const CSize c = kqfv::RotatedCanvas(canvas_, rotation_);
    const CRect placed = PlacedImage();
    kqfv::CrossSectionUpdate u;
    u.kind = kind;
    u.scrollX = s.x, u.scrollY = s.y, u.markerX = mouse.x, u.markerY = mouse.y;
    u.extentWidth = c.cx, u.extentHeight = c.cy, u.zoom = zoom_;
    u.originX = placed.left, u.originY = placed.top, u.profileX = layer.x, u.profileY = layer.y;
    u.valueLow = low_, u.valueHigh = high_;
    u.viewIndex = viewIndex_, u.layerMode = layerMode_;
    u.doc = GetDocument();
    frame->UpdateCrossSection(u);
}

void CKQFViewerView::UpdatePanes() {
    // Nothing is computed while stretched or while both flags are off.
    if (stretch_ || !(rulersShown_ || crossShown_)) return;
    UpdateRulers(2, lastMouse_);
    UpdateRulers(1, lastMouse_);
    UpdateRulers(3, lastMouse_);
    UpdateCrossSection(3, lastMouse_, lastLayer_);
}
