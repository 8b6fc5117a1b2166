#pragma once
// The ranges that the per-image aggregates of an object analyser took over the images of
// one kind (known good or known bad products), for the service technician's super-learning.
#include <cstdint>

#include "tessaro/nodes/analysis/ObjectInfoSum.h"

class AutoLearnObjectInfoSum {
public:
    // Range 0 is the object count; then aggregate a of set measure m is 1 + m * 4 + a
    // for the twelve measures Size to Height.
    static constexpr int Measures = 12;
    static constexpr int RangeCount = 1 + Measures * 4;
    static bool IsUnsigned(int range);
    // "NumObjects", "MinSize", ..., "AvgHeight".
    static const char* RangeName(int range);

    AutoLearnObjectInfoSum() { Reset(); }
    virtual ~AutoLearnObjectInfoSum() = default;

    void Reset();
    void Add(const ObjectInfoSum& sum);

    int32_t images = 0;
    // Unsigned ranges hold whole numbers below 2^32.
    double min[RangeCount];
    double max[RangeCount];
};
