#include "tools/KQFViewer/analysis/RingPeaks.h"

#include <algorithm>

#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"

namespace kqfv {

namespace {

constexpr int kRing = RingPeakRows::kRadius;

// The plain forms; the vector forms leave them the columns past their last whole vector.

// out[x] = the maximum of row[x - kRing .. x + kRing].
void RingAcross(const uint16_t* row, uint16_t* out, int from, int to) {
    for (int x = from; x < to; ++x) {
        uint16_t m = row[x - kRing];
        for (int k = -kRing + 1; k <= kRing; ++k) m = std::max(m, row[x + k]);
        out[x] = m;
    }
}

// out[c] = the larger of a[c] and b[c] (and of c3[c] when given).
void RingMax(const uint16_t* a, const uint16_t* b, const uint16_t* c3, uint16_t* out, int from,
             int to) {
    for (int c = from; c < to; ++c) {
        const uint16_t m = std::max(a[c], b[c]);
        out[c] = c3 ? std::max(m, c3[c]) : m;
    }
}

// The ring's maximum at x is the larger of the row maxima above and below and of the column
// maxima left and right; v > p + contrast for every ring pixel p is v - contrast > that.
int RingRowPeaks(const uint16_t* row, const uint16_t* above, const uint16_t* below,
                 const uint16_t* down, uint16_t threshold, uint16_t contrast, int from, int to,
                 int32_t* out) {
    int n = 0;
    for (int x = from; x < to; ++x) {
        const int32_t v = row[x];
        const int32_t m =
                std::max(std::max(above[x], below[x]), std::max(down[x - kRing], down[x + kRing]));
        if (v > int32_t(threshold) && v - int32_t(contrast) > m) out[n++] = x;
    }
    return n;
}

#if !TESSARO_PORTABLE_LOOPS
inline __attribute__((target("avx2"))) simd::V256i RingLoad(const uint16_t* p) {
    return simd::Load256(p);
}

__attribute__((target("avx2"))) int RingAcross256(const uint16_t* row, uint16_t* out, int from,
                                                  int to) {
    int x = from;
    for (; x + 16 <= to; x += 16) {
        simd::V256i m = RingLoad(row + x - kRing);
        for (int k = -kRing + 1; k <= kRing; ++k) m = simd::MaxU16(m, RingLoad(row + x + k));
        simd::Store(out + x, m);
    }
    return x;
}

__attribute__((target("avx2"))) int RingMax256(const uint16_t* a, const uint16_t* b,
                                               const uint16_t* c3, uint16_t* out, int from,
                                               int to) {
    int c = from;
    if (c3)
        for (; c + 16 <= to; c += 16)
            simd::Store(out + c, simd::MaxU16(simd::MaxU16(RingLoad(a + c), RingLoad(b + c)),
                                              RingLoad(c3 + c)));
    else
        for (; c + 16 <= to; c += 16)
            simd::Store(out + c, simd::MaxU16(RingLoad(a + c), RingLoad(b + c)));
    return c;
}

// Unsigned a > b is a non-zero a - b in saturating arithmetic.
__attribute__((target("avx2"))) int RingPeaks256(const uint16_t* row, const uint16_t* above,
                                                 const uint16_t* below, const uint16_t* down,
                                                 uint16_t threshold, uint16_t contrast, int& from,
                                                 int to, int32_t* out) {
    const simd::V256i t = simd::Fill16x16(int16_t(threshold)),
                      c = simd::Fill16x16(int16_t(contrast));
    const simd::V256i zero = simd::Zero256();
    int n = 0, x = from;
    for (; x + 16 <= to; x += 16) {
        const simd::V256i v = RingLoad(row + x);
        const simd::V256i m =
                simd::MaxU16(simd::MaxU16(RingLoad(above + x), RingLoad(below + x)),
                             simd::MaxU16(RingLoad(down + x - kRing), RingLoad(down + x + kRing)));
        const simd::V256i no =
                simd::Or(simd::Equal16(simd::SubSatU16(v, t), zero),
                         simd::Equal16(simd::SubSatU16(simd::SubSatU16(v, c), m), zero));
        // two bits a column
        uint32_t yes = ~uint32_t(simd::SignBits8(no)) & 0x55555555u;
        while (yes) {
            out[n++] = x + int(__builtin_ctz(yes) >> 1);
            yes &= yes - 1;
        }
    }
    from = x;
    return n;
}
#endif

}  // namespace

bool RingPeakRows::IsPeak(const Layer16& l, int x, int y, uint16_t threshold, uint16_t contrast) {
    auto p = [&](int px, int py) -> int32_t {
        return l.pixels[size_t(py) * size_t(l.width) + size_t(px)];
    };
    const int32_t v = p(x, y);
    if (v <= int32_t(threshold)) return false;
    const int32_t c = contrast;
    for (int k = 0; k <= 2 * kRing; ++k)
        if (v <= p(x - kRing, y - kRing + k) + c || v <= p(x + kRing, y + kRing - k) + c)
            return false;
    for (int k = -(kRing - 1); k <= kRing - 1; ++k)
        if (v <= p(x + k, y - kRing) + c || v <= p(x - k, y + kRing) + c) return false;
    return true;
}

bool RingPeakRows::Start(const Layer16& l, uint16_t threshold, uint16_t contrast) {
    layer_ = l;
    threshold_ = threshold;
    contrast_ = contrast;
    nextAcross_ = 0;
    nextPairs_ = nextFours_ = 1;
    if (!l.pixels || l.width < 2 * kRing + 1 || l.height < 2 * kRing + 1) return false;
    // The kept rows lie 96 bytes more than a whole number of pages apart, so that the same
    // column of several of them does not fall into one cache set.
    stride_ = (size_t(l.width) + 15) / 16 * 16 + 48;
    const size_t kept = kAcrossRows + kPairRows + kFourRows;
    if (rows_.size() < kept * stride_) rows_.resize(kept * stride_);
    if (down_.size() < size_t(l.width)) down_.resize(size_t(l.width));
    if (peaks_.size() < size_t(l.width)) peaks_.resize(size_t(l.width));
    return true;
}

std::span<const int32_t> RingPeakRows::Row(int y) {
    static_assert(kRing == 6, "the column maxima are made of three four-row maxima: 11 rows");
    const int w = layer_.width;
    const size_t stride = size_t(w);
    const uint16_t* const pixels = layer_.pixels;
    auto image = [&](int r) { return pixels + size_t(r) * stride; };
    auto across = [&](int r) { return rows_.data() + size_t(r % kAcrossRows) * stride_; };
    auto pairs = [&](int r) {
        return rows_.data() + size_t(kAcrossRows + r % kPairRows) * stride_;
    };
    auto fours = [&](int r) {
        return rows_.data() + size_t(kAcrossRows + kPairRows + r % kFourRows) * stride_;
    };
    [[maybe_unused]] const bool wide = HasAvx2();
    // out = max(a, b[, c3]) over the whole width
    auto rowMax = [&](const uint16_t* a, const uint16_t* b, const uint16_t* c3, uint16_t* out) {
        int c = 0;
#if !TESSARO_PORTABLE_LOOPS
        if (wide) c = RingMax256(a, b, c3, out, c, w);
#endif
        RingMax(a, b, c3, out, c, w);
    };
    for (; nextAcross_ <= y + kRing; ++nextAcross_) {
        const uint16_t* row = image(nextAcross_);
        int x = kRing;
#if !TESSARO_PORTABLE_LOOPS
        if (wide) x = RingAcross256(row, across(nextAcross_), x, w - kRing);
#endif
        RingAcross(row, across(nextAcross_), x, w - kRing);
    }
    // Rows y - 5 .. y + 5 are rows y - 5 .. y - 2, y - 1 .. y + 2 and y + 2 .. y + 5; a
    // four-row maximum is two pair maxima two rows apart.
    for (; nextFours_ <= y + 2; ++nextFours_) {
        for (; nextPairs_ <= nextFours_ + 2; ++nextPairs_)
            rowMax(image(nextPairs_), image(nextPairs_ + 1), nullptr, pairs(nextPairs_));
        rowMax(pairs(nextFours_), pairs(nextFours_ + 2), nullptr, fours(nextFours_));
    }
    rowMax(fours(y - 5), fours(y - 1), fours(y + 2), down_.data());

    const uint16_t* row = image(y);
    int x = kRing, n = 0;
#if !TESSARO_PORTABLE_LOOPS
    if (wide)
        n = RingPeaks256(row, across(y - kRing), across(y + kRing), down_.data(), threshold_,
                         contrast_, x, w - kRing, peaks_.data());
#endif
    n += RingRowPeaks(row, across(y - kRing), across(y + kRing), down_.data(), threshold_,
                      contrast_, x, w - kRing, peaks_.data() + n);
    return {peaks_.data(), size_t(n)};
}

}  // namespace kqfv
