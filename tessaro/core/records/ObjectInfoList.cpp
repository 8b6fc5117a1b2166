/*
 * Keeps object pointers and gives back one reference per entry in Reset, which the destructor runs
 * too.
 */
#include "tessaro/core/records/ObjectInfoList.h"

#include "tessaro/core/records/ObjectInfo.h"

ObjectInfoList::ObjectInfoList(ResourceServer* pool) : RefCntObject(pool) { entries_.reserve(64); }

ObjectInfoList::~ObjectInfoList() { Reset(); }

void ObjectInfoList::Add(ObjectInfo* object) {
    if (object) entries_.push_back(object);
}

void ObjectInfoList::AddAll(const ObjectInfoList& other) {
    // By index: the other list may be this one.
    size_t n = other.entries_.size();
    // With n fixed beforehand, a list of 3 added to itself ends at 6 instead of chasing its own
    // growth.
    for (size_t i = 0; i < n; ++i) {
        ObjectInfo* o = other.entries_[i];
        o->AddRef();
        entries_.push_back(o);
    }
}

void ObjectInfoList::Reset() {
    ReleaseEach(entries_);
    entries_.clear();
    viewIndex = 0;
}
