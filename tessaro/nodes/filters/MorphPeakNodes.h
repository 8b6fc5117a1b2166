#pragma once
// Small dense contaminants: pixels that stand out from a square ring of pixel pairs around
// them (MorphPeak), its void counterpart, the filter that removes such peaks, and the
// detector that tests one direction only.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/RectangleRuns.h"

class ImageInfo;

class MorphPeak : public ImageFilter {
public:
    static constexpr int32_t kMaxPairs = 24;

    MorphPeak(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void AutoLearnLoopBack(ObjectInfoList* objects) override;
    void Process(bool learning) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;
    void ReportUncovered() override;

    // The ring pairs, the row table, NumTests and Idx for the radius and image width. Radius
    // 0 is reported and keeps the ring as it was.
    void BuildRing(uint32_t width);
    // The operator of the current mode on one rectangle of the current images.
    virtual void ProcessRect(const ImageData& in, ImageData& out, const Rect& r);

    int32_t GetPairCount() const { return pairs_; }
    int32_t GetPairOffsetA(int32_t k) const { return offsetA_[k]; }
    int32_t GetPairOffsetB(int32_t k) const { return offsetB_[k]; }
    const std::vector<int32_t>& GetRowTable() const { return rowTable_; }
    int32_t GetNumTests() const { return numTests_; }
    int32_t GetIdx() const { return idx_; }
    int32_t GetRingRadius() const { return ringRadius_; }
    const SliderSetting& GetContrast() const { return contrast_; }
    const SliderSetting& GetMatContrast() const { return matContrast_; }

protected:
    // The operator of a mode (0..5) over one rectangle: src and dst address its first pixel.
    void RunOperator(int32_t mode, const uint16_t* src, uint16_t* dst, size_t width, const Rect& r,
                     uint16_t minimum, uint16_t maximum, uint16_t contrast, bool peaks,
                     bool voidFrame) const;
    // The DualEnergy mode and the section's window, radius, operator and contrast keys.
    void ReadRingSettings(const wchar_t* section);
    // Merges output layer 1 into layer 0 over the pixels the operators wrote (modes 2, 3).
    void Combine(ImageData& out, const Rect& r, size_t width) const;
    // True when a ring for this width can be used; otherwise the image is not inspected.
    bool RingUsable(uint32_t width) const { return ringRadius_ > 0 && ringWidth_ == width; }
    virtual bool IsVoidNode() const { return false; }
    int32_t RefusalEvent(std::wstring_view section, std::wstring_view key,
                         double value) const override;

    int32_t peakVoidMode_ = 1;
    int32_t dualMode_ = 0;
    uint16_t minThreshold_ = 1200, maxThreshold_ = 65535;
    uint16_t matMinThreshold_ = 1200, matMaxThreshold_ = 65535;
    int32_t radius_ = 2;
    int32_t numberOfContrasts_ = 8;
    int32_t mode_ = 0;
    SliderSetting contrast_, matContrast_;
    uint16_t savedContrast_ = 0, savedMatContrast_ = 0;
    bool found_ = false;
    bool calibrating_ = false;
    const ImageInfo* lastImage_ = nullptr;

    // The ring as built.
    int32_t lastRadius_ = 0, lastNumTests_ = 0, lastMode_ = -1, lastContrasts_ = 0;
    uint32_t lastWidth_ = 0;
    int32_t ringRadius_ = 0;
    uint32_t ringWidth_ = 0;
    int32_t pairs_ = 0;
    int32_t offsetA_[kMaxPairs] = {};
    int32_t offsetB_[kMaxPairs] = {};
    // Column offset of each A point: the right border band leaves out the points beyond it.
    int32_t columnA_[kMaxPairs] = {};
    std::vector<int32_t> rowTable_;
    // Line buffers of the operators, one per band of lines (one image at a time runs a node).
    mutable std::vector<uint16_t> ringRows_[LineBands::MaxBands];
    // While a run copies layer 1 along the operator's pass: the input's and the output's
    // layer (none otherwise), past the caches or not.
    const uint16_t* alongFrom_ = nullptr;
    uint16_t* alongTo_ = nullptr;
    bool alongStream_ = false;
    int32_t numTests_ = 0;
    int32_t idx_ = 0;
};

// Pixels darker than their ring by more than the contrast.
class MorphVoid : public MorphPeak {
public:
    using MorphPeak::MorphPeak;
    void ReadSettings() override;
    void WriteSettings() override;
    // No calibration.
    void AutoLearnLoopBack(ObjectInfoList*) override {}
    void OnStartAutoLearn(int32_t, void*) override {}
    void OnAcceptAutoLearn(int32_t) override {}
    void OnCancelAutoLearn(int32_t) override {}
    void ProcessRect(const ImageData& in, ImageData& out, const Rect& r) override;

protected:
    bool IsVoidNode() const override { return true; }
};

// Removes pixels brighter than both ends of at least NumPtPairs ring pairs.
class MorphPeakFilter : public MorphPeak {
public:
    MorphPeakFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;

    void FilterRect(const ImageData* in, ImageData* out, const Rect& r, ImageData* overlay);
    void ReportUncovered() override;
    int32_t GetMinThreshold() const { return minThreshold_; }
    int32_t GetMaxThreshold() const { return maxThreshold_; }

protected:
    int32_t RefusalEvent(std::wstring_view section, std::wstring_view key,
                         double value) const override;

private:
    // FilterRect, and with `copyHigh` layer 1 of the rectangle's inner lines copied whole
    // along (in the same pass).
    void FilterLines(const ImageData* in, ImageData* out, const Rect& r, ImageData* overlay,
                     bool copyHigh);

    bool eraseHighChannel_ = false;
    int32_t numPtPairs_ = 0;
};

// A pixel that differs from every point of a mask on two opposite sides of one direction.
class DirectedMorphPeak : public ImageFilter {
public:
    struct Point {
        int8_t column, line;
    };

    DirectedMorphPeak(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void AutoLearnLoopBack(ObjectInfoList* objects) override;
    void Process(bool learning) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;

    void ProcessRect(const ImageData& in, ImageData& out, const Rect& r);

    // The mask of a RadiusAndPairs index and a direction in line-by-line order; empty
    // outside 0..17 or 0..3.
    static std::vector<Point> Mask(int32_t radiusAndPairs, int32_t direction);
    uint32_t GetColumnMargin() const { return columnMargin_; }
    uint32_t GetLineMargin() const { return lineMargin_; }
    const SliderSetting& GetContrast() const { return contrast_; }

private:
    // The offset list of the mask for an image width.
    void BuildOffsets(size_t width);
    // The output without templates: every pixel of every layer written.
    void WholeOutput(const ImageData& in, ImageData& out, const Rect& region);
    // The per-pixel test on one rectangle.
    void PlainRect(const ImageData& in, ImageData& out, const Rect& r);

    uint32_t radiusAndPairs_ = 0;
    uint32_t columnMargin_ = 0, lineMargin_ = 0;
    int32_t direction_ = 0;
    uint32_t mode_ = 1;
    uint16_t minThreshold_ = 1200, maxThreshold_ = 65535;
    SliderSetting contrast_;
    std::vector<Point> mask_;
    int32_t offsets_[15] = {};
    bool calibrating_ = false, found_ = false;
    const ImageInfo* lastImage_ = nullptr;
    uint16_t savedContrast_ = 0;
    // Line buffers of the fast form, grown once to the widest image.
    std::vector<uint16_t> lines_, row_;
};
