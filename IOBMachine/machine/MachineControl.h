#pragma once
// The run-time of the machine side: the machine's worker pool and its three long-lived
// loops. The poller (every 250 ms) turns board inputs, generator, shutters and drive into
// events of the machine state machine and drives the fault lamp, belt-slippage supervision,
// user-definable input messages and status listeners; the input poller (every 200 ms)
// turns edges of inputs 4 to 10 into signals; the line acquisition reads each block of
// lines and its delivery thread hands it to the core's line callback, in order, while the
// loop reads the next block into the other of two buffers.
//
// Lock order: the acquisition lock before the callback lock; the board lock below both.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Base/Event.h"
#include "Base/ThreadPool.h"
#include "IOBMachine/machine/InputSignalIfc.h"
#include "IOBMachine/machine/shared/Machine.h"
#include "platform/sync/Sync.h"

class MachineConfig;
class LineAcquisition;
class Rejecter;
class IOBTavo;
class Generator;
class InkjetPrinter;
class FrequencyDrive;
class CalibShutter;
class RadShutter;
struct DefinedMessage;

// Events of the machine state machine that the machine side posts.
enum MachineEvent : int {
    ME_ACQUISITION_NOT_RUNNING = 0,
    ME_ACRYL_VALUES_FAILED = 1,
    ME_ACRYL_VALUES_DONE = 2,
    ME_COMPRESSOR_FAULT = 3,
    ME_COMPRESSOR_OK = 4,
    ME_WATER_FLOW_FAULT = 5,
    ME_WATER_FLOW_OK = 6,
    ME_BELT_RUNNING = 7,
    ME_BELT_STOPPED = 8,
    ME_GAIN_SET = 9,
    ME_GAIN_SETTING = 10,
    ME_COMPENSATION_LEARN_FAILED = 11,
    ME_COMPENSATION_LEARN_DONE = 12,
    ME_DETECTOR_FAULT = 13,
    ME_EMERGENCY_STOP_CLEARED = 14,
    ME_EMERGENCY_STOP = 15,
    ME_DIAGNOSTICS_START = 16,
    ME_CALIBRATION_ABORT = 17,
    ME_CALIBRATION_CONTINUE = 18,
    ME_QUALITY_TEST_OFF = 19,
    ME_QUALITY_TEST_ON = 20,
    ME_FE_VALUES_FAILED = 21,
    ME_FE_VALUES_DONE = 22,
    ME_FULL_SCALE_FAILED = 23,
    ME_FULL_SCALE_DONE = 24,
    ME_INTERLOCK1_CLOSED = 25,
    ME_INTERLOCK1_OPEN = 26,
    ME_INTERLOCK2_CLOSED = 27,
    ME_INTERLOCK2_OPEN = 28,
    ME_INTERLOCK3_CLOSED = 29,
    ME_INTERLOCK3_OPEN = 30,
    ME_INTERLOCK4_CLOSED = 31,
    ME_INTERLOCK4_OPEN = 32,
    ME_LAMP_CURRENT_ERROR = 33,
    ME_LAMP_CURRENT_OK = 34,
    ME_DIAGNOSTICS_STOP = 35,
    ME_WRONG_LOUVER_PLATES = 36,
    ME_LOUVER_PLATES_OK = 37,
    ME_GENERATOR_ERROR = 38,
    ME_MACHINE_HEALTHY = 39,
    ME_WARMUP_CANCELLED = 40,
    ME_WARMUP_DONE = 41,
    ME_CALC_NORMALIZATION_FAILED = 42,
    ME_CALC_NORMALIZATION_DONE = 43,
    ME_OFFSET_FAILED = 44,
    ME_OFFSET_DONE = 45,
    ME_RAD_SHUTTERS_CLOSED = 46,
    ME_RAD_SHUTTER_ERROR = 47,
    ME_RAD_SHUTTER_OK = 48,
    ME_RAD_SHUTTERS_OPEN = 49,
    ME_SAFETY_ALARM = 50,
    ME_SAFETY_ALARM_CLEARED = 51,
    ME_CALIB_SHUTTER_ACRYL_RAMP = 52,
    ME_CALIB_SHUTTER_ALU = 53,
    ME_CALIB_SHUTTER_BLOCKED = 54,
    ME_CALIB_SHUTTER_ERROR = 55,
    ME_CALIB_SHUTTER_FERRUM_RAMP = 56,
    ME_CALIB_SHUTTER_OPEN = 57,
    ME_CALIB_SHUTTER_PHANTOM_HIGH = 58,
    ME_CALIB_SHUTTER_PHANTOM_LOW = 59,
    ME_INITIALIZE = 60,
    ME_TICK = 61,
    ME_DETECTOR_COMPENSATION = 62,
    ME_CALIBRATION = 63,
    ME_NORMALIZATION = 64,
    ME_XRAYS_OFF_REQUEST = 65,
    ME_XRAYS_ON_REQUEST = 66,
    ME_DRIVE_ERROR = 67,
    ME_XRAYS_OFF = 68,
    ME_XRAYS_ON = 69,
};

// The time the loops see: their pauses, the performance counter and the calendar seconds.
// Tests put a clock of their own in its place.
class ControlClock {
public:
    virtual ~ControlClock() = default;
    virtual void Sleep(uint32_t ms);
    // Nanoseconds, monotonic.
    virtual int64_t Counter();
    // Calendar time in whole seconds.
    virtual int64_t Seconds();
};

class MachineControl;

// One action on the machine pool: runs the action and posts the success or the failure
// event (-1: nothing).
class IOBActionRequest : public ThreadRequest {
public:
    using Action = std::function<bool(MachineControl&)>;
    IOBActionRequest(MachineControl* owner, Action action, int successEvent, int failureEvent,
                     std::string name);
    void Run(uint32_t threadId) override;

private:
    MachineControl* owner_;
    Action action_;
    int successEvent_;
    int failureEvent_;
    std::string name_;
};

class MachineControl : public InputSignalIfc {
public:
    static constexpr int kLinesPerRead = 512;
    static constexpr uint32_t kFlagsShuttersOpen = 0x0492;
    static constexpr uint32_t kFlagsShuttersClosed = 0x0249;
    static constexpr uint32_t kNoticeNormalizationLeft = 1;
    static constexpr uint32_t kNoticePaused = 2;
    static constexpr int kInputSignals = 7;  // inputs 4 to 10

    MachineControl();
    virtual ~MachineControl();
    MachineControl(const MachineControl&) = delete;
    MachineControl& operator=(const MachineControl&) = delete;

    uint64_t ConnectInputSignal(int32_t input, Handler handler) override;
    void DisconnectInputSignal(uint64_t connection) override;
    virtual void PostEvent(int event) = 0;
    virtual bool IsAcquisitionRunning();

    // Before Initialize; the clock must outlive the loops.
    void SetClock(ControlClock* clock) { clock_ = clock ? clock : &realClock_; }

    void Initialize(MachineConfig* config, LineAcquisition* lineAcquisition, Rejecter* rejecter,
                    IOBTavo* board, Generator* generator, InkjetPrinter* inkjetPrinter,
                    FrequencyDrive* frequencyDrive);
    // The devices alone, without starting the loops (Initialize binds them first).
    void BindDevices(MachineConfig* config, LineAcquisition* lineAcquisition, Rejecter* rejecter,
                     IOBTavo* board, Generator* generator, InkjetPrinter* inkjetPrinter,
                     FrequencyDrive* frequencyDrive);
    void Shutdown();

    // --- acquisition control ---------------------------------------------------------
    void StartAcquisition();
    // Returns after every block read before it has been delivered (at once when a line
    // callback itself pauses: it cannot wait for its own delivery).
    void PauseAcquisition();
    void TerminateAcquisition();
    void StartDiagnosticAcquisition();
    void StopDiagnosticAcquisition();

    // --- line callback -----------------------------------------------------------------
    LineCallbackPair SetLineCallback(LineCallbackFn callback, uint64_t user);
    void SendLineNotice(uint32_t code);

    // --- status listeners and fault lamp ---------------------------------------------
    void AddStatusListener(StatusListenerFn callback, uint64_t user);
    void RemoveStatusListener(StatusListenerFn callback);
    // 0 fault on, 1 fault off, 2 blink on, 3 blink off (reference counted).
    void ChangeFaultCounters(int kind);

    // --- actions, quality test ---------------------------------------------------------
    void RunAction(IOBActionRequest::Action action, int successEvent, int failureEvent,
                   const std::string& name);
    void SetQualityTest(bool on);
    void SetQualityTestMode(int mode);
    int GetQualityTestMode() const { return qualityTestMode_; }
    int GetQualityTestPeriod() const { return qualityTestPeriod_; }

    // --- accessors of the facade and the state actions ---------------------------------
    Rejecter* GetRejecter() const { return rejecter_; }
    InkjetPrinter* GetInkjetPrinter() const { return inkjetPrinter_; }
    LineAcquisition* GetLineAcquisition() const { return lineAcquisition_; }
    IOBTavo* GetIOBTavo() const { return board_; }
    MachineConfig* GetMachineConfig() const { return config_; }
    void ClearRejecter() { rejecter_ = nullptr; }
    void ClearInkjetPrinter() { inkjetPrinter_ = nullptr; }
    void ClearLineAcquisition() { lineAcquisition_ = nullptr; }
    void ClearIOBTavo() { board_ = nullptr; }
    void ClearMachineConfig() { config_ = nullptr; }
    bool IsCompensationActive() const;
    void SetCompensationActive(bool on);
    // Takes the inverse of its argument, as the state actions call it.
    void SetMaterialTableMeasuring(bool notMeasuring);

    plat::EventObject& GetCalibrationStepEvent() { return calibrationStepEvent_; }

    // Stored by the machine around Initialize.
    void SetCalibShutter(CalibShutter* shutter, bool stepper) {
        calibShutter_ = shutter;
        stepperCalibShutter_ = stepper;
    }
    void SetRadShutter(RadShutter* shutter) {
        radShutter_ = shutter;
        radShutterPresent_ = shutter != nullptr;
    }
    void SetZjwBoardPresent(bool present) { zjwBoardPresent_ = present; }
    CalibShutter* GetCalibShutter() const { return calibShutter_; }
    RadShutter* GetRadShutter() const { return radShutter_; }

    // Validation flags and status, as the facade and the listeners see them.
    std::atomic<bool> ValidationOK{false};
    std::atomic<bool> CalibrationOK{false};
    std::atomic<bool> WarmupAborted{false};
    std::atomic<int> MachineStatus{0};
    std::atomic<int> ErrorCode{0};
    std::atomic<bool> WarmupActive{false};
    std::atomic<bool> NormalizationActive{false};
    std::atomic<bool> EmergencyStopFlag{false};
    std::atomic<bool> SafetyInputLow{false};
    std::atomic<int> ExpectedPlateCode{0};

    // Run statistics of the acquisition loop.
    uint64_t GetBlockCount() const { return blockCount_; }
    uint64_t GetTotalLines() const { return totalLines_; }
    uint64_t GetLargestBlock() const { return largestBlock_; }

protected:
    // What the state machine part keeps of the start: cleared by Initialize.
    virtual void ClearStateFlags() {}
    virtual void ClearDiagnosticMode() {}
    // First step of Shutdown: timers of the state part that call back into it.
    virtual void StopTimers() {}
    // Runs the action on the machine pool; used for the loops and by the state actions.
    bool Submit(IOBActionRequest* request);

    // The loops, each the action of one request.
    bool Poller();
    bool InputPoller();
    bool LineAcquisitionLoop();

    std::atomic<bool> ServiceButtonsAllowed{true};

    // For the state actions.
    Generator* GetGenerator() const { return generator_; }
    bool IsStepperCalibShutter() const { return stepperCalibShutter_; }
    bool IsCalibShutterTestMode() const { return calibShutterTestMode_; }
    bool IsRadShutterTestMode() const { return radShutterTestMode_; }
    bool IsQualityTestOn() const { return qualityTestOn_; }
    void SetQualityTestPeriod(int period) { qualityTestPeriod_ = period; }
    ControlClock& Clock() const { return *clock_; }
    void ResetRunStatistics();
    // "Setup Cycles: ..." of the run since the last start of the acquisition.
    void LogSetupStatistics();

private:
    friend class IOBActionRequest;
    struct SignalSlot {
        uint64_t id;
        Handler handler;
    };
    struct PollerState;

    void PollerCycle(PollerState& s);
    void PollInputs(PollerState& s);
    void PollShutterController(PollerState& s);
    void PollPlateCodes(PollerState& s, int count);
    void PollBelt(PollerState& s, int beltInput);
    void SuperviseSlippage(PollerState& s);
    void EvaluateDefinedMessages();
    void RaiseDefinedMessage(DefinedMessage& m, int code);
    void AcknowledgeDefinedMessage(DefinedMessage& m);
    static void OnDefinedMessageClosed(void* entry);
    void DriveFaultLamp();
    void NotifyListeners(bool beltRunning, bool xraysOn);
    int DefinedInputState(int number) const;
    // A block the loop read, on its way to the line callback.
    struct LineBlock {
        std::vector<uint16_t> low;
        std::vector<uint16_t> high;
        std::vector<uint32_t> positions;
        std::vector<uint32_t> flags;
        uint32_t lines = 0;
        uint32_t inputBits = 0;
        bool queued = false;  // under deliveryMutex_
    };
    // The delivery thread hands on, in the order queued, blocks and the loop's notices.
    struct DeliveryEntry {
        LineBlock* block;  // null: the notice
        uint32_t notice;
    };
    void DeliveryLoop(int priority);
    void QueueDelivery(LineBlock* block, uint32_t notice);
    // Until `block` is free and the queue has room for one entry.
    void AwaitBlockFree(const LineBlock& block);
    void DeliverBlock(const LineBlock& block);
    void FireInputSignal(int index, _InputTrigger edge);
    // The loop stops running (resets the event) unless a request came since it took `serial`.
    void StopRunningUnlessRequested(uint64_t serial);

    ControlClock realClock_;
    ControlClock* clock_ = &realClock_;
    ThreadPool pool_{10, 1000};

    // Acquisition control.
    plat::EventObject runEvent_{true, false};
    plat::CriticalSection acquisitionLock_;
    // Guards the start, pause and terminate requests against the loop's reset of the event.
    plat::CriticalSection requestLock_;
    uint64_t requestSerial_ = 0;  // counts the requests (under requestLock_)
    bool pauseBoardStopped_ = false;  // the pausing caller stopped the board (under requestLock_)
    std::atomic<bool> pauseRequested_{false};
    std::atomic<bool> terminateRequested_{false};
    std::atomic<bool> restartInitialSamples_{false};
    std::atomic<bool> stopPollers_{false};
    int linesPerRead_ = kLinesPerRead;
    // Written by the acquisition loop only; read by anyone.
    std::atomic<uint64_t> blockCount_{0};
    std::atomic<uint64_t> largestBlock_{0};
    std::atomic<uint64_t> totalLines_{0};
    // The state machine's entry into Idle logs them while the loop may still be pausing.
    std::atomic<int64_t> acquisitionStart_{0};
    std::atomic<int64_t> acquisitionEnd_{0};
    int64_t counterFrequency_ = 0;

    // Line callback and the blocks it is handed: the loop reads into one while the other
    // is delivered.
    plat::CriticalSection callbackLock_;
    LineCallbackPair callback_;
    static constexpr size_t kDeliveryBlocks = 2;
    LineBlock blocks_[kDeliveryBlocks];
    std::vector<uint32_t> words_;
    bool dualEnergy_ = false;
    std::mutex deliveryMutex_;
    std::condition_variable deliveryWake_;  // an entry queued, or the loop's end
    std::condition_variable deliveryDone_;  // an entry handed on
    // A ring without allocations; the front stays until it is handed on. The loop queues
    // one entry an iteration after waiting for room.
    static constexpr size_t kDeliveryRing = kDeliveryBlocks + 2;
    DeliveryEntry deliveryRing_[kDeliveryRing] = {};
    size_t deliveryFront_ = 0;
    size_t deliveryCount_ = 0;
    uint64_t deliveriesQueued_ = 0;
    uint64_t deliveriesDone_ = 0;
    bool deliveryEnd_ = false;
    std::atomic<std::thread::id> deliveryThread_{};

    // Devices, not owned.
    IOBTavo* board_ = nullptr;
    Generator* generator_ = nullptr;
    MachineConfig* config_ = nullptr;
    CalibShutter* calibShutter_ = nullptr;
    RadShutter* radShutter_ = nullptr;
    Rejecter* rejecter_ = nullptr;
    InkjetPrinter* inkjetPrinter_ = nullptr;
    LineAcquisition* lineAcquisition_ = nullptr;
    FrequencyDrive* frequencyDrive_ = nullptr;

    bool zjwBoardPresent_ = false;
    bool radShutterPresent_ = false;
    bool stepperCalibShutter_ = false;
    bool calibShutterTestMode_ = false;
    bool radShutterTestMode_ = false;

    // Fault lamp.
    plat::CriticalSection faultLock_;
    std::atomic<int32_t> faultRefCounter_{0};
    std::atomic<int32_t> faultBlinkRefCounter_{0};
    int32_t blinkPhase_ = 4;

    // The definable messages' counters: the poller and the operator's close handler.
    plat::CriticalSection messagesLock_;
    struct MessageReport {
        DefinedMessage* message;
        bool raise;  // else clear
    };
    std::vector<MessageReport> messageReports_;  // the poller's, reused every cycle

    // Input signals 4 to 10.
    plat::CriticalSection signalLock_;
    std::vector<SignalSlot> signals_[kInputSignals];
    uint64_t nextConnection_ = 1;

    // Pulsed by the state machine when a calibration step waits for the operator.
    plat::EventObject calibrationStepEvent_{false, false};  // auto-reset

    plat::CriticalSection listenerLock_;
    std::set<std::pair<StatusListenerFn, uint64_t>> listeners_;

    // Poller state shared with the facade.
    std::atomic<bool> beltRunning_{false};
    std::atomic<bool> reportClearedInputs_{false};
    std::atomic<int> qualityTestMode_{0};
    std::atomic<int> qualityTestPeriod_{2400};
    std::atomic<bool> qualityTestOn_{false};
};
