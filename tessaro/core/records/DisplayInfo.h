#pragma once
// A mark that a node draws over an image.
#include <cstdint>
#include <string>

#include "tessaro/core/records/RefCntObject.h"

class DisplayInfo : public RefCntObject {
public:
    explicit DisplayInfo(ResourceServer* pool = nullptr) : RefCntObject(pool) { text.reserve(32); }
    void Clear() {
        left = top = bottom = right = 0;
        operatorIndex = -1;
        operatorId = -1;
        objectSize = 0;
        groupNumber = -1;
        kind = 0;
        text.clear();  // keeps its capacity
    }

    int32_t left = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    int32_t operatorIndex = -1;  // -1: no operator
    int32_t operatorId = -1;
    int32_t objectSize = 0;
    int32_t groupNumber = -1;  // negative: a mark the trace feed does not count
    int32_t kind = 0;          // the trace feed counts marks per kind
    std::wstring text;
};
