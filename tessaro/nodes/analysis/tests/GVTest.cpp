// The chemical-lean calculators: their selection from the machine configuration, the
// calculations against an independent numpy computation, and the daily results log.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/time/Time.h"
#include "tessaro/core/config/testsupport/ConfigTestSupport.h"
#include "tessaro/nodes/analysis/GV.h"
#include "tessaro/nodes/analysis/GV5.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"

namespace {

// The reference script is found relative to this root. TESSARO_SOURCE_DIR wins when it is set;
// otherwise four steps up from the folder of this source lead through analysis, nodes and tessaro
// to the root. A relative __FILE__ makes that fallback depend on the working directory.
std::filesystem::path SourceDir() {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    if (root) return root;
    // tessaro/nodes/analysis/tests/GVTest.cpp
    return std::filesystem::path(__FILE__).parent_path() / "../../../..";
}

// Two layers of one image.
struct DualImage {
    // Both layers hold width * lines values, line after line, so the pixel at column c of line l
    // is element l * width + c in each. Neither Set nor Fill checks its bounds.
    int width = 0, lines = 0;
    std::vector<uint16_t> lo, hi;
    DualImage(int w, int h, uint16_t low = 0, uint16_t high = 0)
        : width(w), lines(h), lo(size_t(w) * h, low), hi(size_t(w) * h, high) {}
    void Set(int c, int l, uint16_t low, uint16_t high) {
        lo[size_t(l) * width + c] = low;
        hi[size_t(l) * width + c] = high;
    }
    // Pixels of the given absorbance ratio with low-energy values spread over [from, to].
    void Fill(int c0, int c1, int l0, int l1, double ratio, uint16_t from, uint16_t to) {
        // Both ranges include their ends. k counts the filled pixels and steps the low value by
        // 37, wrapping inside [from, to]: from 40000 to 41000 it gives 40000, 40037 and so on to
        // 40999 at k = 27, then 40035. The low values are thus spread without a random generator,
        // and the same call always gives the same pixels.
        int k = 0;
        for (int l = l0; l <= l1; ++l)
            for (int c = c0; c <= c1; ++c, ++k) {
                const uint16_t low = uint16_t(from + (k * 37) % (to - from + 1));
                // The high value is solved backwards from the absorbance ln(65535 / (65535 -
                // value)). For low 40000 and ratio 1.25 the low absorbance is about 0.9425, the
                // high one about 0.7540, and the high value becomes 34703. Rounding to whole
                // counts means that the ratio is met closely, not exactly.
                const double alo = std::log(65535.0 / (65535.0 - low));
                Set(c, l, low, uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-alo / ratio))));
            }
    }
};

// The request points into the image's vectors and copies nothing, so the image must outlive every
// call that uses the request. The region is the whole image; tests that want a smaller one
// overwrite the column and line fields but leave Width, which remains the stride from line to
// line.
CLRequest Request(const DualImage& image, const std::string& folder = {}) {
    CLRequest q;
    q.LowLayer = image.lo.data();
    q.HighLayer = image.hi.data();
    q.Width = image.width;
    q.ColumnCount = image.width;
    q.LineCount = image.lines;
    std::snprintf(q.LogFolder, sizeof q.LogFolder, "%s", folder.c_str());
    return q;
}

// The fields run year, month, day of week, day, hour, minute, second, millisecond, so the 14 after
// the 0 is the day. The log's file name and the time in its lines come from this value, and a test
// moves to another day by assigning a new one.
SYSTEMTIME g_clock{2026, 3, 0, 14, 10, 20, 30, 0};
void TestClock(SYSTEMTIME& now) { now = g_clock; }

// The calculator, its clock and the machine belong to the process and not to the test object, so
// the fixture has to reset them around each test. A test describes a machine with Machine(),
// builds a request on a DualImage and calls GV's static functions.
class GVTest : public cfgtest::ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        // Releasing first keeps a calculator chosen by an earlier test from being reused. The
        // clock value is assigned again because a test may have moved it to the next day, and the
        // captured trace lines are cleared because several tests count them.
        GV::Release();
        GV::SetClock(TestClock);
        g_clock = {2026, 3, 0, 14, 10, 20, 30, 0};
        testsupport::ClearAll();
    }
    void TearDown() override {
        GV::Release();
        GV::SetClock(nullptr);
        DeleteMachine();
        ConfigFolderTest::TearDown();
    }
    // A machine of the type and detector; LineType 2 with `boards` boards of 64 diodes.
    void Machine(int type, int line, bool dual = true, int boards = 8) {
        // The machine is global, so the old one goes before the new settings are written and read.
        // The default of 8 boards gives 8 * 64 = 512 diodes, which is why the calibration tests
        // use images 512 columns wide. The ASSERT at the end returns from this helper only, not
        // from the test that called it.
        DeleteMachine();
        Write("machine.ini",
              "[MachineIdentification]\nMachineType=" + std::to_string(type) +
                      "\n[Acquisition]\nLineType=" + std::to_string(line) +
                      "\n[KLDetector]\nIsDualEnergy=" + (dual ? "1" : "0") +
                      "\n[LifBoard]\nL1=1\n[L1]\nNumBoardsOnLIF=" + std::to_string(boards) + "\n");
        CreateMachine(Folder());
        ASSERT_NE(GetMachine(), nullptr);
    }
    std::string LogFolder() const { return (dir_ / "logs").string(); }
    std::filesystem::path LogFile(const char* name = "14-03-2026_results_log.txt") const {
        return dir_ / "logs" / name;
    }
    std::vector<std::string> LogLines() const {
        // A log file that does not exist gives an empty list, just like an empty file. A test that
        // must tell the two apart also has to check that the file exists.
        std::vector<std::string> lines;
        std::ifstream in(LogFile());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The comma-separated fields of a summary line (without the empty one after the last comma).
    static std::vector<std::string> Fields(const std::string& line) {
        // getline yields nothing after a final comma, so the counts expected here are one lower
        // than those of a csv reader: 86 fields here are 87 there.
        std::vector<std::string> out;
        std::stringstream in(line);
        for (std::string f; std::getline(in, f, ',');) out.push_back(f);
        return out;
    }
    // Runs the process's calculation with a results log of level 2 and returns its fields.
    std::vector<std::string> RunLogged(CLRequest q, CLResult* out = nullptr) {
        // The folder is emptied first, so that lines[0] belongs to this run and not to the one
        // before. The request is taken by value, which keeps the log settings out of the caller's
        // copy. If nothing was logged the result is empty, so callers assert the field count
        // before they index.
        std::filesystem::remove_all(dir_ / "logs");
        std::filesystem::create_directories(dir_ / "logs");
        std::snprintf(q.LogFolder, sizeof q.LogFolder, "%s", LogFolder().c_str());
        q.LogFormat = 2;
        CLResult r;
        GV::CalculateCL(&q, &r);
        if (out) *out = r;
        const auto lines = LogLines();
        return lines.empty() ? std::vector<std::string>{} : Fields(lines[0]);
    }
};

TEST_F(GVTest, SelectsTheCalculatorOfTheModelAndDetector) {
    // A null name means that no calculator may be selected. The type alone does not decide: type
    // 19 gives three different calculators for line types 2, 39 and 100, while type 13 has one for
    // line type 2 and none for 39.
    struct Case {
        int type, line;
        bool dual;
        const char* name;
    } cases[] = {
            {20, 2, true, "GV5_default"}, {19, 2, true, "GV5P_DK16"}, {19, 39, true, "GV5P_KL16"},
            {19, 100, true, "GV5P_KL12"}, {20, 100, false, nullptr},  {13, 39, true, nullptr},
            {27, 2, true, "GV5S_DK16"},   {13, 2, true, "GV7"},       {15, 2, true, "GV7"},
            {26, 39, true, "GV5W_KL16"},  {14, 2, true, nullptr},     {0, 2, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.line));
        // Forgetting the last choice makes each row a selection of its own. Without it a row could
        // pass or fail on what the previous row left selected.
        GV::Release();
        Machine(c.type, c.line, c.dual);
        GV* calculator = GV::SelectCalculator();
        if (c.name) {
            ASSERT_NE(calculator, nullptr);
            EXPECT_STREQ(calculator->Name(), c.name);
        } else {
            EXPECT_EQ(calculator, nullptr);
        }
    }
}

TEST_F(GVTest, ReselectsOnlyWhenTheConfigurationChanges) {
    // Here GV::Release is deliberately not called between the machines, because the subject is how
    // the selection kept from the previous call reacts to a changed configuration.
    Machine(19, 39);
    EXPECT_STREQ(GV::SelectCalculator()->Name(), "GV5P_KL16");
    Machine(19, 100);
    EXPECT_STREQ(GV::SelectCalculator()->Name(), "GV5P_KL12");
    Machine(0, 100);  // a machine type of 0 alone never changes the calculator
    EXPECT_STREQ(GV::SelectCalculator()->Name(), "GV5P_KL12");
    Machine(0, 2);
    EXPECT_EQ(GV::SelectCalculator(), nullptr);  // the new LineType selects with MachineType 0
}

TEST_F(GVTest, WithoutCalculatorEveryCallLogsAndReportsNoMeasurement) {
    DualImage image(4, 4, 20000, 15000);
    Machine(20, 100, /*dual=*/false);
    CLRequest q = Request(image);
    CLResult r;
    r.CL = 55.0;
    r.Weight = 2.5;  // a previous image's values must not stand for this one
    // CalculateCL returns false because there is no calculator, yet it still overwrites the
    // result: CL becomes -1 and Weight 0. The per-pixel call below also returns false but leaves
    // the caller's map as it was.
    EXPECT_FALSE(GV::CalculateCL(&q, &r));
    EXPECT_EQ(r.CL, -1.0);
    EXPECT_EQ(r.Weight, 0.0);
    std::vector<double> map(16, 7.0);
    EXPECT_FALSE(GV::CalculateCLPerPixel(&q, map.data()));
    EXPECT_EQ(map, std::vector<double>(16, 7.0));
    // One call of each kind was made, and each logs its own line, so both messages are expected
    // twice.
    EXPECT_EQ(testsupport::CountTraceContaining("Configuration invalid! Make sure Machine Type and "
                                                "Line Type are suitable for CL measurement!"),
              2u);
    EXPECT_EQ(testsupport::CountTraceContaining(
                      "ERROR: GV::CalculateCL: When using Kalvex detector, make sure it is "
                      "configured for DualEnergy use."),
              2u);
    // This machine is just as unusable but has a dual-energy detector, so the general message must
    // appear without the hint about dual-energy configuration.
    testsupport::ClearAll();
    Machine(13, 39);
    EXPECT_FALSE(GV::CalculateCL(&q, &r));
    EXPECT_TRUE(testsupport::HasTraceContaining(
            "ERROR: GV::CalculateCL: Configuration invalid! Make sure Machine Type"));
    EXPECT_FALSE(testsupport::HasTraceContaining("Kalvex"));
}

TEST_F(GVTest, KLCalculatorsWithoutTheirTablesMeasureNothing) {
    DualImage image(20, 20);
    image.Fill(0, 19, 0, 19, 1.3, 20000, 60000);
    Machine(19, 39);
    CLRequest q = Request(image);
    CLResult r;
    r.CL = 60.0;
    // True means that a calculator was selected and ran, not that it measured something. A caller
    // has to look at CL, where -1 stands for no measurement; the 60.0 set beforehand shows that
    // the call wrote it.
    EXPECT_TRUE(GV::CalculateCL(&q, &r));
    EXPECT_EQ(r.CL, -1.0);
    EXPECT_EQ(r.Weight, 0.0);
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: GV5P_KL16: no coefficient table"));
}

TEST_F(GVTest, NullLayerGivesMinusOne) {
    DualImage image(4, 4, 20000, 15000);
    // The three calculators agree on CL = -1 but not on the other fields. Types 20 and 19 leave
    // Weight at the 3.0 set here and Unit at 0 although pounds were requested, while type 13
    // writes both. Only CL can be relied on after a missing layer.
    for (int type : {20, 19, 13}) {
        Machine(type, 2);
        CLRequest q = Request(image);
        q.HighLayer = nullptr;
        q.Unit = 1;
        CLResult r;
        r.Weight = 3.0;
        EXPECT_TRUE(GV::CalculateCL(&q, &r));
        EXPECT_EQ(r.CL, -1.0);
        EXPECT_EQ(r.Weight, type == 13 ? 0.0 : 3.0);  // GV7 fills every field
        EXPECT_EQ(r.Unit, type == 13 ? 1 : 0);
    }
}

TEST_F(GVTest, UsablePixelBoundsAndBins) {
    Machine(20, 2);
    // The rows sit on both sides of each limit. A low value counts from 10000 to 65500 and a high
    // value from 101 to 65500, ends included. A bin includes its lower end: 14999 is still in bin
    // 0 and 15000 already in bin 1.
    struct Case {
        uint16_t lo, hi;
        int bin;  // -1: not counted
    } cases[] = {{9999, 5000, -1},   {10000, 5000, 0},   {65500, 60000, 15}, {65501, 60000, -1},
                 {10000, 100, -1},   {10000, 101, 0},    {14999, 9000, 0},   {15000, 9000, 1},
                 {63499, 60000, 13}, {63500, 60000, 14}, {30000, 65501, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + "/" + std::to_string(c.hi));
        // One pixel is too few for a CL, but the log still reports the counts: field 19 is the
        // number of usable pixels and fields 20 to 35 are the sixteen bins, of which at most one
        // may be 1.
        DualImage image(1, 1, c.lo, c.hi);
        const auto f = RunLogged(Request(image));
        ASSERT_EQ(f.size(), 86u);
        EXPECT_EQ(f[19], c.bin < 0 ? "0" : "1");  // n
        for (int b = 0; b < 16; ++b) EXPECT_EQ(f[20 + b], b == c.bin ? "1" : "0") << b;
    }
}

// A DK16 calculator whose bin 0 threshold is the ratio of one given pixel.
class ThresholdProbe final : public GV5 {
public:
    explicit ThresholdProbe(double threshold) : threshold_(threshold) {}
    void Initialise() override {
        // The threshold is written after Load, so that the probe's value is the one left standing
        // in the table.
        Load(DK16_P);
        Table[0].RatioThreshold = Table[1].RatioThreshold = threshold_;
    }
    const char* Name() const override { return "ThresholdProbe"; }

private:
    double threshold_;
};

// A pixel exactly at its bin's ratio threshold takes entry A, one just below entry B.
TEST_F(GVTest, RatioAtTheThresholdUsesEntryA) {
    // The ratio is built from the calculator's own absorbance table, so that it is bit for bit the
    // one the calculator compares. A separately computed logarithm could differ in the last digit
    // and land on the other side of the threshold.
    const double* A = CLAbsorbanceTable();
    const uint16_t lo = 12000, hi = 9000;
    const double alo = A[lo], r = alo / A[hi];
    DualImage image(1, 1, lo, hi);
    const CLRequest q = Request(image);
    // nextafter gives the smallest double above r, which puts the same pixel just below its
    // threshold. The two entries then give clearly different values, about 115.6 for A and 123.3
    // for B, so a comparison that excluded equality would fail the first round.
    for (double threshold : {r, std::nextafter(r, 2.0)}) {
        // The probe is used directly, without GV's selection, so the test needs no machine but
        // must call Initialise itself before calculating.
        ThresholdProbe probe(threshold);
        probe.Initialise();
        double map = 0.0;
        probe.CalculateCLPerPixel(&q, &map);
        const double want = threshold == r ? -5.248 / alo + r * 796.4 - 948.8
                                           : -2.43 / alo + r * 849.2 - 1027.3;
        EXPECT_DOUBLE_EQ(map, want);
    }
}

// A DK16 calculator whose bins' upper ends no longer rise, its bin lookup left as it was.
class FallingEndsProbe final : public GV5 {
public:
    void Initialise() override {
        Load(DK16_P);
        // Entries 4 and 5 now end where entry 0 ends, so the ends do not rise from bin to bin. The
        // map test below requires all vector widths to agree even on such a table.
        Table[4].LowTo = Table[5].LowTo = Table[0].LowTo;
    }
    const char* Name() const override { return "FallingEndsProbe"; }
};

// The map of every vector width equals the plain per-pixel rule: low values at and around
// every bin's ends and outside the usable ones, high values at their limits, ratios on both
// sides of the thresholds, a region of an odd width that starts inside the line.
TEST_F(GVTest, PerPixelMapOfEveryVectorWidthFollowsThePlainRule) {
    constexpr int w = 83, lines = 5;
    DualImage image(w, lines);
    std::vector<uint16_t> lows = {0, 9999, 10000, 65500, 65501, 65535};
    for (uint16_t edge : {15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000, 55000, 57500,
                          60000, 62000, 63000, 63500, 64500})
        lows.insert(lows.end(), {uint16_t(edge - 1), edge});
    const uint16_t highs[] = {0, 100, 101, 65500, 65501, 65535};
    // The fixed seed repeats the same image on every run with the same library, so a reported
    // pixel can be examined again.
    std::mt19937 rng(114);
    std::uniform_int_distribution<int> low(9000, 65535);
    std::uniform_real_distribution<double> ratio(1.15, 1.35);
    int k = 0;
    for (int l = 0; l < lines; ++l)
        for (int c = 0; c < w; ++c, ++k) {
            const uint16_t lo =
                    k < int(lows.size()) * 2 ? lows[size_t(k) % lows.size()] : uint16_t(low(rng));
            // A low value of 65535 divides by zero here. In IEEE arithmetic the absorbance is then
            // infinite, the exponential below is 0 and the high value becomes 65535, so this case
            // needs no special handling.
            const double alo = std::log(65535.0 / (65535.0 - lo));
            uint16_t hi = uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-alo / ratio(rng))));
            if (k % 11 == 0) hi = highs[size_t(k / 11) % std::size(highs)];
            image.Set(c, l, lo, hi);
        }
    CLRequest q = Request(image);
    q.FirstColumn = 3;
    q.ColumnCount = 77;
    q.FirstLine = 1;
    q.LineCount = 3;
    // Slopes other than 1 and offsets other than 0 make a width that left out a correction differ
    // from the others.
    q.GoldCalibBodySlope = 1.03;
    q.GoldCalibBodyOffset = -2.5;
    q.CLSlope = 0.97;
    q.CLOffset = 1.25;
    // The limit is shared by the whole process, so it is set for one calculation and put back to
    // 512 at once; otherwise later tests would run at a reduced width. The -7.0 marks elements
    // that the calculation did not write.
    auto mapOf = [&](auto&& calculate, int bits) {
        VectorBitsLimit() = bits;
        std::vector<double> map(size_t(w) * lines, -7.0);
        calculate(map.data());
        VectorBitsLimit() = 512;
        return map;
    };
    FallingEndsProbe falling;
    falling.Initialise();
    const std::pair<const char*, std::function<void(double*)>> calculators[] = {
            {"GV5-P", [&](double* map) { ASSERT_TRUE(GV::CalculateCLPerPixel(&q, map)); }},
            {"GV5", [&](double* map) { ASSERT_TRUE(GV::CalculateCLPerPixel(&q, map)); }},
            {"falling ends", [&](double* map) { falling.CalculateCLPerPixel(&q, map); }},
    };
    // The entries pair up by index with the calculators above. The last one makes no difference to
    // the values, since the falling-ends probe is called directly.
    const int machines[] = {19, 20, 20};
    for (size_t n = 0; n < std::size(calculators); ++n) {
        const auto& [name, calculate] = calculators[n];
        SCOPED_TRACE(name);
        Machine(machines[n], 2);
        GV::Release();
        // A limit of 0 gives the plain per-pixel result, which is the reference for the wider runs
        // below.
        const std::vector<double> plain = mapOf(calculate, 0);
        int zeros = 0, set = 0;
        for (int i = 0; i < w * lines; ++i) {
            const int c = i % w, l = i / w;
            const bool inside = c >= 3 && c < 80 && l >= 1 && l < 4;
            if (!inside) { EXPECT_EQ(plain[size_t(i)], -7.0); }
            zeros += inside && plain[size_t(i)] == 0.0;
            set += inside && plain[size_t(i)] != 0.0;
        }
        // These counts keep the comparison from passing on a map of one kind. Of the 21 pixels in
        // the region that take a listed high value, 14 take one outside 101 to 65500, which alone
        // yields more than 10 zeros.
        EXPECT_GT(zeros, 10);
        EXPECT_GT(set, 100);
        // The comparison is exact, with no tolerance. A wide path must therefore round like the
        // plain one; fusing or reordering operations could change a last digit and fail here.
        for (int bits : {512, 256}) {
            const std::vector<double> wide = mapOf(calculate, bits);
            for (int i = 0; i < w * lines; ++i)
                ASSERT_EQ(wide[size_t(i)], plain[size_t(i)])
                        << "bits " << bits << ", pixel " << i % w << "," << i / w << ", "
                        << image.lo[size_t(i)] << "/" << image.hi[size_t(i)];
        }
    }
}

TEST_F(GVTest, AHundredPixelsAreTooFew) {
    Machine(20, 2);
    // All the pixels lie well inside the usable limits, so the count alone decides: 100 still give
    // CL and Weight 0, and 101 are the first to give a CL.
    for (int count : {100, 101}) {
        DualImage image(count, 1);
        image.Fill(0, count - 1, 0, 0, 1.25, 40000, 41000);
        CLRequest q = Request(image);
        CLResult r;
        GV::CalculateCL(&q, &r);
        if (count == 100) {
            EXPECT_EQ(r.CL, 0.0);
            EXPECT_EQ(r.Weight, 0.0);
        } else {
            EXPECT_GT(r.CL, 0.0);
        }
    }
}

TEST_F(GVTest, OutputCompressionCapAndOutOfRange) {
    Machine(20, 2);
    DualImage image(512, 12);
    // The filled columns 180 to 330 lie inside the calibration window 160 to 351 of this type, so
    // the calibrating row finds enough pixels too.
    image.Fill(180, 330, 0, 11, 1.24, 45000, 60000);
    // Above 98 the output is compressed to 97.9 + 0.76 * sqrt(q - 98) and then capped at 100. So
    // 100 gives about 98.97, while 110 would give 100.53 and is cut to 100. Calibration skips both
    // steps and returns 110. A value of 200 is also capped but sets OutOfRange, and a negative one
    // becomes 0.
    struct Case {
        double q;
        int calib;
        double cl;
        int outOfRange;
    } cases[] = {{100, 0, 97.9 + 0.76 * std::sqrt(2.0), 0},
                 {110, 0, 100, 0},
                 {110, 1, 110, 0},
                 {200, 0, 100, 1},
                 {50, 0, 50, 0},
                 {-4, 0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        CLRequest q = Request(image);
        q.CalibMode = c.calib;
        // A factor of 0 removes the measured value from the correction, so the offset alone sets
        // the CL and the expected output can be stated exactly, whatever the image holds.
        // Calibration takes the other pair of parameters, hence the two branches.
        if (c.calib) {
            q.CLSlope = 0.0;  // K = CLOffset
            q.CLOffset = c.q;
        } else {
            q.CLLinearCorrection = 0.0;  // Q = CLOffsetCorrection
            q.CLOffsetCorrection = c.q;
        }
        CLResult r;
        GV::CalculateCL(&q, &r);
        EXPECT_NEAR(r.CL, c.cl, 1e-12);
        EXPECT_EQ(r.OutOfRange, c.outOfRange);
    }
    EXPECT_NEAR(97.9 + 0.76 * std::sqrt(2.0), 98.97, 0.005);
}

TEST_F(GVTest, CalibrationWindows) {
    DualImage image(512, 4);
    image.Fill(0, 511, 0, 3, 1.24, 45000, 60000);
    // For types 20 and 13 the window is 192 columns about the middle of the 512 diodes, 256 - 96 =
    // 160 to 351; for type 19 it is 172 columns, 170 to 341. The detector offset is subtracted: 10
    // gives 150 to 341, and -200 would give 360 to 551, which is cut at the last column, 511.
    struct Case {
        int type;
        int offset;
        const char* first;
        const char* last;
        size_t fields;
    } cases[] = {{19, 0, "170", "341", 87},
                 {20, 0, "160", "351", 86},
                 {20, 10, "150", "341", 86},
                 {20, -200, "360", "511", 86},  // the window never reaches past the image line
                 {13, -200, "360", "511", 84}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        GV::Release();
        Machine(c.type, 2);
        CLRequest q = Request(image);
        q.CalibMode = 1;
        q.DetectorOffset = c.offset;
        const auto f = RunLogged(q);
        ASSERT_EQ(f.size(), c.fields);
        const size_t at = c.type == 13 ? 59 : 72;  // GV7 writes the columns earlier
        EXPECT_EQ(f[at], c.first);
        EXPECT_EQ(f[at + 1], c.last);
        // The code field reads 5 for a calibration run; the GV7 code test below shows 2 for an
        // ordinary measurement.
        EXPECT_EQ(f[c.type == 13 ? 63 : 76], "5");
    }
}

TEST_F(GVTest, PoundsAndNegativeWeight) {
    DualImage image(300, 10);
    image.Fill(50, 250, 0, 9, 1.26, 30000, 62000);
    for (int type : {19, 20}) {
        SCOPED_TRACE(type);
        GV::Release();
        Machine(type, 2);
        CLRequest q = Request(image);
        CLResult kg, lb, none;
        GV::CalculateCL(&q, &kg);
        // The same request is run again with only the unit changed, so the two weights may differ
        // by nothing but the factor 2.205.
        q.Unit = 1;
        GV::CalculateCL(&q, &lb);
        EXPECT_GT(kg.Weight, 0.0);
        EXPECT_NEAR(lb.Weight, kg.Weight * 2.205, 1e-12);
        // The offset pushes the weight far below zero, and the result must be held at 0 instead of
        // going negative.
        q.WeightOffsetAdj = -1000.0;
        GV::CalculateCL(&q, &none);
        EXPECT_EQ(none.Weight, 0.0);
    }
}

TEST_F(GVTest, PerPixelMapLeavesOtherElementsAndIsUnlimited) {
    Machine(19, 2);
    DualImage image(6, 3);
    image.Fill(1, 4, 1, 1, 1.5, 50000, 52000);
    image.Set(2, 1, 9000, 5000);
    std::vector<double> map(18, -7.0);
    CLRequest q = Request(image);
    q.FirstColumn = 1;
    q.ColumnCount = 4;
    q.FirstLine = 1;
    q.LineCount = 1;
    ASSERT_TRUE(GV::CalculateCLPerPixel(&q, map.data()));
    for (int i = 0; i < 18; ++i) {
        if (i == 8)
            EXPECT_EQ(map[i], 0.0);
        else if (i >= 7 && i <= 10)
            EXPECT_GT(map[i], 100.0) << i;  // a high ratio, neither compressed nor capped
        else
            EXPECT_EQ(map[i], -7.0) << i;
    }
}

TEST_F(GVTest, ResultsLogLevelsAndDays) {
    Machine(19, 2);
    DualImage image(200, 4);
    image.Fill(0, 199, 0, 3, 1.25, 20000, 64000);
    std::filesystem::create_directories(dir_ / "logs");
    CLRequest q = Request(image, LogFolder());
    std::snprintf(q.Barcode, sizeof q.Barcode, "B12");
    CLResult r;
    GV::CalculateCL(&q, &r);  // level 0
    std::vector<double> map(800);
    // Level 1 creates the file without adding a line. The empty LogLines below therefore speaks
    // for both calls so far, and the separate exists check shows that the file was opened.
    q.LogFormat = 1;
    GV::CalculateCLPerPixel(&q, map.data());  // opens the day's file, writes nothing
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(std::filesystem::exists(LogFile()));
    q.LogFormat = 2;
    GV::CalculateCL(&q, &r);
    GV::CalculateCL(&q, &r);
    q.LogFormat = 6;
    GV::CalculateCL(&q, &r);
    const auto lines = LogLines();
    // The two calls at level 2 and the one at level 6 write a summary line each, and level 6 adds
    // six detail lines after its own, at indexes 3 to 8.
    ASSERT_EQ(lines.size(), 3u + 6u);
    EXPECT_EQ(lines[0].rfind("B12,10:20:30,", 0), 0u);
    EXPECT_EQ(lines[3], "B12");
    EXPECT_EQ(lines[5], LogFolder() + ",0,200,0,200");
    EXPECT_EQ(lines[7], "0,0,1,0");
    EXPECT_EQ(lines[8], "200,0,4,0");
    // Just after midnight the next day's file takes the line.
    g_clock = {2026, 3, 0, 15, 0, 0, 1, 0};
    q.LogFormat = 2;
    GV::CalculateCL(&q, &r);
    // The old day's file must keep its nine lines; the new summary goes only into the file named
    // after the new day.
    EXPECT_EQ(LogLines().size(), 9u);
    std::ifstream next(LogFile("15-03-2026_results_log.txt"));
    std::string line;
    ASSERT_TRUE(std::getline(next, line));
    EXPECT_EQ(line.rfind("B12,00:00:01,", 0), 0u);
}

TEST_F(GVTest, GV7UsablePixelsBandsAndGroups) {
    Machine(13, 2);
    // Usable and grouped are different things here. Low values count from 10000 to 65000, but
    // 65000 itself is usable without belonging to any group, and 64999 is reported as band 15. The
    // groups are also wider than the bins of the other calculators: 57499 and 57500 both fall into
    // group 9.
    struct Case {
        uint16_t lo, hi;
        int usable;
        int group;  // 0..10, 11: band 15, -1: none
    } cases[] = {{9999, 5000, 0, -1},   {10000, 100, 0, -1},   {10000, 101, 1, 0},
                 {30000, 65001, 0, -1}, {65000, 60000, 1, -1}, {64999, 60000, 1, 11},
                 {57499, 50000, 1, 9},  {57500, 50000, 1, 9},  {62000, 60000, 1, 10},
                 {65001, 60000, 0, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lo) + "/" + std::to_string(c.hi));
        DualImage image(1, 1, c.lo, c.hi);
        const auto f = RunLogged(Request(image));
        ASSERT_EQ(f.size(), 84u);
        EXPECT_EQ(f[15], std::to_string(c.usable));        // n
        EXPECT_EQ(std::stod(f[27]) > 0.0, c.usable == 1);  // L
        // Fields 16 to 26 are groups 0 to 10. Band 15 is reported far from them, in field 79, and
        // with a leading blank, which the comparison includes.
        for (int g = 0; g < 11; ++g) EXPECT_EQ(f[16 + g], g == c.group ? "1" : "0") << g;
        EXPECT_EQ(f[79], c.group == 11 ? " 1" : " 0");
    }
}

TEST_F(GVTest, GV7CodesTruncationAndCalibration) {
    Machine(13, 2);
    DualImage image(512, 12);
    image.Fill(180, 330, 0, 11, 1.24, 45000, 60000);
    // This calculator cuts the CL to one decimal instead of rounding: 85.47 gives 85.4, and 98.5
    // is first compressed to 98.437 and then cut to 98.4. The barcode prefix selects code 6 in all
    // capitals or all small letters only, so the mixed ShPh9 is measured as usual. Calibration
    // returns 104 neither cut nor capped.
    struct Case {
        const char* barcode;
        int calib;
        double q;  // the corrected CL asked for (K in calibration)
        double cl;
        int outOfRange;
        const char* code;
    } cases[] = {{"", 0, 85.47, 85.4, 0, "2"},  {"", 0, 98.5, 98.4, 0, "2"},
                 {"", 0, 200, 100, 1, "2"},     {"ShPh9", 0, 200, 100, 1, "2"},
                 {"SHPH9", 0, 200, -1, 0, "6"}, {"shph9", 0, 200, -1, 0, "6"},
                 {"", 1, 104, 104, 0, "5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.barcode) + " " + std::to_string(c.q));
        CLRequest q = Request(image);
        std::snprintf(q.Barcode, sizeof q.Barcode, "%s", c.barcode);
        q.CalibMode = c.calib;
        if (c.calib) {
            q.CLSlope = 0.0;
            q.CLOffset = c.q;
        } else {
            q.CLLinearCorrection = 0.0;
            q.CLOffsetCorrection = c.q;
        }
        CLResult r;
        const auto f = RunLogged(q, &r);
        ASSERT_EQ(f.size(), 84u);
        // A negative cl in the table marks rows without an exact expectation. Had the correction
        // been applied, the CL would be 100, so staying below that shows it was skipped.
        if (c.cl >= 0)
            EXPECT_DOUBLE_EQ(r.CL, c.cl);
        else
            EXPECT_LT(r.CL, 100.0);  // the uncorrected product CL
        EXPECT_EQ(r.OutOfRange, c.outOfRange);
        EXPECT_EQ(f[63], c.code);
        EXPECT_EQ(f[64], std::to_string(c.calib));
        // Without calibration the logged columns span the whole region, 0 to 511; with it they are
        // the calibration window.
        EXPECT_EQ(f[59], c.calib ? "160" : "0");
        EXPECT_EQ(f[60], c.calib ? "351" : "511");
    }
    EXPECT_NEAR(97.9 + 0.76 * std::sqrt(0.5), 98.437, 0.001);
}

TEST_F(GVTest, GV7BandFifteenNeverChangesTheCL) {
    Machine(13, 2);
    DualImage lean(400, 10), heavy(400, 10);
    lean.Fill(0, 19, 0, 9, 1.23, 57500, 59999);
    heavy.Fill(0, 19, 0, 9, 1.23, 57500, 59999);
    // The extra 3800 pixels have low values from 64500 to 64999 and so lie in band 15 alone. The
    // first 20 columns are equal in both images and their 200 pixels are enough for a CL, so the
    // CLs must match exactly while the weight takes the added pixels into account.
    heavy.Fill(20, 399, 0, 9, 1.3, 64500, 64999);
    CLResult a, b;
    CLRequest qa = Request(lean), qb = Request(heavy);
    GV::CalculateCL(&qa, &a);
    GV::CalculateCL(&qb, &b);
    EXPECT_GT(a.CL, 0.0);
    EXPECT_EQ(a.CL, b.CL);
    EXPECT_NE(a.Weight, b.Weight);
}

TEST_F(GVTest, GV7PerPixelLogsWhateverTheLevel) {
    Machine(13, 2);
    DualImage image(8, 2);
    image.Fill(0, 7, 0, 1, 1.25, 30000, 64999);
    image.Set(3, 0, 65000, 60000);
    std::filesystem::create_directories(dir_ / "logs");
    CLRequest q = Request(image, LogFolder());
    std::vector<double> map(16, -1.0);
    // The request leaves the log level at its default, and a line is still written. It differs
    // from the summary line of CalculateCL: 46 fields, and a blank at the end instead of a comma.
    ASSERT_TRUE(GV::CalculateCLPerPixel(&q, map.data()));
    // A low value of 65000 gets 0.0 in the map although the log counts the pixel as usable, which
    // is why field 13 is 8 * 2 = 16 and not 15.
    EXPECT_EQ(map[3], 0.0);
    for (int i : {0, 1, 2, 4, 15}) EXPECT_GT(map[i], 0.0) << i;
    const auto lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].back(), ' ');
    EXPECT_EQ(Fields(lines[0]).size(), 46u);
    EXPECT_EQ(Fields(lines[0])[13], "16");  // 65000 is usable
}

// The summary lines of each calculator parse with an independent csv reader, with their
// field count and the comma after the last field.
TEST_F(GVTest, SummaryLinesParseAsCsv) {
    DualImage image(300, 6);
    image.Fill(10, 290, 0, 5, 1.25, 20000, 64000);
    const std::pair<int, const char*> cases[] = {{19, "88 True"}, {20, "87 True"}, {13, "85 True"}};
    for (const auto& [type, want] : cases) {
        SCOPED_TRACE(type);
        GV::Release();
        Machine(type, 2);
        // The returned fields are not needed; the call is made for the log file it leaves behind,
        // which Python then reads.
        RunLogged(Request(image));
        const auto counts = feedtest::RunLines(
                "/usr/bin/python3 -c \"import csv,sys; [print(len(r), r[-1] == '') for r in "
                "csv.reader(open(sys.argv[1]))]\" '" +
                LogFile().string() + "'");
        EXPECT_EQ(counts, std::vector<std::string>{want});
    }
}

// Lanes measure at once, and a per-pixel map is made beside them: the lock keeps each
// calculation whole, so every thread gets the result it gets alone.
TEST_F(GVTest, ConcurrentCallsGiveTheirSingleThreadResults) {
    Machine(19, 2);
    std::vector<DualImage> images;
    // Each image has its own ratio and range of low values, so a thread that picked up another
    // one's intermediate sums would get a different result.
    for (int i = 0; i < 3; ++i) {
        images.emplace_back(200, 30);
        images.back().Fill(10, 190, 0, 29, 1.2 + 0.04 * i, uint16_t(20000 + 5000 * i), 64000);
    }
    std::vector<CLResult> alone(3);
    for (int i = 0; i < 3; ++i) {
        CLRequest q = Request(images[size_t(i)]);
        // The results made alone come first. They are the reference, and they also leave the
        // calculator selected before the first thread starts.
        GV::CalculateCL(&q, &alone[size_t(i)]);
    }
    std::vector<double> aloneMap(200 * 30), map(200 * 30);
    CLRequest pq = Request(images[0]);
    GV::CalculateCLPerPixel(&pq, aloneMap.data());

    // Each thread writes only its own element, which needs no lock with a vector of int. The sums
    // are read after all threads have joined.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            CLRequest q = Request(images[size_t(t)]);
            for (int k = 0; k < 20; ++k) {
                CLResult r;
                GV::CalculateCL(&q, &r);
                mismatches[size_t(t)] +=
                        r.CL != alone[size_t(t)].CL || r.Weight != alone[size_t(t)].Weight;
            }
        });
    threads.emplace_back([&] {
        CLRequest q = Request(images[0]);
        for (int k = 0; k < 20; ++k) {
            GV::CalculateCLPerPixel(&q, map.data());
            mismatches[3] += map != aloneMap;
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// Random product images against the numpy computation of the same rules.
TEST_F(GVTest, AgreesWithAnIndependentComputation) {
    std::mt19937 rng(39);
    const int width = 300, lines = 40;
    struct Case {
        int type;
        const char* kind;
        int calib, unit, offset;
        double goldSlope, clSlope, clOffset, quad, lin, off, wQuad, wSlope, wOff;
        const char* barcode = "";
    } cases[] = {
            {20, "default", 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0},
            {20, "default", 0, 1, 30, 1.02, 0.98, 1.5, 0.001, 0.9, 2, 0, 1.1, 0.05},
            {20, "default", 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0},
            {19, "gv5p", 0, 0, 0, 1, 1, 0, 0, 1, 0, 0.1, 0.95, 0.01},
            {19, "gv5p", 1, 1, 100, 1, 1.05, -2, 0, 1, 0, 0, 1, 0},
            {27, "gv5s", 0, 0, 20, 0.97, 1, 0, 0.002, 0.8, 5, 0, 1, 0},
            {13, "gv7", 0, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0},
            {15, "gv7", 0, 1, 40, 1.03, 0.97, 1, 0.001, 0.95, 1, 0, 1.05, 0.02},
            {13, "gv7", 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0},
            {13, "gv7", 0, 0, 0, 1, 1, 0, 0.002, 1, 0, 0, 1, 0, "shph42"},
    };
    int k = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(k);
        GV::Release();
        Machine(c.type, 2);
        DualImage image(width, lines);
        std::uniform_int_distribution<int> low(5000, 65535);
        std::uniform_real_distribution<double> ratio(1.1, 1.45);
        for (int l = 0; l < lines; ++l)
            for (int col = 0; col < width; ++col) {
                // Columns 0 to 19 and 281 to 299 get low values below 9000, which are not usable,
                // so both computations have to leave out the same pixels at the edges of the
                // region.
                const uint16_t lo = uint16_t(col < 20 || col > 280 ? low(rng) % 9000 : low(rng));
                const double alo = std::log(65535.0 / (65535.0 - lo));
                image.Set(col, l, lo,
                          uint16_t(std::lround(65535.0 - 65535.0 * std::exp(-alo / ratio(rng)))));
            }
        const std::string raw = File("image" + std::to_string(k++) + ".raw").string();
        {
            // The file holds the whole low layer and then the whole high layer, 300 * 40 * 2 =
            // 24000 bytes each, in the byte order of the machine. The inner scope closes the
            // stream, so that everything is on disk before the script reads it.
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.lo.data()), image.lo.size() * 2);
            out.write(reinterpret_cast<const char*>(image.hi.data()), image.hi.size() * 2);
        }
        CLRequest q = Request(image);
        // These four numbers are repeated as text in the script's arguments below, so they have to
        // be changed in both places. The region stops short of every image edge, which makes an
        // error in its offsets visible.
        q.FirstColumn = 5;
        q.ColumnCount = 290;
        q.FirstLine = 2;
        q.LineCount = 35;
        q.CalibMode = c.calib;
        q.Unit = c.unit;
        q.DetectorOffset = c.offset;
        q.GoldCalibBodySlope = c.goldSlope;
        q.CLSlope = c.clSlope;
        q.CLOffset = c.clOffset;
        q.CLQuadraticCorrection = c.quad;
        q.CLLinearCorrection = c.lin;
        q.CLOffsetCorrection = c.off;
        q.WeightQuadraticAdj = c.wQuad;
        q.WeightSlopeAdj = c.wSlope;
        q.WeightOffsetAdj = c.wOff;
        std::snprintf(q.Barcode, sizeof q.Barcode, "%s", c.barcode);
        CLResult r;
        ASSERT_TRUE(GV::CalculateCL(&q, &r));
        char args[640];
        // %.17g carries each double to the script without loss, so any difference in the results
        // comes from the calculation and not from the arguments. The buffer is fixed: snprintf
        // would cut longer text short, so a new argument needs its size checked.
        std::snprintf(args, sizeof args,
                      " width=%d lines=%d offset=%d first_col=5 first_line=2 cols=290 rows=35 "
                      "calib=%d unit=%d pixels=%d gold_slope=%.17g gold_offset=0 cl_slope=%.17g "
                      "cl_offset=%.17g quad=%.17g lin=%.17g off=%.17g w_quad=%.17g "
                      "w_slope=%.17g w_off=%.17g",
                      width, lines, c.offset, c.calib, c.unit, GV::PixelCount(), c.goldSlope,
                      c.clSlope, c.clOffset, c.quad, c.lin, c.off, c.wQuad, c.wSlope, c.wOff);
        const std::string barcode = std::string(" barcode=") + c.barcode;
        const auto out = feedtest::RunLines("/usr/bin/python3 " + SourceDir().string() +
                                            "/tessaro/nodes/analysis/tests/cl_reference.py " +
                                            c.kind + " '" + raw + "'" + args + barcode);
        ASSERT_EQ(out.size(), 1u);
        double cl = 0, weight = 0;
        ASSERT_EQ(std::sscanf(out[0].c_str(), "%lf %lf", &cl, &weight), 2) << out[0];
        // Without this check, two computations that both found nothing to measure would agree and
        // pass. The small tolerance below allows for numpy adding up the pixels in another order.
        EXPECT_GT(r.CL, 0.0);
        EXPECT_NEAR(r.CL, cl, 1e-9);
        EXPECT_NEAR(r.Weight, weight, 1e-9);
    }
}

}  // namespace
