/*
 * Owns one platform semaphore object: the constructor checks the counts and allocates it or
 * throws, so the other methods use the handle without a null check.
 */
#include "Base/Semaphore.h"

#include <new>

Semaphore::Semaphore(long initialCount, long maximumCount) {
    if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount)
        throw SemaphoreException();
    handle_ = new (std::nothrow) plat::SemaphoreObject(initialCount, maximumCount);
    if (!handle_) throw SemaphoreException();
}

Semaphore::~Semaphore() { delete handle_; }

bool Semaphore::Release(long count) { return handle_->Release(count); }

uint32_t Semaphore::Wait(uint32_t timeoutMs) { return handle_->Wait(timeoutMs); }
