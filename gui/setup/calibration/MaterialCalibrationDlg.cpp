#include "gui/setup/calibration/MaterialCalibrationDlg.h"

#include "gui/controls/AccessItem.h"
#include "gui/host/CoreRuns.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {
constexpr COLORREF kWedgePassesFill = RGB(22, 46, 82);
}  // namespace

MaterialCalibrationDlg::MaterialCalibrationDlg(CWnd* parent) : CDialog(IDD, parent) {}

void MaterialCalibrationDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 300, t.cy = 151;
    auto item = [&t](const wchar_t* cls, UINT id, const wchar_t* text, DWORD style, int x, int y,
                     int cx, int cy) {
        t.items.push_back({cls, id, text, style, 0, x, y, cx, cy});
    };
    item(L"STATIC", IDC_INSTRUCTION,
         L"Please feed in the Material Calibration Wedge at least 15 times.", SS_OWNERDRAW, 10, 10,
         280, 30);
    item(L"STATIC", IDC_PASSES_LABEL, L"Number of passes:", SS_OWNERDRAW, 10, 50, 119, 20);
    item(L"STATIC", IDC_PASSES, L"0", SS_OWNERDRAW, 150, 50, 140, 20);
    item(L"STATIC", IDC_RESULT, L"Result", SS_OWNERDRAW, 10, 80, 280, 30);
    item(L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 180, 127, 50, 14);
    item(L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 240, 127, 50, 14);
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t MaterialCalibrationDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL MaterialCalibrationDlg::OnInitDialog() {
    title_ = ui::LoadStringRes(6102);
    CDialog::OnInitDialog();
    instruction_.SubclassDlgItem(IDC_INSTRUCTION, this);
    label_.SubclassDlgItem(IDC_PASSES_LABEL, this);
    passes_.SubclassDlgItem(IDC_PASSES, this);
    result_.SubclassDlgItem(IDC_RESULT, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    passes_.SetInt(shown_);
    if (CoreRuns* core = GetCoreRuns()) core->StartMaterialCalibration();
    EnableWindowByAccess(&ok_, false);
    SetTimer(kPassTimer, kPassMs);
    return 1;
}

int MaterialCalibrationDlg::ReadPasses() {
    CoreRuns* core = GetCoreRuns();
    return core ? core->GetMaterialCalibrationPasses() : 0;
}

void MaterialCalibrationDlg::OnPassTimer() {
    const int passes = ReadPasses();
    if (passes >= kMinimumPasses) EnableWindowByAccess(&ok_, true);
    if (passes == shown_) return;
    shown_ = passes;
    passes_.SetBackColor(kWedgePassesFill);
    passes_.SetInt(shown_);
    passes_.Invalidate();
}

void MaterialCalibrationDlg::End(bool apply) {
    KillTimer(kPassTimer);
    if (CoreRuns* core = GetCoreRuns()) {
        ui::WaitCursor wait;
        core->EndMaterialCalibration(apply);
    }
    EndDialog(apply ? IDOK : IDCANCEL);
}

void MaterialCalibrationDlg::OnOK() {
    if (!ok_.IsWindowEnabled()) return;
    End(true);
}

void MaterialCalibrationDlg::OnCancel() { End(false); }

void MaterialCalibrationDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT MaterialCalibrationDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kPassTimer) {
        OnPassTimer();
        return 0;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_OK: OnOK(); return 0;
        case IDC_CANCEL: OnCancel(); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
