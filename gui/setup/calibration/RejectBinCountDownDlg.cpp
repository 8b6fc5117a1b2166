#include "gui/setup/calibration/RejectBinCountDownDlg.h"

#include "gui/host/MachineHost.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

namespace {
constexpr uint32_t kBinSecondsBlue = 0xFF162E52;  // red 22, green 46, blue 82
}  // namespace

RejectBinCountDownDlg::RejectBinCountDownDlg(CWnd* parent)
    : CDialog(IDD, parent), parent_(parent) {}

void RejectBinCountDownDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 174, t.cy = 86;
    t.items = {
            {L"STATIC", IDC_TEXT, L"The reject bin is unlocked for the next ", SS_OWNERDRAW, 0, 7,
             15, 160, 24},
            {L"STATIC", IDC_SECONDS_LEFT, L"", 2, 0, 7, 52, 96, 24},
            {L"STATIC", IDC_SECONDS, L"Seconds.", SS_OWNERDRAW, 0, 115, 62, 52, 12},
    };
    ui::AppModule().AddDialog(IDD, t);
}

bool RejectBinCountDownDlg::CreateAndShow() {
    AddTemplate();
    if (!Create(IDD, parent_)) {
        delete this;
        return false;
    }
    ShowWindow(SW_SHOW);
    return true;
}

BOOL RejectBinCountDownDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    text_.SubclassDlgItem(IDC_TEXT, this);
    seconds_.SubclassDlgItem(IDC_SECONDS_LEFT, this);
    unit_.SubclassDlgItem(IDC_SECONDS, this);
    CRect r;
    GetWindowRect(&r);
    MoveWindow(300, 200, r.Width(), r.Height());
    title_ = ui::LoadStringRes(3985);
    seconds_.SetFontSize(36);
    seconds_.SetForeColor(kBinSecondsBlue);
    SetTimer(kBinTimer, kBinMs);
    return 1;
}

void RejectBinCountDownDlg::OnBinTick() {
    MachineInfo* machine = GetMachineInfo();
    if (!machine || !machine->HasMachine()) return;
    int left = -1;
    if (MachineIo* io = GetMachineIo()) io->ReadRejectBinSecondsLeft(left);
    seconds_.SetInt(left);
    seconds_.Invalidate();
    if (left > 0) return;
    KillTimer(kBinTimer);
    DestroyWindow();  // and the object with it
}

void RejectBinCountDownDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, title_);
}

LRESULT RejectBinCountDownDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_TIMER && wParam == kBinTimer) {
        OnBinTick();
        return 0;
    }
    return CDialog::WindowProc(message, wParam, lParam);
}
