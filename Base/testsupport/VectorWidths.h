#pragma once
// Test cases per vector width: a width the processor lacks (or any wide one in a
// ThreadSanitizer build, which runs the portable loops) would run a narrower case's code again.
#include "Base/CpuFeatures.h"

// Sets the widest vectors the loops may take (512, 256 or 0 bits); false where the loops would
// then take a narrower form than that.
inline bool LimitVectorBits(int bits) {
    VectorBitsLimit() = bits;
    return bits == 0 || (bits >= 512 ? HasAvx512() : HasAvx2());
}
