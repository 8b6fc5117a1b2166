// The second-generation board class over the KXAcqWdm driver on the simulated board.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/WaitUntil.h"
#include "XP-Driver/KXTavoDll/KXTavo3Acq.h"
#include "XP-Driver/KXTavoDll/KXTavoAcq.h"
#include "platform/wdm/Client.h"
#include "simulators/board/KXAcqRig.h"
#include "simulators/board/Tavo3Rig.h"

// Named, so its helpers stay apart from the other board test in a unity batch.
namespace kxtavoacqtest {
namespace {

constexpr uint32_t kGeneral = 0x020;
constexpr uint32_t kDmaEnable = 1u << 22;

std::mutex g_lock;
std::vector<std::string> g_log;
std::vector<std::pair<int, int>> g_events;

void Log(const char* text) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.push_back(text);
}

void Event(int code, int severity, TavoIfc::EventCallbackFn, TavoIfc::EventCallbackFn,
           TavoIfc::EventCallbackFn, int, void*, ...) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back({code, severity});
}

bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& line : g_log)
        if (line == text) return true;
    return false;
}

bool LoggedStart(const std::string& start) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (const auto& line : g_log)
        if (line.compare(0, start.size(), start) == 0) return true;
    return false;
}

using testsupport::WaitUntil;

std::vector<std::pair<int, int>> Events() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
}

void ClearCaptured() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
    g_events.clear();
}

// The board class with the operating system's sleeps taken out (the boot's three seconds,
// the LIF test's two); the busy waits and the write throttle stay.
class FastAcq : public KXTavoAcq {
public:
    using KXTavoAcq::CalcLoadGeneratorSettings;
    using KXTavoAcq::ReadTavoReg;
    using KXTavoAcq::ResetFPGA;
    using KXTavoAcq::WaitForPIIncomingMailbox;
    using KXTavoAcq::WriteTavoReg;
    uint64_t slept = 0;

protected:
    void SleepMilliseconds(uint32_t ms) override { slept += ms; }
};

_HardwareConfig Config(const std::string& folder) {
    _HardwareConfig c{};
    c.LinesPerBuf = 4;
    c.WordsPerLine = 2048 * 2;  // 2048 dual-energy pixels
    c.LIFClockFrequency = 8;
    c.NumLIFPorts = 4;
    c.ConfigFolder = std::wstring(folder.begin(), folder.end());
    c.VerifyCableCompensation = false;
    c.IORate = 5;
    c.LineTime = 1500;
    c.LIFSamplingFrequency = 800;
    c.MaxBoardsOnLIF = 8;
    c.DualEnergy = 1;
    for (int p = 0; p < 4; ++p) c.NumBoardsOnLIF[p] = 8;
    c.ReadoutInverse[1] = 1;
    return c;
}

class KXTavoAcqTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(rig_.Started());
        std::filesystem::create_directories(rig_.folder() + "/config/Log");
        unsetenv("Tessaro4");
        // Binds the library's callbacks; the object it finds is not the one under test.
        TavoIfc* found = TavoIfc::CreateObject(Log, Event);
        ASSERT_NE(dynamic_cast<KXTavoAcq*>(found), nullptr);
        found->DestroyObject();
        board_ = std::make_unique<FastAcq>();
        ASSERT_EQ(board_->OpenDriverHandle(), 0u);
        ClearCaptured();
    }
    void TearDown() override {
        rig_.board().StopFreeRunning();
        if (board_) board_.release()->DestroyObject();
        unsetenv("Tessaro4");
    }
    // The installation folder with an FPGA image file of the given text.
    void InstallImage(const std::string& text) {
        const std::string bin = rig_.folder() + "/install/Bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin + "/tavo.hex.v02", std::ios::binary) << text;
        setenv("Tessaro4", (rig_.folder() + "/install").c_str(), 1);
    }
    std::string ReadLifLog() {
        std::ifstream in(rig_.folder() + "/config/Log/LIFTest.log", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string ImagePath() { return rig_.folder() + "/install/Bin/tavo.hex.v02"; }

    // Eight detector boards on each of the four ports in use.
    static sim::KXAcqBoardSettings Settings() {
        sim::KXAcqBoardSettings s;
        for (int p = 0; p < 4; ++p) s.boardsPerPort[p] = 8;
        return s;
    }
    sim::KXAcqRig rig_{Settings()};
    std::unique_ptr<FastAcq> board_;
};

TEST_F(KXTavoAcqTest, StartUpBootsTheFpgaFromTheInstallationFolderAndProgramsTheBoard) {
    InstallImage(sim::KXAcqBoard::HexText(sim::KXAcqBoard::MakeFpgaImage(64, 3)) + "\r\n");
    ASSERT_TRUE(rig_.RecordCableCompensation(8, 4));
    _HardwareConfig config = Config(rig_.folder() + "/config");
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_TRUE(rig_.board().FpgaConfigured());
    EXPECT_TRUE(Logged("FPGA not configured !"));
    // CR LF ends the text as one character: no byte of its own.
    EXPECT_TRUE(Logged("bootfile contains 78 Bytes, pls wait ...."));
    EXPECT_TRUE(Logged("booting FPGA successful!"));
    EXPECT_GE(board_->slept, 3000u);
    EXPECT_TRUE(Logged("Cable Compensation skipped since already performed with unchanged "
                       "settings! "));
    EXPECT_TRUE(Events().empty());

    sim::KXAcqBoard& b = rig_.board();
    // 2048 words per line, 4 ports (stored 3), code 2 for 4 lines, I/O rate 5.
    EXPECT_EQ(b.Register(kGeneral), 2048u | (3u << 16) | (2u << 24) | (5u << 26));
    EXPECT_EQ(b.Register(0x240), 511u << 1);                              // port 0: 1024 values
    EXPECT_EQ(b.Register(0x244), (511u << 1) | (1u << 14) | (1u << 15));  // read out in reverse
    EXPECT_EQ(b.Register(0x280), 0x000F000Bu);
    EXPECT_EQ(b.Register(0x200), 0u);  // load mode 0: only odd registers carry the ports
    EXPECT_EQ(b.Register(0x204), 0xFu);
    EXPECT_NE(board_->GetDMABufferAdr(0), 0u);
    EXPECT_EQ(b.Register(0x040), board_->GetDMABufferAdr(0));
    EXPECT_EQ(b.Register(0x07C), board_->GetDMABufferAdr(15));
    EXPECT_EQ(board_->GetDMABufferAdr(16), 0u);
    EXPECT_GT(config.CalculatedLineTime, 0.0);
    EXPECT_DOUBLE_EQ(board_->GetCalculatedLineTimeInMicroSec(), config.CalculatedLineTime);

    // Configured now: the next start-up reads no file.
    std::filesystem::remove(ImagePath());
    ClearCaptured();
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_TRUE(Logged("FPGA already configured !"));
    EXPECT_FALSE(LoggedStart("booting FPGA"));

    wchar_t text[8] = L"x";
    board_->GetFirmwareVersion(text, 8);
    EXPECT_EQ(std::wstring(text), L"3.7");
    board_->GetFirmwareVersion(text, 2);
    EXPECT_EQ(std::wstring(text), L"3");
}

TEST_F(KXTavoAcqTest, FailedBootsRaiseTheirEvents) {
    _HardwareConfig config = Config(rig_.folder() + "/config");
    // No installation folder variable: event 24, then event 17 from the initialisation.
    EXPECT_EQ(board_->InitializeHardware(&config), 1167);
    EXPECT_TRUE(Logged("ERROR: Missing System variable \"Tessaro4 C:\\Dorvik.....\""));
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{24, 6}, {17, 2}}));

    // A missing file: the boot and the initialisation raise event 17 each.
    ClearCaptured();
    setenv("Tessaro4", (rig_.folder() + "/nowhere").c_str(), 1);
    EXPECT_EQ(board_->InitializeHardware(&config), 1167);
    EXPECT_TRUE(Logged("cant open " + rig_.folder() + "/nowhere\\Bin\\tavo.hex.v02"));
    EXPECT_TRUE(Logged("ERROR: FPGA Boot error!"));
    EXPECT_TRUE(Logged("ERROR: FPGA boot error!"));
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{17, 2}, {17, 2}}));

    // A board whose boot logic does not answer the handshake.
    ClearCaptured();
    InstallImage(sim::KXAcqBoard::HexText(sim::KXAcqBoard::MakeFpgaImage(16)));
    rig_.board().SetBootAnswers(false);
    EXPECT_EQ(board_->InitializeHardware(&config), 1167);
    EXPECT_TRUE(Logged("**Error: IOCTL_AMCC5933_BOOT_FPGA failed, (21)\\n"));
    EXPECT_FALSE(rig_.board().FpgaConfigured());
    EXPECT_TRUE(rig_.board().BitLog().empty());
}

TEST_F(KXTavoAcqTest, ImageFileIsReadAsHexPairsUpToItsLimit) {
    struct Case {
        std::string text;
        int bytes;  // -1: refused by the library
    };
    const std::string image = sim::KXAcqBoard::HexText(sim::KXAcqBoard::MakeFpgaImage(8));
    const Case cases[] = {
            {image + "\n", 19},  // odd count: the last character is no byte
            {image + "A", 19},   // likewise
            {std::string(524287 * 2, '0'), 524287},
            {std::string(524288 * 2, '0'), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ClearCaptured();
        InstallImage(c.text);
        std::string path = ImagePath();
        const int result = board_->ConfigureFPGA(path.data());
        if (c.bytes < 0) {
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(Logged("error reading bootfile, to much data!"));
            EXPECT_FALSE(LoggedStart("bootfile contains"));
            continue;
        }
        EXPECT_TRUE(
                Logged("bootfile contains " + std::to_string(c.bytes) + " Bytes, pls wait ...."));
        if (c.bytes == 19) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(rig_.board().FpgaConfigured());
        } else {
            // The whole image went to the driver, which found no stream start in it.
            EXPECT_EQ(result, -1);
            EXPECT_TRUE(Logged("**Error: IOCTL_AMCC5933_BOOT_FPGA failed, (1006)\\n"));
        }
    }
}

TEST_F(KXTavoAcqTest, ShadowAccessorsKeepTheirFields) {
    board_->GeneralRegSetLIFPortNumber(16);
    EXPECT_EQ(board_->GetTavoWrReg(kGeneral / 4), 15u << 16);
    EXPECT_EQ(board_->GeneralRegGetLIFPortNumber(), 16);
    board_->GeneralRegSetLIFPortNumber(0);
    EXPECT_EQ(board_->GetTavoWrReg(kGeneral / 4), 15u << 16);
    board_->GeneralRegSetIORate(0x7F);
    board_->GeneralRegSetLinesPerBuf(3);
    board_->GeneralRegSetDMATransferCount(0x12345);
    EXPECT_EQ(board_->GeneralRegGetIORate(), 0x3Fu);
    EXPECT_EQ(board_->GeneralRegGetDMATransferCount(), 0x2345u);
    EXPECT_EQ(board_->GetTavoWrReg(kGeneral / 4), 0xFF0F2345u);

    board_->SetPIEnRegBit(7, 31, 1);
    board_->SetPIEnRegBit(8, 0, 1);  // no such register
    EXPECT_EQ(board_->GetTavoWrReg(7), 0x80000000u);
    EXPECT_EQ(board_->GetPIEnRegBit(8, 0), 0);
    board_->ErrorEnableRegisterSetBit(8, 1);
    EXPECT_EQ(board_->GetTavoWrReg(9), 0u);
    board_->SetTavoReg(186, 1);  // beyond 0x2E4
    EXPECT_EQ(board_->GetTavoWrReg(186), 0u);
    EXPECT_EQ(board_->WriteTavoReg(0x2E8), 87u);
    EXPECT_EQ(board_->ReadTavoReg(0x0C4), 87u);

    board_->LoadSelectRegistersSetLIFPort(3, 2);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(board_->GetTavoWrReg(0x200 / 4 + i), (i & 4) ? 8u : 0u) << i;
    board_->LoadSelectRegistersSetLIFPort(3, 4);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(board_->GetTavoWrReg(0x200 / 4 + i), 0u);

    board_->LifClkRegisterSet(10);  // counts as 2 MHz
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(board_->GetTavoWrReg(0xC0 / 4 + i), (i >= 7 && i <= 14) ? 1u : 0u) << i;

    // The line time stays where it is when it cannot be reached.
    double seconds = 0;
    ASSERT_EQ(board_->CalcLoadGeneratorSettings(300, 8, 800, 5, 0, 0, seconds), 0u);
    EXPECT_NEAR(seconds * 1e6, 689.0, 0.5);
    EXPECT_TRUE(Logged("Line Time cannot be reached because of already reached A/D conversion "
                       "time or LIFClockFrequency !"));
    EXPECT_EQ(board_->LoadgenLPHGet(0, 2), 7u);
    EXPECT_EQ(board_->LoadgenLPLGet(0, 3), 0u);
    EXPECT_EQ(board_->CalcLoadGeneratorSettings(1500, 10, 800, 5, 0, 0, seconds), 0xFFFFFFFFu);
}

TEST_F(KXTavoAcqTest, RegistersBeforeAndAfterTheBoot) {
    uint32_t v = 0x55;
    rig_.board().SetInput(0x080, 0xA5);
    EXPECT_EQ(board_->ReadIobA(v), 21u);  // the FPGA is not configured yet
    EXPECT_EQ(v, 0x55u);
    EXPECT_EQ(board_->WriteIobA(1), 21u);
    EXPECT_EQ(board_->CheckFPGAConfigured(), 1);

    ASSERT_TRUE(rig_.BootFpga());
    EXPECT_EQ(board_->CheckFPGAConfigured(), 0);
    ASSERT_EQ(board_->ReadIobA(v), 0u);
    EXPECT_EQ(v, 0xA5u);
    ASSERT_EQ(board_->ReadTavoReg(0x0A0), 0u);
    EXPECT_EQ(board_->GetFifoFreeValue(1), 0x40u);
    EXPECT_EQ(board_->GetFifoFreeValue(5), 0u);

    // At most one register write per 100 us, across the process: eleven writes take at
    // least 1 ms, also from two board objects.
    FastAcq other;
    ASSERT_EQ(other.OpenDriverHandle(), 0u);
    const auto begin = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i <= 10; ++i) ASSERT_EQ((i % 2 ? other : *board_).WriteErb1(i), 0u);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::microseconds(1000));
    EXPECT_EQ(rig_.board().Register(0x088), 10u);
    other.CloseDriverHandle();

    EXPECT_EQ(board_->SetEncoderMode(3), 0u);
    EXPECT_EQ(board_->SetEncoderDirection(1), 0u);
    EXPECT_EQ(board_->SetTimeStampSource(2), 87u);  // only sources 0 and 1 here
    ASSERT_EQ(board_->SetTimeStampSource(1), 0u);
    rig_.board().SetBeltPosition(20000);
    uint32_t stamp = 0;
    ASSERT_EQ(board_->GetTimeStamp(stamp), 0u);
    EXPECT_EQ(stamp, 20000u & 0x3FFF);

    // A reset puts the registers back to zero and the DMA addresses back in.
    board_->WriteIobB(0x77);
    ASSERT_EQ(board_->ResetAll(), 0u);
    EXPECT_EQ(rig_.board().Register(0x084), 0u);
    EXPECT_NE(rig_.board().Register(0x040), 0u);
    EXPECT_EQ(rig_.board().Register(0x2E4), 0u);
}

TEST_F(KXTavoAcqTest, LinesReachReadBlockDmaAndCloseStopsTheTransfer) {
    ASSERT_TRUE(rig_.BootFpga());
    ASSERT_TRUE(rig_.RecordCableCompensation(8, 4));
    _HardwareConfig config = Config(rig_.folder() + "/config");
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    ASSERT_EQ(board_->StartDMA(), 0u);
    EXPECT_TRUE(rig_.board().Register(kGeneral) & kDmaEnable);
    rig_.board().Step(1);  // the first report only sets the counter
    rig_.board().Step(10);
    const size_t record = 4096 * 2 + 4;
    std::vector<uint16_t> block(256 * record / 2);
    uint64_t bytes = block.size() * 2;
    ASSERT_EQ(board_->ReadBlockDMA(block.data(), bytes), 0u);
    EXPECT_EQ(bytes, 11 * record);
    EXPECT_EQ(board_->GetLostDMACycles(), 0);
    EXPECT_EQ(board_->DeviceDriverGetLostIRQs(), 0);

    // A read waiting for lines completes with the next interrupt.
    auto pending = std::async(std::launch::async, [&] {
        uint64_t n = block.size() * 2;
        const uint32_t status = board_->ReadBlockDMA(block.data(), n);
        return std::make_pair(status, n);
    });
    while (pending.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        rig_.board().Step(2);
    const auto [status, n] = pending.get();
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(n % record, 0u);
    EXPECT_GT(n, 0u);

    // A client that goes without stopping the transfer: its close clears DMA enable.
    board_.release()->DestroyObject();
    EXPECT_TRUE(WaitUntil([&] { return !(rig_.board().Register(kGeneral) & kDmaEnable); }));
}

TEST_F(KXTavoAcqTest, LifTestReadsOneLineAndWritesItsLog) {
    ASSERT_TRUE(rig_.BootFpga());
    rig_.board().StartFreeRunning();  // the test's read waits for a line
    _HardwareConfig config = Config(rig_.folder() + "/config");
    config.VerifyCableCompensation = true;
    config.LineTime = 5000;
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_TRUE(Logged("LIF Test succeeded, look into LIFTest.log."));
    // The LIF test left the 8 MHz clock pattern: the board runs the calculated line.
    EXPECT_NEAR(rig_.board().LinePeriodNs(), config.CalculatedLineTime * 1000, 1.0);
    EXPECT_TRUE(Logged("LifCommand = 0x4"));
    const std::string log = ReadLifLog();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.rfind("LIFTest.log, ---- CableCompensationAndLIFTest protocol, LIF Clk= 8 Mhz "
                        "\r\n",
                        0),
              0u);
    // The boards' status words (gain protected) on ports 1 to 4, no boards on 5 to 12: the
    // 388-byte read reached port 12 at word 191.
    std::string status;
    for (int i = 0; i < 16; ++i) status += "0xd62b ";
    EXPECT_NE(log.find("LIF-Port 4, 16 measurements:\r\n" + status + "\r\n"), std::string::npos);
    std::string none;
    for (int i = 0; i < 16; ++i) none += "0x7fff ";
    EXPECT_NE(log.find("LIF-Port 12, 16 measurements:\r\n" + none + "\r\n"), std::string::npos);
    char first[16];
    std::snprintf(first, sizeof first, "0x%08x", board_->GetDMABufferAdr(0));
    EXPECT_NE(log.find(std::string("DMA Addresses:\r\n") + first), std::string::npos);
    EXPECT_TRUE(rig_.board().LifCommandLog().size() >= 32u);

    // The driver keeps the passed test: the next start-up skips it.
    std::filesystem::remove(rig_.folder() + "/config/Log/LIFTest.log");
    ClearCaptured();
    ASSERT_EQ(board_->InitializeHardware(&config), 0);
    EXPECT_TRUE(Logged("Cable Compensation skipped since already performed with unchanged "
                       "settings! "));
    EXPECT_FALSE(std::filesystem::exists(rig_.folder() + "/config/Log/LIFTest.log"));

    // Another port count tests again; a port without boards fails the verified test.
    rig_.board().SetBoardsOnPort(3, 0);
    ClearCaptured();
    EXPECT_EQ(board_->InitializeHardware(&config), 0);  // still 4 ports: skipped
    config.NumLIFPorts = 3;
    EXPECT_EQ(board_->InitializeHardware(&config), 0);
    config.NumLIFPorts = 4;
    EXPECT_EQ(board_->InitializeHardware(&config), 1167);
    EXPECT_TRUE(Logged("ERROR: Cable length compensation failed!"));
    EXPECT_TRUE(Logged("ERROR: Cable compensation failed!"));
    EXPECT_TRUE(Logged("Reboot machine!"));
    EXPECT_EQ(Events(), (std::vector<std::pair<int, int>>{{21, 2}}));
}

TEST_F(KXTavoAcqTest, GainAdjustmentSendsEveryBitAndRestoresTheRegisters) {
    ASSERT_TRUE(rig_.BootFpga());
    board_->LoadgenLDCntSet(0, 1, 319);
    board_->LIFCommandRegSetCommandEnable(0, 1);  // the unlock reaches the enabled ports
    board_->LIFCommandRegSetCommandEnable(1, 1);
    ASSERT_EQ(board_->SetLIFCommand(11), 0u);
    int boards[2] = {1, 1}, inverse[2] = {0, 1};
    std::vector<int> gains(128, 0);
    gains[0] = 3;
    gains[1] = 9;
    gains[2] = -1;
    gains[64 + 63] = 2;  // read out in reverse: shifted first
    ASSERT_EQ(board_->AdjustPirelle4Detectors(2, boards, inverse, 8, 0, 0, gains.data(), 1), 0u);
    const auto port0 = rig_.board().GainBits(0);
    ASSERT_EQ(port0.size(), 64u);
    EXPECT_EQ(port0[0], 0x07);  // 3: one, one, one, then zeros
    EXPECT_EQ(port0[1], 0xFF);  // 9: eight ones
    EXPECT_EQ(port0[2], 0x00);  // -1: eight zeros
    const auto port1 = rig_.board().GainBits(1);
    ASSERT_EQ(port1.size(), 64u);
    EXPECT_EQ(port1[0], 0x03);
    EXPECT_TRUE(rig_.board().GainProtected(0));
    EXPECT_TRUE(rig_.board().GainProtected(1));
    EXPECT_TRUE(Logged("Unlock Gain Protection() succeeded !"));
    EXPECT_TRUE(Logged("Lock Gain Protection() succeeded !"));
    EXPECT_TRUE(Logged("AdjustPirelle4Detectors() succeeded !"));
    EXPECT_EQ(rig_.board().Register(0x280), 0x3000Bu);
    EXPECT_EQ(rig_.board().Register(0x110), 319u);
    EXPECT_EQ(board_->LIFCommandRegGetLIFCommand(), 11u);
    // 8 MHz again: the pattern 0 1 1 0 ...
    EXPECT_EQ(rig_.board().Register(0xC0), 0u);
    EXPECT_EQ(rig_.board().Register(0xC4), 1u);

    // Without the FPGA every command fails: the first failure ends the adjustment.
    ASSERT_EQ(board_->ResetFPGA(), 0u);
    ClearCaptured();
    EXPECT_EQ(board_->AdjustPirelle4Detectors(2, boards, inverse, 8, 0, 0, gains.data(), 1), 21u);
    EXPECT_TRUE(Logged("Unlock Gain Protection() failed with status = 15!"));
    EXPECT_TRUE(Logged("AdjustPirelle4Detectors() failed with status = 15!"));
}

TEST_F(KXTavoAcqTest, MailboxWaitEndsWithItsMessage) {
    ASSERT_TRUE(rig_.BootFpga());
    auto wait = std::async(std::launch::async, [&] {
        uint32_t value = 1;
        const uint32_t status = board_->WaitForPIIncomingMailbox(value);
        return std::make_pair(status, value);
    });
    while (wait.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
        rig_.board().PostMessage(0x1234);
    EXPECT_EQ(wait.get(), (std::pair<uint32_t, uint32_t>{0u, 0x1234u}));
}

TEST_F(KXTavoAcqTest, ClosedHandleFindsNoDevice) {
    ASSERT_TRUE(rig_.BootFpga());
    board_->CloseDriverHandle();
    uint32_t v = 0;
    int start = 1, stop = 2;
    EXPECT_EQ(board_->WriteIobA(1), 1167u);
    EXPECT_EQ(board_->ReadIobB(v), 1167u);
    EXPECT_EQ(board_->SetRejecterPattern(start, stop, 1, 0, 0), 1167u);
    EXPECT_EQ(board_->GetTimeStamp(v), 1167u);
    EXPECT_EQ(board_->GetLostDMACycles(), -1);
    // These make the call anyway and report its failure.
    EXPECT_EQ(board_->StartDMA(), 6u);
    EXPECT_EQ(board_->StopDMA(), 6u);
    EXPECT_EQ(board_->ResetAll(), 6u);
    uint16_t buffer[8];
    uint64_t bytes = sizeof buffer;
    EXPECT_EQ(board_->ReadBlockDMA(buffer, bytes), 6u);
    EXPECT_EQ(bytes, 0u);
    InstallImage("FFAA995566");
    std::string path = ImagePath();
    EXPECT_EQ(board_->ConfigureFPGA(path.data()), -1);
    EXPECT_TRUE(Logged("**Error: IOCTL_AMCC5933_FPGA_RESET failed, (6)"));
}

// The KXAcqWdm driver process on a simulated board without free-running lines, in the
// current runtime folder; 0 when it is not there within 5 s.
pid_t StartDriverProcess() {
    const char* binary = std::getenv("TESSARO_BINARY_DIR");
    if (!binary) return 0;
    const std::string program = std::string(binary) + "/bin/KXAcqWdm";
    pid_t pid = fork();
    if (pid == 0) {
        execl(program.c_str(), "KXAcqWdm", "--board", "KXAcqSim", "--board-args", "free=0",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200; ++i) {
        wdm::HANDLE h =
                wdm::CreateFileA(sim::KXAcqRig::kDevicePath, wdm::GENERIC_READ | wdm::GENERIC_WRITE,
                                 0, nullptr, wdm::OPEN_EXISTING, 0, nullptr);
        if (h != wdm::INVALID_HANDLE_VALUE) {
            wdm::CloseHandle(h);
            return pid;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return 0;
}

void StopDriverProcess(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Stops the driver process on every path, also when an assertion leaves the test early.
struct DriverProcess {
    pid_t pid;
    ~DriverProcess() {
        if (pid > 0) StopDriverProcess(pid);
    }
};

TEST(KXTavoAcqFactory, OnlyTheSecondGenerationDriverGivesThisClass) {
    if (!std::getenv("TESSARO_BINARY_DIR")) GTEST_SKIP() << "run through ctest";
    {
        testsupport::ScratchFolder scratch("kxtavo-none");
        setenv("TESSARO_RUNTIME_DIR", scratch.Path().string().c_str(), 1);
        ClearCaptured();
        EXPECT_EQ(TavoIfc::CreateObject(Log, Event), nullptr);
    }
    {
        sim::KXAcqRig second;
        ASSERT_TRUE(second.Started());
        TavoIfc* found = TavoIfc::CreateObject(Log, Event);
        EXPECT_NE(dynamic_cast<KXTavoAcq*>(found), nullptr);
        if (found) found->DestroyObject();
    }
    // Both drivers in one runtime folder: the third generation wins.
    sim::Tavo3Rig third;
    ASSERT_TRUE(third.Started());
    DriverProcess driver{StartDriverProcess()};
    ASSERT_NE(driver.pid, 0);
    TavoIfc* found = TavoIfc::CreateObject(Log, Event);
    EXPECT_NE(dynamic_cast<KXTavo3Acq*>(found), nullptr);
    if (found) found->DestroyObject();
    StopDriverProcess(driver.pid);
    driver.pid = 0;
    std::lock_guard<std::mutex> guard(g_lock);
    EXPECT_TRUE(g_log.empty());
    EXPECT_TRUE(g_events.empty());
}

// The real driver process: found, then killed under a read that waits for lines.
TEST(KXTavoAcqFactory, KilledDriverFailsEveryCallWithoutHanging) {
    if (!std::getenv("TESSARO_BINARY_DIR")) GTEST_SKIP() << "run through ctest";
    testsupport::ScratchFolder scratch("kxacq-proc");
    setenv("TESSARO_RUNTIME_DIR", scratch.Path().string().c_str(), 1);
    DriverProcess driver{StartDriverProcess()};
    ASSERT_NE(driver.pid, 0);
    auto* board = dynamic_cast<KXTavoAcq*>(TavoIfc::CreateObject(Log, Event));
    ASSERT_NE(board, nullptr);
    EXPECT_EQ(board->CheckFPGAConfigured(), 1);
    ASSERT_TRUE(sim::KXAcqRig::BootFpga());
    board->GeneralRegSetDMATransferCount(96);
    ASSERT_EQ(board->StartDMA(), 0u);
    std::vector<uint16_t> buffer(4096);
    auto read = std::async(std::launch::async, [&] {
        uint64_t bytes = buffer.size() * 2;
        const uint32_t status = board->ReadBlockDMA(buffer.data(), bytes);
        return std::make_pair(status, bytes);
    });
    // No line comes: the read waits.
    EXPECT_EQ(read.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    StopDriverProcess(driver.pid);
    driver.pid = 0;
    EXPECT_EQ(read.get(), (std::pair<uint32_t, uint64_t>{1167u, 0u}));
    uint32_t v = 0;
    EXPECT_EQ(board->GetTimeStamp(v), 1167u);
    EXPECT_EQ(board->WriteIobA(0), 1167u);
    EXPECT_EQ(board->CheckFPGAConfigured(), 3);
    board->DestroyObject();
    EXPECT_EQ(TavoIfc::CreateObject(Log, Event), nullptr);
}

}  // namespace
}  // namespace kxtavoacqtest
