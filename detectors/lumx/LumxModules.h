#pragma once
// The SDK's insides shared by the core and its two built-in modules: the log context, the
// parameter records and the operation slots of a transport and a detector-type module.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/lumx/Lumx.h"

namespace lumx {

enum Operation : unsigned { kGet = 1, kSet = 2, kRead = 4, kWrite = 8 };
enum ValueType : unsigned { kString = 0, kInt = 1 };

class LogContext {
public:
    void Add(LUMX_LOG_HANDLER handler, void* user);
    void Message(const char* tag, unsigned level, const char* format, ...)
            __attribute__((format(printf, 4, 5)));

private:
    std::mutex lock_;  // the receiver thread logs too
    std::vector<std::pair<LUMX_LOG_HANDLER, void*>> handlers_;
};

struct ParameterRecord {
    uint32_t id = 0;
    const char* name = "";
    ValueType type = kInt;
    unsigned access = 0;
    // (operation, first, second, value: const char* or const int*)
    std::function<int(unsigned, int, int, const void*)> write;
    // (operation, first, second, int* out)
    std::function<int(unsigned, int, int, int*)> read;
};

// What the core gives a module: its log, parameter registration and the serial pass-through.
struct ModuleContext {
    LogContext* log = nullptr;
    std::function<void(ParameterRecord)> registerParameter;
    std::function<int(const void* data, int length, int port)> send;
    std::function<int(void* data, int* length, int port)> recv;
};

class TransportModule {
public:
    virtual ~TransportModule() = default;
    virtual int Open() = 0;
    virtual int Close() = 0;
    virtual int Setup(int lineBytes, int linesPerBlock, int minimumOutstanding) = 0;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int SerialSend(const void* data, int length, int port) = 0;
    virtual int SerialRecv(void* data, int* length, int port) = 0;
    virtual void* GetBlock(int timeoutMs) = 0;
    virtual int ReleaseBlock() = 0;
};

class DetectorModule {
public:
    virtual ~DetectorModule() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
    virtual int SendSetup() = 0;
    virtual void GetAcquisitionInfo(int& lineTimeUs, int& lineBytes) = 0;
};

// Null with the module's own log lines when it cannot be initialised.
std::unique_ptr<TransportModule> CreateGigeTransport(ModuleContext& context);
std::unique_ptr<DetectorModule> CreateV3Detector(ModuleContext& context);

}  // namespace lumx
