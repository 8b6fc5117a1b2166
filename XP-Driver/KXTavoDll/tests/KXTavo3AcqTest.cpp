// The board library over the Tavo3 driver on the simulated board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/ScratchFolder.h"
#include "XP-Driver/KXTavoDll/KXTavo3Acq.h"
#include "simulators/board/Tavo3Rig.h"

namespace {

// Held by both callbacks while they append, since the library may call them from a thread other
// than the test's.
std::mutex g_logLock;
std::vector<std::string> g_log;
std::vector<std::pair<int, int>> g_events;

void Log(const char* text) {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_log.push_back(text);
}

void Event(int code, int severity, TavoIfc::EventCallbackFn, TavoIfc::EventCallbackFn,
           TavoIfc::EventCallbackFn, int, void*, ...) {
    std::lock_guard<std::mutex> guard(g_logLock);
    g_events.push_back({code, severity});
}

// Compares whole lines, so a text must be given exactly as it was logged, including a leading line
// break. It finds a line logged at any time since g_log was last cleared.
bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_logLock);
    for (const auto& line : g_log) {
        if (line == text) return true;
    }
    return false;
}

// The board class with the protocol's waits taken out; a 10 ms wait (the LIF test's read
// retry) lets the stepped board transfer a line instead.
class FastBoard : public KXTavo3Acq {
public:
    explicit FastBoard(sim::Tavo3Board* board) : board_(board) {}
    using KXTavo3Acq::CableCompensationAndLIFTest;
    using KXTavo3Acq::ReadRegister;
    using KXTavo3Acq::SetLifCommandEnable;
    using KXTavo3Acq::WriteRegister;
    // Set to false, no line arrives during the retries, and the LIF test runs into its time limit.
    bool stepOnRetry = true;

protected:
    // The wait is recognised by its exact length of 10 ms. Other waits return at once without
    // moving the board, so a changed retry interval in the board class has to be changed here too.
    void WaitMilliseconds(double ms) override {
        if (ms == 10 && stepOnRetry && board_) board_->Step(1);
    }
    void WaitMicroseconds(uint64_t) override {}

private:
    sim::Tavo3Board* board_;
};

// Twelve ports with five boards of 64 pixels give 3840 words per line. The second port is read out
// in reverse. The value initialisation leaves ports 13 to 16 without boards and all other inverse
// flags at 0.
_HardwareConfig Config(const std::string& folder) {
    _HardwareConfig c{};
    c.LinesPerBuf = 256;
    c.WordsPerLine = 12 * 5 * 64;
    c.LIFClockFrequency = 8;
    c.NumLIFPorts = 12;
    c.ConfigFolder = std::wstring(folder.begin(), folder.end());
    c.VerifyCableCompensation = true;
    c.IORate = 5;
    c.LineTime = 1500;
    c.LIFSamplingFrequency = 800;
    c.MaxBoardsOnLIF = 5;
    for (int p = 0; p < 12; ++p) c.NumBoardsOnLIF[p] = 5;
    c.ReadoutInverse[1] = 1;
    return c;
}

class KXTavo3AcqTest : public ::testing::Test {
protected:
    // The log folder must exist before the LIF test runs, because the library opens LIFTest.log
    // without creating folders and gives up silently. The records are cleared last, so a test sees
    // only what its own calls log.
    void SetUp() override {
        ASSERT_TRUE(rig_.Started());
        std::filesystem::create_directories(rig_.folder() + "/config/Log");
        // Binds the library's callbacks; the object it finds is not the one under test.
        TavoIfc* found = TavoIfc::CreateObject(Log, Event);
        ASSERT_NE(found, nullptr);
        found->DestroyObject();
        board_ = std::make_unique<FastBoard>(&rig_.board());
        ASSERT_EQ(board_->OpenDriverHandle(), 0u);
        std::lock_guard<std::mutex> guard(g_logLock);
        g_log.clear();
        g_events.clear();
    }
    void TearDown() override {
        // DestroyObject deletes the object itself, so the pointer has to give up ownership first
        // or the board would be freed twice. The test for null covers a SetUp that ended before
        // the board was made.
        if (board_) board_.release()->DestroyObject();
    }
    std::string ReadLog() {
        std::ifstream in(rig_.folder() + "/config/Log/LIFTest.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    sim::Tavo3Rig rig_;
    std::unique_ptr<FastBoard> board_;
};

TEST_F(KXTavo3AcqTest, InitializationRunsTheLifTestOnceAndProgramsTheBoard) {
    _HardwareConfig config = Config(rig_.folder() + "/config");
    ASSERT_EQ(board_->InitializeHardware(&config), 0);

    std::string expected =
            "LIFTest.log, ---- CableCompensationAndLIFTest protocol, LIF Clk= 8 Mhz \r\n";
    std::string ports;
    for (int p = 1; p <= 12; ++p) {
        ports += "LIF-Port " + std::to_string(p) + ", 16 measurements:\r\n";
        // By the legend at the end of the log, 0xd62b is 11 0 1 01 10 0010101 1: not down, gain
        // protection on, board identifier 1, revision 2, version 21. Bits 15, 14 and 0 are set, so
        // the cable check accepts it.
        for (int i = 0; i < 16; ++i) ports += "0xd62b ";
        ports += "\r\n";
    }
    // The driver gives out no buffer addresses, so each of the 16 entries shows 0xffffffff, in two
    // rows of eight.
    const std::string addresses = "0xffffffff 0xffffffff 0xffffffff 0xffffffff 0xffffffff "
                                  "0xffffffff 0xffffffff 0xffffffff\r\n";
    const std::string tail = "\r\nDMA Addresses:\r\n" + addresses + addresses +
                             "\r\nTimeStamp = 2\r\n" +
                             "\r\nRemark: values have to be interpreted:\r\n"
                             "        11dgkkrrvvvvvvv1\r\n"
                             "        d:       down\r\n"
                             "        g:       Pirelle4 Gain Protect Flag\r\n"
                             "        kk:      Board-Identifier\r\n"
                             "        rr:      Revision\r\n"
                             "        vvvvvvv: Version\r\n"
                             "        Unconnected ports show 0x7fff\r\n\r\n\r\n";
    const std::string log = ReadLog();
    ASSERT_GT(log.size(), expected.size());
    // The log is compared in three parts, because the date line in the middle changes with each
    // run and only its shape can be checked.
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    const size_t dateEnd = log.find("\r\n", expected.size());
    const std::string stamp = log.substr(expected.size(), dateEnd - expected.size());
    ASSERT_EQ(stamp.size(), 18u);  // MM/DD/YY, HH:MM:SS
    EXPECT_EQ(stamp[2], '/');
    EXPECT_EQ(stamp[8], ',');
    EXPECT_EQ(stamp[12], ':');
    EXPECT_EQ(log.substr(dateEnd + 2), ports + tail);
    EXPECT_TRUE(Logged("LIF Test succeeded"));
    EXPECT_TRUE(Logged("LifCommand = 0x4"));

    // The wanted time is met exactly: cycles of 4 * 32, 360 * 32, 176 and 176 clocks add up to
    // 12000, and at 8 MHz each clock takes 0.125 us.
    EXPECT_DOUBLE_EQ(config.CalculatedLineTime, 1500.0);
    EXPECT_DOUBLE_EQ(board_->GetCalculatedLineTimeInMicroSec(), 1500.0);
    sim::Tavo3Board& b = rig_.board();
    EXPECT_EQ(b.Register(0x1020) & 0xFFFF0000u, ((5u << 10) | 0xCu) << 16);
    // The 3840 words of a line are 7680 bytes; with 64 more, in units of 16, the field holds 484.
    EXPECT_EQ(b.Register(0x1020) & 0xFFFF, (7680u + 64) / 16);
    // The register holds the count less one: five boards of 64 pixels and the 40 extra pulses of
    // the third generation make 360.
    EXPECT_EQ(b.Register(0x1110), 359u);                    // cycle 1 LDCnt
    EXPECT_EQ(b.Register(0x1244), (3u << 14) | (320 - 2));  // port 1 read out in reverse
    EXPECT_EQ(b.Register(0x1270), 0u);                      // port 12 unused
    // The upper half has one enable bit for each of the 12 ports, the lower half the last command,
    // 11.
    EXPECT_EQ(b.Register(0x1280), 0x0FFF000Bu);
    EXPECT_EQ(b.LinePeriodNs(), 1500000.0);

    // The driver keeps the passed test: a second initialisation skips it.
    std::filesystem::remove(rig_.folder() + "/config/Log/LIFTest.log");
    b.ClearLifCommandLog();
    // The log file is deleted beforehand, so that its absence afterwards proves that the test did
    // not run again.
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_FALSE(std::filesystem::exists(rig_.folder() + "/config/Log/LIFTest.log"));
    EXPECT_EQ(b.LifCommandLog().size(), 1u);  // only command 11
}

TEST_F(KXTavo3AcqTest, PortWithoutBoardsFailsTheVerifiedTest) {
    // The simulator counts ports from 0 and the log from 1, so port 3 here is LIF-Port 4 below.
    rig_.board().SetBoardsOnPort(3, 0);
    _HardwareConfig config = Config(rig_.folder() + "/config");
    EXPECT_EQ(board_->InitializeHardware(&config), 1167);
    // The log file is written for a failed test as well, so the port at fault can be read from it.
    // Its words 0x7fff lack bit 15, which the cable check requires.
    EXPECT_NE(ReadLog().find("LIF-Port 4, 16 measurements:\r\n0x7fff 0x7fff "), std::string::npos);
    EXPECT_TRUE(Logged("ERROR: Cable length compensation failed!"));
    EXPECT_TRUE(Logged("ERROR: Cable compensation failed!"));
    EXPECT_TRUE(Logged("Reboot machine!"));
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0], (std::pair<int, int>{21, 2}));
    // Not verified: logged only, the initialisation goes on.
    config.VerifyCableCompensation = false;
    EXPECT_EQ(board_->InitializeHardware(&config), 0);
}

// For 10 MHz ClockPeriod returns 0 and Calculate stops before it fills in a timing. The
// initialisation still returns 0, so a caller learns of the bad clock only from the log and from a
// CalculatedLineTime that was not written.
TEST_F(KXTavo3AcqTest, InvalidLifClockLeavesTimingUnprogrammed) {
    _HardwareConfig config = Config(rig_.folder() + "/config");
    config.LIFClockFrequency = 10;
    config.VerifyCableCompensation = false;
    // A value the calculation cannot produce, to show that the field is left alone.
    config.CalculatedLineTime = -1;
    EXPECT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_TRUE(Logged("\nInvalid LIF Clock Frequency: 10"));
    EXPECT_TRUE(Logged("Wrong LIFClockFrequency parameter !"));
    EXPECT_TRUE(Logged("CalcLoadGeneratorSettings failed!!!"));
    EXPECT_EQ(config.CalculatedLineTime, -1);
    EXPECT_EQ(rig_.board().Register(0x1110), 2559u);  // still the LIF test's timing
}

TEST_F(KXTavo3AcqTest, LifTestWithoutALineEndsWith1460) {
    // With no line transferred during the retries the test gives up with 1460, the Windows code
    // for a timeout. A missing buffer is a different failure and returns 0xFFFFFFFF.
    board_->stepOnRetry = false;
    unsigned short buffer[512];
    EXPECT_EQ(board_->CableCompensationAndLIFTest(8, 12, 4, buffer), 1460u);
    EXPECT_TRUE(Logged("CableCompensationAndLIFTest(): Error 1460 occured!"));
    EXPECT_EQ(board_->CableCompensationAndLIFTest(8, 12, 4, nullptr), 0xFFFFFFFFu);
}

// A gain is sent as eight bits, as many ones as its value and then zeros, with the first bit in
// bit 0 of the recorded byte. Values above 8 end as eight ones and negative ones as eight zeros.
TEST_F(KXTavo3AcqTest, GainsGoOutBitByBitBehindTheGainProtection) {
    int boards[2] = {1, 1}, inverse[2] = {0, 1};
    std::vector<int> gains(128, 0);
    gains[0] = 3;
    gains[1] = 9;
    gains[2] = -1;
    // The second port's values start at index 64, so this is its last one. Reverse readout sends
    // it first, which is why 0x03 is expected at position 0 of port 1.
    gains[64 + 63] = 2;  // read out in reverse: shifted first
    // Gives the load generator and the command register known contents, so that the checks at the
    // end can tell whether the adjustment put them back.
    board_->WriteRegister(0x1110, 359);
    board_->SetLifCommandEnable(2);
    board_->SetLIFCommand(11);
    rig_.board().ClearLifCommandLog();
    ASSERT_EQ(board_->AdjustPirelle4Detectors(2, boards, inverse, 8, 0, 0, gains.data(), 1), 0u);

    auto port0 = rig_.board().GainBits(0);
    ASSERT_EQ(port0.size(), 64u);
    EXPECT_EQ(port0[0], 0x07);  // 3: one, one, one, then zeros
    EXPECT_EQ(port0[1], 0xFF);  // 9: eight ones
    EXPECT_EQ(port0[2], 0x00);  // -1: eight zeros
    auto port1 = rig_.board().GainBits(1);
    ASSERT_EQ(port1.size(), 64u);
    EXPECT_EQ(port1[0], 0x03);
    EXPECT_TRUE(rig_.board().GainProtected(0));
    EXPECT_TRUE(rig_.board().GainProtected(1));

    int alone[2] = {0, 0};
    for (uint32_t word : rig_.board().LifCommandLog()) {
        // Counts the command words whose enable half names just this one port, which shows that
        // the ports are served one after the other.
        for (int k = 0; k < 2; ++k) alone[k] += (word >> 16) == (1u << k);
    }
    // 1048 words for each port: 16 for each of its 64 gain values and 24 besides.
    EXPECT_EQ(alone[0], 16 * 64 + 24);
    EXPECT_EQ(alone[1], 16 * 64 + 24);
    // The command register and the load generator are as they were; the clock is 8 MHz.
    EXPECT_EQ(rig_.board().Register(0x1280), 0x3000Bu);
    EXPECT_EQ(rig_.board().Register(0x1110), 359u);
    EXPECT_EQ(rig_.board().Register(0x1028), 2u);

    // Without the unlock sequence the boards keep their gains.
    rig_.board().ClearLifCommandLog();
    for (uint8_t c : {0, 4, 14, 15, 6, 15, 13, 15, 5, 15}) board_->SetLIFCommand(c | 0x10000);
    EXPECT_EQ(rig_.board().GainBits(0)[0], 0x07);
}

TEST_F(KXTavo3AcqTest, GainTableShorterThanThePortsNeedIsRefusedUntouched) {
    int boards[2] = {1, 1}, inverse[2] = {0, 1};
    // As long as the largest table an accepted case passes, so that the stated length is never
    // more than what is really there when the boards are adjusted.
    std::vector<int> gains(256, 1);
    struct Case {
        int ports, doublePixels, dual;
        size_t given, needed;
    } cases[] = {
            {2, 0, 0, 127, 128},  // one short of two boards
            {2, 0, 1, 128, 256},  // dual energy doubles the values
            {2, 1, 1, 255, 512},
            {1, 0, 0, 64, 64},
            {2, 1, 0, 256, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given);
        const bool refused = c.given < c.needed;
        // Without this a message from an earlier case would still be found by Logged.
        g_log.clear();
        rig_.board().ClearLifCommandLog();
        EXPECT_EQ(board_->AdjustPirelle4Detectors(c.ports, boards, inverse, 8, c.doublePixels,
                                                  c.dual, gains.data(), c.given, 1),
                  refused ? TavoIfc::kLibraryFailure : 0u);
        // An empty command log is the proof that a refusal comes before the boards are touched.
        EXPECT_EQ(rig_.board().LifCommandLog().empty(), refused);
        EXPECT_EQ(Logged("ERROR: AdjustPirelle4Detectors(): " + std::to_string(c.given) +
                         " gain values given, the boards need " + std::to_string(c.needed) + "!"),
                  refused);
        EXPECT_EQ(Logged("AdjustPirelle4Detectors() failed with status = ffffffff!"), refused);
    }
    // A null table is refused even though the stated length of 64 would be enough.
    EXPECT_EQ(board_->AdjustPirelle4Detectors(1, boards, inverse, 8, 0, 0, nullptr, 64, 1),
              TavoIfc::kLibraryFailure);
}

TEST_F(KXTavo3AcqTest, RegistersCommandsAndFirmwareText) {
    unsigned long v = 0;
    EXPECT_EQ(board_->ReadRegister(0x1100, &v), 0u);
    EXPECT_EQ(v, 0xFFFFFFFFul);  // never written: the shadow's fill
    board_->WriteRegister(0x1104, 0x1234);
    EXPECT_EQ(board_->ReadRegister(0x1104, &v), 0u);
    EXPECT_EQ(v, 0x1234ul);
    EXPECT_EQ(board_->ReadRegister(0x1C00, &v), 1167u);

    board_->WriteRegister(0x1280, 0x00030000);
    board_->SetLIFCommand(11);  // enables come from the shadow
    // After this command the register holds 3 alone: neither bit 4 of 0x13 nor the two enable bits
    // of the previous command are left in it.
    ASSERT_EQ(board_->SetLIFCommand(0x13), 0u);
    EXPECT_EQ(rig_.board().Register(0x1280), 3u);

    rig_.board().SetInput(0x1040, 0xA5);
    uint32_t in = 0;
    ASSERT_EQ(board_->ReadIobA(in), 0u);
    EXPECT_EQ(in, 0xA5u);
    ASSERT_EQ(board_->WriteErb2(0x77), 0u);
    EXPECT_EQ(rig_.board().Register(0x108C), 0x77u);

    wchar_t text[80];
    board_->GetFirmwareVersion(text, 80);
    const std::wstring firmware = text;
    EXPECT_EQ(firmware.substr(0, 19), L"TAVO3 SIM REV 1.5.0");
    EXPECT_EQ(firmware.substr(firmware.size() - 2), L"  ");  // CR LF became blanks
    // A size of 6 leaves room for five characters and the terminating null, so a longer text is
    // cut and still terminated.
    board_->GetFirmwareVersion(text, 6);
    EXPECT_EQ(std::wstring(text), L"TAVO3");

    EXPECT_EQ(board_->GetDMABufferAdr(5), 0xFFFFFFFFu);
    EXPECT_EQ(board_->ResetAll(), 0u);
    EXPECT_EQ(board_->CheckFPGAConfigured(), 0);
    // 87 is the Windows code for an invalid parameter.
    EXPECT_EQ(board_->SetRejectPulseType(9, 0), 87u);
}

TEST_F(KXTavo3AcqTest, LinesRejectsAndCountersThroughTheDriver) {
    _HardwareConfig config = Config(rig_.folder() + "/config");
    config.VerifyCableCompensation = false;
    // 4096 words make a line of 8192 bytes, the size used in the block calculations below.
    config.WordsPerLine = 2048 * 2;
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    int start = 12, stop = 14;
    ASSERT_EQ(board_->SetRejecterPattern(start, stop, 0x1, 0, 0), 0u);
    EXPECT_EQ(start, 12);
    // Both limits are passed by reference, and stop comes back as the current line number, so a
    // caller that needs its own value must keep a copy.
    EXPECT_EQ(stop, 2);  // the LIF test's line
    ASSERT_EQ(board_->StartDMA(), 0u);
    rig_.board().ClearOutputLog();
    for (int i = 0; i < 20; ++i) rig_.board().Step(1);
    std::vector<uint16_t> block(300 * (4096 + 2));
    // On the way in this is the room in the buffer in bytes, on return the number of bytes
    // delivered.
    uint64_t bytes = block.size() * 2;
    ASSERT_EQ(board_->ReadBlockDMA(block.data(), bytes), 0u);
    // Of the 20 lines stepped, two start the transfer and 18 arrive, each with 8192 bytes of data
    // and a stamp of 4 bytes.
    EXPECT_EQ(bytes, 18u * (8192 + 4));
    uint32_t word = 0;
    // The stamps do not follow their lines one by one: they stand together behind the data of all
    // 18 lines, so the first is at byte 18 * 8192.
    std::memcpy(&word, reinterpret_cast<uint8_t*>(block.data()) + 18 * 8192, 4);
    EXPECT_EQ(word, 5u);  // after the LIF test's three lines and two that start the transfer
    auto outputs = rig_.board().OutputLog();
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(outputs[0].value, 1u);
    EXPECT_EQ(board_->GetLostDMACycles(), 0);
    EXPECT_EQ(board_->DeviceDriverGetLostIRQs(), 0);
    uint32_t stamp = 0;
    ASSERT_EQ(board_->GetTimeStamp(stamp), 0u);
    // The LIF test's lines have the stamps 0 to 2, so the 20 lines stepped here run from 3 to 22.
    EXPECT_EQ(stamp, 22u);
    ASSERT_EQ(board_->InitRejVerifyIntervall(2, 4000), 0u);
    ASSERT_EQ(board_->StopDMA(), 0u);
    ASSERT_EQ(board_->ResetRejectArray(), 0u);
}

// The calls report a closed handle in different ways: register access and settings with 1167, the
// DMA calls with 0xFFFFFFFF, the counter with -1. TearDown later closes the handle a second time
// through DestroyObject.
TEST_F(KXTavo3AcqTest, ClosedHandleFindsNoDevice) {
    board_->CloseDriverHandle();
    uint32_t v = 0;
    EXPECT_EQ(board_->WriteIobA(1), 1167u);
    EXPECT_EQ(board_->ReadIobB(v), 1167u);
    EXPECT_EQ(board_->SetTimeStampSource(1), 1167u);
    EXPECT_EQ(board_->SetEncoderMode(1), 1167u);
    EXPECT_EQ(board_->GetLostDMACycles(), -1);
    EXPECT_EQ(board_->StartDMA(), 0xFFFFFFFFu);
    EXPECT_EQ(board_->StopDMA(), 0xFFFFFFFFu);
    EXPECT_TRUE(Logged("Start-DMA failed"));
    uint16_t buffer[8];
    uint64_t bytes = sizeof buffer;
    // Reading reports success even without a driver; only the byte count of 0 and the log show
    // that nothing came.
    EXPECT_EQ(board_->ReadBlockDMA(buffer, bytes), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(Logged("ERROR: KXTavo3Acq::ReadFile failed (6)"));
}

TEST(KXTavoFactory, NoDriverMeansNoBoardAndNoLog) {
    testsupport::ScratchFolder scratch("kxtavo-empty");
    const std::string folder = scratch.Path().string();
    // Points the library to an empty folder, where no driver can be found. The variable stays set
    // for the rest of the process.
    setenv("TESSARO_RUNTIME_DIR", folder.c_str(), 1);
    g_log.clear();
    EXPECT_EQ(TavoIfc::CreateObject(Log, Event), nullptr);
    EXPECT_TRUE(g_log.empty());
}

// Ends a driver process on every path, also when an assertion leaves the test early.
struct DriverProcess {
    pid_t pid;
    ~DriverProcess() {
        // Zero stands for a process already reaped and a negative value for a failed fork. Passed
        // to kill, 0 would hit the test's own process group and -1 every process it may signal.
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// The real driver process on the free-running simulated board: found, then killed.
TEST(KXTavoFactory, KilledDriverMakesCallsFailWithoutHanging) {
    const char* binary = std::getenv("TESSARO_BINARY_DIR");
    if (!binary) GTEST_SKIP() << "run through ctest";
    testsupport::ScratchFolder scratch("kxtavo-proc");
    const std::string folder = scratch.Path().string();
    setenv("TESSARO_RUNTIME_DIR", folder.c_str(), 1);
    const std::string program = std::string(binary) + "/bin/Tavo3";
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), "Tavo3", "--board", "Tavo3Sim", "--board-args", "free=1",
              static_cast<char*>(nullptr));
        // Reached only if the program could not be started. _exit ends the child without running
        // the exit handlers it inherited from the test process.
        _exit(127);
    }
    DriverProcess driver{pid};
    TavoIfc* board = nullptr;
    // The driver needs time to come up, so CreateObject is repeated until it returns a board.
    // Attempts that fail free their own objects.
    ASSERT_TRUE(testsupport::Eventually(
            [&] { return (board = TavoIfc::CreateObject(Log, Event)) != nullptr; },
            "the board object on the started driver", testsupport::kWaitLimit));
    ASSERT_NE(board, nullptr);
    uint32_t v;
    EXPECT_EQ(board->GetTimeStamp(v), 0u);
    kill(pid, SIGKILL);
    // Waits until the process is really gone, so that the calls below cannot still reach it.
    waitpid(pid, nullptr, 0);
    // The process id may be given to another process once it is reaped, so the destructor must no
    // longer signal it.
    driver.pid = 0;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(board->GetTimeStamp(v), 1167u);
    EXPECT_EQ(board->WriteIobA(0), 1167u);
    uint16_t buffer[64];
    uint64_t bytes = sizeof buffer;
    EXPECT_EQ(board->ReadBlockDMA(buffer, bytes), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(2));
    board->DestroyObject();
    // The socket the killed process left is not a device.
    EXPECT_EQ(TavoIfc::CreateObject(Log, Event), nullptr);
}

}  // namespace
