#pragma once
// The machine state machine. Until its table of states and events is part of the program it
// does what its initial state does with the start event (it starts the input poller and the
// line acquisition) and traces every other event once as not handled yet. It keeps the
// flags the machine facade sets and reads.
#include <atomic>
#include <set>

#include "IOBMachine/machine/MachineControl.h"

class IOBStateMachine : public MachineControl {
public:
    enum State { StateInitial, StateIdle };

    IOBStateMachine() = default;
    ~IOBStateMachine() override;

    void PostEvent(int event) override;
    // Back to the initial state.
    void Reset();
    State GetState() const { return state_; }

    std::atomic<bool> ServiceButtonsLocked{false};
    std::atomic<bool> CalibrationButtonsAllowed{false};
    std::atomic<bool> CalibrationButtonsLocked{false};
    std::atomic<bool> ValidationOnly{false};
    std::atomic<bool> CalibrationValid{false};
    std::atomic<bool> NormalizationDone{false};
    std::atomic<bool> DiagnosticMode{false};
    std::atomic<int> PhantomRepeats{0};
    std::atomic<int> LowPhantomFirst{0};

    bool AreServiceButtonsAllowed() const { return ServiceButtonsAllowed; }

protected:
    void ClearStateFlags() override;
    void ClearDiagnosticMode() override { DiagnosticMode = false; }

private:
    std::atomic<State> state_{StateInitial};
    plat::CriticalSection tracedLock_;
    std::set<int> traced_;  // events already traced as not handled
};
