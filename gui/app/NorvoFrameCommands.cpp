// The image frame's commands: the "Image" popup of the frame's menu (its context menu at the
// service level) and its two toolbars.
#include <algorithm>
#include <cmath>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "gui/app/AppShell.h"
#include "gui/app/DocRegistry.h"
#include "gui/host/GuiCore.h"
#include "gui/app/GuiResources.h"
#include "gui/app/HistoFrame.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/SetupImage.h"
#include "tessaro/pipe/Processor.h"

namespace {

constexpr UINT kMenuId = 3177;
constexpr UINT kHistogramIconId = 3540;
// Command 1293 selects the plain image and 1294 + n selects setup image n, so 1549 is the command
// of index 255. PrepareContextMenu hands out the ids by this rule and OnSetupImageCommand turns
// them back into an index; both must change together.
constexpr UINT kFirstSetupCommand = 1293, kLastSetupCommand = 1549;
constexpr int kMaxSetupEntries = 256;
// The limits of the zoom. RoiZoom clamps its result to them, and the zoom-in and zoom-out commands
// are disabled once the frame's zoom has reached them.
constexpr float kImageZoomMax = 10.0f, kImageZoomMin = 0.05f;
// The popup's item pictures: command and bitmap (the checked item shows the same picture).
constexpr std::pair<UINT, UINT> kMenuPictures[] = {
        {3685, 3406}, {3659, 3492}, {3658, 3491}, {3768, 3770}, {3769, 3771},
        {3666, 3476}, {3667, 3479}, {3668, 3482}, {3677, 3484}, {3684, 3486},
        {3665, 3488}, {3681, 3490}, {3678, 3189}, {3679, 3494}, {3680, 3496}};

// Menu pictures from the application's swatches, which outlive every menu.
std::shared_ptr<CBitmap> Borrowed(CBitmap* bitmap) {
    // The empty deleter lets a menu hold the swatch as a shared pointer without ever deleting it.
    return std::shared_ptr<CBitmap>(bitmap, [](CBitmap*) {});
}

// Gives null when there is no application object or it has no shell, so callers test the result
// before they use it.
AppShell* ShellOf() {
    CNorvoAppDocs* app = GetAppDocs();
    return app ? app->GetShell() : nullptr;
}

}  // namespace

// Connects the context menu message, the commands and their enabled or checked states to this
// frame. The handlers capture the frame itself and read its settings when they run, so nothing has
// to be mapped again after a setting changes.
void CNorvoFrame::MapImageCommands() {
    MapMessage(WM_CONTEXTMENU, [this](WPARAM, LPARAM l) {
        OnContextMenu(POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)});
        return LRESULT{0};
    });
    // The document is looked up when the command arrives, not when it is mapped, because the frame
    // may act on the application's active document, which can change. Without a document the
    // command does nothing.
    auto withDoc = [this](auto action) {
        return [this, action](UINT id) {
            if (CNorvoDoc* doc = GetFrameDoc()) action(doc, id);
        };
    };
    MapCommand(3685, withDoc([](CNorvoDoc* doc, UINT) { doc->OpenNextFrame(); }));
    MapCommand(3659, withDoc([](CNorvoDoc* doc, UINT) { doc->SaveKQFFile(true, L"", L"", L""); }));
    MapCommand(3658, withDoc([](CNorvoDoc* doc, UINT) { doc->OpenKQFFile(); }));
    MapCommand(3666, withDoc([this](CNorvoDoc*, UINT) { ZoomIn(); }));
    MapCommand(3667, withDoc([this](CNorvoDoc*, UINT) { ZoomOut(); }));
    MapCommand(3668, withDoc([this](CNorvoDoc*, UINT) { Zoom100(); }));
    MapCommand(3696, [this](UINT) { ZoomToRoi(); });
    // The hint of UpdateAllViews decides how much work a CNorvoView does: 1 repaints the bitmap it
    // has, 2 renders the bitmap anew, and 3 just refreshes the scroll sizes. The second cursor is
    // drawn over the bitmap at paint time, so 1 is enough here.
    MapCommand(3677, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_secondCursorShown = !m_secondCursorShown;
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 1);
               }));
    MapCommand(3684, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_tracker.SetActive(!m_tracker.IsActive());
                   doc->UpdateAllViews(nullptr, 1);
               }));
    MapCommand(3678, withDoc([](CNorvoDoc*, UINT) {
                   if (AppShell* shell = ShellOf()) shell->ToggleContrastPanel();
               }));
    MapCommand(3679, [this](UINT) { AutoAdjust(); });
    MapCommand(3680, [this](UINT) { ShowHistogram(); });
    // The pane flags belong to the frame, so this also works without a document; only the update
    // of the views needs one.
    MapCommand(3665, [this](UINT) {
        m_crossSectionsShown = !m_crossSectionsShown;
        ApplyPaneFlags();
        PropagateSettings();
        if (CNorvoDoc* doc = GetFrameDoc()) doc->UpdateAllViews(nullptr, 3);
    });
    MapCommand(3681, [this](UINT) {
        m_rulersShown = !m_rulersShown;
        ApplyPaneFlags();
        PropagateSettings();
        if (CNorvoDoc* doc = GetFrameDoc()) doc->UpdateAllViews(nullptr, 3);
    });
    // Clipping changes the size of the shown area and its origin, so the status texts are renewed
    // along with the picture. The bitmap itself stays valid, since the choice is applied when it
    // is drawn.
    MapCommand(3669, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_clip = m_clip ? 0 : 1;
                   UpdateSizeTexts();
                   UpdateCursorTexts(CPoint(0, 0));
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 1);
               }));
    // The old state is kept in wasOn, so the event goes out only when the command switches the
    // reject mode off, and only if a sink is installed.
    MapCommand(3697, withDoc([](CNorvoDoc*, UINT) {
                   const bool wasOn = GetGuiConfig().GetShowJustRejectImages();
                   if (CNorvoAppDocs* app = GetAppDocs()) app->SetShowJustRejectImages(!wasOn);
                   if (wasOn && EventSink)
                       EventSink(EVENT_INSPECT_OLDEST_EJECTED_PRODUCT, 1, nullptr, nullptr, nullptr,
                                 0, nullptr);
               }));
    // 3660 goes to the oldest image, 3662 one image back, 3663 one image forward and 3664 to the
    // newest. Navigate tells them apart by the command.
    for (UINT id : {3660u, 3662u, 3663u, 3664u})
        MapCommand(id, withDoc([this](CNorvoDoc*, UINT command) { Navigate(command); }));
    // The bitmap is rendered from the pixels of one layer, so a change of layer needs hint 2; a
    // repaint alone would show the old layer again.
    MapCommand(3670, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_layer = 0;
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 2);
               }));
    MapCommand(3671, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_layer = 1;
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 2);
               }));
    // The commands are not in the order of the views: 3673 stands for view 3, after 3674 to 3676
    // for views 0 to 2. The table of the checked states further down must keep the same order.
    MapCommand(3674, [this](UINT) { SelectView(0); });
    MapCommand(3675, [this](UINT) { SelectView(1); });
    MapCommand(3676, [this](UINT) { SelectView(2); });
    MapCommand(3673, [this](UINT) { SelectView(3); });
    MapCommand(3672, withDoc([this](CNorvoDoc* doc, UINT) {
                   m_tooltips = m_tooltips ? 0 : 1;
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 2);
               }));
    MapCommand(3772, withDoc([](CNorvoDoc* doc, UINT) {
                   GuiCore* core = GetGuiCore();
                   if (!core || !doc->GetCurrentImage()) return;
                   {
                       // The core lock covers both getting the processor and reprocessing the
                       // image. The inner scope releases it before the reject mode is switched
                       // off, so that call runs without the lock.
                       plat::CriticalSectionLock guard(core->GetCoreLock());
                       if (GuiIfc* gui = doc->GetGuiProcessor())
                           gui->ReprocessImage(doc->GetCurrentImage());
                   }
                   if (GetGuiConfig().GetShowJustRejectImages())
                       if (CNorvoAppDocs* app = GetAppDocs()) app->SetShowJustRejectImages(false);
               }));
    // The lock is toggled first, so PropagateSettings already runs under the new state.
    MapCommand(3715, withDoc([this](CNorvoDoc* doc, UINT) {
                   doc->SetLockSettings(!doc->GetLockSettings());
                   PropagateSettings();
                   doc->UpdateAllViews(nullptr, 1);
               }));
    MapCommandRange(kFirstSetupCommand, kLastSetupCommand,
                    [this](UINT id) { OnSetupImageCommand(id); });

    // What the commands show: enabled and checked states, asked before a menu opens and by
    // the toolbars.
    auto update = [this](UINT id, auto rule) {
        // Without a document the rule is not run, and the item's state is left untouched.
        MapUpdateCommandUI(id, id, [this, rule](CCmdUI* ui) {
            if (CNorvoDoc* doc = GetFrameDoc()) rule(doc, ui);
        });
    };
    const auto hasImage = [](CNorvoDoc* doc, CCmdUI* ui) {
        ui->Enable(doc->GetCurrentImage() != nullptr);
    };
    update(3659, hasImage);
    update(3772, hasImage);
    // The comparison is strict: at exactly 10 the command is disabled, as is zooming out at
    // exactly 0.05.
    update(3666, [this](CNorvoDoc*, CCmdUI* ui) { ui->Enable(m_zoom < kImageZoomMax); });
    update(3667, [this](CNorvoDoc*, CCmdUI* ui) { ui->Enable(m_zoom > kImageZoomMin); });
    update(3668, [this](CNorvoDoc*, CCmdUI* ui) { ui->Enable(m_zoom != 1.0f); });
    update(3696, [this](CNorvoDoc*, CCmdUI* ui) { ui->Enable(m_tracker.IsActive()); });
    update(3677, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_secondCursorShown ? 1 : 0); });
    update(3684, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_tracker.IsActive() ? 1 : 0); });
    update(3678, [](CNorvoDoc*, CCmdUI* ui) {
        AppShell* shell = ShellOf();
        // A negative state means that there is no panel to report on, and the check mark is then
        // left alone. AutoAdjust reads the state in the same way.
        const int state = shell && shell->GetMainFrame() ? shell->GetContrastPanelState() : -1;
        if (state >= 0) ui->SetCheck(state);
    });
    update(3680, [this](CNorvoDoc*, CCmdUI* ui) { ui->Enable(histoView_ == nullptr); });
    update(3665, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_crossSectionsShown ? 1 : 0); });
    update(3681, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_rulersShown ? 1 : 0); });
    update(3669, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_clip ? 1 : 0); });
    update(3697, [](CNorvoDoc*, CCmdUI* ui) {
        ui->SetCheck(GetGuiConfig().GetShowJustRejectImages() ? 1 : 0);
    });
    for (UINT id : {3660u, 3662u, 3663u, 3664u})
        update(id, [this](CNorvoDoc*, CCmdUI* ui) { UpdateNavigation(ui); });
    update(3670, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_layer == 0 ? 1 : 0); });
    // Layer 1 can be chosen only when the document has exactly two layers. The count is the one
    // CNorvoView::RebuildDisplay stored for the image it last rendered.
    update(3671, [this](CNorvoDoc* doc, CCmdUI* ui) {
        ui->SetCheck(m_layer == 1 ? 1 : 0);
        ui->Enable(doc->GetLayerCount() == 2);
    });
    // The position in this table is the view index, hence 3673 at the end.
    const UINT views[] = {3674, 3675, 3676, 3673};
    for (int n = 0; n < 4; ++n)
        update(views[n], [this, n](CNorvoDoc* doc, CCmdUI* ui) {
            ui->SetCheck(m_viewIndex == n ? 1 : 0);
            ui->Enable(n < doc->GetViewCount());
        });
    update(3672, [this](CNorvoDoc*, CCmdUI* ui) { ui->SetCheck(m_tooltips ? 1 : 0); });
    update(3715, [](CNorvoDoc* doc, CCmdUI* ui) {
        ui->SetCheck(doc->GetLockSettings() ? 1 : 0);
        ui->Enable(!doc->GetFrames().empty());
    });
    // Loading a reject or a stored image has no handler: shown disabled.
    MapUpdateCommandUI(3768, 3769, [](CCmdUI* ui) { ui->Enable(0); });
    // The entries act like a radio group: the one whose command is stored in the frame is checked,
    // and the check is removed from the others.
    MapUpdateCommandUI(kFirstSetupCommand, kLastSetupCommand, [this](CCmdUI* ui) {
        ui->SetCheck(ui->m_nID == static_cast<UINT>(m_setupImageCommand) ? 1 : 0);
    });
}

// ---- navigation ---------------------------------------------------------------------------

void CNorvoFrame::UpdateNavigation(CCmdUI* ui) const {
    CNorvoDoc* doc = GetFrameDoc();
    const CGuiConfig::DocSettings& settings = GetGuiConfig().GetDocSettings();
    // While just rejects are shown and their queue is in manual mode, all four navigation commands
    // are disabled, whatever images are held.
    if (!doc || (GetGuiConfig().GetShowJustRejectImages() && settings.rejectQueueManualMode)) {
        ui->Enable(0);
        return;
    }
    const bool older = ui->m_nID == 3660 || ui->m_nID == 3662;
    ui->Enable(older ? doc->HasOlderImage() : doc->HasNewerImage());
}

// Moves the document to another held image by its offset: 0 is the newest and negative values are
// older. With 5 images held the offsets run from 0 to -4, the oldest being 1 - 5.
void CNorvoFrame::Navigate(UINT command) {
    CNorvoDoc* doc = GetFrameDoc();
    CNorvoAppDocs* app = GetAppDocs();
    AppShell* shell = app ? app->GetShell() : nullptr;
    if (!doc || !shell || !shell->GetMainFrame()) return;
    const bool rejects = GetGuiConfig().GetShowJustRejectImages();
    // Rejects and ordinary images have separate offsets, so moving in one queue does not change
    // the place in the other.
    int offset = rejects ? doc->GetRejectOffset() : doc->GetImageOffset();
    if (command == 3660 || command == 3662) {
        int ring = 0, held = 0;
        if (GuiCore* core = GetGuiCore()) {
            // Queue size and fill are read under one lock, so they belong to the same state of the
            // queue.
            plat::CriticalSectionLock guard(core->GetCoreLock());
            if (GuiIfc* gui = doc->GetGuiProcessor()) {
                ring = gui->GetQueueSize();
                held = rejects ? gui->GetRejectFill() : gui->GetImageFill();
            }
        }
        // A ring size of 0, which is also left when there is no core or processor, keeps the old
        // offset. Stepping back stops at the oldest image: with 5 held, a step from -4 gives
        // max(-5, -4) = -4.
        if (ring != 0) offset = command == 3660 ? 1 - held : std::max(offset - 1, 1 - held);
    } else if (command == 3663) {
        // Stepping forward stops at the newest image: -1 becomes 0, and 0 stays 0.
        offset = std::min(offset + 1, 0);
    } else {
        offset = 0;
    }
    if (rejects)
        doc->SetRejectOffset(offset);
    else
        doc->SetImageOffset(offset);
    doc->Refresh(false);
}

// ---- zoom to the ROI, histogram, auto-adjust -----------------------------------------------

float CNorvoFrame::RoiZoom(const RECT& roi, bool clip, POINT clipOrigin, float zoom, SIZE client) {
    // With clipping on, the clip origin is taken off both edges before they are scaled and cut to
    // whole pixels; with clipping off, c is 0 and the edges are used as they are.
    const int c = clip ? 1 : 0;
    auto at = [zoom](int v) { return static_cast<int>(static_cast<float>(v) * zoom); };
    const int w = at(roi.right - c * clipOrigin.x) - at(roi.left - c * clipOrigin.x);
    const int h = at(roi.bottom - c * clipOrigin.y) - at(roi.top - c * clipOrigin.y);
    // Stays 1 when the rectangle is empty or its edges are swapped, which also keeps the divisions
    // below from a zero divisor.
    float z = 1.0f;
    if (w > 0 && h > 0)
        z = std::min(static_cast<float>(client.cy) / static_cast<float>(h),
                     static_cast<float>(client.cx) / static_cast<float>(w));
    return std::min(std::max(z, kImageZoomMin), kImageZoomMax);
}

void CNorvoFrame::ZoomToRoi() {
    CNorvoDoc* doc = GetFrameDoc();
    CView* view = GetActiveView();
    if (!doc || !view) return;
    CRect client;
    view->GetClientRect(&client);
    m_zoom = RoiZoom(m_tracker.m_rect, m_clip != 0, m_clipRect.TopLeft(), m_zoom, client.Size());
    // The update gives the views scroll sizes for the new zoom, so the centring has to come after
    // it.
    doc->UpdateAllViews(nullptr, 1);
    CenterOnMark();
}

bool CNorvoFrame::FillHistogram() {
    CNorvoDoc* doc = GetFrameDoc();
    if (!doc) return false;
    // Cleared before the image is checked, so a failure below leaves an empty histogram and not
    // the counts of an earlier image.
    histogram_.Reset();
    // The right and bottom edges are exclusive, as the loops below treat them.
    const CRect rect = m_tracker.IsActive() ? CRect(m_tracker.m_rect) : m_clipRect;
    const ImageData* image = GetDisplayedImage();
    if (!image || image->GetWidth() == 0 || image->GetLines() == 0 ||
        image->lastColumn - image->firstColumn <= 0 || image->lastLine - image->firstLine <= 0)
        return false;
    // The frame's own layer counts only from user level 3 on. Below it the configured image type
    // decides, with type 2 meaning layer 1, which matches what the view prefers to show.
    int layer = m_layer;
    if (GetGuiConfig().GetUserLevel() < 3)
        layer = GetGuiConfig().GetDocSettings().showImageType == 2 ? 1 : 0;
    for (int y = rect.top; y < rect.bottom; ++y)
        for (int x = rect.left; x < rect.right; ++x) {
            const uint16_t v = CNorvoDoc::GetPixelValue(image, CPoint(x, y), layer);
            if (v != 0) histogram_.Add(v);
        }
    // True means that an image was read, not that anything was counted: a rectangle of zeros gives
    // true with a total of 0, which AutoAdjust handles separately.
    return true;
}

void CNorvoFrame::ShowHistogram() {
    // The result is ignored on purpose of the flow: without an image the window still opens, with
    // an empty histogram. If the window is already open, its histogram is simply refilled.
    FillHistogram();
    histogram_.Smooth(100, 12, true);
    if (!histoView_) {
        // The window works on the frame's own histogram, so the frame must outlive it. The new
        // view reports itself through the second pointer, which is why histoView_ is tested again
        // after the window is opened.
        const HistoCreation creation{&histogram_, &histoView_};
        CHistoChildFrame::Open(GetMDIFrame(),
                               plat::FormatWString(L"Histogram: %s", GetWindowText().c_str()),
                               creation);
        // The histogram window's class icon.
        ui::IconPicture icon;
        if (histoView_ && ui::LoadIconPicture(kHistogramIconId, 16, icon))
            if (CFrameWnd* frame = histoView_->GetParentFrame()) frame->SetIcon(icon, 0);
    }
    // Still null when the window could not be created.
    if (!histoView_) return;
    if (auto* frame = dynamic_cast<CMDIChildWnd*>(histoView_->GetParentFrame())) {
        frame->ShowWindow(SW_SHOW);
        frame->MDIActivate();
    }
    // Repaints without erasing; an already open window needs this to show the new counts.
    histoView_->Invalidate(0);
}

// Sets the displayed intensity range from the histogram. Mode 0 takes the smallest and largest
// counted value, mode 1 two percentiles, and other modes keep the current range. In mode 0, values
// from 200 to 4000 give exactly that range.
bool CNorvoFrame::AutoAdjust() {
    if (!GetFrameDoc() || !FillHistogram()) return false;
    double lo = IntensityLo, hi = IntensityHi;
    const bool counted = histogram_.GetTotal() > 0;
    if (AutoAdjustMode == 0) {
        lo = counted ? histogram_.GetMin() : 0;
        hi = counted ? histogram_.GetMax() : 0;
    } else if (AutoAdjustMode == 1) {
        lo = histogram_.GetPercentileFromBottom(10.0);
        hi = histogram_.GetPercentileFromTop(90.0);
    }
    // A range needs two different ends. If all counted pixels have the value 300, or nothing was
    // counted, mode 0 gives lo == hi and the full range 0 to 65535 is set.
    if (hi > lo) {
        IntensityLo = lo;
        IntensityHi = hi;
    } else {
        IntensityLo = 0.0;
        IntensityHi = 65535.0;
    }
    Brightness = Contrast = 50.0;
    PropagateSettings();
    // Intensity, brightness and contrast are worked into the bitmap when it is rendered, so hint 2
    // is needed.
    if (CNorvoDoc* doc = GetFrameDoc()) doc->UpdateAllViews(nullptr, 2);
    AppShell* shell = ShellOf();
    const int state = shell && shell->GetMainFrame() ? shell->GetContrastPanelState() : -1;
    // The new range is already in effect here; false then only tells the caller that there is no
    // panel state.
    if (state < 0) return false;
    if (state == 1) shell->RefreshImagePanels();
    return true;
}

// ---- context menu and setup images --------------------------------------------------------

CMenu* CNorvoFrame::GetContextMenu() {
    // Loaded once and kept; after a failed load the next call tries again. The popup is the second
    // submenu, as positions count from 0.
    if (!menuLoaded_) menuLoaded_ = menu_.LoadMenu(kMenuId) != 0;
    return menuLoaded_ ? menu_.GetSubMenu(1) : nullptr;
}

void CNorvoFrame::OnContextMenu(POINT screen) {
    if (GetGuiConfig().GetUserLevel() < 3) return;
    CMenu* menu = GetContextMenu();
    if (!menu) return;
    // Done before each opening, because the current image and its setup images may have changed
    // since the last one.
    PrepareContextMenu(menu);
    menu->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, screen.x, screen.y, this);
}

void CNorvoFrame::PrepareContextMenu(CMenu* menu) {
    CNorvoDoc* doc = GetFrameDoc();
    if (!doc || !menu) return;
    // A picture that cannot be loaded is left out, and its item appears without one. The list is
    // loaded again only if it is still completely empty.
    if (menuPictures_.empty())
        for (auto [command, bitmap] : kMenuPictures) {
            auto picture = std::make_shared<CBitmap>();
            if (picture->LoadBitmap(bitmap)) menuPictures_.emplace_back(command, std::move(picture));
        }
    for (const auto& [command, picture] : menuPictures_)
        menu->SetMenuItemBitmaps(command, MF_BYCOMMAND, picture);
    // The popup is kept between openings, so the entries of the last time are removed first. Their
    // ids run without gaps from 1293, so the count alone is enough to find them.
    for (int i = 0; i < contextCount_; ++i)
        menu->RemoveMenu(kFirstSetupCommand + static_cast<UINT>(i), MF_BYCOMMAND);
    menu->AppendMenu(MF_STRING | MF_CHECKED, kFirstSetupCommand, ui::LoadStringRes(3028));
    // Counting starts at 1 because the plain image takes 1293; the first setup image therefore
    // gets 1294.
    contextCount_ = 1;
    const ImageInfo* current = doc->GetCurrentImage();
    if (!current) return;
    doc->SetViewCount(current->viewCount);
    // The new image may have fewer views than the last one, so an index beyond them falls back to
    // the first view before it is used below.
    if (m_viewIndex >= doc->GetViewCount()) m_viewIndex = 0;
    for (const SetupImage* setup :
         CNorvoDoc::GetSortedSetupImages(doc->GetImageData(m_viewIndex))) {
        const UINT id = kFirstSetupCommand + static_cast<UINT>(contextCount_);
        std::wstring text = L"too many Setup-Images!!!";
        // The last named entry has count 256 and id 1549, the end of the mapped range. Entries
        // after it show the warning text in place of a name.
        if (contextCount_ <= kMaxSetupEntries) {
            text = setup->name;
            if (!setup->text.empty()) text += L" : " + setup->text;
        }
        menu->AppendMenu(MF_STRING, id, text);
        if (setup->operatorIndex >= 0) {
            // One picture per item: the marked swatch shows the checked state.
            CBitmap* swatch = static_cast<UINT>(m_setupImageCommand) == id
                                      ? GetMarkedColorSwatch(setup->operatorIndex)
                                      : GetColorSwatch(setup->operatorIndex);
            if (swatch) menu->SetMenuItemBitmaps(id, MF_BYCOMMAND, Borrowed(swatch));
        }
        ++contextCount_;
    }
}

void CNorvoFrame::OnSetupImageCommand(UINT id) {
    CNorvoDoc* doc = GetFrameDoc();
    // Choosing the current entry again changes nothing, so the bitmap is not rendered anew for it.
    if (!doc || !GetContextMenu() || static_cast<UINT>(m_setupImageCommand) == id) return;
    // Icon and title follow the selection, so they are updated after the fields are set. For the
    // plain image the old index is kept and only the mode goes off; id 1296 gives index 2.
    auto select = [id](CNorvoFrame* frame) {
        frame->m_setupImageMode = id != kFirstSetupCommand;
        if (frame->m_setupImageMode) frame->m_setupImageIndex = static_cast<int>(id) - 1294;
        frame->m_setupImageCommand = static_cast<int>(id);
        frame->UpdateIcon();
        frame->UpdateTitle();
    };
    select(this);
    // With locked settings, the document's main frame and its other frames take the same
    // selection. This frame is skipped, as it was set above.
    if (doc->GetLockSettings()) {
        if (CNorvoFrame* main = doc->GetMainFrame(); main && main != this) select(main);
        for (CNorvoFrame* frame : doc->GetFrames())
            if (frame != this) select(frame);
    }
    // The selection decides which pixels are rendered, hence hint 2 for all views of the document.
    doc->UpdateAllViews(nullptr, 2);
}
