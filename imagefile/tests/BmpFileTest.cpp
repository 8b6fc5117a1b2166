// BMP export: layout, failures and an independent reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "Base/testsupport/TestSinks.h"
#include "imagefile/BmpFile.h"
#include "imagefile/tests/TestFiles.h"

using namespace imgtest;

namespace {

std::vector<uint16_t> Image(int w, int h) {
    std::vector<uint16_t> px(size_t(w) * h);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint16_t(i * 2654435761u >> 7);
    return px;
}

TEST(BmpFile, EightBitLayout) {
    const auto dir = FreshDir();
    const int w = 3, h = 5;
    auto px = Image(w, h);
    px[0] = 0x1234;  // first line, first pixel
    ASSERT_EQ(0, WriteBmpFile(W(dir / "a.bmp"), px.data(), w, h, 8));
    const auto b = ReadBytes(dir / "a.bmp");
    ASSERT_EQ(1078u + 4 * h, b.size());
    EXPECT_EQ('B', b[0]);
    EXPECT_EQ('M', b[1]);
    EXPECT_EQ(uint32_t(b.size()), Get<uint32_t>(b, 2));
    EXPECT_EQ(1078u, Get<uint32_t>(b, 10));
    EXPECT_EQ(40u, Get<uint32_t>(b, 14));
    EXPECT_EQ(w, Get<int32_t>(b, 18));
    EXPECT_EQ(h, Get<int32_t>(b, 22));
    EXPECT_EQ(8, Get<uint16_t>(b, 28));
    for (size_t at = 30; at < 54; ++at) ASSERT_EQ(0, b[at]);
    EXPECT_EQ(200, b[54 + 4 * 200 + 1]);
    // The first line is the last row of the file; its first pixel 0x1234 shows as 237.
    const size_t lastRow = 1078 + 4 * (h - 1);
    EXPECT_EQ(237, b[lastRow]);
    EXPECT_EQ(0, b[lastRow + 3]);  // padding
}

TEST(BmpFile, RefusalsAndFailures) {
    const auto dir = FreshDir();
    const auto px = Image(4, 4);
    EXPECT_EQ(-1, WriteBmpFile(W(dir / "c.bmp"), px.data(), 4, 4, 24));
    EXPECT_FALSE(std::filesystem::exists(dir / "c.bmp"));
    EXPECT_EQ(-1, WriteBmpFile(W(dir / "c.bmp"), nullptr, 4, 4, 8));
    EXPECT_EQ(-1, WriteBmpFile(W(dir / "c.bmp"), px.data(), 0, 4, 8));
    testsupport::ClearTrace();
    EXPECT_EQ(ENOENT, WriteBmpFile(W(dir / "missing" / "c.bmp"), px.data(), 4, 4, 16));
    EXPECT_TRUE(testsupport::HasTraceContaining("ERROR: WriteBmpFile: Cannot open"));
    EXPECT_EQ(0, std::distance(std::filesystem::directory_iterator(dir), {}));
}

std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// One writer for many files keeps its folder open: it must still follow the folder when it
// is replaced, replace a name spelled in another case, and leave no temporary file behind.
TEST(BmpFile, ReusedWriterReplacesFilesWholeAndFollowsItsFolder) {
    const auto dir = FreshDir();
    std::filesystem::create_directories(dir / "out");
    auto first = Image(40, 6), second = Image(40, 6);
    for (auto& p : second) p = uint16_t(~p);
    BmpFileWriter writer;
    ASSERT_EQ(0, writer.Write(W(dir / "out" / "image.bmp"), first.data(), 40, 6, 8));
    ASSERT_EQ(0, writer.Write(W(dir / "out" / "image.bmp"), second.data(), 40, 6, 8));
    auto b = ReadBytes(dir / "out" / "image.bmp");
    ASSERT_EQ(1078u + 40 * 6, b.size());
    EXPECT_EQ(255 - (second[0] >> 8), b[1078 + 40 * 5]);
    EXPECT_EQ(std::vector<std::string>{"image.bmp"}, Names(dir / "out"));

    // The folder replaced by another of the same name.
    std::filesystem::rename(dir / "out", dir / "old");
    std::filesystem::create_directories(dir / "out");
    ASSERT_EQ(0, writer.Write(W(dir / "out" / "image.bmp"), first.data(), 40, 6, 16));
    EXPECT_EQ(54u + 80 * 6, ReadBytes(dir / "out" / "image.bmp").size());
    EXPECT_EQ(1078u + 40 * 6, ReadBytes(dir / "old" / "image.bmp").size());

    // The folder spelt in another case, and a name that exists in another case.
    std::filesystem::rename(dir / "out" / "image.bmp", dir / "out" / "IMAGE.BMP");
    ASSERT_EQ(0, writer.Write(W(dir / "OUT" / "Image.bmp"), second.data(), 40, 6, 8));
    EXPECT_EQ(std::vector<std::string>{"IMAGE.BMP"}, Names(dir / "out"));
    EXPECT_EQ(1078u + 40 * 6, ReadBytes(dir / "out" / "IMAGE.BMP").size());

    // A folder under the target's name: refused, nothing left.
    std::filesystem::create_directories(dir / "out" / "sub.bmp");
    EXPECT_EQ(EISDIR, writer.Write(W(dir / "out" / "sub.bmp"), first.data(), 40, 6, 8));
    EXPECT_EQ((std::vector<std::string>{"IMAGE.BMP", "sub.bmp"}), Names(dir / "out"));
    std::filesystem::remove_all(dir / "out");
    EXPECT_EQ(ENOENT, writer.Write(W(dir / "out" / "image.bmp"), first.data(), 40, 6, 8));
}

TEST(BmpFile, IndependentReaderSeesSizeDepthPaletteAndPixels) {
    if (!HavePython()) GTEST_SKIP() << "python3 is not installed";
    const auto dir = FreshDir();
    const int w = 37, h = 11;  // rows need padding for both depths
    const auto px = Image(w, h);
    for (int bits : {8, 16}) {
        const auto file = dir / ("i" + std::to_string(bits) + ".bmp");
        const auto raw = dir / ("i" + std::to_string(bits) + ".raw");
        ASSERT_EQ(0, WriteBmpFile(W(file), px.data(), w, h, bits));
        std::string out;
        ASSERT_EQ(0, RunPython("bmp_check.py", Quote(file) + " " + Quote(raw), &out)) << out;
        EXPECT_NE(out.find("37 x 11, " + std::to_string(bits) + " bits"), std::string::npos) << out;
        if (bits == 8) { EXPECT_NE(out.find("grey palette of 256"), std::string::npos) << out; }
        // The reader's top-down pixels against ours.
        const auto pixels = ReadBytes(raw);
        ASSERT_EQ(size_t(w) * h * (bits / 8), pixels.size());
        for (size_t i = 0; i < px.size(); ++i) {
            const unsigned expected = bits == 8 ? 255u - (px[i] >> 8) : px[i];
            const unsigned seen = bits == 8 ? pixels[i] : Get<uint16_t>(pixels, 2 * i);
            ASSERT_EQ(expected, seen) << "pixel " << i;
        }
    }
}

}  // namespace
