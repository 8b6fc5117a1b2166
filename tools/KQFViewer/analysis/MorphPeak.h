#pragma once
// The contaminant detector of an image: spots that stand out from the square ring around
// them by more than a contrast, kept as elements (boxes) in groups of nearby elements; the
// user adds and deletes elements by clicking and names the group under the pointer by keys.
// Its results are drawn over the image and written as an XML report beside the image file.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/Types.h"
#include "tools/KQFViewer/analysis/RingPeaks.h"

class CDC;

namespace kqfv {

struct MPElement {
    CRect rect;
    bool autoDetected = false;
    bool selected = false;
};

struct MPGroup {
    std::string name = "MPGroup";
    CRect rect{0, 0, 0, 0};
    std::vector<MPElement> elements;
};

class MorphPeakDetector {
public:
    static constexpr int kRingRadius = 6, kLabelLimit = 500, kHitHalf = 5;

    // Changed: stored and detection run; unchanged: false and nothing else.
    bool SetThreshold(uint16_t value, const Layer16& layer);
    bool SetContrast(uint16_t value, const Layer16& layer);
    bool SetStatsRadius(int radius);
    void RunDetection(const Layer16& layer);
    void ClearAutoDetections();
    void OnPointerMove(int x, int y);
    void OnLeftClick(int x, int y);
    void OnKey(unsigned key);
    std::string FormatPointStatistics(int x, int y, const Layer16& layer) const;
    // The report beside the image ("a.b.kqf" gives "a.b.xml"); false when it could not be
    // written.
    bool WriteReport(const std::wstring& imagePath, const Layer16& layer) const;
    static std::wstring ReportPath(const std::wstring& imagePath);
    // Crosses in the groups' colours, the selected group framed, named and numbered.
    void DrawOverlay(CDC* dc, float zoom, int xOffset);

    const std::vector<MPGroup>& Groups() const { return groups_; }
    uint16_t GetThreshold() const { return threshold_; }
    uint16_t GetContrast() const { return contrast_; }
    int GetStatsRadius() const { return statsRadius_; }
    int GetSelectedGroup() const { return selectedGroup_; }
    bool IsElementHit() const { return elementHit_; }

    // Point measures (outside the image: 0, or as each says).
    static double SquareMean(const Layer16& l, int x, int y, int r);
    static double SquareStdDev(const Layer16& l, int x, int y, double mean, int r);
    static int32_t RingContrastSum(const Layer16& l, int x, int y, int r);
    static uint16_t RingContrastMax(const Layer16& l, int x, int y, int r);
    static int32_t MaxRingContrastSum(const Layer16& l, int x, int y, int r);
    // Reading order of rectangles: A above B, or beside it on the left.
    static bool Before(const CRect& a, const CRect& b);
    static std::string Base64(const uint8_t* data, size_t size);

private:
    void AddAuto(int x, int y);
    void AddElement(const CRect& box, bool automatic);
    void SortGroups();
    static void Refresh(MPGroup& g);

    std::vector<MPGroup> groups_;
    int groupDistance_ = 50;
    // The form's starting positions: nothing is found until the sliders are moved up.
    uint16_t threshold_ = 0;
    uint16_t contrast_ = 10000;
    int statsRadius_ = 25;
    bool elementHit_ = false;
    int selectedGroup_ = -1;
    int previousGroup_ = -1;
    // The scan's rows and the region labels of two rows, kept from run to run.
    RingPeakRows scan_;
    std::vector<uint16_t> labelRows_;
};

}  // namespace kqfv
