#pragma once
// The machine panel: normalization, start and stop of image acquisition, the UPS agent's page,
// the quality test of the service login, and the 200 ms handshake that confirms to the
// machine's state machine that the panel's normalize and calibration commands are locked.
#include <array>

#include "gui/controls/NorvoButton.h"
#include "gui/shell/ButtonColumnDlg.h"
#include "gui/screens/panels/UserLevelDlg.h"

class CMachineDlg : public CButtonColumnDlg {
public:
    static constexpr UINT IDD = 3012;
    enum Control : UINT {
        IDC_NORMALIZE = 3416,
        IDC_START = 3420,
        IDC_STOP = 3423,
        IDC_UPS_MONITOR = 3425,
        IDC_CALIBRATION = 3427,
        IDC_GV_VALIDATION = 3961,
        IDC_DIAGNOSTICS = 3432,
        IDC_LINESCOPE = 3431,
        IDC_RADSHUTTER_SETUP = 3433,
        IDC_MATERIAL_CALIBRATION = 3434,
        IDC_QUAD_SETUP = 3923,
        IDC_QUALITY_TEST = 3978,
        IDC_CLEAR_BARCODES = 3979,
        IDC_BACK = 3381,
    };
    static constexpr UINT TIMER_HANDSHAKE = 1, HANDSHAKE_MS = 200;
    static constexpr int kButtons = 14;

    CMachineDlg();
    ~CMachineDlg() override;
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    using CButtonColumnDlg::GetButton;
    // One pass of the 200 ms handshake.
    void OnHandshake();
    void OnNormalize();
    void OnStartAcquisition();
    void OnStopAcquisition();
    // The automatic set-ups of the radiation shutter and of a four-view machine: a press
    // starts one on every lane and raises its balloon; the balloon's Cancel or its time-out
    // ends it through these (the panel is the context).
    void OnRadShutterSetup();
    void OnQuadSetup();
    static void OnRadShutterSetupEnd(void* panel);
    static void OnQuadSetupEnd(void* panel);
    bool IsShutterSetupRunning() const { return shutterSetupRunning_; }
    bool IsQuadSetupRunning() const { return quadSetupRunning_; }
    static constexpr int kShutterSetupSeconds = 8, kQuadSetupSeconds = 30;
    // The chemical-lean runs (MachineCalibration.cpp): a validation alone, or a calibration
    // after the validation login, followed by the validation dialog.
    void OnGVValidation();
    void OnCalibration();
    // Fat-analysis or compensation machines offer both.
    static bool OffersCalibration();
    void OnMaterialCalibration();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void OnQualityTest();
    // The peripheral diagnostics sheet, modal, on the machine.
    void OnPeripheralDiagnostics();
    // The line scope, modal, on the machine.
    void OnLineScope();
    void ShowSetupButtons();
    void UpdateSetupButtons();
    std::array<CNorvoButton, kButtons> buttons_;
    bool shutterSetupRunning_ = false;
    bool quadSetupRunning_ = false;
};
