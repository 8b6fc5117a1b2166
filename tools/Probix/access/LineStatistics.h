#pragma once
// Per-diode and per-module channel histories of a detector and the RMS of its last line.
// No lock: written by the receiving thread, read by the panels, which accept values of a
// line in progress.
#include <cstdint>
#include <span>
#include <vector>

#include "tools/Probix/utils/DateTime.h"

namespace CVNQ {
class Detector;
}

// The history of one channel: extremes of all samples, and a ring of the last 1000 stored
// samples with their standard deviation kept by running sums.
class ChannelTrend {
public:
    ChannelTrend() : Samples(Capacity, 0.0f) {}
    void AddSample(uint16_t value, bool store) {
        HasData = true;
        if (value > Maximum) Maximum = value;
        if (value < Minimum) Minimum = value;
        if (store) Store(value);
    }

    bool HasData = false;
    uint16_t Minimum = 0xFFFF;
    uint16_t Maximum = 0;
    unsigned Capacity = 1000;
    std::vector<float> Samples;
    unsigned Position = 0;
    float StandardDeviation = 0;
    double SumOfSquares = 0;
    double Sum = 0;
    int64_t Count = 0;

private:
    // The value into the ring and the running sums behind the standard deviation.
    void Store(uint16_t value);
};

class LineStatistics {
public:
    explicit LineStatistics(CVNQ::Detector* owner) : Owner(owner) {}
    void Reset();
    void AddLine(std::span<const uint16_t> line, bool collect);

    CVNQ::Detector* Owner;
    uint32_t LineCount = 0;
    uint32_t ResetTick = 0;
    std::vector<ChannelTrend> DiodeChannels;
    std::vector<ChannelTrend> ModuleChannels;  // a leading reference channel when there are any
    float Rms = 0;
    Utils::DateTime ResetTime;
};
