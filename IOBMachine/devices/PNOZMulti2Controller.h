#pragma once
// The PNOZmulti 2 safety system as a safety controller: a polling thread opens the port,
// reads the identity, the input and output states, the alarm states and the diagnostic word
// of every configured element, and publishes them. The machine's safety alarm follows the
// alarm states, and a safety system that cannot be read counts as an alarm.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/devices/PNOZMulti2.h"
#include "IOBMachine/devices/SafetyControllerIfc.h"
#include "platform/sync/Sync.h"

class PNOZMulti2Controller : public SafetyControllerIfc {
public:
    explicit PNOZMulti2Controller(int port);
    ~PNOZMulti2Controller() override;
    PNOZMulti2Controller(const PNOZMulti2Controller&) = delete;
    PNOZMulti2Controller& operator=(const PNOZMulti2Controller&) = delete;

    bool IsConnected() override { return connected_; }
    bool IsDataValid() override { return dataValid_; }
    bool IsPolled() override { return polled_; }
    // The last attempt to open the port failed.
    bool HasConnectionError() override { return connectionError_; }
    bool IsAlarm() override { return alarm_; }
    // Kept for the view; the protocol layer keeps the port it was made with.
    void SetComPort(int port) override { port_ = port; }
    void EnableVerbose() override { verbose_ = true; }
    void DisableVerbose() override { verbose_ = false; }
    std::wstring GetDeviceInfo() override;
    void GetIOStates(std::vector<int32_t>& states) override;
    PNOZElement GetElement(int index) override;
    // Ids outside 1 to 100 are refused with an error line.
    void AddElement(const PNOZElement& element) override;
    void StartPolling() override;

    // Pause after three failed opens (2000 ms); tests shorten it.
    static void SetConnectRetryPause(uint32_t ms);

private:
    uint32_t PollingThread();
    bool ReadIOData();
    bool ReadDiagnosticWords();
    void MarkUnreadable();

    PNOZMulti2 device_;
    std::atomic<int> port_;
    std::atomic<bool> connected_{false}, dataValid_{false}, polled_{false}, connectionError_{false},
            alarm_{false}, verbose_{false};
    plat::CriticalSection lock_;
    std::wstring deviceText_ = L"N.A.";
    std::vector<int32_t> ioStates_;
    std::vector<PNOZElement> elements_;
    int largestId_ = 0;
    plat::EventObject stop_{true, false};
    std::unique_ptr<plat::Thread> thread_;
};
