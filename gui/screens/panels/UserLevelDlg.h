#pragma once
// The login panel: who is logged in, the other three levels, the chosen level's password and
// the switch to it; the service level also admits the two master passwords.
#include <atomic>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/NorvoDlg.h"

// Set by the login panel: the service level was entered with a master password (either one),
// and with the second one.
extern std::atomic<bool> MasterPasswordLogin;
extern std::atomic<bool> SecondMasterPasswordLogin;

class CUserLevelDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3038;
    enum Control : UINT {
        IDC_CURRENT_LABEL = 3382,
        IDC_CURRENT = 3387,
        IDC_LOGIN_AS = 3389,
        IDC_LEVELS = 3378,
        IDC_PASSWORD_LABEL = 3402,
        IDC_PASSWORD = 3400,
        IDC_USER_SETTINGS = 3447,
        IDC_LOGOUT = 3372,
        IDC_LOGIN = 3379,
        IDC_CANCEL = 3399,
    };
    static constexpr UINT IDS_WRONG_PASSWORD = 3256;

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnLevelSelected();
    void OnLogin();
    // The level a list line stands for (the list leaves the current level out).
    static int TargetLevel(int line, int current);

    CNorvoListBox& GetLevels() { return levels_; }
    CNorvoEdit& GetPassword() { return password_; }
    CNorvoStatic& GetCurrent() { return current_; }
    CNorvoButton& GetLoginButton() { return login_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown(bool shown);
    void Apply(int level);
    void BackToMenu();

    CNorvoStatic currentLabel_, current_, loginAs_, passwordLabel_;
    CNorvoListBox levels_;
    CNorvoEdit password_;
    CNorvoButton userSettings_, logout_, login_, cancel_;
};
