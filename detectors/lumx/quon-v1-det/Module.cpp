// "quon-v1-det": Quon V1 detectors, a chain of boards (SP, up to 64 DH, a temperature
// controller and an ambient monitor) behind one serial link. Every command and reply is an
// 8-byte frame on serial port 1; reads are echoed and checked field by field. An optional
// deserialiser is switched with 3-byte commands on port 2.
#include <chrono>
#include <thread>

#include "detectors/lumx/DetectorModule.h"

namespace lumx {
namespace {

// Registers the detector's parameters with the SDK core and turns set, write, get and read on them
// into frames. Each table-driven parameter is a SettingRecord copied into a QuonState; the core
// hands state and record back to WriteSetting and ReadSetting. A set stores the value and marks it
// changed, a write sends it at once without storing it, a get returns the stored value and a read
// asks the device. SendSetup later stops the boards and sends the changed SP settings, so a Start
// has to follow it.
constexpr const char* kTag = "quon-v1-det";
// The highest DH address BoardIndex lets through and the number of slots per indexed setting.
// Validate's limit of 64 modules is written out separately and has to move with it.
constexpr int kBoards = 64;

// Picks the router byte and the pause of a read; writes take their router from Form instead.
enum class Router { Sp, Dh, Tc };
// How a read's value is turned into the result.
enum class Convert { None, Top, Times10, Minus10000, Version };
// How a write goes out.
enum class Form { None, Run, SpByte, SpWord10, Save, DhWord, DhSave, TcTemperature, TcWord };

struct QuonState;

// The fixed columns say how a parameter travels; value, changed and table are its live state. The
// tables below fill the fields by position, so a field added in the middle shifts every row.
struct SettingRecord {
    uint32_t id;
    const char* name;
    unsigned access;
    int value;
    // Becomes 1 on a set and is not reset afterwards, so each later SendSetup sends the setting
    // again.
    int changed;
    bool indexed;
    Form form;
    uint8_t code;
    Router readRouter;
    uint8_t readCode;
    Convert convert;
    bool tm;  // the ambient monitor, usually at address 127
    // Points into the state's tables once the module is initialised; stays null for a setting that
    // is not indexed.
    int* table;
};

// Without kRead: the rows with this mask have no read command, and their read code 0 is a filler.
constexpr unsigned kGSW = kGet | kSet | kWrite;
constexpr unsigned kGSRW = kGet | kSet | kRead | kWrite;

// Defaults to copy from, since the live fields belong to one handle. Write codes are in
// hexadecimal and read codes in decimal: 0x1A and 26 of DHChain are the same number. The
// conversion must undo the form: SpByte goes with Top, SpWord10 with Times10, TcTemperature with
// Minus10000.
const SettingRecord kTable[] = {
        {0x40000001, "Run", kGSW, 1, 0, false, Form::Run, 0, Router::Sp, 0, Convert::None, false, nullptr},
        {0x40000002, "IntegrationTime", kGSRW, 0, 0, false, Form::SpWord10, 0x03, Router::Sp, 3,
         Convert::Times10, false, nullptr},
        {0x4000000a, "NumberOfDHModules", kGSRW, 0, 0, false, Form::SpByte, 0x0B, Router::Sp, 11,
         Convert::Top, false, nullptr},
        {0x40000005, "SaveEEPROM", kGSW, 0, 0, false, Form::Save, 0x0D, Router::Sp, 0, Convert::None,
         false, nullptr},
        {0x40000010, "SPReadoutMode", kGSRW, 0, 0, false, Form::SpByte, 0x10, Router::Sp, 16,
         Convert::Top, false, nullptr},
        {0x40000011, "HeaderMode", kGSRW, 0, 0, false, Form::SpByte, 0x11, Router::Sp, 17,
         Convert::Top, false, nullptr},
        {0x40000013, "SPTestMode", kGSRW, 0, 0, false, Form::SpByte, 0x13, Router::Sp, 19,
         Convert::Top, false, nullptr},
        {0x40000014, "ExtTriggerMode", kGSRW, 0, 0, false, Form::SpByte, 0x14, Router::Sp, 20,
         Convert::Top, false, nullptr},
        {0x40000029, "DHChain", kGSRW, 0, 0, false, Form::SpByte, 0x1A, Router::Sp, 26,
         Convert::Top, false, nullptr},
        {0x40000016, "ASICConfig", kGSRW, 0, 0, true, Form::DhWord, 0x51, Router::Dh, 81,
         Convert::None, false, nullptr},
        {0x4000001a, "DHSaveEEPROM", kGSW, 0, 0, true, Form::DhSave, 0x0D, Router::Dh, 0,
         Convert::None, false, nullptr},
        {0x40000021, "TCSetTemperature", kGSRW, 0, 0, true, Form::TcTemperature, 0x14, Router::Tc,
         20, Convert::Minus10000, false, nullptr},
        {0x40000022, "TCDriveLimit", kGSRW, 0, 0, true, Form::TcWord, 0x15, Router::Tc, 21,
         Convert::None, false, nullptr},
        {0x40000028, "TMSamplingInterval", kGSRW, 0, 0, true, Form::TcWord, 0x23, Router::Tc, 35,
         Convert::None, true, nullptr},
};
constexpr int kTableRows = sizeof kTable / sizeof kTable[0];

// None of these rows is marked indexed, so ReadSetting skips BoardIndex and the second index goes
// out as the address. The ambient monitor's 127 depends on that, being above kBoards.
const SettingRecord kReadOnly[] = {
        {0x40000018, "SPFirmwareVersion", kRead, 0, 0, false, Form::None, 0, Router::Sp, 14, Convert::None, false, nullptr},
        {0x40000019, "SPProductVersion", kRead, 0, 0, false, Form::None, 0, Router::Sp, 15, Convert::None, false, nullptr},
        {0x4000001b, "DHFirmwareVersion", kRead, 0, 0, false, Form::None, 0, Router::Dh, 14, Convert::None, false, nullptr},
        {0x4000001c, "DHProductVersion", kRead, 0, 0, false, Form::None, 0, Router::Dh, 15, Convert::Version, false, nullptr},
        {0x4000001d, "TCActualTemperature", kRead, 0, 0, false, Form::None, 0, Router::Tc, 1, Convert::Minus10000, false, nullptr},
        {0x4000001e, "TCActualTECCurrent", kRead, 0, 0, false, Form::None, 0, Router::Tc, 2, Convert::None, false, nullptr},
        {0x4000001f, "TCActualTECVoltage", kRead, 0, 0, false, Form::None, 0, Router::Tc, 3, Convert::Times10, false, nullptr},
        {0x40000020, "TCSupplyVoltage", kRead, 0, 0, false, Form::None, 0, Router::Tc, 4, Convert::None, false, nullptr},
        {0x40000023, "TCFirmwareVersion", kRead, 0, 0, false, Form::None, 0, Router::Tc, 24, Convert::None, false, nullptr},
        {0x40000024, "TMAmbientTemperature", kRead, 0, 0, false, Form::None, 0, Router::Tc, 11, Convert::None, true, nullptr},
        {0x40000025, "TMAmbientHumidity", kRead, 0, 0, false, Form::None, 0, Router::Tc, 12, Convert::None, true, nullptr},
        {0x40000026, "TMSupplyVoltage", kRead, 0, 0, false, Form::None, 0, Router::Tc, 13, Convert::Times10, true, nullptr},
        {0x40000027, "TMFirmwareVersion", kRead, 0, 0, false, Form::None, 0, Router::Tc, 24, Convert::None, true, nullptr},
};
constexpr int kReadOnlyRows = sizeof kReadOnly / sizeof kReadOnly[0];

// The core is given the addresses of this state and of its records as callback arguments, so
// neither may move once registered.
struct QuonState {
    ModuleContext* context;
    LogContext* log;
    const char* tag;
    SettingRecord settings[kTableRows];
    SettingRecord values[kReadOnlyRows];
    int useDeserialiser;
    int tables[5][kBoards];  // the five indexed settings
};

QuonState* Self(void* state) { return static_cast<QuonState*>(state); }

int SendFrame(QuonState* s, const uint8_t* frame) {
    return s->context->send(s->context->owner, frame, 8, 1);
}

// A write frame: router, code, the value in four 4-bit fields (the top one 7 bits), address.
int Write(QuonState* s, uint8_t router, uint8_t code, int value, int address) {
    // Unsigned, so a negative value has a defined bit pattern here. 74565 (0x12345) goes out as
    // 18, 3, 4, 5. The fields hold 19 bits together; 524288 would go out as 0.
    const unsigned v = static_cast<unsigned>(value);
    const uint8_t frame[8] = {router,
                              code,
                              static_cast<uint8_t>((v / 4096) & 0x7F),
                              static_cast<uint8_t>((v >> 8) & 0xF),
                              static_cast<uint8_t>((v >> 4) & 0xF),
                              static_cast<uint8_t>(v & 0xF),
                              static_cast<uint8_t>(address),
                              0};
    return SendFrame(s, frame);
}
// Commands to the SP that carry no value: 0x00 starts, 0x01 stops, and Form::Save sends its code
// this way.
int Simple(QuonState* s, uint8_t code) {
    const uint8_t frame[8] = {0xC0, code, 0, 0, 0, 0, 0, 0};
    return SendFrame(s, frame);
}

// The send result is not passed on, so trouble on port 2 does not make a start or stop fail.
void Deserialiser(QuonState* s, uint8_t a, uint8_t b) {
    if (!s->useDeserialiser) return;
    const uint8_t command[3] = {0xFF, a, b};
    s->context->send(s->context->owner, command, 3, 2);  // a transport without port 2 warns
}

// -1 for indices the module cannot address (logged).
int BoardIndex(QuonState* s, int first, int second) {
    if (first != 1) {
        log_message(s->log, kTag, kLogError, "Multiple SP cards not supported by this module");
        return -1;
    }
    // Boards count from 1 for the caller and from 0 in the tables: 1 gives slot 0, 64 gives slot
    // 63.
    if (second < 1 || second > kBoards) {
        log_message(s->log, kTag, kLogError, "DH card %d is invalid.", second);
        return -1;
    }
    return second - 1;
}

// Warns only; the frame still goes out to the given address.
void TmWarning(QuonState* s, const SettingRecord& r, int address) {
    if (r.tm && address != 127)
        log_message(s->log, kTag, kLogWarning,
                    "Addressing TM module with possibly incorrect address. Address is usually 127.");
}

// Request, pause, an 8-byte echo checked field by field; the value of its four fields.
int Read(QuonState* s, const SettingRecord& r, int first, int second, int* out) {
    *out = 0;
    TmWarning(s, r, second);
    // Each read base is the write base of the same router plus 0x10: 0xC0 and 0xD0, 0xE0 and 0xF0,
    // 0xA0 and 0xB0.
    const uint8_t base = r.readRouter == Router::Sp ? 0xD0 : r.readRouter == Router::Dh ? 0xF0 : 0xB0;
    const uint8_t request[8] = {static_cast<uint8_t>(base | (first & 0xF) | 1), r.readCode, 0, 0,
                                0, 0, static_cast<uint8_t>(second), 0};
    // The result was cleared on entry, so each failure from here on leaves the caller with 0.
    if (const int rc = SendFrame(s, request); rc != 0) return rc;
    // The reply is fetched once, without a retry, so this pause is the time the boards have to
    // answer. It blocks the calling thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(r.readRouter == Router::Tc ? 100 : 50));
    uint8_t reply[8] = {};
    int length = 8;
    // The receive result is not looked at; the checks below decide. If nothing was written, reply
    // is still zero and cannot match the router byte, which is at least 0xB1.
    s->context->receive(s->context->owner, reply, &length, 1);
    if (length < 8) {
        log_message(s->log, kTag, kLogError, "Short reply recieved. Expected 8 bytes got %d", length);
        return 1;
    }
    if (reply[0] != request[0]) {
        log_message(s->log, kTag, kLogError, "Reply incorrect. Router is %d, expected %d", reply[0],
                    request[0]);
        return 1;
    }
    // Comparing command and address as well keeps a late reply to another read from being taken
    // for this one.
    if (reply[1] != request[1]) {
        log_message(s->log, kTag, kLogError, "Reply incorrect. Command is %d, expected %d", reply[1],
                    request[1]);
        return 1;
    }
    if (reply[6] != request[6]) {
        log_message(s->log, kTag, kLogError, "Reply incorrect. Addr byte is %d, expected %d",
                    reply[6], request[6]);
        return 1;
    }
    if ((reply[2] | reply[3] | reply[4] | reply[5]) & 0x80) {
        log_message(s->log, kTag, kLogError,
                    "Reply incorrect. Value contains bits in high nibble set.");
        return 1;
    }
    // 18, 3, 4, 5 gives 74565 again. Each byte is below 128 here, so the sum is at most 554863 and
    // the conversion by ten cannot overflow.
    const int value = reply[2] * 4096 + reply[3] * 256 + reply[4] * 16 + reply[5];
    switch (r.convert) {
    case Convert::None: *out = value; break;
    // SpByte values travel in the top field: 5 arrives as 20480, and the shift gives 5 back.
    case Convert::Top: *out = value >> 12; break;
    case Convert::Times10: *out = value * 10; break;
    case Convert::Minus10000: *out = value - 10000; break;
    case Convert::Version: *out = value == 1952 ? 912 : value; break;
    }
    return 0;
}

// Builds the frame the record's form asks for. No reply is read, so a result of 0 does not show
// that a board accepted the value.
int Send(QuonState* s, const SettingRecord& r, int first, int second, int value) {
    const uint8_t dh = static_cast<uint8_t>(0xE0 | (first & 0xF));
    const uint8_t tc = static_cast<uint8_t>(0xA0 | (first & 0xF));
    switch (r.form) {
    case Form::None: return 1;
    case Form::Run:
        // Any nonzero value starts here, whereas Start wants exactly 1 in the stored setting.
        if (value) {
            Deserialiser(s, 0x01, 0x01);
            return Simple(s, 0x00);
        }
        Deserialiser(s, 0x01, 0x00);
        return Simple(s, 0x01);
    case Form::SpByte: {
        // Seven bits are sent: 127 passes unchanged, 128 would go out as 0.
        const uint8_t frame[8] = {0xC0, r.code, static_cast<uint8_t>(value & 0x7F), 0, 0, 0, 0, 0};
        return SendFrame(s, frame);
    }
    // Sent in units of 10 us: 805 goes out as 80, and a read then gives 800.
    case Form::SpWord10: return Write(s, 0xC0, r.code, value / 10, 0);
    // A value of 0 sends nothing and counts as success.
    case Form::Save: return value ? Simple(s, r.code) : 0;
    case Form::DhWord: return Write(s, dh, r.code, value, second);
    case Form::DhSave: return value ? Write(s, dh, r.code, 0, second) : 0;
    case Form::TcTemperature: {
        // The offset keeps values from -10000 up non-negative on the wire: -2500 goes out as 7500,
        // in fields 1, 13, 4, 12.
        const int rc = Write(s, tc, r.code, value + 10000, second);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return rc;
    }
    case Form::TcWord: TmWarning(s, r, second); return Write(s, tc, r.code, value, second);
    }
    return 1;
}

int Validate(QuonState* s, const SettingRecord& r, int value) {
    if (r.id == 0x40000002) {
        if (value % 10 != 0)
            log_message(s->log, kTag, kLogWarning, "Integration time %d us will be rounded to %d us",
                        value, value / 10 * 10);
        // Accepts 10 to 655359 us. The rounding warning comes first, so 5 logs both the warning
        // and this error.
        if (value / 10 < 1 || value / 10 > 65535) {
            log_message(s->log, kTag, kLogError, "Integration time of %d us is out of range.", value);
            return 1;
        }
    }
    // The cast turns a negative count into a huge one, so one comparison refuses both ends; 0 is
    // allowed.
    if (r.id == 0x4000000a && static_cast<unsigned>(value) > 64) {
        log_message(s->log, kTag, kLogError, "Number of DH modules outside of settable range.");
        return 1;
    }
    return 0;
}

int WriteSetting(void* state, void* extra, unsigned operation, int first, int second,
                 const void* v) {
    QuonState* s = Self(state);
    auto* r = static_cast<SettingRecord*>(extra);
    const int value = *static_cast<const int*>(v);
    int index = 0;
    // The index is checked before anything is stored or sent, since it selects the slot in the
    // table below.
    if (r->indexed && (index = BoardIndex(s, first, second)) < 0) return 12;
    if (const int rc = Validate(s, *r, value); rc != 0) return rc;
    // A direct write leaves the stored value and the changed mark alone, so a later get still
    // returns what was last set.
    if (operation == kWrite) return Send(s, *r, first, second, value);
    r->changed = 1;
    (r->indexed ? r->table[index] : r->value) = value;
    return 0;
}

int ReadSetting(void* state, void* extra, unsigned operation, int first, int second, int* out,
                int*) {
    QuonState* s = Self(state);
    auto* r = static_cast<SettingRecord*>(extra);
    int index = 0;
    if (r->indexed && (index = BoardIndex(s, first, second)) < 0) return 12;
    if (operation == kRead) return Read(s, *r, first, second, out);
    *out = r->indexed ? r->table[index] : r->value;
    return 0;
}

int WriteFlag(void* state, void*, unsigned, int, int, const void* v) {
    Self(state)->useDeserialiser = *static_cast<const int*>(v);
    return 0;
}
int ReadFlag(void* state, void*, unsigned, int, int, int* out, int*) {
    *out = Self(state)->useDeserialiser ? 1 : 0;
    return 0;
}

SettingRecord* Find(QuonState* s, uint32_t id) {
    for (SettingRecord& r : s->settings)
        if (r.id == id) return &r;
    return nullptr;
}
// The id must be one of kTable's; Find does not search the read-only values.
int Value(QuonState* s, uint32_t id) { return Find(s, id)->value; }

int Stop(void* state) {
    QuonState* s = Self(state);
    Deserialiser(s, 0x01, 0x00);
    return Simple(s, 0x01);
}

int Start(void* state) {
    QuonState* s = Self(state);
    // Run is 1 by default. With another stored value nothing is sent, and the start still counts
    // as done.
    if (Value(s, 0x40000001) != 1) return 0;
    Deserialiser(s, 0x01, 0x01);
    return Simple(s, 0x00);
}

int SendSetup(void* state) {
    QuonState* s = Self(state);
    Deserialiser(s, 0x03, 0x00);
    Deserialiser(s, 0x01, 0x00);
    // The boards are stopped before the settings go out, and they stay stopped when this returns.
    Simple(s, 0x01);
    for (uint32_t id : {0x40000002u, 0x4000000au, 0x40000011u, 0x40000014u, 0x40000029u,
                        0x40000010u, 0x40000013u}) {
        const SettingRecord* r = Find(s, id);
        // The listed ids are unindexed SP settings, so value holds the whole setting and the
        // indices can be 0.
        if (r->changed) Send(s, *r, 0, 0, r->value);
    }
    const SettingRecord* save = Find(s, 0x40000005);
    // Comes after the settings, so a save follows the values just sent. Send drops it while the
    // stored value is 0, the default.
    Send(s, *save, 0, 0, save->value);
    return 0;
}

int GetAcquisitionInfo(void* state, int* out) {
    QuonState* s = Self(state);
    out[0] = Value(s, 0x40000002);
    // Pixels per line from the stored settings, not from the device: two modules give 192, or 200
    // with HeaderMode on.
    out[1] = (Value(s, 0x40000011) ? 100 : 96) * Value(s, 0x4000000a);
    return 0;
}

}  // namespace
}  // namespace lumx

LUMX_MODULE_EXPORT int lumx_module_initialise(lumx::ModuleContext* context) {
    using namespace lumx;
    QuonState* s = NewDetectorState<QuonState>(context, kTag);
    if (!s) return 1;
    for (int i = 0; i < kReadOnlyRows; ++i) {
        SettingRecord& r = s->values[i];
        r = kReadOnly[i];
        // The record's address comes back as the callback's extra argument. These rows have no
        // write callback.
        context->register_parameter(context->owner, r.id, r.name, kInt, kRead, s, &r, nullptr,
                                    ReadSetting);
    }
    context->register_parameter(context->owner, 0x4000002d, "UseZELMDeserialiser", kInt,
                                kGet | kSet, s, nullptr, WriteFlag, ReadFlag);
    int table = 0;
    for (int i = 0; i < kTableRows; ++i) {
        SettingRecord& r = s->settings[i];
        r = kTable[i];
        // Indexed rows take their tables in row order. A sixth indexed row needs a sixth table in
        // QuonState.
        if (r.indexed) r.table = s->tables[table++];
        context->register_parameter(context->owner, r.id, r.name, kInt, r.access, s, &r,
                                    WriteSetting, ReadSetting);
    }
    // Stop, Start and SendSetup share one signature, so the compiler would not notice them
    // swapped.
    return DetectorReady(s, Stop, Start, SendSetup, GetAcquisitionInfo, nullptr);
}
