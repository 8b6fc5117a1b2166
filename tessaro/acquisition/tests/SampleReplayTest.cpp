#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "ReplayHarness.h"
#include "imagefile/KQFFile.h"

using namespace acqtest;

namespace {

// The sample configuration's acquisition file on the sample machine, fed the sample demo
// images line by line as the demo source replays them (flag word 1170, one empty line
// after each image, name and text of the file): one image per demo object, each whole.
class SampleReplay : public Fixture {};

TEST_F(SampleReplay, OneImagePerDemoObject) {
    const char* root = std::getenv("TESSARO_SOURCE_DIR");
    if (!root) root = TESSARO_SOURCE_DIR_DEFAULT;
    const std::filesystem::path config = std::filesystem::path(root) / "samples" / "config";
    testsupport::WriteBytes(dir_ / "machine.ini", testsupport::ReadBytes(config / "machine.ini"));
    CreateMachine(Folder());
    testsupport::WriteBytes(
            dir_ / "Acquisition.ini",
            testsupport::ReadBytes(config / "Lane0" / "Setup0" / "Acquisition.ini"));
    Pools(kPixels, 120);
    Create();
    ASSERT_EQ(acq_->GetAlgorithmCount(), 1);

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(config / "DemoAcq"))
        if (e.path().extension() == ".kqf") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    uint32_t counter = 0;
    uint32_t flag = 1170;
    std::vector<uint16_t> low(kPixels), high(kPixels);
    size_t expected = 0;
    for (const auto& path : files) {
        KQFFile file;
        ASSERT_EQ(file.Load(path.string()), 0) << path;
        int32_t width = 0, height = 0;
        ASSERT_TRUE(file.GetViewSize(0, width, height));
        ASSERT_EQ(width, kPixels);
        const uint16_t* l = file.GetLayer(KQF_LAYER1, 0);
        const uint16_t* h = file.GetLayer(KQF_LAYER2, 0);
        const std::wstring name = W(path.string()) + L"(?)";
        for (int32_t y = 0; y <= height; ++y) {  // the image, then one empty line
            if (y < height) {
                std::copy(l + size_t(y) * width, l + size_t(y + 1) * width, low.begin());
                std::copy(h + size_t(y) * width, h + size_t(y + 1) * width, high.begin());
            } else {
                std::fill(low.begin(), low.end(), 0);
                std::fill(high.begin(), high.end(), 0);
            }
            acq_->ProcessLines(low.data(), high.data(), 1, &counter, 0, &flag, name.c_str(), "");
            ++counter;
        }
        expected += 2;  // every sample image shows two objects
    }
    const std::vector<Cut> cuts = Drain();
    ASSERT_EQ(cuts.size(), expected);
    for (const Cut& c : cuts) {
        // 71 object lines between boundaries of 10, never cut by MaxLinesPerObject.
        EXPECT_EQ(c.lastLine, 71 - 1 + 20);
        EXPECT_GT(c.objectPixels, 71 * 100);
        EXPECT_NE(c.name.find(L"Demo"), std::wstring::npos);
    }
    EXPECT_EQ(testsupport::CountTraceContaining("NOTE: ContainerAcquisition(1): WindowSize = "),
              expected);
}

}  // namespace
