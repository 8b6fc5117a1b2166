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
    MapMessage(WM_ERASEBKGND, [](WPARAM, LPARAM) -> LRESULT { return 1; });
    MapMessage(WM_SIZE, [this](WPARAM w, LPARAM l) -> LRESULT {
        const LRESULT r = DefWindowProc(WM_SIZE, w, l);
        SetupScrollbars();
        return r;
    });
    MapMessage(WM_GETDLGCODE, [](WPARAM, LPARAM) -> LRESULT { return DLGC_WANTALLKEYS; });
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
        OnMouseWheel(LOWORD(w), int16_t(HIWORD(w)), CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return 0;
    });
    MapMessage(WM_HSCROLL, [this](WPARAM w, LPARAM) -> LRESULT { return OnScroll(SB_HORZ, w); });
    MapMessage(WM_VSCROLL, [this](WPARAM w, LPARAM) -> LRESULT { return OnScroll(SB_VERT, w); });
}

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

CDiagramEditor::~CDiagramEditor() {
    delete placingTemplate_;
    delete ownContainer_;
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
    if (!CWnd::Create(L"", style, rect, parent, 0)) return 0;
    const CSize paper = container_->GetPaperSize();
    const CRect r(rect);
    SetPaperSize(paper.cx || paper.cy ? paper : r.Size());
    return 1;
}

void CDiagramEditor::Clear() {
    rubberBand_ = CRect(0, 0, 0, 0);
    interactMode_ = MODE_IDLE;
    zoom_ = 1.0;
    paperSelected_ = false;
    dragOffset_ = CPoint(0, 0);
    dragAnchor_ = nullptr;
    placing_ = false;
    delete placingTemplate_;
    placingTemplate_ = nullptr;
    if (GetSafeHwnd()) {
        SetupScrollbars();
        SetScrollPos(SB_HORZ, 0);
        SetScrollPos(SB_VERT, 0);
        Redraw();
    }
}

CSize CDiagramEditor::GetPaperSize() const {
    CSize size = container_ ? container_->GetPaperSize() : CSize(0, 0);
    CRect client(0, 0, 0, 0);
    if (GetSafeHwnd()) GetClientRect(&client);
    if (size.cx == 0) size.cx = client.Width();
    if (size.cy == 0) size.cy = client.Height();
    return size;
}

void CDiagramEditor::SetPaperSize(CSize size) {
    if (!container_ || size == GetPaperSize()) return;
    container_->SetPaperSize(size);
    SetupScrollbars();
    Redraw();
}

void CDiagramEditor::SetZoom(double zoom) {
    zoom_ = std::max(zoom, zoomMin_);
    if (zoom_ != zoomMin_) zoom_ = std::min(zoom, zoomMax_);
    SetupScrollbars();
    Redraw();
}

void CDiagramEditor::SetupScrollbars() {
    if (!GetSafeHwnd()) return;
    const CSize paper = GetPaperSize();
    const int w = Trunc(paper.cx * zoom_ + 0.5), h = Trunc(paper.cy * zoom_ + 0.5);
    CRect client;
    GetClientRect(&client);
    const bool hbar = client.Width() < w, vbar = client.Height() < h;
    ModifyStyle(hbar ? 0 : WS_HSCROLL, hbar ? WS_HSCROLL : 0);
    ModifyStyle(vbar ? 0 : WS_VSCROLL, vbar ? WS_VSCROLL : 0);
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

void CDiagramEditor::Redraw() {
    if (!GetSafeHwnd()) return;
    Invalidate(0);
    UpdateWindow();
}

int CDiagramEditor::ScrollX() const { return GetSafeHwnd() ? GetScrollPos(SB_HORZ) : 0; }
int CDiagramEditor::ScrollY() const { return GetSafeHwnd() ? GetScrollPos(SB_VERT) : 0; }

CPoint CDiagramEditor::ClientToPaper(CPoint p) const {
    return CPoint(Trunc((p.x + ScrollX()) / zoom_ + 0.5), Trunc((p.y + ScrollY()) / zoom_ + 0.5));
}

CPoint CDiagramEditor::PaperToClient(CPoint p) const {
    return CPoint(Trunc(p.x * zoom_ - ScrollX() + 0.5), Trunc(p.y * zoom_ - ScrollY() + 0.5));
}

int CDiagramEditor::SnapX(double v) const {
    const int g = std::max(1, int(gridSize_.cx));
    return Trunc(Trunc(v) / double(g) + 0.5) * g;
}

int CDiagramEditor::SnapY(double v) const {
    const int g = std::max(1, int(gridSize_.cy));
    return Trunc(Trunc(v) / double(g) + 0.5) * g;
}

CRect CDiagramEditor::Bounds() const {
    const CSize paper = GetPaperSize();
    if (restraints_ == BOUNDS_MARGINS)
        return CRect(marginLeft_, marginTop_, paper.cx - marginRight_, paper.cy - marginBottom_);
    return CRect(0, 0, paper.cx, paper.cy);
}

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
    if (maxX > b.right) dx = b.right - (maxX - inX);
    if (maxY > b.bottom) dy = b.bottom - (maxY - inY);
}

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
    const CRect paperRect(0, 0, Trunc(paper.cx * zoom_ + 0.5) + 1, Trunc(paper.cy * zoom_ + 0.5) + 1);
    paint.FillSolidRect(&client, outsideColor_);
    const int sx = ScrollX(), sy = ScrollY();
    paint.SetViewportOrg(-sx, -sy);
    Draw(&paint, paperRect);
    paint.SetViewportOrg(0, 0);
}

void CDiagramEditor::Draw(CDC* dc, CRect paperRect) {
    dc->FillSolidRect(&paperRect, paperColor_);
    if (gridVisible_) DrawGrid(dc, paperRect, zoom_);
    if (marginsVisible_) DrawMargins(dc, paperRect, zoom_);
    DrawObjects(dc, zoom_);
}

void CDiagramEditor::DrawGrid(CDC* dc, CRect rect, double zoom) {
    CPen pen(PS_SOLID, 1, gridColor_);
    CPen* old = dc->SelectObject(&pen);
    const CSize paper = GetPaperSize();
    const int gw = std::max(1, int(gridSize_.cx)), gh = std::max(1, int(gridSize_.cy));
    for (int i = 0; i <= paper.cx / gw; ++i) {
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
    const int x0 = rect.left + l, y0 = rect.top + t, x1 = rect.right - r - 1, y1 = rect.bottom - b - 1;
    if (marginLeft_) dc->MoveTo(x0, y0), dc->LineTo(x0, y1);
    if (marginRight_) dc->MoveTo(x1, y0), dc->LineTo(x1, y1);
    if (marginTop_) dc->MoveTo(x0, y0), dc->LineTo(x1, y0);
    if (marginBottom_) dc->MoveTo(x0, y1), dc->LineTo(x1, y1);
    dc->SelectObject(old);
}

void CDiagramEditor::DrawObjects(CDC* dc, double zoom) {
    if (!container_) return;
    for (CDiagramEntity* e : container_->GetData()) e->DrawObject(dc, zoom);
}

void CDiagramEditor::AddObject(CDiagramEntity* entity) {
    if (container_) container_->Add(entity);
}

void CDiagramEditor::MoveObject(CDiagramEntity* entity, CRect rect) { entity->SetRect(rect); }

void CDiagramEditor::StartPlacing(CDiagramEntity* entity) {
    delete placingTemplate_;
    placingTemplate_ = entity;
    placing_ = entity != nullptr;
    interactMode_ = entity ? MODE_PLACING : MODE_IDLE;
    ui::SetCursorShape(entity ? ui::IDC_CROSS : ui::IDC_ARROW);
}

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
    interactMode_ = MODE_IDLE;
    placing_ = false;
    if (!container_) return;
    const CPoint paper = ClientToPaper(point);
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
    if (!e || e->GetHitCode(ClientToPaper(point)) != HIT_BODY) return;
    CPoint screen = point;
    ClientToScreen(&screen);
    e->ShowPopup(screen, this);
}

void CDiagramEditor::ShowSelectedProperties() {
    if (CDiagramEntity* e = TopSelected()) {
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

CDiagramEntity* CDiagramEditor::TopSelected() const {
    if (!container_) return nullptr;
    for (int i = container_->GetSize() - 1; i >= 0; --i)
        if (container_->GetAt(i)->IsSelected()) return container_->GetAt(i);
    return nullptr;
}

void CDiagramEditor::OnLButtonDown(UINT flags, CPoint point) {
    const CPoint paper = ClientToPaper(point);
    SetFocus();
    SetCapture();
    if (interactMode_ != MODE_PLACING) interactMode_ = MODE_IDLE, interactHandle_ = 0;
    paperSelected_ = false;
    dragAnchor_ = nullptr;
    if (!container_) return;
    const bool ctrl = (flags & MK_CONTROL) != 0;
    auto corner = [&](CDiagramEntity* e) {
        const double x = e->GetRight() < e->GetLeft() ? e->GetRight() : e->GetLeft();
        const double y = e->GetBottom() < e->GetTop() ? e->GetBottom() : e->GetTop();
        const CPoint c = PaperToClient(CPoint(Trunc(x), Trunc(y)));
        return CPoint(point.x - c.x, point.y - c.y);
    };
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
        interactMode_ = MODE_RESIZING;
        interactHandle_ = HIT_BOTTOM_RIGHT;
    } else if (interactMode_ == MODE_IDLE) {
        if (!ctrl) container_->UnselectAll();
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
            if (interactMode_ != MODE_IDLE) undoPending_ = true;
            break;
        }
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
    if (interactMode_ == MODE_RESIZING) {
        CDiagramEntity* e = TopSelected();
        if (!e || interactHandle_ < HIT_TOP_LEFT || interactHandle_ > HIT_RIGHT) return;
        double x = snapToGrid_ ? SnapX(paper.x) : paper.x;
        double y = snapToGrid_ ? SnapY(paper.y) : paper.y;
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
        AdjustPointToBounds(x, y);
        e->SetRect(left ? x : e->GetLeft(), top ? y : e->GetTop(), right ? x : e->GetRight(),
                   bottom ? y : e->GetBottom());
    } else if (interactMode_ == MODE_MOVING) {
        const int ox = Trunc(dragOffset_.x / zoom_ + 0.5), oy = Trunc(dragOffset_.y / zoom_ + 0.5);
        if (dragAnchor_) {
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
    } else if (interactMode_ == MODE_RUBBER_BAND) {
        rubberBand_.right = point.x;
        rubberBand_.bottom = point.y;
    }
    Redraw();
}

void CDiagramEditor::OnLButtonUp(UINT, CPoint) {
    undoPending_ = false;
    if (GetCapture() == this) ReleaseCapture();
    if (!container_) return;
    if (interactMode_ == MODE_MOVING) {
        for (CDiagramEntity* e : container_->GetData()) {
            if (!e->IsSelected()) continue;
            CRect r = e->GetRect();
            if (snapToGrid_) {
                const int w = r.Width(), h = r.Height();
                r.left = SnapX(r.left), r.top = SnapY(r.top);
                r.right = r.left + w, r.bottom = r.top + h;
            }
            MoveObject(e, r);
        }
        container_->SetModified(true);
    } else if (interactMode_ == MODE_RESIZING) {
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
        if (a == b) paper.InflateRect(1, 1);
        for (CDiagramEntity* e : container_->GetData())
            if (e->IntersectsRect(paper)) e->Select(true);
    }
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
    if (keyboardInterface_ == 0) return;
    if (container_) {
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
    if ((keyboardInterface_ & KEYS_ZOOM) && key == kKeyAdd) SetZoom(zoom_ + zoomStep_);
    if ((keyboardInterface_ & KEYS_ZOOM) && key == kKeySubtract) SetZoom(zoom_ - zoomStep_);
}
