// The calibration and validation dialogs, the material calibration and the setup test as the
// operator meets them: texts, buttons and the way each ends, on the manual clock; one run on a
// real X server, looked at and tapped.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "gui/screens/panels/MachineDlg.h"
#include "platform/ui/DocView.h"
#include "gui/app/NorvoApp.h"
#include "gui/app/TessaroGuiCore.h"
#include "gui/services/GuiConfig.h"
#include "gui/setup/calibration/ValidationDlg.h"
#include "gui/setup/calibration/GVQualityDlg.h"
#include "gui/setup/calibration/GVValidationDlg.h"
#include "gui/setup/calibration/MaterialCalibrationDlg.h"
#include "gui/setup/calibration/SaveRepositoryAsDlg.h"
#include "gui/setup/calibration/SetupTestDlg.h"
#include "gui/app/testsupport/DocTestSupport.h"
#include "gui/resources/ControlArtwork.h"
#include "gui/resources/StringTable.h"
#include "gui/shell/NorvoMsgBox.h"
#include "gui/shell/USBDrive.h"
#include "gui/testsupport/XScreen.h"
#include "platform/drives/Drives.h"
#include "platform/file/File.h"
#include "platform/testsupport/MadeDriveTree.h"
#include "platform/text/Text.h"
#include "platform/ui/UiTest.h"
#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"

namespace {

// Fixture for dialogs that need no configuration folder. Handlers installed by the tests capture
// locals of the test body by reference, so TearDown removes the handler before anything can call
// it again.
class CalibrationDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
    }
    // Builds one lane's result. The upper average always equals the upper target, so a case varies
    // through the lower average, the offset and the slope. A target of -1.0 stands for a point
    // that was not measured: with high at -1.0 the expected text goes from the lower target
    // straight to the deviation.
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
    // Sends the dialog what a clicked button sends its parent: the control's id in the low word,
    // BN_CLICKED in the high word, and the button's handle. The message goes to the dialog
    // directly, so it arrives even when the button is disabled, and it has been handled when Tap
    // returns.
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
    // An empty text would make the comparison of the ending below succeed for any result.
    ASSERT_FALSE(fine.empty());
    // The cases sit on both sides of the limit: an offset of 0.99 gives no recommendation, 1.0
    // does. A slope of 1.02 gives one although its offset is only 0.5. The deviation is shown with
    // the offset's sign turned: -0.4 reads as 0.4 CL, and 1.0 as -1.0 CL.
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
        // The verdict has to be the very end of the text, after the lane's block, and has to agree
        // with the flag that ResultText set.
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
    // The handler runs while Run is inside its modal loop, so it plays both the operator and the
    // validation run that fills the set.
    ui::test::SetModalHandler([&](CWnd*) {
        waiting = dialog.GetText().GetWindowText();
        closeHidden = !dialog.GetCloseButton().IsWindowVisible();
        ui::test::AdvanceClock(2000, 100);
        set->Add(Lane(15.0, 15.4, -1.0, -0.4));
        // The result is added before the state changes. A dialog that saw the ended state with an
        // empty set would close with IDCANCEL, as the loop further down shows.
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

    // Nothing is tapped in these two rounds, so IDCANCEL comes from the dialog closing itself on
    // its next tick. A run that ended normally but left no results is treated like a failed one.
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
    // The dialog that follows a calibration looks at the machine's belt input, so a machine must
    // exist before it runs. It is global and is deleted again at the end of the test.
    CreateMachine(machineFolder.Path().wstring());
    ASSERT_NE(GetMachine(), nullptr);
    auto calibrated = std::make_shared<CLValidationResultSet>();
    calibrated->state = CLValidationResultSet::CalibrationEnded;
    GVValidationDlg following(true);
    std::wstring calibrating;
    int ticks = 0;
    ui::test::SetModalHandler([&](CWnd*) {
        calibrating = following.GetText().GetWindowText();
        // The bound of ten ticks keeps the test from hanging if the state never becomes Failed. In
        // the expected course the first tick sets Failed, the loop ends with ticks at 1, and the
        // closing tick makes it 2.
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

// Replaces the reading of the pass count with a plain field, so the test decides what the dialog
// finds at its next tick and no core is needed.
class CountedWedge : public MaterialCalibrationDlg {
public:
    int passes = 0;

protected:
    int ReadPasses() override { return passes; }
};

// Fourteen passes keep OK (and Enter) from evaluating; the fifteenth allows it.
TEST_F(CalibrationDialogs, WedgeOkFromTheFifteenthPass) {
    // Each round uses a fresh dialog: the first leaves by Cancel after OK has become available,
    // the second confirms with Enter.
    for (const bool confirm : {false, true}) {
        CountedWedge dialog;
        ui::test::SetModalHandler([&](CWnd*) {
            dialog.passes = 14;
            // The new count only shows after a tick, because the dialog reads the passes on its
            // timer.
            ui::test::AdvanceClock(500, 100);
            EXPECT_EQ(dialog.GetPassesText().GetWindowText(), L"14");
            EXPECT_FALSE(dialog.GetOkButton().IsWindowEnabled());
            dialog.SendMessage(WM_COMMAND, IDOK, 0);  // Enter
            // Both messages reach the dialog although the button is disabled, so the dialog's own
            // handling of IDOK must refuse them; greying the button would not be enough.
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

// The initializers give finished, good passed, good rejected, bad rejected, bad passed and the
// time in milliseconds. Shares are taken of all images, not of the good or bad ones alone: 45 + 5
// + 48 + 2 = 100, so 45 good passed is 45.0%. Accuracy is (45 + 48) / 100 = 93.0% and the error
// rate (5 + 2) / 100 = 7.0%. In the second case 200 images in 8000 ms make 25.00 images per
// second, or 40.00 ms each. With no images the shares are 0.0% instead of a division by zero.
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
        // One dialog shows the cases in turn, so each call of Show must also replace the texts
        // left by the previous one.
        for (const Case& c : cases) {
            dialog.Show(c.figures);
            for (const auto& [id, text] : c.shown) EXPECT_EQ(dialog.GetItemText(id), text) << id;
        }
        dialog.SendMessage(WM_COMMAND, IDCANCEL, 0);  // Escape, as Close
    });
    // Escape sends IDCANCEL, yet the dialog ends with IDOK, the same as its Close.
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// A configuration folder of the test with the program's texts on the manual clock.
class TextsFolderTest : public cfgtest::ConfigFolderTest {
protected:
    // The folder is set up first and torn down last, so it exists for as long as the texts, the
    // clock and any dialog of the test are in use.
    void SetUp() override {
        cfgtest::ConfigFolderTest::SetUp();
        testsupport::ClearAll();
        ui::test::Start();
        doctest::UseProgramTextsAndArtwork();
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        ui::SetLanguageModule(nullptr);
        cfgtest::ConfigFolderTest::TearDown();
    }
};

// The quality log on a configuration folder, copied to a stick whose mount point is a scratch
// folder of the test.
class QualityLog : public TextsFolderTest {
protected:
    void SetUp() override {
        TextsFolderTest::SetUp();
        // Opening an output stream creates a file but no folders, so without this WriteLog would
        // silently write nothing.
        std::filesystem::create_directories(LogFile().parent_path());
        std::filesystem::create_directories(stick_);
        // The added line follows the layout of /proc/self/mountinfo: mount id, parent id, device
        // number, root, mount point, options, an optional field, a dash, then file system, source
        // and its options. 8:17 is the device number of sdb1, so the mount and its source agree.
        tree_.AddSampleDisks();
        tree_.SetMounts(std::string(testsupport::mounts::kRoot) + "30 22 8:17 / " +
                        stick_.string() + " rw,nosuid shared:5 - vfat /dev/sdb1 rw\n");
        // From here on drives are looked up in the made tree instead of the real /proc and /sys,
        // so a stick plugged into the test computer plays no part.
        plat::SetDriveRoots({tree_.MountInfo(), tree_.Sysfs()});
    }
    void TearDown() override {
        // The drive object is shared by the whole process and has worked on the made tree. It is
        // released and the real paths are put back, so that later tests do not inherit the scratch
        // stick.
        USBDrive::ReleaseInstance();
        plat::SetDriveRoots({"/proc/self/mountinfo", "/sys"});
        TextsFolderTest::TearDown();
    }
    // Takes the path from the dialog class itself, so the test writes and checks the same file
    // that the dialog reads and deletes.
    static std::filesystem::path LogFile() { return plat::NativePath(GVQualityDlg::LogPath()); }
    // Writes a complete log, replacing an earlier one: a title block, the heading with its ten
    // columns, then the given rows, each of ten fields and ending in a newline. The stream is a
    // temporary, so the file is closed before a dialog opens it.
    void WriteLog(const std::string& lines) {
        std::ofstream(LogFile())
                << "GV Quality Log\nMachine;Fat 1\nSerial;42\n\nDate/Time;Lane Name;Operation;"
                   "Low Target;Low Avg;High Target;High Avg;Correction Offset;CLSlope;"
                   "Calibration Recommended\n"
                << lines;
    }
    // Answers the boxes with the button and keeps their texts; the drive dialog types the
    // name and picks the stick; the log dialog runs `steps` and closes.
    void Drive(GVQualityDlg& dialog, const std::function<void()>& steps) {
        // The handler is called for every modal window, nested ones included: the log dialog runs
        // the steps, a step opens the drive dialog, and that may lead to a question. The type of
        // the window decides the reply. The steps are copied because the handler runs later, in
        // DoModal, after Drive has returned.
        ui::test::SetModalHandler([&, steps](CWnd* w) {
            ui::PumpUntilIdle();
            if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
                questions_.push_back(box->GetMessageText().GetWindowText());
                CWnd* wanted = box->GetButton(answer_);
                // A box that does not show the chosen button, such as an error with nothing to
                // decide, is answered with OK; otherwise it would never close.
                const UINT button = wanted && wanted->IsWindowVisible() ? answer_ : UINT(IDOK);
                CWnd* pressed = box->GetButton(button);
                box->PostMessage(WM_COMMAND, button, LPARAM(pressed ? pressed->GetSafeHwnd() : 0));
            } else if (auto* drive = dynamic_cast<CSaveRepositoryAsDlg*>(w)) {
                std::vector<DriveInfo> found;
                USBDrive::GetInstance()->FindDrives(found, true);
                EXPECT_EQ(found.size(), 1u);
                // Without exactly one drive listed the test is marked failed and the dialog
                // cancelled, so that it ends instead of waiting for a selection that cannot be
                // made.
                if (drive->GetDriveList().GetItemCount() != 1) {
                    ADD_FAILURE() << "drives listed: " << drive->GetDriveList().GetItemCount();
                    drive->PostMessage(WM_COMMAND, IDCANCEL, 0);
                    return;
                }
                drive->GetNameEdit().SetWindowText(name_);
                // Tells the dialog of the new name with the notification an edit field sends to
                // its parent. OK needs both a name and a selected drive.
                drive->SendMessage(WM_COMMAND,
                                   MAKELPARAM(CSaveRepositoryAsDlg::IDC_NAME, EN_CHANGE),
                                   LPARAM(drive->GetNameEdit().GetSafeHwnd()));
                drive->GetDriveList().SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
                ui::PumpUntilIdle();
                EXPECT_TRUE(drive->GetOkButton().IsWindowEnabled());
                drive->PostMessage(WM_COMMAND, IDOK, 0);
            } else if (w == &dialog) {
                steps();
                dialog.PostMessage(WM_COMMAND, GVQualityDlg::IDC_CLOSE, 0);
            }
        });
    }
    // Returns the whole file on the stick, or an empty string if it cannot be opened, so a missing
    // copy fails the comparisons of its content.
    std::string Copied(const std::string& name) {
        std::ifstream in(stick_ / name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Must stay ahead of the next two members: they are initialized in the order of declaration
    // and both use this folder's path.
    testsupport::ScratchFolder scratch_{"quality_log"};
    testsupport::MadeDriveTree tree_{scratch_.Path()};
    std::filesystem::path stick_ = scratch_.Path() / "STICK";
    std::wstring name_;
    UINT answer_ = CNorvoMsgBox::IDC_YES;
    std::vector<std::wstring> questions_;
};

TEST_F(QualityLog, RowsNewestFirstWithTheirColumns) {
    // The file is in order of time and the list shows it reversed, so the last line becomes row 0.
    // A target of -1.00 turns into a dash together with its average: columns 5 and 6 of row 1, and
    // columns 3 and 4 of row 2.
    WriteLog("03/01/26 10:00:00;Lane 0;Validation;-1.00;-1.00;70.00;70.40;-0.40;1.00;no\n"
             "03/02/26 11:00:00;Lane 0;Validation;30.00;30.20;-1.00;-1.00;0.20;1.00;no\n"
             "03/03/26 12:00:00;Lane 0;;30.00;30.10;70.00;70.30;0.10;1.01;-\n");
    GVQualityDlg dialog;
    Drive(dialog, [&] {
        CListCtrl& list = dialog.GetList();
        ASSERT_EQ(list.GetItemCount(), 3);
        EXPECT_EQ(list.GetItemText(0, 0), L"03/03/26 12:00:00");
        EXPECT_EQ(list.GetItemText(0, 2), L"");  // the empty field keeps its column
        EXPECT_EQ(list.GetItemText(0, 3), L"30.00");
        EXPECT_EQ(list.GetItemText(0, 9), L"-");
        EXPECT_EQ(list.GetItemText(1, 5), L"-");
        EXPECT_EQ(list.GetItemText(1, 6), L"-");
        EXPECT_EQ(list.GetItemText(1, 3), L"30.00");
        EXPECT_EQ(list.GetItemText(2, 3), L"-");
        EXPECT_EQ(list.GetItemText(2, 4), L"-");
        EXPECT_EQ(list.GetItemText(2, 6), L"70.40");
        for (UINT id :
             {GVQualityDlg::IDC_SAVE_AS, GVQualityDlg::IDC_EJECT, GVQualityDlg::IDC_DELETE})
            EXPECT_TRUE(dialog.GetButton(id).IsWindowEnabled());
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

// Four questions are expected in all: overwriting log.csv, the declined overwriting of it,
// overwriting dir.csv, and the failure that follows because dir.csv is a folder.
TEST_F(QualityLog, SaveAsNamesTheCopyAsksBeforeOverwritingAndTellsAFailure) {
    const std::string line =
            "03/01/26 10:00:00;Lane 0;Validation;30.00;30.20;-1.00;-1.00;0.20;1.00;no\n";
    WriteLog(line);
    std::filesystem::create_directories(stick_ / "dir.csv");  // in the way of a copy
    GVQualityDlg dialog;
    Drive(dialog, [&] {
        // The first name gets .csv added. The second has it already and meets the first copy,
        // hence the one question. The third does not count as having the ending, since case
        // matters, and becomes log.CSV.csv.
        for (const wchar_t* name : {L"log", L"log.csv", L"log.CSV"}) {
            name_ = name;
            dialog.OnSaveAs();
        }
        EXPECT_EQ(questions_, std::vector<std::wstring>{ui::LoadStringRes(3215)});  // log.csv
        EXPECT_EQ(Copied("log.csv").substr(0, 14), "GV Quality Log");
        EXPECT_NE(Copied("log.csv").find(line), std::string::npos);
        answer_ = CNorvoMsgBox::IDC_NO;
        // Content that differs from the log shows whether the declined copy touched the file.
        std::ofstream(stick_ / "log.csv") << "older";
        name_ = L"log.csv";
        dialog.OnSaveAs();  // declined: left as it was
        answer_ = CNorvoMsgBox::IDC_YES;
        name_ = L"dir";
        dialog.OnSaveAs();
    });
    dialog.DoModal();
    EXPECT_NE(Copied("log.CSV.csv").find(line), std::string::npos);
    EXPECT_EQ(Copied("log.csv"), "older");
    ASSERT_EQ(questions_.size(), 4u);
    EXPECT_EQ(questions_[3], L"ERROR: Failed to copy GV Quality Log!");
    EXPECT_TRUE(std::filesystem::is_directory(stick_ / "dir.csv"));
    // A copy that failed must leave no partial file on the stick.
    EXPECT_FALSE(std::filesystem::exists(stick_ / "dir.csv.part"));
}

TEST_F(QualityLog, DeleteAsksAndDisablesTheFileButtons) {
    WriteLog("03/01/26 10:00:00;Lane 0;Validation;30.00;30.20;-1.00;-1.00;0.20;1.00;no\n");
    GVQualityDlg dialog;
    // The default answer is Yes, so the deletion goes through. Afterwards the list, the buttons
    // and the disk must agree that there is no log.
    Drive(dialog, [&] {
        dialog.OnDelete();
        EXPECT_EQ(dialog.GetList().GetItemCount(), 0);
        for (UINT id :
             {GVQualityDlg::IDC_SAVE_AS, GVQualityDlg::IDC_EJECT, GVQualityDlg::IDC_DELETE})
            EXPECT_FALSE(dialog.GetButton(id).IsWindowEnabled());
    });
    dialog.DoModal();
    EXPECT_EQ(questions_, std::vector<std::wstring>{ui::LoadStringRes(3202)});
    EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

// The name field refuses what a file name cannot hold, in red, until an accepted character.
TEST_F(QualityLog, DriveDialogRefusesIllegalCharacters) {
    CSaveRepositoryAsDlg dialog(L"");
    ui::test::SetModalHandler([&](CWnd*) {
        ui::PumpUntilIdle();
        CNorvoEdit& edit = dialog.GetNameEdit();
        edit.SendMessage(WM_CHAR, L':', 0);
        EXPECT_EQ(edit.GetWindowText(), L"");
        EXPECT_TRUE(dialog.GetIllegalText().IsWindowVisible());
        EXPECT_EQ(dialog.GetIllegalText().GetWindowText(), L"Illegal characters: \\/:*?\"<>|");
        // The colour is in alpha, red, green, blue order: opaque pure red.
        EXPECT_EQ(dialog.GetIllegalText().GetForeColor(), 0xFFFF0000u);
        edit.SendMessage(WM_CHAR, L'"', 0);
        EXPECT_EQ(edit.GetWindowText(), L"");
        edit.SendMessage(WM_CHAR, L'a', 0);
        EXPECT_FALSE(dialog.GetIllegalText().IsWindowVisible());
        // An accepted name alone does not enable OK.
        EXPECT_FALSE(dialog.GetOkButton().IsWindowEnabled());  // no drive chosen yet
        dialog.PostMessage(WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

}  // namespace

namespace {

// The machine panel's Calibration on a copy of the fat-analysis sample with its machine and
// core: a refused login starts nothing, an accepted one is followed by the validation dialog.
class MachineCalibration : public TextsFolderTest {
protected:
    void SetUp() override {
        TextsFolderTest::SetUp();
        // The sample is found through the environment. It is copied into the test's own folder, so
        // the settings changed below never reach the source tree.
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        std::filesystem::copy(std::filesystem::path(source) / "samples" / "fat", dir_,
                              std::filesystem::copy_options::recursive);
        // Both settings are written before the machine and the core are created from the folder,
        // so they are in place when those are built.
        doctest::SetIniNumber(File("machine.ini"), L"DetectorCompensation", L"Enabled", 1);
        doctest::SetIniNumber(File("CLSettings.ini"), L"CalibrationBehaviour",
                              L"ValidateAfterCalibration", 1);
        CreateMachine(Folder());
        ASSERT_NE(GetMachine(), nullptr);
        ASSERT_NE(GetOrCreateCore(Folder()), nullptr);
        // The adapter refers to the core just created and is then registered globally, where the
        // panel's code can find it.
        guiCore_ = std::make_unique<TessaroGuiCore>(*GetCore());
        SetGuiCore(guiCore_.get());
        users_ = GetGuiConfig().GetValidationUserCount();
        GetGuiConfig().SetValidationUsers({{L"anna", L"tulip"}});
        host_.LoadFrame(0, WS_OVERLAPPEDWINDOW);
        // The template has to be registered before CreatePanel asks for it by its id.
        CMachineDlg::AddTemplate();
        panel_ = std::make_unique<CMachineDlg>();
        ASSERT_TRUE(panel_->CreatePanel(CMachineDlg::IDD, &host_));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        // Takes things down in the reverse order of their making: the panel before its parent
        // window, the registration before the adapter it points to, the adapter before the core it
        // refers to, and the core before the machine.
        panel_.reset();
        host_.DestroyWindow();
        SetGuiCore(nullptr);
        guiCore_.reset();
        DeleteCore();
        DeleteMachine();
        GetGuiConfig().SetValidationUsers({});
        TextsFolderTest::TearDown();
    }
    // Logs in with the password; boxes are answered with OK, the validation dialog followed
    // for two ticks.
    void Calibrate(const wchar_t* password) {
        // Each window adds an entry to seen_, so the list records the course of a login: a refused
        // one leaves the prompt and the error text, an accepted one the prompt and the text of the
        // validation dialog.
        ui::test::SetModalHandler([this, password](CWnd* w) {
            ui::PumpUntilIdle();
            if (auto* prompt = dynamic_cast<CValidationDlg*>(w)) {
                seen_.push_back(L"prompt");
                prompt->GetNameEdit().SetWindowText(L"anna");
                prompt->GetPasswordEdit().SetWindowText(password);
                prompt->SendMessage(WM_COMMAND, CValidationDlg::IDC_OK, 0);
            } else if (auto* box = dynamic_cast<CNorvoMsgBox*>(w)) {
                seen_.push_back(box->GetMessageText().GetWindowText());
                box->PostMessage(WM_COMMAND, IDOK, LPARAM(box->GetButton(IDOK)->GetSafeHwnd()));
            } else if (auto* run = dynamic_cast<GVValidationDlg*>(w)) {
                seen_.push_back(run->GetText().GetWindowText());
                // Two ticks of 500 ms are enough for the dialog to close by itself when the belt
                // is stopped; Close is sent only if it is still open.
                ui::test::AdvanceClock(1000, 100);
                if (run->IsWindowVisible())
                    run->SendMessage(WM_COMMAND, GVValidationDlg::IDC_CLOSE, 0);
            }
        });
        panel_->OnCalibration();
    }

    CFrameWnd host_;
    std::unique_ptr<TessaroGuiCore> guiCore_;
    std::unique_ptr<CMachineDlg> panel_;
    std::vector<std::wstring> seen_;
    int users_ = 0;
};

TEST_F(MachineCalibration, ALoginThatFailsStartsNothing) {
    EXPECT_TRUE(CMachineDlg::OffersCalibration());
    Calibrate(L"rose");
    EXPECT_EQ(seen_,
              (std::vector<std::wstring>{L"prompt", L"Login-Error, please check your input."}));
    Calibrate(L"tulip");
    // The list is not cleared between calls: entries 0 and 1 belong to the refused login, 2 is the
    // second prompt, and 3 the calibration text.
    ASSERT_EQ(seen_.size(), 4u);
    EXPECT_EQ(seen_[3], ui::LoadStringRes(4030));
}

}  // namespace

namespace {

// Notes the Close command on its way to the dialog and then passes it on unchanged, so the test
// can tell a tap that arrived from a dialog that ended in another way.
class TappedValidation : public GVValidationDlg {
public:
    using GVValidationDlg::GVValidationDlg;
    bool closeTapped = false;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_COMMAND && LOWORD(wParam) == IDC_CLOSE) closeTapped = true;
        return GVValidationDlg::WindowProc(message, wParam, lParam);
    }
};

// White text on the dark blue of the text area.
int WhitePixels(const QImage& screen, const CRect& area) {
    // The mask drops the alpha byte, and only pure white counts, so the blended edges of letters
    // are left out.
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            n += (screen.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF;
    return n;
}

using XCalibration = CalibrationDialogs;
// The wait text, then the lane's block with Close, which a tap ends; both on the screen.
TEST_F(XCalibration, ValidationWaitsShowsTheLaneAndCloses) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    auto set = std::make_shared<CLValidationResultSet>();
    set->state = CLValidationResultSet::ValidationRunning;
    TappedValidation dialog(false);
    ui::test::SetModalHandler([&](CWnd*) {
        CRect text;
        dialog.GetText().GetClientRect(&text);
        // Screenshots cover the screen, while the client rectangle starts at 0, 0, so it is moved
        // to where the text control really is.
        const CPoint origin = xscreen::ScreenOf(&dialog.GetText(), CPoint(0, 0));
        text.OffsetRect(origin.x, origin.y);
        CRect window;
        dialog.GetWindowRect(&window);
        // Samples a single pixel eight in from the lower left corner; the background colour there
        // shows that the dialog has been painted.
        const auto dark = [&](const QImage& s) {
            return (s.pixel(window.left + 8, window.bottom - 8) & 0xFFFFFF) == 0x162E52;
        };
        QImage shot;
        const bool waiting = xscreen::WaitShown(
                &dialog, [&](const QImage& s) { return dark(s) && WhitePixels(s, text) > 50; },
                &shot);
        EXPECT_TRUE(waiting);
        ui::test::SaveGallery(shot, "x-gv-validation-waiting");
        // Taken from the screenshot that met the condition, this is the measure for the results:
        // they must show more than twice as many white pixels.
        const int waitingWhite = WhitePixels(shot, text);
        set->Add(Lane(15.0, 15.4, -1.0, -0.4));
        set->state = CLValidationResultSet::ValidationEnded;
        ui::test::AdvanceClock(500, 100);
        CNorvoButton& close = dialog.GetCloseButton();
        CRect button;
        close.GetClientRect(&button);
        const CPoint at = xscreen::ScreenOf(&close, button.CenterPoint());
        // The results are longer than the wait text, and Close stands out of the blue.
        EXPECT_TRUE(xscreen::WaitForScreen(
                [&](const QImage& s) {
                    return WhitePixels(s, text) > waitingWhite * 2 &&
                           (s.pixel(at.x, at.y) & 0xFFFFFF) != 0x162E52;
                },
                &shot));
        ui::test::SaveGallery(shot, "x-gv-validation-results");
        EXPECT_TRUE(xscreen::Click(at));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return dialog.closeTapped; }));
        // Ends the dialog if the tap never arrived, so that Run returns and the test fails instead
        // of hanging.
        if (!dialog.closeTapped) dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.Run(L"GV-Validation", set), IDOK);
    EXPECT_TRUE(dialog.closeTapped);
}

}  // namespace

namespace {

// Without validation users the calibration asks for a master password: none set, or a wrong
// one, starts nothing; the right one starts the run.
TEST_F(MachineCalibration, WithoutValidationUsersAMasterPasswordIsAsked) {
    // Undoes the user that SetUp entered, which is what makes the master password count.
    GetGuiConfig().SetValidationUsers({});
    // With no master password set, an empty entry is refused too: an unset password does not match
    // an empty one.
    Calibrate(L"");
    EXPECT_EQ(seen_,
              (std::vector<std::wstring>{L"prompt", L"Login-Error, please check your input."}));
    GetGuiConfig().SetMasterPassword(0, L"lilac");
    Calibrate(L"rose");
    Calibrate(L"lilac");
    // Three logins leave two entries each: the refusals end at entries 1 and 3, and the accepted
    // one at entry 5.
    ASSERT_EQ(seen_.size(), 6u);
    EXPECT_EQ(seen_[3], L"Login-Error, please check your input.");
    EXPECT_EQ(seen_[5], ui::LoadStringRes(4030));
    // The configuration object is shared by the process and TearDown clears only the users, so the
    // password is removed here.
    GetGuiConfig().SetMasterPassword(0, L"");
}

}  // namespace

namespace {

// A colon typed into the name is refused and the warning comes in red; a letter takes it away.
TEST_F(XCalibration, DriveDialogShowsTheRefusedCharactersInRed) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    CSaveRepositoryAsDlg dialog(ui::LoadStringRes(61257));
    ui::test::SetModalHandler([&](CWnd*) {
        CNorvoEdit& edit = dialog.GetNameEdit();
        CRect r;
        edit.GetClientRect(&r);
        CRect warning;
        dialog.GetIllegalText().GetWindowRect(&warning);
        // Counts clearly red pixels inside the warning's rectangle. The thresholds accept shades
        // near pure red, and the rectangle keeps red elsewhere on the screen out of the count.
        const auto red = [&](const QImage& s) {
            int n = 0;
            for (int y = warning.top; y < warning.bottom; ++y)
                for (int x = warning.left; x < warning.right; ++x) {
                    const QRgb p = s.pixel(x, y);
                    n += qRed(p) > 200 && qGreen(p) < 80 && qBlue(p) < 80;
                }
            return n;
        };
        QImage shot;
        EXPECT_TRUE(xscreen::WaitShown(&dialog, [&](const QImage& s) { return red(s) == 0; }));
        // Typed keys go to the window with the focus, so the field is clicked and its focus
        // awaited before the first character.
        EXPECT_TRUE(xscreen::Click(xscreen::ScreenOf(&edit, r.CenterPoint())));
        EXPECT_TRUE(xscreen::WaitUntil([&] { return CWnd::GetFocus() == &edit; }));
        EXPECT_TRUE(xscreen::Type(":"));
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return red(s) > 20; }, &shot));
        ui::test::SaveGallery(shot, "x-drive-dialog-refused-colon");
        EXPECT_EQ(edit.GetWindowText(), L"");
        EXPECT_TRUE(xscreen::Type("a"));
        EXPECT_TRUE(xscreen::WaitForScreen([&](const QImage& s) { return red(s) == 0; }));
        // Only the letter is in the field: the refused colon left nothing behind.
        EXPECT_EQ(edit.GetWindowText(), L"a");
        dialog.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

}  // namespace
