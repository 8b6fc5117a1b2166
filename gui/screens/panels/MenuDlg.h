#pragma once
// The menu panel, the hub of the operator panels: it leads to the login and machine panels and
// back to the main panel; the buttons of panels not in this program stay disabled.
#include <array>

#include "gui/controls/NorvoButton.h"
#include "gui/shell/ButtonColumnDlg.h"

class CMenuDlg : public CButtonColumnDlg {
public:
    static constexpr UINT IDD = 3025;
    enum Control : UINT {
        IDC_PRODUCT_SELECTION = 3407,
        IDC_EDIT_PRODUCT = 3408,
        IDC_BATCH_SETTINGS = 3409,
        IDC_USER_LEVEL = 3356,
        IDC_MACHINE = 3358,
        IDC_INFO = 3364,
        IDC_SYSTEM = 3360,
        IDC_ABOUT = 3363,
        IDC_HELP = 3365,
        IDC_REMOTE_SUPPORT = 3366,
        IDC_SETUP_TEST = 6105,
        IDC_BACK = 3399,
    };
    static constexpr int kButtons = 12;
    // Greys "Help..." while the machine runs, as long as the menu is shown.
    static constexpr UINT kHelpTimer = 7, kHelpTimerMs = 200;

    CMenuDlg();
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    using CButtonColumnDlg::GetButton;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void UpdateHelpButton();
    // Hides the menu and shows the panel; false when the program has no such panel.
    bool SwitchTo(int panel);
    // "About...": the about box, centred in the main window.
    void ShowAbout();
    std::array<CNorvoButton, kButtons> buttons_;
};
