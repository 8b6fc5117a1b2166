#pragma once
// Splits a dual-energy image of meat into the part without bone and the part with bone: a
// chemical-lean value per pixel, the pixels at or above a threshold set by the operator's
// sensitivity as bone candidates, the mask cleaned by erosion and dilation, and every pixel
// of the input copied to the no-bone output (output 0) or the bone output (output 1).
#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/nodes/analysis/GV.h"
#include "tessaro/nodes/filters/FilterNode.h"
#include "tessaro/nodes/filters/ImageHelpers.h"

struct NodePorts;

// Bone candidates of `count` map values: the value limited to 1 ... 1000 and cut to an
// integer (1 for a negative value or none), 0 where that is below the threshold. Takes
// 256-bit vectors where the processor has them.
void BoneCandidates(const double* map, int32_t count, double threshold, uint16_t* mask);

class NodeBoneRemoval : public FilterNode {
public:
    NodeBoneRemoval(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    bool HasOutputType(int output, const std::type_info& type) override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void ReadSettings() override;
    void Process(bool learning) override;

    double GetThreshold() const { return threshold_; }
    // Width and lines of the per-pixel map; it is made anew, all zero, on a size change.
    int32_t GetMapWidth() const { return mapWidth_; }
    int32_t GetMapLines() const { return mapLines_; }

protected:
    // The process's per-pixel calculation; false when it computed nothing.
    virtual bool MeasurePerPixel(CLRequest* request, double* map) {
        return GV::CalculateCLPerPixel(request, map);
    }

private:
    void Split(const ImageData& in, const ImageData& work, ImageData& noBone, ImageData& bone);
    // Every pixel outside columns x0..x1 of lines y0..y1 of layers 0 and 1, and all of any
    // other layer, set to 0 (all of them for an empty range).
    static void ClearOutside(ImageData& image, int32_t x0, int32_t x1, int32_t y0, int32_t y1);

    double threshold_ = 500.0;
    double goldOffset_ = 0.0, goldSlope_ = 1.0;
    CLRequest request_;
    std::vector<double> map_;
    int32_t mapWidth_ = 0, mapLines_ = 0;
    std::string programFolder_;
    Erode erodeLow_{5, 2}, erodeMask_{7, 40}, erodeWide_{11, 80};
    Dilate dilate_{9, 20};
    CopyLayer copy_;
};
