#pragma once
// One platform event per handle; the owners signal, reset and wait on it themselves.
#include "platform/sync/Sync.h"

namespace Utils {

class WaitHandle {
public:
    WaitHandle() = default;
    virtual ~WaitHandle() { delete handle_; }
    WaitHandle(const WaitHandle&) = delete;
    WaitHandle& operator=(const WaitHandle&) = delete;

    // Makes the event (a second call replaces the first) and returns it.
    virtual plat::EventObject* Create() = 0;
    plat::EventObject* Handle() const { return handle_; }

protected:
    plat::EventObject* Store(plat::EventObject* handle) {
        delete handle_;
        handle_ = handle;
        return handle_;
    }

private:
    plat::EventObject* handle_ = nullptr;
};

class ManualResetEvent : public WaitHandle {
public:
    plat::EventObject* Create() override { return Store(new plat::EventObject(true, false)); }
};

class AutoResetEvent : public WaitHandle {
public:
    plat::EventObject* Create() override { return Store(new plat::EventObject(false, false)); }
};

}  // namespace Utils
