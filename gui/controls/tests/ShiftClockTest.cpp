// The shift clock as the panel's operator meets it: taps on the ring select shifts, the handles
// drag in 15-minute steps, the picture shows the selected sector opaque and the hand.
#include <cmath>

#include "gui/controls/GuiColors.h"
#include "gui/controls/ShiftsStatic.h"
#include "gui/controls/tests/ShiftClockSupport.h"
#include "gui/controls/testsupport/TouchFixture.h"

using namespace touchtest;

namespace {

class ShiftClock : public TouchTest {
protected:
    void SetUp() override {
        TouchTest::SetUp();
        owner_.CreateEx(0, L"", WS_POPUP | WS_VISIBLE, CRect(0, 0, 420, 420), nullptr, 0);
        ASSERT_TRUE(
                clock_.Create(L"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 410, 410), &owner_, 3545));
        clock_.m_shifts = &list_;
        clock_.SetClock([] { return shiftclock::kHandMinute; });
    }
    void TearDown() override {
        clock_.DestroyWindow();
        owner_.DestroyWindow();
        TouchTest::TearDown();
    }
    POINT At(int minute, float radius) const {
        CRect c;
        clock_.GetClientRect(&c);
        return PolarPoint{float(minute) / 10080 * 360, radius}.ToPoint(c);
    }

    shiftclock::Owner owner_;
    shiftclock::List list_{{{9960, 360}, {480, 720}}};  // Su 22:00 - Mo 06:00, Mo 08:00 - 12:00
    CShiftsStatic clock_;
};

TEST(ShiftClockTexts, WeekTimesArcWidthsAndPolarPoints) {
    EXPECT_EQ(CShiftsStatic::FormatWeekTime(10079), L"Sun 23:59");
    EXPECT_EQ(CShiftsStatic::FormatWeekTime(0), L"Mon 00:00");
    EXPECT_EQ(CShiftsStatic::FormatWeekTime(1440 + 61), L"Tue 01:01");
    EXPECT_FLOAT_EQ(CShiftsStatic::ArcWidth(0, 195), 15.0f);
    EXPECT_FLOAT_EQ(CShiftsStatic::ArcWidth(0, 13), 1.0f);
    EXPECT_FLOAT_EQ(CShiftsStatic::ArcWidth(0, 6000), 15.0f);
    EXPECT_FLOAT_EQ(CShiftsStatic::ArcWidth(10075, 8), 1.0f);  // over the week end
    const RECT c{0, 0, 400, 300};
    struct Case {
        POINT p;
        float angle, radius;
    } cases[] = {{{200, 10}, 0, 140.0f / 150},
                 {{350, 150}, 90, 1},
                 {{200, 290}, 180, 140.0f / 150},
                 {{50, 150}, 270, 1},
                 {{200, 150}, 0, 0},
                 {{300, 50}, 45, std::sqrt(2.f) * 100 / 150}};
    for (const Case& k : cases) {
        const PolarPoint p = PolarPoint::FromPoint(k.p, c);
        EXPECT_NEAR(p.angle, k.angle, 0.01) << k.p.x << "," << k.p.y;
        EXPECT_NEAR(p.radius, k.radius, 0.001) << k.p.x << "," << k.p.y;
    }
}

TEST_F(ShiftClock, TapsInTheRingSelectAndPostTheShift) {
    Tap(&clock_, At(60, 0.6f));  // Monday 01:00: the shift over the week end
    EXPECT_EQ(clock_.m_selected, 0);
    EXPECT_EQ(owner_.Take(), (std::vector<Note>{{WM_SHIFT_SELECTED, 0, 0}}));
    Tap(&clock_, At(600, 0.6f));
    EXPECT_EQ(clock_.m_selected, 1);
    EXPECT_EQ(owner_.Take(), (std::vector<Note>{{WM_SHIFT_SELECTED, 1, 0}}));
    // Inside the inner circle, outside the sectors' edge, or on no shift: nothing.
    for (const auto& [minute, radius] : {std::pair{60, 0.3f}, {60, 0.85f}, {3000, 0.6f}}) {
        Tap(&clock_, At(minute, radius));
        EXPECT_EQ(clock_.m_selected, 1);
        EXPECT_TRUE(owner_.Take().empty()) << minute << " " << radius;
    }
    // A selection the owner set outside the list is not read.
    clock_.m_selected = 7;
    EXPECT_EQ(clock_.HitTestHandle(At(480, 0.375f)), 0);
    ui::test::Render(&clock_);
}

TEST_F(ShiftClock, SelectedSectorOpaqueOverTheOthersAndTheHand) {
    clock_.m_selected = 1;
    const QImage img = ui::test::Render(&clock_);
    if (const char* out = getenv("SHIFT_CLOCK_PNG"))
        img.convertToFormat(QImage::Format_RGB32).save(out);
    const auto px = [&](int minute, float radius) {
        const POINT p = At(minute, radius);
        return touchtest::At(img, p.x, p.y);
    };
    // Shift 1 in colour entry 2 (green), opaque; shift 0 in entry 1 (red) at alpha 0x40.
    EXPECT_EQ(px(540, 0.7f), Rgb(SharedColorTable::Color(2)));
    const QColor faint = px(120, 0.7f);
    EXPECT_EQ(faint.red(), 255);
    EXPECT_NEAR(faint.green(), 191, 2);
    EXPECT_EQ(px(3000, 0.7f), Rgb(0xFFFFFFFF));
    // The red hand at the clock's minute between the sector edge and the outer circle.
    const auto reddish = [](const QColor& c) {
        return c.red() > c.green() + 80 && c.red() > c.blue() + 80;
    };
    EXPECT_TRUE(reddish(px(shiftclock::kHandMinute, 0.83f)));
    EXPECT_TRUE(reddish(px(shiftclock::kHandMinute, 0.93f)));
    EXPECT_FALSE(reddish(px(shiftclock::kHandMinute + 60, 0.83f)));
    EXPECT_FALSE(reddish(px(shiftclock::kHandMinute, 0.7f)));
    // The handles in the shift's colour at alpha 0xC0 over the white ring and inner circle.
    const QColor handle = px(480, 0.375f);
    EXPECT_LT(handle.red(), 80);
    EXPECT_EQ(handle.green(), 255);
}

TEST_F(ShiftClock, HandlesDragInQuarterHoursAndTheListRefusesAStopBeforeTheStart) {
    list_.shifts = {{480, 720}};
    clock_.m_selected = 0;
    ASSERT_EQ(clock_.HitTestHandle(At(720, 0.875f)), 2);
    ASSERT_EQ(clock_.HitTestHandle(At(480, 0.375f)), 1);
    ui::InjectMouse(&clock_, WM_LBUTTONDOWN, MK_LBUTTON, At(720, 0.875f));
    ui::InjectMouse(&clock_, WM_MOUSEMOVE, MK_LBUTTON, At(787, 0.875f));
    ui::PumpUntilIdle();
    EXPECT_EQ(list_.shifts[0].second, 780);  // 13:07 rounds down to 13:00
    ui::InjectMouse(&clock_, WM_MOUSEMOVE, MK_LBUTTON, At(300, 0.875f));  // before the start
    ui::InjectMouse(&clock_, WM_LBUTTONUP, 0, At(300, 0.875f));
    ui::PumpUntilIdle();
    EXPECT_EQ(list_.shifts[0].second, 780);
    // The press on the stop handle lies outside the ring: the selection stays, unposted.
    EXPECT_EQ(owner_.Take(), (std::vector<Note>{{WM_SHIFT_DRAGGED, 0, 0},
                                                {WM_SHIFT_DRAGGED, 0, 0},
                                                {WM_SHIFT_DROPPED, 0, 0}}));
    // A move after the release drags nothing.
    ui::InjectMouse(&clock_, WM_MOUSEMOVE, 0, At(900, 0.875f));
    ui::PumpUntilIdle();
    EXPECT_EQ(list_.shifts[0].second, 780);
    EXPECT_TRUE(owner_.Take().empty());
}

}  // namespace
