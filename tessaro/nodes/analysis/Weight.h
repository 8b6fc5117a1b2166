#pragma once
// Weighs the objects of an image (the formula comes from the concrete node), publishes the
// weights and checks them over the sequence of images: moving average, the EU average
// weight rules and the five-zone auto mean check.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/core/records/ResultInfo.h"
#include "tessaro/nodes/analysis/ObjectAnalyser.h"
#include "platform/sync/Sync.h"
#include "util/Statistics.h"

class Weight : public ObjectAnalyser {
public:
    enum Page { EUPage = 0, FiveZonePage = 3, MovingAveragePage = 10 };

    Weight(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    ~Weight() override;

    void ReadSettings() override;
    void Reset() override;
    void Process(bool learning) override;
    void AddResultInfos(ImageInfo* image, TessaroResourceServer* pools) override;

    virtual double CalculateWeight(double value, uint32_t size) = 0;

    // The description filed under a weight type 0 to 5, none when the file has none.
    PhysicalValueDescription* GetWeightDescription(int type) const { return weights_[type]; }
    double GetMovingAverage() const { return movingAverage_; }
    int32_t GetTU1Threshold() const { return tu1Threshold_; }
    int32_t GetAcceptedCount() const { return euStats_ ? euStats_->Count(0) : 0; }
    bool IsPulseRunning() const { return pulse_; }

    // Drives a feedback port: 1 to 4 the board's reserved outputs, 5 to 26 the extension
    // board's outputs 0 to 21; any other port nothing.
    static void SetFeedbackOutput(int port, bool on);
    void StartFillerFeedback();
    void StopFillerFeedback();

protected:
    // The sum of the objects that the node uses (good or bad ones).
    const ObjectInfoSum& UsedSum() const { return useGoodObjects_ ? good_ : bad_; }
    // Learning: no object is bad for its weight until the limits come back.
    void BackupWeightLimits();
    void RestoreWeightLimits();
    // Writes the node's settings and saves its file after a learning run.
    void SaveAfterLearning();
    // Starts the one-shot timer that ends a pulse; false when it cannot run.
    virtual bool StartPulseTimer(uint32_t ms);

    double weightOffset_ = 0.0;
    int32_t containerWeightType_ = 1;
    // Guards the learning state and calibration: the operator thread drives auto-learn.
    std::mutex learnLock_;

private:
    void CheckMovingAverage(double w);
    void CheckEU(double w);
    void FiveZoneStep(bool learning, bool rejectedBefore);
    void FillerFeedback(double w);
    void EndPulse();
    void AddWeightResult(PhysicalValueDescription* d, double value, bool setLimits,
                         TessaroResourceServer* pools, const char* label);

    PhysicalValueDescription* weights_[6] = {};
    bool hasEU_ = false, hasMovingAverage_ = false, hasFiveZone_ = false;
    PhysicalValueLimits euLimits_, movingLimits_, fiveZoneLimits_;

    std::unique_ptr<Statistics<double>> euStats_;
    int32_t tu1Threshold_ = 40;
    int32_t tu1Step_ = 40;

    std::vector<double> ring_;
    uint32_t ringFill_ = 0, ringPos_ = 0;
    double movingAverage_ = -1.0;
    ResultInfo* movingResult_ = nullptr;

    Statistics<double> fiveZoneStats_{1, 0.0, 0.0};
    std::vector<std::pair<double, double>> limitBackup_;
    bool fillerFeedbackEnabled_ = false;
    int32_t numAverageSamples_ = 20, numNeutralSamples_ = 0;
    int32_t posPort_ = 1, negPort_ = 2, pulseFactor_ = 10;
    bool ignoreRejectLimits_ = false;
    Statistics<double> fillerStats_{1, 0.0, 0.0};
    int32_t neutralCountdown_ = 0;
    // Shared with the filler thread: a pulse runs, its output is on, on this port.
    std::atomic<bool> pulse_{false}, output_{false};
    std::atomic<int> pulsePort_{0};
    plat::EventObject timerEvent_{false, false};
    plat::EventObject stopEvent_{true, false};
    plat::Timer pulseTimer_;
    std::unique_ptr<plat::Thread> fillerThread_;
};

// Weight as a straight line through the grey-value sum, learned from two known weights.
class WeightLin : public Weight {
public:
    WeightLin(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    void ReadSettings() override;
    double CalculateWeight(double value, uint32_t size) override;
    double GetObjectWeight(const DecoratedObjectInfo& object) override;
    double GetSumWeight(const ObjectInfoSum& sum) override;
    void LoopBackUsedObjects() override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;
    void OnAutoLearnValue(double value) override;

    double GetWeightM() const { return m_; }
    double GetWeightN() const { return n_; }

private:
    double m_ = 0.0, n_ = 0.0, background_ = 0.0;
    double savedM_ = 0.0, savedN_ = 0.0, savedOffset_ = 0.0;
    double accumulator_ = 0.0, gv1_ = 0.0, gv2_ = 0.0, weight1_ = 0.0, weight2_ = 0.0;
    uint32_t count_ = 0;
    int32_t pass_ = 0;
};

// Weight from the logarithmic absorption, learned as the mean over any number of passes.
class WeightLn : public Weight {
public:
    WeightLn(const std::wstring& iniPath, ImageProcessor* owner, PipeCoreIfc* core);
    static TessaroNode* Create(const std::wstring& iniPath, ImageProcessor* owner,
                               PipeCoreIfc* core, const NodePorts& ports);

    void ReadSettings() override;
    double CalculateWeight(double value, uint32_t size) override;
    double GetObjectWeight(const DecoratedObjectInfo& object) override;
    double GetSumWeight(const ObjectInfoSum& sum) override;
    void LoopBackUsedObjects() override;
    void OnStartAutoLearn(int32_t mode, void* context) override;
    void OnAcceptAutoLearn(int32_t mode) override;
    void OnCancelAutoLearn(int32_t mode) override;
    void OnAutoLearnValue(double value) override;

    double GetMyRho() const { return myRho_; }

private:
    double myRho_ = 0.0;
    double savedMyRho_ = 0.0, savedOffset_ = 0.0;
    double accumulator_ = 0.0;
    uint32_t count_ = 0;
    int32_t pass_ = 0;
    int32_t objectsPerImage_ = -1;
};
