// The calibration and validation dialogs, the material calibration and the setup test as the
// operator meets them: texts, buttons and the way each ends, on the manual clock; one run on a
// real X server, looked at and tapped.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/Machine.h"
#include "gui/app/GVValidationDlg.h"
#include "gui/app/MaterialCalibrationDlg.h"
#include "gui/app/SetupTestDlg.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/resources/StringTable.h"
#include "gui/testsupport/XScreen.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/CLValidationResultSet.h"

namespace {

class CalibrationDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        ui::test::Start();
        static bool resources = false;
        if (!resources) {
            artwork::AddControlArtwork(ui::AppModule());
            resources = true;
        }
        auto texts = std::make_shared<ui::ResourceModule>("calibration-texts");
        strings::AddStringTable(*texts);
        ui::SetLanguageModule(texts);
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
    }
    static CLValidationResult Lane(double low, double lowAverage, double high, double offset,
                                   double slope = 1.0) {
        CLValidationResult r;
        r.lowTarget = low;
        r.lowAverage = lowAverage;
        r.lowUnused = 0.31;
        r.highTarget = high;
        r.highAverage = high;
        r.highUnused = 0.5;
        r.correctionOffset = offset;
        r.slope = slope;
        r.offsetInUse = 0.0;
        r.slopeInUse = 1.0;
        plat::WideToField(L"Lane 0", r.laneName, 256);
        return r;
    }
    static void Tap(CWnd& dialog, CWnd& button) {
        dialog.SendMessage(WM_COMMAND, MAKELPARAM(button.GetDlgCtrlID(), BN_CLICKED),
                           LPARAM(button.GetSafeHwnd()));
    }
};

bool Has(const std::wstring& text, const std::wstring& part) {
    return text.find(part) != std::wstring::npos;
}

TEST_F(CalibrationDialogs, ValidationBlocksAndVerdicts) {
    const std::wstring fine = ui::LoadStringRes(3966), redo = ui::LoadStringRes(3965);
    ASSERT_FALSE(fine.empty());
    struct Case {
        CLValidationResult result;
        const wchar_t* block;
        bool recommended;
    } cases[] = {
            {Lane(15.0, 15.4, -1.0, -0.4),
             L"Lane: Lane 0\nLower target: 15.0 CL   Actual: 15.4 CL   StdDev: 0.31 CL\n\n"
             L"Current deviation: 0.4 CL\n\n",
             false},
            {Lane(-1.0, 0.0, 70.0, 1.0), L"Upper target: 70.0 CL", true},
            {Lane(30.0, 30.2, 70.0, 0.99), L"Upper target: 70.0 CL   Actual: 70.0 CL", false},
            {Lane(30.0, 30.2, 70.0, 1.0), L"Current deviation: -1.0 CL", true},
            {Lane(30.0, 30.2, 70.0, 0.5, 1.02), L"Validation slope: 1.02, Validation offset: 0.50",
             true},
    };
    for (const Case& c : cases) {
        CLValidationResultSet set;
        set.Add(c.result);
        bool failed = false;
        const std::wstring text = GVValidationDlg::ResultText(set, failed);
        EXPECT_TRUE(Has(text, c.block)) << plat::WideToUtf8(text);
        EXPECT_EQ(failed, c.recommended) << plat::WideToUtf8(text);
        EXPECT_EQ(text.substr(text.size() - (failed ? redo : fine).size()), failed ? redo : fine);
    }
}

// Waiting, the results with Close, a failed run, and the validation after a calibration that
// never starts on a stopped belt.
TEST_F(CalibrationDialogs, ValidationDialogFollowsTheSet) {
    auto set = std::make_shared<CLValidationResultSet>();
    set->state = CLValidationResultSet::ValidationRunning;
    GVValidationDlg dialog(false);
    std::wstring waiting;
    bool closeHidden = false;
    ui::test::SetModalHandler([&](CWnd*) {
        waiting = dialog.GetText().GetWindowText();
        closeHidden = !dialog.GetCloseButton().IsWindowVisible();
        ui::test::AdvanceClock(2000, 100);
        set->Add(Lane(15.0, 15.4, -1.0, -0.4));
        set->state = CLValidationResultSet::ValidationEnded;
        ui::test::AdvanceClock(500, 100);
        EXPECT_TRUE(dialog.GetCloseButton().IsWindowVisible());
        EXPECT_TRUE(Has(dialog.GetText().GetWindowText(), L"Current deviation: 0.4 CL"));
        Tap(dialog, dialog.GetCloseButton());
    });
    EXPECT_EQ(dialog.Run(L"GV-Validation", set), IDOK);
    EXPECT_EQ(waiting, ui::LoadStringRes(3967));
    EXPECT_TRUE(closeHidden);
    EXPECT_EQ(set.use_count(), 1);  // the dialog let go of it

    for (const int end : {CLValidationResultSet::Failed, CLValidationResultSet::ValidationEnded}) {
        auto empty = std::make_shared<CLValidationResultSet>();
        GVValidationDlg failed(false);
        ui::test::SetModalHandler([&](CWnd*) {
            empty->state = end;
            ui::test::AdvanceClock(500, 100);
        });
        EXPECT_EQ(failed.Run(L"GV-Validation", empty), IDCANCEL) << end;  // no results either
    }

    // A calibration ends with the belt input off: closed within two ticks.
    testsupport::ScratchFolder machineFolder("validation_machine");
    CreateMachine(machineFolder.Path().wstring());
    ASSERT_NE(GetMachine(), nullptr);
    auto calibrated = std::make_shared<CLValidationResultSet>();
    calibrated->state = CLValidationResultSet::CalibrationEnded;
    GVValidationDlg following(true);
    std::wstring calibrating;
    int ticks = 0;
    ui::test::SetModalHandler([&](CWnd*) {
        calibrating = following.GetText().GetWindowText();
        while (calibrated->state != CLValidationResultSet::Failed && ticks < 10) {
            ui::test::AdvanceClock(500, 100);
            ++ticks;
        }
        ui::test::AdvanceClock(500, 100);  // the tick that closes
        ++ticks;
    });
    EXPECT_EQ(following.Run(L"GV-Calibration and Validation", calibrated), IDCANCEL);
    EXPECT_EQ(calibrating, ui::LoadStringRes(4030));
    EXPECT_LE(ticks, 2);
    EXPECT_EQ(calibrated->state.load(), CLValidationResultSet::Failed);
    DeleteMachine();
}

class CountedWedge : public MaterialCalibrationDlg {
public:
    int passes = 0;

protected:
    int ReadPasses() override { return passes; }
};

// Fourteen passes keep OK (and Enter) from evaluating; the fifteenth allows it.
TEST_F(CalibrationDialogs, WedgeOkFromTheFifteenthPass) {
    for (const bool confirm : {false, true}) {
        CountedWedge dialog;
        ui::test::SetModalHandler([&](CWnd*) {
            dialog.passes = 14;
            ui::test::AdvanceClock(500, 100);
            EXPECT_EQ(dialog.GetPassesText().GetWindowText(), L"14");
            EXPECT_FALSE(dialog.GetOkButton().IsWindowEnabled());
            dialog.SendMessage(WM_COMMAND, IDOK, 0);  // Enter
            Tap(dialog, dialog.GetOkButton());
            ASSERT_TRUE(dialog.IsWindowVisible());
            dialog.passes = 15;
            ui::test::AdvanceClock(500, 100);
            EXPECT_EQ(dialog.GetPassesText().GetWindowText(), L"15");
            EXPECT_TRUE(dialog.GetOkButton().IsWindowEnabled());
            if (confirm)
                dialog.SendMessage(WM_COMMAND, IDOK, 0);
            else
                Tap(dialog, dialog.GetCancelButton());
        });
        EXPECT_EQ(dialog.DoModal(), confirm ? IDOK : IDCANCEL);
    }
}

TEST_F(CalibrationDialogs, SetupTestFigures) {
    using F = SetupTestDlg::Figures;
    struct Case {
        F figures;
        std::vector<std::pair<UINT, std::wstring>> shown;
    } cases[] = {
            {F{false, 45, 5, 48, 2, 0.0},
             {{SetupTestDlg::IDC_GOOD_PASSED, L"45"},
              {SetupTestDlg::IDC_GOOD_PASSED_SHARE, L"45.0%"},
              {SetupTestDlg::IDC_GOOD_REJECTED_SHARE, L"5.0%"},
              {SetupTestDlg::IDC_BAD_REJECTED_SHARE, L"48.0%"},
              {SetupTestDlg::IDC_BAD_PASSED_SHARE, L"2.0%"},
              {SetupTestDlg::IDC_ACCURACY, L"93.0%"},
              {SetupTestDlg::IDC_ERROR_RATE, L"7.0%"},
              {SetupTestDlg::IDC_STATUS, L"Processing images. Please wait ..."}}},
            {F{true, 100, 50, 40, 10, 8000.0},
             {{SetupTestDlg::IDC_STATUS, L"All images processed."},
              {SetupTestDlg::IDC_TIME, L"200 images processed in 8.00 s."},
              {SetupTestDlg::IDC_SPEED, L"25.00 image/s or 40.00 ms/image"}}},
            {F{true, 0, 0, 0, 0, 0.0},
             {{SetupTestDlg::IDC_STATUS, L"No images to process."},
              {SetupTestDlg::IDC_ACCURACY, L"0.0%"},
              {SetupTestDlg::IDC_ERROR_RATE, L"0.0%"}}},
    };
    SetupTestDlg dialog;
    ui::test::SetModalHandler([&](CWnd*) {
        for (const Case& c : cases) {
            dialog.Show(c.figures);
            for (const auto& [id, text] : c.shown) EXPECT_EQ(dialog.GetItemText(id), text) << id;
        }
        dialog.SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape, as Close
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

}  // namespace
