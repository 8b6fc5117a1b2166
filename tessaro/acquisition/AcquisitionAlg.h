#pragma once
// Base of every acquisition algorithm: settings of its ini section, its pixel range, the
// two grey-value scalings, the object-span search, the per-line dispatch and the
// re-configuration. Cutting lines into objects is the concrete algorithm's ProcessLine.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class Abstandswarner;
class GlobalScaling;
class ImageAcquisition;
class ImageData;
class ImageInfoFIFO;
class IniFile;
class Machine;
class TessaroResourceServer;

// Row copies of the line road: pixels whose low value is below the background threshold
// become 0 (the high line follows the low one's decision). The ranges never overlap.
// Returns the pixels kept.
uint32_t CopyAboveThreshold(const uint16_t* src, uint16_t* dst, uint32_t n, uint16_t threshold);
void CopyWhereLowAbove(const uint16_t* low, const uint16_t* src, uint16_t* dst, uint32_t n,
                       uint16_t threshold);
// The same in place: both rows (high may be null) cleared where low is below the threshold.
void ClearBelowThreshold(uint16_t* low, uint16_t* high, uint32_t n, uint16_t threshold);
// True when some pixels[i] reaches limits[i].
bool AnyReachesLimit(const uint16_t* pixels, const uint32_t* limits, size_t n);
bool AnyReachesLimit(const uint16_t* pixels, const uint16_t* limits, size_t n);
// A layer of an image for writing zeros only: zeros keep a pooled image's cleared state, so
// the write records nothing and the pool's next clear fills only what others wrote.
uint16_t* LayerForZeros(ImageData& image, uint32_t layer);

class AcquisitionAlg : public IniObserver {
public:
    AcquisitionAlg(ImageAcquisition* owner, TessaroResourceServer* resources, ImageInfoFIFO* fifo,
                   const std::wstring& section, const std::wstring& iniPath);
    virtual ~AcquisitionAlg();
    AcquisitionAlg(const AcquisitionAlg&) = delete;
    AcquisitionAlg& operator=(const AcquisitionAlg&) = delete;

    // The algorithm's ini file or the lane file changed.
    void OnIniFileChanged(IniFile* file, void* context) override;
    // Called once by the factory right after construction.
    virtual void Init();
    virtual void ReadSettings();
    // Image width and lines the algorithm needs from the image pool.
    virtual void GetRange(uint32_t& width, uint32_t& lines) = 0;
    // Grey-value factor over [first, last), in place.
    virtual void ApplyScaling(uint16_t* first, uint16_t* last);
    // One block. The delivered buffers are read only: with factors other than 1 ProcessLine
    // receives the algorithm's own scratch lines, filled by PrepareLow/PrepareHigh with the
    // line scaled by the per-pixel factors.
    virtual void ProcessLines(const uint16_t* low, const uint16_t* high, uint32_t count,
                              int32_t pixelsPerLine, const uint32_t* beltPositions,
                              uint32_t blockStatus, const uint32_t* flags,
                              const wchar_t* sourceName, const char* barcode);
    // count 1: one line (low/high point at its first pixel); count 0: no line here. Called
    // with the algorithm's lock held. Before reading pixels [first, last) of the line the
    // algorithm calls PrepareLow(first, last) (PrepareHigh for the high line), once per
    // range and line, then applies ApplyScaling to them.
    virtual void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                             uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                             const char* barcode) = 0;
    // Object pixels of [first, last): first run of at least ObjectDetectionPixelNum object
    // pixels to the last such run; indices relative to first.
    virtual bool FindObjectSpan(const uint16_t* first, const uint16_t* last,
                                uint32_t& startWithMargin, uint32_t& endWithMargin, uint32_t& start,
                                uint32_t& end);
    // The same on delivered pixels, each an object pixel when it reaches its limit.
    bool FindRawObjectSpan(const uint16_t* first, const uint32_t* limits, uint32_t n,
                           uint32_t& startWithMargin, uint32_t& endWithMargin, uint32_t& start,
                           uint32_t& end) const;
    // The same with limits of 16 bits, 64 pixels at a time.
    bool FindRawObjectSpan(const uint16_t* first, const uint16_t* limits, uint32_t n,
                           uint32_t& startWithMargin, uint32_t& endWithMargin, uint32_t& start,
                           uint32_t& end) const;
    // Releases the image under construction without handing it on.
    virtual void DropPendingImage() = 0;

    IniFile* GetIniFile() const { return iniFile_; }
    uint32_t GetStartingPixel() const { return startingPixel_; }
    uint32_t GetEndingPixel() const { return endingPixel_; }
    uint32_t GetMaxLinesPerObject() const { return maxLinesPerObject_; }
    uint32_t GetViewIndex() const { return viewIndex_; }
    void SetViewIndex(uint32_t index) { viewIndex_ = index; }
    const std::wstring& GetSectionName() const { return sectionName_; }
    Abstandswarner* GetDistanceControl() const { return distanceControl_.get(); }
    // Objects cut because they were longer than MaxLinesPerObject or the image holding them.
    uint64_t GetTooLongObjectCount() const { return tooLongObjects_; }

    // Timing accumulators, read and reset by the owner (ShowTimes).
    int64_t processingTicks = 0;
    uint32_t processedLines = 0;

protected:
    // The image lines for `objectLines` rows with the boundary above and below: a sum that
    // cannot wrap, at most what the image pool takes.
    uint32_t WithBoundary(uint64_t objectLines) const;
    // Counts an object cut for its length; an image of fewer `imageLines` than the settings
    // need (the pool not grown to them) is reported once per configuration.
    void CountTooLongObject(uint32_t imageLines);
    void SpanMargins(uint32_t n, uint32_t s, uint32_t e, uint32_t& startWithMargin,
                     uint32_t& endWithMargin) const;
    void ApplyPixelScalingLow(uint16_t* first, uint16_t* last);
    void ApplyPixelScalingHigh(uint16_t* first, uint16_t* last);
    void OnEmptyLine();
    void OnObjectLine();
    void OnObjectDone();
    // After OnObjectDone for an image cut from a product that goes on in the next line.
    void OnProductGoesOn();
    // The belt speed the machine's board measures, for the image being closed; 0 without
    // a board (hasBoard, when given, tells which).
    int32_t BoardBeltSpeed(bool* hasBoard = nullptr);
    // Ends the range at the detector line's end.
    void LimitToLine();
    // Sizes the scratch lines for pixelsPerLine pixels; outside the line road.
    void SizeScratch(int32_t pixelsPerLine);
    // Fill pixels [first, last) of the current line's scratch copy (nothing when the
    // algorithm reads the delivered line).
    void PrepareLow(uint32_t first, uint32_t last);
    void PrepareHigh(uint32_t first, uint32_t last);
    // Pixels [first, last) of the current line (low or high, as passed to ProcessLine),
    // scaled by both factors, into out (out[0] is pixel first): what PrepareLow/PrepareHigh
    // and ApplyScaling followed by a copy give, without the pass through the scratch line.
    void CopyScaled(bool high, const uint16_t* line, uint32_t first, uint32_t last, uint16_t* out);
    // The delivered line behind the line ProcessLine received (low or high).
    const uint16_t* DeliveredLine(bool high, const uint16_t* line) const {
        const uint16_t* source = high ? sourceHigh_ : sourceLow_;
        return source ? source : line;
    }
    size_t LinePixels() const { return linePixels_; }
    // n delivered values of pixels pixel .. pixel + n - 1, scaled by both factors in place.
    void ScaleValues(bool high, uint16_t* values, uint32_t pixel, uint32_t n);
    // Per pixel of [starting, ending): the smallest delivered value that becomes an object
    // pixel once scaled (65536: none); none when the scaling has no such limits.
    const uint32_t* ObjectLimits() const {
        const uint32_t n = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
        return n > 0 && objectLimits_.size() == n ? objectLimits_.data() : nullptr;
    }
    // The object span of n delivered pixels from the range's first pixel on, with
    // ObjectLimits() (in 16 bits where they fit); no object pixel at all gives false.
    bool FindDeliveredObjectSpan(const uint16_t* first, uint32_t n, uint32_t& startWithMargin,
                                 uint32_t& endWithMargin, uint32_t& start, uint32_t& end) const {
        return objectLimits16_.size() == objectLimits_.size()
                       ? FindRawObjectSpan(first, objectLimits16_.data(), n, startWithMargin,
                                           endWithMargin, start, end)
                       : FindRawObjectSpan(first, objectLimits_.data(), n, startWithMargin,
                                           endWithMargin, start, end);
    }
    // False only when no pixel of [starting, ending) reaches ObjectThreshold once scaled
    // by both factors: such a line holds no object and needs no scaling.
    bool LineMayHoldObject(const uint16_t* low) const;
    // True when some of the n delivered values from the range's first pixel on reaches
    // its object limit (ObjectLimits() must be there).
    bool AnyObjectPixel(const uint16_t* values, size_t n) const {
        return objectLimits16_.size() == objectLimits_.size()
                       ? AnyReachesLimit(values, objectLimits16_.data(), n)
                       : AnyReachesLimit(values, objectLimits_.data(), n);
    }
    // Recomputes the delivered values at which each pixel of the range becomes an object
    // pixel; called at the end of ReadSettings.
    void UpdateObjectLimits();

    uint32_t startingPixel_ = 0;
    uint32_t endingPixel_ = 0;
    uint16_t objectThreshold_ = 2000;
    bool dualEnergy_ = false;
    uint32_t imageBoundary_ = 10;
    uint32_t maxLinesPerObject_ = 50;
    uint32_t minLinesPerObject_ = 10;
    bool ignoreTooLongObjects_ = false;
    std::wstring sectionName_;
    double greyValueFactor_ = 1.0;
    bool verbose_ = false;
    bool showTimes_ = false;
    int32_t objectDetectionPixelNum_ = 3;
    IniFile* iniFile_ = nullptr;
    Machine* machine_ = nullptr;
    ImageAcquisition* owner_;
    std::unique_ptr<Abstandswarner> distanceControl_;
    int64_t frequency_ = 1;
    uint32_t viewIndex_ = 0;
    std::wstring iniPath_;
    std::wstring laneIniPath_;
    plat::CriticalSection lock_;
    ImageInfoFIFO* fifo_;
    TessaroResourceServer* resources_;
    std::unique_ptr<GlobalScaling> pixelScaling_;
    uint32_t lineFlagMask_ = 2;
    int32_t detectorPixelCount_ = 0;

private:
    void PrepareLine(const uint16_t* source, std::vector<uint16_t>& scratch, bool high,
                     uint32_t first, uint32_t last);

    std::vector<uint16_t> scratchLow_;
    std::vector<uint16_t> scratchHigh_;
    // The delivered line of the current ProcessLine call when it works on scratch lines.
    const uint16_t* sourceLow_ = nullptr;
    const uint16_t* sourceHigh_ = nullptr;
    size_t linePixels_ = 0;
    std::vector<uint32_t> objectLimits_;
    // The same in 16 bits when every limit fits (half the bytes to compare per line).
    std::vector<uint16_t> objectLimits16_;
    uint64_t tooLongObjects_ = 0;
    bool shortImagesReported_ = false;
};
