#pragma once
// Identifier counters of the configuration files count in 32-bit two's complement, as the
// files hold them: the largest value is followed by the smallest, never by an overflow.
#include <cstdint>

constexpr int32_t NextCounterValue(int32_t value) {
    return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}
