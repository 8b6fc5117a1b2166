#pragma once
// Records lines while the block status has one of the configured photo-eye bits set, and
// TurnOffDelay lines after they drop; each stretch gives one image (several when longer
// than an image holds).
#include "tessaro/acquisition/LineRecordingAcquisition.h"

class PhotoEyeAcquisition : public LineRecordingAcquisition {
public:
    PhotoEyeAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                        ImageInfoFIFO* fifo, const std::wstring& section,
                        const std::wstring& iniPath);

    void ReadSettings() override;
    void ProcessLine(uint16_t* low, uint16_t* high, uint32_t count, int32_t pixelsPerLine,
                     uint32_t beltPosition, uint32_t blockStatus, const wchar_t* sourceName,
                     const char* barcode) override;

private:
    void Record(uint16_t* low, uint16_t* high, uint32_t beltPosition, const wchar_t* sourceName,
                const char* barcode);

    int32_t acquisitionByPhotoEye_ = 0;
    int32_t turnOffDelay_ = 0;
    int32_t turnOffCounter_ = 0;
};
