/*
 * Cuts products out of the line stream by following connected runs of pixels from line to line.
 * For a line, ProcessRuns finds the runs, assigns them to the open objects whose runs on the
 * previous line lie beneath them, merges objects that one run joins and starts new ones elsewhere.
 * ClosingPass then pushes objects that got no run and cuts those that grew too long. Two object
 * lists and two column maps hold this state and swap roles after each line, so the closing must
 * come before the swap. An open object is in exactly one list, and that entry owns its reference.
 */
#include "tessaro/acquisition/JustObjectsAcquisition.h"

#include <algorithm>
#include <utility>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/text/Text.h"
#include "tessaro/acquisition/ImageAcquisition.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"

bool JustObjectsAcquisition::ObjectList::Contains(const ImageInfo* info) const {
    return std::find(items, items + count, info) != items + count;
}

// Closes the gap by shifting, so the order stays: removing B from A, B, C leaves A, C. The
// reference is not released; the caller takes it over or moves it to the other list.
bool JustObjectsAcquisition::ObjectList::Remove(const ImageInfo* info) {
    ImageInfo** end = items + count;
    ImageInfo** it = std::find(items, end, info);
    if (it == end) return false;
    std::move(it + 1, end, it);
    --count;
    return true;
}

JustObjectsAcquisition::JustObjectsAcquisition(ImageAcquisition* owner,
                                               TessaroResourceServer* resources,
                                               ImageInfoFIFO* fifo, const std::wstring& section,
                                               const std::wstring& iniPath)
    : AcquisitionAlg(owner, resources, fifo, section, iniPath) {
    for (ColumnMap& map : maps_) std::fill_n(map.owner, kMaxColumns, nullptr);
}

// Objects still open are released without being pushed. Since an object is in one list at a time,
// none is released twice. To keep pending products, ProcessLine must get a count of 0 beforehand.
JustObjectsAcquisition::~JustObjectsAcquisition() {
    for (ObjectList& list : lists_) {
        for (uint32_t i = 0; i < list.count; ++i) list.items[i]->Release();
        list.count = 0;
    }
}

void JustObjectsAcquisition::ReadSettings() {
    AcquisitionAlg::ReadSettings();
    // The column maps have a fixed size of kMaxColumns, so a wider range must be narrowed before a
    // line is cut. The object limits are updated after that, because they belong to the pixel
    // range.
    if (Width() > kMaxColumns) {
        TraceFormat("ERROR: JustObjectsAcquisition: The lane is %u pixels wide; only its first %u "
                    "are cut!",
                    Width(), kMaxColumns);
        endingPixel_ = startingPixel_ + kMaxColumns;
        UpdateObjectLimits();
    }
}

// The image must hold the longest object plus its boundary lines, as product rows start below the
// upper boundary and closing adds a lower one.
void JustObjectsAcquisition::GetRange(uint32_t& width, uint32_t& lines) {
    width = Width();
    lines = WithBoundary(maxLinesPerObject_);
}

namespace {

// The first run of at least `need` pixels that pass `object` in [0, n): start is its first
// pixel, end the last before the next failing one. Belt and product interiors are long
// stretches on one side: they are passed 16 pixels at a time.
template <class Object>
bool FirstRun(uint32_t n, uint32_t need, uint32_t& start, uint32_t& end, Object object) {
    // Reads 16 pixels without leaving early, so the caller must make sure that i + 16 <= n.
    const auto none = [&](uint32_t i) {
        uint32_t any = 0;
        for (uint32_t j = 0; j < 16; ++j) any |= uint32_t(object(i + j));
        return any == 0;
    };
    const auto all = [&](uint32_t i) {
        uint32_t every = 1;
        for (uint32_t j = 0; j < 16; ++j) every &= uint32_t(object(i + j));
        return every == 1;
    };
    uint32_t run = 0;
    uint32_t i = 0;
    while (i < n) {
        if (!object(i)) {
            run = 0;
            ++i;
            while (i + 16 <= n && none(i)) i += 16;
            continue;
        }
        // With need 3 and pixels 4, 5 and 6 passing, the count reaches 3 at i = 6, so the start is
        // 6 + 1 - 3 = 4. Shorter runs are dropped at the next failing pixel.
        if (++run < need) {
            ++i;
            continue;
        }
        start = i + 1 - run;
        uint32_t j = i + 1;
        while (j + 16 <= n && all(j)) j += 16;
        while (j < n && object(j)) ++j;
        // At this point j is the first failing pixel or n, which makes the end inclusive.
        end = j - 1;
        return true;
    }
    // A short run that reaches the end of the range also lands here; start and end are left
    // untouched.
    return false;
}

}  // namespace

// Searches values that are already scaled, against one threshold. The results count from first, so
// ProcessRuns adds its own position to them. A detection number of 0 or less acts as 1.
bool JustObjectsAcquisition::FindRun(const uint16_t* first, const uint16_t* last, uint32_t& start,
                                     uint32_t& end) {
    const uint32_t need = objectDetectionPixelNum_ > 0 ? uint32_t(objectDetectionPixelNum_) : 1;
    const uint16_t threshold = objectThreshold_;
    return FirstRun(uint32_t(last - first), need, start, end,
                    [first, threshold](uint32_t i) { return first[i] >= threshold; });
}

// Compares raw values with a limit per pixel, so a line needs no scaling before its runs are
// known. Pixels and limits must start at the same column. A limit above 65535 can't be reached by
// a 16-bit pixel, which keeps that column out of every run.
bool JustObjectsAcquisition::FindRawRun(const uint16_t* first, const uint32_t* limits, uint32_t n,
                                        uint32_t& start, uint32_t& end) const {
    const uint32_t need = objectDetectionPixelNum_ > 0 ? uint32_t(objectDetectionPixelNum_) : 1;
    return FirstRun(n, need, start, end,
                    [first, limits](uint32_t i) { return first[i] >= limits[i]; });
}

void JustObjectsAcquisition::ProcessLine(uint16_t* low, uint16_t* high, uint32_t count,
                                         int32_t /*pixelsPerLine*/, uint32_t beltPosition,
                                         uint32_t /*blockStatus*/, const wchar_t* sourceName,
                                         const char* barcode) {
    // Between lines the open objects are all candidates and the continued list is empty, so this
    // single pass ends them all. The maps are cleared because their owners have just been
    // released.
    if (count == 0 || !low) {
        ClosingPass();
        maps_[0].Clear();
        maps_[1].Clear();
        return;
    }
    // A line without a pixel that reaches the threshold once scaled holds no run.
    const bool withHigh = dualEnergy_ && high;
    const uint32_t* limits = ObjectLimits();
    // Preferred way: the runs are found on the raw line and WriteRun scales just the pixels it
    // copies. It needs the lane's range to lie within the line.
    if (limits && startingPixel_ + size_t(Width()) <= LinePixels()) {
        const uint16_t* rawLow = DeliveredLine(false, low) + startingPixel_;
        if (AnyReachesLimit(rawLow, limits, Width()))
            ProcessRuns(rawLow, withHigh ? DeliveredLine(true, high) + startingPixel_ : nullptr,
                        limits, beltPosition, sourceName, barcode);
    } else if (LineMayHoldObject(low)) {
        // Here the lane's pixels are scaled first. The null limits passed to ProcessRuns select
        // the plain threshold and tell WriteRun not to scale a second time.
        PrepareLow(startingPixel_, endingPixel_);
        ApplyScaling(low + startingPixel_, low + endingPixel_);
        if (withHigh) {
            PrepareHigh(startingPixel_, endingPixel_);
            ApplyScaling(high + startingPixel_, high + endingPixel_);
        }
        ProcessRuns(low + startingPixel_, withHigh ? high + startingPixel_ : nullptr, nullptr,
                    beltPosition, sourceName, barcode);
    }
    // Also runs for lines without a run, since such a line is what ends the open objects.
    ClosingPass();
    // The old map is emptied to become the next line's current one, and the map filled on this
    // line becomes the previous one.
    maps_[previous_].Clear();
    previous_ = 1 - previous_;
    candidates_ = 1 - candidates_;  // the continued objects are the next line's candidates
}

// Handles the runs of one line from left to right. Non-null limits mean that low and high are raw
// values. Expects the current map and the continued list to be empty on entry.
void JustObjectsAcquisition::ProcessRuns(const uint16_t* low, const uint16_t* high,
                                         const uint32_t* limits, uint32_t beltPosition,
                                         const wchar_t* sourceName, const char* barcode) {
    const uint32_t width = Width();
    const uint32_t tolerance =
            objectDetectionPixelNum_ > 0 ? uint32_t(objectDetectionPixelNum_) : 0;
    ColumnMap& previous = maps_[previous_];
    ColumnMap& current = maps_[1 - previous_];
    ObjectList& candidates = lists_[candidates_];
    ObjectList& continued = lists_[1 - candidates_];
    uint32_t pos = 0;
    uint32_t s = 0, e = 0;
    // The previous line's runs ending before the current window; windows only move right.
    uint32_t passed = 0;
    while (pos < width && (limits ? FindRawRun(low + pos, limits + pos, width - pos, s, e)
                                  : FindRun(low + pos, low + width, s, e))) {
        // The search started at pos, so its results are shifted to lane columns. With pos 100, a
        // run found at 5..9 is 105..109.
        s += pos;
        e += pos;
        pos = e + 1;
        // The distinct objects of the previous line under the run, left to right.
        ImageInfo** found = found_;
        uint32_t foundCount = 0;
        bool foundContinued = false;
        ImageInfo* survivor = nullptr;
        // The window is widened by the tolerance and clamped, as s = 2 with a tolerance of 5 would
        // wrap below 0. With a tolerance of 3, a run at 10..20 meets previous runs that touch
        // 7..23.
        const uint32_t from = s > tolerance ? s - tolerance : 0;
        const uint32_t to = std::min(e + tolerance, width - 1);
        while (passed < previous.runs && previous.runEnd[passed] < from) ++passed;
        // Starts at passed without advancing it, because a wide run of the previous line may lie
        // under several runs of this one.
        for (uint32_t r = passed; r < previous.runs && previous.runStart[r] <= to; ++r) {
            // The owner is null where ClosingPass cut an object that was too long, so its
            // continuation finds nothing and starts a new object. An object with several runs in
            // the window counts once.
            ImageInfo* object = previous.owner[r];
            if (!object || std::find(found, found + foundCount, object) != found + foundCount)
                continue;
            found[foundCount++] = object;
        }
        for (uint32_t i = 0; i < foundCount; ++i) {
            foundContinued = foundContinued || continued.Contains(found[i]);
            // The object with the most rows survives, so the shorter ones are copied into it. On a
            // tie the leftmost stays.
            if (!survivor || found[i]->GetImage(0)->lastLine > survivor->GetImage(0)->lastLine)
                survivor = found[i];
        }
        if (foundCount > 1) {
            ImageData& image = *survivor->GetImage(0);
            // The column ranges are joined first, because Merge may end the life of the other
            // objects.
            for (uint32_t i = 0; i < foundCount; ++i) {
                const ImageData& other = *found[i]->GetImage(0);
                image.firstColumn = std::min(image.firstColumn, other.firstColumn);
                image.lastColumn = std::max(image.lastColumn, other.lastColumn);
            }
            for (uint32_t i = 0; i < foundCount; ++i)
                if (found[i] != survivor) Merge(survivor, found[i]);
            // Continued objects become candidates again and the line is redone. Rows advance only
            // in ClosingPass, so the rewritten runs land on the same row. Each restart follows a
            // merge that leaves one object fewer on the previous line, so the restarts come to an
            // end. An object newly created on this line is created again; the first copy has no
            // finished line and is released unpushed by ClosingPass.
            if (foundContinued) {
                // A run earlier on this line went to one of them: the line again, from the start.
                for (uint32_t i = 0; i < continued.count; ++i)
                    candidates.items[candidates.count++] = continued.items[i];
                continued.count = 0;
                current.Clear();
                pos = 0;
                passed = 0;
                continue;
            }
        }
        ImageInfo* object = survivor;
        if (object) {
            // Moves the list's reference from candidates to continued. For a later run of the same
            // object on this line, Remove finds nothing and the object is not added again.
            candidates.Remove(object);
            ImageData& image = *object->GetImage(0);
            image.firstColumn = std::min(image.firstColumn, int32_t(s));
            image.lastColumn = std::max(image.lastColumn, int32_t(e));
        } else {
            object = NewObject(s, e, sourceName, barcode);
            if (!object) return;  // the rest of the line is lost
        }
        const bool firstRun = !continued.Contains(object);
        if (firstRun) continued.items[continued.count++] = object;
        WriteRun(*object->GetImage(0), firstRun, low, high, limits != nullptr, s, e, beltPosition);
        current.owner[current.runs] = object;
        current.runStart[current.runs] = s;
        current.runEnd[current.runs] = e;
        ++current.runs;
    }
}

// Returns an object with one reference, which passes to the continued list, or null after raising
// the event when no image with memory is to be had.
ImageInfo* JustObjectsAcquisition::NewObject(uint32_t s, uint32_t e, const wchar_t* sourceName,
                                             const char* barcode) {
    ImageInfo* info = resources_ ? resources_->GetImageInfo(false) : nullptr;
    ImageData* image = info ? info->GetImage(0) : nullptr;
    if (!image || !std::as_const(*image).GetLayer(0)) {
        if (info) info->Release();
        TraceText("ERROR: JustObjectsAcquisition: Out of memory! (Images).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return nullptr;
    }
    if (sourceName) info->imageName = sourceName;
    if (barcode) {
        info->barcode = plat::Utf8ToWide(barcode);
        info->barcodePreset = true;
    }
    image->boundaryLines = int32_t(imageBoundary_);
    image->pixelOffset = int32_t(startingPixel_);
    image->acquisitionWidth = int32_t(Width());
    // The region begins with the run's columns and ends at row imageBoundary_, the row that
    // receives the first product line.
    image->SetRegion(int32_t(s), 0, int32_t(e), int32_t(imageBoundary_));
    // The rows above the first product line get no run, so they are zeroed here over the full
    // width.
    const uint32_t rows = std::min(imageBoundary_, image->GetLines());
    for (uint32_t layer = 0; layer < image->GetLayers(); ++layer)
        std::fill_n(image->GetLayerLines(layer, rows), size_t(rows) * image->GetWidth(),
                    uint16_t(0));
    // Rows that receive no detector line keep -1 as their belt position.
    std::fill_n(image->GetBeltPositions(), image->GetLines(), -1);
    return info;
}

void JustObjectsAcquisition::WriteRun(ImageData& image, bool firstRun, const uint16_t* low,
                                      const uint16_t* high, bool scale, uint32_t s, uint32_t e,
                                      uint32_t beltPosition) {
    // The last line is the row being written. It stays the same for all runs of a detector line,
    // until ClosingPass moves it on.
    const uint32_t row = uint32_t(image.lastLine);
    if (row >= image.GetLines()) return;
    image.GetBeltPositions()[row] = int32_t(beltPosition);
    const uint32_t width = image.GetWidth();
    if (s >= width) return;
    // The end is exclusive here: a run at 10..20 copies the columns 10 to 20 with end = 21, unless
    // the image is narrower.
    const uint32_t end = std::min(e + 1, width);
    const uint16_t* sources[2] = {low, high};
    for (uint32_t layer = 0; layer < 2 && layer < image.GetLayers(); ++layer) {
        if (!sources[layer]) break;
        uint16_t* out = image.GetLayerLines(layer, row + 1) + size_t(row) * width;
        // The first run clears the rest of the row; a later run must not, or it would wipe out the
        // runs written before it.
        if (firstRun) {
            std::fill(out, out + s, uint16_t(0));
            std::fill(out + end, out + width, uint16_t(0));
        }
        std::copy(sources[layer] + s, sources[layer] + end, out + s);
        // Scales the copy and leaves the delivered line as it was. Scaling goes by detector pixel,
        // so column 10 of a lane that starts at 640 uses pixel 650.
        if (scale) ScaleValues(layer == 1, out + s, startingPixel_ + s, end - s);
    }
}

// Writes the merged object into the survivor with both current rows on one row.
void JustObjectsAcquisition::Merge(ImageInfo* survivor, ImageInfo* merged) {
    ImageData& to = *survivor->GetImage(0);
    const ImageData& from = *merged->GetImage(0);
    // Aligns the two current rows: with the survivor at row 120 and the merged object at row 80
    // the offset is 40, so row 10 goes to row 50.
    const int32_t offset = to.lastLine - from.lastLine;
    const uint32_t width = std::min(to.GetWidth(), from.GetWidth());
    const int32_t c0 = std::max(from.firstColumn, 0);
    const int32_t c1 = std::min(from.lastColumn, int32_t(width) - 1);
    const uint32_t layers = std::min(to.GetLayers(), from.GetLayers());
    for (uint32_t layer = 0; layer < layers; ++layer) {
        uint16_t* out = to.GetLayerLines(layer, uint32_t(std::max(to.lastLine + 1, 0)));
        const uint16_t* in = from.GetLayer(layer);
        // The current row is copied as well, but the survivor's first run on this line rewrites it
        // in full. Zero pixels are skipped so that blank areas don't erase the survivor; where
        // both have a value, the merged object's wins.
        for (int32_t r = std::max(from.firstLine, 0); r <= from.lastLine; ++r) {
            const int32_t t = r + offset;
            if (t < 0 || uint32_t(t) >= to.GetLines() || uint32_t(r) >= from.GetLines()) continue;
            const uint16_t* src = in + size_t(r) * from.GetWidth();
            uint16_t* dst = out + size_t(t) * to.GetWidth();
            for (int32_t c = c0; c <= c1; ++c)
                if (src[c]) dst[c] = src[c];
        }
    }
    // Lists and maps must drop the pointer before the release, which gives up the reference the
    // list held.
    for (ObjectList& list : lists_) list.Remove(merged);
    for (ColumnMap& map : maps_)
        for (uint32_t r = 0; r < map.runs; ++r)
            if (map.owner[r] == merged) map.owner[r] = survivor;
    merged->Release();
}

void JustObjectsAcquisition::ClosingPass() {
    ObjectList& candidates = lists_[candidates_];
    ObjectList& continued = lists_[1 - candidates_];
    // What is still a candidate got no run on this line and is therefore finished.
    for (uint32_t i = 0; i < candidates.count; ++i) {
        ImageInfo* info = candidates.items[i];
        ImageData& image = *info->GetImage(0);
        const uint32_t row = uint32_t(image.lastLine);
        // The last line already points one past the final product row. With a boundary of 10 and
        // 50 product lines it is 60, so 60 - 10 = 50 lines are compared, and an object must exceed
        // the minimum to be pushed. Its image then ends at row 60 + 10 - 1 = 69, with rows 60 to
        // 69 blank.
        if (row - imageBoundary_ >= minLinesPerObject_ + 1) {
            const uint32_t lines = image.GetLines();
            CloseAndPush(info,
                         uint32_t(std::min<uint64_t>(uint64_t(row) + imageBoundary_ - 1,
                                                     lines ? lines - 1 : 0)),
                         row);
        }
        // Gives up the list's reference whether or not the object was pushed; the FIFO holds its
        // own.
        info->Release();
    }
    candidates.count = 0;
    ColumnMap& current = maps_[1 - previous_];
    uint32_t kept = 0;
    for (uint32_t i = 0; i < continued.count; ++i) {
        ImageInfo* info = continued.items[i];
        ImageData& image = *info->GetImage(0);
        const uint32_t row = uint32_t(image.lastLine);
        const uint32_t lines = image.GetLines();
        // The object goes on while it is below the maximum and the lower boundary still fits into
        // the image. Kept entries move forward in the same array, which is possible because kept
        // never exceeds i.
        if (row - imageBoundary_ < maxLinesPerObject_ && uint64_t(row) + imageBoundary_ < lines) {
            ++image.lastLine;
            continued.items[kept++] = info;
            continue;
        }
        // Too long: cut here; the rest of the product starts a new object.
        CountTooLongObject(lines);
        // Unlike above, this row was written on the current line, so blanking starts one row
        // later. With a maximum of 1000 and a boundary of 10, the cut comes at row 1010 and the
        // image ends at row 1020.
        if (!ignoreTooLongObjects_)
            CloseAndPush(info,
                         uint32_t(std::min<uint64_t>(uint64_t(row) + imageBoundary_,
                                                     lines ? lines - 1 : 0)),
                         row + 1);
        // The next line looks up its objects in this map, so entries of the released object must
        // become null first.
        for (uint32_t r = 0; r < current.runs; ++r)
            if (current.owner[r] == info) current.owner[r] = nullptr;
        info->Release();
    }
    continued.count = kept;
}

// Blanks the lower boundary rows, which may hold old data, then sets the final region and pushes.
// The caller keeps its reference and must release it.
void JustObjectsAcquisition::CloseAndPush(ImageInfo* info, uint32_t lastLine, uint32_t zeroFrom) {
    ImageData& image = *info->GetImage(0);
    const uint32_t width = image.GetWidth();
    for (uint32_t layer = 0; layer < image.GetLayers(); ++layer)
        for (uint32_t r = zeroFrom; r <= lastLine && r < image.GetLines(); ++r)
            std::fill_n(image.GetLayerLines(layer, r + 1) + size_t(r) * width, width, uint16_t(0));
    for (uint32_t r = zeroFrom; r <= lastLine && r < image.GetLines(); ++r)
        image.GetBeltPositions()[r] = -1;
    const int32_t w = int32_t(Width());
    // The boundary is added at the sides within the lane: a first column of 4 with a boundary of
    // 10 becomes 0.
    image.firstColumn = std::max(image.firstColumn - int32_t(imageBoundary_), 0);
    image.lastColumn = std::min(image.lastColumn + int32_t(imageBoundary_), w - 1);
    image.lastLine = int32_t(lastLine);
    image.beltSpeed = BoardBeltSpeed();
    if (owner_) owner_->PushImage(info);
}
