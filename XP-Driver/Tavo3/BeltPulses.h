#pragma once
// The belt-encoder pulses per second that both board drivers estimate from the positions of
// processed lines: after 20 positions, or a second's worth of line interrupts, the pulses
// seen are scaled to a second.
#include <cstdint>

struct BeltPulseEstimate {
    uint32_t samples;
    uint32_t last;
    uint32_t perSecond;

    void Line(uint32_t position, uint32_t interruptsPerSec) {
        ++samples;
        uint32_t d = position - last;
        if (position < last) d += 16384;
        if (d >= 20 || samples > interruptsPerSec) {
            perSecond = interruptsPerSec * d / samples;
            last = position;
            samples = 0;
        }
    }
};
