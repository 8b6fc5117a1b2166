#pragma once
// Per-pixel grey-value scaling: one factor per detector pixel from "Scaling-Factor.csv"
// beside the acquisition ini file, all 1.0 unless the file sets them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class GlobalScaling {
public:
    // pixelCount: the detector's total pixel count, both energies together.
    GlobalScaling(int32_t pixelCount, bool dualEnergy, const std::wstring& path);
    virtual ~GlobalScaling();

    // false when the file cannot be opened (nothing changes).
    bool LoadFactors(const std::wstring& path);

    // In place over a whole line from its first pixel: pixel k of [first, last).
    void ScaleLow(uint16_t* first, uint16_t* last) const;
    void ScaleHigh(uint16_t* first, uint16_t* last) const;
    // Pixels [from, to) of a line, from src into dst at the same positions.
    void ScaleLowInto(const uint16_t* src, uint16_t* dst, size_t from, size_t to) const;
    void ScaleHighInto(const uint16_t* src, uint16_t* dst, size_t from, size_t to) const;
    // n pixels from pixel first: src and out point at that pixel's value (may be the same).
    void ScaleSpan(bool high, const uint16_t* src, uint16_t* out, size_t first, size_t n) const;

    // Factor of a 0-based table index (interleaved low, high with dual energy).
    double GetFactor(int32_t tableIndex) const;
    // Factor of pixel k of the low (or only) line; 1.0 outside the table.
    double GetLowFactor(size_t k) const { return k < low_.size() ? low_[k] : 1.0; }
    // Every factor is 1.0: scaling changes nothing.
    bool IsUnity() const { return unity_; }

    // v -> 65535 - (65535 - v) x factor, clamped to 0..65535 and truncated.
    static uint16_t ScaleValue(uint16_t v, double factor) {
        double r = 65535.0 - (65535.0 - double(v)) * factor;
        r = r < 0.0 ? 0.0 : (r > 65535.0 ? 65535.0 : r);
        return static_cast<uint16_t>(static_cast<int32_t>(r));
    }
    static void Scale(const uint16_t* src, uint16_t* dst, size_t n, double factor);

private:
    void ScaleInto(const std::vector<double>& factors, const uint16_t* src, uint16_t* dst,
                   size_t from, size_t to) const;

    bool dualEnergy_;
    int32_t pixelCount_;
    // The table split by energy, so a line's factors lie next to each other.
    std::vector<double> low_;
    std::vector<double> high_;
    bool unity_ = true;
};
