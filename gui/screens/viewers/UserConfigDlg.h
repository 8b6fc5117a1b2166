#pragma once
// The "User Settings" sheet: a logged-in user edits the names and passwords of the user levels
// up to their own and the access rights of the levels below their own, one page per level.
// Passwords are never shown back: the password row starts empty, and only an edited row sets
// (protects) a new password.
#include <memory>
#include <string>

#include "gui/controls/PropList.h"
#include "platform/ui/CommonDialogs.h"

class CGuiConfig;
class CAccessItem;

class CUserSettingsPage : public CPropertyPage {
public:
    static constexpr UINT IDD = 3007, IDC_LIST = 3625;

    CUserSettingsPage(CGuiConfig& config, int level);
    // Adds the page's template to the resources (once is enough).
    static void AddTemplate();
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnApply() override;
    void FillPage();
    void ApplyPage();
    int GetLevel() const { return level_; }
    CPropList& GetList() { return list_; }

    // The title of a registered dialog in the list, and the kind words after a control's text.
    static std::wstring DialogTitle(int dialogId, CWnd* panel);
    static std::wstring KindSuffix(CWnd* control);

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    CGuiConfig& config_;
    int level_;
    CPropList list_;
    CPropListItem* name_ = nullptr;
    CPropListItem* password_ = nullptr;
};

class CUserConfigDlg : public CPropertySheet {
public:
    // Pages for the levels 0 up to the current one (never the service level's); the automatic
    // log-off waits while the sheet exists.
    CUserConfigDlg(CGuiConfig& config, CWnd* parent = nullptr, UINT firstPage = 0);
    // Writes the GUI settings with the users and lets the automatic log-off go on.
    ~CUserConfigDlg() override;
    // Tab i shows the name of level i.
    void RenameTabs();
    CUserSettingsPage* GetLevelPage(int level) const;

private:
    CGuiConfig& config_;
    std::unique_ptr<CUserSettingsPage> pages_[4];
};
