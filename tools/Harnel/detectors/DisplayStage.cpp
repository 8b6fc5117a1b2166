#include "platform/simd/Simd.h"
#include "tools/Harnel/detectors/DisplayStage.h"

#include <algorithm>
#include <cmath>

namespace harnel {

namespace {
double Limit(double v, double low, double high) { return std::min(std::max(v, low), high); }

// The tables of the calibrated mapping.
struct CalibratedTables {
    const uint16_t* offsets;
    const uint16_t* highest;  // the highest partial limit, 0..65535
    const float* gains;
    const int* limits[3];
    const float* partialGains[3];
};

// Offset-free reading times gain, rounded and clamped to 0..255. Clamped above in float,
// below after rounding: the same pixel, fewer steps.
[[gnu::always_inline]] inline uint8_t Pixel(int d, float gain) {
    const float x = std::min(static_cast<float>(d) * gain, 255.0f);
    const int rounded = static_cast<int>(x + 0.5f);
    return static_cast<uint8_t>(rounded > 0 ? rounded : 0);
}

// In blocks: where no diode of a block is below its highest partial limit, the pixels made
// with the full gain stand and the partial tables are not looked at.
constexpr int kBlock = 64;

[[gnu::always_inline]] inline int Difference(const CalibratedTables& t, const uint16_t* line,
                                             int p, int mask) {
    const int value = line[p] & mask;
    const int offset = t.offsets[p];
    return value > offset ? value - offset : 0;
}

// A block's pixels again with the partial gains that apply.
[[gnu::always_inline]] inline void PartialBlock(const CalibratedTables& t, const uint16_t* line,
                                                int base, int count, int mask, uint8_t* out) {
    for (int p = base; p < base + count; ++p) {
        const int d = Difference(t, line, p, mask);
        // Every table read unconditionally: the choice is a select, not a branch.
        float g = t.gains[p];
        g = d < t.limits[2][p] ? t.partialGains[2][p] : g;
        g = d < t.limits[1][p] ? t.partialGains[1][p] : g;
        g = d < t.limits[0][p] ? t.partialGains[0][p] : g;
        out[p] = Pixel(d, g);
    }
}

// Pixels from..n of a line (dead pixels are filled in by the caller).
[[gnu::always_inline]] inline void MapCalibratedKernel(const CalibratedTables& t,
                                                       const uint16_t* line, int from, int n,
                                                       int mask, uint8_t* out) {
    for (int base = from; base < n; base += kBlock) {
        const int count = std::min(kBlock, n - base);
        int partial = 0;
        for (int p = base; p < base + count; ++p) {
            const int d = Difference(t, line, p, mask);
            partial |= static_cast<int>(d < t.highest[p]);
            out[p] = Pixel(d, t.gains[p]);
        }
        if (partial) PartialBlock(t, line, base, count, mask, out);
    }
}

#if defined(__x86_64__)
// Eight pixels of the full gain from their differences: the same steps as Pixel (below 0
// is left to the unsigned packing that follows).
[[gnu::target("avx2")]] inline simd::V256i WidePixels(simd::V256i d, const float* gains) {
    const simd::V256f x =
            simd::Min(simd::FillFx8(255.0f), simd::Mul(simd::I32ToFx8(d), simd::LoadFx8(gains)));
    return simd::TruncFToI32x8(simd::Add(x, simd::FillFx8(0.5f)));
}

// Sixteen differences' pixels as words: the first eight in the low halves of the two lanes,
// the last eight in the high halves (packed with unsigned saturation: below 0 is 0).
[[gnu::target("avx2")]] inline simd::V256i WideWords(simd::V256i d, const float* gains) {
    const simd::V256i low = WidePixels(simd::U16ToI32x8(simd::Low(d)), gains);
    const simd::V256i high = WidePixels(simd::U16ToI32x8(simd::Half<1>(d)), gains + 8);
    return simd::PackSatU16(low, high);
}

// Sixteen differences of a line (and the limit test, not 0 where one is below its highest
// limit): 16-bit lanes, a saturating subtraction each.
[[gnu::target("avx2")]] inline simd::V256i WideDifferences(const CalibratedTables& t,
                                                           const uint16_t* line, int p,
                                                           simd::V256i masks,
                                                           simd::V256i& partial) {
    const simd::V256i in = simd::And(simd::Load256(line + p), masks);
    const simd::V256i d = simd::SubSatU16(in, simd::Load256(t.offsets + p));
    partial = simd::Or(partial, simd::SubSatU16(simd::Load256(t.highest + p), d));
    return d;
}

// Whole blocks 32 pixels at a time where the processor has AVX2, the rest as above.
[[gnu::target("avx2")]] void MapCalibratedWide(const CalibratedTables& t, const uint16_t* line,
                                               int n, int mask, uint8_t* out) {
    static_assert(kBlock % 32 == 0);
    const simd::V256i masks = simd::Fill16x16(static_cast<short>(mask));
    // The packed bytes' groups of four back in pixel order.
    const simd::V256i order = simd::Lanes32x8(0, 4, 1, 5, 2, 6, 3, 7);
    int base = 0;
    for (; base + kBlock <= n; base += kBlock) {
        simd::V256i partial = simd::Zero256();
        for (int p = base; p < base + kBlock; p += 32) {
            const simd::V256i first =
                    WideWords(WideDifferences(t, line, p, masks, partial), t.gains + p);
            const simd::V256i second =
                    WideWords(WideDifferences(t, line, p + 16, masks, partial), t.gains + p + 16);
            const simd::V256i bytes = simd::Permute32(simd::PackSatU8(first, second), order);
            simd::Store(out + p, bytes);
        }
        if (!simd::NoCommonBits(partial, partial)) PartialBlock(t, line, base, kBlock, mask, out);
    }
    MapCalibratedKernel(t, line, base, n, mask, out);
}
#endif

void MapCalibrated(const CalibratedTables& t, const uint16_t* line, int n, int mask,
                   uint8_t* out) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return MapCalibratedWide(t, line, n, mask, out);
#endif
    MapCalibratedKernel(t, line, 0, n, mask, out);
}
}  // namespace

DisplayStage::DisplayStage() {
    std::fill(std::begin(diodeMin), std::end(diodeMin), 0xFFFF);
    std::fill(std::begin(pixelMin), std::end(pixelMin), 255);
}

void DisplayStage::MapLineCalibrated(const uint16_t* line, int n) {
    n = std::min(n, kPixels);
    if (MultiCal) {
        const int b = (line[0] >> 14) & 1;
        if (b == 0 && previousSequenceBit == 1) {
            calLine = 0;
            calLine = 1;
        } else if (calLine >= 0 && calLine < calLength) {
            ++calLine;
        }
        previousSequenceBit = b;
        if (calLine == -1) return;
    }
    if (PolyCal && polyReady) {
        for (int i = 0; i < n; ++i) {
            const double v = line[i] & dataMask;
            double y = 0, power = 1;
            for (const double c : polyCoefficients[static_cast<size_t>(i)]) {
                y += c * power;
                power *= v;
            }
            pixelLine[i] = static_cast<uint8_t>(Limit(y, 0, 255.0) + 0.5);
        }
        return;
    }
    // Branch-free over the whole line so the compiler vectorises it; dead pixels (offset 0)
    // take their left neighbour's pixel afterwards, in order.
    if (n > held_) Fuse(n);
    const CalibratedTables tables{offsets_.data(), highest_.data(), gain_.data(),
                                  {partialLimit[0].data(), partialLimit[1].data(),
                                   partialLimit[2].data()},
                                  {partialGain[0].data(), partialGain[1].data(),
                                   partialGain[2].data()}};
    MapCalibrated(tables, line, n, dataMask, pixelLine);
    if (anyDead_)
        for (int i = 0; i < n; ++i)
            if (offsets_[static_cast<size_t>(i)] == 0)
                pixelLine[i] = i == 0 ? 255 : pixelLine[i - 1];
}

void DisplayStage::HoldTables(int n) {
    held_ = std::min(std::max(n, 0), kPixels);
    Fuse(held_);
}

void DisplayStage::Fuse(int n) {
    n = std::min(n, kPixels);
    const size_t count = static_cast<size_t>(std::max(n, 0));
    std::copy_n(offsetTable.begin(), count, offsets_.begin());
    std::copy_n(gainTable.begin(), count, gain_.begin());
    const int* l0 = partialLimit[0].data();
    const int* l1 = partialLimit[1].data();
    const int* l2 = partialLimit[2].data();
    const uint16_t* offsets = offsets_.data();
    uint16_t* highest = highest_.data();
    // Branch-free, so that the compiler vectorises it.
    int dead = 0;
    for (size_t p = 0; p < count; ++p) {
        // A reading is at most 65535, so a live pixel's (offset >= 1) difference stays
        // below 65535 and the limit loses nothing clamped there.
        const int h = std::max(std::max(l0[p], l1[p]), std::max(l2[p], 0));
        highest[p] = static_cast<uint16_t>(std::min(h, 0xFFFF));
        dead |= static_cast<int>(offsets[p] == 0);
    }
    anyDead_ = dead != 0;
}

void DisplayStage::MapLineWithLut(const uint16_t* line, int n) {
    n = std::min(n, kPixels);
    if (lut.empty()) return;
    int index = 0;
    for (int i = 0; i < n; ++i) {
        const uint16_t offset = offsetTable[static_cast<size_t>(i)];
        if (offset != 0) {
            const int value = line[i] & dataMask;
            const double d = value > offset ? value - offset : 0;
            const double x = d * lutScale[static_cast<size_t>(i)];
            // Not a number (a scale a table left undefined) is black, never an index.
            index = x > 0 ? static_cast<int>(Limit(x, 0, lutLast) + 0.5) : 0;
        }
        pixelLine[i] = lut[static_cast<size_t>(index)];
    }
}

std::vector<int> DisplayStage::BuildLut(double gamma) {
    lut.assign(static_cast<size_t>(std::max(1, LUTSteps)), 0);
    lutLast = static_cast<int>(lut.size()) - 1;
    const float exponent = 1.0f / static_cast<float>(gamma);
    for (size_t i = 0; i < lut.size(); ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(LUTSteps);
        const float y = i == 0 ? 0.0f : 255.0f * std::exp(std::log(x) * exponent);
        lut[i] = static_cast<uint8_t>(std::min(std::max(y, 0.0f), 255.0f) + 0.5f);
    }
    std::vector<int> dark;
    for (int j = 0; j < 1024; ++j) {
        const float full = fullOnTable[static_cast<size_t>(j)];
        // A diode that never saw light has no full scale: black rather than lut / 0.
        const bool known = full > 0 && std::isfinite(full);
        lutScale[static_cast<size_t>(j)] = known ? static_cast<float>(lutLast) / full : 0.0f;
        if (!known) dark.push_back(j);
    }
    return dark;
}

void DisplayStage::UpdateDiodeStatistics(int n) {
    n = std::min(n, 2048);
    if (++statisticsLines == 500) {
        statisticsLines = 0;
        for (int i = 0; i < n; ++i) {
            diodeMin[i] = 0xFFFF, diodeMax[i] = 0, diodePeakToPeak[i] = 0;
            pixelMax[i] = 0, pixelMin[i] = 255, pixelPeakToPeak[i] = 0;
        }
        return;
    }
    for (int i = 0; i < n; ++i) {
        const uint16_t v = diodeLine[i] & dataMask;
        diodeMax[i] = std::max(diodeMax[i], v);
        diodeMin[i] = std::min(diodeMin[i], v);
        if (diodeMax[i] >= diodeMin[i])
            diodePeakToPeak[i] = std::max<uint16_t>(
                    diodePeakToPeak[i], static_cast<uint16_t>(diodeMax[i] - diodeMin[i]));
        const uint8_t p = pixelLine[i];
        pixelMax[i] = std::max(pixelMax[i], p);
        pixelMin[i] = std::min(pixelMin[i], p);
        if (pixelMax[i] >= pixelMin[i])
            pixelPeakToPeak[i] = std::max<uint16_t>(
                    pixelPeakToPeak[i], static_cast<uint16_t>(pixelMax[i] - pixelMin[i]));
    }
}

void DisplayStage::TrackMaxReading(const uint16_t* line, int lineLength) {
    for (int i = 0; i < lineLength; ++i)
        maxReading = std::max<uint16_t>(maxReading, line[i] & dataMask);
    ++maxReadingLines;
}

void DisplayStage::MakeTestLine(int n) {
    n = std::min(n, kPixels);
    if (n <= 0) return;
    if (++testPhase == n) testPhase = 0;
    for (int j = 0; j < n; ++j) {
        const int p = (testPhase + j) % n;
        diodeLine[j] = (p & 0x20) ? 3300 : 100;
    }
}

}  // namespace harnel
