#pragma once
// One view of a four-view machine. The view looks at the belt at a slant, so an edge across
// the belt reaches its pixels up to W x tan(angle) lines apart: the last lines of the view
// are kept in a ring and objects are found and read along that skewed path. The image is
// built straightened (default), raw (one acquired line per row), or raw and then
// straightened by bilinear resampling.
#include <cstdint>
#include <vector>

#include "tessaro/acquisition/AcquisitionAlg.h"
#include "tessaro/acquisition/SlantResampling.h"

class ImageData;

class QuadAcquisition : public AcquisitionAlg {
public:
    QuadAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources, uint32_t viewIndex,
                    const std::wstring& section, const std::wstring& iniPath);
    ~QuadAcquisition() override;

    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override;

    // The three switches of the owner's [Quad] section, set before Init.
    void SetCorrectionFlags(bool distortionCorrection, bool distortionSetup,
                            bool useNewDistortionCorrection);

    uint32_t GetRingLength() const { return ringLines_; }
    uint32_t GetRingWidth() const { return ringWidth_; }
    double GetTangent() const { return tangent_; }
    bool IsDisabled() const { return disabled_; }

private:
    bool RawModes() const { return !distortionCorrection_ || useNew_; }
    uint32_t FirstRow() const { return imageBoundary_ + (RawModes() ? ringLines_ - 1 : 0); }
    // Ring slot of the line `age` lines older than the newest (age below the ring length).
    uint32_t Slot(uint32_t age) const {
        return newest_ >= age ? newest_ - age : newest_ + ringLines_ - age;
    }
    // Columns first .. last of one ring line on a skewed line.
    struct Segment {
        uint32_t first, last;
    };
    void BuildSegments(std::vector<Segment>& segments, bool atOne);
    void BuildRawCopies();
    // Columns [from, to) of the skewed line, as delivered (the ring keeps unscaled lines).
    void Gather(const std::vector<Segment>& segments, const std::vector<uint16_t>& ring,
                uint16_t* out, uint32_t from, uint32_t to) const;
    // Columns [from, to) of a gathered skewed line scaled; those of ring lines from before the
    // last reset read 0.
    void ScalePath(bool high, const std::vector<Segment>& segments, uint16_t* path, uint32_t from,
                   uint32_t to);
    uint32_t ColumnAt(uint32_t step) const { return positive_ ? step : ringWidth_ - 1 - step; }
    void AddToRing(const uint16_t* low, const uint16_t* high, uint32_t beltPosition);
    void ResetRing();
    bool BuildRing(uint32_t width, uint32_t lines);
    bool SkewedSearch(uint32_t& firstMargin, uint32_t& lastMargin);
    void SkewedRead(ImageData& image);
    void StartObject(const wchar_t* sourceName, uint32_t firstMargin, uint32_t lastMargin);
    void ContinueObject(uint32_t firstMargin, uint32_t lastMargin);
    void EndObject();
    void CloseImage(uint32_t lastLine);
    void ClearUnwritten(ImageData& image, uint32_t lastLine);
    void DrawSetupMarker(ImageData& image, int64_t row);

    bool inObject_ = false;
    uint32_t currentRow_ = 0;
    ImageData* image_ = nullptr;
    // Straightened rows [0, writtenRows_) of the held image may hold pixels; the rows after
    // them are still 0 as the image came from the pool.
    uint32_t writtenRows_ = 0;
    uint32_t ringWidth_ = 0;
    uint32_t ringLines_ = 0;
    std::vector<uint16_t> ringLow_, ringHigh_;
    std::vector<int32_t> ringPositions_;
    // The skewed lines' segments by age (search and read) and scratch lines, sized with the
    // ring.
    std::vector<Segment> searchSegments_, readSegments_;
    // Per read segment: the columns its copy into a raw row writes (BuildRawCopies).
    std::vector<Segment> rawCopies_;
    std::vector<uint16_t> pathLow_, pathHigh_, lineLow_, lineHigh_;
    // The bilinear straightening's source columns and weights, one per output column.
    SlantColumns slant_;
    uint32_t newest_ = 0;
    // Lines added since the last reset, at most the ring length.
    uint32_t filled_ = 0;
    // Per ring slot: some pixel of the line reaches its object limit.
    std::vector<uint8_t> ringReach_;
    // The search's skewed line takes a pixel of every column.
    bool searchCovers_ = false;
    // The search and the read walk the same columns of each ring line.
    bool sameSegments_ = false;
    // What the last search left in the low path: nothing, the whole skewed line as delivered,
    // or scaled (older lines 0).
    enum class SearchPath : uint8_t { None, Delivered, Scaled };
    SearchPath searchPath_ = SearchPath::None;
    double angle_ = 0;
    double tangent_ = 0;
    bool positive_ = true;
    int32_t backgroundMode_ = 1;
    uint16_t backgroundThreshold_ = 0;
    bool distortionCorrection_ = true;
    bool distortionSetup_ = false;
    bool useNew_ = false;
    bool disabled_ = false;
    // Object span of the current line, ring columns.
    uint32_t firstObject_ = 0;
    uint32_t lastObject_ = 0;
};
