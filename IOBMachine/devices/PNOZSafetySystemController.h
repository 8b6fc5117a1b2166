#pragma once
// The PNOZ base units that answer single-byte requests on a COM port: version data once,
// then input and output states and the diagnostic word of every configured element, cycle
// after cycle, from a polling thread. The machine's safety alarm follows the safety outputs,
// and a safety system that cannot be read counts as an alarm.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IOBMachine/devices/SafetyControllerIfc.h"
#include "IOBMachine/peripherals/SerialComm.h"
#include "platform/sync/Sync.h"

// Sets the machine's safety-alarm flag when a machine exists.
void SetMachineSafetyAlarm(bool on);

// The base unit's 34-byte responses as the polling thread reads them (a fuzzing target
// reads them so too).
namespace pnoz {
constexpr int kResponseLength = 34;
struct VersionData {
    std::string text;
    int modules = 0;  // expansion modules fitted, 0 to 8
};
VersionData DecodeVersion(const uint8_t (&r)[kResponseLength]);
struct IOData {
    std::vector<int32_t> inputs, outputs, ioStates;  // 20, 6, and 20 + 8 per module
    std::vector<int32_t> modules[8];                 // the first `modules` have 8 each
    bool alarm = false;                              // safety outputs 0 to 2 all off
};
IOData DecodeIO(const uint8_t (&r)[kResponseLength], int modules);
}  // namespace pnoz

class PNOZSafetySystemController : public SafetyControllerIfc {
public:
    explicit PNOZSafetySystemController(int port);
    ~PNOZSafetySystemController() override;
    PNOZSafetySystemController(const PNOZSafetySystemController&) = delete;
    PNOZSafetySystemController& operator=(const PNOZSafetySystemController&) = delete;

    bool IsConnected() override { return connected_; }
    bool IsDataValid() override { return dataValid_; }
    bool IsPolled() override { return polled_; }
    bool HasConnectionError() override { return connectionError_; }
    bool IsAlarm() override { return alarm_; }
    void SetComPort(int port) override;
    void EnableVerbose() override { verbose_ = true; }
    void DisableVerbose() override { verbose_ = false; }
    std::wstring GetDeviceInfo() override;
    void GetIOStates(std::vector<int32_t>& states) override;
    PNOZElement GetElement(int index) override;
    void AddElement(const PNOZElement& element) override;
    void StartPolling() override;

    // Pause after a failed connect (5000 ms); tests shorten it.
    static void SetConnectRetryPause(uint32_t ms);

private:
    uint32_t PollingThread();
    bool CheckRC(int status);
    bool Connect();
    void Disconnect();
    // Request byte, its confirmation and the response; false when the exchange failed (the
    // input has then been drained when the confirmation was wrong).
    bool Exchange(uint8_t request, uint8_t* response, int length, const char* what);
    int Drain();
    bool ReadVersionData();
    bool ReadIOData();
    bool ReadDiagnosticWords();
    void MarkUnreadable();

    SerialComm comm_;
    std::atomic<int> port_;
    plat::CriticalSection lock_;
    std::atomic<bool> connected_{false}, dataValid_{false}, polled_{false}, connectionError_{false},
            alarm_{false}, verbose_{false};
    std::wstring deviceText_ = L"N.A.";
    int modules_ = 0;
    std::vector<int32_t> ioStates_, inputs_, outputs_;
    std::vector<int32_t> moduleStates_[8];
    std::vector<PNOZElement> working_, published_;
    int pollCounter_ = 0;
    bool reportDetection_ = true, reportClearing_ = false;
    std::string lastStateLine_;
    plat::EventObject stop_{true, false};
    std::unique_ptr<plat::Thread> thread_;
};
