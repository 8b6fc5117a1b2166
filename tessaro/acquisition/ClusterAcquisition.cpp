/*
 * Gathers object lines and the short gaps between them into one image, so that products close
 * together on the belt form a cluster. ProcessLine finds the object span, CopyRow writes the row
 * at currentRow_, and CheckLength or EndObject decides whether CloseAndPush hands the image on or
 * its rows are reused. currentRow_ is the next row to write, while endRow_ stays just behind the
 * last object line, so trailing empty rows can be cut off again.
 */
#include "tessaro/acquisition/ClusterAcquisition.h"

#include <algorithm>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "MetaData/RegisteredSetting.h"
#include "platform/text/Text.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

ClusterAcquisition::ClusterAcquisition(ImageAcquisition* owner, TessaroResourceServer* resources,
                                       ImageInfoFIFO* fifo, const std::wstring& section,
                                       const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, fifo, section, iniPath) {}

// The drop has to happen here: once the base destructor runs, this class's override can no longer
// be reached.
ClusterAcquisition::~ClusterAcquisition() { DropPendingImage(); }

void ClusterAcquisition::ReadSettings() {
    AcquisitionAlg::ReadSettings();
    if (!iniFile_) return;
    clusterSize_ = ReadRegisteredInt(*iniFile_, L"ClusterAcquisition", sectionName_, L"ClusterSize",
                                     10, "ClusterAcquisition");
    backgroundMode_ = iniFile_->ReadInt(sectionName_, L"BackgroundMode", 1);
    backgroundThreshold_ = uint16_t(iniFile_->ReadInt(sectionName_, L"BackgroundThreshold", 0));
}

void ClusterAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    width = endingPixel_ - startingPixel_;
    lines = WithBoundary(maxLinesPerObject_);
}

// Also runs after a push. image_ comes out of info_, so both are cleared together, and a null
// info_ makes the next object take a new image.
void ClusterAcquisition::DropPendingImage() {
    if (info_) info_->Release();
    info_ = nullptr;
    image_ = nullptr;
}

bool ClusterAcquisition::TakeImage(const wchar_t* sourceName, const char* barcode) {
    info_ = resources_ ? resources_->GetImageInfo(false) : nullptr;
    image_ = info_ ? info_->GetImage(0) : nullptr;
    if (!image_ || !std::as_const(*image_).GetLayer(0)) {
        DropPendingImage();
        TraceText("ERROR: ClusterAcquisition: Out of memory! (ImageInfos).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    if (sourceName) info_->imageName = sourceName;
    if (barcode) {
        info_->barcode = plat::Utf8ToWide(barcode);
        info_->barcodePreset = true;
    }
    image_->boundaryLines = int32_t(imageBoundary_);
    // CopyRow starts at row imageBoundary_, so the rows above it have to be blanked here. Belt
    // positions start at -1, which marks rows that receive no line.
    const uint32_t rows = std::min(imageBoundary_, image_->GetLines());
    for (uint32_t layer = 0; layer < image_->GetLayers(); ++layer)
        std::fill_n(image_->GetLayerLines(layer, rows), size_t(rows) * image_->GetWidth(),
                    uint16_t(0));
    std::fill_n(image_->GetBeltPositions(), image_->GetLines(), -1);
    return true;
}

void ClusterAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                     int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                     uint32_t /*blockStatus*/, const wchar_t* sourceName,
                                     const char* barcode) {
    if (count == 0 || !low) {
        if (inObject_) EndObject();
        return;
    }
    uint32_t firstMargin = 0, lastMargin = 0, first = 0, last = 0;
    bool found = false;
    // Belt between clusters is recognised on the delivered values; a recorded empty line
    // needs the scaled ones.
    const uint32_t n = endingPixel_ - startingPixel_;
    const uint32_t* limits = ObjectLimits();
    // The search on delivered values needs limits for the whole range and a line long enough to
    // hold it; otherwise the range is scaled first and searched afterwards. Inside an object with
    // an image even an empty line is scaled, because it may be recorded as a row.
    if (limits && startingPixel_ + size_t(n) <= LinePixels()) {
        // The span is found on the delivered line; only what the row copy reads is scaled.
        if ((inObject_ && image_) ||
            AnyObjectPixel(DeliveredLine(false, low) + startingPixel_, n)) {
            found = FindDeliveredObjectSpan(DeliveredLine(false, low) + startingPixel_, n,
                                            firstMargin, lastMargin, first, last);
            // The high row follows the low one's background decision over the whole range.
            const bool wholeLow = !found || backgroundMode_ != 1 || backgroundThreshold_ > 0;
            // With startingPixel_ 100 and a span of 20 to 59, only pixels 120 to 159 are scaled.
            // An empty row or a mode other than 1 copies all columns and needs the whole range.
            const uint32_t from = startingPixel_ + (wholeLow ? 0 : first);
            const uint32_t to = wholeLow ? endingPixel_ : startingPixel_ + last + 1;
            PrepareLow(from, to);
            ApplyScaling(low + from, low + to);
            if (dualEnergy_ && high) {
                PrepareHigh(startingPixel_, endingPixel_);
                ApplyScaling(high + startingPixel_, high + endingPixel_);
            }
        }
    } else if ((inObject_ && image_) || LineMayHoldObject(low)) {
        PrepareLow(startingPixel_, endingPixel_);
        ApplyScaling(low + startingPixel_, low + endingPixel_);
        if (dualEnergy_ && high) {
            PrepareHigh(startingPixel_, endingPixel_);
            ApplyScaling(high + startingPixel_, high + endingPixel_);
        }
        found = FindObjectSpan(low + startingPixel_, low + endingPixel_, firstMargin, lastMargin,
                               first, last);
    }
    if (found) {
        OnObjectLine();
        if (!inObject_) {
            inObject_ = true;
            emptyLines_ = 0;
            // On failure inObject_ stays true with image_ null, so the following object lines are
            // skipped instead of raising the event again on each. The next attempt waits until a
            // stop or more than clusterSize_ counted empty lines end this object.
            if (!info_ && !TakeImage(sourceName, barcode)) return;
            image_->pixelOffset = int32_t(startingPixel_);
            image_->acquisitionWidth = int32_t(endingPixel_ - startingPixel_);
            image_->SetRegion(int32_t(firstMargin), 0, int32_t(lastMargin),
                              int32_t(imageBoundary_));
            image_->objectPixelCount = 0;
            currentRow_ = imageBoundary_;
            if (currentRow_ < image_->GetLines())
                image_->GetBeltPositions()[currentRow_] = int32_t(beltPosition);
            CopyRow(low, high, first, last);
            endRow_ = ++currentRow_;
            return;
        }
        if (!image_) return;
        emptyLines_ = 0;
        image_->firstColumn = std::min(image_->firstColumn, int32_t(firstMargin));
        image_->lastColumn = std::max(image_->lastColumn, int32_t(lastMargin));
        if (currentRow_ < image_->GetLines())
            image_->GetBeltPositions()[currentRow_] = int32_t(beltPosition);
        CopyRow(low, high, first, last);
        endRow_ = ++currentRow_;
        CheckLength();
        return;
    }
    OnEmptyLine();
    if (!inObject_) return;
    // An object without an image never reaches a length cut: the count stops at the top.
    if (emptyLines_ < INT32_MAX) ++emptyLines_;
    if (!image_) {
        if (emptyLines_ > clusterSize_) inObject_ = false;
        return;
    }
    // With clusterSize_ 10, ten empty lines in a row are bridged and the eleventh ends the object
    // without being recorded.
    if (emptyLines_ > clusterSize_) {
        EndObject();
        return;
    }
    if (currentRow_ < image_->GetLines())
        image_->GetBeltPositions()[currentRow_] = int32_t(beltPosition);
    // An empty line has no span, so all columns are passed. endRow_ is left alone: the row remains
    // part of the object only if another object line follows.
    CopyRow(low, high, 0, endingPixel_ - startingPixel_ - 1);
    ++currentRow_;
    CheckLength();
}

void ClusterAcquisition::CopyRow(const uint16_t* low, const uint16_t* high, uint32_t first,
                                 uint32_t last) {
    const uint32_t row = currentRow_;
    if (!image_ || row >= image_->GetLines()) return;
    const uint32_t width = image_->GetWidth();
    const uint32_t n = std::min(endingPixel_ - startingPixel_, width);
    const uint16_t* src = low + startingPixel_;
    uint16_t* out = image_->GetLayerLines(0, row + 1) + size_t(row) * width;
    uint32_t from = 0, to = n;  // the columns copied
    // Mode 1 keeps only the span's columns of the low row; last is inclusive, hence the + 1. The
    // limit n guards against an image narrower than the pixel range.
    if (backgroundMode_ == 1) {
        from = std::min(first, n);
        to = std::min(last + 1, n);
    }
    // Columns outside the copied ones are zeroed explicitly, because a reused image still holds
    // rows of a discarded object.
    std::fill(out, out + from, uint16_t(0));
    if (to > from)
        image_->objectPixelCount += int32_t(
                CopyAboveThreshold(src + from, out + from, to - from, backgroundThreshold_));
    std::fill(out + std::max(from, to), out + width, uint16_t(0));
    if (!dualEnergy_ || !high || image_->GetLayers() < 2) return;
    uint16_t* outHigh = image_->GetLayerLines(1, row + 1) + size_t(row) * width;
    if (backgroundThreshold_ == 0)
        std::copy_n(high + startingPixel_, n, outHigh);  // every low value passes
    else
        CopyWhereLowAbove(src, high + startingPixel_, outHigh, n, backgroundThreshold_);
    std::fill(outHigh + n, outHigh + width, uint16_t(0));
}

void ClusterAcquisition::CheckLength() {
    // currentRow_ has already moved on, so the difference is the number of rows recorded. With a
    // boundary of 10, a maximum of 50 and 70 image lines, the cut comes at 50 rows; with 65 image
    // lines it comes at 45, where 55 + 10 reaches the end.
    if (currentRow_ - imageBoundary_ < maxLinesPerObject_ &&
        uint64_t(currentRow_) + imageBoundary_ < image_->GetLines())
        return;
    CountTooLongObject(image_->GetLines());
    inObject_ = false;
    if (ignoreTooLongObjects_) {
        // Rewinding discards the rows but keeps the image. As inObject_ is already false, the rest
        // of the same product starts a new object with its next object line.
        currentRow_ = endRow_ = imageBoundary_;
        return;
    }
    CloseAndPush();
}

void ClusterAcquisition::EndObject() {
    inObject_ = false;
    if (!image_) return;
    if (currentRow_ - imageBoundary_ < minLinesPerObject_) {
        currentRow_ = endRow_ = imageBoundary_;  // too short: the image serves the next one
        return;
    }
    CloseAndPush();
}

void ClusterAcquisition::CloseAndPush() {
    const uint32_t lines = image_->GetLines();
    // endRow_ is one past the last object row, so a boundary of 10 and endRow_ 40 give lastLine
    // 49, and rows 40 to 49 are blanked below. A shorter image ends at its own last line.
    const uint32_t lastLine = uint32_t(
            std::min<uint64_t>(uint64_t(imageBoundary_) + endRow_ - 1, lines ? lines - 1 : 0));
    image_->lastLine = int32_t(lastLine);
    // Recorded empty lines after the last object line are outside the image.
    for (uint32_t layer = 0; layer < image_->GetLayers(); ++layer)
        for (uint32_t r = endRow_; r <= lastLine; ++r)
            std::fill_n(image_->GetLayerLines(layer, r + 1) + size_t(r) * image_->GetWidth(),
                        image_->GetWidth(), uint16_t(0));
    for (uint32_t r = endRow_; r <= lastLine; ++r) image_->GetBeltPositions()[r] = -1;
    image_->beltSpeed = BoardBeltSpeed();
    // Region, blank margin and belt speed have to be complete before the push; afterwards the
    // image is only let go.
    if (owner_) owner_->PushImage(info_);
    OnObjectDone();
    DropPendingImage();
}
