#pragma once
// Event classes that the FIFO, the thread pool and many other parts wait on.
#include <stdexcept>
#include <string>

#include "platform/sync/Sync.h"

class EventException : public std::exception {
public:
    explicit EventException(std::string name) : name_(std::move(name)) {}
    const char* what() const noexcept override { return name_.c_str(); }

private:
    std::string name_;
};

class Event {
public:
    virtual ~Event();
    virtual void Set() = 0;
    plat::EventObject* Handle() const { return handle_; }
    // Waits for the event; WAIT_OBJECT_0 or WAIT_TIMEOUT_RESULT.
    uint32_t Wait(uint32_t timeoutMs = plat::INFINITE_WAIT);
    void Reset();
    bool IsSet() const;

protected:
    Event() = default;
    plat::EventObject* handle_ = nullptr;
};

// Manual-reset event, not signalled at creation, optionally named.
class ManualEvent : public Event {
public:
    explicit ManualEvent(const wchar_t* name = nullptr);
    void Set() override;
    const std::wstring& Name() const { return name_; }

private:
    std::wstring name_;
};
