/*
 * Serves two V3 detector models from one settings table, turning parameter calls into command
 * frames and detector replies into values. Initialisation copies the rows a model has into the
 * module's state and registers each with a pointer to its record. Cached writes wait there for
 * SendSetup, while direct writes and reads go to the detector and leave the cache alone. SendSetup
 * stops the detector, sends the cached values and fixes the byte counts that GetAcquisitionInfo
 * then uses, so it has to run before those figures reflect a new header mode. ReadSetup works the
 * other way and fills the cache from the detector.
 */
#include "detectors/lumx/vorn-v3-det/V3Detector.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "detectors/lumx/DetectorModule.h"
#include "detectors/lumx/Lumx.h"

namespace lumx {
namespace {

constexpr int kSpModules = 7;
constexpr int kDhModules = 48;
// One entry for each SP and DH pair, 7 * 48 = 336 in all.
constexpr int kAsicEntries = kSpModules * kDhModules;
constexpr int kAsicDefault = 119;

enum class Form { Run, Byte, Word, Asic, Save };

struct V3State;
using Validator = int (*)(V3State*, int);

// kRows fills these fields by position, so their order must match the rows. A record in the state
// is both the description of a setting and its cached value.
struct SettingRecord {
    int value;
    // Set by a cached write; SendSetup looks at it for the advanced settings when automatic
    // sending is off.
    int changed;
    // Points into the owning state's asic array, so it stays null in kRows and is filled in at
    // initialisation.
    int* table;  // indexed settings only
    int tableSize;
    uint32_t id;
    const char* name;
    unsigned access;
    Form form;
    uint8_t code;
    uint8_t readCode;
    uint8_t readBytes;
    Validator validator;
};

struct V3State {
    ModuleContext* context;
    LogContext* log;
    const char* tag;
    V3Model model;
    // Room for all seventeen rows; the 9000 model uses fourteen.
    SettingRecord settings[17];
    int settingCount;
    int sendAsicConfig;
    int asicLegacyConfig;
    // This and the extra line bytes are worked out by SendSetup from the cached HeaderMode.
    int bytesPerModule;
    int extraLineBytes;
    // Nonzero makes SendSetup send the advanced settings each time; zero limits it to the changed
    // ones.
    int autoSendAdvSettings;
    int asic[kAsicEntries];
};

V3State* Self(void* state) { return static_cast<V3State*>(state); }

// Microseconds are sent undivided here, so the limit is simply what fits in 16 bits without being
// zero.
bool TimeInRange(int value) { return value >= 1 && value <= 65535; }
int ValidateAB(V3State* s, int v) {
    if (TimeInRange(v)) return 0;
    log_message(s->log, s->tag, kLogError, "AB Integration time of %d us is out of range.", v);
    return 1;
}
int ValidateCD(V3State* s, int v) {
    if (TimeInRange(v)) return 0;
    log_message(s->log, s->tag, kLogError, "CD Integration time of %d us is out of range.", v);
    return 1;
}
int ValidateSubSamples(V3State* s, int v) {
    if (static_cast<unsigned>(v) > 255) {
        log_message(s->log, s->tag, kLogError, "Subsamples outside of settable range.");
        return 1;
    }
    // Values from 3 to 255 are accepted with a warning.
    if (v > 2) log_message(s->log, s->tag, kLogWarning, "Subsamples value %d incorrect.", v);
    return 0;
}
// The cast makes negatives fail the same comparison. Zero passes.
int ValidateDh(V3State* s, int v) {
    if (static_cast<unsigned>(v) <= kDhModules) return 0;
    log_message(s->log, s->tag, kLogError, "Number of DH modules outside of settable range.");
    return 1;
}
int ValidateSp(V3State* s, int v) {
    if (static_cast<unsigned>(v) <= kSpModules) return 0;
    log_message(s->log, s->tag, kLogError, "Number of SP modules outside of settable range.");
    return 1;
}

// The rows without kRead have a zero read code, and ReadSetup leaves them out.
constexpr unsigned kGSW = kGet | kSet | kWrite;
constexpr unsigned kGSRW = kGet | kSet | kRead | kWrite;

// The table in its order; the 9000 model leaves out the rows marked.
struct Row {
    SettingRecord record;
    bool notOn9000;
};
// For a readable row, the read code repeats the command code in decimal, such as 0x0B and 11. The
// last number before the validator is the reply's length in bytes.
const Row kRows[] = {
        {{1, 0, nullptr, 0, LUMX_Pd_Run, "Run", kGSW, Form::Run, 0, 0, 0, nullptr}, false},
        {{1, 0, nullptr, 0, LUMX_Pd_Hold, "Hold", kGSW, Form::Byte, 0x53, 0, 0, nullptr}, false},
        {{1000, 0, nullptr, 0, LUMX_Pd_IntegrationTimeAB, "IntegrationTimeAB", kGSRW, Form::Word,
          0x03, 3, 2, ValidateAB},
         false},
        {{1000, 0, nullptr, 0, LUMX_Pd_IntegrationTimeCD, "IntegrationTimeCD", kGSRW, Form::Word,
          0x08, 8, 2, ValidateCD},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_SaveEEPROM, "SaveEEPROM", kGSW, Form::Save, 0x0D, 0, 0,
          nullptr},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_SubSamples, "SubSamples", kGSRW, Form::Byte, 0x05, 5, 1,
          ValidateSubSamples},
         false},
        {{1, 0, nullptr, 0, LUMX_Pd_NumberOfDHModules, "NumberOfDHModules", kGSRW, Form::Byte, 0x0B,
          11, 1, ValidateDh},
         false},
        {{1, 0, nullptr, 0, LUMX_Pd_NumberOfSPModules, "NumberOfSPModules", kGSRW, Form::Byte, 0x02,
          2, 1, ValidateSp},
         false},
        {{2, 0, nullptr, 0, LUMX_Pd_HostBusSpeed, "HostBusSpeed", kGSRW, Form::Byte, 0x04, 4, 1,
          nullptr},
         true},
        {{0, 0, nullptr, 0, LUMX_Pd_DHReadoutMode, "DHReadoutMode", kGSRW, Form::Byte, 0x0C, 12, 1,
          nullptr},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_SPReadoutMode, "SPReadoutMode", kGSRW, Form::Byte, 0x10, 16, 1,
          nullptr},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_HeaderMode, "HeaderMode", kGSRW, Form::Byte, 0x11, 17, 1,
          nullptr},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_PCLKGate, "PCLKGate", kGSRW, Form::Byte, 0x12, 18, 1, nullptr},
         true},
        {{0, 0, nullptr, 0, LUMX_Pd_SPTestMode, "SPTestMode", kGSRW, Form::Byte, 0x13, 19, 1,
          nullptr},
         false},
        {{0, 0, nullptr, 0, LUMX_Pd_ExtTriggerMode, "ExtTriggerMode", kGSRW, Form::Byte, 0x14, 20,
          1, nullptr},
         false},
        {{1, 0, nullptr, 0, LUMX_Pd_ASICSpeed, "ASICSpeed", kGSRW, Form::Byte, 0x18, 24, 1,
          nullptr},
         true},
        {{kAsicDefault, 0, nullptr, 0, LUMX_Pd_ASICConfig, "ASICConfig", kGSW, Form::Asic, 0x51, 0,
          0, nullptr},
         false},
};

SettingRecord* Find(V3State* s, uint32_t id) {
    for (int i = 0; i < s->settingCount; ++i)
        if (s->settings[i].id == id) return &s->settings[i];
    return nullptr;  // a setting the model does not have
}

int Value(V3State* s, uint32_t id) {
    const SettingRecord* r = Find(s, id);
    return r ? r->value : 0;
}

// Maps numbers that start at 1 to a flat index, row by row: SP 2 with DH 5 gives 48 + 4 = 52, and
// the last pair, 7 and 48, gives 335. Anything outside gives -1, which callers must test before
// indexing.
int AsicIndex(int sp, int dh) {
    if (sp < 1 || sp > kSpModules || dh < 1 || dh > kDhModules) return -1;
    return (sp - 1) * kDhModules + (dh - 1);
}

int Bytes(V3State* s, std::initializer_list<uint8_t> bytes) {
    uint8_t data[8];
    int n = 0;
    for (uint8_t b : bytes) data[n++] = b;
    return s->context->send(s->context->owner, data, n, 1);
}

// The bits of the value, most significant first, each as its inverted level and two clocks.
void SendLegacyAsic(V3State* s, int value) {
    // One frame here and three for each bit make 25 sends for a value. None of them carries a
    // module number.
    Bytes(s, {0xC0, 0x0A});
    for (int bit = 7; bit >= 0; --bit) {
        // The default 119 is 01110111 in binary, so the levels sent are 1 0 0 0 1 0 0 0.
        Bytes(s, {0xC0, 0x15, static_cast<uint8_t>(((value >> bit) & 1) ? 0 : 1)});
        Bytes(s, {0xC0, 0x06});
        Bytes(s, {0xC0, 0x0A});
    }
}

// Builds the frame from the record's form and sends the value passed in, not the cached one. The
// two indices matter only to the addressed ASIC form.
int Send(V3State* s, const SettingRecord& r, int first, int second, int value) {
    switch (r.form) {
    case Form::Run: return Bytes(s, {0xC0, static_cast<uint8_t>(value ? 0x00 : 0x01)});
    case Form::Byte: return Bytes(s, {0xC0, r.code, static_cast<uint8_t>(value)});
    case Form::Word:
        // The value travels as four bytes of four bits, highest first: 1000 is 0x03E8, sent for AB
        // as C0 03 00 03 0E 08.
        return Bytes(s,
                     {0xC0, r.code, static_cast<uint8_t>((value >> 12) & 0xF),
                      static_cast<uint8_t>((value >> 8) & 0xF),
                      static_cast<uint8_t>((value >> 4) & 0xF), static_cast<uint8_t>(value & 0xF)});
    case Form::Asic:
        if (s->asicLegacyConfig) {
            SendLegacyAsic(s, value);
            return 0;
        }
        // The SP number goes into the low half of the first byte and the DH number into the third:
        // SP 2, DH 5 and value 119 give C2 51 05 77.
        return Bytes(s, {static_cast<uint8_t>(0xC0 | (first & 0xF)), 0x51,
                         static_cast<uint8_t>(second), static_cast<uint8_t>(value)});
    // A zero value sends nothing and counts as success.
    case Form::Save: return value ? Bytes(s, {0xC0, r.code}) : 0;
    }
    return 1;
}

int SendCached(V3State* s, uint32_t id) {
    const SettingRecord* r = Find(s, id);
    // A setting the model lacks counts as sent, which lets SendSetup use one list for both models.
    return r ? Send(s, *r, 0, 0, r->value) : 0;
}

// Request, 10 ms for the detector, then 1 or 2 bytes low first; a missing reply reads as 0.
int ReadValue(V3State* s, int address, uint8_t code, int bytes, int* out) {
    // Address 0 stands for module 1, so a caller without an index still reaches a module: code 14
    // is then requested as D1 0E.
    const uint8_t request[2] = {static_cast<uint8_t>(0xD0 | ((address ? address : 1) & 0xF)), code};
    // A failed request returns before the output is touched, so ReadSetup keeps the cached value
    // in that case.
    if (const int rc = s->context->send(s->context->owner, request, 2, 1); rc != 0) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Zeroed so that a one-byte reply leaves the high byte at 0. With two bytes, 34 12 in hex
    // reads as 0x1234.
    uint8_t reply[2] = {0, 0};
    int length = bytes;
    s->context->receive(s->context->owner, reply, &length, 1);
    *out = reply[0] + 256 * reply[1];
    return 0;
}

int WriteSetting(void* state, void* extra, unsigned operation, int first, int second,
                 const void* v) {
    V3State* s = Self(state);
    auto* r = static_cast<SettingRecord*>(extra);
    const int value = *static_cast<const int*>(v);
    if (r->validator) {
        if (const int rc = r->validator(s, value); rc != 0) return rc;
    }
    // Sent at once and not cached; unlike the cached path, the result is that of the send.
    if (operation == kWrite) return Send(s, *r, first, second, value);
    r->changed = 1;
    // A table setting stores one entry by its SP and DH numbers; a pair outside the table returns
    // 12 and changes no entry.
    if (r->table) {
        const int index = AsicIndex(first, second);
        if (index < 0) return 12;
        r->table[index] = value;
    } else {
        r->value = value;
    }
    return 0;
}

int ReadSetting(void* state, void* extra, unsigned operation, int first, int second, int* out,
                int*) {
    V3State* s = Self(state);
    auto* r = static_cast<SettingRecord*>(extra);
    // A read asks the detector and leaves the cache as it was; a get, handled below, returns the
    // cached value without any traffic.
    if (operation == kRead) return ReadValue(s, first, r->readCode, r->readBytes, out);
    if (r->table) {
        const int index = AsicIndex(first, second);
        if (index < 0) return 12;
        *out = r->table[index];
        return 0;
    }
    *out = r->value;
    return 0;
}

// ---- the parameters outside the table ----

int ReadSensor(void* state, void* extra, unsigned, int first, int, int* out, int*) {
    V3State* s = Self(state);
    // The registration passes the parameter's id in the pointer itself, so it must be cast back
    // and never dereferenced.
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extra));
    int raw = 0;
    switch (id) {
    case LUMX_Pd_SPFirmwareVersion: return ReadValue(s, first, 14, 1, out);
    case LUMX_Pd_SPProductVersion: return ReadValue(s, first, 15, 1, out);
    case LUMX_Pd_SPBoardTemperature: {
        const int rc = ReadValue(s, first, 84, 2, &raw);
        // The result is in tenths of a degree: a raw 6466 gives 25.00, returned as 250. If the
        // request fails, the raw value is still 0 and the output is computed from it, so the
        // return code decides whether it means anything.
        const float celsius = static_cast<float>(raw) * 0.01f - 39.66f;
        *out = static_cast<int>(celsius * 10.0f + 0.5f);
        return rc;
    }
    case LUMX_Pd_SPBoardHumidity: {
        const int rc = ReadValue(s, first, 85, 2, &raw);
        const float r = static_cast<float>(raw);
        // A quadratic curve, returned in tenths of a percent: a raw 1000 gives about 18.70 and
        // returns 187, the added 0.5 rounding it to the nearest tenth.
        const float percent = -1.5955e-5f * r * r + 0.0367f * r - 2.0468f;
        *out = static_cast<int>(percent * 10.0f + 0.5f);
        return rc;
    }
    default: return 1;
    }
}

int WriteOther(void* state, void* extra, unsigned operation, int, int, const void* v) {
    V3State* s = Self(state);
    const auto id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(extra));
    const int value = *static_cast<const int*>(v);
    switch (id) {
    case LUMX_Pd_IntegrationTime: {
        if (ValidateAB(s, value) != 0) return 1;
        // Neither row is marked as left out on the 9000 model, so both pointers are valid.
        SettingRecord* ab = Find(s, LUMX_Pd_IntegrationTimeAB);
        SettingRecord* cd = Find(s, LUMX_Pd_IntegrationTimeCD);
        if (operation == kSet) {
            ab->value = cd->value = value;
            // Mirrors what WriteSetting does for a single band, so the combined time leaves both
            // records in the same state.
            ab->changed = cd->changed = 1;
            return 0;
        }
        const int rc = Send(s, *ab, 0, 0, value);
        return rc != 0 ? rc : Send(s, *cd, 0, 0, value);
    }
    // These three switches steer the module itself: set and write both just store the value, and
    // nothing is sent.
    case LUMX_Pd_SendASICConfig: s->sendAsicConfig = value; return 0;
    case LUMX_Pd_ASICLegacyConfig: s->asicLegacyConfig = value; return 0;
    case LUMX_Pd_AutoSendAdvSettings: s->autoSendAdvSettings = value; return 0;
    default: return 1;
    }
}

// ---- operation slots ----

int Stop(void* state) {
    V3State* s = Self(state);
    int rc = 0;
    // Run and Hold take part only while cached as 1. With both set, the frames are C0 01 and then
    // C0 53 01; a failed first send returns before Hold is touched.
    if (Value(s, LUMX_Pd_Run) == 1) {
        rc = Bytes(s, {0xC0, 0x01});
        if (rc != 0) return rc;
    }
    if (Value(s, LUMX_Pd_Hold) == 1) rc = Bytes(s, {0xC0, 0x53, 1});
    return rc;
}

// The counterpart of Stop, in the same order: C0 00 to run, then C0 53 00 to release the hold.
int Start(void* state) {
    V3State* s = Self(state);
    int rc = 0;
    if (Value(s, LUMX_Pd_Run) == 1) {
        rc = Bytes(s, {0xC0, 0x00});
        if (rc != 0) return rc;
    }
    if (Value(s, LUMX_Pd_Hold) == 1) rc = Bytes(s, {0xC0, 0x53, 0});
    return rc;
}

int SendSetup(void* state) {
    V3State* s = Self(state);
    // Nothing is sent to a detector that could not be stopped. Run and Hold are not in the lists
    // below, so it stays stopped until Start.
    if (Stop(s) != 0) {
        log_message(s->log, s->tag, kLogError, "Failed to stop detector.");
        return 1;
    }
    for (uint32_t id : {LUMX_Pd_IntegrationTimeAB, LUMX_Pd_IntegrationTimeCD, LUMX_Pd_SubSamples,
                        LUMX_Pd_NumberOfDHModules, LUMX_Pd_NumberOfSPModules, LUMX_Pd_HostBusSpeed})
        SendCached(s, id);
    for (uint32_t id :
         {LUMX_Pd_DHReadoutMode, LUMX_Pd_SPReadoutMode, LUMX_Pd_HeaderMode, LUMX_Pd_PCLKGate,
          LUMX_Pd_SPTestMode, LUMX_Pd_ExtTriggerMode, LUMX_Pd_ASICSpeed}) {
        const SettingRecord* r = Find(s, id);
        // Automatic sending is on by default, so these normally all go out; once it is off, a
        // default that was never set is skipped.
        if (r && (r->changed || s->autoSendAdvSettings)) SendCached(s, id);
    }
    if (s->sendAsicConfig) {
        const SettingRecord* asic = Find(s, LUMX_Pd_ASICConfig);
        const int sp = Value(s, LUMX_Pd_NumberOfSPModules);
        const int dh = Value(s, LUMX_Pd_NumberOfDHModules);
        // Covers only the modules in the cached counts, not the whole table: 2 SP by 3 DH modules
        // take six calls. In the legacy form the frames carry no address, so the order of the
        // loops matters.
        for (int m = 1; m <= sp; ++m)
            for (int d = 1; d <= dh; ++d) Send(s, *asic, m, d, s->asic[AsicIndex(m, d)]);
    }
    // Saving follows all other settings, so the command comes after the values it is meant to
    // keep.
    SendCached(s, LUMX_Pd_SaveEEPROM);
    // Header mode 1 gives 256 bytes a module and the others 258; mode 4 also adds 6 bytes to the
    // whole line, not to each module.
    const int header = Value(s, LUMX_Pd_HeaderMode);
    if (header == 1) {
        s->bytesPerModule = 256;
    } else {
        s->bytesPerModule = 258;
        if (header == 4) s->extraLineBytes = 6;
    }
    return 0;
}

int GetAcquisitionInfo(void* state, int* out) {
    V3State* s = Self(state);
    const int ab = Value(s, LUMX_Pd_IntegrationTimeAB);
    const int cd = Value(s, LUMX_Pd_IntegrationTimeCD);
    // The remainder keeps the shift within the width of an int.
    const unsigned shift = static_cast<unsigned>(Value(s, LUMX_Pd_SubSamples)) % 32;
    // The longer band is doubled once per subsample step, so 1000 with 2 steps gives 4000;
    // unsigned arithmetic keeps the shift defined.
    out[0] = static_cast<int>(static_cast<unsigned>(ab > cd ? ab : cd) << shift);
    // With 2 SP by 3 DH modules in header mode 4 this is 258 * 6 + 6 = 1554.
    out[1] = s->bytesPerModule * Value(s, LUMX_Pd_NumberOfSPModules) *
                     Value(s, LUMX_Pd_NumberOfDHModules) +
             s->extraLineBytes;
    return 0;
}

int ReadSetup(void* state) {
    V3State* s = Self(state);
    for (uint32_t id :
         {LUMX_Pd_IntegrationTimeAB, LUMX_Pd_IntegrationTimeCD, LUMX_Pd_SubSamples,
          LUMX_Pd_NumberOfDHModules, LUMX_Pd_NumberOfSPModules, LUMX_Pd_HostBusSpeed,
          LUMX_Pd_DHReadoutMode, LUMX_Pd_SPReadoutMode, LUMX_Pd_HeaderMode, LUMX_Pd_PCLKGate,
          LUMX_Pd_SPTestMode, LUMX_Pd_ExtTriggerMode, LUMX_Pd_ASICSpeed}) {
        SettingRecord* r = Find(s, id);
        // Reads from module 1 straight into the cache. The changed mark is left alone, so a value
        // read back does not count as set by the host. Each request that goes out costs at least
        // 10 ms, about 130 ms for the thirteen settings and 100 ms on the 9000 model.
        if (r) ReadValue(s, 1, r->readCode, r->readBytes, &r->value);
    }
    return 0;
}

}  // namespace

int InitialiseV3Module(ModuleContext* context, V3Model model, const char* tag) {
    V3State* s = NewDetectorState<V3State>(context, tag);
    if (!s) return 1;
    s->model = model;
    struct Other {
        uint32_t id;
        const char* name;
        unsigned access;
    };
    static const Other kOthers[] = {
            {LUMX_Pd_SPFirmwareVersion, "SPFirmwareVersion", kRead},
            {LUMX_Pd_SPProductVersion, "SPProductVersion", kRead},
            {LUMX_Pd_SPBoardTemperature, "SPBoardTemperature", kRead},
            {LUMX_Pd_SPBoardHumidity, "SPBoardHumidity", kRead},
            {LUMX_Pd_IntegrationTime, "IntegrationTime", kSet | kWrite},
            {LUMX_Pd_SendASICConfig, "SendASICConfig", kSet | kWrite},
            {LUMX_Pd_ASICLegacyConfig, "ASICLegacyConfig", kSet | kWrite},
            {LUMX_Pd_AutoSendAdvSettings, "AutoSendAdvSettings", kSet | kWrite},
    };
    // The access bits choose the functions, so a sensor gets no write function and a switch no
    // read function.
    for (const Other& o : kOthers)
        context->register_parameter(context->owner, o.id, o.name, kInt, o.access, s,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(o.id)),
                                    (o.access & (kSet | kWrite)) ? WriteOther : nullptr,
                                    (o.access & kRead) ? ReadSensor : nullptr);
    for (const Row& row : kRows) {
        if (row.notOn9000 && model == V3Model::kV3_9000) continue;
        // The record must be in its final place before it is registered, since the callbacks keep
        // using its address.
        SettingRecord& r = s->settings[s->settingCount++];
        r = row.record;
        if (r.form == Form::Asic) {
            r.table = s->asic;
            r.tableSize = kAsicEntries;
        }
        context->register_parameter(context->owner, r.id, r.name, kInt, r.access, s, &r,
                                    WriteSetting, ReadSetting);
    }
    // The ASIC row's own default is not what gets sent by SendSetup; the table entries are, so
    // each one is filled here.
    for (int& entry : s->asic) entry = kAsicDefault;
    s->sendAsicConfig = 1;
    s->asicLegacyConfig = 0;
    // Matches header mode 0, the default, so the size is already right before the first SendSetup.
    s->bytesPerModule = 258;
    s->extraLineBytes = 0;
    s->autoSendAdvSettings = 1;
    return DetectorReady(s, Stop, Start, SendSetup, GetAcquisitionInfo, ReadSetup);
}

}  // namespace lumx
