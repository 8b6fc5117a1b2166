#pragma once
// The reject stage of a pipe: turns an object image's reject decisions into timed pulses of
// the machine's reject outputs. It holds the lane's reject system (banks and their outputs,
// reject lanes, box detect, dump rejecter) and the product's reject settings (distances,
// pulse limits, accept signal, consecutive-reject alarm), computes every pulse's window in
// belt positions and hands it to the machine's rejecter, which schedules it on the board.
//
// Belt positions are 14-bit counter values: a window whose end lies below its start gets
// 0x4000 added to the end. Outputs are numbered 1..8 (I/O board), 10..41 and 42..73
// (extension boards A and B).
#include <atomic>
#include <cstdint>
#include <string>

#include "tessaro/core/records/RejectInfo.h"
#include "tessaro/pipe/Processor.h"
#include "platform/sync/Sync.h"

class IniFile;
class ImageData;
class ImageInfo;
class IOBTavo;
class Machine;
class PipeCoreIfc;
class PipeLaneIfc;
class Rejecter;

class RejectProcessor : public RejectIfc, public Processor, public RejectDistanceIfc {
public:
    static constexpr int kMaxBanks = 4;
    static constexpr int kPixels = 12384;
    static constexpr int kRingSize = 1024;
    static constexpr int32_t kMinDistance = 100;
    static constexpr int32_t kMaxDistance = 12000;

    struct Bank {
        std::wstring name;
        int32_t firstRejecter = 0;
        int32_t pulseType = 0;
        bool verifyEnabled = false;
        int32_t verifyDelay = 0;
        int32_t verifyConveyorStop = 0;
        int32_t diverterOutput = 0;
        int32_t priority = 0;
        int32_t correctionMode = 0;
        int32_t distance = 0;
        int32_t highSpeed = 0;
        int32_t lowSpeedDistance = 0;
        int32_t lowSpeed = 0;
        bool correctionValid = false;
        int32_t minPulse = 0;
        int32_t maxPulse = 0;
        int32_t minWidth = 0;
        bool disabled = false;
        int32_t diverterDistance = 0;
        int32_t diverterMinPulse = 0;
        int32_t diverterMaxPulse = 0;
        int32_t lanesOffset = 0;
    };

    struct BoxDetect {
        std::wstring name;
        int32_t type = 1;  // 1 empty package, 2 secondary check
        bool conveyorStop = false;
        int32_t firstRejecter = 0;  // 0: no box detect
        int32_t distance = 0;
        int32_t minPulse = 0;
        int32_t maxPulse = 0;
        bool disabled = false;
    };

    struct DumpRejecter {
        bool enabled = false;
        int32_t output = 0;
        int32_t distance = 0;
        int32_t objectSize = 0;
        int32_t objectGrayValue = 0;
        double objectAvgGrayValue = 0.0;
        int32_t minPulse = 0;
        int32_t maxPulse = 0;
        int32_t maxObjects = 5;
    };

    struct AcceptSignal {
        bool enabled = false;
        int32_t output = 0;
        int32_t distance = 0;
        int32_t minPulse = 0;
        int32_t maxPulse = 0;
    };

    RejectProcessor(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core,
                    PipeLaneIfc* lane);
    ~RejectProcessor() override;

    // RejectIfc
    std::wstring GetBankName(int32_t bank) override;
    void SetBankName(int32_t bank, const std::wstring& name) override;
    int32_t GetBankCount() override;
    bool BankEnabled(int32_t bank, int32_t mode) override;
    int32_t BankDistance(int32_t bank, int32_t distance) override;
    bool HasBoxDetect() override;
    std::wstring GetBoxDetectName() override;
    void SetBoxDetectName(const std::wstring& name) override;
    bool BoxDetectEnabled(int32_t mode) override;
    int32_t BoxDetectDistance(int32_t distance) override;
    void StartSecondaryCheckAutoLearn(bool flag) override;
    bool IsAcceptSignalEnabled() override;
    void SetAcceptSignalEnabled(bool enabled) override;
    int32_t GetAcceptSignalDistance() override;
    void SetAcceptSignalDistance(int32_t distance) override;
    virtual void ReadSettings();

    // Processor
    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void WriteSettings() override;

    // RejectDistanceIfc: the smallest bank distance, for the pipe's hold.
    int32_t GetMinDistance() override { return minDistance_; }

    void GiveAcceptSignal(ImageInfo* image);
    void BuildBankSummary(ImageInfo* image);

    // What the tests and the GUI read of the settings.
    const Bank& GetBank(int i) const { return banks_[i]; }
    const BoxDetect& GetBoxDetect() const { return boxDetect_; }
    const DumpRejecter& GetDumpRejecter() const { return dump_; }
    int32_t GetRejectLaneCount() const { return laneCount_; }
    int32_t GetRejectLane(int pixel) const { return laneMap_[pixel]; }
    int32_t GetObjectSet() const { return objectSet_; }
    int32_t GetAlarmCount() const { return alarmCount_; }
    const std::wstring& GetRejectSystemPath() const { return rejectSystemPath_; }

    // The distance of a bank after the speed correction (modes 1 to 3) at belt speed
    // `speed`; `latency` gets the correction's slope in seconds (mode 1 only).
    static int32_t CorrectedDistance(const Bank& bank, int32_t speed, double& latency);
    // A window of belt positions: the distance added to both ends, the end unwrapped and
    // the length limited.
    static void MakeWindow(int32_t distance, int32_t first, int32_t last, int32_t minPulse,
                           int32_t maxPulse, int32_t& start, int32_t& end);
    // Widens a pixel range to minWidth and keeps it on the detector line.
    static void WidenPixels(int32_t minWidth, int32_t& x0, int32_t& x1);

    // Event callbacks: they receive the stage.
    static void AcknowledgeConsecutiveAlarm(void* stage);
    static void CancelSecondaryCheckAutoLearn(void* stage);
    static void SecondaryCheckAutoLearnDone(int32_t distance, void* stage);

private:
    void ReadRejectLanes();

public:
    // The lane of each of the kPixels detector pixels from the reject system's "RejectLane"
    // sections; pixels outside every lane belong to the last. `prefix` starts the warnings.
    static void ReadRejectLaneMap(const IniFile* system, int laneCount, int8_t* map,
                                  const char* prefix);

private:
    // Mode 0 disables, 1 enables, -1 asks, any other saves.
    bool SwitchEnabled(bool& disabled, int32_t mode);
    void ReadBanks();
    void ResetRejectVerify();
    void SwitchConsecutiveOutput(bool on);
    void ClearRing();
    bool ValidBank(int32_t bank) const { return bank >= 0 && bank < bankCount_; }
    int32_t CheckedBank(int32_t bank) const;
    int32_t Lane(int32_t pixel) const;
    bool AddRejectRecord(ImageInfo* image, int32_t bank);
    void ContainerRejecter(ImageInfo* image, const ImageData* view, int32_t firstPos,
                           int32_t lastPos, bool& scheduled);
    // False when the stage ran out of records and the image must be left as it is.
    bool ObjectRejecter(ImageInfo* image, const ImageData* view, int32_t firstPos, int32_t lastPos,
                        bool& scheduled);
    void BoxDetectPulse(ImageInfo* image, const ImageData* view, int32_t firstPos, int32_t lastPos);
    void CountConsecutive(bool rejected);
    void RecomputeMinDistance();

    std::wstring fileName_;
    std::wstring rejectSystemPath_;
    std::wstring productPath_;
    PipeLaneIfc* lane_;
    Machine* machine_ = nullptr;
    Rejecter* rejecter_ = nullptr;
    IniFile* productFile_ = nullptr;
    IniFile* systemFile_ = nullptr;

    bool verbose_ = false;
    bool showTimes_ = false;
    int32_t laneCount_ = 0;
    int8_t laneMap_[kPixels] = {};
    int32_t bankCount_ = 0;
    Bank banks_[kMaxBanks];
    BoxDetect boxDetect_;
    DumpRejecter dump_;
    AcceptSignal accept_;
    int32_t minDistance_ = 1000;

    // Consecutive-reject alarm; the lock guards clearing the ring.
    bool consecutiveEnabled_ = false;
    int32_t rejectSubset_ = 4;
    int32_t objectSet_ = 4;
    int32_t consecutiveOutput_ = 0;
    int32_t ring_[kRingSize] = {};
    int32_t ringIndex_ = 0;
    bool outputOn_ = false;
    bool alarmRaised_ = false;
    int32_t alarmCount_ = 0;
    plat::CriticalSection lock_;
    // This stage's messages on screen (events 11 and 284): raised on the lane and rejecter
    // threads, closed on the GUI thread.
    std::atomic<bool> alarmShown_{false};
    std::atomic<bool> learnShown_{false};
    // Bank and box-detect names change on the GUI thread while images copy them.
    mutable plat::CriticalSection namesLock_;

    // The whole-image reject of the object rejecter: the stage's own, never pooled.
    RejectInfo wholeImage_;
};
