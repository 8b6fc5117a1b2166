#include "tools/Harnel/detectors/DisplayStage.h"

#include <algorithm>
#include <cmath>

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

// One line into pixels (dead pixels are filled in by the caller).
[[gnu::always_inline]] inline void MapCalibratedKernel(const CalibratedTables& t,
                                                       const uint16_t* line, int n, int mask,
                                                       uint8_t* out) {
    const uint32_t* offsetLimits = t.offsetLimits;
    const float* gains = t.gains;
    const int *limit0 = t.limits[0], *limit1 = t.limits[1], *limit2 = t.limits[2];
    const float *gain0 = t.partialGains[0], *gain1 = t.partialGains[1],
                *gain2 = t.partialGains[2];
    // In blocks: where no diode of a block is below its highest partial limit, the pixels
    // made with the full gain stand and the partial tables are not looked at.
    constexpr int kBlock = 64;
    int d[kBlock];
    for (int base = 0; base < n; base += kBlock) {
        const int count = std::min(kBlock, n - base);
        const uint16_t* in = line + base;
        const uint32_t* word = offsetLimits + base;
        const float* gain = gains + base;
        uint8_t* to = out + base;
        int partial = 0;
        for (int i = 0; i < count; ++i) {
            const int value = in[i] & mask;
            const int offset = static_cast<int>(word[i] & 0xFFFF);
            const int limit = static_cast<int>(word[i] >> 16);
            d[i] = value > offset ? value - offset : 0;
            partial |= static_cast<int>(d[i] < limit);
            to[i] = Pixel(d[i], gain[i]);
        }
        if (partial) {
            const int *l0 = limit0 + base, *l1 = limit1 + base, *l2 = limit2 + base;
            const float *g0 = gain0 + base, *g1 = gain1 + base, *g2 = gain2 + base;
            for (int i = 0; i < count; ++i) {
                // Every table read unconditionally: the choice is a select, not a branch.
                float g = gain[i];
                g = d[i] < l2[i] ? g2[i] : g;
                g = d[i] < l1[i] ? g1[i] : g;
                g = d[i] < l0[i] ? g0[i] : g;
                to[i] = Pixel(d[i], g);
            }
        }
    }
}

#if defined(__x86_64__)
// The same code on eight pixels at a time where the processor has AVX2.
[[gnu::target("avx2")]] void MapCalibratedWide(const CalibratedTables& t, const uint16_t* line,
                                               int n, int mask, uint8_t* out) {
    MapCalibratedKernel(t, line, n, mask, out);
}
#endif

void MapCalibrated(const CalibratedTables& t, const uint16_t* line, int n, int mask,
                   uint8_t* out) {
#if defined(__x86_64__)
    static const bool wide = __builtin_cpu_supports("avx2");
    if (wide) return MapCalibratedWide(t, line, n, mask, out);
#endif
    MapCalibratedKernel(t, line, n, mask, out);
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
            index = static_cast<int>(Limit(d * lutScale[static_cast<size_t>(i)], 0, lutLast) + 0.5);
        }
        pixelLine[i] = lut[static_cast<size_t>(index)];
    }
}

void DisplayStage::BuildLut(double gamma) {
    lut.assign(static_cast<size_t>(std::max(1, LUTSteps)), 0);
    lutLast = static_cast<int>(lut.size()) - 1;
    const float exponent = 1.0f / static_cast<float>(gamma);
    for (size_t i = 0; i < lut.size(); ++i) {
        const float x = static_cast<float>(i) / static_cast<float>(LUTSteps);
        const float y = i == 0 ? 0.0f : 255.0f * std::exp(std::log(x) * exponent);
        lut[i] = static_cast<uint8_t>(std::min(std::max(y, 0.0f), 255.0f) + 0.5f);
    }
    for (int j = 0; j < 1024; ++j)
        lutScale[static_cast<size_t>(j)] =
                static_cast<float>(lutLast) / fullOnTable[static_cast<size_t>(j)];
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
