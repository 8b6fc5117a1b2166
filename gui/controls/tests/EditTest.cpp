/*
 * Tests the edit field: which keys its input modes let through, how it marks a refused character,
 * when it opens and closes the touch keyboard, and how it turns text into numbers and back. The
 * fixture gives a focused, empty field for a start, and Type sends real key presses, so the
 * filters see what a user would type. Colours are read at (150, 15), to the right of the short
 * texts, where the plain background shows.
 */
#include <cfloat>

#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/testsupport/TouchFixture.h"

using namespace touchtest;

namespace {

// A native control takes the colours its first paint asks for: the second shows them.
QImage Painted(CWnd* w) {
    ui::test::Render(w);
    return ui::test::Render(w);
}

class Edit : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        Make(edit_, L"", 0, CRect(10, 10, 210, 40), 2001);
        edit_.SetFocus();
        // Drops any notices from the setup, so a test sees just its own.
        panel_.Take();
    }
    // Types the keys (a capital letter with Shift) and gives the text.
    std::wstring Type(const std::string& keys) {
        for (char c : keys) {
            // For digits and capital letters the key code equals the character code. Small letters
            // are moved by 32, so 'a' (97) becomes 65, the key A, and the other signs need their
            // own codes.
            UINT vk = UINT(c);
            if (c >= 'a' && c <= 'z')
                vk = UINT(c - 32);
            else if (c == '.')
                vk = 0xBE;
            else if (c == '-')
                vk = 0xBD;
            else if (c == '?' || c == '/')
                vk = VK_OEM_2;
            else if (c == '\b')
                vk = VK_BACK;
            // The question mark is Shift with VK_OEM_2 on a US layout; the same key without Shift
            // gives the slash.
            const bool shift = c == '?' || (c >= 'A' && c <= 'Z');
            if (shift) ui::InjectKey(VK_SHIFT, true);
            Key(vk);
            if (shift) ui::InjectKey(VK_SHIFT, false);
        }
        // Waiting messages are handled first, or the text could be read before the last key has
        // arrived.
        ui::PumpUntilIdle();
        return edit_.GetWindowText();
    }
    CNorvoEdit edit_;
};

}  // namespace

TEST_F(Edit, ModesFilterWhatIsTyped) {
    struct Case {
        int mode, maxLength;
        std::wstring before;
        std::string keys;
        std::wstring after;
    };
    // In the signed case "-1.2.3-x" the second point, the second minus and the x are dropped,
    // which leaves -1.23. With a limit of 4, "abcde\bx" loses the e, the backspace takes the d,
    // and the x fits again.
    const Case cases[] = {
            {0, -1, L"", "a1.-", L"a1.-"},       // free text
            {2, -1, L"", "12.5a", L"125"},       // whole: no point, no letter
            {5, -1, L"", "-1.2.3-x", L"-1.23"},  // signed decimal: one sign, one point
            {1, -1, L"", "-4", L"4"},            // unsigned
            {1, -1, L"DBL_MAX", "5", L"5"},      // a name gives way to the digit
            {0, 4, L"", "abcde", L"abcd"},       // the fifth is dropped ...
            {0, 4, L"", "abcde\bx", L"abcx"},    // ... backspace still works
            {8, -1, L"", "a:b*c", L"abc"},       // file names refuse their separators
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keys);
        edit_.SetInputMode(c.mode);
        edit_.SetMaxLength(c.maxLength);
        edit_.SetWindowText(c.before);
        EXPECT_EQ(Type(c.keys), c.after);
    }
}

TEST_F(Edit, RefusedFileCharacterMarksTheFieldUntilTheNextCharacter) {
    CWnd hint;
    // Created without WS_VISIBLE, so the hint starts hidden and appears just because the field
    // shows it.
    hint.CreateEx(0, L"", WS_CHILD, CRect(0, 50, 100, 70), &panel_, 2002);
    edit_.SetInputMode(CNorvoEdit::kFileName);
    edit_.SetHintWindow(&hint);
    edit_.SetWindowText(L"report");
    EXPECT_EQ(Type("?"), L"report");
    EXPECT_TRUE(edit_.IsHighlighted());
    EXPECT_TRUE(hint.IsWindowVisible());
    const QImage red = Painted(&edit_);
    EXPECT_EQ(At(red, 150, 15), QColor(255, 102, 102));
    ui::test::SaveGallery(red, "edit_refused");

    EXPECT_EQ(Type("s"), L"reports");
    // One accepted character takes back both the red mark and the hint.
    EXPECT_FALSE(edit_.IsHighlighted());
    EXPECT_FALSE(hint.IsWindowVisible());
    EXPECT_EQ(At(Painted(&edit_), 150, 15), QColor(255, 198, 0));  // focused amber again
}

TEST_F(Edit, TabAndArrowsMoveTheFocusThroughTheParent) {
    Key(VK_TAB);
    ui::InjectKey(VK_SHIFT, true);
    Key(VK_TAB);
    ui::InjectKey(VK_SHIFT, false);
    Key(VK_UP);
    Key(VK_DOWN);
    // Tab is reported as a move right and Shift+Tab as a move left; up and down keep their own
    // codes.
    EXPECT_EQ(panel_.Take(),
              (std::vector<Note>{Navigate(&edit_, VK_RIGHT), Navigate(&edit_, VK_LEFT),
                                 Navigate(&edit_, VK_UP), Navigate(&edit_, VK_DOWN)}));
    EXPECT_EQ(edit_.GetWindowText(), L"");
    Tap(&edit_, {5, 5});
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&edit_, 0)}));
}

TEST_F(Edit, KeyboardFollowsTheFocusAndEnterMovesDown) {
    CWnd keyboard, other;
    keyboard.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 100, 50, 120), &panel_, 2003);
    other.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(60, 100, 90, 120), &panel_, 2004);
    std::vector<std::pair<int, CWnd*>> shown;
    int hidden = 0;
    touch::SetKeyboardHooks({[&](int layout, CWnd* target, CWnd*) {
                                 shown.push_back({layout, target});
                             },
                             [&] { ++hidden; }, [&] { return &keyboard; }});
    edit_.SetInputMode(5);
    other.SetFocus();
    edit_.SetFocus();
    keyboard.SetFocus();  // the keyboard itself keeps it open
    // The one hide comes from the move to other; the move to the keyboard adds none.
    EXPECT_EQ(hidden, 1);
    edit_.SetInputMode(0);
    edit_.SetFocus();
    other.SetFocus();
    EXPECT_EQ(hidden, 2);
    // The layout follows the input mode at the moment of focus: mode 5 asks for layout 1, mode 0
    // for layout 0.
    EXPECT_EQ(shown, (std::vector<std::pair<int, CWnd*>>{{1, &edit_}, {0, &edit_}}));
    panel_.Take();
    edit_.FinishKeyboardInput();
    EXPECT_EQ(hidden, 3);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&edit_, VK_DOWN)}));
}

TEST_F(Edit, NumberTexts) {
    struct Case {
        std::wstring text;
        double value;
        bool ok;
    };
    // The names are case-sensitive: dbl_max is plain text, which reads as 0 and still succeeds. In
    // "  2.5kg" the spaces before and the letters after the number are ignored.
    const Case cases[] = {{L"DBL_MAX", DBL_MAX, true}, {L"-DBL_MAX", -DBL_MAX, true},
                          {L"DBL_MIN", DBL_MIN, true}, {L"dbl_max", 0, true},
                          {L"  2.5kg", 2.5, true},     {L"", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        edit_.SetWindowText(c.text);
        // Starting from -1 shows that a failed read also writes its 0.
        double v = -1;
        EXPECT_EQ(edit_.GetDouble(v), c.ok);
        EXPECT_EQ(v, c.value);
    }
    int i = -1;
    unsigned u = 1;
    float f = 1;
    // The last case left the field empty, so all three reads fail. Because || stops at the first
    // true, a read that succeeded would skip the ones after it.
    EXPECT_FALSE(edit_.GetInt(i) || edit_.GetUInt(u) || edit_.GetFloat(f));
    EXPECT_EQ(i, 0);
    EXPECT_EQ(u, 0u);
    EXPECT_EQ(f, 0.f);
    // The limits are written as their names, and with the sign in front for negative values.
    edit_.SetDouble(DBL_MAX);
    EXPECT_EQ(edit_.GetWindowText(), L"DBL_MAX");
    edit_.SetDouble(-DBL_MIN);
    EXPECT_EQ(edit_.GetWindowText(), L"-DBL_MIN");
    edit_.SetDouble(1e20);
    EXPECT_EQ(edit_.GetWindowText(), L"1e+20");
    edit_.SetInt(-42);
    EXPECT_TRUE(edit_.GetInt(i));
    EXPECT_EQ(i, -42);
}

TEST_F(Edit, ColoursFollowTheState) {
    EXPECT_EQ(At(Painted(&edit_), 150, 15), QColor(255, 198, 0));
    // The focus leaves before the field is disabled, so amber, white and silver are seen one after
    // another.
    panel_.SetFocus();
    EXPECT_EQ(At(Painted(&edit_), 150, 15), QColor(255, 255, 255));
    edit_.EnableWindow(0);
    EXPECT_EQ(At(Painted(&edit_), 150, 15), Rgb(GuiColorSilver));
}
