#include "tessaro/core/records/RefCntObject.h"

#include <mutex>

#include "Base/Trace.h"
#include "tessaro/core/records/ResourceServer.h"

RefCntObject::RefCntObject(ResourceServer* pool) : pool_(pool) {}

RefCntObject::~RefCntObject() {
    if (refCount_ != 0)
        TraceFormat("Destroying RefCntObject: %p   RefCount: %d", static_cast<void*>(this),
                    refCount_);
}

void RefCntObject::AddRef() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    ++refCount_;
}

int32_t RefCntObject::GetRefCount() {
    std::lock_guard<plat::CriticalSection> guard(lock_);
    return refCount_;
}

void RefCntObject::DetachFromPool() { pool_.store(nullptr, std::memory_order_release); }

void RefCntObject::Release() {
    bool destroy = false;
    {
        std::lock_guard<plat::CriticalSection> guard(lock_);
        if (refCount_ <= 0) {
            // Resetting and returning it again would let two getters own the record.
            TraceFormat("ERROR: Release RefCntObject: %p with RefCount: %d\n",
                        static_cast<void*>(this), refCount_);
            return;
        }
        if (--refCount_ > 0) return;
        Reset();
        ResourceServer* pool = pool_.load(std::memory_order_acquire);
        // The pool refuses a record it detached in the meantime; then it is ours to delete.
        if (!pool || !pool->Return(this)) destroy = true;
    }
    if (destroy) delete this;
}
