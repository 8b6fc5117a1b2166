#pragma once
// The SDK handle's layout, shared by the core and the frame and line library that owns one
// handle per handle of its own (it finds the mapped detector-type module and the log here).
#include <cstdint>

#include "detectors/lumx/LumxModule.h"
#include "platform/module/Module.h"

struct ParameterRecord {
    uint32_t id;
    const char* name;  // the owner's text, not copied
    uint32_t type;
    uint32_t access;
    void* context;
    void* extra;
    lumx::ParameterWriteFn write;
    lumx::ParameterReadFn read;
    ParameterRecord* next;
};

struct LumxHandle {
    static constexpr uint32_t kMagic = 0xcafef00d;
    uint32_t magic;
    lumx::LogContext* log;
    int commsDebugging;
    int minimumOutstanding;
    int lineWidthOverride;
    int lineTimeOverride;
    int moduleType;
    int diodePitch;
    int activeChannels;
    ParameterRecord* parameters;  // in registration order
    plat::HMODULE detectorLibrary;
    lumx::ModuleContext detector;
    plat::HMODULE transportLibrary;
    lumx::ModuleContext transport;
    int hardwareOpen;
};

