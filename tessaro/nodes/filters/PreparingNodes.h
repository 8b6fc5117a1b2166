#pragma once
// Nodes that prepare dual-energy images for measuring nodes: a material image from the
// ratio of the two energies, crate removal, one part of the image along the belt, and the
// pixel-wise combination of two images.
#include <cstdint>
#include <string>

#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

struct Rect;

// The attenuation ratio of the low layer over the Wiener-filtered high layer, through one
// of three transfer curves.
class EasyMat : public FilterNode {
public:
    static constexpr int32_t CurvePoints = 10001;

    EasyMat(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    // The curve of detection mode 1, 2 or 3 (indexed by the ratio 0 .. 10000) and its
    // background value.
    static const uint16_t* Curve(int32_t mode);
    static uint16_t Background(int32_t mode) { return mode == 3 ? 10 : 0; }
    int32_t GetMode() const { return mode_; }

private:
    int32_t mode_ = 3;
    Wiener2 wiener_{3};
};

// Removes the pixels of plastic crates from images of meat by the two energies' contrast.
class CrateRemoval : public FilterNode {
public:
    CrateRemoval(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void ApplySensitivity(double percent) override;
    void Process(bool learning) override;
    double GetFactor() const { return factor_; }

private:
    int32_t edgePixels_ = 0;
    double factor_ = 0.5;
    Mittelwert mean_{3};
};

// Keeps one of N equal parts of the image along the belt.
class SplitImage : public FilterNode {
public:
    SplitImage(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

private:
    int16_t parts_ = 1;
    int16_t part_ = 1;
};

// Combines per energy channel two selected layers of images A and B pixel by pixel.
class CombineNode : public FilterNode {
public:
    enum Operation {
        Logical = 0,
        AddValues = 5,
        SubtractValues = 6,
        MultiplyValues = 7,
        DivideValues = 8,
        NoOperation = 9,
        ANotB = 10,
        BNotA = 11,
        ANotBGrey = 12,
        BNotAGrey = 13
    };

    CombineNode(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    // One line of an operation; `data` is the layer that operations 1 .. 4 copy.
    static void CombineLine(int32_t operation, const uint16_t* a, const uint16_t* b,
                            const uint16_t* data, uint16_t* out, int32_t n);

private:
    struct Channel {
        int32_t inA = 0, inB = 0, operation = 9;
    };
    // False when the channel's layers cannot be chosen; without an output it only checks,
    // and traces the faults.
    bool Combine(const Channel& c, int32_t channel, int32_t channels, const ImageData& a,
                 const ImageData& b, ImageData* out, const Rect& r) const;

    Channel channels_[2];
};
