/*
 * Accumulates sums, counts and extremes of two image layers and their ratio over a rectangle,
 * reduces them to mean and deviations, and formats the result for a window or a comma-separated
 * file. Compute chooses among three pixel loops by the kind of data and settings; each fills the
 * same accumulators, which Summary turns into figures at the end. The lookup tables are built on
 * first use and then shared by later calls. The text functions work on a finished summary, and
 * RegionWindowPlace is separate geometry.
 */
#include "tools/KQFViewer/docview/RegionStats.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imagefile/KQFFile.h"
#include "platform/text/Text.h"
#include "tools/KQFViewer/docview/ViewerDoc.h"

namespace kqfv {

namespace {

// Sums, count and extremes of one quantity; the layers' in integers, exact for any region.
template <typename Sum, typename Value>
struct Sums {
    // A 16-bit value squared stays below 2^32, so a 64-bit sum has room for 2^32 pixels.
    Sum sum = 0, squares = 0;
    int64_t count = 0;
    Value minimum, maximum;
    // The extremes start crossed, minimum at the top and maximum at the bottom, so that the first
    // value within the bounds replaces both.
    Sums(Value lowest, Value highest) : minimum(highest), maximum(lowest) {}
    void Add(Value v) {
        sum += Sum(v);
        // The value is widened before multiplying; 65535 * 65535 would overflow a 32-bit int.
        squares += Sum(v) * Sum(v);
        ++count;
        minimum = std::min(minimum, v);
        maximum = std::max(maximum, v);
    }
};
using LayerSums = Sums<uint64_t, int>;
using RatioSums = Sums<double, double>;

// Mean, sample deviation (0 for one value or less and below the floor 1.49e-8 of the
// variance), relative deviation in percent; without values the bounds, lower as minimum.
ValueSummary Summary(double sum, double squares, int64_t count, double minimum, double maximum,
                     double lower, double upper) {
    ValueSummary v;
    // Reached for layer 2 of a single-layer file or a composition without transmission data. Mean
    // and deviations stay 0, and the crossed start values are not shown.
    if (count == 0) {
        v.minimum = lower;
        v.maximum = upper;
        return v;
    }
    v.minimum = minimum;
    v.maximum = maximum;
    v.mean = sum / double(count);
    if (count > 1) {
        // Values 2 and 4 give sum 6, squares 20 and mean 3, so the variance is (20 - 3 * 6) / 1 =
        // 2 and the deviation 1.414. fabs keeps a difference that rounding pushed below zero from
        // turning into NaN under the root.
        const double var = std::fabs((squares - v.mean * sum) / double(count - 1));
        v.sd = var < 1.49e-8 ? 0.0 : std::sqrt(var);
    }
    // A region of zeros has mean 0 and would divide by it. For the values 2 and 4 the result is
    // 47.14 percent.
    v.relSd = v.mean > 0 ? v.sd / v.mean * 100.0 : 0.0;
    return v;
}

// ln(65535 / (65536 - v)) of every layer value: the logarithmic ratio's two terms.
const double* LogTerms() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        const double full = std::log(65535.0);
        // The term is exactly 0 at v = 1 and slightly negative at v = 0. The logarithm's argument
        // runs from 65536 down to 1, so it never reaches 0.
        for (int v = 0; v < 65536; ++v) t[size_t(v)] = full - std::log(65536.0 - v);
        return t;
    }();
    return table.data();
}

// 1 / (65536 - v) of every layer value: the linear ratio as a product.
const double* Inverses() {
    static const std::vector<double> table = [] {
        std::vector<double> t(65536);
        for (int v = 0; v < 65536; ++v) t[size_t(v)] = 1.0 / (65536.0 - v);
        return t;
    }();
    return table.data();
}

// The usual pass (16-bit layers inside the image, the linear ratio): four lanes of sums, so
// that no sum waits for the one before it.
void DirectLinear(const uint16_t* l1, const uint16_t* l2, int lineLength, const CRect& r,
                  bool twoLayers, LayerSums& s1, LayerSums& s2, RatioSums& c) {
    // The ratio is formed even with twoLayers false; a missing second layer counts as 0, so the
    // divisor is 65536. Separate lanes and the multiplication by an inverse can change the last
    // digits compared with the plain loop in Compute.
    const double* inverse = Inverses();
    double sum[4] = {}, squares[4] = {}, lo[4] = {100, 100, 100, 100}, hi[4] = {};
    for (int y = r.top; y < r.bottom; ++y) {
        const uint16_t* a = l1 + size_t(y) * size_t(lineLength);
        const uint16_t* b = l2 ? l2 + size_t(y) * size_t(lineLength) : nullptr;
        // Row totals are kept in locals and added to the accumulators once per row; the extremes
        // carry on from the rows before.
        uint64_t t1 = 0, q1 = 0, t2 = 0, q2 = 0;
        int min1 = s1.minimum, max1 = s1.maximum, min2 = s2.minimum, max2 = s2.maximum;
        int x = r.left;
        auto one = [&](int x, int lane) {
            const unsigned u = a[x], w = b ? b[x] : 0;
            t1 += u;
            q1 += uint64_t(u) * u;
            min1 = std::min(min1, int(u));
            max1 = std::max(max1, int(u));
            t2 += w;
            q2 += uint64_t(w) * w;
            min2 = std::min(min2, int(w));
            max2 = std::max(max2, int(w));
            // Stored values u = 32768 and w = 0 give 32768 / 65536 = 0.5.
            const double ratio = double(65536 - int(u)) * inverse[w];
            sum[lane] += ratio;
            squares[lane] += ratio * ratio;
            lo[lane] = std::min(lo[lane], ratio);
            hi[lane] = std::max(hi[lane], ratio);
        };
        // A row of 10 pixels makes two groups of four; the remaining two go to lane 0 below.
        for (; x + 4 <= r.right; x += 4)
            for (int lane = 0; lane < 4; ++lane) one(x + lane, lane);
        for (; x < r.right; ++x) one(x, 0);
        const int64_t n = r.right - r.left;
        s1.sum += t1, s1.squares += q1, s1.count += n;
        s1.minimum = min1, s1.maximum = max1;
        if (twoLayers) {
            s2.sum += t2, s2.squares += q2, s2.count += n;
            s2.minimum = min2, s2.maximum = max2;
        }
    }
    const int64_t n = int64_t(r.Width()) * r.Height();
    // An empty region leaves c with count 0, so that Summary reports the bounds instead of the
    // lanes' start values.
    if (n <= 0) return;
    // The ratio totals are assigned, not added, so c must arrive empty.
    c.sum = (sum[0] + sum[1]) + (sum[2] + sum[3]);
    c.squares = (squares[0] + squares[1]) + (squares[2] + squares[3]);
    c.count = n;
    c.minimum = std::min(std::min(lo[0], lo[1]), std::min(lo[2], lo[3]));
    c.maximum = std::max(std::max(hi[0], hi[1]), std::max(hi[2], hi[3]));
}

}  // namespace

RegionSummary RegionStatistics::Compute(const CDocBase& doc, int viewIndex, const CRect& region,
                                        CPoint origin, uint32_t flags) {
    const bool twoLayers = (flags & KQF_FLAG_DUAL_ENERGY) != 0;
    const bool transmission = (flags & KQF_FLAG_TRANSMISSION) != 0;
    // From here on coordinates are relative to the image and may lie outside it.
    const int left = region.left - origin.x, right = region.right - origin.x;
    const int top = region.top - origin.y, bottom = region.bottom - origin.y;
    const double* logs = LogTerms();
    Inverses();
    LayerSums s1(0, 65535), s2(0, 65535);
    RatioSums c(0.0, 100.0);
    // Inversion affects the layer figures alone; the ratio below is taken from the stored values.
    const unsigned flip = invert ? 65535u : 0u;
    // r1, r2: the stored values (0 off the image or for an absent layer).
    auto add = [&](int r1, int r2) {
        s1.Add(int(unsigned(r1) ^ flip));  // 65535 - v for 16-bit v
        if (twoLayers) s2.Add(int(unsigned(r2) ^ flip));
        if (!transmission) return;
        if (logComposition) {
            // Layer 2 at 1 makes the divisor ln(1) = 0: no ratio, the pixel is left out.
            if (r2 == 1) return;
            // r1 = 32768 and r2 = 49152 give about 0.6931 / 1.3863 = 0.5. Since pixels can be left
            // out, the composition may count fewer values than the layers.
            c.Add(logs[r1] / logs[r2]);
        } else {
            // Stored values end at 65535, so the divisor is at least 1.
            c.Add(double(65536 - r1) / double(65536 - r2));
        }
    };
    const ViewLayers& v = doc.GetView(viewIndex);
    // The direct loops index the layer memory without checks, which is why the whole region must
    // lie inside the image and the pixels be 16-bit. The index is tested first, so v is not read
    // for a bad one.
    const bool direct = viewIndex >= 0 && viewIndex < doc.GetViewCount() &&
                        v.elementType == PIXEL_U16 && v.layer1 && left >= 0 && top >= 0 &&
                        right <= v.width && bottom <= v.height;
    // DirectLinear neither flips values, nor takes logarithms, nor skips the ratio, so each of
    // these cases goes through add.
    if (direct && transmission && !logComposition && !invert) {
        DirectLinear(static_cast<const uint16_t*>(v.layer1), static_cast<const uint16_t*>(v.layer2),
                     v.width, CRect(left, top, right, bottom), twoLayers, s1, s2, c);
    } else if (direct) {
        const auto* l1 = static_cast<const uint16_t*>(v.layer1);
        const auto* l2 = static_cast<const uint16_t*>(v.layer2);
        for (int y = top; y < bottom; ++y) {
            const size_t row = size_t(y) * size_t(v.width);
            for (int x = left; x < right; ++x) add(l1[row + size_t(x)], l2 ? l2[row + size_t(x)] : 0);
        }
    } else {
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                add(int(unsigned(int(doc.GetValue(viewIndex, 0, x, y))) & 0xFFFFu),
                    int(unsigned(int(doc.GetValue(viewIndex, 1, x, y))) & 0xFFFFu));
    }
    return {Summary(double(s1.sum), double(s1.squares), s1.count, s1.minimum, s1.maximum, 0, 65535),
            Summary(double(s2.sum), double(s2.squares), s2.count, s2.minimum, s2.maximum, 0, 65535),
            Summary(c.sum, c.squares, c.count, c.minimum, c.maximum, 0, 100)};
}

// Every section is printed even when a quantity had no values; an unused layer 2 then reads Min 0,
// Max 65535.
std::wstring RegionText(const CRect& r, const RegionSummary& s) {
    const int dx = r.right - r.left, dy = r.bottom - r.top;
    const ValueSummary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatWString(
            L"ROI-Info:\r\nLeft:%4d  Top:%4d\r\nRight:%4d  Bottom:%4d\r\ndx:%4d  dy:%4d  "
            L"Area:%8d\r\n\r\nLayer1: \r\nMin: %d   Max: %d\r\n    \u00b5: %7.2lf\r\nSD: %7.2lf   "
            L"RelSD: %5.2lf%%\r\n\r\nLayer2: \r\nMin: %d   Max: %d\r\n    \u00b5: %7.2lf\r\nSD: "
            L"%7.2lf   RelSD: %5.2lf%%\r\n\r\nComposition: \r\nMin: %8.6lf   Max: %8.6lf\r\n    "
            L"\u00b5: %8.6lf\r\nSD: %8.6lf   RelSD: %8.6lf%%",
            int(r.left), int(r.top), int(r.right), int(r.bottom), dx, dy, dx * dy, int(a.minimum),
            int(a.maximum), a.mean, a.sd, a.relSd, int(b.minimum), int(b.maximum), b.mean, b.sd,
            b.relSd, c.minimum, c.maximum, c.mean, c.sd, c.relSd);
}

std::string StatisticsFileHeader() {
    // The comma after \xb5 ends the escape; a hexadecimal digit there would be read as part of it.
    // The 23 columns must keep the order of StatisticsFileLine.
    return "File,Left,Top,Right,Bottom,dx,dy,Area,L1_Min,L1_Max,L1_\xb5,L1_SD,L1_RelSD[%],L2_Min,"
           "L2_Max,L2_\xb5,L2_SD,L2_RelSD[%],Comp_Min,Comp_Max,Comp_\xb5,Comp_SD,Comp_RelSD[%]\r\n";
}

std::string StatisticsFileLine(const std::wstring& title, const CRect& r, const RegionSummary& s) {
    std::string name(title.size() * 2 + 1, '\0');
    // The buffer starts oversized and is cut to the length the conversion returns.
    name.resize(plat::WideToWindows1252(title, name.data(), name.size()));
    const int dx = r.right - r.left, dy = r.bottom - r.top;
    const ValueSummary &a = s.layer1, &b = s.layer2, &c = s.composition;
    return plat::FormatString(
            "%s,%4d,%4d,%4d,%4d,%4d,%4d,%8d,%d,%d,%7.2lf,%7.2lf,%5.2lf,%d,%d,%7.2lf,%7.2lf,%5.2lf,"
            "%8.6lf,%8.6lf,%8.6lf,%8.6lf,%8.6lf\r\n",
            name.c_str(), int(r.left), int(r.top), int(r.right), int(r.bottom), dx, dy, dx * dy,
            int(a.minimum), int(a.maximum), a.mean, a.sd, a.relSd, int(b.minimum), int(b.maximum),
            b.mean, b.sd, b.relSd, c.minimum, c.maximum, c.mean, c.sd, c.relSd);
}

CPoint RegionWindowPlace(const CRect& r, int canvasWidth, CPoint scroll, float zoom) {
    const int y = int(r.top * zoom) - scroll.y + 4;
    // At zoom 1 without scroll on a canvas 1000 wide, a region from 200 to 400 puts the window at
    // x = 404. From 300 to 900 there is no room on the right, so it goes to 146; from 100 to 900
    // it goes inside, at 108.
    if (r.right + 150 < canvasWidth) return CPoint(int(r.right * zoom) - scroll.x + 4, y);
    if (r.left >= 154) return CPoint(int(r.left * zoom) - scroll.x - 154, y);
    return CPoint(int(r.left * zoom) - scroll.x + 8, y);
}

}  // namespace kqfv
