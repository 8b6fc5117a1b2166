// The machine state machine without hardware: the dispatcher's order and exclusion, and the
// table's cells, each from a state with its flags to the next state and the steps in order.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "MachineTestSupport.h"

using namespace machinetest;

namespace {

// Records every dispatch step; the warm-up timer is the test's.
class StepMachine : public IOBStateMachine {
public:
    // Puts the machine into a state without posting an event. The four-thread test relies on this
    // leaving no step in the record, as it counts the steps exactly.
    void Enter(int state) { SetStateDirectly(state); }
    // Hands over the steps since the last call and empties the record in one locked swap, so no
    // step is lost or returned twice when other threads are recording.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<std::string> out;
        out.swap(steps_);
        return out;
    }
    // Optional hook that runs within the dispatch step, on the thread that runs the step. It can
    // post events and take the record from there.
    std::function<void(const std::string&)> onStep;
    std::atomic<int> inside{0};
    // Counts steps that began while another was still running. It must stay 0: the machine has to
    // run its steps one at a time, whichever threads post.
    std::atomic<int> overlaps{0};

protected:
    void OnDispatchStep(const char* kind, const char* name) override {
        // The increment returns the new number of steps in progress, so anything above 1 means
        // that a second step came in before the first had left.
        if (++inside > 1) ++overlaps;
        const std::string step = std::string(kind) + ":" + name;
        {
            std::lock_guard<std::mutex> lock(m_);
            steps_.push_back(step);
        }
        // Called after the lock on the record is released, because the hook may call Take(), which
        // locks the same mutex. The step still counts as running, so an event dispatched from
        // within the hook would show as an overlap.
        if (onStep) onStep(step);
        --inside;
    }
    // Reports success without starting anything. No tick arrives by itself, so a test decides when
    // time passes by posting the event or setting TickCountdown.
    bool StartWarmupTimer() override { return true; }
    void StopWarmupTimer() override {}

private:
    std::mutex m_;
    std::vector<std::string> steps_;
};

class StateMachineTest : public ConfigFolderTest {
protected:
    void Bind(const std::string& ini = "") {
        // The extra text follows the [Acquisition] section and therefore starts with its own
        // section header.
        WriteMachineIni("[Acquisition]\nLineType=9\n" + ini);
        config_ = std::make_unique<MachineConfig>(Folder());
        // No device is bound, so the transitions run without hardware and leave their mark in the
        // recorded steps, the state and the flags.
        sm_.BindDevices(config_.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    // Declared before the state machine, and so destroyed after it, because the machine is given a
    // raw pointer to it.
    std::unique_ptr<MachineConfig> config_;
    StepMachine sm_;
};

using Steps = std::vector<std::string>;

TEST_F(StateMachineTest, AnEventPostedInsideADispatchRunsAfterItsTransition) {
    Bind();
    sm_.Enter(IOBStateMachine::Idle);
    sm_.onStep = [&](const std::string& step) {
        // The entry step is the last one of the move to Diagnostics, so at this point the
        // transition is still under way while its earlier steps have been recorded.
        if (step == "entry:EnterDiagnostics") {
            // Posted from inside a dispatch, so it must wait in the queue. If it ran at once, its
            // step would be in the record before the Take() below and be thrown away with the
            // rest, and the check after the dispatch would find nothing.
            sm_.PostEvent(ME_XRAYS_ON_REQUEST);
            sm_.onStep = nullptr;
            std::this_thread::yield();
            sm_.PostEvent(-1);  // outside 0..69: ignored
            sm_.PostEvent(70);
            sm_.Take();  // what ran so far
        }
    };
    // Returns after the queue has been worked off, including the event that the hook added, so the
    // record can be checked right away.
    sm_.PostEvent(ME_DIAGNOSTICS_START);
    // The queued event ran only after the entry of Diagnostics had returned.
    EXPECT_EQ(sm_.Take(), (Steps{"do:XRaysOn"}));
    EXPECT_EQ(sm_.GetState(), IOBStateMachine::Diagnostics);
    // An event without a cell is dropped, not kept for later.
    sm_.PostEvent(ME_WRONG_LOUVER_PLATES);
    sm_.PostEvent(ME_DIAGNOSTICS_STOP);
    EXPECT_EQ(sm_.GetState(), IOBStateMachine::Idle);  // BeltStopped was set on the way in
    // The dropped louver-plate event left no step of its own, neither when it was posted nor after
    // the state changed.
    EXPECT_EQ(sm_.Take(), (Steps{"do:DiagnosticStop", "entry:EnterIdle"}));
}

// Four threads post at once: every event runs once, each thread's in its order, and no
// two steps ever overlap.
TEST_F(StateMachineTest, FourPostingThreadsAreServedOnceInOrderOneAtATime) {
    Bind();
    // In Error these faults and their all-clear counterparts have cells that act and stay in the
    // state, so the events can be repeated without limit and each gives exactly one step.
    sm_.Enter(IOBStateMachine::Error);
    const int pairs[4][2] = {{ME_COMPRESSOR_FAULT, ME_COMPRESSOR_OK},
                             {ME_WATER_FLOW_FAULT, ME_WATER_FLOW_OK},
                             {ME_INTERLOCK1_OPEN, ME_INTERLOCK1_CLOSED},
                             {ME_INTERLOCK2_OPEN, ME_INTERLOCK2_CLOSED}};
    // Leads from a recorded step back to its thread and to the half of the pair: 0 for the fault,
    // 1 for its end. The step names do not overlap between threads, so the order of each thread
    // can be followed in the common record.
    const std::map<std::string, std::pair<int, int>> owner = {
            {"do:Raise7", {0, 0}},    {"do:Clear7", {0, 1}},   {"do:Raise8", {1, 0}},
            {"do:Clear8", {1, 1}},    {"do:Raise1", {2, 0}},   {"do:Clear1", {2, 1}},
            {"do:Raise1000", {3, 0}}, {"do:Clear1000", {3, 1}}};
    constexpr int kRounds = 300;
    // Holds the threads back until all four exist; otherwise the first could be finished before
    // the last one starts, and nothing would run at the same time.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                sm_.PostEvent(pairs[t][0]);
                sm_.PostEvent(pairs[t][1]);
            }
        });
    go = true;
    // The record is read after all posts have returned. By then the queue must be empty, with no
    // event left behind for a later post to pick up.
    for (auto& th : threads) th.join();
    const Steps steps = sm_.Take();
    // Four threads with two events in 300 rounds make 2400 steps. More would mean an event that
    // ran twice, fewer one that was lost.
    ASSERT_EQ(steps.size(), size_t(4 * 2 * kRounds));
    int next[4] = {};
    int count[4] = {};
    for (const std::string& s : steps) {
        auto it = owner.find(s);
        // Ends the test on an unknown step before the iterator is used, since the end iterator
        // must not be dereferenced.
        ASSERT_NE(it, owner.end()) << s;
        const auto [thread, half] = it->second;
        EXPECT_EQ(half, next[thread]) << "thread " << thread << " out of order";
        // Set from the half just seen and not by flipping the expected value, so one step out of
        // order is reported once and does not spoil the rest of the check.
        next[thread] = 1 - half;
        ++count[thread];
    }
    for (int c : count) EXPECT_EQ(c, 2 * kRounds);
    EXPECT_EQ(sm_.overlaps, 0);
    EXPECT_EQ(sm_.GetState(), IOBStateMachine::Error);  // never left nor re-entered
}

// One row of the transition tests. The flags function runs after the common reset and sets what
// differs from it; the steps are the full expected record, so an empty list means that the event
// must do nothing at all.
struct Case {
    const char* what;
    int state;
    int event;
    std::function<void(IOBStateMachine&)> flags;
    int next;
    Steps steps;
};

using SM = IOBStateMachine;

TEST_F(StateMachineTest, EveryListedTransitionGoesToItsStateWithItsStepsInOrder) {
    // No calibration shutter is set in this test, so the cells that depend on one take their other
    // way: a calibration request is ignored and the wait leads to Normalization instead of
    // ShutterOpening.
    Bind("[Normalization]\nAutoNormalize=1\n");
    auto none = [](SM&) {};
    // A change of state records exit, action and entry in that order, with exit or entry left out
    // where a state has none. An event that stays in its state records the action alone. The
    // waiting cases differ by the ticks left: X-rays off gives a retry at 10, nothing at 5 and the
    // error state at 0.
    const std::vector<Case> cases = {
            {"start",
             SM::Initial,
             ME_INITIALIZE,
             none,
             SM::Idle,
             {"do:StartLoops", "entry:EnterIdle"}},
            {"error in Initial ignored", SM::Initial, ME_INTERLOCK1_OPEN, none, SM::Initial, {}},
            {"belt start, no normalization yet",
             SM::Idle,
             ME_BELT_RUNNING,
             none,
             SM::WaitBeforeNormalization,
             {"do:BeltRunning", "entry:EnterWaitBeforeNormalization"}},
            {"belt start, valid normalization",
             SM::Idle,
             ME_BELT_RUNNING,
             [](SM& m) { m.NormalizationDone = true; },
             SM::WaitForXRays,
             {"do:BeltRunning", "entry:EnterWaitForXRays"}},
            {"belt start, gains changed",
             SM::Idle,
             ME_BELT_RUNNING,
             [](SM& m) {
                 // A normalization that was done but has become invalid counts as none: the case
                 // above, with the first flag alone, goes straight to WaitForXRays.
                 m.NormalizationDone = true;
                 m.NormalizationInvalid = true;
             },
             SM::WaitBeforeNormalization,
             {"do:BeltRunning", "entry:EnterWaitBeforeNormalization"}},
            {"X-rays on in Idle switched off",
             SM::Idle,
             ME_XRAYS_ON,
             none,
             SM::Idle,
             {"do:XRaysOff"}},
            {"interlock in Producing",
             SM::Producing,
             ME_INTERLOCK1_OPEN,
             none,
             SM::Error,
             {"do:ReportInterlock1Open", "entry:EnterError"}},
            {"acquisition idle",
             SM::Producing,
             ME_ACQUISITION_NOT_RUNNING,
             none,
             SM::AcquisitionStopped,
             {"do:AcquisitionIdle", "entry:EnterAcquisitionStopped"}},
            {"X-rays off in Producing",
             SM::Producing,
             ME_XRAYS_OFF,
             none,
             SM::Idle,
             {"do:XRaysReportedOff", "entry:EnterIdle"}},
            {"calibration without shutter ignored",
             SM::Producing,
             ME_CALIBRATION,
             none,
             SM::Producing,
             {}},
            {"diagnostics from Producing",
             SM::Producing,
             ME_DIAGNOSTICS_START,
             [](SM& m) { m.BeltStopped = true; },
             SM::Diagnostics,
             {"do:ClearBeltStopped", "entry:EnterDiagnostics"}},
            {"louver plates in Diagnostics dropped",
             SM::Diagnostics,
             ME_WRONG_LOUVER_PLATES,
             none,
             SM::Diagnostics,
             {}},
            {"error event in Error: no re-entry",
             SM::Error,
             ME_INTERLOCK1_OPEN,
             none,
             SM::Error,
             {"do:Raise1"}},
            {"detector fault in Error ignored", SM::Error, ME_DETECTOR_FAULT, none, SM::Error, {}},
            {"generator fault in Error ignored",
             SM::Error,
             ME_GENERATOR_ERROR,
             none,
             SM::Error,
             {}},
            {"all clear, belt running",
             SM::Error,
             ME_MACHINE_HEALTHY,
             none,
             SM::ErrorsCleared,
             {"exit:LeaveError", "do:AllClear", "entry:EnterErrorsCleared"}},
            {"all clear, belt stopped in error",
             SM::Error,
             ME_MACHINE_HEALTHY,
             [](SM& m) { m.BeltStoppedInError = true; },
             SM::Idle,
             {"exit:LeaveError", "do:AllClear", "entry:EnterIdle"}},
            {"all clear in diagnostics",
             SM::Error,
             ME_MACHINE_HEALTHY,
             [](SM& m) { m.DiagnosticMode = true; },
             SM::Diagnostics,
             {"exit:LeaveError", "do:AllClear", "entry:EnterDiagnostics"}},
            {"belt stop after errors cleared",
             SM::ErrorsCleared,
             ME_BELT_STOPPED,
             none,
             SM::Idle,
             {"exit:LeaveErrorsCleared", "do:BeltStopped", "entry:EnterIdle"}},
            {"wait: 10 ticks left, X-rays off: retry",
             SM::WaitForXRays,
             ME_XRAYS_OFF,
             [](SM& m) { m.TickCountdown = 10; },
             SM::WaitForXRays,
             {"do:XRaysReportedOff"}},
            {"wait: 5 ticks left, X-rays off: nothing",
             SM::WaitForXRays,
             ME_XRAYS_OFF,
             [](SM& m) { m.TickCountdown = 5; },
             SM::WaitForXRays,
             {}},
            {"wait: none left, X-rays off",
             SM::WaitForXRays,
             ME_XRAYS_OFF,
             [](SM& m) { m.TickCountdown = 0; },
             SM::NoXRaysError,
             {"exit:LeaveWaitForXRays", "do:XRaysReportedOff", "entry:EnterNoXRaysError"}},
            {"wait: X-rays on too early",
             SM::WaitForXRays,
             ME_XRAYS_ON,
             [](SM& m) { m.TickCountdown = 1; },
             SM::WaitForXRays,
             {}},
            {"wait: X-rays on in time",
             SM::WaitForXRays,
             ME_XRAYS_ON,
             [](SM& m) { m.TickCountdown = 0; },
             SM::Producing,
             {"exit:LeaveWaitForXRays", "do:XRaysReportedOn", "entry:EnterProducing"}},
            {"wait before normalization, not locked",
             SM::WaitBeforeNormalization,
             ME_TICK,
             [](SM& m) { m.TickCountdown = 0; },
             SM::WaitBeforeNormalization,
             {"do:NormalizationWaitTick"}},
            {"wait before normalization, locked",
             SM::WaitBeforeNormalization,
             ME_TICK,
             [](SM& m) {
                 // The count-down has run out and both button groups are locked. The case before
                 // has the same count-down without the locks and stays where it is.
                 m.TickCountdown = 0;
                 m.CalibrationButtonsLocked = true;
                 m.ServiceButtonsLocked = true;
             },
             SM::Normalization,
             {"do:NormalizationWaitTick", "entry:EnterNormalization"}},
            {"normalization failed",
             SM::Normalization,
             ME_OFFSET_FAILED,
             none,
             SM::NormalizationFailed,
             {"exit:LeaveNormalization", "do:OffsetFailed", "entry:EnterNormalizationFailed"}},
            {"normalization failed in diagnostics",
             SM::Normalization,
             ME_CALC_NORMALIZATION_FAILED,
             [](SM& m) { m.DiagnosticMode = true; },
             SM::Diagnostics,
             {"exit:LeaveNormalization", "do:CalcNormalizationFailed", "entry:EnterDiagnostics"}},
            {"belt stop in diagnostics' normalization ignored",
             SM::Normalization,
             ME_BELT_STOPPED,
             [](SM& m) { m.DiagnosticMode = true; },
             SM::Normalization,
             {}},
            {"normalized, X-rays on",
             SM::Normalization,
             ME_XRAYS_ON,
             [](SM& m) {
                 // Full scale was requested and the calculation is finished, so X-rays coming on
                 // here end the normalization instead of being a step within it.
                 m.FullScaleRequested = true;
                 m.CalcDone = true;
             },
             SM::WaitForXRays,
             {"exit:LeaveNormalization", "do:XRaysReportedOn", "entry:EnterWaitForXRays"}},
            {"warm-up cancelled",
             SM::WarmUp,
             ME_WARMUP_CANCELLED,
             none,
             SM::WaitForXRays,
             {"exit:LeaveWarmUp", "do:WarmUpCancelled", "entry:EnterWaitForXRays"}},
            {"warm-up done",
             SM::WarmUp,
             ME_WARMUP_DONE,
             none,
             SM::WaitBeforeNormalization,
             {"exit:LeaveWarmUp", "do:WarmUpDone", "entry:EnterWaitBeforeNormalization"}},
            {"learning: belt stop waits",
             SM::CompensationLearning,
             ME_BELT_STOPPED,
             none,
             SM::CompensationAborting,
             {"exit:RestoreCompensation", "do:RequestStop"}},
            {"aborting ends with the result",
             SM::CompensationAborting,
             ME_COMPENSATION_LEARN_FAILED,
             none,
             SM::Idle,
             {"do:LearningEnded", "entry:EnterIdle"}},
            {"learning failed without shutter",
             SM::CompensationLearning,
             ME_COMPENSATION_LEARN_FAILED,
             none,
             SM::Producing,
             {"exit:RestoreCompensation", "do:CompensationLearnFailed", "entry:EnterProducing"}},
            {"louver plates while waiting",
             SM::WaitForXRays,
             ME_WRONG_LOUVER_PLATES,
             none,
             SM::LouverPlateError,
             {"exit:LeaveWaitForXRays", "do:LouverPlateWrong", "entry:EnterLouverPlateError"}},
            {"louver plates ok",
             SM::LouverPlateError,
             ME_LOUVER_PLATES_OK,
             none,
             SM::ErrorsCleared,
             {"exit:LeaveLouverPlateError", "do:LouverPlateOk", "entry:EnterErrorsCleared"}},
            {"step wait abort",
             SM::CalibrationStepWait,
             ME_CALIBRATION_ABORT,
             none,
             SM::Producing,
             {"do:ResetCalibration", "entry:EnterProducing"}},
            {"imaging done, repeats left, low first",
             SM::CalibrationImaging,
             ME_TICK,
             [](SM& m) {
                 // Imaging time is over with two repeats set, so the shutter goes on to the other
                 // phantom. With a single repeat, as in the shutter table below, the same tick
                 // ends in CalibrationStepWait.
                 m.TickCountdown = 0;
                 m.PhantomRepeats = 2;
                 m.LowPhantomFirst = 1;
             },
             SM::ShutterToPhantomHigh,
             {"exit:LeaveCalibrationImaging", "do:ImagingTick", "entry:MoveShutterToPhantomHigh"}},
            {"Spare has no cells", SM::Spare, ME_INTERLOCK1_OPEN, none, SM::Spare, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One machine runs through all the cases, so a state and its flags are set by hand each
        // time; what the previous transition left in them would otherwise choose the branch.
        sm_.Enter(c.state);
        sm_.DiagnosticMode = false;
        sm_.BeltStopped = false;
        sm_.NormalizationDone = false;
        sm_.NormalizationInvalid = false;
        sm_.BeltStoppedInError = false;
        sm_.CalibrationButtonsLocked = false;
        sm_.ServiceButtonsLocked = false;
        sm_.OffsetRequested = sm_.FullScaleRequested = sm_.CalcDone = false;
        sm_.TickCountdown = 0;
        // After the reset, or the values of the case would be wiped again.
        c.flags(sm_);
        // Empties the record just before the event, so that the comparison sees the steps of this
        // one event.
        sm_.Take();
        sm_.PostEvent(c.event);
        EXPECT_EQ(sm_.GetState(), c.next);
        EXPECT_EQ(sm_.Take(), c.steps);
    }
}

// The running flag follows the run output: on with production, off when it stops or fails.
TEST_F(StateMachineTest, RunningFromProductionUntilTheMachineStopsOrFails) {
    Bind();
    // The two events leave Producing by different ways, the first to Idle and the second to Error,
    // and the flag has to go off on both.
    for (int stop : {ME_XRAYS_OFF, ME_INTERLOCK1_OPEN}) {
        SCOPED_TRACE(stop);
        sm_.Enter(SM::WaitForXRays);
        // X-rays on are accepted once the count-down is at 0; with ticks left the event would be
        // ignored and the machine would not reach Producing.
        sm_.TickCountdown = 0;
        // On the second pass this also shows that stopping in the first pass left the flag off.
        EXPECT_FALSE(sm_.Running);
        sm_.PostEvent(ME_XRAYS_ON);
        ASSERT_EQ(sm_.GetState(), SM::Producing);
        EXPECT_TRUE(sm_.Running);
        sm_.PostEvent(stop);
        EXPECT_NE(sm_.GetState(), SM::Producing);
        EXPECT_FALSE(sm_.Running);
    }
}

// A calibration shutter that only remembers where it was sent.
class SentShutter : public CalibShutter {
public:
    void Start() override {}
    // Both position getters give the place last asked for, as if the shutter had arrived at once.
    // The arrival event is not sent by this class; the cases post it themselves.
    int GetPosition() override { return sent; }
    double GetActualPosition() override { return sent; }
    int GetState() override { return Ready; }
    // Accepts any position and reports success, so no case in the table runs into a refused move.
    bool GotoPosition(int position) override {
        sent = position;
        return true;
    }
    void ClearFault() override {}
    void Home() override {}
    void JogPlus() override {}
    void JogMinus() override {}
    void Stop() override {}
    bool IsMoving() override { return false; }
    bool HasError() override { return false; }
    // Holds -1 until the first move, so a test can tell that no position was sent.
    int sent = -1;
};

// The cells of the sequences that need the calibration shutter, and the rest of the
// operating states' cells.
TEST_F(StateMachineTest, SequenceCellsWithTheCalibrationShutter) {
    // Switches the detector compensation on, which the check after the table needs: the
    // calibration request takes the compensation in because of this setting.
    Bind("[DetectorCompensation]\nEnabled=1\n");
    SentShutter shutter;
    // With a shutter known to the machine, requests that were ignored without one now start their
    // sequences.
    sm_.SetCalibShutter(&shutter, false);
    auto none = [](SM&) {};
    auto calibrating = [](SM& m) { m.CalibrationRunning = true; };
    auto diag = [](SM& m) { m.DiagnosticMode = true; };
    // The table follows the calibration from its request through Open, Alu, Acryl, Fe and the
    // phantoms back to Open, with the failures, aborts and belt stops on the way.
    // CalibrationRunning decides many of the branches: learning done leads on to Acryl while it is
    // set and back through Open when it is not.
    const std::vector<Case> cases = {
            {"calibration request",
             SM::Producing,
             ME_CALIBRATION,
             none,
             SM::WaitBeforeNormalization,
             {"do:StartCalibration", "entry:EnterWaitBeforeNormalization"}},
            {"compensation request",
             SM::Producing,
             ME_DETECTOR_COMPENSATION,
             none,
             SM::WaitBeforeCompensation,
             {"do:CompensationRequest", "entry:EnterWaitBeforeCompensation"}},
            {"normalization request",
             SM::Producing,
             ME_NORMALIZATION,
             none,
             SM::WaitBeforeNormalization,
             {"do:NormalizationRequest", "entry:EnterWaitBeforeNormalization"}},
            {"quality test on",
             SM::Producing,
             ME_QUALITY_TEST_ON,
             none,
             SM::QualityTestPhantom,
             {"do:PauseAcquisition", "entry:MoveShutterToQualityPhantom"}},
            {"quality test off",
             SM::Producing,
             ME_QUALITY_TEST_OFF,
             none,
             SM::QualityTestEnding,
             {"do:PauseAcquisition", "entry:MoveShutterToOpenIfPresent"}},
            {"belt stop in Producing",
             SM::Producing,
             ME_BELT_STOPPED,
             none,
             SM::Idle,
             {"do:BeltStopped", "entry:EnterIdle"}},
            {"wait: shutter to open",
             SM::WaitBeforeNormalization,
             ME_TICK,
             [](SM& m) {
                 // The same tick and locks as in the table without a shutter, where they led to
                 // Normalization; here the shutter has to open first.
                 m.CalibrationButtonsLocked = true;
                 m.ServiceButtonsLocked = true;
             },
             SM::ShutterOpening,
             {"do:NormalizationWaitTick", "entry:EnterShutterNormalization"}},
            {"wait in diagnostics ignores the count-down",
             SM::WaitBeforeCompensation,
             ME_TICK,
             [](SM& m) {
                 // Forty ticks are left and the wait ends all the same, because diagnostic mode
                 // skips the count-down. The locks are still required. The next case has 3 ticks
                 // left without diagnostic mode and stays.
                 m.TickCountdown = 40;
                 m.DiagnosticMode = true;
                 m.CalibrationButtonsLocked = true;
                 m.ServiceButtonsLocked = true;
             },
             SM::ShutterToAlu,
             {"do:CompensationWaitTick", "entry:EnterCompensation"}},
            {"wait counts down",
             SM::WaitBeforeCompensation,
             ME_TICK,
             [](SM& m) { m.TickCountdown = 3; },
             SM::WaitBeforeCompensation,
             {"do:CompensationWaitTick"}},
            {"open: full scale",
             SM::ShutterOpening,
             ME_CALIB_SHUTTER_OPEN,
             none,
             SM::ShutterNormalization,
             {"do:ShutterAtOpen"}},
            {"open: validation to the low phantom",
             SM::ShutterOpening,
             ME_CALIB_SHUTTER_OPEN,
             [](SM& m) {
                 // A validation needs no new full scale, so arriving at Open leads directly to the
                 // phantoms, here the low one first. Without these flags the case above goes to
                 // ShutterNormalization.
                 m.CalibrationRunning = true;
                 m.ValidationOnly = true;
                 m.LowPhantomFirst = 1;
             },
             SM::ShutterToPhantomLow,
             {"do:ShutterAtOpen", "entry:MoveShutterToPhantomLow"}},
            {"blocked: offset once",
             SM::ShutterNormalization,
             ME_CALIB_SHUTTER_BLOCKED,
             [](SM& m) { m.OffsetRequested = true; },
             SM::ShutterNormalization,
             {}},
            {"shutter normalization failed while calibrating",
             SM::ShutterNormalization,
             ME_FULL_SCALE_FAILED,
             calibrating,
             SM::NormalizationFailed,
             {"exit:LeaveShutterNormalization", "do:FullScaleFailed",
              "entry:EnterNormalizationFailed"}},
            {"normalized while calibrating: compensation next",
             SM::ShutterNormalization,
             ME_CALC_NORMALIZATION_DONE,
             [](SM& m) {
                 // With the compensation included the way leads to Alu first; the next case has
                 // CalibrationRunning alone and goes directly to Acryl.
                 m.CalibrationRunning = true;
                 m.CompensationInCalibration = true;
             },
             SM::ShutterToAlu,
             {"exit:LeaveShutterNormalization", "do:NormalizationSucceeded",
              "entry:EnterCompensation"}},
            {"normalized while calibrating: Acryl next",
             SM::ShutterNormalization,
             ME_CALC_NORMALIZATION_DONE,
             calibrating,
             SM::ShutterToAcryl,
             {"exit:LeaveShutterNormalization", "do:NormalizationSucceeded",
              "entry:MoveShutterToAcryl"}},
            {"belt stop opening in diagnostics",
             SM::ShutterOpening,
             ME_BELT_STOPPED,
             diag,
             SM::ShutterOpening,
             {}},
            {"at Alu: learning",
             SM::ShutterToAlu,
             ME_CALIB_SHUTTER_ALU,
             none,
             SM::CompensationLearning,
             {"do:RunDetectorCompensationLearn"}},
            {"belt stop before Alu",
             SM::ShutterToAlu,
             ME_BELT_STOPPED,
             calibrating,
             SM::Idle,
             {"do:RestoreCompensation", "entry:EnterIdle"}},
            {"learned while calibrating",
             SM::CompensationLearning,
             ME_COMPENSATION_LEARN_DONE,
             calibrating,
             SM::ShutterToAcryl,
             {"exit:RestoreCompensation", "do:CompensationLearnDone", "entry:MoveShutterToAcryl"}},
            {"learned: back through Open",
             SM::CompensationLearning,
             ME_COMPENSATION_LEARN_DONE,
             none,
             SM::ShutterToOpen,
             {"exit:RestoreCompensation", "do:CompensationLearnDone", "entry:MoveShutterToOpen"}},
            {"learning failed with shutter",
             SM::CompensationLearning,
             ME_COMPENSATION_LEARN_FAILED,
             calibrating,
             SM::ShutterToOpen,
             {"exit:RestoreCompensation", "do:CompensationLearnFailed", "entry:MoveShutterToOpen"}},
            {"at Acryl",
             SM::ShutterToAcryl,
             ME_CALIB_SHUTTER_ACRYL_RAMP,
             none,
             SM::AcrylMeasuring,
             {"do:RunGetAcrylValues"}},
            {"Acryl failed",
             SM::AcrylMeasuring,
             ME_ACRYL_VALUES_FAILED,
             calibrating,
             SM::ShutterToOpen,
             {"do:AcrylValuesFailed", "entry:MoveShutterToOpen"}},
            {"Acryl done",
             SM::AcrylMeasuring,
             ME_ACRYL_VALUES_DONE,
             none,
             SM::ShutterToFe,
             {"do:AcrylValuesDone", "entry:MoveShutterToFe"}},
            {"at Fe",
             SM::ShutterToFe,
             ME_CALIB_SHUTTER_FERRUM_RAMP,
             none,
             SM::FeMeasuring,
             {"do:RunGetFEValues"}},
            {"Fe done, high phantom first",
             SM::FeMeasuring,
             ME_FE_VALUES_DONE,
             calibrating,
             SM::ShutterToPhantomHigh,
             {"do:FeValuesDone", "entry:MoveShutterToPhantomHigh"}},
            {"Fe done after an abort",
             SM::FeMeasuring,
             ME_FE_VALUES_DONE,
             none,
             SM::FeMeasuring,
             {}},
            {"belt stop measuring Fe",
             SM::FeMeasuring,
             ME_BELT_STOPPED,
             calibrating,
             SM::Idle,
             {"do:ResetCalibration", "entry:EnterIdle"}},
            {"at the phantom",
             SM::ShutterToPhantomHigh,
             ME_CALIB_SHUTTER_PHANTOM_HIGH,
             none,
             SM::CalibrationStepWait,
             {"do:ShutterAtPhantomHigh", "entry:SignalCalibrationStep"}},
            {"continue: imaging",
             SM::CalibrationStepWait,
             ME_CALIBRATION_CONTINUE,
             calibrating,
             SM::CalibrationImaging,
             {"do:CalibrationContinue", "entry:EnterCalibrationImaging"}},
            {"continue after completion",
             SM::CalibrationStepWait,
             ME_CALIBRATION_CONTINUE,
             none,
             SM::ShutterToOpen,
             {"do:CalibrationContinue", "entry:MoveShutterToOpen"}},
            {"imaging counts down",
             SM::CalibrationImaging,
             ME_TICK,
             [](SM& m) { m.TickCountdown = 5; },
             SM::CalibrationImaging,
             {"do:ImagingTick"}},
            {"imaging done, last repeat",
             SM::CalibrationImaging,
             ME_TICK,
             [](SM& m) { m.PhantomRepeats = 1; },
             SM::CalibrationStepWait,
             {"exit:LeaveCalibrationImaging", "do:ImagingTick", "entry:SignalCalibrationStep"}},
            {"open again: diagnostics",
             SM::ShutterToOpen,
             ME_CALIB_SHUTTER_OPEN,
             diag,
             SM::Diagnostics,
             {"do:ShutterAtOpen", "entry:EnterDiagnostics"}},
            {"X-rays on in the wait: shutter to Open",
             SM::WaitForXRays,
             ME_XRAYS_ON,
             none,
             SM::ShutterToOpen,
             {"exit:LeaveWaitForXRays", "do:XRaysReportedOn", "entry:MoveShutterToOpen"}},
            {"normalization in diagnostics",
             SM::Diagnostics,
             ME_NORMALIZATION,
             none,
             SM::ShutterOpening,
             {"do:NormalizationRequest", "entry:EnterShutterNormalization"}},
            {"gain change in diagnostics",
             SM::Diagnostics,
             ME_GAIN_SETTING,
             none,
             SM::AutoGain,
             {"do:AutoGainStart", "entry:EnterAutoGain"}},
            {"gain set",
             SM::AutoGain,
             ME_GAIN_SET,
             none,
             SM::Diagnostics,
             {"exit:LeaveAutoGain", "do:AutoGainDone", "entry:EnterDiagnostics"}},
            {"diagnostics stop, belt running, gains changed",
             SM::Diagnostics,
             ME_DIAGNOSTICS_STOP,
             [](SM& m) {
                 // The belt runs, as BeltStopped is reset to false, so leaving Diagnostics does
                 // not end in Idle. The invalid mark outweighs the finished normalization, just as
                 // it does at belt start.
                 m.NormalizationDone = true;
                 m.NormalizationInvalid = true;
             },
             SM::WaitBeforeNormalization,
             {"do:DiagnosticStop", "entry:EnterWaitBeforeNormalization"}},
            {"diagnostics stop, belt running, normalized",
             SM::Diagnostics,
             ME_DIAGNOSTICS_STOP,
             [](SM& m) { m.NormalizationDone = true; },
             SM::WaitForXRays,
             {"do:DiagnosticStop", "entry:EnterWaitForXRays"}},
            {"diagnostics start in Error",
             SM::Error,
             ME_DIAGNOSTICS_START,
             none,
             SM::Error,
             {"do:EnterDiagnosticModeInError"}},
            {"safety alarm in Error",
             SM::Error,
             ME_SAFETY_ALARM,
             none,
             SM::Error,
             {"do:SafetyAlarm"}},
            {"X-rays on in Error", SM::Error, ME_XRAYS_ON, none, SM::Error, {"do:XRaysOff"}},
            {"warm-up: X-rays missing at the end",
             SM::WarmUp,
             ME_XRAYS_OFF,
             none,
             SM::WarmUp,
             {"do:ReportNoXRays"}},
            {"warm-up: X-rays off while counting",
             SM::WarmUp,
             ME_XRAYS_OFF,
             [](SM& m) { m.TickCountdown = 4; },
             SM::WarmUp,
             {}},
            {"normalization: offset first",
             SM::Normalization,
             ME_XRAYS_OFF,
             none,
             SM::Normalization,
             {"do:RunGetOffsetValues"}},
            {"normalization: full scale without offset switches off",
             SM::Normalization,
             ME_FULL_SCALE_DONE,
             none,
             SM::Normalization,
             {"do:FullScaleDone"}},
            {"acquisition stopped: diagnostics",
             SM::AcquisitionStopped,
             ME_DIAGNOSTICS_START,
             none,
             SM::Diagnostics,
             {"exit:LeaveAcquisitionStopped", "do:DiagnosticStart", "entry:EnterDiagnostics"}},
            {"no X-rays: belt stop in diagnostics",
             SM::NoXRaysError,
             ME_BELT_STOPPED,
             diag,
             SM::NoXRaysError,
             {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sm_.Enter(c.state);
        sm_.DiagnosticMode = sm_.BeltStopped = sm_.NormalizationDone = false;
        sm_.NormalizationInvalid = sm_.BeltStoppedInError = false;
        sm_.CalibrationButtonsLocked = sm_.ServiceButtonsLocked = false;
        sm_.OffsetRequested = sm_.FullScaleRequested = sm_.CalcDone = false;
        // These three are reset here and not in the other table's loop, because the cases of this
        // table set them and the branches after them depend on a clean start.
        sm_.CalibrationRunning = sm_.ValidationOnly = sm_.CompensationInCalibration = false;
        sm_.PhantomRepeats = 0;
        // The validation case sets this to 1, while the later Fe case expects the high phantom
        // first and does not set it itself; it therefore relies on this reset.
        sm_.LowPhantomFirst = 0;
        sm_.TickCountdown = 0;
        c.flags(sm_);
        // Drops what was recorded before the event, so the steps compared below belong to it
        // alone.
        sm_.Take();
        sm_.PostEvent(c.event);
        EXPECT_EQ(sm_.GetState(), c.next);
        EXPECT_EQ(sm_.Take(), c.steps);
    }
    // The calibration request started a calibration with the compensation in it.
    sm_.Enter(SM::Producing);
    // The reset before the last case cleared both calibration flags and that case did not set
    // them, so the values checked next come from this request.
    sm_.PostEvent(ME_CALIBRATION);
    EXPECT_TRUE(sm_.CalibrationRunning);
    EXPECT_TRUE(sm_.CompensationInCalibration);
    // The last position asked for is Open, where the normalization of a calibration begins.
    EXPECT_EQ(shutter.sent, CalibShutter::Open);
}

// The tables: error events lead to Error from every operating state; Spare is never a target.
TEST_F(StateMachineTest, ErrorEventsReachErrorFromEveryOperatingState) {
    // Goes through the states by number, so a state added to the machine is covered without a
    // change here, and must then have the error cells too.
    for (int s = 0; s < SM::kStates; ++s) {
        // Initial ignores errors, Error handles them without being entered again and Spare has no
        // cells; the remaining states count as operating.
        const bool operating = s != SM::Initial && s != SM::Error && s != SM::Spare;
        for (int e : {3, 5, 13, 15, 26, 28, 30, 32, 33, 38, 47, 50, 55, 67}) {
            // Compares two truth values, so it works both ways: an operating state must have a Go
            // cell on these events, and the other three must not have one.
            EXPECT_EQ(SM::TransitionCell(s, e).kind == SM::Go, operating) << s << "/" << e;
        }
    }
    // A pair without a row in the table reads back as Empty, which is what the machine takes as
    // nothing to do.
    for (int e = 0; e < SM::kEvents; ++e)
        EXPECT_EQ(SM::TransitionCell(SM::Spare, e).kind, SM::Empty);
}

// The rows of the transition table: each (state, event) once, no row of an operating state on
// an error event (it would silently take the error's place), every cell complete and every
// fixed next state one the machine can be in.
TEST(StateMachineRows, EachCellOnceAndEveryTargetAState) {
    // Collected in a pass of its own, so the check against these events does not depend on where
    // in the table their rows stand.
    std::set<int> errorEvents;
    for (const SM::TransitionRow& r : SM::TransitionRows())
        if (r.state == SM::kAnyOperatingState) errorEvents.insert(r.event);
    // The same number as the events listed by hand in the test above; a new error event has to be
    // added there as well.
    EXPECT_EQ(errorEvents.size(), 14u);
    std::set<std::pair<int, int>> seen;
    for (const SM::TransitionRow& r : SM::TransitionRows()) {
        const std::string at = std::to_string(r.state) + "/" + std::to_string(r.event);
        // The insert reports false when the pair is already there. A row for any operating state
        // has its own state value, so it does not collide here with a row for a single state; the
        // check further down catches that case.
        EXPECT_TRUE(seen.insert({r.state, r.event}).second) << "twice: " << at;
        // The value for any operating state stands for a group and is no state number, so the
        // range check does not apply to it.
        if (r.state != SM::kAnyOperatingState) {
            EXPECT_TRUE(r.state >= 0 && r.state < SM::kStates && r.state != SM::Spare) << at;
            const bool operating = r.state != SM::Initial && r.state != SM::Error;
            // Initial and Error are left out because the error events are not spread over them;
            // Error has rows of its own, such as the one that raises the interlock fault and
            // stays.
            EXPECT_FALSE(operating && errorEvents.count(r.event)) << "takes an error's place: " << at;
        }
        EXPECT_TRUE(r.event >= 0 && r.event < SM::kEvents) << at;
        ASSERT_NE(r.cell.name, nullptr) << at;
        switch (r.cell.kind) {
        case SM::Go:
            EXPECT_EQ(r.cell.guard, nullptr) << at;
            // With a function the next state is worked out when the event arrives, so there is no
            // fixed target to check; without one the target must be a real state.
            if (!r.cell.function) {
                EXPECT_TRUE(r.cell.next >= 0 && r.cell.next < SM::kStates) << at;
                // Initial is where the machine starts, and no row may lead back to it.
                EXPECT_NE(r.cell.next, SM::Initial) << at;
                EXPECT_NE(r.cell.next, SM::Spare) << at;
            }
            break;
        // This kind stands on its guard, so it must have one, and it must not have a function that
        // picks the next state.
        case SM::Guarded:
            EXPECT_NE(r.cell.guard, nullptr) << at;
            EXPECT_EQ(r.cell.function, nullptr) << at;
            break;
        // An action that leaves the state as it is has no condition attached; a row that needs one
        // has to be of the guarded kind.
        case SM::DoAction: EXPECT_EQ(r.cell.guard, nullptr) << at; break;
        // An Empty cell comes from leaving the row out, so a row that says Empty is an error in
        // the table.
        default: ADD_FAILURE() << "empty row " << at;
        }
    }
}

}  // namespace
