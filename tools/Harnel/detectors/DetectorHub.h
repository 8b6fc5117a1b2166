#pragma once
// The test tool's ten detector slots (USB boards through the USB kit, network detectors
// through their link), the hub that takes and drops them and joins master and slave lines
// per detector letter, and the per-slot line acquisition (bulk reader, corrections, store).
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "detectors/link/USBLineAssembler.h"
#include "platform/usb/WdUsb.h"
#include "tools/Harnel/detectors/NetworkLink.h"

namespace harnel {

class DetectorHub;

inline void* const kNetworkDevice = reinterpret_cast<void*>(uintptr_t{0x12345678});

struct DelayLine {
    int lines = 0;  // 0: no delay
    std::vector<uint16_t> buffer;
    int lineLength = 2048;
    int position = 0;
    void Set(int count) {
        lines = count > 0 ? count : 0;  // a negative length is no delay, not a huge buffer
        buffer.assign(static_cast<size_t>(lines) * static_cast<size_t>(lineLength), 0xFFFF);
        position = 0;
    }
};

struct StoreEntry {
    std::atomic<uint16_t> id{0xFFFF};  // 0xFFFF: empty; written last
    uint16_t data[2048];
};

class DetectorSlot {
public:
    static constexpr int kLineValues = 2048;
    static constexpr int kStoreLines = 256;
    using LinesReady = void (*)(DetectorSlot* slot, const uint16_t* line, int lines);
    using DebugTextCallback = std::function<void(DetectorSlot*, const char*)>;

    DetectorSlot();
    ~DetectorSlot();
    DetectorSlot(const DetectorSlot&) = delete;
    DetectorSlot& operator=(const DetectorSlot&) = delete;

    bool IsNetwork() const { return device == kNetworkDevice; }
    bool ReadConfig();
    bool SetMode(uint16_t word);
    bool SetInitialMode();
    bool SetHighGain() { return Update(static_cast<uint16_t>(modeWord | 0x4000)); }
    bool SetLowGain() { return Update(static_cast<uint16_t>(modeWord & ~0x4000)); }
    bool SetSyncMode(bool sync);
    bool SetShutterMode() { return Update(static_cast<uint16_t>((modeWord & ~0x0002) | 0x1000)); }
    bool Set14BitData();
    bool Set16BitData();
    bool SetPitch04();
    bool SetPitch08();
    bool EnableDmaRead() { return Update(static_cast<uint16_t>(modeWord | 0x0100)); }
    bool DisableDmaRead() { return Update(static_cast<uint16_t>(modeWord & ~0x0100)); }
    bool EnableDebugMessages();
    bool DisableDebugMessages() { return Update(static_cast<uint16_t>(modeWord & ~0x0200)); }
    bool SetTestMode(bool on) {
        return Update(static_cast<uint16_t>(on ? modeWord | 0x8000 : modeWord & ~0x8000));
    }
    bool SetExposure(uint16_t us);
    uint16_t GetExposure() const { return exposure; }
    uint16_t GetLineRate();
    bool WriteConfig(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);
    bool SetBinningMode(int n) { return IsNetwork() && link.SetBinningMode(n); }
    bool ReadEeprom(uint8_t* buffer, uint16_t address, uint16_t length);
    bool WriteEeprom(uint16_t address, const uint8_t* data, uint16_t length);
    void SetNoiseCancelling(int boundary, uint16_t target) {
        noiseBoundary = boundary;
        noiseTarget = target;
    }
    void SetTdiReferenceList(int kind, const std::string& text);
    bool ConnectNetwork(const std::string& address, int port);
    void DisconnectNetwork();

    uint32_t ActiveDiodes() const;
    uint32_t MaxLineRate() const;
    static int ExposureForRate(int rate) { return rate == 0 ? 0 : 1000000 / rate - 12; }
    float PitchMm() const { return binning ? pitch * 2 : pitch; }
    int BeltSpeed(int rate) const;
    int LineRateForSpeed(int speed) const;
    std::string Name() const;

    // Acquisition.
    void ResetTransfer();
    bool StartAcquisition(uint16_t rate);
    bool StopAcquisition();
    void StopIfRunning();
    // Ends the debug reader (the board is going: its handle must not be read after).
    void StopDebugReader();
    void RemapTdi();
    void StoreLine(uint16_t lineId);
    void UpdateRates(uint32_t bytes, uint32_t lines);
    // A whole line from a network receiver: into the current line, then stored.
    void TakeLine(const uint16_t* values, int count);
    // One bulk transfer's bytes as the reader takes them; the lines stored.
    int TakeTransfer(const uint8_t* bytes, uint32_t size);

    int interfaceNumber = 0, alternateSetting = 0;
    uint16_t lineRate = 0, exposure = 0;
    float pitch = 0.8f;
    int diodesPerModule = 0, modules = 0, activeDiodes = 0, totalDiodes = 0;
    uint16_t modeWord = 2;
    int noiseBoundary = 0;
    uint16_t noiseTarget = 400;
    // Rates and counters the acquisition threads write and the window reads.
    std::atomic<uint32_t> linesThisSecond{0}, bytesThisSecond{0};
    int64_t lastRateTick = 0;
    bool inUse = false;
    void* device = nullptr;
    // Transfer parameters and counters.
    int packetsPerLine = 0;
    uint32_t pipe = 0x86;
    uint32_t transferBytes = 0;
    std::atomic<uint32_t> dataRateKiB{0};
    std::atomic<bool> stopReader{false};
    std::atomic<uint32_t> readerStatus{0};
    WD_THREAD_HANDLE readerThread = nullptr;
    std::atomic<uint32_t> measuredLineRate{0};
    std::atomic<uint32_t> missedLines{0}, badPackets{0}, badMagic{0}, sequenceErrors{0},
            lineIdGaps{0};
    std::atomic<uint16_t> lastPacketLineId{0};
    uint16_t powerIn = 0, power5V = 0, power3V3 = 0, power2V5 = 0, temperature = 0;
    LinesReady linesReadyCallback = nullptr;
    DebugTextCallback debugTextCallback;
    DetectorHub* hub = nullptr;
    NetworkLink link{this};
    int commandPort = 0, dataPort = 0;
    std::string address;
    bool binning = false, data16Bit = false, pitchSwitchable = false, extendedConfig = false,
         tdiRemap = false;
    uint8_t extendedFlags = 0;
    int binningFactor = 1;
    uint16_t dataMask = 0x3FFF;
    uint16_t maxLineRate = 0;
    uint16_t vendorId = 0, productId = 0, firmwareVersion = 0;
    int typeCode = 0;
    uint16_t groupOffset = 0;
    uint16_t currentLineId = 0;
    uint16_t currentLine[kLineValues] = {};
    std::atomic<uint16_t> boardGeneration{0};
    std::atomic<uint32_t> fifoLevel{0};
    std::atomic<bool> pauseReader{false};
    DelayLine delay;
    std::unique_ptr<StoreEntry[]> store;
    int storeWritePos = 0, storeReadPos = 0;
    std::vector<int> tdiRef68, tdiRef132;

private:
    bool Update(uint16_t word) {
        modeWord = word;
        return SetMode(word);
    }
    bool Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                 uint16_t length);
    static void ReaderMain(void* slot);
    // The TDI order of `from` (`available` values) written to `to`; the values written.
    int RemapInto(const uint16_t* from, int available, uint16_t* to) const;
    void StoreFrom(uint16_t lineId, const uint16_t* from, int available);
    void Reader();
    void DebugReader();

    std::thread debugReader_;
    std::atomic<bool> debugStop_{false};

    // The board's packets; the reader state that lives across transfers.
    void StartPackets();
    USB::LineAssembler packets_;
    int packetLines_ = 0;
    uint16_t remapped_[kLineValues];
};

// The 1024-line ring of the selected detector letter: written by the delivering thread,
// read by the GUI thread through its read index.
struct LineRing {
    static constexpr int kLines = 1024;
    std::vector<uint16_t> lines;
    int lineLength = 0;
    std::atomic<int> writeIndex{0};
    int readIndex = 0;

    // Where the next line of `width` values goes (the ring made anew for another width);
    // Publish hands it to the reader.
    uint16_t* Reserve(int width);
    void Publish() { writeIndex = (writeIndex.load() + 1) % kLines; }
};

class DetectorHub {
public:
    using LineCallback = std::function<void(DetectorHub*, int group, const uint16_t* lines,
                                            int width, int count)>;
    using Notify = std::function<void(int removed)>;  // the WM_USER+555 post (0 add, 1 remove)

    DetectorHub();
    ~DetectorHub();
    DetectorHub(const DetectorHub&) = delete;
    DetectorHub& operator=(const DetectorHub&) = delete;

    bool Open();
    void Close();
    DetectorSlot* AddDetector(void* device, int interfaceNumber, uint16_t vendorId,
                              uint16_t productId, int alternateSetting);
    DetectorSlot* AddDetector(const std::string& address, int commandPort);
    bool RemoveDetector(void* device);
    // The slot whose own link lost its command connection.
    bool RemoveSlot(DetectorSlot* slot);
    void RecomputeGroups();
    int GroupWidth(int group) const;
    static int SlotOf(int typeCode);
    static int GroupOf(int slot) { return slot / 2; }
    int DetectorCount() const { return detectorCount_.load(); }

    static bool OnDeviceAttach(WDU_DEVICE_HANDLE device, WDU_DEVICE* info, void* hub);
    static bool OnDeviceDetach(WDU_DEVICE_HANDLE device, void* hub);
    static void GroupJoiner(DetectorSlot* slot, const uint16_t* line, int lines);

    WDU_DRIVER_HANDLE driver = nullptr;
    WDU_MATCH_TABLE matchTable;
    WDU_EVENT_TABLE eventTable;
    WD_MUTEX_HANDLE countMutex = nullptr;
    Notify notify;
    LineCallback lineCallback;
    // The ring a group's joined lines are written into directly, or null for the group
    // buffer and lineCallback. Asked once per delivery, on the delivering thread.
    std::function<LineRing*(int group)> ringOf;
    std::array<DetectorSlot, 10> slots;
    std::atomic<uint16_t> lineRate{600};
    std::array<std::vector<uint16_t>, 5> groupLines;
    std::array<int, 5> groupWidth{};
    std::array<uint8_t, 5> groupMembers{};
    uint32_t lastInitStatus = 0;
    // Shows the kit's start failure (text, caption); the window sets a message box.
    std::function<void(const char*, const char*)> errorBox;

private:
    bool Finish(DetectorSlot& slot);
    std::atomic<int> detectorCount_{0};
};

// Hub trace texts, formatted into 1024 bytes, with the debugger texts.
#define HARNEL_TRACE(...) ::harnel::DebugText(__VA_ARGS__)

// The main window's group callback: copies the selected letter's lines into the ring.
void OnGroupLines(LineRing& ring, int detectorLetter, const DetectorSlot& firstSlot, int group,
                  const uint16_t* lines, int width, int count);

}  // namespace harnel
