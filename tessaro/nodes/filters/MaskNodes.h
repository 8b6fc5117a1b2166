#pragma once
// Nodes that keep parts of an image: the pixels a monochrome bitmap does not mark, and the
// lines of a chub whose mean lies below a threshold relative to the average line.
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"

struct Rect;

// Erases the pixels that a monochrome bitmap marks; the bitmap's top-left pixel lies on the
// region's first pixel, and everything beyond the bitmap is erased too.
class BitmapMask : public ImageFilter {
public:
    BitmapMask(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    bool IsMaskValid() const { return valid_; }
    int32_t GetMaskWidth() const { return width_; }
    int32_t GetMaskHeight() const { return height_; }

private:
    std::vector<uint8_t> mask_;  // rows from the top, 0xFF: erase, 0: keep
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool valid_ = false;
};

// Passes the lines whose mean grey value lies below the average line's by the relative
// threshold; all other lines are 0.
class ChubFatOut : public ImageFilter {
public:
    ChubFatOut(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void WriteSettings() override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void Process(bool learning) override;

    double GetRelativeThreshold() const { return relative_; }
    double GetMiddleValue() const { return thresh50_; }
    // The threshold of the last rectangle evaluated.
    double GetLastThreshold() const { return lastThreshold_; }

private:
    void Evaluate(const ImageData& in, ImageData& out, ImageData* overlay, const Rect& r);

    double minStop_ = 0.0, maxStop_ = 0.0, thresh50_ = 0.0, relative_ = 0.0;
    bool rowLengthScaling_ = false;
    double upFactor_ = 0.0, downFactor_ = 0.0;
    bool dump_ = false;
    int32_t dumpCounter_ = 0;
    double lastThreshold_ = 0.0;
    // Per image line; grown, never shrunk, so that long images are evaluated whole.
    std::vector<double> means_;
    std::vector<int32_t> lengths_;
};
