#pragma once
// Container nodes: erasing the walls, the neck and the bottom of jars and bottles lying along
// the detector line, so that detection looks only inside the container.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "tessaro/nodes/filters/FilterNode.h"

struct NodePorts;
class BottomContour;

// One point of a bottom point list or curve: its column, its exact column, its line and the
// pixel value (0 marks a raw point as excluded).
struct BottomPoint {
    int32_t x = 0;
    double xd = 0.0;
    int32_t y = 0;
    uint16_t v = 0;
};

// A fixed-room list of curve points.
class BottomPointList {
public:
    static constexpr int32_t Room = 2048;
    BottomPointList() : points_(Room) {}
    void Clear() { count_ = 0; }
    bool Add(const BottomPoint& p) {
        if (count_ >= Room) return false;
        points_[size_t(count_++)] = p;
        return true;
    }
    int32_t Count() const { return count_; }
    BottomPoint& operator[](int32_t i) { return points_[size_t(i)]; }
    const BottomPoint& operator[](int32_t i) const { return points_[size_t(i)]; }
    BottomPointList& operator=(const BottomPointList& other) {
        std::copy(other.points_.begin(), other.points_.begin() + other.count_, points_.begin());
        count_ = other.count_;
        return *this;
    }
    BottomPointList(const BottomPointList& other) : points_(Room) { *this = other; }

private:
    std::vector<BottomPoint> points_;
    int32_t count_ = 0;
};

class QuadFilter : public FilterNode {
public:
    static constexpr int32_t MaxAdditionalOutputs = 20;
    static constexpr int32_t MaxDimension = 2048;

    QuadFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
               const NodePorts& ports);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    bool HasOutputType(int output, const std::type_info& type) override;
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;

    // How one output is erased.
    struct Choice {
        std::wstring name;
        int32_t move = 0;
        int32_t optimization = 0;
        bool clip = false;
        bool antiAliasing = false;
    };

    int32_t GetSearchWidth() const { return searchWidth_; }
    uint16_t GetContrast() const { return contrast_; }
    int32_t GetNeckEnd() const { return neckEnd_; }
    int32_t GetAdditionalCount() const { return additionalCount_; }
    const Choice& GetMainChoice() const { return main_; }
    const BottomPointList& GetRawPoints() const { return raw_; }
    const BottomPointList& GetPolynomial() const { return poly_; }
    const BottomPointList& GetOptimized() const { return optimized_; }
    const BottomPointList& GetClippedPolynomial() const { return polyClipped_; }
    const BottomPointList& GetClippedOptimized() const { return optimizedClipped_; }

private:
    void SearchBottomPoints(const ImageData& in, int32_t x0, int32_t x1, int32_t y0, int32_t y1);
    int32_t FitQuadratic(const BottomPointList& points, BottomPointList& curve, int32_t ya,
                         int32_t yb, int32_t x0, int32_t x1);
    int32_t FitOptimized(int32_t y0, int32_t y1, int32_t x0, int32_t x1);
    void Clip(const BottomPointList& curve, BottomPointList& clipped, bool wholeColumns,
              int32_t x1) const;
    const BottomPointList* Entries(const Choice& choice) const;
    void EraseBottom(const ImageData& in, ImageData& out, ImageData* overlay, const Choice& choice,
                     int32_t x1) const;
    void EraseWalls(const ImageData& in, int32_t first, int32_t last, int32_t depth,
                    bool bottomZone, int32_t x1, int32_t y0, int32_t y1);
    bool FillContour(ImageData& image, const Choice& choice);

    int32_t searchWidth_ = 35;
    int32_t reach_ = 1;
    uint16_t contrast_ = 1000;
    int32_t contrast0_ = 10000, contrast50_ = 1000, contrast100_ = 0;
    Choice main_;
    bool twin_ = false;
    int32_t twinDistance_ = 0;
    int32_t neckPos_ = 0;
    int32_t screwTopErase_ = 0;
    int32_t wallErase_ = 0;
    int32_t wallEraseBottom_ = 0;
    std::array<Choice, MaxAdditionalOutputs> additional_;
    int32_t additionalCount_ = 0;
    bool computePolynomial_ = false, computeOptimized_ = false, computeClipped_ = false;

    // Working state, reused for every image.
    BottomPointList raw_, poly_, optimized_, polyClipped_, optimizedClipped_;
    BottomPointList refitPoints_, refitCurve_;
    std::vector<uint8_t> excluded_;
    double a_ = 0.0, b_ = 0.0, c_ = 0.0;
    int32_t smallestX_ = 0, smallestY_ = 0;
    int32_t neckEnd_ = 0;
    std::vector<double> rowStore_;
    std::vector<double*> rows_;
    // The images of the current run: the outputs and their overlays (none when off).
    std::array<ImageData*, MaxAdditionalOutputs + 1> outputs_{};
    std::array<ImageData*, MaxAdditionalOutputs + 1> overlays_{};
};

// The threshold settings of one border scan.
struct BorderScan {
    int32_t limit = 1;
    uint32_t upper = 40000;
    uint32_t lower = 40000;
};

class JarFilter : public ImageFilter {
public:
    JarFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    const BorderScan& GetSideWalls() const { return side_; }
    const BorderScan& GetBottom() const { return bottom_; }

private:
    BorderScan side_, bottom_;
};

// Marks pixels just above the bottom contour that are brighter than their neighbours along
// the contour and deeper inside; the contrast runs from the outer ends to the centre.
class BottomMorphPeak : public FilterNode {
public:
    BottomMorphPeak(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ApplySensitivity(double percent) override;
    void CommitSensitivity() override;
    void ReadSettings() override;
    void WriteSettings() override;
    void Process(bool learning) override;

    uint16_t GetOuterContrast() const { return outer_; }
    uint16_t GetCenterContrast() const { return center_; }
    int32_t GetNumberOfContrasts() const { return contrasts_; }

private:
    void Detect(const ImageData& in, ImageData& out, const BottomContour& contour) const;

    uint16_t radius_ = 2;
    int32_t contrasts_ = 1;
    int32_t passes_ = 2;
    int32_t mode_ = 0;
    uint16_t outer0_ = 5000, outer100_ = 1000, outer50_ = 2500;
    uint16_t center0_ = 4000, center100_ = 500, center50_ = 1500;
    uint16_t outer_ = 2500, center_ = 1500;
};

void RegisterContainerNodes();
