// The stepper calibration shutter's page on the simulated MDrive controller (a socat pair):
// the port list, the controller's information, the endless test and the safety text, as the
// controller's command log and the page's fields show them.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "LineScopeLib/diagnostics/PageDiagStepper.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiTest.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace {

namespace ts = testsupport;
using P = MDriveShutterDiagnose;

class StepperPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    void SetUp() override {
        ts::ClearAll();
        MDriveCalibShutter::SetAnswerTimeout(1000);  // a simulator on a loaded machine
        ASSERT_TRUE(pair_.Start(folder_.Path().string()));
    }
    void TearDown() override {
        ui::test::SetModalHandler(nullptr);
        shutter_.reset();
    }
    // The controller on COMmapped, the shutter's ini naming COMiniPort.
    void Make(int iniPort, int mapped, const std::string& control = "{}") {
        pair_.MapPort(mapped);
        ts::WriteBytes(folder_ / "Stepper.ini",
                       ts::IniBytes("[MDriveCalibShutterStepper]\nCOM-Port=" +
                                    std::to_string(iniPort) + "\n"));
        ASSERT_TRUE(controller_.Start("mdrive", pair_, folder_.Path().string(), control, 9600));
        shutter_ = std::make_unique<MDriveCalibShutter>(folder_.SystemPath() + L"\\Stepper.ini");
    }
    bool Homed() {
        return testsupport::WaitUntil([&] { return shutter_->GetState() == CalibShutter::Ready; });
    }
    int Sent(const std::string& command) const {
        return controller_.Count("\"cmd\": \"" + command + "\"");
    }
    // The page alone in a sheet; the script runs once it shows, then OK.
    void OnPage(const std::function<void(CPropertySheet&, MDriveShutterDiagnose&)>& script) {
        CPropertySheet sheet(L"Peripheral Diagnostics");
        MDriveShutterDiagnose page(*shutter_);
        sheet.AddPage(&page);
        ui::test::SetModalHandler([&](CWnd* w) {
            if (w != &sheet) return;
            script(sheet, page);
            sheet.PressButton(IDOK);
        });
        sheet.DoModal();
    }
    static std::vector<std::wstring> Info(MDriveShutterDiagnose& page) {
        std::vector<std::wstring> lines;
        const int count = int(page.SendDlgItemMessage(P::IDC_INFO, LB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            std::wstring line;
            page.SendDlgItemMessage(P::IDC_INFO, LB_GETTEXT, WPARAM(i), LPARAM(&line));
            lines.push_back(line);
        }
        return lines;
    }
    static void Click(CWnd* page, UINT id) { page->SendMessage(WM_COMMAND, id, 0); }

    ts::ScratchFolder folder_{"stepper-page"};
    sim::PtyPair pair_;
    sim::SerialDevice controller_;
    std::unique_ptr<MDriveCalibShutter> shutter_;
};

// Entry i is port i + 2, from "COM 2" to "COM32"; a port without the controller gives the
// error line and stays closed; the controller's port opens, homes and fills the list.
TEST_F(StepperPageTest, ThePortListOpensThePortItNamesAndShowsTheController) {
    Make(5, 32);  // nothing on COM5: the shutter starts closed
    ASSERT_FALSE(shutter_->IsPortOpen());
    OnPage([&](CPropertySheet&, MDriveShutterDiagnose& page) {
        auto entry = [&](int i) {
            std::wstring text;
            page.SendDlgItemMessage(P::IDC_PORT, CB_GETLBTEXT, WPARAM(i), LPARAM(&text));
            return text;
        };
        auto select = [&](int i) { page.SendDlgItemMessage(P::IDC_PORT, CB_SETCURSEL, WPARAM(i)); };
        ASSERT_EQ(page.SendDlgItemMessage(P::IDC_PORT, CB_GETCOUNT), 31);
        EXPECT_EQ(entry(0), L"COM 2");
        EXPECT_EQ(entry(25), L"COM 27");
        EXPECT_EQ(entry(26), L"COM28");
        EXPECT_EQ(entry(30), L"COM32");
        EXPECT_FALSE(page.GetDlgItem(P::IDC_HOMING)->IsWindowEnabled());
        select(0);
        Click(&page, P::IDC_OPEN);
        EXPECT_EQ(shutter_->GetComPort(), 2);
        EXPECT_EQ(Info(page), std::vector<std::wstring>{L"ERROR: Could not open com port!"});
        EXPECT_TRUE(page.GetDlgItem(P::IDC_OPEN)->IsWindowEnabled());
        select(30);
        Click(&page, P::IDC_OPEN);
        EXPECT_TRUE(shutter_->IsPortOpen());
        EXPECT_EQ(shutter_->GetComPort(), 32);
        EXPECT_EQ(Info(page), (std::vector<std::wstring>{
                                      L"Part No: MDI1FRD17", L"Serial No: 123",
                                      L"Firmware Version: 3.0", L"Settings:", L"    MS=256",
                                      L"    HC=25", L"    RC=75", L"    VM=6000"}));
        EXPECT_EQ(page.GetDlgItemText(P::IDC_POS_FIRST + 1), L"4096");  // P3, the Alu step
        EXPECT_FALSE(page.GetDlgItem(P::IDC_OPEN)->IsWindowEnabled());
        EXPECT_FALSE(page.GetDlgItem(P::IDC_PORT)->IsWindowEnabled());
        EXPECT_TRUE(page.GetDlgItem(P::IDC_START)->IsWindowEnabled());
        EXPECT_FALSE(page.GetDlgItem(P::IDC_STOP)->IsWindowEnabled());
        ui::test::SaveGallery(ui::test::Render(&page), "diagnostics-stepper-shutter");
        Click(&page, P::IDC_CLOSE);
        EXPECT_FALSE(shutter_->IsPortOpen());
        EXPECT_TRUE(Info(page).empty());
        EXPECT_TRUE(page.GetDlgItem(P::IDC_PORT)->IsWindowEnabled());
    });
    // The port chosen is the shutter's setting from now on.
    std::string text;  // the UTF-16 file's ASCII
    const std::string bytes = ts::ReadBytes(folder_ / "Stepper.ini");
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) text += bytes[i];
    EXPECT_NE(text.find("COM-Port=32"), std::string::npos) << text;
}

// "Start" moves to the acrylic ramp at the next tick with 1 cycle, then Blocked and the ramp
// again; leaving the page ends the test and sends the shutter to Blocked; the safety text
// follows the controller's input I4. A shutter on COM1 selects no entry.
TEST_F(StepperPageTest, TheEndlessTestAndTheSafetyText) {
    Make(1, 1, R"({"move_ms": 20, "home_sensor": false})");
    ASSERT_TRUE(shutter_->IsPortOpen());
    ASSERT_TRUE(Homed());
    OnPage([&](CPropertySheet& sheet, MDriveShutterDiagnose& page) {
        EXPECT_EQ(page.SendDlgItemMessage(P::IDC_PORT, CB_GETCURSEL), -1);
        EXPECT_FALSE(page.GetDlgItem(P::IDC_OPEN)->IsWindowEnabled());
        Click(&page, P::IDC_START);
        EXPECT_TRUE(page.TestRunning());
        ui::test::AdvanceClock(250);
        EXPECT_EQ(page.Cycles(), 1);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_STATUS).empty(), false);
        EXPECT_EQ(Sent("MA P4"), 1);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_SAFETY), L"");
        ASSERT_TRUE(testsupport::Eventually([&] { return !shutter_->IsMoving(); },
                                            "the shutter to stop"));
        ui::test::AdvanceClock(250);
        ASSERT_TRUE(testsupport::Eventually([&] { return !shutter_->IsMoving(); },
                                            "the shutter to stop"));
        ui::test::AdvanceClock(250);
        EXPECT_EQ(page.Cycles(), 2);
        EXPECT_EQ(Sent("MA P4"), 2);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_CYCLES), L"1");  // shown before this tick's move

        controller_.Control(R"({"move_ms": 20, "home_sensor": true})");
        ui::test::AdvanceClock(250);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_SAFETY),
                  L"Shutter disabled! Check safety system and press reset button.");
        controller_.Control(R"({"move_ms": 20, "home_sensor": false})");
        ui::test::AdvanceClock(250);
        EXPECT_EQ(page.GetDlgItemText(P::IDC_SAFETY), L"");

        const int blocked = Sent("MA P1");
        page.OnKillActive();  // the sheet's other page chosen
        EXPECT_FALSE(page.TestRunning());
        EXPECT_EQ(Sent("MA P1"), blocked + 1);
        ASSERT_TRUE(page.OnSetActive());
        (void)sheet;
    });
}

}  // namespace
