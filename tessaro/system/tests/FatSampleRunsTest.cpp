// The fat-analysis sample's test images on the core, written by the sample generator into a
// scratch tree with the sample's machine: the setup test over its good and bad images and the
// material calibration over its wedge passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/testsupport/TestFiles.h"
#include "Base/testsupport/TestSinks.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "imagefile/KQFFile.h"
#include "samples/generator/FatTestImages.h"
#include "samples/generator/SampleConfig.h"
#include "tessaro/pipe/testsupport/FeedTestSupport.h"
#include "tessaro/system/MaterialCalibration.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/tests/SystemTestSupport.h"

using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;

namespace {

namespace fs = std::filesystem;

class FatSampleRuns : public systest::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        ASSERT_TRUE(WriteFatSampleConfiguration(Folder()));
        const char* source = std::getenv("TESSARO_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        for (const char* name : {"machine.ini", "SensorGain.ini"})
            fs::copy_file(fs::path(source) / "samples" / "fat" / name, File(name),
                          fs::copy_options::overwrite_existing);
        testsupport::ClearAll();
    }
    std::vector<fs::path> WedgeFiles() {
        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(File("Wedge"))) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    const std::string kFiles[2] = {"AFilter_512_Normal.txt", "Logarithmic_512_Normal.txt"};
    static constexpr int kPasses = 15;  // the calibration dialog's least
};

// Every image is judged, and as the generator says: each image is one object as the lane
// cuts it, so the product measures it like one from the belt.
TEST_F(FatSampleRuns, SetupTestJudgesTheImagesAsTheGeneratorSays) {
    Tessaro core(Folder());
    ASSERT_TRUE(core.StartSetupTest());
    const FatSetupTestCounts expected = ExpectedFatSetupTestCounts();
    int counters[4] = {};
    ASSERT_TRUE(feedtest::WaitUntil(
            [&] {
                bool finished = false;
                return core.GetSetupTestResults(finished, counters) && finished;
            },
            60000));
    EXPECT_EQ(std::vector<int>(counters, counters + 4),
              (std::vector<int>{expected.goodPassed, expected.goodRejected, expected.badRejected,
                                expected.badPassed}));
    EXPECT_FALSE(HasTraceContaining("were not judged in time"));
    core.EndSetupTest();
    // The wrongly judged ones were moved aside.
    auto count = [&](const char* folder) {
        return std::distance(fs::directory_iterator(File(folder)), fs::directory_iterator());
    };
    EXPECT_EQ(count("SetupTest/GoodImages/GoodButRejected"), expected.goodRejected);
    EXPECT_EQ(count("SetupTest/BadImages/BadButPassed"), expected.badPassed);
}

// The passes fed as the demo acquisition replays them, the files over and over: each file is
// one pass, so fourteen are not yet enough and the fifteenth is; then both files are written
// from a good fit.
TEST_F(FatSampleRuns, EachWedgeFileIsOnePassAndFifteenCalibrate) {
    fs::remove_all(File("DemoAcq"));  // the test is the only source of lines
    CreateMachine(Folder());
    struct MachineGuard {
        ~MachineGuard() { DeleteMachine(); }
    } machine;  // after the calibration, which unhooks itself from it
    ASSERT_NE(GetMachine(), nullptr);
    MaterialCalibration calibration(Folder());
    ASSERT_TRUE(calibration.IsHooked());
    const std::vector<fs::path> files = WedgeFiles();
    ASSERT_EQ(files.size(), size_t(kFatWedgeFiles));
    std::vector<uint16_t> low(512), high(512);
    uint32_t position = 0, flags = 0x0492;
    for (int pass = 0; pass < kPasses; ++pass) {
        const fs::path& path = files[size_t(pass % kFatWedgeFiles)];
        KQFFile file;
        ASSERT_EQ(file.Load(path.string()), 0) << path;
        int32_t width = 0, height = 0;
        ASSERT_TRUE(file.GetViewSize(0, width, height));
        ASSERT_EQ(width, 512);
        for (int32_t y = 0; y <= height; ++y) {  // the image, then the demo's empty line
            const size_t row = size_t(y) * size_t(width);
            if (y < height) {
                std::copy_n(file.GetLayer(KQF_LAYER1, 0) + row, width, low.begin());
                std::copy_n(file.GetLayer(KQF_LAYER2, 0) + row, width, high.begin());
            } else {
                std::fill(low.begin(), low.end(), 0);
                std::fill(high.begin(), high.end(), 0);
            }
            MaterialCalibration::OnLineData(reinterpret_cast<uint64_t>(&calibration), low.data(),
                                            high.data(), 1, &position, 0, &flags, nullptr,
                                            nullptr);
            ++position;
        }
        ASSERT_EQ(calibration.GetPasses(), pass + 1) << path;
    }
    calibration.Unhook();
    calibration.Evaluate();
    EXPECT_EQ(CountTraceContaining("NOTE: Acryl calibration wedge detected."), size_t(kPasses));
    EXPECT_FALSE(HasTraceContaining("WARNING: MaterialCalibration failed!"));
    EXPECT_FALSE(HasTraceContaining("ERROR"));
    for (const std::string& name : kFiles) EXPECT_TRUE(fs::exists(File(name))) << name;
}

// The demo acquisition pointed at the wedge passes: the core counts them while its lane works
// on, and applying after the fifteenth writes both files.
TEST_F(FatSampleRuns, DemoAcquisitionOfTheWedgeCalibratesTheCore) {
    fs::remove_all(File("DemoAcq"));
    fs::copy(File("Wedge"), File("DemoAcq"));
    Tessaro core(Folder());
    core.StartMaterialCalibration();
    core.SetAcquisitionRunning(true);
    // The demo replays the wedge at its line rate: under ThreadSanitizer on two busy cores the
    // fifteen passes took over two minutes.
    EXPECT_TRUE(feedtest::WaitUntil(
            [&] { return core.GetMaterialCalibrationPasses() >= kPasses; }, 300000))
            << "waited for " << kPasses << " wedge passes, counted "
            << core.GetMaterialCalibrationPasses();
    for (const std::string& name : kFiles) EXPECT_FALSE(fs::exists(File(name))) << name;
    core.EndMaterialCalibration(true);
    core.SetAcquisitionRunning(false);
    EXPECT_FALSE(HasTraceContaining("WARNING: MaterialCalibration failed!"));
    for (const std::string& name : kFiles) EXPECT_TRUE(fs::exists(File(name))) << name;
}

}  // namespace
