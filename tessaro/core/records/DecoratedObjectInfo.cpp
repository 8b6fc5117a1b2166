/*
 * Wraps one shared object record with a selection state and a value, holding a counted reference
 * to it and passing measurements through, with 0 as the answer while no object is set.
 */
#include "tessaro/core/records/DecoratedObjectInfo.h"

#include "tessaro/core/records/ObjectInfo.h"

DecoratedObjectInfo::DecoratedObjectInfo(ResourceServer* pool) : RefCntObject(pool) {}

DecoratedObjectInfo::~DecoratedObjectInfo() {
    if (object_) object_->Release();
}

void DecoratedObjectInfo::Clear() {
    selected = 1;
    value = 0.0;
    SetObjectInfo(nullptr);
}

void DecoratedObjectInfo::SetObjectInfo(ObjectInfo* object) {
    // The new reference is taken before the old one is dropped. Setting the same object again
    // could otherwise release its last reference and leave a dead pointer.
    if (object) object->AddRef();
    if (object_) object_->Release();
    object_ = object;
}

void DecoratedObjectInfo::Reset() { SetObjectInfo(nullptr); }

double DecoratedObjectInfo::GetMeanGrey() const { return object_ ? object_->GetMeanGrey() : 0.0; }
double DecoratedObjectInfo::GetMeanGreyHigh() const {
    return object_ ? object_->GetMeanGreyHigh() : 0.0;
}
double DecoratedObjectInfo::GetGreyStdDev() const {
    return object_ ? object_->GetGreyStdDev() : 0.0;
}
int32_t DecoratedObjectInfo::GetWidth() const { return object_ ? object_->GetWidth() : 0; }
int32_t DecoratedObjectInfo::GetHeight() const { return object_ ? object_->GetHeight() : 0; }
double DecoratedObjectInfo::GetPorosity() const { return object_ ? object_->GetPorosity() : 0.0; }
