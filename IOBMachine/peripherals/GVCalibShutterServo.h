#pragma once
// The calibration shutter of the GV machines: a slide moved by an Emerson EI203 servo drive
// to the index positions stored in the drive. A worker thread runs the controller checks,
// homing and every move; callers only post requests. Any failure is kept as a status, so
// HasError stays true until a homing succeeds again.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/EmersonEI.h"
#include "IniManager/IniObserver.h"

class IniFile;

class GVCalibShutterServo : public CalibShutter, public IniObserver {
public:
    enum Status {
        Ok = 0,
        CommFailed = 4,
        NotProgrammed = 8,
        Disabled = 16,
        MotionFault = 32,
        NoResources = 64
    };

    explicit GVCalibShutterServo(const std::wstring& iniPath);
    ~GVCalibShutterServo() override;
    GVCalibShutterServo(const GVCalibShutterServo&) = delete;
    GVCalibShutterServo& operator=(const GVCalibShutterServo&) = delete;

    void Start() override;
    // A shutter in error knows no position: its last failure may have cut off the answer.
    int GetPosition() override { return status_ != Ok ? int{Undefined} : current_.load(); }
    double GetActualPosition() override;
    int GetState() override;
    bool GotoPosition(int position) override;
    void ClearFault() override { drive_.Write_ClearFault(1); }
    void Home() override { drive_.Write_InitiateMotionCommand(1, 1); }
    void JogPlus() override { drive_.Write_InitiateMotionCommand(3, 1); }
    void JogMinus() override { drive_.Write_InitiateMotionCommand(4, 1); }
    void Stop() override;
    bool IsMoving() override;
    bool HasError() override { return status_ != Ok; }

    void OnIniFileChanged(IniFile* file, void* context) override;

    int GetStatus() const { return status_; }

    // For the diagnostics pages.
    EmersonEI& GetDrive() { return drive_; }
    EmersonEI::LogCallback SetLogCallback(EmersonEI::LogCallback callback);
    int SetVerbose(int level);
    int GetVerbose() const { return verbose_; }
    void SetCurrentPosition(int position) { current_ = position; }
    void SetTargetPosition(int position) { target_ = position; }
    int GetTargetPosition() const { return target_; }
    bool IsWorkerBusy();
    // The diagnostics' port: changed in memory only; the drive answers at slave address 1.
    int GetComPort() const { return comPort_; }
    void SetComPort(int port) { comPort_ = uint8_t(port); }
    static constexpr uint8_t kSlaveAddress = 1;
    // The drive's key to its motor data: a setting, never logged.
    uint16_t GetPrivilegedKey() const { return privilegedKey_; }
    void OpenPortAndTest();
    bool ReadIndexPosition(int index, double* position);
    // With store set the drive copies its parameters into its non-volatile memory.
    bool WriteIndexPosition(int index, double position, bool store);
    // How long the drive is given to store before its store flag is polled.
    static void SetStoreDelay(int ms);
    // The action of the error message's Retry button.
    static void RetryOnFaultCondition(void* context);
    // How long a homing or positioning poll may last before it counts as a motion fault.
    static void SetMotionTimeout(int ms);

private:
    enum Task { Terminate, Loopback, AxisName, Homing, Indexing, TaskCount };
    void Signal(Task task);
    void ReadSettings();
    bool Connect();
    void Worker();
    void SetBusy(bool busy);
    void Failed(int status);
    void RunLoopback();
    void RunAxisCheck();
    void RunHoming();
    void RunIndexing();
    bool Terminating();
    bool PollWhile(int moving, int* mode);
    void Log(const char* line);
    bool OpenPort();
    void Trace(const char* line);

    std::wstring iniPath_;
    IniFile* ini_ = nullptr;
    EmersonEI drive_{1};
    std::atomic<uint8_t> comPort_{5};
    std::atomic<uint8_t> configuredPort_{5};
    std::atomic<uint16_t> privilegedKey_{0};
    int lastMode_ = 0;
    std::atomic<int> verbose_{2};
    std::atomic<EmersonEI::LogCallback> log_{nullptr};
    std::atomic<bool> started_{false};
    bool busy_ = false;
    std::atomic<int> status_{Ok};
    std::atomic<int> current_{Undefined}, target_{Undefined};
    int queued_ = Undefined;

    std::mutex taskLock_;
    std::condition_variable taskSignal_;
    bool pending_[TaskCount] = {};
    std::recursive_mutex requestLock_;
    std::thread worker_;
};
