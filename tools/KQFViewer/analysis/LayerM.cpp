/*
 * Derives layer M from two 16-bit layers and offers two in-place pixel filters. ComputeLayerM runs
 * the chain: SmoothLayer2 reduces noise in layer 2, ComputeAttenuationRatio compares layer 1 with
 * the smoothed values, and MapRatioToLayerM looks the ratios up in a table. Some steps leave
 * pixels unwritten, so their output buffers must be filled beforehand, as ComputeLayerM does. The
 * arithmetic stays in integers where possible to keep the sums exact.
 */
#include "tools/KQFViewer/analysis/LayerM.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefile/MaterialTables.h"

namespace kqfv {

namespace {

// Sums and sums of squares of three rows, column by column, for the 3 x 3 neighbourhoods of
// one row: each neighbourhood then adds three columns.
struct ColumnSums {
    std::vector<uint32_t> sum;
    std::vector<uint64_t> squares;
    explicit ColumnSums(int width) : sum(size_t(width)), squares(size_t(width)) {}
    void Load(const uint16_t* p, int y, int w) {
        // Reads rows y - 1 to y + 1, so y must lie between 1 and height - 2.
        const uint16_t* a = p + int64_t(y - 1) * w;
        const uint16_t* b = a + w;
        const uint16_t* c = b + w;
        for (int x = 0; x < w; ++x) {
            const uint32_t u = a[x], v = b[x], t = c[x];
            sum[size_t(x)] = u + v + t;
            // The 32-bit products cannot overflow: 65535 * 65535 = 4294836225 is just below 2^32.
            // Their sum can, hence the widening before adding.
            squares[size_t(x)] = uint64_t(u * u) + uint64_t(v * v) + uint64_t(t * t);
        }
    }
    // The neighbourhood of column x (1 .. width - 2): its sum j and 81 times its variance,
    // 9 q - j * j, both exact in integers.
    void At(int x, int64_t& j, int64_t& spread) const {
        j = int64_t(sum[size_t(x - 1)] + sum[size_t(x)] + sum[size_t(x + 1)]);
        const int64_t q = int64_t(squares[size_t(x - 1)] + squares[size_t(x)] + squares[size_t(x + 1)]);
        spread = 9 * q - j * j;
    }
};

}  // namespace

// An adaptive filter in two passes: the first takes the mean variance as the noise level, the
// second pulls each pixel towards its local mean, the more so the closer the local variance is to
// the noise. out must be a separate buffer, since later rows still read the original neighbours.
// Border pixels are not written, nor is anything for images under 3 by 3.
void SmoothLayer2(const uint16_t* layer2, uint16_t* out, int width, int height) {
    if (width < 3 || height < 3) return;
    const int w = width;
    ColumnSums c(w);
    // The mean variance of all neighbourhoods, summed exactly (at most 8e18 for 2^23 pixels).
    long double total = 0;
    for (int y = 1; y < height - 1; ++y) {
        c.Load(layer2, y, w);
        int64_t rowTotal = 0;
        for (int x = 1; x < w - 1; ++x) {
            int64_t j, spread;
            c.At(x, j, spread);
            rowTotal += spread;
        }
        total += (long double)rowTotal;
    }
    const double noise = double(total / 81.0L / ((long double)(w - 2) * (height - 2)));
    const double noise81 = 81 * noise, noise9 = 9 * noise;
    for (int y = 1; y < height - 1; ++y) {
        c.Load(layer2, y, w);
        for (int x = 1; x < w - 1; ++x) {
            const int64_t i = int64_t(y) * w + x;
            const uint16_t o = layer2[i];
            // Zero pixels are skipped and keep what out already holds.
            if (o == 0) continue;
            int64_t j, spread;
            c.At(x, j, spread);
            // A flat neighbourhood, or one whose mean is the pixel, keeps the pixel.
            if (spread == 0 || j == 9 * int64_t(o)) {
                out[i] = o;
                continue;
            }
            // g + k (o - g) with g = j / 9, v = spread / 81 and k = (v - min(noise, v)) / v,
            // written with one division; k = 0 leaves trunc(g), the integer quotient.
            if (double(spread) <= noise81) {
                out[i] = uint16_t(j / 9);
                continue;
            }
            // With pixel 130, mean 100, local variance 200 and noise 50, k is 0.75 and r is 130 -
            // 7.5 = 122.5, stored as 122.
            const double r = o - double(9 * int64_t(o) - j) * noise9 / double(spread);
            out[i] = uint16_t(std::clamp(r, 0.0, 65535.0));
        }
    }
}

void ComputeAttenuationRatio(const uint16_t* layer1, const uint16_t* smoothed, uint16_t* ratio,
                             int width, int height) {
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t s = smoothed[i];
        // Leaves ratio untouched, so the caller's initial value remains; ComputeLayerM has set it
        // to 0.
        if (s == 0) continue;
        const uint16_t l1 = layer1[i];
        if (l1 == 65535 && s == 65535) {
            ratio[i] = 0;  // 0 / 0: no attenuation either way
            continue;
        }
        const int denominator = 65535 - s;
        if (denominator == 0) {
            ratio[i] = 10000;
            continue;
        }
        // The ratio is scaled by 10000: layer 1 at 45535 and smoothed at 25535 give 20000 / 40000,
        // stored as 5000. A layer 1 value below the smoothed one would exceed 10000 and is capped.
        const double r = double(65535 - l1) / denominator * 10000.0;
        ratio[i] = uint16_t(std::min(r, 10000.0));
    }
}

void MapRatioToLayerM(const uint16_t* ratio, uint16_t* layerM, int width, int height) {
    const uint16_t* t = RatioTable();
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < n; ++i) {
        // The index is limited to the last table entry, so a large ratio cannot read past the end.
        const uint16_t tv = t[std::min<int>(ratio[i], kRatioTableSize - 1)];
        // A table value of 10 yields 0; others are complemented, so 1000 becomes 64535.
        layerM[i] = tv == 10 ? 0 : uint16_t(65535 - tv);
    }
}

void ComputeLayerM(const uint16_t* layer1, const uint16_t* layer2, uint16_t* layerM, int width,
                   int height) {
    const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    std::vector<uint16_t> scratch(n, 0);
    // Clears the output before the inputs are read, so layerM must not share memory with layer1 or
    // layer2. The zeros stand as the ratio wherever the smoothed value is 0, including the border.
    std::fill_n(layerM, n, uint16_t(0));
    SmoothLayer2(layer2, scratch.data(), width, height);
    ComputeAttenuationRatio(layer1, scratch.data(), layerM, width, height);
    // layerM first holds the ratios; they move to scratch, whose smoothed values are no longer
    // needed, before layerM takes the final values.
    std::copy_n(layerM, n, scratch.data());
    MapRatioToLayerM(scratch.data(), layerM, width, height);
}

void ApplyAbsorbanceFilter(uint16_t* pixels, int width, int height) {
    const uint16_t* table = AbsorbanceTable();
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    // Any 16-bit value can be an index, so the table needs 65536 entries.
    for (int64_t i = 0; i < n; ++i) pixels[i] = table[pixels[i]];
}

// Spreads the non-zero values by their cumulative share, up to the largest value present. All
// counting ends before the first write, so source and destination may be the same buffer.
void EqualizeHistogram(const uint16_t* source, uint16_t* destination, int width, int height) {
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    std::vector<uint64_t> counts(65536, 0);
    for (int64_t i = 0; i < n; ++i) ++counts[source[i]];
    // Zeros take no part in the distribution, and map[0] stays 0, so they remain 0.
    counts[0] = 0;
    int vmax = 0;
    for (int v = 65535; v > 0; --v)
        if (counts[v]) {
            vmax = v;
            break;
        }
    // With no non-zero value total would be 0 and the division below undefined, so the pixels are
    // just copied.
    if (vmax == 0) {
        if (destination != source) std::memcpy(destination, source, size_t(n) * 2);
        return;
    }
    std::vector<uint16_t> map(65536, 0);
    uint64_t total = 0;
    for (int v = 1; v <= vmax; ++v) total += counts[v];
    uint64_t cumulative = 0;
    for (int v = 1; v <= vmax; ++v) {
        if (!counts[v]) continue;
        cumulative += counts[v];
        // With one pixel of 10 and three of 100, 10 becomes 100 * 1 / 4 = 25 and 100 stays 100.
        map[v] = uint16_t(double(vmax) * double(cumulative) / double(total));
    }
    for (int64_t i = 0; i < n; ++i) destination[i] = map[source[i]];
}

}  // namespace kqfv
