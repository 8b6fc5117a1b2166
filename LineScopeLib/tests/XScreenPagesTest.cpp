// The generator, frequency drive and calibration shutter servo pages on a real X server, as
// the service engineer meets them: grabbed from the screen and clicked with xdotool, on the
// simulated generator, drive and servo drive.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/EmersonEI.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "IOBMachine/peripherals/tests/BoardOutput.h"
#include "LineScopeLib/diagnostics/FrequencyDriveDiagnostics.h"
#include "LineScopeLib/diagnostics/PageDiagServo.h"
#include "LineScopeLib/diagnostics/SPGenDiag.h"
#include "LineScopeLib/tests/DriveRig.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "gui/testsupport/XScreen.h"
#include "platform/ui/UiTest.h"
#include "simulators/generator/HvGeneratorRig.h"
#include "simulators/modbus/ModbusRig.h"

namespace xpages {

// The middle of a control on the screen.
CPoint Middle(CWnd* control) {
    // The point is the centre of the client area in screen coordinates, so the control must
    // already be laid out and on the screen. A click before the sheet is shown would land
    // elsewhere.
    CRect r;
    control->GetClientRect(&r);
    return xscreen::ScreenOf(control, r.CenterPoint());
}

// Serves the GUI with the clock moving on, until the condition holds.
bool Until(const std::function<bool()>& done, uint64_t stepMs = 250) {
    // The clock moves before each check, so the condition sees what the timers of that step have
    // done. With the default step, four checks take the page 1000 ms further however little real
    // time has passed.
    return xscreen::WaitUntil([&] {
        ui::test::AdvanceClock(stepMs, stepMs);
        return done();
    });
}

// Looks for the exact colour in a patch five pixels wide and three high, from three left to one
// right of the point. A curve drawn a pixel off its computed row is still found, but a blended
// shade is not.
bool ScreenShows(const QImage& screen, CWnd* wnd, CPoint client, QColor colour) {
    const CPoint p = xscreen::ScreenOf(wnd, client);
    for (int dx = -3; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (screen.pixelColor(p.x + dx, p.y + dy).toRgb() == colour) return true;
    return false;
}

// The control's area of the screen.
QImage AreaOf(const QImage& screen, CWnd* control) {
    // Only the client area is copied, without any frame. Two grabs of a control that keeps its
    // place and size can therefore be compared pixel by pixel.
    CRect r;
    control->GetClientRect(&r);
    const CPoint p = xscreen::ScreenOf(control, CPoint(0, 0));
    return screen.copy(p.x, p.y, r.Width(), r.Height());
}

// Runs a sheet of one page; `script` runs once it is on the screen, other modal dialogs go
// to `dialog`.
void RunSheet(CPropertyPage& page, const std::function<void(CPropertySheet&)>& script,
              const std::function<void(CDialog&)>& dialog = {}) {
    // DoModal below returns only once the sheet is closed, so the handler has to be in place
    // before it. The script, its clicks and the closing OK all run inside that call.
    CPropertySheet sheet(L"Peripheral Diagnostics");
    sheet.AddPage(&page);
    ui::test::SetModalHandler([&](CWnd* w) {
        if (w == &sheet) {
            ASSERT_TRUE(xscreen::WaitShown(&sheet, [](const QImage&) { return true; }));
            script(sheet);
            sheet.PressButton(IDOK);
        } else if (auto* d = dynamic_cast<CDialog*>(w); d && dialog) {
            // A dialog opened by a click in the script comes through this same handler while the
            // script is still running, and is answered here.
            dialog(*d);
        } else {
            // Whatever else turns up modal is answered with OK, as it would otherwise wait for an
            // answer and hold up the run.
            w->SendMessage(WM_COMMAND, IDOK, 0);
        }
    });
    sheet.DoModal();
    // The handler refers to this function's sheet and arguments, so it must not stay installed
    // after they are gone.
    ui::test::SetModalHandler(nullptr);
}

// Two sheets run one after the other, each on its own simulator. What the engineer does goes
// through the X server, and the outcome is read from the page's fields, the simulator's commands
// or the grabbed pixels.
TEST(XScreen, GeneratorAndDrivePagesShowAndTakeTheEngineersClicks) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    testsupport::ClearAll();

    // The generator page on the simulated generator: its readbacks, then kV 60 by hand.
    sim::HvGeneratorRig rig;
    ASSERT_TRUE(rig.Start());
    testsupport::BoardOutput board;
    SpellmanGenerator::Settings s;
    s.ipAddress = "127.0.0.1";
    // The port is asked of the running rig, so the rig has to be started before the generator's
    // settings are filled in.
    s.port = rig.Port();
    s.timeoutMs = 300;
    SpellmanGenerator generator(&board, [] { return false; }, s);
    // This 70 is what the script first waits for in the setpoint field, which shows that the page
    // has displayed the generator's values before anything is clicked.
    generator.SetKVMA(70, 0.5);
    SPGenDiag gen(generator, 16);
    RunSheet(
            gen,
            [&](CPropertySheet&) {
                ASSERT_TRUE(Until([&] {
                    return gen.GetDlgItemText(SPGenDiag::IDC_KV_SETPOINT) == L"70";
                }));
                EXPECT_EQ(gen.GetDlgItemText(SPGenDiag::IDC_TEMPERATURE), L"34.5");
                QImage shot;
                ASSERT_TRUE(xscreen::WaitForScreen([](const QImage& i) { return !i.isNull(); },
                                                   &shot));
                ui::test::SaveGallery(shot, "diagnostics-x-nv-generator");
                // Emptied just before the click, so a command found afterwards comes from the
                // change made by hand. The 60 typed in the dialog is expected as "VREF 600", ten
                // times the number.
                rig.ClearCommands();
                ASSERT_TRUE(xscreen::Click(Middle(gen.GetDlgItem(SPGenDiag::IDC_CHANGE_KV))));
                EXPECT_TRUE(Until([&] {
                    for (const auto& c : rig.Commands())
                        if (c == "VREF 600") return true;
                    return false;
                }));
            },
            [&](CDialog& d) {
                ASSERT_TRUE(xscreen::WaitShown(&d, [](const QImage&) { return true; }));
                CWnd* edit = d.GetDlgItem(SPGenChangeSetpoint::IDC_VALUE);
                ASSERT_TRUE(xscreen::Click(Middle(edit)));
                // Keys from the X server go to whatever has the focus, and the click takes effect
                // only when its event is handled. Typing before that could lose the digits.
                ASSERT_TRUE(xscreen::WaitUntil([&] { return edit == CWnd::GetFocus(); }));
                // Selects the text already in the field, so that the 60 replaces it instead of
                // being added to it.
                xscreen::Key("ctrl+a");
                xscreen::Type("60");
                // The keys arrive as events too. OK is clicked only once both digits are in the
                // field, or a half-typed value could be taken.
                ASSERT_TRUE(xscreen::WaitUntil([&] {
                    return d.GetDlgItemText(SPGenChangeSetpoint::IDC_VALUE) == L"60";
                }));
                QImage shot;
                xscreen::WaitForScreen([](const QImage& i) { return !i.isNull(); }, &shot);
                ui::test::SaveGallery(shot, "diagnostics-x-change-kv");
                ASSERT_TRUE(xscreen::Click(Middle(d.GetDlgItem(IDOK))));
            });

    // The drive page on the simulated drive: connect, poll, the graph, ten hertz up.
    FrequencyDrive::SetWatchdogPause(20);
    diagtest::DriveRig driveRig;
    ASSERT_TRUE(driveRig.Start());
    FrequencyDrive& drive = *driveRig.drive;
    drive.Disconnect();  // the engineer connects by hand
    diagtest::NullMachine machine;
    using Page = FrequencyDriveDiagnostics;
    Page page(&drive, &machine);
    RunSheet(page, [&](CPropertySheet&) {
        ASSERT_TRUE(xscreen::Click(Middle(page.GetDlgItem(Page::IDC_CONNECT))));
        ASSERT_TRUE(Until([&] { return page.GetDlgItemText(Page::IDC_CONNECT) == L"Disconnect"; }));
        ASSERT_TRUE(xscreen::Click(Middle(page.GetDlgItem(Page::IDC_POLL))));
        ASSERT_TRUE(Until([&] { return page.GetDlgItemText(Page::IDC_OUTPUT) == L"50.00"; },
                          1000));
        C2DPushGraph& graph = page.Graph();
        // The last column inside the plot, where the newest values are looked for. The rows come
        // from the graph itself, so the checks do not depend on its scale.
        const int x = graph.PlotRect().right - 1;
        QImage shot;
        EXPECT_TRUE(xscreen::WaitForScreen(
                [&](const QImage& i) {
                    // Red is looked for at the output of 50 and blue at the reference of 20. The
                    // step of ten then has to bring blue to 30.
                    return ScreenShows(i, &graph, CPoint(x, graph.RowOf(50)), QColor(255, 0, 0)) &&
                           ScreenShows(i, &graph, CPoint(x, graph.RowOf(20)), QColor(0, 0, 255));
                },
                &shot));
        ui::test::SaveGallery(shot, "diagnostics-x-drive-polling");
        ASSERT_TRUE(xscreen::Click(Middle(page.GetDlgItem(Page::IDC_UP10))));
        ASSERT_TRUE(Until([&] { return page.Reference() == 30; }, 1000));
        EXPECT_TRUE(xscreen::WaitForScreen(
                [&](const QImage& i) {
                    // The clock moves on with each grab so that polling continues and the new
                    // reference reaches the last column. With the clock standing still, that
                    // column could keep showing 20.
                    ui::test::AdvanceClock(1000, 1000);
                    return ScreenShows(i, &graph, CPoint(x, graph.RowOf(30)), QColor(0, 0, 255));
                },
                &shot));
        ui::test::SaveGallery(shot, "diagnostics-x-drive-up10");
    });
    // The pause is a static setting that outlives this test, so the short one must not be left to
    // whatever runs next in the process.
    FrequencyDrive::SetWatchdogPause(1000);
}

// The servo shutter page on the simulated EI203 drive: opened, "Homing" and "Stop Motion"
// clicked on the screen; the homing shows on the page and the drive sees the stop.
TEST(XScreen, ServoPageHomesAndStopsMotionFromTheScreen) {
    if (!xscreen::Available()) GTEST_SKIP() << "runs under run-under-xvfb";
    ui::test::Start();
    testsupport::ClearAll();
    testsupport::ScratchFolder folder("servo-x");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    // The same port number stands in the ini file below. The mapping, the ini and the simulator
    // all come before the servo object that uses them.
    pair.MapPort(9);
    testsupport::WriteBytes(folder / "Servo.ini",
                            testsupport::IniBytes("[GVCalibShutterServo]\nCOM-Port=9\n"));
    // Ten minutes of homing, so it cannot finish by itself during the test. Leaving HOMING is then
    // the work of the stop button. The file is written before the simulator starts.
    sim::WriteTextFile((folder / "control.json").string(), R"({"homing_ms": 600000})");
    sim::DriveSimulator drive;
    ASSERT_TRUE(drive.Start("ei203", pair, folder.Path().string()));
    GVCalibShutterServo servo(folder.SystemPath() + L"\\Servo.ini");
    using S = GVCalibShutterDiagnose;
    S page(servo);
    RunSheet(page, [&](CPropertySheet& sheet) {
        // A failed ASSERT returns only from the function it stands in. This inner lambda takes
        // that return, so the clean-up after it still runs.
        [&] {
            CWnd* stop = page.GetDlgItem(S::IDC_STOP_MOTION);
            CWnd* status = page.GetDlgItem(S::IDC_STATUS);
            ASSERT_TRUE(xscreen::Click(Middle(page.GetDlgItem(S::IDC_OPEN))));
            ASSERT_TRUE(xscreen::WaitUntil([&] {
                return page.GetDlgItemText(S::IDC_STATUS) == L"READY";
            }));
            EXPECT_FALSE(stop->IsWindowEnabled());
            const std::wstring position = page.GetDlgItemText(S::IDC_POSITION);
            EXPECT_NE(position.find(L"revs"), std::wstring::npos) << position;
            QImage ready;
            // Kept as the picture to compare with: the homing is accepted on the screen only when
            // both the status and the stop button look different from this.
            ASSERT_TRUE(xscreen::WaitForScreen([](const QImage& i) { return !i.isNull(); },
                                               &ready));

            ASSERT_TRUE(xscreen::Click(Middle(page.GetDlgItem(S::IDC_HOMING))));
            ASSERT_TRUE(xscreen::WaitUntil([&] {
                return page.GetDlgItemText(S::IDC_STATUS) == L"HOMING";
            }));
            QImage homing;
            EXPECT_TRUE(xscreen::WaitForScreen(
                    [&](const QImage& i) {
                        // The field's text can change before the screen is repainted. Waiting for
                        // both areas to differ keeps an old picture from being taken for the
                        // homing one.
                        return AreaOf(i, status) != AreaOf(ready, status) &&
                               AreaOf(i, stop) != AreaOf(ready, stop);
                    },
                    &homing));
            ui::test::SaveGallery(homing, "diagnostics-x-servo-homing");
            EXPECT_EQ(page.CurrentOperation(), S::kHoming);
            EXPECT_TRUE(stop->IsWindowEnabled());
            EXPECT_FALSE(page.GetDlgItem(S::IDC_HOMING)->IsWindowEnabled());

            // Leaves only what is sent from the stop click onwards, so an earlier request cannot
            // satisfy the check below.
            drive.ClearRequests();
            ASSERT_TRUE(xscreen::Click(Middle(stop)));
            ASSERT_TRUE(xscreen::WaitUntil([&] { return page.CurrentOperation() == S::kNone; }));
            bool stopped = false;  // the Stop command's initiate coil switched on
            for (const auto& r : drive.Requests())
                stopped |= r == R"({"fc": 5, "addr": 1100, "values": [1]})";
            EXPECT_TRUE(stopped);
            int mode = -1;
            // The mode is asked of the drive itself, not read from the page. It starts at -1 and
            // the call's result is checked, so a failed read does not pass for READY.
            EXPECT_EQ(servo.GetDrive().Read_ActualOperatingMode(&mode), 0);
            EXPECT_EQ(mode, EmersonEI::READY);
            // The page follows the drive with a delay, so the text and both buttons are waited for
            // together, as one state.
            EXPECT_TRUE(xscreen::WaitUntil([&] {
                return page.GetDlgItemText(S::IDC_STATUS) == L"READY" &&
                       page.GetDlgItem(S::IDC_HOMING)->IsWindowEnabled() &&
                       !stop->IsWindowEnabled();
            }));
        }();
        if (page.CurrentOperation() != S::kNone) {  // a failed check leaves no motion behind
            // Sent straight to the page instead of clicked, so it does not depend on the mouse or
            // the screen, which may be what failed.
            page.SendMessage(WM_COMMAND, S::IDC_STOP_MOTION, 0);
            // A page that cannot stop would refuse OK and hold the sheet open.
            if (!xscreen::WaitUntil([&] { return page.CurrentOperation() == S::kNone; }, 10000))
                sheet.PressButton(IDCANCEL);
        }
    });
}

}  // namespace xpages
