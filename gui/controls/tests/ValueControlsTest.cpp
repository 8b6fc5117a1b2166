// The main tab's value controls and the sensitivity rows: their heights and texts by the value's
// description, the grey bar without statistics, where the buttons' commands go, and the rows'
// colours and level-dependent layout.
#include "gui/controls/GuiColors.h"
#include "gui/controls/ValueControls.h"
#include "gui/controls/testsupport/TouchFixture.h"

using namespace touchtest;

namespace {

class FakeValues : public PhysicalValueSource {
public:
    // The defaults describe a value without statistics whose setup may be opened. Tests change the
    // flags directly on the fixture's object.
    bool processor = false, setupEnabled = true, shows = false;
    std::vector<std::string> calls;
    bool HasActiveDocument() override { return true; }
    // Only 7 is known, so a test picks the case with buttons or the one without through the
    // description's uniqueId.
    bool KnowsValue(int id) override { return id == 7; }
    bool StatisticShows(int) override { return shows; }
    bool SetupEnabled(int) override { return setupEnabled; }
    void OpenSetup(int id, int page) override {
        calls.push_back("setup " + std::to_string(id) + " page " + std::to_string(page));
    }
    void ToggleStatistic(int id) override { calls.push_back("statistic " + std::to_string(id)); }
    void RunCheck(int id) override { calls.push_back("check " + std::to_string(id)); }
    // Returning false without painting leaves the bar to draw its own grey box. With a processor
    // the whole rectangle is filled, including the edge pixels where the black frame would
    // otherwise be.
    bool PaintBar(CDC* dc, const CRect& r, int, bool, int) override {
        if (processor) dc->FillSolidRect(&r, RGB(0, 200, 0));
        return processor;
    }
    // Logged like the commands themselves, so the order of command and completion can be checked
    // in one comparison.
    void CommandDone() override { calls.push_back("done"); }
};

class ValueControls : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        SetPhysicalValueSource(&values_);
        // The id works out to 2336, the number the button test later expects on the Setup button.
        ASSERT_TRUE(control_.Create(L"", CRect(0, 0, 234, 46), &panel_, 2324 + 4 * 3));
    }
    void TearDown() override {
        // The control goes first, while its source is still registered; the source is then
        // unregistered before values_ is destroyed with the fixture.
        control_.DestroyWindow();
        SetPhysicalValueSource(nullptr);
        TouchTest::TearDown();
    }
    FakeValues values_;
    CPhysicalValueControl control_;
};

}  // namespace

TEST_F(ValueControls, HeightAndSecondCaptionFollowTheDescription) {
    // A null description hides the control and yields height 0, so it takes up no room.
    EXPECT_EQ(control_.ShowValue(0, nullptr, 0), 0);
    EXPECT_FALSE(control_.IsWindowVisible());
    // The second value adds 40 pixels, from 55 to 95. Its caption depends on both page and kind:
    // kind 1 reads "average" on page 1 but "weighted avg" on page 6. Kind 40 has no wording, which
    // leaves the name and a trailing space. A null caption means the text is not compared.
    struct Case {
        int page, kind;
        bool second;
        int height;
        const wchar_t* caption;
    } cases[] = {
            {6, 1, true, 95, L"Fat weighted avg accepted"},
            {1, 1, true, 95, L"Fat average accepted"},
            {1, 0, false, 55, nullptr},
            {9, 16, true, 95, L"Fat last rejected"},
            {11, 2, true, 95, L"Fat weighted avg rejected"},
            {0, 40, true, 95, L"Fat "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "page " << c.page << " kind " << c.kind);
        ValueDescription d;
        d.uniqueId = 7, d.name = L"Fat", d.setupPage = c.page, d.display2ndValue = c.kind;
        d.show2ndValueOnMainPage = c.second;
        // The third argument is subtracted from the first: 110 - 20 puts the top edge at 90, as
        // the rectangle below expects.
        EXPECT_EQ(control_.ShowValue(110, &d, 20), c.height);
        EXPECT_EQ(control_.GetHeight(), c.height);
        CRect at;
        control_.GetWindowRect(&at);
        // GetWindowRect reports screen coordinates, so they are converted to the panel's before
        // comparing.
        panel_.ScreenToClient(&at);
        EXPECT_EQ(at, CRect(0, 90, 234, 90 + c.height));
        EXPECT_EQ(control_.Title().GetWindowText(), L"Fat");
        EXPECT_EQ(control_.SecondCaption().IsWindowVisible() != 0, c.second);
        EXPECT_EQ(control_.SecondBar().IsWindowVisible() != 0, c.second);
        if (c.caption) {
            EXPECT_EQ(control_.SecondCaption().GetWindowText(), c.caption);
        }
        // Among the pages in the table, 0 and 1 show the check button, while 6, 9 and 11 hide it.
        EXPECT_EQ(control_.Check().IsWindowVisible() != 0, c.page <= 3 || c.page == 8);
        EXPECT_EQ(control_.SecondBar().m_statisticKind, c.kind);
        EXPECT_TRUE(control_.SecondBar().m_secondValue);
        EXPECT_FALSE(control_.MainBar().m_secondValue);
        EXPECT_EQ(control_.MainBar().m_valueId, 7);
    }
}

TEST_F(ValueControls, BarsWithoutStatisticsAreGreyBoxesFramedBlack) {
    ValueDescription d;
    d.uniqueId = 7, d.name = L"Weight", d.show2ndValueOnMainPage = true;
    control_.ShowValue(0, &d, 0);
    QImage img = ui::test::Render(&control_.MainBar());
    ui::test::SaveGallery(ui::test::Render(&control_), "value_control_grey");
    EXPECT_EQ(At(img, 0, 0), QColor(0, 0, 0));
    EXPECT_EQ(At(img, img.width() - 1, img.height() - 1), QColor(0, 0, 0));
    EXPECT_EQ(At(img, 10, 10), QColor(128, 128, 128));
    // No new ShowValue is needed, since the source is asked again at each painting. The corner
    // pixel turning green shows that no frame is drawn over the source's picture.
    values_.processor = true;
    img = ui::test::Render(&control_.SecondBar());
    EXPECT_EQ(At(img, 0, 0), QColor(0, 200, 0));
    // The control itself is light blue around its parts.
    EXPECT_EQ(At(ui::test::Render(&control_), 1, 47), Rgb(GuiColorLight));
}

TEST_F(ValueControls, ButtonsReachTheirCommandsAndShowTheirState) {
    ValueDescription d;
    d.uniqueId = 7, d.setupPage = 4;
    values_.shows = true, values_.setupEnabled = false;
    control_.ShowValue(0, &d, 0);
    EXPECT_TRUE(control_.Statistic().IsPressed());
    EXPECT_FALSE(control_.Setup().IsWindowEnabled());
    // The message goes straight to the control with the button's id and a zero notification code,
    // which is a click. It therefore arrives even for the disabled Setup button. SendMessage
    // returns after handling, so the log is complete when the loop ends.
    for (CNorvoButton* b : {&control_.Setup(), &control_.Statistic(), &control_.Check()})
        control_.SendMessage(WM_COMMAND, b->GetDlgCtrlID(), LPARAM(b->GetSafeHwnd()));
    EXPECT_EQ(values_.calls, (std::vector<std::string>{"setup 7 page 4", "done", "statistic 7",
                                                       "done", "check 7", "done"}));
    EXPECT_EQ(control_.Setup().GetDlgCtrlID(), 2336u);
    EXPECT_EQ(control_.MainBar().GetDlgCtrlID(), 60003u);
    // A value the document does not know: no buttons.
    d.uniqueId = 8;
    control_.ShowValue(0, &d, 0);
    EXPECT_FALSE(control_.Setup().IsWindowVisible());
    EXPECT_FALSE(control_.Statistic().IsWindowVisible());
}

TEST_F(ValueControls, SensitivityRowsTakeTheTableColoursAndMakeRoomForResetAtLevel3) {
    // Entries count from 1 and repeat after 15 rows: row 14 takes 14 mod 15 + 1 = 15, and row 15
    // is back at 1.
    struct Case {
        int row, entry;
    } cases[] = {{0, 1}, {14, 15}, {15, 1}, {30, 1}};
    for (const Case& c : cases) EXPECT_EQ(SensitivityRow::ColorEntry(c.row), c.entry) << c.row;
    SensitivityRow rows[2];
    // Rows are 70 pixels high at a distance of 73, with ids 5 apart. The second row is given
    // number 14 to reach the last colour, and its slider's id is its base 1049 plus 2.
    for (int n : {0, 1})
        ASSERT_TRUE(rows[n].Create(L"Operator", CRect(0, 2 + 73 * n, 300, 72 + 73 * n), &panel_,
                                   UINT(1044 + 5 * n), n == 1 ? 14 : 0));
    const QImage strip = ui::test::Render(&rows[0].m_strip);
    EXPECT_EQ(At(strip, 5, 5), Rgb(SharedColorTable::Color(1)));
    EXPECT_EQ(At(ui::test::Render(&rows[1].m_strip), 5, 5), Rgb(SharedColorTable::Color(15)));
    EXPECT_EQ(rows[1].m_slider.GetDlgCtrlID(), 1051u);
    const auto width = [](CWnd& w) {
        CRect r;
        w.GetWindowRect(&r);
        return r.Width();
    };
    // The level is changed before each ApplyAccess call, which lays the row out anew. At level 3
    // the enable button gives up 20 of its 300 pixels and reset appears; at level 1 it has the
    // full width again.
    level_ = 3;
    rows[0].ApplyAccess();
    EXPECT_EQ(width(rows[0].m_enable), 280);
    EXPECT_TRUE(rows[0].m_reset.IsWindowVisible());
    level_ = 1;
    rows[0].ApplyAccess();
    EXPECT_EQ(width(rows[0].m_enable), 300);
    // A locked slider stays disabled; a disabled row disables slider and reset.
    rows[0].m_sliderVisible = true, rows[0].m_sliderLocked = true;
    rows[0].ShowEnabled();
    EXPECT_EQ(rows[0].m_enable.GetCheck(), 1);
    EXPECT_FALSE(rows[0].m_slider.IsWindowEnabled());
    // Clearing the flag alone is followed by another ShowEnabled, which applies it to the slider
    // window.
    rows[0].m_sliderLocked = false;
    rows[0].ShowEnabled();
    EXPECT_TRUE(rows[0].m_slider.IsWindowEnabled());
    // The slider is unlocked and enabled at this point, so its being disabled afterwards comes
    // from ShowDisabled and not from the lock.
    rows[0].ShowDisabled();
    EXPECT_EQ(rows[0].m_enable.GetCheck(), 0);
    EXPECT_FALSE(rows[0].m_slider.IsWindowEnabled());
    EXPECT_FALSE(rows[0].m_reset.IsWindowEnabled());
    rows[1].HideAll();
    EXPECT_FALSE(rows[1].m_slider.IsWindowVisible());
}
