/*
 * Declares a non-copyable object that borrows a CKYDetector and puts typed calls on top of it. A
 * Get writes its result through an out pointer, the Put of the same name takes the new value, and
 * the int they return tells only whether the call worked. PutDetectorObject has to come first,
 * because detector_ starts out null. The command text, the reply text and the cached
 * identification are members, so calls on one object share state and are not independent of each
 * other. The calls that take a CKYImage work on correction tables kept on the host instead of
 * settings inside the detector.
 */
#pragma once
// Typed detector settings: one method per setting or action, each one bracket command sent
// through the detector's command channel, reads parsing one field of the reply. The
// detector's identification ("[FI]", "[RI]") is read once and then answered from a cache.
// Results are 1 for success; the reason of a failure is the detector's last error id.
#include <cstdint>
#include <mutex>

class CKYDetector;
class CKYImage;

class CKYCommander {
public:
    CKYCommander() = default;
    ~CKYCommander() = default;
    // Copying is ruled out because a copy would have its own buffers, cache and lock while
    // pointing at the same detector, and nothing would keep the two in step.
    CKYCommander(const CKYCommander&) = delete;
    CKYCommander& operator=(const CKYCommander&) = delete;

    // Stores the bare pointer without taking ownership: the defaulted destructor deletes nothing,
    // so the caller keeps the detector alive for as long as this object uses it.
    void PutDetectorObject(CKYDetector* detector) { detector_ = detector; }
    CKYDetector* GetDetectorObject() { return detector_; }
    int GetIsOpened();

    // The result goes through the pointer because the return value is taken by the success flag;
    // test that flag before using the number.
    int GetGain(unsigned long channel, float* gain);
    int PutGain(unsigned long channel, float gain);
    int GetOffset(unsigned long channel, unsigned long* offset);
    int PutOffset(unsigned long channel, unsigned long offset);
    int GetCorrectionGain(int* on);
    int PutCorrectionGain(int on);
    int GetCorrectionOffset(int* on);
    int PutCorrectionOffset(int on);
    int GetCorrectionBaseline(int* on);
    int PutCorrectionBaseline(int on);
    int GetBaseline(unsigned long* value);
    int PutBaseline(unsigned long value);
    int GetIntegrationTime(unsigned long* value);
    int PutIntegrationTime(unsigned long value);
    int GetAverageFilter(unsigned long* value);
    int PutAverageFilter(unsigned long value);
    int GetDataPattern(int* value);
    int PutDataPattern(int value);
    int GetLineTrigger(int* value);
    int PutLineTrigger(int value);
    int Initialize(int value);
    int SaveOffset();
    int LoadOffset();
    int SaveGain(unsigned long value);
    int LoadGain(unsigned long value);
    int GetOutputBits(unsigned long* value);
    int PutOutputBits(unsigned long value);
    int SendExFrameTrigger();
    int GetSensitivityLevel(unsigned long* value);
    int PutSensitivityLevel(unsigned long value);
    int GetSensitivityLevelLG(unsigned long index, unsigned long* value);
    int PutSensitivityLevelLG(unsigned long index, unsigned long level);
    int GetSumLines(unsigned long* value);
    int PutSumLines(unsigned long value);
    int SaveCurrentStatus();
    int GetOverallGain(float* gain);
    int PutOverallGain(float gain);
    int GetStartPixel(unsigned long* value);
    int GetEndPixel(unsigned long* value);
    int PutStartPixel(unsigned long value);
    int PutEndPixel(unsigned long value);
    int GetLinacSource(unsigned long* value);
    int GetFrameSource(unsigned long* value);
    int PutLinacSource(unsigned long value);
    int PutFrameSource(unsigned long value);
    int OnBoardOffsetCalibration();
    int OnBoardGainCalibration(unsigned long value);
    int ResetGain();
    int ResetOffset();
    int GetTemperature(unsigned long* value);
    int GetDataPatternMode(unsigned long* value);
    int PutDataPatternMode(unsigned long value);
    int GetChannelType(unsigned long index, unsigned long* value);
    int PutChannelType(unsigned long index, unsigned long type);
    int GetExFrameTriggerDelay(unsigned long* value);
    int PutExFrameTriggerDelay(unsigned long value);
    int GetSHTriggerDelay(unsigned long* value);
    int PutSHTriggerDelay(unsigned long value);
    int GetOperationMode(unsigned long* value);
    int PutOperationMode(unsigned long value);
    int GetTestMode(unsigned long index, unsigned long* value);
    int PutTestMode(unsigned long index, unsigned long mode);
    int GetNoContinueIntegrationTime(unsigned long* value);
    int PutNoContinueIntegrationTime(unsigned long value);
    int GetMovingOffsetFilter(unsigned long* value);
    int PutMovingOffsetFilter(unsigned long value);
    int GetTestPulseNumber(unsigned long* value);
    int PutTestPulseNumber(unsigned long value);
    int GetPixelMovingAvg(unsigned long* value);
    int PutPixelMovingAvg(unsigned long value);
    int GetDMAverageFilter(unsigned long* value);
    int PutDMAverageFilter(unsigned long value);
    // Load and Save pairs like this one carry no value in either direction, only success or
    // failure. To learn what a Load brought in, call the matching Get afterwards.
    int LoadDMAverageFilter();
    int SaveDMAverageFilter();
    // No getter is declared for this setting, so a caller that must restore it later has to
    // remember the value itself.
    int PutIFTestMode(int on);
    int GetTriggerRawDelay(unsigned long* value);
    int PutTriggerRawDelay(unsigned long value);
    int PutDMTestMode(unsigned long module, unsigned long mode);
    int GetDetectorType(unsigned long* value);
    int PutDetectorType(unsigned long value);
    int LoadDetectorType();
    int SaveDetectorType();
    int GetASICType(unsigned long* value);
    int PutASICType(unsigned long value);
    int LoadASICType();
    int SaveASICType();
    int GetDelaySweepMode(unsigned long* value);
    int PutDelaySweepMode(unsigned long value);
    // Addressed by module and stage together, unlike the per-channel PutGain; here too no getter
    // is declared to read the value back.
    int PutModuleGain(unsigned long module, unsigned long stage, unsigned long gain);
    int GetHighLowMode(unsigned long* value);
    int PutHighLowMode(unsigned long value);

    // The caller passes the address of a pointer, not a buffer, so there is no length to give.
    int GetSerialNumber(char** text);
    int GetModuleType(unsigned long* value);
    int GetModuleTypeName(char** text);
    int GetFECardsNum(unsigned long* value);
    int GetPixelNumber(unsigned long* value);
    int GetPixelSize(float* value);
    int GetMCUVersion(unsigned long* value);
    int GetMinIntTime(unsigned long* value);
    int GetMaxIntTime(unsigned long* value);
    int GetFEMode(unsigned long* value);
    int GetFPGAVersion(unsigned long* value);
    int GetFPGABuild(unsigned long* value);

    // Host-side correction tables of the image's image object: one frame captured and the
    // offset (type 1) or gain (type 0) of columns first..last set from its column averages;
    // the tables saved to and loaded from a text file of "gain offset" lines.
    int OffBoardCalibration(unsigned long type, CKYImage* image, unsigned long first,
                            unsigned long last, unsigned long reference);
    int SaveOffGainOffset(const char* path, CKYImage* image);
    // A file that is missing, short or not made of numbers changes no table and gives 0.
    int LoadOffGainOffset(const char* path, CKYImage* image);
    // The two switches are separate arguments, so one correction can be turned on while the other
    // stays off.
    int EnOffGainOffset(int gain, int offset, CKYImage* image);

private:
    // Min, Max and Mean are static and see only the array and count handed to them, so they can be
    // used without a detector and without holding a lock.
    static unsigned long Min(const unsigned long* values, unsigned long count);
    static unsigned long Max(const unsigned long* values, unsigned long count);
    static unsigned long Mean(const unsigned long* values, unsigned long count);
    static unsigned long GetNumber(const char* reply, unsigned long n);
    // There is no size parameter for out, so the caller must provide a buffer that is large enough
    // for the field with its terminator.
    long GetString(const char* reply, unsigned long n, char* out);
    int RetrieveSysinfo();
    // The indexes are 2 and 3 because the hidden this pointer counts as argument 1. With the
    // attribute the compiler checks the arguments against the format, for instance an unsigned
    // long passed for %u.
    int Send(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Sends `command` and reads field n; `clear` zeroes the output before anything is sent.
    template <typename T>
    int Read(const char* command, unsigned long field, T* out, bool clear, bool lowByte = false);

    CKYDetector* detector_ = nullptr;
    // Room for 99 characters and the terminator.
    char command_[100] = {};
    // CKYDetector::SendCommandA takes a reply pointer without a size and may fill kReplySize
    // bytes, so a buffer passed to it must never be smaller than that constant.
    char reply_[200] = {};
    unsigned long fpgaVersion_ = 0, fpgaBuild_ = 0, mcuVersion_ = 0, pixelNumber_ = 0;
    float pixelSize_ = 0;
    unsigned long moduleType_ = 0, maxIntTime_ = 0, minIntTime_ = 0;
    // Starts at 0 like the cached numbers around it; a 0 in one of those cannot by itself tell
    // "not read yet" from a real zero.
    int sysinfoRead_ = 0;
    unsigned long feCards_ = 0, feMode_ = 0;
    unsigned long frameTriggerDelay_ = 0;
    // Holds 19 characters and the terminator, the same as serialNumber_ below.
    char moduleTypeName_[20] = {};
    char serialNumber_[20] = {};
    // Valid indexes are 0 to 63, and a slot holds one byte, so a mode above 255 does not fit.
    uint8_t testModes_[64] = {};
    // Recursive, so a thread that already holds it can enter another method that takes it without
    // blocking itself.
    std::recursive_mutex calibrationLock_;
};
