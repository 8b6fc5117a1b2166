#include "gui/shell/BraktonDlg.h"

BOOL CBraktonDlg::CreateBar(CWnd* frame) {
    return Create(frame, IDD, CBRS_TOP | CBRS_BORDER_BOTTOM, IDD);
}

void CBraktonDlg::ShowBatchPanel() {
    ShowWindow(SW_SHOW);
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
}

void CBraktonDlg::HideBatchPanel() {
    ShowWindow(SW_HIDE);
    if (auto* frame = dynamic_cast<CFrameWnd*>(GetParent())) frame->RecalcLayout();
}
