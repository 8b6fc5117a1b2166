#include "tools/Probix/access/LineStatistics.h"

#include <algorithm>
#include <cmath>

#include "platform/time/Time.h"
#include "tools/Probix/access/Detector.h"

void ChannelTrend::Store(uint16_t value) {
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
    uint64_t squares = uint64_t(first) * first;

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
    // Module by module; a module channel leaves out the module's first and last active diode.
    const int span = std::max(active, 1);
    ChannelTrend* const diodes = DiodeChannels.data();
    while (index < length) {
        const size_t run = std::min(size_t(span - position), length - index);
        ChannelTrend* const channel = module < ModuleChannels.size() ? &ModuleChannels[module] : nullptr;
        uint16_t low = 0xFFFF, high = 0;
        bool any = false;
        for (size_t j = 0; j < run; ++j) {
            const uint16_t w = line[index + j];
            diodes[index + j].AddSample(w, collect);
            squares += uint32_t(w) * w;
            const int at = position + int(j);
            if (at == 0 || at == active - 1 || !channel) continue;
            if (collect) {
                channel->AddSample(w, true);
            } else {
                // without samples to store only the extremes count
                low = std::min(low, w);
                high = std::max(high, w);
                any = true;
            }
        }
        if (any) {
            channel->AddSample(low, false);
            channel->AddSample(high, false);
        }
        index += run;
        position += int(run);
        if (position >= span) {
            position = 0;
            ++module;
        }
    }
    Rms = float(std::sqrt(squares / double(length)));
}
