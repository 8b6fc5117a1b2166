/*
 * Reserves the text buffers once and resets the record through pairCount, leaving old pair entries
 * in place.
 */
#include "tessaro/core/records/ResultInfo.h"

ResultInfo::ResultInfo(ResourceServer* pool) : RefCntObject(pool) {
    name.reserve(32);
    unit.reserve(8);
}

void ResultInfo::Clear() {
    value = 0.0;
    valueId = -1;
    secondValue = 0.0;
    pairCount = 0;
    name.clear();
    unit.clear();
}
