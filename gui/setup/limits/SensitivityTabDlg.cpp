#include "gui/setup/limits/SensitivityTabDlg.h"

#include <algorithm>

#include "gui/host/LaneDoc.h"
#include "gui/host/PanelShell.h"
#include "gui/host/CoreRecords.h"
#include "gui/controls/AccessItem.h"
#include "gui/controls/ControlNavigator.h"
#include "gui/controls/GuiColors.h"
#include "platform/sync/Sync.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/ProductInfo.h"
#include "tessaro/pipe/Processor.h"

namespace {

constexpr int kSensitivityRowPitch = SensitivityRow::kRowPitch;

LaneDoc* SensitivityDocument() {
    LaneDocs* docs = GetLaneDocs();
    return docs ? docs->GetActiveLaneDoc() : nullptr;
}

// The slider's range and position for the operator's sensitivity and resolution.
void PlaceSlider(CNorvoSlider& slider, const Operator& op) {
    const bool tenths = op.GetSensitivityResolution() == 1000;
    slider.SetMaximum(tenths ? 1000 : 100);
    slider.SetPos(int(tenths ? op.GetSensitivity() * 10 : op.GetSensitivity()));
}

}  // namespace

void CSensitivityTabDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_CHILD | WS_VSCROLL;
    t.x = 7, t.y = 56, t.cx = 156, t.cy = 315;
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CSensitivityTabDlg::Create(CWnd* parent) { return BuildFromTemplate(IDD, parent, true); }

BOOL CSensitivityTabDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    // The rows are made as the products need them, up to 256.
    SetScrollRange(SB_VERT, 0, 0, 0);
    ShowScrollBar(SB_VERT, 0);
    return 1;
}

CRect CSensitivityTabDlg::RowRect(int r) const {
    CRect client;
    GetClientRect(&client);
    const int top = 2 + kSensitivityRowPitch * r - offset_;
    return CRect(0, top, client.Width() - 16, top + SensitivityRow::kRowHeight);
}

SensitivityRow* CSensitivityTabDlg::GetRow(int r) {
    if (r < 0 || r >= kMaxRows) return nullptr;
    while (int(rows_.size()) <= r) {
        const int n = int(rows_.size());
        auto row = std::make_unique<SensitivityRow>();
        row->Create(L"Operator", RowRect(n), this,
                    UINT(SensitivityRow::kFirstId + SensitivityRow::kIdStep * n), n);
        row->HideAll();
        rows_.push_back(std::move(row));
    }
    return rows_[size_t(r)].get();
}

void CSensitivityTabDlg::MoveRows(int dy) {
    if (!dy) return;
    offset_ -= dy;
    for (auto& row : rows_)
        for (CWnd* w : std::initializer_list<CWnd*>{&row->m_label, &row->m_enable, &row->m_rejects,
                                                    &row->m_slider, &row->m_reset, &row->m_strip}) {
            CRect r;
            w->GetWindowRect(&r);
            ScreenToClient(&r);
            w->MoveWindow(r.left, r.top + dy, r.Width(), r.Height());
        }
    for (auto& row : rows_) row->m_rect.OffsetRect(0, dy);
}

void CSensitivityTabDlg::SetRowCount(int count) {
    if (count == rangeMax_ + 1) return;
    MoveRows(offset_);  // back to the top
    position_ = 0;
    rangeMax_ = std::max(count - 1, 0);
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    info.nMin = 0, info.nMax = rangeMax_, info.nPage = kPageRows, info.nPos = 0;
    SetScrollInfo(SB_VERT, &info, 1);
    barShown_ = count > kPageRows;
    ShowScrollBar(SB_VERT, barShown_ ? 1 : 0);
}

void CSensitivityTabDlg::UpdateAutoLearnButton() {
    CoreRecords* core = GetCoreRecords();
    LaneDoc* doc = SensitivityDocument();
    if (!core || !doc) return;
    bool wanted = false;
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        const ProductInfo* product = FindViewConfig(*core, doc->GetLaneIndex(),
                                                    doc->GetSetupIndex(), doc->GetViewIndex());
        if (!product) return;
        for (int i = 0; i < product->GetOperatorCount() && !wanted; ++i)
            if (const Operator* op = doc->GetOperator(i))
                wanted = op->IsEnabled() && op->GetAutoLearnMode() == 1;
    }
    if (CWnd* parent = GetParent())
        if (CWnd* button = parent->GetDlgItem(kAutoLearnButtonId))
            EnableWindowByAccess(button, wanted ? 1 : 0);
}

void CSensitivityTabDlg::RefreshRows(bool reload) {
    CoreRecords* core = GetCoreRecords();
    LaneDoc* doc = SensitivityDocument();
    if (!core || !doc) return;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const ProductInfo* product =
            FindViewConfig(*core, doc->GetLaneIndex(), doc->GetSetupIndex(), doc->GetViewIndex());
    if (!product) {
        if (CWnd* parent = GetParent())
            if (CWnd* button = parent->GetDlgItem(kAutoLearnButtonId)) button->EnableWindow(0);
        for (auto& row : rows_) row->HideAll();
        count_ = 0;
        builtFor_ = nullptr;
        SetRowCount(0);
        return;
    }
    const int count = std::min(product->GetOperatorCount(), kMaxRows);
    // Rows built for another view or product are built again.
    if (doc != builtFor_ || doc->GetProductId() != builtProduct_) reload = true;
    if (reload) {
        builtFor_ = doc;
        builtProduct_ = doc->GetProductId();
        for (auto& row : rows_) row->HideAll();
        count_ = count;
        for (int r = 0; r < count; ++r) {
            SensitivityRow* row = GetRow(r);
            if (!row) break;
            if (const wchar_t* name = product->GetOperatorName(uint32_t(r)))
                row->m_enable.SetWindowText(name);
            Operator* op = doc->GetOperator(r);
            if (!op) continue;
            PlaceSlider(row->m_slider, *op);
            row->m_enable.SetCheck(op->IsEnabled() ? 1 : 0, false);
            row->m_sliderVisible = op->IsSliderVisible();
            row->m_sliderLocked = row->m_sliderVisible && op->IsSliderReadOnly();
            if (row->m_sliderLocked)
                row->m_slider.EnableWindow(0);
            else if (row->m_sliderVisible)
                EnableWindowByAccess(&row->m_slider, op->IsEnabled() ? 1 : 0);
            else
                row->m_slider.ShowWindow(SW_HIDE);
            row->ApplyAccess();
            if (!row->m_sliderVisible) row->m_reset.ShowWindow(SW_HIDE);
            if (!op->IsEnabled()) row->m_reset.EnableWindow(0);
        }
        SetRowCount(count);
    }
    UpdateAutoLearnButton();
    if (GuiIfc* gui = doc->GetGuiProcessor())
        for (int r = 0; r < count_ && r < int(rows_.size()); ++r) {
            rows_[size_t(r)]->m_rejects.SetValue(gui->GetOperatorRejects(r));
            rows_[size_t(r)]->m_rejects.Invalidate(0);
        }
}

void CSensitivityTabDlg::RepushShownImage() {
    LaneDoc* doc = SensitivityDocument();
    if (!doc) return;
    GuiIfc* gui = doc->GetGuiProcessor();
    if (ImageInfo* shown = doc->GetCurrentImage(); gui && shown) gui->ReprocessImage(shown);
}

void CSensitivityTabDlg::OnSliderChanged(CWnd* slider) {
    CoreRecords* core = GetCoreRecords();
    LaneDoc* doc = SensitivityDocument();
    auto* s = dynamic_cast<CNorvoSlider*>(slider);
    if (!core || !doc || !s) return;
    plat::CriticalSectionLock guard(core->GetCoreLock());
    const int row = (s->GetDlgCtrlID() - SensitivityRow::kFirstId) / SensitivityRow::kIdStep;
    Operator* op = row >= 0 && row < count_ ? doc->GetOperator(row) : nullptr;
    if (!op) return;
    const int pos = s->GetPos();
    op->SetSensitivity(op->GetSensitivityResolution() == 1000 ? pos / 10.0 : double(pos));
    RepushShownImage();
}

void CSensitivityTabDlg::OnRowCommand(UINT id) {
    CoreRecords* core = GetCoreRecords();
    LaneDoc* doc = SensitivityDocument();
    if (!core || !doc) return;
    const int index = int(id) - SensitivityRow::kFirstId;
    const int r = index / SensitivityRow::kIdStep, part = index % SensitivityRow::kIdStep;
    if (r < 0 || r >= count_ || r >= int(rows_.size())) return;
    SensitivityRow& row = *rows_[size_t(r)];
    {
        plat::CriticalSectionLock guard(core->GetCoreLock());
        Operator* op = doc->GetOperator(r);
        if (!op) return;
        if (part == 0) {
            if (row.m_enable.GetCheck()) {
                op->SetEnabled(false);
                row.ShowDisabled();
            } else {
                op->SetEnabled(true);
                row.ShowEnabled();
            }
            RepushShownImage();
        } else if (part == 4) {
            op->ResetSensitivity();
            PlaceSlider(row.m_slider, *op);
            return;
        } else {
            return;
        }
    }
    UpdateAutoLearnButton();
}

void CSensitivityTabDlg::OnVScroll(int request, int thumb) {
    const int p = position_, n = count_;
    int d = 0, next = p;  // d > 0 moves the content down, in rows
    switch (request) {
    case SB_LINEUP:
        if (p > 0) d = 1, next = p - 1;
        break;
    case SB_LINEDOWN:
        if (p < n - kPageRows) d = -1, next = p + 1;
        break;
    case SB_PAGEUP:
        if (p >= kPageRows)
            d = kPageRows, next = p - kPageRows;
        else if (p > 0)
            d = p, next = 0;
        break;
    case SB_PAGEDOWN:
        if (p < n - 2 * kPageRows)
            d = -kPageRows, next = p + kPageRows;
        else if (p < n - kPageRows)
            d = -(n - kPageRows - p), next = n - kPageRows;
        break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
        next = std::clamp(thumb, 0, std::max(n - kPageRows, 0));
        d = p - next;
        break;
    default: return;
    }
    MoveRows(d * kSensitivityRowPitch);
    position_ = next;
    SetScrollPos(SB_VERT, position_, 1);
}

void CSensitivityTabDlg::OnOK() {
    CWnd* focus = CWnd::GetFocus();
    for (auto& row : rows_)
        if (focus == &row->m_enable) OnRowCommand(UINT(row->m_enable.GetDlgCtrlID()));
}

void CSensitivityTabDlg::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    dc.FillSolidRect(&r, ColorRefOf(GuiColorLight));
}

LRESULT CSensitivityTabDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW: {
        const LRESULT r = CDialog::WindowProc(message, wParam, lParam);
        if (wParam) RefreshRows(true);
        return r;
    }
    case WM_SLIDER_VALUE: OnSliderChanged(reinterpret_cast<CWnd*>(lParam)); return 0;
    case WM_VSCROLL: OnVScroll(LOWORD(wParam), short(HIWORD(wParam))); return 0;
    case WM_COMMAND: {
        const UINT id = LOWORD(wParam);
        if (id >= UINT(SensitivityRow::kFirstId) &&
            id < UINT(SensitivityRow::kFirstId + SensitivityRow::kIdStep * kMaxRows)) {
            OnRowCommand(id);
            return 0;
        }
        break;
    }
    default: break;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
