#pragma once
// Interface of the board library KXTavoAcq: one abstract board object, created by the
// factory for the board generation that is installed. Every operation returns a Windows
// status code (0 success, 1167 no device); no exception crosses this interface.
#include <cstddef>
#include <cstdint>
#include <string>

// Filled by the client before InitializeHardware; only CalculatedLineTime is written back.
// Client and library are built from this one declaration.
struct _HardwareConfig {
    int32_t LinesPerBuf;
    int32_t WordsPerLine;
    int32_t LIFClockFrequency;
    int32_t NumLIFPorts;
    std::wstring ConfigFolder;
    bool VerifyCableCompensation;
    int32_t IORate;
    int32_t LineTime;
    int32_t LIFSamplingFrequency;
    int32_t MaxBoardsOnLIF;
    int32_t DoublePixelsPerBoard;
    int32_t DualEnergy;
    double CalculatedLineTime;
    int32_t NumBoardsOnLIF[16];
    int32_t ReadoutInverse[16];
};

// The library exports this class alone.
#define TAVO_API __attribute__((visibility("default")))

class TAVO_API TavoIfc {
public:
    using LogFn = void (*)(const char* text);
    using EventCallbackFn = void (*)(void* context);
    // Same shape as the program's event sink, so that sink can be handed over unchanged;
    // the library passes null and 0 for everything after the severity.
    using EventFn = void (*)(int code, int severity, EventCallbackFn, EventCallbackFn,
                             EventCallbackFn, int value, void* context, ...);

    static constexpr uint32_t kNoDevice = 1167;
    static constexpr uint32_t kInvalidHandle = 6;
    static constexpr uint32_t kLibraryFailure = 0xFFFFFFFFu;

    // A word of an A register (the I/O board's and the shutter board's): the sub-register
    // select in bits 28 to 31, its 28 data bits below.
    static constexpr uint32_t RegisterAWord(uint32_t select, uint32_t data) {
        return (select & 0xFu) << 28 | (data & 0x0FFFFFFFu);
    }
    static constexpr uint32_t RegisterASelect(uint32_t word) { return word >> 28; }

    // Stores the callbacks (replacing earlier ones) and opens the newest board generation
    // whose driver answers; null when none does. Logs nothing.
    static TavoIfc* CreateObject(LogFn log, EventFn event);
    // Closes the driver handle and frees the object; the only way to free one.
    void DestroyObject();

    virtual uint32_t OpenDriverHandle() = 0;
    virtual void CloseDriverHandle() = 0;
    virtual int InitializeHardware(_HardwareConfig* config) = 0;
    virtual uint32_t WriteIobA(uint32_t value) = 0;
    virtual uint32_t WriteIobB(uint32_t value) = 0;
    virtual uint32_t WriteErb1(uint32_t value) = 0;
    virtual uint32_t WriteErb2(uint32_t value) = 0;
    virtual uint32_t WriteZjwA(uint32_t value) = 0;
    virtual uint32_t WriteZjwB(uint32_t value) = 0;
    virtual uint32_t ReadIobA(uint32_t& value) = 0;
    virtual uint32_t ReadIobB(uint32_t& value) = 0;
    virtual uint32_t ReadErb1(uint32_t& value) = 0;
    virtual uint32_t ReadErb2(uint32_t& value) = 0;
    virtual uint32_t ReadZjwA(uint32_t& value) = 0;
    virtual uint32_t ReadZjwB(uint32_t& value) = 0;
    virtual void GetFirmwareVersion(wchar_t* text, int size) = 0;
    virtual uint32_t GetDMABufferAdr(int index) = 0;
    virtual uint32_t SetLIFCommand(int command) = 0;
    virtual int GetLostDMACycles() = 0;
    virtual int DeviceDriverGetLostIRQs() = 0;
    virtual uint32_t ResetAll() = 0;
    virtual uint32_t StartDMA() = 0;
    virtual uint32_t StopDMA() = 0;
    virtual uint32_t ReadBlockDMA(uint16_t* buffer, uint64_t& bytes) = 0;
    virtual uint32_t AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                             int lifClockMHz, int doublePixelsPerBoard,
                                             int dualEnergy, int* gains, int filterMode) = 0;
    // The same adjustment with the length of `gains`: a table shorter than the ports' boards
    // need is refused, logged and kLibraryFailure, before the boards are touched.
    uint32_t AdjustPirelle4Detectors(int ports, int* boardsPerPort, int* readoutInverse,
                                     int lifClockMHz, int doublePixelsPerBoard, int dualEnergy,
                                     int* gains, size_t gainCount, int filterMode);
    // The gain values the adjustment takes for a port: one per pixel value of its boards.
    static size_t Pirelle4PortGains(int boards, int doublePixelsPerBoard, int dualEnergy);
    virtual uint32_t SetRejecterPattern(int& start, int& stop, uint32_t rejecterMask,
                                        uint32_t erb1Word, uint32_t erb2Word) = 0;
    virtual uint32_t SetBoxDetectPattern(int& start, int& stop, uint32_t mask) = 0;
    virtual uint32_t ResetRejectArray() = 0;
    virtual uint32_t InitRejVerifyIntervall(int rejecter, unsigned interval) = 0;
    virtual uint32_t DisableRejVerify(int rejecter) = 0;
    virtual uint32_t ClearRejectVerifyError(int rejecter) = 0;
    virtual uint32_t SetTimeStampSource(int source) = 0;
    virtual uint32_t SetRejectPulseType(int rejecter, int type) = 0;
    virtual uint32_t SetInterruptsPerSec(uint32_t count) = 0;
    virtual uint32_t SetEncoderMode(uint32_t mode) = 0;
    virtual uint32_t SetEncoderDirection(uint32_t direction) = 0;
    virtual uint32_t GetBEPsPerSec(uint32_t& pulses) = 0;
    virtual uint32_t GetTimeStamp(uint32_t& stamp) = 0;
    virtual int CheckFPGAConfigured() = 0;
    virtual int ConfigureFPGA(char* path) = 0;
    virtual double GetCalculatedLineTimeInMicroSec() const = 0;

protected:
    TavoIfc() = default;
    // Writes <folder>\Log\LIFTest.log from the words of the LIF test; silent on failure.
    void WriteLIFTestLogFile(unsigned short* values, const std::wstring& folder, int lifClockMHz);
    // Bits 15, 14 and 0 set in all sixteen words of every port below `ports`.
    bool CheckCableCompensation(unsigned short* values, int ports);
    // Behind the 41 operations, as in both implementations; clients free through DestroyObject.
    virtual ~TavoIfc();
};
