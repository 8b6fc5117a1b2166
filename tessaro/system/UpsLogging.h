#pragma once
// The core's UPS log: every interval the UPS's SNMP agent is asked for fifteen values, which
// go into a daily-named CSV file of the log folder or, while the trace feed runs, into a UPS
// record of the feed.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "platform/time/Time.h"

struct UpsLogSettings {
    std::string address;
    std::string community;  // never logged
    int32_t intervalMinutes = 5;
    std::wstring logFolder;  // system form
};

// The thread's clock; tests replace it. `sleep` waits up to the given milliseconds and
// returns true once the stop request is set.
struct UpsLogClock {
    std::function<uint32_t()> tick;
    std::function<void(SYSTEMTIME&)> localTime;
    std::function<bool(uint32_t)> sleep;
};

class UpsLogger {
public:
    static constexpr uint32_t kWakeMs = 10000;
    static const std::vector<std::string>& Identifiers();
    static const char kHeader[];

    UpsLogger(UpsLogSettings settings, UpsLogClock clock);
    ~UpsLogger();
    UpsLogger(const UpsLogger&) = delete;
    UpsLogger& operator=(const UpsLogger&) = delete;

    // The thread body: queries every interval until the stop request; `stopped` tells whether
    // it is set already at the start.
    void Run(bool stopped);
    void Query();

private:
    void WriteLine(const SYSTEMTIME& time, const std::vector<std::string>& values);
    void CloseFile();

    UpsLogSettings settings_;
    UpsLogClock clock_;
    FILE* file_ = nullptr;
};
