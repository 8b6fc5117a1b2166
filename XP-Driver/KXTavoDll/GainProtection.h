#pragma once
// The LIF command sequences that unlock and lock the gain writes of the detector boards.
// The boards' firmware and the library must agree on them; the values are our own.
#include <cstdint>

namespace gainprotection {

constexpr int kLength = 10;
constexpr uint8_t kUnlock[kLength] = {11, 8, 1, 2, 4, 8, 2, 1, 11, 0};
constexpr uint8_t kLock[kLength] = {11, 8, 2, 1, 4, 8, 1, 2, 11, 0};
// A 1 ms pause follows these commands (1st, 3rd, 5th, 7th, 9th and 10th).
constexpr bool PauseAfter(int index) { return index % 2 == 0 || index == kLength - 1; }

}  // namespace gainprotection
