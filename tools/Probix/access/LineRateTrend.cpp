/*
 * Condenses each ten rate samples into one record of extremes and mean, and keeps the records in a
 * ring that GetHistory unrolls newest first.
 */
#include "tools/Probix/access/LineRateTrend.h"

#include "tools/Probix/access/Detector.h"

void LineRateTrend::AddSample(uint32_t rate) {
    if (!detector) return;
    if (rate < current.minimum) current.minimum = rate;
    if (rate > current.maximum) current.maximum = rate;
    sum += rate;
    current.count += 1;
    current.mean = float(sum / double(current.count));
    if (current.count != 10) return;
    std::lock_guard<std::mutex> hold(lock);
    current.time = Utils::DateTime::LocalNow();
    if (!detector->IsConnected()) {
        // a record without data
        current.minimum = 0;
        current.maximum = 0xFFFFFFFFu;
        current.mean = 0;
    }
    if (!history.empty()) {
        history[writeIndex] = current;
        if (++writeIndex >= history.size()) writeIndex = 0;
    }
    current = LineRateRecord{};
    sum = 0;
}

std::vector<LineRateRecord> LineRateTrend::GetHistory() const {
    const size_t n = history.size();
    std::vector<LineRateRecord> out;
    out.reserve(n);
    // The slot before writeIndex was written last. With n = 4 and writeIndex = 1 the order is 0,
    // 3, 2, 1; adding n keeps the unsigned difference from wrapping.
    for (size_t i = 1; i <= n; ++i) out.push_back(history[(writeIndex + n - i) % n]);
    return out;
}
