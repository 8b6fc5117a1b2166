#pragma once
// The filter helpers' bands on a pool of their own for a benchmark: `threads` - 1 workers and
// the calling thread, current on the calling thread while this lives. One thread: no bands.
#include <algorithm>
#include <cstdint>

#include "Base/ThreadPool.h"
#include "tessaro/nodes/filters/ImageHelpers.h"
#include "tessaro/nodes/filters/PoolBands.h"

class PoolBandsScope {
public:
    explicit PoolBandsScope(int32_t threads) : pool_(std::max(1, threads - 1), 1000) {
        if (threads > 1) {
            pool_.Start();
            bands_.Attach(&pool_, true, threads);
        }
    }
    ~PoolBandsScope() { pool_.Stop(); }
    PoolBandsScope(const PoolBandsScope&) = delete;
    PoolBandsScope& operator=(const PoolBandsScope&) = delete;

private:
    ThreadPool pool_;
    PoolBands bands_;
    LineBands::Scope scope_{&bands_};
};
