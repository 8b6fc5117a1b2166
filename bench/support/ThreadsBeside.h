#pragma once
// Ours on `threads` threads (the filter helpers' bands on a pool of the benchmark's) and
// OpenCV on as many, while this lives; the benchmark's label says how many each side used.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include <opencv2/core.hpp>

#include "bench/support/PoolBandsScope.h"

class ThreadsBeside {
public:
    ThreadsBeside(benchmark::State& state, int32_t threads, const std::string& label = {})
        : bands_(threads) {
        cv::setNumThreads(threads);
        state.SetLabel((label.empty() ? "" : label + ", ") + "threads " + std::to_string(threads) +
                       ", opencv " + std::to_string(cv::getNumThreads()));
    }
    ~ThreadsBeside() { cv::setNumThreads(1); }
    ThreadsBeside(const ThreadsBeside&) = delete;
    ThreadsBeside& operator=(const ThreadsBeside&) = delete;

private:
    PoolBandsScope bands_;
};
