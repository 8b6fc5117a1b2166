#pragma once
// The worker of a diagnostic page that polls the board while the page is the active one: a
// cycle every 10 ms while it runs, nothing while it does not. The cycle
// shows what it read by messages sent to the page's window, so the page's window must serve
// them while it stops the worker: Stop does.
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/sync/Sync.h"

namespace diag {

class PagePoller {
public:
    static constexpr uint32_t kPaceMs = 10;
    PagePoller() = default;
    ~PagePoller() { Stop(); }
    PagePoller(const PagePoller&) = delete;
    PagePoller& operator=(const PagePoller&) = delete;

    // False (after logging `failure`) when the thread could not be made.
    bool Start(std::function<void()> cycle, const char* name, const char* failure);
    void SetRunning(bool on) { on ? run_.Set() : run_.Reset(); }
    // Ends the thread after its cycle; on the GUI thread it serves sent messages meanwhile.
    // The page calls it before its own members go (in its destructor at the latest).
    void Stop();
    bool Running() const { return started_ && thread_.Running(); }
    uint64_t Cycles() const { return cycles_.load(); }

private:
    plat::EventObject run_{true, false};
    plat::EventObject terminate_{false, false};
    plat::Thread thread_;
    bool started_ = false;
    std::atomic<uint64_t> cycles_{0};
};

}  // namespace diag
