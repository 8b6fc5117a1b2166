#include "tools/Harnel/detectors/DisplayStage.h"

#include <algorithm>
#include <cmath>

namespace harnel {

namespace {
double Limit(double v, double low, double high) { return std::min(std::max(v, low), high); }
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
    for (int i = 0; i < n; ++i) {
        const uint16_t offset = offsetTable[static_cast<size_t>(i)];
        if (offset == 0) {
            pixelLine[i] = i == 0 ? 255 : pixelLine[i - 1];
            continue;
        }
        const int value = line[i] & dataMask;
        const double d = value > offset ? value - offset : 0;
        const size_t p = static_cast<size_t>(i);
        const double gain = d < partialLimit[0][p]   ? partialGain[0][p]
                            : d < partialLimit[1][p] ? partialGain[1][p]
                            : d < partialLimit[2][p] ? partialGain[2][p]
                                                     : gainTable[p];
        pixelLine[i] = static_cast<uint8_t>(Limit(d * gain, 0, 255) + 0.5);
    }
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
