#pragma once
// The display correction stage: the latest 16-bit line of the selected detector turned into
// 8-bit pixels with the calibration tables (offset, gain, partial gains, gamma table,
// per-pixel polynomials), per-diode statistics over windows of 500 lines, the highest
// reading, and the moving test pattern shown while no detector is connected. GUI thread only.
#include <cstdint>
#include <vector>

namespace harnel {

struct DisplayStage {
    static constexpr int kPixels = 4096;

    // Calibration tables and switches.
    std::vector<uint16_t> offsetTable = std::vector<uint16_t>(kPixels, 1);
    std::vector<float> gainTable = std::vector<float>(kPixels, 1.0f);
    std::vector<float> fullOnTable = std::vector<float>(kPixels, 1.0f);
    // Per pixel, for 25, 50 and 75 % of full scale.
    std::vector<int> partialLimit[3] = {std::vector<int>(kPixels, 0), std::vector<int>(kPixels, 0),
                                        std::vector<int>(kPixels, 0)};
    std::vector<float> partialGain[3] = {std::vector<float>(kPixels, 1.0f),
                                         std::vector<float>(kPixels, 1.0f),
                                         std::vector<float>(kPixels, 1.0f)};
    std::vector<uint8_t> lut;
    int lutLast = 0;
    std::vector<float> lutScale = std::vector<float>(kPixels, 0.0f);
    int LUTSteps = 256;
    std::vector<std::vector<double>> polyCoefficients = std::vector<std::vector<double>>(kPixels);
    bool polyReady = false, PolyCal = false, MultiCal = false;
    int calLine = -1, calLength = 0, previousSequenceBit = 0;

    uint16_t dataMask = 0x3FFF;  // the current slot's, 0x3FFF without one

    uint16_t diodeLine[kPixels] = {};
    uint8_t pixelLine[kPixels] = {};
    uint16_t diodeMin[2048], diodeMax[2048] = {}, diodePeakToPeak[2048] = {};
    uint8_t pixelMin[2048], pixelMax[2048] = {};
    uint16_t pixelPeakToPeak[2048] = {};
    int statisticsLines = 0;
    uint16_t maxReading = 0;
    int maxReadingLines = 0;
    int testPhase = 0;

    DisplayStage();
    // Uses the tables as they are now; between HoldTables and ReleaseTables, as they were
    // at HoldTables (a batch of lines pays for reading the tables once).
    void MapLineCalibrated(const uint16_t* line, int n);
    // The tables of the first n pixels fused for the line loop; call it again after
    // changing a table in a batch.
    void HoldTables(int n = kPixels);
    void ReleaseTables() { held_ = 0; }
    void MapLineWithLut(const uint16_t* line, int n);
    // Returns the pixels of 0..1023 without a full-on count: they map to black.
    std::vector<int> BuildLut(double gamma);
    // n: the slot's active diodes (0 without a device), or the ring's line length.
    void UpdateDiodeStatistics(int n);
    void TrackMaxReading(const uint16_t* line, int lineLength);
    void MakeTestLine(int n);

private:
    void Fuse(int n);

    // Per pixel the offset, the highest partial limit and the gain: all a pixel reads where
    // the partial gains are not needed.
    std::vector<uint16_t> offsets_ = std::vector<uint16_t>(kPixels);
    std::vector<uint16_t> highest_ = std::vector<uint16_t>(kPixels);
    std::vector<float> gain_ = std::vector<float>(kPixels);
    int held_ = 0;  // pixels fused and held; 0: fused anew for every line
    bool anyDead_ = false;
};

}  // namespace harnel
