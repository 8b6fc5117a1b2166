/*
 * Turns a low-energy and a high-energy image into a CL and a weight, or into a map with one
 * estimate per pixel. The low-energy value puts a usable pixel in a band, the band picks the
 * coefficients, and GroupSums gathers the estimates weighted by low-energy absorbance. CalculateCL
 * calibrates the group means, combines the groups that hold a large enough share, corrects the
 * result and derives the weight from it and the total absorbances. CalculateCLPerPixel shares the
 * tables and the calibration but stops at the pixel values and logs the group means.
 */
#include "tessaro/nodes/analysis/GV7.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/time/Time.h"
#include "tessaro/nodes/analysis/GV5.h"

namespace {

constexpr int kBands = 16;
constexpr int kGroups = 11;  // bands 0..8, 9-10, 11-14; band 15 is kept apart
// Exclusive upper limits in rising order: 14999 is in band 0 and 15000 in band 1. BandTable relies
// on that order.
constexpr uint16_t kBandTo[kBands] = {15000, 20000, 25000, 30000, 35000, 40000, 45000, 50000,
                                      55000, 57500, 60000, 62000, 63000, 63500, 64500, 65000};
constexpr double kThreshold[kBands] = {1.27, 1.27, 1.27, 1.26, 1.24, 1.25, 1.25, 1.24,
                                       1.23, 1.22, 1.22, 1.21, 1.2,  1.2,  1.2,  1.2};
// Ratio factor, inverse factor, constant of entry A, then of entry B.
constexpr double kEntries[kBands][6] = {
        {796.4, -5.2, -948.8, 849.2, -2.4, -1027.3},
        {818.6, -6.1, -974.5, 823.8, -4.1, -989.3},
        {831.1, -7.9, -986.3, 879.5, -6.6, -1051.9},
        {872.3, -10.8, -1032.7, 912.3, -8.1, -1089.5},
        {937.6, -17, -1106.2, 954.7, -13.4, -1133.7},
        {981.5, -25.9, -1149.9, 989.3, -20, -1167.9},
        {1030.7, -38.2, -1198.9, 1058, -28.5, -1243.1},
        {1109.8, -57.7, -1281.9, 1124.3, -45.9, -1309.7},
        {1216.5, -90.2, -1393.1, 1214.7, -64, -1407.5},
        {1316.6, -126.2, -1497.5, 1291.7, -82.6, -1490.2},
        {1418.5, -168.5, -1603.6, 1397.9, -128.2, -1596.8},
        {1522.5, -231.4, -1705.8, 1503.6, -157.6, -1711.5},
        {1743.2, -277.3, -1957.5, 1609.5, -218, -1816.8},
        {1754.2, -370.3, -1942.8, 1794.7, -325, -2005.3},
        {1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2},
        {1834.8, -487.7, -2007.6, 1774.1, -467.3, -1941.2},
};

// All limits are inclusive. The lower limit of hi keeps its absorbance above zero, since the ratio
// divides by it; the upper limits stay clear of 65535, where the absorbance is infinite.
// CalculateCL tests the same limits inline, so both places must change together.
bool Usable(uint16_t lo, uint16_t hi) {
    return lo >= 10000 && lo <= 65000 && hi >= 101 && hi <= 65000;
}

// The band of each usable low-energy value; -1 for exactly 65000, -2 for a value no pixel
// is usable with (one lookup decides both).
constexpr int8_t kUnusableLow = -2;
const int8_t* BandTable() {
    static const std::array<int8_t, 65536> bands = [] {
        std::array<int8_t, 65536> t{};
        int b = 0;
        // The band index carries over from one value to the next, which works because values and
        // limits both rise. At 65000 it has passed the last limit and gives -1.
        for (size_t v = 0; v < t.size(); ++v) {
            while (b < kBands && v >= kBandTo[b]) ++b;
            t[v] = int8_t(b < kBands ? b : -1);
            if (v < 10000 || v > 65000) t[v] = kUnusableLow;
        }
        return t;
    }();
    return bands.data();
}

// The estimate of a usable pixel of a band, without the edge term.
double Estimate(int band, double alo, double r) {
    // Entry A applies from the threshold upwards, entry B below it. For a low value of 22000 (band
    // 2, alo about 0.409) and a ratio of 1.30, entry A gives 831.1 * 1.30 - 7.9 / 0.409 - 986.3,
    // about 74.8.
    const double* e = kEntries[band] + 3 * int(!(r >= kThreshold[band]));  // no branch
    return e[0] * r + e[1] / alo + e[2];
}

// The same estimate times alo, less the edge term times alo: one division instead of two,
// the ratio compared without dividing (ahi is positive for every usable pixel).
double WeightedEstimate(int band, double alo, double ahi, double penalty) {
    const double* e = kEntries[band] + 3 * int(!(alo >= kThreshold[band] * ahi));
    // This is alo * (e[0] * r + e[1] / alo + e[2] - penalty) multiplied out, which is why e[1]
    // stands alone. A change to the formula in Estimate has to be made here too.
    return e[0] * alo * (alo / ahi) + e[1] + (e[2] - penalty) * alo;
}

// Sums for absorbance-weighted means: values 80 and 90 with alo 1 and 3 give (80 + 270) / 4 =
// 87.5, not 85.
struct GroupSums {
    int count[kGroups + 1] = {};  // the last one: band 15
    double weighted[kGroups + 1] = {};
    double sum[kGroups + 1] = {};
    // `weightedValue` is the pixel's value times alo.
    void Add(int band, double weightedValue, double alo) {
        static constexpr int kGroupOfBand[kBands] = {0, 1, 2, 3,  4,  5,  6,  7,
                                                     8, 9, 9, 10, 10, 10, 10, kGroups};
        const int g = kGroupOfBand[band];
        ++count[g];
        weighted[g] += weightedValue;
        sum[g] += alo;
    }
    // A group with at least one pixel has a positive sum, because usable low values start at
    // 10000; the count test is therefore enough to guard the division.
    double Mean(int g) const { return count[g] > 0 ? weighted[g] / sum[g] : 0.0; }
};


// Both steps are linear, so calibrating a mean, as CalculateCL does, equals averaging calibrated
// pixels, as CalculateCLPerPixel does, apart from rounding.
double Calibrated(const CLRequest& q, double v) {
    return (v * q.GoldCalibBodySlope + q.GoldCalibBodyOffset) * q.CLSlope + q.CLOffset;
}


}  // namespace

void GV7::CalculateCL(const CLRequest* request, CLResult* result) {
    if (!request || !result) return;
    const CLRequest& q = *request;
    result->Reserved1 = result->Reserved2 = 0.0;
    result->OutOfRange = 0;
    result->Unit = q.Unit;
    result->Message[0] = '\0';
    if (!q.LowLayer || !q.HighLayer) {
        // A CL of -1 marks the missing layer; the limiting at the end does not yield negative
        // values.
        result->CL = -1.0;
        result->Weight = 0.0;
        return;
    }
    SYSTEMTIME now{};
    GV::LocalTime(now);
    std::optional<CLResultsLog> log;
    if (q.LogFormat >= 1) log.emplace(q, now);

    int first = q.FirstColumn, last = q.FirstColumn + q.ColumnCount - 1;
    if (q.CalibMode == 1) {
        // Mode 1 keeps to detector columns 160 to 351, both included. With a DetectorOffset of
        // 100, image columns 0 to 299 shrink to 60 to 251.
        if (q.FirstColumn + q.DetectorOffset < 160) first = 160 - q.DetectorOffset;
        if (q.FirstColumn + q.ColumnCount + q.DetectorOffset > 351) last = 351 - q.DetectorOffset;
    }
    if (first < 0) first = 0;
    if (last > q.Width - 1) last = q.Width - 1;

    const double* A = CLAbsorbanceTable();
    const int8_t* bandOf = BandTable();
    GroupSums g;
    int n = 0;
    double L = 0.0, S = 0.0;
    for (int l = q.FirstLine; l < q.FirstLine + q.LineCount; ++l) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(l) * q.Width;
        for (int c = first; c <= last; ++c) {
            const uint16_t lo = q.LowLayer[row + c], hi = q.HighLayer[row + c];
            const int band = bandOf[lo];
            if (band == kUnusableLow || hi < 101 || hi > 65000) continue;  // not usable
            // The edge term grows with the square of the distance from detector column 255: 100
            // columns away it takes 0.5 off the estimate.
            const double z = double(c + q.DetectorOffset - 255);
            const double penalty = 5e-5 * z * z;
            const double alo = A[lo], ahi = A[hi];
            // The totals and n also take in pixels of exactly 65000, which no band estimates, so n
            // can exceed the sum of the group counts.
            L += alo;
            S += ahi;
            ++n;
            if (band < 0) continue;
            g.Add(band, WeightedEstimate(band, alo, ahi, penalty), alo);
        }
    }
    const int x = CLProductCentre(q, first, last);
    const bool shph =
            std::strncmp(q.Barcode, "SHPH", 4) == 0 || std::strncmp(q.Barcode, "shph", 4) == 0;
    // Mode 1 wins over the barcode. Only the value 2 passes the X < 4 tests below, which admit
    // groups 0 to 5 and apply the quadratic correction.
    const int X = q.CalibMode == 1 ? 5 : shph ? 6 : 2;

    double M[kGroups + 1];
    // An empty group stays 0 here; calibrating its zero mean would turn it into the bare offsets.
    for (int k = 0; k <= kGroups; ++k) M[k] = g.count[k] > 0 ? Calibrated(q, g.Mean(k)) : 0.0;
    double d = 0.0, combined = 0.0;
    if (n > 0) {
        double D = 0.0;
        for (int k = 0; k < kGroups; ++k) D += g.sum[k];
        double num = 0.0, den = 0.0;
        if (D != 0.0) {
            for (int k = 0; k < kGroups; ++k) {
                const double share = g.sum[k] / D;
                // The share is the group's part of the absorbance in groups 0 to 10. If that
                // totals 1000, groups up to 7 need more than 5, group 8 more than 10 and groups 9
                // and 10 more than 50.
                const bool in = k <= 7   ? share > 0.005 && (k > 5 || X < 4)
                                : k == 8 ? share > 0.01
                                         : share > 0.05;
                if (!in) continue;
                num += M[k] * g.sum[k];
                den += g.sum[k];
            }
        }
        d = den != 0.0 ? num / den : 0.0;
        // Kept for the log, before the pixel minimum and the correction change d.
        combined = d;
        if (n <= 100) {
            d = 0.0;
        } else if (d != 0.0 && X < 4) {
            // A d of exactly 0 means that no group was combined; it skips the correction so that
            // it does not become CLOffsetCorrection.
            d = q.CLQuadraticCorrection * d * d + q.CLLinearCorrection * d + q.CLOffsetCorrection;
            if (d > 150.0 && d < 999.0) result->OutOfRange = 1;
        }
    }

    double weight = 0.0, second = 0.0, third = 0.0;
    if (L != 0.0 && n > 100) {
        struct Row {
            double a, b, e, k, g, h, t, p, q, u;
        };
        static constexpr Row kRows[3] = {
                {7.09e-5, 3e-12, 0.00719, 0.0486, 7.04e-5, 1.94e-12, 0.00545, 8.92e-5, 1.54e-12,
                 0.0053},
                {7.23e-5, 4.69e-12, 0.00739, 0.1765, 7.16e-5, 3.07e-12, 0.00289, 9.03e-5, 1.82e-12,
                 0.0022},
                {7.45e-5, 7.56e-12, 0.00505, 0.2802, 7.42e-5, 6.9e-12, 0.00106, 9.07e-5, 1.94e-12,
                 0.0009},
        };
        // The row follows d after the correction but before the limiting below; exactly 80 still
        // takes the middle row.
        const Row& k = kRows[d > 80.0 ? 0 : d > 55.0 ? 1 : 2];
        const double s = q.WeightSlopeAdj, o = q.WeightOffsetAdj, F = 100.0 - d;
        const double P = 1.0 + 1.4e-6 * double(x - 255) * double(x - 255);
        // With L = 20000, d = 90, x = 255, a slope of 1 and no offset, this is 1.418 - 0.0012 +
        // 0.0719 - 0.0486, about 1.44. The second and third weights go to the log only; the third
        // uses the high-energy total.
        weight = (o + s * k.a * L - s * s * k.b * L * L + F * k.e - k.k) * P;
        second = (o + s * k.g * L - s * s * k.h * L * L + F * k.t) * P;
        third = (s * k.p * S - s * s * k.q * S * S + F * k.u + o) * P;
    }
    double cl = d;
    if (!(d > 98.0 && q.CalibMode == 1)) {
        // Values above 98 are compressed: 102 becomes 97.9 + 0.76 * 2 = 99.42, then 99.4 after
        // truncation. Mode 1 skips this and may report more than 100.
        cl = d > 98.0 ? 97.9 + 0.76 * std::sqrt(d - 98.0) : (d < 0.0 ? 0.0 : d);
        if (cl >= 100.0) cl = 100.0;
    }
    // Truncated to one decimal; the small allowance keeps a value that is whole tenths but
    // lies a rounding error below them (a weighted mean of 104s) from losing a tenth.
    cl = std::floor(cl * 10.0 + 1e-9) / 10.0;
    if (q.Unit == 1) {
        weight *= 2.205;
        second *= 2.205;
        third *= 2.205;
    }
    if (weight < 0.0) weight = 0.0;
    // Stored before any logging, so a log that is off or has no file does not affect the result.
    result->CL = cl;
    result->Weight = weight;

    FILE* f = log ? log->Get() : nullptr;
    if (!f) return;
    WriteCLLineStart(f, q, now);
    // The constant fields hold their places in the line; dropping one would shift all the fields
    // after it.
    std::fprintf(f, "%g,%g,", cl, 0.0);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%g,", M[k]);
    std::fprintf(f, "%d,", n);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%d,", g.count[k]);
    std::fprintf(f, "%g,%g,", L, S);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%g,", g.sum[k]);
    for (int k = 0; k < 11; ++k) std::fprintf(f, "%g,", 0.0);
    std::fprintf(f, "%g,%g,%g,%g,%g,%g,%g,%g,", q.CLSlope, q.CLOffset, q.GoldCalibBodySlope,
                 q.GoldCalibBodyOffset, q.CLQuadraticCorrection, q.CLLinearCorrection - 1.0, 0.0,
                 q.CLOffsetCorrection);
    std::fprintf(f, "%d,%d,%d,%d,%d,%d,", first, last, q.DetectorOffset, q.LineCount, X,
                 q.CalibMode);
    std::fprintf(f, "%g,%g,%g,%g,%g,", q.WeightSlopeAdj, q.WeightOffsetAdj, weight, second, third);
    // Band 15 appears only here, with its count, mean and sum, followed by the CL before
    // correction.
    std::fprintf(f, "%d,%d,%d, %g,%d, %d, %g,%d,%g, %d, %g,%g,%g, %g,\n", 0, 0, x, d, 508, 0, 0.0,
                 g.count[10], g.sum[10], g.count[kGroups], 0.0, M[kGroups], g.sum[kGroups],
                 combined);
    if (q.LogFormat != 6) return;
    std::fprintf(f, "%s,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g,%g\n", q.Barcode, 0.0, 1.0, 1.0, 1.0, 1.0,
                 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0);
    std::fprintf(f, "%g,%g,%d,%d,%d,%g,%g\n", q.CLSlope, q.CLOffset, 0, result->OutOfRange,
                 q.LogFormat, q.GoldCalibBodySlope, q.GoldCalibBodyOffset);
    std::fprintf(f, "%g,%g,%g,%g,%g,%g,%g,%g,%d,%g,%g\n", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0,
                 q.Width, 0.0, 0.0);
    std::fprintf(f, "%.259s,%d,%d,%d,%d\n", q.LogFolder, 2, q.FirstColumn, q.ColumnCount,
                 q.DetectorOffset);
    std::fprintf(f, "%d,%d,%g,%g,%g,%g,%g\n", q.CalibMode, 0, weight, q.CLQuadraticCorrection,
                 q.CLLinearCorrection - 1.0, 0.0, q.CLOffsetCorrection);
    std::fprintf(f, "%d,%g,%g,%g,%g,%g\n", q.Unit, q.WeightSlopeAdj, q.WeightOffsetAdj, 0.0, 0.0,
                 0.0);
    std::fprintf(f, "%d,%d,%d,%d\n", q.ColumnCount, q.FirstColumn, q.LineCount, q.FirstLine);
    std::fprintf(f, "%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    for (int k = 0; k < 20; ++k) std::fprintf(f, k ? ",%g" : "%g", 0.0);
    std::fputc('\n', f);
}

void GV7::CalculateCLPerPixel(const CLRequest* request, double* map) {
    if (!request || !map || !request->LowLayer || !request->HighLayer) return;
    const CLRequest& q = *request;
    SYSTEMTIME now{};
    GV::LocalTime(now);
    CLResultsLog log(q, now);  // whatever the level says

    const double* A = CLAbsorbanceTable();
    const int8_t* bandOf = BandTable();
    GroupSums g;
    int n = 0;
    double L = 0.0;
    const int first = q.FirstColumn, last = q.FirstColumn + q.ColumnCount - 1;
    for (int l = q.FirstLine; l < q.FirstLine + q.LineCount; ++l) {
        const ptrdiff_t row = static_cast<ptrdiff_t>(l) * q.Width;
        for (int c = first; c <= last; ++c) {
            const uint16_t lo = q.LowLayer[row + c], hi = q.HighLayer[row + c];
            // Testing Usable first means that kUnusableLow never reaches the code below; each
            // pixel without an estimate has band -1.
            const int band = Usable(lo, hi) ? bandOf[lo] : -1;
            if (Usable(lo, hi)) {
                ++n;
                L += A[lo];
            }
            if (band < 0) {  // also a usable 65000, which no band estimates
                map[row + c] = 0.0;
                continue;
            }
            const double alo = A[lo];
            // The map value has neither the edge term nor the quadratic correction, so its average
            // can differ from the CL of CalculateCL.
            const double v = Calibrated(q, Estimate(band, alo, alo / A[hi]));
            map[row + c] = v;
            // Band 15 gets a map value but stays out of the logged sums. The values are already
            // calibrated, so the means are logged as they are.
            if (band < 15) g.Add(band, v * alo, alo);
        }
    }
    FILE* f = log.Get();
    if (!f) return;
    const int x = CLProductCentre(q, first, last);
    WriteCLLineStart(f, q, now);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%g,", g.Mean(k));
    std::fprintf(f, "%d,", n);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%d,", g.count[k]);
    std::fprintf(f, "%g,", L);
    for (int k = 0; k < kGroups; ++k) std::fprintf(f, "%g,", g.sum[k]);
    std::fprintf(f, "%g,%g,%d,%d,%d,%d,%d,%d,%d \n", q.CLOffset, q.GoldCalibBodyOffset,
                 q.FirstColumn, last, q.DetectorOffset, q.LineCount, q.CalibMode, x, 508);
}
