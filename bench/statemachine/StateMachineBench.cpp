// PostEvent of transitions from an idle machine: the quality test switched off and on again
// (QualityTestPhantom -> QualityTestEnding -> QualityTestPhantom), whose entry actions move a
// calibration shutter that only counts the moves. The peer is a plain switch on the state
// under a mutex that makes the same two moves. Allocations are counted on the posting thread:
// a transition must never touch the heap.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

#include "Base/Trace.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "bench/support/HeapCount.h"

TraceSinkFn TraceSink = nullptr;
StatusSinkFn StatusSink = nullptr;
EventSinkFn EventSink = nullptr;

namespace {

class CountingShutter : public CalibShutter {
public:
    void Start() override {}
    int GetPosition() override { return position; }
    double GetActualPosition() override { return position; }
    int GetState() override { return Ready; }
    bool GotoPosition(int p) override {
        position = p;
        ++moves;
        return true;
    }
    void ClearFault() override {}
    void Home() override {}
    void JogPlus() override {}
    void JogMinus() override {}
    void Stop() override {}
    bool IsMoving() override { return false; }
    bool HasError() override { return false; }
    int position = 0;
    uint64_t moves = 0;
};

class BenchMachine : public IOBStateMachine {
public:
    void Enter(int state) { SetStateDirectly(state); }
};

// The peer: the same two transitions as a plain switch under a lock.
class LockedSwitch {
public:
    explicit LockedSwitch(CalibShutter* shutter) : shutter_(shutter) {}
    void Post(int event) {
        std::lock_guard<std::mutex> guard(lock_);
        switch (current_) {
        case IOBStateMachine::QualityTestPhantom:
            if (event == ME_QUALITY_TEST_OFF) {
                current_ = IOBStateMachine::QualityTestEnding;
                shutter_->GotoPosition(CalibShutter::Open);
            }
            break;
        case IOBStateMachine::QualityTestEnding:
            if (event == ME_QUALITY_TEST_ON) {
                current_ = IOBStateMachine::QualityTestPhantom;
                shutter_->GotoPosition(CalibShutter::PhantomLow);
            }
            break;
        default: break;
        }
    }
    int State() const { return current_; }

private:
    CalibShutter* shutter_;
    std::mutex lock_;
    int current_ = IOBStateMachine::QualityTestPhantom;
};

constexpr int kPairs = 1000;

void BM_PostEventTransition(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    CountingShutter shutter;
    BenchMachine machine;
    machine.SetCalibShutter(&shutter, false);
    machine.Enter(IOBStateMachine::QualityTestPhantom);
    machine.PostEvent(ME_QUALITY_TEST_OFF);  // warm: the tables are built
    machine.PostEvent(ME_QUALITY_TEST_ON);
    CountingShutter peerShutter;
    LockedSwitch peer(&peerShutter);
    double ours = 0, theirs = 0;
    uint64_t allocations = 0;
    for (auto _ : state) {
        const uint64_t before = ThreadHeapAllocations();
        auto t0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            machine.PostEvent(ME_QUALITY_TEST_OFF);
            machine.PostEvent(ME_QUALITY_TEST_ON);
        }
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        allocations += ThreadHeapAllocations() - before;
        ours += s;
        state.SetIterationTime(s);
        t0 = Clock::now();
        for (int i = 0; i < kPairs; ++i) {
            peer.Post(ME_QUALITY_TEST_OFF);
            peer.Post(ME_QUALITY_TEST_ON);
        }
        theirs += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ReportHeapAllocations(state, allocations);
    if (machine.GetState() != IOBStateMachine::QualityTestPhantom ||
        peer.State() != IOBStateMachine::QualityTestPhantom ||
        shutter.moves != peerShutter.moves + 2)
        state.SkipWithError("the machine and its peer did not make the same moves");
    state.SetItemsProcessed(state.iterations() * 2 * kPairs);
    state.counters["vs_locked_switch"] = theirs > 0 ? ours / theirs : 0.0;
}

}  // namespace

BENCHMARK(BM_PostEventTransition)->UseManualTime();
