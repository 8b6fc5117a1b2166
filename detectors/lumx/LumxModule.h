#pragma once
// The contract between the SDK core and its plug-ins, loaded by name: a transport module
// (the grabber) and a detector-type module. Each exports only lumx_module_initialise, which
// checks the context's version, registers its parameters and fills its operation slots; from
// then on the core drives it through the slots and it reaches the core through the context.
#include <cstdint>

#include "detectors/lumx/log/LumxLog.h"

struct LumxHandle;

namespace lumx {

enum Operation : unsigned { kGet = 1, kSet = 2, kRead = 4, kWrite = 8 };
enum ValueType : unsigned { kString = 0, kInt = 1 };

constexpr uint32_t kDetectorModuleVersion = 0x10000006;
constexpr uint32_t kTransportModuleVersion = 0x20000007;
constexpr const char* kSdkVersionText = "LUMX_4.0.0.6017";

// (context, extra, operation, first index, second index, value: const char* or const int*)
using ParameterWriteFn = int (*)(void* context, void* extra, unsigned operation, int first,
                                 int second, const void* value);
// (context, extra, operation, first index, second index, int result, its size in bytes: 4)
using ParameterReadFn = int (*)(void* context, void* extra, unsigned operation, int first,
                                int second, int* out, int* size);
using RegisterParameterFn = int (*)(LumxHandle* owner, uint32_t id, const char* name, uint32_t type,
                                    uint32_t access, void* context, void* extra,
                                    ParameterWriteFn write, ParameterReadFn read);
using SendFn = int (*)(LumxHandle* owner, const void* data, int length, int port);
using RecvFn = int (*)(LumxHandle* owner, void* data, int* length, int port);

struct ModuleContext;

struct DetectorSlots {
    int (*uninitialise)(ModuleContext* context);
    int (*stop)(void* state);
    int (*start)(void* state);
    int (*send_setup)(void* state);
    // out[0]: line time in microseconds, out[1]: line width in bytes, from the cached settings.
    int (*get_acquisition_info)(void* state, int* out);
    int (*read_setup)(void* state);
};

struct TransportSlots {
    int (*uninitialise)(ModuleContext* context);
    int (*stop)(void* state);
    int (*start)(void* state);
    int (*open)(void* state);
    int (*close)(void* state);
    int (*setup)(void* state, int lineBytes, int linesPerBlock, int minimumOutstanding);
    int (*serial_send)(void* state, const void* data, int length, int port);
    int (*serial_recv)(void* state, void* data, int* length, int port);
    void* (*get_block)(void* state, int timeoutMs);
    int (*release_block)(void* state);
};

struct ModuleContext {
    uint32_t version;
    LogContext* log;
    LumxHandle* owner;
    RegisterParameterFn register_parameter;
    SendFn send;
    RecvFn receive;
    void* state;  // the module's own
    union {
        DetectorSlots detector;
        TransportSlots transport;
    };
};

using ModuleInitialiseFn = int (*)(ModuleContext* context);
constexpr const char* kModuleInitialiseName = "lumx_module_initialise";

}  // namespace lumx

#define LUMX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
