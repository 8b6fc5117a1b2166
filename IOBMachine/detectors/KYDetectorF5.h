#pragma once
// Up to four bracket-command line detectors on USB that together form one detector line:
// each found by the serial number configured for its position, its frames of 100 lines kept
// in a ring of 1000 lines with interpolated board time stamps, the rings kept aligned when
// one detector loses lines, and the lines delivered side by side.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/detectors/Detector.h"
#include "platform/sync/Sync.h"

class CKYDetector;
class CKYImage;
class CKYCommander;

class KYDetectorUnit {
public:
    static constexpr int kRing = 1000;
    using ErrorFn = void (*)(long, char*);
    using EventFn = void (*)(uint8_t, uint8_t);
    using ImageErrorFn = void (*)(long, char*);
    using FrameFn = void (*)();
    struct Callbacks {
        ErrorFn detectorError;
        EventFn imageEvent;
        ImageErrorFn imageError;
        FrameFn frameReady;
    };
    struct Params {
        int width = 0;
        int height = 100;
        int bytesPerPixel = 2;
        bool mirror = false;
    };

    explicit KYDetectorUnit(int usbPort);
    ~KYDetectorUnit();

    bool Connect(const Params& params, const Callbacks& callbacks);
    bool Reconnect(const Params& params, const Callbacks& callbacks);
    bool ConfigureTrigger(bool externalTrigger, int lineTime);
    bool StartGrab();
    void StopGrab();
    int FetchFrame();
    bool PopLine(uint16_t* out);
    void SkipLines(int n);
    void PushTimeStamp(int t);
    bool PopTimeStamp(int& out);
    // The stamps pushed and not yet taken: a frame's lines reach the ring before its stamps.
    int TimeStampsWaiting();
    void AddLostLines(int n);
    void SubtractLostLines(int n);
    int LostLines();
    int LinesInRing();
    bool SetGainFactor(float f);
    bool SetSensitivityLevel(int level);
    const std::string& GetSerialNumber() const { return serialNumber_; }
    int Position() const { return position_; }
    void SetPosition(int p) { position_ = p; }
    bool Ok() const { return ok_; }
    void CloseAll();

private:
    bool Command(const char* command, char* reply);

    int usbPort_;
    std::string serialNumber_;
    int width_ = 0, bytesPerPixel_ = 2, frameHeight_ = 100;
    int position_ = 0;
    bool mirror_ = false;
    bool ok_ = false;
    int lostLines_ = 0;
    int linesInRing_ = 0, lineWrite_ = 0, lineRead_ = 0;
    int timeWrite_ = 0, timeRead_ = 0;
    std::vector<int> timeRing_;
    std::vector<std::vector<uint16_t>> lines_;
    std::unique_ptr<CKYDetector> detector_;
    std::unique_ptr<CKYImage> image_;
    std::unique_ptr<CKYCommander> commander_;
    plat::CriticalSection lineLock_, timeLock_, lostLock_;
};

class KYDetectorF5 : public Detector {
public:
    KYDetectorF5();
    ~KYDetectorF5() override;

    bool Open(TavoIfc* board, int pixels, int boxes) override;
    void Close() override;
    uint32_t StartDMA() override;
    uint32_t StopDMA() override;
    uint32_t ReadLines(uint16_t* block, uint64_t& size) override;
    uint32_t SetGain(int level) override;
    uint32_t SetSensitivity(int level) override;
    uint32_t SetLineTime(int microseconds) override {
        lineTime_ = microseconds;
        return 0;
    }
    uint32_t SetUseExternalTrigger(bool flag) override {
        externalTrigger_ = flag;
        return 0;
    }
    int GetLostDMACycles() override { return syncCycles_; }
    int GetLostIRQs() override { return 0; }

    void SetDetectorSerials(const std::vector<std::wstring>& serials, int mirrorBits);
    int DetectorCount() const { return detectorCount_; }
    // The unit placed at position k (null when none), for the diagnostics.
    static KYDetectorUnit* UnitAt(int k);

    // Called by the library's frame-ready and event callbacks of position k.
    static void OnFrameReady(int k);
    static void OnImageEvent(int k, uint8_t type, uint8_t value);

private:
    void SyncDetectors();

    bool externalTrigger_ = false;
    bool ready_ = false;
    bool started_ = false;
    int detectorCount_ = 4;
    int pixelsPerDetector_ = 0;
    int lineTime_ = 0;
    int syncCycles_ = 0;
    std::vector<std::wstring> configuredSerials_;
    int mirrorBits_ = 0;
};

// One line of a unit's frame into its ring: each value times 4, in reversed order when mirrored.
void CopyKYLine(const uint16_t* src, uint16_t* dst, int width, bool mirror);

void RegisterKYDetectorF5Class();
