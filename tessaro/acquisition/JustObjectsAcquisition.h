#pragma once
// Tracks several objects across the lane at once, such as products lying side by side: each
// run of object pixels joins the objects of the previous line under it, runs that connect
// objects merge them, and every connected object gets an image of its own that holds only
// its pixels.
#include <cstdint>

#include "tessaro/acquisition/AcquisitionAlg.h"

class ImageData;
class ImageInfo;

class JustObjectsAcquisition : public AcquisitionAlg {
public:
    // The widest lane the column maps hold.
    static constexpr uint32_t kMaxColumns = 12384;

    JustObjectsAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                           ImageInfoFIFO* fifo, const std::wstring& section,
                           const std::wstring& iniPath);
    ~JustObjectsAcquisition() override;

    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override {}
    // The first run of at least ObjectDetectionPixelNum object pixels in [first, last):
    // start is its first pixel, end the last pixel before the next non-object one.
    virtual bool FindRun(const uint16_t* first, const uint16_t* last, uint32_t& start,
                         uint32_t& end);

private:
    // A list of open objects.
    struct ObjectList {
        ImageInfo* items[kMaxColumns];
        uint32_t count = 0;
        bool Contains(const ImageInfo* info) const;
        bool Remove(const ImageInfo* info);
    };
    // The runs written on one line, left to right, and the object that owns each.
    struct ColumnMap {
        ImageInfo* owner[kMaxColumns];
        uint32_t runStart[kMaxColumns];
        uint32_t runEnd[kMaxColumns];
        uint32_t runs = 0;
        void Clear() { runs = 0; }
    };

    uint32_t Width() const { return endingPixel_ - startingPixel_; }
    // With limits the lines are the delivered ones: a pixel is an object pixel when it
    // reaches its limit, and only the runs' pixels are scaled; otherwise they are scaled.
    void ProcessRuns(const uint16_t* low, const uint16_t* high, const uint32_t* limits,
                     uint32_t beltPosition, const wchar_t* sourceName, const char* barcode);
    bool FindRawRun(const uint16_t* first, const uint32_t* limits, uint32_t n, uint32_t& start,
                    uint32_t& end) const;
    ImageInfo* NewObject(uint32_t s, uint32_t e, const wchar_t* sourceName, const char* barcode);
    void Merge(ImageInfo* survivor, ImageInfo* merged);
    void WriteRun(ImageData& image, bool firstRun, const uint16_t* low, const uint16_t* high,
                  bool scale, uint32_t s, uint32_t e, uint32_t beltPosition);
    void ClosingPass();
    void CloseAndPush(ImageInfo* info, uint32_t lastLine, uint32_t zeroFrom);

    ColumnMap maps_[2];
    // The distinct objects under one run.
    ImageInfo* found_[kMaxColumns];
    ObjectList lists_[2];
    int previous_ = 0;    // the map of the previous line; the other is the current one
    int candidates_ = 0;  // the candidate list; the other holds the continued objects
};
