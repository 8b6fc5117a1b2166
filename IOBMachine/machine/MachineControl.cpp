/*
 * Polls the I/O board, reads detector lines and passes them to a callback, turning what it finds
 * into state-machine events and operator messages. Initialize binds the devices and starts the
 * poller on the pool, which judges the inputs about every 250 ms. The acquisition loop sleeps on
 * runEvent_ until a start, pause or terminate request wakes it; it fills blocks in turn, and a
 * second thread hands them on through a ring. Each request raises a serial number, so a later
 * request overrides one still being carried out. Shutdown requests the end of the loops before it
 * stops the pool and releases what they use.
 */
#include "IOBMachine/machine/MachineControl.h"

#include <algorithm>
#include <climits>
#include <ctime>
#include <new>

#include "Base/TimeFunctions.h"
#include "Base/Trace.h"
#include "IOBMachine/detectors/Detector.h"
#include "IOBMachine/detectors/LineAcquisition.h"
#include "IOBMachine/machine/IOBTavo.h"
#include "IOBMachine/machine/shared/MachineConfig.h"
#include "IOBMachine/machine/shared/MachineTraceEvents.h"
#include "IOBMachine/machine/Rejecter.h"
#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/FrequencyDrive.h"
#include "IOBMachine/peripherals/Generator.h"
#include "IOBMachine/devices/InkjetPrinter.h"
#include "XP-Driver/KXTavoDll/TavoIfc.h"
#include "platform/time/Time.h"

namespace {

// Shared by every machine control of the process.
std::atomic<int> g_generatorErrors{0};
// INT64_MIN means that no speed was noted yet. PollBelt tests for it before subtracting, because
// the difference to it would overflow.
std::atomic<int64_t> g_lastBeltSpeedNote{INT64_MIN};

// Event codes of the definable messages by input signal number.
int DefinedMessageCode(int input) {
    // Each range relies on consecutive event codes: input 9 gives the signal-4 code plus 5, input
    // 20 the X38_3 code plus 8, input 39 the extension C0 code plus 11. DefinedInputState splits
    // the numbers at the same places, so the two must change together.
    if (input <= 3) return EVENT_DEFINED_MESSAGE_INPUT_B2 + input;
    if (input <= 10) return EVENT_DEFINED_MESSAGE_INPUT_SIGNAL4 + (input - 4);
    if (input == 11) return EVENT_DEFINED_MESSAGE_INPUT_B19;
    if (input <= 27) return EVENT_EMPTY_PACKAGE_SENSOR_X38_3_BLOCKED + (input - 12);
    return EVENT_DEFINED_MESSAGE_EXTENSION_C0 + (input - 28);
}
// Inputs 0 to 39: four B inputs, seven signals, B19, two extension groups of eight and a last one
// of twelve.
constexpr int kDefinedInputs = 40;

// Without an event sink the report is dropped. p1 is a callback or, with the literal-text flag,
// the text pointer itself; p2 is the close handler, which works on context.
void Report(int code, int flags, EventCallbackFn p1 = nullptr, EventCallbackFn p2 = nullptr,
            void* context = nullptr) {
    if (EventSink) EventSink(code, flags, p1, p2, nullptr, 0, context);
}

// The machine control whose poller runs; the close handler of a definable message has only
// the entry.
std::atomic<MachineControl*> g_running{nullptr};

// Travels with the detector fault report of PollInputs as its first callback; the argument is not
// used.
void ReloadMachine(void*) {
    if (Machine* machine = GetMachine()) machine->ReloadConfiguration();
}

}  // namespace

// --- clock --------------------------------------------------------------------------------

void ControlClock::Sleep(uint32_t ms) { plat::Sleep(ms); }

// Raw ticks; a difference becomes a time only through counterFrequency_.
int64_t ControlClock::Counter() {
    int64_t now = 0;
    plat::QueryPerformanceCounter(now);
    return now;
}

int64_t ControlClock::Seconds() { return static_cast<int64_t>(std::time(nullptr)); }

// --- requests -----------------------------------------------------------------------------

IOBActionRequest::IOBActionRequest(MachineControl* owner, Action action, int successEvent,
                                   int failureEvent, std::string name)
    : owner_(owner), action_(std::move(action)), successEvent_(successEvent),
      failureEvent_(failureEvent), name_(std::move(name)) {}

// The action's result picks the event, and a negative number, such as the poller's -1, posts
// nothing. An exception from the action is reported here and does not leave the pool thread;
// neither event follows then, so a state waiting for one gets no answer from this request.
void IOBActionRequest::Run(uint32_t /*threadId*/) {
    try {
        const int event = action_(*owner_) ? successEvent_ : failureEvent_;
        if (event >= 0) owner_->PostEvent(event);
    } catch (...) {
        TraceFormat("Error: Exception in thread %s!", name_.c_str());
        Report(EVENT_POOL_PROCESSING_REPORTED_ERROR, EVENT_FLAGS_RAISE);
    }
}

// --- life ---------------------------------------------------------------------------------

MachineControl::MachineControl() = default;

MachineControl::~MachineControl() {
    board_ = nullptr;
    generator_ = nullptr;
    config_ = nullptr;
    lineAcquisition_ = nullptr;
    rejecter_ = nullptr;
    inkjetPrinter_ = nullptr;
    frequencyDrive_ = nullptr;
    if (pool_.IsStarted()) pool_.Stop();
    MachineControl* self = this;
    // Clears the pointer only if it still names this object, so that a control ending late does
    // not cut off a newer one. The exchange needs a variable for the expected value, hence the
    // copy of this.
    g_running.compare_exchange_strong(self, nullptr);
}

void MachineControl::Initialize(MachineConfig* config, LineAcquisition* lineAcquisition,
                                Rejecter* rejecter, IOBTavo* board, Generator* generator,
                                InkjetPrinter* inkjetPrinter, FrequencyDrive* frequencyDrive) {
    plat::QueryPerformanceFrequency(counterFrequency_);
    config_ = config;
    lineAcquisition_ = lineAcquisition;
    rejecter_ = rejecter;
    board_ = board;
    generator_ = generator;
    inkjetPrinter_ = inkjetPrinter;
    frequencyDrive_ = frequencyDrive;
    // All of this is reset before the pool gets its first action, since the poller tests
    // stopPollers_ at once and a line loop must sleep until a start is requested.
    runEvent_.Reset();
    stopPollers_ = false;
    pauseRequested_ = false;
    terminateRequested_ = false;
    EmergencyStopFlag = false;
    ClearStateFlags();
    calibShutterTestMode_ = config_->IsCalibShutterTestMode();
    radShutterTestMode_ = config_->IsRadShutterTestMode();
    if (radShutterTestMode_ && board_) {
        plat::CriticalSectionLock guard(board_->Lock());
        // The bit is added to the shadow because the whole word is written and the other control
        // bits would be lost otherwise. The board lock covers reading the shadow and writing it,
        // so no other change falls between the two.
        board_->WriteZjwRegister(0, board_->GetZjwShadow(0) | (1u << 13));
        BusyWaitMilliseconds(1.0);
        TraceText("NOTE: RadShutter: EnableShutterFeedbackSimulation( true )");
    }
    blockCount_ = 0;
    largestBlock_ = 0;
    totalLines_ = 0;
    acquisitionStart_ = acquisitionEnd_ = 0;

    linesPerRead_ = kLinesPerRead;
    dualEnergy_ = config_->IsDualEnergy();
    // With dual energy the pixel count covers both channels: 2560 pixels give 1280 per channel,
    // and low and high each hold 1280 values per line. A negative count is taken as 0.
    const size_t perChannel =
            static_cast<size_t>(std::max(0, config_->GetPixelCount())) / (dualEnergy_ ? 2 : 1);
    for (LineBlock& block : blocks_) {
        block.low.assign(perChannel * kLinesPerRead, 0);
        block.high.assign(dualEnergy_ ? perChannel * kLinesPerRead : 0, 0);
        block.positions.assign(kLinesPerRead, 0);
        block.flags.assign(kLinesPerRead, 0);
    }

    // Set before the poller can raise a definable message, because the close handler finds its
    // control through this pointer alone.
    g_running = this;
    pool_.Start();
    // Posted ahead of the poller's start, so that it precedes the events the poller posts.
    PostEvent(ME_INITIALIZE);
    TraceText("Starting polling thread...");
    RunAction([](MachineControl& c) { return c.Poller(); }, -1, -1, "Poller");
}

void MachineControl::Shutdown() {
    StopTimers();
    SetLineCallback(nullptr, 0);
    // Before the loops are told to end: a transition that runs meanwhile (an action's result
    // entering Idle or production) starts or pauses the acquisition again, which must not keep
    // its loop alive past the pool's stop. A running measurement ends at its next check.
    stopPollers_ = true;
    if (lineAcquisition_) lineAcquisition_->RequestStop();
    TerminateAcquisition();
    // The outputs are cleared and the block buffers released only after the pool has been stopped,
    // because its loops use both.
    if (pool_.IsStarted()) pool_.Stop();
    MachineControl* self = this;
    g_running.compare_exchange_strong(self, nullptr);
    for (int code :
         {EVENT_AIR_CONDITIONER_WATERFLOW, EVENT_INTERLOCK2_OPEN, EVENT_FRONT_ACCESS_PANELS_OPEN,
          EVENT_BACK_ACCESS_PANEL_TOP_HATCH_OPEN, EVENT_BROKEN_XRAY_LAMPS, EVENT_EMERGENCY_STOP,
          EVENT_AIR_CONDITIONER_COMPRESSOR, EVENT_INSUFFICIENT_COOLING_WATER_FLOW,
          EVENT_RADIATION_SHUTTER_PROBLEM, EVENT_NORMALIZATION_FAILED,
          EVENT_HARDWARE_ERRORS_CLEARED})
        ClearEvent(code);
    if (config_) {
        plat::CriticalSectionLock guard(messagesLock_);
        for (DefinedMessage& m : config_->GetDefinedMessages()) {
            // A countdown of -1 is a message that was raised and not yet acknowledged; an event
            // code of 0 was never raised, so there is nothing to clear.
            if (m.Countdown == -1 && m.EventCode != 0) ClearEvent(m.EventCode);
        }
    }
    if (board_) {
        board_->ClearReservedOut1();
        board_->ClearReservedOut2();
        board_->ClearReservedOut3();
        board_->ClearReservedOut4();
        for (int bit = 0; bit < 22; ++bit) board_->SetExtensionOutput(bit, false);
    }
    {
        plat::CriticalSectionLock guard(faultLock_);
        faultRefCounter_ = 0;
        faultBlinkRefCounter_ = 0;
    }
    for (LineBlock& block : blocks_) {
        // Swapping with an empty vector gives the memory back, which clear() would not do.
        // Initialize allocates the buffers anew.
        std::vector<uint16_t>().swap(block.low);
        std::vector<uint16_t>().swap(block.high);
    }
    radShutter_ = nullptr;
    radShutterPresent_ = false;
    calibShutter_ = nullptr;
}

// Exchanges only the device pointers and the counter frequency. Unlike Initialize it posts no
// event, starts no thread and leaves request flags, statistics and block buffers as they are.
void MachineControl::BindDevices(MachineConfig* config, LineAcquisition* lineAcquisition,
                                 Rejecter* rejecter, IOBTavo* board, Generator* generator,
                                 InkjetPrinter* inkjetPrinter, FrequencyDrive* frequencyDrive) {
    plat::QueryPerformanceFrequency(counterFrequency_);
    config_ = config;
    lineAcquisition_ = lineAcquisition;
    rejecter_ = rejecter;
    board_ = board;
    generator_ = generator;
    inkjetPrinter_ = inkjetPrinter;
    frequencyDrive_ = frequencyDrive;
}

void MachineControl::ResetRunStatistics() {
    blockCount_ = 0;
    largestBlock_ = 0;
    totalLines_ = 0;
}

void MachineControl::LogSetupStatistics() {
    const uint64_t blocks = blockCount_;
    const uint64_t lines = totalLines_;
    const double average = blocks ? double(lines) / double(blocks) : 0.0;
    int lostIrqs = 0;
    // The detector's count is preferred to the driver's; with neither at hand the figure stays 0.
    if (board_) {
        if (Detector* detector = board_->GetDetector())
            lostIrqs = detector->GetLostIRQs();
        else if (TavoIfc* tavo = board_->GetBoardObject())
            lostIrqs = tavo->DeviceDriverGetLostIRQs();
    }
    double lineTimeUs = 0.0;
    // Ticks divided by the frequency are seconds: 20,000,000 ticks at 10 MHz are 2 s, which over
    // 4000 lines makes 500 µs a line. The end stamp is set when the loop carries out a pause.
    // Without lines the value stays 0 instead of dividing by zero.
    if (lines && counterFrequency_ > 0)
        lineTimeUs = double(acquisitionEnd_.load() - acquisitionStart_.load()) /
                     double(counterFrequency_) * 1000000.0 / double(lines);
    TraceFormat("Setup Cycles: %d. Avg. line buffer size: %.4f. Max. line buffer size: %d. Setup "
                "IRQs: %d. Avg. line time: %.2f \xC2\xB5s.",
                board_ ? board_->GetLostDMACycles() : 0, average,
                static_cast<int>(largestBlock_.load()), lostIrqs, lineTimeUs);
}

// --- actions ------------------------------------------------------------------------------

bool MachineControl::Submit(IOBActionRequest* request) {
    try {
        pool_.Submit(request);
        return true;
    } catch (...) {
        // Deleted here only when the pool threw instead of taking the request.
        delete request;
        TraceText("Could not start thread!");
        Report(EVENT_PROCESSING_INSTRUCTION_NOT_STARTED, EVENT_FLAGS_RAISE);
        return false;
    }
}

void MachineControl::RunAction(IOBActionRequest::Action action, int successEvent, int failureEvent,
                               const std::string& name) {
    IOBActionRequest* request = nullptr;
    try {
        request = new IOBActionRequest(this, std::move(action), successEvent, failureEvent, name);
    } catch (const std::bad_alloc&) {
        // The caller gets no result back: after a failed allocation or submission there is only
        // the operator message, and neither the success nor the failure event is posted.
        TraceText("ERROR: MachineControl: Out of memory!");
        Report(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE);
        return;
    }
    Submit(request);
}

// --- acquisition control ------------------------------------------------------------------

bool MachineControl::IsAcquisitionRunning() { return runEvent_.Wait(0) == plat::WAIT_OBJECT_0; }

void MachineControl::StartAcquisition() {
    // What an earlier run left in the rejecter outputs and the print queue goes before new lines
    // can arrive.
    if (rejecter_) rejecter_->ResetOutputs();
    if (inkjetPrinter_) inkjetPrinter_->ClearQueue();
    acquisitionStart_ = clock_->Counter();
    // Under the request lock: a pause the loop is still carrying out either comes wholly before
    // this start (its board stop and event reset included) or is overtaken by it.
    plat::CriticalSectionLock request(requestLock_);
    // The serial lets PauseAcquisition and the loop see whether a newer request came after the one
    // they are carrying out.
    ++requestSerial_;
    pauseRequested_ = false;
    pauseBoardStopped_ = false;
    terminateRequested_ = false;
    // The loop takes this flag with an exchange, so the initial samples are reset once after a
    // start and not on each pass.
    restartInitialSamples_ = true;
    if (board_) {
        const bool harnel = config_ && config_->IsHarnelMode();
        board_->SetHarnelMode(harnel);
        if (harnel) Report(EVENT_DETECTOR_TEST_MODE, EVENT_FLAGS_RAISE);
        board_->SetDetectorExternalTrigger(config_ && config_->UseExternalLineTrigger());
        board_->StartAcquisition();
    }
    // Set last, with the board already started. The loop may wake at once, but it has to get the
    // request lock before it looks at the flags, so it sees them complete.
    runEvent_.Set();
}

void MachineControl::PauseAcquisition() {
    uint64_t serial = 0;
    {
        plat::CriticalSectionLock request(requestLock_);
        serial = ++requestSerial_;
        pauseRequested_ = true;
        terminateRequested_ = false;
        // The event is set although a pause is wanted: the loop may be asleep and must wake to
        // carry the pause out, and it then resets the event itself.
        runEvent_.Set();
    }
    ClearEvent(EVENT_BELT_SPEED_TOO_LOW);
    ClearEvent(EVENT_BELT_SPEED_TOO_HIGH);
    uint64_t queued = 0;
    {
        // The loop holds this lock for a whole pass, so getting it means that the block being read
        // is finished and queued.
        plat::CriticalSectionLock wait(acquisitionLock_);
        // The board stops before this returns: callers go on to start the board for a
        // measurement, which the loop's later carrying out of this pause must not stop. A start
        // that came meanwhile wins.
        plat::CriticalSectionLock request(requestLock_);
        if (requestSerial_ == serial) {
            if (board_) board_->StopAcquisition();
            pauseBoardStopped_ = true;
        }
        std::lock_guard<std::mutex> lock(deliveryMutex_);
        // Marks how far the delivery has to get. With 120 queued and 118 done the wait below lasts
        // for two more, and blocks queued later by a new start do not prolong it.
        queued = deliveriesQueued_;
    }
    // Every block read so far reaches the callback before this returns, as the loop reads no
    // further one until the pause is carried out or a start overtook it. Waited for outside
    // the acquisition lock: a callback that pauses itself needs that lock.
    if (std::this_thread::get_id() == deliveryThread_.load()) return;
    // The delivery thread has already returned above: it alone raises deliveriesDone_ and would
    // otherwise wait for the end of its own callback.
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    deliveryDone_.wait(lock, [&] { return deliveriesDone_ >= queued; });
}

// Only asks for the end; the loop leaves at its next check and, unlike after a pause, does not
// reset runEvent_. A start that comes before that check withdraws the request.
void MachineControl::TerminateAcquisition() {
    plat::CriticalSectionLock request(requestLock_);
    ++requestSerial_;
    pauseRequested_ = false;
    pauseBoardStopped_ = false;
    terminateRequested_ = true;
    runEvent_.Set();
}

// Puts the loop to sleep after a failed read or without a line source, unless a request arrived
// after the loop took its serial. If the loop saw 7 and a start has made it 8, the event stays set
// and the start takes effect.
void MachineControl::StopRunningUnlessRequested(uint64_t serial) {
    plat::CriticalSectionLock request(requestLock_);
    if (requestSerial_ == serial) runEvent_.Reset();
}

void MachineControl::StartDiagnosticAcquisition() {
    PostEvent(ME_DIAGNOSTICS_START);
    if (lineAcquisition_) lineAcquisition_->SetRawOutput(true);
}

void MachineControl::StopDiagnosticAcquisition() {
    PostEvent(ME_DIAGNOSTICS_STOP);
    if (lineAcquisition_) lineAcquisition_->SetRawOutput(false);
    ClearDiagnosticMode();
}

// --- line callback ------------------------------------------------------------------------

LineCallbackPair MachineControl::SetLineCallback(LineCallbackFn callback, uint64_t user) {
    plat::CriticalSectionLock guard(callbackLock_);
    const LineCallbackPair previous = callback_;
    // Passing the callback that is already set changes nothing, not even its user value. A
    // delivery holds the same lock during its call, so when this returns on another thread the
    // previous callback is no longer running.
    if (callback != previous.callback) callback_ = LineCallbackPair{callback, user};
    return previous;
}

void MachineControl::SendLineNotice(uint32_t code) {
    plat::CriticalSectionLock guard(callbackLock_);
    if (!callback_.callback) return;
    // A notice is a call with null buffers and 0 lines, and its code stands where a block passes
    // its positions. The word lives on the stack, so the callback may read it only during the
    // call.
    uint32_t word = code;
    callback_.callback(callback_.user, nullptr, nullptr, 0, &word, 0, nullptr, nullptr, nullptr);
}

void MachineControl::DeliverBlock(const LineBlock& block) {
    plat::CriticalSectionLock guard(callbackLock_);
    if (!callback_.callback) return;
    // The callback's signature takes writable buffers; the block is not read again.
    LineBlock& b = const_cast<LineBlock&>(block);
    callback_.callback(callback_.user, b.low.data(), dualEnergy_ ? b.high.data() : nullptr,
                       b.lines, b.positions.data(), b.inputBits, b.flags.data(), nullptr,
                       nullptr);
}

void MachineControl::QueueDelivery(LineBlock* block, uint32_t notice) {
    {
        std::lock_guard<std::mutex> lock(deliveryMutex_);
        if (block) block->queued = true;
        // There is no test for a full ring here. The loop goes through AwaitBlockFree on each
        // pass, which leaves at least one slot, and a pass queues one entry at most, either a
        // block or the pause notice.
        deliveryRing_[(deliveryFront_ + deliveryCount_) % kDeliveryRing] =
                DeliveryEntry{block, notice};
        ++deliveryCount_;
        ++deliveriesQueued_;
    }
    deliveryWake_.notify_one();
}

void MachineControl::AwaitBlockFree(const LineBlock& block) {
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    // Both conditions are needed: a block still queued would be overwritten while the callback
    // reads it, and in a full ring the next entry would replace the oldest one not yet handed on.
    deliveryDone_.wait(lock, [&] { return !block.queued && deliveryCount_ < kDeliveryRing; });
}

void MachineControl::DeliveryLoop(int priority) {
    plat::SetCurrentThreadPriority(priority);
    std::unique_lock<std::mutex> lock(deliveryMutex_);
    for (;;) {
        deliveryWake_.wait(lock, [&] { return deliveryCount_ > 0 || deliveryEnd_; });
        if (deliveryCount_ == 0) return;  // the loop ended and everything is handed on
        // The entry is copied but stays in the ring until the callback has returned, so its slot
        // and its block are not reused meanwhile. The mutex is released for the call, so that the
        // loop can go on queuing.
        const DeliveryEntry entry = deliveryRing_[deliveryFront_];
        lock.unlock();
        if (entry.block)
            DeliverBlock(*entry.block);
        else
            SendLineNotice(entry.notice);
        lock.lock();
        deliveryFront_ = (deliveryFront_ + 1) % kDeliveryRing;
        --deliveryCount_;
        if (entry.block) entry.block->queued = false;
        ++deliveriesDone_;
        // Wakes all waiters, because PauseAcquisition and AwaitBlockFree wait here for different
        // conditions.
        deliveryDone_.notify_all();
    }
}

bool MachineControl::LineAcquisitionLoop() {
    const int priority = config_ && (config_->GetDetectorFamily() == MachineConfig::kFamilyKY ||
                                     config_->GetDetectorFamily() == MachineConfig::kFamilyQD)
                                 ? 14
                                 : plat::THREAD_PRIORITY_TIME_CRITICAL;
    plat::SetCurrentThreadPriority(priority);
    words_.assign(kLinesPerRead, 0);
    const bool qdFamily = config_ && config_->GetDetectorFamily() == MachineConfig::kFamilyQD;
    uint32_t lastCheck = 0;

    // Reading a block and handing the one before to the lanes overlap: a block read at the
    // line rate need not wait for the lanes' cutting of the one before.
    struct Deliverer {
        MachineControl& control;
        std::thread thread;
        Deliverer(MachineControl& c, int priority) : control(c) {
            {
                std::lock_guard<std::mutex> lock(control.deliveryMutex_);
                control.deliveryEnd_ = false;
            }
            thread = std::thread([this, priority] { control.DeliveryLoop(priority); });
            control.deliveryThread_.store(thread.get_id());
        }
        // Runs on each way out of the function, an exception included. The join is required, as
        // destroying a std::thread that is still joinable ends the process.
        ~Deliverer() {
            {
                std::lock_guard<std::mutex> lock(control.deliveryMutex_);
                control.deliveryEnd_ = true;
            }
            control.deliveryWake_.notify_all();
            thread.join();  // after everything queued is handed on
            control.deliveryThread_.store(std::thread::id());
        }
    } deliverer(*this, priority);
    LineBlock* block = &blocks_[0];

    for (;;) {
        runEvent_.Wait();
        // The buffer this read fills may still be on its way to the callback.
        AwaitBlockFree(*block);
        plat::CriticalSectionLock guard(acquisitionLock_);
        // The requests are taken under the request lock, and a pause is carried out there up
        // to the event's reset: a start coming meanwhile waits and sets the event again rather
        // than being cleared by the reset (the loop would sit paused while production runs).
        bool restart = false;
        bool stop = false;
        bool paused = false;
        uint64_t serial = 0;
        {
            plat::CriticalSectionLock request(requestLock_);
            // The restart flag, the serial and the request flags are taken under one lock, so that
            // they belong to the same request. A terminate goes before a pause.
            restart = restartInitialSamples_.exchange(false);
            serial = requestSerial_;
            if (terminateRequested_ || stopPollers_) {
                stop = true;
            } else if (pauseRequested_) {
                if (board_ && !pauseBoardStopped_) board_->StopAcquisition();
                pauseBoardStopped_ = false;
                runEvent_.Reset();
                paused = true;
            }
        }
        if (restart && lineAcquisition_) lineAcquisition_->ResetInitialSamples();
        if (stop) break;
        if (paused) {
            acquisitionEnd_ = clock_->Counter();
            QueueDelivery(nullptr, kNoticePaused);  // after the blocks read before it
            // A terminate that came since the check above set the event again; end at once.
            if (terminateRequested_ || stopPollers_) break;
            continue;
        }
        if (!lineAcquisition_) {
            StopRunningUnlessRequested(serial);
            continue;
        }
        // A true result ends the pass without reading lines; the requests are looked at again
        // before the next attempt.
        if (lineAcquisition_->AcquireInitialANSamples()) continue;

        // Goes in as the most lines the block can take and comes back as the number read.
        uint64_t count = static_cast<uint64_t>(linesPerRead_);
        const bool ok = lineAcquisition_->ReadLines(
                block->low.data(), dualEnergy_ ? block->high.data() : nullptr, count,
                words_.data());
        if (!ok) {
            TraceText("ERROR: ReadLines returned false");
            Report(EVENT_READING_SENSOR_DATA_REPORTED_PROBLEM, EVENT_FLAGS_RAISE);
            StopRunningUnlessRequested(serial);
            continue;
        }
        // An empty read queues nothing, and the next pass fills the same block.
        if (count == 0) continue;
        // Limited to the buffer length, since positions and flags have kLinesPerRead entries.
        const uint32_t lines = static_cast<uint32_t>(std::min<uint64_t>(count, kLinesPerRead));

        uint32_t lineFlags = kFlagsShuttersOpen;
        // With a radiation shutter each line word brings its own flags. With the controller board
        // alone, bit 15 of its status decides for the whole block, read once here. With neither,
        // the lines count as taken with open shutters.
        if (!radShutterPresent_ && zjwBoardPresent_ && board_) {
            board_->ReadShutterAPortReg0();
            lineFlags = (board_->GetShutterStatus0() & (1u << 15)) ? kFlagsShuttersOpen
                                                                   : kFlagsShuttersClosed;
        }
        bool bit31 = false;
        for (uint32_t i = 0; i < lines; ++i) {
            const uint32_t word = words_[i];
            // The low 14 bits are the belt position, 0 to 16383, and the upper half holds the
            // flags: the word 0x80010005 gives position 5, flags 0x8001 and a set bit 31.
            block->positions[i] = word & 0x3FFFu;
            block->flags[i] = radShutterPresent_ ? word >> 16 : lineFlags;
            bit31 |= (word & 0x80000000u) != 0;
        }

        blockCount_.store(blockCount_.load(std::memory_order_relaxed) + 1,
                          std::memory_order_relaxed);
        totalLines_.store(totalLines_.load(std::memory_order_relaxed) + lines,
                          std::memory_order_relaxed);
        if (lines > largestBlock_) {
            largestBlock_ = lines;
            TraceFormat("max lines in buffer: %d", static_cast<int>(lines));
        }

        // The reject check runs at most once per 40 belt pulses, not once per block.
        const uint32_t p = block->positions[0];
        // The position wraps at 16384, so a value below the last check is taken as one turn later.
        // After a check at 16370, position 20 counts as 16404 and is still short of 16410;
        // position 30 counts as 16414 and the check runs.
        const uint32_t q = p < lastCheck ? p + 16384u : p;
        uint32_t checkBits = 0;
        if (q >= lastCheck + 40u) {
            if (rejecter_) checkBits = static_cast<uint32_t>(rejecter_->CheckLineBlock(int32_t(p)));
            lastCheck = p;
        }
        // For the QD family this is only whether a line of the block had bit 31 set. The others
        // pass the reject check's bits, which are 0 in blocks where the check was not due.
        const uint32_t inputBits = qdFamily ? (bit31 ? 1u : 0u) : checkBits;
        if (inkjetPrinter_) inkjetPrinter_->AdvanceBeltPosition(static_cast<int>(p));

        block->lines = lines;
        block->inputBits = inputBits;
        QueueDelivery(block, 0);
        // The block just queued belongs to the delivery thread until its queued flag falls, so the
        // next read goes into the next buffer.
        block = block + 1 == std::end(blocks_) ? &blocks_[0] : block + 1;
    }
    // Blocks still queued are handed on after this, when the deliverer goes out of scope and joins
    // its thread.
    if (board_) board_->StopAcquisition();
    TraceText("Acquisition thread stopped!");
    return true;
}

// --- status listeners and fault lamp -------------------------------------------------------

void MachineControl::AddStatusListener(StatusListenerFn callback, uint64_t user) {
    if (!callback) return;
    plat::CriticalSectionLock guard(listenerLock_);
    listeners_.emplace(callback, user);
}

void MachineControl::RemoveStatusListener(StatusListenerFn callback) {
    plat::CriticalSectionLock guard(listenerLock_);
    for (auto it = listeners_.begin(); it != listeners_.end(); ++it) {
        // Compares the callback alone: the first entry with it goes, whatever its user value.
        if (it->first == callback) {
            listeners_.erase(it);
            return;
        }
    }
}

void MachineControl::NotifyListeners(bool beltRunning, bool xraysOn) {
    const bool production = board_ && board_->GetOutputA14() != 0;
    // The callbacks run on the poller's thread with this lock held. A slow one stretches the
    // poller's cycle, the watchdog trigger included, and holds up adding and removing listeners.
    plat::CriticalSectionLock guard(listenerLock_);
    for (const auto& [callback, user] : listeners_)
        callback(beltRunning, xraysOn, WarmupActive, production, NormalizationActive, ErrorCode,
                 MachineStatus, ValidationOK, CalibrationOK, WarmupAborted, user);
}

// The board lock before the fault lock, here and for the poller's lamp: one order for both.
void MachineControl::ChangeFaultCounters(int kind) {
    if (!board_) return;
    plat::CriticalSectionLock boardGuard(board_->Lock());
    plat::CriticalSectionLock guard(faultLock_);
    // Kinds 0 and 1 begin and end a steady fault, 2 and 3 a blinking one. Only the first steady
    // fault switches the lamp on (5) and only the last switches it off (4): two faults count 1, 2,
    // and after one has ended the lamp stays on at 1.
    switch (kind) {
    case 0:
        if (faultRefCounter_++ == 0) board_->SetFaultOutput(5);
        break;
    case 1:
        if (faultRefCounter_-- == 1) board_->SetFaultOutput(4);
        if (faultRefCounter_ < 0) {
            TraceText("WARNING: FaultRefCounter out of sync!");
            // Left at -1, the next fault would count from -1 to 0, miss the test for the first one
            // and leave the lamp off.
            faultRefCounter_ = 0;
        }
        break;
    case 2:
        // Phase 4 is the lit one, so the first blinking fault shows at the poller's next cycle.
        if (faultBlinkRefCounter_++ == 0) blinkPhase_ = 4;
        break;
    case 3:
        if (--faultBlinkRefCounter_ < 0) {
            TraceText("WARNING: FaultBlinkRefCounter out of sync!");
            faultBlinkRefCounter_ = 0;
        }
        break;
    default: break;
    }
}

// The lamp blinks 250 ms on and 750 ms off: one cycle in four. The counters are read and
// the lamp switched under the fault lock, so a fault that begins meanwhile switches the lamp
// on after this write, not before it.
void MachineControl::DriveFaultLamp() {
    plat::CriticalSectionLock boardGuard(board_->Lock());
    plat::CriticalSectionLock guard(faultLock_);
    // A steady fault goes before blinking: the lamp is already on, and the phase stands still
    // meanwhile.
    if (faultRefCounter_ > 0) return;
    if (faultBlinkRefCounter_ <= 0) {
        board_->SetFaultOutput(4);
        return;
    }
    board_->SetFaultOutput(blinkPhase_ == 4 ? 5 : 4);
    // The phase runs 4, 3, 2, 1 and back to 4.
    blinkPhase_ = blinkPhase_ <= 1 ? 4 : blinkPhase_ - 1;
}

// --- input signals ------------------------------------------------------------------------

uint64_t MachineControl::ConnectInputSignal(int32_t input, Handler handler) {
    // Slot 0 belongs to input 4 and slot 6 to input 10. The returned 0 is the empty connection,
    // which DisconnectInputSignal ignores.
    if (input < 4 || input > 10) return 0;
    plat::CriticalSectionLock guard(signalLock_);
    const uint64_t id = nextConnection_++;
    signals_[input - 4].push_back(SignalSlot{id, std::move(handler)});
    return id;
}

void MachineControl::DisconnectInputSignal(uint64_t connection) {
    if (connection == 0) return;
    plat::CriticalSectionLock guard(signalLock_);
    for (auto& slots : signals_) {
        for (auto it = slots.begin(); it != slots.end(); ++it) {
            if (it->id == connection) {
                slots.erase(it);
                return;
            }
        }
    }
}

void MachineControl::FireInputSignal(int index, _InputTrigger edge) {
    // The handlers run on the input poller's thread with the lock held, so a disconnect from
    // another thread returns only after a running handler has ended. A handler that takes long
    // delays the other inputs as well.
    plat::CriticalSectionLock guard(signalLock_);
    for (const SignalSlot& slot : signals_[index])
        if (slot.handler) slot.handler(edge);
}

// StopPollers is cleared by Initialize only: a loop that starts after the shut-down asked
// the pollers to stop must not run on.
bool MachineControl::InputPoller() {
    // These getters read only the shadow of the last input read, which the other poller refreshes
    // about every 250 ms. A pulse that starts and ends between two such reads is therefore not
    // seen, and one word may be looked at twice.
    auto read = [this](int values[kInputSignals]) {
        values[0] = board_->GetInputSignal4();
        values[1] = board_->GetInputSignal5();
        values[2] = board_->GetInputSignal6();
        values[3] = board_->GetInputSignal7();
        values[4] = board_->GetInputSignal8();
        values[5] = board_->GetInputSignal9();
        values[6] = board_->GetInputSignal10();
    };
    int last[kInputSignals] = {};
    // The first reading is the baseline: an input already high when the thread starts fires no
    // edge.
    if (board_) read(last);
    int64_t previous = clock_->Counter();
    while (!stopPollers_) {
        int now[kInputSignals] = {};
        if (board_) read(now);
        const int64_t stamp = clock_->Counter();
        const double ms = static_cast<double>(stamp - previous) * 1000.0 /
                          static_cast<double>(counterFrequency_ > 0 ? counterFrequency_ : 1);
        if (ms > 500.0)
            TraceFormat("ERROR: Input Poller Thread Loop > 500ms! (Duration: %.2fms)", ms);
        previous = stamp;
        for (int i = 0; i < kInputSignals; ++i) {
            if (now[i] == last[i]) continue;
            // Stored before the handlers run, so one change is reported once.
            last[i] = now[i];
            FireInputSignal(i, now[i] ? InputTriggerLowToHigh : InputTriggerHighToLow);
        }
        clock_->Sleep(200);
    }
    TraceText("Input Polling thread terminated.");
    return true;
}

// --- quality test and small accessors ------------------------------------------------------

void MachineControl::SetQualityTest(bool on) {
    // Modes 0 and 2 give period 0, modes 1 and 3 give 14400, and 4 and 5 give 2400. Another mode
    // leaves the period as it was, which after SetQualityTestMode is -1.
    switch (qualityTestMode_) {
    case 0:
    case 2: qualityTestPeriod_ = 0; break;
    case 1:
    case 3: qualityTestPeriod_ = 14400; break;
    case 4:
    case 5: qualityTestPeriod_ = 2400; break;
    default: break;
    }
    PostEvent(on ? ME_QUALITY_TEST_ON : ME_QUALITY_TEST_OFF);
    qualityTestOn_ = on;
}

void MachineControl::SetQualityTestMode(int mode) {
    if (mode == qualityTestMode_) return;
    qualityTestMode_ = mode;
    // The period is derived from the mode only when the test is next switched; until then -1
    // stands in its place. Setting the same mode again keeps the period.
    qualityTestPeriod_ = -1;
}

bool MachineControl::IsCompensationActive() const {
    return lineAcquisition_ && lineAcquisition_->IsCompensationActive();
}

void MachineControl::SetCompensationActive(bool on) {
    if (lineAcquisition_) lineAcquisition_->SetCompensationActive(on);
}

void MachineControl::SetMaterialTableMeasuring(bool notMeasuring) {
    // The argument has the opposite sense of the call below: true switches measuring off.
    if (lineAcquisition_) lineAcquisition_->SetMaterialMeasuring(!notMeasuring);
}

// --- the poller ---------------------------------------------------------------------------

struct MachineControl::PollerState {
    int inputType = 0;  // register type of the last input read
    bool readFailing = false;
    bool compressorFault = false;
    bool waterFault = false;
    bool calibShutterError = false;
    bool radShutterError = false;
    bool generatorError = false;
    bool detectorFault = false;
    bool driveError = false;
    bool beltSpeedLogged = false;
    bool lastLouverResult = false;
    // Cycles left until a lasting alarm becomes a fault, four to the second. A delay of 5 starts
    // at 20; the fault is raised when the count is found at 0, and it then rests at -1, so the
    // event is posted once and not in each cycle.
    int compressorCountdown = 0;
    int waterCountdown = 0;
    bool xraysOn = false;
    // Belt slippage.
    bool candidate = false;
    int64_t beltStart = 0;
    int64_t candidateTime = 0;
    uint32_t candidateSpeed = 0;
    int slippageEvents = 0;
};

bool MachineControl::Poller() {
    ClearEvent(EVENT_POLLER_MODULE_TERMINATED);
    const int family = config_->GetDetectorFamily();
    plat::SetCurrentThreadPriority(family == MachineConfig::kFamilyKY ||
                                                   family == MachineConfig::kFamilyQD
                                           ? 14
                                           : plat::THREAD_PRIORITY_TIME_CRITICAL);
    beltRunning_ = false;
    PollerState s;
    board_->SetFaultOutput(4);
    const int watchdog = config_->GetWatchdogTimeout();
    board_->SetWatchdogTimeout(watchdog);
    TraceFormat("Enabling Watchdog - timeout: %d", watchdog);
    if (config_->IsCompressorSignalConnected())
        s.compressorCountdown = config_->GetCompressorErrorDelay() * 4;
    if (config_->IsWaterFlowSignalConnected())
        s.waterCountdown = config_->GetWaterFlowErrorDelay() * 4;

    try {
        while (!stopPollers_) {
            PollerCycle(s);
            clock_->Sleep(250);
            // One tick per cycle, so ticks are 250 ms apart plus the time the cycle itself took.
            PostEvent(ME_TICK);
        }
    } catch (...) {
        TraceText("ERROR: Poller thread terminated.");
        Report(EVENT_POLLER_MODULE_TERMINATED, EVENT_RAISE);
        board_->SetFaultOutput(0);
        return true;
    }
    // The orderly end. This call only requests the stop, and the acquisition loop carries it out
    // on its own thread, while the X-rays and the machine outputs are switched off here.
    TerminateAcquisition();
    board_->SetWatchdogTimeout(65535);
    if (generator_) generator_->SetXRays(false);
    board_->SetNormalizeOutput(false);
    board_->SetProductionOutput(false);
    board_->SetFaultOutput(4);
    TraceText("Poller thread terminated.");
    return true;
}

void MachineControl::PollerCycle(PollerState& s) {
    if (generator_) generator_->TriggerWatchdog();

    // A failed read counts as a read of another register: the shadow still holds the
    // inputs of an earlier read, and interlocks and emergency stop are never judged on it.
    int read = -1;
    const int result = board_->ReadIOB(0, read);
    if (result != 0) {
        if (!s.readFailing)
            TraceFormat("ERROR: MachineControl: Reading the inputs failed (error %d); inputs are "
                        "not evaluated until a read succeeds.",
                        result);
        s.readFailing = true;
        s.inputType = -1;
    } else {
        s.readFailing = false;
        s.inputType = read;
    }

    // Only type 0 holds the machine inputs; a word of the monitor channel or the extension ports
    // must not be judged as interlocks.
    if (s.inputType == 0) {
        PollInputs(s);
        // Refreshed before the definable messages are judged, because their inputs from 12 up are
        // extension inputs.
        board_->RefreshX38X39ShadowReg();
        EvaluateDefinedMessages();
    }

    // Outside the input check, so that the lamp goes on blinking while reads fail.
    DriveFaultLamp();

    if (calibShutter_ && !s.calibShutterError) {
        static constexpr int kPositionEvents[7] = {
                ME_CALIB_SHUTTER_BLOCKED,     ME_CALIB_SHUTTER_OPEN,
                ME_CALIB_SHUTTER_ALU,         ME_CALIB_SHUTTER_ACRYL_RAMP,
                ME_CALIB_SHUTTER_FERRUM_RAMP, ME_CALIB_SHUTTER_PHANTOM_LOW,
                ME_CALIB_SHUTTER_PHANTOM_HIGH};
        // The position, 0 to 6, is the index into the table; any other value posts nothing. While
        // the shutter reports an error its position is not passed on.
        const int position = calibShutter_->GetPosition();
        if (position >= 0 && position <= 6) PostEvent(kPositionEvents[position]);
    }

    // After a failed read both values are still those of the last good one.
    NotifyListeners(board_->GetInputB12() != 0, s.xraysOn);
}

// Steps that need a valid input register: everything judged from the inputs.
void MachineControl::PollInputs(PollerState& s) {
    // The events for a cleared input are posted only when the cycle before was not healthy, which
    // keeps a machine in order from posting them each time. The value is taken once at the start
    // because the end of this method rewrites the flag.
    const bool cleared = reportClearedInputs_;
    const int interlocks[4] = {board_->GetInterlock1Input(), board_->GetInterlock2Input(),
                               board_->GetInterlock3Input(), board_->GetInterlock4Input()};
    bool anyInterlockOpen = false;
    for (int i = 0; i < 4; ++i) {
        if (interlocks[i]) {
            anyInterlockOpen = true;
            // Open and closed codes alternate, two per interlock: i = 2 gives ME_INTERLOCK1_OPEN +
            // 4 for the third one.
            PostEvent(ME_INTERLOCK1_OPEN + 2 * i);
        } else if (cleared) {
            PostEvent(ME_INTERLOCK1_CLOSED + 2 * i);
        }
    }
    const bool lampError = board_->GetLampCurrentErrorInput() != 0;
    if (lampError)
        PostEvent(ME_LAMP_CURRENT_ERROR);
    else if (cleared)
        PostEvent(ME_LAMP_CURRENT_OK);

    switch (config_->GetSafetySystem()) {
    case 1:
        // Input B19 at 0 sets the flag, which also keeps the cycle from counting as healthy below.
        EmergencyStopFlag = board_->GetInputB19() == 0;
        if (EmergencyStopFlag)
            PostEvent(ME_EMERGENCY_STOP);
        else if (cleared)
            PostEvent(ME_EMERGENCY_STOP_CLEARED);
        break;
    case 2:
    case 4:
        SafetyInputLow = board_->GetInputB19() == 0;
        if (EmergencyStopFlag)
            PostEvent(ME_SAFETY_ALARM);
        else if (cleared)
            PostEvent(ME_SAFETY_ALARM_CLEARED);
        break;
    default: break;
    }

    if (config_->IsCompressorSignalConnected()) {
        if (board_->IsCompressorMalfunction()) {
            if (s.compressorCountdown == 0) {
                s.compressorFault = true;
                PostEvent(ME_COMPRESSOR_FAULT);
            }
            if (s.compressorCountdown >= 0) --s.compressorCountdown;
        } else {
            s.compressorFault = false;
            // One good reading ends the fault and restores the full delay, so short drop-outs do
            // not add up.
            s.compressorCountdown = config_->GetCompressorErrorDelay() * 4;
            if (cleared) PostEvent(ME_COMPRESSOR_OK);
        }
    }
    if (config_->IsWaterFlowSignalConnected()) {
        if (board_->IsInsufficientWaterFlow()) {
            if (s.waterCountdown == 0) {
                s.waterFault = true;
                PostEvent(ME_WATER_FLOW_FAULT);
                SendMachineTraceEvent(43, L"Aircon water flow error");
            }
            if (s.waterCountdown >= 0) --s.waterCountdown;
        } else {
            s.waterFault = false;
            s.waterCountdown = config_->GetWaterFlowErrorDelay() * 4;
            if (cleared) {
                PostEvent(ME_WATER_FLOW_OK);
                SendMachineTraceEvent(44, L"Aircon water flow ok");
            }
        }
    }

    if (calibShutter_) {
        s.calibShutterError = calibShutter_->HasError();
        if (s.calibShutterError) PostEvent(ME_CALIB_SHUTTER_ERROR);
    }

    if (zjwBoardPresent_) PollShutterController(s);
    if (config_->GetMachineType() == 29) PollPlateCodes(s, 4);

    s.driveError = frequencyDrive_ && !frequencyDrive_->IsConfigOk();
    if (s.driveError) PostEvent(ME_DRIVE_ERROR);

    s.xraysOn = false;
    if (generator_) {
        bool on = false;
        if (generator_->IsXRayOn(on) == 0) {
            // A good answer starts the count anew. The error is raised from the twentieth failure
            // in a row, about 5 s at four cycles a second; until then the X-rays merely count as
            // off in this cycle.
            g_generatorErrors = 0;
            s.generatorError = false;
            s.xraysOn = on;
            PostEvent(on ? ME_XRAYS_ON : ME_XRAYS_OFF);
        } else if (++g_generatorErrors >= 20) {
            s.generatorError = true;
            PostEvent(ME_GENERATOR_ERROR);
        }
    }

    if (!IsAcquisitionRunning()) PostEvent(ME_ACQUISITION_NOT_RUNNING);

    Detector* detector = board_->GetDetector();
    if (detector && detector->HasFault()) {
        s.detectorFault = true;
        PostEvent(ME_DETECTOR_FAULT);
        // Raised in each cycle that finds the fault; ReloadMachine goes along as the callback that
        // reloads the configuration.
        Report(EVENT_DETECTOR_ERROR_REINITIALIZE, EVENT_FLAGS_RAISE, &ReloadMachine);
    } else {
        s.detectorFault = false;
    }

    // X-rays that are on also count as not healthy, so ME_MACHINE_HEALTHY comes only with X-rays
    // off and no fault pending.
    const bool healthy = !anyInterlockOpen && !lampError && !EmergencyStopFlag && !s.xraysOn &&
                         !s.compressorFault && !s.waterFault && !s.calibShutterError &&
                         !s.radShutterError && !s.driveError && !s.generatorError &&
                         !s.detectorFault;
    if (healthy) {
        PostEvent(ME_MACHINE_HEALTHY);
        reportClearedInputs_ = false;
    } else {
        reportClearedInputs_ = true;
    }

    PollBelt(s, board_->GetInputB12());
}

void MachineControl::PollShutterController(PollerState& s) {
    const bool cleared = reportClearedInputs_;
    if (radShutter_) {
        board_->ReadShutterAPortReg0();
        const uint32_t status = board_->GetShutterStatus0();
        auto bit = [status](int b) { return (status >> b) & 1u; };
        // The status has three bits for each of four shutters: closed (0, 3, 6, 9), open (1, 4, 7,
        // 10) and failed (2, 5, 8, 11). 0x492 has 1, 4, 7 and 10 set, which is all open; 0x249 is
        // all closed.
        if (bit(2) || bit(5) || bit(8) || bit(11)) {
            s.radShutterError = true;
            PostEvent(ME_RAD_SHUTTER_ERROR);
            // The state machine reads the status again for its message: reset exactly the
            // shutters whose failure was seen here.
            board_->ResetFailedShutters(status);
            board_->PulseShutterErrorReset();
        } else {
            s.radShutterError = false;
            if (cleared) PostEvent(ME_RAD_SHUTTER_OK);
        }
        if (bit(14))
            Report(EVENT_RADIATION_SHUTTER_PHOTO_EYE_BLOCKED, EVENT_RAISE);
        else
            ClearEvent(EVENT_RADIATION_SHUTTER_PHOTO_EYE_BLOCKED);
        // With bit 6 of the control word set, the first shutter's bits alone decide. Otherwise all
        // four must agree, and a mixed state, as while they move, posts neither event.
        if (board_->GetZjwShadow(0) & (1u << 6)) {
            if (bit(1))
                PostEvent(ME_RAD_SHUTTERS_OPEN);
            else if (bit(0))
                PostEvent(ME_RAD_SHUTTERS_CLOSED);
        } else if (bit(1) && bit(4) && bit(7) && bit(10)) {
            PostEvent(ME_RAD_SHUTTERS_OPEN);
        } else if (bit(0) && bit(3) && bit(6) && bit(9)) {
            PostEvent(ME_RAD_SHUTTERS_CLOSED);
        }
    }

    PollPlateCodes(s, 2);

    board_->ReadShutterAPortReg0();
    // Judged only while output A14 is on, which NotifyListeners passes on as production. Bit 15
    // clear then raises the message in each cycle, but the trace line is written once until the
    // condition ends.
    if ((board_->GetShutterStatus0() & (1u << 15)) || board_->GetOutputA14() == 0) {
        ClearEvent(EVENT_BELT_SPEED_TOO_LOW);
        s.beltSpeedLogged = false;
    } else {
        Report(EVENT_BELT_SPEED_TOO_LOW, EVENT_RAISE);
        if (!s.beltSpeedLogged) {
            TraceFormat("ERROR: MachineControl: Belt speed too low: %d BEP/s",
                        board_->GetBEPsPerSec());
            s.beltSpeedLogged = true;
        }
    }
}

// Two plate codes (left and right) on the shutter controller, four on machine type 29.
void MachineControl::PollPlateCodes(PollerState& s, int count) {
    int codes[4] = {-2, -2, -2, -2};
    const bool unreadable = board_->ReadLouverPlateCode(codes[0], codes[1], codes[2], codes[3]);
    if (unreadable != s.lastLouverResult) {
        // The blinking fault is begun and ended only when the result changes, so the reference
        // count stays paired however many cycles the codes remain unreadable.
        ChangeFaultCounters(unreadable ? 2 : 3);
        s.lastLouverResult = unreadable;
    }
    const int expected = ExpectedPlateCode;
    bool allExpected = true;
    for (int i = 0; i < count; ++i) allExpected = allExpected && codes[i] == expected;
    // Two zeros are accepted on a two-plate machine whatever code is expected. With 5 expected,
    // the pairs 5, 5 and 0, 0 pass while 5, 0 does not; with four plates each code must match.
    const bool allZero = count == 2 && codes[0] == 0 && codes[1] == 0;
    PostEvent(allZero || allExpected ? ME_LOUVER_PLATES_OK : ME_WRONG_LOUVER_PLATES);
}

void MachineControl::PollBelt(PollerState& s, int beltInput) {
    if (beltInput) {
        if (!beltRunning_) {
            TraceText("Belt start");
            // A new belt run starts the slippage supervision afresh; candidates and events of the
            // previous run do not count.
            s.beltStart = clock_->Seconds();
            s.slippageEvents = 0;
            s.candidate = false;
        }
        beltRunning_ = true;
        PostEvent(ME_BELT_RUNNING);
        if (zjwBoardPresent_) {
            const int64_t now = clock_->Seconds();
            const int64_t last = g_lastBeltSpeedNote;
            if (last == INT64_MIN || now - last >= 120) {
                g_lastBeltSpeedNote = now;
                TraceFormat("NOTE: MachineControl: Current belt speed: %d BEP/s",
                            board_->GetBEPsPerSec());
            }
        }
        SuperviseSlippage(s);
    } else {
        if (beltRunning_) TraceText("Belt stop");
        beltRunning_ = false;
        PostEvent(ME_BELT_STOPPED);
    }
}

void MachineControl::SuperviseSlippage(PollerState& s) {
    if (!config_->IsBeltSlippageDetection() || config_->GetTimestampSource() != 2 ||
        config_->UseExternalLineTrigger())
        return;
    const int speed = board_->GetBEPsPerSec();
    const int64_t now = clock_->Seconds();
    const int percent = config_->GetBeltSlippageThreshold();
    const double pvMax = config_->GetPVmax();
    // The first 15 s after the belt start are left out, so the run-up is not taken for slippage.
    if (!s.candidate && now - s.beltStart > 15) {
        // The limit is a percentage of the full speed: 80 % of 500 is 400, so a measured 390 makes
        // a candidate.
        const double threshold = percent * pvMax / 100.0;
        if (threshold > speed) {
            s.candidate = true;
            s.candidateTime = now;
            s.candidateSpeed = static_cast<uint32_t>(speed);
        }
    }
    // A candidate counts as one event after more than 5 s and blocks others until then, so a
    // lasting slip adds an event about every 6 s and not in each cycle. The third event raises the
    // message, and the count begins again.
    if (s.candidate && now - s.candidateTime > 5) {
        s.candidate = false;
        ++s.slippageEvents;
        TraceFormat("WARNING: Belt slippage event #%d. (%u/%u, Threshold: %d%%)", s.slippageEvents,
                    s.candidateSpeed, static_cast<unsigned>(pvMax), percent);
    }
    if (s.slippageEvents > 2) {
        TraceFormat("ERROR: Belt slippage detected! (%u/%u, Threshold: %d%%)", s.candidateSpeed,
                    static_cast<unsigned>(pvMax), percent);
        Report(EVENT_BELT_SLIPPAGE, EVENT_FLAGS_RAISE);
        s.candidate = false;
        s.slippageEvents = 0;
    }
}

// --- user-definable input messages --------------------------------------------------------

int MachineControl::DefinedInputState(int n) const {
    switch (n) {
    case 0: return board_->GetInputB2();
    case 1: return board_->GetInputB3();
    case 2: return board_->GetInputB4();
    case 3: return board_->GetInputB5();
    case 4: return board_->GetInputSignal4();
    case 5: return board_->GetInputSignal5();
    case 6: return board_->GetInputSignal6();
    case 7: return board_->GetInputSignal7();
    case 8: return board_->GetInputSignal8();
    case 9: return board_->GetInputSignal9();
    case 10: return board_->GetInputSignal10();
    case 11: return board_->GetInputB19();
    default: break;
    }
    // Inputs 12 to 19 map to 0 to 7 of group A, 20 to 27 to 0 to 7 of group B, and 28 to 39 to 0
    // to 11 of group C.
    if (n <= 19) return board_->GetExtensionInputA(n - 12);
    if (n <= 27) return board_->GetExtensionInputB(n - 20);
    return board_->GetExtensionInputC(n - 28);
}

// The counters change under the messages lock; the messages are raised and cleared after
// it is released, so an event sink that calls a close handler never waits for the poller.
void MachineControl::EvaluateDefinedMessages() {
    std::vector<DefinedMessage>& messages = config_->GetDefinedMessages();
    if (messages.empty()) return;
    messageReports_.clear();
    {
        plat::CriticalSectionLock guard(messagesLock_);
        for (int n = 0; n < kDefinedInputs; ++n) {
            bool any = false;
            for (const DefinedMessage& m : messages) any = any || m.InputSignal == n;
            if (!any) continue;
            const bool active = DefinedInputState(n) != 0;
            for (DefinedMessage& m : messages) {
                if (m.InputSignal != n) continue;
                if (active) {
                    // A message with 8 delay ticks is raised in the ninth active cycle and then
                    // rests at -1, so an input that stays active does not raise it again.
                    if (m.Countdown == 0) {
                        RaiseDefinedMessage(m, DefinedMessageCode(n));
                        // The reports keep pointers into the configuration's list, which therefore
                        // must not grow or shrink before the second loop has worked them off.
                        messageReports_.push_back({&m, true});
                    }
                    if (m.Countdown >= 0) --m.Countdown;
                } else if (m.Countdown >= 0) {
                    // The input fell before the delay had run out, so the full delay applies
                    // again.
                    m.Countdown = m.DelayTicks;
                } else if (m.Auto) {
                    // Only an Auto message ends with its input. The others stay at -1 until the
                    // operator closes them and OnDefinedMessageClosed acknowledges.
                    messageReports_.push_back({&m, false});
                    AcknowledgeDefinedMessage(m);
                }
            }
        }
        const int64_t now = clock_->Counter();
        for (DefinedMessage& m : messages) {
            // Runtime is the counter value at which the output pulse after a close began; 0 means
            // that none is running.
            if (m.Runtime == 0) continue;
            // At 10 MHz, 5,000,000 ticks are 500 ms. Multiplying first keeps fractions of a
            // second, and the lower limit of 1 avoids a division by zero.
            const int64_t elapsedMs =
                    (now - m.Runtime) * 1000 / std::max<int64_t>(counterFrequency_, 1);
            if (elapsedMs >= m.OutputOnCloseDuration) {
                board_->SetReservedOut(m.OutputOnClose, false);
                m.Runtime = 0;
            }
        }
    }
    for (const MessageReport& r : messageReports_) {
        DefinedMessage& m = *r.message;
        if (!r.raise) {
            ClearEvent(m.EventCode);
            continue;
        }
        // The flag EVENT_LITERAL_TEXT makes the sink take this argument as text, so the pointer
        // passes through the callback type and is not to be called.
        const EventCallbackFn text =
                reinterpret_cast<EventCallbackFn>(const_cast<wchar_t*>(m.Message.c_str()));
        if (m.Auto)
            Report(m.EventCode, EVENT_LITERAL_TEXT | EVENT_RAISE, text);
        else
            Report(m.EventCode, EVENT_LITERAL_TEXT | EVENT_FLAGS_RAISE, text,
                   &OnDefinedMessageClosed, &m);
    }
}

// Takes a blinking fault, an output and the conveyor stop, which AcknowledgeDefinedMessage gives
// back. The two must stay each other's mirror image, or a counter no longer returns to zero.
void MachineControl::RaiseDefinedMessage(DefinedMessage& m, int code) {
    m.EventCode = code;
    ChangeFaultCounters(2);
    if (m.OutputSignal >= 1 && m.OutputSignal <= 4) board_->SetReservedOut(m.OutputSignal, true);
    if (m.ConveyorStop) {
        if (Machine* machine = GetMachine()) machine->SetConveyorStopSignal();
    }
}

// The operator closed a message that stays until closed; the poller's machine control is
// the one that raised it.
void MachineControl::OnDefinedMessageClosed(void* entry) {
    // After the shut-down this is null and a late close does nothing.
    MachineControl* control = g_running;
    if (control && entry) control->AcknowledgeDefinedMessage(*static_cast<DefinedMessage*>(entry));
}

void MachineControl::AcknowledgeDefinedMessage(DefinedMessage& m) {
    // For an Auto message the same thread already holds this lock from EvaluateDefinedMessages, so
    // it has to be recursive.
    plat::CriticalSectionLock guard(messagesLock_);
    // Back to the full delay: if the input is still active after the operator's close, the message
    // comes again once the delay has run out.
    m.Countdown = m.DelayTicks;
    ChangeFaultCounters(3);
    if (m.OutputSignal >= 1 && m.OutputSignal <= 4) board_->SetReservedOut(m.OutputSignal, false);
    if (m.ConveyorStop) {
        if (Machine* machine = GetMachine()) machine->ClearConveyorStopSignal();
    }
    if (m.OutputOnClose >= 1 && m.OutputOnClose <= 4) {
        // A close while the pulse runs restarts it: one reference, which its end removes.
        if (m.Runtime == 0) board_->SetReservedOut(m.OutputOnClose, true);
        m.Runtime = clock_->Counter();
        // A counter that happens to read 0 is stored as 1, since 0 would mean that no pulse runs
        // and the output would not be released.
        if (m.Runtime == 0) m.Runtime = 1;
    }
}
