#pragma once
// The tool bar of the main frame, a bar from dialog 3081 docked at the left. Its buttons come
// with the tool bar's own work; here it is told which panel is showing.
#include "platform/ui/DocView.h"

class CNorvoDlg;

class CNorvoToolBar : public CDialogBar {
public:
    static constexpr UINT IDD = 3081;
    BOOL CreateBar(CWnd* frame);
    void SetCurrentPanel(CNorvoDlg* panel) { current_ = panel; }
    CNorvoDlg* GetCurrentPanel() const { return current_; }

private:
    CNorvoDlg* current_ = nullptr;
};
