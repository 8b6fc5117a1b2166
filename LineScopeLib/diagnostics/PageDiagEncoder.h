#pragma once
// The belt encoder's pages: where the machine takes its time stamps from the ZJW shutter
// control board, the belt position page (a poll thread shows the board's position and status
// while the page is active); where they come from the acquisition board's encoder interface,
// the encoder interface page (time stamp and a filtered belt speed on a 200 ms timer). Both
// store the maximum belt speed PVmax.
#include <atomic>
#include <cstdint>
#include <string>

#include "LineScopeLib/diagnostics/PagePoller.h"
#include "platform/ui/CommonDialogs.h"

class IOBTavo;
class Machine;

namespace diag {

// The belt simulation's on+off length: an even number of milliseconds from 2 to 4000. False
// (after the message, with the focus back on the edit) when the edit's text is not one.
bool ValidateBeltSimulationLength(CWnd* dialog, UINT editId, int& length);

}  // namespace diag

class BeltPositionEncoderDiagnostics : public CPropertyPage {
public:
    static constexpr UINT IDD = 8001;
    enum Control : UINT {
        IDC_BELT_POSITION = 9341,
        IDC_BEPS = 9342,
        IDC_UPDATE = 9343,
        IDC_SET_PVMAX = 9344,
        IDC_LOWER_THRESHOLD = 9347,
        IDC_UPPER_THRESHOLD = 9348,
        IDC_SIM_LENGTH = 9349,
        IDC_WRITE = 9350,
        IDC_FIRMWARE = 9351,
        IDC_SPEED_OK = 9352,
    };

    // machine: where PVmax is stored; null stores nothing.
    BeltPositionEncoderDiagnostics(IOBTavo& board, Machine* machine);
    ~BeltPositionEncoderDiagnostics() override;
    static void AddTemplate();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void OnOK() override;
    void OnUpdate();
    void OnSetPVmax();
    void OnWrite();
    // Polls the page has run since it was made (for the tests).
    uint64_t Polls() const { return poller_.Cycles(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Reading {
        uint32_t position, status, lower, upper;
    };
    void Poll(HWND page);
    void Show(const Reading& r);
    void ShowThresholds();

    IOBTavo& board_;
    Machine* machine_;
    uint32_t lower_ = 0, upper_ = 0;  // the threshold registers' images
    int simLength_ = 6;
    std::atomic<int> pendingHalf_{0};
    std::atomic<bool> writeRequested_{false};
    uint32_t status_ = 0;
    Reading shown_{~0u, ~0u, ~0u, ~0u};
    diag::PagePoller poller_;
};

class EncoderInterfacePage : public CPropertyPage {
public:
    static constexpr UINT IDD = 8011;
    static constexpr uintptr_t kTimer = 12345;
    static constexpr int kRing = 30;
    enum Control : UINT {
        IDC_CALC_ENCODER = 9172,
        IDC_SPEED = 9428,
        IDC_TIMESTAMP = 9429,
        IDC_CLOCKWISE = 9430,
        IDC_COUNTER_CLOCKWISE = 9431,
        IDC_SET_PVMAX = 9432,
        IDC_MODE_AB = 9433,
        IDC_MODE_AN = 9434,
    };

    explicit EncoderInterfacePage(Machine& machine);
    static void AddTemplate();

    void OnTick();
    void OnSetPVmax();
    void OnDirection(int direction);
    void OnMode(int mode);
    void OnCalcEncoder();
    uint32_t FilteredSpeed() const { return filtered_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnShown(bool shown);
    void Mark(UINT on, UINT off);

    Machine& machine_;
    uint32_t ring_[kRing] = {};
    int next_ = 0;
    uint32_t filtered_ = 0;
};
