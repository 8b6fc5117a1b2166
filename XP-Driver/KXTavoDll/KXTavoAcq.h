#pragma once
// The second-generation board behind TavoIfc: an AMCC S5933 bridge in front of an FPGA that
// the library loads from a file, reached through the KXAcqWdm driver by its device name.
// Setters change fields in a write shadow; whole registers go to the board by offset, at
// most one write per 100 us across the process.
#include <atomic>
#include <cstdint>

#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/CheckedFormat.h"

class KXTavoAcq : public TavoIfc {
public:
    static constexpr int kWriteRegisters = 186;  // byte offsets 0x000-0x2E4
    static constexpr int kReadRegisters = 49;    // byte offsets 0x000-0x0C0

    KXTavoAcq();
    ~KXTavoAcq() override;

    uint32_t OpenDriverHandle() override;
    void CloseDriverHandle() override;
    int InitializeHardware(_HardwareConfig* config) override;
    uint32_t WriteIobA(uint32_t value) override;
    uint32_t WriteIobB(uint32_t value) override;
    uint32_t WriteErb1(uint32_t value) override;
    uint32_t WriteErb2(uint32_t value) override;
    uint32_t WriteZjwA(uint32_t value) override;
    uint32_t WriteZjwB(uint32_t value) override;
    uint32_t ReadIobA(uint32_t& value) override;
    uint32_t ReadIobB(uint32_t& value) override;
    uint32_t ReadErb1(uint32_t& value) override;
    uint32_t ReadErb2(uint32_t& value) override;
    uint32_t ReadZjwA(uint32_t& value) override;
    uint32_t ReadZjwB(uint32_t& value) override;
    void GetFirmwareVersion(wchar_t* text, int size) override;
    uint32_t GetDMABufferAdr(int index) override;
    uint32_t SetLIFCommand(int command) override;
    int GetLostDMACycles() override;
    int DeviceDriverGetLostIRQs() override;
    uint32_t ResetAll() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadBlockDMA(uint16_t* buffer, uint64_t& bytes) override;
    using TavoIfc::AdjustPirelle4Detectors;
    uint32_t AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                     int lifClockMHz, int doublePixelsPerBoard, int dualEnergy,
                                     int* gains, int filterMode) override;
    uint32_t SetRejecterPattern(int& start, int& stop, uint32_t rejecterMask, uint32_t erb1Word,
                                uint32_t erb2Word) override;
    uint32_t SetBoxDetectPattern(int& start, int& stop, uint32_t mask) override;
    uint32_t ResetRejectArray() override;
    uint32_t InitRejVerifyIntervall(int rejecter, unsigned interval) override;
    uint32_t DisableRejVerify(int rejecter) override;
    uint32_t ClearRejectVerifyError(int rejecter) override;
    uint32_t SetTimeStampSource(int source) override;
    uint32_t SetRejectPulseType(int rejecter, int type) override;
    uint32_t SetInterruptsPerSec(uint32_t count) override;
    uint32_t SetEncoderMode(uint32_t mode) override;
    uint32_t SetEncoderDirection(uint32_t direction) override;
    uint32_t GetBEPsPerSec(uint32_t& pulses) override;
    uint32_t GetTimeStamp(uint32_t& stamp) override;
    int CheckFPGAConfigured() override;
    int ConfigureFPGA(char* path) override;
    double GetCalculatedLineTimeInMicroSec() const override;

    virtual uint32_t WriteGeneralRegister(uint32_t value);

    // Shadow accessors: setters change only the write shadow.
    void SetTavoReg(int index, uint32_t value);
    uint32_t GetTavoWrReg(int index) const;
    uint32_t GetTavoRdReg(int index) const;
    void SetPIEnRegBit(int reg, int bit, int value);
    int GetPIEnRegBit(int reg, int bit) const;
    void ErrorEnableRegisterSetBit(int bit, int value);
    int ErrorEnableRegisterGetBit(int bit) const;
    void GeneralRegSetDMATransferCount(uint32_t words);
    uint32_t GeneralRegGetDMATransferCount() const;
    void GeneralRegSetLIFPortNumber(int ports);
    int GeneralRegGetLIFPortNumber() const;
    void GeneralRegSetClockPhaseCalibration(int value);
    int GeneralRegGetClockPhaseCalibration() const;
    void GeneralRegSetDataPhaseCalibration(int value);
    int GeneralRegGetDataPhaseCalibration() const;
    void GeneralRegSetDMAEnable(int value);
    int GeneralRegGetDMAEnable() const;
    void GeneralRegSetLSyncEnable(int value);
    int GeneralRegGetLSyncEnable() const;
    void GeneralRegSetLinesPerBuf(uint32_t code);
    uint32_t GeneralRegGetLinesPerBuf() const;
    void GeneralRegSetIORate(uint32_t rate);
    uint32_t GeneralRegGetIORate() const;
    uint32_t VersionRegGetVersion() const;
    uint32_t VersionRegGetRevision() const;
    uint32_t VersionRegGetZBTMode() const;
    uint32_t GetFifoFreeValue(int fifo) const;
    uint32_t DeviceDriverGetRID() const;
    uint32_t DeviceDriverGetFPGAConfigured() const;
    uint32_t DeviceDriverGetCommonBufferBytes() const;
    uint32_t DeviceDriverGetCableCompensationFlag() const;
    uint32_t DeviceDriverGetLastLIFClk() const;
    uint32_t DeviceDriverGetLastNumLIFs() const;
    void LIFCommandRegSetCommandEnable(int port, int value);
    int LIFCommandRegGetCommandEnable(int port) const;
    uint32_t LIFCommandRegGetLIFCommand() const;
    void LifClkRegisterSet(int lifClockMHz);
    void LoadgenClearAll();
    void LoadgenLDCntSet(int generator, int cycle, uint32_t value);
    void LoadgenLPHSet(int generator, int cycle, uint32_t value);
    void LoadgenLPLSet(int generator, int cycle, uint32_t value);
    uint32_t LoadgenLDCntGet(int generator, int cycle) const;
    uint32_t LoadgenLPHGet(int generator, int cycle) const;
    uint32_t LoadgenLPLGet(int generator, int cycle) const;
    void LoadSelectRegistersSetLIFPort(int port, int mode);
    void LIFChannelNumRegSetChannelPairs(int port, uint32_t pairs);
    void LIFChannelNumRegSetSelDownBit(int port, int value);
    void LIFChannelNumRegSetSelWordBit(int port, int value);
    uint32_t LIFChannelNumRegGetChannelPairs(int port) const;
    int LIFChannelNumRegGetSelDownBit(int port) const;
    int LIFChannelNumRegGetSelWordBit(int port) const;

protected:
    uint32_t WaitForPIIncomingMailbox(uint32_t& value);
    uint32_t WriteTavoReg(uint32_t offset);
    uint32_t ClearTavoReg(uint32_t offset);
    uint32_t ReadTavoReg(uint32_t offset);
    uint32_t ReadDeviceData();
    uint32_t ReadDMABuffer();
    uint32_t WriteDMABuffer();
    uint32_t ResetFPGA();
    uint32_t TavoWriteFifoData(int port, int index, uint32_t value);
    uint32_t WriteCableCompensatonData(uint32_t flag, uint32_t lifClockMHz, uint32_t ports);
    uint32_t ReadDMA(uint16_t* buffer, uint64_t bytes);
    uint32_t TavoRegisterWriteLifClkRegisters();
    uint32_t TavoRegisterWriteLoadgenRegisters();
    uint32_t TavoRegisterWriteLoadSelectRegisters();
    uint32_t TavoRegisterWriteLIFChannelNumRegisters();
    uint32_t CalcLoadGeneratorSettings(int lineTime, int lifClockMHz, int samplingFrequency,
                                       int maxBoardsOnLIF, int doublePixelsPerBoard, int dualEnergy,
                                       double& seconds);
    uint32_t UnlockGainProtection();
    uint32_t LockGainProtection();
    uint32_t CableCompensationAndLIFTest(int lifClockMHz, int ports, unsigned short lifCommand,
                                         unsigned short* buffer);
    int BootFPGA();
    int FPGAInit();
    // Busy wait on the performance counter.
    void Wait(uint64_t microseconds);
    // The operating system's sleep; tests that run whole sequences shorten it.
    virtual void SleepMilliseconds(uint32_t milliseconds);

private:
    uint32_t Control(uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, bool checkHandle = true);
    uint32_t WriteOutput(uint32_t offset, uint32_t value);
    uint32_t ReadInput(uint32_t offset, uint32_t& value);
    uint32_t GroupWrite(uint32_t first, uint32_t last, int step);
    uint32_t SendCommand(uint8_t command);
    uint32_t GainSequence(const uint8_t* commands, plat::CheckedFormat<char, uint32_t> failed,
                          const char* succeeded);
    uint32_t RejectPattern(uint8_t kind, int* start, int* stop, uint32_t rejecterMask,
                           uint32_t erb1, uint32_t erb2, uint32_t boxMask);
    uint32_t RejectVerify(uint8_t operation, int rejecter, uint32_t interval);
    void SetBits(uint32_t offset, uint32_t mask, int shift, uint32_t value);
    uint32_t Bits(uint32_t offset, uint32_t mask, int shift) const;

    void* handle_ = nullptr;
    uint32_t write_[kWriteRegisters];
    uint32_t read_[kReadRegisters];
    // The driver's device data: read again by the acquisition loop while others ask it.
    std::atomic<uint32_t> device_[8] = {};
    int64_t ticksPerMicrosecond_ = 2;
    int64_t frequency_ = 0;
    double lineTimeUs_ = 0;
};
