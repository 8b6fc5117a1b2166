// The servo calibration shutter's page on the simulated EI203 drive (Modbus RTU on a socat
// pair): the drive's write log, the page's log lines and fields, the worker's motions.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "LineScopeLib/tests/PageHost.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "LineScopeLib/diagnostics/PageDiagServo.h"
#include "platform/ui/Controls.h"
#include "platform/ui/UiTest.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

namespace ts = testsupport;
using S = GVCalibShutterDiagnose;

class ServoPageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::test::Start();
        GVCalibShutterDiagnose::SetProgrammingTimes(10, 10, 1500);
    }
    void SetUp() override {
        ts::ClearAll();
        ASSERT_TRUE(pair_.Start(folder_.Path().string()));
        pair_.MapPort(9);
        ts::WriteBytes(folder_ / "Servo.ini",
                       ts::IniBytes("[GVCalibShutterServo]\nCOM-Port=9\nPrivileged Key=4321\n"));
    }
    void TearDown() override { ui::test::SetModalHandler(nullptr); }
    void StartDrive(const std::string& control = "{}") {
        Control(control);
        ASSERT_TRUE(drive_.Start("ei203", pair_, folder_.Path().string()));
        servo_ = std::make_unique<GVCalibShutterServo>(folder_.SystemPath() + L"\\Servo.ini");
    }
    void Control(const std::string& json) {
        sim::WriteTextFile((folder_ / "control.json").string(), json);
    }
    // The page alone in a sheet; message boxes get `answer`, their texts kept.
    void OnPage(const std::function<void(CPropertySheet&, GVCalibShutterDiagnose&)>& script) {
        CPropertySheet sheet(L"Peripheral Diagnostics");
        GVCalibShutterDiagnose page(*servo_);
        sheet.AddPage(&page);
        ui::test::SetModalHandler([&](CWnd* w) {
            if (w == &sheet) {
                script(sheet, page);
                sheet.SendMessage(WM_KEYDOWN, VK_ESCAPE, 0);
                return;
            }
            if (CWnd* text = w->GetDlgItem(0xFFFF)) boxes_.push_back(text->GetWindowText());
            w->SendMessage(WM_COMMAND, answer_, 0);
        });
        sheet.DoModal();
    }
    static bool Until(const std::function<bool()>& condition) {
        return diagtest::PumpUntil(condition, std::chrono::seconds(20),
                                   std::chrono::milliseconds(5));
    }
    static std::vector<std::wstring> LogLines(GVCalibShutterDiagnose& page) {
        std::vector<std::wstring> lines;
        const int count = int(page.SendDlgItemMessage(S::IDC_LOG, LB_GETCOUNT));
        for (int i = 0; i < count; ++i) {
            std::wstring line;
            page.SendDlgItemMessage(S::IDC_LOG, LB_GETTEXT, WPARAM(i), LPARAM(&line));
            lines.push_back(line);
        }
        return lines;
    }
    static bool Logged(GVCalibShutterDiagnose& page, const std::wstring& text) {
        return Until([&] {
            for (const auto& l : LogLines(page))
                if (l.find(text) != std::wstring::npos) return true;
            return false;
        });
    }
    // Holding-register writes the drive saw at an address (fc 16 or 6).
    int Writes(const std::string& address) const {
        int n = 0;
        for (const auto& r : drive_.Requests())
            n += r.find("\"addr\": " + address + ",") != std::string::npos &&
                 r.find("\"values\"") != std::string::npos;
        return n;
    }
    static void Click(CWnd* page, UINT id) { page->SendMessage(WM_COMMAND, id, 0); }
    void Open(GVCalibShutterDiagnose& page) {
        page.SendDlgItemMessage(S::IDC_PORT, CB_SETCURSEL, 8);  // "COM 9"
        Click(&page, S::IDC_OPEN);
        ASSERT_EQ(page.GetDlgItemText(S::IDC_OPEN), L"Close");
    }

    ts::ScratchFolder folder_{"servo-page"};
    sim::PtyPair pair_;
    sim::DriveSimulator drive_;
    std::unique_ptr<GVCalibShutterServo> servo_;
    std::vector<std::wstring> boxes_;
    int answer_ = IDOK;
};

// "Calc" spreads positions 0 and 12 evenly and asks before programming: No changes only the
// fields. Yes programs the drive with them; entries 7 to 13 keep what the drive holds; the
// privileged key never reaches the log; a store that never ends is an error line.
TEST_F(ServoPageTest, PositionsAreSpreadAndProgrammedWithTheCalibrationSetKept) {
    StartDrive();
    OnPage([&](CPropertySheet&, GVCalibShutterDiagnose& page) {
        EXPECT_EQ(page.GetDlgItemText(S::kPositionIds[0]), L"n/a");
        Open(page);
        ASSERT_EQ(servo_->GetDrive().Write_IndexPosition(20, 7), 0);  // the calibration set's
        EXPECT_EQ(page.GetDlgItemText(S::kPositionIds[6]), L"12");
        page.SetDlgItemText(S::kPositionIds[6], L"25");
        boxes_.clear();
        Click(&page, S::IDC_CALC);
        EXPECT_EQ(boxes_, std::vector<std::wstring>{L"Please enter a number between 0 and 24."});
        page.SetDlgItemText(S::kPositionIds[6], L"12");
        page.SetDlgItemText(S::kPositionIds[3], L"1");
        boxes_.clear();
        answer_ = IDNO;
        drive_.ClearRequests();
        Click(&page, S::IDC_CALC);
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].rfind(L"This operation will programm the controller", 0), 0u);
        for (int k = 0; k < 7; ++k)
            EXPECT_EQ(page.GetDlgItemText(S::kPositionIds[k]), std::to_wstring(2 * k)) << k;
        EXPECT_TRUE(drive_.Requests().empty());

        answer_ = IDYES;
        Click(&page, S::IDC_PROGRAM_DRIVE);
        // Index 3 at 6 revs with 4 decimals; index 7 as the drive held it (now 4 decimals).
        double p = 0;
        ASSERT_EQ(servo_->GetDrive().Read_IndexPosition(&p, 3), 0);
        EXPECT_DOUBLE_EQ(p, 6.0);
        ASSERT_EQ(servo_->GetDrive().Read_IndexPosition(&p, 7), 0);
        EXPECT_DOUBLE_EQ(p, 20.0);
        EXPECT_EQ(page.GetDlgItemText(S::IDC_STATUS), L"READY");

        Control(R"({"store_stuck": true})");
        Click(&page, S::IDC_PROGRAM_MOTOR);
        EXPECT_TRUE(Logged(page, L"the drive did not finish storing its parameters!"));
        for (const auto& l : LogLines(page)) EXPECT_EQ(l.find(L"4321"), std::wstring::npos) << l;
    });
}

// The log's numbers go on across "Clear"; homing is refused with the enable input low; three
// faults while homing end it with "Fault occured !" and an undefined position.
TEST_F(ServoPageTest, LogNumbersHomingRefusalAndFaults) {
    StartDrive(R"({"enabled": false})");
    OnPage([&](CPropertySheet&, GVCalibShutterDiagnose& page) {
        Open(page);
        Click(&page, S::IDC_HOMING);
        ASSERT_TRUE(Logged(page, L"Drive is disabled on J3-Pin10 !"));
        const std::wstring last = LogLines(page).back();
        Click(&page, S::IDC_CLEAR);
        EXPECT_TRUE(LogLines(page).empty());
        Click(&page, S::IDC_READ_MODE);
        Click(&page, S::IDC_READ_ENABLE);
        ASSERT_TRUE(Until([&] { return !LogLines(page).empty(); }));
        EXPECT_GT(std::stoi(LogLines(page).front().substr(0, 5)), std::stoi(last.substr(0, 5)));

        Control(R"({"enabled": true, "faults": 3})");
        Click(&page, S::IDC_HOMING);
        EXPECT_EQ(page.CurrentOperation(), S::kHoming);
        EXPECT_TRUE(page.GetDlgItem(S::IDC_STOP_MOTION)->IsWindowEnabled());
        EXPECT_FALSE(page.GetDlgItem(S::IDC_PROGRAM_DRIVE)->IsWindowEnabled());
        ASSERT_TRUE(Logged(page, L"Fault occured !"));
        // The line and the position come one after the other: wait for both.
        EXPECT_TRUE(Until([&] { return servo_->GetTargetPosition() == CalibShutter::Undefined; }))
                << "target position " << servo_->GetTargetPosition();
        Click(&page, S::IDC_STOP_MOTION);
        EXPECT_TRUE(Until([&] { return page.CurrentOperation() == S::kNone; }));
        EXPECT_TRUE(page.GetDlgItem(S::IDC_PROGRAM_DRIVE)->IsWindowEnabled());
        ui::test::SaveGallery(ui::test::Render(&page), "diagnostics-servo-shutter");
    });
}

// The endless test counts each arrival at index 0 and goes on to index 6; leaving the page
// during a jog is refused until "Stop Motion" has ended it; Escape during a jog stops it.
TEST_F(ServoPageTest, EndlessTestJogsAndLeaving) {
    StartDrive();
    OnPage([&](CPropertySheet&, GVCalibShutterDiagnose& page) {
        Open(page);
        Click(&page, S::IDC_START);
        ASSERT_TRUE(Until([&] { return page.Cycles() >= 2; }));
        Click(&page, S::IDC_STOP);
        ASSERT_TRUE(Until([&] { return page.CurrentOperation() == S::kNone; }));
        EXPECT_TRUE(Until([&] { return page.GetDlgItem(S::IDC_START)->IsWindowEnabled(); }));

        Click(&page, S::IDC_JOG_PLUS);
        boxes_.clear();
        EXPECT_FALSE(page.OnKillActive());
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].rfind(L"Shutter is currently moving.", 0), 0u);
        Click(&page, S::IDC_STOP_MOTION);
        ASSERT_TRUE(Until([&] { return page.CurrentOperation() == S::kNone; }));
        EXPECT_TRUE(page.OnKillActive());
        Click(&page, S::IDC_JOG_MINUS);  // the sheet closes by Escape with the jog running
    });
    int mode = -1;
    ASSERT_EQ(servo_->GetDrive().Read_ActualOperatingMode(&mode), 0);
    EXPECT_NE(mode, EmersonEI::JOGGING);
}

}  // namespace
