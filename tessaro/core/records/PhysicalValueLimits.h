#pragma once
// The limits record of a physical value, exchanged between the value's description, the
// GUI's limits panels, the statistics and the calibration requests. What the ten slots
// hold depends on the setup page; a slot holds a double unless the page says otherwise.
#include <cstdint>

struct PhysicalValueLimits {
    union Slot {
        double value;
        int32_t ints[2];
        uint8_t bytes[8];
    };

    int32_t SetupPage = 99999;
    bool objectWeights = false;
    Slot slots[10] = {};  // slot n (1 to 10) is slots[n - 1]

    double& Value(int n) { return slots[n - 1].value; }
    double Value(int n) const { return slots[n - 1].value; }
    int32_t& Int(int n, int half = 0) { return slots[n - 1].ints[half]; }
    int32_t Int(int n, int half = 0) const { return slots[n - 1].ints[half]; }
    uint8_t& Byte(int n, int index) { return slots[n - 1].bytes[index]; }
    uint8_t Byte(int n, int index) const { return slots[n - 1].bytes[index]; }
};
