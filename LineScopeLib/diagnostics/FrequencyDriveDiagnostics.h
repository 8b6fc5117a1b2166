#pragma once
// The conveyor's frequency drive by hand: connect with a COM port and Modbus address, poll
// the drive on a thread of the page and show it once a second with output frequency and
// reference as a scrolling graph, step or set the reference, reset a fault, set the minimum
// operating frequency and store port and address. While the page exists the drive's own
// watchdog is stopped; closing writes the reference as the belt's nominal frequency and
// starts the drive again as the machine runs it.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "platform/sync/Sync.h"
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/PushGraph.h"

class FrequencyDrive;
class Machine;

class FrequencyDriveDiagnostics : public CPropertyPage {
public:
    static constexpr UINT IDD = 9276;
    enum Control : UINT {
        IDC_CONNECT = 9278,
        IDC_ADDRESS = 9279,
        IDC_CURRENT = 9283,
        IDC_POLL = 9286,
        IDC_REFERENCE = 9287,
        IDC_GRAPH = 9288,
        IDC_COM = 9289,
        IDC_ROTATION = 9293,
        IDC_STATUS = 9294,
        IDC_ACCELERATION = 9299,
        IDC_DECELERATION = 9300,
        IDC_SOURCE = 9301,
        IDC_MAX = 9302,
        IDC_OUTPUT = 9303,
        IDC_ROTATION_SETTING = 9306,
        IDC_MESSAGES = 9338,
        IDC_POLL_MESSAGES = 9339,
        IDC_UP1 = 9353,
        IDC_DOWN1 = 9354,
        IDC_UP10 = 9357,
        IDC_DOWN10 = 9358,
        IDC_RESET_FAULT = 9361,
        IDC_NEW_FREQUENCY = 9362,
        IDC_SET_FREQUENCY = 9363,
        IDC_NEW_MINIMUM = 9364,
        IDC_SET_MINIMUM = 9365,
        IDC_UPDATE_INI = 9417,
        IDC_MAX_OPERATING = 9418,
        IDC_MIN_OPERATING = 9419,
        IDC_CLOSE_NOTE = 9427,
    };
    static constexpr UINT kTimer = 1;

    // machine: where the reference goes as nominal frequency when the page closes (may be null).
    FrequencyDriveDiagnostics(FrequencyDrive* drive, Machine* machine);
    ~FrequencyDriveDiagnostics() override;
    static void AddTemplate();

    BOOL OnInitDialog() override;
    void Tick();
    // The worker's state, as the timer sees it.
    bool Polling() const { return pollThread_ != nullptr; }
    int ErrorCount();
    double Reference() const { return reference_; }
    double Minimum() const { return minimum_; }
    unsigned Maximum() const { return maximum_; }
    C2DPushGraph& Graph() { return graph_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Connect();
    void UpdateIni();
    void Poll();
    void StartThread();
    void StopThread();
    void PollThread();
    void Step(double delta);
    void SetNewFrequency();
    void SetMinimum();
    void ShowNA();
    void EnableCommands(bool on);
    bool TakeAddress(int& address);
    void Close();

    FrequencyDrive* drive_;
    Machine* machine_;
    C2DPushGraph graph_;
    unsigned maximum_ = 0;
    double reference_ = -1;
    double minimum_ = 0;
    bool closed_ = false;

    std::mutex lock_;  // the four members the worker writes
    bool running_ = false;
    int errors_ = 0;
    bool lastOk_ = false;
    std::string lastError_;
    std::unique_ptr<plat::Thread> pollThread_;
    std::atomic<bool> stop_{false};
};
