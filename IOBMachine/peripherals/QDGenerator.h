#pragma once
// The generator driven by the maker's controller board (machine.ini "Generator" 5 to 15),
// always together with the I/O board's X-ray enable output and watchdog. It programs kV and
// mA on product changes, checks the measured values, keeps both watchdogs alive, takes up a
// board that was plugged in again and watches the generator's serial status.
#include <atomic>
#include <cstdint>
#include <functional>
#include <set>
#include <thread>

#include "IOBMachine/peripherals/Generator.h"
#include "platform/sync/Sync.h"

class NVGenIfc;

class QDGenerator : public Generator {
public:
    struct Settings {
        int generatorValue = 5;  // machine.ini "Generator": board type + 4
        bool verbose = false;
        int detectorFamily = 0;
        // The configured kV and mA, programmed into a board found again.
        std::function<void(double& kV, double& mA)> configuredKVMA;
    };
    // board: the I/O board's built-in generator, not owned. boards: the board manager
    // (null: the process's).
    QDGenerator(Generator* board, Settings settings, NVGenIfc* boards = nullptr);
    ~QDGenerator() override;
    QDGenerator(const QDGenerator&) = delete;
    QDGenerator& operator=(const QDGenerator&) = delete;

    int IsXRayOn(bool& on) override;
    int GetLastXRayState() override { return xrayState_.load(); }
    int SetXRays(bool on) override;
    void SetKVMA(double kV, double mA) override;
    bool CheckKVMA() override;
    int TriggerWatchdog() override;
    void ReportStatus() override;

    uint64_t BoardKey() const { return key_.load(); }

private:
    void LogBoardList(const std::set<uint64_t>& keys);
    void CheckType();
    void SwitchOffForProductChange();
    void MonitorThread();

    Generator* board_;
    Settings settings_;
    NVGenIfc& boards_;
    std::atomic<uint64_t> key_{0};
    std::atomic<int> xrayState_{2};
    std::atomic<double> kVSetpoint_{-1.0};
    std::atomic<double> mASetpoint_{-1.0};
    std::atomic<bool> xraysOn_{false};  // switched on and not off since
    plat::EventObject stop_{true, false};
    std::thread monitor_;
};
