/*
 * Restricts the container acquisition to one view's pixels and decides where its images come from
 * and go to. ReadSettings clamps the view to the lane, and ProcessLine forwards lines to the base
 * class only while that range holds pixels. The overridden image hooks take a pooled image into
 * image_, hand it to the owner's view queue or release it. Whenever an image leaves, image_
 * becomes null, so each one is given away once.
 */
#include "tessaro/acquisition/DualViewAcquisition.h"

#include <algorithm>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/TessaroResourceServer.h"

DualViewAcquisition::DualViewAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                                         uint32_t viewIndex, ImageInfoFIFO* fifo,
                                         const std::wstring& section, const std::wstring& iniPath)
    : ContainerAcquisition(owner, resources, fifo, section, iniPath) {
    viewIndex_ = viewIndex;
}

// Once the base destructor runs, virtual calls no longer reach this class, so a held image is
// released here.
DualViewAcquisition::~DualViewAcquisition() { DiscardImage(); }

void DualViewAcquisition::ReadSettings() {
    ContainerAcquisition::ReadSettings();
    if (!iniFile_) return;
    startingPixel_ = iniFile_->ReadUInt(sectionName_, L"StartingPixel", 0);
    endingPixel_ = iniFile_->ReadUInt(sectionName_, L"EndingPixel", 320);
    const uint32_t laneFirst = uint32_t(owner_ ? owner_->GetLaneFirstPixel() : 0);
    const uint32_t laneEnd = uint32_t(owner_ ? owner_->GetLaneEndPixel() : 0);
    // For a lane of 320 to 640, the default view 0 to 320 becomes 320 to 320, which is empty.
    // Without an owner both lane limits are 0, and the view is empty too.
    if (startingPixel_ < laneFirst) startingPixel_ = laneFirst;
    if (endingPixel_ > laneEnd) endingPixel_ = laneEnd;
    // Must follow the clamping, which may just have changed the range.
    UpdateObjectLimits();
}

void DualViewAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                      int32_t pixelsPerLine, uint32_t beltPosition,
                                      uint32_t blockStatus, const wchar_t* sourceName,
                                      const char* barcode) {
    // A view that the clamping left without pixels has nothing to cut; its start may lie
    // past the line.
    if (startingPixel_ >= endingPixel_) return;
    ContainerAcquisition::ProcessLine(low, high, count, pixelsPerLine, beltPosition, blockStatus,
                                      sourceName, barcode);
}

// The image comes cleared (which fills only what its last users wrote): the rows write
// only their copied columns and the shrink only the region's.
void DualViewAcquisition::NewImage(const wchar_t* /*sourceName*/, const char* /*barcode*/) {
    image_ = resources_ ? resources_->GetImage(true) : nullptr;
    // An image without its first layer counts as out of memory as well and is released at once.
    // image_ is then null, which PushImage and DiscardImage both accept.
    if (!image_ || !std::as_const(*image_).GetLayer(0)) {
        if (image_) image_->Release();
        image_ = nullptr;
        TraceText("ERROR: DualViewAcquisition: Out of memory! (ImageDatas).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    image_->boundaryLines = int32_t(imageBoundary_);
}

void DualViewAcquisition::PushImage() {
    if (!image_) return;
    ImageData* image = image_;
    // Cleared before the hand-over, so a later DiscardImage cannot release an image that now
    // belongs to the queue.
    image_ = nullptr;
    image->ClearLinesFrom(uint32_t(std::max(image->lastLine + 1, 0)));
    if (verbose_) {
        // With fewer lines than the boundary, lastLine - boundaryLines would be negative and wrap
        // as an index, so -1 is traced instead.
        const bool known = image->lastLine >= image->boundaryLines;
        TraceFormat(
                "NOTE: DualViewAcquisition(1): WindowSize = %d x %d, BeltPosition: %d - %d",
                image->lastColumn - image->firstColumn + 1, image->lastLine - image->firstLine + 1,
                known ? image->GetBeltPosition(uint32_t(image->firstLine + image->boundaryLines))
                      : -1,
                known ? image->GetBeltPosition(uint32_t(image->lastLine - image->boundaryLines))
                      : -1);
    }
    if (owner_)
        owner_->QueueViewImage(image, int(viewIndex_));
    else
        image->Release();
}

void DualViewAcquisition::DiscardImage() {
    if (image_) image_->Release();
    image_ = nullptr;
}

void DualViewAcquisition::DropPendingImage() { DiscardImage(); }
