// Line acquisition: end to end on the simulated board, and block handling through a detector
// that serves lines from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/DK01.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/detectors/testsupport/FakeDetector.h"
#include "IOBMachine/detectors/testsupport/LearnedCompensation.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/tests/MachineTestSupport.h"
#include "simulators/board/Tavo3Rig.h"

using testsupport::HasTraceContaining;

namespace {

size_t CountEvents(int code, int flags) {
    size_t n = 0;
    for (const auto& e : testsupport::Events())
        if (e.code == code && e.flags == flags) ++n;
    return n;
}

class TestBoard : public IOBTavo {};

// A detector of the USB family whose lines come from memory: every line holds the same raw
// values (MemoryDetector::values) and its index as line word.
using MemoryDetector = dettest::FakeDetector;

class LineAcquisitionTest : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ClearAll();
        MemoryDetector::Reset();
        MemoryDetector::valueWord = 0x04920000u;
        ASSERT_TRUE(rig_.Started());
        rig_.board().StartFreeRunning();
    }
    void TearDown() override {
        acquisition_.ReleaseBuffers();
        board_.CloseBoard();
        rig_.board().StopFreeRunning();
        RegisterDetectorClass(DetectorClass::QDDetector, nullptr);
        RegisterDetectorClass(DetectorClass::ZVDetectorZorvath, nullptr);
    }
    void Open(const std::string& ini) {
        testsupport::WriteBytes(dir_ / "machine.ini", testsupport::IniBytes(ini));
        config_ = std::make_unique<MachineConfig>(testsupport::SystemFolder(dir_));
        machinetest::RecordCableCompensation(rig_, *config_);
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        ASSERT_TRUE(acquisition_.Initialize(config_.get(), &board_, nullptr));
    }
    void XRays(bool on) {
        board_.MarkXRayOutputA(on);
        board_.RewriteIobA();
        // Lines already in the board's ring were taken before the switch.
        if (board_.IsAcquisitionRunning()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            Read(256);
            Read(256);
        }
    }
    // One block of `lines` lines (dual energy: P/2 values each in low and high).
    struct Block {
        std::vector<uint16_t> low, high;
        std::vector<uint32_t> words;
        uint64_t count = 0;
    };
    Block Read(uint64_t lines) {
        Block b;
        const size_t p = static_cast<size_t>(config_->GetPixelCount());
        b.low.assign(256 * p, 0xDEAD);
        b.high.assign(256 * p, 0xDEAD);
        b.words.assign(256, 0);
        // Lines come at the board's pace: wait until a block holds some.
        for (int i = 0; i < 500 && b.count == 0; ++i) {
            b.count = lines;
            EXPECT_TRUE(
                    acquisition_.ReadLines(b.low.data(), b.high.data(), b.count, b.words.data()));
        }
        return b;
    }
    // Dark field with X-rays off, bright field with X-rays on, then the new rows.
    void Normalize() {
        XRays(false);
        ASSERT_TRUE(acquisition_.GetOffsetValues());
        XRays(true);
        ASSERT_TRUE(acquisition_.GetFullScaleValues());
        ASSERT_TRUE(acquisition_.CalcNormalizationParameter());
    }
    // Reads blocks until a trace line holds `text` (at most a minute).
    bool ReadUntilTrace(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!HasTraceContaining(text) && std::chrono::steady_clock::now() < deadline) Read(256);
        return HasTraceContaining(text);
    }
    std::string NormalizeIni() {
        std::ifstream in(dir_ / "Normalize.ini", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    testsupport::ScratchFolder scratch_{"LineAcqTest"};
    std::filesystem::path dir_ = scratch_.Path();
    sim::Tavo3Rig rig_;
    std::unique_ptr<MachineConfig> config_;
    TestBoard board_;
    LineAcquisition acquisition_;
};

// Dual energy on one LIF port with two boards: 256 values, 128 pixel pairs; the first two
// pairs are ignored.
const char kDualIni[] = "[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
                        "[SensorSettings]\nIgnoreLeadingPixels=2\n[Normalization]\n"
                        "FullScaleDelaySec=0\n";

TEST_F(LineAcquisitionTest, NormalizesFromMeasuredDarkAndBrightFields) {
    Open(kDualIni);
    ASSERT_EQ(config_->GetPixelCount(), 256);

    // Without Normalize.ini: 65535 - raw; raw output shows the raw values themselves.
    XRays(false);
    acquisition_.SetRawOutput(true);
    const Block raw = Read(4);
    acquisition_.SetRawOutput(false);
    const Block dark = Read(4);
    ASSERT_GT(raw.count, 0u);
    ASSERT_GT(dark.count, 0u);
    for (int k = 0; k < 128; ++k) {
        EXPECT_EQ(dark.low[k], 65535 - raw.low[k]) << k;
        EXPECT_EQ(dark.high[k], 65535 - raw.high[k]) << k;
    }
    EXPECT_EQ(raw.low[0], 1000);  // the simulator's dark level of pixel 0

    // Dark field with X-rays off, bright field with X-rays on.
    ASSERT_TRUE(acquisition_.GetOffsetValues());
    EXPECT_FALSE(board_.IsAcquisitionRunning());
    XRays(true);
    ASSERT_TRUE(acquisition_.GetFullScaleValues());
    ASSERT_TRUE(acquisition_.CalcNormalizationParameter());
    EXPECT_EQ(acquisition_.GetCurrentRow(), 1);

    // Value 0 (pixel pair 0 low) is masked; value 4 reads dark 1000 + 148 and bright
    // 1148 + 40000 + 212: scale 65535 / 40212, offset truncated.
    const std::string ini = NormalizeIni();
    EXPECT_EQ(ini.rfind("[Normalize]\r\nOffset1=-65535.000000\r\n", 0), 0u) << ini.substr(0, 60);
    const double scale = 65535.0 / 40212.0;
    char expected[64];
    std::snprintf(expected, sizeof expected, "\r\nOffset5=%f\r\n", std::trunc(scale * 1148.0));
    EXPECT_NE(ini.find(expected), std::string::npos);
    std::snprintf(expected, sizeof expected, "\r\nScale5=%f\r\n", scale);
    EXPECT_NE(ini.find(expected), std::string::npos);
    EXPECT_NE(ini.find("\r\n\r\n[DarkField]\r\nDark1=1000.000000\r\n"), std::string::npos);
    EXPECT_NE(ini.find("\r\n\r\n[BrightField]\r\nBright1=41000.000000\r\n"), std::string::npos);

    // Empty belt reads near 0; masked pixels 0; X-rays off near 65535.
    const Block empty = Read(8);
    ASSERT_GT(empty.count, 0u);
    for (int k = 2; k < 128; ++k) {
        EXPECT_LE(empty.low[k], 2) << k;
        EXPECT_LE(empty.high[k], 2) << k;
    }
    XRays(false);
    const Block closed = Read(8);
    EXPECT_EQ(closed.low[0], 0);
    EXPECT_EQ(closed.high[1], 0);
    EXPECT_GE(closed.low[2], 65533);

    // A new initialisation reads the file back.
    LineAcquisition again;
    ASSERT_TRUE(again.Initialize(config_.get(), &board_, nullptr));
    for (int i = 0; i < 256; ++i) {
        // Six decimals in the file.
        EXPECT_NEAR(again.GetScaleRow(0)[i], acquisition_.GetScaleRow(1)[i], 1e-6) << i;
        EXPECT_DOUBLE_EQ(again.GetOffsetRow(0)[i], acquisition_.GetOffsetRow(1)[i]) << i;
        if (i >= 4) {  // masked pixels keep no dark reference of their own
            EXPECT_NEAR(again.GetDarkReference()[i], acquisition_.GetDarkReference()[i], 1e-6);
        }
    }
    again.ReleaseBuffers();
}

TEST_F(LineAcquisitionTest, AutomaticNormalizationFollowsBlindDiodeDrift) {
    Open(std::string(kDualIni) +
         "UseBlindDiodes=1\nFirstBlindDiode=0\nLastBlindDiode=3\nAutoNormalize=1\n"
         "ShowAutoNormalizationTimes=1\n");
    ASSERT_EQ(config_->GetLastBlindDiode(), 3);
    // Values 0..3 lie under a cover: dark whatever the X-rays do.
    rig_.board().SetCovered(0, 3);
    ASSERT_NO_FATAL_FAILURE(Normalize());
    const double dark4 = acquisition_.GetDarkReference()[4];
    const int row = acquisition_.GetCurrentRow();

    rig_.board().SetDrift(100);
    ASSERT_TRUE(ReadUntilTrace("AutoNormalization done."));
    EXPECT_TRUE(HasTraceContaining("End of AutoNormalizing ("));
    EXPECT_NE(acquisition_.GetCurrentRow(), row);
    EXPECT_NEAR(acquisition_.GetDarkReference()[4] - dark4, 100.0, 0.5);
    // The new row keeps the ignored pixels masked.
    const Block b = Read(4);
    EXPECT_EQ(b.low[0], 0);
}

// Pixel 0 lies in the skipped pixels, so the fresh normalization leaves its dark reference
// 0; the automatic normalization still knows that a normalization exists.
TEST_F(LineAcquisitionTest, AutomaticNormalizationAfterANormalizationSkippingPixel0) {
    Open(std::string(kDualIni) + "AutoNormalize=1\nShowAutoNormalizationTimes=1\n");
    ASSERT_EQ(acquisition_.GetUsableFirst(), 4);
    ASSERT_NO_FATAL_FAILURE(Normalize());
    ASSERT_EQ(acquisition_.GetDarkReference()[0], 0.0);
    const int row = acquisition_.GetCurrentRow();

    ASSERT_TRUE(ReadUntilTrace("End of AutoNormalizing ("));
    EXPECT_TRUE(HasTraceContaining(", ok=1)"));
    EXPECT_FALSE(HasTraceContaining(", ok=0)"));
    EXPECT_TRUE(HasTraceContaining("AutoNormalization done."));
    EXPECT_NE(acquisition_.GetCurrentRow(), row);
}

TEST_F(LineAcquisitionTest, BlocksOfOneTo256LinesAndReadErrors) {
    RegisterDetectorClass(DetectorClass::QDDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new MemoryDetector();
                          });
    MemoryDetector::values.assign(512, 0);
    for (int i = 0; i < 512; ++i) MemoryDetector::values[i] = static_cast<uint16_t>(i * 100);
    MemoryDetector::error = 0;
    Open("[Acquisition]\nLineType=9\n");
    ASSERT_EQ(config_->GetPixelCount(), 512);
    for (uint64_t lines : {1u, 7u, 255u, 256u, 300u}) {
        Block b = Read(lines);
        ASSERT_EQ(b.count, std::min<uint64_t>(lines, 256)) << lines;
        const size_t last = (b.count - 1) * 512;
        EXPECT_EQ(b.low[last + 3], 65535 - 300);
        if (b.count < 256) {
            EXPECT_EQ(b.low[b.count * 512], 0xDEAD);  // nothing past the block
        }
        EXPECT_EQ(b.words[b.count - 1], 0x04920000u | static_cast<uint32_t>(b.count - 1));
    }
    // The material-table measurement reads the values uninverted.
    acquisition_.SetMaterialMeasuring(true);
    EXPECT_EQ(Read(1).low[3], 300);
    acquisition_.SetMaterialMeasuring(false);

    testsupport::ClearAll();
    MemoryDetector::error = 30;
    Block b;
    b.low.assign(512 * 256, 0);
    b.words.assign(256, 0);
    b.count = 10;
    EXPECT_FALSE(acquisition_.ReadLines(b.low.data(), b.high.data(), b.count, b.words.data()));
    EXPECT_EQ(b.count, 0u);
    EXPECT_TRUE(HasTraceContaining("ReadBlockDMA returned error 30"));
    EXPECT_EQ(CountEvents(32, 6), 1u);
    MemoryDetector::error = 0;
}

// A detector of 512 pixels that all read 1000, and a Normalize.ini with offset 100 and the
// scale text `scale(n)` for pixel n (no key where it gives none).
class NormalizeIniTest : public LineAcquisitionTest {
protected:
    void Open(const std::function<std::optional<std::string>(int)>& scale,
              const std::string& firstLine = "") {
        RegisterDetectorClass(DetectorClass::QDDetector,
                              [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                  return new MemoryDetector();
                              });
        MemoryDetector::values.assign(512, 1000);
        MemoryDetector::error = 0;
        std::string file = "[Normalize]\r\n" + firstLine;
        for (int n = 1; n <= 512; ++n) file += "Offset" + std::to_string(n) + "=100.000000\r\n";
        for (int n = 1; n <= 512; ++n)
            if (const auto text = scale(n))
                file += "Scale" + std::to_string(n) + "=" + *text + "\r\n";
        testsupport::WriteBytes(dir_ / "Normalize.ini", file);
        LineAcquisitionTest::Open("[Acquisition]\nLineType=9\n");
    }
};

TEST_F(NormalizeIniTest, ScaleKeyMissingReadsAsWithoutTheFile) {
    Open([](int n) { return n == 7 ? std::nullopt : std::optional<std::string>("2.000000"); });
    const Block b = Read(1);
    EXPECT_EQ(b.low[0], 65535 - 1900);
    EXPECT_EQ(b.low[6], 65535 - 1000);  // pixel 7: scale 1, offset 0
    EXPECT_EQ(testsupport::CountTraceContaining("without Scale key"), 1u);
}

// nan, inf and hex are no decimal numbers: such a scale reads as a missing one, with one
// warning naming the first pixel and the file, never as a pixel that reads 0 for good.
TEST_F(NormalizeIniTest, NonDecimalValuesReadAsMissing) {
    const char* bad[] = {"nan", "inf", "-inf", "0x2", "infinity", "NAN", "1e999", ""};
    const int badCount = static_cast<int>(std::size(bad));
    Open([&](int n) {
        return std::optional<std::string>(n <= badCount ? bad[n - 1] : "2.000000");
    });
    const Block b = Read(1);
    for (int i = 0; i < badCount; ++i) EXPECT_EQ(b.low[i], 65535 - 1000) << bad[i];
    EXPECT_EQ(b.low[badCount], 65535 - 1900);
    const std::string path = testsupport::U8(testsupport::SystemFolder(dir_)) + "Normalize.ini";
    EXPECT_EQ(testsupport::CountTraceContaining("is no decimal number"), 1u);
    EXPECT_TRUE(HasTraceContaining("Scale1=nan (pixel 1) in " + path));
    EXPECT_EQ(testsupport::CountTraceContaining("without Scale key"), 0u);
}

// The warning names the pixel a refused key ends in; digits past int name none (0), and a
// key longer than a line is read in pieces, the last one before "=" being the key.
struct RefusedKey {
    std::string key;
    const char* pixel;
};

class NormalizeKeyTest : public NormalizeIniTest,
                         public ::testing::WithParamInterface<RefusedKey> {};

TEST_P(NormalizeKeyTest, RefusedKeysPixelNumberCannotOverflow) {
    Open([](int) { return std::optional<std::string>("2.000000"); }, GetParam().key + "=nan\r\n");
    EXPECT_EQ(testsupport::CountTraceContaining("is no decimal number"), 1u);
    EXPECT_EQ(testsupport::CountTraceContaining(GetParam().pixel), 1u) << GetParam().pixel;
    EXPECT_EQ(Read(1).low[0], 65535 - 1900);  // the valid keys still apply
}

INSTANTIATE_TEST_SUITE_P(
        Extremes, NormalizeKeyTest,
        ::testing::Values(RefusedKey{"Scale0", "(pixel 0)"}, RefusedKey{"Scale-1", "(pixel 1)"},
                          RefusedKey{"Scale2147483647", "(pixel 2147483647)"},
                          RefusedKey{"Scale2147483648", "(pixel 0)"},
                          RefusedKey{"Scale4294967295", "(pixel 0)"},
                          RefusedKey{"Scale" + std::string(400, '9'), "(pixel 0)"},
                          RefusedKey{"ScaleNaN", "(pixel 0)"}, RefusedKey{"", "(pixel 0)"},
                          // read in pieces of 1023 bytes: the key is the last 6 digits
                          RefusedKey{"Scale" + std::string(1 << 20, '7'), "(pixel 777777)"}));

// Only the keys the reader looks up (Offset, Scale, Dark and Bright of pixels 1 .. 512) are
// kept, so that a file of any number of other keys takes no more memory than a whole one;
// the others give one warning with their count, the valid keys still apply.
TEST_F(NormalizeIniTest, KeysThatNameNoPixelAreNotKept) {
    const std::string huge(1 << 20, '7');
    const struct {
        std::string lines;
        int skipped;
    } cases[] = {
            {"Scale0=2\r\n", 1},
            {"Scale-1=2\r\n", 1},
            {"Scale513=2\r\n", 1},
            {"Scale2147483647=2\r\n", 1},
            {"Scale4294967295=2\r\n", 1},
            {"ScaleNaN=2\r\n", 1},
            {"Scale01=2\r\n", 1},
            {"=2\r\n", 1},
            {"Scale" + huge + "=2\r\n", 1},  // the last piece of the long line is the key
            {"Other=" + huge + "\r\n", 1},
            {"Offset512=100\r\nDark1=5\r\nBright512=3000\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.substr(0, 24));
        testsupport::ClearAll();
        Open([](int) { return std::optional<std::string>("2.000000"); }, c.lines);
        EXPECT_EQ(testsupport::CountTraceContaining("name no pixel 1 to 512"), size_t(c.skipped));
        EXPECT_EQ(Read(1).low[0], 65535 - 1900);
        acquisition_.ReleaseBuffers();
        board_.CloseBoard();
    }
    // A million keys of no pixel: one line that counts them.
    std::string many;
    for (int k = 0; k < 1000000; ++k) many += "K" + std::to_string(k) + "=1\n";
    testsupport::ClearAll();
    Open([](int) { return std::optional<std::string>("2.000000"); }, many);
    EXPECT_TRUE(HasTraceContaining("1000000 key(s) in"));
    EXPECT_EQ(Read(1).low[0], 65535 - 1900);
}

// The edge counts IgnoreLeadingPixels and IgnoreTrailingPixels (registered up to 2147483647)
// are summed and doubled for dual energy without wrapping; any of them opens the acquisition.
TEST_F(LineAcquisitionTest, EdgeCountsOfAnySizeDoNotWrapTheUsableRange) {
    const std::string huge(1 << 20, '9');
    for (const std::string value : {"0", "-1", "2147483647", "4294967295", "NaN", "", huge.c_str()}) {
        SCOPED_TRACE(value.substr(0, 12));
        Open("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
             "[SensorSettings]\nIgnoreLeadingPixels=" + value + "\nIgnoreTrailingPixels=" + value +
             "\n");
        EXPECT_EQ(Read(1).count, 1u);
        acquisition_.ReleaseBuffers();
        board_.CloseBoard();
    }
}

TEST_F(LineAcquisitionTest, MeasuringWithoutBoardLineTimeFailsWithAnErrorLine) {
    // An invalid LIF clock leaves the board's line time unset.
    Open("[Acquisition]\nLineType=3\n[LIFSettings]\nLIFClockFrequency=10\n");
    ASSERT_EQ(board_.GetCalculatedLineTime(), 0.0);
    EXPECT_FALSE(acquisition_.GetOffsetValues());
    EXPECT_FALSE(acquisition_.GetFullScaleValues());
    EXPECT_TRUE(HasTraceContaining("GetOffsetValues: board line time is 0.0 us, cannot measure!"));
    EXPECT_FALSE(board_.IsAcquisitionRunning());
}

// Dual energy, 2048 pixel pairs from a detector serving memory (lines that differ, in turn),
// on a machine whose detector compensation is configured; a Normalize.ini whose rows send
// values below 0 and past 65535. A block of 40 lines is shared with the helper threads.
class CompensatedLineTest : public LineAcquisitionTest {
protected:
    static constexpr int kValues = 4096;
    static constexpr int kLines = 7;   // distinct lines the detector serves
    static constexpr int kBlock = 40;  // lines read at once
    const std::string ini_ = "[Acquisition]\nLineType=66\n[MachineIdentification]\nMachineType=11\n"
                             "[DetectorCompensation]\nEnabled=1\n";

    void SetUp() override {
        LineAcquisitionTest::SetUp();
        RegisterDetectorClass(DetectorClass::ZVDetectorZorvath,
                              [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                  return new MemoryDetector();
                              });
        MemoryDetector::error = 0;
        MemoryDetector::values.resize(size_t(kLines) * kValues);
        for (int i = 0; i < kLines * kValues; ++i)
            MemoryDetector::values[static_cast<size_t>(i)] =
                    static_cast<uint16_t>((i * 7919 + (i & 1) * 20000) % 65536);
        std::string file = "[Normalize]\r\n";
        for (int n = 1; n <= kValues; ++n)
            file += "Offset" + std::to_string(n) + "=" +
                    std::to_string(n % 5 == 0 ? -65535 : n % 3000) + ".000000\r\n";
        for (int n = 1; n <= kValues; ++n)
            file += "Scale" + std::to_string(n) + "=" + std::to_string(0.5 + (n % 41) / 16.0) +
                    "\r\n";
        testsupport::WriteBytes(dir_ / "Normalize.ini", file);
    }
    static uint16_t Out(double v, bool invert) {
        if (invert) v = 65535.0 - v;
        if (!(v > 0.0)) return 0;
        return v >= 65535.0 ? 65535 : static_cast<uint16_t>(v);
    }
    // Normalized value i of line l of a block, as the current row gives it.
    double Normalized(int l, int i) const {
        const int r = acquisition_.GetCurrentRow();
        return MemoryDetector::values[size_t(l % kLines) * kValues + size_t(i)] *
                       acquisition_.GetScaleRow(r)[i] -
               acquisition_.GetOffsetRow(r)[i];
    }
    // The table learned for this machine, and the compensation on.
    void OpenCompensated(detcomp::Coefficients& c) {
        std::wstring name;
        {
            testsupport::WriteBytes(dir_ / "machine.ini", testsupport::IniBytes(ini_));
            MachineConfig config(testsupport::SystemFolder(dir_));
            name = config.GetCompensationTableName();
        }
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(DK01::Instance() && DK01::Instance()->IsLoaded()) << "DK01 beside the program";
        ASSERT_TRUE(learned_.Learn(name));
        ASSERT_TRUE(learned_.Read(c));
        Open(ini_);
        ASSERT_TRUE(acquisition_.IsCompensationActive());
    }
    // Pair k of line l compensated value by value; the ratio index through `ratio`.
    std::pair<double, double> Compensated(const detcomp::Coefficients& c, int l, int k,
                                          int* ratio = nullptr) const {
        const double lo = Normalized(l, 2 * k), hi = Normalized(l, 2 * k + 1);
        const int a =
                lo >= 0.0 && lo < hi && hi < 65535.0 ? static_cast<int>(lo * 255.0 / hi) : 255;
        if (ratio) *ratio = a;
        return {lo + c.lowPosition[k] * (c.lowSlope[a] * lo + c.lowOffset[a]),
                hi + c.highPosition[k] * (c.highSlope[a] * hi + c.highOffset[a])};
    }

    // Random raw values on the detector, the seed given.
    static void RandomValues(unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<int> value(0, 65535);
        for (uint16_t& v : MemoryDetector::values) v = static_cast<uint16_t>(value(random));
    }
    // Every pair of the block's lines as the formula gives it; `what` names the case.
    void ExpectFormula(const detcomp::Coefficients& c, const Block& b, bool invert,
                       const std::string& what) const {
        for (int l = 0; l < int(b.count); ++l) {
            for (int k = 0; k < kValues / 2; ++k) {
                const auto [w, h] = Compensated(c, l, k);
                const size_t at = size_t(2048) * size_t(l) + size_t(k);
                ASSERT_EQ(b.low[at], Out(w, invert)) << what << " " << l << " " << k;
                ASSERT_EQ(b.high[at], Out(h, invert)) << what << " " << l << " " << k;
            }
        }
    }

    detcomp::LearnedCompensation learned_;
};

TEST_F(CompensatedLineTest, NormalizedLineEqualsTheArithmeticValueByValue) {
    Open(ini_);  // no compensation table beside the program: compensation off
    ASSERT_EQ(config_->GetPixelCount(), kValues);
    ASSERT_FALSE(acquisition_.IsCompensationActive());
    for (bool invert : {true, false}) {
        acquisition_.SetMaterialMeasuring(!invert);
        const Block b = Read(kBlock);
        ASSERT_EQ(b.count, uint64_t(kBlock));
        for (int l = 0; l < kBlock; ++l) {
            for (int k = 0; k < kValues / 2; ++k) {
                ASSERT_EQ(b.low[2048 * l + k], Out(Normalized(l, 2 * k), invert)) << l << " " << k;
                ASSERT_EQ(b.high[2048 * l + k], Out(Normalized(l, 2 * k + 1), invert))
                        << l << " " << k;
            }
        }
    }
}

TEST_F(CompensatedLineTest, CompensatedLineEqualsTheFormulaOfTheLearnedTable) {
    std::wstring name;
    {
        testsupport::WriteBytes(dir_ / "machine.ini", testsupport::IniBytes(ini_));
        MachineConfig config(testsupport::SystemFolder(dir_));
        name = config.GetCompensationTableName();
    }
    ASSERT_FALSE(name.empty());
    detcomp::LearnedCompensation learned;
    ASSERT_TRUE(DK01::Instance() && DK01::Instance()->IsLoaded()) << "DK01 beside the program";
    ASSERT_TRUE(learned.Learn(name));
    detcomp::Coefficients c;
    ASSERT_TRUE(learned.Read(c));
    Open(ini_);
    ASSERT_TRUE(acquisition_.IsCompensationActive());

    for (bool invert : {true, false}) {
        acquisition_.SetMaterialMeasuring(!invert);
        const Block b = Read(kBlock);
        ASSERT_EQ(b.count, uint64_t(kBlock));
        int changed = 0;
        std::set<int> ratios;
        for (int l = 0; l < kBlock; ++l) {
            for (int k = 0; k < kValues / 2; ++k) {
                const double lo = Normalized(l, 2 * k), hi = Normalized(l, 2 * k + 1);
                const int a = lo >= 0.0 && lo < hi && hi < 65535.0
                                      ? static_cast<int>(lo * 255.0 / hi)
                                      : 255;
                ratios.insert(a);
                const double h = hi + c.highPosition[k] * (c.highSlope[a] * hi + c.highOffset[a]);
                const double w = lo + c.lowPosition[k] * (c.lowSlope[a] * lo + c.lowOffset[a]);
                const size_t at = size_t(2048) * size_t(l) + size_t(k);
                ASSERT_EQ(b.low[at], Out(w, invert)) << l << " " << k;
                ASSERT_EQ(b.high[at], Out(h, invert)) << l << " " << k;
                changed += b.low[at] != Out(lo, invert) || b.high[at] != Out(hi, invert);
            }
        }
        EXPECT_GT(changed, 1000 * kBlock);
        EXPECT_GT(ratios.size(), 100u);
    }
    // A diagnostic acquisition reads the values uninverted and uncompensated.
    acquisition_.SetMaterialMeasuring(false);
    acquisition_.SetRawOutput(true);
    const Block raw = Read(1);
    for (int k = 0; k < kValues / 2; ++k) {
        ASSERT_EQ(raw.low[k], Out(Normalized(0, 2 * k), false)) << k;
        ASSERT_EQ(raw.high[k], Out(Normalized(0, 2 * k + 1), false)) << k;
    }
}

// Random raw values, blocks of many sizes one after the other: the helper threads that
// share a block (and wake late for it) must leave every pair as the formula gives it.
TEST_F(CompensatedLineTest, RandomLinesBlockAfterBlockEqualTheFormula) {
    RandomValues(20261218);
    detcomp::Coefficients c;
    ASSERT_NO_FATAL_FAILURE(OpenCompensated(c));
    const uint64_t sizes[] = {16, 17, 40, 256, 23, 100, 16, 255};
    for (int round = 0; round < 3; ++round) {
        for (const uint64_t lines : sizes) {
            const Block b = Read(lines);
            ASSERT_EQ(b.count, lines);
            ASSERT_NO_FATAL_FAILURE(ExpectFormula(c, b, true, std::to_string(lines)));
        }
    }
}

// Each vector width the processor offers (and the portable loop), inverted and not: the
// same values as the formula, a block shared with the helper threads.
TEST_F(CompensatedLineTest, EveryVectorWidthGivesTheFormula) {
    RandomValues(20261219);
    detcomp::Coefficients c;
    ASSERT_NO_FATAL_FAILURE(OpenCompensated(c));
    struct Restore {
        ~Restore() { VectorBitsLimit() = 512; }
    } restore;
    for (const int bits : {512, 256, 0}) {
        VectorBitsLimit() = bits;
        for (const bool invert : {true, false}) {
            acquisition_.SetMaterialMeasuring(!invert);
            const Block b = Read(17);
            ASSERT_EQ(b.count, 17u);
            ASSERT_NO_FATAL_FAILURE(ExpectFormula(c, b, invert, std::to_string(bits)));
        }
    }
}

// Pairs whose quotient low * 255 / high lies on, just below or just above a whole number
// (the doubles nearest to k * high / 255 for every k and highs from 1e-300 to just below
// 65535), low 0, low = high, high 65535, and random pairs: every vector width picks the row
// of the truncated double division. The raw values are all 1, so that the rows of
// Normalize.ini are the normalized pairs themselves.
TEST_F(CompensatedLineTest, RatiosAroundWholeNumbersPickTheRowOfTheDivisionAtEveryWidth) {
    detcomp::Coefficients c;
    ASSERT_NO_FATAL_FAILURE(OpenCompensated(c));
    std::vector<std::pair<double, double>> cases;
    const double highs[] = {1e-300,     0x1p-70,  1.0,     2.5,
                            10.0 / 3.0, 97.3,     255.0,   1000.0 + 1.0 / 7.0,
                            4099.75,    33333.33, 65534.5, std::nextafter(65535.0, 0.0)};
    for (const double hi : highs) {
        for (int k = 0; k <= 255; ++k) {
            double lo = k * hi / 255.0;
            for (int i = 0; i < 3; ++i) lo = std::nextafter(lo, 0.0);
            for (int i = 0; i < 7; ++i, lo = std::nextafter(lo, 1e9)) cases.push_back({lo, hi});
        }
        cases.push_back({0.0, hi});
        cases.push_back({hi, hi});
        cases.push_back({std::nextafter(hi, 0.0), hi});
    }
    cases.push_back({100.0, 65535.0});
    cases.push_back({std::nextafter(65535.0, 0.0), 65535.0});
    std::mt19937 random(20261229);
    std::uniform_real_distribution<double> value(0.0, 65535.0);
    while (cases.size() % 2048) cases.push_back({value(random), value(random)});

    MemoryDetector::values.assign(MemoryDetector::values.size(), 1);
    struct Restore {
        ~Restore() { VectorBitsLimit() = 512; }
    } restore;
    std::set<int> belowWhole, onWhole;  // rows picked by quotients just below / on k
    for (size_t first = 0; first < cases.size(); first += 2048) {
        std::string file = "[Normalize]\r\n";
        char line[160];
        for (int k = 0; k < 2048; ++k) {
            const auto [lo, hi] = cases[first + size_t(k)];
            std::snprintf(line, sizeof line,
                          "Offset%d=0\r\nScale%d=%.17g\r\nOffset%d=0\r\n"
                          "Scale%d=%.17g\r\n",
                          2 * k + 1, 2 * k + 1, lo, 2 * k + 2, 2 * k + 2, hi);
            file += line;
        }
        testsupport::WriteBytes(dir_ / "Normalize.ini", file);
        acquisition_.ReadNormalizeIni();
        for (int k = 0; k < 2048; ++k) {
            ASSERT_EQ(Normalized(0, 2 * k), cases[first + size_t(k)].first) << k;
            ASSERT_EQ(Normalized(0, 2 * k + 1), cases[first + size_t(k)].second) << k;
            int a = 0;
            Compensated(c, 0, k, &a);
            const double q = Normalized(0, 2 * k) * 255.0 / Normalized(0, 2 * k + 1);
            if (a < 255 && q == double(a)) onWhole.insert(a);
            if (a < 254 && q > a + 1 - 1e-12) belowWhole.insert(a);
        }
        for (const int bits : {512, 256, 0}) {
            VectorBitsLimit() = bits;
            for (const bool invert : {true, false}) {
                acquisition_.SetMaterialMeasuring(!invert);
                const Block b = Read(1);
                ASSERT_EQ(b.count, 1u);
                ASSERT_NO_FATAL_FAILURE(ExpectFormula(
                        c, b, invert, std::to_string(first) + " " + std::to_string(bits)));
            }
        }
    }
    // The cases reach both sides of most whole numbers.
    EXPECT_GT(onWhole.size(), 200u);
    EXPECT_GT(belowWhole.size(), 200u);
}

TEST(BeltSpeedGate, HysteresisBetweenOuterAndInnerLimits) {
    testsupport::ClearAll();
    testsupport::ScratchFolder scratch("BeltGate");
    const std::filesystem::path dir = scratch.Path();
    testsupport::WriteBytes(dir / "machine.ini",
                            testsupport::IniBytes("[Acquisition]\nLineType=48\n"));
    MachineConfig config(testsupport::SystemFolder(dir));
    BeltSpeedGate gate;
    struct Step {
        double speed;
        bool pass;
    };
    // Defaults: outer 95 / 4400, inner 100 / 4180.
    const Step steps[] = {{2000, true}, {96, true},   {94, false},   {98, false},   {100, false},
                          {101, true},  {4300, true}, {4401, false}, {4180, false}, {4179, true}};
    for (const Step& s : steps) EXPECT_EQ(gate.Pass(s.speed, config), s.pass) << s.speed;
    EXPECT_EQ(CountEvents(188, 2), 1u);
    EXPECT_EQ(CountEvents(298, 2), 1u);
    EXPECT_EQ(CountEvents(188, 1), 2u);
}

}  // namespace

namespace {

// The table file as numpy reads it: count, first and last entry, all within 0..65535.
std::string NumpySummary(const std::filesystem::path& file) {
    const std::string command =
            "/usr/bin/python3 -c \"import numpy as n; t = n.fromfile('" + file.string() +
            "', dtype='<f8'); print(len(t), round(t[0], 2), round(t[-1], 2), t.min() >= 0, "
            "t.max() <= 65535)\" 2>&1";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

std::vector<double> TableOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<double> t(4096);
    in.read(reinterpret_cast<char*>(t.data()), 4096 * sizeof(double));
    return in ? t : std::vector<double>{};
}

TEST_F(LineAcquisitionTest, MaterialTablesAreMeasuredWrittenWholeAndReloaded) {
    DK01* dk01 = DK01::Instance();
    if (!dk01 || !dk01->IsLoaded()) GTEST_SKIP() << "DK01 is not built beside this test program";
    Open(kDualIni);
    XRays(true);
    ASSERT_TRUE(acquisition_.GetAcrylValues());
    EXPECT_FALSE(acquisition_.IsMaterialMeasuring());
    EXPECT_FALSE(board_.IsAcquisitionRunning());
    EXPECT_EQ(std::filesystem::file_size(dir_ / "Acryl.lut"), 32768u);
    EXPECT_EQ(NumpySummary(dir_ / "Acryl.lut"), "4096 0.0 65535.0 True True\n");
    // The library took the new table.
    const std::vector<double> acryl = TableOf(dir_ / "Acryl.lut");
    ASSERT_EQ(acryl.size(), 4096u);
    for (int b : {0, 1000, 2500, 4095}) EXPECT_DOUBLE_EQ(dk01->GetAcrylEntry(b), acryl[size_t(b)]);
    // The output is inverted again.
    acquisition_.SetRawOutput(true);
    const Block raw = Read(1);
    acquisition_.SetRawOutput(false);
    EXPECT_EQ(Read(1).low[10], 65535 - raw.low[10]);

    // A stop request ends the measurement; a table that cannot take the old file's place is
    // no table: both false, the old file kept, the output inverted again.
    acquisition_.RequestStop();
    EXPECT_FALSE(acquisition_.GetAcrylValues());
    acquisition_.ClearStopRequest();
    EXPECT_FALSE(acquisition_.IsMaterialMeasuring());
    EXPECT_EQ(TableOf(dir_ / "Acryl.lut"), acryl);
    std::filesystem::create_directory(dir_ / "Fe.lut");
    EXPECT_FALSE(acquisition_.GetFEValues());
    EXPECT_TRUE(HasTraceContaining("ERROR: ScopeWnd: Could not open Fe.lut file!"));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "Fe.lut"));
    EXPECT_FALSE(acquisition_.IsMaterialMeasuring());
    EXPECT_FALSE(board_.IsAcquisitionRunning());
}

}  // namespace

namespace {

// Lines from memory do not depend on the gain: every level measures the same, and mode 3
// gives every pixel the lowest of equal levels.
TEST_F(LineAcquisitionTest, AutomaticGainMeasuresEveryLevelAndStoresTheChoice) {
    RegisterDetectorClass(DetectorClass::QDDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new MemoryDetector();
                          });
    MemoryDetector::values.assign(512, 0);
    for (int i = 0; i < 512; ++i) MemoryDetector::values[size_t(i)] = uint16_t(100 + i * 50);
    Open("[Acquisition]\nLineType=9\n");
    config_->SetPixelGain(7, 5);
    ASSERT_TRUE(acquisition_.CalcPirelle4AutoGain(3));
    for (int g = 0; g < 8; ++g)
        EXPECT_TRUE(HasTraceContaining("CalcPirelle4AutoGain: getting samples for gain " +
                                       std::to_string(g)));
    EXPECT_TRUE(HasTraceContaining("CalcAutoGain successful!"));
    for (int i = 0; i < config_->GetPixelCount(); ++i) EXPECT_EQ(config_->GetPixelGain(i), 0) << i;
    EXPECT_FALSE(board_.IsAcquisitionRunning());

    // Nothing positive at gain 0: an error line, the stored levels stay.
    MemoryDetector::values.assign(512, 0);
    config_->SetPixelGain(7, 5);
    testsupport::ClearTrace();
    EXPECT_FALSE(acquisition_.CalcPirelle4AutoGain(1));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: CalcPirelle4AutoGain: No pixel gives a positive value at gain 0!"));
    EXPECT_EQ(config_->GetPixelGain(7), 5);
}

}  // namespace

namespace {

// Dual-energy compensation learning on the simulated board as the machine runs it without a
// calibration shutter: values uninverted, X-rays on, the body's transmission putting every
// pair inside the library's aluminium windows; the learned table goes to the bin folder of
// a scratch installation.
class CompensationLearningTest : public LineAcquisitionTest {
protected:
    void SetUp() override {
        LineAcquisitionTest::SetUp();
        // A pass is 1000 reads: let few of them wait for lines (a read that finds none sleeps
        // 10 ms).
        rig_.board().SetFreeRunningPeriodNs(50000.0, 20);
    }
    void OpenLearning() {
        const std::string ini = std::string(kDualIni) + "[MachineIdentification]\nMachineType=11\n"
                                                        "[DetectorCompensation]\nEnabled=1\n";
        testsupport::WriteBytes(dir_ / "machine.ini", testsupport::IniBytes(ini));
        std::wstring name;
        {
            MachineConfig config(testsupport::SystemFolder(dir_));
            name = config.GetCompensationTableName();
        }
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(tables_.WriteMachineTables(name));
        Open(ini);
        ASSERT_TRUE(config_->IsDetectorCompensationEnabled());
        acquisition_.SetMaterialMeasuring(true);
        XRays(true);
        // Pixels read 24920 to 27510: inside both windows.
        rig_.board().SetTransmission(0.598);
    }
    // The values event 151 was raised with, in order.
    static std::vector<int> Progress() {
        std::vector<int> values;
        for (const auto& e : testsupport::Events())
            if (e.code == 151 && e.flags == 0x22) values.push_back(e.value);
        return values;
    }
    std::filesystem::path Learned() const { return tables_.LearnedTable(); }

    detcomp::LearnedCompensation tables_;
};

TEST_F(CompensationLearningTest, Event151ShowsTheProgressAndItsCancelEndsTheLearning) {
    DK01* dk01 = DK01::Instance();
    if (!dk01 || !dk01->IsLoaded()) GTEST_SKIP() << "DK01 is not built beside this test program";
    ASSERT_NO_FATAL_FAILURE(OpenLearning());
    // Values 0-127 under a cover read dark, outside the windows: of the 126 usable pairs
    // (two leading ones ignored) the 64 uncovered ones fill in the first pass.
    rig_.board().SetCovered(0, 127);
    std::atomic<int> result{-1};
    std::thread learner([&] { result = acquisition_.DetectorCompensationLearn() ? 1 : 0; });
    // The operator cancels once the message shows progress.
    bool cancelled = false;
    testsupport::WaitUntil(
            [&] {
                for (const auto& e : testsupport::Events()) {
                    if (e.code == 151 && e.flags == 0x22 && e.value > 0 && !cancelled) {
                        EXPECT_EQ(e.context, &acquisition_);
                        EXPECT_NE(e.first, nullptr);
                        if (e.first) e.first(e.context);
                        cancelled = true;
                    }
                }
                return cancelled || result >= 0;
            },
            std::chrono::seconds(60), std::chrono::milliseconds(5));
    learner.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(result, 0);
    const std::vector<int> shown = Progress();
    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0], 0);
    for (size_t i = 1; i < shown.size(); ++i) EXPECT_EQ(shown[i], 50) << i;  // 64 / 126
    EXPECT_EQ(CountEvents(151, EVENT_CLEAR), 1u);
    EXPECT_TRUE(HasTraceContaining("Detector Compensation canceled!"));
    EXPECT_FALSE(board_.IsAcquisitionRunning());
    EXPECT_FALSE(std::filesystem::exists(Learned()));

    // Uncovered, one pass fills every position: the table is learned.
    testsupport::ClearAll();
    acquisition_.ClearStopRequest();
    rig_.board().SetCovered(0, -1);
    EXPECT_TRUE(acquisition_.DetectorCompensationLearn());
    EXPECT_EQ(Progress(), std::vector<int>{0});
    EXPECT_EQ(CountEvents(151, EVENT_CLEAR), 1u);
    EXPECT_FALSE(board_.IsAcquisitionRunning());
    ASSERT_TRUE(std::filesystem::exists(Learned()));
    EXPECT_EQ(std::filesystem::file_size(Learned()), 41992u);
}

}  // namespace
