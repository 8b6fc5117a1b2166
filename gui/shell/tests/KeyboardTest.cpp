// The on-screen keyboard: layouts, taps typing into the focused control, Enter moving on, the
// small pad's place, and the real window tapped on the X screen.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gui/controls/AccessItem.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoSlider.h"
#include "gui/controls/PropList.h"
#include "gui/controls/ShellLook.h"
#include "gui/shell/NorvoKeyboard.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

namespace {

// A panel that records the navigation notices of its controls.
class NoticePanel : public CWnd {
public:
    NoticePanel() {
        MapMessage(WM_TOUCH_NAVIGATE, [this](WPARAM key, LPARAM) -> LRESULT {
            keys.push_back(UINT(key));
            return 0;
        });
    }
    std::vector<UINT> keys;
};

CPoint Centre(const KeyboardKey& k) { return {(k.left + k.right) / 2, (k.top + k.bottom) / 2}; }

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        InstallOnScreenKeyboard();
        ASSERT_TRUE(panel_.CreateEx(0, L"panel", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768),
                                    nullptr, 0));
        ASSERT_TRUE(edit_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 20, 300, 50), &panel_, 10));
        ASSERT_TRUE(below_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 60, 300, 90), &panel_, 11));
        ui::SetInputFilter([this](MSG& m) {
            if (m.message == WM_KEYDOWN) keysDown_.push_back({m.hwnd, UINT(m.wParam)});
            return false;
        });
    }
    void TearDown() override {
        ui::SetInputFilter(nullptr);
        HideOnScreenKeyboard();
        below_.DestroyWindow();
        edit_.DestroyWindow();
        panel_.DestroyWindow();
    }
    static CNorvoKeyboard& Kb() { return *GetOnScreenKeyboard(); }
    // A tap on the key: down and up at its centre.
    static void Tap(int row, int column) {
        const CPoint p = Centre(Kb().GetKey(row, column));
        ui::InjectMouse(&Kb(), WM_LBUTTONDOWN, MK_LBUTTON, p);
        ui::InjectMouse(&Kb(), WM_LBUTTONUP, 0, p);
        ui::PumpUntilIdle();
    }
    std::vector<UINT> KeysTo(const CWnd& w) const {
        std::vector<UINT> v;
        for (const auto& k : keysDown_)
            if (k.first == w.GetSafeHwnd()) v.push_back(k.second);
        return v;
    }

    NoticePanel panel_;
    CNorvoEdit edit_, below_;
    std::vector<std::pair<HWND, UINT>> keysDown_;
};

TEST_F(Keyboard, LayoutsSizeTheirKeysFromTheWindow) {
    const struct {
        int mode, layout, width, height, unit, rowHeight;
    } cases[] = {{0, 0, 764, 300, 70, 60}, {CNorvoEdit::kWhole, 1, 512, 500, 128, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.layout);
        edit_.SetInputMode(c.mode);
        below_.SetFocus();
        edit_.SetFocus();
        ui::PumpUntilIdle();
        ASSERT_NE(GetOnScreenKeyboard(), nullptr);
        EXPECT_TRUE(Kb().IsWindowVisible());
        EXPECT_EQ(Kb().GetLayout(), c.layout);
        EXPECT_EQ(Kb().GetTarget(), &edit_);
        CRect r;
        Kb().GetWindowRect(&r);
        EXPECT_EQ(r.Size(), CSize(c.width, c.height));
        EXPECT_EQ(Kb().GetKeyUnit(), c.unit);
        EXPECT_EQ(Kb().GetKeyHeight(), c.rowHeight);
        EXPECT_EQ(CWnd::GetFocus(), &edit_);  // the keyboard never takes it
    }
    // The full keyboard stands on the bottom (no status bar here); its space bar takes the
    // row's slack: 392 + 8 pixels, the keys with a negative width reach the right edge.
    edit_.SetInputMode(0);
    below_.SetFocus();
    edit_.SetFocus();
    CRect r;
    Kb().GetWindowRect(&r);
    EXPECT_EQ(r.TopLeft(), CPoint(0, 770 - 300));
    const KeyboardKey& space = Kb().GetKey(4, 1);
    EXPECT_EQ(space.normal, L' ');
    EXPECT_EQ(space.right - space.left, 400);
    EXPECT_EQ(Kb().GetKey(4, 5).right, 764);
    EXPECT_EQ(Kb().GetKey(2, 11).right, 764);  // Enter
}

// A property list's text row typed on the on-screen keyboard: the edit stays open while the
// keys are tapped, and every character stores the text and tells the owner.
TEST_F(Keyboard, PropertyListTextRowTakesEveryTappedCharacter) {
    class Owner : public CWnd {
    public:
        Owner() {
            MapMessage(WM_PROPLIST_TEXT, [this](WPARAM w, LPARAM) -> LRESULT {
                texts.push_back(reinterpret_cast<CPropListItem*>(w)->value);
                return 0;
            });
        }
        std::vector<std::wstring> texts;
    } owner;
    ASSERT_TRUE(owner.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(300, 0, 700, 200), &panel_, 12));
    CPropList list;
    ASSERT_TRUE(list.Create(L"", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWFIXED | LBS_NOTIFY,
                            CRect(0, 0, 400, 200), &owner, 3625));
    list.PreSubclassWindow();
    auto* name = new CPropListItem(L"Name", L"", CPropListItem::kText, L"", 0, nullptr);
    list.AddProperty(name);
    ui::test::Render(&list);
    ui::InjectMouse(&list, WM_LBUTTONDOWN, MK_LBUTTON, {300, 15});
    ui::InjectMouse(&list, WM_LBUTTONUP, 0, {300, 15});
    ui::PumpUntilIdle();
    ASSERT_NE(list.Edit(), nullptr);
    ASSERT_TRUE(Kb().IsWindowVisible());
    Tap(2, 0);  // a
    Tap(2, 1);  // s
    EXPECT_TRUE(list.Edit()->IsWindowVisible());
    EXPECT_EQ(name->value, L"as");
    EXPECT_EQ(owner.texts, (std::vector<std::wstring>{L"a", L"as"}));
    list.DestroyWindow();
    owner.DestroyWindow();
}

TEST_F(Keyboard, ShiftLatchesOneKeyAndCapsStaysLatched) {
    edit_.SetFocus();
    const int shift[] = {4, 0}, caps[] = {3, 0};
    Tap(shift[0], shift[1]);
    EXPECT_TRUE(Kb().GetKey(4, 0).pressed);
    Tap(2, 0);  // a
    Tap(2, 1);  // s
    Tap(4, 1);  // space
    Tap(0, 1);  // 1
    EXPECT_FALSE(Kb().GetKey(4, 0).pressed);
    EXPECT_EQ(edit_.GetWindowText(), L"As 1");
    Tap(shift[0], shift[1]);
    Tap(0, 2);  // @
    EXPECT_EQ(edit_.GetWindowText(), L"As 1@");

    Tap(caps[0], caps[1]);
    EXPECT_TRUE(Kb().GetKey(3, 0).pressed);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
    Tap(3, 1);  // z
    Tap(3, 2);  // x
    Tap(0, 3);  // 3: not shifted by Caps Lock
    EXPECT_TRUE(Kb().GetKey(3, 0).pressed);
    Tap(caps[0], caps[1]);
    EXPECT_FALSE(Kb().GetKey(3, 0).pressed);
    EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 0);
    Tap(3, 3);   // c
    Tap(0, 13);  // Backspace
    Tap(0, 13);
    EXPECT_EQ(edit_.GetWindowText(), L"As 1@ZX");
    EXPECT_EQ(CWnd::GetFocus(), &edit_);
}

TEST_F(Keyboard, EnterFinishesTheEntryAndMovesDown) {
    edit_.SetInputMode(CNorvoEdit::kWhole);
    edit_.SetFollowUp(&below_);
    edit_.SetFocus();
    ASSERT_EQ(Kb().GetLayout(), 1);
    Tap(2, 2);  // 3
    panel_.keys.clear();
    keysDown_.clear();
    Tap(2, 3);  // Enter
    EXPECT_EQ(edit_.GetWindowText(), L"3");
    EXPECT_EQ(panel_.keys, std::vector<UINT>{VK_DOWN});
    EXPECT_TRUE(KeysTo(edit_).empty());  // no Enter key reached the edit
    EXPECT_EQ(CWnd::GetFocus(), &below_);
}

TEST_F(Keyboard, SmallPadStandsBesideItsControl) {
    const struct {
        CRect control;
        CPoint at;
    } cases[] = {{CRect(100, 100, 300, 130), CPoint(300, 100)},   // right of it
                 {CRect(900, 100, 1000, 130), CPoint(644, 100)},  // at the right edge: left of it
                 {CRect(100, 740, 300, 760), CPoint(300, 718)}};  // kept on the screen
    for (const auto& c : cases) {
        CNorvoSlider slider;
        ASSERT_TRUE(slider.Create(L"", WS_CHILD | WS_VISIBLE, c.control, &panel_, 20));
        slider.SetFocus();
        ASSERT_EQ(Kb().GetLayout(), 2);
        CRect r;
        Kb().GetWindowRect(&r);
        EXPECT_EQ(r, CRect(c.at.x, c.at.y, c.at.x + 256, c.at.y + 50));
        EXPECT_TRUE(Kb().GetKey(0, 0).selected);  // the Up key shows the selection
        // Arrow keys reaching the keyboard walk the selection within the row.
        for (UINT key : {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_LEFT, VK_UP})
            Kb().SendMessage(WM_KEYDOWN, key, 1);
        EXPECT_EQ(Kb().GetSelection().x, 2);
        EXPECT_TRUE(Kb().GetKey(0, 2).selected);
        EXPECT_FALSE(Kb().GetKey(0, 3).selected);
        panel_.SetFocus();
        EXPECT_FALSE(Kb().IsWindowVisible());
        slider.DestroyWindow();
    }
}

TEST_F(Keyboard, AControlGoneWhileShownIsNeverTypedInto) {
    CWnd alone;  // no other control for the focus to move to
    ASSERT_TRUE(
            alone.CreateEx(0, L"alone", WS_POPUP | WS_VISIBLE, CRect(0, 0, 400, 200), nullptr, 0));
    auto gone = std::make_unique<CNorvoEdit>();
    ASSERT_TRUE(gone->Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 100, 300, 130), &alone, 12));
    gone->SetFocus();
    ASSERT_EQ(Kb().GetTarget(), gone.get());
    gone.reset();
    EXPECT_EQ(Kb().GetTarget(), nullptr);
    // A tap on the keyboard still standing: no freed control is reached, the keyboard goes.
    const CPoint p = Centre(Kb().GetKey(2, 0));
    ui::InjectMouse(&Kb(), WM_LBUTTONDOWN, MK_LBUTTON, p);
    EXPECT_FALSE(Kb().IsWindowVisible());
    ui::InjectMouse(&Kb(), WM_LBUTTONUP, 0, p);
    alone.DestroyWindow();
}

// Under a real X server: the keyboard as a person sees and taps it.
TEST(XScreen, KeyboardTappedOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    InstallOnScreenKeyboard();
    CWnd frame;
    ASSERT_TRUE(
            frame.CreateEx(0, L"frame", WS_POPUP | WS_VISIBLE, CRect(0, 0, 1024, 768), nullptr, 0));
    CNorvoEdit edit;
    ASSERT_TRUE(edit.Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 20, 300, 50), &frame, 10));
    CNorvoDateTimeCtrl date;
    ASSERT_TRUE(date.Create(L"", WS_CHILD | WS_VISIBLE, CRect(20, 100, 300, 130), &frame, 11));
    date.SetFormat(L"HH:mm");
    std::vector<UINT> dateKeys;
    ui::SetInputFilter([&](MSG& m) {
        if (m.message == WM_KEYDOWN && m.hwnd == date.GetSafeHwnd())
            dateKeys.push_back(UINT(m.wParam));
        return false;
    });
    ASSERT_TRUE(xscreen::FocusWindow(&frame));
    edit.SetFocus();
    CNorvoKeyboard& kb = *GetOnScreenKeyboard();
    const QColor face(255, 198, 0), dark(22, 46, 82);
    auto at = [&](const KeyboardKey& k) { return xscreen::ScreenOf(&kb, Centre(k)); };

    // The full keyboard on the screen: the space bar's face runs 400 pixels less its border.
    QImage shot;
    const CPoint space = at(kb.GetKey(4, 1));
    const bool shown = xscreen::WaitShown(
            &kb, [&](const QImage& s) { return s.pixelColor(space.x, space.y) == face; }, &shot);
    ui::test::SaveGallery(shot, "xscreen_keyboard");
    ASSERT_TRUE(shown);
    const CPoint origin = xscreen::ScreenOf(&kb, {0, 0});
    int run = 0;
    for (int x = origin.x + 112; x < origin.x + 512; ++x)
        run += shot.pixelColor(x, space.y) == face;
    EXPECT_GE(run, 390);
    EXPECT_EQ(shot.pixelColor(origin.x + 512, space.y), dark);  // the gap to the Up key
    EXPECT_EQ(shot.pixelColor(origin.x + 1, origin.y), dark);
    // The 7 key shows its "&" at the top left, like every other Shift character.
    const KeyboardKey& seven = kb.GetKey(0, 7);
    int ink = 0;
    for (int y = origin.y + 7; y < origin.y + 28; ++y)
        for (int x = origin.x + seven.left + 6; x < origin.x + seven.left + 24; ++x)
            ink += shot.pixelColor(x, y) == dark;
    EXPECT_GT(ink, 10);

    // Shift, then two letters and the space bar: one capital.
    for (const POINT key : {POINT{0, 4}, POINT{0, 1}, POINT{1, 1}, POINT{1, 4}})
        ASSERT_TRUE(xscreen::Click(at(kb.GetKey(key.y, key.x))));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return edit.GetWindowText() == L"Qw "; }))
            << edit.GetWindowText().size();
    EXPECT_TRUE(ui::test::HasHandCursor(&kb));  // the pointer went over the keyboard

    // A finger on one key at ten taps a second: every tap types, also the ones the window
    // system pairs into double clicks; in a password field too, which shows only the marks.
    CNorvoEdit password;
    ASSERT_TRUE(password.Create(L"", WS_CHILD | WS_VISIBLE | ES_PASSWORD, CRect(20, 60, 300, 90),
                                &frame, 12));
    for (CNorvoEdit* field : {&edit, &password}) {
        field->SetWindowText(L"");
        field->SetFocus();
        ASSERT_TRUE(xscreen::Taps(at(kb.GetKey(0, 7)), 10, 100));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return field->GetWindowText().size() >= 10; }, 5000));
        EXPECT_EQ(field->GetWindowText(), L"7777777777");
    }
    password.DestroyWindow();
    edit.SetFocus();

    // The numeric pad for the date-time control: "1", "2" arrive as 1, then 1 and 2.
    date.SetFocus();
    ASSERT_EQ(kb.GetLayout(), 1);
    ASSERT_TRUE(xscreen::WaitShown(&kb, [&](const QImage& s) {
        const CPoint one = at(kb.GetKey(2, 0));
        return s.pixelColor(one.x - 40, one.y) == face;
    }));
    ASSERT_TRUE(xscreen::Click(at(kb.GetKey(2, 0))));
    ASSERT_TRUE(xscreen::WaitUntil([&] { return dateKeys.size() >= 1; }));
    ASSERT_TRUE(xscreen::Click(at(kb.GetKey(2, 1))));
    EXPECT_TRUE(xscreen::WaitUntil([&] { return dateKeys.size() >= 3; }));
    EXPECT_EQ(dateKeys, (std::vector<UINT>{'1', '1', '2'}));
    EXPECT_EQ(CWnd::GetFocus(), &date);

    ui::SetInputFilter(nullptr);
    HideOnScreenKeyboard();
    date.DestroyWindow();
    edit.DestroyWindow();
    frame.DestroyWindow();
    DestroyOnScreenKeyboard();
}

}  // namespace
