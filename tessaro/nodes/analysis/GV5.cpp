/*
 * Computes CL and weight of a region, or a CL per pixel, from the low and high energy layers. Each
 * pixel's low value picks a bin, the ratio of its two absorbances picks one of the bin's two
 * coefficient entries, and these give its CL. For a region, Evaluate sums the pixels per bin,
 * Combine turns the sums into a calibrated and a corrected CL, and the weight follows from the
 * absorbance sums and the product's position. The map goes through PerPixel, which applies the
 * same pixel rule without the edge term. GV5 takes its constants from Load, GV5_default from
 * values of its own.
 */
#include "tessaro/nodes/analysis/GV5.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "platform/simd/Simd.h"
#include "platform/time/Time.h"

namespace {

constexpr int kBins = 16;
// Bin b runs from edge b up to but not including edge b + 1, so 20000 belongs to bin 2. Only the
// last bin includes its upper edge, 65500.
constexpr uint16_t kBandEdges[kBins + 1] = {10000, 15000, 20000, 25000, 30000, 35000,
                                            40000, 45000, 50000, 55000, 57500, 60000,
                                            62000, 63000, 63500, 64500, 65500};
// A pixel whose low to high absorbance ratio reaches its bin's threshold uses entry A, one below
// it entry B.
constexpr double kDK16Thresholds[kBins] = {1.27, 1.27, 1.27, 1.26, 1.24, 1.25, 1.25, 1.24,
                                           1.23, 1.22, 1.22, 1.21, 1.2,  1.2,  1.2,  1.19};
// RatioFactor, InverseFactor, Constant of entry A, then of entry B, per bin.
constexpr double kDK16[kBins][6] = {
        {796.4, -5.248, -948.8, 849.2, -2.43, -1027.3},
        {818.6, -6.101, -974.5, 823.8, -4.061, -989.3},
        {831.1, -7.852, -986.3, 879.5, -6.62, -1051.9},
        {872.3, -10.84, -1032.7, 912.3, -8.1, -1089.5},
        {937.6, -17, -1106.2, 954.7, -13.36, -1133.7},
        {981.5, -25.9, -1149.9, 989.3, -19.96, -1167.9},
        {1030.7, -38.22, -1198.9, 1058, -28.47, -1243.1},
        {1109.8, -57.69, -1281.9, 1124.3, -45.87, -1309.7},
        {1216.5, -90.23, -1393.1, 1214.7, -64, -1407.5},
        {1316.6, -126.2, -1497.5, 1291.7, -82.64, -1490.2},
        {1418.5, -168.5, -1603.6, 1397.9, -128.2, -1596.8},
        {1522.5, -231.4, -1705.8, 1503.6, -157.6, -1711.5},
        {1743.2, -277.3, -1957.5, 1609.5, -218, -1816.8},
        {1754.2, -370.3, -1942.8, 1794.7, -325, -2005.3},
        {1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2},
        {2006.4, -577.3, -2195.4, 2025.7, -571.4, -2220.6},
};

// Lays the entries out in pairs, bin b at 2 * b for A and 2 * b + 1 for B. The lookups below rely
// on this order, and on both entries of a pair carrying the same threshold and limits.
std::vector<CLCoefficient> MakeTable(const double (&rows)[kBins][6], const double (&thr)[kBins],
                                     const uint16_t (&edges)[kBins + 1]) {
    std::vector<CLCoefficient> table;
    table.reserve(2 * kBins);
    for (int b = 0; b < kBins; ++b)
        for (int e = 0; e < 2; ++e)
            table.push_back({rows[b][3 * e], rows[b][3 * e + 1], rows[b][3 * e + 2], thr[b],
                             edges[b], edges[b + 1]});
    return table;
}

const std::vector<CLCoefficient>& DK16Table() {
    static const std::vector<CLCoefficient> table = MakeTable(kDK16, kDK16Thresholds, kBandEdges);
    return table;
}

int BinOf(const CLCoefficient* table, uint16_t lo);

// The bin of every low-energy value of a table, kNoBin outside its usable values.
std::vector<uint8_t> MakeBins(const std::vector<CLCoefficient>& table) {
    std::vector<uint8_t> bins(65536, 0xff);
    const int from = table[0].LowFrom, top = table.back().LowTo;
    // The top value is included. v is an int, so the loop would also end for a top of 65535, where
    // a 16-bit counter would wrap.
    for (int v = from; v <= top; ++v) bins[size_t(v)] = uint8_t(BinOf(table.data(), uint16_t(v)));
    return bins;
}

const uint8_t* DK16Bins() {
    static const std::vector<uint8_t> bins = MakeBins(DK16Table());
    return bins.data();
}

// The sums of one evaluation of a region.
struct BandSums {
    // Usable pixels in all bins.
    int n = 0;
    // Sums of the low (L) and high (S) absorbances, from which the weight is computed.
    double L = 0.0, S = 0.0;
    int count[kBins] = {};
    // Per bin, the sum of the low absorbances and the sum of CL times low absorbance. V / W is
    // thus a mean CL in which denser pixels count for more.
    double W[kBins] = {}, V[kBins] = {};
    int first = 0, last = -1;
    int x = 0;
};

// Detector positions, not image columns: a column is compared with them only after DetectorOffset
// has been added.
struct Geometry {
    int mid;
    int windowFrom, windowTo;  // detector pixels of the calibration window
    double edge;
};

// Lies above the highest bin, 15, and equals the value MakeBins fills its table with.
constexpr uint8_t kNoBin = 0xff;

int BinOf(const CLCoefficient* table, uint16_t lo) {
    for (int b = 0; b < kBins - 1; ++b)
        if (lo < table[2 * b].LowTo) return b;
    // Values beyond the last edge land here too, so the callers must reject unusable values
    // themselves.
    return kBins - 1;
}

// The column range of an evaluation: the region, narrowed to the calibration window for a
// calibration body, and never outside the image line.
void Columns(const CLRequest& q, const Geometry& g, int& first, int& last) {
    first = q.FirstColumn;
    last = q.FirstColumn + q.ColumnCount - 1;
    if (q.CalibMode == 1) {
        // With a window of 160 to 351 and a detector offset of 100, a region of 300 columns from
        // column 20 is narrowed to columns 60 to 251.
        if (q.FirstColumn + q.DetectorOffset < g.windowFrom)
            first = g.windowFrom - q.DetectorOffset;
        if (q.FirstColumn + q.ColumnCount + q.DetectorOffset > g.windowTo)
            last = g.windowTo - q.DetectorOffset;
    }
    // A region wholly outside the line ends with last below first, and the loops over it then do
    // nothing.
    if (first < 0) first = 0;
    if (last > q.Width - 1) last = q.Width - 1;
}


// Sums up the usable pixels of the region without dividing by the low absorbance; Combine divides
// once per region instead. The table and the bins must belong together, because a bin is used
// directly as an index into the table's pairs.
BandSums Evaluate(const CLRequest& q, const CLCoefficient* table, const uint8_t* bins,
                  const Geometry& g) {
    BandSums s;
    Columns(q, g, s.first, s.last);
    const double* A = CLAbsorbanceTable();
    const uint16_t top = table[2 * kBins - 1].LowTo;
    // Line by line: the sums are the same, the memory is read in its order.
    for (int l = q.FirstLine; l < q.FirstLine + q.LineCount; ++l) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(l) * q.Width;
        const uint16_t* low = q.LowLayer + row;
        const uint16_t* high = q.HighLayer + row;
        for (int c = s.first; c <= s.last; ++c) {
            const uint16_t lo = low[c], hi = high[c];
            const int b = bins[lo];
            // Besides the bins' own limits for the low value, the high value must lie in 101 to
            // 65500. This keeps both absorbances above zero and finite for the division below.
            if (b == kNoBin || hi <= 100 || hi > top) continue;
            const double alo = A[lo], ahi = A[hi];
            s.L += alo;
            s.S += ahi;
            ++s.n;
            // v * alo without dividing by alo; r = alo / ahi compared without dividing.
            const CLCoefficient& e =
                    table[2 * b + int(!(alo >= table[2 * b].RatioThreshold * ahi))];
            const double z = double(c + q.DetectorOffset - g.mid);
            ++s.count[b];
            s.W[b] += alo;
            // The pixel's CL is InverseFactor / alo + r * RatioFactor + Constant - edge * z * z,
            // here multiplied through by alo. With an edge factor of 5e-5, a pixel 200 positions
            // from the middle loses 5e-5 * 40000 = 2 CL.
            s.V[b] += e.InverseFactor + alo * (alo / ahi) * e.RatioFactor +
                      (e.Constant - g.edge * z * z) * alo;
        }
    }
    s.x = CLProductCentre(q, s.first, s.last);
    return s;
}

struct Combined {
    double K = 0.0;  // calibrated
    double Q = 0.0;  // corrected
    double mean[kBins] = {};
};

// Turns the sums into K, the CL after the body and machine calibrations, and Q, the CL after the
// correction polynomial. A bin takes part only with a large enough share of the low absorbance, so
// that a few stray pixels with extreme coefficients cannot shift the result.
Combined Combine(const BandSums& s, const CLRequest& q, CLResult& result) {
    Combined c;
    for (int b = 0; b < kBins; ++b) c.mean[b] = s.count[b] > 0 ? s.V[b] / s.W[b] : 0.0;
    // With no usable pixel the total W would be zero, so the shares below could not be formed; K
    // and Q stay 0.
    if (s.n == 0) return c;
    double W = 0.0;
    for (double w : s.W) W += w;
    bool in[kBins] = {};
    for (int b = 0; b < 8; ++b) in[b] = s.W[b] / W > 0.005;
    in[8] = s.W[8] / W > 0.01;
    // Neighbouring bins are judged together: 3% in bin 9 and 3% in bin 10 make 6%, so both count,
    // though neither would pass alone.
    in[9] = in[10] = (s.W[9] + s.W[10]) / W > 0.05;
    in[11] = in[12] = in[13] = in[14] = (s.W[11] + s.W[12] + s.W[13] + s.W[14]) / W > 0.05;
    in[15] = s.W[15] / W > 0.05;
    // For a calibration body, bins 0 to 5, low values under 40000, are left out whatever their
    // share.
    if (q.CalibMode == 1)
        for (int b = 0; b < 6; ++b) in[b] = false;
    double num = 0.0, den = 0.0;
    for (int b = 0; b < kBins; ++b)
        if (in[b]) {
            num += s.V[b];
            den += s.W[b];
        }
    // No bin may have passed, for instance a calibration body lying wholly in bins 0 to 5; K then
    // stays 0.
    if (den != 0.0)
        c.K = (num / den * q.GoldCalibBodySlope + q.GoldCalibBodyOffset) * q.CLSlope + q.CLOffset;
    // With 100 usable pixels or fewer Q stays 0 and the CL is output as 0, while K is still there
    // for the log.
    if (s.n <= 100) return c;
    if (q.CalibMode == 1) {
        // The correction polynomial is not applied to a calibration body, whose CL is to be seen
        // as calibrated.
        c.Q = c.K;
    } else if (c.K != 0.0) {
        c.Q = q.CLQuadraticCorrection * c.K * c.K + q.CLLinearCorrection * c.K +
              q.CLOffsetCorrection;
        if (c.Q > 150.0 && c.Q < 999.0) result.OutOfRange = 1;
    }
    return c;
}

double OutputCL(double Q, bool calib) {
    if (Q > 98.0 && calib) return Q;
    // Above 98 the scale is compressed: 102 gives 97.9 + 0.76 * 2 = 99.42, and from about 105.6
    // the output is 100. A calibration body leaves above, uncompressed and without the cap.
    double v = Q > 98.0 ? 97.9 + 0.76 * std::sqrt(Q - 98.0) : (Q < 0.0 ? 0.0 : Q);
    return v >= 100.0 ? 100.0 : v;
}

// The per-pixel rule of the map, pixel by pixel from `c` to `end` of one line.
void PerPixelPlain(const CLRequest& q, const CLCoefficient* table, const uint8_t* bins,
                   ptrdiff_t row, int c, int end, double* map) {
    const double* A = CLAbsorbanceTable();
    const uint16_t top = table[2 * kBins - 1].LowTo;
    for (; c < end; ++c) {
        const uint16_t lo = q.LowLayer[row + c], hi = q.HighLayer[row + c];
        const int b = bins[lo];
        if (b == kNoBin || hi <= 100 || hi > top) {
            map[row + c] = 0.0;
            continue;
        }
        // Low 30000 and high 25000 have absorbances of about 0.612 and 0.480 and a ratio of 1.274.
        // That is above bin 4's threshold of 1.24, so entry A applies and v is about 60.6.
        const double alo = A[lo], r = alo / A[hi];
        const CLCoefficient& e = table[2 * b + int(!(r >= table[2 * b].RatioThreshold))];
        const double v = e.InverseFactor / alo + r * e.RatioFactor + e.Constant;
        // Only the linear calibrations are applied; the map gets neither the correction polynomial
        // nor the limits of OutputCL.
        map[row + c] = (v * q.GoldCalibBodySlope + q.GoldCalibBodyOffset) * q.CLSlope + q.CLOffset;
    }
}

// A table's bins found by comparisons with their upper ends instead of the bin lookup,
// which misses the caches for scattered low values as the absorbances do. Exact where the
// ends never fall: the first bin whose end lies above a value is then the count of the ends
// at or below it.
bool EndsRise(const CLCoefficient* table) {
    // The end of the last bin is not compared, since PerPixel256 counts only the first 15 ends.
    for (int b = 0; b + 2 < kBins; ++b)
        if (table[2 * b + 2].LowTo < table[2 * b].LowTo) return false;
    return true;
}

// The map of pixels 0 .. count - 1 of a line, count a multiple of 16, a stretch of up to 256
// pixels at a time: the bins and the usable pixels sixteen at once, the absorbances looked
// up one by one, then the divisions and the rest four at once. An unusable pixel takes bin 0
// for its lookups and 0 at the end.
__attribute__((target("avx2"))) void PerPixel256(const CLRequest& q, const CLCoefficient* table,
                                                 const uint16_t* lo, const uint16_t* hi, int count,
                                                 double* map) {
    constexpr int kStretch = 256;
    const double* A = CLAbsorbanceTable();
    // Unsigned comparisons as signed ones of the values less 2^15.
    const simd::V256i bias = simd::Fill16x16(int16_t(0x8000));
    simd::V256i ends[kBins - 1];
    for (int b = 0; b < kBins - 1; ++b)
        ends[b] = simd::Fill16x16(int16_t(table[2 * b].LowTo - 0x8000));
    const simd::V256i from = simd::Fill16x16(int16_t(table[0].LowFrom - 0x8000)),
                      top = simd::Fill16x16(int16_t(table[2 * kBins - 1].LowTo - 0x8000)),
                      least = simd::Fill16x16(int16_t(101 - 0x8000)),
                      last = simd::Fill16x16(kBins - 1);
    const simd::V256d slope = simd::FillDx4(q.GoldCalibBodySlope),
                      offset = simd::FillDx4(q.GoldCalibBodyOffset),
                      clSlope = simd::FillDx4(q.CLSlope), clOffset = simd::FillDx4(q.CLOffset);
    alignas(32) int16_t row[kStretch], usable[kStretch];
    alignas(32) double alo[kStretch], ahi[kStretch];
    for (int start = 0; start < count; start += kStretch) {
        // As count is a multiple of 16, n is one as well, so the loads of sixteen and the groups
        // of four never pass the end of the stretch.
        const int n = std::min(kStretch, count - start);
        const uint16_t* l = lo + start;
        const uint16_t* h = hi + start;
        for (int i = 0; i < n; i += 16) {
            const simd::V256i ls = simd::Xor(simd::Load256(l + i), bias);
            const simd::V256i hs = simd::Xor(simd::Load256(h + i), bias);
            simd::V256i bin = last;  // less one for every end above the value
            // A true comparison is -1 in its lane, so adding it takes one off. For 30000, eleven
            // of the 15 ends lie above, which leaves 15 - 11 = 4, the bin BinOf finds.
            for (const simd::V256i& end : ends) bin = simd::AddI16(bin, simd::GreaterI16(end, ls));
            const simd::V256i bad =
                    simd::Or(simd::Or(simd::GreaterI16(from, ls), simd::GreaterI16(ls, top)),
                             simd::Or(simd::GreaterI16(least, hs), simd::GreaterI16(hs, top)));
            // Twice the bin is the index of its entry A; the mask makes it 0 for unusable pixels,
            // so the table is never read out of bounds.
            simd::StoreAligned(row + i, simd::AndNot(bad, simd::AddI16(bin, bin)));
            simd::StoreAligned(usable + i, simd::Xor(bad, simd::Fill16x16(-1)));
        }
        for (int i = 0; i < n; ++i) {
            // Unusable values are looked up as well, which the table allows for any 16-bit value.
            // An infinite or undefined quotient they lead to is masked out before the store.
            alo[i] = A[l[i]];
            ahi[i] = A[h[i]];
        }
        double* out = map + start;
        for (int i = 0; i < n; i += 4) {
            const simd::V256d a = simd::LoadAlignedDx4(alo + i);
            const simd::V256d r = simd::Div(a, simd::LoadAlignedDx4(ahi + i));
            const CLCoefficient* e[4] = {table + row[i], table + row[i + 1], table + row[i + 2],
                                         table + row[i + 3]};
            const simd::V256d threshold =
                    simd::LanesDx4(e[0]->RatioThreshold, e[1]->RatioThreshold, e[2]->RatioThreshold,
                                   e[3]->RatioThreshold);
            const int below = simd::SignBits(simd::NotGreaterEqual(r, threshold));
            // A set bit moves the pointer from entry A to entry B of the same bin. The negated
            // comparison matches the one in PerPixelPlain, also for a ratio that is not a number.
            for (int k = 0; k < 4; ++k) e[k] += (below >> k) & 1;
            const simd::V256d inverse = simd::LanesDx4(e[0]->InverseFactor, e[1]->InverseFactor,
                                                       e[2]->InverseFactor, e[3]->InverseFactor);
            const simd::V256d ratio = simd::LanesDx4(e[0]->RatioFactor, e[1]->RatioFactor,
                                                     e[2]->RatioFactor, e[3]->RatioFactor);
            const simd::V256d constant =
                    simd::LanesDx4(e[0]->Constant, e[1]->Constant, e[2]->Constant, e[3]->Constant);
            // The operations follow the order of PerPixelPlain, so that pixels on either side of
            // the hand-over in a line are treated alike; change both together.
            const simd::V256d v =
                    simd::Add(simd::Add(simd::Div(inverse, a), simd::Mul(r, ratio)), constant);
            const simd::V256d m =
                    simd::Add(simd::Mul(simd::Add(simd::Mul(v, slope), offset), clSlope), clOffset);
            // The four 16-bit masks are widened to whole lanes, and the And keeps a value's bits
            // or turns them into 0.0.
            const simd::V256i keep = simd::I16ToI64x4(simd::LoadLow64(usable + i));
            simd::Store(out + i, simd::And(m, simd::AsD(keep)));
        }
    }
}

void PerPixel(const CLRequest& q, const CLCoefficient* table, const uint8_t* bins, double* map) {
    // Both conditions are needed: the processor must have AVX2, and counting ends finds the right
    // bin only in a table whose ends never fall.
    const bool wide = HasAvx2() && EndsRise(table);
    for (int l = q.FirstLine; l < q.FirstLine + q.LineCount; ++l) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(l) * q.Width;
        int c = q.FirstColumn;
        if (wide) {
            // Of 100 columns, 96 go through the wide path and the last 4 through the plain one.
            // The region's columns are not clipped here as they are in Evaluate, so they must lie
            // within the line.
            const int count = q.ColumnCount / 16 * 16;
            PerPixel256(q, table, q.LowLayer + row + c, q.HighLayer + row + c, count,
                        map + row + c);
            c += count;
        }
        PerPixelPlain(q, table, bins, row, c, q.FirstColumn + q.ColumnCount, map);
    }
}

// Columns 3 to 78 of a summary line, which the GV5 calculators share.
void WriteSums(FILE* f, const CLRequest& q, double cl, const BandSums& s, const Combined& c) {
    std::fprintf(f, "%g,", cl);
    for (double m : c.mean) std::fprintf(f, "%g,", m);
    std::fprintf(f, "%d,", s.n);
    for (int n : s.count) std::fprintf(f, "%d,", n);
    std::fprintf(f, "%g,%g,", s.L, s.S);
    for (double w : s.W) std::fprintf(f, "%g,", w);
    // Eleven columns without a value of their own keep the following ones in place; a field added
    // or dropped in this function shifts all later columns.
    for (int i = 0; i < 11; ++i) std::fputs("0,", f);
    std::fprintf(f, "%g,%g,%g,%g,%g,%g,%g,", q.CLSlope, q.CLOffset, q.GoldCalibBodySlope,
                 q.GoldCalibBodyOffset, q.CLQuadraticCorrection, q.CLLinearCorrection,
                 q.CLOffsetCorrection);
    std::fprintf(f, "%d,%d,%d,%d,%d,%d,", s.first, s.last, q.DetectorOffset, q.LineCount,
                 q.CalibMode == 1 ? 5 : 2, q.CalibMode);
}

// Reads the weight and the range flag from the result, so the result must be filled in before the
// log is written.
void WriteBlockStart(FILE* f, const CLRequest& q, const CLResult& r) {
    std::fprintf(f, "%s\n", q.Barcode);
    std::fprintf(f, "%g,%g,%d,%d,%g,%g\n", q.CLSlope, q.CLOffset, r.OutOfRange, q.LogFormat,
                 q.GoldCalibBodySlope, q.GoldCalibBodyOffset);
    std::fprintf(f, "%.259s,%d,%d,%d,%d\n", q.LogFolder, q.FirstColumn, q.ColumnCount,
                 q.DetectorOffset, q.Width);
    std::fprintf(f, "%d,%g,%g,%g,%g\n", q.CalibMode, r.Weight, q.CLQuadraticCorrection,
                 q.CLLinearCorrection, q.CLOffsetCorrection);
}

// The per-pixel calculation writes no line but opens the day's log as the others do.
void TouchLog(const CLRequest& q) {
    if (q.LogFormat <= 0) return;
    SYSTEMTIME now{};
    GV::LocalTime(now);
    CLResultsLog log(q, now);
}

}  // namespace

const double* CLAbsorbanceTable() {
    static const std::array<double, 65536> table = [] {
        std::array<double, 65536> t{};
        // The loop stops short of 65535, where the divisor would be zero; that entry is set to
        // infinity instead. Value 0 has absorbance 0.
        for (size_t v = 0; v < 65535; ++v) t[v] = std::log(65535.0 / (65535.0 - double(v)));
        t[65535] = HUGE_VAL;
        return t;
    }();
    return table.data();
}

void GV5::Load(Variant variant) {
    // WeightBase, HighSum, HighSumSquare, LowSum, LowSumSquare, PixelCount, CentreBase,
    // Centre, CentreSquare, Edge.
    static constexpr double kScalars[6][10] = {
            {24.213, 0.056081, 6.9725e-7, 0.014193, -3.9456e-7, -0.0022829, 1.2033, -0.0015663,
             3.0637e-6, 5e-5},
            {4.6626, 0.079333, 4.0657e-7, -0.0075666, -1.9852e-7, -0.0010651, 1.1189, -0.00093498,
             1.8601e-6, 5e-5},
            {84.461, 0.10992, 3.0025e-7, -0.020677, -1.2882e-7, -0.0070722, 1, 0, 0, 5e-5},
            {84.461, 0.10992, 3.0025e-7, -0.020677, -1.2882e-7, -0.0070722, 1.1023, -0.00078858,
             1.5816e-6, 5e-5},
            {99.044, 0.062667, 7.6779e-8, -0.013847, -2.7704e-8, -0.0033568, 1, 0, 0, 5e-5},
            {99.044, 0.062667, 7.6779e-8, -0.013847, -2.7704e-8, -0.0033568, 1.1384, -0.00073946,
             1.0382e-6, 5e-5},
    };
    // The variant is used as row number, so the enumerators must stay in the order of these rows.
    const double* k = kScalars[variant];
    WeightBase = k[0];
    HighSumFactor = k[1];
    HighSumSquareFactor = k[2];
    LowSumFactor = k[3];
    LowSumSquareFactor = k[4];
    PixelCountFactor = k[5];
    CentreBase = k[6];
    CentreFactor = k[7];
    CentreSquareFactor = k[8];
    EdgeFactor = k[9];
    // Only the DK16 table is known in full; the KL16 and KL12 calculators stay without one.
    if (variant == DK16_P || variant == DK16_SW) {
        // CalculateCL and CalculateCLPerPixel recognise a variant without coefficients by the
        // empty Table and measure nothing.
        Table = DK16Table();
        Bins.assign(DK16Bins(), DK16Bins() + 65536);
    }
}

void GV5::CalculateCL(const CLRequest* request, CLResult* result) {
    if (!request || !result) return;
    if (!request->LowLayer || !request->HighLayer) {
        result->CL = -1.0;
        return;
    }
    if (Table.size() != 2 * kBins) {
        result->CL = -1.0;
        result->Weight = 0.0;
        TraceFormat("ERROR: %s: no coefficient table for this detector; CL not measured.", Name());
        return;
    }
    const CLRequest& q = *request;
    SYSTEMTIME now{};
    GV::LocalTime(now);
    std::optional<CLResultsLog> log;
    // The log is opened only when asked for and stays open until the function returns, so that it
    // can take the line written at the end.
    if (q.LogFormat >= 1) log.emplace(q, now);

    // The detector's pixels without the blind ones: 1024 pixels with 500 to 511 blind give 1024 +
    // 500 - 511 - 1 = 1012. Half of that, H = 506, puts the middle at 253 and the calibration
    // window at 168 to 337.
    const int U = GV::PixelCount() + GV::FirstBlindDiode() - GV::LastBlindDiode() - 1;
    const int H = U / 2;
    const BandSums s =
            Evaluate(q, Table.data(), Bins.data(), {H / 2, H / 3, (2 * H) / 3, EdgeFactor});
    const Combined c = Combine(s, q, *result);
    const double x = s.x;
    // A polynomial in the absorbance sums and the pixel count, scaled by a second one in the
    // product's centre column x.
    const double w =
            (WeightBase + HighSumFactor * s.S + HighSumSquareFactor * s.S * s.S +
             LowSumFactor * s.L + LowSumSquareFactor * s.L * s.L + PixelCountFactor * s.n) *
            (CentreBase + CentreFactor * x + CentreSquareFactor * x * x) * 0.001;
    double weight = q.WeightQuadraticAdj * w * w + q.WeightSlopeAdj * w + q.WeightOffsetAdj;
    // Converted after the adjustments, which therefore apply to the unconverted weight; negative
    // weights become 0 in either unit.
    if (q.Unit == 1) weight *= 2.205;
    if (weight < 0.0) weight = 0.0;
    result->CL = OutputCL(c.Q, q.CalibMode == 1);
    result->Weight = weight;

    // Null both when no log was asked for and when the file could not be opened; the results are
    // already set by then.
    if (FILE* f = log ? log->Get() : nullptr) {
        WriteCLLineStart(f, q, now);
        WriteSums(f, q, result->CL, s, c);
        std::fprintf(f, "%g,%g,%g,%g,0,0,%d,%d,%g,\n", q.WeightQuadraticAdj, q.WeightSlopeAdj,
                     q.WeightOffsetAdj, result->Weight, s.x, 512, c.K);
        if (q.LogFormat == 6) {
            WriteBlockStart(f, q, *result);
            std::fprintf(f, "%d,%g,%g,%g\n", q.Unit, q.WeightQuadraticAdj, q.WeightSlopeAdj,
                         q.WeightOffsetAdj);
            std::fprintf(f, "%d,%d,%d,%d\n", q.ColumnCount, q.FirstColumn, q.LineCount,
                         q.FirstLine);
        }
    }
}

void GV5::CalculateCLPerPixel(const CLRequest* request, double* map) {
    if (!request || !map || !request->LowLayer || !request->HighLayer) return;
    TouchLog(*request);
    if (Table.size() != 2 * kBins) {
        TraceFormat("ERROR: %s: no coefficient table for this detector; CL not measured.", Name());
        return;
    }
    PerPixel(*request, Table.data(), Bins.data(), map);
}

// Works as GV5 does up to the CL, but with the DK16 table and a fixed geometry instead of the
// configured detector. The weight has its own formulas, with coefficients chosen by the CL.
void GV5_default::CalculateCL(const CLRequest* request, CLResult* result) {
    if (!request || !result) return;
    if (!request->LowLayer || !request->HighLayer) {
        result->CL = -1.0;
        return;
    }
    const CLRequest& q = *request;
    SYSTEMTIME now{};
    GV::LocalTime(now);
    std::optional<CLResultsLog> log;
    if (q.LogFormat >= 1) log.emplace(q, now);

    const BandSums s = Evaluate(q, DK16Table().data(), DK16Bins(), {255, 160, 351, 5e-5});
    const Combined c = Combine(s, q, *result);
    double weight = 0.0, second = 0.0, third = 0.0;
    // The same limit of more than 100 pixels as in Combine: with fewer, Q would be 0 and would
    // pick a row without a measured CL behind it.
    if (s.L != 0.0 && s.n > 100) {
        struct Row {
            double a, b, e, d, g, h, k, p, q, t;
        };
        static constexpr Row kRows[3] = {
                {1e-11, 6.62e-5, 0.0087, 0.28, 7.01e-5, 0.0074, 0.49, 8.92e-5, 1.54e-12, 0.0053},
                {1.28e-11, 6.59e-5, 0.0045, 0.29, 6.98e-5, 0.0038, 0.46, 9.03e-5, 1.82e-12, 0.0022},
                {1.87e-11, 6.68e-5, 0.0074, 0.58, 7.4e-5, 0.0073, 0.99, 9.07e-5, 1.94e-12, 0.0009},
        };
        // The limits belong to the lower row: a Q of exactly 80 uses the second row and exactly 55
        // the third.
        const Row& k = kRows[c.Q > 80.0 ? 0 : c.Q > 55.0 ? 1 : 2];
        const double sl = q.WeightSlopeAdj, o = q.WeightOffsetAdj, F = 100.0 - c.Q;
        // Grows with the distance of the product's centre from column 255: 200 columns away gives
        // 1 + 1.4e-6 * 40000 = 1.056.
        const double P = 1.0 + 1.4e-6 * double(s.x - 255) * double(s.x - 255);
        weight = (o + sl * sl * k.a * s.L * s.L + sl * k.b * s.L + F * k.e - k.d) * P;
        // The second and third weights, the third from the high absorbances, go only into the log.
        // They are not cut at 0 as the reported weight is.
        second = (o + sl * k.g * s.L + F * k.h - k.k) * P;
        third = (sl * k.p * s.S - sl * sl * k.q * s.S * s.S + F * k.t + o) * P;
        if (q.Unit == 1) {
            weight *= 2.205;
            second *= 2.205;
            third *= 2.205;
        }
        if (weight < 0.0) weight = 0.0;
    }
    result->CL = OutputCL(c.Q, q.CalibMode == 1);
    result->Weight = weight;

    if (FILE* f = log ? log->Get() : nullptr) {
        WriteCLLineStart(f, q, now);
        WriteSums(f, q, result->CL, s, c);
        std::fprintf(f, "%g,%g,%g,%g,%g,%d,%d,%g,\n", q.WeightSlopeAdj, q.WeightOffsetAdj,
                     result->Weight, second, third, s.x, 512, c.K);
        if (q.LogFormat == 6) {
            WriteBlockStart(f, q, *result);
            std::fprintf(f, "%d,%g,%g\n", q.Unit, q.WeightSlopeAdj, q.WeightOffsetAdj);
            std::fprintf(f, "%d,%d,%d,%d\n", q.ColumnCount, q.FirstColumn, q.LineCount,
                         q.FirstLine);
        }
    }
}

void GV5_default::CalculateCLPerPixel(const CLRequest* request, double* map) {
    if (!request || !map || !request->LowLayer || !request->HighLayer) return;
    TouchLog(*request);
    // The DK16 table is built in, so there is no check for missing coefficients as in GV5. Map
    // entries outside the region keep their values.
    PerPixel(*request, DK16Table().data(), DK16Bins(), map);
}
