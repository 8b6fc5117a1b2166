#pragma once
// Template nodes: clearing a band along the product edge inside operator rectangles (fixed
// edge and border operators, an adaptive edge operator), and keeping only a band along an
// outline fitted per image.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"

class ImageData;

// One template of TemplateFilter: mode 0..3 edge North, South, West, East; 4..7 border.
struct EdgeTemplateSettings {
    int32_t mode = 0;
    int32_t minThreshold = 0;
    int32_t maxThreshold = 65535;
    int32_t filterPixels = 1;
    int32_t replacement = 0;
    int32_t contrast = 65535;
};

// One template of AdaptiveTemplateFilter: mode 0..3 North, South, West, East.
struct AdaptiveEdgeTemplateSettings {
    int32_t mode = 0;
    int32_t minThreshold = 0;
    int32_t maxThreshold = 0;
    int32_t minWidth = 1;
    int32_t maxWidth = 1;
    int32_t replacement = 0;
    int32_t contrastToBackground = 0;
    int32_t contrastToProduct = 0;
    bool noiseCompensation = false;
    bool noiseRemoval = false;
    bool differGradientDirections = false;
};

// The positions of one template rectangle walked in one of the four directions: scan line
// s (0 .. count - 1) starts at first + s * across and walks `length` positions by `along`.
struct ScanGeometry {
    ptrdiff_t first = 0, across = 0, along = 0;
    int32_t count = 0, length = 0;
    // The rectangle that was scanned (for the frame).
    int32_t x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};

// The nodes' shared part: the dual writing switch and the template frame.
class TemplateNodeBase : public ImageFilter {
public:
    using ImageFilter::ImageFilter;
    // The rectangle's four sides get `value` in layer 0, and in layer 1 under dual writing.
    void DrawTemplateFrame(ImageData& image, int32_t top, int32_t bottom, int32_t left,
                           int32_t right, uint16_t value) const;
    bool IsEraseHighChannel() const { return eraseHighChannel_; }

protected:
    // The template list filled from a template section's Left, Top, Right and Bottom.
    void ReadRectangle(const wchar_t* section, Template& t) const;
    // The scan of direction 0..3 over the rectangle; the far end (and with `nearToo` the
    // near end) moved one step in where it lies on the region's edge.
    static ScanGeometry Geometry(int32_t direction, size_t width, uint32_t l, uint32_t t,
                                 uint32_t r, uint32_t b, int32_t rl, int32_t rt, int32_t rr,
                                 int32_t rb, bool nearToo);

    bool eraseHighChannel_ = false;
    // The start found on each scan line and the scan lines still searching, kept between
    // images (one image at a time).
    mutable std::vector<int32_t> starts_, active_;
};

class TemplateFilter : public TemplateNodeBase {
public:
    TemplateFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    void FilterEdge(const ImageData& input, ImageData& output, int32_t index,
                    ImageData* overlay) const;
    void FilterBorder(const ImageData& input, ImageData& output, int32_t index,
                      ImageData* overlay) const;

    int32_t GetEdgeTemplateCount() const { return edgeCount_; }
    int32_t GetBorderTemplateCount() const { return borderCount_; }
    const EdgeTemplateSettings& GetSettings(int32_t i) const { return settings_[size_t(i)]; }

private:
    void Apply(const ImageData& input, ImageData& output, int32_t index, bool border,
               ImageData* overlay) const;

    int32_t edgeCount_ = 0;
    int32_t borderCount_ = 0;
    std::vector<EdgeTemplateSettings> settings_;
};

class AdaptiveTemplateFilter : public TemplateNodeBase {
public:
    AdaptiveTemplateFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    void FilterEdge(const ImageData& input, ImageData& output, int32_t index,
                    ImageData* overlay) const;

    const AdaptiveEdgeTemplateSettings& GetSettings(int32_t i) const {
        return settings_[size_t(i)];
    }

private:
    std::vector<AdaptiveEdgeTemplateSettings> settings_;
};

// One template of DynTemplateSegmentation (all values 16-bit).
struct SegmentationTemplateSettings {
    uint16_t mode = 0;
    uint16_t maxThreshold = 0, maxThresholdMinStop = 0, maxThresholdMaxStop = 0;
    uint16_t minThreshold = 0, minThresholdMinStop = 0, minThresholdMaxStop = 0;
    uint16_t maxThreshold50 = 0, minThreshold50 = 0;
    uint16_t edgeWidth = 0;
};

class DynTemplateSegmentation : public ImageFilter {
public:
    DynTemplateSegmentation(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void Process(bool learning) override;

    const SegmentationTemplateSettings& GetSettings(int32_t i) const {
        return settings_[size_t(i)];
    }
    // The line of the last fitted template: y = slope * x + intercept, or, for a West or
    // East outline in one column, the column `column`.
    struct Line {
        float slope = 0.0f, intercept = 0.0f;
        bool vertical = false;
        float column = 0.0f;
    };
    // The fit of the points (single precision).
    static Line Fit(const uint32_t* xs, const uint32_t* ys, int32_t m, bool across);

private:
    void Segment(const ImageData& in, ImageData& out, ImageData* overlay, int32_t j);

    std::vector<SegmentationTemplateSettings> settings_;
    uint32_t pointX_[9] = {}, pointY_[9] = {};
    int32_t points_ = 0;
};
