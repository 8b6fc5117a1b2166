// The photon-counting detector against the simulated detector: start-up, the frame stream
// and its faults, and the board status log on a stepped clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "Base/LogFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/DetectorStatusLog.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "simulators/zvdetector/ZvDetectorSim.h"
#include "IOBMachine/detectors/testsupport/StampBoard.h"
#include "IOBMachine/detectors/testsupport/StreamPort.h"

namespace {

std::string SimAddress(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "127.59.%d.%d", getpid() % 250 + 1, n);
    return text;
}

// A port no one listens on now, for the frame stream.
uint16_t FreePort() { return dettest::FreeStreamPort(ZvAPI::kDataPort); }

std::atomic<uint64_t> g_ticks{1000};
uint64_t SteppedTicks() { return g_ticks.load(); }

using testsupport::WaitUntil;

bool Raised(int code) {
    for (const auto& e : testsupport::Events())
        if (e.code == code && e.flags == EVENT_FLAGS_RAISE) return true;
    return false;
}

// The energy thresholds the machine configures; a prepare refuses a low threshold of 0.
void SetThresholds(ZVDetector& d) {
    d.SetLowThreshold(20);
    d.SetHighThreshold(60);
}

class ZVDetectorTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        SetWorkingFolder(folder_.SystemPath());
        DetectorStatusLog::SetTickSource(&SteppedTicks);
        ZVDetector::SetAcceptTimeout(10000);
        ZVDetector::SetDataPort(FreePort());  // programs run side by side
        ASSERT_TRUE(sim_.Started());
        board_.Queue({100});
    }
    void TearDown() override {
        // A failure's story is in the detector's trace.
        if (HasFailure())
            for (const std::string& line : testsupport::TraceLines())
                std::fprintf(stderr, "trace: %s\n", line.c_str());
        if (detector_) {
            detector_->Close();
            delete detector_;
        }
        DetectorStatusLog::SetTickSource(nullptr);
        ZVDetector::SetAcceptTimeout(10000);
        ZVDetector::SetDataPort(ZvAPI::kDataPort);
    }
    // Opens in the given binning mode with free-running frames.
    bool Open(int binning = 2, bool external = false, int lineTime = 1000) {
        detector_ = new ZVDetectorZorvath(false);
        detector_->SetDetectorIPAddress(sim_.Address().c_str());
        detector_->SetPixelBinning(binning);
        detector_->SetUseExternalTrigger(external);
        detector_->SetLineTime(lineTime);
        SetThresholds(*detector_);
        return detector_->Open(&board_, 256, 1);
    }
    int LineBytes() const { return 4 * detector_->Width() + 4; }
    // Reads until at least `lines` lines came, at most `capacityLines` per call.
    std::vector<uint16_t> ReadAtLeast(int lines, int capacityLines, int* calls = nullptr) {
        std::vector<uint16_t> all;
        const int w = detector_->Width();
        std::vector<uint16_t> block(static_cast<size_t>(capacityLines) * (2 * w + 2));
        int got = 0;
        for (int i = 0; i < 200 && got < lines; ++i) {
            uint64_t size = block.size() * 2;
            EXPECT_EQ(detector_->ReadLines(block.data(), size), 0u);
            const int n = static_cast<int>(size / static_cast<uint64_t>(LineBytes()));
            all.insert(all.end(), block.begin(), block.begin() + static_cast<ptrdiff_t>(n) * 2 * w);
            got += n;
            if (calls) ++*calls;
        }
        return all;
    }

    // Also the working folder: the detector writes its settings file there.
    testsupport::ScratchWorkingFolder folder_{"zvdet"};
    sim::ZvDetectorSim sim_{SimAddress(1)};
    dettest::StampBoard board_;
    ZVDetectorZorvath* detector_ = nullptr;
};

TEST_F(ZVDetectorTest, LoopbackAddressIsRefusedBeforeAnyConnection) {
    detector_ = new ZVDetectorZorvath(false);
    detector_->SetDetectorIPAddress("127.0.0.1");
    EXPECT_FALSE(detector_->Open(&board_, 256, 1));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: VJT: IP address only supported for CameraLink detectors"));
    EXPECT_TRUE(sim_.Requests().empty());
}

TEST(ZVDetectorFramePeriod, FollowsBinningAndLineBinning) {
    struct Case {
        int mode;
        bool requested;
        int lineTime;
        int period;
    } cases[] = {
            {0, false, 1000, 1000}, {1, false, 1000, 500}, {2, false, 1001, 250},
            {3, false, 1000, 125},  {2, true, 1000, 250},  {7, false, 1000, 250},
    };
    for (const Case& c : cases) {
        ZVDetectorZorvath d(c.requested);
        d.SetPixelBinning(c.mode);
        d.SetLineTime(c.lineTime);
        EXPECT_EQ(d.GetFramePeriod(), c.period) << c.mode << " " << c.lineTime;
    }
    // Line binning asked for but not supported doubles the period of a binned mode.
    ZVDetectorZorvath d(true);
    d.SetPixelBinning(2);
    d.SetLineBinning(true, false);
    d.SetLineTime(1000);
    EXPECT_EQ(d.GetFramePeriod(), 500);
}

TEST_F(ZVDetectorTest, ConnectsOnTheThirdAttemptAndConfiguresForProduction) {
    sim_.RefuseConnections(2);
    std::filesystem::remove("vjt_settings.txt");
    ASSERT_TRUE(Open());
    EXPECT_TRUE(testsupport::HasTraceContaining("Retry count: 2"));
    const auto status = testsupport::StatusTexts();
    EXPECT_NE(std::find(status.begin(), status.end(), L"Connecting to VJT Detector"), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), L"Connecting to VJT Detector (3)"),
              status.end());
    EXPECT_TRUE(testsupport::HasTraceContaining("VJT: Detector serial number = 4711"));
    EXPECT_EQ(detector_->Width(), 128);
    EXPECT_EQ(detector_->LinesPerFrame(), 16);
    EXPECT_EQ(detector_->DescriptorSize(), 64u);
    EXPECT_EQ(detector_->BufferLength(), (8192 + 64) * 16);
    EXPECT_TRUE(std::filesystem::exists("vjt_settings.txt"));
    EXPECT_EQ(sim_.Register(1, 0x50000FE0), 128u);  // the detector streams binned rows
    EXPECT_FALSE(Raised(EVENT_VJT_E_FIRMWARE_OUT_OF_DATE));
}

// The detector's size sizes frames and buffer: rows, columns and ASICs up to 99999 (as ZvAPI
// takes them) or a descriptor too short for its eye-catchers open no detector, with a line;
// values ZvAPI does not take (0, 2^32 - 1) leave its default size.
TEST_F(ZVDetectorTest, DetectorSizeOutsideItsBoundOpensNoDetector) {
    const struct {
        unsigned rows, columns, asics, descriptor;
        bool opens;
        int width;
    } cases[] = {
            {64, 256, 2, 64, true, 128},
            {0, 256, 2, 64, true, 128},
            {4294967295u, 256, 2, 64, true, 128},
            {99999, 256, 2, 64, false, 0},
            {64, 99999, 99999, 64, false, 0},
            {64, 2147483647u, 2, 64, true, 128},  // outside ZvAPI's 1 .. 99999: its default
            {64, 256, 2, 31, false, 0},
            {64, 256, 2, 4294967295u, false, 0},
            {256, 256, 2, 64, true, 128},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " " + std::to_string(c.columns) + " " +
                     std::to_string(c.asics) + " " + std::to_string(c.descriptor));
        testsupport::ClearAll();
        if (detector_) {
            detector_->Close();
            delete detector_;
            detector_ = nullptr;
        }
        sim_.SetGeometry(1, c.rows, c.columns, c.asics);
        sim_.SetRegister(1, 646, c.descriptor);
        board_.Queue({100});
        EXPECT_EQ(Open(), c.opens);
        EXPECT_EQ(detector_->Width(), c.width);
        EXPECT_EQ(testsupport::CountTraceContaining("ERROR: VJT: Detector size "),
                  c.opens ? 0u : 1u);
        if (!c.opens) {
            uint16_t block[64];
            uint64_t size = sizeof block;
            EXPECT_EQ(detector_->ReadLines(block, size), 21u);
            EXPECT_EQ(size, 0u);
        }
    }
    sim_.SetGeometry(1, 64, 256, 2);
    sim_.SetRegister(1, 646, 64);
}

TEST_F(ZVDetectorTest, OutOfDateFirmwareRaisesTheEventAndOpenStillSucceeds) {
    struct Case {
        uint32_t fpga, f7, avr, serial;
        bool raised;
    } cases[] = {
            {230, 0, 0x00E3, 4711, true},           // 230 without "L"
            {230, 0x1FFFFFF, 0x00E3, 4711, false},  // 230L
            {288, 0, 0x00E3, 4711, true},           //
            {320, 0, 0x00E2, 4711, true},           // AVR 226
            {320, 0, 0x00E2, 448, false},           // AVR 226 on a serial that keeps it
    };
    for (const Case& c : cases) {
        testsupport::ClearAll();
        sim_.SetRegister(1, 0xF2, c.fpga);
        sim_.SetRegister(1, 0xF7, c.f7);
        sim_.SetRegister(1, 0xF6, 0xFFFFFFFF);
        sim_.SetRegister(1, 0x50000FC0, c.serial);
        sim_.SetCan(1, 197, c.avr);
        ZVDetectorZorvath d(false);
        d.SetDetectorIPAddress(sim_.Address().c_str());
        d.SetPixelBinning(0);
        d.SetLineTime(1000);
        SetThresholds(d);
        EXPECT_TRUE(d.Open(&board_, 1024, 1));
        EXPECT_EQ(Raised(EVENT_VJT_E_FIRMWARE_OUT_OF_DATE), c.raised) << c.fpga << " " << c.avr;
        d.Close();
    }
}

TEST_F(ZVDetectorTest, ExternalTriggerProgramsTheIntegrationTimeAndNoPulseMeansNoLines) {
    ASSERT_TRUE(Open(0, true, 1000));
    EXPECT_EQ(sim_.Register(1, 0x85), 93000u);
    EXPECT_EQ(sim_.Register(1, 0x86), 100000u);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "VJT: External trigger integration time: 93000 [10ns]"));
    ASSERT_EQ(detector_->StartDMA(), 0u);
    std::vector<uint16_t> block(16 * (2 * 512 + 2));
    uint64_t size = block.size() * 2;
    EXPECT_EQ(detector_->ReadLines(block.data(), size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(detector_->HasFault());
    // One pulse, one frame of 64 unbinned rows.
    sim_.Trigger(1);
    int calls = 0;
    const auto lines = ReadAtLeast(64, 64, &calls);
    EXPECT_EQ(lines.size(), 64u * 2 * 512);
    EXPECT_FALSE(detector_->HasFault());
}

TEST_F(ZVDetectorTest, FramesBecomeLowAndHighCountsWithRepairedPairsAndWholeFramesOnly) {
    sim_.SetPixels([](int, int r, int x, uint16_t& a, uint16_t& b) {
        b = static_cast<uint16_t>(100 + r);
        a = static_cast<uint16_t>(x == 5 ? 50 : b + 1000 + x);  // pixel 5: a below b
        if (x == 0 && r == 0) a = 0, b = 0xFFFF;                // saturated first pixel
    });
    ASSERT_TRUE(Open());
    ASSERT_EQ(detector_->StartDMA(), 0u);
    // Room for one and a half frames: one frame per call, the rest kept.
    const int w = detector_->Width();
    std::vector<uint16_t> block(24 * (2 * w + 2));
    uint64_t size = 24 * static_cast<uint64_t>(LineBytes());
    ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 16u * static_cast<uint64_t>(LineBytes()));
    EXPECT_TRUE(testsupport::HasTraceContaining("lines copied: 16"));
    for (int r = 0; r < 16; ++r) {
        const uint16_t* line = block.data() + static_cast<size_t>(r) * 2 * w;
        const uint16_t high = static_cast<uint16_t>(100 + r);
        if (r == 0) {  // (0, 0xFFFF) at the first pixel: the second pixel's values
            EXPECT_EQ(line[0], 1001);
            EXPECT_EQ(line[1], high);
        }
        EXPECT_EQ(line[2 * 3], 1003);
        EXPECT_EQ(line[2 * 3 + 1], high);
        EXPECT_EQ(line[2 * 5], 0);  // a below b: no low count
        EXPECT_EQ(line[2 * 5 + 1], high);
    }
    EXPECT_FALSE(detector_->HasFault());
}

TEST_F(ZVDetectorTest, LineWordsInterpolateTheBoardStampAcrossTheWrap) {
    ASSERT_TRUE(Open());
    board_.Queue({0x3FF0, 0x0010});
    ASSERT_EQ(detector_->StartDMA(), 0u);
    const int w = detector_->Width();
    std::vector<uint16_t> block(32 * (2 * w + 2));
    uint64_t size = 32 * static_cast<uint64_t>(LineBytes());
    ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, 32u * static_cast<uint64_t>(LineBytes()));
    const auto* words = reinterpret_cast<const uint32_t*>(block.data() + 32 * 2 * w);
    for (int j = 0; j < 32; ++j) EXPECT_EQ(words[j], (0x3FF0u + j) & 0x3FFF) << j;
}

// In adjustment mode a line is the binned width of values, an odd count for a detector 10
// pixels wide: the stamp words after the lines are written whole, though not 4-byte aligned.
TEST_F(ZVDetectorTest, AdjustmentLinesOfOddWidthKeepTheirStampWords) {
    sim_.SetGeometry(1, 64, 10, 1);
    sim_.SetPixels([](int, int, int x, uint16_t& a, uint16_t& b) {
        a = static_cast<uint16_t>(700 + x);
        b = 0;
    });
    ASSERT_TRUE(Open(0));
    detector_->SetAdjustmentMode(1);
    ASSERT_EQ(detector_->Width(), 5);
    board_.Queue({0x100, 0x100 + 4 * 3});
    ASSERT_EQ(detector_->StartDMA(), 0u);
    constexpr int kLines = 3;
    std::vector<uint16_t> block(kLines * 5 + 2 * kLines);
    uint64_t size = block.size() * 2;
    ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
    ASSERT_EQ(size, static_cast<uint64_t>(kLines) * (2 * 5 + 4));
    for (int j = 0; j < kLines; ++j) {
        uint32_t word = 0;
        std::memcpy(&word, block.data() + kLines * 5 + 2 * j, 4);
        EXPECT_EQ(word, 0x100u + 4 * j) << j;
    }
    EXPECT_EQ(block[0], 700);
    EXPECT_EQ(block[1], 0);
    sim_.SetGeometry(1, 64, 256, 2);
}

TEST_F(ZVDetectorTest, DescriptorFaultsSetTheFaultAtTheThirdAndDumpAtMostTen) {
    ASSERT_TRUE(Open());
    ASSERT_EQ(detector_->StartDMA(), 0u);
    const int first = sim_.FramesSent() + 200;  // well after the drained buffers
    for (int k = 0; k < 3; ++k) sim_.SkipFrameCount(first + k);
    // Wrong counts: converted, the third in a row sets the fault.
    ASSERT_TRUE(WaitUntil([&] {
        ReadAtLeast(16, 256);
        return testsupport::CountTraceContaining("Wrong frame number") >= 3;
    }));
    EXPECT_TRUE(detector_->HasFault());
    detector_->StopDMA();
    EXPECT_FALSE(detector_->HasFault());

    // Frames without eyecatchers: the frames before are delivered, the stream is taken up
    // again behind the next eyecatchers; twelve of them write ten dump files (ten per process:
    // no other case breaks descriptors).
    ASSERT_EQ(detector_->StartDMA(), 0u);
    const int broken = sim_.FramesSent() + 200;
    for (int k = 0; k < 12; ++k) sim_.BreakDescriptor(broken + 2 * k);
    ASSERT_TRUE(WaitUntil([&] {
        ReadAtLeast(16, 256);
        return testsupport::CountTraceContaining("Stream resynchronised") >= 12;
    }));
    // Each broken frame also takes the frame after it (its eyecatchers end the skip), so
    // broken descriptors one frame apart are in a row: the third set the fault.
    EXPECT_TRUE(detector_->HasFault());
    int dumps = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder_.Path()))
        dumps += e.path().filename().string().rfind("VJT_DUMP_", 0) == 0;
    EXPECT_EQ(dumps, 10);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "VJT_DUMP_000000_BAD_FRAME.bin"));
    EXPECT_EQ(std::filesystem::file_size(folder_ / "VJT_DUMP_000000_BAD_FRAME.bin"),
              static_cast<uintmax_t>(detector_->BufferLength()));

    // A read holds 16 frames, and a resynchronised read starts two frames after the broken
    // one: a broken frame 17 frames on is the last of its read. Its search for eyecatchers
    // goes on in the next read, as for any other.
    const int last = sim_.FramesSent() + 200;
    sim_.BreakDescriptor(last);
    sim_.BreakDescriptor(last + 17);
    ASSERT_TRUE(WaitUntil([&] {
        ReadAtLeast(16, 256);
        return testsupport::CountTraceContaining("Stream resynchronised") >= 14;
    }));
}

TEST_F(ZVDetectorTest, StreamCutMidFrameDeliversTheWholeFramesAndSetsTheFault) {
    ASSERT_TRUE(Open(0));  // 512 x 64 unbinned, no descriptors
    const size_t frame = 512u * 64 * 4;
    ASSERT_EQ(detector_->StartDMA(), 0u);
    sim_.CutAfter(frame * 2 + frame / 2);  // two whole frames more, then half of one
    const int w = detector_->Width();
    std::vector<uint16_t> block(256 * (2 * w + 2));
    int lines = 0;
    for (int i = 0; i < 20 && !detector_->HasFault(); ++i) {
        uint64_t size = 256 * static_cast<uint64_t>(LineBytes());
        ASSERT_EQ(detector_->ReadLines(block.data(), size), 0u);
        EXPECT_EQ(size % (64u * LineBytes()), 0u);  // nothing partial
        lines += static_cast<int>(size / static_cast<uint64_t>(LineBytes()));
    }
    EXPECT_TRUE(detector_->HasFault());
    EXPECT_GE(lines, 2 * 64);
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "WARNING: ZVDetectorZorvath::ReadBlockDMA: recv returned 0!"));
}

TEST_F(ZVDetectorTest, StrangerOnTheDataPortIsDroppedAndTheDetectorIsTaken) {
    sim_.StrangerFirst("127.0.0.1");
    ASSERT_TRUE(Open());
    EXPECT_EQ(detector_->StrangersDropped(), 1);
    EXPECT_TRUE(testsupport::HasTraceContaining("refused: not the detector"));
    ASSERT_EQ(detector_->StartDMA(), 0u);
    EXPECT_FALSE(ReadAtLeast(16, 256).empty());
    EXPECT_FALSE(detector_->HasFault());
}

TEST_F(ZVDetectorTest, AcceptGivesUpWhenTheDetectorNeverConnects) {
    ZVDetector::SetAcceptTimeout(300);
    sim_.SetNoStream(true);
    ASSERT_TRUE(Open());
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: VJT: accept failed with error:"));
    EXPECT_EQ(sim_.Register(1, 128), 1u);  // aborted: trigger engine reset
    ASSERT_EQ(detector_->StartDMA(), 0u);
    std::vector<uint16_t> block(16 * 258);
    uint64_t size = block.size() * 2;
    EXPECT_EQ(detector_->ReadLines(block.data(), size), 21u);
    EXPECT_EQ(size, 0u);
}

// ------------------------------------------------------------------ board status log

class StatusLogTest : public ZVDetectorTest {
protected:
    // Opens a detector of `units` imaging units of 512 pixels and `boards` boards.
    DetectorStatusLog* OpenLog(unsigned units, unsigned boards) {
        sim_.SetGeometry(units, 64, 256, 2);
        sim_.SetRegister(1, 0x50000F08, boards);
        sim_.SetCanFloat(1, 30, 30.0f);  // target temperature
        sim_.SetCan(1, 197, 0x0102);
        if (!Open(2)) return nullptr;
        DetectorStatusLog* log = detector_->GetStatusLog();
        EXPECT_TRUE(WaitUntil([&] { return log->Polls() >= 1; }));
        return log;
    }
    void Step() {
        const int polls = detector_->GetStatusLog()->Polls();
        g_ticks += 10001;
        EXPECT_TRUE(WaitUntil([&] { return detector_->GetStatusLog()->Polls() > polls; }));
    }
    std::string LogText() {
        for (const auto& e : std::filesystem::directory_iterator(folder_ / "vjtlog")) {
            std::ifstream in(e.path());
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        return "";
    }
};

TEST_F(StatusLogTest, BoardLayoutByWidthAndTheBoardCap) {
    DetectorStatusLog* log = OpenLog(6, 3);  // 3072 pixels
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetBoardCount(), 3u);
    EXPECT_EQ(log->GetDetectorLengthMm(), 300u);
    EXPECT_EQ(log->GetAsicCount(0), 2);
    EXPECT_EQ(log->GetAsicCount(1), 6);
    EXPECT_EQ(log->GetAsicCount(2), 4);
    EXPECT_FALSE(log->HasFan(0));
    EXPECT_TRUE(log->HasFan(1));
    EXPECT_TRUE(log->HasFan(2));
    EXPECT_EQ(log->GetAvrFirmware(), 0x0102u);
    EXPECT_EQ(std::wstring(log->GetFlagMessage(16)), L"Fan has stalled.");
    EXPECT_EQ(std::wstring(log->GetFlagAction(18)), L"");
    detector_->Close();
    delete detector_;
    detector_ = nullptr;

    log = OpenLog(10, 10);  // 5120 pixels, ten boards reported
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetBoardCount(), 8u);
    EXPECT_EQ(log->GetAsicCount(4), 6);  // beyond the width's table
}

TEST_F(StatusLogTest, TemperatureWarningAboveTargetPlusEightOnEveryPoll) {
    sim_.SetCanFloat(1, 24, 38.0f);  // target + 8.0: not too hot
    DetectorStatusLog* log = OpenLog(6, 3);
    ASSERT_NE(log, nullptr);
    EXPECT_FALSE(Raised(EVENT_VJT_TEMPERATURE_OUT_OF_RANGE));
    sim_.SetCanFloat(2, 25, 38.5f);
    Step();
    EXPECT_FLOAT_EQ(log->GetAsicTemperature(1, 1), 38.5f);
    int raised = 0;
    for (const auto& e : testsupport::Events())
        raised += e.code == EVENT_VJT_TEMPERATURE_OUT_OF_RANGE;
    EXPECT_EQ(raised, 1);
    Step();
    raised = 0;
    for (const auto& e : testsupport::Events())
        raised += e.code == EVENT_VJT_TEMPERATURE_OUT_OF_RANGE;
    EXPECT_EQ(raised, 2);
}

TEST_F(StatusLogTest, RowsGoToTheDailyCsvWhichPythonReads) {
    sim_.SetCan(3, 33, 0x30001);
    sim_.SetCanFloat(1, 4, 41.5f);  // humidity
    DetectorStatusLog* log = OpenLog(6, 3);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->GetBoardStatus(2), 1u);
    g_ticks += 120001;  // a second row
    Step();
    detector_->Close();
    delete detector_;
    detector_ = nullptr;
    // Opened again on the same day: rows appended, no second header.
    ASSERT_NE(OpenLog(6, 3), nullptr);
    detector_->Close();
    const std::string text = LogText();
    EXPECT_EQ(text.find("Number of ASICs on board 1;2\n"), 0u) << text;
    EXPECT_EQ(text.find("Number of ASICs on board 1", 1), std::string::npos);
    EXPECT_NE(text.find(";196609;"), std::string::npos);

    const std::string script =
            "import csv,sys\n"
            "rows=list(csv.reader(open(sys.argv[1],encoding='utf-8'),delimiter=';'))\n"
            "head=[r for r in rows if r and r[0]=='Time'][0]\n"
            "data=[r for r in rows if r and r[0][:2]=='20']\n"
            "assert len(data)==3, data\n"
            "assert head[1]=='Humidity [%]' and head[-2]=='B3 Status', head\n"
            "assert all(len(r)==len(head) for r in data), (len(head),[len(r) for r in data])\n"
            "assert all(float(r[1])==41.5 and r[head.index('B3 Status')]=='196609' for r in "
            "data)\n";
    const std::string scriptPath = (folder_ / "check.py").string();
    std::ofstream(scriptPath) << script;
    std::string logPath;
    for (const auto& e : std::filesystem::directory_iterator(folder_ / "vjtlog"))
        logPath = e.path().string();
    EXPECT_EQ(std::system(("/usr/bin/python3 " + scriptPath + " " + logPath).c_str()), 0);
}

}  // namespace
