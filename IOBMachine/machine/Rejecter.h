#pragma once
// Reject decisions become timed board outputs here: the reject stages hand a belt-position
// window and a range of reject outputs, the board's driver switches them when the belt
// gets there. Per line block the acquisition thread lets the rejecter read the board's
// verification register: missed rejects (reject verify), secondary-check signals and the
// auto-learn of the secondary-check distance are reported from here.
//
// Outputs are numbered from 1: 1..8 the board's own rejecters, 10..41 extended reject
// board 1, 42..73 extended reject board 2 (9 belongs to none). Rejecters are indexed 0..7.
#include <cstdint>
#include <string>

#include "platform/sync/Sync.h"
#include "platform/time/Time.h"

class Machine;
class IOBTavo;

class Rejecter {
public:
    static constexpr int kRejecters = 8;

    // Called with the learned distance, or -1 when the learn failed.
    using AutoLearnCallbackFn = void (*)(int32_t distance, void* user);

    struct RejecterUser {
        int32_t Kind = 0;  // 0 none, 1 empty-package bank, 2 secondary check
        std::wstring Name = L"unknown";
        int32_t ObjectStart = 0;
        int32_t ObjectEnd = 0;  // unwrapped: never below ObjectStart
        bool ObjectRecorded = false;
        bool AutoLearnArmed = false;
        bool ConveyorStopOnSecondaryError = false;
        AutoLearnCallbackFn AutoLearnCallback = nullptr;
        void* CallbackUser = nullptr;
    };

    // What the secondary-check event carries to its acknowledge handler.
    struct EventContext {
        Rejecter* rejecter;
        int32_t index;
        int32_t eventNumber;
    };

    Rejecter(Machine* machine, IOBTavo* board);
    virtual ~Rejecter();
    Rejecter(const Rejecter&) = delete;
    Rejecter& operator=(const Rejecter&) = delete;

    // Outputs reset, verify off for every rejecter and all verify errors cleared.
    void Initialize();
    void ResetOutputs();
    // Outputs reset and the secondary-check events cleared.
    virtual void Shutdown();

    // One pulse on outputs firstOutput..lastOutput from belt position start to end (an end
    // above 16383 runs across the wrap).
    void SetRejectPulse(int32_t start, int32_t end, int32_t firstOutput, int32_t lastOutput);
    // One pulse on box-detect outputs firstOutput..lastOutput (at most 8).
    void SetBoxDetectPulse(int32_t start, int32_t end, int32_t firstOutput, int32_t lastOutput);

    // Configuration by the reject stage; indices outside 0..7 are ignored (false).
    void SetRejecterUser(int i, int32_t kind, const std::wstring& name);
    void SetRejecterFlag(int i, bool armed);
    bool GetRejecterFlag(int i) const;
    void SetAutoLearnObject(int i, int32_t start, int32_t end);
    bool SetAutoLearnCallback(int i, AutoLearnCallbackFn fn, void* user);
    bool SetSecondaryCheckConveyorStop(int i, bool on);
    void EnableRejectVerify(int i, unsigned intervalMs, bool conveyorStop);
    void DisableRejectVerify(int i);
    void ClearSecondaryCheckError(int i);
    // A copy of user i (Kind 0, "unknown" for another index).
    RejecterUser GetRejecterUser(int i) const;

    // Reads the verification register once and handles what it reports; returns the
    // block's input bits (the acquisition photo eyes) for the line callback.
    int32_t CheckLineBlock(int32_t beltPosition);

    // Set by the machine at initialisation.
    void SetPhotoEye(bool wired, int32_t mask);
    void SetVerifyErrorOutput(bool on) { verifyErrorOutput_ = on; }
    // Set by the reject stage from its reject-system settings.
    void SetDisableRejectDistanceTooShortWarning(bool on) { disableDistanceWarning_ = on; }
    bool GetDisableRejectDistanceTooShortWarning() const { return disableDistanceWarning_; }

    bool IsRejectVerifyEnabled(int i) const { return Valid(i) && verifyEnabled_[i]; }
    int32_t GetRejectVerifyErrorCount(int i);
    int32_t GetSecondaryCheckErrorCount(int i);

    // Bits a-1..b-1 set (only a-1 when b <= a); a from 1 to 32.
    static uint32_t OutputMask(int a, int b);
    // The three output words of SetRejectPulse.
    static void RejectWords(int32_t firstOutput, int32_t lastOutput, uint32_t& rejecterMask,
                            uint32_t& erb1Word, uint32_t& erb2Word);

    // Acknowledge handlers, run when the operator confirms the event's message: one per
    // rejecter with the Rejecter as argument, and one with the event context.
    template <int I>
    static void AcknowledgeRejectVerifyError(void* rejecter) {
        static_cast<Rejecter*>(rejecter)->OnAcknowledgeRejectVerifyError(I);
    }
    static void AcknowledgeSecondaryCheckError(void* context);

private:
    static bool Valid(int i) { return i >= 0 && i < kRejecters; }
    void CheckRejectVerify(int32_t beltPosition);
    void OnRejectVerifyError(int i, int32_t beltPosition);
    void OnAcknowledgeRejectVerifyError(int i);
    void CheckSecondaryCheck(int32_t beltPosition);
    void OnSecondaryCheckError(int i, const wchar_t* time);
    void OnAcknowledgeSecondaryCheckError(int i);
    void SecondaryCheckAutoLearn(int i, int32_t beltPosition);
    bool IsFatAnalysisMachine() const;

    IOBTavo* board_;
    Machine* machine_;
    SYSTEMTIME verifyErrorTime_{};
    bool photoEyeWired_ = false;
    int32_t photoEyeMask_ = 0;
    bool verifyEnabled_[kRejecters] = {};
    bool conveyorStopOnVerifyError_[kRejecters] = {};
    bool verifyErrorOutput_ = false;
    bool verifyErrorLatched_[kRejecters] = {};
    wchar_t verifyErrorSince_[kRejecters][16] = {};
    int32_t verifyErrorCount_[kRejecters] = {};
    plat::CriticalSection verifyLock_;
    plat::CriticalSection secondaryLock_;
    int32_t secondaryErrorCount_[kRejecters] = {};
    std::wstring secondaryErrorSince_[kRejecters];
    RejecterUser users_[kRejecters];
    EventContext eventContexts_[kRejecters];
    bool disableDistanceWarning_ = false;
};
