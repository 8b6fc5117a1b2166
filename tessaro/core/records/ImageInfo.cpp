/*
 * Gathers what belongs to one object: its images in groups of four slots, the result, reject,
 * container and statistic records, the reject reasons and the pulse lists. Pointers added here
 * carry a reference that the record gives back in Reset or, for the sets, also in ClearResults.
 * Clear resets the plain values for the next use and only forgets the image pointers, so held
 * images must have been released by Reset before it. lock_ guards the lists and slots, while the
 * pulse methods take no lock.
 */
#include "tessaro/core/records/ImageInfo.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/text/Text.h"
#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/InfoContainer.h"
#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/core/records/StatisticInfo.h"

ImageInfo::ImageInfo(ResourceServer* pool) : RefCntObject(pool) {
    // Room for the usual texts and sets up front, so that filling a record does not allocate.
    barcode.reserve(256);
    imageText.reserve(64);
    imageName.reserve(260);
    validationName.reserve(64);
    productName.reserve(64);
    resultInfos_.reserve(16);
    rejectInfos_.reserve(16);
    infoContainers_.reserve(4);
    statisticInfos_.reserve(16);
    rejectReasons_.reserve(16);
}

// Inside a destructor the call runs this class's own Reset. Running it after an earlier Reset is
// harmless, as the slots are null and the sets empty by then.
ImageInfo::~ImageInfo() { Reset(); }

// Takes over the caller's reference, unlike SetGroupImage, which adds its own. The cast turns a
// negative index into a large one, so one comparison covers both ends. A null image empties the
// slot without releasing what it held.
void ImageInfo::SetImage(int i, ImageData* image) {
    if (unsigned(i) >= 4) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    views_[i] = image;
    if (image) image->slotIndex = i;
}

void ImageInfo::SetGroupImage(int group, unsigned i, ImageData* image) {
    if (i >= 4 || !image) return;
    ImageData* old;
    // Counted before the swap: when the slot already holds this image, releasing the old pointer
    // first could delete it. The old reference is given back only after the lock is left.
    image->AddRef();
    {
        std::lock_guard<plat::CriticalSection> guard(lock_);
        // Groups lie one after another, four slots each: group 1, slot 2 is entry 6.
        old = views_[group * 4 + i];
        views_[group * 4 + i] = image;
    }
    if (old) old->Release();
}

void ImageInfo::AddResultInfo(ResultInfo* info) {
    if (!info) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    resultInfos_.push_back(info);
}

void ImageInfo::AddRejectInfo(RejectInfo* info) {
    if (!info) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    rejectInfos_.push_back(info);
}

void ImageInfo::AddInfoContainer(InfoContainer* container) {
    if (!container) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    infoContainers_.push_back(container);
}

void ImageInfo::AddStatisticInfo(StatisticInfo* info) {
    if (!info) return;
    std::lock_guard<plat::CriticalSection> guard(lock_);
    statisticInfos_.push_back(info);
}

// The first reject bank container in order of adding decides; -1 means there is none.
// GetContainerText picks the same one, so number and text belong together.
int32_t ImageInfo::FindContainerOfKind3() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    for (InfoContainer* c : infoContainers_)
        if (c->kind == InfoContainer::KindRejectBank) return c->payload.rejectBank.bank;
    return -1;
}

std::wstring ImageInfo::GetContainerText() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    for (InfoContainer* c : infoContainers_)
        if (c->kind == InfoContainer::KindRejectBank) {
            // The name may fill all 256 units without a terminator, so the length is counted with
            // that limit.
            const char16_t* name = c->payload.rejectBank.name;
            size_t n = 0;
            while (n < 256 && name[n]) ++n;
            return plat::Utf16ToWide(std::u16string_view(name, n));
        }
    return std::wstring();
}

// Keeps the list sorted by reason id with one entry per id, which the binary search relies on. A
// known id gets its counts replaced; with 2, 5 and 9 in the list, 7 goes in before 9.
void ImageInfo::SetRejectReason(int32_t reasonId, int32_t missingObjects, int32_t objectCount) {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    auto at = std::lower_bound(rejectReasons_.begin(), rejectReasons_.end(), reasonId,
                               [](const RejectReason& r, int32_t id) { return r.reasonId < id; });
    if (at != rejectReasons_.end() && at->reasonId == reasonId)
        *at = RejectReason{reasonId, missingObjects, objectCount};
    else
        rejectReasons_.insert(at, RejectReason{reasonId, missingObjects, objectCount});
}

// The first entry for an id wins: a second call with it changes nothing and returns false, where
// SetRejectReason would overwrite.
bool ImageInfo::AddRejectReason(int32_t reasonId, int32_t missingObjects, int32_t objectCount) {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    auto at = std::lower_bound(rejectReasons_.begin(), rejectReasons_.end(), reasonId,
                               [](const RejectReason& r, int32_t id) { return r.reasonId < id; });
    if (at != rejectReasons_.end() && at->reasonId == reasonId) return false;
    rejectReasons_.insert(at, RejectReason{reasonId, missingObjects, objectCount});
    return true;
}

// An entry of 0 is a free place. Pulses of 20 and 35 give 20, 35, 0, 0, and a fifth pulse is
// dropped once all four places are taken.
void ImageInfo::AddPulse(int32_t (&list)[4], bool& inUse, int32_t ms) {
    if (!inUse) {
        std::fill_n(list, 4, 0);
        inUse = true;
    }
    for (int32_t& entry : list)
        if (entry == 0) {
            entry = ms;
            return;
        }
}

std::array<int32_t, 4> ImageInfo::TakePulses(int32_t (&list)[4], bool& inUse) {
    // Only the flag is lowered. The entries keep their values until the next AddPulse sees the
    // flag and zeroes them before it stores its own.
    inUse = false;
    return {list[0], list[1], list[2], list[3]};
}

void ImageInfo::AddPositivePulse(int32_t ms) { AddPulse(positivePulses, positivePulsesInUse, ms); }
void ImageInfo::AddNegativePulse(int32_t ms) { AddPulse(negativePulses, negativePulsesInUse, ms); }
std::array<int32_t, 4> ImageInfo::TakePositivePulses() {
    return TakePulses(positivePulses, positivePulsesInUse);
}
std::array<int32_t, 4> ImageInfo::TakeNegativePulses() {
    return TakePulses(negativePulses, negativePulsesInUse);
}

// Expects lock_ to be held by the caller. Each list is emptied right after its releases, so no
// reference is given back twice.
void ImageInfo::ReleaseSets() {
    for (RejectInfo* r : rejectInfos_) r->Release();
    rejectInfos_.clear();
    for (ResultInfo* r : resultInfos_) r->Release();
    resultInfos_.clear();
    for (InfoContainer* c : infoContainers_) c->Release();
    infoContainers_.clear();
    for (StatisticInfo* s : statisticInfos_) s->Release();
    statisticInfos_.clear();
}

// Gives back every image of every group and all sets. The reject reasons and plain values stay
// until Clear.
void ImageInfo::Reset() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    for (ImageData*& image : views_) {
        if (image) image->Release();
        image = nullptr;  // never leave a pointer to an image we no longer hold
    }
    ReleaseSets();
}

// Keeps the images and strips the results, as for processing the same object again. Only the slots
// of group 0 lose their attachments. Each image takes its own lock while this one is held, so the
// order is record first, then image.
void ImageInfo::ClearResults() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    for (int i = 0; i < ViewSlots; ++i)
        if (views_[i]) views_[i]->ClearAttachments();
    ReleaseSets();
}

void ImageInfo::Clear() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    runningNumber = productCount = rejectCount = 0;
    rejected = false;
    barcode.clear();
    imageText.clear();
    imageName.clear();
    viewCount = 0;
    containerReject = noReject = testImage = validation = manualWeightCheck = pipeReject = false;
    reprocessedCopy = boneInProduct = barcodePreset = batchEnd = notInspected = false;
    chemicalLean = weight = fat = water = protein = 0.0;
    laneMeanChemicalLean = laneMeanFat = laneWeightSum = laneMeanWater = laneMeanProtein = 0.0;
    std::fill_n(positivePulses, 4, 0);
    std::fill_n(negativePulses, 4, 0);
    positivePulsesInUse = negativePulsesInUse = false;
    // No release happens here: a pointer still held at this point would lose its reference. The
    // result, reject, container and statistic sets are not touched either; Reset has emptied them.
    std::fill_n(views_, Groups * ViewSlots, nullptr);
    rejectReasons_.clear();
    std::memset(setupName, 0, sizeof setupName);
}
