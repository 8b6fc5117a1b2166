#pragma once
// The charge number prompt: the number of the production charge that begins, for one product.
// An empty number is refused; Escape cancels and leaves the number empty.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class ChargeNumberDlg : public CDialog {
public:
    static constexpr UINT IDD = 3997;
    enum Control : UINT { IDC_PROMPT = 3999, IDC_NUMBER = 3998, IDC_OK = 1 };

    ChargeNumberDlg(std::wstring startNumber, std::wstring productName, CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;
    // The number entered; empty when the dialog was cancelled.
    const std::wstring& GetChargeNumber() const { return number_; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override { EndDialog(IDCANCEL); }
    CNorvoEdit& GetNumberEdit() { return edit_; }

protected:
    void OnPaint() override;

private:
    std::wstring start_, product_, number_;
    CNorvoStatic prompt_;
    CNorvoEdit edit_;
    CNorvoButton ok_;
};
