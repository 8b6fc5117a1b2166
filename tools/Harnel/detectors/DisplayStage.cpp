#include "tools/Harnel/detectors/DisplayStage.h"

#include <algorithm>
#include <cmath>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace harnel {

namespace {
double Limit(double v, double low, double high) { return std::min(std::max(v, low), high); }

// The tables of the calibrated mapping.
struct CalibratedTables {
    const uint32_t* offsetLimits;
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
    const int offset = static_cast<int>(t.offsetLimits[p] & 0xFFFF);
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
            partial |= static_cast<int>(d < static_cast<int>(t.offsetLimits[p] >> 16));
            out[p] = Pixel(d, t.gains[p]);
        }
        if (partial) PartialBlock(t, line, base, count, mask, out);
    }
}

#if defined(__x86_64__)
// Eight pixels of the full gain: the same steps as Pixel, the differences' limit test kept.
[[gnu::target("avx2")]] inline __m256i WidePixels(__m256i values, const uint32_t* words,
                                                  const float* gains, __m256i& partial) {
    const __m256i word = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words));
    const __m256i offset = _mm256_and_si256(word, _mm256_set1_epi32(0xFFFF));
    const __m256i limit = _mm256_srli_epi32(word, 16);
    const __m256i d = _mm256_max_epi32(_mm256_sub_epi32(values, offset), _mm256_setzero_si256());
    partial = _mm256_or_si256(partial, _mm256_cmpgt_epi32(limit, d));
    const __m256 x = _mm256_min_ps(_mm256_set1_ps(255.0f),
                                   _mm256_mul_ps(_mm256_cvtepi32_ps(d), _mm256_loadu_ps(gains)));
    const __m256i rounded = _mm256_cvttps_epi32(_mm256_add_ps(x, _mm256_set1_ps(0.5f)));
    return _mm256_max_epi32(rounded, _mm256_setzero_si256());
}

// Whole blocks sixteen pixels at a time where the processor has AVX2, the rest as above.
[[gnu::target("avx2")]] void MapCalibratedWide(const CalibratedTables& t, const uint16_t* line,
                                               int n, int mask, uint8_t* out) {
    const __m256i masks = _mm256_set1_epi16(static_cast<short>(mask));
    int base = 0;
    for (; base + kBlock <= n; base += kBlock) {
        __m256i partial = _mm256_setzero_si256();
        for (int p = base; p < base + kBlock; p += 16) {
            const __m256i in = _mm256_and_si256(
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + p)), masks);
            const __m256i low = WidePixels(_mm256_cvtepu16_epi32(_mm256_castsi256_si128(in)),
                                           t.offsetLimits + p, t.gains + p, partial);
            const __m256i high = WidePixels(_mm256_cvtepu16_epi32(_mm256_extracti128_si256(in, 1)),
                                            t.offsetLimits + p + 8, t.gains + p + 8, partial);
            // 0..255 each: packed to words, the lanes put back in order, packed to bytes.
            const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(low, high), 0xD8);
            const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words),
                                                   _mm256_extracti128_si256(words, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), bytes);
        }
        if (!_mm256_testz_si256(partial, partial)) PartialBlock(t, line, base, kBlock, mask, out);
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
    const CalibratedTables tables{offsetLimit_.data(), gain_.data(),
                                  {partialLimit[0].data(), partialLimit[1].data(),
                                   partialLimit[2].data()},
                                  {partialGain[0].data(), partialGain[1].data(),
                                   partialGain[2].data()}};
    MapCalibrated(tables, line, n, dataMask, pixelLine);
    if (anyDead_)
        for (int i = 0; i < n; ++i)
            if ((offsetLimit_[static_cast<size_t>(i)] & 0xFFFF) == 0)
                pixelLine[i] = i == 0 ? 255 : pixelLine[i - 1];
}

void DisplayStage::HoldTables(int n) {
    held_ = std::min(std::max(n, 0), kPixels);
    Fuse(held_);
}

void DisplayStage::Fuse(int n) {
    n = std::min(n, kPixels);
    bool dead = false;
    for (int i = 0; i < n; ++i) {
        const size_t p = static_cast<size_t>(i);
        const int highest =
                std::max({partialLimit[0][p], partialLimit[1][p], partialLimit[2][p], 0});
        // A reading is at most 65535, so a live pixel's (offset >= 1) difference stays
        // below 65535 and the limit loses nothing clamped there.
        const uint32_t limit = static_cast<uint32_t>(std::min(highest, 0xFFFF));
        offsetLimit_[p] = static_cast<uint32_t>(offsetTable[p]) | limit << 16;
        gain_[p] = gainTable[p];
        dead |= offsetTable[p] == 0;
    }
    anyDead_ = dead;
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
