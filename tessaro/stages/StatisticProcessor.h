#pragma once
// The statistic stage of a pipe: counts images, good products and rejects, keeps the run's
// reject statistic and one statistic per physical value of the product's graph, stamps every
// image with its batch and the value statistics, and hands images and finished runs to the
// database processor. The GUI reads it through StatisticIfc under statisticsLock.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"
#include "tessaro/core/statistics/Statistic.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/reject/BlendBatch.h"

class BatchQueueManager;
class DatabaseProcessor;
class Machine;
class Pipe;
class PhysicalValueDescription;
class ResultInfo;

// A batch definition as the batch dialog fills it and the stage hands it out.
struct BatchSettings {
    int32_t batchMode = 1;
    double batchSize = -1.0;
    double progress = 0.0;
    double partitionSize = 0.0;
    double partitionAmount = 0.0;
    int32_t batchValueKey = -4;
    int32_t partitionOutput = 0;
    int32_t dwell1 = 0, delay1 = 0;
    int32_t dwell2 = 0, delay2 = 0;
    int32_t diverterInput = 0;
    int32_t signalOnManualReset = 0;
    int32_t batchOutput = 0;
    int32_t batchDwell = 0, batchDelay = 0;
    int32_t partitionOnBatchEnd = 0;
};
static_assert(sizeof(BatchSettings) == 88, "the batch dialog's record");

class StatisticProcessor : public StatisticIfc, public Processor {
public:
    // Year, month, day of the week and day agree; the time of day is not compared.
    static bool IsSameDay(const SYSTEMTIME& a, const SYSTEMTIME& b);
    StatisticProcessor(const std::wstring& folder, const std::wstring& settingsFileName,
                       const std::wstring& machineFilePath, PipeCoreIfc* core, Pipe* pipe);
    ~StatisticProcessor() override;

    bool GetStatistic(int32_t key, StatisticInfo& info) override;
    bool GetTimeline(int32_t key, Timeline& timeline) override;
    bool GetHistogram(int32_t key, Histogramm& histogram) override;
    bool GetRejectReport(RejectReport& report) override;
    void GetAllStatistics(std::vector<StatisticInfo*>& list) override;
    void GetLastRunStatistics(std::vector<StatisticInfo*>& list) override;
    void GetLastRunCopies(std::vector<Statistic>& list) override;
    void SaveLastRun() override;
    int32_t GetImageCount() override { return imageCount_; }
    int32_t GetLastImageCount() override { return lastImageCount_; }
    int32_t GetGoodCount() override { return goodCount_; }
    int32_t GetLastGoodCount() override { return lastGoodCount_; }
    int32_t GetRejectCount() override { return rejectCount_; }
    int32_t GetLastRejectCount() override { return lastRejectCount_; }
    void GetBatchState(BatchSettings& settings) override;
    void GetLastBatchState(BatchSettings& settings) override;
    void GetCurrentBatch(BlendBatch& batch) override;
    void GetLastBatch(BlendBatch& batch) override;
    void EndRun() override;
    void GetDisplayedKeys(std::set<int32_t>& keys) override;
    void SetChargeNumber(const std::wstring& text) override;
    std::wstring GetChargeNumber() override;
    int32_t GetBatchNumber() override { return batchNumber_; }
    bool GetLastRunStatistic(int32_t key, StatisticInfo& info);

    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void Reset() override { EndRun(); }

private:
    // The graph's value descriptions by key, one per key, in key order; a vector that is
    // reused per image, so that looking the graph over allocates nothing.
    using Descriptions = std::vector<std::pair<int32_t, PhysicalValueDescription*>>;
    void CollectDescriptions(Descriptions& out) const;
    static PhysicalValueDescription* FindDescription(const Descriptions& all, int32_t key);
    void ReadIds();
    void ReadBatchNumber();
    void ReadBatchSettings();
    void ReadDatabaseConnection();
    void NewBatch();
    // Batch control: progress by value, the step by batch mode, the pulses.
    void AddBatchValue(const ResultInfo& result, bool rejected, const Statistic* existing);
    void StepBatch(ImageInfo* image, const SYSTEMTIME& now);
    void StepLocalBatch(ImageInfo* image, const SYSTEMTIME& now);
    void StepQueueBatch(const SYSTEMTIME& now);
    void EndBatch(const SYSTEMTIME& now);
    void FireBatchSignals(bool partitionOnly);
    void RequestReset();
    static Machine* BatchMachine();
    const Statistic* Find(int32_t key) const;

    Pipe* pipe_;
    std::wstring productPath_;
    std::wstring machinePath_;
    IniFile* productFile_ = nullptr;
    IniFile* machineFile_ = nullptr;
    bool databaseConnection_ = false;
    int32_t imageCount_ = 0, goodCount_ = 0, rejectCount_ = 0;
    int32_t lastImageCount_ = 0, lastGoodCount_ = 0, lastRejectCount_ = 0;
    Statistic runStatistic_;
    std::map<int32_t, std::unique_ptr<Statistic>> valueStatistics_;
    std::vector<Statistic> lastRun_;
    plat::CriticalSection statisticsLock_;
    int32_t laneId_ = -1, setupId_ = -1, productId_ = -1;
    DatabaseProcessor* database_ = nullptr;
    std::wstring chargeNumber_;
    BatchSettings batch_;
    int32_t batchNumber_ = 1;
    SYSTEMTIME batchStart_{};
    BlendBatch currentBatch_;
    BlendBatch lastBatch_;
    Descriptions descriptions_;   // reused per image
    Statistic::Reasons reasons_;  // reused per image
};
