#pragma once
// Asks for a name and a writable removable, USB or network drive before something is copied
// there. The caller builds the target from the drive's root and the name. The list follows
// drives that come and go while the dialog is open.
#include <string>
#include <vector>

#include "gui/controls/DriveList.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoEdit.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/USBDrive.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

class CSaveRepositoryAsDlg : public CDialog {
public:
    static constexpr UINT IDD = 3811;
    enum Control : UINT {
        IDC_SELECT = 3804,
        IDC_DRIVES = 3551,
        IDC_PROMPT = 3801,
        IDC_NAME = 3802,
        IDC_ILLEGAL = 3803,
    };
    static constexpr int kDeviceSettleMs = 500;  // after a drive came or went
    static constexpr UINT kPlaceRepositoryDlg = 0x0400 + 0x52;

    explicit CSaveRepositoryAsDlg(std::wstring prompt, CWnd* parent = nullptr);
    static void AddTemplate();
    intptr_t DoModal() override;
    // The drive chosen with OK.
    DriveInfo GetResult() const { return chosen_; }

    BOOL OnInitDialog() override;
    void OnOK() override;

    CDriveList& GetDriveList() { return list_; }
    CNorvoEdit& GetNameEdit() { return edit_; }
    CNorvoStatic& GetIllegalText() { return illegal_; }
    CNorvoStatic& GetSelectText() { return select_; }
    CNorvoButton& GetOkButton() { return ok_; }

    std::wstring name;  // the name typed, taken with OK

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void Refresh();
    void UpdateState();
    int SelectedDrive() const;

    std::wstring prompt_, selectText_;
    std::vector<DriveInfo> drives_;
    DriveInfo chosen_;
    CNorvoStatic select_, promptText_, illegal_;
    CNorvoEdit edit_;
    CDriveList list_;
    CNorvoButton ok_, cancel_;
};
