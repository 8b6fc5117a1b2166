#pragma once
// The feed of event and image records to the trace server, as its senders see it. The feed
// installs itself when it is set up; without it nothing is sent.
#include <atomic>
#include <cstdint>
#include <string>

class TraceFeed {
public:
    virtual ~TraceFeed() = default;
    static TraceFeed* GetInstance() { return Instance().load(); }
    static void SetInstance(TraceFeed* feed) { Instance() = feed; }
    // Queues an event record and wakes the sender.
    virtual void SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4],
                           int32_t laneId, int32_t setupId, int32_t productId, int32_t counter,
                           double value) = 0;

    // From now on the machine side's trace events (water flow, warm-up) reach the
    // installed feed, with a zero UUID and zero values.
    static void BindMachineEvents();

private:
    static std::atomic<TraceFeed*>& Instance() {
        static std::atomic<TraceFeed*> feed{nullptr};
        return feed;
    }
};
