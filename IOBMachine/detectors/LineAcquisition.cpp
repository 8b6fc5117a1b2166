/*
 * Turns blocks of raw 16-bit detector lines from a board into normalized output, and measures,
 * stores and renews the coefficients this needs. Initialize sizes the buffers and loads the saved
 * coefficients; until then the pixel count is 0 and reading and measuring refuse to work.
 * ReadLines fetches a block and NormalizeBlock shares its lines among threads, each value becoming
 * raw * scale - offset, corrected by the compensation library if that is active, clamped and
 * normally inverted. GetOffsetValues and GetFullScaleValues fill two statistics, from which
 * CalcNormalizationParameter builds a coefficient row. Two such rows alternate: a new one is
 * written while the other is current, then `currentRow_` changes over, and automatic normalization
 * uses the same scheme between blocks.
 */
#include "IOBMachine/detectors/LineAcquisition.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "Base/CpuFeatures.h"
#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/LineBoard.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "platform/file/File.h"
#include "platform/file/SafeFileWriter.h"
#include "platform/host/Host.h"
#include "platform/simd/Simd.h"
#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "platform/wdm/Client.h"
#include "IOBMachine/detectors/DK01.h"
#include "IniManager/IniManager.h"
#include "platform/module/Module.h"
#include "platform/text/Text.h"

namespace {

// Sends an event that needs no reply. The null and zero arguments fill the places where
// DetectorCompensationLearn passes its stop callback, its percentage and its object pointer;
// `args` are the values that follow these fixed arguments. Without a sink the event is dropped
// silently.
template <typename... Args>
void RaiseEventWith(int code, int flags, Args... args) {
    if (EventSink) EventSink(code, flags, nullptr, nullptr, nullptr, 0, nullptr, args...);
}

// Truncates instead of rounding, so 12.9 gives 12. The first test is written as a negation because
// every comparison with NaN is false: NaN takes that branch and gives 0. Both bounds must be
// handled before the cast, since converting a double outside the target's range is undefined
// behaviour.
inline uint16_t Clamp16(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 65535.0) return 65535;
    return static_cast<uint16_t>(v);
}

// 0 means no absorption: the normalized value is inverted unless raw output is wanted.
inline uint16_t Output(double n, bool invert) { return invert ? Clamp16(65535.0 - n) : Clamp16(n); }

// The hot loops. Branch-free clamping so the compiler vectorizes them; the arithmetic is the
// per-value double arithmetic of the scalar form (no fused multiply-add), so every clone
// gives the same values.
template <bool Invert>
inline uint16_t OutputValue(double v) {
    if (Invert) v = 65535.0 - v;
    v = v > 0.0 ? v : 0.0;  // NaN gives 0, as Clamp16
    v = v < 65535.0 ? v : 65535.0;
    // After the two clamps the value lies in 0..65535, so both casts are defined. The step through
    // a signed 32-bit integer is the conversion vector units offer for doubles, which keeps the
    // loops that use this function vectorizable.
    return static_cast<uint16_t>(static_cast<int32_t>(v));
}

// The plain form of the normalization: it does whole lines where no wider loop applies and the
// rest that the wider loops leave over. With scale 1.5 and offset 3000 a raw 10000 becomes 12000,
// or 53535 when inverted.
template <bool Invert>
TESSARO_TARGET_CLONES("avx2", "default")
void NormalizeRun(const uint16_t* raw, const double* scale, const double* offset, uint16_t* out,
                  int count) {
    for (int i = 0; i < count; ++i) out[i] = OutputValue<Invert>(raw[i] * scale[i] - offset[i]);
}

// Even values to `low`, odd ones to `high`.
TESSARO_TARGET_CLONES("avx2", "default")
void Deinterleave(const uint16_t* line, uint16_t* low, uint16_t* high, int pairs) {
    for (int k = 0; k < pairs; ++k) {
        low[k] = line[2 * k];
        high[k] = line[2 * k + 1];
    }
}

// GCC 12's 512-bit intrinsics self-initialise their undefined operands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
// 32 values per step with 512-bit vectors. max(v, 0) is "v > 0 ? v : 0" (NaN gives 0) and
// min(v, 65535) "v < 65535 ? v : 65535", the clamps of OutputValue. With `Split` the even
// values of a step go to `low`, the odd ones to `high`; otherwise all to `low`.
template <bool Invert>
__attribute__((target("avx512f,avx512bw"), always_inline)) inline simd::V256i
Eight(simd::V512d v, const double* scale, const double* offset) {
    const simd::V512d top = simd::FillDx8(65535.0);
    v = simd::Sub(simd::Mul(v, simd::LoadDx8(scale)), simd::LoadDx8(offset));
    if (Invert) v = simd::Sub(top, v);
    v = simd::Min(simd::Max(v, simd::ZeroDx8()), top);
    return simd::TruncDToI32x8(v);
}

// Returns the number of values done, the largest multiple of 32 not above `count`; the caller must
// do the rest. A line of 100 values gives 96 here and leaves 4.
template <bool Invert, bool Split>
__attribute__((target("avx512f,avx512bw"))) int
NormalizeRun512(const uint16_t* raw, const double* scale, const double* offset, uint16_t* low,
                uint16_t* high, int count) {
    // The first sixteen lanes name the even positions 0 to 30 and the last sixteen the odd ones,
    // so a single permutation puts the low energy into the lower half of the register and the high
    // energy into the upper half.
    const simd::V512i evenOdd =
            simd::Lanes16x32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 1, 3, 5, 7,
                             9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    int i = 0;
    for (; i + 32 <= count; i += 32) {
        const simd::V512i r = simd::Load512(raw + i);
        const simd::V512i a = simd::U16ToI32x16(simd::Low(r));
        const simd::V512i b = simd::U16ToI32x16(simd::Half<1>(r));
        const simd::V256i a0 = Eight<Invert>(simd::I32ToDx8(simd::Low(a)), scale + i, offset + i);
        const simd::V256i a1 =
                Eight<Invert>(simd::I32ToDx8(simd::Half<1>(a)), scale + i + 8, offset + i + 8);
        const simd::V256i b0 =
                Eight<Invert>(simd::I32ToDx8(simd::Low(b)), scale + i + 16, offset + i + 16);
        const simd::V256i b1 =
                Eight<Invert>(simd::I32ToDx8(simd::Half<1>(b)), scale + i + 24, offset + i + 24);
        // The four results hold values 0-7, 8-15, 16-23 and 24-31 of the step and are joined in
        // that order; the permutation below counts on it. They were clamped to 0..65535 before, so
        // narrowing to 16 bits loses nothing.
        const simd::V256i lo16 = simd::I32ToI16x16(simd::WithHalf<1>(simd::ZeroExtend(a0), a1));
        const simd::V256i hi16 = simd::I32ToI16x16(simd::WithHalf<1>(simd::ZeroExtend(b0), b1));
        simd::V512i out = simd::WithHalf<1>(simd::ZeroExtend(lo16), hi16);
        if (Split) {
            out = simd::Permute16(out, evenOdd);
            // Half of a step's 32 values go to each output, so position i of the line is position
            // i / 2 there: the second step reads from 32 and writes from 16.
            simd::Store(low + i / 2, simd::Low(out));
            simd::Store(high + i / 2, simd::Half<1>(out));
        } else {
            simd::Store(low + i, out);
        }
    }
    return i;
}

// Compensation, 8 pairs per step: the same operations per value as CompensateRun, the
// normalization rows split by energy in `c.split` (so that no shuffle separates the
// energies). Clamped as Out4 does: the saturating pack takes NaN and every negative value to
// 0.
struct EightPairs512 {
    // Normalized but neither clamped nor inverted: the compensation works on the exact values, and
    // clamping comes after it.
    simd::V512d lo, hi;
    alignas(32) int32_t row[8];  // byte offsets of the pairs' ratio rows in the table
};

// `k` counts pairs, so the raw values start at 2 * k while the split rows are read at k. `rows`
// are the four runs in `c.split`, indexed by the DualCompensation constants.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
NormalizeEight512(const uint16_t* raw, const double* const* rows, int k, EightPairs512& e) {
    const simd::V512d zero = simd::ZeroDx8();
    const simd::V512d top = simd::FillDx8(65535.0);
    const simd::V512d f255 = simd::FillDx8(255.0);
    const simd::V256i i255 = simd::Fill32x8(255);
    // Eight pairs as eight 32-bit words: low energy in the lower halves, high in the upper.
    const simd::V256i r = simd::Load256(raw + 2 * k);
    const simd::V512d lo =
            simd::Sub(simd::Mul(simd::I32ToDx8(simd::And(r, simd::Fill32x8(0xFFFF))),
                                simd::LoadDx8(rows[DualCompensation::kLowScale] + k)),
                      simd::LoadDx8(rows[DualCompensation::kLowNormOffset] + k));
    const simd::V512d hi =
            simd::Sub(simd::Mul(simd::I32ToDx8(simd::ShiftRightU32(r, 16)),
                                simd::LoadDx8(rows[DualCompensation::kHighScale] + k)),
                      simd::LoadDx8(rows[DualCompensation::kHighNormOffset] + k));
    // The ratio row is lo * 255 / hi, truncated, when 0 <= lo < hi < 65535, and 255 otherwise.
    // With lo 20000 and hi 40000 the quotient is 127.5, so row 127 at byte offset 4064. A hi of 0
    // or a NaN fails the comparisons, and the blend then discards whatever the division gave, so
    // no meaningless index reaches the table.
    const simd::Mask8 inRange =
            simd::GreaterEqualMask(lo, zero) & simd::LessMask(lo, hi) & simd::LessMask(hi, top);
    const simd::V256i q = simd::TruncDToI32x8(simd::Div(simd::Mul(lo, f255), hi));
    // Each ratio row is 32 bytes.
    simd::StoreAligned(e.row, simd::ShiftLeft32(simd::Blend32(inRange, i255, q), 5));
    e.lo = lo;
    e.hi = hi;
}

// The coefficients of row i in the lower half and of row i + 4 in the upper one. The upper
// row comes by a masked broadcast, a blend, where an insert would take a shuffle.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::V512d
TwoRows(const char* table, const int32_t* row, int i) {
    // The mask 0xF0 selects the upper four of the eight doubles, which take row i + 4; the lower
    // four keep row i. Both loads are aligned ones, so the table must start on a 32-byte boundary.
    return simd::MaskedBroadcastDx4(
            simd::Extend(simd::LoadAlignedDx4(reinterpret_cast<const double*>(table + row[i]))),
            0xF0, simd::LoadAlignedDx4(reinterpret_cast<const double*>(table + row[i + 4])));
}

template <bool Invert>
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline void
ApplyEight512(const DualCompensation& c, const EightPairs512& e, int k, uint16_t* low,
              uint16_t* high) {
    const simd::V512d top = simd::FillDx8(65535.0);
    const char* table = reinterpret_cast<const char*>(c.ratio);
    // The four coefficients of each pair's ratio row, transposed (pairs 0-3 in the lower
    // halves, 4-7 in the upper ones).
    const simd::V512d row0 = TwoRows(table, e.row, 0);
    const simd::V512d row1 = TwoRows(table, e.row, 1);
    const simd::V512d row2 = TwoRows(table, e.row, 2);
    const simd::V512d row3 = TwoRows(table, e.row, 3);
    // This relies on the order of the coefficients in a table row: high slope, high offset, low
    // slope, low offset. The interleaves work within 128-bit lanes, so the low one picks the two
    // slopes and the high one the two offsets. A changed order of the DualCompensation constants
    // would need changes here too, as this function does not use them for the table.
    const simd::V512d t0 = simd::InterleaveLow(row0, row1);   // hs, ls of pairs 0, 1
    const simd::V512d t1 = simd::InterleaveHigh(row0, row1);  // ho, lo of pairs 0, 1
    const simd::V512d t2 = simd::InterleaveLow(row2, row3);
    const simd::V512d t3 = simd::InterleaveHigh(row2, row3);
    // Indices 0-7 name lanes of the first operand, 8-15 of the second. For the high slopes 0, 1,
    // 8, 9 take pairs 0 and 1 from t0 and pairs 2 and 3 from t2; 4, 5, 12, 13 do the same for
    // pairs 4 to 7 in the upper halves.
    const simd::V512i first = simd::Lanes64x8(0, 1, 8, 9, 4, 5, 12, 13);
    const simd::V512i second = simd::Lanes64x8(2, 3, 10, 11, 6, 7, 14, 15);
    // Lanes in pair order 0, 1, 2, 3, 4, 5, 6, 7 after the index maps above.
    const simd::V512d highSlope = simd::Permute2(t0, first, t2);
    const simd::V512d lowSlope = simd::Permute2(t0, second, t2);
    const simd::V512d highOffset = simd::Permute2(t1, first, t3);
    const simd::V512d lowOffset = simd::Permute2(t1, second, t3);
    const simd::V512d hi = e.hi;
    const simd::V512d lo = e.lo;
    // Multiplications and additions stay separate and in the order CompensateRun has them. A fused
    // multiply-add would round differently, and a pixel's value would then depend on the processor
    // or on whether it falls into the scalar rest of the line.
    simd::V512d h = simd::Add(hi, simd::Mul(simd::LoadDx8(c.highPosition.data() + k),
                                            simd::Add(simd::Mul(highSlope, hi), highOffset)));
    simd::V512d w = simd::Add(lo, simd::Mul(simd::LoadDx8(c.lowPosition.data() + k),
                                            simd::Add(simd::Mul(lowSlope, lo), lowOffset)));
    if (Invert) {
        h = simd::Sub(top, h);
        w = simd::Sub(top, w);
    }
    // Low values 0-3, high 0-3, low 4-7, high 4-7; reordered to low 0-7, high 0-7.
    const simd::V256i packed = simd::Permute64<0xD8>(simd::PackSatU16(
            simd::TruncDToI32x8(simd::Min(top, w)), simd::TruncDToI32x8(simd::Min(top, h))));
    simd::Store(low + k, simd::Low(packed));
    simd::Store(high + k, simd::Half<1>(packed));
}

// Sixteen steps of eight pairs are normalized before their coefficients are applied: the
// division's and the table's latencies then overlap across steps instead of adding up in
// one chain per step (a third less time per line than one step after the other). Returns
// the pairs done.
template <bool Invert>
__attribute__((target("avx512f,avx512bw,avx512vl"))) int
CompensateRun512(const uint16_t* raw, const DualCompensation& c, uint16_t* low, uint16_t* high,
                 int pairs) {
    constexpr int kSteps = 16;
    // Pairs past the last whole group of eight are left to CompensateRun: 300 pairs give 296 here
    // and leave 4.
    const int done = pairs - pairs % 8;
    const double* rows[4];
    // `split` holds four runs of `pairs` doubles one after the other. NormalizeBlock has to fill
    // them from the coefficient row of this very block, and with the same `pairs`, since that is
    // the distance between the runs.
    for (int i = 0; i < 4; ++i) rows[i] = c.split.data() + size_t(i) * size_t(pairs);
    EightPairs512 e[kSteps];
    for (int k = 0; k < done; k += 8 * kSteps) {
        // The last round may be shorter. For 296 pairs the rounds start at 0, 128 and 256, and the
        // third has (296 - 256) / 8 = 5 steps instead of 16.
        const int steps = std::min(kSteps, (done - k) / 8);
        for (int j = 0; j < steps; ++j) NormalizeEight512(raw, rows, k + 8 * j, e[j]);
        for (int j = 0; j < steps; ++j) ApplyEight512<Invert>(c, e[j], k + 8 * j, low, high);
    }
    return done;
}

#pragma GCC diagnostic pop

// Compensation with 256-bit vectors, for processors without the 512-bit ones: the same
// operations per value as CompensateRun (no fused multiply-add).
// Four values to 32-bit integers, clamped as OutputValue: min(65535, v) keeps NaN, which
// converts to INT32_MIN as does anything below; the saturating pack that follows takes
// every negative value to 0.
template <bool Invert>
__attribute__((target("avx2"), always_inline)) inline simd::V128i Out4(simd::V256d v) {
    const simd::V256d top = simd::FillDx4(65535.0);
    if (Invert) v = simd::Sub(top, v);
    return simd::TruncDToI32x4(simd::Min(top, v));
}

// Two coefficients (slope, offset) of two ratio rows, one row in each half; `a` and `b` are
// byte offsets of the rows in the table.
__attribute__((target("avx2"), always_inline)) inline simd::V256d Two(const char* table, int32_t a,
                                                                      int32_t b, int at) {
    return simd::WithHalf<1>(
            simd::Extend(simd::LoadAlignedDx2(reinterpret_cast<const double*>(table + a) + at)),
            simd::LoadAlignedDx2(reinterpret_cast<const double*>(table + b) + at));
}

// Eight normalized pairs and the byte offsets of their ratio rows in the table.
struct EightPairs {
    simd::V256d lo[2], hi[2];
    alignas(32) int32_t row[8];
};

__attribute__((target("avx2"), always_inline)) inline void
NormalizeEight(const uint16_t* raw, const double* const* rows, int k, EightPairs& e) {
    const simd::V256d zero = simd::ZeroDx4();
    const simd::V256d top = simd::FillDx4(65535.0);
    const simd::V256d f255 = simd::FillDx4(255.0);
    // Eight pairs as eight 32-bit words: low energy in the lower halves, high in the upper.
    const simd::V256i r = simd::Load256(raw + 2 * k);
    const simd::V256i l32 = simd::And(r, simd::Fill32x8(0xFFFF));
    const simd::V256i h32 = simd::ShiftRightU32(r, 16);
    simd::V128i index[2];
    // The two halves of the eight pairs are done one after the other, as a 256-bit vector holds
    // four doubles: j = 0 does pairs k to k + 3, j = 1 pairs k + 4 to k + 7.
    for (int j = 0; j < 2; ++j) {
        const int at = k + 4 * j;
        const simd::V128i l = j ? simd::Half<1>(l32) : simd::Low(l32);
        const simd::V128i h = j ? simd::Half<1>(h32) : simd::Low(h32);
        const simd::V256d lo = simd::Sub(
                simd::Mul(simd::I32ToDx4(l), simd::LoadDx4(rows[DualCompensation::kLowScale] + at)),
                simd::LoadDx4(rows[DualCompensation::kLowNormOffset] + at));
        const simd::V256d hi =
                simd::Sub(simd::Mul(simd::I32ToDx4(h),
                                    simd::LoadDx4(rows[DualCompensation::kHighScale] + at)),
                          simd::LoadDx4(rows[DualCompensation::kHighNormOffset] + at));
        // The same range test as in CompensateRun. Where a comparison fails, 255 replaces the
        // quotient before the conversion, so a division by zero or a NaN cannot yield an offset
        // outside the table.
        const simd::V256d inRange = simd::And(
                simd::And(simd::GreaterEqual(lo, zero), simd::Less(lo, hi)), simd::Less(hi, top));
        // Out of range the quotient is replaced before it is truncated, so it may be
        // anything. The divider works beside the other units: a float reciprocal estimate
        // with its exactness check takes more issue slots than the division frees (a block
        // measured about a third slower), and even without any division a line is only a few
        // per cent faster.
        index[j] =
                simd::TruncDToI32x4(simd::Blend(f255, simd::Div(simd::Mul(lo, f255), hi), inRange));
        e.lo[j] = lo;
        e.hi[j] = hi;
    }
    // Each ratio row is 32 bytes.
    simd::StoreAligned(e.row, simd::ShiftLeft32(simd::Join(index[0], index[1]), 5));
}

// Eight pairs with the coefficients of their ratio rows applied, to `low` and `high`.
template <bool Invert>
__attribute__((target("avx2"), always_inline)) inline void
ApplyEight(const DualCompensation& c, const EightPairs& e, int k, uint16_t* low, uint16_t* high) {
    const char* table = reinterpret_cast<const char*>(c.ratio);
    simd::V128i outLow[2], outHigh[2];
    for (int j = 0; j < 2; ++j) {
        const int32_t* a = e.row + 4 * j;
        const int at = k + 4 * j;
        // Pairs 0 and 2 in one vector, 1 and 3 in the other: the unpacks give pair order.
        const simd::V256d high02 = Two(table, a[0], a[2], DualCompensation::kHighSlope);
        const simd::V256d high13 = Two(table, a[1], a[3], DualCompensation::kHighSlope);
        const simd::V256d low02 = Two(table, a[0], a[2], DualCompensation::kLowSlope);
        const simd::V256d low13 = Two(table, a[1], a[3], DualCompensation::kLowSlope);
        const simd::V256d hi = e.hi[j];
        const simd::V256d lo = e.lo[j];
        // The vector for pairs 0 and 2 holds slope 0, offset 0, slope 2, offset 2, the other one
        // the same for pairs 1 and 3. Interleaving the low elements therefore gives slopes 0, 1,
        // 2, 3 and the high elements offsets 0, 1, 2, 3, so no further reordering is needed. It
        // requires each offset to follow its slope directly in the table row.
        const simd::V256d h = simd::Add(
                hi, simd::Mul(simd::LoadDx4(c.highPosition.data() + at),
                              simd::Add(simd::Mul(simd::InterleaveLow(high02, high13), hi),
                                        simd::InterleaveHigh(high02, high13))));
        const simd::V256d w =
                simd::Add(lo, simd::Mul(simd::LoadDx4(c.lowPosition.data() + at),
                                        simd::Add(simd::Mul(simd::InterleaveLow(low02, low13), lo),
                                                  simd::InterleaveHigh(low02, low13))));
        outLow[j] = Out4<Invert>(w);
        outHigh[j] = Out4<Invert>(h);
    }
    simd::Store(low + k, simd::PackSatU16(outLow[0], outLow[1]));
    simd::Store(high + k, simd::PackSatU16(outHigh[0], outHigh[1]));
}

// Eight pairs per step, with the normalization rows split by energy in `c.split`; sixteen
// steps are normalized before their coefficients are applied, so that the division's and
// the table's latencies do not add up in one chain. Returns the pairs done.
template <bool Invert>
__attribute__((target("avx2"))) int CompensateRun256(const uint16_t* raw, const DualCompensation& c,
                                                     uint16_t* low, uint16_t* high, int pairs) {
    constexpr int kSteps = 16;
    const int done = pairs - pairs % 8;
    const double* rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = c.split.data() + size_t(i) * size_t(pairs);
    EightPairs e[kSteps];
    for (int k = 0; k < done; k += 8 * kSteps) {
        const int steps = std::min(kSteps, (done - k) / 8);
        for (int j = 0; j < steps; ++j) NormalizeEight(raw, rows, k + 8 * j, e[j]);
        for (int j = 0; j < steps; ++j) ApplyEight<Invert>(c, e[j], k + 8 * j, low, high);
    }
    return done;
}

// Normalization without compensation, eight pairs per step, the rows split by energy in
// `c.split`: straight to `low` and `high`. Returns the pairs done.
template <bool Invert>
__attribute__((target("avx2"))) int NormalizeSplit256(const uint16_t* raw,
                                                      const DualCompensation& c, uint16_t* low,
                                                      uint16_t* high, int pairs) {
    const int done = pairs - pairs % 8;
    const double* rows[4];
    for (int i = 0; i < 4; ++i) rows[i] = c.split.data() + size_t(i) * size_t(pairs);
    for (int k = 0; k < done; k += 8) {
        // A 256-bit load takes 16 raw values, that is eight pairs, each seen as one 32-bit word.
        // The processor is little-endian, so the even value, which comes first in memory, is the
        // lower half of its word: the mask yields the low energy and the shift by 16 the high
        // energy.
        const simd::V256i r = simd::Load256(raw + 2 * k);
        const simd::V256i l32 = simd::And(r, simd::Fill32x8(0xFFFF));
        const simd::V256i h32 = simd::ShiftRightU32(r, 16);
        simd::V128i outLow[2], outHigh[2];
        for (int j = 0; j < 2; ++j) {
            const int at = k + 4 * j;
            const simd::V128i l = j ? simd::Half<1>(l32) : simd::Low(l32);
            const simd::V128i h = j ? simd::Half<1>(h32) : simd::Low(h32);
            outLow[j] = Out4<Invert>(
                    simd::Sub(simd::Mul(simd::I32ToDx4(l),
                                        simd::LoadDx4(rows[DualCompensation::kLowScale] + at)),
                              simd::LoadDx4(rows[DualCompensation::kLowNormOffset] + at)));
            outHigh[j] = Out4<Invert>(
                    simd::Sub(simd::Mul(simd::I32ToDx4(h),
                                        simd::LoadDx4(rows[DualCompensation::kHighScale] + at)),
                              simd::LoadDx4(rows[DualCompensation::kHighNormOffset] + at)));
        }
        simd::Store(low + k, simd::PackSatU16(outLow[0], outLow[1]));
        simd::Store(high + k, simd::PackSatU16(outHigh[0], outHigh[1]));
    }
    return done;
}

// One line: all values to `low`, or with `split` the even ones to `low` and the odd ones to
// `high` (through `line`, a buffer of `count` values, where 512-bit vectors are missing).
void NormalizeLine(const uint16_t* raw, const double* scale, const double* offset, uint16_t* low,
                   uint16_t* high, uint16_t* line, int count, bool invert, bool split) {
    int done = 0;
    // With 512-bit vectors the bulk of the line goes straight to its outputs, already split, and
    // just the rest passes through the slower loops below. Without them `done` stays 0 and the
    // whole line takes the second way.
    if (HasAvx512()) {
        done = invert ? (split ? NormalizeRun512<true, true>(raw, scale, offset, low, high, count)
                               : NormalizeRun512<true, false>(raw, scale, offset, low, high, count))
                      : (split ? NormalizeRun512<false, true>(raw, scale, offset, low, high, count)
                               : NormalizeRun512<false, false>(raw, scale, offset, low, high,
                                                               count));
        if (done == count) return;
    }
    // Without `split` the values go directly to `low`, and `high` and `line` are not touched, so
    // callers may pass null for them.
    uint16_t* out = split ? line : low;
    if (invert)
        NormalizeRun<true>(raw + done, scale + done, offset + done, out + done, count - done);
    else
        NormalizeRun<false>(raw + done, scale + done, offset + done, out + done, count - done);
    // `done` is 0 or a multiple of 32, so done / 2 is a whole number of pairs. `count` must be
    // even here, or its last value would belong to no pair and be lost.
    if (split) Deinterleave(line + done, low + done / 2, high + done / 2, (count - done) / 2);
}

// Dual-energy compensation of one line from the coefficients of the block.
template <bool Invert>
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void CompensateRun(const uint16_t* raw, const double* scale, const double* offset,
                   const DualCompensation& c, uint16_t* low, uint16_t* high, int pairs, int from) {
    // `from` is the number of pairs a vector loop has already written; 0 does the whole line.
    for (int k = from; k < pairs; ++k) {
        const double lo = raw[2 * k] * scale[2 * k] - offset[2 * k];
        const double hi = raw[2 * k + 1] * scale[2 * k + 1] - offset[2 * k + 1];
        // The range test comes before the division, which also keeps hi = 0 out, because lo >= 0
        // and lo < 0 cannot both hold. As lo is below hi, the index does not exceed 255.
        const int a =
                lo >= 0.0 && lo < hi && hi < 65535.0 ? static_cast<int>(lo * 255.0 / hi) : 255;
        const double* r = c.ratio[a];
        // The correction is a straight line in the value, weighted by the pair's position factor.
        // With hi 40000, slope 0.01, offset -100 and position factor 0.5 it is 0.5 * (400 - 100) =
        // 150, so h is 40150. The ratio row was chosen from the uncorrected values, and each
        // energy is corrected from its own value alone.
        const double h = hi + c.highPosition[k] * (r[DualCompensation::kHighSlope] * hi +
                                                   r[DualCompensation::kHighOffset]);
        const double w = lo + c.lowPosition[k] * (r[DualCompensation::kLowSlope] * lo +
                                                  r[DualCompensation::kLowOffset]);
        low[k] = OutputValue<Invert>(w);
        high[k] = OutputValue<Invert>(h);
    }
}

// Even values of a row to `even`, odd ones to `odd` (rows that do not overlap: the compiler
// vectorizes it only so).
TESSARO_TARGET_CLONES("arch=x86-64-v4", "avx2", "default")
void SplitPairs(const double* __restrict row, double* __restrict even, double* __restrict odd,
                int pairs) {
    for (int k = 0; k < pairs; ++k) {
        even[k] = row[2 * k];
        odd[k] = row[2 * k + 1];
    }
}

// Lines a thread takes at a time from a block; a smaller block is not worth waking a
// helper for.
constexpr uint64_t kLinesPerRun = 8;

// Helpers beside the reading thread: one per further processor this process may run on, at
// most three, so that the lanes keep the others.
int HelperCount() {
    // One available processor gives no helper and the reading thread does all lines itself; two
    // give one helper, four or more give three.
    return std::clamp(plat::AvailableProcessorCount() - 1, 0, 3);
}

}  // namespace

// Threads that share the lines of one job with the calling thread, a few lines at a time,
// so that a helper the system does not run soon only takes fewer lines; they wait between
// jobs. Runs are claimed without a lock: one atomic word holds the job's number (upper
// half) and its first line not yet taken (lower half), so a helper that wakes after its
// job has ended claims nothing of the next one.
class LineHelpers {
public:
    using Job = void (*)(void* context, uint64_t first, uint64_t end, int part);

    // Starts up to `count` threads (fewer when the system refuses more); part i + 1 each.
    explicit LineHelpers(int count) {
        for (int i = 0; i < count; ++i) {
            // A thread the system refuses ends the loop but not the construction: the helpers
            // already started stay in use and Helpers() reports how many there are. With none at
            // all, Run still works, because the calling thread takes runs too.
            try {
                threads_.emplace_back([this, i] { Loop(i + 1); });
            } catch (const std::system_error&) { break; }
        }
    }
    ~LineHelpers() {
        {
            // `stop_` is set under the mutex so that a helper cannot test it, find it false and
            // fall asleep after the notification has passed, which would make the join below wait
            // forever.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    LineHelpers(const LineHelpers&) = delete;
    LineHelpers& operator=(const LineHelpers&) = delete;

    int Helpers() const { return static_cast<int>(threads_.size()); }

    // Runs job(context, first, end, part) over lines 0..lines-1 in runs of at most `chunk`
    // lines, on this thread (part 0) and the helpers; returns when every line is done.
    // Lines must stay below 2^32.
    void Run(Job job, void* context, uint64_t lines, uint64_t chunk) {
        Claim task;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The object holds a single current job, so Run must not be entered again before it
            // has returned. The new number is what wakes the helpers and what makes claims for the
            // previous job fail.
            task = {job, context, lines, chunk, ++number_};
            task_ = task;
            // `done_` has to be zero before `next_` is published with release order: a helper may
            // claim a run at once, even one that read the previous job's word, and its finished
            // lines must be counted from zero.
            done_.store(0, std::memory_order_relaxed);
            next_.store(uint64_t(task.number) << 32, std::memory_order_release);
        }
        start_.notify_all();
        // The calling thread works as well, so the job finishes even if no helper ever gets to
        // run. When this returns every line has been claimed, though runs of the helpers may still
        // be in progress.
        Work(task, 0);
        // The helpers' last runs are short: wait for them briefly before sleeping.
        for (int spin = 0; spin < 500 && done_.load(std::memory_order_acquire) < lines; ++spin)
            simd::SpinPause();
        if (done_.load(std::memory_order_acquire) < lines) {
            std::unique_lock<std::mutex> lock(mutex_);
            // `context` usually lives on the caller's stack, as BlockWork does in NormalizeBlock.
            // Returning before the count is complete would let a helper use it after it is gone.
            finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) >= lines; });
        }
    }

private:
    struct Claim {
        Job job = nullptr;
        void* context = nullptr;
        uint64_t lines = 0;
        uint64_t chunk = 1;
        uint32_t number = 0;  // 0: no job yet
    };

    // Takes runs of the job until none is left or the job is no longer current. The job's
    // context is used only between a claim and its end, while Run still waits.
    void Work(const Claim& task, int part) {
        uint64_t word = next_.load(std::memory_order_acquire);
        for (;;) {
            const uint64_t first = word & 0xFFFFFFFFu;
            // A different number in the upper half means that another job has begun since `task`
            // was copied. Testing number and line from one word, and exchanging that same word,
            // rules out claiming lines of a job this thread does not know.
            if (word >> 32 != task.number || first >= task.lines) return;
            const uint64_t end = std::min(task.lines, first + task.chunk);
            // On failure the exchange stores the current word in `word`, so the loop tests it
            // afresh without another load. With 20 lines and a chunk of 8 the successful claims
            // are 0-8, 8-16 and 16-20, each made by exactly one thread.
            if (!next_.compare_exchange_weak(word, (uint64_t(task.number) << 32) | end,
                                             std::memory_order_acq_rel, std::memory_order_acquire))
                continue;
            task.job(task.context, first, end, part);
            // fetch_add returns the count before the addition, so just the thread whose run
            // completes the job sees the full sum and notifies. If runs of 8 and 4 lines are done
            // and the last 8 of 20 follow, that thread sees 12 + 8 = 20.
            if (done_.fetch_add(end - first, std::memory_order_acq_rel) + (end - first) ==
                task.lines) {
                // Taking the mutex keeps the notification from falling between Run's test of the
                // count and its going to sleep. If Run has already returned after spinning, the
                // notification does no harm, because the wait tests its condition again.
                std::lock_guard<std::mutex> lock(mutex_);
                finished_.notify_one();
            }
            word = next_.load(std::memory_order_acquire);
        }
    }
    void Loop(int part) {
        uint64_t seen = 0;
        for (;;) {
            Claim task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                // Comparing job numbers instead of counting wake-ups lets a helper that was busy
                // or late skip jobs it has missed: it takes the newest one, and Work returns at
                // once if its lines are all taken.
                start_.wait(lock, [&] { return stop_ || task_.number != seen; });
                if (stop_) return;
                task = task_;
                seen = task.number;
            }
            Work(task, part);
        }
    }

    std::mutex mutex_;
    std::condition_variable start_;
    std::condition_variable finished_;
    Claim task_;                     // the current job, under the mutex
    uint32_t number_ = 0;            // jobs started
    std::atomic<uint64_t> next_{0};  // job number << 32 | first line not yet taken
    std::atomic<uint64_t> done_{0};  // lines of the current job done
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// A gate with hysteresis, so that a speed close to a limit does not switch it back and forth. It
// closes beyond the outer limits and opens again strictly inside the inner ones. With outer limits
// 90 and 110 and inner limits 95 and 105, a speed of 89 closes it, 92 keeps it closed and 96 opens
// it; a gate that is open still passes 92.
bool BeltSpeedGate::Pass(double speed, const MachineConfig& config) {
    if (!latched) {
        // The event goes out just once, at the change to closed; while the gate stays latched
        // further calls return false without raising it again.
        if (speed < config.GetPVminLo()) {
            RaiseEventWith(188, EVENT_RAISE);
            latched = true;
            return false;
        }
        if (speed > config.GetPVmaxHi()) {
            RaiseEventWith(298, EVENT_RAISE);
            latched = true;
            return false;
        }
        return true;
    }
    // The latch does not record which limit was passed, so both events are cleared.
    if (speed > config.GetPVminHi() && speed < config.GetPVmaxLo()) {
        latched = false;
        ClearEvent(188);
        ClearEvent(298);
        return true;
    }
    return false;
}

LineAcquisition::LineAcquisition() = default;

LineAcquisition::~LineAcquisition() { config_ = nullptr; }

uint16_t* LineAcquisition::BlockData() const {
    return block_ ? static_cast<uint16_t*>(block_->data()) : nullptr;
}

void LineAcquisition::ReleaseBuffers() {
    // Destroying the helpers joins their threads. `parts_` goes back to 1 together with them
    // because NormalizeBlock uses `helpers_` whenever it is above 1.
    helpers_.reset();
    coefficientsTaken_ = false;
    parts_ = 1;
    fullScale_.reset();
    offsets_.reset();
    for (int r = 0; r < 3; ++r) {
        // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
        // capacity. This matters here since the function also runs after an allocation has failed.
        std::vector<double>().swap(offset_[r]);
        std::vector<double>().swap(scale_[r]);
    }
    block_.reset();
    std::vector<uint16_t>().swap(line_);
    std::vector<double>().swap(compensation_.highPosition);
    std::vector<double>().swap(compensation_.lowPosition);
    std::vector<double>().swap(compensation_.split);
    std::vector<double>().swap(bright_);
    std::vector<double>().swap(dark_);
    std::vector<double>().swap(lowerWindow_);
    std::vector<double>().swap(upperWindow_);
    std::vector<int>().swap(badDiodes_);
    std::vector<uint16_t>().swap(ring_);
    std::vector<uint16_t>().swap(ringIndex_);
    std::vector<uint32_t>().swap(ringSum_);
    // A pixel count of 0 marks the object as unusable: ReadLines, the measuring methods and
    // CalcNormalizationParameter test it before they touch a buffer.
    pixels_ = 0;
}

bool LineAcquisition::Initialize(MachineConfig* config, LineBoard* board, Generator* generator) {
    // The three objects are used through these pointers in later calls, so they must outlive the
    // use of this one. Initialize may be called again; it then resets the working state and keeps
    // the helper threads and, if its size still fits, the block buffer. It fails just for want of
    // memory.
    config_ = config;
    board_ = board;
    generator_ = generator;
    currentRow_ = 0;
    rawOutput_ = false;
    const bool lif = config->GetDetectorFamily() == MachineConfig::kFamilyLif;
    // The window around the bright field in which automatic normalization accepts an average: half
    // a per cent to either side for the one family, one per cent for the others.
    lowerFactor_ = lif ? 0.995 : 0.99;
    upperFactor_ = lif ? 1.005 : 1.01;
    const int p = std::max(config->GetPixelCount(), 0);
    lineBytes_ = p * 2;
    linesPerBlock_ = kLinesPerBlock;
    dual_ = config->IsDualEnergy();
    // The edge counts are settings of up to 2147483647 each: summed and doubled in 64 bits.
    int64_t lead = int64_t(config->GetLeadingBlindPixels()) + config->GetIgnoreLeadingPixels();
    int64_t trail = int64_t(config->GetTrailingBlindPixels()) + config->GetIgnoreTrailingPixels();
    // In dual energy each position has two values side by side, and the settings count positions.
    // With 4 blind and 2 ignored ones `lead` is 6, so 12 values are skipped.
    if (dual_) {
        lead *= 2;
        trail *= 2;
    }
    // Limiting the start first and then the end to start..p keeps 0 <= usableFirst_ <= usableEnd_
    // <= p whatever the settings say. Edges that overlap thus give an empty range, over which the
    // loops do nothing, instead of a negative one.
    usableFirst_ = static_cast<int>(std::clamp<int64_t>(lead, 0, p));
    usableEnd_ = static_cast<int>(std::clamp<int64_t>(p - trail, usableFirst_, p));
    blindFirst_ = config->GetFirstBlindDiode();
    blindLast_ = config->GetLastBlindDiode();
    const unsigned lineType = config->GetLineType();
    useSpeedGate_ = config->GetMachineType() == 12 && lineType >= 48 && lineType <= 51 &&
                    config->UseExternalLineTrigger();
    try {
        // Room for each line's values plus one 32-bit word per line. ReadLines finds the words
        // behind the values of all lines read, not between the lines.
        const size_t blockBytes =
                static_cast<size_t>(kLinesPerBlock) * (static_cast<size_t>(lineBytes_) + 4);
        if (block_ && block_->size() == blockBytes) {
            std::memset(block_->data(), 0, blockBytes);
        } else {
            block_.reset();
            block_ = std::make_unique<wdm::ReadBuffer>(blockBytes);
            if (blockBytes > 0 && !block_->data()) throw std::bad_alloc();
        }
        // The helpers are created once and survive further calls. `parts_` includes the calling
        // thread, so three helpers make four parts.
        if (!helpers_) {
            helpers_ = std::make_unique<LineHelpers>(HelperCount());
            parts_ = helpers_->Helpers() + 1;
        }
        // One scratch line for each part, so that threads working at the same time do not write
        // over each other's values.
        line_.assign(static_cast<size_t>(parts_) * static_cast<size_t>(p), 0);
        compensation_.highPosition.assign(static_cast<size_t>(p / 2), 0.0);
        compensation_.lowPosition.assign(static_cast<size_t>(p / 2), 0.0);
        compensation_.split.assign(static_cast<size_t>(p / 2) * 4, 0.0);
        fullScale_ = std::make_unique<Statistics<unsigned short>>(p, 0, 65535);
        offsets_ = std::make_unique<Statistics<unsigned short>>(p, 0, 65535);
        if (p > 0 && (fullScale_->Bins() != p || offsets_->Bins() != p)) throw std::bad_alloc();
        // Scale 1 and offset 0 hand a raw value through unchanged. Rows 0 and 1 get real
        // coefficients later; row 2 stays like this and is the one NormalizeBlock takes when
        // normalization is switched off.
        for (int r = 0; r < 3; ++r) {
            offset_[r].assign(static_cast<size_t>(p), 0.0);
            scale_[r].assign(static_cast<size_t>(p), 1.0);
        }
        bright_.assign(static_cast<size_t>(p), 0.0);
        dark_.assign(static_cast<size_t>(p), 0.0);
        lowerWindow_.assign(static_cast<size_t>(p), 0.0);
        upperWindow_.assign(static_cast<size_t>(p), 0.0);
        badDiodes_.assign(static_cast<size_t>(p), 0);
        ring_.assign(static_cast<size_t>(kRingLines) * static_cast<size_t>(p), 0);
        ringIndex_.assign(static_cast<size_t>(p), 0);
        ringSum_.assign(static_cast<size_t>(p), 0);
    } catch (const std::bad_alloc&) {
        ReleaseBuffers();
        TraceText("ERROR: LineAcquisition: Out of memory!");
        RaiseEventWith(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE);
        return false;
    }
    // Set after the allocations have succeeded and before ReadNormalizeIni, which uses it both to
    // judge the keys and to fill the rows.
    pixels_ = p;
    ringFill_ = 0;
    normalized_ = false;
    ReadNormalizeIni();
    // Hands the file's offsets, with the masks they hold for the edge pixels, to row 1, whose
    // scales are still 1 as a mask needs. ComputeAutoNormalization rewrites a row in the usable
    // range and masks the ignore zones, but not the edges, so without this copy the edge pixels
    // would lose their mask at the first change of rows.
    offset_[1] = offset_[0];
    autoNormalize_ = config->IsAutoNormalize();

    compensationConfigured_ = config->IsDetectorCompensationEnabled();
    compensationActive_ = false;
    // Makes NormalizeBlock fetch the library's factors anew, because the table loaded below may
    // differ from the one they came from.
    coefficientsTaken_ = false;
    centre_ = 0;
    DK01* dk01 = DK01::Instance();
    if (compensationConfigured_ && dk01 && dk01->IsLoaded()) {
        int32_t centre = 0;
        compensationActive_ = dk01->LoadDetectorCompensation(
                config->GetCompensationTableName().c_str(), dual_, &centre);
        centre_ = centre;
    }
    return true;
}

// --- reading ----------------------------------------------------------------------------------

bool LineAcquisition::ReadLines(uint16_t* low, uint16_t* high, uint64_t& count, uint32_t* words) {
    // `count` is the number of lines wanted on entry and delivered on return, never more than one
    // block. True with a count of 0 means that there were no lines to hand on and the caller may
    // simply try again; false means no buffers, a board that did not start or a failed read.
    // `low`, `high` and `words` must have room for the lines asked for.
    if (pixels_ == 0) {
        count = 0;
        return false;
    }
    // The trigger mode is set on every start, as a normalization run may have left the board with
    // another one.
    if (!board_->IsAcquisitionRunning()) {
        board_->SetDetectorExternalTrigger(config_->UseExternalLineTrigger());
        if (board_->StartAcquisition() != 0) return false;
    }
    const uint64_t stride = static_cast<uint64_t>(lineBytes_) + 4;
    const uint64_t wanted = std::min<uint64_t>(count, static_cast<uint64_t>(linesPerBlock_));
    // `bytes` goes in as the size wanted and comes back as the size read. With 1000 pixels a line
    // takes 2004 bytes, so 20040 bytes are 10 lines; an incomplete line at the end is dropped, and
    // the limit keeps n within what the caller's buffers hold.
    uint64_t bytes = wanted * stride;
    if (const int e = board_->ReadLineBlock(BlockData(), bytes)) {
        TraceFormat("ReadBlockDMA returned error %d", e);
        RaiseEventWith(32, EVENT_FLAGS_RAISE, e);
        count = 0;
        plat::Sleep(10);
        return false;
    }
    uint64_t n = std::min(bytes / stride, wanted);

    // The gate is asked after the read, so lines that arrive at a wrong belt speed are taken from
    // the board and discarded instead of being delivered later. Raw output bypasses the gate.
    if (useSpeedGate_ && !rawOutput_ && !speedGate.Pass(board_->GetBEPsPerSec(), *config_)) n = 0;

    count = n;
    if (n == 0) {
        plat::Sleep(10);
        return true;
    }
    NormalizeBlock(BlockData(), n, low, high);
    // The words start right behind the n lines actually read, not behind the room for a full
    // block, so the position depends on n.
    std::memcpy(words, reinterpret_cast<const uint8_t*>(BlockData()) + n * lineBytes_, n * 4);
    if (autoNormalize_) {
        // This comes after the block has been normalized and works on its raw values. A change to
        // the other coefficient row therefore takes effect with the next block and never in the
        // middle of one.
        for (uint64_t l = 0; l < n; ++l)
            AutoNormalizeLine(BlockData() + l * static_cast<uint64_t>(pixels_));
    }
    return true;
}

// The settings of one block, fixed before its lines are shared out, so that every thread uses the
// same coefficients and flags even if an atomic member changes meanwhile. It lives on
// NormalizeBlock's stack, which is enough because the call waits for all lines.
struct LineAcquisition::BlockWork {
    const LineAcquisition* self;
    const uint16_t* raw;
    uint16_t* low;
    uint16_t* high;
    uint64_t lines;
    const double* scale;
    const double* offset;
    const DK01* dk01;  // null unless the compensation applies
    bool invert;
    bool avx2;  // the 256-bit dual-energy loops, with the rows split by energy
};

void LineAcquisition::NormalizeBlock(const uint16_t* raw, uint64_t lines, uint16_t* low,
                                     uint16_t* high) {
    // The current row is read once per block. Raw output does not select row 2: it turns off
    // compensation and inversion, while `useNormalization_` alone decides whether the measured
    // coefficients apply.
    const int r = useNormalization_ ? currentRow_.load() : 2;
    const bool raw16 = rawOutput_;
    DK01* dk01 = DK01::Instance();
    const bool loaded = dk01 && dk01->IsLoaded();
    BlockWork work{this,
                   raw,
                   low,
                   high,
                   lines,
                   scale_[r].data(),
                   offset_[r].data(),
                   compensationActive_ && !raw16 && loaded ? dk01 : nullptr,
                   !raw16 && !materialMeasuring_,
                   false};
    const int pairs = pixels_ / 2;
    DualCompensation& c = compensation_;
    // The factors are copied once and kept until the library object changes or Initialize or a
    // learning run clears the flag. This happens before any helper starts, so the threads only
    // ever read them.
    if (dual_ && work.dk01 && (!coefficientsTaken_ || coefficientsOf_ != work.dk01)) {
        for (int k = 0; k < pairs; ++k) {
            c.highPosition[static_cast<size_t>(k)] = dk01->GetHighPositionFactor(k);
            c.lowPosition[static_cast<size_t>(k)] = dk01->GetLowPositionFactor(k);
        }
        for (int a = 0; a < DualCompensation::kRatios; ++a) {
            c.ratio[a][DualCompensation::kHighSlope] = dk01->GetHighRatioSlope(a);
            c.ratio[a][DualCompensation::kHighOffset] = dk01->GetHighRatioOffset(a);
            c.ratio[a][DualCompensation::kLowSlope] = dk01->GetLowRatioSlope(a);
            c.ratio[a][DualCompensation::kLowOffset] = dk01->GetLowRatioOffset(a);
        }
        coefficientsOf_ = work.dk01;
        coefficientsTaken_ = true;
    }
    work.avx2 = dual_ && !HasAvx512() && HasAvx2();
    // The rows are split again for each block, since the current row may have changed since the
    // last one. With 512-bit vectors this is needed for compensation alone; NormalizeRun512 reads
    // the rows interleaved and separates the results instead.
    if (work.avx2 || (dual_ && work.dk01 && HasAvx512())) {
        // The block's rows split by energy, so that the vector loops load them as they use
        // them.
        double* split = c.split.data();
        SplitPairs(work.scale, split + size_t(DualCompensation::kLowScale) * size_t(pairs),
                   split + size_t(DualCompensation::kHighScale) * size_t(pairs), pairs);
        SplitPairs(work.offset, split + size_t(DualCompensation::kLowNormOffset) * size_t(pairs),
                   split + size_t(DualCompensation::kHighNormOffset) * size_t(pairs), pairs);
    }
    // Below 16 lines, two runs of 8, the calling thread does the work itself: there would be at
    // most one run and a bit for a helper, which does not pay for waking it.
    if (parts_ > 1 && lines >= 2 * kLinesPerRun)
        helpers_->Run(&LineAcquisition::NormalizePart, &work, lines, kLinesPerRun);
    else
        NormalizeLines(work, 0, lines, 0);
}

void LineAcquisition::NormalizePart(void* context, uint64_t first, uint64_t end, int part) {
    const BlockWork& work = *static_cast<const BlockWork*>(context);
    work.self->NormalizeLines(work, first, end, part);
}

// Lines first..end-1 of the block.
void LineAcquisition::NormalizeLines(const BlockWork& work, uint64_t first, uint64_t end,
                                     int part) const {
    const int p = pixels_;
    const uint64_t values = static_cast<uint64_t>(p);
    const double* scale = work.scale;
    const double* offset = work.offset;
    const bool invert = work.invert;
    // A raw line has p values, whereas in dual energy each output has p / 2 per line, so raw and
    // output positions advance by different steps. Parts are given separate lines and so never
    // write to the same place.
    const uint16_t* raw = work.raw + first * values;
    if (!dual_) {
        uint16_t* low = work.low + first * values;
        for (uint64_t l = first; l < end; ++l, raw += p, low += p) {
            if (const DK01* dk01 = work.dk01) {
                for (int i = 0; i < p; ++i) {
                    double n = raw[i] * scale[i] - offset[i];
                    // The clamp is needed for the lookup that follows, since the truncated value
                    // is the index of the curvature and has to lie in 0..65535. The curvature is
                    // then weighted by the squared distance from the centre: with centre 500,
                    // pixel 600 and curvature 0.001 the value grows by 0.001 * 100 * 100 = 10.
                    n = Clamp16(n * dk01->GetSingleGainFactor(i));
                    const double d = i - centre_;
                    n += dk01->GetSingleCurvature(static_cast<int>(n)) * d * d;
                    low[i] = Output(n, invert);
                }
            } else {
                NormalizeLine(raw, scale, offset, low, nullptr, nullptr, p, invert, false);
            }
        }
        return;
    }
    const int pairs = p / 2;
    uint16_t* low = work.low + first * static_cast<uint64_t>(pairs);
    uint16_t* high = work.high + first * static_cast<uint64_t>(pairs);
    if (work.dk01) {
        const DualCompensation& c = compensation_;
        for (uint64_t l = first; l < end; ++l, raw += p, low += pairs, high += pairs) {
            int k = 0;
            if (HasAvx512())
                k = invert ? CompensateRun512<true>(raw, c, low, high, pairs)
                           : CompensateRun512<false>(raw, c, low, high, pairs);
            else if (work.avx2)
                k = invert ? CompensateRun256<true>(raw, c, low, high, pairs)
                           : CompensateRun256<false>(raw, c, low, high, pairs);
            // The vector loops stop at the last whole group of eight. Of 1003 pairs they do 1000,
            // and the scalar loop finishes the last 3 with the same arithmetic, so no step shows
            // at the seam.
            if (k == pairs) continue;
            if (invert)
                CompensateRun<true>(raw, scale, offset, c, low, high, pairs, k);
            else
                CompensateRun<false>(raw, scale, offset, c, low, high, pairs, k);
        }
        return;
    }
    // Compensation active without the library leaves the values as normalized.
    uint16_t* line = const_cast<uint16_t*>(line_.data()) + static_cast<size_t>(part) * values;
    for (uint64_t l = first; l < end; ++l, raw += p, low += pairs, high += pairs) {
        int k = 0;
        if (work.avx2) {
            k = invert ? NormalizeSplit256<true>(raw, compensation_, low, high, pairs)
                       : NormalizeSplit256<false>(raw, compensation_, low, high, pairs);
            if (k == pairs) continue;
        }
        // The scratch line is used from its start, whatever k is. It belongs to this part alone,
        // which is why writing to it from a const method on several threads causes no conflict.
        NormalizeLine(raw + 2 * k, scale + 2 * k, offset + 2 * k, low + k, high + k, line,
                      2 * (pairs - k), invert, true);
    }
}

// --- initial samples and automatic normalization ------------------------------------------------

void LineAcquisition::ResetInitialSamples() {
    // Ring and sums are cleared together because they depend on each other: `ringSum_` of a pixel
    // must always equal the sum of its column in the ring, or the running average in
    // AutoNormalizeLine would stay wrong from then on.
    std::fill(ring_.begin(), ring_.end(), uint16_t(0));
    std::fill(ringIndex_.begin(), ringIndex_.end(), uint16_t(0));
    std::fill(ringSum_.begin(), ringSum_.end(), 0u);
    ringFill_ = 0;
    speedGate.latched = false;
}

bool LineAcquisition::AcquireInitialANSamples() {
    // To be called repeatedly: true means that the ring still needs lines, false that it is full
    // or that the read failed. A read without lines also returns true, after a short pause. Unlike
    // ReadLines it does not start the board.
    if (ringFill_ >= kRingLines) return false;
    if (pixels_ == 0) return false;
    const uint64_t stride = static_cast<uint64_t>(lineBytes_) + 4;
    uint64_t bytes = static_cast<uint64_t>(linesPerBlock_) * stride;
    if (board_->ReadLineBlock(BlockData(), bytes) != 0) {
        TraceText("AcquireInitialANSamples: ReadBlockDMA failed!");
        RaiseEventWith(31, EVENT_FLAGS_RAISE);
        plat::Sleep(10);
        return false;
    }
    const uint64_t n = bytes / stride;
    if (n == 0) {
        plat::Sleep(10);
        return true;
    }
    for (uint64_t l = 0; l < n && ringFill_ < kRingLines; ++l) {
        const uint16_t* raw = BlockData() + l * static_cast<uint64_t>(pixels_);
        uint16_t* row =
                ring_.data() + static_cast<size_t>(ringFill_) * static_cast<size_t>(pixels_);
        // Pixels outside the usable range keep zeros in the ring, as AutoNormalizeLine does not
        // look at them.
        for (int j = usableFirst_; j < usableEnd_; ++j) {
            row[j] = raw[j];
            ringSum_[static_cast<size_t>(j)] += raw[j];
        }
        ++ringFill_;
    }
    return ringFill_ < kRingLines;
}

// Keeps a running average over the last kRingLines lines for each usable pixel and collects those
// averages that look like an unobstructed bright field. Once every usable pixel has more than 1000
// of them, new coefficients are computed and the collection starts over.
void LineAcquisition::AutoNormalizeLine(const uint16_t* raw) {
    const size_t p = static_cast<size_t>(pixels_);
    int full = 0;
    for (int j = usableFirst_; j < usableEnd_; ++j) {
        const size_t sj = static_cast<size_t>(j);
        uint16_t& index = ringIndex_[sj];
        uint16_t& slot = ring_[index * p + sj];
        // The oldest value leaves the sum and the new one enters it, before the slot is
        // overwritten. With a sum of 5000, an old value of 100 and a new one of 120 the sum
        // becomes 5020. The unsigned subtraction cannot wrap, since the slot's value is part of
        // the sum.
        ringSum_[sj] = ringSum_[sj] - slot + raw[j];
        slot = raw[j];
        index = static_cast<uint16_t>(index + 1 == kRingLines ? 0 : index + 1);
        const uint32_t a = ringSum_[sj] / kRingLines;
        // Averages away from the last bright field are ignored, so lines with material in the beam
        // do not spoil the statistics. A bright mean of 40000 with factors 0.99 and 1.01 accepts
        // averages between 39600 and 40400, limits excluded. A bright mean of 0 gives an empty
        // window, and such a pixel holds back the whole renewal.
        if (lowerWindow_[sj] < a && a < upperWindow_[sj])
            fullScale_->Add(static_cast<unsigned short>(a), j);
        if (fullScale_->Count(j) > 1000) ++full;
    }
    // The blind diodes have no window: each raw value counts, and ApplyBlindDiodeDrift later takes
    // their mean.
    for (int b = blindFirst_; b <= blindLast_; ++b) fullScale_->Add(raw[b], b);
    // The second test covers an empty usable range, where 0 < 0 is false and the computation would
    // otherwise start with every line.
    if (full < usableEnd_ - usableFirst_ || full == 0) return;

    const bool show = config_->ShowAutoNormalizationTimes();
    int64_t start = 0, end = 0, frequency = 1;
    plat::QueryPerformanceCounter(start);
    const bool ok = ComputeAutoNormalization();
    if (show) {
        plat::QueryPerformanceCounter(end);
        plat::QueryPerformanceFrequency(frequency);
        const double ns = static_cast<double>(end - start) * 1e9 / static_cast<double>(frequency);
        TraceFormat("End of AutoNormalizing (%.2fns, ok=%d)", ns, ok ? 1 : 0);
    }
    fullScale_->Reset();
}

// Follows a drift of the dark level without switching the radiation off. The mean of the blind
// diodes minus their stored dark value is the drift, and it is added to the dark value of the
// usable pixels. Stored values 1000 and 1010 with means 1004 and 1016 give (4 + 6) / 2 = 5.
void LineAcquisition::ApplyBlindDiodeDrift() {
    const int c = blindLast_ - blindFirst_ + 1;
    if (c <= 0) return;
    // With step 1 all diodes take part and `parity` is ignored; with step 2 only those whose index
    // has that parity, so that in dual energy the two energies drift independently.
    auto drift = [&](int parity, int step, int count) {
        double sum = 0.0;
        for (int b = blindFirst_; b <= blindLast_; ++b) {
            if (step == 2 && (b & 1) != parity) continue;
            sum += fullScale_->Mean(b) - dark_[static_cast<size_t>(b)];
        }
        const double d = count > 0 ? sum / count : 0.0;
        for (int i = usableFirst_; i < usableEnd_; ++i)
            if (step == 1 || (i & 1) == parity) dark_[static_cast<size_t>(i)] += d;
        // The blind diodes' own dark values move as well; otherwise the same drift would be found
        // and added again next time.
        for (int b = blindFirst_; b <= blindLast_; ++b)
            if (step == 1 || (b & 1) == parity) dark_[static_cast<size_t>(b)] += d;
    };
    if (!dual_) {
        drift(0, 1, c);
    } else {
        drift(0, 2, c / 2);
        drift(1, 2, c / 2);
    }
    // The blind diodes' bins start again with the whole statistics after this run.
}

bool LineAcquisition::ComputeAutoNormalization() {
    // Without stored dark values there is nothing to subtract from the bright mean, so no
    // coefficients can be computed.
    if (!normalized_) return false;
    ApplyBlindDiodeDrift();
    // The row not in use is filled completely, masks included, and becomes current in the last
    // step. A block being normalized thus never sees a half-written row.
    const int w = 1 - currentRow_;
    for (int i = usableFirst_; i < usableEnd_; ++i) {
        const size_t si = static_cast<size_t>(i);
        const double d = fullScale_->Mean(i) - dark_[si];
        // A swing of 10 or less would give a huge scale or a division by zero; such a pixel is
        // passed through unchanged. For a mean of 42000 and a dark value of 2000, d is 40000, the
        // scale 1.638375 and the offset 3276 after truncation, so that raw 2000 comes out as 0 and
        // raw 42000 as 65535.
        if (d > 10.0) {
            scale_[w][si] = 65535.0 / d;
            offset_[w][si] = std::trunc(scale_[w][si] * dark_[si]);
        } else {
            scale_[w][si] = 1.0;
            offset_[w][si] = 0.0;
        }
    }
    // The loop above has just overwritten the ignore zones, so they are masked again. The edges
    // were not touched and still have their masks.
    MaskRow(w, false);
    if (config_->ShowAutoNormalizationTimes()) TraceText("AutoNormalization done.");
    currentRow_ = w;
    return true;
}

// Masked pixels read as full absorption before inversion, 0 after.
void LineAcquisition::MaskRow(int row, bool skips) {
    const size_t p = static_cast<size_t>(pixels_);
    auto mask = [&](size_t i) {
        // With these coefficients the result is raw + 65535, which is clamped to 65535 for any raw
        // value and becomes 0 when inverted.
        scale_[row][i] = 1.0;
        offset_[row][i] = -65535.0;
    };
    const int zones = config_->GetIgnoreZoneCount();
    const int32_t* starts = config_->GetIgnoreZoneStarts();
    const int32_t* ends = config_->GetIgnoreZoneEnds();
    // Zones come from the settings, so the part of a zone that lies outside 0..pixels_ is cut off.
    for (int z = 0; z < zones; ++z)
        for (int i = std::max(starts[z], 0); i < ends[z] && i < pixels_; ++i)
            mask(static_cast<size_t>(i));
    if (!skips) return;
    for (int i = 0; i < usableFirst_; ++i) mask(static_cast<size_t>(i));
    for (size_t i = static_cast<size_t>(usableEnd_); i < p; ++i) mask(i);
}

// The windows are derived from `bright_` and have to be renewed whenever it changes. A bright mean
// of 40000 with factors 0.995 and 1.005 gives 39800 and 40200.
void LineAcquisition::RecomputeWindows() {
    for (size_t i = 0; i < bright_.size(); ++i) {
        lowerWindow_[i] = bright_[i] * lowerFactor_;
        upperWindow_[i] = bright_[i] * upperFactor_;
    }
}

// --- measuring -------------------------------------------------------------------------------------

void LineAcquisition::SetTriggerForNormalization(bool fullScale) {
    // A normalization run may use another trigger than normal reading: with an external line
    // trigger configured, a setting of its own decides. ReadLines puts the normal mode back when
    // it next starts the board.
    if (config_->UseExternalLineTrigger()) {
        const bool external = config_->NormalizeWithExternalTrigger();
        if (fullScale)
            TraceFormat("NOTE: Norm-Fullscale: UseExternalTrigger: Yes, Norm with ext Trigger: %s",
                        external ? "Yes" : "No");
        else
            TraceFormat("NOTE: Norm-Offset: UseExternalTrigger: Yes, Norm with ext Trigger: %s",
                        external ? "Yes" : "No");
        board_->SetDetectorExternalTrigger(external);
    } else {
        board_->SetDetectorExternalTrigger(false);
    }
    board_->SetHarnelMode(false);
}

bool LineAcquisition::MeasureField(Target target, const char* readError, bool checkPrematureStop) {
    // Adds about three seconds of raw lines to the statistics chosen by `target`, which the caller
    // has emptied before. Once the board has been started, every way out stops it, and false means
    // that the statistics are incomplete and must not be used.
    if (pixels_ == 0) return false;
    // Three seconds of lines; a board that reports no line time gives no line count.
    const double lineTime = board_->GetCalculatedLineTime();
    // Written as a negation so that NaN is refused along with 0. Either would make the division
    // below yield a value that cannot be converted to a line count.
    if (!(lineTime > 0.0)) {
        TraceFormat("ERROR: LineAcquisition: %s: board line time is %.1f us, cannot measure!",
                    target == Target::Offset ? "GetOffsetValues" : "GetFullScaleValues", lineTime);
        return false;
    }
    if (board_->StartAcquisition() != 0) return false;
    // The line time is in microseconds: 500 us give 6000 lines. Blocks are counted whole, so
    // somewhat more may be read.
    const uint64_t total = static_cast<uint64_t>(3000000.0 / lineTime);
    Statistics<unsigned short>& stats = target == Target::Offset ? *offsets_ : *fullScale_;
    // Photon-counting detectors report pairs that saturate in the bright field.
    const bool countSaturation =
            target == Target::FullScale &&
            config_->GetDetectorFamily() == MachineConfig::kFamilyPhotonCounting;
    if (countSaturation) saturation_.assign(static_cast<size_t>(pixels_ / 2), 0);
    const uint64_t stride = static_cast<uint64_t>(lineBytes_) + 4;
    uint64_t read = 0;
    while (read < total) {
        uint64_t bytes = static_cast<uint64_t>(linesPerBlock_) * stride;
        if (board_->ReadLineBlock(BlockData(), bytes) != 0) {
            TraceText(readError);
            RaiseEventWith(31, EVENT_FLAGS_RAISE);
            board_->StopAcquisition();
            return false;
        }
        const uint64_t n = bytes / stride;
        // If the board stops by itself too early, no more lines will come and the loop would sleep
        // and poll until someone requests a stop. Lines that arrived with this last read are
        // counted first, so a board that stops right at the end is no error.
        if (checkPrematureStop && !board_->IsAcquisitionRunning() && read + n < total) {
            TraceFormat("ERROR: Premature StopDMA during normalization (lines read: %d, lines to "
                        "read: %d)",
                        static_cast<int>(read + n), static_cast<int>(total));
            RaiseEventWith(31, EVENT_FLAGS_RAISE);
            board_->StopAcquisition();
            return false;
        }
        if (n == 0) {
            plat::Sleep(10);
        } else {
            for (uint64_t l = 0; l < n; ++l) {
                const uint16_t* raw = BlockData() + l * static_cast<uint64_t>(pixels_);
                for (int i = 0; i < pixels_; ++i) stats.Add(raw[i], i);
                if (countSaturation) CountSaturatedPairs(raw);
            }
            read += n;
        }
        if (stop_) {
            board_->StopAcquisition();
            return false;
        }
    }
    board_->StopAcquisition();
    if (countSaturation) ReportSaturatedPairs(total);
    return true;
}

void LineAcquisition::CountSaturatedPairs(const uint16_t* raw) {
    // A pair counts as saturated when its two values add up to exactly 65535, for example 25535
    // and 40000. The sum is formed in 32 bits, as it could wrap in 16, and the counter stops at
    // 65535 instead of starting again at 0.
    for (size_t k = 0; k < saturation_.size(); ++k)
        if (uint32_t(raw[2 * k]) + raw[2 * k + 1] == 65535u && saturation_[k] < 65535)
            ++saturation_[k];
}

void LineAcquisition::ReportSaturatedPairs(uint64_t lines) {
    // A pair is reported when it was saturated in more than half of the lines, with 6000 lines
    // from 3001 on, and the event is raised from five such pairs on. The text names the first six,
    // counted from 1. The minimum is taken among the reported pairs, the maximum among all.
    const uint64_t half = lines / 2;
    int saturated = 0;
    unsigned minCount = 0, maxCount = 0;
    int minPair = 0, maxPair = 0;
    std::string listed;
    for (size_t k = 0; k < saturation_.size(); ++k) {
        const unsigned c = saturation_[k];
        if (c > maxCount || k == 0) {
            maxCount = c;
            maxPair = static_cast<int>(k);
        }
        if (c <= half) continue;
        if (saturated == 0 || c < minCount) {
            minCount = c;
            minPair = static_cast<int>(k);
        }
        if (saturated < 6) {
            char item[32];
            std::snprintf(item, sizeof item, " #%d (%u)", static_cast<int>(k) + 1, c);
            listed += item;
        }
        ++saturated;
    }
    if (saturated <= 4) return;
    RaiseEventWith(308, EVENT_FLAGS_RAISE);
    TraceFormat("Sat. diodes: %d,%s, min count: %u [#%d], max count: %u [#%d]", saturated,
                listed.c_str(), minCount, minPair + 1, maxCount, maxPair + 1);
}

bool LineAcquisition::GetOffsetValues() {
    if (pixels_ == 0) return false;
    SetTriggerForNormalization(false);
    offsets_->Reset();
    return MeasureField(Target::Offset, "ERROR: GetOffsetValues: ReadBlockDMA failed!", true);
}

bool LineAcquisition::GetFullScaleValues() {
    if (pixels_ == 0) return false;
    SetTriggerForNormalization(true);
    // Waiting in steps of one second lets a stop request end the delay early. The statistics are
    // emptied after it, right before the measurement.
    for (int s = config_->GetFullScaleDelaySec(); s > 0 && !stop_; --s) plat::Sleep(1000);
    fullScale_->Reset();
    return MeasureField(Target::FullScale, "ERROR: GetFullScaleValues: ReadBlockDMA failed!",
                        false);
}

// Judges each pixel of first..end-1 by its bright mean, its dark mean and the difference between
// them, so both statistics must be filled. All three tests run for each pixel, which means that
// one pixel may produce several trace lines. The range is cut to the existing pixels, and an empty
// one reports nothing.
bool LineAcquisition::CheckSensors(int first, int end, double minimumSwing) {
    bool any = false;
    for (int i = std::max(first, 0); i < std::min(end, pixels_); ++i) {
        const double full = fullScale_->Mean(i);
        const double off = offsets_->Mean(i);
        bool bad = false;
        if (full < config_->GetBrightMin() || full > config_->GetBrightMax()) {
            TraceFormat("Sensor %d has bad bright field !", i);
            bad = true;
        }
        if (off < config_->GetDarkMin() || off > config_->GetDarkMax()) {
            TraceFormat("Sensor %d has bad offset !", i);
            bad = true;
        }
        if (full - off < minimumSwing) {
            TraceFormat("Sensor %d has bad sensor swing !", i);
            bad = true;
        }
        if (bad) {
            badDiodes_[static_cast<size_t>(i)] = 1;
            any = true;
        }
    }
    return any;
}

bool LineAcquisition::CalcNormalizationParameter() {
    // Uses up both statistics: they are emptied on the way out whatever the result, so each call
    // needs a new offset and a new bright measurement before it. A single bad diode rejects the
    // whole run and leaves the coefficients in use as they are.
    if (pixels_ == 0) return false;
    std::fill(badDiodes_.begin(), badDiodes_.end(), 0);
    // The setting is a percentage of the full 16-bit range: 10 asks for a swing of at least
    // 6553.5.
    const double swing = config_->GetSensorSwingPercentage() * 65535.0 / 100.0;
    // The usable range with the ignore zones cut out.
    int from = usableFirst_;
    const int* starts = config_->GetIgnoreZoneStarts();
    const int* ends = config_->GetIgnoreZoneEnds();
    // Checks the stretch before each zone and goes on behind it. This needs the zones in ascending
    // order; taking the larger start keeps `from` from moving backwards when zones overlap.
    for (int z = 0; z < config_->GetIgnoreZoneCount(); ++z) {
        CheckSensors(from, std::min(starts[z], usableEnd_), swing);
        from = std::max(from, ends[z] + 1);
    }
    CheckSensors(from, usableEnd_, swing);
    // Log and record are written for failed runs too, as they show which diodes were bad. Both
    // read the statistics and so must come before the resets at the end.
    WriteMeasuredDiodesLog(badDiodes_.data());
    SendMeasuredDiodesRecord(badDiodes_.data());
    bool bad = false;
    for (int f : badDiodes_) bad = bad || f != 0;
    bool ok = false;
    if (!bad) {
        const int w = 1 - currentRow_;
        for (int i = usableFirst_; i < usableEnd_; ++i) {
            const size_t si = static_cast<size_t>(i);
            const double fullMean = fullScale_->Mean(i);
            const double offMean = offsets_->Mean(i);
            const double d = fullMean - offMean;
            if (d > 10.0) {
                scale_[w][si] = 65535.0 / d;
                offset_[w][si] = std::trunc(scale_[w][si] * offMean);
            } else {
                scale_[w][si] = 1.0;
                offset_[w][si] = 0.0;
            }
            bright_[si] = fullMean;
            dark_[si] = offMean;
            lowerWindow_[si] = fullMean * lowerFactor_;
            upperWindow_[si] = fullMean * upperFactor_;
        }
        // The dark values of the blind diodes are the reference from which ApplyBlindDiodeDrift
        // measures later, so they are kept although these diodes may lie outside the usable range.
        for (int b = blindFirst_; b <= blindLast_; ++b)
            dark_[static_cast<size_t>(b)] = offsets_->Mean(b);
        // Masking follows the loop because the loop also gives coefficients to pixels inside
        // ignore zones. Here the edges are masked as well, which ComputeAutoNormalization relies
        // on later.
        MaskRow(w, true);
        CheckBlindBoard();
        WriteNormalizeIni(w);
        // Gives the other row the same offsets and with them the masks of the edge pixels, which a
        // later automatic normalization into that row does not set itself.
        offset_[currentRow_] = offset_[w];
        currentRow_ = w;
        normalized_ = true;
        ok = true;
    }
    fullScale_->Reset();
    offsets_->Reset();
    return ok;
}

// --- diode checks, their log and record ------------------------------------------------------

namespace {

// Sample standard deviation of the values; 0 with fewer than two or a tiny variance.
double SampleDeviation(const std::vector<double>& v) {
    if (v.size() < 2) return 0.0;
    double sum = 0.0;
    for (double x : v) sum += x;
    const double mean = sum / double(v.size());
    double sq = 0.0;
    for (double x : v) sq += (x - mean) * (x - mean);
    const double var = sq / double(v.size() - 1);
    return var < 1.49e-8 ? 0.0 : std::sqrt(var);
}

}  // namespace

void LineAcquisition::CheckBlindBoard() {
    // Compares how much the dark means differ from diode to diode inside the blind range and
    // before it. A blind spread below a twentieth of the other raises the event: with 40 for the
    // others the limit is 2. Every second value is taken, which in dual energy keeps to one
    // energy. If nothing lies before the blind range the other spread is 0 and no warning can
    // arise.
    if (!(blindFirst_ < blindLast_)) return;
    std::vector<double> blind, other;
    for (int i = blindFirst_; i <= blindLast_ && i < pixels_; i += 2)
        blind.push_back(offsets_->Mean(i));
    for (int i = 0; i < blindFirst_ && i < pixels_; i += 2) other.push_back(offsets_->Mean(i));
    const double b = SampleDeviation(blind);
    const double o = SampleDeviation(other);
    if (b < 0.05 * o) {
        TraceFormat("WARNING: Blind board problem: blind stddev: %.2f non blind stddev: %.2f", b,
                    o);
        RaiseEventWith(289, EVENT_FLAGS_RAISE);
    } else {
        TraceFormat("NOTE: Blind board stddev: blind stddev: %.2f non blind stddev: %.2f", b, o);
    }
}

void LineAcquisition::WriteMeasuredDiodesLog(const int* bad) {
    const std::wstring path = L"log\\MeasuredDiodes.csv";
    constexpr int kLogs = 3;
    // The lines of the file as it is, and where its logs start.
    std::vector<std::string> lines;
    std::vector<size_t> startsAt;
    if (FILE* in = plat::OpenFile(path, "rb")) {
        std::string line;
        int c;
        auto take = [&] {
            // Line ends are stripped here and written back as "\r\n", so they do not pile up when
            // the file is rewritten again and again.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The 19 characters compared are the start of the title line written below. The two
            // texts must stay the same, or older logs are no longer recognised and the file starts
            // afresh with each run.
            if (line.compare(0, 19, "MeasuredDiodes log:") == 0) startsAt.push_back(lines.size());
            lines.push_back(line);
            line.clear();
        };
        while ((c = std::fgetc(in)) != EOF) {
            if (c == '\n')
                take();
            else
                line.push_back(static_cast<char>(c));
        }
        // A last line without a line end is kept as well.
        if (!line.empty()) take();
        std::fclose(in);
        // More logs than this function ever leaves means that the file was changed in another way;
        // it is left as it is and the new log is not written.
        if (startsAt.size() > kLogs) {
            TraceFormat("Too much logs in %s, could not scan the file!",
                        plat::NativePath(path).c_str());
            return;
        }
    }
    std::string text;
    // Without any title line, as in a new file, the text begins with the heading alone. One or two
    // logs are kept entirely; with three, the lines from the first title up to the second are left
    // out, so that the new log makes three again.
    if (startsAt.empty()) {
        text = "File stores diodes offset and full scale values of the last " +
               std::to_string(kLogs) + " normalization cycles\r\n";
    } else if (startsAt.size() < kLogs) {
        for (const std::string& l : lines) text += l + "\r\n";
    } else {
        // The oldest log goes.
        for (size_t i = 0; i < lines.size(); ++i)
            if (i < startsAt[0] || i >= startsAt[1]) text += lines[i] + "\r\n";
    }

    char buffer[256];
    // A line is cut at 255 characters by snprintf, whose limit includes the final zero.
    auto add = [&](const char* format, auto... args) {
        std::snprintf(buffer, sizeof buffer, format, args...);
        text += buffer;
        text += "\r\n";
    };
    SYSTEMTIME now;
    plat::GetLocalTime(now);
    text += "\r\n";
    add("MeasuredDiodes log: %02d/%02d/%02d %02d:%02d:%02d", int(now.wMonth), int(now.wDay),
        int(now.wYear % 100), int(now.wHour), int(now.wMinute), int(now.wSecond));
    text += "\r\n";
    add("LeadingIgnorePixels: %d    TrailingIgnorePixels: %d",
        config_->GetLeadingBlindPixels() + config_->GetIgnoreLeadingPixels(),
        config_->GetTrailingBlindPixels() + config_->GetIgnoreTrailingPixels());
    add("LineTime: %d", config_->GetActiveMachineSettings().LineTime);
    add("Gain: %d (!)", config_->GetLSGain());
    add("Used sensors for normalization: from %d to %d", usableFirst_ + 1, usableEnd_);
    auto table = [&](const char* title, const Statistics<unsigned short>& st) {
        text += "\r\n\r\n";
        text += title;
        text += "\r\n\r\n";
        text += "Diode ;   Min     ;   Mean      ;   Max     ;   StdDev  ;   Qty    ;   Bad\r\n";
        text += "------;-----------;-------------;-----------;-----------;----------;----------"
                "\r\n";
        for (int i = 0; i < pixels_; ++i) {
            // A diode without samples is printed with minimum 0 and maximum 65535 instead of
            // values from an empty statistic.
            const int n = st.Count(i);
            add("%3d   ;   %5d   ;   %.2f   ;   %5d   ;   %.2f   ;   %4d   ;   %d", i + 1,
                n ? int(st.Min(i)) : 0, st.Mean(i), n ? int(st.Max(i)) : 65535, st.StdDev(i), n,
                bad && bad[i] ? 1 : 0);
        }
    };
    table("Offsets:", *offsets_);
    table("Full Scale:", *fullScale_);

    // A new file, or the file rewritten without its oldest log; nothing when it cannot be
    // written.
    FILE* out = plat::OpenFile(path, "wb");
    if (!out) return;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
}

void LineAcquisition::SendMeasuredDiodesRecord(const int* bad) {
    std::wstring numbers;
    bool valid = true;
    for (int i = 0; i < pixels_; ++i) {
        if (!bad || !bad[i]) continue;
        valid = false;
        // The list stops growing once it has reached 120 characters, but the loop goes on. Numbers
        // are added whole, so the text may end slightly above that. They count from 0, unlike
        // those in the log file.
        if (numbers.size() >= 120) continue;
        if (!numbers.empty()) numbers += L',';
        numbers += std::to_wstring(i);
    }
    // Offset low, offset high, full-scale low, full-scale high.
    MeasuredDiodeChannel channels[4];
    // Each statistic appears twice because it holds both energies; the parity of the index tells
    // them apart in the loop below.
    const Statistics<unsigned short>* stats[4] = {offsets_.get(), offsets_.get(), fullScale_.get(),
                                                  fullScale_.get()};
    for (int c = 0; c < 4; ++c) {
        const bool high = (c % 2) == 1;
        if (high && !dual_) continue;  // single energy: every diode is low
        std::vector<double> means;
        MeasuredDiodeChannel& ch = channels[c];
        // Bad diodes are left out of all figures. Minimum and maximum describe the noise of single
        // diodes over time, whereas mean and deviation below describe how the diodes' averages lie
        // among each other.
        bool first = true;
        for (int i = usableFirst_; i < usableEnd_; ++i) {
            if (dual_ && ((i % 2) == 1) != high) continue;
            if (bad && bad[i]) continue;
            means.push_back(stats[c]->Mean(i));
            const double noise = stats[c]->StdDev(i);
            if (first || noise < ch.minimum) {
                ch.minimum = noise;
                ch.minimumIndex = i;
            }
            if (first || noise > ch.maximum) {
                ch.maximum = noise;
                ch.maximumIndex = i;
            }
            first = false;
        }
        if (means.empty()) continue;  // no good diode: zeros
        double sum = 0.0;
        for (double m : means) sum += m;
        ch.mean = sum / double(means.size());
        double sq = 0.0;
        for (double m : means) sq += (m - ch.mean) * (m - ch.mean);
        // Divides by the number of diodes and not by one less, as SampleDeviation does, so the two
        // figures differ slightly for the same values.
        ch.deviation = std::sqrt(sq / double(means.size()));
    }
    SendMachineMeasuredDiodes(valid, numbers.c_str(), channels);
}

// --- material tables -----------------------------------------------------------------------

bool LineAcquisition::GetAcrylValues() {
    return MeasureMaterialTable(L"Acryl.lut", "ERROR: ScopeWnd: Could not open acryl.lut file!",
                                "ERROR: ScopeWnd: Could not save acryl mat table!");
}

bool LineAcquisition::GetFEValues() {
    return MeasureMaterialTable(L"Fe.lut", "ERROR: ScopeWnd: Could not open Fe.lut file!",
                                "ERROR: ScopeWnd: Could not save fe mat table!");
}

// Builds a 4096-entry table from the material in the beam: low-energy values are sorted into bins
// with their counts and the sums of the matching high-energy values, the library picks support
// points from these and fits the table, which is saved in the configuration folder and loaded
// again. The values come from ReadLines, so current normalization and compensation apply.
bool LineAcquisition::MeasureMaterialTable(const wchar_t* file, const char* openError,
                                           const char* writeError) {
    if (pixels_ == 0) return false;
    // Without the library no table can be made: nothing to measure for.
    DK01* dk01 = DK01::Instance();
    if (!dk01 || !dk01->IsLoaded()) {
        TraceText("ERROR: LineAcquisition: No material library loaded, no material table "
                  "written!");
        return false;
    }
    constexpr int kBins = 4096;
    constexpr int kReads = 1000;
    // The output is inverted again whatever way the measurement ends.
    materialMeasuring_ = true;
    struct Restore {
        std::atomic<bool>& flag;
        ~Restore() { flag = false; }
    } restore{materialMeasuring_};

    const int perLine = dual_ ? pixels_ / 2 : pixels_;
    std::vector<int32_t> counts(kBins, 0);
    std::vector<double> sums(kBins, 0.0);
    std::vector<uint16_t> low(static_cast<size_t>(perLine) * kLinesPerBlock);
    std::vector<uint16_t> high(dual_ ? low.size() : 0);
    std::vector<uint32_t> words(kLinesPerBlock);
    // Started here and not by ReadLines, which would otherwise set the trigger mode as well.
    if (board_->StartAcquisition() != 0) return false;
    for (int reads = 0; reads < kReads;) {
        uint64_t count = kLinesPerBlock;
        if (!ReadLines(low.data(), dual_ ? high.data() : nullptr, count, words.data())) {
            board_->StopAcquisition();
            return false;
        }
        if (count > 0) {
            // Only blocks that contain lines count, so a pause of the board lengthens the
            // measurement but does not thin out the sample. There is no time limit; a stop request
            // or a failed read ends it early.
            ++reads;
            // Only the block's first line: 1000 reads sample 1000 lines.
            for (int k = 0; k < perLine; ++k) {
                // Sixteen neighbouring values share a bin, and the largest value, 65535, falls
                // into bin 4095, the last one.
                const int bin = low[static_cast<size_t>(k)] / 16;
                ++counts[static_cast<size_t>(bin)];
                sums[static_cast<size_t>(bin)] += dual_ ? high[static_cast<size_t>(k)] : 0.0;
            }
        }
        if (stop_) {
            board_->StopAcquisition();
            return false;
        }
    }
    board_->StopAcquisition();

    dk01::SupportPoints points;
    dk01->FindSupportPoints(counts.data(), sums.data(), points, 50);
    std::vector<double> table(kBins, 0.0);
    dk01->FitMatTable(points, table.data());

    std::wstring folder = config_->GetConfigFolder();
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    plat::SafeFileWriter writer;
    if (!writer.Open(folder + file)) {
        TraceText(openError);
        return false;
    }
    // The file counts as saved only if all 4096 values were written and the commit succeeded. In
    // every other case the writer is told to abort and the library keeps the tables it has.
    if (std::fwrite(table.data(), sizeof(double), table.size(), writer.File()) != table.size() ||
        !writer.Commit()) {
        writer.Abort();
        TraceText(writeError);
        return false;
    }
    dk01->LoadMatTables(folder);
    return true;
}

namespace {

// Folder of the running program in the system's form, with its backslash.
std::wstring ProgramFolderW() {
    std::wstring folder = plat::Utf8ToWide(plat::ProgramFolder());
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    if (!folder.empty() && folder.back() != L'\\') folder.push_back(L'\\');
    return folder;
}

// Handed to the event sink by DetectorCompensationLearn together with `this`, which arrives here
// as the untyped pointer.
void StopLearningMessage(void* acquisition) {
    if (acquisition) static_cast<LineAcquisition*>(acquisition)->RequestStop();
}

}  // namespace

// Learns the compensation table in three steps: the library prepares and names the value ranges it
// can use, lines are then read until enough positions have samples inside those ranges, and the
// library computes the table from the statistics. Cancelling, a failed read or a failed first step
// returns false.
bool LineAcquisition::DetectorCompensationLearn() {
    // The library's tables change from here on: the blocks after the learning take them anew.
    struct Retake {
        std::atomic<bool>& taken;
        ~Retake() { taken = false; }
    } retake{coefficientsTaken_};
    // Cleared now for the blocks read during the learning, and once more by `retake` on every way
    // out for the blocks after it.
    coefficientsTaken_ = false;
    DK01* dk01 = DK01::Instance();
    if (!compensationConfigured_ || !dk01 || !dk01->IsLoaded() || pixels_ == 0) return false;
    const std::wstring program = ProgramFolderW();
    const std::wstring table = program + config_->GetCompensationTableName();
    std::wstring stabilisation = program;
    switch (config_->GetGeneratorType()) {
    case 0: stabilisation += L"stab-Vellix7-140keV.lut"; break;
    case 1: stabilisation += L"stab-Vellix9-140keV.lut"; break;
    case 3: stabilisation += L"stab-Vellix10-160keV.lut"; break;
    // Other generator types have no file of their own, so just the program folder is passed on.
    default: break;
    }
    const bool geo = config_->IsGeoCorrect();
    uint16_t loMin = 0, loMax = 0, hiMin = 0, hiMax = 0;
    const uint8_t stopFlag = 0;
    if (!dk01->PrepareCompensationLearning(&stopFlag, dual_, table.c_str(), stabilisation.c_str(),
                                           geo, &loMin, &loMax, &hiMin, &hiMax)) {
        TraceText("ERROR: DetCompLearn (1) returned false!");
        return false;
    }
    if (stop_) {
        TraceText("ERROR: DetCompLearn (2) returned false!");
        return false;
    }
    const std::wstring log = GetIniManager()->NormalizePath(L"log\\DetectorComp.log");

    const int perLine = dual_ ? pixels_ / 2 : pixels_;
    std::vector<uint16_t> low, high;
    std::vector<uint32_t> words;
    try {
        low.resize(static_cast<size_t>(perLine) * kLinesPerBlock);
        high.resize(dual_ ? low.size() : 0);
        words.resize(kLinesPerBlock);
    } catch (const std::bad_alloc&) {
        TraceText("ERROR: Detector Compensation: Out of memory!");
        RaiseEventWith(13, EVENT_FLAGS_RAISE);
        return false;
    }
    // The positions to fill: the usable range (pairs in dual energy) without the ignore
    // zones; the statistics hold 2048 positions, so only those count.
    constexpr int kPositions = 2048;
    const int step = dual_ ? 2 : 1;
    // From here on positions are counted, which in dual energy are pairs: usable values 12 to 2012
    // become positions 6 to 1006.
    const int first = usableFirst_ / step;
    const int end = usableEnd_ / step;
    int target = end - first;
    const int* starts = config_->GetIgnoreZoneStarts();
    const int* ends = config_->GetIgnoreZoneEnds();
    for (int z = 0; z < config_->GetIgnoreZoneCount(); ++z) target -= ends[z] - starts[z] + 1;
    // Positions from 2048 on never receive samples. If they were part of the target it could not
    // be reached and the passes would go on; with `first` at 10 the target is at most 2038.
    target = std::min(target, kPositions - first);

    dk01::ChannelStatistics lowStats(kPositions, 0, 65535);
    dk01::ChannelStatistics highStats(kPositions, 0, 65535);
    // With a calibration shutter the body is put in by the shutter; else the operator holds
    // it in while the message shows, and may cancel.
    const bool prompt = !calibShutterPresent_;
    auto endMessage = [&] {
        if (prompt) ClearEvent(151);
    };
    auto cancel = [&] {
        board_->StopAcquisition();
        TraceText(dual_ ? "Detector Compensation canceled!" : "Detector Compensation Canceled!");
        endMessage();
        return false;
    };
    if (board_->StartAcquisition() != 0) return false;
    int done = 0;
    for (int pass = 0;; ++pass) {
        // Only dual energy has a limit on the number of passes. Single energy continues until the
        // target is reached, a read fails or a stop is requested.
        if (dual_ && pass >= 360) {
            board_->StopAcquisition();
            endMessage();
            TraceText("ERROR: DetectorCompensation: Timeout waiting for alu values in range!");
            return false;
        }
        // The message is sent again before each pass to show progress: 51 filled positions of 204
        // are 25 per cent. The test keeps a target of 0 out of the division.
        if (prompt && EventSink)
            EventSink(151, 0x22, &StopLearningMessage, nullptr, nullptr,
                      target > 0 ? int(double(done) / target * 100.0) : 0, this);
        for (int r = 0; r < 1000; ++r) {
            uint64_t count = kLinesPerBlock;
            if (!ReadLines(low.data(), dual_ ? high.data() : nullptr, count, words.data()))
                return cancel();
            // An empty read still uses up one of the 1000 turns, so a pass also ends when no lines
            // come, and the stop request is looked at then.
            if (count == 0) continue;
            for (int k = first; k < end && k < kPositions; ++k) {
                const uint16_t lo = low[static_cast<size_t>(k)];
                // The limits themselves are excluded. In dual energy low and high are accepted
                // independently, so one value of a pair may count without the other.
                if (lo > loMin && lo < loMax) lowStats.Add(lo, k);
                if (dual_) {
                    const uint16_t hi = high[static_cast<size_t>(k)];
                    if (hi > hiMin && hi < hiMax) highStats.Add(hi, k);
                }
            }
        }
        if (stop_) return cancel();
        // Counted anew after each pass, as the statistics keep growing. A position is filled from
        // its 26th sample on, in dual energy with 26 of each energy.
        done = 0;
        for (int k = first; k < end && k < kPositions; ++k)
            if (lowStats.Count(k) > 25 && (!dual_ || highStats.Count(k) > 25)) ++done;
        if (done >= target) break;
    }
    board_->StopAcquisition();
    endMessage();
    const std::wstring name = config_->GetCompensationTableName();
    if (dual_) {
        // The library's table is the learning's result: a failed finish is a failed learning.
        if (!dk01->FinishCompensationLearningDual(log, name.c_str(), geo, lowStats, highStats)) {
            TraceText("WARNING: DetCompLearn (3) returned false!");
            return false;
        }
        return true;
    }
    compensationActive_ = dk01->FinishCompensationLearningSingle(log, name.c_str(), geo, lowStats);
    return true;
}

// --- automatic gain -------------------------------------------------------------------------

bool LineAcquisition::CalcPirelle4AutoGain(int mode) {
    // Measures every pixel at each of eight gain levels and then assigns one level per pixel. Mode
    // 3 takes the level with the best ratio of mean to noise; the other modes look for levels at
    // which the pixels agree best with a reference pixel. A negative mode is derived from the
    // configured gain.
    if (pixels_ == 0) return false;
    constexpr int kLevels = 8;
    constexpr uint64_t kLines = 1000;
    board_->StopAcquisition();
    // A configured gain of 12, for instance, gives mode 3.
    if (mode < 0) mode = config_->GetLSGain() - 9;
    bool wasOn = false;
    if (generator_) {
        generator_->IsXRayOn(wasOn);
        generator_->SetXRays(true);
    }
    // A failed search leaves the boards on the levels the configuration keeps.
    auto fail = [this] {
        board_->SetGain(config_, nullptr);
        return false;
    };
    const size_t p = static_cast<size_t>(pixels_);
    std::vector<std::vector<double>> samples(kLevels, std::vector<double>(p, 0.0));
    std::vector<int> levels(p, 0);
    const uint64_t stride = static_cast<uint64_t>(lineBytes_) + 4;
    for (int g = 0; g < kLevels; ++g) {
        TraceFormat("CalcPirelle4AutoGain: getting samples for gain %d", g);
        // All pixels are set to the same level and the statistics emptied before the board starts,
        // so no sample of the previous level is mixed in.
        std::fill(levels.begin(), levels.end(), g);
        board_->SetGain(config_, levels.data());
        fullScale_->Reset();
        if (board_->StartAcquisition() != 0) return fail();
        uint64_t read = 0;
        while (read < kLines) {
            uint64_t bytes = static_cast<uint64_t>(linesPerBlock_) * stride;
            if (board_->ReadLineBlock(BlockData(), bytes) != 0) {
                TraceText("GetOffsetValues: ReadBlockDMA failed!");
                RaiseEventWith(31, EVENT_FLAGS_RAISE);
                board_->StopAcquisition();
                return fail();
            }
            const uint64_t n = bytes / stride;
            if (n == 0) {
                plat::Sleep(10);
                continue;
            }
            for (uint64_t l = 0; l < n; ++l) {
                const uint16_t* raw = BlockData() + l * p;
                for (int i = 0; i < pixels_; ++i) fullScale_->Add(raw[i], i);
            }
            read += n;
        }
        board_->StopAcquisition();
        for (int i = 0; i < pixels_; ++i) {
            const double mean = fullScale_->Mean(i);
            double& s = samples[size_t(g)][size_t(i)];
            // A mean near the top of the range is unusable, as the pixel may be cut off there.
            // Mode 3 marks it with 0, which loses against any real ratio, the other modes with -1,
            // which no mean can be. A mean of 20000 with a deviation of 40 counts as 500 in mode
            // 3.
            if (mode == 3) {
                const double sd = fullScale_->StdDev(i);
                s = fullScale_->Count(i) < 2 || sd == 0.0 || mean >= 50000.0 ? 0.0 : mean / sd;
            } else {
                s = mean > 50000.0 ? -1.0 : mean;
            }
        }
    }
    if (mode == 3) {
        for (int i = 0; i < pixels_; ++i) {
            // The comparison is strict, so equal ratios keep the lower level, and a pixel that has
            // 0 at every level gets level 0.
            int best = 0;
            for (int g = 1; g < kLevels; ++g)
                if (samples[size_t(g)][size_t(i)] > samples[size_t(best)][size_t(i)]) best = g;
            config_->SetPixelGain(i, best);
        }
    } else {
        // One run over the positions of a step (dual energy: low values, then high values).
        auto run = [&](int first, int step) {
            // The reference is the pixel with the largest usable mean at level 0. Marked pixels
            // have -1 and fail the test for a positive value.
            int t = -1;
            for (int i = first; i < pixels_; i += step)
                if (samples[0][size_t(i)] > 0.0 &&
                    (t < 0 || samples[0][size_t(i)] > samples[0][size_t(t)]))
                    t = i;
            if (t < 0) {
                TraceText("ERROR: CalcPirelle4AutoGain: No pixel gives a positive value at gain "
                          "0!");
                return false;
            }
            constexpr int kRows = 7;  // level 7 is measured, never assigned
            std::vector<std::vector<int>> row(kRows, std::vector<int>(p, 0));
            double goodness[kRows] = {};
            for (int k = 0; k < kRows; ++k) {
                // For each level k the reference pixel's value is the goal, and every other pixel
                // takes the level whose value comes nearest. With a goal of 12000 and values 9000,
                // 11500 and 14000 at levels 0 to 2 a pixel takes level 1 and adds 500 to the row's
                // sum of distances.
                const double v = samples[size_t(k)][size_t(t)];
                // Where the reference itself is over the limit there is no goal; the row keeps a
                // sum of 0, which the choice below does not accept as the smallest. Row 0 is never
                // skipped, because the reference has a positive value there.
                if (v == -1.0) continue;
                row[size_t(k)][size_t(t)] = k;
                for (int i = first; i < pixels_; i += step) {
                    if (i == t) continue;
                    int m = 0;
                    for (int c = 1; c < kRows; ++c)
                        if (std::fabs(samples[size_t(c)][size_t(i)] - v) <
                            std::fabs(samples[size_t(m)][size_t(i)] - v))
                            m = c;
                    row[size_t(k)][size_t(i)] = m;
                    goodness[k] += std::fabs(samples[size_t(m)][size_t(i)] - v);
                }
            }
            TraceFormat("CalcPirelle4AutoGain: Goodnesses %.2f %.2f %.2f %.2f %.2f %.2f %.2f",
                        goodness[0], goodness[1], goodness[2], goodness[3], goodness[4],
                        goodness[5], goodness[6]);
            int smallest = 0, largest = 0;
            for (int k = 1; k < kRows; ++k) {
                if (goodness[k] > 0.0 && goodness[k] < goodness[smallest]) smallest = k;
                if (goodness[k] > goodness[largest]) largest = k;
            }
            // Mode 0 takes the row with the smallest sum of distances, mode 2 the one with the
            // largest and the other modes the row midway between the two: smallest 2 and largest 5
            // give (2 + 5) / 2 = 3.
            const int best = mode == 0 ? smallest : mode == 2 ? largest : (smallest + largest) / 2;
            TraceFormat("CalcPirelle4AutoGain: BestRow %d", best);
            for (int i = first; i < pixels_; i += step)
                config_->SetPixelGain(i, row[size_t(best)][size_t(i)]);
            return true;
        };
        // In dual energy the even and the odd values each have a reference and a best row of their
        // own. The second run is left out if the first one fails.
        const bool ok = dual_ ? run(0, 2) && run(1, 2) : run(0, 1);
        if (!ok) return fail();
    }
    TraceText("CalcAutoGain successful!");
    config_->CommitSensorGainFile();
    // The null pointer makes the board take the levels from the configuration, so this must follow
    // the assignments above; until then it still has the last uniform test level.
    board_->SetGain(config_, nullptr);
    // The radiation is switched off only if it was off before the search.
    if (generator_ && !wasOn) generator_->SetXRays(false);
    return true;
}

// --- gains and line-interface commands -------------------------------------------------------------

void LineAcquisition::SetGains(int* gains) {
    // The gains are set with the board stopped, and it is started again only if it was running
    // before.
    const bool running = board_->IsAcquisitionRunning();
    if (running) board_->StopAcquisition();
    board_->SetGain(config_, gains);
    if (running) board_->StartAcquisition();
}

void LineAcquisition::ExecLifCommand(int command, int a, int b) {
    // Command 11 turns automatic normalization to what the configuration says and passes that
    // state on in place of the caller's `a`. Any other command switches it off until command 11 or
    // Initialize sets it again.
    if (command == 11) {
        autoNormalize_ = config_->IsAutoNormalize();
        a = autoNormalize_ ? 1 : 0;
    } else {
        autoNormalize_ = false;
    }
    board_->ExecLifCommand(command, a, b);
}

// --- Normalize.ini -------------------------------------------------------------------------------------

std::wstring LineAcquisition::NormalizeIniPath() const {
    return config_->GetConfigFolder() + L"Normalize.ini";
}

// Written through a temporary file: a crash while writing keeps the previous file whole.
bool LineAcquisition::WriteNormalizeIni(int row) {
    // Offsets and scales come from `row`, dark and bright means from the statistics, so this has
    // to run before CalcNormalizationParameter empties them. Pixel numbers in the file start at 1:
    // pixel 0 with offset 3276 is written as "Offset1=3276.000000".
    plat::SafeFileWriter writer;
    if (!writer.Open(NormalizeIniPath())) return false;
    FILE* f = writer.File();
    auto line = [f](const char* key, int n, double v) {
        std::fprintf(f, "%s%d=%f\r\n", key, n, v);
    };
    std::fputs("[Normalize]\r\n", f);
    for (int i = 0; i < pixels_; ++i) line("Offset", i + 1, offset_[row][static_cast<size_t>(i)]);
    for (int i = 0; i < pixels_; ++i) line("Scale", i + 1, scale_[row][static_cast<size_t>(i)]);
    std::fputs("\r\n[DarkField]\r\n", f);
    for (int i = 0; i < pixels_; ++i) line("Dark", i + 1, offsets_->Mean(i));
    std::fputs("\r\n[BrightField]\r\n", f);
    for (int i = 0; i < pixels_; ++i) line("Bright", i + 1, fullScale_->Mean(i));
    // After a write error the function leaves without committing, so the incomplete text is not
    // put in place of the old file.
    if (std::ferror(f)) return false;
    return writer.Commit();
}

namespace {

// The file holds decimal numbers only ("%f"). strtod would also take nan, inf and hex, and a
// scale of nan makes its pixel read 0 for good: such a value counts as missing.
bool ParseDecimal(const char* text, double& value) {
    char* end = nullptr;
    value = std::strtod(text, &end);
    // Refuses text without a number at its start as well as nan, inf and values too large for a
    // double.
    if (end == text || !std::isfinite(value)) return false;
    // Hexadecimal numbers are finite and pass the test above; here the 'x' gives them away. Only
    // the part strtod has read is examined, so the line end behind the number, or any other text
    // there, does not matter.
    for (const char* c = text; c < end; ++c)
        if (!std::strchr(" \t0123456789+-.eE", *c)) return false;
    return true;
}

// The pixel number that ends a key such as "Scale12" (0 when there is none, also for digits
// past int, which name no pixel).
int KeyPixel(const std::string& key) {
    size_t i = key.size();
    while (i > 0 && key[i - 1] >= '0' && key[i - 1] <= '9') --i;
    int pixel = 0;
    const char* last = key.data() + key.size();
    const auto [end, error] = std::from_chars(key.data() + i, last, pixel);
    return error == std::errc() && end == last ? pixel : 0;
}

// Whether `key` is one the reader looks up: "Offset", "Scale", "Dark" or "Bright" followed by
// a pixel number 1 .. pixels as the writer forms it. Only these are kept, so that the memory
// the file takes stays within four values a pixel whatever the file holds.
bool IsPixelKey(const char* key, int pixels) {
    for (const char* prefix : {"Offset", "Scale", "Dark", "Bright"}) {
        const size_t n = std::strlen(prefix);
        if (std::strncmp(key, prefix, n) != 0) continue;
        const char* digits = key + n;
        const char* last = digits + std::strlen(digits);
        // A leading zero is refused because the values are looked up by the text of their key:
        // "Scale007" would never be found under "Scale7". This also excludes pixel 0.
        if (digits == last || *digits == '0') return false;
        int pixel = 0;
        const auto [end, error] = std::from_chars(digits, last, pixel);
        return error == std::errc() && end == last && pixel >= 1 && pixel <= pixels;
    }
    return false;
}

}  // namespace

void LineAcquisition::ReadNormalizeIni() {
    FILE* f = plat::OpenFile(NormalizeIniPath(), "rb");
    // Without the file the rows stay at scale 1 and offset 0, `normalized_` stays false and the
    // windows stay empty, so automatic normalization does nothing until a full run has succeeded.
    if (!f) return;
    std::map<std::string, double> values;
    std::set<std::string> invalid;
    std::string firstInvalid, firstInvalidText, firstSkipped;
    int64_t invalidOthers = 0, skipped = 0;  // lines of keys that name no pixel
    bool anyInvalid = false;
    char text[1024];
    while (std::fgets(text, sizeof text, f)) {
        // The section names are not evaluated. Their lines contain no '=' and are passed over; the
        // four key names differ between the sections, so they suffice to tell the values apart.
        char* eq = std::strchr(text, '=');
        if (!eq) continue;
        *eq = '\0';
        double v = 0.0;
        const bool decimal = ParseDecimal(eq + 1, v);
        if (!decimal && !anyInvalid) {
            anyInvalid = true;
            firstInvalid = text;
            firstInvalidText.assign(eq + 1, std::strcspn(eq + 1, "\r\n"));
        }
        if (!IsPixelKey(text, pixels_)) {
            // Keys that name no pixel are counted and the first is remembered for the message, but
            // they are not stored.
            if (skipped++ == 0) firstSkipped = text;
            if (!decimal) ++invalidOthers;
            continue;
        }
        if (decimal) {
            // A valid value also takes back an earlier invalid one for the same key, so a key is
            // in `values` or in `invalid`, never in both.
            values[text] = v;
            invalid.erase(text);
            continue;
        }
        // A later duplicate wins, also over a valid value before it.
        values.erase(text);
        invalid.insert(text);
    }
    std::fclose(f);
    const long long invalidCount =
            static_cast<long long>(invalid.size()) + static_cast<long long>(invalidOthers);
    if (invalidCount > 0)
        TraceFormat("WARNING: LineAcquisition: %s=%s (pixel %d) in %S is no decimal number, read "
                    "as missing (%lld such value(s) in the file)!",
                    firstInvalid.c_str(), firstInvalidText.c_str(), KeyPixel(firstInvalid),
                    NormalizeIniPath().c_str(), invalidCount);
    if (skipped > 0)
        TraceFormat("WARNING: LineAcquisition: %lld key(s) in %S name no pixel 1 to %d of Offset, "
                    "Scale, Dark or Bright (the first '%.64s'), not kept!",
                    static_cast<long long>(skipped), NormalizeIniPath().c_str(), pixels_,
                    firstSkipped.c_str());
    // `found` tells whether the key just looked up exists; a missing one reads as 0.
    auto get = [&values](const char* key, int n, bool& found) {
        const auto it = values.find(key + std::to_string(n));
        found = it != values.end();
        return found ? it->second : 0.0;
    };
    int missingScale = 0;
    bool anyDark = false;
    for (int n = 1; n <= pixels_; ++n) {
        const size_t i = static_cast<size_t>(n - 1);
        bool found = false;
        const double offset = get("Offset", n, found);
        const double scale = get("Scale", n, found);
        // `found` now belongs to the Scale key, so the order of the two lookups matters. A pixel
        // with a scale but no offset gets offset 0.
        if (found) {
            offset_[0][i] = offset;
            scale_[0][i] = scale;
        } else {
            // A pixel without its scale reads as without the file, not as full absorption.
            offset_[0][i] = 0.0;
            scale_[0][i] = 1.0;
            // A scale that was present but unreadable is already part of the first warning and is
            // not reported twice.
            if (!invalid.count("Scale" + std::to_string(n))) ++missingScale;
        }
        dark_[i] = get("Dark", n, found);
        anyDark = anyDark || found;
        bright_[i] = get("Bright", n, found);
    }
    if (missingScale > 0)
        TraceFormat("WARNING: LineAcquisition: %d pixel(s) without Scale key in %S, left "
                    "unnormalized!",
                    missingScale, NormalizeIniPath().c_str());
    // Automatic normalization needs the dark values, not the scales: a file without a single Dark
    // key still supplies coefficients, but they are not renewed until a full normalization has
    // run.
    normalized_ = anyDark;
    // Has to come last, as the windows follow from the bright values just read.
    RecomputeWindows();
}
