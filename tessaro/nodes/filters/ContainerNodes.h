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
    // The main output's choice for k = 0, the additional ones' after it.
    const Choice& Served(int32_t k) const { return k == 0 ? main_ : additional_[size_t(k) - 1]; }
    void EraseBottom(const ImageData& in, ImageData& out, ImageData* overlay, const Choice& choice,
                     int32_t x0, int32_t x1) const;
    void FindWalls(const ImageData& in, int32_t first, int32_t last, int32_t depth, bool bottomZone,
                   int32_t x1, int32_t y0, int32_t y1);
    // Whether the walls found erase pixel x of line y.
    bool WallErased(int32_t x, int32_t y) const;
    void WriteOutputs(const ImageData& in, int32_t extra, int32_t x0, int32_t y0, int32_t x1,
                      int32_t y1);
    bool FillContour(ImageData& image, const Choice& choice);
    uint16_t* Written(ImageData& image, uint32_t layer) const;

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
    // The wall spans found for one zone and direction: columns first.., lines of the run
    // from `start` on by `step`; column i is erased on offsets from[i] <= j < to[i].
    struct WallPass {
        int32_t first = 0, start = 0, step = 1;
        int16_t low = 0, high = 0;
        std::vector<int16_t> from, to;
    };
    std::array<WallPass, 4> walls_;
    int32_t wallCount_ = 0;
    // One line of the region: the input's with the walls erased, and an output's.
    std::vector<uint16_t> walledLine_, outputLine_;
    struct {
        int32_t x0, y0, x1, y1;
    } written_{};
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
    void ScanColumns(const uint16_t* src, uint16_t* dst, size_t w, int32_t left, int32_t right,
                     int32_t start, int32_t step, int32_t lines);

    BorderScan side_, bottom_;
    // Per column of a scan, reused for every image: pixels counted against the budget,
    // whether the wall was reached, and where the erasure ends (-1 while scanning).
    std::vector<int32_t> counted_, end_;
    std::vector<uint8_t> found_;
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

// A point of the second-generation contour lists: column and line.
struct JarPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// Models the inner edges of both side walls and both surfaces of the bottom by polynomials,
// erases walls, bottom and neck, and adds four detection images of the bottom area.
class QuadFilterV2 : public FilterNode {
public:
    static constexpr int32_t MaxFitPoints = 1024;
    static constexpr int32_t MaxDegree = 20;
    static constexpr int32_t Outputs = 5;

    QuadFilterV2(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core,
                 const NodePorts& ports);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    bool HasOutputType(int output, const std::type_info& type) override;
    void ApplySensitivity(double percent) override;
    void ReadSettings() override;
    void WriteSettings() override;
    void AutoLearnLoopBack(ObjectInfoList* objects) override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;
    void Process(bool learning) override;

    int32_t GetContrast() const { return contrast_; }
    int32_t GetNeckPosition() const { return neck_; }
    int32_t GetTopDegree() const { return topDegree_; }
    JarPoint GetCornerA() const { return cornerA_; }
    JarPoint GetCornerB() const { return cornerB_; }
    const std::vector<JarPoint>& GetTopPoints() const { return topPoints_; }
    const std::vector<JarPoint>& GetUnderPoints() const { return underPoints_; }
    const std::vector<JarPoint>& GetTopCurve() const { return topCurve_; }
    const std::vector<JarPoint>& GetUnderCurve() const { return underCurve_; }
    const std::vector<JarPoint>& GetUpperWallCurve() const { return upperCurve_; }
    const std::vector<JarPoint>& GetLowerWallCurve() const { return lowerCurve_; }

    // The least-squares polynomial of degree d through the first 1024 points, one point
    // per line (swap) or per column from `from` to `to`; empty when it cannot be had.
    void Fit(const std::vector<JarPoint>& points, std::vector<JarPoint>& curve, int32_t degree,
             int32_t from, int32_t to, bool swap);

private:
    struct Region {
        int32_t x0, y0, x1, y1;
        size_t w;
    };
    void SearchBottom(const ImageData& in, const Region& r);
    void SearchWalls(const ImageData& in, const Region& r);
    void FindBand(const Region& r);
    uint16_t* Band(ImageData& image, const Region& r) const;
    static uint16_t* Inside(ImageData& image, uint32_t layer, const Region& r);
    void EraseBottom(ImageData& out, ImageData& below, const Region& r) const;
    void EraseWalls(ImageData& out, const Region& r) const;
    void EraseBottomSides(ImageData& target, const Region& r) const;
    void ProfileDifference(const ImageData& source, ImageData& target,
                           const std::vector<JarPoint>& curve, int32_t sign, int32_t move,
                           const Region& r);
    void MorphPeakAlongBottom(const ImageData& source, ImageData& target, const Region& r) const;
    void DrawOverlay(ImageData& overlay, const Region& r) const;
    bool BottomFound(const Region& r, const std::vector<JarPoint>& curve) const;
    void Learned(uint32_t m);
    int32_t LimitedDegree(const wchar_t* section, const wchar_t* key, int32_t fallback);

    int32_t searchDistance_ = 35, moveTop_ = 0, moveUnder_ = 0;
    int32_t topDegree_ = 8, underDegree_ = 8;
    int32_t radius_ = 4, depth_ = 10;
    int32_t contrast0_ = 65535, contrast50_ = 5000, contrast100_ = 1000;
    int32_t eraseSides_ = 0;
    int32_t sideDistance_ = 20, wallDegree_ = 16;
    int32_t neck_ = 0;
    int32_t bandLeft_ = 0;
    int32_t contrast_ = 5000;
    // Learning: the contrast to go back to, the image handled last, whether objects showed.
    int32_t savedContrast_ = 5000;
    const void* lastImage_ = nullptr;
    bool objectsSeen_ = false;

    // Working state, reused for every image.
    std::vector<JarPoint> upperPoints_, upperCurve_, lowerPoints_, lowerCurve_;
    std::vector<JarPoint> topPoints_, topCurve_, underPoints_, underCurve_;
    std::vector<JarPoint> samples_, profile_;
    std::vector<int32_t> smoothed_;
    JarPoint cornerA_{}, cornerB_{};
    std::vector<double> rowStore_;
    std::vector<double*> rows_;
};

// Erases a jar's walls without thresholds: an edge image finds the wall edges per column,
// the bottom contour is traced near the line ends and a band estimated at the line starts.
class AutoJarFilter : public FilterNode {
public:
    AutoJarFilter(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    void ReadSettings() override;
    void Process(bool learning) override;

    // The per-column and per-line results of the last image (region coordinates).
    const std::vector<int32_t>& GetTopEdges() const { return top_; }
    const std::vector<int32_t>& GetBottomEdges() const { return bottom_; }
    const std::vector<int32_t>& GetTracedContour() const { return traced_; }
    const std::vector<int32_t>& GetContour() const { return contour_; }
    const std::vector<int32_t>& GetLeftBand() const { return band_; }
    int32_t GetStartDistance() const { return start_; }

    // The region of an image: inclusive bounds, its size and the row stride.
    struct Area {
        int32_t left, top, right, bottom;
        int32_t columns, lines;
        size_t w;
    };
    // The edge image's steps on layer-0 pixel arrays of one stride, inside the area: the
    // 1-2-1 smoothing, the Sobel magnitude over 6 with its direction code, and the magnitude
    // kept only where it peaks across the edge.
    static void Smooth(const uint16_t* in, uint16_t* smooth, const Area& a);
    static void Gradient(const uint16_t* smooth, uint16_t* magnitude, uint16_t* codes,
                         const Area& a);
    static void Thin(const uint16_t* magnitude, const uint16_t* codes, uint16_t* thin,
                     const Area& a);
    // Where the bottom contour's trace starts: the distance from the right of a strong
    // thinned pixel on the line (its first of `columns` pixels); 0 for none.
    static int32_t StartDistance(const uint16_t* line, int32_t columns);

private:
    void ColumnEdges(const uint16_t* codes, const Area& a);
    void Trace(uint16_t* thin, const uint16_t* codes, const Area& a);
    void Complete(const Area& a);
    void LeftBand(const uint16_t* codes, const Area& a);
    void DrawOverlay(ImageData& overlay, const Area& a) const;

    // Per column and per line, kept so that no image allocates once they have grown.
    std::vector<int32_t> top_, topEstimate_, bottom_, bottomEstimate_;
    std::vector<int32_t> traced_, contour_, band_;
    // The trace's pending visits: the first branches followed before their continuation.
    struct Visit {
        int32_t line, distance;
    };
    std::vector<Visit> stack_;
    int32_t start_ = 0;
};

void RegisterContainerNodes();
