#include "detectors/ZvAPI/ZvBaseInterface.h"

#include <algorithm>
#include <cstdarg>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

ZvBaseInterface::ZvBaseInterface() = default;

TOLBEK_ReturnCode ZvBaseInterface::SetEnergyMode(ZvAPI_Enum_EnergyMode mode) {
    if (mode != ZV_ENERGY_SINGLE && mode != ZV_ENERGY_DUAL) {
        LastErrorText = "Energy mode was not found in the list";
        return ZV_RESULT_FAILED;
    }
    ENERGY_Mode = mode;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetDataMode(TOLBEK_DataMode mode) {
    if (mode != TOLBEK_DM_CONTINUOUS && mode != TOLBEK_DM_FIXED_NUMBER) return ZV_RESULT_FAILED;
    Data_Mode = mode;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetFrameRate(double hz) {
    Frame_Rate = hz;  // 0 stays stored, the prepare refuses it
    return hz == 0.0 ? 71 : 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetNumFrames(unsigned frames) {
    Num_Frames = static_cast<int>(frames);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetAcqTime(unsigned microseconds) {
    if (microseconds == 0) return ZV_RESULT_FAILED;
    AcqTime = static_cast<int>(microseconds);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetGapTime(unsigned microseconds) {
    Gap_Time_us = static_cast<int>(microseconds);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetTriggerMode(ZvAPI_Enum_TriggerMode mode) {
    Trigger_Mode = mode;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetTriggerType(ZvAPI_Enum_TriggerType type) {
    if (type < 0 || type > 2) return ZV_RESULT_FAILED;
    Trigger_Type = type;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetTriggerStartDelay(unsigned delay) {
    Trigger_Start_Delay = static_cast<int>(delay);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetAutoTriggerThreshold(unsigned counts) {
    Auto_Trigger_Threshold = static_cast<int>(counts);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetROI(unsigned x, unsigned y, unsigned width, unsigned height) {
    RoiSetByCaller = true;
    if (width == 0 || height == 0) return ZV_RESULT_EMPTY_ROI;
    ROI_X = x;
    ROI_Y = y;
    ROI_Width = width;
    ROI_Height = height;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetBinningMode(ZvAPI_Enum_BinningMode mode) {
    Binning_Mode = mode;
    if (mode >= ZV_BINNINGMODE_1X1 && mode <= ZV_BINNINGMODE_8X8)
        Binning_X = Binning_Y = 1 << (mode - 1);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetBinning(unsigned x, unsigned y) {
    Binning_X = static_cast<int>(x);
    Binning_Y = static_cast<int>(y);
    if (x == y && (x == 1 || x == 2 || x == 4 || x == 8))
        Binning_Mode = x == 1 ? 1 : x == 2 ? 2 : x == 4 ? 3 : 4;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetThresholds(unsigned char lowCoarse, unsigned char lowFine,
                                                 unsigned char highCoarse, unsigned char highFine) {
    Threshold_Low_Coarse = lowCoarse;
    Threshold_Low_Fine = lowFine;
    Threshold_High_Coarse = highCoarse;
    Threshold_High_Fine = highFine;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetThresholdsInKV(const unsigned* kev, int count) {
    if (!kev) {
        LastErrorText = "The threshold pointer is invalid";
        return ZV_RESULT_FAILED;
    }
    if (count < 0 || count > 2) {
        LastErrorText = "Currently only two threshold level is supported, low and high";
        return ZV_RESULT_FAILED;
    }
    if (count == 0) return 1;  // nothing given, nothing stored
    Threshold_KV_1 = static_cast<int>(kev[0]);
    if (count == 2) Threshold_KV_2 = static_cast<int>(kev[1]);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::PrepareForMultiThresholdSweep(const unsigned* low, int lowCount,
                                                                 const unsigned* high,
                                                                 int highCount,
                                                                 int framesPerThreshold) {
    // The lists hold 16 entries: larger counts are cut to them.
    NumMultiThresholdInKV_Low = std::clamp(lowCount, 0, 16);
    NumMultiThresholdInKV_High = std::clamp(highCount, 0, 16);
    NumFrames_PerThreshold = framesPerThreshold;
    for (int i = 0; low && i < NumMultiThresholdInKV_Low; ++i)
        MultiThresholdInKV_Low[i] = static_cast<int>(low[i]);
    for (int i = 0; high && i < NumMultiThresholdInKV_High; ++i)
        MultiThresholdInKV_High[i] = static_cast<int>(high[i]);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetOptionUseMultiThresholdsSweep(bool on) {
    UseOptionThresholdSweep = on;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetIPDFactor(double factor) {
    IPDFactor = factor;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetOptionAnticoincidence(bool on) {
    Anti_Coincidence = on ? 1 : 0;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetOptionGeneratePatterns(const ZVAPI_PatternGeneration& p) {
    Pattern_Selection_Mode = p.Mode;
    for (int i = 0; i < 4; ++i) {
        Pattern_Selection_Type[i] = p.Types[i];
        Pattern_Selection_Value[i] = p.Values[i];
    }
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetOptionSendFrameDescriptor(bool on) {
    Send_Frame_Descriptor_Option = on;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetOptionLoadPCR_WhenConnecting(bool on) {
    LoadPcrWhenConnecting = on ? 1 : 0;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetRetransmissionOption(TOLBEK_Retransmission r) {
    if (r == -1) return ZV_RESULT_FAILED;
    Retransmission = r;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetSensorSetupRegisters(unsigned setting) {
    CCR_Type = static_cast<unsigned char>(setting & 0xFF);
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetStabilizationFrequency(unsigned tc) {
    HV_TC = tc;
    return 1;
}
TOLBEK_ReturnCode
ZvBaseInterface::SetStabilizationFrequency(const ZVAPI_StabilizationFrequency& f) {
    HV_T1 = f.T1;
    HV_T2 = f.T2;
    HV_TC = f.TC;
    return 1;
}
TOLBEK_ReturnCode
ZvBaseInterface::SetStabilizationFrequency_DuringIdleTime(const ZVAPI_StabilizationFrequency& f,
                                                          double idleFrameRate) {
    HV_Idle_T1 = f.T1;
    HV_Idle_T2 = f.T2;
    HV_Idle_TC = f.TC;
    FrameRate_During_IdleTime = idleFrameRate > 0 ? idleFrameRate : 20.0;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::PrepareTDSSettings(const ZVAPI_TDSSettings& s) {
    Tds = s;
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::PrepareTDSSettings_Slab(const ZVAPI_TDSSettings_Slabs& s) {
    Slabs.NumSlabs = s.NumSlabs;
    const int n = std::clamp(s.NumSlabs, 0, 100);
    std::copy(s.Slabs, s.Slabs + n, Slabs.Slabs);
    std::copy(s.Combine, s.Combine + 100, Slabs.Combine);
    return 1;
}
TOLBEK_ReturnCode ZvBaseInterface::SetTDS_Prescaler(unsigned prescaler) {
    if (prescaler != 0) TDS_PreScaler = static_cast<int>(prescaler);
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetHostIPAddress(const char* address) {
    HostIp = NormalizeAddressText(address);
    unsigned char bytes[4];
    if (!ParseIPv4Address(HostIp.c_str(), bytes)) {
        LastErrorText = "Problem parsing the string to IP address format";
        return ZV_RESULT_FAILED;
    }
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetDataAddress(const char* address, int port) {
    DataAddressIp = address && *address ? NormalizeAddressText(address) : std::string();
    DataAddressPort = port;
    return 1;
}

TOLBEK_ReturnCode ZvBaseInterface::SetLogFile(const char* path, TOLBEK_LogType type) {
    LogFile = path ? path : "";
    LogType = type;
    return 1;
}

void ZvBaseInterface::GetLastErrorMessage(char* buffer, int size) const {
    if (!buffer || size < 1 || LastErrorText.empty()) return;
    size_t n = std::min(LastErrorText.size(), static_cast<size_t>(size));
    if (n == static_cast<size_t>(size)) --n;
    std::memcpy(buffer, LastErrorText.data(), n);
    buffer[n] = 0;
}

bool ZvBaseInterface::ParseIPv4Address(const char* text, unsigned char out[4]) {
    if (!text || std::count(text, text + std::strlen(text), '.') < 3) return false;
    unsigned value[4];
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        // Each part is digits only (at most five, as a 16-bit number would take).
        if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
        unsigned v = 0;
        int digits = 0;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            if (++digits > 5) return false;
            v = v * 10 + static_cast<unsigned>(*p++ - '0');
        }
        if (v > 255) return false;
        value[i] = v;
        if (i < 3) {
            if (*p != '.') return false;
            ++p;
        }
    }
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(value[3 - i]);
    return true;
}

std::string ZvBaseInterface::NormalizeAddressText(const char* text) {
    if (!text) return {};
    std::string s(text);
    std::replace(s.begin(), s.end(), '.', ' ');
    const size_t colon = s.rfind(':');
    const bool withPort = colon != std::string::npos && colon >= 1;
    if (withPort) std::replace(s.begin(), s.end(), ':', ' ');
    std::istringstream in(s);
    long n[5] = {0, 0, 0, 0, 0};
    int read = 0;
    for (; read < (withPort ? 5 : 4) && (in >> n[read]); ++read) {}
    // Fewer than four numbers: the text is handed on as it was given.
    if (read < 4) return text;
    // Appended piece by piece: GCC 12 reports a false -Wrestrict in operator+ of two strings.
    std::string out = std::to_string(n[0]);
    for (int i = 1; i < 4; ++i) {
        out += '.';
        out += std::to_string(n[i]);
    }
    if (withPort && read == 5) {
        out += ':';
        out += std::to_string(n[4]);
    }
    return out;
}

const char* DetectorTypeName(int type) {
    static const char* const names[] = {
            "ZvAPI_DETECTOR_UNKNOWN",         "ZvAPI_DETECTOR_KELMORA",
            "ZvAPI_DETECTOR_ZORVATH_X",       "ZvAPI_DETECTOR_ZORVATH_POE",
            "ZvAPI_DETECTOR_ZORVATH_TOLVERA", "ZvAPI_DETECTOR_RENVO",
            "ZvAPI_DETECTOR_KORVE",           "ZvAPI_DETECTOR_ZORVATH_TDI",
            "ZvAPI_DETECTOR_ZORVATH_TDIX",    "ZvAPI_DETECTOR_ZORVATH_OEM",
    };
    return type >= 0 && type <= 9 ? names[type] : nullptr;
}

std::string ZvFormat(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}
