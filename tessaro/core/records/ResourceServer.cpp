#include "tessaro/core/records/ResourceServer.h"

#include <cstring>
#include <mutex>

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
        if (freeHead_) TraceFormat("WARNING: Destroying ResourceServer with nonempty FreeList!");
        if (objectCount_ - freeCount_ > 0)
            TraceFormat("WARNING: Destroying ResourceServer with %d objects in use!",
                        objectCount_ - freeCount_);
        while (allHead_) {
            RefCntObject* r = allHead_;
            UnlinkAll(r);
            if (r->inFreeList_) {
                r->freeNext_ = doomed;
                doomed = r;
            } else {
                // Still held by someone: leave it to its holders, it deletes itself.
                r->DetachFromPool();
            }
        }
        freeHead_ = freeTail_ = nullptr;
        objectCount_ = freeCount_ = minFree_ = 0;
    }
    while (doomed) {
        RefCntObject* r = doomed;
        doomed = r->freeNext_;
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
    if (back) {
        record->freeNext_ = nullptr;
        record->freePrev_ = freeTail_;
        (freeTail_ ? freeTail_->freeNext_ : freeHead_) = record;
        freeTail_ = record;
    } else {
        record->freePrev_ = nullptr;
        record->freeNext_ = freeHead_;
        (freeHead_ ? freeHead_->freePrev_ : freeTail_) = record;
        freeHead_ = record;
    }
    ++freeCount_;
}

RefCntObject* ResourceServer::PopFree(bool back) {
    RefCntObject* r = back ? freeTail_ : freeHead_;
    if (!r) return nullptr;
    if (back) {
        freeTail_ = r->freePrev_;
        (freeTail_ ? freeTail_->freeNext_ : freeHead_) = nullptr;
    } else {
        freeHead_ = r->freeNext_;
        (freeHead_ ? freeHead_->freePrev_ : freeTail_) = nullptr;
    }
    r->freeNext_ = r->freePrev_ = nullptr;
    r->inFreeList_ = false;
    --freeCount_;
    // The next take writes the record after the new end, and its getter then fills the new
    // end: the record after it is asked for now, so that a pool whose records have left the
    // cache waits on one miss a take at most, overlapped with the getter's work.
    if (RefCntObject* end = back ? freeTail_ : freeHead_) {
        if (RefCntObject* after = back ? end->freePrev_ : end->freeNext_) {
            const char* bytes = reinterpret_cast<const char*>(after);
            for (int32_t at = 0; at < recordBytes_; at += 64) __builtin_prefetch(bytes + at, 1);
            __builtin_prefetch(bytes + recordBytes_ - 1, 1);
        }
    }
    return r;
}

void ResourceServer::AddObject(RefCntObject* record) {
    std::lock_guard<plat::CriticalSection> guard(poolLock_);
    record->pool_.store(this, std::memory_order_relaxed);
    PushFree(record, false);
    ++objectCount_;
    ++minFree_;
    record->allPrev_ = nullptr;
    record->allNext_ = allHead_;
    if (allHead_) allHead_->allPrev_ = record;
    allHead_ = record;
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
            r->freeNext_ = doomed;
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
        doomed = r->freeNext_;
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
