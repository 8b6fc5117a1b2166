#include "gui/controls/GuiColors.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoLogListBox.h"
#include "gui/controls/NorvoProductListBox.h"
#include "gui/controls/testsupport/TouchFixture.h"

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

TEST(LogList, LinesTakeTheColourOfTheirFirstMatchingRule) {
    struct Case {
        std::wstring line;
        COLORREF colour;
        std::wstring shown;
    };
    const COLORREF plain = RGB(1, 2, 3);
    const Case cases[] = {
            {L"/redValve open", RGB(192, 0, 0), L"Valve open"},
            {L"Valve /red open", RGB(192, 0, 0), L"e /red open"},  // the first four go
            {L"WARNING: belt /blue", RGB(255, 130, 0), L"WARNING: belt /blue"},
            {L"ERROR and NOTE", RGB(255, 0, 0), L"ERROR and NOTE"},
            {L"/violetx", RGB(255, 0, 130), L"x"},
            {L"plain line", plain, L"plain line"},
    };
    for (const Case& c : cases) {
        std::wstring shown;
        EXPECT_EQ(CNorvoLogListBox::LineColour(c.line, plain, &shown), c.colour);
        EXPECT_EQ(shown, c.shown);
    }
}

namespace {

// A lane's setups as the core would give them: names per view, barcodes, the current setup.
struct FakeCatalog : ProductCatalog {
    std::vector<std::vector<std::wstring>> views;  // per setup, the product of each view
    std::vector<std::wstring> barcodes;
    int current = -1;
    int locks = 0, depth = 0;
    void Lock() override { ++locks, ++depth; }
    void Unlock() override { --depth; }
    int SetupCount(int) override { return int(views.size()); }
    bool HasSetup(int, int s) override { return s >= 0 && s < int(views.size()); }
    int ViewCount(int, int s) override { return int(views[size_t(s)].size()); }
    bool ViewName(int, int s, int v, std::wstring& name) override {
        if (v >= int(views[size_t(s)].size())) return false;
        name = views[size_t(s)][size_t(v)];
        return true;
    }
    int CurrentSetup(int) override { return current; }
    std::wstring Barcode(int, int s) override { return barcodes[size_t(s)]; }
};

class ProductList : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        catalog_.views = {{L"b"},
                          {L"B"},
                          {L"a"},
                          {L"Zeta", L"Eta"},
                          {L"p1", L"p2", L"p3", L"p4", L"p5", L"p6", L"p7"}};
        catalog_.barcodes = {L"4711", L"XY-10", L"0815", L"", L"7"};
        catalog_.current = 2;
        SetProductCatalog(&catalog_);
        Make(list_, L"", LBS_OWNERDRAWVARIABLE | LBS_HASSTRINGS, CRect(10, 10, 310, 410), 3101);
    }
    void TearDown() override {
        SetProductCatalog(nullptr);
        TouchTest::TearDown();
    }
    std::vector<std::wstring> Names() {
        std::vector<std::wstring> out;
        for (const auto& e : list_.Entries()) out.push_back(e.name);
        return out;
    }
    FakeCatalog catalog_;
    CNorvoProductListBox list_;
};

}  // namespace

TEST_F(ProductList, SortsByCodeUnitsFiltersAndSelectsBySetup) {
    list_.FillFromLane(0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"B", L"Zeta", L"a", L"b", L"p1"}));
    EXPECT_EQ(list_.GetCount(), 5);
    EXPECT_EQ(catalog_.depth, 0);
    EXPECT_GT(catalog_.locks, 0);
    EXPECT_EQ(list_.GetSelectedSetup(), -1);
    list_.SelectSetup(2);
    EXPECT_EQ(list_.GetSelectedSetup(), 2);
    list_.SelectSetup(9);  // not listed: unchanged
    EXPECT_EQ(list_.GetSelectedSetup(), 2);

    list_.m_includeCurrent = false;  // the current product is not offered
    list_.SetFilter(L"xY");          // on the barcode, in any case
    list_.FillFromLane(0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"B"}));
    list_.SetFilter(L"ETA");  // on the name of view 0 only
    list_.FillFromLane(0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"Zeta"}));
    list_.SetFilter(L"nothing");
    list_.FillFromLane(0);
    EXPECT_EQ(list_.GetCount(), 0);
    EXPECT_EQ(list_.GetSelectedSetup(), -1);

    list_.SetFilter(L"");
    list_.m_singleViewOnly = true;
    list_.FillFromLane(0);
    EXPECT_EQ(Names(), (std::vector<std::wstring>{L"B", L"b"}));
}

TEST_F(ProductList, SevenViewsShowFiveProductsAndTheRest) {
    const auto lines = CNorvoProductListBox::ViewLines(0, 4, L"\u25CF ");
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], L"\u25CF p1");
    EXPECT_EQ(lines[5], L"... + 2");
    list_.FillFromLane(0);
    const QImage img = ui::test::Render(&list_);
    ui::test::SaveGallery(img, "product_list");
    // The current setup ("a", third) is silver until selected; the badges are drawn.
    CRect third;
    list_.GetItemRect(2, &third);
    EXPECT_EQ(At(img, 200, third.top + 4), Rgb(GuiColorSilver));
    EXPECT_EQ(At(img, 4, third.top + 11), QColor(0, 160, 0));  // S badge's green
    CRect multi;
    list_.GetItemRect(4, &multi);
    EXPECT_GT(multi.Height(), third.Height() * 3);             // six lines
    EXPECT_EQ(At(img, 4, multi.top + 11), QColor(208, 0, 0));  // D badge's red
}
