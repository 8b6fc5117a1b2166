#pragma once
// Common part of the algorithms that record lines without looking for objects (photo eye,
// back to back): their settings, the taking, filling and closing of pooled images.
#include "tessaro/acquisition/AcquisitionAlg.h"

class ImageInfo;

class LineRecordingAcquisition : public AcquisitionAlg {
public:
    ~LineRecordingAcquisition() override;

    // Replaces the base's settings entirely: no object search, no distance control.
    void ReadSettings() override;
    void GetRange(uint32_t& width, uint32_t& lines) override;
    void DropPendingImage() override;

    // Their registered ranges reach 4294967295; one image of that many rows is more than a
    // machine holds, so both are read within this bound.
    static constexpr uint32_t kMaxImageRows = 1000000;

protected:
    // className names the algorithm in the out-of-memory message.
    LineRecordingAcquisition(const char* className, ImageAcquisition* owner,
                             TessaroResourceServer* resources, ImageInfoFIFO* fifo,
                             const std::wstring& section, const std::wstring& iniPath);

    // Takes an image when none is held; false without one.
    bool TakeImageInfo(const wchar_t* sourceName, const char* barcode);
    // Records one line into the current row; returns true when the image is full.
    bool RecordLine(uint16_t* low, uint16_t* high, uint32_t beltPosition, uint32_t rowLimit);
    // Pushes the held image (no minimum length).
    void CloseImage();
    bool HasRecordedRows() const;

    ImageInfo* imageInfo_ = nullptr;
    uint32_t currentRow_ = 0;
    uint16_t backgroundThreshold_ = 0;
    uint32_t maxLinesPerImage_ = 50;

private:
    const char* className_;
};
