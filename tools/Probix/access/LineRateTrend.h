#pragma once
// A detector's measured line rate over three days: records of ten one-second samples each.
// Fed and read on the GUI thread; the lock is held while a record is closed.
#include <cstdint>
#include <mutex>
#include <vector>

#include "tools/Probix/utils/DateTime.h"

namespace CVNQ {
class Detector;
}

struct LineRateRecord {
    uint32_t minimum = 0xFFFFFFFFu;
    uint32_t maximum = 0;
    float mean = 0;
    uint64_t count = 0;
    Utils::DateTime time;
};

class LineRateTrend {
public:
    explicit LineRateTrend(CVNQ::Detector* owner) : detector(owner) {}
    void Resize(size_t records) { history.resize(records); }
    void AddSample(uint32_t rate);
    std::vector<LineRateRecord> GetHistory() const;

    CVNQ::Detector* detector;

private:
    std::vector<LineRateRecord> history;
    size_t writeIndex = 0;
    std::mutex lock;
    LineRateRecord current;
    double sum = 0;
};
