/*
 * Finds a display range for a rectangle of a 16-bit layer. The normal type scans every pixel row
 * by row through NormalRow; the stretch type collects samples, sorts them and narrows a percentile
 * band. The corners are put in order first, and the rectangle must lie inside the layer because no
 * bounds are checked.
 */
#include "tools/KQFViewer/analysis/AutoRange.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kqfv {

namespace {
constexpr double kSampleBytes = 32768;

// Smallest non-zero and largest value of one row; a minimum of 0 starts the search at 65535.
void NormalRow(const uint16_t* row, int cols, double& low, double& high) {
    // low and high carry the result from row to row. A region of only zeros ends with low 65535
    // and high 0.
    uint16_t min = uint16_t(low), max = uint16_t(high);
    if (min == 0) min = 65535;
    for (int i = 0; i < cols; ++i) {
        const uint16_t v = row[i];
        if (v != 0 && v < min) min = v;
        if (v > max) max = v;
    }
    low = min;
    high = max;
}
}  // namespace

AutoRange ComputeAutoRange(const uint16_t* layer, int width, int x0, int y0, int x1, int y1,
                           int type) {
    AutoRange r;
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    const int cols = x1 - x0 + 1, rows = y1 - y0 + 1;
    auto at = [&](int x, int y) { return layer + size_t(y) * size_t(width) + size_t(x); };
    r.low = r.high = *at(x0, y0);
    size_t t = size_t(rows) * size_t(cols) * 2;
    int s = 1;
    if (type == AUTO_RANGE_STRETCH && double(t) > kSampleBytes) {
        // A 1000 by 1000 region has 2000000 bytes, 61 times the limit; the root is 7.8, so the
        // step is 8 and the buffer shrinks to 126 * 126 * 2 = 31752 bytes.
        s = std::max(1, int(std::sqrt(double(t) / kSampleBytes) + 0.5));
        t = size_t(cols / s + 1) * size_t(rows / s + 1) * 2;
    }
    r.step = s;
    // Regions of eight values or fewer are too small for percentiles and use the normal scan.
    const bool sampled = type == AUTO_RANGE_STRETCH && t > 16;
    std::vector<uint16_t> buffer;
    std::vector<bool> filled;  // the buffer has more places than samples
    if (sampled) {
        r.bufferBytes = t;
        buffer.assign(t / 2, 0);
        filled.assign(t / 2, false);
    }
    for (int y = y0, row = 0; y <= y1; ++y, ++row) {
        const uint16_t* line = at(x0, y);
        if (!sampled) {
            NormalRow(line, cols, r.low, r.high);
            continue;
        }
        // With step 8, row 0 is skipped and rows 8, 16 and so on fill sample rows 0, 1 and
        // onwards.
        if (row < s / 2 || row % s != 0) continue;
        size_t slot = size_t((row - s / 2) / s) * size_t(cols / s);
        int start = 0, count = cols;
        if (cols > 4 && s > 1 && s / 2 < cols) start = s / 2, count = cols - (s / 2 + 1);
        for (int c = start; count > 0 && slot < buffer.size(); c += s, count -= s, ++slot) {
            buffer[slot] = line[c];
            filled[slot] = true;
        }
    }
    if (!sampled) return r;
    size_t n = 0;
    // Packs the samples to the front; n never passes i, so no unread value is lost. Unfilled
    // places would otherwise count as zeros.
    for (size_t i = 0; i < buffer.size(); ++i)
        if (filled[i]) buffer[n++] = buffer[i];
    r.sorted = n;
    if (n == 0) return r;
    std::sort(buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
    const uint16_t* v = buffer.data();
    const size_t i5 = size_t(float(n) * 0.05f), i95 = std::min(n - 1, size_t(float(n) * 0.95f));
    const size_t i0 = size_t(std::find_if(v, v + n, [](uint16_t x) { return x != 0; }) - v);
    // Skips the leading zeros: with 200 of them among 1000 samples, the lower index is 210.
    // Without zeros it is 0, and with nothing but zeros it stays at i5.
    size_t iL = i5;
    if (i0 < n) iL = std::min(n - 1, size_t(float(i0) * 1.05f));  // stays inside the samples
    double d = (double(v[i95]) - double(v[iL])) * double(0.1f);
    if (d == 0) d = double(v[n - 1]) - double(v[0]);
    // Both ends move inwards by a tenth of the band: 1000 to 5000 becomes about 1400 to 4600.
    r.low = std::max(0.0, v[iL] + d);
    r.high = std::min(65535.0, v[i95] - d);
    return r;
}

}  // namespace kqfv
