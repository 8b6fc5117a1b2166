#pragma once
// Per-diode and per-module channel histories of a detector and the RMS of its last line.
// No lock: written by the receiving thread, read by the panels, which accept values of a
// line in progress.
#include <cstddef>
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
        if (store) {
            Push(value);
            UpdateDeviation();
        }
    }
    // AddSample(value, true) but for the deviation: a run of samples into one channel makes
    // it once, at the end, with UpdateDeviation.
    void AddStored(uint16_t value) {
        HasData = true;
        if (value > Maximum) Maximum = value;
        if (value < Minimum) Minimum = value;
        Push(value);
    }
    // AddStored of n values in turn; on 256-bit vectors where the processor has them unless
    // `narrow` (the tests compare both forms with AddStored's).
    void AddStoredRun(const uint16_t* values, size_t n, bool narrow = false);
    // StandardDeviation from the running sums.
    void UpdateDeviation();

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
    // The value into the ring and the running sums behind the standard deviation: the
    // members, or a run's copies of them.
    static void PushInto(float* ring, unsigned& position, unsigned capacity, int64_t length,
                         double& squares, double& sum, int64_t& count, uint16_t value) {
        const double now = value;
        const double old = ring[position];
        ring[position] = float(value);
        if (++position >= capacity) position = 0;
        squares += now * now - old * old;
        sum += now - old;
        if (count < length) ++count;
    }
    void Push(uint16_t value) {
        PushInto(Samples.data(), Position, Capacity, int64_t(Samples.size()), SumOfSquares, Sum,
                 Count, value);
    }
};

// UpdateDeviation of n channels, several at a time; on 256-bit vectors where the processor
// has them unless `narrow` (the tests compare both forms with the channels' own).
void UpdateDeviations(ChannelTrend* channels, size_t n, bool narrow = false);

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
