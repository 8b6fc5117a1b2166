#pragma once
// One measured value of a lane over a production run: the running figures with their zones,
// a timeline, a histogram and, for the lane's reject statistic (no value, id -1), the reject
// report. No lock: the lane's statistic processor writes it and the GUI copies it, both under
// the core's lock.
#include <cstdint>
#include <vector>

#include "platform/time/Time.h"
#include "tessaro/core/statistics/Histogramm.h"
#include "tessaro/core/records/ImageInfo.h"
#include "tessaro/core/statistics/RejectReport.h"
#include "tessaro/core/records/StatisticInfo.h"
#include "tessaro/core/statistics/Timeline.h"

class PhysicalValueDescription;

class Statistic {
public:
    using Reasons = std::vector<ImageInfo::RejectReason>;

    Statistic();
    virtual ~Statistic();
    Statistic(const Statistic&) = default;
    Statistic& operator=(const Statistic&) = default;

    // Accumulators, timeline, histogram and report cleared.
    void Reset();
    // Identity, display settings and limits from the description; none makes this the
    // lane's reject statistic. Accumulators, timeline and report stay.
    void Update(PhysicalValueDescription* description);
    // One product; reasons (or none) are the image's reject reasons.
    void AddValue(double value, double secondValue, bool rejected, int32_t bank,
                  const SYSTEMTIME& time, const Reasons* reasons);

    // Zone 1 (above the upper limit) to 6 (below the lower limit); 0 for a page without zones.
    int ZoneOf(double value, double secondValue, bool rejected) const;

    const StatisticInfo& GetInfo() const { return info_; }
    const Timeline& GetTimeline() const { return timeline_; }
    const Histogramm& GetHistogramm() const { return histogramm_; }
    const RejectReport& GetRejectReport() const { return report_; }

private:
    StatisticValues::Zone* ZoneRecord(int zone);

    StatisticInfo info_;
    Timeline timeline_;
    Histogramm histogramm_;
    RejectReport report_;
};
