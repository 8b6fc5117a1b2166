/*
 * Declares the class through which code holding a TavoIfc drives this board: register access, DMA,
 * reject handling, line timing and FPGA boot are overrides of that interface. The calls share the
 * state of one object: a driver handle that starts out null, a register shadow, the LIF port count
 * and command, and the line time. The register and LIF helpers are protected and both waits are
 * virtual, so a derived class can run single protocol steps and replace their timing.
 */
#pragma once
// The third-generation board behind TavoIfc: reached through the Tavo3 driver by its device
// interface, with every register reached by its byte offset through two control codes.
#include <cstdint>

#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/CheckedFormat.h"

// Three 32-bit fields, so 12 bytes without padding. One layout serves both directions:
// SetCableCompData and GetCableCompData each take it by reference.
struct _TAVO3_CABLECOMPDATA {
    uint32_t NumLIFPorts;
    uint32_t LIFClockFrequency;
    uint32_t MaxBoardsOnLIF;
};

class KXTavo3Acq : public TavoIfc {
public:
    KXTavo3Acq();
    ~KXTavo3Acq() override;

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
    // An override hides the base overloads of the same name, so the using line above keeps them
    // callable on a KXTavo3Acq.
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

    // Virtual, so a derived class can step in wherever the general register is written through
    // this method.
    virtual uint32_t WriteGeneralRegister(uint32_t value);

    // Also published under this name.
    static bool SetLoadSelectorRegister(unsigned long* value, int port, int mode) {
        // Makes the protected SetLoadModeRegister reachable from outside. Both are static and work
        // on the words the caller passes in, so no board object is needed.
        return SetLoadModeRegister(value, port, mode);
    }

protected:
    uint32_t WriteNetLineSize(long bytes);
    uint32_t WriteRegister(unsigned long offset, unsigned long value);
    uint32_t ReadRegister(unsigned long offset, unsigned long* value);
    uint32_t UnlockGainProtection(int);
    uint32_t LockGainProtection(int);
    void LoadgenClearAll();
    uint32_t CalcLoadGeneratorSettings(int lineTime, int lifClockMHz, int samplingFrequency,
                                       int maxBoardsOnLIF, int doublePixelsPerBoard, int dualEnergy,
                                       double& seconds);
    // Reports by bool, as SetLifChannel does, while the neighbouring register calls return a
    // 32-bit status; the two kinds of result must not be mixed up, since 0 means opposite things.
    static bool SetLoadModeRegister(unsigned long* value, int port, int mode);
    bool SetLifChannel(int port, unsigned long wordBit, unsigned long downBit, unsigned long count);
    uint32_t ReadDMA(unsigned char* buffer, int bytes, unsigned long& bytesRead);
    void SetLifCommandEnable(int ports);
    uint32_t SetCableCompData(_TAVO3_CABLECOMPDATA& data);
    uint32_t GetCableCompData(_TAVO3_CABLECOMPDATA& data);
    uint32_t CableCompensationAndLIFTest(int lifClockMHz, int ports, unsigned short lifCommand,
                                         unsigned short* buffer);

    // The protocol's waits; busy waits on the board, shorter in tests that run many sequences.
    virtual void WaitMilliseconds(double milliseconds);
    virtual void WaitMicroseconds(uint64_t microseconds);

private:
    uint32_t Status(bool ok) const;
    // returned may stay null when the caller has no use for the number of bytes delivered.
    uint32_t Control(uint32_t code, const void* in, uint32_t inLength, void* out,
                     uint32_t outLength, uint32_t* returned = nullptr);
    // The format type accepts one int and no other arguments, so a message with a different
    // placeholder does not fit here.
    uint32_t SetLifClock(int lifClockMHz, bool logInvalid,
                         plat::CheckedFormat<char, int> invalidFormat);
    uint32_t SendCommand(uint8_t command);
    uint32_t ReadInput(uint32_t offset, uint32_t& value);
    // start and stop are pointers here, unlike the references of the public calls, so a request
    // without a range can pass null.
    uint32_t RejectPattern(uint8_t kind, int* start, int* stop, uint32_t rejecterMask,
                           uint32_t erb1, uint32_t erb2, uint32_t boxMask);
    uint32_t RejectVerify(uint8_t operation, int rejecter, uint32_t interval);

    void* handle_ = nullptr;
    int lifPorts_ = 0;
    uint32_t lifCommand_ = 0;
    // Counted in bytes, not words: 0x1C00 bytes hold 1792 registers of 32 bits, so a register's
    // byte offset is also its index here. It has no initializer, unlike the fields around it, so
    // it must be filled before it is first read.
    uint8_t shadow_[0x1C00];
    double lineTimeUs_ = 0;
};
