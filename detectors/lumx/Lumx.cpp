#include "detectors/lumx/Lumx.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "detectors/lumx/LumxModules.h"

namespace lumx {

void LogContext::Add(LUMX_LOG_HANDLER handler, void* user) {
    std::lock_guard<std::mutex> guard(lock_);
    handlers_.emplace_back(handler, user);
}

void LogContext::Message(const char* tag, unsigned level, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::lock_guard<std::mutex> guard(lock_);
    for (const auto& [handler, user] : handlers_)
        if (handler) handler(tag, level, text, user);
}

}  // namespace lumx

using lumx::kGet;
using lumx::kInt;
using lumx::kRead;
using lumx::kSet;
using lumx::kString;
using lumx::kWrite;

struct LumxHandle {
    static constexpr uint32_t kMagic = 0xcafef00d;
    uint32_t magic = kMagic;
    lumx::LogContext log;
    int minimumOutstanding = 100;
    int lineWidthOverride = 0;
    int lineTimeOverride = 0;
    std::vector<lumx::ParameterRecord> parameters;  // in registration order
    lumx::ModuleContext detectorContext;
    lumx::ModuleContext transportContext;
    // The detector module is freed before the transport it sends through.
    std::unique_ptr<lumx::TransportModule> transport;
    std::unique_ptr<lumx::DetectorModule> detector;
    bool hardwareOpen = false;

    void Log(unsigned level, const char* format, const char* text = "") {
        log.Message("lumx", level, format, text);
    }
};

namespace {

constexpr const char* kTag = "lumx";

bool Valid(LUMX_HANDLE h) { return h && h->magic == LumxHandle::kMagic; }

int IntValue(const void* value) { return *static_cast<const int*>(value); }

int Send(LumxHandle* h, const void* data, int length, int port) {
    if (!h->hardwareOpen || !h->transport) {
        h->log.Message(kTag, LUMX_LOG_ERROR, "Could not send as hardware is not open!");
        return 1;
    }
    return h->transport->SerialSend(data, length, port);
}

int Recv(LumxHandle* h, void* data, int* length, int port) {
    if (!h->hardwareOpen || !h->transport) {
        h->log.Message(kTag, LUMX_LOG_ERROR, "Could not recv as hardware is not open!");
        return 1;
    }
    return h->transport->SerialRecv(data, length, port);
}

void Acquisition(LumxHandle* h, int& lineTime, int& lineWidth) {
    h->detector->GetAcquisitionInfo(lineTime, lineWidth);
    if (h->lineTimeOverride) lineTime = h->lineTimeOverride;
    if (h->lineWidthOverride) lineWidth = h->lineWidthOverride;
}

// A module is mapped once for the handle's life; only the built-in names exist.
template <typename M, typename Create>
int MapModule(LumxHandle* h, std::unique_ptr<M>& slot, const char* name, const char* builtIn,
              Create create, const char* ignored, const char* mapped) {
    if (slot) {
        h->Log(LUMX_LOG_WARNING, "%s", ignored);
        return 0;
    }
    if (std::strcmp(name, builtIn) != 0) {
        h->log.Message(kTag, LUMX_LOG_ERROR, "Could not load module '%s'", name);
        return 6;
    }
    slot = create();
    if (!slot) return 6;
    h->log.Message(kTag, LUMX_LOG_INFO, mapped, name);
    return 0;
}

void RegisterCore(LumxHandle* h) {
    auto add = [h](lumx::ParameterRecord r) { h->parameters.push_back(std::move(r)); };
    add({LUMX_Px_AcquisitionIface, "AcquisitionIface", kString, kSet,
         [h](unsigned, int, int, const void* v) {
             return MapModule(
                     h, h->transport, static_cast<const char*>(v), "vorn-gige",
                     [h] { return lumx::CreateGigeTransport(h->transportContext); },
                     "Ignoring setting of grabber interface because it is already set!",
                     "Acquisition interface is '%s'");
         },
         nullptr});
    add({LUMX_Px_DetectorType, "DetectorType", kString, kSet,
         [h](unsigned, int, int, const void* v) {
             return MapModule(
                     h, h->detector, static_cast<const char*>(v), "vorn-v3-det",
                     [h] { return lumx::CreateV3Detector(h->detectorContext); },
                     "Ignoring setting of detector type because it is already set!",
                     "Detector type is '%s'");
         },
         nullptr});
    add({LUMX_Px_MinimumOutstanding, "MinimumOutstanding", kInt, kSet,
         [h](unsigned, int, int, const void* v) {
             h->minimumOutstanding = IntValue(v);
             h->log.Message(kTag, LUMX_LOG_INFO, "Minimum outstanding buffer set to %dms",
                            h->minimumOutstanding);
             return 0;
         },
         nullptr});
    auto acquisitionRead = [h](bool time) {
        return [h, time](unsigned, int, int, int* out) {
            if (!h->detector) {
                h->Log(LUMX_LOG_ERROR,
                       "Can't get acquisition information until detector module is loaded.");
                return 6;
            }
            int lineTime = 0, lineWidth = 0;
            Acquisition(h, lineTime, lineWidth);
            *out = time ? lineTime : lineWidth;
            return 0;
        };
    };
    add({LUMX_Px_LineTime, "LineTime", kInt, kGet | kSet,
         [h](unsigned, int, int, const void* v) {
             h->lineTimeOverride = IntValue(v);
             h->log.Message(kTag, LUMX_LOG_WARNING, "Line Time overridden to %d",
                            h->lineTimeOverride);
             return 0;
         },
         acquisitionRead(true)});
    add({LUMX_Px_LineWidth, "LineWidth", kInt, kGet | kSet,
         [h](unsigned, int, int, const void* v) {
             h->lineWidthOverride = IntValue(v);
             h->log.Message(kTag, LUMX_LOG_WARNING, "Line Width overridden to %d",
                            h->lineWidthOverride);
             return 0;
         },
         acquisitionRead(false)});
}

lumx::ParameterRecord* Find(LumxHandle* h, uint32_t id) {
    for (auto& r : h->parameters)
        if (r.id == id) return &r;
    h->log.Message(kTag, LUMX_LOG_WARNING, "Parameter with id (0x%x) could not be found.", id);
    return nullptr;
}

lumx::ParameterRecord* Allowed(LumxHandle* h, uint32_t id, unsigned operation) {
    lumx::ParameterRecord* r = Find(h, id);
    if (r && !(r->access & operation)) {
        h->log.Message(kTag, LUMX_LOG_ERROR, "Operation not supported on '%s'", r->name);
        return nullptr;
    }
    return r;
}

int WriteParameter(LUMX_HANDLE h, uint32_t id, const void* value, lumx::ValueType type,
                   unsigned operation, int first, int second) {
    if (!Valid(h)) return 5;
    if (!Find(h, id)) return 7;
    lumx::ParameterRecord* r = Allowed(h, id, operation);
    if (!r) return 1;
    if (r->type != type) {
        h->Log(LUMX_LOG_ERROR, "Incorrect data type");
        return 1;
    }
    if (!r->write) {
        h->log.Message(kTag, LUMX_LOG_ERROR,
                       "Write of parameter id %d unsupported. (fn_write==NULL)",
                       static_cast<int>(id));
        return 1;
    }
    // The record is copied: a module loaded by this write adds records to the list.
    auto write = r->write;
    return write(operation, first, second, value);
}

}  // namespace

LUMX_API int lumx_allocx(int, LUMX_HANDLE* out) {
    if (!out) return 4;
    *out = nullptr;
    auto* h = new (std::nothrow) LumxHandle;
    if (!h) return 4;
    RegisterCore(h);
    for (lumx::ModuleContext* c : {&h->detectorContext, &h->transportContext}) {
        c->log = &h->log;
        c->registerParameter = [h](lumx::ParameterRecord r) {
            h->parameters.push_back(std::move(r));
        };
        c->send = [h](const void* data, int length, int port) {
            return Send(h, data, length, port);
        };
        c->recv = [h](void* data, int* length, int port) { return Recv(h, data, length, port); };
    }
    *out = h;
    return 0;
}

LUMX_API int lumx_free(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (h->detector) {
        h->Log(LUMX_LOG_DEBUG, "Uninitialising detector...");
        h->detector.reset();
    }
    if (h->transport) {
        h->Log(LUMX_LOG_DEBUG, "Uninitialising grabber...");
        h->transport.reset();
    }
    h->Log(LUMX_LOG_DEBUG, "Stopping log.");
    h->magic = 0;
    delete h;
    return 0;
}

LUMX_API int lumx_addloghandler(LUMX_HANDLE h, LUMX_LOG_HANDLER handler, void* user) {
    if (!Valid(h)) return 5;
    h->log.Add(handler, user);
    return 0;
}

LUMX_API int lumx_set_s(LUMX_HANDLE h, uint32_t id, const char* text) {
    return WriteParameter(h, id, text ? text : "", kString, kSet, 0, 0);
}

LUMX_API int lumx_set_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int value) {
    return WriteParameter(h, id, &value, kInt, kSet, first, second);
}

LUMX_API int lumx_write_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int value) {
    return WriteParameter(h, id, &value, kInt, kWrite, first, second);
}

LUMX_API int lumx_get_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int* out) {
    if (!Valid(h)) return 5;
    if (!out) return 1;
    *out = 0;
    if (!Find(h, id)) return 7;
    lumx::ParameterRecord* r = Allowed(h, id, kGet);
    if (!r || r->type != kInt) return 1;
    if (!r->read) {
        h->log.Message(kTag, LUMX_LOG_ERROR, "Read of parameter id %d unsupported. (fn_read==NULL)",
                       static_cast<int>(id));
        return 1;
    }
    return r->read(kGet, first, second, out);
}

namespace {

int OpenHardware(LumxHandle* h) {
    if (h->hardwareOpen) return 0;
    const int rc = h->transport->Open();
    if (rc != 0) {
        h->Log(LUMX_LOG_ERROR, "Could not open acquisition device.");
        return rc;
    }
    h->hardwareOpen = true;
    return 0;
}

}  // namespace

LUMX_API int lumx_configure(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!h->transport || !h->detector) {
        h->Log(LUMX_LOG_ERROR, "Can't configure with missing modules");
        return 6;
    }
    if (const int rc = OpenHardware(h); rc != 0) return rc;
    h->Log(LUMX_LOG_DEBUG, "Setting up detector.");
    const int rc = h->detector->SendSetup();
    if (rc != 0) h->Log(LUMX_LOG_WARNING, "Failed to send detector setup");
    return rc;
}

LUMX_API int lumx_start(LUMX_HANDLE h, int lines) {
    if (!Valid(h)) return 5;
    if (!h->transport || !h->detector) {
        h->Log(LUMX_LOG_ERROR, "Can't start with missing modules");
        return 6;
    }
    if (const int rc = OpenHardware(h); rc != 0) return rc;
    int lineTime = 0, lineWidth = 0;
    Acquisition(h, lineTime, lineWidth);
    // A line time of 0 would divide by zero: the least ring depth then.
    int outstanding = lineTime > 0 ? h->minimumOutstanding * 1000 / lineTime : 10;
    if (outstanding < 10) outstanding = 10;
    char text[128];
    std::snprintf(text, sizeof text, "Line width: %d bytes. Line time %d us, Min outstd %d lines",
                  lineWidth, lineTime, outstanding);
    h->Log(LUMX_LOG_DEBUG, "%s", text);
    if (const int rc = h->transport->Setup(lineWidth, lines, outstanding); rc != 0) {
        h->Log(LUMX_LOG_ERROR, "Failed to set up grabber");
        return rc;
    }
    if (const int rc = h->transport->Start(); rc != 0) {
        h->Log(LUMX_LOG_ERROR, "Failed to start grabber");
        return rc;
    }
    if (h->detector->Start() != 0) h->Log(LUMX_LOG_WARNING, "Failed send detector start");
    return 0;
}

LUMX_API int lumx_stop(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!h->transport || !h->detector) {
        h->Log(LUMX_LOG_ERROR, "Can't stop with missing modules");
        return 6;
    }
    const int detector = h->detector->Stop();
    const int transport = h->transport->Stop();
    if (detector != 0) {
        h->Log(LUMX_LOG_ERROR, "Could not stop detector.");
        return detector;
    }
    if (transport != 0) {
        h->Log(LUMX_LOG_ERROR, "Could not stop grabber.");
        return transport;
    }
    return 0;
}

LUMX_API int lumx_getblock(LUMX_HANDLE h, void** block, int timeoutMs) {
    if (!block) return 1;
    *block = (h && h->transport) ? h->transport->GetBlock(timeoutMs) : nullptr;
    return *block ? 0 : 1;
}

LUMX_API int lumx_releaseblock(LUMX_HANDLE h) {
    if (h && h->transport) h->transport->ReleaseBlock();
    return 0;
}
