// User levels, validation users and the passwords kept for them.
#include <vector>

#include "gui/services/StoredPassword.h"
#include "gui/services/tests/ConfigFixture.h"
#include "platform/ui/UiTest.h"

namespace guitest {
namespace {

using testsupport::W;

struct ShortcutListener : CWnd {
    using CWnd::MapMessage;
};

TEST_F(ConfigTest, LevelChangesTellTheWindowsWhetherShortcutsAreOn) {
    ui::test::Start();
    CGuiConfig& config = Load();
    const UINT enable = RegisterWindowMessage(L"ENABLE_KEYBOARD_SHORTCUTS_MSG");
    const UINT disable = RegisterWindowMessage(L"DISABLE_KEYBOARD_SHORTCUTS_MSG");
    ShortcutListener window;
    ASSERT_TRUE(window.Create(L"listener", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 1));
    std::vector<UINT> seen;
    window.MapMessage(enable, [&](WPARAM, LPARAM) -> LRESULT { return seen.push_back(enable), 0; });
    window.MapMessage(disable,
                      [&](WPARAM, LPARAM) -> LRESULT { return seen.push_back(disable), 0; });
    for (int level : {3, 0, 1, 2, 2}) config.SetUserLevel(level);
    EXPECT_EQ(seen, (std::vector<UINT>{enable, disable, disable, disable, disable}));
    EXPECT_EQ(config.GetUserLevel(), 2);
    window.DestroyWindow();
}

TEST_F(ConfigTest, OnlyTheFirst32ValidationUsersCount) {
    std::string text = "[ValidationUser]\n";
    for (int i = 0; i < 33; ++i) text += "U" + std::to_string(i) + "=\n";
    for (int i = 0; i < 33; ++i)
        text += "[U" + std::to_string(i) + "]\nValidationName=n" + std::to_string(i) + "\n";
    WriteIni("gui.ini", text);
    CGuiConfig& config = Load();
    EXPECT_EQ(config.GetValidationUserCount(), 32);
    EXPECT_TRUE(config.CheckValidationUser(L"n31", L""));
    EXPECT_FALSE(config.CheckValidationUser(L"n32", L""));
    EXPECT_TRUE(testsupport::HasTraceContaining("33 validation users configured"));
}

TEST_F(ConfigTest, ValidationUsersWithoutNamesCheckThePasswordAlone) {
    WriteIni("gui.ini",
             "[ValidationUser]\nA=\nB=\nGhost=\n[A]\nValidationName=\nValidationPassword=zu17\n"
             "[B]\nValidationName=\n");
    CGuiConfig& config = Load();
    EXPECT_FALSE(config.HasValidationUserNames());
    EXPECT_TRUE(config.HasValidationPasswords());
    EXPECT_TRUE(config.CheckValidationUser(L"", L"zu17"));
    EXPECT_FALSE(config.CheckValidationUser(L"", L"zu18"));
    // B has no password: an empty login matches it; the key without a section is no user.
    EXPECT_TRUE(config.CheckValidationUser(L"", L""));
    EXPECT_EQ(config.GetValidationUserCount(), 2);
    EXPECT_TRUE(testsupport::HasTraceContaining("validation user 'Ghost' has no section"));
}

TEST_F(ConfigTest, NoValidationUsersMeansNoLogin) {
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.CheckValidationUser(L"anyone", L"anything"));
}

// A plain password of the file works and is stored as a salted digest that an independent
// PBKDF2 (Python's hashlib) verifies; the plain text is gone from the file.
TEST_F(ConfigTest, PlainPasswordsAreStoredAsVerifiableDigests) {
    WriteIni("gui.ini",
             "[GuiSettings]\nBalloonPassword=bp9\n[Users]\nUL_PT_PW=kvet31\n"
             "UL_SERVICE_MASTER1_PW=m4ster\n[ValidationUser]\nV=\n[V]\nValidationName=qa\n"
             "ValidationPassword=zu17\n");
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.CheckUserLevelPassword(1, L"kvet31"));
    EXPECT_FALSE(config.CheckUserLevelPassword(1, L"kvet3"));
    EXPECT_TRUE(config.CheckUserLevelPassword(0, L""));  // level 0 has none
    EXPECT_TRUE(config.CheckMasterPassword(0, L"m4ster"));
    EXPECT_FALSE(config.CheckMasterPassword(1, L""));  // unset: admits nothing
    EXPECT_FALSE(config.CheckMasterPassword(1, L"m4ster"));
    EXPECT_TRUE(config.CheckValidationUser(L"qa", L"zu17"));
    EXPECT_TRUE(config.HasBalloonPassword());
    EXPECT_TRUE(config.CheckBalloonPassword(L"bp9"));

    const std::string bytes = testsupport::ReadBytes(dir_ / "gui.ini");
    for (const char* plain : {"kvet31", "m4ster", "zu17"})
        EXPECT_EQ(bytes.find(testsupport::Utf16Bytes(W(plain), false)), std::string::npos) << plain;
    EXPECT_NE(bytes.find(testsupport::Utf16Bytes(L"bp9", false)), std::string::npos);
    EXPECT_EQ(Python(std::string(kReadIni) + R"(
import hashlib
def check(stored, plain):
    marker, rounds, salt, digest = stored.split('$')
    return marker == 'pbkdf2-sha256' and hashlib.pbkdf2_hmac(
        'sha256', plain.encode(), bytes.fromhex(salt), int(rounds)).hex() == digest
print(check(ini['Users']['UL_PT_PW'], 'kvet31'), check(ini['Users']['UL_PT_PW'], 'kvet3'),
      check(ini['V']['ValidationPassword'], 'zu17'),
      check(ini['Users']['UL_SERVICE_MASTER1_PW'], 'm4ster'),
      'UL_SERVICE_MASTER2_PW' in ini['Users'], ini['Users']['UL_PM_PW'] == '')
)"),
              "True False True True False True\n");

    // The digest is read back as it is, and still admits the same password.
    EXPECT_TRUE(Load().CheckUserLevelPassword(1, L"kvet31"));
}

TEST_F(ConfigTest, StoredPasswordFormsAndDamagedValues) {
    const std::wstring stored = stored_password::Protect(L"p\u00e4ss");
    EXPECT_TRUE(stored_password::IsProtected(stored));
    EXPECT_NE(stored, stored_password::Protect(L"p\u00e4ss"));  // salted
    const struct {
        std::wstring stored;
        const wchar_t* typed;
        bool match;
    } cases[] = {
            {stored, L"p\u00e4ss", true},
            {stored, L"pass", false},
            {L"", L"", true},
            {L"", L"x", false},
            {L"plain", L"plain", true},
            {L"plain", L"plai", false},
            {L"pbkdf2-sha256$", L"", false},
            {L"pbkdf2-sha256$0$00$00", L"", false},
            {L"pbkdf2-sha256$99999999999$00$00", L"", false},
            {L"pbkdf2-sha256$1$zz$00", L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stored_password::Matches(c.stored, c.typed), c.match)
                << testsupport::U8(c.stored) << " / " << testsupport::U8(c.typed);
}

TEST_F(ConfigTest, LevelNamesAndNewPasswordsReachTheFileOnWrite) {
    CGuiConfig& config = Load();
    config.SetUserLevelName(2, L"QA");
    config.SetUserLevelPassword(2, L"new");
    config.WriteSettings();
    EXPECT_EQ(
            Python(std::string(kReadIni) + "u = ini['Users']\nprint(u['UL_QS_NM'], "
                                           "u['UL_QS_PW'].startswith('pbkdf2-sha256$'),"
                                           " ','.join(u.keys()))\n"),
            "QA True "
            "UL_PM_NM,UL_PM_PW,UL_PT_NM,UL_PT_PW,UL_QS_NM,UL_QS_PW,UL_SERVICE_NM,UL_SERVICE_PW\n");
    EXPECT_TRUE(config.CheckUserLevelPassword(2, L"new"));
}

}  // namespace
}  // namespace guitest
