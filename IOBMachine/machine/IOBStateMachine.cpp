#include "IOBMachine/machine/IOBStateMachine.h"

#include "Base/Trace.h"

IOBStateMachine::~IOBStateMachine() = default;

void IOBStateMachine::Reset() { state_ = StateInitial; }

void IOBStateMachine::ClearStateFlags() {
    NormalizationDone = false;
    CalibrationValid = false;
}

void IOBStateMachine::PostEvent(int event) {
    if (event == ME_INITIALIZE && state_ == StateInitial) {
        TraceText("Starting input polling thread...");
        RunAction([](MachineControl& c) { return static_cast<IOBStateMachine&>(c).InputPoller(); },
                  -1, -1, "InputPoller");
        TraceText("Starting acquisition thread...");
        RunAction(
                [](MachineControl& c) {
                    return static_cast<IOBStateMachine&>(c).LineAcquisitionLoop();
                },
                -1, -1, "LineAcquisition");
        state_ = StateIdle;
        return;
    }
    // The poller posts most events every cycle: each is traced once.
    plat::CriticalSectionLock guard(tracedLock_);
    if (traced_.insert(event).second)
        TraceFormat("NOTE: IOBStateMachine: event %d is not handled yet.", event);
}
