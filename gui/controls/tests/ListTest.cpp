#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/tests/TouchFixture.h"

using namespace touchtest;

namespace {

class List : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        // Three 30-pixel entries in a 120-pixel list: below the last one lies empty space.
        Make(list_, L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, CRect(10, 10, 210, 130), 3001);
        for (const wchar_t* s : {L"Apple", L"Pear", L"Plum"}) list_.AddString(s);
        panel_.Take();
    }
    CNorvoListBox list_;
};

}  // namespace

TEST_F(List, TapsChooseEntriesAndAStrayTouchChoosesNothing) {
    Tap(&list_, {20, 100});  // between the entries and the bottom: no entry there
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&list_, 0)}));
    EXPECT_EQ(list_.GetCurSel(), -1);

    Tap(&list_, {20, 45});
    const Note chosen{WM_LIST_CHOSEN, 3001, Of(&list_)};
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&list_, 0), chosen}));
    EXPECT_EQ(list_.GetCurSel(), 1);
    EXPECT_EQ(list_.GetCursor(), 1);
    EXPECT_EQ(list_.CListBox::GetCurSel(), -1);  // taps never move the native selection
    const QImage img = ui::test::Render(&list_);
    EXPECT_EQ(At(img, 100, 32), Rgb(GuiColorMedium));  // the selected row
    EXPECT_EQ(At(img, 100, 62), Rgb(GuiColorWhite));
    ui::test::SaveGallery(img, "list_selected");

    // A press that is not the mouse's takes the cursor entry, wherever it lands.
    panel_.SetFocus();
    list_.SetFocus();  // the cursor starts on entry 0
    panel_.Take();
    Tap(&list_, {20, 100}, MK_LBUTTON | MK_SYNTHETIC);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&list_, 0), chosen}));
    EXPECT_EQ(list_.GetCurSel(), 0);
}

TEST_F(List, KeysMoveTheSelectionAndTheFocusStartsByWhereItCameFrom) {
    CWnd below;
    below.CreateEx(0, L"", WS_CHILD | WS_VISIBLE, CRect(10, 140, 50, 160), &panel_, 3002);
    list_.SetBelowControl(&below);
    below.SetFocus();
    list_.SetFocus();
    EXPECT_EQ(list_.GetCursor(), 2);
    Key(VK_UP);  // no selection yet: entry 0
    EXPECT_EQ(list_.GetCurSel(), 0);
    Key(VK_DOWN), Key(VK_DOWN), Key(VK_DOWN);
    EXPECT_EQ(list_.GetCurSel(), 2);  // stays on the last
    Key(VK_RIGHT);                    // swallowed
    Key(VK_LEFT);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{Navigate(&list_, VK_LEFT)}));
    EXPECT_GT(Count(ui::test::Render(&list_), QColor(255, 198, 0), 0, 60, 200, 90), 3);  // cursor

    panel_.SetFocus();
    EXPECT_EQ(list_.GetCursor(), -1);
    list_.SetFocus();
    EXPECT_EQ(list_.GetCursor(), 0);  // from anywhere else: the first entry

    panel_.SetFocus();
    list_.SelectCursorEntry();  // without focus: clears, still tells the panel
    EXPECT_EQ(list_.GetCurSel(), -1);
    EXPECT_EQ(panel_.Take(), (std::vector<Note>{{WM_LIST_CHOSEN, 3001, Of(&list_)}}));
    list_.SetCurSel(1);
    list_.SetCurSel(3);  // beyond the count: ignored
    EXPECT_EQ(list_.GetCurSel(), 1);
    EXPECT_EQ(list_.CListBox::GetCurSel(), 1);
}

TEST_F(List, ShiftBadgesTakeTheSharedColours) {
    CNorvoShiftListBox shifts;
    Make(shifts, L"", LBS_OWNERDRAWFIXED | LBS_HASSTRINGS, CRect(220, 10, 420, 510), 3003);
    for (int i = 0; i < 16; ++i) {
        shifts.AddString(L"Shift");
        shifts.SetItemData(i, 0);
    }
    shifts.SetTopIndex(0);
    const QImage top = ui::test::Render(&shifts);
    EXPECT_EQ(At(top, 3, 3), QColor(255, 0, 0));                    // entry 0: red ...
    EXPECT_GT(Count(top, QColor(255, 255, 255), 1, 1, 31, 29), 3);  // ... with a white "1"
    shifts.SetTopIndex(15);
    const QImage last = ui::test::Render(&shifts);
    EXPECT_EQ(At(last, 3, 3), QColor(255, 128, 255));  // entry 15: table index 0, pink
}
