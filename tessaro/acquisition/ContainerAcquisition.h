#pragma once
// Cuts the lane's line stream into one object image per product: an object begins with the
// first line on which the object-span search finds object pixels and ends with the first
// line without; a too long object is cut into several images. In the belt-speed-aware
// mode the object is collected in an oversized image and shrunk along the belt by the
// ratio of the maximum to the measured belt speed before it is cut and pushed.
#include <cstdint>
#include <memory>
#include <vector>

#include "tessaro/acquisition/AcquisitionAlg.h"

class ImageData;
class ImageInfo;

class ContainerAcquisition : public AcquisitionAlg {
public:
    ContainerAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                         ImageInfoFIFO* fifo, const std::wstring& section,
                         const std::wstring& iniPath);
    ~ContainerAcquisition() override;

    void Init() override;
    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;
    void DropPendingImage() override;

    bool IsBeltSpeedAware() const { return beltSpeedAware_; }
    bool IsEnabled() const { return enabled_; }
    uint32_t GetMaxUnshrinkedImageLength() const { return maxUnshrinkedImageLength_; }

protected:
    virtual void NewImage(const wchar_t* sourceName, const char* barcode);
    virtual void PushImage();
    virtual void DiscardImage();
    // The belt speed the board measures, in belt-encoder pulses per second; hasBoard false
    // without an I/O board object.
    virtual int32_t ReadBeltSpeed(bool& hasBoard);

    ImageInfo* imageInfo_ = nullptr;
    ImageData* image_ = nullptr;

private:
    void StandardLine(uint16_t* low, uint16_t* high, uint32_t count, uint32_t beltPosition,
                      const wchar_t* sourceName, const char* barcode);
    void BeltSpeedAwareLine(uint16_t* low, uint16_t* high, uint32_t count, uint32_t beltPosition,
                            const wchar_t* sourceName, const char* barcode);
    // Shared by both handlers: true when the line holds an object (span in first/last).
    bool ScanLine(uint16_t* low, uint32_t& firstMargin, uint32_t& lastMargin, uint32_t& firstObject,
                  uint32_t& lastObject);
    void StartObject(ImageData& image, uint16_t* low, uint16_t* high, uint32_t beltPosition,
                     uint32_t firstMargin, uint32_t lastMargin, uint32_t firstObject,
                     uint32_t lastObject);
    void ContinueObject(ImageData& image, uint16_t* low, uint16_t* high, uint32_t beltPosition,
                        uint32_t firstMargin, uint32_t lastMargin, uint32_t firstObject,
                        uint32_t lastObject);
    // Copies the current line into the current row; the rest of the row must be 0.
    void CopyRow(ImageData& image, const uint16_t* low, uint16_t* high, uint32_t firstObject,
                 uint32_t lastObject);
    // Zeroes the rows an earlier object wrote into the held image.
    void ClearHeldRows(ImageData& image);
    // Closes the held pooled image at the current row and pushes it (standard mode).
    void CloseAndPush();
    // Last line of the region, zero rows after the object, background correction.
    void FinishRegion(ImageData& image);
    void BackgroundCorrection(ImageData& image);
    void ShrinkAndPushImage(const wchar_t* sourceName, const char* barcode);
    void LogWindow(int note, const ImageData& image);

    ImageAcquisition* acquisition_;
    bool inObject_ = false;
    uint32_t currentRow_ = 0;
    // Rows below this one of the current image may hold pixels of an earlier object.
    uint32_t heldRows_ = 0;
    uint16_t backgroundThreshold_ = 0;
    int32_t backgroundMode_ = 1;
    bool enableBackgroundCorrection_ = false;
    bool beltSpeedAdjustment_ = false;
    uint32_t maxUnshrinkedImageLength_ = 0;
    std::unique_ptr<ImageData> oversized_;
    // Rows of the oversized image written since it was last cleared (all of it at first).
    uint32_t oversizedDirtyRows_ = UINT32_MAX;
    bool enabled_ = true;
    bool beltSpeedAware_ = false;
    // Weights of the source rows of one shrunk row, and a row of sums: sized at Init.
    std::vector<double> rowSums_;
};
