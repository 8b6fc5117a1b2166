#pragma once
// Threshold segmentation: a gray-value window per layer with a learned minimum, windows found
// per image from the histogram, and a threshold that follows each line's average.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/RectangleRuns.h"

class Histogram;
class ImageInfo;

// Keeps the pixels inside [MinThreshold, MaxThreshold] of the low layer, the high layer or both.
class GreaterThan : public ImageFilter {
public:
    GreaterThan(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void AutoLearnLoopBack(ObjectInfoList* objects) override;
    void Process(bool learning) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;

    // The window test of the current mode on one rectangle of the input into output layer 0.
    void Threshold(const ImageData& in, ImageData& out, const Rect& r) const;

    int32_t GetMode() const { return mode_; }
    const SliderSetting& GetMin() const { return min_; }
    const SliderSetting& GetMax() const { return max_; }
    const SliderSetting& GetMatMin() const { return matMin_; }
    const SliderSetting& GetMatMax() const { return matMax_; }
    bool IsCalibrating() const { return calibrating_; }

private:
    SliderSetting& Learned() { return mode_ == 1 ? matMin_ : min_; }
    // Every pixel of the output's first two layers: layer 1 the input's, layer 0 0 outside
    // the region and inside it the window test (`test`) or 0.
    void WholeOutput(const ImageData& in, ImageData& out, const Rect& region, bool test) const;

    int32_t mode_ = 0;
    SliderSetting min_, max_, matMin_, matMax_;
    uint16_t savedMin_ = 0;
    uint16_t savedMatMin_ = 0;
    bool found_ = false;
    int32_t highestFound_ = 0;
    int32_t lowestClean_ = 65535;
    bool calibrating_ = false;
    const ImageInfo* lastImage_ = nullptr;
};

// Thresholds found per image and window in the valley above the histogram's main peak.
class AdaptiveGreaterThan : public ImageFilter {
public:
    // Throws std::bad_alloc when a histogram cannot be made: the node never runs without.
    AdaptiveGreaterThan(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~AdaptiveGreaterThan() override;
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;

    void Segment(const ImageData& in, ImageData& out, const Rect& r);

    int32_t GetNumWindows() const { return windowsPerSide_ * windowsPerSide_; }
    uint16_t GetThreshold() const { return threshold_; }
    uint16_t GetMatThreshold() const { return matThreshold_; }

private:
    int32_t mode_ = 0;
    int32_t numWindows_ = 1;
    // One window until the first valid NumWindows.
    int32_t divisor_ = 1;
    int32_t windowsPerSide_ = 1;
    int32_t sensitivity_ = 50;
    uint16_t threshold_ = 0;
    uint16_t matThreshold_ = 0;
    std::unique_ptr<Histogram> low_;
    std::unique_ptr<Histogram> high_;

    void WindowThresholds(int32_t mode, int32_t xs, int32_t ys, int32_t xe, int32_t ye);
    // Window by window, pixel by pixel.
    void SegmentByPixel(const ImageData& in, ImageData& out, const Rect& r);
    // The windows' histograms as sums of those of the cells their edges cut the rectangle
    // into, each pixel counted once; the thresholds then applied cell by cell.
    bool SegmentByCells(const ImageData& in, ImageData& out, const Rect& r);
    // Per cell: the low and the high classes; counts of one cell in four interleaved parts.
    std::vector<uint32_t> cellCounts_, partCounts_, windowCounts_, seen_;
};

// Keeps the pixels that exceed their line's mean of non-zero pixels by more than an offset.
class GreaterThanLineAvg : public ImageFilter {
public:
    GreaterThanLineAvg(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void Process(bool learning) override;

    int32_t GetOffset() const { return offset_; }

private:
    // The plain per-pixel form of the rule on one line segment.
    void LineRule(const uint16_t* in, uint16_t* out, int32_t columns) const;
    // The same from the vector loops, streamed past the caches when asked.
    void FastLineRule(const uint16_t* in, uint16_t* out, int32_t columns, bool stream) const;
    // False when the segment's mean of non-zero pixels lies outside the permitted band.
    bool LineThreshold(uint64_t sum, int32_t n, int64_t& threshold) const;
    // Every pixel of the output's first two layers in one pass: layer 1 the input's, layer 0
    // 0 outside the region and inside it the rule (`rule`) or 0.
    void WholeOutput(const ImageData& in, ImageData& out, const Rect& region, bool rule) const;

    int32_t offset0_ = 0, offset50_ = 0, offset100_ = 0;
    int32_t minAverage_ = 0;
    int32_t maxAverage_ = 65535;
    int32_t offset_ = 0;
};
