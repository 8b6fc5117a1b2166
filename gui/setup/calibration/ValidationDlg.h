#pragma once
// The validation login prompt: a question and, when validation users are configured, a name
// and a password. The caller checks the pair; the dialog checks nothing. The "Save Validation
// Images" check box, when offered, is stored at once.
#include <string>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoCheckbox.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "platform/ui/Dialog.h"

class CValidationDlg : public CDialog {
public:
    static constexpr UINT IDD = 3754;
    enum Control : UINT {
        IDC_QUESTION = 3799,
        IDC_LOGIN_HEADING = 3798,
        IDC_NAME_LABEL = 3800,
        IDC_NAME = 3522,
        IDC_PASSWORD_LABEL = 3402,
        IDC_PASSWORD = 3400,
        IDC_SAVE_IMAGES = 3514,
        IDC_OK = 3401,
        IDC_CANCEL = 3399,
    };

    explicit CValidationDlg(CWnd* parent = nullptr);
    static void AddTemplate();
    // Runs the prompt modally; IDOK or IDCANCEL.
    virtual intptr_t Run(const std::wstring& title, const std::wstring& question);
    void ShowSaveImagesOption(int showCommand) { saveImagesShow_ = showCommand; }
    // Only the password row, whatever users are configured (a master password is asked).
    void AskPasswordOnly() { passwordOnly_ = true; }

    const std::wstring& GetUserName() const { return userName_; }
    const std::wstring& GetPassword() const { return password_; }
    bool GetSaveImages() const { return saveImages_.GetCheck() != 0; }

    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override { EndDialog(IDCANCEL); }
    CNorvoEdit& GetNameEdit() { return name_; }
    CNorvoEdit& GetPasswordEdit() { return passwordEdit_; }
    CNorvoCheckbox& GetSaveImagesBox() { return saveImages_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnPaint() override;

private:
    void OnShown();
    void Accept();

    std::wstring title_, question_, userName_, password_;
    int saveImagesShow_ = SW_HIDE;
    bool passwordOnly_ = false;
    CNorvoStatic questionText_, heading_, nameLabel_, passwordLabel_;
    CNorvoEdit name_, passwordEdit_;
    CNorvoCheckbox saveImages_;
    CNorvoButton ok_, cancel_;
};
