/*
 * Shows one view of a lane document's image and turns mouse, keyboard and scrolling into changes
 * of the frame's display state. An update with hint 2 makes RebuildDisplay choose the pixels,
 * render them into a bitmap and store the image and clip rectangles in the frame; painting then
 * works from that bitmap. From user level 3 on, the image can be scrolled and zoomed and carries
 * the ROI and the second cursor. Below that level it is rotated into the window, clicks go to the
 * application and a timer runs the Cancel button. Zoom, ROI, cursor and selection live in the
 * frame, so handlers change them there and then update all views of the document.
 */
#include "gui/app/NorvoView.h"

#include <algorithm>
#include <vector>

#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/controls/ImageTips.h"
#include "gui/services/GuiConfig.h"
#include "imagefile/CDib.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/SetupImage.h"

namespace {

constexpr COLORREF kLightGrey = RGB(192, 192, 192);
constexpr COLORREF kLightRed = RGB(255, 192, 192);
constexpr UINT kRejectPatternId = 3222;
constexpr UINT kImageCursorId = 3179;
constexpr UINT kTimerId = 0;
constexpr UINT kTimerMs = 250;

// The level is asked on each call and not stored, so a change of level takes effect with the next
// message or paint.
bool ServiceLevel() { return GetGuiConfig().GetUserLevel() >= 3; }

dib::Rect ToDib(const RECT& r) { return dib::Rect{r.left, r.top, r.right, r.bottom}; }

}  // namespace

CNorvoView::CNorvoView() {
    MapMessage(WM_LBUTTONDOWN, [this](WPARAM, LPARAM l) {
        OnButtonDown(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return LRESULT{0};
    });
    MapMessage(WM_LBUTTONUP, [this](WPARAM, LPARAM l) {
        OnButtonUp(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return LRESULT{0};
    });
    MapMessage(WM_KEYDOWN, [this](WPARAM key, LPARAM l) {
        // The low word of the parameter is the key's repeat count; at least 1 is used so that a
        // message with 0 still moves something. Shift and Ctrl are read as held down (high bit),
        // Caps Lock as switched on (low bit).
        OnArrowKey(static_cast<UINT>(key), std::max(1, static_cast<int>(l & 0xFFFF)),
                   (GetKeyState(VK_SHIFT) & 0x8000) != 0, (GetKeyState(VK_CONTROL) & 0x8000) != 0,
                   (GetKeyState(VK_CAPITAL) & 1) != 0);
        return LRESULT{0};
    });
    MapMessage(WM_SETCURSOR, [this](WPARAM, LPARAM) -> LRESULT {
        // Over the ROI's handles and inside it, the tracker's pointers; elsewhere over the
        // view the image cursor.
        CNorvoFrame* frame = GetNorvoFrame();
        if (!frame || !GetNorvoDoc() || !ServiceLevel()) return 0;
        CPoint point;
        // This message carries no position, so the pointer is asked for in screen coordinates and
        // converted to the client.
        if (!GetCursorPos(&point)) return 0;
        ScreenToClient(&point);
        const CNorvoTracker& tracker = frame->m_tracker;
        if (tracker.IsActive() && frame->m_clipRect.PtInRect(frame->ClientToImage(point, false))) {
            // While the button is down, the hit found at the press stays in force, so the pointer
            // shape does not change when a drag passes over another handle.
            const int hit = pressed_ ? hitCode_ : tracker.HitTest(point);
            if (hit >= 0) {
                CNorvoTracker::SetCursorFor(hit);
                return 1;
            }
        }
        CRect client;
        GetClientRect(&client);
        if (!client.PtInRect(point)) return 0;
        ui::SetCursorShape(kImageCursorId);
        return 1;
    });
    MapMessage(WM_MOUSEMOVE, [this](WPARAM, LPARAM l) {
        OnMouseMove(CPoint(GET_X_LPARAM(l), GET_Y_LPARAM(l)));
        return LRESULT{0};
    });
    MapMessage(WM_TIMER, [this](WPARAM, LPARAM) {
        OnTick();
        return LRESULT{0};
    });
    MapCommand(IDC_CANCEL_REJECT_NEXT, [this](UINT) {
        CNorvoDoc* doc = GetNorvoDoc();
        // The request is cancelled for this document's lane only.
        if (GuiCore* core = GetGuiCore(); core && doc) core->CancelRejectNext(doc->GetLaneIndex());
        // Hidden at once, without waiting for the next tick. OnTick does not bring it back while
        // the same request is still pending.
        if (cancel_) cancel_->ShowWindow(SW_HIDE);
        Invalidate();
    });
}

CNorvoView::~CNorvoView() = default;

// Gives null when there is no document or it is of another class; the same holds for the frame
// below. Handlers test both before use.
CNorvoDoc* CNorvoView::GetNorvoDoc() const { return dynamic_cast<CNorvoDoc*>(GetDocument()); }
CNorvoFrame* CNorvoView::GetNorvoFrame() const {
    return dynamic_cast<CNorvoFrame*>(GetParentFrame());
}

BOOL CNorvoView::OnCreate() {
    SetScrollSizes(MM_TEXT, CSize(0, 0));
    roiTip_ = std::make_unique<CRoiToolTip>();
    setupTip_ = std::make_unique<CSetupImgToolTip>();
    displayTip_ = std::make_unique<CDispInfoToolTip>();
    roiTip_->Create(this);
    setupTip_->Create(this);
    displayTip_->Create(this);
    auto button = std::make_unique<CButton>();
    // The button is kept only if its window was created, so cancel_ may stay null and its users
    // test it.
    if (button->Create(L"Cancel", WS_CHILD | BS_OWNERDRAW, CRect(30, 30, 140, 60), this,
                       IDC_CANCEL_REJECT_NEXT)) {
        // Hidden until a reject-next request is pending (also when the frame shows later).
        button->ShowWindow(SW_HIDE);
        cancel_ = std::move(button);
    }
    rejectPattern_ = std::make_unique<CBitmap>();
    // If the pattern cannot be loaded, rejectBrush_ stays null and OnEraseBkgnd uses the plain
    // colour.
    if (rejectPattern_->LoadBitmap(kRejectPatternId)) {
        rejectBrush_ = std::make_unique<CBrush>();
        rejectBrush_->CreatePatternBrush(rejectPattern_.get());
    }
    // Drives OnTick four times a second.
    SetTimer(kTimerId, kTimerMs);
    return 1;
}

bool CNorvoView::IsCancelShown() const {
    // Looks at the button's own style bit, so the answer does not depend on whether the windows
    // around it are visible.
    return cancel_ && (cancel_->GetStyle() & WS_VISIBLE) != 0;
}

// ---- update -----------------------------------------------------------------------------

void CNorvoView::OnUpdate(CView*, LPARAM hint, void*) {
    // Hint 1 repaints the present bitmap and hint 2 renders a new one; other hints only bring the
    // scroll sizes up to date. If rendering fails, the old scroll sizes stay, since the rectangles
    // may not fit any image.
    if (hint == 1) Invalidate();
    if (hint == 2 && !RebuildDisplay()) return;
    UpdateScrollSizes();
}

void CNorvoView::UpdateScrollSizes() {
    CNorvoFrame* frame = GetNorvoFrame();
    if (!frame || !GetSafeHwnd()) return;
    if (ServiceLevel()) {
        // The scroll area is the shown rectangle times the zoom, cut to whole pixels: a clip width
        // of 501 at zoom 0.5 gives 250.
        const CRect& r = frame->m_clip ? frame->m_clipRect : frame->m_fullRect;
        SetScrollSizes(MM_TEXT, CSize(static_cast<int>(r.Width() * frame->m_zoom),
                                      static_cast<int>(r.Height() * frame->m_zoom)));
        // A smaller scroll area can move the position, so the frame's copy is read back
        // afterwards. The frame's coordinates would otherwise be off by the difference.
        frame->m_scrollPos = GetScrollPosition();
    } else {
        // At operator level the bitmap is made to the size of the window, so there is nothing to
        // scroll.
        SetScrollSizes(MM_TEXT, CSize(0, 0));
    }
}

bool CNorvoView::RebuildDisplay() {
    // The old bitmaps go first, so that a failure further down leaves an empty view and not the
    // picture of an earlier image. Painting tests dib_ for this reason.
    dib_.reset();
    unmarkedDib_.reset();
    dibWidth_ = dibHeight_ = 0;
    // Requested before the checks, so the view is repainted even when no new bitmap can be made.
    if (GetSafeHwnd()) Invalidate();
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame || !doc->GetGuiProcessor() || !doc->GetCurrentImage()) return false;
    const bool service = ServiceLevel();
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    const int view = frame->m_viewIndex;
    ImageData* image = nullptr;
    if (service) {
        image = doc->GetImageData(view);
    } else {
        // Below service level the configured image type picks a processed group. If that group has
        // no image for this view, or the type is not listed, the plain image is used.
        switch (settings.showImageType) {
        case 1:
        case 2: image = doc->GetImageGroup1(view); break;
        case 3: image = doc->GetImageGroup2(view); break;
        case 4: image = doc->GetImageGroup3(view); break;
        default: break;
        }
        if (!image) image = doc->GetImageData(view);
    }
    if (!image) return false;
    const int layers = static_cast<int>(image->GetLayers());
    // With one layer the largest valid index is 0. The max keeps layer 0 acceptable for an image
    // that reports no layers, where layers - 1 would be -1.
    if (frame->m_layer > std::max(layers - 1, 0)) {
        frame->m_layer = 0;
        return false;
    }
    // The menu needs this count to decide whether layer 1 can be chosen.
    doc->SetLayerCount(layers);
    if (image->GetWidth() == 0 || image->GetLines() == 0 ||
        image->lastColumn - image->firstColumn <= 0 || image->lastLine - image->firstLine <= 0)
        return false;

    const uint16_t* pixels = nullptr;
    // Operator level takes the layer from the image type, 1 for type 2 and else 0; service level
    // takes the frame's own layer. If that yields no pixels, the document's pointer for the
    // frame's layer is tried.
    if (settings.showImageType == 2 && !service)
        pixels = image->GetLayer(1);
    else if (service)
        pixels = doc->GetImagePtr(view, frame->m_layer);
    else
        pixels = image->GetLayer(0);
    if (!pixels) pixels = doc->GetImagePtr(view, frame->m_layer);
    if (!pixels) return false;

    int width = static_cast<int>(image->GetWidth()), height = static_cast<int>(image->GetLines());
    // At service level the bitmap has the size of the image and is scaled when drawn. At operator
    // level it has the size of the window, and the scaling happens while it is filled, so a bitmap
    // fits only the window size it was made for.
    if (!service) {
        CRect client;
        GetClientRect(&client);
        width = client.Width();
        height = client.Height();
    }
    // A window without area, such as a minimized one, gets no bitmap.
    if (width <= 0 || height <= 0) return false;
    dib_ = std::make_unique<CDib>(nullptr, width, height, frame->PaletteType);
    dibWidth_ = width;
    dibHeight_ = height;
    frame->m_fullRect =
            CRect(0, 0, static_cast<int>(image->GetWidth()), static_cast<int>(image->GetLines()));
    // The last column and line belong to the region while right and bottom do not, hence the + 1:
    // columns 10 to 109 give left 10, right 110 and a width of 100.
    frame->m_clipRect =
            CRect(image->firstColumn, image->firstLine, image->lastColumn + 1, image->lastLine + 1);
    frame->UpdateSizeTexts();

    const uint16_t* overlay = nullptr;
    bool flaggedSetupImage = false;
    // A setup image layer without the flag replaces the pixels. One with the flag is laid over
    // them as marks, on top of its reference image if there is one. If there is no such layer, the
    // mode is switched off and the normal pixels remain.
    if (frame->m_setupImageMode) {
        bool flag = false;
        const uint16_t* learned = CNorvoDoc::GetSetupImageLayer(image, frame->m_setupImageIndex,
                                                                frame->m_layer, flag);
        if (learned && !flag) {
            pixels = learned;
        } else if (learned) {
            overlay = learned;
            flaggedSetupImage = true;
            if (const SetupImage* setup = CNorvoDoc::GetSetupImage(image, frame->m_setupImageIndex))
                if (const ImageData* shown = setup->GetReferenceImage()) {
                    // The reference image may have fewer layers than the shown one; its layer 0 is
                    // used then.
                    const uint32_t layer =
                            static_cast<uint32_t>(frame->m_layer) < shown->GetLayers()
                                    ? static_cast<uint32_t>(frame->m_layer)
                                    : 0;
                    if (const uint16_t* p = shown->GetLayer(layer)) pixels = p;
                }
        } else {
            frame->SetSetupImageMode(false);
        }
    }
    // At service level the object marks need the tool tips switched on and give way to a flagged
    // setup image. At operator level the configuration alone decides, and the object marks replace
    // whatever overlay was chosen above.
    if (service ? (!flaggedSetupImage && frame->m_tooltips) : settings.showDisplayInfos)
        overlay = doc->GetObjectOverlay(view, image);

    const CRect& clip = frame->m_clipRect;
    // Palette and transfer curve must be set before a bitmap is filled. The curve is given the
    // chosen pixels, so this may run only after the setup image has had its say.
    const auto prepare = [&](CDib& dib) {
        dib.RebuildPalette(frame->PaletteType);
        dib.SetTransferCurve(pixels, DIB_PIXEL_UINT16, clip.Width(), clip.Height(),
                             frame->IntensityLo, frame->IntensityHi, frame->Brightness,
                             frame->Contrast, frame->PaletteShape, frame->Invert);
    };
    prepare(*dib_);
    const bool twoRange = frame->PaletteType == 1;
    const int lineLength = static_cast<int>(image->GetWidth());
    // Service level keeps the image's orientation. Operator level turns it, and mirrors it as well
    // when the conveyor runs from left to right.
    const auto fill = [&](CDib& dib, const uint16_t* marks) {
        if (service)
            dib.FillRegion(pixels, marks, DIB_PIXEL_UINT16, ToDib(clip), lineLength,
                           frame->Brightness, frame->Contrast, frame->IntensityLo, twoRange,
                           frame->Divider);
        else if (settings.conveyorLeftToRight)
            dib.FillRotatedMirrored(pixels, marks, DIB_PIXEL_UINT16, ToDib(clip), lineLength,
                                    frame->Brightness, frame->Contrast, frame->IntensityLo, 0,
                                    1.0, twoRange, frame->Divider);
        else
            dib.FillRotated(pixels, marks, DIB_PIXEL_UINT16, ToDib(clip), lineLength,
                            frame->Brightness, frame->Contrast, frame->IntensityLo, 0, 1.0,
                            twoRange, frame->Divider);
    };
    fill(*dib_, overlay);
    if (service) {
        frame->UpdateTitle();
    } else if (overlay) {
        // The same picture without marks. It exists only at operator level and only when the main
        // bitmap has marks; otherwise it stays null.
        unmarkedDib_ = std::make_unique<CDib>(nullptr, width, height, frame->PaletteType);
        prepare(*unmarkedDib_);
        fill(*unmarkedDib_, nullptr);
    }
    return true;
}

// ---- painting ---------------------------------------------------------------------------

void CNorvoView::OnDraw(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    if (ServiceLevel()) {
        DrawServiceImage(dc);
        return;
    }
    DrawOperatorScreen(dc);
}

void CNorvoView::DrawServiceImage(CDC* dc) {
    CNorvoFrame* frame = GetNorvoFrame();
    // The whole client is filled once, before anything else is drawn; later the background is left
    // to OnEraseBkgnd.
    if (firstPaint_) {
        CRect client;
        GetClientRect(&client);
        dc->FillSolidRect(&client, kLightGrey);
        firstPaint_ = false;
    }
    if (!frame) return;
    if (dib_) {
        const CRect& full = frame->m_fullRect;
        const CRect& clip = frame->m_clipRect;
        const CRect dest = frame->ImageRectToView(clip);
        if (!frame->m_clip) {
            const CRect strips[3] = {CRect(full.left, full.top, clip.left, full.bottom),
                                     CRect(clip.left, clip.bottom, clip.right, full.bottom),
                                     CRect(clip.right, full.top, full.right, full.bottom)};
            for (const CRect& strip : strips) {
                const CRect r = frame->ImageRectToView(strip);
                dc->FillSolidRect(&r, RGB(255, 255, 255));
            }
        }
        // Only the clip rectangle was rendered, so only that part is copied. The zoom comes from
        // the difference between the image and the view rectangle.
        dib_->Draw(dc, ToDib(dest), ToDib(clip), 0, 1);
    }
    // ROI and second cursor are drawn over the image at each paint and never into the bitmap, so
    // moving them needs a repaint but no new rendering.
    if (frame->m_tracker.IsActive()) frame->m_tracker.Draw(dc);
    if (frame->m_secondCursorShown) {
        const float zoom = frame->m_zoom;
        // The line is as thick as one image pixel but never thinner than one screen pixel: zoom
        // 3.7 gives 3, zoom 0.5 gives 1.
        CPen pen(PS_SOLID, std::max(static_cast<int>(zoom), 1), RGB(255, 0, 255));
        CPen* old = dc->SelectObject(&pen);
        const CPoint p = frame->ImageToView(frame->m_secondCursor);
        // Half a zoomed pixel moves the cross to the centre of its image pixel, and each arm is 15
        // image pixels long. At zoom 4 that is an offset of 2 and arms of 60.
        const int d = static_cast<int>(zoom * 0.5f), a = static_cast<int>(zoom * 15.0f);
        dc->MoveTo(p.x + d, p.y + d - a);
        dc->LineTo(p.x + d, p.y + d + a);
        dc->MoveTo(p.x + d - a, p.y + d);
        dc->LineTo(p.x + d + a, p.y + d);
        // The old pen is put back before the local one is destroyed, as a pen must not be deleted
        // while it is selected.
        dc->SelectObject(old);
    }
}

BOOL CNorvoView::OnEraseBkgnd(CDC* dc) {
    // Reports the background as done without painting it, so nothing is erased before the operator
    // screen is drawn.
    if (!ServiceLevel()) return 1;
    CNorvoDoc* doc = GetNorvoDoc();
    const bool rejected = doc && doc->GetCurrentImage() && doc->GetCurrentImage()->rejected;
    CBrush colour(rejected ? kLightRed : kLightGrey);
    // The reject pattern goes before the colours: while just rejects are shown it is used even for
    // a rejected image.
    CBrush* brush =
            GetGuiConfig().GetShowJustRejectImages() && rejectBrush_ ? rejectBrush_.get() : &colour;
    CRect client;
    GetClientRect(&client);
    // Without a bitmap nothing covers the client later, so all of it is filled.
    if (!dib_) {
        dc->FillRect(&client, brush);
        return 1;
    }
    // Right of and below the scrolled image.
    const CSize total = GetTotalSize();
    const CPoint scroll = GetScrollPosition();
    // The image area is left out, so it does not flash before it is redrawn. With a total size of
    // 500 x 300, scrolled right by 100, in a client of 600 x 400, the image ends at 400 and 300:
    // the strip beside it spans 400 to 600, the one below it 300 to 400.
    const int right = std::max(0, total.cx - scroll.x), bottom = std::max(0, total.cy - scroll.y);
    const CRect beside(right, 0, client.right, client.bottom);
    // Ends where the strip beside the image begins, so the two do not overlap, and at the client's
    // edge when the image is wider than that.
    const CRect below(0, bottom, std::min(right, client.right), client.bottom);
    if (!beside.IsRectEmpty()) dc->FillRect(&beside, brush);
    if (!below.IsRectEmpty()) dc->FillRect(&below, brush);
    return 1;
}

// ---- input ------------------------------------------------------------------------------

void CNorvoView::OnButtonDown(CPoint point) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame) return;
    // Below service level a click selects nothing in the image; the application is told which
    // document was clicked.
    if (!ServiceLevel()) {
        if (CNorvoAppDocs* app = GetAppDocs()) app->OnDocClicked(doc);
        return;
    }
    const CPoint at = frame->ClientToImage(point, false);
    // A press outside the clip rectangle is not taken as a press, so moving from there does not
    // drag the ROI. The stored point stays in client coordinates, as the tracker and OnButtonUp
    // expect.
    if (frame->m_clipRect.PtInRect(at)) {
        pressPoint_ = point;
        pressed_ = true;
        hitCode_ = frame->m_tracker.IsActive() ? frame->m_tracker.HitTest(point) : -1;
    }
}

void CNorvoView::OnButtonUp(CPoint point) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame || !ServiceLevel()) return;
    ReleaseCapture();
    // Released where it was pressed, the button was clicked and not dragged, and the second cursor
    // jumps there. The position is clamped, so it stays within the clip rectangle.
    if (point == pressPoint_ && frame->m_secondCursorShown)
        frame->m_secondCursor = frame->ClientToImage(point, true);
    if (frame->m_tracker.IsDragging()) frame->m_tracker.Normalize();
    pressed_ = false;
    doc->UpdateAllViews(nullptr, 1);
}

void CNorvoView::OnMouseMove(CPoint point) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame || !ServiceLevel()) return;
    if (!pressed_) ReleaseCapture();
    frame->m_cursorPos = point;
    // A shown second cursor has priority, so the ROI cannot be dragged then; the arrow keys follow
    // the same order. The tracker gets the press point and the hit found there, so the part first
    // grabbed is the one that moves.
    if (pressed_ && frame->m_tracker.IsActive() && !frame->m_secondCursorShown) {
        frame->m_tracker.MoveTo(pressPoint_, point, hitCode_);
        Invalidate();
    }
    UpdateTips(doc, frame, point);
    frame->UpdateCursorTexts(point);
    // Hint 3 makes image views refresh only their scroll sizes, so plain mouse movement does not
    // redraw the image.
    doc->UpdateAllViews(nullptr, 3);
}

void CNorvoView::UpdateTips(CNorvoDoc* doc, CNorvoFrame* frame, CPoint point) {
    if (!roiTip_ || !setupTip_ || !displayTip_) return;
    // The ROI's tip comes first and keeps the other two away. It is settled before the others
    // because they depend on whether it is visible now.
    if (frame->m_tracker.IsActive() &&
        frame->m_tracker.m_rect.PtInRect(frame->ClientToImage(point, false)))
        roiTip_->Update(doc, frame);
    else
        roiTip_->Hide();
    const bool tips = frame->m_tooltips != 0 && !roiTip_->IsVisible();
    if (tips && frame->m_setupImageMode)
        setupTip_->Update(point, doc, frame, frame->m_viewIndex);
    else
        setupTip_->Hide();
    bool flagged = false;
    if (GuiCore* core = GetGuiCore()) {
        // The lock covers finding the setup image and reading its value. Only the resulting flag
        // is used afterwards, so the tips are updated without the lock.
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const SetupImage* setup =
                CNorvoDoc::GetSetupImage(doc->GetImageData(frame->m_viewIndex),
                                         frame->m_setupImageIndex);
        flagged = setup && setup->value != 0;
    }
    // A selected setup image with a nonzero value suppresses this tip. Otherwise it may be active
    // together with the setup image's tip.
    if (tips && !flagged)
        displayTip_->Update(point, doc, frame, frame->m_viewIndex);
    else
        displayTip_->Hide();
}

LRESULT CNorvoView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_HSCROLL && message != WM_VSCROLL)
        return CScrollView::WindowProc(message, wParam, lParam);
    CNorvoDoc* doc = GetNorvoDoc();
    // The repaint comes after the positions are set.
    if (doc) doc->UpdateAllViews(nullptr, 1);
    const LRESULT result = CScrollView::WindowProc(message, wParam, lParam);
    // The position is final only after the base class has scrolled. The frame's copy is needed for
    // its coordinates, and FollowScroll reads the new position next.
    if (CNorvoFrame* frame = GetNorvoFrame()) frame->m_scrollPos = GetScrollPosition();
    FollowScroll(message == WM_HSCROLL);
    return result;
}

namespace {
// The largest scroll position of a view in one direction.
int ScrollLimit(const CScrollView& view, bool horizontal) {
    CRect client;
    view.GetClientRect(&client);
    const CSize total = view.GetTotalSize();
    // An image that fits has nothing to scroll: a total of 400 in a client of 600 gives 0 and not
    // -200.
    return std::max(0, horizontal ? total.cx - client.Width() : total.cy - client.Height());
}
}  // namespace

// With locked settings, brings the document's other frames to the same relative position in the
// direction just scrolled. Views may differ in zoom and window size, so the share of the scroll
// range is carried over and not the pixel position.
void CNorvoView::FollowScroll(bool horizontal) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* own = GetNorvoFrame();
    if (!doc || !doc->GetLockSettings()) return;
    const int limit = ScrollLimit(*this, horizontal);
    if (limit == 0) return;  // nothing to follow, and no division by zero
    const CPoint position = GetScrollPosition();
    // A copy, so the main frame can be added without changing the document's own list.
    std::vector<CNorvoFrame*> frames = doc->GetFrames();
    if (doc->GetMainFrame()) frames.push_back(doc->GetMainFrame());
    for (CNorvoFrame* frame : frames) {
        auto* view =
                frame && frame != own ? dynamic_cast<CNorvoView*>(frame->GetActiveView()) : nullptr;
        if (!view) continue;
        const int other = ScrollLimit(*view, horizontal);
        if (other == 0) continue;
        // Multiplied before dividing, because whole-number division would turn the share into 0.
        // At position 100 of 400, a view with a limit of 1000 goes to 1000 * 100 / 400 = 250.
        const int moved = other * (horizontal ? position.x : position.y) / limit;
        // Starts from the other view's own position, so its other direction stays as it was.
        CPoint p = view->GetScrollPosition();
        (horizontal ? p.x : p.y) = moved;
        view->ScrollToPosition(p);
        // WindowProc stores the position only for the frame that received the message, so the
        // followers are stored here.
        frame->m_scrollPos = view->GetScrollPosition();
    }
}

// Moves one thing per key press: the second cursor if shown, else the ROI if active, else the
// mouse pointer. Keys other than the arrows move nothing but still refresh the texts and views.
void CNorvoView::OnArrowKey(UINT key, int repeat, bool shift, bool ctrl, bool caps) {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame) return;
    // Caps Lock triples the step: a repeat count of 2 moves by 6 image pixels instead of 2.
    const int s = repeat * (caps ? 3 : 1);
    int dx = 0, dy = 0;
    switch (key) {
    case VK_LEFT: dx = -s; break;
    case VK_RIGHT: dx = s; break;
    case VK_UP: dy = -s; break;
    case VK_DOWN: dy = s; break;
    default: break;
    }
    if (dx || dy) {
        CNorvoTracker& tracker = frame->m_tracker;
        CPoint pointer;
        if (frame->m_secondCursorShown) {
            frame->MoveSecondCursor(dx, dy);
        } else if (tracker.IsActive()) {
            if (shift) {
                // The edge opposite the arrow moves in its direction.
                if (key == VK_LEFT) tracker.Grow(0, 0, -s, 0);
                if (key == VK_RIGHT) tracker.Grow(-s, 0, 0, 0);
                if (key == VK_UP) tracker.Grow(0, 0, 0, -s);
                if (key == VK_DOWN) tracker.Grow(0, -s, 0, 0);
            } else if (ctrl) {
                // The edge on the arrow's side moves outward, so Ctrl enlarges the ROI where Shift
                // shrinks it. With a step of 3, Ctrl and Right push the right edge out by 3, while
                // Shift and Right pull the left edge in by 3.
                if (key == VK_LEFT) tracker.Grow(s, 0, 0, 0);
                if (key == VK_RIGHT) tracker.Grow(0, 0, s, 0);
                if (key == VK_UP) tracker.Grow(0, s, 0, 0);
                if (key == VK_DOWN) tracker.Grow(0, 0, 0, s);
            } else {
                tracker.Offset(dx, dy);
            }
        } else if (GetCursorPos(&pointer)) {
            // Neither mark: the pointer itself moves one screen pixel.
            SetCursorPos(pointer.x + (dx > 0) - (dx < 0), pointer.y + (dy > 0) - (dy < 0));
        }
    }
    frame->UpdateCursorTexts(CPoint(0, 0));
    doc->UpdateAllViews(nullptr, 1);
}

void CNorvoView::OnTick() {
    CNorvoDoc* doc = GetNorvoDoc();
    CNorvoFrame* frame = GetNorvoFrame();
    if (!doc || !frame || !cancel_) return;
    // The button belongs to the operator screen, so after a change of level it disappears with the
    // next tick.
    if (ServiceLevel()) {
        cancel_->ShowWindow(SW_HIDE);
        return;
    }
    // Of a document with several views, only the frame showing view 2 offers the button; with a
    // single view its frame does.
    if (doc->GetViewCount() < 2 || frame->m_viewIndex == 2) {
        GuiCore* core = GetGuiCore();
        const bool pending = core && core->IsLanePipeActive(doc->GetLaneIndex());
        // The button is shown only when a request begins, not on each tick while it is pending. A
        // button hidden by its own command therefore stays hidden until a new request comes.
        if (pending != rejectNext_) {
            Invalidate();
            if (pending) cancel_->ShowWindow(SW_SHOW);
        }
        rejectNext_ = pending;
        // Hiding is repeated on each tick without a request, so the button cannot remain after one
        // has ended.
        if (!pending) cancel_->ShowWindow(SW_HIDE);
    } else {
        cancel_->ShowWindow(SW_HIDE);
    }
}
