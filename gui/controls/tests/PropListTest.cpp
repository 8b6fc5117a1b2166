// The property list as the panel sees it: its rows drawn by kind and level, groups that fold
// their descendants, and the editors that write the rows and tell the owner.
#include "gui/controls/GuiColors.h"
#include "gui/controls/PropList.h"
#include "gui/controls/testsupport/TouchFixture.h"
#include "platform/ui/CommonDialogs.h"

using namespace touchtest;

namespace {

using Item = CPropListItem;

// Text ink: pixels darker than mid grey.
int Dark(const QImage& img, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += qGray(img.pixel(x, y)) < 100;
    return n;
}

class PropList : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        // 10 rows of 30 px: everything the tests add stays visible.
        Make(list_, L"", LBS_OWNERDRAWFIXED, CRect(0, 0, 360, 300), 3625);
        list_.PreSubclassWindow();
    }
    // The entry's rectangle in the list.
    CRect Row(int entry) {
        CRect r;
        list_.GetItemRect(entry, &r);
        return r;
    }
    CPoint Mid(int entry, int x) { return {x, Row(entry).top + 15}; }
    // The list's own messages to its owner.
    std::vector<Note> Posted() {
        ui::PumpUntilIdle();
        std::vector<Note> out;
        for (const Note& n : panel_.notes)
            if (n.message == WM_PROPLIST_CHOICE || n.message == WM_PROPLIST_TEXT) out.push_back(n);
        panel_.notes.clear();
        return out;
    }
    CPropList list_;
};

}  // namespace

TEST_F(PropList, GroupsFoldEveryDescendantAndRecordsUnderAFoldedGroupWaitForIt) {
    Item* bank = new Item(L"Bank 1", 0, Item::kGroup, L"");
    Item* sub = new Item(L"Timing", 0, Item::kGroup, L"", bank);
    EXPECT_EQ(list_.AddProperty(nullptr), -1);
    EXPECT_EQ(list_.AddProperty(bank), 0);
    EXPECT_EQ(list_.AddProperty(new Item(L"Name", L"Left", Item::kText, L"", bank)), 1);
    EXPECT_EQ(list_.AddProperty(sub), 2);
    EXPECT_EQ(list_.AddProperty(new Item(L"Distance", L"120", Item::kText, L"", 2, sub)), 3);
    sub->expanded = false;
    Item* late = new Item(L"Delay", L"5", Item::kText, L"", 2, sub);
    EXPECT_EQ(list_.AddProperty(late), -1);  // kept, not listed
    EXPECT_EQ(late->level, 2);
    list_.RebuildList();
    EXPECT_EQ(list_.GetCount(), 3);  // the folded group's rows are gone

    // Folding the outer group hides the grandchildren too; unfolding it keeps the inner fold.
    bank->expanded = false;
    list_.RebuildList();
    EXPECT_EQ(list_.GetCount(), 1);
    bank->expanded = true;
    list_.RebuildList();
    EXPECT_EQ(list_.GetCount(), 3);
    sub->expanded = true;
    list_.RebuildList();
    ASSERT_EQ(list_.GetCount(), 5);
    EXPECT_EQ(list_.GetRecord(4), late);
    EXPECT_EQ(list_.GetRecord(5), nullptr);
    list_.RemoveAll();
    EXPECT_EQ(list_.GetCount(), 0);
    EXPECT_TRUE(list_.Records().empty());
}

TEST_F(PropList, ChoiceOptionsEndInABar) {
    struct Case {
        const wchar_t* options;
        int index;
        const wchar_t* shown;
    } cases[] = {{L"No|Yes|", 1, L"Yes"}, {L"No|Yes", 1, L""}, {L"No|Yes|", 5, L""},
                 {L"No|Yes|", -1, L""}, {L"Enabled|Disabled|Hidden|", 2, L"Hidden"}};
    for (const Case& c : cases)
        EXPECT_EQ(Item::OptionAt(c.options, c.index), c.shown) << QString::fromWCharArray(c.options)
                                                                           .toStdString()
                                                                   << " " << c.index;
    EXPECT_EQ(Item::Options(L"a|b|c").size(), 2u);
}

TEST_F(PropList, RowsAreDrawnByKindAndLevel) {
    Item* group = new Item(L"User Nr. 1", 0, Item::kGroup, L"");
    Item* inner = new Item(L"Main", 0, Item::kGroup, L"", group);
    inner->expanded = false;
    list_.AddProperty(group);                                                     // 0
    list_.AddProperty(new Item(L"Dialog Access Settings", 0, Item::kSection, L"", group));  // 1
    list_.AddProperty(inner);                                                     // 2
    Item* deep = new Item(L"Start", 0, Item::kChoice, L"Enabled|Disabled|Hidden|", group);
    deep->level = 2;
    deep->highlighted = true;
    list_.AddProperty(deep);  // 3
    list_.AddProperty(new Item(L"A name far too long for its narrow cell here", L"x",
                               Item::kText, L""));  // 4
    Item* password = new Item(L"Password", L"abc", Item::kText, L"");
    password->masked = true;
    list_.AddProperty(password);  // 5
    const QImage img = ui::test::Render(&list_);
    ui::test::SaveGallery(img, "proplist_rows");
    EXPECT_EQ(list_.GetDivider(), 180);  // half the row on the first paint

    // The level-2 row: two indent squares, the second one lighter; its name cell light red.
    EXPECT_EQ(At(img, 15, Row(3).top + 10), QColor(57, 98, 158));
    EXPECT_EQ(At(img, 45, Row(3).top + 10), QColor(73, 114, 174));
    EXPECT_EQ(At(img, 170, Row(3).top + 10), QColor(255, 212, 212));
    EXPECT_GT(Dark(img, 180, Row(3).top, 360, Row(3).bottom), 10);  // "Hidden"
    // Groups: the box's frame, the minus of an open group and the plus of a folded one.
    const int top = Row(0).top, top2 = Row(2).top;
    EXPECT_EQ(At(img, 6, top + 15), QColor(255, 255, 255));         // box frame
    EXPECT_EQ(At(img, 16, top + 15), QColor(255, 255, 255));        // minus
    EXPECT_EQ(At(img, 15, top + 13), QColor(57, 98, 158));          // no bar: open
    EXPECT_EQ(At(img, 45, top2 + 13), QColor(255, 255, 255));       // bar: folded
    EXPECT_EQ(At(img, 300, top2 + 20), QColor(73, 114, 174));       // level-1 header
    EXPECT_EQ(At(img, 300, Row(1).top + 20), QColor(109, 160, 235));  // section
    EXPECT_EQ(At(img, 178, Row(1).top + 20), QColor(255, 255, 255));  // its divider line
    // The long name wraps in the small font: ink on both halves of its cell's height.
    EXPECT_GT(Dark(img, 2, Row(4).top + 2, 178, Row(4).top + 14), 10);
    EXPECT_GT(Dark(img, 2, Row(4).top + 16, 178, Row(4).bottom - 1), 10);
    // The password: three dots, never its letters.
    EXPECT_GT(Dark(img, 180, Row(5).top, 360, Row(5).bottom), 10);
}

TEST_F(PropList, ATapInAGroupsBoxFoldsItAndATapBesideItOnlySelects) {
    Item* group = new Item(L"Bank", 0, Item::kGroup, L"");
    list_.AddProperty(group);
    list_.AddProperty(new Item(L"Name", L"Left", Item::kText, L"", group));
    list_.AddProperty(new Item(L"Other", 0, Item::kGroup, L""));
    Tap(&list_, Mid(0, 100));  // on the name, beside the box
    EXPECT_TRUE(group->expanded);
    EXPECT_EQ(list_.GetCount(), 3);
    Tap(&list_, Mid(0, 15));
    EXPECT_FALSE(group->expanded);
    ASSERT_EQ(list_.GetCount(), 2);
    EXPECT_EQ(list_.GetRecord(1)->name, L"Other");  // the entry indices shift
    Tap(&list_, Mid(0, 15));
    EXPECT_EQ(list_.GetCount(), 3);
}

TEST_F(PropList, EditorsWriteTheRowAndTellTheOwner) {
    Item* choice = new Item(L"Enable", 1, Item::kChoice, L"No|Yes|");
    Item* text = new Item(L"Distance", L"12", Item::kText, L"", CNorvoEdit::kWhole);
    list_.AddProperty(choice);
    list_.AddProperty(text);
    list_.AddProperty(new Item(L"Info", L"v1", Item::kReadOnly, L""));
    ui::test::Render(&list_);  // sets the divider
    Posted();

    Tap(&list_, Mid(0, 250));
    CNorvoCombo* combo = list_.Combo();
    ASSERT_NE(combo, nullptr);
    EXPECT_TRUE(combo->IsWindowVisible());
    CRect at;
    combo->GetWindowRect(&at);
    list_.ScreenToClient(&at);
    EXPECT_EQ(at.TopLeft(), CPoint(180, 0));
    EXPECT_EQ(at.right, 360);
    EXPECT_EQ(combo->GetCount(), 2);
    EXPECT_EQ(combo->GetCurSel(), 1);
    EXPECT_TRUE(Posted().empty());  // opening is no choice
    combo->SetCurSel(0);
    list_.SendMessage(WM_COMMAND, (WPARAM(CBN_SELCHANGE) << 16) | CPropList::kComboId,
                      LPARAM(combo->GetSafeHwnd()));
    EXPECT_EQ(choice->selectedIndex, 0);
    EXPECT_TRUE(choice->edited);
    EXPECT_EQ(Posted(), (std::vector<Note>{{WM_PROPLIST_CHOICE, WPARAM(choice), 0}}));

    // The edit: its text, and every change stored; focus on the on-screen keyboard keeps it.
    CWnd keyboard;
    keyboard.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(0, 310, 100, 340), &panel_, 77);
    touch::SetKeyboardHooks({[](int, CWnd*, CWnd*) {}, [] {}, [&] { return &keyboard; }});
    Tap(&list_, Mid(1, 250));
    CNorvoEdit* edit = list_.Edit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->GetWindowText(), L"12");
    EXPECT_EQ(edit->GetInputMode(), CNorvoEdit::kWhole);
    EXPECT_FALSE(combo->IsWindowVisible());  // its focus went to the edit
    CRect er;
    edit->GetWindowRect(&er);
    EXPECT_EQ(er.Height(), 27);
    EXPECT_FALSE(text->edited);
    edit->SetWindowText(L"125");
    list_.SendMessage(WM_COMMAND, (WPARAM(EN_CHANGE) << 16) | CPropList::kEditId,
                      LPARAM(edit->GetSafeHwnd()));
    EXPECT_EQ(text->value, L"125");
    EXPECT_EQ(Posted(), (std::vector<Note>{{WM_PROPLIST_TEXT, WPARAM(text), 0}}));
    keyboard.SetFocus();
    EXPECT_TRUE(edit->IsWindowVisible());
    CWnd elsewhere;
    elsewhere.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(200, 310, 300, 340), &panel_, 78);
    edit->SetFocus();
    elsewhere.SetFocus();
    EXPECT_FALSE(edit->IsWindowVisible());

    // A read-only row opens nothing; neither does a selection no touch stands behind.
    Tap(&list_, Mid(2, 250));
    EXPECT_EQ(list_.Button(), nullptr);
    list_.RemoveAll();
    list_.OnSelChange({250, 15});
}

TEST_F(PropList, TheColourRowReadsAndWritesRgbText) {
    struct Case {
        const wchar_t* value;
        COLORREF initial;
    } cases[] = {{L"RGB(10,20,30)", RGB(10, 20, 30)},
                 {L"RGB(300,1,2)", RGB(300 & 0xFF, 1, 2)},
                 {L"red", RGB(0, 0, 0)}};
    for (const Case& c : cases) {
        list_.RemoveAll();
        Item* colour = new Item(L"Colour", c.value, Item::kColor, L"");
        list_.AddProperty(colour);
        ui::test::Render(&list_);
        Tap(&list_, Mid(0, 250));
        ASSERT_NE(list_.Button(), nullptr);
        EXPECT_TRUE(list_.Button()->IsWindowVisible());
        CRect b;
        list_.Button()->GetWindowRect(&b);
        list_.ScreenToClient(&b);
        EXPECT_EQ(b, CRect(335, 0, 360, 27));
        COLORREF seen = 1;
        ui::test::SetModalHandler([&](CWnd* m) {
            auto* dlg = static_cast<CColorDialog*>(m);
            seen = dlg->GetColor();
            dlg->Accept(RGB(1, 2, 255));
        });
        list_.OnButton();
        ui::test::SetModalHandler(nullptr);
        EXPECT_EQ(seen, c.initial) << QString::fromWCharArray(c.value).toStdString();
        EXPECT_EQ(colour->value, L"RGB(1,2,255)");
        EXPECT_FALSE(list_.Button()->IsWindowVisible());
    }
}

TEST_F(PropList, TheDividerFollowsADragAndStopsShortOfTheEdges) {
    list_.AddProperty(new Item(L"Name", L"Left", Item::kText, L""));
    ui::test::Render(&list_);
    for (auto [to, stop] : {std::pair{100, 100}, {3, 10}, {359, 350}}) {
        const int from = list_.GetDivider();
        ui::InjectMouse(&list_, WM_LBUTTONDOWN, MK_LBUTTON, {from + 4, 10});
        ui::InjectMouse(&list_, WM_MOUSEMOVE, MK_LBUTTON, {to, 10});
        ui::InjectMouse(&list_, WM_LBUTTONUP, 0, {to, 10});
        ui::PumpUntilIdle();
        EXPECT_EQ(list_.GetDivider(), stop);
    }
    // A press outside the hot zone is a row's touch.
    ui::InjectMouse(&list_, WM_LBUTTONDOWN, MK_LBUTTON, {250, 10});
    ui::InjectMouse(&list_, WM_LBUTTONUP, 0, {200, 10});
    ui::PumpUntilIdle();
    EXPECT_EQ(list_.GetDivider(), 350);
}

// Over the divider the pointer is the sizing arrow; while it is dragged the pointer is kept
// over the list, 10 px off its left and right edges, and free again after the release.
TEST_F(PropList, TheDividersPointerAndItsClipWhileDragged) {
    list_.AddProperty(new Item(L"Name", L"Left", Item::kText, L""));
    ui::test::Render(&list_);
    const auto pointerAt = [&](int x) {
        CPoint p(x, 10);
        list_.ClientToScreen(&p);
        SetCursorPos(p.x, p.y);
    };
    const int divider = list_.GetDivider();
    pointerAt(divider + 20);
    EXPECT_EQ(list_.SendMessage(WM_SETCURSOR, 0, 0), 0);  // a row: the list's own pointer
    pointerAt(divider + 5);
    EXPECT_EQ(list_.SendMessage(WM_SETCURSOR, 0, 0), 1);  // the sizing arrow
    RECT free{};
    ASSERT_TRUE(GetClipCursor(&free));
    CRect window;
    list_.GetWindowRect(&window);
    ui::InjectMouse(&list_, WM_LBUTTONDOWN, MK_LBUTTON, {divider + 5, 10});
    RECT clip{};
    ASSERT_TRUE(GetClipCursor(&clip));
    EXPECT_EQ(CRect(clip), CRect(window.left + 10, window.top, window.right - 10, window.bottom));
    // The pointer moved beyond the list's left edge is kept inside the clip.
    SetCursorPos(window.left - 50, window.top + 10);
    ClipCursor(&clip);  // the pointer is checked against the clip when it is set
    POINT at{};
    ASSERT_TRUE(GetCursorPos(&at));
    EXPECT_EQ(at.x, window.left + 10);
    pointerAt(divider + 60);
    EXPECT_EQ(list_.SendMessage(WM_SETCURSOR, 0, 0), 1);  // dragged: the arrow wherever it is
    ui::InjectMouse(&list_, WM_LBUTTONUP, 0, {divider + 60, 10});
    ui::PumpUntilIdle();
    ASSERT_TRUE(GetClipCursor(&clip));
    EXPECT_EQ(CRect(clip), CRect(free));
}
