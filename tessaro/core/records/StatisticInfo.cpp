/*
 * Fills, clears and copies the statistic record of one measured value. Setup stores identity and
 * display settings, then lets the setup page decide how a numbered limit table is spread over the
 * five limits that bound the zones. ResetAccumulators is separate: it clears sums, counts and
 * extremes but leaves identity, texts and limits, so counting can restart without a new Setup.
 */
#include "tessaro/core/records/StatisticInfo.h"

#include <cfloat>
#include <cwchar>

#include "tessaro/core/records/PhysicalValueLimits.h"

namespace {

// Keeps at most room - 1 characters, so the terminator fits: with room 128, a text of 200 is cut
// to 127. A null source gives an empty text. room must be at least 1, as room - 1 would wrap at 0.
void CopyCut(wchar_t* dst, size_t room, const wchar_t* src) {
    size_t n = src ? std::wcslen(src) : 0;
    if (n > room - 1) n = room - 1;
    if (n) std::wmemcpy(dst, src, n);
    dst[n] = L'\0';
}

void ClearZone(StatisticValues::Zone& z) {
    z.sum[0] = z.sum[1] = 0.0;
    z.count[0] = z.count[1] = 0;
}

}  // namespace

// Accumulators and zones have no initializers in StatisticValues, so this call gives them their
// first defined values; the long constructor delegates here before Setup.
StatisticInfo::StatisticInfo(ResourceServer* pool) : RefCntObject(pool) { ResetAccumulators(); }

StatisticInfo::StatisticInfo(ResourceServer* pool, int32_t valueId, int32_t setupPage,
                             const PhysicalValueLimits& limits, const wchar_t* name,
                             const wchar_t* unit, int32_t decimalPlaces, bool showOnXRayImage,
                             bool show2ndValueOnMainPage, bool show2ndValueOnXRayImage,
                             int32_t display2ndValue)
    : StatisticInfo(pool) {
    Setup(valueId, setupPage, limits, name, unit, decimalPlaces, showOnXRayImage,
          show2ndValueOnMainPage, show2ndValueOnXRayImage, display2ndValue);
}

StatisticInfo::StatisticInfo(const StatisticInfo& other)
    : RefCntObject(nullptr), StatisticValues(other) {}

StatisticInfo& StatisticInfo::operator=(const StatisticInfo& other) {
    // Only the values are assigned; the target keeps its own pool and reference count.
    static_cast<StatisticValues&>(*this) = other;
    return *this;
}

void StatisticInfo::Setup(int32_t id, int32_t page, const PhysicalValueLimits& l,
                          const wchar_t* valueName, const wchar_t* valueUnit, int32_t places,
                          bool showOnXRay, bool show2ndMain, bool show2ndXRay, int32_t display2nd) {
    valueId = id;
    setupPage = page;
    CopyCut(name, 128, valueName);
    CopyCut(unit, 32, valueUnit);
    decimalPlaces = places;
    showOnXRayImage = showOnXRay;
    show2ndValueOnMainPage = show2ndMain;
    show2ndValueOnXRayImage = show2ndXRay;
    display2ndValue = display2nd;

    auto limits = [this](double upper, double upperWarn, double nom, double lowerWarn,
                         double lower) {
        upperLimit = upper;
        upperWarning = upperWarn;
        nominal = nom;
        lowerWarning = lowerWarn;
        lowerLimit = lower;
    };
    // Entry numbers mean something different on each page. A field that a page does not set keeps
    // its former value, and page 9, the default, changes no limits.
    switch (page) {
    case 0:  // EU weight
        limits(l.Value(3), l.Value(2), l.Value(1), l.Value(4), l.Value(5));
        tare = l.Value(6);
        offset = l.Value(7);
        zoneOfIndecision = l.Value(8);
        autoMeanCorrection = l.Byte(9, 4);
        rejectHighWeights = l.Byte(9, 5);
        break;
    case 1:  // two zones
        // Equal limits give zones of no width: here zones 2, 3 and 5 collapse, leaving above,
        // between and below.
        limits(l.Value(1), l.Value(1), l.Value(1), l.Value(2), l.Value(2));
        tare = l.Value(3);
        offset = l.Value(4);
        break;
    case 2:  // three zones
        limits(l.Value(1), l.Value(1), l.Value(2), l.Value(3), l.Value(3));
        tare = l.Value(4);
        offset = l.Value(5);
        break;
    case 3:  // five zones
        limits(l.Value(1), l.Value(2), l.Value(3), l.Value(4), l.Value(5));
        tare = l.Value(6);
        offset = l.Value(7);
        break;
    case 4: {  // counts
        // Counts are read as unsigned, so a stored -1 becomes 4294967295, a maximum that no
        // int32_t count can exceed.
        double maxCount = static_cast<uint32_t>(l.Int(1, 0));
        double minCount = static_cast<uint32_t>(l.Int(1, 1));
        limits(maxCount, maxCount, minCount, minCount, minCount);
        break;
    }
    case 5:  // chemical lean
        limits(l.Value(2), l.Value(2), l.Value(1), l.Value(1), l.Value(1));
        offset = l.Value(3);
        slope = l.Value(4);
        break;
    case 6:
    case 7:
    case 8: limits(l.Value(2), l.Value(2), l.Value(1), l.Value(1), l.Value(1)); break;
    case 10:  // moving average
        limits(l.Value(1), l.Value(2), l.Value(3), l.Value(4), l.Value(5));
        tare = l.Value(6);
        offset = l.Value(7);
        useUpperAverageOffset = l.Byte(10, 0);
        break;
    case 11:  // fat, the complement of chemical lean
        // The complement swaps the ends: lean limits of 70 (entry 1) and 90 (entry 2) become a fat
        // upper limit of 30 and a lower limit of 10. The offset changes sign for the same reason.
        limits(100.0 - l.Value(1), 100.0 - l.Value(1), 100.0 - l.Value(2), 100.0 - l.Value(2),
               100.0 - l.Value(2));
        offset = -l.Value(3);
        slope = l.Value(4);
        break;
    default: break;
    }
}

void StatisticInfo::ResetAccumulators() {
    lastValue = lastSecondValue = 0.0;
    countAll = countAccepted = countRejected = countRejectedAboveNominal =
            countRejectedAtOrBelowNominal = 0;
    sumAll = sumAccepted = sumRejected = 0.0;
    sumSecondAll = sumSecondAccepted = sumSecondRejected = 0.0;
    sumSquaresAll = sumSquaresAccepted = sumSquaresRejected = 0.0;
    sumRejectedAboveNominal = sumRejectedAtOrBelowNominal = 0.0;
    meanAll = meanAccepted = meanRejected = 0.0;
    weightedMeanAll = weightedMeanAccepted = weightedMeanRejected = 0.0;
    stdDevAll = stdDevAccepted = stdDevRejected = 0.0;
    giveaway = giveawayPercent = 0.0;
    // Extremes start at the opposite ends of the range so that the first value can replace both;
    // while the matching count is 0 they are no measurements.
    maxAll = maxAccepted = maxRejected = -DBL_MAX;
    minAll = minAccepted = minRejected = DBL_MAX;
    lastAccepted = lastRejected = lastBelowLowerLimit = lastAboveUpperLimit = 0.0;
    for (Zone* z : {&zone1, &zone2, &zone3, &zone4, &zone5, &zone6}) ClearZone(*z);
}

void StatisticInfo::SetText(int i, const wchar_t* text) {
    if (i < 0 || i > 3) return;
    CopyCut(texts[i], 128, text);
}

double StatisticInfo::GetTolerableNegativeError() const {
    // Percentage bands alternate with fixed ones and meet at their borders: 9 % of 50 is 4.5,
    // which holds up to 100, and 4.5 % of 200 is 9. A nominal of 400 gives 12. The tests must stay
    // in ascending order, since each relies on the smaller ranges having returned.
    double n = nominal;
    if (n < 5.0) return -1.0;
    if (n <= 50.0) return 0.09 * n;
    if (n <= 100.0) return 4.5;
    if (n <= 200.0) return 0.045 * n;
    if (n <= 300.0) return 9.0;
    if (n <= 500.0) return 0.03 * n;
    if (n <= 1000.0) return 15.0;
    if (n <= 10000.0) return 0.015 * n;
    if (n <= 15000.0) return 150.0;
    return 0.01 * n;
}
