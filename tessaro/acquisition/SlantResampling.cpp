#include "tessaro/acquisition/SlantResampling.h"


#include <algorithm>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/ImageData.h"

namespace {

// std::floor and std::ceil of a coordinate, exactly, without a library call per pixel.
inline double FloorOf(double y) {
    const double t = double(int64_t(y));
    return t > y ? t - 1 : t;
}
inline double CeilOf(double y) {
    const double t = double(int64_t(y));
    return t < y ? t + 1 : t;
}

inline void ResampleScalar(const SlantRow& row, const SlantColumns& c, int32_t j) {
    const double y = c.top[size_t(j)] + row.dy;
    const double fy0 = FloorOf(y);
    const int64_t y0 = std::clamp<int64_t>(int64_t(fy0), 0, row.maxRow);
    const int64_t y1 = std::clamp<int64_t>(int64_t(CeilOf(y)), 0, row.maxRow);
    const double fy = y - fy0;
    const double fx = c.fx[size_t(j)], restX = c.restX[size_t(j)];
    const int32_t x0 = c.x0[size_t(j)], x1 = c.x1[size_t(j)];
    for (uint32_t layer = 0; layer < row.layers; ++layer) {
        const uint16_t* r0 = row.src[layer] + size_t(y0) * row.stride;
        const uint16_t* r1 = row.src[layer] + size_t(y1) * row.stride;
        const double v =
                (r0[x0] * restX + r0[x1] * fx) * (1 - fy) + (r1[x0] * restX + r1[x1] * fx) * fy;
        row.out[layer][j] = uint16_t(v);
    }
}

inline bool FourPaired(const uint8_t* paired) {
    uint32_t four;
    std::memcpy(&four, paired, sizeof four);
    return four == 0x01010101u;
}

// Four output pixels from their four source values each (row floor(y): a0 at x0, a1 at
// x0 + 1; the next row: b0, b1): the scalar formula's products and sums in its order (no
// FMA: it would round differently), truncated.
__attribute__((target("avx2"), always_inline)) inline void
Blend4(simd::V256d a0, simd::V256d a1, simd::V256d b0, simd::V256d b1, simd::V256d restX,
       simd::V256d fx, simd::V256d restY, simd::V256d fy, uint16_t* out) {
    const simd::V256d p = simd::Add(simd::Mul(a0, restX), simd::Mul(a1, fx));
    const simd::V256d q = simd::Add(simd::Mul(b0, restX), simd::Mul(b1, fx));
    const simd::V256d v = simd::Add(simd::Mul(p, restY), simd::Mul(q, fy));
    // 0 .. 65535 (a blend of 16-bit values): the saturating pack keeps them.
    const simd::V128i vi = simd::TruncDToI32x4(v);
    simd::StoreLow64(out, simd::PackSatU16(vi, vi));
}

// Four output pixels of every layer: the same products and sums, in the same order, as the
// scalar formula (no FMA: it would round differently). Both values of a source row come
// from one 32-bit read at x0. Inside the image (every floor(y) + 1 a row of it) the second
// row is always floor(y) + 1: where y is whole its weight is 0 and it adds exactly 0, as
// the scalar formula's second read of row y does.
template <bool kInside>
__attribute__((target("avx2"), always_inline)) inline void
Resample4(const SlantRow& row, const SlantColumns& c, int32_t j, simd::V128i stride,
          simd::V256d maxRow, simd::V256d dy) {
    const simd::V256d y = simd::Add(simd::LoadDx4(c.top.data() + j), dy);
    const simd::V256d fy0 = simd::Floor(y);
    const simd::V256d fy = simd::Sub(y, fy0);
    const simd::V256d restY = simd::Sub(simd::FillDx4(1.0), fy);
    const simd::V128i x0 = simd::Load128(c.x0.data() + j);
    simd::V128i at0, at1;
    if constexpr (kInside) {
        at0 = simd::AddI32(simd::MulLowI32(simd::TruncDToI32x4(fy0), stride), x0);
        at1 = simd::AddI32(at0, stride);
    } else {
        const simd::V256d zero = simd::ZeroDx4();
        const simd::V256d fy1 = simd::Ceil(y);
        const simd::V128i y0 = simd::TruncDToI32x4(simd::Min(simd::Max(fy0, zero), maxRow));
        const simd::V128i y1 = simd::TruncDToI32x4(simd::Min(simd::Max(fy1, zero), maxRow));
        at0 = simd::AddI32(simd::MulLowI32(y0, stride), x0);
        at1 = simd::AddI32(simd::MulLowI32(y1, stride), x0);
    }
    alignas(16) int32_t at[8];
    simd::StoreAligned(at, at0);
    simd::StoreAligned(at + 4, at1);
    const simd::V256d fx = simd::LoadDx4(c.fx.data() + j);
    const simd::V256d restX = simd::LoadDx4(c.restX.data() + j);
    const simd::V128i low16 = simd::Fill32x4(0xFFFF);
    for (uint32_t layer = 0; layer < row.layers; ++layer) {
        const uint16_t* src = row.src[layer];
        // Plain loads: a gather is microcoded on some processors and slower than these.
        const auto pair = [src](int32_t k) {
            uint32_t v;
            std::memcpy(&v, src + k, sizeof v);
            return int32_t(v);
        };
        const simd::V128i g0 = simd::Lanes32x4(pair(at[0]), pair(at[1]), pair(at[2]), pair(at[3]));
        const simd::V128i g1 = simd::Lanes32x4(pair(at[4]), pair(at[5]), pair(at[6]), pair(at[7]));
        const simd::V256d a0 = simd::I32ToDx4(simd::And(g0, low16));
        const simd::V256d a1 = simd::I32ToDx4(simd::ShiftRightU32(g0, 16));
        const simd::V256d b0 = simd::I32ToDx4(simd::And(g1, low16));
        const simd::V256d b1 = simd::I32ToDx4(simd::ShiftRightU32(g1, 16));
        Blend4(a0, a1, b0, b1, restX, fx, restY, fy, row.out[layer] + j);
    }
}

// The same four pixels inside the image where their source columns are x0[j] + 0 .. 3, each
// paired with the next one (run4[j]): the eight values of a source row from x0[j] on come in
// one read, and the four rows floor(y) (of two neighbouring rows at most) by a blend of the
// reads of rows lo, lo + 1 and lo + 2 (lo the lowest of them). The values and so the
// arithmetic are those of Resample4. False when the four rows lie further apart.
__attribute__((target("avx2"), always_inline)) inline bool
Resample4Run(const SlantRow& row, const SlantColumns& c, int32_t j, simd::V256d dy) {
    const simd::V256d y = simd::Add(simd::LoadDx4(c.top.data() + j), dy);
    const simd::V256d fy0 = simd::Floor(y);
    const simd::V128i y0 = simd::TruncDToI32x4(fy0);
    simd::V128i lo = simd::MinI32(y0, simd::Shuffle32<simd::Order(1, 0, 3, 2)>(y0));
    lo = simd::MinI32(lo, simd::Shuffle32<simd::Order(2, 3, 0, 1)>(lo));
    const simd::V128i rel = simd::SubI32(y0, lo);
    if (simd::SignBits8(simd::GreaterI32(rel, simd::Fill32x4(1))) != 0) return false;
    const simd::V128i upper = simd::Equal32(rel, simd::Fill32x4(1));
    const int64_t first = simd::First32(lo);
    // Row lo + 2 is read only where some pixel takes row lo + 1 (and so lo + 2 exists).
    const int64_t third = std::min<int64_t>(first + 2, row.maxRow);
    const simd::V256d fy = simd::Sub(y, fy0);
    const simd::V256d restY = simd::Sub(simd::FillDx4(1.0), fy);
    const simd::V256d fx = simd::LoadDx4(c.fx.data() + j);
    const simd::V256d restX = simd::LoadDx4(c.restX.data() + j);
    const size_t x = size_t(c.x0[size_t(j)]);
    for (uint32_t layer = 0; layer < row.layers; ++layer) {
        const uint16_t* src = row.src[layer] + x;
        const simd::V128i r0 = simd::Load128(src + size_t(first) * row.stride);
        const simd::V128i r1 = simd::Load128(src + size_t(first + 1) * row.stride);
        const simd::V128i r2 = simd::Load128(src + size_t(third) * row.stride);
        // Pixels x0 .. x0 + 3 and x0 + 1 .. x0 + 4 of each row.
        const simd::V128i l0 = simd::U16ToI32x4(r0),
                          h0 = simd::U16ToI32x4(simd::ShiftBytesRight<2>(r0));
        const simd::V128i l1 = simd::U16ToI32x4(r1),
                          h1 = simd::U16ToI32x4(simd::ShiftBytesRight<2>(r1));
        const simd::V128i l2 = simd::U16ToI32x4(r2),
                          h2 = simd::U16ToI32x4(simd::ShiftBytesRight<2>(r2));
        const simd::V256d a0 = simd::I32ToDx4(simd::BlendBytes(l0, l1, upper));
        const simd::V256d a1 = simd::I32ToDx4(simd::BlendBytes(h0, h1, upper));
        const simd::V256d b0 = simd::I32ToDx4(simd::BlendBytes(l1, l2, upper));
        const simd::V256d b1 = simd::I32ToDx4(simd::BlendBytes(h1, h2, upper));
        Blend4(a0, a1, b0, b1, restX, fx, restY, fy, row.out[layer] + j);
    }
    return true;
}

template <bool kInside>
__attribute__((target("avx2"))) int32_t ResampleAvx2(const SlantRow& row, const SlantColumns& c,
                                                     int32_t from, int32_t to) {
    const simd::V128i stride = simd::Fill32x4(int32_t(row.stride));
    const simd::V256d maxRow = simd::FillDx4(double(row.maxRow));
    const simd::V256d dy = simd::FillDx4(row.dy);
    const uint8_t* paired = c.paired.data();
    int32_t j = from;
    const uint8_t* run4 = c.run4.data();
    while (j + 4 <= to) {
        const bool done = kInside && run4[j] && Resample4Run(row, c, j, dy);
        if (!done && FourPaired(paired + j)) {
            Resample4<kInside>(row, c, j, stride, maxRow, dy);
        } else if (!done) {
            for (int32_t k = j; k < j + 4; ++k) ResampleScalar(row, c, k);
        }
        j += 4;
    }
    return j;
}

}  // namespace

void SlantColumns::Resize(size_t n) {
    x0.assign(n, 0);
    x1.assign(n, 0);
    fx.assign(n, 0.0);
    restX.assign(n, 1.0);
    top.assign(n, 0.0);
    paired.assign(n, 0);
    run4.assign(n, 0);
}

void SlantColumns::Set(size_t j, double x, double topRow, int64_t maxCol) {
    const double floorX = FloorOf(x);
    x0[j] = int32_t(std::clamp<int64_t>(int64_t(floorX), 0, maxCol));
    x1[j] = int32_t(std::clamp<int64_t>(int64_t(CeilOf(x)), 0, maxCol));
    fx[j] = x - floorX;
    restX[j] = 1 - fx[j];
    top[j] = topRow;
    paired[j] = x0[j] < maxCol && (x1[j] == x0[j] + 1 || (x1[j] == x0[j] && fx[j] == 0.0));
}

void SlantColumns::FindTopRange(size_t n, int64_t maxCol) {
    topLow = n ? *std::min_element(top.begin(), top.begin() + n) : 0;
    topHigh = n ? *std::max_element(top.begin(), top.begin() + n) : 0;
    for (size_t j = 0; j < n; ++j) {
        bool run = j + 4 <= n && int64_t(x0[j]) + 7 <= maxCol;
        for (size_t k = 0; run && k < 4; ++k)
            run = paired[j + k] && x0[j + k] == x0[j] + int32_t(k);
        run4[j] = run;
    }
}

void ResampleSlantRow(const SlantRow& row, const SlantColumns& columns, int32_t from, int32_t to) {
    int32_t j = from;
    // The vector reads index a layer with 32-bit offsets.
    if (HasAvx2() && (row.maxRow + 1) * int64_t(row.stride) < (int64_t(1) << 31)) {
        // A sum rounds monotonically: the row's y lie between those of the extreme tops.
        if (columns.topLow + row.dy >= 0 && columns.topHigh + row.dy < double(row.maxRow))
            j = ResampleAvx2<true>(row, columns, from, to);
        else
            j = ResampleAvx2<false>(row, columns, from, to);
    }
    for (; j < to; ++j) ResampleScalar(row, columns, j);
}

void StraightenSlant(const ImageData& raw, ImageData& out, double tangent, bool positive,
                     SlantColumns& slant) {
    const int32_t c0 = raw.firstColumn, c1 = raw.lastColumn, l0 = raw.firstLine, l1 = raw.lastLine;
    const int32_t count = c1 - c0 + 1;
    const double w = count > 0 ? count * tangent : 0;
    const int32_t n = count > 0 && l1 >= l0 ? int32_t(l1 - l0 + 1 - w) : 0;
    const uint32_t stride = raw.GetWidth();
    const int64_t maxRow = int64_t(raw.GetLines()) - 1;
    const int64_t maxCol = int64_t(stride) - 1;
    const uint32_t layers = std::min(raw.GetLayers(), out.GetLayers());
    if (n > 0 && size_t(count) <= slant.Size() && out.GetWidth() == stride) {
        // The block written below: rows [rowFrom, rowTo), columns [colFrom, colTo).
        const int64_t rowFrom = std::max<int64_t>(l0, 0);
        const int64_t rowTo =
                std::max<int64_t>(std::min<int64_t>(int64_t(l0) + n, maxRow + 1), rowFrom);
        const int64_t colFrom = std::max<int64_t>(c0, 0);
        const int64_t colTo =
                std::max<int64_t>(std::min<int64_t>(int64_t(c0) + count, maxCol + 1), colFrom);
        // Per output column: the two source columns, their weights and the top of the slant.
        for (int32_t j = 0; j < count; ++j) {
            const double x = c0 + double(j) * (c1 - c0) / count;
            const double top = positive ? l0 + w - double(j) * w / count
                                        : l0 + double(j) * w / count;
            slant.Set(size_t(j), x, top, maxCol);
        }
        slant.FindTopRange(size_t(count), maxCol);
        const double step = (l1 - l0 - w) / n;
        const int32_t columns = int32_t(colTo - c0);
        // Two layers at a time: they share the rows, columns and weights of every pixel.
        for (uint32_t first = 0; first < layers && colTo > colFrom; first += 2) {
            SlantRow row{{nullptr, nullptr}, {nullptr, nullptr}, 0, stride, maxRow, 0.0};
            uint16_t* outLayers[2] = {nullptr, nullptr};
            for (uint32_t k = 0; k < 2 && first + k < layers; ++k) {
                row.src[k] = raw.GetLayer(first + k);
                outLayers[k] = out.GetLayerBox(first + k, uint32_t(colFrom), uint32_t(rowFrom),
                                               uint32_t(colTo - 1), uint32_t(rowTo - 1));
                row.layers = k + 1;
            }
            for (int64_t r = rowFrom; r < rowTo; ++r) {
                row.dy = double(int32_t(r - l0)) * step;
                for (uint32_t k = 0; k < row.layers; ++k)
                    row.out[k] = outLayers[k] + size_t(r) * stride + size_t(c0);
                ResampleSlantRow(row, slant, int32_t(colFrom - c0), columns);
            }
        }
    }
    if (count <= 0 || l1 < l0) return;
    out.lastLine = raw.lastLine - int32_t(w);
    if (positive) return;
    int32_t* positions = out.GetBeltPositions();
    const int32_t shift = raw.lastLine - out.lastLine;
    for (int32_t r = 0; r <= out.lastLine && r < int32_t(out.GetLines()); ++r) {
        const int32_t from = r + shift;
        positions[r] = from >= raw.boundaryLines && from <= raw.lastLine - raw.boundaryLines
                               ? raw.GetBeltPosition(uint32_t(from))
                               : -1;
    }
}
