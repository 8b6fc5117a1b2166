/*
 * Runs the unlock period of the bin door and raises or ends its alarm. ReadSettings connects the
 * contact input, whose edges arrive in OnInputTrigger; Unlock switches the output on, loads the
 * remaining time and starts the timer. OnTimer counts that time down, locks again, lets the
 * contact settle and checks the door. RaiseAlarm and EndAlarm are called with lock_ held and share
 * alarmRaised_.
 */
#include "IOBMachine/machine/RejectBinLock.h"

#include <cerrno>
#include <exception>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {
constexpr int kBinOpenEvent = 261;
constexpr wchar_t kSection[] = L"RejectBinLock";
}  // namespace

RejectBinLock::RejectBinLock(const std::wstring& name, Machine* machine)
    : machine_(machine), name_(name) {
    ini_ = GetIniManager()->OpenFile(name_, this);
    board_ = machine_ ? machine_->GetIOBTavo() : nullptr;
    ReadSettings();
    // The door contact as it is now, not as the last poller cycle saw it.
    int read = -1;
    if (board_) board_->ReadIOB(0, read);
    // Without a board IsBinOpen answers true, so such an object starts with its alarm raised.
    // ReadSettings may have connected the input by now, so an edge can come in at the same time;
    // hence the lock.
    if (IsBinOpen()) {
        plat::CriticalSectionLock guard(lock_);
        RaiseAlarm("WARNING: RejectBinLock: Reject bin open!");
    }
}

RejectBinLock::~RejectBinLock() {
    StopTimer();
    Disconnect();
    if (ini_) GetIniManager()->ReleaseFile(name_, this);
    ini_ = nullptr;
    ClearEvent(kBinOpenEvent);
}

void RejectBinLock::OnIniFileChanged(IniFile*, void*) { ReadSettings(); }

void RejectBinLock::ReadSettings() {
    if (!ini_) return;
    // Connect overwrites connection_, so the old connection has to go first, or its id would be
    // lost and its edges would go on arriving.
    Disconnect();
    verbose_ = ini_->ReadInt(kSection, L"Verbose", 0) != 0;
    lockOutput_ = ini_->ReadInt(kSection, L"Lock Output Signal", 1);
    binOpenInput_ = ini_->ReadInt(kSection, L"Bin Open Input Signal", 4);
    // Counted in timer ticks of one second. A changed value counts from the next Unlock, which
    // copies it into remainingOpenTime_.
    maxOpenTime_ = ini_->ReadInt(kSection, L"MaxOpenTime", 30);
    conveyorStopOnError_ = ini_->ReadInt(kSection, L"ConveyorStopOnError", 1) != 0;
    Connect();
}

void RejectBinLock::Connect() {
    InputSignalIfc* signals = machine_ ? machine_->GetInputSignalIfc() : nullptr;
    if (!signals) {
        TraceText("WARNING: RejectBinLock: InputSignal interface == NULL!");
        return;
    }
    connection_ = signals->ConnectInputSignal(
            binOpenInput_, [this](_InputTrigger edge) { OnInputTrigger(static_cast<int>(edge)); });
}

void RejectBinLock::Disconnect() {
    if (connection_ == 0) return;
    InputSignalIfc* signals = machine_ ? machine_->GetInputSignalIfc() : nullptr;
    if (!signals) {
        TraceText("WARNING: RejectBinLock: InputSignal interface == NULL (disconnect)!");
        return;
    }
    signals->DisconnectInputSignal(connection_);
    connection_ = 0;
}

bool RejectBinLock::IsBinOpen() {
    // The contact is low when the door is open: input 4 reading 0 means open. A missing board or
    // an input outside 4 to 10 also counts as open, not as closed.
    if (!board_) return true;
    switch (binOpenInput_) {
    case 4: return board_->GetInputSignal4() == 0;
    case 5: return board_->GetInputSignal5() == 0;
    case 6: return board_->GetInputSignal6() == 0;
    case 7: return board_->GetInputSignal7() == 0;
    case 8: return board_->GetInputSignal8() == 0;
    case 9: return board_->GetInputSignal9() == 0;
    case 10: return board_->GetInputSignal10() == 0;
    default:
        TraceFormat("ERROR: RejectBinLock: Invalid reject bin open input signal configured (%d)!",
                    binOpenInput_);
        return true;
    }
}

bool RejectBinLock::IsLockOutputOn() { return board_ && board_->GetReservedOut(lockOutput_) != 0; }

// Under the lock.
// The event goes out once the state it reports holds.
void RejectBinLock::RaiseAlarm(const char* warning) {
    TraceText(warning);
    if (!alarmRaised_) {  // one blink and one conveyor stop per alarm
        if (machine_) {
            machine_->BeginFaultBlink();
            if (conveyorStopOnError_) machine_->SetConveyorStopSignal();
        }
        alarmRaised_ = true;
    }
    // Outside the alarmRaised_ check: a further violation raises the event again, while the blink
    // and the stop are requested once.
    if (EventSink) EventSink(kBinOpenEvent, EVENT_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
}

// Under the lock. Only an alarm of this lock is ended: the blink and the conveyor stop of
// other users stay.
void RejectBinLock::EndAlarm() {
    if (!alarmRaised_) return;
    if (machine_) {
        machine_->EndFaultBlink();
        if (conveyorStopOnError_) machine_->ClearConveyorStopSignal();
    }
    alarmRaised_ = false;
    ClearEvent(kBinOpenEvent);
}

void RejectBinLock::OnInputTrigger(int trigger) {
    if (remainingOpenTime_ > 0) return;  // unlocked: the operator may open it
    plat::CriticalSectionLock guard(lock_);
    if (trigger == 1)
        RaiseAlarm("WARNING: RejectBinLock: Reject bin open without permission!");
    else
        EndAlarm();
}

void RejectBinLock::Unlock() {
    {
        plat::CriticalSectionLock guard(lock_);
        // The door may already stand open from an alarm; with the permission given now, that alarm
        // ends.
        if (IsBinOpen()) EndAlarm();
        // A second unlock restarts the time; the output is switched on once, so the
        // timer's end releases it again.
        if (!unlocked_ && board_) board_->SetReservedOut(lockOutput_, true);
        unlocked_ = true;
        remainingOpenTime_ = maxOpenTime_;
    }
    if (!StartTimer()) {
        TraceFormat("ERROR: RejectBinLock: Could not start timer! (%d)", static_cast<int>(errno));
        // Without the timer nothing would lock the bin again.
        plat::CriticalSectionLock guard(lock_);
        remainingOpenTime_ = -1;
        if (unlocked_ && board_) board_->SetReservedOut(lockOutput_, false);
        unlocked_ = false;
    }
}

bool RejectBinLock::StartTimer() {
    // A timer that is already ticking keeps its rhythm, so after a second unlock the first tick
    // can come in less than a second.
    if (timer_.IsRunning()) return true;
    try {
        timer_.Start(1000, 1000, [this] { OnTimer(); });
        return true;
    } catch (const std::exception&) { return false; }
}

void RejectBinLock::StopTimer() { timer_.Stop(); }

void RejectBinLock::OnTimer() {
    {
        plat::CriticalSectionLock guard(lock_);
        if (!unlocked_) return;
        remainingOpenTime_ = remainingOpenTime_ - 1;
        // With 30 loaded, 29 ticks return here and the thirtieth brings 0 and locks. A setting of
        // 0 or less locks at the first tick.
        if (remainingOpenTime_ > 0) return;
        remainingOpenTime_ = -1;
        if (board_) board_->SetReservedOut(lockOutput_, false);
        unlocked_ = false;
    }
    StopTimer();  // from its own callback: does not wait
    // Slept without the lock, so that Unlock and the input callback need not wait for the contact.
    plat::Sleep(SettleMs());
    plat::CriticalSectionLock guard(lock_);
    if (IsBinOpen()) RaiseAlarm("WARNING: RejectBinLock: Reject bin open after open time expired!");
}
