#pragma once
// Base of every record that travels with an object image: counts its holders and goes
// back to its pool (or is deleted) when the last holder lets go.
#include <atomic>
#include <cstdint>

#include "platform/sync/Sync.h"

class ResourceServer;

class RefCntObject {
public:
    explicit RefCntObject(ResourceServer* pool = nullptr);
    virtual ~RefCntObject();
    RefCntObject(const RefCntObject&) = delete;
    RefCntObject& operator=(const RefCntObject&) = delete;

    // One reference less; the last one resets the record and returns it to its pool.
    // A release of a record nobody holds is refused: it would hand the record out twice.
    virtual void Release();
    void AddRef();
    // The record then deletes itself at its last release.
    void DetachFromPool();
    int32_t GetRefCount();

protected:
    // Drops what the record holds; runs under the record lock at the last release.
    virtual void Reset() {}
    // The record goes back to a pool at its last release (it is not deleted then).
    bool IsPooled() const { return pool_.load(std::memory_order_acquire) != nullptr; }
    // After Reset: the record went back still holding its last user's contents; the pool
    // hands such records out last, to the getters that overwrite them.
    virtual bool KeptContents() const { return false; }

private:
    friend class ResourceServer;

    int32_t refCount_ = 0;
    plat::CriticalSection lock_;
    // Written under the pool lock, read under the record lock.
    std::atomic<ResourceServer*> pool_;

    // Pool bookkeeping, guarded by the owning pool's lock (intrusive, so the pool
    // never allocates when records come and go).
    RefCntObject* allPrev_ = nullptr;
    RefCntObject* allNext_ = nullptr;
    RefCntObject* doomedNext_ = nullptr;  // records a pool deletes outside its lock
    bool inFreeList_ = false;
};
