#pragma once
// Base of every stage of a pipe, and the interfaces through which the GUI and the plant
// interfaces reach the reject, GUI, statistic and batch stages.
//
// A stage that implements one of the interfaces derives from the interface first and from
// Processor second; the pipe holds the Processor part and finds the interface part with a
// cross cast.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "IniManager/IniObserver.h"

namespace plat {
class EventObject;
}
class IniFile;
class ImageInfo;
class PipeCoreIfc;

class Processor : public IniObserver {
public:
    // A backslash is added to a folder that is not empty and does not end in one.
    Processor(const std::wstring& folder, PipeCoreIfc* core);
    virtual ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    // Runs DoProcess once, and again for as long as a pass asks for another one.
    virtual void Process(ImageInfo* image);
    virtual void DoProcess(ImageInfo* image) = 0;
    virtual void Unused() {}
    virtual void WriteSettings() {}
    virtual void Reset() {}

    void SetRepeat(bool repeat) { repeat_ = repeat; }
    bool GetRepeat() const { return repeat_; }
    void SetCurrentImage(ImageInfo* image) { currentImage_ = image; }
    void ClearCurrentImage() { currentImage_ = nullptr; }
    ImageInfo* GetCurrentImage() const { return currentImage_; }
    void ClearCore() { core_ = nullptr; }
    PipeCoreIfc* GetCore() const { return core_; }
    const std::wstring& GetFolder() const { return folder_; }
    const std::wstring& GetName() const { return name_; }
    IniFile* GetIniFile() const { return iniFile_; }

protected:
    IniFile* iniFile_ = nullptr;
    std::wstring folder_;
    std::wstring name_;
    bool repeat_ = false;
    PipeCoreIfc* core_;
    ImageInfo* currentImage_ = nullptr;  // not owned
};

// The reject stage as the GUI and the plant interfaces see it. Banks are indexed from 0.
class RejectIfc {
public:
    virtual std::wstring GetBankName(int32_t bank) = 0;
    virtual void SetBankName(int32_t bank, const std::wstring& name) = 0;
    virtual int32_t GetBankCount() = 0;
    // mode 0 disables, 1 enables (neither saves), -1 asks, any other saves; returns
    // whether the bank is enabled (false for an unknown bank).
    virtual bool BankEnabled(int32_t bank, int32_t mode) = 0;
    // distance < 0 asks; otherwise the distance is limited to 100..12000, stored and saved.
    // -1 for an unknown bank.
    virtual int32_t BankDistance(int32_t bank, int32_t distance) = 0;
    virtual bool HasBoxDetect() = 0;
    virtual std::wstring GetBoxDetectName() = 0;
    virtual void SetBoxDetectName(const std::wstring& name) = 0;
    virtual bool BoxDetectEnabled(int32_t mode) = 0;
    virtual int32_t BoxDetectDistance(int32_t distance) = 0;
    virtual void StartSecondaryCheckAutoLearn(bool flag) = 0;
    virtual bool IsAcceptSignalEnabled() = 0;
    virtual void SetAcceptSignalEnabled(bool enabled) = 0;
    virtual int32_t GetAcceptSignalDistance() = 0;
    virtual void SetAcceptSignalDistance(int32_t distance) = 0;

protected:
    ~RejectIfc() = default;
};

// What the pipe's hold timer needs of its reject stage: the shortest distance to a bank,
// 2147483647 when there is no bank.
class RejectDistanceIfc {
public:
    virtual int32_t GetMinDistance() = 0;

protected:
    ~RejectDistanceIfc() = default;
};

// The GUI stage as the GUI's views and the pipe's nodes see it.
class GuiIfc {
public:
    virtual int32_t GetQueueSize() = 0;
    virtual int32_t GetImageFill() = 0;
    // -1: the latest image. The caller gets one reference.
    virtual ImageInfo* GetImage(int32_t index) = 0;
    virtual int32_t GetLatestImageIndex() = 0;
    virtual int32_t GetImageCount() = 0;
    virtual int32_t GetRejectCount() = 0;
    virtual void ResetImageCount() = 0;
    virtual void ResetRejectCounts() = 0;
    virtual int32_t GetOperatorCount() = 0;
    virtual int32_t GetOperatorRejects(int32_t index) = 0;
    virtual int32_t GetLatestRejectIndex() = 0;
    virtual int32_t GetRejectFill() = 0;
    virtual ImageInfo* GetRejectImage(int32_t index) = 0;
    // Enters a copy of the image into the pipe.
    virtual void ReprocessImage(ImageInfo* image) = 0;
    // Enters the image itself again, marked as not counted and not to be rejected.
    virtual void EnterImage(ImageInfo* image) = 0;
    // Processes a copy of the latest image again.
    virtual void ReprocessLatest() = 0;
    virtual void SetManualMode(bool manual) = 0;
    virtual void ConfirmOldestReject() = 0;

protected:
    ~GuiIfc() = default;
};

class StatisticInfo;
class Timeline;
class Histogramm;
class Statistic;
class RejectReport;
struct BatchSettings;
struct BlendBatch;

// The statistic stage as the GUI and the reports read it.
class StatisticIfc {
public:
    virtual ~StatisticIfc() = default;
    // key < 0: the run statistic. False when there is none with that key.
    virtual bool GetStatistic(int32_t key, StatisticInfo& info) = 0;
    virtual bool GetTimeline(int32_t key, Timeline& timeline) = 0;
    virtual bool GetHistogram(int32_t key, Histogramm& histogram) = 0;
    virtual bool GetRejectReport(RejectReport& report) = 0;
    virtual void GetAllStatistics(std::vector<StatisticInfo*>& list) = 0;
    virtual void GetLastRunStatistics(std::vector<StatisticInfo*>& list) = 0;
    // Whole copies of the last run's statistics (run statistic first), with their timelines,
    // histograms and reject reports.
    virtual void GetLastRunCopies(std::vector<Statistic>& list) = 0;
    virtual void SaveLastRun() = 0;
    virtual int32_t GetImageCount() = 0;
    virtual int32_t GetLastImageCount() = 0;
    virtual int32_t GetGoodCount() = 0;
    virtual int32_t GetLastGoodCount() = 0;
    virtual int32_t GetRejectCount() = 0;
    virtual int32_t GetLastRejectCount() = 0;
    virtual void GetBatchState(BatchSettings& settings) = 0;
    virtual void GetLastBatchState(BatchSettings& settings) = 0;
    virtual void GetCurrentBatch(BlendBatch& batch) = 0;
    virtual void GetLastBatch(BlendBatch& batch) = 0;
    virtual void EndRun() = 0;
    virtual void GetDisplayedKeys(std::set<int32_t>& keys) = 0;
    virtual void SetChargeNumber(const std::wstring& text) = 0;
    virtual std::wstring GetChargeNumber() = 0;
    virtual int32_t GetBatchNumber() = 0;
};

// The customer batch stage as the customer batch panel drives it.
class BraktonIfc {
public:
    virtual bool IsPrimaryOn() = 0;
    virtual bool IsLeanCorrectionOn() = 0;
    virtual bool IsFatCorrectionOn() = 0;
    virtual bool IsIdle() = 0;
    virtual bool IsStopped() = 0;
    virtual bool IsRunning() = 0;
    virtual double GetBlendWeight() = 0;
    virtual double GetBlendLean() = 0;
    virtual plat::EventObject* GetStateEvent() = 0;
    virtual std::vector<std::wstring> GetProductNames() = 0;
    virtual bool StartBatch(const std::wstring& productName, const std::wstring& shift) = 0;
    virtual void FinishBatch() = 0;
    virtual void AbortBatch() = 0;
    virtual std::wstring GetStatusText() = 0;
    virtual std::wstring GetLastSelectedProduct() = 0;
    virtual std::wstring GetLastSelectedShift() = 0;

protected:
    ~BraktonIfc() = default;
};
