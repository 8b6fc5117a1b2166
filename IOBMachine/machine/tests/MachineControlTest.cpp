// The machine control threads on the simulated board: the acquisition loop fed by a
// detector that serves scripted blocks, the pollers stepped by a clock the test controls,
// and the board's own X-ray switching.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Base/testsupport/Eventually.h"
#include "Base/testsupport/WaitUntil.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/detectors/ZVDetector.h"
#include "simulators/zvdetector/ZvDetectorSim.h"
#include "detectors/ZvAPI/ZvAPI.h"
#include "platform/net/Net.h"
#include "simulators/kyusb/KyUsbSim.h"
#include "simulators/kygige/KyGigeSim.h"
#include "IOBMachine/detectors/KYDetectorF01.h"
#include "IOBMachine/detectors/KYDetectorF5.h"
#include "IOBMachine/detectors/KYDetector.h"
#include "IOBMachine/detectors/QDDetector.h"
#include "detectors/Mirvel/CDetectorConnector.h"
#include "simulators/brisal/BrisalRig.h"
#include "simulators/detmodule/DetModuleRig.h"
#include "simulators/usbboard/UsbBoardSim.h"
#include "simulators/gigebox/GigeBoxSim.h"
#include "IOBMachine/detectors/KLDetector.h"
#include "Base/testsupport/Loopback.h"
#include "Base/testsupport/ScratchFolder.h"
#include "Base/testsupport/TestSinks.h"
#include <unistd.h>
#include "IOBMachine/detectors/DK01.h"
#include "IOBMachine/detectors/testsupport/FakeDetector.h"
#include "IOBMachine/detectors/testsupport/LearnedCompensation.h"
#include "IOBMachine/detectors/testsupport/StreamPort.h"
#include "IOBMachine/machine/IOBMachine.h"
#include "IOBMachine/machine/IOBStateMachine.h"
#include "IOBMachine/machine/IOBTavoWithGeneratorIfc.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/peripherals/GVCalibShutterServo.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include <fstream>
#include "IOBMachine/machine/RejectBinLock.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IOBMachine/peripherals/DemoCalibShutter.h"
#include "IOBMachine/peripherals/MDriveCalibShutter.h"
#include "IOBMachine/machine/RadShutter.h"
#include "MachineTestSupport.h"
#include "simulators/board/Tavo3Rig.h"
#include "simulators/genboard/GeneratorBoardSim.h"
#include "simulators/generator/HvGeneratorRig.h"
#include "Base/LogFolder.h"
#include "Base/testsupport/ScratchFolder.h"
#include "IOBMachine/peripherals/NVGenIfc.h"
#include "IOBMachine/peripherals/QDGenerator.h"
#include "IOBMachine/peripherals/SpellmanGenerator.h"
#include "simulators/modbus/ModbusRig.h"
#include "simulators/serialdevices/DeviceRig.h"
#include "IOBMachine/devices/InkjetPrinter.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"

using namespace machinetest;
using testsupport::CountTraceContaining;
using testsupport::HasTraceContaining;
using testsupport::WaitUntil;

namespace {

using namespace std::chrono_literals;

constexpr uint32_t kOutA = 0x1080;
constexpr uint32_t kInA = 0x1040;
constexpr uint32_t kZjwIn = 0x1050;
constexpr uint32_t kZjwOut = 0x1090;
// Shutter-controller status 9 with both louver plate codes 0 (their parity bits set).
constexpr uint32_t kPlatesNone = (1u << 14) | 1u;

// Time moves only when the test steps a loop: each pause of a loop (keyed by its length,
// 250 ms poller, 200 ms input poller) waits until the test lets it pass, and the test waits
// until the loop is back in its next pause.
class StepClock : public ControlClock {
public:
    void Sleep(uint32_t ms) override {
        // The state actions' waits (a shutter, the X-rays) pass at once: only the loops'
        // pauses are stepped.
        if (ms != 250 && ms != 200) return;
        std::unique_lock<std::mutex> lock(m_);
        Lane& lane = lanes_[ms];
        ++lane.entered;
        changed_.notify_all();
        changed_.wait(lock, [&] { return free_ || lane.granted >= lane.entered; });
    }
    int64_t Counter() override {
        {
            std::unique_lock<std::mutex> lock(gate_);
            if (holdCounter_ && std::this_thread::get_id() != holder_) {
                counterHeld_ = true;
                gateChanged_.notify_all();
                gateChanged_.wait(lock, [&] { return !holdCounter_; });
            }
        }
        std::lock_guard<std::mutex> lock(m_);
        return nowNs_;
    }
    // Holds other threads' readings of the counter (the loop's, as it carries out a pause)
    // until ReleaseCounter.
    void HoldCounter() {
        std::lock_guard<std::mutex> lock(gate_);
        holdCounter_ = true;
        counterHeld_ = false;
        holder_ = std::this_thread::get_id();
    }
    bool WaitCounterHeld() {
        std::unique_lock<std::mutex> lock(gate_);
        return gateChanged_.wait_for(lock, testsupport::kWaitLimit, [&] { return counterHeld_; });
    }
    void ReleaseCounter() {
        std::lock_guard<std::mutex> lock(gate_);
        holdCounter_ = false;
        gateChanged_.notify_all();
    }
    int64_t Seconds() override {
        std::lock_guard<std::mutex> lock(m_);
        return 1'700'000'000 + nowNs_ / 1'000'000'000;
    }
    // Waits until the loop with this pause has entered it `count` times.
    bool WaitParked(uint32_t ms, uint64_t count = 1) {
        std::unique_lock<std::mutex> lock(m_);
        return changed_.wait_for(lock, testsupport::kWaitLimit, [&] { return lanes_[ms].entered >= count; });
    }
    // Advances the time by one pause (or by `advanceMs`) and runs that loop's next cycle to
    // its next pause.
    bool Step(uint32_t ms, int cycles = 1, int64_t advanceMs = -1) {
        for (int i = 0; i < cycles; ++i) {
            std::unique_lock<std::mutex> lock(m_);
            Lane& lane = lanes_[ms];
            if (lane.entered == 0 &&
                !changed_.wait_for(lock, testsupport::kWaitLimit, [&] { return lane.entered > 0; }))
                return false;
            nowNs_ += (advanceMs < 0 ? int64_t(ms) : advanceMs) * 1'000'000;
            lane.granted = lane.entered;
            changed_.notify_all();
            if (!changed_.wait_for(lock, testsupport::kWaitLimit, [&] { return lane.entered > lane.granted; }))
                return false;
        }
        return true;
    }
    int64_t NowMs() {
        std::lock_guard<std::mutex> lock(m_);
        return nowNs_ / 1'000'000;
    }
    // Every pause passes at once from now on (for the shut-down).
    void Free() {
        ReleaseCounter();
        std::lock_guard<std::mutex> lock(m_);
        free_ = true;
        changed_.notify_all();
    }

private:
    struct Lane {
        uint64_t entered = 0;
        uint64_t granted = 0;
    };
    std::mutex m_;
    std::condition_variable changed_;
    std::map<uint32_t, Lane> lanes_;
    int64_t nowNs_ = 1'000'000'000;
    bool free_ = false;
    std::mutex gate_;
    std::condition_variable gateChanged_;
    bool holdCounter_ = false;
    bool counterHeld_ = false;
    std::thread::id holder_;
};

class TestBoard : public IOBTavoWithGeneratorIfc {};

class PresentRadShutter : public RadShutter {
public:
    PresentRadShutter(IOBTavo& board, MachineConfig& config) : RadShutter(L"", board, config) {}
    void SetPVmax(double) override {}
};

// The state machine with every posted event recorded; the test ticks the warm-up timer.
class RecordingStateMachine : public IOBStateMachine {
public:
    void Enter(int state) { SetStateDirectly(state); }
    bool StartWarmupTimer() override { return true; }
    void StopWarmupTimer() override {}
    void PostEvent(int event) override {
        {
            std::lock_guard<std::mutex> lock(m_);
            events_.push_back(event);
        }
        IOBStateMachine::PostEvent(event);
    }
    // Ticks counted down in WaitForXRays since it was last entered: a tick posted while an
    // action's result entered it may run before or after the entry.
    void OnDispatchStep(const char* /*kind*/, const char* name) override {
        const std::string step = name ? name : "";
        if (step == "EnterWaitForXRays")
            xrayTicks = 0;
        else if (step == "CountDown" && GetState() == WaitForXRays)
            ++xrayTicks;
    }
    std::atomic<int> xrayTicks{0};
    // The events posted since the last call.
    std::vector<int> Take() {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<int> taken(events_.begin() + static_cast<long>(taken_), events_.end());
        taken_ = events_.size();
        return taken;
    }

private:
    std::mutex m_;
    std::vector<int> events_;
    size_t taken_ = 0;
};

bool Has(const std::vector<int>& events, int event) {
    return std::find(events.begin(), events.end(), event) != events.end();
}

// A detector whose blocks are scripted: each read serves the next block (line values are
// the line's index in the block), or nothing when none is left.
using ScriptDetector = dettest::FakeDetector;
using ScriptBlock = ScriptDetector::Block;

void Script(ScriptBlock block) { ScriptDetector::Script(std::move(block)); }

// `lines` line words from `first` on (wrapping at 16384), with `high` in bits 16-31.
ScriptBlock Lines(uint32_t lines, uint32_t first = 0, uint32_t high = 0) {
    ScriptBlock b;
    for (uint32_t i = 0; i < lines; ++i) b.words.push_back(((first + i) & 0x3FFF) | (high << 16));
    return b;
}

// What the line callback saw of one call.
struct Delivery {
    uint32_t lines;
    std::vector<uint32_t> positions;
    std::vector<uint32_t> flags;
    uint32_t inputBits;
    bool highNull;
    uint32_t code;  // notices
    uint16_t lastValue;
};

struct Deliveries {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Delivery> calls;
    // While set, a delivery waits until it is cleared.
    bool hold = false;
    bool holding = false;

    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, testsupport::kWaitLimit, [&] { return calls.size() >= count; });
    }
    std::vector<Delivery> Copy() {
        std::lock_guard<std::mutex> lock(m);
        return calls;
    }
};

void OnLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines, uint32_t* positions,
             uint32_t inputBits, uint32_t* lineFlags, const wchar_t*, const char*) {
    auto* d = reinterpret_cast<Deliveries*>(user);
    Delivery call{lines, {}, {}, inputBits, high == nullptr, 0, 0};
    if (lines == 0) {
        call.code = positions ? positions[0] : 0xFFFF;
    } else {
        call.positions.assign(positions, positions + lines);
        call.flags.assign(lineFlags, lineFlags + lines);
        call.lastValue = low[size_t(lines) * 512 - 1];
    }
    std::unique_lock<std::mutex> lock(d->m);
    if (lines && d->hold) {
        d->holding = true;
        d->cv.notify_all();
        d->cv.wait(lock, [&] { return !d->hold; });
        d->holding = false;
    }
    d->calls.push_back(std::move(call));
    d->cv.notify_all();
}

struct ListenerCall {
    bool belt, xrays, production;
    int error, status;
};
std::mutex g_listenerLock;
std::vector<ListenerCall> g_listenerCalls;
void Listener(bool belt, bool xrays, bool, bool production, bool, int error, int status, bool, bool,
              bool, uint64_t) {
    std::lock_guard<std::mutex> lock(g_listenerLock);
    g_listenerCalls.push_back({belt, xrays, production, error, status});
}
size_t ListenerCalls() {
    std::lock_guard<std::mutex> lock(g_listenerLock);
    return g_listenerCalls.size();
}

// Events as raised, with the handlers and the literal text.
struct Raised {
    int code;
    int flags;
    EventCallbackFn p1;
    EventCallbackFn p2;
    void* context;
};
std::mutex g_raisedLock;
std::vector<Raised> g_raised;
void CaptureRaised(int code, int flags, EventCallbackFn p1, EventCallbackFn p2, EventCallbackFn p3,
                   int value, void* context, ...) {
    {
        std::lock_guard<std::mutex> lock(g_raisedLock);
        g_raised.push_back({code, flags, p1, p2, context});
    }
    testsupport::CaptureEvent(code, flags, p1, p2, p3, value, context);
}
std::vector<Raised> RaisedOf(int code) {
    std::lock_guard<std::mutex> lock(g_raisedLock);
    std::vector<Raised> out;
    for (const Raised& r : g_raised)
        if (r.code == code) out.push_back(r);
    return out;
}

class MachineControlTest : public ConfigFolderTest {
protected:
    void SetUp() override {
        ConfigFolderTest::SetUp();
        ASSERT_TRUE(rig_.Started());
        ScriptDetector::Reset();
        {
            std::lock_guard<std::mutex> lock(g_raisedLock);
            g_raised.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_listenerLock);
            g_listenerCalls.clear();
        }
        RegisterDetectorClass(DetectorClass::QDDetector,
                              [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                  return new ScriptDetector();
                              });
    }
    void TearDown() override {
        clock_.Free();
        control_.Shutdown();
        acquisition_.ReleaseBuffers();
        board_.CloseBoard();
        RegisterDetectorClass(DetectorClass::QDDetector, nullptr);
        RegisterDetectorClass(DetectorClass::ZVDetectorZorvath, nullptr);
        ConfigFolderTest::TearDown();
    }
    // Opens the board on a USB-family line type (512 pixels, single energy) plus the
    // lines given, and starts the machine control with the poller parked in its first pause.
    void Start(const std::string& extra = "", int lineType = 9, Rejecter* rejecter = nullptr,
               FrequencyDrive* drive = nullptr, InkjetPrinter* printer = nullptr) {
        WriteMachineIni("[Acquisition]\nLineType=" + std::to_string(lineType) + "\n" + extra);
        config_ = std::make_unique<MachineConfig>(Folder());
        OpenBoard();
        ASSERT_TRUE(acquisition_.Initialize(config_.get(), &board_, nullptr));
        if (lineType == 9 && extra.find("DetectorBoxCount") == std::string::npos) {
            ASSERT_EQ(config_->GetPixelCount(), 512);
        }
        control_.SetClock(&clock_);
        // Entering Idle pauses the acquisition; the loop carries that pause out (its notice)
        // before the test's own callback, blocks and start come.
        CatchPauseNotice();
        control_.Initialize(config_.get(), &acquisition_, rejecter, &board_, &board_, printer,
                            drive);
        ASSERT_NO_FATAL_FAILURE(AwaitPauseNotice());
        ASSERT_TRUE(clock_.WaitParked(250));
        ASSERT_TRUE(clock_.WaitParked(200));
        control_.Take();
    }
    // Around a pause: the loop has carried it out, its notice caught here, when the wait
    // returns; the line callback is disconnected.
    void CatchPauseNotice() {
        {
            std::lock_guard<std::mutex> lock(pauseNotices_.m);
            pauseNotices_.calls.clear();
        }
        control_.SetLineCallback(nullptr, 0);  // the same function would keep its old user
        control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&pauseNotices_));
    }
    void AwaitPauseNotice() {
        ASSERT_TRUE(pauseNotices_.WaitFor(1));
        control_.SetLineCallback(nullptr, 0);
        for (const Delivery& d : pauseNotices_.Copy()) {
            ASSERT_EQ(d.lines, 0u);
            ASSERT_EQ(d.code, MachineControl::kNoticePaused);
        }
    }
    // The board's line-interface test at start-up waits for lines.
    void OpenBoard() {
        RecordCableCompensation(rig_, *config_);
        rig_.board().StartFreeRunning();
        ASSERT_TRUE(board_.OpenBoard(config_.get()));
        rig_.board().StopFreeRunning();
    }
    void SetInputs(uint32_t word) { rig_.board().SetInput(kInA, word); }
    // Lamp state after each of `cycles` poller cycles, from the last fault-lamp write.
    std::vector<int> LampPerCycle(int cycles) {
        std::vector<int> lamp;
        for (int i = 0; i < cycles; ++i) {
            rig_.board().ClearOutputLog();
            EXPECT_TRUE(clock_.Step(250));
            int state = -1;
            for (const auto& w : rig_.board().OutputLog())
                if (w.offset == kOutA && (w.value >> 28) == 0) state = (w.value >> 13) & 1;
            lamp.push_back(state);
        }
        return lamp;
    }
    // Writes of one output of register A, sub-register 0 (bit), as (step, on) since the
    // log was cleared: a write that changes it.
    std::vector<uint32_t> SubWrites(int sub) {
        std::vector<uint32_t> words;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == kOutA && int(w.value >> 28) == sub) words.push_back(w.value);
        return words;
    }

    sim::Tavo3Rig rig_;
    StepClock clock_;
    std::unique_ptr<MachineConfig> config_;
    TestBoard board_;
    LineAcquisition acquisition_;
    RecordingStateMachine control_;
    Deliveries deliveries_;
    Deliveries pauseNotices_;
    std::unique_ptr<FrequencyDrive> drive_;  // outlives the control's threads
};

// --- the acquisition loop -----------------------------------------------------------------

TEST_F(MachineControlTest, BlocksReachTheCallbackWithPositionsFlagsAndInputBits) {
    Start();
    control_.SetZjwBoardPresent(true);
    rig_.board().SetInput(kZjwIn, 1u << 15);  // belt-speed bit: all shutters open
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));

    Script(Lines(30));                // the initial lines, not delivered
    Script(Lines(1, 16383));          // one line
    Script(Lines(7, 16380, 0x8000));  // bit 31 set: input bits 1 (USB family)
    Script(Lines(256, 100, 0x1234));  // the largest block
    control_.StartAcquisition();
    ASSERT_TRUE(deliveries_.WaitFor(3));
    std::vector<Delivery> calls = deliveries_.Copy();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].lines, 1u);
    EXPECT_EQ(calls[0].positions, std::vector<uint32_t>{16383});
    EXPECT_EQ(calls[0].inputBits, 0u);
    EXPECT_EQ(calls[1].lines, 7u);
    EXPECT_EQ(calls[1].positions.front(), 16380u);
    EXPECT_EQ(calls[1].positions.back(), 2u);  // wrapped below 16384
    EXPECT_EQ(calls[1].inputBits, 1u);
    EXPECT_EQ(calls[2].lines, 256u);
    EXPECT_EQ(calls[2].positions.back(), 355u);
    EXPECT_EQ(calls[2].inputBits, 0u);
    EXPECT_EQ(calls[2].lastValue, 65535 - 255);  // line 255 of the block, inverted
    for (const Delivery& d : calls) {
        EXPECT_TRUE(d.highNull);  // single energy
        for (uint32_t f : d.flags) EXPECT_EQ(f, MachineControl::kFlagsShuttersOpen);
    }
    EXPECT_TRUE(HasTraceContaining("max lines in buffer: 256"));
    EXPECT_EQ(control_.GetTotalLines(), 264u);

    // The shutter controller reports the belt too slow: every line closed.
    rig_.board().SetInput(kZjwIn, 0);
    Script(Lines(3, 10));
    ASSERT_TRUE(deliveries_.WaitFor(4));
    calls = deliveries_.Copy();
    for (uint32_t f : calls[3].flags) EXPECT_EQ(f, MachineControl::kFlagsShuttersClosed);

    // With a radiation shutter the line word's upper half is the flag word.
    PresentRadShutter shutter(board_, *config_);
    control_.SetRadShutter(&shutter);
    Script(Lines(2, 20, 0x4492));
    ASSERT_TRUE(deliveries_.WaitFor(5));
    calls = deliveries_.Copy();
    for (uint32_t f : calls[4].flags) EXPECT_EQ(f, 0x4492u);
    control_.SetRadShutter(nullptr);
}

// The photo-eye bits come from the reject check, which runs at most once per 40 belt pulses:
// 16380 followed by 20 is an advance of 24.
TEST_F(MachineControlTest, RejectCheckRunsOncePer40PulsesAcrossTheWrapAndGivesTheInputBits) {
    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new ScriptDetector();
                          });
    Rejecter rejecter(nullptr, &board_);
    rejecter.SetPhotoEye(true, 0xF);
    Start("", 66, &rejecter);  // photon counting: not the USB family
    // Each check reads the verification register once: the next queued word.
    rig_.board().QueueInputWords(kInA + 4, {0x1, 0x2, 0x4, 0x8});
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    Script(Lines(30));
    for (uint32_t first : {16300u, 16330u, 16380u, 20u, 30u, 36u}) Script(Lines(4, first, 0x8000));
    control_.StartAcquisition();
    ASSERT_TRUE(deliveries_.WaitFor(6));
    std::vector<uint32_t> bits;
    for (const Delivery& d : deliveries_.Copy()) bits.push_back(d.inputBits);
    EXPECT_EQ(bits, (std::vector<uint32_t>{1, 0, 2, 0, 0, 4}));
    EXPECT_FALSE(deliveries_.Copy()[0].highNull);  // dual energy
}

// The line loop hands each block's belt position to the inkjet printer: a print queued for
// 16800 (row 416) is printed once the belt wraps from 16380 to 420.
TEST_F(MachineControlTest, TheLineLoopPrintsAtTheBeltPositionAcrossTheWrap) {
    testsupport::ScratchFolder line("inkjet-line");
    sim::PtyPair pair;
    ASSERT_TRUE(pair.Start(line.Path().string()));
    sim::MapPorts({{3, pair.A()}}, line.Path().string());
    sim::SerialDevice recorder;
    ASSERT_TRUE(recorder.Start("recorder", pair, line.Path().string(), "{}", 9600));
    InkjetPrinter printer;
    InkjetPrinterSettings settings;
    settings.comPort = 3;
    settings.baudRate = 9600;
    settings.distance = 500;
    printer.StartPrinter(settings);
    Start("", 9, nullptr, nullptr, &printer);
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    Script(Lines(30));  // the initial lines, not delivered
    for (uint32_t first : {16000u, 16380u, 420u}) Script(Lines(4, first));
    // The first block's delivery waits: its position has been handed on, the next not yet.
    deliveries_.hold = true;
    control_.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(deliveries_.m);
        ASSERT_TRUE(deliveries_.cv.wait_for(lock, testsupport::kWaitLimit, [&] { return deliveries_.holding; }));
    }
    printer.Print(16300 + 500, 3, std::unique_ptr<char[]>(new char[3]{'X', '1', 0}));
    {
        std::lock_guard<std::mutex> lock(deliveries_.m);
        deliveries_.hold = false;
    }
    deliveries_.cv.notify_all();
    ASSERT_TRUE(deliveries_.WaitFor(3));
    EXPECT_TRUE(testsupport::Eventually([&] { return recorder.Count("\"rx\": \"5831\"") == 1; },
                                        "the printer's answer 5831"));
    // The loop ends before the printer goes (the parked pollers let go first).
    clock_.Free();
    control_.Shutdown();
}

TEST_F(MachineControlTest, PauseReturnsAfterTheDeliveryInProgressThenTheNoticeFollows) {
    Start();
    // Pausing while nothing is delivered returns at once; the loop then sends its notice.
    CatchPauseNotice();
    control_.PauseAcquisition();
    ASSERT_NO_FATAL_FAILURE(AwaitPauseNotice());
    ASSERT_FALSE(control_.IsAcquisitionRunning());
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));

    deliveries_.hold = true;
    Script(Lines(30));
    Script(Lines(5, 1000));
    control_.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(deliveries_.m);
        ASSERT_TRUE(deliveries_.cv.wait_for(lock, testsupport::kWaitLimit, [&] { return deliveries_.holding; }));
    }
    std::atomic<bool> returned{false};
    std::thread pauser([&] {
        control_.PauseAcquisition();
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);  // the block is still being delivered
    {
        std::lock_guard<std::mutex> lock(deliveries_.m);
        deliveries_.hold = false;
        deliveries_.cv.notify_all();
    }
    pauser.join();
    EXPECT_TRUE(returned);
    ASSERT_TRUE(deliveries_.WaitFor(2));
    const std::vector<Delivery> calls = deliveries_.Copy();
    EXPECT_EQ(calls[0].lines, 5u);
    EXPECT_EQ(calls[1].lines, 0u);
    EXPECT_EQ(calls[1].code, MachineControl::kNoticePaused);
    EXPECT_FALSE(control_.IsAcquisitionRunning());

    // The same callback again keeps it and its user data; null disconnects.
    LineCallbackPair previous = control_.SetLineCallback(&OnLines, 99);
    EXPECT_EQ(previous.callback, &OnLines);
    previous = control_.SetLineCallback(nullptr, 0);
    EXPECT_EQ(previous.user, reinterpret_cast<uint64_t>(&deliveries_));
}

// The loop reads the next block while the one before is still with the callback, never a
// third: both buffers are taken. A pause returns once both have been delivered, in order.
TEST_F(MachineControlTest, TheNextBlockIsReadWhileTheOneBeforeIsDelivered) {
    Start();
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    deliveries_.hold = true;
    Script(Lines(30));
    Script(Lines(4, 100));
    Script(Lines(5, 200));
    Script(Lines(6, 300));
    control_.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(deliveries_.m);
        ASSERT_TRUE(deliveries_.cv.wait_for(lock, testsupport::kWaitLimit, [&] { return deliveries_.holding; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return control_.GetTotalLines() >= 9; }))
            << "timed out waiting for nine lines";
    EXPECT_EQ(control_.GetTotalLines(), 9u);  // the second block read during the first's delivery
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(control_.GetTotalLines(), 9u);  // the third waits for a free buffer

    std::atomic<bool> returned{false};
    std::thread pauser([&] {
        control_.PauseAcquisition();
        returned = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(returned);
    {
        std::lock_guard<std::mutex> lock(deliveries_.m);
        deliveries_.hold = false;
        deliveries_.cv.notify_all();
    }
    pauser.join();
    std::vector<Delivery> calls = deliveries_.Copy();
    ASSERT_GE(calls.size(), 2u);  // both read blocks were delivered when the pause returned
    ASSERT_EQ(calls[0].lines, 4u);
    ASSERT_EQ(calls[1].lines, 5u);
    EXPECT_EQ(calls[0].positions.front(), 100u);
    EXPECT_EQ(calls[1].positions.front(), 200u);
    ASSERT_TRUE(deliveries_.WaitFor(3));
    calls = deliveries_.Copy();
    EXPECT_EQ(calls[2].code, MachineControl::kNoticePaused);
    EXPECT_EQ(calls.size(), 3u);  // the third block was never read
}

// A callback may pause the acquisition itself: it does not wait for its own delivery, and the
// pause is carried out after the block read meanwhile.
struct SelfPausing {
    MachineControl* control;
    Deliveries* deliveries;
};

void OnLinesPausing(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines,
                    uint32_t* positions, uint32_t inputBits, uint32_t* lineFlags,
                    const wchar_t* source, const char* barcode) {
    auto* s = reinterpret_cast<SelfPausing*>(user);
    if (lines) s->control->PauseAcquisition();
    OnLines(reinterpret_cast<uint64_t>(s->deliveries), low, high, lines, positions, inputBits,
            lineFlags, source, barcode);
}

TEST_F(MachineControlTest, ACallbackThatPausesDoesNotWaitForItself) {
    Start();
    SelfPausing self{&control_, &deliveries_};
    control_.SetLineCallback(&OnLinesPausing, reinterpret_cast<uint64_t>(&self));
    Script(Lines(30));
    Script(Lines(4, 100));
    control_.StartAcquisition();
    ASSERT_TRUE(deliveries_.WaitFor(2));
    const std::vector<Delivery> calls = deliveries_.Copy();
    EXPECT_EQ(calls[0].lines, 4u);
    EXPECT_EQ(calls.back().code, MachineControl::kNoticePaused);
    EXPECT_FALSE(control_.IsAcquisitionRunning());
    control_.SetLineCallback(nullptr, 0);
}

// A pause stops the board before it returns: the normalizations start the board themselves
// right after it, and the loop carrying out the pause later must not stop it under them.
TEST_F(MachineControlTest, PausedBoardIsStoppedOnReturnAndALaterBoardStartStands) {
    Start();
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    size_t notices = 0;
    for (int i = 0; i < 40; ++i) {
        SCOPED_TRACE(i);
        control_.StartAcquisition();
        control_.PauseAcquisition();
        EXPECT_FALSE(board_.IsAcquisitionRunning());
        board_.StartAcquisition();  // as a measurement does
        ASSERT_TRUE(deliveries_.WaitFor(++notices));
        EXPECT_EQ(deliveries_.Copy().back().code, MachineControl::kNoticePaused);
        EXPECT_TRUE(board_.IsAcquisitionRunning());
        board_.StopAcquisition();
    }
}

// A start that comes while the loop carries out an earlier pause (leaving Idle right after
// entering it) runs the acquisition: the pause's notice, then the new run's blocks.
TEST_F(MachineControlTest, StartWhileTheLoopCarriesOutAPauseIsNotLost) {
    Start();
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    clock_.HoldCounter();
    std::thread pauser([&] { control_.PauseAcquisition(); });
    const bool held = clock_.WaitCounterHeld();
    Script(Lines(30));
    Script(Lines(4, 50));
    if (held) control_.StartAcquisition();
    clock_.ReleaseCounter();
    pauser.join();
    ASSERT_TRUE(held);
    ASSERT_TRUE(deliveries_.WaitFor(2));
    const std::vector<Delivery> calls = deliveries_.Copy();
    EXPECT_EQ(calls[0].lines, 0u);
    EXPECT_EQ(calls[0].code, MachineControl::kNoticePaused);
    EXPECT_EQ(calls[1].lines, 4u);
    EXPECT_TRUE(control_.IsAcquisitionRunning());
    EXPECT_TRUE(board_.IsAcquisitionRunning());  // the pause's board stop came before the start
}

TEST_F(MachineControlTest, FailedReadLogsRaisesAndDeliversNothingUntilTheNextStart) {
    Start();
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    Script(Lines(30));
    ScriptBlock failing;
    failing.error = 31;
    Script(failing);
    control_.StartAcquisition();
    EXPECT_TRUE(WaitUntil([&] { return !control_.IsAcquisitionRunning(); }))
            << "timed out waiting for the failed read to end the acquisition";
    EXPECT_FALSE(control_.IsAcquisitionRunning());
    EXPECT_TRUE(HasTraceContaining("ERROR: ReadLines returned false"));
    EXPECT_EQ(CountEvents(EVENT_READING_SENSOR_DATA_REPORTED_PROBLEM, EVENT_FLAGS_RAISE), 1u);
    EXPECT_TRUE(deliveries_.Copy().empty());

    // The poller sees the stopped acquisition.
    control_.Take();
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_TRUE(Has(control_.Take(), ME_ACQUISITION_NOT_RUNNING));

    Script(Lines(30));
    Script(Lines(4, 50));
    control_.StartAcquisition();
    ASSERT_TRUE(deliveries_.WaitFor(1));
    EXPECT_EQ(deliveries_.Copy()[0].lines, 4u);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_FALSE(Has(control_.Take(), ME_ACQUISITION_NOT_RUNNING));
}

// --- the poller ---------------------------------------------------------------------------

TEST_F(MachineControlTest, InterlocksAndHealthFollowTheInputs) {
    Start();
    control_.AddStatusListener(&Listener, 1);
    SetInputs(1u << 8);  // interlock 1 open
    ASSERT_TRUE(clock_.Step(250));
    std::vector<int> e = control_.Take();
    EXPECT_TRUE(Has(e, ME_INTERLOCK1_OPEN));
    EXPECT_FALSE(Has(e, ME_MACHINE_HEALTHY));
    EXPECT_TRUE(Has(e, ME_XRAYS_OFF));
    EXPECT_TRUE(Has(e, ME_TICK));

    // Closed: reported once, while the cleared inputs are still reported; then healthy.
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    e = control_.Take();
    EXPECT_TRUE(Has(e, ME_INTERLOCK1_CLOSED));
    EXPECT_TRUE(Has(e, ME_MACHINE_HEALTHY));
    ASSERT_TRUE(clock_.Step(250));
    e = control_.Take();
    EXPECT_FALSE(Has(e, ME_INTERLOCK1_CLOSED));
    EXPECT_FALSE(Has(e, ME_INTERLOCK2_CLOSED));
    EXPECT_FALSE(Has(e, ME_LAMP_CURRENT_OK));
    EXPECT_TRUE(Has(e, ME_MACHINE_HEALTHY));
    EXPECT_TRUE(Has(e, ME_BELT_STOPPED));

    // X-rays reported on: never healthy; the listeners see them and the running belt.
    SetInputs((1u << 20) | (1u << 12));
    ASSERT_TRUE(clock_.Step(250));
    e = control_.Take();
    EXPECT_TRUE(Has(e, ME_XRAYS_ON));
    EXPECT_TRUE(Has(e, ME_BELT_RUNNING));
    EXPECT_FALSE(Has(e, ME_MACHINE_HEALTHY));
    EXPECT_TRUE(HasTraceContaining("Belt start"));
    {
        std::lock_guard<std::mutex> lock(g_listenerLock);
        ASSERT_FALSE(g_listenerCalls.empty());
        EXPECT_TRUE(g_listenerCalls.back().xrays);
        EXPECT_TRUE(g_listenerCalls.back().belt);
    }
    control_.RemoveStatusListener(&Listener);
    const size_t calls = ListenerCalls();
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(ListenerCalls(), calls);
}

std::mutex g_orderLock;
std::vector<std::pair<int, uint64_t>> g_order;
template <int N>
void OrderListener(bool, bool, bool, bool, bool, int, int, bool, bool, bool, uint64_t user) {
    std::lock_guard<std::mutex> lock(g_orderLock);
    g_order.emplace_back(N, user);
}

// Listeners are kept once per pair, in order of callback then user value; removing one
// callback takes its first pair only.
TEST_F(MachineControlTest, ListenersAreCalledOncePerPairAndRemovedOnePairAtATime) {
    Start();
    control_.AddStatusListener(&OrderListener<1>, 2);
    control_.AddStatusListener(&OrderListener<1>, 1);
    control_.AddStatusListener(&OrderListener<1>, 1);
    control_.AddStatusListener(nullptr, 5);
    control_.AddStatusListener(&OrderListener<2>, 0);
    auto cycle = [&] {
        {
            std::lock_guard<std::mutex> lock(g_orderLock);
            g_order.clear();
        }
        EXPECT_TRUE(clock_.Step(250));
        std::lock_guard<std::mutex> lock(g_orderLock);
        std::vector<uint64_t> first;
        for (const auto& [n, user] : g_order)
            if (n == 1) first.push_back(user);
        return std::make_pair(first, g_order.size());
    };
    EXPECT_EQ(cycle(), std::make_pair(std::vector<uint64_t>{1, 2}, size_t(3)));
    control_.RemoveStatusListener(&OrderListener<1>);
    EXPECT_EQ(cycle(), std::make_pair(std::vector<uint64_t>{2}, size_t(2)));
    control_.RemoveStatusListener(&OrderListener<1>);
    control_.RemoveStatusListener(&OrderListener<1>);  // none left: nothing happens
    EXPECT_EQ(cycle(), std::make_pair(std::vector<uint64_t>{}, size_t(1)));
    control_.RemoveStatusListener(&OrderListener<2>);
}

// A failed input read counts as a read of another register: nothing is judged from the
// inputs of an earlier read; the lamp, the listeners and the tick go on.
TEST_F(MachineControlTest, FailedInputReadIsNeverJudgedFromTheStaleInputs) {
    Start();
    control_.AddStatusListener(&Listener, 1);
    SetInputs(1u << 8);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_TRUE(Has(control_.Take(), ME_INTERLOCK1_OPEN));

    rig_.Stop();  // the driver is gone: every read fails
    const size_t calls = ListenerCalls();
    ASSERT_TRUE(clock_.Step(250, 3));
    const std::vector<int> e = control_.Take();
    for (int event : {int(ME_INTERLOCK1_OPEN), int(ME_INTERLOCK1_CLOSED), int(ME_MACHINE_HEALTHY),
                      int(ME_XRAYS_OFF), int(ME_BELT_STOPPED)})
        EXPECT_FALSE(Has(e, event)) << event;
    EXPECT_EQ(std::count(e.begin(), e.end(), int(ME_TICK)), 3);
    EXPECT_EQ(ListenerCalls(), calls + 3);
    EXPECT_EQ(CountTraceContaining("ERROR: MachineControl: Reading the inputs failed"), 1u);
}

std::mutex g_traceEventLock;
std::vector<std::pair<int, std::wstring>> g_traceEvents;
void CaptureTraceEvent(int code, const wchar_t* text) {
    std::lock_guard<std::mutex> lock(g_traceEventLock);
    g_traceEvents.emplace_back(code, text);
}

TEST_F(MachineControlTest, AirConditionerFaultsAfterTheirDelayAndEmergencyStopFromInput19) {
    {
        std::lock_guard<std::mutex> lock(g_traceEventLock);
        g_traceEvents.clear();
    }
    SetMachineTraceEventSink(&CaptureTraceEvent);
    const uint32_t healthy = (1u << 17) | (1u << 18) | (1u << 19);  // alarm inputs low-active
    SetInputs(healthy);
    Start("[AirConditionWiring]\nInsufficientCoolingWaterFlow Signal Connected=1\n"
          "Water Flow Error Delay=1\nCompressorMalfunction Signal Connected=1\n"
          "CompressorMalfunction Error Delay=0\n[SafetySystem]\nSafety System=1\n");

    // Water flow: posted once, delay x 4 + 1 cycles into a continuous fault.
    SetInputs(healthy & ~(1u << 17));
    std::vector<int> cycles;
    for (int i = 1; i <= 7; ++i) {
        ASSERT_TRUE(clock_.Step(250));
        const std::vector<int> e = control_.Take();
        EXPECT_EQ(Has(e, ME_MACHINE_HEALTHY), i < 5) << i;  // the fault counts once posted
        if (Has(e, ME_WATER_FLOW_FAULT)) cycles.push_back(i);
    }
    EXPECT_EQ(cycles, std::vector<int>{5});
    SetInputs(healthy);
    ASSERT_TRUE(clock_.Step(250));
    std::vector<int> e = control_.Take();
    EXPECT_TRUE(Has(e, ME_WATER_FLOW_OK));
    EXPECT_TRUE(Has(e, ME_MACHINE_HEALTHY));
    {
        std::lock_guard<std::mutex> lock(g_traceEventLock);
        EXPECT_EQ(g_traceEvents,
                  (std::vector<std::pair<int, std::wstring>>{{43, L"Aircon water flow error"},
                                                             {44, L"Aircon water flow ok"}}));
    }

    // Compressor without delay: at once. Emergency stop: input 19 low.
    SetInputs(healthy & ~((1u << 18) | (1u << 19)));
    ASSERT_TRUE(clock_.Step(250));
    e = control_.Take();
    EXPECT_TRUE(Has(e, ME_COMPRESSOR_FAULT));
    EXPECT_TRUE(Has(e, ME_EMERGENCY_STOP));
    EXPECT_TRUE(control_.EmergencyStopFlag);
    SetInputs(healthy);
    ASSERT_TRUE(clock_.Step(250));
    e = control_.Take();
    EXPECT_TRUE(Has(e, ME_COMPRESSOR_OK));
    EXPECT_TRUE(Has(e, ME_EMERGENCY_STOP_CLEARED));
    EXPECT_FALSE(control_.EmergencyStopFlag);
    SetMachineTraceEventSink(nullptr);
}

TEST_F(MachineControlTest, FaultLampBlinksOneCycleInFourAndFaultHoldsItOn) {
    Start();
    control_.ChangeFaultCounters(2);
    // 250 ms on, 750 ms off, from the first cycle on.
    EXPECT_EQ(LampPerCycle(8), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 0}));

    // A fault holds the lamp on: the poller leaves it alone.
    control_.ChangeFaultCounters(0);
    EXPECT_EQ(LampPerCycle(2), (std::vector<int>{-1, -1}));
    EXPECT_TRUE(board_.GetIobAShadow(0) & (1u << 13));
    // Its end switches the lamp off at once; the next cycle blinks on.
    rig_.board().ClearOutputLog();
    control_.ChangeFaultCounters(1);
    ASSERT_FALSE(SubWrites(0).empty());
    EXPECT_FALSE(SubWrites(0).back() & (1u << 13));
    const std::vector<int> resumed = LampPerCycle(4);
    EXPECT_EQ(std::count(resumed.begin(), resumed.end(), 1), 1);

    control_.ChangeFaultCounters(3);
    EXPECT_EQ(LampPerCycle(2), (std::vector<int>{0, 0}));
    // Counters below 0 are logged and corrected.
    control_.ChangeFaultCounters(3);
    control_.ChangeFaultCounters(1);
    EXPECT_TRUE(HasTraceContaining("WARNING: FaultBlinkRefCounter out of sync!"));
    EXPECT_TRUE(HasTraceContaining("WARNING: FaultRefCounter out of sync!"));
    control_.ChangeFaultCounters(2);
    EXPECT_EQ(LampPerCycle(1), std::vector<int>{1});
}

TEST_F(MachineControlTest, DefinableMessagesRaiseOnInputAndPulseOnClose) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &CaptureRaised);
    Start("[Definable Messages]\nAuto=1\nManual=1\n"
          "[Auto]\nInputSignal=0\nType=1\nDelay=0\nMessage=Door open\nOutputSignal=1\n"
          "[Manual]\nInputSignal=5\nType=0\nDelay=0\nMessage=Check filter\n"
          "OutputOnClose=2\nOutputOnCloseDuration=250\n");
    auto reserved = [&](int out) { return (board_.GetIobAShadow(0) >> (19 + out)) & 1u; };

    // Delay 0: raised in the first cycle the input is active.
    SetInputs((1u << 2) | (1u << 13));
    ASSERT_TRUE(clock_.Step(250));
    std::vector<Raised> a = RaisedOf(80);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].flags, 0x82);
    EXPECT_STREQ(reinterpret_cast<const wchar_t*>(a[0].p1), L"Door open");
    EXPECT_EQ(reserved(1), 1u);
    std::vector<Raised> b = RaisedOf(98);
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].flags, 0x86);
    ASSERT_NE(b[0].p2, nullptr);

    // Inactive: the automatic one goes, the other stays and is not raised again.
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    a = RaisedOf(80);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1].flags, EVENT_CLEAR);
    EXPECT_EQ(reserved(1), 0u);
    SetInputs(1u << 13);
    ASSERT_TRUE(clock_.Step(250, 2));
    EXPECT_EQ(RaisedOf(98).size(), 1u);

    // The operator closes it: output 2 pulses from then for 250 ms, ended by the first
    // cycle at least 250 ms later.
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    b[0].p2(b[0].context);
    EXPECT_EQ(reserved(2), 1u);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(reserved(2), 0u);
    // Once closed, the input raises it again.
    SetInputs(1u << 13);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(RaisedOf(98).size(), 2u);
}

// A message closed again while its on-close pulse runs restarts that pulse; the output
// ends off once the restarted pulse has run its time.
TEST_F(MachineControlTest, CloseDuringTheOnClosePulseRestartsItAndTheOutputEndsOff) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &CaptureRaised);
    Start("[Definable Messages]\nManual=1\n"
          "[Manual]\nInputSignal=5\nType=0\nDelay=0\nMessage=Door open\n"
          "OutputOnClose=2\nOutputOnCloseDuration=1000\n");
    auto reserved = [&](int out) { return (board_.GetIobAShadow(0) >> (19 + out)) & 1u; };
    SetInputs(1u << 13);  // a flickering door: active whenever the poller looks
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_EQ(RaisedOf(98).size(), 1u);
    const Raised raised = RaisedOf(98)[0];
    raised.p2(raised.context);  // closed at t
    EXPECT_EQ(reserved(2), 1u);
    ASSERT_TRUE(clock_.Step(250, 1, 100));  // raised again at t + 100 ms
    ASSERT_EQ(RaisedOf(98).size(), 2u);
    raised.p2(raised.context);  // and closed again: the pulse restarts
    SetInputs(0);
    std::vector<uint32_t> output;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(clock_.Step(250));  // t + 350, 600, 850, 1100, 1350, 1600
        output.push_back(reserved(2));
    }
    EXPECT_EQ(output, (std::vector<uint32_t>{1, 1, 1, 0, 0, 0}));
}

// The poller's lamp and a fault that begins meanwhile: the fault begins on a thread that
// holds the board lock, after the poller has passed its last step before the lamp.
struct LampRace {
    std::mutex m;
    std::condition_variable cv;
    bool reached = false;
    bool locked = false;
};
LampRace g_lampRace;
void HoldBeforeTheLamp(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                       EventCallbackFn p3, int value, void* context, ...) {
    CaptureRaised(code, flags, p1, p2, p3, value, context);
    if (code != 80 || flags != EVENT_CLEAR) return;
    std::unique_lock<std::mutex> lock(g_lampRace.m);
    g_lampRace.reached = true;
    g_lampRace.cv.notify_all();
    g_lampRace.cv.wait(lock, [] { return g_lampRace.locked; });
}

TEST_F(MachineControlTest, FaultBeginningWhileThePollerWaitsForTheBoardKeepsTheLampOn) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &HoldBeforeTheLamp);
    g_lampRace.reached = g_lampRace.locked = false;
    Start("[Definable Messages]\nDoor=1\n"
          "[Door]\nInputSignal=0\nType=1\nDelay=0\nMessage=Door open\n");
    SetInputs(1u << 2);
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_EQ(RaisedOf(80).size(), 1u);
    // The next cycle clears the message (its report is the last step before the lamp) and
    // then finds no fault: the lamp goes off, unless a fault has begun.
    SetInputs(0);
    std::thread cycle([&] { EXPECT_TRUE(clock_.Step(250)); });
    {
        std::unique_lock<std::mutex> lock(g_lampRace.m);
        ASSERT_TRUE(g_lampRace.cv.wait_for(lock, testsupport::kWaitLimit, [] { return g_lampRace.reached; }));
    }
    board_.Lock().Enter();
    {
        std::lock_guard<std::mutex> lock(g_lampRace.m);
        g_lampRace.locked = true;
        g_lampRace.cv.notify_all();
    }
    std::this_thread::sleep_for(200ms);  // the poller now waits for the board
    control_.ChangeFaultCounters(0);
    board_.Lock().Leave();
    cycle.join();
    EXPECT_TRUE(board_.GetIobAShadow(0) & (1u << 13));
    EXPECT_EQ(LampPerCycle(2), (std::vector<int>{-1, -1}));
    EXPECT_TRUE(board_.GetIobAShadow(0) & (1u << 13));
    control_.ChangeFaultCounters(1);
    EXPECT_FALSE(board_.GetIobAShadow(0) & (1u << 13));
}

// Inputs 12 to 39 come from the extension ports the poller reads again every cycle.
TEST_F(MachineControlTest, ExtensionPortInputRaisesItsMessage) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &CaptureRaised);
    Start("[Definable Messages]\nPorts=1\n"
          "[Ports]\nInputSignal=28\nType=1\nDelay=1\nMessage=Hopper full\n");
    rig_.board().SetExtensionPorts(1u << 16);  // extension input C0
    ASSERT_TRUE(clock_.Step(250, 4));
    EXPECT_TRUE(RaisedOf(105).empty());  // 1 s delay: raised in the fifth active cycle
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_EQ(RaisedOf(105).size(), 1u);
    EXPECT_EQ(board_.GetExtensionInputC(0), 1);
    EXPECT_FALSE(HasTraceContaining("RefreshX38X39ShadowReg!"));
    rig_.board().SetExtensionPorts(0);
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_EQ(RaisedOf(105).size(), 2u);
    EXPECT_EQ(RaisedOf(105)[1].flags, EVENT_CLEAR);
}

TEST_F(MachineControlTest, SlowBeltGivesThreeSlippageWarningsTheThirdWithTheError) {
    Start("[BeltSlippageDetection]\nEnabled=1\nThreshold=85\n[Acquisition]\nTimestampSource=2\n"
          "[ZJWBoard]\nPVmax=1000000\n");
    SetInputs(1u << 12);  // the belt runs, far below 85 % of PVmax
    ASSERT_TRUE(clock_.Step(250));
    const int64_t start = clock_.NowMs();
    int64_t firstWarning = -1, error = -1;
    for (int i = 0; i < 200 && error < 0; ++i) {
        ASSERT_TRUE(clock_.Step(250));
        if (firstWarning < 0 && HasTraceContaining("WARNING: Belt slippage event #1."))
            firstWarning = clock_.NowMs();
        if (HasTraceContaining("ERROR: Belt slippage detected!")) error = clock_.NowMs();
    }
    ASSERT_GE(error, 0);
    EXPECT_TRUE(HasTraceContaining("WARNING: Belt slippage event #2."));
    EXPECT_TRUE(HasTraceContaining("WARNING: Belt slippage event #3. (0/1000000, Threshold: 85%)"));
    EXPECT_EQ(CountEvents(EVENT_BELT_SLIPPAGE, EVENT_FLAGS_RAISE), 1u);
    // The candidate is marked no earlier than 16 whole seconds after the start and counts
    // after more than 5; the error comes with the third event.
    EXPECT_GE(firstWarning - start, 21000);
    EXPECT_LE(firstWarning - start, 23000);
    EXPECT_GE(error - firstWarning, 10500);
    EXPECT_LE(error - firstWarning, 13000);

    // A belt that stops and starts again counts from 0.
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    SetInputs(1u << 12);
    testsupport::ClearTrace();
    ASSERT_TRUE(clock_.Step(250, 4 * 22));
    EXPECT_TRUE(HasTraceContaining("WARNING: Belt slippage event #1."));
    EXPECT_FALSE(HasTraceContaining("WARNING: Belt slippage event #2."));
}

TEST_F(MachineControlTest, InputEdgesFireTheirSignals) {
    Start();
    std::mutex m;
    std::vector<std::pair<int, int>> edges;
    const uint64_t c5 = control_.ConnectInputSignal(5, [&](_InputTrigger t) {
        std::lock_guard<std::mutex> lock(m);
        edges.emplace_back(5, t);
    });
    const uint64_t c10 = control_.ConnectInputSignal(10, [&](_InputTrigger t) {
        std::lock_guard<std::mutex> lock(m);
        edges.emplace_back(10, t);
    });
    EXPECT_NE(c5, 0u);
    EXPECT_EQ(control_.ConnectInputSignal(3, [](_InputTrigger) {}), 0u);
    EXPECT_EQ(control_.ConnectInputSignal(11, [](_InputTrigger) {}), 0u);

    // The input poller reads the inputs as the poller last read them.
    SetInputs(1u << 13);
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_TRUE(clock_.Step(200));
    SetInputs(1u << 18);
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_TRUE(clock_.Step(200));
    control_.DisconnectInputSignal(c10);
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    ASSERT_TRUE(clock_.Step(200));
    EXPECT_FALSE(HasTraceContaining("Input Poller Thread Loop"));
    // A gap of more than 500 ms between two reads is logged.
    ASSERT_TRUE(clock_.Step(250, 2));
    ASSERT_TRUE(clock_.Step(200));
    EXPECT_TRUE(
            HasTraceContaining("ERROR: Input Poller Thread Loop > 500ms! (Duration: 700.00ms)"));
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(edges, (std::vector<std::pair<int, int>>{
                             {5, InputTriggerLowToHigh},
                             {5, InputTriggerHighToLow},
                             {10, InputTriggerLowToHigh},
                     }));
}

// The calibration sequences switch compensation off while they learn and back afterwards.
TEST_F(MachineControlTest, CompensationSwitchReachesTheLineAcquisition) {
    Start();
    control_.SetCompensationActive(true);
    EXPECT_TRUE(acquisition_.IsCompensationActive());
    EXPECT_TRUE(control_.IsCompensationActive());
    control_.SetCompensationActive(false);
    EXPECT_FALSE(acquisition_.IsCompensationActive());
    EXPECT_FALSE(control_.IsCompensationActive());
}

TEST_F(MachineControlTest, ShutDownWithAllLoopsRunningEndsCleanly) {
    Start();
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    Script(Lines(30));
    for (int i = 0; i < 20; ++i) Script(Lines(16, uint32_t(i) * 16));
    control_.StartAcquisition();
    ASSERT_TRUE(deliveries_.WaitFor(5));
    clock_.Free();  // the pollers run free
    std::this_thread::sleep_for(20ms);
    control_.Shutdown();
    EXPECT_TRUE(HasTraceContaining("Poller thread terminated."));
    EXPECT_TRUE(HasTraceContaining("Input Polling thread terminated."));
    EXPECT_TRUE(HasTraceContaining("Acquisition thread stopped!"));
    EXPECT_FALSE(HasTraceContaining("forcing thread to terminate"));
    // X-rays and watchdog off, the line callback disconnected.
    EXPECT_EQ(board_.GetIobAShadow(3) & 0xFFFFu, 65535u);
    EXPECT_EQ(control_.SetLineCallback(nullptr, 0).callback, nullptr);
}

// Reads the test holds until it lets them go.
struct ReadGate {
    std::mutex m;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    static void Hold();
} g_readGate;

void ReadGate::Hold() {
    std::unique_lock<std::mutex> lock(g_readGate.m);
    g_readGate.entered = true;
    g_readGate.cv.notify_all();
    g_readGate.cv.wait(lock, [] { return g_readGate.open; });
}

// An action whose result restarts the acquisition while the control shuts down (a measurement
// ending, its transition entering production) must not keep the acquisition loop alive.
TEST_F(MachineControlTest, ShutDownEndsTheAcquisitionLoopThoughAnActionRestartsIt) {
    Start();
    {
        std::lock_guard<std::mutex> lock(g_readGate.m);
        g_readGate.entered = g_readGate.open = false;
    }
    ScriptDetector::beforeRead = &ReadGate::Hold;
    control_.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(g_readGate.m);
        ASSERT_TRUE(g_readGate.cv.wait_for(lock, 20s, [] { return g_readGate.entered; }));
    }
    std::atomic<bool> restarted{false};
    control_.RunAction(
            [&](MachineControl& c) {
                // The poller has ended: the shut-down has told the loops to end.
                EXPECT_TRUE(testsupport::Eventually(
                        [] { return HasTraceContaining("Poller thread terminated."); },
                        "the poller's end"));
                c.StartAcquisition();
                restarted = true;
                return true;
            },
            -1, -1, "Result");
    clock_.Free();
    std::thread stopper([&] { control_.Shutdown(); });
    EXPECT_TRUE(testsupport::Eventually([&] { return restarted.load(); },
                                        "the action's restart of the acquisition"));
    {
        std::lock_guard<std::mutex> lock(g_readGate.m);
        g_readGate.open = true;
        g_readGate.cv.notify_all();
    }
    stopper.join();
    EXPECT_TRUE(HasTraceContaining("Acquisition thread stopped!"));
    EXPECT_FALSE(HasTraceContaining("forcing thread to terminate"));
}

// --- the board's own X-ray switching -----------------------------------------------------

TEST_F(MachineControlTest, BoardSwitchesXRaysAndPulsesTheWatchdog) {
    bool on = true;
    EXPECT_EQ(board_.IsXRayOn(on), 0);
    EXPECT_FALSE(on);  // not bound to a configuration yet
    EXPECT_EQ(board_.SetXRays(true), IOBTavo::kNoDevice);
    EXPECT_EQ(board_.TriggerWatchdog(), IOBTavo::kNoDevice);

    WriteMachineIni("[Acquisition]\nLineType=9\n");
    config_ = std::make_unique<MachineConfig>(Folder());
    OpenBoard();
    rig_.board().ClearOutputLog();
    testsupport::ClearTrace();

    EXPECT_EQ(board_.SetXRays(true), 0);
    EXPECT_TRUE(HasTraceContaining("SetXRays(1)"));
    EXPECT_TRUE(HasTraceContaining("=> X-ray on"));
    std::vector<uint32_t> w = SubWrites(0);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0] & 0x41u, 0x41u);
    EXPECT_TRUE(rig_.board().XRaysOn());
    EXPECT_EQ(board_.GetLastWrittenSelect(), 0);

    // The same state again writes again but traces nothing.
    testsupport::ClearTrace();
    EXPECT_EQ(board_.SetXRays(true), 0);
    EXPECT_FALSE(HasTraceContaining("X-ray on"));
    EXPECT_EQ(SubWrites(0).size(), 2u);

    EXPECT_EQ(board_.SetXRays(false), 0);
    EXPECT_TRUE(HasTraceContaining("<= X-ray off"));
    EXPECT_EQ(SubWrites(0).back() & 0x41u, 0u);

    rig_.board().ClearOutputLog();
    EXPECT_EQ(board_.TriggerWatchdog(), 0);
    w = SubWrites(1);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_TRUE(w[0] & (1u << 2));
    EXPECT_FALSE(w[1] & (1u << 2));
    EXPECT_GE(rig_.board().OutputLog()[1].timeNs - rig_.board().OutputLog()[0].timeNs, 1'000'000);

    // The X-ray feedback is input bit 20.
    int read = -1;
    SetInputs(1u << 20);
    board_.ReadIOB(0, read);
    EXPECT_EQ(board_.IsXRayOn(on), 0);
    EXPECT_TRUE(on);
    EXPECT_EQ(board_.GetLastXRayState(), 1);
    SetInputs(0);
    board_.ReadIOB(0, read);
    EXPECT_EQ(board_.IsXRayOn(on), 0);
    EXPECT_FALSE(on);
    EXPECT_EQ(board_.GetLastXRayState(), 0);
    EXPECT_TRUE(board_.CheckKVMA());
}

}  // namespace

// --- the machine with a board -------------------------------------------------------------

namespace {

std::atomic<int> g_machineListenerCalls{0};
void CountingListener(bool, bool, bool, bool, bool, int, int, bool, bool, bool, uint64_t) {
    ++g_machineListenerCalls;
}

TEST_F(MachineControlTest, MachineWithBoardRunsItsControlThreadsBehindTheFacade) {
    WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n");
    RecordCableCompensation(rig_, MachineConfig(Folder()));
    rig_.board().StartFreeRunning();
    CreateMachine(Folder());
    rig_.board().StopFreeRunning();
    Machine* machine = GetMachine();
    ASSERT_NE(machine, nullptr);
    ASSERT_FALSE(machine->IsDemoMode());
    for (const char* line :
         {"Starting polling thread...", "Starting input polling thread...",
          "Starting acquisition thread...", "Enabling Watchdog - timeout: 15000"})
        EXPECT_TRUE(HasTraceContaining(line)) << line;
    // The built-in generator: the board object itself.
    EXPECT_EQ(machine->GetGenerator(),
              static_cast<Generator*>(static_cast<IOBTavoWithGeneratorIfc*>(&IOBTavo::Instance())));

    EXPECT_EQ(machine->SetLineCallback(&OnLines, 5).callback, nullptr);
    EXPECT_EQ(machine->SetLineCallback(&OnLines, 6).user, 5u);  // kept
    EXPECT_NE(machine->GetInputSignalIfc()->ConnectInputSignal(4, [](_InputTrigger) {}), 0u);

    // The fault lamp answers the facade; the listeners are called by the poller.
    machine->BeginFault();
    EXPECT_TRUE(IOBTavo::Instance().GetIobAShadow(0) & (1u << 13));
    machine->EndFault();
    EXPECT_FALSE(IOBTavo::Instance().GetIobAShadow(0) & (1u << 13));
    g_machineListenerCalls = 0;
    machine->AddStatusListener(&CountingListener, 1);
    EXPECT_TRUE(WaitUntil([] { return g_machineListenerCalls >= 2; }))
            << "timed out waiting for two status listener calls";
    EXPECT_GE(g_machineListenerCalls, 2);
    machine->RemoveStatusListener(&CountingListener);

    // A reload restarts the threads and keeps the core's callback.
    testsupport::ClearTrace();
    rig_.board().StartFreeRunning();
    machine->ReloadConfiguration();
    rig_.board().StopFreeRunning();
    EXPECT_TRUE(HasTraceContaining("Poller thread terminated."));
    EXPECT_TRUE(HasTraceContaining("Starting polling thread..."));
    EXPECT_EQ(machine->SetLineCallback(nullptr, 0).callback, &OnLines);

    testsupport::ClearTrace();
    DeleteMachine();
    EXPECT_TRUE(HasTraceContaining("Input Polling thread terminated."));
    EXPECT_TRUE(HasTraceContaining("Acquisition thread stopped!"));
    EXPECT_FALSE(HasTraceContaining("forcing thread to terminate"));
}

// The generator board's failures as the I/O board sees them: a refused switch-on and a board
// lost with X-rays on both end with the enable output written off.
TEST_F(MachineControlTest, GeneratorBoardFailuresLeaveTheEnableOutputOff) {
    WriteMachineIni("[Acquisition]\nLineType=9\n");
    config_ = std::make_unique<MachineConfig>(Folder());
    OpenBoard();
    sim::GeneratorBoardSim genBoard("GEN-E");
    genBoard.SetEeprom(0, 1 << 2);  // generator number 1, not identified
    genBoard.SetEeprom(9, 1);
    NVGenIfc boards;
    QDGenerator::Settings settings;
    settings.generatorValue = 5;
    QDGenerator generator(&board_, settings, &boards);
    const uint64_t key = generator.BoardKey();
    ASSERT_NE(key, 0u);

    rig_.board().ClearOutputLog();
    EXPECT_EQ(generator.SetXRays(true), 55);
    std::vector<uint32_t> w = SubWrites(0);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0] & 0x41u, 0x41u);
    EXPECT_EQ(w[1] & 0x41u, 0u);
    EXPECT_FALSE(rig_.board().XRaysOn());

    genBoard.SetEeprom(0, 1 | (1 << 2));
    ASSERT_EQ(boards.FindDevice(key)->ReadEntireEEPROM(), 0);
    ASSERT_EQ(generator.SetXRays(true), 0);
    EXPECT_TRUE(rig_.board().XRaysOn());
    genBoard.Unplug();
    WaitUntil([&] { return !boards.IsConnected(key); }, 20s, 10ms);
    ASSERT_FALSE(boards.IsConnected(key));
    rig_.board().ClearOutputLog();
    EXPECT_EQ(generator.TriggerWatchdog(), 4319);
    w = SubWrites(0);
    ASSERT_FALSE(w.empty());
    EXPECT_EQ(w.back() & 0x41u, 0u);
    EXPECT_FALSE(rig_.board().XRaysOn());
}

TEST_F(MachineControlTest, GeneratorValueChoosesTheGeneratorClass) {
    sim::HvGeneratorRig hv;
    ASSERT_TRUE(hv.Start());
    // A 20W 84kV generator board, generator number 1.
    sim::GeneratorBoardSim genBoard("GEN-M");
    genBoard.SetEeprom(0, 1 | (1 << 2));
    genBoard.SetEeprom(9, 1);
    genBoard.SetGeneralStatus(1u << 3);
    enum Kind { BuiltIn, Board, Tcp };
    const struct {
        int value;
        Kind kind;
    } cases[] = {{4, BuiltIn}, {17, BuiltIn}, {5, Board}, {15, Board}, {16, Tcp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        testsupport::ClearTrace();
        WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
                        "[Generator]\nGenerator=" +
                        std::to_string(c.value) + "\nIP address=127.0.0.1\nPort=" +
                        std::to_string(hv.Port()) + "\nVoltage(kV)=60\nCurrent(mA)=0.5\n");
        RecordCableCompensation(rig_, MachineConfig(Folder()));
        // The program's log folder takes the generator's temperature log.
        std::filesystem::create_directories(dir_ / "log");
        SetLogFolder(c.kind == Tcp ? testsupport::SystemFolder(dir_ / "log") : L"");
        rig_.board().StartFreeRunning();
        CreateMachine(Folder());
        rig_.board().StopFreeRunning();
        SetLogFolder(L"");
        ASSERT_NE(GetMachine(), nullptr);
        Generator* g = GetMachine()->GetGenerator();
        switch (c.kind) {
        case BuiltIn:
            EXPECT_EQ(g, static_cast<Generator*>(
                                 static_cast<IOBTavoWithGeneratorIfc*>(&IOBTavo::Instance())));
            break;
        case Board: {
            auto* qd = dynamic_cast<QDGenerator*>(g);
            ASSERT_NE(qd, nullptr);
            EXPECT_NE(qd->BoardKey(), 0u);
            // The adjustable generator is programmed at start: 60 kV of 84.
            if (c.value == 5) { EXPECT_EQ(genBoard.Poti(0), 182); }
            break;
        }
        case Tcp: {
            auto* tcp = dynamic_cast<SpellmanGenerator*>(g);
            ASSERT_NE(tcp, nullptr);
            EXPECT_TRUE(tcp->IsConnected());
            EXPECT_TRUE(hv.WaitForCommand("VREF 600"));
            EXPECT_TRUE(hv.WaitForCommand("IREF 500"));
            break;
        }
        }
        DeleteMachine();
        // Shut down with the high voltage off.
        if (c.kind == Tcp) { EXPECT_TRUE(hv.WaitForCommand("ENBL 0")); }
    }
}

TEST_F(MachineControlTest, ThePollerReportsADriveWhoseConfigurationIsNotOk) {
    // A drive of an unknown model: created, never configured.
    WriteBytes(dir_ / "Drive.ini", IniBytes("[FrequencyDrive]\nVFD Model=9\n"));
    drive_ = std::make_unique<FrequencyDrive>(Folder() + L"Drive.ini", nullptr);
    ASSERT_FALSE(drive_->IsConfigOk());
    Start("", 9, nullptr, drive_.get());
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_TRUE(Has(control_.Take(), ME_DRIVE_ERROR));
}

// A calibration shutter that cannot reach its drive: the poller posts its error and never a
// position, so nothing is measured through an unknown body, and the machine is not healthy.
TEST_F(MachineControlTest, ThePollerReportsACalibrationShutterInError) {
    // COM 77 leads nowhere: the servo shutter's start fails and keeps the error.
    WriteBytes(dir_ / "Servo.ini", IniBytes("[GVCalibShutterServo]\nCOM-Port=77\n"));
    GVCalibShutterServo shutter(Folder() + L"Servo.ini");
    Start();
    control_.SetCalibShutter(&shutter, false);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_FALSE(Has(control_.Take(), ME_CALIB_SHUTTER_ERROR));
    shutter.Start();
    ASSERT_TRUE(shutter.HasError());
    for (int poll = 0; poll < 2; ++poll) {
        ASSERT_TRUE(clock_.Step(250));
        const std::vector<int> e = control_.Take();
        EXPECT_TRUE(Has(e, ME_CALIB_SHUTTER_ERROR));
        EXPECT_FALSE(Has(e, ME_MACHINE_HEALTHY));
        for (int position : {ME_CALIB_SHUTTER_BLOCKED, ME_CALIB_SHUTTER_OPEN, ME_CALIB_SHUTTER_ALU,
                             ME_CALIB_SHUTTER_ACRYL_RAMP, ME_CALIB_SHUTTER_FERRUM_RAMP,
                             ME_CALIB_SHUTTER_PHANTOM_LOW, ME_CALIB_SHUTTER_PHANTOM_HIGH})
            EXPECT_FALSE(Has(e, position)) << position;
    }
    control_.SetCalibShutter(nullptr, false);
}

// A stepper shutter whose controller, or only its step counter, no longer answers stands
// nowhere known, just homed at Blocked or after a move to Open: the poller posts no position,
// then the shutter's error, so a quality test waiting for its shutter never goes on to
// measure; answering again, the controller gives the real position.
TEST_F(MachineControlTest, AStepperWhoseCounterIsSilentIsNeverInPlace) {
    sim::PtyPair pair;
    sim::SerialDevice controller;
    ASSERT_TRUE(pair.Start(dir_.string()));
    pair.MapPort(11);
    ASSERT_TRUE(controller.Start("mdrive", pair, dir_.string(), "{}", 9600));
    WriteBytes(dir_ / "Stepper.ini", IniBytes("[MDriveCalibShutterStepper]\nCOM-Port=11\n"));
    MDriveCalibShutter::SetAnswerTimeout(300);
    MDriveCalibShutter shutter(Folder() + L"Stepper.ini");
    ASSERT_TRUE(WaitUntil([&] { return controller.Count("\"cmd\": \"P=0\"") == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return shutter.GetState() == CalibShutter::Ready; }));

    Start();
    SetInputs(1u << 12);  // the belt runs: the quality test goes on
    control_.SetCalibShutter(&shutter, true);
    struct Case {
        int at;  // where the shutter stands when its controller stops answering
        int event;
        const char* control;
    };
    for (const Case& c : {Case{CalibShutter::Blocked, ME_CALIB_SHUTTER_BLOCKED, R"({"silent": true})"},
                          Case{CalibShutter::Open, ME_CALIB_SHUTTER_OPEN, R"({"silent": true})"},
                          Case{CalibShutter::Open, ME_CALIB_SHUTTER_OPEN, R"({"mute": ["P"]})"}}) {
        SCOPED_TRACE(testing::Message() << c.control << " at " << c.at);
        // Answering, the controller gives the real position again. (Out of the error state
        // first: leaving it for idle would send the shutter to Blocked.)
        control_.Enter(IOBStateMachine::QualityTestMoving);
        controller.Control("{}");
        if (shutter.GetPosition() != c.at) {
            ASSERT_TRUE(shutter.GotoPosition(c.at));
            ASSERT_TRUE(WaitUntil([&] { return shutter.GetPosition() == c.at; }));
        }
        ASSERT_TRUE(clock_.Step(250));
        EXPECT_TRUE(Has(control_.Take(), c.event));

        control_.ErrorCode = 0;
        control_.Enter(IOBStateMachine::QualityTestMoving);
        controller.Control(c.control);
        std::vector<int> seen;
        for (int cycle = 0; cycle < 3; ++cycle) {
            ASSERT_TRUE(clock_.Step(250));
            for (int e : control_.Take()) seen.push_back(e);
        }
        for (int position : {ME_CALIB_SHUTTER_BLOCKED, ME_CALIB_SHUTTER_OPEN, ME_CALIB_SHUTTER_ALU,
                             ME_CALIB_SHUTTER_ACRYL_RAMP, ME_CALIB_SHUTTER_FERRUM_RAMP,
                             ME_CALIB_SHUTTER_PHANTOM_LOW, ME_CALIB_SHUTTER_PHANTOM_HIGH})
            EXPECT_FALSE(Has(seen, position)) << position;
        EXPECT_TRUE(Has(seen, ME_CALIB_SHUTTER_ERROR));
        EXPECT_NE(control_.GetState(), IOBStateMachine::Producing);
        EXPECT_EQ(control_.ErrorCode, 12);
    }
    control_.SetCalibShutter(nullptr, false);
    MDriveCalibShutter::SetAnswerTimeout(250);
}

// Belt too slow while the production output is on: event 188 once per slow poller cycle.
TEST_F(MachineControlTest, ASlowBeltRaises188OncePerSlowCycle) {
    Start();
    control_.SetZjwBoardPresent(true);
    rig_.board().SetShutterStatus(9, kPlatesNone);
    rig_.board().SetShutterStatus(0, 1u << 15);  // fast enough
    board_.SetProductionOutput(true);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(CountEvents(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE), 0u);
    rig_.board().SetShutterStatus(0, 0);
    ASSERT_TRUE(clock_.Step(250, 3));
    EXPECT_EQ(CountEvents(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE), 3u);
    EXPECT_EQ(CountTraceContaining("ERROR: MachineControl: Belt speed too low:"), 1u);
    rig_.board().SetShutterStatus(0, 1u << 15);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(CountEvents(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE), 3u);
}

TEST_F(MachineControlTest, TheMachineCreatesTheConveyorDriveAndHandsItTheBeltFrequency) {
    sim::PtyPair pair;
    sim::DriveSimulator vfd;
    ASSERT_TRUE(pair.Start(dir_.string()));
    pair.MapPort(11);
    ASSERT_TRUE(vfd.Start("wj200", pair, dir_.string()));
    WriteBytes(dir_ / "Drive.ini", IniBytes("[FrequencyDrive]\nVFD Model=2\nCOM-Port=11\n"));
    WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
                    "[BeltSpeed]\nNominalFrequency=35\n[FrequencyDrive]\nFile=Drive.ini\n");
    RecordCableCompensation(rig_, MachineConfig(Folder()));
    rig_.board().StartFreeRunning();
    CreateMachine(Folder());
    rig_.board().StopFreeRunning();
    ASSERT_NE(GetMachine(), nullptr);
    FrequencyDrive* drive = GetMachine()->GetFrequencyDrive();
    ASSERT_NE(drive, nullptr);
    EXPECT_TRUE(drive->IsConfigOk());
    EXPECT_TRUE(HasTraceContaining("NOTE: Frequency Drive configured. Trying to create Frequency "
                                   "Drive."));
    std::vector<std::string> writes;
    for (const auto& r : vfd.Requests())
        if (r.find(R"("fc": 16, "addr": 0,)") != std::string::npos) writes.push_back(r);
    // 20 Hz when the drive is initialised, then the belt frequency in force.
    EXPECT_EQ(writes, (std::vector<std::string>{R"({"fc": 16, "addr": 0, "values": [0, 2000]})",
                                                R"({"fc": 16, "addr": 0, "values": [0, 3500]})"}));
    DeleteMachine();
}

}  // namespace

// --- the state machine on the simulated board -----------------------------------------------

// Events as raised, with the values of the texts the state machine fills in.
struct Seen {
    int code;
    int flags;
    std::vector<int> values;
    std::wstring text;
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;
void CaptureWithValues(int code, int flags, EventCallbackFn p1, EventCallbackFn p2,
                       EventCallbackFn p3, int value, void* context, ...) {
    Seen seen{code, flags, {}, {}};
    va_list args;
    va_start(args, context);
    const int ints = code == EVENT_MACHINE_WARM_UP_COUNTDOWN ? 2
                     : code == EVENT_WRONG_LOUVER_PLATES     ? 3
                                                             : 0;
    for (int i = 0; i < ints; ++i) seen.values.push_back(va_arg(args, int));
    if (code == EVENT_RADIATION_SHUTTER_PROBLEM && (flags & EVENT_RAISE))
        seen.text = va_arg(args, const wchar_t*);
    va_end(args);
    {
        std::lock_guard<std::mutex> lock(g_seenLock);
        g_seen.push_back(seen);
    }
    testsupport::CaptureEvent(code, flags, p1, p2, p3, value, context);
}
std::vector<Seen> SeenOf(int code) {
    std::lock_guard<std::mutex> lock(g_seenLock);
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.code == code) out.push_back(s);
    return out;
}

class StateMachineRigTest : public MachineControlTest {
protected:
    void SetUp() override {
        MachineControlTest::SetUp();
        std::lock_guard<std::mutex> lock(g_seenLock);
        g_seen.clear();
    }
    void StartMachine(const std::string& ini) {
        ScriptDetector::values.assign(512, 1000);  // every line the same: a field to measure
        // The same field with the X-rays off and on: no swing asked of the diodes.
        Start(ini + "[SensorSettings]\nSensorSwingPercentage=0\n");
        ASSERT_EQ(control_.GetState(), IOBStateMachine::Idle);
    }
    // One poller cycle; the X-ray feedback (input 20) follows the board's X-ray output, as
    // the generator's would a cycle later.
    bool Cycle(uint32_t inputs) {
        SetInputs(inputs | (rig_.board().XRaysOn() ? 1u << 20 : 0u));
        return clock_.Step(250);
    }
    // Cycles until the state is reached; measurements run on the pool meanwhile.
    bool CycleUntil(uint32_t inputs, int state) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (control_.GetState() != state && std::chrono::steady_clock::now() < deadline) {
            if (!Cycle(inputs)) return false;
            std::this_thread::sleep_for(1ms);
        }
        return control_.GetState() == state;
    }
    int Lamp() { return (board_.GetIobAShadow(0) >> 13) & 1; }
    // Dual energy on the LIF board (128 pixel pairs) with the detector compensation
    // configured and its tables written; lines free-run fast enough for the learning's
    // 1000 reads a pass.
    void StartLearningMachine(detcomp::LearnedCompensation& tables, const std::string& extra) {
        const std::string ini = "[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
                                "[MachineIdentification]\nMachineType=11\n"
                                "[DetectorCompensation]\nEnabled=1\n" +
                                extra;
        WriteMachineIni("[Acquisition]\nLineType=2\n" + ini);
        const std::wstring name = MachineConfig(Folder()).GetCompensationTableName();
        ASSERT_FALSE(name.empty());
        ASSERT_TRUE(tables.WriteMachineTables(name));
        ASSERT_NO_FATAL_FAILURE(Start(ini, 2));
        ASSERT_TRUE(config_->IsDetectorCompensationEnabled());
        // A pass is 1000 reads: let few of them wait for lines (a read that finds none sleeps
        // 10 ms).
        rig_.board().SetFreeRunningPeriodNs(50000.0, 20);
        rig_.board().StartFreeRunning();
    }

    testsupport::SinkOverride<EventSinkFn> sink_{EventSink, &CaptureWithValues};
};

constexpr uint32_t kBelt = 1u << 12;

TEST_F(StateMachineRigTest, BeltStartWarmsUpNormalizesAndProducesUntilTheBeltStops) {
    StartMachine("[Normalization]\nNormalizationConfirmation=1\nNormalizationConfirmationDelay=3\n"
                 "FullScaleDelaySec=0\n");
    std::filesystem::remove(Native("Normalize.ini"));

    // Belt start: warm-up with the X-rays on and its count-down message at once.
    ASSERT_TRUE(Cycle(kBelt));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::WarmUp);
    EXPECT_EQ(control_.MachineStatus, 4);
    EXPECT_TRUE(rig_.board().XRaysOn());
    control_.WarmupTick();  // the timer, one second later
    std::vector<std::vector<int>> shown;
    for (const Seen& s : SeenOf(EVENT_MACHINE_WARM_UP_COUNTDOWN)) {
        EXPECT_EQ(s.flags, 50);
        shown.push_back(s.values);
    }
    EXPECT_EQ(shown, (std::vector<std::vector<int>>{{0, 3}, {0, 2}}));

    // The operator confirms; the dialog locks its controls when the machine asks.
    IOBStateMachine::OnWarmupConfirmed(&control_);
    EXPECT_EQ(control_.GetState(), IOBStateMachine::WaitBeforeNormalization);
    EXPECT_TRUE(control_.WarmupAborted);
    EXPECT_FALSE(control_.CalibrationButtonsAllowed);
    EXPECT_FALSE(control_.AreServiceButtonsAllowed());
    EXPECT_EQ(board_.GetOutputA17(), 1);
    ASSERT_TRUE(Cycle(kBelt));  // not locked yet: still waiting
    EXPECT_EQ(control_.GetState(), IOBStateMachine::WaitBeforeNormalization);
    control_.CalibrationButtonsLocked = true;
    control_.ServiceButtonsLocked = true;

    // Normalization by switching, X-rays on: full scale first, then the offset.
    control_.Take();
    ASSERT_TRUE(CycleUntil(kBelt, IOBStateMachine::WaitForXRays));
    std::vector<int> order;
    for (int e : control_.Take())
        if (e == ME_FULL_SCALE_DONE || e == ME_OFFSET_DONE || e == ME_CALC_NORMALIZATION_DONE)
            order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<int>{ME_FULL_SCALE_DONE, ME_OFFSET_DONE, ME_CALC_NORMALIZATION_DONE}));
    EXPECT_TRUE(std::filesystem::exists(Native("Normalize.ini")));
    EXPECT_TRUE(control_.NormalizationDone);
    EXPECT_TRUE(HasTraceContaining("Normalization ok."));

    // 20 ticks of X-rays reported on, then production.
    for (int i = 0; i < 40 && control_.GetState() == IOBStateMachine::WaitForXRays; ++i)
        ASSERT_TRUE(Cycle(kBelt));
    EXPECT_EQ(control_.xrayTicks, 20);
    ASSERT_EQ(control_.GetState(), IOBStateMachine::Producing);
    EXPECT_EQ(board_.GetOutputA14(), 1);
    EXPECT_EQ(board_.GetOutputA17(), 0);
    EXPECT_EQ(control_.MachineStatus, 1);
    EXPECT_TRUE(control_.IsAcquisitionRunning());

    // The belt stops: everything off.
    testsupport::ClearTrace();
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Idle);
    EXPECT_EQ(board_.GetOutputA14(), 0);
    EXPECT_EQ(board_.GetOutputA17(), 0);
    EXPECT_FALSE(rig_.board().XRaysOn());
    EXPECT_EQ(control_.MachineStatus, 0);
    EXPECT_TRUE(HasTraceContaining("Setup Cycles: "));
}

// From diagnostics with the X-rays off the offset comes first; a belt stop during the
// normalization is ignored there, and it returns to diagnostics.
TEST_F(StateMachineRigTest, DiagnosticNormalizationWithXRaysOffMeasuresTheOffsetFirst) {
    StartMachine("[Normalization]\nFullScaleDelaySec=0\n");
    control_.StartDiagnosticAcquisition();
    ASSERT_EQ(control_.GetState(), IOBStateMachine::Diagnostics);
    EXPECT_EQ(control_.MachineStatus, 5);
    control_.PostEvent(ME_NORMALIZATION);
    ASSERT_EQ(control_.GetState(), IOBStateMachine::Normalization);
    control_.Take();
    ASSERT_TRUE(CycleUntil(0, IOBStateMachine::Diagnostics));
    std::vector<int> order;
    for (int e : control_.Take())
        if (e == ME_FULL_SCALE_DONE || e == ME_OFFSET_DONE || e == ME_CALC_NORMALIZATION_DONE)
            order.push_back(e);
    EXPECT_EQ(order,
              (std::vector<int>{ME_OFFSET_DONE, ME_FULL_SCALE_DONE, ME_CALC_NORMALIZATION_DONE}));
    EXPECT_TRUE(control_.NormalizationDone);
}

TEST_F(StateMachineRigTest, WithheldXRaysAreRetriedOnceAtTenTicksThenFailTheWait) {
    StartMachine("[Normalization]\nNormalizationConfirmation=2\n");
    SetInputs(kBelt);  // no X-ray feedback at all
    int cycle = 0;
    int warnedAt = 0;
    while (control_.GetState() != IOBStateMachine::NoXRaysError && cycle < 40) {
        ASSERT_TRUE(clock_.Step(250));
        ++cycle;
        if (!warnedAt && HasTraceContaining("WARNING: WaitForXRays state: No X-ray detected"))
            warnedAt = cycle;
    }
    EXPECT_EQ(warnedAt, 11);  // 10 ticks left
    EXPECT_EQ(cycle, 21);     // none left
    EXPECT_EQ(control_.GetState(), IOBStateMachine::NoXRaysError);
    EXPECT_EQ(CountTraceContaining("switching X-rays on again"), 1u);
    EXPECT_EQ(CountEvents(EVENT_NO_XRAYS_DURING_WAIT, EVENT_RAISE), 1u);
    EXPECT_FALSE(rig_.board().XRaysOn());
    EXPECT_EQ(control_.MachineStatus, 3);
    // Left by the belt stop only.
    ASSERT_TRUE(clock_.Step(250));
    SetInputs(0);
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Idle);
    EXPECT_EQ(CountEvents(EVENT_NO_XRAYS_DURING_WAIT, EVENT_CLEAR), 1u);
}

// Dual energy on the LIF board with the detector compensation configured and no calibration
// shutter: the lines (X-rays on, uninverted) lie outside the aluminium windows, so the
// learning runs until it is stopped. A belt stop asks it to stop and waits for its result.
TEST_F(StateMachineRigTest, BeltStopWhileLearningWaitsInAbortingForTheLearningsResult) {
    DK01* dk01 = DK01::Instance();
    if (!dk01 || !dk01->IsLoaded()) GTEST_SKIP() << "DK01 is not built beside this test program";
    detcomp::LearnedCompensation tables;
    ASSERT_NO_FATAL_FAILURE(StartLearningMachine(tables, ""));

    control_.Enter(IOBStateMachine::Producing);
    control_.PostEvent(ME_DETECTOR_COMPENSATION);
    ASSERT_EQ(control_.GetState(), IOBStateMachine::WaitBeforeCompensation);
    control_.CalibrationButtonsLocked = true;
    control_.ServiceButtonsLocked = true;
    ASSERT_TRUE(CycleUntil(kBelt, IOBStateMachine::CompensationLearning));
    EXPECT_TRUE(acquisition_.IsMaterialMeasuring());
    EXPECT_TRUE(HasTraceContaining("DetectorCompensation start..."));
    control_.Take();

    // Once its passes run (event 151 shown), without lines every read of the pass waits:
    // the learning cannot end meanwhile.
    ASSERT_TRUE(WaitUntil([] { return CountEvents(151, 0x22) > 0; }));
    rig_.board().StopFreeRunning();
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::CompensationAborting);
    EXPECT_TRUE(acquisition_.IsStopRequested());
    EXPECT_FALSE(acquisition_.IsMaterialMeasuring());  // restored on leaving the learning
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::CompensationAborting);

    // Lines again: the pass ends, the learning returns its failure and the machine is idle.
    rig_.board().StartFreeRunning();
    ASSERT_TRUE(CycleUntil(0, IOBStateMachine::Idle));
    // Idle's entry runs on the pool thread that posted the result.
    EXPECT_TRUE(WaitUntil([&] { return !rig_.board().XRaysOn() && board_.GetOutputA17() == 0; }));
    const std::vector<int> events = control_.Take();
    EXPECT_TRUE(Has(events, ME_COMPENSATION_LEARN_FAILED));
    EXPECT_TRUE(HasTraceContaining("Detector Compensation canceled!"));
    EXPECT_EQ(CountEvents(EVENT_DETECTOR_COMPENSATION_FAILED, EVENT_FLAGS_RAISE), 0u);
}

TEST_F(StateMachineRigTest, ErrorsStopTheMachineShowTheirCausesAndClearWithTheBelt) {
    StartMachine("[Normalization]\nNormalizationConfirmation=2\n");
    ASSERT_TRUE(Cycle(kBelt));
    ASSERT_EQ(control_.GetState(), IOBStateMachine::WaitForXRays);
    ASSERT_TRUE(rig_.board().XRaysOn());

    // Interlock 1 opens.
    ASSERT_TRUE(Cycle(kBelt | (1u << 8)));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Error);
    EXPECT_TRUE(HasTraceContaining("ERROR: Interlock1 open"));
    EXPECT_GE(CountEvents(1, EVENT_RAISE), 1u);
    EXPECT_EQ(control_.ErrorCode, 3);
    EXPECT_EQ(control_.MachineStatus, 3);
    EXPECT_FALSE(rig_.board().XRaysOn());
    EXPECT_EQ(board_.GetOutputA14(), 0);
    EXPECT_EQ(Lamp(), 1);

    // Closed again with the X-rays off: all clear, the lamp blinks until the belt stops.
    ASSERT_TRUE(Cycle(kBelt));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::ErrorsCleared);
    EXPECT_EQ(CountEvents(EVENT_HARDWARE_ERRORS_CLEARED, EVENT_RAISE), 1u);
    EXPECT_TRUE(HasTraceContaining("NOTE: Interlock/AirCon/EStop error cleared."));
    EXPECT_EQ(control_.ErrorCode, 0);
    EXPECT_EQ(control_.MachineStatus, 2);
    std::vector<int> lamp;
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(Cycle(kBelt));
        lamp.push_back(Lamp());
    }
    EXPECT_EQ(std::count(lamp.begin(), lamp.end(), 1), 1);  // one cycle in four
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Idle);
    EXPECT_EQ(CountEvents(EVENT_HARDWARE_ERRORS_CLEARED, EVENT_CLEAR), 1u);
    ASSERT_TRUE(Cycle(0));
    EXPECT_EQ(Lamp(), 0);
}

// The radiation-shutter list and the louver-plate codes as the operator reads them.
TEST_F(StateMachineRigTest, ShutterListAndPlateCodesReachTheirMessages) {
    StartMachine("");
    rig_.board().SetInput(kZjwIn, (1u << 5) | (1u << 8));  // register 0: 1B and 2A failed
    control_.PostEvent(ME_RAD_SHUTTER_ERROR);
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Error);
    EXPECT_EQ(control_.ErrorCode, 13);
    std::vector<Seen> raised = SeenOf(EVENT_RADIATION_SHUTTER_PROBLEM);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].text, L"1B, 2A");
    EXPECT_TRUE(HasTraceContaining("ERROR: RadShutter error"));

    // Back to Idle, then wrong plates: left 3, right 4 (odd parity each), 2 expected.
    control_.PostEvent(ME_MACHINE_HEALTHY);
    control_.PostEvent(ME_BELT_STOPPED);
    ASSERT_EQ(control_.GetState(), IOBStateMachine::Idle);
    control_.ExpectedPlateCode = 2;
    rig_.board().SetInput(kZjwIn, 0x90000000u | (3u << 1) | 1u | (4u << 15));
    control_.PostEvent(ME_WRONG_LOUVER_PLATES);
    EXPECT_EQ(control_.GetState(), IOBStateMachine::LouverPlateError);
    EXPECT_EQ(control_.ErrorCode, 2);
    raised = SeenOf(EVENT_WRONG_LOUVER_PLATES);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].values, (std::vector<int>{4, 5, 3}));
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: Wrong Louver Plate Code! Left Plate: 4; Right Plate: 5; Expected: 3!"));
}

// A radiation shutter's failure resets that shutter with its own pulse (with shutter 1A only
// in use: 0x140 for 1A, 0x240 for 1B), from the status the poller read, though the state
// machine reads the register again for its message and finds the failure gone.
TEST_F(StateMachineRigTest, AFailedRadiationShutterGetsItsOwnResetPulse) {
    StartMachine("");
    PresentRadShutter shutter(board_, *config_);
    control_.SetRadShutter(&shutter);
    control_.SetZjwBoardPresent(true);
    rig_.board().SetShutterStatus(9, kPlatesNone);
    rig_.board().SetShutterStatus(0, 1u << 15);
    board_.SetUseShutter1AOnly(true);
    struct Case {
        const char* name;
        uint32_t status;
        bool reset1A, reset1B;
    };
    for (const Case& c : {Case{"1A", 1u << 2, true, false}, Case{"1B", 1u << 5, false, true},
                          Case{"both", (1u << 2) | (1u << 5), true, true}}) {
        SCOPED_TRACE(c.name);
        control_.Enter(IOBStateMachine::Idle);
        rig_.board().ClearOutputLog();
        rig_.board().QueueInputWords(kZjwIn, {c.status, 0, 0, 0, 0});
        ASSERT_TRUE(clock_.Step(250));
        std::vector<uint32_t> writes;
        for (const auto& w : rig_.board().OutputLog())
            if (w.offset == kZjwOut) writes.push_back(w.value);
        auto wrote = [&](uint32_t word) {
            return std::find(writes.begin(), writes.end(), word) != writes.end();
        };
        EXPECT_EQ(wrote(0x140), c.reset1A);
        EXPECT_EQ(wrote(0x240), c.reset1B);
        EXPECT_TRUE(wrote(0x60));  // the common reset
        EXPECT_EQ(control_.GetState(), IOBStateMachine::Error);
    }
    control_.SetRadShutter(nullptr);
}

// A belt that is slow already while the machine starts: none before production, then event
// 188 with every slow producing cycle.
TEST_F(StateMachineRigTest, ASlowBeltWhileProducingRaises188WithEverySlowCycle) {
    StartMachine("[Normalization]\nNormalizationConfirmation=2\n");
    control_.SetZjwBoardPresent(true);
    rig_.board().SetShutterStatus(9, kPlatesNone);
    rig_.board().SetShutterStatus(0, 0);
    ASSERT_TRUE(CycleUntil(kBelt, IOBStateMachine::Producing));
    const size_t atStart = CountEvents(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE);
    EXPECT_EQ(atStart, 0u);
    for (int cycle = 1; cycle <= 3; ++cycle) {
        ASSERT_TRUE(Cycle(kBelt));
        EXPECT_EQ(CountEvents(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE) - atStart, size_t(cycle));
    }
}

// Lines numbered through every read: each read of the detector serves the next line.
std::atomic<uint32_t> g_nextLine{0};
void ServeNextLine() {
    Script(Lines(1, g_nextLine++ & 0x3FFF));
    std::this_thread::sleep_for(1ms);
}

// A diagnostic acquisition started while producing: raw blocks within a second, inverted
// production blocks after its stop, and every block read reaches the core once; only the 30
// lines that each start collects first are not delivered.
TEST_F(StateMachineRigTest, DiagnosticAcquisitionDuringProductionSwitchesOutputBothWays) {
    ScriptDetector::beforeRead = &ServeNextLine;
    StartMachine("[Normalization]\nNormalizationConfirmation=2\n");
    control_.SetLineCallback(&OnLines, reinterpret_cast<uint64_t>(&deliveries_));
    ASSERT_TRUE(CycleUntil(kBelt, IOBStateMachine::Producing));
    auto blocksSince = [&](size_t from) {
        size_t blocks = 0;
        for (const Delivery& d : deliveries_.Copy()) blocks += d.lines != 0;
        return blocks > from ? blocks - from : 0;
    };
    auto waitBlocks = [&](size_t from, size_t count) {
        return WaitUntil([&] { return blocksSince(from) >= count; });
    };
    ASSERT_TRUE(waitBlocks(0, 50));

    const size_t beforeDiagnostics = blocksSince(0);
    const auto asked = std::chrono::steady_clock::now();
    control_.StartDiagnosticAcquisition();
    ASSERT_EQ(control_.GetState(), IOBStateMachine::Diagnostics);
    ASSERT_TRUE(WaitUntil([&] {
        for (const Delivery& d : deliveries_.Copy())
            if (d.lines && d.lastValue == 0) return true;
        return false;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    ASSERT_TRUE(waitBlocks(beforeDiagnostics, 100));

    control_.StopDiagnosticAcquisition();
    const size_t afterDiagnostics = blocksSince(0);
    ASSERT_TRUE(CycleUntil(kBelt, IOBStateMachine::Producing));
    ASSERT_TRUE(waitBlocks(afterDiagnostics, 50));
    control_.PauseAcquisition();

    std::vector<Delivery> blocks;
    for (Delivery& d : deliveries_.Copy())
        if (d.lines) blocks.push_back(d);
    // Runs of consecutive lines, each start's 30 collected lines between two runs.
    std::vector<std::vector<Delivery>> runs(1);
    for (size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            const uint32_t step = (blocks[i].positions[0] - blocks[i - 1].positions[0]) & 0x3FFF;
            ASSERT_TRUE(step == 1 || step == 31) << "block " << i << " after a step of " << step;
            if (step == 31) runs.emplace_back();
        }
        runs.back().push_back(blocks[i]);
    }
    ASSERT_EQ(runs.size(), 3u);  // production, diagnostics, production again
    // The output switches at the request, the run of lines only when the state machine starts
    // the acquisition again: a run may end with blocks of the next mode, never the other way.
    auto switchesOnce = [](const std::vector<Delivery>& run, int first, int then) {
        size_t i = 0;
        while (i < run.size() && run[i].lastValue == first) ++i;
        const size_t firstBlocks = i;
        while (i < run.size() && run[i].lastValue == then) ++i;
        return i == run.size() ? firstBlocks : 0;
    };
    EXPECT_GE(switchesOnce(runs[0], 65535, 0), beforeDiagnostics);
    EXPECT_GT(switchesOnce(runs[1], 0, 65535), 0u);
    EXPECT_EQ(switchesOnce(runs[2], 65535, 65535), runs[2].size());
}

// --- the sequences with the simulated calibration shutter ----------------------------------

class ShutterSequenceTest : public StateMachineRigTest {
protected:
    void SetUp() override {
        StateMachineRigTest::SetUp();
        DemoCalibShutter::UseManualTicks(true);
        DemoCalibShutter::ResetShared();
        control_.SetCalibShutter(&shutter_, false);
    }
    void TearDown() override {
        StateMachineRigTest::TearDown();
        DemoCalibShutter::ResetShared();
        DemoCalibShutter::UseManualTicks(false);
    }
    // Every move ends within one cycle; the poller reports where the shutter stands.
    bool ShutterCycle(uint32_t inputs) {
        for (int i = 0; i < 2000; ++i) DemoCalibShutter::Tick();
        if (followShutter_) rig_.board().SetTransmission(Transmission(shutter_.GetPosition()));
        return Cycle(inputs);
    }
    bool ShutterCycleUntil(uint32_t inputs, int state) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (control_.GetState() != state && std::chrono::steady_clock::now() < deadline) {
            if (!ShutterCycle(inputs)) return false;
            std::this_thread::sleep_for(1ms);
        }
        return control_.GetState() == state;
    }
    // Belt start without normalization: through the wait for X-rays and the shutter's Open.
    void Produce(const std::string& ini = "") {
        // One-line blocks keep the measurements short (a material table takes 1000 reads);
        // their lines read 0, which the diode limits here allow.
        for (int i = 0; i < 20000; ++i) Script(Lines(1));
        StartMachine("[Normalization]\nNormalizationConfirmation=2\nFullScaleDelaySec=0\n"
                     "[SensorSettings]\nDarkMin=0\nBrightMin=0\n" +
                     ini);
        ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
        EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
        control_.Take();
    }
    // Confirms the dialog's locks as the program does while the machine waits for them.
    bool LockWhenAsked(uint32_t inputs, int state) {
        // A whole calibration (normalization, learning, material tables) may take this long
        // under ThreadSanitizer on two busy cores.
        const auto deadline = std::chrono::steady_clock::now() + 240s;
        while (control_.GetState() != state && std::chrono::steady_clock::now() < deadline) {
            if (!control_.CalibrationButtonsAllowed && !control_.AreServiceButtonsAllowed()) {
                control_.CalibrationButtonsLocked = true;
                control_.ServiceButtonsLocked = true;
            }
            if (!ShutterCycle(inputs)) return false;
            std::this_thread::sleep_for(1ms);
        }
        return control_.GetState() == state;
    }
    // What the detector sees through each shutter position (normalized: 65535 times it).
    static double Transmission(int position) {
        switch (position) {
        case CalibShutter::Blocked: return 0.0;
        case CalibShutter::Alu: return 0.4;  // inside both aluminium windows
        case CalibShutter::AcrylRamp: return 0.6;
        case CalibShutter::FerrumRamp: return 0.3;
        case CalibShutter::PhantomLow:
        case CalibShutter::PhantomHigh: return 0.5;
        default: return 1.0;
        }
    }
    DemoCalibShutter shutter_;
    bool followShutter_ = false;  // the simulated board's lines follow the shutter
};

TEST_F(ShutterSequenceTest, CalibrationInTestModeGoesOnPastEveryFailedStep) {
    // Neither table can be written (with the material library beside the program it is
    // measured first).
    std::filesystem::create_directory(Native("Acryl.lut"));
    std::filesystem::create_directory(Native("Fe.lut"));
    Produce("[CalibShutter]\nTestMode=1\n[DetectorCompensation]\nEnabled=1\n");
    control_.PhantomRepeats = 1;
    control_.LowPhantomFirst = 0;
    control_.PostEvent(ME_CALIBRATION);
    EXPECT_EQ(control_.GetState(), IOBStateMachine::WaitBeforeNormalization);
    EXPECT_TRUE(control_.CalibrationRunning);
    EXPECT_TRUE(control_.CompensationInCalibration);
    ASSERT_TRUE(LockWhenAsked(kBelt, IOBStateMachine::CalibrationStepWait));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::PhantomHigh);

    // Normalized with the shutter (full scale at Open, offset at Blocked), then every
    // measurement failed and the sequence went on.
    std::vector<int> results;
    for (int e : control_.Take())
        if (e == ME_FULL_SCALE_DONE || e == ME_OFFSET_DONE || e == ME_CALC_NORMALIZATION_DONE ||
            e == ME_COMPENSATION_LEARN_FAILED || e == ME_ACRYL_VALUES_FAILED ||
            e == ME_FE_VALUES_FAILED)
            results.push_back(e);
    EXPECT_EQ(results, (std::vector<int>{ME_FULL_SCALE_DONE, ME_OFFSET_DONE,
                                         ME_CALC_NORMALIZATION_DONE, ME_COMPENSATION_LEARN_FAILED,
                                         ME_ACRYL_VALUES_FAILED, ME_FE_VALUES_FAILED}));
    for (const char* line : {"WARNING: DetectorCompensation failed!!! Proceed calibration",
                             "WARNING: Acryl Calibration failed!!! Proceed calibration",
                             "WARNING: Fe Calibration failed!!! Proceed calibration"})
        EXPECT_TRUE(HasTraceContaining(line)) << line;
    EXPECT_EQ(CountEvents(EVENT_DETECTOR_COMPENSATION_FAILED, EVENT_FLAGS_RAISE), 0u);
    EXPECT_TRUE(control_.IsCompensationActive() == control_.SavedCompensationActive);

    // The dialog aborts: back to production, the calibration not valid.
    control_.PostEvent(ME_CALIBRATION_ABORT);
    EXPECT_EQ(control_.GetState(), IOBStateMachine::Producing);
    EXPECT_FALSE(control_.CalibrationValid);
    EXPECT_FALSE(control_.CalibrationRunning);
}

TEST_F(ShutterSequenceTest, CalibrationWhoseEveryStepSucceeds) {
    DK01* dk01 = DK01::Instance();
    if (!dk01 || !dk01->IsLoaded()) GTEST_SKIP() << "DK01 is not built beside this test program";
    detcomp::LearnedCompensation tables;
    ASSERT_NO_FATAL_FAILURE(StartLearningMachine(
            tables, "[Normalization]\nNormalizationConfirmation=2\nFullScaleDelaySec=0\n"
                    "[SensorSettings]\nSensorSwingPercentage=0\n"));
    followShutter_ = true;
    ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
    control_.Take();
    control_.PhantomRepeats = 1;
    control_.LowPhantomFirst = 1;
    control_.PostEvent(ME_CALIBRATION);
    ASSERT_TRUE(LockWhenAsked(kBelt, IOBStateMachine::CalibrationStepWait));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::PhantomLow);

    std::vector<int> results;
    for (int e : control_.Take())
        if (e == ME_FULL_SCALE_DONE || e == ME_OFFSET_DONE || e == ME_CALC_NORMALIZATION_DONE ||
            e == ME_COMPENSATION_LEARN_DONE || e == ME_ACRYL_VALUES_DONE ||
            e == ME_FE_VALUES_DONE || e == ME_FULL_SCALE_FAILED || e == ME_OFFSET_FAILED ||
            e == ME_CALC_NORMALIZATION_FAILED || e == ME_COMPENSATION_LEARN_FAILED ||
            e == ME_ACRYL_VALUES_FAILED || e == ME_FE_VALUES_FAILED)
            results.push_back(e);
    EXPECT_EQ(results, (std::vector<int>{ME_FULL_SCALE_DONE, ME_OFFSET_DONE,
                                         ME_CALC_NORMALIZATION_DONE, ME_COMPENSATION_LEARN_DONE,
                                         ME_ACRYL_VALUES_DONE, ME_FE_VALUES_DONE}));
    EXPECT_TRUE(control_.NormalizationDone);
    EXPECT_TRUE(std::filesystem::exists(Native("Normalize.ini")));
    EXPECT_TRUE(std::filesystem::exists(tables.LearnedTable()));
    EXPECT_EQ(std::filesystem::file_size(Native("Acryl.lut")), 32768u);
    EXPECT_EQ(std::filesystem::file_size(Native("Fe.lut")), 32768u);
    EXPECT_FALSE(acquisition_.IsMaterialMeasuring());
    // The measurements are done: lines at the programmed pace again, so that the paused
    // acquisition's ring is not lapped while the dialog waits.
    rig_.board().SetFreeRunningPeriodNs(0.0);

    // One phantom imaged for 10 s completes the calibration; the dialog's next step returns
    // through Open to production.
    control_.PostEvent(ME_CALIBRATION_CONTINUE);
    ASSERT_EQ(control_.GetState(), IOBStateMachine::CalibrationImaging);
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(Cycle(kBelt));
    ASSERT_TRUE(ShutterCycle(kBelt));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::CalibrationStepWait);
    EXPECT_TRUE(control_.CalibrationValid);
    EXPECT_FALSE(control_.CalibrationRunning);
    control_.PostEvent(ME_CALIBRATION_CONTINUE);
    ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
}

TEST_F(ShutterSequenceTest, FailedMaterialValuesWithoutTestModeAbortTheCalibration) {
    std::filesystem::create_directory(Native("Acryl.lut"));  // no table can be written
    Produce();
    control_.PhantomRepeats = 1;
    control_.PostEvent(ME_CALIBRATION);
    ASSERT_TRUE(LockWhenAsked(kBelt, IOBStateMachine::Producing));
    EXPECT_TRUE(Has(control_.Take(), ME_ACRYL_VALUES_FAILED));
    EXPECT_FALSE(control_.CalibrationRunning);
    EXPECT_FALSE(control_.CalibrationValid);
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
}

TEST_F(ShutterSequenceTest, ValidationOfThreeRepeatsLowFirstVisitsLowHighHigh) {
    Produce();
    control_.PhantomRepeats = 3;
    control_.LowPhantomFirst = 1;
    control_.ValidationOnly = true;
    control_.PostEvent(ME_CALIBRATION);
    std::vector<int> visited;
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(LockWhenAsked(kBelt, IOBStateMachine::CalibrationStepWait)) << step;
        visited.push_back(shutter_.GetPosition());
        control_.PostEvent(ME_CALIBRATION_CONTINUE);
        ASSERT_EQ(control_.GetState(), IOBStateMachine::CalibrationImaging);
        // About 10 s of images of the phantom.
        for (int i = 0; i < 40; ++i) ASSERT_TRUE(Cycle(kBelt));
        EXPECT_EQ(control_.GetState(), IOBStateMachine::CalibrationImaging);
    }
    ASSERT_TRUE(ShutterCycle(kBelt));
    EXPECT_EQ(control_.GetState(), IOBStateMachine::CalibrationStepWait);
    EXPECT_EQ(visited, (std::vector<int>{CalibShutter::PhantomLow, CalibShutter::PhantomHigh,
                                         CalibShutter::PhantomHigh}));
    EXPECT_FALSE(Has(control_.Take(), ME_FULL_SCALE_DONE));  // no measurement in a validation
    EXPECT_TRUE(control_.CalibrationValid);
    EXPECT_FALSE(control_.CalibrationRunning);
    control_.PostEvent(ME_CALIBRATION_CONTINUE);  // finished: back through Open
    ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
}

TEST_F(ShutterSequenceTest, QualityTestMode5CyclesLowHighOpen) {
    Produce();
    control_.SetQualityTestMode(5);
    control_.SetQualityTest(true);
    ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::PhantomLow);
    std::vector<std::pair<int, int>> cycle;  // position reached, period set there
    for (int move = 0; move < 3; ++move) {
        const int period = control_.GetQualityTestPeriod();
        control_.QualityTestTicks = period;  // fast-forward to the period's last tick
        ASSERT_TRUE(Cycle(kBelt));           // one more tick counted
        EXPECT_EQ(control_.GetState(), IOBStateMachine::Producing);
        ASSERT_TRUE(Cycle(kBelt));  // past the period: the shutter moves on
        EXPECT_EQ(control_.GetState(), IOBStateMachine::QualityTestMoving);
        ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
        cycle.emplace_back(shutter_.GetPosition(), control_.GetQualityTestPeriod());
    }
    EXPECT_EQ(cycle, (std::vector<std::pair<int, int>>{{CalibShutter::PhantomHigh, 2400},
                                                       {CalibShutter::Open, 480},
                                                       {CalibShutter::PhantomLow, 2400}}));
    control_.SetQualityTest(false);
    ASSERT_TRUE(ShutterCycleUntil(kBelt, IOBStateMachine::Producing));
    EXPECT_EQ(shutter_.GetPosition(), CalibShutter::Open);
}

// --- the reject-bin lock on the simulated board's inputs ------------------------------------

constexpr uint32_t kBinClosed = 1u << 13;  // input signal 5: the door contact

class RejectBinLockTest : public MachineControlTest {
protected:
    void TearDown() override {
        DeleteMachine();
        MachineControlTest::TearDown();
    }
    // A machine with the lock on output 2 and the door contact on input signal 5.
    Machine* StartWithLock(uint32_t inputs, int maxOpenTime) {
        WriteBytes(Native("binlock.ini"),
                   IniBytes("[RejectBinLock]\nLock Output Signal=2\nBin Open Input Signal=5\n"
                            "MaxOpenTime=" +
                            std::to_string(maxOpenTime) + "\n"));
        WriteMachineIni("[Acquisition]\nLineType=2\n[LifBoard]\nLIF1=1\n[LIF1]\nNumBoardsOnLIF=2\n"
                        "[RejectBinLock]\nSettings=binlock.ini\n[ConveyorStopSignal]\nEnabled=1\n"
                        "OutputSignal=3\n");
        RecordCableCompensation(rig_, MachineConfig(Folder()));
        SetInputs(inputs);
        rig_.board().StartFreeRunning();
        CreateMachine(Folder());
        rig_.board().StopFreeRunning();
        return GetMachine();
    }
    // Waits for the count of raises (flags 2) or clears (1) of event 261.
    static bool WaitBinEvents(int flags, size_t count) {
        if (!WaitUntil([&] { return CountEvents(261, flags) >= count; }))
            ADD_FAILURE() << "timed out waiting for " << count << " events 261 of flags " << flags;
        return CountEvents(261, flags) == count;
    }
    static bool ConveyorStopped() { return IOBTavo::Instance().GetReservedOut(3) != 0; }
};

TEST_F(RejectBinLockTest, DoorEdgesRaiseAndClearTheAlarmUnlessUnlocked) {
    Machine* machine = StartWithLock(0, 30);  // the bin is open at start
    ASSERT_NE(machine, nullptr);
    RejectBinLock* lock = machine->GetRejectBinLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(CountEvents(261, EVENT_RAISE), 1u);
    EXPECT_TRUE(HasTraceContaining("WARNING: RejectBinLock: Reject bin open!"));
    EXPECT_TRUE(lock->IsAlarmRaised());
    EXPECT_TRUE(ConveyorStopped());

    SetInputs(kBinClosed);
    ASSERT_TRUE(WaitBinEvents(EVENT_CLEAR, 1));
    EXPECT_FALSE(lock->IsAlarmRaised());
    EXPECT_FALSE(ConveyorStopped());

    SetInputs(0);  // opened without permission
    ASSERT_TRUE(WaitBinEvents(EVENT_RAISE, 2));
    EXPECT_TRUE(HasTraceContaining("Reject bin open without permission!"));

    // Unlock while the alarm is raised: the alarm ends, the lock output goes on.
    rig_.board().ClearOutputLog();
    lock->Unlock();
    EXPECT_EQ(CountEvents(261, EVENT_CLEAR), 2u);
    EXPECT_TRUE(lock->IsLockOutputOn());
    EXPECT_EQ(lock->GetRemainingOpenTime(), 30);
    EXPECT_FALSE(ConveyorStopped());

    // Unlocked: closing and opening again raise nothing; a second unlock ends no blink that
    // is not its own.
    testsupport::ClearTrace();
    SetInputs(kBinClosed);
    std::this_thread::sleep_for(300ms);  // let an edge pass, were it seen
    SetInputs(0);
    std::this_thread::sleep_for(300ms);
    lock->Unlock();
    EXPECT_EQ(CountEvents(261, EVENT_RAISE), 2u);
    EXPECT_FALSE(HasTraceContaining("FaultBlinkRefCounter out of sync"));
    EXPECT_EQ(IOBTavo::Instance().GetReservedOut(2), 1);
}

TEST_F(RejectBinLockTest, BinLeftOpenLocksAgainAndRaisesTheAlarmAfterTheTime) {
    Machine* machine = StartWithLock(kBinClosed, 1);
    ASSERT_NE(machine, nullptr);
    RejectBinLock* lock = machine->GetRejectBinLock();
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(CountEvents(261, EVENT_RAISE), 0u);
    lock->Unlock();
    lock->Unlock();  // twice: the output is still released once the time is up
    SetInputs(0);    // opened with permission
    ASSERT_TRUE(WaitBinEvents(EVENT_RAISE, 1));
    EXPECT_TRUE(HasTraceContaining("Reject bin open after open time expired!"));
    EXPECT_FALSE(lock->IsLockOutputOn());
    EXPECT_EQ(lock->GetRemainingOpenTime(), -1);
    EXPECT_TRUE(ConveyorStopped());
}

// A lock whose timer cannot start, and one on an input that does not exist.
class NoTimerLock : public RejectBinLock {
public:
    using RejectBinLock::RejectBinLock;

protected:
    bool StartTimer() override { return false; }
};

TEST_F(RejectBinLockTest, WithoutTimerTheBinStaysLockedAndABadInputCountsAsOpen) {
    Machine* machine = StartWithLock(kBinClosed, 30);
    ASSERT_NE(machine, nullptr);
    {
        NoTimerLock lock(Folder() + L"binlock.ini", machine);
        lock.Unlock();
        EXPECT_TRUE(HasTraceContaining("ERROR: RejectBinLock: Could not start timer!"));
        EXPECT_FALSE(lock.IsLockOutputOn());
        EXPECT_EQ(lock.GetRemainingOpenTime(), -1);
    }
    WriteBytes(Native("bad.ini"),
               IniBytes("[RejectBinLock]\nBin Open Input Signal=3\nConveyorStopOnError=0\n"));
    RejectBinLock bad(Folder() + L"bad.ini", machine);
    EXPECT_TRUE(HasTraceContaining(
            "ERROR: RejectBinLock: Invalid reject bin open input signal configured (3)!"));
    EXPECT_TRUE(bad.IsAlarmRaised());
    EXPECT_FALSE(ConveyorStopped());  // not configured to stop it
}

// --- diode checks, their log and record -------------------------------------------------------

std::mutex g_diodeLock;
std::vector<std::pair<bool, std::wstring>> g_diodeRecords;
MeasuredDiodeChannel g_lastChannels[4];
void CaptureDiodes(bool valid, const wchar_t* bad, const MeasuredDiodeChannel* channels) {
    std::lock_guard<std::mutex> lock(g_diodeLock);
    g_diodeRecords.emplace_back(valid, bad);
    for (int i = 0; i < 4; ++i) g_lastChannels[i] = channels[i];
}

// Runs a command and returns what it printed.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[512];
        while (fgets(buffer, sizeof buffer, p)) out += buffer;
        pclose(p);
    }
    return out;
}

class DiodeCheckTest : public MachineControlTest {
protected:
    void SetUp() override {
        MachineControlTest::SetUp();
        cwd_ = std::filesystem::current_path();
        std::filesystem::create_directories(Native("log"));
        std::filesystem::current_path(dir_);  // the log goes to the working folder
        std::lock_guard<std::mutex> lock(g_diodeLock);
        g_diodeRecords.clear();
        SetMachineMeasuredDiodesSink(&CaptureDiodes);
    }
    void TearDown() override {
        SetMachineMeasuredDiodesSink(nullptr);
        std::filesystem::current_path(cwd_);
        MachineControlTest::TearDown();
    }
    bool Normalize() {
        return acquisition_.GetOffsetValues() && acquisition_.GetFullScaleValues() &&
               acquisition_.CalcNormalizationParameter();
    }
    size_t LogStarts() {
        std::ifstream in(Native("log/MeasuredDiodes.csv"));
        std::string line;
        size_t n = 0;
        while (std::getline(in, line)) n += line.rfind("MeasuredDiodes log:", 0) == 0;
        return n;
    }
    std::filesystem::path cwd_;
};

TEST_F(DiodeCheckTest, ABadDiodeKeepsTheOldNormalizationButIsLoggedAndRecorded) {
    ScriptDetector::values.assign(512, 1000);
    for (int i = 0; i < 512; ++i) ScriptDetector::values[size_t(i)] = uint16_t(1000 + i);
    Start("[SensorSettings]\nSensorSwingPercentage=0\n[Normalization]\nFullScaleDelaySec=0\n");
    ASSERT_TRUE(Normalize());
    const int row = acquisition_.GetCurrentRow();
    const std::string ini = ReadBytes(Native("Normalize.ini"));

    // Diode 7 reads 0 in both fields: below DarkMin and BrightMin.
    ScriptDetector::values[7] = 0;
    EXPECT_FALSE(Normalize());
    EXPECT_TRUE(HasTraceContaining("Sensor 7 has bad bright field !"));
    EXPECT_TRUE(HasTraceContaining("Sensor 7 has bad offset !"));
    EXPECT_FALSE(HasTraceContaining("Sensor 8 has"));
    EXPECT_EQ(acquisition_.GetCurrentRow(), row);
    EXPECT_EQ(ReadBytes(Native("Normalize.ini")), ini);
    EXPECT_EQ(acquisition_.GetBadDiodeFlags()[7], 1);
    {
        std::lock_guard<std::mutex> lock(g_diodeLock);
        ASSERT_EQ(g_diodeRecords.size(), 2u);
        EXPECT_EQ(g_diodeRecords[0], std::make_pair(true, std::wstring()));
        EXPECT_EQ(g_diodeRecords[1], std::make_pair(false, std::wstring(L"7")));
        // Single energy: every good diode is low; the high channels hold no diode.
        EXPECT_NEAR(g_lastChannels[0].mean, 1000 + 255.5, 1.0);
        EXPECT_EQ(g_lastChannels[1].mean, 0.0);
        EXPECT_EQ(g_lastChannels[3].maximumIndex, 0);
    }

    // Python's csv reads the log with ";": the last log's row of diode 8 (1-based) is bad.
    const std::string script =
            "import csv\n"
            "rows = [r for r in csv.reader(open('log/MeasuredDiodes.csv'), delimiter=';')]\n"
            "logs = [i for i, r in enumerate(rows) if r and r[0].startswith('MeasuredDiodes "
            "log:')]\n"
            "last = rows[logs[-1]:]\n"
            "diodes = [r for r in last if len(r) == 7 and r[0].strip().isdigit()]\n"
            "print(len(logs), len(diodes), diodes[7][0].strip(), diodes[7][6].strip(), "
            "diodes[8][6].strip(), diodes[8][2].strip(), diodes[8][5].strip())\n";
    WriteBytes(Native("read.py"), script);
    // Three seconds of lines, read in whole blocks of 256.
    const int lines = (int(3000000.0 / board_.GetCalculatedLineTime()) + 255) / 256 * 256;
    EXPECT_EQ(RunCommand("/usr/bin/python3 read.py"),
              "2 1024 8 1 0 1008.00 " + std::to_string(lines) + "\n");

    // Three logs at most: the oldest goes. A fourth start line stops the logging.
    ScriptDetector::values[7] = 1007;
    ASSERT_TRUE(Normalize());
    ASSERT_TRUE(Normalize());
    EXPECT_EQ(LogStarts(), 3u);
    {
        std::ofstream out(Native("log/MeasuredDiodes.csv"), std::ios::app);
        out << "MeasuredDiodes log: 01/01/26 00:00:00\r\n";
    }
    const auto before = ReadBytes(Native("log/MeasuredDiodes.csv"));
    ASSERT_TRUE(Normalize());
    EXPECT_TRUE(HasTraceContaining("Too much logs in"));
    EXPECT_EQ(ReadBytes(Native("log/MeasuredDiodes.csv")), before);
}

TEST_F(DiodeCheckTest, FiveSaturatedPairsOfAPhotonCountingDetectorRaiseTheEvent) {
    RegisterDetectorClass(DetectorClass::ZVDetectorZorvath,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new ScriptDetector();
                          });
    ScriptDetector::values.assign(512, 1000);
    Start("[Normalization]\nFullScaleDelaySec=0\n", 66);
    const size_t p = size_t(config_->GetPixelCount());
    ScriptDetector::values.assign(p, 1000);
    for (int pair : {2, 3, 5, 9}) {  // four pairs: low + high = 65535
        ScriptDetector::values[size_t(2 * pair)] = 60000;
        ScriptDetector::values[size_t(2 * pair + 1)] = 5535;
    }
    ASSERT_TRUE(acquisition_.GetFullScaleValues());
    EXPECT_EQ(CountEvents(308, EVENT_FLAGS_RAISE), 0u);
    ScriptDetector::values[2 * 20] = 65535;
    ScriptDetector::values[2 * 20 + 1] = 0;
    ASSERT_TRUE(acquisition_.GetFullScaleValues());
    EXPECT_EQ(CountEvents(308, EVENT_FLAGS_RAISE), 1u);
    const int lines = (int(3000000.0 / board_.GetCalculatedLineTime()) + 255) / 256 * 256;
    const std::string n = std::to_string(lines);
    EXPECT_TRUE(HasTraceContaining("Sat. diodes: 5, #3 (" + n + ") #4 (" + n + ") #6 (" + n +
                                   ") #10 (" + n + ") #21 (" + n + "), min count: " + n +
                                   " [#3], max count: " + n + " [#3]"));
}

// --- the photon-counting detector on the simulated detector ------------------------------

namespace {
struct PhotonLines {
    std::mutex m;
    std::condition_variable cv;
    std::vector<uint32_t> counts;
    std::vector<uint16_t> firstLow, firstHigh;
};
void OnPhotonLines(uint64_t user, uint16_t* low, uint16_t* high, uint32_t lines, uint32_t*,
                   uint32_t, uint32_t*, const wchar_t*, const char*) {
    auto* d = reinterpret_cast<PhotonLines*>(user);
    std::lock_guard<std::mutex> lock(d->m);
    if (lines == 0) return;
    if (d->counts.empty() && high) {  // dual energy
        d->firstLow.assign(low, low + 128);
        d->firstHigh.assign(high, high + 128);
    }
    d->counts.push_back(lines);
    d->cv.notify_all();
}
}  // namespace

// LineType 42 opens the photon-counting class in 4x4 binning; its lines reach the callback
// whole frames at a time, and a stream that breaks makes the poller raise event 312.
TEST_F(MachineControlTest, PhotonCountingLineTypeOpensItsClassAndItsLinesReachTheCallback) {
    testsupport::SinkOverride<EventSinkFn> sink(EventSink, &CaptureRaised);
    char address[32];
    std::snprintf(address, sizeof address, "127.60.%d.1", getpid() % 250 + 1);
    sim::ZvDetectorSim detector(address);
    ASSERT_TRUE(detector.Started());
    testsupport::ScratchWorkingFolder cwd("zvcwd");  // the detector's settings file goes there
    detector.SetGeometry(10, 64, 256, 2);            // 5120 x 64, 1280 x 16 binned: 2560 pixels
    detector.SetPixels([](int, int r, int x, uint16_t& a, uint16_t& b) {
        b = static_cast<uint16_t>(2000 + 10 * r);
        a = static_cast<uint16_t>(b + 3000 + x);
    });
    SetWorkingFolder(Folder());
    {
        plat::net::Listener probe;  // a free port for the frame stream: programs run side by side
        ASSERT_TRUE(probe.Create() && probe.Bind("0.0.0.0", 0));
        ZVDetector::SetDataPort(probe.LocalPort());
    }
    RegisterZVDetectorClass();
    Start(std::string("DetectorIPAddress=") + address + "\n", 42);
    auto* zv = dynamic_cast<ZVDetectorZorvath*>(board_.GetDetector());
    ASSERT_NE(zv, nullptr);
    // The diagnostics sheet's detector page reads the boards' status log through the board.
    ASSERT_NE(zv->GetStatusLog(), nullptr);
    EXPECT_EQ(board_.GetDetectorStatusLog(), zv->GetStatusLog());
    EXPECT_EQ(2 * zv->Width(), config_->GetPixelCount());
    EXPECT_EQ(zv->LinesPerFrame(), 16);

    PhotonLines lines;
    control_.SetLineCallback(&OnPhotonLines, reinterpret_cast<uint64_t>(&lines));
    control_.StartAcquisition();
    {
        std::unique_lock<std::mutex> lock(lines.m);
        ASSERT_TRUE(lines.cv.wait_for(lock, 20s, [&] { return lines.counts.size() >= 3; }));
        for (uint32_t n : lines.counts) EXPECT_EQ(n % 16, 0u) << n;
        ASSERT_EQ(lines.firstLow.size(), 128u);
        EXPECT_NE(lines.firstLow, lines.firstHigh);
    }
    EXPECT_FALSE(zv->HasFault());
    detector.CutAfter(1);  // the stream ends inside the next frame
    WaitUntil([&] { return zv->HasFault(); }, 20s, 10ms);
    ASSERT_TRUE(zv->HasFault());
    ASSERT_TRUE(clock_.Step(250));
    EXPECT_FALSE(RaisedOf(EVENT_DETECTOR_ERROR_REINITIALIZE).empty());
    ZVDetector::SetDataPort(ZvAPI::kDataPort);
}

// LineType 48 with two boxes opens the KY detector line: each detector is found by the serial
// configured for its position, and their lines reach the callback side by side.
TEST_F(MachineControlTest, KYDetectorLineTypeOpensItsClassAndItsLinesReachTheCallback) {
    sim::KyUsbSim first("P0", "KYB", 1280), second("P1", "KYA", 1280);
    first.SetValues([](int, int) { return uint16_t(300); });
    second.SetValues([](int, int) { return uint16_t(100); });
    ASSERT_TRUE(first.Plug());
    ASSERT_TRUE(second.Plug());
    RegisterKYDetectorF5Class();
    Start("DetectorBoxCount=2\nDetectorOnPositionA=KYA\nDetectorOnPositionB=KYB\n", 48);
    auto* f5 = dynamic_cast<KYDetectorF5*>(board_.GetDetector());
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(f5->DetectorCount(), 2);
    EXPECT_TRUE(HasTraceContaining("KY: All detectors successfully connected."));
    EXPECT_EQ(board_.GetDetectorStatusLog(), nullptr);  // only the photon-counting family has one

    PhotonLines lines;
    control_.SetLineCallback(&OnPhotonLines, reinterpret_cast<uint64_t>(&lines));
    control_.StartAcquisition();
    // The start runs on the acquisition thread: frames go out until lines arrive (lines sent
    // before the grab are not taken). The deadline only guards: a loaded machine may take
    // long to start the grab.
    bool arrived = false;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        first.QueueLines(100);
        second.QueueLines(100);
        std::unique_lock<std::mutex> lock(lines.m);
        arrived = lines.cv.wait_for(lock, 200ms, [&] {
            uint32_t total = 0;
            for (uint32_t n : lines.counts) total += n;
            return total >= 100;
        });
    }
    ASSERT_TRUE(arrived);
    first.Unplug();
    second.Unplug();
    RegisterDetectorClass(DetectorClass::KYDetectorF5, nullptr);
}

// LineType 52 opens the KY GigE class on the host adapter of 192.168.1.x, takes its threshold
// time from the configuration and its frame reaches the callback.
TEST_F(MachineControlTest, KYGigELineTypeOpensItsClassAndItsLinesReachTheCallback) {
    char host[32], detectorAddress[32], map[64];
    std::snprintf(detectorAddress, sizeof detectorAddress, "127.63.%d.1", getpid() % 250 + 1);
    std::snprintf(host, sizeof host, "127.63.%d.2", getpid() % 250 + 1);
    std::snprintf(map, sizeof map, "192.168.1.20=%s", host);
    sim::KyGigeSim detector(detectorAddress, "F01-1", 2560);  // four boxes of 640
    ASSERT_TRUE(detector.Started());
    setenv("TESSARO_QUARN_HOSTS", "10.0.0.5,192.168.1.20", 1);
    setenv("TESSARO_QUARN_MAP", map, 1);
    setenv("TESSARO_QUARN_SEARCH", detector.Search().c_str(), 1);
    RegisterKYDetectorF01Class();
    Start("", 52);
    auto* f01 = dynamic_cast<KYDetectorF01*>(board_.GetDetector());
    ASSERT_NE(f01, nullptr);
    EXPECT_EQ(static_cast<int>(f01->EntrySize()), config_->GetPixelCount() * 32 * 2);

    PhotonLines lines;
    control_.SetLineCallback(&OnPhotonLines, reinterpret_cast<uint64_t>(&lines));
    control_.StartAcquisition();
    EXPECT_TRUE(WaitUntil([&] { return detector.Grabbing(); }))
            << "timed out waiting for the detector to grab";
    ASSERT_TRUE(detector.Grabbing());
    // The acquisition loop passes over the first lines of a start: frames go out one at a
    // time (a burst may overrun the host's datagram buffer) until lines arrive.
    bool arrived = false;
    for (int i = 0; i < 100 && !arrived; ++i) {
        detector.SendFrames(1, [](int, int, int x) { return static_cast<uint16_t>(1000 + x); });
        std::unique_lock<std::mutex> lock(lines.m);
        arrived = lines.cv.wait_for(lock, 200ms, [&] { return !lines.counts.empty(); });
    }
    ASSERT_TRUE(arrived);
    RegisterDetectorClass(DetectorClass::KYDetectorF01, nullptr);
    unsetenv("TESSARO_QUARN_HOSTS");
    unsetenv("TESSARO_QUARN_MAP");
    unsetenv("TESSARO_QUARN_SEARCH");
}

// --- the USB, networked and KY USB detectors through the board object ---------------------

namespace {

// Half-second waits at half, short ones at a hundredth: the boards attach in their own time.
void DetectorSleep(uint32_t ms) {
    std::this_thread::sleep_for(ms >= 500 ? std::chrono::microseconds(ms * 500)
                                          : std::chrono::microseconds(ms * 10));
}

struct RawLines {
    std::mutex m;
    std::condition_variable cv;
    uint32_t total = 0;
    std::vector<uint16_t> first;      // the first line's values
    std::vector<uint32_t> positions;  // of every line
};
size_t g_rawPixels = 0;
void OnRawLines(uint64_t user, uint16_t* low, uint16_t*, uint32_t lines, uint32_t* positions,
                uint32_t, uint32_t*, const wchar_t*, const char*) {
    auto* d = reinterpret_cast<RawLines*>(user);
    std::lock_guard<std::mutex> lock(d->m);
    if (lines == 0) return;
    if (d->first.empty()) d->first.assign(low, low + g_rawPixels);
    d->positions.insert(d->positions.end(), positions, positions + lines);
    d->total += lines;
    d->cv.notify_all();
}

}  // namespace

class DetectorLineTypeTest : public MachineControlTest {
protected:
    void SetUp() override {
        MachineControlTest::SetUp();
        UsbBoxDetector::SetSleepFunction(&DetectorSleep);
        mirvel::SetSerialAttachPause(50);
        mirvel::SetStopPause(50);
    }
    void TearDown() override {
        MachineControlTest::TearDown();
        for (auto cls :
             {DetectorClass::QDDetectorNewQuelix, DetectorClass::PellonDetector,
              DetectorClass::KYDetector, DetectorClass::KLDetector, DetectorClass::KLDetector902})
            RegisterDetectorClass(cls, nullptr);
        UsbBoxDetector::SetSleepFunction(nullptr);
        mirvel::SetSerialAttachPause(1000);
        mirvel::SetStopPause(1000);
        unsetenv("TESSARO_MX6USB_PORTS");
    }
    // Starts the acquisition (raw values) and waits for `lines` lines; `feed` runs between
    // the waits.
    bool Run(RawLines& lines, uint32_t wanted, const std::function<void()>& feed = {}) {
        g_rawPixels = static_cast<size_t>(config_->GetPixelCount());
        acquisition_.SetRawOutput(true);
        control_.SetLineCallback(&OnRawLines, reinterpret_cast<uint64_t>(&lines));
        control_.StartAcquisition();
        // Up to the generous deadline, fed every 200 ms.
        for (int i = 0; i < 300; ++i) {
            if (feed) feed();
            std::unique_lock<std::mutex> lock(lines.m);
            if (lines.cv.wait_for(lock, 200ms, [&] { return lines.total >= wanted; })) return true;
        }
        // What the machine said meanwhile tells a stall from a slow peer.
        const std::vector<std::string> trace = testsupport::TraceLines();
        std::string said;
        for (size_t k = trace.size() > 30 ? trace.size() - 30 : 0; k < trace.size(); ++k)
            said += "\n  " + trace[k];
        std::lock_guard<std::mutex> lock(lines.m);
        ADD_FAILURE() << lines.total << " of " << wanted
                      << " lines came; the last trace lines:" << said;
        return false;
    }

    testsupport::ScratchFolder runtime_{"detector-linetypes"};
    // The acquisition thread writes here until the tear-down stops it.
    RawLines lines;
    // The serial modules outlive the detector's close in the tear-down: a port that hangs
    // up under a running slot is not what these runs show.
    sim::PtyPair pair_;
    sim::DetModuleRig serialModule_;
    testsupport::ScratchFolder pairFolders_[4] = {
            testsupport::ScratchFolder("mx6-a"), testsupport::ScratchFolder("mx6-b"),
            testsupport::ScratchFolder("mx6-c"), testsupport::ScratchFolder("mx6-d")};
    sim::PtyPair pairs_[4];
    sim::DetModuleRig modules_[4];
};

// LineType 9 with four boxes: the USB boards on the slots of their ids, side by side.
TEST_F(DetectorLineTypeTest, LineType9OpensTheQuelixClassWithFourBoxes) {
    std::vector<std::unique_ptr<sim::UsbBoardSim>> boards;
    int n = 0;
    for (int id : {1, 17, 33, 65}) {
        boards.push_back(std::make_unique<sim::UsbBoardSim>(
                std::vector<uint8_t>{static_cast<uint8_t>(id), 8, 64, 1, 4}));  // 512 diodes
        char serial[16];
        std::snprintf(serial, sizeof serial, "Q%d", ++n);
        ASSERT_TRUE(boards.back()->Plug(serial));
    }
    RegisterDetectorClass(DetectorClass::QDDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new QDDetector();
                          });
    Start("DetectorBoxCount=4\n", 9);
    auto* qd = dynamic_cast<QDDetector*>(board_.GetDetector());
    ASSERT_NE(qd, nullptr);
    ASSERT_EQ(config_->GetPixelCount(), 2048);
    ASSERT_TRUE(Run(lines, 20, [&] {
        for (auto& b : boards) b->QueueLines(5);
    }));
    EXPECT_EQ(qd->FoundCount(), 4);
    // Box j's line h: values 5 h + d, shifted by 2, the boxes in slot order.
    std::lock_guard<std::mutex> lock(lines.m);
    for (int j = 0; j < 4; ++j) {
        EXPECT_EQ(lines.first[512 * j + 1] - lines.first[512 * j], 4) << j;
        EXPECT_EQ(lines.first[512 * j + 511], lines.first[512 * j + 510]) << j;
    }
    for (auto& b : boards) b->Unplug();
}

// LineType 9 with IsNewQuelix: four modules on USB serial links, one entry per box, each
// on the slot of its id.
TEST_F(DetectorLineTypeTest, LineType9NewQuelixOpensOneSerialEntryPerBox) {
    std::string ports;
    int n = 0;
    for (int id : {1, 17, 33, 65}) {
        ASSERT_TRUE(pairs_[n].Start(pairFolders_[n].Path().string()));
        ports += (ports.empty() ? "" : ",") + pairs_[n].A();
        modules_[n].Control("{\"config\": \"" + std::to_string(id) +
                            ",8,64,1,4\", \"lines\": 100000}");
        ASSERT_TRUE(modules_[n].StartSerial(pairs_[n].B()));
        ++n;
    }
    setenv("TESSARO_MX6USB_PORTS", ports.c_str(), 1);
    RegisterDetectorClass(DetectorClass::QDDetectorNewQuelix,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new QDDetectorNewQuelix();
                          });
    Start("DetectorBoxCount=4\nIsNewQuelix=1\n", 9);
    auto* qd = dynamic_cast<QDDetectorNewQuelix*>(board_.GetDetector());
    ASSERT_NE(qd, nullptr);
    EXPECT_TRUE(HasTraceContaining("Connection String: MX6USB,MX6USB,MX6USB,MX6USB"));
    ASSERT_TRUE(Run(lines, 20));
    EXPECT_EQ(qd->FoundCount(), 4);
    // Module line n: values 3 n + k, shifted by 2
    std::lock_guard<std::mutex> lock(lines.m);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(lines.first[512 * j + 2] - lines.first[512 * j + 1], 4);
}

// LineType 99 over TCP: the configuration asks the module for its size, the networked class
// opens on the fixed ports, and the module's layout reaches the callback.
TEST_F(DetectorLineTypeTest, LineType99OpensTheNetworkedClassOverTcp) {
    sim::DetModuleRig module;
    module.Control(R"({"lines": 100000})");
    const std::string address = testsupport::OwnLoopbackAddress(105);  // the fixed ports are ours there
    ASSERT_TRUE(module.Start(address, 56789, 56790));
    RegisterDetectorClass(DetectorClass::PellonDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new PellonDetector();
                          });
    UsbBoxDetector::SetSleepFunction(nullptr);  // the module needs its time to connect
    Start("DetectorIPAddress=" + address + "\n", 99);
    UsbBoxDetector::SetSleepFunction(&DetectorSleep);
    ASSERT_EQ(config_->GetDetectorConnection(), "TCP:" + address + ";56789;56790");
    ASSERT_EQ(config_->GetPixelCount(), 272);
    auto* pellon = dynamic_cast<PellonDetector*>(board_.GetDetector());
    ASSERT_NE(pellon, nullptr);
    ASSERT_TRUE(Run(lines, 20));
    std::lock_guard<std::mutex> lock(lines.m);
    // pixels from value 16 of the module's line, unshifted
    EXPECT_EQ(lines.first[1] - lines.first[0], 1);
    EXPECT_EQ(lines.first[258] - lines.first[0], 2 - 16);  // header word 2
}

// LineType 99 without an address: the module on its USB serial link.
TEST_F(DetectorLineTypeTest, LineType99OpensTheNetworkedClassOverItsSerialLink) {
    ASSERT_TRUE(pair_.Start(runtime_.Path().string()));
    serialModule_.Control(R"({"lines": 100000})");
    ASSERT_TRUE(serialModule_.StartSerial(pair_.B()));
    setenv("TESSARO_MX6USB_PORTS", pair_.A().c_str(), 1);
    RegisterDetectorClass(DetectorClass::PellonDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new PellonDetector();
                          });
    Start("", 99);
    ASSERT_EQ(config_->GetDetectorConnection(), "MX6USB");
    ASSERT_EQ(config_->GetPixelCount(), 272);
    ASSERT_NE(dynamic_cast<PellonDetector*>(board_.GetDetector()), nullptr);
    ASSERT_TRUE(Run(lines, 20));
    std::lock_guard<std::mutex> lock(lines.m);
    EXPECT_EQ(lines.first[1] - lines.first[0], 1);
}

// LineType 99 on the detector firmware itself (Brisal on the simulated front end, four
// modules of 68: 64 pixels and 4 header words each). Over TCP it listens on an address of this process's own, since the ports
// of the connection string are fixed; its description names them as the connection string
// uses them (commands 56789, data 56790).
class BrisalLineTypeTest : public DetectorLineTypeTest {
protected:
    void SetUp() override {
        DetectorLineTypeTest::SetUp();
        RegisterDetectorClass(DetectorClass::PellonDetector,
                              [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                                  return new PellonDetector();
                              });
    }
    // The front end's line n holds 3 n + k at position k: the pixels are values 16 to 271,
    // then the header words 0 to 15.
    void ExpectTheFrontEndsLine() {
        ASSERT_EQ(config_->GetPixelCount(), 272);
        ASSERT_NE(dynamic_cast<PellonDetector*>(board_.GetDetector()), nullptr);
        // Without lines, what the firmware and the detector class said tells why.
        ASSERT_TRUE(Run(lines, 20)) << "firmware:\n" << firmware_.Console() << "traces:\n" << Traces();
        std::lock_guard<std::mutex> lock(lines.m);
        const int value16 = lines.first[0];
        for (int k = 0; k < 256; ++k)
            ASSERT_EQ(lines.first[static_cast<size_t>(k)], (value16 + k) & 0x3FFF) << k;
        EXPECT_EQ(lines.first[256 + 2], (value16 - 14) & 0x3FFF);
    }
    static std::string Traces() {
        std::string all;
        for (const std::string& line : testsupport::TraceLines()) all += line + "\n";
        return all;
    }
    static constexpr sim::Detector kFourOf68{1, 4, 68};
    sim::BrisalRig firmware_;
};

TEST_F(BrisalLineTypeTest, LineType99OverTcpReachesTheFirmware) {
    const std::string address = testsupport::OwnLoopbackAddress(99);
    firmware_.Describe(56790, 56789, kFourOf68);
    ASSERT_TRUE(firmware_.Start(address)) << firmware_.Console();
    UsbBoxDetector::SetSleepFunction(nullptr);  // the firmware needs its time to connect
    Start("DetectorIPAddress=" + address + "\n", 99);
    UsbBoxDetector::SetSleepFunction(&DetectorSleep);
    ASSERT_EQ(config_->GetDetectorConnection(), "TCP:" + address + ";56789;56790");
    ExpectTheFrontEndsLine();
    EXPECT_TRUE(firmware_.WaitFor("Starting TcpServerData"));
}

TEST_F(BrisalLineTypeTest, LineType99OverTheGadgetPortReachesTheFirmware) {
    firmware_.Describe(kFourOf68);
    ASSERT_TRUE(firmware_.UseGadgetLink());
    ASSERT_TRUE(firmware_.Start()) << firmware_.Console();
    setenv("TESSARO_MX6USB_PORTS", firmware_.GadgetHostPath().c_str(), 1);
    // The firmware's own time to answer over the link, as over TCP: the search's shortened
    // pauses gave a loaded machine's firmware under 3 s.
    UsbBoxDetector::SetSleepFunction(nullptr);
    Start("", 99);
    UsbBoxDetector::SetSleepFunction(&DetectorSleep);
    ASSERT_EQ(config_->GetDetectorConnection(), "MX6USB");
    ExpectTheFrontEndsLine();
    EXPECT_TRUE(firmware_.WaitFor("Starting ComPortData"));
}

// LineType 100: the KL classes through the line-scan SDK, the GigE box streaming two
// dual-energy boards; board word w of unit u reads 300 u + w.
class KLLineTypeTest : public DetectorLineTypeTest {
protected:
    void TearDown() override {
        DetectorLineTypeTest::TearDown();
        box_.Stop();
    }
    void RunType(int type) {
        ASSERT_TRUE(box_.Start());
        box_.SetFiller([](uint32_t, uint16_t* words, size_t count) {
            for (size_t i = 0; i < count; ++i)
                words[i] = static_cast<uint16_t>(300 * (i / 129) + i % 129);
            words[1] = 0;  // the 902's status: shutter closed, no flags
        });
        box_.SetStreaming(500);
        RegisterKLDetectorClasses();
        Start("DetectorIPAddress=" + boxAddress_ +
                      "\nDetectorPort=" + std::to_string(dettest::FreeDatagramPort(47563)) +
                      "\nLineTime=1000\n"
                      "[KLDetector]\nIsDualEnergy=1\nNumBoards=2\nLinesPerBuffer=16\nType=" +
                      std::to_string(type) + "\n",
              100);
        ASSERT_EQ(config_->GetPixelCount(), 256);
        auto* kl = dynamic_cast<KLDetectorBase*>(board_.GetDetector());
        ASSERT_NE(kl, nullptr);
        EXPECT_EQ(type == 1, dynamic_cast<KLDetector902*>(kl) != nullptr);
        ASSERT_TRUE(Run(lines, 32));
        EXPECT_EQ(box_.LineBytes(), (type == 1 ? 3 : 2) * 258);
        std::lock_guard<std::mutex> lock(lines.m);
        const int unit = type == 1 ? 1 : 0;  // the 902's first unit is its status
        ASSERT_GE(lines.first.size(), 256u);
        EXPECT_EQ(lines.first[0], 300 * unit + 65);
        // The low-energy values: each board's words 65 to 128, the boards side by side.
        EXPECT_EQ(lines.first[1], 300 * unit + 66);
        EXPECT_EQ(lines.first[127], 300 * (unit + 1) + 128);
    }
    // The box's port is shared: an address of this process's own keeps other tests off it.
    std::string boxAddress_ = testsupport::OwnLoopbackAddress(10);
    sim::GigeBoxSim box_{boxAddress_};
};

TEST_F(KLLineTypeTest, LineType100Type1OpensTheKL902Class) { RunType(1); }
TEST_F(KLLineTypeTest, LineType100Type0OpensTheKLClass) { RunType(0); }

// LineType 5: the KY detector on the Cypress driver, its lines reversed and scaled.
TEST_F(DetectorLineTypeTest, LineType5OpensTheKYUsbClass) {
    sim::KyUsbSim device("P0", "KY5", 1000);
    device.SetDirect(1024);
    device.SetValues([](int, int x) { return static_cast<uint16_t>(100 + x); });
    ASSERT_TRUE(device.Plug());
    RegisterDetectorClass(DetectorClass::KYDetector,
                          [](const MachineConfig&, const DetectorChoice&) -> Detector* {
                              return new KYDetector();
                          });
    Start("", 5);
    ASSERT_EQ(config_->GetPixelCount(), 1027);
    auto* ky = dynamic_cast<KYDetector*>(board_.GetDetector());
    ASSERT_NE(ky, nullptr);
    ASSERT_TRUE(Run(lines, 100, [&] { device.QueueLines(50); }));
    std::lock_guard<std::mutex> lock(lines.m);
    EXPECT_EQ(lines.first[3], (100 + 999) << 2);
    EXPECT_EQ(lines.first[3 + 999], 100 << 2);
    device.Unplug();
}
