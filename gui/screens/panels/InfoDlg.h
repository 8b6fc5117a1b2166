#pragma once
// The info panel: the repository's pages, the printed report of every lane view, the day's log
// file, the normalization and calibration data in the text viewer, and the GV quality log.
// Each viewer button stays latched while its viewer runs; a second press ends that viewer.
#include <array>
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/shell/ButtonColumnDlg.h"
#include "platform/process/Spawn.h"

class CProgressDlg;

class CInfoDlg : public CButtonColumnDlg {
public:
    static constexpr UINT IDD = 3013;
    enum Control : UINT {
        IDC_REPOSITORY = 3419,
        IDC_PRINT_REPORT = 3421,
        IDC_LOG_FILE = 3422,
        IDC_NORMALIZATION = 3426,
        IDC_CALIBRATION = 3428,
        IDC_GV_QUALITY = 3968,
        IDC_BACK = 3381,
    };
    static constexpr int kButtons = 7, kViewers = 3;
    static constexpr UINT kViewerTimer = 1, kViewerTimerMs = 250;

    CInfoDlg();
    ~CInfoDlg() override;
    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    void OnOK() override;
    void OnCancel() override;
    using CButtonColumnDlg::GetButton;

    void OnRepository();
    void OnPrintReport();
    // Log File, Normalization Data, Calibration Data: starts the viewer, or ends the running one.
    void OnViewerButton(UINT id);
    void OnGVQualityLog();
    // The file the viewer button shows (the day's log, MeasuredDiodes.csv, LIFTest.log).
    std::wstring ViewerFile(UINT id) const;
    // The viewer's process, -1 for none.
    pid_t ViewerProcess(UINT id) const;
    // Timer 1: a viewer that has ended releases its button.
    void CheckViewers();
    // The panel's progress window, made by the first info panel (null before).
    static CProgressDlg* GetProgressWindow();

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void OnShown();
    void RunCommand(UINT id);
    static int ViewerIndex(UINT id);

    std::array<CNorvoButton, kButtons> buttons_;
    std::array<CRect, 6> saved_;  // Repository ... GV Quality Log
    std::array<pid_t, kViewers> viewers_{-1, -1, -1};
};
