#pragma once
// The program's single access point to the acquisition and I/O board: one process-wide
// object that exists before the machine and outlives it. The machine opens the board at
// initialisation and closes it at shut-down. Without a board every operation that needs
// it does nothing or returns 1167; getters answer from the register shadows.
//
// Most board registers cannot be read back, so every word written is kept in a shadow and
// a field is changed by rewriting the whole word. Every register access runs under one
// recursive board lock; callers that combine several operations take it themselves.
#include <atomic>
#include <cstdint>
#include <vector>

#include "IOBMachine/detectors/LineBoard.h"
#include "platform/sync/Sync.h"

class TavoIfc;
class MachineConfig;
class RFIDPlateCodeReader;
class DetectorStatusLog;
class Detector;
struct _HardwareConfig;

class IOBTavo : public LineBoard {
    class ShadowWord;

public:
    static constexpr int kNoDevice = 1167;

    // The process's board object (the board with its built-in generator), created on first
    // use and never destroyed.
    static IOBTavo& Instance();

    virtual ~IOBTavo();
    IOBTavo(const IOBTavo&) = delete;
    IOBTavo& operator=(const IOBTavo&) = delete;

    // --- start-up and shut-down ---------------------------------------------------------
    // Creates the board object and initialises the acquisition; false only when no board
    // object could be created (demo mode).
    bool OpenBoard(MachineConfig* config);
    virtual int InitializeAcquisition(MachineConfig* config);
    // Programs the gain of every pixel of the line interface's detector boards; gains may
    // be null (the configured gains).
    bool SetGain(MachineConfig* config, int* gains) override;
    void CloseBoard();
    void ClearBoardEvents();
    // The record InitializeAcquisition hands to the board library.
    static void FillHardwareConfig(const MachineConfig& config, int lineTime, _HardwareConfig& hw);
    // The board's own line interface meets a line time within 10 µs.
    static bool IsLineTimeReachable(int configured, double calculated) {
        const double d = calculated - configured;
        return d < 10.0 && d > -10.0;
    }

    bool HasBoard() const { return board_ != nullptr; }
    // The board object itself, for the requests that bypass the board lock (reject
    // patterns: the library and driver serialise them); null without a board.
    TavoIfc* GetBoardObject() const { return board_; }
    // The configuration the board was opened with; null before.
    MachineConfig* GetConfig() const { return config_; }
    bool IsReady() const { return ready_; }
    void ClearReadyFlag() { ready_ = false; }
    plat::CriticalSection& Lock() { return lock_; }
    int GetDetectorFamily() const { return family_; }
    Detector* GetDetector() const { return detector_; }

    // --- register access ----------------------------------------------------------------
    int WriteIobRegister(int select, uint32_t value);
    int RewriteIobA();
    int RewriteIobSub1();
    static void ClearShadowData(uint32_t& shadow) { shadow &= 0xF0000000u; }
    static void ClearShadowData(ShadowWord& shadow) { shadow &= 0xF0000000u; }
    // Reads register A as `type` (0 inputs, 5 monitor channel, 6 ports X38/X39), selecting
    // it when another one answers; `read` tells which one was stored (-1 none).
    int ReadIOB(int type, int& read);
    uint32_t ReadRegisterB();
    void RefreshX38X39ShadowReg();
    void SaveRegisters();
    bool RestoreRegisters();

    // --- outputs of register A, sub-register 0 -------------------------------------------
    int SelectMonitorChannel(int channel);
    int SetRunOutput(bool on);
    bool GetRunOutput() const { return runOutput_; }
    int SetFaultOutput(int mode);
    int SetProductionOutput(bool on);
    // A change of direction stops the conveyor first.
    int ConveyorForward();
    int ConveyorReverse();
    int ConveyorStop();
    int SetNormalizeOutput(bool on);
    int SetReservedOut1(bool on) { return SetReservedOutN(1, on); }
    int SetReservedOut2(bool on) { return SetReservedOutN(2, on); }
    int SetReservedOut3(bool on) { return SetReservedOutN(3, on); }
    int SetReservedOut4(bool on) { return SetReservedOutN(4, on); }
    int ClearReservedOut1() { return ClearReservedOutN(1); }
    int ClearReservedOut2() { return ClearReservedOutN(2); }
    int ClearReservedOut3() { return ClearReservedOutN(3); }
    int ClearReservedOut4() { return ClearReservedOutN(4); }
    int SetReservedOut(int pin, bool on);
    int GetReservedOut(int pin);
    // Shadow only; the caller writes it with RewriteIobA.
    void MarkXRayOutputA(bool on) { MarkOutput(1u << 0, on); }
    void MarkXRayOutputB(bool on) { MarkOutput(1u << 6, on); }
    void MarkAp2OutputA(bool on) { MarkOutput(1u << 1, on); }
    void MarkAp2OutputB(bool on) { MarkOutput(1u << 7, on); }
    bool IsXRayOutputOn() const { return (iobA_[0] & (1u << 0)) != 0; }
    bool IsXRayOutputBOn() const { return (iobA_[0] & (1u << 6)) != 0; }
    bool IsAp2OutputAOn() const { return (iobA_[0] & (1u << 1)) != 0; }
    bool IsAp2OutputBOn() const { return (iobA_[0] & (1u << 7)) != 0; }
    int GetOutputA14() const { return Bit(iobA_[0], 14); }
    int GetOutputA17() const { return Bit(iobA_[0], 17); }

    // --- other sub-registers of register A -------------------------------------------------
    int ResetLampCurrentError(int ms) { return PulseSub1(0, ms); }
    int ResetPortChangedLatch(int ms) { return PulseSub1(6, ms); }
    int ResetHardwareMonitorError(int ms) { return PulseSub1(3, ms); }
    int SetIobTestPattern(bool on);
    int EnableRejecters(bool on);
    // The caller writes sub-register 1 afterwards (RewriteIobSub1).
    void SetLedTest(bool on);
    int WriteIndexedRegister(int index, int value);
    int SetWatchdogTimeout(int value);
    int WriteMonitorRegister(int address, int value);
    int ReadMonitorChannel(int channel, int& value);
    void GetMonitorReadback(int& channel, int& value);
    void GetExtensionInputs(int& x38, int& x39);
    int GetExtensionInputA(int n);
    int GetExtensionInputB(int n);
    int GetExtensionInputC(int n);
    int WriteOutputPorts(int x29, int x30);
    int SetExtensionOutput(int bit, bool on);
    void ClearPhotoEyeWiring();
    void SetPhotoEyeWiring(int mask);

    // --- inputs, from the shadow of the last ReadIOB(0) ------------------------------------
    int GetInputB2() const { return Bit(inputs_, 2); }
    int GetInputB3() const { return Bit(inputs_, 3); }
    int GetInputB4() const { return Bit(inputs_, 4); }
    int GetInputB5() const { return Bit(inputs_, 5); }
    int GetLampCurrentErrorInput() const { return Bit(inputs_, 6); }
    int GetInputB7() const { return Bit(inputs_, 7); }
    int GetInterlock1Input() const { return Bit(inputs_, 8); }
    int GetInterlock2Input() const { return Bit(inputs_, 9); }
    int GetInterlock3Input() const { return Bit(inputs_, 10); }
    int GetInterlock4Input() const { return Bit(inputs_, 11); }
    int GetInputB12() const { return Bit(inputs_, 12); }
    int GetInputB19() const { return Bit(inputs_, 19); }
    int GetInputB21() const { return Bit(inputs_, 21); }
    int GetInputB22() const { return Bit(inputs_, 22); }
    int GetInputSignal4() const {
        const uint32_t inputs = inputs_;
        return Version(inputs) >= 3 ? Bit(inputs, 24) : 0;
    }
    int GetInputSignal5() const { return Bit(inputs_, 13); }
    int GetInputSignal6() const { return Bit(inputs_, 14); }
    int GetInputSignal7() const { return Bit(inputs_, 15); }
    int GetInputSignal8() const { return Bit(inputs_, 16); }
    int GetInputSignal9() const { return Bit(inputs_, 17); }
    int GetInputSignal10() const { return Bit(inputs_, 18); }
    bool IsPortAConnectionError() const { return inputs_ == 0; }
    bool IsPortBConnectionError() const {
        const uint32_t inputs = inputs_;
        return Bit(inputs, Version(inputs) >= 3 ? 23 : 24) != 0;
    }
    bool IsInsufficientWaterFlow() const { return Bit(inputs_, 17) == 0; }
    bool IsCompressorMalfunction() const { return Bit(inputs_, 18) == 0; }
    int GetBoardVersion() const { return Version(inputs_); }
    uint32_t GetInputs() const { return inputs_; }

    // --- register B and the extended reject boards -----------------------------------------
    int WriteErb1(uint32_t value);
    int WriteErb2(uint32_t value);
    // The manual-output byte (bits 0-7) of the register-B shadow of the board generation,
    // written with a 1 ms wait.
    int SetManualRejectOutputs(uint8_t outputs);
    // The box-detect output: bits 8-15 (0 or 255) of the version-3 register-B shadow, bit 8
    // (bit 0 of `value`) below version 3.
    int SetBoxDetectOutput(int value);
    uint32_t GetRegisterBShadow() const {
        return GetBoardVersion() >= 3 ? uint32_t(iobBNew_) : uint32_t(iobBOld_);
    }

    // --- reject verification (rejecters 0..7) ----------------------------------------------
    int InitRejVerifyIntervall(int rejecter, unsigned interval);
    int DisableRejVerify(int rejecter);
    int ClearRejectVerifyError(int rejecter);
    void ClearAllRejectVerifyErrors();
    int ClearEmptyPackageSecondaryCheckError(int rejecter);
    bool IsRejectVerifyError(int rejecter);
    bool AnyRejectVerifyError();
    bool IsEmptyPackageSecondaryCheckError(int rejecter);
    bool AnyEmptyPackageSecondaryCheckError();

    // --- board services --------------------------------------------------------------------
    int SetTimeStampSource(int source);
    int SetEncoderMode(int mode);
    int SetEncoderDirection(int direction);
    int SetRejectPulseType(int rejecter, int type);
    // Belt-encoder pulses per second as the board measures them; 0 without a board.
    int GetBEPsPerSec() override;
    uint32_t GetTimeStamp();
    // The line interface takes the command alone; a and b travel with it for the callers.
    int ExecLifCommand(int command, int a = 0, int b = 0) override;
    void ReadFirmwareVersion();
    const wchar_t* GetFirmwareVersion() const { return firmwareVersion_; }

    // --- line transfer and detector --------------------------------------------------------
    int StartAcquisition() override;
    int StopAcquisition() override;
    // Without the lock: the acquisition thread may block in the driver.
    int ReadLineBlock(uint16_t* buffer, uint64_t& bytes) override;
    bool IsAcquisitionRunning() const override { return acquisitionRunning_; }
    // Seconds since 1970 when the board object was built or its acquisition initialised.
    int32_t GetAcquisitionStartTime() const { return acquisitionStartTime_; }
    int GetLostDMACycles() const { return lostDMACycles_; }
    void SetDetectorExternalTrigger(bool on) override;
    void SetHarnelMode(bool on) override;
    void SetDetectorGain(int level);
    void SetDetectorAdjustmentMode(int mode);
    DetectorStatusLog* GetDetectorStatusLog() const;
    double GetCalculatedLineTime() const override { return calculatedLineTime_; }
    int GetConfiguredLineTime() const { return configuredLineTime_; }
    int GetGain() const { return gain_; }

    // --- shutter controller ----------------------------------------------------------------
    // Shutter 0 or 1; modes 0 open, 1 closed, 2 release, 3 hold open, 4 release the hold.
    void ForceShutter(int shutter, int mode);
    int SetZjwTestPattern(bool on);
    int SetUseShutter1AOnly(bool on);
    void PulseShutterErrorReset() { PulseZjw(5); }
    void ResetShutterError1A() { PulseZjw(8); }
    void ResetShutterError1B() { PulseZjw(9); }
    void ResetShutterError2A() { PulseZjw(10); }
    void ResetShutterError2B() { PulseZjw(11); }
    void ResetFailedShutters();
    // The same from a status word read earlier: the shadow may hold a later read by then.
    void ResetFailedShutters(uint32_t status);
    int SetShutter1Delay(int pulses) { return WriteZjwField(1, 0x3FFFu, pulses); }
    int SetShutter1Hold(int pulses) { return WriteZjwField(2, 0x3FFFu, pulses); }
    int SetShutter2Delay(int pulses) { return WriteZjwField(3, 0x3FFFu, pulses); }
    int SetShutter2Hold(int pulses) { return WriteZjwField(4, 0x3FFFu, pulses); }
    int SetPhotoEyeMaxPulse(int pulses) { return WriteZjwField(5, 0xFFFFu, pulses); }
    int SetLowThresBEPulses(int pulses) { return WriteZjwField(7, 0xFFFFu, pulses); }
    int SetHighThresBEPulses(int pulses) { return WriteZjwField(8, 0xFFFFu, pulses); }
    // The diagnostics' direct write of a whole shutter-controller word (sub-registers 0 to
    // 5 and 8 keep it in their shadow; 10 and 11 have none).
    int WriteZjwRegister(int sub, uint32_t word);
    // The diagnostics' write of one sub-register's value (low 28 bits) with its number on top;
    // 0 to 5, 7 and 8 keep it in their shadow, so that the machine's own writes start from it.
    // A 1 ms wait follows, as after every controller write.
    int WriteZjwSubRegister(int sub, uint32_t value);
    int ReadZjwA(int& which);
    uint32_t ReadZjwB();
    void ReadShutterAPortReg0();
    void ReadShutterAPortReg9();
    uint32_t GetShutterStatus0() const { return zjwStatus0_; }
    uint32_t GetShutterStatus9() const { return zjwStatus9_; }
    uint32_t GetZjwShadow(int sub) const { return sub >= 0 && sub < 10 ? uint32_t(zjwA_[sub]) : 0; }
    // True when a code was unreadable.
    bool ReadLouverPlateCode(int& left, int& right, int& third, int& fourth);

    // --- diagnostics and warm-up -----------------------------------------------------------
    bool TransmissionTest(int port, uint32_t& word);
    int GetRemainingWarmupTime();
    int32_t GetLastXRayOffTime() const { return lastXRayOffTime_; }
    int32_t GetLastXRayOnTime() const { return lastXRayOnTime_; }
    int32_t GetLastXRayCheckTime() const { return lastXRayCheckTime_; }
    void SetLastXRayOffTime(int32_t t) { lastXRayOffTime_ = t; }
    void SetLastXRayOnTime(int32_t t) { lastXRayOnTime_ = t; }
    void SetLastXRayCheckTime(int32_t t) { lastXRayCheckTime_ = t; }
    int GetRemainingWarmupTimeSetting() const { return remainingWarmupTime_; }
    void SetRemainingWarmupTimeSetting(int seconds) { remainingWarmupTime_ = seconds; }

    void SetPlateCodeReader(RFIDPlateCodeReader* reader) { plateCodeReader_ = reader; }
    RFIDPlateCodeReader* GetPlateCodeReader() const { return plateCodeReader_; }

    uint32_t GetIobAShadow(int sub) const { return sub >= 0 && sub < 9 ? uint32_t(iobA_[sub]) : 0; }
    int GetLastWrittenSelect() const { return lastWrittenSelect_; }

protected:
    IOBTavo();
    // The X-ray watchdog's retrigger: bit 2 of sub-register 1 for 1 ms.
    int PulseWatchdogBit() { return PulseSub1(2, 1); }

private:
    // A shadow that getters read without the board lock while the pollers, the rejecter
    // and the state machine rewrite it under the lock: a word is stored and loaded whole.
    // Changes are not atomic read-modify-writes; the lock serialises them.
    class ShadowWord {
    public:
        constexpr ShadowWord(uint32_t word = 0) : word_(word) {}
        ShadowWord(const ShadowWord& other) : word_(uint32_t(other)) {}
        ShadowWord& operator=(const ShadowWord& other) { return *this = uint32_t(other); }
        ShadowWord& operator=(uint32_t word) {
            word_.store(word, std::memory_order_relaxed);
            return *this;
        }
        operator uint32_t() const { return word_.load(std::memory_order_relaxed); }
        ShadowWord& operator|=(uint32_t bits) { return *this = uint32_t(*this) | bits; }
        ShadowWord& operator&=(uint32_t bits) { return *this = uint32_t(*this) & bits; }

    private:
        std::atomic<uint32_t> word_;
    };

    struct RegisterSnapshot {
        uint32_t words[11];
    };

    static int Bit(uint32_t word, int bit) { return static_cast<int>((word >> bit) & 1u); }
    static int Version(uint32_t inputs) { return static_cast<int>((inputs >> 25) & 7u); }
    int SetReservedOutN(int n, bool on);
    int ClearReservedOutN(int n);
    void MarkOutput(uint32_t bits, bool on);
    // Writes a register-A shadow and records its select; the caller holds the lock.
    int WriteIobAShadow(int sub);
    int SetIobABits(int sub, uint32_t mask, uint32_t value, double waitMs = 0.0);
    int PulseSub1(int bit, int ms);
    int WriteZjwShadow(int sub);
    int WriteZjwField(int sub, uint32_t mask, int value);
    int SetZjwBits(uint32_t mask, bool on, double waitMs);
    void PulseZjw(int bit);
    void ReadShutterStatus(int sub, int wanted, const char* error);
    bool ValidRejecter(int rejecter, const char* operation);
    void ResetShadows();

    TavoIfc* board_ = nullptr;
    MachineConfig* config_ = nullptr;
    plat::CriticalSection lock_;
    bool ready_ = false;
    std::atomic<bool> acquisitionRunning_{false};  // written under the board lock
    std::atomic<int32_t> acquisitionStartTime_{0};
    std::atomic<int> lostDMACycles_{0};            // written under the board lock, read by anyone
    wchar_t firmwareVersion_[80];
    int family_ = 0;
    Detector* detector_ = nullptr;
    double calculatedLineTime_ = 0.0;
    int configuredLineTime_ = 0;
    int gain_ = -1;
    std::vector<RegisterSnapshot> registerStack_;
    bool runOutput_ = false;
    bool shutterHold_[2] = {};
    int reservedCounts_[4] = {};
    int remainingWarmupTime_ = 0;
    int confirmationDelay_ = 0;
    bool dynamicConfirmationDelay_ = false;
    int32_t lastXRayOffTime_ = 0;
    int32_t lastXRayOnTime_ = 0;
    int32_t lastXRayCheckTime_ = 0;
    RFIDPlateCodeReader* plateCodeReader_ = nullptr;

    // Register shadows.
    ShadowWord iobA_[9] = {0x00000000u, 0x10000000u, 0x20000000u, 0x3000FFFFu, 0x40000000u,
                           0x50000000u, 0x60000000u, 0x70000000u, 0x80000000u};
    ShadowWord inputs_ = 0x000E0000u;  // active-low alarm inputs read inactive before a read
    ShadowWord iobBOld_ = 0;
    ShadowWord iobBNew_ = 0;
    uint32_t verifyStatusOld_ = 0;
    uint32_t verifyStatusNew_ = 0;
    bool faultA_ = false;
    bool faultB_ = false;
    ShadowWord zjwA_[10] = {0x00000040u, 0x10000000u, 0x20000000u, 0x30000000u, 0x40000000u,
                            0x50000000u, 0x60000000u, 0x70000000u, 0x80000000u, 0x90000000u};
    ShadowWord zjwStatus0_ = 0;
    ShadowWord zjwStatus9_ = 0;
    uint32_t zjwB_ = 0;  // last word read from shutter-controller register B
    int lastWrittenSelect_ = -1;
};
