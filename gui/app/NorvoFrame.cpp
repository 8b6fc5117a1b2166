/*
 * Runs the child window around a lane document's image: panes, bars, zoom, texts, icon and title.
 * OnCreateViewParent builds the panes first, then OnDocumentBound puts the view into them, makes
 * the bars and loads the settings. GetFrameDoc decides by user level which document is shown, and
 * the image, texts and title follow from it. Zoom, scroll position and clip rectangle together
 * define the coordinate conversions, so they must agree with what the view shows. While the
 * document's settings are locked, PropagateSettings copies the display values to its other frames.
 */
#include "gui/app/NorvoFrame.h"

#include <algorithm>
#include <cmath>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "gui/app/AppShell.h"
#include "gui/app/CrossSection.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/HistoFrame.h"
#include "gui/app/GuiResources.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoView.h"
#include "gui/services/GuiConfig.h"
#include "imagefile/CDib.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/pipe/Processor.h"

namespace {

// In the order of Pane, because a pane's number is its place both here and in texts_.
constexpr UINT kIndicators[6] = {3701, 3702, 3705, 3703, 3704, 3700};
constexpr UINT kTopBarId = 3176, kBottomBarId = 3175;
constexpr UINT kIconMaskId = 3520, kIconPictureId = 3201;
// From 5 % to 1000 %. The lower limit also keeps the zoom off zero, by which ClientToImage
// divides.
constexpr float kZoomMax = 10.0f, kZoomMin = 0.05f;
enum Pane { PaneSize, PanePosition, PaneLineOffset, PaneLow, PaneHigh, PaneZoom };

// If lo is above hi, the result is hi: Clamp(5, 10, 3) gives 3. An empty rectangle therefore does
// no harm here.
int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

CNorvoFrame::CNorvoFrame() {
    MapMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM l) {
        // The default handling comes first, so the frame is already hidden when its histogram
        // goes.
        const LRESULT r = DefWindowProc(WM_SHOWWINDOW, shown, l);
        // A hidden frame's image is not on screen: neither is its histogram.
        if (!shown) CloseHistogram();
        return r;
    });
    // Both the frame losing and the frame gaining activation get this message. Each renews its
    // title, but only the gaining one, named in the second parameter, makes its document active.
    MapMessage(WM_MDIACTIVATE, [this](WPARAM, LPARAM gaining) {
        UpdateTitle();
        if (reinterpret_cast<HWND>(gaining) == GetSafeHwnd()) OnActivated();
        return LRESULT{0};
    });
    MapMessage(WM_SYSCOMMAND, [this](WPARAM command, LPARAM l) {
        // Without a document every system command is swallowed, closing and moving included.
        if (!GetFrameDoc()) return LRESULT{0};
        // Windows uses the low four bits of the command itself. A double click on the title sends
        // 0xF032, which only matches SC_MAXIMIZE, 0xF030, once they are masked off.
        if ((command & 0xFFF0) == SC_MAXIMIZE) {
            // Not the toolkit's maximise: the view area of the main frame, from its corner.
            CNorvoAppDocs* app = GetAppDocs();
            AppShell* shell = app ? app->GetShell() : nullptr;
            const CRect area = shell ? shell->GetViewArea() : CRect();
            SetWindowPos(nullptr, 0, 0, area.Width(), area.Height(), SWP_NOZORDER);
            return LRESULT{0};
        }
        return DefWindowProc(WM_SYSCOMMAND, command, l);
    });
    texts_[PaneZoom] = L"Zoom: 100 %";
    m_tracker.m_nStyle = CNorvoTracker::dottedLine;
    m_tracker.m_owner = this;
    m_tracker.SetFrame(this);
    // Labels 0 and 2 go with the full image, 1 and 3 with the clip rectangle. UpdateSizeTexts
    // picks from the first pair, UpdateCursorTexts from the second.
    labels_[0] = L"aSize";
    labels_[1] = L"rSize";
    labels_[2] = L"aPos";
    labels_[3] = L"rPos";
    MapImageCommands();
}

CNorvoFrame::~CNorvoFrame() {
    // Done in the body, while panes_ and the bars still exist; the members are destroyed only
    // after it.
    if (GetSafeHwnd()) DestroyWindow();  // the panes go with their windows
}

void CNorvoFrame::OnDestroy() {
    // The histogram window lives no longer than its image frame. It is a sibling, which the
    // main window may be taking down in the same pass: it lets go of this frame at once and
    // closes itself once that pass is over.
    if (HistoView* view = histoView_) {
        // Cleared before anything else, so a CloseHistogram that runs during the teardown finds
        // nothing to do.
        histoView_ = nullptr;
        view->Detach();
        if (CFrameWnd* histogram = view->GetParentFrame()) {
            histogram->ShowWindow(SW_HIDE);
            histogram->PostMessage(WM_CLOSE);
        }
    }
    CMDIChildWnd::OnDestroy();
}

// Destroys the histogram window at once, unlike OnDestroy, which has to post the close.
void CNorvoFrame::CloseHistogram() {
    if (!histoView_) return;
    if (CFrameWnd* histogram = histoView_->GetParentFrame()) histogram->DestroyWindow();
    histoView_ = nullptr;  // the view clears it as it goes; never keep a pointer to a freed one
}

// Answers which window becomes the view's parent: the ruler splitter, or this frame itself when
// the panes cannot be made.
CWnd* CNorvoFrame::OnCreateViewParent() {
    auto panes = std::make_unique<CCrossSecSplitterWnd>();
    if (!panes->CreatePanes(this)) {
        // The view then fills the frame without rulers and cross sections.
        TraceText("CNorvoFrame: Failed to create the ruler and cross-section panes");
        // The panes may have been made in part. Their window has to go before the object is freed
        // on return.
        if (panes->GetSafeHwnd()) panes->DestroyWindow();
        return this;
    }
    // The frame takes ownership first, since SetContent gets only a bare pointer.
    panes_ = std::move(panes);
    SetContent(panes_.get());
    return panes_->GetRulerSplitter();
}

void CNorvoFrame::RecalcLayout() {
    // The base sizes the content as a whole; only then can the panes divide that space among
    // themselves.
    CMDIChildWnd::RecalcLayout();
    if (panes_) panes_->RecalcLayout();
}

// Setting the two flags changes nothing on screen until this passes them to the panes, so code
// that changes them must call it afterwards.
void CNorvoFrame::ApplyPaneFlags() {
    if (!panes_) return;
    panes_->ShowRulers(m_rulersShown);
    panes_->ShowCrossSections(m_crossSectionsShown);
}

void CNorvoFrame::OnDocumentBound() {
    if (panes_ && !panes_->AttachView(GetActiveView())) {
        TraceText("CNorvoFrame: Failed to place the view between the rulers");
        // Takes the panes out as the frame's content when the view could not be put between them.
        SetContent(nullptr);
    }
    UpdateIcon();
    // The bars; a bar that cannot be made ends the steps, the frame stays.
    statusBar_ = std::make_unique<CStatusBar>();
    if (!statusBar_->Create(this, CBRS_BOTTOM, 0xE801)) return;
    statusBar_->SetIndicators(std::vector<UINT>(std::begin(kIndicators), std::end(kIndicators)));
    // The templates size the panes; the panes show the frame's texts.
    for (int pane = 0; pane < 6; ++pane) statusBar_->SetPaneText(pane, GetPaneText(pane));
    topBar_ = std::make_unique<CToolBar>();
    if (!topBar_->Create(this, CBRS_TOP | CBRS_TOOLTIPS, kTopBarId) ||
        !topBar_->LoadToolBar(kTopBarId))
        return;
    bottomBar_ = std::make_unique<CToolBar>();
    if (!bottomBar_->Create(this, CBRS_BOTTOM | CBRS_TOOLTIPS, kBottomBarId) ||
        !bottomBar_->LoadToolBar(kBottomBarId))
        return;
    // Reached only when all three bars were made; after an earlier return the settings keep the
    // values they had. Null stands for the frame's own document.
    LoadSettings(nullptr);
}

// Makes this frame's document the active one. It stops when that is already so, which spares the
// panels a refresh on each activation.
void CNorvoFrame::OnActivated() {
    CNorvoDoc* doc = GetFrameDoc();
    CNorvoAppDocs* app = GetAppDocs();
    if (!doc || !app || app->GetActiveDoc() == doc) return;
    app->SetActiveDoc(doc);  // refreshes the main tab panel
    if (AppShell* shell = app->GetShell()) shell->RefreshImagePanels();
}

// Null when there is no document or it is of another type.
CNorvoDoc* CNorvoFrame::GetOwnDoc() const { return dynamic_cast<CNorvoDoc*>(GetActiveDocument()); }

// From user level 3 up each frame shows its own document. Below that, all frames follow the active
// document, so the result can change without this frame being touched.
CNorvoDoc* CNorvoFrame::GetFrameDoc() const {
    if (GetGuiConfig().GetUserLevel() >= 3) return GetOwnDoc();
    CNorvoAppDocs* app = GetAppDocs();
    return app ? app->GetActiveDoc() : nullptr;
}

LaneDoc* CNorvoFrame::GetShownLaneDoc() const { return GetFrameDoc(); }

// ---- coordinates ------------------------------------------------------------------------

CPoint CNorvoFrame::ClientToImage(POINT point, bool clampToClip) const {
    // Multiplying by 0 or 1 brings in the clip origin only while clipping is on. With scroll 100,
    // point 50 and zoom 2 the result is 75, and with a clip rectangle starting at 200 it is 275.
    const int c = m_clip ? 1 : 0;
    int x = static_cast<int>(static_cast<float>(m_scrollPos.x + point.x) / m_zoom);
    int y = static_cast<int>(static_cast<float>(m_scrollPos.y + point.y) / m_zoom);
    x += c * m_clipRect.left;
    y += c * m_clipRect.top;
    // clampToClip limits to the clip rectangle even while m_clip is off.
    const CRect& bounds = clampToClip ? m_clipRect : m_fullRect;
    return CPoint(Clamp(x, bounds.left, bounds.right), Clamp(y, bounds.top, bounds.bottom));
}

// The inverse of ClientToImage except for the scroll position, which is not subtracted. With zoom
// 2 and clip origin 200, image 275 gives 150, counted from the start of the scrolled content and
// not from the window's corner.
CPoint CNorvoFrame::ImageToView(POINT point) const {
    const int c = m_clip ? 1 : 0;
    return CPoint(static_cast<int>(static_cast<float>(point.x - c * m_clipRect.left) * m_zoom),
                  static_cast<int>(static_cast<float>(point.y - c * m_clipRect.top) * m_zoom));
}

CRect CNorvoFrame::ImageRectToView(const RECT& rect) const {
    const CPoint a = ImageToView(CPoint(rect.left, rect.top));
    const CPoint b = ImageToView(CPoint(rect.right, rect.bottom));
    return CRect(a.x, a.y, b.x, b.y);
}

// Chooses the pixels that the texts describe. From user level 3 up it may be a setup image, below
// that the configured image type decides. Null means there is nothing to show.
ImageData* CNorvoFrame::GetDisplayedImage() const {
    CNorvoDoc* doc = GetFrameDoc();
    if (!doc) return nullptr;
    if (GetGuiConfig().GetUserLevel() >= 3) {
        ImageData* image = doc->GetImageData(m_viewIndex);
        // An index without a setup image falls back to the whole image. If the setup image exists,
        // its own answer is returned even when that is null.
        if (m_setupImageMode && image)
            if (SetupImage* setup = CNorvoDoc::GetSetupImage(image, m_setupImageIndex))
                return setup->value != 0 ? setup->GetReferenceImage() : setup->GetImage();
        return image;
    }
    // Setup image mode has no effect at these levels.
    switch (GetGuiConfig().GetDocSettings().showImageType) {
    case 1:
    case 2: return doc->GetImageGroup1(m_viewIndex);
    case 3: return doc->GetImageGroup2(m_viewIndex);
    case 4: return doc->GetImageGroup3(m_viewIndex);
    default: return doc->GetImageData(m_viewIndex);
    }
}

// ---- zoom and marks -----------------------------------------------------------------------

void CNorvoFrame::RepaintDocViews() const {
    if (CNorvoDoc* doc = GetFrameDoc()) doc->UpdateAllViews(nullptr, 1);
}

void CNorvoFrame::ZoomIn() {
    // Small steps below 0.2, larger ones from there: 0.1 becomes 0.15, but 1.0 becomes 1.2.
    m_zoom += m_zoom < 0.2f ? 0.05f : 0.2f;
    if (m_zoom > kZoomMax) m_zoom = kZoomMax;
    // Needs the new zoom, so it follows the change. The scroll position it sets stays with this
    // frame; PropagateSettings passes on the zoom alone.
    CenterOnMark();
    PropagateSettings();
    RepaintDocViews();
}

void CNorvoFrame::ZoomOut() {
    // At exactly 0.2 the small step applies, unlike in ZoomIn. The large one would go to 0 and be
    // caught at the lower limit, skipping 0.15 and 0.1.
    m_zoom -= m_zoom <= 0.2f ? 0.05f : 0.2f;
    if (m_zoom < kZoomMin) m_zoom = kZoomMin;
    CenterOnMark();
    PropagateSettings();
    RepaintDocViews();
}

void CNorvoFrame::Zoom100() {
    m_zoom = 1.0f;
    PropagateSettings();
    RepaintDocViews();
}

// Scrolls so that the mark lies in the middle of the view. An active tracker comes before the
// second cursor; with neither, the scroll position stays as it is.
void CNorvoFrame::CenterOnMark() {
    auto* view = dynamic_cast<CScrollView*>(GetActiveView());
    CRect client;
    if (view) view->GetClientRect(&client);
    const int pageWidth = client.Width(), pageHeight = client.Height();
    CPoint mark;
    if (m_tracker.IsActive())
        mark = CPoint((m_tracker.m_rect.left + m_tracker.m_rect.right) / 2,
                      (m_tracker.m_rect.top + m_tracker.m_rect.bottom) / 2);
    else if (m_secondCursorShown)
        mark = m_secondCursor;
    else
        return;
    const int c = m_clip ? 1 : 0;
    // The mark in zoomed pixels less half the page: mark 500 at zoom 2 in a page of 600 scrolls to
    // 700.
    const int x = static_cast<int>(m_zoom * static_cast<float>(mark.x - c * m_clipRect.left)) -
                  pageWidth / 2;
    const int y = static_cast<int>(static_cast<float>(mark.y - c * m_clipRect.top) * m_zoom) -
                  pageHeight / 2;
    if (!view) return;
    view->ScrollToPosition(CPoint(x, y));
    // Read back instead of taken from x and y, which can be negative for a mark near the edge.
    // ClientToImage needs the position the view really has.
    m_scrollPos = view->GetScrollPosition();
}

// Keeps the cursor inside the clip rectangle, whether or not clipping is on. Right and bottom are
// exclusive: with right at 100, a move from 98 by 5 ends at 99.
void CNorvoFrame::MoveSecondCursor(int dx, int dy) {
    m_secondCursor.x =
            std::min(std::max(m_secondCursor.x + dx, m_clipRect.left), m_clipRect.right - 1);
    m_secondCursor.y =
            std::min(std::max(m_secondCursor.y + dy, m_clipRect.top), m_clipRect.bottom - 1);
}

// ---- settings ---------------------------------------------------------------------------

std::wstring CNorvoFrame::SettingsPath(CNorvoDoc* doc) const {
    GuiCore* core = GetGuiCore();
    if (!core) return L"";
    // The record belongs to the core, so the lock is held until its texts have been joined into
    // the result.
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const ProductInfo* info =
            FindViewConfig(*core, doc->GetLaneIndex(), doc->GetSetupIndex(), doc->GetViewIndex());
    // No separator is put in between, so the folder has to end with one.
    return info ? info->GetFolder() + info->GetFileName() : L"";
}

// Shared start of loading and saving. It fills in a null doc and the path for the caller, who must
// release the file under that same path. After a null result there is nothing to release.
IniFile* CNorvoFrame::OpenSettings(CNorvoDoc*& doc, std::wstring& path, const char* operation,
                                   const char* fileText) const {
    if (!doc) doc = GetOwnDoc();
    if (!doc) return nullptr;
    path = SettingsPath(doc);
    if (path.empty()) return nullptr;
    IniManager* manager = GetIniManager();
    if (!manager) {
        TraceFormat("CNorvoFrame: %s: Failed to get IniManager", operation);
        return nullptr;
    }
    IniFile* ini = manager->OpenFile(path);
    if (!ini) TraceFormat("CNorvoFrame: %s: Failed to get %s", operation, fileText);
    return ini;
}

// On false the current values are left untouched. Keys not in the file get the defaults given
// here.
bool CNorvoFrame::LoadSettings(CNorvoDoc* doc) {
    std::wstring path;
    const IniFile* ini = OpenSettings(doc, path, "LoadSettings", "product ini-file");
    if (!ini) return false;
    const wchar_t* s = L"GuiSettings";
    Brightness = ini->ReadDouble(s, L"Brightness", 50);
    Contrast = ini->ReadDouble(s, L"Contrast", 50);
    Divider = ini->ReadDouble(s, L"Divider", 50);
    PaletteShape = ini->ReadInt(s, L"PaletteShape", 0);
    PaletteType = ini->ReadInt(s, L"PaletteType", 0);
    Invert = ini->ReadInt(s, L"Invert", 1) != 0;
    IntensityHi = ini->ReadDouble(s, L"IntensityHi", 65535);
    IntensityLo = ini->ReadDouble(s, L"IntensityLo", 0);
    AutoAdjustMode = ini->ReadInt(s, L"AutoAdjustMode", 0);
    // The lock belongs to the document, not the frame. doc is set by now even if the caller passed
    // null.
    doc->SetLockSettings(ini->ReadInt(s, L"LockSettings", 0) != 0);
    GetIniManager()->ReleaseFile(path);
    return true;
}

// Writes the same keys that LoadSettings reads, so a new setting has to be added to both, and to
// CopySettingsTo if locked frames are to share it.
bool CNorvoFrame::SaveSettings(CNorvoDoc* doc) {
    std::wstring path;
    IniFile* ini = OpenSettings(doc, path, "SaveSettings", "ini-file");
    if (!ini) return false;
    const wchar_t* s = L"GuiSettings";
    ini->WriteDouble(s, L"Brightness", Brightness);
    ini->WriteDouble(s, L"Contrast", Contrast);
    ini->WriteDouble(s, L"Divider", Divider);
    ini->WriteInt(s, L"PaletteShape", PaletteShape);
    ini->WriteInt(s, L"PaletteType", PaletteType);
    ini->WriteInt(s, L"Invert", Invert ? 1 : 0);
    ini->WriteDouble(s, L"IntensityHi", IntensityHi);
    ini->WriteDouble(s, L"IntensityLo", IntensityLo);
    ini->WriteInt(s, L"AutoAdjustMode", AutoAdjustMode);
    ini->WriteInt(s, L"LockSettings", doc->GetLockSettings() ? 1 : 0);
    const bool saved = ini->WriteFile();
    if (!saved) TraceText("CNorvoFrame: SaveSettings: Failed to write to ini-file");
    // Released after a failed write too; the result was kept beforehand for this.
    GetIniManager()->ReleaseFile(path);
    return saved;
}

bool CNorvoFrame::SaveSettings(LaneDoc& doc) {
    auto* own = dynamic_cast<CNorvoDoc*>(&doc);
    // The pointer selects the other overload, so this does not call itself. A document of another
    // type gives false.
    return own && SaveSettings(own);
}

// The table belongs to the view's bitmap and must not be freed or kept by the caller. Null when
// there is no view or no bitmap.
const uint8_t* CNorvoFrame::GetLevelTable() const {
    auto* view = dynamic_cast<CNorvoView*>(GetActiveView());
    const CDib* dib = view ? view->GetDib() : nullptr;
    return dib ? dib->GetLevelTable() : nullptr;
}

// Works on the frame's own document, not on the one GetFrameDoc may show instead, and does nothing
// unless its settings are locked. The main frame is served separately; if it is in the list too,
// it just gets the same values twice.
void CNorvoFrame::PropagateSettings() {
    CNorvoDoc* doc = GetOwnDoc();
    if (!doc || !doc->GetLockSettings()) return;
    if (CNorvoFrame* main = doc->GetMainFrame(); main && main != this) CopySettingsTo(main);
    for (CNorvoFrame* frame : doc->GetFrames())
        if (frame != this) CopySettingsTo(frame);
}

// Assigns the members directly and does not propagate from the target, so frames cannot set each
// other off in a circle. View index, scroll position and the marks' places stay each frame's own.
// Nothing is repainted here; that is left to the caller.
void CNorvoFrame::CopySettingsTo(CNorvoFrame* frame) const {
    if (!frame || frame == this) return;
    frame->Contrast = Contrast;
    frame->Brightness = Brightness;
    frame->Divider = Divider;
    frame->IntensityLo = IntensityLo;
    frame->IntensityHi = IntensityHi;
    frame->PaletteShape = PaletteShape;
    frame->PaletteType = PaletteType;
    frame->Invert = Invert;
    frame->m_zoom = m_zoom;
    frame->m_clip = m_clip;
    frame->m_layer = m_layer;
    frame->m_tooltips = m_tooltips ? 1 : 0;
    frame->m_crossSectionsShown = m_crossSectionsShown;
    frame->m_rulersShown = m_rulersShown;
    frame->m_secondCursorShown = m_secondCursorShown;
    frame->AutoAdjustMode = AutoAdjustMode;
    frame->ApplyPaneFlags();
}

// ---- modes ------------------------------------------------------------------------------

void CNorvoFrame::SetDesktopMode(bool desktop) {
    desktop_ = desktop;
    const int show = desktop ? SW_SHOW : SW_HIDE;
    if (statusBar_) statusBar_->ShowWindow(show);
    if (topBar_) topBar_->ShowWindow(show);
    if (bottomBar_) bottomBar_->ShowWindow(show);
    if (desktop) {
        // The first argument is the style taken away, the second the one added, so the two calls
        // undo each other.
        ModifyStyle(WS_BORDER, WS_OVERLAPPEDWINDOW);
    } else {
        ModifyStyle(WS_OVERLAPPEDWINDOW, WS_BORDER);
        // Leaving desktop mode also resets what could have been changed in it: first view,
        // clipped, no setup image and no marks.
        m_viewIndex = 0;
        m_clip = 1;
        m_setupImageMode = false;
        m_setupImageIndex = 0;
        // The same number that SetSetupImageMode sets when the mode ends; the two must stay equal.
        m_setupImageCommand = 1293;
        m_secondCursorShown = false;
        m_tracker.SetActive(false);
    }
    // The bars have come or gone, so the content needs new room. Before the window exists there is
    // nothing to lay out.
    if (GetSafeHwnd()) RecalcLayout();
}

void CNorvoFrame::SelectView(int n) {
    CNorvoDoc* doc = GetFrameDoc();
    if (!doc) return;
    // A number past the last view keeps the present one, but texts and views are renewed all the
    // same.
    if (n < doc->GetViewCount()) m_viewIndex = n;
    // The mouse position is not known here, so the texts show the window's corner until the next
    // update, or the second cursor if it is on.
    UpdateCursorTexts(CPoint(0, 0));
    doc->UpdateAllViews(nullptr, 2);
}

void CNorvoFrame::SetSetupImageMode(bool on) {
    m_setupImageMode = on;
    if (!on) m_setupImageCommand = 1293;
}

// ---- texts ------------------------------------------------------------------------------

std::wstring CNorvoFrame::GetPaneText(int pane) const {
    // Worked out from m_zoom at each call, so it is right even after CopySettingsTo has changed
    // the zoom. Other numbers outside the six panes give an empty text.
    if (pane == PaneZoom)
        return plat::FormatWString(L"Zoom: %d %%", static_cast<int>(m_zoom * 100));
    return pane >= 0 && pane < 6 ? texts_[pane] : L"";
}

void CNorvoFrame::UpdateSizeTexts() {
    if (m_clip)
        texts_[PaneSize] =
                plat::FormatWString(L"%s: %d %c %d", labels_[1].c_str(), m_clipRect.Width(),
                                    wchar_t{215}, m_clipRect.Height());
    else
        texts_[PaneSize] =
                plat::FormatWString(L"%s: %d %c %d", labels_[0].c_str(), m_fullRect.Width(),
                                    wchar_t{215}, m_fullRect.Height());
    // Without an image the former line offset text stays.
    if (const ImageData* image = GetDisplayedImage())
        texts_[PaneLineOffset] = plat::FormatWString(L"LOFF: %d", image->pixelOffset);
    // The texts are kept even without a bar; OnDocumentBound copies them in when it makes one.
    if (statusBar_) {
        statusBar_->SetPaneText(PaneSize, texts_[PaneSize]);
        statusBar_->SetPaneText(PaneLineOffset, texts_[PaneLineOffset]);
    }
}

// Uses two positions for one point: the shown one is limited to the full image, the one for the
// pixel values to the clip rectangle. A shown second cursor replaces both, and the point is then
// ignored.
void CNorvoFrame::UpdateCursorTexts(POINT point) {
    const CPoint position = m_secondCursorShown ? m_secondCursor : ClientToImage(point, false);
    if (m_clip)
        texts_[PanePosition] =
                plat::FormatWString(L"%s: %d, %d", labels_[3].c_str(), position.x - m_clipRect.left,
                                    position.y - m_clipRect.top);
    else
        texts_[PanePosition] =
                plat::FormatWString(L"%s: %d, %d", labels_[2].c_str(), position.x, position.y);
    const CPoint at = m_secondCursorShown ? m_secondCursor : ClientToImage(point, true);
    const ImageData* image = GetDisplayedImage();
    texts_[PaneLow] = plat::FormatWString(L"Lo: %d", int{CNorvoDoc::GetPixelValue(image, at, 0)});
    texts_[PaneHigh] = plat::FormatWString(L"Hi: %d", int{CNorvoDoc::GetPixelValue(image, at, 1)});
    if (statusBar_) {
        statusBar_->SetPaneText(PanePosition, texts_[PanePosition]);
        statusBar_->SetPaneText(PaneLow, texts_[PaneLow]);
        statusBar_->SetPaneText(PaneHigh, texts_[PaneHigh]);
        statusBar_->SetPaneText(PaneZoom, GetPaneText(PaneZoom));
    }
}

void CNorvoFrame::UpdateIcon() {
    // Loaded at the first call and kept. Both are made together, so testing the mask is enough.
    if (!iconMask_) {
        iconMask_ = std::make_unique<CBitmap>();
        iconMask_->LoadBitmap(kIconMaskId);
        iconPicture_ = std::make_unique<CBitmap>();
        iconPicture_->LoadBitmap(kIconPictureId);
    }
    const CBitmap* colour = iconPicture_.get();
    // A setup image with an operator index of 0 or more gets its colour swatch as icon; otherwise
    // the standard picture stays.
    if (CNorvoDoc* doc = GetFrameDoc(); doc && m_setupImageMode)
        if (const SetupImage* setup =
                    CNorvoDoc::GetSetupImage(doc->GetImageData(m_viewIndex), m_setupImageIndex);
            setup && setup->operatorIndex >= 0)
            if (const CBitmap* swatch = GetColorSwatch(setup->operatorIndex)) colour = swatch;
    ui::IconPicture icon;
    // If the two bitmaps cannot be combined, the window keeps its present icon.
    if (ui::IconFromBitmaps(*iconMask_, *colour, icon)) SetIcon(icon, 0);
}

// Gathers the names and counts under the core lock, then builds the text after releasing it.
// Without a document the old title stays.
void CNorvoFrame::UpdateTitle() {
    CNorvoDoc* doc = GetFrameDoc();
    if (!doc) return;
    std::wstring laneName, source;
    bool viewConfig = false;
    int held = 0, position = 0;
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        if (const LaneInfo* lane = FindLaneConfig(*core, doc->GetLaneIndex()))
            laneName = lane->GetName();
        viewConfig = FindViewConfig(*core, doc->GetLaneIndex(), doc->GetSetupIndex(),
                                    doc->GetViewIndex()) != nullptr;
        if (GuiIfc* gui = doc->GetGuiProcessor()) {
            const bool rejects = GetGuiConfig().GetShowJustRejectImages();
            held = rejects ? gui->GetRejectFill() : gui->GetImageFill();
            // The offset is counted from the number held: 10 images and an offset of -2 give
            // position 8, shown as 8 of 10.
            position = held + (rejects ? doc->GetRejectOffset() : doc->GetImageOffset());
        }
        // Copied while the lock is held, so the name stays usable after the image is gone.
        if (const ImageInfo* image = doc->GetCurrentImage()) source = image->imageName;
    }
    const std::wstring product = viewConfig ? doc->GetProductName() : L"";
    std::wstring word = L"Image";
    if (m_setupImageMode) {
        const SetupImage* setup =
                CNorvoDoc::GetSetupImage(doc->GetImageData(m_viewIndex), m_setupImageIndex);
        // In setup image mode an index without a setup image leaves the word empty.
        word = setup ? setup->name : L"";
    }
    // An image with a name of its own, such as one loaded by LoadKQFFile, is titled with that name
    // alone, without position, lane or product.
    if (!source.empty()) {
        SetWindowText(source);
        return;
    }
    SetWindowText(plat::FormatWString(L"%s %d %s %d | %s: %s | %s: %s", word.c_str(), position,
                                      L"of", held, L"Lane", laneName.c_str(), L"Product",
                                      product.c_str()));
}
