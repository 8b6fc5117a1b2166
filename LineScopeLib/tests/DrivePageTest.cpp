// The frequency drive page on a drive simulated with pymodbus behind a socat pair: connect,
// poll on the page's thread, the graph, the reference steps, the ini file and what closing
// writes and restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "LineScopeLib/diagnostics/FrequencyDriveDiagnostics.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "LineScopeLib/tests/DriveRig.h"
#include "LineScopeLib/tests/NullMachine.h"
#include "LineScopeLib/tests/PageHost.h"
#include "platform/ui/UiTest.h"

namespace drivepage {

using diagtest::Click;
using Page = FrequencyDriveDiagnostics;

class BeltMachine : public diagtest::NullMachine {
public:
    void SetBeltSpeed(double hz) override { belt.push_back(hz); }
    bool AreMachineSettingsActive() override { return false; }
    std::vector<double> belt;
};

// Serves the GUI, the clock a second a step, until the condition holds (real time bounds it).
bool Serve(const std::function<bool()>& done, int timeoutMs = 20000) {
    bool first = true;
    return testsupport::WaitUntil(
            [&] {
                if (!first) ui::test::AdvanceClock(1000, 1000);
                first = false;
                return done();
            },
            std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
}

// The colour within a pixel or two of the point (pens are centred on it).
bool Near(const QImage& shot, int x, int y, QColor colour) {
    for (int dx = -3; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
            if (QColor(shot.pixel(x + dx, y + dy)) == colour) return true;
    return false;
}

class DrivePageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ui::test::Start(); }
    void SetUp() override {
        testsupport::ClearAll();
        FrequencyDrive::SetWatchdogPause(20);
        ASSERT_TRUE(rig_.Start());
    }
    void TearDown() override {
        rig_.drive.reset();
        FrequencyDrive::SetWatchdogPause(1000);
    }
    size_t Requests() const { return sim_.Requests().size(); }
    std::vector<std::string> ReferenceWrites() const {
        std::vector<std::string> out;
        for (const auto& r : sim_.Requests())
            if (r.find(R"("fc": 16, "addr": 0,)") != std::string::npos) out.push_back(r);
        return out;
    }
    // Connects and starts polling on the page; false when either failed.
    static bool ConnectAndPoll(Page& page) {
        if (page.GetDlgItemText(Page::IDC_CONNECT) == L"Connect") Click(&page, Page::IDC_CONNECT);
        if (page.GetDlgItemText(Page::IDC_CONNECT) != L"Disconnect") return false;
        Click(&page, Page::IDC_POLL);
        return page.Polling() &&
               Serve([&] { return page.GetDlgItemText(Page::IDC_OUTPUT) == L"50.00"; });
    }

    diagtest::DriveRig rig_;
    sim::DriveSimulator& sim_ = rig_.sim;
    const testsupport::ScratchFolder& folder_ = rig_.folder;
};

// Polled values and the graph; the steps only inside the drive's range; closing writes the
// reference as nominal frequency and the drive's watchdog runs again.
TEST_F(DrivePageTest, PollsGraphsStepsAndRestartsTheDriveOnClose) {
    BeltMachine machine;
    {
        Page page(rig_.drive.get(), &machine);
        diagtest::PageHost(page).Run([&](CPropertySheet&) {
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_CLOSE_NOTE),
                      L"When this dialog is closed the new frequency is written to the "
                      L"setup-specific configuration. ");
            // The watchdog is stopped: nobody talks to the drive.
            const size_t quiet = Requests();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            EXPECT_EQ(Requests(), quiet);
            // Connected by the machine already; disconnected and connected again by hand.
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_CONNECT), L"Disconnect");
            Click(&page, Page::IDC_CONNECT);
            EXPECT_FALSE(page.GetDlgItem(Page::IDC_POLL)->IsWindowEnabled());
            ASSERT_TRUE(ConnectAndPoll(page));
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_MESSAGES).rfind(L"Succesfully connected", 0),
                      0u);
            EXPECT_EQ(page.Maximum(), 400u);  // the drive reports 0
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_REFERENCE), L"20.00");
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_MIN_OPERATING), L"15.00");
            EXPECT_TRUE(page.GetDlgItem(Page::IDC_UP10)->IsWindowEnabled());
            // Red output frequency and blue reference at their rows at the right edge.
            C2DPushGraph& graph = page.Graph();
            const int x = graph.PlotRect().right - 1;
            EXPECT_TRUE(Near(ui::test::Render(&graph), x, graph.RowOf(50), QColor(255, 0, 0)));
            EXPECT_TRUE(Near(ui::test::Render(&graph), x, graph.RowOf(20), QColor(0, 0, 255)));
            Click(&page, Page::IDC_UP10);
            ASSERT_TRUE(Serve([&] { return page.Reference() == 30; }));
            EXPECT_EQ(ReferenceWrites().back(), R"({"fc": 16, "addr": 0, "values": [0, 3000]})");
            // Below the minimum: nothing is written.
            const size_t writes = ReferenceWrites().size();
            Click(&page, Page::IDC_DOWN10);
            ASSERT_TRUE(Serve([&] { return page.Reference() == 20; }));
            Click(&page, Page::IDC_DOWN10);
            Click(&page, Page::IDC_DOWN1);  // 19 is within; the drive takes it as 20
            EXPECT_EQ(ReferenceWrites().size(), writes + 2);
            Click(&page, Page::IDC_UP10);
            ASSERT_TRUE(Serve([&] { return page.Reference() == 30; }));
            EXPECT_TRUE(Near(ui::test::Render(&graph), x, graph.RowOf(30), QColor(0, 0, 255)));
            EXPECT_FALSE(Near(ui::test::Render(&graph), x, graph.RowOf(20), QColor(0, 0, 255)));
            ui::test::SaveGallery(ui::test::Render(&page), "diagnostics-drive");
            // Disconnecting while polling ends the polling.
            Click(&page, Page::IDC_CONNECT);
            EXPECT_FALSE(page.Polling());
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_POLL_MESSAGES), L"Not Connected");
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_OUTPUT), L"N.A.");
        });
    }
    EXPECT_EQ(machine.belt, std::vector<double>{30});
    const size_t after = Requests();
    EXPECT_TRUE(Serve([&] { return Requests() > after + 5; }));  // the watchdog polls again
    EXPECT_EQ(ReferenceWrites().back(), R"({"fc": 16, "addr": 0, "values": [0, 3000]})");
}

// A silent drive counts failed cycles and shows N.A.; the next good cycle restores the values.
// Port and address go into the drive's ini file as Python reads it.
TEST_F(DrivePageTest, SilentDriveCountsErrorsAndTheIniFileTakesPortAndAddress) {
    BeltMachine machine;
    Page page(rig_.drive.get(), &machine);
    diagtest::PageHost(page).Run([&](CPropertySheet&) {
        ASSERT_TRUE(ConnectAndPoll(page));
        sim_.Control(R"({"silent": true})");
        ASSERT_TRUE(Serve([&] { return page.ErrorCount() > 0; }));
        ASSERT_TRUE(Serve([&] { return page.GetDlgItemText(Page::IDC_OUTPUT) == L"N.A."; }));
        EXPECT_EQ(page.GetDlgItemText(Page::IDC_POLL_MESSAGES)
                          .rfind(L"Error while polling the Frequency Drive: ", 0),
                  0u);
        EXPECT_FALSE(page.GetDlgItem(Page::IDC_UP1)->IsWindowEnabled());
        sim_.Control(R"({"silent": false})");
        ASSERT_TRUE(Serve([&] { return page.GetDlgItemText(Page::IDC_OUTPUT) == L"50.00"; }));
        EXPECT_TRUE(page.GetDlgItem(Page::IDC_UP1)->IsWindowEnabled());
        Click(&page, Page::IDC_POLL);  // stop
        page.SendDlgItemMessage(Page::IDC_COM, CB_SETCURSEL, 4);
        page.SetDlgItemText(Page::IDC_ADDRESS, L"3");
        Click(&page, Page::IDC_UPDATE_INI);
        const std::string check =
                "import configparser,sys\n"
                "c=configparser.ConfigParser()\n"
                "c.optionxform=str\n"
                "c.read(sys.argv[1],encoding='utf-16')\n"
                "s=c['FrequencyDrive']\n"
                "assert s['COM-Port']=='5' and s['Modbus Device Address']=='3', dict(s)\n";
        sim::WriteTextFile((folder_ / "check.py").string(), check);
        EXPECT_EQ(std::system(("/usr/bin/python3 " + (folder_ / "check.py").string() + " " +
                               (folder_ / "Drive.ini").string())
                                      .c_str()),
                  0);
        // Back to the port the drive is on, for the restart at close.
        page.SendDlgItemMessage(Page::IDC_COM, CB_SETCURSEL, 7);
        page.SetDlgItemText(Page::IDC_ADDRESS, L"1");
        Click(&page, Page::IDC_UPDATE_INI);
    });
}

// What closing writes as the belt's nominal frequency: the reference, the drive's minimum for
// one below it (also a minimum set on the page), nothing for a reference of 0.
TEST_F(DrivePageTest, ClosingWritesTheReferenceWithinTheMinimum) {
    struct Case {
        const char* name;
        const char* control;  // after polling started
        const wchar_t* newMinimum;
        std::vector<double> belt;
    } cases[] = {
            {"reference 20, minimum 15", nullptr, nullptr, {20}},
            {"minimum set to 25 on the page", nullptr, L"25", {25}},
            {"reference 0 after a fault reset", R"({"registers": {"0": [0, 0]}})", nullptr, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BeltMachine machine;
        {
            Page page(rig_.drive.get(), &machine);
            diagtest::PageHost(page).Run([&](CPropertySheet&) {
                ASSERT_TRUE(ConnectAndPoll(page));
                if (c.control) {
                    sim_.Control(c.control);
                    ASSERT_TRUE(Serve([&] { return page.Reference() == 0; }));
                }
                if (c.newMinimum) {
                    page.SetDlgItemText(Page::IDC_NEW_MINIMUM, c.newMinimum);
                    Click(&page, Page::IDC_SET_MINIMUM);
                }
            });
        }
        EXPECT_EQ(machine.belt, c.belt);
    }
}

// A drive whose answers come cut short: the connection fails with the drive's message, polling
// stays off, and closing writes no nominal frequency.
TEST(DrivePageFrames, TruncatedAnswersFailTheConnection) {
    ui::test::Start();
    testsupport::ClearAll();
    testsupport::ScratchFolder folder("drive-page-cut");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(folder.Path().string()));
    pair.MapPort(8);
    testsupport::WriteBytes(folder / "Drive.ini",
                            testsupport::IniBytes("[FrequencyDrive]\nVFD Model=2\nCOM-Port=8\n"
                                                  "Modbus Device Address=1\n"));
    sim::ScriptedPeer peer;
    ASSERT_TRUE(peer.Start({"01 08 00 00", "repeat"}, pair, folder.Path().string()));
    FrequencyDrive drive(folder.SystemPath() + L"\\Drive.ini", nullptr);
    BeltMachine machine;
    {
        Page page(&drive, &machine);
        diagtest::PageHost(page).Run([&](CPropertySheet&) {
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_CONNECT), L"Connect");
            Click(&page, Page::IDC_CONNECT);
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_CONNECT), L"Connect");
            EXPECT_EQ(page.GetDlgItemText(Page::IDC_MESSAGES)
                              .rfind(L"ERROR: FrequencyDrive: Error while doing diagnostics "
                                     L"loopback test: Error Id: ",
                                     0),
                      0u)
                    << testsupport::U8(page.GetDlgItemText(Page::IDC_MESSAGES));
            EXPECT_FALSE(page.GetDlgItem(Page::IDC_POLL)->IsWindowEnabled());
        });
    }
    EXPECT_TRUE(machine.belt.empty());
    EXPECT_FALSE(drive.IsConnected());
}

}  // namespace drivepage
