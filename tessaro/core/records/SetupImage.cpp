/*
 * Ties a set-up image to the images and objects it uses: each pointer it stores stands for one
 * reference, and Reset gives them back, also when called from the destructor. Pool records are
 * made empty and get their image only when handed out.
 */
#include "tessaro/core/records/SetupImage.h"

#include <new>

#include "tessaro/core/records/ImageData.h"
#include "tessaro/core/records/ObjectInfo.h"

SetupImage::SetupImage(ImageData* image) : image_(image) {
    if (image_) image_->AddRef();
    AddRef();
}

SetupImage::SetupImage(ResourceServer* pool) : RefCntObject(pool) {}

SetupImage::~SetupImage() { Reset(); }

void SetupImage::Reset() {
    if (image_) image_->Release();
    image_ = nullptr;
    ReleaseEach(entries_);
    entries_.clear();
    if (reference_) reference_->Release();
    reference_ = nullptr;
    name.clear();
    text.clear();
    operatorIndex = -1;
    value = 0;
}

void SetupImage::SetReferenceImage(ImageData* reference) {
    // Setting the same image again must stop here, because Release could drop its last reference
    // before AddRef.
    if (reference == reference_) return;
    if (reference_) reference_->Release();
    if (reference) reference->AddRef();
    reference_ = reference;
}

void SetupImage::AddEntry(ObjectInfo* object) {
    if (object) entries_.push_back(object);
}

SetupImageResourceServer::~SetupImageResourceServer() { DeleteObjects(GetObjectCount()); }

SetupImage* SetupImageResourceServer::GetSetupImage(ImageData* image) {
    if (!image) return nullptr;
    RefCntObject* r;
    // A new record joins the pool first and is then taken from the free list, so new and recycled
    // records leave the same way.
    while (!(r = TakeFromFreeList())) {
        SetupImage* fresh = new (std::nothrow) SetupImage(this);
        if (!fresh) return nullptr;
        if (!AddObject(fresh)) {
            delete fresh;
            return nullptr;
        }
    }
    auto* setup = static_cast<SetupImage*>(r);
    image->AddRef();
    setup->image_ = image;
    return setup;
}
