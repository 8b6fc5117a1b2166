#include "tools/KQFViewer/dialogs/PrintSetupDlg.h"

#include "platform/ui/Print.h"
#include "platform/ui/Resources.h"

UINT CPrintSetupDlg::Template() {
    static const bool added = [] {
        ui::DialogTemplate t;
        t.caption = L"Print Setup";
        t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
        t.cx = 220, t.cy = 92;
        t.items = {
                {L"STATIC", 0xFFFF, L"Printer:", 0, 0, 7, 9, 40, 9},
                {L"COMBOBOX", IDC_PRINTER, L"", WS_VSCROLL | WS_TABSTOP, 0, 50, 7, 163, 80},
                {L"BUTTON", 0xFFFF, L"Orientation", BS_GROUPBOX, 0, 7, 26, 206, 38},
                {L"BUTTON", IDC_PORTRAIT, L"P&ortrait", BS_AUTORADIOBUTTON | WS_TABSTOP, 0, 16, 40, 80, 12},
                {L"BUTTON", IDC_LANDSCAPE, L"&Landscape", BS_AUTORADIOBUTTON, 0, 110, 40, 80, 12},
                {L"BUTTON", IDOK, L"OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 0, 109, 71, 50, 14},
                {L"BUTTON", IDCANCEL, L"Cancel", BS_PUSHBUTTON | WS_TABSTOP, 0, 163, 71, 50, 14},
        };
        ui::AppModule().AddDialog(IDD, t);
        return true;
    }();
    (void)added;
    return IDD;
}

CPrintSetupDlg::CPrintSetupDlg(CWnd* parent) : CDialog(Template(), parent) {}

BOOL CPrintSetupDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const ui::PrintSetup setup = ui::GetPrintSetup();
    const std::wstring chosen = setup.printer.empty() ? ui::DefaultPrinterName() : setup.printer;
    printer_.SubclassDlgItem(IDC_PRINTER, this);
    int at = 0;
    names_ = ui::PrinterNames();
    for (size_t i = 0; i < names_.size(); ++i) {
        printer_.AddString(names_[i]);
        if (names_[i] == chosen) at = int(i);
    }
    printer_.SetCurSel(names_.empty() ? -1 : at);
    CheckDlgButton(setup.landscape ? IDC_LANDSCAPE : IDC_PORTRAIT, 1);
    return 1;
}

void CPrintSetupDlg::OnOK() {
    ui::PrintSetup setup;
    const int at = printer_.GetCurSel();
    if (at >= 0 && at < int(names_.size())) setup.printer = names_[size_t(at)];
    setup.landscape = IsDlgButtonChecked(IDC_LANDSCAPE) != 0;
    ui::SetPrintSetup(setup);
    EndDialog(IDOK);
}
