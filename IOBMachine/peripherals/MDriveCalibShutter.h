#pragma once
// The calibration shutter on a stepper motor with an integrated MDrive controller, spoken to
// with ASCII commands on a COM port. Queries make the controller print its answer between
// "<" and ">"; the port delivers only such frames. A controller that does not answer reads
// as an error, never as a healthy shutter.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "IOBMachine/peripherals/CalibShutter.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "IniManager/IniObserver.h"

class IniFile;

class MDriveCalibShutter : public CalibShutter, public IniObserver {
public:
    explicit MDriveCalibShutter(const std::wstring& iniPath);
    ~MDriveCalibShutter() override;
    MDriveCalibShutter(const MDriveCalibShutter&) = delete;
    MDriveCalibShutter& operator=(const MDriveCalibShutter&) = delete;

    void Start() override {}
    int GetPosition() override;
    double GetActualPosition() override;
    int GetState() override;
    bool GotoPosition(int position) override;
    void ClearFault() override;
    void Home() override;
    void JogPlus() override;
    void JogMinus() override;
    void Stop() override;
    bool IsMoving() override;
    bool HasError() override;
    bool IsHomeSensorActive() override;

    bool OpenPort();
    void ClosePort();
    // Stores the port in the ini file; the caller reopens.
    void SetComPort(int port);
    int GetComPort() const { return comPort_; }
    bool IsPortOpen() const { return PortOpen(); }
    // The safety input I4 reads 1.
    bool IsDisabled() override;

    // For the diagnostics: the controller's identification and its settings (one per line),
    // empty when it does not answer; the velocity, -1 without a numeric answer.
    std::string ReadPartNumber();
    std::string ReadSerialNumber();
    std::string ReadFirmwareVersion();
    std::string ReadControllerSettings();
    int ReadVelocity();
    // P1..P7 and P8..P14 as the controller last reported or was given them.
    void GetPositionTable(double first[7], double second[7]);
    // Writes P1..P14 into the controller and stores them there.
    void SetPositionTable(const double table[14]);
    void OnIniFileChanged(IniFile* file, void* context) override;

    // How long a query waits for its answer (250 ms on the machine).
    static void SetAnswerTimeout(int ms);

private:
    static void OnReceive(void* user, int count);
    static void OnError(void* user);
    void Send(const char* command);
    bool WaitAnswer(std::string* text);
    long ReadLong(const char* query);
    bool ReadNumber(const char* query, long* value);
    static std::string QueryText(const char* name);
    std::string ReadText(const char* query, int pauseMs = 0);
    long Query(const char* name);
    bool QueryNumber(const char* name, long* value);
    bool ReadCounter(long* moving, long* counter);
    void ReadPositionTable();
    void ReadSettings();
    void HomingThread();
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool PortOpen() const { return port_.openFlag != 0; }
    int StateLocked();
    bool HasErrorLocked();
    bool GotoLocked(int position);
    void HomeLocked();
    void JoinHoming();

    std::wstring iniPath_;
    IniFile* ini_ = nullptr;
    std::atomic<bool> verbose_{false};
    std::atomic<int> comPort_{5};
    std::atomic<int> state_{7};
    double table_[14] = {};
    bool known_[14] = {};  // the variable answered when the table was read
    std::atomic<bool> counterLost_{false};
    SerialComm port_;
    std::mutex responseLock_;
    std::condition_variable responseSignal_;
    bool responseSet_ = false;
    std::string response_;
    std::recursive_mutex commandLock_;
    std::thread homing_;
    std::atomic<bool> homingRunning_{false};
    std::atomic<bool> stopHoming_{false};
    int lastGoto_ = 0;
    int pending_ = Undefined;
    std::atomic<bool> homed_{false};
};
