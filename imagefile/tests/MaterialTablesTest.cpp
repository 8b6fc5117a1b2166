// The absorbance and ratio tables: their fixed rows and the rules every entry keeps.
#include <gtest/gtest.h>

#include <cmath>

#include "imagefile/MaterialTables.h"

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
