#include "tessaro/core/records/ResourceServer.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "Base/Trace.h"
#include "tessaro/core/records/RefCntObject.h"

void TraceGrowth(plat::CheckedFormat<char, int> format, int count) { TraceFormat(format, count); }

void TraceShrink(plat::CheckedFormat<char, int, int> format, int freed, int wanted) {
    TraceFormat(format, freed, wanted);
}

ResourceServer::ResourceServer() = default;

ResourceServer::~ResourceServer() {
    RefCntObject* doomed = nullptr;
    {
        std::lock_guard<plat::CriticalSection> guard(poolLock_);
        if (freeCount_ > 0)
            TraceFormat("WARNING: Destroying ResourceServer with nonempty FreeList!");
        if (objectCount_ - freeCount_ > 0)
            TraceFormat("WARNING: Destroying ResourceServer with %d objects in use!",
                        objectCount_ - freeCount_);
        while (allHead_) {
            RefCntObject* r = allHead_;
            UnlinkAll(r);
            if (r->inFreeList_) {
                r->doomedNext_ = doomed;
                doomed = r;
            } else {
                // Still held by someone: leave it to its holders, it deletes itself.
                r->DetachFromPool();
            }
        }
        freeStart_ = 0;
        objectCount_ = freeCount_ = minFree_ = 0;
    }
    while (doomed) {
        RefCntObject* r = doomed;
        doomed = r->doomedNext_;
        { std::lock_guard<plat::CriticalSection> wait(r->lock_); }
        delete r;
    }
}

void ResourceServer::UnlinkAll(RefCntObject* record) {
    if (record->allPrev_)
        record->allPrev_->allNext_ = record->allNext_;
    else
        allHead_ = record->allNext_;
    if (record->allNext_) record->allNext_->allPrev_ = record->allPrev_;
    record->allPrev_ = record->allNext_ = nullptr;
}

bool ResourceServer::Return(RefCntObject* record) {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    if (record->pool_.load(std::memory_order_relaxed) != this) return false;
    if (record->inFreeList_) return true;  // never listed twice
    PushFree(record, record->KeptContents());
    return true;
}

void ResourceServer::PushFree(RefCntObject* record, bool back) {
    record->inFreeList_ = true;
    const int32_t slots = static_cast<int32_t>(freeRing_.size());
    if (back) {
        int32_t at = freeStart_ + freeCount_;
        freeRing_[at >= slots ? at - slots : at] = record;
    } else {
        freeStart_ = freeStart_ == 0 ? slots - 1 : freeStart_ - 1;
        freeRing_[freeStart_] = record;
    }
    ++freeCount_;
}

RefCntObject* ResourceServer::PopFree(bool back) {
    if (freeCount_ == 0) return nullptr;
    const int32_t slots = static_cast<int32_t>(freeRing_.size());
    auto slot = [&](int32_t i) {  // the i-th free record from the start
        const int32_t at = freeStart_ + i;
        return at >= slots ? at - slots : at;
    };
    RefCntObject* r;
    if (back) {
        r = freeRing_[slot(freeCount_ - 1)];
    } else {
        r = freeRing_[freeStart_];
        freeStart_ = slot(1);
    }
    r->inFreeList_ = false;
    --freeCount_;
    // The record due this many takes from the same end is asked for now: a pool whose
    // records have left the cache then finds each one there when it is taken and filled.
    constexpr int32_t kAhead = 8;
    if (freeCount_ >= kAhead) {
        const char* bytes = reinterpret_cast<const char*>(
                freeRing_[slot(back ? freeCount_ - kAhead : kAhead - 1)]);
        for (int32_t at = 0; at < recordBytes_; at += 64) __builtin_prefetch(bytes + at, 1);
        __builtin_prefetch(bytes + recordBytes_ - 1, 1);
    }
    return r;
}

bool ResourceServer::AddObject(RefCntObject* record) {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    const int32_t slots = static_cast<int32_t>(freeRing_.size());
    if (objectCount_ >= slots) {
        // Grown by half at least, in the free records' order from the start.
        std::vector<RefCntObject*> wider;
        try {
            wider.resize(static_cast<size_t>(slots + std::max(slots / 2, 16)));
        } catch (const std::bad_alloc&) { return false; }
        for (int32_t i = 0; i < freeCount_; ++i) {
            const int32_t at = freeStart_ + i;
            wider[static_cast<size_t>(i)] = freeRing_[at >= slots ? at - slots : at];
        }
        freeRing_.swap(wider);
        freeStart_ = 0;
    }
    record->pool_.store(this, std::memory_order_relaxed);
    PushFree(record, false);
    ++objectCount_;
    ++minFree_;
    record->allPrev_ = nullptr;
    record->allNext_ = allHead_;
    if (allHead_) allHead_->allPrev_ = record;
    allHead_ = record;
    return true;
}

RefCntObject* ResourceServer::TakeFromFreeList(bool back) {
    RefCntObject* r;
    {
        std::lock_guard<plat::CriticalSection> guard(poolLock_);
        r = PopFree(back);
        if (!r) return nullptr;
        if (freeCount_ < minFree_) minFree_ = freeCount_;
    }
    // A record still inside the Release that returned it waits here until that ends.
    r->AddRef();
    return r;
}

int ResourceServer::DeleteObjects(int n) {
    RefCntObject* doomed = nullptr;
    int deleted = 0;
    int detached = 0;
    {
        std::lock_guard<plat::CriticalSection> guard(poolLock_);
        int k = n < freeCount_ ? n : freeCount_;
        if (k < 0) k = 0;
        for (int i = 0; i < k; ++i) {
            RefCntObject* r = PopFree(false);
            UnlinkAll(r);
            r->doomedNext_ = doomed;
            doomed = r;
            --objectCount_;
            --minFree_;
            ++deleted;
        }
        if (minFree_ < 0) minFree_ = 0;
        for (int i = 0; i < n - k; ++i) {
            if (!allHead_) {
                TraceFormat("WARNING: Invalid param for DeleteObjects (%d)!", n);
                break;
            }
            RefCntObject* r = allHead_;  // only records in use are left
            UnlinkAll(r);
            // Last touch: a holder that sees the detached record may delete it at once.
            r->DetachFromPool();
            --objectCount_;
            ++detached;
        }
    }
    // Deleted outside the pool lock: a Release that has just returned one of them may
    // still hold its record lock (record lock before pool lock), so wait for it first.
    while (doomed) {
        RefCntObject* r = doomed;
        doomed = r->doomedNext_;
        { std::lock_guard<plat::CriticalSection> wait(r->lock_); }
        delete r;
    }
    return deleted + detached;
}

void ResourceServer::SetGrowthLimit(int limit) {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    growthLimit_ = limit < 0 ? 0 : limit;
}

int ResourceServer::GetGrowthLimit() {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    return growthLimit_;
}

int64_t ResourceServer::GetRefusedCount() {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    return refused_;
}

int ResourceServer::GrowthTarget(int step, const char* pool) {
    int count, limit;
    int64_t refused = 0;
    {
        std::lock_guard<plat::CriticalSection> guard(poolLock_);
        count = objectCount_;
        limit = growthLimit_;
        if (count >= limit) refused = ++refused_;
    }
    if (count < limit) return count > limit - step ? limit : count + step;
    // The pool's name is what its growth warning names: "WARNING: <name>: ...".
    const char* name = pool && std::strncmp(pool, "WARNING: ", 9) == 0 ? pool + 9 : "";
    const char* end = std::strstr(name, ": ");
    const int length = end ? int(end - name) : int(std::strlen(name));
    int64_t power = 1;
    while (power < refused) power *= 10;
    if (power == refused)
        TraceFormat("ERROR: %.*s: Pool limit of %d reached! %I64d requests refused.", length, name,
                    limit, refused);
    return count;
}

int ResourceServer::GetObjectCount() {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    return objectCount_;
}

int ResourceServer::GetMinFree() {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    return minFree_;
}

int ResourceServer::GetFreeCount() {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    return freeCount_;
}
