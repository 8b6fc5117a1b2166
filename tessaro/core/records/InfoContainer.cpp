/*
 * Starts each record as KindNone and zeroes the payload for every layout.
 */
#include "tessaro/core/records/InfoContainer.h"

#include <cstring>

InfoContainer::InfoContainer(ResourceServer* pool) : RefCntObject(pool) { Clear(); }

void InfoContainer::Clear() {
    kind = KindNone;
    std::memset(payload.bytes, 0, sizeof payload.bytes);
}
