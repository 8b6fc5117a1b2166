#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/peripherals/EmersonEI.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "simulators/modbus/ModbusRig.h"

namespace {

using Clock = std::chrono::steady_clock;

struct ShutterEvent {
    int code;
    int flags;
    EventCallbackFn retry;
    void* context;
};
std::mutex g_shutterEventsLock;
std::vector<ShutterEvent> g_shutterEvents;

void CaptureShutterEvent(int code, int flags, EventCallbackFn, EventCallbackFn retry,
                         EventCallbackFn, int, void* context, ...) {
    std::lock_guard<std::mutex> lock(g_shutterEventsLock);
    g_shutterEvents.push_back({code, flags, retry, context});
}

std::vector<ShutterEvent> RaisedEvents(int code) {
    std::lock_guard<std::mutex> lock(g_shutterEventsLock);
    std::vector<ShutterEvent> r;
    for (const auto& e : g_shutterEvents)
        if (e.code == code && (e.flags & EVENT_RAISE)) r.push_back(e);
    return r;
}

template <class Pred>
bool WaitFor(Pred pred, int ms = 10000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The simulated EI203 on the far end of COM9.
class Ei203Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(g_shutterEventsLock);
            g_shutterEvents.clear();
        }
        testsupport::ClearAll();
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(9);
    }
    void StartDrive(const std::string& control = "{}") {
        sim::WriteTextFile((folder / "control.json").string(), control);
        ASSERT_TRUE(drive.Start("ei203", pair, folder.Path().string()));
    }
    size_t Count(const std::string& request) const {
        const auto r = drive.Requests();
        return static_cast<size_t>(std::count(r.begin(), r.end(), request));
    }

    testsupport::SinkOverride<EventSinkFn> events{EventSink, &CaptureShutterEvent};
    testsupport::ScratchFolder folder{"servoshutter"};
    sim::PtyPair pair;
    sim::DriveSimulator drive;
};

// --- the drive's parameters --------------------------------------------------------------

std::vector<std::string> g_driveLines;
void KeepLine(const char* line) { g_driveLines.emplace_back(line); }

class EmersonEITest : public Ei203Fixture {
protected:
    void SetUp() override {
        Ei203Fixture::SetUp();
        g_driveLines.clear();
        ei.SetLogCallback(&KeepLine);
        ei.SetVerbose(3);
    }
    void Open() { ASSERT_TRUE(ei.OpenPort(9, 19200, 0)); }
    EmersonEI ei{1};
};

TEST_F(EmersonEITest, ScalesPositionsByTheUserDecimalPoint) {
    StartDrive(R"({"ir": {"104": [16, 1]}})");
    Open();
    ASSERT_EQ(ei.Write_UserUnitDecimalPoint(4), 0);
    ASSERT_EQ(ei.Write_IndexPosition(12.5, 2), 0);
    ASSERT_EQ(ei.Write_IndexPosition(12.3456, 2), 0);  // 123455.99.. truncated
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 3051, "values": [1, 59464]})"), 1u);
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 3051, "values": [1, 57919]})"), 1u);
    ASSERT_EQ(ei.Write_IndexPosition(-0.0002, 3), 0);
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 3076, "values": [65535, 65534]})"), 1u);
    double position = 0;
    ASSERT_EQ(ei.Read_IndexPosition(&position, 3), 0);
    EXPECT_DOUBLE_EQ(position, -2e-4);

    uint32_t bits = 0;
    ASSERT_EQ(ei.Read_InputFunctionStatusBitmap(&bits), 0);
    EXPECT_EQ(bits, (1u << 4) | (1u << 16));
    EXPECT_NE(std::find(g_driveLines.begin(), g_driveLines.end(),
                        "EmersonEI, Read_InputFunctionStatusBitmap: HomeSensor,IndexSelect2"),
              g_driveLines.end());
}

TEST_F(EmersonEITest, DecimalPointAboveFourLeavesNumbersUnscaled) {
    StartDrive(R"({"hr": {"1021": [5]}})");
    Open();
    uint8_t dp = 0;
    ASSERT_EQ(ei.Read_UserUnitDecimalPoint(&dp), 0);
    EXPECT_EQ(dp, 5);
    ASSERT_EQ(ei.Write_IndexPosition(3.9, 0), 0);
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 3001, "values": [0, 3]})"), 1u);
    EXPECT_EQ(ei.Write_UserUnitDecimalPoint(5), MODBUS_BAD_PARAMETER);
}

TEST_F(EmersonEITest, RefusedArgumentsSendNothing) {
    StartDrive();
    Open();
    struct Case {
        const char* what;
        uint16_t status;
        const char* line;
    };
    const Case cases[] = {
            {"home acceleration -1", ei.Write_HomeAcceleration(-1),
             "EmersonEI, Write_HomeAcceleration: Out of range input parameter"},
            {"velocity of index 16", ei.Write_IndexVelocity(1, 16),
             "EmersonEI, Write_Index16Velocity: Out of range input parameter"},
            {"motion command 8", ei.Write_MotionCommand(8, 1, 0),
             "EmersonEI, Write_MotionCommand: Out of range input parameter"},
            {"index initiate 16", ei.Write_MotionCommand(2, 2, 16),
             "EmersonEI, Write_MotionCommand: Out of range input parameter"},
            {"status function 21", ei.Read_InputFunctionStatusArray(21, nullptr),
             "EmersonEI, Read_InputFunctionStatusArray: Out of range input parameter"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.status, MODBUS_BAD_PARAMETER) << c.what;
        EXPECT_NE(std::find(g_driveLines.begin(), g_driveLines.end(), c.line), g_driveLines.end())
                << c.what;
    }
    EXPECT_TRUE(drive.Requests().empty());
}

TEST_F(EmersonEITest, CoilsAxisNameAndVerbosity) {
    StartDrive();
    Open();
    ASSERT_EQ(ei.Write_ClearFault(2), 0);
    ASSERT_EQ(ei.Write_ClearFault(1), 0);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1006, "values": [0]})"), 1u);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1006, "values": [1]})"), 1u);

    ASSERT_EQ(ei.Write_AxisName("GVCalibShutter"), 0);  // 14 characters, 10 NUL
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 4, "values": [18262, 17249, 27753, 25171, 26741, )"
                    R"(29812, 25970, 0, 0, 0, 0, 0]})"),
              1u);
    char name[32] = {};
    ASSERT_EQ(ei.Read_AxisName(name), 0);
    EXPECT_STREQ(name, "GVCalibShutter");

    for (int level : {2, 4}) {
        g_driveLines.clear();
        ei.SetVerbose(level);
        ASSERT_EQ(ei.Write_ClearFault(1), 0);
        EXPECT_TRUE(g_driveLines.empty()) << level;
    }
    ei.SetVerbose(3);
    g_driveLines.clear();
    ASSERT_EQ(ei.Write_ClearFault(1), 0);
    EXPECT_EQ(g_driveLines, std::vector<std::string>{"EmersonEI, Write_ClearFault: 1"});
}

TEST_F(EmersonEITest, FailureLinesKeepTheDrivesNamesAndAreCut) {
    StartDrive(R"({"ir": {"104": [65535, 31]}})");
    // Port closed: every operation fails at once.
    ei.SetVerbose(4);
    EXPECT_EQ(ei.Write_JogAcceleration(1.0), MODBUS_PORT_NOT_OPEN);
    ASSERT_EQ(g_driveLines.size(), 1u);
    EXPECT_EQ(g_driveLines[0].rfind("EmersonEI, Write_JogAcceleraton: ", 0), 0u);
    Open();
    ei.SetVerbose(3);
    g_driveLines.clear();
    uint32_t bits = 0;
    ASSERT_EQ(ei.Read_InputFunctionStatusBitmap(&bits), 0);
    ASSERT_EQ(g_driveLines.size(), 1u);
    EXPECT_EQ(g_driveLines[0].size(), 127u);
    EXPECT_EQ(
            g_driveLines[0].rfind("EmersonEI, Read_InputFunctionStatusBitmap: TravelLimitPlus,", 0),
            0u);
    int type = 0, parameter = 0;
    ASSERT_EQ(ei.Write_MotionCommand(5, EmersonEI::IndexInitiate, 7), 0);
    ASSERT_EQ(ei.Read_MotionCommand(5, &type, &parameter), 0);
    EXPECT_EQ(g_driveLines.back(),
              "EmersonEI, Read_MotionCommand for Number 5: IndexInitiate for Index 7");
}

// --- the shutter ---------------------------------------------------------------------------

class ServoShutterTest : public Ei203Fixture {
protected:
    void TearDown() override {
        shutter.reset();
        GVCalibShutterServo::SetMotionTimeout(60000);
    }
    void Make(const std::string& control = "{}", bool withDrive = true) {
        if (withDrive) StartDrive(control);
        testsupport::WriteBytes(
                folder / "Servo.ini",
                testsupport::IniBytes("[GVCalibShutterServo]\nVerbose=2\nCOM-Port=9\n"));
        shutter = std::make_unique<GVCalibShutterServo>(folder.SystemPath() + L"\\Servo.ini");
        shutter->Drive().retryCount = 1;
    }
    // At the position, without error, and the worker idle again.
    bool SettlesAt(int position) {
        return WaitFor([&] {
            return shutter->GetPosition() == position && !shutter->HasError() &&
                   !shutter->IsMoving();
        });
    }
    bool Fails(int status) {
        return WaitFor([&] { return shutter->GetStatus() == status; });
    }
    std::unique_ptr<GVCalibShutterServo> shutter;
};

constexpr const char* kHomeRun = R"({"fc": 5, "addr": 1101, "values": [1]})";

TEST_F(ServoShutterTest, StartChecksTheDriveAndHomesToBlocked) {
    for (bool sensor : {true, false}) {
        SCOPED_TRACE(sensor);
        TearDown();
        drive.Stop();
        drive.ClearRequests();
        Make(sensor ? R"({"home_sensor": true})" : "{}");
        EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));  // not started
        shutter->Start();
        ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
        EXPECT_EQ(Count(kHomeRun), sensor ? 1u : 2u);
        EXPECT_EQ(Count(R"({"fc": 4, "addr": 4, "count": 12})") +
                          Count(R"({"fc": 3, "addr": 4, "count": 12})"),
                  1u);                                                       // the axis name
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 9402, "values": [64]})"), 1u);  // home performed
    }
    EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Blocked));  // already there
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));  // pending or reached
    ASSERT_TRUE(SettlesAt(CalibShutter::Alu));
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 1315, "values": [2, 2]})"), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining("GVCalibShutterServo Alu position reached"));
}

TEST_F(ServoShutterTest, RequestDuringHomingIsQueuedAndReplaced) {
    Make(R"({"homing_ms": 300})");
    shutter->Start();
    ASSERT_TRUE(WaitFor([&] { return shutter->GetPosition() == CalibShutter::Moving; }));
    EXPECT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    EXPECT_TRUE(shutter->GotoPosition(CalibShutter::AcrylRamp));
    ASSERT_TRUE(SettlesAt(CalibShutter::AcrylRamp));
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 1315, "values": [2, 2]})"), 0u);
    EXPECT_TRUE(testsupport::HasTraceContaining("GVCalibShutterServo: queing GotoPosition: Alu"));
}

TEST_F(ServoShutterTest, UnnamedCodeWhileIdleDrivesToBlocked) {
    Make();
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Open));
    ASSERT_TRUE(SettlesAt(CalibShutter::Open));
    ASSERT_TRUE(shutter->GotoPosition(7));
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
}

TEST_F(ServoShutterTest, FaultsBecomeErrorsTheMachineSees) {
    struct Case {
        const char* control;
        int status;
        int event;
        bool retry;
    };
    const Case cases[] = {
            {R"({"faults": 3})", GVCalibShutterServo::MotionFault, 150, true},
            {R"({"axis": "GVCalibShutterX"})", GVCalibShutterServo::NotProgrammed, 155, false},
            {R"({"enabled": false})", GVCalibShutterServo::Disabled, 150, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        TearDown();
        drive.Stop();
        {
            std::lock_guard<std::mutex> lock(g_shutterEventsLock);
            g_shutterEvents.clear();
        }
        Make(c.control);
        shutter->Start();
        ASSERT_TRUE(Fails(c.status));
        EXPECT_TRUE(shutter->HasError());
        EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));
        const auto raised = RaisedEvents(c.event);
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].retry != nullptr, c.retry);
        if (c.event == 150) {
            EXPECT_EQ(raised[0].flags, 10);
        }
    }
    // Retry after the fault is gone homes to Blocked and clears the error.
    drive.Control(R"({"enabled": true})");
    const auto raised = RaisedEvents(150);
    raised[0].retry(raised[0].context);
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
}

TEST_F(ServoShutterTest, EndlessOrLostMoveIsAMotionFault) {
    GVCalibShutterServo::SetMotionTimeout(300);
    Make();
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    drive.Control(R"({"stuck_indexing": true})");
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(Fails(GVCalibShutterServo::MotionFault));
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::Moving);
    EXPECT_EQ(RaisedEvents(150).size(), 1u);

    // The drive falls silent: the retry's checks fail and the error stays.
    drive.Control(R"({"silent": true})");
    RaisedEvents(150)[0].retry(shutter.get());
    ASSERT_TRUE(WaitFor([&] { return RaisedEvents(150).size() >= 2; }));
    EXPECT_TRUE(shutter->HasError());
    EXPECT_TRUE(testsupport::HasTraceContaining("EI203 Loopback Test failed on COMPort 9"));
}

TEST_F(ServoShutterTest, DeletingMidMoveReturns) {
    Make(R"({"stuck_indexing": true})");
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(WaitFor([&] { return shutter->GetPosition() == CalibShutter::Moving; }));
    shutter.reset();  // under the test's time-out: must not hang on the endless move
}

TEST_F(ServoShutterTest, ClosedPortIsReported) {
    // COM9 points at nothing once the pair is gone.
    pair.Stop();
    Make("{}", false);
    shutter->Start();
    EXPECT_EQ(shutter->GetStatus(), GVCalibShutterServo::CommFailed);
    EXPECT_EQ(RaisedEvents(154).size(), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Error: GVCalibShutterServo: ComPort 9 cannot be opened!"));
}

}  // namespace
