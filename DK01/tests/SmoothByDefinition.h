#pragma once
// The masked 7 x 7 smoothing exactly as written: the 49 pixels in row order, a zero among
// them keeps the centre pixel. The reference of the tests and the benchmark's baseline.
#include <cstdint>

namespace dk01test {

inline constexpr int kKernel[7][7] = {
        {1, 6, 15, 20, 15, 6, 1},      {6, 12, 27, 47, 27, 12, 6},
        {15, 27, 54, 101, 54, 27, 15}, {20, 47, 101, 202, 101, 47, 20},
        {15, 27, 54, 101, 54, 27, 15}, {6, 12, 27, 47, 27, 12, 6},
        {1, 6, 15, 20, 15, 6, 1},
};

// The smoothing as written: the 49 pixels in row order, a zero among them keeps the centre.
inline void SmoothByDefinition(const uint16_t* mask, const uint16_t* src, uint16_t* out, int pitch,
                               int x0, int y0, int x1, int y1) {
    for (int y = y0 + 3; y <= y1 - 3; ++y)
        for (int x = x0 + 3; x <= x1 - 3; ++x) {
            const int c = y * pitch + x;
            if (mask[c] == 0) {
                out[c] = 0;
                continue;
            }
            long sum = 0;
            bool zero = false;
            for (int r = -3; r <= 3 && !zero; ++r)
                for (int k = -3; k <= 3 && !zero; ++k) {
                    const uint16_t v = src[c + r * pitch + k];
                    zero = v == 0;
                    sum += long(kKernel[r + 3][k + 3]) * v;
                }
            out[c] = zero ? src[c] : uint16_t(double(sum) / 1526.0);
        }
}

}  // namespace dk01test
