/*
 * Steers a blend by switching a primary and two correction screws until the weight and lean summed
 * from the images meet the product's targets. Batch starts, images, aborts, finishes and expired
 * delays all enter through HandleEvent, which lets Act choose the next state, switch the screws
 * and update run_. After a screw stops, a wait state covers material still on its way; without a
 * screw delay these states are skipped. lock_ guards the state, the settings and the run, and is
 * taken again in nested calls, so it has to be re-entrant. The database connector records the run
 * at its start and its finish.
 */
#include "tessaro/stages/BraktonProcessor.h"

#include <climits>
#include <cmath>
#include <cwchar>
#include <iterator>
#include <new>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"
#include "tessaro/core/records/ImageInfo.h"

namespace {

constexpr const wchar_t* kSection = L"BraktonBatchManager";

// Indexed by the State value, so the order has to follow the enum; kStateTexts depends on the same
// order and kEventNames on that of Event.
const char* const kStateNames[] = {"BRAKTON_STATE_INITIAL",
                                   "BRAKTON_STATE_PRIMARY_WAIT",
                                   "BRAKTON_STATE_PRIMARY",
                                   "BRAKTON_STATE_CORRECTION_WAIT",
                                   "BRAKTON_STATE_CORRECTION",
                                   "BRAKTON_STATE_MANUAL",
                                   "BRAKTON_STATE_PRIMARY_STOP_WAIT",
                                   "BRAKTON_STATE_CORRECTION_STOP_WAIT",
                                   "BRAKTON_STATE_STOP"};

const char* const kEventNames[] = {"StartBatchEvent", "NewImageEvent", "AbortEvent",
                                   "DelayExpiredEvent", "FinishEvent"};

const wchar_t* const kEndedText = L"Automatic batch processing ended. Waiting for remaining "
                                  L"incoming meat.";
// The wait texts name the stream that is still arriving, not the one to come: while waiting for
// the primary screw, corrective material is still being processed. AddImage books the weights by
// the same rule.
const wchar_t* const kStateTexts[] = {
        L"Waiting for batch start. Incoming product will only be inspected for contaminations.",
        L"Processing corrective stream. Corrective screw is switched off. Waiting for primary "
        L"screw to start",
        L"Processing primary stream. Primary screw is switched on.",
        L"Processing primary stream. Primary screw is switched off. Waiting for corrective screw "
        L"to start.",
        L"Processing corrective stream. Corrective screw is switched on.",
        L"Running manual product in BATCH mode. Processing primary stream. Primary screw is "
        L"switched on. Processing continues until target weight is reached. Corrective material "
        L"will not be blended.",
        kEndedText,
        kEndedText,
        L"Automatic batch processing ended. All screws are switched off. Click 'Finish' to "
        L"confirm the batch results and finally finish the batch"};

// A weight and lean pair taking one more image.
void Blend(double& weight, double& lean, double w, double l) {
    // Skips a sum of zero, which would divide by zero. The lean is computed first because it needs
    // the old weight: 100 at lean 80 plus 50 at lean 65 gives (50 * 65 + 100 * 80) / 150 = 75.
    if (weight + w > 0) {
        lean = (w * l + weight * lean) / (weight + w);
        weight += w;
    }
}

}  // namespace

BraktonProcessor::BraktonProcessor(const std::wstring& folder, const std::wstring& fileName,
                                   PipeCoreIfc* core)
    : Processor(folder, core), fileName_(fileName) {
    name_ = L"BraktonProcessor";
    iniFile_ = GetIniManager()->OpenFile(folder_ + fileName_, this);
    // Has to come before the connector is created, which takes its login and verbose flag from
    // these settings.
    ReadSettings();
    timers_ = std::make_unique<plat::CallbackTimers>([this](int id) { OnDelayTimer(id); });
    // The nothrow form yields null when memory runs out. The processor then stays alive without a
    // database, which is why the connector is tested before each use and StartBatch refuses to
    // start.
    connector_.reset(new (std::nothrow) BraktonDBConnector(server_, instance_, userName_, password_,
                                                           verbose_));
    if (!connector_) {
        TraceText("ERROR: BraktonProcessor: Out of memory! Could not create database connector.");
        RaiseEvent(EVENT_OUT_OF_MEMORY);
    }
}

// Shuts down in a fixed order: screws off, an open blend aborted and finished so that its run is
// still recorded, then the timer, the connector and the ini file released.
BraktonProcessor::~BraktonProcessor() {
    bool open = false;
    {
        plat::CriticalSectionLock hold(lock_);
        SetPrimaryOutput(false);
        SetLeanCorrectionOutput(false);
        SetFatCorrectionOutput(false);
        open = state_ != BRAKTON_STATE_INITIAL;
        // A blend already in the stop state ignores the abort, and the wait below ends at once.
        if (open) HandleEvent(AbortEvent);
    }
    // The wait runs without lock_, because OnDelayTimer needs it to deliver the expiry. Holding it
    // here would keep the state from ever reaching stop.
    if (open) {
        // At once without a screw delay, else when the running delay has expired.
        while (!IsStopped()) plat::Sleep(10);
        HandleEvent(FinishEvent);
    }
    {
        plat::CriticalSectionLock hold(lock_);
        if (delayTimer_) timers_->Kill(delayTimer_);
        delayTimer_ = 0;
    }
    // Done after lock_ is released, so a callback waiting for it can get in. It finds delayTimer_
    // at 0 and returns without touching the state.
    timers_.reset();
    connector_.reset();
    if (iniFile_) GetIniManager()->ReleaseFile(folder_ + fileName_, this);
    iniFile_ = nullptr;
}

void BraktonProcessor::ReadSettings() {
    if (!iniFile_) return;
    plat::CriticalSectionLock hold(lock_);
    verbose_ = iniFile_->ReadBool(kSection, L"Verbose", false);
    server_ = iniFile_->ReadString(L"Database", L"Database Server", L"localhost");
    instance_ = iniFile_->ReadString(L"Database", L"Database Instance", L"SQLEXPRESS");
    userName_ = iniFile_->ReadString(L"Database", L"Username", L"norvo");
    password_ = iniFile_->ReadString(L"Database", L"Password", L"");
    primarySignal_ = iniFile_->ReadInt(L"OutputSignals", L"PrimarySignal", 0);
    leanSignal_ = iniFile_->ReadInt(L"OutputSignals", L"LeanCorrectionSignal", 0);
    fatSignal_ = iniFile_->ReadInt(L"OutputSignals", L"FatCorrectionSignal", 0);
    screwDelay_ = iniFile_->ReadInt(L"ProcessingParameters", L"ScrewDelay", 0);
    maxPrimaryPerIteration_ =
            iniFile_->ReadDouble(L"ProcessingParameters", L"MaxPrimaryPerIteration", 500.0);
    lastSelectedProduct_ = iniFile_->ReadString(kSection, L"LastSelectedProduct", L"");
    lastSelectedShift_ = iniFile_->ReadString(kSection, L"LastSelectedShift", L"");
    // Combo numbers run on across blends and restarts, since every new number is written back
    // under this key.
    comboCounter_ = iniFile_->ReadInt(kSection, L"LastComboNo", 0);
    // Null during the constructor's own call, which passes verbose_ to the new connector instead.
    if (connector_) connector_->SetVerbose(verbose_);
}

// Rereads all settings, but reconfigures the connector only when the server, instance, user or
// password differs from before.
void BraktonProcessor::OnIniFileChanged(IniFile*, void*) {
    std::wstring server, instance, user, password;
    {
        plat::CriticalSectionLock hold(lock_);
        server = server_;
        instance = instance_;
        user = userName_;
        password = password_;
        ReadSettings();
        if (server == server_ && instance == instance_ && user == userName_ &&
            password == password_)
            return;
        // Copies are taken so that Reconfigure can run without lock_; images and the delay timer
        // need not wait for it.
        server = server_;
        instance = instance_;
        user = userName_;
        password = password_;
    }
    if (connector_) connector_->Reconfigure(server, instance, user, password);
}

// Written to disk at once, so the value outlasts a sudden end of the program.
void BraktonProcessor::SaveKey(const wchar_t* key, int32_t value) {
    if (!iniFile_) return;
    iniFile_->WriteInt(kSection, key, value);
    iniFile_->WriteFile();
}

void BraktonProcessor::SaveKey(const wchar_t* key, const std::wstring& value) {
    if (!iniFile_) return;
    iniFile_->WriteString(kSection, key, value, true);
    iniFile_->WriteFile();
}

// --- the panel's reads -----------------------------------------------------------------

bool BraktonProcessor::IsPrimaryOn() {
    plat::CriticalSectionLock hold(lock_);
    return primary_.on;
}
bool BraktonProcessor::IsLeanCorrectionOn() {
    plat::CriticalSectionLock hold(lock_);
    return leanCorrection_.on;
}
bool BraktonProcessor::IsFatCorrectionOn() {
    plat::CriticalSectionLock hold(lock_);
    return fatCorrection_.on;
}
bool BraktonProcessor::IsIdle() { return GetState() == BRAKTON_STATE_INITIAL; }
bool BraktonProcessor::IsStopped() { return GetState() == BRAKTON_STATE_STOP; }
// The wait states count as running. A stopped blend is neither running nor idle until FinishEvent
// takes it back to the initial state.
bool BraktonProcessor::IsRunning() {
    const int32_t state = GetState();
    return state != BRAKTON_STATE_INITIAL && state != BRAKTON_STATE_STOP;
}
double BraktonProcessor::GetBlendWeight() {
    plat::CriticalSectionLock hold(lock_);
    return run_.blendWeight;
}
double BraktonProcessor::GetBlendLean() {
    plat::CriticalSectionLock hold(lock_);
    return run_.blendLean;
}
int32_t BraktonProcessor::GetState() {
    plat::CriticalSectionLock hold(lock_);
    return state_;
}
// Returns a copy made under the lock, so its weights, leans and status belong to the same moment.
ProductRunRecord BraktonProcessor::GetRunRecord() {
    plat::CriticalSectionLock hold(lock_);
    return run_;
}
std::wstring BraktonProcessor::GetLastSelectedProduct() {
    plat::CriticalSectionLock hold(lock_);
    return lastSelectedProduct_;
}
std::wstring BraktonProcessor::GetLastSelectedShift() {
    plat::CriticalSectionLock hold(lock_);
    return lastSelectedShift_;
}

std::vector<std::wstring> BraktonProcessor::GetProductNames() {
    std::vector<std::wstring> names;
    if (!connector_) return names;
    for (const ProductRecord& p : connector_->GetProducts()) names.push_back(p.name);
    return names;
}

std::wstring BraktonProcessor::GetStatusText() {
    plat::CriticalSectionLock hold(lock_);
    // The idle text goes out without figures, as run_ still holds those of the previous blend.
    if (state_ == BRAKTON_STATE_INITIAL) return kStateTexts[state_];
    if (state_ < BRAKTON_STATE_INITIAL || state_ > BRAKTON_STATE_STOP) return {};
    wchar_t text[512];
    std::swprintf(text, std::size(text),
                  L"%ls\nBlend-#: %d, Combo-#: %ls\nBlend Weight: %.2f, Blend Lean: %.2f",
                  kStateTexts[state_], run_.blendNumber, run_.comboNumbers.c_str(),
                  run_.blendWeight, run_.blendLean);
    return text;
}

bool BraktonProcessor::StartBatch(const std::wstring& productName, const std::wstring& shift) {
    if (!connector_) return false;
    // Kept in a local for the whole call: found points into it, and StartBlend copies the record
    // before it goes.
    const std::vector<ProductRecord> products = connector_->GetProducts();
    const ProductRecord* found = nullptr;
    for (const ProductRecord& p : products) {
        if (p.name == productName) {
            found = &p;
            break;
        }
    }
    if (!found) {
        TraceText("ERROR: BraktonProcessor: Could not start batch! Unknown product name.");
        return false;
    }
    {
        plat::CriticalSectionLock hold(lock_);
        // Has to be set before the event is sent, since StartBlend takes the run's shift from
        // lastSelectedShift_.
        lastSelectedProduct_ = productName;
        SaveKey(L"LastSelectedProduct", productName);
        lastSelectedShift_ = shift;
        SaveKey(L"LastSelectedShift", shift);
    }
    HandleEvent(StartBatchEvent, found);
    // True says that the product is known. Act takes the start only in the initial state and
    // ignores it during a blend.
    return true;
}

void BraktonProcessor::DoProcess(ImageInfo* image) {
    // Rejected images, test images and reprocessed copies must not add to the blend's weight or
    // lean.
    if (!image || image->rejected.load() || image->testImage || image->reprocessedCopy) return;
    HandleEvent(NewImageEvent, nullptr, image->weight, image->chemicalLean);
}

// --- outputs and the delay -------------------------------------------------------------

void BraktonProcessor::SetOutput(Screw& screw, int32_t signal, bool on) {
    // Makes repeated calls harmless: switching off a screw that is already off reaches no output.
    if (screw.on == on) return;
    // Off goes to the output the screw went on at.
    const int32_t output = on ? signal : screw.output;
    // Any other signal, such as the default 0, drives no output, but screw.on still changes, so
    // the state machine runs the same without wiring.
    if (output >= 1 && output <= 4) {
        Machine* machine = GetMachine();
        IOBTavo* board = machine ? machine->GetIOBTavo() : nullptr;
        if (board) board->SetReservedOut(output, on);
    }
    // Remembers the output for the later switch-off. If the screw went on at 2 and the setting
    // then changes to 3, off still goes to 2.
    screw.output = on ? signal : 0;
    screw.on = on;
}

// Only one delay runs at a time; a new one replaces the old. A delay of 5 seconds is set as 5000
// milliseconds.
void BraktonProcessor::StartDelay(int32_t seconds) {
    if (delayTimer_) timers_->Kill(delayTimer_);
    delayTimer_ = 0;
    if (seconds <= 0) return;
    delayTimer_ = timers_ ? timers_->Set(uint32_t(seconds) * 1000u) : 0;
    if (delayTimer_ == 0) {
        // Waiting for a delay that never comes would hang the blend and the shut-down.
        TraceText("ERROR: BraktonProcessor: Could not start the screw delay timer! The delay "
                  "counts as expired.");
        // Only noted here, because this runs inside Act, before the wait state is stored. An
        // expiry sent now would meet the old state; HandleEvent sends it once state_ is up to
        // date.
        delayFailed_ = true;
    }
}

void BraktonProcessor::OnDelayTimer(int id) {
    // Held over both the check and the event, so the timer cannot be replaced between them.
    plat::CriticalSectionLock hold(lock_);
    if (id == 0 || id != delayTimer_) return;  // killed or replaced meanwhile
    delayTimer_ = 0;
    HandleEvent(DelayExpiredEvent);
}

// --- the state machine -----------------------------------------------------------------

bool BraktonProcessor::IsLeanInTolerance() const {
    // The lean tolerance is absolute and both bounds are excluded: target 80 with tolerance 2
    // accepts 79, but neither 78 nor 82.
    const double tl = product_.targetLean, lt = product_.leanTolerance;
    return tl - lt < run_.blendLean && run_.blendLean < tl + lt;
}

bool BraktonProcessor::IsTargetReached() const {
    // The weight tolerance is a percentage. For a target of 1000 and 2 percent the weight must
    // exceed 980, and the lean must fit too.
    const double tw = product_.targetWeight;
    return IsLeanInTolerance() && run_.blendWeight > tw - tw / 100 * product_.weightTolerance;
}

bool BraktonProcessor::IsOverWeight() const {
    // With the same figures this holds above 1020. Act asks IsTargetReached first, so a heavy
    // blend with the right lean still passes.
    const double tw = product_.targetWeight;
    return run_.blendWeight > tw + tw / 100 * product_.weightTolerance;
}

// The one way into the state machine. Act does the work and names the next state, which is stored
// only after it returns.
void BraktonProcessor::HandleEvent(Event event, const ProductRecord* product, double weight,
                                   double lean) {
    plat::CriticalSectionLock hold(lock_);
    const State current = state_;
    const State next = Act(current, event, product, weight, lean);
    // An image signals stateEvent_ even when the state stays, because the blend's weight and lean
    // may have moved.
    if (next != current || event == NewImageEvent) {
        if (verbose_ && next != current)
            TraceFormat("Blend-#: %d | Event: %s, new State: %s | Weight: %.2f, Lean: %.2f",
                        run_.blendNumber, kEventNames[event], kStateNames[next], run_.blendWeight,
                        run_.blendLean);
        state_ = next;
        stateEvent_.Set();
    }
    if (delayFailed_) {
        // Cleared before the nested call. No transition on DelayExpiredEvent starts another delay,
        // so the nesting ends after one level.
        delayFailed_ = false;
        HandleEvent(DelayExpiredEvent);
    }
}

BraktonProcessor::State BraktonProcessor::Act(State state, Event event,
                                              const ProductRecord* product, double weight,
                                              double lean) {
    if (event == NewImageEvent) {
        // Without a blend an image is not counted. In every other state it is, the stop states
        // included.
        if (state == BRAKTON_STATE_INITIAL) return state;
        // Booked first, so the checks below already see the new totals, and under the state in
        // which the image arrived.
        AddImage(state, weight, lean);
    }
    switch (state) {
    case BRAKTON_STATE_INITIAL:
        if (event == StartBatchEvent && product) {
            StartBlend(*product);
            return product_.mode == 1 ? BRAKTON_STATE_MANUAL : BRAKTON_STATE_PRIMARY;
        }
        break;
    case BRAKTON_STATE_PRIMARY_WAIT:
        // The screw delay is already running and no screw is on, so an abort only changes what the
        // expiry leads to. The correction stop wait is chosen because corrective material is still
        // arriving.
        if (event == AbortEvent) {
            run_.status = 4;
            run_.passed = 0;
            return BRAKTON_STATE_CORRECTION_STOP_WAIT;
        }
        if (event == DelayExpiredEvent) {
            // The limit for this primary stretch counts from here, leaving out what arrived during
            // the wait.
            primaryStartWeight_ = run_.blendWeight;
            SetPrimaryOutput(true);
            return BRAKTON_STATE_PRIMARY;
        }
        break;
    case BRAKTON_STATE_PRIMARY:
        if (event == NewImageEvent) {
            // A blend that reaches its target passes with status 3, one that is too heavy fails
            // with status 2, and an abort fails with status 4.
            if (IsTargetReached()) return StopPrimary(1, 3, BRAKTON_STATE_PRIMARY_STOP_WAIT);
            if (IsOverWeight()) return StopPrimary(0, 2, BRAKTON_STATE_PRIMARY_STOP_WAIT);
            // With a limit of 500 and a stretch begun at 1200, correction comes once the weight
            // exceeds 1700, but only while the lean is outside its tolerance. Otherwise the
            // primary screw runs on.
            if (run_.blendWeight - primaryStartWeight_ > maxPrimaryPerIteration_ &&
                !IsLeanInTolerance()) {
                SetPrimaryOutput(false);
                if (screwDelay_ <= 0) return StartCorrection();
                StartDelay(screwDelay_);
                return BRAKTON_STATE_CORRECTION_WAIT;
            }
        }
        if (event == AbortEvent) return StopPrimary(0, 4, BRAKTON_STATE_PRIMARY_STOP_WAIT);
        break;
    case BRAKTON_STATE_CORRECTION_WAIT:
        if (event == AbortEvent) {
            run_.status = 4;
            run_.passed = 0;
            // Here the material still arriving is primary, hence the primary stop wait.
            return BRAKTON_STATE_PRIMARY_STOP_WAIT;
        }
        if (event == DelayExpiredEvent) return StartCorrection();
        break;
    case BRAKTON_STATE_CORRECTION: {
        auto stop = [&](int32_t passed, int32_t status) {
            StopCorrection();
            run_.passed = passed;
            run_.status = status;
            return StopWait(BRAKTON_STATE_CORRECTION_STOP_WAIT);
        };
        if (event == NewImageEvent) {
            if (IsTargetReached()) return stop(1, 3);
            if (IsOverWeight()) return stop(0, 2);
            // The lean is right but the weight is still short, so the blend goes back to primary
            // material.
            if (IsLeanInTolerance()) {
                StopCorrection();
                // Serves the path without a delay; with one, the value is set again when the delay
                // expires.
                primaryStartWeight_ = run_.blendWeight;
                if (screwDelay_ > 0) {
                    StartDelay(screwDelay_);
                    return BRAKTON_STATE_PRIMARY_WAIT;
                }
                SetPrimaryOutput(true);
                return BRAKTON_STATE_PRIMARY;
            }
        }
        if (event == AbortEvent) return stop(0, 4);
        break;
    }
    case BRAKTON_STATE_MANUAL:
        // Manual mode looks at the weight alone. No tolerance applies, and no correction is ever
        // started.
        if (event == NewImageEvent && run_.blendWeight > product_.targetWeight)
            return StopPrimary(1, 3, BRAKTON_STATE_PRIMARY_STOP_WAIT);
        if (event == AbortEvent) return StopPrimary(0, 4, BRAKTON_STATE_PRIMARY_STOP_WAIT);
        break;
    case BRAKTON_STATE_PRIMARY_STOP_WAIT:
    case BRAKTON_STATE_CORRECTION_STOP_WAIT:
        // Images go on being booked in these states, but only the expired delay leads out; a
        // further abort changes nothing.
        if (event == DelayExpiredEvent) return BRAKTON_STATE_STOP;
        break;
    case BRAKTON_STATE_STOP:
        if (event == FinishEvent) {
            // Recorded only now, so images that arrived after the screws stopped are included.
            if (connector_) connector_->FinishRun(run_);
            return BRAKTON_STATE_INITIAL;
        }
        break;
    }
    // An event that the state does not handle leaves it as it is.
    return state;
}

void BraktonProcessor::StartBlend(const ProductRecord& product) {
    // A copy, so targets and tolerances stay fixed for the whole blend.
    product_ = product;
    primaryStartWeight_ = 0.0;
    comboWeightSinceLastCombo_ = 0.0;
    run_.primaryWeight = run_.primaryLean = 0.0;
    run_.fatCorrectionWeight = run_.fatCorrectionLean = 0.0;
    run_.leanCorrectionWeight = run_.leanCorrectionLean = 0.0;
    run_.blendWeight = run_.blendLean = 0.0;
    run_.productKey = product_.key;
    run_.shift = lastSelectedShift_;
    run_.passed = 0;
    run_.status = 1;

    // Without a combo weight, or past the int range, no infinity is converted.
    double last = double(comboCounter_);
    // The last combo number this blend may use. With the counter at 17, a target of 2000 and a
    // combo weight of 600, ceil(3.33) = 4 gives 21, so the blend uses 18 to 21.
    if (product_.comboWeight > 0) last += std::ceil(product_.targetWeight / product_.comboWeight);
    if (std::isnan(last)) last = comboCounter_;
    // Clamped first, because converting a double outside the int range is undefined.
    maxComboNumber_ = last >= double(INT_MAX)   ? INT_MAX
                      : last <= double(INT_MIN) ? INT_MIN
                                                : int32_t(last);
    if (comboCounter_ < INT_MAX) ++comboCounter_;
    run_.comboNumbers = std::to_wstring(comboCounter_);
    SaveKey(L"LastComboNo", comboCounter_);

    // Called once the run's fields are filled in, and before the primary screw starts.
    if (connector_) connector_->StartRun(run_);
    SetPrimaryOutput(true);
}

void BraktonProcessor::AddImage(State state, double weight, double lean) {
    Blend(run_.blendWeight, run_.blendLean, weight, lean);

    comboWeightSinceLastCombo_ += weight;
    // The surplus carries over: at a combo weight of 600, a sum of 650 starts the next number with
    // 50. An image advances the number by one at most, and past the last number the weight just
    // gathers.
    if (comboWeightSinceLastCombo_ >= product_.comboWeight && comboCounter_ < maxComboNumber_) {
        ++comboCounter_;
        run_.comboNumbers += L',';
        run_.comboNumbers += std::to_wstring(comboCounter_);
        comboWeightSinceLastCombo_ -= product_.comboWeight;
        SaveKey(L"LastComboNo", comboCounter_);
    }

    // Books by the material that is arriving, not by the screw that is on: after a switch, the
    // stream of the previous screw still runs in. correctionKind_ keeps its value through the
    // waits, so late corrective images go to the right pair.
    const bool correction = state == BRAKTON_STATE_PRIMARY_WAIT ||
                            state == BRAKTON_STATE_CORRECTION ||
                            state == BRAKTON_STATE_CORRECTION_STOP_WAIT;
    if (!correction)
        Blend(run_.primaryWeight, run_.primaryLean, weight, lean);
    else if (correctionKind_ == 0)
        Blend(run_.leanCorrectionWeight, run_.leanCorrectionLean, weight, lean);
    else
        Blend(run_.fatCorrectionWeight, run_.fatCorrectionLean, weight, lean);
}

// Ends both the primary and the manual state.
BraktonProcessor::State BraktonProcessor::StopPrimary(int32_t passed, int32_t status, State wait) {
    SetPrimaryOutput(false);
    run_.passed = passed;
    run_.status = status;
    return StopWait(wait);
}

BraktonProcessor::State BraktonProcessor::StartCorrection() {
    // A target of 80 with the blend at 76 calls for the lean screw. A blend at or above its target
    // gets the fat screw.
    if (product_.targetLean > run_.blendLean) {
        correctionKind_ = 0;
        SetLeanCorrectionOutput(true);
    } else {
        correctionKind_ = 1;
        SetFatCorrectionOutput(true);
    }
    return BRAKTON_STATE_CORRECTION;
}

void BraktonProcessor::StopCorrection() {
    // StartCorrection switches on just one of the two, so one branch is enough.
    if (leanCorrection_.on)
        SetLeanCorrectionOutput(false);
    else if (fatCorrection_.on)
        SetFatCorrectionOutput(false);
}

BraktonProcessor::State BraktonProcessor::StopWait(State wait) {
    // Without a screw delay there is nothing to wait for, and the blend stops at once whichever
    // wait state was passed.
    if (screwDelay_ <= 0) return BRAKTON_STATE_STOP;
    StartDelay(screwDelay_);
    return wait;
}
