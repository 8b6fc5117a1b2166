#pragma once
// The modal dialog with which the operator picks a removable or USB drive and ejects it. The
// list follows drives that come and go while it is open.
#include <string>
#include <vector>

#include "gui/controls/DriveList.h"
#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/shell/USBDrive.h"
#include "platform/ui/CommonControls.h"
#include "platform/ui/Dialog.h"

class CEjectDriveDlg : public CDialog {
public:
    static constexpr UINT IDD = 3923;
    static constexpr UINT IDC_PROMPT = 3923;
    static constexpr UINT IDC_DRIVES = 3551;
    static constexpr int kSettleMs = 1000;  // after a device change, before the list is read
    static constexpr UINT kPlaceMessage = 0x0400 + 0x51;

    explicit CEjectDriveDlg(CWnd* parent = nullptr);

    BOOL OnInitDialog() override;
    void OnOK() override;

    // For the shell's tests.
    CDriveList& GetDriveList() { return list_; }
    CNorvoStatic& GetPrompt() { return prompt_; }
    CNorvoButton& GetOkButton() { return ok_; }
    const std::vector<DriveInfo>& GetDrives() const { return drives_; }
    // The drive position of the one selected item, or -1.
    int SelectedDrive() const;

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    void Refresh();
    void OnSelectionChanged();

    CNorvoStatic prompt_;
    CNorvoButton ok_, cancel_;
    CDriveList list_;
    std::vector<DriveInfo> drives_;
    std::wstring caption_;
};
