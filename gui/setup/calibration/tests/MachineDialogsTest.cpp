// The calibration folder's dialogs that reach the machine, driven against a stand-in machine
// host on the manual clock: the custom output, the reject bin's count-down and the validation
// that follows a calibration only on a running belt.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "gui/host/testsupport/HostFakes.h"
#include "gui/setup/calibration/tests/CalibrationTestSupport.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/GVValidationDlg.h"
#include "gui/setup/calibration/OutputSignalDlg.h"
#include "gui/setup/calibration/RejectBinCountDownDlg.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/CLValidationResultSet.h"

namespace {

using calibtest::Tap;
using hostfake::Told;

class MachineDialogs : public calibtest::DialogTest {
protected:
    hostfake::FakeMachineHost machine_;
};

// --- custom output ---------------------------------------------------------------------------

TEST_F(MachineDialogs, TheCustomOutputIsOnForTheChosenSecondsThenOff) {
    int& duration = GetGuiConfig().GetSettings().customOutputDuration;
    const int saved = duration;
    OutputSignalDlg dialog(L"Ring the bell", 2, 5);  // the third output: the board's pin 3
    bool onWhileCounting = false;
    std::wstring shownAfterOneSecond;
    ui::test::SetModalHandler([&](CWnd*) {
        EXPECT_EQ(dialog.GetDurationLabel().GetWindowText(), L"Enable X34 for");
        dialog.GetDurationEdit().SetInt(3);
        Tap(dialog, dialog.GetOkButton());
        EXPECT_FALSE(dialog.GetOkButton().IsWindowEnabled());
        ui::test::AdvanceClock(1000, 100);
        shownAfterOneSecond = dialog.GetDurationEdit().GetWindowText();
        ui::test::AdvanceClock(1900, 100);
        onWhileCounting = machine_.outputOn[3];
        ui::test::AdvanceClock(200, 100);  // the count-down runs out and ends the dialog
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_TRUE(onWhileCounting);
    EXPECT_EQ(shownAfterOneSecond, L"2");
    EXPECT_FALSE(machine_.outputOn[3]);
    EXPECT_EQ(machine_.told, (Told{"output 3 on", "output 3 off"}));
    EXPECT_EQ(duration, 3);  // the next default
    duration = saved;
}

// However the operator leaves while the output is on, it goes off, once, and the duration is
// not kept.
TEST_F(MachineDialogs, EveryWayOutOfTheCustomOutputSwitchesItOff) {
    int& duration = GetGuiConfig().GetSettings().customOutputDuration;
    const int saved = duration;
    enum class Way { CancelButton, Escape, EnterThenCancel, ClosedByTheProgram };
    for (const Way way : {Way::CancelButton, Way::Escape, Way::EnterThenCancel,
                          Way::ClosedByTheProgram}) {
        SCOPED_TRACE(int(way));
        machine_.told.clear();
        auto dialog = std::make_unique<OutputSignalDlg>(L"", 0, 60);
        bool on = false;
        ui::test::SetModalHandler([&](CWnd*) {
            dialog->SendMessage(WM_COMMAND, IDOK, 0);  // Enter starts as OK does
            ui::test::AdvanceClock(500, 100);
            on = machine_.outputOn[1];
            switch (way) {
            case Way::CancelButton: Tap(*dialog, dialog->GetCancelButton()); break;
            case Way::Escape: dialog->SendMessage(WM_COMMAND, IDCANCEL, 0); break;
            case Way::EnterThenCancel:
                dialog->SendMessage(WM_COMMAND, IDOK, 0);  // a second Enter changes nothing
                ui::test::AdvanceClock(500, 100);
                EXPECT_TRUE(dialog->IsWindowVisible());
                Tap(*dialog, dialog->GetCancelButton());
                break;
            case Way::ClosedByTheProgram: dialog->EndDialog(IDCANCEL); break;
            }
        });
        EXPECT_EQ(dialog->DoModal(), IDCANCEL);
        EXPECT_TRUE(on);
        EXPECT_FALSE(machine_.outputOn[1]);
        EXPECT_EQ(machine_.told, (Told{"output 1 on", "output 1 off"}));
        dialog.reset();
        EXPECT_EQ(machine_.told.size(), 2u);  // nothing more when it goes
        EXPECT_EQ(duration, saved);
    }
}

// --- reject bin count-down ---------------------------------------------------------------------

TEST_F(MachineDialogs, TheBinCountDownShowsTheLocksSecondsAndClosesWhenTheyRunOut) {
    machine_.binSecondsLeft = 25;
    auto* dialog = new RejectBinCountDownDlg;
    ASSERT_TRUE(dialog->CreateAndShow());
    const HWND window = dialog->GetSafeHwnd();
    ui::test::AdvanceClock(500, 100);
    EXPECT_EQ(dialog->GetSecondsText().GetWindowText(), L"25");
    machine_.binSecondsLeft = 3;
    ui::test::AdvanceClock(500, 100);
    EXPECT_EQ(dialog->GetSecondsText().GetWindowText(), L"3");
    machine_.binSecondsLeft = 0;
    ui::test::AdvanceClock(500, 100);
    EXPECT_FALSE(CWnd::IsWindow(window));  // closed, the object with it
    EXPECT_TRUE(machine_.told.empty());  // it only reads the lock
}

TEST_F(MachineDialogs, WithoutABinLockTheCountDownClosesAtOnce) {
    machine_.rejectBinLockFitted = false;
    auto* dialog = new RejectBinCountDownDlg;
    ASSERT_TRUE(dialog->CreateAndShow());
    const HWND window = dialog->GetSafeHwnd();
    ui::test::AdvanceClock(500, 100);
    EXPECT_FALSE(CWnd::IsWindow(window));
}

// --- validation after a calibration ------------------------------------------------------------

CLValidationResult LaneResult() {
    CLValidationResult r;
    r.lowTarget = 15.0;
    r.lowAverage = 15.1;
    r.highTarget = -1.0;
    return r;
}

TEST_F(MachineDialogs, TheValidationAfterACalibrationStartsOnlyOnARunningBelt) {
    struct Case {
        bool beltStopped, coreStarts;
        intptr_t result;
        Told told;
    };
    const Case cases[] = {
            {true, true, IDCANCEL, {}},                     // a stopped belt: no validation
            {false, false, IDCANCEL, {"validation refused"}},  // the core refuses it
            {false, true, IDOK, {"validation start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.beltStopped);
        SCOPED_TRACE(c.coreStarts);
        hostfake::FakeCoreRuns runs;
        runs.validationStarts = c.coreStarts;
        machine_.conveyorStopped = c.beltStopped;
        auto set = std::make_shared<CLValidationResultSet>();
        set->state = CLValidationResultSet::CalibrationEnded;
        GVValidationDlg dialog(true);
        bool startedEarly = true;
        ui::test::SetModalHandler([&](CWnd*) {
            // Ten seconds pass between the calibration's end and the validation's start.
            ui::test::AdvanceClock(9500, 100);
            startedEarly = !runs.told.empty();
            ui::test::AdvanceClock(1000, 100);
            if (set->state == CLValidationResultSet::ValidationStarting) {
                EXPECT_EQ(runs.sets.at(0), set);  // the run fills the dialog's set
                set->Add(LaneResult());
                set->state = CLValidationResultSet::ValidationEnded;
                ui::test::AdvanceClock(500, 100);
                ASSERT_TRUE(dialog.GetCloseButton().IsWindowVisible());
                Tap(dialog, dialog.GetCloseButton());
            }
        });
        EXPECT_EQ(dialog.Run(L"GV-Calibration and Validation", set), c.result);
        EXPECT_EQ(runs.told, c.told);
        if (!c.beltStopped) {
            EXPECT_FALSE(startedEarly);
        }
        if (c.result == IDCANCEL) {
            EXPECT_EQ(set->state.load(), CLValidationResultSet::Failed);
        }
    }
}

}  // namespace
