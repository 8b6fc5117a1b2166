#include "tessaro/acquisition/PhotoEyeAcquisition.h"

#include <limits>

#include "IniManager/IniFile.h"

PhotoEyeAcquisition::PhotoEyeAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                                         ImageInfoFIFO* fifo, const std::wstring& section,
                                         const std::wstring& iniPath)
    : LineRecordingAcquisition("PhotoEyeAcquisition", owner, resources, fifo, section, iniPath) {}

void PhotoEyeAcquisition::ReadSettings() {
    LineRecordingAcquisition::ReadSettings();
    if (!iniFile_) return;
    acquisitionByPhotoEye_ = iniFile_->ReadInt(sectionName_, L"AcquisitionByPhotoEye", 0);
    turnOffDelay_ = iniFile_->ReadInt(sectionName_, L"AcquisitionByPhotoEye TurnOffDelay", 0);
}

void PhotoEyeAcquisition::Record(uint16_t* low, uint16_t* high, uint32_t beltPosition,
                                 const wchar_t* sourceName, const char* barcode) {
    if (!TakeImageInfo(sourceName, barcode)) return;
    // Photo-eye images are as long as the pooled image holds.
    if (RecordLine(low, high, beltPosition, std::numeric_limits<uint32_t>::max())) CloseImage();
}

void PhotoEyeAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                      int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                      uint32_t blockStatus, const wchar_t* sourceName,
                                      const char* barcode) {
    if (count == 0 || !low) {
        CloseImage();
        turnOffCounter_ = 0;
        return;
    }
    if ((blockStatus & uint32_t(acquisitionByPhotoEye_)) != 0) {
        turnOffCounter_ = turnOffDelay_;
        Record(low, high, beltPosition, sourceName, barcode);
    } else if (turnOffCounter_ > 0) {
        turnOffCounter_ -= int32_t(count);
        Record(low, high, beltPosition, sourceName, barcode);
    } else {
        CloseImage();
    }
}
