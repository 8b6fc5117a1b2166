#pragma once
// The radiation shutters' control board by hand: its status, forced shutters, test and reset
// bits, the timing registers overridden for a test, and the belt speed measured and stored as
// PVmax. All register traffic runs on the page's worker while the page is active; the buttons
// only post requests to it. A shutter forced open is released by an 8 s check once input B19
// reads 1. What the page writes lasts until the sheet closes (the sheet restores the
// registers) or the radiation shutter next programs its timing.
#include <atomic>
#include <cstdint>
#include <string>

#include "LineScopeLib/diagnostics/PagePoller.h"
#include "platform/ui/CommonDialogs.h"

class IOBTavo;
class Machine;

class RadShutterDiagnose : public CPropertyPage {
public:
    static constexpr UINT IDD = 9202;
    static constexpr uintptr_t kSafetyTimer = 1;
    static constexpr UINT kSafetyPeriodMs = 8000;
    enum Control : UINT {
        IDC_FORCE1_OPEN = 9203,
        IDC_FORCE1_CLOSED = 9204,
        IDC_FORCE2_OPEN = 9205,
        IDC_FORCE2_CLOSED = 9206,
        IDC_ONLY_1A = 9207,
        IDC_CLEAR_1A = 9208,  // to 9211
        IDC_LED_TEST = 9212,
        IDC_OUTPUT_X16 = 9214,  // to 9222
        IDC_SIMULATE_SENSORS = 9223,
        IDC_STATUS_FIRST = 9224,  // bits 0 to 16, then 9241 to 9243 and 9275
        IDC_FIRMWARE = 9244,
        IDC_E_PORT = 9245,
        IDC_F_PORT = 9246,
        IDC_PATTERN = 9247,
        IDC_BELT_POSITION = 9248,
        IDC_WRITE_GENERAL = 9249,
        IDC_TRANSMISSION_TEST = 9250,
        IDC_READ_PLATES = 9251,
        IDC_CLEAR_LISTS = 9252,
        IDC_S1_DELAY = 9253,
        IDC_S1_DELAY_WRITE = 9254,
        IDC_S1_HOLD = 9255,
        IDC_S1_HOLD_WRITE = 9256,
        IDC_S2_DELAY = 9257,
        IDC_S2_DELAY_WRITE = 9258,
        IDC_S2_HOLD = 9259,
        IDC_S2_HOLD_WRITE = 9260,
        IDC_LOWER = 9261,
        IDC_LOWER_WRITE = 9262,
        IDC_UPPER = 9263,
        IDC_UPPER_WRITE = 9264,
        IDC_PE_MAX = 9265,
        IDC_PE_MAX_WRITE = 9266,
        IDC_BELT_SIM = 9267,
        IDC_BELT_SIM_WRITE = 9268,
        IDC_PE_SIM = 9269,
        IDC_PE_SIM_WRITE = 9270,
        IDC_MEASURED = 9272,
        IDC_UPDATE = 9273,
        IDC_WRITE_INI = 9274,
        IDC_PHOTO_EYE_TRIGGERED = 9275,
        IDC_CALC = 9172,
    };
    // Requests from the buttons to the worker.
    enum Request : uint32_t {
        kWriteGeneral = 0x1,
        kTransmissionTest = 0x2,
        kReadPlates = 0x4,
        kClearLists = 0x8,
        kWriteFirstValue = 0x10,  // to 0x1000, in the order of the value rows
    };

    // machine: for the safety check and PVmax; null leaves both out.
    RadShutterDiagnose(IOBTavo& board, Machine* machine);
    ~RadShutterDiagnose() override;
    static void AddTemplate();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void OnOK() override;
    void OnGeneralBox(UINT id);
    void OnWriteGeneral();
    void OnWriteValue(int row);
    void OnUpdate();
    void OnWriteIni();
    void OnCalc();
    void OnSafetyTimer();

    uint32_t Word(int sub) const { return words_[sub].load(); }
    uint32_t Requests() const { return requests_.load(); }
    bool SafetyTimerRunning() const { return timerRunning_; }
    uint64_t Cycles() const { return worker_.Cycles(); }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    struct Shown;
    void Cycle(HWND page);
    void Show(const Shown& shown);
    // Takes every value field; false (after the message, the field keeping the focus) when
    // one is out of its range.
    bool TakeValues();
    void ShowValues();
    void WriteWord(int sub);

    IOBTavo& board_;
    Machine* machine_;
    std::atomic<uint32_t> words_[12];
    std::atomic<uint32_t> requests_{0};
    // The value rows' fields in row order (delays, holds, pulse length, thresholds,
    // simulation lengths).
    int values_[9] = {};
    std::atomic<int> measured_{0}, maximum_{0};
    uint32_t shownStatus_ = ~0u;
    bool timerRunning_ = false;
    diag::PagePoller worker_;
};
