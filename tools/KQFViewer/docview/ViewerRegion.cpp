// The image view's region of interest with its statistics window, and the secondary cursor.
#include <algorithm>

#include "platform/ui/App.h"
#include "platform/ui/Resources.h"
#include "tools/KQFViewer/docview/ViewCursors.h"
#include "tools/KQFViewer/docview/ViewGeometry.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerView.h"

namespace {
constexpr UINT kRegionWindowId = 1;
// The text's background colour and the window's brush both take this value, so no seam shows
// around the letters.
constexpr COLORREF kRegionBackground = RGB(255, 255, 0xAE);
}  // namespace

// The region's window starts hidden because it has nothing to show until RegionButtonUp finishes a
// band. The base class alone decides the result; a child window that could not be made does not
// stop the view, as the methods that use one test its handle first.
BOOL CKQFViewerView::OnCreate() {
    regionBrush_.CreateSolidBrush(kRegionBackground);
    regionWindow_.Create(L"", WS_CHILD | WS_BORDER | ES_MULTILINE | ES_READONLY,
                         CRect(10, 10, 150, 250), this, kRegionWindowId);
    regionWindow_.ShowWindow(SW_HIDE);
    // Arial 12, normal, TrueType output and clipping (4, 0x20), proof quality (2), variable
    // pitch (2) of the roman family.
    regionFont_.CreateFont(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, ANSI_CHARSET, 4, 0x20, 2,
                           2 | FF_ROMAN, L"Arial");
    regionWindow_.SetFont(&regionFont_, 0);
    objectInfo_.Create(this);
    return CScrollView::OnCreate();
}

// The brush is a member because the caller uses the returned pointer after this method has ended.
CBrush* CKQFViewerView::OnCtlColor(CDC* dc, CWnd* child, UINT ctlColor) {
    if (child == &regionWindow_) {
        dc->SetTextColor(RGB(0, 0, 0));
        dc->SetBkColor(kRegionBackground);
        return &regionBrush_;
    }
    return CScrollView::OnCtlColor(dc, child, ctlColor);
}

// regionState_ is 0 when off, 1 when armed and waiting for a band, and 2 when a region is present.
// The command goes from 0 to 1, RegionButtonUp from 1 to 2, and EndRegion from either back to 0.
void CKQFViewerView::MapRegionCommands() {
    const auto drawable = [this] { return dib_ != nullptr && !stretch_; };
    // The modes' pointers first; over a present region's handles and inside it, the
    // tracker's (the one of the drag while it lasts); else the view's cross.
    MapMessage(WM_SETCURSOR, [this](WPARAM, LPARAM) -> LRESULT {
        const UINT mode = kqfv::ViewCursorFor(moveMode_, zoomDrag_, regionState_);
        if (mode == kqfv::IDC_VIEW_CROSS && HasRegion()) {
            CPoint p;
            kqfv::RegionTracker::Hit hit = kqfv::RegionTracker::kNone;
            if (GetCursorPos(&p)) {
                ScreenToClient(&p);
                hit = tracker_.HitTest(p);
            }
            // While the region is moved the pointer can run past the rectangle, which RegionDrag
            // holds inside the image; the move cursor stays all the same.
            if (track_ == Track::kMove) hit = kqfv::RegionTracker::kInside;
            if (hit != kqfv::RegionTracker::kNone) {
                ui::SetCursorShape(kqfv::RegionTracker::CursorFor(hit));
                return 1;
            }
        }
        ui::SetCursorShape(mode);
        return 1;
    });
    MapCommand(ID_REGION, [this](UINT) {
        if (regionState_ == 0) {
            regionState_ = 1;
        } else {
            EndRegion();
        }
        // WM_LBUTTONDOWN tests these two modes before the region, so one left on would take the
        // drag meant for the band.
        moveMode_ = zoomDrag_ = false;
    });
    MapUpdateCommandUI(ID_REGION, ID_REGION, [this, drawable](CCmdUI* ui) {
        // The update handler also enforces the level: a region still present at level 0 is ended
        // at the next update.
        if (UserLevel() == 0 && regionState_ != 0) EndRegion();
        ui->Enable(UserLevel() > 0 && drawable());
        ui->SetCheck(regionState_ != 0);
    });
    // A pinned window stays up; an unpinned one is shown by WM_MOUSEMOVE while the pointer is over
    // the region.
    MapCommand(ID_REGION_PIN, [this](UINT) {
        regionPinned_ = !regionPinned_;
        if (HasRegion()) ShowRegionWindow(regionPinned_);
    });
    MapUpdateCommandUI(ID_REGION_PIN, ID_REGION_PIN,
                       [this](CCmdUI* ui) { ui->SetCheck(regionPinned_); });
    MapCommand(ID_CURSOR_OFF, [this](UINT) {
        cursorVisible_ = false;
        OnUpdate(nullptr, 0, nullptr);
    });
    MapUpdateCommandUI(ID_CURSOR_OFF, ID_CURSOR_OFF, [this](CCmdUI* ui) {
        if (UserLevel() == 0) cursorVisible_ = false;
        ui->Enable(cursorVisible_);
        ui->SetCheck(cursorVisible_);
    });
    MapCommand(ID_INVERT_DATA, [this](UINT) {
        stats_.invert = !stats_.invert;
        if (HasRegion()) RefreshRoiInfo();
    });
    MapCommand(ID_LOG_HARDENING, [this](UINT) {
        stats_.logComposition = !stats_.logComposition;
        if (HasRegion()) RefreshRoiInfo();
    });
    MapUpdateCommandUI(ID_INVERT_DATA, ID_LOG_HARDENING, [this](CCmdUI* ui) {
        ui->Enable(UserLevel() > 0);
        ui->SetCheck(ui->m_nID == ID_INVERT_DATA ? stats_.invert : stats_.logComposition);
    });
}

void CKQFViewerView::OnLevelZero() {
    if (regionState_ != 0) EndRegion();
    if (cursorVisible_) {
        cursorVisible_ = false;
        Repaint(true);
    }
}

// Gives the image's rectangle on the turned canvas in unzoomed pixels. Cursor and region are kept
// in this system; GetCursorImagePoint and RegionInSource take them back through turn and mirrors.
CRect CKQFViewerView::PlacedImage() const {
    return kqfv::RotatedImageRect(image_, canvas_, rotation_);
}

// --- secondary cursor -------------------------------------------------------------------

void CKQFViewerView::PlaceCursor(CPoint client) {
    // Scroll is added before the zoom is divided out: client x 30, scroll 70 and zoom 2 give (30 +
    // 70) / 2 = 50.
    const CPoint s = GetScrollPosition();
    cursor_ = CPoint(int((client.x + s.x) / zoom_), int((client.y + s.y) / zoom_));
    // A move by nothing still clamps, so a click beside the image puts the cursor on the nearest
    // edge pixel.
    MoveCursorBy(0, 0);
    cursorVisible_ = true;
}

// Right and bottom lie one past the last pixel: with b from 10 to 110 the greatest x is 109. Left
// and top are tested last, so they win if the rectangle is empty.
void CKQFViewerView::MoveCursorBy(int dx, int dy) {
    const CRect b = PlacedImage();
    CPoint p(cursor_.x + dx, cursor_.y + dy);
    if (p.x >= b.right) p.x = b.right - 1;
    if (p.x < b.left) p.x = b.left;
    if (p.y >= b.bottom) p.y = b.bottom - 1;
    if (p.y < b.top) p.y = b.top;
    cursor_ = p;
}

CPoint CKQFViewerView::GetCursorImagePoint() const {
    const CRect placed = PlacedImage();
    const CPoint src = kqfv::ShownToSource(
            CPoint(cursor_.x - placed.left, cursor_.y - placed.top), image_.Width(),
            image_.Height(), kqfv::QuarterTurns(rotation_), mirrorLeftRight_, mirrorTopBottom_);
    return CPoint(image_.left + src.x, image_.top + src.y);
}

void CKQFViewerView::ShowCursorInfo() {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !dib_) return;
    const CPoint at = GetCursorImagePoint();
    readout_ = kqfv::PixelTexts{};
    readout_.position = kqfv::FormatPosition(at.x, at.y);
    // GetValue takes a point counted from the view's own corner: at.x 130 with image_.left 100
    // reads column 30.
    const int lx = at.x - image_.left, ly = at.y - image_.top;
    const bool dual = doc->GetLayerData(viewIndex_, CHANNEL_LAYER2) != nullptr;
    const bool transmission = (doc->GetFile().GetFlags() & KQF_FLAG_TRANSMISSION) != 0;
    kqfv::PixelTexts t = kqfv::FormatPixel(doc->GetValue(viewIndex_, CHANNEL_LAYER1, lx, ly),
                                           doc->GetValue(viewIndex_, CHANNEL_LAYER2, lx, ly), dual,
                                           transmission, hex_);
    // FormatPixel's result replaces the whole readout, so the position has to be carried over.
    t.position = readout_.position;
    readout_ = t;
    if (crossShown_) UpdateCrossSection(3, lastMouse_, CPoint(lx, ly));
    if (rulersShown_) UpdateRulers(3, lastMouse_);
    PublishReadout();
}

// --- region of interest -----------------------------------------------------------------

void CKQFViewerView::EndRegion() {
    // The drag is dropped together with the state; otherwise releasing the button after a band
    // would set state 2 again.
    regionState_ = 0;
    track_ = Track::kNone;
    ShowRegionWindow(false);
    tracker_.HideRect();
    Repaint(true);
}

void CKQFViewerView::ShowRegionWindow(bool show) {
    if (regionWindow_.GetSafeHwnd()) regionWindow_.ShowWindow(show ? SW_SHOW : SW_HIDE);
}

// Returns true when the press starts a band, move or resize. In state 2 a press outside the region
// returns false, and WM_LBUTTONDOWN goes on to place the secondary cursor.
bool CKQFViewerView::RegionButtonDown(CPoint p) {
    const kqfv::RegionTracker::Hit hit = tracker_.HitTest(p);
    if (regionState_ == 1 && hit == kqfv::RegionTracker::kNone) {
        tracker_.SetImageBounds(PlacedImage(), zoom_, GetScrollPosition());
        track_ = Track::kBand;
    } else if (regionState_ == 2 && hit != kqfv::RegionTracker::kNone) {
        track_ = hit == kqfv::RegionTracker::kInside ? Track::kMove : Track::kResize;
        trackEdges_ = kqfv::RegionTracker::HandleEdges(hit);
    } else {
        return false;
    }
    // RegionDrag works from this point and rectangle, not from the last mouse move, so clamping on
    // the way does not add up.
    trackStart_ = p;
    trackRect_ = tracker_.GetRect();
    return true;
}

bool CKQFViewerView::RegionDrag(CPoint p) {
    const int dx = p.x - trackStart_.x, dy = p.y - trackStart_.y;
    switch (track_) {
    case Track::kNone: return false;
    case Track::kBand: tracker_.SetRect(CRect(trackStart_.x, trackStart_.y, p.x, p.y)); break;
    case Track::kMove: {
        // Moved whole: held inside the image without being squeezed.
        const CRect b = tracker_.GetBounds();
        // With bounds 0 to 400, a rectangle 100 wide at 250 and dx 80 give 330, held to 400 - 100
        // = 300. The inner max keeps the upper limit from falling below the lower one, which
        // std::clamp does not allow, when the rectangle is wider than the bounds.
        const int x = std::clamp(int(trackRect_.left + dx), int(b.left),
                                 std::max(int(b.left), int(b.right - trackRect_.Width())));
        const int y = std::clamp(int(trackRect_.top + dy), int(b.top),
                                 std::max(int(b.top), int(b.bottom - trackRect_.Height())));
        tracker_.SetRect(CRect(x, y, x + trackRect_.Width(), y + trackRect_.Height()));
        break;
    }
    case Track::kResize: {
        // The handle's edges follow the pointer; crossed edges swap.
        CRect r = trackRect_;
        // The bits are 1 left, 2 top, 4 right and 8 bottom, so 9 moves the left and bottom edges
        // together.
        if (trackEdges_ & 1) r.left += dx;
        if (trackEdges_ & 2) r.top += dy;
        if (trackEdges_ & 4) r.right += dx;
        if (trackEdges_ & 8) r.bottom += dy;
        tracker_.SetRect(r);
        break;
    }
    }
    Repaint(false);
    return true;
}

// Takes the finished drag from client to image coordinates and stores it in region_. Without a
// drag it returns false, so that WM_LBUTTONUP can end the other pointer modes.
bool CKQFViewerView::RegionButtonUp(CPoint) {
    if (track_ == Track::kNone) return false;
    const Track was = track_;
    track_ = Track::kNone;
    tracker_.UpdateImageRoi(zoom_, GetScrollPosition());
    const CRect roi = tracker_.GetImageRoi();
    if (was == Track::kBand) {
        const CRect img = PlacedImage();
        // A band from x 90 to 140 on an image that ends at 110 leaves 90 to 110.
        const CRect cut(std::max(roi.left, img.left), std::max(roi.top, img.top),
                        std::min(roi.right, img.right), std::min(roi.bottom, img.bottom));
        if (cut.IsRectEmpty()) {  // a band beside the image leaves no region
            // regionState_ stays 1 here, so the next press can draw another band.
            tracker_.HideRect();
            Repaint(true);
            return true;
        }
        region_ = cut;
        regionState_ = 2;
        // The text is set while the window is still hidden, so it does not come up with an earlier
        // region's figures.
        RefreshRoiInfo();
        ShowRegionWindow(true);
        Repaint(false);
    } else {
        region_ = roi;
        RefreshRoiInfo();
        Repaint(true);
    }
    return true;
}

// n is the step in image pixels. A region takes the arrow keys before the secondary cursor does;
// other keys change nothing.
void CKQFViewerView::OnKey(UINT key, int n) {
    int dx = 0, dy = 0;
    switch (key) {
    case VK_LEFT: dx = -n; break;
    case VK_RIGHT: dx = n; break;
    case VK_UP: dy = -n; break;
    case VK_DOWN: dy = n; break;
    default: return;
    }
    if (HasRegion()) {
        const bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
        // These are the changes of the four edges. Right with n = 3 sets l and r to 3 and moves
        // the region; with Ctrl it sets r alone and widens it; with Shift it sets l alone and
        // narrows it from the left.
        int l = 0, t = 0, r = 0, b = 0;
        if (shift) {
            // Shift pulls the far edge in: Left moves the right edge left, Up the bottom edge up.
            (dx < 0 ? r : l) = dx;
            (dy < 0 ? b : t) = dy;
        } else if (ctrl) {
            (dx < 0 ? l : r) = dx;
            (dy < 0 ? t : b) = dy;
        } else {
            l = r = dx;
            t = b = dy;
        }
        tracker_.Rescale(zoom_, GetScrollPosition());
        tracker_.MoveResizeBy(l, t, r, b, zoom_, GetScrollPosition());
        // HINT_REGION below tells OnUpdate that the tracker is already in place and needs no
        // rescale.
        region_ = tracker_.GetImageRoi();
        RefreshRoiInfo();
        OnUpdate(nullptr, HINT_REGION, nullptr);
    } else if (cursorVisible_) {
        MoveCursorBy(dx, dy);
        ShowCursorInfo();
        OnUpdate(nullptr, HINT_CURSOR, nullptr);
    }
}

CRect CKQFViewerView::RegionInSource() const {
    // The region's corners through the turn and mirrors: a turned rectangle is a rectangle.
    const CRect placed = PlacedImage();
    const int turns = kqfv::QuarterTurns(rotation_);
    if (turns == 0 && !mirrorLeftRight_ && !mirrorTopBottom_) return region_;
    const CRect r(std::max(region_.left, placed.left), std::max(region_.top, placed.top),
                  std::min(region_.right, placed.right), std::min(region_.bottom, placed.bottom));
    if (r.IsRectEmpty()) return CRect(0, 0, 0, 0);
    // a and b are the region's first and last pixels, so right and bottom go in less 1 and come
    // back plus 1. If a mirror takes x to 99 - x, a region from 10 to 20 sends 10 and 19 to 89 and
    // 80, and min and max give 80 to 90.
    const CPoint a = kqfv::ShownToSource(CPoint(r.left - placed.left, r.top - placed.top),
                                         image_.Width(), image_.Height(), turns, mirrorLeftRight_,
                                         mirrorTopBottom_);
    const CPoint b = kqfv::ShownToSource(
            CPoint(r.right - 1 - placed.left, r.bottom - 1 - placed.top), image_.Width(),
            image_.Height(), turns, mirrorLeftRight_, mirrorTopBottom_);
    return CRect(image_.left + std::min(a.x, b.x), image_.top + std::min(a.y, b.y),
                 image_.left + std::max(a.x, b.x) + 1, image_.top + std::max(a.y, b.y) + 1);
}

// The statistics read the layer as stored and so need RegionInSource, while the window's place and
// text use region_ as the user sees it.
void CKQFViewerView::RefreshRoiInfo() {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !regionWindow_.GetSafeHwnd()) return;
    const kqfv::RegionSummary s = stats_.Compute(*doc, viewIndex_, RegionInSource(),
                                                 image_.TopLeft(), doc->GetFile().GetFlags());
    const CPoint at = kqfv::RegionWindowPlace(region_, canvas_.cx, GetScrollPosition(), zoom_);
    regionWindow_.MoveWindow(at.x, at.y, 150, 250, 0);
    regionWindow_.SetWindowText(kqfv::RegionText(region_, s));
}

// Writes one line at the file's present position and leaves the file open for the caller. The
// result is true when every byte was taken and the flush succeeded.
bool CKQFViewerView::PasteRoiInfo(FILE* file) {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !file || !HasRegion()) return false;
    const kqfv::RegionSummary s = stats_.Compute(*doc, viewIndex_, RegionInSource(),
                                                 image_.TopLeft(), doc->GetFile().GetFlags());
    const std::string line = kqfv::StatisticsFileLine(doc->GetTitle(), region_, s);
    return std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fflush(file) == 0;
}

// The region is read at the old zoom and scroll, before zoom_ changes. OnUpdate then sets the
// scroll range for the new zoom, so that the jump lies within it, and the tracker is rescaled
// again because the jump changed the scroll position.
void CKQFViewerView::ZoomToRegion() {
    tracker_.UpdateImageRoi(zoom_, GetScrollPosition());
    region_ = tracker_.GetImageRoi();
    CRect client;
    GetClientRect(&client);
    zoom_ = kqfv::ZoomToRegion(CSize(client.Width(), client.Height()),
                               CSize(region_.Width(), region_.Height()));
    OnUpdate(nullptr, 0, nullptr);
    ScrollToPosition(CPoint(int(region_.left * zoom_), int(region_.top * zoom_)));
    tracker_.Rescale(zoom_, GetScrollPosition());
    RefreshRoiInfo();
    moveMode_ = false;
}

// Gathers each object whose rectangle holds the pixel under the pointer, so overlapping objects
// are listed together. Off the image the list stays empty and the window is hidden.
void CKQFViewerView::ShowObjectInfo(CPoint client) {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !objectInfo_.GetSafeHwnd()) return;
    if (stretch_) erase_ = true;
    objectInfo_.Clear();
    CPoint at;
    if (ClientToViewPixel(client, at)) {
        const KQFFile& file = doc->GetFile();
        for (int i = 0; i < file.GetObjectCount(viewIndex_); ++i) {
            std::wstring name;
            int32_t code = 0, l = 0, t = 0, r = 0, b = 0, w1 = 0, w2 = 0;
            file.GetObjectRecord(i, viewIndex_, name, code, l, t, r, b, w1, w2);
            // Right and bottom belong to the object's rectangle here.
            if (at.x >= l && at.x <= r && at.y >= t && at.y <= b)
                objectInfo_.AddObjectInfo(name, code, l, t, r, b, uint32_t(w1), uint32_t(w2));
        }
    }
    if (objectInfo_.IsEmpty()) {
        objectInfo_.Hide();
        return;
    }
    CPoint screen = client;
    ClientToScreen(&screen);
    objectInfo_.ShowAt(screen.x, screen.y);
}
