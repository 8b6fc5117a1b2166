#pragma once
// Edge detection: a pixel inside a value window survives where it exceeds the mean of its
// four neighbours at the radius by more than a contrast.
#include <cstdint>
#include <string>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/RectangleRuns.h"

class EdgeDetect : public ImageFilter {
public:
    EdgeDetect(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void Process(bool learning) override;
    void ReportUncovered() override;

    // False (reported) when the rectangle is too small for the radius.
    bool ProcessRect(const ImageData& in, ImageData& out, const Rect& r, ImageData* overlay);

    const SliderSetting& GetMinThreshold() const { return min_; }
    const SliderSetting& GetMaxThreshold() const { return max_; }
    const SliderSetting& GetContrast() const { return contrast_; }
    const SliderSetting& GetRadius() const { return radius_; }

private:
    SliderSetting min_, max_, contrast_, radius_;
    bool ignoreZeroNeighbours_ = false;
    // Left, up, right, down for the radius and width they were made for.
    int32_t offsets_[4] = {};
    uint32_t offsetRadius_ = 0, offsetWidth_ = 0;
};
