// BMP export: layout, failures and an independent reader.
#include <gtest/gtest.h>

#include <cerrno>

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
