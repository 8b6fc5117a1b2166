#pragma once
// A pool request that calls a function with a user pointer: the core's calibration and
// validation bodies run as these.
#include <cstdint>

#include "Base/ThreadPool.h"

class UserDataThreadRequest final : public ThreadRequest {
public:
    using Function = void (*)(void* user);
    UserDataThreadRequest(Function function, void* user) : function_(function), user_(user) {}
    // An exception of the body ends the request, not the worker.
    void Run(uint32_t) override {
        try {
            function_(user_);
        } catch (...) {}
    }

private:
    Function function_;
    void* user_;
};
