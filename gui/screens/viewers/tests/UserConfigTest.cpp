// The user settings sheet: which levels and controls a user may edit, and what Apply, OK and
// Cancel leave in gui.ini and access.ini, read back by Python's configparser and hashlib.
#include <array>
#include <functional>
#include <memory>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/services/testsupport/ConfigFixture.h"
#include "gui/screens/viewers/UserConfigDlg.h"
#include "platform/ui/UiTest.h"

namespace guitest {
namespace {

class UserSettings : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        StartControls();
        CGuiConfig& config = Load();
        for (CWnd* p : {&main_, &other_})
            ASSERT_TRUE(p->CreateEx(0, L"", WS_POPUP, CRect(0, 0, 300, 300), nullptr, 0));
        caption_.CreateEx(0, L"Product Setup", WS_CHILD, CRect(0, 0, 10, 10), &other_, 3343);
        // Rights per level 0..3.
        Add(main_, 3021, 3459, L"Start", {0, 0, 0, 0});
        Add(main_, 3021, 3460, L"Stop", {0, 0, 2, 0});     // hidden at 2: marked below it
        Add(main_, 3021, 3461, L"Own", {3, 0, 0, 0});      // level 0 decides itself
        Add(main_, 3021, 3462, L"Locked", {0, 0, 0, 1});   // denied to the service level
        Add(other_, 5000, 3463, L"Only", {3, 3, 3, 0});    // nothing to offer below 3
        Add(other_, 5001, 3464, L"Speed", {1, 0, 0, 0});
        config.SetUserLevel(3);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        controls_.clear();
        caption_.DestroyWindow();
        main_.DestroyWindow(), other_.DestroyWindow();
        touch::SetUserLevelSource(nullptr);
        ConfigTest::TearDown();
    }
    void Add(CWnd& panel, int dialog, UINT id, const wchar_t* text, std::array<int, 4> r) {
        if (id == 3464) {
            auto s = std::make_unique<CNorvoSlider>();
            ASSERT_TRUE(s->Create(text, WS_CHILD, CRect(0, 0, 50, 20), &panel, id));
            controls_.push_back(std::move(s));
        } else {
            auto b = std::make_unique<CNorvoButton>();
            ASSERT_TRUE(b->Create(text, WS_CHILD | BS_OWNERDRAW, CRect(0, 0, 50, 20), &panel, id));
            controls_.push_back(std::move(b));
        }
        config_->RegisterControlAccess(&panel, dialog, int(id), r[0], r[1], r[2], r[3], -1);
    }
    // The list's rows as "name=value" with marks: "*" highlighted, "#" group, "=" section.
    static std::vector<std::string> Rows(CUserSettingsPage& page) {
        std::vector<std::string> out;
        for (CPropListItem* r : page.GetList().Records()) {
            std::string s = QString::fromStdWString(r->name).toStdString();
            if (r->kind == CPropListItem::kGroup) s = "#" + s;
            if (r->kind == CPropListItem::kSection) s = "=" + s;
            if (r->kind == CPropListItem::kChoice)
                s += "=" + QString::fromStdWString(
                                   CPropListItem::OptionAt(r->options, r->selectedIndex))
                                   .toStdString();
            if (r->highlighted) s += "*";
            out.push_back(s);
        }
        return out;
    }
    // Runs the sheet; `inside` acts on it while it is open and ends it.
    void Run(CUserConfigDlg& sheet, const std::function<void()>& inside) {
        ui::test::SetModalHandler([&](CWnd*) { inside(); });
        sheet.DoModal();
        ui::test::SetModalHandler(nullptr);
    }
    static CPropListItem* Row(CUserSettingsPage& page, const std::wstring& name) {
        for (CPropListItem* r : page.GetList().Records())
            if (r->name == name) return r;
        return nullptr;
    }

    CWnd main_, other_, caption_;
    std::vector<std::unique_ptr<CWnd>> controls_;
};

TEST_F(UserSettings, PagesAndRowsFollowTheEditingUsersLevel) {
    config_->SetUserLevel(1);
    {
        CUserConfigDlg sheet(*config_);
        EXPECT_EQ(sheet.GetPageCount(), 2);
        EXPECT_EQ(config_->GetSettings().autoLogoffTimeout, 0);  // waits while the sheet is open
        Run(sheet, [&] {
            sheet.SetActivePage(1);
            EXPECT_LT(sheet.GetTabRect().bottom, sheet.GetPageRect().top);  // tabs on top
            EXPECT_EQ(Rows(*sheet.GetLevelPage(1)),
                      (std::vector<std::string>{"#User Nr. 2", "Name", "Password"}));
            sheet.PressButton(IDCANCEL);
        });
    }
    EXPECT_EQ(config_->GetSettings().autoLogoffTimeout, 5);
    config_->SetUserLevel(3);
    config_->GetSettings().bottomAlignedControls = true;  // the tabs below the pages
    CUserConfigDlg sheet(*config_);
    ASSERT_EQ(sheet.GetPageCount(), 3);
    Run(sheet, [&] {
        // Level 0: Own (right 3) and Locked (denied at 3) left out; Stop marked; the dialog
        // without rows has no group; the other panel's title from its caption control.
        const std::vector<std::string> level0{
                "#User Nr. 1", "Name", "Password", "=Dialog Access Settings", "#Main",
                "Start [Button]=Enabled", "Stop [Button]=Enabled*", "#Product Setup",
                "Speed [Slider]=Disabled"};
        EXPECT_EQ(Rows(*sheet.GetLevelPage(0)), level0);
        EXPECT_GE(sheet.GetTabRect().top, sheet.GetPageRect().bottom);
        sheet.SetActivePage(2);
        const std::vector<std::string> level2{
                "#User Nr. 3", "Name", "Password", "=Dialog Access Settings", "#Main",
                "Start [Button]=Enabled", "Stop [Button]=Hidden", "Own [Button]=Enabled",
                "#Product Setup", "Speed [Slider]=Enabled"};
        EXPECT_EQ(Rows(*sheet.GetLevelPage(2)), level2);
        sheet.PressButton(IDCANCEL);
    });
}

TEST_F(UserSettings, ApplyStoresNamesDigestsAndRightsThatCancelKeeps) {
    const std::wstring oldName = config_->GetUserLevelName(0);
    {
        CUserConfigDlg sheet(*config_);
        Run(sheet, [&] {
            CWnd* apply = sheet.GetDlgItem(ID_APPLY_NOW);
            ASSERT_NE(apply, nullptr);
            EXPECT_FALSE(apply->IsWindowEnabled());  // nothing to apply yet
            CUserSettingsPage& p0 = *sheet.GetLevelPage(0);
            Row(p0, L"Name")->value = L"   ";  // blanks only: the old name stays
            Row(p0, L"Stop [Button]")->selectedIndex = 1;
            // The password row starts empty whatever is stored, and is typed through its edit.
            CPropListItem* password = Row(p0, L"Password");
            EXPECT_EQ(password->value, L"");
            EXPECT_TRUE(password->masked);
            sheet.SetActivePage(1);
            CUserSettingsPage& p1 = *sheet.GetLevelPage(1);
            Row(p1, L"Name")->value = L" Pat ";
            CPropList& list = p1.GetList();
            list.RebuildList();
            CRect row;
            list.GetItemRect(2, &row);
            const CPoint at(list.GetDivider() + 20, row.top + 10);
            ui::InjectMouse(&list, WM_LBUTTONDOWN, MK_LBUTTON, at);
            ui::InjectMouse(&list, WM_LBUTTONUP, 0, at);
            ui::PumpUntilIdle();
            ASSERT_NE(list.MaskedEdit(), nullptr);
            EXPECT_TRUE(list.MaskedEdit()->GetStyle() & ES_PASSWORD);
            list.MaskedEdit()->SetWindowText(L"s3cret!");
            list.SendMessage(WM_COMMAND, (WPARAM(EN_CHANGE) << 16) | CPropList::kMaskedEditId,
                             LPARAM(list.MaskedEdit()->GetSafeHwnd()));
            ui::PumpUntilIdle();
            EXPECT_TRUE(p1.IsModified());
            EXPECT_TRUE(apply->IsWindowEnabled());
            sheet.PressButton(ID_APPLY_NOW);
            EXPECT_FALSE(apply->IsWindowEnabled());  // applied: nothing left to apply
            EXPECT_EQ(Row(p1, L"Password")->value, L"");  // not kept once applied
            // After Apply, an unapplied edit is lost by Cancel.
            Row(p1, L"Name")->value = L"Lost";
            sheet.PressButton(IDCANCEL);
        });
    }
    EXPECT_EQ(config_->GetUserLevelName(0), oldName);
    EXPECT_EQ(config_->GetUserLevelName(1), L" Pat ");
    EXPECT_TRUE(config_->CheckUserLevelPassword(1, L"s3cret!"));
    // The ini writer drops a name's trailing blanks; the leading ones stay.
    EXPECT_EQ(Python(std::string(kReadIni) + R"(
import hashlib
marker, rounds, salt, digest = ini['Users']['UL_PT_PW'].split('$')
print(marker, hashlib.pbkdf2_hmac('sha256', 's3cret!'.encode(), bytes.fromhex(salt),
      int(rounds)).hex() == digest, 's3cret' in open(sys.argv[1], encoding='utf-16').read(),
      [l for l in open(sys.argv[1], encoding='utf-16').read().splitlines()
       if l.startswith('UL_PT_NM')])
)"),
              "pbkdf2-sha256 True False ['UL_PT_NM= Pat']\n");
    // Stop: level 0 now Disabled (1), the others as they were: 1*64 + 0 + 2*4 + 0 = 72.
    EXPECT_EQ(Python(std::string(kReadIni) + "print(ini['3021']['3460'], ini['3021']['3459'])\n",
                     "access.ini"),
              "72 0\n");
}

TEST(UserSettingsTitles, DialogNamesAndControlKinds) {
    EXPECT_EQ(CUserSettingsPage::DialogTitle(3021, nullptr), L"Main");
    EXPECT_EQ(CUserSettingsPage::DialogTitle(3180, nullptr), L"Main Tab");
    EXPECT_EQ(CUserSettingsPage::DialogTitle(3081, nullptr), L"Toolbar");
    EXPECT_EQ(CUserSettingsPage::DialogTitle(4000, nullptr), L"");
    CPropList list;
    CNorvoEdit edit;
    CWnd plain;
    EXPECT_EQ(CUserSettingsPage::KindSuffix(&list), L" [Property List]");
    EXPECT_EQ(CUserSettingsPage::KindSuffix(&edit), L" [Edit]");
    EXPECT_EQ(CUserSettingsPage::KindSuffix(&plain), L"");
}

}  // namespace
}  // namespace guitest
