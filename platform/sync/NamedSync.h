#pragma once
// Named objects shared with other programs of the PC, in the runtime folder
// ($TESSARO_RUNTIME_DIR, else $XDG_RUNTIME_DIR/tessaro, else /tmp/tessaro-<uid>): a named
// mutex is an exclusively locked file "<name>.lock" there, a named manual-reset event a file
// "<name>.event" that exists while the event is signalled (the other side watches it).
#include <cstdint>
#include <string>

namespace plat {

// The runtime folder; created (private to the user) when `create` is set.
std::string RuntimeFolder(bool create = false);

class NamedMutex {
public:
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits until this object owns the mutex or timeoutMs passed (INFINITE_WAIT: no limit);
    // true when owned. Owning it already is true at once.
    bool Acquire(uint32_t timeoutMs);
    void Release();
    bool Owned() const { return fd_ >= 0 && owned_; }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    int fd_ = -1;
    bool owned_ = false;
};

class NamedEvent {
public:
    explicit NamedEvent(const std::string& name);
    NamedEvent(const NamedEvent&) = delete;
    NamedEvent& operator=(const NamedEvent&) = delete;

    bool Set();
    bool Reset();
    bool IsSet() const;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace plat
