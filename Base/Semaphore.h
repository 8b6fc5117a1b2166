#pragma once
// Counting semaphore owned by one object (the thread pool's queue counter).
#include <cstdint>
#include <exception>

#include "platform/sync/Sync.h"

class SemaphoreException : public std::exception {};

class Semaphore {
public:
    // Throws SemaphoreException when the semaphore cannot be created (a maximum below 1 or an
    // initial count outside 0..maximum, as the system's semaphores refuse them).
    Semaphore(long initialCount, long maximumCount);
    virtual ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    // False (count unchanged) when the release would pass the maximum.
    bool Release(long count = 1);
    // WAIT_OBJECT_0 when a unit was taken, WAIT_TIMEOUT_RESULT otherwise.
    uint32_t Wait(uint32_t timeoutMs = plat::INFINITE_WAIT);
    plat::SemaphoreObject& Handle() { return *handle_; }

private:
    plat::SemaphoreObject* handle_ = nullptr;
};
