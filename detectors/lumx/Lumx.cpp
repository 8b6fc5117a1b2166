/*
 * Implements the C interface of a detector library around a handle that owns a log, a linked list
 * of typed parameters and two plug-in modules, one for the detector and one for the transport.
 * Setting a parameter looks up its record and calls its handler; two of the core handlers load the
 * plug-ins, whose initialisers append further parameters to the same list. Both modules must be
 * loaded before configuring, starting or stopping. Starting opens the transport, sizes its ring
 * from the detector's line time, and starts the transport ahead of the detector. Modules reach the
 * serial line through the handle, by way of lumx_send and lumx_recv.
 */
#include "detectors/lumx/Lumx.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "detectors/lumx/LumxHandle.h"
#include "detectors/lumx/LumxModule.h"
#include "platform/module/Module.h"

using lumx::kGet;
using lumx::kInt;
using lumx::kRead;
using lumx::kSet;
using lumx::kString;
using lumx::kWrite;
using lumx::log_message;
using lumx::ModuleContext;

namespace {
constexpr const char* kTag = "lumx";
}

namespace {

// False for null and for an object without the magic word; the entry points that ask turn it into
// return code 5.
bool Valid(const LumxHandle* h) { return h && h->magic == LumxHandle::kMagic; }

int IntValue(const void* value) { return *static_cast<const int*>(value); }

// Core parameters are registered with the handle as their context, which is what makes this cast
// right.
LumxHandle* Owner(void* context) { return static_cast<LumxHandle*>(context); }

// ---- the registry ----

int RegisterParameter(LumxHandle* h, uint32_t id, const char* name, uint32_t type, uint32_t access,
                      void* context, void* extra, lumx::ParameterWriteFn write,
                      lumx::ParameterReadFn read) {
    auto* record = new (std::nothrow)
            ParameterRecord{id, name, type, access, context, extra, write, read, nullptr};
    if (!record) {
        log_message(h->log, kTag, lumx::kLogMemory, "Failed to allocate parameter '%s'", name);
        return 4;
    }
    ParameterRecord** tail = &h->parameters;
    while (*tail) tail = &(*tail)->next;
    *tail = record;
    return 0;
}

// The records a module entered after `mark` (the tail's next pointer before it was called).
void DropParametersAfter(ParameterRecord** mark) {
    // The next pointer is read before its record is deleted. With mark at &h->parameters the whole
    // list goes; with mark at the old tail, the records before it stay untouched.
    for (ParameterRecord* r = *mark; r;) {
        ParameterRecord* next = r->next;
        delete r;
        r = next;
    }
    *mark = nullptr;
}

// Gives the address of the null pointer that ends the list. For an empty list that is
// &h->parameters itself, so appending and dropping need no special case.
ParameterRecord** Tail(LumxHandle* h) {
    ParameterRecord** tail = &h->parameters;
    while (*tail) tail = &(*tail)->next;
    return tail;
}

ParameterRecord* Find(LumxHandle* h, uint32_t id) {
    for (ParameterRecord* r = h->parameters; r; r = r->next)
        if (r->id == id) return r;
    // A miss is logged here, so callers only have to return 7.
    log_message(h->log, kTag, lumx::kLogWarning, "Parameter with id (0x%x) could not be found.",
                id);
    return nullptr;
}

// All set and write calls come through here. The handler gets a pointer that may lead to the entry
// point's own argument, so it has to copy what it wants to keep.
int WriteParameter(LumxHandle* h, uint32_t id, const void* value, uint32_t type, unsigned operation,
                   int first, int second) {
    if (!Valid(h)) return 5;
    ParameterRecord* r = Find(h, id);
    if (!r) return 7;
    // Setting and writing are separate access bits: a parameter registered with kSet alone refuses
    // lumx_write_i.
    if (!(r->access & operation)) {
        log_message(h->log, kTag, lumx::kLogError, "Operation not supported on '%s'", r->name);
        return 1;
    }
    // Handlers cast the value pointer without looking, so a wrong type must be stopped here;
    // otherwise an int would be read as text.
    if (r->type != type) {
        log_message(h->log, kTag, lumx::kLogError, "Incorrect data type");
        return 1;
    }
    if (!r->write) {
        log_message(h->log, kTag, lumx::kLogError,
                    "Write of parameter id %d unsupported. (fn_write==NULL)", static_cast<int>(id));
        return 1;
    }
    return r->write(r->context, r->extra, operation, first, second, value);
}

// Reads integers only; string parameters and a null out give 1.
int ReadParameter(LumxHandle* h, uint32_t id, int* out, unsigned operation, int first, int second) {
    if (!Valid(h)) return 5;
    ParameterRecord* r = Find(h, id);
    if (!r) return 7;
    if (!(r->access & operation)) {
        log_message(h->log, kTag, lumx::kLogError, "Operation not supported on '%s'", r->name);
        return 1;
    }
    if (r->type != kInt || !out) return 1;
    if (!r->read) {
        log_message(h->log, kTag, lumx::kLogError,
                    "Read of parameter id %d unsupported. (fn_read==NULL)", static_cast<int>(id));
        return 1;
    }
    // Tells the handler how many bytes out can hold.
    int size = 4;
    return r->read(r->context, r->extra, operation, first, second, out, &size);
}

// ---- the module loader ----

bool HasBothModules(const LumxHandle* h) { return h->detectorLibrary && h->transportLibrary; }

// Plug-ins come only from the SDK's own folder, and only by a plain name: a name taken from a
// configuration file never reaches the loader's search path or another folder.
int LoadModule(LumxHandle* h, const char* name, plat::HMODULE* slot, ModuleContext* context) {
    char file[1024];
    // The precision leaves room for the suffix and the terminator: 1019 + 4 + 1 = 1024. The name
    // vorn-gige becomes vorn-gige.DLL.
    std::snprintf(file, sizeof file, "%.*s.DLL", static_cast<int>(sizeof file - 5), name);
    // The address of a function in this library leads to its folder, which is worked out once and
    // then kept.
    static const std::string folder = plat::FolderOf(reinterpret_cast<const void*>(&lumx_allocx));
    plat::HMODULE library = plat::LoadLibraryFrom(folder, file);
    if (!library) {
        log_message(h->log, kTag, lumx::kLogWarning, "Module %s could not be mapped. (%s)", file,
                    plat::ModuleErrorText().c_str());
        return 1;
    }
    auto initialise = reinterpret_cast<lumx::ModuleInitialiseFn>(
            plat::GetProcAddress(library, lumx::kModuleInitialiseName));
    if (!initialise) {
        log_message(h->log, kTag, lumx::kLogWarning,
                    "Module %s does not contain LUMX initialiser function.", name);
        plat::FreeLibrary(library);
        return 1;
    }
    // Must be taken before the initialiser runs, because that call is where the module enters its
    // parameters.
    ParameterRecord** mark = Tail(h);
    const int rc = initialise(context);
    if (rc != 0) {
        log_message(h->log, kTag, lumx::kLogWarning, "Module %s did not initialise", name);
        // Its parameters point into the library: they go before it is unmapped.
        DropParametersAfter(mark);
        // State and slots may already point into the library, which is about to be unmapped. With
        // the slot still empty, another module can be tried afterwards.
        context->state = nullptr;
        context->transport = {};
        plat::FreeLibrary(library);
        return rc;
    }
    *slot = library;
    return 0;
}

void UnloadModule(LumxHandle* h, plat::HMODULE* slot, ModuleContext* context, const char* text) {
    if (!*slot) return;
    if (context->detector.uninitialise) {  // slot 0 of either kind
        log_message(h->log, kTag, lumx::kLogDebug, "%s", text);
        // Has to run while the library is still mapped. The module's parameter records stay in the
        // list; lumx_free deletes them later without calling them.
        context->detector.uninitialise(context);
    }
    plat::FreeLibrary(*slot);
    *slot = nullptr;
}

// ---- core parameters ----

int SetAcquisitionIface(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    // The first module stays for the life of the handle. Asking again is not an error: the call
    // returns 0 and keeps what is loaded.
    if (h->transportLibrary) {
        log_message(h->log, kTag, lumx::kLogWarning,
                    "Ignoring setting of grabber interface because it is already set!");
        return 0;
    }
    const char* name = static_cast<const char*>(v);
    log_message(h->log, kTag, lumx::kLogInfo, "Acquisition interface is '%s'", name);
    // The list grows while WriteParameter is still inside this record's handler. That works
    // because records are only appended, or dropped behind the mark, so this one stays where it
    // is.
    return LoadModule(h, name, &h->transportLibrary, &h->transport);
}

int SetDetectorType(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    if (h->detectorLibrary) {
        log_message(h->log, kTag, lumx::kLogWarning,
                    "Ignoring setting of detector type because it is already set!");
        return 0;
    }
    const char* name = static_cast<const char*>(v);
    log_message(h->log, kTag, lumx::kLogInfo, "Detector type is '%s'", name);
    // As with the transport, the loader's or initialiser's code becomes the result of lumx_set_s.
    return LoadModule(h, name, &h->detectorLibrary, &h->detector);
}

int SetCommsDebugging(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    h->commsDebugging = IntValue(v);
    log_message(h->log, kTag, lumx::kLogInfo,
                h->commsDebugging ? "Comms debugging enabled" : "Comms debugging disabled");
    return 0;
}

int SetMinimumOutstanding(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    // A time in milliseconds, turned into a number of lines by the next lumx_start; a ring already
    // set up does not change.
    h->minimumOutstanding = IntValue(v);
    log_message(h->log, kTag, lumx::kLogInfo, "Minimum outstanding buffer set to %dms",
                h->minimumOutstanding);
    return 0;
}

int SetLogFile(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    const char* path = static_cast<const char*>(v);
    // The file is opened before the first line is logged, so the opening stamp can go into it.
    if (lumx::OpenLogFile(h->log, path, kTag) != 0) {
        log_message(h->log, kTag, lumx::kLogWarning, "Failed to open logfile '%s'", path);
        return 1;
    }
    const time_t now = time(nullptr);
    char stamp[32] = "";
    ctime_r(&now, stamp);
    // ctime_r gives "Www Mmm dd hh:mm:ss yyyy" and a newline. Skipping 4 characters drops the
    // weekday, and printing 20 stops short of the newline.
    log_message(h->log, kTag, lumx::kLogInfo, "Logging begins at %.20s. (LUMX_4.0.0.6017)",
                stamp + 4);
    return 0;
}

// The detector module must be loaded. Its figures come as line time, then line width, and an
// override of 0 means none: with 500 set and the module reporting 1000 and 64, the result is 500
// and 64.
void AcquisitionInfo(LumxHandle* h, int& lineTime, int& lineWidth) {
    int info[2] = {0, 0};
    h->detector.detector.get_acquisition_info(h->detector.state, info);
    lineTime = h->lineTimeOverride ? h->lineTimeOverride : info[0];
    lineWidth = h->lineWidthOverride ? h->lineWidthOverride : info[1];
}

int GetAcquisition(LumxHandle* h, bool time, int* out) {
    // The slot is checked too, because a parameter can be read as soon as the handle exists.
    if (!h->detectorLibrary || !h->detector.detector.get_acquisition_info) {
        log_message(h->log, kTag, lumx::kLogError,
                    "Can't get acquisition information until detector module is loaded.");
        return 6;
    }
    int lineTime = 0, lineWidth = 0;
    AcquisitionInfo(h, lineTime, lineWidth);
    *out = time ? lineTime : lineWidth;
    return 0;
}

int SetLineTime(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    // Setting 0 removes the override, and the detector's own line time counts again. The new value
    // reaches the transport at the next lumx_start.
    h->lineTimeOverride = IntValue(v);
    log_message(h->log, kTag, lumx::kLogWarning, "Line Time overridden to %d", h->lineTimeOverride);
    return 0;
}
int GetLineTime(void* c, void*, unsigned, int, int, int* out, int*) {
    return GetAcquisition(Owner(c), true, out);
}
int SetLineWidth(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    // Works like the line time: 0 brings back the detector's own width, which lumx_start passes to
    // the transport as bytes per line.
    h->lineWidthOverride = IntValue(v);
    log_message(h->log, kTag, lumx::kLogWarning, "Line Width overridden to %d",
                h->lineWidthOverride);
    return 0;
}
int GetLineWidth(void* c, void*, unsigned, int, int, int* out, int*) {
    return GetAcquisition(Owner(c), false, out);
}

// The values kept for callers only.
template <int LumxHandle::*Field>
int GetField(void* c, void*, unsigned, int, int, int* out, int*) {
    *out = Owner(c)->*Field;
    return 0;
}

int SetModuleType(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    h->moduleType = IntValue(v);
    // Only 1 is reported as dual; any other value is logged as single but stored unchanged.
    log_message(h->log, kTag, lumx::kLogInfo, "%s Energy Modules",
                h->moduleType == 1 ? "Dual" : "Single");
    return 0;
}

int SetDiodePitch(void* c, void*, unsigned, int, int, const void* v) {
    static const char* const kPitches[] = {"0.2mm Diodes", "0.4mm Diodes", "0.8mm Diodes",
                                           "1.2mm Diodes", "1.6mm Diodes", "2.5mm Diodes",
                                           "6.0mm Diodes"};
    LumxHandle* h = Owner(c);
    h->diodePitch = IntValue(v);
    // Only the log text depends on the range. A value outside 0 to 6 is stored too and is logged
    // as a number; the default 4 reads "1.6mm Diodes".
    if (h->diodePitch >= 0 && h->diodePitch <= 6)
        log_message(h->log, kTag, lumx::kLogInfo, "%s", kPitches[h->diodePitch]);
    else
        log_message(h->log, kTag, lumx::kLogInfo, "Diode Pitch %d", h->diodePitch);
    return 0;
}

int SetActiveChannels(void* c, void*, unsigned, int, int, const void* v) {
    LumxHandle* h = Owner(c);
    h->activeChannels = IntValue(v);
    const char* text = nullptr;
    // The named cases read as a bit mask with A = 1, B = 2, C = 4 and D = 8, so 10 is B and D.
    // Other values, such as 6, are stored as well and logged as a number.
    switch (h->activeChannels) {
    case 3: text = "Channels A&B"; break;
    case 5: text = "Channels A&C"; break;
    case 10: text = "Channels B&D"; break;
    case 12: text = "Channels C&D"; break;
    case 15: text = "Channels ABC&D"; break;
    default: break;
    }
    if (text)
        log_message(h->log, kTag, lumx::kLogInfo, "%s", text);
    else
        log_message(h->log, kTag, lumx::kLogInfo, "Active Channels %d", h->activeChannels);
    return 0;
}

int RegisterCore(LumxHandle* h) {
    struct Core {
        uint32_t id;
        const char* name;
        uint32_t type;
        uint32_t access;
        lumx::ParameterWriteFn write;
        lumx::ParameterReadFn read;
    };
    // Parameters with kGet have a read handler; the others can only be set.
    static const Core kCore[] = {
            {LUMX_Px_AcquisitionIface, "AcquisitionIface", kString, kSet, SetAcquisitionIface,
             nullptr},
            {LUMX_Px_DetectorType, "DetectorType", kString, kSet, SetDetectorType, nullptr},
            {LUMX_Px_CommsDebugging, "CommsDebugging", kInt, kSet, SetCommsDebugging, nullptr},
            {LUMX_Px_MinimumOutstanding, "MinimumOutstanding", kInt, kSet, SetMinimumOutstanding,
             nullptr},
            {LUMX_Px_LogFile, "LogFile", kString, kSet, SetLogFile, nullptr},
            {LUMX_Px_LineTime, "LineTime", kInt, kGet | kSet, SetLineTime, GetLineTime},
            {LUMX_Px_LineWidth, "LineWidth", kInt, kGet | kSet, SetLineWidth, GetLineWidth},
            {LUMX_Px_ModuleType, "ModuleType", kInt, kGet | kSet, SetModuleType,
             GetField<&LumxHandle::moduleType>},
            {LUMX_Px_DiodePitch, "DiodePitch", kInt, kGet | kSet, SetDiodePitch,
             GetField<&LumxHandle::diodePitch>},
            {LUMX_Px_ActiveChannels, "ActiveChannels", kInt, kGet | kSet, SetActiveChannels,
             GetField<&LumxHandle::activeChannels>},
    };
    // A failure leaves the records entered so far in the list, where lumx_free picks them up.
    for (const Core& p : kCore)
        if (const int rc = RegisterParameter(h, p.id, p.name, p.type, p.access, h, nullptr, p.write,
                                             p.read);
            rc != 0)
            return rc;
    return 0;
}

// ---- serial pass-through ----

void CommsTrace(LumxHandle* h, bool send, int port, int rc, int length, const void* data) {
    char text[2048] = "";  // 2047 characters at most, the last group maybe cut
    size_t used = 0;
    const auto* bytes = static_cast<const uint8_t*>(data);
    // Each byte takes 3 characters. After 682 bytes used is 2046, and the next group is cut to one
    // character while snprintf still returns 3; used becomes 2049 and the loop ends before the
    // remaining size could wrap around.
    for (int i = 0; i < length && used < sizeof text - 1; ++i)
        used += static_cast<size_t>(
                std::snprintf(text + used, sizeof text - used, "%02x ", bytes[i]));
    if (send)
        log_message(h->log, kTag, lumx::kLogDebug, "SEND port=%d ret=%d len=%d: '%s'", port, rc,
                    length, text);
    else
        log_message(h->log, kTag, lumx::kLogDebug, "RECV port=%d ret=%d len=%d: '%s'", port, rc,
                    length, text);
}

// Module traffic takes the public route, so it meets the same open-hardware check and the same
// tracing as a caller's own.
int ModuleSend(LumxHandle* h, const void* data, int length, int port) {
    return lumx_send(h, data, length, port);
}
int ModuleRecv(LumxHandle* h, void* data, int* length, int port) {
    return lumx_recv(h, data, length, port);
}

int RegisterFromModule(LumxHandle* h, uint32_t id, const char* name, uint32_t type, uint32_t access,
                       void* context, void* extra, lumx::ParameterWriteFn write,
                       lumx::ParameterReadFn read) {
    return RegisterParameter(h, id, name, type, access, context, extra, write, read);
}

int OpenHardware(LumxHandle* h) {
    // Makes the call repeatable: lumx_configure and lumx_start can both ask for it and the device
    // is opened once. A failed open leaves the flag at 0, so the next call tries again.
    if (h->hardwareOpen) return 0;
    const int rc = h->transport.transport.open(h->transport.state);
    if (rc != 0) {
        log_message(h->log, kTag, lumx::kLogError, "Could not open acquisition device.");
        return rc;
    }
    h->hardwareOpen = 1;
    return 0;
}

}  // namespace

namespace lumx {

// Needs a valid handle, which it does not test. Records with id 0 are passed over, and the outputs
// are written only on a match.
bool FindParameterByName(LUMX_HANDLE h, const char* name, unsigned* id, unsigned* type,
                         unsigned* access) {
    for (ParameterRecord* r = h->parameters; r; r = r->next)
        if (r->id != 0 && std::strcmp(r->name, name) == 0) {
            *id = r->id;
            *type = r->type;
            *access = r->access;
            return true;
        }
    return false;
}

LogContext* HandleLog(LUMX_HANDLE h) { return Valid(h) ? h->log : nullptr; }

}  // namespace lumx

LUMX_API int lumx_allocx(int, LUMX_HANDLE* out) {
    if (!out) return 4;
    *out = nullptr;
    // The empty braces zero the members that have no initialiser of their own, so the library
    // slots begin null and lumx_free can clean up at any later point.
    auto* h = new (std::nothrow) LumxHandle{};
    if (!h) return 4;
    h->magic = LumxHandle::kMagic;
    h->log = lumx::CreateLogContext();
    if (!h->log) {
        delete h;
        return 4;
    }
    if (RegisterCore(h) != 0) {
        h->magic = LumxHandle::kMagic;
        // Both library slots are still null here, so this frees just the log, the records and the
        // handle.
        lumx_free(h);
        return 4;
    }
    h->detector.version = lumx::kDetectorModuleVersion;
    h->transport.version = lumx::kTransportModuleVersion;
    // Both contexts must be complete before a module is loaded, since an initialiser may log and
    // register parameters through them.
    for (ModuleContext* c : {&h->detector, &h->transport}) {
        c->log = h->log->self;
        c->owner = h;
        c->register_parameter = RegisterFromModule;
        c->send = ModuleSend;
        c->receive = ModuleRecv;
    }
    // The defaults are written directly rather than through the setters, so they leave no log
    // lines: 100 ms outstanding, pitch index 4, all four channels.
    h->minimumOutstanding = 100;
    h->diodePitch = 4;
    h->activeChannels = 15;
    *out = h;
    return 0;
}

// The order matters: modules may still log while they uninitialise, so the log goes after them.
// The transport's close is not called here; a module has to give up its sockets and threads when
// it is uninitialised.
LUMX_API int lumx_free(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    // The detector module sends through the transport: it goes first.
    UnloadModule(h, &h->detectorLibrary, &h->detector, "Uninitialising detector...");
    UnloadModule(h, &h->transportLibrary, &h->transport, "Uninitialising grabber...");
    log_message(h->log, kTag, lumx::kLogDebug, "Stopping log.");
    lumx::FreeLogContext(h->log);
    h->log = nullptr;
    // The records may hold function pointers into libraries that are gone by now; they are
    // deleted, not called.
    DropParametersAfter(&h->parameters);
    // Cleared before the memory is given back.
    h->magic = 0;
    delete h;
    return 0;
}

LUMX_API int lumx_addloghandler(LUMX_HANDLE h, LUMX_LOG_HANDLER handler, void* user) {
    if (!Valid(h)) return 5;
    return lumx::AddLogHandler(h->log, handler, user) == 0 ? 0 : 1;
}

LUMX_API int lumx_removeloghandler(LUMX_HANDLE h) { return Valid(h) ? 1 : 5; }

LUMX_API int lumx_set_s(LUMX_HANDLE h, uint32_t id, const char* text) {
    // Null text is replaced by an empty string, so string handlers can read the value without a
    // null test.
    return WriteParameter(h, id, text ? text : "", kString, kSet, 0, 0);
}
LUMX_API int lumx_set_i(LUMX_HANDLE h, uint32_t id, int value) {
    return WriteParameter(h, id, &value, kInt, kSet, 0, 0);
}
LUMX_API int lumx_set_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int value) {
    // The two indices go to the handler unchanged; the core parameters ignore them.
    return WriteParameter(h, id, &value, kInt, kSet, first, second);
}
LUMX_API int lumx_write_i(LUMX_HANDLE h, uint32_t id, int value) {
    return WriteParameter(h, id, &value, kInt, kWrite, 0, 0);
}
LUMX_API int lumx_write_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int value) {
    return WriteParameter(h, id, &value, kInt, kWrite, first, second);
}
LUMX_API int lumx_get_i(LUMX_HANDLE h, uint32_t id, int* out) {
    return lumx_get_ii(h, id, 0, 0, out);
}
LUMX_API int lumx_get_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int* out) {
    // A get that fails leaves 0 in *out rather than an old value. The lumx_read calls do not do
    // this, so there the caller must look at the return code.
    if (Valid(h) && out) *out = 0;
    return ReadParameter(h, id, out, kGet, first, second);
}
LUMX_API int lumx_read_i(LUMX_HANDLE h, uint32_t id, int* out) {
    return ReadParameter(h, id, out, kRead, 0, 0);
}
LUMX_API int lumx_read_ii(LUMX_HANDLE h, uint32_t id, int first, int second, int* out) {
    return ReadParameter(h, id, out, kRead, first, second);
}

LUMX_API int lumx_parametergetidbyname(LUMX_HANDLE h, const char* name, unsigned mask,
                                       unsigned* id) {
    if (!Valid(h)) return 5;
    // The id has to share at least one bit with the mask, so a mask of 0 finds nothing. A null
    // name ends the loop at once and is reported as not found.
    for (ParameterRecord* r = h->parameters; r && name; r = r->next)
        if ((r->id & mask) && std::strcmp(r->name, name) == 0) {
            // id may be null when the caller only wants to know whether the name exists.
            if (id) *id = r->id;
            return 0;
        }
    log_message(h->log, kTag, lumx::kLogError, "Could not find parameter with name %s (mask=0x%X)",
                name ? name : "", mask);
    return 7;
}

LUMX_API int lumx_configure(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!HasBothModules(h)) {
        log_message(h->log, kTag, lumx::kLogError, "Can't configure with missing modules");
        return 6;
    }
    // The hardware comes first: the detector sends its setup through lumx_send, which refuses
    // while the device is not open.
    if (const int rc = OpenHardware(h); rc != 0) return rc;
    log_message(h->log, kTag, lumx::kLogDebug, "Setting up detector.");
    const int rc = h->detector.detector.send_setup(h->detector.state);
    if (rc != 0) log_message(h->log, kTag, lumx::kLogWarning, "Failed to send detector setup");
    return rc;
}

LUMX_API int lumx_configurefromdetector(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!HasBothModules(h)) {
        log_message(h->log, kTag, lumx::kLogError, "Can't configure with missing modules");
        return 6;
    }
    // Several detector types cannot read their setup back: never a call through an empty slot.
    if (!h->detector.detector.read_setup) {
        log_message(h->log, kTag, lumx::kLogWarning,
                    "Detector module cannot read the detector setup.");
        return 3;
    }
    // Opened only once the module is known to be able to read, so an unsupported request leaves
    // the device alone.
    if (const int rc = OpenHardware(h); rc != 0) return rc;
    log_message(h->log, kTag, lumx::kLogDebug, "Reading detector.");
    const int rc = h->detector.detector.read_setup(h->detector.state);
    if (rc != 0) log_message(h->log, kTag, lumx::kLogWarning, "Failed to read detector setup");
    return rc;
}

LUMX_API int lumx_close(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!h->hardwareOpen) return 0;
    const int rc = h->transport.transport.close(h->transport.state);
    // Cleared even if the close failed, so the next configure or start opens the device again. A
    // second lumx_close returns 0 without doing anything.
    h->hardwareOpen = 0;
    return rc;
}

// lines is the number of lines in each block that lumx_getblock later returns.
LUMX_API int lumx_start(LUMX_HANDLE h, int lines) {
    if (!Valid(h)) return 5;
    if (!HasBothModules(h)) {
        log_message(h->log, kTag, lumx::kLogError, "Can't start with missing modules");
        return 6;
    }
    if (const int rc = OpenHardware(h); rc != 0) return rc;
    int lineTime = 0, lineWidth = 0;
    AcquisitionInfo(h, lineTime, lineWidth);
    // A line time of 0 (or less) would divide by zero: the least ring depth then.
    int outstanding = lineTime > 0 ? h->minimumOutstanding * 1000 / lineTime : 10;
    // Milliseconds times 1000 over microseconds gives lines: 100 ms at 500 us is 200 lines. At
    // 20000 us it would be 5, which is raised to 10.
    if (outstanding < 10) outstanding = 10;
    log_message(h->log, kTag, lumx::kLogDebug,
                "Line width: %d bytes. Line time %d us, Min outstd %d lines", lineWidth, lineTime,
                outstanding);
    const lumx::TransportSlots& t = h->transport.transport;
    if (const int rc = t.setup(h->transport.state, lineWidth, lines, outstanding); rc != 0) {
        log_message(h->log, kTag, lumx::kLogError, "Failed to set up grabber");
        return rc;
    }
    // The transport has to be receiving before the detector is started below, or the first lines
    // would find no reader.
    if (const int rc = t.start(h->transport.state); rc != 0) {
        log_message(h->log, kTag, lumx::kLogError, "Failed to start grabber");
        return rc;
    }
    // A detector that fails to start is only logged: the call still returns 0 and the transport
    // keeps running.
    if (h->detector.detector.start(h->detector.state) != 0)
        log_message(h->log, kTag, lumx::kLogWarning, "Failed send detector start");
    return 0;
}

LUMX_API int lumx_stop(LUMX_HANDLE h) {
    if (!Valid(h)) return 5;
    if (!HasBothModules(h)) {
        log_message(h->log, kTag, lumx::kLogError, "Can't stop with missing modules");
        return 6;
    }
    // Both stops are carried out before either result is looked at, so a detector failure does not
    // leave the transport running. If both fail, the detector's code is returned.
    const int detector = h->detector.detector.stop(h->detector.state);
    const int transport = h->transport.transport.stop(h->transport.state);
    if (detector != 0) {
        log_message(h->log, kTag, lumx::kLogError, "Could not stop detector.");
        return detector;
    }
    if (transport != 0) {
        log_message(h->log, kTag, lumx::kLogError, "Could not stop grabber.");
        return transport;
    }
    return 0;
}

// A return of 1 covers a timeout, a stopped transport and a missing one alike. The block is the
// transport's own memory and has to be given back with lumx_releaseblock.
LUMX_API int lumx_getblock(LUMX_HANDLE h, void** block, int timeoutMs) {
    if (!block) return 1;
    *block = (h && h->transportLibrary)
                     ? h->transport.transport.get_block(h->transport.state, timeoutMs)
                     : nullptr;
    return *block ? 0 : 1;
}

LUMX_API int lumx_releaseblock(LUMX_HANDLE h) {
    // To be called once for each block received; the transport's own result is not passed on.
    if (h && h->transportLibrary) h->transport.transport.release_block(h->transport.state);
    return 0;
}

// Needs a live handle. Detector modules come here too, through ModuleSend.
LUMX_API int lumx_send(LUMX_HANDLE h, const void* data, int length, int port) {
    if (!h->hardwareOpen || !h->transportLibrary) {
        log_message(h->log, kTag, lumx::kLogError, "Could not send as hardware is not open!");
        return 1;
    }
    const int rc = h->transport.transport.serial_send(h->transport.state, data, length, port);
    // Traced after the send so that the line can show the return code.
    if (h->commsDebugging) CommsTrace(h, true, port, rc, length, data);
    return rc;
}

LUMX_API int lumx_recv(LUMX_HANDLE h, void* data, int* length, int port) {
    if (!h->hardwareOpen || !h->transportLibrary) {
        log_message(h->log, kTag, lumx::kLogError, "Could not recv as hardware is not open!");
        return 1;
    }
    // length is the room in data going in and the number of bytes received coming out, so the
    // trace below shows what actually arrived.
    const int rc = h->transport.transport.serial_recv(h->transport.state, data, length, port);
    // A failed receive stored nothing: no bytes to show.
    if (h->commsDebugging) CommsTrace(h, false, port, rc, rc == 0 ? *length : 0, data);
    return rc;
}
