#pragma once
// Running statistics of one measured value of a lane, with the value's identity, display
// settings, limits and the per-zone sums and counts between the limits.
#include <cstdint>

#include "tessaro/core/records/RefCntObject.h"

struct PhysicalValueLimits;

// The fields of a statistic record, apart from its reference counting.
struct StatisticValues {
    // One zone: sums and counts, index 0 accepted, 1 rejected.
    struct Zone {
        double sum[2];
        int32_t count[2];
    };

    // Identity and display.
    int32_t valueId = -1;
    int32_t setupPage = 9;
    wchar_t name[128] = {};
    wchar_t unit[32] = {};
    int32_t decimalPlaces = 0;
    uint8_t showOnXRayImage = 0;
    uint8_t show2ndValueOnMainPage = 0;
    uint8_t show2ndValueOnXRayImage = 0;
    int32_t display2ndValue = 0;
    wchar_t texts[4][128] = {};

    // Accumulators.
    double lastValue, lastSecondValue;
    int32_t countAll, countAccepted, countRejected, countRejectedAboveNominal,
            countRejectedAtOrBelowNominal;
    double sumAll, sumAccepted, sumRejected;
    double sumSecondAll, sumSecondAccepted, sumSecondRejected;
    double sumSquaresAll, sumSquaresAccepted, sumSquaresRejected;
    double sumRejectedAboveNominal, sumRejectedAtOrBelowNominal;
    double meanAll, meanAccepted, meanRejected;
    double weightedMeanAll, weightedMeanAccepted, weightedMeanRejected;
    double stdDevAll, stdDevAccepted, stdDevRejected;
    double giveaway, giveawayPercent;
    double maxAll, maxAccepted, maxRejected;
    double minAll, minAccepted, minRejected;
    double lastAccepted, lastRejected, lastBelowLowerLimit, lastAboveUpperLimit;

    // Limits and zones.
    double upperLimit = 0.0;
    Zone zone1;  // above the upper limit
    double upperWarning = 0.0;
    Zone zone2;  // upper warning to upper limit
    Zone zone3;  // nominal to upper warning
    double nominal = 0.0;
    Zone zone4;  // lower warning to nominal
    double lowerWarning = 0.0;
    Zone zone5;  // lower limit to lower warning
    double lowerLimit = 0.0;
    Zone zone6;  // below the lower limit
    double tare = 0.0;
    double offset = 0.0;
    double slope = 0.0;
    uint8_t autoMeanCorrection = 0;
    uint8_t rejectHighWeights = 0;
    double zoneOfIndecision = 0.0;
    uint8_t useUpperAverageOffset = 1;
};

class StatisticInfo : public RefCntObject, public StatisticValues {
public:
    explicit StatisticInfo(ResourceServer* pool = nullptr);
    StatisticInfo(ResourceServer* pool, int32_t valueId, int32_t setupPage,
                  const PhysicalValueLimits& limits, const wchar_t* name, const wchar_t* unit,
                  int32_t decimalPlaces, bool showOnXRayImage, bool show2ndValueOnMainPage,
                  bool show2ndValueOnXRayImage, int32_t display2ndValue);
    // Plain copy of every field for display; the copy belongs to no pool and nobody holds it.
    StatisticInfo(const StatisticInfo& other);
    StatisticInfo& operator=(const StatisticInfo& other);

    void Setup(int32_t valueId, int32_t setupPage, const PhysicalValueLimits& limits,
               const wchar_t* name, const wchar_t* unit, int32_t decimalPlaces,
               bool showOnXRayImage, bool show2ndValueOnMainPage, bool show2ndValueOnXRayImage,
               int32_t display2ndValue);
    void ResetAccumulators();
    void SetText(int i, const wchar_t* text);
    const wchar_t* GetText(int i) const { return i >= 0 && i < 4 ? texts[i] : L""; }
    // Tolerable negative error of prepackages for the nominal quantity; -1 below 5.
    double GetTolerableNegativeError() const;
};
