#pragma once
// One object that a labelling node found in an image.
#include <cstdint>
#include <vector>

#include "tessaro/core/records/RefCntObject.h"

class ObjectInfo : public RefCntObject {
public:
    explicit ObjectInfo(ResourceServer* pool = nullptr);

    // Initial state of a record handed out by its pool.
    void Clear();

    double GetMeanGrey() const;
    double GetMeanGreyHigh() const;
    double GetGreyStdDev() const;
    int32_t GetWidth() const { return right - left + 1; }
    int32_t GetHeight() const { return bottom - top + 1; }
    uint32_t GetResultValue() const { return size ? poreCount : 0; }
    double GetPorosity() const;
    // Material number of the mean grey pair from the material library; 0 without it.
    uint16_t GetMaterial() const;

    // Bounding box, inclusive: first column, first line, last line, last column.
    int32_t left = 0;
    int32_t top = 0;
    int32_t bottom = 0;
    int32_t right = 0;
    uint32_t size = 0;  // object pixels
    int32_t objectId = 0;
    double greySum = 0.0;  // low-energy values
    double greySquareSum = 0.0;
    double logSum = 0.0;
    int32_t greyMin = 0;
    int32_t greyMax = 0;
    uint8_t selected = 1;
    double highGreySum = 0.0;
    int32_t highGreyMin = 0;
    int32_t highGreyMax = 0;
    uint32_t poreCount = 0;
};

// One release for each object, in order (the lists' last release of their entries).
void ReleaseEach(const std::vector<ObjectInfo*>& objects);
