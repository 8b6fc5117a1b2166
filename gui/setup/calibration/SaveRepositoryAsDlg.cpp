#include "gui/setup/calibration/SaveRepositoryAsDlg.h"

#include <chrono>
#include <thread>
#include <utility>

#include "gui/controls/AccessItem.h"
#include "gui/controls/ShellLook.h"
#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Dc.h"
#include "platform/ui/Resources.h"

namespace {
constexpr const wchar_t* kRefusedNameChars = L"\\/:*?\"<>|";
constexpr uint32_t kRefusedNameRed = 0xFFFF0000;
}  // namespace

CSaveRepositoryAsDlg::CSaveRepositoryAsDlg(std::wstring prompt, CWnd* parent)
    : CDialog(IDD, parent), prompt_(std::move(prompt)) {
    MapNotify(IDC_DRIVES, LVN_ITEMCHANGED, [this](WPARAM, LPARAM) -> LRESULT {
        UpdateState();
        return 0;
    });
    MapNotify(IDC_NAME, EN_CHANGE, [this](WPARAM, LPARAM) -> LRESULT {
        UpdateState();
        return 0;
    });
    // Placed and filled once the modal run has shown the dialog.
    MapMessage(WM_SHOWWINDOW, [this](WPARAM shown, LPARAM) -> LRESULT {
        if (shown) PostMessage(kPlaceRepositoryDlg);
        return 0;
    });
    MapMessage(kPlaceRepositoryDlg, [this](WPARAM, LPARAM) -> LRESULT {
        CRect own, main(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
        GetWindowRect(&own);
        if (CWnd* frame = AfxGetMainWnd(); frame && frame != this) frame->GetWindowRect(&main);
        SetWindowPos(nullptr, main.left + (main.Width() - own.Width()) / 2, 100, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER);
        Refresh();
        return 0;
    });
    MapMessage(kWmDeviceChange, [this](WPARAM event, LPARAM) -> LRESULT {
        if (event == 0x8000 || event == 0x8004) {
            // The system names and mounts a new drive a moment after it appears.
            std::this_thread::sleep_for(std::chrono::milliseconds(kDeviceSettleMs));
            Refresh();
        }
        return 1;
    });
}

void CSaveRepositoryAsDlg::AddTemplate() {
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 542, t.cy = 198;
    t.items = {
            {L"STATIC", IDC_SELECT, L"Select drive:", SS_OWNERDRAW, 0, 7, 7, 528, 15},
            {L"SysListView32", IDC_DRIVES, L"",
             LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL | LVS_SHOWSELALWAYS, 0, 7, 22, 528,
             70},
            {L"STATIC", IDC_PROMPT, L"Please enter a name for the Repository", SS_OWNERDRAW, 0, 7,
             113, 528, 13},
            {L"EDIT", IDC_NAME, L"", 0, 0, 7, 130, 528, 18},
            {L"STATIC", IDC_ILLEGAL, L"", SS_OWNERDRAW, 0, 7, 152, 528, 12},
            {L"BUTTON", IDOK, L"OK", BS_OWNERDRAW, 0, 399, 171, 63, 20},
            {L"BUTTON", IDCANCEL, L"Cancel", BS_OWNERDRAW, 0, 472, 171, 63, 20},
    };
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t CSaveRepositoryAsDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL CSaveRepositoryAsDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    select_.SubclassDlgItem(IDC_SELECT, this);
    list_.SubclassDlgItem(IDC_DRIVES, this);
    promptText_.SubclassDlgItem(IDC_PROMPT, this);
    edit_.SubclassDlgItem(IDC_NAME, this);
    illegal_.SubclassDlgItem(IDC_ILLEGAL, this);
    ok_.SubclassDlgItem(IDOK, this);
    cancel_.SubclassDlgItem(IDCANCEL, this);
    ok_.EnableWindow(0);
    select_.SetFontSize(14);
    promptText_.SetFontSize(14);
    edit_.SetInputMode(CNorvoEdit::kFileName);
    edit_.SetHintWindow(&illegal_);
    illegal_.SetWindowText(std::wstring(L"Illegal characters: ") + kRefusedNameChars);
    illegal_.SetForeColor(kRefusedNameRed);
    illegal_.SetFontSize(14);
    illegal_.ShowWindow(SW_HIDE);
    list_.SetBkColor(ArgbToColorRef(COLOR_BG_DARK));
    list_.SetTextColor(RGB(255, 255, 255));
    CRect r;
    list_.GetClientRect(&r);
    list_.InsertColumn(0, L"", LVCFMT_LEFT, r.Width());
    selectText_ = select_.GetWindowText();
    if (!prompt_.empty()) promptText_.SetWindowText(prompt_);
    edit_.SetFollowUp(&ok_);
    return 1;
}

void CSaveRepositoryAsDlg::Refresh() {
    list_.DeleteAllItems();
    drives_.clear();
    USBDrive::GetInstance()->FindDrives(drives_, true);
    for (size_t i = 0; i < drives_.size(); ++i) {
        const int item = list_.InsertDrive(int(i), drives_[i].displayName, drives_[i].iconIndex);
        list_.SetItemData(item, i);
    }
    UpdateState();
}

int CSaveRepositoryAsDlg::SelectedDrive() const {
    if (list_.GetSelectedCount() != 1) return -1;
    const int drive = int(list_.GetItemData(list_.GetNextItem(-1, LVNI_SELECTED)));
    return drive >= 0 && drive < int(drives_.size()) ? drive : -1;
}

void CSaveRepositoryAsDlg::UpdateState() {
    const int drive = SelectedDrive();
    EnableWindowByAccess(&ok_, drive >= 0 && !edit_.GetWindowText().empty());
    select_.SetWindowText(drive >= 0 ? selectText_ + L" \"" + drives_[size_t(drive)].displayName +
                                               L"\""
                                     : selectText_);
    select_.Invalidate();
}

void CSaveRepositoryAsDlg::OnOK() {
    const int drive = SelectedDrive();
    // Neither a name nor a drive may be missing, also on the keyboard's Enter.
    if (drive < 0 || edit_.GetWindowText().empty()) return;
    chosen_ = drives_[size_t(drive)];
    name = edit_.GetWindowText();
    EndDialog(IDOK);
}

void CSaveRepositoryAsDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, L"");
}
