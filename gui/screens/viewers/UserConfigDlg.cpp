#include "gui/screens/viewers/UserConfigDlg.h"

#include <algorithm>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoLCD.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/services/GuiConfig.h"
#include "platform/text/Text.h"
#include "platform/ui/Resources.h"

namespace {

constexpr int kMainDlg = 3021, kMainTabDlg = 3180, kToolBar = 3081;
constexpr UINT kCaptionControl = 3343;
constexpr const wchar_t* kRights = L"Enabled|Disabled|Hidden|";

// A control row's control, looked up again when the page is applied.
struct Binding {
    int dialogId;
    CAccessItem* item;
};

bool Withheld(const CAccessItem& item, int from) {
    for (int level = from; level <= 3; ++level)
        if (item.m_rights[level] == 1 || item.m_rights[level] == 2) return true;
    return false;
}

}  // namespace

// ---- page --------------------------------------------------------------------------------------

CUserSettingsPage::CUserSettingsPage(CGuiConfig& config, int level)
    : CPropertyPage(IDD, config.GetUserLevelName(level)), config_(config), level_(level) {}

void CUserSettingsPage::AddTemplate() {
    ui::DialogTemplate t;
    t.style = WS_CHILD;
    t.cx = 591 + 14, t.cy = 369 + 14;
    t.items.push_back({L"LISTBOX", IDC_LIST, L"", LBS_OWNERDRAWFIXED | LBS_NOTIFY | WS_VSCROLL, 0,
                       7, 7, 591, 369});
    ui::AppModule().AddDialog(IDD, t);
}

BOOL CUserSettingsPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    list_.SubclassDlgItem(IDC_LIST, this);
    CRect client;
    GetClientRect(&client);
    list_.SetDivider(client.Width() * 2 / 3);
    return 1;
}

BOOL CUserSettingsPage::OnSetActive() {
    FillPage();
    return CPropertyPage::OnSetActive();
}

LRESULT CUserSettingsPage::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // Any change in the list makes the page one to apply.
    if (message == WM_PROPLIST_CHOICE || message == WM_PROPLIST_TEXT ||
        (message == WM_COMMAND && LOWORD(wParam) == IDC_LIST &&
         HIWORD(wParam) == LBN_SELCHANGE))
        SetModified(1);
    return CPropertyPage::WindowProc(message, wParam, lParam);
}

std::wstring CUserSettingsPage::DialogTitle(int dialogId, CWnd* panel) {
    if (dialogId == kMainDlg) return L"Main";
    if (dialogId == kMainTabDlg) return L"Main Tab";
    if (dialogId == kToolBar) return L"Toolbar";
    CWnd* caption = panel ? panel->GetDlgItem(kCaptionControl) : nullptr;
    return caption ? caption->GetWindowText() : L"";
}

std::wstring CUserSettingsPage::KindSuffix(CWnd* c) {
    if (dynamic_cast<CNorvoButton*>(c)) return L" [Button]";
    if (dynamic_cast<CNorvoStatic*>(c)) return L" [Static]";
    if (dynamic_cast<CNorvoCheckbox*>(c)) return L" [Checkbox]";
    if (dynamic_cast<CNorvoRadio*>(c)) return L" [Radio-Button]";
    if (dynamic_cast<CNorvoTabButton*>(c)) return L" [Tab-Button]";
    if (dynamic_cast<CNorvoLCD*>(c)) return L" [LCD]";
    if (dynamic_cast<CNorvoListBox*>(c)) return L" [Listbox]";
    if (dynamic_cast<CNorvoProductListBox*>(c)) return L" [Listbox]";
    if (dynamic_cast<CNorvoCombo*>(c)) return L" [ComboBox]";
    if (dynamic_cast<CPropList*>(c)) return L" [Property List]";
    if (dynamic_cast<CNorvoSlider*>(c)) return L" [Slider]";
    if (dynamic_cast<CNorvoEdit*>(c)) return L" [Edit]";
    if (dynamic_cast<CNorvoDateTimeCtrl*>(c)) return L" [Date/Time]";
    return L"";
}

void CUserSettingsPage::FillPage() {
    const int L = level_, M = config_.GetUserLevel();
    list_.RemoveAll();
    auto* user = new CPropListItem(plat::FormatWString(L"User Nr. %i", L + 1), 0,
                                   CPropListItem::kGroup, L"");
    list_.AddProperty(user);
    name_ = new CPropListItem(L"Name", config_.GetUserLevelName(L), CPropListItem::kText, L"", 0,
                              user);
    list_.AddProperty(name_);
    // The stored password is a digest: the row starts empty and shows only what is typed.
    password_ = new CPropListItem(L"Password", L"", CPropListItem::kText, L"", 0, user);
    password_->masked = true;
    list_.AddProperty(password_);
    if (L >= M) return;
    list_.AddProperty(
            new CPropListItem(L"Dialog Access Settings", 0, CPropListItem::kSection, L"", user));
    for (const auto& [dialogId, entry] : config_.GetAccessRegistry()) {
        CPropListItem* group = nullptr;
        for (CAccessItem* item : entry.controls) {
            if (!item || !item->m_control) continue;
            // Never offered: what the editing user's own level or a higher one is denied, and
            // what the dialog decides itself.
            if (Withheld(*item, M) || item->m_rights[L] == 3) continue;
            if (!group) {
                group = new CPropListItem(DialogTitle(dialogId, entry.panel), 0,
                                          CPropListItem::kGroup, L"", user);
                list_.AddProperty(group);
            }
            auto* row = new CPropListItem(
                    item->m_control->GetWindowText() + KindSuffix(item->m_control),
                    item->m_rights[L], CPropListItem::kChoice, kRights, group,
                    std::make_shared<Binding>(Binding{dialogId, item}));
            row->highlighted = Withheld(*item, L + 1);
            list_.AddProperty(row);
        }
    }
}

void CUserSettingsPage::ApplyPage() {
    const int L = level_, M = config_.GetUserLevel();
    if (name_) {
        std::wstring bare = name_->value;
        std::erase_if(bare, [](wchar_t c) { return c == L' ' || c == L'\t'; });
        if (!bare.empty()) config_.SetUserLevelName(L, name_->value);
    }
    if (password_ && password_->edited) {
        config_.SetUserLevelPassword(L, password_->value);
        // The typed text does not stay in memory or on the screen.
        password_->value.assign(password_->value.size(), L'\0');
        password_->value.clear();
        password_->edited = false;
        if (list_.GetSafeHwnd()) list_.Invalidate(0);
    }
    if (L >= M) return;
    const auto& registry = config_.GetAccessRegistry();
    for (CPropListItem* row : list_.Records()) {
        if (row->kind != CPropListItem::kChoice || !row->data) continue;
        const auto* b = static_cast<const Binding*>(row->data.get());
        // Only a control still registered: a panel gone since the page was filled is skipped.
        const auto found = registry.find(b->dialogId);
        if (found == registry.end()) continue;
        const auto& controls = found->second.controls;
        if (std::find(controls.begin(), controls.end(), b->item) == controls.end()) continue;
        if (row->selectedIndex >= 0 && row->selectedIndex <= 2)
            b->item->m_rights[L] = row->selectedIndex;
    }
}

BOOL CUserSettingsPage::OnApply() {
    ApplyPage();
    if (auto* sheet = dynamic_cast<CUserConfigDlg*>(GetSheet())) sheet->RenameTabs();
    config_.WriteAccessRights();
    config_.ApplyAccessRights(kToolBar);
    return 1;
}

// ---- sheet -------------------------------------------------------------------------------------

CUserConfigDlg::CUserConfigDlg(CGuiConfig& config, CWnd* parent, UINT firstPage)
    : CPropertySheet(L"User Settings", parent, firstPage), config_(config) {
    CUserSettingsPage::AddTemplate();
    const int current = config.GetUserLevel();
    for (int level = 0; level <= std::min(current, 2); ++level) {
        pages_[level] = std::make_unique<CUserSettingsPage>(config, level);
        AddPage(pages_[level].get());
    }
    CGuiConfig::Settings& s = config.GetSettings();
    SetTabsBelow(s.bottomAlignedControls);
    s.parkedAutoLogoffTimeout = s.autoLogoffTimeout;
    s.autoLogoffTimeout = 0;
}

CUserConfigDlg::~CUserConfigDlg() {
    for (auto& page : pages_)
        if (page && page->GetSafeHwnd()) page->DestroyWindow();
    config_.WriteSettings();
    CGuiConfig::Settings& s = config_.GetSettings();
    if (s.parkedAutoLogoffTimeout >= 0) s.autoLogoffTimeout = s.parkedAutoLogoffTimeout;
    s.parkedAutoLogoffTimeout = -1;
}

CUserSettingsPage* CUserConfigDlg::GetLevelPage(int level) const {
    return level >= 0 && level < 4 ? pages_[level].get() : nullptr;
}

void CUserConfigDlg::RenameTabs() {
    for (int i = 0; i < GetPageCount(); ++i) SetPageTitle(i, config_.GetUserLevelName(i));
}
