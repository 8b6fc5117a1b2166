#pragma once
// The single-instance lock: an exclusively locked file of the given name in the runtime
// folder ($TESSARO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tessaro, else /tmp/tessaro-<uid>).
// A process that ends releases it, however it ends.
#include <string>

class SingleInstanceLock {
public:
    explicit SingleInstanceLock(const std::string& name);
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    // Tries for up to timeoutMs; false when another process holds it or it cannot be made.
    bool Acquire(int timeoutMs);
    void Release();

private:
    std::string name_;
    int fd_ = -1;
};
