#pragma once
// A customer's reject system in place of the standard reject stage: an ink bank that marks
// the product and an air bank that blows it off, always on the same lanes, the air bank
// blowing a configurable time longer, and a reject-detect output pulsed over the air time.
// Every reject record of an image fires all three, whatever bank it names.
#include <cstdint>
#include <string>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"

class IniFile;
class ImageInfo;
class Machine;
class PipeCoreIfc;
class PipeLaneIfc;
class Rejecter;

class QuorvelRejectProcessor : public RejectIfc, public Processor, public RejectDistanceIfc {
public:
    static constexpr int kPixels = 12384;
    static constexpr int32_t kMinDistance = 300;
    static constexpr int32_t kMaxDistance = 6000;

    struct Bank {
        std::wstring name;
        int32_t firstRejecter = 1;
        int32_t distance = 0;
        int32_t minPulse = 0;
        int32_t maxPulse = 0;
        int32_t minWidth = 0;
        bool disabled = false;
    };

    QuorvelRejectProcessor(const std::wstring& folder, const std::wstring& fileName,
                           PipeCoreIfc* core, PipeLaneIfc* lane);
    ~QuorvelRejectProcessor() override;

    // RejectIfc: the two banks appear as one, bank 0.
    std::wstring GetBankName(int32_t bank) override;
    void SetBankName(int32_t bank, const std::wstring& name) override;
    int32_t GetBankCount() override { return 1; }
    // 0 disables and 1 enables both banks, saved; any other mode asks.
    bool BankEnabled(int32_t bank, int32_t mode) override;
    // distance < 0 asks; else limited to 300..6000, set for both banks and saved.
    int32_t BankDistance(int32_t bank, int32_t distance) override;
    bool HasBoxDetect() override { return false; }
    std::wstring GetBoxDetectName() override { return {}; }
    void SetBoxDetectName(const std::wstring&) override {}
    bool BoxDetectEnabled(int32_t) override { return false; }
    int32_t BoxDetectDistance(int32_t) override { return 0; }
    void StartSecondaryCheckAutoLearn(bool) override {}
    bool IsAcceptSignalEnabled() override { return false; }
    void SetAcceptSignalEnabled(bool) override {}
    int32_t GetAcceptSignalDistance() override { return 0; }
    void SetAcceptSignalDistance(int32_t) override {}
    void ReadSettings();

    // Processor
    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void WriteSettings() override;

    // RejectDistanceIfc
    int32_t GetMinDistance() override;

    Bank GetBank(int i) const;
    int32_t GetRejectLane(int pixel) const { return laneMap_[pixel]; }
    int32_t GetRejectDetectSignal() const { return rejectDetectSignal_; }
    int32_t GetAdditionalAirLines() const { return airLines_; }

private:
    bool AddBankRecord(ImageInfo* image, const std::wstring& name);

    std::wstring modulePath_;
    std::wstring rejectSystemPath_;
    Machine* machine_ = nullptr;
    Rejecter* rejecter_ = nullptr;
    IniFile* moduleFile_ = nullptr;
    IniFile* systemFile_ = nullptr;

    // Guards every setting below: images never see half-read settings.
    mutable plat::CriticalSection lock_;
    bool read_ = false;
    bool verbose_ = false;
    bool showTimes_ = false;
    int32_t rejectDetectSignal_ = 41;
    int32_t additionalAirTime_ = 250;
    int32_t lineTime_ = 0;
    int32_t airLines_ = 0;
    bool lineTimeWarned_ = false;
    int32_t laneCount_ = 0;
    Bank banks_[2];
    int8_t laneMap_[kPixels] = {};
};
