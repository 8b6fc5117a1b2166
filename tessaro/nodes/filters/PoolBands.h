#pragma once
// Lines of a helper split over a thread pool's workers and the calling thread. The caller
// and the workers take the bands one by one, so the caller does them all itself when no
// worker comes (the workers may be running nodes of a parallel graph): a band is never
// waited for before someone runs it. After the first runs nothing touches the heap: the
// shared state is made once, and the workers' requests come from a list of their own.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "tessaro/nodes/filters/ImageHelpers.h"

class ThreadPool;

class PoolBands : public LineBands {
public:
    // Bands of fewer lines cost more in hand-offs than they save.
    static constexpr int32_t kMinLines = 48;

    // Throws std::bad_alloc when its state cannot be had.
    PoolBands();
    ~PoolBands() override;
    PoolBands(const PoolBands&) = delete;
    PoolBands& operator=(const PoolBands&) = delete;

    // The pool to split on, whether to split at all now (none or false: one band) and the
    // most bands to use (the processors there are).
    void Attach(ThreadPool* pool, bool split, int32_t most = MaxBands) {
        pool_ = pool;
        split_ = split;
        most_ = std::clamp(most, 1, int32_t(MaxBands));
    }
    int32_t Count(int32_t lines) override;
    void Run(int32_t count, int32_t first, int32_t last, BandWork work) override;

    struct Team;

private:
    std::shared_ptr<Team> team_;
    ThreadPool* pool_ = nullptr;
    bool split_ = false;
    int32_t most_ = 1;
    bool running_ = false;  // a band's work that asks for bands gets one
};
