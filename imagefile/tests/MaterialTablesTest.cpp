// The absorbance and ratio tables: their fixed rows and the rules every entry keeps; the
// monochrome bitmap reader on files laid out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "imagefile/MaterialTables.h"
#include "imagefile/MonoBitmap.h"

TEST(MaterialTables, AbsorbanceTableKeepsItsRowsAndRules) {
    const uint16_t* t = AbsorbanceTable();
    const int rows[][2] = {
            {0, 0},         {4, 0},         {5, 1},         {10, 2},        {100, 20},
            {1000, 209},    {2000, 419},    {5000, 1067},   {10000, 2245},  {15000, 3618},
            {20000, 5174},  {25000, 6896},  {30000, 8947},  {32768, 10235}, {35000, 11302},
            {40000, 14127}, {45000, 17544}, {50000, 22044}, {55000, 28396}, {58000, 34047},
            {60000, 39287}, {61000, 42969}, {62000, 47840}, {63000, 53463}, {64000, 59018},
            {64500, 61514}, {65000, 63686}, {65300, 64791}, {65534, 65532}, {65535, 65535}};
    for (const auto& r : rows) EXPECT_EQ(t[r[0]], r[1]) << r[0];
    for (int i = 1; i < kAbsorbanceTableSize; ++i) {
        ASSERT_LE(t[i - 1], t[i]) << i;
        ASSERT_LE(t[i], i) << i;
    }
    for (int i = 0; i < 5; ++i) EXPECT_EQ(t[i], 0) << i;
}

TEST(MaterialTables, RatioTableIsTheLineThenTheLogarithm) {
    const uint16_t* t = RatioTable();
    const int rows[][2] = {{0, 10},       {1, 20},       {2, 30},       {3, 41},
                           {5999, 61900}, {6000, 61901}, {9999, 65535}, {10000, 65535}};
    for (const auto& r : rows) EXPECT_EQ(t[r[0]], r[1]) << r[0];
    for (int i = 0; i < kRatioTableSize; ++i) {
        const double expected = i < 6000 ? std::floor((i + 1) * 61900.0 / 6000.0)
                                         : std::floor(16383.75 * std::log10(i + 1.0));
        ASSERT_EQ(t[i], std::min(expected, 65535.0)) << i;
        if (i > 0) { ASSERT_NE(t[i], 10) << i; }
    }
    // Layer M's values of the viewer: 65535 - T(r).
    EXPECT_EQ(65535 - t[1], 65515);
    EXPECT_EQ(65535 - t[5999], 3635);
    EXPECT_EQ(65535 - t[6000], 3634);
}

namespace {

// A 1-bit bitmap laid out by hand: `rows` from the top, 8 pixels each.
std::vector<uint8_t> HandBitmap(const std::vector<uint8_t>& rows, bool topDown, uint16_t bits = 1) {
    const int32_t height = int32_t(rows.size());
    std::vector<uint8_t> b(62 + rows.size() * 4, 0);
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int k = 0; k < n; ++k) b[at + k] = uint8_t(v >> (8 * k));
    };
    b[0] = 'B', b[1] = 'M';
    put(2, uint32_t(b.size()), 4);
    put(10, 62, 4);
    put(14, 40, 4);
    put(18, 8, 4);
    put(22, uint32_t(topDown ? -height : height), 4);
    put(26, 1, 2);
    put(28, bits, 2);
    for (int32_t r = 0; r < height; ++r)
        b[62 + size_t(topDown ? r : height - 1 - r) * 4] = rows[size_t(r)];
    return b;
}

}  // namespace

TEST(MonoBitmapReader, RowsFromTheTopInEitherFileOrder) {
    for (bool topDown : {false, true}) {
        const auto bytes = HandBitmap({0x80, 0x01, 0x00}, topDown);
        const MonoBitmap m = ParseMonoBitmap(bytes.data(), bytes.size());
        ASSERT_EQ(m.status, MonoBitmap::Ok) << topDown;
        ASSERT_EQ(m.width, 8);
        ASSERT_EQ(m.height, 3);
        std::vector<uint8_t> expected(24, 0);
        expected[0] = 1;   // bit 7: the leftmost pixel of the first row
        expected[15] = 1;  // bit 0: the rightmost of the second
        EXPECT_EQ(m.pixels, expected) << topDown;
    }
    auto bytes = HandBitmap({0x80, 0x01}, false, 8);
    EXPECT_EQ(ParseMonoBitmap(bytes.data(), bytes.size()).status, MonoBitmap::NotMonochrome);
    // Every shorter file is refused, never read past its end.
    bytes = HandBitmap({0x80, 0x01}, false);
    for (size_t n = 0; n < bytes.size(); ++n)
        EXPECT_EQ(ParseMonoBitmap(bytes.data(), n).status, MonoBitmap::Invalid) << n;
    // A size field of the header that claims 1 MB more than the file holds: the file, its
    // header or its pixel data.
    for (size_t field : {size_t(2), size_t(14), size_t(34)}) {
        auto claims = bytes;
        const uint32_t v = uint32_t(field == 34 ? claims.size() - 62 : field == 14 ? 40 : claims.size()) + (1u << 20);
        for (int k = 0; k < 4; ++k) claims[field + size_t(k)] = uint8_t(v >> (8 * k));
        EXPECT_EQ(ParseMonoBitmap(claims.data(), claims.size()).status, MonoBitmap::Invalid) << field;
    }
}
