/*
 * Turns parameter calls into short command frames for three detector generations that differ in
 * the settings they own. One table is filtered by model at initialisation, and the rows that
 * remain are copied into the module's state, where they hold the cached values. A registered write
 * passes its validator, then either updates the cache or sends a frame at once and leaves the
 * cache as it was. SendSetup stops the detector and sends the cache, Start sets it running if the
 * cached Run is 1, and GetAcquisitionInfo derives its time and size figures from the same cache.
 */
#include "detectors/lumx/vorn-v2-30-det/OldDetector.h"

#include <initializer_list>

#include "detectors/lumx/DetectorModule.h"

namespace lumx {
namespace {

struct OldState;
using Validator = int (*)(OldState*, int);
using Sender = int (*)(OldState*, int);

// In kAll the value is the default; in the state's copy it is the live cache. A null validator
// accepts any int.
struct Setting {
    uint32_t id;
    const char* name;
    int value;
    Validator validator;
    Sender sender;
};

struct OldState {
    ModuleContext* context;
    LogContext* log;
    const char* tag;
    OldModel model;
    // Eleven is what V2-30 takes: the thirteen rows of kAll less the two for V0. V2 takes nine and
    // V0 eight, so a further V2-30 row needs a larger array.
    Setting settings[11];
    int count;
};

OldState* Self(void* state) { return static_cast<OldState*>(state); }

// The buffer fits the longest frame, the six bytes built by Word; a longer command needs a larger
// one.
int Bytes(OldState* s, std::initializer_list<uint8_t> bytes) {
    uint8_t data[6];
    int n = 0;
    for (uint8_t b : bytes) data[n++] = b;
    return s->context->send(s->context->owner, data, n, 1);
}
int Simple(OldState* s, uint8_t code) { return Bytes(s, {0xC0, code}); }
int Byte(OldState* s, uint8_t code, int v) { return Bytes(s, {0xC0, code, static_cast<uint8_t>(v)}); }
// Sends the low 16 bits as four bytes of four bits each, highest first: 768 is 0x0300 and goes out
// as 00 03 00 00 after the code.
int Word(OldState* s, uint8_t code, int v) {
    const unsigned w = static_cast<unsigned>(v) & 0xFFFF;
    return Bytes(s, {0xC0, code, static_cast<uint8_t>(w >> 12), static_cast<uint8_t>((w >> 8) & 0xF),
                     static_cast<uint8_t>((w >> 4) & 0xF), static_cast<uint8_t>(w & 0xF)});
}

// The two bands' texts are kept literal, one branch each.
int IntegrationTime(OldState* s, int v, bool ab) {
    // The rounding is only announced here. The cache keeps the value as given, and the division in
    // SendAB or SendCD drops the remainder: 1005 is sent as 100, which stands for 1000 us.
    if (v % 10 != 0) {
        if (ab)
            log_message(s->log, s->tag, kLogWarning,
                        "AB Integration time %d us will be rounded to %d us", v, v / 10 * 10);
        else
            log_message(s->log, s->tag, kLogWarning,
                        "CD Integration time %d us will be rounded to %d us", v, v / 10 * 10);
    }
    // The limits apply to tens of microseconds, so 10 to 655359 us pass, while 9 gives 0 and is
    // refused.
    if (v / 10 >= 1 && v / 10 <= 65535) return 0;
    if (ab)
        log_message(s->log, s->tag, kLogError, "AB Integration time of %d us is out of range.", v);
    else
        log_message(s->log, s->tag, kLogError, "CD Integration time of %d us is out of range.", v);
    return 1;
}
int ValidateAB(OldState* s, int v) { return IntegrationTime(s, v, true); }
int ValidateCD(OldState* s, int v) { return IntegrationTime(s, v, false); }
int ValidateSubSamples(OldState* s, int v) {
    // The cast turns a negative value into a huge one, so a single comparison refuses both ends.
    if (static_cast<unsigned>(v) > 255) {
        log_message(s->log, s->tag, kLogError, "Subsamples outside of settable range.");
        return 1;
    }
    // Values from 9 to 255 are only warned about and still accepted.
    if (v > 8) log_message(s->log, s->tag, kLogWarning, "Subsamples value %d incorrect.", v);
    return 0;
}
// Returns 1 for a bad value, which makes WriteSetting stop before it caches or sends. The text
// goes through "%s" so that it is never read as a format.
int Refuse(OldState* s, bool bad, const char* text) {
    if (!bad) return 0;
    log_message(s->log, s->tag, kLogError, "%s", text);
    return 1;
}
int ValidateDh(OldState* s, int v) {
    return Refuse(s, static_cast<unsigned>(v) > 64, "Number of DH modules outside of settable range.");
}
int ValidateSp(OldState* s, int v) {
    return Refuse(s, static_cast<unsigned>(v) > 64, "Number of SP modules outside of settable range.");
}
int ValidateViews(OldState* s, int v) {
    return Refuse(s, static_cast<unsigned>(v) > 10, "Number of views outside of settable range");
}
int ValidateModules(OldState* s, int v) {
    return Refuse(s, static_cast<unsigned>(v) > 64, "Number of modules is outside of settable range.");
}
int ValidateLines(OldState* s, int v) {
    return Refuse(s, v < 1 || v > 65535, "Number of Lines/frame is outside of settable range.");
}

int SendRun(OldState* s, int v) { return Simple(s, v ? 0x00 : 0x01); }
// The frame carries tens of microseconds: 1000 us becomes 100, or 0x0064, sent as C0 03 00 00 06
// 04.
int SendAB(OldState* s, int v) { return Word(s, 0x03, v / 10); }
int SendCD(OldState* s, int v) { return Word(s, 0x08, v / 10); }
// Zero sends nothing, so the default keeps SendSetup from issuing the save command.
int SendSave(OldState* s, int v) { return v ? Simple(s, 0x0D) : 0; }
int SendSubSamples(OldState* s, int v) { return Byte(s, 0x05, v); }
int SendTestMode(OldState* s, int v) { return Simple(s, v ? 0x06 : 0x0A); }
int SendDh(OldState* s, int v) { return Byte(s, 0x0B, v); }
int SendSp(OldState* s, int v) { return Byte(s, 0x02, v); }
int SendBusSpeed(OldState* s, int v) { return Byte(s, 0x04, v); }
int SendViews(OldState* s, int v) { return Byte(s, 0x07, v); }
int SendMetaData(OldState* s, int v) { return Byte(s, 0x0C, v); }
int SendLines(OldState* s, int v) { return Word(s, 0x0F, v); }

constexpr uint32_t kRun = 0x40000001, kTime = 0x40000002, kAB = 0x40000003, kCD = 0x40000004,
                   kSave = 0x40000005, kSubSamples = 0x40000006, kTestMode = 0x40000007,
                   kModules = 0x40000008, kLines = 0x40000009, kDh = 0x4000000a, kSp = 0x4000000b,
                   kBusSpeed = 0x4000000c, kMetaData = 0x4000000d, kViews = 0x4000000e;

// Every generation's settings in table order; a generation takes the rows it has.
const Setting kAll[] = {
        {kRun, "Run", 1, nullptr, SendRun},
        {kAB, "IntegrationTimeAB", 1000, ValidateAB, SendAB},
        {kCD, "IntegrationTimeCD", 1000, ValidateCD, SendCD},
        {kSave, "SaveEEPROM", 0, nullptr, SendSave},
        {kSubSamples, "SubSamples", 2, ValidateSubSamples, SendSubSamples},
        {kTestMode, "AnalogueTestMode", 0, nullptr, SendTestMode},
        {kModules, "NumberOfModules", 1, ValidateModules, SendDh},
        {kLines, "LinesPerFrame", 768, ValidateLines, SendLines},
        {kDh, "NumberOfDHModules", 1, ValidateDh, SendDh},
        {kSp, "NumberOfSPModules", 1, ValidateSp, SendSp},
        {kBusSpeed, "HostBusSpeed", 2, nullptr, SendBusSpeed},
        {kViews, "NumberOfViews", 1, ValidateViews, SendViews},
        {kMetaData, "MetaDataConfig", 0, nullptr, SendMetaData},
};

// An id not listed here belongs to every generation, so a row meant for some models only needs its
// own case.
bool Has(OldModel model, uint32_t id) {
    switch (id) {
    case kModules:
    case kLines: return model == OldModel::kV0;
    case kDh:
    case kSp:
    case kBusSpeed: return model != OldModel::kV0;
    case kViews:
    case kMetaData: return model == OldModel::kV2_30;
    default: return true;
    }
}

Setting* Find(OldState* s, uint32_t id) {
    for (int i = 0; i < s->count; ++i)
        if (s->settings[i].id == id) return &s->settings[i];
    return nullptr;
}
int Value(OldState* s, uint32_t id) {
    const Setting* r = Find(s, id);
    return r ? r->value : 0;
}
void SendCached(OldState* s, uint32_t id) {
    if (const Setting* r = Find(s, id)) r->sender(s, r->value);
}

int WriteSetting(void* state, void* extra, unsigned operation, int, int, const void* v) {
    OldState* s = Self(state);
    auto* r = static_cast<Setting*>(extra);
    const int value = *static_cast<const int*>(v);
    // Validation comes before the choice of operation, so a refused value is neither cached nor
    // sent.
    if (r->validator) {
        if (const int rc = r->validator(s, value); rc != 0) return rc;
    }
    // An immediate write leaves the cache alone, so the next SendSetup sends the older cached
    // value again.
    if (operation == kWrite) {
        r->sender(s, value);  // a write's send result is not reported
        return 0;
    }
    r->value = value;
    return 0;
}

int ReadSetting(void*, void* extra, unsigned, int, int, int* out, int*) {
    *out = static_cast<Setting*>(extra)->value;
    return 0;
}

// Handles the combined IntegrationTime, which has no cache entry of its own. Both bands share the
// AB check, so its log lines name AB for either.
int WriteBothTimes(void* state, void*, unsigned operation, int, int, const void* v) {
    OldState* s = Self(state);
    const int value = *static_cast<const int*>(v);
    if (ValidateAB(s, value) != 0) return 1;
    if (operation == kSet) {
        // Both lookups succeed for each model because Has lets these two ids through everywhere.
        Find(s, kAB)->value = Find(s, kCD)->value = value;
        return 0;
    }
    const int rc = SendAB(s, value);
    // CD is sent only once AB has gone out without an error.
    return rc != 0 ? rc : SendCD(s, value);
}

int Stop(void* state) { return Simple(Self(state), 0x01); }

int Start(void* state) {
    OldState* s = Self(state);
    // With Run cached as anything but 1, starting sends nothing and still reports success.
    return Value(s, kRun) == 1 ? Simple(s, 0x00) : 0;
}

int SendSetup(void* state) {
    OldState* s = Self(state);
    // The settings go to a stopped detector. Run is in neither list below, so the detector stays
    // stopped until Start.
    Simple(s, 0x01);
    // Save stands last so that its command follows the other settings.
    static const uint32_t kNewer[] = {kAB, kCD, kSubSamples, kTestMode, kDh, kSp, kBusSpeed,
                                      kViews, kMetaData, kSave};
    static const uint32_t kV0Order[] = {kAB, kCD, kSubSamples, kTestMode, kModules, kLines, kSave};
    if (s->model == OldModel::kV0) {
        for (uint32_t id : kV0Order) SendCached(s, id);
    } else {
        for (uint32_t id : kNewer) SendCached(s, id);  // rows the model lacks are not found
    }
    return 0;
}

int GetAcquisitionInfo(void* state, int* out) {
    OldState* s = Self(state);
    const int ab = Value(s, kAB), cd = Value(s, kCD);
    // The remainder keeps the shift below the width of the int, as a larger one would be
    // undefined; the validator allows up to 255.
    const unsigned shift = static_cast<unsigned>(Value(s, kSubSamples)) % 32;
    // The longer band is doubled once per subsample step: with the defaults, 1000 shifted by 2
    // gives 4000.
    out[0] = static_cast<int>(static_cast<unsigned>(ab > cd ? ab : cd) << shift);
    switch (s->model) {
    case OldModel::kV2_30: out[1] = Value(s, kViews) * Value(s, kSp) * Value(s, kDh) * 258; break;
    // Each module counts for 258, so 2 SP by 3 DH modules give 1548; V2-30 multiplies this by the
    // views as well.
    case OldModel::kV2: out[1] = Value(s, kSp) * Value(s, kDh) * 258; break;
    case OldModel::kV0: out[1] = Value(s, kModules) * 258; break;
    }
    return 0;
}

}  // namespace

int InitialiseOldModule(ModuleContext* context, OldModel model, const char* tag) {
    OldState* s = NewDetectorState<OldState>(context, tag);
    if (!s) return 1;
    s->model = model;
    // This parameter gets neither a row nor a read function, since it only fans out to the AB and
    // CD rows.
    context->register_parameter(context->owner, kTime, "IntegrationTime", kInt, kSet | kWrite, s,
                                nullptr, WriteBothTimes, nullptr);
    for (const Setting& row : kAll) {
        if (!Has(model, row.id)) continue;
        // The row is copied into the state before its address is registered, because WriteSetting
        // changes it through that pointer. The state must therefore not move afterwards.
        Setting& r = s->settings[s->count++];
        r = row;
        context->register_parameter(context->owner, r.id, r.name, kInt, kGet | kSet | kWrite, s, &r,
                                    WriteSetting, ReadSetting);
    }
    return DetectorReady(s, Stop, Start, SendSetup, GetAcquisitionInfo, nullptr);
}

}  // namespace lumx
