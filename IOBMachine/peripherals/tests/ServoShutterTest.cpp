/*
 * Tests the EI203 drive class and the calibration shutter built on it against a simulated drive at
 * the far end of a pty pair. Requests travel as real Modbus traffic, and the simulator keeps them
 * as JSON texts that the tests count, so a check covers the function code, the address and the
 * register values. The drive tests call EmersonEI directly and compare its log lines; the shutter
 * tests go through GVCalibShutterServo, whose worker homes, moves and raises events in the
 * background. Results of that worker are therefore polled, and the lists it writes to are locked.
 * The simulator's control text sets register contents and faults, at the start or while a test
 * runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/Trace.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/peripherals/EmersonEI.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "simulators/modbus/ModbusRig.h"
#include "simulators/serialdevices/DeviceRig.h"

namespace {

using Clock = std::chrono::steady_clock;

// A captured event keeps its retry function and context, so a test can answer the event later just
// as the operator's retry would.
struct ShutterEvent {
    int code;
    int flags;
    EventCallbackFn retry;
    void* context;
};
std::mutex g_shutterEventsLock;
std::vector<ShutterEvent> g_shutterEvents;

// Stands in for the event sink. It may run on the shutter's worker thread, hence the lock; the
// callbacks and arguments without a name are dropped.
void CaptureShutterEvent(int code, int flags, EventCallbackFn, EventCallbackFn retry,
                         EventCallbackFn, int, void* context, ...) {
    std::lock_guard<std::mutex> lock(g_shutterEventsLock);
    g_shutterEvents.push_back({code, flags, retry, context});
}

// Returns copies, so the caller can go through them, or call a retry, without holding the lock.
// Entries without EVENT_RAISE are left out and do not count as a second event.
std::vector<ShutterEvent> RaisedEvents(int code) {
    std::lock_guard<std::mutex> lock(g_shutterEventsLock);
    std::vector<ShutterEvent> r;
    for (const auto& e : g_shutterEvents)
        if (e.code == code && (e.flags & EVENT_RAISE)) r.push_back(e);
    return r;
}

using testsupport::WaitUntil;

// The simulated EI203 on the far end of COM9.
class Ei203Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        {
            // The list is global and outlives the fixture, so events of the test before would
            // otherwise be counted here.
            std::lock_guard<std::mutex> lock(g_shutterEventsLock);
            g_shutterEvents.clear();
        }
        testsupport::ClearAll();
        ASSERT_TRUE(pair.Start(folder.Path().string()));
        pair.MapPort(9);
    }
    void StartDrive(const std::string& control = "{}") {
        // The control text is written before the simulator starts, so the drive's first answers
        // already follow it.
        sim::WriteTextFile((folder / "control.json").string(), control);
        ASSERT_TRUE(drive.Start("ei203", pair, folder.Path().string()));
    }
    // Compares whole request texts, so spacing and key order must be exactly those the simulator
    // writes. The count covers everything since the start or the last ClearRequests.
    size_t Count(const std::string& request) const {
        const auto r = drive.Requests();
        return static_cast<size_t>(std::count(r.begin(), r.end(), request));
    }

    // Declared first and so destroyed last: the simulator and the pty pair are gone before the
    // real event sink is put back.
    testsupport::SinkOverride<EventSinkFn> events{EventSink, &CaptureShutterEvent};
    testsupport::ScratchFolder folder{"servoshutter"};
    sim::PtyPair pair;
    sim::DriveSimulator drive;
};

// --- the drive's parameters --------------------------------------------------------------

// Written by the shutter's worker too once a shutter logs here.
std::mutex g_driveLinesLock;
// Global because the log callback is a plain function that receives the line and no user pointer.
std::vector<std::string> g_driveLines;
void KeepLine(const char* line) {
    std::lock_guard<std::mutex> lock(g_driveLinesLock);
    g_driveLines.emplace_back(line);
}

class EmersonEITest : public Ei203Fixture {
protected:
    void SetUp() override {
        Ei203Fixture::SetUp();
        g_driveLines.clear();
        ei.SetLogCallback(&KeepLine);
        // At level 3 successful operations write a line with their value, which most checks in
        // this group rely on. The port stays closed until a test calls Open, so the drive can be
        // given its contents first.
        ei.SetVerbose(3);
    }
    void Open() { ASSERT_TRUE(ei.OpenPort(9, 19200, 0)); }
    EmersonEI ei{1};
};

// With four decimals 12.5 becomes 125000 = 1 x 65536 + 59464, high word first. A negative number
// is sent as two's complement: -0.0002 is -2, the words 65535 and 65534. Each index has 25
// registers, so index 2 is at 3001 + 50 and index 3 at 3001 + 75.
TEST_F(EmersonEITest, ScalesPositionsByTheUserDecimalPoint) {
    // Bitmaps have the opposite word order to positions, low word first: 16 is bit 4 and the 1 in
    // the second word is bit 16.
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

// The drive may hold a decimal point of 5 that the class itself refuses to write. Positions are
// then sent without scaling, and 3.9 is cut to 3, not rounded.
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
    // The calls run while this table is built, one after the other, so all their log lines are
    // there before the loop looks for them. Index 16 is the first one past the end, as indexes run
    // from 0 to 15.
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
    // A refused argument must not reach the drive at all, not even as a request the drive would
    // reject.
    EXPECT_TRUE(drive.Requests().empty());
}

TEST_F(EmersonEITest, CoilsAxisNameAndVerbosity) {
    StartDrive();
    Open();
    // The argument is a choice, not the coil value: 2 switches the coil off and 1 switches it on.
    ASSERT_EQ(ei.Write_ClearFault(2), 0);
    ASSERT_EQ(ei.Write_ClearFault(1), 0);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1006, "values": [0]})"), 1u);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1006, "values": [1]})"), 1u);

    // Two characters share a register, the first in the high byte: G and V are 71 x 256 + 86 =
    // 18262. The name is always filled up to 24 bytes in 12 registers, so a shorter name leaves
    // nothing of the old one behind.
    ASSERT_EQ(ei.Write_AxisName("GVCalibShutter"), 0);  // 14 characters, 10 NUL
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 4, "values": [18262, 17249, 27753, 25171, 26741, )"
                    R"(29812, 25970, 0, 0, 0, 0, 0]})"),
              1u);
    char name[32] = {};
    ASSERT_EQ(ei.Read_AxisName(name), 0);
    EXPECT_STREQ(name, "GVCalibShutter");

    // The levels do not build on each other: a success is logged at 3, but neither at 2 nor at 4.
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

// The log texts are compared as the class spells them, so correcting a name there changes what
// this test must expect. The first call is made with the port closed, at level 4, where a
// transport failure writes its line.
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
    // 65535 and 31 set 16 + 5 = 21 bits, every input function from 0 to 20. Their names do not fit
    // into one line, so the text ends at 127 characters while the returned bitmap is still
    // complete.
    ASSERT_EQ(ei.Read_InputFunctionStatusBitmap(&bits), 0);
    ASSERT_EQ(g_driveLines.size(), 1u);
    EXPECT_EQ(g_driveLines[0].size(), 127u);
    EXPECT_EQ(
            g_driveLines[0].rfind("EmersonEI, Read_InputFunctionStatusBitmap: TravelLimitPlus,", 0),
            0u);
    int type = 0, parameter = 0;
    // One command takes a type and a parameter, and both come back from the read: index initiate
    // with index 7.
    ASSERT_EQ(ei.Write_MotionCommand(5, EmersonEI::IndexInitiate, 7), 0);
    ASSERT_EQ(ei.Read_MotionCommand(5, &type, &parameter), 0);
    EXPECT_EQ(g_driveLines.back(),
              "EmersonEI, Read_MotionCommand for Number 5: IndexInitiate for Index 7");
}


// The whole line has to match, not just a part of it. The lock is needed because a shutter's
// worker may be adding lines at the same time.
bool HasLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_driveLinesLock);
    return std::find(g_driveLines.begin(), g_driveLines.end(), line) != g_driveLines.end();
}

TEST_F(EmersonEITest, DiagnosticsParametersReachTheirRegisters) {
    StartDrive(R"({"hr": {"9902": [16706, 17220, 0, 0, 0, 0, 0, 0], "9989": [4711]}})");
    Open();
    // The velocity cases depend on this setting. With two decimals 3.5 is sent as 350, and -0.015
    // becomes -1.5, is cut to -1 and reads back as -0.0100.
    ASSERT_EQ(ei.Write_UserVelocityDecimalPoint(2), 0);
    // Each write sends this request; the value read back gives this success line.
    struct Case {
        const char* what;
        // Kept as functions so that each write and read runs inside the loop, after the log has
        // been cleared and under the name of its own case.
        std::function<uint16_t()> write;
        const char* request;
        std::function<uint16_t()> read;
        const char* line;
    };
    // The reads below store into these variables by reference, so they are declared outside the
    // table and shared by its cases.
    double d = 0;
    uint16_t w = 0;
    uint8_t b = 0;
    int i = 0;
    uint32_t bits = 0;
    char text[32] = {};
    const Case cases[] = {
            {"motor KE", [&] { return ei.Write_MotorKE(12.5); },
             R"({"fc": 6, "addr": 2112, "values": [125]})", [&] { return ei.Read_MotorKE(&d); },
             "EmersonEI, Read_MotorKE: 12.5"},
            {"inertia ratio", [&] { return ei.Write_InertiaRatio(2.3); },
             R"({"fc": 6, "addr": 2020, "values": [23]})", [&] { return ei.Read_InertiaRatio(&d); },
             "EmersonEI, Read_InertiaRatio: 2.3"},
            {"resistance", [&] { return ei.Write_MotorResistance(2.5); },
             R"({"fc": 6, "addr": 2113, "values": [250]})",
             [&] { return ei.Read_MotorResistance(&d); }, "EmersonEI, Read_MotorResistance: 2.50"},
            {"home velocity", [&] { return ei.Write_HomeVelocity(-0.015); },
             R"({"fc": 16, "addr": 1101, "values": [65535, 65535]})",
             [&] { return ei.Read_HomeVelocity(&d); }, "EmersonEI, Read_HomeVelocity: -0.0100"},
            {"jog velocity", [&] { return ei.Write_JogVelocity(3.5); },
             R"({"fc": 16, "addr": 1150, "values": [0, 350]})",
             [&] { return ei.Read_JogVelocity(&d); }, "EmersonEI, Read_JogVelocity: 3.5000"},
            {"torque limit", [&] { return ei.Write_TorqueLimit(300); },
             R"({"fc": 6, "addr": 2033, "values": [300]})", [&] { return ei.Read_TorqueLimit(&w); },
             "EmersonEI, Read_TorqueLimit: 300"},
            {"direction", [&] { return ei.Write_PositiveDirection(1); },
             R"({"fc": 6, "addr": 2043, "values": [1]})",
             [&] { return ei.Read_PositiveDirection(&b); },
             "EmersonEI, Read_PositiveDirection: CW"},
            {"home reference", [&] { return ei.Write_HomeReference(2); },
             R"({"fc": 6, "addr": 1100, "values": [2]})", [&] { return ei.Read_HomeReference(&i); },
             "EmersonEI, Read_HomeReference: SENSOR+MARKER"},
            {"offset enable", [&] { return ei.Write_HomeOffsetEnable(1); },
             R"({"fc": 6, "addr": 1111, "values": [1]})",
             [&] { return ei.Read_HomeOffsetEnable(&b); }, "EmersonEI, Read_HomeOffsetEnable: 1"},
            {"motor name", [&] { return ei.Write_UserDefinedMotorName("MX-1"); },
             R"({"fc": 16, "addr": 2100, "values": [19800, 11569, 0, 0, 0, 0]})",
             [&] { return ei.Read_UserDefinedMotorName(text); },
             "EmersonEI, Read_UserDefinedMotorName: MX-1"},
            {"index control", [&] { return ei.Write_IndexControl(0x111, 4); },
             R"({"fc": 6, "addr": 3113, "values": [273]})",
             [&] { return ei.Read_IndexControl(&w, 4); },
             "EmersonEI, Read_Index4Control: Sensor1,InfiniteIndex,CalculatedOffset"},
            {"index dwell", [&] { return ei.Write_IndexDwell(250, 15); },
             R"({"fc": 6, "addr": 3386, "values": [250]})",
             [&] { return ei.Read_IndexDwell(&w, 15); }, "EmersonEI, Read_Index15Dwell: 250"},
            {"always active", [&] { return ei.Write_InputFunctionAlwaysActiveBitmap(0x10010); },
             R"({"fc": 16, "addr": 400, "values": [16, 1]})",
             [&] { return ei.Read_InputFunctionAlwaysActiveBitmap(&bits); },
             "EmersonEI, Read_InputFunctionAlwaysActiveBitmap: HomeSensor,IndexSelect2"},
            {"home initiate mapped", [&] { return ei.Write_InputFunctionMapping(3, 5); },
             R"({"fc": 6, "addr": 203, "values": [5]})",
             [&] { return ei.Read_InputFunctionMapping(3, &b); },
             "EmersonEI, Read_InputFunctionMapping for HomeInitate: 5"},
            {"home sensor unmapped", [&] { return ei.Write_InputFunctionMapping(4, 0); },
             R"({"fc": 6, "addr": 204, "values": [0]})",
             [&] { return ei.Read_InputFunctionMapping(4, &b); },
             "EmersonEI, Read_InputFunctionMapping for HomeSensor: Unmapped"},
            {"debounce", [&] { return ei.Write_InputLineDebounceTime(12, 150.5); },
             R"({"fc": 6, "addr": 122, "values": [1505]})",
             [&] { return ei.Read_InputLineDebounceTime(12, &d); },
             "EmersonEI, Read_InputLineDebounceTime for InputLine 12: 150.5"},
            {"stop all motion", [&] { return ei.Write_StopAllMotion(1); },
             R"({"fc": 5, "addr": 1150, "values": [1]})", [&] { return ei.Read_StopAllMotion(&b); },
             "EmersonEI, Read_StopAllMotion: 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied for each case, so that a line from an earlier case cannot satisfy this one. The
        // request count is not reset, which is why no two cases may send the same request.
        g_driveLines.clear();
        ASSERT_EQ(c.write(), 0);
        EXPECT_EQ(Count(c.request), 1u);
        ASSERT_EQ(c.read(), 0);
        EXPECT_TRUE(HasLine(c.line)) << (g_driveLines.empty() ? "" : g_driveLines.back());
    }
}

TEST_F(EmersonEITest, DiagnosticsRefusalsAndTheirOwnTexts) {
    StartDrive(R"({"hr": {"9902": [16706, 17220, 12337, 0, 0, 0, 0, 0], "9989": [4711]}})");
    // Transport failures of these carry the drive tool's own names.
    ei.SetVerbose(4);
    uint8_t on = 0;
    double ms = 0;
    // The port has not been opened yet, so both calls fail at once and the drive sees nothing.
    // Their lines are checked with the exact names and spacing the class uses.
    EXPECT_EQ(ei.Read_WriteRAMtoNVM(&on), MODBUS_PORT_NOT_OPEN);
    EXPECT_EQ(ei.Read_InputLineDebounceTime(3, &ms), MODBUS_PORT_NOT_OPEN);
    ASSERT_EQ(g_driveLines.size(), 2u);
    EXPECT_EQ(g_driveLines[0].rfind("EmersonEI, Read_Read_WriteRAMtoNVM: ", 0), 0u);
    EXPECT_EQ(g_driveLines[1].rfind("EmersonEI, Read_InputLineDebounceTime : ", 0), 0u);

    Open();
    g_driveLines.clear();
    const struct {
        uint16_t status;
        const char* line;
    } refused[] = {
            {ei.Write_Response(501), "EmersonEI, WriteResponse: Out of range input parameter"},
            {ei.Write_TorqueLimit(301),
             "EmersonEI, Write_TorqueLimit: Out of range input parameter"},
            {ei.Write_MotorInertia(0.6),
             "EmersonEI, Write_MotorInertia: Out of range input parameter"},
            {ei.Write_InputFunctionMapping(4, 13),
             "EmersonEI, Write_InputFunctionMapping: Out of range input parameter"},
            {ei.Read_InputLineDebounceTime(13, &ms),
             "EmersonEI, Read_InputLineDebounceTime: Out of range input parameter"},
            {ei.Write_IndexDwell(1, 16),
             "EmersonEI, Write_Index16Dwell: Out of range input parameter"},
            {ei.Write_HomeLimitDistance(-1),
             "EmersonEI, Write_HomeLimitDistance: Out of range input parameter"},
            {ei.Write_UserUnitRev(-1),
             "EmersonEI, Write_UserUnitRev: Out of range input parameter"},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(r.status, MODBUS_BAD_PARAMETER) << r.line;
        EXPECT_TRUE(HasLine(r.line)) << r.line;
    }
    EXPECT_TRUE(drive.Requests().empty());

    // The serial number is logged at any verbosity, the access code never.
    g_driveLines.clear();
    // Eight registers give 16 characters, and one more byte holds the end. 16706, 17220 and 12337
    // unpack to AB, CD and 01, and the zero registers end the text.
    char serial[17] = {};
    uint16_t key = 0;
    ASSERT_EQ(ei.Read_ProductSerialNumber(serial), 0);
    ASSERT_EQ(ei.Read_PriveledgedKey(&key), 0);
    // Raised to the level at which a write normally logs its value. The comparison with the whole
    // list below then proves that this write added no line.
    ei.SetVerbose(3);
    ASSERT_EQ(ei.Write_PriveledgedKey(4711), 0);
    EXPECT_EQ(key, 4711);
    EXPECT_EQ(g_driveLines,
              std::vector<std::string>{"EmersonEI, Read_ProductSerialNumber: ABCD01"});
    uint8_t rollover = 0;
    ASSERT_EQ(ei.Read_RolloverEnable(&rollover), 0);
    EXPECT_EQ(g_driveLines.back(), "EmersonEI, Read_RollOverEnable: 0");
}

// --- the shutter ---------------------------------------------------------------------------

class ServoShutterTest : public Ei203Fixture {
protected:
    // The shutter goes first, so its worker has ended before the time limits change. Both limits
    // are static and would carry over into the next test. Some tests also call this in the middle
    // to start again with a new shutter.
    void TearDown() override {
        shutter.reset();
        GVCalibShutterServo::SetMotionTimeout(60000);
        GVCalibShutterServo::SetStoreDelay(3000);
    }
    // The settings file has to exist before the shutter is constructed, since the shutter reads
    // its port and verbosity from it. The drive is started before that, unless the test wants a
    // port without one. Nothing moves until the test calls Start.
    void Make(const std::string& control = "{}", bool withDrive = true) {
        if (withDrive) StartDrive(control);
        testsupport::WriteBytes(
                folder / "Servo.ini",
                testsupport::IniBytes("[GVCalibShutterServo]\nVerbose=2\nCOM-Port=9\n"));
        shutter = std::make_unique<GVCalibShutterServo>(folder.SystemPath() + L"\\Servo.ini");
        // A single retry keeps the tests with a silent drive short.
        shutter->GetDrive().retryCount = 1;
        GVCalibShutterServo::SetStoreDelay(0);
    }
    // At the position, without error, and the worker idle again.
    bool SettlesAt(int position) {
        // The position alone is not enough: it can be reached while the worker is still busy, and
        // a request made then would be queued instead of started.
        return WaitUntil([&] {
            return shutter->GetPosition() == position && !shutter->HasError() &&
                   !shutter->IsMoving();
        });
    }
    // Polled because the worker finds the fault some time after the call that led to it.
    bool Fails(int status) {
        return WaitUntil([&] { return shutter->GetStatus() == status; });
    }
    // Belongs to the derived fixture, so it is destroyed before the simulator and the pty pair it
    // talks to.
    std::unique_ptr<GVCalibShutterServo> shutter;
};

// The request that starts a homing run, the coil at 1101 switched on. Counting it tells how often
// the shutter homed.
constexpr const char* kHomeRun = R"({"fc": 5, "addr": 1101, "values": [1]})";

TEST_F(ServoShutterTest, StartChecksTheDriveAndHomesToBlocked) {
    for (bool sensor : {true, false}) {
        SCOPED_TRACE(sensor);
        // Ends the previous shutter and drive and empties the request list, so that the counts of
        // the second round start at zero. In the first round there is nothing to end.
        TearDown();
        drive.Stop();
        drive.ClearRequests();
        Make(sensor ? R"({"home_sensor": true})" : "{}");
        EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));  // not started
        shutter->Start();
        ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
        // With a home sensor one run is enough; without one the shutter homes twice.
        EXPECT_EQ(Count(kHomeRun), sensor ? 1u : 2u);
        // The name may be read with function 3 or 4, so both are counted and the sum must be one.
        EXPECT_EQ(Count(R"({"fc": 4, "addr": 4, "count": 12})") +
                          Count(R"({"fc": 3, "addr": 4, "count": 12})"),
                  1u);                                                       // the axis name
        EXPECT_EQ(Count(R"({"fc": 6, "addr": 9402, "values": [64]})"), 1u);  // home performed
    }
    EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Blocked));  // already there
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    // A target that is already on its way is refused just like one that has been reached. A caller
    // therefore cannot take false to mean that the shutter is there.
    EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));  // pending or reached
    ASSERT_TRUE(SettlesAt(CalibShutter::Alu));
    // The two values are command type 2, index initiate, and index 2, which is the one that holds
    // the Alu position.
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 1315, "values": [2, 2]})"), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining("GVCalibShutterServo Alu position reached"));
}

TEST_F(ServoShutterTest, RequestDuringHomingIsQueuedAndReplaced) {
    // A homing run of 300 ms leaves enough time to place both requests before it ends.
    Make(R"({"homing_ms": 300})");
    shutter->Start();
    ASSERT_TRUE(WaitUntil([&] { return shutter->GetPosition() == CalibShutter::Moving; }));
    // There is one place for a waiting request. Both calls return true, but the second takes the
    // place of the first, so the move to Alu is never sent to the drive, as the count of 0 below
    // shows.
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
    // The shutter is moved away from Blocked first; otherwise arriving there with code 7 would
    // prove nothing.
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
    // A drive with the wrong axis name cannot be cured by trying again, so its event 155 comes
    // without a retry. The last entry has to be one with a retry, because the code after the loop
    // uses its event.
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
        // A request is refused while an error stands; the way out is the retry, not a new target.
        EXPECT_FALSE(shutter->GotoPosition(CalibShutter::Alu));
        // The fault's event is raised just after its status is set.
        ASSERT_TRUE(WaitUntil([&] { return !RaisedEvents(c.event).empty(); }))
                << "event " << c.event;
        const auto raised = RaisedEvents(c.event);
        ASSERT_EQ(raised.size(), 1u);
        EXPECT_EQ(raised[0].retry != nullptr, c.retry);
        if (c.event == 150) { EXPECT_EQ(raised[0].flags, 10); }
    }
    // Retry after the fault is gone homes to Blocked and clears the error.
    drive.Control(R"({"enabled": true})");
    // The list was emptied at the start of each round, so the first entry is the event of the
    // disabled drive, the case still standing after the loop.
    const auto raised = RaisedEvents(150);
    raised[0].retry(raised[0].context);
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
}

TEST_F(ServoShutterTest, EndlessOrLostMoveIsAMotionFault) {
    // Shortened from the 60 seconds that TearDown restores, so that the endless move is given up
    // quickly.
    GVCalibShutterServo::SetMotionTimeout(300);
    Make();
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    // Set only after homing, so that the fault hits the move to Alu and not the start.
    drive.Control(R"({"stuck_indexing": true})");
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(Fails(GVCalibShutterServo::MotionFault));
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::Undefined);  // stopped somewhere unknown
    ASSERT_TRUE(WaitUntil([&] { return !RaisedEvents(150).empty(); })) << "event 150";
    EXPECT_EQ(RaisedEvents(150).size(), 1u);

    // The drive falls silent: the retry's checks fail and the error stays.
    drive.Control(R"({"silent": true})");
    // The retry function is a plain function and gets the shutter as its context.
    RaisedEvents(150)[0].retry(shutter.get());
    // The event from the stuck move is still in the list, so a second entry shows that the failed
    // retry raised a new one.
    ASSERT_TRUE(WaitUntil([&] { return RaisedEvents(150).size() >= 2; }));
    EXPECT_TRUE(shutter->HasError());
    EXPECT_TRUE(testsupport::HasTraceContaining("EI203 Loopback Test failed on COMPort 9"));
}

// A drive that no longer answers leaves no position behind: the shutter homed at Blocked
// reports unknown once the retry's checks fail, and Blocked again once a retry homes it.
TEST_F(ServoShutterTest, SilentDriveLeavesThePositionUnknown) {
    Make();
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    drive.Control(R"({"silent": true})");
    // Called although no fault is pending: the retry checks the drive again, which is how the
    // shutter notices that it has gone silent.
    GVCalibShutterServo::RetryOnFaultCondition(shutter.get());
    ASSERT_TRUE(Fails(GVCalibShutterServo::CommFailed));
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::Undefined);
    EXPECT_TRUE(shutter->HasError());
    drive.Control("{}");
    GVCalibShutterServo::RetryOnFaultCondition(shutter.get());
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
}

TEST_F(ServoShutterTest, DeletingMidMoveReturns) {
    Make(R"({"stuck_indexing": true})");
    shutter->Start();
    // The control text stops only the index moves, so homing still ends at Blocked and the move
    // that follows is the one that never ends.
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(WaitUntil([&] { return shutter->GetPosition() == CalibShutter::Moving; }));
    shutter.reset();  // under the test's time-out: must not hang on the endless move
}

TEST_F(ServoShutterTest, JogsUntilStopped) {
    Make(R"({"hr": {"1021": [1]}})");  // positions in tenths
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    for (bool plus : {true, false}) {
        SCOPED_TRACE(plus);
        // The start position is taken before each jog, since the second jog begins where the first
        // one ended.
        const double from = shutter->GetActualPosition();
        plus ? shutter->JogPlus() : shutter->JogMinus();
        // State and IsMoving are right as soon as the call returns; a caller does not have to wait
        // for the worker.
        EXPECT_EQ(shutter->GetState(), EmersonEI::JOGGING);
        EXPECT_TRUE(shutter->IsMoving());
        ASSERT_TRUE(WaitUntil([&] {
            const double now = shutter->GetActualPosition();
            return plus ? now > from + 1 : now < from - 1;
        }));
        shutter->Stop();
        ASSERT_TRUE(WaitUntil([&] { return !shutter->IsMoving(); }));
    }
    // Each jog's coil was switched off and the stop command run once.
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1103, "values": [0]})"), 1u);
    // Each direction has its own coil, and stopping must switch off the one that was used. The
    // stop command itself runs once for each of the two jogs, hence the 2 below.
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1104, "values": [0]})"), 1u);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1100, "values": [1]})"), 2u);
}

TEST_F(ServoShutterTest, DiagnosticsPageOperations) {
    Make(R"({"hr": {"1021": [1]}})");
    // The shutter fixture does not empty this list, so lines from earlier tests are removed here.
    g_driveLines.clear();
    // Both setters return the value they replace: the trace output as the default callback, and
    // the 2 that was read from the settings file.
    EXPECT_EQ(shutter->SetLogCallback(&KeepLine), &TraceText);
    EXPECT_EQ(shutter->SetVerbose(3), 2);
    // Works before Start and finishes within the call, so the error state and the log line can be
    // checked at once.
    shutter->OpenPortAndTest();
    EXPECT_FALSE(shutter->HasError());
    EXPECT_TRUE(HasLine("GVCalibShutterServo: ComPort 9 successfully opened!"));
    EXPECT_FALSE(shutter->IsWorkerBusy());

    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));
    // Position 12.5 with one decimal is sent as 125. The last argument adds the second request,
    // the coil at 1001, which the test expects exactly once.
    ASSERT_TRUE(shutter->WriteIndexPosition(2, 12.5, true));
    EXPECT_EQ(Count(R"({"fc": 16, "addr": 3051, "values": [0, 125]})"), 1u);
    EXPECT_EQ(Count(R"({"fc": 5, "addr": 1001, "values": [1]})"), 1u);
    double position = 0;
    ASSERT_TRUE(shutter->ReadIndexPosition(2, &position));
    EXPECT_EQ(position, 12.5);
    EXPECT_FALSE(shutter->ReadIndexPosition(16, &position));
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    ASSERT_TRUE(SettlesAt(CalibShutter::Alu));
    // The value written to index 2 above is where the move to Alu ends, so the changed position is
    // really in use.
    EXPECT_EQ(shutter->GetActualPosition(), 12.5);

    shutter->SetTargetPosition(CalibShutter::Open);
    EXPECT_EQ(shutter->GetTargetPosition(), CalibShutter::Open);
    // Overrides the position the shutter reports; the last move had ended at Alu.
    shutter->SetCurrentPosition(CalibShutter::FerrumRamp);
    EXPECT_EQ(shutter->GetPosition(), CalibShutter::FerrumRamp);

    // The drive gone silent: the page's open finds no drive and says so.
    drive.Control(R"({"silent": true})");
    shutter->OpenPortAndTest();
    EXPECT_EQ(shutter->GetStatus(), GVCalibShutterServo::CommFailed);
    EXPECT_TRUE(HasLine("GVCalibShutterServo: no EI203 found on Port 9"));
    // After the failed check the port is closed again, so the page does not keep a port without a
    // drive.
    EXPECT_FALSE(shutter->GetDrive().IsPortOpen());
}

// The page reads the drive while the shutter moves and the settings move it to another port:
// the shutter homes again on the drive of the new port.
TEST_F(ServoShutterTest, PortChangeHomesAgainWhileThePageReadsTheDrive) {
    testsupport::ScratchFolder other{"servoshutter2"};
    sim::PtyPair pair2;
    ASSERT_TRUE(pair2.Start(other.Path().string()));
    // Both ports go into the first folder's map, since the shutter of this fixture looks there.
    // The second folder only serves the second simulator.
    sim::MapPorts({{9, pair.A()}, {10, pair2.A()}}, folder.Path().string());
    sim::WriteTextFile((other / "control.json").string(), "{}");
    sim::DriveSimulator drive2;
    ASSERT_TRUE(drive2.Start("ei203", pair2, other.Path().string()));
    Make();
    shutter->Start();
    ASSERT_TRUE(SettlesAt(CalibShutter::Blocked));

    std::atomic<bool> done{false};
    // Reads without checking the results, because a read can fail while the port is being changed.
    // What counts is that these calls and the worker can use the same drive object at the same
    // time.
    std::thread page([&] {
        while (!done) {
            double position = 0;
            char name[32] = {};
            shutter->GetDrive().Read_PositionFeedback(&position);
            shutter->GetDrive().Read_AxisName(name);
            shutter->GetState();
            shutter->IsWorkerBusy();
        }
    });
    // Ends the thread on every way out of the test. A failed assertion returns early, and
    // destroying a thread that was not joined would end the whole program. It is declared after
    // the thread and the flag, so it is destroyed before them.
    struct StopPage {
        std::atomic<bool>& done;
        std::thread& page;
        ~StopPage() {
            done = true;
            page.join();
        }
    } stopPage{done, page};
    // Leaves a move under way, so that the port changes while the worker is busy.
    ASSERT_TRUE(shutter->GotoPosition(CalibShutter::Alu));
    const std::wstring ini = folder.SystemPath() + L"\\Servo.ini";
    IniFile* file = GetIniManager()->OpenFile(ini);
    ASSERT_NE(file, nullptr);
    // The shutter is not told directly: it has to notice the changed setting through the ini
    // manager once the file is written.
    file->WriteString(L"GVCalibShutterServo", L"COM-Port", L"10", true);
    file->WriteFile(true);
    GetIniManager()->ReleaseFile(ini);
    // Looks at the second drive alone, so the homing done on the old port does not count. At least
    // one run is asked for, as homing without a sensor takes two.
    const auto homedOnNewPort = [&] {
        const auto r = drive2.Requests();
        return std::count(r.begin(), r.end(), kHomeRun) >= 1;
    };
    EXPECT_TRUE(WaitUntil(homedOnNewPort));
    EXPECT_TRUE(SettlesAt(CalibShutter::Blocked));
}

TEST_F(ServoShutterTest, ClosedPortIsReported) {
    // COM9 points at nothing once the pair is gone.
    pair.Stop();
    Make("{}", false);
    shutter->Start();
    // Checked without waiting: a port that cannot be opened is reported before Start returns,
    // together with its single event 154.
    EXPECT_EQ(shutter->GetStatus(), GVCalibShutterServo::CommFailed);
    EXPECT_EQ(RaisedEvents(154).size(), 1u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "Error: GVCalibShutterServo: ComPort 9 cannot be opened!"));
}

}  // namespace
