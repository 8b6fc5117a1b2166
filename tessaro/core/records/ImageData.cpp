/*
 * Keeps the pixels of one image in a single zeroed block, layer after layer, and tracks how far
 * writers may have reached so that a clear fills only that part. The writable getters widen one of
 * two bounds, a count of whole lines or a box, before they hand out a pointer; ClearPixels,
 * ClearLinesFrom and ClearOutside zero within those bounds and shrink them again. A pointer kept
 * across a clear writes pixels that no later clear knows of, so a writer gets its pointer anew.
 * Attached marks, contour and set-up images are references dropped at release.
 */
#include "tessaro/core/records/ImageData.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <limits>
#include <mutex>
#include <new>

#include "Base/CpuFeatures.h"
#include "Base/Trace.h"
#include "platform/simd/Simd.h"
#include "tessaro/core/records/BottomContour.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/SetupImage.h"

namespace {

// A clear asked to go past the caches does so from this many bytes on.
constexpr size_t kStreamedClearBytes = size_t(1) << 20;

// Zeroes n values, past the caches with `stream`.
void Zero(uint16_t* p, size_t n, bool stream) {
#if !TESSARO_PORTABLE_LOOPS
    if (stream) {
        size_t i = 0;
        // Single values up to a 16-byte boundary, where the vector stores start. With p 6 bytes
        // past one and n = 100, 5 values go here, 64 in two rounds of 32, 24 in three of 8, and
        // the last 7 singly.
        for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; ++i) p[i] = 0;
        const simd::V128i zero = simd::Zero128();
        // A cache line a round: the loop's own cost stays below the stores'.
        for (; i + 32 <= n; i += 32) {
            simd::V128i* q = reinterpret_cast<simd::V128i*>(p + i);
            simd::StorePastCaches(q, zero);
            simd::StorePastCaches(q + 1, zero);
            simd::StorePastCaches(q + 2, zero);
            simd::StorePastCaches(q + 3, zero);
        }
        for (; i + 8 <= n; i += 8) simd::StorePastCaches(p + i, zero);
        for (; i < n; ++i) p[i] = 0;
        return;
    }
#else
    (void)stream;
#endif
    std::memset(p, 0, n * sizeof(uint16_t));
}

}  // namespace

ImageData::ImageData(ResourceServer* pool, uint32_t width, uint32_t lines, uint32_t layers)
    : RefCntObject(pool), layers_(layers), width_(width), lines_(lines) {
    try {
        displayInfos_.reserve(16);
        setupImages_.reserve(4);
    } catch (const std::bad_alloc&) {
        // Only room made up front; the lists grow when marks come.
    }
    size_t perLayer = 0;
    size_t count = 0;
    // The size is checked in steps, as a wrapped product would give a small buffer under large
    // dimensions. The limit of PTRDIFF_MAX bytes also keeps pointer differences within the block
    // representable.
    bool sizeOk = !__builtin_mul_overflow(size_t(width), size_t(lines), &perLayer) &&
                  !__builtin_mul_overflow(perLayer, size_t(layers), &count) &&
                  count <= PTRDIFF_MAX / sizeof(uint16_t);
    if (sizeOk) {
        // Zeroed and untouched: large buffers come as zero pages mapped on first write, so
        // a fresh image needs no clear, and pages no writer reaches are never filled.
        pixels_ = static_cast<uint16_t*>(std::calloc(count ? count : 1, sizeof(uint16_t)));
        // Unlike the pixels, the positions have no defined values until Clear, a copy or a writer
        // sets them. A failed allocation gives null here instead of throwing, so both buffers
        // share the failure branch below.
        beltPositions_ = new (std::nothrow) int32_t[lines];
    }
    if (!pixels_ || !beltPositions_) {
        std::free(pixels_);
        delete[] beltPositions_;
        pixels_ = nullptr;
        beltPositions_ = nullptr;
        TraceFormat("ERROR: ImageData: Out of memory!");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        // With all dimensions 0, every layer index is out of range and the loops over layers and
        // lines run no round, so the other methods work on an image without buffers.
        layers_ = width_ = lines_ = 0;
    }
}

ImageData::~ImageData() {
    DropAttachments(true);
    std::free(pixels_);
    delete[] beltPositions_;
}

// Writes zeros without widening the bounds, which is right only while the pixels are still 0: on a
// filled image it would wipe one value per page.
void ImageData::TouchPixels() {
    if (!pixels_) return;
    // One write per page is enough; the values stay 0.
    constexpr size_t kStep = 4096 / sizeof(uint16_t);
    const size_t count = size_t(width_) * lines_ * layers_;
    // Volatile keeps the compiler from dropping stores whose values nobody reads.
    volatile uint16_t* p = pixels_;
    for (size_t i = 0; i < count; i += kStep) p[i] = 0;
    // The block need not start on a page boundary, so the steps of 2048 values can miss its last
    // page; the last value reaches it.
    if (count > 0) p[count - 1] = 0;
}

uint16_t* ImageData::GetLayer(uint32_t i) { return GetLayerLines(i, lines_); }

// Raises the line bound to the requested count, never lowering it: after a writer of 200 lines, a
// request for 100 leaves 200. A failed exchange reloads `written`, so the loop ends once this
// thread or another has stored enough. The relaxed order covers the bound alone; it does not
// publish pixels between threads.
uint16_t* ImageData::GetLayerLines(uint32_t i, uint32_t lines) {
    if (i >= layers_ || !pixels_) return nullptr;
    lines = std::min(lines, lines_);
    uint32_t written = writtenLines_.load(std::memory_order_relaxed);
    while (written < lines &&
           !writtenLines_.compare_exchange_weak(written, lines, std::memory_order_relaxed)) {}
    return pixels_ + size_t(i) * width_ * lines_;
}

namespace {

void Lower(std::atomic<uint32_t>& bound, uint32_t v) {
    uint32_t current = bound.load(std::memory_order_relaxed);
    while (v < current && !bound.compare_exchange_weak(current, v, std::memory_order_relaxed)) {}
}

void Raise(std::atomic<uint32_t>& bound, uint32_t v) {
    uint32_t current = bound.load(std::memory_order_relaxed);
    while (v > current && !bound.compare_exchange_weak(current, v, std::memory_order_relaxed)) {}
}

}  // namespace

// Grows one bounding box over all requests since the last clear. Columns 0..9 and then 90..99 give
// 0..99, so the next clear also fills the gap. An inverted box still gets the layer pointer but
// leaves the bounds as they are.
uint16_t* ImageData::GetLayerBox(uint32_t i, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    if (i >= layers_ || !pixels_) return nullptr;
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, lines_ - 1);
    if (x0 <= x1 && y0 <= y1) {
        Lower(boxLeft_, x0);
        Lower(boxTop_, y0);
        Raise(boxRight_, x1);
        Raise(boxBottom_, y1);
    }
    return pixels_ + size_t(i) * width_ * lines_;
}

// Reading through the const overload leaves the bounds alone, whereas the writable one marks every
// line as written and makes the next clear fill the whole image.
const uint16_t* ImageData::GetLayer(uint32_t i) const {
    if (i >= layers_ || !pixels_) return nullptr;
    return pixels_ + size_t(i) * width_ * lines_;
}

int32_t ImageData::GetBeltPosition(uint32_t line) const {
    return line < lines_ && beltPositions_ ? beltPositions_[line] : -1;
}

void ImageData::Clear() {
    ClearPixels();
    if (beltPositions_) std::fill_n(beltPositions_, lines_, -1);
    slotIndex = 0;
}

// Does nothing unless the last taker was a filling one, since the release has then already emptied
// the pixels. The bounds survive the release of a filled image, so the clear here still knows what
// was reached.
void ImageData::TakeEmptied() {
    if (!toFill_) return;
    toFill_ = false;
    ClearPixels();
}

// Takes each bound and sets it back to empty in one exchange, then zeroes whole lines below
// `written` and the box's columns on the lines after them. The lines of all layers lie in one
// block, so each layer is cleared at its own offset.
void ImageData::ClearPixels() {
    // Only the lines a writer may have reached since the last clear.
    const uint32_t written = writtenLines_.exchange(0, std::memory_order_relaxed);
    const bool streamed = streamClear_.exchange(false, std::memory_order_relaxed);
    if (pixels_ && written > 0) {
        for (uint32_t layer = 0; layer < layers_; ++layer)
            std::memset(pixels_ + size_t(layer) * width_ * lines_, 0,
                        size_t(width_) * written * sizeof(uint16_t));
    }
    const uint32_t left = boxLeft_.exchange(UINT32_MAX, std::memory_order_relaxed);
    const uint32_t top = boxTop_.exchange(UINT32_MAX, std::memory_order_relaxed);
    const uint32_t right = boxRight_.exchange(0, std::memory_order_relaxed);
    const uint32_t bottom = boxBottom_.exchange(0, std::memory_order_relaxed);
    if (pixels_ && left <= right && top <= bottom && bottom >= written) {
        const size_t n = size_t(right - left + 1);
        const uint32_t first = std::max(top, written);
        // The size counts all layers together: 1024 columns by 256 lines by 2 layers of 16-bit
        // values is exactly 1 MiB and is streamed. The request is used up by this clear even when
        // the box is too small.
        const bool stream = streamed && n * (bottom - first + 1) * layers_ * sizeof(uint16_t) >=
                                                kStreamedClearBytes;
        for (uint32_t layer = 0; layer < layers_; ++layer)
            for (uint32_t y = first; y <= bottom; ++y)
                Zero(pixels_ + (size_t(layer) * lines_ + y) * width_ + left, n, stream);
#if !TESSARO_PORTABLE_LOOPS
        // One fence after the last row is enough for all streamed stores; one per row would only
        // add cost.
        if (stream) simd::FenceStores();
#endif
    }
}

// Zeroes the reached pixels from `line` on and cuts both bounds back to it, so the next clear does
// not fill them again. Lines before it keep their pixels and stay within the bounds.
void ImageData::ClearLinesFrom(uint32_t line) {
    // A box writer's pixels on those lines, too.
    const uint32_t left = boxLeft_.load(std::memory_order_relaxed);
    const uint32_t top = boxTop_.load(std::memory_order_relaxed);
    const uint32_t right = boxRight_.load(std::memory_order_relaxed);
    const uint32_t bottom = boxBottom_.load(std::memory_order_relaxed);
    if (left <= right && top <= bottom && bottom >= line) {
        if (pixels_)
            for (uint32_t layer = 0; layer < layers_; ++layer)
                for (uint32_t y = std::max(top, line); y <= bottom; ++y)
                    std::memset(pixels_ + (size_t(layer) * lines_ + y) * width_ + left, 0,
                                size_t(right - left + 1) * sizeof(uint16_t));
        if (top >= line) {
            boxLeft_.store(UINT32_MAX, std::memory_order_relaxed);
            boxTop_.store(UINT32_MAX, std::memory_order_relaxed);
            boxRight_.store(0, std::memory_order_relaxed);
            boxBottom_.store(0, std::memory_order_relaxed);
        } else {
            boxBottom_.store(line - 1, std::memory_order_relaxed);
        }
    }
    const uint32_t written = writtenLines_.load(std::memory_order_relaxed);
    if (written <= line) return;
    if (pixels_)
        for (uint32_t layer = 0; layer < layers_; ++layer)
            std::memset(pixels_ + (size_t(layer) * lines_ + line) * width_, 0,
                        size_t(width_) * (written - line) * sizeof(uint16_t));
    writtenLines_.store(line, std::memory_order_relaxed);
}

// Visits only pixels that earlier writers reached and skips those inside the given box, which keep
// their old values until overwritten. The bounds are emptied first and then set to the kept box
// alone, so a later clear still covers it.
void ImageData::ClearOutside(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
    // What writers reached: whole lines below `written`, the box's columns on its lines.
    const uint32_t written = writtenLines_.exchange(0, std::memory_order_relaxed);
    const uint32_t left = boxLeft_.exchange(UINT32_MAX, std::memory_order_relaxed);
    const uint32_t top = boxTop_.exchange(UINT32_MAX, std::memory_order_relaxed);
    const uint32_t right = boxRight_.exchange(0, std::memory_order_relaxed);
    const uint32_t bottom = boxBottom_.exchange(0, std::memory_order_relaxed);
    if (!pixels_ || width_ == 0 || lines_ == 0) return;
    x1 = std::min(x1, width_ - 1);
    y1 = std::min(y1, lines_ - 1);
    const bool keep = x0 <= x1 && y0 <= y1;
    const bool boxed = left <= right && top <= bottom;
    // The end is one past the last reached line; an empty box adds nothing to it.
    const uint32_t end = std::max(written, boxed ? bottom + 1 : 0u);
    for (uint32_t layer = 0; layer < layers_; ++layer)
        for (uint32_t y = 0; y < end; ++y) {
            uint32_t a = 0, b = width_;  // the reached columns a..b-1
            if (y >= written) {
                if (!boxed || y < top) continue;
                a = left;
                b = right + 1;
            }
            uint16_t* line = pixels_ + (size_t(layer) * lines_ + y) * width_;
            if (!keep || y < y0 || y > y1) {
                std::memset(line + a, 0, size_t(b - a) * sizeof(uint16_t));
                continue;
            }
            // Zeroes the reached columns left and then right of the kept box. With columns 0..99
            // reached and 20..49 kept, these are 0..19 and 50..99. The min and max keep both spans
            // within the reached columns when these end before the box or start after it.
            if (a < x0) std::memset(line + a, 0, size_t(std::min(b, x0) - a) * sizeof(uint16_t));
            const uint32_t after = std::max(a, x1 + 1);
            if (after < b) std::memset(line + after, 0, size_t(b - after) * sizeof(uint16_t));
        }
    // The box may still hold them until its writer comes.
    if (keep) {
        boxLeft_.store(x0, std::memory_order_relaxed);
        boxTop_.store(y0, std::memory_order_relaxed);
        boxRight_.store(x1, std::memory_order_relaxed);
        boxBottom_.store(y1, std::memory_order_relaxed);
    }
}

// Needs equal dimensions and returns false otherwise, changing nothing. It copies pixels and belt
// positions but not the region, for which CopyAttributes is there. The line bound goes to the full
// count because the copy writes straight to the buffer, past the getters.
bool ImageData::CopyData(const ImageData& source) {
    if (width_ != source.width_ || lines_ != source.lines_ || layers_ != source.layers_)
        return false;
    if (&source == this || !pixels_) return true;
    writtenLines_ = lines_;
    std::memcpy(pixels_, source.pixels_, size_t(width_) * lines_ * layers_ * sizeof(uint16_t));
    std::memcpy(beltPositions_, source.beltPositions_, size_t(lines_) * sizeof(int32_t));
    return true;
}

// Copies the region set in the source, not the one set here, and leaves pixels outside it as they
// were. The default region 1, 1, 0, 0 gives no lines, yet the slot index is still taken over and
// the result is true.
bool ImageData::CopyRegion(const ImageData& source) {
    if (width_ != source.width_ || lines_ != source.lines_ || layers_ != source.layers_)
        return false;
    // A region reaching past the image is cut to it.
    int32_t l0 = std::max(source.firstLine, 0);
    // Compared in 64 bits: an image without lines gives -1 here, where unsigned arithmetic would
    // wrap to a huge last line.
    int32_t l1 = std::min<int64_t>(source.lastLine, int64_t(lines_) - 1);
    int32_t c0 = std::max(source.firstColumn, 0);
    int32_t c1 = std::min<int64_t>(source.lastColumn, int64_t(width_) - 1);
    if (&source != this && pixels_ && l0 <= l1) {
        for (uint32_t layer = 0; layer < layers_; ++layer) {
            const uint16_t* src = source.GetLayer(layer);
            uint16_t* dst = GetLayer(layer);
            // Checked inside the layer loop so that a region with lines but no columns still gets
            // its belt positions copied below.
            if (c0 <= c1)
                for (int32_t line = l0; line <= l1; ++line) {
                    size_t at = size_t(line) * width_ + c0;
                    std::memcpy(dst + at, src + at, size_t(c1 - c0 + 1) * sizeof(uint16_t));
                }
        }
        for (int32_t line = l0; line <= l1; ++line)
            beltPositions_[line] = source.beltPositions_[line];
    }
    slotIndex = source.slotIndex;
    return true;
}

// The images may differ in size: belt positions are copied for the lines both have. Pixels, name
// and slot index stay as they are.
void ImageData::CopyAttributes(const ImageData& source) {
    beltSpeed = source.beltSpeed;
    firstLine = source.firstLine;
    firstColumn = source.firstColumn;
    lastLine = source.lastLine;
    lastColumn = source.lastColumn;
    pixelOffset = source.pixelOffset;
    objectPixelCount = source.objectPixelCount;
    boundaryLines = source.boundaryLines;
    viewIndex = source.viewIndex;
    acquisitionWidth = source.acquisitionWidth;
    if (&source != this && beltPositions_ && source.beltPositions_)
        std::memcpy(beltPositions_, source.beltPositions_,
                    size_t(std::min(lines_, source.lines_)) * sizeof(int32_t));
}

// Cuts the text to 79 characters plus the terminator; null gives an empty name. The move tolerates
// a text that points into name_ itself.
void ImageData::SetName(const wchar_t* text) {
    size_t n = text ? std::wcslen(text) : 0;
    if (n > NameLength - 1) n = NameLength - 1;
    if (n) std::wmemmove(name_, text, n);
    name_[n] = L'\0';
}

void ImageData::SetRegion(int32_t firstCol, int32_t firstLn, int32_t lastCol, int32_t lastLn) {
    firstColumn = firstCol;
    firstLine = firstLn;
    lastColumn = lastCol;
    lastLine = lastLn;
}

void ImageData::GetRegion(int32_t& firstCol, int32_t& firstLn, int32_t& lastCol,
                          int32_t& lastLn) const {
    firstCol = firstColumn;
    firstLn = firstLine;
    lastCol = lastColumn;
    lastLn = lastLine;
}

int32_t ImageData::GetReferenceBeltPosition() const {
    // The unsigned comparison also turns away a negative boundaryLines while lastLine is not
    // negative: -1 becomes 4294967295. A sum past the last line gets its -1 from GetBeltPosition.
    if (uint32_t(boundaryLines) > uint32_t(lastLine)) return -1;
    int64_t line = int64_t(firstLine) + boundaryLines;
    if (line < 0) return -1;
    return GetBeltPosition(uint32_t(line));
}

void ImageData::ShiftBeltPositions(int32_t position) {
    if (!beltPositions_) return;
    // The positions may come 32-bit from a source and the target from a distance setting:
    // the shift is done in 64 bits and held within int32.
    const int64_t delta = int64_t(position) - GetReferenceBeltPosition();
    for (uint32_t i = 0; i < lines_; ++i)
        if (beltPositions_[i] != -1)
            beltPositions_[i] = int32_t(std::clamp<int64_t>(
                    beltPositions_[i] + delta, std::numeric_limits<int32_t>::min(),
                    std::numeric_limits<int32_t>::max()));
}

// Takes over the caller's reference without an AddRef; DropSetupImages gives it back. Two objects
// holding each other would never reach a count of zero, hence the check for this image first.
void ImageData::AddSetupImage(SetupImage* setupImage) {
    if (!setupImage) return;
    // An image must not hold a set-up image that holds the same image.
    if (setupImage->GetReferenceImage() == this) setupImage->SetReferenceImage(nullptr);
    std::lock_guard<plat::CriticalSection> guard(lock_);
    setupImages_.push_back(setupImage);
}

void ImageData::AddDisplayInfo(DisplayInfo* displayInfo) {
    if (!displayInfo) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    displayInfos_.push_back(displayInfo);
}

// Swaps the pointer under the lock but releases the old contour after it, so that a contour's last
// release does not run while the lock is held.
void ImageData::SetBottomContour(BottomContour* contour) {
    BottomContour* old;
    {
        std::lock_guard<plat::CriticalSection> guard(lock_);
        old = bottomContour_;
        bottomContour_ = contour;
    }
    // Also for the same contour: the caller handed over one reference more.
    if (old) old->Release();
}

void ImageData::DropAttachments(bool setupImagesFirst) {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    for (DisplayInfo* d : displayInfos_) d->Release();
    displayInfos_.clear();
    if (setupImagesFirst) DropSetupImages();
    if (bottomContour_) bottomContour_->Release();
    bottomContour_ = nullptr;
    if (!setupImagesFirst) DropSetupImages();
}

// Takes no lock itself: DropAttachments calls it with lock_ held.
void ImageData::DropSetupImages() {
    for (SetupImage* s : setupImages_) s->Release();
    setupImages_.clear();
}

// Runs when the image is let go. Attachments go in either case, but the pixels of an image taken
// to fill stay together with their bounds, for TakeEmptied or ClearOutside to deal with later.
void ImageData::Reset() {
    DropAttachments(true);
    // Nearly every getter clears: the fill is done here, on the thread that lets the image
    // go, rather than on the one that takes it next (the line thread for acquired images).
    // An image that is deleted at this release is not worth it, nor one whose next writer
    // overwrites every pixel.
    if (IsPooled() && !toFill_) ClearPixels();
}

void ImageData::ClearAttachments() { DropAttachments(false); }
