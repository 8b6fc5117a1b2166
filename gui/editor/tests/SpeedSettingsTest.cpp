// The product speed settings on a machine with the 500 W generator (type 16) and a frequency
// drive: ranges without a board, setup values raised to their minima, OK writing only what
// changed, a default voltage out of range refused, and the multi-lane form.
#include <gtest/gtest.h>

#include <memory>

#include "IOBMachine/machine/shared/MachineConfig.h"
#include "gui/editor/ProductSpeedSettingsDlg.h"
#include "gui/editor/tests/EditorTestSupport.h"
#include "platform/ui/App.h"
#include "platform/ui/UiTest.h"

using namespace edtest;

namespace {

// Drives the speed settings dialog over a small configuration written to disk for each test: a
// machine file, one lane and one setup whose line time differs from the machine's. The checks run
// in the boxes.other handler while DoModal is running, so they read live controls and rows and
// must end the dialog themselves. Once DoModal returns, the files are read again to see what was
// stored. Values are set in code rather than typed, so each change is followed by the notification
// a user's edit would cause.
class SpeedSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui::test::Start();
        // The folder carries the running test's name, so the two tests don't share files.
        dir_ = Folder(::testing::UnitTest::GetInstance()->current_test_info()->name());
        WriteIni(dir_ / "machine.ini",
                 "[MachineIdentification]\nMachineType=14\n[Generator]\nGenerator=16\n"
                 "Voltage(kV)=60\nCurrent(mA)=1\n[Acquisition]\nLineTime=1000\n"
                 "[BeltSpeed]\nNominalFrequency=40\n[FrequencyDrive]\nCOM-Port=3\n"
                 "[GlobalSettings]\nEnableChangeOfMachineSettings=1\n");
        WriteIni(dir_ / "tessaro.ini", "[Lane]\nLane0=Lane0\\Lane0.ini\n");
        WriteIni(dir_ / "Lane0/Lane0.ini", "[Lane]\nName=Lane 1\n[Setup]\nSetup0=Setup0\\Setup0.ini\n");
        WriteIni(dir_ / "Lane0/Setup0/Setup0.ini",
                 "[Setup]\nName=X\n[BeltSpeed]\nUseGlobalFrequency=0\nLineTime=1500\n");
        // Built last, when the ini files are in place. The path gets a trailing backslash here,
        // while the dialogs take the same folder without one.
        config_ = std::make_unique<MachineConfig>(Sys(dir_) + L"\\");
    }
    // Finds the first row with exactly this name, or nullptr if there is none. The list keeps the
    // row, so callers must not delete it.
    CPropertyRow* Row(ProductSpeedSettingsDlg& dlg, const std::wstring& name) {
        for (int i = 0; i < dlg.List().GetCount(); ++i)
            if (dlg.List().GetRow(i)->name == name) return dlg.List().GetRow(i);
        return nullptr;
    }
    fs::path dir_;
    std::unique_ptr<MachineConfig> config_;
};

TEST_F(SpeedSettingsTest, SetupValuesAreRaisedAndOkWritesWhatChanged) {
    ProductSpeedSettingsDlg dlg(nullptr, *config_, Sys(dir_), 1, false);
    Boxes boxes;
    boxes.other = [&](CWnd*) {
        EXPECT_EQ(dlg.GetDlgItemText(ProductSpeedSettingsDlg::IDC_KV_RANGE), L"35.0...100.0 kV");
        EXPECT_EQ(dlg.GetDlgItemText(ProductSpeedSettingsDlg::IDC_MA_RANGE), L"0.001...8.000 mA");
        EXPECT_EQ(dlg.GetDlgItemText(ProductSpeedSettingsDlg::IDC_GENERATOR),
                  L"Norvo 500W 100kV 8mA");
        CPropertyRow* line = Row(dlg, L"Line Time");
        ASSERT_NE(line, nullptr);
        // The setup's own 1500 is shown, not the machine's 1000.
        EXPECT_EQ(line->value, L"1500");
        line->value = L"100";
        // Assigning value changes only the row's text; this call runs the check that raises 100 to
        // 240.
        dlg.OnPropertyChanged(line);
        EXPECT_EQ(line->value, L"240");
        CPropertyRow* vfd = Row(dlg, L"VFD Frequency");
        vfd->value = L"10";
        dlg.OnPropertyChanged(vfd);
        EXPECT_EQ(vfd->value, L"40");
        // Leaving the default fields: a VFD below the machine's minimum is raised in place.
        dlg.SetDlgItemText(ProductSpeedSettingsDlg::IDC_VFD, L"10");
        // SetDlgItemText doesn't move the focus, so the message that triggers the check is sent by
        // hand.
        dlg.GetDlgItem(ProductSpeedSettingsDlg::IDC_VFD)->SendMessage(WM_KILLFOCUS, 0, 0);
        EXPECT_EQ(dlg.GetDlgItemText(ProductSpeedSettingsDlg::IDC_VFD), L"40");
        // A default voltage outside the generator's range keeps the dialog open.
        dlg.SetDlgItemText(ProductSpeedSettingsDlg::IDC_VOLTAGE, L"120");
        // Taken just before OK, so the comparison covers exactly what the refused OK does: 120
        // lies above the 100.0 kV limit.
        const auto machine = Snapshot(dir_);
        dlg.OnOK();
        EXPECT_EQ(Snapshot(dir_), machine);
        dlg.SetDlgItemText(ProductSpeedSettingsDlg::IDC_VOLTAGE, L"60.0");
        // Defaults for all: every setup row shows the default and is closed for editing.
        dlg.CheckDlgButton(ProductSpeedSettingsDlg::IDC_ALL_DEFAULTS, 1);
        dlg.OnAllDefaults();
        dlg.SetDlgItemText(ProductSpeedSettingsDlg::IDC_LINE_TIME, L"1200");
        dlg.GetDlgItem(ProductSpeedSettingsDlg::IDC_LINE_TIME)->SendMessage(WM_KILLFOCUS, 0, 0);
        // The row follows the default field, 1200, although the setup's own value was raised to
        // 240 earlier.
        EXPECT_EQ(Row(dlg, L"Line Time")->value, L"Default parameter active (1200).");
        EXPECT_FALSE(Row(dlg, L"Line Time")->open);
        EXPECT_EQ(Row(dlg, L"Generator Voltage [kV]")->value, L"Default parameter active (60.0).");
        dlg.OnOK();
    };
    EXPECT_EQ(dlg.DoModal(), IDOK);
    // Exactly one box: raising values to their minimum is silent, and the second OK, with 60.0
    // back in place, is accepted.
    EXPECT_EQ(boxes.texts,
              std::vector<std::wstring>{L"Generator Voltage out of range!\nPlease check your settings."});
    // The setup keeps its own 240 even though its row last showed the default text.
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Setup0/Setup0.ini", L"BeltSpeed", L"LineTime"), L"240");
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Setup0/Setup0.ini", L"BeltSpeed", L"NominalFrequency"), L"40");
    EXPECT_EQ(ReadKey(dir_ / "Lane0/Setup0/Setup0.ini", L"BeltSpeed", L"UseGlobalFrequency"), L"0");
    // machine.ini: the changed line time and the switch; the rest as it was.
    EXPECT_EQ(ReadKey(dir_ / "machine.ini", L"Acquisition", L"LineTime"), L"1200");
    // Ticking all defaults turns this switch from 1 to 0, while the setup's UseGlobalFrequency
    // above stays 0.
    EXPECT_EQ(ReadKey(dir_ / "machine.ini", L"GlobalSettings", L"EnableChangeOfMachineSettings"), L"0");
    EXPECT_EQ(ReadKey(dir_ / "machine.ini", L"BeltSpeed", L"NominalFrequency"), L"40");
}

TEST_F(SpeedSettingsTest, SeveralLanesShowOnlyTheMultiLaneRow) {
    // The 2 selects the multi-lane form, although the ini files describe a single lane.
    ProductSpeedSettingsDlg dlg(nullptr, *config_, Sys(dir_), 2, false);
    Boxes boxes;
    boxes.other = [&](CWnd*) {
        ASSERT_EQ(dlg.List().GetCount(), 1);
        EXPECT_EQ(dlg.List().GetRow(0)->name, ProductSpeedSettingsDlg::kMultiLaneRow);
        EXPECT_FALSE(dlg.List().IsWindowEnabled());
        EXPECT_FALSE(dlg.GetDlgItem(ProductSpeedSettingsDlg::IDC_ALL_DEFAULTS)->IsWindowEnabled());
        dlg.EndDialog(IDCANCEL);
    };
    // Covers the whole folder, so opening and cancelling this form must not write to any file.
    const auto before = Snapshot(dir_);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(Snapshot(dir_), before);
}

}  // namespace
