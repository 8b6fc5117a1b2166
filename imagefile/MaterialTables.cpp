/*
 * Builds two lookup tables, each on the first call for it, and returns pointers into static arrays
 * that stay valid until the program ends. One runs straight between fixed points, the other comes
 * from a formula. The language runs each static initialiser once, even if threads make the first
 * call together.
 */
#include "imagefile/MaterialTables.h"

#include <array>
#include <algorithm>
#include <cmath>

namespace {

constexpr CurvePoint kAbsorbancePoints[] = {
        {0, 0},         {4, 0},         {5, 1},         {10, 2},        {100, 20},
        {1000, 209},    {2000, 419},    {5000, 1067},   {10000, 2245},  {15000, 3618},
        {20000, 5174},  {25000, 6896},  {30000, 8947},  {32768, 10235}, {35000, 11302},
        {40000, 14127}, {45000, 17544}, {50000, 22044}, {55000, 28396}, {58000, 34047},
        {60000, 39287}, {61000, 42969}, {62000, 47840}, {63000, 53463}, {64000, 59018},
        {64500, 61514}, {65000, 63686}, {65300, 64791}, {65534, 65532}, {65535, 65535},
};

}  // namespace

void FillCurveThrough(const CurvePoint* points, size_t count, uint16_t* table) {
    // Indexes must rise strictly, or the division meets a zero. Neighbouring segments write their
    // shared point twice with the same value. Between {10, 2} and {100, 20}, index 55 gets 2 + 18
    // * 45 / 90 = 11.
    for (size_t k = 0; k + 1 < count; ++k) {
        const CurvePoint a = points[k], b = points[k + 1];
        for (int32_t i = a.index; i <= b.index; ++i)
            table[size_t(i)] = uint16_t(a.value + int64_t(b.value - a.value) * (i - a.index) /
                                                          (b.index - a.index));
    }
}

// The absorbance curve's points are its telling rows.
const uint16_t* AbsorbanceTable() {
    static const std::array<uint16_t, kAbsorbanceTableSize> table = [] {
        std::array<uint16_t, kAbsorbanceTableSize> t{};
        FillCurveThrough(kAbsorbancePoints, std::size(kAbsorbancePoints), t.data());
        return t;
    }();
    return table.data();
}

const uint16_t* RatioTable() {
    static const std::array<uint16_t, kRatioTableSize> table = [] {
        std::array<uint16_t, kRatioTableSize> t{};
        for (int32_t i = 0; i < 6000; ++i) t[size_t(i)] = uint16_t(int64_t(i + 1) * 61900 / 6000);
        // The pieces join without a jump: 61900 at index 5999, 61901 at 6000.
        for (int32_t i = 6000; i < kRatioTableSize; ++i)
            t[size_t(i)] = uint16_t(std::min(65535.0, std::floor(16383.75 * std::log10(i + 1.0))));
        return t;
    }();
    return table.data();
}
