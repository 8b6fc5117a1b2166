#pragma once
// The stepper calibration shutter by hand: its COM port, the controller's identification and
// settings, homing, jogging, the stored positions, a status read four times a second and an
// endless test between Blocked and the acrylic ramp that counts its cycles. GUI thread only;
// every command goes through the shutter object.
#include "platform/ui/CommonDialogs.h"
#include "platform/ui/Dc.h"

class MDriveCalibShutter;

class MDriveShutterDiagnose : public CPropertyPage {
public:
    static constexpr UINT IDD = 8010;
    static constexpr uintptr_t kTimer = 14;
    static constexpr UINT kTimerMs = 250;
    enum Control : UINT {
        IDC_INFO = 9170,
        IDC_OPEN = 9378,
        IDC_CLOSE = 9379,
        IDC_STATUS = 9380,
        IDC_POSITION = 9381,
        IDC_VELOCITY = 9382,
        IDC_PORT = 9383,
        IDC_HOMING = 9384,
        IDC_JOG_PLUS = 9385,
        IDC_JOG_MINUS = 9386,
        IDC_STOP_MOTION = 9387,
        IDC_GO_FIRST = 9389,  // to 9394: Open, Alu, AcrylRamp, FerrumRamp, PhantomLow, High
        IDC_START = 9395,
        IDC_STOP = 9396,
        IDC_POS_FIRST = 9398,  // to 9403: the stored positions P2 to P7
        IDC_CYCLES = 9404,
        IDC_POSITION_NAME = 9405,
        IDC_SAFETY = 9426,
    };

    explicit MDriveShutterDiagnose(MDriveCalibShutter& shutter);
    static void AddTemplate();

    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    void OnOpen();
    void OnClose();
    void OnJog(bool forward);
    void OnStopMotion();
    void OnGo(int index);
    void OnStartTest();
    void OnStopTest();
    void OnTick();
    int Cycles() const { return cycles_; }
    bool TestRunning() const { return testRunning_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void ResetDisplay();
    void FillInformation();
    void ShowStoredPositions();
    void Enable(UINT id, bool on);
    void EnableMotion(bool on);  // Homing, the Go buttons, Start and Stop

    MDriveCalibShutter& shutter_;
    int cycles_ = 0;
    bool testRunning_ = false;
    bool nextIsAcrylRamp_ = true;
    CFont safetyFont_;
};
