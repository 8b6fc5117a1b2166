#pragma once
// Line timing: from the wanted line time and the LIF format to the LIF clock period and the
// four load generator cycles. Both board generations calculate the same way; the third
// generation's cycle 1 carries 40 extra load pulses.
#include <cstdint>

namespace loadgen {

enum class Generation { Second, Third };

struct Cycle {
    int ldCnt;  // counts, not register values
    int lph;
    int lpl;
};

struct Timing {
    double seconds;  // line time of the programmed cycles
    Cycle cycles[4];
    bool unreachable;  // the line time lies below the shortest possible line
};

// Clock period in seconds for 2, 4, 8 or 16 MHz; 0 for any other clock.
double ClockPeriod(int lifClockMHz);

// False for an invalid clock, with nothing calculated.
bool Calculate(Generation generation, int lineTimeUs, int lifClockMHz, int samplingFrequencyKHz,
               int maxBoardsOnLIF, int doublePixelsPerBoard, int dualEnergy, Timing& timing);

// Register offsets of generator 0 for a base (0x100 or 0x1100): cycle c, field 0 LDCnt,
// 2 LPH, 3 LPL.
constexpr uint32_t Register(uint32_t base, int cycle, int field) {
    return base + cycle * 0x10 + field * 4;
}

}  // namespace loadgen
