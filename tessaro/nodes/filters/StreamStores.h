#pragma once
// Stores past the caches for output layers too large to stay in them until the next node
// reads them (the destination is then not read first). The caller fences after its lines.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Base/CpuFeatures.h"
#include "platform/simd/Simd.h"

namespace streamstores {

// Layers of this many bytes and more are written past the caches.
constexpr size_t kStreamedLayerBytes = size_t(4) << 20;

#if !TESSARO_PORTABLE_LOOPS

// A copy of n values past the caches, aligned on its destination.
__attribute__((target("avx2"))) inline void StreamCopy(uint16_t* d, const uint16_t* s,
                                                       int32_t n) {
    if ((reinterpret_cast<uintptr_t>(d) & 1) != 0) {
        std::memcpy(d, s, size_t(n) * sizeof(uint16_t));
        return;
    }
    int32_t x = 0;
    for (; x < n && (reinterpret_cast<uintptr_t>(d + x) & 31) != 0; ++x) d[x] = s[x];
    for (; x + 16 <= n; x += 16) simd::StorePastCaches(d + x, simd::Load256(s + x));
    for (; x < n; ++x) d[x] = s[x];
}
#endif

// Whether a layer of this many values is written past the caches (never by the portable
// loops).
inline bool StreamsLayer(size_t values) {
#if TESSARO_PORTABLE_LOOPS
    (void)values;
    return false;
#else
    return HasAvx2() && values * sizeof(uint16_t) >= kStreamedLayerBytes;
#endif
}

// n values from s to d, past the caches with `stream`.
inline void Copy(uint16_t* d, const uint16_t* s, size_t n, bool stream) {
#if !TESSARO_PORTABLE_LOOPS
    if (stream) {
        StreamCopy(d, s, int32_t(n));
        return;
    }
#else
    (void)stream;
#endif
    std::memcpy(d, s, n * sizeof(uint16_t));
}

}  // namespace streamstores
