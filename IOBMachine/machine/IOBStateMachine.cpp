/*
 * Holds the machine's transition table and the engine that runs it. PostEvent takes events from
 * several threads, lets one caller dispatch and queues what arrives meanwhile, so actions never
 * overlap. For a state change, Dispatch runs the exit action of the old state, then the transition
 * function, then the entry action of the new state. The actions work on shared flags and
 * countdowns of the state machine, and start measurements whose results come back as further
 * events. The table must be built before the first event, and the warm-up timer must be stopped
 * before the object goes away.
 */
#include "IOBMachine/machine/IOBStateMachine.h"

#include <array>
#include <span>
#include <string>

#include "Base/Trace.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/devices/InkjetPrinter.h"

using SM = IOBStateMachine;

// The actions of the table, with the state machine's private parts at hand.
struct StateActionsImpl {
    // --- building blocks ----------------------------------------------------------------
    static void Raise(int code) {
        // The sink is optional. Without one the event is dropped, and the state machine carries on
        // the same way, because no transition depends on what the sink does.
        if (EventSink) EventSink(code, EVENT_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
    }
    static void Clear(int code) {
        // Clearing uses the same code as raising, so an event raised on entering a state can be
        // taken back on leaving it without a handle being kept.
        if (EventSink) EventSink(code, EVENT_CLEAR, nullptr, nullptr, nullptr, 0, nullptr);
    }
    static void XRays(SM& m, bool on) {
        // Switching the generator does not tell the state machine that the beam has changed.
        // States that depend on the beam wait for ME_XRAYS_ON or ME_XRAYS_OFF after this call.
        if (Generator* g = m.GetGenerator()) g->SetXRays(on);
    }
    static void ProductionOutput(SM& m, bool on) {
        // The flag is set before the board is looked up, so it also follows production when there
        // is no board to switch.
        m.Running = on;
        if (IOBTavo* b = m.GetIOBTavo()) b->SetProductionOutput(on);
    }
    static void NormalizeOutput(SM& m, bool on) {
        if (IOBTavo* b = m.GetIOBTavo()) b->SetNormalizeOutput(on);
    }
    static void MoveShutter(SM& m, int position) {
        // This starts a move and does not count as arrival. The states that go on from here wait
        // for the ME_CALIB_SHUTTER event of the requested position. Without a shutter the call
        // does nothing, so callers need no check of their own.
        if (CalibShutter* s = m.GetCalibShutter()) s->GotoPosition(position);
    }
    // Callers bring the calibration flags to their final values before they pulse, because a
    // thread woken here may read them at once. A pulse after which the flags still changed could
    // show it the result of the previous step.
    static void PulseStepEvent(SM& m) {
        // Wakes a dialog that waits at this moment; nobody else.
        m.GetCalibrationStepEvent().Set();
        m.GetCalibrationStepEvent().Reset();
    }
    // Ends a calibration as not successful. The flags are cleared first and the pulse comes last,
    // so a waiting thread wakes to CalibrationValid already false instead of waiting for a step
    // that will not come.
    static void ResetCalibration(SM& m) {
        m.CalibrationValid = false;
        m.CalibrationRunning = false;
        m.ValidationOnly = false;
        PulseStepEvent(m);
    }
    // For states that a plain normalization or compensation shares with a calibration. When no
    // calibration runs, the result of the last one stays valid and no waiting thread is woken.
    static void ResetCalibrationIfRunning(SM& m) {
        if (m.CalibrationRunning) ResetCalibration(m);
    }
    // Asks a running measurement to end early; it does not wait for that. The entry actions of the
    // measuring sequences call ClearStopRequest first, since a request left over from an aborted
    // run would otherwise still stand when the next measurement starts.
    static void RequestStop(SM& m) {
        if (LineAcquisition* la = m.GetLineAcquisition()) la->RequestStop();
    }
    static void ClearStopRequest(SM& m) {
        if (LineAcquisition* la = m.GetLineAcquisition()) la->ClearStopRequest();
    }
    static bool HasShutter(SM& m) { return m.GetCalibShutter() != nullptr; }
    static bool HasRadShutter(SM& m) { return m.GetRadShutter() != nullptr; }
    static int RemainingWarmup(SM& m) {
        IOBTavo* b = m.GetIOBTavo();
        // Without a board the remaining time is 0, which the transitions read as no warm-up
        // needed.
        return b ? b->GetRemainingWarmupTime() : 0;
    }
    static int Confirmation(SM& m) {
        MachineConfig* c = m.GetMachineConfig();
        // The transitions test this value for 2, which sends the machine straight to WaitForXRays
        // past warm-up and normalization. The 0 used without a configuration keeps the normal
        // path.
        return c ? c->GetNormalizationConfirmation() : 0;
    }
    static void LogGeneratorStatus(SM& m) {
        MachineConfig* c = m.GetMachineConfig();
        const int type = c ? c->GetGeneratorType() : 0;
        // Generator types outside 5 to 15 are not asked for a status. That includes the 0 that
        // stands in when there is no configuration.
        if (type >= 5 && type <= 15) {
            if (Generator* g = m.GetGenerator()) g->ReportStatus();
        }
    }
    // Used by the sequences that can be entered from production as well as from a standstill. When
    // the board reports no running acquisition, both the pause and the production output are left
    // alone.
    static void PauseIfRunning(SM& m) {
        IOBTavo* b = m.GetIOBTavo();
        if (b && b->IsAcquisitionRunning()) {
            m.PauseAcquisition();
            ProductionOutput(m, false);
        }
    }

    using Op = bool (LineAcquisition::*)();
    // Starts a measurement as a separate action and returns at once. The result decides which of
    // the two events follows, so the state that is entered next needs a row for both. The lambda
    // holds the member pointer by value, as the local variable is gone once this function returns.
    static void Measure(SM& m, const char* name, Op op, int success, int failure) {
        m.RunAction(
                [op](MachineControl& c) {
                    LineAcquisition* la = c.GetLineAcquisition();
                    // Without a line acquisition the result is false, so the sequence takes its
                    // failure path instead of waiting for a result.
                    return la && (la->*op)();
                },
                success, failure, name);
    }
    static void RunOffset(SM& m) {
        Measure(m, "GetOffsetValues", &LineAcquisition::GetOffsetValues, ME_OFFSET_DONE,
                ME_OFFSET_FAILED);
        // The flag is set after the start. This order works because the call comes from inside an
        // action: an event posted in the meantime is queued by PostEvent, so the flag stands
        // before ME_OFFSET_DONE is handled.
        m.OffsetRequested = true;
    }
    static void RunFullScale(SM& m) {
        Measure(m, "GetFullScaleValues", &LineAcquisition::GetFullScaleValues, ME_FULL_SCALE_DONE,
                ME_FULL_SCALE_FAILED);
        // Tells the later rows that this half is under way or finished. In Normalization it stops
        // a further ME_XRAYS_ON from starting the measurement twice, and lets ME_OFFSET_DONE go on
        // to the calculation.
        m.FullScaleRequested = true;
    }
    // Needs both the offset and the full-scale values. The rows call it from the done event of
    // whichever measurement came second.
    static void RunCalc(SM& m) {
        Measure(m, "CalcNormalizationParameter", &LineAcquisition::CalcNormalizationParameter,
                ME_CALC_NORMALIZATION_DONE, ME_CALC_NORMALIZATION_FAILED);
    }
    static void RunLearn(SM& m) {
        Measure(m, "DetectorCompensationLearn", &LineAcquisition::DetectorCompensationLearn,
                ME_COMPENSATION_LEARN_DONE, ME_COMPENSATION_LEARN_FAILED);
    }

    static void LogWarmupNote(SM& m) {
        TraceFormat("NOTE: ValidationOK: %d  CalibrationOK: %d  WarmupAborted: %d",
                    m.ValidationOK ? 1 : 0, m.CalibrationOK ? 1 : 0, m.WarmupAborted ? 1 : 0);
    }

    // --- production and idle --------------------------------------------------------------
    static void EnterProducing(SM& m) {
        // Acquisition is started before the production output is switched on, so the output does
        // not announce production while no lines are being taken.
        m.StartAcquisition();
        NormalizeOutput(m, false);
        m.NormalizationActive = false;
        m.CalibrationButtonsAllowed = true;
        m.ServiceButtonsAllowed = true;
        // The two locked flags are the answer to the allowed flags. They have to be back at false
        // here, because WaitOver takes true as a fresh confirmation; a value left from the last
        // sequence would let the next one start without waiting for the dialog.
        m.CalibrationButtonsLocked = false;
        m.ServiceButtonsLocked = false;
        ProductionOutput(m, true);
        m.MachineStatus = 1;
        m.ResetRunStatistics();
        m.CalibrationRunning = false;
        m.ValidationOnly = false;
        // The dwell time of the quality test counts from here. Each shutter move ends in Producing
        // again, so every position gets its full period.
        m.QualityTestTicks = 0;
    }
    // Brings the machine to rest from whatever state it was in, so it repeats steps that may
    // already have been done. It must not rely on the previous state having stopped the
    // acquisition, the X-rays or the conveyor.
    static void EnterIdle(SM& m) {
        m.PauseAcquisition();
        XRays(m, false);
        if (IOBTavo* b = m.GetIOBTavo()) b->ConveyorStop();
        NormalizeOutput(m, false);
        m.ServiceButtonsAllowed = true;
        m.ServiceButtonsLocked = false;
        m.CalibrationButtonsAllowed = false;
        m.CalibrationButtonsLocked = false;
        m.NormalizationActive = false;
        m.ErrorCode = 0;
        ProductionOutput(m, false);
        // Rejects and prints still pending belong to products of the stopped run. Left in place
        // they could act on the first products after the next start.
        if (Rejecter* r = m.GetRejecter()) r->ResetOutputs();
        if (InkjetPrinter* p = m.GetInkjetPrinter()) p->ClearQueue();
        if (HasShutter(m)) {
            MoveShutter(m, CalibShutter::Blocked);
            // A dialog that waits for a calibration step would otherwise keep waiting after the
            // belt has stopped.
            PulseStepEvent(m);
        }
        m.LogSetupStatistics();
        m.MachineStatus = 0;
    }
    static void EnterAcquisitionStopped(SM& m) {
        XRays(m, false);
        // The arguments work in pairs: 0 on entering a fault state is matched by 1 on leaving it,
        // and 2 is matched by 3. An entry without its matching exit would leave the counters
        // unbalanced for the next fault.
        m.ChangeFaultCounters(0);
        Raise(EVENT_ACQUISITION_STOPPED_UNEXPECTEDLY);
        m.ErrorCode = 16;
        m.MachineStatus = 3;
    }
    static void LeaveAcquisitionStopped(SM& m) {
        Clear(EVENT_ACQUISITION_STOPPED_UNEXPECTEDLY);
        m.ChangeFaultCounters(1);
        // The exit action runs before the transition function. When a hardware error interrupts
        // this state, the code is set to 0 here and then set to the new cause by ReportError, so
        // the new code survives.
        m.ErrorCode = 0;
    }

    // --- diagnostics and gain changes ---------------------------------------------------
    static void EnterDiagnostics(SM& m) {
        // This flag changes how many other states react: a stopped belt no longer leads to Idle,
        // finished or failed normalizations return to Diagnostics, and the waits before a sequence
        // skip their countdown.
        m.DiagnosticMode = true;
        NormalizeOutput(m, false);
        m.NormalizationActive = false;
        m.ServiceButtonsLocked = false;
        m.ServiceButtonsAllowed = false;
        m.CalibrationButtonsLocked = false;
        m.CalibrationButtonsAllowed = false;
        // Lines are wanted in diagnostics, but they are not production. That is why acquisition is
        // started while the production output is switched off just below.
        m.StartAcquisition();
        ProductionOutput(m, false);
        m.MachineStatus = 5;
        m.ResetRunStatistics();
    }
    // Runs as part of the transition out of Diagnostics with the belt moving, not as an exit
    // action. Diagnostics is also left for a normalization or a gain change, and in those cases
    // DiagnosticMode has to stay set so that the sequence returns there.
    static void LeaveDiagnosticsForProduction(SM& m) {
        m.DiagnosticMode = false;
        m.PauseAcquisition();
        m.LogSetupStatistics();
        m.MachineStatus = 4;
    }
    static void EnterAutoGain(SM& m) {
        // Values measured at the old gain no longer fit, so the existing normalization is marked
        // invalid. When diagnostics ends with the belt running, this leads to
        // WaitBeforeNormalization even though NormalizationDone is still true, unless the
        // confirmation setting is 2.
        m.NormalizationInvalid = true;
        m.PauseAcquisition();
    }
    static void LeaveAutoGain(SM& m) { m.StartAcquisition(); }

    // --- errors -----------------------------------------------------------------------------
    static std::wstring ShutterList(SM& m) {
        std::wstring list;
        IOBTavo* b = m.GetIOBTavo();
        if (!b) return list;
        static constexpr struct {
            int bit;
            const wchar_t* name;
        } kShutters[] = {{2, L"1A"}, {5, L"1B"}, {8, L"2A"}, {11, L"2B"}};
        for (const auto& s : kShutters) {
            // The register is read again before each bit is tested, so the status word is fresh
            // for every shutter. As an example, a status of 0x24 has bits 2 and 5 set and gives
            // the list "1A, 1B".
            b->ReadShutterAPortReg0();
            if (!(b->GetShutterStatus0() & (1u << s.bit))) continue;
            if (!list.empty()) list += L", ";
            list += s.name;
        }
        return list;
    }
    // Has its own sink call because this event carries an extra text argument, the list of
    // shutters concerned. The list is read again at each call, so a repeated event shows the
    // present status.
    static void RaiseRadShutterEvent(SM& m) {
        const std::wstring list = ShutterList(m);
        if (EventSink)
            EventSink(EVENT_RADIATION_SHUTTER_PROBLEM, EVENT_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr, list.c_str());
    }
    static void ReportError(SM& m, const char* message, int event, int code) {
        TraceText(message);
        // Causes without an event of their own pass 0, and then just the trace and the error code
        // tell them apart. The event number and the error code are separate numberings: Interlock2
        // raises event 1000 but stores code 4.
        if (event > 0 && EventSink)
            EventSink(event, EVENT_RAISE, nullptr, nullptr, nullptr, 0, nullptr);
        // Set in the transition function, which lies between the exit of the old state and
        // EnterError. Exit actions of other fault states reset the code to 0, so setting it any
        // earlier would lose it; for the same reason EnterError leaves the code alone.
        m.ErrorCode = code;
    }
    static int ReportRadShutterError(SM& m) {
        TraceText("ERROR: RadShutter error");
        RaiseRadShutterEvent(m);
        m.ErrorCode = 13;
        return SM::Error;
    }
    static void EnterError(SM& m) {
        // Starts at false, so it records belt events seen since the error began.
        // ME_MACHINE_HEALTHY later uses it to choose between Idle and ErrorsCleared.
        m.BeltStoppedInError = false;
        m.PauseAcquisition();
        XRays(m, false);
        // In an error the machine stops the conveyor itself. The stop then comes back as
        // ME_BELT_STOPPED, which the Error state records without leaving.
        if (IOBTavo* b = m.GetIOBTavo()) b->ConveyorStop();
        m.ChangeFaultCounters(0);
        NormalizeOutput(m, false);
        ProductionOutput(m, false);
        m.NormalizationActive = false;
        ResetCalibrationIfRunning(m);
        m.MachineStatus = 3;
    }
    // Does not clear the events of the single causes. Each of those is cleared by its own row in
    // the Error state when the cause goes away.
    static void LeaveError(SM& m) {
        m.ChangeFaultCounters(1);
        m.ErrorCode = 0;
        TraceText("NOTE: Interlock/AirCon/EStop error cleared.");
    }
    static void ErrorBeltStopped(SM& m) {
        IOBTavo* b = m.GetIOBTavo();
        // Stopping the belt also serves as the acknowledgement of a lamp current error. The reset
        // is sent just when the input still shows one.
        if (b && b->GetLampCurrentErrorInput()) b->ResetLampCurrentError(1);
        m.BeltStoppedInError = true;
    }
    // Diagnostics can be requested while an error is pending, but the state must stay Error until
    // the machine is healthy. So only the flags change here, and ME_MACHINE_HEALTHY then leads to
    // Diagnostics instead of Idle or ErrorsCleared.
    static void EnterDiagnosticModeInError(SM& m) {
        m.DiagnosticMode = true;
        m.ServiceButtonsAllowed = false;
        m.ServiceButtonsLocked = true;
        m.CalibrationButtonsAllowed = true;
        m.CalibrationButtonsLocked = true;
    }
    static void LeaveDiagnosticModeInError(SM& m) {
        m.DiagnosticMode = false;
        m.ServiceButtonsAllowed = true;
        m.ServiceButtonsLocked = false;
        m.CalibrationButtonsAllowed = false;
        m.CalibrationButtonsLocked = false;
    }
    // Reached when the faults are gone but the belt was not seen to stop. Apart from new faults,
    // the one way out is ME_BELT_STOPPED to Idle, so production cannot resume by itself; the belt
    // has to be stopped and started again.
    static void EnterErrorsCleared(SM& m) {
        Raise(EVENT_HARDWARE_ERRORS_CLEARED);
        m.ChangeFaultCounters(2);
        m.MachineStatus = 2;
    }
    static void LeaveErrorsCleared(SM& m) {
        m.ChangeFaultCounters(3);
        Clear(EVENT_HARDWARE_ERRORS_CLEARED);
    }
    // Sets no error code and does not pause acquisition here, since WaitForXRays, the state it is
    // reached from, has not started it.
    static void EnterNoXRaysError(SM& m) {
        XRays(m, false);
        m.ChangeFaultCounters(0);
        Raise(EVENT_NO_XRAYS_DURING_WAIT);
        m.MachineStatus = 3;
    }
    static void LeaveNoXRaysError(SM& m) {
        Clear(EVENT_NO_XRAYS_DURING_WAIT);
        m.ChangeFaultCounters(1);
        m.ErrorCode = 0;
    }
    static void EnterNormalizationFailed(SM& m) {
        XRays(m, false);
        NormalizeOutput(m, false);
        m.NormalizationActive = false;
        m.ChangeFaultCounters(0);
        Raise(EVENT_NORMALIZATION_FAILED);
        m.ErrorCode = 1;
        m.MachineStatus = 3;
    }
    static void LeaveNormalizationFailed(SM& m) {
        Clear(EVENT_NORMALIZATION_FAILED);
        m.ChangeFaultCounters(1);
        m.ErrorCode = 0;
    }
    static void ReportLouverPlates(SM& m) {
        // A code of -2 stands for a plate that was not read. With no board all four keep this
        // value, and the two-plate message is used.
        int codes[4] = {-2, -2, -2, -2};
        if (IOBTavo* b = m.GetIOBTavo())
            b->ReadLouverPlateCode(codes[0], codes[1], codes[2], codes[3]);
        // Plate codes are counted from 0 inside the program and shown from 1, so an expected code
        // of 3 appears as 4. A plate that was not read appears as -1.
        const int expected = m.ExpectedPlateCode + 1;
        // Both inner codes must be unread for the two-plate message. One inner code that was read
        // is enough for the four-plate message.
        if (codes[2] == -2 && codes[3] == -2) {
            TraceFormat("ERROR: Wrong Louver Plate Code! Left Plate: %d; Right Plate: %d; "
                        "Expected: %d!",
                        codes[0] + 1, codes[1] + 1, expected);
            if (EventSink)
                EventSink(EVENT_WRONG_LOUVER_PLATES, EVENT_RAISE, nullptr, nullptr, nullptr, 0,
                          nullptr, codes[0] + 1, codes[1] + 1, expected);
            return;
        }
        // The values are given from left to right across the machine, which is not their index
        // order: 0, 2, 3, 1. The event below must keep the same order as this trace.
        TraceFormat("ERROR: Wrong Louver Plate Code! Outer Left Plate: %d; Inner Left Plate: %d; "
                    "Inner Right Plate: %d; Outer Right Plate: %d; Expected: %d!",
                    codes[0] + 1, codes[2] + 1, codes[3] + 1, codes[1] + 1, expected);
        if (EventSink)
            EventSink(EVENT_WRONG_LOUVER_PLATES_FOUR, EVENT_RAISE, nullptr, nullptr, nullptr, 0,
                      nullptr, codes[0] + 1, codes[2] + 1, codes[3] + 1, codes[1] + 1, expected);
    }
    static void EnterLouverPlateError(SM& m) {
        m.PauseAcquisition();
        XRays(m, false);
        m.ChangeFaultCounters(0);
        NormalizeOutput(m, false);
        m.NormalizationActive = false;
        m.ErrorCode = 2;
        ProductionOutput(m, false);
        ResetCalibrationIfRunning(m);
        ReportLouverPlates(m);
    }
    static void LeaveLouverPlateError(SM& m) {
        m.ChangeFaultCounters(1);
        // Which of the two events was raised depended on the plates read at that time, and a
        // repeated report may have used the other one. Both are therefore cleared.
        Clear(EVENT_WRONG_LOUVER_PLATES);
        Clear(EVENT_WRONG_LOUVER_PLATES_FOUR);
        m.ErrorCode = 0;
    }

    // --- warm-up and the wait for X-rays --------------------------------------------------
    static void EnterWarmUp(SM& m) {
        m.WarmupActive = true;
        XRays(m, true);
        m.TickCountdown = 20;
        m.NoXRaysReported = false;
        // The board gives seconds and the countdown runs in milliseconds, so 125 remaining seconds
        // become 125000.
        m.WarmupRemainingMs = RemainingWarmup(m) * 1000;
        {
            // The timer is started and its flag set under one lock. A tick that came in between
            // would wait for the lock and then find the flag already set, instead of returning as
            // if the warm-up were over.
            plat::CriticalSectionLock guard(m.warmupLock_);
            m.warmupTimerRunning_ = m.StartWarmupTimer();
        }
        // The first tick is made by hand so the countdown appears at once and not after the first
        // timer period. If no time remains, the tick posts ME_WARMUP_DONE, which is queued until
        // this entry action has finished.
        m.WarmupTick();
    }
    static void LeaveWarmUp(SM& m) {
        // The timer goes first. A tick running after the events below were cleared would raise the
        // countdown again.
        m.KillWarmupTimer();
        m.WarmupActive = false;
        Clear(EVENT_MACHINE_WARM_UP_COUNTDOWN);
        Clear(EVENT_NO_XRAYS_DETECTED);
        // Matches the call with 2 in ReportNoXRays. Without that report there is nothing to take
        // back.
        if (m.NoXRaysReported) m.ChangeFaultCounters(3);
    }
    static void EnterWaitForXRays(SM& m) {
        XRays(m, true);
        // Here the countdown is also a settling time. ME_XRAYS_ON is ignored until it has reached
        // 0, so the machine leaves this state after 20 ticks at the earliest even if the beam is
        // on from the start.
        m.TickCountdown = 20;
        m.NoXRaysReported = false;
        MoveShutter(m, CalibShutter::Open);
    }
    static void LeaveWaitForXRays(SM& m) {
        Clear(EVENT_NO_XRAYS_DETECTED);
        if (m.NoXRaysReported) m.ChangeFaultCounters(3);
    }
    static void RetryXRays(SM& m) {
        Raise(EVENT_NO_XRAYS_DETECTED);
        TraceText("WARNING: WaitForXRays state: No X-ray detected - switching X-rays on again.");
        XRays(m, true);
    }
    static int FailNoXRays(SM& m) {
        // The countdown of 0 is what made the wait fail. Moving it to -1 keeps the same condition
        // from being met a second time.
        m.TickCountdown = -1;
        Raise(EVENT_NO_XRAYS_DETECTED);
        TraceText("ERROR: WaitForXRays state: No X-ray detected");
        LogGeneratorStatus(m);
        return SM::NoXRaysError;
    }
    static void ReportNoXRays(SM& m) {
        // Set to -1 so that the report is made once: the WarmUp row fires at exactly 0, and the
        // tick row of Normalization ignores negative values.
        m.TickCountdown = -1;
        Raise(EVENT_NO_XRAYS_DETECTED);
        TraceText("ERROR: No X-ray detected");
        LogGeneratorStatus(m);
        m.ChangeFaultCounters(2);
        // Remembers that the fault counters were changed, so the exit action of the waiting state
        // can undo exactly this call.
        m.NoXRaysReported = true;
    }

    // --- waits before a sequence ------------------------------------------------------------
    static void EnterWaitBefore(SM& m, bool normalization) {
        NormalizeOutput(m, true);
        m.NormalizationActive = true;
        MachineConfig* c = m.GetMachineConfig();
        const int seconds = c ? c->GetNormalizationDelaySec() : 0;
        // The countdown is kept in ticks, four for each configured second. A delay of 2 seconds
        // gives 8: eight ticks bring it to 0, and the ninth may start the sequence. A delay of 0
        // lets the first tick start it.
        m.TickCountdown = seconds * 4;
        if (seconds * 4 > 0) {
            if (normalization)
                TraceFormat("Waiting for normalization %d sec...", seconds);
            else
                TraceFormat("Waiting for detector compensation %d sec...", seconds);
        }
        // Opening the shutter already during the wait uses the waiting time for the move.
        // Compensation has no need of the open position and moves to its own material later.
        if (normalization) MoveShutter(m, CalibShutter::Open);
        // Withdraws the permission for the buttons. The dialog answers by setting the locked
        // flags, and WaitOver holds the sequence back until both are set.
        m.CalibrationButtonsAllowed = false;
        m.ServiceButtonsAllowed = false;
    }
    static void EnterWaitBeforeNormalization(SM& m) { EnterWaitBefore(m, true); }
    static void EnterWaitBeforeCompensation(SM& m) { EnterWaitBefore(m, false); }
    // Both waits: the sequence may start once the count-down is over (or in diagnostics)
    // and the dialog has locked its controls.
    static bool WaitOver(SM& m) {
        // Diagnostics skips the waiting time but not the locking of the buttons. In the normal
        // case both conditions are needed, so a dialog that has not confirmed holds the sequence
        // however long the countdown has been over.
        return (m.TickCountdown <= 0 || m.DiagnosticMode) && m.CalibrationButtonsLocked &&
               m.ServiceButtonsLocked;
    }
    // May run below 0 while WaitOver still waits for the buttons. That does no harm there, since
    // the test is for 0 or less.
    static void CountDown(SM& m) { m.TickCountdown = m.TickCountdown - 1; }

    // --- normalizations ---------------------------------------------------------------------
    static void EnterNormalization(SM& m) {
        // Comes before any measurement is started, so that a stop request from an earlier aborted
        // run does not end this one.
        ClearStopRequest(m);
        NormalizeOutput(m, true);
        m.NormalizationActive = true;
        PauseIfRunning(m);
        // With all flags clear, the first X-ray event decides the order. If the beam is on, full
        // scale is measured first and the beam is then switched off for the offset; if it is off,
        // the offset comes first and the beam is switched on afterwards. Either way the
        // calculation starts once both are done.
        m.OffsetRequested = false;
        m.FullScaleRequested = false;
        m.CalcDone = false;
        m.NoXRaysReported = false;
        // A negative value switches the tick row off. The countdown is armed with 20 when the beam
        // is switched on after the offset, and it runs until ME_XRAYS_ON arrives or it reaches 0.
        m.TickCountdown = -1;
        TraceText("Normalization start...");
    }
    static void LeaveNormalization(SM& m) {
        TraceText("...Normalization end.");
        Clear(EVENT_NO_XRAYS_DETECTED);
        if (m.NoXRaysReported) m.ChangeFaultCounters(3);
        // Sent on each way out of the state, whether the normalization succeeded, failed or was
        // broken off.
        m.SendLineNotice(MachineControl::kNoticeNormalizationLeft);
    }
    // Clears the invalid mark as well, as the new values were measured at the present gain. Both
    // flags together decide whether a later belt start may skip the normalization.
    static void NormalizationSucceeded(SM& m) {
        m.NormalizationDone = true;
        m.NormalizationInvalid = false;
        TraceText("Normalization ok.");
    }
    // Production is not entered directly. WaitForXRays first makes sure that the beam is on,
    // because the offset may have been measured with it off.
    static int AfterNormalization(SM& m) {
        return m.DiagnosticMode ? SM::Diagnostics : SM::WaitForXRays;
    }
    static void EnterRadShutterNormalization(SM& m) {
        ClearStopRequest(m);
        NormalizeOutput(m, true);
        m.NormalizationActive = true;
        PauseIfRunning(m);
        TraceText("RadShutterNormalization start...");
        XRays(m, true);
        // Mode 0 is passed to open, 1 to close and 2 when the sequence is given up or finished.
        // The full-scale measurement waits for ME_RAD_SHUTTERS_OPEN.
        ForceRadShutters(m, 0);
        m.OffsetRequested = false;
        m.FullScaleRequested = false;
    }
    static void ForceRadShutters(SM& m, int mode) {
        if (IOBTavo* b = m.GetIOBTavo()) {
            b->ForceShutter(0, mode);
            b->ForceShutter(1, mode);
        }
    }
    static void CloseRadShutters(SM& m) {
        ForceRadShutters(m, 1);
        // In test mode the dark signal comes from switching the beam off, not from the shutters
        // alone. The row for ME_OFFSET_DONE switches it on again under the same condition, so the
        // two tests have to stay alike.
        if (m.IsRadShutterTestMode()) {
            XRays(m, false);
            m.Clock().Sleep(1000);
        }
    }
    static void LeaveRadShutterNormalization(SM& m) {
        // This exit belongs to RadShutterNormalization and not to RadShutterOpening. The belt-stop
        // and diagnostics rows of the opening state therefore pass mode 2 themselves.
        ForceRadShutters(m, 2);
        TraceText("...RadShutterNormalization end.");
        m.SendLineNotice(MachineControl::kNoticeNormalizationLeft);
    }
    static void EnterShutterNormalization(SM& m) {
        ClearStopRequest(m);
        NormalizeOutput(m, true);
        m.NormalizationActive = true;
        PauseIfRunning(m);
        XRays(m, true);
        MoveShutter(m, CalibShutter::Open);
        m.OffsetRequested = false;
        m.FullScaleRequested = false;
    }
    static void BlockShutterForOffset(SM& m) {
        MoveShutter(m, CalibShutter::Blocked);
        // For these shutters the beam is also switched off for the offset. The ME_OFFSET_DONE row
        // of ShutterNormalization repeats this condition to switch it on again; if one is changed
        // without the other, the beam stays off after the offset.
        if (m.IsStepperCalibShutter() || m.IsCalibShutterTestMode()) {
            XRays(m, false);
            // The sleep holds up the whole state machine, as it runs inside a dispatch. Events
            // posted meanwhile wait in the queue and are handled in order afterwards.
            m.Clock().Sleep(1000);
        }
    }
    static void LeaveShutterNormalization(SM& m) {
        m.SendLineNotice(MachineControl::kNoticeNormalizationLeft);
    }

    // --- detector compensation -------------------------------------------------------------
    static void SaveAndClearCompensation(SM& m) {
        m.SetMaterialTableMeasuring(false);  // inverse argument: measuring on
        // The old setting must be read before it is switched off. Learning has to see
        // uncompensated values, and RestoreCompensation later puts back whatever the user had,
        // which may also be off.
        m.SavedCompensationActive = m.IsCompensationActive();
        m.SetCompensationActive(false);
        PauseIfRunning(m);
        TraceText("DetectorCompensation start...");
        XRays(m, true);
    }
    static void EnterCompensation(SM& m) {
        ClearStopRequest(m);
        NormalizeOutput(m, true);
        m.NormalizationActive = true;
        SaveAndClearCompensation(m);
        MoveShutter(m, CalibShutter::Alu);
    }
    // Without a shutter there is no move to wait for, so ShutterToAlu is skipped and its
    // preparation is done here. The result is the same state, CompensationLearning, whose exit
    // action restores the setting.
    static int StartCompensationWithoutShutter(SM& m) {
        ClearStopRequest(m);
        SaveAndClearCompensation(m);
        RunLearn(m);
        return SM::CompensationLearning;
    }
    // Undoes SaveAndClearCompensation. It is the exit action of CompensationLearning; a belt stop
    // in ShutterToAlu comes before that state and calls it directly.
    static void RestoreCompensation(SM& m) {
        m.SetCompensationActive(m.SavedCompensationActive);
        m.SetMaterialTableMeasuring(true);  // inverse argument: measuring off
    }
    // Chooses where to go when the shutter is open again or learning has ended without one.
    // Diagnostics wins over a quality test, and a quality test must pass through its phantom
    // position before it produces.
    static int AfterLearning(SM& m) {
        if (m.DiagnosticMode) return SM::Diagnostics;
        return m.IsQualityTestOn() ? SM::QualityTestPhantom : SM::Producing;
    }

    // --- calibration ------------------------------------------------------------------------
    static void StartCalibration(SM& m) {
        // Assumed valid from the start; a failure or an abort takes it back through
        // ResetCalibration. The flag is therefore a result only once CalibrationRunning is false.
        m.CalibrationValid = true;
        m.CalibrationRunning = true;
        MachineConfig* c = m.GetMachineConfig();
        // Read once at the start, so a change of the configuration in the middle of a calibration
        // does not alter its sequence.
        m.CompensationInCalibration = c && c->IsDetectorCompensationEnabled();
    }
    static void CompleteCalibration(SM& m) {
        // The flags are final before the pulse, so a dialog woken by it sees a finished and valid
        // calibration. The next ME_CALIBRATION_CONTINUE finds CalibrationRunning false and opens
        // the shutter instead of imaging again.
        m.CalibrationValid = true;
        m.CalibrationRunning = false;
        m.ValidationOnly = false;
        PulseStepEvent(m);
    }
    // With LowPhantomFirst and two repeats the order is low, then high. Without it the order is
    // high, then low; the tick row of CalibrationImaging makes the switch.
    static int FirstPhantom(SM& m) {
        return m.LowPhantomFirst ? SM::ShutterToPhantomLow : SM::ShutterToPhantomHigh;
    }
    static void EnterCalibrationImaging(SM& m) {
        m.StartAcquisition();
        m.ResetRunStatistics();
        // Length of one phantom image in ticks: 40 ticks count down to 0, and the next one ends
        // the image.
        m.TickCountdown = 40;
    }
    static void LeaveCalibrationImaging(SM& m) { m.PauseAcquisition(); }
    static void MoveShutterToOpen(SM& m) { MoveShutter(m, CalibShutter::Open); }
    static void MoveShutterToAcryl(SM& m) { MoveShutter(m, CalibShutter::AcrylRamp); }
    static void MoveShutterToFe(SM& m) { MoveShutter(m, CalibShutter::FerrumRamp); }
    static void MoveShutterToPhantomHigh(SM& m) { MoveShutter(m, CalibShutter::PhantomHigh); }
    static void MoveShutterToPhantomLow(SM& m) { MoveShutter(m, CalibShutter::PhantomLow); }
    static void SignalCalibrationStep(SM& m) { PulseStepEvent(m); }

    // --- quality test -----------------------------------------------------------------------
    static void MoveShutterToQualityPhantom(SM& m) {
        if (!HasShutter(m)) {
            TraceText("ERROR: GV-Quality Test only works with Shutter!!!!");
            return;
        }
        const int mode = m.GetQualityTestMode();
        if (mode > 5) return;
        // Start position of the test: modes 2 and 3 begin at the high phantom, and modes 0, 1, 4
        // and 5 at the low one. The choice must agree with the first position that
        // NextQualityTestPosition expects for the mode.
        MoveShutter(m,
                    mode == 2 || mode == 3 ? CalibShutter::PhantomHigh : CalibShutter::PhantomLow);
    }
    static void MoveShutterToOpenIfPresent(SM& m) { MoveShutter(m, CalibShutter::Open); }
    // Chooses the next position from the mode and the present position, so no separate step
    // counter is kept. The period set here counts ticks in Producing, after the shutter has
    // arrived.
    static int NextQualityTestPosition(SM& m) {
        m.PauseAcquisition();
        CalibShutter* s = m.GetCalibShutter();
        // Without a shutter the position is -1, which matches none of the named positions and so
        // takes the last branch in the modes that alternate.
        const int at = s ? s->GetPosition() : -1;
        auto go = [&](int position, int period) {
            MoveShutter(m, position);
            m.SetQualityTestPeriod(period);
        };
        switch (m.GetQualityTestMode()) {
        case 0:
            if (at != CalibShutter::PhantomLow) MoveShutter(m, CalibShutter::PhantomLow);
            // A period of 0 means that the position is held: the tick row neither counts nor moves
            // while the tick count is also 0.
            m.SetQualityTestPeriod(0);
            break;
        case 1:
            // Mode 1 alternates between the low phantom for 14400 ticks and the open position for
            // 480.
            if (at == CalibShutter::PhantomLow)
                go(CalibShutter::Open, 480);
            else
                go(CalibShutter::PhantomLow, 14400);
            break;
        case 2:
            if (at != CalibShutter::PhantomHigh) MoveShutter(m, CalibShutter::PhantomHigh);
            m.SetQualityTestPeriod(0);
            break;
        case 3:
            if (at == CalibShutter::PhantomHigh)
                go(CalibShutter::Open, 480);
            else
                go(CalibShutter::PhantomHigh, 14400);
            break;
        case 4:
            // Mode 4 switches between the two phantoms and gives both the same period, without an
            // open phase.
            go(at == CalibShutter::PhantomLow ? CalibShutter::PhantomHigh
                                              : CalibShutter::PhantomLow,
               2400);
            break;
        case 5:
            // Mode 5 runs through three positions: from low to high for 2400 ticks, from high to
            // open for 480, and from open back to low for 2400. Any other position also leads to
            // low, so the cycle finds its way back.
            if (at == CalibShutter::PhantomLow)
                go(CalibShutter::PhantomHigh, 2400);
            else if (at == CalibShutter::PhantomHigh)
                go(CalibShutter::Open, 480);
            else
                go(CalibShutter::PhantomLow, 2400);
            break;
        default: break;
        }
        return SM::QualityTestMoving;
    }

    // --- the tables ----------------------------------------------------------------------------
    static const std::array<SM::StateActions, SM::kStates> kStateTable;
    using Table = std::array<std::array<SM::Cell, SM::kEvents>, SM::kStates>;
    // The rows are the readable form of the table. Transitions expands them into an array indexed
    // by state and event, so a lookup does not have to search.
    static std::span<const SM::TransitionRow> Rows();
    static const Table& Transitions();
};

namespace {

using A = StateActionsImpl;
using Cell = SM::Cell;
using Transition = SM::Transition;

// A cell that acts and stays in its state. Neither exit nor entry actions run, and the number the
// function returns is ignored.
constexpr Cell Act(SM::Transition f, const char* name) { return {SM::DoAction, f, nullptr, name}; }
// A cell that always changes the state, where the function does its work and returns the next
// state. It runs after the exit action and before the entry action.
constexpr Cell To(SM::Transition f, const char* name) { return {SM::Go, f, nullptr, name}; }
// A cell whose guard decides at run time between no reaction, an action in place and a state
// change. The guard should just decide; the work belongs in the follow-up, which runs after the
// exit action.
constexpr Cell If(SM::Guard g, const char* name) { return {SM::Guarded, nullptr, g, name}; }
template <int S>
constexpr Cell To(const char* name) {
    // With a fixed target there is no function, and Dispatch takes the next state from the cell.
    return {SM::Go, nullptr, nullptr, name, S};
}

// Guard helpers.
inline void Take(Transition& f, int& next, bool& taken, int state, Transition then = nullptr) {
    // Asks for a state change. If a follow-up is given, the state it returns is used and the one
    // passed here is ignored, which is why many rows pass 0 as a placeholder.
    f = then;
    next = state;
    taken = true;
}
inline void Only(Transition& f, int& next, bool& taken, Transition action) {
    f = action;
    // The 0 is not a target state. It just has to differ from kNoChange, so that Dispatch runs the
    // action; with taken false the state stays as it is.
    next = 0;
    taken = false;
}

using Row = SM::TransitionRow;
constexpr int kAnyOperatingState = SM::kAnyOperatingState;

}  // namespace

// Entry and exit actions by state. A state that is not listed here keeps null pointers, which
// Dispatch skips; the states that just wait for a measurement, such as AcrylMeasuring, need none.
const std::array<SM::StateActions, SM::kStates> StateActionsImpl::kStateTable = [] {
    std::array<SM::StateActions, SM::kStates> t{};
    auto set = [&](int s, SM::Action entry, const char* en, SM::Action exit, const char* ex) {
        // Entries are placed by the value of the state, so the order of the lines below does not
        // matter. Setting a state twice would keep the last entry.
        t[size_t(s)] = SM::StateActions{entry, exit, en, ex};
    };
    set(SM::Producing, &A::EnterProducing, "EnterProducing", nullptr, nullptr);
    set(SM::CalibrationImaging, &A::EnterCalibrationImaging, "EnterCalibrationImaging",
        &A::LeaveCalibrationImaging, "LeaveCalibrationImaging");
    set(SM::AcquisitionStopped, &A::EnterAcquisitionStopped, "EnterAcquisitionStopped",
        &A::LeaveAcquisitionStopped, "LeaveAcquisitionStopped");
    set(SM::ShutterToAcryl, &A::MoveShutterToAcryl, "MoveShutterToAcryl", nullptr, nullptr);
    set(SM::QualityTestEnding, &A::MoveShutterToOpenIfPresent, "MoveShutterToOpenIfPresent",
        nullptr, nullptr);
    set(SM::QualityTestPhantom, &A::MoveShutterToQualityPhantom, "MoveShutterToQualityPhantom",
        nullptr, nullptr);
    set(SM::ShutterToFe, &A::MoveShutterToFe, "MoveShutterToFe", nullptr, nullptr);
    set(SM::AutoGain, &A::EnterAutoGain, "EnterAutoGain", &A::LeaveAutoGain, "LeaveAutoGain");
    set(SM::Idle, &A::EnterIdle, "EnterIdle", nullptr, nullptr);
    set(SM::Diagnostics, &A::EnterDiagnostics, "EnterDiagnostics", nullptr, nullptr);
    set(SM::NoXRaysError, &A::EnterNoXRaysError, "EnterNoXRaysError", &A::LeaveNoXRaysError,
        "LeaveNoXRaysError");
    set(SM::NormalizationFailed, &A::EnterNormalizationFailed, "EnterNormalizationFailed",
        &A::LeaveNormalizationFailed, "LeaveNormalizationFailed");
    set(SM::Normalization, &A::EnterNormalization, "EnterNormalization", &A::LeaveNormalization,
        "LeaveNormalization");
    set(SM::LouverPlateError, &A::EnterLouverPlateError, "EnterLouverPlateError",
        &A::LeaveLouverPlateError, "LeaveLouverPlateError");
    set(SM::RadShutterOpening, &A::EnterRadShutterNormalization, "EnterRadShutterNormalization",
        nullptr, nullptr);
    set(SM::RadShutterNormalization, nullptr, nullptr, &A::LeaveRadShutterNormalization,
        "LeaveRadShutterNormalization");
    set(SM::ShutterToAlu, &A::EnterCompensation, "EnterCompensation", nullptr, nullptr);
    set(SM::ShutterOpening, &A::EnterShutterNormalization, "EnterShutterNormalization", nullptr,
        nullptr);
    set(SM::ShutterNormalization, nullptr, nullptr, &A::LeaveShutterNormalization,
        "LeaveShutterNormalization");
    set(SM::WaitBeforeCompensation, &A::EnterWaitBeforeCompensation, "EnterWaitBeforeCompensation",
        nullptr, nullptr);
    set(SM::WaitBeforeNormalization, &A::EnterWaitBeforeNormalization,
        "EnterWaitBeforeNormalization", nullptr, nullptr);
    set(SM::ErrorsCleared, &A::EnterErrorsCleared, "EnterErrorsCleared", &A::LeaveErrorsCleared,
        "LeaveErrorsCleared");
    set(SM::CompensationLearning, nullptr, nullptr, &A::RestoreCompensation, "RestoreCompensation");
    set(SM::CalibrationStepWait, &A::SignalCalibrationStep, "SignalCalibrationStep", nullptr,
        nullptr);
    set(SM::Error, &A::EnterError, "EnterError", &A::LeaveError, "LeaveError");
    set(SM::ShutterToOpen, &A::MoveShutterToOpen, "MoveShutterToOpen", nullptr, nullptr);
    set(SM::ShutterToPhantomHigh, &A::MoveShutterToPhantomHigh, "MoveShutterToPhantomHigh", nullptr,
        nullptr);
    set(SM::ShutterToPhantomLow, &A::MoveShutterToPhantomLow, "MoveShutterToPhantomLow", nullptr,
        nullptr);
    set(SM::WaitForXRays, &A::EnterWaitForXRays, "EnterWaitForXRays", &A::LeaveWaitForXRays,
        "LeaveWaitForXRays");
    set(SM::WarmUp, &A::EnterWarmUp, "EnterWarmUp", &A::LeaveWarmUp, "LeaveWarmUp");
    return t;
}();

// The three macros make lambdas without captures, as the cells store plain function pointers.
// Whatever a row needs must therefore come through m. The variable argument list lets the body
// contain commas.
#define ACT(...)                                                                                   \
    []([[maybe_unused]] SM& m) -> int {                                                            \
        __VA_ARGS__;                                                                               \
        return -1;                                                                                 \
    }
// The body must return the next state on every path; there is no default return as in ACT.
#define TRANS(...) []([[maybe_unused]] SM& m) -> int { __VA_ARGS__; }
// A guard that returns without calling Take or Only leaves next at kNoChange, so the event is
// ignored. The follow-ups given to Take and Only are lambdas of their own with their own m.
#define GUARD(...)                                                                                 \
    []([[maybe_unused]] SM& m, [[maybe_unused]] Transition& f, [[maybe_unused]] int& next,         \
       [[maybe_unused]] bool& taken) { __VA_ARGS__; }

// The transitions of the table, one row a cell; a state and event without a row does nothing.
std::span<const Row> StateActionsImpl::Rows() {
    // In diagnostics the belt may stand still, so its stop is no reason to leave the state.
    // Otherwise a stopped belt leads to Idle.
    static constexpr Cell kBeltStopIdleUnlessDiag = If(
            GUARD(if (m.DiagnosticMode) next = SM::kNoChange; else Take(f, next, taken, SM::Idle)),
            "BeltStoppedUnlessDiagnostic");
    // For the states that exist just within a calibration. A stopped belt ends it, so the reset
    // needs no check whether one is running.
    static constexpr Cell kBeltStopResetIdle =
            To(TRANS(A::ResetCalibration(m); return SM::Idle), "ResetCalibration");
    // Marks the belt as stopped on the way into Diagnostics, where the belt events then keep the
    // flag up to date. It decides whether ending diagnostics leads to Idle or back towards
    // production. From Producing the flag is cleared instead, because the belt is running there.
    static constexpr Cell kDiagSetBelt =
            To(TRANS(m.BeltStopped = true; return SM::Diagnostics), "SetBeltStopped");
    static constexpr Cell kLouverWrong = To<SM::LouverPlateError>("LouverPlateWrong");
    // The order is full scale, calculation, offset, and the rows pick their entry by index. Each
    // traces its own cause and then goes back to Diagnostics or on to NormalizationFailed.
    static constexpr Cell kNormFailed[3] = {
        If(GUARD(Take(f, next, taken, 0,
                      TRANS(TraceText("ERROR: Normalization: FullScale failed.");
                            return m.DiagnosticMode ? SM::Diagnostics : SM::NormalizationFailed))),
           "FullScaleFailed"),
        If(GUARD(Take(f, next, taken, 0,
                      TRANS(TraceText("ERROR: Normalization: CalcNormalizationParameter failed.");
                            return m.DiagnosticMode ? SM::Diagnostics : SM::NormalizationFailed))),
           "CalcNormalizationFailed"),
        If(GUARD(Take(f, next, taken, 0,
                      TRANS(TraceText("ERROR: Normalization: Offset failed.");
                            return m.DiagnosticMode ? SM::Diagnostics : SM::NormalizationFailed))),
           "OffsetFailed"),
    };
    // Asks the measurement to stop and gives up a calibration that may be using this
    // normalization. In diagnostics the sequence goes on, as it does not need a moving belt.
    static constexpr Cell kShutterBeltStop =
            If(GUARD(if (m.DiagnosticMode) {
                   next = SM::kNoChange;
                   return;
               } Take(f, next, taken, 0,
                      TRANS(A::RequestStop(m); A::ResetCalibrationIfRunning(m); return SM::Idle))),
               "RequestStop");
    // Must also give up a running calibration, because Diagnostics has no rows that could continue
    // it.
    static constexpr Cell kShutterDiag =
            To(TRANS(A::RequestStop(m); m.BeltStopped = true; A::ResetCalibrationIfRunning(m);
                     return SM::Diagnostics),
               "RequestStop");
    // The rows for any operating state come first and are expanded in this order, so a later row
    // for one state would replace the general one. The fault events must also keep their own rows
    // in the Error state, which the general rows leave out.
    static constexpr Row kRows[] = {
            // Error events.
            {kAnyOperatingState, ME_COMPRESSOR_FAULT,
             To(TRANS(A::ReportError(m, "ERROR: Air condition compressor malfunction", 7, 10);
                      return SM::Error),
                "ReportCompressorError")},
            {kAnyOperatingState, ME_WATER_FLOW_FAULT,
             To(TRANS(A::ReportError(m, "ERROR: Air condition: insufficient water flow rate", 8,
                                     11);
                      return SM::Error),
                "ReportWaterFlowError")},
            {kAnyOperatingState, ME_DETECTOR_FAULT,
             To(TRANS(A::ReportError(m, "ERROR: Detector error", 0, 17); return SM::Error),
                "ReportDetectorError")},
            {kAnyOperatingState, ME_EMERGENCY_STOP,
             To(TRANS(A::ReportError(m, "ERROR: Emergency Stop", 1001, 8); return SM::Error),
                "ReportEmergencyStop")},
            {kAnyOperatingState, ME_INTERLOCK1_OPEN,
             To(TRANS(A::ReportError(m, "ERROR: Interlock1 open", 1, 3); return SM::Error),
                "ReportInterlock1Open")},
            {kAnyOperatingState, ME_INTERLOCK2_OPEN,
             To(TRANS(A::ReportError(m, "ERROR: Interlock2 open", 1000, 4); return SM::Error),
                "ReportInterlock2Open")},
            {kAnyOperatingState, ME_INTERLOCK3_OPEN,
             To(TRANS(A::ReportError(m, "ERROR: Interlock3 open", 3, 5); return SM::Error),
                "ReportInterlock3Open")},
            {kAnyOperatingState, ME_INTERLOCK4_OPEN,
             To(TRANS(A::ReportError(m, "ERROR: Interlock4 open", 4, 6); return SM::Error),
                "ReportInterlock4Open")},
            {kAnyOperatingState, ME_LAMP_CURRENT_ERROR,
             To(TRANS(A::ReportError(m, "ERROR: LCM Error", 5, 7); return SM::Error),
                "ReportLampCurrentError")},
            {kAnyOperatingState, ME_GENERATOR_ERROR,
             To(TRANS(A::ReportError(m, "ERROR: NVGen error", 0, 15); return SM::Error),
                "ReportGeneratorError")},
            {kAnyOperatingState, ME_RAD_SHUTTER_ERROR,
             To(&A::ReportRadShutterError, "ReportRadShutterError")},
            {kAnyOperatingState, ME_SAFETY_ALARM,
             To(TRANS(A::ReportError(m, "ERROR: Safety System Alarm", 0, 9); return SM::Error),
                "ReportSafetyAlarm")},
            {kAnyOperatingState, ME_CALIB_SHUTTER_ERROR,
             To(TRANS(A::ReportError(m, "ERROR: Shutter error", 0, 12); return SM::Error),
                "ReportShutterError")},
            {kAnyOperatingState, ME_DRIVE_ERROR,
             To(TRANS(A::ReportError(m, "ERROR: VFD configuration error", 0, 14); return SM::Error),
                "ReportDriveConfigError")},

            // Producing (0).
            {SM::Producing, ME_ACQUISITION_NOT_RUNNING,
             To<SM::AcquisitionStopped>("AcquisitionIdle")},
            {SM::Producing, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            {SM::Producing, ME_DIAGNOSTICS_START,
             To(TRANS(m.BeltStopped = false; return SM::Diagnostics), "ClearBeltStopped")},
            {SM::Producing, ME_QUALITY_TEST_OFF,
             To(TRANS(m.PauseAcquisition(); return SM::QualityTestEnding), "PauseAcquisition")},
            {SM::Producing, ME_QUALITY_TEST_ON,
             To(TRANS(m.PauseAcquisition(); return SM::QualityTestPhantom), "PauseAcquisition")},
            {SM::Producing, 36, kLouverWrong},
            {SM::Producing, ME_TICK,
             If(GUARD(
                        if (!m.IsQualityTestOn()) {
                            // Outside a quality test the ticks do nothing here, and
                            // QualityTestTicks stays at the 0 set on entry.
                            next = SM::kNoChange;
                            return;
                        } const int period = m.GetQualityTestPeriod();
                        if (period < m.QualityTestTicks) {
                            // The move comes when the count has passed the period. With a period
                            // of 480, the count rises from 0 to 481 over 481 ticks, and the next
                            // tick moves the shutter.
                            Take(f, next, taken, SM::QualityTestMoving,
                                 &A::NextQualityTestPosition);
                        } else if (period > 0) {
                            // Counting needs a period above 0. With a period of 0 the count stays
                            // at 0, and so the position is held.
                            Only(f, next, taken, ACT(m.QualityTestTicks = m.QualityTestTicks + 1));
                        } else { next = SM::kNoChange; }),
                "QualityTestTick")},
            {SM::Producing, ME_DETECTOR_COMPENSATION,
             To<SM::WaitBeforeCompensation>("CompensationRequest")},
            {SM::Producing, ME_CALIBRATION,
             If(GUARD(if (!A::HasShutter(m)) {
                    // The calibration steps put materials into the beam with the shutter, so
                    // without one the request is ignored.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0,
                       TRANS(A::StartCalibration(m); return SM::WaitBeforeNormalization))),
                "StartCalibration")},
            {SM::Producing, ME_NORMALIZATION,
             To<SM::WaitBeforeNormalization>("NormalizationRequest")},
            {SM::Producing, ME_XRAYS_OFF, To<SM::Idle>("XRaysReportedOff")},
            // CalibrationImaging (1).
            {SM::CalibrationImaging, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::CalibrationImaging, ME_TICK,
             If(GUARD(
                        if (m.TickCountdown > 0) {
                            // Still imaging: the tick shortens the countdown and the state stays,
                            // so the acquisition goes on without a break.
                            Only(f, next, taken, ACT(A::CountDown(m)));
                            return;
                        } if (m.PhantomRepeats > 1 && m.LowPhantomFirst) {
                            // PhantomRepeats holds the images still to be taken, including the
                            // present one. With 2 repeats and the low phantom first, the low image
                            // ends here, the count drops to 1 and the high phantom follows; the
                            // end of that image finds 1 and completes the calibration.
                            Take(f, next, taken, 0,
                                 TRANS(m.PhantomRepeats = m.PhantomRepeats - 1;
                                       return SM::ShutterToPhantomHigh));
                        } else if (m.PhantomRepeats > 1) {
                            Take(f, next, taken, 0,
                                 TRANS(m.PhantomRepeats = m.PhantomRepeats - 1;
                                       return SM::ShutterToPhantomLow));
                        } else {
                            // The last image is done. Calibration goes through CalibrationStepWait
                            // once more, so the dialog gets its step and decides when to open the
                            // shutter.
                            Take(f, next, taken, 0,
                                 TRANS(A::CompleteCalibration(m); return SM::CalibrationStepWait));
                        }),
                "ImagingTick")},
            // AcquisitionStopped (2), NoXRaysError (14), NormalizationFailed (15).
            {SM::AcquisitionStopped, ME_BELT_STOPPED, kBeltStopIdleUnlessDiag},
            {SM::AcquisitionStopped, ME_DIAGNOSTICS_START, To<SM::Diagnostics>("DiagnosticStart")},
            {SM::NoXRaysError, ME_BELT_STOPPED, kBeltStopIdleUnlessDiag},
            {SM::NoXRaysError, ME_DIAGNOSTICS_START, To<SM::Diagnostics>("DiagnosticStart")},
            {SM::NormalizationFailed, ME_BELT_STOPPED, kBeltStopIdleUnlessDiag},
            {SM::NormalizationFailed, ME_DIAGNOSTICS_START, To<SM::Diagnostics>("DiagnosticStart")},
            // AcrylMeasuring (3).
            {SM::AcrylMeasuring, ME_ACRYL_VALUES_FAILED,
             If(GUARD(
                        if (m.IsCalibShutterTestMode()) {
                            // Test mode carries on after a failed measurement, so the whole
                            // sequence can be run through without usable values.
                            Take(f, next, taken, 0,
                                 TRANS(TraceText("WARNING: Acryl Calibration failed!!! Proceed "
                                                 "calibration sequence because of test mode!");
                                       return SM::ShutterToFe));
                        } else {
                            // The result is reset first, which also wakes the dialog. The shutter
                            // is then moved back to open, so that production does not continue
                            // with the material in the beam.
                            Take(f, next, taken, 0,
                                 TRANS(A::ResetCalibration(m); return SM::ShutterToOpen));
                        }),
                "AcrylValuesFailed")},
            {SM::AcrylMeasuring, ME_ACRYL_VALUES_DONE, To<SM::ShutterToFe>("AcrylValuesDone")},
            {SM::AcrylMeasuring, ME_BELT_STOPPED, kBeltStopResetIdle},
            // ShutterToAcryl (4).
            {SM::ShutterToAcryl, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::ShutterToAcryl, ME_CALIB_SHUTTER_ACRYL_RAMP,
             To(TRANS(Measure(m, "GetAcrylValues", &LineAcquisition::GetAcrylValues,
                              ME_ACRYL_VALUES_DONE, ME_ACRYL_VALUES_FAILED);
                      return SM::AcrylMeasuring),
                "RunGetAcrylValues")},
            // QualityTestEnding (5), QualityTestPhantom (6), QualityTestMoving (7).
            {SM::QualityTestEnding, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            {SM::QualityTestEnding, ME_QUALITY_TEST_ON,
             To<SM::QualityTestPhantom>("QualityTestOn")},
            {SM::QualityTestEnding, ME_CALIB_SHUTTER_OPEN, To<SM::Producing>("ShutterAtOpen")},
            {SM::QualityTestPhantom, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            {SM::QualityTestPhantom, ME_QUALITY_TEST_OFF,
             To<SM::QualityTestEnding>("QualityTestOff")},
            {SM::QualityTestPhantom, ME_CALIB_SHUTTER_PHANTOM_HIGH,
             To<SM::Producing>("ShutterAtPhantom")},
            {SM::QualityTestPhantom, ME_CALIB_SHUTTER_PHANTOM_LOW,
             To<SM::Producing>("ShutterAtPhantom")},
            {SM::QualityTestMoving, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            {SM::QualityTestMoving, ME_QUALITY_TEST_OFF,
             To<SM::QualityTestEnding>("QualityTestOff")},
            {SM::QualityTestMoving, ME_CALIB_SHUTTER_OPEN, To<SM::Producing>("ShutterAtPosition")},
            {SM::QualityTestMoving, ME_CALIB_SHUTTER_PHANTOM_HIGH,
             To<SM::Producing>("ShutterAtPosition")},
            {SM::QualityTestMoving, ME_CALIB_SHUTTER_PHANTOM_LOW,
             To<SM::Producing>("ShutterAtPosition")},
            // FeMeasuring (8).
            {SM::FeMeasuring, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::FeMeasuring, ME_FE_VALUES_FAILED,
             If(GUARD(
                        if (m.IsCalibShutterTestMode()) {
                            Take(f, next, taken, 0,
                                 TRANS(TraceText("WARNING: Fe Calibration failed!!! Proceed "
                                                 "calibration sequence because of test mode!");
                                       return A::FirstPhantom(m)));
                        } else {
                            Take(f, next, taken, 0,
                                 TRANS(A::ResetCalibration(m); return SM::ShutterToOpen));
                        }),
                "FeValuesFailed")},
            {SM::FeMeasuring, ME_FE_VALUES_DONE,
             If(GUARD(if (!m.CalibrationRunning) {
                    // A result that arrives after the calibration was reset must not start the
                    // phantom part.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0, &A::FirstPhantom)),
                "FeValuesDone")},
            // ShutterToFe (9).
            {SM::ShutterToFe, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::ShutterToFe, ME_CALIB_SHUTTER_FERRUM_RAMP,
             To(TRANS(Measure(m, "GetFEValues", &LineAcquisition::GetFEValues, ME_FE_VALUES_DONE,
                              ME_FE_VALUES_FAILED);
                      return SM::FeMeasuring),
                "RunGetFEValues")},
            // AutoGain (10).
            {SM::AutoGain, ME_GAIN_SET, To<SM::Diagnostics>("AutoGainDone")},
            // Idle (11).
            {SM::Idle, ME_BELT_RUNNING,
             To(TRANS(m.MachineStatus = 4; if (A::Confirmation(m) == 2) return SM::WaitForXRays;
                      if (A::RemainingWarmup(m) > 0) return SM::WarmUp;
                      MachineConfig* c = m.GetMachineConfig();
                      if (c && c->IsAutoNormalize() && m.NormalizationDone &&
                          !m.NormalizationInvalid) return SM::WaitForXRays;
                      return SM::WaitBeforeNormalization),
                "BeltRunning")},
            {SM::Idle, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::Idle, 36, kLouverWrong},
            {SM::Idle, ME_XRAYS_ON, Act(ACT(A::XRays(m, false)), "XRaysOff")},
            // Initial (12).
            {SM::Initial, ME_INITIALIZE,
             To(TRANS(TraceText("Starting input polling thread..."); m.RunAction(
                        [](MachineControl& c) { return static_cast<SM&>(c).InputPoller(); }, -1, -1,
                        "InputPoller");
                      TraceText("Starting acquisition thread..."); m.RunAction(
                              [](MachineControl& c) {
                                  // The action receives the base class, and the cast back holds
                                  // because RunAction was called on the state machine itself. The
                                  // loops have no result to report, so both events are -1, a value
                                  // PostEvent drops.
                                  return static_cast<SM&>(c).LineAcquisitionLoop();
                              },
                              -1, -1, "LineAcquisition");
                      return SM::Idle),
                "StartLoops")},
            // Diagnostics (13).
            {SM::Diagnostics, ME_BELT_RUNNING, Act(ACT(m.BeltStopped = false), "ClearBeltStopped")},
            {SM::Diagnostics, ME_BELT_STOPPED, Act(ACT(m.BeltStopped = true), "SetBeltStopped")},
            {SM::Diagnostics, ME_GAIN_SETTING, To<SM::AutoGain>("AutoGainStart")},
            {SM::Diagnostics, ME_DIAGNOSTICS_STOP,
             To(TRANS(if (m.BeltStopped) {
                    // The belt stood still, so there is nothing to go on with.
                    // LeaveDiagnosticsForProduction is not called on this path; EnterIdle pauses
                    // the acquisition and writes the statistics itself.
                    m.DiagnosticMode = false;
                    return SM::Idle;
                } A::LeaveDiagnosticsForProduction(m);
                      const int warmup = A::RemainingWarmup(m);
                      if (A::Confirmation(m) == 2) return SM::WaitForXRays;
                      if (m.NormalizationInvalid ||
                          (!m.NormalizationDone && warmup == 0)) return SM::WaitBeforeNormalization;
                      if (warmup <= 0) return SM::WaitForXRays; return SM::WarmUp),
                "DiagnosticStop")},
            {SM::Diagnostics, ME_NORMALIZATION,
             To(TRANS(m.MachineStatus = 4; if (A::HasShutter(m)) return SM::ShutterOpening;
                      if (A::HasRadShutter(m)) return SM::RadShutterOpening;
                      return SM::Normalization),
                "NormalizationRequest")},
            {SM::Diagnostics, ME_XRAYS_OFF_REQUEST, Act(ACT(A::XRays(m, false)), "XRaysOff")},
            {SM::Diagnostics, ME_XRAYS_ON_REQUEST, Act(ACT(A::XRays(m, true)), "XRaysOn")},
            // Normalization (16).
            {SM::Normalization, ME_BELT_STOPPED,
             If(GUARD(if (m.DiagnosticMode) {
                    // In diagnostics the normalization runs on with the belt standing, and its end
                    // leads back to Diagnostics.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0, TRANS(A::RequestStop(m); return SM::Idle))),
                "RequestStop")},
            {SM::Normalization, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::Normalization, ME_FULL_SCALE_FAILED, kNormFailed[0]},
            {SM::Normalization, ME_FULL_SCALE_DONE,
             Act(ACT(if (m.OffsetRequested) A::RunCalc(m); else A::XRays(m, false)),
                 "FullScaleDone")},
            {SM::Normalization, ME_CALC_NORMALIZATION_FAILED, kNormFailed[1]},
            {SM::Normalization, ME_CALC_NORMALIZATION_DONE,
             Act(ACT(m.CalcDone = true; A::XRays(m, true)), "CalcDone")},
            {SM::Normalization, ME_OFFSET_FAILED, kNormFailed[2]},
            {SM::Normalization, ME_OFFSET_DONE,
             Act(ACT(
                         if (m.FullScaleRequested) { A::RunCalc(m); } else {
                             // The offset came first, so the beam was off and is needed now for
                             // full scale. The countdown of 20 ticks limits the wait; reaching 0
                             // reports the fault but does not leave the state, so a late beam
                             // still continues the sequence.
                             A::XRays(m, true);  // StartXRayWait
                             m.TickCountdown = 20;
                         }),
                 "OffsetDone")},
            {SM::Normalization, ME_TICK,
             If(GUARD(if (m.TickCountdown < 0) {
                    // A negative value means that no wait for the beam is running.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken,
                       ACT(const int left = m.TickCountdown - 1; m.TickCountdown = left;
                           if (left == 0) A::ReportNoXRays(m)))),
                "CountNoXRays")},
            {SM::Normalization, ME_XRAYS_OFF,
             If(GUARD(if (m.OffsetRequested) {
                    // The offset was already started. Further reports that the beam is off must
                    // not start it again.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(A::RunOffset(m)))),
                "RunGetOffsetValues")},
            {SM::Normalization, ME_XRAYS_ON,
             If(GUARD(
                        if (!m.FullScaleRequested) {
                            // The beam has arrived, so the wait is switched off before the
                            // measurement starts. Otherwise the countdown would go on and report a
                            // fault during full scale.
                            Only(f, next, taken, ACT(m.TickCountdown = -1; A::RunFullScale(m)));
                        } else if (m.CalcDone) {
                            // The calculation is done and the beam is confirmed to be on again.
                            // Success is recorded here and not at ME_CALC_NORMALIZATION_DONE, so
                            // this sequence ends with the beam ready for production.
                            Take(f, next, taken, 0,
                                 TRANS(A::NormalizationSucceeded(m); m.TickCountdown = -1;
                                       return A::AfterNormalization(m)));
                        } else { next = SM::kNoChange; }),
                "XRaysReportedOn")},
            // LouverPlateError (17).
            {SM::LouverPlateError, 36, Act(ACT(A::ReportLouverPlates(m)), "ReportLouverPlates")},
            {SM::LouverPlateError, 37, To<SM::ErrorsCleared>("LouverPlateOk")},
            // RadShutterOpening (18).
            {SM::RadShutterOpening, ME_BELT_STOPPED,
             If(GUARD(if (m.DiagnosticMode) {
                    // In diagnostics the stopped belt is expected, and the shutters go on opening.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0,
                       TRANS(A::RequestStop(m); A::ForceRadShutters(m, 2); return SM::Idle))),
                "RequestStopReleaseShutters")},
            {SM::RadShutterOpening, ME_DIAGNOSTICS_START,
             To(TRANS(A::RequestStop(m); m.BeltStopped = true; A::ForceRadShutters(m, 2);
                      return SM::Diagnostics),
                "RequestStopReleaseShutters")},
            {SM::RadShutterOpening, ME_RAD_SHUTTERS_OPEN,
             To(TRANS(A::RunFullScale(m); return SM::RadShutterNormalization),
                "RunGetFullScaleValues")},
            // RadShutterNormalization (19).
            {SM::RadShutterNormalization, ME_BELT_STOPPED,
             If(GUARD(if (m.DiagnosticMode) {
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0, TRANS(A::RequestStop(m); return SM::Idle))),
                "RequestStop")},
            {SM::RadShutterNormalization, ME_DIAGNOSTICS_START,
             To(TRANS(A::RequestStop(m); m.BeltStopped = true; return SM::Diagnostics),
                "RequestStop")},
            {SM::RadShutterNormalization, ME_FULL_SCALE_FAILED, kNormFailed[0]},
            {SM::RadShutterNormalization, ME_CALC_NORMALIZATION_FAILED, kNormFailed[1]},
            {SM::RadShutterNormalization, ME_OFFSET_FAILED, kNormFailed[2]},
            {SM::RadShutterNormalization, ME_FULL_SCALE_DONE,
             Act(ACT(A::CloseRadShutters(m)), "CloseRadShutters")},
            {SM::RadShutterNormalization, ME_CALC_NORMALIZATION_DONE,
             To(TRANS(A::NormalizationSucceeded(m); return A::AfterNormalization(m)),
                "NormalizationSucceeded")},
            {SM::RadShutterNormalization, ME_OFFSET_DONE,
             Act(ACT(A::RunCalc(m); if (m.IsRadShutterTestMode()) A::XRays(m, true)),
                 "RunCalcNormalizationParameter")},
            {SM::RadShutterNormalization, ME_RAD_SHUTTERS_CLOSED,
             If(GUARD(if (m.OffsetRequested) {
                    // The shutters may report closed more than once. Just the first report starts
                    // the offset, after a pause that holds the dispatch.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(m.Clock().Sleep(1000); A::RunOffset(m)))),
                "RunGetOffsetValues")},
            // ShutterToAlu (20).
            {SM::ShutterToAlu, ME_BELT_STOPPED,
             To(TRANS(A::RestoreCompensation(m); A::ResetCalibrationIfRunning(m); return SM::Idle),
                "RestoreCompensation")},
            {SM::ShutterToAlu, ME_CALIB_SHUTTER_ALU,
             To(TRANS(A::RunLearn(m); return SM::CompensationLearning),
                "RunDetectorCompensationLearn")},
            // ShutterOpening (21) and ShutterNormalization (22).
            {SM::ShutterOpening, ME_BELT_STOPPED, kShutterBeltStop},
            {SM::ShutterOpening, ME_DIAGNOSTICS_START, kShutterDiag},
            {SM::ShutterOpening, ME_CALIB_SHUTTER_OPEN,
             If(GUARD(
                        if (m.CalibrationRunning && m.ValidationOnly) {
                            // A validation uses the values of the last calibration, so
                            // normalization, compensation and the material measurements are
                            // skipped and the phantoms come next.
                            Take(f, next, taken, 0, &A::FirstPhantom);
                        } else {
                            // The shutter is out of the beam, so full scale can be measured.
                            // Blocking the shutter, the offset and the calculation follow in
                            // ShutterNormalization.
                            Take(f, next, taken, 0,
                                 TRANS(A::RunFullScale(m); return SM::ShutterNormalization));
                        }),
                "ShutterAtOpen")},
            {SM::ShutterNormalization, ME_BELT_STOPPED, kShutterBeltStop},
            {SM::ShutterNormalization, ME_DIAGNOSTICS_START, kShutterDiag},
            {SM::ShutterNormalization, ME_FULL_SCALE_FAILED,
             To(TRANS(TraceText("ERROR: Normalization: FullScale failed.");
                      if (m.DiagnosticMode) return SM::Diagnostics; A::ResetCalibrationIfRunning(m);
                      return SM::NormalizationFailed),
                "FullScaleFailed")},
            {SM::ShutterNormalization, ME_CALC_NORMALIZATION_FAILED,
             To(TRANS(TraceText("ERROR: Normalization: CalcNormalizationParameter failed.");
                      if (m.DiagnosticMode) return SM::Diagnostics; A::ResetCalibrationIfRunning(m);
                      return SM::NormalizationFailed),
                "CalcNormalizationFailed")},
            {SM::ShutterNormalization, ME_OFFSET_FAILED,
             To(TRANS(TraceText("ERROR: Normalization: Offset failed.");
                      if (m.DiagnosticMode) return SM::Diagnostics; A::ResetCalibrationIfRunning(m);
                      return SM::NormalizationFailed),
                "OffsetFailed")},
            {SM::ShutterNormalization, ME_FULL_SCALE_DONE,
             Act(ACT(A::BlockShutterForOffset(m)), "BlockShutterForOffset")},
            {SM::ShutterNormalization, ME_CALC_NORMALIZATION_DONE,
             To(TRANS(A::NormalizationSucceeded(m);
                      if (m.CalibrationRunning) return m.CompensationInCalibration
                              ? SM::ShutterToAlu
                              : SM::ShutterToAcryl;
                      return A::AfterNormalization(m)),
                "NormalizationSucceeded")},
            {SM::ShutterNormalization, ME_OFFSET_DONE,
             Act(ACT(A::RunCalc(m); if (m.IsStepperCalibShutter() || m.IsCalibShutterTestMode())
                             A::XRays(m, true)),
                 "RunCalcNormalizationParameter")},
            {SM::ShutterNormalization, ME_CALIB_SHUTTER_BLOCKED,
             If(GUARD(if (m.OffsetRequested) {
                    // As with the radiation shutters, one offset measurement is enough, however
                    // often the position is reported.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(m.Clock().Sleep(1000); A::RunOffset(m)))),
                "RunGetOffsetValues")},
            // WaitBeforeCompensation (23).
            {SM::WaitBeforeCompensation, ME_BELT_STOPPED, kBeltStopIdleUnlessDiag},
            {SM::WaitBeforeCompensation, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::WaitBeforeCompensation, ME_TICK,
             If(GUARD(if (!A::WaitOver(m)) {
                    // This branch also runs after the countdown has ended, as long as the buttons
                    // are not locked.
                    Only(f, next, taken, ACT(A::CountDown(m)));
                    return;
                } if (A::HasShutter(m)) Take(f, next, taken, SM::ShutterToAlu);
                      else Take(f, next, taken, 0, &A::StartCompensationWithoutShutter)),
                "CompensationWaitTick")},
            // WaitBeforeNormalization (24).
            {SM::WaitBeforeNormalization, ME_BELT_STOPPED,
             If(GUARD(if (m.DiagnosticMode) {
                    // A sequence asked for in diagnostics does not depend on the belt, so its stop
                    // is ignored.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken, 0, TRANS(A::ResetCalibrationIfRunning(m); return SM::Idle))),
                "BeltStopped")},
            {SM::WaitBeforeNormalization, ME_DIAGNOSTICS_START,
             To(TRANS(m.BeltStopped = true; A::ResetCalibrationIfRunning(m);
                      return SM::Diagnostics),
                "SetBeltStopped")},
            {SM::WaitBeforeNormalization, 36, kLouverWrong},
            {SM::WaitBeforeNormalization, ME_TICK,
             If(GUARD(if (!A::WaitOver(m)) {
                    // The choice of the sequence is left until the wait is over. A calibration
                    // shutter is preferred, then the radiation shutters, and without either the
                    // beam itself is switched off and on.
                    Only(f, next, taken, ACT(A::CountDown(m)));
                    return;
                } Take(f, next, taken,
                       A::HasShutter(m)      ? SM::ShutterOpening
                       : A::HasRadShutter(m) ? SM::RadShutterOpening
                                             : SM::Normalization)),
                "NormalizationWaitTick")},
            // ErrorsCleared (25).
            {SM::ErrorsCleared, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            // CompensationLearning (26).
            {SM::CompensationLearning, ME_BELT_STOPPED,
             To(TRANS(A::RequestStop(m); A::ResetCalibrationIfRunning(m);
                      return SM::CompensationAborting),
                "RequestStop")},
            {SM::CompensationLearning, ME_COMPENSATION_LEARN_FAILED,
             To(TRANS(
                        if (m.IsCalibShutterTestMode() && A::HasShutter(m)) {
                            // Without a shutter the acrylic step could not be reached, so test
                            // mode carries on just when there is one.
                            TraceText("WARNING: DetectorCompensation failed!!! Proceed calibration "
                                      "sequence because of test mode!");
                            return SM::ShutterToAcryl;
                        } if (EventSink)
                                EventSink(EVENT_DETECTOR_COMPENSATION_FAILED, EVENT_FLAGS_RAISE,
                                          nullptr, nullptr, nullptr, 0, nullptr);
                        if (A::HasShutter(m)) {
                            // The compensation failed, so a calibration built on it is given up
                            // before the shutter opens. The exit action has already restored the
                            // compensation setting at this point.
                            A::ResetCalibrationIfRunning(m);
                            return SM::ShutterToOpen;
                        } return A::AfterLearning(m)),
                "CompensationLearnFailed")},
            {SM::CompensationLearning, ME_COMPENSATION_LEARN_DONE,
             To(TRANS(if (m.CalibrationRunning) return SM::ShutterToAcryl;
                      if (A::HasShutter(m)) return SM::ShutterToOpen; return A::AfterLearning(m)),
                "CompensationLearnDone")},
            // CompensationAborting (27).
            {SM::CompensationAborting, ME_COMPENSATION_LEARN_FAILED, To<SM::Idle>("LearningEnded")},
            {SM::CompensationAborting, ME_COMPENSATION_LEARN_DONE, To<SM::Idle>("LearningEnded")},
            // CalibrationStepWait (28).
            {SM::CalibrationStepWait, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::CalibrationStepWait, ME_CALIBRATION_ABORT,
             To(TRANS(A::ResetCalibration(m);
                      return m.IsQualityTestOn() ? SM::QualityTestPhantom : SM::Producing),
                "ResetCalibration")},
            {SM::CalibrationStepWait, ME_CALIBRATION_CONTINUE,
             To(TRANS(return m.CalibrationRunning ? SM::CalibrationImaging : SM::ShutterToOpen),
                "CalibrationContinue")},
            // Error (29): the causes come and go without leaving the state.
            // The cells need the code at run time: one small function per code and direction.
            {SM::Error, ME_COMPRESSOR_FAULT, Act(ACT(A::Raise(7)), "Raise7")},
            {SM::Error, ME_COMPRESSOR_OK, Act(ACT(A::Clear(7)), "Clear7")},
            {SM::Error, ME_WATER_FLOW_FAULT, Act(ACT(A::Raise(8)), "Raise8")},
            {SM::Error, ME_WATER_FLOW_OK, Act(ACT(A::Clear(8)), "Clear8")},
            {SM::Error, ME_EMERGENCY_STOP_CLEARED, Act(ACT(A::Clear(1001)), "Clear1001")},
            {SM::Error, ME_EMERGENCY_STOP, Act(ACT(A::Raise(1001)), "Raise1001")},
            {SM::Error, ME_INTERLOCK1_CLOSED, Act(ACT(A::Clear(1)), "Clear1")},
            {SM::Error, ME_INTERLOCK1_OPEN, Act(ACT(A::Raise(1)), "Raise1")},
            {SM::Error, ME_INTERLOCK2_CLOSED, Act(ACT(A::Clear(1000)), "Clear1000")},
            {SM::Error, ME_INTERLOCK2_OPEN, Act(ACT(A::Raise(1000)), "Raise1000")},
            {SM::Error, ME_INTERLOCK3_CLOSED, Act(ACT(A::Clear(3)), "Clear3")},
            {SM::Error, ME_INTERLOCK3_OPEN, Act(ACT(A::Raise(3)), "Raise3")},
            {SM::Error, ME_INTERLOCK4_CLOSED, Act(ACT(A::Clear(4)), "Clear4")},
            {SM::Error, ME_INTERLOCK4_OPEN, Act(ACT(A::Raise(4)), "Raise4")},
            {SM::Error, ME_LAMP_CURRENT_ERROR, Act(ACT(A::Raise(5)), "Raise5")},
            {SM::Error, ME_LAMP_CURRENT_OK, Act(ACT(A::Clear(5)), "Clear5")},
            {SM::Error, ME_RAD_SHUTTER_ERROR,
             Act(ACT(A::RaiseRadShutterEvent(m)), "RaiseRadShutterEvent")},
            {SM::Error, ME_RAD_SHUTTER_OK, Act(ACT(A::Clear(171)), "Clear171")},
            {SM::Error, ME_BELT_RUNNING,
             Act(ACT(m.BeltStoppedInError = false), "ClearBeltStoppedInError")},
            {SM::Error, ME_BELT_STOPPED, Act(ACT(A::ErrorBeltStopped(m)), "SetBeltStoppedInError")},
            {SM::Error, ME_DIAGNOSTICS_START,
             Act(ACT(A::EnterDiagnosticModeInError(m)), "EnterDiagnosticModeInError")},
            {SM::Error, ME_DIAGNOSTICS_STOP,
             Act(ACT(A::LeaveDiagnosticModeInError(m)), "LeaveDiagnosticModeInError")},
            {SM::Error, ME_MACHINE_HEALTHY,
             To(TRANS(if (m.DiagnosticMode) return SM::Diagnostics;
                      return m.BeltStoppedInError ? SM::Idle : SM::ErrorsCleared),
                "AllClear")},
            {SM::Error, ME_SAFETY_ALARM, Act(nullptr, "SafetyAlarm")},
            {SM::Error, ME_SAFETY_ALARM_CLEARED, Act(nullptr, "SafetyAlarmCleared")},
            {SM::Error, ME_XRAYS_ON, Act(ACT(A::XRays(m, false)), "XRaysOff")},
            // ShutterToOpen (30).
            {SM::ShutterToOpen, ME_BELT_STOPPED,
             To(TRANS(A::ResetCalibrationIfRunning(m);
                      return m.DiagnosticMode ? SM::Diagnostics : SM::Idle),
                "ResetCalibration")},
            {SM::ShutterToOpen, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::ShutterToOpen, ME_CALIB_SHUTTER_OPEN, To(&A::AfterLearning, "ShutterAtOpen")},
            // ShutterToPhantomHigh (31) and ShutterToPhantomLow (32).
            {SM::ShutterToPhantomHigh, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::ShutterToPhantomHigh, ME_CALIB_SHUTTER_PHANTOM_HIGH,
             To<SM::CalibrationStepWait>("ShutterAtPhantomHigh")},
            {SM::ShutterToPhantomLow, ME_BELT_STOPPED, kBeltStopResetIdle},
            {SM::ShutterToPhantomLow, ME_CALIB_SHUTTER_PHANTOM_LOW,
             To<SM::CalibrationStepWait>("ShutterAtPhantomLow")},
            // WaitForXRays (33).
            {SM::WaitForXRays, ME_BELT_STOPPED,
             To(TRANS(A::ResetCalibrationIfRunning(m); return SM::Idle), "BeltStopped")},
            {SM::WaitForXRays, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::WaitForXRays, 36, kLouverWrong},
            {SM::WaitForXRays, ME_TICK,
             If(GUARD(if (m.TickCountdown <= 0) {
                    // The countdown stops at 0, which is the value the X-ray rows of this state
                    // test for. Counting on would skip the failure at 0. On the way down, a beam
                    // reported off at 10 is switched on once more.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(A::CountDown(m)))),
                "CountDown")},
            {SM::WaitForXRays, ME_XRAYS_OFF,
             If(GUARD(const int left = m.TickCountdown;
                      if (left == 10) Only(f, next, taken, ACT(A::RetryXRays(m)));
                      else if (left == 0) Take(f, next, taken, 0, &A::FailNoXRays);
                      else next = SM::kNoChange),
                "XRaysReportedOff")},
            {SM::WaitForXRays, ME_XRAYS_ON,
             If(GUARD(if (m.TickCountdown > 0) {
                    // A beam reported during the settling time is not accepted yet. The first
                    // report after the countdown leads on to production, through the open shutter
                    // or the quality test phantom where these apply.
                    next = SM::kNoChange;
                    return;
                } Take(f, next, taken,
                       A::HasShutter(m)      ? SM::ShutterToOpen
                       : m.IsQualityTestOn() ? SM::QualityTestPhantom
                                             : SM::Producing)),
                "XRaysReportedOn")},
            // WarmUp (34).
            {SM::WarmUp, ME_BELT_STOPPED, To<SM::Idle>("BeltStopped")},
            {SM::WarmUp, ME_DIAGNOSTICS_START, kDiagSetBelt},
            {SM::WarmUp, 36, kLouverWrong},
            {SM::WarmUp, ME_WARMUP_CANCELLED, To<SM::WaitForXRays>("WarmUpCancelled")},
            {SM::WarmUp, ME_WARMUP_DONE, To<SM::WaitBeforeNormalization>("WarmUpDone")},
            {SM::WarmUp, ME_TICK,
             If(GUARD(if (m.TickCountdown <= 0) {
                    // Stops at 0 so that the row for ME_XRAYS_OFF can report the lack of beam.
                    // Once reported, the countdown is -1 and stays there.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(A::CountDown(m)))),
                "CountDown")},
            {SM::WarmUp, ME_XRAYS_OFF,
             If(GUARD(if (m.TickCountdown != 0) {
                    // Just the value 0 reports. Before that the beam still has time to come up,
                    // and -1 means that it was reported already. The warm-up itself goes on in
                    // either case.
                    next = SM::kNoChange;
                    return;
                } Only(f, next, taken, ACT(A::ReportNoXRays(m)))),
                "ReportNoXRays")},
    };
    return kRows;
}

const StateActionsImpl::Table& StateActionsImpl::Transitions() {
    static const Table table = [] {
        Table t{};
        for (const Row& r : Rows()) {
            // A row for one state fills one cell. Rows are applied in order, so a second row for
            // the same state and event would silently replace the first.
            if (r.state != kAnyOperatingState) {
                t[size_t(r.state)][size_t(r.event)] = r.cell;
                continue;
            }
            // General rows are copied to the operating states. Initial is left out because nothing
            // runs yet, and Error because it handles the same events in place; a copy there would
            // leave and enter Error again for each further fault.
            for (int s = 0; s < SM::kStates; ++s)
                if (s != SM::Initial && s != SM::Error && s != SM::Spare)
                    t[size_t(s)][size_t(r.event)] = r.cell;
        }
        return t;
    }();
    return table;
}

#undef ACT
#undef TRANS
#undef GUARD

// --- the state machine ---------------------------------------------------------------------

IOBStateMachine::IOBStateMachine() {
    StateActionsImpl::Transitions();  // built before the first event, not inside a dispatch
    Reset();
}

// The timer callback holds a pointer to this object, so the timer must be stopped before the
// members are destroyed.
IOBStateMachine::~IOBStateMachine() { KillWarmupTimer(); }

void IOBStateMachine::Reset() {
    {
        plat::CriticalSectionLock guard(dispatchLock_);
        busy_ = false;
    }
    // The state is set directly, so the exit action of the previous state does not run. A caller
    // that resets a machine in operation must have stopped its devices before.
    state_ = Initial;  // Initial has no entry action
}

const IOBStateMachine::StateActions& IOBStateMachine::StateTableEntry(int state) {
    return StateActionsImpl::kStateTable[size_t(state)];
}

const IOBStateMachine::Cell& IOBStateMachine::TransitionCell(int state, int event) {
    // The indices are not checked here. Events are limited by PostEvent, and states must be values
    // that the table or Reset has set.
    return StateActionsImpl::Transitions()[size_t(state)][size_t(event)];
}

std::span<const IOBStateMachine::TransitionRow> IOBStateMachine::TransitionRows() {
    // Gives the rows as written: a general row appears once with kAnyOperatingState and not once
    // for each state it is copied to.
    return StateActionsImpl::Rows();
}

// Without a finished normalization, the next belt start cannot take the short way from Idle to
// WaitForXRays that automatic normalization allows.
void IOBStateMachine::ClearStateFlags() {
    NormalizationDone = false;
    CalibrationValid = false;
}

// The first caller becomes the dispatcher and works until the queue is empty. Other threads, and
// actions that post from inside a dispatch, just add to the queue and return, so a return from
// here does not mean that the event has been handled.
void IOBStateMachine::PostEvent(int event) {
    // Out-of-range values are dropped, as they would index outside the table. Actions that have no
    // result to report use -1 for this.
    if (event < 0 || event >= kEvents) return;
    {
        plat::CriticalSectionLock guard(dispatchLock_);
        if (busy_) {
            queue_.push_back(event);
            return;
        }
        // Claimed under the same lock as the test above, so two threads cannot both become the
        // dispatcher.
        busy_ = true;
    }
    for (;;) {
        // Runs without the lock. Actions may sleep or post events themselves, and other threads
        // must be able to queue theirs meanwhile.
        Dispatch(event);
        plat::CriticalSectionLock guard(dispatchLock_);
        if (queue_.empty()) {
            // The empty test and this reset share one lock. If they were apart, an event queued in
            // between would find the machine busy and then lie there until some later post.
            busy_ = false;
            return;
        }
        event = queue_.front();
        queue_.pop_front();
    }
}

void IOBStateMachine::Dispatch(int event) {
    // Read once, so the cell and the exit action belong to the same state even though the state
    // changes in the course of the dispatch.
    const int current = state_.load();
    const Cell& cell = TransitionCell(current, event);
    auto leave = [&] {
        const StateActions& s = StateTableEntry(current);
        if (s.exit) {
            OnDispatchStep("exit", s.exitName);
            s.exit(*this);
        }
    };
    auto enter = [&](int next) {
        // The new state is stored before its entry action runs, so other threads see it while the
        // entry is still at work. The transition function before it still runs with the old state
        // stored.
        state_ = next;
        const StateActions& s = StateTableEntry(next);
        if (s.entry) {
            OnDispatchStep("entry", s.entryName);
            s.entry(*this);
        }
    };
    switch (cell.kind) {
    case DoAction:
        OnDispatchStep("do", cell.name);
        // The return value is not used. Some rows have no function: they mark the event as known
        // in that state and do nothing.
        if (cell.function) cell.function(*this);
        break;
    case Go: {
        // The exit action comes before the transition function, so what the function sets, such as
        // an error code, is not wiped by the exit.
        leave();
        OnDispatchStep("do", cell.name);
        enter(cell.function ? cell.function(*this) : cell.next);
        break;
    }
    case Guarded: {
        Transition followUp = nullptr;
        // Starts at no change, so a guard that sets nothing leaves the machine as it is.
        int next = kNoChange;
        bool taken = false;
        cell.guard(*this, followUp, next, taken);
        // Tested before taken, so an ignored event runs no action and leaves no trace step.
        if (next == kNoChange) break;
        if (taken) {
            leave();
            OnDispatchStep("do", cell.name);
            // The follow-up runs to its end before the state is changed, and the state it returns
            // takes the place of next.
            enter(followUp ? followUp(*this) : next);
        } else {
            OnDispatchStep("do", cell.name);
            if (followUp) followUp(*this);
        }
        break;
    }
    case Empty:
    default: break;
    }
}

// --- warm-up -------------------------------------------------------------------------------

bool IOBStateMachine::StartWarmupTimer() {
    try {
        // The first call comes after a full period, because EnterWarmUp has already made the tick
        // for the start. The period has to match the 1000 ms that WarmupTick takes off each time.
        warmupTimer_.Start(1000, 1000, [this] { WarmupTick(); });
        return true;
    } catch (const std::exception&) {
        TraceFormat("ERROR: StateMachine: Could not start timer! (%d)", static_cast<int>(errno));
        return false;
    }
}

void IOBStateMachine::StopWarmupTimer() { warmupTimer_.Stop(); }

void IOBStateMachine::KillWarmupTimer() {
    bool running = false;
    {
        plat::CriticalSectionLock guard(warmupLock_);
        // Reads and clears the flag in one step, so of several callers just one stops the timer. A
        // tick that gets the lock afterwards sees false and returns.
        running = warmupTimerRunning_.exchange(false);
    }
    // Outside the lock: a tick waiting for it would otherwise never let the stop finish.
    if (running) StopWarmupTimer();
}

void IOBStateMachine::WarmupTick() {
    plat::CriticalSectionLock guard(warmupLock_);
    // Covers a tick that was waiting for the lock while the warm-up was ended, and the first tick
    // by hand when the timer could not be started.
    if (!warmupTimerRunning_) return;
    const int remaining = WarmupRemainingMs;
    // The state machine is passed along as the context that the two handlers get back. The last
    // two values are minutes and seconds: 125000 ms gives 2 and 5.
    if (EventSink)
        EventSink(EVENT_MACHINE_WARM_UP_COUNTDOWN, 50, &IOBStateMachine::OnWarmupConfirmed,
                  &IOBStateMachine::OnWarmupCancelled, nullptr, 0, this, remaining / 60000,
                  (remaining / 1000) % 60);
    // A warm-up of 3 seconds shows 3 on entry, then 2, 1 and 0 with the timer ticks, and ends on
    // the tick that shows 0.
    if (remaining <= 0) {
        SendMachineTraceEvent(41, L"Machine warmup finished");
        PostEvent(ME_WARMUP_DONE);
        WarmupAborted = false;
        StateActionsImpl::LogWarmupNote(*this);
    }
    // Lowered after the display, so each tick shows the time left at that moment.
    WarmupRemainingMs = remaining - 1000;
}

// The handlers post outside the warm-up lock: the post may dispatch the warm-up's exit at
// once, which waits for a tick that in turn waits for this lock.
void IOBStateMachine::OnWarmupConfirmed(void* machine) {
    // The cast is right only for a pointer that was handed over as IOBStateMachine, as WarmupTick
    // does. A pointer to another base or derived class turned into void could point elsewhere.
    auto* m = static_cast<IOBStateMachine*>(machine);
    if (!m) return;
    // Leads to the same normalization as a warm-up that has run its full time. If the machine has
    // left WarmUp in the meantime, no row takes the event and the state does not change.
    m->PostEvent(ME_WARMUP_DONE);
    plat::CriticalSectionLock guard(m->warmupLock_);
    m->WarmupAborted = true;
    StateActionsImpl::LogWarmupNote(*m);
}

void IOBStateMachine::OnWarmupCancelled(void* machine) {
    auto* m = static_cast<IOBStateMachine*>(machine);
    if (!m) return;
    SendMachineTraceEvent(42, L"Machine warmup aborted");
    // Unlike the confirmation, this leads straight to WaitForXRays and so skips the normalization.
    m->PostEvent(ME_WARMUP_CANCELLED);
    plat::CriticalSectionLock guard(m->warmupLock_);
    m->WarmupAborted = true;
    StateActionsImpl::LogWarmupNote(*m);
}
