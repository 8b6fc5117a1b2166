#pragma once
// The Kelmora family (type 1) over the vendor's interface library, loaded at connect. Unlike
// the Zorvath family its frames come back through the library's data callback, on the
// library's thread, and are handed to the caller's frame callback from here.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "detectors/ZvAPI/TolbekInterface.h"
#include "detectors/ZvAPI/ZvBaseInterface.h"
#include "platform/module/Module.h"

// Detector registers (board 1 unless a call names another).
namespace kelmora {
constexpr unsigned kRegPower = 0x400, kRegPowerStatus = 0x600, kRegReset = 0x2B0;
constexpr unsigned kRegHvT1 = 0x410, kRegHvT2 = 0x414, kRegHvTC = 0x418;
constexpr unsigned kRegSequencer = 0x30C, kRegAlive = 0x63C;
constexpr unsigned kRegBoards = 0x2404, kRegControl = 0x2408, kRegAcqTime = 0x240C;
constexpr unsigned kRegPattern = 0x2420, kRegTds = 0x2448, kRegFramePeriod = 0x243C;
constexpr unsigned kRegFirmware = 0x2474, kRegHeaderSizes = 0x24F0, kRegNetwork = 0x24F4;
constexpr unsigned kBoardNumbering = 0x4200003C;
// The frame buffer's bound: 255 boards of 1536 x 256 pixels in dual energy stay under it.
constexpr size_t kMaxFrameBuffer = size_t(1) << 30;
}  // namespace kelmora

class ZvKelmoraDetector : public ZvBaseInterface {
public:
    ZvKelmoraDetector();
    ~ZvKelmoraDetector() override;

    TOLBEK_ReturnCode Acquire() override;
    TOLBEK_ReturnCode Connect(const char* address) override;
    TOLBEK_ReturnCode Disconnect() override;
    TOLBEK_ReturnCode DePrepare(bool a, bool b) override;
    TOLBEK_ReturnCode Prepare(void* frameCallback, void* context) override;
    TOLBEK_ReturnCode Prepare_LowPower(void* frameCallback, void* context) override;
    TOLBEK_ReturnCode WaitForTrigger_HighPower() override;
    TOLBEK_ReturnCode PrepareSequence() override;
    TOLBEK_ReturnCode ApplySoftwareTrigger() override;
    TOLBEK_ReturnCode Abort() override;
    TOLBEK_ReturnCode ReadRegister(unsigned char board, unsigned address, unsigned& value) override;
    TOLBEK_ReturnCode WriteRegister(TOLBEK_DistributionMode mode, unsigned char board,
                                    unsigned address, unsigned value) override;
    TOLBEK_ReturnCode DetectorGeneralCMD(TOLBEK_DistributionMode mode, unsigned char board,
                                         unsigned command, unsigned address, unsigned char* data,
                                         unsigned length, unsigned extra) override;
    TOLBEK_ReturnCode DumpCommunicationToFile(char* path) override;
    TOLBEK_ReturnCode ChangeIpAddress(unsigned char third, unsigned char fourth) override;
    unsigned CalculateAcqTime() override;
    TOLBEK_ReturnCode GetStatus(unsigned char board, ZVAPI_DetectorStatusStruct* s) override;
    bool isAlive() override;
    unsigned GetFrameHeaderSize() override { return FrameDescriptorSize; }
    unsigned GetSequenceHeaderSize() override { return SequenceHeaderSize; }
    unsigned char* GetPointerToSequenceHeader() override;
    TOLBEK_ReturnCode SetDetectorType(ZvAPI_Enum_DetectorType type) override;
    TOLBEK_ReturnCode ChangeDetectorParameter(unsigned, void*, unsigned) override;
    int GetNumBoards() override { return NumBoards; }
    unsigned GetDetectorWidth() override { return 1536u * unsigned(NumBoards); }
    unsigned GetDetectorHeight() override { return unsigned(AsicRows); }
    unsigned GetAcqTime() override;
    TOLBEK_ReturnCode GetDetectorParameter(ZvAPI_Enum_DetectorParam parameter, void* buffer,
                                           unsigned size) override;
    TOLBEK_ReturnCode FetchDeviceErrorMessage(void*, void*, void*) override;
    ZvAPI_Enum_DetectorType GetDetectorType(const char*) override;
    TOLBEK_ReturnCode LoadPCR() override;
    std::string GetDetectorInfo() override { return "\n"; }

    // Where the library is looked for first: the folder of the module holding this code.
    std::string LibraryFolder;
    // Every pause goes through here (milliseconds), so tests can count them.
    std::function<void(unsigned)> Pause;

    // The 1.8 V supply and the reset pulse; 35 when the supply never reported good.
    TOLBEK_ReturnCode SupplyOn();
    // What the library calls with every packet, on its own thread; `object` is the detector
    // object the packet's detector belongs to.
    static void DataCallback(uint32_t, const TolbekDataPacket* packet, void* object);
    // Unpacks 12-bit pixels: every 3 bytes become two 16-bit pixels.
    static void Unpack12(const uint8_t* packed, uint16_t* out, size_t pixels);

    // Written by the data thread too, at the end of a sequence and at the library's stop.
    std::atomic<int> State{0};
    std::atomic<bool> Acquiring{false};
    bool LowPowerPrepared = false;
    bool HighVoltageOn = false, SupplyIsOn = false;
    bool CentredRoi = false;
    unsigned FramePeriodUs = 10000;
    unsigned FrameDescriptorSize = 64;
    unsigned SequenceHeaderSize = 256;
    uint8_t BoardInformation[480] = {};
    uint8_t SystemHeader[256] = {};
    double LastFrameRate = 0;
    int LastPreScaler = 0;
    // Delivery counters: frames handed over, packets of an unknown kind, frames cut short.
    std::atomic<uint64_t> FramesDelivered{0}, UnknownPackets{0}, ShortFrames{0};

private:
    // The library's entry points, bound by name at connect.
    struct Binding {
        TOLBEK_GetVersion_t GetVersion;
        TOLBEK_Initialize_t Initialize;
        TOLBEK_DeInitialize_t DeInitialize;
        TOLBEK_Connect_t Connect;
        TOLBEK_Disconnect_t Disconnect;
        TOLBEK_Configure_t Configure;
        TOLBEK_WritePciRegister_t WritePciRegister;
        TOLBEK_ReadPciRegister_t ReadPciRegister;
        TOLBEK_SensorSclCommand_t SensorSclCommand;
        TOLBEK_OpenDataCollection_t OpenDataCollection;
        TOLBEK_CloseDataCollection_t CloseDataCollection;
        TOLBEK_StartDataCollection_t StartDataCollection;
        TOLBEK_StopDataCollection_t StopDataCollection;
        TOLBEK_SetDataCallback_t SetDataCallback;
    };
    TOLBEK_ReturnCode Bind();
    void Unbind();
    void Log(const char* name, const char* op, int mode, unsigned board, unsigned address,
             unsigned value);
    TOLBEK_ReturnCode SetControlBits(int board, uint32_t mask, bool set);
    TOLBEK_ReturnCode ConfigureBoards();
    TOLBEK_ReturnCode ReadHeaderSizes();
    TOLBEK_ReturnCode ReadSystemHeader();
    TOLBEK_ReturnCode ReadBoardInformation();
    TOLBEK_ReturnCode WriteHvTiming(unsigned t1, unsigned t2, unsigned tc);
    TOLBEK_ReturnCode HighVoltage(bool on);
    TOLBEK_ReturnCode LoadSensorWord(bool lowPower);
    void StopDataPath();
    void DropHandle();
    TOLBEK_ReturnCode CheckSettings();
    TOLBEK_ReturnCode ProgramRegisters(bool fullPower);
    TOLBEK_ReturnCode PrepareWith(void* frameCallback, void* context, bool fullPower);
    TOLBEK_ReturnCode OpenAndStart();
    TOLBEK_ReturnCode StartTriggers();
    unsigned Exposure() const;
    void OnPacket(const TolbekDataPacket& packet);
    void Deliver(const TolbekDataPacket& packet, ZvKelmoraFrameInfo& info);

    Binding* lib_ = nullptr;
    plat::HMODULE module_ = nullptr;
    uint32_t* handleCell_ = nullptr;
    std::string address_;
    std::string hostCopy_;
    TolbekConnectionRecord* connection_ = nullptr;
    TolbekInitRecord init_{};
    std::string communication_;
    std::mutex commLock_;

    // Delivery: the data thread holds deliveryLock_ while it touches the buffers, the geometry
    // and the callback; a prepare, an abort and a disconnect take it before they change them.
    std::recursive_mutex deliveryLock_;
    ZvKelmoraFrameCallback frameCallback_ = nullptr;
    void* context_ = nullptr;
    std::vector<uint8_t> frameBuffer_;
    std::vector<uint8_t> sequenceHeader_;
    unsigned headerCount_ = 0;
    bool sawSequenceHeader_ = false;
    unsigned dataW_ = 1536, dataH_ = 256;
    unsigned winX_ = 0, winY_ = 0, winW_ = 1536;
    unsigned bitsPerPixel_ = 16;
    uint64_t framesThisSequence_ = 0, framesExpected_ = 0;
    bool sequenceEnded_ = false;
    TolbekCollectionRecords records_{};
};
