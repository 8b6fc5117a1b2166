#pragma once
#include <cstdint>

#include "Base/ThreadPool.h"

// Runs a lane loop on the core's pool.
class PipeLaneIfc;
using LaneLoopFn = void (*)(PipeLaneIfc* lane);

class LaneThreadRequest : public ThreadRequest {
public:
    LaneThreadRequest(PipeLaneIfc* lane, LaneLoopFn loop) : lane_(lane), loop_(loop) {}
    // A loop that ends with an exception is logged and raises event 68 with the lane's name.
    void Run(uint32_t threadId) override;

private:
    PipeLaneIfc* lane_;
    LaneLoopFn loop_;
};
