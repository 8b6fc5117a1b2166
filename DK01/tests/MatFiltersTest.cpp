#include <random>

#include "DK01/tests/LoadedLibrary.h"
#include "DK01/tests/SmoothByDefinition.h"

namespace dk01test {
namespace {

class Smooth : public LibraryTest {};

TEST_F(Smooth, ImpulseResponseIsTheKernel) {
    // 100 everywhere and 100 + 1526 at (6, 6): output (y, x) = 100 + weight at (y - 6, x - 6).
    std::vector<uint16_t> src(13 * 13, 100), mask(13 * 13, 1), out(13 * 13, 7);
    src[6 * 13 + 6] = 100 + 1526;
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), 13, 0, 0, 12, 12);
    for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 13; ++x) {
            const bool processed = y >= 3 && y <= 9 && x >= 3 && x <= 9;
            EXPECT_EQ(out[y * 13 + x], processed ? 100 + kKernel[y - 3][x - 3] : 7)
                    << y << "," << x;
        }
}

TEST_F(Smooth, MaskZeroWindowAndEdgeCases) {
    std::vector<uint16_t> src(9 * 9, 65535), mask(9 * 9, 3), out(9 * 9, 7);
    src[4 * 9 + 4] = 65534;  // centre of the middle pixel; the sum truncates
    mask[4 * 9 + 3] = 0;
    src[8 * 9 + 8] = 0;  // in the window of (5, 5) only
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), 9, 0, 0, 8, 8);
    EXPECT_EQ(out[4 * 9 + 4], uint16_t((65535.0 * 1526 - 202) / 1526));
    EXPECT_EQ(out[4 * 9 + 3], 0);      // masked
    EXPECT_EQ(out[5 * 9 + 5], 65535);  // a zero in the window: the centre as it was
    src[5 * 9 + 5] = 1234;
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), 9, 0, 0, 8, 8);
    EXPECT_EQ(out[5 * 9 + 5], 1234);

    std::vector<uint16_t> before = out;
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), 9, 1, 1, 6, 8);  // x1 - x0 = 5
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), 9, 0, 2, 8, 7);  // y1 - y0 = 5
    EXPECT_EQ(out, before);
}

TEST_F(Smooth, WideRegionsMatchTheDefinition) {
    // Wider than one pass over the row buffers, offset inside a larger image, with zeros.
    const int w = 1200, h = 12;
    std::mt19937 rng(5);
    std::vector<uint16_t> src(w * h), mask(w * h), out(w * h, 1), want(w * h, 1);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = rng() % 50 == 0 ? 0 : uint16_t(rng());
        mask[i] = rng() % 10 == 0 ? 0 : 1;
    }
    Lib().SmoothMasked7x7(mask.data(), src.data(), out.data(), w, 2, 1, w - 2, h - 1);
    SmoothByDefinition(mask.data(), src.data(), want.data(), w, 2, 1, w - 2, h - 1);
    EXPECT_EQ(out, want);
}

// Region of 5 x 5 inside rows of 7 (skip 2); pixels are set by (row, column).
class Clean : public LibraryTest {
protected:
    static constexpr int kW = 7, kRows = 5, kCols = 5;
    Clean()
        : codes(kW * kRows, 500), work(kW * kRows, 9), out(kW * kRows, 9), classes(kW * kRows, 9) {}
    uint16_t& At(std::vector<uint16_t>& v, int r, int c) { return v[r * kW + c]; }
    void Run(bool statistics = false, bool withClasses = true) {
        Lib().CleanMatImage(codes.data(), work.data(), out.data(),
                            withClasses ? classes.data() : nullptr, kRows, kCols, kW - kCols, kW,
                            statistics);
    }
    std::vector<uint16_t> codes, work, out, classes;
};

TEST_F(Clean, InteriorCodesTakeTheirNeighboursOrTheirFallback) {
    struct Case {
        uint16_t code;
        int valid;  // valid neighbours of value 500 (the others 0 or codes)
        uint16_t expected;
    } cases[] = {
            {65003, 4, 1}, {65003, 5, 500},  {65002, 4, 1}, {65006, 2, 1},   {65004, 4, 0},
            {65005, 0, 0}, {65007, 4, 1000}, {64000, 4, 0}, {65007, 8, 500},
    };
    for (const Case& c : cases) {
        std::fill(codes.begin(), codes.end(), 0);
        At(codes, 2, 2) = c.code;
        const int around[8][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 1}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
        for (int k = 0; k < 8; ++k)
            At(codes, around[k][0], around[k][1]) = k < c.valid ? 500 : (k % 2 ? 0 : 65001);
        Run();
        EXPECT_EQ(At(out, 2, 2), c.expected) << c.code << " with " << c.valid;
    }
}

TEST_F(Clean, AboveIronSurvivesThePassOneAndTakesItsNeighboursInTheRegion) {
    // Outside the region (column 5 and 6 of each row) lie values that must not count.
    for (int r = 0; r < kRows; ++r) At(codes, r, 5) = At(codes, r, 6) = 900;
    At(codes, 0, 0) = 65001;  // corner: three neighbours in the region
    At(codes, 0, 1) = 300, At(codes, 1, 0) = 300, At(codes, 1, 1) = 600;
    At(codes, 2, 4) = 65001;  // last column: five neighbours in the region, two of them codes
    At(codes, 1, 4) = 65004, At(codes, 3, 3) = 65001;
    Run();
    EXPECT_EQ(At(work, 0, 0), 65001);
    EXPECT_EQ(At(out, 0, 0), 400);
    EXPECT_EQ(At(work, 1, 4), 0);  // any other code on the border becomes 0
    EXPECT_EQ(At(out, 2, 4), 500);
    EXPECT_EQ(At(out, 3, 3), 500);

    // Two or fewer valid neighbours: 1000.
    std::fill(codes.begin(), codes.end(), 0);
    At(codes, 2, 2) = 65001, At(codes, 1, 1) = 10, At(codes, 3, 3) = 20;
    Run();
    EXPECT_EQ(At(out, 2, 2), 1000);
    EXPECT_EQ(At(out, 0, 6), 9);  // skip pixels untouched
}

TEST_F(Clean, ClassesAndStatisticsLine) {
    const uint16_t listed[] = {65001, 65002, 65003, 65004, 65005, 65006, 65007, 64000, 1000, 0};
    for (int i = 0; i < 10; ++i) At(codes, i / 5, i % 5) = listed[i];
    At(codes, 4, 4) = 65004;
    Run(true);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(At(classes, i / 5, i % 5), i < 7 ? i + 1 : i == 7 ? 0 : 9) << i;
    EXPECT_EQ(Lines(), std::vector<std::string>{
                               "YQV-statistics:\nH = 0: 2\nL = 0: 1\nH < L: 1\nL too high: 1\n"
                               "L too low: 1\nH < AC: 1\nH > FE: 1"});
    Clear();
    Run(false, false);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace dk01test
