// Access levels: hashed level passwords in the profile and the login dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Base/testsupport/ScratchFolder.h"
#include "platform/ui/UiTest.h"
#include "tools/KQFViewer/dialogs/LevelPasswords.h"
#include "tools/KQFViewer/dialogs/LoginDlg.h"
#include "tools/KQFViewer/ViewerApp.h"

namespace {

// Checks level passwords in two ways: straight through the hashing and line-reading functions, and
// through the real password dialog driven by a scripted modal handler. The fixture points the
// profile at a scratch folder before a test builds its app, so stored hashes stay inside the test.
// TypeIn feeds texts into the dialog, and the level it gets by reference carries the result from
// one call to the next.
class Login : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        setenv("TESSARO_PROFILE_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TESSARO_PROFILE_DIR");
        // The handler TypeIn installs holds references to locals of a call that has already
        // returned, so it must not outlive the test.
        ui::test::SetModalHandler(nullptr);
    }
    // Types each text into the dialog in turn and presses Login; then Cancel. Returns the
    // message boxes shown.
    std::vector<std::wstring> TypeIn(CKQFViewerApp& app, int& level,
                                     std::vector<std::wstring> typed) {
        std::vector<std::wstring> boxes;
        size_t next = 0;
        // One handler serves both windows: a message box raised inside OnLogin comes back here
        // while the password dialog is still open, so the type of the window picks the branch.
        ui::test::SetModalHandler([&](CWnd* w) {
            if (auto* dlg = dynamic_cast<DlgPassword*>(w)) {
                // An accepted password ends the modal loop, so texts after it are not typed; a
                // refused one leaves the dialog open for the next.
                while (next < typed.size() && dlg->IsInModalLoop()) {
                    dlg->SetDlgItemText(DlgPassword::IDC_PASSWORD, typed[next++]);
                    dlg->OnLogin();
                }
                if (dlg->IsInModalLoop()) dlg->EndDialog(IDCANCEL);
            } else if (auto* box = dynamic_cast<CDialog*>(w)) {
                // The text is read before EndDialog, while the box still has its controls.
                boxes.push_back(box->GetDlgItem(0xFFFF)->GetWindowText());
                box->EndDialog(IDOK);
            }
        });
        DlgPassword dlg(app, level);
        dlg.DoModal();
        return boxes;
    }
    testsupport::ScratchFolder dir_{"kqflogin"};
};

}  // namespace

TEST_F(Login, HashesAreSaltedAndExact) {
    const std::wstring a = kqfv::HashPassword(L"Secret"), b = kqfv::HashPassword(L"Secret");
    EXPECT_NE(a, b);  // own salt each
    EXPECT_EQ(a.find(L"Secret"), std::wstring::npos);
    EXPECT_TRUE(kqfv::CheckPassword(L"Secret", a));
    EXPECT_TRUE(kqfv::CheckPassword(L"Secret", b));
    // Each entry differs from the password in one way: letter case, a trailing space, a missing
    // last letter, or nothing typed at all.
    for (const wchar_t* wrong : {L"secret", L"Secret ", L"Secre", L""})
        EXPECT_FALSE(kqfv::CheckPassword(wrong, a)) << wrong;
    // None of these is a usable hash, and each must give a plain false. The second equals the
    // typed password, so a profile holding clear text does not let anyone in.
    for (const wchar_t* stored : {L"", L"Secret", L"pbkdf2-sha256$0$00$00",
                                  L"pbkdf2-sha256$999999999$0011$0011", L"pbkdf2-sha256$10$zz$"})
        EXPECT_FALSE(kqfv::CheckPassword(L"Secret", stored)) << stored;
}

TEST_F(Login, LevelsByPassword) {
    CKQFViewerApp app;
    ASSERT_TRUE(app.SetLevelPassword(1, L"lvl01"));
    // The profile holds no password in the clear.
    std::ifstream in(std::filesystem::path(app.GetProfilePath()));
    std::stringstream all;
    all << in.rdbuf();
    EXPECT_EQ(all.str().find("lvl01"), std::string::npos);
    EXPECT_NE(all.str().find("pbkdf2-sha256$"), std::string::npos);

    int level = 0;
    // No level 2 password yet: nothing reaches level 2, not even an empty entry.
    auto boxes = TypeIn(app, level, {L"", L"LVL01"});
    EXPECT_EQ(level, 0);
    // One box per refused entry: the empty text, then L"LVL01", which differs from the level 1
    // password only in case.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], L"Wrong password !");
    boxes = TypeIn(app, level, {L"lvl01"});
    EXPECT_EQ(level, 1);
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(app.SetLevelPassword(2, L"level2"));
    // The first text costs one box and leaves the dialog open; the second then raises the level
    // from 1 to 2.
    boxes = TypeIn(app, level, {L"wrong", L"level2"});
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(level, 2);
    // A wrong password keeps the level reached.
    boxes = TypeIn(app, level, {L"Level2"});
    EXPECT_EQ(level, 2);
    EXPECT_EQ(boxes.size(), 1u);
}

TEST(PasswordLine, SetPasswordReadsOneBoundedLine) {
    // Exactly as long as the bound allows, so one more character tips the result from Read to
    // TooLong.
    const std::string most(kqfv::kMaxPasswordLine, 'p');
    // An empty first line counts as Missing, just like empty input. Text that looks like a number
    // is an ordinary password, and a last line needs no line end.
    struct Case {
        std::string input;
        kqfv::PasswordLine want;
        std::string line;
    } cases[] = {
        {"", kqfv::PasswordLine::Missing, ""},
        {"\n", kqfv::PasswordLine::Missing, ""},
        {"lvl01\nrest\n", kqfv::PasswordLine::Read, "lvl01"},
        {"no line end", kqfv::PasswordLine::Read, "no line end"},
        {"-1\n", kqfv::PasswordLine::Read, "-1"},
        {"4294967295", kqfv::PasswordLine::Read, "4294967295"},
        {most + "\n", kqfv::PasswordLine::Read, most},
        {most + "p\n", kqfv::PasswordLine::TooLong, ""},
        {std::string(1 << 20, 'x'), kqfv::PasswordLine::TooLong, ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.input);
        std::string line;
        // A failure prints the length, since one input is a mebibyte long.
        EXPECT_EQ(kqfv::ReadPasswordLine(in, line), c.want) << c.input.size();
        if (c.want == kqfv::PasswordLine::Read) {
            EXPECT_EQ(line, c.line);
        }
    }
    // A long input is read no further than the bound and the byte past it.
    std::istringstream in(std::string(1 << 20, 'x'));
    std::string line;
    kqfv::ReadPasswordLine(in, line);
    // tellg gives -1 on a failed stream, so this also requires that stopping at the bound leaves
    // the stream usable.
    EXPECT_EQ(in.tellg(), std::streamoff(kqfv::kMaxPasswordLine + 1));
}
