// The machine side's trace events reach the installed trace feed.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "IOBMachine/machine/MachineTraceEvents.h"
#include "tessaro/pipe/TraceFeed.h"

namespace {

struct RecordingFeed : TraceFeed {
    std::vector<std::pair<int32_t, std::wstring>> events;
    void SendEvent(int32_t code, const std::wstring& text, const uint32_t uuid[4], int32_t lane,
                   int32_t setup, int32_t product, int32_t counter, double value) override {
        EXPECT_EQ(uuid[0] | uuid[1] | uuid[2] | uuid[3], 0u);
        EXPECT_EQ(lane | setup | product | counter, 0);
        EXPECT_EQ(value, 0.0);
        events.emplace_back(code, text);
    }
};

TEST(TraceFeed, MachineEventsReachTheInstalledFeedOnceBound) {
    RecordingFeed feed;
    TraceFeed::SetInstance(&feed);
    SendMachineTraceEvent(43, L"Aircon water flow error");  // not bound yet
    EXPECT_TRUE(feed.events.empty());

    TraceFeed::BindMachineEvents();
    SendMachineTraceEvent(43, L"Aircon water flow error");
    SendMachineTraceEvent(44, L"Aircon water flow ok");
    EXPECT_EQ(feed.events,
              (std::vector<std::pair<int32_t, std::wstring>>{{43, L"Aircon water flow error"},
                                                             {44, L"Aircon water flow ok"}}));

    TraceFeed::SetInstance(nullptr);  // no feed: nothing is sent
    SendMachineTraceEvent(43, L"Aircon water flow error");
    EXPECT_EQ(feed.events.size(), 2u);
    SetMachineTraceEventSink(nullptr);
}

}  // namespace
