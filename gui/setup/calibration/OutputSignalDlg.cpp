#include "gui/setup/calibration/OutputSignalDlg.h"

#include <utility>

#include "Base/Trace.h"
#include "gui/controls/AccessItem.h"
#include "gui/host/MachineHost.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {
constexpr int kCustomOutputBottomGap = 48;  // pixels above the main window's bottom
}  // namespace

OutputSignalDlg::OutputSignalDlg(std::wstring message, int output, int duration, CWnd* parent)
    : CDialog(IDD, parent), message_(std::move(message)),
      output_(output >= 0 && output <= 3 ? output : 0), duration_(duration) {}

OutputSignalDlg::~OutputSignalDlg() {
    if (on_) Switch(false);
}

const wchar_t* OutputSignalDlg::OutputName(int output) {
    static constexpr const wchar_t* kNames[] = {L"X27", L"X31", L"X34", L"X36"};
    return kNames[output >= 0 && output <= 3 ? output : 0];
}

void OutputSignalDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 285, t.cy = 137;
    t.items = {
            {L"STATIC", IDC_MESSAGE, L"", SS_OWNERDRAW, 0, 7, 7, 271, 43},
            {L"STATIC", IDC_DURATION_LABEL, L"Duration", SS_OWNERDRAW, 0, 7, 68, 111, 15},
            {L"EDIT", IDC_DURATION, L"", 0, 0, 123, 65, 52, 19},
            {L"STATIC", IDC_SECONDS, L"Seconds", SS_OWNERDRAW, 0, 183, 68, 87, 14},
            {L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 0, 208, 110, 70, 20},
            {L"BUTTON", IDC_CANCEL, L"Cancel", BS_OWNERDRAW, 0, 122, 110, 70, 20},
    };
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t OutputSignalDlg::DoModal() {
    AddTemplate();
    const intptr_t result = CDialog::DoModal();
    if (on_) Switch(false);
    return result;
}

BOOL OutputSignalDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    messageText_.SubclassDlgItem(IDC_MESSAGE, this);
    label_.SubclassDlgItem(IDC_DURATION_LABEL, this);
    edit_.SubclassDlgItem(IDC_DURATION, this);
    seconds_.SubclassDlgItem(IDC_SECONDS, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    cancel_.SubclassDlgItem(IDC_CANCEL, this);
    CRect r, area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    GetWindowRect(&r);
    if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd() && main != this)
        main->GetWindowRect(&area);
    MoveWindow(area.left + (area.Width() - r.Width()) / 2,
               area.bottom - kCustomOutputBottomGap - r.Height(), r.Width(), r.Height());
    messageText_.SetWindowText(message_);
    edit_.SetInputMode(CNorvoEdit::kWhole);
    edit_.SetInt(duration_);
    edit_.SetFollowUp(&ok_);
    label_.SetWindowText(std::wstring(L"Enable ") + OutputName(output_) + L" for");
    msLeft_ = 0;
    SetTimer(kCountTimer, kCountMs);
    return 1;
}

void OutputSignalDlg::Switch(bool on) {
    MachineIo* io = GetMachineIo();
    on_ = on;
    if (!io || !io->SwitchReservedOutput(output_ + 1, on)) return;
    TraceFormat(L"Custom Output Signal %s %s", OutputName(output_), on ? L"on" : L"off");
}

void OutputSignalDlg::Start() {
    if (on_) return;
    int seconds = 0;
    if (!edit_.GetInt(seconds)) return;  // empty
    duration_ = seconds;
    msLeft_ = seconds > 0 && seconds <= 86400 ? seconds * 1000 : 0;
    if (msLeft_ <= 0) return;
    edit_.EnableWindow(0);
    ok_.EnableWindow(0);
    Switch(true);
}

void OutputSignalDlg::OnCountTick() {
    if (msLeft_ <= 0) return;
    msLeft_ -= int(kCountMs);
    edit_.SetInt(msLeft_ > 0 ? msLeft_ / 1000 : 0);
    if (msLeft_ > 0) return;
    msLeft_ = 0;
    Switch(false);
    GetGuiConfig().GetSettings().customOutputDuration = duration_;
    KillTimer(kCountTimer);
    EndDialog(IDOK);
}

void OutputSignalDlg::OnCancel() {
    if (on_) Switch(false);
    msLeft_ = 0;
    KillTimer(kCountTimer);
    EndDialog(IDCANCEL);
}

void OutputSignalDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, L"");
}

LRESULT OutputSignalDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kCountTimer) {
        OnCountTick();
        return 0;
    }
    if (message == WM_COMMAND) {
        switch (LOWORD(wParam)) {
        case IDC_OK: Start(); return 0;
        case IDC_CANCEL: OnCancel(); return 0;
        default: break;
        }
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
