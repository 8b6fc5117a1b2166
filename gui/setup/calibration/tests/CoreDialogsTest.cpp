// The calibration folder's dialogs that ask the core, driven against stand-ins of its parts and
// of the lane documents on the manual clock: the material calibration applied only when the
// operator confirms it, the manual reject withdrawn when the check closes before its image,
// and the setup test's counts as the core reports them.
#include <gtest/gtest.h>

#include <thread>

#include "gui/host/testsupport/HostFakes.h"
#include "gui/setup/calibration/tests/CalibrationTestSupport.h"
#include "gui/setup/calibration/CheckRejectDistanceDlg.h"
#include "gui/setup/calibration/MaterialCalibrationDlg.h"
#include "gui/setup/calibration/SetupTestDlg.h"
#include "platform/ui/Resources.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

using calibtest::Tap;
using hostfake::Told;

using CoreDialogs = calibtest::DialogTest;

// --- material calibration ----------------------------------------------------------------------

TEST_F(CoreDialogs, TheMaterialCalibrationIsAppliedOnlyWhenConfirmedAfterFifteenPasses) {
    struct Case {
        bool confirm;
        intptr_t result;
        Told told;
    };
    const Case cases[] = {
            {true, IDOK, {"material calibration start", "material calibration applied"}},
            {false, IDCANCEL, {"material calibration start", "material calibration dropped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.confirm);
        hostfake::FakeCoreRuns runs;
        MaterialCalibrationDlg dialog;
        ui::test::SetModalHandler([&](CWnd*) {
            runs.materialPasses = 14;
            ui::test::AdvanceClock(500, 100);
            EXPECT_EQ(dialog.GetPassesText().GetWindowText(), L"14");
            dialog.SendMessage(WM_COMMAND, IDOK, 0);  // Enter before the fifteenth pass
            ASSERT_TRUE(dialog.IsWindowVisible());
            EXPECT_EQ(runs.told, (Told{"material calibration start"}));
            runs.materialPasses = 15;
            ui::test::AdvanceClock(500, 100);
            ASSERT_TRUE(dialog.GetOkButton().IsWindowEnabled());
            Tap(dialog, c.confirm ? dialog.GetOkButton() : dialog.GetCancelButton());
        });
        EXPECT_EQ(dialog.DoModal(), c.result);
        EXPECT_EQ(runs.told, c.told);
    }
}

// --- manual reject distance check --------------------------------------------------------------

class RejectDistance : public CoreDialogs {
protected:
    RejectDistance() {
        doc_.lane = 1;
        doc_.view = 2;
        docs_.docs = {&doc_};
    }
    // The client lock is free for the core's other threads again.
    bool ClientLockFree() {
        bool free = false;
        std::thread([&] {
            free = editing_.clientLock.TryEnter();
            if (free) editing_.clientLock.Leave();
        }).join();
        return free;
    }
    hostfake::FakeCoreChecks checks_;
    hostfake::FakeCoreEditing editing_;
    hostfake::FakeLaneDocs docs_;
    hostfake::FakeLaneDoc doc_;
};

// Closed before the image came, the request goes: no later product is rejected by it.
TEST_F(RejectDistance, ClosingBeforeTheImageCameWithdrawsTheRequest) {
    CheckRejectDistanceDlg dialog;
    bool lockedWhileOpen = false;
    ui::test::SetModalHandler([&](CWnd*) {
        lockedWhileOpen = editing_.editing == 1 && !ClientLockFree();
        Tap(dialog, dialog.GetRejectButton());
        EXPECT_EQ(checks_.told, (Told{"manual reject 1/2"}));
        EXPECT_FALSE(dialog.GetRejectButton().IsWindowVisible());  // one request per check
        // An image that is not the check's own leaves the request standing.
        ImageInfo other;
        doc_.image = &other;
        ASSERT_TRUE(doc_.rejectCheck);
        doc_.rejectCheck();
        doc_.image = nullptr;
        Tap(dialog, dialog.GetCloseButton());
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(lockedWhileOpen);
    EXPECT_EQ(checks_.told, (Told{"manual reject 1/2", "manual reject cleared 1/2"}));
    EXPECT_EQ(doc_.told, (Told{"reject check set", "reject check cleared"}));
    EXPECT_EQ(editing_.editing, 0);
    EXPECT_TRUE(ClientLockFree());
}

// Carried out, the request is not withdrawn again (nothing is left of it).
TEST_F(RejectDistance, ARejectCarriedOutIsNotWithdrawn) {
    CheckRejectDistanceDlg dialog;
    ui::test::SetModalHandler([&](CWnd*) {
        Tap(dialog, dialog.GetRejectButton());
        ImageInfo rejected;
        rejected.testImage = true;
        rejected.pipeReject = true;
        doc_.image = &rejected;
        ASSERT_TRUE(doc_.rejectCheck);
        doc_.rejectCheck();
        doc_.image = nullptr;
        EXPECT_EQ(dialog.GetMessageText().GetWindowText(), ui::LoadStringRes(4040));  // done
        Tap(dialog, dialog.GetCloseButton());
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_EQ(checks_.told, (Told{"manual reject 1/2"}));
    EXPECT_EQ(doc_.told, (Told{"reject check set", "reject check cleared"}));
    EXPECT_TRUE(ClientLockFree());
}

// --- setup test --------------------------------------------------------------------------------

// The core counts good passed, good rejected, bad rejected, bad passed: each lands in its own
// field, and the test ends in the core when the dialog closes.
TEST_F(CoreDialogs, TheSetupTestShowsEachCountOfTheCoreInItsField) {
    hostfake::FakeCoreChecks checks;
    checks.testResults = true;
    checks.testFinished = false;
    checks.testCounters[0] = 6, checks.testCounters[1] = 1, checks.testCounters[2] = 2,
    checks.testCounters[3] = 1;
    {
        SetupTestDlg dialog;
        ui::test::SetModalHandler([&](CWnd*) {
            ui::test::AdvanceClock(500, 100);
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_GOOD_PASSED), L"6");
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_GOOD_REJECTED), L"1");
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_BAD_REJECTED), L"2");
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_BAD_PASSED), L"1");
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_ACCURACY), L"80.0%");
            EXPECT_EQ(dialog.GetItemText(SetupTestDlg::IDC_ERROR_RATE), L"20.0%");
            dialog.SendMessage(WM_COMMAND, SetupTestDlg::IDC_CLOSE, 0);
        });
        dialog.DoModal();
        EXPECT_EQ(checks.told.front(), "setup test start");
    }
    EXPECT_EQ(checks.told.back(), "setup test end");
}

}  // namespace
