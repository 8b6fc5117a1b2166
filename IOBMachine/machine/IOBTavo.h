#pragma once
// The program's single access point to the acquisition and I/O board: one process-wide
// object that exists before the machine and outlives it. The machine opens the board at
// initialisation and closes it at shut-down. Without a board every operation that needs
// it does nothing or returns 1167; getters answer from the register shadows.
#include <cstdint>

#include "platform/sync/Sync.h"

class TavoIfc;
class MachineConfig;
class RFIDPlateCodeReader;
class DetectorStatusLog;

class IOBTavo {
public:
    static constexpr int kNoDevice = 1167;

    // The process's board object, created on first use and never destroyed.
    static IOBTavo& Instance();

    virtual ~IOBTavo();
    IOBTavo(const IOBTavo&) = delete;
    IOBTavo& operator=(const IOBTavo&) = delete;

    // Creates the board object through the board library; false when there is no board.
    bool OpenBoard(MachineConfig* config);
    virtual int InitializeAcquisition(MachineConfig* config);
    void CloseBoard();
    void ClearBoardEvents();

    bool HasBoard() const { return board_ != nullptr; }
    bool IsReady() const { return ready_; }
    plat::CriticalSection& Lock() { return lock_; }

    // Outputs of register A, sub-register 0.
    int SetRunOutput(bool on);
    bool GetRunOutput() const { return runOutput_; }
    int SetReservedOut1(bool on) { return SetReservedOutN(1, on); }
    int SetReservedOut2(bool on) { return SetReservedOutN(2, on); }
    int SetReservedOut3(bool on) { return SetReservedOutN(3, on); }
    int SetReservedOut4(bool on) { return SetReservedOutN(4, on); }
    int SetReservedOut(int pin, bool on);
    int GetReservedOut(int pin);
    bool IsXRayOutputOn() const { return (iobA0_ & 0x1u) != 0; }

    void SetPhotoEyeWiring(int mask);

    // Conveyor direction outputs (register A bits 15 forward, 16 reverse); a change of
    // direction stops the conveyor first.
    int ConveyorForward();
    int ConveyorReverse();
    int ConveyorStop();
    // Belt-encoder pulses per second as the board measures them; 0 without a board.
    int GetBEPsPerSec();

    int SetTimeStampSource(int source);
    int SetEncoderMode(int mode);
    int SetEncoderDirection(int direction);

    // Shutter controller.
    int SetLowThresBEPulses(int pulses);
    int SetHighThresBEPulses(int pulses);
    int ReadZjwA(int& which);
    // Shutter 0 or 1; modes 0 open, 1 closed, 2 release, 3 hold open, 4 release the hold.
    void ForceShutter(int shutter, int mode);
    void ReadShutterAPortReg0();
    uint32_t GetShutterStatus0() const { return zjwStatus0_; }

    // Detector side (detector families only).
    void SetDetectorGain(int level);
    void SetDetectorAdjustmentMode(int mode);
    DetectorStatusLog* GetDetectorStatusLog() const;

    int GetLostDMACycles() const { return lostDMACycles_; }
    const wchar_t* GetFirmwareVersion() const { return firmwareVersion_; }
    void ReadFirmwareVersion();
    double GetCalculatedLineTime() const { return calculatedLineTime_; }

    int GetRemainingWarmupTime();
    int32_t GetLastXRayOffTime() const { return lastXRayOffTime_; }

    void SetPlateCodeReader(RFIDPlateCodeReader* reader) { plateCodeReader_ = reader; }
    RFIDPlateCodeReader* GetPlateCodeReader() const { return plateCodeReader_; }

protected:
    IOBTavo();

private:
    int SetReservedOutN(int n, bool on);
    int WriteIobA0();
    int WriteZjwField(uint32_t& shadow, uint32_t mask, uint32_t value);
    int SetConveyorDirection(uint32_t on, uint32_t off);

    TavoIfc* board_ = nullptr;
    MachineConfig* config_ = nullptr;
    plat::CriticalSection lock_;
    bool ready_ = false;
    bool acquisitionRunning_ = false;
    bool shutterHold_[2] = {};
    int lostDMACycles_ = 0;
    wchar_t firmwareVersion_[80];
    double calculatedLineTime_ = 0.0;
    bool runOutput_ = false;
    int reservedCounts_[4] = {};
    int remainingWarmupTime_ = 0;
    int confirmationDelay_ = 0;
    bool dynamicConfirmationDelay_ = false;
    int32_t lastXRayOffTime_ = 0;
    int32_t lastXRayOnTime_ = 0;
    int32_t lastXRayCheckTime_ = 0;
    RFIDPlateCodeReader* plateCodeReader_ = nullptr;

    // Register shadows: most board registers cannot be read back.
    uint32_t iobA0_ = 0x00000000u;
    uint32_t zjwA0_ = 0x00000040u;
    uint32_t zjwA7_ = 0x70000000u;
    uint32_t zjwA8_ = 0x80000000u;
    uint32_t zjwStatus0_ = 0;
    uint32_t zjwStatus9_ = 0;
    int lastWrittenSelect_ = -1;
};
