#include "gui/shell/EjectDriveDlg.h"

#include <chrono>
#include <cwchar>
#include <thread>

#include "gui/controls/ShellLook.h"
#include "gui/shell/NorvoMsgBox.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Graphics.h"
#include "platform/ui/Resources.h"

namespace {

void AddEjectTemplate() {
    if (ui::AppModule().FindDialog(CEjectDriveDlg::IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 336, t.cy = 202;
    t.items = {{L"STATIC", CEjectDriveDlg::IDC_PROMPT, L"Select a drive to eject:", 0, 0, 7, 7, 322, 12},
               {L"SysListView32", CEjectDriveDlg::IDC_DRIVES, L"", LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SHOWSELALWAYS,
                0, 7, 22, 322, 129},
               {L"BUTTON", IDOK, L"OK", BS_OWNERDRAW, 0, 201, 175, 60, 20},
               {L"BUTTON", IDCANCEL, L"Cancel", BS_OWNERDRAW, 0, 269, 175, 60, 20}};
    ui::AppModule().AddDialog(CEjectDriveDlg::IDD, t);
}

}  // namespace

CEjectDriveDlg::CEjectDriveDlg(CWnd* parent) : CDialog(IDD, parent) {
    AddEjectTemplate();
    MapNotify(IDC_DRIVES, LVN_ITEMCHANGED, [this](WPARAM, LPARAM) -> LRESULT {
        OnSelectionChanged();
        return 0;
    });
    // Placed once the modal run has shown (and centred) the dialog.
    MapMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) -> LRESULT {
        if (shown) PostMessage(kPlaceMessage);
        return 0;
    });
    MapMessage(kPlaceMessage, [this](WPARAM, LPARAM) -> LRESULT {
        CRect main, own;
        GetWindowRect(&own);
        if (CWnd* frame = AfxGetMainWnd(); frame && frame != this)
            frame->GetWindowRect(&main);
        else
            main = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        SetWindowPos(nullptr, main.Width() / 2 - own.Width() / 2, 120, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        Refresh();
        return 0;
    });
    MapMessage(kWmDeviceChange, [this](WPARAM event, LPARAM) -> LRESULT {
        if (event == 0x8000 || event == 0x8004) {
            // The system names and mounts the new drive a moment after it appears.
            std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
            Refresh();
        }
        return 1;
    });
}

BOOL CEjectDriveDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    prompt_.SubclassDlgItem(IDC_PROMPT, this);
    ok_.SubclassDlgItem(IDOK, this);
    cancel_.SubclassDlgItem(IDCANCEL, this);
    list_.SubclassDlgItem(IDC_DRIVES, this);
    ok_.EnableWindow(0);
    prompt_.SetFontSize(14);
    prompt_.SetBackColor(ArgbToColorRef(COLOR_BG_DARK));
    list_.SetBkColor(ArgbToColorRef(COLOR_BG_DARK));
    list_.SetTextColor(RGB(255, 255, 255));
    CRect r;
    list_.GetClientRect(&r);
    list_.InsertColumn(0, L"", LVCFMT_LEFT, r.Width());
    caption_ = prompt_.GetWindowText();
    return 1;
}

void CEjectDriveDlg::Refresh() {
    list_.DeleteAllItems();
    drives_.clear();
    USBDrive::GetInstance()->FindDrives(drives_, false);
    for (size_t i = 0; i < drives_.size(); ++i) {
        const int item = list_.InsertDrive(int(i), drives_[i].displayName, drives_[i].iconIndex);
        list_.SetItemData(item, i);
    }
    OnSelectionChanged();
}

int CEjectDriveDlg::SelectedDrive() const {
    if (list_.GetSelectedCount() != 1) return -1;
    return int(list_.GetItemData(list_.GetNextItem(-1, LVNI_SELECTED)));
}

void CEjectDriveDlg::OnSelectionChanged() {
    const int drive = SelectedDrive();
    if (drive >= 0 && drive < int(drives_.size())) {
        ok_.EnableWindow(1);
        prompt_.SetWindowText(caption_ + L" \"" + drives_[size_t(drive)].displayName + L"\"");
    } else {
        ok_.EnableWindow(0);
        prompt_.SetWindowText(caption_);
    }
}

void CEjectDriveDlg::OnOK() {
    const int drive = SelectedDrive();
    if (drive >= 0 && drive < int(drives_.size())) {
        const wchar_t letter = drives_[size_t(drive)].rootPath[0];
        // The operator must not pull a drive that is still in use: a refusal is shown here,
        // not only in the log.
        if (!USBDrive::GetInstance()->EjectDrive(letter)) {
            wchar_t text[64];
            std::swprintf(text, 64, L"Ejecting drive '%c:' failed", letter);
            CNorvoMsgBox::Show(L"", text, MB_OK, this);
        }
    }
    EndDialog(IDOK);
}

void CEjectDriveDlg::OnPaint() {
    CPaintDC dc(this);
    CRect r;
    GetClientRect(&r);
    Gdiplus::Graphics g(&dc);
    CNorvoMsgBox::PaintPopupFace(g, r);
}
