/*
 * Asks for a charge number in a modal prompt built from an in-memory template. DoModal registers
 * the template first; OnInitDialog then binds the controls, places the window and fills the edit
 * field with the start number. OnOK is where number_ gets its text, so a caller reads it after
 * DoModal has returned.
 */
#include "gui/setup/calibration/ChargeNumberDlg.h"

#include <utility>

#include "gui/setup/DialogLook.h"
#include "platform/ui/App.h"
#include "platform/ui/Resources.h"

ChargeNumberDlg::ChargeNumberDlg(std::wstring startNumber, std::wstring productName, CWnd* parent)
    : CDialog(IDD, parent), start_(std::move(startNumber)), product_(std::move(productName)) {}

void ChargeNumberDlg::AddTemplate() {
    // A template already registered under this id is kept, so repeated calls are harmless.
    if (ui::AppModule().FindDialog(IDD)) return;
    ui::DialogTemplate t;
    t.style = WS_POPUP;
    t.cx = 301, t.cy = 106;
    t.items.push_back({L"STATIC", IDC_PROMPT, L"", SS_OWNERDRAW, 0, 7, 7, 287, 22});
    t.items.push_back({L"EDIT", IDC_NUMBER, L"", 0, 0, 7, 45, 287, 18});
    t.items.push_back({L"BUTTON", IDC_OK, L"OK", BS_OWNERDRAW, 0, 222, 77, 72, 22});
    ui::AppModule().AddDialog(IDD, t);
}

intptr_t ChargeNumberDlg::DoModal() {
    AddTemplate();
    return CDialog::DoModal();
}

BOOL ChargeNumberDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    prompt_.SubclassDlgItem(IDC_PROMPT, this);
    edit_.SubclassDlgItem(IDC_NUMBER, this);
    ok_.SubclassDlgItem(IDC_OK, this);
    prompt_.SetWindowText(ui::LoadStringRes(4000) + L"\n" + product_);
    // Centred over the main window, its middle at a third of the window's height.
    CRect r, area(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    GetWindowRect(&r);
    if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd()) main->GetWindowRect(&area);
    // With an area 1080 high starting at 0 and a dialog 200 high, the top is 360 - 100 = 260.
    MoveWindow(area.left + (area.Width() - r.Width()) / 2,
               area.top + area.Height() / 3 - r.Height() / 2, r.Width(), r.Height());
    edit_.SetWindowText(start_);
    edit_.SetFollowUp(&ok_);
    // The focus where typing goes: the on-screen keyboard comes up, and typing replaces the
    // whole start number.
    edit_.SetFocus();
    edit_.SetSel(0, -1);
    // Zero tells the dialog manager that the focus is already set; otherwise it would move it to a
    // control of its own choice.
    return 0;
}

void ChargeNumberDlg::OnOK() {
    number_ = edit_.GetWindowText();
    if (number_.empty()) return;  // a charge needs a number
    EndDialog(IDOK);
}

void ChargeNumberDlg::OnPaint() {
    CPaintDC dc(this);
    PaintModalDialogFrame(this, &dc, L"");
}
