// The helpers against their plain forms, pixel for pixel, on the sample configuration's
// demo image and on random images of odd sizes: the plain loops written out here, and the
// median's ring buffer with its selection.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "Base/CpuFeatures.h"
#include "Base/testsupport/VectorWidths.h"
#include "imagefile/KQFFile.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/tests/TestImages.h"

namespace {

using filtertest::MakeImage;

struct Case {
    std::string name;
    std::unique_ptr<ImageData> image;
};

// Random values with a share of zeros; `spread` > 0: a smooth surface with noise of that
// width instead, so that windows hold close values (the median's histograms then stay in a
// few segments and are brought along instead of rebuilt).
std::unique_ptr<ImageData> RandomImage(uint32_t width, uint32_t lines, uint32_t seed,
                                       double zeroShare, int spread) {
    auto image = MakeImage(width, lines);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(1, 65535), noise(-spread, spread);
    std::uniform_real_distribution<double> share(0.0, 1.0);
    uint16_t* p = image->GetLayer(0);
    for (uint32_t y = 0; y < lines; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            const int smooth = 30000 + int(9000 * std::sin(x * 0.05) * std::cos(y * 0.04));
            const int v = spread > 0 ? std::clamp(smooth + noise(random), 1, 65535) : any(random);
            p[y * width + x] = share(random) < zeroShare ? 0 : uint16_t(v);
        }
    return image;
}

// Both layers of the first demo image of the sample configuration (the others are made
// alike), and random images whose regions start and end off the image's edges.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const char* source = std::getenv("TESSARO_SOURCE_DIR");
    EXPECT_NE(source, nullptr);
    if (source)
        for (int i = 0; i < 1; ++i) {
            const auto path = std::filesystem::path(source) / "samples" / "config" / "DemoAcq" /
                              ("Demo" + std::to_string(i) + ".kqf");
            KQFFile file;
            EXPECT_EQ(file.Load(std::string_view(path.string())), 0) << path;
            int32_t width = 0, height = 0;
            if (!file.GetViewSize(0, width, height)) continue;
            for (int layer : {KQF_LAYER1, KQF_LAYER2}) {
                auto image = MakeImage(uint32_t(width), uint32_t(height));
                std::copy_n(file.GetLayer(layer, 0), size_t(width) * height, image->GetLayer(0));
                cases.push_back({path.filename().string() + " layer " + std::to_string(layer),
                                 std::move(image)});
            }
        }
    // The last one is large enough for the median's tiles to meet in both directions, with
    // an empty band on the left (tiles without values) as around a product, and an odd
    // number of inner columns.
    struct Random {
        uint32_t width, lines;
        double zeros;
        int spread;
        uint32_t empty;
    } randoms[] = {{61, 47, 0.1, 0, 0},
                   {301, 41, 0.45, 0, 0},
                   {263, 57, 0.05, 300, 0},
                   {97, 39, 0.6, 40, 0},
                   {132, 131, 0.2, 900, 40}};
    uint32_t seed = 1;
    for (const Random& r : randoms) {
        auto image = RandomImage(r.width, r.lines, seed++, r.zeros, r.spread);
        for (uint32_t y = 0; y < r.lines; ++y)
            std::fill_n(image->GetLayer(0) + size_t(y) * r.width, r.empty, 0);
        image->SetRegion(2, 1, int32_t(r.width) - 4, int32_t(r.lines) - 2);
        cases.push_back({"random " + std::to_string(r.width) + "x" + std::to_string(r.lines),
                         std::move(image)});
    }
    return cases;
}

// What the plain window loop sees at each inner pixel: its value, the window's sum and
// non-zero count (the sum as an exact integer, as every order of adding gives it).
struct Window {
    uint16_t p;
    int64_t sum;
    int nonZero;
    int area;
};
using WindowRule = std::function<uint16_t(const Window&)>;

// The windows of the inner pixels, gathered once for all rules; empty windows elsewhere.
std::vector<Window> Windows(const ImageData& in, int n) {
    const int w = int(in.GetWidth()), h = n / 2;
    std::vector<Window> windows(size_t(w) * in.GetLines(), Window{0, 0, 0, 0});
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    for (int y = y0 + h; y <= y1 - h; ++y)
        for (int x = x0 + h; x <= x1 - h; ++x) {
            Window& window = windows[size_t(y) * w + x];
            window = Window{p[y * w + x], 0, 0, n * n};
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx) {
                    const uint16_t v = p[(y + dy) * w + x + dx];
                    window.sum += v;
                    window.nonZero += v != 0;
                }
        }
    return windows;
}

// The rule at every inner pixel; `fill` elsewhere.
std::vector<uint16_t> Plain(const std::vector<Window>& windows, const WindowRule& rule,
                            uint16_t fill) {
    std::vector<uint16_t> out(windows.size(), fill);
    for (size_t i = 0; i < windows.size(); ++i)
        if (windows[i].area > 0) out[i] = rule(windows[i]);
    return out;
}

uint16_t DilateRule(const Window& v, int t) {
    return v.p ? v.p : (v.nonZero < t || v.nonZero == 0) ? 0 : uint16_t(v.sum / v.nonZero);
}

uint16_t MeanRule(const Window& v, bool nonZeroOnly) {
    const double k = nonZeroOnly ? v.nonZero : v.area;
    return k == 0 ? 0 : uint16_t(int64_t(double(v.sum) / k));
}

// Runs the helper into a destination filled with `fill` and compares every pixel.
void ExpectSame(const ImageData& in, const std::vector<uint16_t>& expected, uint16_t fill,
                const std::function<void(const ImageData&, ImageData&)>& run) {
    auto out = MakeImage(in.GetWidth(), in.GetLines());
    std::fill_n(out->GetLayer(0), expected.size(), fill);
    run(in, *out);
    int mismatches = 0;
    for (size_t i = 0; i < expected.size(); ++i)
        if (out->GetLayer(0)[i] != expected[i] && ++mismatches < 5)
            ADD_FAILURE() << "pixel " << i % in.GetWidth() << "," << i / in.GetWidth() << ": "
                          << out->GetLayer(0)[i] << " instead of " << expected[i];
    EXPECT_EQ(mismatches, 0);
}

TEST(WindowHelpersReference, DilateErodeMeanEqualThePlainLoops) {
    constexpr uint16_t fill = 4321;
    for (const Case& c : Cases()) {
        for (int n : {1, 3, 9, 25, 27}) {
            SCOPED_TRACE(c.name + ", window " + std::to_string(n));
            const std::vector<Window> windows = Windows(*c.image, n);
            for (int t : {1, 3, 40}) {
                Dilate dilate(n, t);
                ExpectSame(
                        *c.image,
                        Plain(
                                windows, [t](const Window& v) { return DilateRule(v, t); }, fill),
                        fill, [&](const ImageData& i, ImageData& o) { dilate.Filter(i, 0, o, 0); });
                Erode erode(n, t);
                ExpectSame(*c.image,
                           Plain(
                                   windows,
                                   [t](const Window& v) {
                                       return (v.p == 0 || v.area - v.nonZero > t) ? 0 : v.p;
                                   },
                                   fill),
                           fill,
                           [&](const ImageData& i, ImageData& o) { erode.Filter(i, 0, o, 0); });
            }
            for (bool nonZeroOnly : {true, false}) {
                Mittelwert mean(n);
                mean.SetNonZeroOnly(nonZeroOnly);
                ExpectSame(
                        *c.image,
                        Plain(
                                windows,
                                [nonZeroOnly](const Window& v) { return MeanRule(v, nonZeroOnly); },
                                fill),
                        fill, [&](const ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); });
            }
        }
    }
}

// Windows up to kMaxPackedWindow keep sum and count in one total: full windows of the
// largest value, at the limit and beside it, with a few zeros, keep the rules.
TEST(WindowHelpersReference, PackedTotalsHoldFullWindowsOfTheLargestValue) {
    auto image = MakeImage(70, 40);
    uint16_t* p = image->GetLayer(0);
    for (int i = 0; i < 70 * 40; ++i) p[i] = i % 97 == 0 ? 0 : 65535;
    image->SetRegion(0, 0, 69, 39);
    constexpr uint16_t fill = 4321;
    for (int n : {kMaxPackedWindow - 2, kMaxPackedWindow, kMaxPackedWindow + 2}) {
        SCOPED_TRACE("window " + std::to_string(n));
        const std::vector<Window> windows = Windows(*image, n);
        Dilate dilate(n, 1);
        ExpectSame(*image, Plain(windows, [](const Window& v) { return DilateRule(v, 1); }, fill),
                   fill, [&](const ImageData& i, ImageData& o) { dilate.Filter(i, 0, o, 0); });
        for (bool nonZeroOnly : {true, false}) {
            Mittelwert mean(n);
            mean.SetNonZeroOnly(nonZeroOnly);
            ExpectSame(
                    *image,
                    Plain(windows, [&](const Window& v) { return MeanRule(v, nonZeroOnly); },
                          fill),
                    fill, [&](const ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); });
        }
    }
}

// Windows above the running totals' limit take the direct loops: the same rules.
TEST(WindowHelpersReference, WindowsBeyondTheRunningTotalsKeepTheRules) {
    auto image = RandomImage(190, 187, 9, 0.3, 0);
    constexpr int n = kMaxRunningWindow + 2;
    Dilate dilate(n, 5);
    Mittelwert mean(n);
    const std::vector<Window> windows = Windows(*image, n);
    ExpectSame(*image,
               Plain(
                       windows, [](const Window& v) { return DilateRule(v, 5); }, 0),
               0, [&](const ImageData& i, ImageData& o) { dilate.Filter(i, 0, o, 0); });
    ExpectSame(*image,
               Plain(
                       windows, [](const Window& v) { return MeanRule(v, true); }, 0),
               0, [&](const ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); });
}

// Every way to the median gives what the ring buffer with its selection gives, at every size
// the helper allows.
TEST(WindowHelpersReference, MedianEqualsTheSelection) {
    constexpr uint16_t fill = 999;
    for (const Case& c : Cases()) {
        // Every size on the small random images; the selection is slow on the demo images.
        for (int n = 1; n <= Median2::MaxSize; n += 2) {
            if (c.name.rfind("Demo", 0) == 0 && n != 3 && n != 5 && n != 9 && n != 25) continue;
            SCOPED_TRACE(c.name + ", window " + std::to_string(n));
            Median2 median(n);
            auto expected = MakeImage(c.image->GetWidth(), c.image->GetLines());
            std::fill_n(expected->GetLayer(0), size_t(c.image->GetWidth()) * c.image->GetLines(),
                        fill);
            median.Filter(*c.image, 0, *expected, 0, Median2::Method::Selection);
            const std::vector<uint16_t> reference(
                    expected->GetLayer(0),
                    expected->GetLayer(0) + size_t(c.image->GetWidth()) * c.image->GetLines());
            for (auto method : {Median2::Method::Fastest, Median2::Method::Ranks})
                ExpectSame(*c.image, reference, fill, [&](const ImageData& i, ImageData& o) {
                    median.Filter(i, 0, o, 0, method);
                });
        }
    }
}

// K-means pixel by pixel, as written out in its rules.
std::vector<uint16_t> PlainKMean(const ImageData& in, int k, uint16_t fill) {
    const int w = int(in.GetWidth());
    std::vector<uint16_t> out(size_t(w) * in.GetLines(), fill);
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    double lowest = 65536, highest = 0;
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            lowest = std::min(lowest, double(p[y * w + x]));
            highest = std::max(highest, double(p[y * w + x]));
        }
    std::vector<double> centres(static_cast<size_t>(k));
    const double step = (highest - lowest) / k;
    for (int i = 0; i < k; ++i) centres[size_t(i)] = lowest + step / 2 + i * step;
    auto nearest = [&](double v) {
        int best = 0;
        for (int i = 1; i < k; ++i)
            if (std::fabs(v - centres[size_t(i)]) < std::fabs(v - centres[size_t(best)])) best = i;
        return best;
    };
    for (int iteration = 0; iteration < 5; ++iteration) {
        std::vector<double> sums(size_t(k), 0.0);
        std::vector<int> counts(size_t(k), 0);
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const int c = nearest(p[y * w + x]);
                sums[size_t(c)] += p[y * w + x];
                ++counts[size_t(c)];
            }
        for (int i = 0; i < k; ++i)
            if (counts[size_t(i)] > 0) centres[size_t(i)] = sums[size_t(i)] / counts[size_t(i)];
    }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            const double c = centres[size_t(nearest(p[y * w + x]))];
            out[size_t(y) * w + x] = c > 65535 ? 65535 : c > 0 ? uint16_t(c) : 0;
        }
    return out;
}

// The Wiener filter with its window sums in double, pixel by pixel.
std::vector<uint16_t> PlainWiener(const ImageData& in, int n, uint16_t fill) {
    const int w = int(in.GetWidth()), h = n / 2;
    std::vector<uint16_t> out(size_t(w) * in.GetLines(), fill);
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    const double area = n * n;
    auto variance = [&](int x, int y, double& mean) {
        double s = 0, q = 0;
        for (int dy = -h; dy <= h; ++dy)
            for (int dx = -h; dx <= h; ++dx) {
                const double v = p[(y + dy) * w + x + dx];
                s += v;
                q += v * v;
            }
        mean = s / area;
        return (q - (s / area) * s) / area;
    };
    double noise = 0, mean;
    for (int y = y0 + h; y <= y1 - h; ++y)
        for (int x = x0 + h; x <= x1 - h; ++x) noise += variance(x, y, mean);
    noise /= double(x1 - x0 + 1 - 2 * h) * double(y1 - y0 + 1 - 2 * h);
    for (int y = y0 + h; y <= y1 - h; ++y)
        for (int x = x0 + h; x <= x1 - h; ++x) {
            const double u = p[y * w + x];
            if (u == 0) continue;
            const double v = variance(x, y, mean);
            const double r =
                    (v == 0 || u == mean) ? u : (v - std::min(noise, v)) / v * (u - mean) + mean;
            out[size_t(y) * w + x] = r > 65535 ? 65535 : r > 0 ? uint16_t(r) : 0;
        }
    return out;
}

TEST(WindowHelpersReference, KMeanAndWienerEqualThePlainForms) {
    constexpr uint16_t fill = 17;
    for (const Case& c : Cases()) {
        for (int k : {2, 17, 64}) {
            SCOPED_TRACE(c.name + ", clusters " + std::to_string(k));
            KMean kmean(k);
            ExpectSame(*c.image, PlainKMean(*c.image, k, fill), fill,
                       [&](const ImageData& i, ImageData& o) { kmean.Cluster(i, 0, o, 0); });
        }
        for (int n : {3, 9, 27}) {
            SCOPED_TRACE(c.name + ", window " + std::to_string(n));
            Wiener2 wiener(n);
            ExpectSame(*c.image, PlainWiener(*c.image, n, fill), fill,
                       [&](const ImageData& i, ImageData& o) { wiener.Filter(i, 0, o, 0); });
        }
    }
}

// Bilateral smoothing pixel by pixel with the helper's own gray-value weights.
std::vector<uint16_t> PlainBilateral(const ImageData& in, const Bilateral& b, uint16_t fill) {
    const int w = int(in.GetWidth()), n = b.GetSize(), h = n / 2;
    std::vector<uint16_t> out(size_t(w) * in.GetLines(), fill);
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    for (int y = y0 + h; y <= y1 - h; ++y)
        for (int x = x0 + h; x <= x1 - h; ++x) {
            const int c = p[y * w + x];
            double sw = 0, swv = 0;
            for (int dy = -h; dy <= h; ++dy)
                for (int dx = -h; dx <= h; ++dx) {
                    const double r = std::sqrt(double(dy * dy + dx * dx)) / b.GetSigmaSpatial();
                    const int v = p[(y + dy) * w + x + dx];
                    const double weight = std::exp(-0.5 * r * r) * b.RangeWeight(c - v);
                    sw += weight;
                    swv += weight * v;
                }
            const double r = swv / sw;
            out[size_t(y) * w + x] = r > 65535 ? 65535 : r > 0 ? uint16_t(r) : 0;
        }
    return out;
}

TEST(WindowHelpersReference, BilateralEqualsThePlainForm) {
    constexpr uint16_t fill = 5;
    for (const Case& c : Cases())
        for (auto [n, range, spatial] : {std::tuple{3, 2.0, 1.0}, std::tuple{5, 3.0, 2.0}}) {
            SCOPED_TRACE(c.name + ", window " + std::to_string(n));
            Bilateral bilateral(n, range, spatial, false);
            ExpectSame(*c.image, PlainBilateral(*c.image, bilateral, fill), fill,
                       [&](const ImageData& i, ImageData& o) { bilateral.Filter(i, 0, o, 0); });
        }
}

// The kernel filter's mean of n samples along a line or a column, in double.
std::vector<uint16_t> PlainKernelMean(const ImageData& in, int n, bool horizontal, uint16_t fill) {
    const int w = int(in.GetWidth()), h = n / 2;
    std::vector<uint16_t> out(size_t(w) * in.GetLines(), fill);
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    const int hx = horizontal ? h : 0, hy = horizontal ? 0 : h;
    for (int y = y0 + hy; y <= y1 - hy; ++y)
        for (int x = x0 + hx; x <= x1 - hx; ++x) {
            double s = 0;
            for (int d = -h; d <= h; ++d) s += horizontal ? p[y * w + x + d] : p[(y + d) * w + x];
            out[size_t(y) * w + x] = uint16_t(s / n);
        }
    return out;
}

TEST(WindowHelpersReference, KernelMeanEqualsThePlainForm) {
    constexpr uint16_t fill = 3;
    for (const Case& c : Cases())
        for (int n : {3, 9, 27})
            for (int pattern : {0, 1}) {
                SCOPED_TRACE(c.name + ", length " + std::to_string(n) + ", pattern " +
                             std::to_string(pattern));
                KernelFilter kernel(n);
                kernel.SetMode(2);
                kernel.SetPattern(pattern);
                ExpectSame(*c.image, PlainKernelMean(*c.image, n, pattern != 0, fill), fill,
                           [&](const ImageData& i, ImageData& o) { kernel.Filter(i, 0, o, 0); });
            }
}

// The Gauss passes written out: samples outside the region left out, each pass truncated.
std::vector<uint16_t> PlainGauss(const ImageData& in, int n, uint16_t fill) {
    const int w = int(in.GetWidth()), h = n / 2;
    int32_t x0, y0, x1, y1;
    in.GetRegion(x0, y0, x1, y1);
    const uint16_t* p = in.GetLayer(0);
    std::vector<double> k(static_cast<size_t>(n));
    double sum = 0.0;
    for (int i = -h; i <= h; ++i)
        sum += k[size_t(i + h)] = std::exp(-double(i) * i / (2.0 * (n / 6.0) * (n / 6.0)));
    std::vector<uint16_t> first(size_t(w) * in.GetLines()), out(first.size(), fill);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double a = 0.0;
            for (int i = -h; i <= h; ++i)
                if (x + i >= x0 && x + i <= x1) a += k[size_t(i + h)] * p[y * w + x + i];
            first[size_t(y) * w + x] = uint16_t(a / sum);
        }
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            double a = 0.0;
            for (int i = -h; i <= h; ++i)
                if (y + i >= y0 && y + i <= y1)
                    a += k[size_t(i + h)] * first[size_t(y + i) * w + x];
            out[size_t(y) * w + x] = uint16_t(a / sum);
        }
    return out;
}

// Three bands of lines on threads of their own, as a graph's pool runs them; small images
// get bands narrower than the windows.
class ThreadBands : public LineBands {
public:
    int32_t Count(int32_t lines) override { return std::min(3, lines); }
    void Run(int32_t count, int32_t first, int32_t last, BandWork work) override {
        const int64_t lines = int64_t(last) - first + 1;
        auto start = [&](int32_t band) { return first + int32_t(lines * band / count); };
        std::vector<std::thread> threads;
        for (int32_t band = 1; band < count; ++band)
            threads.emplace_back(work, band, start(band), start(band + 1) - 1);
        work(0, first, start(1) - 1);
        for (std::thread& thread : threads) thread.join();
    }
};

// The widest vectors the helpers may take (512 bits, 256 bits, none), with or without bands.
class VectorWidthReference : public ::testing::TestWithParam<std::tuple<int, bool>> {
protected:
    void SetUp() override {
        const int bits = std::get<0>(GetParam());
        if (!LimitVectorBits(bits))
            GTEST_SKIP() << "no " << bits << "-bit loops here: a narrower case runs them";
    }
    void TearDown() override { VectorBitsLimit() = 512; }
    ThreadBands threads_;
    LineBands::Scope bands_{std::get<1>(GetParam()) ? &threads_ : nullptr};
};

// Odd sizes and regions off the vectors' boundaries; flat blocks make window sums that
// divide into whole numbers, where a quotient by the inverse may truncate wrongly.
std::vector<Case> OddCases() {
    struct Random {
        uint32_t width, lines;
        double zeros;
        int spread;
    } randoms[] = {{37, 11, 0.1, 0},
                   {133, 29, 0.3, 0},
                   {261, 23, 0.02, 500},
                   {71, 67, 0.5, 60},
                   {613, 13, 0.2, 900}};
    std::vector<Case> cases;
    uint32_t seed = 40;
    for (const Random& r : randoms) {
        auto image = RandomImage(r.width, r.lines, seed++, r.zeros, r.spread);
        image->SetRegion(3, 2, int32_t(r.width) - 2, int32_t(r.lines) - 3);
        cases.push_back({"random " + std::to_string(r.width) + "x" + std::to_string(r.lines),
                         std::move(image)});
    }
    auto flat = MakeImage(197, 31);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 197; ++x)
            flat->GetLayer(0)[y * 197 + x] = uint16_t((x / 37 * 7919 + y / 13 * 104729) % 65536);
    flat->SetRegion(1, 1, 194, 29);
    cases.push_back({"flat blocks 197x31", std::move(flat)});
    return cases;
}

TEST_P(VectorWidthReference, GaussMedianAndMeanEqualThePlainForms) {
    constexpr uint16_t fill = 777;
    for (const Case& c : OddCases()) {
        for (int n : {3, 5, 9, 11, 25}) {
            SCOPED_TRACE(c.name + ", window " + std::to_string(n));
            Gauss gauss(n);
            auto tmp = MakeImage(c.image->GetWidth(), c.image->GetLines());
            ExpectSame(*c.image, PlainGauss(*c.image, n, fill), fill,
                       [&](const ImageData& i, ImageData& o) { gauss.Filter(i, 0, o, 0, *tmp); });
            Mittelwert mean(n);
            ExpectSame(*c.image,
                       Plain(
                               Windows(*c.image, n),
                               [](const Window& v) { return MeanRule(v, true); }, fill),
                       fill, [&](const ImageData& i, ImageData& o) { mean.Filter(i, 0, o, 0); });
            Median2 median(n);
            auto expected = MakeImage(c.image->GetWidth(), c.image->GetLines());
            std::fill_n(expected->GetLayer(0), size_t(c.image->GetWidth()) * c.image->GetLines(),
                        fill);
            median.Filter(*c.image, 0, *expected, 0, Median2::Method::Selection);
            ExpectSame(*c.image,
                       std::vector<uint16_t>(expected->GetLayer(0),
                                             expected->GetLayer(0) + size_t(c.image->GetWidth()) *
                                                                             c.image->GetLines()),
                       fill, [&](const ImageData& i, ImageData& o) { median.Filter(i, 0, o, 0); });
        }
    }
}

// Large windows over a wide region: with 256-bit vectors the ring of first-pass lines is cut
// into strips of columns, the last strip taking the columns short of a vector; lines enough
// for whole windows down the middle.
TEST_P(VectorWidthReference, GaussInStripsEqualsThePlainForm) {
    constexpr uint16_t fill = 777;
    auto image = RandomImage(1050, 110, 77, 0.1, 300);
    image->SetRegion(4, 1, 1044, 108);
    auto tmp = MakeImage(1050, 110);
    for (int n : {61, 101}) {
        SCOPED_TRACE("window " + std::to_string(n));
        Gauss gauss(n);
        ExpectSame(*image, PlainGauss(*image, n, fill), fill,
                   [&](const ImageData& i, ImageData& o) { gauss.Filter(i, 0, o, 0, *tmp); });
    }
}

// Windows whose quotients land on or next to whole numbers, where a quotient found otherwise
// than in kernel order may truncate to the number below: flat blocks (0 and 65535 among
// them), ramps with whole slopes (a symmetric window's mean is then its centre sample) that
// reach both ends of the range, and single steps off flat ground; odd widths about the
// vectors' 16 and 32 pixels, lines enough for two-line steps in each band.
TEST_P(VectorWidthReference, GaussNearWholeQuotientsEqualThePlainForm) {
    constexpr uint16_t fill = 777;
    std::mt19937 random(61);
    std::uniform_int_distribution<int> any(0, 65535), size(1, 23), slope(-2000, 2000);
    const int extremes[] = {0, 1, 65534, 65535};
    using Pattern = std::function<int(int x, int y)>;
    struct Shape {
        std::string name;
        Pattern value;
    };
    std::vector<Shape> shapes;
    {
        // Blocks of random sizes, each flat at an extreme or at any value.
        std::vector<int> cuts, values;
        for (int i = 0; i < 400; ++i) {
            cuts.push_back(size(random));
            values.push_back(i % 3 == 0 ? extremes[i / 3 % 4] : any(random));
        }
        shapes.push_back({"flat blocks", [=](int x, int y) {
                              const size_t block = size_t(x / cuts[size_t(y / 7) % 40] +
                                                          y / cuts[size_t(x / 9) % 40 + 40]);
                              return values[block % values.size()];
                          }});
    }
    for (int i = 0; i < 3; ++i) {
        const int sx = slope(random), sy = slope(random) / 8, base = any(random);
        shapes.push_back(
                {"ramp " + std::to_string(sx) + "," + std::to_string(sy), [=](int x, int y) {
                     return std::clamp(base + sx * (x - 40) + sy * (y - 20), 0, 65535);
                 }});
    }
    shapes.push_back({"whole ramps", [](int x, int y) { return (x * 997 + y * 3) % 65536; }});
    shapes.push_back({"steps", [](int x, int y) {
                          const int ground = (y / 9) % 2 ? 65535 : 1;
                          return (x + y) % 13 == 0 ? 65535 - ground : ground;
                      }});
    for (const Shape& shape : shapes)
        for (uint32_t width : {9u, 16u, 17u, 31u, 34u, 47u, 69u, 131u}) {
            const uint32_t lines = 41;
            auto image = MakeImage(width, lines);
            for (uint32_t y = 0; y < lines; ++y)
                for (uint32_t x = 0; x < width; ++x)
                    image->GetLayer(0)[y * width + x] = uint16_t(shape.value(int(x), int(y)));
            image->SetRegion(1, 2, int32_t(width) - 1, int32_t(lines) - 2);
            auto tmp = MakeImage(width, lines);
            for (int n : {3, 5, 7, 9}) {
                SCOPED_TRACE(shape.name + ", width " + std::to_string(width) + ", window " +
                             std::to_string(n));
                Gauss gauss(n);
                ExpectSame(
                        *image, PlainGauss(*image, n, fill), fill,
                        [&](const ImageData& i, ImageData& o) { gauss.Filter(i, 0, o, 0, *tmp); });
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Widths, VectorWidthReference,
                         ::testing::Combine(::testing::Values(512, 256, 0), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             return "Bits" + std::to_string(std::get<0>(info.param)) +
                                    (std::get<1>(info.param) ? "Banded" : "");
                         });

}  // namespace
