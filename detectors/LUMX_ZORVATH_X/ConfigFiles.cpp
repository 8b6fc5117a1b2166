// "detector.cnf", "io.config" and "ccr.config": read each time they are needed, from the
// configured folder (the current one unless set).
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <iniparser/iniparser.h>

#include "detectors/LUMX_ZORVATH_X/Library.h"

namespace zorvath {

namespace {

std::string ConfigPath(const char* name) {
    const char* folder = std::getenv(kLumxConfigFolderVariable);
    if (!folder || !*folder) return name;
    std::string path = folder;
    if (path.back() != '/') path += '/';
    return path + name;
}

// An ini file, freed with its owner.
class Ini {
public:
    explicit Ini(const char* name) : path_(ConfigPath(name)) {
        dict_ = iniparser_load(path_.c_str());
        if (dict_) LogFileRead(path_.c_str());
    }
    ~Ini() {
        if (dict_) iniparser_freedict(dict_);
    }
    Ini(const Ini&) = delete;
    Ini& operator=(const Ini&) = delete;
    bool Loaded() const { return dict_ != nullptr; }
    int Int(const char* key, int fallback) const { return iniparser_getint(dict_, key, fallback); }
    // A value that sizes a loop or addresses a register: outside lo .. hi it is refused with a
    // line naming file, key, value and bound, and the fallback is used.
    long long Bounded(const char* key, long long fallback, long long lo, long long hi) const {
        const long long v = iniparser_getlongint(dict_, key, static_cast<long>(fallback));
        if (v >= lo && v <= hi) return v;
        std::fprintf(stderr, "%s: %s = %lld outside %lld .. %lld, %lld used\n", path_.c_str(), key,
                     v, lo, hi, fallback);
        return fallback;
    }
    uint32_t Word(const char* key, uint32_t fallback) const {
        // Bit-slip words use all 32 bits.
        return static_cast<uint32_t>(
                iniparser_getlongint(dict_, key, static_cast<long>(fallback)));
    }

private:
    std::string path_;
    dictionary* dict_ = nullptr;
};

// Bounds of the values that size the register writes.
constexpr long long kMaxWrites = 64;                  // io.config input-delay words per sensor
constexpr long long kMaxRegister = 0xFFFFFFFFLL;      // registers are 32-bit addresses
constexpr long long kMaxDelayUs = 10'000'000;         // ccr.config pauses
constexpr long kMaxDetectorCnfBytes = 1L << 20;       // detector.cnf is a few lines

struct CcrWord {
    const char* name;
    uint32_t fallback;
};
constexpr CcrWord kCcrWords[28] = {
        {"iMaster", 62},           {"preamp1Bias", 30},         {"preampResetTime", 30},
        {"preamp2Bias", 4},        {"shaper12RiseTime", 10},    {"comparatorBias", 60},
        {"trimDac", 63},           {"diagnosticAmpBias", 0},    {"shaper1ResetTime", 37},
        {"shaper2ResetTime", 63},  {"bufferAmpBias", 7},        {"highCoarseThreshold", 62},
        {"highFineThreshold", 10}, {"lowCoarseThreshold", 2},   {"lowFineThreshold", 15},
        {"blockCoarseThreshold", 2}, {"blockFineThreshold", 15}, {"preampRef", 30},
        {"sVoltage", 0},           {"sCurrent", 0},             {"pattern", 52428},
        {"patternOn", 10},         {"patternType", 1},          {"clockSelect", 0},
        {"ampEnable", 0},          {nullptr, 0},                {"sDisable", 1},
        {"bDisable", 1}};

}  // namespace

bool ReadDetectorSetting(const char* key, int* value) {
    const std::string path = ConfigPath("detector.cnf");
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) {
        if (text.size() + n > size_t(kMaxDetectorCnfBytes)) {
            std::fclose(f);
            std::fprintf(stderr, "%s: larger than %ld bytes, not read\n", path.c_str(),
                         kMaxDetectorCnfBytes);
            return false;
        }
        text.append(chunk, n);
    }
    std::fclose(f);
    LogFileRead(path.c_str());
    // A comment, its line break included, counts as one blank.
    std::string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '#') {
            clean += text[i];
            continue;
        }
        while (i < text.size() && text[i] != '\n') ++i;
        clean += ' ';
    }
    const size_t at = clean.find(key);
    if (at == std::string::npos) return false;
    size_t i = at + std::char_traits<char>::length(key);
    while (i < clean.size() && std::isspace(static_cast<unsigned char>(clean[i]))) ++i;
    bool negative = false;
    if (i < clean.size() && (clean[i] == '+' || clean[i] == '-')) negative = clean[i++] == '-';
    long long v = 0;
    for (; i < clean.size() && std::isdigit(static_cast<unsigned char>(clean[i])); ++i)
        if (v <= INT_MAX) v = v * 10 + (clean[i] - '0');  // past the bound: refused below
    if (negative) v = -v;
    if (v < INT_MIN || v > INT_MAX) {
        std::fprintf(stderr, "%s: %s outside %d .. %d, not used\n", path.c_str(), key, INT_MIN,
                     INT_MAX);
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

int AlignFromIoConfig(DetectorConnection* c, int boards) {
    if (!c) return LUMX_NO_CONNECTION;
    const Ini ini("io.config");
    if (!ini.Loaded()) return LUMX_IO_ALIGNMENT_FAILED;
    ini.Int("DELAYS:sensordelay", 0);
    ini.Int("DELAYS:iudelay", 0);
    const long long w = ini.Bounded("LANES:writes", 4, 0, kMaxWrites);
    // Every sensor's block of a board must lie below the last register.
    const long long span = w * K().sensorsPerBoard;
    const long long bitBase = ini.Bounded("BITREG:sensor1", 48, 0, kMaxRegister - span);
    const long long ioBase = ini.Bounded("IOREG:sensor1", 64, 0, kMaxRegister - span);
    int m = 1;
    char key[64];
    auto write = [&](int board, long long reg, uint32_t value) {
        std::printf("%s 0x%08x 0x%08x\n", key, static_cast<unsigned>(reg), value);
        return Wr(c, static_cast<uint8_t>(board), static_cast<uint32_t>(reg), value);
    };
    for (int b = 1; b <= boards; ++b)
        for (int s = 0; s < K().sensorsPerBoard; ++s, ++m) {
            for (int k = 1; k <= w / 2; ++k) {
                std::snprintf(key, sizeof key, "IO%d:Bitslipcontrol%d", m, k);
                if (const int r = write(b, bitBase + (w / 2) * s + k - 1, ini.Word(key, 0xDDDDDDDD));
                    r != 1)
                    return r;
            }
            for (int k = 1; k <= w; ++k) {
                std::snprintf(key, sizeof key, "IO%d:Iodelaycontrol%d", m, k);
                if (const int r = write(b, ioBase + w * s + k - 1, ini.Word(key, 0)); r != 1)
                    return r;
            }
        }
    std::fflush(stdout);
    return 1;
}

int LoadLocalCCR(DetectorConnection* c, int dual, int boards) {
    if (!c) {
        std::fprintf(stderr, "Handle is invalid\n");
        return LUMX_IMAGING_SETUP_FAILED;
    }
    const Ini ini("ccr.config");
    if (!ini.Loaded()) {
        std::fprintf(stderr, "SERVER: cannot parse ini file ccr.config\n");
        return LUMX_IMAGING_SETUP_FAILED;
    }
    std::printf("\nLoading local CCR\n");
    std::fflush(stdout);
    const int iuDelay = int(ini.Bounded("DELAYS:iudelay", 0, 0, kMaxDelayUs));
    const int sensorDelay = int(ini.Bounded("DELAYS:sensordelay", 0, 0, kMaxDelayUs));
    Wr(c, kAllBoards, 1, 3);
    Wr(c, kAllBoards, 1, 0);
    char key[96];
    const long long sensors = static_cast<long long>(boards) * K().sensorsPerBoard;
    for (long long i = 1; i <= sensors; ++i) {
        std::snprintf(key, sizeof key, "REGISTER:sensor%lld", i);
        const long long base = ini.Bounded(key, 176, 0, kMaxRegister - 27);
        std::snprintf(key, sizeof key, "BOARD:sensor%lld", i);
        // 255 addresses every board.
        const long long board = ini.Bounded(key, 1, 1, kAllBoards);
        for (int j = 0; j < 28; ++j) {
            uint32_t word = static_cast<uint32_t>(dual);
            if (kCcrWords[j].name) {
                std::snprintf(key, sizeof key, "CCR%lld:%s", i, kCcrWords[j].name);
                word = static_cast<uint32_t>(
                        ini.Int(key, static_cast<int>(kCcrWords[j].fallback)));
            }
            Wr(c, static_cast<uint8_t>(board), static_cast<uint32_t>(base + j), word);
        }
        Pause(iuDelay / 1000);
        Pause(sensorDelay / 1000);
    }
    if (const int r = Cmd(c, 6, 0, 0); r != 1) return r;
    WaitWhileBusy(c, 500);
    return 1;
}

}  // namespace zorvath
