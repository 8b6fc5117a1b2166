/*
 * Keeps the images that pass through the stage in two rings of counted references, one for all
 * images and one for rejects, and hands them out to GUI calls. DoProcess fills the rings and
 * counters, then stamps the running totals into the image, where a later stage can print them.
 * Ring slots, write indices and fill levels change only under lock_; the counters, the manual flag
 * and the queue size are atomics and can be read without it. GetImage calls another method that
 * takes lock_ again, so the lock has to be re-entrant.
 */
#include "tessaro/stages/GuiProcessor.h"

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/DisplayInfo.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/records/TessaroResourceServer.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/PipeHost.h"

// A negative operator count becomes 0. operatorRejects_ then stays null, and the range checks
// against operatorCount_ in the other methods keep it from being dereferenced.
GuiProcessor::GuiProcessor(const std::wstring& folder, const std::wstring& settingsFileName,
                           PipeCoreIfc* core, Pipe* pipe, int32_t operatorCount)
    : Processor(folder, core), operatorCount_(operatorCount > 0 ? operatorCount : 0), pipe_(pipe) {
    name_ = L"GuiProcessor";
    settingsPath_ = folder_ + settingsFileName;
    iniFile_ = GetIniManager()->OpenFile(settingsPath_, this);
    if (operatorCount_ > 0) {
        operatorRejects_ = std::make_unique<std::atomic<int32_t>[]>(size_t(operatorCount_));
        for (int32_t i = 0; i < operatorCount_; ++i) operatorRejects_[i] = 0;
    }
    ReadSettings();
}

GuiProcessor::~GuiProcessor() {
    {
        // Walks all MaxQueueSize slots rather than queueSize_, so the result does not depend on
        // the size last configured.
        plat::CriticalSectionLock lock(lock_);
        for (int32_t i = 0; i < MaxQueueSize; ++i) {
            if (images_[i]) images_[i]->Release();
            if (rejects_[i]) rejects_[i]->Release();
            images_[i] = rejects_[i] = nullptr;
        }
    }
    if (iniFile_) GetIniManager()->ReleaseFile(settingsPath_, this);
    iniFile_ = nullptr;
}

void GuiProcessor::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

// Runs from the constructor and again on each change of the settings file. The size is forced into
// 1 to MaxQueueSize, because the rings are fixed arrays and index arithmetic elsewhere relies on
// at least one slot.
void GuiProcessor::ReadSettings() {
    plat::CriticalSectionLock lock(lock_);
    const int32_t old = queueSize_.load();
    int32_t size = iniFile_ ? iniFile_->ReadInt(L"GuiProcessor", L"QueueSize", DefaultQueueSize)
                            : DefaultQueueSize;
    if (size < 1) size = 1;
    if (size > MaxQueueSize) size = MaxQueueSize;
    // Shrinking drops the images in the slots that fall away, by slot number and not by age: from
    // 10 to 6, slots 6 to 9 are released. Indices and fill levels are then pulled back into the
    // new range. Growing needs no such work, as the added slots are already null.
    if (size < old) {
        for (int32_t i = size; i < old; ++i) {
            if (images_[i]) images_[i]->Release();
            if (rejects_[i]) rejects_[i]->Release();
            images_[i] = rejects_[i] = nullptr;
        }
        if (imageIndex_ >= size) imageIndex_ = 0;
        if (rejectIndex_ >= size) rejectIndex_ = 0;
        if (imageFill_ > size) imageFill_ = size;
        if (rejectFill_ > size) rejectFill_ = size;
    }
    queueSize_ = size;
}

// ---- the image path -------------------------------------------------------------------

void GuiProcessor::Store(ImageInfo** ring, int32_t& index, int32_t& fill, ImageInfo* image) {
    // Expects lock_ to be held. The index names the slot to write next, so once the ring is full
    // that slot holds the oldest image, whose reference is given up here. The fill level stops at
    // the queue size.
    if (ring[index]) ring[index]->Release();
    image->AddRef();
    ring[index] = image;
    if (++index >= queueSize_.load()) index = 0;
    if (fill < queueSize_.load()) ++fill;
}

// Counts marks, not images: two marks of operator 3 in one image add 2 to its counter. Marks with
// an index outside the operator range are ignored.
void GuiProcessor::CountOperatorRejects(ImageInfo* image) {
    for (int view = 0; view < ImageInfo::ViewSlots; ++view) {
        ImageData* data = image->GetImage(view);
        if (!data) continue;
        for (DisplayInfo* mark : data->GetDisplayInfos()) {
            if (mark && mark->operatorIndex >= 0 && mark->operatorIndex < operatorCount_)
                ++operatorRejects_[mark->operatorIndex];
        }
    }
}

void GuiProcessor::DoProcess(ImageInfo* image) {
    if (!image) return;
    plat::CriticalSectionLock lock(lock_);
    // Test images enter the rings like others but leave the image and reject counts alone, and
    // they are stamped with 0 for both totals below.
    const bool counted = !image->testImage;
    Store(images_, imageIndex_, imageFill_, image);
    if (counted) ++imageCount_;
    if (image->rejected && !image->reprocessedCopy) {
        if (!image->noReject && !image->boneInProduct) {
            // In manual mode a full queue refuses the new reject, since overwriting would lose one
            // the operator has not confirmed. The reject is still counted. Outside manual mode
            // Store simply replaces the oldest.
            if (manualMode_.load() && rejectFill_ == queueSize_.load()) {
                TraceText("ERROR: GuiProcessor: RejectQueue overflow!");
                RaiseEvent(EVENT_REJECT_QUEUE_OVERFLOW);
            } else {
                Store(rejects_, rejectIndex_, rejectFill_, image);
            }
            if (counted) ++rejectCount_;
        }
        // Also reached for images with noReject or boneInProduct set, which are neither queued nor
        // counted as rejects. Only reprocessed copies are left out, so their marks do not count
        // twice.
        CountOperatorRejects(image);
    }
    image->productCount = counted ? imageCount_.load() : 0;
    image->rejectCount = counted ? rejectCount_.load() : 0;
}

void GuiProcessor::Reset() {
    ResetImageCount();
    ResetRejectCounts();
}

// ---- what the GUI reads ---------------------------------------------------------------

int32_t GuiProcessor::GetQueueSize() { return queueSize_.load(); }

int32_t GuiProcessor::GetImageFill() {
    plat::CriticalSectionLock lock(lock_);
    return imageFill_;
}

int32_t GuiProcessor::GetLatestImageIndex() {
    plat::CriticalSectionLock lock(lock_);
    // The write index is one past the newest image. With a size of 10 and index 0 the newest is in
    // slot 9; while the ring is still empty that slot is null, so GetImage(-1) gives null.
    const int32_t index = imageIndex_ - 1;
    return index < 0 ? queueSize_.load() - 1 : index;
}

// The returned image carries an added reference that the caller must release. It is taken under
// the lock, so the lane thread cannot replace the slot in between. An index of -1 means the newest
// image.
ImageInfo* GuiProcessor::GetImage(int32_t index) {
    plat::CriticalSectionLock lock(lock_);
    if (index == -1) index = GetLatestImageIndex();
    if (index < 0 || index >= queueSize_.load()) return nullptr;
    ImageInfo* image = images_[index];
    if (image) image->AddRef();
    return image;
}

int32_t GuiProcessor::GetImageCount() { return imageCount_.load(); }
int32_t GuiProcessor::GetRejectCount() { return rejectCount_.load(); }
void GuiProcessor::ResetImageCount() { imageCount_ = 0; }

void GuiProcessor::ResetRejectCounts() {
    rejectCount_ = 0;
    for (int32_t i = 0; i < operatorCount_; ++i) operatorRejects_[i] = 0;
}

int32_t GuiProcessor::GetOperatorCount() { return operatorCount_; }

int32_t GuiProcessor::GetOperatorRejects(int32_t index) {
    if (index < 0 || index >= operatorCount_) return -1;
    return operatorRejects_[index].load();
}

int32_t GuiProcessor::LatestRejectIndexLocked() const {
    const int32_t size = queueSize_.load();
    // In manual mode the "latest" reject is the oldest unconfirmed one, which lies rejectFill_
    // slots behind the write index. With size 10, write index 2 and fill 5 this is 2 - 5 = -3,
    // wrapped to slot 7.
    if (manualMode_.load()) {
        const int32_t oldest = rejectIndex_ - rejectFill_;
        return oldest < 0 ? oldest + size : oldest;
    }
    const int32_t index = rejectIndex_ - 1;
    return index < 0 ? size - 1 : index;
}

int32_t GuiProcessor::GetLatestRejectIndex() {
    plat::CriticalSectionLock lock(lock_);
    return LatestRejectIndexLocked();
}

int32_t GuiProcessor::GetRejectFill() {
    plat::CriticalSectionLock lock(lock_);
    return rejectFill_;
}

ImageInfo* GuiProcessor::GetRejectImage(int32_t index) {
    plat::CriticalSectionLock lock(lock_);
    const int32_t size = queueSize_.load();
    if (index < -1 || index >= size) return nullptr;
    const int32_t latest = LatestRejectIndexLocked();
    if (index == -1) {
        index = latest;
    } else if (manualMode_.load()) {
        // Mirrored about the oldest kept image: counting down from it walks to newer ones.
        index = 2 * latest - index;
        if (index < 0)
            index += size;
        else if (index >= size)
            index -= size;
    }
    ImageInfo* image = rejects_[index];
    if (image) image->AddRef();
    return image;
}

void GuiProcessor::SetManualMode(bool manual) { manualMode_ = manual; }

void GuiProcessor::ConfirmOldestReject() {
    // Under the lock: the lane thread may be storing a reject into the same queue.
    plat::CriticalSectionLock lock(lock_);
    if (!manualMode_.load() || rejectFill_ <= 0) return;
    // Lowering the fill level while the write index stays put makes the next slot the oldest, and
    // gives DoProcess room for another reject.
    const int32_t oldest = LatestRejectIndexLocked();
    if (rejects_[oldest]) rejects_[oldest]->Release();
    rejects_[oldest] = nullptr;
    --rejectFill_;
}

// ---- back into the pipe ---------------------------------------------------------------

void GuiProcessor::ReprocessImage(ImageInfo* image) {
    if (!image) return;
    TessaroResourceServer* pools = core_ ? core_->GetResourceServer() : nullptr;
    ImageData* first = image->GetImage(0);
    ImageInfo* copy = nullptr;
    if (pools && first) {
        int32_t views = 0;
        for (int v = 0; v < ImageInfo::ViewSlots; ++v)
            if (image->GetImage(v)) ++views;
        // The pool's standard images serve only when view count, width, layers and lines all
        // match; otherwise an object is requested with the dimensions of view 0.
        const bool standard = views == pools->GetImagesPerObject() &&
                              int(first->GetWidth()) == pools->GetImageWidth() &&
                              int(first->GetLayers()) == pools->GetImageLayers() &&
                              int(first->GetLines()) == pools->GetImageLines();
        copy = standard ? pools->GetImageInfo(true)
                        : pools->GetImageInfoWithImages(views, int(first->GetWidth()),
                                                        int(first->GetLines()),
                                                        int(first->GetLayers()), true);
    }
    // Also reached without a resource server or when the image has no view 0, not just when the
    // pool has nothing to give.
    if (!copy) {
        TraceText("ERROR: GuiProcessor: Out of memory! (ImageInfos).");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return;
    }
    // These flags must be set before the copy enters the pipe: DoProcess reads them to keep it out
    // of the counters and the reject queue.
    copy->testImage = true;
    copy->noReject = true;
    copy->reprocessedCopy = true;
    copy->runningNumber = image->runningNumber;
    copy->barcode = image->barcode;
    copy->imageName = image->imageName;
    for (int v = 0; v < ImageInfo::ViewSlots; ++v) {
        ImageData* source = image->GetImage(v);
        ImageData* target = copy->GetImage(v);
        if (!source || !target) continue;
        target->CopyAttributes(*source);
        target->CopyRegion(*source);
    }
    if (pipe_) pipe_->Enter(copy);
    // Gives back the reference obtained from the pool; from here on the copy must not be touched.
    copy->Release();
}

// Unlike ReprocessImage this changes and enters the caller's own image, with no copy made. The
// caller's reference is not released here.
void GuiProcessor::EnterImage(ImageInfo* image) {
    if (!image) return;
    image->testImage = true;
    image->noReject = true;
    image->runningNumber = -1;
    if (pipe_) pipe_->Enter(image);
}

void GuiProcessor::ReprocessLatest() {
    ImageInfo* latest = GetImage(-1);
    if (!latest) return;
    ReprocessImage(latest);
    latest->Release();
}
