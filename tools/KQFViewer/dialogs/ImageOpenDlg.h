#pragma once
// "Retrieve Image": the shared open dialog with the viewer's panel, which adds the file's
// version.
#include <string>

#include "imagefile/ImageOpenPanel.h"

using CPreviewWnd = CKqfPreviewWnd;

class CDlgImageOpen : public CKqfOpenDialog {
public:
    static constexpr UINT IDD_PANEL = 101, IDC_CUSTOMER = 1029, IDC_PRODUCT = 1030,
                          IDC_REJECT = 1031, IDC_TIME = 1032, IDC_BARCODE = 1033,
                          IDC_REJCODE = 1034, IDC_DESCRIPTION = 1035, IDC_PREVIEW = 1036,
                          IDC_VERSION = 1088;
    explicit CDlgImageOpen(CWnd* parent = nullptr);

protected:
    // The version text: "4.01", the version's number, or "n/a" when no header was read.
    void OnHeaderRead(const KQFFile& file, int32_t result) override;
};
