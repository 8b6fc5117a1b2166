/*
 * Keeps the running figures of one physical value, or of the reject statistic when there is no
 * description. Update sets the limits and page by which AddValue sorts each value into a zone;
 * AddValue then feeds the totals, the timeline and the histogram. A negative value id marks the
 * reject statistic and opens the way to the reject report.
 */
#include "tessaro/core/statistics/Statistic.h"

#include <algorithm>
#include <cmath>
#include <cwchar>
#include <iterator>

#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/PhysicalValueLimits.h"

namespace {

constexpr int32_t kRejectStatisticPage = 9;
constexpr double kSmallestVariance = 1.49e-8;

// The running figures of one column (all, accepted or rejected products).
void Accumulate(int32_t& count, double& sum, double& squares, double& mean, double& stdDev,
                double& weightSum, double& weightedMean, double& maximum, double& minimum, double v,
                double w) {
    ++count;
    sum += v;
    squares += v * v;
    mean = sum / count;
    stdDev = 0.0;
    if (count > 1) {
        // The values 2 and 4 give sum 6, squares 20 and mean 3, so the variance is (20 - 18) / 1 =
        // 2. Rounding can push the difference slightly below zero, hence the absolute value; tiny
        // results count as no deviation.
        const double variance = std::fabs((squares - sum * mean) / (count - 1));
        if (variance >= kSmallestVariance) stdDev = std::sqrt(variance);
    }
    const double newWeightSum = weightSum + w;
    // The old weight sum is needed here and is replaced only afterwards. Weight 2 with mean 10,
    // then value 16 with weight 1, gives 36 / 3 = 12. While the weights sum to zero the mean stays
    // as it was.
    if (newWeightSum > 0.0) weightedMean = (weightSum * weightedMean + v * w) / newWeightSum;
    weightSum = newWeightSum;
    maximum = std::max(maximum, v);
    minimum = std::min(minimum, v);
}

}  // namespace

Statistic::Statistic() : info_(nullptr) { Reset(); }

Statistic::~Statistic() = default;

void Statistic::Reset() {
    info_.ResetAccumulators();
    timeline_.Clear();
    // Only the counters go; the class limits set by Update stay valid for the next values.
    histogramm_.Clear();
    report_.Clear();
}

void Statistic::Update(PhysicalValueDescription* d) {
    if (!d) {
        info_.valueId = -1;
        info_.setupPage = kRejectStatisticPage;
        static constexpr wchar_t kName[] = L"Reject-Statistic";
        // The array size includes the terminating null, so the copied name is closed.
        std::wmemcpy(info_.name, kName, std::size(kName));
        return;
    }
    PhysicalValueLimits limits;
    d->ReadLimits(limits);
    const StatisticInfo fresh(nullptr, d->GetUniqueID(), d->SetupPage, limits, d->Name.c_str(),
                              d->Unit.c_str(), d->DecimalPlaces, d->ShowOnXRaysImage,
                              d->Show2ndValueOnMainPage, d->Show2ndValueOnXRaysImage,
                              d->Display2ndValue);
    // SetRange empties the histogram, so it runs only when limits or decimals differ. The
    // comparison has to come before Setup puts the new limits into the record.
    if (fresh.lowerLimit != info_.lowerLimit || fresh.upperLimit != info_.upperLimit ||
        fresh.decimalPlaces != info_.decimalPlaces)
        histogramm_.SetRange(fresh.lowerLimit, fresh.upperLimit, fresh.decimalPlaces);
    info_.Setup(d->GetUniqueID(), d->SetupPage, limits, d->Name.c_str(), d->Unit.c_str(),
                d->DecimalPlaces, d->ShowOnXRaysImage, d->Show2ndValueOnMainPage,
                d->Show2ndValueOnXRaysImage, d->Display2ndValue);
}

// Zones run from 1 at the top to 6 at the bottom, and 0 means none. The tests go from high to low,
// so each one relies on those above having failed.
int Statistic::ZoneOf(double v, double w, bool rejected) const {
    const StatisticValues& s = info_;
    switch (s.setupPage) {
    case 0:
    case 3:
        if (v > s.upperLimit) return s.setupPage == 3 || s.rejectHighWeights ? 1 : 2;
        if (v > s.upperWarning) return 2;
        if (v >= s.nominal) return 3;
        if (v >= s.lowerWarning) return 4;
        if (v >= s.lowerLimit) return 5;
        return 6;
    case 1:
    case 2:
        if (s.setupPage == 2 && v > s.upperLimit) return 1;
        if (v >= s.nominal) return 3;
        if (v >= s.lowerLimit) return 4;
        return 6;
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 11:
        // An accepted zero counts as in range even when the lower limit is above zero.
        if (v == 0.0 && !rejected) return 3;
        if (v > s.upperLimit) return 1;
        if (v < s.lowerLimit) return 6;
        return 3;
    case 10:
        if (v > s.upperLimit) return 1;
        // Here the warnings are offsets from the second value. With w 100 and offsets 5 and -5,
        // 106 falls in zone 2, 102 in zone 3 and 97 in zone 4. Without a second value the nominal
        // decides.
        if (w > 0.0) {
            if (v >= w + s.upperWarning) return 2;
            if (v >= w) return 3;
            if (v >= w + s.lowerWarning) return 4;
            if (v >= s.lowerLimit) return 5;
            return 6;
        }
        if (v >= s.nominal) return 3;
        if (v >= s.lowerLimit) return 4;
        return 6;
    default: return 0;
    }
}

StatisticValues::Zone* Statistic::ZoneRecord(int zone) {
    switch (zone) {
    case 1: return &info_.zone1;
    case 2: return &info_.zone2;
    case 3: return &info_.zone3;
    case 4: return &info_.zone4;
    case 5: return &info_.zone5;
    case 6: return &info_.zone6;
    default: return nullptr;
    }
}

void Statistic::AddValue(double v, double w, bool rejected, int32_t bank, const SYSTEMTIME& time,
                         const Reasons* reasons) {
    StatisticValues& s = info_;
    s.lastValue = v;
    s.lastSecondValue = w;
    const int zone = ZoneOf(v, w, rejected);
    // Pages without zones yield null and skip only this block; the totals below still count the
    // value.
    if (StatisticValues::Zone* z = ZoneRecord(zone)) {
        const int column = rejected ? 1 : 0;
        z->sum[column] += v;
        ++z->count[column];
        const bool movingAverage = s.setupPage == 10;
        if (zone == 1 || (movingAverage && zone == 2)) s.lastAboveUpperLimit = v;
        if (zone == 6 || (movingAverage && zone == 5)) s.lastBelowLowerLimit = v;
    }

    Accumulate(s.countAll, s.sumAll, s.sumSquaresAll, s.meanAll, s.stdDevAll, s.sumSecondAll,
               s.weightedMeanAll, s.maxAll, s.minAll, v, w);
    if (rejected) {
        Accumulate(s.countRejected, s.sumRejected, s.sumSquaresRejected, s.meanRejected,
                   s.stdDevRejected, s.sumSecondRejected, s.weightedMeanRejected, s.maxRejected,
                   s.minRejected, v, w);
        if (v > s.nominal) {
            ++s.countRejectedAboveNominal;
            s.sumRejectedAboveNominal += v;
        } else {
            ++s.countRejectedAtOrBelowNominal;
            s.sumRejectedAtOrBelowNominal += v;
        }
        s.lastRejected = v;
    } else {
        Accumulate(s.countAccepted, s.sumAccepted, s.sumSquaresAccepted, s.meanAccepted,
                   s.stdDevAccepted, s.sumSecondAccepted, s.weightedMeanAccepted, s.maxAccepted,
                   s.minAccepted, v, w);
        // Ten accepted values summing to 1030 at nominal 100 give 30, which is 2.9 percent of the
        // accepted sum, not of the nominal one.
        s.giveaway = s.sumAccepted - s.countAccepted * s.nominal;
        s.giveawayPercent = s.sumAccepted != 0.0 ? s.giveaway / s.sumAccepted * 100.0 : 0.0;
        s.lastAccepted = v;
    }

    // The reject statistic leaves accepted products out of the timeline, though they still enter
    // the totals and the histogram.
    if (s.valueId >= 0 || rejected) timeline_.Add(time, v, w, rejected, bank, s.setupPage != 4);
    histogramm_.Add(v);
    if (s.valueId < 0 && rejected) report_.AddReject(bank, time);
    if (s.valueId < 0 && reasons)
        for (const ImageInfo::RejectReason& r : *reasons)
            report_.AddReason(RejectReport::Reason{r.reasonId, r.missingObjects, r.objectCount});
}
