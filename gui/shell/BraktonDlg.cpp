#include "gui/shell/BraktonDlg.h"

#include "Base/Trace.h"
#include "gui/controls/GuiColors.h"
#include "gui/controls/ShellLook.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"
#include "tessaro/pipe/Processor.h"

namespace {

BatchPanelHost* g_batchHost = nullptr;
constexpr size_t kShiftLength = 50;

BraktonIfc* BatchProcessor() { return g_batchHost ? g_batchHost->GetProcessor() : nullptr; }

}  // namespace

void SetBatchPanelHost(BatchPanelHost* host) { g_batchHost = host; }
BatchPanelHost* GetBatchPanelHost() { return g_batchHost; }

CBraktonDlg::CBraktonDlg() = default;

CBraktonDlg::~CBraktonDlg() { StopWaitThread(); }

void CBraktonDlg::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = 483, t.cy = 80;
    const auto add = [&](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x,
                         int y, int cx, int cy) {
        t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
    };
    add(L"STATIC", IDC_STATUS, L"Static", SS_OWNERDRAW, 8, 8, 253, 66);
    add(L"BUTTON", IDC_PRODUCT1, L"", BS_OWNERDRAW, 265, 8, 64, 30);
    add(L"BUTTON", IDC_PRODUCT2, L"", BS_OWNERDRAW, 337, 8, 64, 30);
    add(L"BUTTON", IDC_PRODUCT3, L"", BS_OWNERDRAW, 409, 8, 64, 30);
    add(L"BUTTON", IDC_START, L"Start", BS_OWNERDRAW, 265, 50, 64, 24);
    add(L"BUTTON", IDC_ABORT, L"Abort", BS_OWNERDRAW, 337, 50, 64, 24);
    add(L"BUTTON", IDC_FINISH, L"Finish", BS_OWNERDRAW, 409, 50, 64, 24);
    add(L"STATIC", IDC_PRODUCT_LABEL, L"Product", SS_OWNERDRAW, 265, 11, 38, 8);
    add(L"COMBOBOX", IDC_PRODUCT_CHOICE, L"", 0, 310, 8, 163, 80);
    add(L"STATIC", IDC_SHIFT_LABEL, L"Shift", SS_OWNERDRAW, 265, 38, 38, 8);
    add(L"EDIT", IDC_SHIFT, L"", 0, 310, 34, 163, 17);
    add(L"STATIC", IDC_WARNING,
        L"WARNING: Images still coming in are ignored! Is configured delay too short?",
        SS_OWNERDRAW, 8, 62, 216, 12);
    ui::AppModule().AddDialog(IDD, t);
}

CNorvoButton& CBraktonDlg::Button(UINT id) {
    switch (id) {
    case IDC_PRODUCT1: return products_[0];
    case IDC_PRODUCT2: return products_[1];
    case IDC_PRODUCT3: return products_[2];
    case IDC_START: return start_;
    case IDC_ABORT: return abort_;
    default: return finish_;
    }
}

CWnd& CBraktonDlg::Control(UINT id) {
    switch (id) {
    case IDC_STATUS: return status_;
    case IDC_PRODUCT_LABEL: return productLabel_;
    case IDC_PRODUCT_CHOICE: return productChoice_;
    case IDC_SHIFT_LABEL: return shiftLabel_;
    case IDC_SHIFT: return shiftField_;
    case IDC_WARNING: return warning_;
    default: return Button(id);
    }
}

BOOL CBraktonDlg::CreateBar(CWnd* frame) {
    if (!ui::AppModule().FindDialog(IDD)) AddTemplate();
    if (!Create(frame, IDD, CBRS_TOP | CBRS_BORDER_BOTTOM, IDD)) return 0;
    status_.SubclassDlgItem(IDC_STATUS, this);
    for (UINT id : {IDC_PRODUCT1, IDC_PRODUCT2, IDC_PRODUCT3, IDC_START, IDC_ABORT, IDC_FINISH})
        Button(id).SubclassDlgItem(id, this);
    for (CNorvoButton& b : products_) {
        b.m_multiLine = true;
        b.SetFontSize(10);
    }
    status_.SetVerticalAlignment(CNorvoStatic::VAlign::Top);
    status_.SetBackColor(ColorRefOf(COLOR_BG_DARK));
    status_.SetFontSize(13);
    productLabel_.SubclassDlgItem(IDC_PRODUCT_LABEL, this);
    productChoice_.SubclassDlgItem(IDC_PRODUCT_CHOICE, this);
    shiftLabel_.SubclassDlgItem(IDC_SHIFT_LABEL, this);
    shiftField_.SubclassDlgItem(IDC_SHIFT, this);
    warning_.SubclassDlgItem(IDC_WARNING, this);
    warning_.SetForeColor(0xFFFF0000);
    for (UINT id : {IDC_PRODUCT_LABEL, IDC_PRODUCT_CHOICE, IDC_SHIFT_LABEL, IDC_SHIFT, IDC_WARNING})
        Control(id).ShowWindow(SW_HIDE);
    return 1;
}

void CBraktonDlg::ShowBatchPanel() {
    BraktonIfc* processor = BatchProcessor();
    if (!processor) return;
    // One wait thread at most, on the event of the processor shown now.
    if (waiting_ && event_ != processor->GetStateEvent()) StopWaitThread();
    event_ = processor->GetStateEvent();
    if (!waiting_ && event_) {
        stop_ = false;
        plat::EventObject* event = event_;
        const HWND bar = GetSafeHwnd();
        waiting_ = thread_.Create([this, event, bar]() -> uint32_t {
            while (!stop_.load()) {
                event->Wait();
                if (stop_.load()) break;
                ::PostMessage(bar, WM_BATCH_STATUS, 0, 0);
            }
            return 0;
        });
    }
    if (event_) event_->Set();
    ReadProducts();
    shiftField_.SetWindowText(processor->GetLastSelectedShift().substr(0, kShiftLength));
    ShowWindow(SW_SHOW);
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
    if (g_batchHost) g_batchHost->RearrangeActiveViews(true);
    SetTimer(kListTimer, 5000);
    UpdateCommandStates();
}

void CBraktonDlg::StopWaitThread() {
    if (!waiting_) return;
    stop_ = true;
    if (event_) event_->Set();
    thread_.Join();
    waiting_ = false;
    // A status message posted before the stop is dropped by the hidden bar.
}

void CBraktonDlg::HideBatchPanel() {
    StopWaitThread();
    KillTimer(kListTimer);
    if (g_batchHost) g_batchHost->EnableBatchModeSelector(true);
    ShowWindow(SW_HIDE);
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
    if (g_batchHost) g_batchHost->RearrangeActiveViews(false);
}

void CBraktonDlg::ReadProducts() {
    BraktonIfc* processor = BatchProcessor();
    productList_ = processor ? processor->GetProductNames() : std::vector<std::wstring>{};
    RefreshProductButtons();
}

std::wstring CBraktonDlg::ChosenProduct() {
    // The shown buttons are the first ones of the list, also while the bar is hidden.
    for (size_t k = 0; k < products_.size() && k < productList_.size(); ++k)
        if (products_[k].IsPressed()) return products_[k].GetWindowText();
    return {};
}

void CBraktonDlg::RefreshProductButtons() {
    const std::wstring chosen = ChosenProduct();
    const size_t n = productList_.size();
    for (size_t k = 0; k < products_.size(); ++k) {
        CNorvoButton& b = products_[k];
        if (k < n) {
            b.SetWindowText(productList_[k]);
            b.ShowWindow(SW_SHOW);
        } else {
            b.ShowWindow(SW_HIDE);
        }
    }
    bool latched = false;
    const auto latchBy = [&](const std::wstring& name) {
        for (size_t k = 0; k < products_.size(); ++k) {
            if (latched || k >= n || productList_[k] != name) continue;
            for (size_t j = 0; j < products_.size(); ++j) products_[j].SetPressed(j == k, true);
            latched = true;
        }
    };
    if (!chosen.empty()) latchBy(chosen);
    if (n == 1) {
        products_[0].SetPressed(true, true);
        latched = true;
    }
    BraktonIfc* processor = BatchProcessor();
    if (!latched && processor && !processor->GetLastSelectedProduct().empty())
        latchBy(processor->GetLastSelectedProduct());
    if (!latched)
        for (CNorvoButton& b : products_) b.SetPressed(false, true);
    UpdateCommandStates();
}

void CBraktonDlg::UpdateCommandStates() {
    BraktonIfc* processor = BatchProcessor();
    const bool waiting = processor && processor->IsIdle();
    const bool ended = processor && processor->IsStopped();
    for (CNorvoButton& b : products_) b.EnableWindow(waiting);
    start_.EnableWindow(waiting && !productList_.empty());
    finish_.EnableWindow(ended);
    abort_.EnableWindow(processor && !waiting && !ended);
}

void CBraktonDlg::OnChoice(UINT id) {
    for (CNorvoButton& b : products_) b.SetPressed(&b == &Button(id), true);
}

void CBraktonDlg::OnStart() {
    BraktonIfc* processor = BatchProcessor();
    if (!processor || !g_batchHost) return;
    plat::CriticalSection* lock = g_batchHost->GetCoreLock();
    if (lock) lock->Enter();
    if (processor->IsIdle()) {
        // A run of images still open ends before the batch begins.
        if (g_batchHost->ActiveRunHasImages()) g_batchHost->EndActiveRun();
        processor->StartBatch(ChosenProduct(), shiftField_.GetWindowText().substr(0, kShiftLength));
        g_batchHost->EnableBatchModeSelector(false);
    }
    if (lock) lock->Leave();
    UpdateCommandStates();
}

void CBraktonDlg::OnFinish() {
    BraktonIfc* processor = BatchProcessor();
    if (processor && processor->IsStopped()) {
        processor->FinishBatch();
        if (g_batchHost) g_batchHost->EnableBatchModeSelector(true);
    }
    if (g_batchHost) g_batchHost->EndActiveRun();
    UpdateCommandStates();
}

LRESULT CBraktonDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_BATCH_STATUS:
        if (!IsWindowVisible()) return 0;
        if (BraktonIfc* processor = BatchProcessor()) {
            status_.SetWindowText(processor->GetStatusText());
            status_.Invalidate();
        }
        UpdateCommandStates();
        return 0;
    case WM_TIMER:
        if (wParam == kListTimer) {
            ReadProducts();
            return 0;
        }
        break;
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_PRODUCT1:
        case IDC_PRODUCT2:
        case IDC_PRODUCT3: OnChoice(LOWORD(wParam)); return 0;
        case IDC_START: OnStart(); return 0;
        case IDC_FINISH: OnFinish(); return 0;
        case IDC_ABORT:
            if (BraktonIfc* processor = BatchProcessor()) processor->AbortBatch();
            UpdateCommandStates();
            return 0;
        default: break;
        }
        break;
    case WM_PAINT: {
        CPaintDC dc(this);
        CRect c;
        GetClientRect(&c);
        Gdiplus::Graphics g(&dc);
        Gdiplus::SolidBrush fill{Gdiplus::Color(COLOR_BG_MEDIUM)};
        g.FillRectangle(&fill, 0, 0, float(c.Width()), float(c.Height()));
        return 0;
    }
    default: break;
    }
    return CDialogBar::WindowProc(message, wParam, lParam);
}
