#pragma once
// The calibration shutter's position buttons, opened from the line scope: one for the
// stepper shutter (no blocked position) and one for every other shutter. Each is modeless,
// commands a move only while the shutter is ready, and holds the GUI until the motion ends.
// The line scope closes them; they delete themselves when their window goes.
#include "platform/ui/Dialog.h"

class CalibShutter;
class CLineScopeDlg;

class CalibShutterDlgBase : public CDialog {
public:
    BOOL OnInitDialog() override;
    void OnCancel() override;
    void OnOK() override {}
    // Commands the position when the shutter is ready and waits for it to stop.
    void MoveTo(int position);

protected:
    CalibShutterDlgBase(CLineScopeDlg& scope, CalibShutter& shutter, UINT templateId);
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void PostNcDestroy() override { delete this; }
    void WaitWhileMoving();
    void EnableButtons(bool on);

    CLineScopeDlg& scope_;
    CalibShutter& shutter_;
};

class CalibShutterCtrlDlg : public CalibShutterDlgBase {
public:
    static constexpr UINT IDD = 9201;
    CalibShutterCtrlDlg(CLineScopeDlg& scope, CalibShutter& shutter);
    static void AddTemplate();
};

class CalibShutterMDriveCtrlDlg : public CalibShutterDlgBase {
public:
    static constexpr UINT IDD = 9424;
    CalibShutterMDriveCtrlDlg(CLineScopeDlg& scope, CalibShutter& shutter);
    static void AddTemplate();
};

namespace shutterdlg {
// Control id and the position it commands.
struct PositionButton {
    unsigned id;
    const wchar_t* caption;
    int position;
};
inline constexpr PositionButton kButtons[] = {{9172, L"Blocked Pos.", 0}, {9416, L"Open Pos.", 1},
                                              {9410, L"AL Pos.", 2},      {9412, L"Acryl Pos.", 3},
                                              {9414, L"FE Pos.", 4},      {9408, L"Lo CL Pos.", 5},
                                              {9415, L"Hi CL Pos.", 6}};
// The pause between two questions to a moving shutter; tests replace it.
void SetPollHook(void (*hook)());
}  // namespace shutterdlg
