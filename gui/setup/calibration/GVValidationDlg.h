#pragma once
// The dialog that follows a chemical-lean validation, alone or after a calibration: it asks
// the operator to wait, starts the validation once the calibration has finished and the belt
// runs, and shows each lane's averages against the targets with the verdict. The core's run
// and the dialog share the result set; whichever lets go last frees it.
#include <memory>
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class CLValidationResultSet;

class GVValidationDlg : public CDialog {
public:
    static constexpr UINT IDD = 3815;
    enum Control : UINT { IDC_TEXT = 3799, IDC_CLOSE = 3401 };
    static constexpr UINT kPollTimer = 1, kPollMs = 500;
    static constexpr int kStartCountdown = 20;  // ticks between calibration and validation

    GVValidationDlg(bool calibration, CWnd* parent = nullptr);
    static void AddTemplate();
    // Runs the dialog modally: IDOK after Close or Enter, IDCANCEL when the work failed or
    // produced no results.
    virtual intptr_t Run(const std::wstring& title, std::shared_ptr<CLValidationResultSet> set);

    // The result text of the set's results; `failed` tells whether any asks for calibration.
    static std::wstring ResultText(const CLValidationResultSet& set, bool& failed);

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override {}  // Escape does nothing
    void OnPoll();
    CNorvoStatic& GetText() { return text_; }
    CNorvoButton& GetCloseButton() { return close_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnShown();
    void Finish(int result);

    bool calibration_;
    std::wstring title_;
    std::shared_ptr<CLValidationResultSet> set_;
    int countdown_ = kStartCountdown;
    bool polling_ = false;
    CNorvoStatic text_;
    CNorvoButton close_;
};
