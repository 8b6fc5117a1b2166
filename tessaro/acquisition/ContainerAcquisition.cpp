/*
 * Turns the line stream of one lane into object images: a line with an object span adds a row, a
 * line without one ends the object. Lines enter through ProcessLine, ScanLine finds the span,
 * StartObject and ContinueObject write the row, and FinishRegion closes the region. In standard
 * mode the rows go straight into a pool image; in belt speed aware mode they collect in oversized_
 * and are merged into pool images when the object ends. Init must run first, since it picks the
 * mode and allocates the buffer. currentRow_ is the shared write position and starts at
 * imageBoundary_, which leaves empty rows above the object.
 */
#include "tessaro/acquisition/ContainerAcquisition.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <new>

#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IniManager/IniFile.h"
#include "platform/text/Text.h"
#include "platform/time/Time.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

namespace {

// Belt position of a row, or -1 when the row is not in the image.
int32_t RowBeltPosition(const ImageData& image, int64_t row) {
    // The same -1 is stored for cleared rows, so a caller cannot tell a row outside the image from
    // an empty one.
    if (row < 0 || row >= int64_t(image.GetLines())) return -1;
    return image.GetBeltPositions()[row];
}

// Belt positions of the first and the last object row of a region (the log rule).
void ObjectBeltPositions(const ImageData& image, int32_t& first, int32_t& last) {
    // The boundary rows at both ends are skipped. With firstLine 0, lastLine 29 and 5 boundary
    // lines the result comes from rows 5 and 24.
    if (image.lastLine < image.boundaryLines) {
        first = last = -1;
        return;
    }
    first = RowBeltPosition(image, int64_t(image.firstLine) + image.boundaryLines);
    last = RowBeltPosition(image, int64_t(image.lastLine) - image.boundaryLines);
}

// Both ends are inclusive and are clipped to the image; an empty or fully outside range does
// nothing. Belt positions stay as they are, so use ZeroRows where they must go too.
void ZeroPixelRows(ImageData& image, uint32_t from, uint32_t through) {
    const uint32_t lines = image.GetLines();
    if (lines == 0 || from >= lines) return;
    if (through >= lines) through = lines - 1;
    if (through < from) return;
    const size_t w = image.GetWidth();
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer)
        std::memset(LayerForZeros(image, layer) + size_t(from) * w, 0,
                    size_t(through - from + 1) * w * sizeof(uint16_t));
}

// Clears the pixels and also marks the rows as having no belt position. The loop has its own limit
// on lines because the clipping in ZeroPixelRows works on a copy of through.
void ZeroRows(ImageData& image, uint32_t from, uint32_t through) {
    ZeroPixelRows(image, from, through);
    const uint32_t lines = image.GetLines();
    for (uint32_t r = from; r <= through && r < lines; ++r) image.GetBeltPositions()[r] = -1;
}

// A pool image narrower than the lane range (pools not yet grown) keeps its region inside.
void ClipColumns(const ImageData& image, uint32_t& first, uint32_t& last) {
    // In an image 640 wide, columns 600 to 700 become 600 to 639. A width of 0 gives column 0
    // instead of wrapping below zero.
    const uint32_t lastColumn = image.GetWidth() ? image.GetWidth() - 1 : 0;
    first = std::min(first, lastColumn);
    last = std::min(last, lastColumn);
}

}  // namespace

// The owner is borrowed: finished images are handed to it and the destructor does not delete it.
// No image memory is taken here; Init allocates the oversized buffer once the settings are known.
ContainerAcquisition::ContainerAcquisition(ImageAcquisition* owner,
                                           TessaroResourceServer* resources, ImageInfoFIFO* fifo,
                                           const std::wstring& section, const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, fifo, section, iniPath), acquisition_(owner) {}

// image_ comes out of imageInfo_, so releasing the info gives up both. The image is released by
// itself only when there is no info, which avoids a double release.
ContainerAcquisition::~ContainerAcquisition() {
    if (imageInfo_)
        imageInfo_->Release();
    else if (image_)
        image_->Release();
    imageInfo_ = nullptr;
    image_ = nullptr;
    acquisition_ = nullptr;
    oversized_.reset();
}

void ContainerAcquisition::ReadSettings() {
    AcquisitionAlg::ReadSettings();
    // Without an ini file the four values below keep what they had.
    if (!iniFile_) return;
    const IniFile& ini = *iniFile_;
    backgroundMode_ = ini.ReadInt(sectionName_, L"BackgroundMode", 1);
    backgroundThreshold_ =
            static_cast<uint16_t>(ini.ReadInt(sectionName_, L"BackgroundThreshold", 0));
    // Only the value 1 switches this on; 2 or -1 counts as off, and the same holds for
    // BeltSpeedAdjustment.
    enableBackgroundCorrection_ = ini.ReadInt(sectionName_, L"EnableBackgroundCorrection", 0) == 1;
    beltSpeedAdjustment_ = ini.ReadInt(sectionName_, L"BeltSpeedAdjustment", 0) == 1;
}

// Settings come first because the mode and the buffer size depend on them. If the oversized buffer
// cannot be made, enabled_ becomes false and ProcessLine ignores lines; there is no fall back to
// standard mode.
void ContainerAcquisition::Init() {
    ReadSettings();
    oversized_.reset();
    // The setting alone is not enough: the machine must exist and either deliver external
    // timestamps or run in demo mode.
    beltSpeedAware_ = beltSpeedAdjustment_ && machine_ &&
                      (machine_->HasExternalTimestamps() || machine_->IsDemoMode());
    if (!beltSpeedAware_) {
        TraceText("NOTE: ContainerAcquisition: Running in standard mode. Image shrinking is NOT "
                  "active.");
        enabled_ = true;
        return;
    }
    TraceText("NOTE: ContainerAcquisition: Running in belt speed aware mode. Image shrinking is "
              "active.");
    // An object may be 20 times as long before merging as an output image may be after it. A limit
    // of 1500 lines gives 30000 rows, plus the boundary on both sides added below, so 30010 with a
    // boundary of 5.
    maxUnshrinkedImageLength_ = 20 * maxLinesPerObject_;
    TraceFormat("NOTE: ContainerAcquisition ctor: mMaxLinesPerObject=%d, "
                "mMaxUnshrinkedImageLength=%d",
                int(maxLinesPerObject_), int(maxUnshrinkedImageLength_));
    if (maxLinesPerObject_ > 2000) {  // also catches 20 x a huge value wrapping
        maxUnshrinkedImageLength_ = 40000;
        TraceText("NOTE: ContainerAcquisition ctor: MaxUnshrinkedImageLength limited to 40000.");
    }
    maxUnshrinkedImageLength_ += 2 * imageBoundary_;

    uint32_t width = 0, lines = 0;
    GetRange(width, lines);
    if (verbose_ && width > 32768)
        TraceFormat("ERROR: Acq image width extremely large [%u,%u]. Check that acq startpixel "
                    "and endpixel as well as lane startpixel and endpixel are set correctly!",
                    width, maxUnshrinkedImageLength_);
    const uint32_t layers = dualEnergy_ ? 2 : 1;
    oversized_.reset(new (std::nothrow)
                             ImageData(nullptr, width, maxUnshrinkedImageLength_, layers));
    // The allocation can fail in two ways: no object at all, or an object without pixel memory. A
    // size of 0 is left out here so that it gets its own message below.
    if (!oversized_ || (width != 0 && maxUnshrinkedImageLength_ != 0 && !oversized_->GetLayer(0))) {
        TraceText("ERROR: ContainerAcquisition ctor: Could not allocate oversized image!!!");
        oversized_.reset();
        enabled_ = false;
        return;
    }
    if (width == 0 || maxUnshrinkedImageLength_ == 0) {
        TraceText("ERROR: ContainerAcquisition ctor: oversized image: xdim and/or ydim is 0!!!");
        oversized_.reset();
        enabled_ = false;
        return;
    }
    if (verbose_) {
        TraceFormat("NOTE: ContainerAcquisition ctor: oversized image: xdim=%d, ydim=%d",
                    int(width), int(maxUnshrinkedImageLength_));
        TraceFormat("NOTE: ContainerAcquisition: MaxUnshrinkedImageLength: %d",
                    int(maxUnshrinkedImageLength_));
    }
    // Summing buffer for the merging, indexed by image column. It is allocated once here so that
    // ending an object needs no further allocation for it.
    rowSums_.assign(size_t(width) * layers, 0.0);
    enabled_ = true;
}

// endingPixel_ is exclusive: 100 to 740 gives a width of 640. Equal values give a width of 0,
// which Init rejects in belt speed aware mode, while a reversed range is reported and gives 1.
void ContainerAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    if (startingPixel_ > endingPixel_) {
        TraceFormat("ERROR: Acquisition StartingPixel (%d) > EndingPixel (%d)!",
                    int(startingPixel_), int(endingPixel_));
        width = 1;
    } else {
        width = endingPixel_ - startingPixel_;
    }
    lines = WithBoundary(maxLinesPerObject_);
}

void ContainerAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                       int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                       uint32_t /*blockStatus*/, const wchar_t* sourceName,
                                       const char* barcode) {
    if (!enabled_) return;
    // A line without low data is treated as no line and so ends a running object. Further down,
    // count matters only as zero or not zero; the columns come from startingPixel_ and
    // endingPixel_.
    if (count != 0 && !low) count = 0;
    if (beltSpeedAware_)
        BeltSpeedAwareLine(low, high, count, beltPosition, sourceName, barcode);
    else
        StandardLine(low, high, count, beltPosition, sourceName, barcode);
}

// On success imageInfo_ and image_ are both set, on failure both are null and an out of memory
// event is raised. Callers must test image_ afterwards.
void ContainerAcquisition::NewImage(const wchar_t* sourceName, const char* barcode) {
    imageInfo_ = resources_ ? resources_->GetImageInfo(true) : nullptr;
    image_ = imageInfo_ ? imageInfo_->GetImage(0) : nullptr;
    if (!imageInfo_ || !image_ || !std::as_const(*image_).GetLayer(0)) {
        if (imageInfo_) imageInfo_->Release();
        imageInfo_ = nullptr;
        image_ = nullptr;
        TraceText("ERROR: ContainerAcquisition: Out of memory! (ImageInfos).");
        if (EventSink)
            EventSink(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr);
        return;
    }
    if (sourceName) imageInfo_->imageName = sourceName;
    if (barcode) {
        imageInfo_->barcode = plat::Utf8ToWide(barcode);
        imageInfo_->barcodePreset = true;
    }
    // Set at once because the log and the region rules subtract these rows from both ends of the
    // image.
    image_->boundaryLines = int32_t(imageBoundary_);
}

// Hands the image to the owner and then gives up this class's hold on it. The log line reads
// image_, so it has to come before the release. Afterwards both pointers are null and the next
// object takes a fresh image.
void ContainerAcquisition::PushImage() {
    if (!imageInfo_) return;
    if (acquisition_) acquisition_->PushImage(imageInfo_);
    OnObjectDone();
    if (verbose_ && image_) LogWindow(1, *image_);
    imageInfo_->Release();
    imageInfo_ = nullptr;
    image_ = nullptr;
}

void ContainerAcquisition::DiscardImage() {
    if (imageInfo_) imageInfo_->Release();
    imageInfo_ = nullptr;
    image_ = nullptr;
}

// inObject_ stays set, so in standard mode the remaining lines of the object find no image and are
// skipped until a gap; the next object then takes a new one. In belt speed aware mode no pool
// image is held between lines, so the object collected in oversized_ goes on.
void ContainerAcquisition::DropPendingImage() {
    if (imageInfo_ && image_) DiscardImage();
}

void ContainerAcquisition::LogWindow(int note, const ImageData& image) {
    const int64_t window = (int64_t(image.lastColumn) - image.firstColumn + 1) *
                           (int64_t(image.lastLine) - image.firstLine + 1);
    int32_t first = -1, last = -1;
    ObjectBeltPositions(image, first, last);
    TraceFormat("NOTE: ContainerAcquisition(%d): WindowSize = %d, ObjectSize = %d, BeltPosition: "
                "%d - %d",
                note, int(window), image.objectPixelCount, first, last);
}

// Returns false for a line without an object. The results are columns relative to startingPixel_,
// and both ends are inclusive. On success low is scaled in place at least over the columns that
// CopyRow will read.
bool ContainerAcquisition::ScanLine(uint16_t* low, uint32_t& firstMargin, uint32_t& lastMargin,
                                    uint32_t& firstObject, uint32_t& lastObject) {
    // Most lines are belt between products: they are recognised on the delivered values.
    const uint32_t n = endingPixel_ > startingPixel_ ? endingPixel_ - startingPixel_ : 0;
    // This path needs limits that apply to unscaled values and a window that lies inside the line.
    // Otherwise the whole window is scaled first and searched afterwards.
    if (ObjectLimits() && startingPixel_ + size_t(n) <= LinePixels()) {
        // The span is found on the delivered line (a line without an object pixel has none);
        // only what the row copy reads is scaled.
        if (!FindDeliveredObjectSpan(DeliveredLine(false, low) + startingPixel_, n, firstMargin,
                                     lastMargin, firstObject, lastObject))
            return false;
        // These columns must match the choice CopyRow makes from backgroundMode_, or it would copy
        // unscaled values. With startingPixel_ 100 and an object from 20 to 59, mode 1 scales
        // columns 120 up to but not including 160.
        const uint32_t from = startingPixel_ + (backgroundMode_ == 1 ? firstObject : 0);
        const uint32_t to = backgroundMode_ == 1 ? startingPixel_ + lastObject + 1 : endingPixel_;
        PrepareLow(from, to);
        ApplyScaling(low + from, low + to);
        return true;
    }
    PrepareLow(startingPixel_, endingPixel_);
    ApplyScaling(low + startingPixel_, low + endingPixel_);
    return FindObjectSpan(low + startingPixel_, low + endingPixel_, firstMargin, lastMargin,
                          firstObject, lastObject);
}

// Expects low already scaled by ScanLine, while high is scaled here. A row past the end of the
// image is dropped, but the callers still advance currentRow_.
void ContainerAcquisition::CopyRow(ImageData& image, const uint16_t* low, uint16_t* high,
                                   uint32_t firstObject, uint32_t lastObject) {
    if (currentRow_ >= image.GetLines()) return;
    const uint32_t width = image.GetWidth();
    const uint32_t range = std::min(endingPixel_ - startingPixel_, width);
    uint32_t from = 0, to = range;  // copied columns [from, to)
    // In mode 1 only the object span is copied and the rest of the row stays 0. In other modes the
    // whole range is copied, still subject to the threshold.
    if (backgroundMode_ == 1) {
        from = std::min(firstObject, range);
        to = std::min(lastObject + 1, range);
        if (to < from) to = from;
    }
    const uint16_t threshold = backgroundThreshold_;
    const uint16_t* srcLow = low + startingPixel_;
    // The row is 0 outside the copied columns (the image came cleared, or its rows were
    // cleared again for this object): only those are written, and recorded.
    const uint32_t row = currentRow_;
    // A high water mark of written rows. It survives the reset of currentRow_ for a dropped
    // object, so ClearHeldRows knows how far old pixels reach.
    heldRows_ = std::max(heldRows_, row + 1);
    const auto layerRow = [&](uint32_t layer) {
        // The box takes inclusive columns, so an empty span must not ask for to - 1, which would
        // wrap when to is 0.
        return (to > from ? image.GetLayerBox(layer, from, row, to - 1, row)
                          : LayerForZeros(image, layer)) +
               size_t(row) * width;
    };
    uint16_t* dstLow = layerRow(0);
    const uint32_t counted = CopyAboveThreshold(srcLow + from, dstLow + from, to - from, threshold);
    // Adds up over the object, so StartObject has to set it to 0 before the first row is copied.
    image.objectPixelCount += int32_t(counted);

    if (!dualEnergy_ || image.GetLayers() < 2 || !high) return;
    uint16_t* dstHigh = layerRow(1);
    // Only the copied columns of the high line are scaled.
    PrepareHigh(startingPixel_ + from, startingPixel_ + to);
    ApplyScaling(high + startingPixel_ + from, high + startingPixel_ + to);
    const uint16_t* srcHigh = high + startingPixel_;
    // The low value decides for both layers, so a high pixel is kept exactly where its low pixel
    // passed the threshold.
    CopyWhereLowAbove(srcLow + from, srcHigh + from, dstHigh + from, to - from, threshold);
}

// Makes a kept pool image reusable after a dropped object. Without it, old pixels would show
// beside the new span, because CopyRow writes only the copied columns. Belt positions need no
// clearing here since the new rows overwrite them.
void ContainerAcquisition::ClearHeldRows(ImageData& image) {
    if (heldRows_ > imageBoundary_) ZeroPixelRows(image, imageBoundary_, heldRows_ - 1);
    heldRows_ = 0;
}

void ContainerAcquisition::StartObject(ImageData& image, uint16_t* low, uint16_t* high,
                                       uint32_t beltPosition, uint32_t firstMargin,
                                       uint32_t lastMargin, uint32_t firstObject,
                                       uint32_t lastObject) {
    ClipColumns(image, firstMargin, lastMargin);
    image.pixelOffset = int32_t(startingPixel_);
    image.acquisitionWidth = int32_t(endingPixel_ - startingPixel_);
    // The last line is provisional; FinishRegion sets the real one when the object ends.
    image.SetRegion(int32_t(firstMargin), 0, int32_t(lastMargin), int32_t(imageBoundary_));
    currentRow_ = imageBoundary_;
    if (currentRow_ < image.GetLines())
        image.GetBeltPositions()[currentRow_] = static_cast<int32_t>(beltPosition);
    image.objectPixelCount = 0;
    CopyRow(image, low, high, firstObject, lastObject);
    ++currentRow_;
}

void ContainerAcquisition::ContinueObject(ImageData& image, uint16_t* low, uint16_t* high,
                                          uint32_t beltPosition, uint32_t firstMargin,
                                          uint32_t lastMargin, uint32_t firstObject,
                                          uint32_t lastObject) {
    ClipColumns(image, firstMargin, lastMargin);
    // The region grows to the union of the row spans: 100 to 200 followed by 90 to 180 gives 90 to
    // 200.
    image.firstColumn = std::min(image.firstColumn, int32_t(firstMargin));
    image.lastColumn = std::max(image.lastColumn, int32_t(lastMargin));
    if (currentRow_ < image.GetLines())
        image.GetBeltPositions()[currentRow_] = static_cast<int32_t>(beltPosition);
    CopyRow(image, low, high, firstObject, lastObject);
    ++currentRow_;
}

// currentRow_ is one past the last object row, so the boundary below the object starts there. With
// a boundary of 5 and 20 rows, currentRow_ is 25, lastLine becomes 29 and rows 25 to 29 are
// cleared. The end is limited to the last row of the image.
void ContainerAcquisition::FinishRegion(ImageData& image) {
    const uint32_t lines = image.GetLines();
    const uint64_t last = uint64_t(currentRow_) - 1 + imageBoundary_;
    const uint32_t lastLine = lines == 0 ? 0 : uint32_t(std::min<uint64_t>(last, lines - 1));
    image.lastLine = int32_t(lastLine);
    ZeroRows(image, currentRow_, lastLine);
    if (enableBackgroundCorrection_) BackgroundCorrection(image);
}

void ContainerAcquisition::CloseAndPush() {
    if (!image_) return;
    FinishRegion(*image_);
    bool hasBoard = false;
    // The speed is read when the object closes and must be stored before the push hands the image
    // on. Whether a board is present is not considered here.
    image_->beltSpeed = ReadBeltSpeed(hasBoard);
    PushImage();
}

// Takes the mean of the columns left of the region, row by row, as background and subtracts it
// inside the region of layer 0. Left values 4, 6 and 5 give 5, so a pixel of 12 becomes 7 and one
// of 3 becomes 0. In belt speed aware mode this happens before rows are merged.
void ContainerAcquisition::BackgroundCorrection(ImageData& image) {
    // Without a column to the left there is nothing to average, and the division below would be by
    // 0.
    if (image.firstColumn <= 0) return;
    const uint32_t width = image.GetWidth();
    const uint32_t firstCol = std::min<uint32_t>(uint32_t(image.firstColumn), width);
    const int64_t lastColSigned = std::min<int64_t>(image.lastColumn, int64_t(width) - 1);
    const int64_t lastRow = std::min<int64_t>(image.lastLine, int64_t(image.GetLines()) - 1);
    uint16_t* layer = image.GetLayerLines(0, uint32_t(lastRow + 1));
    for (int64_t row = 0; row <= lastRow; ++row) {
        uint16_t* p = layer + size_t(row) * width;
        double sum = 0.0;
        for (uint32_t c = 0; c < firstCol; ++c) sum += p[c];
        const int32_t mean = static_cast<int32_t>(sum / firstCol);
        for (int64_t c = firstCol; c <= lastColSigned; ++c)
            p[c] = p[c] > mean ? static_cast<uint16_t>(p[c] - mean) : 0;
    }
}

// inObject_ and image_ are separate states. After a too short or ignored object the image stays
// and is reused; after a push it is null. An object can also run without an image, when none could
// be taken or it was dropped.
void ContainerAcquisition::StandardLine(uint16_t* low, uint16_t* high, uint32_t count,
                                        uint32_t beltPosition, const wchar_t* sourceName,
                                        const char* barcode) {
    // A missing line ends the object just as an empty one does, but it is not reported through
    // OnEmptyLine.
    if (count == 0) {
        if (inObject_) {
            // End of object: long enough objects are pushed, short ones overwritten.
            if (image_ && currentRow_ - imageBoundary_ >= minLinesPerObject_)
                CloseAndPush();
            else
                currentRow_ = imageBoundary_;
        }
        inObject_ = false;
        return;
    }
    uint32_t firstMargin = 0, lastMargin = 0, firstObject = 0, lastObject = 0;
    if (!ScanLine(low, firstMargin, lastMargin, firstObject, lastObject)) {
        OnEmptyLine();
        if (image_ && inObject_) {
            if (currentRow_ - imageBoundary_ >= minLinesPerObject_)
                CloseAndPush();
            else
                currentRow_ = imageBoundary_;
        }
        inObject_ = false;
        return;
    }
    OnObjectLine();
    if (!inObject_) {
        inObject_ = true;
        if (image_) {
            ClearHeldRows(*image_);  // the rows of a dropped or ignored object
        } else {
            NewImage(sourceName, barcode);
            heldRows_ = 0;
        }
        // inObject_ is already true, so the rest of this object is skipped instead of asking the
        // pool again with each line.
        if (!image_) return;
        StartObject(*image_, low, high, beltPosition, firstMargin, lastMargin, firstObject,
                    lastObject);
        return;
    }
    if (!image_) return;
    ContinueObject(*image_, low, high, beltPosition, firstMargin, lastMargin, firstObject,
                   lastObject);
    const uint32_t lines = image_->GetLines();
    // The second test keeps room for the boundary below the object. In an image of 1010 lines with
    // a boundary of 5 the object is closed at currentRow_ 1005, so its last line is 1009.
    if (currentRow_ - imageBoundary_ < maxLinesPerObject_ &&
        uint64_t(currentRow_) + imageBoundary_ < lines)
        return;
    CountTooLongObject(lines);
    // An ignored object gives up its rows but keeps the image. In both cases inObject_ is cleared
    // below, so if the product continues, the next object line starts a new object.
    if (ignoreTooLongObjects_) {
        currentRow_ = imageBoundary_;
    } else {
        CloseAndPush();
        OnProductGoesOn();
    }
    inObject_ = false;
}

// Collects the whole object in oversized_ and takes pool images only when it ends. The minimum
// length is not tested here but in ShrinkAndPushImage, on merged rows.
void ContainerAcquisition::BeltSpeedAwareLine(uint16_t* low, uint16_t* high, uint32_t count,
                                              uint32_t beltPosition, const wchar_t* sourceName,
                                              const char* barcode) {
    ImageData& big = *oversized_;
    const auto endObject = [&] {
        FinishRegion(big);
        ShrinkAndPushImage(sourceName, barcode);
    };
    if (count == 0) {
        if (inObject_) endObject();
        inObject_ = false;
        return;
    }
    uint32_t firstMargin = 0, lastMargin = 0, firstObject = 0, lastObject = 0;
    if (!ScanLine(low, firstMargin, lastMargin, firstObject, lastObject)) {
        OnEmptyLine();
        if (inObject_) endObject();
        inObject_ = false;
        return;
    }
    OnObjectLine();
    if (!inObject_) {
        inObject_ = true;
        // Cleared as far as the objects since the last clearing wrote: the rows below
        // are still empty.
        ZeroRows(big, 0, std::max(oversizedDirtyRows_, imageBoundary_ + 1) - 1);
        oversizedDirtyRows_ = 0;
        heldRows_ = 0;
        big.boundaryLines = int32_t(imageBoundary_);
        StartObject(big, low, high, beltPosition, firstMargin, lastMargin, firstObject, lastObject);
        oversizedDirtyRows_ = std::max(oversizedDirtyRows_, currentRow_);
        return;
    }
    ContinueObject(big, low, high, beltPosition, firstMargin, lastMargin, firstObject, lastObject);
    oversizedDirtyRows_ = std::max(oversizedDirtyRows_, currentRow_);
    // The buffer limit already contains both boundaries, so with a boundary above 0 the second
    // test ends the object. With 30010 lines and a boundary of 5 that is after 30000 object rows.
    if (currentRow_ - imageBoundary_ < maxUnshrinkedImageLength_ &&
        uint64_t(currentRow_) + imageBoundary_ < big.GetLines())
        return;
    CountTooLongObject(UINT32_MAX);  // the oversized image is sized from the settings
    if (ignoreTooLongObjects_) {
        currentRow_ = imageBoundary_;
    } else {
        FinishRegion(big);
        ShrinkAndPushImage(sourceName, barcode);
        OnProductGoesOn();
        if (verbose_) LogWindow(3, big);
    }
    int32_t first = -1, last = -1;
    ObjectBeltPositions(big, first, last);
    TraceFormat("NOTE: New Image: FirstBeltPos: %d, LastBeltPos: %d", first, last);
    inObject_ = false;
}

int32_t ContainerAcquisition::ReadBeltSpeed(bool& hasBoard) { return BoardBeltSpeed(&hasBoard); }

// Merges the rows of oversized_ so that an object scanned on a slow belt gets the length it would
// have at the maximum speed, and spreads a long result over several pool images. FinishRegion must
// have run on the buffer first. On each way out image_ is null again.
void ContainerAcquisition::ShrinkAndPushImage(const wchar_t* sourceName, const char* barcode) {
    int64_t startTicks = 0;
    if (showTimes_) plat::QueryPerformanceCounter(startTicks);
    if (!oversized_) {
        TraceText("ERROR: ContainerAcquisition::ShrinkAndPushImage: Oversized images is null!");
        return;
    }
    ImageData& big = *oversized_;
    const uint32_t bigLines = big.GetLines();
    const uint32_t width = big.GetWidth();
    big.lastLine = int32_t(
            std::min<uint64_t>(uint64_t(imageBoundary_) + currentRow_ - 1, uint64_t(bigLines) - 1));

    int32_t pvMax = 0;
    if (machine_ && machine_->HasExternalTimestamps()) {
        pvMax = machine_->GetMachineConfig()
                        ? static_cast<int32_t>(machine_->GetMachineConfig()->GetPVmax())
                        : 0;
        if (pvMax == 0)
            TraceText("NOTE: ContainerAcquisition::ShrinkAndPushImage: PVMax is 0! Image "
                      "shrinking is not possible!");
        else if (verbose_)
            TraceFormat("NOTE: ContainerAcquisition: max belt speed: %d", pvMax);
    } else if (verbose_) {
        TraceText("ContainerAcquisition::ShrinkAndPushImage: Timestamps from internal counter "
                  "instead of encoder.");
    }
    int32_t speed = 0;
    double merge = 1.0;
    bool hasBoard = false;
    const int32_t measured = ReadBeltSpeed(hasBoard);
    if (hasBoard) {
        speed = measured;
        if (verbose_)
            TraceFormat("NOTE: ContainerAcquisition::ShrinkAndPushImage: BeltSpeed: %d BEP/s",
                        speed);
        // A maximum of 300 and a measured speed of 120 give 2.5 source rows per output row. A
        // speed of 1 or less gives 1, which also avoids dividing by 0. A result of 1 or less, as
        // with a maximum of 0, leads to the plain copy below.
        merge = speed <= 1 ? 1.0 : double(pvMax) / double(speed);
    } else {
        TraceText("NOTE: ContainerAcquisition::ShrinkAndPushImage: No TAVO card!");
    }
    if (verbose_)
        TraceFormat("NOTE: ContainerAcquisition::ShrinkAndPushImage: Lines to merge: %f", merge);

    const int64_t n = (int64_t(big.lastLine) - big.firstLine + 1) - 2 * int64_t(imageBoundary_);
    if (verbose_)
        TraceFormat("NOTE: ContainerAcquisition::ShrinkAndPushImage: Input image height w/o "
                    "boundary: %d",
                    int(n));
    const int64_t sourceStart = int64_t(big.firstLine) + imageBoundary_;
    const uint32_t layers = std::min<uint32_t>(big.GetLayers(), dualEnergy_ ? 2 : 1);
    const uint32_t firstCol = uint32_t(std::max(big.firstColumn, 0));
    const uint32_t lastCol =
            uint32_t(std::min<int64_t>(big.lastColumn, int64_t(width) - 1));  // inclusive
    const int32_t boundary = big.boundaryLines;
    const int64_t lastObjectRow = int64_t(big.lastLine) - boundary;

    // Source row j of the object; rows past the image read as 0.
    const auto sourceRow = [&](int64_t j, uint32_t layer) -> const uint16_t* {
        const int64_t row = sourceStart + j;
        if (row < 0 || row >= int64_t(bigLines)) return nullptr;
        return big.GetLayer(layer) + size_t(row) * width;
    };

    NewImage(sourceName, barcode);
    if (!image_) return;
    image_->pixelOffset = big.pixelOffset;
    image_->acquisitionWidth = big.acquisitionWidth;
    uint32_t r = 0;

    // Writes output row r of the current image with its belt position; pushes it when
    // full. false when no next image could be taken.
    const auto finishRow = [&](int32_t beltPosition) -> bool {
        const uint32_t row = imageBoundary_ + r;
        if (row < image_->GetLines()) image_->GetBeltPositions()[row] = beltPosition;
        ++r;
        // Full means the line limit is reached or just the boundary below still fits. The next
        // image is taken at once, even if no row follows; the end of the method discards it then.
        if (r != maxLinesPerObject_ &&
            uint64_t(r) + 2 * uint64_t(imageBoundary_) != image_->GetLines())
            return true;
        image_->SetRegion(int32_t(firstCol), 0, int32_t(lastCol),
                          int32_t(r - 1 + 2 * imageBoundary_));
        image_->boundaryLines = int32_t(imageBoundary_);
        image_->beltSpeed = speed;
        PushImage();
        NewImage(sourceName, barcode);
        if (!image_) return false;
        image_->pixelOffset = big.pixelOffset;
        image_->acquisitionWidth = big.acquisitionWidth;
        r = 0;
        return true;
    };
    const auto outputRow = [&](uint32_t layer) -> uint16_t* {
        const uint32_t row = imageBoundary_ + r;
        if (row >= image_->GetLines() || layer >= image_->GetLayers()) return nullptr;
        return image_->GetLayer(layer) + size_t(row) * image_->GetWidth();
    };
    const uint32_t outWidthLimit = lastCol + 1;

    if (merge > 1.0 && n > 0) {
        // Ten rows at 2.5 give 4 output rows. Rounding up can ask for rows behind the object: 9
        // rows also give 4, and the last one then includes a cleared or absent row that counts as
        // 0.
        const int64_t m = std::llround(double(n) / merge);
        if (verbose_)
            TraceFormat("NOTE: ContainerAcquisition::ShrinkAndPushImage: ShrinkedNumberOfLines: %d",
                        int(m));
        // carry is the unused share of source row src, and need is what the output row still takes
        // after it; together they make merge. At 2.5 the first output row takes rows 0 and 1 and
        // half of row 2, the second takes the other half of row 2 and rows 3 and 4.
        double carry = 0.0, need = merge;
        int64_t src = 0;
        for (int64_t k = 0; k < m; ++k) {
            // The rows of this output row and their weights, in summing order.
            double rest = need;
            int64_t j = src;
            int64_t advance = 0;
            const bool withCarry = carry > 0.0;
            if (withCarry) {
                ++j;
                ++advance;
            }
            int64_t fullFirst = j, fullCount = 0;
            while (rest >= 1.0) {
                ++fullCount;
                rest -= 1.0;
            }
            advance += fullCount;
            const int64_t fracRow = fullFirst + fullCount;
            // The weights are fixed before this loop, so both energy layers are merged from the
            // same rows in the same shares.
            for (uint32_t layer = 0; layer < layers; ++layer) {
                uint16_t* out = outputRow(layer);
                if (!out || firstCol > lastCol) continue;
                const uint32_t outEnd = std::min(outWidthLimit, image_->GetWidth());
                double* sums = rowSums_.data();
                for (uint32_t c = firstCol; c < outEnd; ++c) sums[c] = 0.0;
                if (withCarry)
                    if (const uint16_t* p = sourceRow(src, layer))
                        for (uint32_t c = firstCol; c < outEnd; ++c) sums[c] = carry * p[c];
                for (int64_t f = 0; f < fullCount; ++f)
                    if (const uint16_t* p = sourceRow(fullFirst + f, layer))
                        for (uint32_t c = firstCol; c < outEnd; ++c) sums[c] += p[c];
                if (rest > 0.0)
                    if (const uint16_t* p = sourceRow(fracRow, layer))
                        for (uint32_t c = firstCol; c < outEnd; ++c) sums[c] += rest * p[c];
                for (uint32_t c = firstCol; c < outEnd; ++c) {
                    const double avg = sums[c] / merge;
                    int64_t v = static_cast<int64_t>(avg);
                    if (v > 65535) {
                        if (verbose_) TraceFormat("AVERAGE: %f, %d", avg, int(v));
                        v = 65535;
                    }
                    out[c] = static_cast<uint16_t>(v < 0 ? 0 : v);
                }
            }
            // src now points at the row that was used in part, which is why that row is not
            // counted in advance. If rest is 0 it is the next untouched row and carry becomes 1,
            // so it is taken whole through the carry branch.
            src += advance;
            carry = 1.0 - rest;
            need = merge - carry;

            // The belt position comes from the source row at the middle of the merged group: at
            // 2.5 the offsets are 1, 3, 6 and 8. The limit to lastObjectRow keeps a rounded up
            // last row out of the boundary.
            const int64_t offset = int64_t(double(2 * k + 1) * merge / 2.0);
            const int64_t index =
                    std::min<int64_t>(int64_t(imageBoundary_) + offset, lastObjectRow);
            int32_t beltPosition = -1;
            if (index >= boundary && index <= lastObjectRow)
                beltPosition = RowBeltPosition(big, index);
            else
                TraceFormat("ERROR: Beltpos = -1. CalcBeltPosIdx: %u, ImageBoundary: %u, "
                            "WindowBottom: %u",
                            unsigned(offset), imageBoundary_, unsigned(big.lastLine));
            // Stops when no further pool image is available; images already pushed stay delivered
            // and the remaining rows are lost.
            if (!finishRow(beltPosition)) return;
        }
    } else {
        // Without merging the rows are copied one to one, but they still pass through finishRow,
        // so a long object is split here as well.
        for (int64_t k = 0; k < n; ++k) {
            for (uint32_t layer = 0; layer < layers; ++layer) {
                uint16_t* out = outputRow(layer);
                const uint16_t* in = sourceRow(k, layer);
                if (!out || firstCol > lastCol) continue;
                const uint32_t outEnd = std::min(outWidthLimit, image_->GetWidth());
                if (in)
                    std::memcpy(out + firstCol, in + firstCol, (outEnd - firstCol) * 2);
                else
                    std::memset(out + firstCol, 0, (outEnd - firstCol) * 2);
            }
            const int64_t index = int64_t(imageBoundary_) + k;
            const int32_t beltPosition =
                    index >= boundary && index <= lastObjectRow ? RowBeltPosition(big, index) : -1;
            if (!finishRow(beltPosition)) return;
        }
    }

    // An image without a row (the last one was exactly full) is never pushed.
    if (r == 0 || uint64_t(r) + 1 < minLinesPerObject_) {
        DiscardImage();
    } else {
        image_->SetRegion(int32_t(firstCol), 0, int32_t(lastCol),
                          int32_t(int64_t(r) - 1 + 2 * int64_t(imageBoundary_)));
        image_->beltSpeed = speed;
        image_->boundaryLines = int32_t(imageBoundary_);
        PushImage();
    }
    if (showTimes_) {
        int64_t endTicks = 0;
        plat::QueryPerformanceCounter(endTicks);
        // The tick difference times 1000 divided by the counter frequency gives milliseconds.
        TraceFormat("Container Acquisition ShrinkAndPush Runtime: %fms",
                    double(endTicks - startTicks) * 1000.0 / double(frequency_));
    }
    if (verbose_) LogWindow(4, big);
}
