/*
 * Runs an interactive drawing surface over an entity container: window messages become mouse, key,
 * scroll and menu actions that change the container and repaint. A left press picks a value of
 * interactMode_, mouse moves act on it and the release ends it, so the three handlers share
 * dragAnchor_, dragOffset_, interactHandle_ and undoPending_. Entities live in paper units;
 * ClientToPaper and PaperToClient convert with zoom_ and the scroll positions, while Paint shifts
 * the origin and draws zoomed. Moves, resizes, cuts and pastes call PushUndo before they change
 * the container, so the state saved is the earlier one.
 */
#include "gui/editor/diagram/DiagramEditor.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {

int Trunc(double v) { return static_cast<int>(v); }

// The numeric keypad's plus and minus.
constexpr UINT kKeyAdd = 0x6B, kKeySubtract = 0x6D;

}  // namespace

CDiagramEditor::CDiagramEditor() {
    MapMessage(WM_PAINT, [this](WPARAM, LPARAM) -> LRESULT {
        Paint();
        return 0;
    });
    // Claims the background is already erased. Paint fills the whole client area itself, so
    // clearing it first would only add flicker.
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    MapMessage(WM_SIZE, [this](WPARAM w, LPARAM l) -> LRESULT {
        const LRESULT r = DefWindowProc(WM_SIZE, w, l);
        SetupScrollbars();
        return r;
    });
    // In a dialog the arrows and Escape would go to dialog navigation; asking for all keys lets
    // them reach OnKeyDown.
    MapMessage(WM_GETDLGCODE, [](WPARAM, LPARAM) -> LRESULT { return DLGC_WANTALLKEYS; });
    // GET_X_LPARAM and GET_Y_LPARAM keep the sign. A captured mouse can be left of or above the
    // window, and -5 must not arrive as 65531.
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        OnLButtonDown(UINT(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_RBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        OnRButtonDown(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_RBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
        OnRButtonUp(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapCommandRange(ENTITY_CMD_CUT, ENTITY_CMD_LAST, [this](UINT id) { OnEntityCommand(id); });
    // A double click sends this message in place of the second press, so it acts on the selection
    // the first press made.
    MapMessage(WM_LBUTTONDBLCLK, [this](WPARAM, LPARAM) -> LRESULT {
        ShowSelectedProperties();
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM w, LPARAM l) -> LRESULT {
        OnLButtonUp(UINT(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        OnMouseMove(UINT(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM w, LPARAM) -> LRESULT {
        OnKeyDown(UINT(w), GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_CONTROL) < 0);
        return 0;
    });
    MapMessage(WM_MOUSEWHEEL, [this](WPARAM w, LPARAM l) -> LRESULT {
        // The high word is a signed turn and is narrowed to 16 bits first, so 0xFF88 reads as -120
        // and not 65416.
        OnMouseWheel(LOWORD(w), int16_t(HIWORD(w)), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_HSCROLL, [this](WPARAM w, LPARAM) -> LRESULT { return OnScroll(SB_HORZ, w); });
    MapMessage(WM_VSCROLL, [this](WPARAM w, LPARAM) -> LRESULT { return OnScroll(SB_VERT, w); });
    MapMessage(WM_MBUTTONDOWN, [this](WPARAM w, LPARAM l) -> LRESULT {
        OnMButtonDown(UINT(w), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_TIMER, [this](WPARAM w, LPARAM l) -> LRESULT {
        // A tick still queued when panning stopped fails this test and goes to the default
        // handling, as do other timers.
        if (panning_ && uintptr_t(w) == panTimer_) {
            PanTick();
            return 0;
        }
        return DefWindowProc(WM_TIMER, w, l);
    });
    MapMessage(WM_KILLFOCUS, [this](WPARAM w, LPARAM l) -> LRESULT {
        StopPanning();
        return DefWindowProc(WM_KILLFOCUS, w, l);
    });
    MapMessage(WM_SETCURSOR, [this](WPARAM w, LPARAM l) -> LRESULT {
        // Zero leaves the choice to the default handling; returning 1 tells Windows that the
        // cursor is set.
        if (const int cursor = GetCursorForPosition()) {
            ui::SetCursorShape(UINT(cursor));
            return 1;
        }
        return DefWindowProc(WM_SETCURSOR, w, l);
    });
    MapCommand(ID_EDIT_CUT, [this](UINT) { Cut(); });
    MapCommand(ID_EDIT_COPY, [this](UINT) { Copy(); });
    MapCommand(ID_EDIT_PASTE, [this](UINT) { Paste(); });
    MapCommand(ID_EDIT_GROUP, [this](UINT) { GroupSelected(); });
    MapCommand(ID_EDIT_UNGROUP, [this](UINT) { UngroupSelected(); });
    // Down, down-right, right, up-right, up, up-left, left, down-left... by octant below.
    const int cursors[8] = {int(ui::IDC_SIZENS),  int(ui::IDC_SIZENESW), int(ui::IDC_SIZEWE),
                            int(ui::IDC_SIZENWSE), int(ui::IDC_SIZENS),  int(ui::IDC_SIZENESW),
                            int(ui::IDC_SIZEWE),  int(ui::IDC_SIZENWSE)};
    // GetCursorForPosition indexes this order: 0 down, 1 up-right, 2 right, 3 down-right, 4 up, 5
    // down-left, 6 left, 7 up-left.
    std::copy(std::begin(cursors), std::end(cursors), panCursors_);
}

// Builds the menu on the first call and keeps it, but works out which items are enabled on each
// call. One selected entity enables Cut and Copy and leaves Group and Ungroup greyed; without an
// editor or container all the commands are greyed. The returned pointer still belongs to this
// object.
CMenu* CDiagramMenu::GetPopupMenu(CDiagramEditor* editor) {
    if (!created_) {
        menu_.CreatePopupMenu();
        menu_.AppendMenu(MF_STRING, ID_EDIT_CUT, L"Cut");
        menu_.AppendMenu(MF_STRING, ID_EDIT_COPY, L"Copy");
        menu_.AppendMenu(MF_STRING, ID_EDIT_PASTE, L"Paste");
        menu_.AppendMenu(MF_SEPARATOR);
        menu_.AppendMenu(MF_STRING, ID_EDIT_GROUP, L"Group");
        menu_.AppendMenu(MF_STRING, ID_EDIT_UNGROUP, L"Ungroup");
        created_ = true;
    }
    CDiagramEntityContainer* data = editor ? editor->GetContainer() : nullptr;
    const int selected = data ? data->GetSelectCount() : 0;
    const UINT some = selected > 0 ? MF_ENABLED : MF_GRAYED;
    const UINT several = selected > 1 ? MF_ENABLED : MF_GRAYED;
    menu_.EnableMenuItem(ID_EDIT_CUT, MF_BYCOMMAND | some);
    menu_.EnableMenuItem(ID_EDIT_COPY, MF_BYCOMMAND | some);
    menu_.EnableMenuItem(ID_EDIT_PASTE,
                         MF_BYCOMMAND | (data && data->ObjectsInPaste() > 0 ? MF_ENABLED : MF_GRAYED));
    menu_.EnableMenuItem(ID_EDIT_GROUP, MF_BYCOMMAND | several);
    menu_.EnableMenuItem(ID_EDIT_UNGROUP, MF_BYCOMMAND | several);
    return &menu_;
}

// Takes ownership of the menu. Passing the current one again changes nothing, which keeps it from
// being deleted while in use. After a null, ShowPopup creates the default menu when it next needs
// one.
void CDiagramEditor::SetPopupMenu(CDiagramMenu* menu) {
    if (menu == popupMenu_) return;
    delete popupMenu_;
    popupMenu_ = menu;
}

// The chosen item comes back to this window as a command, which the constructor's MapCommand
// bindings route to the editing methods.
void CDiagramEditor::ShowPopup(CPoint screenPoint) {
    if (!popupMenu_) popupMenu_ = new CDiagramMenu;
    if (CMenu* menu = popupMenu_->GetPopupMenu(this))
        menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screenPoint.x, screenPoint.y, this);
}

void CDiagramEditor::GroupSelected() { Regroup(true); }
void CDiagramEditor::UngroupSelected() { Regroup(false); }

void CDiagramEditor::Regroup(bool group) {
    if (!container_) return;
    // Painting is off while the groups change. Switching it on again repaints nothing by itself,
    // hence the Redraw at the end.
    SetRedraw(0);
    container_->PushUndo();
    if (group) container_->Group();
    else container_->Ungroup();
    SetRedraw(1);
    Redraw();
}

// Draws only the paper colour and the entities, without grid, margins or handles, and at the
// caller's zoom instead of zoom_. The selection is cleared first and stays cleared afterwards.
void CDiagramEditor::Print(CDC* dc, CRect rect, double zoom) {
    UnselectAll();
    dc->FillSolidRect(&rect, paperColor_);
    DrawObjects(dc, zoom);
}

namespace {
enum Edge { kLeft, kRight, kTop, kBottom, kSize };
}  // namespace

void CDiagramEditor::LeftAlignSelected() { AlignSelected(kLeft); }
void CDiagramEditor::RightAlignSelected() { AlignSelected(kRight); }
void CDiagramEditor::TopAlignSelected() { AlignSelected(kTop); }
void CDiagramEditor::BottomAlignSelected() { AlignSelected(kBottom); }
void CDiagramEditor::MakeSameSizeSelected() { AlignSelected(kSize); }

// Aligns the selected entities with the topmost selected one, or gives them its size for kSize.
// Aligning keeps each size: with a reference right edge of 100, an entity from 10 to 40 lands at
// 70 to 100.
void CDiagramEditor::AlignSelected(int edge) {
    if (!container_ || container_->GetSelectCount() < 2) return;
    container_->PushUndo();
    // At least two entities are selected here, so there is one to find. Its edges are copied
    // before the loop, which sets the reference's own rectangle too.
    const CDiagramEntity* r = TopSelected();
    const double rl = r->GetLeft(), rt = r->GetTop(), rr = r->GetRight(), rb = r->GetBottom();
    for (CDiagramEntity* e : container_->GetData()) {
        if (!e->IsSelected()) continue;
        double l = e->GetLeft(), t = e->GetTop();
        const double w = e->GetRight() - l, h = e->GetBottom() - t;
        switch (edge) {
        case kLeft: e->SetRect(rl, t, rl + w, t + h); break;
        case kRight: e->SetRect(rr - w, t, rr, t + h); break;
        case kTop: e->SetRect(l, rt, l + w, rt + h); break;
        case kBottom: e->SetRect(l, rb - h, l + w, rb); break;
        default: e->SetRect(l, t, l + (rr - rl), t + (rb - rt)); break;
        }
    }
    SetModified(true);
    Redraw();
}

// Takes the smaller axis ratio so that the extent fits both ways. With handles of 10, an extent of
// 380 by 180 counts as 400 by 200, and an area of 800 by 300 gives min(2, 1.5) = 1.5. SetZoom may
// still clamp this, and the result is true even then.
bool CDiagramEditor::ZoomToFit(CSize area) {
    if (!container_) return false;
    CSize total = container_->GetTotalSize();
    // An empty diagram's extent is not even zero (it starts beyond where it ends).
    if (container_->GetSize() == 0 || total.cx <= 0 || total.cy <= 0) return false;
    total.cx += 2 * handleSize_.cx;
    total.cy += 2 * handleSize_.cy;
    SetZoom(std::min(double(area.cx) / total.cx, double(area.cy) / total.cy));
    return true;
}

bool CDiagramEditor::ZoomToFit(CPoint start, CSize area) {
    if (!ZoomToFit(area)) return false;
    SCROLLINFO info;
    if (GetSafeHwnd() && GetScrollInfo(SB_HORZ, &info)) {
        // Puts the start point, less one handle of margin, at the top left. This must follow the
        // zoom, since the positions and the scroll ranges both depend on the new zoom_.
        SetScrollPos(SB_HORZ, Trunc((start.x - handleSize_.cx) * zoom_ + 0.5));
        SetScrollPos(SB_VERT, Trunc((start.y - handleSize_.cy) * zoom_ + 0.5));
    }
    return true;
}

void CDiagramEditor::ZoomToFitScreen() {
    if (!container_ || !GetSafeHwnd()) return;
    CRect client;
    GetClientRect(&client);
    // Holds back the repaint inside SetZoom, so the new zoom is not shown at the old scroll
    // position.
    SetRedraw(0);
    ZoomToFit(container_->GetStartPoint(), client.Size());
    SetRedraw(1);
    Redraw();
}

void CDiagramEditor::CenterOn(CPoint start, CSize size) {
    if (!GetSafeHwnd()) return;
    CRect client;
    GetClientRect(&client);
    // A box larger than the window on either axis cannot be centred, so the whole diagram is
    // fitted instead.
    if (client.Width() < size.cx || client.Height() < size.cy) {
        ZoomToFitScreen();
        return;
    }
    SetScrollPos(SB_HORZ, start.x - (client.Width() - size.cx) / 2);
    SetScrollPos(SB_VERT, start.y - (client.Height() - size.cy) / 2);
    Redraw();
}

void CDiagramEditor::CenterOnObjects() {
    if (!container_ || container_->GetSelectCount() < 1) return;
    CenterOn(container_->GetStartPoint(), container_->GetTotalSize());
}

void CDiagramEditor::ScrollToEntity(CDiagramEntity* entity) {
    if (!container_ || !entity || container_->GetSelectCount() < 1) return;
    CRect r = entity->GetRect();
    // An entity's edges can be swapped, with right less than left, and CenterOn needs a positive
    // size.
    r.NormalizeRect();
    CenterOn(r.TopLeft(), r.Size());
}

// Toggles panning. It starts only if at least one scroll bar reports its state, and the press
// position becomes the centre that PanTick and the cursor choice measure from.
void CDiagramEditor::OnMButtonDown(UINT, CPoint point) {
    if (panning_) {
        StopPanning();
    } else {
        SCROLLINFO h, v;
        if (GetScrollInfo(SB_HORZ, &h) || GetScrollInfo(SB_VERT, &v)) {
            panOrigin_ = point;
            panning_ = true;
            const uintptr_t id = SetTimer(panTimer_, 10);
            if (id) panTimer_ = id;
        }
    }
    Redraw();
}

// Other input handlers call this first, so it returns at once when no panning is under way. The
// flag is cleared before Redraw so that the repaint leaves out the marker.
void CDiagramEditor::StopPanning() {
    if (!panning_) return;
    panning_ = false;
    if (GetSafeHwnd()) KillTimer(panTimer_);
    Redraw();
}

void CDiagramEditor::PanTick() {
    // The timer is stopped for the length of the tick and set again at the end, so the 10 ms pause
    // starts after the repaint, however long that took.
    KillTimer(panTimer_);
    POINT p{};
    ::GetCursorPos(&p);
    ScreenToClient(&p);
    // The speed grows with the distance from the press point: 40 pixels to the right scroll 2 per
    // tick. Integer division gives 0 below 16 pixels, a dead zone that matches the radius of the
    // marker.
    const int dx = (p.x - panOrigin_.x) / 16, dy = (p.y - panOrigin_.y) / 16;
    SetScrollPos(SB_HORZ, std::max(0, ScrollX() + dx));
    SetScrollPos(SB_VERT, std::max(0, ScrollY() + dy));
    Redraw();
    const uintptr_t id = SetTimer(panTimer_, 10);
    if (id) panTimer_ = id;
}

void CDiagramEditor::DrawPanMarker(CDC* dc) {
    // Paint has shifted the origin by the scroll position, so adding it back keeps the marker
    // still in the window: pressed at 200 and scrolled by 50, it is drawn at 250 and appears at
    // 200.
    const CPoint c(panOrigin_.x + ScrollX(), panOrigin_.y + ScrollY());
    CBrush white(RGB(255, 255, 255));
    CPen grey(PS_SOLID, 0, RGB(0x80, 0x80, 0x80));
    CBrush* oldBrush = dc->SelectObject(&white);
    CPen* oldPen = dc->SelectObject(&grey);
    dc->Ellipse(c.x - 16, c.y - 16, c.x + 16, c.y + 16);
    dc->SelectStockObject(LTGRAY_BRUSH);
    dc->Ellipse(c.x - 4, c.y - 4, c.x + 4, c.y + 4);
    dc->SelectObject(oldBrush);
    dc->SelectObject(oldPen);
    dc->SelectStockObject(BLACK_PEN);
}

// Centres the handle on a corner or the middle of a side, in zoomed pixels without the scroll
// position. Paper of 200 by 100 at zoom 2 with handles of 8 puts HIT_RIGHT at (400, 100), so from
// 396 to 404 across and 96 to 104 down. HIT_TOP_LEFT takes the default branch.
CRect CDiagramEditor::GetPaperHandleRect(int hitCode) const {
    const CSize paper = GetPaperSize();
    const CRect rect(0, 0, Trunc(paper.cx * zoom_ + 0.5), Trunc(paper.cy * zoom_ + 0.5));
    const int hx = handleSize_.cx / 2, hy = handleSize_.cy / 2;
    const int w = rect.Width(), h = rect.Height();
    int x = rect.left, y = rect.top;
    switch (hitCode) {
        case HIT_TOP: x = w / 2; break;
        case HIT_TOP_RIGHT: x = rect.right; break;
        case HIT_BOTTOM_LEFT: y = rect.bottom; break;
        case HIT_BOTTOM: x = w / 2, y = rect.bottom; break;
        case HIT_BOTTOM_RIGHT: x = rect.right, y = rect.bottom; break;
        case HIT_LEFT: y = h / 2; break;
        case HIT_RIGHT: x = rect.right, y = h / 2; break;
        default: break;
    }
    return CRect(x - hx, y - hy, x + hx, y + hy);
}

void CDiagramEditor::DrawPaperHandles(CDC* dc) {
    CBrush black(RGB(0, 0, 0));
    // This loop and the one in PaperHitTest need the handle codes from HIT_TOP_LEFT to HIT_RIGHT
    // to be consecutive.
    for (int code = HIT_TOP_LEFT; code <= HIT_RIGHT; ++code) {
        const CRect r = GetPaperHandleRect(code);
        dc->FillRect(&r, &black);
    }
}

// Takes paper units but tests the handles in zoomed pixels, so they keep their size on screen at
// any zoom. A handle beats the body and reaches half outside the paper; where handles overlap, the
// last code tested wins.
int CDiagramEditor::PaperHitTest(CPoint paper) const {
    const CSize size = GetPaperSize();
    int hit = HIT_NONE;
    if (paper.x >= 0 && paper.y >= 0 && paper.x < size.cx && paper.y < size.cy) hit = HIT_BODY;
    const CPoint z(Trunc(paper.x * zoom_ + 0.5), Trunc(paper.y * zoom_ + 0.5));
    for (int code = HIT_TOP_LEFT; code <= HIT_RIGHT; ++code)
        if (GetPaperHandleRect(code).PtInRect(z)) hit = code;
    return hit;
}

// Only the handles that OnMouseMove can drag get a resize shape; top, left and top left keep the
// arrow.
int CDiagramEditor::GetPaperCursor(int hitCode) const {
    switch (hitCode) {
        case HIT_TOP_RIGHT:
        case HIT_BOTTOM_LEFT: return int(ui::IDC_SIZENESW);
        case HIT_BOTTOM: return int(ui::IDC_SIZENS);
        case HIT_BOTTOM_RIGHT: return int(ui::IDC_SIZENWSE);
        case HIT_RIGHT: return int(ui::IDC_SIZEWE);
        default: return int(ui::IDC_ARROW);
    }
}

// Returns zero when the default cursor should show. Panning comes first, then placing, then the
// handles of selected entities, then those of the paper.
int CDiagramEditor::GetCursorForPosition() {
    POINT p{};
    if (!GetSafeHwnd() || !::GetCursorPos(&p)) return 0;
    ScreenToClient(&p);
    if (panning_) {
        // Beyond 16 pixels sideways, dy chooses between straight and diagonal: dx 30 with dy -40
        // gives index 1, up and to the right. Closer than that, only the sign of dy counts.
        const int dx = p.x - panOrigin_.x, dy = p.y - panOrigin_.y;
        if (dx > 16) return panCursors_[dy > 16 ? 3 : dy < -16 ? 1 : 2];
        if (dx < -16) return panCursors_[dy > 16 ? 5 : dy < -16 ? 7 : 6];
        return panCursors_[dy < 0 ? 4 : 0];
    }
    if (interactMode_ == MODE_PLACING) return int(ui::IDC_CROSS);
    if (!container_) return 0;
    const CPoint paper = ClientToPaper(CPoint(p.x, p.y));
    int cursor = 0;
    for (CDiagramEntity* e : container_->GetData()) {
        if (!e->IsSelected()) continue;
        const int hit = e->GetHitCode(paper);
        if (hit != HIT_NONE && hit != HIT_BODY) cursor = e->GetCursor(hit);
    }
    if (cursor) return cursor;
    const int hit = PaperHitTest(paper);
    if (paperSelected_ && hit != HIT_NONE && hit != HIT_BODY) return GetPaperCursor(hit);
    return 0;
}

// Scrolls 20 pixels toward the side where the pointer has left the window and returns how far the
// view really moved, which the rubber band needs to keep its first corner in place.
CSize CDiagramEditor::AutoScroll(CPoint client) {
    CSize moved(0, 0);
    if (!GetSafeHwnd()) return moved;
    CRect rect;
    GetClientRect(&rect);
    const CSize paper = GetPaperSize();
    auto step = [&](int bar, int by, bool fits) {
        SCROLLINFO info;
        if (fits || !GetScrollInfo(bar, &info)) return 0;
        SetScrollPos(bar, std::max(0, info.nPos + by));
        // The position is read back because a request can stop at the end of the range. From
        // position 10, a step of -20 goes to 0 and reports -10.
        const int now = GetScrollPos(bar);
        if (now != info.nPos) Redraw();
        return now - info.nPos;
    };
    const bool fitsX = rect.Width() >= paper.cx, fitsY = rect.Height() >= paper.cy;
    if (client.x > rect.Width()) moved.cx += step(SB_HORZ, 20, fitsX);
    if (client.x < 0) moved.cx += step(SB_HORZ, -20, fitsX);
    if (client.y > rect.Height()) moved.cy += step(SB_VERT, 20, fitsY);
    if (client.y < 0) moved.cy += step(SB_VERT, -20, fitsY);
    return moved;
}

// A line is 10 pixels and a page is the visible length that SetupScrollbars stored. Codes without
// a case, such as SB_ENDSCROLL, keep the position.
LRESULT CDiagramEditor::OnScroll(int bar, WPARAM w) {
    SCROLLINFO info;
    if (!GetScrollInfo(bar, &info)) return 0;
    int pos = info.nPos;
    switch (LOWORD(w)) {
        case SB_LINEUP: pos = std::max(info.nMin, pos - 10); break;
        case SB_LINEDOWN: pos = std::min(info.nMax, pos + 10); break;
        case SB_PAGEUP: pos = std::max(info.nMin, pos - int(info.nPage)); break;
        case SB_PAGEDOWN: pos = std::min(info.nMax, pos + int(info.nPage)); break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: pos = HIWORD(w); break;
        case SB_TOP: pos = info.nMin; break;
        case SB_BOTTOM: pos = info.nMax; break;
        default: break;
    }
    SetScrollPos(bar, std::max(0, pos));
    Redraw();
    return 0;
}

// When the wheel zooms, a negative delta enlarges and a positive one shrinks by zoomStep_.
// Otherwise the view moves by delta pixels, so a standard notch of 120 scrolls up by 120.
void CDiagramEditor::OnMouseWheel(UINT, int delta, CPoint) {
    if (wheelMode_ == WHEEL_ZOOMS) {
        SetZoom(delta < 0 ? zoom_ + zoomStep_ : zoom_ - zoomStep_);
        return;
    }
    int lo = 0, hi = 0;
    GetScrollRange(SB_VERT, &lo, &hi);
    if (hi == lo) return;
    SetScrollPos(SB_VERT, std::max(0, GetScrollPos(SB_VERT) - delta));
    Redraw();
}

// Frees only what the editor owns; a container that was given to Create is left to the caller.
CDiagramEditor::~CDiagramEditor() {
    delete placingTemplate_;
    delete ownContainer_;
    delete popupMenu_;
}

BOOL CDiagramEditor::Create(DWORD style, const RECT& rect, CWnd* parent,
                            CDiagramEntityContainer* data) {
    if (data) {
        delete ownContainer_;
        ownContainer_ = nullptr;
        container_ = data;
    } else {
        ownContainer_ = new CDiagramEntityContainer;
        container_ = ownContainer_;
    }
    // The container is in place before the window is made, so a handler that runs during creation
    // already finds it.
    if (!CWnd::Create(L"", style, rect, parent, 0)) return 0;
    const CSize paper = container_->GetPaperSize();
    const CRect r(rect);
    SetPaperSize(paper.cx || paper.cy ? paper : r.Size());
    return 1;
}

// Resets the view and any gesture under way but not the diagram, whose entities stay. The placing
// template is deleted, so placing has to be started anew.
void CDiagramEditor::Clear() {
    rubberBand_ = CRect(0, 0, 0, 0);
    interactMode_ = MODE_IDLE;
    zoom_ = 1.0;
    paperSelected_ = false;
    dragOffset_ = CPoint(0, 0);
    dragAnchor_ = nullptr;
    placing_ = false;
    StopPanning();
    delete placingTemplate_;
    placingTemplate_ = nullptr;
    if (GetSafeHwnd()) {
        SetupScrollbars();
        SetScrollPos(SB_HORZ, 0);
        SetScrollPos(SB_VERT, 0);
        Redraw();
    }
}

// A stored zero makes the paper follow the window on that axis: 0 by 500 in a client area of 800
// by 600 gives 800 by 500. Without a window such an axis stays zero.
CSize CDiagramEditor::GetPaperSize() const {
    CSize size = container_ ? container_->GetPaperSize() : CSize(0, 0);
    CRect client(0, 0, 0, 0);
    if (GetSafeHwnd()) GetClientRect(&client);
    if (size.cx == 0) size.cx = client.Width();
    if (size.cy == 0) size.cy = client.Height();
    return size;
}

void CDiagramEditor::SetPaperSize(CSize size) {
    // The comparison uses the effective size, with zeros already replaced. It also spares a paper
    // drag the repaint when the size has not changed.
    if (!container_ || size == GetPaperSize()) return;
    container_->SetPaperSize(size);
    SetupScrollbars();
    Redraw();
}

void CDiagramEditor::SetZoom(double zoom) {
    // With limits of 0.1 and 5, a request of 8 is cut to 5 by the second line. A request of 0.05
    // becomes 0.1 and skips that line, which would otherwise bring the unclamped 0.05 back.
    zoom_ = std::max(zoom, zoomMin_);
    if (zoom_ != zoomMin_) zoom_ = std::min(zoom, zoomMax_);
    SetupScrollbars();
    Redraw();
}

// Shows a bar only where the zoomed paper exceeds the client area. Paper 1000 wide at zoom 1.5 in
// a client width of 600 gets the range 0 to 1500 with a page of 600. An axis that fits gets 0 to
// 0, which OnMouseWheel takes as nothing to scroll.
void CDiagramEditor::SetupScrollbars() {
    if (!GetSafeHwnd()) return;
    const CSize paper = GetPaperSize();
    const int w = Trunc(paper.cx * zoom_ + 0.5), h = Trunc(paper.cy * zoom_ + 0.5);
    CRect client;
    GetClientRect(&client);
    const bool hbar = client.Width() < w, vbar = client.Height() < h;
    ModifyStyle(hbar ? 0 : WS_HSCROLL, hbar ? WS_HSCROLL : 0);
    ModifyStyle(vbar ? 0 : WS_VSCROLL, vbar ? WS_VSCROLL : 0);
    // Read again because a bar that has just appeared takes room from the client area.
    GetClientRect(&client);
    SCROLLINFO info;
    info.fMask = SIF_RANGE | SIF_PAGE;
    info.nMin = 0;
    info.nMax = client.Width() < w ? w : 0;
    info.nPage = client.Width() < w ? UINT(client.Width()) : 0;
    SetScrollInfo(SB_HORZ, &info);
    info.nMax = client.Height() < h ? h : 0;
    info.nPage = client.Height() < h ? UINT(client.Height()) : 0;
    SetScrollInfo(SB_VERT, &info);
}

// Repaints at once instead of waiting for the message loop, so each step of a drag shows. Before
// the window exists it does nothing.
void CDiagramEditor::Redraw() {
    if (!GetSafeHwnd()) return;
    Invalidate(0);
    UpdateWindow();
}

int CDiagramEditor::ScrollX() const { return GetSafeHwnd() ? GetScrollPos(SB_HORZ) : 0; }
int CDiagramEditor::ScrollY() const { return GetSafeHwnd() ? GetScrollPos(SB_VERT) : 0; }

// The scroll position is in zoomed pixels, so it is added before the division: at zoom 2 and
// scroll 50, client 100 becomes 150 / 2 = 75.
CPoint CDiagramEditor::ClientToPaper(CPoint p) const {
    return CPoint(Trunc((p.x + ScrollX()) / zoom_ + 0.5), Trunc((p.y + ScrollY()) / zoom_ + 0.5));
}

CPoint CDiagramEditor::PaperToClient(CPoint p) const {
    return CPoint(Trunc(p.x * zoom_ - ScrollX() + 0.5), Trunc(p.y * zoom_ - ScrollY() + 0.5));
}

// Rounds to the nearest grid line. With a grid of 8, 11 gives 1.375 + 0.5, cut to 1, so 8; 12
// gives 1.5 + 0.5 = 2, so 16. A grid size below 1 counts as 1, which avoids dividing by zero.
int CDiagramEditor::SnapX(double v) const {
    const int g = std::max(1, int(gridSize_.cx));
    return Trunc(Trunc(v) / double(g) + 0.5) * g;
}

int CDiagramEditor::SnapY(double v) const {
    const int g = std::max(1, int(gridSize_.cy));
    return Trunc(Trunc(v) / double(g) + 0.5) * g;
}

// Gives the allowed area in paper units. BOUNDS_NONE also yields the full paper here, so the
// callers test for it first.
CRect CDiagramEditor::Bounds() const {
    const CSize paper = GetPaperSize();
    if (restraints_ == BOUNDS_MARGINS)
        return CRect(marginLeft_, marginTop_, paper.cx - marginRight_, paper.cy - marginBottom_);
    return CRect(0, 0, paper.cx, paper.cy);
}

// Corrects one offset for the whole selection, so its joint outline stays inside and the entities
// keep their distances from each other.
void CDiagramEditor::AdjustOffsetToBounds(double& dx, double& dy) const {
    if (restraints_ == BOUNDS_NONE || !container_) return;
    const CRect b = Bounds();
    double minX = 4294967295.0, minY = 4294967295.0, maxX = 0, maxY = 0;
    for (CDiagramEntity* e : container_->GetData()) {
        if (!e->IsSelected()) continue;
        minX = std::min({minX, e->GetLeft() + dx, e->GetRight() + dx});
        minY = std::min({minY, e->GetTop() + dy, e->GetBottom() + dy});
        maxX = std::max({maxX, e->GetLeft() + dx, e->GetRight() + dx});
        maxY = std::max({maxY, e->GetTop() + dy, e->GetBottom() + dy});
    }
    const double inX = dx, inY = dy;
    if (minX < b.left) dx += b.left - minX;
    if (minY < b.top) dy += b.top - minY;
    // The correction starts from the incoming offset: with a bound of 100, an offset of 20 that
    // puts the edge at 110 becomes 100 - (110 - 20) = 10. Coming last, the right and bottom bounds
    // win when both sides are crossed.
    if (maxX > b.right) dx = b.right - (maxX - inX);
    if (maxY > b.bottom) dy = b.bottom - (maxY - inY);
}

// Moves a rectangle back inside without changing its width or height: with a right bound of 100,
// 90 to 120 becomes 70 to 100. Both edges are tested against both bounds because left may be
// greater than right.
void CDiagramEditor::AdjustRectToBounds(double& l, double& t, double& r, double& b) const {
    if (restraints_ == BOUNDS_NONE) return;
    const CRect k = Bounds();
    const double w = std::fabs(r - l), h = std::fabs(b - t);
    if (l < k.left) l = k.left, r = k.left + w;
    if (t < k.top) t = k.top, b = k.top + h;
    if (r < k.left) r = k.left, l = k.left + w;
    if (b < k.top) b = k.top, t = k.top + h;
    if (r > k.right) r = k.right, l = k.right - w;
    if (b > k.bottom) b = k.bottom, t = k.bottom - h;
    if (l > k.right) l = k.right, r = k.right - w;
    if (t > k.bottom) t = k.bottom, b = k.bottom - h;
}

// Used for resizing, where the dragged edge stops at the bound and the opposite edge stays where
// it is.
void CDiagramEditor::AdjustPointToBounds(double& x, double& y) const {
    if (restraints_ == BOUNDS_NONE) return;
    const CRect k = Bounds();
    x = std::min<double>(std::max<double>(x, k.left), k.right);
    y = std::min<double>(std::max<double>(y, k.top), k.bottom);
}

bool CDiagramEditor::IsOutsideBounds(CPoint p) const {
    if (restraints_ == BOUNDS_NONE) return false;
    const CRect k = Bounds();
    return p.x < k.left || p.y < k.top || p.x > k.right || p.y > k.bottom;
}

void CDiagramEditor::Paint() {
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    const CSize paper = GetPaperSize();
    // The extra pixel makes room for a grid line that falls exactly on the paper's far edge.
    const CRect paperRect(0, 0, Trunc(paper.cx * zoom_ + 0.5) + 1, Trunc(paper.cy * zoom_ + 0.5) + 1);
    // This fill is in client coordinates, so it must come before the origin is shifted by the
    // scroll position.
    paint.FillSolidRect(&client, outsideColor_);
    const int sx = ScrollX(), sy = ScrollY();
    paint.SetViewportOrg(-sx, -sy);
    Draw(&paint, paperRect);
    paint.SetViewportOrg(0, 0);
}

// The order of the calls is the stacking order, which keeps the paper handles and the pan marker
// above the entities.
void CDiagramEditor::Draw(CDC* dc, CRect paperRect) {
    dc->FillSolidRect(&paperRect, paperColor_);
    if (gridVisible_) DrawGrid(dc, paperRect, zoom_);
    if (marginsVisible_) DrawMargins(dc, paperRect, zoom_);
    DrawObjects(dc, zoom_);
    if (paperResizable_ && paperSelected_) DrawPaperHandles(dc);
    if (panning_) DrawPanMarker(dc);
}

void CDiagramEditor::DrawGrid(CDC* dc, CRect rect, double zoom) {
    CPen pen(PS_SOLID, 1, gridColor_);
    CPen* old = dc->SelectObject(&pen);
    const CSize paper = GetPaperSize();
    const int gw = std::max(1, int(gridSize_.cx)), gh = std::max(1, int(gridSize_.cy));
    for (int i = 0; i <= paper.cx / gw; ++i) {
        // Each line is computed from its index, so rounding errors do not add up: a grid of 5 at
        // zoom 1.25 gives 0, 6, 13 and 19.
        const int x = Trunc(gw * i * zoom + 0.5);
        dc->MoveTo(x, 0);
        dc->LineTo(x, rect.Height());
    }
    for (int j = 0; j <= paper.cy / gh; ++j) {
        const int y = Trunc(gh * j * zoom + 0.5);
        dc->MoveTo(0, y);
        dc->LineTo(rect.Width(), y);
    }
    dc->SelectObject(old);
    dc->SelectStockObject(BLACK_PEN);
}

void CDiagramEditor::DrawMargins(CDC* dc, CRect rect, double zoom) {
    CPen pen(PS_SOLID, 0, RGB(0x80, 0x80, 0xFF));
    CPen* old = dc->SelectObject(&pen);
    const int l = Trunc(marginLeft_ * zoom + 0.5), t = Trunc(marginTop_ * zoom + 0.5);
    const int r = Trunc(marginRight_ * zoom + 0.5), b = Trunc(marginBottom_ * zoom + 0.5);
    // The 1 cancels the pixel that Paint adds to the paper. Paper 200 wide at zoom 1 with a right
    // margin of 20 gives 201 - 20 - 1 = 180, the same edge as in Bounds.
    const int x0 = rect.left + l, y0 = rect.top + t, x1 = rect.right - r - 1, y1 = rect.bottom - b - 1;
    if (marginLeft_) dc->MoveTo(x0, y0), dc->LineTo(x0, y1);
    if (marginRight_) dc->MoveTo(x1, y0), dc->LineTo(x1, y1);
    if (marginTop_) dc->MoveTo(x0, y0), dc->LineTo(x1, y0);
    if (marginBottom_) dc->MoveTo(x0, y1), dc->LineTo(x1, y1);
    dc->SelectObject(old);
}

// Later entities are drawn over earlier ones, which is why TopSelected and the left press search
// from the end of the container.
void CDiagramEditor::DrawObjects(CDC* dc, double zoom) {
    if (!container_) return;
    for (CDiagramEntity* e : container_->GetData()) e->DrawObject(dc, zoom);
}

void CDiagramEditor::AddObject(CDiagramEntity* entity) {
    if (container_) container_->Add(entity);
}

void CDiagramEditor::MoveObject(CDiagramEntity* entity, CRect rect) { entity->SetRect(rect); }

// Takes ownership of the entity as the template that OnLButtonDown clones, and deletes the earlier
// one; null ends placing. The placing_ flag outlasts the switch to resizing and tells OnLButtonUp
// that a placement was under way.
void CDiagramEditor::StartPlacing(CDiagramEntity* entity) {
    delete placingTemplate_;
    placingTemplate_ = entity;
    placing_ = entity != nullptr;
    interactMode_ = entity ? MODE_PLACING : MODE_IDLE;
    ui::SetCursorShape(entity ? ui::IDC_CROSS : ui::IDC_ARROW);
}

// Switching either way drops the current template, so StartPlacing has to come after this call.
void CDiagramEditor::SetMultiPlacing(bool on) {
    multiPlacing_ = on;
    placing_ = false;
    interactMode_ = MODE_IDLE;
    delete placingTemplate_;
    placingTemplate_ = nullptr;
}

void CDiagramEditor::SelectAll() {
    if (container_) container_->SelectAll();
    Redraw();
}

void CDiagramEditor::UnselectAll() {
    if (container_) container_->UnselectAll();
    Redraw();
}

void CDiagramEditor::DeleteAllSelected() {
    if (!container_) return;
    container_->PushUndo();
    container_->RemoveAllSelected();
    Redraw();
}

void CDiagramEditor::Cut() {
    if (!container_) return;
    container_->PushUndo();
    // The copy must come before the removal, which takes away the entities it reads.
    container_->CopyAllSelected();
    container_->RemoveAllSelected();
    Redraw();
}

void CDiagramEditor::Copy() {
    if (container_) container_->CopyAllSelected();
}

void CDiagramEditor::Paste() {
    if (!container_) return;
    container_->PushUndo();
    container_->UnselectAll();
    container_->Paste();
    Redraw();
}

void CDiagramEditor::Undo() {
    if (!container_) return;
    container_->Undo();
    Redraw();
}

void CDiagramEditor::OnRButtonDown(CPoint point) {
    StopPanning();
    interactMode_ = MODE_IDLE;
    placing_ = false;
    if (!container_) return;
    const CPoint paper = ClientToPaper(point);
    // An unselected entity under the pointer becomes the only selection before the release opens a
    // menu. Selected ones are passed over, so a right click on a larger selection can keep it.
    for (CDiagramEntity* e : container_->GetData())
        if (e->GetHitCode(paper) == HIT_BODY && !e->IsSelected()) {
            container_->UnselectAll();
            e->Select(true);
            break;
        }
    Redraw();
}

void CDiagramEditor::OnRButtonUp(CPoint point) {
    if (!container_) return;
    CDiagramEntity* e = TopSelected();
    CPoint screen = point;
    ClientToScreen(&screen);
    // The entity's own menu needs it to be the sole selection with the pointer on its body;
    // otherwise the editor's menu opens.
    if (e && container_->GetSelectCount() == 1 && e->GetHitCode(ClientToPaper(point)) == HIT_BODY)
        e->ShowPopup(screen, this);
    else
        ShowPopup(screen);
}

void CDiagramEditor::ShowSelectedProperties() {
    if (CDiagramEntity* e = TopSelected()) {
        // The properties may take over the mouse, and the release that normally ends a gesture may
        // not arrive here, so capture and mode are reset first.
        if (GetCapture() == this) ReleaseCapture();
        interactMode_ = MODE_IDLE;
        e->ShowProperties(this, true);
        Redraw();
    }
}

void CDiagramEditor::OnEntityCommand(UINT id) {
    if (!container_) return;
    container_->PushUndo();
    container_->SendCommandToEntities(id, true, nullptr, this);
    Redraw();
}

// Returns the selected entity that is drawn last and so lies in front, or null if there is none.
CDiagramEntity* CDiagramEditor::TopSelected() const {
    if (!container_) return nullptr;
    for (int i = container_->GetSize() - 1; i >= 0; --i)
        if (container_->GetAt(i)->IsSelected()) return container_->GetAt(i);
    return nullptr;
}

// Decides what the following drag will do. It tries, in order, moving a multiple selection,
// placing, picking an entity, grabbing the paper's edge and drawing a rubber band; OnMouseMove
// then follows the mode that was set.
void CDiagramEditor::OnLButtonDown(UINT flags, CPoint point) {
    StopPanning();
    const CPoint paper = ClientToPaper(point);
    SetFocus();
    // The capture keeps moves and the release coming when the pointer leaves the window, which
    // AutoScroll depends on. OnLButtonUp gives it back.
    SetCapture();
    // Placing was chosen before this press, so it must survive the reset of a leftover mode.
    if (interactMode_ != MODE_PLACING) interactMode_ = MODE_IDLE, interactHandle_ = 0;
    paperSelected_ = false;
    dragAnchor_ = nullptr;
    if (!container_) return;
    const bool ctrl = (flags & MK_CONTROL) != 0;
    // Gives the distance in client pixels from the entity's upper left corner to the pointer, so
    // that a drag does not make the entity jump. The smaller edge is taken because edges can be
    // swapped.
    auto corner = [&](CDiagramEntity* e) {
        const double x = e->GetRight() < e->GetLeft() ? e->GetRight() : e->GetLeft();
        const double y = e->GetBottom() < e->GetTop() ? e->GetBottom() : e->GetTop();
        const CPoint c = PaperToClient(CPoint(Trunc(x), Trunc(y)));
        return CPoint(point.x - c.x, point.y - c.y);
    };
    // A press on one of several selected entities has to keep the selection, which the idle branch
    // would clear. The entity hit becomes the anchor; if several are hit, the last in container
    // order wins.
    if (container_->GetSelectCount() > 1 && !ctrl) {
        for (CDiagramEntity* e : container_->GetData())
            if (e->IsSelected() && e->GetHitCode(paper) == HIT_BODY) {
                interactMode_ = MODE_MOVING;
                dragAnchor_ = e;
                dragOffset_ = corner(e);
            }
        if (interactMode_ == MODE_MOVING) container_->PushUndo();
    }
    if (interactMode_ == MODE_PLACING) {
        if (IsOutsideBounds(paper)) {
            // The placing_ flag stays set, so with multiple placing the release returns to
            // MODE_PLACING and the user can press again.
            interactMode_ = MODE_IDLE;
            return;
        }
        container_->PushUndo();
        container_->UnselectAll();
        CDiagramEntity* clone = placingTemplate_->Clone();
        const int x = snapToGrid_ ? SnapX(paper.x) : paper.x;
        const int y = snapToGrid_ ? SnapY(paper.y) : paper.y;
        clone->SetRect(x, y, x + clone->GetRect().Width(), y + clone->GetRect().Height());
        clone->Select(true);
        AddObject(clone);
        // Dragging on with the button held pulls the new entity's bottom right corner, so one
        // gesture both places and sizes it.
        interactMode_ = MODE_RESIZING;
        interactHandle_ = HIT_BOTTOM_RIGHT;
    } else if (interactMode_ == MODE_IDLE) {
        if (!ctrl) container_->UnselectAll();
        // Goes from front to back, so the first hit is the topmost entity. With Control it only
        // toggles the selection, which leaves the mode idle and starts no drag.
        for (int i = container_->GetSize() - 1; i >= 0; --i) {
            CDiagramEntity* e = container_->GetAt(i);
            const int hit = e->GetHitCode(paper);
            if (hit == HIT_NONE) continue;
            if (ctrl) {
                e->Select(!e->IsSelected());
            } else {
                container_->UnselectAll();
                e->Select(true);
                if (hit != HIT_BODY) {
                    interactMode_ = MODE_RESIZING;
                    interactHandle_ = hit;
                } else {
                    interactMode_ = MODE_MOVING;
                    dragOffset_ = corner(e);
                    if (container_->GetSelectCount() > 1) dragAnchor_ = e;
                }
            }
            // The undo state is saved on the first mouse move, so a click that merely selects adds
            // no undo step.
            if (interactMode_ != MODE_IDLE) undoPending_ = true;
            break;
        }
        if (container_->GetSelectCount() == 0 && paperResizable_) {
            const CSize size = GetPaperSize();
            // The grab zone lies just inside the right and bottom edges: for a width of 800 and a
            // distance of 5, x from 795 to 800 counts. A press there shows the handles, but
            // resizing starts only if it is on one of them.
            const bool nearRight = paper.x >= size.cx - paperGrabDistance_ && paper.x <= size.cx;
            const bool nearBottom = paper.y >= size.cy - paperGrabDistance_ && paper.y <= size.cy;
            if (nearRight || nearBottom) {
                paperSelected_ = true;
                const int hit = PaperHitTest(paper);
                if (hit != HIT_NONE && hit != HIT_BODY) {
                    interactMode_ = MODE_PAPER_RESIZING;
                    interactHandle_ = hit;
                    container_->PushUndo();
                }
                Redraw();
            }
        }
        // Needs an empty selection, so a Control press on bare paper beside selected entities
        // starts no band. The corners are kept in client pixels.
        if (container_->GetSelectCount() == 0 && interactMode_ == MODE_IDLE) {
            rubberBand_ = CRect(point.x, point.y, point.x, point.y);
            interactMode_ = MODE_RUBBER_BAND;
        }
    }
    Redraw();
}

void CDiagramEditor::OnMouseMove(UINT, CPoint point) {
    if (interactMode_ == MODE_IDLE || interactMode_ == MODE_PLACING || !container_) return;
    if (undoPending_) {
        container_->PushUndo();
        undoPending_ = false;
    }
    const CPoint paper = ClientToPaper(point);
    if (interactMode_ == MODE_PAPER_RESIZING) {
        int x = snapToGrid_ ? SnapX(paper.x) : paper.x, y = snapToGrid_ ? SnapY(paper.y) : paper.y;
        // The size stays at 1 or more because GetPaperSize takes a stored zero to mean the
        // window's size.
        x = std::max(x, 1), y = std::max(y, 1);
        CSize size = GetPaperSize();
        const int h = interactHandle_;
        if (h == HIT_TOP_RIGHT || h == HIT_RIGHT || h == HIT_BOTTOM_RIGHT) size.cx = x;
        if (h == HIT_BOTTOM_RIGHT || h == HIT_BOTTOM || h == HIT_BOTTOM_LEFT) size.cy = y;
        // The paper cannot shrink past its entities: with the rightmost edge at 300 and a right
        // margin of 20 under BOUNDS_MARGINS, the width stays at 320 or more.
        if (restraints_ != BOUNDS_NONE) {
            int right = 0, bottom = 0;
            for (CDiagramEntity* e : container_->GetData()) {
                right = std::max({right, Trunc(e->GetLeft() + 0.5), Trunc(e->GetRight() + 0.5)});
                bottom = std::max({bottom, Trunc(e->GetTop() + 0.5), Trunc(e->GetBottom() + 0.5)});
            }
            if (restraints_ == BOUNDS_MARGINS) {
                right += marginRight_, bottom += marginBottom_;
                size.cx = std::max<int>(size.cx, marginLeft_ + marginRight_);
                size.cy = std::max<int>(size.cy, marginTop_ + marginBottom_);
            }
            size.cx = std::max<int>(size.cx, right);
            size.cy = std::max<int>(size.cy, bottom);
        }
        SetPaperSize(size);
        container_->SetModified(true);
        AutoScroll(point);
        return;
    }
    if (interactMode_ == MODE_RESIZING) {
        CDiagramEntity* e = TopSelected();
        if (!e || interactHandle_ < HIT_TOP_LEFT || interactHandle_ > HIT_RIGHT) return;
        double x = snapToGrid_ ? SnapX(paper.x) : paper.x;
        double y = snapToGrid_ ? SnapY(paper.y) : paper.y;
        // A limit of -1 means none. The limits adjust the pointer value and so only the dragged
        // edge: with the top at 50 and a minimum height of 20, a bottom pulled to 60 becomes 70.
        const CSize mn = e->GetMinimumSize(), mx = e->GetMaximumSize();
        const int h = interactHandle_;
        const bool top = h == HIT_TOP || h == HIT_TOP_LEFT || h == HIT_TOP_RIGHT;
        const bool bottom = h == HIT_BOTTOM || h == HIT_BOTTOM_LEFT || h == HIT_BOTTOM_RIGHT;
        const bool left = h == HIT_LEFT || h == HIT_TOP_LEFT || h == HIT_BOTTOM_LEFT;
        const bool right = h == HIT_RIGHT || h == HIT_TOP_RIGHT || h == HIT_BOTTOM_RIGHT;
        if (bottom) {
            if (mn.cy != -1 && y - e->GetTop() < mn.cy) y = e->GetTop() + mn.cy;
            if (mx.cy != -1 && y - e->GetTop() > mx.cy) y = e->GetTop() + mx.cy;
        }
        if (top) {
            if (mn.cy != -1 && e->GetBottom() - y < mn.cy) y = e->GetBottom() - mn.cy;
            if (mx.cy != -1 && e->GetBottom() - y > mx.cy) y = e->GetBottom() - mx.cy;
        }
        if (left) {
            if (mn.cx != -1 && e->GetRight() - x < mn.cx) x = e->GetRight() - mn.cx;
            if (mx.cx != -1 && e->GetRight() - x > mx.cx) x = e->GetRight() - mx.cx;
        }
        if (right) {
            if (mn.cx != -1 && x - e->GetLeft() < mn.cx) x = e->GetLeft() + mn.cx;
            if (mx.cx != -1 && x - e->GetLeft() > mx.cx) x = e->GetLeft() + mx.cx;
        }
        // Coming after the size limits, the bounds have the last word. Edges that are not dragged
        // are passed on unchanged below.
        AdjustPointToBounds(x, y);
        e->SetRect(left ? x : e->GetLeft(), top ? y : e->GetTop(), right ? x : e->GetRight(),
                   bottom ? y : e->GetBottom());
        AutoScroll(point);
    } else if (interactMode_ == MODE_MOVING) {
        // The offset was taken in client pixels, so it is divided by the zoom before it is
        // subtracted from a paper position.
        const int ox = Trunc(dragOffset_.x / zoom_ + 0.5), oy = Trunc(dragOffset_.y / zoom_ + 0.5);
        if (dragAnchor_) {
            // Only the anchor is snapped, and the offset that results is applied to all selected
            // entities, so their spacing survives even when the others are off the grid.
            double nx = paper.x - ox, ny = paper.y - oy;
            if (snapToGrid_) nx = SnapX(nx), ny = SnapY(ny);
            double dx = nx - dragAnchor_->GetLeft(), dy = ny - dragAnchor_->GetTop();
            AdjustOffsetToBounds(dx, dy);
            for (CDiagramEntity* e : container_->GetData())
                if (e->IsSelected()) e->MoveRect(dx, dy);
        } else if (CDiagramEntity* e = TopSelected()) {
            const double w = e->GetRight() - e->GetLeft(), h = e->GetBottom() - e->GetTop();
            double l = paper.x - ox, t = paper.y - oy;
            if (snapToGrid_) l = SnapX(l), t = SnapY(t);
            double r = l + w, b = t + h;
            AdjustRectToBounds(l, t, r, b);
            e->SetRect(l, t, r, b);
        }
        AutoScroll(point);
    } else if (interactMode_ == MODE_RUBBER_BAND) {
        // The band's first corner stays on the same spot of the paper.
        const CSize moved = AutoScroll(point);
        rubberBand_.left -= moved.cx;
        rubberBand_.top -= moved.cy;
        rubberBand_.right = point.x;
        rubberBand_.bottom = point.y;
    }
    Redraw();
}

void CDiagramEditor::OnLButtonUp(UINT, CPoint) {
    // A press without a move leaves this set; clearing it keeps a later gesture from saving a
    // needless undo state.
    undoPending_ = false;
    if (GetCapture() == this) ReleaseCapture();
    if (!container_) return;
    if (interactMode_ == MODE_MOVING) {
        for (CDiagramEntity* e : container_->GetData()) {
            if (!e->IsSelected()) continue;
            CRect r = e->GetRect();
            if (snapToGrid_) {
                // The size is measured before the corner is snapped and then added back, so
                // snapping moves the entity without stretching it.
                const int w = r.Width(), h = r.Height();
                r.left = SnapX(r.left), r.top = SnapY(r.top);
                r.right = r.left + w, r.bottom = r.top + h;
            }
            MoveObject(e, r);
        }
        container_->SetModified(true);
    } else if (interactMode_ == MODE_RESIZING) {
        // Only the edges that belong to the handle are snapped; the opposite ones stay put even
        // when off the grid.
        if (snapToGrid_ && interactHandle_ >= HIT_TOP_LEFT && interactHandle_ <= HIT_RIGHT) {
            const int h = interactHandle_;
            for (CDiagramEntity* e : container_->GetData()) {
                if (!e->IsSelected()) continue;
                CRect r = e->GetRect();
                if (h == HIT_TOP || h == HIT_TOP_LEFT || h == HIT_TOP_RIGHT) r.top = SnapY(r.top);
                if (h == HIT_BOTTOM || h == HIT_BOTTOM_LEFT || h == HIT_BOTTOM_RIGHT) r.bottom = SnapY(r.bottom);
                if (h == HIT_LEFT || h == HIT_TOP_LEFT || h == HIT_BOTTOM_LEFT) r.left = SnapX(r.left);
                if (h == HIT_RIGHT || h == HIT_TOP_RIGHT || h == HIT_BOTTOM_RIGHT) r.right = SnapX(r.right);
                e->SetRect(r);
            }
        }
        container_->SetModified(true);
    } else if (interactMode_ == MODE_RUBBER_BAND) {
        container_->UnselectAll();
        CRect band(rubberBand_);
        if (band.left > band.right) std::swap(band.left, band.right);
        if (band.top > band.bottom) std::swap(band.top, band.bottom);
        const CPoint a = ClientToPaper(band.TopLeft()), b = ClientToPaper(band.BottomRight());
        CRect paper(a.x, a.y, b.x, b.y);
        // A click without a drag gives an empty rectangle; growing it by 1 on each side gives the
        // intersection test an area of 2 by 2.
        if (a == b) paper.InflateRect(1, 1);
        for (CDiagramEntity* e : container_->GetData())
            if (e->IntersectsRect(paper)) e->Select(true);
    }
    // Placing goes on only while placing_ is set. Escape and a right press clear it, which ends
    // multiple placing although the template is kept.
    if (multiPlacing_ && placing_ && placingTemplate_) {
        interactMode_ = MODE_PLACING;
    } else {
        placing_ = false;
        interactMode_ = MODE_IDLE;
    }
    interactHandle_ = 0;
    Redraw();
}

void CDiagramEditor::OnKeyDown(UINT key, bool shift, bool ctrl) {
    StopPanning();
    if (keyboardInterface_ == 0) return;
    if (container_) {
        // A step is one screen pixel, or one grid size, divided by the zoom and at least 1 paper
        // unit: without snapping, zoom 0.5 gives 2 units and zoom 2 gives 1 instead of 0.5.
        double stepX = snapToGrid_ ? gridSize_.cx / zoom_ : 1 / zoom_;
        double stepY = snapToGrid_ ? gridSize_.cy / zoom_ : 1 / zoom_;
        if (stepX <= 1) stepX = 1;
        if (stepY <= 1) stepY = 1;
        double dx = 0, dy = 0;
        const bool arrows = (keyboardInterface_ & KEYS_ARROWS) != 0;
        if (arrows && key == VK_DOWN) dy = stepY;
        else if (arrows && key == VK_UP) dy = -stepY;
        else if (arrows && key == VK_LEFT) dx = -stepX;
        else if (arrows && key == VK_RIGHT) dx = stepX;
        else if ((keyboardInterface_ & KEYS_DELETE) && key == VK_DELETE) shift ? Cut() : DeleteAllSelected();
        else if ((keyboardInterface_ & KEYS_INSERT) && key == VK_INSERT && shift) Paste();
        else if ((keyboardInterface_ & KEYS_CTRL) && ctrl && key == 'A') SelectAll();
        else if ((keyboardInterface_ & KEYS_CTRL) && ctrl && key == 'X') Cut();
        else if ((keyboardInterface_ & KEYS_CTRL) && ctrl && key == 'V') Paste();
        else if ((keyboardInterface_ & KEYS_CTRL) && ctrl && key == 'C') Copy();
        else if ((keyboardInterface_ & KEYS_CTRL) && ctrl && key == 'Z') Undo();
        if (dx != 0 || dy != 0) {
            // Without Shift the arrows move the selection. With it they shift only the right and
            // bottom edges, which resizes each entity from a fixed top left corner.
            if (!shift) {
                AdjustOffsetToBounds(dx, dy);
                container_->PushUndo();
                for (CDiagramEntity* e : container_->GetData()) {
                    if (!e->IsSelected()) continue;
                    const double w = e->GetRight() - e->GetLeft(), h = e->GetBottom() - e->GetTop();
                    double l = e->GetLeft() + dx, t = e->GetTop() + dy;
                    if (snapToGrid_) l = SnapX(l), t = SnapY(t);
                    double r = l + w, b = t + h;
                    AdjustRectToBounds(l, t, r, b);
                    MoveObject(e, CRect(Trunc(l + 0.5), Trunc(t + 0.5), Trunc(r + 0.5), Trunc(b + 0.5)));
                }
            } else {
                container_->PushUndo();
                AdjustOffsetToBounds(dx, dy);
                for (CDiagramEntity* e : container_->GetData()) {
                    if (!e->IsSelected()) continue;
                    double r = e->GetRight() + dx, b = e->GetBottom() + dy;
                    if (snapToGrid_) r = SnapX(r), b = SnapY(b);
                    e->SetRect(e->GetLeft(), e->GetTop(), r, b);
                }
            }
            container_->SetModified(true);
        }
        Redraw();
    }
    if ((keyboardInterface_ & KEYS_ESCAPE) && key == VK_ESCAPE) {
        interactMode_ = MODE_IDLE;
        placing_ = false;
    }
    // The zoom keys stand outside the container test, so they work without a diagram.
    if ((keyboardInterface_ & KEYS_ZOOM) && key == kKeyAdd) SetZoom(zoom_ + zoomStep_);
    if ((keyboardInterface_ & KEYS_ZOOM) && key == kKeySubtract) SetZoom(zoom_ - zoomStep_);
}
