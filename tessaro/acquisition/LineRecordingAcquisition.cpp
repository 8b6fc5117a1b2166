#include "tessaro/acquisition/LineRecordingAcquisition.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/BoundedSetting.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

LineRecordingAcquisition::LineRecordingAcquisition(const char* className, ImageAcquisition* owner,
                                                   TessaroResourceServer* resources,
                                                   ImageInfoFIFO* fifo, const std::wstring& section,
                                                   const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, fifo, section, iniPath), className_(className) {}

LineRecordingAcquisition::~LineRecordingAcquisition() {
    if (imageInfo_) imageInfo_->Release();
    imageInfo_ = nullptr;
}

void LineRecordingAcquisition::ReadSettings() {
    if (!iniFile_) return;
    dualEnergy_ = machine_ && machine_->GetMachineConfig() &&
                  machine_->GetMachineConfig()->IsDualEnergy();
    startingPixel_ = static_cast<uint32_t>(owner_ ? owner_->GetLaneFirstPixel() : 0);
    endingPixel_ = static_cast<uint32_t>(owner_ ? owner_->GetLaneEndPixel() : 0);
    if (endingPixel_ < startingPixel_) endingPixel_ = startingPixel_;
    LimitToLine();
    TraceFormat("Acquisition position: [%d - %d[", int(startingPixel_), int(endingPixel_));
    const IniFile& ini = *iniFile_;
    imageBoundary_ = ReadUIntInBound(ini, sectionName_, L"ImageBoundary", 10, {0, kMaxImageRows},
                                     className_);
    maxLinesPerImage_ = ReadUIntInBound(ini, sectionName_, L"MaxLinesPerImage", 50,
                                        {1, kMaxImageRows}, className_);
    greyValueFactor_ = ini.ReadDouble(sectionName_, L"GlobalScaling", 1.0);
    if (!std::isfinite(greyValueFactor_)) greyValueFactor_ = 1.0;
    backgroundThreshold_ =
            static_cast<uint16_t>(ini.ReadInt(sectionName_, L"BackgroundThreshold", 0));
    SizeScratch(dualEnergy_ ? detectorPixelCount_ / 2 : detectorPixelCount_);
}

void LineRecordingAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    width = endingPixel_ - startingPixel_;
    lines = WithBoundary(maxLinesPerImage_);
}

void LineRecordingAcquisition::DropPendingImage() {
    if (imageInfo_) imageInfo_->Release();
    imageInfo_ = nullptr;
}

bool LineRecordingAcquisition::TakeImageInfo(const wchar_t* sourceName, const char* barcode) {
    if (imageInfo_) return true;
    imageInfo_ = resources_ ? resources_->GetImageInfo(false) : nullptr;
    ImageData* image = imageInfo_ ? imageInfo_->GetImage(0) : nullptr;
    if (!imageInfo_ || !image || !image->GetLayer(0)) {
        if (imageInfo_) imageInfo_->Release();
        imageInfo_ = nullptr;
        TraceFormat("ERROR: %s: Out of memory! (ImageInfos).", className_);
        if (EventSink)
            EventSink(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr);
        return false;
    }
    if (sourceName) imageInfo_->imageName = sourceName;
    if (barcode) {
        imageInfo_->barcode = plat::Utf8ToWide(barcode);
        imageInfo_->barcodePreset = true;
    }
    image->boundaryLines = int32_t(imageBoundary_);
    image->pixelOffset = int32_t(startingPixel_);
    image->acquisitionWidth = int32_t(endingPixel_ - startingPixel_);
    // A pool image narrower than the lane range (pool not grown yet) holds only the lane's
    // first pixels: the region ends with the image.
    const size_t w = image->GetWidth();
    const uint32_t columns = uint32_t(std::min<size_t>(endingPixel_ - startingPixel_, w));
    image->SetRegion(0, 0, int32_t(columns) - 1, int32_t(imageBoundary_));
    const uint32_t top = std::min(imageBoundary_, image->GetLines());
    for (uint32_t layer = 0; layer < image->GetLayers(); ++layer)
        std::memset(image->GetLayer(layer), 0, size_t(top) * w * sizeof(uint16_t));
    for (uint32_t r = 0; r < top; ++r) image->GetBeltPositions()[r] = -1;
    currentRow_ = imageBoundary_;
    return true;
}

bool LineRecordingAcquisition::HasRecordedRows() const { return currentRow_ != imageBoundary_; }

bool LineRecordingAcquisition::RecordLine(uint16_t* low, uint16_t* high, uint32_t beltPosition,
                                          uint32_t rowLimit) {
    ImageData& image = *imageInfo_->GetImage(0);
    const uint32_t lines = image.GetLines();
    if (currentRow_ < lines) {
        image.GetBeltPositions()[currentRow_] = static_cast<int32_t>(beltPosition);
        const uint32_t width = image.GetWidth();
        const uint32_t range = std::min(endingPixel_ - startingPixel_, width);
        uint16_t* dstLow = image.GetLayer(0) + size_t(currentRow_) * width;
        uint16_t* dstHigh = dualEnergy_ && image.GetLayers() > 1
                                    ? image.GetLayer(1) + size_t(currentRow_) * width
                                    : nullptr;
        // The line is scaled straight into the image rows; the threshold clears them after.
        CopyScaled(false, low, startingPixel_, startingPixel_ + range, dstLow);
        if (dstHigh && high)
            CopyScaled(true, high, startingPixel_, startingPixel_ + range, dstHigh);
        else if (dstHigh)
            std::memset(dstHigh, 0, range * sizeof(uint16_t));
        // Every value reaches a threshold of 0.
        if (backgroundThreshold_ > 0)
            ClearBelowThreshold(dstLow, dstHigh, range, backgroundThreshold_);
        std::memset(dstLow + range, 0, (width - range) * sizeof(uint16_t));
        if (dstHigh) std::memset(dstHigh + range, 0, (width - range) * sizeof(uint16_t));
    }
    ++currentRow_;
    return uint64_t(currentRow_) + imageBoundary_ >= lines ||
           uint64_t(currentRow_) >= uint64_t(imageBoundary_) + rowLimit;
}

void LineRecordingAcquisition::CloseImage() {
    if (!imageInfo_) return;
    ImageData& image = *imageInfo_->GetImage(0);
    const uint32_t lines = image.GetLines();
    const uint64_t last = uint64_t(currentRow_) - 1 + imageBoundary_;
    const uint32_t lastLine = lines == 0 ? 0 : uint32_t(std::min<uint64_t>(last, lines - 1));
    image.lastLine = int32_t(lastLine);
    if (currentRow_ < lines) {
        const size_t w = image.GetWidth();
        for (uint32_t layer = 0; layer < image.GetLayers(); ++layer)
            std::memset(image.GetLayer(layer) + size_t(currentRow_) * w, 0,
                        size_t(lastLine - currentRow_ + 1) * w * sizeof(uint16_t));
        for (uint32_t r = currentRow_; r <= lastLine; ++r) image.GetBeltPositions()[r] = -1;
    }
    image.beltSpeed = BoardBeltSpeed();
    if (owner_) owner_->PushImage(imageInfo_);
    imageInfo_->Release();
    imageInfo_ = nullptr;
}
