#pragma once
// The material calibration with the calibration wedge: while the dialog is open every lane
// works in calibration mode and the core counts the wedge's passes. OK, from the fifteenth
// pass on, has the core evaluate and write the material files; Cancel discards the run.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class MaterialCalibrationDlg : public CDialog {
public:
    static constexpr UINT IDD = 6099;
    enum Control : UINT {
        IDC_INSTRUCTION = 6103,
        IDC_PASSES_LABEL = 6104,
        IDC_PASSES = 6100,
        IDC_RESULT = 6101,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };
    static constexpr UINT kPassTimer = 1, kPassMs = 500;
    static constexpr int kMinimumPasses = 15;

    explicit MaterialCalibrationDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;

    BOOL OnInitDialog() override;
    // Enter as OK, but only once OK may be pressed: fewer passes give no calibration.
    void OnOK() override;
    void OnCancel() override;
    void OnPassTimer();
    int GetShownPasses() const { return shown_; }
    CNorvoStatic& GetPassesText() { return passes_; }
    CNorvoButton& GetOkButton() { return ok_; }
    CNorvoButton& GetCancelButton() { return cancel_; }

protected:
    // The core's count of wedge passes.
    virtual int ReadPasses();
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void End(bool apply);

    std::wstring title_;
    int shown_ = 0;
    CNorvoStatic instruction_, label_, passes_, result_;
    CNorvoButton ok_, cancel_;
};
