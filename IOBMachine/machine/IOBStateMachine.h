#pragma once
// The table-driven machine state machine: idle and production, warm-up, the wait for
// X-rays, the three normalizations, detector compensation, the material calibration and the
// phantom steps, the quality test, diagnostics and the machine errors. Every part of the
// program changes the machine's mode only by posting its events.
//
// Dispatch: whichever thread finds the machine idle runs the event and every event that
// others post meanwhile, one at a time in posting order; the dispatch lock guards only the
// queue and the busy flag and is never held while an action runs, so an action may post.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>

#include "IOBMachine/machine/MachineControl.h"
#include "platform/sync/Sync.h"

class IOBStateMachine : public MachineControl {
public:
    enum State : int {
        Producing = 0,
        CalibrationImaging = 1,
        AcquisitionStopped = 2,
        AcrylMeasuring = 3,
        ShutterToAcryl = 4,
        QualityTestEnding = 5,
        QualityTestPhantom = 6,
        QualityTestMoving = 7,
        FeMeasuring = 8,
        ShutterToFe = 9,
        AutoGain = 10,
        Idle = 11,
        Initial = 12,
        Diagnostics = 13,
        NoXRaysError = 14,
        NormalizationFailed = 15,
        Normalization = 16,
        LouverPlateError = 17,
        RadShutterOpening = 18,
        RadShutterNormalization = 19,
        ShutterToAlu = 20,
        ShutterOpening = 21,
        ShutterNormalization = 22,
        WaitBeforeCompensation = 23,
        WaitBeforeNormalization = 24,
        ErrorsCleared = 25,
        CompensationLearning = 26,
        CompensationAborting = 27,
        CalibrationStepWait = 28,
        Error = 29,
        ShutterToOpen = 30,
        ShutterToPhantomHigh = 31,
        ShutterToPhantomLow = 32,
        WaitForXRays = 33,
        WarmUp = 34,
        Spare = 35,
    };
    static constexpr int kStates = 36;
    static constexpr int kEvents = 70;
    static constexpr int kNoChange = -2;

    using Action = void (*)(IOBStateMachine&);
    using Transition = int (*)(IOBStateMachine&);
    // Writes kNoChange to do nothing; else taken with a next state (and optionally a
    // follow-up that acts and returns the next state), or not taken with a follow-up that
    // only acts.
    using Guard = void (*)(IOBStateMachine&, Transition& followUp, int& next, bool& taken);

    struct StateActions {
        Action entry;
        Action exit;
        const char* entryName;
        const char* exitName;
    };
    enum CellKind : uint8_t { Empty = 0, DoAction = 1, Go = 2, Guarded = 3 };
    struct Cell {
        CellKind kind;
        Transition function;  // Go: returns the next state; none: the next state is `next`
        Guard guard;
        const char* name;
        int next = kNoChange;
    };
    // One cell of the transition table; a row in kAnyOperatingState stands in every state but
    // Initial, Error and Spare, and a later row of a state takes the place of such a row.
    static constexpr int kAnyOperatingState = -1;
    struct TransitionRow {
        int state;
        int event;
        Cell cell;
    };

    IOBStateMachine();
    ~IOBStateMachine() override;

    void PostEvent(int event) override;
    // Clears the busy flag and returns to Initial (which has no entry action).
    void Reset();
    int GetState() const { return state_.load(std::memory_order_relaxed); }

    static const StateActions& StateTableEntry(int state);
    static const Cell& TransitionCell(int state, int event);
    static std::span<const TransitionRow> TransitionRows();

    // Called when the machine control stops: a running warm-up timer is killed.
    void KillWarmupTimer();
    // The warm-up message's buttons and the timer's end (the event sink calls the first two
    // with the state machine as context).
    static void OnWarmupConfirmed(void* machine);
    static void OnWarmupCancelled(void* machine);
    // The warm-up timer's tick (timer thread).
    void WarmupTick();

    // Flags the actions and the facade share; single bytes and ints.
    std::atomic<bool> DiagnosticMode{false};
    std::atomic<bool> BeltStopped{false};
    std::atomic<bool> NormalizationDone{false};
    std::atomic<bool> NormalizationInvalid{false};
    std::atomic<bool> BeltStoppedInError{false};
    std::atomic<bool> CalibrationButtonsAllowed{false};
    std::atomic<bool> CalibrationButtonsLocked{false};
    std::atomic<bool> ServiceButtonsLocked{false};
    std::atomic<int> QualityTestTicks{0};
    std::atomic<bool> CalibrationRunning{false};
    // The run output as the state machine last switched it.
    std::atomic<bool> Running{false};
    std::atomic<bool> ValidationOnly{false};
    std::atomic<bool> CompensationInCalibration{false};
    std::atomic<bool> CalibrationValid{false};
    std::atomic<int> PhantomRepeats{0};
    std::atomic<int> LowPhantomFirst{0};
    std::atomic<bool> OffsetRequested{false};
    std::atomic<bool> FullScaleRequested{false};
    std::atomic<bool> CalcDone{false};
    std::atomic<int> TickCountdown{0};
    std::atomic<bool> NoXRaysReported{false};
    std::atomic<int> WarmupRemainingMs{0};
    std::atomic<bool> SavedCompensationActive{false};

    bool AreServiceButtonsAllowed() const { return ServiceButtonsAllowed; }
    void SetServiceButtonsAllowed(bool on) { ServiceButtonsAllowed = on; }

protected:
    void ClearStateFlags() override;
    void ClearDiagnosticMode() override { DiagnosticMode = false; }
    void StopTimers() override { KillWarmupTimer(); }
    // Each step of a dispatch by name ("exit:", "do:", "entry:"); for tests that follow
    // the table.
    virtual void OnDispatchStep(const char* /*kind*/, const char* /*name*/) {}
    // The warm-up timer; false when it could not be started. Tests put their own in place.
    virtual bool StartWarmupTimer();
    virtual void StopWarmupTimer();
    void SetStateDirectly(int state) { state_ = state; }

private:
    void Dispatch(int event);

    std::atomic<int> state_{Initial};
    plat::CriticalSection dispatchLock_;
    std::deque<int> queue_;
    bool busy_ = false;

    // Warm-up: the tick and the handlers take this lock (the tick calls the finish handler
    // while it holds it, so it is recursive).
    plat::CriticalSection warmupLock_;
    plat::Timer warmupTimer_;
    std::atomic<bool> warmupTimerRunning_{false};
    friend struct StateActionsImpl;
};
