#include "IOBMachine/peripherals/GVCalibShutterServo.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "Base/Trace.h"
#include "IniManager/IniFile.h"
#include "IniManager/IniManager.h"

namespace {

std::atomic<int> g_motionTimeoutMs{60000};
std::atomic<int> g_storeDelayMs{3000};
constexpr int kRetryFlags = 10;

struct PositionLines {
    const char* start;
    const char* end;
};
// Start and end lines of the drivable positions 0..13; codes 7 and 8 are never driven to.
constexpr PositionLines kLines[] = {
        {"GVCalibShutterServo going to Blocked", "GVCalibShutterServo Blocked position reached"},
        {"GVCalibShutterServo going to Open", "GVCalibShutterServo Open position reached"},
        {"GVCalibShutterServo going to Alu", "GVCalibShutterServo Alu position reached"},
        {"GVCalibShutterServo going to AcrylRamp",
         "GVCalibShutterServo AcrylRamp position reached"},
        {"GVCalibShutterServo going to IronRamp",
         "GVCalibShutterServo FerrumRamp position reached"},
        {"GVCalibShutterServo going to Phantom Low CL",
         "GVCalibShutterServo PhantomLow position reached"},
        {"GVCalibShutterServo going to Phantom High CL",
         "GVCalibShutterServo PhantomHigh position reached"},
        {nullptr, nullptr},
        {nullptr, nullptr},
        {"GVCalibShutterServo going to CalibStep", nullptr},
        {"GVCalibShutterServo going to CalibStep", nullptr},
        {"GVCalibShutterServo going to CalibStep", nullptr},
        {"GVCalibShutterServo going to CalibStep", nullptr},
        {"GVCalibShutterServo going to CalibStep", nullptr},
};

bool IsDrivable(int code) { return (code >= 0 && code <= 6) || (code >= 9 && code <= 13); }

void Raise(int code, int flags, EventCallbackFn retry = nullptr, void* context = nullptr) {
    if (EventSink) EventSink(code, flags, nullptr, retry, nullptr, 0, context);
}

}  // namespace

void GVCalibShutterServo::SetMotionTimeout(int ms) { g_motionTimeoutMs = ms; }
void GVCalibShutterServo::SetStoreDelay(int ms) { g_storeDelayMs = ms; }

GVCalibShutterServo::GVCalibShutterServo(const std::wstring& iniPath) : iniPath_(iniPath) {
    drive_.SetLogCallback(&TraceText);
    log_ = &TraceText;
    ini_ = GetIniManager()->OpenFile(iniPath_, this);
    ReadSettings();
}

GVCalibShutterServo::~GVCalibShutterServo() {
    if (ini_) GetIniManager()->ReleaseFile(iniPath_, this);
    ini_ = nullptr;
    Raise(EVENT_CALIBRATION_SHUTTER_ERROR, EVENT_CLEAR);
    Raise(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_CLEAR);
    Raise(EVENT_CALIBRATION_SHUTTER_CONTROLLER_NOT_PROGRAMMED, EVENT_CLEAR);
    if (worker_.joinable()) {
        Signal(Terminate);
        worker_.join();
    }
    drive_.ClosePort();
}

void GVCalibShutterServo::ReadSettings() {
    int verbose = 2, port = 5, key = 0;
    if (ini_) {
        verbose = ini_->ReadInt(L"GVCalibShutterServo", L"Verbose", 2);
        port = ini_->ReadInt(L"GVCalibShutterServo", L"COM-Port", 5);
        key = ini_->ReadInt(L"GVCalibShutterServo", L"Privileged Key", 0);
    }
    privilegedKey_ = static_cast<uint16_t>(key);
    verbose_ = verbose;
    drive_.SetVerbose(verbose);
    // Kept as the port in use until a change reconnects.
    if (!started_) comPort_ = static_cast<uint8_t>(port);
    configuredPort_ = static_cast<uint8_t>(port);
}

void GVCalibShutterServo::Log(const char* line) {
    if (EmersonEI::LogCallback log = log_) log(line);
}

EmersonEI::LogCallback GVCalibShutterServo::SetLogCallback(EmersonEI::LogCallback callback) {
    log_ = callback;
    return drive_.SetLogCallback(callback);
}

int GVCalibShutterServo::SetVerbose(int level) {
    const int previous = verbose_.exchange(level);
    drive_.SetVerbose(level);
    return previous;
}

void GVCalibShutterServo::Trace(const char* line) {
    if (verbose_ >= 1) TraceText(line);
}

void GVCalibShutterServo::Signal(Task task) {
    {
        std::lock_guard<std::mutex> hold(taskLock_);
        pending_[task] = true;
    }
    taskSignal_.notify_all();
}

bool GVCalibShutterServo::Terminating() {
    std::lock_guard<std::mutex> hold(taskLock_);
    return pending_[Terminate];
}

bool GVCalibShutterServo::Connect() {
    if (status_ == NoResources) return false;
    status_ = Ok;
    const bool opened = OpenPort();
    if (!opened) {
        char line[128];
        std::snprintf(line, sizeof line, "Error: GVCalibShutterServo: ComPort %d cannot be opened!",
                      comPort_.load());
        Log(line);
        Raise(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_RAISE);
        status_ = CommFailed;
    }
    uint8_t dp = 0;
    drive_.Read_UserUnitDecimalPoint(&dp);
    drive_.Read_UserAccelDecimalPoint(&dp);
    drive_.Read_UserVelocityDecimalPoint(&dp);
    return opened;
}

// Opens the port afresh with the drive's serial settings.
bool GVCalibShutterServo::OpenPort() {
    if (drive_.IsConnected(1)) drive_.ClosePort();
    drive_.SetBaudRate(19200);
    drive_.SetByteSize(8);
    const uint8_t port = comPort_;
    drive_.SetPort(port);
    drive_.SetStopBits(2);
    return drive_.OpenPort(port, 19200, 0);
}

void GVCalibShutterServo::OpenPortAndTest() {
    status_ = Ok;
    char line[128];
    if (!OpenPort()) {
        std::snprintf(line, sizeof line, "GVCalibShutterServo: ComPort %d cannot be opened!",
                      comPort_.load());
        if (verbose_ != 0) Log(line);
        status_ = CommFailed;
        return;
    }
    drive_.IsConnected(1);  // the first answer after opening may be lost; the second counts
    if (!drive_.IsConnected(1)) {
        drive_.ClosePort();
        std::snprintf(line, sizeof line, "GVCalibShutterServo: no EI203 found on Port %d",
                      comPort_.load());
        if (verbose_ != 0) Log(line);
        status_ = CommFailed;
        return;
    }
    std::snprintf(line, sizeof line, "GVCalibShutterServo: ComPort %d successfully opened!",
                  comPort_.load());
    if (verbose_ == 3) Log(line);
}

bool GVCalibShutterServo::IsWorkerBusy() {
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    return busy_;
}

bool GVCalibShutterServo::ReadIndexPosition(int index, double* position) {
    return drive_.Read_IndexPosition(position, index) == 0;
}

bool GVCalibShutterServo::WriteIndexPosition(int index, double position, bool store) {
    if (drive_.Write_IndexPosition(position, index)) return false;
    if (!store) return true;
    drive_.Write_WriteRAMtoNVM(1);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_storeDelayMs.load()));
    // The drive clears its flag when the copy is done; a drive that never does is reported
    // instead of the page waiting for ever.
    const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_motionTimeoutMs.load());
    uint8_t busy = 1;
    while (drive_.Read_WriteRAMtoNVM(&busy) == 0 && busy) {
        if (std::chrono::steady_clock::now() > deadline) {
            Log("Error: GVCalibShutterServo: EI203 did not finish storing its parameters!");
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void GVCalibShutterServo::Start() {
    started_ = true;
    if (!worker_.joinable()) {
        try {
            worker_ = std::thread(&GVCalibShutterServo::Worker, this);
        } catch (const std::exception&) {
            Log("Error: GVCalibShutterServo::Can't create execution thread !");
            Raise(EVENT_OUT_OF_MEMORY, EVENT_FLAGS_RAISE);
            status_ = NoResources;
            return;
        }
    }
    Connect();
    if (status_ == Ok) {
        Signal(Loopback);
        Signal(AxisName);
        Signal(Homing);
    }
}

void GVCalibShutterServo::Failed(int status) {
    status_ = status;
    Raise(EVENT_CALIBRATION_SHUTTER_ERROR, kRetryFlags, &RetryOnFaultCondition, this);
}

void GVCalibShutterServo::SetBusy(bool busy) {
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    busy_ = busy;
    if (!busy && queued_ != Undefined) {
        const int queued = queued_;
        target_ = Undefined;
        queued_ = Undefined;
        GotoPosition(queued);
    }
}

void GVCalibShutterServo::Worker() {
    static constexpr Task kOrder[] = {Terminate, Loopback, AxisName, Homing, Indexing};
    for (;;) {
        SetBusy(false);
        Task task = Terminate;
        {
            std::unique_lock<std::mutex> hold(taskLock_);
            taskSignal_.wait(hold, [this] {
                for (bool p : pending_)
                    if (p) return true;
                return false;
            });
            for (Task t : kOrder)
                if (pending_[t]) {
                    task = t;
                    break;
                }
            if (task == Terminate) return;
            pending_[task] = false;
        }
        {
            std::lock_guard<std::recursive_mutex> hold(requestLock_);
            busy_ = true;
        }
        switch (task) {
        case Loopback: RunLoopback(); break;
        case AxisName: RunAxisCheck(); break;
        case Homing: RunHoming(); break;
        case Indexing: RunIndexing(); break;
        default: break;
        }
    }
}

void GVCalibShutterServo::RunLoopback() {
    // Each check-and-home sequence starts afresh; a failed check then keeps homing from
    // clearing its status, so a wrong or dead controller never reads as healthy.
    status_ = Ok;
    if (drive_.LoopbackTest(1) == 0) return;
    char line[128];
    std::snprintf(line, sizeof line,
                  "Error: GVCalibShutterServo: EI203 Loopback Test failed on COMPort %d",
                  comPort_.load());
    if (verbose_ >= 0) Log(line);
    Failed(CommFailed);
}

void GVCalibShutterServo::RunAxisCheck() {
    char name[32] = {};
    if (drive_.Read_AxisName(name)) return Failed(CommFailed);
    // The whole 24 characters count: a longer name is another axis.
    if (std::strcmp(name, "GVCalibShutter") == 0) return;
    Log("Error: GVCalibShutterServo:: EI203 controller is not for GVCalibShutter!");
    Raise(EVENT_CALIBRATION_SHUTTER_CONTROLLER_NOT_PROGRAMMED, EVENT_RAISE);
    status_ = NotProgrammed;
}

// Polls the drive's mode until it leaves `moving`; false (with the status stored) when the
// drive fails, stays in motion beyond the time limit, or the shutter is deleted meanwhile.
bool GVCalibShutterServo::PollWhile(int moving, int* mode) {
    const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(g_motionTimeoutMs.load());
    for (;;) {
        if (Terminating()) {
            status_ = MotionFault;
            return false;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            Log("Error: GVCalibShutterServo: motion did not end in time!");
            Failed(MotionFault);
            return false;
        }
        if (drive_.Read_ActualOperatingMode(mode)) {
            Failed(CommFailed);
            return false;
        }
        lastMode_ = *mode;
        if (*mode == EmersonEI::DISABLED) {
            if (verbose_ >= 2) Log("GVCalibShutterServo::Drive is disabled on J3-Pin10 !");
            Failed(Disabled);
            return false;
        }
        if (*mode != moving) return true;
    }
}

void GVCalibShutterServo::RunHoming() {
    if (!started_ || status_ != Ok) return;
    current_ = Moving;
    target_ = Blocked;
    Trace("GVCalibShutterServo going to home");
    if (drive_.Write_OperatingMode(1)) return Failed(CommFailed);
    uint8_t enabled = 0;
    if (drive_.Read_DriveEnableInputLineStatus(&enabled)) return Failed(CommFailed);
    if (!enabled) {
        if (verbose_ >= 2) Log("GVCalibShutterServo::Drive is disabled on J3-Pin10 !");
        return Failed(Disabled);
    }
    if (drive_.Write_ClearFault(1)) return Failed(CommFailed);
    int mode = 0;
    if (drive_.Read_ActualOperatingMode(&mode)) return Failed(CommFailed);
    if (mode == EmersonEI::DISABLED) {
        if (verbose_ >= 2) Log("GVCalibShutterServo::Drive is disabled on J3-Pin10 !");
        return Failed(Disabled);
    }
    if (mode == EmersonEI::FAULT) drive_.Write_ClearFault(1);
    uint8_t sensor = 0;
    if (drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &sensor))
        return Failed(CommFailed);
    int runs = sensor ? 1 : 2;
    int faults = 0;
    do {
        if (drive_.Write_InitiateMotionCommand(1, 1)) return Failed(CommFailed);
        if (!PollWhile(EmersonEI::HOMING, &mode)) return;
        if (mode == EmersonEI::READY) --runs;
        if (mode == EmersonEI::FAULT) {
            drive_.Write_ClearFault(1);
            if (++faults > 2) {
                if (verbose_ >= 2) Log("GVCalibShutterServo::Homing Fault occured !");
                return Failed(MotionFault);
            }
        }
    } while (runs > 0);
    if (drive_.Read_InputFunctionStatusArray(EmersonEI::HomeSensor, &sensor)) {
        Failed(MotionFault);
        drive_.Write_InitiateMotionCommand(1, 0);
        return;
    }
    if (sensor) {
        uint16_t user = 0;
        if (drive_.Read_UserDefinedRegister1(&user) == 0)
            drive_.Write_UserDefinedRegister1(static_cast<uint16_t>(user | 0x40));
        current_ = Blocked;
        target_ = Undefined;
        Trace("GVCalibShutterServo home position reached");
    } else {
        current_ = Undefined;
        target_ = Undefined;
    }
    drive_.Write_InitiateMotionCommand(1, 0);
    status_ = Ok;
}

void GVCalibShutterServo::RunIndexing() {
    current_ = Moving;
    int target = target_;
    if (target == Undefined) target = target_ = Blocked;
    if (target >= 0 && target <= 13 && kLines[target].start) Trace(kLines[target].start);
    if (drive_.Write_MotionCommand(2, EmersonEI::IndexInitiate, target)) return Failed(CommFailed);
    if (drive_.Write_InitiateMotionCommand(2, 1)) return Failed(CommFailed);
    int mode = 0;
    if (!PollWhile(EmersonEI::INDEXING, &mode)) return;
    if (mode == EmersonEI::FAULT) {
        drive_.Write_ClearFault(1);
        if (verbose_ >= 2) Log("GVCalibShutterServo::Homing Fault occured !");
        return Failed(MotionFault);
    }
    drive_.Write_InitiateMotionCommand(2, 0);
    if (target >= 0 && target <= 6) Trace(kLines[target].end);
    status_ = Ok;
    current_ = target;
    target_ = Undefined;
}

bool GVCalibShutterServo::GotoPosition(int position) {
    if (status_ != Ok || !started_ || position == current_ || position == target_) return false;
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    if (busy_) {
        queued_ = position;
        if (verbose_ >= 1 && position >= 0 && position <= 15) {
            char line[128];
            std::snprintf(line, sizeof line, "GVCalibShutterServo: queing GotoPosition: %s",
                          GetPositionName(position));
            TraceText(line);
        }
        return true;
    }
    if (IsDrivable(position)) target_ = position;
    Signal(Indexing);
    return true;
}

double GVCalibShutterServo::GetActualPosition() {
    double value = 0;
    return drive_.Read_PositionFeedback(&value) == 0 ? value : 0.0;
}

int GVCalibShutterServo::GetState() {
    int mode = 0;
    return drive_.Read_ActualOperatingMode(&mode) == 0 ? mode : 8;
}

bool GVCalibShutterServo::IsMoving() {
    const int state = GetState();
    if (state >= 3 && state <= 6) return true;
    std::lock_guard<std::recursive_mutex> hold(requestLock_);
    return busy_;
}

void GVCalibShutterServo::Stop() {
    for (int n = 1; n <= 4; ++n) {
        uint8_t on = 0;
        if (drive_.Read_InitiateMotionCommand(n, &on) || !on) continue;
        drive_.Write_InitiateMotionCommand(n, 0);
        drive_.Write_InitiateMotionCommand(0, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        drive_.Write_InitiateMotionCommand(0, 0);
    }
}

void GVCalibShutterServo::RetryOnFaultCondition(void* context) {
    auto* self = static_cast<GVCalibShutterServo*>(context);
    self->Trace("GVCalibShutterServo::RetryOnFaultCondition");
    {
        std::lock_guard<std::mutex> hold(self->taskLock_);
        self->pending_[Indexing] = false;
        self->pending_[Homing] = false;
    }
    self->Signal(Loopback);
    self->Signal(AxisName);
    self->Signal(Homing);
    self->target_ = Blocked;
    self->Signal(Indexing);
}

void GVCalibShutterServo::OnIniFileChanged(IniFile* /*file*/, void* /*context*/) {
    ReadSettings();
    if (!started_ || configuredPort_ == comPort_) return;
    Raise(EVENT_CALIBRATION_SHUTTER_COM_PORT, EVENT_CLEAR);
    comPort_ = configuredPort_.load();
    // A move cut off by the reconnect may have stored its failure meanwhile; the checks and
    // the homing on the new port start afresh all the same.
    if (Connect()) {
        Signal(Loopback);
        Signal(AxisName);
        Signal(Homing);
    }
}
