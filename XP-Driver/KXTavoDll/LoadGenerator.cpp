/*
 * Fits a line of four load generator cycles into the wanted line time. Calculate starts from the
 * smallest pulse length it accepts for the sampling frequency, lengthens the pulses by whole
 * clocks and then puts what is left into two single-pulse cycles. A line time below that first
 * line is no failure: its cycles are returned with unreachable set.
 */
#include "XP-Driver/KXTavoDll/LoadGenerator.h"

#include <algorithm>
#include <cmath>

namespace loadgen {

double ClockPeriod(int lifClockMHz) {
    switch (lifClockMHz) {
    case 2: return 0.5e-6;
    case 4: return 0.25e-6;
    case 8: return 0.125e-6;
    case 16: return 0.0625e-6;
    default: return 0;
    }
}

bool Calculate(Generation generation, int lineTimeUs, int lifClockMHz, int samplingFrequencyKHz,
               int maxBoardsOnLIF, int doublePixelsPerBoard, int dualEnergy, Timing& timing) {
    const double T = ClockPeriod(lifClockMHz);
    if (T == 0) return false;
    const int A = generation == Generation::Third ? 40 : 0;
    // Clocks per load pulse, rounded up: 800 kHz at 8 MHz gives 10.6, so 11, which the next line
    // raises to the minimum of 17.
    int h = static_cast<int>(std::ceil((1.0 / (samplingFrequencyKHz * 1000.0)) / (T * 16 / 17)));
    h = std::max(h, 17);
    const int c = maxBoardsOnLIF * ((doublePixelsPerBoard || dualEnergy) ? 128 : 64);
    const int L = c + A;
    int t2 = 2, t3 = 2;
    int lph1 = 0, lpl1 = 0, lph2 = 8, lpl2 = 8, lph3 = 1, lpl3 = 1;
    bool clamped = false;
    timing.unreachable = false;
    for (int pass = 1;; ++pass) {
        const double time = (t2 + t3 + double(L) * h + 4.0 * h) * T;
        timing.seconds = time;
        const double rest = lineTimeUs / 1000000.0 - time;
        if (rest < 0) {
            timing.unreachable = true;
            lpl1 = std::min(h / 2, 15);
            lph1 = h - lpl1;
            break;
        }
        if (pass == 1) {
            // Example: 1500 us at 8 MHz with L = 360 and h = 17 leaves 726 us, 15 whole clocks for
            // each of 364 pulses, so h becomes 32. The second pass gives t2 and t3 174 clocks
            // each, 12000 clocks in all.
            h += static_cast<int>(std::trunc(rest / ((L + 4) * T)));
            lpl1 = std::min(h / 2, 15);
            lph1 = std::min(h - lpl1, 1024);
            clamped = clamped || lph1 != h - lpl1;
        } else if (pass == 2) {
            const int d = static_cast<int>(std::trunc(rest / (2 * T)));
            t2 += d;
            t3 += d;
            lpl2 = std::min(t2 / 2, 1024);
            lph2 = std::min(t2 - lpl2, 1024);
            lpl3 = std::min(t3 / 2, 1024);
            lph3 = std::min(t3 - lpl3, 1024);
            clamped = clamped || lph2 + lpl2 != t2 || lph3 + lpl3 != t3;
        } else {
            break;
        }
    }
    timing.cycles[0] = {4, lph1, lpl1};
    timing.cycles[1] = {L, lph1, lpl1};
    timing.cycles[2] = {1, lph2, lpl2};
    timing.cycles[3] = {1, lph3, lpl3};
    if (clamped) {
        // A phase held at its 10-bit limit makes the programmed line shorter than the
        // calculation assumed; the line time reported is the one the board will run.
        double clocks = 0;
        for (const Cycle& cycle : timing.cycles)
            clocks += double(cycle.ldCnt) * (cycle.lph + cycle.lpl);
        timing.seconds = clocks * T;
    }
    return true;
}

}  // namespace loadgen
