// The status bar as it reads the machine through the machine host, on a stand-in host: the
// cells show what the host reports, the empty state without a machine, and the reject bin and
// the reminders' outputs go through the host. Looked at as an operator sees the bar: its picture
// (and once on a real X server), colour by colour.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <memory>
#include <string>

#include "gui/host/testsupport/HostFakes.h"
#include "gui/services/GuiConfig.h"
#include "gui/shell/NorvoStatusBar.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"

namespace {

using hostfake::Told;

// The cells' places: X-rays, belt, processing, normalize, warning, queue gauge, then (without
// shutter and trace link) the reject bin.
constexpr int kCell = 56, kFirst = 3, kTop = 3, kSide = 42;
int CellX(int k) { return kFirst + kCell * k; }

using Ink = std::function<bool(QRgb)>;
bool Yellow(QRgb c) { return qRed(c) > 230 && qGreen(c) > 195 && qGreen(c) < 235 && qBlue(c) < 50; }
bool Red(QRgb c) { return qRed(c) > 200 && qGreen(c) < 70 && qBlue(c) < 70; }
bool Blue(QRgb c) { return qRed(c) < 80 && qGreen(c) > 105 && qGreen(c) < 155 && qBlue(c) > 225; }
bool Orange(QRgb c) { return qRed(c) > 220 && qGreen(c) > 135 && qGreen(c) < 190 && qBlue(c) < 50; }
bool Green(QRgb c) { return qRed(c) < 60 && qGreen(c) > 170 && qBlue(c) > 40 && qBlue(c) < 100; }
bool LightGrey(QRgb c) { return qRed(c) == 0xB0 && qGreen(c) == 0xB0 && qBlue(c) == 0xB0; }

// Pixels of the ink in the rectangle of the picture (offset by `origin` on a screen grab).
int InkIn(const QImage& shot, const Ink& ink, QRect r, QPoint origin = {}) {
    r.translate(origin);
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (shot.valid(x, y) && ink(shot.pixel(x, y))) ++n;
    return n;
}
QRect Cell(int k) { return QRect(CellX(k), kTop, kSide, kSide); }
// The belt speed's strip under the belt picture.
QRect SpeedStrip() { return QRect(CellX(1), 33, 41, 12); }

class HostStatusBar : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        frame_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        frame_.MoveWindow(0, 0, 1024, 768);
        frame_.ShowWindow(SW_SHOW);
        bar_ = std::make_unique<CNorvoStatusBar>();
        ASSERT_TRUE(bar_->CreateBar(&frame_));
        frame_.RecalcLayout();
    }
    void TearDown() override {
        bar_.reset();
        frame_.DestroyWindow();
    }
    QImage Look() {
        bar_->Poll();
        bar_->UpdateWindow();
        return ui::test::Render(bar_.get());
    }
    CFrameWnd frame_;
    std::unique_ptr<CNorvoStatusBar> bar_;
};

TEST_F(HostStatusBar, TheCellsShowWhatTheHostReports) {
    hostfake::FakeMachineHost machine;
    machine.snapshot.xray = 1;
    machine.snapshot.conveyorRunning = true;
    machine.snapshot.beltSpeed = 23;
    machine.snapshot.normalizing = true;
    machine.snapshot.rejectBinLock = true;
    const QImage on = Look();
    EXPECT_GT(InkIn(on, Yellow, Cell(0)), 40);  // the yellow trefoil: X-rays on
    EXPECT_EQ(InkIn(on, Red, Cell(0)), 0);
    EXPECT_GT(InkIn(on, Orange, SpeedStrip()), 5);  // the belt speed in the running belt's ink
    EXPECT_GT(InkIn(on, Blue, Cell(3)), 20);  // normalizing
    EXPECT_EQ(bar_->GetRejectBinCellX(), CellX(6));
    EXPECT_GT(InkIn(on, LightGrey, Cell(6)), 40);  // the bin locked
    EXPECT_EQ(CNorvoStatusBar::GetMachineStatusWord(), 0x008u | 0x010u | 0x040u);
    ui::test::SaveGallery(on, "status_bar_host");

    // The host's next values on the next poll: X-rays off, belt and normalizing stopped, the
    // bin unlocked and then open.
    machine.snapshot.xray = 0;
    machine.snapshot.conveyorRunning = false;
    machine.snapshot.beltSpeed = 0;
    machine.snapshot.normalizing = false;
    machine.snapshot.binUnlocked = true;
    const QImage off = Look();
    EXPECT_EQ(InkIn(off, Yellow, Cell(0)), 0);
    EXPECT_EQ(InkIn(off, Red, Cell(0)), 0);  // off, not undetermined
    EXPECT_EQ(InkIn(off, Orange, SpeedStrip()), 0);
    EXPECT_EQ(InkIn(off, Blue, Cell(3)), 0);
    EXPECT_GT(InkIn(off, Green, Cell(6)), 40);
    machine.snapshot.binUnlocked = false;
    machine.snapshot.binOpen = true;
    EXPECT_GT(InkIn(Look(), Orange, Cell(6)), 40);
    EXPECT_EQ(CNorvoStatusBar::GetMachineStatusWord(), 0u);
    EXPECT_TRUE(machine.told.empty());  // looking commands nothing
}

// Once the machine is gone (the host has none, or there is no host any more) the bar shows the
// empty state, not the last values it read: X-rays undetermined, no belt speed, no reject bin.
TEST_F(HostStatusBar, WithoutAMachineTheCellsShowTheEmptyState) {
    for (const bool hostStays : {true, false}) {
        SCOPED_TRACE(hostStays);
        auto machine = std::make_unique<hostfake::FakeMachineHost>();
        machine->snapshot.xray = 1;
        machine->snapshot.beltSpeed = 23;
        machine->snapshot.conveyorRunning = true;
        machine->snapshot.rejectBinLock = true;
        ASSERT_GT(InkIn(Look(), Yellow, Cell(0)), 40);
        if (hostStays)
            machine->machine = false;
        else
            machine.reset();
        const QImage shot = Look();
        EXPECT_GT(InkIn(shot, Red, Cell(0)), 10);  // the red question mark
        EXPECT_EQ(InkIn(shot, Yellow, Cell(0)), 0);
        EXPECT_EQ(InkIn(shot, Orange, SpeedStrip()), 0);
        EXPECT_EQ(bar_->GetRejectBinCellX(), 0);
        EXPECT_EQ(InkIn(shot, LightGrey, Cell(6)), 0);
        if (machine) {
            EXPECT_TRUE(machine->told.empty());
        }
    }
}

// A touch of the bin cell unlocks through the host, and not again while the lock's time runs.
TEST_F(HostStatusBar, TouchingTheBinUnlocksItThroughTheHostOncePerUnlock) {
    hostfake::FakeMachineHost machine;
    machine.snapshot.rejectBinLock = true;
    machine.unlockSeconds = 30;
    int countDowns = 0;
    bar_->SetBinUnlockedAction([&] { ++countDowns; });
    Look();
    const int x = bar_->GetRejectBinCellX();
    ASSERT_GT(x, 0);
    ui::InjectMouse(bar_.get(), WM_LBUTTONDOWN, MK_LBUTTON, {x + 20, 20});
    EXPECT_EQ(machine.told, (Told{"unlock bin"}));
    EXPECT_EQ(countDowns, 1);
    ui::InjectMouse(bar_.get(), WM_LBUTTONDOWN, MK_LBUTTON, {x + 20, 20});
    EXPECT_EQ(machine.told.size(), 1u);  // 30 seconds left: no second unlock
    machine.binSecondsLeft = 0;
    ui::InjectMouse(bar_.get(), WM_LBUTTONDOWN, MK_LBUTTON, {x + 20, 20});
    EXPECT_EQ(machine.told, (Told{"unlock bin", "unlock bin"}));
    EXPECT_EQ(countDowns, 2);
}

// The reminder's signal output goes on through the host when it expires, and off again when
// the bar goes: no lamp or horn stays on after the program's window closed.
TEST_F(HostStatusBar, TheRemindersOutputGoesOffThroughTheHostWhenTheBarGoes) {
    auto& settings = GetGuiConfig().GetSettings();
    const auto saved = settings;
    settings.validationReminder = {true, 1, 3};  // on, one minute, output 3
    settings.calibrationReminder.enabled = false;
    hostfake::FakeMachineHost machine;
    machine.snapshot.processing = true;
    Look();
    ui::test::AdvanceClock(1000, 100);  // the clock tick arms the reminder
    ASSERT_TRUE(bar_->IsValidationTimerArmed());
    ui::test::AdvanceClock(60000, 1000);
    EXPECT_TRUE(bar_->IsValidationReminderShowing());
    EXPECT_TRUE(machine.outputOn[3]);
    EXPECT_EQ(machine.told, (Told{"output 3 on", "fault blink on"}));
    bar_.reset();
    EXPECT_FALSE(machine.outputOn[3]);
    EXPECT_EQ(machine.told.back(), "output 3 off");
    EXPECT_EQ(CNorvoStatusBar::GetReminderOutputCount(3), 0);
    settings = saved;
}

// On a real X server: the machine's X-rays as the host reports them, then the empty state once
// the host has no machine.
TEST(XScreen, TheStatusBarShowsTheHostsMachineOnTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    hostfake::FakeMachineHost machine;
    machine.snapshot.xray = 1;
    machine.snapshot.conveyorRunning = true;
    machine.snapshot.beltSpeed = 23;
    CFrameWnd frame;
    frame.LoadFrame(0, WS_POPUP);
    frame.MoveWindow(0, 0, 1024, 768);
    frame.ShowWindow(SW_SHOW);
    auto bar = std::make_unique<CNorvoStatusBar>();
    ASSERT_TRUE(bar->CreateBar(&frame));
    frame.RecalcLayout();
    bar->Poll();
    bar->Invalidate();
    bar->UpdateWindow();
    const QPoint origin = [&] {
        const CPoint p = xscreen::ScreenOf(bar.get(), CPoint(0, 0));
        return QPoint(p.x, p.y);
    }();
    QImage shot;
    EXPECT_TRUE(xscreen::WaitShown(
            bar.get(),
            [&](const QImage& s) {
                return InkIn(s, Yellow, Cell(0), origin) > 40 &&
                       InkIn(s, Orange, SpeedStrip(), origin) > 5;
            },
            &shot))
            << "waited for the yellow trefoil and the belt speed";
    ui::test::SaveGallery(shot, "xscreen_status_bar_host");
    machine.machine = false;
    bar->Poll();
    bar->Invalidate();
    bar->UpdateWindow();
    EXPECT_TRUE(xscreen::WaitForScreen(
            [&](const QImage& s) {
                return InkIn(s, Red, Cell(0), origin) > 10 &&
                       InkIn(s, Yellow, Cell(0), origin) == 0;
            },
            &shot))
            << "waited for the undetermined X-rays";
    bar.reset();
    frame.DestroyWindow();
}

}  // namespace
