#pragma once
// The bottom contour of an object, as a node traced it.
#include <cstdint>

#include "tessaro/core/records/RefCntObject.h"

class BottomContour : public RefCntObject {
public:
    static constexpr int32_t MaxPoints = 2048;
    struct Point {
        int32_t x;
        int32_t y;
    };

    explicit BottomContour(ResourceServer* pool = nullptr) : RefCntObject(pool) {}
    void Clear() { pointCount = 0; }
    // Points beyond the room are dropped.
    bool AddPoint(int32_t x, int32_t y) {
        if (pointCount < 0 || pointCount >= MaxPoints) return false;
        points[pointCount++] = Point{x, y};
        return true;
    }

    int32_t pointCount = 0;
    Point points[MaxPoints];
};
