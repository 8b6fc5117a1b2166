/*
 * Derives a third 16-bit picture from two layers and offers two further value remaps that stand on
 * their own. Layer 2 is smoothed, the attenuation of layer 1 is divided by that of the smoothed
 * layer 2, and the ratio goes through a lookup table. The first two steps skip pixels of value 0
 * without writing them, so their output must be zeroed beforehand, as ComputeLayerM does.
 */
#include "tools/KQFViewer/LayerM.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imagefile/MaterialTables.h"

namespace kqfv {

namespace {

// Sum and sum of squares of the 3 x 3 neighbourhood around index i.
inline void Neighbourhood(const uint16_t* p, int64_t i, int w, double& sum, double& squares) {
    const int64_t offs[9] = {-w - 1, -w, -w + 1, -1, 0, 1, w - 1, w, w + 1};
    // Nine squares of 65535 add up to 38653526025, more than 32 bits hold; 64-bit integers keep
    // the sums exact.
    int64_t j = 0, q = 0;
    for (int64_t o : offs) {
        const int64_t v = p[i + o];
        j += v;
        q += v * v;
    }
    sum = double(j);
    squares = double(q);
}

}  // namespace

// An adaptive Wiener filter: the mean local variance serves as the noise level. out must not be
// layer2 itself, as later pixels still read unsmoothed neighbours; its border is not written.
void SmoothLayer2(const uint16_t* layer2, uint16_t* out, int width, int height) {
    if (width < 3 || height < 3) return;
    const int w = width;
    double noise = 0;
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            double j, q;
            Neighbourhood(layer2, int64_t(y) * w + x, w, j, q);
            noise += (q - j * j / 9) / 9;
        }
    noise /= double(w - 2) * double(height - 2);
    for (int y = 1; y < height - 1; ++y)
        for (int x = 1; x < w - 1; ++x) {
            const int64_t i = int64_t(y) * w + x;
            const uint16_t o = layer2[i];
            if (o == 0) continue;
            double j, q;
            Neighbourhood(layer2, i, w, j, q);
            const double g = j / 9, v = (q - j * g) / 9;
            // A flat neighbourhood has v = 0, which would be the divisor below.
            if (v == 0 || g == o) {
                out[i] = o;
                continue;
            }
            // With g = 1000, o = 1100, v = 400 and noise = 100, k is 0.75 and the result 1075; at
            // v <= noise the plain mean is written.
            const double k = (v - std::min(noise, v)) / v;
            out[i] = uint16_t(std::clamp(g + k * (o - g), 0.0, 65535.0));
        }
}

void ComputeAttenuationRatio(const uint16_t* layer1, const uint16_t* smoothed, uint16_t* ratio,
                             int width, int height) {
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < n; ++i) {
        const uint16_t s = smoothed[i];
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
        // Example: l1 = 45535 and s = 25535 give 20000 / 40000, stored as 5000.
        const double r = double(65535 - l1) / denominator * 10000.0;
        ratio[i] = uint16_t(std::min(r, 10000.0));
    }
}

void MapRatioToLayerM(const uint16_t* ratio, uint16_t* layerM, int width, int height) {
    const uint16_t* t = RatioTable();
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < n; ++i) {
        // Ratios past the end of the table take its last entry; an entry of 10 becomes 0, not
        // 65525.
        const uint16_t tv = t[std::min<int>(ratio[i], kRatioTableSize - 1)];
        layerM[i] = tv == 10 ? 0 : uint16_t(65535 - tv);
    }
}

void ComputeLayerM(const uint16_t* layer1, const uint16_t* layer2, uint16_t* layerM, int width,
                   int height) {
    const size_t n = size_t(std::max(width, 0)) * size_t(std::max(height, 0));
    std::vector<uint16_t> scratch(n, 0);
    std::fill_n(layerM, n, uint16_t(0));
    SmoothLayer2(layer2, scratch.data(), width, height);
    ComputeAttenuationRatio(layer1, scratch.data(), layerM, width, height);
    // layerM held the ratio until here; scratch takes it over as the input of the lookup.
    std::copy_n(layerM, n, scratch.data());
    MapRatioToLayerM(scratch.data(), layerM, width, height);
}

void ApplyAbsorbanceFilter(uint16_t* pixels, int width, int height) {
    const uint16_t* table = AbsorbanceTable();
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    for (int64_t i = 0; i < n; ++i) pixels[i] = table[pixels[i]];
}

// Zero pixels do not count and stay 0. Pixels 100, 100, 200, 400 have vmax = 400 and total = 4 and
// become 200, 200, 300, 400. Both pointers may name one buffer, since the map is complete before
// the first write.
void EqualizeHistogram(const uint16_t* source, uint16_t* destination, int width, int height) {
    const int64_t n = int64_t(std::max(width, 0)) * std::max(height, 0);
    std::vector<uint64_t> counts(65536, 0);
    for (int64_t i = 0; i < n; ++i) ++counts[source[i]];
    counts[0] = 0;
    int vmax = 0;
    for (int v = 65535; v > 0; --v)
        if (counts[v]) {
            vmax = v;
            break;
        }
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
        map[v] = uint16_t(double(vmax) * double(cumulative) / double(total));
    }
    for (int64_t i = 0; i < n; ++i) destination[i] = map[source[i]];
}

}  // namespace kqfv
