#pragma once
// "P&rint Setup...": the printer the viewer's later prints and previews go to, and the page's
// orientation; OK keeps the choice for the rest of the session.
#include <string>
#include <vector>

#include "platform/ui/Controls.h"
#include "platform/ui/Dialog.h"

class CPrintSetupDlg : public CDialog {
public:
    static constexpr UINT IDD = 1538, IDC_PRINTER = 1136, IDC_PORTRAIT = 1056, IDC_LANDSCAPE = 1057;
    static UINT Template();
    explicit CPrintSetupDlg(CWnd* parent);
    BOOL OnInitDialog() override;
    void OnOK() override;
    CComboBox& GetPrinterList() { return printer_; }

private:
    CComboBox printer_;
    std::vector<std::wstring> names_;  // as listed: OK takes the one chosen among them
};
