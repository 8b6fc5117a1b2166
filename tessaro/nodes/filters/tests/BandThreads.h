#pragma once
// Three bands of lines on threads of their own, as a graph's pool runs them; small images get
// bands narrower than the windows.
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include "tessaro/nodes/filters/ImageHelpers.h"

namespace filtertest {

class BandThreads : public LineBands {
public:
    int32_t Count(int32_t lines) override { return std::min(3, lines); }
    void Run(int32_t count, int32_t first, int32_t last, BandWork work) override {
        const int64_t lines = int64_t(last) - first + 1;
        auto start = [&](int32_t band) { return first + int32_t(lines * band / count); };
        std::vector<std::thread> threads;
        for (int32_t band = 1; band < count; ++band)
            threads.emplace_back(work, band, start(band), start(band + 1) - 1);
        work(0, first, start(1) - 1);
        for (std::thread& thread : threads) thread.join();
    }
};

}  // namespace filtertest
