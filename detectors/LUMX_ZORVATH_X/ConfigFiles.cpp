// "detector.cnf", "io.config" and "ccr.config": read each time they are needed, from the
// configured folder (the current one unless set).
#include <cctype>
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
    uint32_t Word(const char* key, uint32_t fallback) const {
        // Bit-slip words use all 32 bits.
        return static_cast<uint32_t>(
                iniparser_getlongint(dict_, key, static_cast<long>(fallback)));
    }

private:
    std::string path_;
    dictionary* dict_ = nullptr;
};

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
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) text.append(chunk, n);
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
    while (i < clean.size() && std::isdigit(static_cast<unsigned char>(clean[i])) && v < 1LL << 40)
        v = v * 10 + (clean[i++] - '0');
    *value = static_cast<int>(negative ? -v : v);
    return true;
}

int AlignFromIoConfig(DetectorConnection* c, int boards) {
    if (!c) return LUMX_NO_CONNECTION;
    const Ini ini("io.config");
    if (!ini.Loaded()) return LUMX_IO_ALIGNMENT_FAILED;
    ini.Int("DELAYS:sensordelay", 0);
    ini.Int("DELAYS:iudelay", 0);
    const int w = ini.Int("LANES:writes", 4);
    const int bitBase = ini.Int("BITREG:sensor1", 48);
    const int ioBase = ini.Int("IOREG:sensor1", 64);
    int m = 1;
    char key[64];
    auto write = [&](int board, int reg, uint32_t value) {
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
    const int iuDelay = ini.Int("DELAYS:iudelay", 0);
    const int sensorDelay = ini.Int("DELAYS:sensordelay", 0);
    Wr(c, kAllBoards, 1, 3);
    Wr(c, kAllBoards, 1, 0);
    char key[96];
    for (int i = 1; i <= boards * K().sensorsPerBoard; ++i) {
        std::snprintf(key, sizeof key, "REGISTER:sensor%d", i);
        const int base = ini.Int(key, 176);
        std::snprintf(key, sizeof key, "BOARD:sensor%d", i);
        const int board = ini.Int(key, 1);
        for (int j = 0; j < 28; ++j) {
            uint32_t word = static_cast<uint32_t>(dual);
            if (kCcrWords[j].name) {
                std::snprintf(key, sizeof key, "CCR%d:%s", i, kCcrWords[j].name);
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
