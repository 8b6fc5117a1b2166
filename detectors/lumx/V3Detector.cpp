// "vorn-v3-det": the V3 line-scan detector's settings as command bytes on the transport's
// serial port 1. The module keeps every setting cached and sends the whole setup at once.
#include <vector>

#include "detectors/lumx/LumxModules.h"

namespace lumx {
namespace {

// Holds the detector's settings in a table, turns them into short command byte strings and sends
// those through the core's serial pass-through. The constructor registers the table's entries as
// parameters whose callbacks land in Write for changes and read the cache for queries. A set only
// alters the cache; a write goes straight to Send and leaves the cache as it was. SendSetup later
// stops the detector and replays the cached values, and GetAcquisitionInfo derives line time and
// line size from the same cache.
constexpr const char* kV3Tag = "vorn-v3-det";
constexpr int kSpModules = 7;
constexpr int kDhModules = 48;

// Selects the byte layout Send builds: Run and Save have no value byte, Byte has one, Word spreads
// 16 bits over four bytes, and Asic carries module indices.
enum class Form { Run, Byte, Word, Asic, Save };

// One row of the settings table. For Form::Asic the live values are in asic_, one per module pair,
// and value is not updated by Write. A null validate means no range check; otherwise it returns 0
// to accept and nonzero to refuse.
struct Setting {
    uint32_t id;
    const char* name;
    unsigned access;
    int value;
    Form form;
    uint8_t code;
    int (*validate)(LogContext&, int);
    bool changed = false;
};

// The upper limit matches the 16 bits that Form::Word can carry; 0 is refused too.
int TimeInRange(LogContext& log, int value, const char* which) {
    if (value >= 1 && value <= 65535) return 0;
    log.Message(kV3Tag, LUMX_LOG_ERROR, "%s Integration time of %d us is out of range.", which,
                value);
    return 1;
}
int ValidateAB(LogContext& log, int v) { return TimeInRange(log, v, "AB"); }
int ValidateCD(LogContext& log, int v) { return TimeInRange(log, v, "CD"); }
int ValidateSubSamples(LogContext& log, int v) {
    // The cast turns a negative value into a huge unsigned one, so a single comparison rejects
    // both ends of the range.
    if (static_cast<unsigned>(v) > 255) {
        log.Message(kV3Tag, LUMX_LOG_ERROR, "Subsamples outside of settable range.");
        return 1;
    }
    // Values 3 to 255 are accepted with only a warning, because the function still returns 0.
    if (v > 2) log.Message(kV3Tag, LUMX_LOG_WARNING, "Subsamples value %d incorrect.", v);
    return 0;
}
// Zero passes, in which case SendSetup has no ASIC values to send and the line size has no module
// part.
int ValidateDh(LogContext& log, int v) {
    if (static_cast<unsigned>(v) <= kDhModules) return 0;
    log.Message(kV3Tag, LUMX_LOG_ERROR, "Number of DH modules outside of settable range.");
    return 1;
}
int ValidateSp(LogContext& log, int v) {
    if (static_cast<unsigned>(v) <= kSpModules) return 0;
    log.Message(kV3Tag, LUMX_LOG_ERROR, "Number of SP modules outside of settable range.");
    return 1;
}

constexpr unsigned kGSW = kGet | kSet | kWrite;
constexpr unsigned kGSRW = kGet | kSet | kRead | kWrite;

class V3Detector : public DetectorModule {
public:
    // The registered callbacks capture this and pointers into settings_, so the object must stay
    // at its address and the callbacks must not run once it is destroyed.
    explicit V3Detector(ModuleContext& context) : context_(context) {
        // Fields follow the order in Setting: id, name, access, default value, form, command code,
        // validator.
        settings_ = {
                {LUMX_Pd_Run, "Run", kGSW, 1, Form::Run, 0, nullptr},
                {LUMX_Pd_Hold, "Hold", kGSW, 1, Form::Byte, 0x53, nullptr},
                {LUMX_Pd_IntegrationTimeAB, "IntegrationTimeAB", kGSRW, 1000, Form::Word, 0x03,
                 ValidateAB},
                {LUMX_Pd_IntegrationTimeCD, "IntegrationTimeCD", kGSRW, 1000, Form::Word, 0x08,
                 ValidateCD},
                {0x40000005, "SaveEEPROM", kGSW, 0, Form::Save, 0x0D, nullptr},
                {LUMX_Pd_SubSamples, "SubSamples", kGSRW, 0, Form::Byte, 0x05, ValidateSubSamples},
                {LUMX_Pd_NumberOfDHModules, "NumberOfDHModules", kGSRW, 1, Form::Byte, 0x0B,
                 ValidateDh},
                {LUMX_Pd_NumberOfSPModules, "NumberOfSPModules", kGSRW, 1, Form::Byte, 0x02,
                 ValidateSp},
                {LUMX_Pd_HostBusSpeed, "HostBusSpeed", kGSRW, 2, Form::Byte, 0x04, nullptr},
                {LUMX_Pd_DHReadoutMode, "DHReadoutMode", kGSRW, 0, Form::Byte, 0x0C, nullptr},
                {LUMX_Pd_SPReadoutMode, "SPReadoutMode", kGSRW, 0, Form::Byte, 0x10, nullptr},
                {LUMX_Pd_HeaderMode, "HeaderMode", kGSRW, 0, Form::Byte, 0x11, nullptr},
                {0x40000012, "PCLKGate", kGSRW, 0, Form::Byte, 0x12, nullptr},
                {0x40000013, "SPTestMode", kGSRW, 0, Form::Byte, 0x13, nullptr},
                {LUMX_Pd_ExtTriggerMode, "ExtTriggerMode", kGSRW, 0, Form::Byte, 0x14, nullptr},
                {0x40000015, "ASICSpeed", kGSRW, 1, Form::Byte, 0x18, nullptr},
                {LUMX_Pd_ASICConfig, "ASICConfig", kGSW, 119, Form::Asic, 0x51, nullptr},
        };
        // One value for every possible SP and DH pair, 7 * 48 = 336, allocated up front so that
        // changing the module counts never needs a resize.
        asic_.assign(kSpModules * kDhModules, 119);
        for (Setting& s : settings_) {
            Setting* record = &s;
            context.registerParameter(
                    {s.id, s.name, kInt, s.access,
                     [this, record](unsigned op, int first, int second, const void* v) {
                         return Write(*record, op, first, second, *static_cast<const int*>(v));
                     },
                     [this, record](unsigned, int first, int second, int* out) {
                         if (record->form != Form::Asic) {
                             *out = record->value;
                             return 0;
                         }
                         // Only the ASIC setting uses the two indices. Outside 1..7 and 1..48 the
                         // result is 12, LUMX_ERR_INDEX, and *out is left untouched.
                         const int index = AsicIndex(first, second);
                         if (index < 0) return 12;
                         *out = asic_[static_cast<size_t>(index)];
                         return 0;
                     }});
        }
        // A shorthand over the AB and CD settings with no cached value of its own, hence no get or
        // read access and a null read callback.
        context.registerParameter({LUMX_Pd_IntegrationTime, "IntegrationTime", kInt, kSet | kWrite,
                                   [this](unsigned op, int, int, const void* v) {
                                       const int value = *static_cast<const int*>(v);
                                       // The AB check serves for both halves since the limits are
                                       // the same; its log line therefore names AB.
                                       if (ValidateAB(*context_.log, value) != 0) return 1;
                                       Setting& ab = Find(LUMX_Pd_IntegrationTimeAB);
                                       Setting& cd = Find(LUMX_Pd_IntegrationTimeCD);
                                       if (op == kSet) {
                                           ab.value = cd.value = value;
                                           ab.changed = cd.changed = true;
                                           return 0;
                                       }
                                       // CD is sent only after AB went through, so a failure on
                                       // the second send leaves AB already sent to the device.
                                       const int rc = Send(ab, 0, 0, value);
                                       return rc != 0 ? rc : Send(cd, 0, 0, value);
                                   },
                                   nullptr});
        context.log->Message(kV3Tag, LUMX_LOG_DEBUG, "Initialised! (LUMX_4.0.0.6017)");
    }
    ~V3Detector() override { context_.log->Message(kV3Tag, LUMX_LOG_DEBUG, "UnInitialise!"); }

    // Acts only on settings cached as exactly 1: with Run and Hold both at other values nothing is
    // sent and the result is 0. A failed run command returns before the hold command is tried.
    int Stop() override {
        int rc = 0;
        if (Find(LUMX_Pd_Run).value == 1) {
            rc = Bytes({0xC0, 0x01});
            if (rc != 0) return rc;
        }
        if (Find(LUMX_Pd_Hold).value == 1) rc = Bytes({0xC0, 0x53, 1});
        return rc;
    }

    // Mirrors Stop with the opposite codes: 0x00 instead of 0x01 for the run command, and 0
    // instead of 1 as the hold value.
    int Start() override {
        int rc = 0;
        if (Find(LUMX_Pd_Run).value == 1) {
            rc = Bytes({0xC0, 0x00});
            if (rc != 0) return rc;
        }
        if (Find(LUMX_Pd_Hold).value == 1) rc = Bytes({0xC0, 0x53, 0});
        return rc;
    }

    // Leaves the detector stopped; Start has to be called separately afterwards.
    int SendSetup() override {
        if (Stop() != 0) {
            context_.log->Message(kV3Tag, LUMX_LOG_ERROR, "Failed to stop detector.");
            return 1;
        }
        for (uint32_t id : std::initializer_list<uint32_t>{
                     LUMX_Pd_IntegrationTimeAB, LUMX_Pd_IntegrationTimeCD, LUMX_Pd_SubSamples,
                     LUMX_Pd_NumberOfDHModules, LUMX_Pd_NumberOfSPModules, LUMX_Pd_HostBusSpeed})
            SendCached(Find(id));
        for (uint32_t id : std::initializer_list<uint32_t>{
                     LUMX_Pd_DHReadoutMode, LUMX_Pd_SPReadoutMode, LUMX_Pd_HeaderMode, 0x40000012u,
                     0x40000013u, LUMX_Pd_ExtTriggerMode, 0x40000015u})
            SendCached(Find(id));  // sent always: the advanced settings go with every setup
        // The validators cap these counts at 7 and 48, which keeps every AsicIndex below inside
        // asic_. Indices start at 1, as AsicIndex expects.
        const int sp = Find(LUMX_Pd_NumberOfSPModules).value;
        const int dh = Find(LUMX_Pd_NumberOfDHModules).value;
        Setting& asic = Find(LUMX_Pd_ASICConfig);
        for (int s = 1; s <= sp; ++s)
            for (int d = 1; d <= dh; ++d)
                Send(asic, s, d, asic_[static_cast<size_t>(AsicIndex(s, d))]);
        // Comes after the other settings so that a requested save follows them. With the default
        // value 0, Send emits nothing for it.
        SendCached(Find(0x40000005));
        // moduleBytes_ changes only here, so a new HeaderMode affects the reported line size after
        // the next setup, not at the set itself.
        const int header = Find(LUMX_Pd_HeaderMode).value;
        if (header == 1) {
            moduleBytes_ = 256;
        } else {
            moduleBytes_ = 258;
            if (header == 4) extraBytes_ = 6;
        }
        return 0;
    }

    // The longer of the two times is doubled once per SubSamples step: AB 1000, CD 1500 and
    // SubSamples 2 give 1500 << 2 = 6000 us. Bytes are counted per SP and DH pair, with
    // extraBytes_ added once per line: 2 SP by 3 DH modules at 258 bytes give 1548 plus the extra.
    void GetAcquisitionInfo(int& lineTimeUs, int& lineBytes) override {
        const int ab = Find(LUMX_Pd_IntegrationTimeAB).value;
        const int cd = Find(LUMX_Pd_IntegrationTimeCD).value;
        const int shift = Find(LUMX_Pd_SubSamples).value & 31;
        lineTimeUs = static_cast<int>(static_cast<unsigned>(ab > cd ? ab : cd) << shift);
        lineBytes = moduleBytes_ * Find(LUMX_Pd_NumberOfSPModules).value *
                            Find(LUMX_Pd_NumberOfDHModules).value +
                    extraBytes_;
    }

private:
    Setting& Find(uint32_t id) {
        for (Setting& s : settings_)
            if (s.id == id) return s;
        return settings_.front();  // every id asked for is in the table
    }

    // Maps the 1-based pair to a row-major position, or -1 when out of range: (1, 1) gives 0, (2,
    // 3) gives 48 + 2 = 50, and (7, 48) gives 335, the last entry.
    static int AsicIndex(int sp, int dh) {
        if (sp < 1 || sp > kSpModules || dh < 1 || dh > kDhModules) return -1;
        return (sp - 1) * kDhModules + (dh - 1);
    }

    int Write(Setting& s, unsigned op, int first, int second, int value) {
        // Runs before the operation is looked at, so a refused value is neither cached nor sent.
        if (s.validate) {
            if (const int rc = s.validate(*context_.log, value); rc != 0) return rc;
        }
        // The cache is bypassed here; the next SendSetup will send the older cached value again
        // unless it is set as well.
        if (op == kWrite) return Send(s, first, second, value);
        s.changed = true;
        if (s.form == Form::Asic) {
            const int index = AsicIndex(first, second);
            if (index < 0) return 12;
            asic_[static_cast<size_t>(index)] = value;
        } else {
            s.value = value;
        }
        return 0;
    }

    int SendCached(Setting& s) { return Send(s, 0, 0, s.value); }

    // Builds the command for one value and returns the result of the serial send. The indices
    // matter only to Form::Asic.
    int Send(const Setting& s, int first, int second, int value) {
        switch (s.form) {
        case Form::Run: return Bytes({0xC0, static_cast<uint8_t>(value ? 0x00 : 0x01)});
        case Form::Byte: return Bytes({0xC0, s.code, static_cast<uint8_t>(value)});
        // Four bits per byte, highest first: 1000 is 0x03E8, so IntegrationTimeAB goes out as C0
        // 03 00 03 0E 08.
        case Form::Word:
            return Bytes({0xC0, s.code, static_cast<uint8_t>((value >> 12) & 0xF),
                          static_cast<uint8_t>((value >> 8) & 0xF),
                          static_cast<uint8_t>((value >> 4) & 0xF),
                          static_cast<uint8_t>(value & 0xF)});
        case Form::Asic:
            // The SP index sits in the low half of the first byte and the DH index has its own
            // byte: SP 2, DH 3, value 119 gives C2 51 03 77.
            return Bytes({static_cast<uint8_t>(0xC0 | (first & 0xF)), 0x51,
                          static_cast<uint8_t>(second), static_cast<uint8_t>(value)});
        // Zero counts as success without any traffic.
        case Form::Save: return value ? Bytes({0xC0, s.code}) : 0;
        }
        return 1;
    }

    int Bytes(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> data(bytes);
        return context_.send(data.data(), static_cast<int>(data.size()), 1);
    }

    // Held by reference and still used by the destructor's log line, so the context must outlive
    // this object.
    ModuleContext& context_;
    std::vector<Setting> settings_;  // never resized: the records point into it
    std::vector<int> asic_;
    int moduleBytes_ = 258;
    int extraBytes_ = 0;
};

}  // namespace

std::unique_ptr<DetectorModule> CreateV3Detector(ModuleContext& context) {
    return std::make_unique<V3Detector>(context);
}

}  // namespace lumx
