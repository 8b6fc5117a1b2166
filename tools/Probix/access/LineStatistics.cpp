#include "tools/Probix/access/LineStatistics.h"

#include <algorithm>
#include <cmath>

#include "platform/time/Time.h"
#include "tools/Probix/access/Detector.h"

void ChannelTrend::AddSample(uint16_t value, bool store) {
    HasData = true;
    if (value > Maximum) Maximum = value;
    if (value < Minimum) Minimum = value;
    if (!store) return;
    const double now = value;
    const double old = Samples[Position];
    Samples[Position] = float(value);
    if (++Position >= Capacity) Position = 0;
    SumOfSquares += now * now - old * old;
    Sum += now - old;
    if (Count < int64_t(Samples.size())) ++Count;
    const double n = double(Count);
    if (Count < 2) {
        StandardDeviation = 0;
        return;
    }
    const double v = SumOfSquares / n - Sum * Sum / (n * n);
    StandardDeviation = v > 0 ? float(std::sqrt(n / (n - 1) * v)) : 0.0f;
}

void LineStatistics::Reset() {
    for (auto* channels : {&DiodeChannels, &ModuleChannels})
        for (ChannelTrend& c : *channels) std::fill(c.Samples.begin(), c.Samples.end(), 0.0f);
    LineCount = 0;
    Rms = 0;
    ResetTime = Utils::DateTime::LocalNow();
    ResetTick = plat::GetTickCount();
}

void LineStatistics::AddLine(std::span<const uint16_t> line, bool collect) {
    if (!Owner) return;
    const CVNQ::DetectorInfo& info = Owner->Info;
    const size_t total = info.TotalDiodes;
    const size_t refs = size_t(info.NumberOfModules) * info.RefDiodesPerModule;
    const size_t modules = info.NumberOfModules + (refs != 0 ? 1 : 0);
    // resized only when the geometry changes
    if (DiodeChannels.size() != total) DiodeChannels.resize(total);
    if (ModuleChannels.size() != modules) ModuleChannels.resize(modules);
    ++LineCount;
    const size_t length = std::min(line.size(), total);
    if (length == 0 || ModuleChannels.empty()) return;
    const int active = int(info.DiodesPerModule) - int(info.RefDiodesPerModule);

    const uint16_t first = uint16_t(line[0] & 0x3FFF);  // bits 15 and 14: the pack sensors
    DiodeChannels[0].AddSample(first, collect);
    ModuleChannels[0].AddSample(first, collect);
    double squares = double(first) * first;

    size_t index = 1;
    size_t module = 0;
    int position = 1;
    if (refs > 0) {
        for (; index < refs && index < length; ++index) {
            ModuleChannels[0].AddSample(line[index], collect);
            DiodeChannels[index].AddSample(line[index], collect);
        }
        index = refs;
        module = 1;
        position = 0;
    }
    for (; index < length; ++index) {
        const uint16_t w = line[index];
        if (position != 0 && position != active - 1 && module < ModuleChannels.size())
            ModuleChannels[module].AddSample(w, collect);
        DiodeChannels[index].AddSample(w, collect);
        squares += double(w) * w;
        if (++position >= active) {
            position = 0;
            ++module;
        }
    }
    Rms = float(std::sqrt(squares / double(length)));
}
