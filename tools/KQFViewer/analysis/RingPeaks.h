#pragma once
// The peak scan of the contaminant detector, row by row: a point is a peak when its value
// exceeds a threshold and every pixel of the square ring at distance 6 around it by more than
// a contrast. The ring's maximum is made of running maxima (rows 13 wide, kept for the 13 rows
// around the scanned row, and columns 11 tall from maxima of two and four rows kept as well),
// so a pixel is read a few times instead of 48.
#include <cstdint>
#include <span>
#include <vector>

namespace kqfv {

// The layer the detector reads: row-major 16-bit values.
struct Layer16 {
    const uint16_t* pixels = nullptr;
    int width = 0, height = 0;
};

class RingPeakRows {
public:
    static constexpr int kRadius = 6;

    // The test of one point on its own, the ring walked as point-symmetric pairs (signed
    // 32-bit comparisons); the point lies at least kRadius from every edge.
    static bool IsPeak(const Layer16& l, int x, int y, uint16_t threshold, uint16_t contrast);

    // Starts a scan of the layer; false when the layer is smaller than the ring.
    bool Start(const Layer16& l, uint16_t threshold, uint16_t contrast);
    // The peak columns of row y, left to right. Rows go from kRadius to height - 1 - kRadius,
    // each once and in this order; the span holds until the next call.
    std::span<const int32_t> Row(int y);

private:
    static constexpr int kAcrossRows = 2 * kRadius + 1, kPairRows = 4, kFourRows = 8;
    Layer16 layer_;
    uint16_t threshold_ = 0, contrast_ = 0;
    // Row maxima (13 wide) of the last 13 rows, column maxima of the last rows by twos and by
    // fours (row r of each at r modulo their count), one after the other at stride_; and the
    // column maxima (11 tall) of the scanned row. They grow to the widest layer once.
    std::vector<uint16_t> rows_, down_;
    size_t stride_ = 0;
    std::vector<int32_t> peaks_;
    int nextAcross_ = 0, nextPairs_ = 1, nextFours_ = 1;
};

}  // namespace kqfv
