#pragma once
// The customer batch panel, a bar from dialog 3925 docked at the top of the main frame and
// hidden until a batch starts. Its controls come with the customer link's own work.
#include "platform/ui/DocView.h"

class CBraktonDlg : public CDialogBar {
public:
    static constexpr UINT IDD = 3925;
    BOOL CreateBar(CWnd* frame);
    void ShowBatchPanel();
    void HideBatchPanel();
};
