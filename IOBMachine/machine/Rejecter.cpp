/*
 * Turns reject windows into driver patterns, and the board's error flags into events.
 * SetRejectPulse splits an output range into three words with RejectWords and OutputMask and hands
 * them to the driver. CheckLineBlock reads the register and then runs CheckRejectVerify and
 * CheckSecondaryCheck, which count errors per rejecter and report them through EventSink. The
 * operator's acknowledgement comes back through the static handlers and resets the count, so that
 * the next error starts a new alarm. Verify counts are kept under verifyLock_, secondary counts
 * under secondaryLock_.
 */
#include "IOBMachine/machine/Rejecter.h"

#include <algorithm>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/text/Text.h"

namespace {

constexpr int kVerifyEventFlags = 0x52;
constexpr int kSecondaryEventFlags = 0x12;

// The acknowledge callback receives one pointer, and for verify events that is the Rejecter
// itself. The index is therefore built into the function: entry i must be the instance for
// rejecter i.
const EventCallbackFn kVerifyAckHandlers[Rejecter::kRejecters] = {
        &Rejecter::AcknowledgeRejectVerifyError<0>, &Rejecter::AcknowledgeRejectVerifyError<1>,
        &Rejecter::AcknowledgeRejectVerifyError<2>, &Rejecter::AcknowledgeRejectVerifyError<3>,
        &Rejecter::AcknowledgeRejectVerifyError<4>, &Rejecter::AcknowledgeRejectVerifyError<5>,
        &Rejecter::AcknowledgeRejectVerifyError<6>, &Rejecter::AcknowledgeRejectVerifyError<7>,
};

}  // namespace

Rejecter::Rejecter(Machine* machine, IOBTavo* board) : board_(board), machine_(machine) {
    // The events hand out pointers to these entries, so the object has to outlive an event that
    // can still be acknowledged.
    for (int i = 0; i < kRejecters; ++i)
        eventContexts_[i] = EventContext{this, i, EVENT_SECONDARY_GOOD_CHECK_ERROR_1 + i};
}

Rejecter::~Rejecter() = default;

// --- life ---------------------------------------------------------------------------

void Rejecter::Initialize() {
    ResetOutputs();
    for (int i = 0; i < kRejecters; ++i) {
        board_->DisableRejVerify(i);
        verifyEnabled_[i] = false;
    }
    board_->ClearAllRejectVerifyErrors();
}

void Rejecter::ResetOutputs() {
    // The rejecters stay disabled while the pattern array, the manual outputs and both extension
    // words are cleared, and are enabled again as the last step.
    board_->EnableRejecters(false);
    if (TavoIfc* tavo = board_->GetBoardObject()) tavo->ResetRejectArray();
    board_->SetManualRejectOutputs(0);
    board_->WriteErb1(0);
    board_->WriteErb2(0);
    for (int i = 0; i < kRejecters; ++i) board_->ClearEmptyPackageSecondaryCheckError(i);
    board_->EnableRejecters(true);
}

void Rejecter::Shutdown() {
    ResetOutputs();
    if (!EventSink) return;
    for (int i = 0; i < kRejecters; ++i)
        EventSink(EVENT_SECONDARY_GOOD_CHECK_ERROR_1 + i, EVENT_CLEAR, nullptr, nullptr, nullptr, 0,
                  nullptr);
}

// --- masks and pulses ------------------------------------------------------------------

uint32_t Rejecter::OutputMask(int a, int b) {
    // n + 1 ones, at most a whole word; then moved up to output a.
    const int64_t n = static_cast<int64_t>(b) - a;
    // Outputs 3 to 5: n is 2, three ones give 7, moved up by 2 gives 0x1C. A full word has its own
    // case because shifting a 32-bit value by 32 is undefined; the next step gives 0 from output
    // 33 on for the same reason.
    const int64_t ones = n > 0 ? std::min<int64_t>(n + 1, 32) : 1;
    uint32_t mask = ones == 32 ? 0xFFFFFFFFu : (1u << ones) - 1u;
    if (a > 1) mask = a - 1 < 32 ? mask << (a - 1) : 0u;
    return mask;
}

// Each bank takes the part of the range that falls into it, renumbered from 1. Outputs 7 to 11
// give rejecterMask 0xC0 for 7 and 8 and erb1Word 0x3 for 10 and 11, with erb2Word 0; output 9
// gets no bit. The upper end is cut at 8 and 41 so that no bank takes bits of the next one.
void Rejecter::RejectWords(int32_t first, int32_t last, uint32_t& rejecterMask, uint32_t& erb1Word,
                           uint32_t& erb2Word) {
    rejecterMask = first <= 8 ? OutputMask(first, std::min(last, 8)) : 0u;
    erb1Word = first <= 41 && last >= 10
                       ? OutputMask(std::max(first, 10) - 9, std::min(last, 41) - 9)
                       : 0u;
    erb2Word = last >= 42 ? OutputMask(std::max(first, 42) - 41, last - 41) : 0u;
}

bool Rejecter::IsFatAnalysisMachine() const {
    const MachineConfig* config = board_->GetConfig();
    return config && config->IsFatAnalysisMachine();
}

void Rejecter::SetRejectPulse(int32_t start, int32_t end, int32_t first, int32_t last) {
    uint32_t rejecterMask, erb1Word, erb2Word;
    RejectWords(first, last, rejecterMask, erb1Word, erb2Word);
    TavoIfc* tavo = board_->GetBoardObject();
    if (!tavo) return;
    // The driver gets these copies and may change them: afterwards s is the start it really used,
    // and in the late case e is the current belt position.
    int s = start, e = end;
    const uint32_t status = tavo->SetRejecterPattern(s, e, rejecterMask, erb1Word, erb2Word);
    if (status != 0) {
        // The driver took no window: nothing will switch for this object.
        TraceFormat("ERROR: Rejecter %d - %d: Reject pattern refused by the board (status %u); "
                    "the reject at %d - %d will not happen!",
                    first, last, status, start, end);
        return;
    }
    // A start of 1000 that comes back as 1010 means that the belt was already too far; the pulse
    // still happens, but late, and the event reports it.
    if (s <= start) return;
    TraceFormat("ERROR: Rejecter %d - %d: Required reject pulse start: %d  -  current belt pos: %d "
                " -  acual pulse start: %d",
                first, last, start, e, s);
    // Only the event is held back here; the trace line above is written in either case.
    if (IsFatAnalysisMachine() && disableDistanceWarning_) return;
    RaiseEvent(EVENT_REJECTER_DISTANCE_TOO_SHORT);
}

void Rejecter::SetBoxDetectPulse(int32_t start, int32_t end, int32_t first, int32_t last) {
    TavoIfc* tavo = board_->GetBoardObject();
    if (!tavo) return;
    const uint32_t mask = OutputMask(first, std::min(last, 8));
    int s = start, e = end;
    const uint32_t status = tavo->SetBoxDetectPattern(s, e, mask);
    if (status != 0) {
        TraceFormat("ERROR: Box detect %d - %d: Pattern refused by the board (status %u); the "
                    "pulse at %d - %d will not happen!",
                    first, last, status, start, end);
        return;
    }
    if (s <= start) return;
    TraceFormat("ERROR: Required box detect pulse start: %d  -  current belt pos: %d  -  acual "
                "pulse start: %d",
                start, e, s);
    RaiseEvent(EVENT_EMPTY_PACKAGE_REJECTER_DISTANCE_TOO_SHORT);
}

// --- configuration by the reject stage -------------------------------------------------

void Rejecter::SetRejecterUser(int i, int32_t kind, const std::wstring& name) {
    if (!Valid(i)) return;
    users_[i].Kind = kind;
    users_[i].Name = name;
}

void Rejecter::SetRejecterFlag(int i, bool armed) {
    if (!Valid(i)) return;
    users_[i].AutoLearnArmed = armed;
    // Arming and disarming both forget the recorded object, so a learn uses only an object set
    // after the last call.
    users_[i].ObjectRecorded = false;
}

bool Rejecter::GetRejecterFlag(int i) const { return Valid(i) && users_[i].AutoLearnArmed; }

void Rejecter::SetAutoLearnObject(int i, int32_t start, int32_t end) {
    if (!Valid(i)) return;
    users_[i].ObjectStart = start;
    users_[i].ObjectEnd = end;
    users_[i].ObjectRecorded = true;
}

bool Rejecter::SetAutoLearnCallback(int i, AutoLearnCallbackFn fn, void* user) {
    if (!Valid(i)) return false;
    users_[i].AutoLearnCallback = fn;
    users_[i].CallbackUser = user;
    return true;
}

bool Rejecter::SetSecondaryCheckConveyorStop(int i, bool on) {
    if (!Valid(i)) return false;
    users_[i].ConveyorStopOnSecondaryError = on;
    return true;
}

Rejecter::RejecterUser Rejecter::GetRejecterUser(int i) const {
    return Valid(i) ? users_[i] : RejecterUser{};
}

void Rejecter::EnableRejectVerify(int i, unsigned intervalMs, bool conveyorStop) {
    board_->InitRejVerifyIntervall(i, intervalMs);  // logs an invalid index itself
    if (!Valid(i)) return;
    // Boards before version 3 take 65535 as "no verify".
    verifyEnabled_[i] = !(board_->GetBoardVersion() < 3 && intervalMs == 65535u);
    conveyorStopOnVerifyError_[i] = conveyorStop;
}

void Rejecter::DisableRejectVerify(int i) {
    board_->DisableRejVerify(i);
    if (!Valid(i)) return;
    verifyEnabled_[i] = false;
}

void Rejecter::ClearSecondaryCheckError(int i) { board_->ClearEmptyPackageSecondaryCheckError(i); }

void Rejecter::SetPhotoEye(bool wired, int32_t mask) {
    photoEyeWired_ = wired;
    photoEyeMask_ = mask;
}

int32_t Rejecter::GetRejectVerifyErrorCount(int i) {
    if (!Valid(i)) return 0;
    plat::CriticalSectionLock guard(verifyLock_);
    return verifyErrorCount_[i];
}

int32_t Rejecter::GetSecondaryCheckErrorCount(int i) {
    if (!Valid(i)) return 0;
    plat::CriticalSectionLock guard(secondaryLock_);
    return secondaryErrorCount_[i];
}

// --- per line block ---------------------------------------------------------------------

int32_t Rejecter::CheckLineBlock(int32_t beltPosition) {
    // The register is read before the checks so that they see the errors of this block; the same
    // word supplies the photo eye bits returned below.
    const uint32_t status = board_->ReadRegisterB();
    CheckRejectVerify(beltPosition);
    CheckSecondaryCheck(beltPosition);
    return photoEyeWired_ ? static_cast<int32_t>(status) & photoEyeMask_ : 0;
}

void Rejecter::CheckRejectVerify(int32_t beltPosition) {
    if (!board_->AnyRejectVerifyError()) return;
    for (int i = 0; i < kRejecters; ++i) {
        if (!board_->IsRejectVerifyError(i) || !verifyEnabled_[i]) continue;
        plat::GetLocalTime(verifyErrorTime_);
        board_->ClearRejectVerifyError(i);
        OnRejectVerifyError(i, beltPosition);
    }
}

void Rejecter::OnRejectVerifyError(int i, int32_t beltPosition) {
    plat::CriticalSectionLock guard(verifyLock_);
    const SYSTEMTIME& t = verifyErrorTime_;
    // The latch lasts from the first error to the acknowledgement. Three errors in that span give
    // one blink, at most one stop request and the time of the first, but a count of 3.
    if (!verifyErrorLatched_[i]) {
        verifyErrorLatched_[i] = true;
        plat::Format(verifyErrorSince_[i], 16, L"%02d:%02d:%02d", int(t.wHour), int(t.wMinute),
                     int(t.wSecond));
        if (machine_) machine_->BeginFaultBlink();
        if (verifyErrorOutput_) board_->SetReservedOut1(true);
        if (conveyorStopOnVerifyError_[i] && machine_) machine_->SetConveyorStopSignal();
    }
    ++verifyErrorCount_[i];
    TraceFormat("WARNING: Reject Verify Error on Rejecter %d at %02d:%02d:%02d (BeltPos: %d)",
                i + 1, int(t.wHour), int(t.wMinute), int(t.wSecond), beltPosition);
    // Sent for each error with the new count. The handler casts its argument back to Rejecter, so
    // the object itself must be what is passed.
    if (EventSink)
        EventSink(EVENT_REJECT_VERIFICATION_ERROR_1 + i, kVerifyEventFlags, kVerifyAckHandlers[i],
                  nullptr, nullptr, 0, this, verifyErrorCount_[i],
                  static_cast<const wchar_t*>(verifyErrorSince_[i]));
}

void Rejecter::OnAcknowledgeRejectVerifyError(int i) {
    if (!Valid(i)) return;
    plat::CriticalSectionLock guard(verifyLock_);
    // Releasing the latch makes the next error take a new time and request the blink again.
    verifyErrorLatched_[i] = false;
    verifyErrorCount_[i] = 0;
    if (machine_) machine_->EndFaultBlink();
    if (verifyErrorOutput_) board_->SetReservedOut1(false);
    if (conveyorStopOnVerifyError_[i] && machine_) machine_->ClearConveyorStopSignal();
}

void Rejecter::CheckSecondaryCheck(int32_t beltPosition) {
    if (!board_->AnyEmptyPackageSecondaryCheckError()) return;
    for (int i = 0; i < kRejecters; ++i) {
        RejecterUser& user = users_[i];
        if (user.Kind != 2) continue;
        if (board_->IsEmptyPackageSecondaryCheckError(i)) {
            // While a learn is armed, the signal is the measurement and not an error. The flag is
            // dropped first, so one arming uses up one signal, and the next one is reported as an
            // error unless the rejecter has been armed again.
            if (user.AutoLearnArmed) {
                user.AutoLearnArmed = false;
                SecondaryCheckAutoLearn(i, beltPosition);
            } else {
                SYSTEMTIME now{};
                plat::GetLocalTime(now);
                wchar_t time[16];
                plat::Format(time, 16, L"%02d:%02d:%02d", int(now.wHour), int(now.wMinute),
                             int(now.wSecond));
                TraceFormat("ERROR: SecondaryCheck %d Error: %S at %S (belt position %d)", i,
                            user.Name.c_str(), static_cast<const wchar_t*>(time), beltPosition);
                OnSecondaryCheckError(i, time);
            }
        }
        board_->ClearEmptyPackageSecondaryCheckError(i);
    }
}

void Rejecter::OnSecondaryCheckError(int i, const wchar_t* time) {
    plat::CriticalSectionLock guard(secondaryLock_);
    const RejecterUser& user = users_[i];
    // A count of 0 does the work of a latch here: the first error after an acknowledgement takes
    // the time and requests the blink and the configured stop.
    if (secondaryErrorCount_[i] == 0) {
        if (machine_) machine_->BeginFaultBlink();
        if (user.ConveyorStopOnSecondaryError && machine_) machine_->SetConveyorStopSignal();
        secondaryErrorSince_[i] = time;
    }
    ++secondaryErrorCount_[i];
    // One handler serves all rejecters, so it gets the entry of eventContexts_ that holds the
    // index, not just the object.
    if (EventSink)
        EventSink(eventContexts_[i].eventNumber, kSecondaryEventFlags,
                  &Rejecter::AcknowledgeSecondaryCheckError, nullptr, nullptr, 0,
                  &eventContexts_[i], user.Name.c_str(), secondaryErrorCount_[i],
                  secondaryErrorSince_[i].c_str());
}

void Rejecter::AcknowledgeSecondaryCheckError(void* context) {
    const EventContext* c = static_cast<const EventContext*>(context);
    if (c && c->rejecter) c->rejecter->OnAcknowledgeSecondaryCheckError(c->index);
}

void Rejecter::OnAcknowledgeSecondaryCheckError(int i) {
    if (!Valid(i)) return;
    plat::CriticalSectionLock guard(secondaryLock_);
    secondaryErrorCount_[i] = 0;
    if (machine_) machine_->EndFaultBlink();
    if (users_[i].ConveyorStopOnSecondaryError && machine_) machine_->ClearConveyorStopSignal();
}

void Rejecter::SecondaryCheckAutoLearn(int i, int32_t beltPosition) {
    RejecterUser& user = users_[i];
    // Armed, but no object set since: the callback gets -1 and the learn is over, as the flag is
    // already down.
    if (!user.ObjectRecorded) {
        if (user.AutoLearnCallback) user.AutoLearnCallback(-1, user.CallbackUser);
        TraceText("WARNING: SecondaryCheckAutoLearn failed.");
        return;
    }
    uint32_t p = static_cast<uint32_t>(beltPosition);
    // Belt positions wrap at 16384 while ObjectEnd does not. For an object from 16000 to 16500 and
    // an eye signal at 300, p becomes 16684, the middle is 16250 and the distance 434. Without
    // this step the distance would come out negative.
    if (p < static_cast<uint32_t>(user.ObjectEnd)) p += 16384;
    const uint32_t middle =
            (static_cast<uint32_t>(user.ObjectStart) + static_cast<uint32_t>(user.ObjectEnd)) >> 1;
    const int32_t distance = static_cast<int32_t>(p - middle);
    TraceFormat("NOTE: SecondaryCheckAutoLearn: Object: %d - %d PhotoEye: %d => Distance: %d",
                user.ObjectStart, user.ObjectEnd, static_cast<int32_t>(p), distance);
    if (user.AutoLearnCallback) user.AutoLearnCallback(distance, user.CallbackUser);
}
