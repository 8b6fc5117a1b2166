// The bitmap mask and the chub fat-out: bitmaps written by Pillow and read back by OpenCV as
// the mask's peer, files the reader must refuse, and cv::reduce as peer of the line means.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "Base/testsupport/TestSinks.h"
#include "IniManager/IniFile.h"
#include "tessaro/nodes/filters/MaskNodes.h"
#include "tessaro/nodes/filters/MaterialNodeTypes.h"
#include "tessaro/nodes/filters/tests/MaterialFixture.h"
#include "tessaro/nodes/filters/tests/TestImages.h"

namespace {

using filtertest::View;
using testsupport::HasTraceContaining;

// Fixture for both filters. Bitmap writes the mask file, Mask builds a node that reads it, and
// Random supplies the pixels. The tests then compare the node's output with an image computed
// separately by OpenCV or by plain loops.
class MaskNodeTest : public materialtest::MaterialTest {
protected:
    // A bitmap written by Pillow: mode "1" or "RGB", white at the listed "x,y;x,y" pixels.
    std::string Bitmap(const std::string& name, int width, int height, const std::string& white,
                       const std::string& mode = "1") {
        // The path is returned as text because it serves three readers: the script, the node's ini
        // entry and cv::imread.
        const std::string path = (dir_ / name).string();
        // The pixel list has to stay in single quotes, since its semicolons would otherwise end
        // the shell command. For the same reason neither the name nor the list may contain a
        // single quote. An empty list is passed as "-".
        const std::string command = "/usr/bin/python3 " + std::string(MATERIAL_TEST_SCRIPTS) +
                                    "/material_peers.py bmp '" + path + "' " +
                                    std::to_string(width) + " " + std::to_string(height) + " " +
                                    mode + " '" + (white.empty() ? "-" : white) + "'";
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function returning a string. A failed script therefore marks the test as failed, but
        // the path is still returned.
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return path;
    }
    std::unique_ptr<BitmapMask> Mask(const std::string& path) {
        return Make<BitmapMask>("[BitmapMask]\nPathToBitmapMask=" + path + "\n");
    }
    ImageData* Random(uint32_t width, uint32_t lines, uint32_t seed) {
        ImageData* image = Input(width, lines);
        filtertest::FillRandom(*image, seed, 0.0);
        return image;
    }
};

// ---- BitmapMask ----

TEST_F(MaskNodeTest, MaskEqualsOpenCvsReadingOfTheSameBitmap) {
    // White pixels scattered over a bitmap whose rows need padding (width 21).
    std::string white;
    // The points repeat after 39 steps (3 columns times 13 rows), so i = 39 lands on 0,0 again.
    // Duplicates do no harm, as a pixel listed twice is still just white.
    for (int i = 0; i < 40; ++i)
        white += std::to_string((i * 7) % 21) + "," + std::to_string((i * 5) % 13) + ";";
    // The opposite corners 0,0 and 20,12 show up any shift, flip or lost last column or row.
    white += "0,0;20,12";
    const std::string path = Bitmap("mask.bmp", 21, 13, white);
    auto node = Mask(path);
    ASSERT_TRUE(node->IsMaskValid());
    const cv::Mat peer = cv::imread(path, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(peer.size(), cv::Size(21, 13));
    // Region 21 x 13 from (5, 4): the mask's top-left pixel lies on the region's first.
    ImageData* in = Random(40, 30, 3);
    // The corners are inclusive: 25 - 5 + 1 = 21 columns and 16 - 4 + 1 = 13 lines, exactly the
    // bitmap's size.
    in->SetRegion(5, 4, 25, 16);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    const cv::Rect region(5, 4, 21, 13);
    for (uint32_t layer : {0u, 1u}) {
        cv::Mat expected = cv::Mat::zeros(30, 40, CV_16U);
        // Only pixels where the bitmap is black (peer == 0) are copied. White pixels and
        // everything outside the region keep the 0 they started with.
        View(*in, layer)(region).copyTo(expected(region), peer == 0);
        EXPECT_EQ(cv::countNonZero(View(*out, layer) != expected), 0) << layer;
    }
}

TEST_F(MaskNodeTest, LargeImagesAreMaskedAlike) {
    // Layers too large for the caches are written past them: a region from an odd column
    // and a bitmap narrower and shorter than it, so each line starts unaligned and ends in
    // cleared pixels.
    std::string white = "0,0;1500,998";
    // The multipliers share no factor with 1501 and 999, so the 300 points do not repeat and
    // spread over the whole bitmap.
    for (int i = 0; i < 300; ++i)
        white += ";" + std::to_string((i * 97) % 1501) + "," + std::to_string((i * 61) % 999);
    const std::string path = Bitmap("large.bmp", 1501, 999, white);
    auto node = Mask(path);
    ASSERT_TRUE(node->IsMaskValid());
    const cv::Mat peer = cv::imread(path, cv::IMREAD_GRAYSCALE);
    ASSERT_EQ(peer.size(), cv::Size(1501, 999));
    ImageData* in = Random(2050, 1100, 7);
    // The region is 2040 x 1090 and the bitmap 1501 x 999, which leaves 539 columns on the right
    // and 91 lines at the bottom to be cleared.
    in->SetRegion(3, 5, 2042, 1094);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    const cv::Rect masked(3, 5, 1501, 999);
    for (uint32_t layer : {0u, 1u}) {
        cv::Mat expected = cv::Mat::zeros(1100, 2050, CV_16U);
        View(*in, layer)(masked).copyTo(expected(masked), peer == 0);
        EXPECT_EQ(cv::countNonZero(View(*out, layer) != expected), 0) << layer;
    }
}

// Checks pixel by pixel with plain arithmetic instead of OpenCV, so the expected values do not
// depend on a second bitmap reader.
TEST_F(MaskNodeTest, BitmapCoversTheRegionFromItsFirstPixel) {
    struct Case {
        std::string white;
        int width, height;
        int regionWidth, regionHeight;
    } cases[] = {
            {"0,0", 8, 6, 8, 6},   // one white pixel erases the region's first pixel only
            {"", 8, 6, 8, 6},      // a black bitmap leaves the region unchanged
            {"", 5, 4, 8, 6},      // cleared beyond the bitmap's width and height
            {"2,1", 12, 9, 8, 6},  // a larger bitmap: its part over the region counts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.white + " " + std::to_string(c.width));
        auto node =
                Mask(Bitmap("m" + std::to_string(++files) + ".bmp", c.width, c.height, c.white));
        ImageData* in = Random(12, 10, 5);
        in->SetRegion(1, 2, c.regionWidth, c.regionHeight + 1);
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                // Image coordinates become region coordinates, which are also the bitmap's. Image
                // pixel (3, 3) gives j = 2, i = 1, the white pixel of the "2,1" case.
                const int i = y - 2, j = x - 1;
                const bool inRegion = i >= 0 && j >= 0 && i < c.regionHeight && j < c.regionWidth;
                // Negative i and j pass this test too; inRegion rules them out when the two are
                // combined.
                const bool inMask = i < c.height && j < c.width;
                const bool white = (c.white == "0,0" && i == 0 && j == 0) ||
                                   (c.white == "2,1" && i == 1 && j == 2);
                const uint16_t expected = inRegion && inMask && !white ? At(in, 0, x, y) : 0;
                ASSERT_EQ(At(out, 0, x, y), expected) << x << "," << y;
            }
    }
}

// The output comes from the pool holding an earlier picture: every pixel of every layer is
// written, 0 outside the region and beyond the bitmap, for the pool's small shape and for
// layers written past the caches alike.
TEST_F(MaskNodeTest, MaskedOutputsOverEarlierPicturesAreAsOverEmptyOnes) {
    struct Case {
        const char* what;
        int width, lines;
        int x0, y0, x1, y1;  // region; x1 < x0 for none
        int bitmapWidth, bitmapHeight;
    } cases[] = {
            {"region wider and higher than the bitmap", 64, 48, 3, 2, 60, 45, 37, 29},
            {"bitmap larger than the whole image", 64, 48, 0, 0, 63, 47, 80, 50},
            {"no region", 64, 48, 1, 1, 0, 0, 37, 29},
            {"large, from an odd column", 2050, 1100, 3, 5, 2042, 1094, 1501, 999},
            {"large, no region", 2050, 1100, 1, 1, 0, 0, 1501, 999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int bw = c.bitmapWidth, bh = c.bitmapHeight;
        // Both extreme corners are white. For the 80 x 50 bitmap the last one lies outside the 64
        // x 48 region and must have no effect.
        std::string white = "0,0;" + std::to_string(bw - 1) + "," + std::to_string(bh - 1);
        for (int i = 0; i < 200; ++i)
            white += ";" + std::to_string((i * 97) % bw) + "," + std::to_string((i * 61) % bh);
        const std::string path = Bitmap("soiled" + std::to_string(++files) + ".bmp", bw, bh, white);
        const cv::Mat peer = cv::imread(path, cv::IMREAD_GRAYSCALE);
        ASSERT_EQ(peer.size(), cv::Size(bw, bh));
        auto node = Mask(path);
        ASSERT_TRUE(node->IsMaskValid());
        // Comparing the width alone is enough here because each width in the table goes with one
        // height. A new case with a known width but another height would need the height compared
        // as well.
        if (int(core.pools.Images().GetWidth()) != c.width)
            core.pools.ReserveImages(3, c.width, c.lines, 2);
        ImageData* in = Random(uint32_t(c.width), uint32_t(c.lines), 9);
        in->SetRegion(c.x0, c.y0, c.x1, c.y1);
        // Every free image of the shape holding a picture of all ones.
        const ImageData model(nullptr, uint32_t(c.width), uint32_t(c.lines), 2);
        std::vector<ImageData*> taken;
        // The free count is read once, before the first image is taken. The images are held until
        // all are filled, because one released at once could be handed out again while another
        // stayed unfilled.
        for (int n = core.pools.Images().GetFreeCount(); n > 0; --n) {
            ImageData* image = core.pools.GetImageLikeToFill(model);
            ASSERT_NE(image, nullptr);
            // One fill covers both layers, which relies on layer 1 lying directly behind layer 0.
            std::fill_n(image->GetLayer(0), size_t(c.width) * c.lines * 2, uint16_t(0xFFFF));
            taken.push_back(image);
        }
        // Without a single soiled image the case would pass without testing anything.
        ASSERT_FALSE(taken.empty());
        for (ImageData* image : taken) image->Release();
        ImageData* out = Run(*node, in);
        ASSERT_NE(out, nullptr);
        for (uint32_t layer : {0u, 1u}) {
            cv::Mat expected = cv::Mat::zeros(c.lines, c.width, CV_16U);
            if (c.x1 >= c.x0) {
                const cv::Rect masked(c.x0, c.y0, std::min(c.x1 - c.x0 + 1, bw),
                                      std::min(c.y1 - c.y0 + 1, bh));
                // The bitmap is cropped to the masked size from its top-left pixel, since copyTo
                // needs a mask as large as its source. The 80 x 50 bitmap is cut to 64 x 48.
                View(*in, layer)(masked).copyTo(expected(masked),
                                                peer(cv::Rect({}, masked.size())) == 0);
            }
            EXPECT_EQ(cv::countNonZero(View(*out, layer) != expected), 0) << layer;
        }
        // The next case's node takes the output's place in the sink.
        capture->Drop();
    }
}

// Each broken file is derived from one good bitmap, so a refusal can be put down to the single
// change made to it.
TEST_F(MaskNodeTest, BitmapsThatCannotBeReadDisableTheNodeAndItsImagesAreReported) {
    RegisterMaterialNodes();
    const std::string good = Bitmap("good.bmp", 16, 16, "3,3");
    std::ifstream file(good, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    auto variant = [&](const std::string& name, std::string content) {
        std::ofstream((dir_ / name), std::ios::binary) << content;
        return (dir_ / name).string();
    };
    std::string huge = bytes;
    // The width is stored lowest byte first in bytes 18 to 21: A0 86 01 00 is 0x186A0. Byte 21 is
    // already 0 from the width 16. A line would now need 12500 bytes, far more than the file has.
    huge[18] = char(0xA0);  // width 100000
    huge[19] = char(0x86);
    huge[20] = char(0x01);
    // The file's size field claims 1 MB more than the file holds.
    std::string claims = bytes;
    const uint32_t claimed = uint32_t(bytes.size()) + (1u << 20);
    // The size field is bytes 2 to 5, lowest byte first. The added 0x100000 shows up in byte 4 as
    // 0x10.
    for (int k = 0; k < 4; ++k) claims[size_t(2 + k)] = char(uint8_t(claimed >> (8 * k)));
    // A null trace marks a bitmap that must load. short.bmp keeps its headers but lacks the last
    // 10 bytes of pixels, while header.bmp breaks off inside the width field. The good file comes
    // last, after all the refusals.
    struct Case {
        std::string path;
        const char* trace;
    } cases[] = {
            {Bitmap("colour.bmp", 16, 16, "3,3", "RGB"),
             "BitmapMask: ERROR: Invalid bitmap format! Bitmap is not monochrom"},
            {variant("short.bmp", bytes.substr(0, bytes.size() - 10)),
             "BitmapMask: ERROR: Invalid path to mask bitmap!"},
            {variant("header.bmp", bytes.substr(0, 20)),
             "BitmapMask: ERROR: Invalid path to mask bitmap!"},
            {variant("huge.bmp", huge), "BitmapMask: ERROR: Invalid path to mask bitmap!"},
            {variant("claims.bmp", claims), "BitmapMask: ERROR: Invalid path to mask bitmap!"},
            {(dir_ / "missing.bmp").string(), "BitmapMask: ERROR: Invalid path to mask bitmap!"},
            {good, nullptr},
    };
    ImageData* in = Random(16, 16, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Several cases expect the same text, so a trace left from the case before would satisfy
        // the check.
        testsupport::ClearAll();
        const std::string ini = "[BitmapMask]\nPathToBitmapMask=" + c.path + "\n";
        EXPECT_EQ(Mask(c.path)->IsMaskValid(), c.trace == nullptr);
        // Checked before Lost runs, so the trace must stem from the node built on the line above.
        if (c.trace) { EXPECT_TRUE(HasTraceContaining(c.trace)); }
        EXPECT_EQ(Lost("BitmapMask", ini, in), c.trace != nullptr);
    }
}

// ---- ChubFatOut ----

TEST_F(MaskNodeTest, ChubThresholdFollowsTheSensitivity) {
    // The threshold runs linearly from the minimum to the middle value over sensitivity 0 to 50,
    // and on to the maximum from 50 to 100. For 25 that is -25 + 21.5 / 2 = -14.25.
    auto node = Make<ChubFatOut>("[ChubFatOut]\nRelThreshMinStop=-25\nRelThreshMaxStop=25\n"
                                 "RelThresh50PercentValue=-3.5\n",
                                 25);
    EXPECT_DOUBLE_EQ(node->GetRelativeThreshold(), -14.25);
    // The two halves have different slopes, so 75 gives -3.5 + 28.5 / 2 = 10.75. The values 0, 50
    // and 100 pin the ends and the joint.
    for (auto [s, r] : {std::pair{0.0, -25.0}, std::pair{50.0, -3.5}, std::pair{100.0, 25.0},
                        std::pair{75.0, 10.75}}) {
        node->SetSensitivity(s);
        EXPECT_DOUBLE_EQ(node->GetRelativeThreshold(), r) << s;
    }
    // A middle value of 40 lies above the maximum and is limited to 25.
    auto limited = Make<ChubFatOut>("[ChubFatOut]\nRelThreshMinStop=-25\nRelThreshMaxStop=25\n"
                                    "RelThresh50PercentValue=40\n");
    EXPECT_EQ(limited->GetMiddleValue(), 25.0);
    // Saving makes the current threshold the middle value.
    node->SetSensitivity(25);
    node->CommitSensitivity();
    // The default 0 differs from the expected value, so a key that was not written fails the
    // check.
    EXPECT_DOUBLE_EQ(node->GetIniFile()->ReadDouble(L"ChubFatOut", L"RelThresh50PercentValue", 0),
                     -14.25);
}

TEST_F(MaskNodeTest, ChubLinesBelowTheThresholdPass) {
    auto node = Make<ChubFatOut>("[ChubFatOut]\nRelThreshMinStop=-25\nRelThreshMaxStop=25\n"
                                 "RelThresh50PercentValue=-3.5\n");
    // Line means 964.9, 965, 1035.1 and 1035: average 1000, threshold 965.
    ImageData* in = Input(10, 4, 1);
    // The first pixel takes up the remainder that makes the line's sum exact: 9649 - 8685 = 964,
    // and 964 + 9 * 965 = 9649, a mean of 964.9 over 10 pixels.
    const uint16_t firsts[4] = {9649 - 9 * 965, 9650 - 9 * 965, 10351 - 9 * 1035, 10350 - 9 * 1035};
    const uint16_t rest[4] = {965, 965, 1035, 1035};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 10; ++x) in->GetLayer(0)[y * 10 + x] = x == 0 ? firsts[y] : rest[y];
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_DOUBLE_EQ(node->GetLastThreshold(), 965.0);
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(At(out, 0, x, 0), At(in, 0, x, 0));
        EXPECT_EQ(At(out, 0, x, 1), 0);
        EXPECT_EQ(At(out, 0, x, 2), 0);
    }
    // One column: no line counts, the threshold is not a number and nothing passes.
    in->SetRegion(4, 0, 4, 3);
    out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    // NaN is unequal even to itself, so only isnan can test for it. Every "less than" against it
    // is false, which is why no line passes.
    EXPECT_TRUE(std::isnan(node->GetLastThreshold()));
    EXPECT_EQ(cv::countNonZero(View(*out, 0)), 0);
    // Scaling by line lengths has no average length to scale by.
    auto scaling = Make<ChubFatOut>("[ChubFatOut]\nUseRowLengthScaling=1\n"
                                    "UpGreyValScalingFactor=1\nDownGreyValScalingFactor=1\n");
    // The input still has its one-column region from above.
    out = Run(*scaling, in);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(cv::countNonZero(View(*out, 0)), 0);
}

TEST_F(MaskNodeTest, ChubLineMeansEqualOpenCvsReduceOverLongImages) {
    // 5000 lines: more than the 4096 the line tables first held.
    auto node = Make<ChubFatOut>("[ChubFatOut]\nRelThreshMinStop=-10\nRelThreshMaxStop=10\n"
                                 "RelThresh50PercentValue=1\n");
    ImageData* in = Random(12, 5000, 21);
    // Inclusive corners again: 9 columns and 4988 lines, so the region itself exceeds 4096 lines.
    in->SetRegion(2, 3, 10, 4990);
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    const cv::Rect region(2, 3, 9, 4988);
    cv::Mat means;
    // Dimension 1 collapses each line to a single value, giving one mean per line.
    cv::reduce(View(*in, 0)(region), means, 1, cv::REDUCE_AVG, CV_64F);
    // The lines are all 9 pixels long, so the mean of the line means is also the mean of the
    // region.
    const double average = cv::mean(means)[0];
    const double threshold = average + average * 1.0 / 100.0;
    // A tolerance, because the two sides may add up their floating-point values in a different
    // order.
    EXPECT_NEAR(node->GetLastThreshold(), threshold, 1e-6);
    cv::Mat expected = cv::Mat::zeros(5000, 12, CV_16U);
    int passed = 0;
    for (int y = 0; y < region.height; ++y)
        if (means.at<double>(y) < threshold) {
            View(*in, 0)(region).row(y).copyTo(expected(region).row(y));
            ++passed;
        }
    // Guards against a comparison of two nearly empty images. With a threshold 1 % above the
    // average, a large share of the random lines has to pass.
    EXPECT_GT(passed, 2000);
    EXPECT_EQ(cv::countNonZero(View(*out, 0) != expected), 0);
}

TEST_F(MaskNodeTest, ChubDumpsEveryImageAndEvaluatesWithoutOne) {
    // The key is the file name and 1 is its value. The dumps get a running number before the
    // extension, starting at 0.
    auto node = Make<ChubFatOut>("[ChubFatOut]\nWriteToFile: .\\ChubDump.txt=1\n"
                                 "RelThreshMinStop=-25\nRelThreshMaxStop=25\n");
    ImageData* in = Random(6, 5, 4);
    ASSERT_NE(Run(*node, in), nullptr);
    ASSERT_NE(Run(*node, in), nullptr);
    for (const char* name : {"ChubDump0.txt", "ChubDump1.txt"}) {
        std::ifstream dump(dir_ / name);
        const std::string text((std::istreambuf_iterator<char>(dump)), {});
        // Row 0 with length 6 matches the 6-pixel-wide input; the mean itself is left open because
        // the pixels are random.
        EXPECT_NE(text.find("Row GrayValues without LengthScale Factor\nRow    Length    "
                            "RowGrayVal\n   0            6      "),
                  std::string::npos)
                << name;
        EXPECT_NE(text.find("\nTotal Average = "), std::string::npos) << name;
    }
    // A dump that cannot be opened no longer leaves the image unevaluated.
    std::filesystem::create_directory(dir_ / "ChubDump2.txt");
    testsupport::ClearAll();
    ImageData* out = Run(*node, in);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(HasTraceContaining("ChubFatOut: Could not open dump file! (error "));
    // Some pixels must have passed, which shows that the lines were evaluated although the dump
    // failed.
    EXPECT_GT(cv::countNonZero(View(*out, 0)), 0);
}

}  // namespace
