#pragma once
// The custom output: one of the I/O board's four reserved outputs switched on for the seconds
// the operator chose, counted down in the edit. The output goes off on every way the dialog
// ends; the duration becomes the next default only when the count-down ran out.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class OutputSignalDlg : public CDialog {
public:
    static constexpr UINT IDD = 3996;
    enum Control : UINT {
        IDC_MESSAGE = 3362,
        IDC_DURATION_LABEL = 4033,
        IDC_DURATION = 4032,
        IDC_SECONDS = 4029,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };
    static constexpr UINT kCountTimer = 1, kCountMs = 100;

    OutputSignalDlg(std::wstring message, int output, int duration, CWnd* parent = nullptr);
    ~OutputSignalDlg() override;
    static void AddTemplate();
    intptr_t DoModal() override;
    // X27, X31, X34, X36 for the outputs 0 to 3.
    static const wchar_t* OutputName(int output);

    BOOL OnInitDialog() override;
    void OnOK() override { Start(); }  // Enter starts as OK does, never ends with the output on
    void OnCancel() override;
    void OnCountTick();
    bool IsOutputOn() const { return on_; }
    CNorvoEdit& GetDurationEdit() { return edit_; }
    CNorvoButton& GetOkButton() { return ok_; }
    CNorvoButton& GetCancelButton() { return cancel_; }
    CNorvoStatic& GetDurationLabel() { return label_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void Start();
    void Switch(bool on);

    std::wstring message_;
    int output_, duration_;
    int msLeft_ = 0;
    bool on_ = false;
    CNorvoStatic messageText_, label_, seconds_;
    CNorvoEdit edit_;
    CNorvoButton ok_, cancel_;
};
