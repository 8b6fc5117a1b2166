#pragma once
// The high-voltage generator commanded by short text frames over one TCP connection. It
// switches the high voltage together with the I/O board's X-ray enable output, keeps the
// connection alive with a reconnect thread, reports the generator's faults and keeps a daily
// temperature log.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "IOBMachine/peripherals/Generator.h"
#include "platform/net/Net.h"
#include "platform/sync/Sync.h"

class SpellmanGenerator : public Generator {
public:
    struct Settings {
        std::string ipAddress;
        uint16_t port = 50001;
        bool verbose = false;
        // Folder of the temperature log (native path); empty: no log.
        std::string logFolder;
        // How long a connect or a reply may take; an unframed reply ends with this silence.
        int timeoutMs = 1500;
    };
    // board: the I/O board's built-in generator (enable output and watchdog), not owned.
    // inputB19: the board's input B19, which tells whether a missing generator is an error.
    SpellmanGenerator(Generator* board, std::function<bool()> inputB19, Settings settings);
    ~SpellmanGenerator() override;
    SpellmanGenerator(const SpellmanGenerator&) = delete;
    SpellmanGenerator& operator=(const SpellmanGenerator&) = delete;

    int IsXRayOn(bool& on) override;
    int GetLastXRayState() override { return xrayState_.load(); }
    int SetXRays(bool on) override;
    void SetKVMA(double kV, double mA) override;
    bool CheckKVMA() override { return true; }
    int TriggerWatchdog() override;
    void ReportStatus() override;

    bool IsConnected() const { return connected_.load(); }

    // The generator's commands (failure values in the comments).
    void SetVoltageSetpoint(double kV);
    void SetCurrentSetpoint(double mA);
    double GetVoltageSetpoint();       // -1
    double GetCurrentSetpoint();       // -1
    double GetActualVoltage();         // -1
    double GetActualCurrent();         // -1
    double GetTemperatureInCelsius();  // -1
    int GetFilamentStatus();           // -1
    int GetFault();                    // 40000
    int GetXRayState();                // 2, also stored
    std::string GetFirmwareVersion();  // "n/a"
    std::string GetModelNumber();      // "n/a"
    std::string GetSerialNumber();     // "n/a"
    double GetXRayOnHours();           // -1
    double GetXRayOffHoursSincelastSeasoning();
    double GetIdleHoursSinceLastSeasoning();
    double GetUnitOffHoursSinceLastSeasoning();
    void EnableWatchdog(bool on);
    void ClearFaults();
    bool EnableHighVoltage(bool on);
    void StartSeasoning(int profile);
    void StopSeasoning();
    int GetSeasoningState();             // 2
    int GetRecommendSeasoningProfile();  // 99

private:
    enum class Reply { Integer = 1, TwoIntegers = 2, Text = 3 };
    bool Connect();
    void Disconnect();
    void LoseConnection();
    bool SendFrame(const char* command, const int* value);
    bool Send(const char* command) { return SendFrame(command, nullptr); }
    bool Send(const char* command, int value) { return SendFrame(command, &value); }
    // The reply frame in *frame (STX included); false after logging why.
    bool RecvResponse(Reply kind, std::string* frame);
    bool RecvResponseWithoutFrame(std::string* text);
    bool QueryInteger(const char* name, const char* command, long* value);
    double QueryHours(const char* name, const char* command);
    std::string QueryText(const char* name, const char* command);
    void SendSetpoints();
    void LogInformation();
    void VerifySetpointsAfterReconnect();
    void ReconnectThread();
    void OpenTemperatureLog();
    void WriteTemperatureLine();

    Generator* board_;
    std::function<bool()> inputB19_;
    Settings settings_;
    plat::net::Socket socket_;
    std::atomic<bool> connected_{false};
    std::atomic<double> kVSetpoint_{0.0};
    std::atomic<double> mASetpoint_{0.0};
    std::atomic<int> xrayState_{2};
    std::atomic<bool> xraysOn_{false};  // switched on and not off since
    bool informationLogged_ = false;
    plat::CriticalSection lock_;
    plat::EventObject stop_{true, false};
    plat::EventObject reconnect_{true, false};
    std::thread thread_;
    plat::CriticalSection logLock_;
    FILE* temperatureLog_ = nullptr;
};
