// Material calibration: synthetic wedge passes run through the machine's line callback chain,
// and the coefficient files checked against numpy's polyfit of the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Base/EventCodes.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/MaterialCalibration.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using testsupport::HasTraceContaining;

namespace {

constexpr int kPixels = 320;  // per energy on the test machine
constexpr int kLinesPerStep = 16;

uint16_t Low(uint16_t step, int j) { return static_cast<uint16_t>(step + j); }
uint16_t High(uint16_t step, int j) { return static_cast<uint16_t>(step * 0.55 + 2000 + 3 * j); }
uint16_t DarkLow(int j) { return static_cast<uint16_t>(400 + j % 7); }
uint16_t DarkHigh(int j) { return static_cast<uint16_t>(200 + j % 5); }

// Step values of the wedges: neighbours differ by far more than an edge needs.
std::vector<uint16_t> Acryl() {
    std::vector<uint16_t> steps;
    for (int k = 0; k < 14; ++k) steps.push_back(uint16_t(8000 + (k % 2) * 25000 + k * 1200));
    return steps;
}
std::vector<uint16_t> Psu() {
    std::vector<uint16_t> steps;
    for (int k = 0; k < 15; ++k)
        steps.push_back(k == 0 || k == 5 || k == 9 || k == 14
                                ? uint16_t(64500)
                                : uint16_t(8000 + (k % 2) * 25000 + k * 1000));
    return steps;
}

// Blocks of lines into the head of the machine's line callback chain, as the line thread
// would; the callback installed first records what reaches it.
class MaterialCalibrationTest : public systest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        testsupport::ClearAll();
    }
    void TearDown() override {
        calibration_.reset();
        if (calibrationMachine_) {
            if (Machine* m = GetMachine()) m->SetLineCallback(nullptr, 0);
            DeleteMachine();
        }
        CoreTest::TearDown();
    }
    void Start(const std::string& machineExtra = "", int ignoreTrailing = 0,
               MaterialCalibration::LinePath path = MaterialCalibration::LinePath::Fields,
               int lineType = 2) {
        WriteMachine(1, 5, ignoreTrailing);
        if (lineType != 2) {
            std::string text = cfgtest::ReadIniText(File("machine.ini"));
            const std::string key = "LineType=2";
            text.replace(text.find(key), key.size(), "LineType=" + std::to_string(lineType));
            Write("machine.ini", text);
        }
        if (!machineExtra.empty()) AppendMachine(machineExtra);
        CreateMachine(Folder());
        calibrationMachine_ = true;
        ASSERT_NE(GetMachine(), nullptr);
        GetMachine()->SetLineCallback(&Record, reinterpret_cast<uint64_t>(this));
        calibration_ = std::make_unique<MaterialCalibration>(Folder(), path);
        ASSERT_TRUE(calibration_->IsHooked());
        const LineCallbackPair head =
                GetMachine()->SetLineCallback(&MaterialCalibration::OnLineData, 0);
        EXPECT_EQ(head.callback, &MaterialCalibration::OnLineData);
        EXPECT_EQ(head.user, reinterpret_cast<uint64_t>(calibration_.get()));
    }
    void AppendMachine(const std::string& extra) {
        const std::string text = cfgtest::ReadIniText(File("machine.ini"));
        Write("machine.ini", text + extra);
    }
    static void Record(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines, uint32_t*,
                       uint32_t, uint32_t*, const wchar_t*, const char*) {
        auto* self = reinterpret_cast<MaterialCalibrationTest*>(user);
        if (lines == 0) return;  // the demo acquisition's notices
        ++self->blocks_;
        self->lines_ += lines;
        if (low != self->low_.data() || high != self->high_.data()) ++self->changed_;
    }
    // The hook the calibration put at the head of the chain, called as the line thread does.
    void Send(int lines) {
        std::vector<uint32_t> positions(size_t(lines), 0), flags(size_t(lines), 2);
        MaterialCalibration::OnLineData(reinterpret_cast<uint64_t>(calibration_.get()), low_.data(),
                                        high_.data(), uint32_t(lines), positions.data(), 0,
                                        flags.data(), nullptr, nullptr);
        ++sent_;
        sentLines_ += lines;
    }
    // Appends lines to the pending block; `noisy` pixels get +-2000 on their wedge values.
    void Line(const std::vector<uint16_t>* step, int index, std::vector<int> noisy = {}) {
        for (int j = 0; j < kPixels; ++j) {
            uint16_t lo = step ? Low((*step)[size_t(index)], j) : DarkLow(j);
            uint16_t hi = step ? High((*step)[size_t(index)], j) : DarkHigh(j);
            for (int n : noisy)
                if (n == j && step) lo = uint16_t(lo + ((pending_ % 2) ? 2000 : -2000));
            low_[size_t(pending_ * kPixels + j)] = lo;
            high_[size_t(pending_ * kPixels + j)] = hi;
        }
        if (++pending_ == kBlock) Flush();
    }
    void Flush() {
        if (pending_) Send(pending_);
        pending_ = 0;
    }
    void Dark(int lines) {
        for (int i = 0; i < lines; ++i) Line(nullptr, 0);
        Flush();
    }
    // `extra` more lines of the last step.
    void Pass(const std::vector<uint16_t>& steps, bool reverse = false, std::vector<int> noisy = {},
              int linesPerStep = kLinesPerStep, int extra = 0) {
        Dark(20);
        for (size_t s = 0; s < steps.size(); ++s)
            for (int i = 0; i < linesPerStep + (s + 1 == steps.size() ? extra : 0); ++i)
                Line(&steps, int(reverse ? steps.size() - 1 - s : s), noisy);
        Dark(20);
    }
    // The expected rows of every pixel for the checker: the logarithmic file from the given
    // steps, the absorbance file from the steps and the references over the complete pixels.
    std::string Check(const std::vector<uint16_t>& steps, const std::string& orientation,
                      std::vector<int> missing = {}) {
        auto complete = [&](int j) {
            for (int m : missing)
                if (m == j) return false;
            return true;
        };
        std::ostringstream log, absorbance;
        auto list = [](const std::vector<double>& v) {
            std::ostringstream s;
            s.precision(17);
            for (size_t i = 0; i < v.size(); ++i) s << (i ? "," : "") << v[i];
            return s.str();
        };
        std::vector<double> avgLo(steps.size()), avgHi(steps.size());
        double darkLo = 0, darkHi = 0;
        int n = 0;
        for (int j = 0; j < kPixels; ++j) {
            if (!complete(j)) continue;
            ++n;
            for (size_t k = 0; k < steps.size(); ++k) {
                avgLo[k] += 65535.0 - Low(steps[k], j);
                avgHi[k] += 65535.0 - High(steps[k], j);
            }
            darkLo += 65535.0 - DarkLow(j);
            darkHi += 65535.0 - DarkHigh(j);
        }
        for (size_t k = 0; k < steps.size(); ++k) {
            avgLo[k] /= n;
            avgHi[k] /= n;
        }
        darkLo /= n;
        darkHi /= n;
        for (int j = 0; j < kPixels; ++j) {
            if (!complete(j)) {
                log << j << " 0 -\n";
                absorbance << j << " 0 -\n" << j << " 1 -\n";
                continue;
            }
            std::vector<double> x, y, xl, xh, yl, yh;
            for (size_t k = 0; k < steps.size(); ++k) {
                x.push_back(std::log(65535.0 - Low(steps[k], j)));
                y.push_back(std::log(65535.0 - High(steps[k], j)));
                xl.push_back(65535.0 - Low(steps[k], j));
                xh.push_back(65535.0 - High(steps[k], j));
            }
            x.push_back(std::log(65535.0 - DarkLow(j)));
            y.push_back(std::log(65535.0 - DarkHigh(j)));
            xl.push_back(65535.0 - DarkLow(j));
            xh.push_back(65535.0 - DarkHigh(j));
            yl = avgLo;
            yl.push_back(darkLo);
            yh = avgHi;
            yh.push_back(darkHi);
            log << j << " 0 " << list(x) << " " << list(y) << "\n";
            absorbance << j << " 0 " << list(xl) << " " << list(yl) << "\n";
            absorbance << j << " 1 " << list(xh) << " " << list(yh) << "\n";
        }
        const std::string logRows = File("log_rows.txt").string();
        const std::string absRows = File("abs_rows.txt").string();
        std::ofstream(logRows) << log.str();
        std::ofstream(absRows) << absorbance.str();
        const std::string script =
                std::string(std::getenv("TESSARO_SOURCE_DIR") ? std::getenv("TESSARO_SOURCE_DIR")
                                                              : "../../..") +
                "/tessaro/system/tests/material_fit_check.py";
        const std::string name = "_" + std::to_string(kPixels) + "_" + orientation + ".txt";
        std::string result;
        for (const auto& [rows, file, per] : {std::tuple{logRows, "Logarithmic" + name, 3},
                                              std::tuple{absRows, "AFilter" + name, 6}}) {
            // Debian's interpreter, which has Debian's numpy.
            const auto out = feedtest::RunLines("/usr/bin/python3 " + script + " " + rows + " " +
                                                File(file).string() + " " + std::to_string(per));
            result += file + ": " + (out.empty() ? "no output" : out.back()) + "\n";
        }
        return result;
    }
    std::string Ok(const std::string& orientation) {
        const std::string name = "_" + std::to_string(kPixels) + "_" + orientation + ".txt";
        return "Logarithmic" + name + ": ok\nAFilter" + name + ": ok\n";
    }

    static constexpr int kBlock = 64;
    std::vector<uint16_t> low_ = std::vector<uint16_t>(size_t(kBlock * kPixels));
    std::vector<uint16_t> high_ = std::vector<uint16_t>(size_t(kBlock * kPixels));
    int pending_ = 0;
    std::atomic<int> blocks_{0}, lines_{0}, changed_{0};
    int sent_ = 0, sentLines_ = 0;
    std::unique_ptr<MaterialCalibration> calibration_;
    bool calibrationMachine_ = false;  // made by the test, not by a core
};

// Lines of a calibration with the rough edges of a real one: noise on every value, plateaus
// of uneven length, pixels that leave the wedge range now and then, blips shorter than a
// step, a noisy pixel, saturated pixels, high values near full scale; passes of the wedge
// both ways, one too short and one that is no wedge. A line holds `pixels` low values, then
// as many high values.
std::vector<uint16_t> RoughStream(const std::vector<uint16_t>& wedge, int pixels) {
    std::mt19937 rng(7);
    auto noise = [&](int amplitude) {
        return int(rng() % uint32_t(2 * amplitude + 1)) - amplitude;
    };
    auto clamp = [](int v) { return uint16_t(std::min(65535, std::max(0, v))); };
    std::vector<uint16_t> out;
    auto dark = [&](int lines) {
        for (int i = 0; i < lines; ++i) {
            for (int j = 0; j < pixels; ++j) out.push_back(clamp(DarkLow(j) + noise(40)));
            for (int j = 0; j < pixels; ++j)
                out.push_back(clamp((j % 41 == 0 ? 64000 : DarkHigh(j)) + noise(40)));
        }
    };
    auto pass = [&](const std::vector<uint16_t>& steps, bool reverse) {
        dark(20 + int(rng() % 20));
        for (size_t s = 0; s < steps.size(); ++s) {
            const uint16_t step = steps[reverse ? steps.size() - 1 - s : s];
            const int lines = 14 + int(rng() % 17);
            for (int i = 0; i < lines; ++i) {
                std::vector<uint16_t> lo(static_cast<size_t>(pixels)), hi(lo.size());
                for (int j = 0; j < pixels; ++j) {
                    int v = Low(step, j) + noise(150);
                    if (j % 53 == 5 && rng() % 10 == 0) v = 1500 + int(rng() % 3500);  // ignored
                    if (j % 61 == 7 && rng() % 20 == 0) v = int(rng() % 1500);         // dark
                    if (j % 67 == 3) v += (i % 2 ? 2000 : -2000);                      // noisy
                    if (j % 71 == 9 && i >= 4 && i < 9) v += 20000;  // a blip of 5 lines
                    if (j % 89 == 11) v = 65535;                     // saturated
                    lo[size_t(j)] = clamp(v);
                    hi[size_t(j)] = clamp((j % 41 == 0 ? 60000 : High(step, j)) + noise(150));
                }
                out.insert(out.end(), lo.begin(), lo.end());
                out.insert(out.end(), hi.begin(), hi.end());
            }
        }
        dark(20 + int(rng() % 20));
    };
    pass(wedge, false);
    pass(std::vector<uint16_t>(wedge.begin(), wedge.begin() + 3), false);  // too short
    pass(wedge, true);
    pass(std::vector<uint16_t>(wedge.begin(), wedge.begin() + 10), false);  // no wedge
    pass(wedge, false);
    dark(30);
    return out;
}

bool Raised(int code) {
    for (const auto& e : testsupport::Events())
        if (e.code == code && (e.flags & EVENT_RAISE)) return true;
    return false;
}

}  // namespace

TEST_F(MaterialCalibrationTest, AcrylPassesForwardAndBackMatchTheFits) {
    Start();
    Pass(Acryl(), false, {}, 7, 1);  // 99 wedge lines: discarded unseen
    EXPECT_EQ(calibration_->GetPasses(), 0);
    EXPECT_FALSE(HasTraceContaining("calibration wedge"));
    Pass(Acryl());
    EXPECT_TRUE(HasTraceContaining("NOTE: Acryl calibration wedge detected."));
    EXPECT_EQ(calibration_->GetPasses(), 1);
    Pass(Acryl(), true);  // the wedge moving the other way
    EXPECT_EQ(calibration_->GetPasses(), 2);
    Dark(30);
    // The callback behind the hook got every block as it was sent.
    EXPECT_EQ(blocks_, sent_);
    EXPECT_EQ(lines_, sentLines_);
    EXPECT_EQ(changed_, 0);
    calibration_->Unhook();
    EXPECT_TRUE(calibration_->Evaluate());
    EXPECT_FALSE(HasTraceContaining("WARNING: MaterialCalibration failed!"));
    EXPECT_EQ(Check(Acryl(), "Normal"), Ok("Normal"));
}

TEST_F(MaterialCalibrationTest, PsuPassKeepsElevenStepsAndNoisyPixelsStayOut) {
    Start("[Acquisition]\nDetectorOrientationB=1\n");
    Pass(Psu(), false, {100});
    EXPECT_TRUE(HasTraceContaining("NOTE: PSU calibration wedge detected."));
    EXPECT_EQ(calibration_->GetPasses(), 1);
    Dark(30);
    calibration_->Unhook();
    calibration_->Evaluate();
    EXPECT_TRUE(HasTraceContaining("WARNING: MaterialCalibration failed!"));  // pixel 100
    EXPECT_TRUE(Raised(EVENT_VJT_MATERIAL_CALIBRATION_FAILED));
    std::vector<uint16_t> kept;
    for (int k : {1, 2, 3, 4, 6, 7, 8, 10, 11, 12, 13}) kept.push_back(Psu()[size_t(k)]);
    EXPECT_EQ(Check(kept, "Reverse", {100}), Ok("Reverse"));
}

TEST_F(MaterialCalibrationTest, NothingMergedWritesIdentitiesAndFailsUnlessAllIgnored) {
    for (const int ignored : {0, kPixels}) {
        calibration_.reset();
        DeleteMachine();
        testsupport::ClearAll();
        Start("", ignored);
        Pass(Acryl(), false, {}, 7);
        calibration_->Unhook();
        calibration_->Evaluate();
        EXPECT_EQ(HasTraceContaining("WARNING: MaterialCalibration failed!"), ignored == 0);
        std::ifstream in(File("AFilter_320_Normal.txt"));
        int lines = 0;
        for (std::string line; std::getline(in, line); ++lines)
            EXPECT_EQ(line, "0;1;0;0;1;0;") << lines;
        EXPECT_EQ(lines, kPixels);
    }
}

// An object that stays in the beam with ever new plateaus ends no wedge: each pixel keeps at
// most 64 steps of it, with one line for the pass, and the pass is no wedge.
TEST_F(MaterialCalibrationTest, APassOfMoreStepsThanAnyWedgeKeepsItsBoundWithALine) {
    std::vector<uint16_t> steps;
    for (int k = 0; k < 200; ++k) steps.push_back(uint16_t(8000 + (k % 2) * 25000));
    for (const auto path :
         {MaterialCalibration::LinePath::Fields, MaterialCalibration::LinePath::PerPixel}) {
        calibration_.reset();
        DeleteMachine();
        testsupport::ClearAll();
        Start("", 0, path);
        Pass(steps);
        EXPECT_TRUE(HasTraceContaining("WARNING: MaterialCalibration: a pixel's pass held 64 steps "
                                       "or more; the steps past them are not kept."));
        EXPECT_TRUE(HasTraceContaining("WARNING: Calibration wedge could not be identified."));
        testsupport::ClearAll();
        Pass(Acryl());
        EXPECT_FALSE(HasTraceContaining("held 64 steps"));
        EXPECT_TRUE(HasTraceContaining("NOTE: Acryl calibration wedge detected."));
    }
}

// A file that cannot be written is a failed calibration, not a good one.
TEST_F(MaterialCalibrationTest, UnwritableFilesFailTheCalibration) {
    WriteMachine();
    CreateMachine(Folder());
    calibrationMachine_ = true;
    calibration_ = std::make_unique<MaterialCalibration>(Folder() + L"\\missing");
    calibration_->Unhook();
    calibration_->Evaluate();
    EXPECT_TRUE(HasTraceContaining("ERROR: WriteAdvancedMaterialFilterFile: Could not open file"));
    EXPECT_TRUE(HasTraceContaining("ERROR: WriteAbsorbance2File: Could not open file"));
    EXPECT_TRUE(HasTraceContaining("WARNING: MaterialCalibration failed!"));
    EXPECT_TRUE(Raised(EVENT_VJT_MATERIAL_CALIBRATION_FAILED));
}

// The core starts, ends and applies a calibration: the lanes carry the test marks meanwhile,
// the hook sits in front of the core's callback, and applying writes the files and rebuilds
// the lanes, the calibration deleted once.
TEST_F(MaterialCalibrationTest, CoreStartsEndsAndAppliesTheCalibration) {
    WriteMachine();
    WriteTree({systest::LaneSpec("Lane0\\Lane.ini")});
    Tessaro core(Folder());
    auto head = [] {
        const LineCallbackPair pair = GetMachine()->SetLineCallback(nullptr, 0);
        GetMachine()->SetLineCallback(pair.callback, pair.user);
        return pair.callback;
    };
    EXPECT_EQ(core.GetMaterialCalibrationPasses(), 0);
    for (const bool apply : {false, true}) {
        testsupport::ClearAll();
        core.StartMaterialCalibration();
        EXPECT_EQ(head(), &MaterialCalibration::OnLineData);
        {
            plat::CriticalSectionLock guard(core.GetCoreLock());
            for (Lane* lane : core.GetLanes())
                EXPECT_TRUE(lane->GetTestMark() && lane->GetNoRejectMark());
        }
        EXPECT_EQ(core.GetMaterialCalibrationPasses(), 0);
        core.EndMaterialCalibration(apply);
        EXPECT_EQ(head(), &Tessaro::OnLineData);
        {
            plat::CriticalSectionLock guard(core.GetCoreLock());
            ASSERT_EQ(core.GetLanes().size(), 1u);
            EXPECT_FALSE(core.GetLanes()[0]->GetTestMark());
        }
        EXPECT_EQ(HasTraceContaining("WARNING: MaterialCalibration failed!"), apply);
        EXPECT_EQ(std::filesystem::exists(File("AFilter_320_Normal.txt")), apply);
    }
    core.EndMaterialCalibration(true);  // none runs: nothing happens
    core.StartMaterialCalibration();
    core.RecreateLanes();  // deletes the running calibration
    EXPECT_EQ(core.GetMaterialCalibrationPasses(), 0);
    EXPECT_EQ(head(), &Tessaro::OnLineData);
}

// The demo acquisition replays its image files through the chain while calibrations start,
// end and are applied: no block reaches a calibration being freed (sanitizer builds).
TEST_F(MaterialCalibrationTest, LinesFlowWhileCalibrationsComeAndGo) {
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    const std::filesystem::path demo =
            std::filesystem::path(source ? source : "../../..") / "samples" / "config" / "DemoAcq";
    std::filesystem::create_directories(File("DemoAcq"));
    std::filesystem::copy_file(demo / "Demo0.kqf", File("DemoAcq/Demo0.kqf"));
    WriteMachine();
    WriteTree({systest::LaneSpec("Lane0\\Lane.ini")});
    Tessaro core(Folder());
    core.SetAcquisitionRunning(true);
    for (int i = 0; i < 6; ++i) {
        core.StartMaterialCalibration();
        core.EndMaterialCalibration(i % 3 == 2);
    }
    core.StartMaterialCalibration();  // the core's shut-down deletes it
}

// The line loop runs all pixels' detectors field by field (eight at a time in wide vectors
// where the processor has them, the rest one by one); the same stream through each pixel's
// own detector objects must end in the same passes and the same files, to the byte, whatever
// the blocks the lines come in: both wedges on a dual-energy line, a single-energy line, and
// one whose pixel count is no multiple of eight.
TEST_F(MaterialCalibrationTest, LineLoopWritesTheFilesOfPerPixelDetectors) {
    const struct {
        int lineType;
        bool psu;
        int pixels;  // per energy
        int files;
    } cases[] = {{2, false, kPixels, 2},
                 {2, true, kPixels, 2},
                 {0, false, kPixels, 1},
                 {5, false, 1027, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("line type " + std::to_string(c.lineType) + (c.psu ? " PSU" : ""));
        const std::vector<uint16_t> stream = RoughStream(c.psu ? Psu() : Acryl(), c.pixels);
        const size_t width = size_t(c.pixels);
        const size_t lines = stream.size() / (2 * width);
        const std::string name = "_" + std::to_string(c.pixels) + "_Normal.txt";
        std::string files[2];
        int passes[2] = {};
        for (const auto path :
             {MaterialCalibration::LinePath::PerPixel, MaterialCalibration::LinePath::Fields}) {
            const int run = path == MaterialCalibration::LinePath::Fields;
            if (calibration_) {
                calibration_.reset();
                DeleteMachine();
            }
            Start("", 0, path, c.lineType);
            ASSERT_EQ(GetMachine()->GetMachineConfig()->GetPixelCount(),
                      c.pixels * (c.files == 2 ? 2 : 1));
            std::vector<uint16_t> low, high;
            std::vector<uint32_t> positions(256), flags(256, 2);
            const uint32_t blocks[] = {1, 7, 64, 256, 3};
            for (size_t at = 0, b = 0; at < lines; ++b) {
                const size_t n = std::min<size_t>(blocks[b % 5], lines - at);
                low.clear();
                high.clear();
                for (size_t i = at; i < at + n; ++i) {
                    const uint16_t* line = &stream[i * 2 * width];
                    low.insert(low.end(), line, line + width);
                    high.insert(high.end(), line + width, line + 2 * width);
                }
                MaterialCalibration::OnLineData(
                        reinterpret_cast<uint64_t>(calibration_.get()), low.data(), high.data(),
                        uint32_t(n), positions.data(), 0, flags.data(), nullptr, nullptr);
                at += n;
            }
            calibration_->Unhook();
            calibration_->Evaluate();
            passes[run] = calibration_->GetPasses();
            for (const std::string prefix : {"Logarithmic", "AFilter"}) {
                std::ifstream in(File(prefix + name), std::ios::binary);
                EXPECT_EQ(bool(in), prefix == "AFilter" || c.files == 2) << prefix;
                files[run] += std::string(std::istreambuf_iterator<char>(in), {}) + "|";
                in.close();
                std::filesystem::remove(File(prefix + name));
            }
        }
        EXPECT_EQ(passes[0], 3);  // not the too short pass nor the one that is no wedge
        EXPECT_EQ(passes[1], passes[0]);
        // Coefficients, not identities.
        EXPECT_GT(files[0].size(), width * 3 * 10 * size_t(c.files == 2 ? 3 : 1));
        // Where they differ, the first differing line of both.
        size_t at = 0;
        while (at < files[0].size() && at < files[1].size() && files[0][at] == files[1][at]) ++at;
        if (at < files[0].size() || at < files[1].size()) {
            const size_t line = files[0].rfind('\n', at);
            const size_t start = line == std::string::npos ? 0 : line + 1;
            ADD_FAILURE() << "per pixel: " << files[0].substr(start, 120)
                          << "\nfields:    " << files[1].substr(start, 120);
        }
    }
}
