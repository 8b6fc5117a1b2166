/*
 * Shows one 16-bit layer of the document in stages that are cached between paints. RebuildTransfer
 * sets the transfer curve of dib_, Render fills its pixels, ShownBitmap turns or mirrors them, and
 * OnDraw scales the result into the window. Setters store their value, set render_ where the
 * pixels must change, and invalidate, so the fill waits for the next OnDraw. Menu commands,
 * remote-control messages and direct calls all change the same members. A HINT_RELOAD update
 * recreates the bitmaps for the document's current extent, while other updates only refresh the
 * scroll range and repaint.
 */
#include "tools/KQFViewer/ViewerView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Dc.h"
#include "tools/KQFViewer/LayerM.h"
#include "tools/KQFViewer/ViewGeometry.h"
#include "tools/KQFViewer/ViewerDoc.h"

namespace {
dib::Rect ToDib(const CRect& r) { return dib::Rect{r.left, r.top, r.right, r.bottom}; }
}  // namespace

// The static local gives all views one level, and the returned reference lets a caller set it.
int& CKQFViewerView::UserLevel() {
    static int level = 0;
    return level;
}
bool& CKQFViewerView::TheaterMode() {
    static bool on = false;
    return on;
}

CKQFViewerView::CKQFViewerView() { MapCommands(); }
CKQFViewerView::~CKQFViewerView() = default;

// Gives null when no document is attached or it is of another class, so callers test the result
// before use.
CKQFViewerDoc* CKQFViewerView::GetDocument() const {
    return dynamic_cast<CKQFViewerDoc*>(document_);
}

void CKQFViewerView::MapCommands() {
    MapCommand(ID_ZOOM_IN, [this](UINT) {
        // Zoom steps are ignored while stretched, because OnDraw then takes its scale from the
        // window size and not from zoom_.
        if (kqfv::CanZoomIn(zoom_) && !stretch_) zoom_ = kqfv::ZoomIn(zoom_);
        OnUpdate(nullptr, 0, nullptr);
    });
    MapCommand(ID_ZOOM_OUT, [this](UINT) {
        if (!stretch_) zoom_ = kqfv::ZoomOut(zoom_);
        OnUpdate(nullptr, 0, nullptr);
    });
    MapCommand(ID_ZOOM_1, [this](UINT) {
        zoom_ = 1.0f;
        OnUpdate(nullptr, 0, nullptr);
    });
    MapUpdateCommandUI(ID_ZOOM_IN, ID_ZOOM_IN,
                       [this](CCmdUI* ui) { ui->Enable(kqfv::CanZoomIn(zoom_) && !stretch_); });
    MapUpdateCommandUI(ID_ZOOM_OUT, ID_ZOOM_OUT,
                       [this](CCmdUI* ui) { ui->Enable(kqfv::CanZoomOut(zoom_) && !stretch_); });
    MapUpdateCommandUI(ID_ZOOM_1, ID_ZOOM_1,
                       [this](CCmdUI* ui) { ui->Enable(zoom_ != 1.0f && !stretch_); });
    MapCommand(ID_STRETCH_MODE, [this](UINT) { SetStretchMode(!stretch_); });
    MapUpdateCommandUI(ID_STRETCH_MODE, ID_STRETCH_MODE, [this](CCmdUI* ui) {
        ui->Enable(canvas_.cx > 0 && canvas_.cy > 0);
        ui->SetCheck(stretch_);
    });
    // The lambda is local to this method, so the handlers below capture it by value; a reference
    // would dangle once MapCommands returns.
    auto has = [this](int channel) {
        const CKQFViewerDoc* doc = GetDocument();
        return doc && doc->GetLayerData(viewIndex_, channel) != nullptr;
    };
    MapCommand(ID_SHOW_LAYER1, [this](UINT) {
        // Modes 0, 1 and 5 show layer 1, layer 2 and layer M alone; 2, 3 and 6 show the same
        // layers with the result on top. The layer commands keep the overlay state: in mode 3,
        // choosing layer 1 gives 2, while in mode 1 it gives 0.
        SetLayerMode(layerMode_ == 3 || layerMode_ == 6 ? 2 : 0);
    });
    MapCommand(ID_SHOW_LAYER2, [this](UINT) {
        SetLayerMode(layerMode_ == 2 || layerMode_ == 6 ? 3 : 1);
    });
    MapCommand(ID_SHOW_LAYERM, [this](UINT) {
        SetLayerMode(layerMode_ == 2 || layerMode_ == 3 ? 6 : 5);
    });
    MapCommand(ID_SHOW_RESULT, [this](UINT) {
        // Toggles the overlay by pairs 0 and 2, 1 and 3, 5 and 6, with 4 mapped to itself. The
        // clamp keeps the index inside the table. A new mode needs an entry here as well as in
        // Render's overlay test.
        static const int swapped[7] = {2, 3, 0, 1, 4, 6, 5};
        SetLayerMode(swapped[std::clamp(layerMode_, 0, 6)]);
    });
    MapUpdateCommandUI(ID_SHOW_LAYER1, ID_SHOW_LAYER1, [this, has](CCmdUI* ui) {
        ui->Enable(has(CHANNEL_LAYER1));
        ui->SetCheck(layerMode_ == 0 || layerMode_ == 2);
    });
    MapUpdateCommandUI(ID_SHOW_LAYER2, ID_SHOW_LAYER2, [this, has](CCmdUI* ui) {
        ui->Enable(has(CHANNEL_LAYER2));
        ui->SetCheck(layerMode_ == 1 || layerMode_ == 3);
    });
    MapUpdateCommandUI(ID_SHOW_LAYERM, ID_SHOW_LAYERM, [this, has](CCmdUI* ui) {
        ui->Enable(has(CHANNEL_LAYERM));
        ui->SetCheck(layerMode_ == 5 || layerMode_ == 6);
    });
    MapUpdateCommandUI(ID_SHOW_RESULT, ID_SHOW_RESULT, [this](CCmdUI* ui) {
        const CKQFViewerDoc* doc = GetDocument();
        ui->Enable(doc && doc->GetResultLayer(viewIndex_) != nullptr);
        ui->SetCheck(layerMode_ == 2 || layerMode_ == 3 || layerMode_ == 6);
    });
    MapCommandRange(ID_SHOW_VIEW1, ID_SHOW_VIEW4, [this](UINT id) {
        // The four view ids are consecutive, so the distance from the first one is the view index
        // 0 to 3.
        SelectView(int(id - ID_SHOW_VIEW1));
        if (stretch_) Repaint(true);
    });
    MapUpdateCommandUI(ID_SHOW_VIEW1, ID_SHOW_VIEW4, [this](CCmdUI* ui) {
        const CKQFViewerDoc* doc = GetDocument();
        const int n = int(ui->m_nID - ID_SHOW_VIEW1);
        ui->Enable(doc && doc->GetViewCount() > n);
        ui->SetCheck(viewIndex_ == n);
    });
    MapCommand(ID_HISTOGRAM_EQUALIZATION, [this](UINT) {
        CKQFViewerDoc* doc = GetDocument();
        uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
        if (!layer) return;
        const CRect r = doc->GetViewRect(viewIndex_);
        // Source and destination are the same layer, so the document's own values are overwritten.
        // Display settings cannot bring the earlier values back. Only the pixels are then
        // refilled; the transfer curve stays as it was.
        kqfv::EqualizeHistogram(layer, layer, r.Width(), r.Height());
        render_ = true;
        Repaint(false);
    });
    MapUpdateCommandUI(ID_HISTOGRAM_EQUALIZATION, ID_HISTOGRAM_EQUALIZATION,
                       [](CCmdUI* ui) { ui->Enable(UserLevel() == 2); });
}

void CKQFViewerView::OnInitialUpdate() {
    SetScrollSizes(MM_TEXT, CSize(0, 0));
    OnUpdate(nullptr, 0, nullptr);
}

// A reload goes back to view 0 and layer mode 0 but keeps zoom, rotation, mirroring, stretch and
// the intensity settings. Both bitmaps are dropped first because the new extent may differ from
// the old one.
void CKQFViewerView::OnUpdate(CView*, LPARAM hint, void*) {
    CKQFViewerDoc* doc = GetDocument();
    if (hint == HINT_RELOAD && doc) {
        viewIndex_ = 0;
        layerMode_ = 0;
        dib_.reset();
        turned_.reset();
        canvas_ = doc->GetDisplayExtent();
        if (canvas_.cx > 0 && canvas_.cy > 0)
            dib_ = std::make_unique<CDib>(nullptr, canvas_.cx, canvas_.cy, paletteType_);
        image_ = doc->GetViewRect(0);
        // Without layer data there is nothing to build a curve from, and OnDraw returns early as
        // well.
        if (doc->GetLayerData(0, 0)) {
            RebuildTransfer();
            render_ = true;
        }
    }
    // A stretched picture always fits the window, so its empty scroll range is left alone.
    if (!stretch_) SetScrollSizes(MM_TEXT, kqfv::ScrollExtent(canvas_, zoom_, rotation_));
    Repaint(true);
}

void CKQFViewerView::Repaint(bool erase) {
    if (erase) erase_ = true;
    // Settings may be changed before the window exists; the values are then only stored and take
    // effect at the first paint.
    if (GetSafeHwnd()) Invalidate(erase);
}

// Must run after a change of layer, view, intensity range, function type or inversion, since the
// curve depends on all of them. It does nothing until both a layer and the bitmap exist.
void CKQFViewerView::RebuildTransfer() {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!layer || !dib_) return;
    const CRect r = doc->GetViewRect(viewIndex_);
    // Only the histogram and Gauss shapes are given the layer's size; the others pass 0 by 0.
    if (functionType_ == DIB_SHAPE_HISTOGRAM || functionType_ == DIB_SHAPE_GAUSS)
        dib_->SetTransferCurve(layer, DIB_PIXEL_UINT16, r.Width(), r.Height(), low_, high_,
                               brightness_, contrast_, functionType_, inverted_);
    else
        dib_->SetTransferCurve(layer, DIB_PIXEL_UINT16, 0, 0, low_, high_, brightness_, contrast_,
                               functionType_, inverted_);
}

// Takes the size and row length from image_, which must therefore already belong to viewIndex_;
// OnDraw sets it just before the call. Outside the overlay modes a null result layer is passed.
void CKQFViewerView::Render() {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!layer || !dib_) return;
    const bool overlay = layerMode_ == 2 || layerMode_ == 3 || layerMode_ == 6;
    const int w = image_.Width(), h = image_.Height();
    dib_->FillRegion(layer, overlay ? doc->GetResultLayer(viewIndex_) : nullptr, DIB_PIXEL_UINT16,
                     dib::Rect{0, 0, w, h}, w, brightness_, contrast_, low_, false, 1.0);
}

// Needs dib_ to exist, which OnDraw checks. The returned bitmap stays owned by the view. With no
// turn and no mirroring dib_ itself is returned and nothing is copied.
CDib* CKQFViewerView::ShownBitmap() {
    const int turns = kqfv::QuarterTurns(rotation_);
    if (turns == 0 && !mirrorLeftRight_ && !mirrorTopBottom_) return dib_.get();
    const int w = image_.Width(), h = image_.Height();
    // Odd quarter turns swap the sides: a 4 by 3 image becomes 3 by 4.
    const int w2 = turns % 2 ? h : w, h2 = turns % 2 ? w : h;
    // GetWidth is the padded row length here, so it is compared with RowLength(w2) and not with w2
    // itself. A copy of the right size is reused.
    if (!turned_ || turned_->GetWidth() != CDib::RowLength(w2) || turned_->GetHeight() != h2)
        turned_ = std::make_unique<CDib>(nullptr, w2, h2, paletteType_);
    const uint8_t* from = dib_->GetBits();
    uint8_t* to = turned_->GetBits();
    const int fromRow = dib_->GetWidth(), fromHeight = dib_->GetHeight();
    const int toRow = turned_->GetWidth(), toHeight = turned_->GetHeight();
    for (int y = 0; y < h2; ++y) {
        // Bitmap rows are stored bottom-up, so picture row y lies at height - 1 - y, both here and
        // in the read below.
        uint8_t* line = to + size_t(toHeight - 1 - y) * size_t(toRow);
        for (int x = 0; x < w2; ++x) {
            int sx, sy;  // the source pixel a clockwise turn brings to (x, y)
            switch (turns) {
            // For a 4 by 3 image, target (0, 0) reads source (0, 2) and target (2, 0) reads source
            // (0, 0): the top left corner moves to the top right.
            case 1: sx = y, sy = h - 1 - x; break;
            case 2: sx = w - 1 - x, sy = h - 1 - y; break;
            case 3: sx = w - 1 - y, sy = x; break;
            default: sx = x, sy = y; break;
            }
            // Mirroring changes the source coordinates, so the picture is mirrored first and
            // turned afterwards. At 90 degrees a left-right flip therefore appears as a top-bottom
            // flip of the turned picture.
            if (mirrorLeftRight_) sx = w - 1 - sx;
            if (mirrorTopBottom_) sy = h - 1 - sy;
            line[x] = from[size_t(fromHeight - 1 - sy) * size_t(fromRow) + size_t(sx)];
        }
    }
    return turned_.get();
}

BOOL CKQFViewerView::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    CBrush brush;
    if (TheaterMode()) {
        brush.CreateSolidBrush(RGB(97, 109, 135));
    } else {
        dc->FillSolidRect(&client, RGB(255, 255, 255));
        brush.CreateHatchBrush(HS_DIAGCROSS, RGB(191, 191, 191));
    }
    dc->FillRect(&client, &brush);
    erase_ = false;
    // A non-zero answer tells Windows that the background is already erased.
    return 1;
}

void CKQFViewerView::OnSize(UINT type, int cx, int cy) {
    // The base class is skipped while stretched, as there is no scroll range to adjust; OnDraw
    // reads the new client size itself.
    if (stretch_) {
        erase_ = true;
        return;
    }
    CScrollView::OnSize(type, cx, cy);
    SetScrollSizes(MM_TEXT, kqfv::ScrollExtent(canvas_, zoom_, rotation_));
}

void CKQFViewerView::OnDraw(CDC* dc) {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!dib_ || !layer || canvas_.cx == 0 || canvas_.cy == 0) return;
    // Comes before Render and ShownBitmap, because both take their dimensions from image_.
    image_ = doc->GetViewRect(viewIndex_);
    if (render_) {
        Render();
        // Clearing the flag lets paints caused by scrolling or uncovering reuse the filled bitmap.
        render_ = false;
    }
    CDib* shown = ShownBitmap();
    const CRect placed = kqfv::RotatedImageRect(image_, canvas_, rotation_);
    CRect dest;
    if (stretch_) {
        CRect client;
        GetClientRect(&client);
        // The smaller ratio keeps the proportions and fits both sides. A 1000 by 500 picture in a
        // 500 by 400 client area has ratios 0.5 and 0.8, so it is drawn 500 by 250.
        const double factor = std::min(double(client.Height()) / placed.Height(),
                                       double(client.Width()) / placed.Width());
        stretchFactor_ = factor;
        dest = CRect(0, 0, int(placed.Width() * factor), int(placed.Height() * factor));
    } else {
        // Each edge is scaled and truncated by itself, not left plus a scaled width, so two views
        // that share an edge on the canvas still share it after zooming.
        dest = CRect(int(placed.left * zoom_), int(placed.top * zoom_), int(placed.right * zoom_),
                     int(placed.bottom * zoom_));
    }
    shown->Draw(dc, ToDib(dest), dib::Rect{0, 0, placed.Width(), placed.Height()}, 0, 1);
}

void CKQFViewerView::SetPaletteType(int type) {
    paletteType_ = type;
    if (!dib_) return;
    dib_->RebuildPalette(type);
    // The turned copy has its own palette and is reused while its size fits, so it must be updated
    // too. The pixel indices stay valid, hence no new fill.
    if (turned_) turned_->RebuildPalette(type);
    Repaint(false);
}

void CKQFViewerView::SetFunctionType(int type) {
    functionType_ = type;
    // Before a bitmap exists the type is only remembered; the reload passes it on through
    // RebuildTransfer.
    if (!dib_) return;
    RebuildTransfer();
    render_ = true;
    Repaint(false);
}

void CKQFViewerView::SetInverted(bool inverted) {
    inverted_ = inverted;
    if (!dib_) return;
    RebuildTransfer();
    render_ = true;
    Repaint(false);
}

void CKQFViewerView::SetIntensityRange(double low, double high) {
    low_ = low;
    high_ = high;
    RebuildTransfer();
    render_ = true;
    Repaint(false);
}

void CKQFViewerView::SetBrightness(double value) {
    brightness_ = value;
    // The curve is not rebuilt here, because Render hands brightness and contrast to the fill
    // itself. SetContrast works the same way.
    render_ = true;
    Repaint(false);
}

void CKQFViewerView::SetContrast(double value) {
    contrast_ = value;
    render_ = true;
    Repaint(false);
}

// Goes through the reload path, so it also returns to view 0 and layer mode 0, and the scroll
// range is computed for the new angle.
void CKQFViewerView::SetRotation(double angle) {
    rotation_ = angle == 360 ? 0 : angle;
    render_ = true;
    erase_ = true;
    OnUpdate(nullptr, HINT_RELOAD, nullptr);
}

void CKQFViewerView::RotateClockwise() {
    const double a = rotation_ + 90;
    SetRotation(a >= 360 ? 0 : a);
}

void CKQFViewerView::RotateCounterClockwise() {
    const double a = rotation_ - 90;
    // Keeps the angle from going negative: a step back from 0 gives 270.
    SetRotation(a < 0 ? 270 : a);
}

void CKQFViewerView::SetFlip(bool leftRight, bool topBottom) {
    mirrorLeftRight_ = leftRight;
    mirrorTopBottom_ = topBottom;
    OnUpdate(nullptr, HINT_RELOAD, nullptr);
}

void CKQFViewerView::SetStretchMode(bool on) {
    // With an empty canvas there is nothing to scale, so the request is turned into normal mode.
    stretch_ = on && canvas_.cx > 0 && canvas_.cy > 0;
    if (stretch_) {
        SetScrollSizes(MM_TEXT, CSize(0, 0));
    } else {
        SetScrollSizes(MM_TEXT, kqfv::ScrollExtent(canvas_, zoom_, rotation_));
    }
    erase_ = true;
    OnUpdate(nullptr, 0, nullptr);
}

void CKQFViewerView::SelectView(int index) {
    viewIndex_ = index;
    render_ = true;
    // Updates image_ at once, since ClientToImage uses it and may be called before the next paint.
    if (CKQFViewerDoc* doc = GetDocument()) image_ = doc->GetViewRect(index);
    RebuildTransfer();
    OnUpdate(nullptr, 0, nullptr);
}

void CKQFViewerView::SetLayerMode(int mode) {
    layerMode_ = mode;
    RebuildTransfer();
    render_ = true;
    Repaint(false);
}

// While stretched, the point is divided by the last drawn factor and moved by the view's corner.
// Otherwise the scroll position is added first: at zoom 2, scrolled by 100, client x 50 gives 75.
// The factor is 0 until the first stretched paint, and until then the zoom path is used.
CPoint CKQFViewerView::ClientToImage(CPoint p) const {
    if (stretch_ && stretchFactor_ > 0)
        return CPoint(int(p.x / stretchFactor_) + image_.left,
                      int(p.y / stretchFactor_) + image_.top);
    const CPoint s = GetScrollPosition();
    return CPoint(int((p.x + s.x) / zoom_), int((p.y + s.y) / zoom_));
}

LRESULT CKQFViewerView::OnRemoteControl(UINT offset, WPARAM wParam, LPARAM lParam) {
    switch (offset) {
    case 0:
        // Two zero parameters mean read, and the answer loses its fraction. To set the value 0,
        // the sender must pass a non-zero lParam.
        if (wParam == 0 && lParam == 0) return LRESULT(contrast_);
        SetContrast(double(unsigned(wParam)));
        return 0;
    case 1:
        if (wParam == 0 && lParam == 0) return LRESULT(brightness_);
        SetBrightness(double(unsigned(wParam)));
        return 0;
    case 2:
        // A non-zero lParam is an absolute angle; otherwise wParam 1 steps counterclockwise and
        // other values step clockwise.
        if (lParam != 0)
            SetRotation(double(lParam));
        else if (wParam == 1)
            RotateCounterClockwise();
        else
            RotateClockwise();
        return 0;
    // Sent as a command so that it runs the handler mapped for the menu, and completes before this
    // method returns.
    case 3: SendMessage(WM_COMMAND, ID_SHOW_LAYER1); return 0;
    case 4: SendMessage(WM_COMMAND, ID_SHOW_LAYER2); return 0;
    case 5: SendMessage(WM_COMMAND, ID_SHOW_RESULT); return 0;
    case 6: SendMessage(WM_COMMAND, wParam == 1 ? ID_ZOOM_IN : ID_ZOOM_OUT); return 0;
    case 8:
        // Bit 0 mirrors left-right and bit 1 top-bottom, so 3 does both; larger values are
        // ignored.
        if (wParam <= 3) SetFlip(wParam & 1, wParam & 2);
        return 0;
    case 10:
        if (wParam <= 4) SetFunctionType(int(wParam));
        return 0;
    case 11:
        if (wParam <= 1) SetPaletteType(int(wParam));
        return 0;
    case 12: SetInverted(wParam == 1); return 0;
    case 13: SendMessage(WM_COMMAND, ID_SHOW_LAYERM); return 0;
    default: return 0;
    }
}
