/*
 * Derives an object's mean, spread, porosity and material from the sums and counts kept in the
 * record, without going back to pixels. For a size of 0 the first three are 0, which avoids a
 * division by zero.
 */
#include "tessaro/core/records/ObjectInfo.h"

#include <cmath>
#include <cstddef>

#include "IOBMachine/detectors/DK01.h"

ObjectInfo::ObjectInfo(ResourceServer* pool) : RefCntObject(pool) {}

void ObjectInfo::Clear() {
    size = 0;
    highGreySum = 0.0;
    highGreyMin = 0;
    highGreyMax = 0;
    selected = 1;
}

double ObjectInfo::GetMeanGrey() const { return size ? greySum / size : 0.0; }

double ObjectInfo::GetMeanGreyHigh() const { return size ? highGreySum / size : 0.0; }

// Sample deviation from the running sums: grey values 2 and 4 give v = (20 - 36 / 2) / 1 = 2, so
// 1.41. Rounding can push v slightly below 0, where the root would be NaN.
double ObjectInfo::GetGreyStdDev() const {
    double n = size;
    if (size < 2) return 0.0;
    double v = (greySquareSum - greySum * greySum / n) / (n - 1.0);
    return v < 0.0 ? 0.0 : std::sqrt(v);
}

double ObjectInfo::GetPorosity() const {
    if (size == 0 || poreCount == 0) return 0.0;
    // Twelve counts weigh as one pixel: 24 counts with a size of 6 give 2 / (6 + 2) = 0.25.
    double pores = poreCount / 12.0;
    double x = pores / (size + pores);
    return x < 0.0 ? 0.0 : x;
}

uint16_t ObjectInfo::GetMaterial() const {
    DK01* lib = DK01::Instance();
    if (!lib || !lib->IsLoaded()) return 0;
    int material = lib->CalcMatValue(static_cast<unsigned>(GetMeanGrey()),
                                     static_cast<unsigned>(GetMeanGreyHigh()));
    return static_cast<uint16_t>(material);
}

void ReleaseEach(const std::vector<ObjectInfo*>& objects) {
    // The records of a long list have left the cache: each is asked for a few releases
    // ahead, so that the releases do not wait on their misses one after another.
    constexpr size_t kAhead = 8;
    const size_t n = objects.size();
    for (size_t i = 0; i < n; ++i) {
        if (i + kAhead < n) {
            const char* ahead = reinterpret_cast<const char*>(objects[i + kAhead]);
            __builtin_prefetch(ahead, 1);
            // The base part may straddle two cache lines, so its last byte is asked for too.
            __builtin_prefetch(ahead + sizeof(RefCntObject) - 1, 1);
        }
        objects[i]->Release();
    }
}
