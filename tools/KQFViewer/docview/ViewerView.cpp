/*
 * Draws a document's 16-bit layers through a palette bitmap and turns commands, keys, mouse and
 * remote messages into changes of what is shown. Settings feed a chain: RebuildTransfer sets the
 * curve of dib_, Render fills dib_ from the layer, ShownBitmap adds turn and mirrors, and OnDraw
 * paints the result with its overlays. Setters mark stale pixels with render_ and ask for a
 * repaint, so several changes cost one rendering. A reload hint builds dib_ anew and goes back to
 * the first view and layer.
 */
#include "tools/KQFViewer/docview/ViewerView.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <cwchar>

#include "imagefile/BmpFile.h"
#include "imagefile/KQFFormat.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/ui/App.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/Print.h"
#include "platform/text/Text.h"
#include "tools/KQFViewer/analysis/AutoRange.h"
#include "tools/KQFViewer/docview/ViewCursors.h"
#include "tools/KQFViewer/docview/ClipboardImage.h"
#include "tools/KQFViewer/analysis/LayerM.h"
#include "tools/KQFViewer/docview/ViewGeometry.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"
#include "tools/KQFViewer/docview/ViewerFrames.h"

namespace {
dib::Rect ToDib(const CRect& r) { return dib::Rect{r.left, r.top, r.right, r.bottom}; }
}  // namespace

// One level is shared by all views and returned by reference, so that callers can set it. Above 0
// the pixel values are shown; 2 also enables the weight profile and the histogram equalization.
int& CKQFViewerView::UserLevel() {
    static int level = 0;
    return level;
}
bool& CKQFViewerView::TheaterMode() {
    static bool on = false;
    return on;
}
bool& CKQFViewerView::ContaminantMode() {
    static bool on = false;
    return on;
}

CKQFViewerView::CKQFViewerView() {
    kqfv::AddViewCursors();
    MapCommands();
    MapRegionCommands();
    MapRulerCommands();
    MapMouse();
}
// dynamic_cast gives null for a null pointer or another type, so a view can also be destroyed when
// there is no main frame.
CKQFViewerView::~CKQFViewerView() {
    // The palette form must not keep a view that goes.
    if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
        if (frame->GetPaletteForm().GetView() == this) frame->GetPaletteForm().BindView(nullptr);
}

CKQFViewerDoc* CKQFViewerView::GetDocument() const {
    return dynamic_cast<CKQFViewerDoc*>(document_);
}

// In layerMode_, 0, 1 and 5 show layer 1, layer 2 and layer M; 2, 3 and 6 show the same three with
// the result laid over. The layer commands change the layer and keep the overlay: ID_SHOW_LAYERM
// goes from 0 to 5, but from 2 to 6.
void CKQFViewerView::MapCommands() {
    MapCommand(ID_ZOOM_IN, [this](UINT) {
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
    auto has = [this](int channel) {
        const CKQFViewerDoc* doc = GetDocument();
        return doc && doc->GetLayerData(viewIndex_, channel) != nullptr;
    };
    MapCommand(ID_SHOW_LAYER1, [this](UINT) {
        SetLayerMode(layerMode_ == 3 || layerMode_ == 6 ? 2 : 0);
    });
    MapCommand(ID_SHOW_LAYER2, [this](UINT) {
        SetLayerMode(layerMode_ == 2 || layerMode_ == 6 ? 3 : 1);
    });
    MapCommand(ID_SHOW_LAYERM, [this](UINT) {
        SetLayerMode(layerMode_ == 2 || layerMode_ == 3 ? 6 : 5);
    });
    MapCommand(ID_SHOW_RESULT, [this](UINT) {
        // Each mode is swapped with its partner: 0 with 2, 1 with 3 and 5 with 6, while 4 maps to
        // itself. The clamp keeps the index inside the table.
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
        SelectView(int(id - ID_SHOW_VIEW1));
        if (stretch_) Repaint(true);
    });
    MapUpdateCommandUI(ID_SHOW_VIEW1, ID_SHOW_VIEW4, [this](CCmdUI* ui) {
        const CKQFViewerDoc* doc = GetDocument();
        const int n = int(ui->m_nID - ID_SHOW_VIEW1);
        // ID_SHOW_VIEW1 stands for view 0, so the entry with n = 2 needs a count of at least 3.
        ui->Enable(doc && doc->GetViewCount() > n);
        ui->SetCheck(viewIndex_ == n);
    });
    MapCommand(ID_HISTOGRAM_EQUALIZATION, [this](UINT) {
        CKQFViewerDoc* doc = GetDocument();
        uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
        if (!layer) return;
        const CRect r = doc->GetViewRect(viewIndex_);
        // Source and target are the same buffer: the document's layer itself is changed, not a
        // copy made for display.
        kqfv::EqualizeHistogram(layer, layer, r.Width(), r.Height());
        render_ = true;
        Repaint(false);
    });
    MapCommand(ID_ZOOM_DRAG, [this](UINT) {
        // With a region present the command zooms to it at once; without one it arms the drag.
        // Arming one pointer mode clears the other, so the mouse handlers find at most one of them
        // on.
        if (HasRegion()) {
            ZoomToRegion();
            return;
        }
        zoomDrag_ = !zoomDrag_;
        moveMode_ = false;
    });
    MapCommand(ID_MOVE_MODE, [this](UINT) {
        moveMode_ = !moveMode_;
        zoomDrag_ = false;
    });
    MapUpdateCommandUI(ID_MOVE_MODE, ID_MOVE_MODE, [this](CCmdUI* ui) {
        CRect client;
        GetClientRect(&client);
        const CSize extent = kqfv::ScrollExtent(canvas_, zoom_, rotation_);
        ui->Enable(!stretch_ && (extent.cx > client.Width() || extent.cy > client.Height()));
        ui->SetCheck(moveMode_);
    });
    MapUpdateCommandUI(ID_ZOOM_DRAG, ID_ZOOM_DRAG, [this](CCmdUI* ui) {
        ui->Enable(dib_ != nullptr && !stretch_);
        ui->SetCheck(zoomDrag_);
    });
    MapCommand(ID_STATUS_DECIMAL, [this](UINT) { hex_ = false; });
    MapCommand(ID_STATUS_HEXADECIMAL, [this](UINT) { hex_ = true; });
    MapUpdateCommandUI(ID_STATUS_DECIMAL, ID_STATUS_HEXADECIMAL, [this](CCmdUI* ui) {
        ui->Enable(UserLevel() > 0);
        // With hex_ false, the decimal entry compares false with false and gets the check mark.
        ui->SetCheck((ui->m_nID == ID_STATUS_HEXADECIMAL) == hex_);
    });
    MapCommand(ID_EXPORT, [this](UINT) {
        CFileDialog dialog(0, L"bmp", L"", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                           L"Bitmap Files (*.bmp)|*.bmp|", this);
        if (dialog.DoModal() != IDOK) return;
        if (!ExportBitmap(dialog.GetPathName()))
            ::MessageBox(this, L"Could not export the Bitmap!", L"ERROR Exporting the Bitmap",
                         MB_OK | MB_ICONERROR);
    });
    MapCommand(ID_AUTO_RANGE, [this](UINT) {
        // The order counts: the curve is built from low_ and high_, and the pixels are rendered
        // through the curve.
        ComputeAutoRange();
        RebuildTransfer();
        render_ = true;
        Repaint(false);
        // The attached form shows the new range (and hands it on when it applies to all).
        if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
            if (frame->GetPaletteForm().GetSafeHwnd() && frame->GetPaletteForm().GetView() == this)
                frame->GetPaletteForm().SetIntensityRange(low_, high_);
    });
    MapCommand(ID_FILE_PRINT, [this](UINT) { Print(); });
    MapCommand(ID_FILE_PRINT_PREVIEW, [this](UINT) { PrintPreview(); });
    MapUpdateCommandUI(ID_FILE_PRINT_PREVIEW, ID_FILE_PRINT_PREVIEW,
                       [this](CCmdUI* ui) { ui->Enable(GetDocument() && dib_ != nullptr); });
    MapCommand(ID_EDIT_COPY, [this](UINT) { CopyPicture(); });
    MapCommand(ID_EDIT_PASTE, [this](UINT) { PastePicture(); });
    MapUpdateCommandUI(ID_EDIT_PASTE, ID_EDIT_PASTE, [](CCmdUI* ui) {
        ui->Enable(plat::IsClipboardFormatAvailable(plat::CF_DIB) && UserLevel() > 0);
    });
    MapUpdateCommandUI(ID_FILE_INFO, ID_FILE_INFO, [this](CCmdUI* ui) {
        ui->Enable(GetDocument() && GetDocument()->IsLoaded());
    });
    MapUpdateCommandUI(ID_WEIGHT_PROFILE, ID_WEIGHT_PROFILE, [this](CCmdUI* ui) {
        ui->Enable(UserLevel() == 2 && GetDocument() && GetDocument()->IsLoaded());
    });
    MapUpdateCommandUI(ID_HISTOGRAM_EQUALIZATION, ID_HISTOGRAM_EQUALIZATION,
                       [](CCmdUI* ui) { ui->Enable(UserLevel() == 2); });
}

void CKQFViewerView::OnInitialUpdate() {
    SetScrollSizes(MM_TEXT, CSize(0, 0));
    ShowRulers(false);
    OnUpdate(nullptr, 0, nullptr);
}

// Each hint ends in the common part: scroll range, region and repaint. HINT_CONTAMINANT and
// HINT_RELOAD do extra work first, and HINT_REGION leaves out the tracker's rescale because OnKey
// has just placed it.
void CKQFViewerView::OnUpdate(CView*, LPARAM hint, void*) {
    CKQFViewerDoc* doc = GetDocument();
    if (hint == HINT_CONTAMINANT && doc)
        if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd())) {
            CContaminantForm& form = frame->GetContaminantForm();
            if (form.GetDocument() != doc) form.BindDocument(doc);
            form.SetInfoText(plat::Utf8ToWide(doc->GetContaminantText()));
        }
    if (hint == HINT_RELOAD && doc) {
        viewIndex_ = 0;
        layerMode_ = 0;
        dib_.reset();
        turned_.reset();
        // dib_ covers the whole canvas, so SelectView can change views without a new bitmap. An
        // empty canvas leaves it null, and drawing, printing and export then stop early.
        canvas_ = doc->GetDisplayExtent();
        if (canvas_.cx > 0 && canvas_.cy > 0)
            dib_ = std::make_unique<CDib>(nullptr, canvas_.cx, canvas_.cy, paletteType_);
        image_ = doc->GetViewRect(0);
        if (doc->GetLayerData(0, 0)) {
            RebuildTransfer();
            render_ = true;
        }
        // The palette form shows this view's settings.
        if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()))
            if (frame->GetPaletteForm().GetSafeHwnd()) frame->GetPaletteForm().BindView(this);
        // A reload (also a turn or a mirror) clears the region and the secondary cursor.
        cursorVisible_ = false;
        cursor_ = CPoint(0, 0);
        // This comes before the HasRegion test below, so a cleared region is not measured against
        // the new image.
        if (regionState_ != 0) EndRegion();
    }
    // In stretch mode the range set by SetStretchMode, 0 by 0, has to stay.
    if (!stretch_) SetScrollSizes(MM_TEXT, kqfv::ScrollExtent(canvas_, zoom_, rotation_));
    if (HasRegion()) {
        if (hint != HINT_REGION) tracker_.Rescale(zoom_, GetScrollPosition());
        RefreshRoiInfo();
    }
    Repaint(true);
}

void CKQFViewerView::Repaint(bool erase) {
    if (erase) erase_ = true;
    if (GetSafeHwnd()) Invalidate(erase);
}

// Has to run after a change of layer, view, range, shape or inversion. It leaves the pixels alone,
// so callers set render_ as well; without a layer or dib_ it does nothing.
void CKQFViewerView::RebuildTransfer() {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!layer || !dib_) return;
    const CRect r = doc->GetViewRect(viewIndex_);
    if (functionType_ == DIB_SHAPE_HISTOGRAM || functionType_ == DIB_SHAPE_GAUSS)
        dib_->SetTransferCurve(layer, DIB_PIXEL_UINT16, r.Width(), r.Height(), low_, high_,
                               brightness_, contrast_, functionType_, inverted_);
    else
        dib_->SetTransferCurve(layer, DIB_PIXEL_UINT16, 0, 0, low_, high_, brightness_, contrast_,
                               functionType_, inverted_);
}

// Fills the top left w by h pixels of dib_, wherever the view lies on the canvas; OnDraw adds the
// place. The size comes from image_, which must already belong to viewIndex_.
void CKQFViewerView::Render() {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!layer || !dib_) return;
    const bool overlay = layerMode_ == 2 || layerMode_ == 3 || layerMode_ == 6;
    const int w = image_.Width(), h = image_.Height();
    dib_->FillRegion(layer, overlay ? doc->GetResultLayer(viewIndex_) : nullptr, DIB_PIXEL_UINT16,
                     dib::Rect{0, 0, w, h}, w, brightness_, contrast_, low_, false, 1.0);
}

// Returns a bitmap owned by the view: dib_ itself when nothing is turned or mirrored, else
// turned_, which is filled again on each call. dib_ must not be null. An odd number of quarter
// turns swaps the sides, so 300 by 200 becomes 200 by 300.
CDib* CKQFViewerView::ShownBitmap() {
    const int turns = kqfv::QuarterTurns(rotation_);
    if (turns == 0 && !mirrorLeftRight_ && !mirrorTopBottom_) return dib_.get();
    const int w = image_.Width(), h = image_.Height();
    const int w2 = turns % 2 ? h : w, h2 = turns % 2 ? w : h;
    // GetWidth is compared with RowLength because it gives the stored row, not the picture's
    // width; a test against w2 would make a new bitmap on each paint whenever the two differ.
    if (!turned_ || turned_->GetWidth() != CDib::RowLength(w2) || turned_->GetHeight() != h2)
        turned_ = std::make_unique<CDib>(nullptr, w2, h2, paletteType_);
    const uint8_t* from = dib_->GetBits();
    uint8_t* to = turned_->GetBits();
    const int fromRow = dib_->GetWidth(), fromHeight = dib_->GetHeight();
    const int toRow = turned_->GetWidth(), toHeight = turned_->GetHeight();
    for (int y = 0; y < h2; ++y) {
        // Rows are stored bottom-up: in a bitmap 200 high, shown row 0 is stored row 199.
        uint8_t* line = to + size_t(toHeight - 1 - y) * size_t(toRow);
        for (int x = 0; x < w2; ++x) {
            const CPoint s = kqfv::ShownToSource(CPoint(x, y), w, h, turns, mirrorLeftRight_,
                                                 mirrorTopBottom_);
            // fromHeight is the height of the whole canvas, not h, since the image may fill just
            // the upper part of dib_.
            line[x] = from[size_t(fromHeight - 1 - s.y) * size_t(fromRow) + size_t(s.x)];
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
        // The hatch needs a plain ground under it, while the theater's solid brush covers the
        // client by itself.
        dc->FillSolidRect(&client, RGB(255, 255, 255));
        brush.CreateHatchBrush(HS_DIAGCROSS, RGB(191, 191, 191));
    }
    dc->FillRect(&client, &brush);
    erase_ = false;
    return 1;
}

void CKQFViewerView::OnSize(UINT type, int cx, int cy) {
    // OnDraw works out the stretched scale from the client's size at the next paint, so there is
    // no scroll range to adapt.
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
    // image_ is renewed first because Render, ShownBitmap and the placing below all read it.
    image_ = doc->GetViewRect(viewIndex_);
    if (render_) {
        Render();
        render_ = false;
    }
    UpdatePanes();
    CDib* shown = ShownBitmap();
    const CRect placed = kqfv::RotatedImageRect(image_, canvas_, rotation_);
    CRect dest;
    if (stretch_) {
        CRect client;
        GetClientRect(&client);
        // The smaller factor lets the whole picture fit: a client of 800 by 600 and an image of
        // 400 by 200 give min(3, 2) = 2, so 800 by 400 is drawn. ClientToImage uses the stored
        // factor.
        const double factor = std::min(double(client.Height()) / placed.Height(),
                                       double(client.Width()) / placed.Width());
        stretchFactor_ = factor;
        dest = CRect(0, 0, int(placed.Width() * factor), int(placed.Height() * factor));
    } else {
        // Each edge is scaled by itself: 1 to 4 at zoom 1.5 becomes 1 to 6, where a corner and a
        // width cut to whole pixels apart would end at 5.
        dest = CRect(int(placed.left * zoom_), int(placed.top * zoom_), int(placed.right * zoom_),
                     int(placed.bottom * zoom_));
    }
    shown->Draw(dc, ToDib(dest), dib::Rect{0, 0, placed.Width(), placed.Height()}, 0, 1);
    // The overlays below are placed by zoom_ and the scroll position, which do not apply to a
    // stretched picture.
    if (stretch_) return;
    if (HasRegion() || track_ == Track::kBand) {
        // The tracker works in client coordinates.
        const CPoint s = GetScrollPosition();
        // During a drag the rectangle on the screen is ahead of the image region, which
        // RegionButtonUp brings up to date at the end, so it is not rescaled here.
        if (track_ == Track::kNone) tracker_.Rescale(zoom_, s);
        const CPoint old = dc->SetViewportOrg(0, 0);
        tracker_.Draw(dc);
        dc->SetViewportOrg(old.x, old.y);
    }
    if (ContaminantMode())
        doc->GetDetector().DrawOverlay(dc, zoom_, doc->GetViewRect(0).left);
    if (cursorVisible_) {
        // A magenta cross, the right and lower arms cut at the image's edge.
        const CRect b = PlacedImage();
        const int x = int(cursor_.x * zoom_), y = int(cursor_.y * zoom_);
        // With b.right 100, cursor x 95 and zoom 2, the centre is at 190 and the edge at 200, so
        // the arm is min(10, 16) = 10 long.
        const int right = std::min(int(b.right * zoom_) - x, 16);
        const int down = std::min(int(b.bottom * zoom_) - y, 16);
        CPen pen(PS_SOLID, 1, RGB(255, 0, 255));
        CPen* old = dc->SelectObject(&pen);
        dc->MoveTo(x - 16, y);
        dc->LineTo(x + right, y);
        dc->MoveTo(x, y - 16);
        dc->LineTo(x, y + down);
        // The local pen is destroyed at the end of this block and must not stay selected.
        dc->SelectObject(old);
    }
}

// The bitmap's pixels are indexes into its colour table, so a new palette needs no rendering.
// turned_ has a table of its own and has to follow.
void CKQFViewerView::SetPaletteType(int type) {
    paletteType_ = type;
    if (!dib_) return;
    dib_->RebuildPalette(type);
    if (turned_) turned_->RebuildPalette(type);
    Repaint(false);
}

// The shape is stored even without a bitmap; the next reload picks it up through RebuildTransfer.
// SetInverted works the same way.
void CKQFViewerView::SetFunctionType(int type) {
    functionType_ = type;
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
    render_ = true;
    Repaint(false);
}

void CKQFViewerView::SetContrast(double value) {
    contrast_ = value;
    render_ = true;
    Repaint(false);
}

// Stores 360 as 0. The reload hint also takes this view back to view 0 and layer 0 and clears
// region and cursor, whose coordinates belong to the old placing.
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

// A step below 0 wraps to 270, as RotateClockwise wraps 270 + 90 to 0.
void CKQFViewerView::RotateCounterClockwise() {
    const double a = rotation_ - 90;
    SetRotation(a < 0 ? 270 : a);
}

void CKQFViewerView::SetFlip(bool leftRight, bool topBottom) {
    mirrorLeftRight_ = leftRight;
    mirrorTopBottom_ = topBottom;
    OnUpdate(nullptr, HINT_RELOAD, nullptr);
}

// Without a canvas stretch_ stays false. Region and rulers are ended rather than hidden, so
// leaving stretch mode does not bring them back.
void CKQFViewerView::SetStretchMode(bool on) {
    stretch_ = on && canvas_.cx > 0 && canvas_.cy > 0;
    if (stretch_ && regionState_ != 0) EndRegion();
    if (stretch_ && rulersShown_) ShowRulers(false);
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
    // image_ must be the new view's before OnUpdate, which measures a present region against it.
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

// The detector's x counts from the left edge of view 0, the same offset that OnDraw gives to
// DrawOverlay. At zoom 2 with that edge at 10, client x 50 without scroll becomes (50 - 20) / 2 =
// 15.
CPoint CKQFViewerView::ContaminantPoint(CPoint client) const {
    CKQFViewerDoc* doc = GetDocument();
    const int shift = doc ? int(zoom_ * doc->GetViewRect(0).left) : 0;
    return ClientToImage(CPoint(client.x - shift, client.y));
}

CPoint CKQFViewerView::ClientToImage(CPoint p) const {
    // A stretched picture starts at client 0 without scroll, so image_'s corner is added: at
    // factor 2 and image_.left 10, client x 50 gives 35. The test for above 0 guards the division
    // until OnDraw has set a factor.
    if (stretch_ && stretchFactor_ > 0)
        return CPoint(int(p.x / stretchFactor_) + image_.left,
                      int(p.y / stretchFactor_) + image_.top);
    const CPoint s = GetScrollPosition();
    return CPoint(int((p.x + s.x) / zoom_), int((p.y + s.y) / zoom_));
}

// For offsets 0 and 1, two zero parameters ask for the value, which comes back cut to a whole
// number; setting it to 0 therefore takes a non-zero lParam. Layer, zoom and move requests go out
// as WM_COMMAND and share the handlers of the commands.
LRESULT CKQFViewerView::OnRemoteControl(UINT offset, WPARAM wParam, LPARAM lParam) {
    switch (offset) {
    case 0:
        if (wParam == 0 && lParam == 0) return LRESULT(contrast_);
        SetContrast(double(unsigned(wParam)));
        return 0;
    case 1:
        if (wParam == 0 && lParam == 0) return LRESULT(brightness_);
        SetBrightness(double(unsigned(wParam)));
        return 0;
    case 2:
        // A non-zero lParam is the angle itself and wins; otherwise wParam 1 steps
        // counterclockwise and other values clockwise.
        if (lParam != 0)
            SetRotation(double(lParam));
        else if (wParam == 1)
            RotateCounterClockwise();
        else
            RotateClockwise();
        return 0;
    case 3: SendMessage(WM_COMMAND, ID_SHOW_LAYER1); return 0;
    case 4: SendMessage(WM_COMMAND, ID_SHOW_LAYER2); return 0;
    case 5: SendMessage(WM_COMMAND, ID_SHOW_RESULT); return 0;
    case 6: SendMessage(WM_COMMAND, wParam == 1 ? ID_ZOOM_IN : ID_ZOOM_OUT); return 0;
    case 7: SendMessage(WM_COMMAND, ID_MOVE_MODE); return 0;
    case 8:
        // Bit 1 mirrors left to right and bit 2 top to bottom, so 3 does both; greater values are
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
    case 14: SendMessage(WM_COMMAND, ID_AUTO_RANGE); return 0;
    default: return 0;
    }
}

void CKQFViewerView::MapMouse() {
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        // In this mode the detector takes the whole press, whereas keys and moves go to it and
        // then on to the view's own handling.
        if (ContaminantMode()) {
            if (CKQFViewerDoc* doc = GetDocument()) {
                const CPoint at = ContaminantPoint(p);
                doc->GetDetector().OnLeftClick(at.x, at.y);
                Repaint(true);
            }
            return 0;
        }
        // The first match wins: an armed pointer mode, then the region, then the secondary cursor.
        // RegionButtonDown does its work inside the test, so its branch is empty.
        if (zoomDrag_ || moveMode_) {
            dragStart_ = p;
            dragStartScroll_ = GetScrollPosition();
        } else if (RegionButtonDown(p)) {
        } else if (UserLevel() > 0 && dib_ && !stretch_) {
            PlaceCursor(p);
            ShowCursorInfo();
            Repaint(false);
        }
        return 0;
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM key, LPARAM l) -> LRESULT {
        if (ContaminantMode())
            if (CKQFViewerDoc* doc = GetDocument()) {
                doc->GetDetector().OnKey(unsigned(key));
                Repaint(true);
            }
        // The low 16 bits of lParam hold the key's repeat count, so a message for 4 repeats moves
        // by 4; a count of 0 is taken as 1.
        OnKey(UINT(key), std::max(1, int(l & 0xFFFF)));
        return 0;
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM l) -> LRESULT {
        if (RegionButtonUp(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)))) return 0;
        if (moveMode_) Repaint(true);
        zoomDrag_ = moveMode_ = false;  // armed for one drag only
        return 0;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM w, LPARAM l) -> LRESULT {
        const CPoint p(GET_X_LPARAM(l), GET_Y_LPARAM(l));
        if (ContaminantMode())
            if (CKQFViewerDoc* doc = GetDocument()) {
                const CPoint at = ContaminantPoint(p);
                doc->GetDetector().OnPointerMove(at.x, at.y);
                doc->OnContaminantPoint(at.x, at.y);
                Repaint(true);
            }
        if ((w & MK_LBUTTON) && track_ != Track::kNone) {
            RegionDrag(p);
        } else if ((w & MK_LBUTTON) && moveMode_) {
            // The scroll runs against the pointer: from scroll 100 and a press at x 40, a pointer
            // at 10 gives 100 + 40 - 10 = 130. Counting from the press keeps single moves from
            // adding up errors.
            ScrollToPosition(CPoint(dragStartScroll_.x + dragStart_.x - p.x,
                                    dragStartScroll_.y + dragStart_.y - p.y));
            Repaint(false);
            if (rulersShown_) {
                UpdateRulers(1, CPoint(0, 0));
                UpdateRulers(2, CPoint(0, 0));
            }
            if (crossShown_) UpdateCrossSection(3, lastMouse_, lastLayer_);
            if (HasRegion()) RefreshRoiInfo();
        } else if ((w & MK_LBUTTON) && zoomDrag_) {
            // More than 25 pixels down zooms in, and as many up zooms out. Each step moves the
            // start to the pointer, so the next one needs the full distance again.
            if (p.y - dragStart_.y > 25 && kqfv::CanZoomIn(zoom_)) {
                dragStart_ = p;
                SendMessage(WM_COMMAND, ID_ZOOM_IN);
            } else if (dragStart_.y - p.y > 25) {
                dragStart_ = p;
                SendMessage(WM_COMMAND, ID_ZOOM_OUT);
            }
        } else if (!(w & MK_LBUTTON)) {
            // A visible secondary cursor owns the readout, so the mouse leaves it alone.
            if (!cursorVisible_) ShowMouseInfo(p);
            if (HasRegion())
                ShowRegionWindow(regionPinned_ ||
                                 tracker_.HitTest(p) != kqfv::RegionTracker::kNone);
        }
        if (layerMode_ == 2 || layerMode_ == 3 || layerMode_ == 6) ShowObjectInfo(p);
        return 0;
    });
}

// imagePoint is set in both cases: off the image it is the plain canvas point, which ShowMouseInfo
// still shows as the position; on it, the point traced back through turn and mirrors. PtInRect
// leaves out right and bottom, so just real pixels pass.
bool CKQFViewerView::ClientToViewPixel(CPoint p, CPoint& imagePoint) const {
    const CPoint s = GetScrollPosition();
    const CPoint shown(int((p.x + s.x) / zoom_), int((p.y + s.y) / zoom_));
    imagePoint = shown;
    const CRect placed = kqfv::RotatedImageRect(image_, canvas_, rotation_);
    if (!placed.PtInRect(shown)) return false;
    const CPoint src =
            kqfv::ShownToSource(CPoint(shown.x - placed.left, shown.y - placed.top),
                                image_.Width(), image_.Height(), kqfv::QuarterTurns(rotation_),
                                mirrorLeftRight_, mirrorTopBottom_);
    imagePoint = CPoint(image_.left + src.x, image_.top + src.y);
    return true;
}

// The readout starts empty and is published on each path, so an earlier pixel's texts do not
// linger. lastMouse_ and lastLayer_ let a later scroll refresh the cross section.
void CKQFViewerView::ShowMouseInfo(CPoint client) {
    readout_ = kqfv::PixelTexts{};
    CKQFViewerDoc* doc = GetDocument();
    if (stretch_ || !doc || !dib_) {
        PublishReadout();
        return;
    }
    CPoint at;
    const bool inside = ClientToViewPixel(client, at);
    readout_.position = kqfv::FormatPosition(at.x, at.y);
    lastMouse_ = client;
    if (inside && UserLevel() > 0) {
        const int lx = at.x - image_.left, ly = at.y - image_.top;
        lastLayer_ = CPoint(lx, ly);
        if (crossShown_) UpdateCrossSection(3, client, lastLayer_);
        const bool dual = doc->GetLayerData(viewIndex_, CHANNEL_LAYER2) != nullptr;
        const bool transmission = (doc->GetFile().GetFlags() & KQF_FLAG_TRANSMISSION) != 0;
        kqfv::PixelTexts t = kqfv::FormatPixel(doc->GetValue(viewIndex_, CHANNEL_LAYER1, lx, ly),
                                               doc->GetValue(viewIndex_, CHANNEL_LAYER2, lx, ly),
                                               dual, transmission, hex_);
        t.position = readout_.position;
        readout_ = t;
    }
    if (rulersShown_) UpdateRulers(3, client);
    PublishReadout();
}

void CKQFViewerView::PublishReadout() {
    if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd())) frame->ShowReadout(readout_);
}

// Gives the picture with turn, mirrors and palette, but without zoom and overlays, in rows from
// the top. Pending rendering is done here, so copy and export need not wait for a paint. An empty
// result comes with w and h at 0.
std::vector<uint32_t> CKQFViewerView::ShownColours(int& w, int& h) {
    w = h = 0;
    CKQFViewerDoc* doc = GetDocument();
    if (!dib_ || !doc || !doc->GetLayerData(viewIndex_, layerMode_)) return {};
    image_ = doc->GetViewRect(viewIndex_);
    if (render_) {
        Render();
        render_ = false;
    }
    const CDib* shown = ShownBitmap();
    const CRect placed = kqfv::RotatedImageRect(image_, canvas_, rotation_);
    w = placed.Width(), h = placed.Height();
    std::vector<uint32_t> rgb(size_t(w) * size_t(h));
    const dib::RgbQuad* colors = shown->GetColorTable();
    const uint8_t* bits = shown->GetBits();
    const int row = shown->GetWidth(), height = shown->GetHeight();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const dib::RgbQuad q = colors[bits[size_t(height - 1 - y) * size_t(row) + size_t(x)]];
            rgb[size_t(y) * size_t(w) + size_t(x)] =
                    uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
        }
    return rgb;
}

bool CKQFViewerView::ExportBitmap(const std::wstring& path) {
    int w, h;
    const std::vector<uint32_t> rgb = ShownColours(w, h);
    if (rgb.empty()) return false;
    // The BMP writer stores 255 minus a value's high byte: each shown grey g goes in as
    // (255 - g) * 256, so the file holds the grey the screen shows.
    std::vector<uint16_t> pixels(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        const uint32_t c = rgb[i];
        const int grey = int(((c >> 16) & 255) + ((c >> 8) & 255) + (c & 255)) / 3;
        // Grey 200 goes in as 55 * 256 = 14080; the high byte is 55, and the writer stores 255 -
        // 55 = 200.
        pixels[i] = uint16_t((255 - grey) << 8);
    }
    return WriteBmpFile(path, pixels.data(), w, h, 8) == 0;
}

// Sets low_ and high_ and nothing else, so the caller has to rebuild the curve and render. Without
// a layer or with an empty view the old range stays.
void CKQFViewerView::ComputeAutoRange() {
    CKQFViewerDoc* doc = GetDocument();
    const uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, layerMode_) : nullptr;
    if (!layer) return;
    const CRect r = doc->GetViewRect(viewIndex_);
    if (r.Width() <= 0 || r.Height() <= 0) return;
    const kqfv::AutoRange a = kqfv::ComputeAutoRange(layer, r.Width(), 0, 0, r.Width() - 1,
                                                     r.Height() - 1, autoRangeType_);
    low_ = a.low;
    high_ = a.high;
}

void CKQFViewerView::PrintPage(CDC* dc, int pageWidth, int pageHeight) {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !dib_ || canvas_.cx <= 0 || canvas_.cy <= 0) return;
    if (render_) {
        Render();
        render_ = false;
    }
    // The smaller scale keeps the canvas on the page: 500 by 1000 on a page of 5000 by 7000 gives
    // min(7, 10) = 7 and a picture of 3500 by 7000.
    const double scale = std::min(double(pageHeight) / canvas_.cy, double(pageWidth) / canvas_.cx);
    dib_->Draw(dc, dib::Rect{0, 0, int(canvas_.cx * scale), int(canvas_.cy * scale)},
               dib::Rect{0, 0, canvas_.cx, canvas_.cy}, 0, 1);
    CFont font;
    font.CreateFont(-80, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, FF_MODERN, L"Arial");
    CFont* old = dc->SelectObject(&font);
    KQFFile& file = doc->GetFile();
    wchar_t date[128] = L"";
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::wcsftime(date, 128, L"%A, %B %d, %Y, %H:%M", &local);
    const std::wstring lines[] = {
            L"Print Date: " + std::wstring(date),
            L"kqf: " + doc->GetTitle(),
            L"Customer: " + file.GetCustomer(),
            L"Product: " + file.GetProduct(),
            L"Reject: " + file.GetReject(),
            L"File Date: " + file.GetTime(),
            L"Barcode: " + (file.GetVersion() <= 1 ? std::wstring() : plat::Utf8ToWide(file.GetBarCode())),
    };
    // The line height is measured with the selected font, so this has to follow SelectObject.
    const int step = 10 + dc->GetTextExtent(lines[0]).cy;
    int y = pageHeight - 800;
    for (const std::wstring& line : lines) {
        dc->TextOut(200, y, line);
        y += step;
    }
    dc->SelectObject(old);
}

bool CKQFViewerView::Print() {
    CKQFViewerDoc* doc = GetDocument();
    ui::PrintJob job;
    if (!doc || !job.Start(doc->GetTitle())) return false;
    PrintPage(job.GetDC(), job.GetPageWidth(), job.GetPageHeight());
    return job.End();
}

bool CKQFViewerView::PrintPreview() {
    CKQFViewerDoc* doc = GetDocument();
    if (!doc || !dib_) return false;
    // The preview is made on first use and kept by the view; its callbacks hold this and draw
    // through the same PrintPage as a real print.
    if (!preview_) preview_ = std::make_unique<ui::PrintPreview>();
    return preview_->Open(this, doc->GetTitle() + L" - Print Preview",
                          [this](CDC* dc, int w, int h) { PrintPage(dc, w, h); }, [this] { Print(); });
}

void CKQFViewerView::CopyPicture() {
    int w, h;
    const std::vector<uint32_t> rgb = ShownColours(w, h);
    if (rgb.empty()) return;
    // Packing comes before the clipboard is opened and emptied, so without a picture its old
    // content stays.
    const std::vector<uint8_t> packed = kqfv::PackRgb(rgb, w, h);
    if (!plat::OpenClipboard(this)) return;
    plat::EmptyClipboard();
    plat::SetClipboardData(plat::CF_DIB, packed.data(), packed.size());
    plat::CloseClipboard();
}

// Overwrites layer 1 of the current view in the document, whichever layer is on show. The data is
// copied out and the clipboard closed before unpacking, so a picture that does not fit the format
// cannot leave it open.
bool CKQFViewerView::PastePicture() {
    CKQFViewerDoc* doc = GetDocument();
    uint16_t* layer = doc ? doc->GetLayerData(viewIndex_, CHANNEL_LAYER1) : nullptr;
    if (!layer || !plat::IsClipboardFormatAvailable(plat::CF_DIB)) return false;
    if (!plat::OpenClipboard(this)) return false;
    std::vector<uint8_t> packed;
    const bool got = plat::GetClipboardData(plat::CF_DIB, packed);
    plat::CloseClipboard();
    const CRect r = doc->GetViewRect(viewIndex_);
    // The picture lies on the canvas: the view takes the part under its own rectangle.
    if (!got || !kqfv::LayerFromPacked(packed, r.left, r.top, r.Width(), r.Height(), layer))
        return false;
    render_ = true;
    Repaint(false);
    return true;
}
