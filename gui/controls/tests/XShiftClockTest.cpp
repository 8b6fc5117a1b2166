// The shift clock on a real X server: the dial as the screen shows it, a tap on the ring and a
// handle dragged with the mouse.
#include "gui/controls/GuiColors.h"
#include "gui/controls/ShiftsStatic.h"
#include "gui/controls/tests/ShiftClockSupport.h"
#include "gui/testsupport/XScreen.h"

using namespace touchtest;

TEST(XScreen, ShiftClockShowsTheWeekAndDragsAHandleInQuarterHours) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    shiftclock::Owner owner;
    ASSERT_TRUE(owner.CreateEx(0, L"Shift clock", WS_POPUP, CRect(0, 0, 520, 480), nullptr, 0));
    // Su 22:00 - Mo 06:00, Mo 08:00 - Mo 12:00 (selected).
    shiftclock::List list{{{9960, 360}, {480, 720}}};
    CShiftsStatic clock;
    ASSERT_TRUE(clock.Create(L"", WS_CHILD | WS_VISIBLE, CRect(10, 10, 515, 470), &owner, 3545));
    clock.m_shifts = &list;
    clock.m_selected = 1;
    clock.SetClock([] { return shiftclock::kHandMinute; });
    owner.ShowWindow(SW_SHOW);
    CRect c;
    clock.GetClientRect(&c);
    const auto at = [&](int minute, float radius) {
        const POINT p = PolarPoint{float(minute) / 10080 * 360, radius}.ToPoint(c);
        return xscreen::ScreenOf(&clock, p);
    };
    const QColor green = Rgb(SharedColorTable::Color(2));
    QImage shot;
    const bool shown = xscreen::WaitShown(
            &owner,
            [&](const QImage& s) { return Same(At(s, at(540, 0.7f).x, at(540, 0.7f).y), green); },
            &shot);
    ui::test::SaveGallery(shot, "xscreen_shift_clock");
    ASSERT_TRUE(shown) << "the shift clock never showed on the screen";
    // The other shift translucent (red at alpha 0x40 over white), the hand red at its minute.
    const QColor faint = At(shot, at(120, 0.7f).x, at(120, 0.7f).y);
    EXPECT_EQ(faint.red(), 255);
    EXPECT_NEAR(faint.green(), 191, 2);
    const QColor hand =
            At(shot, at(shiftclock::kHandMinute, 0.83f).x, at(shiftclock::kHandMinute, 0.83f).y);
    EXPECT_GT(hand.red(), hand.green() + 80);

    std::vector<Note> notes;
    const auto waitFor = [&](const Note& last) {
        return xscreen::WaitUntil([&] {
            for (const Note& n : owner.Take()) notes.push_back(n);
            return !notes.empty() && notes.back() == last;
        });
    };
    // A tap at Monday 01:00 in the ring selects the shift over the week end.
    ASSERT_TRUE(xscreen::Click(at(60, 0.6f)));
    ASSERT_TRUE(waitFor({WM_SHIFT_SELECTED, 0, 0}));
    EXPECT_EQ(clock.m_selected, 0);
    // Back to the short shift, then its stop handle dragged from 12:00 towards 13:20.
    ASSERT_TRUE(xscreen::Click(at(600, 0.6f)));
    ASSERT_TRUE(waitFor({WM_SHIFT_SELECTED, 1, 0}));
    notes.clear();
    ASSERT_TRUE(
            xscreen::Drag(at(720, 0.875f), {at(750, 0.875f), at(780, 0.875f), at(800, 0.875f)}));
    ASSERT_TRUE(waitFor({WM_SHIFT_DROPPED, 1, 0}));
    EXPECT_EQ(notes.front(), (Note{WM_SHIFT_DRAGGED, 1, 0}));
    EXPECT_EQ(list.shifts[1].second % 15, 0);
    EXPECT_GE(list.shifts[1].second, 780);
    EXPECT_LE(list.shifts[1].second, 795);
}
