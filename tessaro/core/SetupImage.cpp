/*
 * Holds counted references on images and objects and gives them all back on destruction.
 */
#include "tessaro/core/SetupImage.h"

#include "tessaro/core/ImageData.h"
#include "tessaro/core/ObjectInfo.h"

SetupImage::SetupImage(ImageData* image) : image_(image) {
    if (image_) image_->AddRef();
}

SetupImage::~SetupImage() {
    if (image_) image_->Release();
    for (ObjectInfo* o : entries_) o->Release();
    if (reference_) reference_->Release();
    entries_.clear();
    image_ = nullptr;
}

void SetupImage::SetReferenceImage(ImageData* reference) {
    // Releasing first would be wrong for the same image: it could drop the last reference before
    // AddRef runs.
    if (reference == reference_) return;
    if (reference_) reference_->Release();
    if (reference) reference->AddRef();
    reference_ = reference;
}

void SetupImage::AddEntry(ObjectInfo* object) {
    if (object) entries_.push_back(object);
}
