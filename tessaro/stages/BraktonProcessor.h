#pragma once
// The customer's blend line: runs the primary feed screw and the lean and fat correction
// screws on the board's reserved outputs until a blend reaches its target weight and lean,
// from the chemical lean and weight of every accepted image, and records each blend through
// the customer database connector. The operator's batch panel drives it through BraktonIfc.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sync/Sync.h"
#include "tessaro/pipe/Processor.h"
#include "tessaro/reject/BraktonDBConnector.h"

class BraktonProcessor : public BraktonIfc, public Processor {
public:
    enum State : int32_t {
        BRAKTON_STATE_INITIAL,
        BRAKTON_STATE_PRIMARY_WAIT,
        BRAKTON_STATE_PRIMARY,
        BRAKTON_STATE_CORRECTION_WAIT,
        BRAKTON_STATE_CORRECTION,
        BRAKTON_STATE_MANUAL,
        BRAKTON_STATE_PRIMARY_STOP_WAIT,
        BRAKTON_STATE_CORRECTION_STOP_WAIT,
        BRAKTON_STATE_STOP
    };
    enum Event : int32_t {
        StartBatchEvent,
        NewImageEvent,
        AbortEvent,
        DelayExpiredEvent,
        FinishEvent
    };

    BraktonProcessor(const std::wstring& folder, const std::wstring& fileName, PipeCoreIfc* core);
    ~BraktonProcessor() override;

    bool IsPrimaryOn() override;
    bool IsLeanCorrectionOn() override;
    bool IsFatCorrectionOn() override;
    bool IsIdle() override;
    bool IsStopped() override;
    bool IsRunning() override;
    double GetBlendWeight() override;
    double GetBlendLean() override;
    plat::EventObject* GetStateEvent() override { return &stateEvent_; }
    std::vector<std::wstring> GetProductNames() override;
    bool StartBatch(const std::wstring& productName, const std::wstring& shift) override;
    void FinishBatch() override { HandleEvent(FinishEvent); }
    void AbortBatch() override { HandleEvent(AbortEvent); }
    std::wstring GetStatusText() override;
    std::wstring GetLastSelectedProduct() override;
    std::wstring GetLastSelectedShift() override;

    void OnIniFileChanged(IniFile* file, void* writer) override;
    void DoProcess(ImageInfo* image) override;
    void Reset() override { HandleEvent(AbortEvent); }

    int32_t GetState();
    ProductRunRecord GetRunRecord();

private:
    // A screw's output as last written, and the reserved output it went on at: a signal
    // setting changed while it runs must not leave that output on.
    struct Screw {
        bool on = false;
        int32_t output = 0;
    };

    void ReadSettings();
    void SaveKey(const wchar_t* key, int32_t value);
    void SaveKey(const wchar_t* key, const std::wstring& value);
    void SetOutput(Screw& screw, int32_t signal, bool on);
    void SetPrimaryOutput(bool on) { SetOutput(primary_, primarySignal_, on); }
    void SetLeanCorrectionOutput(bool on) { SetOutput(leanCorrection_, leanSignal_, on); }
    void SetFatCorrectionOutput(bool on) { SetOutput(fatCorrection_, fatSignal_, on); }

    void HandleEvent(Event event, const ProductRecord* product = nullptr, double weight = 0.0,
                     double lean = 0.0);
    State Act(State state, Event event, const ProductRecord* product, double weight, double lean);
    void StartBlend(const ProductRecord& product);
    void AddImage(State state, double weight, double lean);
    State StopPrimary(int32_t passed, int32_t status, State wait);
    State StartCorrection();
    void StopCorrection();
    void StartDelay(int32_t seconds);
    State StopWait(State wait);
    void OnDelayTimer(int id);
    bool IsLeanInTolerance() const;
    bool IsTargetReached() const;
    bool IsOverWeight() const;

    plat::CriticalSection lock_;
    std::wstring fileName_;
    plat::EventObject stateEvent_{false, false};

    bool verbose_ = false;
    std::wstring server_ = L"localhost";
    std::wstring instance_ = L"SQLEXPRESS";
    std::wstring userName_ = L"norvo";
    std::wstring password_;
    int32_t primarySignal_ = 0, leanSignal_ = 0, fatSignal_ = 0;
    int32_t screwDelay_ = 0;
    double maxPrimaryPerIteration_ = 500.0;
    std::wstring lastSelectedProduct_;
    std::wstring lastSelectedShift_;
    int32_t comboCounter_ = 0;

    State state_ = BRAKTON_STATE_INITIAL;
    ProductRecord product_;
    ProductRunRecord run_;
    double primaryStartWeight_ = 0.0;
    double comboWeightSinceLastCombo_ = 0.0;
    int32_t maxComboNumber_ = 0;
    int32_t correctionKind_ = 0;
    Screw primary_, leanCorrection_, fatCorrection_;
    int delayTimer_ = 0;
    // A delay that could not start counts as expired once the new state is stored.
    bool delayFailed_ = false;

    std::unique_ptr<plat::CallbackTimers> timers_;
    std::unique_ptr<BraktonDBConnector> connector_;
};
