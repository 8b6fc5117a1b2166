#pragma once
// The lane view's image file dialogs: "Retrieve Image", the open dialog that shows the selected
// file's preview and header texts, and "Save Image", the save dialog that asks for the texts
// written into the file's header.
#include <string>

#include "imagefile/ImageOpenPanel.h"
#include "platform/ui/CommonDialogs.h"

class CImageOpenDlg : public CKqfOpenDialog {
public:
    static constexpr UINT IDD = 3182;
    enum Control : UINT {
        IDC_CUSTOMER = 3521,
        IDC_PRODUCT = 3404,
        IDC_REJECT = 3405,
        IDC_TIME = 3523,
        IDC_COMMENT = 3528,
        IDC_BARCODE = 3530,
        IDC_REJECT_CODE = 3529,
        IDC_PREVIEW = 3531,
    };
    CImageOpenDlg(const std::wstring& defaultExtension, const std::wstring& fileName, DWORD flags,
                  const std::wstring& filter, CWnd* parent);
    static void AddTemplate();

protected:
    // The last file's texts stay while nothing is selected.
    bool EmptiesOnNoSelection() const override { return false; }
    // A reader's error is named in a message box; the dialog stays open.
    void OnHeaderRead(const KQFFile& file, int32_t result) override;
};

class CDlgImageSave : public CFileDialog {
public:
    static constexpr UINT IDD = 3186;
    enum Control : UINT {
        IDC_ROI = 3514,
        IDC_CUSTOMER = 3521,
        IDC_PRODUCT = 3404,
        IDC_REJECT = 3405,
        IDC_DESCRIPTION = 3523,
        IDC_BARCODE = 3542,
    };
    static constexpr int kTextLimit = 32, kDescriptionLimit = 200;

    // The customer is the system's name, the product that of a lane view frame's document.
    CDlgImageSave(const std::wstring& defaultExtension, const std::wstring& fileName,
                  int roiEnabled, DWORD flags, const std::wstring& filter, CWnd* parent);
    static void AddTemplate();
    void OnInitDone() override;
    // The edits' texts into the members before the name is taken.
    BOOL OnFileNameOK() override;
    int GetRoiState() const { return roiState_; }

    std::wstring customer, product, reject, description, barcode;

private:
    int roiEnabled_ = 0, roiState_ = 0;
};
