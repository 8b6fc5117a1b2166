#pragma once
// The login dialog: a password raises the application's access level to 1 or 2.
#include "platform/ui/Dialog.h"

class CWinApp;

class DlgPassword : public CDialog {
public:
    static constexpr UINT IDD = 145, IDC_PASSWORD = 1062, IDC_LOGIN = 1063;
    // level: the application's access level, raised on a match.
    DlgPassword(CWinApp& app, int& level, CWnd* parent = nullptr);
    // Enter: the same as Login.
    void OnOK() override { OnLogin(); }
    void OnLogin();

private:
    CWinApp& app_;
    int& level_;
};
