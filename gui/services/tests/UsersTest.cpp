// User levels, validation users and the passwords kept for them.
#include <vector>

#include "gui/services/StoredPassword.h"
#include "gui/services/testsupport/ConfigFixture.h"
#include "platform/ui/UiTest.h"

namespace guitest {
namespace {

using testsupport::W;

// The using declaration makes MapMessage public in this struct, so the test can attach handlers
// from outside without writing a message map.
struct ShortcutListener : CWnd {
    using CWnd::MapMessage;
};

TEST_F(ConfigTest, LevelChangesTellTheWindowsWhetherShortcutsAreOn) {
    ui::test::Start();
    // The configuration is never handed the listener window, so the messages it sends have to find
    // the window by themselves.
    CGuiConfig& config = Load();
    // RegisterWindowMessage returns the same number for the same string throughout a session. The
    // text is therefore the whole contract between sender and listener, and changing it on one
    // side alone silences the shortcuts.
    const UINT enable = RegisterWindowMessage(L"ENABLE_KEYBOARD_SHORTCUTS_MSG");
    const UINT disable = RegisterWindowMessage(L"DISABLE_KEYBOARD_SHORTCUTS_MSG");
    ShortcutListener window;
    ASSERT_TRUE(window.Create(L"listener", WS_POPUP, CRect(0, 0, 10, 10), nullptr, 1));
    std::vector<UINT> seen;
    // The comma expression records the message and then returns 0 as its result. The handlers hold
    // seen by reference, so the window is destroyed at the end of the test while the vector still
    // exists.
    window.MapMessage(enable, [&](WPARAM, LPARAM) -> LRESULT { return seen.push_back(enable), 0; });
    window.MapMessage(disable,
                      [&](WPARAM, LPARAM) -> LRESULT { return seen.push_back(disable), 0; });
    for (int level : {3, 0, 1, 2, 2}) config.SetUserLevel(level);
    // Only level 3 enables shortcuts; 0, 1 and 2 disable them. The second 2 changes nothing and is
    // still announced, so five calls give five messages. The comparison also fixes their order.
    EXPECT_EQ(seen, (std::vector<UINT>{enable, disable, disable, disable, disable}));
    EXPECT_EQ(config.GetUserLevel(), 2);
    window.DestroyWindow();
}

// The names run from n0 to n32, one more than the limit. User n31 is the 32nd and still gets in,
// n32 is the 33rd and is ignored, and the trace reports the configured number, 33, rather than the
// 32 in use.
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

// With every ValidationName empty, a login passes an empty name and the password alone decides.
// Here zu17 matches A, while zu18 matches neither A nor B.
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

// The two checks treat missing entries in opposite ways. An empty user list lets any name and
// password through, whereas an unset board code refuses even an empty entry.
TEST_F(ConfigTest, NoValidationUsersMeansNoLogin) {
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.CheckValidationUser(L"anyone", L"anything"));
    EXPECT_FALSE(config.CheckGeneratorBoardCode(L""));  // unset: the board page admits nobody
}

// A plain password of the file works and is stored as a salted digest that an independent
// PBKDF2 (Python's hashlib) verifies; the plain text is gone from the file.
TEST_F(ConfigTest, PlainPasswordsAreStoredAsVerifiableDigests) {
    WriteIni("gui.ini",
             "[GuiSettings]\nBalloonPassword=bp9\n[Users]\nUL_PT_PW=kvet31\n"
             "UL_SERVICE_MASTER1_PW=m4ster\nGENERATOR_BOARD_PW=Gen-Code-42\n[ValidationUser]\nV=\n"
             "[V]\nValidationName=qa\nValidationPassword=zu17\n");
    CGuiConfig& config = Load();
    EXPECT_TRUE(config.CheckGeneratorBoardCode(L"Gen-Code-42"));
    EXPECT_FALSE(config.CheckGeneratorBoardCode(L"gen-code-42"));
    EXPECT_TRUE(config.CheckUserLevelPassword(1, L"kvet31"));
    EXPECT_FALSE(config.CheckUserLevelPassword(1, L"kvet3"));
    EXPECT_TRUE(config.CheckUserLevelPassword(0, L""));   // level 0 has none
    EXPECT_FALSE(config.CheckUserLevelPassword(2, L""));  // nor has level 2: closed
    EXPECT_TRUE(config.CheckMasterPassword(0, L"m4ster"));
    EXPECT_FALSE(config.CheckMasterPassword(1, L""));  // unset: admits nothing
    EXPECT_FALSE(config.CheckMasterPassword(1, L"m4ster"));
    EXPECT_TRUE(config.CheckValidationUser(L"qa", L"zu17"));
    EXPECT_TRUE(config.HasBalloonPassword());
    EXPECT_TRUE(config.CheckBalloonPassword(L"bp9"));

    // No write is requested in this test, so the digests must have replaced the plain passwords by
    // this point through loading and checking alone.
    const std::string bytes = testsupport::ReadBytes(dir_ / "gui.ini");
    // The file is UTF-16, so the search needs the passwords in that encoding. A search for narrow
    // text would find nothing and pass whatever the file held.
    for (const char* plain : {"kvet31", "m4ster", "zu17", "Gen-Code-42"})
        EXPECT_EQ(bytes.find(testsupport::Utf16Bytes(W(plain), false)), std::string::npos) << plain;
    // The balloon password is expected to stay readable in the file. Finding it also shows that
    // the search above can succeed on these bytes.
    EXPECT_NE(bytes.find(testsupport::Utf16Bytes(L"bp9", false)), std::string::npos);
    // A stored value has four parts separated by dollar signs: marker, rounds, salt in hex and
    // digest in hex. The script recomputes the digest from them, so a change of format breaks this
    // check even if the program still reads its own values. The one False after the wrong password
    // shows that an unset second master password gets no key, while level 0 gets an empty
    // UL_PM_PW.
    EXPECT_EQ(Python(std::string(kReadIni) + R"(
import hashlib
def check(stored, plain):
    marker, rounds, salt, digest = stored.split('$')
    return marker == 'pbkdf2-sha256' and hashlib.pbkdf2_hmac(
        'sha256', plain.encode(), bytes.fromhex(salt), int(rounds)).hex() == digest
print(check(ini['Users']['UL_PT_PW'], 'kvet31'), check(ini['Users']['UL_PT_PW'], 'kvet3'),
      check(ini['V']['ValidationPassword'], 'zu17'),
      check(ini['Users']['UL_SERVICE_MASTER1_PW'], 'm4ster'),
      'UL_SERVICE_MASTER2_PW' in ini['Users'], ini['Users']['UL_PM_PW'] == '',
      check(ini['Users']['GENERATOR_BOARD_PW'], 'Gen-Code-42'))
)"),
              "True False True True False True True\n");

    // The digest is read back as it is, and still admits the same password.
    EXPECT_TRUE(Load().CheckUserLevelPassword(1, L"kvet31"));
}

// Matches also accepts plain stored text, which it compares whole. An empty stored value matches
// an empty entry here, so keeping a level without a password closed is the work of CGuiConfig and
// not of this function.
TEST_F(ConfigTest, StoredPasswordFormsAndDamagedValues) {
    const std::wstring stored = stored_password::Protect(L"p\u00e4ss");
    EXPECT_TRUE(stored_password::IsProtected(stored));
    EXPECT_NE(stored, stored_password::Protect(L"p\u00e4ss"));  // salted
    // The last four rows carry the digest marker but are unusable: no parts after it, zero rounds,
    // a round count beyond 32 bits (99999999999 against 4294967295) and a salt that is not hex.
    // Each must refuse the empty entry instead of counting as no password.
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

// A fresh start: every level above 0 is closed until its password is set, and the log says so.
TEST_F(ConfigTest, LevelsWithoutPasswordsStayClosedUntilOneIsStored) {
    CGuiConfig& config = Load();
    for (int level = 1; level < 4; ++level) {
        EXPECT_TRUE(config.IsUserLevelClosed(level)) << level;
        EXPECT_FALSE(config.CheckUserLevelPassword(level, L"")) << level;
    }
    EXPECT_FALSE(config.IsUserLevelClosed(0));
    EXPECT_TRUE(config.CheckUserLevelPassword(0, L""));
    config.LogUserLevelAccess();
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "NOTE: User levels closed until a password is set (Tessaro --set-password LEVEL): "
            "'Production Technician' (UL_PT), 'Member of QS' (UL_QS), 'Service Technician' "
            "(UL_SERVICE)"));

    // An empty password is refused, so storing one cannot serve to open a level or to clear its
    // password.
    EXPECT_FALSE(config.StoreUserLevelPassword(3, L""));
    ASSERT_TRUE(config.StoreUserLevelPassword(3, L"mw82"));
    // What was stored is on disk: a new start opens level 3 with that password only.
    CGuiConfig& again = Load();
    // Load has replaced the object in config_, so the earlier reference config is dangling from
    // here on and only again may be used.
    EXPECT_TRUE(again.CheckUserLevelPassword(3, L"mw82"));
    for (const wchar_t* wrong : {L"", L"mw8", L"MW82"}) EXPECT_FALSE(again.CheckUserLevelPassword(3, wrong));
    EXPECT_TRUE(again.IsUserLevelClosed(2));
}

// One stray byte before the byte order mark, a line starting with a character that is no ASCII,
// a file cut at an odd byte: the file is reported, never written over, and no level above 0
// opens, not with the passwords it holds nor with a master password.
TEST_F(ConfigTest, AnUnreadableGuiIniClosesTheLevelsAndStaysAsItIs) {
    WriteIni("gui.ini", "[Users]\nUL_PT_PW=kvet31\nUL_QS_PW=zu17\nUL_SERVICE_MASTER1_PW=m4\n");
    const std::string whole = testsupport::ReadBytes(dir_ / "gui.ini");
    for (const std::string& damaged : {"x" + whole, whole.substr(0, 20) + "\xc4\x00" + whole.substr(20),
                                       whole.substr(0, whole.size() - 1)}) {
        SCOPED_TRACE(damaged.size());
        // SetUp runs once per test and not once per pass. Without this call, a trace left by the
        // previous damaged file could satisfy the check below.
        testsupport::ClearAll();
        testsupport::WriteBytes(dir_ / "gui.ini", damaged);
        CGuiConfig& config = Load();
        EXPECT_TRUE(config.IsGuiIniDamaged());
        EXPECT_TRUE(testsupport::HasTraceContaining("could not be read whole"));
        for (int level = 1; level < 4; ++level) EXPECT_TRUE(config.IsUserLevelClosed(level));
        // Every closed level is tried with the empty entry and with both passwords from the file,
        // so a value salvaged for the wrong level would show up too.
        for (const wchar_t* typed : {L"", L"kvet31", L"zu17"})
            for (int level = 1; level < 4; ++level)
                EXPECT_FALSE(config.CheckUserLevelPassword(level, typed));
        EXPECT_FALSE(config.CheckMasterPassword(0, L"m4"));
        EXPECT_FALSE(config.StoreUserLevelPassword(1, L"new"));
        // The setters return nothing to check, so the test changes a password and a setting, then
        // takes each route that might save them. The comparison of bytes below is the proof that
        // none did.
        config.SetUserLevelPassword(2, L"other");
        config.SetSaveValidationImages(true);
        config.WriteSettings();
        config.SaveAndRelease();
        // The configuration is destroyed before the file is read, so that a write during
        // destruction would be noticed as well.
        config_.reset();
        EXPECT_EQ(testsupport::ReadBytes(dir_ / "gui.ini"), damaged);
    }
}

TEST_F(ConfigTest, LevelNamesAndNewPasswordsReachTheFileOnWrite) {
    CGuiConfig& config = Load();
    config.SetUserLevelName(2, L"QA");
    config.SetUserLevelPassword(2, L"new");
    config.WriteSettings();
    // The key list shows that a write adds a name and a password for each of the four levels, in
    // level order, even where nothing was set. Master passwords and the board code do not appear.
    EXPECT_EQ(
            Python(std::string(kReadIni) + "u = ini['Users']\nprint(u['UL_QS_NM'], "
                                           "u['UL_QS_PW'].startswith('pbkdf2-sha256$'),"
                                           " ','.join(u.keys()))\n"),
            "QA True "
            "UL_PM_NM,UL_PM_PW,UL_PT_NM,UL_PT_PW,UL_QS_NM,UL_QS_PW,UL_SERVICE_NM,UL_SERVICE_PW\n");
    // The same object still accepts the new password after the write, without a reload.
    EXPECT_TRUE(config.CheckUserLevelPassword(2, L"new"));
}

}  // namespace
}  // namespace guitest
