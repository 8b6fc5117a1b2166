#pragma once
// The conveyor's frequency drive: reads its own ini file, connects to the drive of the
// configured model, repairs a wrong minimum operating frequency, applies each setup's
// nominal frequency and watches the drive once per second from a thread, turning drive
// faults into operator messages whose acknowledgement resets the drive.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "IniManager/IniObserver.h"
#include "platform/sync/Sync.h"

class FrequencyDriveDevice;
class IniFile;
class Machine;

class FrequencyDrive : public IniObserver {
public:
    FrequencyDrive(const std::wstring& iniFileName, Machine* machine);
    virtual ~FrequencyDrive();
    FrequencyDrive(const FrequencyDrive&) = delete;
    FrequencyDrive& operator=(const FrequencyDrive&) = delete;

    void OnIniFileChanged(IniFile* file, void* context) override;

    // For the machine.
    bool InitAndApplyFrequencyReference();
    bool ApplyNominalFrequency(double hz);
    // Cleared while frequency references are refused; the machine control's poller reads it.
    bool IsConfigOk() const { return configOk_; }

    // For the diagnostics page.
    void StopWatchdog();
    bool ConnectForDiagnostics(uint8_t slaveAddress, uint8_t port, char* text, size_t textSize);
    bool Disconnect();
    bool IsConnected() const { return connected_; }
    uint8_t GetComPort() const { return comPort_; }
    uint8_t GetModbusAddress() const { return modbusAddress_; }
    void SetComPort(uint8_t n) { comPort_ = n; }
    void SetModbusAddress(uint8_t a) { modbusAddress_ = a; }
    void UpdateIniFile();
    bool SetFrequencyReference(double hz);
    bool ReadFrequencyReference(double* hz, std::string* text);
    bool ReadMinimumOperatingFrequency(double* hz, std::string* text);
    bool ReadMaximumFrequency(uint16_t* hz, std::string* text);
    bool SetMinimumOperatingFrequency(double hz, std::string* text);
    bool WriteDefaultMinimumOperatingFrequency(std::string* text);
    bool ResetFaultSignal();
    bool PollDriveValues(std::string* text);
    std::string GetStatusText() const;
    std::string GetFrequencySourceText() const;
    std::string GetDirectionText() const;
    std::string GetRotationText() const;
    std::string FormatOutputFrequency();
    std::string FormatOutputCurrent();
    std::string FormatFrequencyReference() const;
    std::string FormatMaximumFrequency() const;
    std::string FormatMaximumOperatingFrequency() const;
    std::string FormatMinimumOperatingFrequency() const;
    std::string FormatAccelerationTime();
    std::string FormatDecelerationTime();
    // The last poll's output frequency and frequency reference.
    double GetOutputFrequency();
    double GetFrequencyReference() const { return frequencyReference_; }
    // The next poll reads the settings (rotation, source, ramps, maxima) again.
    void RereadSettings() { readFixedValues_ = true; }
    bool IsVerbose() const { return verbose_; }
    // After the diagnostics page: connected again with the configured port and address, the
    // configuration checked, the watchdog restarted and the last reference (at least 20 Hz)
    // written.
    bool RestartAfterDiagnostics();

    double GetLastFrequencyReference() const { return lastReference_; }
    int GetModel() const { return model_; }
    // The watchdog's pause between two status reads, for every drive created afterwards
    // (1000 ms; tests shorten it).
    static void SetWatchdogPause(uint32_t ms);
    // The drive's ini file as machine.ini names it, in the machine's configuration folder:
    // false with an error line for an absolute name or one that leads out of the folder.
    static bool IniPathInFolder(const std::wstring& folder, const std::wstring& name,
                                std::wstring& path);

    // Event actions, with the drive as context.
    static void RetryInit(void* context);
    static void AcknowledgeFault(void* context);

private:
    void ReadSettings();
    std::shared_ptr<FrequencyDriveDevice> CreateDevice(int model);
    std::shared_ptr<FrequencyDriveDevice> Device() const;
    void SetDevice(std::shared_ptr<FrequencyDriveDevice> device);
    bool InitFrequencyDrive();
    bool CheckForMisconfigurationAndFixIfPossible();
    bool SetFrequencyReferenceAfterStopAndReset();
    bool StartWatchdog();
    void PauseWatchdog();
    void ResumeWatchdog();
    void HandleFaultSignal();
    void AcknowledgeFault();
    uint32_t WatchdogThread();
    // True, with its line, while references are refused.
    bool ConfigRefused() const;
    // Writes the reference; the failure line of a nominal frequency carries a 0.
    bool WriteReference(double hz, bool nominal);

    std::atomic<int> model_{2};
    std::atomic<bool> configOk_{false};
    std::atomic<bool> readFixedValues_{true};
    std::atomic<bool> verbose_{false};
    IniFile* ini_ = nullptr;
    std::wstring iniName_;
    mutable std::mutex deviceMutex_;  // guards the pointer; users keep a copy for a call
    std::shared_ptr<FrequencyDriveDevice> device_;
    std::atomic<uint8_t> comPort_{15};
    std::atomic<uint8_t> modbusAddress_{1};
    const uint32_t baudRate_ = 19200;
    std::atomic<double> lastReference_{0};
    std::atomic<bool> connected_{false};

    // Polled values of the diagnostics page.
    std::atomic<uint16_t> maximumFrequency_{0};
    std::atomic<double> maximumOperatingFrequency_{0};
    std::atomic<double> minimumOperatingFrequency_{0};
    std::atomic<double> frequencyReference_{0};
    std::atomic<int> rotation_{0};
    std::atomic<int> frequencySource_{0};
    std::atomic<int> status_{0};

    std::mutex watchdogMutex_;  // starts and stops; never held by the watchdog thread
    std::unique_ptr<plat::Thread> watchdog_;
    std::atomic<bool> stopWatchdog_{false};
    std::unique_ptr<plat::EventObject> watchdogEvent_;
    const uint32_t pauseMs_;
};
