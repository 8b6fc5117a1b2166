/*
 * Scans and measures rows of 16-bit pixels, where 0 is background, and rows of 32-bit column
 * values. The public functions at the end pick a 512-bit, 256-bit or scalar path by processor
 * features, and the paths share the same rules for which pixels count. Vector loops handle whole
 * blocks; what is left goes to a masked step or to the scalar tail functions, which also serve as
 * the plain fallback. Porosity takes two passes: NeighbourWeights fills weight rows, and
 * NeighbourSums then adds them up at object pixels for MeasureRun to total.
 */
#include "tessaro/nodes/analysis/RunScan.h"


#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"

namespace runscan {
namespace {

// GCC's headers leave the unused half of a widening or extracting step undefined and then
// warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

// ---- 512 bits ----

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
Find16Avx512(const uint16_t* row, int32_t x, int32_t end, bool zero) {
    const simd::V512i z = simd::Zero512();
    for (; x + 32 <= end; x += 32) {
        const simd::V512i v = simd::Load512(row + x);
        // One mask bit stands for one pixel, lowest bit first, so counting trailing zeros finds
        // the leftmost hit: a mask of 0b1000 gives x + 3.
        uint32_t hits = zero ? simd::EqualMask16(v, z) : simd::NotEqualMask16(v, z);
        if (hits) return x + __builtin_ctz(hits);
    }
    if (x < end) {
        // Here 1 to 31 pixels are left, so the shift stays below 32. Five pixels give the mask
        // 0x1f, and lanes past the end cannot report a hit.
        const simd::Mask32 part = (uint32_t(1) << (end - x)) - 1;
        const simd::V512i v = simd::LoadLanes16(part, row + x);
        uint32_t hits = zero ? simd::EqualMask16(part, v, z) : simd::NotEqualMask16(part, v, z);
        if (hits) return x + __builtin_ctz(hits);
    }
    return end;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
OtherAvx512(const int32_t* map, int32_t c, int32_t end, int32_t value) {
    const simd::V512i p = simd::Fill32x16(value);
    for (; c + 16 <= end; c += 16) {
        const uint32_t hits = simd::NotEqualMask32(simd::Load512(map + c), p);
        if (hits) return c + __builtin_ctz(hits);
    }
    if (c < end) {
        // The same tail mask for 32-bit lanes: 1 to 15 entries are left, and three of them give
        // 0x7.
        const simd::Mask16 part = simd::Mask16((1u << (end - c)) - 1);
        const uint32_t hits = simd::NotEqualMask32(part, simd::LoadLanes32(part, map + c), p);
        if (hits) return c + __builtin_ctz(hits);
    }
    return end;
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) int32_t
CarryAvx512(int32_t* cur, const int32_t* prev, int32_t* countdown, int32_t n, int32_t keep) {
    const simd::V512i zero = simd::Zero512(), one = simd::Fill32x16(1);
    const simd::V512i k = simd::Fill32x16(keep);
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const simd::V512i u = simd::Load512(cur + c);
        const simd::V512i p = simd::Load512(prev + c);
        const simd::V512i d = simd::Load512(countdown + c);
        // A column with its own value (0 or more) is met. A column is carried only if it is not
        // met, the previous row has a value there and its countdown is still above 0.
        const simd::Mask16 met = simd::GreaterEqualMaskI32(u, zero);
        const simd::Mask16 carried = simd::GreaterMaskI32(
                simd::Mask16(~met & simd::GreaterEqualMaskI32(p, zero)), d, zero);
        // Carried columns use up one step and met columns start again at keep; the others hold
        // their countdown. No column is in both masks, so the two updates cannot disturb each
        // other.
        simd::V512i nd = simd::MaskedSubI32(d, carried, d, one);
        nd = simd::MaskedMove32(nd, met, k);
        simd::Store(countdown + c, nd);
        simd::Store(cur + c, simd::MaskedMove32(u, carried, p));
    }
    // The first column not handled yet; CarryColumns finishes from there.
    return c;
}

// The scalar measure of pixels [c, n), after a vector loop or alone.
void MeasureTail(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
                 uint16_t id, int32_t c, int32_t n, RunStats& st) {
    for (; c < n; ++c) {
        const uint32_t v = row[c];
        // Background pixels change nothing, not even their label, high value or pore sum.
        if (!v) continue;
        ++st.count;
        st.sum += v;
        // Widened before multiplying: one square of 65535 is 4294836225, so a second one would
        // already pass 32 bits.
        st.squares += uint64_t(v) * v;
        st.min = v < uint32_t(st.min) ? int32_t(v) : st.min;
        st.max = v > uint32_t(st.max) ? int32_t(v) : st.max;
        if (high) {
            const int32_t h = high[c];
            st.highSum += uint32_t(h);
            st.highMin = h < st.highMin ? h : st.highMin;
            st.highMax = h > st.highMax ? h : st.highMax;
        }
        if (sums) st.pores += sums[c];
        if (label) label[c] = id;
    }
}

// Indexed by the number of object neighbours, and equal to 12 divided by that number. A background
// pixel thus hands out 12 in total: with three object neighbours it weighs 4 and adds 4 to each of
// them. Twelve divides evenly by 1, 2, 3 and 4, which keeps this exact in integers.
constexpr uint16_t kNeighbourWeight[5] = {0, 12, 6, 4, 3};

// The scalar porosity steps of pixels [c, e) of a row of n, after a vector loop or alone.
void WeightsTail(const uint16_t* up, const uint16_t* row, const uint16_t* down, uint16_t* w,
                 int32_t c, int32_t e, int32_t n) {
    for (; c < e; ++c) {
        // Weights at object pixels are left as they were. SumsTail adds neighbours without
        // checking the row, so those entries must already be 0 in w.
        if (row[c]) continue;
        int k = 0;
        if (c > 0 && row[c - 1]) ++k;
        // Bounded by the row width n and not by e, so the last pixel of a partial range still sees
        // its right neighbour.
        if (c + 1 < n && row[c + 1]) ++k;
        if (up && up[c]) ++k;
        if (down && down[c]) ++k;
        w[c] = kNeighbourWeight[k];
    }
}

void SumsTail(const uint16_t* row, const uint16_t* wUp, const uint16_t* w, const uint16_t* wDown,
              uint16_t* sums, int32_t c, int32_t e, int32_t n) {
    for (; c < e; ++c) {
        // Only object pixels receive a sum; the entries at background pixels keep their old
        // content. Four neighbours of weight 12 make at most 48.
        if (!row[c]) continue;
        int s = 0;
        if (c > 0) s += w[c - 1];
        if (c + 1 < n) s += w[c + 1];
        if (wUp) s += wUp[c];
        if (wDown) s += wDown[c];
        sums[c] = static_cast<uint16_t>(s);
    }
}

// Lane totals of 16-bit pixels: each 32-bit lane takes at most 2 x 65535 a step, so a run
// of a whole row stays far from its limit.
__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::V512i
Widened512(simd::V512i v) {
    // Pixels i and i + 16 end up in the same lane, which is fine for totals only. At 131070 a step
    // a lane holds 32768 steps, or 1048576 pixels at full value.
    return simd::AddI32(simd::U16ToI32x16(simd::Low(v)), simd::U16ToI32x16(simd::Half<1>(v)));
}

__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::V512i
Squares512(simd::V512i v) {
    const simd::V512i lo = simd::U16ToI32x16(simd::Low(v));
    const simd::V512i hi = simd::U16ToI32x16(simd::Half<1>(v));
    // The multiply takes only the even 32-bit lanes and gives 64-bit products. The odd lanes are
    // shifted down and multiplied in a second round, so that every pixel is squared once.
    const simd::V512i even = simd::AddI64(simd::MulEvenU32(lo, lo), simd::MulEvenU32(hi, hi));
    const simd::V512i lo2 = simd::ShiftRightU64(lo, 32), hi2 = simd::ShiftRightU64(hi, 32);
    return simd::AddI64(even, simd::AddI64(simd::MulEvenU32(lo2, lo2), simd::MulEvenU32(hi2, hi2)));
}

__attribute__((target("avx512f,avx512bw,avx512vl"), always_inline)) inline simd::V512i
Load512(const uint16_t* p, bool whole, simd::Mask32 part) {
    return whole ? simd::Load512(p) : simd::LoadLanes16(part, p);
}

// The lanes are widened to 64 bits before they are added together, because sixteen nearly full
// 32-bit lanes would overflow a 32-bit total.
__attribute__((target("avx512f,avx512bw,avx512vl"))) uint64_t Total32Of512(simd::V512i t) {
    const simd::V512i wide =
            simd::AddI64(simd::U32ToU64x8(simd::Low(t)), simd::U32ToU64x8(simd::Half<1>(t)));
    return uint64_t(simd::SumI64(wide));
}

__attribute__((target("avx512f,avx512bw,avx512vl"))) void
MeasureAvx512(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
              uint16_t id, int32_t n, RunStats& st) {
    const simd::V512i zero = simd::Zero512(), ids = simd::Fill16x32(short(id));
    simd::V512i sum = zero, squares = zero, highSum = zero, pores = zero;
    // The minima start at 65535 in every lane and the maxima at 0, so the first object pixel
    // replaces them.
    simd::V512i mn = simd::Fill16x32(-1), mx = zero, hmn = mn, hmx = zero;
    uint64_t count = 0;
    for (int32_t c = 0; c < n; c += 32) {
        // Masked loads only for the last part: in full steps they cost more than the plain ones.
        const bool whole = n - c >= 32;
        // The full case is chosen apart because shifting a 32-bit one by 32 is undefined. For n =
        // 40 the second step has 8 pixels and the mask 0xff.
        const simd::Mask32 part = whole ? ~simd::Mask32(0) : (uint32_t(1) << (n - c)) - 1;
        const simd::V512i v = Load512(row + c, whole, part);
        const simd::Mask32 nz = simd::NotEqualMask16(part, v, zero);
        count += uint32_t(__builtin_popcount(nz));
        sum = simd::AddI32(sum, Widened512(v));
        squares = simd::AddI64(squares, Squares512(v));
        // Sums, squares and the maximum can take zero pixels unmasked, but the minimum would drop
        // to 0, so only the non-zero lanes take part.
        mn = simd::MaskedMinU16(mn, nz, mn, v);
        mx = simd::MaxU16(mx, v);
        if (high) {
            // The high row may hold values where row is 0, so they are cleared here before
            // summing; the pore sums below need the same.
            const simd::V512i h = simd::MaskedOrZero16(nz, Load512(high + c, whole, part));
            highSum = simd::AddI32(highSum, Widened512(h));
            hmn = simd::MaskedMinU16(hmn, nz, hmn, h);
            hmx = simd::MaxU16(hmx, h);
        }
        if (sums)
            pores = simd::AddI32(
                    pores, Widened512(simd::MaskedOrZero16(nz, Load512(sums + c, whole, part))));
        // Only object pixels are stored, so labels already set on background pixels survive.
        if (label) simd::StoreLanes16(label + c, nz, ids);
    }
    alignas(64) uint16_t lanes[4][32];
    simd::StoreAligned(lanes[0], mn);
    simd::StoreAligned(lanes[1], mx);
    simd::StoreAligned(lanes[2], hmn);
    simd::StoreAligned(lanes[3], hmx);
    // With no object pixel the lanes still hold their start values, so st is left untouched.
    if (!count) return;
    st.count += uint32_t(count);
    st.sum += Total32Of512(sum);
    st.squares += uint64_t(simd::SumI64(squares));
    for (int i = 0; i < 32; ++i) {
        st.min = lanes[0][i] < st.min ? lanes[0][i] : st.min;
        st.max = lanes[1][i] > st.max ? lanes[1][i] : st.max;
    }
    if (high) {
        st.highSum += Total32Of512(highSum);
        for (int i = 0; i < 32; ++i) {
            st.highMin = lanes[2][i] < st.highMin ? lanes[2][i] : st.highMin;
            st.highMax = lanes[3][i] > st.highMax ? lanes[3][i] : st.highMax;
        }
    }
    if (sums) st.pores += uint32_t(simd::SumI32(pores));
}

// ---- 256 bits ----

__attribute__((target("avx2,bmi"))) int32_t Find16Avx2(const uint16_t* row, int32_t x, int32_t end,
                                                       bool zero) {
    const simd::V256i z = simd::Zero256();
    for (; x + 16 <= end; x += 16) {
        const simd::V256i v = simd::Load256(row + x);
        // Two mask bits per pixel.
        uint32_t eq = uint32_t(simd::SignBits8(simd::Equal16(v, z)));
        const uint32_t hits = zero ? eq : ~eq;
        // If pixel 3 is the first hit, bits 6 and 7 are set; the lowest is 6, and half of it is 3.
        if (hits) return x + int32_t(__builtin_ctz(hits) / 2);
    }
    for (; x < end; ++x)
        if ((row[x] == 0) == zero) return x;
    return end;
}

__attribute__((target("avx2,bmi"))) int32_t OtherAvx2(const int32_t* map, int32_t c, int32_t end,
                                                      int32_t value) {
    const simd::V256i p = simd::Fill32x8(value);
    for (; c + 8 <= end; c += 8) {
        const simd::V256i v = simd::Load256(map + c);
        // Read as floats, the lanes give one sign bit each, so eight equal entries make 0xff.
        const uint32_t same = uint32_t(simd::SignBits(simd::AsF(simd::Equal32(v, p))));
        // The inverted mask also has its upper 24 bits set, but at least one of the low eight is
        // set here and the lowest wins.
        if (same != 0xffu) return c + __builtin_ctz(~same);
    }
    for (; c < end; ++c)
        if (map[c] != value) return c;
    return end;
}

__attribute__((target("avx2"))) int32_t CarryAvx2(int32_t* cur, const int32_t* prev,
                                                  int32_t* countdown, int32_t n, int32_t keep) {
    // AVX2 compares signed integers for greater only, so "greater than -1" stands in for "0 or
    // more".
    const simd::V256i minus = simd::Fill32x8(-1), zero = simd::Zero256();
    const simd::V256i k = simd::Fill32x8(keep);
    int32_t c = 0;
    for (; c + 8 <= n; c += 8) {
        auto* pu = reinterpret_cast<simd::V256i*>(cur + c);
        auto* pd = reinterpret_cast<simd::V256i*>(countdown + c);
        const simd::V256i u = simd::Load256(pu);
        const simd::V256i p = simd::Load256(prev + c);
        const simd::V256i d = simd::Load256(pd);
        const simd::V256i met = simd::GreaterI32(u, minus);
        // AndNot inverts its first operand, which leaves out the columns that have a value of
        // their own.
        const simd::V256i carried =
                simd::AndNot(met, simd::And(simd::GreaterI32(p, minus), simd::GreaterI32(d, zero)));
        // d - 1 where carried: adding the all-ones mask.
        simd::V256i nd = simd::AddI32(d, carried);
        nd = simd::BlendBytes(nd, k, met);
        simd::Store(pd, nd);
        simd::Store(pu, simd::BlendBytes(u, p, carried));
    }
    return c;
}

__attribute__((target("avx2"), always_inline)) inline simd::V256i Widened256(simd::V256i v) {
    return simd::AddI32(simd::U16ToI32x8(simd::Low(v)), simd::U16ToI32x8(simd::Half<1>(v)));
}

__attribute__((target("avx2"), always_inline)) inline simd::V256i Squares256(simd::V256i v) {
    const simd::V256i lo = simd::U16ToI32x8(simd::Low(v));
    const simd::V256i hi = simd::U16ToI32x8(simd::Half<1>(v));
    const simd::V256i even = simd::AddI64(simd::MulEvenU32(lo, lo), simd::MulEvenU32(hi, hi));
    const simd::V256i lo2 = simd::ShiftRightU64(lo, 32), hi2 = simd::ShiftRightU64(hi, 32);
    return simd::AddI64(even, simd::AddI64(simd::MulEvenU32(lo2, lo2), simd::MulEvenU32(hi2, hi2)));
}

template <class T, int N>
__attribute__((target("avx2"))) T LanesTotal(simd::V256i v) {
    alignas(32) T lanes[N];
    simd::StoreAligned(lanes, v);
    T total = 0;
    for (int i = 0; i < N; ++i) total += lanes[i];
    return total;
}

__attribute__((target("avx2,popcnt"))) void MeasureAvx2(const uint16_t* row, const uint16_t* high,
                                                        const uint16_t* sums, uint16_t* label,
                                                        uint16_t id, int32_t n, RunStats& st) {
    const simd::V256i zero = simd::Zero256(), ids = simd::Fill16x16(short(id));
    simd::V256i sum = zero, squares = zero, highSum = zero, pores = zero;
    simd::V256i mn = simd::Fill16x16(-1), mx = zero, hmn = mn, hmx = zero;
    uint64_t count = 0;
    int32_t c = 0;
    for (; c + 16 <= n; c += 16) {
        const simd::V256i v = simd::Load256(row + c);
        const simd::V256i z = simd::Equal16(v, zero);  // all ones where the pixel is 0
        // The byte mask has two bits per pixel, hence the halving: ten object pixels set twenty
        // bits.
        count += uint32_t(__builtin_popcount(~uint32_t(simd::SignBits8(z)))) / 2;
        sum = simd::AddI32(sum, Widened256(v));
        squares = simd::AddI64(squares, Squares256(v));
        // The compare mask turns background pixels into 65535, so they cannot become the minimum.
        mn = simd::MinU16(mn, simd::Or(v, z));
        mx = simd::MaxU16(mx, v);
        if (high) {
            const simd::V256i h = simd::AndNot(z, simd::Load256(high + c));
            highSum = simd::AddI32(highSum, Widened256(h));
            hmn = simd::MinU16(hmn, simd::Or(h, z));
            hmx = simd::MaxU16(hmx, h);
        }
        if (sums) pores = simd::AddI32(pores, Widened256(simd::AndNot(z, simd::Load256(sums + c))));
        if (label) {
            auto* at = reinterpret_cast<simd::V256i*>(label + c);
            // Without a masked 16-bit store in AVX2, the old labels are loaded and written back at
            // background pixels.
            simd::Store(at, simd::BlendBytes(ids, simd::Load256(at), z));
        }
    }
    // As in the 512-bit version, start values must not reach st when the blocks held no object
    // pixel.
    if (count) {
        alignas(32) uint16_t lanes[4][16];
        simd::StoreAligned(lanes[0], mn);
        simd::StoreAligned(lanes[1], mx);
        simd::StoreAligned(lanes[2], hmn);
        simd::StoreAligned(lanes[3], hmx);
        st.count += uint32_t(count);
        st.sum += LanesTotal<uint32_t, 8>(sum);
        st.squares += LanesTotal<uint64_t, 4>(squares);
        for (int i = 0; i < 16; ++i) {
            st.min = lanes[0][i] < st.min ? lanes[0][i] : st.min;
            st.max = lanes[1][i] > st.max ? lanes[1][i] : st.max;
        }
        if (high) {
            st.highSum += LanesTotal<uint32_t, 8>(highSum);
            for (int i = 0; i < 16; ++i) {
                st.highMin = lanes[2][i] < st.highMin ? lanes[2][i] : st.highMin;
                st.highMax = lanes[3][i] > st.highMax ? lanes[3][i] : st.highMax;
            }
        }
        if (sums) st.pores += LanesTotal<uint32_t, 8>(pores);
    }
    // Takes the last 0 to 15 pixels and adds to the same st, even if the blocks before were all
    // background.
    MeasureTail(row, high, sums, label, id, c, n, st);
}

__attribute__((target("avx2"), always_inline)) inline simd::V256i Load256(const uint16_t* p) {
    return simd::Load256(p);
}

// All ones where the pixel is not 0.
__attribute__((target("avx2"), always_inline)) inline simd::V256i NonZero256(const uint16_t* p) {
    return simd::Xor(simd::Equal16(Load256(p), simd::Zero256()), simd::Fill16x16(-1));
}

template <bool Count>
__attribute__((target("avx2"), always_inline)) inline simd::V256i Take256(const uint16_t* p) {
    // When counting, a non-zero pixel gives all ones, which is -1, so four neighbours add up to
    // between -4 and 0.
    return Count ? NonZero256(p) : Load256(p);
}

// The four neighbours of sixteen pixels at p, each taken as is or (Count) as one where it is
// not 0: left and right, and above and below where the lines are there. A missing line
// stands in with the row's pixels, masked off.
template <bool Count>
__attribute__((target("avx2"), always_inline)) inline simd::V256i
Neighbours256(const uint16_t* p, const uint16_t* up, const uint16_t* down, simd::V256i useUp,
              simd::V256i useDown) {
    // Reads one pixel to the left and one to the right of the block, so the caller must keep both
    // inside the row.
    simd::V256i t = simd::AddI16(Take256<Count>(p - 1), Take256<Count>(p + 1));
    t = simd::AddI16(t, simd::And(Take256<Count>(up), useUp));
    return simd::AddI16(t, simd::And(Take256<Count>(down), useDown));
}

// Pixels [1, n - 1) sixteen at a time; the returned end is where the scalar step goes on.
// `same` is the row the left and right neighbours come from, the stand-in for a missing
// line above or below.
template <bool Weights>
__attribute__((target("avx2"))) int32_t PorosityAvx2(const uint16_t* row, const uint16_t* same,
                                                     const uint16_t* up, const uint16_t* down,
                                                     uint16_t* out, int32_t n) {
    // Weights fills the weight row from pixels; otherwise the sums are built from weight rows. The
    // byte table below has to agree with kNeighbourWeight, because the scalar step fills the rest
    // of the same row.
    const simd::V256i zero = simd::Zero256();
    const simd::V256i useUp = up ? simd::Fill16x16(-1) : zero;
    const simd::V256i useDown = down ? simd::Fill16x16(-1) : zero;
    const uint16_t* u = up ? up : same;
    const uint16_t* d = down ? down : same;
    // Byte table of the weights by count; the high byte of each count is 0 and looks up 0.
    const simd::V256i table = simd::Lanes8x32(0, 12, 6, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                              12, 6, 4, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    int32_t c = 1;
    // The right neighbours reach index c + 16, which must be at most n - 1. For n = 18 one block
    // covers pixels 1 to 16 and 17 is left over; for n = 17 no block runs.
    for (; c + 17 <= n; c += 16) {
        const simd::V256i background = simd::Equal16(Load256(row + c), zero);
        auto* at = reinterpret_cast<simd::V256i*>(out + c);
        // The old output is blended back in at the pixels this pass does not own, as the scalar
        // steps do by skipping them.
        const simd::V256i old = simd::Load256(at);
        const simd::V256i t = Neighbours256<Weights>(same + c, u + c, d + c, useUp, useDown);
        // Weights: the count of non-zero neighbours (as minus ones) looked up, at background
        // pixels. Sums: the neighbours' weights added, at object pixels.
        simd::Store(at, Weights ? simd::BlendBytes(old,
                                                   simd::ShuffleBytes(table, simd::SubI16(zero, t)),
                                                   background)
                                : simd::BlendBytes(t, old, background));
    }
    // Still 1 if the row was too short for a block, so the scalar step then does all but the first
    // pixel.
    return c;
}

#pragma GCC diagnostic pop

}  // namespace

// Used in turn with NextZero this cuts a row into runs: in 0 0 5 7 0 it returns 2, and NextZero
// from there returns 4, so the run is [2, 4). If nothing is found the result is end.
int32_t NextNonZero(const uint16_t* row, int32_t x, int32_t end) {
    if (x >= end) return end;
    if (row[x]) return x;  // the common case inside a run costs no vector set-up
    if (HasAvx512()) return Find16Avx512(row, x, end, false);
    if (HasAvx2()) return Find16Avx2(row, x, end, false);
    for (; x < end; ++x)
        if (row[x]) return x;
    return end;
}

// The range check comes before the pixel is read, so x may equal end, as it does after a search
// that found nothing.
int32_t NextZero(const uint16_t* row, int32_t x, int32_t end) {
    if (x >= end) return end;
    if (!row[x]) return x;
    if (HasAvx512()) return Find16Avx512(row, x, end, true);
    if (HasAvx2()) return Find16Avx2(row, x, end, true);
    for (; x < end; ++x)
        if (!row[x]) return x;
    return end;
}

// Finds where a stretch of equal entries stops: in 3 3 3 8, starting at 0 with value 3, it returns
// 3.
int32_t NextOther(const int32_t* map, int32_t c, int32_t end, int32_t value) {
    if (c >= end) return end;
    if (map[c] != value) return c;
    if (HasAvx512()) return OtherAvx512(map, c, end, value);
    if (HasAvx2()) return OtherAvx2(map, c, end, value);
    for (; c < end; ++c)
        if (map[c] != value) return c;
    return end;
}

// Adds to stats without resetting it, so several runs can gather in one record whose start values
// the caller sets. All row pointers start at the run's first pixel; high, sums and label may each
// be null.
void MeasureRun(const uint16_t* row, const uint16_t* high, const uint16_t* sums, uint16_t* label,
                uint16_t id, int32_t n, RunStats& stats) {
    // A short run costs less one pixel at a time than the vectors' set-up and totals.
    if (n < 16)
        MeasureTail(row, high, sums, label, id, 0, n, stats);
    else if (HasAvx512())
        MeasureAvx512(row, high, sums, label, id, n, stats);
    else if (HasAvx2())
        MeasureAvx2(row, high, sums, label, id, n, stats);
    else
        MeasureTail(row, high, sums, label, id, 0, n, stats);
}

// Bridges gaps between rows for at most keep rows. With keep = 2 and 7 in the previous row, an
// empty column becomes 7 and its countdown drops to 1; if the filled row is passed as prev next
// time, it becomes 7 again with 0 left, and the third empty row stays empty.
void CarryColumns(int32_t* cur, const int32_t* prev, int32_t* countdown, int32_t n, int32_t keep) {
    int32_t c = 0;
    if (HasAvx512())
        c = CarryAvx512(cur, prev, countdown, n, keep);
    else if (HasAvx2())
        c = CarryAvx2(cur, prev, countdown, n, keep);
    for (; c < n; ++c) {
        if (cur[c] >= 0) {
            countdown[c] = keep;
        } else if (prev[c] >= 0 && countdown[c] > 0) {
            --countdown[c];
            cur[c] = prev[c];
        }
    }
}

// Null for up or down means that there is no such line, and it counts as background. For a lone
// row 0 5 0 the two background pixels get 12 each, and the entry at the 5 is not written.
void NeighbourWeights(const uint16_t* up, const uint16_t* row, const uint16_t* down, uint16_t* w,
                      int32_t n) {
    if (n <= 0) return;
    // The first pixel and the last ones (past the vectors) take the scalar step.
    WeightsTail(up, row, down, w, 0, 1, n);
    // The vectors cannot start at pixel 0, which has no left neighbour to load. Without AVX2 the
    // scalar step goes on from pixel 1.
    const int32_t c = HasAvx2() ? PorosityAvx2<true>(row, row, up, down, w, n) : 1;
    WeightsTail(up, row, down, w, c, n, n);
}

// Needs the finished weights of this row and of the rows above and below that exist. With the
// weights 12 0 12 of the lone row 0 5 0, the middle pixel gets 24.
void NeighbourSums(const uint16_t* row, const uint16_t* wUp, const uint16_t* w,
                   const uint16_t* wDown, uint16_t* sums, int32_t n) {
    if (n <= 0) return;
    SumsTail(row, wUp, w, wDown, sums, 0, 1, n);
    // Passes w as the row for the side neighbours, since weights are added here, while row still
    // tells object pixels from background.
    const int32_t c = HasAvx2() ? PorosityAvx2<false>(row, w, wUp, wDown, sums, n) : 1;
    SumsTail(row, wUp, w, wDown, sums, c, n, n);
}

}  // namespace runscan
