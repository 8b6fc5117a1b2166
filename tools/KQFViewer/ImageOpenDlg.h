#pragma once
// "Retrieve Image": the open dialog with a panel that shows the selected file's preview and
// header texts before it is opened.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/CommonDialogs.h"

// The 112 x 112 preview of an image file.
class CPreviewWnd : public CWnd {
public:
    static constexpr int kSide = 112;
    void SetImage(const uint8_t* rgb);  // kSide * kSide * 3 bytes, first row first; null clears
    bool HasImage() const { return !pixels_.empty(); }

protected:
    void OnPaint() override;
    BOOL OnEraseBkgnd(CDC*) override { return 1; }

private:
    std::vector<uint8_t> pixels_;
};

class CDlgImageOpen : public CFileDialog {
public:
    static constexpr UINT IDD_PANEL = 101, IDC_CUSTOMER = 1029, IDC_PRODUCT = 1030,
                          IDC_REJECT = 1031, IDC_TIME = 1032, IDC_BARCODE = 1033,
                          IDC_REJCODE = 1034, IDC_DESCRIPTION = 1035, IDC_PREVIEW = 1036,
                          IDC_VERSION = 1088;
    explicit CDlgImageOpen(CWnd* parent = nullptr);
    void OnInitDone() override;
    // Shows the header of a file named "*.kqf" or "*.KQF"; another one empties the texts.
    void OnFileNameChange(const std::wstring& path) override;
    // The panel's text of a control, and the preview.
    std::wstring GetPanelText(UINT id) const;
    const CPreviewWnd& GetPreview() const { return preview_; }

private:
    CPreviewWnd preview_;
};
