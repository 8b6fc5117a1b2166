#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <iterator>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>
#include <random>

#include "Base/CpuFeatures.h"
#include "ReplayHarness.h"
#include "tessaro/acquisition/Abstandswarner.h"
#include "tessaro/acquisition/ContainerAcquisition.h"
#include "tessaro/acquisition/GlobalScaling.h"

using namespace acqtest;

namespace {

TEST(Scaling, ValueMapping) {
    struct Case {
        uint16_t v;
        double f;
        uint16_t want;
    } cases[] = {{40000, 2.0, 14465}, {0, 2.0, 0},       {65535, 2.0, 65535}, {40000, 1.5, 27232},
                 {40000, 1.0, 40000}, {100, 0.5, 32817}, {100, -1.0, 65535}};
    for (const Case& c : cases) EXPECT_EQ(GlobalScaling::ScaleValue(c.v, c.f), c.want) << c.v;
}

// The line kernels (several values at a time) must give ScaleValue's result for every
// delivered value, including the clamps at both ends and products that land on integers.
const double kKernelFactors[] = {2.0,
                                 1.5,
                                 1.02,
                                 0.99,
                                 0.5,
                                 1.0 / 3.0,
                                 0.1,
                                 3.7,
                                 -1.0,
                                 0.0,
                                 1e-9,
                                 1e300,
                                 65535.0 / 65534.0,
                                 1.0000001,
                                 0.9999999,
                                 7.0 / 9.0,
                                 1.0,
                                 40000.0,
                                 -40000.0,
                                 -1e300,
                                 1e-300};

TEST(Scaling, LineKernelsMatchValueMappingForEveryValue) {
    std::vector<uint16_t> all(65536), out(65536);
    for (uint32_t v = 0; v < 65536; ++v) all[v] = uint16_t(v);
    for (double f : kKernelFactors) {
        // Odd offsets and lengths reach the kernel's tail and unaligned loads.
        GlobalScaling::Scale(all.data() + 1, out.data() + 1, 65535, f);
        GlobalScaling::Scale(all.data(), out.data(), 1, f);
        int wrong = 0;
        for (uint32_t v = 0; v < 65536; ++v)
            wrong += out[v] != GlobalScaling::ScaleValue(uint16_t(v), f);
        EXPECT_EQ(wrong, 0) << "factor " << f;
    }
}

class ScalingFile : public Fixture {};

// The file's example on a dual-energy detector, plus the lines the reader ignores: a
// factor 0, indices outside the table, a missing factor, and factors that are not finite.
TEST_F(ScalingFile, ReadsInterleavedTable) {
    const auto path = dir_ / "Scaling-Factor.csv";
    testsupport::WriteBytes(path, "Index;Factor\n1;1.5\n3;0.5\n5;0\n0;2\n641;3\n-1;3\n7\n"
                                  "9;nan\n11;inf\n13;1e999\n");
    GlobalScaling scaling(640, true, Folder() + L"Scaling-Factor.csv");
    EXPECT_DOUBLE_EQ(scaling.GetFactor(0), 1.5);  // low pixel 0
    EXPECT_DOUBLE_EQ(scaling.GetFactor(2), 0.5);  // low pixel 1
    for (int i : {1, 3, 4, 6, 8, 10, 12, 639}) EXPECT_DOUBLE_EQ(scaling.GetFactor(i), 1.0) << i;
    EXPECT_FALSE(scaling.IsUnity());

    uint16_t low[3] = {40000, 40000, 40000};
    uint16_t high[3] = {40000, 40000, 40000};
    scaling.ScaleLow(low, low + 3);
    scaling.ScaleHigh(high, high + 3);
    EXPECT_EQ(low[0], 27232);
    EXPECT_EQ(low[1], 52767);  // 65535 - 25535 x 0.5 = 52767.5
    EXPECT_EQ(low[2], 40000);
    EXPECT_EQ(high[0], 40000);

    // A missing file changes nothing.
    GlobalScaling none(640, true, Folder() + L"missing.csv");
    EXPECT_TRUE(none.IsUnity());
    EXPECT_FALSE(none.LoadFactors(Folder() + L"missing.csv"));
    // One energy: index k + 1 is pixel k.
    GlobalScaling single(320, false, Folder() + L"Scaling-Factor.csv");
    EXPECT_DOUBLE_EQ(single.GetFactor(2), 0.5);
}

// What the file does not give is named in the log with file and line; the factor stays 1.0.
// Only the header line and blank lines pass silently.
TEST_F(ScalingFile, ReportsEveryLineNotRead) {
    const struct {
        const char* name;
        std::string bytes;
        double factor0;    // table entry 0 afterwards
        const char* log;   // a text of the log line, or null for no line
    } cases[] = {
            {"plain", "Index;Factor\n1;1.5\n\n  \r\n", 1.5, nullptr},
            {"crlf and blanks", "Index;Factor\r\n 1 ;\t2.5 \r\n", 2.5, nullptr},
            {"further fields", "1;1.25;left\n", 1.25, nullptr},
            {"utf-8 mark", "\xEF\xBB\xBFIndex;Factor\n1;1.5\n", 1.5, nullptr},
            {"decimal comma", "1;1,5\n", 1.0, "line 1 not read: factor '1,5' is no number"},
            {"tabs", "Index;Factor\n1\t1.5\n", 1.0, "line 2 not read: no ';'"},
            {"utf-16", std::string("\xFF\xFE" "1\0;\0" "1\0.\0" "5\0\n\0", 14), 1.0,
             "not read: UTF-16 text"},
            {"utf-16 without mark", std::string("1\0;\0" "2\0\n\0", 8), 1.0, "line 1 not read: a NUL byte"},
            {"negative", "1;-3\n", 1.0, "factor '-3' is not a finite number above 0"},
            {"zero", "1;0\n", 1.0, "factor '0' is not a finite number above 0"},
            {"nan", "1;nan\n", 1.0, "factor 'nan' is not a finite"},
            {"infinite", "1;inf\n", 1.0, "factor 'inf' is not a finite"},
            {"too large", "1;1e999\n", 1.0, "factor '1e999' is not a finite"},
            {"empty factor", "1;\n", 1.0, "factor '' is no number"},
            {"index 0", "0;2\n", 1.0, "index 0 outside 1 .. 4"},
            {"index -1", "-1;2\n", 1.0, "index -1 outside 1 .. 4"},
            {"index past", "5;2\n", 1.0, "index 5 outside 1 .. 4"},
            {"index INT_MAX", "2147483647;2\n", 1.0, "index 2147483647 outside"},
            {"index UINT32_MAX", "4294967295;2\n", 1.0, "index 4294967295 outside"},
            {"index huge", "99999999999999999999;2\n", 1.0, "is no whole number"},
            {"other header", "Pixel;Factor\n", 1.0, "index 'Pixel' is no whole number"},
            {"long line", "1;1.5" + std::string(1 << 20, 'x') + "\n", 1.0,
             "line 1 not read: longer than 1023 characters"},
            {"long blank tail", "1;1.5" + std::string(4000, ' ') + "\n", 1.5, nullptr},
    };
    for (const auto& c : cases) {
        testsupport::ClearTrace();
        testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", c.bytes);
        GlobalScaling scaling(4, false, Folder() + L"Scaling-Factor.csv");
        EXPECT_DOUBLE_EQ(scaling.GetFactor(0), c.factor0) << c.name;
        if (c.log) {
            EXPECT_EQ(testsupport::CountTraceContaining(c.log), 1u) << c.name;
            EXPECT_TRUE(testsupport::HasTraceContaining("Scaling-Factor.csv")) << c.name;
        } else {
            EXPECT_FALSE(testsupport::HasTraceContaining("GlobalScaling")) << c.name;
        }
    }
}

// A file of garbage gives a bounded number of log lines, the rest counted in one.
TEST_F(ScalingFile, ReportsManyBadLinesInFewLogLines) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) bytes += "x\n";
    testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", bytes);
    testsupport::ClearTrace();
    GlobalScaling scaling(4, false, Folder() + L"Scaling-Factor.csv");
    EXPECT_EQ(testsupport::CountTraceContaining("GlobalScaling"), 21u);
    EXPECT_TRUE(testsupport::HasTraceContaining("4980 further lines not read"));
}

// Per-pixel factors through the line kernel: values over the whole range against every
// factor of the table, the line starting at an odd pixel.
TEST_F(ScalingFile, PixelFactorsMatchValueMappingForEveryValue) {
    constexpr size_t kWidth = 1024;
    std::string csv = "Index;Factor\n";
    char buf[64];
    for (size_t k = 0; k < kWidth; ++k) {
        std::snprintf(buf, sizeof buf, "%zu;%.17g\n", k + 1,
                      kKernelFactors[k % std::size(kKernelFactors)] * (1.0 + double(k) * 1e-7));
        csv += buf;
    }
    testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", csv);
    GlobalScaling scaling(int32_t(kWidth), false, Folder() + L"Scaling-Factor.csv");
    ASSERT_FALSE(scaling.IsUnity());
    std::vector<uint16_t> line(kWidth), out(kWidth);
    int wrong = 0;
    for (uint32_t base = 0; base < 65536 * 17; base += 997) {
        for (size_t k = 0; k < kWidth; ++k) line[k] = uint16_t(base + k * 64);
        scaling.ScaleLowInto(line.data(), out.data(), 3, kWidth);
        for (size_t k = 3; k < kWidth; ++k)
            wrong += out[k] != GlobalScaling::ScaleValue(line[k], scaling.GetLowFactor(k));
    }
    EXPECT_EQ(wrong, 0);
}

// The object-span search over a line, with pixel number 3 and boundary 10.
TEST_F(ScalingFile, FindObjectSpan) {
    testsupport::WriteBytes(dir_ / "Span.ini",
                            IniBytes("[S]\nObjectThreshold=1000\nObjectDetectionPixelNum=3\n"
                                     "ImageBoundary=10\n[Zero]\nObjectDetectionPixelNum=0\n"));
    ContainerAcquisition alg(nullptr, nullptr, nullptr, L"S", Folder() + L"Span.ini");
    alg.Init();
    const auto line = [](std::initializer_list<std::pair<int, int>> runs) {
        std::vector<uint16_t> v(100, 999);
        for (auto [a, b] : runs)
            for (int p = a; p <= b; ++p) v[p] = 1000;
        return v;
    };
    const struct {
        std::vector<uint16_t> pixels;
        bool found;
        uint32_t startMargin, endMargin, start, end;
    } cases[] = {
            {line({{5, 9}, {20, 24}}), true, 0, 34, 5, 24},
            {line({{5, 6}, {20, 21}, {50, 51}}), false, 0, 0, 0, 0},  // runs too short
            {line({{40, 42}, {60, 61}}), true, 30, 52, 40, 42},       // a short last run
            {line({{30, 33}, {97, 99}}), true, 20, 99, 30, 99},       // up to the last pixel
    };
    for (const auto& c : cases) {
        uint32_t sm = 7, em = 7, s = 7, e = 7;
        const bool found = alg.FindObjectSpan(c.pixels.data(), c.pixels.data() + 100, sm, em, s, e);
        EXPECT_EQ(found, c.found);
        if (!c.found) {
            EXPECT_EQ(sm, 7u);  // outputs untouched
            continue;
        }
        EXPECT_EQ(sm, c.startMargin);
        EXPECT_EQ(em, c.endMargin);
        EXPECT_EQ(s, c.start);
        EXPECT_EQ(e, c.end);
    }
    uint32_t a, b, c, d;
    EXPECT_FALSE(alg.FindObjectSpan(cases[0].pixels.data(), cases[0].pixels.data(), a, b, c, d));
    ContainerAcquisition zero(nullptr, nullptr, nullptr, L"Zero", Folder() + L"Span.ini");
    zero.Init();
    const std::vector<uint16_t> full(100, 60000);
    EXPECT_FALSE(zero.FindObjectSpan(full.data(), full.data() + 100, a, b, c, d));
}

// The skipping search agrees with the plain walk of the definition on random lines of
// runs of every length, at every line length around the 16-pixel steps.
TEST_F(ScalingFile, FindObjectSpanMatchesThePlainWalk) {
    testsupport::WriteBytes(dir_ / "Span.ini",
                            IniBytes("[S]\nObjectThreshold=1000\nObjectDetectionPixelNum=3\n"
                                     "ImageBoundary=0\n"));
    ContainerAcquisition alg(nullptr, nullptr, nullptr, L"S", Folder() + L"Span.ini");
    alg.Init();
    uint32_t seed = 7;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int t = 0; t < 3000; ++t) {
        const uint32_t n = 1 + next() % 140;
        std::vector<uint16_t> px;
        while (px.size() < n) {
            const bool object = next() & 1;
            const uint32_t len = 1 + next() % (next() & 1 ? 4 : 40);
            for (uint32_t j = 0; j < len && px.size() < n; ++j)
                px.push_back(uint16_t(object ? 1000 + next() % 100 : next() % 1000));
        }
        // The definition, pixel by pixel.
        int run = 0;
        bool qualified = false, found = false;
        uint32_t ws = 0, we = n - 1;
        for (uint32_t i = 0; i < n; ++i) {
            if (px[i] < 1000) {
                run = 0;
                if (qualified) we = i - 1, qualified = false;
            } else if (++run == 3) {
                qualified = true;
                we = n - 1;
                if (!found) ws = i - 2, found = true;
            }
        }
        uint32_t sm, em, s = 0, e = 0;
        ASSERT_EQ(alg.FindObjectSpan(px.data(), px.data() + n, sm, em, s, e), found) << t;
        if (found) {
            ASSERT_EQ(s, ws) << t;
            ASSERT_EQ(e, we) << t;
        }
    }
}

// The search on delivered pixels with limits of 16 bits, which compares 64 pixels at a time,
// agrees with the plain walk of the definition on random lines across the words' edges,
// with pixel numbers of 1, 3, one beyond a word, and 0 (which finds nothing).
TEST_F(ScalingFile, RawObjectSpanMatchesThePlainWalk) {
    std::string ini;
    for (int need : {0, 1, 3, 70})
        ini += "[P" + std::to_string(need) + "]\nObjectDetectionPixelNum=" + std::to_string(need) +
               "\nImageBoundary=0\n";
    testsupport::WriteBytes(dir_ / "Span.ini", IniBytes(ini));
    uint32_t seed = 11;
    const auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    for (int need : {0, 1, 3, 70}) {
        SCOPED_TRACE(need);
        ContainerAcquisition alg(nullptr, nullptr, nullptr, L"P" + std::to_wstring(need),
                                 Folder() + L"Span.ini");
        alg.Init();
        for (int t = 0; t < 2000; ++t) {
            const uint32_t n = 1 + next() % 300;
            std::vector<uint16_t> px, limits;
            while (px.size() < n) {
                const bool object = next() & 1;
                const uint32_t len = 1 + next() % (next() & 1 ? 5 : 150);
                for (uint32_t j = 0; j < len && px.size() < n; ++j) {
                    // A limit of 0 makes any value an object pixel.
                    const uint32_t limit = next() % 40 == 0 ? 0 : 1 + next() % 65535;
                    limits.push_back(uint16_t(limit));
                    px.push_back(uint16_t(object || limit == 0 ? limit + next() % (65536 - limit)
                                                               : next() % limit));
                }
            }
            int run = 0;
            bool qualified = false, found = false;
            uint32_t ws = 0, we = n - 1;
            for (uint32_t i = 0; i < n; ++i) {
                if (px[i] < limits[i]) {
                    run = 0;
                    if (qualified) we = i - 1, qualified = false;
                } else if (++run == need) {
                    qualified = true;
                    we = n - 1;
                    if (!found) ws = i + 1 - uint32_t(need), found = true;
                }
            }
            uint32_t sm = 0, em = 0, s = 0, e = 0;
            ASSERT_EQ(alg.FindRawObjectSpan(px.data(), limits.data(), n, sm, em, s, e), found)
                    << t;
            if (found) {
                ASSERT_EQ(s, ws) << t;
                ASSERT_EQ(e, we) << t;
                ASSERT_EQ(sm, ws) << t;
                ASSERT_EQ(em, we) << t;
            }
        }
    }
}

// The vector forms of the search on delivered pixels give the portable form's spans: lines
// of every length around the 16, 32 and 64 pixels a step compares, runs across those edges,
// pixels equal to their limit and one below it, limits of 0 and 65535.
TEST_F(ScalingFile, RawObjectSpanIsTheSameAtEveryVectorWidth) {
    std::string ini;
    for (int need : {1, 3, 70})
        ini += "[P" + std::to_string(need) + "]\nObjectDetectionPixelNum=" + std::to_string(need) +
               "\nImageBoundary=4\n";
    testsupport::WriteBytes(dir_ / "Widths.ini", IniBytes(ini));
    struct Restore {
        ~Restore() { VectorBitsLimit() = 512; }
    } restore;
    std::mt19937 random(20261229);
    const auto below = [&](uint32_t n) { return uint32_t(random() % n); };
    for (int need : {1, 3, 70}) {
        SCOPED_TRACE(need);
        ContainerAcquisition alg(nullptr, nullptr, nullptr, L"P" + std::to_wstring(need),
                                 Folder() + L"Widths.ini");
        alg.Init();
        for (uint32_t n : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 63u, 64u, 65u, 95u, 127u, 128u,
                           129u, 200u, 512u, 777u}) {
            for (int t = 0; t < 200; ++t) {
                std::vector<uint16_t> px, limits;
                while (px.size() < n) {
                    const bool object = below(2) != 0;
                    const uint32_t len = 1 + below(below(2) ? 6 : 140);
                    for (uint32_t j = 0; j < len && px.size() < n; ++j) {
                        const uint32_t kind = below(16);
                        const uint16_t limit =
                                kind == 0 ? 0 : kind == 1 ? 65535 : uint16_t(1 + below(65534));
                        limits.push_back(limit);
                        uint16_t v = object ? uint16_t(limit + below(65536u - limit))
                                            : uint16_t(limit == 0 ? 0 : limit - 1 - below(limit));
                        if (below(4) == 0) v = object || limit == 0 ? limit : uint16_t(limit - 1);
                        px.push_back(v);
                    }
                }
                uint32_t want[4] = {}, got[4] = {};
                VectorBitsLimit() = 0;
                const bool found = alg.FindRawObjectSpan(px.data(), limits.data(), n, want[0],
                                                         want[1], want[2], want[3]);
                for (const int bits : {256, 512}) {
                    VectorBitsLimit() = bits;
                    ASSERT_EQ(alg.FindRawObjectSpan(px.data(), limits.data(), n, got[0], got[1],
                                                    got[2], got[3]),
                              found)
                            << bits << " bits, " << n << " pixels, line " << t;
                    for (int k = 0; found && k < 4; ++k) {
                        ASSERT_EQ(got[k], want[k])
                                << bits << " bits, " << n << " pixels, line " << t;
                    }
                }
            }
        }
    }
}

// Per-pixel factors are applied where each algorithm reads its pixels: the images equal
// those of the same lines scaled beforehand and read with factors of 1, for every algorithm
// and mode, across lines without the acquisition flag (a quad view's ring starts again).
class ScaledRoad : public Fixture {
protected:
    // Every image of every pushed record: region, pixel count, positions and both layers.
    std::vector<uint64_t> Images() {
        std::vector<uint64_t> out;
        while (fifo_->Size() > 0) {
            ImageInfo* info = nullptr;
            if (fifo_->Get(info) != ImageInfoFIFO::ImageTaken || !info) break;
            for (int v = 0; v < std::max(1, info->viewCount); ++v) {
                const ImageData* im = info->GetImage(v);
                if (!im) continue;
                uint64_t h = 1469598103934665603ull;
                const auto mix = [&h](uint64_t x) { h = (h ^ x) * 1099511628211ull; };
                for (int32_t x : {im->firstColumn, im->firstLine, im->lastColumn, im->lastLine,
                                  im->objectPixelCount, im->viewIndex})
                    mix(uint32_t(x));
                // The image's rows (those after its last line are not part of it), four
                // pixels at a time.
                const uint32_t rows =
                        uint32_t(std::clamp<int64_t>(int64_t(im->lastLine) + 1, 0, im->GetLines()));
                for (uint32_t r = 0; r < rows; ++r) mix(uint32_t(im->GetBeltPositions()[r]));
                const size_t words = size_t(im->GetWidth()) * rows / 4;
                for (uint32_t layer = 0; layer < im->GetLayers(); ++layer) {
                    const uint16_t* p = im->GetLayer(layer);
                    for (size_t i = 0; i < words; ++i) {
                        uint64_t w;
                        std::memcpy(&w, p + 4 * i, sizeof w);
                        h = (h ^ w) * 1099511628211ull;
                    }
                }
                out.push_back(h);
            }
            info->Release();
        }
        return out;
    }
    std::vector<uint64_t> Run(const std::string& machine, const std::string& acquisition,
                              const Stream& stream) {
        acq_.reset();
        if (fifo_) DrainAll();
        DeleteMachine();
        Machine(machine);
        Pools(kPixels, 150, 24);
        WriteAcquisition(acquisition);
        Create();
        Feed(*acq_, stream, 7, true);
        Stop(*acq_);
        return Images();
    }
};

TEST_F(ScaledRoad, FactorsGiveWhatPreScaledLinesGive) {
    // Factors around 1 (0.9 .. 1.1), high ones different from low ones.
    std::vector<double> lowF(kPixels), highF(kPixels);
    std::string csv = "Index;Factor\n";
    for (int p = 0; p < kPixels; ++p) {
        // Six decimals, as written to the file.
        lowF[size_t(p)] = 0.9 + 0.2 * double((p * 37) % 101) / 100;
        highF[size_t(p)] = 0.95 + 0.1 * double((p * 53) % 89) / 88;
        lowF[size_t(p)] = std::stod(std::to_string(lowF[size_t(p)]));
        highF[size_t(p)] = std::stod(std::to_string(highF[size_t(p)]));
        csv += std::to_string(2 * p + 1) + ";" + std::to_string(lowF[size_t(p)]) + "\n" +
               std::to_string(2 * p + 2) + ";" + std::to_string(highF[size_t(p)]) + "\n";
    }
    // Noisy belt, slanted bars, blobs side by side, a run of unflagged lines.
    std::mt19937 rng(7);
    Stream raw(16300), scaled(16300);
    for (int n = 0; n < 480; ++n) {
        std::vector<uint16_t> low(kPixels), high(kPixels);
        for (int x = 0; x < kPixels; ++x) {
            uint16_t v = uint16_t(rng() % 1800);
            const int phase = n % 150;
            if (phase >= x / 8 && phase < x / 8 + 40 && x > 20 && x < 300)
                v = uint16_t(3000 + rng() % 20000);
            if (n % 90 < 30 && (x / 40) % 2 == 1) v = uint16_t(2500 + rng() % 9000);
            low[size_t(x)] = v;
            high[size_t(x)] = uint16_t(v / 2 + 1);
        }
        const uint32_t flags = n >= 400 && n < 403 ? 0 : 2;
        raw.Custom(low, flags, &high);
        for (int x = 0; x < kPixels; ++x) {
            low[size_t(x)] = GlobalScaling::ScaleValue(low[size_t(x)], lowF[size_t(x)]);
            high[size_t(x)] = GlobalScaling::ScaleValue(high[size_t(x)], highF[size_t(x)]);
        }
        scaled.Custom(low, flags, &high);
    }
    const std::string quadMachine =
            std::string(kDualMachine) + "[MachineIdentification]\nMachineType=12\n";
    const std::string quadViews =
            "[AcquisitionAlg]\nV=QuadAcquisition\n[V]\nImageBoundary=3\nMinLinesPerObject=5\n"
            "ObjectThreshold=2000\nMaxLinesPerObject=120\nBackgroundThreshold=2100\n"
            "DistortionAngle=8.845\n[Quad]\nEarlyLateDistance=0\n";
    const std::string single = "MaxLinesPerObject=120\nImageBoundary=4\nObjectThreshold=2000\n"
                               "BackgroundThreshold=2100\n";
    const struct {
        const char* name;
        std::string machine, acquisition;
    } cases[] = {
            {"container", kDualMachine, "[AcquisitionAlg]\nA=ContainerAcquisition\n[A]\n" + single},
            {"cluster", kDualMachine, "[AcquisitionAlg]\nA=ClusterAcquisition\n[A]\n" + single},
            {"cluster, no background threshold", kDualMachine,
             "[AcquisitionAlg]\nA=ClusterAcquisition\n[A]\nMaxLinesPerObject=120\n"
             "ObjectThreshold=2000\nGlobalScaling=1.01\n"},
            {"just objects", kDualMachine,
             "[AcquisitionAlg]\nA=JustObjectsAcquisition\n[A]\n" + single},
            {"quad straightened", quadMachine, quadViews},
            {"quad raw", quadMachine, quadViews + "DistortionCorrection=0\n"},
            {"quad bilinear", quadMachine, quadViews + "UseNewDistortionCorrection=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(dir_ / "Scaling-Factor.csv", csv);
        const std::vector<uint64_t> withFactors = Run(c.machine, c.acquisition, raw);
        std::filesystem::remove(dir_ / "Scaling-Factor.csv");
        const std::vector<uint64_t> beforehand = Run(c.machine, c.acquisition, scaled);
        EXPECT_GE(withFactors.size(), 4u);
        EXPECT_EQ(withFactors, beforehand);
    }
}

// MinDistance 50: 49 empty lines after a finished object alarm, 50 do not; a second alarm
// only raises the event again; clearing resets the count and the alarm.
TEST(DistanceControl, AlarmsOnTooSmallGaps) {
    testsupport::ClearAll();
    Abstandswarner w;
    w.SetMinDistance(50);
    w.SetOutputSignal(2);
    w.ObjectLine();
    w.ObjectDone();  // the first object never alarms
    const auto object = [&](int gap) {
        for (int i = 0; i < gap; ++i) w.EmptyLine();
        w.ObjectLine();
        w.ObjectLine();
        w.ObjectDone();
    };
    object(50);
    EXPECT_EQ(CountEvents(274), 0u);
    object(49);
    EXPECT_EQ(CountEvents(274), 1u);
    EXPECT_TRUE(w.IsAlarmActive());
    object(10);
    EXPECT_EQ(CountEvents(274), 2u);
    EXPECT_EQ(w.GetAlarmCount(), 2);
    // The event display calls back once with the context it was given.
    const auto events = testsupport::Events();
    ASSERT_EQ(events.back().code, 274);
    Abstandswarner::ClearAlarmCallback(events.back().context);
    EXPECT_FALSE(w.IsAlarmActive());
    EXPECT_EQ(w.GetAlarmCount(), 0);
    object(10);
    EXPECT_EQ(w.GetAlarmCount(), 1);
}

// An object interrupted by an empty line keeps counting from the last finished object.
TEST(DistanceControl, InterruptedObjectKeepsItsDistance) {
    testsupport::ClearAll();
    Abstandswarner w;
    w.SetMinDistance(5);
    w.ObjectLine();
    w.ObjectDone();
    for (int i = 0; i < 3; ++i) w.EmptyLine();
    w.ObjectLine();
    w.EmptyLine();
    w.ObjectLine();  // distance before: 3 + 1 + 1 = 5
    w.ObjectDone();
    EXPECT_EQ(CountEvents(274), 0u);
}

// A product handed on as several images (shrunk, or cut while its lines go on) is judged
// once, by the gap before its first line.
TEST(DistanceControl, PiecesOfOneProductAreJudgedOnce) {
    testsupport::ClearAll();
    Abstandswarner w;
    w.SetMinDistance(5);
    w.ObjectLine();
    w.ObjectDone();
    w.EmptyLine();
    w.ObjectLine();
    w.ObjectDone();  // gap 1: alarm
    w.ObjectDone();  // the same product's second image
    w.ProductGoesOn();
    w.ObjectLine();
    w.ObjectDone();
    EXPECT_EQ(w.GetAlarmCount(), 1);
}

// A controller deleted during an alarm withdraws the event, so no callback can reach it.
TEST(DistanceControl, DeletionWithdrawsTheAlarm) {
    testsupport::ClearAll();
    {
        Abstandswarner w;
        w.SetMinDistance(5);
        for (int i = 0; i < 2; ++i) {
            w.ObjectLine();
            w.ObjectDone();
        }
        ASSERT_TRUE(w.IsAlarmActive());
    }
    const auto events = testsupport::Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 274);
    EXPECT_EQ(events.back().flags, 1);
}

}  // namespace
