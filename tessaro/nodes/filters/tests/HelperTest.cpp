/*
 * Checks the image helpers in two ways: small hand-made windows whose answers can be worked out on
 * paper, and random images compared with OpenCV or with a plain recomputation in the test. Inputs
 * come from the builders of TestImages.h, each helper reads and writes layer 0, and the tests look
 * at that layer directly. Outputs are often filled with a marker value first, because much of what
 * is checked is which pixels a helper leaves alone: the frame around its window, pixels outside
 * the region, or pixels under a zero rule. The peer tests share one comparison that skips the
 * frame, where the helpers and OpenCV follow different rules.
 */
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "Base/CpuFeatures.h"

#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/tests/TestImages.h"

namespace {

using filtertest::FillRandom;
using filtertest::FromValues;
using filtertest::MakeImage;
using filtertest::View;

// The centre pixel of a 3 x 3 image after a helper ran on it.
template <class Run>
uint16_t Centre(const std::vector<uint16_t>& window, Run run) {
    auto in = FromValues(3, window);
    auto out = MakeImage(3, 3);
    // The marker tells a written 0 from a pixel that was never written, so the cases that expect 0
    // prove that the helper stored it.
    std::fill_n(out->GetLayer(0), 9, 7777);
    run(*in, *out);
    return out->GetLayer(0)[4];
}

TEST(ImageHelpers, WindowRulesOnSmallWindows) {
    Dilate dilate(3, 3);
    Erode erode(3, 3);
    Mittelwert mean(3);
    Median2 median(3);
    auto runDilate = [&](ImageData& i, ImageData& o) { dilate.Filter(i, 0, o, 0); };
    auto runErode = [&](ImageData& i, ImageData& o) { erode.Filter(i, 0, o, 0); };
    auto runMedian = [&](ImageData& i, ImageData& o) { median.Filter(i, 0, o, 0); };
    // The zero centre takes the mean of its non-zero neighbours: 800 / 8 = 100.
    EXPECT_EQ(Centre({100, 100, 100, 100, 0, 100, 100, 100, 100}, runDilate), 100);
    EXPECT_EQ(Centre({100, 0, 0, 0, 0, 0, 0, 0, 90}, runDilate), 0);    // 2 of at least 3
    EXPECT_EQ(Centre({100, 0, 90, 0, 0, 0, 80, 0, 0}, runDilate), 90);  // 270 / 3
    EXPECT_EQ(Centre({5, 5, 5, 5, 9, 5, 5, 5, 5}, runDilate), 9);       // non-zero kept
    // With threshold 0 an empty window no longer fails the count test, so it needs its own rule:
    // the mean would otherwise divide 0 by 0.
    dilate.SetThreshold(0);
    EXPECT_EQ(Centre({0, 0, 0, 0, 0, 0, 0, 0, 0}, runDilate), 0);
    EXPECT_EQ(Centre({0, 0, 0, 50, 50, 50, 50, 50, 50}, runErode), 50);  // 3 zeros kept
    EXPECT_EQ(Centre({0, 0, 0, 0, 50, 50, 50, 50, 50}, runErode), 0);    // 4 zeros cleared
    // Zeros count neither in the sum nor in the divisor: 690 / 7 = 98.57, truncated to 98.
    // Dividing by all nine would give 76.
    EXPECT_EQ(Centre({0, 0, 90, 100, 100, 100, 100, 100, 100},
                     [&](ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); }),
              98);
    EXPECT_EQ(Centre({0, 0, 0, 0, 0, 9, 9, 9, 9}, runMedian), 0);  // 5 zeros
    // The sorted window has 1 at index 4. If the zeros were left out, the median of 1 to 5 would
    // be 3.
    EXPECT_EQ(Centre({0, 0, 0, 0, 1, 2, 3, 4, 5}, runMedian), 1);  // 4 zeros take part
    // The setters return the size really taken. An even size goes up to the next odd one, so that
    // the window has a centre, and 25 is the upper limit here.
    EXPECT_EQ(median.SetSize(100), 25);
    EXPECT_EQ(median.SetSize(4), 5);
    Gauss gauss(3);
    // The same rounding with a higher limit: 100 becomes 101, while 202 ends at 201.
    EXPECT_EQ(gauss.SetSize(100), 101);
    EXPECT_EQ(gauss.SetSize(202), 201);
    EXPECT_EQ(gauss.SetSize(4), 5);
    KMean kmean(10);
    EXPECT_EQ(kmean.SetClusterCount(1), 2);
    EXPECT_EQ(kmean.SetClusterCount(300), 256);
}

TEST(ImageHelpers, WindowHelpersWriteOnlyTheInnerRegion) {
    auto in = MakeImage(12, 10);
    FillRandom(*in, 1, 0.0);
    in->SetRegion(2, 1, 8, 7);
    Dilate dilate(5, 1);
    Erode erode(5, 3);
    Mittelwert mean(5);
    Median2 median(5);
    Wiener2 wiener(5);
    Bilateral bilateral(5, 2, 1, false);
    // Gives helpers of unrelated classes one call form. The functions hold references to the
    // helpers above, which therefore have to live as long as the table.
    struct Case {
        const char* name;
        std::function<void(ImageData&, ImageData&)> run;
    } cases[] = {
            {"Dilate", [&](ImageData& i, ImageData& o) { dilate.Filter(i, 0, o, 0); }},
            {"Erode", [&](ImageData& i, ImageData& o) { erode.Filter(i, 0, o, 0); }},
            {"Mittelwert", [&](ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); }},
            {"Median2", [&](ImageData& i, ImageData& o) { median.Filter(i, 0, o, 0); }},
            {"Wiener2", [&](ImageData& i, ImageData& o) { wiener.Filter(i, 0, o, 0); }},
            {"Bilateral", [&](ImageData& i, ImageData& o) { bilateral.Filter(i, 0, o, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = MakeImage(12, 10);
        // Filled with 1 and not 0, so that a helper that clears pixels outside its inner region is
        // caught as well.
        std::fill_n(out->GetLayer(0), 120, 1);
        c.run(*in, *out);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x) {
                const bool inner = x >= 4 && x <= 6 && y >= 3 && y <= 5;
                if (!inner) { EXPECT_EQ(out->GetLayer(0)[y * 12 + x], 1) << x << "," << y; }
            }
        // Its writes stay below the lines it declared: the next clear empties the image.
        out->Clear();
        // A pixel written on a line that the helper had not declared would survive the second
        // clear and bring the count of zeros below 120.
        c.run(*in, *out);
        out->Clear();
        EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 120, 0), 120);
        // A region narrower than the window: nothing written.
        in->SetRegion(2, 1, 5, 7);
        // Columns 2 to 5 are four, one fewer than the window, so the inner range would run from 4
        // to 3 and is empty.
        std::fill_n(out->GetLayer(0), 120, 1);
        c.run(*in, *out);
        EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 120, 1), 120);
        // All cases share the input. Left narrow, the region would keep the next helper from
        // writing anything, and its check of the outer pixels would pass without testing much.
        in->SetRegion(2, 1, 8, 7);
    }
}

TEST(ImageHelpers, ArithmeticCases) {
    auto a = FromValues(4, {100, 300, 50, 65535});
    auto b = FromValues(4, {300, 100, 100, 65535});
    auto out = MakeImage(4, 1);
    // The difference stops at 0: 100 - 300 would wrap to 65336 in 16 bits.
    Minus().Subtract(*a, 0, *b, 0, *out, 0);
    EXPECT_EQ(out->GetLayer(0)[0], 0);
    EXPECT_EQ(out->GetLayer(0)[1], 200);

    auto num = FromValues(4, {50, 300, 7, 9});
    auto den = FromValues(4, {100, 100, 0, 0});
    std::fill_n(out->GetLayer(0), 4, 4444);
    // The quotient is scaled before it is stored: 50 * 1000 / 100 = 500, while 300 * 1000 / 100 =
    // 3000 is cut to 1000.
    Quotient1(1000).Divide(*num, 0, *den, 0, *out, 0, false);
    EXPECT_EQ(out->GetLayer(0)[0], 500);
    EXPECT_EQ(out->GetLayer(0)[1], 1000);  // capped at the scale
    EXPECT_EQ(out->GetLayer(0)[2], 4444);  // denominator 0: not written
    auto absorbNum = FromValues(2, {1000, 65535});
    auto absorbDen = FromValues(2, {65535, 65535});
    // With the last argument true the result falls as the numerator rises: equal values give 0 and
    // a small numerator reaches the scale. The plain quotient would give 15 and 1000 here.
    Quotient1(1000).Divide(*absorbNum, 0, *absorbDen, 0, *out, 0, true);
    EXPECT_EQ(out->GetLayer(0)[0], 1000);
    EXPECT_EQ(out->GetLayer(0)[1], 0);
}

TEST(ImageHelpers, StatisticsAndSmoothingCases) {
    // KMean on two equally frequent values reproduces them; a flat region stays flat.
    auto twoValues = FromValues(4, {100, 200, 100, 200, 200, 100, 200, 100});
    auto out = MakeImage(4, 2);
    KMean(2).Cluster(*twoValues, 0, *out, 0);
    EXPECT_TRUE(std::equal(out->GetLayer(0), out->GetLayer(0) + 8, twoValues->GetLayer(0)));
    auto flat = FromValues(4, std::vector<uint16_t>(8, 333));
    // One distinct value for five clusters: those that get no pixels of their own must not shift
    // the result.
    KMean(5).Cluster(*flat, 0, *out, 0);
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 8, 333), 8);

    auto histo = FromValues(4, {10, 0, 20, 30});
    std::fill_n(out->GetLayer(0), 8, 9);
    // Each value maps to the share of non-zero pixels at or below it: 1/3, 2/3 and 3/3 of 65535.
    // The zero pixel is not counted and not written, so it keeps the 9.
    HistoLin().Equalize(*histo, 0, *out, 0);
    EXPECT_EQ(std::vector<uint16_t>(out->GetLayer(0), out->GetLayer(0) + 4),
              (std::vector<uint16_t>{21845, 9, 43690, 65535}));

    KernelFilter kernel(3);
    kernel.SetPattern(1);
    // One line is enough because pattern 1 lays the window along the line. The windows are 5, 1, 7
    // and 1, 7, 3: minimum 1 and 1, maximum 7 and 7, mean 13 / 3 and 11 / 3, truncated to 4 and 3.
    auto line = FromValues(4, {5, 1, 7, 3});
    for (auto [mode, first, second] :
         {std::tuple{0, 1, 1}, std::tuple{1, 7, 7}, std::tuple{2, 4, 3}}) {
        SCOPED_TRACE(mode);
        std::fill_n(out->GetLayer(0), 8, 99);
        kernel.SetMode(mode);
        kernel.Filter(*line, 0, *out, 0);
        // The first and last pixel have no whole window, so they keep the marker in every mode.
        EXPECT_EQ(out->GetLayer(0)[0], 99);
        EXPECT_EQ(out->GetLayer(0)[1], first);
        EXPECT_EQ(out->GetLayer(0)[2], second);
        EXPECT_EQ(out->GetLayer(0)[3], 99);
    }

    Bilateral bilateral(3, 2, 1, false);
    // A difference of 1 in either direction still has the full weight. The fall begins somewhere
    // above it and must have begun by 100.
    EXPECT_EQ(bilateral.RangeWeight(1), 1.0);
    EXPECT_EQ(bilateral.RangeWeight(-1), 1.0);
    EXPECT_LT(bilateral.RangeWeight(100), 1.0);

    // Wiener on a flat region leaves its pixels; zero pixels are never written.
    auto wienerIn = FromValues(5, std::vector<uint16_t>(25, 500));
    auto wienerOut = MakeImage(5, 5);
    Wiener2(3).Filter(*wienerIn, 0, *wienerOut, 0);
    EXPECT_EQ(wienerOut->GetLayer(0)[12], 500);
}

TEST(ImageHelpers, DiffusionStepsAndLambdaZero) {
    auto in = FromValues(3, {0, 100, 0, 100, 0, 100, 0, 100, 0});
    auto out = MakeImage(3, 3);
    std::fill_n(out->GetLayer(0), 9, 5);
    // The centre is 0, its four side neighbours are 100 and the corners are 0. The expected 100 is
    // a quarter of the side neighbours' sum of 400; a mean over all eight would give 50.
    Diffusion(0, 250).Filter(*in, 0, *out, 0);
    EXPECT_EQ(out->GetLayer(0)[4], 100);
    EXPECT_EQ(std::count(out->GetLayer(0), out->GetLayer(0) + 9, 5), 8);  // frame unwritten
    // Lambda 0 on a flat spot would divide 0 by 0: the pixel keeps its value.
    auto flat = FromValues(3, std::vector<uint16_t>(9, 1234));
    for (int variant : {1, 2, 5}) {
        SCOPED_TRACE(variant);
        // The output's centre still holds 100 from the step above, so a variant that merely
        // skipped the pixel would fail: the input value has to be written.
        Diffusion(variant, 0.0).Filter(*flat, 0, *out, 0);
        EXPECT_EQ(out->GetLayer(0)[4], 1234);
    }
}

TEST(ImageHelpers, GaussDarkensTheRegionEdge) {
    auto in = FromValues(9, std::vector<uint16_t>(81, 1000));
    auto out = MakeImage(9, 9), tmp = MakeImage(9, 9);
    // Samples outside the region are left out, but the sum is still divided by the whole kernel.
    // On a side about 0.74 of the weight remains, giving about 739; a corner loses it in both
    // passes and ends near 546.
    Gauss(5).Filter(*in, 0, *out, 0, *tmp);
    const uint16_t* p = out->GetLayer(0);
    // A quotient just under 1000 is truncated, so 999 is accepted for the flat middle.
    EXPECT_GE(p[4 * 9 + 4], 999);
    EXPECT_LT(p[4 * 9 + 0], p[4 * 9 + 4]);
    EXPECT_LT(p[0], p[4 * 9 + 0]);
}

// The erosion of every vector width equals the plain one: windows with and without the
// direct totals, thresholds that clear nothing or everything, regions of odd widths, one of
// them narrower than a vector, the pixels outside the inner region left alone.
TEST(ImageHelpers, ErosionOfEveryVectorWidthEqualsThePlainOne) {
    // Inclusive corners. A 256-bit vector holds 16 pixels and a 512-bit one 32: window 3 leaves 38
    // inner columns in the first region, window 17 only 3 in the second, so whole vectors and
    // remainders both occur.
    struct Region {
        int x0, y0, x1, y1;
    } regions[] = {{2, 1, 41, 20}, {1, 2, 19, 21}};
    // A pixel is cleared when its window has more zeros than the threshold, so negative values
    // clear everything. The two limits of the type show a threshold that is narrowed or overflows
    // on its way into a vector.
    const int32_t extremes[] = {std::numeric_limits<int32_t>::min(), -5, 0, 2,
                                std::numeric_limits<int32_t>::max()};
    for (double zeros : {0.3, 0.7}) {
        auto in = MakeImage(45, 23);
        FillRandom(*in, 7, zeros);
        for (const Region& r : regions) {
            in->SetRegion(r.x0, r.y0, r.x1, r.y1);
            for (int n : {3, 5, 7, 9, 11, 13, 15, 17}) {
                Erode erode(n, 0);
                std::vector<int32_t> thresholds(std::begin(extremes), std::end(extremes));
                // Around the window's own size: for n = 3 these are 4, 8, 9 and 12. From 9 on no
                // count of zeros can exceed the threshold.
                thresholds.insert(thresholds.end(), {n * n / 2, n * n - 1, n * n, n * n + 3});
                for (int32_t t : thresholds) {
                    SCOPED_TRACE("zeros " + std::to_string(zeros) + " n " + std::to_string(n) +
                                 " t " + std::to_string(t) + " x0 " + std::to_string(r.x0));
                    erode.SetThreshold(t);
                    std::vector<uint16_t> results[3];
                    const int widths[] = {0, 256, 512};
                    for (int k = 0; k < 3; ++k) {
                        // The limit is state outside the filter, so it has to be set before the
                        // run; 0 selects the plain code, whose result is the reference.
                        VectorBitsLimit() = widths[k];
                        auto out = MakeImage(45, 23);
                        std::fill_n(out->GetLayer(0), 45 * 23, 7777);
                        erode.Filter(*in, 0, *out, 0);
                        results[k].assign(out->GetLayer(0), out->GetLayer(0) + 45 * 23);
                    }
                    // The limit outlives this test, so it is left at 512 for later ones, whatever
                    // order the widths above are in.
                    VectorBitsLimit() = 512;
                    EXPECT_EQ(results[1], results[0]);
                    EXPECT_EQ(results[2], results[0]);
                }
            }
        }
    }
}

// ---- against OpenCV on random 16-bit images, inner pixels ----

constexpr int W = 211, H = 157;

// Ours may lie `below` under the peer (truncation where the peer rounds), never above.
void ExpectInnerEqual(ImageData& ours, const cv::Mat& peer, int h, int below, int hx = -1) {
    // A margin of its own for the columns is needed by one-line and one-column kernels, which lose
    // pixels in one direction only.
    if (hx < 0) hx = h;
    int mismatches = 0;
    for (int y = h; y < H - h; ++y)
        for (int x = hx; x < W - hx; ++x) {
            // Every mismatch is counted but only the first four are reported, so a broken helper
            // does not flood the log.
            const int a = ours.GetLayer(0)[y * W + x], b = peer.at<uint16_t>(y, x);
            if ((a > b || b - a > below) && ++mismatches < 5)
                ADD_FAILURE() << "at " << x << "," << y << ": " << a << " vs " << b;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(ImageHelpersPeer, MedianKernelMinusGaussMatchOpenCv) {
    auto in = MakeImage(W, H), other = MakeImage(W, H), out = MakeImage(W, H),
         tmp = MakeImage(W, H);
    FillRandom(*in, 7, 0.0);
    FillRandom(*other, 8, 0.2);
    cv::Mat peer;
    // OpenCV's median takes 16-bit images only for windows 3 and 5. The input has no zeros, so the
    // zero rule cannot make a difference here.
    for (int n : {3, 5}) {
        SCOPED_TRACE("median " + std::to_string(n));
        Median2 median(n);
        median.Filter(*in, 0, *out, 0);
        cv::medianBlur(View(*in, 0), peer, n);
        ExpectInnerEqual(*out, peer, n / 2, 0);
    }
    for (int n : {3, 5, 7, 9})
        for (int mode : {0, 1})
            for (int pattern : {1, 0}) {
                SCOPED_TRACE("kernel " + std::to_string(n) + " mode " + std::to_string(mode) +
                             " pattern " + std::to_string(pattern));
                KernelFilter kernel(n);
                kernel.SetMode(mode);
                kernel.SetPattern(pattern);
                kernel.Filter(*in, 0, *out, 0);
                // cv::Size is width by height: pattern 1 is a row of n pixels, pattern 0 a column.
                // Erosion over it is the minimum (mode 0), dilation the maximum (mode 1).
                const cv::Mat element = cv::getStructuringElement(
                        cv::MORPH_RECT, pattern ? cv::Size(n, 1) : cv::Size(1, n));
                if (mode == 0)
                    cv::erode(View(*in, 0), peer, element);
                else
                    cv::dilate(View(*in, 0), peer, element);
                ExpectInnerEqual(*out, peer, pattern ? 0 : n / 2, 0, pattern ? n / 2 : 0);
            }
    Minus().Subtract(*in, 0, *other, 0, *out, 0);
    // OpenCV also stops at 0 for unsigned pixels, and no window is involved, so every pixel must
    // match.
    cv::subtract(View(*in, 0), View(*other, 0), peer);
    ExpectInnerEqual(*out, peer, 0, 0);
    for (int n : {5, 25}) {
        SCOPED_TRACE("gauss " + std::to_string(n));
        Gauss gauss(n);
        gauss.Filter(*in, 0, *out, 0, *tmp);
        cv::GaussianBlur(View(*in, 0), peer, {n, n}, n / 6.0, n / 6.0);
        // Both passes truncate: at most 2 below the peer's rounded result.
        ExpectInnerEqual(*out, peer, n / 2, 2);
    }
}

// Both passes sum their samples in kernel order, leave out those outside the region and
// truncate: the same values as the plain two passes, on a region that starts and ends off
// any vector boundary.
TEST(ImageHelpers, GaussEqualsThePlainTwoPasses) {
    auto in = MakeImage(W, H), out = MakeImage(W, H), tmp = MakeImage(W, H);
    const int x0 = 3, y0 = 2, x1 = W - 5, y1 = H - 4;
    in->SetRegion(x0, y0, x1, y1);
    const uint16_t* src = in->GetLayer(0);
    // Random values, and flat blocks, whose sums divide into whole numbers or just below them.
    for (int n : {5, 25, 101, -5, -25}) {
        // A negative n stands for the flat blocks. It is traced before the sign is dropped, so a
        // failure tells which input it came from.
        SCOPED_TRACE(n);
        if (n > 0) {
            FillRandom(*in, 21, 0.1);
        } else {
            n = -n;
            // Blocks of 37 x 29 pixels with one value each; the block that starts at (37, 29) has
            // (7919 + 104729) % 65536 = 47112.
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    in->GetLayer(0)[y * W + x] =
                            uint16_t((x / 37 * 7919 + y / 29 * 104729) % 65536);
        }
        Gauss(n).Filter(*in, 0, *out, 0, *tmp);
        const int h = n / 2;
        std::vector<double> k(static_cast<size_t>(n));
        double sum = 0.0;
        // The inner assignment stores the weight and the outer one adds it, from -h up to h. The
        // order matters: truncation turns a difference in the last bit of a double into a whole
        // step of the pixel.
        for (int i = -h; i <= h; ++i)
            sum += k[size_t(i + h)] = std::exp(-double(i) * i / (2.0 * (n / 6.0) * (n / 6.0)));
        std::vector<uint16_t> first(size_t(W) * H);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double a = 0.0;
                for (int i = -h; i <= h; ++i)
                    if (x + i >= x0 && x + i <= x1) a += k[size_t(i + h)] * src[y * W + x + i];
                // The row pass is cut to 16 bits before the column pass reads it. Keeping the
                // fraction, or swapping the passes, would change results.
                first[size_t(y) * W + x] = uint16_t(a / sum);
            }
        int mismatches = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                double a = 0.0;
                for (int i = -h; i <= h; ++i)
                    if (y + i >= y0 && y + i <= y1)
                        a += k[size_t(i + h)] * first[size_t(y + i) * W + x];
                const uint16_t expected = uint16_t(a / sum), got = out->GetLayer(0)[y * W + x];
                if (got != expected && ++mismatches < 5)
                    ADD_FAILURE() << "at " << x << "," << y << ": " << got << " vs " << expected;
            }
        EXPECT_EQ(mismatches, 0);
    }
}

// Small windows run through a sorting network: the same as selecting the middle rank,
// with the zero rule, on an image with many zeros.
TEST(ImageHelpersPeer, MedianNetworkEqualsSelection) {
    auto in = MakeImage(W, H), out = MakeImage(W, H);
    // With 45 % zeros, windows fall on both sides of the half at which the zero rule sets in.
    FillRandom(*in, 13, 0.45);
    for (int n : {3, 5, 7, 9}) {
        SCOPED_TRACE(n);
        Median2 median(n);
        median.Filter(*in, 0, *out, 0);
        const int h = n / 2;
        cv::Mat expected(H, W, CV_16U, cv::Scalar(0));
        std::vector<uint16_t> window;
        for (int y = h; y < H - h; ++y)
            for (int x = h; x < W - h; ++x) {
                window.clear();
                for (int dy = -h; dy <= h; ++dy)
                    for (int dx = -h; dx <= h; ++dx)
                        window.push_back(in->GetLayer(0)[(y + dy) * W + x + dx]);
                const long zeros = std::count(window.begin(), window.end(), 0);
                // Puts the middle rank in its place without sorting the rest: index 4 of 9 for n =
                // 3.
                std::nth_element(window.begin(), window.begin() + (n * n - 1) / 2, window.end());
                expected.at<uint16_t>(y, x) = zeros > n * n / 2 ? 0 : window[(n * n - 1) / 2];
            }
        ExpectInnerEqual(*out, expected, h, 0);
    }
}

TEST(ImageHelpersPeer, MorphologyAndMeanMatchBoxFilterCountsAndSums) {
    auto in = MakeImage(W, H), out = MakeImage(W, H);
    FillRandom(*in, 11, 0.6);
    cv::Mat values, mask, sums, counts;
    View(*in, 0).convertTo(values, CV_64F);
    cv::Mat nonZero = View(*in, 0) != 0;
    // The comparison yields 0 or 255. Scaled to 0 or 1, the box sum of the mask is the number of
    // non-zero pixels in the window.
    nonZero.convertTo(mask, CV_64F, 1.0 / 255);
    for (int n : {3, 9}) {
        const int h = n / 2;
        // Not normalised, so these are sums and not means; the anchor (-1, -1) is the window's
        // centre.
        cv::boxFilter(values, sums, CV_64F, {n, n}, {-1, -1}, false);
        cv::boxFilter(mask, counts, CV_64F, {n, n}, {-1, -1}, false);
        for (int t : {1, 4}) {
            SCOPED_TRACE("n " + std::to_string(n) + " t " + std::to_string(t));
            Dilate dilate(n, t);
            dilate.Filter(*in, 0, *out, 0);
            cv::Mat expected(H, W, CV_16U, cv::Scalar(0));
            for (int y = h; y < H - h; ++y)
                for (int x = h; x < W - h; ++x) {
                    const int p = in->GetLayer(0)[y * W + x];
                    // The counts come from sums of scaled doubles, so they are rounded: truncating
                    // 2.9999 would lose a pixel.
                    const int c = int(std::lround(counts.at<double>(y, x)));
                    const int64_t s = std::llround(sums.at<double>(y, x));
                    // A non-zero pixel stays. A zero one becomes the truncated mean of its
                    // non-zero neighbours if there are at least t; being 0 itself, it adds nothing
                    // to the sum or the count.
                    expected.at<uint16_t>(y, x) = p ? p : (c < t || c == 0) ? 0 : uint16_t(s / c);
                }
            ExpectInnerEqual(*out, expected, h, 0);
            Erode erode(n, t);
            erode.Filter(*in, 0, *out, 0);
            for (int y = h; y < H - h; ++y)
                for (int x = h; x < W - h; ++x) {
                    const int p = in->GetLayer(0)[y * W + x];
                    const int zeros = n * n - int(std::lround(counts.at<double>(y, x)));
                    // Exactly t zeros still keep the pixel, one more clears it. Every inner pixel
                    // is assigned again, so nothing of the dilation's values is left in the
                    // matrix.
                    expected.at<uint16_t>(y, x) = (p == 0 || zeros > t) ? 0 : p;
                }
            ExpectInnerEqual(*out, expected, h, 0);
        }
        Mittelwert mean(n);
        mean.Filter(*in, 0, *out, 0);
        cv::Mat expected(H, W, CV_16U, cv::Scalar(0));
        for (int y = h; y < H - h; ++y)
            for (int x = h; x < W - h; ++x) {
                const int64_t c = std::llround(counts.at<double>(y, x));
                const int64_t s = std::llround(sums.at<double>(y, x));
                // Here the centre takes part like any other pixel, and a window without non-zero
                // pixels gives 0 instead of a division by 0.
                expected.at<uint16_t>(y, x) = c ? uint16_t(s / c) : 0;
            }
        ExpectInnerEqual(*out, expected, h, 0);
    }
}

}  // namespace
