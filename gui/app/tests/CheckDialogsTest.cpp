// The manual reject check, the custom output, the reject bin count-down and the charge number
// as the operator meets them, on a lane document of the test core and the manual clock.
#include <gtest/gtest.h>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "gui/setup/calibration/CheckRejectDistanceDlg.h"
#include "gui/app/DocRegistry.h"
#include "gui/app/NorvoDoc.h"
#include "gui/setup/calibration/OutputSignalDlg.h"
#include "gui/setup/calibration/RejectBinCountDownDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/resources/StringTable.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/ChargeNumberDlg.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

// DoModal blocks until its dialog closes, so each modal test first installs a handler. It runs
// while the dialog is open and taps buttons, pushes images or advances the clock until the dialog
// ends.
class CheckDialogs : public doctest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
    }
    void TearDown() override {
        // The handlers are lambdas that capture locals of the finished test by reference, so the
        // last one is dropped here before a later DoModal could call it.
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
        AppFixture::TearDown();
    }
    // Sends the WM_COMMAND that a clicked button gives its dialog: control ID in the low word,
    // BN_CLICKED in the high word. SendMessage returns only after the dialog has handled it, so
    // the next line can read the result. The message goes straight to the dialog, so a disabled or
    // hidden button does not hold it back.
    static void Tap(CWnd& dialog, CWnd& button) {
        dialog.SendMessage(WM_COMMAND, MAKELPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                           LPARAM(button.GetSafeHwnd()));
    }
};

// A request is made once, carried out by the marked image of the active document, and a
// check closed before that withdraws it; an unmarked image does not end the wait.
TEST_F(CheckDialogs, RejectNextImageIsSeenOrWithdrawn) {
    CNorvoAppDocs& app = Start({1});
    app.InitDocuments();
    CNorvoDoc* doc = app.GetDocs()[0];
    ASSERT_TRUE(app.SetActiveDoc(doc));
    doctest::TestGui& gui = core_->Pipe(0, 0)->gui;
    for (const bool marked : {true, false}) {
        // Both passes use the same core; without this the second would still find the "request 0
        // 0" of the first.
        core_->manualRejects.clear();
        CheckRejectDistanceDlg check;
        // Filled by the handler while the dialog is open and compared after DoModal has returned.
        std::wstring idle, waiting, done, closeText;
        bool rejectHidden = false;
        ui::test::SetModalHandler([&](CWnd*) {
            idle = check.GetMessageText().GetWindowText();
            Tap(check, check.GetRejectButton());
            waiting = check.GetMessageText().GetWindowText();
            rejectHidden = !check.GetRejectButton().IsWindowVisible();
            ImageInfo* plain = doctest::MakeImage(8, 4);
            gui.Push(plain);
            doc->Refresh(true);
            EXPECT_EQ(check.GetMessageText().GetWindowText(), waiting);
            if (marked) {
                ImageInfo* hit = doctest::MakeImage(8, 4, 1, true, 2);
                hit->testImage = true;
                hit->pipeReject = true;
                gui.Push(hit);
                doc->Refresh(true);
                // Released only after the refresh, so the test's own reference keeps the image
                // alive while the document works on it.
                hit->Release();
            }
            plain->Release();
            done = check.GetMessageText().GetWindowText();
            closeText = check.GetCloseButton().GetWindowText();
            Tap(check, check.GetCloseButton());
        });
        check.DoModal();
        EXPECT_EQ(idle, ui::LoadStringRes(4039));
        EXPECT_EQ(waiting, ui::LoadStringRes(4038));
        EXPECT_TRUE(rejectHidden);
        if (marked) {
            EXPECT_EQ(done, L"Ejection successfully executed.");
            EXPECT_EQ(closeText, L"Close");
            // A single entry shows two things: the request went out once, and closing after a
            // successful ejection sends no "clear".
            EXPECT_EQ(core_->manualRejects, std::vector<std::string>{"request 0 0"});
        } else {
            EXPECT_EQ(closeText, L"Cancel");
            // The request is still pending when the button is tapped, so closing adds the "clear"
            // after it; the vector comparison checks the order too.
            EXPECT_EQ(core_->manualRejects, (std::vector<std::string>{"request 0 0", "clear 0 0"}));
        }
    }
}

// Duration 5 counts down to 0 and closes after 5000 ms storing 5; Cancel two seconds into a
// ten-second pulse closes at once, keeping the old default; Enter never ends it with the
// output on.
TEST_F(CheckDialogs, CustomOutputCountsDownAndAlwaysEndsOff) {
    // A reference into the global settings, so what the dialog stores shows up here at once and
    // the old value has to be put back at the end.
    int& stored = GetGuiConfig().GetSettings().customOutputDuration;
    const int saved = stored;
    // Differs from both durations used below, 5 and 10, so a stored value can only have come from
    // a dialog.
    stored = 3;
    {
        OutputSignalDlg output(L"Pulse", 0, 5);
        std::vector<std::wstring> shown;
        ui::test::SetModalHandler([&](CWnd*) {
            EXPECT_EQ(output.GetDurationLabel().GetWindowText(), L"Enable X27 for");
            EXPECT_EQ(output.GetDurationEdit().GetWindowText(), L"5");
            Tap(output, output.GetOkButton());
            EXPECT_TRUE(output.IsOutputOn());
            EXPECT_FALSE(output.GetOkButton().IsWindowEnabled());
            // This must neither close the dialog nor start the pulse again: the count goes on from
            // the first tap, as the times below show.
            output.SendMessage(WM_COMMAND, IDOK, 0);  // Enter while it runs
            // The edit shows whole seconds left, rounded down. After 100 ms 4900 ms remain and it
            // shows 4; after 4900 ms 100 ms remain and it shows 0 with the output still on. The
            // last 100 ms complete the 5000 and the dialog ends with IDOK.
            ui::test::AdvanceClock(100, 100);
            shown.push_back(output.GetDurationEdit().GetWindowText());
            ui::test::AdvanceClock(4800, 100);
            shown.push_back(output.GetDurationEdit().GetWindowText());
            EXPECT_TRUE(output.IsOutputOn());
            ui::test::AdvanceClock(100, 100);
        });
        EXPECT_EQ(output.DoModal(), IDOK);
        EXPECT_FALSE(output.IsOutputOn());
        EXPECT_EQ(shown, (std::vector<std::wstring>{L"4", L"0"}));
        EXPECT_EQ(stored, 5);
    }
    {
        OutputSignalDlg output(L"Pulse", 3, 10);
        ui::test::SetModalHandler([&](CWnd*) {
            Tap(output, output.GetOkButton());
            ui::test::AdvanceClock(2000, 100);
            EXPECT_TRUE(output.IsOutputOn());
            Tap(output, output.GetCancelButton());
        });
        EXPECT_EQ(output.DoModal(), IDCANCEL);
        EXPECT_FALSE(output.IsOutputOn());
        // Still the 5 of the block before, not the 10 of this dialog: a cancelled pulse stores
        // nothing.
        EXPECT_EQ(stored, 5);
    }
    {
        OutputSignalDlg output(L"Pulse", 1, 5);
        ui::test::SetModalHandler([&](CWnd*) {
            // Empty, zero and non-numeric text are all refused without closing the dialog, which
            // is why one dialog can take the three in turn.
            for (const wchar_t* text : {L"", L"0", L"x"}) {
                output.GetDurationEdit().SetWindowText(text);
                Tap(output, output.GetOkButton());
                EXPECT_FALSE(output.IsOutputOn()) << text;
            }
            output.SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape
        });
        EXPECT_EQ(output.DoModal(), IDCANCEL);
    }
    stored = saved;
}

// Without an unlocked bin the count-down closes at its first tick and deletes itself.
TEST_F(CheckDialogs, CountDownClosesWhenTheBinIsNotUnlocked) {
    testsupport::ScratchFolder machineFolder("countdown_machine");
    CreateMachine(machineFolder.Path().wstring());
    ASSERT_NE(GetMachine(), nullptr);
    // No delete follows, because the dialog frees itself on closing; the pointer must not be used
    // once the clock has been advanced.
    auto* countDown = new RejectBinCountDownDlg(nullptr);
    ASSERT_TRUE(countDown->CreateAndShow());
    // Fetched while the object still exists, so the check after closing needs only the handle.
    const HWND window = countDown->GetSafeHwnd();
    EXPECT_TRUE(CWnd::IsWindow(window));
    ui::test::AdvanceClock(500, 100);
    EXPECT_FALSE(CWnd::IsWindow(window));
    DeleteMachine();
}

// The start number offered; an empty number keeps the dialog open.
TEST_F(CheckDialogs, ChargeNumberRefusesAnEmptyNumber) {
    ChargeNumberDlg dialog(L"C-41", L"Bacon");
    ui::test::SetModalHandler([&](CWnd*) {
        CNorvoEdit& edit = dialog.GetNumberEdit();
        EXPECT_EQ(edit.GetWindowText(), L"C-41");
        edit.SetWindowText(L"");
        // Refused, so the handler goes on with the same dialog; the second IDOK, with C-42 in the
        // edit, is the one that ends DoModal.
        dialog.SendMessage(WM_COMMAND, IDOK, 0);
        ASSERT_TRUE(dialog.IsWindowVisible());
        edit.SetWindowText(L"C-42");
        dialog.SendMessage(WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    // Read after the dialog has closed, so the number has to outlive the edit control it was typed
    // into.
    EXPECT_EQ(dialog.GetChargeNumber(), L"C-42");
}

}  // namespace
