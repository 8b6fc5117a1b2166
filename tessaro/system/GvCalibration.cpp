// The core's chemical-lean calibration and validation requests: each drives the machine's
// calibration sequence step by step while every lane's chemical-lean operators learn, and
// reports the outcome to the machine, the quality log and the GUI's result set.
#include <set>
#include <string>

#include "Base/EventCodes.h"
#include "Base/Trace.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "platform/text/Text.h"
#include "tessaro/core/config/CLValidationResultSet.h"
#include "tessaro/core/config/Operator.h"
#include "tessaro/core/config/PhysicalValueDescription.h"
#include "tessaro/core/records/PhysicalValueLimits.h"
#include "tessaro/pipe/ImageProcessor.h"
#include "tessaro/pipe/Pipe.h"
#include "tessaro/pipe/TraceFeed.h"
#include "tessaro/stages/DatabaseProcessor.h"
#include "tessaro/system/Lane.h"
#include "tessaro/system/Tessaro.h"
#include "tessaro/system/UserDataThreadRequest.h"

namespace {

// Starting and accepting the learning both pass this mode, so the two calls have to stay in step.
constexpr int kChemicalLeanLearnMode = 7;
// The limits pages of the chemical-lean and fat values (their CalibrationBody).
constexpr int kPageChemicalLean = 5;
constexpr int kPageFat = 11;
constexpr double kFirstBody = 30.0;
// The reference values handed to the operators for the two bodies. A run over both teaches 30
// first and 70 second.
constexpr double kSecondBody = 70.0;

// Without a feed the event is dropped silently; the trace line written by LogPerformed remains.
void SendFeedEvent(int32_t code, const std::wstring& text) {
    TraceFeed* feed = TraceFeed::GetInstance();
    if (!feed) return;
    uint32_t uuid[4];
    DatabaseProcessor::MachineUuid().ToWords(uuid);
    feed->SendEvent(code, text, uuid, 0, 0, 0, 0, 0.0);
}

// "... performed by user 'name'." or "... performed."
void LogPerformed(const wchar_t* what, const wchar_t* user, int32_t event) {
    std::wstring text = what;
    text += user && *user ? std::wstring(L" performed by user '") + user + L"'." : L" performed.";
    TraceTextW(text.c_str());
    SendFeedEvent(event, text);
}

// Clears the busy flag on every way out of a request body.
struct BusyScope {
    // Records whether this scope set the flag, because only that scope may clear it again.
    bool owned = false;
    BusyScope() {
        bool expected = false;
        // Test and set happen in one atomic step, so of two requests arriving together just one
        // gets the flag.
        owned = CalibrationBusy().compare_exchange_strong(expected, true);
    }
    ~BusyScope() {
        // A scope that lost must leave the flag alone, or a further request could start beside the
        // one still running.
        if (owned) CalibrationBusy().store(false);
    }
};

}  // namespace

// Reduces the body choices of all chemical-lean and fat values to one mode for the machine.
// Returns false, leaving mode untouched, when no such value has a choice from 0 to 3.
bool Tessaro::GetCalibrationBodyMode(int& mode) {
    bool bodies[4] = {};
    bool found = false;
    // A set, so that a description collected from several operators is read once.
    std::set<PhysicalValueDescription*> descriptions;
    VisitOperators([&](Operator& op) { op.CollectValueDescriptions(descriptions); });
    for (PhysicalValueDescription* d : descriptions) {
        if (d->SetupPage != kPageChemicalLean && d->SetupPage != kPageFat) continue;
        PhysicalValueLimits limits;
        d->ReadLimits(limits);
        const int body = limits.Int(5, 0);
        // Also keeps the index within the four-element array.
        if (body < 0 || body > 3) continue;
        bodies[body] = true;
        found = true;
    }
    if (!found) return false;
    // The widest demand wins: 3 beats everything, and one value asking for 0 with another asking
    // for 1 gives 2, since both bodies are then needed. Only a uniform choice leaves 0 or 1.
    if (bodies[3])
        mode = 3;
    else if (bodies[2] || (bodies[0] && bodies[1]))
        mode = 2;
    else
        mode = bodies[0] ? 0 : 1;
    return true;
}

// Chooses by machine: one with a calibration shutter gets a background run, a dual-energy one a
// detector compensation request, and others just a warning. A machine in demo mode stops before
// any of this.
void Tessaro::StartGVCalibration(const wchar_t* user, std::shared_ptr<CLValidationResultSet> set) {
    Machine* machine = GetCalibrationMachine();
    if (!machine) return;
    if (machine->IsDemoMode()) {
        if (set) set->state = CLValidationResultSet::Failed;
        return;
    }
    if (machine->GetCalibShutter()) {
        if (set) set->state = CLValidationResultSet::CalibrationRunning;
        // Has to precede Submit, because the request carries only this object and the run fetches
        // the set from it.
        SetCurrentResultSet(set);
        auto* request = new (std::nothrow) UserDataThreadRequest(&Tessaro::RunGVCalibration, this);
        if (!request) {
            if (set) set->state = CLValidationResultSet::CalibrationEnded;
            TraceText("ERROR: Lane: Out of memory! Could not start GVCalibration thread.");
            RaiseEvent(EVENT_OUT_OF_MEMORY);
            return;
        }
        threadPool_.Submit(request);
        // Logged when the request is handed over, not when the calibration has finished.
        LogPerformed(L"GV Calibration", user, 25);
        return;
    }
    MachineConfig* config = machine->GetMachineConfig();
    if (config && config->IsDualEnergy()) {
        LogPerformed(L"Detector compensation", user, 26);
        machine->RequestDetectorCompensation();
        return;
    }
    TraceText("Warning: No Calibration on non GV, non YQV machine!");
}

// True means only that the run was submitted. Its outcome shows later in the set's state and in
// the machine's validation flag.
bool Tessaro::StartGVValidation(std::shared_ptr<CLValidationResultSet> set) {
    Machine* machine = GetCalibrationMachine();
    if (!machine) return false;
    if (!machine->GetCalibShutter()) {
        TraceText("Warning: No Validation on non GV machine!");
        return false;
    }
    SetCurrentResultSet(std::move(set));
    auto* request = new (std::nothrow) UserDataThreadRequest(&Tessaro::RunGVValidation, this);
    if (!request) {
        TraceText("ERROR: Tessaro: Out of memory! Could not start GVValidation thread.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
        return false;
    }
    threadPool_.Submit(request);
    return true;
}

void Tessaro::RunGVCalibration(void* core) { RunExclusive(core, &Tessaro::RunCalibrationBody); }

void Tessaro::RunGVValidation(void* core) { RunExclusive(core, &Tessaro::RunValidationBody); }

// One calibration or validation at a time; every ending forgets the current result set.
void Tessaro::RunExclusive(void* core, void (Tessaro::*body)()) {
    BusyScope busy;
    // The loser returns before touching the current result set, which may belong to the run in
    // progress.
    if (!busy.owned) return;
    Tessaro* self = static_cast<Tessaro*>(core);
    // The body's own reference keeps the set alive however long it runs.
    const std::shared_ptr<CLValidationResultSet> held = self->CurrentResultSet();
    try {
        (self->*body)();
    } catch (...) {
        // The exception passes on after the set is forgotten, and BusyScope clears the flag as the
        // stack unwinds.
        self->SetCurrentResultSet(nullptr);
        throw;
    }
    self->SetCurrentResultSet(nullptr);
}

std::shared_ptr<CLValidationResultSet> Tessaro::CurrentResultSet() {
    // The shared pointer is copied under the lock, so the caller's copy stays valid even if the
    // set is replaced right afterwards.
    plat::CriticalSectionLock guard(resultSetLock_);
    return currentResultSet_;
}

void Tessaro::SetCurrentResultSet(std::shared_ptr<CLValidationResultSet> set) {
    // Declared before the guard so that it is destroyed after it: if this was the last reference,
    // the old set is deleted outside the lock.
    std::shared_ptr<CLValidationResultSet> previous;
    plat::CriticalSectionLock guard(resultSetLock_);
    previous.swap(currentResultSet_);
    currentResultSet_ = std::move(set);
}

void Tessaro::SetCurrentSetState(int32_t state) {
    if (const std::shared_ptr<CLValidationResultSet> set = CurrentResultSet()) set->state = state;
}

// Blocks until the machine signals a step or the program closes. Closing counts as failure, so the
// run ends through its normal error paths instead of waiting forever.
bool Tessaro::WaitForCalibrationStep(Machine& machine) {
    plat::Waitable* events[] = {&machine.GetCalibrationStepEvent(), &closing_};
    if (plat::WaitForMultiple(events, 2, plat::INFINITE_WAIT) != plat::WAIT_OBJECT_0) return false;
    return machine.HasCalibrationSucceeded();
}

// Needed on every way out once learning has started, failures included, because it also lifts the
// fixed barcode.
void Tessaro::EndAutoLearn() {
    ForEachOperatorAcceptAutoLearn(kChemicalLeanLearnMode);
    SetFixedBarcode(false, "");
}

void Tessaro::RunCalibrationBody() {
    TraceText("NOTE: GVCalibration started!");
    // The learned results are collected in this local set; the set shared with the caller gets
    // only its state from this run.
    CLValidationResultSet results(CLValidationResultSet::KindCalibration,
                                  CLValidationResultSet::CalibrationRunning);
    Machine* machine = GetCalibrationMachine();
    if (!machine || !machine->GetCalibShutter()) return SetCurrentSetState(3);
    int mode = 0;
    if (!GetCalibrationBodyMode(mode)) {
        TraceText("ERROR: No ChemicalLean operator configured!");
        return SetCurrentSetState(3);
    }
    // Both flags are cleared up front, so any early return below leaves them false.
    machine->SetCalibrationOK(false);
    machine->SetValidationOK(false);
    // Modes 2 and 3 ask for two phantoms with the low one first; mode 0 asks for the low one
    // alone.
    machine->SetPhantomRepeats(mode >= 2 ? 2 : 1);
    machine->SetLowPhantomFirst(mode == 1 ? 0 : 1);
    machine->RequestCalibration();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVCalibration failed! (1)");
        return SetCurrentSetState(3);
    }
    if (!ForEachOperatorStartAutoLearn(kChemicalLeanLearnMode, &results)) {
        TraceText("ERROR: No ChemicalLean operator or ChemicalLean autolearn mode configured!");
        // The machine has already finished its first step here, so the sequence is called off
        // before leaving.
        machine->AbortCalibration();
        return SetCurrentSetState(3);
    }
    SetFixedBarcode(true, "CL-AutoLearn Image");
    machine->ContinueCalibration();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVCalibration failed! (2)");
        EndAutoLearn();
        return SetCurrentSetState(3);
    }
    // Waits for the lanes to finish their work before the reference value is assigned to what they
    // learned.
    WaitForIdleLanes();
    ForEachOperatorSetAutoLearnValue(kFirstBody);
    if (mode == 0) {
        EndAutoLearn();
        results.WriteQualityLog();
        machine->SetCalibrationOK(true);
        // The machine waits at the phantom with its inspection paused until told to go on:
        // back through Open to production, as after the second body.
        machine->ContinueCalibration();
        return SetCurrentSetState(3);
    }
    machine->ContinueCalibration();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVCalibration failed! (3)");
        EndAutoLearn();
        machine->ContinueCalibration();
        return SetCurrentSetState(3);
    }
    WaitForIdleLanes();
    // A pause that ends early when closing_ is signalled, unlike a plain sleep.
    closing_.Wait(calibrationSettleMs_);
    ForEachOperatorSetAutoLearnValue(kSecondBody);
    EndAutoLearn();
    results.WriteQualityLog();
    machine->ContinueCalibration();
    bool negative = false;
    for (int i = 0; i < results.GetCount(); ++i)
        negative = negative || results.GetResult(i).slope < 0;
    // A single negative slope withholds the OK; the quality log has been written either way.
    machine->SetCalibrationOK(!negative);
    SetCurrentSetState(negative ? 3 : 5);
}

// Follows the steps of the calibration, but lets the operators fill the caller's set directly and
// judges the learned values against those in use.
void Tessaro::RunValidationBody() {
    TraceText("NOTE: GVVAlidation started!");
    const std::shared_ptr<CLValidationResultSet> held = CurrentResultSet();
    CLValidationResultSet* set = held.get();
    if (set) {
        set->state = CLValidationResultSet::ValidationRunning;
        set->kind = CLValidationResultSet::KindValidation;
    }
    Machine* machine = GetCalibrationMachine();
    if (machine) machine->SetValidationOK(false);
    // A failed validation also withdraws the calibration OK, so both flags end up false.
    auto fail = [&] {
        SetCurrentSetState(3);
        if (machine) machine->SetCalibrationOK(false);
    };
    if (!machine || !machine->GetCalibShutter()) return fail();
    int mode = 0;
    if (!GetCalibrationBodyMode(mode)) {
        TraceText("ERROR: No ChemicalLean operator configured!");
        return fail();
    }
    machine->SetPhantomRepeats(mode >= 2 ? 2 : 1);
    machine->SetLowPhantomFirst(mode == 1 ? 0 : 1);
    machine->RequestValidation();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVValidation failed! (1)");
        return fail();
    }
    if (!ForEachOperatorStartAutoLearn(kChemicalLeanLearnMode, set)) {
        TraceText("ERROR: No ChemicalLean operator or ChemicalLean autolearn mode configured!");
        machine->AbortCalibration();
        return fail();
    }
    SetFixedBarcode(true, "CL-Validation Image");
    machine->ContinueCalibration();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVValidation failed! (2)");
        EndAutoLearn();
        return fail();
    }
    WaitForIdleLanes();
    // Must agree with the phantom order set above: mode 1 puts the high phantom first and so
    // learns 70, while the other modes begin with 30.
    ForEachOperatorSetAutoLearnValue(mode == 1 ? kSecondBody : kFirstBody);
    // With a single body the run passes once the step has succeeded; the slope and offset
    // comparison below belongs to two bodies.
    if (mode <= 1) {
        EndAutoLearn();
        SetCurrentSetState(2);
        if (set) set->WriteQualityLog();
        machine->SetValidationOK(true);
        machine->ContinueCalibration();  // off the phantom, back to production
        return;
    }
    machine->ContinueCalibration();
    if (!WaitForCalibrationStep(*machine)) {
        TraceText("ERROR: GVValidation failed! (3)");
        EndAutoLearn();
        machine->ContinueCalibration();
        return fail();
    }
    WaitForIdleLanes();
    closing_.Wait(calibrationSettleMs_);
    ForEachOperatorSetAutoLearnValue(kSecondBody);
    EndAutoLearn();
    bool ok = true;
    for (int i = 0; set && i < set->GetCount(); ++i) {
        const CLValidationResult r = set->GetResult(i);
        // One result for which recalibration is recommended is enough to turn the verdict.
        ok = ok && !IsCalibrationRecommended(r.correctionOffset, r.offsetInUse, r.slope,
                                             r.slopeInUse, r.lowTarget, r.highTarget);
    }
    // A negative verdict here clears only the validation flag; the calibration OK is left as it
    // was, in contrast to fail().
    machine->SetValidationOK(ok);
    SetCurrentSetState(2);
    if (set) set->WriteQualityLog();
    machine->ContinueCalibration();
}
