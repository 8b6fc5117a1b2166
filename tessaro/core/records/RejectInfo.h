#pragma once
// One reject decision: the area to reject, in detector pixels and belt positions.
#include <cstdint>

#include "tessaro/core/records/RefCntObject.h"

class RejectInfo : public RefCntObject {
public:
    explicit RejectInfo(ResourceServer* pool = nullptr) : RefCntObject(pool) { Clear(); }
    void Clear() {
        xStart = 2147483647;
        startBeltPosition = 2147483647;
        endBeltPosition = 0;
        xEnd = 0;
        rejectBank = 0;
        greyMax = 0;
        meanGrey = 0.0;
        size = 0;
    }

    int32_t xStart;
    int32_t startBeltPosition;  // -1: the writer has no position
    int32_t endBeltPosition;
    int32_t xEnd;
    int32_t rejectBank;
    int32_t greyMax;
    double meanGrey;
    int32_t size;
};
