#include "tessaro/core/records/ImageInfoFIFO.h"

#include <cstring>
#include <mutex>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/BarcodeReader.h"

namespace {

constexpr size_t kBarcodeChars = 255;

// A view of two lines with the region, columns and belt positions of the reference lines
// of the view: all the reject stage reads of a product that nobody inspected. None when
// memory is exhausted.
ImageData* StandIn(const ImageData& view) {
    ImageData* stub = nullptr;
    try {
        stub = new ImageData(nullptr, view.GetWidth(), 2, view.GetLayers());
    } catch (const std::bad_alloc&) { return nullptr; }
    if (!stub->GetLayer(0)) {
        delete stub;
        return nullptr;
    }
    stub->AddRef();
    stub->Clear();
    stub->CopyAttributes(view);
    stub->SetName(view.GetName());
    int32_t first = -1, last = -1;
    if (view.lastLine >= view.boundaryLines) {
        first = view.GetBeltPosition(uint32_t(view.firstLine + view.boundaryLines));
        last = view.GetBeltPosition(uint32_t(view.lastLine - view.boundaryLines));
    }
    stub->firstLine = 0;
    stub->lastLine = 1;
    stub->boundaryLines = 0;
    stub->GetBeltPositions()[0] = first;
    stub->GetBeltPositions()[1] = last;
    return stub;
}

}  // namespace

ImageInfoFIFO::ImageInfoFIFO() : ring_(32, nullptr) {
    dataEvent_.Reset();
    resetEvent_.Reset();
}

ImageInfoFIFO::~ImageInfoFIFO() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    if (count_ > 0) {
        TraceFormat("WARNING: Destroying non empty ImageInfoFifo! (size=%d)", int(count_));
        while (count_ > 0) {
            ImageInfo* image = ring_[head_];
            head_ = (head_ + 1) & mask_;
            --count_;
            image->Release();
        }
    }
    TraceFormat("NOTE: Max ImageInfoFIFO size: %d", maxSize_);
    if (notInspected_ > 0)
        TraceFormat("NOTE: ImageInfoFIFO: %I64d images rejected without inspection (queue full).",
                    notInspected_);
}

// The barcode reader's text for the image; out of the put's common path, which then needs
// no room for the texts.
void ImageInfoFIFO::ApplyBarcode(ImageInfo* image) {
    // Room for 255 characters of any width in UTF-8; the fixed text is shorter.
    char text[4 * kBarcodeChars + 1] = {};
    const char* barcode = nullptr;
    if (barcodeReader_->fixedBarcodeOn) {
        static_assert(sizeof barcodeReader_->fixedBarcode <= sizeof text);
        std::memcpy(text, barcodeReader_->fixedBarcode, sizeof barcodeReader_->fixedBarcode);
        text[sizeof barcodeReader_->fixedBarcode - 1] = '\0';
        barcode = text;
    } else if (barcodeReader_->GetBarcode(text, sizeof text)) {
        text[sizeof text - 1] = '\0';
        barcode = text;
    }
    if (barcode) {
        wchar_t wide[kBarcodeChars + 1];
        size_t n = plat::Utf8ToWide(barcode, std::strlen(barcode), wide, kBarcodeChars + 1);
        image->barcode.assign(wide, n);
    } else {
        image->barcode.clear();
    }
}

// Longer than ever before: the ring doubles, oldest first.
void ImageInfoFIFO::Grow() {
    std::vector<ImageInfo*> grown(ring_.size() * 2, nullptr);
    for (size_t i = 0; i < count_; ++i) grown[i] = ring_[(head_ + i) & mask_];
    ring_.swap(grown);
    mask_ = ring_.size() - 1;
    head_ = 0;
}

// Under the lock. The pixels go back to their pool at once; a view that gets no stand-in
// keeps its pixels, the image is rejected all the same.
void ImageInfoFIFO::MarkNotInspected(ImageInfo* image) {
    for (int i = 0; i < ImageInfo::ViewSlots; ++i) {
        ImageData* view = image->GetImage(i);
        if (!view) continue;
        if (ImageData* stub = StandIn(*view)) {
            image->SetImage(i, stub);
            view->Release();
        }
    }
    image->notInspected = true;
    ++notInspected_;
    if (!overloaded_) {
        overloaded_ = true;
        TraceFormat("WARNING: ImageInfoFIFO: Queue full (%d images)! Images are rejected "
                    "without inspection.",
                    limit_);
        RaiseEvent(EVENT_PROCESSING_INSTRUCTION_NOT_STARTED);
    }
}

void ImageInfoFIFO::Put(ImageInfo* image) {
    if (!image) return;
    image->AddRef();
    std::lock_guard<plat::CriticalSection> guard(lock_);
    image->runningNumber = nextNumber_++;
    if (barcodeReader_)
        ApplyBarcode(image);
    else if (!image->barcodePreset)
        image->barcode.clear();
    if (inspectable_ >= size_t(limit_))
        MarkNotInspected(image);
    else
        ++inspectable_;
    if (count_ > mask_) Grow();
    ring_[(head_ + count_) & mask_] = image;
    ++count_;
    if (int32_t(count_) > maxSize_) maxSize_ = int32_t(count_);
    dataSignalled_.store(true, std::memory_order_release);
    if (sleeping_) dataEvent_.Set();
}

// Sleeps until the reset or the data flag is set (entered and left with the lock held).
void ImageInfoFIFO::WaitForSignal(std::unique_lock<plat::CriticalSection>& guard) {
    while (!resetSignalled_.load(std::memory_order_acquire) &&
           !dataSignalled_.load(std::memory_order_acquire)) {
        sleeping_ = true;
        guard.unlock();
        plat::Waitable* events[2] = {resetEvent_.Handle(), dataEvent_.Handle()};
        plat::WaitForMultiple(events, 2, plat::INFINITE_WAIT);
        guard.lock();
        sleeping_ = false;
        // A signal that comes after this finds its flag set, or sets the event again.
        resetEvent_.Reset();
        dataEvent_.Reset();
    }
}

int ImageInfoFIFO::Get(ImageInfo*& out) {
    out = nullptr;
    std::unique_lock<plat::CriticalSection> guard(lock_);
    waiting_.store(true, std::memory_order_relaxed);
    // Reset first; anything else counts as data.
    const bool reset = resetSignalled_.load(std::memory_order_acquire);
    if (!reset && !dataSignalled_.load(std::memory_order_acquire)) WaitForSignal(guard);
    waiting_.store(false, std::memory_order_relaxed);
    if (reset || resetSignalled_.load(std::memory_order_acquire)) {
        resetSignalled_.store(false, std::memory_order_relaxed);
        return ResetRequested;
    }
    if (count_ == 0) {
        dataSignalled_.store(false, std::memory_order_relaxed);
        return QueueEmpty;
    }
    out = ring_[head_];
    head_ = (head_ + 1) & mask_;
    if (!out->notInspected) --inspectable_;
    // Cleared only under the lock and only when empty: a Put in between cannot be lost.
    if (--count_ == 0) {
        dataSignalled_.store(false, std::memory_order_relaxed);
        if (overloaded_) {
            overloaded_ = false;
            TraceFormat("NOTE: ImageInfoFIFO: Queue drained; %I64d images rejected without "
                        "inspection so far.",
                        notInspected_);
        }
    }
    return ImageTaken;
}

void ImageInfoFIFO::SignalData() {
    dataSignalled_ = true;
    dataEvent_.Set();
}

void ImageInfoFIFO::SignalReset() {
    resetSignalled_ = true;
    resetEvent_.Set();
}

void ImageInfoFIFO::ResetDataIfEmpty() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    if (count_ == 0) {
        dataSignalled_ = false;
        dataEvent_.Reset();
    }
}

bool ImageInfoFIFO::IsIdle() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return waiting_ && count_ == 0;
}

void ImageInfoFIFO::OnAcquisitionEvent(int type) {
    if (type != 1 && type != 2) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    if (barcodeReader_) barcodeReader_->OnAcquisitionEvent(type);
}

void ImageInfoFIFO::SetBarcodeReader(BarcodeReader* reader) {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    barcodeReader_ = reader;
}

BarcodeReader* ImageInfoFIFO::GetBarcodeReader() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return barcodeReader_;
}

int ImageInfoFIFO::Size() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return int(count_);
}

void ImageInfoFIFO::SetLimit(int limit) {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    limit_ = limit < 1 ? 1 : limit;
}

int ImageInfoFIFO::GetLimit() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return limit_;
}

int64_t ImageInfoFIFO::GetNotInspectedCount() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return notInspected_;
}

int ImageInfoFIFO::GetMaxSize() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return maxSize_;
}
