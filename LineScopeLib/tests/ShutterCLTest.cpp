// The CL shutter's step images evaluated into the per-diode compensation: numpy fits the same
// five points and reads the compensation file; Python's csv reads the averages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestFiles.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "LineScopeLib/shutter/ShutterCL.h"
#include "imagefile/KQFFile.h"
#include "tessaro/nodes/analysis/GV.h"

namespace {

namespace ts = testsupport;
using shutter::CLEvaluation;

// A step image: dual energy, `lines` lines; low = 8000 (i + 1) + 3 d (+ line), high = low / 2.
void WriteStep(const std::string& path, int step, int width, int lineOffset,
               const std::function<int(int step, int diode)>& low) {
    // An ASSERT in this helper returns only from the helper, so a step image that can't be created
    // or saved marks the test failed but the calling test still runs on.
    KQFFile f;
    const int lines = 4;
    ASSERT_EQ(f.CreateNarrow(width, lines, "", "", "", "", true, false, true, "", "", 0, 0,
                             lineOffset, 0, false, false),
              0);
    uint16_t* lo = f.GetLayer(0, 0);
    uint16_t* hi = f.GetLayer(1, 0);
    for (int l = 0; l < lines; ++l)
        for (int d = 0; d < width; ++d) {
            // The level function gets the diode number counted across the whole line, so an image
            // with offset 10 asks for diode 10 in its first column.
            const int v = low(step, lineOffset + d);
            // The line number adds a small ramp: step 0, diode 0 gives 8000 to 8003, averaging
            // 8001.5. A dark diode gets no ramp, so its average is exactly 0. The largest value
            // the fit test writes, 40000 + 3 * 703 + 3 = 42112, fits 16 bits.
            lo[l * width + d] = uint16_t(v > 0 ? v + l : 0);
            hi[l * width + d] = uint16_t((v > 0 ? v + l : 0) / 2);
        }
    ASSERT_EQ(f.Save(path), 0);
}

// A CL that bends with the low-energy value and differs per diode.
bool PerPixel(CLRequest* q, double* map) {
    for (int l = 0; l < q->LineCount; ++l)
        for (int c = 0; c < q->ColumnCount; ++c) {
            // Rows are Width values apart even when ColumnCount is smaller, so both the layer and
            // the map are indexed by Width.
            const double lo = q->LowLayer[l * q->Width + c];
            // The curve is quadratic in the low value, the same degree as the numpy fit in the
            // check. At lo = 8000 it gives 5 + 3.2 - 0.192 = 8.008, plus 0 to 0.6 by column, so
            // swapped diodes would show up.
            map[l * q->Width + c] = lo == 0 ? 0 : 5 + 4e-4 * lo - 3e-9 * lo * lo + (c % 7) * 0.1;
        }
    return true;
}

class ShutterCLTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The trailing slash matters: file names are appended to folder_ directly.
        folder_ = scratch_.Path().string() + "/";
        // The stored -1 tells an untouched setting from a written one, while StoredMiddleCL
        // returns -99 if the key can't be found.
        ts::WriteBytes(scratch_.Path() / "CLSettings.ini", ts::IniBytes("[CLSettings]\nMiddleCalibShutterCL=-1\n"));
        GetIniManager(scratch_.SystemPath());
    }
    // The callbacks capture the fixture and fill log_ and boxes_, so the returned object must not
    // outlive the test.
    CLEvaluation Evaluation() {
        shutter::CLEvaluationSetup setup;
        setup.folder = folder_;
        setup.clSettings = scratch_.SystemPath() + L"\\CLSettings.ini";
        setup.totalPixels = 1408;
        return CLEvaluation(
                setup, [this](const std::string& l) { log_.push_back(l); },
                [this](const std::wstring& title, const std::wstring& text) {
                    boxes_.push_back(title + L": " + text);
                },
                &PerPixel);
    }
    // Opens the ini file anew on each call, to see what the evaluation left on disk.
    double StoredMiddleCL() {
        IniFile ini(scratch_.SystemPath() + L"\\CLSettings.ini");
        ini.ReadFile();
        return ini.ReadDouble(L"CLSettings", L"MiddleCalibShutterCL", -99);
    }

    ts::ScratchFolder scratch_{"shutter-cl"};
    std::string folder_;
    std::vector<std::string> log_;
    std::vector<std::wstring> boxes_;
};

TEST_F(ShutterCLTest, TheCompensationIsNumpysFitOfTheFiveSteps) {
    // Diode 5 is dark in all five steps; diode 0 runs 8000, 16000 and so on to 40000.
    auto low = [](int step, int d) { return d == 5 ? 0 : 8000 * (step + 1) + 3 * d; };
    for (int i = 0; i < 5; ++i)
        WriteStep(folder_ + "ShutterImage60-" + std::to_string(i) + ".kqf", i, 704, 0, low);
    {  // an earlier evaluation of the 30 CL shutter: its column stays
        // The array runs by level, then diode, then shutter column: 65 * 704 * 3 doubles of 8
        // bytes make the 1098240 bytes expected below. Every third value from index 0 is therefore
        // the first column.
        std::vector<double> earlier(size_t(shutter::kLevels) * shutter::kDiodes * 3, 0.0);
        for (size_t i = 0; i < earlier.size(); i += 3) earlier[i] = 7.0;
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the evaluation starts.
        std::ofstream(folder_ + "CLCompensation.bin", std::ios::binary)
                .write(reinterpret_cast<const char*>(earlier.data()), std::streamsize(earlier.size() * 8));
    }
    CLEvaluation e = Evaluation();
    e.EvaluateCLShutter(60);
    ASSERT_TRUE(log_.empty()) << log_[0];
    ASSERT_EQ(boxes_.size(), 1u);
    // rfind with position 0 tests for a prefix; the number that follows is left open.
    EXPECT_EQ(boxes_[0].rfind(L"Gold Calibration Body Offset: Average CL for Gold Calibration Body: ", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(folder_ + "CLCompensation.bin"), 1098240u);
    EXPECT_EQ(e.Compensation(10, 5, 1), 0.0);  // the dark diode's row
    EXPECT_EQ(e.Compensation(10, 6, 0), 7.0);
    double average = 0;
    for (const auto& s : e.Steps()) average += s.stepCL;
    EXPECT_NEAR(StoredMiddleCL(), average / 5, 1e-6);

    const std::string check = folder_ + "check.py";
    // In the averages file the average stands in the second row and the diodes start at the ninth.
    // Each diode row has its number, then three columns per step, the low value first and the CL
    // third: step 2 uses columns 7 and 9. The fit is evaluated at 1000 to 65000, beyond the
    // measured values at both ends, and the average is subtracted.
    std::ofstream(check) << R"(import csv, sys
import numpy
folder = sys.argv[1]
rows = list(csv.reader(open(folder + "AvgCLValues60.csv"), delimiter=";"))
average = float(rows[1][0].split(": ")[1])
table = numpy.fromfile(folder + "CLCompensation.bin", dtype="<f8").reshape(65, 704, 3)
assert (table[:, :, 0] == 7.0).all(), "column 30 changed"
levels = numpy.arange(1, 66) * 1000.0
for row in rows[8:]:
    d = int(row[0])
    lo = [float(row[1 + 3 * i]) for i in range(5)]
    cl = [float(row[3 + 3 * i]) for i in range(5)]
    if all(v == 0 for v in lo):
        assert (table[:, d, 1] == 0).all(), d
        continue
    fit = numpy.polyfit(lo, cl, 2)
    want = numpy.polyval(fit, levels) - average
    assert numpy.allclose(table[:, d, 1], want, rtol=1e-6, atol=1e-4), (d, table[:3, d, 1], want[:3])
print("ok", len(rows) - 8)
)";
    // Standard error goes to the same log, so a failed Python assertion appears in the test's
    // message.
    const std::string command = "/usr/bin/python3 " + check + " " + folder_ + " > " + folder_ + "check.log 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream logFile(folder_ + "check.log");
    const std::string output((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    // The count includes the dark diode, so the averages file must have a row for each of the 704
    // diodes.
    EXPECT_EQ(output, "ok 704\n");
}

// An array file of another size (cut short, or longer) holds columns the evaluation could
// not read: it stays as it is, with a line, while the other results are written.
TEST_F(ShutterCLTest, AnArrayFileNotReadWholeIsNeverWrittenOver) {
    auto low = [](int step, int d) { return 8000 * (step + 1) + 3 * d; };
    for (int i = 0; i < 5; ++i)
        WriteStep(folder_ + "ShutterImage60-" + std::to_string(i) + ".kqf", i, 704, 0, low);
    // One size is far too short, the other just one double too long.
    for (const size_t bytes : {size_t(32813), size_t(1098240 + 8)}) {
        SCOPED_TRACE(bytes);
        log_.clear();
        const std::string earlier(bytes, '\x11');
        std::ofstream(folder_ + "CLCompensation.bin", std::ios::binary) << earlier;
        CLEvaluation e = Evaluation();
        e.EvaluateCLShutter(60);
        std::ifstream in(folder_ + "CLCompensation.bin", std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Comparing inside EXPECT_TRUE keeps a failure from printing a megabyte of file content;
        // only the size is shown.
        EXPECT_TRUE(now == earlier) << now.size();
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_NE(log_[0].find("CLCompensation.bin' is not the 1098240 bytes of a compensation array; "
                               "it is kept"),
                  std::string::npos)
                << log_[0];
        EXPECT_TRUE(std::filesystem::exists(folder_ + "CLCompensation60.csv"));
    }
}

// A diode whose five low values are equal has no fit: the evaluation stops with its line and
// CLSettings.ini keeps its value.
TEST_F(ShutterCLTest, AFitFailureLeavesTheSettings) {
    // Diode 9 averages 20001.5 in every step, and a single distinct low value can't determine a
    // quadratic.
    auto low = [](int step, int d) { return d == 9 ? 20000 : 8000 * (step + 1) + 3 * d; };
    for (int i = 0; i < 5; ++i)
        WriteStep(folder_ + "ShutterImage60-" + std::to_string(i) + ".kqf", i, 704, 0, low);
    CLEvaluation e = Evaluation();
    e.EvaluateCLShutter(60);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0].rfind("ERROR: Could not interpolate 65 thicknesses for diode 9! ", 0), 0u) << log_[0];
    EXPECT_EQ(StoredMiddleCL(), -1);
    EXPECT_TRUE(boxes_.empty());
}

// 705 diodes, or an offset that puts the last diode past 703, are refused.
TEST_F(ShutterCLTest, TooManyDiodesAreRefused) {
    auto low = [](int step, int d) { return 8000 * (step + 1) + d; };
    // 705 diodes are too many by themselves; 700 would fit, but with offset 10 the last one is
    // number 709.
    for (const auto& [width, offset] : {std::pair{705, 0}, std::pair{700, 10}}) {
        log_.clear();
        const std::string path = folder_ + "wide.kqf";
        WriteStep(path, 0, width, offset, low);
        shutter::StepAverages step;
        CLEvaluation e = Evaluation();
        EXPECT_FALSE(e.GetDiodeAvgCL(path, step));
        ASSERT_EQ(log_.size(), 1u);
        EXPECT_EQ(log_[0], "ERROR: Computation of compensation array aborted! Wrong number of diodes in image '" +
                                   path + "'.");
    }
    // The previous round's message would otherwise still be the first entry checked below.
    log_.clear();
    shutter::StepAverages step;
    CLEvaluation e = Evaluation();
    EXPECT_FALSE(e.GetDiodeAvgCL(folder_ + "missing.kqf", step));
    EXPECT_EQ(log_[0], "ERROR: Computation of compensation array aborted! Could not load '" + folder_ +
                               "missing.kqf'.");
}

}  // namespace
