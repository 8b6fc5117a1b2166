#include "gui/app/DocRegistry.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Base/Trace.h"
#include "gui/app/AppShell.h"
#include "gui/host/GuiCore.h"
#include "gui/app/NorvoDoc.h"
#include "gui/app/NorvoFrame.h"
#include "gui/app/NorvoView.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/services/Repository.h"
#include "gui/services/ShiftList.h"
#include "platform/text/Text.h"
#include "platform/ui/DocView.h"
#include "tessaro/core/config/LaneInfo.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/core/config/SetupInfo.h"
#include "tessaro/core/config/TessaroInfo.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

CNorvoAppDocs* g_appDocs = nullptr;

constexpr double kGolden = 0.618034;
constexpr double kMargin = 5;
constexpr UINT kDocTemplateId = 3011;
constexpr int kUserLevelEvent = 3;

// The installation's UUID text as four 32-bit words (hex digits in order; others skipped).
void UuidWords(const std::wstring& text, uint32_t words[4]) {
    TraceUuid::Parse(text.c_str()).ToWords(words);
}


}  // namespace

int AppShell::ShowMessageBox(const std::wstring& caption, const std::wstring& text, UINT buttons) {
    // The button sets are the platform's MB_ values.
    return CNorvoMsgBox::Show(caption, text, int(buttons & 0xF), GetMainFrame());
}

CNorvoAppDocs* GetAppDocs() { return g_appDocs; }

CNorvoAppDocs::CNorvoAppDocs()
    : template_(std::make_unique<CDocTemplate>(
              kDocTemplateId, [] { return std::make_unique<CNorvoDoc>(); },
              [] { return std::make_unique<CNorvoFrame>(); },
              [] { return std::make_unique<CNorvoView>(); })) {
    g_appDocs = this;
    SetLaneDocs(this);
}

CNorvoAppDocs::~CNorvoAppDocs() {
    RemoveAllDocs();
    template_.reset();
    if (g_appDocs == this) g_appDocs = nullptr;
    if (GetLaneDocs() == this) SetLaneDocs(nullptr);
}

// ---- core accessors ---------------------------------------------------------------------

int CNorvoAppDocs::GetLaneCount() {
    GuiCore* core = GetGuiCore();
    if (!core) return 0;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    plat::CriticalSectionLock tree(core->GetSystemRecord().GetTreeLock());
    return static_cast<int>(core->GetSystemRecord().GetLanes().size());
}

const LaneInfo* CNorvoAppDocs::GetLaneConfig(int lane) {
    GuiCore* core = GetGuiCore();
    return core ? FindLaneConfig(*core, lane) : nullptr;
}

int CNorvoAppDocs::GetSetupCount(int lane) {
    GuiCore* core = GetGuiCore();
    if (!core) return 0;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    plat::CriticalSectionLock tree(core->GetSystemRecord().GetTreeLock());
    const LaneInfo* info = FindLaneConfig(*core, lane);
    return info ? static_cast<int>(info->GetSetups().size()) : 0;
}

const SetupInfo* CNorvoAppDocs::GetSetupConfig(int lane, int setup) {
    GuiCore* core = GetGuiCore();
    return core ? FindSetupConfig(*core, lane, setup) : nullptr;
}

int CNorvoAppDocs::GetViewCount(int lane, int setup) {
    GuiCore* core = GetGuiCore();
    if (!core) return 0;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    plat::CriticalSectionLock tree(core->GetSystemRecord().GetTreeLock());
    const SetupInfo* info = FindSetupConfig(*core, lane, setup);
    return info ? static_cast<int>(info->GetProducts().size()) : 0;
}

const ProductInfo* CNorvoAppDocs::GetViewConfig(int lane, int setup, int view) {
    GuiCore* core = GetGuiCore();
    return core ? FindViewConfig(*core, lane, setup, view) : nullptr;
}

// ---- registry ---------------------------------------------------------------------------

CNorvoDoc* CNorvoAppDocs::CreateDoc(int lane, int setup, int view, int slot) {
    auto* doc = dynamic_cast<CNorvoDoc*>(template_->CreateNewDocument());
    if (!doc) return nullptr;
    doc->InitializeDoc(lane, setup, view, slot, slot, false);
    docs_.push_back(doc);
    active_ = 0;
    CMDIFrameWnd* main = shell_ ? shell_->GetMainFrame() : nullptr;
    auto* frame = main ? dynamic_cast<CNorvoFrame*>(template_->CreateNewFrame(doc, main)) : nullptr;
    if (!frame) return doc;
    doc->SetMainFrame(frame);
    if (GetGuiConfig().GetUserLevel() >= 3) {
        frame->InitialUpdateFrame(doc, 0);
        frame->PropagateSettings();
    } else {
        frame->InitialUpdateFrame(doc, 1);
        doc->SetLaidOutForTouch(true);
        frame->PropagateSettings();
        frame->SetDesktopMode(false);
    }
    return doc;
}

void CNorvoAppDocs::InitDocuments() {
    if (shell_) shell_->SetWaitCursor(true);
    if (GuiCore* core = GetGuiCore()) {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        plat::CriticalSectionLock tree(core->GetSystemRecord().GetTreeLock());
        const std::vector<LaneInfo*>& lanes = core->GetSystemRecord().GetLanes();
        int slot = 0;
        for (int lane = 0; lane < static_cast<int>(lanes.size()); ++lane) {
            const int laneId = lanes[lane]->GetUniqueID();
            const int setup = lanes[lane]->GetCurrentSetup();
            const SetupInfo* setupInfo = FindSetupConfig(*core, lane, setup);
            if (!setupInfo) continue;
            const int setupId = setupInfo->GetUniqueID();
            const std::vector<ProductInfo*>& products = setupInfo->GetProducts();
            for (int view = 0; view < static_cast<int>(products.size()); ++view) {
                const int productId = products[view]->GetUniqueID();
                if (!core->GetGuiProcessor(lane, view)) continue;
                if (CNorvoDoc* doc = FindDocByIds(laneId, setupId, productId))
                    doc->InitializeDoc(lane, setup, view, slot, slot, true);
                else
                    CreateDoc(lane, setup, view, slot);
                ++slot;
            }
        }
    }
    active_ = 0;
    const bool touch = GetGuiConfig().GetUserLevel() < 3;
    for (size_t i = 0; i < docs_.size(); ++i) {
        docs_[i]->SetPosition(static_cast<int>(i));
        if (touch) {
            docs_[i]->DestroyExtraFrames();
            ArrangeDocFramesTouch(docs_[i]);
        }
    }
    if (shell_) shell_->SetDesktopMessage(docs_.empty() ? L"No Products configured" : L"");
    RefreshMainTab();
    if (shell_) shell_->SetWaitCursor(false);
}

void CNorvoAppDocs::ReinitLaneDocs(int lane) {
    GuiCore* core = GetGuiCore();
    if (!core) return;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const LaneInfo* info = FindLaneConfig(*core, lane);
    if (!info) return;
    const int setup = info->GetCurrentSetup();
    const int views = GetViewCount(lane, setup);
    for (int view = 0; view < views; ++view)
        if (CNorvoDoc* doc = FindDocForView(lane, setup, view)) {
            doc->SetActive(false);
            doc->SaveRunStatistics();
        }
}

CNorvoDoc* CNorvoAppDocs::FindDocForView(int lane, int setup, int view) const {
    for (CNorvoDoc* doc : docs_)
        if (doc->GetLaneIndex() == lane && doc->GetSetupIndex() == setup &&
            doc->GetViewIndex() == view)
            return doc;
    return nullptr;
}

CNorvoDoc* CNorvoAppDocs::FindDocByIds(int laneId, int setupId, int productId) const {
    for (CNorvoDoc* doc : docs_)
        if (doc->GetLaneId() == laneId && doc->GetSetupId() == setupId &&
            doc->GetProductId() == productId)
            return doc;
    return nullptr;
}

CNorvoDoc* CNorvoAppDocs::FindDocForProcessor(GuiIfc* processor) const {
    GuiCore* core = GetGuiCore();
    if (!processor || !core) return nullptr;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    for (CNorvoDoc* doc : docs_)
        if (doc->GetGuiProcessor() == processor) return doc;
    return nullptr;
}

int CNorvoAppDocs::IndexOf(const CNorvoDoc* doc) const {
    const auto it = std::find(docs_.begin(), docs_.end(), doc);
    return it == docs_.end() ? -1 : static_cast<int>(it - docs_.begin());
}

bool CNorvoAppDocs::IsRegistered(const CNorvoDoc* doc) const { return doc && IndexOf(doc) >= 0; }

bool CNorvoAppDocs::IsOpenLaneDoc(const LaneDoc* doc) const {
    return doc && std::any_of(docs_.begin(), docs_.end(), [doc](const CNorvoDoc* d) {
               return static_cast<const LaneDoc*>(d) == doc;
           });
}

LaneDoc* CNorvoAppDocs::GetActiveLaneDoc() const { return GetActiveDoc(); }

LaneDoc* CNorvoAppDocs::FindLaneDocForView(int lane, int setup, int view) const {
    return FindDocForView(lane, setup, view);
}

CNorvoDoc* CNorvoAppDocs::GetActiveDoc() const {
    return active_ >= 0 && static_cast<size_t>(active_) < docs_.size() ? docs_[active_] : nullptr;
}

LaneDoc* CNorvoAppDocs::FindLaneDocByIds(int laneId, int setupId, int productId) const {
    return FindDocByIds(laneId, setupId, productId);
}

FrameDisplay* CNorvoAppDocs::GetActiveFrameDisplay() const { return GetActiveFrame(); }

CNorvoFrame* CNorvoAppDocs::GetActiveFrame() const {
    CNorvoDoc* doc = GetActiveDoc();
    return doc ? doc->GetMainFrame() : nullptr;
}

bool CNorvoAppDocs::SetActiveDoc(CNorvoDoc* doc) {
    const int index = IndexOf(doc);
    if (docs_.empty() || !doc || index < 0) {
        active_ = -1;
        return false;
    }
    active_ = index;
    if (doc->GetPosition() != 0) {
        for (CNorvoDoc* other : docs_)
            if (other->GetPosition() == 0) {
                other->SetPosition(doc->GetPosition());
                break;
            }
        doc->SetPosition(0);
    }
    RefreshMainTab();
    return true;
}

void CNorvoAppDocs::SwapDocs(CNorvoDoc* active, CNorvoDoc* other) {
    if (docs_.size() < 2 || !active || !other) return;
    const int activeSlot = active->GetPosition(), otherSlot = other->GetPosition();
    if (GetGuiConfig().GetUserLevel() >= 3) {
        active->SetPosition(otherSlot);
        other->SetPosition(activeSlot);
        if (CNorvoFrame* frame = other->GetMainFrame(); frame && frame->IsWindowVisible())
            frame->MDIActivate();
    } else {
        active->MoveToPosition(otherSlot);
        other->MoveToPosition(activeSlot);
    }
    SetActiveDoc(other);
}

void CNorvoAppDocs::SelectNextDoc() {
    CNorvoDoc* active = GetActiveDoc();
    if (!active) return;
    const int target = active_ + 1 >= static_cast<int>(docs_.size()) ? 0 : active_ + 1;
    SwapDocs(active, docs_[target]);
    active_ = target;
}

void CNorvoAppDocs::SelectPreviousDoc() {
    CNorvoDoc* active = GetActiveDoc();
    if (!active) return;
    const int target = active_ == 0 ? static_cast<int>(docs_.size()) - 1 : active_ - 1;
    SwapDocs(active, docs_[target]);
    active_ = target;
}

void CNorvoAppDocs::OnDocClicked(CNorvoDoc* doc) {
    CNorvoDoc* active = GetActiveDoc();
    if (IsRegistered(doc) && active && active != doc) SwapDocs(active, doc);
    RefreshMainTab();
}

void CNorvoAppDocs::RemoveDoc(CNorvoDoc* doc) {
    const int index = IndexOf(doc);
    if (index < 0) return;
    docs_.erase(docs_.begin() + index);
    if (index < active_) --active_;
    if (active_ >= static_cast<int>(docs_.size())) active_ = static_cast<int>(docs_.size()) - 1;
    doc->StopFetchThread();
    doc->DestroyExtraFrames();
    template_->RemoveDocument(doc);
}

void CNorvoAppDocs::RemoveAllDocs() {
    while (!docs_.empty()) RemoveDoc(docs_.back());
    active_ = -1;
}

void CNorvoAppDocs::SetShowJustRejectImages(bool on) {
    GetGuiConfig().SetShowJustRejectImages(on);
    for (CNorvoDoc* doc : docs_) doc->Refresh(false);
}

void CNorvoAppDocs::EndValidationAll(bool automatic) {
    // Only lanes in validation: the journal must not report an end that did not happen.
    const std::vector<CNorvoDoc*> docs = docs_;
    for (CNorvoDoc* doc : docs)
        if (CNorvoDoc::IsLive(doc) && doc->IsValidation())
            doc->SetValidation(false, automatic, false, L"");
}

bool CNorvoAppDocs::IsAnyValidationActive() const {
    return std::any_of(docs_.begin(), docs_.end(),
                       [](const CNorvoDoc* doc) { return doc->IsValidation(); });
}

void CNorvoAppDocs::UpdateAllDocViews(LPARAM hint) {
    for (CNorvoDoc* doc : docs_) doc->UpdateAllViews(nullptr, hint);
}

void CNorvoAppDocs::RefreshMainTab() {
    if (shell_) shell_->RefreshMainTab();
}

// ---- user level and setup ---------------------------------------------------------------

void CNorvoAppDocs::ApplyUserLevel(int level, bool autoLogoff) {
    CGuiConfig& config = GetGuiConfig();
    if (shell_ && shell_->IsHelpFrameVisible()) shell_->HideHelpFrame();
    const int old = config.GetUserLevel();
    // A switch closes the statistics frames; below level 3 their image frames come back.
    for (CNorvoDoc* doc : docs_)
        if (doc->HasStatisticFrame()) doc->ShowStatisticFrame(false);
    config.SetUserLevel(level);
    if (level > 2) {
        if (shell_) {
            shell_->ShowToolBar(false);
            shell_->ShowLogWindow(true);
            shell_->RemoveKeyboardHook();
        }
        for (size_t n = 0; n < docs_.size(); ++n) {
            CNorvoDoc* doc = docs_[n];
            doc->DestroyExtraFrames();
            doc->SetLaidOutForTouch(false);
            if (CNorvoFrame* frame = doc->GetMainFrame()) {
                frame->ShowWindow(SW_HIDE);
                frame->SetDesktopMode(true);
                const int offset = 30 * static_cast<int>(n);
                frame->SetWindowPos(nullptr, offset, offset, 400, 400,
                                    SWP_NOZORDER | SWP_NOACTIVATE);
            }
        }
    } else {
        if (shell_) {
            shell_->ShowToolBar(true);
            shell_->ShowLogWindow(false);
            shell_->RecalcLayout();
            shell_->SetCursorPos(1024, 0);
            shell_->InstallKeyboardHook();
        }
        for (CNorvoDoc* doc : docs_) {
            doc->DestroyExtraFrames();
            ArrangeDocFramesTouch(doc);
        }
    }
    if (shell_) shell_->RecalcLayout();
    UpdateAllDocViews(2);
    if (GuiCore* core = GetGuiCore()) core->SetLanesImageMode(level == 2 ? 1 : level == 3 ? 2 : 0);
    if (level == old) return;

    const int timeout = config.GetDocSettings().autoLogoffTimeout;
    std::wstring text = plat::FormatWString(L"Switched to user level '%s'",
                                            config.GetUserLevelName(level).c_str());
    if (autoLogoff)
        text = plat::FormatWString(L"Auto-Logoff: %s after %d min of inactivity", text.c_str(),
                                   timeout);
    if (Repository* repository = Repository::GetInstance()) repository->AddEvent(text);
    if (TraceFeed* feed = TraceFeed::GetInstance()) {
        uint32_t uuid[4];
        UuidWords(config.GetDocSettings().uuid, uuid);
        feed->SendEvent(kUserLevelEvent, text, uuid, old, level, timeout, 0, 0.0);
    }
    TraceTextW(text.c_str());
}

bool CNorvoAppDocs::SwitchSetup(int lane, int setup, bool fromPanel) {
    GuiCore* core = GetGuiCore();
    if (!core) return false;
    if (shell_) shell_->LeavePhysicalValueSetupPanel();
    ReinitLaneDocs(lane);
    return fromPanel ? core->SwitchLaneSetupFromPanel(lane, setup)
                     : core->SwitchLaneSetup(lane, setup);
}

// ---- services ---------------------------------------------------------------------------

void CNorvoAppDocs::StartAcquisition() {
    GuiCore* core = GetGuiCore();
    if (!core) return;
    core->SetLanesHoldFlag(true);
    UpdateAllDocViews(1);
}

void CNorvoAppDocs::StopAcquisition() {
    GuiCore* core = GetGuiCore();
    if (!core) return;
    core->SetLanesHoldFlag(false);
    UpdateAllDocViews(1);
}

bool CNorvoAppDocs::IsAcquisitionRunning() {
    GuiCore* core = GetGuiCore();
    return core && core->IsAcquisitionRunning();
}

void CNorvoAppDocs::SetEditMode(bool on) {
    editMode_ = on;
    if (!on) ResumeShifts();
}

void CNorvoAppDocs::ResumeShifts() {
    if (shifts_) shifts_->SetChecking(true);
}

int CNorvoAppDocs::EndShiftRuns(int lane, int setup, int64_t shiftBegin, int64_t shiftEnd,
                                bool print) {
    if (lane < 0 || setup < 0) return 0;
    int printed = 0;
    const int views = GetViewCount(lane, setup);
    for (int view = 0; view < views; ++view) {
        CNorvoDoc* doc = FindDocForView(lane, setup, view);
        if (!doc) continue;
        doc->EndProductRun(false);
        if (!print || !IsRegistered(doc)) continue;
        doc->PrintReport(true, true, shiftBegin, shiftEnd);
        ++printed;
    }
    return printed;
}

bool CNorvoAppDocs::ConfirmShiftsDisabled() {
    if (GetGuiConfig().GetDocSettings().productSwitchMode != 1 || !shifts_ || !shifts_->IsChecking())
        return true;
    const std::wstring text =
            L"During this Action Shifts will be disabled. Do you want to proceed?";
    const int answer = shell_ ? shell_->ShowMessageBox(L"", text, MB_YESNO)
                              : ::MessageBox(nullptr, text, L"", MB_YESNO);
    if (answer != IDYES) return false;
    shifts_->SetChecking(false);
    return true;
}

RectF CNorvoAppDocs::GetLaneViewRect(int slot, int count) const {
    const CRect area = shell_ ? shell_->GetViewArea() : CRect();
    return GetLaneViewRect(slot, count, area.Width(), area.Height());
}

RectF CNorvoAppDocs::GetLaneViewRect(int slot, int count, double width, double height) {
    if (count <= 1) return {kMargin, kMargin, width - 2 * kMargin, height - 2 * kMargin};
    if (slot <= 0) return {kMargin, kMargin, width - 2 * kMargin, kGolden * height};
    const int n = count - 1;
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
    int rows = static_cast<int>(std::floor(std::sqrt(static_cast<double>(n))));
    while (columns * rows < n) ++rows;
    const int k = slot - 1;
    const int column = k % columns, row = k / columns;
    const double w = (width - (columns + 1) * kMargin) / columns;
    const double h = (height - kGolden * height - rows * kMargin - 10) / rows;
    return {(column + 1) * kMargin + column * w, (row + 2) * kMargin + kGolden * height + row * h,
            w, h};
}

RectF CNorvoAppDocs::SplitViewRect(const RectF& rect, int index, int parts) {
    RectF r = rect;
    switch (parts) {
    case 2:
    case 3:
        r.width = parts == 2 ? rect.width * 0.5 + 0.5 : rect.width / 3 + 0.5;
        r.x = rect.x + (r.width - 1) * index;
        break;
    case 4: {
        r.width = rect.width * 0.5 + 0.5;
        r.height = rect.height * 0.5 + 0.5;
        const int i = index >= 0 && index <= 3 ? index : 0;
        r.x = rect.x + (r.width - 1) * (i % 2);
        r.y = rect.y + (r.height - 1) * (i / 2);
        break;
    }
    default: break;
    }
    return r;
}

void CNorvoAppDocs::ArrangeDocFramesTouch(CNorvoDoc* doc) {
    if (!doc) return;
    CNorvoFrame* last = doc->GetMainFrame();
    if (last) {
        last->m_crossSectionsShown = false;
        last->m_rulersShown = false;
        last->ShowWindow(SW_HIDE);
        last->SetDesktopMode(false);
        last->ShowWindow(SW_SHOW);
    }
    for (int i = 1; i < doc->GetViewCount(); ++i) {
        CNorvoFrame* frame = doc->OpenNextFrame();
        if (!frame) break;
        frame->SetDesktopMode(false);
        frame->SelectView(i);
        last = frame;
    }
    doc->SetLaidOutForTouch(true);
    if (last) last->PropagateSettings();
    doc->MoveToPosition(doc->GetPosition());
}

CRect& CNorvoAppDocs::CenterRectInMainWindow(CRect& rect) const {
    CMDIFrameWnd* main = shell_ ? shell_->GetMainFrame() : nullptr;
    CWnd* client = main ? main->GetClient() : nullptr;
    if (!client) return rect;
    CRect screen;
    client->GetWindowRect(&screen);
    const int w = rect.Width(), h = rect.Height();
    const int left = screen.left + (screen.Width() - w) / 2;
    const int top = std::max(screen.top + (screen.Height() - h) / 2, 10);
    rect = CRect(left, top, left + w, top + h);
    return rect;
}
