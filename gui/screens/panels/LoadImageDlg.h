#pragma once
// The image browser of the right-hand panels: the images the repository holds for the active
// lane view's product, stored by hand or rejected, newest first, with the selected file's
// preview and header texts, and the load of it into the lane view.
#include <string>
#include <vector>

#include "gui/controls/NorvoButton.h"
#include "gui/controls/NorvoListBox.h"
#include "gui/controls/NorvoStatic.h"
#include "gui/controls/NorvoTabButton.h"
#include "gui/controls/PreviewWnd.h"
#include "gui/repository/ImageRepository.h"
#include "gui/shell/NorvoDlg.h"

class CLoadImageDlg : public CNorvoDlg {
public:
    static constexpr UINT IDD = 3191;
    enum Control : UINT {
        IDC_STORED = 3444,
        IDC_REJECTED = 3450,
        IDC_PRODUCT_LABEL = 3543,
        IDC_PRODUCT = 3552,
        IDC_LIST = 3551,
        IDC_PREVIEW_LABEL = 3554,
        IDC_PREVIEW = 3555,
        IDC_CUSTOMER_LABEL = 3556,
        IDC_CUSTOMER = 3557,
        IDC_REASON_LABEL = 3558,
        IDC_REASON = 3559,
        IDC_CODE_LABEL = 3544,
        IDC_CODE = 3562,
        IDC_BARCODE_LABEL = 3542,
        IDC_BARCODE = 3561,
        IDC_TIME_LABEL = 3533,
        IDC_TIME = 3560,
        IDC_LOAD = 3409,
        IDC_BACK = 3381,
    };

    static void AddTemplate();
    BOOL OnInitDialog() override;
    void UpdateControls() override;
    // Both lists read again for the active lane view; false without one.
    bool Refresh();
    void ShowKind(bool rejects);
    void UpdatePreview();
    void LoadSelected();
    // Enter: the focused control's own action.
    void OnOK() override;
    // A list line: the time in the locale's form (time 0 for a year before 1900).
    static std::wstring LineText(const SYSTEMTIME& time);

    CNorvoListBox& GetList() { return list_; }
    CPreviewWnd& GetPreview() { return preview_; }
    CNorvoButton& GetLoadButton() { return load_; }
    CNorvoButton& GetBackButton() { return back_; }
    CNorvoTabButton& GetTab(bool rejects) { return rejects ? rejectedTab_ : storedTab_; }
    bool ShowsRejects() const { return rejects_; }
    const std::wstring& GetSelectedPath() const { return selected_; }
    bool HasPreview() const { return previewShown_; }

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void Fill();
    void Back();

    std::vector<ImageEntry> stored_, rejected_;
    std::wstring selected_;
    bool rejects_ = false, previewShown_ = false;
    CNorvoTabButton storedTab_, rejectedTab_;
    CNorvoStatic labels_[7], product_, customer_, reason_, code_, barcode_, time_;
    CNorvoListBox list_;
    CPreviewWnd preview_;
    CNorvoButton load_, back_;
};
