// "zelm-03-det": Zelm 03 detectors. A single one-byte control register on serial port 1 holds
// the integration-time step (one of eight fixed times) and the analogue test mode; a
// deserialiser in front of the detector is switched with 3-byte commands on port 2. Nothing is
// read from the detector.

#include "detectors/lumx/DetectorModule.h"

namespace lumx {
namespace {

constexpr const char* kTag = "zelm-03-det";
// The table must stay in ascending order, because Step takes the first entry that is not below the
// request. The index is what goes into bits 0-2 of the control byte; entries 4-7 are twice entries
// 0-3, for example 7800 against 3900.
constexpr int kSteps[8] = {3900, 4000, 4100, 4200, 7800, 8000, 8200, 8400};

struct ZelmState {
    ModuleContext* context;
    LogContext* log;
    const char* tag;
    int control;  // bits 0-2: integration-time step, bit 3: analogue test mode
    int modules;          // 1 to 24
    int useDeserialiser;  // the deserialiser in front of the detector is switched
};

enum Which { kTime, kModules, kTestMode, kFlag };

ZelmState* Self(void* state) { return static_cast<ZelmState*>(state); }

// The upper four bits of the byte are always set, so `bits` may only use the lower four. Step 5
// with the test mode on is 0x0D and goes out as 0xFD.
int Control(ZelmState* s, int bits) {
    const uint8_t byte = static_cast<uint8_t>(0xF0 | bits);
    return s->context->send(s->context->owner, &byte, 1, 1);
}
int Deserialiser(ZelmState* s, uint8_t a, uint8_t b) {
    const uint8_t command[3] = {0xFF, a, b};
    return s->context->send(s->context->owner, command, 3, 2);
}

// Rounds up to the next time in the table: 4150 gives step 3 (4200) and 5000 gives step 4 (7800).
// A request above 8400 matches nothing and keeps the initial step 7, so it is the one case that is
// rounded down.
int Step(ZelmState* s, int requested) {
    int step = 7;
    for (int i = 0; i < 8; ++i)
        if (kSteps[i] >= requested) {
            step = i;
            break;
        }
    if (kSteps[step] != requested)
        log_message(s->log, kTag, kLogWarning, "Integration time %d us will be rounded to %d us",
                    requested, kSteps[step]);
    return step;
}

// With kSet the time and the test mode only change the cached control byte, which SendSetup sends
// later; any other operation sends to the detector at once and leaves the cache as it was.
int WriteParameter(void* state, void* extra, unsigned operation, int, int, const void* v) {
    ZelmState* s = Self(state);
    const int value = *static_cast<const int*>(v);
    switch (static_cast<Which>(reinterpret_cast<uintptr_t>(extra))) {
    case kTime: {
        const int step = Step(s, value);
        if (operation == kSet) {
            // Clears bits 0-2 and keeps the test mode in bit 3: control 0x0A with step 5 becomes
            // 0x0D.
            s->control = (s->control & ~7) | step;
            return 0;
        }
        if (s->useDeserialiser) Deserialiser(s, 0x03, 0x01);
        return Control(s, step);
    }
    case kModules:
        if (value < 1 || value > 24) {
            log_message(s->log, kTag, kLogError, "Number of modules %d is out of range.", value);
            return 1;
        }
        // The module count is not part of any command, it only scales the width in
        // GetAcquisitionInfo, so there is nothing to write directly. The range is checked first,
        // so 25 is reported as out of range for either operation.
        if (operation == kWrite) {
            log_message(s->log, kTag, kLogError, "Direct writing of NumberOfModules not supported");
            return 1;
        }
        s->modules = value;
        return 0;
    case kTestMode:
        if (operation == kSet) {
            // Only the lowest bit of the value counts: 1 and 3 switch the test mode on, 0 and 2
            // switch it off.
            s->control = (s->control & ~8) | ((value & 1) << 3);
            return 0;
        }
        if (s->useDeserialiser) Deserialiser(s, 0x03, 0x01);
        return Control(s, (value & 1) << 3);
    case kFlag: s->useDeserialiser = value; return 0;
    }
    return 1;
}

int ReadParameter(void* state, void* extra, unsigned, int, int, int* out, int*) {
    ZelmState* s = Self(state);
    switch (static_cast<Which>(reinterpret_cast<uintptr_t>(extra))) {
    // Reports the time that was chosen, not the one requested: after 4150 was set this returns
    // 4200. The mask keeps the index within the eight entries.
    case kTime: *out = kSteps[s->control & 7]; break;
    case kModules: *out = s->modules; break;
    case kTestMode: *out = (s->control >> 3) & 1; break;
    case kFlag: *out = s->useDeserialiser ? 1 : 0; break;
    }
    return 0;
}

// Stop and Start differ only in the last command byte and never touch the control register.
// Without the deserialiser they send nothing and return 0.
int Stop(void* state) {
    ZelmState* s = Self(state);
    return s->useDeserialiser ? Deserialiser(s, 0x01, 0x00) : 0;
}

int Start(void* state) {
    ZelmState* s = Self(state);
    return s->useDeserialiser ? Deserialiser(s, 0x01, 0x01) : 0;
}

int SendSetup(void* state) {
    ZelmState* s = Self(state);
    if (s->useDeserialiser) Deserialiser(s, 0x03, 0x01);
    // One byte carries both the cached step and the cached test mode, so the two settings reach
    // the detector together.
    return Control(s, s->control);
}

int GetAcquisitionInfo(void* state, int* out) {
    ZelmState* s = Self(state);
    out[0] = kSteps[s->control & 7];
    // The width counts 100 per module, so 1 to 24 modules give 100 to 2400.
    out[1] = s->modules * 100;
    return 0;
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    using namespace lumx;
    ZelmState* s = NewDetectorState<ZelmState>(context, kTag);
    if (!s) return 1;
    s->modules = 1;
    s->useDeserialiser = 1;
    struct Row {
        uint32_t id;
        const char* name;
        unsigned access;
        Which which;
    };
    // `which` travels through the registration as the extra pointer, and WriteParameter and
    // ReadParameter cast it back to pick their case. The deserialiser flag has no kWrite because
    // it is purely a setting of this module.
    static const Row kRows[] = {
            {0x40000002, "IntegrationTime", kGet | kSet | kWrite, kTime},
            {0x40000008, "NumberOfModules", kGet | kSet | kWrite, kModules},
            {0x40000007, "AnalogueTestMode", kGet | kSet | kWrite, kTestMode},
            {0x4000002d, "UseZELMDeserialiser", kGet | kSet, kFlag},
    };
    for (const Row& r : kRows)
        context->register_parameter(context->owner, r.id, r.name, kInt, r.access, s,
                                    reinterpret_cast<void*>(static_cast<uintptr_t>(r.which)),
                                    WriteParameter, ReadParameter);
    return DetectorReady(s, Stop, Start, SendSetup, GetAcquisitionInfo, nullptr);
}
