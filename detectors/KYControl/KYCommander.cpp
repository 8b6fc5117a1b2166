#include "detectors/KYControl/KYCommander.h"

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "detectors/KYControl/command/KYDetector.h"

namespace {

unsigned OnOff(int on) { return on ? 1u : 0u; }

}  // namespace

int CKYCommander::GetIsOpened() { return detector_ ? detector_->GetIsOpened() : 0; }

unsigned long CKYCommander::GetNumber(const char* reply, unsigned long n) {
    return CKYDetector::GetNumber(reply, static_cast<long>(n));
}

long CKYCommander::GetString(const char* reply, unsigned long n, char* out) {
    const char* p = reply;
    for (unsigned long i = 0; i < n; ++i) {
        p = std::strchr(p, ',');
        if (!p) {
            out[0] = '\0';
            return 0;
        }
        ++p;
    }
    long copied = 0;
    while (copied < 19 && *p && *p != ',' && *p != ']' && std::isprint(static_cast<unsigned char>(*p)))
        out[copied++] = *p++;
    out[copied] = '\0';
    return copied;
}

int CKYCommander::Send(const char* format, ...) {
    if (!detector_) return 0;
    va_list args;
    va_start(args, format);
    std::vsnprintf(command_, sizeof command_, format, args);
    va_end(args);
    std::memset(reply_, 0, sizeof reply_);
    return detector_->SendCommandA(command_, reply_);
}

template <typename T>
int CKYCommander::Read(const char* command, unsigned long field, T* out, bool clear, bool lowByte) {
    if (clear && out) *out = 0;
    if (!detector_) return 0;
    const int ok = Send("%s", command);
    if (ok && out) {
        unsigned long v = GetNumber(reply_, field);
        if (lowByte) v &= 0xFF;
        *out = static_cast<T>(v);
    }
    return ok;
}

int CKYCommander::GetGain(unsigned long channel, float* gain) {
    if (gain) *gain = 0;
    if (!Send("[SC,R,%lX]", channel)) return 0;
    if (gain) *gain = static_cast<float>(GetNumber(reply_, 1) / 65536.0);
    return 1;
}
int CKYCommander::PutGain(unsigned long channel, float gain) {
    // Truncated toward zero; a negative gain goes out as its 32-bit two's complement.
    const double fixed = static_cast<double>(gain) * 65536;
    const auto value = fixed > -2147483648.0 && fixed < 4294967296.0 ? static_cast<int64_t>(fixed) : 0;
    return Send("[SC,W,G,%lX,%X]", channel, static_cast<unsigned>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}
int CKYCommander::GetOffset(unsigned long channel, unsigned long* offset) {
    if (offset) *offset = 0;
    if (!Send("[SC,R,%lX]", channel)) return 0;
    if (offset) *offset = GetNumber(reply_, 2) >> 16;
    return 1;
}
int CKYCommander::PutOffset(unsigned long channel, unsigned long offset) {
    return Send("[SC,W,O,%lX,%lX]", channel, (offset << 16) & 0xFFFFFFFFul);
}
int CKYCommander::GetCorrectionGain(int* on) { return Read("[CS,R]", 1, on, true); }
int CKYCommander::PutCorrectionGain(int on) { return Send("[CS,W,G,%X]", OnOff(on)); }
int CKYCommander::GetCorrectionOffset(int* on) { return Read("[CS,R]", 2, on, true); }
int CKYCommander::PutCorrectionOffset(int on) { return Send("[CS,W,O,%X]", OnOff(on)); }
int CKYCommander::GetCorrectionBaseline(int* on) { return Read("[CS,R]", 3, on, true); }
int CKYCommander::PutCorrectionBaseline(int on) { return Send("[CS,W,B,%X]", OnOff(on)); }
int CKYCommander::GetBaseline(unsigned long* v) { return Read("[BS,R]", 1, v, true); }
int CKYCommander::PutBaseline(unsigned long v) { return Send("[BS,W,%lX]", v); }
int CKYCommander::GetIntegrationTime(unsigned long* v) { return Read("[ST,R]", 1, v, true); }
int CKYCommander::PutIntegrationTime(unsigned long v) { return Send("[ST,W,%lX]", v); }
int CKYCommander::GetAverageFilter(unsigned long* v) { return Read("[AF,R]", 1, v, true); }
int CKYCommander::PutAverageFilter(unsigned long v) { return Send("[AF,W,%lX]", v); }
int CKYCommander::GetDataPattern(int* v) { return Read("[ED,R]", 1, v, true); }
int CKYCommander::PutDataPattern(int v) { return Send("[ED,W,%X]", static_cast<unsigned>(v)); }
int CKYCommander::GetLineTrigger(int* v) { return Read("[EL,R]", 1, v, true); }
int CKYCommander::PutLineTrigger(int v) { return Send("[EL,W,%X]", static_cast<unsigned>(v)); }
int CKYCommander::Initialize(int v) { return Send("[IN,%X]", static_cast<unsigned>(v)); }
int CKYCommander::SaveOffset() { return Send("[OS,S]"); }
int CKYCommander::LoadOffset() { return Send("[OS,L]"); }
int CKYCommander::SaveGain(unsigned long v) { return Send("[GS,S,%lX]", v); }
int CKYCommander::LoadGain(unsigned long v) { return Send("[GS,L,%lX]", v); }
int CKYCommander::GetOutputBits(unsigned long* v) { return Read("[SB,R]", 1, v, true); }
int CKYCommander::PutOutputBits(unsigned long v) { return Send("[SB,W,%lX]", v); }
int CKYCommander::SendExFrameTrigger() { return Send("[SE]"); }
int CKYCommander::GetSensitivityLevel(unsigned long* v) { return Read("[SS,R]", 1, v, true); }
int CKYCommander::PutSensitivityLevel(unsigned long v) { return Send("[SS,W,%lX]", v); }
int CKYCommander::GetSensitivityLevelLG(unsigned long index, unsigned long* v) {
    char command[32];
    std::snprintf(command, sizeof command, "[SS,R,%lX]", index);
    return Read(command, 1, v, true);
}
int CKYCommander::PutSensitivityLevelLG(unsigned long index, unsigned long level) {
    return Send("[SS,W,%lX,%lX]", index, level);
}
int CKYCommander::GetSumLines(unsigned long* v) { return Read("[SU,R]", 1, v, true); }
int CKYCommander::PutSumLines(unsigned long v) { return Send("[SU,W,%lX]", v); }
int CKYCommander::SaveCurrentStatus() { return Send("[SR,S]"); }

int CKYCommander::GetOverallGain(float* gain) {
    if (gain) *gain = 0;
    if (!Send("[RG,R,0]")) return 0;
    // Reported in steps of 0.1: the step nearest to field × 10 / 256.
    float g = static_cast<float>(GetNumber(reply_, 1)) * 10.0f / 256.0f;
    g = static_cast<float>(static_cast<double>(g) + 0.5);
    if (gain) *gain = static_cast<float>(static_cast<long>(g) * 0.1);
    return 1;
}
int CKYCommander::PutOverallGain(float gain) {
    double g = gain;
    if (g > 4.4) g = 4.4;
    if (g < 1.0) g = 1.0;
    return Send("[RG,W,-,%X]", static_cast<unsigned>(static_cast<float>(g) * 256));
}

int CKYCommander::GetStartPixel(unsigned long* v) { return Read("[AC,R]", 1, v, false); }
int CKYCommander::GetEndPixel(unsigned long* v) { return Read("[AC,R]", 2, v, false); }
int CKYCommander::PutStartPixel(unsigned long v) {
    if (!detector_) return 0;
    unsigned long end = 0;
    GetEndPixel(&end);
    return Send("[AC,W,%lX,%lX]", v, end);
}
int CKYCommander::PutEndPixel(unsigned long v) {
    if (!detector_) return 0;
    unsigned long start = 0;
    GetStartPixel(&start);
    return Send("[AC,W,%lX,%lX]", start, v);
}
int CKYCommander::GetLinacSource(unsigned long* v) { return Read("[TS,R]", 1, v, false); }
int CKYCommander::GetFrameSource(unsigned long* v) { return Read("[TS,R]", 2, v, false); }
int CKYCommander::PutLinacSource(unsigned long v) {
    if (!detector_) return 0;
    unsigned long frame = 0;
    GetFrameSource(&frame);
    return Send("[TS,W,%lX,%lX]", v, frame);
}
int CKYCommander::PutFrameSource(unsigned long v) {
    if (!detector_) return 0;
    unsigned long linac = 0;
    GetLinacSource(&linac);
    return Send("[TS,W,%lX,%lX]", linac, v);
}
int CKYCommander::OnBoardOffsetCalibration() { return Send("[OC]"); }
int CKYCommander::OnBoardGainCalibration(unsigned long v) { return Send("[GC,%lX]", v & 0xFFFF); }
int CKYCommander::ResetGain() { return Send("[RC,%X,0]", 1u); }
int CKYCommander::ResetOffset() { return Send("[RC,0,%X]", 1u); }
int CKYCommander::GetTemperature(unsigned long* v) {
    if (detector_ && detector_->GetIsMENDRIK()) {  // register detectors have no sensor to ask
        if (v) *v = 0;
        return 1;
    }
    return Read("[TR]", 1, v, false);
}
int CKYCommander::GetDataPatternMode(unsigned long* v) {
    if (v) *v = 0;
    if (!Send("[WR,R,CFDD,0]")) return 0;
    if (v) *v = GetNumber(reply_, 1) & 1;
    return 1;
}
int CKYCommander::PutDataPatternMode(unsigned long v) { return Send("[ED,M,%lX]", v); }
int CKYCommander::GetChannelType(unsigned long index, unsigned long* v) {
    char command[32];
    std::snprintf(command, sizeof command, "[CT,R,%lX]", index);
    return Read(command, 1, v, false);
}
int CKYCommander::PutChannelType(unsigned long index, unsigned long type) {
    return Send("[CT,W,%lX,%lX]", index, type);
}
int CKYCommander::GetExFrameTriggerDelay(unsigned long* v) {
    if (v) *v = frameTriggerDelay_;
    return 1;
}
int CKYCommander::PutExFrameTriggerDelay(unsigned long v) {
    if (!detector_) return 0;
    frameTriggerDelay_ = v;
    return Send("[EF,D,%lX]", v);
}
int CKYCommander::GetSHTriggerDelay(unsigned long* v) { return Read("[TD,R]", 1, v, false); }
int CKYCommander::PutSHTriggerDelay(unsigned long v) { return Send("[TD,W,%lX]", v); }
int CKYCommander::GetOperationMode(unsigned long* v) { return Read("[OM,R]", 1, v, false, true); }
int CKYCommander::PutOperationMode(unsigned long v) { return Send("[OM,W,%lX]", v); }
int CKYCommander::GetTestMode(unsigned long index, unsigned long* v) {
    if (v) *v = index < sizeof testModes_ ? testModes_[index] : 0;
    return 1;
}
int CKYCommander::PutTestMode(unsigned long index, unsigned long mode) {
    if (!detector_ || index >= sizeof testModes_) return 0;
    const int ok = Send("[TM,W,%lX,%lX]", index, mode);
    testModes_[index] = static_cast<uint8_t>(mode & 0xFF);
    return ok;
}
int CKYCommander::GetNoContinueIntegrationTime(unsigned long* v) { return Read("[NT,R]", 1, v, false); }
int CKYCommander::PutNoContinueIntegrationTime(unsigned long v) { return Send("[NT,W,%lX]", v); }
int CKYCommander::GetMovingOffsetFilter(unsigned long* v) { return Read("[OA,R]", 1, v, false, true); }
int CKYCommander::PutMovingOffsetFilter(unsigned long v) { return Send("[OA,W,%lX]", v); }
int CKYCommander::GetTestPulseNumber(unsigned long* v) { return Read("[PN,R]", 1, v, false, true); }
int CKYCommander::PutTestPulseNumber(unsigned long v) { return Send("[PN,W,%lX]", v); }
int CKYCommander::GetPixelMovingAvg(unsigned long* v) { return Read("[PA,R]", 1, v, false, true); }
int CKYCommander::PutPixelMovingAvg(unsigned long v) { return Send("[PA,W,%lX]", v); }
int CKYCommander::GetDMAverageFilter(unsigned long* v) { return Read("[DA,R]", 1, v, false, true); }
int CKYCommander::PutDMAverageFilter(unsigned long v) { return Send("[DA,W,%lX]", v); }
int CKYCommander::LoadDMAverageFilter() { return Send("[DA,L]"); }
int CKYCommander::SaveDMAverageFilter() { return Send("[DA,S]"); }
int CKYCommander::PutIFTestMode(int on) { return Send("[IT,%X]", OnOff(on)); }
int CKYCommander::GetTriggerRawDelay(unsigned long* v) { return Read("[TT,R]", 1, v, false, true); }
int CKYCommander::PutTriggerRawDelay(unsigned long v) { return Send("[TT,W,%lX]", v); }
int CKYCommander::PutDMTestMode(unsigned long module, unsigned long mode) {
    if (!detector_ || module >= sizeof testModes_) return 0;
    const int ok = Send("[DT,%lX,%lX]", module, mode);
    testModes_[module] = static_cast<uint8_t>(mode & 0xFF);
    return ok;
}
int CKYCommander::GetDetectorType(unsigned long* v) { return Read("[DM,R]", 1, v, false, true); }
int CKYCommander::PutDetectorType(unsigned long v) { return Send("[DM,W,D,%lX]", v); }
int CKYCommander::LoadDetectorType() { return Send("[DM,L]"); }
int CKYCommander::SaveDetectorType() { return Send("[DM,S]"); }
int CKYCommander::GetASICType(unsigned long* v) { return Read("[DM,R]", 2, v, false, true); }
int CKYCommander::PutASICType(unsigned long v) { return Send("[DM,W,A,%lX]", v); }
int CKYCommander::LoadASICType() { return Send("[DM,L]"); }
int CKYCommander::SaveASICType() { return Send("[DM,S]"); }
int CKYCommander::GetDelaySweepMode(unsigned long* v) { return Read("[DS,R]", 1, v, false, true); }
int CKYCommander::PutDelaySweepMode(unsigned long v) { return Send("[DS,W,%lX]", v); }
int CKYCommander::PutModuleGain(unsigned long module, unsigned long stage, unsigned long gain) {
    return Send("[SG,W,%lX,%lX,%lX]", module, stage, gain);
}
int CKYCommander::GetHighLowMode(unsigned long* v) { return Read("[DC,R]", 1, v, false, true); }
int CKYCommander::PutHighLowMode(unsigned long v) { return Send("[DC,W,%lX]", v); }

// ---------------------------------------------------------------- system information

int CKYCommander::RetrieveSysinfo() {
    if (!detector_) return 0;
    if (Send("[FI]")) {
        fpgaBuild_ = GetNumber(reply_, 2);
        fpgaVersion_ = GetNumber(reply_, 1);
    }
    const int ok = Send("[RI]");
    if (ok) {
        GetString(reply_, 1, serialNumber_);
        moduleType_ = GetNumber(reply_, 2);
        GetString(reply_, 3, moduleTypeName_);
        feCards_ = GetNumber(reply_, 4);
        pixelNumber_ = GetNumber(reply_, 5);
        pixelSize_ = static_cast<float>(GetNumber(reply_, 6) / 100.0);
        mcuVersion_ = GetNumber(reply_, 8);
        minIntTime_ = GetNumber(reply_, 9);
        maxIntTime_ = GetNumber(reply_, 10);
        feMode_ = GetNumber(reply_, 12);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sysinfoRead_ = ok;
    return ok;
}

#define KY_CACHED(name, type, member)           \
    int CKYCommander::name(type* out) {         \
        if (!sysinfoRead_ && !RetrieveSysinfo()) \
            return 0;                           \
        if (out) *out = member;                 \
        return 1;                               \
    }
KY_CACHED(GetModuleType, unsigned long, moduleType_)
KY_CACHED(GetFECardsNum, unsigned long, feCards_)
KY_CACHED(GetPixelNumber, unsigned long, pixelNumber_)
KY_CACHED(GetPixelSize, float, pixelSize_)
KY_CACHED(GetMCUVersion, unsigned long, mcuVersion_)
KY_CACHED(GetMinIntTime, unsigned long, minIntTime_)
KY_CACHED(GetMaxIntTime, unsigned long, maxIntTime_)
KY_CACHED(GetFEMode, unsigned long, feMode_)
KY_CACHED(GetFPGAVersion, unsigned long, fpgaVersion_)
KY_CACHED(GetFPGABuild, unsigned long, fpgaBuild_)
KY_CACHED(GetSerialNumber, char*, serialNumber_)
KY_CACHED(GetModuleTypeName, char*, moduleTypeName_)
#undef KY_CACHED
