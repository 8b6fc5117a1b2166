#pragma once
// One measured value of an object image, with up to 64 value pairs (for example per zone).
#include <cstdint>
#include <string>

#include "tessaro/core/records/RefCntObject.h"

class ResultInfo : public RefCntObject {
public:
    static constexpr uint32_t MaxPairs = 64;

    explicit ResultInfo(ResourceServer* pool = nullptr);
    void Clear();
    // Entries beyond the 64 pairs are ignored; writers set the pair count themselves.
    void SetValue(uint32_t i, double v) {
        if (i < MaxPairs) values[i] = v;
    }
    void SetSecondValue(uint32_t i, double v) {
        if (i < MaxPairs) secondValues[i] = v;
    }

    double value = 0.0;
    int32_t valueId = -1;  // UniqueID of the value's description
    double secondValue = 0.0;
    double values[MaxPairs] = {};
    double secondValues[MaxPairs] = {};
    int32_t pairCount = 0;
    std::wstring name;
    std::wstring unit;
};
